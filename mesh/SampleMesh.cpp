/*
 * Copies constant tables of positions, corner indices and texture coordinates into a cleared mesh,
 * then computes normals before tangents, because the tangent step gives up unless the mesh has one
 * normal per wedge.
 */
#include "mesh/MeshvaneMesh.h"
#include "mesh/SampleShape.h"

namespace Meshvane {

void FillWithSampleShape(MeshvaneMesh& mesh) {
  mesh.Clear();
  mesh.VertexPositions.resize(kSampleShapeVertexCount);
  for (uint32_t v = 0; v < kSampleShapeVertexCount; ++v) {
    const float* p = &kSampleShapePositions[3 * v];
    mesh.VertexPositions[v] = MeshvaneVector3<float>(p[0], p[1], p[2]);
  }
  mesh.WedgeIndices.assign(kSampleShapeWedgeIndices, kSampleShapeWedgeIndices + kSampleShapeWedgeCount);
  mesh.WedgeTexCoords[0].resize(kSampleShapeWedgeCount);
  for (uint32_t w = 0; w < kSampleShapeWedgeCount; ++w)
    mesh.WedgeTexCoords[0][w] = MeshvaneVector2<float>(kSampleShapeTexCoords[2 * w], kSampleShapeTexCoords[2 * w + 1]);
  // One entry per triangle: 1692 wedges give 564 faces, all in material 0.
  mesh.FaceSmoothingGroups.assign(kSampleShapeFaceCount, 0u);
  mesh.FaceMaterialIndices.assign(kSampleShapeFaceCount, 0);
  mesh.CalculateNormals(70.0f, true);
  mesh.CalculateTangentsMikkTSpace(0, 0.0f);
}

}  // namespace Meshvane
