// Triangulating a boundary loop without new vertices, by dynamic programming over all
// sub-polygons (the minimum-weight triangulation of Barequet and Sharir / Liepa's hole filling):
// either the least total area, or the least largest dihedral angle with the area as tie-break.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshTopologyTypes.h"

namespace Meshvane {

class MeshvaneMesh;

// Split positions of a triangulation: for positions i < j, the middle corner m of the triangle
// (i, m, j), stored at i + j * n; -1 while unset.
struct TriangulationTable {
  uint32_t rows = 0;
  uint32_t columns = 0;
  std::vector<int32_t> split;

  void Reset(uint32_t n) {
    rows = columns = n;
    split.assign(size_t(n) * n, -1);
  }
  int32_t& At(uint32_t i, uint32_t j) { return split[i + size_t(j) * rows]; }
  int32_t At(uint32_t i, uint32_t j) const { return split[i + size_t(j) * rows]; }
};

// A triangle counts as flat when its doubled area is at most this share of its longest edge's
// square: its height is within a millionth of its base, at the rounding of float positions near
// the triangle's own size, so the test means the same in any unit.
constexpr float kFlatTriangleRatio = 1.0f / 1048576.0f;

// Whether the triangle has no area to speak of (see kFlatTriangleRatio): no normal can be told
// from it.
bool IsFlatTriangle(const MeshvaneVector3<float>& a, const MeshvaneVector3<float>& b, const MeshvaneVector3<float>& c);

// True when exactly one pair of entries of a and b names the same face; that face is written.
bool FindCommonFace(uint32_t a, uint32_t b, const IndexMultimap& vertexFaces, uint32_t& face);

// Replaces the list with n - 2 triangles (three loop positions each, increasing within a
// triangle, so each is wound like the rim faces) for a loop of n >= 3 vertices; with nothing for
// a shorter loop. A diagonal between two loop vertices that already share a mesh face is never
// used; when every triangulation needs one, the result is false and the list empty. Both searches
// choose among the triangulations with the fewest flat triangles (the least area, or the least
// largest dihedral angle and then area); a flat triangle that remains (the loop has no
// triangulation without it) is left out of the list, which then holds fewer than n - 2. progress receives g / n for every gap size g >= 3.
bool TriangulateLoop(std::vector<uint32_t>& triangles, const MeshvaneMesh& mesh, const std::vector<uint32_t>& loop,
                     const IndexMultimap& vertexFaces, bool minimizeDihedralAngles,
                     std::function<void(float)> progress);

}  // namespace Meshvane
