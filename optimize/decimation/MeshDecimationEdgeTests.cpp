// The edge tests every decimator shares, none of which reads a quadric: the screen of a candidate
// collapse, the open-border test, the flip test, the seam partners' position test and their
// pairing into collapses along partner faces. The parallel initial pricing reaches all of them:
// their scratch lists are per thread.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/MessageLog.h"
#include "optimize/decimation/FaceTurnTest.h"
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

#if defined(__x86_64__) && defined(__GNUC__)
// Four vectors, one register per coordinate.
struct Lanes3 {
  __m256d x, y, z;
};

__attribute__((target("avx2"), always_inline)) inline Lanes3 Sub(const Lanes3& a, const Lanes3& b) {
  return {_mm256_sub_pd(a.x, b.x), _mm256_sub_pd(a.y, b.y), _mm256_sub_pd(a.z, b.z)};
}

__attribute__((target("avx2"), always_inline)) inline __m256d Dot(const Lanes3& a, const Lanes3& b) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a.x, b.x), _mm256_mul_pd(a.y, b.y)), _mm256_mul_pd(a.z, b.z));
}

__attribute__((target("avx2"), always_inline)) inline Lanes3 Cross(const Lanes3& a, const Lanes3& b) {
  return {_mm256_sub_pd(_mm256_mul_pd(a.y, b.z), _mm256_mul_pd(a.z, b.y)),
          _mm256_sub_pd(_mm256_mul_pd(a.z, b.x), _mm256_mul_pd(a.x, b.z)),
          _mm256_sub_pd(_mm256_mul_pd(a.x, b.y), _mm256_mul_pd(a.y, b.x))};
}

// Normalized() lane by lane: divided by the length, and exactly zero where the squared length is.
__attribute__((target("avx2"), always_inline)) inline Lanes3 Normalized(const Lanes3& a) {
  const __m256d s = Dot(a, a);
  const __m256d l = _mm256_sqrt_pd(s);
  const __m256d zero = _mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_EQ_OQ);
  return {_mm256_andnot_pd(zero, _mm256_div_pd(a.x, l)), _mm256_andnot_pd(zero, _mm256_div_pd(a.y, l)),
          _mm256_andnot_pd(zero, _mm256_div_pd(a.z, l))};
}

// Rows (x, y, z, whatever follows) of four records into one register per coordinate.
__attribute__((target("avx2"), always_inline)) inline Lanes3 Transposed(__m256d r0, __m256d r1, __m256d r2,
                                                                         __m256d r3) {
  const __m256d xz01 = _mm256_unpacklo_pd(r0, r1), y01 = _mm256_unpackhi_pd(r0, r1);
  const __m256d xz23 = _mm256_unpacklo_pd(r2, r3), y23 = _mm256_unpackhi_pd(r2, r3);
  return {_mm256_permute2f128_pd(xz01, xz23, 0x20), _mm256_permute2f128_pd(y01, y23, 0x20),
          _mm256_permute2f128_pd(xz01, xz23, 0x31)};
}

// A position is 24 bytes, and the last one may end the array: its fourth double is never read.
__attribute__((target("avx2"), always_inline)) inline __m256d LoadPosition(const DecimationVector& p) {
  return _mm256_maskload_pd(&p.x, _mm256_setr_epi64x(-1, -1, -1, 0));
}

static_assert(offsetof(DecimationFace, Area) == offsetof(DecimationFace, Normal) + sizeof(DecimationVector),
              "the normal's 32-byte load ends inside the face record");
#endif

}  // namespace

namespace faceturn {

bool AnyTurnsOverOneByOne(const RingFace* ring, uint32_t count, const DecimationVector* positions,
                          const DecimationVector& target, double threshold) {
  for (uint32_t k = 0; k < count; ++k)
    if (FaceTurnsOver(*ring[k].Face, positions[ring[k].Far[0]], positions[ring[k].Far[1]], target, threshold))
      return true;
  return false;
}

#if defined(__x86_64__) && defined(__GNUC__)
// FaceTurnsOver in every lane; what it decides by returning early is a mask here.
__attribute__((target("avx2"))) uint32_t TurnsOverFourAvx2(const RingFace* const (&four)[4],
                                                           const DecimationVector* positions,
                                                           const DecimationVector& target, double threshold) {
  const Lanes3 p1 = Transposed(LoadPosition(positions[four[0]->Far[0]]), LoadPosition(positions[four[1]->Far[0]]),
                               LoadPosition(positions[four[2]->Far[0]]), LoadPosition(positions[four[3]->Far[0]]));
  const Lanes3 p2 = Transposed(LoadPosition(positions[four[0]->Far[1]]), LoadPosition(positions[four[1]->Far[1]]),
                               LoadPosition(positions[four[2]->Far[1]]), LoadPosition(positions[four[3]->Far[1]]));
  const Lanes3 normal = Transposed(_mm256_loadu_pd(&four[0]->Face->Normal.x), _mm256_loadu_pd(&four[1]->Face->Normal.x),
                                   _mm256_loadu_pd(&four[2]->Face->Normal.x), _mm256_loadu_pd(&four[3]->Face->Normal.x));
  const Lanes3 t = {_mm256_set1_pd(target.x), _mm256_set1_pd(target.y), _mm256_set1_pd(target.z)};
  const __m256d zero = _mm256_setzero_pd();
  const Lanes3 d1 = Sub(p1, t), d2 = Sub(p2, t);
  const Lanes3 c = Cross(d1, d2);
  const __m256d along = Dot(c, normal);
  const __m256d cc = Dot(c, c);
  __m256d keeps = zero;
  if (threshold == 0.0) {
    keeps = _mm256_and_pd(_mm256_cmp_pd(along, zero, _CMP_GT_OQ),
                          _mm256_cmp_pd(_mm256_mul_pd(along, along), _mm256_mul_pd(_mm256_set1_pd(1e-20), cc),
                                        _CMP_GT_OQ));
    // Nearly always all four: the roots and divisions below are the dear part.
    if (_mm256_movemask_pd(keeps) == 0xF) return 0;
  }
  const __m256d area = _mm256_mul_pd(_mm256_sqrt_pd(cc), _mm256_set1_pd(0.5));
  const __m256d notDegenerate = _mm256_cmp_pd(area, _mm256_set1_pd(kDegenerateArea), _CMP_GT_OQ);
  const __m256d turned = _mm256_cmp_pd(Dot(Normalized(c), normal), _mm256_set1_pd(threshold), _CMP_LE_OQ);
  const __m256d dd = Dot(Normalized(d2), Normalized(d1));
  const __m256d notAlongOneLine =
      _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), dd), _mm256_set1_pd(1.0), _CMP_LT_OQ);
  const __m256d turns = _mm256_andnot_pd(keeps, _mm256_and_pd(_mm256_and_pd(notDegenerate, turned), notAlongOneLine));
  return static_cast<uint32_t>(_mm256_movemask_pd(turns));
}

bool AnyTurnsOverAvx2(const RingFace* ring, uint32_t count, const DecimationVector* positions,
                      const DecimationVector& target, double threshold) {
  for (uint32_t k = 0; k < count; k += 4) {
    const uint32_t last = count - 1;
    const RingFace* const four[4] = {&ring[k], &ring[std::min(k + 1, last)], &ring[std::min(k + 2, last)],
                                     &ring[std::min(k + 3, last)]};
    if (TurnsOverFourAvx2(four, positions, target, threshold) != 0) return true;
  }
  return false;
}
#endif

}  // namespace faceturn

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
         kept.MaterialId == removed.MaterialId && !IsFoldingEdge(edge);
}

CollapseRefusal MeshDecimationBase::ScreenRefusal(const DecimationEdge& edge) const {
  const DecimationVertexCore& kept = _vertices[edge.KeptVertex];
  const DecimationVertexCore& removed = _vertices[edge.RemovedVertex];
  if (edge.KeptVertex == edge.RemovedVertex || IsFoldingEdge(edge)) return CollapseRefusal::Surface;
  if ((_parameters.lockBorders && kept.IsBorder && removed.IsBorder) || (removed.IsBorder && !kept.IsBorder))
    return CollapseRefusal::Border;
  if ((_parameters.lockSeams && kept.PartnerCount > 0 && removed.PartnerCount > 0) ||
      (_parameters.preserveSeams && kept.PartnerCount < removed.PartnerCount))
    return CollapseRefusal::Seam;
  return CollapseRefusal::Material;
}

CollapseRefusal CollapseRefusalCounts::Most() const {
  size_t most = static_cast<size_t>(CollapseRefusal::Count);
  for (size_t i = 0; i < static_cast<size_t>(CollapseRefusal::Count); ++i)
    if (counts[i] > 0 && (most == static_cast<size_t>(CollapseRefusal::Count) || counts[i] > counts[most])) most = i;
  return static_cast<CollapseRefusal>(most);
}

const char* CollapseRefusalName(CollapseRefusal why) {
  switch (why) {
    case CollapseRefusal::Flip: return "faces that would turn over";
    case CollapseRefusal::Border: return "the borders";
    case CollapseRefusal::Seam: return "the seams";
    case CollapseRefusal::Material: return "material, smoothing group or sub-mesh boundaries";
    case CollapseRefusal::Surface: return "the surface (pinches, folds or parts too small)";
    case CollapseRefusal::Limit: return "the error limits";
    case CollapseRefusal::Count: break;
  }
  return "nothing: no collapse was left to try";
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
  const uint32_t ends[2] = {edge.KeptVertex, edge.RemovedVertex};
  const DecimationVertexCore* x[2] = {&_vertices[ends[0]], &_vertices[ends[1]]};
  const VertexFaceRef* refs[2] = {_vertexFaces.data() + x[0]->AdjacencyOffset, _vertexFaces.data() + x[1]->AdjacencyOffset};
  const uint32_t firstCount = x[0]->FaceCount, total = firstCount + x[1]->FaceCount;
  auto refAt = [&](uint32_t k) { return k < firstCount ? refs[0][k] : refs[1][k - firstCount]; };
  // The faces around the ends and their far corners lie scattered through memory, and the test is
  // bound by fetching them, not by its arithmetic. The faces go in slices (one for nearly every
  // ring), each in three sweeps: start loading every face, then read them and start loading the
  // far corners of those that stay, then test. The misses of a sweep overlap instead of following
  // one another. The answer is whether any face turns over, so the order of the tests does not
  // matter.
  constexpr uint32_t kSlice = 64;
  faceturn::RingFace ring[kSlice];
  for (uint32_t start = 0; start < total; start += kSlice) {
    const uint32_t stop = std::min(total, start + kSlice);
    for (uint32_t k = start; k < stop; ++k) {
      // The fields read (corners, removed flag, normal) are the record's first 40 bytes.
      const char* g = reinterpret_cast<const char*>(&faces[refAt(k).Face]);
      __builtin_prefetch(g);
      __builtin_prefetch(g + offsetof(DecimationFace, Area) - 1);
    }
    uint32_t count = 0;
    for (uint32_t k = start; k < stop; ++k) {
      const VertexFaceRef ref = refAt(k);
      const uint32_t other = ends[k < firstCount ? 1 : 0];
      const DecimationFace& g = faces[ref.Face];
      const uint32_t c1 = g.Vertices[(ref.Corner + 1) % 3], c2 = g.Vertices[(ref.Corner + 2) % 3];
      // A face holding both ends disappears with the collapse.
      if (g.IsRemoved || c1 == other || c2 == other) continue;
      __builtin_prefetch(&positions[c1]);
      __builtin_prefetch(&positions[c2]);
      ring[count++] = {&g, {c1, c2}};
    }
    if (faceturn::AnyTurnsOver(ring, count, positions, target, _parameters.flipDotThreshold)) return false;
  }
  return true;
}

bool MeshDecimationBase::WithinVertexFaceLimit(const DecimationEdge& edge) const {
  const uint32_t limit = _parameters.maximumVertexFaces;
  const DecimationVertexCore& kept = _vertices[edge.KeptVertex];
  const DecimationVertexCore& removed = _vertices[edge.RemovedVertex];
  // The lists may still hold faces removed since the last pass: a sum within the limit is enough.
  if (limit == 0 || kept.FaceCount + removed.FaceCount <= limit) return true;
  uint32_t faces = 0;
  for (const DecimationVertexCore* x : {&kept, &removed}) {
    const VertexFaceRef* refs = _vertexFaces.data() + x->AdjacencyOffset;
    for (uint32_t i = 0; i < x->FaceCount; ++i) {
      const DecimationFace& g = _faces[refs[i].Face];
      if (g.IsRemoved) continue;
      // A face on the edge is seen from both ends and goes with the collapse.
      const uint32_t c1 = g.Vertices[(refs[i].Corner + 1) % 3], c2 = g.Vertices[(refs[i].Corner + 2) % 3];
      const uint32_t other = x == &kept ? edge.RemovedVertex : edge.KeptVertex;
      if (c1 != other && c2 != other) ++faces;
    }
  }
  return faces <= limit;
}

bool MeshDecimationBase::KeepsManifold(const DecimationEdge& edge) const {
  const uint32_t kept = edge.KeptVertex, removed = edge.RemovedVertex;
  // The far corners of the faces on the edge: one or two, and two different ones.
  uint32_t far[2] = {0, 0}, farCount = 0;
  bool tooMany = false;
  ForLiveFaceCorners(kept, [&](uint32_t a, uint32_t b) {
    if (a != removed && b != removed) return;
    if (farCount == 2) tooMany = true;
    else far[farCount++] = a == removed ? b : a;
  });
  if (farCount == 0 || tooMany || (farCount == 2 && far[0] == far[1])) return false;
  if (farCount == 1) return true;
  // Both ends with a face on the two far corners: the collapse leaves those faces back to back.
  const auto hasFaceOn = [&](uint32_t v) {
    bool found = false;
    ForLiveFaceCorners(v, [&](uint32_t a, uint32_t b) {
      found = found || (a == far[0] && b == far[1]) || (a == far[1] && b == far[0]);
    });
    return found;
  };
  return !(hasFaceOn(kept) && hasFaceOn(removed));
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
