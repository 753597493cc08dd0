// Vertex-cluster tasks: a co-located group whose members may all merge becomes one vertex. A merge
// removes vertices, never a face: every live face of a partner is re-pointed to the survivor.
// Every member of a mergeable group has a task of its own; the first carried out merges the whole
// group and the others find no partners left when they are popped.
#include "optimize/decimation/MeshDecimationBase.h"
#include "optimize/decimation/SkinWeightHelpers.h"

namespace Meshvane {

uint32_t MeshDecimationBase::CollapseVertexCluster(uint32_t vertex) {
  const uint32_t partnerCount = static_cast<uint32_t>(Partners(vertex).size());
  // The partner list is read by index: nothing here moves the pool, but the faces' re-pricing
  // runs in between.
  auto partner = [this, vertex](uint32_t i) { return _coLocatedPartnerIds[_coLocationSlots[vertex].Offset + i]; };

  // A face shared by two members would fold onto itself: leave such a group alone.
  _clusterFaceScratch.Clear();
  for (uint32_t i = 0; i < _vertices[vertex].FaceCount; ++i) {
    const uint32_t f = _vertexFaces[_vertices[vertex].AdjacencyOffset + i].Face;
    if (!_faces[f].IsRemoved) _clusterFaceScratch.Insert(f);
  }
  for (uint32_t k = 0; k < partnerCount; ++k) {
    const DecimationVertexCore& p = _vertices[partner(k)];
    for (uint32_t j = 0; j < p.FaceCount; ++j) {
      const uint32_t f = _vertexFaces[p.AdjacencyOffset + j].Face;
      if (!_faces[f].IsRemoved && !_clusterFaceScratch.Insert(f)) return 0;
    }
  }
  // Exactly one position: the co-location tolerance that made them partners does not do here.
  for (uint32_t k = 0; k < partnerCount; ++k) {
    const DecimationVertexCore& p = _vertices[partner(k)];
    if (p.FaceCount > 0 && p.Position != _vertices[vertex].Position) return 0;
  }

  // Partners without faces were priced with the group but bring nothing to the merge.
  for (uint32_t k = 0; k < partnerCount; ++k) {
    const uint32_t p = partner(k);
    if (_vertices[p].FaceCount == 0) continue;
    MergeClusterQuadric(vertex, p);
    if (!_skinningData.Empty()) InterpolateSkinWeights(_skinningData.Row(vertex), _skinningData.Row(p), 0.5f);
  }
  SolveVertexAttributes(vertex);

  // The survivor's own faces are re-queued first, then each partner's right after it is
  // re-pointed: every live face of the group once.
  const size_t start = _vertexFaces.size();
  const uint32_t offset = _vertices[vertex].AdjacencyOffset, count = _vertices[vertex].FaceCount;
  for (uint32_t i = 0; i < count; ++i) {
    const VertexFaceRef ref = _vertexFaces[offset + i];
    if (_faces[ref.Face].IsRemoved) continue;
    PushFaceTask(ref.Face);
    _vertexFaces.push_back(ref);
  }
  for (uint32_t k = 0; k < partnerCount; ++k) {
    const uint32_t p = partner(k);
    const uint32_t partnerOffset = _vertices[p].AdjacencyOffset, partnerFaces = _vertices[p].FaceCount;
    for (uint32_t j = 0; j < partnerFaces; ++j) {
      const VertexFaceRef ref = _vertexFaces[partnerOffset + j];
      if (_faces[ref.Face].IsRemoved) continue;
      _faces[ref.Face].Vertices[ref.Corner] = vertex;
      PushFaceTask(ref.Face);
      _vertexFaces.push_back(ref);
    }
    _vertices[p].FaceCount = 0;
    _vertices[p].PartnerCount = 0;
    ErasePartnerList(p);
    _mergeableCoLocatedVertices[p] = 0;
  }
  AdoptAppendedAdjacency(vertex, start);
  _counters.RemovedVertexCount += partnerCount;
  _vertices[vertex].PartnerCount = 0;
  _mergeableCoLocatedVertices[vertex] = 0;
  ErasePartnerList(vertex);
  return partnerCount;
}

bool MeshDecimationBase::RunVertexClusterTask(const OptimizationTaskItem& task) {
  const uint32_t vertex = task.Index;
  if (_vertices[vertex].PartnerCount == 0 || _vertices[vertex].FaceCount == 0) return false;
  double weight = 0.0;
  double cost = ComputeVertexClusterCost(vertex, &weight);
  if (cost > task.Cost) {
    // Its faces changed since it was queued: it waits for its new price.
    _taskQueue.Push(OptimizationTaskItem{kTaskTypeVertexCluster, vertex, cost, 0});
    return false;
  }
  if (!(cost >= 0.0)) cost = 0.0;
  if (!IsWithinErrorLimits(cost, weight)) return false;
  // Every cluster cost carries the seam penalty: a refused merge changed nothing and must not
  // count as a change of that size in the run's highest cost (the reported deviation).
  if (CollapseVertexCluster(vertex) > 0 && cost > _highestCost) {
    _highestCost = cost;
    _highestCostPerWeight = CostPerWeight(cost, weight);
  }
  return true;
}

}  // namespace Meshvane
