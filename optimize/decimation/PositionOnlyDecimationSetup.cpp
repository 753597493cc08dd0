// Set-up of a position-only decimation run: the shared set-up of MeshDecimationBase over this
// decimator's quadrics.
#include "core/Parallel.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace Meshvane {

void PositionOnlyDecimation::Initialize() {
  ParallelTaskGroup taskGroup;
  InitializeVerticesAndFaces();
  FindCoLocatedVertices();
  ClassifyBorderVertices();
  BuildSubMeshInfos();
  BuildVertexQuadrics();
  BuildBorderPlanes();
  ComputeInitialFaceCosts(&taskGroup);
  RebuildTaskQueue();
}

void PositionOnlyDecimation::BuildVertexQuadrics() { BuildGeometricVertexQuadrics(_vertexQuadrics); }

void PositionOnlyDecimation::AddBorderPlaneQuadric(uint32_t vertex, const Quadric& plane) {
  _vertexQuadrics[vertex].Add(plane);
}

bool PositionOnlyDecimation::IsVertexDataEqual(uint32_t a, uint32_t b, double) const {
  // No attribute values: only the texture orientations, which the fill leaves at 0, can differ.
  return TexCoordOrientationsMatch(_vertices[a].TexCoordOrientation, _vertices[b].TexCoordOrientation);
}

}  // namespace Meshvane
