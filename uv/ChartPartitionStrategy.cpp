// The ChartPartition strategy of the unwrap: the face adjacency closes the input's texture seams
// (hard edges stay open when the settings split at normal seams), the chart atlas cuts the mesh
// into charts within the stretch limit of the shading importance and packs them, and the texture
// grows to the next power of two while the atlas cannot be built, five attempts in all. Only then
// is the output written, so every failure leaves it as the caller passed it. Finally corners that
// share a coordinate across a hard edge are moved apart.
//
// Progress: 0.01 after the checks, 0.1 after the adjacency, the atlas inside 0.1 to 0.9, 1.0 at
// the end. The chart engine reports from its worker threads, one at a time (its reporter
// serialises them), so the atlas progress keeps its highest value without a lock of its own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/MessageLog.h"
#include "core/Stopwatch.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/ChartAtlas.h"
#include "uv/FaceAdjacency.h"
#include "uv/NormalSeamSeparation.h"
#include "uv/UVHelpers.h"
#include "uv/UnwrapOperation.h"

namespace Meshvane {
namespace {

constexpr int kAtlasAttempts = 5;
constexpr float kAtlasReportFrequency = 0.5f;

// The atlas' own 0-to-1 progress on the strategy's range 0.1 to 0.9: its first 65 % (the chart
// engine) take the first 90 % of that span. Negative for a value that is not to be reported.
float MapAtlasProgress(float x) {
  const float a = x < 0.65f ? x / 0.65f * 0.9f : (x - 0.65f) / 0.35000002f * 0.100000024f + 0.9f;
  return a < 0.0f ? -1.0f : a * 0.8f + 0.1f;
}

}  // namespace

UnwrapResult UnwrapWithCharts(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                              const UnwrapSettings& settings) {
  UnwrapResult result;
  UnwrapStatistics& statistics = operation.Statistics();
  statistics = UnwrapStatistics();
  if (!CheckUnwrapMeshes(input, output)) return result;
  const MeshvaneMesh& source = *MeshvaneMesh::Cast(input);
  Stopwatch stopwatch;
  operation.ReportProgress(input, output, 0.01f);

  const uint32_t vertexCount = source.GetVertexCount();
  const uint32_t faceCount = source.GetFaceCount();
  const bool useNormals = settings.SplitAtNormalSeams && source.WedgeNormals.size() == source.GetWedgeCount();
  const float maxStretch = MapShadingImportanceToFloat(settings);
  const float gutter = static_cast<float>(std::max(1u, settings.GutterSize));

  std::vector<uint32_t> adjacency;
  const HRESULT adjacencyResult = ReturnOutOfMemoryAsResult([&] {
    adjacency.resize(3 * uint64_t(faceCount));
    return CalculateMeshAdjacency(source.WedgeIndices.data(), faceCount, source.VertexPositions.data(), vertexCount,
                                  useNormals ? source.WedgeNormals.data() : nullptr, adjacency.data());
  });
  if (Failed(adjacencyResult)) {
    LogError("Failed to calculate mesh adjancency.");
    return result;
  }
  statistics.adjacencySeconds = stopwatch.Seconds();
  operation.ReportProgress(input, output, 0.1f);

  // Shared by all attempts: a retry reports nothing until it passes the best of the earlier ones.
  float highestAtlasProgress = -1.0f;
  const ChartProgressCallback atlasProgress = [&](float x) -> HRESULT {
    if (!std::isfinite(x) || !(x > highestAtlasProgress)) return S_OK;
    highestAtlasProgress = x;
    const float value = MapAtlasProgress(x);
    if (value >= 0.0f) operation.ReportProgress(input, output, value);
    return S_OK;
  };

  // The partition does not depend on the texture size: it is made once, and only the pack is
  // repeated in a larger texture when the charts do not fit (the packer writes the coordinates
  // only when it succeeds, so every attempt starts from the partition's).
  std::vector<ChartAtlasVertex> atlasVertices;
  std::vector<uint8_t> atlasIndices;
  std::vector<uint32_t> remap, atlasAdjacency;
  {
    Stopwatch partition;
    const HRESULT partitioned =
        PartitionChartAtlas(reinterpret_cast<const float*>(source.VertexPositions.data()), vertexCount,
                            source.WedgeIndices.data(), faceCount, maxStretch, adjacency.data(), atlasProgress,
                            kAtlasReportFrequency, kChartAtlasPartitionOptions, atlasVertices, atlasIndices, nullptr,
                            &remap, atlasAdjacency, &statistics.stretch, &statistics.chartCount);
    statistics.partitionSeconds = partition.Seconds();
    if (Failed(partitioned)) {
      LogError("Failed to partition the mesh into charts (result 0x%08X); a larger texture cannot help.",
               static_cast<unsigned>(partitioned));
      LogError("UV operation failed");
      return result;
    }
  }
  uint64_t width = settings.TextureWidth, height = settings.TextureHeight;
  for (int attempt = 1;; ++attempt) {
    statistics.attempts = static_cast<uint32_t>(attempt);
    statistics.width = width;
    statistics.height = height;
    Stopwatch pack;
    const HRESULT packed = PackChartAtlas(atlasVertices, atlasIndices, width, height, gutter, atlasAdjacency,
                                          atlasProgress, kAtlasReportFrequency, kChartAtlasPackOptions);
    statistics.packSeconds += pack.Seconds();
    if (!Failed(packed)) break;
    if (attempt == kAtlasAttempts) {
      LogError("UV operation failed");
      return result;
    }
    width = NextPowerOfTwoAbove(width);
    height = NextPowerOfTwoAbove(height);
    LogWarning("UV packing failed, adjusting texture size to %llux%llu", static_cast<unsigned long long>(width),
               static_cast<unsigned long long>(height));
  }

  stopwatch.Restart();
  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(output);
  mesh.CopyFrom(input);
  const uint32_t set = settings.TexCoordIndexOutput;
  const uint64_t cornerCount = atlasIndices.size() / sizeof(uint32_t);
  mesh.ResizeWedgeTexCoords(set, cornerCount);
  mesh.ResizeWedgeIndices(cornerCount);
  MeshvaneVector2<float>* texCoords = mesh.WedgeTexCoords[set].data();
  for (uint64_t w = 0; w < cornerCount; ++w) {
    uint32_t a;
    std::memcpy(&a, atlasIndices.data() + sizeof(uint32_t) * w, sizeof a);
    const uint32_t o = remap[a];
    if (o == kNoFaceNeighbour) continue;
    texCoords[w] = MeshvaneVector2<float>(atlasVertices[a].u, atlasVertices[a].v);
    mesh.WedgeIndices[w] = o;
  }

  // The margin of the seam step follows the settings' size, not a grown one, and a gutter of 0
  // stays 0 there.
  WedgePairMap colocatedWedges;
  mesh.GetWedgePairMap(colocatedWedges, 0.0f);
  AdjustShellsAtNormalSeams(mesh, set, colocatedWedges,
                            UVTextureSize{settings.TextureWidth, settings.TextureHeight, settings.GutterSize});
  statistics.writeSeconds = stopwatch.Seconds();
  operation.ReportProgress(input, output, 1.0f);
  result.Success = true;
  return result;
}

}  // namespace Meshvane
