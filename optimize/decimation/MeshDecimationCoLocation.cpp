// The co-located (seam) partner lists and positions after a seam collapse: the kept ends lose the
// partners that went with the collapse, the vertices the collapse brought to one point become one
// group, and the partners that found no pair follow the collapse to its target on their own.
#include <algorithm>

#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {

void MeshDecimationBase::PruneCoLocatedVertices(const DecimationEdge& edge) {
  const uint32_t vertex = edge.KeptVertex;
  if (_vertices[vertex].PartnerCount == 0) return;
  // In place: the kept ids move towards the front of the slot, never past one not yet read.
  const std::span<uint32_t> list = MutablePartners(vertex);
  uint32_t kept = 0;
  for (uint32_t p : list)
    if (_vertices[p].FaceCount > 0) list[kept++] = p;
  _vertices[vertex].PartnerCount = kept;
}

void MeshDecimationBase::RebuildCoLocationLists(const std::vector<DecimationEdge>& pairs,
                                                const std::vector<uint32_t>& unpaired) {
  // The group in ascending id order, each id once: the pairing takes the first match in list
  // order, so the lists must not depend on a container's iteration order.
  std::vector<uint32_t>& group = _coLocatedGroupScratch;
  group.assign(unpaired.begin(), unpaired.end());
  for (const DecimationEdge& pair : pairs) {
    group.push_back(pair.KeptVertex);
    group.push_back(pair.RemovedVertex);
  }
  std::sort(group.begin(), group.end());
  group.erase(std::unique(group.begin(), group.end()), group.end());
  for (const uint32_t x : group) {
    _partnerScratch.clear();
    for (const uint32_t y : group)
      if (y != x) _partnerScratch.push_back(y);
    SetPartnerList(x, _partnerScratch);
  }
}

uint32_t MeshDecimationBase::MoveVerticesTo(const std::vector<uint32_t>& vertices, const DecimationVector& target) {
  uint32_t removedFaces = 0;
  for (const uint32_t u : vertices) {
    SetVertexPosition(u, target);
    SolveVertexAttributes(u);
    const size_t start = _vertexFaces.size();
    const uint32_t offset = _vertices[u].AdjacencyOffset, count = _vertices[u].FaceCount;
    bool hadFaces = false;
    for (uint32_t i = 0; i < count; ++i) {
      const VertexFaceRef ref = _vertexFaces[offset + i];
      if (_faces[ref.Face].IsRemoved) continue;
      hadFaces = true;
      // A face the move leaves with two corners at one point holds no surface any more.
      if (LeavesCornersTogether(_faces[ref.Face], ref.Corner, target)) {
        RemoveFace(ref.Face);
        ++removedFaces;
        continue;
      }
      UpdateMovedCorner(ref.Face, ref.Corner, target);
    }
    AdoptAppendedAdjacency(u, start);
    if (hadFaces && _vertices[u].FaceCount == 0) CountRemovedVertex(u);
  }
  return removedFaces;
}

}  // namespace Meshvane
