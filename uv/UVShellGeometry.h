// The 2D kit of the steps that rework one texture-coordinate set after a projection (shell
// stitching, mirrored-shell flips, seam snapping, normal-seam separation) and of the projection
// strategies. They work on a double-precision working copy of the set (LoadWedgeTexCoords /
// StoreWedgeTexCoords): signed areas and boxes of UV triangles, an overlap test, and whether one
// corner may move without folding its face or running into the rest of its shell.
//
// Shared corners of two faces are MeshvaneMesh::FindSharedFaceCorners.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshGeometryTypes.h"

namespace Meshvane {

using UVPoint = MeshvaneVector2<double>;

// Every caller shrinks the triangle it moves by this factor before testing it for overlap, so
// that edges and corners it shares exactly with a neighbour stop counting as contact.
constexpr double kUVOverlapShrinkFactor = 0.9999999999;

// A face of a per-shell face list with the box of its UV triangle (u, v, z = 0) when it was added.
struct ShellFaceBox {
  uint32_t face;
  MeshvaneBoundingBox<double> box;
};

// Positive when the corners run counter-clockwise.
inline double SignedUVArea(const UVPoint& p0, const UVPoint& p1, const UVPoint& p2) {
  return ((p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y)) * 0.5;
}

// +1, -1 or 0; a NaN area has sign 0.
inline int32_t AreaSign(double area) { return area > 0.0 ? 1 : (area < 0.0 ? -1 : 0); }

// The box of the three points with z = 0 on both sides.
MeshvaneBoundingBox<double> GetUVTriangleBox(const UVPoint& p0, const UVPoint& p1, const UVPoint& p2);

// True unless one box lies wholly left, right, below or above the other; touching boxes overlap.
bool DoUVBoxesOverlap(const MeshvaneBoundingBox<double>& a, const MeshvaneBoundingBox<double>& b);

// Moves each point towards the centroid: p = (p - c) * factor + c.
void ShrinkUVTriangle(UVPoint& p0, UVPoint& p1, UVPoint& p2, double factor);

// Triangles a-b-c and d-e-f overlap when a pair of their edges crosses or touches (parallel edges
// never count) or when a corner of one lies strictly inside the other. Touching counts: callers
// that mean interiors shrink one triangle first.
bool DoUVTrianglesOverlap(const UVPoint& a, const UVPoint& b, const UVPoint& c, const UVPoint& d, const UVPoint& e,
                          const UVPoint& f);

// Scales the vector to unit length and returns its former length; a zero vector stays (0, 0).
double NormalizeUV(UVPoint& v);

// True when wedge w's coordinate may become `target`: the face keeps a non-zero area of its
// current sign, and the moved triangle (shrunk) overlaps no other face of the shell's list whose
// stored box meets the moved triangle's box. Moves nothing.
bool CanMoveWedgeTexCoord(uint32_t wedge, const UVPoint& target, const std::vector<UVPoint>& texCoords,
                          const std::vector<ShellFaceBox>& shellFaces);

}  // namespace Meshvane
