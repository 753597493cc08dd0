// The ray tree's walk kernels in four-double registers, for processors with AVX2: the slab test of
// a node's four children in one register per bound, and a leaf's triangles four at a time. Every
// lane performs the operations of the two-lane kernels in TriangleRayTree.h in the same order
// (no fused multiply-add; the comparisons keep their treatment of unordered values), so entries,
// exits, hits, parameters and weights are the same bits and the walks visit the same children in
// the same order. Included by TriangleRayTree.h only.
#pragma once

#include <immintrin.h>

namespace Meshvane {

namespace raytreewide {

// Tests one segment against four boxes or up to four triangles at once and answers with a four-bit
// mask, bit i standing for lane i. At an inner node the walk takes the slab test's mask with its
// entry and exit fractions to choose the children to visit; at a leaf the triangle test gives the
// hit lanes with their fraction and corner weights. Nothing is shared between calls. Each function
// carries its own AVX2 target, so a caller must know that the processor has AVX2.
__attribute__((target("avx2"))) inline __m256d Dot(const __m256d (&x)[3], const __m256d (&y)[3]) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x[0], y[0]), _mm256_mul_pd(x[1], y[1])), _mm256_mul_pd(x[2], y[2]));
}

// out must be neither x nor y: out[0] is written while components of both are still to be read.
__attribute__((target("avx2"))) inline void Cross(const __m256d (&x)[3], const __m256d (&y)[3], __m256d (&out)[3]) {
  out[0] = _mm256_sub_pd(_mm256_mul_pd(x[1], y[2]), _mm256_mul_pd(x[2], y[1]));
  out[1] = _mm256_sub_pd(_mm256_mul_pd(x[2], y[0]), _mm256_mul_pd(x[0], y[2]));
  out[2] = _mm256_sub_pd(_mm256_mul_pd(x[0], y[1]), _mm256_mul_pd(x[1], y[0]));
}

}  // namespace raytreewide

// Clips the segment, as fractions 0 to 1, against each child's box. All four lanes of entry and
// exit are written, also those whose bit is clear. The aligned loads need lo, hi and child on
// 16-byte boundaries.
__attribute__((target("avx2"))) inline int TriangleRayTree::Slab4Wide(const TriangleRayTreeNode& node,
                                                                      const Ray& ray, double (&entry)[4],
                                                                      double (&exit)[4], SegmentHitScore score,
                                                                      double bestScore) {
  __m256d entries = _mm256_setzero_pd();
  __m256d exits = _mm256_set1_pd(1.0);
  for (int axis = 0; axis < 3; ++axis) {
    const __m256d start = _mm256_set1_pd(ray.start[axis]);
    const __m256d inverse = _mm256_set1_pd(ray.inverse[axis]);
    const __m256d t0 = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_load_ps(node.lo[axis])), start), inverse);
    const __m256d t1 = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_load_ps(node.hi[axis])), start), inverse);
    // With start 5, inverse -0.125 and a box from 1 to 3, t0 is 0.5 and t1 is 0.25, so min and max
    // put them in order. Both instructions return their second operand when either is NaN, so
    // swapping operands changes the result.
    entries = _mm256_max_pd(entries, _mm256_min_pd(t0, t1));
    exits = _mm256_min_pd(exits, _mm256_max_pd(t0, t1));
  }
  // Widens the interval by a few rounding steps, so that rounding cannot lose a box the segment
  // only grazes.
  entries = _mm256_mul_pd(entries, _mm256_set1_pd(1.0 - 5.0 * 0x1p-52));
  exits = _mm256_mul_pd(exits, _mm256_set1_pd(1.0 + 5.0 * 0x1p-52));
  _mm256_storeu_pd(entry, entries);
  _mm256_storeu_pd(exit, exits);
  __m256d met = _mm256_cmp_pd(entries, exits, _CMP_LE_OS);
  // 1 - entry bounds the start weight of any hit in the box: with a best of 0.8, a child entered
  // at 0.25 offers at most 0.75 and is dropped. NearEnd uses the exit likewise. Both drop ties,
  // while NearestFraction keeps them.
  if (score == SegmentHitScore::NearStart) {
    const __m256d left = _mm256_sub_pd(_mm256_set1_pd(1.0), entries);
    met = _mm256_andnot_pd(_mm256_cmp_pd(left, _mm256_set1_pd(bestScore), _CMP_LE_OS), met);
  } else if (score == SegmentHitScore::NearEnd) {
    met = _mm256_andnot_pd(_mm256_cmp_pd(exits, _mm256_set1_pd(bestScore), _CMP_LE_OS), met);
  } else if (score == SegmentHitScore::NearestFraction) {
    met = _mm256_and_pd(_mm256_cmp_pd(entries, _mm256_set1_pd(bestScore), _CMP_LE_OS), met);
  }
  const __m128i children = _mm_load_si128(reinterpret_cast<const __m128i*>(node.child));
  // A child of -1 is an empty slot, cleared whatever its box gave.
  const int none = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(children, _mm_set1_epi32(-1))));
  return _mm256_movemask_pd(met) & ~none;
}

// Solves for the distance and corner weights by Cramer's rule, hitting triangles from either side.
// count must be 1 to 4.
__attribute__((target("avx2"))) inline int TriangleRayTree::IntersectQuadWide(const Ray& ray,
                                                                              const TriangleRayTreeTriangle* triangles,
                                                                              uint32_t count, double (&e)[4],
                                                                              double (&u)[4], double (&v)[4]) {
  __m128 r0[3], r1[3], r2[3];
  GatherCorners(triangles, count, r0, r1, r2);
  // A count of 3 gives 0b111, which keeps the unused lane out of the result.
  const int lanes = (1 << count) - 1;
  const __m256d c0[3] = {_mm256_cvtps_pd(r0[0]), _mm256_cvtps_pd(r0[1]), _mm256_cvtps_pd(r0[2])};
  const __m256d c1[3] = {_mm256_cvtps_pd(r1[0]), _mm256_cvtps_pd(r1[1]), _mm256_cvtps_pd(r1[2])};
  const __m256d c2[3] = {_mm256_cvtps_pd(r2[0]), _mm256_cvtps_pd(r2[1]), _mm256_cvtps_pd(r2[2])};

  __m256d e1[3], e2[3], d[3], tv[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = _mm256_sub_pd(c1[k], c0[k]);
    e2[k] = _mm256_sub_pd(c2[k], c0[k]);
    d[k] = _mm256_set1_pd(ray.direction[k]);
    tv[k] = _mm256_sub_pd(_mm256_set1_pd(ray.start[k]), c0[k]);
  }
  using raytreewide::Cross;
  using raytreewide::Dot;
  __m256d pv[3], qv[3];
  Cross(d, e2, pv);
  const __m256d det = Dot(e1, pv);
  const __m256d epsilonSquared = _mm256_set1_pd(kSegmentDeterminantEpsilon * kSegmentDeterminantEpsilon);
  // Squaring handles both signs of det without a root and scales the limit with the edge lengths.
  // A NaN det passes here and fails the ordered tests on t.
  __m256d ok = _mm256_cmp_pd(_mm256_mul_pd(det, det),
                             _mm256_mul_pd(_mm256_mul_pd(epsilonSquared, Dot(e1, e1)), Dot(e2, e2)), _CMP_NLE_UQ);
  const __m256d uu = Dot(tv, pv);
  Cross(tv, e1, qv);
  const __m256d vv = Dot(d, qv);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d sum = _mm256_add_pd(uu, vv);
  const __m256d positive = _mm256_cmp_pd(det, zero, _CMP_GT_OS);
  const __m256d positiveOk =
      _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(uu, zero, _CMP_NLT_UQ), _mm256_cmp_pd(uu, det, _CMP_NGT_UQ)),
                    _mm256_and_pd(_mm256_cmp_pd(vv, zero, _CMP_NLT_UQ), _mm256_cmp_pd(sum, det, _CMP_NGT_UQ)));
  // The weights are still multiplied by det, so a negative det turns the comparisons round: det
  // -2, uu -0.5 and vv -1 is inside, with weights 0.25 and 0.5.
  const __m256d negativeOk =
      _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(uu, zero, _CMP_NGT_UQ), _mm256_cmp_pd(uu, det, _CMP_NLT_UQ)),
                    _mm256_and_pd(_mm256_cmp_pd(vv, zero, _CMP_NGT_UQ), _mm256_cmp_pd(sum, det, _CMP_NLT_UQ)));
  ok = _mm256_and_pd(ok, _mm256_or_pd(_mm256_and_pd(positive, positiveOk), _mm256_andnot_pd(positive, negativeOk)));
  // Leaves e, u and v unwritten, so they may be read only for lanes set in the result.
  if ((_mm256_movemask_pd(ok) & lanes) == 0) return 0;
  const __m256d t = _mm256_div_pd(Dot(e2, qv), det);
  const __m256d length = _mm256_set1_pd(ray.length);
  ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_GE_OS), _mm256_cmp_pd(t, length, _CMP_LE_OS)));
  _mm256_storeu_pd(e, _mm256_div_pd(t, length));
  _mm256_storeu_pd(u, _mm256_div_pd(uu, det));
  _mm256_storeu_pd(v, _mm256_div_pd(vv, det));
  return _mm256_movemask_pd(ok) & lanes;
}

}  // namespace Meshvane
