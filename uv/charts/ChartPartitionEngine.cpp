/*
 * Wraps the chart work in argument checks, a lock and state changes; the geometry itself is done
 * by the functions that the locked bodies call. Set-up fills the base data and the initial charts,
 * a split builds the chart list from them, and packing or export turns that list into the caller's
 * buffers. The new state is stored only once a body's work has succeeded, so a later call can rely
 * on the data that the state implies. Locked bodies use private helpers instead of public
 * operations, because the mutex is not recursive. PartitionMeshIntoCharts runs the whole sequence
 * on an engine of its own.
 */
#include "uv/charts/ChartPartitionEngine.h"

#include <memory>
#include <new>
#include <thread>

#include "core/Stopwatch.h"
#include "uv/charts/ChartOutlines.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// The frame of every operation after its argument checks: a second caller is refused at once.
template <class Body>
HRESULT RunLocked(std::mutex& mutex, Body&& body) {
  // The lock lives until body() has returned, so the state tests and state changes inside a body
  // form one step for other callers.
  std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
  if (!lock.owns_lock()) return E_ABORT;
  return body();
}

}  // namespace

ChartPartitionEngine::~ChartPartitionEngine() {
  // Another caller may still be inside an operation: wait for it without blocking on the mutex.
  for (;;) {
    // Both tests are needed: Reset returns S_OK without the lock when the state is Empty, which is
    // also the state during another thread's Setup. Only the successful try_lock shows that no
    // operation is running; if it fails, the next round resets again and frees what that operation
    // left behind.
    if (!Failed(Reset()) && _mutex.try_lock()) {
      _mutex.unlock();
      break;
    }
    std::this_thread::yield();
  }
}

void ChartPartitionEngine::ReleaseEverything() {
  // Must come before the initial charts are deleted: the chart list can hold retained charts too,
  // and the clearing has to look at each chart to see whether to skip it.
  ClearHeapAndChartList();
  for (MeshChart* chart : _initialCharts) delete chart;
  _initialCharts.clear();
  _base.Release();
  _state = static_cast<uint32_t>(ChartEngineState::Empty);
}

HRESULT ChartPartitionEngine::Setup(const void* positions, uint64_t vertexCount, uint64_t stride,
                                    uint32_t indexIs32Bit, const void* indices, uint64_t faceCount,
                                    const uint32_t* adjacency, ChartEngineOptions options_) {
  // Twelve bytes are the three floats of a position. Of the two low option bits, either may be set
  // but not both.
  if ((options_ & 3u) == 3u || !positions || stride < 12 || indexIs32Bit > 1 || !indices) return E_INVALIDARG;
  return RunLocked(_mutex, [&] {
    options = options_;
    if (GetState() != ChartEngineState::Empty) return E_UNEXPECTED;
    const HRESULT result = SetupLocked(positions, vertexCount, stride, indexIs32Bit, indices, faceCount, adjacency);
    // Reset could not do this clean-up: the state is still Empty here, so it would return before
    // freeing the partly built data.
    if (Failed(result)) ReleaseEverything();
    return result;
  });
}

HRESULT ChartPartitionEngine::SetupLocked(const void* positions, uint64_t vertexCount, uint64_t stride,
                                          uint32_t indexIs32Bit, const void* indices, uint64_t faceCount,
                                          const uint32_t* adjacency) {
  _timings = ChartEngineTimings();
  Stopwatch stopwatch;
  HRESULT result =
      BuildBaseAndReport(_base, _progress, positions, vertexCount, stride, indexIs32Bit, indices, faceCount, adjacency);
  // Stored before the result is tested, so a failed build still leaves its time in the timings.
  _timings.baseSeconds = stopwatch.Seconds();
  if (Failed(result)) return result;
  result = PrepareChartsInParallel(indexIs32Bit, indices, true);
  if (Failed(result)) return result;
  _state = static_cast<uint32_t>(ChartEngineState::SetUp);
  return S_OK;
}

HRESULT ChartPartitionEngine::Reset() {
  // The state is atomic, so it can be read here without the mutex.
  if (GetState() == ChartEngineState::Empty) return S_OK;
  return RunLocked(_mutex, [&] {
    ReleaseEverything();
    return S_OK;
  });
}

HRESULT ChartPartitionEngine::SplitIntoCharts(uint64_t maxCharts, float maxStretch, uint64_t& outChartCount,
                                              float& outStretch, std::vector<uint32_t>* outFaceChartIds) {
  return RunLocked(_mutex, [&] {
    const HRESULT result = PartitionToLimits(maxCharts, maxStretch, outChartCount, outStretch, outFaceChartIds);
    // An engine that was never set up must stay Empty. Storing SetUp here would make a later Setup
    // fail with E_UNEXPECTED.
    if (GetState() == ChartEngineState::Empty) return result;
    if (Failed(result)) {
      // Drops the unfinished charts but keeps the retained initial ones, from which the next split
      // starts.
      ClearHeapAndChartList();
      _state = static_cast<uint32_t>(ChartEngineState::SetUp);
    } else {
      _state = static_cast<uint32_t>(ChartEngineState::Partitioned);
    }
    return result;
  });
}

HRESULT ChartPartitionEngine::PackCharts(uint32_t width, uint32_t height, float gutter, const void* uvTarget,
                                         std::vector<ChartAtlasVertex>* outVertices, std::vector<uint8_t>* outIndices,
                                         std::vector<uint32_t>* outRemap) {
  // The gutter test is written as a negation so that NaN is refused along with negative values.
  // Both output vectors are required even for the in-place form, which does not fill them.
  if (width == 0 || height == 0 || !(gutter >= 0.0f) || !outVertices || !outIndices) return E_INVALIDARG;
  // Without a remap the coordinates go in place through uvTarget; with neither there is no output.
  if (!outRemap && !uvTarget) return E_INVALIDARG;
  return RunLocked(_mutex, [&] {
    // The outputs are left untouched in this case. Packing again with another size first needs a
    // new SplitIntoCharts, which brings the state back to Partitioned.
    if (GetState() == ChartEngineState::Packed) return S_OK;
    if (GetState() != ChartEngineState::Partitioned) return E_FAIL;
    if (!outRemap) {
      // The in-place form writes u and v at bytes 12 and 16 of the records the engine was set up
      // from: they must be that long, and every index must name one of them, before anything moves.
      if (_base.stride < sizeof(ChartAtlasVertex)) return E_INVALIDARG;
      for (const MeshChart* chart : _charts) {
        for (const ChartFace& face : chart->faces) {
          for (uint64_t k = 0; k < 3; ++k) {
            // Corner k of face f is entry 3 * f + k, so corner 2 of face 4 reads entry 14. The
            // buffer's length is not known here: the caller must supply three indices for every
            // mesh face.
            if (ReadChartIndex(uvTarget, _base.indexIs32Bit, 3 * uint64_t(face.originalFace) + k) >= _base.vertexCount) {
              return E_INVALIDARG;
            }
          }
        }
      }
    }
    // Packing takes the first 95% of the stage and the output the last 5%. With 40 charts the
    // packing part has 41 steps.
    _progress.BeginSubStage(_charts.size() + 1, 0.95f, 0.0f);
    HRESULT result = PackChartList(_charts, width, height, gutter, _progress);
    if (Failed(result)) return result;
    result = _progress.CompleteSubStage();
    if (Failed(result)) return result;
    _progress.BeginSubStage(3, 0.05f, 0.95f);
    if (outRemap) {
      result = ExportChartPartition(_base, _progress, _charts, *outVertices, *outIndices, *outRemap, nullptr, nullptr);
      if (Failed(result)) return result;
    } else {
      WritePackedTexCoordsInPlace(uvTarget);
    }
    result = _progress.CompleteSubStage();
    if (Failed(result)) return result;
    _state = static_cast<uint32_t>(ChartEngineState::Packed);
    return result;
  });
}

void ChartPartitionEngine::WritePackedTexCoordsInPlace(const void* indices) {
  // The records are the caller's own (the atlas vertices given to SetupFromPartition), which the
  // base data reads through a const pointer.
  uint8_t* records = const_cast<uint8_t*>(_base.positions);
  for (const MeshChart* chart : _charts) {
    for (const ChartFace& face : chart->faces) {
      for (uint64_t k = 0; k < 3; ++k) {
        const uint64_t index = ReadChartIndex(indices, _base.indexIs32Bit, 3 * uint64_t(face.originalFace) + k);
        const ChartVertex& v = chart->vertices[face.vertex[k]];
        // Copied bytewise because the stride is the caller's and need not keep floats aligned.
        // With a stride of 20, record 7 gets u at byte 152 and v at byte 156. The indices were
        // range-checked in PackCharts before the first write.
        std::memcpy(records + index * _base.stride + 12, &v.u, sizeof(float));
        std::memcpy(records + index * _base.stride + 16, &v.v, sizeof(float));
      }
    }
  }
}

HRESULT ChartPartitionEngine::SetProgressCallback(const ChartProgressCallback& callback, float frequency) {
  // Also refuses NaN, which fails both comparisons.
  if (!(frequency >= 0.0f && frequency <= 1.0f)) return E_INVALIDARG;
  return RunLocked(_mutex, [&] {
    // Copying the callback can allocate, so an exception is turned into a result code here.
    return ReturnOutOfMemoryAsResult([&] {
      _progress.SetCallback(callback, frequency);
      return S_OK;
    });
  });
}

HRESULT ChartPartitionEngine::SetProgressStages(uint32_t total, uint32_t done) {
  if (total < done) return E_INVALIDARG;
  return RunLocked(_mutex, [&] {
    _progress.SetStages(total, done);
    return S_OK;
  });
}

HRESULT ChartPartitionEngine::ExportCharts(std::vector<ChartAtlasVertex>* outVertices, std::vector<uint8_t>* outIndices,
                                           std::vector<uint32_t>* outRemap, std::vector<uint32_t>* outFaceChartIds,
                                           std::vector<uint32_t>* outChartAdjacency) {
  if (!outVertices || !outIndices || !outRemap) return E_INVALIDARG;
  return RunLocked(_mutex, [&] {
    Stopwatch stopwatch;
    const HRESULT result = ExportChartPartition(_base, _progress, _charts, *outVertices, *outIndices, *outRemap,
                                                outFaceChartIds, outChartAdjacency);
    // Recorded for a failed export as well.
    _timings.exportSeconds = stopwatch.Seconds();
    return result;
  });
}

HRESULT ChartPartitionEngine::SetupFromPartition(const std::vector<ChartAtlasVertex>* atlasVertices,
                                                 uint64_t vertexCount, const std::vector<uint8_t>* indices,
                                                 uint64_t faceCount, const uint32_t* adjacency) {
  if (!atlasVertices || !indices || !adjacency || vertexCount == 0 || faceCount == 0) return E_INVALIDARG;
  // The counts must lie within the vectors they describe.
  if (vertexCount > atlasVertices->size() || indices->size() / 6 < faceCount) return E_INVALIDARG;
  return RunLocked(_mutex, [&] {
    // Whatever the engine held is dropped in any state, so a failure after this point leaves it
    // empty, not with its earlier mesh.
    ReleaseEverything();
    const HRESULT result = SetupFromPartitionLocked(*atlasVertices, vertexCount, *indices, faceCount, adjacency);
    if (Failed(result)) ReleaseEverything();
    return result;
  });
}

HRESULT ChartPartitionEngine::SetupFromPartitionLocked(const std::vector<ChartAtlasVertex>& atlasVertices,
                                                       uint64_t vertexCount, const std::vector<uint8_t>& indices,
                                                       uint64_t faceCount, const uint32_t* adjacency) {
  // For 10 faces, 120 bytes mean 32-bit indices; any other accepted size, such as 60, is read as
  // 16-bit.
  const uint32_t indexIs32Bit = indices.size() == 12 * faceCount ? 1 : 0;
  // The base data keeps pointing into the caller's vertex vector, and in-place packing writes
  // there, so the vector must stay alive and must not reallocate while the engine uses it.
  HRESULT result = _base.BuildFromAtlas(atlasVertices.data(), vertexCount, indexIs32Bit, indices.data(), faceCount,
                                        adjacency);
  if (Failed(result)) return result;
  result = PrepareChartsInParallel(indexIs32Bit, indices.data(), false);
  if (Failed(result)) return result;
  try {
    // Ownership moves only with the clear() below. If this insert throws, the initial chart list
    // still owns every chart and the caller's ReleaseEverything deletes each once.
    _charts.insert(_charts.end(), _initialCharts.begin(), _initialCharts.end());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  _initialCharts.clear();
  for (MeshChart* chart : _charts) {
    for (ChartVertex& vertex : chart->vertices) {
      // originalVertex indexes the atlas vertices here, since they served as the mesh for this
      // set-up.
      vertex.u = atlasVertices[vertex.originalVertex].u;
      vertex.v = atlasVertices[vertex.originalVertex].v;
    }
    chart->isParameterised = true;
  }
  _state = static_cast<uint32_t>(ChartEngineState::Partitioned);
  return S_OK;
}

HRESULT PartitionMeshIntoCharts(const float* positions, uint64_t vertexCount, const uint32_t* indices,
                                uint64_t faceCount, uint64_t maxCharts, float maxStretch, const uint32_t* adjacency,
                                std::vector<ChartAtlasVertex>* outVertices, std::vector<uint8_t>* outIndices,
                                std::vector<uint32_t>* outRemap, std::vector<uint32_t>* outFaceChartIds,
                                std::vector<uint32_t>* outChartAdjacency, uint64_t* outChartCount, float* outStretch,
                                uint32_t options, ChartProgressCallback progress, float frequency) {
  std::unique_ptr<ChartPartitionEngine> engine(new (std::nothrow) ChartPartitionEngine);
  if (!engine) return E_OUTOFMEMORY;
  // For options 0x00040100 the total is 4 and one stage is done: set-up reports into stage 1, the
  // split into stage 2.
  const uint32_t totalStages = (options >> 16) & 0xFF, doneStages = (options >> 8) & 0xFF;
  uint64_t chartCount = 0;
  float stretch = 0.0f;
  HRESULT result = S_OK;
  // Without a callback the frequency is neither used nor checked.
  if (progress) result = engine->SetProgressCallback(progress, frequency);
  if (!Failed(result)) {
    engine->SetProgressStages(totalStages, doneStages);
    result = engine->Setup(positions, vertexCount, 12, 1, indices, faceCount, adjacency, 0);
  }
  if (!Failed(result)) {
    engine->SetProgressStages(totalStages, doneStages + 1);
    result = engine->SplitIntoCharts(maxCharts, maxStretch, chartCount, stretch, nullptr);
  }
  if (!Failed(result)) {
    // The export reports into the partition's stage; a failure of it is the call's result.
    result = engine->ExportCharts(outVertices, outIndices, outRemap, outFaceChartIds, outChartAdjacency);
    engine->SetProgressStages(totalStages, doneStages + 1);
  }
  // Runs after failures too, and its result is not returned, so the first failure stays the call's
  // result.
  engine->Reset();
  if (outChartCount) *outChartCount = chartCount;
  if (outStretch) *outStretch = stretch;
  return result;
}

}  // namespace Meshvane
