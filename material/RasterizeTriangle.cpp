// The texture-space triangle rasterizer: integer edge functions in 28.4 fixed point over 8 x 8
// blocks, after the half-space method of Pineda ("A parallel algorithm for polygon rasterization",
// 1988) with the top-left fill rule.
#include "material/RasterizeTriangle.h"

#include <algorithm>
#include <cmath>

namespace Meshvane {
namespace {

constexpr int64_t kBlockSize = 8;
constexpr int64_t kFixedOne = 16;  // 28.4: a pixel is 16 units

// round(16 c) with halves away from zero. In double the half is added exactly (16 c has 24
// significant bits), so truncation rounds as llround does, without its library call.
int64_t ToFixed(float c) {
  const double v = 16.0 * double(c);
  return int64_t(v < 0.0 ? v - 0.5 : v + 0.5);
}

// The edge function of the edge from a to b at the point p, c + dx * py - dy * px, is positive on
// the inner side of an edge of a triangle whose signed area is negative. The constant carries the
// top-left rule: a point on the edge itself is inside when the edge is a left edge (dy < 0) or a
// horizontal top edge (dy == 0, dx > 0).
struct Edge {
  int64_t dx, dy, c;

  Edge(int64_t ax, int64_t ay, int64_t bx, int64_t by) : dx(ax - bx), dy(ay - by), c((ay - by) * ax - (ax - bx) * ay) {
    if (dy < 0 || (dy == 0 && dx > 0)) c += 1;
  }
  int64_t At(int64_t px, int64_t py) const { return c + dx * py - dy * px; }
  // Bits 0 to 3: which corners of the block at pixel (bx, by) lie inside.
  unsigned CornerMask(int64_t bx, int64_t by) const {
    const int64_t x0 = bx * kFixedOne, x1 = (bx + kBlockSize - 1) * kFixedOne;
    const int64_t y0 = by * kFixedOne, y1 = (by + kBlockSize - 1) * kFixedOne;
    return unsigned(At(x0, y0) > 0) | unsigned(At(x1, y0) > 0) << 1 | unsigned(At(x0, y1) > 0) << 2 |
           unsigned(At(x1, y1) > 0) << 3;
  }
};

bool IsAcceptedSide(uint32_t side) {
  const uint64_t raised = std::max<uint64_t>(16, side);
  const uint64_t rounded = (raised + 7) / 8 * 8;
  return rounded == side && side <= kRasterizeMaxSide;
}

bool IsAcceptedVertex(const MeshvaneVector2<float>& v) {
  const float limit = float(kRasterizeMaxSide);
  return std::isfinite(v.x) && std::isfinite(v.y) && std::fabs(v.x) <= limit && std::fabs(v.y) <= limit;
}

MeshvaneVector3<float> UnitTriple(int place) {
  return MeshvaneVector3<float>(place == 0 ? 1.0f : 0.0f, place == 1 ? 1.0f : 0.0f, place == 2 ? 1.0f : 0.0f);
}

}  // namespace

bool RasterizeTriangle(const std::pair<uint32_t, uint32_t>& size, const MeshvaneVector2<float> vertices[3],
                       const RasterizeTrianglePixelCallback& callback, void* userData) {
  return RasterizeTriangleRows(size, vertices, 0, size.second, callback, userData);
}

bool RasterizeTriangleRows(const std::pair<uint32_t, uint32_t>& size, const MeshvaneVector2<float> vertices[3],
                           uint32_t firstRow, uint32_t endRow, const RasterizeTrianglePixelCallback& callback,
                           void* userData) {
  if (!IsAcceptedSide(size.first) || !IsAcceptedSide(size.second)) return false;
  for (int i = 0; i < 3; ++i)
    if (!IsAcceptedVertex(vertices[i])) return false;
  const MeshvaneVector2<float>& v0 = vertices[0];
  const MeshvaneVector2<float>& v1 = vertices[1];
  const MeshvaneVector2<float>& v2 = vertices[2];
  const float s = (v1.x - v0.x) * (v2.y - v0.y) - (v1.y - v0.y) * (v2.x - v0.x);
  // Either order has a signed area of zero or less, and each vertex carries the unit triple of its
  // place in the caller's order, so the interpolated triple is the caller's barycentric triple.
  static constexpr int kNonNegativeOrder[3] = {0, 2, 1};
  static constexpr int kNegativeOrder[3] = {2, 0, 1};
  const int* order = s < 0.0f ? kNegativeOrder : kNonNegativeOrder;
  RasterTriangle triangle;
  for (int i = 0; i < 3; ++i) {
    triangle.P[i] = vertices[order[i]];
    triangle.A[i] = UnitTriple(order[i]);
  }
  if (!SetupTriangleAttributeGradients(triangle)) return false;
  return RasterizeTriangleBlocks(triangle, MeshvaneVector2<float>(float(size.first), float(size.second)), callback,
                                 userData, firstRow, endRow);
}

bool SetupTriangleAttributeGradients(RasterTriangle& t) {
  const float x1 = t.P[1].x - t.P[0].x;
  const float y1 = t.P[1].y - t.P[0].y;
  const float x2 = t.P[2].x - t.P[0].x;
  const float y2 = t.P[2].y - t.P[0].y;
  const float r = 1.0f / (x1 * y2 - x2 * y1);
  if (!std::isfinite(r)) return false;
  const float a1[3] = {t.A[1].x - t.A[0].x, t.A[1].y - t.A[0].y, t.A[1].z - t.A[0].z};
  const float a2[3] = {t.A[2].x - t.A[0].x, t.A[2].y - t.A[0].y, t.A[2].z - t.A[0].z};
  float gx[3], gy[3];
  for (int k = 0; k < 3; ++k) {
    gx[k] = a1[k] * y2 * r - a2[k] * y1 * r;
    gy[k] = a2[k] * x1 * r - a1[k] * x2 * r;
  }
  t.Gx = MeshvaneVector3<float>(gx[0], gx[1], gx[2]);
  t.Gy = MeshvaneVector3<float>(gy[0], gy[1], gy[2]);
  return true;
}

bool RasterizeTriangleBlocks(const RasterTriangle& t, const MeshvaneVector2<float>& size,
                             const RasterizeTrianglePixelCallback& callback, void* userData, uint32_t firstRow,
                             uint32_t endRow) {
  const int64_t X0 = ToFixed(t.P[0].x), Y0 = ToFixed(t.P[0].y);
  const int64_t X1 = ToFixed(t.P[1].x), Y1 = ToFixed(t.P[1].y);
  const int64_t X2 = ToFixed(t.P[2].x), Y2 = ToFixed(t.P[2].y);
  const int64_t width16 = int64_t(size.x) * kFixedOne;
  const int64_t height16 = int64_t(size.y) * kFixedOne;
  const Edge edges[3] = {Edge(X0, Y0, X1, Y1), Edge(X1, Y1, X2, Y2), Edge(X2, Y2, X0, Y0)};

  // The bounding box in whole pixels: no pixel outside it has its corner inside the triangle. The
  // blocks start at multiples of 8, so every block lies inside the page (both sides are multiples
  // of 8). A block is walked only where it overlaps the box, which hands over the same pixels in
  // the same order; one that reaches beyond the box has a corner outside the triangle, so it cannot
  // be covered whole, and for the small triangles of a UV layout walking its overlap costs less
  // than the corner tests.
  const int64_t firstX = (std::max<int64_t>(0, std::min({X0, X1, X2})) + 15) >> 4;
  // A row range only narrows the box: the rows left are walked with the same blocks and edge
  // values, so they get the same pixels and weights as without it.
  const int64_t firstY = std::max<int64_t>((std::max<int64_t>(0, std::min({Y0, Y1, Y2})) + 15) >> 4, firstRow);
  const int64_t maxX = (std::min(width16, std::max({X0, X1, X2})) + 15) >> 4;
  const int64_t maxY = std::min<int64_t>((std::min(height16, std::max({Y0, Y1, Y2})) + 15) >> 4, endRow);
  const int64_t minX = firstX & ~(kBlockSize - 1);
  const int64_t minY = firstY & ~(kBlockSize - 1);

  // The attribute triple at the pixel's centre, as A0 + (x - P0.x) Gx + (y - P0.y) Gy + (Gx + Gy) / 2.
  const MeshvaneVector3<float>& a0 = t.A[0];
  const MeshvaneVector3<float>& gx = t.Gx;
  const MeshvaneVector3<float>& gy = t.Gy;
  const MeshvaneVector3<float> half(0.5f * (gx.x + gy.x), 0.5f * (gx.y + gy.y), 0.5f * (gx.z + gy.z));
  auto emit = [&](int64_t x, int64_t y) {
    const float dx = float(x) - t.P[0].x;
    const float dy = float(y) - t.P[0].y;
    const MeshvaneVector3<float> b(a0.x + dx * gx.x + dy * gy.x + half.x, a0.y + dx * gx.y + dy * gy.y + half.y,
                                   a0.z + dx * gx.z + dy * gy.z + half.z);
    return callback(userData, uint32_t(x), uint32_t(y), b, gx, gy, 1.0f);
  };

  for (int64_t by = minY; by < maxY; by += kBlockSize) {
    for (int64_t bx = minX; bx < maxX; bx += kBlockSize) {
      const int64_t x0 = std::max(bx, firstX), x1 = std::min(bx + kBlockSize, maxX);
      const int64_t y0 = std::max(by, firstY), y1 = std::min(by + kBlockSize, maxY);
      if (x1 - x0 == kBlockSize && y1 - y0 == kBlockSize) {
        const unsigned m0 = edges[0].CornerMask(bx, by);
        const unsigned m1 = edges[1].CornerMask(bx, by);
        const unsigned m2 = edges[2].CornerMask(bx, by);
        if (m0 == 0 || m1 == 0 || m2 == 0) continue;
        if ((m0 & m1 & m2) == 0xf) {
          for (int64_t y = by; y < by + kBlockSize; ++y)
            for (int64_t x = bx; x < bx + kBlockSize; ++x)
              if (!emit(x, y)) return false;
          continue;
        }
      }
      int64_t rowStart[3];
      for (int e = 0; e < 3; ++e) rowStart[e] = edges[e].At(x0 * kFixedOne, y0 * kFixedOne);
      for (int64_t y = y0; y < y1; ++y) {
        int64_t e0 = rowStart[0], e1 = rowStart[1], e2 = rowStart[2];
        for (int64_t x = x0; x < x1; ++x) {
          if (e0 > 0 && e1 > 0 && e2 > 0 && !emit(x, y)) return false;
          e0 -= kFixedOne * edges[0].dy;
          e1 -= kFixedOne * edges[1].dy;
          e2 -= kFixedOne * edges[2].dy;
        }
        for (int e = 0; e < 3; ++e) rowStart[e] += kFixedOne * edges[e].dx;
      }
    }
  }
  return true;
}

}  // namespace Meshvane
