#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "ChartSplitFixtures.h"
#include "uv/charts/ChartBoundaryRefinement.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using charttest::ChartInput;
using splittest::ExpectValidSplit;
using splittest::GridColumn;

namespace {

uint32_t CellFace(uint32_t i, uint32_t j, uint32_t half, uint32_t columns) { return 2 * (j * columns + i) + half; }

// Labels of a grid by cell column (one label per column).
std::vector<uint32_t> LabelsByColumn(const MeshChart& chart, uint32_t columns, const std::vector<uint32_t>& columnLabel) {
  std::vector<uint32_t> labels(chart.faces.size());
  for (uint32_t f = 0; f < labels.size(); ++f) labels[f] = columnLabel[GridColumn(f, columns)];
  return labels;
}

// A two-label split of a folded sheet along a jagged line off the fold: row j's first cell of
// label 1 is fold + offsets[j % size].
std::vector<uint32_t> NoisyFoldLabels(const MeshChart& chart, uint32_t columns, uint32_t fold, const std::vector<int>& offsets) {
  std::vector<uint32_t> labels(chart.faces.size());
  for (uint32_t f = 0; f < labels.size(); ++f) {
    const int row = int(f / 2 / columns);
    labels[f] = int(GridColumn(f, columns)) >= int(fold) + offsets[size_t(row) % offsets.size()] ? 1 : 0;
  }
  return labels;
}

std::vector<uint32_t> FoldSides(const MeshChart& chart, uint32_t columns, uint32_t fold) {
  std::vector<uint32_t> sides(chart.faces.size());
  for (uint32_t f = 0; f < sides.size(); ++f) sides[f] = GridColumn(f, columns) >= fold ? 1 : 0;
  return sides;
}

std::set<uint32_t> BandFaces(const std::vector<uint8_t>& band) {
  std::set<uint32_t> faces;
  for (uint32_t f = 0; f < band.size(); ++f) {
    if (band[f]) faces.insert(f);
  }
  return faces;
}

std::set<uint32_t> FacesInColumns(uint32_t columns, uint32_t rows, uint32_t first, uint32_t last) {
  std::set<uint32_t> faces;
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = first; i <= last; ++i) faces.insert({CellFace(i, j, 0, columns), CellFace(i, j, 1, columns)});
  }
  return faces;
}

}  // namespace

// A sheet folded at a right angle, split along a jagged line up to two cells off the fold: both
// sweeps of cuts move the boundary onto the fold edges.
TEST(ChartBoundaryRefinement, FoldAngleCutsMoveANoisyBoundaryOntoTheFold) {
  const uint32_t columns = 20, rows = 8, fold = 10;
  ChartInput input;
  splittest::FillFoldedSheet(input, columns, rows, fold);
  auto chart = splittest::ReadyChart(input);
  std::vector<uint32_t> labels = NoisyFoldLabels(*chart, columns, fold, {-2, 1, 2, 0, -1, 2, -2, 1});
  bool ok = false;
  ASSERT_EQ(chart->SplitByFaceLabels(labels, 2, ok), S_OK);
  ASSERT_TRUE(ok);
  ASSERT_EQ(chart->subCharts.size(), 2u);

  bool usable = false;
  ASSERT_EQ(chart->RefineSubChartBoundaries(labels, 2, usable), S_OK);
  EXPECT_TRUE(usable);
  EXPECT_EQ(labels, FoldSides(*chart, columns, fold));
  ASSERT_EQ(chart->SplitByFaceLabels(labels, 2, ok), S_OK);
  ExpectValidSplit(*chart);

  // Seeds on both sides, the right one farther from the fold: the nearest-seed labels meet a
  // cell beyond the fold, and the split ends on it.
  const uint32_t seeds[] = {4 * (columns + 1) + 2, 4 * (columns + 1) + 20};
  std::vector<float> distances(2 * chart->vertices.size());
  ASSERT_EQ(chart->ComputeDistanceRows(seeds, distances), S_OK);
  const uint32_t seedRows[] = {0, 1};
  chart->AssignFacesToNearestSeed(labels, distances, seedRows);
  EXPECT_NE(labels, FoldSides(*chart, columns, fold));
  ASSERT_EQ(chart->SplitByNearestSeed(distances, seedRows, true, ok), S_OK);
  ASSERT_TRUE(ok);
  ExpectValidSplit(*chart);
  EXPECT_EQ(splittest::SubChartOfFaces(*chart), FoldSides(*chart, columns, fold));
}

// Without a fold there is nothing to move the boundary to: the call returns at once.
TEST(ChartBoundaryRefinement, AFlatChartIsLeftAsItIs) {
  ChartInput input;
  flattentest::FillFlatGrid(input, 10, 6);
  auto chart = splittest::ReadyChart(input);
  const std::vector<uint32_t> noisy = NoisyFoldLabels(*chart, 10, 5, {-1, 1, 0, 2, -2, 1});
  std::vector<uint32_t> labels = noisy;
  bool ok = false;
  ASSERT_EQ(chart->SplitByFaceLabels(labels, 2, ok), S_OK);
  ASSERT_EQ(chart->subCharts.size(), 2u);
  std::vector<float> weights;
  float mean = 1.0f;
  EXPECT_FALSE(chart->ComputeFoldWeights(weights, mean));
  bool usable = false;
  EXPECT_EQ(chart->RefineSubChartBoundaries(labels, 2, usable), S_OK);
  EXPECT_FALSE(usable);
  EXPECT_EQ(labels, noisy);
  EXPECT_EQ(chart->RefineSubChartBoundariesByEmbedding({}, labels, 2, usable), S_OK);
  EXPECT_FALSE(usable);
  EXPECT_EQ(labels, noisy);
}

// The band of a sub-chart: about a third of the rings around its cuts, the last ring never.
TEST(ChartBoundaryRefinement, BandDepthFollowsTheRingsAroundTheCut) {
  struct Case {
    const char* name;
    uint32_t columns, rows;
    std::vector<uint32_t> columnLabel;
    uint32_t subChart;
    uint32_t firstBandColumn, lastBandColumn;  // first > last: no band
  };
  const Case cases[] = {
      // Rings at x = 2, 1, 0: depth min(2, floor(1.4)) = 1, the cells between x = 1 and 2.
      {"three rings", 6, 4, {0, 0, 1, 1, 1, 1}, 0, 1, 1},
      // Rings at x = 2 .. 6: depth 2, the cells between x = 2 and 4.
      {"five rings", 6, 4, {0, 0, 1, 1, 1, 1}, 1, 2, 3},
      // A strip between two cuts: every vertex is on a cut (one ring, depth 0), every face moves.
      {"one ring", 6, 4, {0, 0, 1, 2, 2, 2}, 1, 2, 2},
      // One row of cells: every boundary vertex of the sub-chart is on the parent's boundary, so
      // there are no cut vertices and no band.
      {"no cut vertex", 6, 1, {0, 0, 1, 1, 1, 1}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    ChartInput input;
    flattentest::FillFlatGrid(input, c.columns, c.rows);
    auto chart = splittest::ReadyChart(input);
    const std::vector<uint32_t> labels = LabelsByColumn(*chart, c.columns, c.columnLabel);
    bool ok = false;
    ASSERT_EQ(chart->SplitByFaceLabels(labels, 3, ok), S_OK);
    ASSERT_TRUE(ok);
    std::vector<uint8_t> band(chart->faces.size(), 0);
    chart->subCharts[c.subChart]->MarkBoundaryBand(band);
    const std::set<uint32_t> expected =
        c.firstBandColumn > c.lastBandColumn ? std::set<uint32_t>{} : FacesInColumns(c.columns, c.rows, c.firstBandColumn, c.lastBandColumn);
    EXPECT_EQ(BandFaces(band), expected) << c.name;
  }
}

// Cutting between sub-charts 0 and 1 with sub-chart 2 outside the bands: the band face of 0 next
// to an unmovable face of 2 goes to 1; band faces next to unmovable faces of their own sub-chart
// stay.
TEST(ChartBoundaryRefinement, ABandFaceNextToAThirdSubChartIsPinnedToTheSecond) {
  const uint32_t columns = 6, rows = 4;
  ChartInput input;
  flattentest::FillFlatGrid(input, columns, rows);
  auto chart = splittest::ReadyChart(input);
  std::vector<uint32_t> assignment(chart->faces.size());
  std::vector<uint8_t> band(chart->faces.size(), 0);
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      for (const uint32_t h : {0u, 1u}) {
        const uint32_t f = CellFace(i, j, h, columns);
        assignment[f] = i >= 2 ? 1 : (j == 0 ? 2 : 0);
        band[f] = (i == 1 && j >= 1) || i == 2;
      }
    }
  }
  bool ok = false;
  ASSERT_EQ(chart->SplitByFaceLabels(assignment, 3, ok), S_OK);
  ASSERT_TRUE(ok);
  const std::vector<float> weights(chart->edges.size(), 0.0f);
  ASSERT_EQ(chart->CutBetweenSubCharts(0, 1, assignment, band, weights, 1.0f), S_OK);
  EXPECT_EQ(assignment[CellFace(1, 1, 0, columns)], 1u);  // below it: sub-chart 2
  for (const uint32_t j : {1u, 2u, 3u}) EXPECT_EQ(assignment[CellFace(1, j, 1, columns)], 0u) << j;
  for (uint32_t j = 0; j < rows; ++j) EXPECT_EQ(assignment[CellFace(2, j, 0, columns)], 1u) << j;
  for (uint32_t f = 0; f < assignment.size(); ++f) {
    if (band[f]) continue;
    EXPECT_EQ(assignment[f], f / 2 % columns >= 2 ? 1u : (f / 2 / columns == 0 ? 2u : 0u));
  }
}

// Cuts that leave every face in one sub-chart (or a chart of one face) are undone; either way the
// fans are enforced and usable is set.
TEST(ChartBoundaryRefinement, FinishUndoesACutThatLeavesOneSubChart) {
  ChartInput input;
  flattentest::FillFlatGrid(input, 4, 2);
  auto chart = splittest::ReadyChart(input);
  const std::vector<uint32_t> previous = LabelsByColumn(*chart, 4, {0, 0, 1, 1});
  std::vector<uint32_t> assignment(chart->faces.size(), 1);
  bool usable = false;
  ASSERT_EQ(chart->FinishRefinement(assignment, previous, 2, usable), S_OK);
  EXPECT_TRUE(usable);
  EXPECT_EQ(assignment, previous);

  std::vector<uint32_t> moved = LabelsByColumn(*chart, 4, {0, 1, 1, 1});
  assignment = moved;
  usable = false;
  ASSERT_EQ(chart->FinishRefinement(assignment, previous, 2, usable), S_OK);
  EXPECT_TRUE(usable);
  EXPECT_EQ(assignment, moved);
}

// The band and landmarks of the embedding variant: the usual depth when 25 vertices remain beyond
// it, a shallower one otherwise, and none (all vertices landmarks) for a small sub-chart.
TEST(ChartBoundaryRefinement, BandAndLandmarksLeaveTwentyFiveVerticesBeyondTheBand) {
  struct Case {
    const char* name;
    uint32_t columns, rows, cut;  // the left sub-chart has the cells left of the cut
    int32_t ringIndex;
    uint32_t firstBandColumn, lastBandColumn;  // first > last: no band
    uint32_t landmarkColumnsBelow;              // every landmark has x below this
    size_t landmarkCount;                       // 0: at most 77
  };
  const Case cases[] = {
      // 11 rings, depth 3 (77 vertices beyond it): ring index 2, band between x = 7 and 10.
      {"deep", 20, 10, 10, 2, 7, 9, 7, 0},
      // 6 rings, depth 2 leaves 15 vertices and depth 1 20: depth 0 leaves 25, so no band and the
      // landmarks are the 25 vertices off the cut.
      {"narrowed", 10, 4, 5, 0, 1, 0, 5, 25},
      // 12 vertices: fewer than 25 beyond any ring; every vertex a landmark.
      {"small", 6, 2, 3, 0, 1, 0, 4, 12},
  };
  for (const Case& c : cases) {
    ChartInput input;
    flattentest::FillFlatGrid(input, c.columns, c.rows);
    auto chart = splittest::ReadyChart(input);
    std::vector<uint32_t> columnLabel(c.columns, 1);
    for (uint32_t i = 0; i < c.cut; ++i) columnLabel[i] = 0;
    bool ok = false;
    ASSERT_EQ(chart->SplitByFaceLabels(LabelsByColumn(*chart, c.columns, columnLabel), 2, ok), S_OK);
    MeshChart& left = *chart->subCharts[0];
    std::vector<uint8_t> band(chart->faces.size(), 0);
    int32_t ringIndex = -1;
    ASSERT_EQ(left.MarkBandAndLandmarks(band, ringIndex), S_OK);
    EXPECT_EQ(ringIndex, c.ringIndex) << c.name;
    const std::set<uint32_t> expected = c.firstBandColumn > c.lastBandColumn
                                            ? std::set<uint32_t>{}
                                            : FacesInColumns(c.columns, c.rows, c.firstBandColumn, c.lastBandColumn);
    EXPECT_EQ(BandFaces(band), expected) << c.name;
    if (c.landmarkCount) {
      EXPECT_EQ(left.landmarks.size(), c.landmarkCount) << c.name;
    } else {
      EXPECT_GE(left.landmarks.size(), 25u);
      EXPECT_LE(left.landmarks.size(), 77u);
    }
    EXPECT_TRUE(std::is_sorted(left.landmarks.begin(), left.landmarks.end()) || c.landmarkCount == 0);
    const float scale = 500.0f / float(std::max(c.columns, c.rows));
    for (const uint32_t l : left.landmarks) {
      const float x = chart->GetPosition(left.vertices[l].sourceVertex).x / scale + float(c.columns) / 2;
      EXPECT_LT(x, float(c.landmarkColumnsBelow) - 0.5f) << c.name;
    }
  }
}

// Union landmarks that are landmarks of the parent take the parent's rows; the others get new
// rows; the union is reordered so that entry i owns row i.
TEST(ChartBoundaryRefinement, LandmarkRowsOfParentLandmarksAreReused) {
  ChartInput input;
  flattentest::FillFlatGrid(input, 6, 5);
  auto chart = splittest::ReadyChart(input);
  const size_t V = chart->vertices.size();
  chart->landmarks = {5, 9, 20};
  std::vector<float> parentRows(3 * V);
  for (size_t p = 0; p < 3; ++p) std::fill_n(parentRows.begin() + ptrdiff_t(p * V), V, 1000.0f + float(p));
  std::vector<uint32_t> landmarkUnion = {30, 9, 7, 5};
  std::vector<float> rows;
  ASSERT_EQ(chart->GatherLandmarkRows(parentRows, rows, landmarkUnion), S_OK);
  EXPECT_EQ(landmarkUnion, (std::vector<uint32_t>{9, 5, 30, 7}));
  ASSERT_EQ(rows.size(), 4 * V);
  EXPECT_EQ(std::vector<float>(rows.begin(), rows.begin() + ptrdiff_t(V)), std::vector<float>(V, 1001.0f));
  EXPECT_EQ(std::vector<float>(rows.begin() + ptrdiff_t(V), rows.begin() + ptrdiff_t(2 * V)), std::vector<float>(V, 1000.0f));
  std::vector<float> computed(2 * V);
  const uint32_t sources[] = {30, 7};
  ASSERT_EQ(chart->ComputeDistanceRows(sources, computed), S_OK);
  EXPECT_EQ(std::vector<float>(rows.begin() + ptrdiff_t(2 * V), rows.end()), computed);
  EXPECT_EQ(rows[2 * V + 30], 0.0f);
}

// The distortion term of a cut weight has no value when every face fits both embeddings equally
// (scale 0) or a difference is not a number: the fold weight alone is left.
TEST(ChartBoundaryRefinement, EqualEmbeddingErrorsLeaveTheFoldWeightAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float d : {0.0f, 0.1f, 1.0f}) {
    const float fold = 0.65f / (d / 0.25f + 1.0f);
    EXPECT_EQ(DistortionCutWeight(0.0f, 0.0f, 0.0f, d, 0.25f), fold);
    EXPECT_EQ(DistortionCutWeight(2.0f, 2.0f, 0.0f, d, 0.25f), fold);
    EXPECT_EQ(DistortionCutWeight(nan, 1.0f, 2.0f, d, 0.25f), fold);
    EXPECT_FLOAT_EQ(DistortionCutWeight(1.0f, 3.0f, 2.0f, d, 0.25f), 0.35f * 2.0f + fold);
    EXPECT_FLOAT_EQ(FoldCutWeight(d, 0.25f) * 0.65f, fold);
  }
}

// The embedding variant on the folded sheet: with wide sub-charts the pair is cut and the
// boundary lands on the fold; with narrow ones (ring index 0 on both sides) the pair is not cut
// and the jagged boundary stays, although the refinement runs to its end.
TEST(ChartBoundaryRefinement, EmbeddingVariantCutsOnlyPairsWithAWideBand) {
  struct Case {
    uint32_t columns, rows, fold;
    bool movesToFold;
  };
  for (const Case& c : {Case{20, 8, 10, true}, Case{8, 3, 4, false}}) {
    ChartInput input;
    splittest::FillFoldedSheet(input, c.columns, c.rows, c.fold);
    auto chart = splittest::ReadyChart(input);
    bool handled = false;
    uint64_t dimension = 0, eigenpairs = 0;
    std::vector<float> rows, coordinates;
    ASSERT_EQ(chart->ComputeEmbedding(handled, dimension, eigenpairs, rows, coordinates), S_OK);
    const std::vector<uint32_t> noisy = NoisyFoldLabels(*chart, c.columns, c.fold, {-1, 1, 0});
    std::vector<uint32_t> labels = noisy;
    bool ok = false;
    ASSERT_EQ(chart->SplitByFaceLabels(labels, 2, ok), S_OK);
    ASSERT_EQ(chart->subCharts.size(), 2u);
    bool usable = false;
    ASSERT_EQ(chart->RefineSubChartBoundariesByEmbedding(rows, labels, 2, usable), S_OK);
    EXPECT_TRUE(usable) << c.columns;
    EXPECT_EQ(labels, c.movesToFold ? FoldSides(*chart, c.columns, c.fold) : noisy) << c.columns;
  }
}
