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

// Vertex records read through these two: every decimator's vertex type provides overloads.
struct PositionDecimationVertex;
const DecimationVector& GetDecimationVertexPosition(const PositionDecimationVertex& vertex);
uint32_t GetDecimationVertexSubMesh(const PositionDecimationVertex& vertex);

// Fills outputPositions (emptied first; positions times outputScale) and remap (one entry per
// decimator vertex). positionTolerance 0 joins exactly equal positions only.
template <class VertexRecord>
void GenerateRemapBufferForPositions(const std::vector<VertexRecord>& vertices,
                                     std::vector<MeshvaneVector3<float>>& outputPositions,
                                     std::vector<uint32_t>& remap, const MeshDecimationBase& decimator,
                                     double positionTolerance, double outputScale);

extern template void GenerateRemapBufferForPositions<PositionDecimationVertex>(
    const std::vector<PositionDecimationVertex>&, std::vector<MeshvaneVector3<float>>&, std::vector<uint32_t>&,
    const MeshDecimationBase&, double, double);

}  // namespace Meshvane
