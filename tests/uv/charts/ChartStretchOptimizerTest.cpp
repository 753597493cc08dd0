/*
 * Tests a chart's stretch optimisation and fold repair, both through the chart's own methods and
 * pass by pass through StretchOptimizer. The tests fill a ChartInput, build a chart and mostly
 * give it coordinates, by one of two flattenings or by writing u and v directly, then compare
 * coordinates, stretch sum and area before and after. A flattened chart needs its stretch sum set
 * before it is optimised, which the shared helper does. Comparisons are exact where nothing may
 * move or runs must repeat, and carry a tolerance where separately computed values meet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ChartFlatteningFixtures.h"
#include "core/Random.h"
#include "uv/charts/ChartStretchOptimizer.h"

using namespace Meshvane;
using namespace flattentest;

namespace {

enum class Flattening { Conformal, Barycentric };

// A flattened chart as the partition hands it to the optimisation: coordinates scaled to the
// surface area and the stretch sum of those coordinates.
std::unique_ptr<MeshChart> FlattenedChart(ChartInput& input, Flattening flattening) {
  auto chart = BuildChart(input);
  if (!chart) return nullptr;
  // Starts as true, so a flattening that returns without writing it fails the check below.
  bool failed = true;
  const HRESULT result =
      flattening == Flattening::Conformal ? chart->FlattenConformally(failed) : chart->FlattenBarycentric(failed);
  EXPECT_EQ(result, S_OK);
  EXPECT_FALSE(failed);
  // Measured from the coordinates just written, so a test that reads the sum before optimising has
  // the value of this very flattening.
  chart->stretchSum = float(L2StretchSum(*chart));
  return chart;
}

// The optimisation's first pass run alone on a flattened chart; the vertex values it started from.
std::vector<float> RunFirstPass(MeshChart& chart, StretchPassState& state) {
  StretchOptimizer optimizer(chart, state);
  bool ran = false;
  EXPECT_EQ(optimizer.SetUpPass(true, true, 2.0f, 2, 9, ran), S_OK);
  EXPECT_TRUE(ran);
  // Copied between set-up and run, so the values describe the coordinates before any vertex has
  // moved, whatever the run does to the state.
  const std::vector<float> values = state.vertexValues;
  EXPECT_EQ(optimizer.RunPass(), S_OK);
  return values;
}

// Stricter than comparing floats: 0.0f and -0.0f count as different. The sizes are compared first,
// so memcmp never reads past the shorter array.
bool SameBits(const std::vector<MeshvaneVector2<float>>& a, const std::vector<MeshvaneVector2<float>>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

}  // namespace

TEST(ChartStretchOptimizer, LowersTheStretchOfCurvedFlatteningsWithoutFolding) {
  struct Case {
    const char* name;
    Flattening flattening;
    void (*fill)(ChartInput&);
  };
  const Case cases[] = {
      {"hemisphere, conformal", Flattening::Conformal, [](ChartInput& in) { FillHemisphere(in, 24, 11); }},
      {"hemisphere, circle", Flattening::Barycentric, [](ChartInput& in) { FillHemisphere(in, 24, 11); }},
      {"torus patch, conformal", Flattening::Conformal, [](ChartInput& in) { FillTorusPatch(in, 40, 0, 4, 16, 12); }},
      {"torus patch, circle", Flattening::Barycentric, [](ChartInput& in) { FillTorusPatch(in, 40, 0, 4, 16, 12); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChartInput input;
    c.fill(input);
    auto chart = FlattenedChart(input, c.flattening);
    ASSERT_TRUE(chart);
    const float before = chart->stretchSum;
    ASSERT_EQ(chart->OptimizeChartStretch(), S_OK);
    EXPECT_TRUE(chart->isStretchOptimised);
    EXPECT_LT(chart->stretchSum, before);
    // The bound presumes a layout about as large as the surface: doubling all planar lengths would
    // quarter the sum. The factor leaves room for rounding.
    EXPECT_GE(chart->stretchSum, chart->referenceStretchSum * 0.999f);  // nothing beats isometry
    // The stored sum must describe the final coordinates, up to a relative 1e-4; the stored area
    // must match a fresh ParameterArea() exactly.
    EXPECT_NEAR(chart->stretchSum, L2StretchSum(*chart), 1e-4 * chart->stretchSum);
    EXPECT_EQ(chart->parameterArea, chart->ParameterArea());
    EXPECT_EQ(CountFoldedFaces(*chart), 0u);

    // A second call moves nothing.
    const auto settled = Coordinates(*chart);
    const float sum = chart->stretchSum;
    ASSERT_EQ(chart->OptimizeChartStretch(), S_OK);
    EXPECT_TRUE(SameBits(Coordinates(*chart), settled));
    EXPECT_EQ(chart->stretchSum, sum);
  }
}

// Runs two passes by hand on one chart with one shared state. The first may move boundary vertices
// but only strongly stretched ones; the second may move interior vertices only and must lower the
// mean-square sum.
TEST(ChartStretchOptimizer, EachPassMovesOnlyWhatItMayAndNeverRaisesItsMeasure) {
  ChartInput input;
  FillSphereCap(input, 24, 11, -0.6f);
  auto chart = FlattenedChart(input, Flattening::Barycentric);
  ASSERT_TRUE(chart);
  const auto flattened = Coordinates(*chart);

  StretchPassState state;
  const std::vector<float> worstBefore = RunFirstPass(*chart, state);
  // First pass: only vertices stretched by 2 or more move, boundary ones among them. A vertex
  // below 2 at the start can only have got there through a neighbour's move.
  std::vector<bool> moved(chart->vertices.size());
  uint32_t movedFirst = 0, movedBoundary = 0;
  for (uint32_t v = 0; v < chart->vertices.size(); ++v) {
    // Exact comparison with the saved copy, so the smallest change of either coordinate counts as
    // a move.
    moved[v] = chart->vertices[v].u != flattened[v].x || chart->vertices[v].v != flattened[v].y;
    movedFirst += moved[v];
    movedBoundary += moved[v] && chart->vertices[v].isBoundary;
  }
  EXPECT_GT(movedFirst, 0u);
  EXPECT_GT(movedBoundary, 0u);
  for (uint32_t v = 0; v < chart->vertices.size(); ++v) {
    // Leaves only vertices that moved although they started below 2. A vertex's value comes from
    // the faces around it, which change only when one of their corners moves, so a vertex starting
    // at 1.9 needs a moved vertex in its ring.
    if (!moved[v] || worstBefore[v] >= 2.0f) continue;
    bool neighbourMoved = false;
    for (const uint32_t n : chart->vertices[v].ring) neighbourMoved |= moved[n];
    EXPECT_TRUE(neighbourMoved) << v;
  }

  // A new snapshot, so that moves of the first pass are not counted as moves of the second.
  const auto afterFirst = Coordinates(*chart);
  StretchOptimizer optimizer(*chart, state);
  bool ran = false;
  ASSERT_EQ(optimizer.SetUpPass(false, false, 0.0f, 7, 9, ran), S_OK);
  double sum = 0.0;
  // This pass works on mean-square face values, so their sum after set-up can be compared with
  // L2StretchSum after the run.
  for (const float value : state.faceValues) sum += value;
  const double l2Before = sum;
  ASSERT_EQ(optimizer.RunPass(), S_OK);
  uint32_t movedSecond = 0;
  for (uint32_t v = 0; v < chart->vertices.size(); ++v) {
    const bool movedNow = chart->vertices[v].u != afterFirst[v].x || chart->vertices[v].v != afterFirst[v].y;
    movedSecond += movedNow;
    if (chart->vertices[v].isBoundary) {
      EXPECT_FALSE(movedNow) << v;
    }
  }
  // A lower sum alone could come from a handful of moves; more than a quarter of the vertices must
  // take part.
  EXPECT_GT(movedSecond, chart->vertices.size() / 4);
  EXPECT_LT(L2StretchSum(*chart), l2Before);
  EXPECT_EQ(CountFoldedFaces(*chart), 0u);
}

TEST(ChartStretchOptimizer, FirstPassLeavesAChartStretchedByLessThanTwo) {
  ChartInput input;
  FillHemisphere(input, 24, 11);
  auto chart = FlattenedChart(input, Flattening::Barycentric);
  ASSERT_TRUE(chart);
  const auto flattened = Coordinates(*chart);
  StretchPassState state;
  // Confirms the precondition: with no vertex at 2 or more, none may move first, and so none can
  // be drawn in by a moving neighbour either.
  for (const float value : RunFirstPass(*chart, state)) ASSERT_LT(value, 2.0f);
  EXPECT_TRUE(SameBits(Coordinates(*chart), flattened));
}

TEST(ChartStretchOptimizer, IsometricAndSingleFaceChartsAreSettledWithoutMoves) {
  ChartInput flat;
  FillFlatGrid(flat, 4, 3);
  auto chart = BuildChart(flat);
  ASSERT_TRUE(chart);
  for (auto& vertex : chart->vertices) {
    // The shift by 3 keeps the layout isometric but away from the origin, so recentring the chart
    // would show up as a move.
    vertex.u = chart->GetPosition(vertex.index).x + 3.0f;
    vertex.v = chart->GetPosition(vertex.index).y;
  }
  // A stretch sum equal to the reference marks the chart as isometric. The area is set to a wrong
  // 0, so the check at the end proves that the call writes it.
  chart->stretchSum = chart->referenceStretchSum;
  chart->parameterArea = 0.0f;
  const auto before = Coordinates(*chart);
  ASSERT_EQ(chart->OptimizeChartStretch(), S_OK);
  EXPECT_TRUE(chart->isStretchOptimised);
  EXPECT_TRUE(SameBits(Coordinates(*chart), before));
  EXPECT_EQ(chart->parameterArea, chart->surfaceArea);

  ChartInput single;
  // No coordinates are given here: the call itself must lay the triangle out, with vertex 0 at the
  // origin, vertex 1 on the positive u axis and vertex 2 above it, hence counter-clockwise.
  single.positions = {1, 1, 1, 4, 5, 1, -2, 3, 6};
  single.indices = {0, 1, 2};
  chart = BuildChart(single);
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->OptimizeChartStretch(), S_OK);
  EXPECT_EQ(chart->vertices[0].u, 0.0f);
  EXPECT_EQ(chart->vertices[0].v, 0.0f);
  // The input edge from (1, 1, 1) to (4, 5, 1) has length 5, but the expected length is taken from
  // GetPosition, the positions the chart itself works with.
  EXPECT_NEAR(chart->vertices[1].u, (chart->GetPosition(1) - chart->GetPosition(0)).Length(), 1e-3);
  EXPECT_EQ(chart->vertices[1].v, 0.0f);
  EXPECT_GT(chart->vertices[2].v, 0.0f);
  EXPECT_EQ(chart->stretchSum, chart->surfaceArea);
  EXPECT_EQ(chart->parameterArea, chart->surfaceArea);
  EXPECT_TRUE(chart->isParameterised);
  EXPECT_LT(LargestEdgeLengthError(*chart), 1e-5);
}

// Every move reseeds the thread's generator, so the result does not depend on the thread that runs
// the chart or on what that thread drew before.
TEST(ChartStretchOptimizer, SixteenThreadsGiveBitIdenticalCoordinates) {
  ChartInput input;
  FillTorusPatch(input, 40, 3, 6, 14, 10);
  std::vector<std::unique_ptr<MeshChart>> charts;
  // Chart 0 gives the reference and charts 1 to 16 go to one thread each; all are flattened alike
  // beforehand on this thread.
  for (int k = 0; k < 17; ++k) {
    charts.push_back(FlattenedChart(input, Flattening::Conformal));
    ASSERT_TRUE(charts.back());
  }
  SeedRandom(12345);
  // Puts this thread's generator in a state of its own before the reference run.
  for (int k = 0; k < 7; ++k) Random();
  ASSERT_EQ(charts[0]->OptimizeChartStretch(), S_OK);
  const auto reference = Coordinates(*charts[0]);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own slot without reallocation. E_FAIL stays
  // where a thread stores no result.
  std::vector<HRESULT> results(16, E_FAIL);
  for (int k = 0; k < 16; ++k) {
    // k is captured by value because the loop changes it while the threads run. Thread k first
    // draws k numbers, from none up to 15, so their generators stand at different points.
    threads.emplace_back([&, k] {
      for (int draw = 0; draw < k; ++draw) Random();
      results[size_t(k)] = charts[size_t(k) + 1]->OptimizeChartStretch();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(results[size_t(k)], S_OK);
    EXPECT_TRUE(SameBits(Coordinates(*charts[size_t(k) + 1]), reference)) << k;
    EXPECT_EQ(charts[size_t(k) + 1]->stretchSum, charts[0]->stretchSum);
  }
}

TEST(ChartStretchOptimizer, RepairFoldedFaces) {
  ChartInput input;
  FillFlatGrid(input, 4, 4);
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  const auto placeAsIs = [&](float mirror) {
    // A mirror of -1 negates every u and so reverses the orientation of every face.
    for (auto& vertex : chart->vertices) {
      vertex.u = mirror * chart->GetPosition(vertex.index).x;
      vertex.v = chart->GetPosition(vertex.index).y;
    }
  };
  // Nothing folded: acceptable, nothing moved.
  placeAsIs(1.0f);
  const auto flat = Coordinates(*chart);
  bool acceptable = false;
  ASSERT_EQ(chart->RepairFoldedFaces(acceptable), S_OK);
  EXPECT_TRUE(acceptable);
  EXPECT_TRUE(SameBits(Coordinates(*chart), flat));

  // One interior vertex (1, 1) pushed over its neighbour (2, 1): repaired.
  const uint32_t pushed = 1 * 5 + 1, neighbour = 1 * 5 + 2;
  // A row has 5 vertices, so (1, 1) is vertex 6 and (2, 1) is vertex 7. In units of the grid
  // spacing the pushed vertex goes from column 1 to 2 + 0.4 = 2.4, past its neighbour but short of
  // column 3.
  chart->vertices[pushed].u = flat[neighbour].x + 0.4f * (flat[neighbour].x - flat[pushed].x);
  ASSERT_GT(CountFoldedFaces(*chart), 0u);
  ASSERT_EQ(chart->RepairFoldedFaces(acceptable), S_OK);
  EXPECT_TRUE(acceptable);
  EXPECT_EQ(CountFoldedFaces(*chart), 0u);

  // The whole chart mirrored: no single move unfolds anything.
  placeAsIs(-1.0f);
  // acceptable is still true from the repair above, so the false must come from this call. A chart
  // that cannot be repaired still returns S_OK; only the flag tells.
  ASSERT_EQ(chart->RepairFoldedFaces(acceptable), S_OK);
  EXPECT_FALSE(acceptable);
}
