// Chart outlines of the engine packer: a rectangle's traced outlines are its box, quarter turns swap
// width and height, a pinch vertex stops the walk, the merge keeps the envelope, a side shorter than
// the chart is tried once, and on random star-shaped and comb charts every boundary vertex lies on
// or inside what the four outlines bound, in every rotation.
#include <gtest/gtest.h>

#include <cfloat>
#include <random>

#include "ChartPackingFixtures.h"

using namespace Meshvane;
using packtest::FlatChart;

namespace {

MeshvaneVector2<float> At(const ChartVertex* v) { return {v->u, v->v}; }

// Packing records for the charts, as the packer's preparation makes them.
void Prepare(std::vector<MeshChart*> charts, ChartPackingState& state, uint64_t size = 512, float gutter = 2.0f) {
  ASSERT_EQ(PrepareChartsForPacking(charts, size, size, gutter, state), S_OK);
}

// Every boundary vertex within the outlines of rotation r (checked on the chart turned into r).
void ExpectEnvelope(MeshChart& chart, uint32_t r) {
  ChartPackingRecord& record = *chart.packRecord;
  PackExtremes extremes;
  ASSERT_TRUE(ApplyPackRotation(chart, r, false, extremes));
  const float tolerance = 1e-4f * std::max(record.widths[r], record.heights[r]);
  const float slack = 1e-6f * std::max(1.0f, std::max(record.widths[r], record.heights[r]));
  for (uint32_t mode = 0; mode < 4; ++mode) {
    const ChartOutline& outline = record.Outline(mode, r);
    ASSERT_GE(outline.size(), 2u);
    for (size_t i = 1; i < outline.size(); ++i) {
      const float a0 = mode <= kOutlineLeft ? outline[i - 1]->v : outline[i - 1]->u;
      const float a1 = mode <= kOutlineLeft ? outline[i]->v : outline[i]->u;
      ASSERT_LE(a0, a1) << "outline " << mode << " of rotation " << r << " is not monotone";
    }
  }
  for (const ChartVertex& v : chart.vertices) {
    if (!v.isBoundary) continue;
    float low, high;
    ASSERT_TRUE(packtest::OutlineRangeAt(record.top[r], kOutlineTop, v.u, slack, low, high)) << "vertex " << v.index;
    EXPECT_LE(v.v, high + tolerance) << "above the top outline: vertex " << v.index << ", rotation " << r;
    ASSERT_TRUE(packtest::OutlineRangeAt(record.bottom[r], kOutlineBottom, v.u, slack, low, high));
    EXPECT_GE(v.v, low - tolerance) << "below the bottom outline: vertex " << v.index << ", rotation " << r;
    ASSERT_TRUE(packtest::OutlineRangeAt(record.left[r], kOutlineLeft, v.v, slack, low, high));
    EXPECT_GE(v.u, low - tolerance) << "left of the left outline: vertex " << v.index << ", rotation " << r;
    ASSERT_TRUE(packtest::OutlineRangeAt(record.right[r], kOutlineRight, v.v, slack, low, high));
    EXPECT_LE(v.u, high + tolerance) << "right of the right outline: vertex " << v.index << ", rotation " << r;
  }
}

}  // namespace

TEST(ChartOutlines, ARectangleGetsItsBoxAndQuarterTurnsSwapWidthAndHeight) {
  auto flat = packtest::MakeRectangle(30.0f, 10.0f);
  MeshChart& chart = *flat->chart;
  ChartPackingState state;
  Prepare({&chart}, state);
  ASSERT_EQ(BuildChartOutlines(chart, state), S_OK);
  const ChartPackingRecord& record = *chart.packRecord;
  EXPECT_TRUE(state.boxCornerArrays.empty());
  EXPECT_EQ(record.widths[0], 30.0f);
  EXPECT_EQ(record.heights[0], 10.0f);
  for (uint32_t r : {1u, 3u}) {
    EXPECT_NEAR(record.widths[r], 10.0f, 1e-4f);
    EXPECT_NEAR(record.heights[r], 30.0f, 1e-4f);
  }
  EXPECT_NEAR(record.widths[2], 30.0f, 1e-4f);
  EXPECT_NEAR(record.heights[2], 10.0f, 1e-4f);

  PackExtremes extremes;
  ASSERT_TRUE(ApplyPackRotation(chart, 0, false, extremes));
  EXPECT_FALSE(record.isBox[0]);
  // Top and left run from the lower-left corner through the upper-left one to the upper-right one;
  // bottom and right through the lower-right one. Between corners only points of the sides.
  const auto expectRun = [](const ChartOutline& o, std::vector<MeshvaneVector2<float>> corners, const char* name) {
    SCOPED_TRACE(name);
    ASSERT_GE(o.size(), 3u);
    EXPECT_EQ(At(o.front()).x, corners[0].x);
    EXPECT_EQ(At(o.front()).y, corners[0].y);
    EXPECT_EQ(At(o.back()).x, corners[2].x);
    EXPECT_EQ(At(o.back()).y, corners[2].y);
    bool passedMiddle = false;
    for (const ChartVertex* v : o) {
      if (At(v).x == corners[1].x && At(v).y == corners[1].y) passedMiddle = true;
      const bool onFirstSide = At(v).x == corners[0].x || At(v).y == corners[0].y;
      const bool onSecondSide = At(v).x == corners[2].x || At(v).y == corners[2].y;
      EXPECT_TRUE(passedMiddle ? onSecondSide : onFirstSide) << At(v).x << ", " << At(v).y;
    }
    EXPECT_TRUE(passedMiddle);
  };
  expectRun(record.top[0], {{0, 0}, {0, 10}, {30, 10}}, "top");
  expectRun(record.left[0], {{0, 0}, {0, 10}, {30, 10}}, "left");
  expectRun(record.bottom[0], {{0, 0}, {30, 0}, {30, 10}}, "bottom");
  expectRun(record.right[0], {{0, 0}, {30, 0}, {30, 10}}, "right");
  for (uint32_t r = 0; r < 4; ++r) ExpectEnvelope(chart, r);

  // With points along its sides the extremes found first need not be corners: the outlines are
  // shaped otherwise but still bound the chart in every rotation.
  auto fine = packtest::MakeRectangle(30.0f, 10.0f, 3, 2);
  ChartPackingState fineState;
  Prepare({fine->chart.get()}, fineState);
  ASSERT_EQ(BuildChartOutlines(*fine->chart, fineState), S_OK);
  for (uint32_t r = 0; r < 4; ++r) ExpectEnvelope(*fine->chart, r);
}

TEST(ChartOutlines, APinchVertexStopsTheWalkWithInvalidData) {
  // Two triangles that meet in one vertex (2): its four boundary edges give no unique way on.
  MeshChart chart(nullptr, nullptr, nullptr);
  const float xy[5][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}};
  const uint32_t ends[6][2] = {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 2}};
  chart.vertices.resize(5);
  for (uint32_t i = 0; i < 5; ++i) {
    chart.vertices[i].index = i;
    chart.vertices[i].isBoundary = true;
  }
  for (uint32_t e = 0; e < 6; ++e) {
    ChartEdge edge;
    edge.index = e;
    edge.vertexA = ends[e][0];
    edge.vertexB = ends[e][1];
    chart.edges.push_back(edge);
    chart.vertices[ends[e][0]].edges.push_back(e);
    chart.vertices[ends[e][1]].edges.push_back(e);
  }
  chart.packRecord.reset(new ChartPackingRecord);
  ChartPackingRecord& record = *chart.packRecord;
  for (const auto& p : xy) record.points.push_back({p[0], p[1]});
  record.rotatedPoints = record.points;
  record.widths[0] = record.heights[0] = 2.0f;
  ChartPackingState state;
  EXPECT_EQ(BuildChartOutlines(chart, state), E_INVALID_DATA);
}

TEST(ChartOutlines, MergeKeepsTheEnvelopeWithoutNewVertices) {
  // Outline vertices (u, v) as records; right outlines run along v and keep the largest u.
  std::vector<ChartVertex> records(12);
  const auto make = [&](size_t first, std::vector<MeshvaneVector2<float>> points) {
    ChartOutline o;
    for (size_t i = 0; i < points.size(); ++i) {
      records[first + i].u = points[i].x;
      records[first + i].v = points[i].y;
      o.push_back(&records[first + i]);
    }
    return o;
  };
  // A second right outline wholly to the right of the first over the same v range replaces it.
  ChartOutline right = make(0, {{0, 0}, {1, 5}, {0, 10}});
  const ChartOutline beyond = make(3, {{5, 0}, {6, 5}, {5, 10}});
  ASSERT_EQ(MergeOutline(kOutlineRight, right, beyond), S_OK);
  EXPECT_EQ(right, beyond);

  // Outlines whose ranges do not meet are joined end to end in along order.
  ChartOutline low = make(6, {{0, 0}, {2, 3}});
  const ChartOutline high = make(8, {{1, 5}, {0, 9}});
  ChartOutline joined = high;
  ASSERT_EQ(MergeOutline(kOutlineLeft, joined, low), S_OK);
  EXPECT_EQ(joined, (ChartOutline{low[0], low[1], high[0], high[1]}));

  // Top outlines that cross: at a shared coordinate only the higher vertex stays (the added one on
  // a tie), a vertex on the other outline stays, one strictly below it goes.
  ChartOutline top = make(0, {{0, 4}, {5, 4}, {7.5f, 1}, {10, 0}});
  const ChartOutline added = make(4, {{0, 0}, {2.5f, 4}, {5, 4}, {10, 2}});
  ASSERT_EQ(MergeOutline(kOutlineTop, top, added), S_OK);
  EXPECT_EQ(top, (ChartOutline{&records[0], &records[5], &records[6], &records[7]}));

  ChartOutline unchanged = right;
  EXPECT_EQ(MergeOutline(4, unchanged, beyond), E_FAIL);
  EXPECT_EQ(unchanged, right);
}

TEST(ChartOutlines, ASideShorterThanTheChartIsTriedOnceAtItsFirstVertex) {
  auto small = packtest::MakeRectangle(10.0f, 10.0f);
  auto tall = packtest::MakeRectangle(5.0f, 40.0f, 1, 4);
  ChartPackingState state;
  Prepare({small->chart.get(), tall->chart.get()}, state, 64, 1.0f);
  ASSERT_EQ(PlaceChartOnOutline(*small->chart, state, 0), S_OK);
  MeshChart& chart = *tall->chart;
  ASSERT_EQ(BuildChartOutlines(chart, state), S_OK);
  RotateOutlineVertices(chart, 0);
  for (size_t i = 0; i < chart.vertices.size(); ++i) {
    chart.packRecord->rotatedPoints[i] = {chart.vertices[i].u, chart.vertices[i].v};
  }
  SidePlacement placement;
  ASSERT_EQ(EvaluateSidePlacement(kOutlineRight, state, chart, 0, placement), S_OK);
  // Aligned with the side's first vertex, pushed to one gutter from the first chart.
  EXPECT_EQ(placement.offset.y, state.right.front()->v);
  EXPECT_NEAR(placement.offset.x, state.maxU + state.gutter, 1e-4f);
  EXPECT_LT(placement.waste, FLT_MAX);
  // Below the atlas the chart is as long as the side allows several positions; the one taken is
  // one gutter under the first chart.
  ASSERT_EQ(EvaluateSidePlacement(kOutlineBottom, state, chart, 0, placement), S_OK);
  EXPECT_NEAR(placement.offset.y, state.minV - state.gutter - chart.packRecord->heights[0], 1e-3f);
  EXPECT_EQ(EvaluateSidePlacement(7, state, chart, 0, placement), E_FAIL);
}

TEST(ChartOutlines, RandomStarsAndCombsLieInsideTheirOutlinesInEveryRotation) {
  std::mt19937 rng(41);
  uint32_t traced = 0, boxes = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    auto flat = trial % 2 == 0 ? packtest::MakeStar(8 + trial, rng) : packtest::MakeComb(3 + trial % 9, 2 + trial % 5, rng);
    MeshChart& chart = *flat->chart;
    ChartPackingState state;
    Prepare({&chart}, state);
    ASSERT_EQ(BuildChartOutlines(chart, state), S_OK);
    for (uint32_t r = 0; r < 4; ++r) {
      if (chart.packRecord->isBox[r]) {
        ++boxes;
        continue;
      }
      ++traced;
      ExpectEnvelope(chart, r);
    }
  }
  // The box stands in only where a pair cannot be decided; most rotations are traced.
  EXPECT_GT(traced, 4 * boxes);
}
