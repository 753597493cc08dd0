// The decimations the imposterize operation runs on pieces of its own imposter: the cutout of every
// texture-space shell (SubshellCutouts) and the billboard cloud's polygonal part (BillboardCloud).
// Both run the staged strategy with the same weld, normal and placement rules; they differ in what
// they keep (the cutout keeps its texture seams and, through its texture and shading weights, its
// layout; the polygonal part is re-unwrapped afterwards and keeps neither) and in what ends them
// (the cutout only its deviation bound, the polygonal part a face target).
//
// Both bounds are given at the decimator's build radius, that is as shares of the piece's size,
// and each decimation runs on the piece scaled by a power of two to a bounding radius between 128
// and 256: the staged strategy still keeps a figure in the mesh's own units (its seam penalty grows
// with the square root of the bounding radius), so only in a frame of their own do the pieces
// decimate alike in millimetres and kilometres. The scaling is exact, and so is its undoing.
#pragma once

#include <cstdint>
#include <functional>

#include "Meshvane.h"

namespace Meshvane {

class MeshvaneMesh;
class OptimizeOperation;

enum class ImposterDecimation { Cutout, CloudPolygonalPart };

// The settings of one such decimation. The cutout's has no face target; the polygonal part's runs
// to targetFaces (ignored for the cutout). MaximumDeviation is set by DecimateImposterPiece.
OptimizeSettings ImposterDecimationSettings(ImposterDecimation kind, uint32_t targetFaces = 0);

// A decimation from input to output (the same mesh after a first pass); tests replace it, the
// operation runs OptimizeOperation::Execute.
using PolygonalDecimationFunction =
    std::function<OptimizeResult(OptimizeOperation& optimize, const MeshvaneMesh& input, MeshvaneMesh& output,
                                 const OptimizeSettings& settings)>;

// One decimation of an imposter piece from input to output (they may be the same mesh) under
// settings, in the piece's frame, with MaximumDeviation = boundAtBuildRadius read at the build
// radius. The result's MeshDeviation is in input's units. A failed decimation leaves output as it
// was. decimate may be empty (OptimizeOperation::Execute).
OptimizeResult DecimateImposterPiece(OptimizeOperation& optimize, const MeshvaneMesh& input, MeshvaneMesh& output,
                                     OptimizeSettings settings, float boundAtBuildRadius,
                                     const PolygonalDecimationFunction& decimate = nullptr);

}  // namespace Meshvane
