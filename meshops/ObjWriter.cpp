// Wavefront OBJ export. OBJ has one index per corner shared by position, texture coordinate and
// normal, so the wedges are first turned into unique vertices and every unique vertex is written
// once with one index for all three.
//
// The text goes to a temporary file beside the target, which replaces the target only once every
// write and the close have succeeded: a failed export never leaves a half-written file behind.
// Because the target is replaced rather than written in place, a symbolic link at the path is
// followed first (replacing the link would leave the file it names as it was), anything but a
// regular file is refused (a device or a directory would be swapped for a plain file), and the
// replacement takes the permission bits of the file it replaces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/Format.h"
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/VertexBufferBuilder.h"

namespace Meshvane {

namespace {

// The interface version named in the file's header line.
constexpr const char* kObjInterfaceVersion = "4.2";

// The same bound on a chain of symbolic links as the system's own path lookup.
constexpr int kMaximumLinkHops = 40;

// The file the export replaces: the path with every symbolic link at its end followed, and the
// permission bits of the file found there.
struct ObjTarget {
  std::string path;
  bool exists = false;
  mode_t mode = 0;
};

// The text of the symbolic link at `link`, taken relative to the link's own folder.
bool ReadLinkTarget(const std::string& link, off_t sizeHint, std::string& resolved) {
  std::string text(size_t(sizeHint > 0 ? sizeHint : 255) + 1, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), text.data(), text.size());
    if (length < 0) return false;
    if (size_t(length) < text.size()) {
      text.resize(size_t(length));
      break;
    }
    text.resize(2 * text.size());  // the link changed in between, or its size was not reported
  }
  const size_t slash = link.rfind('/');
  resolved = text.empty() || text[0] == '/' || slash == std::string::npos ? text : link.substr(0, slash + 1) + text;
  return true;
}

// False, with an error line, when the path names something the export must not replace.
bool ResolveObjTarget(const char* path, ObjTarget& target) {
  target.path = path;
  for (int hop = 0; hop <= kMaximumLinkHops; ++hop) {
    struct stat status;
    if (lstat(target.path.c_str(), &status) != 0) return true;  // a new file; creating it reports any problem
    if (S_ISLNK(status.st_mode)) {
      std::string linked;
      if (!ReadLinkTarget(target.path, status.st_size, linked)) break;
      target.path = std::move(linked);
      continue;
    }
    if (!S_ISREG(status.st_mode)) {
      LogError("Meshvane will not replace \"%s\": it is not a regular file.", path);
      return false;
    }
    target.exists = true;
    target.mode = status.st_mode & 07777;
    return true;
  }
  LogError("Meshvane failed to open file handle to \"%s\"", path);
  return false;
}

// Creates a new file beside the target that no other writer uses; returns its stream or null. A
// file that replaces another is created private and then given the other's permission bits, so
// its text is never readable by more people than the old file's was.
FILE* CreateTemporaryFile(const ObjTarget& target, std::string& temporaryPath) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporaryPath = target.path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, target.exists ? 0600 : 0666);
    if (fd >= 0) {
      FILE* file = nullptr;
      if (!target.exists || fchmod(fd, target.mode) == 0) file = fdopen(fd, "w");
      if (file) return file;
      close(fd);
      unlink(temporaryPath.c_str());
      return nullptr;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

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

  ObjTarget target;
  if (!ResolveObjTarget(path, target)) return false;
  std::string temporaryPath;
  FILE* file = CreateTemporaryFile(target, temporaryPath);
  if (file == nullptr) {
    LogError("Meshvane failed to open file handle to \"%s\"", path);
    return false;
  }

  bool written = false;
  try {
    builder.BuildVertices();
    written = WriteObjText(file, *this, builder);
  } catch (const std::exception& error) {
    fclose(file);
    unlink(temporaryPath.c_str());
    // A fatal error is how a broken invariant reaches the host, as documented; running out of
    // memory on a huge mesh is an ordinary failure of this call.
    if (dynamic_cast<const std::bad_alloc*>(&error) == nullptr &&
        dynamic_cast<const std::length_error*>(&error) == nullptr)
      throw;
    LogError("Meshvane failed to write file \"%s\": out of memory", path);
    return false;
  } catch (...) {
    fclose(file);
    unlink(temporaryPath.c_str());
    throw;
  }
  written = (fclose(file) == 0) && written;
  if (written) written = rename(temporaryPath.c_str(), target.path.c_str()) == 0;
  if (!written) {
    unlink(temporaryPath.c_str());
    LogError("Meshvane failed to write file \"%s\"", path);
    return false;
  }
  return true;
}

}  // namespace Meshvane
