#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "core/Random.h"
#include "uv/UVTriangleQuadtree.h"

using namespace Meshvane;

namespace {

using Vec2 = MeshvaneVector2<float>;

UVTriangle Tri(uint32_t face, Vec2 a, Vec2 b, Vec2 c) { return UVTriangle{face, {a, b, c}}; }

// Every record the query reports, by face.
std::multiset<uint32_t> Reported(const TexCoordTriangleQuadtree& tree, const UVTriangle& query) {
  std::multiset<uint32_t> faces;
  tree.QueryOverlaps(query, [&](const UVTriangle& t) {
    faces.insert(t.face);
    return true;
  });
  return faces;
}

// The pair rule over all records.
std::multiset<uint32_t> BruteForce(const std::vector<UVTriangle>& records, const UVTriangle& query) {
  std::multiset<uint32_t> faces;
  for (const UVTriangle& t : records) {
    if (DoUVTrianglesOverlapInterior(query, t)) faces.insert(t.face);
  }
  return faces;
}

}  // namespace

TEST(UVTriangleTests, BoundsRectangleAndSeparation) {
  const UVTriangle t = Tri(0, Vec2(0, 0), Vec2(4, 0), Vec2(0, 4));
  const UVRect bounds = GetTriangleTexCoordBounds(t);
  EXPECT_EQ(bounds.minU, 0.0f);
  EXPECT_EQ(bounds.maxU, 4.0f);
  EXPECT_EQ(bounds.maxV, 4.0f);
  const UVRect empty = EmptyUVRect();
  EXPECT_EQ(empty.minU, FLT_MAX);
  EXPECT_EQ(empty.maxV, -FLT_MAX);

  struct RectCase {
    const char* name;
    UVRect rect;
    uint8_t overlaps, inside;
  };
  const RectCase cases[] = {
      {"wholly inside", {0.5f, 0.5f, 1.0f, 1.0f}, 1, 1},
      {"straddling the long edge", {1.5f, 1.5f, 3.0f, 3.0f}, 1, 0},
      {"touching the left side", {-1.0f, 1.0f, 0.0f, 2.0f}, 0, 0},
      {"touching the long edge from outside", {2.0f, 2.0f, 3.0f, 3.0f}, 0, 0},
      {"beyond the long edge", {3.0f, 3.0f, 4.0f, 4.0f}, 0, 0},
      {"holding the triangle", {-1.0f, -1.0f, 5.0f, 5.0f}, 1, 0},
  };
  for (const RectCase& c : cases) {
    uint8_t overlaps = 9, inside = 9;
    TriangleRectOverlap(t, c.rect, overlaps, inside);
    EXPECT_EQ(overlaps, c.overlaps) << c.name;
    EXPECT_EQ(inside, c.inside) << c.name;
  }

  struct PairCase {
    const char* name;
    UVTriangle a, b;
    bool overlap;
  };
  const UVTriangle point = Tri(9, Vec2(1, 1), Vec2(1, 1), Vec2(1, 1));
  const PairCase pairs[] = {
      {"shared edge, third corners apart", t, Tri(1, Vec2(4, 0), Vec2(4, 4), Vec2(0, 4)), false},
      {"identical", t, t, true},
      {"one inside the other", t, Tri(1, Vec2(1, 1), Vec2(2, 1), Vec2(1, 2)), true},
      {"crossing", t, Tri(1, Vec2(1, -1), Vec2(2, -1), Vec2(1, 5)), true},
      {"corner on an edge from outside", t, Tri(1, Vec2(2, 2), Vec2(3, 3), Vec2(2, 4)), false},
      {"apart", t, Tri(1, Vec2(5, 5), Vec2(6, 5), Vec2(5, 6)), false},
      {"within 1e-6 across the shared edge", t, Tri(1, Vec2(4, 0), Vec2(4, 4), Vec2(-2e-7f, 4)), false},
      {"a point inside", t, point, false},
      {"inside a point", point, t, false},
  };
  for (const PairCase& c : pairs) {
    EXPECT_EQ(DoUVTrianglesOverlapInterior(c.a, c.b), c.overlap) << c.name;
    EXPECT_EQ(DoUVTrianglesOverlapInterior(c.b, c.a), c.overlap) << c.name << " (swapped)";
  }
  // A triangle whose corners coincide separates itself from everything when it is the first.
  EXPECT_TRUE(IsSeparatedByEdgeOf(point, t));

  const Vec2 finite[2] = {Vec2(1, 2), Vec2(3, 4)};
  const Vec2 infinite[2] = {Vec2(1, 2), Vec2(std::numeric_limits<float>::infinity(), 4)};
  const Vec2 nan[2] = {Vec2(std::nanf(""), 2), Vec2(3, 4)};
  EXPECT_FALSE(IsAnyTexCoordNonFinite(finite, 2));
  EXPECT_TRUE(IsAnyTexCoordNonFinite(infinite, 2));
  EXPECT_TRUE(IsAnyTexCoordNonFinite(nan, 2));
  EXPECT_FALSE(IsAnyTexCoordNonFinite(nan, 0));
}

TEST(TexCoordTriangleQuadtree, RootSquareCellCodesAndBounds) {
  TexCoordTriangleQuadtree tree;
  // The root is the square around the bounds, centred: bounds (0, 0)-(4, 2) give (0, -1)-(4, 3).
  tree.Build({Tri(0, Vec2(0, 0), Vec2(4, 0), Vec2(4, 2))});
  EXPECT_EQ(tree.GetRootCornerU(), 0.0f);
  EXPECT_EQ(tree.GetRootCornerV(), -1.0f);
  EXPECT_EQ(tree.GetRootSide(), 4.0f);
  uint32_t code, level;
  // It reaches the root's right side (normalised 1): root cell.
  tree.ComputeCellCode(Tri(0, Vec2(0, 0), Vec2(4, 0), Vec2(4, 2)), code, level);
  EXPECT_EQ(code, TexCoordTriangleQuadtree::kRootCode);
  EXPECT_EQ(level, 0u);
  // A small triangle in the lower left quarter of the lower left quarter: level 2, x = y = 0.
  tree.ComputeCellCode(Tri(1, Vec2(0.1f, -0.9f), Vec2(0.5f, -0.9f), Vec2(0.1f, -0.5f)), code, level);
  EXPECT_EQ(level, 2u);
  EXPECT_EQ(code, 4u * (4u * 3u + 0u) + 0u);
  const UVRect cell = tree.GetCellBounds(code);
  EXPECT_EQ(cell.minU, 0.0f);
  EXPECT_EQ(cell.minV, -1.0f);
  EXPECT_EQ(cell.maxU, 1.0f);
  EXPECT_EQ(cell.maxV, 0.0f);
  // The upper right child of the root has code 4 * 3 + 3.
  const UVRect upperRight = tree.GetCellBounds(15);
  EXPECT_EQ(upperRight.minU, 2.0f);
  EXPECT_EQ(upperRight.minV, 1.0f);
  const UVRect normalised = tree.NormalizeBounds(Tri(1, Vec2(0, -1), Vec2(2, -1), Vec2(0, 1)));
  EXPECT_EQ(normalised.minU, 0.0f);
  EXPECT_EQ(normalised.maxU, 0.5f);
  EXPECT_EQ(normalised.maxV, 0.5f);

  // No records: the unit square, and nothing is found.
  TexCoordTriangleQuadtree empty;
  empty.Build({});
  EXPECT_EQ(empty.GetRootSide(), 1.0f);
  EXPECT_EQ(empty.GetRootCornerU(), 0.0f);
  EXPECT_FALSE(empty.QueryOverlaps(Tri(0, Vec2(-5, -5), Vec2(5, -5), Vec2(0, 5)),
                                   [](const UVTriangle&) { return true; }));

  // Records that all coincide in one point: a square of side 1 around it.
  TexCoordTriangleQuadtree point;
  point.Build({Tri(0, Vec2(2, 3), Vec2(2, 3), Vec2(2, 3)), Tri(1, Vec2(2, 3), Vec2(2, 3), Vec2(2, 3))});
  EXPECT_EQ(point.GetRootSide(), 1.0f);
  EXPECT_EQ(point.GetRootCornerU(), 1.5f);
  EXPECT_EQ(point.GetRootCornerV(), 2.5f);
  EXPECT_TRUE(Reported(point, Tri(0, Vec2(2, 3), Vec2(2, 3), Vec2(2, 3))).empty());
}

TEST(TexCoordTriangleQuadtree, QueriesReportOverlapsAndStopWhenTheVisitorSaysSo) {
  const std::vector<UVTriangle> records = {
      Tri(0, Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)),      Tri(1, Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)),
      Tri(2, Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)),      Tri(3, Vec2(3, 3), Vec2(4, 3), Vec2(3, 4)),
      Tri(4, Vec2(0.2f, 0.2f), Vec2(0.3f, 0.2f), Vec2(0.2f, 0.3f))};
  TexCoordTriangleQuadtree tree;
  tree.Build(records);
  // Face 0 meets itself, its identical twin 2 and the small triangle inside it, not its neighbour 1
  // across the shared edge.
  EXPECT_EQ(Reported(tree, records[0]), (std::multiset<uint32_t>{0, 2, 4}));
  EXPECT_EQ(Reported(tree, records[1]), (std::multiset<uint32_t>{1}));
  EXPECT_EQ(Reported(tree, records[3]), (std::multiset<uint32_t>{3}));
  int calls = 0;
  EXPECT_TRUE(tree.QueryOverlaps(records[0], [&](const UVTriangle&) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(tree.QueryOverlaps(Tri(9, Vec2(5, 5), Vec2(6, 5), Vec2(5, 6)), [](const UVTriangle&) { return true; }));
}

// On random sets every query reports exactly the records of the pair rule.
TEST(TexCoordTriangleQuadtree, EveryQueryEqualsTheBruteForcePairTest) {
  RandomSequence random(7);
  const auto uniform = [&](float low, float high) {
    return low + (high - low) * float(random.Next()) / float(kRandomMax);
  };
  for (int trial = 0; trial < 12; ++trial) {
    std::vector<UVTriangle> records;
    // A jittered grid triangulation: every inner edge shared by two triangles.
    const int cells = 4 + trial % 5;
    std::vector<Vec2> points;
    for (int j = 0; j <= cells; ++j) {
      for (int i = 0; i <= cells; ++i) {
        const float jitter = (i > 0 && j > 0 && i < cells && j < cells) ? 0.3f : 0.0f;
        points.emplace_back(float(i) + uniform(-jitter, jitter), float(j) + uniform(-jitter, jitter));
      }
    }
    for (int j = 0; j < cells; ++j) {
      for (int i = 0; i < cells; ++i) {
        const int a = j * (cells + 1) + i, b = a + 1, c = a + cells + 2, d = a + cells + 1;
        records.push_back(Tri(uint32_t(records.size()), points[a], points[b], points[c]));
        records.push_back(Tri(uint32_t(records.size()), points[a], points[c], points[d]));
      }
    }
    // Loose triangles of every size, some duplicated, some along the upper sides of the root.
    for (int k = 0; k < 40; ++k) {
      const Vec2 p(uniform(-1, float(cells) + 1), uniform(-1, float(cells) + 1));
      const float size = k % 3 == 0 ? uniform(0.001f, 0.05f) : uniform(0.1f, 3.0f);
      records.push_back(Tri(uint32_t(records.size()), p, Vec2(p.x + size, p.y + uniform(-size, size)),
                            Vec2(p.x + uniform(-size, size), p.y + size)));
      if (k % 7 == 0) {
        UVTriangle twin = records.back();
        twin.face = uint32_t(records.size());
        records.push_back(twin);
      }
    }
    const float top = float(cells) + 1 + 3.0f;
    records.push_back(Tri(uint32_t(records.size()), Vec2(0, top - 1), Vec2(1, top), Vec2(0.5f, top - 0.5f)));
    records.push_back(Tri(uint32_t(records.size()), Vec2(top - 1, 0), Vec2(top, 0.5f), Vec2(top - 0.5f, 1)));

    TexCoordTriangleQuadtree tree;
    tree.Build(records);
    for (const UVTriangle& query : records) {
      ASSERT_EQ(Reported(tree, query), BruteForce(records, query)) << "trial " << trial << " face " << query.face;
    }
    for (int k = 0; k < 50; ++k) {
      const Vec2 p(uniform(-2, float(cells) + 2), uniform(-2, float(cells) + 2));
      const float size = uniform(0.01f, 4.0f);
      const UVTriangle query = Tri(1000, p, Vec2(p.x + size, p.y), Vec2(p.x, p.y + size));
      ASSERT_EQ(Reported(tree, query), BruteForce(records, query)) << "trial " << trial << " query " << k;
    }
  }
  // The all-coincident set.
  std::vector<UVTriangle> points;
  for (uint32_t k = 0; k < 5; ++k) points.push_back(Tri(k, Vec2(1, 1), Vec2(1, 1), Vec2(1, 1)));
  TexCoordTriangleQuadtree tree;
  tree.Build(points);
  for (const UVTriangle& query : points) EXPECT_EQ(Reported(tree, query), BruteForce(points, query));
  // The one place the tree goes beyond the pair rule: records of a cell lying wholly inside the
  // query count without a test, so points strictly inside a large query are reported, which the
  // pair rule (a point separates itself from everything) would not.
  const UVTriangle around = Tri(9, Vec2(0, 0), Vec2(3, 0), Vec2(0, 3));
  EXPECT_TRUE(BruteForce(points, around).empty());
  EXPECT_EQ(Reported(tree, around), (std::multiset<uint32_t>{0, 1, 2, 3, 4}));
}
