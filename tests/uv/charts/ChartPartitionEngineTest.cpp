// The chart engine's interface: argument checks, the state machine, the try-lock that refuses a
// second caller, the one-shot entry, and taking an exported partition back.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "../../../examples/GeneratedMeshes.h"
#include "ChartEngineFixtures.h"
#include "TestMeshes.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using enginetest::EngineMesh;
using enginetest::FromMesh;

namespace {

// Drives ChartPartitionEngine through its public calls and compares each returned HRESULT with the
// state the engine is left in. The first test takes one engine from Empty through SetUp,
// Partitioned and Packed and back to Empty, with a refused call tried at most steps. The second
// parks a set-up inside its progress callback so that other calls meet a busy engine. The last two
// carry data through: an exported partition is fed to a new engine and exported again, and the
// one-shot entry is checked for what it reports on success and on failure. This small grid is the
// input wherever the shape of the charts does not matter.
EngineMesh SmallGrid() { return FromMesh(meshtest::MakeGrid(4)); }

}  // namespace

TEST(ChartPartitionEngine, InterfaceCasesFollowTheStateMachine) {
  const EngineMesh mesh = SmallGrid();
  const float* positions = mesh.positions.data();
  const uint32_t* indices = mesh.indices.data();
  const uint64_t V = mesh.VertexCount(), F = mesh.FaceCount();

  struct SetupCase {
    const char* name;
    const void* positions;
    uint64_t stride;
    uint32_t indexIs32Bit;
    const void* indices;
    ChartEngineOptions options;
  };
  // Each row spoils one argument and keeps the rest usable, so a refusal can only come from that
  // argument. Stride 11, for example, is one byte less than the three floats of a position.
  const SetupCase refused[] = {
      {"options 3", positions, 12, 1, indices, 3},        {"stride 11", positions, 11, 1, indices, 0},
      {"index flag 2", positions, 12, 2, indices, 0},     {"null indices", positions, 12, 1, nullptr, 0},
      {"null positions", nullptr, 12, 1, indices, 0},
  };
  for (const SetupCase& c : refused) {
    ChartPartitionEngine engine;
    EXPECT_EQ(engine.Setup(c.positions, V, c.stride, c.indexIs32Bit, c.indices, F, nullptr, c.options), E_INVALIDARG)
        << c.name;
    EXPECT_EQ(engine.GetState(), ChartEngineState::Empty) << c.name;
  }
  // A position that is not finite would make every coordinate NaN; a corner past the vertices
  // would be read outside them.
  for (const float bad : {NAN, INFINITY, -INFINITY}) {
    std::vector<float> broken = mesh.positions;
    // The y of the last vertex, so a check that stops early or looks only at x would miss it: with
    // 25 vertices this is float 73 of 75.
    broken[3 * (V - 1) + 1] = bad;
    ChartPartitionEngine engine;
    EXPECT_EQ(engine.Setup(broken.data(), V, 12, 1, indices, F, mesh.adjacency.data(), 0), E_INVALIDARG) << bad;
    EXPECT_EQ(engine.GetState(), ChartEngineState::Empty) << bad;
  }
  {
    std::vector<uint32_t> broken = mesh.indices;
    // V is the smallest index out of range, as the vertices are 0 to V - 1; this catches a
    // comparison that is off by one. Corner 4 is the second corner of face 1.
    broken[4] = uint32_t(V);
    ChartPartitionEngine engine;
    EXPECT_EQ(engine.Setup(positions, V, 12, 1, broken.data(), F, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(engine.GetState(), ChartEngineState::Empty);
  }

  ChartPartitionEngine engine;
  EXPECT_EQ(engine.Reset(), S_OK);  // a new engine
  uint64_t count = 0;
  float stretch = 0.0f;
  EXPECT_EQ(engine.SplitIntoCharts(0, 0.2f, count, stretch, nullptr), E_UNEXPECTED);
  EXPECT_EQ(engine.GetState(), ChartEngineState::Empty);

  // NAN needs its own case because it compares false with both bounds, so a test for "below 0 or
  // above 1" would let it through.
  for (const float frequency : {1.5f, -0.1f, NAN}) {
    EXPECT_EQ(engine.SetProgressCallback([](float) { return S_OK; }, frequency), E_INVALIDARG) << frequency;
  }
  // Both ends of the range are allowed. The callback set last stays installed for the rest of the
  // test and returns S_OK, so it cancels nothing.
  for (const float frequency : {0.0f, 1.0f}) {
    EXPECT_EQ(engine.SetProgressCallback([](float) { return S_OK; }, frequency), S_OK) << frequency;
  }
  // The second number may equal the first but not exceed it.
  EXPECT_EQ(engine.SetProgressStages(2, 3), E_INVALIDARG);
  EXPECT_EQ(engine.SetProgressStages(3, 3), S_OK);

  ASSERT_EQ(enginetest::SetUp(engine, mesh, kChartExactDistancesNever), S_OK);
  EXPECT_EQ(engine.GetState(), ChartEngineState::SetUp);
  // A second set-up is refused, but its options word is kept.
  EXPECT_EQ(enginetest::SetUp(engine, mesh, kChartExactDistancesAlways), E_UNEXPECTED);
  EXPECT_EQ(engine.options, kChartExactDistancesAlways);
  EXPECT_EQ(engine.GetState(), ChartEngineState::SetUp);

  // Packing checks its arguments, then needs a partition; a second pack is done at once.
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indexBytes;
  std::vector<uint32_t> packRemap;
  // The first four calls each have one bad argument and expect E_INVALIDARG although there is no
  // partition either, which shows that arguments are checked first. Only the fifth, with good
  // arguments, gets as far as E_FAIL.
  EXPECT_EQ(engine.PackCharts(0, 64, 1.0f, nullptr, &vertices, &indexBytes, &packRemap), E_INVALIDARG);
  EXPECT_EQ(engine.PackCharts(64, 64, -1.0f, nullptr, &vertices, &indexBytes, &packRemap), E_INVALIDARG);
  EXPECT_EQ(engine.PackCharts(64, 64, 1.0f, nullptr, nullptr, &indexBytes, &packRemap), E_INVALIDARG);
  EXPECT_EQ(engine.PackCharts(64, 64, 1.0f, nullptr, &vertices, &indexBytes, nullptr), E_INVALIDARG);
  EXPECT_EQ(engine.PackCharts(64, 64, 1.0f, nullptr, &vertices, &indexBytes, &packRemap), E_FAIL);
  EXPECT_EQ(engine.GetState(), ChartEngineState::SetUp);

  // The refused set-up above replaced the options word, so the one wanted for the partition is put
  // back by hand.
  engine.options = kChartExactDistancesNever;
  EXPECT_EQ(engine.SplitIntoCharts(0, 0.2f, count, stretch, nullptr), S_OK);
  EXPECT_EQ(engine.GetState(), ChartEngineState::Partitioned);
  EXPECT_EQ(engine.PackCharts(64, 64, 1.0f, nullptr, &vertices, &indexBytes, &packRemap), S_OK);
  EXPECT_EQ(engine.GetState(), ChartEngineState::Packed);
  // Emptied so that a second pack that wrote its outputs again would show; the vector must still
  // be empty afterwards.
  vertices.clear();
  EXPECT_EQ(engine.PackCharts(64, 64, 1.0f, nullptr, &vertices, &indexBytes, &packRemap), S_OK);
  EXPECT_TRUE(vertices.empty());
  std::vector<uint32_t> remap;
  EXPECT_EQ(engine.ExportCharts(nullptr, &indexBytes, &remap, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(engine.ExportCharts(&vertices, &indexBytes, nullptr, nullptr, nullptr), E_INVALIDARG);
  // The last two outputs are optional, and exporting still works once the charts are packed.
  EXPECT_EQ(engine.ExportCharts(&vertices, &indexBytes, &remap, nullptr, nullptr), S_OK);

  EXPECT_EQ(engine.Reset(), S_OK);
  EXPECT_EQ(engine.GetState(), ChartEngineState::Empty);
  EXPECT_TRUE(engine.GetCharts().empty());
  EXPECT_TRUE(engine.GetInitialCharts().empty());
}

TEST(ChartPartitionEngine, ASecondCallerIsRefusedAtOnceWhileTheFirstIsInside) {
  const EngineMesh mesh = SmallGrid();
  ChartPartitionEngine engine;
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, release = false;
  // The callback stops the set-up thread at its first report until `release` is true. The wait
  // gives up the mutex, which lets the test thread read `inside` and later set `release`. Later
  // reports pass straight through because `release` stays true.
  ASSERT_EQ(engine.SetProgressCallback(
                [&](float) {
                  std::unique_lock<std::mutex> lock(mutex);
                  inside = true;
                  changed.notify_all();
                  changed.wait(lock, [&] { return release; });
                  return S_OK;
                },
                0.0f),
            S_OK);
  ASSERT_EQ(engine.SetProgressStages(1, 0), S_OK);
  auto first = std::async(std::launch::async, [&] { return enginetest::SetUp(engine, mesh); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }

  uint64_t count = 0;
  float stretch = 0.0f;
  // Outputs of full size, with 12 bytes for the three 32-bit indices of a face, so that the
  // refusals below are not about the arguments.
  std::vector<ChartAtlasVertex> vertices(mesh.VertexCount());
  std::vector<uint8_t> indexBytes(12 * mesh.FaceCount());
  std::vector<uint32_t> remap;
  // These calls run on the thread that will later release the first caller, so one that waited for
  // the lock would hang the test. They are EXPECTs for a like reason: an early return would
  // destroy `first`, whose destructor waits for the parked set-up.
  EXPECT_EQ(enginetest::SetUp(engine, mesh), E_ABORT);
  EXPECT_EQ(engine.SplitIntoCharts(0, 0.2f, count, stretch, nullptr), E_ABORT);
  EXPECT_EQ(engine.PackCharts(8, 8, 1.0f, nullptr, &vertices, &indexBytes, &remap), E_ABORT);
  EXPECT_EQ(engine.SetProgressCallback(nullptr, 0.5f), E_ABORT);
  EXPECT_EQ(engine.SetProgressStages(1, 0), E_ABORT);
  EXPECT_EQ(engine.ExportCharts(&vertices, &indexBytes, &remap, nullptr, nullptr), E_ABORT);
  EXPECT_EQ(engine.SetupFromPartition(&vertices, vertices.size(), &indexBytes, mesh.FaceCount(), mesh.adjacency.data()),
            E_ABORT);
  // Reset of an engine that is still empty does nothing and takes no lock.
  EXPECT_EQ(engine.Reset(), S_OK);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so the change cannot fall between the callback's test of `release` and
    // its going to sleep, where the notification would be lost.
    release = true;
  }
  changed.notify_all();
  // The first set-up still succeeds, so the refused calls did not disturb it.
  EXPECT_EQ(first.get(), S_OK);
  EXPECT_EQ(engine.GetState(), ChartEngineState::SetUp);
}

TEST(ChartPartitionEngine, SetupFromAnExportedPartitionKeepsTheChartsAndTheirCoordinates) {
  MeshvaneMesh scan;
  generated::FillScanSurface(&scan, 30);
  const EngineMesh mesh = FromMesh(scan);
  const enginetest::Partition p = enginetest::RunPartition(mesh, 0.1f);
  ASSERT_EQ(p.result, S_OK);
  ASSERT_GT(p.chartCount, 1u);

  ChartPartitionEngine engine;
  EXPECT_EQ(engine.SetupFromPartition(nullptr, p.vertices.size(), &p.indices, mesh.FaceCount(), p.chartAdjacency.data()),
            E_INVALIDARG);
  EXPECT_EQ(engine.SetupFromPartition(&p.vertices, p.vertices.size() + 1, &p.indices, mesh.FaceCount(),
                                      p.chartAdjacency.data()),
            E_INVALIDARG);
  // One byte short of three 16-bit indices per face, so too small even for the narrower index
  // format: 599 bytes for 100 faces.
  const std::vector<uint8_t> shortIndices(p.indices.begin(), p.indices.begin() + 6 * mesh.FaceCount() - 1);
  EXPECT_EQ(engine.SetupFromPartition(&p.vertices, p.vertices.size(), &shortIndices, mesh.FaceCount(),
                                      p.chartAdjacency.data()),
            E_INVALIDARG);
  EXPECT_EQ(engine.GetState(), ChartEngineState::Empty);
  ASSERT_EQ(engine.SetupFromPartition(&p.vertices, p.vertices.size(), &p.indices, mesh.FaceCount(),
                                      p.chartAdjacency.data()),
            S_OK);
  EXPECT_EQ(engine.GetState(), ChartEngineState::Partitioned);
  ASSERT_EQ(engine.GetCharts().size(), p.chartCount);
  for (const MeshChart* chart : engine.GetCharts()) {
    EXPECT_TRUE(chart->isParameterised);
    EXPECT_GT(chart->surfaceArea, 0.0f);
    for (const ChartVertex& v : chart->vertices) {
      // Compared exactly, since the coordinates are to be taken over and not computed again. Here
      // `originalVertex` counts in the exported vertices that were passed in, not in the scan's
      // own.
      EXPECT_EQ(v.u, p.vertices[v.originalVertex].u);
      EXPECT_EQ(v.v, p.vertices[v.originalVertex].v);
    }
  }
  // Exported again, every face has the same corners (position and coordinates) in the same charts.
  enginetest::Partition again;
  ASSERT_EQ(engine.ExportCharts(&again.vertices, &again.indices, &again.remap, &again.faceChartIds, nullptr), S_OK);
  // Chart numbers may differ between the two exports. The first face of an old chart fixes its new
  // number and later faces must agree: if a face of chart 4 is now in chart 1, all faces of chart
  // 4 must be.
  std::map<uint32_t, uint32_t> chartOf;
  for (uint32_t f = 0; f < mesh.FaceCount(); ++f) {
    const auto [it, added] = chartOf.emplace(p.faceChartIds[f], again.faceChartIds[f]);
    EXPECT_EQ(it->second, again.faceChartIds[f]);
    for (int k = 0; k < 3; ++k) {
      // Vertices are compared through the face corners, so their order in the two exports does not
      // matter, but their bytes do.
      const ChartAtlasVertex& a = p.vertices[p.Index(3 * f + k, false)];
      const ChartAtlasVertex& b = again.vertices[again.Index(3 * f + k, false)];
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "face " << f;
    }
  }
  EXPECT_EQ(engine.Reset(), S_OK);
}

TEST(ChartPartitionEngine, OneShotEntryReportsCountAndStretchAndFailsWithoutOutputs) {
  MeshvaneMesh sphere = meshtest::MakeSphere(2);
  const EngineMesh mesh = FromMesh(sphere);
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indexBytes;
  std::vector<uint32_t> remap, ids, adjacency;
  // 7 is a mark that the call has to overwrite.
  uint64_t count = 7;
  float stretch = 7.0f;
  EXPECT_EQ(PartitionMeshIntoCharts(mesh.positions.data(), mesh.VertexCount(), mesh.indices.data(), mesh.FaceCount(), 0,
                                    0.2f, mesh.adjacency.data(), &vertices, &indexBytes, &remap, &ids, &adjacency, &count,
                                    &stretch, 0, nullptr, 0.0f),
            S_OK);
  EXPECT_GT(count, 1u);
  EXPECT_GT(stretch, 0.0f);
  // A reported stretch s stands for a raw stretch of 1 / (1 - s), so the limit of 0.2 becomes 1 /
  // 0.8 = 1.25; the small term allows for float rounding.
  EXPECT_LE(1.0f / (1.0f - stretch), 1.25f + 1e-5f);
  EXPECT_EQ(ids.size(), mesh.FaceCount());
  EXPECT_EQ(adjacency.size(), 3u * mesh.FaceCount());

  // A failed set-up leaves the count and stretch at 0; a failed export is the call's result.
  count = 7;
  stretch = 7.0f;
  EXPECT_EQ(PartitionMeshIntoCharts(mesh.positions.data(), mesh.VertexCount(), nullptr, mesh.FaceCount(), 0, 0.2f,
                                    nullptr, &vertices, &indexBytes, &remap, nullptr, nullptr, &count, &stretch, 0,
                                    nullptr, 0.0f),
            E_INVALIDARG);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(stretch, 0.0f);
  EXPECT_EQ(PartitionMeshIntoCharts(mesh.positions.data(), mesh.VertexCount(), mesh.indices.data(), mesh.FaceCount(), 0,
                                    0.2f, mesh.adjacency.data(), nullptr, &indexBytes, &remap, nullptr, nullptr, &count,
                                    &stretch, 0, nullptr, 0.0f),
            E_INVALIDARG);
  // The count was 0 after the call before, so this value comes from the partition that was
  // finished before the export failed.
  EXPECT_GT(count, 1u);
}
