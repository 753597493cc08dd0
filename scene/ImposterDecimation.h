// The decimations the imposterize operation runs on pieces of its own imposter: the cutout of every
// texture-space shell (SubshellCutouts) and the billboard cloud's polygonal part (BillboardCloud).
// Both run the staged strategy with the same weld, normal and placement rules; they differ in what
// they keep (the cutout keeps its texture seams and, through its texture and shading weights, its
// layout; the polygonal part is re-unwrapped afterwards and keeps neither) and in what ends them
// (the cutout only its deviation bound, the polygonal part a face target).
#pragma once

#include <cstdint>

#include "Meshvane.h"

namespace Meshvane {

enum class ImposterDecimation { Cutout, CloudPolygonalPart };

// The settings of one such decimation. The cutout's has no face target; the polygonal part's runs
// to targetFaces (ignored for the cutout). MaximumDeviation is left for the caller to set.
OptimizeSettings ImposterDecimationSettings(ImposterDecimation kind, uint32_t targetFaces = 0);

}  // namespace Meshvane
