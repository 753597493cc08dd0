// The members of the position-only decimator that change the mesh once the loop has accepted a
// task: an edge collapse, a co-located group merge, and the seam bookkeeping that keeps co-located
// partners collapsing together.
//
// Adjacency slices grow by appending: a vertex whose faces change gets its new entries at the end
// of _vertexFaces, copied back into its old slice when they fit. Abandoned slices are reclaimed by
// the next full rebuild.
#include <algorithm>
#include <cmath>

#include "core/MessageLog.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace Meshvane {
namespace {

constexpr double kSkinMoveEpsilon = 1.1920928955078125e-7;  // 2^-23

bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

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
  if (!_skinningData.VertexData.empty()) {
    // The merged vertex takes the skin of the end it lies nearer to.
    const double moved = (from.Position - target).Length();
    const double t = moved <= kSkinMoveEpsilon ? 0.0 : std::clamp(moved / ((to.Position - target).Length() + moved), 0.0, 1.0);
    InterpolateSkinWeights(_skinningData.VertexData[edge.KeptVertex], _skinningData.VertexData[edge.RemovedVertex],
                           static_cast<float>(t));
  }
  from.Position = target;
  to.Position = target;
  MergeCollapsedQuadrics(edge.KeptVertex, edge.RemovedVertex);
  if (from.IsBorder && to.IsBorder) {
    const std::vector<DecimationVector>* toPlanes = _borderPlanes.Find(edge.RemovedVertex);
    const std::vector<DecimationVector>* fromPlanes = _borderPlanes.Find(edge.KeptVertex);
    const size_t fromCount = fromPlanes ? fromPlanes->size() : 0;
    if (toPlanes && toPlanes->size() > fromCount) {
      const std::vector<DecimationVector> copy = *toPlanes;
      _borderPlanes[edge.KeptVertex] = copy;
    }
  }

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
  const std::vector<uint32_t> partners = PartnersOf(vertex);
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
    if (!_skinningData.VertexData.empty())
      InterpolateSkinWeights(_skinningData.VertexData[vertex], _skinningData.VertexData[p], 0.5f);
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
    _coLocatedVertices.Erase(p);
    _mergeableCoLocatedVertices.Erase(p);
  }
  ReplaceSlice(vertex, start);
  _counters.RemovedVertexCount += v.PartnerCount;
  v.PartnerCount = 0;
  _mergeableCoLocatedVertices.Erase(vertex);
  _coLocatedVertices.Erase(vertex);
}

bool PositionOnlyDecimation::CollectSeamCollapsePairs(const DecimationEdge& edge, const DecimationVector& target,
                                                      std::vector<DecimationEdge>* pairs,
                                                      std::vector<uint32_t>* unpaired, bool checkUnpaired) const {
  // Also called from the parallel set-up: the list of vertices already paired is per thread.
  static thread_local std::vector<uint32_t> used;
  used.clear();
  if (pairs) pairs->clear();
  if (unpaired) unpaired->clear();
  const std::vector<uint32_t>& fromPartners = PartnersOf(edge.KeptVertex);
  const std::vector<uint32_t>& toPartners = PartnersOf(edge.RemovedVertex);
  uint32_t pairCount = 0;
  for (uint32_t b : toPartners) {
    const DecimationVertexCore& vb = _vertices[b];
    bool found = false;
    for (uint32_t j = 0; j < vb.FaceCount && !found; ++j) {
      const VertexFaceRef& ref = _vertexFaces[vb.AdjacencyOffset + j];
      const DecimationFace& g = _faces[ref.Face];
      if (g.IsRemoved) continue;
      for (uint32_t k = 0; k < 3 && !found; ++k) {
        if (k == ref.Corner) continue;
        for (uint32_t a : fromPartners) {
          if (g.Vertices[k] != a) continue;
          const DecimationEdge candidate{a, b, ref.Face};
          if (Contains(used, a) || Contains(used, b) || !PassesFlipTest(candidate, target)) continue;
          if (pairs) pairs->push_back(candidate);
          used.push_back(a);
          used.push_back(b);
          ++pairCount;
          found = true;
          break;
        }
      }
    }
  }
  if (pairCount != _vertices[edge.KeptVertex].PartnerCount && checkUnpaired) {
    // Partners left without a pair edge must move alone to the target, if they may.
    for (const std::vector<uint32_t>* list : {&fromPartners, &toPartners}) {
      for (uint32_t u : *list) {
        if (Contains(used, u)) continue;
        if (!IsSeamPositionValid(u, target)) {
          if (unpaired) unpaired->clear();
          return false;
        }
        if (unpaired) unpaired->push_back(u);
      }
    }
  }
  return true;
}

void PositionOnlyDecimation::PruneCoLocatedVertices(const DecimationEdge& edge) {
  DecimationVertexCore& from = _vertices[edge.KeptVertex];
  if (from.PartnerCount == 0) return;
  std::vector<uint32_t>* list = _coLocatedVertices.Find(edge.KeptVertex);
  if (list == nullptr) RaiseFatalError(FatalErrorGeneric, "%s", "_coLocatedVertices.Contains(vertex)");
  _partnerScratch = *list;
  list->clear();
  const size_t count = std::min<size_t>(from.PartnerCount, _partnerScratch.size());
  for (size_t i = 0; i < count; ++i)
    if (_vertices[_partnerScratch[i]].FaceCount > 0) list->push_back(_partnerScratch[i]);
  from.PartnerCount = static_cast<uint32_t>(list->size());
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
    std::vector<uint32_t>& list = _coLocatedVertices[x];
    list.clear();
    for (uint32_t y : _coLocatedGroupScratch)
      if (y != x) list.push_back(y);
    _vertices[x].PartnerCount = static_cast<uint32_t>(list.size());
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
