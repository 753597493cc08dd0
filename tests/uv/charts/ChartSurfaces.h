// Surfaces with known distances for the chart distance tests: grids (flat or bent), an open
// tube, a sphere cap and a fan around one vertex, filled into a ChartInput, and a chart of all
// faces with its topology and edge lengths.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ChartTestMeshes.h"

namespace chartsurface {

using charttest::ChartInput;
using Meshvane::MeshChart;

struct Point {
  double x, y, z;
};

inline void AddVertex(ChartInput& input, Point p) {
  input.positions.insert(input.positions.end(), {float(p.x), float(p.y), float(p.z)});
}

// (columns + 1) x (rows + 1) vertices, vertex (i, j) at index j * (columns + 1) + i, each cell split
// along its (i, j)-(i + 1, j + 1) diagonal; counter-clockwise seen from +z for increasing x and y.
template <class Position>
void FillGrid(ChartInput& input, uint32_t columns, uint32_t rows, Position position) {
  for (uint32_t j = 0; j <= rows; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) AddVertex(input, position(i, j));
  }
  const uint32_t stride = columns + 1;
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t a = j * stride + i, b = a + 1, c = a + stride + 1, d = a + stride;
      input.indices.insert(input.indices.end(), {a, b, c, a, c, d});
    }
  }
}

// An open tube of the given segments around and rings along z: vertex (k, j) at index
// j * segments + k on the circle of the radius at angle 2 pi k / segments, height j * height / rings.
inline void FillTube(ChartInput& input, uint32_t segments, uint32_t rings, double radius, double height) {
  for (uint32_t j = 0; j <= rings; ++j) {
    for (uint32_t k = 0; k < segments; ++k) {
      const double angle = 2.0 * M_PI * k / segments;
      AddVertex(input, {radius * std::cos(angle), radius * std::sin(angle), height * j / rings});
    }
  }
  for (uint32_t j = 0; j < rings; ++j) {
    for (uint32_t k = 0; k < segments; ++k) {
      const uint32_t a = j * segments + k, b = j * segments + (k + 1) % segments;
      const uint32_t c = b + segments, d = a + segments;
      input.indices.insert(input.indices.end(), {a, b, c, a, c, d});
    }
  }
}

// A cap of the unit sphere (times radius) around +z: the pole (vertex 0), then rings of segments
// at polar angles maxAngle * r / rings, r = 1 .. rings; faces point outwards.
inline void FillSphereCap(ChartInput& input, uint32_t segments, uint32_t rings, double radius, double maxAngle) {
  AddVertex(input, {0.0, 0.0, radius});
  for (uint32_t r = 1; r <= rings; ++r) {
    const double polar = maxAngle * r / rings;
    for (uint32_t k = 0; k < segments; ++k) {
      const double azimuth = 2.0 * M_PI * k / segments;
      AddVertex(input, {radius * std::sin(polar) * std::cos(azimuth), radius * std::sin(polar) * std::sin(azimuth),
                        radius * std::cos(polar)});
    }
  }
  auto at = [&](uint32_t r, uint32_t k) { return 1 + (r - 1) * segments + k % segments; };
  for (uint32_t k = 0; k < segments; ++k) input.indices.insert(input.indices.end(), {0, at(1, k), at(1, k + 1)});
  for (uint32_t r = 1; r < rings; ++r) {
    for (uint32_t k = 0; k < segments; ++k) {
      input.indices.insert(input.indices.end(), {at(r, k), at(r + 1, k), at(r + 1, k + 1), at(r, k), at(r + 1, k + 1),
                                                 at(r, k + 1)});
    }
  }
}

// A fan of faces around vertex 0 (the centre) through the rim vertices 1 .. n, closed when asked.
inline void FillFan(ChartInput& input, Point centre, const std::vector<Point>& rim, bool closed) {
  AddVertex(input, centre);
  for (const Point& p : rim) AddVertex(input, p);
  const uint32_t n = uint32_t(rim.size());
  for (uint32_t k = 0; k + 1 < n; ++k) input.indices.insert(input.indices.end(), {0, k + 1, k + 2});
  if (closed) input.indices.insert(input.indices.end(), {0, n, 1});
}

// The chart of every face, topology built and edge lengths filled.
inline std::unique_ptr<MeshChart> ReadyChart(ChartInput& input) {
  EXPECT_EQ(input.Build(), Meshvane::S_OK);
  auto chart = input.ChartOfAllFaces();
  bool usable = false;
  EXPECT_EQ(chart->BuildTopology(usable), Meshvane::S_OK);
  EXPECT_TRUE(usable);
  chart->ComputeEdgeLengths();
  return chart;
}

// The factor by which the base data scaled the input: 500 over the longest side of its box.
inline double NormalisationScale(const ChartInput& input) {
  float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (size_t i = 0; i < input.positions.size(); ++i) {
    low[i % 3] = std::min(low[i % 3], input.positions[i]);
    high[i % 3] = std::max(high[i % 3], input.positions[i]);
  }
  const float extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
  return 500.0 / extent;
}

}  // namespace chartsurface
