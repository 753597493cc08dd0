// The geometry of the imposters: the two quad builders, the box, the billboards, the view grid on
// a sphere and the one quad that shows the baked view atlas.
//
// A quad is a centre C, two axes U and V (used as given, not normalised), a width along U and a
// height along V. Built with winding order k, it faces along U x V under its own order; added to
// an imposter built with order 1 it therefore faces -(U x V) when k is 0 and +(U x V) when k is 1.
// Quads are added by copying them into a scratch mesh that takes the imposter's winding order and
// appending that (AppendImposterQuad).
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

using ImposterVector = MeshvaneVector3<float>;

// The padded bounds every imposter is placed in.
struct ImposterBounds {
  ImposterVector minimum;
  ImposterVector maximum;
  ImposterVector center;   // (minimum + maximum) x 0.5
  ImposterVector extents;  // maximum - minimum
};

// The positions of the vertices that mesh's faces use, which an imposter is placed around: the
// mesh's own array when every vertex is used (the usual case, without a copy), else those
// positions in vertex order, stored in `used`. A vertex no face names is not part of the surface
// the imposter shows, wherever it lies.
const std::vector<ImposterVector>& FaceVertexPositions(const MeshvaneMesh& mesh, std::vector<ImposterVector>& used);

// Vertices, corners and faces of a geometry, counted before it is built.
struct ImposterGeometryCount {
  uint64_t vertices = 0;
  uint64_t wedges = 0;
  uint64_t faces = 0;

  void AddQuads(uint64_t quads);
  // Whether a mesh of this size can be indexed with 32 bits.
  bool FitsIndices() const;
};

// One quad: 4 vertices, 6 corners, 2 faces, texture coordinates 0..1 over the quad, tangents U and
// binormals V at every corner, flat unit normals along U x V. A side of zero length, or shorter
// than a thousandth of the other side, gives an empty mesh (with the two properties set).
MeshvaneMesh BuildQuadMesh(const ImposterVector& center, const ImposterVector& u, const ImposterVector& v,
                           float width, float height, int32_t windingOrder, int32_t meshFormat);

// cellsU x cellsV quads over the same rectangle, each with its own 0..1 texture coordinates, their
// shared corners welded. At most one cell each way is BuildQuadMesh; 0 cells one way and more
// than one the other gives an empty mesh.
MeshvaneMesh BuildQuadGridMesh(const ImposterVector& center, const ImposterVector& u, const ImposterVector& v,
                               float width, float height, int32_t windingOrder, int32_t meshFormat, uint32_t cellsU,
                               uint32_t cellsV);

// The power of two that brings mesh's half box diagonal into [2^(exponent - 1), 2^exponent). A
// stage with fixed tolerances run on the mesh scaled by it gives the same result at any unit, and
// the scaling is exact in float, so the positions come back unchanged. 1 for a mesh without a
// finite extent, and for a tiny mesh so far from the origin that scaling it up would leave the
// float range.
float PowerOfTwoFrameScale(const MeshvaneMesh& mesh, int exponent);
// Every vertex position times factor.
void ScalePositions(MeshvaneMesh& mesh, float factor);

// Appends quad to imposter under the imposter's winding order (see the top of the file).
bool AppendImposterQuad(MeshvaneMesh& imposter, MeshvaneMesh& quad);

// What each geometry will hold, for the index check before anything is allocated.
ImposterGeometryCount CountBillboardGeometry(const ImposterizeSettings& settings);
ImposterGeometryCount CountSphericalViewGridGeometry(const ImposterizeSettings& settings);

// The geometries, appended to imposter (whose MeshFormatType every quad takes).
void BuildBoundingBoxGeometry(MeshvaneMesh& imposter, const ImposterBounds& bounds, const MeshvaneQuaternion& q);
void BuildBillboardGeometry(MeshvaneMesh& imposter, const ImposterBounds& bounds, const ImposterizeSettings& settings);
// The views look at the minimal bounding sphere of the source's surface points (or, when it cannot
// be had, the sphere around the bounds); the view of row i and column j fills cell (j, i) of an
// n x n grid.
void BuildSphericalViewGridGeometry(MeshvaneMesh& imposter, const std::vector<ImposterVector>& surfacePoints,
                                    const ImposterBounds& bounds, const ImposterizeSettings& settings);
// The quad that replaces the view grid after the bake: through the bounds centre in the plane of
// q(1, 0, 0) and q(0, 0, 1), texture coordinates over the whole page. It faces +q(0, 1, 0) while
// its stored normals point along -q(0, 1, 0).
void BuildViewGridFinalQuad(MeshvaneMesh& imposter, const ImposterBounds& bounds, const MeshvaneQuaternion& q);

}  // namespace Meshvane
