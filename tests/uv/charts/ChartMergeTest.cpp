// Merging charts down to the chart limit: which unions are refused (a single shared vertex, shared
// boundary in two runs, a closed union), a union with two loops cut once and merged, the limits,
// ties that merge the same pairs on every run, and a chart that failed with every neighbour never
// tried again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "ChartFlatteningFixtures.h"
#include "ChartSplitFixtures.h"
#include "ChartTestMeshes.h"
#include "uv/charts/ChartMerge.h"
#include "uv/charts/ChartPartitionEngine.h"

using namespace Meshvane;
using charttest::ChartInput;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The labelled charts of a mesh as the merge receives them: every chart flattened (planar meshes
// only) and stretch-optimised, owned through raw pointers like the engine's chart list. The base
// data's adjacency is the one the whole-mesh chart writes.
struct LabelledCharts {
  ChartInput input;
  std::unique_ptr<MeshChart> whole;
  std::vector<MeshChart*> charts;

  LabelledCharts() = default;
  LabelledCharts(const LabelledCharts&) = delete;
  ~LabelledCharts() {
    for (MeshChart* chart : charts) delete chart;
  }

  void Make(const std::vector<uint32_t>& labels, uint32_t labelCount, float maxStretch,
            ChartPartitionEngine* engine = nullptr) {
    ASSERT_EQ(input.Build(), S_OK);
    input.base.stretchThreshold = StretchThresholdFor(maxStretch);
    HRESULT result = E_FAIL;
    whole = input.WholeMeshChart(result);
    ASSERT_EQ(result, S_OK);
    ASSERT_TRUE(input.base.hasAdjacencyCopy || !input.base.adjacencyCopy.empty());
    bool ok = false;
    ASSERT_EQ(whole->SplitByFaceLabels(labels, labelCount, ok), S_OK);
    ASSERT_TRUE(ok);
    for (auto& sub : whole->subCharts) {
      MeshChart* chart = sub.release();
      charts.push_back(chart);
      chart->engine = engine;
      chart->isLevelled = true;
      ASSERT_EQ(chart->ProcessChart(), S_OK);
      ASSERT_TRUE(chart->subCharts.empty() && chart->isParameterised);
      ASSERT_EQ(chart->OptimizeChartStretch(), S_OK);
    }
    whole->subCharts.clear();
  }

  HRESULT Merge(uint64_t limit) { return MergeChartsToLimit(charts, limit, input.base, input.progress); }
};

std::vector<std::vector<uint32_t>> FaceSets(const std::vector<MeshChart*>& charts) {
  std::vector<std::vector<uint32_t>> sets;
  for (const MeshChart* chart : charts) sets.push_back(charttest::OriginalFaces(*chart));
  return sets;
}

// Labels of a grid of columns x rows cells (two faces per cell) from a label per cell.
std::vector<uint32_t> CellLabels(uint32_t columns, uint32_t rows, uint32_t (*label)(uint32_t i, uint32_t j)) {
  std::vector<uint32_t> labels;
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) labels.insert(labels.end(), 2, label(i, j));
  }
  return labels;
}

// A flat annulus of `rings` bands and rings + 2 segments around (vertex (r, s) at radius 1 + r),
// with a second part of its faces: the faces between the radial line s = 0 and the spiral from
// (0, 1) to (rings, rings + 1) along cell diagonals. The two parts are disks that share the radial
// line and the spiral; the first meets the inner rim in one edge, the second the outer rim, so the
// shared vertices are connected inside each part through that edge, and the union is the annulus
// with its two loops.
std::vector<uint32_t> FillSpiralAnnulus(ChartInput& input, uint32_t rings) {
  const uint32_t S = rings + 2;
  input.positions.clear();
  input.indices.clear();
  for (uint32_t r = 0; r <= rings; ++r) {
    for (uint32_t s = 0; s < S; ++s) {
      const double angle = 2.0 * kPi * s / S;
      input.positions.insert(input.positions.end(),
                             {float((1 + r) * std::cos(angle)), float((1 + r) * std::sin(angle)), 0.0f});
    }
  }
  std::vector<uint32_t> labels;
  for (uint32_t r = 0; r < rings; ++r) {
    for (uint32_t s = 0; s < S; ++s) {
      const uint32_t s1 = (s + 1) % S;
      const uint32_t a = r * S + s, b = (r + 1) * S + s, c = (r + 1) * S + s1, d = r * S + s1;
      input.indices.insert(input.indices.end(), {a, b, c, a, c, d});
      // (a, b, c) lies on the low-angle side of the cell's diagonal a-c.
      labels.push_back(s <= r + 1 ? 0 : 1);
      labels.push_back(s <= r ? 0 : 1);
    }
  }
  return labels;
}

}  // namespace

TEST(ChartMerge, UnionsThatAreNotOneDiskWithOneSharedRunAreRefused) {
  struct Case {
    const char* name;
    void (*fill)(ChartInput&);
    std::vector<uint32_t> labels;
    uint32_t labelCount, a, b;
    bool merges;
  };
  auto grid2 = [](ChartInput& in) { flattentest::FillFlatGrid(in, 2, 2); };
  auto grid3 = [](ChartInput& in) { flattentest::FillFlatGrid(in, 3, 3); };
  auto box = [](ChartInput& in) { splittest::FillClosedBox(in, 2, 1.0f); };
  auto strip = [](ChartInput& in) { flattentest::FillFlatGrid(in, 4, 1); };
  // The closed box: the faces below half height and those above, two cups.
  ChartInput boxInput;
  box(boxInput);
  std::vector<uint32_t> halves;
  for (uint32_t f = 0; f < boxInput.FaceCount(); ++f) {
    float z = 0.0f;
    for (int k = 0; k < 3; ++k) z += boxInput.positions[3 * boxInput.indices[3 * f + k] + 2];
    halves.push_back(z < 3.0f ? 0 : 1);
  }
  const Case cases[] = {
      {"cells touching at one vertex", grid2, CellLabels(2, 2, [](uint32_t i, uint32_t j) { return 2 * j + i; }), 4, 0, 3,
       false},
      // The middle cell of the left column against the ring of cells around the centre cell: they
      // share its lower and its upper edge, two runs that the ring does not join.
      {"shared boundary in two runs", grid3,
       CellLabels(3, 3, [](uint32_t i, uint32_t j) { return i == 0 && j == 1 ? 1u : i == 1 && j == 1 ? 2u : 0u; }), 3, 0, 1,
       false},
      {"two cups closing a box", box, halves, 2, 0, 1, false},
      {"two halves of a strip", strip, CellLabels(4, 1, [](uint32_t i, uint32_t) { return i / 2; }), 2, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelledCharts set;
    c.fill(set.input);
    ASSERT_EQ(set.input.Build(), S_OK);
    HRESULT result = E_FAIL;
    set.whole = set.input.WholeMeshChart(result);
    ASSERT_EQ(result, S_OK);
    bool ok = false;
    ASSERT_EQ(set.whole->SplitByFaceLabels(c.labels, c.labelCount, ok), S_OK);
    ASSERT_TRUE(ok);
    ASSERT_EQ(set.whole->subCharts.size(), c.labelCount);
    const MeshChart& a = *set.whole->subCharts[c.a];
    const MeshChart& b = *set.whole->subCharts[c.b];
    ASSERT_EQ(charttest::CountBoundaryLoops(a), 1u);
    ASSERT_EQ(charttest::CountBoundaryLoops(b), 1u);
    std::unique_ptr<MeshChart> merged;
    ASSERT_EQ(BuildMergedChart(a, c.a, b, c.b, merged), S_OK);
    ASSERT_EQ(merged != nullptr, c.merges);
    if (!merged) continue;
    std::vector<uint32_t> faces = charttest::OriginalFaces(a), other = charttest::OriginalFaces(b);
    faces.insert(faces.end(), other.begin(), other.end());
    std::sort(faces.begin(), faces.end());
    EXPECT_EQ(charttest::OriginalFaces(*merged), faces);
    EXPECT_EQ(charttest::CountBoundaryLoops(*merged), 1u);
    EXPECT_TRUE(merged->isMerged && merged->isLevelled);
  }
}

TEST(ChartMerge, AUnionWithTwoLoopsIsCutOnceAndMerged) {
  LabelledCharts set;
  std::vector<uint32_t> labels = FillSpiralAnnulus(set.input, 4);
  // Two separate squares far away make four charts; they touch nothing and stay as they are.
  for (const float x : {20.0f, 30.0f}) {
    const uint32_t b = set.input.VertexCount();
    set.input.positions.insert(set.input.positions.end(), {x, 0, 0, x + 1, 0, 0, x + 1, 1, 0, x, 1, 0});
    set.input.indices.insert(set.input.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    labels.insert(labels.end(), 2, x == 20.0f ? 2u : 3u);
  }
  set.Make(labels, 4, 1.0f);
  ASSERT_EQ(set.charts.size(), 4u);
  for (const MeshChart* chart : set.charts) ASSERT_EQ(charttest::CountBoundaryLoops(*chart), 1u);

  // Built alone, the union of the two parts is the annulus, cut to one loop.
  std::unique_ptr<MeshChart> merged;
  ASSERT_EQ(BuildMergedChart(*set.charts[0], 0, *set.charts[1], 1, merged), S_OK);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->faces.size(), 48u);
  EXPECT_EQ(charttest::CountBoundaryLoops(*merged), 1u);
  EXPECT_GT(merged->vertices.size(), 30u);  // the cut doubles the vertices of its path
  merged.reset();

  ASSERT_EQ(set.Merge(0), S_OK);
  ASSERT_EQ(set.charts.size(), 3u);
  const auto annulus = std::find_if(set.charts.begin(), set.charts.end(), [](const MeshChart* c) { return c->faces.size() == 48; });
  ASSERT_NE(annulus, set.charts.end());
  EXPECT_TRUE((*annulus)->isMerged && (*annulus)->isParameterised);
  EXPECT_EQ(charttest::CountBoundaryLoops(**annulus), 1u);
  EXPECT_EQ(flattentest::CountFoldedFaces(**annulus), 0u);
}

TEST(ChartMerge, ThreeChartsStayAndMoreMergeDownToTheLimitTheSameWayEveryRun) {
  {
    LabelledCharts set;
    flattentest::FillFlatGrid(set.input, 3, 2);
    set.Make(CellLabels(3, 2, [](uint32_t i, uint32_t) { return i; }), 3, 0.2f);
    const std::vector<MeshChart*> before = set.charts;
    for (const uint64_t limit : {0u, 1u, 2u}) {
      EXPECT_EQ(set.Merge(limit), S_OK);
      EXPECT_EQ(set.charts, before) << "limit " << limit;
    }
  }
  // Four equal strips of a flat sheet: every union passes, so without a limit they end as one
  // chart, and with a limit of 2 as two. Equal face counts make every choice a tie.
  for (const uint64_t limit : {0u, 2u}) {
    std::vector<std::vector<std::vector<uint32_t>>> runs;
    for (int run = 0; run < 2; ++run) {
      LabelledCharts set;
      flattentest::FillFlatGrid(set.input, 8, 2);
      set.Make(CellLabels(8, 2, [](uint32_t i, uint32_t) { return i / 2; }), 4, 0.2f);
      ASSERT_EQ(set.charts.size(), 4u);
      ASSERT_EQ(set.Merge(limit), S_OK);
      EXPECT_EQ(set.charts.size(), limit == 0 ? 1u : limit);
      for (const MeshChart* chart : set.charts) {
        EXPECT_EQ(charttest::CountBoundaryLoops(*chart), 1u);
        EXPECT_EQ(flattentest::CountFoldedFaces(*chart), 0u);
      }
      runs.push_back(FaceSets(set.charts));
    }
    EXPECT_EQ(runs[0], runs[1]) << "limit " << limit;
    std::set<uint32_t> all;
    for (const auto& faces : runs[0]) all.insert(faces.begin(), faces.end());
    EXPECT_EQ(all.size(), 32u);
  }
}

TEST(ChartMerge, AChartThatFailedWithEveryNeighbourIsNeverTriedAgain) {
  // Five columns of three cells; the bottom cell of the middle column is a chart of its own (the
  // smallest, taken first) and every union with it is refused by the stretch check.
  ChartPartitionEngine engine;
  LabelledCharts set;
  flattentest::FillFlatGrid(set.input, 5, 3);
  const std::vector<uint32_t> labels = CellLabels(5, 3, [](uint32_t i, uint32_t j) {
    return i < 2 ? i : i > 2 ? i + 1 : j == 0 ? 2u : 3u;
  });
  const std::vector<uint32_t> lone = {2 * 2, 2 * 2 + 1};  // the faces of cell (2, 0)
  uint32_t withLone = 0, candidates = 0;
  engine.mergeStretchCheckHook = [&](const MeshChart& candidate) {
    ++candidates;
    const std::vector<uint32_t> faces = charttest::OriginalFaces(candidate);
    if (!std::includes(faces.begin(), faces.end(), lone.begin(), lone.end())) return S_OK;
    ++withLone;
    return E_FAIL;
  };
  set.Make(labels, 6, 0.2f, &engine);
  ASSERT_EQ(set.charts.size(), 6u);
  ASSERT_EQ(set.Merge(0), S_OK);
  // Tried once with each of its three neighbours when it was taken, never again, while the
  // others merged into one chart around it.
  EXPECT_EQ(withLone, 3u);
  EXPECT_GT(candidates, withLone);
  ASSERT_EQ(set.charts.size(), 2u);
  const auto sets = FaceSets(set.charts);
  EXPECT_NE(std::find(sets.begin(), sets.end(), lone), sets.end());
}
