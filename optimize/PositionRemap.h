// Turns a decimator's vertex array into the output mesh's positions and a remap from decimator
// vertex to output vertex. The decimator keeps one vertex per combination of position and wedge
// attributes; the output keeps one per position: decimator vertices at numerically identical
// positions with the same sub-mesh index become one output vertex, unless their skin weights
// disagree.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {

// Fills outputPositions (emptied first; positions times outputScale) and remap (one entry per
// decimator vertex). positionTolerance 0 joins exactly equal positions only.
void GenerateRemapBufferForPositions(const std::vector<DecimationVertexCore>& vertices,
                                     std::vector<MeshvaneVector3<float>>& outputPositions, std::vector<uint32_t>& remap,
                                     const MeshDecimationBase& decimator, double positionTolerance, double outputScale);

}  // namespace Meshvane
