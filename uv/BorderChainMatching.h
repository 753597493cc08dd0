// Sewing small UV islands into the holes of the shells around them: the border loops of every
// shell go to the chain pairing solver, one chain of each chosen pair takes the other's texture
// coordinates, and the sewn shells take one shell identifier.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshTopologyTypes.h"
#include "uv/BorderRuns.h"

namespace Meshvane {

class MeshvaneMesh;

// Moves corner c to the target coordinate, together with every corner of its vertex that has its
// shell and matches its old coordinate within the tolerance; nothing when c already matches the
// target. `moved`, when given, receives every corner changed.
void MoveCornerTexCoord(MeshvaneMesh& mesh, uint32_t corner, const MeshvaneVector2<float>& target,
                        uint32_t texCoordSet, const std::vector<uint32_t>& shellIds,
                        const IndexMultimap& vertexCorners, float tolerance);
void MoveCornerTexCoordTracked(MeshvaneMesh& mesh, uint32_t corner, const MeshvaneVector2<float>& target,
                               uint32_t texCoordSet, const std::vector<uint32_t>& shellIds,
                               const IndexMultimap& vertexCorners, float tolerance, IndexSet& moved);

// Moves the corners of chain x onto the coordinates of chain y, along the shorter of the two.
void SnapChainOntoChain(ChainRef x, ChainRef y, const std::vector<BorderRun>& runs, MeshvaneMesh& mesh,
                        uint32_t texCoordSet, const std::vector<uint32_t>& shellIds,
                        const IndexMultimap& vertexCorners, float tolerance);

// Sews the chains the pairing solver chooses (restrictOuterLoops: an outer loop only when its shell
// has at most smallShellLimit faces; normalCheck: no chains whose normals differ) and gives every
// sewn group the identifier of its representative: its last shell whose outer loop was not sewn,
// or its lowest shell when every outer loop of the group was sewn. Sewn chains are retired, the
// index loses the entries of every shell that took another identifier, and changedShells receives
// the representatives that absorbed a shell. Returns the number of shells merged into another.
uint32_t MatchBorderChains(MeshvaneMesh& mesh, IndexSet& changedShells, uint32_t texCoordSet,
                           std::vector<uint32_t>& shellIds, std::vector<BorderRun>& runs, ShellChainIndex& index,
                           const IndexMultimap& vertexCorners, float tolerance, bool restrictOuterLoops,
                           uint32_t smallShellLimit, bool normalCheck);

}  // namespace Meshvane
