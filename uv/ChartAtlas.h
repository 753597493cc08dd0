// The chart atlas: a whole triangle mesh turned into a UV atlas in two halves. The partition half
// runs the chart engine once (charts under a stretch limit, each flattened) and gives every mesh
// vertex that a chart seam cuts one atlas vertex per chart, so each atlas vertex carries exactly
// one texture coordinate; the pack half lays the charts out in the texture with the chart
// repacker.
//
// Progress: the partition half reports into the first two of three stages (the engine's set-up,
// then its partition), the pack half into the third. A negative result of the progress function
// ends the running half with that result.
#pragma once

#include <cstdint>
#include <vector>

#include "uv/UVHelpers.h"
#include "uv/charts/ChartProgressReporter.h"
#include "uv/charts/ChartResult.h"

namespace Meshvane {

// Options words of the two halves: bits 16 to 23 the total stage count, bits 8 to 15 the stages
// done before.
constexpr uint32_t kChartAtlasPartitionOptions = 0x30002;
constexpr uint32_t kChartAtlasPackOptions = 0x30201;

// Wall-clock seconds of the atlas' steps, for benchmarks.
struct ChartAtlasTimings {
  double partitionSeconds = 0.0;  // the chart engine (set-up, partition, export) and the seam split
  double packSeconds = 0.0;       // the repacker
};

// positions: 3 floats per vertex, 12 bytes apart; indices: 3 per face (every one naming a
// vertex); adjacency: 3 per face, 0xFFFFFFFF for none, edge k joining corners k and k + 1; width,
// height and gutter in texels. Outputs: the atlas vertices (position and u, v in [0, 1]), the atlas
// index buffer (32-bit, three per face, in face order), the mesh vertex of every atlas vertex,
// and optionally the reached stretch (the engine's 0-to-1 scale) and the chart count. The outputs
// are written in full only on success.
HRESULT BuildChartAtlas(const float* positions, uint64_t vertexCount, const uint32_t* indices, uint64_t faceCount,
                        float maxStretch, uint64_t width, uint64_t height, float gutter, const uint32_t* adjacency,
                        ChartProgressCallback progress, float frequency, std::vector<ChartAtlasVertex>& outVertices,
                        std::vector<uint8_t>& outIndices, std::vector<uint32_t>& outRemap, float* outStretch = nullptr,
                        uint64_t* outChartCount = nullptr, ChartAtlasTimings* timings = nullptr);

// The partition half. Checks (E_INVALIDARG: null positions, indices or adjacency, a count of 0, a
// vertex count of 2^32 - 1 or more; E_ARITHMETIC_OVERFLOW: 3 x face count of 2^32 - 1 or more),
// PartitionMeshIntoCharts without a chart limit, then SplitVerticesAtChartSeams. Atlas vertex i
// takes the position of mesh vertex remap[i] and the coordinates of its chart vertex ((0, 0) for a
// vertex that no face uses). outAdjacency receives the face adjacency inside the charts (3 per
// face); the optional outputs are written when given.
HRESULT PartitionChartAtlas(const float* positions, uint64_t vertexCount, const uint32_t* indices, uint64_t faceCount,
                            float maxStretch, const uint32_t* adjacency, ChartProgressCallback progress,
                            float frequency, uint32_t options, std::vector<ChartAtlasVertex>& outVertices,
                            std::vector<uint8_t>& outIndices, std::vector<uint32_t>* outFaceChartIds,
                            std::vector<uint32_t>* outRemap, std::vector<uint32_t>& outAdjacency,
                            float* outStretch = nullptr, uint64_t* outChartCount = nullptr);

// The pack half: RepackCharts on the atlas with charts joined through the adjacency (null when
// empty), six orientations within a quarter turn; writes u and v of every packed atlas vertex and
// nothing else. E_INVALIDARG: a size of 0 or above 2^32 - 1, no vertices, an empty index buffer, a
// vertex count of 2^32 - 1 or more, an adjacency that is neither empty nor 3 per face;
// E_ARITHMETIC_OVERFLOW: 3 x face count of 2^32 - 1 or more. On failure nothing is written.
HRESULT PackChartAtlas(std::vector<ChartAtlasVertex>& vertices, const std::vector<uint8_t>& indices, uint64_t width,
                       uint64_t height, float gutter, const std::vector<uint32_t>& adjacency,
                       ChartProgressCallback progress, float frequency, uint32_t options);

// Gives each chart that uses a mesh vertex its own atlas vertex. meshIndices and chartIndices hold
// 3 x faceCount entries (a corner's mesh vertex and chart vertex); chartIndices is rewritten into
// atlas vertices. Atlas vertex i < vertexCount stands for mesh vertex i (with the chart vertex of
// its first corner); every further chart at a mesh vertex appends one atlas vertex, in corner
// order. outRemap receives the mesh vertex and outChartVertices the chart vertex (0xFFFFFFFF for
// a vertex no corner uses) of every atlas vertex. E_POINTER for null arrays or count output,
// E_INVALIDARG for a mesh index that names no vertex, E_OUTOFMEMORY; nothing is written on failure.
HRESULT SplitVerticesAtChartSeams(uint64_t faceCount, uint64_t vertexCount, const uint32_t* meshIndices,
                                  uint32_t* chartIndices, uint64_t* outVertexCount, std::vector<uint32_t>& outRemap,
                                  std::vector<uint32_t>& outChartVertices);

}  // namespace Meshvane
