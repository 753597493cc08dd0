// Surface distances between chart vertices: a shortest-path search over the chart's edges improved
// by the triangle update of fast marching on triangulated domains (Kimmel and Sethian, "Computing
// geodesic paths on manifolds", 1998), optionally lowered vertex by vertex to the exact geodesic
// distance from the chart's propagator; rows of distances from a list of sources, made symmetric
// between the sources; and the plain edge-path search that finds the farthest vertex.
//
// All distances are in the base data's normalised units. The searches keep one heap item and one
// visited byte per vertex and store negated distances as keys, so the nearest vertex is on top.
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "core/MessageLog.h"
#include "uv/charts/ChartPartitionEngine.h"
#include "uv/charts/IndexedMaxHeap.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// Exact distances cost far more than fast marching; left to the engine, they are used only below
// this many mesh faces.
constexpr uint64_t kExactDistanceFaceLimit = 25000;
constexpr float kTriangleUpdateEpsilon = 1e-6f;

// The search state of one call: one item and one visited byte per vertex, one heap slot each.
struct VertexSearch {
  std::vector<HeapItem> items;
  std::vector<uint8_t> visited;
  IndexedMaxHeap<HeapItem> heap;

  explicit VertexSearch(size_t vertexCount) : items(vertexCount), visited(vertexCount, 0) {
    if (!heap.Reserve(vertexCount)) throw std::bad_alloc();
    for (uint32_t v = 0; v < vertexCount; ++v) items[v].id = v;
  }

  void Push(HeapItem& item) {
    if (!heap.Push(&item)) throw std::bad_alloc();
  }

  // Queues or re-keys a vertex at its current distance.
  void Offer(uint32_t vertex, float distance) {
    HeapItem& item = items[vertex];
    if (!heap.Contains(&item)) {
      item.key = -distance;
      Push(item);
    } else {
      heap.UpdateKey(&item, -distance);
    }
  }
};

uint32_t OtherEnd(const ChartEdge& edge, uint32_t vertex) {
  return edge.vertexA == vertex ? edge.vertexB : edge.vertexA;
}

// The shortest-path search of the distance fields: from source (distance 0), vertices are taken
// nearest first, relax(vertex, visited) lowers the distances of its unvisited neighbours, and the
// ring neighbours are queued at their new distances. distance(v) is the vertex's distance store
// (its pathDistance, or a row of the caller's). Returns the vertex taken last.
template <class Distance, class Relax>
uint32_t SearchFrom(const std::vector<ChartVertex>& vertices, uint32_t source, Distance&& distance, Relax&& relax) {
  const size_t V = vertices.size();
  VertexSearch search(V);
  search.visited[source] = 1;
  distance(source) = 0.0f;
  search.items[source].key = -0.0f;
  search.Push(search.items[source]);
  uint32_t last = source;
  for (size_t iteration = 0; iteration < V; ++iteration) {
    const HeapItem* item = search.heap.Pop();
    if (!item) break;
    const uint32_t c = item->id;
    last = c;
    search.visited[c] = 1;
    relax(c, search.visited);
    for (const uint32_t n : vertices[c].ring) {
      if (!search.visited[n]) search.Offer(n, distance(n));
    }
  }
  return last;
}

// Fast-marching distances from source into distance(v), which the caller has set to FLT_MAX.
template <class Distance>
void PropagateFast(const MeshChart& chart, uint32_t source, Distance&& distance) {
  const std::vector<ChartVertex>& vertices = chart.vertices;
  SearchFrom(vertices, source, distance, [&](uint32_t c, const std::vector<uint8_t>& visited) {
    const float dc = distance(c);
    for (const uint32_t e : vertices[c].edges) {
      const ChartEdge& edge = chart.edges[e];
      const uint32_t t = OtherEnd(edge, c);
      if (visited[t]) continue;
      float& dt = distance(t);
      if (dt > dc + edge.length) dt = dc + edge.length;
      for (const uint32_t w : {edge.opposite0, edge.opposite1}) {
        if (w == kChartNone) break;
        if (!visited[w]) continue;
        const float dw = distance(w);
        // A is the nearer of c and w (w on a tie).
        const bool wIsA = dw <= dc;
        const uint32_t A = wIsA ? w : c, B = wIsA ? c : w;
        dt = std::min(dt, FastMarchingUpdate(chart.GetPosition(A), chart.GetPosition(B), chart.GetPosition(t),
                                             distance(A), distance(B)));
      }
    }
  });
}

// A thread's propagator and the call of ComputeRowsInParallel it was last built for.
struct PropagatorSlot {
  std::unique_ptr<MergingGeodesicPropagator> propagator;
  uint64_t call = 0;
};

// Rows of this many distances or more (vertices times sources) are computed in parallel over the
// sources; each row is the same search as alone, so the rows do not depend on the split. An exact
// row costs far more than a fast one, so two exact rows of any chart are worth sharing out.
constexpr size_t kParallelRowWork = 1 << 16;

}  // namespace

struct ChartDistanceScratch {
  tbb::enumerable_thread_specific<PropagatorSlot> slots;
  std::atomic<uint64_t> calls{0};
};

std::shared_ptr<ChartDistanceScratch> MakeChartDistanceScratch() { return std::make_shared<ChartDistanceScratch>(); }

float FastMarchingUpdate(const MeshvaneVector3<float>& A, const MeshvaneVector3<float>& B,
                     const MeshvaneVector3<float>& C, float dA, float dB) {
  const MeshvaneVector3<float> ca = A - C, cb = B - C;
  const float a = ca.Length(), b = cb.Length();
  if (std::fabs(a * b) <= kTriangleUpdateEpsilon) return FLT_MAX;
  const float u = dB - dA;
  const float cosine = ca.Dot(cb) / (a * b);
  const float sine = ca.Cross(cb).Length() / (a * b);
  const float e = b * b + a * a - 2.0f * a * b * cosine;
  const float f = 2.0f * a * u * (b * cosine - a);
  const float discriminant = f * f - 4.0f * e * a * a * (u * u - b * b * sine * sine);
  if (discriminant < 0.0f || std::fabs(e) <= kTriangleUpdateEpsilon) return FLT_MAX;
  const float t = (std::sqrt(discriminant) - f) / (2.0f * e);
  if (u > t || std::fabs(t) <= kTriangleUpdateEpsilon) return FLT_MAX;
  // The wave must enter C from inside the angle at C.
  const float r = (t - u) * a / t;
  if (r < b * cosine || (cosine > kTriangleUpdateEpsilon && r > b / cosine)) return FLT_MAX;
  return dA + t;
}

bool MeshChart::UsesExactDistances() const {
  if (vertices.empty() || faces.empty()) return false;
  const ChartEngineOptions options = engine ? engine->options : 0;
  if (options & kChartExactDistancesAlways) return true;
  if (options & kChartExactDistancesNever) return false;
  return base->faceCount < kExactDistanceFaceLimit;
}

HRESULT MeshChart::ComputeRowsInParallel(std::span<const uint32_t> sources, std::span<float> rows, bool exact,
                                         std::span<float> lastExact) const {
  const size_t V = vertices.size();
  return ReturnOutOfMemoryAsResult([&] {
    // One propagator per thread, built from the chart on the thread's first exact row of this call;
    // the engine's are kept from call to call (a thread may take rows of several charts' calls in
    // turn, and is then built again), so their storage is reused.
    std::unique_ptr<ChartDistanceScratch> own;
    ChartDistanceScratch* scratch = engine ? engine->distanceScratch.get() : nullptr;
    if (!scratch) {
      own = std::make_unique<ChartDistanceScratch>();
      scratch = own.get();
    }
    const uint64_t call = ++scratch->calls;
    std::atomic<HRESULT> failure{S_OK};
    // Isolated: a thread waiting here must not take up another chart worker's job, which could
    // wait for the chart this thread is in the middle of.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t(0), sources.size(), [&](size_t i) {
        const uint32_t source = sources[i];
        MESHVANE_CHECK(source < V);
        float* row = rows.data() + i * V;
        std::fill(row, row + V, FLT_MAX);
        PropagateFast(*this, source, [row](uint32_t v) -> float& { return row[v]; });
        if (!exact) return;
        PropagatorSlot& slot = scratch->slots.local();
        if (!slot.propagator) slot.propagator = std::make_unique<MergingGeodesicPropagator>();
        std::unique_ptr<MergingGeodesicPropagator>& propagator = slot.propagator;
        if (slot.call != call) {
          slot.call = 0;
          const HRESULT built = BuildGeodesicMesh(*propagator);
          if (Failed(built)) {
            propagator.reset();
            failure = built;
            return;
          }
          slot.call = call;
        }
        propagator->Initialise(source);
        propagator->Propagate();
        const bool keep = i + 1 == sources.size() && !lastExact.empty();
        for (size_t v = 0; v < V; ++v) {
          const float d = static_cast<float>(propagator->vertices[v].distance);
          if (keep) lastExact[v] = d;
          if (d < row[v]) row[v] = d;
        }
      });
    });
    return failure.load();
  });
}

HRESULT MeshChart::ComputeDistanceRows(std::span<const uint32_t> sources, std::span<float> rows) {
  if (sources.empty()) return S_OK;
  const size_t V = vertices.size();
  MESHVANE_CHECK(rows.empty() || rows.size() >= sources.size() * V);
  const bool exact = UsesExactDistances();
  if (exact) {
    const HRESULT result = BuildGeodesicMesh();
    if (Failed(result)) return result;
  }
  size_t serialFrom = 0;
  if (!rows.empty() && sources.size() > 1 && exact) {
    // Every row in parallel; the chart's working distances are then set as the last row alone
    // would leave them (the chart's own propagator is not run).
    std::vector<float> lastExact;
    HRESULT result = ReturnOutOfMemoryAsResult([&] {
      lastExact.resize(V);
      return S_OK;
    });
    if (!Failed(result)) result = ComputeRowsInParallel(sources, rows, exact, lastExact);
    if (Failed(result)) return result;
    const float* last = rows.data() + (sources.size() - 1) * V;
    for (size_t j = 0; j < V; ++j) {
      vertices[j].scratchDistance = lastExact[j];
      vertices[j].pathDistance = last[j];
    }
    serialFrom = sources.size();
  } else if (!rows.empty() && sources.size() > 1 && V * sources.size() >= kParallelRowWork) {
    // Every row but the last in parallel; the last runs below as alone, so the chart's working
    // distances and propagator end as they would after the rows one by one.
    const HRESULT result = ComputeRowsInParallel(sources.first(sources.size() - 1), rows, exact);
    if (Failed(result)) return result;
    serialFrom = sources.size() - 1;
  }
  for (size_t i = serialFrom; i < sources.size(); ++i) {
    HRESULT result = PropagateFastDistances(sources[i]);
    if (!Failed(result) && exact) result = ApplyExactDistances(sources[i]);
    if (Failed(result)) return result;
    if (rows.empty()) continue;
    float* row = rows.data() + i * V;
    for (size_t j = 0; j < V; ++j) row[j] = vertices[j].pathDistance;
  }
  if (rows.empty()) return S_OK;
  // Fast marching is not symmetric: the distance from j to k may differ from that from k to j.
  for (size_t j = 0; j < sources.size(); ++j) {
    for (size_t k = j; k < sources.size(); ++k) {
      float& jk = rows[j * V + sources[k]];
      float& kj = rows[k * V + sources[j]];
      const float smaller = std::min(jk, kj);
      jk = smaller;
      kj = smaller;
    }
  }
  return S_OK;
}

HRESULT MeshChart::PropagateFastDistances(uint32_t source) {
  MESHVANE_CHECK(source < vertices.size());
  return ReturnOutOfMemoryAsResult([&] {
    for (ChartVertex& vertex : vertices) vertex.pathDistance = FLT_MAX;
    PropagateFast(*this, source, [this](uint32_t v) -> float& { return vertices[v].pathDistance; });
    return S_OK;
  });
}

HRESULT MeshChart::ApplyExactDistances(uint32_t source) {
  MESHVANE_CHECK(source < vertices.size() && propagator.vertices.size() == vertices.size());
  return ReturnOutOfMemoryAsResult([&] {
    propagator.Initialise(source);
    propagator.Propagate();
    for (size_t v = 0; v < vertices.size(); ++v) {
      ChartVertex& vertex = vertices[v];
      vertex.scratchDistance = static_cast<float>(propagator.vertices[v].distance);
      if (vertex.scratchDistance < vertex.pathDistance) vertex.pathDistance = vertex.scratchDistance;
    }
    return S_OK;
  });
}

HRESULT MeshChart::BuildGeodesicMesh(GeodesicPropagator& p) const {
  return ReturnOutOfMemoryAsResult([&] {
    // Records already there are reset in place, keeping the storage of their lists.
    p.ReleaseWindows();
    p.vertices.resize(vertices.size());
    p.edges.resize(edges.size());
    p.faces.resize(faces.size());
    for (size_t v = 0; v < vertices.size(); ++v) {
      const MeshvaneVector3<float>& position = GetPosition(static_cast<uint32_t>(v));
      GeodesicVertex& vertex = p.vertices[v];
      vertex.position = {position.x, position.y, position.z};
      vertex.isBoundary = vertices[v].isBoundary;
      vertex.angleSum = 0.0;
      vertex.inFace = false;
      vertex.ResetRun();
      vertex.faces.clear();
      vertex.edges.clear();
    }
    for (size_t e = 0; e < edges.size(); ++e) {
      const ChartEdge& from = edges[e];
      GeodesicEdge& edge = p.edges[e];
      edge.vertex0 = from.vertexA;
      edge.vertex1 = from.vertexB;
      edge.face0 = from.face0;
      edge.face1 = from.isBoundary ? kChartNone : from.face1;
      edge.length = (p.vertices[from.vertexA].position - p.vertices[from.vertexB].position).Length();
      p.vertices[from.vertexA].edges.push_back(static_cast<uint32_t>(e));
      p.vertices[from.vertexB].edges.push_back(static_cast<uint32_t>(e));
    }
    for (size_t f = 0; f < faces.size(); ++f) {
      const ChartFace& from = faces[f];
      GeodesicFace& face = p.faces[f];
      for (int k = 0; k < 3; ++k) {
        face.edges[k] = from.edge[k];
        face.vertices[k] = from.vertex[k];
      }
      for (int k = 0; k < 3; ++k) {
        GeodesicVertex& corner = p.vertices[from.vertex[k]];
        corner.angleSum += corner.CornerAngle(p.vertices[from.vertex[(k + 1) % 3]], p.vertices[from.vertex[(k + 2) % 3]]);
        corner.inFace = true;
        corner.faces.push_back(static_cast<uint32_t>(f));
      }
    }
    return S_OK;
  });
}

HRESULT MeshChart::FindFarthestVertex(uint32_t source, uint32_t& farthest) {
  MESHVANE_CHECK(source < vertices.size());
  farthest = source;
  return ReturnOutOfMemoryAsResult([&] {
    for (ChartVertex& vertex : vertices) {
      vertex.pathDistance = FLT_MAX;
      vertex.pathPredecessor = kChartNone;
    }
    auto distance = [this](uint32_t v) -> float& { return vertices[v].pathDistance; };
    farthest = SearchFrom(vertices, source, distance, [&](uint32_t c, const std::vector<uint8_t>& visited) {
      const float dc = vertices[c].pathDistance;
      for (const uint32_t e : vertices[c].edges) {
        const ChartEdge& edge = edges[e];
        const uint32_t t = OtherEnd(edge, c);
        if (visited[t] || !(vertices[t].pathDistance > dc + edge.length)) continue;
        vertices[t].pathDistance = dc + edge.length;
        vertices[t].pathPredecessor = c;
      }
    });
    return S_OK;
  });
}

}  // namespace Meshvane
