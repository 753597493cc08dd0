// Records and helpers that every part of the unwrap shares: the atlas vertex, the per-strategy
// reading of the shading importance, and the double-precision working copy of one
// texture-coordinate set with its write-back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace Meshvane {

// A vertex of a chart atlas (the chart engine's export, the chart atlas, the repacker and the UV
// pack operation). The engine and the repacker address these records by byte stride and offset,
// so the layout is fixed: five floats without gaps, the texture coordinate at byte 12.
struct ChartAtlasVertex {
  float x, y, z;
  float u, v;
};
static_assert(sizeof(ChartAtlasVertex) == 20, "atlas vertices are 20 bytes apart");
static_assert(offsetof(ChartAtlasVertex, u) == 12, "the texture coordinate starts at byte 12");

// The strategy's threshold for the settings' shading importance: the largest chart stretch
// (ChartPartition), the smallest cosine to the shell's seed normal (ShellGrowing) or the allowance
// for crossing into a neighbouring axis group (HardSurfaceAxial). A level outside 0 to 5 logs an
// error and gives 1.0. The strategy must be resolved already: AutoSelect or an unknown strategy is
// a broken invariant (fatal error 1).
float MapShadingImportanceToFloat(const UnwrapSettings& settings);

// The texture-coordinate set `texcoordIndex` widened to double, one entry per wedge; wedges beyond
// the set's length read (0, 0).
std::vector<MeshvaneVector2<double>> LoadWedgeTexCoords(const IMeshvaneMesh* mesh, uint32_t texcoordIndex);

// Writes a working copy (at least one entry per wedge) into the set, narrowing to float and
// sizing the set to the wedge count. A set index of 8 or more, or a copy shorter than the wedge
// count, is a broken invariant (fatal error 0).
void StoreWedgeTexCoords(const std::vector<MeshvaneVector2<double>>& texCoords, IMeshvaneMesh* mesh,
                         uint32_t texcoordIndex);

// The smallest power of two strictly above the value (8 -> 16, 1000 -> 1024, 1024 -> 2048): the
// next texture size after a failed pack.
uint64_t NextPowerOfTwoAbove(uint64_t value);

// The smallest power of two at or above a length (1 for 0 and for what is not finite and
// positive). Thresholds measured in such a unit scale exactly with a mesh scaled by a power of
// two, so a layout is the same, bit for bit, whichever of those units the mesh is stored in.
double PowerOfTwoAtLeast(double length);

}  // namespace Meshvane
