#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

#include "ChartSplitFixtures.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using charttest::ChartInput;
using splittest::ExpectValidSplit;

namespace {

// A chart's embedding as chart processing computes it, with its loop count.
struct Embedded {
  bool handled = false;
  uint64_t dimension = 0, eigenpairs = 0, loops = 0;
  std::vector<float> rows, coordinates;
};

Embedded Embed(MeshChart& chart) {
  Embedded e;
  EXPECT_EQ(chart.CutToSingleBoundary(e.loops), S_OK);
  EXPECT_TRUE(chart.subCharts.empty()) << "the fixture needs no cut";
  EXPECT_EQ(chart.ComputeEmbedding(e.handled, e.dimension, e.eigenpairs, e.rows, e.coordinates), S_OK);
  return e;
}

void FillCap(ChartInput& input) { splittest::FillFinger(input, 12, 4, 20, 12.0f); }

}  // namespace

// A hemisphere's spectral flattening has no fold and no boundary crossing: the chart keeps it, and
// the two landmarks farthest apart on the surface move to the front for a later split.
TEST(ChartSplitDrivers, AValidSpectralFlatteningIsKept) {
  ChartInput input;
  flattentest::FillHemisphere(input, 24, 13);
  auto chart = splittest::ReadyChart(input);
  const Embedded e = Embed(*chart);
  ASSERT_FALSE(e.handled);
  ASSERT_LT(e.dimension, 4u);
  EXPECT_TRUE(chart->isParameterised);
  const std::vector<uint32_t> landmarks = chart->landmarks;
  const size_t V = chart->vertices.size();
  float largest = -FLT_MAX;
  std::pair<uint32_t, uint32_t> pair;
  for (size_t f = 0; f < landmarks.size(); ++f) {
    for (size_t j = f + 1; j < landmarks.size(); ++j) {
      if (e.rows[f * V + landmarks[j]] > largest) {
        largest = e.rows[f * V + landmarks[j]];
        pair = {landmarks[f], landmarks[j]};
      }
    }
  }

  ASSERT_EQ(chart->FlattenOrSplit(e.dimension, e.loops, e.rows, e.coordinates), S_OK);
  EXPECT_TRUE(chart->subCharts.empty());
  EXPECT_TRUE(chart->hasSplitSeeds);
  EXPECT_EQ(std::make_pair(chart->landmarks[0], chart->landmarks[1]), pair);
  EXPECT_EQ(flattentest::CountFoldedFaces(*chart), 0u);
}

// A finger (a tube closed by a half sphere): one long axis and an open end at an even distance
// from the tip, so a cap: it splits into the faces around the tip (grown by the refinement) and
// the rest. At a maximum stretch of 0.95 an open chart is not split by shape at all.
TEST(ChartSplitDrivers, ACapSplitsIntoTheApexFanAndTheRest) {
  for (const float maxStretch : {0.2f, 0.95f}) {
    ChartInput input;
    FillCap(input);
    auto chart = splittest::ReadyChart(input, maxStretch);
    const Embedded e = Embed(*chart);
    ASSERT_EQ(e.loops, 1u);
    ASSERT_GT(e.eigenpairs, 2u);
    bool split = true;
    ASSERT_EQ(chart->SplitByShapeClass(e.loops, e.rows, e.coordinates, e.dimension, e.eigenpairs, split), S_OK);
    if (maxStretch > 0.9f) {
      EXPECT_FALSE(split);
      EXPECT_TRUE(chart->subCharts.empty());
      continue;
    }
    bool boxLike = true, capLike = false;
    uint32_t apex = kChartNone;
    ASSERT_EQ(chart->ClassifyChartShape(e.loops, boxLike, capLike, apex), S_OK);
    EXPECT_TRUE(capLike);
    EXPECT_FALSE(boxLike);
    EXPECT_EQ(apex, 0u);  // the tip
    EXPECT_TRUE(split);
    ASSERT_EQ(chart->subCharts.size(), 2u);
    ExpectValidSplit(*chart);
    const std::vector<uint32_t> owner = splittest::SubChartOfFaces(*chart);
    for (const uint32_t f : chart->vertices[0].faces) EXPECT_EQ(owner[f], 0u);
    EXPECT_LT(chart->subCharts[0]->faces.size(), chart->subCharts[1]->faces.size() / 4);
  }
}

// A closed box twice as high as wide: three comparable leading eigenvalues and a clear drop. It is
// cut in two halves by the sign of the third embedding coordinate.
TEST(ChartSplitDrivers, ABoxLikeClosedChartSplitsByTheThirdCoordinate) {
  ChartInput input;
  splittest::FillClosedBox(input, 4, 2.0f);
  auto chart = splittest::ReadyChart(input);
  const Embedded e = Embed(*chart);
  ASSERT_EQ(e.loops, 0u);
  ASSERT_EQ(e.dimension, 3u);
  bool boxLike = false, capLike = true;
  uint32_t apex = 0;
  ASSERT_EQ(chart->ClassifyChartShape(e.loops, boxLike, capLike, apex), S_OK);
  EXPECT_TRUE(boxLike);
  EXPECT_FALSE(capLike);

  bool split = false;
  ASSERT_EQ(chart->SplitByShapeClass(e.loops, e.rows, e.coordinates, e.dimension, e.eigenpairs, split), S_OK);
  EXPECT_TRUE(split);
  ASSERT_EQ(chart->subCharts.size(), 2u);
  ExpectValidSplit(*chart);
  const std::vector<uint32_t> owner = splittest::SubChartOfFaces(*chart);
  for (uint32_t f = 0; f < chart->faces.size(); ++f) {
    const uint32_t* corner = chart->faces[f].vertex;
    const float sum = e.coordinates[corner[0] * 3 + 2] + e.coordinates[corner[1] * 3 + 2] + e.coordinates[corner[2] * 3 + 2];
    EXPECT_EQ(owner[f], sum < 0.0f ? 0u : 1u) << "face " << f;
  }
}

// Charts that must be split by seeds: a merged chart at exactly its first two seeds, another at
// its thinned seeds; seeds that all label the same faces leave one sub-chart per face.
TEST(ChartSplitDrivers, SeedSplitsUseTwoSeedsForMergedChartsAndSingleFacesAsLastResort) {
  for (const bool merged : {false, true}) {
    ChartInput input;
    flattentest::FillSphereCap(input, 24, 13, -0.5f);
    auto chart = splittest::ReadyChart(input);
    chart->isMerged = merged;
    const Embedded e = Embed(*chart);
    ASSERT_FALSE(e.handled);
    ASSERT_EQ(chart->FlattenOrSplit(e.dimension, e.loops, e.rows, e.coordinates), S_OK);
    ExpectValidSplit(*chart);
    if (merged) {
      EXPECT_EQ(chart->subCharts.size(), 2u);
    } else {
      EXPECT_GT(chart->subCharts.size(), 2u);
      EXPECT_LT(chart->subCharts.size(), 10u);
    }
  }

  // Every landmark at the same embedding position: one seed candidate, padded with itself.
  ChartInput input;
  flattentest::FillFlatGrid(input, 3, 2);
  auto chart = splittest::ReadyChart(input);
  uint64_t landmarkCount = 0;
  ASSERT_EQ(chart->SelectLandmarks(landmarkCount), S_OK);
  std::vector<float> rows(landmarkCount * chart->vertices.size(), 1.0f);
  const std::vector<float> coordinates(2 * chart->vertices.size(), 0.0f);
  ASSERT_EQ(chart->FlattenOrSplit(2, 0, rows, coordinates), S_OK);
  ASSERT_EQ(chart->subCharts.size(), chart->faces.size());
  for (const auto& sub : chart->subCharts) EXPECT_EQ(sub->faces.size(), 1u);
  ExpectValidSplit(*chart);
}

// The two-seed split of the worst chart always leaves two sub-charts (or, failing that, single
// faces); a one-face chart is laid flat instead.
TEST(ChartSplitDrivers, SplitInTwoLeavesTwoSubChartsOrSingleFaces) {
  auto fill = [](ChartInput& input, int kind) {
    switch (kind) {
      case 0:
        flattentest::FillFlatGrid(input, 6, 4);
        break;
      case 1:
        flattentest::FillHemisphere(input, 16, 9);
        break;
      case 2:
        splittest::FillClosedBox(input, 3, 2.0f);
        break;
      case 3:
        FillCap(input);
        break;
      default:
        flattentest::FillTorusPatch(input, 60, 3, 5, 14, 12);
        break;
    }
  };
  for (int kind = 0; kind < 5; ++kind) {
    ChartInput input;
    fill(input, kind);
    auto chart = splittest::ReadyChart(input);
    const Embedded e = Embed(*chart);
    ASSERT_EQ(chart->SplitInTwo(), S_OK);
    EXPECT_TRUE(chart->subCharts.size() == 2 || chart->subCharts.size() == chart->faces.size()) << kind;
    ExpectValidSplit(*chart);
  }

  ChartInput input;
  input.positions = {0, 0, 0, 2, 0, 0, 0, 1, 0};
  input.indices = {0, 1, 2};
  auto chart = splittest::ReadyChart(input);
  ASSERT_EQ(chart->SplitInTwo(), S_OK);
  EXPECT_TRUE(chart->subCharts.empty());
  EXPECT_TRUE(chart->isParameterised);
  EXPECT_EQ(flattentest::CountFoldedFaces(*chart), 0u);
}

// The fallback split at the farthest planar pair keeps the chart's coordinates in its halves.
TEST(ChartSplitDrivers, SplitAtTheFarthestPairKeepsTheCoordinates) {
  ChartInput input;
  flattentest::FillTorusPatch(input, 60, 3, 5, 14, 12);
  auto chart = splittest::ReadyChart(input);
  const Embedded e = Embed(*chart);
  ASSERT_TRUE(chart->isParameterised);
  ASSERT_EQ(chart->SplitAtFarthestPair(), S_OK);
  ASSERT_EQ(chart->subCharts.size(), 2u);
  ExpectValidSplit(*chart);
  for (const auto& sub : chart->subCharts) {
    EXPECT_TRUE(sub->isParameterised);
    for (const ChartVertex& v : sub->vertices) {
      EXPECT_EQ(v.u, chart->vertices[v.sourceVertex].u);
      EXPECT_EQ(v.v, chart->vertices[v.sourceVertex].v);
    }
  }
}

// Eigenpairs asked of the embedding: up to 10, up to 4 for a merged chart, never more than there
// are landmarks.
TEST(ChartEmbeddingDriver, AsksForTenEigenpairsOrFourWhenMerged) {
  struct Case {
    uint32_t columns, rows;
    bool merged;
    size_t requested;
  };
  const Case cases[] = {{6, 5, false, 10}, {6, 5, true, 4}, {2, 1, false, 6}, {2, 1, true, 4}};
  for (const Case& c : cases) {
    ChartInput input;
    // A gentle saddle, so that the chart is not planar and every eigenpair has some energy.
    flattentest::FillGrid(input, c.columns, c.rows,
                          [](uint32_t i, uint32_t j) { return flattentest::Vec3(float(i), float(j), 0.1f * float(i * j)); });
    auto chart = splittest::ReadyChart(input);
    chart->isMerged = c.merged;
    const Embedded e = Embed(*chart);
    EXPECT_EQ(chart->embedding.eigenvalues.size(), c.requested) << c.columns << " merged " << c.merged;
    EXPECT_EQ(chart->landmarks.size() >= 25, c.columns == 6);
    EXPECT_EQ(e.rows.size(), chart->landmarks.size() * chart->vertices.size());
  }
}

// A merged strip of a cylinder: four eigenpairs accepted, two dimensions chosen, unfolding not
// tried for a merged chart with that many eigenpairs, so the dimension is raised to three.
TEST(ChartEmbeddingDriver, TwoDimensionsBecomeThreeWithMoreThanTwoEigenpairs) {
  ChartInput input;
  flattentest::FillCylinderStrip(input, 24, 8, 3.0f);
  auto chart = splittest::ReadyChart(input);
  chart->isMerged = true;
  const Embedded e = Embed(*chart);
  EXPECT_FALSE(e.handled);
  EXPECT_EQ(e.eigenpairs, 4u);
  uint64_t chosen = 0;
  ASSERT_EQ(chart->embedding.ChooseDimension(0.9f, chosen), S_OK);
  EXPECT_EQ(chosen, 2u);
  EXPECT_EQ(e.dimension, 3u);
  EXPECT_EQ(e.coordinates.size(), 3 * chart->vertices.size());
  EXPECT_TRUE(chart->isParameterised);
}

// Distances that are all zero carry no energy: no dimension, rows but no coordinates.
TEST(ChartEmbeddingDriver, ZeroDistancesGiveNoDimension) {
  ChartInput input;
  flattentest::FillFlatGrid(input, 2, 2);
  auto chart = splittest::ReadyChart(input);
  for (auto& p : input.base.normalizedPositions) p = {0.0f, 0.0f, 0.0f};
  chart->ComputeEdgeLengths();
  const Embedded e = Embed(*chart);
  EXPECT_EQ(e.dimension, 0u);
  EXPECT_FALSE(e.handled);
  EXPECT_EQ(e.rows.size(), chart->landmarks.size() * chart->vertices.size());
  EXPECT_TRUE(e.coordinates.empty());
  EXPECT_FALSE(chart->isParameterised);
}

// Landmarks at (0, 0), (1, 0), (5, 0) in list order: the pair farthest apart in the plane is at
// positions 0 and 2, and position 2 moves to position 1. Seeds already chosen stay.
TEST(ChartEmbeddingDriver, SplitSeedsAreTheLandmarksFarthestApartInThePlane) {
  ChartInput input;
  flattentest::FillFlatGrid(input, 2, 2);
  auto chart = splittest::ReadyChart(input);
  const float positions[][2] = {{0, 0}, {1, 0}, {5, 0}};
  chart->landmarks = {4, 7, 2};
  for (int i = 0; i < 3; ++i) {
    chart->vertices[chart->landmarks[i]].u = positions[i][0];
    chart->vertices[chart->landmarks[i]].v = positions[i][1];
  }
  ASSERT_EQ(chart->ChooseSplitSeeds(), S_OK);
  EXPECT_EQ(chart->landmarks, (std::vector<uint32_t>{4, 2, 7}));

  chart->landmarks = {4, 7, 2};
  chart->hasSplitSeeds = true;
  ASSERT_EQ(chart->ChooseSplitSeeds(), S_OK);
  EXPECT_EQ(chart->landmarks, (std::vector<uint32_t>{4, 7, 2}));

  // Without landmarks: the farthest pair of all vertices.
  chart->landmarks.clear();
  chart->hasSplitSeeds = false;
  for (auto& v : chart->vertices) v.u = v.v = 0.0f;
  chart->vertices[3].u = -2.0f;
  chart->vertices[6].v = 3.0f;
  ASSERT_EQ(chart->ChooseSplitSeeds(), S_OK);
  EXPECT_EQ(chart->landmarks, (std::vector<uint32_t>{3, 6}));
}
