// UV shells of one texture-coordinate set, and the texture-coordinate tolerance tests of the UV
// refinement.
//
// A shell is a maximal set of faces connected across edges that both faces run in opposite
// directions (consistently oriented neighbours) and whose two ends carry matching coordinates on
// both sides. Coordinates match when neither |Δu| nor |Δv| exceeds the tolerance, so a difference
// that is not a number passes.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace Meshvane {

class MeshvaneMesh;

inline bool TexCoordsMatch(const MeshvaneVector2<float>& a, const MeshvaneVector2<float>& b, const float& tolerance) {
  return !(std::fabs(a.x - b.x) > tolerance) && !(std::fabs(a.y - b.y) > tolerance);
}

// The same test on corners i and j of a texture-coordinate set.
inline bool CornerTexCoordsMatch(uint32_t i, uint32_t j, const MeshvaneVector2<float>* texCoords, float tolerance) {
  return TexCoordsMatch(texCoords[i], texCoords[j], tolerance);
}

// One shell identifier per corner (three equal entries per face), dense from 0 in ascending order
// of each shell's union-find representative face; shellCount the number of shells. Every pair of
// faces sharing an edge in opposite directions is tested, also around an edge used by more than
// two faces. A set that does not hold one coordinate per corner, or an index of 8 or more, counts
// as matching nowhere (every face its own shell). Always true.
bool FindTexCoordShells(const MeshvaneMesh& mesh, std::vector<uint32_t>& shellIds, uint32_t& shellCount,
                        uint32_t texCoordSet, float tolerance);

}  // namespace Meshvane
