// The mesh's tangents and binormals from one texture channel by the MikkTSpace method.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/MikkTSpace.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;

// Presents every face as one triangle of its three wedges in stored order; the winding property
// is not consulted, the method takes the corners as given.
class MeshTangentGeometry final : public MikkTSpaceGeometry {
 public:
  MeshTangentGeometry(MeshvaneMesh& mesh, uint32_t channel) : _mesh(mesh), _texCoords(mesh.WedgeTexCoords[channel]) {}

  uint32_t GetFaceCount() const override { return _mesh.GetFaceCount(); }
  Vec3 GetPosition(uint32_t face, uint32_t corner) const override {
    return _mesh.VertexPositions[_mesh.WedgeIndices[3 * face + corner]];
  }
  Vec3 GetNormal(uint32_t face, uint32_t corner) const override { return _mesh.WedgeNormals[3 * face + corner]; }
  MeshvaneVector2<float> GetTexCoord(uint32_t face, uint32_t corner) const override {
    return _texCoords[3 * face + corner];
  }
  void SetTangent(uint32_t face, uint32_t corner, const Vec3& tangent, float sign) override {
    const uint32_t w = 3 * face + corner;
    _mesh.WedgeTangents[w] = tangent;
    _mesh.WedgeBinormals[w] = _mesh.WedgeNormals[w].Cross(tangent) * sign;
  }

 private:
  MeshvaneMesh& _mesh;
  const std::vector<MeshvaneVector2<float>>& _texCoords;
};

}  // namespace

bool MeshvaneMesh::CalculateTangentsMikkTSpace(uint32_t texCoordChannel, float handedness) {
  if (!IsValidWithFlags(IsValidFlags(0x9))) return false;
  if (texCoordChannel >= MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("CalculateTangentsMikkTSpace: texture coordinate channel %u out of range [0...%i]", texCoordChannel,
             MESHVANE_MAX_MESH_TEXCOORDS - 1);
    return false;
  }
  const uint32_t wedgeCount = GetWedgeCount();
  if (WedgeNormals.size() != wedgeCount || WedgeTexCoords[texCoordChannel].empty()) return false;

  WedgeTangents.assign(wedgeCount, Vec3(1.0f, 0.0f, 0.0f));
  WedgeBinormals.assign(wedgeCount, Vec3(0.0f, 1.0f, 0.0f));
  if (handedness == 0.0f) handedness = MeshFormatType == 1 ? 1.0f : -1.0f;

  MeshTangentGeometry geometry(*this, texCoordChannel);
  const bool generated = GenerateMikkTSpaceTangents(geometry, 180.0f);
  // Only a mirroring handedness changes the generated binormals; a positive one keeps their length.
  if (handedness < 0.0f)
    for (Vec3& binormal : WedgeBinormals) binormal *= handedness;
  return generated;
}

}  // namespace Meshvane
