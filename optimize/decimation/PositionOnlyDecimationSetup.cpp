// Set-up of a position-only decimation run: the shared set-up of MeshDecimationBase over this
// decimator's quadrics, and its seam cost.
#include <algorithm>
#include <cmath>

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

double PositionOnlyDecimation::ComputeSeamCost(const DecimationEdge& edge, const DecimationVector& target,
                                               double& weight) const {
  const DecimationVertexCore& from = _vertices[edge.KeptVertex];
  const DecimationVertexCore& to = _vertices[edge.RemovedVertex];
  double cost = 0.0;
  if (from.PartnerCount == 0 || to.PartnerCount == 0) {
    for (const DecimationVertexCore* end : {&from, &to}) {
      if (end->PartnerCount == 0) continue;
      for (uint32_t q : Partners(end->Index)) {
        weight += _vertexQuadrics[q].Weight();
        cost += std::max(_vertexQuadrics[q].Evaluate(target), 0.0);
      }
    }
    return cost;
  }
  // Called from the parallel set-up as well as from the loop: per-thread scratch.
  static thread_local std::vector<DecimationEdge> pairs;
  static thread_local std::vector<uint32_t> unpaired;
  if (!CollectSeamCollapsePairs(edge, target, &pairs, &unpaired, true)) return 0.0;
  for (const DecimationEdge& pair : pairs) {
    const Quadric q = _vertexQuadrics[pair.KeptVertex] + _vertexQuadrics[pair.RemovedVertex];
    weight += _vertexQuadrics[pair.KeptVertex].Weight() + _vertexQuadrics[pair.RemovedVertex].Weight();
    cost += std::max(q.Evaluate(target), 0.0);
  }
  for (uint32_t u : unpaired) {
    const DecimationVertexCore& v = _vertices[u];
    Quadric q = _vertexQuadrics[u];
    // A partner that must move alone pays for the distance it travels.
    const double r = (target - v.Position).Length() + 1.0;
    if (r > 1.0) {
      Quadric point = Quadric::FromPoint(v.Position);
      point.Scale(r * r);
      q.Add(point);
    }
    weight += q.Weight();
    cost += std::max(q.Evaluate(target), 0.0) * _parameters.unpairedSeamWeight;
  }
  return cost;
}

}  // namespace Meshvane
