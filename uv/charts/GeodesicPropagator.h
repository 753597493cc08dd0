// Exact geodesic distance from one vertex to every vertex of a triangle mesh, in double precision,
// by propagating distance windows across the triangles: each window is an interval of an edge
// together with a pseudo-source unfolded into the plane of the edge, and windows are taken from a
// priority queue nearest first (the interval-propagation scheme of Mitchell, Mount and
// Papadimitriou, "The discrete geodesic problem", 1987, as arranged by Surazhsky, Surazhsky,
// Kirsanov, Gortler and Hoppe, "Fast exact and approximate geodesics on meshes", 2005).
//
// Every chart owns a MergingGeodesicPropagator, which before handing a window to the propagation
// replaces it and an adjacent window of the same edge by one window when that reproduces both
// within a tight bound (the approximate variant of the same paper); the base pop stays for
// comparison. The chart's distance fields build the mesh (BuildGeodesicMesh), then run Initialise
// and Propagate once per source and read every vertex's distance.
//
// Conventions of the mesh arrays: face edge j joins corner j and corner j + 1; an edge lists its
// faces in face0, face1 (kChartNone for a boundary edge). A window is measured from its
// startVertex: b0 <= b1 are distances along the edge from it, and the pseudo-source (sx, sy) lies
// in the edge frame (x along the edge from startVertex, y >= 0 on the side of the face the window
// came through); its distance at edge point p is sigma + sqrt((p - sx)^2 + sy^2).
//
// Running out of memory throws std::bad_alloc to the caller, which reports it as E_OUTOFMEMORY and
// starts again with Initialise.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "uv/charts/ChartBaseMesh.h"

namespace Meshvane {

// The largest float widened to double: a distance not yet computed, a gap not yet set.
constexpr double kGeodesicUnreached = 3.4028234663852886e38;

struct GeodesicVertex {
  MeshvaneVector3<double> position{0.0, 0.0, 0.0};
  bool isBoundary = false;
  // Sum of the corner angles of the faces at the vertex: above 2 pi (a saddle) or on the boundary,
  // geodesics may bend round the vertex, which then becomes a source of its own.
  double angleSum = 0.0;
  // Distance along an edge between the vertex and the window end that last set distance.
  double gap = kGeodesicUnreached;
  double distance = kGeodesicUnreached;
  // The edge whose window gave distance.
  uint32_t fromEdge = kChartNone;
  bool inFace = false;
  // A vertex-source walk has started at this vertex.
  bool walkDone = false;
  std::vector<uint32_t> faces;
  std::vector<uint32_t> edges;

  // Forgets the last run: no distance, gap or edge that gave it, no walk started here.
  void ResetRun();
  // The angle at this vertex between the directions to a and to b (0 when one of them coincides
  // with this vertex).
  double CornerAngle(const GeodesicVertex& a, const GeodesicVertex& b) const;
  // Point p in the frame of the edge from this vertex to end: x along the edge, y >= 0 its
  // distance from the edge line.
  void PlaceInEdgeFrame(const GeodesicVertex& end, const MeshvaneVector3<double>& p, double& x, double& y) const;
};

struct GeodesicWindow {
  uint32_t edge = kChartNone;
  uint32_t startVertex = kChartNone;
  // The mesh vertex that is the pseudo-source; kChartNone for a merged window.
  uint32_t sourceVertex = kChartNone;
  double b0 = 0.0, b1 = 0.0;
  // Straight distances in the unfolded plane from the pseudo-source to b0 and b1.
  double d0 = 0.0, d1 = 0.0;
  double sx = 0.0, sy = 0.0;
  // Geodesic distance from the true source to the pseudo-source.
  double sigma = 0.0;
  // The face the window arrived through; propagation continues into the edge's other face.
  uint32_t face = kChartNone;
  uint32_t parentEdge = kChartNone;
  // Accumulated bound of the distance error that merging introduced.
  double error = 0.0;

  // The window's distance at edge point p.
  double DistanceAt(double p) const;
  // Straight distance in the unfolded plane from the pseudo-source to edge point p.
  double ReachAt(double p) const;
};

// A window on its edge's list: the interval and start vertex, copied from the window so that the
// clipping of a new window can pass over the windows it does not overlap without reading them,
// and the window's slot in the propagator's pool.
struct GeodesicListedWindow {
  double b0 = 0.0, b1 = 0.0;
  uint32_t startVertex = kChartNone;
  uint32_t window = kChartNone;
};

struct GeodesicEdge {
  uint32_t vertex0 = kChartNone;
  uint32_t vertex1 = kChartNone;
  uint32_t face0 = kChartNone;
  uint32_t face1 = kChartNone;
  double length = 0.0;
  // Every window placed on the edge since Initialise, propagated ones included, so that later
  // windows are clipped against them; in the order they were placed. In an indexed list a window
  // that left it stays as an entry without a window until the list is next compacted.
  std::vector<GeodesicListedWindow> windows;

  // A long list whose windows are all measured from one end gets an index of its first
  // indexedCount entries by interval start, so that a new window meets only the windows near it.
  // Entries only shrink after indexing, except a merged window, which is listed in indexGrown.
  // Any other start vertex on the list drops the index.
  uint32_t listStart = kChartNone;
  bool unindexable = false;
  uint32_t indexedCount = 0;
  uint32_t emptyEntries = 0;
  std::vector<uint32_t> indexOrder;
  std::vector<double> indexB0, indexB1, indexReach;
  std::vector<uint32_t> indexGrown;
};

struct GeodesicFace {
  // edges[j] joins vertices[j] and vertices[(j + 1) % 3].
  uint32_t edges[3] = {kChartNone, kChartNone, kChartNone};
  uint32_t vertices[3] = {kChartNone, kChartNone, kChartNone};

  // The edge that does not touch the vertex; kChartNone when it is not a corner.
  uint32_t OppositeEdge(uint32_t vertex) const;
  // The edge joining two corners; kChartNone when one of them is not a corner.
  uint32_t EdgeBetween(uint32_t a, uint32_t b) const;
  // The corner that is neither a nor b.
  uint32_t ThirdCorner(uint32_t a, uint32_t b) const;
};

// The outcome of trying to replace two adjacent windows of one edge by one.
struct GeodesicWindowMerge {
  bool accepted = false;
  // Largest error of the merged window at the test points, and the reference distance there
  // (kGeodesicUnreached before any test point).
  double maxError = 0.0;
  double reference = kGeodesicUnreached;
  // maxError plus the larger error the two windows carried.
  double bound = 0.0;
  // When accepted: the interval, pseudo-source, sigma, end distances and error of the merged window
  // (edge, start vertex, face and parent edge are left to the caller).
  GeodesicWindow merged;
};

// Tries one window for left (measured from the same edge end) ending exactly where right begins:
// a single pseudo-source that reproduces both windows' outer end distances. Accepted when its
// largest error at six test points stays below 0.001 of the distance there and, with the errors
// the two windows carried, below 0.01.
GeodesicWindowMerge MergeAdjacentWindows(const GeodesicWindow& left, const GeodesicWindow& right);

// A margin around the interval [b0, b1] of an edge of this length beyond which no listed window
// can overlap the interval, rounding included.
double GeodesicNearbyMargin(double length, double b0, double b1);

class GeodesicPropagator {
 public:
  GeodesicPropagator();
  GeodesicPropagator(const GeodesicPropagator&) = delete;
  GeodesicPropagator& operator=(const GeodesicPropagator&) = delete;
  virtual ~GeodesicPropagator();

  // Empties the queue and every window list, resets every vertex and places the first windows:
  // one on every edge opposite the source in a face at the source.
  void Initialise(uint32_t source);
  // Propagates until the queue is empty, then gives the vertices that no window end came near the
  // distance of the nearest window end on their edges. Vertices no window reached keep
  // kGeodesicUnreached.
  void Propagate();
  // Queues a window and appends it to its edge's list without clipping it against the list (what
  // Initialise does with the first windows).
  void QueueWindow(const GeodesicWindow& window);
  // Clips a new window against the windows on its edge (the nearer window keeps each part where
  // two overlap), then queues and lists what is left of it and of the pieces split off, and lets
  // a piece that ends within 0.01 of an edge end set that vertex's distance.
  void InsertWindow(const GeodesicWindow& window);
  // Drops every window, queued or not.
  void ReleaseWindows();

  uint32_t GetSource() const { return _source; }
  // Counts since the last Initialise, for measurements and tests.
  struct Statistics {
    // Windows placed on an edge list, and windows handed to the propagation.
    uint64_t windowsCreated = 0;
    uint64_t windowsPropagated = 0;
    // Boundary or saddle vertices that became pseudo-sources, walks round such a vertex that came
    // back to where they started (and emitted nothing), and windows the walks emitted.
    uint64_t vertexSources = 0;
    uint64_t closedWalks = 0;
    uint64_t walkWindows = 0;
  };
  const Statistics& GetStatistics() const { return _statistics; }
  uint64_t GetQueuedCount() const { return _queue.size(); }
  // The window at position i of an edge's list, and whether it still waits to be propagated.
  const GeodesicWindow& GetListedWindow(uint32_t edge, size_t i) const {
    return _pool[edges[edge].windows[i].window].window;
  }
  bool IsListedWindowQueued(uint32_t edge, size_t i) const {
    return _queueSlots[edges[edge].windows[i].window] != kChartNone;
  }

  // Edge lists at least this long are indexed (see GeodesicEdge). Other lengths only serve to
  // compare the index with plain lists.
  size_t indexedListLength = 64;

  // The mesh, filled by the caller before Initialise.
  std::vector<GeodesicVertex> vertices;
  std::vector<GeodesicEdge> edges;
  std::vector<GeodesicFace> faces;

 protected:
  // A window of the pool.
  struct PooledWindow {
    GeodesicWindow window;
    // The window's position in its edge's list; kept only while the list is indexed.
    uint32_t listPosition = kChartNone;
  };
  // A queue slot holds the window's key beside its pool index, so that sifting reads no window.
  // The key is the negated distance of the window's nearest point, sigma + min(d0, d1): the
  // nearest window is on top.
  struct QueueSlot {
    double key;
    uint32_t window;
  };

  // Takes the nearest window off the queue into window; its list entry stays as propagated.
  virtual void PopNextWindow(GeodesicWindow& window);

  // Queues a pooled window at its current key.
  void Enqueue(uint32_t window);
  // Takes a window off the queue from whatever slot it holds (nothing when it is not queued).
  void Dequeue(uint32_t window);
  // The queued window with the largest key, taken off the queue.
  uint32_t PopQueue();
  // A pool slot for a new window, and the return of a slot whose window left its list.
  uint32_t AllocateWindow(const GeodesicWindow& window);
  void FreeWindow(uint32_t window);

  // Lists a pooled window at the end of its edge's list.
  void ListWindow(uint32_t window);
  // Indexes, re-indexes or drops the index of an edge's list as it has grown or changed.
  void OrganiseList(GeodesicEdge& edge);
  void CompactList(GeodesicEdge& edge);
  // The positions, ascending, of the live entries of an indexed list that may overlap [lo, hi].
  void GatherNearbyEntries(const GeodesicEdge& edge, double lo, double hi, std::vector<uint32_t>& positions) const;

  std::vector<PooledWindow> _pool;
  // Per pooled window, its slot in the queue while it waits, kChartNone once it was propagated
  // (apart from the pool, so that sifting touches few cache lines).
  std::vector<uint32_t> _queueSlots;
  std::vector<uint32_t> _freeWindows;
  // Scratch of GatherNearbyEntries.
  std::vector<uint32_t> _nearby;
  // A binary max-heap; comparisons are strict, so equal keys never move past each other.
  std::vector<QueueSlot> _queue;

 private:
  struct Overlap;

  void PlaceInQueue(size_t slot, const QueueSlot& entry);
  void SiftUp(size_t slot);
  void SiftDown(size_t slot);
  void ResolveWindowOverlap(GeodesicWindow& existing, GeodesicWindow& incoming, double overlapLength,
                            Overlap& overlap) const;
  void UpdateEndVertices(const GeodesicWindow& window);
  void PropagateWindow(const GeodesicWindow& window);
  void WalkAroundVertexSource(uint32_t vertex, uint32_t rimStart, uint32_t fromFace, double sigma,
                              const GeodesicWindow& parent);
  void FillUnreachedVertices();

  uint32_t _source = kChartNone;
  Statistics _statistics;
  // Scratch of the insertion and the walk, kept to avoid allocating per window.
  std::vector<GeodesicWindow> _work;
  std::vector<GeodesicWindow> _spares;
  std::vector<uint32_t> _walkEdges;
  std::vector<uint32_t> _walkFaces;
};

// The variant every chart uses: the pop first merges the nearest window with adjacent windows of
// its edge while the merged window stays within the error bound.
class MergingGeodesicPropagator : public GeodesicPropagator {
 protected:
  void PopNextWindow(GeodesicWindow& window) override;
};

}  // namespace Meshvane
