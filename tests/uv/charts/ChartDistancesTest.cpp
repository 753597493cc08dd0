/*
 * Checks the surface distances a chart computes from a source vertex by three methods: shortest
 * edge paths, fast marching and exact geodesics. Runs leave their result in the chart's own
 * vertices, so the small helpers copy it out before another run overwrites it. The tests build a
 * surface, turn it into a chart, run one method or several from the same source and compare the
 * copies vertex by vertex. Rows for several sources are checked against single runs, including the
 * entries where one source measures another. The engine attached to a chart supplies the option
 * that allows or forbids exact distances.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../../../examples/GeneratedMeshes.h"
#include "ChartSurfaces.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/charts/ChartPartitionEngine.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using chartsurface::ChartInput;
using chartsurface::Point;

namespace {

using Vec3 = MeshvaneVector3<float>;

std::vector<float> PathDistances(const MeshChart& chart) {
  std::vector<float> d;
  for (const ChartVertex& v : chart.vertices) d.push_back(v.pathDistance);
  return d;
}

// Overwrites pathDistance in every vertex of the chart; the returned copy stays valid when the
// next run starts.
std::vector<float> FastFrom(MeshChart& chart, uint32_t source) {
  EXPECT_EQ(chart.PropagateFastDistances(source), S_OK);
  return PathDistances(chart);
}

// The farthest vertex is dropped here: the search is run for the edge-path distances it leaves in
// pathDistance, the same field fast marching fills.
std::vector<float> EdgePathsFrom(MeshChart& chart, uint32_t source) {
  uint32_t farthest = 0;
  EXPECT_EQ(chart.FindFarthestVertex(source, farthest), S_OK);
  return PathDistances(chart);
}

// A sheet of n by n cells has n + 1 vertices a side, so tests step through its vertices in runs of
// n + 1. The shift by i % 3 makes the triangles uneven.
void FillBumpySheet(ChartInput& input, uint32_t n) {
  chartsurface::FillGrid(input, n, n, [](uint32_t i, uint32_t j) {
    return Point{i * 0.1, j * 0.1 + 0.013 * (i % 3), 0.3 * std::sin(i * 0.4) * std::cos(j * 0.3)};
  });
}

}  // namespace

TEST(ChartDistances, FastMarchingUpdateNeedsTheWaveToCrossTheTriangle) {
  struct Case {
    const char* name;
    Vec3 A, B, C;
    float dA, dB;
    // Where an update exists it exceeds both inputs: a front at 2 on A and B reaches C, 0.5 above
    // AB, at 2.5. With dA = 0 and dB = 1 the difference equals the length of AB, so the wave runs
    // along the edge.
    float expected;  // FLT_MAX: no update
  };
  const Case cases[] = {
      // A wave front along AB moving up reaches C at its height above AB.
      {"front parallel to AB", {0, 0, 0}, {1, 0, 0}, {0.5f, 0.8f, 0}, 0.0f, 0.0f, 0.8f},
      {"front parallel to AB, later", {0, 0, 0}, {1, 0, 0}, {0.25f, 0.5f, 0}, 2.0f, 2.0f, 2.5f},
      // A wave travelling along AB grazes the triangle and never enters it from below.
      {"wave along AB", {0, 0, 0}, {1, 0, 0}, {0.5f, 0.8f, 0}, 0.0f, 1.0f, FLT_MAX},
      // Obtuse at A: the plane wave through A and B would arrive at C (0.9297, below the true
      // 0.9397 from the point source it approximates) from outside the angle at C.
      {"obtuse triangle, update outside the angle at C", {0, 0, 0}, {1, 0, 0}, {-0.014f, 0.389f, 0}, 0.5696f, 0.9150f,
       FLT_MAX},
      {"degenerate: C on A", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0.0f, 0.5f, FLT_MAX},
  };
  for (const Case& c : cases) {
    const float update = FastMarchingUpdate(c.A, c.B, c.C, c.dA, c.dB);
    // FLT_MAX is a marker and not a measured value, so it is compared exactly; real updates get a
    // tolerance.
    if (c.expected == FLT_MAX) {
      EXPECT_EQ(update, FLT_MAX) << c.name;
    } else {
      EXPECT_NEAR(update, c.expected, 1e-5f) << c.name;
    }
  }
}

TEST(ChartDistances, AcuteStripGivesStraightDistancesShorterThanEdgePaths) {
  // A flat strip of equilateral triangles: edge paths zig-zag, fast marching runs straight.
  ChartInput input;
  const uint32_t n = 30;
  for (uint32_t i = 0; i <= n; ++i) chartsurface::AddVertex(input, {double(i), 0.0, 0.0});
  for (uint32_t i = 0; i <= n; ++i) chartsurface::AddVertex(input, {i + 0.5, std::sqrt(3.0) / 2.0, 0.0});
  for (uint32_t i = 0; i < n; ++i) {
    // The bottom row is 0 to n and the top row n + 1 to 2n + 1. For i = 0 and n = 30 the faces are
    // (0, 1, 31) and (1, 32, 31), both wound the same way.
    const uint32_t a = i, b = i + 1, c = n + 1 + i, d = n + 2 + i;
    input.indices.insert(input.indices.end(), {a, b, c, b, d, c});
  }
  auto chart = chartsurface::ReadyChart(input);
  const std::vector<float> fast = FastFrom(*chart, 0);
  const std::vector<float> paths = EdgePathsFrom(*chart, 0);
  // Chart distances are in the units of the normalized positions, so the straight lengths must
  // come from those and not from the input coordinates.
  const auto& p = input.base.normalizedPositions;
  // The targets are the last top vertex, a middle top vertex and the last bottom vertex. In input
  // units the first lies sqrt(30.5² + 0.75) = 30.51 away, while its edge path takes 31 unit steps.
  for (const uint32_t target : {2 * n + 1, n + 1 + n / 2, n}) {
    const float straight = (p[target] - p[0]).Length();
    EXPECT_NEAR(fast[target], straight, 0.01f * straight) << target;
    // Vertex n lies on the bottom row with the source, where the edge path is itself straight, so
    // fast marching cannot be shorter there.
    if (target != n) {
      EXPECT_LT(fast[target], paths[target] - 0.01f * straight) << target;
    }
  }
}

TEST(ChartDistances, ExactIsAtMostFastMarchingWhichIsAtMostEdgePaths) {
  struct Surface {
    const char* name;
    void (*fill)(ChartInput&);
    uint32_t source;
  };
  const Surface surfaces[] = {
      {"sphere cap", [](ChartInput& in) { chartsurface::FillSphereCap(in, 48, 16, 1.0, 1.3); }, 1 + 7 * 48 + 11},
      {"bumpy sheet", [](ChartInput& in) { FillBumpySheet(in, 30); }, 12 * 31 + 17},
  };
  for (const Surface& surface : surfaces) {
    ChartInput input;
    surface.fill(input);
    auto chart = chartsurface::ReadyChart(input);
    // A propagator of the test's own keeps the exact distances apart from pathDistance, which the
    // next two runs overwrite.
    GeodesicPropagator exact;
    ASSERT_EQ(chart->BuildGeodesicMesh(exact), S_OK);
    exact.Initialise(surface.source);
    exact.Propagate();
    const std::vector<float> fast = FastFrom(*chart, surface.source);
    const std::vector<float> paths = EdgePathsFrom(*chart, surface.source);
    uint32_t strictlyShorter = 0;
    for (uint32_t v = 0; v < fast.size(); ++v) {
      const float e = float(exact.vertices[v].distance);
      EXPECT_LE(e, fast[v] * (1.0f + 1e-6f)) << surface.name << " vertex " << v;
      EXPECT_LE(fast[v], paths[v]) << surface.name << " vertex " << v;
      // Adds 1 when both gaps exceed 0.1 percent. Without this count the test would also pass if
      // the three methods returned equal distances.
      strictlyShorter += e < fast[v] * 0.999f && fast[v] < paths[v] * 0.999f;
    }
    EXPECT_GT(strictlyShorter, fast.size() / 2) << surface.name;
  }
}

TEST(ChartDistances, UnreachedVerticesKeepTheLargestFloat) {
  // Two triangles that share nothing, on a mesh small enough for exact distances.
  ChartInput input;
  // Six vertices, 0 to 2 for the first triangle and 3 to 5 for the second, with no shared position
  // that could join them.
  input.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 0, 6, 5, 0, 5, 6, 0};
  input.indices = {0, 1, 2, 3, 4, 5};
  auto chart = chartsurface::ReadyChart(input);
  ASSERT_TRUE(chart->UsesExactDistances());
  // One row per source, each with an entry for all six vertices: the row of source 4 starts at
  // entry 6.
  std::vector<float> rows(2 * 6);
  const uint32_t sources[] = {0, 4};
  ASSERT_EQ(chart->ComputeDistanceRows(sources, rows), S_OK);
  for (uint32_t v = 3; v < 6; ++v) EXPECT_EQ(rows[v], FLT_MAX);
  for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(rows[6 + v], FLT_MAX);
  EXPECT_EQ(rows[0], 0.0f);
  EXPECT_EQ(rows[6 + 4], 0.0f);
  // The input spans 6 units in x and y, and its unit edge measures 500 / 6 = 83.333 once
  // normalized.
  EXPECT_NEAR(rows[1], 500.0f / 6.0f, 1e-3f);
}

TEST(ChartDistances, RowsAreSymmetricBetweenSources) {
  ChartInput input;
  FillBumpySheet(input, 20);
  auto chart = chartsurface::ReadyChart(input);
  ChartPartitionEngine engine;
  // Exact distances are ruled out so that the rows can be compared with plain fast-marching runs.
  engine.options = kChartExactDistancesNever;
  chart->engine = &engine;
  // Two vertices whose fast-marching distances differ by direction.
  const uint32_t a = 3 * 21 + 2;
  const std::vector<float> fromA = FastFrom(*chart, a);
  uint32_t b = 0;
  std::vector<float> fromB;
  // Looks for the first vertex whose distance from a differs from the distance back to a. On the
  // break, fromB still holds the run from b, which the checks below rely on.
  for (uint32_t candidate = 0; candidate < chart->vertices.size(); ++candidate) {
    fromB = FastFrom(*chart, candidate);
    if (fromA[candidate] != fromB[a]) {
      b = candidate;
      break;
    }
  }
  ASSERT_NE(fromA[b], fromB[a]);
  const uint32_t V = uint32_t(chart->vertices.size());
  std::vector<float> rows(2 * V);
  const uint32_t sources[] = {a, b};
  ASSERT_EQ(chart->ComputeDistanceRows(sources, rows), S_OK);
  // Where one source measures the other, both rows must hold the smaller of the two directions.
  EXPECT_EQ(rows[b], std::min(fromA[b], fromB[a]));
  EXPECT_EQ(rows[V + a], rows[b]);
  // Everything else is the plain row.
  for (uint32_t v = 0; v < V; ++v) {
    if (v != b) {
      EXPECT_EQ(rows[v], fromA[v]);
    }
    if (v != a) {
      EXPECT_EQ(rows[V + v], fromB[v]);
    }
  }
}

// Many rows of a large chart are computed side by side; each must be the row computed alone, and
// the chart must end as after the rows one at a time.
TEST(ChartDistances, ManyRowsEqualTheRowsComputedOneAtATime) {
  ChartInput input;
  FillBumpySheet(input, 40);
  auto chart = chartsurface::ReadyChart(input);
  const uint32_t V = uint32_t(chart->vertices.size());
  std::vector<uint32_t> sources;
  // The largest value is 39 * 37 = 1443, below the 1681 vertices, so the 40 sources are all
  // different.
  for (uint32_t k = 0; k < 40; ++k) sources.push_back(k * 37 % V);
  ASSERT_GE(uint64_t(V) * sources.size(), 1u << 16);  // enough work to be shared out
  for (const ChartEngineOptions options : {kChartExactDistancesNever, kChartExactDistancesAlways}) {
    SCOPED_TRACE(testing::Message() << "options " << options);
    ChartPartitionEngine engine;
    engine.options = options;
    chart->engine = &engine;
    std::vector<float> rows(sources.size() * V);
    ASSERT_EQ(chart->ComputeDistanceRows(sources, rows), S_OK);
    // The state left by the shared-out rows is saved now, because the runs one at a time below
    // overwrite it.
    std::vector<float> scratch;
    for (const ChartVertex& v : chart->vertices) scratch.push_back(v.scratchDistance);
    const std::vector<float> last = PathDistances(*chart);

    std::vector<float> expected(sources.size() * V);
    if (options == kChartExactDistancesAlways) {
      // The chart's geodesic mesh has to exist before exact distances are applied, and one build
      // serves all the sources.
      ASSERT_EQ(chart->BuildGeodesicMesh(), S_OK);
    }
    for (size_t i = 0; i < sources.size(); ++i) {
      ASSERT_EQ(chart->PropagateFastDistances(sources[i]), S_OK);
      if (options == kChartExactDistancesAlways) {
        ASSERT_EQ(chart->ApplyExactDistances(sources[i]), S_OK);
      }
      for (uint32_t v = 0; v < V; ++v) expected[i * V + v] = chart->vertices[v].pathDistance;
    }
    // Repeats the symmetry step on the reference rows: each pair of sources gets the smaller of
    // its two directions. It must wait until all rows are filled.
    for (size_t j = 0; j < sources.size(); ++j) {
      for (size_t k = j; k < sources.size(); ++k) {
        const float smaller = std::min(expected[j * V + sources[k]], expected[k * V + sources[j]]);
        expected[j * V + sources[k]] = expected[k * V + sources[j]] = smaller;
      }
    }
    EXPECT_EQ(rows, expected);
    // The chart must hold the distances of the last source as that run left them, since the
    // symmetry step changes the rows and not the chart.
    EXPECT_EQ(last, PathDistances(*chart));
    for (uint32_t v = 0; v < V; ++v) ASSERT_EQ(scratch[v], chart->vertices[v].scratchDistance) << "vertex " << v;
    // The engine lives for one pass of the loop, so the chart must let go of its pointer first.
    chart->engine = nullptr;
  }
}

TEST(ChartDistances, EngineOptionsAndMeshSizeDecideExactDistances) {
  ChartInput small;
  FillBumpySheet(small, 6);
  auto smallChart = chartsurface::ReadyChart(small);
  ChartInput large;
  MeshvaneMesh torus;
  generated::FillBumpyTorus(&torus, 112);
  large.SetMesh(torus);
  ASSERT_EQ(large.Build(), S_OK);
  ASSERT_GE(large.FaceCount(), 25000u);
  // The chart has just eight faces but belongs to a large mesh. With option 0 it is expected to go
  // without exact distances, so the size of the mesh decides, not that of the chart.
  auto largeChart = large.ChartOfFaces({0, 1, 2, 3, 4, 5, 6, 7});
  bool usable = false;
  ASSERT_EQ(largeChart->BuildTopology(usable), S_OK);
  ASSERT_TRUE(usable);
  largeChart->ComputeEdgeLengths();

  struct Case {
    MeshChart* chart;
    ChartEngineOptions options;
    bool withEngine;
    bool exact;
  };
  // Option 1 turns exact distances off and 2 turns them on at either size; 0 leaves it to the mesh
  // size, as does having no engine on the small mesh.
  const Case cases[] = {
      {smallChart.get(), 0, false, true},  {smallChart.get(), 0, true, true},
      {smallChart.get(), 1, true, false},  {smallChart.get(), 2, true, true},
      {largeChart.get(), 0, true, false},  {largeChart.get(), 2, true, true},
      {largeChart.get(), 1, true, false},
  };
  for (const Case& c : cases) {
    ChartPartitionEngine engine;
    engine.options = c.options;
    c.chart->engine = c.withEngine ? &engine : nullptr;
    // The charts are reused between cases. Clearing the propagator makes its vertex count show
    // whether this case built the geodesic mesh.
    c.chart->propagator.vertices.clear();
    EXPECT_EQ(c.chart->UsesExactDistances(), c.exact) << c.options;
    // An empty source list returns at once, without building the geodesic mesh.
    EXPECT_EQ(c.chart->ComputeDistanceRows({}, {}), S_OK);
    EXPECT_TRUE(c.chart->propagator.vertices.empty());
    const uint32_t source = c.chart->faces[0].vertex[0];
    std::vector<float> row(c.chart->vertices.size());
    EXPECT_EQ(c.chart->ComputeDistanceRows({&source, 1}, row), S_OK);
    EXPECT_EQ(c.chart->propagator.vertices.size() == c.chart->vertices.size(), c.exact) << c.options;
    c.chart->engine = nullptr;
  }
  // No faces, no exact distances.
  auto empty = small.ChartOfFaces({});
  EXPECT_FALSE(empty->UsesExactDistances());
}

TEST(ChartDistances, FarthestVertexAndItsPath) {
  ChartInput input;
  FillBumpySheet(input, 10);
  input.positions.insert(input.positions.end(), {9, 9, 9});  // an isolated vertex
  auto chart = chartsurface::ReadyChart(input);
  uint32_t farthest = 0;
  ASSERT_EQ(chart->FindFarthestVertex(0, farthest), S_OK);
  float largest = 0.0f;
  // Vertices 0 to 120 are the 11 by 11 sheet; the isolated vertex 121 is left out, as its FLT_MAX
  // would win.
  for (uint32_t v = 0; v < 121; ++v) largest = std::max(largest, chart->vertices[v].pathDistance);
  EXPECT_EQ(chart->vertices[farthest].pathDistance, largest);
  EXPECT_EQ(chart->vertices[121].pathDistance, FLT_MAX);
  EXPECT_EQ(chart->vertices[0].pathPredecessor, kChartNone);
  // The predecessors lead back to the source along edges.
  uint32_t steps = 0;
  for (uint32_t v = farthest; v != 0; v = chart->vertices[v].pathPredecessor) {
    // A path without repeats through 121 vertices has at most 120 steps, so predecessors that run
    // in a circle fail here instead of looping forever.
    ASSERT_LT(++steps, 121u);
    const uint32_t previous = chart->vertices[v].pathPredecessor;
    // Stays FLT_MAX if no edge of v leads to its predecessor, which the assertion below catches.
    float length = FLT_MAX;
    for (const uint32_t e : chart->vertices[v].edges) {
      const ChartEdge& edge = chart->edges[e];
      if (edge.vertexA == previous || edge.vertexB == previous) length = edge.length;
    }
    ASSERT_NE(length, FLT_MAX);
    // Equality is exact: the stored distance must be this very float sum, not merely close to it.
    EXPECT_EQ(chart->vertices[v].pathDistance, chart->vertices[previous].pathDistance + length);
  }
  // A source without neighbours is its own farthest vertex.
  ASSERT_EQ(chart->FindFarthestVertex(121, farthest), S_OK);
  EXPECT_EQ(farthest, 121u);
}
