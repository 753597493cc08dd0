#include "optimize/VertexAttributeLayout.h"

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

// Byte offsets of the components in the 192-byte unique-vertex record of the vertex buffer.
constexpr size_t kNormalOffset = 12;
constexpr size_t kColorsOffset = 48;
constexpr size_t kColorStride = 16;
constexpr size_t kTexCoordsOffset = 112;
constexpr size_t kTexCoordStride = 8;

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
  presence.TangentFrame = !mesh.WedgeTangents.empty() && !mesh.WedgeBinormals.empty();
  return presence;
}

VertexAttributeLayout BuildVertexAttributeLayout(const VertexAttributePresence& presence) {
  using namespace VertexAttributeKind;
  VertexAttributeLayout layout;
  auto add = [&](uint32_t kind, size_t source) {
    layout.push_back(VertexAttributeLayoutEntry{static_cast<uint32_t>(layout.size()), kind, source});
  };
  for (size_t k = 0; k < 3; ++k) add(NormalWeight, kNormalOffset + 4 * k);
  for (size_t t = 0; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) {
    if (!presence.TexCoords[t]) continue;
    for (size_t k = 0; k < 2; ++k) add(Compared | TexCoordWeight, kTexCoordsOffset + kTexCoordStride * t + 4 * k);
  }
  for (size_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    if (!presence.Colors[c]) continue;
    for (size_t k = 0; k < 4; ++k) add(ColorWeight, kColorsOffset + kColorStride * c + 4 * k);
  }
  return layout;
}

uint32_t GetVertexAttributeCount(const VertexAttributePresence& presence) {
  uint32_t n = 3;
  for (bool t : presence.TexCoords) n += t ? 2 : 0;
  for (bool c : presence.Colors) n += c ? 4 : 0;
  return n;
}

}  // namespace Meshvane
