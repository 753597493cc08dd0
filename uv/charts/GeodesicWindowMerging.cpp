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
    GeodesicWindowNode* popped = _heap.Pop();
    std::vector<GeodesicWindowEntry>& list = edges[popped->window.edge].windows;
    size_t own = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].node == popped) {
        own = i;
        break;
      }
    }

    bool merged = false;
    for (size_t i = 0; i < list.size() && own < list.size(); ++i) {
      if (i == own || !list[i].node) continue;
      const GeodesicWindow& R = popped->window;
      const GeodesicWindow& W = list[i].window;
      // Ends compare only within one frame and one direction of travel: a window measured from the
      // other end, or arriving through the other face, describes another distance field beyond
      // the edge.
      if (W.startVertex != R.startVertex || W.face != R.face) continue;
      const bool rightIsPopped = R.b0 == W.b1;
      if (!rightIsPopped && R.b1 != W.b0) continue;
      const GeodesicWindowMerge merge = rightIsPopped ? MergeAdjacentWindows(W, R) : MergeAdjacentWindows(R, W);
      if (!merge.accepted) continue;

      _heap.Remove(list[i].node);
      delete list[i].node;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < own) --own;
      GeodesicWindow& rewritten = list[own].window;
      rewritten.b0 = merge.merged.b0;
      rewritten.b1 = merge.merged.b1;
      rewritten.sx = merge.merged.sx;
      rewritten.sy = merge.merged.sy;
      rewritten.sigma = merge.merged.sigma;
      rewritten.d0 = merge.merged.d0;
      rewritten.d1 = merge.merged.d1;
      rewritten.sourceVertex = kChartNone;
      rewritten.error = merge.merged.error;
      list[own].node = nullptr;
      delete popped;
      Enqueue(list[own]);
      merged = true;
      break;
    }
    if (merged) continue;

    if (own < list.size()) list[own].node = nullptr;
    window = popped->window;
    delete popped;
    return;
  }
}

}  // namespace Meshvane
