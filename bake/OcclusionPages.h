// What the occlusion pass of the bake (BakeOperation::BakeOcclusionPages, in OcclusionPages.cpp)
// reports about its last run, for tests and benchmarks.
#pragma once

#include <climits>
#include <cstdint>

namespace Meshvane {

struct OcclusionPassStatistics {
  // Wall-clock seconds of the pass's phases: rasterising the target (with the coverage growth),
  // bounds and ray tree, the tiles, the Thickness rescaling, padding and blur.
  double RasterizationSeconds = 0.0;
  double RayTreeSeconds = 0.0;
  double TileSeconds = 0.0;
  double NormalizationSeconds = 0.0;
  double PaddingSeconds = 0.0;
  double BlurSeconds = 0.0;
  // Inside the tiles, summed over the workers (thread seconds): the search for each texel's source
  // point, and the hemisphere rays from it.
  double SurfaceRayThreadSeconds = 0.0;
  double HemisphereRayThreadSeconds = 0.0;
  // Covered texels, the covered ones whose rays found nothing, and the rays cast.
  uint64_t CoveredTexels = 0;
  uint64_t MissedTexels = 0;
  uint64_t SurfaceRays = 0;
  uint64_t HemisphereRays = 0;
};

// The blur size of a page's FilterRadius. The blur takes a signed size: a radius above INT32_MAX
// would turn negative and blur with radius 1, so it saturates at the widest blur instead.
inline int32_t GetOcclusionBlurSize(uint32_t filterRadius) {
  return filterRadius > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(filterRadius);
}

}  // namespace Meshvane
