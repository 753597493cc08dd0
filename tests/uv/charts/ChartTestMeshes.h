// Chart-engine fixtures for the chart tests: an input mesh held as flat arrays with its base data,
// charts made directly from face lists, and an adjacency computed from positions by brute force
// (independent of the library's adjacency code).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "uv/charts/ChartBaseMesh.h"
#include "uv/charts/MeshChart.h"

namespace charttest {

using Meshvane::ChartBaseMesh;
using Meshvane::kChartNone;
using Meshvane::MeshChart;

// An input mesh as the engine receives it, with its base data built (32-bit indices).
struct ChartInput {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<uint32_t> indices;
  std::vector<uint32_t> adjacency;  // empty: none
  ChartBaseMesh base;
  Meshvane::ChartProgressReporter progress;

  ChartInput() = default;
  ChartInput(const ChartInput&) = delete;

  uint32_t VertexCount() const { return uint32_t(positions.size() / 3); }
  uint32_t FaceCount() const { return uint32_t(indices.size() / 3); }

  void SetMesh(const Meshvane::MeshvaneMesh& mesh) {
    positions.clear();
    for (const auto& p : mesh.VertexPositions) positions.insert(positions.end(), {p.x, p.y, p.z});
    indices = mesh.WedgeIndices;
  }

  Meshvane::HRESULT Build() {
    return base.Build(positions.data(), VertexCount(), 12, 1, indices.data(), FaceCount(),
                      adjacency.empty() ? nullptr : adjacency.data());
  }

  // A chart holding every mesh vertex (index = mesh vertex) and the listed faces, topology not built.
  std::unique_ptr<MeshChart> ChartOfFaces(const std::vector<uint32_t>& faceList) {
    auto chart = std::make_unique<MeshChart>(&base, &progress, nullptr);
    chart->vertices.resize(VertexCount());
    for (uint32_t v = 0; v < VertexCount(); ++v) {
      chart->vertices[v].index = v;
      chart->vertices[v].originalVertex = v;
      chart->vertices[v].sourceVertex = v;
    }
    for (uint32_t j = 0; j < faceList.size(); ++j) {
      Meshvane::ChartFace face;
      face.index = j;
      face.originalFace = faceList[j];
      face.parentFace = faceList[j];
      for (int k = 0; k < 3; ++k) face.vertex[k] = indices[3 * faceList[j] + k];
      chart->faces.push_back(face);
    }
    return chart;
  }

  std::unique_ptr<MeshChart> ChartOfAllFaces() {
    std::vector<uint32_t> all(FaceCount());
    for (uint32_t f = 0; f < all.size(); ++f) all[f] = f;
    return ChartOfFaces(all);
  }

  // The whole-mesh chart as set-up builds it (preparation mode).
  std::unique_ptr<MeshChart> WholeMeshChart(Meshvane::HRESULT& result) {
    auto chart = std::make_unique<MeshChart>(&base, &progress, nullptr);
    result = base.BuildWholeMeshChart(indices.data(), 1, *chart, true);
    return chart;
  }
};

// Face adjacency from positions: faces f and g are neighbours across f's edge (a, b) when g has the
// edge (b, a) with the same two positions, the way seams are closed for the engine. Each edge pair
// links at most two faces (the first match), and a face pair only through one edge.
inline std::vector<uint32_t> AdjacencyFromPositions(const std::vector<float>& positions,
                                                    const std::vector<uint32_t>& indices) {
  using Point = std::tuple<float, float, float>;
  auto point = [&](uint32_t v) { return Point(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]); };
  const uint32_t faceCount = uint32_t(indices.size() / 3);
  std::map<std::pair<Point, Point>, std::vector<std::pair<uint32_t, int>>> directed;
  for (uint32_t f = 0; f < faceCount; ++f) {
    for (int j = 0; j < 3; ++j) directed[{point(indices[3 * f + j]), point(indices[3 * f + (j + 1) % 3])}].push_back({f, j});
  }
  std::vector<uint32_t> adjacency(indices.size(), kChartNone);
  for (uint32_t f = 0; f < faceCount; ++f) {
    for (int j = 0; j < 3; ++j) {
      if (adjacency[3 * f + j] != kChartNone) continue;
      const auto it = directed.find({point(indices[3 * f + (j + 1) % 3]), point(indices[3 * f + j])});
      if (it == directed.end()) continue;
      for (const auto& [g, k] : it->second) {
        if (adjacency[3 * g + k] != kChartNone || g == f) continue;
        bool linked = false;
        for (int m = 0; m < 3; ++m) linked |= adjacency[3 * f + m] == g;
        if (linked) continue;
        adjacency[3 * f + j] = g;
        adjacency[3 * g + k] = f;
        break;
      }
    }
  }
  return adjacency;
}

// The sorted mesh-face set of a chart.
inline std::vector<uint32_t> OriginalFaces(const MeshChart& chart) {
  std::vector<uint32_t> faces;
  for (const auto& face : chart.faces) faces.push_back(face.originalFace);
  std::sort(faces.begin(), faces.end());
  return faces;
}

// The number of closed chains of directed edges (from -> to), each edge used once; 0xFFFFFFFF when
// the edges do not close into chains.
inline uint32_t CountClosedChains(std::multimap<uint32_t, uint32_t> next) {
  uint32_t loops = 0;
  while (!next.empty()) {
    ++loops;
    const uint32_t start = next.begin()->first;
    uint32_t at = start;
    do {
      const auto it = next.find(at);
      if (it == next.end()) return 0xFFFFFFFFu;
      at = it->second;
      next.erase(it);
    } while (at != start);
  }
  return loops;
}

// The number of boundary loops of a chart, counted from its faces alone: boundary half-edges
// (a -> b without b -> a) chained head to tail.
inline uint32_t CountBoundaryLoops(const MeshChart& chart) {
  std::map<std::pair<uint32_t, uint32_t>, int> halfEdges;
  for (const auto& face : chart.faces) {
    for (int j = 0; j < 3; ++j) ++halfEdges[{face.vertex[j], face.vertex[(j + 1) % 3]}];
  }
  std::multimap<uint32_t, uint32_t> next;
  for (const auto& [edge, count] : halfEdges) {
    if (!halfEdges.count({edge.second, edge.first})) next.insert({edge.first, edge.second});
  }
  return CountClosedChains(std::move(next));
}

}  // namespace charttest
