// The built-in sample shape that IMeshvane::AllocSampleMesh hands out: a slab with a through-hole
// and three discs, closed, wound counter-clockwise from outside, texture v pointing up.
#pragma once

#include <cstdint>

namespace Meshvane {

class MeshvaneMesh;

constexpr uint32_t kSampleShapeVertexCount = 288;
constexpr uint32_t kSampleShapeWedgeCount = 1692;
constexpr uint32_t kSampleShapeFaceCount = kSampleShapeWedgeCount / 3;

// x, y, z per vertex; the corners of every triangle; u, v per wedge (channel 0).
extern const float kSampleShapePositions[kSampleShapeVertexCount * 3];
extern const uint32_t kSampleShapeWedgeIndices[kSampleShapeWedgeCount];
extern const float kSampleShapeTexCoords[kSampleShapeWedgeCount * 2];

// Replaces the mesh's content by the sample shape with smoothed normals (70 degrees, weighted) and
// tangent frames from channel 0; every other array is left empty.
void FillWithSampleShape(MeshvaneMesh& mesh);

}  // namespace Meshvane
