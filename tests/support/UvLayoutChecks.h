// An independent measure of a texture-coordinate layout, for the tests and benchmarks of every UV
// step. It reads a mesh through the public IMeshvaneMesh interface only (host tests and benchmarks
// use it as unit tests do) and shares no code with the library's UV code, so a fault there cannot
// hide itself here.
//
// What it measures, in texel space (u * width, v * height):
// - charts: faces joined through corners with the same vertex index and texture coordinates that
//   differ by at most `chartTolerance` on each axis;
// - bounds: wedges whose u or v is not finite or lies outside [0, 1];
// - overlap: the triangles of non-zero area rasterised at 4x the texture resolution; a sample
//   inside triangles of two charts is an overlap (with `allowIdenticalTriangles`, not when the two
//   triangles are identical, as stacked duplicate shells are). A sample counts when it lies
//   strictly inside a triangle, or on an edge whose triangle lies on its +x side (see Contains):
//   a sample on an edge inside a chart is then covered once, not by neither triangle, and charts
//   that only touch never share a sample;
// - gutter: the smallest Euclidean distance between triangles of different charts (0 when charts
//   overlap), searched up to `gutterSearchTexels`; +infinity when no two charts come that close;
// - flipped faces (UV area < 0) and degenerate faces (UV area 0 on a face of positive 3D area);
// - utilisation: texel centres inside or on some triangle / (width * height);
// - stretch: the normalised L2 stretch over the faces of positive 3D area,
//     sqrt(sum A3D (G^2 + g^2) / 2 / sum A3D) * sqrt(sum Auv / sum A3D),
//   G and g the singular values of the map from texel space to 3D; 1 when every face is isometric
//   up to one common scale, +infinity when such a face has no UV area.
//
// Sample and texel-centre tests use one orientation predicate that evaluates an edge always from
// its lexicographically smaller end, so two triangles sharing an edge get exactly opposite values
// and no sample on the edge can be strictly inside both.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "Meshvane.h"

namespace uvcheck {

struct UvLayoutOptions {
  uint32_t width = 1024;
  uint32_t height = 1024;
  uint32_t texCoordSet = 0;
  float chartTolerance = 0.0f;
  bool allowIdenticalTriangles = false;
  double gutterSearchTexels = 32.0;
  // 0: one per hardware thread (at most 8).
  uint32_t threads = 0;
};

struct UvLayoutReport {
  bool texCoordsPresent = false;  // the set holds one coordinate per wedge
  uint32_t faceCount = 0;
  uint32_t chartCount = 0;
  std::vector<uint32_t> faceCharts;  // numbered in order of each chart's first face
  uint32_t outOfBoundsWedges = 0;
  uint64_t overlapSamples = 0;  // at 4x resolution: 16 samples per texel
  int64_t overlapFaceA = -1;    // one overlapping pair of faces of different charts, smallest first
  int64_t overlapFaceB = -1;
  double minGutterTexels = std::numeric_limits<double>::infinity();
  uint32_t flippedFaces = 0;
  uint32_t degenerateFaces = 0;
  double utilisation = 0.0;
  double stretch = 1.0;

  double OverlapTexels() const { return static_cast<double>(overlapSamples) / 16.0; }
  // In range, without overlap, flips or degenerate faces, and with at least the gutter asked for.
  bool IsClean(double minimumGutter = 0.0) const {
    return texCoordsPresent && outOfBoundsWedges == 0 && overlapSamples == 0 && flippedFaces == 0 &&
           degenerateFaces == 0 && minGutterTexels >= minimumGutter;
  }
  std::string Summary() const {
    char text[512];
    snprintf(text, sizeof(text),
             "faces %u, charts %u, out of bounds %u, overlap %.4g texels (faces %lld/%lld), gutter %.6g, "
             "flipped %u, degenerate %u, utilisation %.6g, stretch %.6g",
             faceCount, chartCount, outOfBoundsWedges, OverlapTexels(), static_cast<long long>(overlapFaceA),
             static_cast<long long>(overlapFaceB), minGutterTexels, flippedFaces, degenerateFaces, utilisation,
             stretch);
    return text;
  }
};

namespace detail {

struct Point {
  double x, y;
};

// cross(b - a, p - a), always taken from the smaller end of the edge.
inline double Orient(const Point& a, const Point& b, const Point& p) {
  if (a.x < b.x || (a.x == b.x && a.y < b.y)) return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  return -((a.x - b.x) * (p.y - b.y) - (a.y - b.y) * (p.x - b.x));
}

// floor(x) as an index clamped to [low, high]; NaN gives low.
inline int64_t ClampedFloor(double x, int64_t low, int64_t high) {
  const double f = std::floor(x);
  if (!(f >= double(low))) return low;
  if (f >= double(high)) return high;
  return static_cast<int64_t>(f);
}

// A triangle in one raster space. Prepare() after setting the corners and the orientation sign.
struct RasterTriangle {
  Point p[3];
  double sign;  // +1 counter-clockwise, -1 clockwise

  // Edge k (corners k, k + 1) as value(q) = factor * (dx * (q.y - ay) - dy * (q.x - ax)) with
  // (ax, ay) its smaller end: the same bits as sign * Orient, positive inside. ownsZero says
  // whether points on the edge line belong to this triangle (see Contains).
  struct Edge {
    double ax, ay, dx, dy, factor;
    bool ownsZero;
  } edges[3];

  void Prepare() {
    for (int k = 0; k < 3; ++k) {
      const Point& a = p[k];
      const Point& b = p[(k + 1) % 3];
      const bool forward = a.x < b.x || (a.x == b.x && a.y < b.y);
      const Point& from = forward ? a : b;
      const Point& to = forward ? b : a;
      const double normalX = -sign * (b.y - a.y), normalY = sign * (b.x - a.x);
      edges[k] = Edge{from.x, from.y, to.x - from.x, to.y - from.y, forward ? sign : -sign,
                      normalX > 0.0 || (normalX == 0.0 && normalY > 0.0)};
    }
  }

  // Inclusive: inside or on an edge. Otherwise a point on an edge belongs to the triangle only
  // when the edge's inward normal points to +x (or along +y for an edge parallel to x): the point
  // moved by an infinitesimal step to +x (and a smaller one to +y) lies inside. Two triangles on
  // opposite sides of an edge line never both own a point of it, and the triangles of a chart own
  // every point of their interior edges and shared corners exactly once.
  bool Contains(const Point& q, bool inclusive) const {
    for (const Edge& e : edges) {
      const double value = e.factor * (e.dx * (q.y - e.ay) - e.dy * (q.x - e.ax));
      if (value > 0.0) continue;
      if (!(value == 0.0) || !(inclusive || e.ownsZero)) return false;
    }
    return true;
  }

  // Calls visit(column) for the cells of row `row` (centres at column + 0.5, row + 0.5) inside the
  // triangle, columns limited to [0, columns). The span comes from the edge lines with a margin of
  // one cell; the predicate finds its first and last cell, and by convexity every cell between
  // them is inside too.
  template <class Visit>
  void ForEachCellInRow(int64_t row, int64_t columns, bool inclusive, Visit&& visit) const {
    const double y = static_cast<double>(row) + 0.5;
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
      const Point& a = p[k];
      const Point& b = p[(k + 1) % 3];
      const double dy = b.y - a.y;
      if (dy == 0.0) continue;  // a horizontal edge: the predicate alone decides
      const double x = a.x + (b.x - a.x) * (y - a.y) / dy;
      // The inside lies where x is below the crossing when sign * dy > 0, above it otherwise.
      if (sign * dy > 0.0) {
        hi = std::min(hi, x);
      } else {
        lo = std::max(lo, x);
      }
    }
    if (!(lo <= hi + 2.0)) return;
    int64_t first = std::max<int64_t>(ClampedFloor(lo - 0.5, -1, columns) - 1, 0);
    int64_t last = std::min<int64_t>(ClampedFloor(hi - 0.5, -1, columns) + 1, columns - 1);
    auto inside = [&](int64_t column) { return Contains(Point{static_cast<double>(column) + 0.5, y}, inclusive); };
    while (first <= last && !inside(first)) ++first;
    while (last > first && !inside(last)) --last;
    for (int64_t column = first; column <= last; ++column) visit(column);
  }
};

inline double PointSegmentDistance(const Point& p, const Point& a, const Point& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

inline int SignOf(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

inline bool OnSegment(const Point& a, const Point& b, const Point& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

inline double SegmentDistance(const Point& a, const Point& b, const Point& c, const Point& d) {
  const int o1 = SignOf(Orient(a, b, c)), o2 = SignOf(Orient(a, b, d));
  const int o3 = SignOf(Orient(c, d, a)), o4 = SignOf(Orient(c, d, b));
  if (o1 * o2 < 0 && o3 * o4 < 0) return 0.0;  // the segments cross
  // Touching, collinear overlaps included: an end point lies on the other segment.
  if ((o1 == 0 && OnSegment(a, b, c)) || (o2 == 0 && OnSegment(a, b, d)) || (o3 == 0 && OnSegment(c, d, a)) ||
      (o4 == 0 && OnSegment(c, d, b))) {
    return 0.0;
  }
  return std::min(std::min(PointSegmentDistance(a, c, d), PointSegmentDistance(b, c, d)),
                  std::min(PointSegmentDistance(c, a, b), PointSegmentDistance(d, a, b)));
}

inline uint32_t Find(std::vector<uint32_t>& parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

inline void Join(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
  a = Find(parent, a);
  b = Find(parent, b);
  if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

// Runs body(index) for index in [0, count) on `threads` threads, each taking the next index.
template <class Body>
void ParallelIndices(uint32_t threads, uint64_t count, Body&& body) {
  std::atomic<uint64_t> next{0};
  auto work = [&](uint32_t thread) {
    for (uint64_t i = next++; i < count; i = next++) body(thread, i);
  };
  std::vector<std::thread> pool;
  for (uint32_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& thread : pool) thread.join();
}

}  // namespace detail

inline UvLayoutReport CheckUvLayout(const Meshvane::IMeshvaneMesh* mesh, const UvLayoutOptions& options = {}) {
  using detail::Point;
  using detail::RasterTriangle;
  UvLayoutReport report;
  uint64_t vertexCount = 0, wedgeCount = 0, uvCount = 0;
  const Meshvane::MeshvaneVector3<float>* positions = mesh->GetVertexPositions(&vertexCount);
  const uint32_t* indices = mesh->GetWedgeIndices(&wedgeCount);
  const Meshvane::MeshvaneVector2<float>* uvs = mesh->GetWedgeTexCoords(options.texCoordSet, &uvCount);
  const uint32_t faceCount = static_cast<uint32_t>(wedgeCount / 3);
  report.faceCount = faceCount;
  report.texCoordsPresent = uvCount == wedgeCount && wedgeCount > 0;
  if (!report.texCoordsPresent) {
    report.outOfBoundsWedges = static_cast<uint32_t>(wedgeCount);
    return report;
  }
  const double width = options.width, height = options.height;
  uint32_t threads = options.threads;
  if (threads == 0) threads = faceCount < 4096 ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);

  // ---- charts ----
  std::vector<uint32_t> parent(faceCount);
  std::iota(parent.begin(), parent.end(), 0u);
  {
    std::vector<uint32_t> order(faceCount * 3ull);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return indices[a] != indices[b] ? indices[a] < indices[b] : a < b;
    });
    const double tolerance = options.chartTolerance;
    for (size_t begin = 0; begin < order.size();) {
      size_t end = begin + 1;
      while (end < order.size() && indices[order[end]] == indices[order[begin]]) ++end;
      for (size_t i = begin; i < end; ++i) {
        for (size_t j = i + 1; j < end; ++j) {
          const auto& a = uvs[order[i]];
          const auto& b = uvs[order[j]];
          if (std::fabs(double(a.x) - double(b.x)) <= tolerance && std::fabs(double(a.y) - double(b.y)) <= tolerance) {
            detail::Join(parent, order[i] / 3, order[j] / 3);
          }
        }
      }
      begin = end;
    }
  }
  report.faceCharts.assign(faceCount, 0);
  {
    std::vector<uint32_t> rootChart(faceCount, UINT32_MAX);
    for (uint32_t f = 0; f < faceCount; ++f) {
      const uint32_t root = detail::Find(parent, f);
      if (rootChart[root] == UINT32_MAX) rootChart[root] = report.chartCount++;
      report.faceCharts[f] = rootChart[root];
    }
  }
  const std::vector<uint32_t>& charts = report.faceCharts;

  // ---- bounds, orientation, stretch ----
  std::vector<uint8_t> finiteFace(faceCount, 1);
  for (uint64_t w = 0; w < wedgeCount; ++w) {
    const float u = uvs[w].x, v = uvs[w].y;
    const bool finite = std::isfinite(u) && std::isfinite(v);
    if (!finite) finiteFace[w / 3] = 0;
    if (!finite || u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) ++report.outOfBoundsWedges;
  }
  double areaSum3D = 0.0, areaSumUV = 0.0, stretchSum = 0.0;
  bool infiniteStretch = false;
  for (uint32_t f = 0; f < faceCount; ++f) {
    Meshvane::MeshvaneVector3<double> q[3];
    Point t[3];
    bool validCorners = true;
    for (int k = 0; k < 3; ++k) {
      const uint32_t vertex = indices[3 * f + k];
      if (vertex >= vertexCount) {
        validCorners = false;
        q[k] = Meshvane::MeshvaneVector3<double>(0, 0, 0);
      } else {
        q[k] = Meshvane::MeshvaneVector3<double>(positions[vertex].x, positions[vertex].y, positions[vertex].z);
      }
      t[k] = Point{double(uvs[3 * f + k].x) * width, double(uvs[3 * f + k].y) * height};
    }
    const double areaUV =
        0.5 * ((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y));
    const double area3D = validCorners ? 0.5 * (q[1] - q[0]).Cross(q[2] - q[0]).Length() : 0.0;
    if (areaUV < 0.0) ++report.flippedFaces;
    if (areaUV == 0.0 && area3D > 0.0) ++report.degenerateFaces;
    if (!(area3D > 0.0)) continue;
    areaSum3D += area3D;
    if (!finiteFace[f] || areaUV == 0.0) {
      infiniteStretch = true;
      continue;
    }
    areaSumUV += std::fabs(areaUV);
    const double d = 2.0 * areaUV;
    const auto ss = (q[0] * (t[1].y - t[2].y) + q[1] * (t[2].y - t[0].y) + q[2] * (t[0].y - t[1].y)) / d;
    const auto st = (q[0] * (t[2].x - t[1].x) + q[1] * (t[0].x - t[2].x) + q[2] * (t[1].x - t[0].x)) / d;
    stretchSum += area3D * (ss.Dot(ss) + st.Dot(st)) * 0.5;
  }
  if (infiniteStretch) {
    report.stretch = std::numeric_limits<double>::infinity();
  } else if (areaSum3D > 0.0) {
    report.stretch = std::sqrt(stretchSum / areaSum3D) * std::sqrt(areaSumUV / areaSum3D);
  }

  // ---- identical triangles ----
  std::vector<uint32_t> shape(faceCount);
  std::iota(shape.begin(), shape.end(), 0u);
  if (options.allowIdenticalTriangles) {
    using Key = std::array<float, 6>;
    std::vector<Key> keys(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) {
      std::array<std::pair<float, float>, 3> corners;
      for (int k = 0; k < 3; ++k) corners[k] = {uvs[3 * f + k].x, uvs[3 * f + k].y};
      std::sort(corners.begin(), corners.end());
      for (int k = 0; k < 3; ++k) keys[f][2 * k] = corners[k].first, keys[f][2 * k + 1] = corners[k].second;
    }
    std::vector<uint32_t> order(faceCount);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
    for (size_t i = 1; i < order.size(); ++i) {
      if (keys[order[i]] == keys[order[i - 1]]) shape[order[i]] = shape[order[i - 1]];
    }
  }

  // ---- overlap and utilisation, band by band ----
  const int64_t sampleColumns = 4 * int64_t(options.width), sampleRows = 4 * int64_t(options.height);
  // A multiple of 4 (a band holds whole texel rows), small enough for a band of a 4096-wide
  // texture (16 rows of 16384 samples) to stay in cache.
  constexpr int64_t kBandRows = 16;
  const int64_t bandCount = (sampleRows + kBandRows - 1) / kBandRows;
  std::vector<RasterTriangle> sampleTriangles(faceCount), texelTriangles(faceCount);
  // Sample rows each triangle may touch, clamped to the texture (coordinates may lie far outside).
  std::vector<std::pair<int64_t, int64_t>> triangleRows(faceCount);
  std::vector<std::vector<uint32_t>> bandFaces(static_cast<size_t>(bandCount));
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (!finiteFace[f]) continue;
    RasterTriangle& s = sampleTriangles[f];
    RasterTriangle& t = texelTriangles[f];
    for (int k = 0; k < 3; ++k) {
      const double u = uvs[3 * f + k].x, v = uvs[3 * f + k].y;
      s.p[k] = Point{u * 4.0 * width, v * 4.0 * height};
      t.p[k] = Point{u * width, v * height};
    }
    const double area = (s.p[1].x - s.p[0].x) * (s.p[2].y - s.p[0].y) - (s.p[2].x - s.p[0].x) * (s.p[1].y - s.p[0].y);
    if (area == 0.0) continue;
    s.sign = t.sign = area > 0.0 ? 1.0 : -1.0;
    s.Prepare();
    t.Prepare();
    const double low = std::min({s.p[0].y, s.p[1].y, s.p[2].y}), high = std::max({s.p[0].y, s.p[1].y, s.p[2].y});
    if (high < 0.0 || low >= double(sampleRows)) continue;
    triangleRows[f] = {detail::ClampedFloor(low, 0, sampleRows - 1), detail::ClampedFloor(high, 0, sampleRows - 1)};
    for (int64_t b = triangleRows[f].first / kBandRows; b <= triangleRows[f].second / kBandRows; ++b) {
      bandFaces[static_cast<size_t>(b)].push_back(f);
    }
  }
  struct ThreadResult {
    uint64_t overlapSamples = 0;
    uint64_t coveredTexels = 0;
    uint64_t firstPair = UINT64_MAX;  // (smaller face << 32) | larger face
  };
  std::vector<ThreadResult> results(threads);
  constexpr uint32_t kEmpty = 0xFFFFFFFFu, kOverlapped = 0x80000000u;
  std::vector<std::vector<uint32_t>> sampleBuffers(threads);
  std::vector<std::vector<uint8_t>> texelBuffers(threads);
  detail::ParallelIndices(threads, static_cast<uint64_t>(bandCount), [&](uint32_t thread, uint64_t band) {
    ThreadResult& result = results[thread];
    const int64_t rowBegin = static_cast<int64_t>(band) * kBandRows;
    const int64_t rowEnd = std::min(rowBegin + kBandRows, sampleRows);
    std::vector<uint32_t>& samples = sampleBuffers[thread];
    samples.assign(static_cast<size_t>((rowEnd - rowBegin) * sampleColumns), kEmpty);
    const int64_t texelBegin = rowBegin / 4, texelEnd = (rowEnd + 3) / 4;
    std::vector<uint8_t>& texels = texelBuffers[thread];
    texels.assign(static_cast<size_t>((texelEnd - texelBegin) * int64_t(options.width)), 0);
    for (const uint32_t f : bandFaces[band]) {
      const RasterTriangle& s = sampleTriangles[f];
      const auto [low, high] = triangleRows[f];
      const int64_t first = std::max(rowBegin, low - 1);
      const int64_t last = std::min(rowEnd - 1, high + 1);
      for (int64_t row = first; row <= last; ++row) {
        uint32_t* line = samples.data() + (row - rowBegin) * sampleColumns;
        s.ForEachCellInRow(row, sampleColumns, false, [&](int64_t column) {
          uint32_t& cell = line[column];
          if (cell == kEmpty) {
            cell = f;
            return;
          }
          if (cell & kOverlapped) return;
          const uint32_t other = cell;
          if (charts[other] == charts[f] || shape[other] == shape[f]) return;
          cell |= kOverlapped;
          ++result.overlapSamples;
          const uint64_t pair = (uint64_t(std::min(other, f)) << 32) | std::max(other, f);
          result.firstPair = std::min(result.firstPair, pair);
        });
      }
      const RasterTriangle& t = texelTriangles[f];
      const int64_t firstTexel = std::max(texelBegin, low / 4 - 1);
      const int64_t lastTexel = std::min(texelEnd - 1, high / 4 + 1);
      for (int64_t row = firstTexel; row <= lastTexel; ++row) {
        uint8_t* line = texels.data() + (row - texelBegin) * int64_t(options.width);
        t.ForEachCellInRow(row, options.width, true, [&](int64_t column) { line[column] = 1; });
      }
    }
    for (const uint8_t covered : texels) result.coveredTexels += covered;
  });
  uint64_t coveredTexels = 0, firstPair = UINT64_MAX;
  for (const ThreadResult& result : results) {
    report.overlapSamples += result.overlapSamples;
    coveredTexels += result.coveredTexels;
    firstPair = std::min(firstPair, result.firstPair);
  }
  if (firstPair != UINT64_MAX) {
    report.overlapFaceA = static_cast<int64_t>(firstPair >> 32);
    report.overlapFaceB = static_cast<int64_t>(firstPair & 0xFFFFFFFFu);
  }
  report.utilisation = static_cast<double>(coveredTexels) / (width * height);

  // ---- gutter: chart outlines ----
  if (report.overlapSamples > 0) {
    report.minGutterTexels = 0.0;
    return report;
  }
  // Charts stacked on identical triangles count as one piece for the gutter.
  std::vector<uint32_t> group(report.chartCount);
  std::iota(group.begin(), group.end(), 0u);
  if (options.allowIdenticalTriangles) {
    std::vector<uint32_t> shapeChart(faceCount, UINT32_MAX);
    for (uint32_t f = 0; f < faceCount; ++f) {
      uint32_t& first = shapeChart[shape[f]];
      if (first == UINT32_MAX) {
        first = charts[f];
      } else {
        detail::Join(group, first, charts[f]);
      }
    }
    for (uint32_t c = 0; c < report.chartCount; ++c) group[c] = detail::Find(group, c);
  }
  struct Segment {
    Point a, b;
    uint32_t group;
  };
  std::vector<Segment> segments;
  {
    // An edge whose two texture coordinates another face of the chart also has is inside the chart.
    struct EdgeKey {
      uint32_t chart;
      std::array<float, 4> ends;
      uint32_t face, corner;
    };
    std::vector<EdgeKey> edges;
    edges.reserve(wedgeCount);
    for (uint32_t f = 0; f < faceCount; ++f) {
      if (!finiteFace[f]) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        auto a = std::make_pair(uvs[3 * f + k].x, uvs[3 * f + k].y);
        auto b = std::make_pair(uvs[3 * f + (k + 1) % 3].x, uvs[3 * f + (k + 1) % 3].y);
        if (b < a) std::swap(a, b);
        edges.push_back(EdgeKey{charts[f], {a.first, a.second, b.first, b.second}, f, k});
      }
    }
    auto less = [](const EdgeKey& x, const EdgeKey& y) { return x.chart != y.chart ? x.chart < y.chart : x.ends < y.ends; };
    std::sort(edges.begin(), edges.end(), less);
    for (size_t i = 0; i < edges.size();) {
      size_t j = i + 1;
      while (j < edges.size() && edges[j].chart == edges[i].chart && edges[j].ends == edges[i].ends) ++j;
      if (j - i == 1) {
        const auto& e = edges[i].ends;
        segments.push_back(Segment{Point{e[0] * width, e[1] * height}, Point{e[2] * width, e[3] * height},
                                   group[edges[i].chart]});
      }
      i = j;
    }
  }
  // Beyond twice the texture's extent every pair qualifies; the cap keeps the cell arithmetic finite.
  const double radius = std::min(options.gutterSearchTexels, 2.0 * (width + height));
  const double cell = std::max({radius, std::max(width, height) / 1024.0, 1e-9});
  const int64_t gridX = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(width / cell)));
  const int64_t gridY = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(height / cell)));
  auto cellX = [&](double x) { return detail::ClampedFloor(x / cell, 0, gridX - 1); };
  auto cellY = [&](double y) { return detail::ClampedFloor(y / cell, 0, gridY - 1); };
  std::vector<uint32_t> cellStart(static_cast<size_t>(gridX * gridY + 1), 0);
  auto forCells = [&](const Segment& s, double grow, auto&& visit) {
    const int64_t x0 = cellX(std::min(s.a.x, s.b.x) - grow), x1 = cellX(std::max(s.a.x, s.b.x) + grow);
    const int64_t y0 = cellY(std::min(s.a.y, s.b.y) - grow), y1 = cellY(std::max(s.a.y, s.b.y) + grow);
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) visit(static_cast<size_t>(y * gridX + x));
  };
  for (const Segment& s : segments) forCells(s, 0.0, [&](size_t c) { ++cellStart[c + 1]; });
  for (size_t c = 1; c < cellStart.size(); ++c) cellStart[c] += cellStart[c - 1];
  std::vector<uint32_t> cellSegments(cellStart.back());
  {
    std::vector<uint32_t> fill(cellStart.begin(), cellStart.end() - 1);
    for (uint32_t i = 0; i < segments.size(); ++i) forCells(segments[i], 0.0, [&](size_t c) { cellSegments[fill[c]++] = i; });
  }
  std::vector<double> best(threads, std::numeric_limits<double>::infinity());
  std::vector<std::vector<uint32_t>> stamps(threads);
  detail::ParallelIndices(threads, segments.size(), [&](uint32_t thread, uint64_t index) {
    std::vector<uint32_t>& stamp = stamps[thread];
    if (stamp.empty()) stamp.assign(segments.size(), UINT32_MAX);
    const Segment& s = segments[index];
    forCells(s, radius, [&](size_t c) {
      for (uint32_t k = cellStart[c]; k < cellStart[c + 1]; ++k) {
        const uint32_t other = cellSegments[k];
        if (other <= index || stamp[other] == index) continue;
        stamp[other] = static_cast<uint32_t>(index);
        const Segment& t = segments[other];
        if (t.group == s.group) continue;
        const double d = detail::SegmentDistance(s.a, s.b, t.a, t.b);
        if (d <= radius) best[thread] = std::min(best[thread], d);
      }
    });
  });
  for (const double d : best) report.minGutterTexels = std::min(report.minGutterTexels, d);
  return report;
}

// Pairs of faces whose texture-space interiors intersect, found with exact predicates on the
// float coordinates (every product of two floats is exact in a double, and the six products of an
// orientation are summed as an exact expansion): unlike the raster above it misses no overlap,
// however thin, and reports none for faces that only touch. Faces of zero UV area have no interior
// and never overlap; stacked identical triangles do count.
struct UvOverlapReport {
  uint64_t pairsAcrossCharts = 0;  // faces of two different charts (charts as CheckUvLayout makes them)
  uint64_t pairsWithinCharts = 0;  // faces of one chart: a fold
  int64_t faceA = -1, faceB = -1;  // one overlapping pair, the smallest (faceA, faceB)
  uint64_t Pairs() const { return pairsAcrossCharts + pairsWithinCharts; }
};

namespace detail {

inline void TwoSum(double a, double b, double& sum, double& error) {
  sum = a + b;
  const double bv = sum - a, av = sum - bv;
  error = (a - av) + (b - bv);
}

// The sign of the exact sum of the terms: a nonoverlapping expansion grown term by term, whose
// largest component carries the sign.
template <size_t N>
int ExactSignOfSum(const double (&terms)[N]) {
  double e[N];
  size_t n = 0;
  for (const double t : terms) {
    double q = t;
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
      double sum, error;
      TwoSum(q, e[i], sum, error);
      if (error != 0.0) e[m++] = error;
      q = sum;
    }
    if (q != 0.0) e[m++] = q;
    n = m;
  }
  return n == 0 ? 0 : (e[n - 1] > 0.0 ? 1 : -1);
}

// The sign of cross(b - a, c - a) for float points, exactly.
inline int ExactOrient(const Meshvane::MeshvaneVector2<float>& a, const Meshvane::MeshvaneVector2<float>& b,
                       const Meshvane::MeshvaneVector2<float>& c) {
  const double terms[6] = {double(b.x) * c.y, -double(b.x) * a.y, -double(a.x) * c.y,
                           -double(b.y) * c.x, double(b.y) * a.x, double(a.y) * c.x};
  return ExactSignOfSum(terms);
}

// Whether an edge line of `a` (wound `sign`) has every corner of `b` on its closed outer side.
inline bool SeparatedByEdgeOf(const Meshvane::MeshvaneVector2<float>* a, int sign,
                              const Meshvane::MeshvaneVector2<float>* b) {
  for (int k = 0; k < 3; ++k) {
    bool outside = true;
    for (int j = 0; j < 3 && outside; ++j) {
      if (sign * ExactOrient(a[k], a[(k + 1) % 3], b[j]) > 0) outside = false;
    }
    if (outside) return true;
  }
  return false;
}

}  // namespace detail

inline UvOverlapReport CheckUvOverlapExactly(const Meshvane::IMeshvaneMesh* mesh, uint32_t texCoordSet = 0) {
  using Vec2 = Meshvane::MeshvaneVector2<float>;
  UvOverlapReport report;
  uint64_t wedgeCount = 0, uvCount = 0;
  mesh->GetWedgeIndices(&wedgeCount);
  const Vec2* uvs = mesh->GetWedgeTexCoords(texCoordSet, &uvCount);
  if (uvCount != wedgeCount || wedgeCount == 0) return report;
  const uint32_t faceCount = static_cast<uint32_t>(wedgeCount / 3);
  UvLayoutOptions chartOptions;
  chartOptions.width = chartOptions.height = 8;  // only the charts are used
  chartOptions.texCoordSet = texCoordSet;
  const std::vector<uint32_t> charts = CheckUvLayout(mesh, chartOptions).faceCharts;

  // Faces with an interior, their boxes, and the box of them all.
  struct Face {
    uint32_t face;
    int sign;
    float minX, minY, maxX, maxY;
  };
  std::vector<Face> faces;
  float lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY;
  for (uint32_t f = 0; f < faceCount; ++f) {
    const Vec2* c = uvs + 3 * f;
    bool finite = true;
    for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(c[k].x) && std::isfinite(c[k].y);
    if (!finite) continue;
    const int sign = detail::ExactOrient(c[0], c[1], c[2]);
    if (sign == 0) continue;
    const Face face{f, sign, std::min({c[0].x, c[1].x, c[2].x}), std::min({c[0].y, c[1].y, c[2].y}),
                    std::max({c[0].x, c[1].x, c[2].x}), std::max({c[0].y, c[1].y, c[2].y})};
    lowX = std::min(lowX, face.minX), lowY = std::min(lowY, face.minY);
    highX = std::max(highX, face.maxX), highY = std::max(highY, face.maxY);
    faces.push_back(face);
  }
  if (faces.size() < 2) return report;

  // A grid of about one face per cell; a pair is tested in the one cell that holds the low corner
  // of the overlap of its two boxes, so it is tested once.
  const int64_t side = std::clamp<int64_t>(static_cast<int64_t>(std::sqrt(double(faces.size()))), 1, 4096);
  const double cellX = (double(highX) - lowX) / double(side), cellY = (double(highY) - lowY) / double(side);
  auto cellOf = [&](double x, double low, double cell) {
    return cell > 0.0 ? detail::ClampedFloor((x - low) / cell, 0, side - 1) : int64_t(0);
  };
  std::vector<uint32_t> start(static_cast<size_t>(side * side + 1), 0), entries;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t i = 0; i < faces.size(); ++i) {
      const Face& f = faces[i];
      for (int64_t y = cellOf(f.minY, lowY, cellY); y <= cellOf(f.maxY, lowY, cellY); ++y) {
        for (int64_t x = cellOf(f.minX, lowX, cellX); x <= cellOf(f.maxX, lowX, cellX); ++x) {
          const size_t cell = static_cast<size_t>(y * side + x);
          if (pass == 0) {
            ++start[cell + 1];
          } else {
            entries[fill[cell]++] = i;
          }
        }
      }
    }
    if (pass == 0) {
      for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
      entries.resize(start.back());
    }
  }
  uint64_t firstPair = UINT64_MAX;
  for (int64_t y = 0; y < side; ++y) {
    for (int64_t x = 0; x < side; ++x) {
      const size_t cell = static_cast<size_t>(y * side + x);
      for (uint32_t i = start[cell]; i < start[cell + 1]; ++i) {
        for (uint32_t j = i + 1; j < start[cell + 1]; ++j) {
          const Face& a = faces[entries[i]];
          const Face& b = faces[entries[j]];
          if (a.maxX < b.minX || b.maxX < a.minX || a.maxY < b.minY || b.maxY < a.minY) continue;
          if (cellOf(std::max(a.minX, b.minX), lowX, cellX) != x || cellOf(std::max(a.minY, b.minY), lowY, cellY) != y) {
            continue;
          }
          const Vec2* ca = uvs + 3 * a.face;
          const Vec2* cb = uvs + 3 * b.face;
          if (detail::SeparatedByEdgeOf(ca, a.sign, cb) || detail::SeparatedByEdgeOf(cb, b.sign, ca)) continue;
          ++(charts[a.face] == charts[b.face] ? report.pairsWithinCharts : report.pairsAcrossCharts);
          firstPair = std::min(firstPair, (uint64_t(std::min(a.face, b.face)) << 32) | std::max(a.face, b.face));
        }
      }
    }
  }
  if (firstPair != UINT64_MAX) {
    report.faceA = static_cast<int64_t>(firstPair >> 32);
    report.faceB = static_cast<int64_t>(firstPair & 0xFFFFFFFFu);
  }
  return report;
}

}  // namespace uvcheck
