// Window propagation: the first windows around the source, the crossing of one face by a window
// (its children on the two far edges, and vertex sources at boundary and saddle vertices), the
// clipping of a new window against the windows already on its edge, and the vertices that no
// window end came near. Degenerate geometry is absorbed by the 2^-23 tests: near-parallel lines
// do not intersect, windows not longer than 2^-23 are not placed, windows on boundary edges are
// popped without effect.
#include "uv/charts/GeodesicPropagator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "core/Angles.h"

namespace Meshvane {
namespace {

// 2^-23: the degeneracy threshold of lengths, determinants and interval ends.
constexpr double kEpsilon = 1.1920928955078125e-7;
// 2 pi rounded to float: a vertex whose angle sum is exactly that (a flat interior vertex summed
// in float) is no saddle.
constexpr double kTwoPiFloat = static_cast<double>(2.0f * kPiFloat);
// Overlaps up to this length are always taken from the new window, and spare pieces no longer are
// dropped.
constexpr double kTinyOverlap = 1e-5;
// A window end this close to a vertex sets the vertex's distance.
constexpr double kVertexReach = 0.01;

struct Point2 {
  double x, y;
};

double Distance(Point2 a, Point2 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

// The intersection of the line through s and p with the segment from x0 to x1: found unless the
// lines are near parallel, valid when it lies on the segment. A hit within 2^-23 of the segment's
// parameter range counts as on it, at the end point: the boundary ray of a window often passes
// exactly through the far corner (on any regular grid), and rounding may put the hit just past
// the corner on both far edges at once, which would leave the wedge of the face beyond the window
// without a child.
struct FarEdgeHit {
  Point2 point{0.0, 0.0};
  bool found = false;
  bool valid = false;
};

FarEdgeHit IntersectFarEdge(Point2 s, Point2 p, Point2 x0, Point2 x1) {
  // s + t (p - s) = x0 + u (x1 - x0)
  const double dx = p.x - s.x, dy = p.y - s.y;
  const double ex = x1.x - x0.x, ey = x1.y - x0.y;
  const double rx = x0.x - s.x, ry = x0.y - s.y;
  const double det = ex * dy - dx * ey;
  FarEdgeHit hit;
  if (std::fabs(det) < kEpsilon) return hit;
  double u = (dx * ry - dy * rx) / det;
  hit.found = true;
  hit.valid = u >= -kEpsilon && u <= 1.0 + kEpsilon;
  if (hit.valid) u = std::clamp(u, 0.0, 1.0);
  hit.point = {x0.x + u * ex, x0.y + u * ey};
  return hit;
}

uint32_t OtherEnd(const GeodesicEdge& edge, uint32_t vertex) {
  return edge.vertex0 == vertex ? edge.vertex1 : edge.vertex0;
}

uint32_t OtherFace(const GeodesicEdge& edge, uint32_t face) { return edge.face0 == face ? edge.face1 : edge.face0; }

bool IsEmpty(const GeodesicWindow& window) { return !(window.b0 < window.b1); }

// Measures a window from the other end of its edge, which then is its start vertex.
void TurnRound(GeodesicWindow& w, double length, uint32_t startVertex) {
  const double b0 = w.b0, b1 = w.b1;
  w.startVertex = startVertex;
  std::swap(w.d0, w.d1);
  w.b0 = std::max(0.0, length - b1);
  if (w.b0 < kEpsilon) w.b0 = 0.0;
  w.b1 = length - b0;
  w.sx = length - w.sx;
}

// The length two intervals of one frame share (not above 0 when they do not overlap).
double OverlapLength(double e0, double e1, const GeodesicWindow& n) {
  return (e1 - e0) + (n.b1 - n.b0) - (std::max({e0, e1, n.b0, n.b1}) - std::min({e0, e1, n.b0, n.b1}));
}

double QueueKey(const GeodesicWindow& w) { return -(w.sigma + std::min(w.d0, w.d1)); }

// An index is rebuilt once the entries it does not cover (new, grown or empty) reach the square root
// of 64 times the list length, which balances its sorting against the scans of those entries.
constexpr size_t kReindexFactor = 64;

}  // namespace

// A margin around an interval [b0, b1] on an edge of this length beyond which no window can
// overlap it by rounding: the overlap sums three differences of values no larger than these,
// each rounded within 2^-52 of the largest.
double GeodesicNearbyMargin(double length, double b0, double b1) {
  return 1e-9 * (length + std::fabs(b0) + std::fabs(b1));
}

namespace {

}  // namespace

// ---- records ----

void GeodesicVertex::ResetRun() {
  distance = kGeodesicUnreached;
  gap = kGeodesicUnreached;
  fromEdge = kChartNone;
  walkDone = false;
}

double GeodesicVertex::CornerAngle(const GeodesicVertex& a, const GeodesicVertex& b) const {
  const MeshvaneVector3<double> da = a.position - position, db = b.position - position;
  const double lengths = da.Length() * db.Length();
  if (!(lengths > 0.0)) return 0.0;
  // Rounding can push the cosine of a straight or zero angle just past +-1.
  return std::acos(std::clamp(da.Dot(db) / lengths, -1.0, 1.0));
}

void GeodesicVertex::PlaceInEdgeFrame(const GeodesicVertex& end, const MeshvaneVector3<double>& p, double& x,
                                      double& y) const {
  const MeshvaneVector3<double> axis = end.position - position, q = p - position;
  const double length = axis.Length();
  x = axis.Dot(q) / length;
  y = axis.Cross(q).Length() / length;
}

uint32_t GeodesicFace::OppositeEdge(uint32_t vertex) const {
  for (int k = 0; k < 3; ++k) {
    if (vertices[k] == vertex) return edges[(k + 1) % 3];
  }
  return kChartNone;
}

uint32_t GeodesicFace::EdgeBetween(uint32_t a, uint32_t b) const {
  for (int k = 0; k < 3; ++k) {
    const uint32_t p = vertices[k], q = vertices[(k + 1) % 3];
    if ((p == a && q == b) || (p == b && q == a)) return edges[k];
  }
  return kChartNone;
}

uint32_t GeodesicFace::ThirdCorner(uint32_t a, uint32_t b) const {
  for (const uint32_t v : vertices) {
    if (v != a && v != b) return v;
  }
  return kChartNone;
}

double GeodesicWindow::ReachAt(double p) const { return std::sqrt((p - sx) * (p - sx) + sy * sy); }

double GeodesicWindow::DistanceAt(double p) const { return sigma + ReachAt(p); }

// ---- propagator ----

// What one comparison of a new window N with a listed window E did. The spare windows are read
// only when their flag is set; a comparison resets the flags alone, as most comparisons find no
// overlap and clearing two whole windows each time would cost more than the comparison.
struct GeodesicPropagator::Overlap {
  bool existingChanged = false;
  bool existingEmpty = false;
  bool incomingEmpty = false;
  bool hasExistingSpare = false;
  bool hasIncomingSpare = false;
  GeodesicWindow existingSpare;
  GeodesicWindow incomingSpare;

  void ResetFlags() {
    existingChanged = existingEmpty = incomingEmpty = hasExistingSpare = hasIncomingSpare = false;
  }
};

GeodesicPropagator::GeodesicPropagator() = default;

GeodesicPropagator::~GeodesicPropagator() = default;

void GeodesicPropagator::ReleaseWindows() {
  _queue.clear();
  _pool.clear();
  _queueSlots.clear();
  _freeWindows.clear();
  for (GeodesicEdge& edge : edges) {
    edge.windows.clear();
    edge.listStart = kChartNone;
    edge.unindexable = false;
    edge.indexedCount = 0;
    edge.emptyEntries = 0;
    edge.indexOrder.clear();
    edge.indexB0.clear();
    edge.indexB1.clear();
    edge.indexReach.clear();
    edge.indexGrown.clear();
  }
}

// ---- edge lists ----

void GeodesicPropagator::ListWindow(uint32_t index) {
  const GeodesicWindow& window = _pool[index].window;
  GeodesicEdge& edge = edges[window.edge];
  if (edge.windows.size() == edge.emptyEntries) edge.listStart = window.startVertex;
  // An interval end that is not a number compares with nothing, so the index could not find it.
  if (window.startVertex != edge.listStart || std::isnan(window.b0) || std::isnan(window.b1)) edge.unindexable = true;
  if (edge.windows.size() >= kChartNone) throw std::bad_alloc();
  _pool[index].listPosition = static_cast<uint32_t>(edge.windows.size());
  edge.windows.push_back({window.b0, window.b1, window.startVertex, index});
}

void GeodesicPropagator::CompactList(GeodesicEdge& edge) {
  std::vector<GeodesicListedWindow>& list = edge.windows;
  size_t kept = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    if (list[k].window == kChartNone) continue;
    list[kept] = list[k];
    _pool[list[kept].window].listPosition = static_cast<uint32_t>(kept);
    ++kept;
  }
  list.resize(kept);
  edge.emptyEntries = 0;
}

void GeodesicPropagator::OrganiseList(GeodesicEdge& edge) {
  const size_t size = edge.windows.size();
  if (edge.unindexable) {
    if (edge.indexedCount != 0) {
      CompactList(edge);
      edge.indexedCount = 0;
      edge.indexGrown.clear();
    }
    return;
  }
  if (edge.indexedCount == 0) {
    if (size < indexedListLength) return;
  } else {
    const size_t uncovered = size - edge.indexedCount + edge.indexGrown.size() + edge.emptyEntries;
    if (uncovered * uncovered < kReindexFactor * size) return;
  }
  CompactList(edge);
  const std::vector<GeodesicListedWindow>& list = edge.windows;
  const size_t n = list.size();
  edge.indexOrder.resize(n);
  for (size_t k = 0; k < n; ++k) edge.indexOrder[k] = static_cast<uint32_t>(k);
  std::sort(edge.indexOrder.begin(), edge.indexOrder.end(),
            [&list](uint32_t a, uint32_t b) { return list[a].b0 < list[b].b0; });
  edge.indexB0.resize(n);
  edge.indexB1.resize(n);
  edge.indexReach.resize(n);
  double reach = -kGeodesicUnreached;
  for (size_t j = 0; j < n; ++j) {
    const GeodesicListedWindow& listed = list[edge.indexOrder[j]];
    edge.indexB0[j] = listed.b0;
    edge.indexB1[j] = listed.b1;
    reach = std::max(reach, listed.b1);
    edge.indexReach[j] = reach;
  }
  edge.indexedCount = static_cast<uint32_t>(n);
  edge.indexGrown.clear();
}

void GeodesicPropagator::GatherNearbyEntries(const GeodesicEdge& edge, double lo, double hi,
                                             std::vector<uint32_t>& positions) const {
  positions.clear();
  const std::vector<GeodesicListedWindow>& list = edge.windows;
  // Indexed entries starting before hi, back to where none of them reaches past lo.
  const auto indexedEnd = edge.indexB0.begin() + edge.indexedCount;
  const size_t below = static_cast<size_t>(std::lower_bound(edge.indexB0.begin(), indexedEnd, hi) - edge.indexB0.begin());
  for (size_t j = below; j-- > 0;) {
    if (!(edge.indexReach[j] > lo)) break;
    if (edge.indexB1[j] > lo && list[edge.indexOrder[j]].window != kChartNone) positions.push_back(edge.indexOrder[j]);
  }
  const auto near = [&](uint32_t k) { return list[k].window != kChartNone && list[k].b0 < hi && list[k].b1 > lo; };
  for (const uint32_t k : edge.indexGrown) {
    if (near(k)) positions.push_back(k);
  }
  for (size_t k = edge.indexedCount; k < list.size(); ++k) {
    if (near(static_cast<uint32_t>(k))) positions.push_back(static_cast<uint32_t>(k));
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// ---- pool and queue ----

uint32_t GeodesicPropagator::AllocateWindow(const GeodesicWindow& window) {
  uint32_t index;
  if (!_freeWindows.empty()) {
    index = _freeWindows.back();
    _freeWindows.pop_back();
  } else {
    if (_pool.size() >= kChartNone) throw std::bad_alloc();
    index = static_cast<uint32_t>(_pool.size());
    _pool.emplace_back();
    _queueSlots.push_back(kChartNone);
  }
  _pool[index].window = window;
  _queueSlots[index] = kChartNone;
  return index;
}

void GeodesicPropagator::FreeWindow(uint32_t window) { _freeWindows.push_back(window); }

// The sifts move the window being placed through a hole instead of exchanging it level by level;
// the comparisons are those of exchanges, so the order is the same.
void GeodesicPropagator::PlaceInQueue(size_t slot, const QueueSlot& entry) {
  _queue[slot] = entry;
  _queueSlots[entry.window] = static_cast<uint32_t>(slot);
}

void GeodesicPropagator::SiftUp(size_t i) {
  const QueueSlot moving = _queue[i];
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!(moving.key > _queue[parent].key)) break;
    PlaceInQueue(i, _queue[parent]);
    i = parent;
  }
  PlaceInQueue(i, moving);
}

void GeodesicPropagator::SiftDown(size_t i) {
  const size_t count = _queue.size();
  const QueueSlot moving = _queue[i];
  while (true) {
    size_t largest = i;
    double largestKey = moving.key;
    const size_t left = 2 * i + 1, right = 2 * i + 2;
    if (left < count && _queue[left].key > largestKey) {
      largest = left;
      largestKey = _queue[left].key;
    }
    if (right < count && _queue[right].key > largestKey) largest = right;
    if (largest == i) break;
    PlaceInQueue(i, _queue[largest]);
    i = largest;
  }
  PlaceInQueue(i, moving);
}

void GeodesicPropagator::Enqueue(uint32_t window) {
  if (_queue.size() >= kChartNone) throw std::bad_alloc();
  _queue.push_back({QueueKey(_pool[window].window), window});
  SiftUp(_queue.size() - 1);
}

// The last window moves into the freed top, or any freed slot, and sifts down when its key is
// smaller than the removed window's, up otherwise.
uint32_t GeodesicPropagator::PopQueue() {
  const QueueSlot removed = _queue[0];
  _queueSlots[removed.window] = kChartNone;
  if (_queue.size() == 1) {
    _queue.pop_back();
    return removed.window;
  }
  PlaceInQueue(0, _queue.back());
  _queue.pop_back();
  if (removed.key > _queue[0].key) SiftDown(0);
  return removed.window;
}

void GeodesicPropagator::Dequeue(uint32_t window) {
  const uint32_t i = _queueSlots[window];
  if (i == kChartNone) return;
  const double key = _queue[i].key;
  _queueSlots[window] = kChartNone;
  if (i == _queue.size() - 1) {
    _queue.pop_back();
    return;
  }
  PlaceInQueue(i, _queue.back());
  _queue.pop_back();
  if (_queue[i].key < key) {
    SiftDown(i);
  } else {
    SiftUp(i);
  }
}

void GeodesicPropagator::QueueWindow(const GeodesicWindow& window) {
  const uint32_t index = AllocateWindow(window);
  ListWindow(index);
  Enqueue(index);
  ++_statistics.windowsCreated;
  OrganiseList(edges[window.edge]);
}

void GeodesicPropagator::Initialise(uint32_t source) {
  ReleaseWindows();
  for (GeodesicVertex& vertex : vertices) vertex.ResetRun();
  _statistics = Statistics();
  _source = source;
  if (source >= vertices.size()) return;

  // The edges opposite the source, in edge order.
  std::vector<uint32_t> firstEdges;
  for (const uint32_t f : vertices[source].faces) {
    const uint32_t e = faces[f].OppositeEdge(source);
    if (e != kChartNone && edges[e].vertex0 != source && edges[e].vertex1 != source) firstEdges.push_back(e);
  }
  std::sort(firstEdges.begin(), firstEdges.end());
  firstEdges.erase(std::unique(firstEdges.begin(), firstEdges.end()), firstEdges.end());

  const GeodesicVertex& s = vertices[source];
  for (const uint32_t e : firstEdges) {
    const GeodesicEdge& edge = edges[e];
    GeodesicVertex& v0 = vertices[edge.vertex0];
    GeodesicVertex& v1 = vertices[edge.vertex1];
    GeodesicWindow window;
    window.edge = e;
    window.startVertex = edge.vertex0;
    window.sourceVertex = source;
    window.b0 = 0.0;
    window.b1 = edge.length;
    window.d0 = (v0.position - s.position).Length();
    window.d1 = (v1.position - s.position).Length();
    v0.PlaceInEdgeFrame(v1, s.position, window.sx, window.sy);
    window.sigma = 0.0;
    const bool sourceInFace0 = edge.face0 != kChartNone && faces[edge.face0].ThirdCorner(edge.vertex0, edge.vertex1) == source;
    window.face = sourceInFace0 ? edge.face0 : edge.face1;
    QueueWindow(window);

    v0.distance = std::min(v0.distance, window.d0);
    v1.distance = std::min(v1.distance, window.d1);
    v0.gap = 0.0;
    v1.gap = 0.0;
    if (v0.distance == window.d0) v0.fromEdge = e;
    if (v1.distance == window.d1) v1.fromEdge = e;
  }
  vertices[source].distance = 0.0;
}

void GeodesicPropagator::PopNextWindow(GeodesicWindow& window) { window = _pool[PopQueue()].window; }

void GeodesicPropagator::Propagate() {
  GeodesicWindow window;
  while (!_queue.empty()) {
    PopNextWindow(window);
    ++_statistics.windowsPropagated;
    PropagateWindow(window);
  }
  FillUnreachedVertices();
}

void GeodesicPropagator::PropagateWindow(const GeodesicWindow& w) {
  const GeodesicEdge& edge = edges[w.edge];
  if (edge.face0 == kChartNone || edge.face1 == kChartNone || std::fabs(w.b1 - w.b0) <= kEpsilon) return;

  // The face to cross, in the window's edge frame: I at the origin, I' on +x, the far corner J
  // below the axis, the pseudo-source S above it.
  const uint32_t F = OtherFace(edge, w.face);
  const GeodesicFace& face = faces[F];
  const uint32_t I = w.startVertex;
  const uint32_t Ip = OtherEnd(edge, I);
  const uint32_t J = face.ThirdCorner(I, Ip);
  if (J == kChartNone) return;
  const uint32_t e = face.EdgeBetween(I, J);
  const uint32_t ep = face.EdgeBetween(Ip, J);
  const double L = edge.length;
  double fx, fy;
  vertices[I].PlaceInEdgeFrame(vertices[Ip], vertices[J].position, fx, fy);
  const Point2 pI{0.0, 0.0}, pIp{L, 0.0}, pJ{fx, -fy}, S{w.sx, w.sy};
  const double c1 = std::min(w.b1, L);

  FarEdgeHit A0 = IntersectFarEdge(S, {w.b0, 0.0}, pI, pJ);
  if (!A0.found && std::fabs(w.b0) < kEpsilon) A0 = {pI, true, true};
  const FarEdgeHit B0 = IntersectFarEdge(S, {w.b0, 0.0}, pIp, pJ);
  const FarEdgeHit A1 = IntersectFarEdge(S, {c1, 0.0}, pI, pJ);
  FarEdgeHit B1 = IntersectFarEdge(S, {c1, 0.0}, pIp, pJ);
  if (!B1.found && std::fabs(L - c1) < kEpsilon) B1 = {pIp, true, true};

  // A child of w on a far edge (from J towards K), its pseudo-source unfolded into the child's
  // frame.
  auto placeChild = [&](uint32_t childEdge, Point2 pK, double b0, double b1, double d0, double d1) {
    if (!(b1 - b0 > kEpsilon)) return;
    const double kx = pK.x - pJ.x, ky = pK.y - pJ.y;
    const double length = std::sqrt(kx * kx + ky * ky);
    if (!(length > 0.0)) return;
    const double qx = S.x - pJ.x, qy = S.y - pJ.y;
    GeodesicWindow child;
    child.edge = childEdge;
    child.startVertex = J;
    child.sourceVertex = w.sourceVertex;
    child.b0 = b0;
    child.b1 = b1;
    child.d0 = d0;
    child.d1 = d1;
    child.sx = (kx * qx + ky * qy) / length;
    child.sy = std::fabs(kx * qy - ky * qx) / length;
    child.sigma = w.sigma;
    child.face = F;
    child.parentEdge = w.edge;
    child.error = w.error;
    InsertWindow(child);
  };
  // A window with vertex V as its pseudo-source on a far edge from J towards K.
  auto placeVertexSource = [&](uint32_t V, uint32_t childEdge, uint32_t K, double sigma, double b1, double d0,
                               double d1) {
    if (!(b1 > kEpsilon)) return;
    GeodesicWindow child;
    child.edge = childEdge;
    child.startVertex = J;
    child.sourceVertex = V;
    child.b0 = 0.0;
    child.b1 = b1;
    child.d0 = d0;
    child.d1 = d1;
    vertices[J].PlaceInEdgeFrame(vertices[K], vertices[V].position, child.sx, child.sy);
    child.sigma = sigma;
    child.face = F;
    child.parentEdge = w.edge;
    child.error = w.error;
    InsertWindow(child);
  };
  auto isVertexSource = [&](uint32_t v) {
    return vertices[v].isBoundary || vertices[v].angleSum > kTwoPiFloat;
  };

  if (A0.valid && B1.valid && !A1.valid && !B0.valid) {
    // The window covers J: one child on each far edge, both starting at J.
    placeChild(e, pI, 0.0, w.b0 == 0.0 ? edges[e].length : Distance(pJ, A0.point), Distance(S, pJ),
               w.b0 == 0.0 ? Distance(S, pI) : Distance(S, A0.point));
    placeChild(ep, pIp, 0.0, c1 == L ? edges[ep].length : Distance(pJ, B1.point), Distance(S, pJ),
               c1 == L ? Distance(S, pIp) : Distance(S, B1.point));
  } else if (B0.valid && B1.valid) {
    double b0 = Distance(pJ, B0.point);
    if (b0 < kEpsilon) b0 = 0.0;
    placeChild(ep, pIp, b0, c1 == L ? edges[ep].length : Distance(pJ, B1.point), Distance(S, B0.point),
               c1 == L ? Distance(S, pIp) : Distance(S, B1.point));
    if (w.b0 == 0.0 && isVertexSource(I)) {
      const double sigma = w.sigma + w.d0;
      ++_statistics.vertexSources;
      placeVertexSource(I, ep, Ip, sigma, Distance(pJ, B0.point), edges[e].length, Distance(pI, B0.point));
      WalkAroundVertexSource(I, J, F, sigma, w);
    }
  } else if (!B0.valid && A0.valid && A1.valid) {
    double b0 = Distance(pJ, A1.point);
    if (b0 < kEpsilon) b0 = 0.0;
    placeChild(e, pI, b0, w.b0 == 0.0 ? edges[e].length : Distance(pJ, A0.point), Distance(S, A1.point),
               w.b0 == 0.0 ? Distance(S, pI) : Distance(S, A0.point));
    if (c1 == L && isVertexSource(Ip)) {
      const double sigma = w.sigma + w.d1;
      ++_statistics.vertexSources;
      placeVertexSource(Ip, e, I, sigma, Distance(pJ, A1.point), edges[ep].length, Distance(pIp, A1.point));
      WalkAroundVertexSource(Ip, J, F, sigma, w);
    }
  }
}

// Round V away from face F, starting across the edge V-J: when the walk meets the boundary or a
// rim vertex whose walk already ran, every face passed sends a window with V as its pseudo-source
// onto its edge opposite V. A walk that comes back to J emits nothing (V is then surrounded by
// windows of its own).
void GeodesicPropagator::WalkAroundVertexSource(uint32_t V, uint32_t J, uint32_t F, double sigma,
                                                const GeodesicWindow& parent) {
  if (vertices[J].walkDone) return;
  const uint32_t startEdge = faces[F].EdgeBetween(V, J);
  if (startEdge == kChartNone || edges[startEdge].face0 == kChartNone || edges[startEdge].face1 == kChartNone) return;
  vertices[J].walkDone = true;

  _walkEdges.clear();
  _walkFaces.clear();
  uint32_t face = OtherFace(edges[startEdge], F);
  uint32_t rim = J;
  // A manifold fan has at most as many faces as the vertex; the bound only guards the loop.
  for (size_t step = 0; step <= vertices[V].faces.size(); ++step) {
    const GeodesicFace& current = faces[face];
    const uint32_t K = current.ThirdCorner(V, rim);
    _walkEdges.push_back(current.OppositeEdge(V));
    _walkFaces.push_back(face);
    if (K == J) {
      ++_statistics.closedWalks;
      return;
    }
    if (K == kChartNone) return;
    const uint32_t spoke = current.EdgeBetween(V, K);
    if (vertices[K].walkDone || edges[spoke].face0 == kChartNone || edges[spoke].face1 == kChartNone) {
      const GeodesicVertex& source = vertices[V];
      for (size_t i = 0; i < _walkEdges.size(); ++i) {
        const GeodesicEdge& edge = edges[_walkEdges[i]];
        if (!(edge.length > kEpsilon)) continue;
        GeodesicWindow window;
        window.edge = _walkEdges[i];
        window.startVertex = edge.vertex0;
        window.sourceVertex = V;
        window.b0 = 0.0;
        window.b1 = edge.length;
        window.d0 = (vertices[edge.vertex0].position - source.position).Length();
        window.d1 = (vertices[edge.vertex1].position - source.position).Length();
        vertices[edge.vertex0].PlaceInEdgeFrame(vertices[edge.vertex1], source.position, window.sx, window.sy);
        window.sigma = sigma;
        window.face = _walkFaces[i];
        window.parentEdge = parent.edge;
        window.error = parent.error;
        ++_statistics.walkWindows;
        InsertWindow(window);
      }
      return;
    }
    face = OtherFace(edges[spoke], face);
    rim = K;
  }
}

void GeodesicPropagator::InsertWindow(const GeodesicWindow& window) {
  GeodesicEdge& edge = edges[window.edge];
  std::vector<GeodesicListedWindow>& list = edge.windows;
  const double length = edge.length;
  _work.clear();
  _work.push_back(window);
  Overlap overlap;
  for (size_t item = 0; item < _work.size(); ++item) {
    GeodesicWindow incoming = _work[item];
    bool incomingEmpty = false;
    bool anyRemoved = false;
    _spares.clear();
    // One comparison of the new window with a listed one that it overlaps by f > 0, measured from
    // the listed one's start; true when the new window is used up.
    const auto compare = [&](GeodesicListedWindow& listed, double f) {
      PooledWindow& existing = _pool[listed.window];
      overlap.ResetFlags();
      ResolveWindowOverlap(existing.window, incoming, f, overlap);
      if (overlap.existingChanged) {
        listed.b0 = existing.window.b0;
        listed.b1 = existing.window.b1;
        const bool wasQueued = _queueSlots[listed.window] != kChartNone;
        if (wasQueued) Dequeue(listed.window);
        if (overlap.existingEmpty) {
          FreeWindow(listed.window);
          listed.window = kChartNone;
          ++edge.emptyEntries;
          anyRemoved = true;
        } else if (wasQueued) {
          Enqueue(listed.window);
        }
      }
      // Every spare piece of a listed window is kept, not only the last comparison's: a piece
      // dropped here would leave its part of the edge without a window.
      if (overlap.hasExistingSpare) _spares.push_back(overlap.existingSpare);
      if (overlap.hasIncomingSpare) _work.push_back(overlap.incomingSpare);
      return overlap.incomingEmpty;
    };

    if (edge.indexedCount != 0 && !std::isnan(incoming.b0) && !std::isnan(incoming.b1)) {
      // Every listed window is measured from listStart, so the new one turns round at most once,
      // at the first listed window, and then meets only the windows near it; the others it
      // would not overlap.
      if (incoming.b0 < incoming.b1 && list.size() > edge.emptyEntries) {
        if (incoming.startVertex != edge.listStart) TurnRound(incoming, length, edge.listStart);
        const double margin = GeodesicNearbyMargin(length, incoming.b0, incoming.b1);
        GatherNearbyEntries(edge, incoming.b0 - margin, incoming.b1 + margin, _nearby);
        for (const uint32_t k : _nearby) {
          GeodesicListedWindow& listed = list[k];
          const double f = OverlapLength(listed.b0, listed.b1, incoming);
          if (f <= 0.0) continue;
          if (compare(listed, f)) {
            incomingEmpty = true;
            break;
          }
        }
      }
    } else {
      for (GeodesicListedWindow& listed : list) {
        if (listed.window == kChartNone) continue;
        // The comparison with a window the new one does not overlap only measures the new one
        // from the listed one's start: done here, on the list's copy of the interval.
        if (incoming.b0 >= incoming.b1) continue;
        if (incoming.startVertex != listed.startVertex) TurnRound(incoming, length, listed.startVertex);
        const double f = OverlapLength(listed.b0, listed.b1, incoming);
        if (f <= 0.0) continue;
        if (compare(listed, f)) {
          incomingEmpty = true;
          break;
        }
      }
      if (anyRemoved && edge.indexedCount == 0) CompactList(edge);
    }

    if (!incomingEmpty) _spares.push_back(incoming);
    for (const GeodesicWindow& added : _spares) {
      const uint32_t index = AllocateWindow(added);
      ListWindow(index);
      Enqueue(index);
      ++_statistics.windowsCreated;
      UpdateEndVertices(added);
    }
    OrganiseList(edge);
  }
}

// N is already measured from E's start and overlaps it by f > 0.
void GeodesicPropagator::ResolveWindowOverlap(GeodesicWindow& E, GeodesicWindow& N, double f, Overlap& overlap) const {
  const double dsx = E.sx - N.sx, dsy = E.sy - N.sy;
  if (dsx * dsx + dsy * dsy < kEpsilon && std::fabs(E.b0 - N.b0) < kEpsilon && std::fabs(E.b1 - N.b1) < kEpsilon &&
      std::fabs(E.sigma - N.sigma) < kEpsilon) {
    overlap.incomingEmpty = true;
    return;
  }

  // A window strictly inside the other: the outer one's part left of it is split off as a spare
  // piece (unless tiny), and the outer one goes on from the inner one's start.
  auto splitAt = [](GeodesicWindow& outer, double at, GeodesicWindow& spare, bool& hasSpare) {
    if (at - outer.b0 > kTinyOverlap) {
      spare = outer;
      spare.b1 = at;
      spare.d1 = outer.ReachAt(at);
      hasSpare = true;
    }
    outer.b0 = at;
    outer.d0 = outer.ReachAt(at);
  };
  if (E.b0 < N.b0 && N.b1 < E.b1) {
    splitAt(E, N.b0, overlap.existingSpare, overlap.hasExistingSpare);
    overlap.existingChanged = true;
  }
  if (E.b0 > N.b0 && E.b1 < N.b1) splitAt(N, E.b0, overlap.incomingSpare, overlap.hasIncomingSpare);

  const bool incomingStartsInside = E.b0 < N.b0 && N.b0 < E.b1;
  const bool existingStartsInside = N.b0 < E.b0 && E.b0 < N.b1;
  const bool incomingEndsFirst = N.b1 < E.b1;
  const bool atIncomingStart = incomingStartsInside || (!existingStartsInside && !incomingEndsFirst);

  auto trimIncoming = [&] {
    if (atIncomingStart) {
      N.b0 += f;
      N.d0 = N.ReachAt(N.b0);
    } else {
      N.b1 -= f;
      N.d1 = N.ReachAt(N.b1);
    }
    if (IsEmpty(N)) overlap.incomingEmpty = true;
  };

  if (f <= kTinyOverlap) {
    trimIncoming();
    return;
  }
  const double middle = (atIncomingStart ? N.b0 : E.b0) + f / 2.0;
  const bool identical = E.b0 == N.b0 && E.b1 == N.b1;
  if (E.DistanceAt(middle) < N.DistanceAt(middle)) {
    if (identical) {
      overlap.incomingEmpty = true;
    } else {
      trimIncoming();
    }
    return;
  }
  overlap.existingChanged = true;
  if (identical) {
    overlap.existingEmpty = true;
    return;
  }
  if (atIncomingStart) {
    E.b1 -= f;
    E.d1 = E.ReachAt(E.b1);
  } else {
    E.b0 += f;
    E.d0 = E.ReachAt(E.b0);
  }
  if (IsEmpty(E)) overlap.existingEmpty = true;
}

void GeodesicPropagator::UpdateEndVertices(const GeodesicWindow& window) {
  const GeodesicEdge& edge = edges[window.edge];
  GeodesicVertex& start = vertices[window.startVertex];
  GeodesicVertex& end = vertices[OtherEnd(edge, window.startVertex)];
  if (window.b0 < kVertexReach) {
    const double distance = window.sigma + window.d0;
    if (distance < start.distance) {
      start.distance = distance;
      start.gap = window.b0;
      start.fromEdge = window.edge;
    }
  }
  if (window.b1 > edge.length - kVertexReach) {
    const double distance = window.sigma + window.d1;
    if (distance < end.distance) {
      end.distance = distance;
      end.gap = edge.length - window.b1;
      end.fromEdge = window.edge;
    }
  }
}

void GeodesicPropagator::FillUnreachedVertices() {
  for (uint32_t v = 0; v < vertices.size(); ++v) {
    GeodesicVertex& vertex = vertices[v];
    if (!vertex.inFace || vertex.distance != kGeodesicUnreached) continue;
    for (const uint32_t e : vertex.edges) {
      const GeodesicEdge& edge = edges[e];
      for (const GeodesicListedWindow& listed : edge.windows) {
        if (listed.window == kChartNone) continue;
        const GeodesicWindow& w = _pool[listed.window].window;
        double value;
        if (w.startVertex == v) {
          value = w.sigma + w.d0;
          if (w.b0 < vertex.gap) {
            vertex.gap = w.b0;
            vertex.distance = value;
          } else if (w.b0 == vertex.gap) {
            vertex.distance = std::min(vertex.distance, value);
          }
        } else {
          value = w.sigma + w.d1;
          if (w.b1 > edge.length - vertex.gap) {
            vertex.gap = edge.length - w.b1;
            vertex.distance = value;
          } else if (w.b1 == edge.length - vertex.gap) {
            vertex.distance = std::min(vertex.distance, value);
          }
        }
        if (vertex.distance == value) vertex.fromEdge = e;
      }
    }
  }
}

}  // namespace Meshvane
