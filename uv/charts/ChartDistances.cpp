// Shortest paths over a chart's edges (Dijkstra's search on the edge lengths). The flattening
// with two pins uses the vertex reached last from a boundary vertex as its second pin.
#include <cfloat>
#include <vector>

#include "uv/charts/IndexedMaxHeap.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {

HRESULT MeshChart::FindFarthestVertex(uint32_t source, uint32_t& farthest) {
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    const uint64_t vertexCount = vertices.size();
    std::vector<uint8_t> visited(vertexCount, 0);
    std::vector<HeapItem> items(vertexCount);
    IndexedMaxHeap<HeapItem> heap;
    if (!heap.Reserve(vertexCount)) return E_OUTOFMEMORY;
    for (uint32_t v = 0; v < vertexCount; ++v) {
      vertices[v].pathDistance = FLT_MAX;
      vertices[v].pathPredecessor = kChartNone;
      items[v].id = v;
    }
    farthest = source;
    visited[source] = 1;
    vertices[source].pathDistance = 0.0f;
    items[source].key = -0.0f;
    heap.Push(&items[source]);
    // Keys are negated distances, so the nearest vertex is on top.
    for (uint64_t step = 0; step < vertexCount; ++step) {
      const HeapItem* top = heap.Pop();
      if (!top) break;
      const uint32_t c = top->id;
      farthest = c;
      visited[c] = 1;
      const ChartVertex& current = vertices[c];
      for (const uint32_t e : current.edges) {
        const ChartEdge& edge = edges[e];
        const uint32_t t = edge.vertexA == c ? edge.vertexB : edge.vertexA;
        if (visited[t]) continue;
        const float through = current.pathDistance + edge.length;
        if (vertices[t].pathDistance > through) {
          vertices[t].pathDistance = through;
          vertices[t].pathPredecessor = c;
        }
      }
      for (const uint32_t n : current.ring) {
        if (visited[n]) continue;
        HeapItem& item = items[n];
        if (!heap.Contains(&item)) {
          item.key = -vertices[n].pathDistance;
          if (!heap.Push(&item)) return E_OUTOFMEMORY;
        } else {
          heap.UpdateKey(&item, -vertices[n].pathDistance);
        }
      }
    }
    return S_OK;
  });
}

}  // namespace Meshvane
