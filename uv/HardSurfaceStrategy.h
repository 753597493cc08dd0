// The shell growth of the HardSurfaceAxial strategy (the entry point UnwrapHardSurface is declared
// in UnwrapOperation.h): every face is given to the projection axis it faces most directly, and
// shells grow over edge-connected faces of one axis, each projected flat along that axis. A shell
// may reach into faces of another axis that still face its axis well enough.
#pragma once

#include <cstdint>
#include <vector>

#include "uv/ShellProjection.h"

namespace Meshvane {

// (0, 1, 0), (0, -1, 0), (1, 0, 0), (-1, 0, 0), (0, 0, 1), (0, 0, -1).
extern const MeshvaneVector3<float> kDefaultHardSurfaceAxes[6];

// Per face the index of the axis that points most against its normal (-(normal . axis) in float,
// the first such axis on ties); a face with normal (0, 0, 0) gets axis 0.
std::vector<uint32_t> AssignFaceAxes(const std::vector<MeshvaneVector3<float>>& faceNormals,
                                     const std::vector<MeshvaneVector3<float>>& axes);

// Grows the shells axis by axis: each shell starts at the lowest unplaced face of non-zero area
// of the axis, and takes in neighbours across edges run the other way round (with agreeing wedge
// normals when `useNormals`) in order of how well they face the axis. A neighbour of another axis
// joins only when `allowance` is not 0, it faces the shell's axis at all, and its own axis suits
// it by at most `allowance` better. A face that would overlap its shell is left for a later one.
void GrowAxialShells(const MeshvaneMesh& mesh, const ShellGrowthInput& input,
                     const std::vector<MeshvaneVector3<float>>& axes, float allowance, bool useNormals,
                     const ShellGrowthProgress& progress, GrownShells& shells);

}  // namespace Meshvane
