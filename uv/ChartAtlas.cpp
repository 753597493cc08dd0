/*
 * Builds a UV atlas by joining the two index buffers that describe each face corner, its mesh
 * vertex and its chart vertex, into one. The chart engine's result goes through the seam split,
 * which numbers the atlas vertices, and the partition half then gathers a position and a
 * coordinate for each of them. The pack half overwrites those coordinates in place, so it must run
 * after the partition and on its face order and adjacency. The halves share no state beyond the
 * buffers passed between them, and results are built in locals and moved out once nothing can
 * fail.
 */
#include "uv/ChartAtlas.h"

#include <cstring>

#include "core/Stopwatch.h"
#include "uv/ChartPacker.h"
#include "uv/charts/ChartPartitionEngine.h"

namespace Meshvane {
namespace {

// Marks an atlas vertex slot not yet taken and the chart vertex of a mesh vertex that no corner
// uses.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// The repacker looks for each chart's smallest box and tries this many orientations within a
// quarter turn.
constexpr uint64_t kAtlasOrientationCount = 6;

}  // namespace

// One pass over the corners: the first corner at a mesh vertex claims that vertex's own slot,
// later ones search its ring for their chart vertex. With 4 mesh vertices, corners at vertex 2
// with chart vertices 7, 9, 7 get atlas vertices 2, 4, 2.
HRESULT SplitVerticesAtChartSeams(uint64_t faceCount, uint64_t vertexCount, const uint32_t* meshIndices,
                                  uint32_t* chartIndices, uint64_t* outVertexCount, std::vector<uint32_t>& outRemap,
                                  std::vector<uint32_t>& outChartVertices) {
  if (!meshIndices || !chartIndices || !outVertexCount) return E_POINTER;
  const uint64_t cornerCount = 3 * faceCount;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    // Every corner can add at most one atlas vertex.
    std::vector<uint32_t> chartVertex(vertexCount + cornerCount, kNone), source(vertexCount + cornerCount, kNone);
    // The atlas vertices of one mesh vertex form a ring through `ring`, starting at the mesh vertex.
    std::vector<uint32_t> ring(vertexCount + cornerCount);
    // A ring of one points at itself, so the search below ends after a single step for an uncut
    // vertex.
    for (uint64_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<uint32_t>(i);
    std::vector<uint32_t> newIndices(cornerCount);
    uint64_t count = vertexCount;
    for (uint64_t w = 0; w < cornerCount; ++w) {
      const uint32_t o = meshIndices[w], c = chartIndices[w];
      if (o >= vertexCount) return E_INVALIDARG;
      if (source[o] == kNone) {
        source[o] = o;
        chartVertex[o] = c;
        newIndices[w] = o;
        continue;
      }
      uint32_t x = o;
      do {
        if (chartVertex[x] == c) break;
        x = ring[x];
      } while (x != o);
      // The search stops either at a match or back at o, whose chart vertex was compared first, so
      // this test tells the two apart.
      if (chartVertex[x] != c) {
        x = static_cast<uint32_t>(count++);
        source[x] = o;
        chartVertex[x] = c;
        // The new vertex must take over o's successor before o points at it. In the other order it
        // would point at itself, and a later search could circle there without reaching o. Adding
        // 4 and then 5 to vertex 2 gives the ring 2, 5, 4, 2.
        ring[x] = ring[o];
        ring[o] = x;
      }
      newIndices[w] = x;
    }
    // Unused vertices keep their slot and need a source too, because the caller reads a position
    // through every remap entry.
    for (uint64_t i = 0; i < vertexCount; ++i) {
      if (source[i] == kNone) source[i] = static_cast<uint32_t>(i);
    }
    source.resize(count);
    chartVertex.resize(count);
    outRemap = std::move(source);
    outChartVertices = std::move(chartVertex);
    // The caller's array is overwritten only here, so a bad mesh index found halfway leaves it as
    // it was.
    std::memcpy(chartIndices, newIndices.data(), cornerCount * sizeof(uint32_t));
    *outVertexCount = count;
    return S_OK;
  });
}

HRESULT PartitionChartAtlas(const float* positions, uint64_t vertexCount, const uint32_t* indices, uint64_t faceCount,
                            float maxStretch, const uint32_t* adjacency, ChartProgressCallback progress,
                            float frequency, uint32_t options, std::vector<ChartAtlasVertex>& outVertices,
                            std::vector<uint8_t>& outIndices, std::vector<uint32_t>* outFaceChartIds,
                            std::vector<uint32_t>* outRemap, std::vector<uint32_t>& outAdjacency, float* outStretch,
                            uint64_t* outChartCount) {
  if (!positions || !indices || !adjacency || vertexCount == 0 || faceCount == 0 || vertexCount >= 0xFFFFFFFFull) {
    return E_INVALIDARG;
  }
  // The largest accepted count is 1431655764 faces, whose 4294967292 corners still fit 32-bit
  // numbers.
  if (faceCount >= 0xFFFFFFFFull / 3) return E_ARITHMETIC_OVERFLOW;

  std::vector<ChartAtlasVertex> chartVertices;
  std::vector<uint8_t> chartIndexBytes;
  std::vector<uint32_t> chartRemap, faceChartIds, chartAdjacency;
  uint64_t chartCount = 0;
  float stretch = 0.0f;
  HRESULT result = PartitionMeshIntoCharts(positions, vertexCount, indices, faceCount, 0, maxStretch, adjacency,
                                           &chartVertices, &chartIndexBytes, &chartRemap, &faceChartIds,
                                           &chartAdjacency, &chartCount, &stretch, options, std::move(progress),
                                           frequency);
  if (Failed(result)) return result;
  // The engine's own remap is not used, since the split builds one for the atlas vertices.
  // Assigning an empty vector releases its memory before the split allocates, which clear() would
  // not do.
  chartRemap = std::vector<uint32_t>();
  // The engine exports the mesh's own index width, 32 bits here.
  if (chartIndexBytes.size() != 12 * faceCount) return E_FAIL;

  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    std::vector<uint32_t> atlasIndices(3 * faceCount);
    std::memcpy(atlasIndices.data(), chartIndexBytes.data(), chartIndexBytes.size());
    uint64_t atlasVertexCount = 0;
    std::vector<uint32_t> remap, chartVertexOf;
    const HRESULT split = SplitVerticesAtChartSeams(faceCount, vertexCount, indices, atlasIndices.data(),
                                                    &atlasVertexCount, remap, chartVertexOf);
    if (Failed(split)) return split;

    std::vector<ChartAtlasVertex> vertices(atlasVertexCount);
    for (uint64_t i = 0; i < atlasVertexCount; ++i) {
      const float* p = positions + 3 * uint64_t(remap[i]);
      const uint32_t c = chartVertexOf[i];
      // The mark of an unused vertex fails this test, as would an index past the chart vertices,
      // and both get (0, 0) instead of a read out of bounds.
      const bool placed = c != kNone && c < chartVertices.size();
      vertices[i] = ChartAtlasVertex{p[0], p[1], p[2], placed ? chartVertices[c].u : 0.0f,
                                     placed ? chartVertices[c].v : 0.0f};
    }
    std::memcpy(chartIndexBytes.data(), atlasIndices.data(), chartIndexBytes.size());

    // Only moves and plain writes follow, so the outputs change together or not at all.
    outVertices = std::move(vertices);
    outIndices = std::move(chartIndexBytes);
    outAdjacency = std::move(chartAdjacency);
    if (outStretch) *outStretch = stretch;
    if (outChartCount) *outChartCount = chartCount;
    if (outFaceChartIds) *outFaceChartIds = std::move(faceChartIds);
    if (outRemap) *outRemap = std::move(remap);
    return S_OK;
  });
}

HRESULT PackChartAtlas(std::vector<ChartAtlasVertex>& vertices, const std::vector<uint8_t>& indices, uint64_t width,
                       uint64_t height, float gutter, const std::vector<uint32_t>& adjacency,
                       ChartProgressCallback progress, float frequency, uint32_t options) {
  if (width == 0 || height == 0 || width > 0xFFFFFFFFull || height > 0xFFFFFFFFull || vertices.empty() ||
      indices.empty() || vertices.size() >= 0xFFFFFFFFull) {
    return E_INVALIDARG;
  }
  // Three 32-bit indices take 12 bytes. Leftover bytes are dropped here but still refused later:
  // 30 bytes give 2 faces, and Prepare rejects a size that is neither 24 nor 12.
  const uint64_t faceCount = indices.size() / 12;
  if (faceCount >= 0xFFFFFFFFull / 3) return E_ARITHMETIC_OVERFLOW;
  // An empty adjacency passes this check, but the call below does not connect by vertices, and
  // Prepare answers a null adjacency with E_INVALIDARG.
  if (!adjacency.empty() && adjacency.size() != 3 * faceCount) return E_INVALIDARG;
  // The repacker writes the coordinates of the packed vertices only when it succeeds, and never a
  // position or an index, so it works on the atlas itself.
  return RepackCharts(&vertices, vertices.size(), &indices, faceCount, adjacency.empty() ? nullptr : adjacency.data(),
                      false, width, height, gutter, options, std::move(progress), frequency, kAtlasOrientationCount);
}

// The partition gets a copy of the progress function because the pack half still needs it. Stretch
// and chart count go straight to the partition, so they are already written if packing then fails.
HRESULT BuildChartAtlas(const float* positions, uint64_t vertexCount, const uint32_t* indices, uint64_t faceCount,
                        float maxStretch, uint64_t width, uint64_t height, float gutter, const uint32_t* adjacency,
                        ChartProgressCallback progress, float frequency, std::vector<ChartAtlasVertex>& outVertices,
                        std::vector<uint8_t>& outIndices, std::vector<uint32_t>& outRemap, float* outStretch,
                        uint64_t* outChartCount, ChartAtlasTimings* timings) {
  Stopwatch stopwatch;
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> atlasIndices;
  std::vector<uint32_t> remap, faceChartIds, atlasAdjacency;
  HRESULT result = PartitionChartAtlas(positions, vertexCount, indices, faceCount, maxStretch, adjacency, progress,
                                       frequency, kChartAtlasPartitionOptions, vertices, atlasIndices, &faceChartIds,
                                       &remap, atlasAdjacency, outStretch, outChartCount);
  // Taken before the result is tested, so a failed half still reports its time.
  if (timings) timings->partitionSeconds = stopwatch.Seconds();
  if (Failed(result)) return result;
  stopwatch.Restart();
  result = PackChartAtlas(vertices, atlasIndices, width, height, gutter, atlasAdjacency, std::move(progress), frequency,
                          kChartAtlasPackOptions);
  if (timings) timings->packSeconds = stopwatch.Seconds();
  if (Failed(result)) return result;
  outVertices = std::move(vertices);
  outIndices = std::move(atlasIndices);
  outRemap = std::move(remap);
  return S_OK;
}

}  // namespace Meshvane
