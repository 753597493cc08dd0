// Separating texture coordinates at normal seams after packing: inside a UV shell, corners with
// different normals that share the very same coordinate (a hard edge the layout did not cut) are
// split, each group of corners with one normal pulled a short way into its own faces, so that a
// bake does not blend the two sides of the edge in one texel.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "uv/UVShellGeometry.h"

namespace Meshvane {

// Texture size in texels and gutter in texels, as the callers' settings give them.
struct UVTextureSize {
  uint32_t width;
  uint32_t height;
  uint32_t gutter;
};

// Moves corner groups apart by the margin clamp(gutter, 1, 4) / max(width, height) / 2 (in UV
// units), along the bisector of a pivot corner, where the move keeps every member's face unfolded
// and clear of the rest of the shell; a group that cannot move stays. Meshes without exactly one
// normal per wedge, or without one coordinate per wedge in the set, are left unchanged. Returns
// 0.
uint32_t AdjustShellsAtNormalSeams(MeshvaneMesh& mesh, uint32_t texcoordIndex, const WedgePairMap& colocatedWedges,
                                   const UVTextureSize& textureSize);

// Moves every wedge of the group to one point `margin` away from the pivot's coordinate along the
// bisector of the pivot's corner, or, when some member still cannot move after group size + 1
// passes, puts them all back on the pivot's coordinate and returns false.
bool MoveSeamWedgeGroup(uint32_t pivot, const std::vector<uint32_t>& group, std::vector<UVPoint>& texCoords,
                        const std::vector<ShellFaceBox>& shellFaces, float margin);

}  // namespace Meshvane
