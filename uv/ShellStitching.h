// Joins UV shells of one texture-coordinate set back together where they meet along a 3D edge:
// a small shell is turned and moved so that one of its edges lands exactly on the matching edge
// of a neighbouring shell, when the moved shell keeps its orientation and size, overlaps neither
// that shell nor itself, and (for the hard-surface strategy) turns by close to a multiple of 90
// degrees. Runs in passes until the shell count stops falling.
//
// A shell here is a set of faces joined through corners at exactly the same position with exactly
// the same coordinates and equally signed UV areas. Work is done in double precision; the set is
// rewritten after every pass.
#pragma once

#include <cstdint>
#include <functional>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

struct ShellStitchSettings {
  // Degrees a turn may differ from a multiple of 90: a turn passes when it rounds to d whole degrees
  // with |d| mod 90 below the limit or above 90 minus it. 180 or more switches the test off.
  uint32_t angleLimit = 1;
  uint32_t maxMovingFaces = 128;  // larger shells never move (they can still receive others)
  uint32_t maxPasses = 64;        // also the denominator of the progress
  // Shells join only across edges whose corner normals agree within 2e-5 (when the mesh has one
  // normal per wedge).
  bool normalCheck = false;
};

// Stitches the shells of set `texcoordIndex` (which must hold one coordinate per wedge; otherwise
// nothing happens). `faceNeighbours` maps every face to every face sharing a vertex with it,
// `colocatedWedges` every wedge to every other wedge at exactly its position. `progress` (may be
// empty) receives pass / maxPasses after every pass and 1.0 at the end.
//
// Every join shifts the whole receiving shell by a small offset from the classic random sequence,
// seeded 1 for every call, so that its seams do not coincide with the coordinates of shells it
// did not join; a call gives the same result on every run and thread.
void StitchAdjacentShells(MeshvaneMesh& mesh, uint32_t texcoordIndex, const IndexMultimap& faceNeighbours,
                          const WedgePairMap& colocatedWedges, const ShellStitchSettings& settings,
                          const std::function<void(float)>& progress);

}  // namespace Meshvane
