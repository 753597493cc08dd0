// What the last bake of an operation measured, for benchmarks and demos: its size, its texels and
// rays, and the wall-clock time of each phase.
#pragma once

#include <cstdint>

namespace Meshvane {

struct BakeStatistics {
  // The bake size (base size << SuperSampling).
  uint32_t width = 0, height = 0;
  // Texels the target covers after coverage growth, and those whose rays found nothing.
  uint64_t coveredTexels = 0, missedTexels = 0;
  // Surface rays cast, retries included.
  uint64_t rays = 0;
  // Rasterisation and coverage growth; page creation; the source's ray tree; the surface pass;
  // the occlusion pages; padding and the passes after it up to the final sizes; the final sizes;
  // the vertex attribute transfer.
  double rasterizeSeconds = 0.0, pagesSeconds = 0.0, treeSeconds = 0.0, surfaceSeconds = 0.0, occlusionSeconds = 0.0,
         paddingSeconds = 0.0, resizeSeconds = 0.0, transferSeconds = 0.0, totalSeconds = 0.0;
};

// Logs "Bake: <missed> of <total> <what> found no source surface along their rays." when more than
// half of a pass's samples missed: the pass still fills them (from neighbours or defaults), and
// reports success, so this is how a host learns that its rays did not reach the source.
void WarnWhenMostRaysMissed(const char* what, uint64_t missed, uint64_t total);

}  // namespace Meshvane
