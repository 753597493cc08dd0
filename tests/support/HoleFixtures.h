// Meshes whose holes have rims on which two loop vertices that are not neighbours on the loop are
// already joined by a mesh edge, as plain positions and corners: the unit tests build a mesh of
// them directly and the host tests through the public header.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace holefixture {

using Vec3 = Meshvane::MeshvaneVector3<float>;

struct PlainMesh {
  std::vector<Vec3> positions;
  std::vector<uint32_t> corners;
};

// Vertices of the ring with a standing ear, by name.
enum RingVertex : uint32_t { kEarBase0 = 4, kEarBase1 = 5, kEarApex = 12 };

// A flat square ring in the plane z = 0, facing +z: outer side 4 (corners 0-3), a square hole of
// side 2 whose edges are split at their midpoints (inner vertices 4-11, counter-clockwise from
// (-1, -1)). A thin triangle (kEarBase0, kEarBase1, kEarApex) stands up from the inner edge 4-5
// into the hole, its apex `apexHeight` above the ring and just inside that edge. The hole's loop
// runs ... 4, 12, 5 ... around the ear, so the loop vertices 4 and 5 are not neighbours but share
// two faces: a reversed copy of the ear is the cheapest patch triangle by area, and it gives the
// edge 4-5 four faces.
inline PlainMesh RingWithStandingEar(float apexHeight = 0.6f) {
  PlainMesh mesh;
  mesh.positions = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0},                    // outer corners
                    {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {1, 0, 0},                     // inner ring
                    {1, 1, 0},   {0, 1, 0},  {-1, 1, 0}, {-1, 0, 0},
                    {-0.5f, -0.9f, apexHeight}};                                        // ear apex
  for (uint32_t side = 0; side < 4; ++side) {
    const uint32_t outer = side, nextOuter = (side + 1) % 4;
    const uint32_t corner = 4 + 2 * side, middle = corner + 1, nextCorner = 4 + (2 * side + 2) % 8;
    mesh.corners.insert(mesh.corners.end(), {outer, nextOuter, middle, outer, middle, corner, nextOuter, nextCorner,
                                             middle});
  }
  mesh.corners.insert(mesh.corners.end(), {kEarBase0, kEarBase1, kEarApex});
  return mesh;
}

// A unit cube without its top face, whose open top is the loop 4, 5, 6, 7, and two closed
// two-sided triangles that join the loop's opposite corners: 4-6 and 5-7 are both mesh edges, so
// every triangulation of the loop would add a third face to one of them. The two-sided triangles
// have no open edge, so the top is the mesh's only hole.
inline PlainMesh OpenCubeWithBridgedDiagonals() {
  PlainMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},      {1, 0, 1},
                    {1, 1, 1}, {0, 1, 1}, {0.5f, 0.5f, 2}, {0.5f, 0.5f, 3}};
  mesh.corners = {0, 2, 1, 0, 3, 2,                       // bottom, facing -z
                  0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5,     // sides, facing out
                  2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7,
                  4, 6, 8, 6, 4, 8, 5, 7, 9, 7, 5, 9};    // the two bridges, both sides
  return mesh;
}

// An open half pipe along x from -0.5 to 0.5: the half of a cylinder of radius 1/3 above the
// plane z = 0, `columns` cells long and `rows` cells around, facing out. Its one loop runs along
// two straight rim lines (columns + 1 collinear vertices each, on y = 1/3 and y = -1/3) and the
// two half circles at the ends. With `foldAtRim`, the rim face on the straight edge of column 1
// gets a vertex just beyond that edge, splitting it in two, and a sliver over the three points
// that folds back onto them: the flap a refinement leaves where it moved a vertex past the rim.
inline PlainMesh OpenHalfPipe(uint32_t columns, uint32_t rows, bool foldAtRim) {
  PlainMesh mesh;
  const float radius = 1.0f / 3.0f;
  auto at = [&](uint32_t i, uint32_t j) { return j * (columns + 1) + i; };
  for (uint32_t j = 0; j <= rows; ++j) {
    const float angle = 3.14159265f * float(j) / float(rows);
    for (uint32_t i = 0; i <= columns; ++i) {
      mesh.positions.push_back(Vec3(-0.5f + float(i) / float(columns), radius * std::cos(angle), radius * std::sin(angle)));
    }
  }
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (foldAtRim && j == 0 && i == 1) {
        // The rim edge a-b gets the vertex m just below it (z < 0, beyond the rim); the faces a-m-d
        // and m-b-d take the cell's first triangle, and the sliver m-a-b lies folded over them
        // (their normals more than 170 degrees apart with a dozen rows or more), its edge a-b
        // still on the rim.
        const uint32_t m = uint32_t(mesh.positions.size());
        const Vec3 pa = mesh.positions[a], pb = mesh.positions[b];
        mesh.positions.push_back(Vec3(0.5f * (pa.x + pb.x), radius, -0.02f / float(columns)));
        mesh.corners.insert(mesh.corners.end(), {a, m, d, m, b, d, b, c, d, m, a, b});
        continue;
      }
      mesh.corners.insert(mesh.corners.end(), {a, b, d, b, c, d});
    }
  }
  return mesh;
}

// A flat square of side 2 in the plane z = 0 with a vertex at the middle of each side, made of
// three corner triangles and a pentagon fanned from one of its corners. Its rim's only
// triangulations without an edge the square already has hold three collinear points.
inline PlainMesh SquareWithSideMidpoints() {
  PlainMesh mesh;
  mesh.positions = {{-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}};
  mesh.corners = {0, 1, 7, 1, 2, 3, 5, 6, 7, 1, 3, 4, 1, 4, 5, 1, 5, 7};
  return mesh;
}

}  // namespace holefixture
