// Wavefront OBJ export. OBJ has one index per corner shared by position, texture coordinate and
// normal, so the wedges are first turned into unique vertices and every unique vertex is written
// once with one index for all three.
//
// The text goes through a temporary file (core/platform/TemporaryFile.h), which replaces the
// target only once every write and the close have succeeded: a failed export never leaves a
// half-written file behind.
#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/Format.h"
#include "core/MessageLog.h"
#include "core/platform/TemporaryFile.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/VertexBufferBuilder.h"

namespace Meshvane {

namespace {

// The interface version named in the file's header line.
constexpr const char* kObjInterfaceVersion = "4.2";

VertexBufferBuilderSettings ObjBuilderSettings() {
  // Every attribute that could tell two wedges apart keeps them apart, except the tangent frame
  // and the optimizer weight, which OBJ cannot carry anyway.
  VertexBufferBuilderSettings s;
  s.PositionTolerance = 0.0f;
  s.CompareTangentBasis = false;
  s.CompareNormals = true;
  s.CompareSmoothingGroups = true;
  s.CompareMaterialIndices = true;
  s.CompareTexCoordOrientation = true;
  s.CompareOptimizerWeights = false;
  s.CompareSubMeshIndices = true;
  s.RejectOppositeFaceNormals = false;
  s.CompareSkinWeights = true;
  s.RemoveDegenerateFaces = true;
  s.RemoveDuplicateFaces = false;
  s.AverageMergedNormals = false;
  s.TexCoordOrientationEpsilon = 0.0f;
  s.FirstTexCoordChannel = 0;
  s.TexCoordChannelCount = MESHVANE_MAX_MESH_TEXCOORDS;
  s.FirstColorChannel = 0;
  s.ColorChannelCount = MESHVANE_MAX_MESH_COLORS;
  s.TexCoordTolerance = 0.0f;
  return s;
}

// Text goes through the library's own formatter rather than fprintf, so numbers are written
// with a decimal point whatever locale the host has set (a comma would corrupt the file).
class ObjTextWriter {
 public:
  explicit ObjTextWriter(FILE* file) : _file(file) {}

  bool Write(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    FormatWithCallback(&ObjTextWriter::Sink, this, format, args);
    va_end(args);
    return _ok;
  }
  bool Finish() { return _ok && fflush(_file) == 0 && ferror(_file) == 0; }

 private:
  static void Sink(void* context, const char* text, size_t length) {
    auto* self = static_cast<ObjTextWriter*>(context);
    if (self->_ok && length != 0 && fwrite(text, 1, length, self->_file) != length) self->_ok = false;
  }

  FILE* _file;
  bool _ok = true;
};

// Writes the whole text; false as soon as one write fails.
bool WriteObjText(FILE* file, const MeshvaneMesh& mesh, const VertexBufferBuilder& builder) {
  const std::vector<UniqueVertex>& vertices = builder.Vertices;
  const std::vector<uint32_t>& indices = builder.Indices;
  ObjTextWriter out(file);
  if (!out.Write("# mesh written by Meshvane (%s)\n", kObjInterfaceVersion)) return false;
  if (!out.Write("# %i vertices %i indices\n", int(vertices.size()), int(indices.size()))) return false;
  if (!out.Write("s off\n")) return false;
  const bool flipV = mesh.MeshFormatType == 0;
  for (const UniqueVertex& v : vertices) {
    const float texV = flipV ? 1.0f - v.TexCoords[0].y : v.TexCoords[0].y;
    if (!out.Write("v %f %f %f\n", v.Position.x, v.Position.y, v.Position.z)) return false;
    if (!out.Write("vt %f %f\n", v.TexCoords[0].x, texV)) return false;
    if (!out.Write("vn %f %f %f\n", v.Normal.x, v.Normal.y, v.Normal.z)) return false;
  }
  if (!out.Write("mtllib Meshvane.mtl\n")) return false;
  const bool counterClockwise = mesh.FrontFaceWindingOrder == 1;
  int32_t previousMaterial = -1;
  for (size_t f = 0; f + 2 < indices.size(); f += 3) {
    uint32_t corners[3] = {indices[f], indices[f + 1], indices[f + 2]};
    if (!counterClockwise) std::swap(corners[0], corners[2]);
    const int32_t material = int32_t(vertices[corners[0]].MaterialIndex);
    if (material != previousMaterial) {
      if (!out.Write("usemtl vaneMaterial%i\n", material)) return false;
      previousMaterial = material;
    }
    const int a = int(corners[0]) + 1, b = int(corners[1]) + 1, c = int(corners[2]) + 1;
    if (!out.Write("f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c)) return false;
  }
  return out.Finish();
}

}  // namespace

bool MeshvaneMesh::WriteOBJ(const char* path) const {
  if (path == nullptr) return false;
  VertexBufferBuilder builder(this);
  builder.Settings = ObjBuilderSettings();
  if (!CheckVertexBufferInput(*this, builder.Settings)) return false;

  TemporaryFile file;
  const TemporaryFile::Status created = file.Create(path);
  if (created == TemporaryFile::Status::Refused) return false;
  if (created == TemporaryFile::Status::Failed) {
    LogError("Meshvane failed to open file handle to \"%s\"", path);
    return false;
  }

  bool written = false;
  try {
    builder.BuildVertices();
    written = WriteObjText(file.Stream(), *this, builder);
  } catch (const std::exception& error) {
    // A fatal error is how a broken invariant reaches the host, as documented; running out of
    // memory on a huge mesh is an ordinary failure of this call.
    if (dynamic_cast<const std::bad_alloc*>(&error) == nullptr &&
        dynamic_cast<const std::length_error*>(&error) == nullptr)
      throw;
    LogError("Meshvane failed to write file \"%s\": out of memory", path);
    return false;
  }
  // An unwritten file, or one left by anything else thrown, goes with `file`.
  if (!written || !file.Commit()) {
    LogError("Meshvane failed to write file \"%s\"", path);
    return false;
  }
  return true;
}

}  // namespace Meshvane
