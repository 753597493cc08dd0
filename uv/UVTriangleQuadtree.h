// Overlap of texture-space triangles: the triangle record, its bounding rectangle, the triangle
// against rectangle and one-sided edge separation tests, and a linear quadtree that reports every
// stored triangle overlapping a query triangle.
//
// Two triangles overlap unless an edge line of one has the whole other triangle on its outer side
// or within 1e-6 of it (the separating-axis test over the six edge normals, so triangles that
// only share an edge or a corner do not overlap). The quadtree stores each triangle in the
// deepest cell of a square (Morton-coded, at most 15 levels) that holds its whole bounding
// rectangle; a query tests the triangles of its own cell's ancestors and of the cells below it
// that it touches, and reports the triangles of a cell lying wholly inside it without a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Meshvane.h"
#include "core/FlatHashTable.h"
#include "core/Hash.h"
#include "mesh/MeshTopologyTypes.h"

namespace Meshvane {

// A face with its three texture coordinates in the face's corner order.
struct UVTriangle {
  uint32_t face;
  MeshvaneVector2<float> corners[3];
};

// min u, min v, max u, max v. The empty rectangle has min +FLT_MAX and max -FLT_MAX on both axes.
struct UVRect {
  float minU, minV, maxU, maxV;
};

UVRect EmptyUVRect();
// Grows the rectangle to hold the point.
void ExpandUVRect(UVRect& rect, const MeshvaneVector2<float>& point);

UVRect GetTriangleTexCoordBounds(const UVTriangle& triangle);

// overlaps: the triangle and the rectangle share interior (touching a side does not count).
// inside: the whole rectangle lies on the inner side (or on) every edge line of the triangle.
void TriangleRectOverlap(const UVTriangle& triangle, const UVRect& rect, uint8_t& overlaps, uint8_t& inside);

// True when one edge line of a has all three corners of b on its outer side or within 1e-6 of it.
// A zero-length edge gives a zero line, on which everything lies, so a triangle whose corners all
// coincide separates itself from every triangle.
bool IsSeparatedByEdgeOf(const UVTriangle& a, const UVTriangle& b);

// Neither IsSeparatedByEdgeOf(a, b) nor IsSeparatedByEdgeOf(b, a).
inline bool DoUVTrianglesOverlapInterior(const UVTriangle& a, const UVTriangle& b) {
  return !IsSeparatedByEdgeOf(a, b) && !IsSeparatedByEdgeOf(b, a);
}

// True when some u or v of the range is infinite or not a number.
bool IsAnyTexCoordNonFinite(const MeshvaneVector2<float>* texCoords, size_t count);

class TexCoordTriangleQuadtree {
 public:
  // Receives each overlapping stored triangle; false stops the query.
  using Visitor = std::function<bool(const UVTriangle&)>;

  static constexpr uint32_t kRootCode = 3;
  static constexpr uint32_t kMaximumLevel = 15;

  // Sets the root square around the finite bounding rectangles of the records (the unit square
  // when there are none; a square of side 1 around the point when they all coincide in one) and
  // inserts every record in order. Records with non-finite coordinates do not widen the root;
  // callers check coordinates with IsAnyTexCoordNonFinite first.
  void Build(const std::vector<UVTriangle>& records);
  void Insert(const UVTriangle& record);

  // The deepest cell that holds the record's whole bounding rectangle: its code and level. A
  // rectangle that reaches or leaves the root square's upper sides, or below its lower sides,
  // goes to the root.
  void ComputeCellCode(const UVTriangle& record, uint32_t& code, uint32_t& level) const;
  // The cell's square in texture space.
  UVRect GetCellBounds(uint32_t code) const;
  // The record's bounding rectangle in coordinates of the root square (the root is the unit square).
  UVRect NormalizeBounds(const UVTriangle& record) const;

  // Calls the visitor for every stored record that overlaps the query (the query itself when it is
  // stored). True when a record was met, also when the visitor stopped the query.
  bool QueryOverlaps(const UVTriangle& query, const Visitor& visitor) const;

  float GetRootCornerU() const { return float(_cornerU); }
  float GetRootCornerV() const { return float(_cornerV); }
  float GetRootSide() const { return float(_side); }
  size_t GetRecordCount() const { return _items.size(); }

 private:
  void ComputeCellBounds(uint32_t code, double (&bounds)[4]) const;
  void NormalizeBounds(const UVTriangle& record, double (&bounds)[4]) const;

  // The root square. Kept in double so that a square around huge coordinates cannot overflow.
  double _cornerU = 0.0, _cornerV = 0.0, _side = 1.0;
  std::vector<UVTriangle> _items;
  IndexMultimap _cellItems;  // cell code to item indices, in insertion order
  // Cell code to the bits of its children (j = x bit + 2 y bit) that hold records below them.
  FlatHashMap<uint32_t, uint8_t, IndexHasher> _childMasks;
};

}  // namespace Meshvane
