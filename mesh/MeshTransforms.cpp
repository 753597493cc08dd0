// Whole-mesh transforms: positions and normal frames by a 3x3 matrix, scale and offset of one
// texture-coordinate channel, and reversal of the winding of every face.
#include <algorithm>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

template <class T>
void ReverseLeading(std::vector<T>& values, size_t count) {
  std::reverse(values.begin(), values.begin() + std::min(values.size(), count));
}

}  // namespace

bool MeshvaneMesh::TransformByMatrix(const float& m0, const float& m1, const float& m2, const float& m3, const float& m4,
                                     const float& m5, const float& m6, const float& m7, const float& m8) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;

  // Row vector times the row-major matrix: each output axis is a dot product with one column.
  auto transform = [&](const MeshvaneVector3<float>& p) {
    return MeshvaneVector3<float>(m0 * p.x + m3 * p.y + m6 * p.z, m1 * p.x + m4 * p.y + m7 * p.z,
                                  m2 * p.x + m5 * p.y + m8 * p.z);
  };
  for (MeshvaneVector3<float>& position : VertexPositions) position = transform(position);
  for (MeshvaneVector3<float>& tangent : WedgeTangents) tangent = transform(tangent);
  for (MeshvaneVector3<float>& binormal : WedgeBinormals) binormal = transform(binormal);

  // Normals stay perpendicular to the surface only under the inverse transpose: the plain matrix
  // tilts them under non-uniform scale. The inverse transpose is the cofactor matrix over the
  // determinant; since the result is renormalised only the determinant's sign matters, and a
  // singular matrix (a projection) still has a cofactor matrix that maps normals sensibly.
  const MeshvaneVector3<double> row0(m0, m3, m6), row1(m1, m4, m7), row2(m2, m5, m8);
  MeshvaneVector3<double> normalRow0 = row1.Cross(row2);
  MeshvaneVector3<double> normalRow1 = row2.Cross(row0);
  MeshvaneVector3<double> normalRow2 = row0.Cross(row1);
  if (row0.Dot(normalRow0) < 0.0) {
    normalRow0 = -normalRow0;
    normalRow1 = -normalRow1;
    normalRow2 = -normalRow2;
  }
  for (MeshvaneVector3<float>& normal : WedgeNormals) {
    const MeshvaneVector3<double> n(normal.x, normal.y, normal.z);
    MeshvaneVector3<double> transformed(normalRow0.Dot(n), normalRow1.Dot(n), normalRow2.Dot(n));
    transformed.Normalize();
    normal = MeshvaneVector3<float>(float(transformed.x), float(transformed.y), float(transformed.z));
  }
  return true;
}

bool MeshvaneMesh::TransformWedgeTexCoords(uint32_t channel, const MeshvaneVector2<float>& scale,
                                           const MeshvaneVector2<float>& offset) {
  if (channel >= MESHVANE_MAX_MESH_TEXCOORDS || WedgeTexCoords[channel].empty()) return false;
  for (MeshvaneVector2<float>& texCoord : WedgeTexCoords[channel]) {
    texCoord = MeshvaneVector2<float>(texCoord.x * scale.x + offset.x, texCoord.y * scale.y + offset.y);
  }
  return true;
}

bool MeshvaneMesh::FlipWindingOrder(bool negateNormals) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  // Reversing whole arrays turns face f into face F-1-f with its corners reversed. Only the
  // entries of complete faces take part: one or two trailing wedges would otherwise be shifted
  // into the first face and mix corners of two faces.
  const size_t faceCount = GetFaceCount();
  const size_t faceWedgeCount = faceCount * 3;
  ReverseLeading(WedgeIndices, faceWedgeCount);
  ReverseLeading(WedgeNormals, faceWedgeCount);
  ReverseLeading(WedgeBinormals, faceWedgeCount);
  ReverseLeading(WedgeTangents, faceWedgeCount);
  for (auto& channel : WedgeTexCoords) ReverseLeading(channel, faceWedgeCount);
  for (auto& channel : WedgeColors) ReverseLeading(channel, faceWedgeCount);
  ReverseLeading(FaceMaterialIndices, faceCount);
  ReverseLeading(FaceSmoothingGroups, faceCount);
  ReverseLeading(FaceSubMeshIndices, faceCount);
  if (negateNormals) {
    for (MeshvaneVector3<float>& normal : WedgeNormals) normal = -normal;
  }
  return true;
}

}  // namespace Meshvane
