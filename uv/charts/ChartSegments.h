// Planar segment tests of the chart flattenings: where two segments cross (with the tolerances
// that the boundary-overlap and crossing-edge tests are tuned to), and a sweep that hands those
// tests only the pairs of segments that can cross, so that a chart of tens of thousands of edges
// is not tested pair by pair.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Meshvane.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {

// The crossing of segment P (p0 to p1) with segment Q (q0 to q1), as parameters t along P and s
// along Q (-2 and -2 when there is none) and the crossing point. Nearly vertical, nearly
// horizontal (coordinates within 1e-6) and nearly parallel segments are handled apart; collinear
// overlapping segments report the start of their common range. The caller decides from t and s
// whether the segments themselves (not only their lines) cross.
void IntersectSegments2D(const MeshvaneVector2<double>& p0, const MeshvaneVector2<double>& p1,
                         const MeshvaneVector2<double>& q0, const MeshvaneVector2<double>& q1,
                         MeshvaneVector2<double>& point, double& t, double& s);

// For the intervals [min(a, b), max(a, b)] and [min(c, d), max(c, d)]: false when they do not
// meet, else true with start = the larger of their lower ends. start is 0 when they do not meet.
bool OverlapStart1D(double a, double b, double c, double d, double& start);

// Whether t and s put the crossing on both segments (an end point of either counts).
inline bool IsCrossingOnBothSegments(double t, double s) { return t > -1e-12 && t < 1.0 && s > -1e-12 && s < 1.0; }

inline bool ShareAnEndPoint(const ChartEdge& a, const ChartEdge& b) {
  return a.vertexA == b.vertexA || a.vertexA == b.vertexB || a.vertexB == b.vertexA || a.vertexB == b.vertexB;
}

struct PlanarSegment {
  MeshvaneVector2<double> a, b;
};

// Calls test(i, j) with i < j for pairs of segments whose bounding boxes, widened by a margin,
// overlap, until test returns true; returns whether it did. Every pair for which
// IntersectSegments2D can report a crossing on both segments is among them, apart from pairs of
// nearly parallel segments within 1e-6 of an axis direction, whose parameters that function
// reports from one coordinate only and which are farther apart than its tolerance. Segments with a
// non-finite coordinate are never paired. Throws std::bad_alloc when memory runs out.
template <class Test>
bool AnyNearbySegmentPair(std::span<const PlanarSegment> segments, Test&& test) {
  struct Box {
    double low[2], high[2];
    uint32_t index;
  };
  std::vector<Box> boxes;
  boxes.reserve(segments.size());
  double extentLow[2] = {HUGE_VAL, HUGE_VAL}, extentHigh[2] = {-HUGE_VAL, -HUGE_VAL}, largest = 0.0;
  for (uint32_t i = 0; i < segments.size(); ++i) {
    const PlanarSegment& segment = segments[i];
    const double c[2][2] = {{segment.a.x, segment.a.y}, {segment.b.x, segment.b.y}};
    if (!std::isfinite(c[0][0]) || !std::isfinite(c[0][1]) || !std::isfinite(c[1][0]) || !std::isfinite(c[1][1])) {
      continue;
    }
    Box box;
    for (int k = 0; k < 2; ++k) {
      box.low[k] = std::min(c[0][k], c[1][k]);
      box.high[k] = std::max(c[0][k], c[1][k]);
      extentLow[k] = std::min(extentLow[k], box.low[k]);
      extentHigh[k] = std::max(extentHigh[k], box.high[k]);
      largest = std::max({largest, std::fabs(box.low[k]), std::fabs(box.high[k])});
    }
    box.index = i;
    boxes.push_back(box);
  }
  if (boxes.size() < 2) return false;
  // A reported crossing lies within a few times 1e-6 of both segments; the rest covers rounding.
  const double margin = 1e-5 + 1e-7 * largest;
  // Sweep along the longer side of the whole set, so that few boxes are open at once.
  const int axis = extentHigh[0] - extentLow[0] >= extentHigh[1] - extentLow[1] ? 0 : 1, other = 1 - axis;
  std::sort(boxes.begin(), boxes.end(), [axis](const Box& x, const Box& y) {
    return x.low[axis] < y.low[axis] || (x.low[axis] == y.low[axis] && x.index < y.index);
  });
  std::vector<const Box*> open;
  for (const Box& box : boxes) {
    const double start = box.low[axis] - 2.0 * margin;
    size_t kept = 0;
    for (const Box* candidate : open) {
      if (candidate->high[axis] < start) continue;
      open[kept++] = candidate;
      if (candidate->high[other] + 2.0 * margin < box.low[other] || box.high[other] + 2.0 * margin < candidate->low[other]) {
        continue;
      }
      if (test(std::min(candidate->index, box.index), std::max(candidate->index, box.index))) return true;
    }
    open.resize(kept);
    open.push_back(&box);
  }
  return false;
}

}  // namespace Meshvane
