/*
 * Finds the stored UV triangles that overlap a query triangle. Build fits a square around the
 * records and files each under a cell code, normally that of the deepest cell holding its whole
 * bounding box, so large triangles and those across a cell border sit high in the tree. The
 * records stay in _items, _cellItems lists their indices per cell, and _childMasks tells which
 * children lead to stored cells. A query walks from the root to its own cell, then searches below
 * it, skipping cells its triangle misses. Cell codes hold only for the square Build has set.
 */
#include "uv/UVTriangleQuadtree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

namespace Meshvane {

namespace {

// A distance in UV units, since the edge normals it is compared along have unit length. Triangles
// that share an edge, or overlap by less than this across it, count as separated.
constexpr double kSeparationTolerance = 1e-6;

struct Point {
  double u, v;
};

Point Corner(const UVTriangle& t, int k) { return Point{t.corners[k].x, t.corners[k].y}; }

// The triangle against an axis-aligned rectangle {min u, min v, max u, max v}, in double.
void ClassifyTriangleAgainstRect(const UVTriangle& triangle, const double (&rect)[4], bool& overlaps, bool& inside) {
  const double minU = rect[0], minV = rect[1], maxU = rect[2], maxV = rect[3];
  Point p[3] = {Corner(triangle, 0), Corner(triangle, 1), Corner(triangle, 2)};
  inside = false;
  overlaps = false;
  const auto all = [&](auto&& predicate) { return predicate(p[0]) && predicate(p[1]) && predicate(p[2]); };
  // A triangle on or beyond one side of the rectangle only touches it at most, which is not an
  // overlap. Both flags stay false.
  if (all([&](const Point& q) { return q.v >= maxV; }) || all([&](const Point& q) { return q.v <= minV; }) ||
      all([&](const Point& q) { return q.u <= minU; }) || all([&](const Point& q) { return q.u >= maxU; })) {
    return;
  }
  // Here inside means that the rectangle lies within the triangle, not the reverse. It holds until
  // some edge has a rectangle corner on its outer side.
  inside = true;
  const Point rectCorners[4] = {{minU, minV}, {maxU, minV}, {minU, maxV}, {maxU, maxV}};
  for (int k = 0; k < 3; ++k) {
    const Point& a = p[k];
    const Point& b = p[(k + 1) % 3];
    const Point& o = p[(k + 2) % 3];
    // The edge's line is nu * u + nv * v = c. The flip below puts the third corner on the
    // non-negative side, so the test works for either winding.
    double nu = -(b.v - a.v), nv = b.u - a.u;
    double c = nu * a.u + nv * a.v;
    if (nu * o.u + nv * o.v - c < 0.0) {
      nu = -nu;
      nv = -nv;
      c = -c;
    }
    bool allOutside = true, allInside = true;
    for (const Point& q : rectCorners) {
      const double value = nu * q.u + nv * q.v - c;
      allOutside = allOutside && value <= 0.0;
      allInside = allInside && value >= 0.0;
    }
    // This edge separates the two shapes. An edge of zero length gives a zero normal and the value
    // 0 for every corner, so it ends here too.
    if (allOutside) {
      inside = false;
      return;
    }
    if (!allInside) inside = false;
  }
  overlaps = true;
}

uint32_t BitLength(uint32_t value) {
  uint32_t bits = 0;
  for (; value != 0; value >>= 1) ++bits;
  return bits;
}

// Spreads the low 16 bits of value to the even bit positions.
uint32_t SpreadBits(uint32_t value) {
  value &= 0xffffu;
  value = (value | (value << 8)) & 0x00ff00ffu;
  value = (value | (value << 4)) & 0x0f0f0f0fu;
  value = (value | (value << 2)) & 0x33333333u;
  value = (value | (value << 1)) & 0x55555555u;
  return value;
}

// Inverse of SpreadBits: packs the even bits together and drops the odd ones. 57 (111001 in
// binary) gives 5, and 57 >> 1 gives 6.
uint32_t GatherBits(uint32_t value) {
  value &= 0x55555555u;
  value = (value | (value >> 1)) & 0x33333333u;
  value = (value | (value >> 2)) & 0x0f0f0f0fu;
  value = (value | (value >> 4)) & 0x00ff00ffu;
  value = (value | (value >> 8)) & 0x0000ffffu;
  return value;
}

// A code has two leading marker bits and two bits per level, so the root is 3 (level 0) and 57,
// with six bits, is at level 2.
uint32_t LevelOfCode(uint32_t code) { return (BitLength(code) - 2) / 2; }

}  // namespace

// The sides are inverted so that the first finite point expanded into it sets all four.
UVRect EmptyUVRect() { return UVRect{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX}; }

void ExpandUVRect(UVRect& rect, const MeshvaneVector2<float>& point) {
  if (point.x < rect.minU) rect.minU = point.x;
  if (point.y < rect.minV) rect.minV = point.y;
  if (point.x > rect.maxU) rect.maxU = point.x;
  if (point.y > rect.maxV) rect.maxV = point.y;
}

UVRect GetTriangleTexCoordBounds(const UVTriangle& triangle) {
  UVRect rect = EmptyUVRect();
  for (const MeshvaneVector2<float>& corner : triangle.corners) ExpandUVRect(rect, corner);
  return rect;
}

void TriangleRectOverlap(const UVTriangle& triangle, const UVRect& rect, uint8_t& overlaps, uint8_t& inside) {
  const double bounds[4] = {rect.minU, rect.minV, rect.maxU, rect.maxV};
  bool overlapping, within;
  ClassifyTriangleAgainstRect(triangle, bounds, overlapping, within);
  overlaps = overlapping ? 1 : 0;
  inside = within ? 1 : 0;
}

// Looks only along the edges of a, so false does not prove an overlap: callers need the test in
// both orders.
bool IsSeparatedByEdgeOf(const UVTriangle& a, const UVTriangle& b) {
  for (int k = 0; k < 3; ++k) {
    const Point p = Corner(a, k), q = Corner(a, (k + 1) % 3), o = Corner(a, (k + 2) % 3);
    double du = q.u - p.u, dv = q.v - p.v;
    const double length = std::sqrt(du * du + dv * dv);
    if (length != 0.0) {
      du /= length;
      dv /= length;
    } else {
      // With a zero normal each finite corner of b measures 0 and passes the tolerance, so a
      // zero-length edge separates a from b.
      du = dv = 0.0;
    }
    double nu = -dv, nv = du;
    double c = nu * p.u + nv * p.v;
    if (nu * o.u + nv * o.v - c < 0.0) {
      nu = -nu;
      nv = -nv;
      c = -c;
    }
    bool separated = true;
    for (int i = 0; i < 3 && separated; ++i) {
      const Point r = Corner(b, i);
      separated = nu * r.u + nv * r.v - c <= kSeparationTolerance;
    }
    if (separated) return true;
  }
  return false;
}

bool IsAnyTexCoordNonFinite(const MeshvaneVector2<float>* texCoords, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(texCoords[i].x) || !std::isfinite(texCoords[i].y)) return true;
  }
  return false;
}

void TexCoordTriangleQuadtree::Build(const std::vector<UVTriangle>& records) {
  _items.clear();
  _cellItems.Clear();
  _childMasks.Clear();
  double minU = DBL_MAX, minV = DBL_MAX, maxU = -DBL_MAX, maxV = -DBL_MAX;
  for (const UVTriangle& record : records) {
    const UVRect r = GetTriangleTexCoordBounds(record);
    // An infinite bound would make the square infinite and the normalised coordinates useless. The
    // record is left out of the extent but still inserted below.
    if (!std::isfinite(r.minU) || !std::isfinite(r.minV) || !std::isfinite(r.maxU) || !std::isfinite(r.maxV)) {
      continue;
    }
    minU = std::min(minU, double(r.minU));
    minV = std::min(minV, double(r.minV));
    maxU = std::max(maxU, double(r.maxU));
    maxV = std::max(maxV, double(r.maxV));
  }
  // No record gave an extent, so the unit square stands in.
  if (minU > maxU || minV > maxV) {
    minU = minV = 0.0;
    maxU = maxV = 1.0;
  }
  _side = std::max(maxU - minU, maxV - minV);
  // Records that all coincide in one point would give a square of side 0, whose normalised
  // coordinates divide by zero.
  if (_side == 0.0) _side = 1.0;
  // The square is centred on the extent: u from 0 to 4 and v from 0 to 2 give side 4 and corner
  // (0, -1).
  _cornerU = (minU + maxU) * 0.5 - _side * 0.5;
  _cornerV = (minV + maxV) * 0.5 - _side * 0.5;
  _items.reserve(records.size());
  _childMasks.Reserve(records.size());
  for (const UVTriangle& record : records) Insert(record);
}

void TexCoordTriangleQuadtree::NormalizeBounds(const UVTriangle& record, double (&bounds)[4]) const {
  const UVRect r = GetTriangleTexCoordBounds(record);
  bounds[0] = (double(r.minU) - _cornerU) / _side;
  bounds[1] = (double(r.minV) - _cornerV) / _side;
  bounds[2] = (double(r.maxU) - _cornerU) / _side;
  bounds[3] = (double(r.maxV) - _cornerV) / _side;
}

UVRect TexCoordTriangleQuadtree::NormalizeBounds(const UVTriangle& record) const {
  double bounds[4];
  NormalizeBounds(record, bounds);
  return UVRect{float(bounds[0]), float(bounds[1]), float(bounds[2]), float(bounds[3])};
}

void TexCoordTriangleQuadtree::ComputeCellCode(const UVTriangle& record, uint32_t& code, uint32_t& level) const {
  double bounds[4];
  NormalizeBounds(record, bounds);
  constexpr double kScale = double(1u << kMaximumLevel);
  uint32_t axisLevel[2], axisCoordinate[2];
  for (int axis = 0; axis < 2; ++axis) {
    const double lower = bounds[axis], upper = bounds[axis + 2];
    // Written so that a NaN also goes to the root.
    if (!(lower >= 0.0 && upper < 1.0)) {
      // Level 0 on one axis forces the whole record into the root, as the lower level wins below.
      // This also catches a record whose upper bound reaches 1, the far border of the square.
      axisLevel[axis] = 0;
      axisCoordinate[axis] = 0;
      continue;
    }
    const uint32_t a = static_cast<uint32_t>(lower * kScale);
    const uint32_t b = static_cast<uint32_t>(upper * kScale);
    // The leading bits that a and b share name the deepest interval holding both ends. With four
    // levels, 5 (0101) and 6 (0110) differ in the last two bits, giving level 2 and coordinate 5
    // >> 2 = 1.
    axisLevel[axis] = kMaximumLevel - BitLength(a ^ b);
    axisCoordinate[axis] = a >> (kMaximumLevel - axisLevel[axis]);
  }
  // A cell has one level for both axes, so the finer axis drops its extra low bits to reach the
  // coarser one.
  level = std::min(axisLevel[0], axisLevel[1]);
  const uint32_t x = axisCoordinate[0] >> (axisLevel[0] - level);
  const uint32_t y = axisCoordinate[1] >> (axisLevel[1] - level);
  // The marker bit above each coordinate keeps equal coordinates on different levels apart. At
  // level 2, x = 1 and y = 2 become 5 and 6, which interleave to 57. Each axis needs level + 1
  // bits and SpreadBits keeps 16, so kMaximumLevel must not exceed 15.
  code = SpreadBits(x | (1u << level)) | (SpreadBits(y | (1u << level)) << 1);
}

void TexCoordTriangleQuadtree::ComputeCellBounds(uint32_t code, double (&bounds)[4]) const {
  const uint32_t level = LevelOfCode(code);
  // The mask removes the marker bit: for code 57, 5 & 3 gives x = 1 and 6 & 3 gives y = 2.
  const uint32_t x = GatherBits(code) & ((1u << level) - 1);
  const uint32_t y = GatherBits(code >> 1) & ((1u << level) - 1);
  const double size = _side / double(1u << level);
  bounds[0] = _cornerU + double(x) * size;
  bounds[1] = _cornerV + double(y) * size;
  bounds[2] = _cornerU + double(x + 1) * size;
  bounds[3] = _cornerV + double(y + 1) * size;
}

UVRect TexCoordTriangleQuadtree::GetCellBounds(uint32_t code) const {
  double bounds[4];
  ComputeCellBounds(code, bounds);
  return UVRect{float(bounds[0]), float(bounds[1]), float(bounds[2]), float(bounds[3])};
}

void TexCoordTriangleQuadtree::Insert(const UVTriangle& record) {
  uint32_t code, level;
  ComputeCellCode(record, code, level);
  // The index is taken before the push, so it is the slot the record is about to fill.
  _cellItems.Add(code, static_cast<uint32_t>(_items.size()));
  _items.push_back(record);
  if (_childMasks.Contains(code)) return;
  _childMasks[code] = 0;
  // Marks the path up to the first ancestor that already lists it; ancestors of a cell that was
  // already in the tree already lead to it.
  for (; level > 0; --level) {
    const uint32_t parent = code >> 2;
    const uint8_t bit = uint8_t(1u << (code & 3));
    // This has to be asked before the indexing below, which adds a missing parent.
    const bool existed = _childMasks.Contains(parent);
    uint8_t& mask = _childMasks[parent];
    if ((mask & bit) != 0) return;
    mask |= bit;
    if (existed) return;
    code = parent;
  }
}

// Returns whether an overlap was found. A visitor that returns false ends the search at once, and
// the result is then true.
bool TexCoordTriangleQuadtree::QueryOverlaps(const UVTriangle& query, const Visitor& visitor) const {
  bool found = false;
  // Tests the records of a cell; false when the visitor stopped the query.
  const auto visitCell = [&](uint32_t cell, bool withoutTest) {
    for (const uint32_t item : _cellItems.Values(cell)) {
      const UVTriangle& record = _items[item];
      // Edges of both triangles are needed: two triangles overlap only if none of the six
      // separates them.
      if (!withoutTest && (IsSeparatedByEdgeOf(query, record) || IsSeparatedByEdgeOf(record, query))) continue;
      found = true;
      if (!visitor(record)) return false;
    }
    return true;
  };
  const auto childMask = [&](uint32_t cell) -> uint8_t {
    const uint8_t* mask = _childMasks.Find(cell);
    return mask != nullptr ? *mask : 0;
  };

  uint32_t code, level;
  ComputeCellCode(query, code, level);
  for (uint32_t i = 0; i < level; ++i) {
    // Two bits are dropped per level. For code 57 the walk visits 3 with child 2, then 14 with
    // child 1.
    const uint32_t ancestor = code >> (2 * (level - i));
    const uint32_t child = (code >> (2 * (level - i - 1))) & 3;
    // Records in these larger cells can reach into the query's cell and need the edge tests.
    // Sibling cells are skipped because the query's box lies in a single child.
    if (!visitCell(ancestor, false)) return true;
    // Nothing is stored at or below the query's cell, so the search ends with what the ancestors
    // gave.
    if ((childMask(ancestor) & (1u << child)) == 0) return found;
  }

  std::deque<uint32_t> queue{code};
  while (!queue.empty()) {
    const uint32_t cell = queue.front();
    queue.pop_front();
    double bounds[4];
    ComputeCellBounds(cell, bounds);
    bool intersects, inside;
    ClassifyTriangleAgainstRect(query, bounds, intersects, inside);
    // Dropping the cell drops its whole subtree, since child cells lie within it.
    if (!intersects) continue;
    // When the cell lies wholly within the query triangle, a record that fits the cell does too,
    // so the edge tests are skipped.
    if (!visitCell(cell, inside)) return true;
    const uint8_t mask = childMask(cell);
    for (uint32_t j = 0; j < 4; ++j) {
      // Bit 0 of j picks the upper half in u and bit 1 the upper half in v, matching the
      // interleaving in ComputeCellCode.
      if ((mask & (1u << j)) != 0) queue.push_back(4 * cell + j);
    }
  }
  return found;
}

}  // namespace Meshvane
