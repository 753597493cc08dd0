// Partitions of whole meshes: the charts are disks flattened without folds or overlaps at every
// shading-importance level, the stretch reported is the stretch of the exported coordinates and
// stays within the limit, the loop's limits and reports, determinism across worker counts, and
// every failure path (progress cancellation at any point, a stretch check that fails).
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "../../../examples/GeneratedMeshes.h"
#include "ChartEngineFixtures.h"
#include "TestMeshes.h"
#include "uv/UVHelpers.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using enginetest::EngineMesh;
using enginetest::FromMesh;
using enginetest::Partition;
using enginetest::RunPartition;

namespace {

float MaxStretchOfLevel(uint32_t level) {
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(UnwrapStrategyType::ChartPartition);
  settings.ShadingImportance = level;
  return MapShadingImportanceToFloat(settings);
}

EngineMesh Torus(uint32_t n, bool use16 = false) {
  MeshvaneMesh mesh;
  generated::FillBumpyTorus(&mesh, n);
  return FromMesh(mesh, use16);
}

EngineMesh Scan(uint32_t n) {
  MeshvaneMesh mesh;
  generated::FillScanSurface(&mesh, n);
  return FromMesh(mesh);
}

// `count` separate flat squares of two triangles each.
EngineMesh SeparateSquares(uint32_t count) {
  EngineMesh mesh;
  for (uint32_t i = 0; i < count; ++i) {
    const float x = 3.0f * float(i);
    const uint32_t b = 4 * i;
    mesh.positions.insert(mesh.positions.end(), {x, 0, 0, x + 1, 0, 0, x + 1, 1, 0, x, 1, 0});
    mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  mesh.adjacency = charttest::AdjacencyFromPositions(mesh.positions, mesh.indices);
  return mesh;
}

Partition RunInArena(int threads, const EngineMesh& mesh, float maxStretch) {
  tbb::task_arena arena(threads);
  Partition p;
  arena.execute([&] { p = RunPartition(mesh, maxStretch); });
  return p;
}

}  // namespace

TEST(ChartPartition, FixturesAreSplitIntoFlatDisksWithinTheStretchLimitAtEveryLevel) {
  const auto fixtures = enginetest::EngineFixtures();
  for (const auto& fixture : fixtures) {
    for (uint32_t level = 0; level <= 5; ++level) {
      const float maxStretch = MaxStretchOfLevel(level);
      SCOPED_TRACE(testing::Message() << fixture.name << ", level " << level << " (maximum stretch " << maxStretch << ")");
      const Partition p = RunPartition(fixture.mesh, maxStretch);
      enginetest::ExpectValidPartition(fixture.mesh, p, maxStretch);
    }
  }
}

TEST(ChartPartition, StretchThresholdAndReportedStretch) {
  EXPECT_EQ(StretchThresholdFor(0.0f), 1.0f);
  EXPECT_EQ(StretchThresholdFor(0.5f), 2.0f);
  EXPECT_EQ(StretchThresholdFor(1.0f), FLT_MAX);
  EXPECT_EQ(StretchThresholdFor(1.0f - 5e-7f), FLT_MAX);
  EXPECT_EQ(ConvertStretchForReport(0.0f), 0.0f);
  EXPECT_EQ(ConvertStretchForReport(2.0f), 0.5f);
  EXPECT_EQ(ConvertStretchForReport(0.5f), 0.0f);
  EXPECT_EQ(ConvertStretchForReport(1e-13f), 0.0f);

  // Maximum stretch 0: only isometric charts (the cube's sides and strips of them).
  const EngineMesh cube = FromMesh(meshtest::MakeSeamedCube());
  const Partition flat = RunPartition(cube, 0.0f);
  enginetest::ExpectValidPartition(cube, flat, 0.0f);
  EXPECT_LT(flat.stretch, 1e-5f);

  // Maximum stretch 1: one pass, no worst-chart split, the processed initial charts merged.
  const EngineMesh torus = Torus(24);
  ChartPartitionEngine engine;
  ASSERT_EQ(enginetest::SetUp(engine, torus, kChartExactDistancesNever),
            S_OK);
  uint64_t count = 0;
  float stretch = 0.0f;
  ASSERT_EQ(engine.SplitIntoCharts(0, 1.0f, count, stretch, nullptr), S_OK);
  EXPECT_EQ(engine.GetTimings().passes, 1u);
}

TEST(ChartPartition, LimitsOutOfRangeAreRefusedAndTheInitialChartsKept) {
  const EngineMesh mesh = SeparateSquares(5);
  ChartPartitionEngine engine;
  ASSERT_EQ(enginetest::SetUp(engine, mesh, kChartExactDistancesNever),
            S_OK);
  ASSERT_EQ(engine.GetInitialCharts().size(), 5u);
  uint64_t count = 0;
  float stretch = 0.0f;
  for (const float maxStretch : {1.5f, -0.5f, NAN}) {
    EXPECT_EQ(engine.SplitIntoCharts(0, maxStretch, count, stretch, nullptr), E_INVALIDARG) << maxStretch;
  }
  EXPECT_EQ(engine.SplitIntoCharts(mesh.FaceCount() + 1, 0.2f, count, stretch, nullptr), E_INVALIDARG);
  EXPECT_EQ(engine.GetState(), ChartEngineState::SetUp);

  // Five initial charts cannot meet a limit of three.
  std::vector<uint32_t> ids;
  EXPECT_EQ(engine.SplitIntoCharts(3, 0.2f, count, stretch, &ids), E_FAIL);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(engine.GetState(), ChartEngineState::SetUp);
  EXPECT_TRUE(engine.GetCharts().empty());
  EXPECT_EQ(engine.GetInitialCharts().size(), 5u);
  EXPECT_EQ(engine.SplitIntoCharts(5, 0.2f, count, stretch, &ids), S_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(engine.GetState(), ChartEngineState::Partitioned);
}

TEST(ChartPartition, ARepeatedPartitionStartsAgainFromTheInitialCharts) {
  const EngineMesh mesh = Scan(30);
  for (const uint64_t limit : {uint64_t(0), uint64_t(10)}) {
    ChartPartitionEngine engine;
    ASSERT_EQ(enginetest::SetUp(engine, mesh, kChartExactDistancesNever),
              S_OK);
    uint64_t count = 0;
    float stretch = 0.0f;
    ASSERT_EQ(engine.SplitIntoCharts(0, 0.05f, count, stretch, nullptr), S_OK);
    Partition again;
    again.result = engine.SplitIntoCharts(limit, 0.2f, again.chartCount, again.stretch, nullptr);
    ASSERT_EQ(again.result, S_OK);
    ASSERT_EQ(engine.ExportCharts(&again.vertices, &again.indices, &again.remap, &again.faceChartIds,
                                  &again.chartAdjacency),
              S_OK);
    const Partition fresh = RunPartition(mesh, 0.2f, kChartExactDistancesNever, limit);
    EXPECT_TRUE(again == fresh) << "limit " << limit << ": " << again.chartCount << " charts against "
                                << fresh.chartCount;
  }
}

TEST(ChartPartition, AClosedFinalChartFailsAfterTheOutputsAreWritten) {
  // A closed tetrahedron collapsed to a point: nothing to flatten, nothing to cut.
  EngineMesh mesh;
  mesh.positions.assign(12, 0.5f);
  mesh.indices = {0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0};
  ChartPartitionEngine engine;
  ASSERT_EQ(enginetest::SetUp(engine, mesh), S_OK);
  uint64_t count = 0;
  float stretch = -1.0f;
  std::vector<uint32_t> ids;
  EXPECT_EQ(engine.SplitIntoCharts(0, 0.2f, count, stretch, &ids), E_FAIL);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(stretch, 0.0f);
  EXPECT_EQ(ids, std::vector<uint32_t>(4, 0));
  EXPECT_EQ(engine.GetState(), ChartEngineState::SetUp);
}

TEST(ChartPartition, AMeshNeedingNoDivisionIsOneInitialChartWithoutAParallelRun) {
  const EngineMesh grid = FromMesh(meshtest::MakeGrid(6));
  ChartPartitionEngine engine;
  ASSERT_EQ(enginetest::SetUp(engine, grid, kChartExactDistancesNever),
            S_OK);
  ASSERT_EQ(engine.GetInitialCharts().size(), 1u);
  EXPECT_EQ(engine.GetInitialCharts()[0]->faces.size(), grid.FaceCount());
  EXPECT_TRUE(engine.GetInitialCharts()[0]->isRetained);
  EXPECT_EQ(engine.GetTimings().preparationRuns, 0u);

  // The cube's six sides joined through the adjacency are one closed piece: cut, then prepared
  // in a run.
  const EngineMesh cube = FromMesh(meshtest::MakeSeamedCube());
  ChartPartitionEngine other;
  ASSERT_EQ(enginetest::SetUp(other, cube, kChartExactDistancesNever),
            S_OK);
  EXPECT_EQ(other.GetInitialCharts().size(), 1u);
}

TEST(ChartPartition, ExportsAreBitIdenticalForOneAndSixteenWorkersAndOnARepeatedRun) {
  for (const auto& [mesh, maxStretch] : {std::make_pair(Torus(30), 0.05f), std::make_pair(Scan(40), 0.1f)}) {
    const Partition one = RunInArena(1, mesh, maxStretch);
    const Partition sixteen = RunInArena(16, mesh, maxStretch);
    const Partition repeated = RunInArena(16, mesh, maxStretch);
    ASSERT_EQ(one.result, S_OK);
    EXPECT_GT(one.chartCount, 2u);
    EXPECT_TRUE(one == sixteen) << one.chartCount << " charts against " << sixteen.chartCount;
    EXPECT_TRUE(sixteen == repeated);
  }
}

TEST(ChartPartition, ProgressOfTheOneShotEntryFillsItsTwoStagesInOrderOnOneThreadAtATime) {
  const EngineMesh mesh = Torus(30);
  std::vector<float> values;
  std::atomic<int> inside{0};
  bool overlapped = false;
  std::mutex mutex;
  auto callback = [&](float value) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(value);
    }
    inside.fetch_sub(1);
    return S_OK;
  };
  // Through the engine, so that the set-up's reports can be told from the partition's: the
  // one-shot entry's calls, with options 0x30002.
  ChartPartitionEngine engine;
  ASSERT_EQ(engine.SetProgressCallback(callback, 0.0f), S_OK);
  ASSERT_EQ(engine.SetProgressStages(3, 0), S_OK);
  ASSERT_EQ(enginetest::SetUp(engine, mesh, 0),
            S_OK);
  const size_t setUpReports = values.size();
  ASSERT_EQ(engine.SetProgressStages(3, 1), S_OK);
  uint64_t count = 0;
  float stretch = 0.0f;
  ASSERT_EQ(engine.SplitIntoCharts(0, 0.1f, count, stretch, nullptr), S_OK);
  Partition p;
  ASSERT_EQ(engine.ExportCharts(&p.vertices, &p.indices, &p.remap, nullptr, nullptr), S_OK);
  ASSERT_GT(setUpReports, 2u);
  ASSERT_GT(values.size(), setUpReports + 2);
  EXPECT_FALSE(overlapped);
  for (size_t i = 0; i < values.size(); ++i) {
    const float low = i < setUpReports ? 0.0f : 1.0f / 3.0f, high = i < setUpReports ? 1.0f / 3.0f : 2.0f / 3.0f;
    ASSERT_GE(values[i], low) << "report " << i;
    ASSERT_LE(values[i], high + 1e-6f) << "report " << i;
    // Sub-stages follow one another over the stage, so the values never go back.
    if (i > 0) {
      ASSERT_GE(values[i], values[i - 1]) << "report " << i;
    }
  }
  EXPECT_NEAR(values[setUpReports - 1], 1.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(values.back(), 2.0f / 3.0f, 1e-6f);

  // The one-shot entry stays in the same two thirds.
  values.clear();
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indexBytes;
  std::vector<uint32_t> remap;
  ASSERT_EQ(PartitionMeshIntoCharts(mesh.positions.data(), mesh.VertexCount(), mesh.indices.data(), mesh.FaceCount(), 0,
                                    0.1f, mesh.adjacency.data(), &vertices, &indexBytes, &remap, nullptr, nullptr,
                                    nullptr, nullptr, 0x30002, callback, 0.0f),
            S_OK);
  ASSERT_FALSE(values.empty());
  EXPECT_GE(*std::min_element(values.begin(), values.end()), 0.0f);
  EXPECT_LE(*std::max_element(values.begin(), values.end()), 2.0f / 3.0f + 1e-6f);
}

// A progress callback that fails at its n-th call ends every operation with its code, or with
// E_FAIL when the call came from a chart worker inside a parallel run; the engine keeps the state
// the failing operation gives, and nothing is left allocated (checked by the sanitizer build).
// The calls tried include the first and last of every sub-stage and of the export.
TEST(ChartPartition, ACancelledProgressAtAnyPointEndsTheCallAndLeavesTheStateItsOperationGives) {
  const EngineMesh mesh = Scan(20);
  constexpr HRESULT kCancelled = static_cast<HRESULT>(0x80001234u);
  struct Run {
    HRESULT setUp = S_OK, split = S_OK, exported = S_OK;
    ChartEngineState state = ChartEngineState::Empty;
    bool outputsEmpty = true;
    // Per call: the value reported and whether it came from another thread than the caller's.
    std::vector<std::pair<float, bool>> calls;
    bool failedOnAWorker = false;
  };
  const std::thread::id caller = std::this_thread::get_id();
  auto run = [&](uint64_t failAt) {
    Run r;
    std::mutex mutex;
    ChartPartitionEngine engine;
    engine.SetProgressCallback(
        [&](float value) {
          std::lock_guard<std::mutex> lock(mutex);
          const bool worker = std::this_thread::get_id() != caller;
          r.calls.emplace_back(value, worker);
          if (r.calls.size() != failAt) return S_OK;
          r.failedOnAWorker = worker;
          return kCancelled;
        },
        0.0f);
    engine.SetProgressStages(3, 0);
    r.setUp = enginetest::SetUp(engine, mesh, kChartExactDistancesNever);
    if (r.setUp == S_OK) {
      engine.SetProgressStages(3, 1);
      uint64_t count = 0;
      float stretch = 0.0f;
      r.split = engine.SplitIntoCharts(0, 0.05f, count, stretch, nullptr);
      if (r.split == S_OK) {
        Partition p;
        r.exported = engine.ExportCharts(&p.vertices, &p.indices, &p.remap, &p.faceChartIds, &p.chartAdjacency);
        r.outputsEmpty = p.vertices.empty() && p.indices.empty() && p.remap.empty() && p.faceChartIds.empty();
      }
    }
    r.state = engine.GetState();
    return r;
  };
  const Run clean = run(0);
  ASSERT_EQ(clean.exported, S_OK);
  const uint64_t total = clean.calls.size();
  ASSERT_GT(total, 20u);

  // Sub-stages start at these values of the two stages (set-up: base data, whole-mesh chart,
  // preparation; partition: loop, its second part, merge); the export's three steps end the run.
  std::set<uint64_t> points = {1, 2, total - 2, total - 1, total};
  const float starts[] = {0.05f / 3, 0.1f / 3, 1.0f / 3, (1.0f + 0.4f) / 3, (1.0f + 0.8f) / 3};
  for (const float start : starts) {
    for (uint64_t k = 1; k <= total; ++k) {
      if (clean.calls[k - 1].first >= start - 1e-6f) {
        points.insert({k - 1, k, k + 1});
        break;
      }
    }
  }
  for (uint64_t k = 1; k <= total; k += std::max<uint64_t>(1, total / 40)) points.insert(k);
  points.erase(0);
  uint32_t workerFailures = 0, cancellations = 0;
  for (const uint64_t k : points) {
    if (k > total) continue;
    SCOPED_TRACE(testing::Message() << "failing call " << k << " of " << total);
    const Run r = run(k);
    const HRESULT failure = Failed(r.setUp) ? r.setUp : Failed(r.split) ? r.split : r.exported;
    ASSERT_TRUE(failure == kCancelled || failure == E_FAIL) << std::hex << failure;
    (failure == kCancelled ? cancellations : workerFailures) += 1;
    // A worker's failure is the run's E_FAIL; calls outside the runs pass the code on.
    if (r.failedOnAWorker) {
      EXPECT_EQ(failure, E_FAIL);
    }
    if (k == 1) {
      EXPECT_EQ(r.setUp, kCancelled);
    }
    if (k + 3 > total) {
      EXPECT_EQ(r.split, S_OK);
      EXPECT_EQ(r.exported, kCancelled);
    }
    if (Failed(r.setUp)) {
      EXPECT_EQ(r.state, ChartEngineState::Empty);
    } else if (Failed(r.split)) {
      EXPECT_EQ(r.state, ChartEngineState::SetUp);
    } else {
      EXPECT_EQ(r.state, ChartEngineState::Partitioned);
      EXPECT_TRUE(r.outputsEmpty);
    }
  }
  EXPECT_GT(cancellations, 0u);
  EXPECT_GT(workerFailures, 0u);
}

TEST(ChartPartition, AFailingStretchCheckRejectsItsMergeOnlyAndTheMergedChartIsReleasedOnce) {
  const EngineMesh mesh = Torus(30);
  const Partition merged = RunPartition(mesh, 0.05f);
  ASSERT_EQ(merged.result, S_OK);

  ChartPartitionEngine engine;
  uint32_t checks = 0;
  engine.mergeStretchCheckHook = [&](const MeshChart& candidate) {
    ++checks;
    EXPECT_TRUE(candidate.isMerged);
    return E_OUTOFMEMORY;
  };
  ASSERT_EQ(enginetest::SetUp(engine, mesh, kChartExactDistancesNever),
            S_OK);
  Partition p;
  ASSERT_EQ(engine.SplitIntoCharts(0, 0.05f, p.chartCount, p.stretch, nullptr), S_OK);
  ASSERT_EQ(engine.ExportCharts(&p.vertices, &p.indices, &p.remap, &p.faceChartIds, &p.chartAdjacency), S_OK);
  p.result = S_OK;
  // Every candidate was checked and rejected; the search went on, no merge was made.
  EXPECT_GT(checks, 1u);
  EXPECT_GT(p.chartCount, merged.chartCount);
  enginetest::ExpectValidPartition(mesh, p, 0.05f);
}
