// Fixtures and checks of the chart-splitting tests: a closed box, a finger (a tube closed by a
// half sphere at one end), a sheet folded at a right angle, charts made ready as the engine
// prepares them (topology, edge lengths, vertex levels), and an independent check that a split
// divides its chart properly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "ChartFlatteningFixtures.h"
#include "ChartTestMeshes.h"
#include "uv/charts/MeshChart.h"

namespace splittest {

using charttest::ChartInput;
using Meshvane::MeshChart;

// The whole-mesh chart with topology and edge lengths, its vertex levels assigned and its
// surface area set, under the stretch limit of a maximum stretch.
inline std::unique_ptr<MeshChart> ReadyChart(ChartInput& input, float maxStretch = 0.2f) {
  auto chart = flattentest::BuildChart(input);
  if (!chart) return nullptr;
  input.base.stretchThreshold = 1.0f / (1.0f - maxStretch);
  EXPECT_EQ(chart->AssignVertexLevels(), Meshvane::S_OK);
  return chart;
}

// A closed box of n x n quads per side over [0, n]^2 x [0, height * n], faces outwards.
inline void FillClosedBox(ChartInput& input, uint32_t n, float height) {
  input.positions.clear();
  input.indices.clear();
  std::map<std::tuple<int, int, int>, uint32_t> ids;
  auto vertex = [&](int x, int y, int z) {
    const auto [it, added] = ids.emplace(std::make_tuple(x, y, z), uint32_t(ids.size()));
    if (added) input.positions.insert(input.positions.end(), {float(x), float(y), height * float(z)});
    return it->second;
  };
  const int N = int(n);
  // Origin and two axes per side, a x b pointing outwards.
  const int sides[6][3][3] = {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 0, N}, {1, 0, 0}, {0, 1, 0}},
                              {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, N, 0}, {0, 0, 1}, {1, 0, 0}},
                              {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{N, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (const auto& side : sides) {
    auto at = [&](int i, int j) {
      return vertex(side[0][0] + i * side[1][0] + j * side[2][0], side[0][1] + i * side[1][1] + j * side[2][1],
                    side[0][2] + i * side[1][2] + j * side[2][2]);
    };
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < N; ++i) {
        const uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        input.indices.insert(input.indices.end(), {a, b, c, a, c, d});
      }
    }
  }
}

// A tube of radius 1 along +z, open at z = length and closed at the other end by a half sphere
// whose pole (vertex 0, at z = -1) is the tip: capRings rings on the half sphere, tubeRings along
// the tube, `segments` round.
inline void FillFinger(ChartInput& input, uint32_t segments, uint32_t capRings, uint32_t tubeRings, float length) {
  input.positions = {0.0f, 0.0f, -1.0f};
  input.indices.clear();
  auto ring = [&](uint32_t r, uint32_t k) { return 1 + r * segments + k % segments; };
  for (uint32_t r = 1; r <= capRings + tubeRings; ++r) {
    for (uint32_t k = 0; k < segments; ++k) {
      const double azimuth = 2 * flattentest::kPi * k / segments;
      double radius = 1.0, z = length * double(r - capRings) / tubeRings;
      if (r <= capRings) {
        const double polar = flattentest::kPi / 2 * r / capRings;
        radius = std::sin(polar);
        z = -std::cos(polar);
      }
      input.positions.insert(input.positions.end(),
                             {float(radius * std::cos(azimuth)), float(radius * std::sin(azimuth)), float(z)});
    }
  }
  for (uint32_t k = 0; k < segments; ++k) input.indices.insert(input.indices.end(), {0, ring(0, k + 1), ring(0, k)});
  for (uint32_t r = 0; r + 1 < capRings + tubeRings; ++r) {
    for (uint32_t k = 0; k < segments; ++k) {
      const uint32_t a = ring(r, k), b = ring(r, k + 1), c = ring(r + 1, k + 1), d = ring(r + 1, k);
      input.indices.insert(input.indices.end(), {a, b, c, a, c, d});
    }
  }
}

// A grid of columns x rows unit quads, flat for x <= fold and bent up by 90 degrees beyond it
// (column i > fold at x = fold, z = i - fold). Face 2 * (j * columns + i) + h lies in cell (i, j).
inline void FillFoldedSheet(ChartInput& input, uint32_t columns, uint32_t rows, uint32_t fold) {
  flattentest::FillGrid(input, columns, rows, [&](uint32_t i, uint32_t j) {
    return i <= fold ? flattentest::Vec3(float(i), float(j), 0.0f) : flattentest::Vec3(float(fold), float(j), float(i - fold));
  });
}

// The cell column of a grid face.
inline uint32_t GridColumn(uint32_t face, uint32_t columns) { return (face / 2) % columns; }

// The sub-chart of every face of the parent (through the sub-charts' parent faces); kChartNone
// where none holds it.
inline std::vector<uint32_t> SubChartOfFaces(const MeshChart& parent) {
  std::vector<uint32_t> owner(parent.faces.size(), Meshvane::kChartNone);
  for (uint32_t s = 0; s < parent.subCharts.size(); ++s) {
    for (const auto& face : parent.subCharts[s]->faces) owner[face.parentFace] = s;
  }
  return owner;
}

// The number of separate fans of faces around each vertex of a face set: faces at a vertex join
// when they share an edge through it.
inline std::vector<uint32_t> FansPerVertex(const std::vector<std::array<uint32_t, 3>>& faces, size_t vertexCount) {
  std::vector<std::vector<uint32_t>> around(vertexCount);
  for (uint32_t f = 0; f < faces.size(); ++f) {
    for (const uint32_t v : faces[f]) around[v].push_back(f);
  }
  std::vector<uint32_t> fans(vertexCount, 0);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const std::vector<uint32_t>& list = around[v];
    std::vector<uint32_t> root(list.size());
    std::iota(root.begin(), root.end(), 0u);
    auto find = [&](uint32_t x) {
      while (root[x] != x) x = root[x] = root[root[x]];
      return x;
    };
    for (uint32_t a = 0; a < list.size(); ++a) {
      for (uint32_t b = a + 1; b < list.size(); ++b) {
        uint32_t shared = 0;
        for (const uint32_t x : faces[list[a]]) shared += std::count(faces[list[b]].begin(), faces[list[b]].end(), x) > 0;
        if (shared >= 2) root[find(a)] = find(b);
      }
    }
    for (uint32_t a = 0; a < list.size(); ++a) fans[v] += find(a) == a;
  }
  return fans;
}

// A split of the parent: the sub-charts' faces are exactly the parent's faces, each once, with
// their mesh faces and corners; every sub-chart is an oriented manifold (each directed edge once,
// at most two faces per edge) with one fan of faces at every vertex. Checked from the face lists
// alone, without the library's topology.
inline void ExpectValidSplit(const MeshChart& parent) {
  ASSERT_FALSE(parent.subCharts.empty());
  std::vector<uint32_t> covered;
  for (const auto& sub : parent.subCharts) {
    std::set<std::pair<uint32_t, uint32_t>> directed;
    std::map<std::pair<uint32_t, uint32_t>, int> undirected;
    std::vector<std::array<uint32_t, 3>> corners;
    for (const auto& face : sub->faces) {
      covered.push_back(face.parentFace);
      const auto& from = parent.faces[face.parentFace];
      EXPECT_EQ(face.originalFace, from.originalFace);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sub->vertices[face.vertex[k]].sourceVertex, from.vertex[k]);
        const uint32_t a = face.vertex[k], b = face.vertex[(k + 1) % 3];
        EXPECT_TRUE(directed.insert({a, b}).second) << "edge run twice the same way";
        const int uses = ++undirected[std::make_pair(std::min(a, b), std::max(a, b))];
        EXPECT_LE(uses, 2);
      }
      corners.push_back({face.vertex[0], face.vertex[1], face.vertex[2]});
    }
    const std::vector<uint32_t> fans = FansPerVertex(corners, sub->vertices.size());
    for (uint32_t v = 0; v < fans.size(); ++v) EXPECT_LE(fans[v], 1u) << "vertex " << v << " joins separate fans";
  }
  std::sort(covered.begin(), covered.end());
  std::vector<uint32_t> all(parent.faces.size());
  std::iota(all.begin(), all.end(), 0u);
  EXPECT_EQ(covered, all);
}

}  // namespace splittest
