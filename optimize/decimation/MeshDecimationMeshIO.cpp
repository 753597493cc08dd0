/*
 * Carries a mesh into the decimator and back out again. On the way in, the builder's merged
 * vertices and indices are copied to the decimator's records in parallel, and each builder array
 * is let go once it has been read. On the way out, the surviving faces are appended to an output
 * mesh as wedges, with a remap table turning decimator vertices into output vertices. Both
 * directions use the attribute layout, which ties each attribute slot to a byte offset in
 * UniqueVertex, so they need the same layout and the same winding setting.
 */
#include "optimize/decimation/MeshDecimationMeshIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/platform/HugePages.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/VertexBufferBuilder.h"
#include "optimize/MeshBuildParameters.h"

namespace Meshvane {
namespace {

// The offset is in bytes, and memcpy reads the float there without breaking alignment or aliasing
// rules. There is no range check here: RequireLayoutFor has to have accepted the layout first.
float ComponentAt(const UniqueVertex& vertex, size_t offset) {
  float value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&vertex) + offset, sizeof value);
  return value;
}

void SetComponentAt(UniqueVertex& vertex, size_t offset, float value) {
  std::memcpy(reinterpret_cast<unsigned char*>(&vertex) + offset, &value, sizeof value);
}

// The copy loops run over the layout while each vertex owns exactly AttributeCount values, so a
// longer layout would spill into the next vertex's row and a shorter one would leave slots
// unfilled.
void RequireLayoutFor(const MeshDecimationBase& decimator, const VertexAttributeLayout& layout) {
  if (layout.size() != decimator.AttributeCount())
    RaiseFatalError(FatalErrorGeneric, "%s",
                    "_vertexAttributeLayoutPointer->size() == N\nVertex attribute layout does not match the decimator");
  // The whole float must fit, not just its first byte: in a 100-byte vertex, offset 96 passes and
  // 97 is refused.
  for (const VertexAttributeLayoutEntry& entry : layout)
    if (entry.Source > sizeof(UniqueVertex) - sizeof(float))
      RaiseFatalError(FatalErrorGeneric, "%s", "entry.Source < sizeof(UniqueVertex)\nAttribute outside the vertex");
}

// A decimated vertex's normal is a blend of unit normals: shorter than 1, and without direction
// where opposite ones cancel. Hosts read wedge normals as unit vectors, so each is scaled back to
// length 1; one with no direction left takes its face's normal.
MeshvaneVector3<float> UnitWedgeNormal(MeshvaneVector3<float> blend, const DecimationVector& faceNormal) {
  // Opposite normals (1, 0, 0) and (-1, 0, 0) blend to length 0 and fall through to the face
  // normal. A NaN length fails the first test and an infinite one the second.
  const float length = blend.Normalize();
  if (length > 0.0f && std::isfinite(length)) return blend;
  return MeshvaneVector3<float>(static_cast<float>(faceNormal.x), static_cast<float>(faceNormal.y),
                                static_cast<float>(faceNormal.z));
}

// Grows `array` by `count` default entries and returns the index of the first.
template <class T>
size_t Grow(std::vector<T>& array, size_t count) {
  const size_t start = array.size();
  array.resize(start + count);
  return start;
}

}  // namespace

// Uses the builder up: its vertices are emptied and its indices released by the end, and the
// result is that of the index release. The layout is checked before anything is changed.
bool FillDecimatorFromVertexBuffer(VertexBufferBuilder& builder, MeshDecimationBase& decimator,
                                   const OptimizeSettings& settings, const MeshBuildParameters& build,
                                   const VertexAttributePresence& presence, const VertexAttributeLayout& layout,
                                   bool verbose) {
  RequireLayoutFor(decimator, layout);
  builder.BuildVertices();
  if (verbose && builder.RemovedDegenerateFaceCount != 0)
    LogWarning("Removed %i degenerate faces, consider fixing the input geometry.",
               static_cast<int>(builder.RemovedDegenerateFaceCount));
  if (verbose && builder.RemovedDuplicateFaceCount != 0)
    LogWarning("Removed %i duplicate faces, consider fixing the input geometry.",
               static_cast<int>(builder.RemovedDuplicateFaceCount));

  // What the settings switch off is neutralised before the copy, so the output writes it back as
  // (0, 0) or white; the vertex buffer has already merged on the real values.
  std::vector<UniqueVertex>& vertices = builder.Vertices;
  // Constant values compare equal in IsVertexDataEqual, so a channel switched off cannot keep two
  // vertices apart. The texture orientation comes from SideData and is not neutralised here.
  const bool noTexCoords = settings.TextureImportance == 0, noColors = settings.ShadingImportance == 0;
  if (noTexCoords || noColors) {
    ParallelFor(0, vertices.size(), 1, [&](size_t i) {
      UniqueVertex& u = vertices[i];
      if (noTexCoords)
        for (MeshvaneVector2<float>& t : u.TexCoords) t = MeshvaneVector2<float>(0.0f, 0.0f);
      if (noColors)
        for (MeshvaneColorRGBA<float>& c : u.Colors) c = MeshvaneColorRGBA<float>{1.0f, 1.0f, 1.0f, 1.0f};
    });
  }

  const uint32_t vertexCount = static_cast<uint32_t>(vertices.size());
  // Must precede the parallel fill: each iteration then writes only its own row, and no array
  // grows under another thread.
  decimator.ResizeVertices(vertexCount);
  const double scale = build.meshBuildScaleFactor;
  if (vertexCount > 0)
    ParallelFor(0, vertexCount, 1,
                [&](size_t i) { FillDecimationVertex(builder, decimator, scale, layout, static_cast<uint32_t>(i)); });
  // Swapping with an empty temporary frees the memory, which clear() would not promise. It has to
  // follow the vertex fill, the last reader; the faces need only the indices.
  std::vector<UniqueVertex>().swap(vertices);

  const uint32_t faceCount = static_cast<uint32_t>(builder.Indices.size() / 3);
  ReserveMapped(decimator._faces, faceCount);
  // Assigning, rather than resizing, resets every face, so no removal mark, version or cost from
  // earlier contents survives.
  decimator._faces.assign(faceCount, DecimationFace{});
  const uint32_t winding = presence.FrontFaceWindingOrder;
  if (faceCount > 0)
    ParallelFor(0, faceCount, 1,
                [&](size_t i) { FillDecimationFace(builder, decimator._faces, winding, static_cast<uint32_t>(i)); });
  return builder.ReleaseIndices();
}

// Touches only row i, so calls for different vertices can run in parallel. The decimator must
// already be sized and the builder's vertices not yet freed.
void FillDecimationVertex(const VertexBufferBuilder& builder, MeshDecimationBase& decimator, double buildScale,
                          const VertexAttributeLayout& layout, uint32_t i) {
  const UniqueVertex& u = builder.Vertices[i];
  DecimationVertexCore& v = decimator._vertices[i];
  // Widened before scaling, so the product is formed in double precision and not rounded to float.
  v.Position = DecimationVector(static_cast<double>(u.Position.x) * buildScale,
                                static_cast<double>(u.Position.y) * buildScale,
                                static_cast<double>(u.Position.z) * buildScale);
  v.Weight = u.OptimizerWeight;
  v.MaterialId = u.MaterialIndex;
  v.SmoothingGroup = u.SmoothingGroup;
  v.SubMeshId = u.SubMeshIndex;
  double* attributes = decimator.VertexAttributeValues(i);
  // Float to double is exact, so a value the decimation leaves alone is written back bit for bit
  // unless the output step normalises or replaces it.
  for (size_t j = 0; j < layout.size(); ++j) attributes[j] = static_cast<double>(ComponentAt(u, layout[j].Source));
  // -1, 0 or +1 (1 where none was computed), exact in a byte.
  v.TexCoordOrientation = static_cast<int8_t>(builder.SideData[i].TexCoordOrientation);
}

void FillDecimationFace(const VertexBufferBuilder& builder, std::vector<DecimationFace>& faces, uint32_t winding,
                        uint32_t i) {
  const uint32_t* corners = &builder.Indices[3 * static_cast<size_t>(i)];
  uint32_t* vertices = faces[i].Vertices;
  // Winding 0 swaps the outer corners, which turns the face over: (5, 6, 7) is stored as (7, 6,
  // 5). WriteDecimatedMesh applies the same swap again and restores the input order.
  if (winding == 0) {
    vertices[0] = corners[2], vertices[1] = corners[1], vertices[2] = corners[0];
  } else {
    vertices[0] = corners[0], vertices[1] = corners[1], vertices[2] = corners[2];
  }
}

// Appends to whatever faces the output already has. Removed faces are not filtered out, so the
// decimator must have been compacted, as Decimate does at its end. Vertex positions are not
// written here; with optimizer weights present, the output's position array must already cover
// every index in the remap table.
void WriteDecimatedMesh(IMeshvaneMesh* iOutput, const MeshDecimationBase& decimator,
                        const std::vector<uint32_t>& remap, const VertexAttributePresence& presence,
                        const VertexAttributeLayout& layout) {
  MeshvaneMesh& output = *MeshvaneMesh::Cast(iOutput);
  RequireLayoutFor(decimator, layout);
  const std::vector<DecimationVertexCore>& vertices = decimator._vertices;
  if (remap.size() < vertices.size())
    RaiseFatalError(FatalErrorGeneric, "%s", "remap.size() >= _vertices.size()\nRemap table too short");

  if (presence.OptimizerWeights) {
    // New entries start at 0 and earlier ones keep their weight. The loop below stays serial
    // because several vertices may share one output slot.
    output.VertexOptimizerWeights.resize(output.VertexPositions.size(), 0.0f);
    // In vertex order: where several vertices share an output vertex, the last one's weight stays.
    for (uint32_t v = 0; v < vertices.size(); ++v) output.VertexOptimizerWeights[remap[v]] = vertices[v].Weight;
  }

  const std::vector<DecimationFace>& faces = decimator._faces;
  const size_t faceCount = faces.size(), wedgeCount = 3 * faceCount;
  // All growth happens before the parallel loop, since a resize there could move an array others
  // are writing. With 10 faces already in the output, the face data starts at 10 and the wedge
  // data at 30, provided the arrays were filled in step.
  const size_t materialStart = Grow(output.FaceMaterialIndices, faceCount);
  const size_t smoothingStart = Grow(output.FaceSmoothingGroups, faceCount);
  const size_t subMeshStart = presence.FaceSubMeshIndices ? Grow(output.FaceSubMeshIndices, faceCount) : 0;
  const size_t indexStart = Grow(output.WedgeIndices, wedgeCount);
  const size_t normalStart = Grow(output.WedgeNormals, wedgeCount);
  // Each channel keeps its own start, as channels may have had different lengths before. The start
  // of an absent channel stays 0 and is not used.
  size_t colorStart[MESHVANE_MAX_MESH_COLORS] = {};
  size_t texCoordStart[MESHVANE_MAX_MESH_TEXCOORDS] = {};
  for (int j = 0; j < MESHVANE_MAX_MESH_COLORS; ++j)
    if (presence.Colors[j]) colorStart[j] = Grow(output.WedgeColors[j], wedgeCount);
  for (int j = 0; j < MESHVANE_MAX_MESH_TEXCOORDS; ++j)
    if (presence.TexCoords[j]) texCoordStart[j] = Grow(output.WedgeTexCoords[j], wedgeCount);

  const bool reversed = presence.FrontFaceWindingOrder == 0;
  const bool faceNormals = !decimator.IsAttributeAware();
  // Every face writes its own entries of arrays sized above.
  ParallelFor(0, faceCount, 1, [&](size_t f) {
    const DecimationFace& face = faces[f];
    const uint32_t corners[3] = {face.Vertices[reversed ? 2 : 0], face.Vertices[1], face.Vertices[reversed ? 0 : 2]};
    // Material, smoothing group and submesh are held per vertex, so the face takes all three from
    // its first output corner. A material stored as the bits of -1 reads back as -1 and is written
    // as 0.
    const DecimationVertexCore& first = vertices[corners[0]];
    // A material index is signed in the mesh; the decimator carried its bits.
    output.FaceMaterialIndices[materialStart + f] = std::max(static_cast<int32_t>(first.MaterialId), 0);
    output.FaceSmoothingGroups[smoothingStart + f] = first.SmoothingGroup;
    if (presence.FaceSubMeshIndices) output.FaceSubMeshIndices[subMeshStart + f] = first.SubMeshId;
    // Only the components of the layout are written and read back.
    UniqueVertex scratch{};
    // One scratch vertex serves all three corners: every layout component is overwritten each
    // time, so nothing of the previous corner remains in them.
    for (size_t k = 0; k < 3; ++k) {
      // Corner 2 of face 4 is wedge 14, counted from the start of the appended block.
      const size_t w = 3 * f + k;
      const uint32_t x = corners[k];
      output.WedgeIndices[indexStart + w] = remap[x];
      const double* attributes = decimator.VertexAttributeValues(x);
      for (size_t j = 0; j < layout.size(); ++j)
        SetComponentAt(scratch, layout[j].Source, static_cast<float>(attributes[j]));
      output.WedgeNormals[normalStart + w] = UnitWedgeNormal(scratch.Normal, face.Normal);
      for (int j = 0; j < MESHVANE_MAX_MESH_COLORS; ++j)
        if (presence.Colors[j]) output.WedgeColors[j][colorStart[j] + w] = scratch.Colors[j];
      for (int j = 0; j < MESHVANE_MAX_MESH_TEXCOORDS; ++j)
        if (presence.TexCoords[j]) output.WedgeTexCoords[j][texCoordStart[j] + w] = scratch.TexCoords[j];
    }
    // The geometric variant carries its normals along unchanged: flat face normals describe the
    // decimated surface better (the driver may recalculate smooth ones).
    if (faceNormals) {
      // Replaces the three normals just written above with a single one, so the face is shaded
      // flat. It is used as stored, without normalising.
      const MeshvaneVector3<float> n(static_cast<float>(face.Normal.x), static_cast<float>(face.Normal.y),
                                     static_cast<float>(face.Normal.z));
      for (size_t k = 0; k < 3; ++k) output.WedgeNormals[normalStart + 3 * f + k] = n;
    }
  });
}

}  // namespace Meshvane
