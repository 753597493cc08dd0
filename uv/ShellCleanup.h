// Two clean-up steps on the UV shells of one texture-coordinate set, and the per-shell face lists
// that the steps moving single corners share (seam snapping here, normal-seam separation in
// NormalSeamSeparation.h).
//
// A shell is a set of faces joined through corners at exactly the same position with exactly the
// same coordinates and equally signed UV areas (no shared edge needed). Every step takes the
// co-located wedge map (every wedge to every other wedge at exactly its position,
// GetWedgePairMap with tolerance 0), built by the caller just before.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "uv/UVShellGeometry.h"

namespace Meshvane {

// Negates v on every shell whose faces are all wound clockwise in UV (faces of zero area are
// passed over; a shell with faces of both signs, or only zero areas, is left alone). Returns the
// number of shells flipped. Nothing happens when the set does not hold one entry per wedge.
uint32_t FlipMirroredShells(MeshvaneMesh& mesh, uint32_t texcoordIndex, const WedgePairMap& colocatedWedges);

// Closes small cracks inside shells: walking the wedges in order, every higher-numbered wedge at
// the same position and in the same shell whose coordinate differs from the current wedge's by at
// most `tolerance` on both axes takes that coordinate, nearest first, when its face keeps its
// orientation and overlaps no other face of the shell. Returns the number of corners moved.
uint32_t SnapShellSeamTexCoords(MeshvaneMesh& mesh, uint32_t texcoordIndex, float tolerance,
                                const WedgePairMap& colocatedWedges);

// The shells of one set and, per shell, its faces in increasing order with the boxes of their
// UV triangles in `texCoords` (the set's working copy).
struct ShellFaceLists {
  std::vector<uint32_t> wedgeShell;  // shell id per wedge
  std::vector<std::vector<ShellFaceBox>> shellFaces;
};
void BuildShellFaceLists(const MeshvaneMesh& mesh, uint32_t texcoordIndex, const WedgePairMap& colocatedWedges,
                         const std::vector<UVPoint>& texCoords, ShellFaceLists& lists);

// True when the set holds exactly one coordinate per wedge (the steps above need it).
bool HasTexCoordPerWedge(const MeshvaneMesh& mesh, uint32_t texcoordIndex);

}  // namespace Meshvane
