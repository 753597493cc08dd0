// Corner arithmetic of a triangle mesh: face f owns the wedges 3f, 3f+1 and 3f+2, and the
// half-edge of a corner runs from its vertex to the vertex of the next corner of the same face.
#pragma once

#include <cstdint>

namespace Meshvane {

inline uint32_t NextFaceCorner(uint32_t corner) { return corner - corner % 3 + (corner + 1) % 3; }
inline uint32_t PreviousFaceCorner(uint32_t corner) { return corner - corner % 3 + (corner + 2) % 3; }

}  // namespace Meshvane
