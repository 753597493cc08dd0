// Unit normal and area of one face.
#include <cmath>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::GetFaceNormal(uint32_t faceIndex, MeshvaneVector3<float>& normal, float& area,
                                 float minimumArea) const {
  const uint32_t* corners = &WedgeIndices[size_t(faceIndex) * 3];
  // Clockwise fronts take the corners in reverse so the normal still points to the front side.
  const uint32_t base = FrontFaceWindingOrder == 1 ? corners[0] : corners[2];
  const uint32_t third = FrontFaceWindingOrder == 1 ? corners[2] : corners[0];
  const MeshvaneVector3<float>& p = VertexPositions[base];
  const MeshvaneVector3<float> e1 = VertexPositions[corners[1]] - p;
  const MeshvaneVector3<float> e2 = VertexPositions[third] - p;
  const MeshvaneVector3<float> zero(0.0f, 0.0f, 0.0f);
  if (e1 == zero || e2 == zero) return false;
  MeshvaneVector3<float> cross = e1.Cross(e2);
  const float length = cross.Normalize();
  normal = cross;
  area = 0.5f * length;
  return minimumArea < area || std::isnan(area);
}

}  // namespace Meshvane
