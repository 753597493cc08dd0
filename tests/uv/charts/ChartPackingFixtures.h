// Flat charts for the engine packer's tests: a chart whose planar coordinates are its own x, y
// (rectangles of grid cells, random star-shaped fans, random combs), its topology built; and a
// reading of an outline at one along-coordinate that does not use the packer's code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ChartTestMeshes.h"
#include "uv/charts/ChartOutlines.h"

namespace packtest {

using namespace Meshvane;

struct FlatChart {
  charttest::ChartInput input;
  std::unique_ptr<MeshChart> chart;
};

// The chart of the faces over the points (x, y, 0), with u = x and v = y.
inline std::unique_ptr<FlatChart> MakeFlatChart(const std::vector<std::array<float, 2>>& points,
                                                const std::vector<uint32_t>& indices) {
  auto flat = std::make_unique<FlatChart>();
  for (const auto& p : points) flat->input.positions.insert(flat->input.positions.end(), {p[0], p[1], 0.0f});
  flat->input.indices = indices;
  EXPECT_EQ(flat->input.Build(), S_OK);
  flat->chart = flat->input.ChartOfAllFaces();
  bool usable = false;
  EXPECT_EQ(flat->chart->BuildTopology(usable), S_OK);
  EXPECT_TRUE(usable);
  for (size_t i = 0; i < points.size(); ++i) {
    flat->chart->vertices[i].u = points[i][0];
    flat->chart->vertices[i].v = points[i][1];
  }
  return flat;
}

// The cells of a columns x rows grid of w x h that `keep` accepts, counter-clockwise, without the
// grid points that no kept cell uses.
template <class Keep>
std::unique_ptr<FlatChart> MakeCells(float w, float h, uint32_t columns, uint32_t rows, Keep&& keep, float x0 = 0.0f,
                                     float y0 = 0.0f) {
  std::vector<uint32_t> id((columns + 1) * (rows + 1), UINT32_MAX);
  std::vector<std::array<float, 2>> points;
  std::vector<uint32_t> indices;
  const auto point = [&](uint32_t i, uint32_t j) {
    uint32_t& slot = id[j * (columns + 1) + i];
    if (slot == UINT32_MAX) {
      slot = uint32_t(points.size());
      points.push_back({x0 + w * float(i) / float(columns), y0 + h * float(j) / float(rows)});
    }
    return slot;
  };
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      if (!keep(i, j)) continue;
      const uint32_t a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
      indices.insert(indices.end(), {a, b, c, a, c, d});
    }
  }
  return MakeFlatChart(points, indices);
}

inline std::unique_ptr<FlatChart> MakeRectangle(float w, float h, uint32_t columns = 1, uint32_t rows = 1,
                                                float x0 = 0.0f, float y0 = 0.0f) {
  return MakeCells(w, h, columns, rows, [](uint32_t, uint32_t) { return true; }, x0, y0);
}

// A fan around the origin through `count` rim points at random radii (star-shaped, mostly concave).
inline std::unique_ptr<FlatChart> MakeStar(uint32_t count, std::mt19937& rng) {
  std::uniform_real_distribution<float> radius(6.0f, 20.0f);
  std::vector<std::array<float, 2>> points{{0.0f, 0.0f}};
  std::vector<uint32_t> indices;
  for (uint32_t k = 0; k < count; ++k) {
    const double angle = 2.0 * 3.14159265358979323846 * k / count;
    const float r = radius(rng);
    points.push_back({float(r * std::cos(angle)), float(r * std::sin(angle))});
    indices.insert(indices.end(), {0, 1 + k, 1 + (k + 1) % count});
  }
  return MakeFlatChart(points, indices);
}

// A comb: a full bottom row of cells and, above it, odd columns cut down to random heights.
inline std::unique_ptr<FlatChart> MakeComb(uint32_t columns, uint32_t rows, std::mt19937& rng) {
  std::vector<uint32_t> height(columns, rows);
  std::uniform_int_distribution<uint32_t> cut(1, rows);
  for (uint32_t i = 1; i < columns; i += 2) height[i] = cut(rng);
  return MakeCells(2.0f * float(columns), 3.0f * float(rows), columns, rows,
                   [&](uint32_t i, uint32_t j) { return j < height[i]; });
}

// The across-values an outline takes at along-coordinate x: [low, high] over the segments that
// reach x within `slack`, a segment shorter than `slack` along counting with both ends (quarter
// turns in float leave straight sides a few ulps off the axis). False when x is outside the outline.
inline bool OutlineRangeAt(const ChartOutline& outline, uint32_t mode, float x, float slack, float& low, float& high) {
  const auto along = [mode](const ChartVertex* v) { return mode <= kOutlineLeft ? v->v : v->u; };
  const auto across = [mode](const ChartVertex* v) { return mode <= kOutlineLeft ? v->u : v->v; };
  low = FLT_MAX, high = -FLT_MAX;
  bool found = false;
  const auto take = [&](float c) {
    low = std::min(low, c), high = std::max(high, c);
    found = true;
  };
  if (outline.size() == 1 && std::fabs(along(outline[0]) - x) <= slack) take(across(outline[0]));
  for (size_t i = 0; i + 1 < outline.size(); ++i) {
    const float a0 = along(outline[i]), a1 = along(outline[i + 1]);
    if (x < a0 - slack || x > a1 + slack) continue;
    if (a1 - a0 <= slack) {
      take(across(outline[i]));
      take(across(outline[i + 1]));
      continue;
    }
    const float t = std::clamp((x - a0) / (a1 - a0), 0.0f, 1.0f);
    take(across(outline[i]) + t * (across(outline[i + 1]) - across(outline[i])));
  }
  return found;
}

// The chart's box of its current coordinates.
struct Box {
  float minU = FLT_MAX, minV = FLT_MAX, maxU = -FLT_MAX, maxV = -FLT_MAX;
};
inline Box BoxOf(const MeshChart& chart) {
  Box b;
  for (const ChartVertex& v : chart.vertices) {
    b.minU = std::min(b.minU, v.u), b.minV = std::min(b.minV, v.v);
    b.maxU = std::max(b.maxU, v.u), b.maxV = std::max(b.maxV, v.v);
  }
  return b;
}

}  // namespace packtest
