// Window merging: before a window is propagated, it and a window that ends exactly where it begins
// (or begins where it ends) on the same edge are replaced by one window with a single
// pseudo-source, chosen so that the merged window gives both outer ends their distances, when
// that window reproduces both within a tight error bound (Surazhsky et al. 2005, section 4). The
// bound travels with the merged window, so merged windows can be merged again only while the
// accumulated error stays small. Far fewer windows reach the propagation on large charts.
#include <algorithm>
#include <cmath>

#include "uv/charts/GeodesicPropagator.h"

namespace Meshvane {
namespace {

constexpr double kEpsilon = 1.1920928955078125e-7;    // 2^-23
constexpr double kTinyDifference = 2.220446049250313e-16;  // 2^-52
// The merged window may be wrong by this fraction of the distance at its worst test point, and by
// the larger fraction once the error the two windows carried is added.
constexpr double kMaxRelativeError = 0.001;
constexpr double kMaxRelativeBound = 0.01;

int Sign(double v) { return v >= 0.0 ? 1 : -1; }

// The edge point where the directions to the window's pseudo-source and to (x, y) are parallel:
// where the two distance functions are furthest apart inside the window, if anywhere.
bool ParallelPoint(const GeodesicWindow& w, double x, double y, double& p) {
  const double sy2 = w.sy * w.sy, y2 = y * y;
  const double a = y2 - sy2;
  const double b = 2.0 * (sy2 * x - w.sx * y2);
  const double c = w.sx * w.sx * y2 - x * x * sy2;
  auto inside = [&](double q) { return q >= w.b0 && q <= w.b1; };
  if (std::fabs(a) > kEpsilon) {
    const double disc = b * b - 4.0 * a * c;
    if (!(disc > 0.0)) return false;
    const double root = std::sqrt(disc);
    const double first = (root - b) / (2.0 * a);
    if (inside(first)) {
      p = first;
      return true;
    }
    const double second = (-b - root) / (2.0 * a);
    if (inside(second)) {
      p = second;
      return true;
    }
    return false;
  }
  if (b == 0.0) return false;
  const double q = -c / b;
  if (!inside(q)) return false;
  p = q;
  return true;
}

}  // namespace

GeodesicWindowMerge MergeAdjacentWindows(const GeodesicWindow& left, const GeodesicWindow& right) {
  GeodesicWindowMerge result;
  const double f = left.b0, g = right.b1;
  const double dR = std::sqrt(std::max(0.0, right.sy * right.sy + (g - right.sx) * (g - right.sx))) + right.sigma;
  const double dL = std::sqrt(std::max(0.0, left.sy * left.sy + (f - left.sx) * (f - left.sx))) + left.sigma;
  const double C = dR - dL;
  if (std::fabs(C) < kTinyDifference) return result;

  // Q: where the lines from the outer ends through the two pseudo-sources meet.
  double qx = kGeodesicUnreached, qy = kGeodesicUnreached;
  {
    const double ux = left.sx - f, uy = left.sy;
    const double vx = right.sx - g, vy = right.sy;
    const double det = ux * vy - uy * vx;
    if (std::fabs(det) >= kEpsilon) {
      // (f, 0) + t u = (g, 0) + s v
      const double t = ((g - f) * vy) / det;
      qx = f + t * ux;
      qy = t * uy;
    }
  }

  // The pseudo-sources (x, y) with sigma that give both outer ends their distances lie on one
  // curve; x is taken in the middle of the range where sigma is neither negative nor above the
  // end distances.
  const double G = (g - f) / C;
  const double Cp = (f * f - g * g - dL * dL + dR * dR) / (2.0 * C);
  const double h = Cp / G;
  const double i1 = (dL - Cp) / G, i2 = (dR - Cp) / G;
  double m;
  if (G >= 0.0) {
    m = std::min(i1, i2);
    if (!(-h <= m)) return result;
  } else {
    m = std::max(i1, i2);
    if (!(m <= -h)) return result;
  }
  const double x = (m - h) / 2.0;
  const double y2 = x * (2.0 * G * (Cp - dL) + 2.0 * f) + x * x * (G * G - 1.0) + ((dL - Cp) * (dL - Cp) - f * f);
  if (y2 < 0.0) return result;
  const double y = std::sqrt(y2);
  const double sigma = G * x + Cp;

  const double s1 = (x - f) * left.sy - y * (left.sx - f);
  const double s2 = (x - g) * right.sy - y * (right.sx - g);
  if (!(Sign(s1) != Sign(s2) || s1 == 0.0 || s2 == 0.0)) return result;
  if (qx < kGeodesicUnreached && 0.0 < qy && qy < y) return result;
  if (sigma == kGeodesicUnreached) return result;
  // A non-finite pseudo-source (from near-cancelling terms) would pass every test below.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(sigma)) return result;

  auto test = [&](double p, double reference) {
    const double error = std::fabs(std::sqrt((x - p) * (x - p) + y * y) + sigma - reference);
    if (error > result.maxError) {
      result.maxError = error;
      result.reference = reference;
    }
  };
  test(left.b0, left.sigma + left.d0);
  test(left.b1, left.sigma + left.d1);
  test(right.b0, right.sigma + right.d0);
  test(right.b1, right.sigma + right.d1);
  for (const GeodesicWindow* w : {&left, &right}) {
    double p;
    if (ParallelPoint(*w, x, y, p)) test(p, w->DistanceAt(p));
  }

  result.bound = result.maxError + std::max(left.error, right.error);
  result.accepted =
      result.bound / result.reference < kMaxRelativeBound && result.maxError / result.reference < kMaxRelativeError;
  GeodesicWindow& merged = result.merged;
  merged.b0 = f;
  merged.b1 = g;
  merged.sx = x;
  merged.sy = y;
  merged.sigma = sigma;
  merged.d0 = std::sqrt((f - x) * (f - x) + y * y);
  merged.d1 = std::sqrt((g - x) * (g - x) + y * y);
  merged.sourceVertex = kChartNone;
  merged.error = result.bound;
  return result;
}

void MergingGeodesicPropagator::PopNextWindow(GeodesicWindow& window) {
  while (true) {
    const uint32_t popped = PopQueue();
    GeodesicWindow& R = _pool[popped].window;
    GeodesicEdge& edge = edges[R.edge];
    std::vector<GeodesicListedWindow>& list = edge.windows;
    const bool indexed = edge.indexedCount != 0;
    // A neighbour ends exactly where R begins or begins where it ends, so an indexed list offers
    // only the entries near R, in list order.
    if (indexed) {
      const double margin = GeodesicNearbyMargin(edge.length, R.b0, R.b1);
      GatherNearbyEntries(edge, R.b0 - margin, R.b1 + margin, _nearby);
    }
    const size_t count = indexed ? _nearby.size() : list.size();

    bool merged = false;
    for (size_t n = 0; n < count; ++n) {
      const size_t i = indexed ? _nearby[n] : n;
      const GeodesicListedWindow& listed = list[i];
      // Ends compare exactly, and only within one frame and one direction of travel: a window
      // measured from the other end, or arriving through the other face, describes another
      // distance field beyond the edge. The popped window is off the queue, so the queue test
      // also passes over its own entry.
      const bool rightIsPopped = R.b0 == listed.b1;
      if (!rightIsPopped && R.b1 != listed.b0) continue;
      if (listed.window == kChartNone || listed.startVertex != R.startVertex || listed.window == popped) continue;
      const PooledWindow& neighbour = _pool[listed.window];
      if (_queueSlots[listed.window] == kChartNone || neighbour.window.face != R.face) continue;
      const GeodesicWindow& W = neighbour.window;
      const GeodesicWindowMerge merge = rightIsPopped ? MergeAdjacentWindows(W, R) : MergeAdjacentWindows(R, W);
      if (!merge.accepted) continue;

      const uint32_t removed = listed.window;
      Dequeue(removed);
      FreeWindow(removed);
      if (indexed) {
        list[i].window = kChartNone;
        ++edge.emptyEntries;
      } else {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      }
      R.b0 = merge.merged.b0;
      R.b1 = merge.merged.b1;
      R.sx = merge.merged.sx;
      R.sy = merge.merged.sy;
      R.sigma = merge.merged.sigma;
      R.d0 = merge.merged.d0;
      R.d1 = merge.merged.d1;
      R.sourceVertex = kChartNone;
      R.error = merge.merged.error;
      if (indexed) {
        const uint32_t own = _pool[popped].listPosition;
        list[own].b0 = R.b0;
        list[own].b1 = R.b1;
        // The merged window reaches beyond what the index holds for it.
        if (own < edge.indexedCount) edge.indexGrown.push_back(own);
      } else {
        for (GeodesicListedWindow& own : list) {
          if (own.window != popped) continue;
          own.b0 = R.b0;
          own.b1 = R.b1;
          break;
        }
      }
      Enqueue(popped);
      OrganiseList(edge);
      merged = true;
      break;
    }
    if (merged) continue;

    window = R;
    return;
  }
}

}  // namespace Meshvane
