/*
 * Turns the channels a mesh has filled into an ordered list of float values, each with its byte
 * offset in the unique-vertex record and its kind bits. The presence record is read from the mesh
 * first, and both the layout and the attribute count are derived from it. Those two must change
 * together, because the count has to equal the number of layout entries.
 */
#include "optimize/VertexAttributeLayout.h"

#include <cstddef>

#include "mesh/MeshvaneMesh.h"
#include "meshops/UniqueVertex.h"

namespace Meshvane {
namespace {

// Components are addressed by byte offset in the unique-vertex record of the vertex buffer.
constexpr size_t kNormalOffset = offsetof(UniqueVertex, Normal);
constexpr size_t kColorsOffset = offsetof(UniqueVertex, Colors);
constexpr size_t kColorStride = sizeof(MeshvaneColorRGBA<float>);
constexpr size_t kTexCoordsOffset = offsetof(UniqueVertex, TexCoords);
constexpr size_t kTexCoordStride = sizeof(MeshvaneVector2<float>);
constexpr size_t kComponentSize = sizeof(float);

}  // namespace

VertexAttributePresence GetVertexAttributePresence(const IMeshvaneMesh* iMesh) {
  const MeshvaneMesh& mesh = *MeshvaneMesh::Cast(iMesh);
  VertexAttributePresence presence;
  presence.FrontFaceWindingOrder = static_cast<uint32_t>(mesh.FrontFaceWindingOrder);
  presence.MeshFormatType = static_cast<uint32_t>(mesh.MeshFormatType);
  presence.OptimizerWeights = !mesh.VertexOptimizerWeights.empty();
  for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) presence.Colors[c] = !mesh.WedgeColors[c].empty();
  presence.FaceSubMeshIndices = !mesh.FaceSubMeshIndices.empty();
  for (int t = 0; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) presence.TexCoords[t] = !mesh.WedgeTexCoords[t].empty();
  // One of the two arrays alone does not count as a tangent frame.
  presence.TangentFrame = !mesh.WedgeTangents.empty() && !mesh.WedgeBinormals.empty();
  return presence;
}

VertexAttributeLayout BuildVertexAttributeLayout(const VertexAttributePresence& presence) {
  using namespace VertexAttributeKind;
  VertexAttributeLayout layout;
  auto add = [&](uint32_t kind, size_t source) {
    // The size before the push is the new entry's index, so indices run from 0 without gaps.
    layout.push_back(VertexAttributeLayoutEntry{static_cast<uint32_t>(layout.size()), kind, source});
  };
  for (size_t k = 0; k < 3; ++k) add(NormalWeight, kNormalOffset + kComponentSize * k);
  for (size_t t = 0; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) {
    if (!presence.TexCoords[t]) continue;
    // Only texture coordinates carry Compared. The offset uses the channel number t, not the count
    // of used channels: with channel 1 alone in use, entries 3 and 4 read one stride past
    // kTexCoordsOffset.
    for (size_t k = 0; k < 2; ++k) add(Compared | TexCoordWeight, kTexCoordsOffset + kTexCoordStride * t + kComponentSize * k);
  }
  for (size_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    if (!presence.Colors[c]) continue;
    // Colours follow every texture coordinate, so with one channel of each they take indices 5 to
    // 8.
    for (size_t k = 0; k < 4; ++k) add(ColorWeight, kColorsOffset + kColorStride * c + kComponentSize * k);
  }
  return layout;
}

// With all eight texture-coordinate and four colour channels in use this gives 3 + 16 + 16 = 35.
uint32_t GetVertexAttributeCount(const VertexAttributePresence& presence) {
  uint32_t n = 3;
  for (bool t : presence.TexCoords) n += t ? 2 : 0;
  for (bool c : presence.Colors) n += c ? 4 : 0;
  return n;
}

}  // namespace Meshvane
