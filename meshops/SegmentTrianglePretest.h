// A single-precision test that rules out, four triangles at a time, segments that surely miss, so
// that the double-precision triangle test (SegmentTriangleIntersection, then 0 <= t <= length)
// only runs where a hit is possible. A lane it rejects is one the double test rejects; a lane it
// keeps goes through the double test unchanged, so hits, parameters and weights stay the same.
//
// Why the rejection is safe. Both tests evaluate the same expressions,
//   det = e1 . (d x e2),  uu = tv . (d x e2),  vv = d . (tv x e1),  tnum = e2 . (tv x e1),
// with e1 = c1 - c0, e2 = c2 - c0, tv = start - c0 and d the unit direction; the corners are the
// stored floats, so only the segment is rounded to float. Let X be the exact value of one of them
// over the real e1, e2, tv and d, and |X|' the same expression with every term made positive.
// The double test's value is within 8.01 * 2^-53 * |X|' of X (eight roundings deep at most). The
// float value is within 9.2 * 2^-24 * |X|' of X: the rounding of d, the edges and the start count
// as one rounding each (tv is rounded twice, once relative to |start| and once to |tv|, which the
// bound Bt below covers as one), plus five operations deep. With Be bounding every |edge
// coordinate| and Bt every |tv coordinate| (plus the largest |start coordinate|), |d| <= 1 gives
//   |det|' <= 6 Be^2,  |uu|', |vv|' <= 6 Bt Be,  |tnum|' <= 6 Be^2 Bt,
// so the margins below (72 * 2^-24 times those, about 30 % above the sum of both tests' errors) hold
// the float value and the double value on the same side of every threshold they clear. The
// remaining slack covers the rounding of the margins and right-hand sides themselves (each a few
// 2^-24 of terms already inside the slack). A lane is rejected only when |det| clears its margin
// (so both tests see the same sign s, and the double test's det is not zero) and one of:
//   s uu < -Muv or s vv < -Muv            (the double test: uu or vv on the wrong side of 0),
//   s (uu + vv) > |det| + Msum            (uu + vv beyond det, its sum rounded in either test),
//   s tnum < -Mt                          (t < 0; |tnum| is far above underflow after division),
//   s tnum > length |det| + Mlen          (t > length, with the rounding of length to float, of
//                                          the product and of t's own division in double).
// Underflow adds at most about 2^-116 to any value (2^-150 per operation, scaled by a factor up to
// 2^30); every margin carries 2^-100 for it, so triangles with edges below about 2^-45 are never
// ruled out. Edges or tv beyond 2^30, or any value that is not
// finite (a NaN compares false, an infinity never clears a margin), reject nothing.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "Meshvane.h"

namespace Meshvane {

// The segment in single precision, as the pretest reads it.
struct SegmentPretestRay {
  float start[3];
  float direction[3];
  // The largest |start coordinate| (of the float start): tv's rounding is relative to it.
  float startMagnitude;
  float length;
};

inline SegmentPretestRay MakeSegmentPretestRay(const MeshvaneVector3<double>& start,
                                               const MeshvaneVector3<double>& direction, double length) {
  SegmentPretestRay ray;
  float magnitude = 0.0f;
  for (int a = 0; a < 3; ++a) {
    ray.start[a] = static_cast<float>(start[a]);
    ray.direction[a] = static_cast<float>(direction[a]);
    magnitude = std::max(magnitude, std::fabs(ray.start[a]));
  }
  ray.startMagnitude = magnitude;
  ray.length = static_cast<float>(length);
  return ray;
}

// The lanes (bits 0 to 3) whose triangle the segment may cross; the others surely miss. Corners
// are given coordinate by coordinate: c0[axis] holds corner 0's coordinate of the four triangles.
inline int SegmentTrianglePretest(const __m128 (&c0)[3], const __m128 (&c1)[3], const __m128 (&c2)[3],
                                  const SegmentPretestRay& ray) {
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const auto magnitude = [&](__m128 x) { return _mm_andnot_ps(signBit, x); };
  __m128 e1[3], e2[3], tv[3], d[3];
  __m128 be = _mm_setzero_ps(), bt = _mm_setzero_ps();
  for (int k = 0; k < 3; ++k) {
    e1[k] = _mm_sub_ps(c1[k], c0[k]);
    e2[k] = _mm_sub_ps(c2[k], c0[k]);
    tv[k] = _mm_sub_ps(_mm_set1_ps(ray.start[k]), c0[k]);
    d[k] = _mm_set1_ps(ray.direction[k]);
    be = _mm_max_ps(be, _mm_max_ps(magnitude(e1[k]), magnitude(e2[k])));
    bt = _mm_max_ps(bt, magnitude(tv[k]));
  }
  bt = _mm_add_ps(bt, _mm_set1_ps(ray.startMagnitude));
  const auto dot = [](const __m128 (&x)[3], const __m128 (&y)[3]) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x[0], y[0]), _mm_mul_ps(x[1], y[1])), _mm_mul_ps(x[2], y[2]));
  };
  const auto cross = [](const __m128 (&x)[3], const __m128 (&y)[3], __m128 (&out)[3]) {
    out[0] = _mm_sub_ps(_mm_mul_ps(x[1], y[2]), _mm_mul_ps(x[2], y[1]));
    out[1] = _mm_sub_ps(_mm_mul_ps(x[2], y[0]), _mm_mul_ps(x[0], y[2]));
    out[2] = _mm_sub_ps(_mm_mul_ps(x[0], y[1]), _mm_mul_ps(x[1], y[0]));
  };
  __m128 pv[3], qv[3];
  cross(d, e2, pv);
  cross(tv, e1, qv);
  const __m128 det = dot(e1, pv);
  const __m128 sign = _mm_and_ps(det, signBit);
  const __m128 absDet = _mm_xor_ps(det, sign);
  const __m128 uu = _mm_xor_ps(dot(tv, pv), sign);
  const __m128 vv = _mm_xor_ps(dot(d, qv), sign);
  const __m128 tnum = _mm_xor_ps(dot(e2, qv), sign);
  const __m128 sum = _mm_add_ps(uu, vv);

  const __m128 relative = _mm_set1_ps(72.0f * 0x1p-24f);
  const __m128 underflow = _mm_set1_ps(0x1p-100f);
  const __m128 ee = _mm_mul_ps(be, be);
  const __m128 te = _mm_mul_ps(bt, be);
  const __m128 marginDet = _mm_add_ps(_mm_mul_ps(relative, ee), underflow);
  const __m128 marginUv = _mm_add_ps(_mm_mul_ps(relative, te), underflow);
  const __m128 marginT = _mm_add_ps(_mm_mul_ps(relative, _mm_mul_ps(ee, bt)), underflow);
  const __m128 marginSum = _mm_add_ps(_mm_add_ps(_mm_add_ps(marginUv, marginUv), marginDet),
                                      _mm_mul_ps(_mm_set1_ps(16.0f * 0x1p-24f), te));
  const __m128 length = _mm_set1_ps(ray.length);
  const __m128 product = _mm_mul_ps(length, absDet);
  const __m128 marginLength = _mm_add_ps(_mm_add_ps(marginT, _mm_mul_ps(_mm_set1_ps(4.0f * 0x1p-24f), product)),
                                         _mm_mul_ps(_mm_add_ps(length, length), marginDet));

  const __m128 negativeUv = _mm_xor_ps(marginUv, signBit);
  __m128 miss = _mm_or_ps(_mm_cmplt_ps(uu, negativeUv), _mm_cmplt_ps(vv, negativeUv));
  miss = _mm_or_ps(miss, _mm_cmpgt_ps(sum, _mm_add_ps(absDet, marginSum)));
  miss = _mm_or_ps(miss, _mm_cmplt_ps(tnum, _mm_xor_ps(marginT, signBit)));
  miss = _mm_or_ps(miss, _mm_cmpgt_ps(tnum, _mm_add_ps(product, marginLength)));
  const __m128 limit = _mm_set1_ps(0x1p30f);
  const __m128 sure = _mm_and_ps(_mm_cmpgt_ps(absDet, marginDet),
                                 _mm_and_ps(_mm_cmple_ps(be, limit), _mm_cmple_ps(bt, limit)));
  return ~_mm_movemask_ps(_mm_and_ps(miss, sure)) & 15;
}

}  // namespace Meshvane
