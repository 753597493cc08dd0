// Bringing a chart to one connected piece with one boundary loop, one step at a time, as the
// flattening needs a topological disk: SplitIntoComponents makes one sub-chart per connected
// component; CutToSingleBoundary joins two boundary loops by doubling the vertices of the shortest
// edge path between them. A chart with k loops is cut k - 1 times, once each time the chart it has
// become is processed. One search from all loops at once finds the closest pair of loops; the cut
// chart takes the search over, and the next cut only lowers the distances near the new boundary,
// so a scan with hundreds of holes is not searched once per loop and cut.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <new>
#include <vector>

#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

std::atomic<uint64_t> g_cutsMade{0};
std::atomic<uint64_t> g_cutSearchSteps{0};

// Boundary vertices grouped by loop: loop k (from 0) is loopVertices[loopStarts[k] ..
// loopStarts[k + 1]); label[v] is 1 + the loop of v, 0 for a vertex on no loop.
struct BoundaryLoops {
  std::vector<uint32_t> loopVertices;
  std::vector<uint32_t> loopStarts;
  std::vector<uint32_t> label;
  uint32_t Count() const { return static_cast<uint32_t>(loopStarts.size() - 1); }
};

// A face of the cut side with the vertex of it to re-point, and that vertex's path position.
struct CutCorner {
  uint32_t face;
  uint32_t vertex;
  uint32_t pathPosition;
};

// Makes the sub-chart of one component (vertices in search order) and appends it to subCharts.
HRESULT MakeComponentChart(MeshChart& chart, const std::vector<uint32_t>& component, std::vector<uint8_t>& faceTaken) {
  std::vector<uint32_t> componentFaces;
  for (const uint32_t v : component) {
    for (const uint32_t f : chart.vertices[v].faces) {
      if (faceTaken[f]) continue;
      faceTaken[f] = 1;
      componentFaces.push_back(f);
    }
  }
  std::unique_ptr<MeshChart> sub = chart.CreateSubChart(component, componentFaces, chart.isMerged);
  if (!sub) return E_OUTOFMEMORY;
  bool usable = false;
  const HRESULT result = sub->BuildTopology(usable);
  if (Failed(result)) return result;
  if (!usable) return E_INVALID_DATA;
  sub->surfaceArea = sub->SurfaceAreaSum();
  sub->referenceStretchSum = sub->surfaceArea;
  chart.subCharts.push_back(std::move(sub));
  return S_OK;
}

HRESULT LabelBoundaryLoops(const MeshChart& chart, bool reporting, BoundaryLoops& loops) {
  const std::vector<ChartVertex>& vertices = chart.vertices;
  loops.loopVertices.clear();
  loops.loopStarts.assign(1, 0);
  loops.label.assign(vertices.size(), 0);
  uint32_t label = 0;
  for (uint32_t start = 0; start < vertices.size(); ++start) {
    if (!vertices[start].isBoundary || loops.label[start] != 0) continue;
    loops.label[start] = ++label;
    loops.loopVertices.push_back(start);
    for (size_t p = loops.loopStarts.back(); p < loops.loopVertices.size(); ++p) {
      if (reporting) {
        const HRESULT result = chart.progress->ReportCurrentStep();
        if (Failed(result)) return result;
      }
      const std::vector<uint32_t>& ring = vertices[loops.loopVertices[p]].ring;
      if (ring.empty()) continue;
      for (const uint32_t neighbour : {ring.front(), ring.back()}) {
        if (vertices[neighbour].isBoundary && loops.label[neighbour] == 0) {
          loops.label[neighbour] = label;
          loops.loopVertices.push_back(neighbour);
        }
      }
    }
    loops.loopStarts.push_back(static_cast<uint32_t>(loops.loopVertices.size()));
  }
  return S_OK;
}

// A vertex waiting in the search, or an edge between vertices reached from two different loops.
struct QueuedVertex {
  float distance;
  uint32_t vertex;
};
struct LoopContact {
  float cost;
  // The end settled when the contact was found, and the other end; the cost is the settled end's
  // distance plus the edge plus the other end's distance, summed in that order.
  uint32_t settled;
  uint32_t other;
};

// Min-heaps through the standard heap algorithms, which want the largest on top: compare by
// "comes later". Ties go by vertex index, so the order never depends on how the heap was filled.
struct LaterVertex {
  bool operator()(const QueuedVertex& a, const QueuedVertex& b) const {
    return a.distance != b.distance ? a.distance > b.distance : a.vertex > b.vertex;
  }
};
struct LaterContact {
  bool operator()(const LoopContact& a, const LoopContact& b) const {
    if (a.cost != b.cost) return a.cost > b.cost;
    return a.settled != b.settled ? a.settled > b.settled : a.other > b.other;
  }
};

}  // namespace

// The distance of every vertex to its nearest boundary loop, that loop and the way back to it, from
// one search from all loops at once; and every edge between vertices reached from different loops
// as a contact of those loops. The shortest path between two different loops runs through the
// cheapest contact (through a vertex nearer to a third loop, that loop would be nearer still).
// The state is numbered by the chart's vertices; loops keep the numbers of the chart where the
// search started, and loops that a cut joined are merged by a union-find.
struct BoundaryCutSearch {
  std::vector<float> distance;
  std::vector<uint32_t> loop;
  std::vector<uint32_t> predecessor;
  std::vector<uint32_t> loopParent;
  std::vector<LoopContact> contacts;
  std::vector<QueuedVertex> queue;
  // Vertices the last cut put on the boundary (the cut path and its copies) and their loop: the
  // next cut chart's search starts from them.
  std::vector<uint32_t> newSources;
  uint32_t newSourcesLoop = kChartNone;

  uint32_t Root(uint32_t l) {
    while (loopParent[l] != l) {
      loopParent[l] = loopParent[loopParent[l]];
      l = loopParent[l];
    }
    return l;
  }
};

void BoundaryCutSearchDeleter::operator()(BoundaryCutSearch* search) const { delete search; }

namespace {

void PushSource(BoundaryCutSearch& search, uint32_t v, uint32_t loop) {
  search.distance[v] = 0.0f;
  search.loop[v] = loop;
  search.predecessor[v] = kChartNone;
  search.queue.push_back({0.0f, v});
  std::push_heap(search.queue.begin(), search.queue.end(), LaterVertex());
}

// Dijkstra from the queued vertices over the chart's edges, lowering distances only: a vertex whose
// distance falls takes the loop and predecessor of the way it was reached. Every settled vertex
// records its contacts with vertices of other loops. Returns the number of vertices settled.
uint64_t PropagateLoopDistances(const MeshChart& chart, BoundaryCutSearch& search) {
  uint64_t steps = 0;
  while (!search.queue.empty()) {
    std::pop_heap(search.queue.begin(), search.queue.end(), LaterVertex());
    const QueuedVertex top = search.queue.back();
    search.queue.pop_back();
    const uint32_t b = top.vertex;
    // A stale entry: the vertex was reached more cheaply after it was queued.
    if (top.distance != search.distance[b]) continue;
    ++steps;
    const uint32_t rootB = search.Root(search.loop[b]);
    for (const uint32_t e : chart.vertices[b].edges) {
      const ChartEdge& edge = chart.edges[e];
      const uint32_t w = edge.vertexA == b ? edge.vertexB : edge.vertexA;
      const float through = top.distance + edge.length;
      if (through < search.distance[w]) {
        search.distance[w] = through;
        search.loop[w] = search.loop[b];
        search.predecessor[w] = b;
        search.queue.push_back({through, w});
        std::push_heap(search.queue.begin(), search.queue.end(), LaterVertex());
      } else if (search.loop[w] != kChartNone && search.Root(search.loop[w]) != rootB) {
        search.contacts.push_back({through + search.distance[w], b, w});
        std::push_heap(search.contacts.begin(), search.contacts.end(), LaterContact());
      }
    }
  }
  return steps;
}

// The length of the chart edge between a and b, or a negative value when there is none.
float EdgeLengthBetween(const MeshChart& chart, uint32_t a, uint32_t b) {
  for (const uint32_t e : chart.vertices[a].edges) {
    const ChartEdge& edge = chart.edges[e];
    if ((edge.vertexA == a && edge.vertexB == b) || (edge.vertexA == b && edge.vertexB == a)) return edge.length;
  }
  return -1.0f;
}

// Starts the search from every loop of the chart, or carries the search of the chart this one was
// cut from over by starting it again from the new boundary only. A carried search whose loops do
// not match the chart's (a topology build that changed the vertices) is dropped and started again.
uint64_t StartOrUpdateLoopSearch(MeshChart& chart, const BoundaryLoops& loops) {
  const uint32_t n = static_cast<uint32_t>(chart.vertices.size());
  BoundaryCutSearch* search = chart.cutSearch.get();
  if (search && search->distance.size() == n) {
    for (const uint32_t v : search->newSources) PushSource(*search, v, search->newSourcesLoop);
    search->newSources.clear();
    // Each loop of the chart must be exactly one merged loop of the search.
    std::vector<uint32_t> loopOfRoot(search->loopParent.size(), kChartNone);
    bool matches = true;
    for (uint32_t k = 0; k < loops.Count() && matches; ++k) {
      const uint32_t root = search->Root(search->loop[loops.loopVertices[loops.loopStarts[k]]]);
      matches = loopOfRoot[root] == kChartNone;
      loopOfRoot[root] = k;
      for (uint32_t p = loops.loopStarts[k]; p < loops.loopStarts[k + 1] && matches; ++p) {
        const uint32_t v = loops.loopVertices[p];
        matches = search->distance[v] == 0.0f && search->loop[v] != kChartNone && search->Root(search->loop[v]) == root;
      }
    }
    if (matches) return PropagateLoopDistances(chart, *search);
  }
  chart.cutSearch.reset(new BoundaryCutSearch);
  search = chart.cutSearch.get();
  search->distance.assign(n, FLT_MAX);
  search->loop.assign(n, kChartNone);
  search->predecessor.assign(n, kChartNone);
  search->loopParent.resize(loops.Count());
  for (uint32_t k = 0; k < loops.Count(); ++k) {
    search->loopParent[k] = k;
    for (uint32_t p = loops.loopStarts[k]; p < loops.loopStarts[k + 1]; ++p) PushSource(*search, loops.loopVertices[p], k);
  }
  return PropagateLoopDistances(chart, *search);
}

// The way from v back to the boundary it was reached from, starting with v. A predecessor found
// before an earlier cut may be the cut copy's twin: the step then goes to the vertex of the same
// mesh vertex that v touches.
void TraceToBoundary(const MeshChart& chart, const BoundaryCutSearch& search, uint32_t v, std::vector<uint32_t>& way) {
  way.assign(1, v);
  while (!chart.vertices[v].isBoundary) {
    uint32_t p = search.predecessor[v];
    if (p == kChartNone) break;
    const std::vector<uint32_t>& ring = chart.vertices[v].ring;
    if (std::find(ring.begin(), ring.end(), p) == ring.end()) {
      for (const uint32_t q : ring) {
        if (chart.vertices[q].isBoundary && chart.vertices[q].originalVertex == chart.vertices[p].originalVertex) p = q;
      }
    }
    way.push_back(p);
    v = p;
  }
}

// The length of a path summed from its first vertex on, as a search from that end adds it up.
float PathLengthFromStart(const MeshChart& chart, const std::vector<uint32_t>& path) {
  float length = 0.0f;
  for (size_t i = 1; i < path.size(); ++i) length += EdgeLengthBetween(chart, path[i - 1], path[i]);
  return length;
}

// The shortest path between two different loops, from the cheapest current contact: a contact
// goes stale when its loops were joined, an end moved nearer a loop, or its edge went with a cut.
// The path runs from the end a search from one loop would have reached the other from: the end
// whose summed length is smaller, the lower-numbered loop when both are equal. Empty when no two
// loops touch.
std::vector<uint32_t> FindPathToOtherLoop(const MeshChart& chart, const BoundaryLoops& loops, BoundaryCutSearch& search,
                                          uint64_t& steps) {
  std::vector<uint32_t> path, back;
  while (!search.contacts.empty()) {
    std::pop_heap(search.contacts.begin(), search.contacts.end(), LaterContact());
    const LoopContact contact = search.contacts.back();
    search.contacts.pop_back();
    ++steps;
    const uint32_t a = contact.settled, b = contact.other;
    if (search.Root(search.loop[a]) == search.Root(search.loop[b])) continue;
    const float length = EdgeLengthBetween(chart, a, b);
    if (length < 0.0f || search.distance[a] + length + search.distance[b] != contact.cost) continue;
    TraceToBoundary(chart, search, a, path);
    std::reverse(path.begin(), path.end());
    TraceToBoundary(chart, search, b, back);
    path.insert(path.end(), back.begin(), back.end());
    std::vector<uint32_t> reversed(path.rbegin(), path.rend());
    const float forward = PathLengthFromStart(chart, path), backward = PathLengthFromStart(chart, reversed);
    if (backward < forward || (backward == forward && loops.label[reversed[0]] < loops.label[path[0]])) {
      path.swap(reversed);
    }
    return path;
  }
  path.clear();
  return path;
}

// The part of the path from its last boundary vertex before the first interior vertex to the
// first boundary vertex after that: it starts and ends on the boundary with only interior
// vertices between.
std::vector<uint32_t> TrimPathToInterior(const MeshChart& chart, const std::vector<uint32_t>& path) {
  const size_t last = path.size() - 1;
  size_t i = 1;
  while (i < last && chart.vertices[path[i]].isBoundary) ++i;
  size_t end = i;
  while (end < last && !chart.vertices[path[end]].isBoundary) ++end;
  return std::vector<uint32_t>(path.begin() + (i - 1), path.begin() + end + 1);
}

// Records (face, vertex) for every face of the vertex that also holds one of the neighbours.
void CollectFacesAtVertex(const MeshChart& chart, uint32_t vertex, uint32_t pathPosition,
                          const std::vector<uint32_t>& neighbours, std::vector<CutCorner>& corners) {
  for (const uint32_t neighbour : neighbours) {
    for (const uint32_t f : chart.vertices[neighbour].faces) {
      const uint32_t* corner = chart.faces[f].vertex;
      if (corner[0] == vertex || corner[1] == vertex || corner[2] == vertex) corners.push_back({f, vertex, pathPosition});
    }
  }
}

// The faces on one side of the path, each with the path vertex it touches. The side is the one the
// ring order runs into from the path's first vertex: before the second path vertex in the first
// vertex's ring, from the previous to the next path vertex around every inner vertex, and after
// the previous path vertex in the last vertex's ring.
std::vector<CutCorner> CollectCutSide(const MeshChart& chart, const std::vector<uint32_t>& path) {
  std::vector<CutCorner> corners;
  std::vector<uint32_t> neighbours;
  const size_t last = path.size() - 1;
  for (size_t m = 0; m <= last; ++m) {
    const uint32_t x = path[m];
    const std::vector<uint32_t>& ring = chart.vertices[x].ring;
    const auto position = [&](uint32_t v) { return size_t(std::find(ring.begin(), ring.end(), v) - ring.begin()); };
    neighbours.clear();
    if (m == 0) {
      neighbours.assign(ring.begin(), ring.begin() + std::min(position(path[1]), ring.size()));
    } else if (m == last) {
      const size_t from = position(path[m - 1]);
      if (from < ring.size()) neighbours.assign(ring.begin() + from + 1, ring.end());
    } else {
      const size_t from = position(path[m - 1]), to = position(path[m + 1]);
      for (size_t p = (from + 1) % ring.size(); p != to && p != from; p = (p + 1) % ring.size()) {
        neighbours.push_back(ring[p]);
      }
      if (neighbours.empty()) {
        // The two path neighbours are next to each other: only their common face lies between.
        for (const uint32_t f : chart.vertices[x].faces) {
          const uint32_t* corner = chart.faces[f].vertex;
          const auto holds = [&](uint32_t v) { return corner[0] == v || corner[1] == v || corner[2] == v; };
          if (holds(path[m - 1]) && holds(path[m + 1])) {
            corners.push_back({f, x, uint32_t(m)});
            break;
          }
        }
        continue;
      }
    }
    CollectFacesAtVertex(chart, x, uint32_t(m), neighbours, corners);
  }
  return corners;
}

// The cut chart: the parent's faces (taken over), every path vertex doubled, the recorded faces
// re-pointed to the copies.
std::unique_ptr<MeshChart> MakeCutChart(MeshChart& chart, const std::vector<uint32_t>& path,
                                        const std::vector<CutCorner>& corners) {
  auto cut = std::make_unique<MeshChart>(chart.base, chart.progress, chart.engine);
  cut->parent = &chart;
  cut->isLevelled = chart.isLevelled;
  cut->isMerged = chart.isMerged;
  cut->meshDiagonal = chart.meshDiagonal;
  const uint32_t n = static_cast<uint32_t>(chart.vertices.size());
  cut->vertices.resize(n + path.size());
  for (uint32_t v = 0; v < n; ++v) {
    ChartVertex& to = cut->vertices[v];
    ChartVertex& from = chart.vertices[v];
    to.index = v;
    to.originalVertex = from.originalVertex;
    to.tag = from.tag;
    to.sourceVertex = v;
    // The parent, which gives up its faces below, has no more use for its vertex links: the cut
    // chart's topology build refills the lists in place instead of allocating three per vertex
    // (emptied first, as the build expects).
    to.ring = std::move(from.ring);
    to.faces = std::move(from.faces);
    to.edges = std::move(from.edges);
    to.ring.clear();
    to.faces.clear();
    to.edges.clear();
  }
  for (uint32_t m = 0; m < path.size(); ++m) {
    ChartVertex& to = cut->vertices[n + m];
    to.index = n + m;
    to.originalVertex = chart.vertices[path[m]].originalVertex;
    to.tag = chart.vertices[path[m]].tag;
    to.sourceVertex = path[m];
  }
  // Nothing below allocates: the parent gives up its faces only once the cut chart exists.
  cut->faces = std::move(chart.faces);
  chart.faces.clear();
  for (const CutCorner& corner : corners) {
    uint32_t* vertex = cut->faces[corner.face].vertex;
    for (int k = 0; k < 3; ++k) {
      if (vertex[k] == corner.vertex) vertex[k] = n + corner.pathPosition;
    }
  }
  cut->surfaceArea = cut->SurfaceAreaSum();
  cut->referenceStretchSum = cut->surfaceArea;
  return cut;
}

HRESULT CutAlongPath(MeshChart& chart, const std::vector<uint32_t>& fullPath, std::vector<uint32_t>& path) {
  path = TrimPathToInterior(chart, fullPath);
  const std::vector<CutCorner> corners = CollectCutSide(chart, path);
  std::unique_ptr<MeshChart> cut = MakeCutChart(chart, path, corners);
  bool usable = false;
  const HRESULT result = cut->BuildTopology(usable);
  if (Failed(result)) return result;
  if (!usable) return E_INVALID_DATA;
  chart.subCharts.push_back(std::move(cut));
  g_cutsMade.fetch_add(1, std::memory_order_relaxed);
  return S_OK;
}

}  // namespace

BoundaryCutWork GetBoundaryCutWork() {
  BoundaryCutWork work;
  work.cuts = g_cutsMade.load(std::memory_order_relaxed);
  work.searchSteps = g_cutSearchSteps.load(std::memory_order_relaxed);
  return work;
}

HRESULT MeshChart::SplitIntoComponents(bool& divided) {
  divided = false;
  return ReturnOutOfMemoryAsResult([&] {
    const bool reporting = progress && progress->HasCallback();
    std::vector<uint8_t> marked(vertices.size(), 0);
    std::vector<uint8_t> faceTaken(faces.size(), 0);
    std::vector<uint32_t> component;
    for (uint32_t i = 0; i < vertices.size(); ++i) {
      if (marked[i]) continue;
      marked[i] = 1;
      // Isolated vertices belong to no component.
      if (vertices[i].ring.empty()) continue;
      component.assign(1, i);
      for (size_t j = 0; j < component.size(); ++j) {
        if (reporting) {
          const HRESULT result = progress->ReportCurrentStep();
          if (Failed(result)) return result;
        }
        for (const uint32_t w : vertices[component[j]].ring) {
          if (marked[w]) continue;
          marked[w] = 1;
          component.push_back(w);
        }
      }
      if (component.size() == vertices.size()) return S_OK;
      divided = true;
      const HRESULT result = MakeComponentChart(*this, component, faceTaken);
      if (Failed(result)) return result;
    }
    return S_OK;
  });
}

HRESULT MeshChart::CutToSingleBoundary(uint64_t& loopCount) {
  loopCount = 0;
  return ReturnOutOfMemoryAsResult([&] {
    ComputeEdgeLengths();
    BoundaryLoops loops;
    HRESULT result = LabelBoundaryLoops(*this, progress && progress->HasCallback(), loops);
    if (Failed(result)) return result;
    loopCount = loops.Count();
    if (loopCount <= 1) {
      cutSearch.reset();
      return S_OK;
    }

    uint64_t steps = StartOrUpdateLoopSearch(*this, loops);
    const std::vector<uint32_t> path = FindPathToOtherLoop(*this, loops, *cutSearch, steps);
    g_cutSearchSteps.fetch_add(steps, std::memory_order_relaxed);
    // A connected chart always reaches another loop; without a path there is nothing to cut.
    if (path.size() < 2) {
      cutSearch.reset();
      return S_OK;
    }
    std::vector<uint32_t> trimmed;
    std::unique_ptr<BoundaryCutSearch, BoundaryCutSearchDeleter> search = std::move(cutSearch);
    result = CutAlongPath(*this, path, trimmed);
    if (Failed(result)) return result;
    // The cut chart keeps this chart's vertex numbers and appends one copy per path vertex: the
    // search carries over, the loops at the path's ends become one, and the path and its copies
    // are the boundary the next search starts from.
    const uint32_t n = static_cast<uint32_t>(vertices.size());
    const uint32_t joined = search->Root(search->loop[trimmed.front()]);
    const uint32_t other = search->Root(search->loop[trimmed.back()]);
    search->loopParent[other] = joined;
    search->distance.resize(n + trimmed.size(), FLT_MAX);
    search->loop.resize(n + trimmed.size(), kChartNone);
    search->predecessor.resize(n + trimmed.size(), kChartNone);
    search->newSourcesLoop = joined;
    search->newSources = trimmed;
    for (uint32_t m = 0; m < trimmed.size(); ++m) search->newSources.push_back(n + m);
    subCharts.back()->cutSearch = std::move(search);
    --loopCount;
    return S_OK;
  });
}

HRESULT MeshChart::CutIfSingleComponent(bool allowCut, uint64_t& loopCount, bool& ready, HRESULT previousResult,
                                        bool wasSplit) {
  ready = false;
  if (!wasSplit) {
    if (!allowCut) {
      ready = true;
      return previousResult;
    }
    const size_t before = subCharts.size();
    const HRESULT result = CutToSingleBoundary(loopCount);
    if (Failed(result)) return result;
    if (subCharts.size() == before) {
      ready = true;
      return result;
    }
  }
  return ReportStep();
}

}  // namespace Meshvane
