// The chart engine: one mesh, its base data and its charts behind nine operations, and the one-shot
// entry PartitionMeshIntoCharts that the chart atlas calls (set-up, partition to the stretch limit,
// export, all on one engine made and deleted for the call).
//
// State machine: Empty -> SetUp (Setup) -> Partitioned (SplitIntoCharts, repeatable with other
// limits; a failed one goes back to SetUp) -> Packed (PackCharts); SetupFromPartition goes from
// Empty straight to Partitioned; Reset goes back to Empty from anywhere.
//
// Every operation but the destructor checks its arguments first (E_INVALIDARG), then try-locks the
// engine's mutex: a second caller is refused with E_ABORT at once and never waits. While an
// operation holds the mutex, chart workers run on the engine's task group and call the progress
// callback from their threads (one at a time: the reporter serialises them).
//
// Ownership of charts: the initial charts that Setup prepares are owned by the initial chart list
// and marked retained; every other chart is owned by exactly one of the chart heap, a parallel
// run's queue, a worker, a worker's result list or the chart list. Deleting from those skips
// retained charts; only Reset (and the destructor through it) deletes them.
//
// Charts also read the engine's options word through their engine pointer (exact distances or
// not), which is why `options` is a public field.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/Parallel.h"
#include "uv/UVHelpers.h"
#include "uv/charts/ChartBaseMesh.h"
#include "uv/charts/ChartProgressReporter.h"
#include "uv/charts/ChartResult.h"
#include "uv/charts/IndexedMaxHeap.h"

namespace Meshvane {

class MeshChart;

enum class ChartEngineState : uint32_t { Empty = 0, SetUp = 1, Partitioned = 2, Packed = 3 };

// A chart waiting for a parallel run. Every chart enters with key 0, so charts leave the heap in
// the heap's order for equal keys.
struct ChartHeapItem {
  float key = 0.0f;
  MeshChart* chart = nullptr;
  uint64_t position = kHeapPositionNone;
};

// The caller's 0-to-1 scale of an average stretch (1 for an isometric atlas): 0 for 0, otherwise
// max(0, 1 - 1 / x).
float ConvertStretchForReport(float averageStretch);

// The stretch threshold of a maximum stretch s: 1 / (1 - s), the largest float when 1 - s is
// within 1e-6 of 0 or the quotient exceeds it.
float StretchThresholdFor(float maxStretch);

// Wall-clock seconds of the engine's phases, for benchmarks: set-up (base data, whole-mesh chart,
// preparation of the initial charts), the partition loop (parallel runs, stretch optimisation,
// worst-chart splits, passes), the merge and the final rescale of the last SplitIntoCharts, and
// the last export.
struct ChartEngineTimings {
  // Parallel runs of the set-up (0 when the whole-mesh chart needed no division).
  uint32_t preparationRuns = 0;
  double baseSeconds = 0.0;
  double wholeChartSeconds = 0.0;
  double prepareSeconds = 0.0;
  double runSeconds = 0.0;
  double optimiseSeconds = 0.0;
  double worstSplitSeconds = 0.0;
  uint32_t passes = 0;
  double mergeSeconds = 0.0;
  double finalizeSeconds = 0.0;
  double exportSeconds = 0.0;
};

// The per-thread propagators of the charts' exact distance rows (in ChartDistances.cpp).
struct ChartDistanceScratch;
std::shared_ptr<ChartDistanceScratch> MakeChartDistanceScratch();

class ChartPartitionEngine {
 public:
  ChartPartitionEngine() = default;
  ChartPartitionEngine(const ChartPartitionEngine&) = delete;
  ChartPartitionEngine& operator=(const ChartPartitionEngine&) = delete;
  // Resets (waiting, by yielding, while another caller holds the engine) and frees everything.
  ~ChartPartitionEngine();

  // ---- the operations, in the order of the engine's interface ----

  // positions: vertexCount vertices of at least three floats, stride bytes apart; indices: three
  // per face, 32-bit when indexIs32Bit is 1, 16-bit when 0; adjacency: optional, three face
  // indices per face (0xFFFFFFFF = none), edge k joining corners k and k + 1. Builds the base data
  // and prepares the initial charts (one connected piece with one boundary loop each, with vertex
  // levels). The options word is stored before the state test. E_INVALIDARG (options 3, null
  // positions or indices, stride below 12, index flag above 1, a corner naming no vertex, a
  // position that is not finite),
  // E_UNEXPECTED (not Empty), E_INVALID_DATA (adjacency or manifold), E_FAIL (a worker failed),
  // E_OUTOFMEMORY, or a negative progress result; on failure the engine stays Empty and holds
  // nothing.
  HRESULT Setup(const void* positions, uint64_t vertexCount, uint64_t stride, uint32_t indexIs32Bit,
                const void* indices, uint64_t faceCount, const uint32_t* adjacency, ChartEngineOptions options);
  // Frees the base data and every chart; state Empty. S_OK at once (no lock) when already Empty.
  HRESULT Reset();
  // Partitions the mesh again from the initial charts: split until the atlas stretch is within
  // 1 / (1 - maxStretch) and the chart count has reached maxCharts (0 = no limit), merge, rescale.
  // outChartCount and outStretch (the reached stretch on the 0-to-1 scale) are written also by the
  // E_FAIL results that report them; outFaceChartIds, when given, gets the chart of every face.
  // Success: state Partitioned. Failure: the partition is discarded, the initial charts kept, state
  // SetUp.
  HRESULT SplitIntoCharts(uint64_t maxCharts, float maxStretch, uint64_t& outChartCount, float& outStretch,
                          std::vector<uint32_t>* outFaceChartIds);
  // Lays the partition out in a width x height texture with `gutter` texels between charts (the
  // engine's own outline packer) and writes every chart vertex's u, v normalised to [0, 1]. With
  // outRemap the partition is then exported as by ExportCharts (no face ids, no adjacency);
  // without it u and v are written at bytes 12 and 16 of the records the engine was set up from
  // (SetupFromPartition's atlas vertices), each selected through the index buffer uvTarget read
  // with the engine's index width. State Partitioned -> Packed; in state Packed S_OK without work.
  // E_INVALIDARG (zero size, negative gutter, null outputs, neither outRemap nor uvTarget, records
  // shorter than an atlas vertex, an index naming no record), E_FAIL (not partitioned),
  // E_INVALID_DATA (a chart boundary that cannot be walked), E_OUTOFMEMORY, a negative progress
  // result; on failure the state stays Partitioned and nothing is normalised or written.
  HRESULT PackCharts(uint32_t width, uint32_t height, float gutter, const void* uvTarget,
                     std::vector<ChartAtlasVertex>* outVertices, std::vector<uint8_t>* outIndices,
                     std::vector<uint32_t>* outRemap);
  // frequency in [0, 1]: the part of a sub-stage between two reports. An empty callback turns
  // reporting off.
  HRESULT SetProgressCallback(const ChartProgressCallback& callback, float frequency);
  // The progress range is divided into `total` stages of which `done` are behind; done <= total.
  HRESULT SetProgressStages(uint32_t total, uint32_t done);
  // One output vertex per chart vertex (chart by chart, then the mesh vertices no chart uses, at
  // (1, 1)), the index buffer in mesh face order and the mesh index width, the remap from output
  // to mesh vertices; optionally the chart of every face and the face adjacency inside the charts.
  // The state is not checked. E_FAIL (16-bit indices would need more than 65535 vertices, a chart
  // boundary edge that is no mesh edge), a negative progress result; the outputs are empty then.
  HRESULT ExportCharts(std::vector<ChartAtlasVertex>* outVertices, std::vector<uint8_t>* outIndices,
                       std::vector<uint32_t>* outRemap, std::vector<uint32_t>* outFaceChartIds,
                       std::vector<uint32_t>* outChartAdjacency);
  // Takes an exported partition back: the atlas vertices (positions and u, v), the index buffer
  // (32-bit when it holds 12 bytes per face, else 16-bit) and the face adjacency inside the charts.
  // Every chart keeps the coordinates of its vertices; state Partitioned. E_INVALIDARG for null or
  // too short inputs, zero counts or a corner naming no vertex.
  HRESULT SetupFromPartition(const std::vector<ChartAtlasVertex>* atlasVertices, uint64_t vertexCount,
                             const std::vector<uint8_t>* indices, uint64_t faceCount, const uint32_t* adjacency);

  // ---- inspection ----

  ChartEngineState GetState() const { return static_cast<ChartEngineState>(_state.load()); }
  // The current partition (valid until the next operation).
  std::span<MeshChart* const> GetCharts() const { return _charts; }
  std::span<MeshChart* const> GetInitialCharts() const { return _initialCharts; }
  uint64_t GetWaitingChartCount() const { return _chartHeap.GetCount(); }
  const ChartBaseMesh& GetBase() const { return _base; }
  const ChartEngineTimings& GetTimings() const { return _timings; }

  // The options word given to Setup; charts read it (exact distances or not).
  ChartEngineOptions options = 0;

  // Kept while the engine lives, so that a chart's rows reuse the storage of earlier charts' rows
  // instead of allocating every window list and pool anew.
  const std::shared_ptr<ChartDistanceScratch> distanceScratch = MakeChartDistanceScratch();

  // Test hook: when set, the merge's stretch check of a merged candidate calls it after the
  // candidate's stretch optimisation, and a negative result counts as that step's failure.
  std::function<HRESULT(const MeshChart& merged)> mergeStretchCheckHook;

 private:
  // The bodies, run under the lock.
  HRESULT SetupLocked(const void* positions, uint64_t vertexCount, uint64_t stride, uint32_t indexIs32Bit,
                      const void* indices, uint64_t faceCount, const uint32_t* adjacency);
  void ReleaseEverything();
  void WritePackedTexCoordsInPlace(const void* indices);
  HRESULT SetupFromPartitionLocked(const std::vector<ChartAtlasVertex>& atlasVertices, uint64_t vertexCount,
                                   const std::vector<uint8_t>& indices, uint64_t faceCount, const uint32_t* adjacency);

  // Partition to limits (ChartPartition.cpp).
  HRESULT PartitionToLimits(uint64_t maxCharts, float maxStretch, uint64_t& outChartCount, float& outStretch,
                            std::vector<uint32_t>* outFaceChartIds);
  HRESULT RestartFromInitialCharts();
  HRESULT SplitWorstChart();
  HRESULT PushSubChartsToHeap(MeshChart& chart);
  HRESULT FinalizeChartStretch(float& average);
  HRESULT OptimizeChartsStretch();

  // Chart heap and parallel runs (ChartParallelRuns.cpp).
  HRESULT PushChartToHeap(MeshChart* chart);
  HRESULT PrepareChartsInParallel(uint32_t indexIs32Bit, const void* indices, bool preparationMode);
  HRESULT SplitChartsInParallel(bool first, uint64_t maxCharts);
  HRESULT RunChartsInParallel(bool splitMode, bool preparationMode, std::vector<MeshChart*>& target);
  // Deletes the charts of the heap and of the chart list (retained ones excepted) and empties both.
  void ClearHeapAndChartList();

  ParallelTaskGroup _taskGroup;
  ChartBaseMesh _base;
  ChartProgressReporter _progress;
  // Owns its items (not the charts they point to).
  IndexedMaxHeap<ChartHeapItem> _chartHeap{true};
  std::vector<MeshChart*> _charts;
  std::vector<MeshChart*> _initialCharts;
  float _stretchThreshold = 0.0f;
  uint64_t _chartLimit = 0;
  ChartEngineTimings _timings;
  std::atomic<uint32_t> _state{static_cast<uint32_t>(ChartEngineState::Empty)};
  std::mutex _mutex;
};

// Deletes a chart unless it is an initial chart (retained), which only Reset deletes.
void DeleteChartUnlessRetained(MeshChart* chart);

// The export of a list of charts of the base mesh (ExportCharts' body): outputs as ExportCharts
// describes them. Advances the reporter's current sub-stage by three steps.
HRESULT ExportChartPartition(const ChartBaseMesh& base, ChartProgressReporter& progress,
                             std::span<MeshChart* const> charts, std::vector<ChartAtlasVertex>& outVertices,
                             std::vector<uint8_t>& outIndices, std::vector<uint32_t>& outRemap,
                             std::vector<uint32_t>* outFaceChartIds, std::vector<uint32_t>* outChartAdjacency);

// The one-shot partition: Setup (positions 12 bytes apart, 32-bit indices, options 0),
// SplitIntoCharts, ExportCharts and Reset on an engine of its own. options bits 16 to 23 give the
// total progress stages T and bits 8 to 15 the stages done D: set-up reports into stage D and the
// partition and export into stage D + 1. outChartCount and outStretch, when given, receive the
// partition's count and stretch (0 unless it ran so far). Returns the first failure, else S_OK.
HRESULT PartitionMeshIntoCharts(const float* positions, uint64_t vertexCount, const uint32_t* indices,
                                uint64_t faceCount, uint64_t maxCharts, float maxStretch, const uint32_t* adjacency,
                                std::vector<ChartAtlasVertex>* outVertices, std::vector<uint8_t>* outIndices,
                                std::vector<uint32_t>* outRemap, std::vector<uint32_t>* outFaceChartIds,
                                std::vector<uint32_t>* outChartAdjacency, uint64_t* outChartCount, float* outStretch,
                                uint32_t options, ChartProgressCallback progress, float frequency);

}  // namespace Meshvane
