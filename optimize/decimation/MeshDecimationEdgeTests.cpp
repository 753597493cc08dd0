// The edge tests every decimator shares, none of which reads a quadric: the screen of a candidate
// collapse, the open-border test, the flip test, the seam partners' position test and their
// pairing into collapses along partner faces. The parallel initial pricing reaches all of them:
// their scratch lists are per thread.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "core/MessageLog.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {
namespace {

bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether face g, its moving corner at the target and its other two at p1 and p2, turns past the
// threshold (a face that becomes degenerate does not).
inline __attribute__((always_inline)) bool FaceTurnsOver(const DecimationFace& g, const DecimationVector& p1,
                                                         const DecimationVector& p2, const DecimationVector& target,
                                                         double threshold) {
  const DecimationVector d1 = p1 - target;
  const DecimationVector d2 = p2 - target;
  const DecimationVector c = d1.Cross(d2);
  // Most faces keep their orientation by a wide margin. Against the usual threshold 0 the
  // unnormalised dot product then decides: its sign is that of the normalised one whenever it
  // stands clear of 0 by far more than the rounding of the normalisation (about 1e-15).
  const double along = c.Dot(g.Normal);
  if (threshold == 0.0 && along > 0.0 && along * along > 1e-20 * c.Dot(c)) return false;
  // A face that would become degenerate never fails: the loop removes it later for free. A NaN
  // turn does not fail either.
  if (!(c.Length() * 0.5 > kDegenerateArea) || !(Normalized(c).Dot(g.Normal) <= threshold))
    return false;
  // Two new edges exactly along one line make no face to turn over.
  return std::fabs(Normalized(d2).Dot(Normalized(d1))) < 1.0;
}

}  // namespace

bool MeshDecimationBase::CanCollapseEdge(const DecimationEdge& edge) const {
  if (edge.KeptVertex == edge.RemovedVertex) return false;
  const DecimationVertexCore& kept = _vertices[edge.KeptVertex];
  const DecimationVertexCore& removed = _vertices[edge.RemovedVertex];
  // Any row refuses the collapse.
  const bool refusals[] = {
      _parameters.lockBorders && kept.IsBorder && removed.IsBorder,
      _parameters.lockSeams && kept.PartnerCount > 0 && removed.PartnerCount > 0,
      // A border vertex never moves inwards; the other direction keeps the border position.
      removed.IsBorder && !kept.IsBorder,
      // The kept end must have a partner for each of the removed end's, or the seam tears.
      _parameters.preserveSeams && kept.PartnerCount < removed.PartnerCount,
  };
  for (bool refused : refusals)
    if (refused) return false;
  return kept.SmoothingGroup == removed.SmoothingGroup && kept.SubMeshId == removed.SubMeshId &&
         kept.MaterialId == removed.MaterialId;
}

bool MeshDecimationBase::IsBorderEdge(const DecimationEdge& edge) const {
  const DecimationVertexCore& kept = _vertices[edge.KeptVertex];
  const DecimationVertexCore& removed = _vertices[edge.RemovedVertex];
  if (!(kept.IsBorder || kept.PartnerCount > 0) || !(removed.IsBorder || removed.PartnerCount > 0) ||
      !(kept.IsBorder || removed.IsBorder))
    return false;
  // One face on an open edge; back-to-back sheets put two on it. More make it a shared edge.
  const uint32_t allowance = kept.IsDoubleSided ? 2 : 1;
  uint32_t sharing = 0;
  for (uint32_t i = 0; i < kept.FaceCount && sharing <= allowance; ++i) {
    const VertexFaceRef& ref = _vertexFaces[kept.AdjacencyOffset + i];
    const DecimationFace& f = _faces[ref.Face];
    if (f.Vertices[(ref.Corner + 1) % 3] == edge.RemovedVertex || f.Vertices[(ref.Corner + 2) % 3] == edge.RemovedVertex)
      ++sharing;
  }
  if (sharing > allowance) return false;
  if (!_parameters.preserveSeams || kept.PartnerCount == 0 || kept.PartnerCount != removed.PartnerCount) return true;

  // A seam edge is a border only where no partner face continues the surface across it.
  static thread_local std::vector<DecimationEdge> pairs;
  const bool allPaired = CollectSeamCollapsePairs(edge, kept.Position, &pairs, nullptr, false);
  if (!allPaired && _rules == DecimationRules::Engine) return true;
  const DecimationFace& face = _faces[edge.Face];
  if (face.Area == 0.0) return false;
  for (const DecimationEdge& pair : pairs) {
    const DecimationFace& g = _faces[pair.Face];
    if (g.Area > 0.0 && g.Normal.Dot(face.Normal) > kBackToBackDot) return false;
  }
  // Every partner face is degenerate or lies back to back with this one, as on double-sided sheets.
  return true;
}

bool MeshDecimationBase::PassesFlipTest(const DecimationEdge& edge, const DecimationVector& target) const {
  const DecimationVector* positions = _positions.data();
  const DecimationFace* faces = _faces.data();
  const double threshold = _parameters.flipDotThreshold;
  const uint32_t ends[2] = {edge.KeptVertex, edge.RemovedVertex};
  const DecimationVertexCore* x[2] = {&_vertices[ends[0]], &_vertices[ends[1]]};
  const VertexFaceRef* refs[2] = {_vertexFaces.data() + x[0]->AdjacencyOffset, _vertexFaces.data() + x[1]->AdjacencyOffset};
  // The faces around the ends and their far corners lie scattered through memory, and the test is
  // bound by fetching them, not by its arithmetic. Small rings (nearly all) go in three sweeps:
  // start loading every face, then read them and start loading the far corners of those that
  // stay, then test. The misses of a sweep overlap instead of following one another. The answer
  // is whether any face turns over, so the order of the tests does not matter.
  constexpr uint32_t kBatch = 64;
  if (x[0]->FaceCount + x[1]->FaceCount <= kBatch) {
    for (int end = 0; end < 2; ++end)
      for (uint32_t i = 0; i < x[end]->FaceCount; ++i) {
        // The fields read (corners, removed flag, normal) are the record's first 40 bytes.
        const char* g = reinterpret_cast<const char*>(&faces[refs[end][i].Face]);
        __builtin_prefetch(g);
        __builtin_prefetch(g + offsetof(DecimationFace, Area) - 1);
      }
    const DecimationFace* kept[kBatch];
    uint32_t far[kBatch][2];
    uint32_t count = 0;
    for (int end = 0; end < 2; ++end) {
      const uint32_t other = ends[1 - end];
      for (uint32_t i = 0; i < x[end]->FaceCount; ++i) {
        const VertexFaceRef ref = refs[end][i];
        const DecimationFace& g = faces[ref.Face];
        const uint32_t c1 = g.Vertices[(ref.Corner + 1) % 3], c2 = g.Vertices[(ref.Corner + 2) % 3];
        // A face holding both ends disappears with the collapse.
        if (g.IsRemoved || c1 == other || c2 == other) continue;
        __builtin_prefetch(&positions[c1]);
        __builtin_prefetch(&positions[c2]);
        kept[count] = &g;
        far[count][0] = c1, far[count][1] = c2;
        ++count;
      }
    }
    for (uint32_t k = 0; k < count; ++k)
      if (FaceTurnsOver(*kept[k], positions[far[k][0]], positions[far[k][1]], target, threshold)) return false;
    return true;
  }
  for (int end = 0; end < 2; ++end) {
    const uint32_t other = ends[1 - end];
    for (uint32_t i = 0; i < x[end]->FaceCount; ++i) {
      const VertexFaceRef& ref = refs[end][i];
      const DecimationFace& g = faces[ref.Face];
      const uint32_t c1 = g.Vertices[(ref.Corner + 1) % 3], c2 = g.Vertices[(ref.Corner + 2) % 3];
      if (g.IsRemoved || c1 == other || c2 == other) continue;
      if (FaceTurnsOver(g, positions[c1], positions[c2], target, threshold)) return false;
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
    // Turned further than about 143 degrees; a face that becomes degenerate has no normal and
    // passes.
    const DecimationVector n = Normalized(Normalized(c1 - target).Cross(Normalized(c2 - target)));
    if (n.Dot(face.Normal) < -0.8) return false;
  }
  return true;
}

bool MeshDecimationBase::CollectSeamCollapsePairs(const DecimationEdge& edge, const DecimationVector& target,
                                                  std::vector<DecimationEdge>* pairs,
                                                  std::vector<uint32_t>* unpaired, bool handleUnpaired) const {
  // Also called from the parallel set-up and pricing: the list of vertices already paired is per
  // thread.
  static thread_local std::vector<uint32_t> used;
  used.clear();
  if (pairs) pairs->clear();
  if (unpaired) unpaired->clear();
  const std::span<const uint32_t> keptPartners = Partners(edge.KeptVertex);
  const std::span<const uint32_t> removedPartners = Partners(edge.RemovedVertex);
  uint32_t pairCount = 0;
  for (uint32_t r : removedPartners) {
    const DecimationVertexCore& vr = _vertices[r];
    bool found = false;
    for (uint32_t j = 0; j < vr.FaceCount && !found; ++j) {
      const VertexFaceRef& ref = _vertexFaces[vr.AdjacencyOffset + j];
      const DecimationFace& g = _faces[ref.Face];
      if (g.IsRemoved) continue;
      for (uint32_t corner = 0; corner < 3 && !found; ++corner) {
        if (corner == ref.Corner) continue;
        for (uint32_t k : keptPartners) {
          if (g.Vertices[corner] != k) continue;
          // First fit: a partner of the kept end taken by an earlier pair is not offered again.
          const DecimationEdge candidate{k, r, ref.Face};
          if (Contains(used, k) || Contains(used, r) || !PassesFlipTest(candidate, target)) continue;
          if (pairs) pairs->push_back(candidate);
          used.push_back(k);
          used.push_back(r);
          ++pairCount;
          found = true;
          break;
        }
      }
    }
  }
  if (pairCount == _vertices[edge.KeptVertex].PartnerCount) return true;
  if (!handleUnpaired) return false;
  // Partners left without a pair edge must move alone to the target, if they may.
  for (const std::span<const uint32_t> list : {keptPartners, removedPartners}) {
    for (uint32_t u : list) {
      if (Contains(used, u)) continue;
      if (!IsSeamPositionValid(u, target)) {
        if (unpaired) unpaired->clear();
        return false;
      }
      if (unpaired) unpaired->push_back(u);
    }
  }
  return true;
}

}  // namespace Meshvane
