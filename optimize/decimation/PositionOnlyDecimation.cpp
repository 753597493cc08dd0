// The position-only decimator's own steps: its quadrics (the geometric ones, without attributes)
// and their pricing through the shared body. Everything else of a run is MeshDecimationBase's.
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace Meshvane {

void PositionOnlyDecimation::BuildVertexQuadrics() { BuildGeometricVertexQuadrics(_vertexQuadrics); }

void PositionOnlyDecimation::AddBorderPlaneQuadric(uint32_t vertex, const Quadric& plane) {
  _vertexQuadrics[vertex].Add(plane);
}

bool PositionOnlyDecimation::IsVertexDataEqual(uint32_t a, uint32_t b, double) const {
  // No attribute values: only the texture orientations, which the fill leaves at 0, can differ.
  return TexCoordOrientationsMatch(_vertices[a].TexCoordOrientation, _vertices[b].TexCoordOrientation);
}

double PositionOnlyDecimation::FindBestFaceEdge(uint32_t f) { return Pricing().BestFaceEdge(f, _faces[f]); }

double PositionOnlyDecimation::ComputeEdgeCollapseCost(const DecimationEdge& edge, DecimationVector* target,
                                                       double* weight) const {
  return Pricing().EdgeCollapseCost(edge, target, weight);
}

double PositionOnlyDecimation::ComputeSeamCost(const DecimationEdge& edge, const DecimationVector& target,
                                               double* weight) const {
  return Pricing().SeamCost(edge, target, weight);
}

double PositionOnlyDecimation::ComputeVertexClusterCost(uint32_t vertex, double* weight) const {
  return Pricing().VertexClusterCost(vertex, weight);
}

void PositionOnlyDecimation::MergeCollapsedQuadrics(uint32_t kept, uint32_t removed) {
  _vertexQuadrics[kept].Add(_vertexQuadrics[removed]);
  _vertexQuadrics[removed] = _vertexQuadrics[kept];
}

void PositionOnlyDecimation::MergeClusterQuadric(uint32_t survivor, uint32_t partner) {
  _vertexQuadrics[survivor].Add(_vertexQuadrics[partner]);
}

void PositionOnlyDecimation::ResizeVertices(uint32_t count) {
  _vertices.resize(count, DecimationVertexCore{});
  _vertexQuadrics.resize(count, Quadric());
}

void PositionOnlyDecimation::CompactVertexPayload(const std::vector<uint32_t>& newIndex, uint32_t keptCount) {
  for (uint32_t v = 0; v < newIndex.size(); ++v)
    if (newIndex[v] != kVertexRemapInvalid) _vertexQuadrics[newIndex[v]] = _vertexQuadrics[v];
  _vertexQuadrics.resize(keptCount);
}

}  // namespace Meshvane
