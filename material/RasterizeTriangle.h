// The texture-space triangle rasterizer: finds the pixels of a page that a triangle covers and hands
// each to a callback with the barycentric coordinates of its centre.
//
// Vertices are in pixel units (x along a row, y down the rows). The walk works in 28.4 fixed point
// over 8 x 8 blocks: a block whose four corners lie outside one edge is skipped, one whose corners
// lie inside all three is handed over whole, and the rest are walked pixel by pixel with the edge
// functions stepped incrementally. A pixel belongs to the triangle when its corner with the smaller
// coordinates (x, y) does, under the top-left rule: points on a left edge, or on a horizontal top
// edge, belong to it; points on a right or a bottom edge do not. Triangles that share an edge
// therefore share no pixel and leave no gap. Nothing is allocated.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "Meshvane.h"

namespace Meshvane {

// Called once per covered pixel, in block order (blocks row by row, then the rows and columns of a
// block), with: the userData given to RasterizeTriangle; the pixel's column and row; the weights of
// the caller's vertices 0, 1 and 2 at the pixel centre (x + 0.5, y + 0.5), which sum to 1 but may
// lie slightly outside 0..1 along an edge; their change per pixel step in x and in y (the same for
// every pixel of the triangle); and the coverage, always 1. Returning false ends the walk.
using RasterizeTrianglePixelCallback = std::function<bool(
    void* userData, uint32_t x, uint32_t y, const MeshvaneVector3<float>& barycentric,
    const MeshvaneVector3<float>& barycentricPerX, const MeshvaneVector3<float>& barycentricPerY, float coverage)>;

// The working record of one triangle: positions in the walk's order (their signed area is zero or
// negative: counter-clockwise on the page, whose rows grow downward), the attribute triple of each
// (the unit triple of the vertex's place in the caller's order), and the triples' change per pixel
// step in x (Gx) and in y (Gy).
struct RasterTriangle {
  MeshvaneVector2<float> P[3];
  MeshvaneVector3<float> A[3];
  MeshvaneVector3<float> Gx;
  MeshvaneVector3<float> Gy;
};

// Largest page side, and largest vertex coordinate in either direction, that the walk takes: its
// edge functions are products of 28.4 coordinates in 64 bits.
constexpr uint32_t kRasterizeMaxSide = 1u << 26;

// Hands every pixel of the page of size (width, height) that the triangle covers to callback.
// True when every covered pixel was handed over (also when none was). False, calling nothing, when
// a side is below 16 or not a multiple of 8 or beyond kRasterizeMaxSide, when a vertex is not
// finite or beyond kRasterizeMaxSide in either direction, or when the triangle has no area in
// single precision; false when the callback ended the walk. Vertices outside the page are fine: the
// walk clips. A covered pixel with an empty callback throws std::bad_function_call.
bool RasterizeTriangle(const std::pair<uint32_t, uint32_t>& size, const MeshvaneVector2<float> vertices[3],
                       const RasterizeTrianglePixelCallback& callback, void* userData);

// RasterizeTriangle restricted to the rows firstRow to endRow - 1: exactly the pixels, weights and
// order that RasterizeTriangle hands over in those rows, and none of the others. Callers that cut a
// page into bands of rows rasterise each band on its own thread this way; bands whose first rows
// are multiples of 8 walk whole blocks.
bool RasterizeTriangleRows(const std::pair<uint32_t, uint32_t>& size, const MeshvaneVector2<float> vertices[3],
                           uint32_t firstRow, uint32_t endRow, const RasterizeTrianglePixelCallback& callback,
                           void* userData);

// Fills Gx and Gy from the positions and attribute triples, in single precision; false when the
// triangle's determinant has no finite reciprocal (no area, or a position that is not a number).
bool SetupTriangleAttributeGradients(RasterTriangle& triangle);

// The block walk over a page of size (width, height), whose sides RasterizeTriangle has accepted,
// over the rows firstRow to endRow - 1; false as soon as the callback returns false, else true.
bool RasterizeTriangleBlocks(const RasterTriangle& triangle, const MeshvaneVector2<float>& size,
                             const RasterizeTrianglePixelCallback& callback, void* userData, uint32_t firstRow = 0,
                             uint32_t endRow = UINT32_MAX);

}  // namespace Meshvane
