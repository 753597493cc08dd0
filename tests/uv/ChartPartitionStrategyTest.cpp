// The ChartPartition strategy: layouts measured by the independent checker, growth of the texture
// on failure, the progress it reports, the seam step's sizes, and the same output for any thread
// count.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "MessageLogCapture.h"
#include "UnwrapTestSupport.h"
#include "uv/ChartAtlas.h"
#include "uv/FaceAdjacency.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;
using namespace unwraptest;

namespace {

class ChartPartitionStrategyTest : public meshtest::LogTest {};

UnwrapSettings ChartSettings(uint32_t width, uint32_t height, uint32_t gutter, uint32_t importance = 3) {
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(UnwrapStrategyType::ChartPartition);
  settings.TextureWidth = width;
  settings.TextureHeight = height;
  settings.GutterSize = gutter;
  settings.ShadingImportance = importance;
  return settings;
}

const float kMaxStretch[6] = {0.8f, 0.65f, 0.5f, 0.2f, 0.1f, 0.05f};

class ChartPartitionQuality : public meshtest::LogTest, public ::testing::WithParamInterface<Fixture> {};

}  // namespace

// Every level with two of the gutters 0, 1, 2 and 4 (each gutter with three levels) on each
// fixture, measured at the size the atlas succeeded at: coordinates in [0, 1], no overlap, at
// least max(1, gutter) texels between charts, no flipped face and no face without UV area,
// squared stretch within the level's bound T = 1 / (1 - maximum stretch), and every other array
// of the output as the input had it. The output set alternates between 0 and 3, so a set the
// unwrap does not write is also shown to stay.
TEST_P(ChartPartitionQuality, LayoutsAreCleanWithinTheStretchBound) {
  MeshvaneMesh input = GetParam().make();
  AddKeptArrays(input);
  const uint32_t gutters[4] = {0, 1, 2, 4};
  for (uint32_t level = 0; level <= 5; ++level) {
    for (const uint32_t gutter : {gutters[level % 4], gutters[(level + 2) % 4]}) {
      SCOPED_TRACE(std::string(GetParam().name) + ", level " + std::to_string(level) + ", gutter " +
                   std::to_string(gutter));
      UnwrapSettings settings = ChartSettings(512, 512, gutter, level);
      settings.TexCoordIndexOutput = (level + gutter) % 2 == 0 ? 0 : 3;
      UnwrapOperation operation(nullptr);
      MeshvaneMesh output;
      ASSERT_TRUE(UnwrapWithCharts(operation, &input, &output, settings).Success);
      EXPECT_EQ(TakeLog(), "");
      EXPECT_EQ(MeshDifference(input, output, int(settings.TexCoordIndexOutput)), "");
      const uvcheck::UvLayoutReport report = CheckWelded(output, settings.TexCoordIndexOutput, 512, 512);
      EXPECT_TRUE(report.texCoordsPresent);
      EXPECT_EQ(report.outOfBoundsWedges, 0u) << report.Summary();
      EXPECT_EQ(report.overlapSamples, 0u) << report.Summary();
      EXPECT_GE(report.minGutterTexels, std::max(1u, gutter) - 1e-3) << report.Summary();
      EXPECT_EQ(report.flippedFaces, 0u) << report.Summary();
      EXPECT_EQ(report.degenerateFaces, 0u) << report.Summary();
      const double bound = 1.0 / (1.0 - double(kMaxStretch[level]));
      EXPECT_LE(report.stretch * report.stretch, bound + 1e-3) << report.Summary();
      RecordProperty(std::string(GetParam().name) + " level " + std::to_string(level) + " gutter " +
                         std::to_string(gutter),
                     "charts " + std::to_string(report.chartCount) + ", utilisation " +
                         std::to_string(report.utilisation) + ", stretch " + std::to_string(report.stretch));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ChartPartitionQuality,
                         ::testing::Values(Fixture{"cube", Cube}, Fixture{"sphere", Sphere},
                                           Fixture{"sample mesh", Sample}, Fixture{"bumpy torus", Torus},
                                           Fixture{"scan-like surface", Scan}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

// Faces without area between ordinary faces: the charts' flattenings used to lay some of them out
// turned over or collapsed with their middle corner outside, and the faces around them overlapped
// (20 to 40 pairs of overlapping faces in one chart at every level here). No two faces overlap now,
// by an exact test, and none is turned over.
TEST_F(ChartPartitionStrategyTest, FacesWithoutAreaLetNoFacesOfTheirChartOverlap) {
  const MeshvaneMesh input = ScanWithFacesWithoutArea();
  for (uint32_t level = 0; level <= 5; ++level) {
    SCOPED_TRACE(level);
    UnwrapOperation operation(nullptr);
    MeshvaneMesh output;
    ASSERT_TRUE(UnwrapWithCharts(operation, &input, &output, ChartSettings(512, 512, 2, level)).Success);
    const uvcheck::UvOverlapReport overlap = uvcheck::CheckUvOverlapExactly(&output);
    EXPECT_EQ(overlap.Pairs(), 0u) << overlap.faceA << " " << overlap.faceB;
    const uvcheck::UvLayoutReport report = CheckWelded(output, 0, 512, 512);
    EXPECT_EQ(report.flippedFaces, 0u) << report.Summary();
    EXPECT_EQ(report.overlapSamples, 0u) << report.Summary();
  }
}

// A hundred charts do not fit 8 x 8 with a gutter of 5: the texture doubles with one warning per
// grown size until the first size that fits, and the layout is clean there.
TEST_F(ChartPartitionStrategyTest, TextureGrowsUntilTheChartsFit) {
  const MeshvaneMesh input = SmallSquares(100);
  UnwrapOperation operation(nullptr);
  MeshvaneMesh output;
  ASSERT_TRUE(UnwrapWithCharts(operation, &input, &output, ChartSettings(8, 8, 5)).Success);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"WARNING: UV packing failed, adjusting texture size to 16x16",
                                                      "WARNING: UV packing failed, adjusting texture size to 32x32",
                                                      "WARNING: UV packing failed, adjusting texture size to 64x64"}));
  const uvcheck::UvLayoutReport report = CheckWelded(output, 0, 64, 64);
  EXPECT_TRUE(report.IsClean(5.0 - 1e-3)) << report.Summary();
  EXPECT_EQ(report.chartCount, 100u);

  // 32 x 32, the last size refused, is indeed too small.
  std::vector<uint32_t> adjacency(3 * input.GetFaceCount());
  ASSERT_EQ(CalculateMeshAdjacency(input.WedgeIndices.data(), input.GetFaceCount(), input.VertexPositions.data(),
                                   input.GetVertexCount(), nullptr, adjacency.data()),
            S_OK);
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> remap;
  EXPECT_LT(BuildChartAtlas(reinterpret_cast<const float*>(input.VertexPositions.data()), input.GetVertexCount(),
                            input.WedgeIndices.data(), input.GetFaceCount(), 0.2f, 32, 32, 5.0f, adjacency.data(),
                            nullptr, 0.5f, vertices, indices, remap),
            0);
}

// Five failed attempts: four warnings with the next power of two strictly above each side
// (1000 x 600 goes to 1024 x 1024, then 2048 x 2048), then "UV operation failed" and the output as
// it was passed.
TEST_F(ChartPartitionStrategyTest, FiveFailedAttemptsLeaveTheOutputAlone) {
  struct Case {
    const char* name;
    uint32_t triangles, width, height, gutter;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"5,000 separate triangles at 8 x 8",
       5000,
       8,
       8,
       5,
       {"WARNING: UV packing failed, adjusting texture size to 16x16",
        "WARNING: UV packing failed, adjusting texture size to 32x32",
        "WARNING: UV packing failed, adjusting texture size to 64x64",
        "WARNING: UV packing failed, adjusting texture size to 128x128", "ERROR: UV operation failed"}},
      {"1,100 separate triangles at 1000 x 600, gutter 255",
       1100,
       1000,
       600,
       255,
       {"WARNING: UV packing failed, adjusting texture size to 1024x1024",
        "WARNING: UV packing failed, adjusting texture size to 2048x2048",
        "WARNING: UV packing failed, adjusting texture size to 4096x4096",
        "WARNING: UV packing failed, adjusting texture size to 8192x8192", "ERROR: UV operation failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshvaneMesh input = SeparateTriangles(c.triangles);
    const MeshvaneMesh sentinel = SentinelOutput();
    MeshvaneMesh output = sentinel;
    UnwrapOperation operation(nullptr);
    EXPECT_FALSE(UnwrapWithCharts(operation, &input, &output, ChartSettings(c.width, c.height, c.gutter)).Success);
    EXPECT_EQ(TakeLogLines(), c.log);
    EXPECT_EQ(MeshDifference(output, sentinel), "");
  }
}

// Reports: 0.01, 0.1, the atlas inside 0.1 to 0.9, then 1.0. The atlas value kept across the
// attempts means that a retry reports nothing until it passes the best of the earlier attempts:
// the atlas reports rise strictly from first to last.
TEST_F(ChartPartitionStrategyTest, RetriesReportOnlyProgressBeyondTheBestSoFar) {
  const MeshvaneMesh input = SmallSquares(100);
  MeshvaneMesh output;
  std::vector<float> values;
  UnwrapOperation operation(nullptr);
  operation.SetProgressFunction(
      [&](IUnwrapOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float value) { values.push_back(value); });
  ASSERT_TRUE(UnwrapWithCharts(operation, &input, &output, ChartSettings(8, 8, 5)).Success);
  EXPECT_EQ(TakeLogLines().size(), 3u);
  ASSERT_GE(values.size(), 4u);
  EXPECT_EQ(values[0], 0.01f);
  EXPECT_EQ(values[1], 0.1f);
  EXPECT_EQ(values.back(), 1.0f);
  for (size_t i = 2; i + 1 < values.size(); ++i) {
    EXPECT_GT(values[i], 0.1f);
    EXPECT_LE(values[i], 0.9f + 1e-6f);
    if (i > 2) {
      EXPECT_GT(values[i], values[i - 1]) << "report " << i;
    }
  }
}

// GutterSize 0 packs with a gutter of 1, and the seam step's margin of 0 is that of 1: the two
// settings give the same output bit for bit.
TEST_F(ChartPartitionStrategyTest, GutterZeroPacksLikeGutterOne) {
  const MeshvaneMesh input = Sphere();
  MeshvaneMesh zero, one;
  UnwrapOperation operation(nullptr);
  ASSERT_TRUE(UnwrapWithCharts(operation, &input, &zero, ChartSettings(256, 256, 0)).Success);
  ASSERT_TRUE(UnwrapWithCharts(operation, &input, &one, ChartSettings(256, 256, 1)).Success);
  EXPECT_EQ(MeshDifference(zero, one), "");
  EXPECT_GE(CheckWelded(zero, 0, 256, 256).minGutterTexels, 1.0 - 1e-3);
}

// A sheet folded along a hard edge, with SplitAtNormalSeams off so that one chart spans the fold
// (the strategy separates normal seams whatever the flag says), beside 300 small squares. With a
// gutter of 3 the charts need 128 x 128. Asked for 64 x 64, the atlas grows to 128 x 128 and lays
// the charts out exactly as when asked for 128 x 128; only the corners at the fold differ, moved by
// the margin of 64 texels (3 / 64 / 2) instead of that of 128 (3 / 128 / 2).
TEST_F(ChartPartitionStrategyTest, NormalSeamsUseTheSettingsSizeAfterGrowth) {
  MeshvaneMesh input = SmallSquares(300);
  const uint32_t base = input.GetVertexCount();
  const uint32_t n = 4;
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) {
      const float x = float(i) / n;
      input.VertexPositions.emplace_back(x, float(j) / n, 10.0f + 0.3f * std::fabs(x - 0.5f));
    }
  }
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = base + j * (n + 1) + i, b = a + 1, d = a + n + 1, e = d + 1;
      for (const uint32_t v : {a, b, e, a, e, d}) input.WedgeIndices.push_back(v);
      // The face normal of each half of the fold in every wedge: a hard edge along x = 0.5.
      const Vec3 normal = i < n / 2 ? Vec3(0.287348f, 0, 0.957826f) : Vec3(-0.287348f, 0, 0.957826f);
      for (int k = 0; k < 6; ++k) {
        input.WedgeNormals.push_back(normal);
        input.WedgeTangents.emplace_back(1, 0, 0);
        input.WedgeBinormals.emplace_back(0, 1, 0);
        input.WedgeTexCoords[0].emplace_back(0, 0);
      }
      input.FaceMaterialIndices.insert(input.FaceMaterialIndices.end(), {0, 0});
      input.FaceSmoothingGroups.insert(input.FaceSmoothingGroups.end(), {1u, 1u});
    }
  }
  const uint32_t foldWedgeStart = 3 * (input.GetFaceCount() - 2 * n * n);

  UnwrapSettings settings = ChartSettings(64, 64, 3);
  settings.SplitAtNormalSeams = false;
  MeshvaneMesh grown, direct;
  UnwrapOperation operation(nullptr);
  ASSERT_TRUE(UnwrapWithCharts(operation, &input, &grown, settings).Success);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"WARNING: UV packing failed, adjusting texture size to 128x128"});
  settings.TextureWidth = settings.TextureHeight = 128;
  ASSERT_TRUE(UnwrapWithCharts(operation, &input, &direct, settings).Success);
  EXPECT_EQ(TakeLog(), "");

  const double expected = 3.0 / 64 / 2 - 3.0 / 128 / 2;
  uint32_t moved = 0;
  for (uint32_t w = 0; w < input.GetWedgeCount(); ++w) {
    const Vec2 a = grown.WedgeTexCoords[0][w], b = direct.WedgeTexCoords[0][w];
    if (a.x == b.x && a.y == b.y) continue;
    ++moved;
    const Vec3& p = input.VertexPositions[input.WedgeIndices[w]];
    EXPECT_GE(w, foldWedgeStart);
    EXPECT_EQ(p.x, 0.5f) << "wedge " << w << " is not at the fold";
    EXPECT_NEAR(std::hypot(double(a.x) - b.x, double(a.y) - b.y), expected, 1e-5) << "wedge " << w;
  }
  EXPECT_GT(moved, 0u);
}

// The same output bit for bit on one thread and on sixteen, and on a repeated run.
TEST_F(ChartPartitionStrategyTest, OutputDoesNotDependOnTheThreadCount) {
  const MeshvaneMesh input = Torus();
  auto unwrap = [&](int threads) {
    MeshvaneMesh output;
    tbb::task_arena arena(threads);
    arena.execute([&] {
      UnwrapOperation operation(nullptr);
      EXPECT_TRUE(UnwrapWithCharts(operation, &input, &output, ChartSettings(512, 512, 2, 5)).Success);
    });
    return output;
  };
  const MeshvaneMesh single = unwrap(1), many = unwrap(16), again = unwrap(16);
  EXPECT_EQ(MeshDifference(single, many), "");
  EXPECT_EQ(MeshDifference(many, again), "");
  EXPECT_GT(CheckWelded(single, 0, 512, 512).chartCount, 10u);
}
