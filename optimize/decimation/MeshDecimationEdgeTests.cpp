// The edge tests every decimator shares that read no quadric: the open-border test, the flip
// test, the seam partners' position test and their pairing into collapses along partner faces.
// The parallel initial pricing reaches all of them: their scratch lists are per thread.
#include <algorithm>
#include <cmath>
#include <span>

#include "core/MessageLog.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {
namespace {

bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool MeshDecimationBase::IsBorderEdge(const DecimationEdge& edge) const {
  const DecimationVertexCore& from = _vertices[edge.KeptVertex];
  const DecimationVertexCore& to = _vertices[edge.RemovedVertex];
  if (!(from.IsBorder || from.PartnerCount > 0) || !(to.IsBorder || to.PartnerCount > 0) ||
      !(from.IsBorder || to.IsBorder))
    return false;
  uint32_t sharing = 0;
  for (uint32_t i = 0; i < from.FaceCount; ++i) {
    const VertexFaceRef& ref = _vertexFaces[from.AdjacencyOffset + i];
    const DecimationFace& f = _faces[ref.Face];
    if (f.IsRemoved) continue;
    if (f.Vertices[(ref.Corner + 1) % 3] == edge.RemovedVertex ||
        f.Vertices[(ref.Corner + 2) % 3] == edge.RemovedVertex)
      ++sharing;
  }
  // Two faces on one edge make it interior; back-to-back sheets may stack a third.
  if (sharing >= (from.IsDoubleSided ? 3u : 2u)) return false;
  if (!_parameters.preserveSeams || from.PartnerCount == 0 || from.PartnerCount != to.PartnerCount) return true;

  // A seam edge is a border only when no partner face continues the surface across it.
  const DecimationFace& face = _faces[edge.Face];
  if (face.Area == 0.0) return false;
  std::vector<DecimationEdge> pairs;
  CollectSeamCollapsePairs(edge, from.Position, &pairs, nullptr, false);
  for (const DecimationEdge& pair : pairs) {
    const DecimationFace& g = _faces[pair.Face];
    if (g.Area > 0.0 && g.Normal.Dot(face.Normal) > kBackToBackDot) return false;
  }
  return true;
}

bool MeshDecimationBase::PassesFlipTest(const DecimationEdge& edge, const DecimationVector& target) const {
  for (int end = 0; end < 2; ++end) {
    const DecimationVertexCore& x = _vertices[end == 0 ? edge.KeptVertex : edge.RemovedVertex];
    const uint32_t other = end == 0 ? edge.RemovedVertex : edge.KeptVertex;
    for (uint32_t i = 0; i < x.FaceCount; ++i) {
      const VertexFaceRef& ref = _vertexFaces[x.AdjacencyOffset + i];
      const DecimationFace& g = _faces[ref.Face];
      if (g.IsRemoved || g.Vertices[0] == other || g.Vertices[1] == other || g.Vertices[2] == other) continue;
      const DecimationVector d1 = _vertices[g.Vertices[(ref.Corner + 1) % 3]].Position - target;
      const DecimationVector d2 = _vertices[g.Vertices[(ref.Corner + 2) % 3]].Position - target;
      const DecimationVector c = d1.Cross(d2);
      // Most faces keep their orientation by a wide margin. Against the usual threshold 0 the
      // unnormalised dot product then decides: its sign is that of the normalised one whenever
      // it stands clear of 0 by far more than the rounding of the normalisation (about 1e-15).
      const double along = c.Dot(g.Normal);
      if (_parameters.flipDotThreshold == 0.0 && along > 0.0 && along * along > 1e-20 * c.Dot(c)) continue;
      // Faces that would become degenerate never fail: the loop removes them later for free.
      if (c.Length() / 2 <= kDegenerateArea || Normalized(c).Dot(g.Normal) > _parameters.flipDotThreshold) continue;
      if (std::fabs(Normalized(d2).Dot(Normalized(d1))) < 1.0) return false;
    }
  }
  return true;
}

bool MeshDecimationBase::IsSeamPositionValid(uint32_t vertex, const DecimationVector& target) const {
  const DecimationVertexCore& u = _vertices[vertex];
  if (_parameters.seamMoveLimitSquared == 0.0) return false;
  if (_parameters.seamMoveLimitSquared > 0.0 &&
      (u.Position - target).LengthSquared() > _parameters.seamMoveLimitSquared)
    return false;
  for (uint32_t i = 0; i < u.FaceCount; ++i) {
    const VertexFaceRef& ref = _vertexFaces[u.AdjacencyOffset + i];
    const DecimationFace& face = _faces[ref.Face];
    if (face.IsRemoved) continue;
    const DecimationVector& c1 = _vertices[face.Vertices[(ref.Corner + 1) % 3]].Position;
    const DecimationVector& c2 = _vertices[face.Vertices[(ref.Corner + 2) % 3]].Position;
    const DecimationVector n = Normalized(Normalized(c1 - target).Cross(Normalized(c2 - target)));
    if (n.Dot(face.Normal) < -0.8) return false;
  }
  return true;
}

bool MeshDecimationBase::CollectSeamCollapsePairs(const DecimationEdge& edge, const DecimationVector& target,
                                                      std::vector<DecimationEdge>* pairs,
                                                      std::vector<uint32_t>* unpaired, bool checkUnpaired) const {
  // Also called from the parallel set-up: the list of vertices already paired is per thread.
  static thread_local std::vector<uint32_t> used;
  used.clear();
  if (pairs) pairs->clear();
  if (unpaired) unpaired->clear();
  const std::span<const uint32_t> fromPartners = Partners(edge.KeptVertex);
  const std::span<const uint32_t> toPartners = Partners(edge.RemovedVertex);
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
    for (const std::span<const uint32_t> list : {fromPartners, toPartners}) {
      for (uint32_t u : list) {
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

}  // namespace Meshvane
