#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ChartSplitFixtures.h"
#include "core/Random.h"
#include "uv/charts/LabelHeap.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using charttest::ChartInput;
using splittest::ExpectValidSplit;

namespace {

// The merge heap exactly as its rules read, over (priority, id) entries: push sifts up while the
// parent is strictly smaller; pop moves the last entry to the root and sifts it down only when it
// is strictly smaller than the popped one, taking the right child only when it is strictly larger
// than both the entry and the left child, and swapping while the child is strictly larger.
template <class Priority>
class LiteralHeap {
 public:
  void Push(Priority priority, uint32_t id) {
    _heap.push_back({priority, id});
    for (size_t i = _heap.size() - 1; i > 0 && _heap[(i - 1) / 2].first < _heap[i].first; i = (i - 1) / 2) {
      std::swap(_heap[i], _heap[(i - 1) / 2]);
    }
  }
  uint32_t Pop() {
    const auto popped = _heap[0];
    std::swap(_heap[0], _heap.back());
    _heap.pop_back();
    if (!_heap.empty() && _heap[0].first < popped.first) {
      size_t i = 0;
      while (2 * i + 1 < _heap.size()) {
        size_t child = 2 * i + 1;
        const size_t right = child + 1;
        if (right < _heap.size() && _heap[right].first > _heap[i].first && _heap[right].first > _heap[child].first) {
          child = right;
        }
        if (!(_heap[child].first > _heap[i].first)) break;
        std::swap(_heap[i], _heap[child]);
        i = child;
      }
    }
    return popped.second;
  }
  bool Empty() const { return _heap.empty(); }

 private:
  std::vector<std::pair<Priority, uint32_t>> _heap;
};

// A flat grid chart of columns x rows quads (face 2 * (j * columns + i) + h in cell (i, j)).
std::unique_ptr<MeshChart> FlatGridChart(ChartInput& input, uint32_t columns, uint32_t rows) {
  flattentest::FillFlatGrid(input, columns, rows);
  return splittest::ReadyChart(input);
}

uint32_t CellFace(uint32_t i, uint32_t j, uint32_t half, uint32_t columns) { return 2 * (j * columns + i) + half; }

}  // namespace

// Both heaps pop in the order of the literal rules, ties included, also when entries are pushed
// again between pops as the merge does.
TEST(LabelHeap, PopsInTheOrderOfTheMergeHeapRules) {
  RandomSequence random(128);
  for (int round = 0; round < 20; ++round) {
    std::vector<LabelHeapItem> labels(40);
    std::vector<MergeHeapEntry> slots(40);
    LabelHeap labelHeap;
    MergeHeap mergeHeap;
    LiteralHeap<int32_t> literalLabels;
    LiteralHeap<uint32_t> literalSlots;
    for (uint32_t i = 0; i < labels.size(); ++i) {
      const uint32_t faces = uint32_t(random.Next() % 6);
      labels[i] = {-int32_t(faces), i};
      slots[i] = {uint32_t(-int64_t(faces) - 2), i};
      labelHeap.Push(&labels[i]);
      mergeHeap.Push(&slots[i]);
      literalLabels.Push(labels[i].key, i);
      literalSlots.Push(slots[i].key, i);
    }
    while (!literalLabels.Empty()) {
      ASSERT_EQ(labelHeap.Pop()->label, literalLabels.Pop());
      MergeHeapEntry* entry = mergeHeap.Pop();
      ASSERT_EQ(entry->slot, literalSlots.Pop());
      if (random.Next() % 3 == 0) {
        entry->key = uint32_t(-int64_t(random.Next() % 12) - 2);
        mergeHeap.Push(entry);
        literalSlots.Push(entry->key, entry->slot);
      }
    }
    while (!literalSlots.Empty()) ASSERT_EQ(mergeHeap.Pop()->slot, literalSlots.Pop());
  }
}

TEST(ChartFaceLabels, SplitMakesOneSubChartPerUsedLabelOrNoneForASingleLabel) {
  ChartInput input;
  auto chart = FlatGridChart(input, 4, 3);
  std::vector<uint32_t> labels(chart->faces.size());
  for (uint32_t f = 0; f < labels.size(); ++f) labels[f] = splittest::GridColumn(f, 4) < 2 ? 0 : 2;
  bool ok = false;
  ASSERT_EQ(chart->SplitByFaceLabels(labels, 3, ok), S_OK);
  EXPECT_TRUE(ok);
  ASSERT_EQ(chart->subCharts.size(), 2u);
  ExpectValidSplit(*chart);
  EXPECT_EQ(chart->subCharts[0]->faces.size(), 12u);
  for (const auto& sub : chart->subCharts) {
    EXPECT_TRUE(sub->isMerged);
    EXPECT_FLOAT_EQ(sub->surfaceArea, sub->SurfaceAreaSum());
    EXPECT_EQ(sub->referenceStretchSum, sub->surfaceArea);
  }

  // One label holding every face: no sub-chart, and the earlier ones are gone.
  std::fill(labels.begin(), labels.end(), 1);
  ASSERT_EQ(chart->SplitByFaceLabels(labels, 3, ok), S_OK);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(chart->subCharts.empty());
}

// Label 1 on two cells that touch only at a vertex: no manifold, so no sub-chart at all; with the
// vertex split asked for, the label's sub-chart gets a second copy of that vertex.
TEST(ChartFaceLabels, ALabelTouchingItselfAtAVertexNeedsTheVertexSplit) {
  for (const bool split : {false, true}) {
    ChartInput input;
    auto chart = FlatGridChart(input, 3, 3);
    std::vector<uint32_t> labels(chart->faces.size(), 0);
    for (const uint32_t f : {CellFace(0, 0, 0, 3), CellFace(0, 0, 1, 3), CellFace(1, 1, 0, 3), CellFace(1, 1, 1, 3)}) labels[f] = 1;
    chart->needsVertexSplit = split;
    bool ok = !split;
    ASSERT_EQ(chart->SplitByFaceLabels(labels, 2, ok), S_OK);
    EXPECT_EQ(ok, split);
    if (!split) {
      EXPECT_TRUE(chart->subCharts.empty());
      continue;
    }
    ASSERT_EQ(chart->subCharts.size(), 2u);
    ExpectValidSplit(*chart);
    EXPECT_EQ(chart->subCharts[1]->vertices.size(), 8u);  // 7 corners, the shared one twice
  }
}

// A face with foreign neighbours across two or three of its edges: a label on two sides wins,
// otherwise the label across the longest edge (the diagonal of a grid cell).
TEST(ChartFaceLabels, RelabelTakesTheSharedOrTheLongestEdgeLabel) {
  ChartInput input;
  auto chart = FlatGridChart(input, 3, 3);
  // Face 8 is the lower triangle of cell (1, 1): across its bottom edge face 3, across its right
  // edge face 11, across its diagonal face 9.
  const uint32_t face = CellFace(1, 1, 0, 3);
  struct Case {
    uint32_t bottom, right, diagonal, expected;
  };
  const Case cases[] = {
      {0, 0, 1, 0},  // one foreign side
      {1, 1, 1, 1},  // all three
      {1, 1, 0, 1},  // two sides share a label
      {2, 0, 2, 2},
      {1, 2, 0, 0},  // two different labels: the diagonal's, here the face's own
      {1, 0, 2, 2},
      {1, 2, 3, 3},  // three labels: the diagonal's
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> labels(chart->faces.size(), 0);
    labels[CellFace(1, 0, 1, 3)] = c.bottom;
    labels[CellFace(2, 1, 1, 3)] = c.right;
    labels[CellFace(1, 1, 1, 3)] = c.diagonal;
    chart->RelabelFaceByNeighbours(face, labels);
    EXPECT_EQ(labels[face], c.expected) << c.bottom << c.right << c.diagonal;
  }

  // Cleaning: a face surrounded by another label joins it.
  std::vector<uint32_t> labels(chart->faces.size(), 0);
  labels[face] = 1;
  bool ok = false;
  ASSERT_EQ(chart->CleanFaceLabels(2, labels, ok), S_OK);
  EXPECT_TRUE(ok);
  EXPECT_EQ(labels, std::vector<uint32_t>(chart->faces.size(), 0));
}

// Around the centre of a closed fan: two pieces of label 1 (faces 0 and 2, 3) — the smaller one
// goes to label 0; and a checkerboard of eight faces ends with one fan per label.
TEST(ChartFaceLabels, EnforceLabelFansLeavesOneFanPerLabelAtEveryVertex) {
  {
    ChartInput input;
    flattentest::FillFan(input, 6, 0.0f);
    auto chart = splittest::ReadyChart(input);
    std::vector<uint32_t> labels = {1, 0, 1, 1, 0, 0};
    bool ok = false;
    ASSERT_EQ(chart->EnforceLabelFans(2, labels, ok), S_OK);
    EXPECT_TRUE(ok);
    EXPECT_EQ(labels, (std::vector<uint32_t>{0, 0, 1, 1, 0, 0}));
  }
  for (const uint32_t count : {8u, 12u}) {
    ChartInput input;
    flattentest::FillFan(input, count, 0.3f);
    auto chart = splittest::ReadyChart(input);
    std::vector<uint32_t> labels(count);
    for (uint32_t f = 0; f < count; ++f) labels[f] = f % 2;
    bool ok = false;
    ASSERT_EQ(chart->EnforceLabelFans(2, labels, ok), S_OK);
    for (const uint32_t label : {0u, 1u}) {
      std::vector<std::array<uint32_t, 3>> faces;
      for (uint32_t f = 0; f < count; ++f) {
        if (labels[f] == label) faces.push_back({chart->faces[f].vertex[0], chart->faces[f].vertex[1], chart->faces[f].vertex[2]});
      }
      ASSERT_FALSE(faces.empty());
      EXPECT_EQ(splittest::FansPerVertex(faces, chart->vertices.size())[0], 1u) << count << " faces, label " << label;
    }
    ASSERT_EQ(chart->SplitByFaceLabels(labels, 2, ok), S_OK);
    ASSERT_TRUE(ok);
    ExpectValidSplit(*chart);
  }
}

TEST(ChartFaceLabels, NearestSeedTakesTheFirstOfEqualSeeds) {
  ChartInput input;
  auto chart = FlatGridChart(input, 3, 2);
  const size_t V = chart->vertices.size();
  // Rows 0 and 1 equal, row 2 larger everywhere: every face goes to the first listed seed of the
  // two equal rows, whichever order they are listed in.
  std::vector<float> rows(3 * V, 1.0f);
  for (size_t v = 0; v < V; ++v) rows[2 * V + v] = 2.0f;
  std::vector<uint32_t> labels(chart->faces.size(), 7);
  const uint32_t seeds[] = {2, 1, 0};
  chart->AssignFacesToNearestSeed(labels, rows, seeds);
  EXPECT_EQ(labels, std::vector<uint32_t>(chart->faces.size(), 1));
  const uint32_t twoSeeds[] = {0, 1};
  chart->AssignFacesToNearestSeed(labels, rows, twoSeeds);
  EXPECT_EQ(labels, std::vector<uint32_t>(chart->faces.size(), 0));
}

// Corners that no seed reached (the largest float, three of which sum to infinity) and a corner
// whose distances are not a number: the faces still get a seed's label (the first), never the
// 0xFFFFFFFF that the split would use as an index.
TEST(ChartFaceLabels, FacesWithoutAFiniteSeedDistanceTakeTheFirstSeed) {
  ChartInput input;
  auto chart = FlatGridChart(input, 6, 4);
  const size_t V = chart->vertices.size();
  std::vector<float> rows(2 * V);
  for (size_t v = 0; v < V; ++v) {
    const float x = chart->GetPosition(uint32_t(v)).x;
    rows[v] = x + 250.0f;        // seed 0 at the left side
    rows[V + v] = 250.0f - x;    // seed 1 at the right side
  }
  // The lower triangle of the rightmost cell of row 1: unreached corners; of row 3: a NaN corner.
  const uint32_t unreached = CellFace(5, 1, 0, 6), notANumber = CellFace(5, 3, 0, 6);
  for (const uint32_t v : chart->faces[unreached].vertex) rows[v] = rows[V + v] = FLT_MAX;
  const uint32_t corner = chart->faces[notANumber].vertex[1];
  rows[corner] = rows[V + corner] = std::numeric_limits<float>::quiet_NaN();

  std::vector<uint32_t> labels(chart->faces.size());
  const uint32_t seeds[] = {0, 1};
  chart->AssignFacesToNearestSeed(labels, rows, seeds);
  EXPECT_EQ(labels[unreached], 0u);
  EXPECT_EQ(labels[notANumber], 0u);
  EXPECT_EQ(labels[CellFace(4, 2, 1, 6)], 1u);
  for (const uint32_t label : labels) EXPECT_LT(label, 2u);

  bool ok = false;
  ASSERT_EQ(chart->SplitByNearestSeed(rows, seeds, true, ok), S_OK);
  ASSERT_TRUE(ok);
  ASSERT_EQ(chart->subCharts.size(), 2u);
  ExpectValidSplit(*chart);
}

// A straight dividing line from boundary to boundary stays as it is; an island of label 1 inside
// label 0, which no boundary-to-boundary chain reaches, is flooded away.
TEST(ChartFaceLabels, KeepLongestLabelBoundaryKeepsTheLineFromBoundaryToBoundary) {
  ChartInput input;
  auto chart = FlatGridChart(input, 8, 8);
  std::vector<uint32_t> line(chart->faces.size());
  for (uint32_t f = 0; f < line.size(); ++f) line[f] = splittest::GridColumn(f, 8) < 4 ? 0 : 1;
  std::vector<uint32_t> labels = line;
  ASSERT_EQ(chart->KeepLongestLabelBoundary(labels), S_OK);
  EXPECT_EQ(labels, line);

  for (const uint32_t i : {1u, 2u}) {
    for (const uint32_t j : {3u, 4u}) labels[CellFace(i, j, 0, 8)] = labels[CellFace(i, j, 1, 8)] = 1;
  }
  ASSERT_EQ(chart->KeepLongestLabelBoundary(labels), S_OK);
  EXPECT_EQ(labels, line);

  // Without a label boundary touching the chart boundary nothing changes.
  std::vector<uint32_t> island(chart->faces.size(), 0);
  island[CellFace(3, 3, 0, 8)] = 1;
  labels = island;
  ASSERT_EQ(chart->KeepLongestLabelBoundary(labels), S_OK);
  EXPECT_EQ(labels, island);
}

// Random seeds on curved and closed fixtures: nearest-seed labels with one face in six relabelled
// at random, cleaned, always split into sub-charts that partition the chart, each an oriented
// manifold with one fan per vertex.
TEST(ChartFaceLabels, CleanedNearestSeedLabelsAlwaysSplitIntoManifoldSubCharts) {
  RandomSequence random(35);
  auto fill = [](ChartInput& input, int kind) {
    switch (kind) {
      case 0:
        flattentest::FillTorusPatch(input, 60, 3, 5, 14, 12);
        break;
      case 1:
        flattentest::FillHemisphere(input, 16, 9);
        break;
      default:
        splittest::FillClosedBox(input, 3, 1.5f);
        break;
    }
  };
  for (int kind = 0; kind < 3; ++kind) {
    ChartInput input;
    fill(input, kind);
    auto chart = splittest::ReadyChart(input);
    ASSERT_TRUE(chart);
    const size_t V = chart->vertices.size();
    for (const uint32_t seedCount : {2u, 3u, 5u, 9u}) {
      std::vector<uint32_t> sources;
      for (uint32_t s = 0; s < seedCount; ++s) sources.push_back(uint32_t(random.Next()) % uint32_t(V));
      std::vector<float> rows(seedCount * V);
      ASSERT_EQ(chart->ComputeDistanceRows(sources, rows), S_OK);
      std::vector<uint32_t> seeds(seedCount);
      std::iota(seeds.begin(), seeds.end(), 0u);
      std::vector<uint32_t> labels(chart->faces.size());
      chart->AssignFacesToNearestSeed(labels, rows, seeds);
      for (uint32_t& label : labels) {
        if (random.Next() % 6 == 0) label = uint32_t(random.Next()) % seedCount;
      }
      bool ok = false;
      ASSERT_EQ(chart->CleanFaceLabels(seedCount, labels, ok), S_OK);
      ASSERT_EQ(chart->SplitByFaceLabels(labels, seedCount, ok), S_OK);
      EXPECT_TRUE(ok) << "fixture " << kind << ", " << seedCount << " seeds";
      if (chart->subCharts.empty()) continue;
      ExpectValidSplit(*chart);
    }
  }
}
