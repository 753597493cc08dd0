// The whole-mesh chart and the corner vertices the face adjacency gives it.
//
// Around a mesh vertex the adjacency links the faces that meet there into a fan; AssignCornerVertices
// walks each fan (backwards to where it starts, then forwards) and gives all its corners one id.
// Edge k of a face runs from corner k to corner k + 1; in a consistently oriented neighbour the same
// edge runs the other way, which is what the two walks rely on to find the corner of the same
// vertex in the next face.
#include "uv/charts/ChartCornerVertices.h"

#include <algorithm>
#include <vector>

#include "uv/charts/ChartBaseMesh.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// The edge of face g that lists face f, or 3.
int EdgeListing(std::span<const uint32_t> adjacency, uint32_t g, uint32_t f) {
  for (int m = 0; m < 3; ++m) {
    if (adjacency[3 * size_t(g) + m] == f) return m;
  }
  return 3;
}

void ReleaseChartArrays(MeshChart& chart) {
  std::vector<ChartVertex>().swap(chart.vertices);
  std::vector<ChartFace>().swap(chart.faces);
  std::vector<ChartEdge>().swap(chart.edges);
}

}  // namespace

HRESULT AssignCornerVertices(std::span<const uint32_t> adjacency, std::span<uint32_t> cornerIds, uint64_t faceCount,
                             uint64_t& vertexCount) {
  vertexCount = 0;
  // The adjacency comes from the caller; a face index past the faces would be read as a face.
  for (uint64_t e = 0; e < 3 * faceCount; ++e) {
    if (adjacency[e] != kChartNone && adjacency[e] >= faceCount) return E_INVALID_DATA;
  }
  std::fill(cornerIds.begin(), cornerIds.begin() + 3 * faceCount, kChartNone);
  for (uint32_t i = 0; i < faceCount; ++i) {
    for (uint32_t k = 0; k < 3; ++k) {
      if (cornerIds[3 * size_t(i) + k] != kChartNone) continue;
      // Backwards: across edge c (which leaves the vertex) to where the fan starts, or round to
      // face i again.
      uint32_t f = i, c = k, previousFace = kChartNone, previousCorner = kChartNone;
      for (uint64_t steps = 0;; ++steps) {
        const uint32_t g = adjacency[3 * size_t(f) + c];
        if (g == kChartNone || g == i) break;
        if (steps == faceCount) return E_INVALID_DATA;
        const int m = EdgeListing(adjacency, g, f);
        if (m == 3) return E_INVALID_DATA;
        const uint32_t corner = (m + 1) % 3;
        if (g == previousFace && corner == previousCorner) return E_INVALID_DATA;
        previousFace = f;
        previousCorner = c;
        f = g;
        c = corner;
      }
      // Forwards from there: across edge c + 2 (which enters the vertex), giving every corner the id.
      const uint32_t id = static_cast<uint32_t>(vertexCount++);
      const uint32_t startFace = f;
      previousFace = previousCorner = kChartNone;
      for (uint64_t steps = 0;; ++steps) {
        cornerIds[3 * size_t(f) + c] = id;
        const uint32_t g = adjacency[3 * size_t(f) + (c + 2) % 3];
        if (g == kChartNone || g == startFace) break;
        if (steps == faceCount) return E_INVALID_DATA;
        const int m = EdgeListing(adjacency, g, f);
        if (m == 3) return E_INVALID_DATA;
        const uint32_t corner = static_cast<uint32_t>(m);
        if (g == previousFace && corner == previousCorner) break;
        previousFace = f;
        previousCorner = c;
        f = g;
        c = corner;
      }
    }
  }
  return S_OK;
}

HRESULT SeparateNonManifoldEdges(std::span<uint32_t> adjacency, std::span<uint32_t> cornerIds, uint64_t faceCount,
                                 uint64_t& vertexCount, bool& changed) {
  changed = false;
  return ReturnOutOfMemoryAsResult([&] {
    // Edges keyed by their smaller corner id, as singly linked lists through the entries.
    struct EdgeEntry {
      uint32_t other;
      uint32_t firstFace;
      uint32_t secondFace;
      bool conflict;
      uint32_t next;
    };
    std::vector<uint32_t> head(vertexCount, kChartNone);
    std::vector<EdgeEntry> entries;
    entries.reserve(3 * faceCount / 2 + 3);
    std::vector<uint8_t> listed(faceCount, 0);
    std::vector<uint32_t> separate;
    auto list = [&](uint32_t f) {
      if (f != kChartNone && !listed[f]) {
        listed[f] = 1;
        separate.push_back(f);
      }
    };
    for (uint32_t i = 0; i < faceCount; ++i) {
      for (int j = 0; j < 3; ++j) {
        const uint32_t a = cornerIds[3 * size_t(i) + j], b = cornerIds[3 * size_t(i) + (j + 1) % 3];
        const uint32_t low = std::min(a, b), high = std::max(a, b);
        uint32_t e = head[low];
        while (e != kChartNone && entries[e].other != high) e = entries[e].next;
        if (e == kChartNone) {
          entries.push_back({high, i, kChartNone, false, head[low]});
          head[low] = static_cast<uint32_t>(entries.size() - 1);
          continue;
        }
        EdgeEntry& entry = entries[e];
        if (entry.secondFace == kChartNone && EdgeListing(adjacency, entry.firstFace, i) < 3) {
          entry.secondFace = i;
          continue;
        }
        // A third face, or two faces that share the edge's corners without being joined.
        list(i);
        if (!entry.conflict) {
          list(entry.firstFace);
          list(entry.secondFace);
          entry.conflict = true;
        }
      }
    }
    changed = !separate.empty();
    for (const uint32_t f : separate) {
      for (int k = 0; k < 3; ++k) cornerIds[3 * size_t(f) + k] = static_cast<uint32_t>(vertexCount++);
      for (int j = 0; j < 3; ++j) {
        const uint32_t n = adjacency[3 * size_t(f) + j];
        if (n == kChartNone) continue;
        for (int k = 0; k < 3; ++k) {
          if (adjacency[3 * size_t(n) + k] == f) adjacency[3 * size_t(n) + k] = kChartNone;
        }
        adjacency[3 * size_t(f) + j] = kChartNone;
      }
    }
    return S_OK;
  });
}

HRESULT MeshChart::RebuildVerticesFromAdjacency(std::span<uint32_t> adjacency) {
  return ReturnOutOfMemoryAsResult([&] {
    const uint64_t faceCount = faces.size();
    std::vector<uint32_t> cornerIds(3 * faceCount);
    uint64_t vertexCount = 0;
    for (bool changed = true; changed;) {
      HRESULT result = AssignCornerVertices(adjacency, cornerIds, faceCount, vertexCount);
      if (Failed(result)) return result;
      result = SeparateNonManifoldEdges(adjacency, cornerIds, faceCount, vertexCount, changed);
      if (Failed(result)) return result;
    }
    if (vertexCount != vertices.size()) std::vector<ChartVertex>(vertexCount).swap(vertices);
    for (uint32_t j = 0; j < vertexCount; ++j) {
      vertices[j] = ChartVertex();
      vertices[j].index = j;
      vertices[j].sourceVertex = j;
      vertices[j].originalVertex = kChartNone;
    }
    // Each vertex stands for the mesh vertex of its first corner in face order.
    for (ChartFace& face : faces) {
      for (int k = 0; k < 3; ++k) {
        ChartVertex& vertex = vertices[cornerIds[3 * size_t(face.index) + k]];
        if (vertex.originalVertex == kChartNone) vertex.originalVertex = face.vertex[k];
        face.vertex[k] = vertex.index;
      }
    }
    return S_OK;
  });
}

HRESULT ChartBaseMesh::BuildWholeMeshChart(const void* indices, uint32_t indexIs32Bit_, MeshChart& chart,
                                           bool preparationMode) {
  if (indexIs32Bit_ > 1) {
    ReleaseChartArrays(chart);
    return E_FAIL;
  }
  HRESULT result = ReturnOutOfMemoryAsResult([&] {
    chart.vertices.assign(vertexCount, ChartVertex());
    chart.faces.assign(faceCount, ChartFace());
    for (uint32_t i = 0; i < vertexCount; ++i) {
      chart.vertices[i].index = i;
      chart.vertices[i].originalVertex = i;
      chart.vertices[i].sourceVertex = i;
    }
    for (uint32_t f = 0; f < faceCount; ++f) {
      ChartFace& face = chart.faces[f];
      face.index = f;
      face.originalFace = f;
      face.parentFace = f;
      for (int k = 0; k < 3; ++k) face.vertex[k] = ReadChartIndex(indices, indexIs32Bit_, 3 * uint64_t(f) + k);
    }
    return S_OK;
  });
  if (!Failed(result) && hasAdjacencyCopy) result = chart.RebuildVerticesFromAdjacency(adjacencyCopy);
  bool usable = false;
  if (!Failed(result)) result = chart.BuildTopology(usable);
  if (!Failed(result) && !usable) result = E_INVALID_DATA;
  if (Failed(result)) {
    ReleaseChartArrays(chart);
    return result;
  }
  if (preparationMode) {
    chart.meshDiagonal = diagonal;
    if (!hasAdjacencyCopy) chart.WriteFaceAdjacency(adjacencyCopy);
  }
  chart.surfaceArea = totalSurfaceArea;
  chart.referenceStretchSum = totalSurfaceArea;
  return S_OK;
}

}  // namespace Meshvane
