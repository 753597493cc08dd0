// Bringing a chart to one connected piece with one boundary loop, one step at a time, as the
// flattening needs a topological disk: SplitIntoComponents makes one sub-chart per connected
// component; CutToSingleBoundary joins two boundary loops by doubling the vertices of the shortest
// edge path between them (Dijkstra from all of one loop at once). A chart with k loops is cut k - 1
// times, once each time the chart it has become is processed.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <new>
#include <vector>

#include "uv/charts/IndexedMaxHeap.h"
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

// Dijkstra over the chart's edges from every vertex of loop k; the first boundary vertex of
// another loop taken from the heap ends the search. Keys are negated distances, so the nearest
// vertex is on top. Returns kChartNone when no other loop is reached.
uint32_t FindPathToOtherLoop(MeshChart& chart, const BoundaryLoops& loops, uint32_t k, std::vector<HeapItem>& items,
                             std::vector<uint8_t>& visited, float& distance) {
  std::vector<ChartVertex>& vertices = chart.vertices;
  distance = 0.0f;
  for (uint32_t v = 0; v < vertices.size(); ++v) {
    vertices[v].pathDistance = FLT_MAX;
    vertices[v].pathPredecessor = kChartNone;
    items[v].key = 0.0f;
    items[v].id = v;
    items[v].position = kHeapPositionNone;
    visited[v] = 0;
  }
  // With one slot per vertex reserved, no push below allocates.
  IndexedMaxHeap<HeapItem> heap;
  if (!heap.Reserve(vertices.size())) throw std::bad_alloc();
  for (uint32_t p = loops.loopStarts[k]; p < loops.loopStarts[k + 1]; ++p) {
    const uint32_t v = loops.loopVertices[p];
    visited[v] = 1;
    vertices[v].pathDistance = 0.0f;
    items[v].key = -0.0f;
    heap.Push(&items[v]);
  }
  uint64_t steps = 0;
  struct CountSteps {
    uint64_t& steps;
    ~CountSteps() { g_cutSearchSteps.fetch_add(steps, std::memory_order_relaxed); }
  } counting{steps};
  for (size_t round = 0; round < vertices.size(); ++round) {
    const HeapItem* top = heap.Pop();
    if (top) ++steps;
    if (!top) return kChartNone;
    const uint32_t b = top->id;
    visited[b] = 1;
    if (vertices[b].isBoundary && loops.label[b] != k + 1) {
      distance = vertices[b].pathDistance;
      return b;
    }
    for (const uint32_t e : vertices[b].edges) {
      const ChartEdge& edge = chart.edges[e];
      const uint32_t w = edge.vertexA == b ? edge.vertexB : edge.vertexA;
      if (visited[w]) continue;
      const float through = vertices[b].pathDistance + edge.length;
      if (through < vertices[w].pathDistance) {
        vertices[w].pathDistance = through;
        vertices[w].pathPredecessor = b;
      }
    }
    for (const uint32_t w : vertices[b].ring) {
      if (visited[w]) continue;
      if (heap.Contains(&items[w])) {
        heap.UpdateKey(&items[w], -vertices[w].pathDistance);
      } else {
        items[w].key = -vertices[w].pathDistance;
        heap.Push(&items[w]);
      }
    }
  }
  return kChartNone;
}

// The path from loop k (first entry) to the vertex found (last entry).
std::vector<uint32_t> TraceCutPath(const MeshChart& chart, uint32_t found) {
  std::vector<uint32_t> path;
  for (uint32_t v = found; v != kChartNone; v = chart.vertices[v].pathPredecessor) path.push_back(v);
  std::reverse(path.begin(), path.end());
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
    to.index = v;
    to.originalVertex = chart.vertices[v].originalVertex;
    to.tag = chart.vertices[v].tag;
    to.sourceVertex = v;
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

HRESULT CutAlongPath(MeshChart& chart, const std::vector<uint32_t>& fullPath) {
  const std::vector<uint32_t> path = TrimPathToInterior(chart, fullPath);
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
    if (loopCount <= 1) return S_OK;

    std::vector<HeapItem> items(vertices.size());
    std::vector<uint8_t> visited(vertices.size());
    std::vector<uint32_t> path;
    float best = FLT_MAX;
    for (uint32_t k = 0; k < loops.Count(); ++k) {
      float distance = 0.0f;
      const uint32_t found = FindPathToOtherLoop(*this, loops, k, items, visited, distance);
      if (found == kChartNone) continue;
      // Ties keep the first loop's path.
      if (distance < best) {
        best = distance;
        path = TraceCutPath(*this, found);
      }
    }
    // A connected chart always reaches another loop; without a path there is nothing to cut.
    if (path.size() < 2) return S_OK;
    result = CutAlongPath(*this, path);
    if (Failed(result)) return result;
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
