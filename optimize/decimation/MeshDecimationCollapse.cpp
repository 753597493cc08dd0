// The edge collapse every decimator carries out once the loop has accepted a face task, and the
// face reshaping and adjacency rewriting it shares with the vertex moves.
//
// Adjacency blocks grow by appending: a vertex whose faces change gets its new entries at the end
// of _vertexFaces, copied back into its old block when they fit. Abandoned blocks are reclaimed by
// the next full rebuild (the next pass). Re-queued faces are priced while the walk is under way:
// both ends already at the target with the summed quadric, the faces visited before reshaped and
// those after not yet, so the order of the walk (the kept end's faces, then the removed end's) is
// part of the result.
#include <algorithm>
#include <cmath>

#include "optimize/decimation/MeshDecimationBase.h"
#include "optimize/decimation/SkinWeightHelpers.h"

namespace Meshvane {
namespace {

// A kept end that moves no farther than this (2^-23) keeps its own skin weights.
constexpr double kSkinMoveEpsilon = 1.1920928955078125e-7;

}  // namespace

void MeshDecimationBase::UpdateMovedCorner(uint32_t f, uint32_t corner, const DecimationVector& target) {
  DecimationFace& face = _faces[f];
  const DecimationVector d1 = _positions[face.Vertices[(corner + 1) % 3]] - target;
  const DecimationVector d2 = _positions[face.Vertices[(corner + 2) % 3]] - target;
  const DecimationVector c = d1.Cross(d2);
  const double length = c.Length();
  const double area = length / 2;
  // The component takes the new area even when the face stores 0: a later reshape subtracts 0.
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

void MeshDecimationBase::RemoveFace(uint32_t f) {
  DecimationFace& g = _faces[f];
  g.IsRemoved = true;
  if (f < _faceStamps.size()) _faceStamps[f] = kRemovedFaceStamp;
  SubMeshInfo& info = _subMeshInfos[g.ComponentIndex];
  --info.FaceCount;
  info.Area -= g.Area;
}

bool MeshDecimationBase::LeavesCornersTogether(const DecimationFace& face, uint32_t corner,
                                               const DecimationVector& target) const {
  return _positions[face.Vertices[(corner + 1) % 3]] == target || _positions[face.Vertices[(corner + 2) % 3]] == target;
}

void MeshDecimationBase::ResetVertexMarks() {
  std::fill(_vertexMarks.begin(), _vertexMarks.end(), 0);
  _lastVertexMark = 1;
}

bool MeshDecimationBase::KeepsSurfaceAround(const DecimationEdge& edge, std::span<const DecimationEdge> pairs,
                                            std::span<const uint32_t> unpaired) {
  const uint32_t k = edge.KeptVertex, r = edge.RemovedVertex;
  const DecimationVertexCore& kept = _vertices[k];
  const DecimationVertexCore& removed = _vertices[r];
  // With the seams kept, the copies of a point on either side of a seam collapse together, along
  // the edge's seam pairs: each end is one point of the surface with the ends of its pairs, and the
  // faces on both sides of the seam meet there. Read vertex by vertex, a seam would look like a cut,
  // and a chart of a face or two like a hole whose rim the collapse pinches. A neighbour is one
  // point with its co-located partners. A partner of an end that no pair takes (another part
  // touching there, or a copy that moves on its own) is a point of its own. (Without the seams
  // kept, each side goes its own way and is its own surface; an edge between two copies of one
  // point has no surface point at either end to read.)
  const bool asOnePoint = ReadsCopiesAsOnePoint(edge);
  const auto copies = [&](uint32_t v) {
    return asOnePoint && _vertices[v].PartnerCount > 0 ? Partners(v) : std::span<const uint32_t>();
  };
  const auto samePoint = [&](uint32_t a, uint32_t b) { return a == b || (asOnePoint && IsPartnerOf(a, b)); };
  std::vector<uint32_t>& keptCopies = _keptPointScratch;
  std::vector<uint32_t>& removedCopies = _removedPointScratch;
  keptCopies.assign(1, k);
  removedCopies.assign(1, r);
  for (const DecimationEdge& pair : pairs) {
    keptCopies.push_back(pair.KeptVertex);
    removedCopies.push_back(pair.RemovedVertex);
  }
  const uint32_t keptMark = NextVertexMark(), removedMark = NextVertexMark(), neighbour = NextVertexMark();
  const uint32_t removedNeighbour = NextVertexMark();
  uint32_t* marks = _vertexMarks.data();
  for (const uint32_t v : keptCopies) marks[v] = keptMark;
  for (const uint32_t v : removedCopies) marks[v] = removedMark;
  // A neighbour and its partners take the mark, unless they are copies of an end.
  const auto markPoint = [&](uint32_t c, uint32_t mark) {
    if (marks[c] != keptMark && marks[c] != removedMark) marks[c] = mark;
    for (const uint32_t p : copies(c))
      if (marks[p] != keptMark && marks[p] != removedMark) marks[p] = mark;
  };
  // Every corner of the copy's live faces but the copy itself.
  const auto forCorners = [&](uint32_t v, auto&& visit) {
    ForLiveFaceCorners(v, [&](uint32_t a, uint32_t b) {
      visit(a);
      visit(b);
    });
  };
  // A partner that moves to the target on its own is a copy of that end when its faces continue
  // the end's across a seam (a neighbour of both is one point), else another part touching there.
  // The copies joined take the mark of their end and lend their neighbours to the test.
  const auto joinMovingCopies = [&](uint32_t end, std::vector<uint32_t>& group, uint32_t endMark,
                                    uint32_t neighbourMark, auto&& markCorner) {
    for (bool joined = true; joined;) {
      joined = false;
      for (const uint32_t u : unpaired) {
        if (marks[u] == endMark || !IsPartnerOf(end, u)) continue;
        bool continues = false;
        forCorners(u, [&](uint32_t c) { continues = continues || marks[c] == neighbourMark; });
        if (!continues) continue;
        marks[u] = endMark;
        group.push_back(u);
        forCorners(u, markCorner);
        joined = true;
      }
    }
  };
  if (asOnePoint && !unpaired.empty()) {
    const auto markRemovedNeighbour = [&](uint32_t c) { markPoint(c, removedNeighbour); };
    for (const uint32_t v : removedCopies) forCorners(v, markRemovedNeighbour);
    joinMovingCopies(r, removedCopies, removedMark, removedNeighbour, markRemovedNeighbour);
  }

  // The far corners (with the edge's direction) of the faces holding the edge, and every other
  // vertex next to the kept end.
  _farCornerScratch.clear();
  bool copiesOfOneFace = false;
  const auto readKeptCopy = [&](uint32_t v) {
    ForLiveFaceCorners(v, [&](uint32_t a, uint32_t b) {
      const bool aRemoved = marks[a] == removedMark;
      if (aRemoved || marks[b] == removedMark) {
        // The same far corner on the same side twice: two copies of one face.
        const uint32_t far = aRemoved ? b : a;
        for (const uint64_t seen : _farCornerScratch)
          if ((seen & 1) == (aRemoved ? 1u : 0u) && samePoint(static_cast<uint32_t>(seen >> 1), far))
            copiesOfOneFace = true;
        _farCornerScratch.push_back((static_cast<uint64_t>(far) << 1) | (aRemoved ? 1 : 0));
        return;
      }
      markPoint(a, neighbour);
      markPoint(b, neighbour);
    });
  };
  for (const uint32_t v : keptCopies) readKeptCopy(v);
  if (asOnePoint && !unpaired.empty()) {
    const size_t read = keptCopies.size();
    joinMovingCopies(k, keptCopies, keptMark, neighbour, [&](uint32_t c) { markPoint(c, neighbour); });
    for (size_t i = read; i < keptCopies.size(); ++i) readKeptCopy(keptCopies[i]);
  }
  if (copiesOfOneFace) return false;
  // Two points of an open border joined through the inside: the merged vertex would hold two
  // separate fans of faces. (A double-sided sheet's vertices all count as border ones, and its
  // edges hold a face on each side: the rule cannot tell its inside from its outline.) The border
  // flags are a screen only: they also mark the copies of a seam next to faces lying back to back
  // (a thin tail or ear), which no open edge reaches.
  if (kept.IsBorder && removed.IsBorder && !kept.IsDoubleSided && !removed.IsDoubleSided &&
      _farCornerScratch.size() > 1 && LiesOnOpenEdge(k, asOnePoint) && LiesOnOpenEdge(r, asOnePoint))
    return false;
  // A pinch: a point next to both ends that no face on the edge holds.
  const auto isFarCorner = [&](uint32_t v) {
    for (const uint64_t far : _farCornerScratch)
      if (samePoint(static_cast<uint32_t>(far >> 1), v)) return true;
    return false;
  };
  bool pinched = false;
  for (const uint32_t v : removedCopies) {
    ForLiveFaceCorners(v, [&](uint32_t a, uint32_t b) {
      if (pinched || marks[a] == keptMark || marks[b] == keptMark) return;
      for (const uint32_t c : {a, b})
        if (marks[c] == neighbour && !isFarCorner(c)) pinched = true;
    });
    if (pinched) return false;
  }
  return true;
}

bool MeshDecimationBase::LiesOnOpenEdge(uint32_t vertex, bool asOnePoint) {
  const auto pointOf = [&](uint32_t v) {
    uint32_t lowest = v;
    if (asOnePoint && _vertices[v].PartnerCount > 0)
      for (const uint32_t p : Partners(v)) lowest = std::min(lowest, p);
    return lowest;
  };
  // Every face around the point names two of its neighbours; an open edge leads to one named once.
  _pointScratch.clear();
  const std::span<const uint32_t> copies =
      asOnePoint && _vertices[vertex].PartnerCount > 0 ? Partners(vertex) : std::span<const uint32_t>();
  for (size_t copy = 0; copy <= copies.size(); ++copy) {
    ForLiveFaceCorners(copy == 0 ? vertex : copies[copy - 1], [&](uint32_t a, uint32_t b) {
      _pointScratch.push_back(pointOf(a));
      _pointScratch.push_back(pointOf(b));
    });
  }
  std::sort(_pointScratch.begin(), _pointScratch.end());
  for (size_t i = 0; i < _pointScratch.size();) {
    size_t j = i + 1;
    while (j < _pointScratch.size() && _pointScratch[j] == _pointScratch[i]) ++j;
    if (j - i == 1) return true;
    i = j;
  }
  return false;
}

MeshDecimationBase::CollapseFootprint MeshDecimationBase::InspectCollapse(const DecimationEdge& edge,
                                                                          const DecimationVector& target,
                                                                          const std::vector<DecimationEdge>& pairs,
                                                                          const std::vector<uint32_t>& unpaired,
                                                                          bool countFaces) {
  CollapseFootprint footprint;
  // Read with the copies as one point, the pairs' surface is the edge's.
  if (ReadsCopiesAsOnePoint(edge)) {
    footprint.keepsSurface = KeepsSurfaceAround(edge, pairs, unpaired);
  } else {
    footprint.keepsSurface = KeepsSurfaceAround(edge, {}, {});
    for (const DecimationEdge& pair : pairs)
      if (footprint.keepsSurface) footprint.keepsSurface = KeepsSurfaceAround(pair, {}, {});
  }
  if (!footprint.keepsSurface || !countFaces) return footprint;

  // Every vertex that ends at the target; a face is walked from its first such corner only.
  const uint32_t moving = NextVertexMark();
  _movingScratch.clear();
  auto move = [&](uint32_t v) {
    if (_vertexMarks[v] == moving) return;
    _vertexMarks[v] = moving;
    _movingScratch.push_back(v);
  };
  move(edge.KeptVertex);
  move(edge.RemovedVertex);
  for (const DecimationEdge& pair : pairs) {
    move(pair.KeptVertex);
    move(pair.RemovedVertex);
  }
  for (const uint32_t u : unpaired) move(u);
  for (const uint32_t v : _movingScratch) {
    const DecimationVertexCore& x = _vertices[v];
    for (uint32_t i = 0; i < x.FaceCount; ++i) {
      const VertexFaceRef ref = _vertexFaces[x.AdjacencyOffset + i];
      const DecimationFace& g = _faces[ref.Face];
      if (g.IsRemoved) continue;
      bool walkedBefore = false;
      for (uint32_t c = 0; c < ref.Corner; ++c) walkedBefore |= _vertexMarks[g.Vertices[c]] == moving;
      if (walkedBefore) continue;
      uint32_t atTarget = 1;
      for (const uint32_t c : {g.Vertices[(ref.Corner + 1) % 3], g.Vertices[(ref.Corner + 2) % 3]}) {
        const bool moves = _vertexMarks[c] == moving;
        if (!moves && _positions[c] == target) footprint.meetsStandingVertex = true;
        atTarget += moves || _positions[c] == target;
      }
      if (atTarget >= 2) ++footprint.removedFaces;
    }
  }

  // No part goes below the faces of the smallest closed shape: a closed part would be flat, and an
  // open one (a fin, a plate, a strap) would be gone from the mesh altogether.
  const SubMeshInfo& component = _subMeshInfos[_faces[edge.Face].ComponentIndex];
  if (component.FaceCount < footprint.removedFaces + kClosedShapeFaceCount) footprint.keepsSurface = false;
  return footprint;
}

void MeshDecimationBase::AdoptAppendedAdjacency(uint32_t vertex, size_t start) {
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

void MeshDecimationBase::CountRemovedVertex(uint32_t vertex) {
  ++_counters.RemovedVertexCount;
  if (_vertices[vertex].PartnerCount > 0) ++_counters.RemovedCoLocatedVertexCount;
}

void MeshDecimationBase::PrefetchNeighbourhood(uint32_t a, uint32_t b, bool secondRing) const {
  // Each level's addresses come from the level before; within a level every load is independent,
  // so the misses of a level overlap instead of coming one after another in the walk.
  auto prefetchFacesOf = [this](uint32_t v) {
    const DecimationVertexCore& x = _vertices[v];
    const VertexFaceRef* refs = _vertexFaces.data() + x.AdjacencyOffset;
    for (uint32_t i = 0; i < x.FaceCount; ++i) {
      const char* face = reinterpret_cast<const char*>(&_faces[refs[i].Face]);
      __builtin_prefetch(face);
      __builtin_prefetch(face + sizeof(DecimationFace) - 1);
    }
  };
  auto forCorners = [this](uint32_t v, auto&& visit) {
    const DecimationVertexCore& x = _vertices[v];
    const VertexFaceRef* refs = _vertexFaces.data() + x.AdjacencyOffset;
    for (uint32_t i = 0; i < x.FaceCount; ++i) {
      const DecimationFace& face = _faces[refs[i].Face];
      visit(face.Vertices[(refs[i].Corner + 1) % 3]);
      visit(face.Vertices[(refs[i].Corner + 2) % 3]);
    }
  };
  prefetchFacesOf(a);
  prefetchFacesOf(b);
  auto prefetchVertex = [this](uint32_t c) {
    __builtin_prefetch(&_vertices[c]);
    if (c < _positions.size()) __builtin_prefetch(&_positions[c]);
    // The surface test marks every neighbour.
    if (c < _vertexMarks.size()) __builtin_prefetch(&_vertexMarks[c]);
    PrefetchVertexQuadric(c);
  };
  forCorners(a, prefetchVertex);
  forCorners(b, prefetchVertex);
  if (!secondRing) return;
  auto prefetchBlock = [this](uint32_t c) { __builtin_prefetch(&_vertexFaces[_vertices[c].AdjacencyOffset]); };
  forCorners(a, prefetchBlock);
  forCorners(b, prefetchBlock);
  forCorners(a, prefetchFacesOf);
  forCorners(b, prefetchFacesOf);
}

uint32_t MeshDecimationBase::CollapseEdge(const DecimationEdge& edge, const DecimationVector& target) {
  const uint32_t kept = edge.KeptVertex, removed = edge.RemovedVertex;
  PrefetchNeighbourhood(kept, removed, true);
  if (!_skinningData.Empty()) {
    // The merged vertex takes the skin of the end it lies nearer to.
    const double moved = (_vertices[kept].Position - target).Length();
    const double t =
        moved <= kSkinMoveEpsilon
            ? 0.0
            : std::clamp(moved / ((_vertices[removed].Position - target).Length() + moved), 0.0, 1.0);
    InterpolateSkinWeights(_skinningData.Row(kept), _skinningData.Row(removed), static_cast<float>(t));
  }
  SetVertexPosition(kept, target);
  SetVertexPosition(removed, target);
  MergeCollapsedQuadrics(kept, removed);
  // The kept vertex takes the longer of the two border-plane lists; the removed vertex's list is
  // never read again.
  if (_vertices[kept].IsBorder && _vertices[removed].IsBorder &&
      GetVertexBorderPlanes(removed).size() > GetVertexBorderPlanes(kept).size())
    SwapBorderPlanes(kept, removed);

  uint32_t removedFaces = 0;
  const size_t start = _vertexFaces.size();
  // Both ends stand at the target with their summed quadric until the walk is over.
  _edgeEvaluationEpoch = ++_lastEdgeEvaluationEpoch == 0 ? ++_lastEdgeEvaluationEpoch : _lastEdgeEvaluationEpoch;
  for (const uint32_t x : {kept, removed}) {
    // The blocks of both ends stay where they are until the walk is over.
    const uint32_t offset = _vertices[x].AdjacencyOffset, count = _vertices[x].FaceCount;
    for (uint32_t i = 0; i < count; ++i) {
      const VertexFaceRef ref = _vertexFaces[offset + i];
      DecimationFace& g = _faces[ref.Face];
      if (g.IsRemoved) continue;
      const uint32_t c1 = g.Vertices[(ref.Corner + 1) % 3], c2 = g.Vertices[(ref.Corner + 2) % 3];
      // Both ends already stand at the target, so a face holding the edge has two corners there.
      // So has one whose other corner is a vertex already at the target, such as a partner of the
      // kept end where a seam stops at the removed one: it holds the edge across the seam, and
      // kept as a sliver it would count as a face that the output cannot have.
      if (c1 == kept || c1 == removed || c2 == kept || c2 == removed || LeavesCornersTogether(g, ref.Corner, target)) {
        RemoveFace(ref.Face);
        ++removedFaces;
        continue;
      }
      // Re-pointed before it is re-priced, so its new best edge names the surviving vertex.
      g.Vertices[ref.Corner] = kept;
      UpdateMovedCorner(ref.Face, ref.Corner, target);
    }
  }
  _edgeEvaluationEpoch = 0;
  AdoptAppendedAdjacency(kept, start);
  _vertices[removed].FaceCount = 0;
  CountRemovedVertex(removed);
  if (_vertices[kept].FaceCount == 0) CountRemovedVertex(kept);
  return removedFaces;
}

}  // namespace Meshvane
