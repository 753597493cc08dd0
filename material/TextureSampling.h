// Texel addressing and filter arithmetic of the texture samplers.
//
// The samplers read at a floating pixel position from TexturePage::MapTexCoordToPixel. Bilinear and
// bicubic filters centre texels half a texel back along x and half a texel forward along y, and
// gather a 2 x 2 or 4 x 4 block whose indices wrap around the page. Every index is reduced modulo
// the page size: the block of a one-pixel page, or the bicubic rows y0 + 2 = H + 1 reached from the
// last row, would otherwise read outside the pixel array.
#pragma once

#include <cstdint>

namespace Meshvane::TextureSampling {

// floor(v) for the positions the samplers see (finite, well inside the 64-bit range).
inline int64_t FloorToInt(double v) {
  const int64_t i = int64_t(v);
  return i - (double(i) > v ? 1 : 0);
}

// Rounds halves away from zero, for a position at or above 0.
inline int64_t RoundNonNegative(float v) { return int64_t(double(v) + 0.5); }

// index mod size in 0..size-1; size is above 0.
inline uint64_t WrapIndex(int64_t index, uint64_t size) {
  if (index >= 0 && uint64_t(index) < size) return uint64_t(index);
  const int64_t n = int64_t(size);
  const int64_t r = index % n;
  return uint64_t(r < 0 ? r + n : r);
}

// The Catmull-Rom cubic through p1 (t = 0) and p2 (t = 1).
inline double CatmullRom(double p0, double p1, double p2, double p3, double t) {
  return p1 + t * (p2 - p0) / 2.0 + t * t * (p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3) +
         t * t * t * (1.5 * p1 - 0.5 * p0 - 1.5 * p2 + 0.5 * p3);
}

// The filter block of a position: first column and row (before wrapping) and the fractions.
struct FilterOrigin {
  int64_t x0, y0;
  double fx, fy;
};

inline FilterOrigin GetFilterOrigin(float x, float y) {
  const double xs = double(x) - 0.5;
  const double ys = double(y) + 0.5;
  FilterOrigin o;
  o.x0 = FloorToInt(xs);
  o.y0 = FloorToInt(ys);
  o.fx = xs - double(o.x0);
  o.fy = ys - double(o.y0);
  return o;
}

}  // namespace Meshvane::TextureSampling
