/*
 * Reduces a chart to a few vertices by collapsing edges cheapest first, and numbers the removed
 * vertices in order of removal. Initialise must run first: it copies the chart's connectivity,
 * gives each vertex the summed quadric of its planes and prices the edges. Simplify then feeds the
 * edges through a heap, checks each popped one and hands it to CollapseEdge, which rewires the
 * neighbourhood and prices kept's edges again. Vertices never move: a collapse keeps one end where
 * it is. The heap holds pointers into _items, which runs parallel to edges, so that array must not
 * be reallocated while the heap is in use.
 */
#include "uv/charts/ChartSimplifier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// The simplification stops at this many vertices.
constexpr uint64_t kSurvivors = 85;
// Costs below this count as this, so every key is at most -1e-6.
constexpr double kMinCost = 1e-6;
// In the first phase a collapse may cost at most this fraction of the chart's diagonal.
constexpr float kCostLimit = 0.9f;
// A collapse that would flip a face is retried at this many times its cost.
constexpr double kRetryFactor = 100.0;
// Lower bound for the sine of a face's first corner angle times the cosine of the turn of its
// normal. Being above zero, it rejects faces that collapse to a line as well as flipped ones.
constexpr float kMinOrientation = 1e-6f;

// Entries 0 to 8 are the matrix row by row, 9 to 11 the normal times d, 12 is d squared. The plane
// z = 2 is (0, 0, 1, -2) and sets entry 8 to 1, 11 to -2 and 12 to 4; a point at z = 5 then gives
// 25 - 20 + 4 = 9, its squared distance.
SimplifierQuadric PlaneQuadric(double a, double b, double c, double d) {
  return {a * a, a * b, a * c, a * b, b * b, b * c, a * c, b * c, c * c, a * d, b * d, c * d, d * d};
}

// The same products formed in single precision.
SimplifierQuadric PlaneQuadricInFloat(float a, float b, float c, float d) {
  return {a * a, a * b, a * c, a * b, b * b, b * c, a * c, b * c, c * c, a * d, b * d, c * d, d * d};
}

// A sign of 1 adds a plane or a whole sum; -1 takes out a plane that was counted twice.
void Accumulate(SimplifierQuadric& sum, const SimplifierQuadric& q, double sign) {
  for (size_t i = 0; i < sum.size(); ++i) sum[i] += sign * q[i];
}

// p^T M p + 2 (a d, b d, c d) . p + d^2.
double QuadricError(const SimplifierQuadric& q, const MeshvaneVector3<double>& p) {
  // The value is a sum of squared plane distances, but rounding can leave it slightly below zero,
  // so callers must clamp it before a square root.
  const double x = p.x, y = p.y, z = p.z;
  return x * (q[0] * x + q[1] * y + q[2] * z) + y * (q[3] * x + q[4] * y + q[5] * z) +
         z * (q[6] * x + q[7] * y + q[8] * z) + 2.0 * (q[9] * x + q[10] * y + q[11] * z) + q[12];
}

bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Keeps the order of the remaining entries; a value that is not in the list changes nothing.
void Erase(std::vector<uint32_t>& list, uint32_t value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

void AddUnique(std::vector<uint32_t>& list, uint32_t value) {
  if (!Contains(list, value)) list.push_back(value);
}

MeshvaneVector3<float> Normalised(MeshvaneVector3<float> v) {
  v.Normalize();
  return v;
}

}  // namespace

// Also the first step of Initialise, so one object can serve several charts. base, progress and
// diagonal keep their values until Initialise sets them again.
void ChartSimplifier::Release() {
  // The heap points into the items: empty it first.
  _heap.Clear();
  vertices = {};
  faces = {};
  edges = {};
  planes = {};
  history = {};
  _items = {};
  _planeMarks = {};
  _planeStamp = 0;
}

// Starts a new, empty set of marked planes without clearing the array: a plane is in the set only
// if its mark equals the current stamp. If planes 2 and 5 carry stamp 7, the next call returns 8
// and both read as unmarked. Taking a new stamp therefore ends the use of the previous set.
uint32_t ChartSimplifier::NextPlaneStamp() {
  if (_planeMarks.size() != planes.size()) {
    _planeMarks.assign(planes.size(), 0);
    _planeStamp = 0;
  }
  // Zero is the value of a mark never set, so when the counter wraps to 0 the old marks are wiped
  // and counting restarts at 1.
  if (++_planeStamp == 0) {
    std::fill(_planeMarks.begin(), _planeMarks.end(), 0u);
    _planeStamp = 1;
  }
  return _planeStamp;
}

MeshvaneVector3<double> ChartSimplifier::Position(uint32_t vertex) const {
  const MeshvaneVector3<float>& p = base->normalizedPositions[vertices[vertex].meshVertex];
  return {p.x, p.y, p.z};
}

HRESULT ChartSimplifier::AdvanceProgress() const { return progress ? progress->AdvanceSteps(1) : S_OK; }

// Stores the key as it stands at the call, so a retry has to be recorded before its key is
// multiplied.
void ChartSimplifier::Record(SimplifierEvent::Kind kind, uint8_t phase, const SimplifierHeapItem& item, uint32_t kept,
                            uint32_t removed) {
  if (recordHistory) history.push_back({kind, phase, item.edge, kept, removed, item.key});
}

// Advances progress by one step for the planes, one per vertex and one per edge; a negative result
// from the reporter ends it at once and is returned. Indices are taken over unchanged, so they
// must match the positions in the chart's arrays.
HRESULT ChartSimplifier::Initialise(const MeshChart& chart) {
  Release();
  return ReturnOutOfMemoryAsResult([&] {
    base = chart.base;
    progress = chart.progress;
    vertices.resize(chart.vertices.size());
    faces.resize(chart.faces.size());
    edges.resize(chart.edges.size());

    MeshvaneVector3<float> low(FLT_MAX, FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (size_t v = 0; v < vertices.size(); ++v) {
      const ChartVertex& from = chart.vertices[v];
      SimplifierVertex& to = vertices[v];
      to.index = from.index;
      to.meshVertex = from.originalVertex;
      // -1 marks a vertex that has not been removed; survivors keep it.
      to.level = -1;
      to.isBoundary = from.isBoundary;
      to.neighbours = from.ring;
      to.faces = from.faces;
      to.edges = from.edges;
      to.isRemoved = false;
      const MeshvaneVector3<float>& p = base->normalizedPositions[from.originalVertex];
      for (size_t k = 0; k < 3; ++k) {
        low[k] = std::min(low[k], p[k]);
        high[k] = std::max(high[k], p[k]);
      }
    }
    diagonal = (high - low).Length();
    for (size_t f = 0; f < faces.size(); ++f) {
      const ChartFace& from = chart.faces[f];
      SimplifierFace& to = faces[f];
      to.index = from.index;
      for (int k = 0; k < 3; ++k) {
        to.corners[k] = from.vertex[k];
        to.edges[k] = from.edge[k];
      }
      to.normal = base->faceNormals[from.originalFace];
    }
    for (size_t e = 0; e < edges.size(); ++e) {
      const ChartEdge& from = chart.edges[e];
      SimplifierEdge& to = edges[e];
      to.index = from.index;
      to.vertexA = from.vertexA;
      to.vertexB = from.vertexB;
      to.face0 = from.face0;
      to.face1 = from.face1;
      to.opposite0 = from.opposite0;
      to.opposite1 = from.opposite1;
      to.isBoundary = from.isBoundary;
    }

    // One plane per face, then one per boundary edge.
    for (size_t f = 0; f < faces.size(); ++f) {
      const MeshvaneVector3<float>& n = faces[f].normal;
      const MeshvaneVector3<double> p = Position(faces[f].corners[0]);
      // Chosen so that the first corner satisfies n . p + d = 0.
      const double d = -(n.x * p.x + n.y * p.y + n.z * p.z);
      const uint32_t plane = static_cast<uint32_t>(planes.size());
      planes.push_back(PlaneQuadric(n.x, n.y, n.z, d));
      for (const uint32_t corner : faces[f].corners) vertices[corner].planes.push_back(plane);
    }
    for (const SimplifierEdge& edge : edges) {
      if (!edge.isBoundary) continue;
      const MeshvaneVector3<float>& pA = base->normalizedPositions[vertices[edge.vertexA].meshVertex];
      const MeshvaneVector3<float>& pB = base->normalizedPositions[vertices[edge.vertexB].meshVertex];
      // This plane holds the boundary edge and stands upright on its face. In a flat chart the
      // face planes charge nothing for sliding a vertex along the surface; this one makes leaving
      // the line of the boundary cost something.
      const MeshvaneVector3<float> n = Normalised((pB - pA).Cross(faces[edge.face0].normal));
      const float d = -n.Dot(pA);
      const uint32_t plane = static_cast<uint32_t>(planes.size());
      planes.push_back(PlaneQuadricInFloat(n.x, n.y, n.z, d));
      vertices[edge.vertexA].planes.push_back(plane);
      vertices[edge.vertexB].planes.push_back(plane);
    }

    HRESULT result = AdvanceProgress();
    if (Failed(result)) return result;
    for (SimplifierVertex& vertex : vertices) {
      vertex.quadric.fill(0.0);
      // Summed in list order from zero, which CollapseEdge relies on when it later adds only the
      // new planes.
      for (const uint32_t plane : vertex.planes) Accumulate(vertex.quadric, planes[plane], 1.0);
      result = AdvanceProgress();
      if (Failed(result)) return result;
    }
    // Needs the quadrics of both ends, so it can only start once the vertex loop is done.
    for (uint32_t e = 0; e < edges.size(); ++e) {
      ComputeEdgeCost(e);
      result = AdvanceProgress();
      if (Failed(result)) return result;
    }
    return S_OK;
  });
}

// Prices keeping either end at its own position and stores the cheaper choice in removedEnd: 1
// removes vertexB, 0 removes vertexA.
void ChartSimplifier::ComputeEdgeCost(uint32_t e) {
  SimplifierEdge& edge = edges[e];
  const SimplifierVertex& A = vertices[edge.vertexA];
  const SimplifierVertex& B = vertices[edge.vertexB];
  SimplifierQuadric q = A.quadric;
  Accumulate(q, B.quadric, 1.0);
  // A plane of both ends counts once.
  const uint32_t stamp = NextPlaneStamp();
  // With planes {0, 1, 2} at A and {1, 2, 3} at B, the sum holds 1 and 2 twice; taking each out
  // once leaves planes 0 to 3 counted once each.
  for (const uint32_t plane : B.planes) _planeMarks[plane] = stamp;
  for (const uint32_t plane : A.planes) {
    if (_planeMarks[plane] == stamp) Accumulate(q, planes[plane], -1.0);
  }
  double error;
  // With just one end on the boundary that end is kept, whatever the other would cost, so the
  // outline is not pulled inwards.
  if (A.isBoundary && !B.isBoundary) {
    error = QuadricError(q, Position(edge.vertexA));
    edge.removedEnd = 1;
  } else if (B.isBoundary && !A.isBoundary) {
    error = QuadricError(q, Position(edge.vertexB));
    edge.removedEnd = 0;
  } else {
    error = QuadricError(q, Position(edge.vertexA));
    edge.removedEnd = 1;
    const double atB = QuadricError(q, Position(edge.vertexB));
    // Errors of 4 at A and 1 at B keep B at cost 1; a tie keeps A.
    if (atB < error) {
      error = atB;
      edge.removedEnd = 0;
    }
  }
  // The root turns the squared error into a length, which Simplify can compare with the chart's
  // diagonal.
  edge.cost = error < 0.0 ? 0.0 : std::sqrt(error);
}

bool ChartSimplifier::IsSkipped(uint32_t e, uint32_t kept, uint32_t removed) const {
  const SimplifierEdge& edge = edges[e];
  if (edge.isRemoved || kept == removed) return true;
  if (vertices[kept].isRemoved || vertices[removed].isRemoved) return true;
  // Collapsing an interior edge between two boundary vertices would pinch the chart.
  if (vertices[kept].isBoundary && vertices[removed].isBoundary && !edge.isBoundary) return true;
  return !CanCollapseTopologically(e, kept, removed);
}

bool ChartSimplifier::CanCollapseTopologically(uint32_t e, uint32_t kept, uint32_t removed) const {
  const SimplifierEdge& edge = edges[e];
  // No edge at an opposite corner may lie in a face with kept and in one with removed: the two
  // faces would become one face twice.
  for (const uint32_t o : {edge.opposite0, edge.isBoundary ? kChartNone : edge.opposite1}) {
    if (o == kChartNone) continue;
    for (const uint32_t x : vertices[o].edges) {
      const SimplifierEdge& other = edges[x];
      // Example: o has just the neighbours kept, removed and w. The edge from o to w lies between
      // the faces (o, w, kept) and (o, w, removed), which the collapse would lay on top of each
      // other.
      if ((other.opposite0 == kept && other.opposite1 == removed) ||
          (other.opposite0 == removed && other.opposite1 == kept)) {
        return false;
      }
    }
  }
  // Apart from the faces of the edge, kept and removed may share no neighbour (the link
  // condition): the collapse would join two edges into one.
  uint32_t excluded[6] = {kChartNone, kChartNone, kChartNone, kChartNone, kChartNone, kChartNone};
  // The corners opposite the edge are neighbours of both ends by construction, so the edges
  // leading to them must not count. For a boundary edge the last three entries stay kChartNone and
  // match no edge.
  for (int k = 0; k < 3; ++k) excluded[k] = faces[edge.face0].edges[k];
  if (!edge.isBoundary) {
    for (int k = 0; k < 3; ++k) excluded[3 + k] = faces[edge.face1].edges[k];
  }
  auto isExcluded = [&](uint32_t x) { return std::find(std::begin(excluded), std::end(excluded), x) != std::end(excluded); };
  for (const uint32_t a : vertices[kept].edges) {
    if (isExcluded(a) || edges[a].isRemoved) continue;
    const SimplifierEdge& ea = edges[a];
    for (const uint32_t b : vertices[removed].edges) {
      if (isExcluded(b) || edges[b].isRemoved) continue;
      const SimplifierEdge& eb = edges[b];
      // The edge joining kept and removed is excluded, so an end common to both edges is a third
      // vertex next to both.
      if (ea.vertexA == eb.vertexA || ea.vertexA == eb.vertexB || ea.vertexB == eb.vertexA || ea.vertexB == eb.vertexB) {
        return false;
      }
    }
  }
  return true;
}

// Tests the faces of removed that survive the collapse, with kept put in removed's place. Faces
// that also hold kept vanish and are passed over. The comparison is with the normal stored after
// the last collapse that touched the face, not with the chart's original one.
bool ChartSimplifier::CollapseKeepsOrientation(uint32_t kept, uint32_t removed) const {
  const std::vector<MeshvaneVector3<float>>& positions = base->normalizedPositions;
  for (const uint32_t f : vertices[removed].faces) {
    const SimplifierFace& face = faces[f];
    if (face.isRemoved || Contains(vertices[kept].faces, f)) continue;
    MeshvaneVector3<float> c[3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t corner = face.corners[k] == removed ? kept : face.corners[k];
      c[k] = positions[vertices[corner].meshVertex];
    }
    // Unit edges make the test independent of face size. With a right angle at the first corner, a
    // normal turned by 60 degrees gives 0.5 and passes; one turned by 120 degrees gives -0.5 and
    // fails.
    const MeshvaneVector3<float> e1 = Normalised(c[1] - c[0]), e2 = Normalised(c[2] - c[0]);
    if (e1.Cross(e2).Dot(face.normal) < kMinOrientation) return false;
  }
  return true;
}

// Works in two phases: the first accepts only collapses within the cost limit that flip no face,
// the second drops both conditions and keeps the connectivity checks. Running out of edges before
// the target is reached is still a success.
HRESULT ChartSimplifier::Simplify() {
  return ReturnOutOfMemoryAsResult([&] {
    const uint64_t edgeCount = edges.size();
    _items.assign(edgeCount, SimplifierHeapItem());
    if (!_heap.Reserve(edgeCount)) return E_OUTOFMEMORY;
    for (uint32_t e = 0; e < edgeCount; ++e) {
      _items[e].edge = e;
      // Keys are negated costs, so the cheapest edge has the greatest key. The floor matters for
      // retries: a key of 0 would stay 0 however often it is multiplied, while -1e-6 becomes
      // -1e-4.
      _items[e].key = std::min(-edges[e].cost, -kMinCost);
      if (!_heap.Push(&_items[e])) return E_OUTOFMEMORY;
    }
    if (progress) {
      const HRESULT result = progress->ReportCurrentStep();
      if (Failed(result)) return result;
    }

    int32_t nextLevel = 1;
    uint64_t remaining = vertices.size();
    uint64_t skipped = 0, rejected = 0;
    // Read when the item is popped, because a collapse nearby may have changed which end is to go.
    auto ends = [&](const SimplifierHeapItem& item, uint32_t& kept, uint32_t& removed) {
      const SimplifierEdge& edge = edges[item.edge];
      kept = edge.removedEnd == 1 ? edge.vertexA : edge.vertexB;
      removed = edge.removedEnd == 1 ? edge.vertexB : edge.vertexA;
    };

    while (skipped < edgeCount) {
      if (remaining <= kSurvivors) return S_OK;
      SimplifierHeapItem* item = _heap.Pop();
      if (!item) break;
      if (static_cast<float>(std::fabs(item->key)) > kCostLimit * diagonal) break;
      uint32_t kept, removed;
      ends(*item, kept, removed);
      if (IsSkipped(item->edge, kept, removed)) {
        // A skipped edge is not pushed back, and CollapseEdge does not return it to the heap
        // either, so it is out for good.
        ++skipped;
        rejected = 0;
        continue;
      }
      if (!CollapseKeepsOrientation(kept, removed)) {
        Record(SimplifierEvent::OrientationRetry, 1, *item, kept, removed);
        // With a diagonal of 1 the limit is 0.9: an edge at 1e-6 is rejected at 1e-6, 1e-4 and
        // 1e-2, and its fourth pop, at 1, ends the phase. A collapse next to it computes the key
        // afresh and so drops the penalty.
        item->key *= kRetryFactor;
        if (!_heap.Push(item)) return E_OUTOFMEMORY;
        // Counts the rejections since the last skip. The item is already back in the heap here, so
        // the second phase can still use it.
        if (++rejected == edgeCount) break;
        continue;
      }
      Record(SimplifierEvent::Collapse, 1, *item, kept, removed);
      vertices[removed].level = nextLevel++;
      --remaining;
      const HRESULT result = CollapseEdge(item->edge, kept, removed);
      if (Failed(result)) return result;
    }

    // Faces may flip from here on; only IsSkipped can still refuse an edge.
    while (remaining > kSurvivors && !_heap.IsEmpty()) {
      SimplifierHeapItem* item = _heap.Pop();
      uint32_t kept, removed;
      ends(*item, kept, removed);
      if (IsSkipped(item->edge, kept, removed)) continue;
      Record(SimplifierEvent::Collapse, 2, *item, kept, removed);
      vertices[removed].level = nextLevel++;
      const HRESULT result = CollapseEdge(item->edge, kept, removed);
      if (Failed(result)) return result;
      --remaining;
    }
    return S_OK;
  });
}

// Expects an edge that IsSkipped let through and whose item has already been popped. The order
// matters: faces and wing edges are settled while the old vertex numbers still stand, then links
// move to kept, and costs come last because they read the new quadric and boundary flag.
HRESULT ChartSimplifier::CollapseEdge(uint32_t e, uint32_t kept, uint32_t removed) {
  SimplifierVertex& K = vertices[kept];
  SimplifierVertex& R = vertices[removed];
  const SimplifierEdge collapsing = edges[e];
  R.isRemoved = true;
  edges[e].isRemoved = true;

  // The faces of the edge disappear.
  const uint32_t collapsingFaces[2] = {collapsing.face0, collapsing.isBoundary ? kChartNone : collapsing.face1};
  const uint32_t opposites[2] = {collapsing.opposite0, collapsing.isBoundary ? kChartNone : collapsing.opposite1};
  for (int k = 0; k < 2; ++k) {
    if (collapsingFaces[k] == kChartNone) continue;
    faces[collapsingFaces[k]].isRemoved = true;
    Erase(K.faces, collapsingFaces[k]);
    Erase(vertices[opposites[k]].faces, collapsingFaces[k]);
  }

  // Wing edges: in each disappearing face the edge from removed to the opposite corner o (w)
  // folds onto the edge from kept to o (s); s takes over what lay beyond w.
  for (const uint32_t wi : R.edges) {
    if (wi == e || edges[wi].isRemoved) continue;
    SimplifierEdge& w = edges[wi];
    // In the face (kept, removed, o) the edge from removed to o has kept opposite it, which tells
    // on which side of w the disappearing face lies. -1 means w borders no such face and simply
    // moves to kept later.
    const int side = w.opposite0 == kept ? 0 : (w.opposite1 == kept && !w.isBoundary ? 1 : -1);
    if (side < 0) continue;
    const uint32_t folding = side == 0 ? w.face0 : w.face1;
    uint32_t si = kChartNone;
    // The face is only marked as removed, so its edge list still holds e, w and the third edge, s.
    for (const uint32_t x : faces[folding].edges) {
      if (x != e && x != wi) si = x;
    }
    if (si == kChartNone) continue;
    SimplifierEdge& s = edges[si];
    const uint32_t o = w.vertexA == removed ? w.vertexB : w.vertexA;
    w.isRemoved = true;
    _heap.Remove(&_items[wi]);
    if (w.isBoundary) {
      // Neither edge has a face beyond, so the disappearing face hung on e alone and both edges go
      // with it.
      if (s.isBoundary) {
        s.isRemoved = true;
        _heap.Remove(&_items[si]);
        Erase(vertices[o].neighbours, kept);
        Erase(K.neighbours, o);
        Erase(K.edges, si);
        Erase(vertices[o].edges, wi);
        Erase(vertices[o].edges, si);
      } else {
        // s loses one of its two faces and becomes a boundary edge. Boundary edges hold their only
        // face in face0, so the remaining one moves there: faces (folding, 9) become (9, none).
        if (s.face0 == folding) {
          s.face0 = s.face1;
          s.opposite0 = s.opposite1;
        }
        s.face1 = kChartNone;
        s.opposite1 = kChartNone;
        s.isBoundary = true;
        Erase(vertices[o].edges, wi);
      }
    } else {
      // If w lies between faces 4 and 7 and s between 4 and 2, with 4 folding, s ends up between 7
      // and 2. Face 7 must then list s in place of w.
      const uint32_t far = side == 0 ? w.face1 : w.face0;
      const uint32_t farOpposite = side == 0 ? w.opposite1 : w.opposite0;
      if (s.face0 == folding) {
        s.face0 = far;
        s.opposite0 = farOpposite;
      } else {
        s.face1 = far;
        s.opposite1 = farOpposite;
      }
      for (uint32_t& x : faces[far].edges) {
        if (x == wi) x = si;
      }
      Erase(vertices[o].edges, wi);
    }
  }

  // Links move from removed to kept.
  Erase(K.neighbours, removed);
  for (const uint32_t n : R.neighbours) {
    if (n == kept) continue;
    Erase(vertices[n].neighbours, removed);
    // An opposite corner was already a neighbour of both ends, hence the check for duplicates.
    AddUnique(vertices[n].neighbours, kept);
    AddUnique(K.neighbours, n);
  }
  for (const uint32_t x : R.edges) {
    SimplifierEdge& edge = edges[x];
    if (edge.isRemoved) continue;
    if (edge.vertexA == removed) edge.vertexA = kept;
    if (edge.vertexB == removed) edge.vertexB = kept;
    AddUnique(K.edges, x);
  }
  K.edges.erase(std::remove_if(K.edges.begin(), K.edges.end(), [&](uint32_t x) { return edges[x].isRemoved; }),
                K.edges.end());
  for (const uint32_t f : R.faces) {
    SimplifierFace& face = faces[f];
    if (face.isRemoved) continue;
    for (uint32_t& corner : face.corners) {
      if (corner == removed) corner = kept;
    }
    AddUnique(K.faces, f);
    for (const uint32_t x : face.edges) {
      SimplifierEdge& edge = edges[x];
      // Edges that end at kept are passed over, which works because the ends were renamed above.
      // What remains is the outer edge of the face, whose opposite corner changes from removed to
      // kept.
      if (edge.vertexA == kept || edge.vertexB == kept) continue;
      if (edge.opposite0 == removed) edge.opposite0 = kept;
      if (edge.opposite1 == removed) edge.opposite1 = kept;
    }
  }

  // Quadrics and normals.
  if (R.isBoundary) K.isBoundary = true;
  // kept's quadric is the sum of its planes in list order from zero, and the new planes go to the
  // end of the list: adding just them gives the same sum, bit for bit, as summing the list anew.
  const uint32_t stamp = NextPlaneStamp();
  for (const uint32_t plane : K.planes) _planeMarks[plane] = stamp;
  for (const uint32_t plane : R.planes) {
    if (_planeMarks[plane] == stamp) continue;
    // Marked at once so that a plane listed twice is still added only once.
    _planeMarks[plane] = stamp;
    K.planes.push_back(plane);
    Accumulate(K.quadric, planes[plane], 1.0);
  }
  R.planes.clear();
  const std::vector<MeshvaneVector3<float>>& positions = base->normalizedPositions;
  // The next orientation test and any later collapse measure against these normals, so they must
  // follow the new corners.
  for (const uint32_t f : K.faces) {
    SimplifierFace& face = faces[f];
    const MeshvaneVector3<float>& c0 = positions[vertices[face.corners[0]].meshVertex];
    const MeshvaneVector3<float>& c1 = positions[vertices[face.corners[1]].meshVertex];
    const MeshvaneVector3<float>& c2 = positions[vertices[face.corners[2]].meshVertex];
    face.normal = Normalised(Normalised(c1 - c0).Cross(Normalised(c2 - c0)));
  }

  // New costs for the edges of kept.
  for (const uint32_t x : K.edges) {
    // A cost depends only on the two ends, and kept is the only surviving vertex whose quadric or
    // boundary flag changed, so its edges suffice.
    ComputeEdgeCost(x);
    // The cost is rounded to single precision here, unlike the first keys set in Simplify, which
    // can decide the order of nearly equal edges.
    const double key = std::min(-static_cast<double>(static_cast<float>(std::fabs(edges[x].cost))), -kMinCost);
    SimplifierHeapItem& item = _items[x];
    if (_heap.Contains(&item)) {
      _heap.UpdateKey(&item, key);
    } else {
      // An item outside the heap only has its key brought up to date; it is not pushed again.
      item.key = key;
    }
  }
  return AdvanceProgress();
}

}  // namespace Meshvane
