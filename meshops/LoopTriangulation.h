// Triangulating a boundary loop without new vertices, by dynamic programming over all
// sub-polygons (the minimum-weight triangulation of Barequet and Sharir / Liepa's hole filling):
// either the least total area, or the least largest dihedral angle with the area as tie-break.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

// True when exactly one pair of entries of a and b names the same face; that face is written.
bool FindCommonFace(uint32_t a, uint32_t b, const IndexMultimap& vertexFaces, uint32_t& face);

// Replaces the list with n - 2 triangles (three loop positions each, increasing within a
// triangle, so each is wound like the rim faces) for a loop of n >= 3 vertices; with nothing for
// a shorter loop. A diagonal between two loop vertices that already share a mesh face is never
// used; when every triangulation needs one, the result is false and the list empty. progress
// receives g / n for every gap size g >= 3.
bool TriangulateLoop(std::vector<uint32_t>& triangles, const MeshvaneMesh& mesh, const std::vector<uint32_t>& loop,
                     const IndexMultimap& vertexFaces, bool minimizeDihedralAngles,
                     std::function<void(float)> progress);

}  // namespace Meshvane
