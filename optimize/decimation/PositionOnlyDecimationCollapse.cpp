// The members of the position-only decimator that change the mesh once the loop has accepted a
// task: an edge collapse, a co-located group merge, and the seam bookkeeping that keeps co-located
// partners collapsing together.
//
// Adjacency slices grow by appending: a vertex whose faces change gets its new entries at the end
// of _vertexFaces, copied back into its old slice when they fit. Abandoned slices are reclaimed by
// the next full rebuild.
#include <algorithm>
#include <cmath>
#include <span>

#include "core/MessageLog.h"
#include "optimize/decimation/PositionOnlyDecimation.h"
#include "optimize/decimation/SkinWeightHelpers.h"

namespace Meshvane {
namespace {

constexpr double kSkinMoveEpsilon = 1.1920928955078125e-7;  // 2^-23

}  // namespace

void PositionOnlyDecimation::UpdateMovedCorner(uint32_t f, uint32_t corner, const DecimationVector& target) {
  DecimationFace& face = _faces[f];
  const DecimationVector d1 = _vertices[face.Vertices[(corner + 1) % 3]].Position - target;
  const DecimationVector d2 = _vertices[face.Vertices[(corner + 2) % 3]].Position - target;
  const DecimationVector c = d1.Cross(d2);
  const double length = c.Length();
  const double area = length / 2;
  SubMeshInfo& info = _subMeshInfos[face.ComponentIndex];
  info.Area = info.Area - face.Area + area;
  if (area > kDegenerateArea && std::fabs(Normalized(d2).Dot(Normalized(d1))) < 1.0) {
    face.Normal = c / length;
    face.Area = area;
    face.PlaneOffset = face.Normal.Dot(target);
  } else {
    // The normal of the last good shape stays: a degenerate face has none of its own.
    face.Area = 0.0;
  }
  PushFaceTask(f);
  _vertexFaces.push_back(VertexFaceRef{f, corner});
}

void PositionOnlyDecimation::ReplaceSlice(uint32_t vertex, size_t start) {
  DecimationVertexCore& v = _vertices[vertex];
  const size_t appended = _vertexFaces.size() - start;
  if (appended == 0 || appended > v.FaceCount) {
    v.AdjacencyOffset = static_cast<uint32_t>(start);
  } else {
    std::copy(_vertexFaces.begin() + start, _vertexFaces.end(), _vertexFaces.begin() + v.AdjacencyOffset);
    _vertexFaces.resize(start);
  }
  v.FaceCount = static_cast<uint32_t>(appended);
}

void PositionOnlyDecimation::CountRemovedVertex(uint32_t vertex) {
  ++_counters.RemovedVertexCount;
  if (_vertices[vertex].PartnerCount > 0) ++_counters.RemovedCoLocatedVertexCount;
}

void PositionOnlyDecimation::MergeCollapsedQuadrics(uint32_t kept, uint32_t removed) {
  _vertexQuadrics[kept].Add(_vertexQuadrics[removed]);
  _vertexQuadrics[removed] = _vertexQuadrics[kept];
}

void PositionOnlyDecimation::CompactVertexPayload(const std::vector<uint32_t>& newIndex, uint32_t keptCount) {
  for (uint32_t v = 0; v < newIndex.size(); ++v)
    if (newIndex[v] != kVertexRemapInvalid) _vertexQuadrics[newIndex[v]] = _vertexQuadrics[v];
  _vertexQuadrics.resize(keptCount);
}

uint32_t PositionOnlyDecimation::CollapseEdge(const DecimationEdge& edge, const DecimationVector& target) {
  DecimationVertexCore& from = _vertices[edge.KeptVertex];
  DecimationVertexCore& to = _vertices[edge.RemovedVertex];
  if (!_skinningData.Empty()) {
    // The merged vertex takes the skin of the end it lies nearer to.
    const double moved = (from.Position - target).Length();
    const double t = moved <= kSkinMoveEpsilon ? 0.0 : std::clamp(moved / ((to.Position - target).Length() + moved), 0.0, 1.0);
    InterpolateSkinWeights(_skinningData.Row(edge.KeptVertex), _skinningData.Row(edge.RemovedVertex),
                           static_cast<float>(t));
  }
  from.Position = target;
  to.Position = target;
  MergeCollapsedQuadrics(edge.KeptVertex, edge.RemovedVertex);
  // The kept vertex takes the longer of the two border-plane lists; the removed vertex's list is
  // never read again.
  if (from.IsBorder && to.IsBorder &&
      GetVertexBorderPlanes(edge.RemovedVertex).size() > GetVertexBorderPlanes(edge.KeptVertex).size())
    SwapBorderPlanes(edge.KeptVertex, edge.RemovedVertex);

  uint32_t removed = 0;
  const size_t start = _vertexFaces.size();
  for (const uint32_t x : {edge.KeptVertex, edge.RemovedVertex}) {
    const uint32_t offset = _vertices[x].AdjacencyOffset, count = _vertices[x].FaceCount;
    for (uint32_t i = 0; i < count; ++i) {
      const VertexFaceRef ref = _vertexFaces[offset + i];
      DecimationFace& g = _faces[ref.Face];
      if (g.IsRemoved) continue;
      const uint32_t c1 = g.Vertices[(ref.Corner + 1) % 3], c2 = g.Vertices[(ref.Corner + 2) % 3];
      if (c1 == edge.KeptVertex || c1 == edge.RemovedVertex || c2 == edge.KeptVertex || c2 == edge.RemovedVertex) {
        g.IsRemoved = true;
        SubMeshInfo& info = _subMeshInfos[g.ComponentIndex];
        --info.FaceCount;
        info.Area -= g.Area;
        ++removed;
        continue;
      }
      // Re-pointed before it is re-costed, so the new best edge names the surviving vertex.
      g.Vertices[ref.Corner] = edge.KeptVertex;
      UpdateMovedCorner(ref.Face, ref.Corner, target);
    }
  }
  ReplaceSlice(edge.KeptVertex, start);
  _vertices[edge.RemovedVertex].FaceCount = 0;
  CountRemovedVertex(edge.RemovedVertex);
  if (_vertices[edge.KeptVertex].FaceCount == 0) CountRemovedVertex(edge.KeptVertex);
  return removed;
}

void PositionOnlyDecimation::CollapseVertexCluster(uint32_t vertex) {
  const std::span<const uint32_t> list = Partners(vertex);
  const std::vector<uint32_t> partners(list.begin(), list.end());
  DecimationVertexCore& v = _vertices[vertex];
  // A face shared by two members would fold onto itself: leave such a group alone.
  _clusterFaceScratch.Clear();
  for (uint32_t i = 0; i < v.FaceCount; ++i) {
    const uint32_t f = _vertexFaces[v.AdjacencyOffset + i].Face;
    if (!_faces[f].IsRemoved) _clusterFaceScratch.Insert(f);
  }
  for (uint32_t p : partners) {
    const DecimationVertexCore& partner = _vertices[p];
    for (uint32_t j = 0; j < partner.FaceCount; ++j) {
      const uint32_t f = _vertexFaces[partner.AdjacencyOffset + j].Face;
      if (_faces[f].IsRemoved) continue;
      if (!_clusterFaceScratch.Insert(f)) return;
    }
  }
  for (uint32_t p : partners)
    if (_vertices[p].FaceCount > 0 && _vertices[p].Position != v.Position) return;

  for (uint32_t p : partners) {
    if (_vertices[p].FaceCount == 0) continue;
    _vertexQuadrics[vertex].Add(_vertexQuadrics[p]);
    if (!_skinningData.Empty()) InterpolateSkinWeights(_skinningData.Row(vertex), _skinningData.Row(p), 0.5f);
  }

  const size_t start = _vertexFaces.size();
  const uint32_t offset = v.AdjacencyOffset, count = v.FaceCount;
  for (uint32_t i = 0; i < count; ++i) {
    const VertexFaceRef ref = _vertexFaces[offset + i];
    if (_faces[ref.Face].IsRemoved) continue;
    PushFaceTask(ref.Face);
    _vertexFaces.push_back(ref);
  }
  for (uint32_t p : partners) {
    DecimationVertexCore& partner = _vertices[p];
    for (uint32_t j = 0; j < partner.FaceCount; ++j) {
      const VertexFaceRef ref = _vertexFaces[partner.AdjacencyOffset + j];
      if (_faces[ref.Face].IsRemoved) continue;
      _faces[ref.Face].Vertices[ref.Corner] = vertex;
      PushFaceTask(ref.Face);
      _vertexFaces.push_back(ref);
    }
    partner.FaceCount = 0;
    partner.PartnerCount = 0;
    ErasePartnerList(p);
    _mergeableCoLocatedVertices[p] = 0;
  }
  ReplaceSlice(vertex, start);
  _counters.RemovedVertexCount += v.PartnerCount;
  v.PartnerCount = 0;
  _mergeableCoLocatedVertices[vertex] = 0;
  ErasePartnerList(vertex);
}

void PositionOnlyDecimation::PruneCoLocatedVertices(const DecimationEdge& edge) {
  DecimationVertexCore& from = _vertices[edge.KeptVertex];
  if (from.PartnerCount == 0) return;
  // In place: the kept ids move towards the front of the slot, never past one not yet read.
  const std::span<uint32_t> list = MutablePartners(edge.KeptVertex);
  uint32_t kept = 0;
  for (uint32_t p : list)
    if (_vertices[p].FaceCount > 0) list[kept++] = p;
  from.PartnerCount = kept;
}

void PositionOnlyDecimation::RebuildCoLocationLists(const std::vector<DecimationEdge>& pairs,
                                                    const std::vector<uint32_t>& unpaired) {
  _coLocatedGroupScratch.Clear();
  for (uint32_t u : unpaired) _coLocatedGroupScratch.Insert(u);
  for (const DecimationEdge& pair : pairs) {
    _coLocatedGroupScratch.Insert(pair.KeptVertex);
    _coLocatedGroupScratch.Insert(pair.RemovedVertex);
  }
  for (uint32_t x : _coLocatedGroupScratch) {
    _partnerScratch.clear();
    for (uint32_t y : _coLocatedGroupScratch)
      if (y != x) _partnerScratch.push_back(y);
    SetPartnerList(x, _partnerScratch);
  }
}

void PositionOnlyDecimation::MoveVerticesTo(const std::vector<uint32_t>& vertices, const DecimationVector& target) {
  for (uint32_t u : vertices) {
    _vertices[u].Position = target;
    SolveVertexAttributes(u);
    const size_t start = _vertexFaces.size();
    const uint32_t offset = _vertices[u].AdjacencyOffset, count = _vertices[u].FaceCount;
    for (uint32_t i = 0; i < count; ++i) {
      const VertexFaceRef ref = _vertexFaces[offset + i];
      if (!_faces[ref.Face].IsRemoved) UpdateMovedCorner(ref.Face, ref.Corner, target);
    }
    ReplaceSlice(u, start);
  }
}

}  // namespace Meshvane
