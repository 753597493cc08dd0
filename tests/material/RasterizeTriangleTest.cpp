// The texture-space rasterizer: its fill rule on fixed cases, its block walk against a test of every
// pixel on random triangles, exact coverage of split squares, early stop and the refused sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "material/RasterizeTriangle.h"

using namespace Meshvane;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

struct Hit {
  uint32_t x, y;
  Vec3 barycentric;
  Vec3 perX, perY;
};

struct Walk {
  bool result = false;
  std::vector<Hit> hits;
};

Walk Rasterize(uint32_t width, uint32_t height, const Vec2 (&v)[3]) {
  Walk walk;
  int marker = 0;
  walk.result = RasterizeTriangle(
      {width, height}, v,
      [&](void* userData, uint32_t x, uint32_t y, const Vec3& b, const Vec3& perX, const Vec3& perY, float coverage) {
        EXPECT_EQ(userData, &marker);
        EXPECT_EQ(coverage, 1.0f);
        walk.hits.push_back({x, y, b, perX, perY});
        return true;
      },
      &marker);
  return walk;
}

uint64_t Key(uint32_t x, uint32_t y) { return uint64_t(y) << 32 | x; }

// The pixels whose corner (x, y) lies inside the triangle, found by testing every pixel of the page
// with exact integer edge functions in 28.4 fixed point: inside an edge means strictly inside, or on
// it when it is a left edge or a horizontal top edge of the triangle taken counter-clockwise on the
// page (rows growing downward).
std::vector<uint64_t> PixelsByTestingEach(uint32_t width, uint32_t height, const Vec2 (&v)[3]) {
  const float s = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
  const int order[3] = {s < 0.0f ? 2 : 0, s < 0.0f ? 0 : 2, 1};
  int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = std::llround(double(v[order[i]].x) * 16.0);
    Y[i] = std::llround(double(v[order[i]].y) * 16.0);
  }
  std::vector<uint64_t> pixels;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const int64_t px = 16 * int64_t(x), py = 16 * int64_t(y);
      bool inside = true;
      for (int e = 0; e < 3 && inside; ++e) {
        const int a = e, b = (e + 1) % 3;
        const int64_t dx = X[a] - X[b], dy = Y[a] - Y[b];
        const int64_t side = dy * (X[a] - px) - dx * (Y[a] - py);
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        inside = side > 0 || (side == 0 && topLeft);
      }
      if (inside) pixels.push_back(Key(x, y));
    }
  return pixels;
}

// The caller's barycentric coordinates of the pixel centre, in double precision.
void ExactBarycentric(const Vec2 (&v)[3], double px, double py, double (&b)[3]) {
  const double d =
      (double(v[1].x) - v[0].x) * (double(v[2].y) - v[0].y) - (double(v[1].y) - v[0].y) * (double(v[2].x) - v[0].x);
  b[1] = ((px - v[0].x) * (double(v[2].y) - v[0].y) - (py - v[0].y) * (double(v[2].x) - v[0].x)) / d;
  b[2] = ((double(v[1].x) - v[0].x) * (py - v[0].y) - (double(v[1].y) - v[0].y) * (px - v[0].x)) / d;
  b[0] = 1.0 - b[1] - b[2];
}

std::vector<uint64_t> Keys(const Walk& walk) {
  std::vector<uint64_t> keys;
  for (const Hit& h : walk.hits) keys.push_back(Key(h.x, h.y));
  return keys;
}

}  // namespace

TEST(RasterizeTriangle, PageSidesMustBeAtLeast16AndMultiplesOf8) {
  const Vec2 v[3] = {Vec2(0, 0), Vec2(8, 0), Vec2(0, 8)};
  struct Case {
    uint32_t width, height;
    bool accepted;
  };
  const Case cases[] = {
      {100, 100, false},
      {8, 8, false},
      {16, 12, false},
      {15, 16, false},
      {16, 100, false},
      {0, 16, false},
      {16, 16, true},
      {24, 16, true},
      {16, 24, true},
      {1024, 1024, true},
      {kRasterizeMaxSide, 16, true},
      {kRasterizeMaxSide + 8, 16, false},
      {16, 0xfffffff8u, false},
  };
  for (const Case& c : cases) {
    const Walk walk = Rasterize(c.width, c.height, v);
    EXPECT_EQ(walk.result, c.accepted) << c.width << " x " << c.height;
    EXPECT_EQ(walk.hits.size(), c.accepted ? 36u : 0u) << c.width << " x " << c.height;
  }
}

TEST(RasterizeTriangle, RefusesVerticesThatAreNotFiniteOrTooFarAndTrianglesWithoutArea) {
  const float inf = INFINITY, nan = NAN, far = float(kRasterizeMaxSide) * 2.0f;
  const Vec2 cases[][3] = {
      {Vec2(0, 0), Vec2(16, 0), Vec2(inf, 16)},  {Vec2(nan, 0), Vec2(16, 0), Vec2(0, 16)},
      {Vec2(0, 0), Vec2(16, -inf), Vec2(0, 16)}, {Vec2(0, 0), Vec2(far, 0), Vec2(0, 16)},
      {Vec2(0, 0), Vec2(16, 0), Vec2(0, -far)},  {Vec2(1, 1), Vec2(5, 5), Vec2(9, 9)},  // collinear
      {Vec2(3, 3), Vec2(3, 3), Vec2(3, 3)},
  };
  for (const auto& v : cases) {
    const Walk walk = Rasterize(32, 32, v);
    EXPECT_FALSE(walk.result);
    EXPECT_TRUE(walk.hits.empty());
  }
  // Far outside the page but within reach: accepted, clipped to nothing.
  const Vec2 outside[3] = {Vec2(-1e6f, -1e6f), Vec2(-1e6f + 50, -1e6f), Vec2(-1e6f, -1e6f + 50)};
  const Walk walk = Rasterize(32, 32, outside);
  EXPECT_TRUE(walk.result);
  EXPECT_TRUE(walk.hits.empty());
}

TEST(RasterizeTriangle, TopLeftRuleOnARightTriangleInEveryVertexOrder) {
  const Vec2 corners[3] = {Vec2(0, 0), Vec2(16, 0), Vec2(0, 16)};
  int permutation[3] = {0, 1, 2};
  std::map<uint64_t, Vec3> reference;  // barycentric triple per pixel with respect to the corners
  do {
    const Vec2 v[3] = {corners[permutation[0]], corners[permutation[1]], corners[permutation[2]]};
    const Walk walk = Rasterize(16, 16, v);
    ASSERT_TRUE(walk.result);
    ASSERT_EQ(walk.hits.size(), 136u);
    for (const Hit& h : walk.hits) {
      // Corners on the left edge x = 0 and the top edge y = 0 are inside; on x + y = 16 they are not.
      EXPECT_LT(h.x + h.y, 16u);
      // The triple in the corners' own order.
      float byCorner[3];
      byCorner[permutation[0]] = h.barycentric.x;
      byCorner[permutation[1]] = h.barycentric.y;
      byCorner[permutation[2]] = h.barycentric.z;
      const Vec3 b(byCorner[0], byCorner[1], byCorner[2]);
      auto [it, inserted] = reference.emplace(Key(h.x, h.y), b);
      if (!inserted) {
        EXPECT_NEAR(it->second.x, b.x, 1e-6f);
        EXPECT_NEAR(it->second.y, b.y, 1e-6f);
        EXPECT_NEAR(it->second.z, b.z, 1e-6f);
      }
      // Pixel centre (x + 0.5, y + 0.5): weights of (16, 0) and (0, 16) are (x + 0.5) / 16 and (y + 0.5) / 16.
      EXPECT_NEAR(b.y, (h.x + 0.5f) / 16.0f, 1e-6f);
      EXPECT_NEAR(b.z, (h.y + 0.5f) / 16.0f, 1e-6f);
    }
  } while (std::next_permutation(permutation, permutation + 3));
  EXPECT_EQ(reference.size(), 136u);
}

TEST(RasterizeTriangle, BarycentricTripleBelongsToThePixelCentreAndMayLeaveZeroToOneAlongAnEdge) {
  // The left edge y = x / 2 runs below the triangle: pixels (2, 1), (4, 2), ... have their corner
  // on it and so belong to the triangle, but their centres lie below it.
  const Vec2 v[3] = {Vec2(0, 0), Vec2(16, 8), Vec2(16, 0)};
  const Walk walk = Rasterize(16, 16, v);
  ASSERT_TRUE(walk.result);
  bool outsideZeroToOne = false;
  for (const Hit& h : walk.hits) {
    double exact[3];
    ExactBarycentric(v, h.x + 0.5, h.y + 0.5, exact);
    EXPECT_NEAR(h.barycentric.x, exact[0], 1e-5);
    EXPECT_NEAR(h.barycentric.y, exact[1], 1e-5);
    EXPECT_NEAR(h.barycentric.z, exact[2], 1e-5);
    EXPECT_NEAR(h.barycentric.x + h.barycentric.y + h.barycentric.z, 1.0f, 1e-6f);
    outsideZeroToOne = outsideZeroToOne || h.barycentric.x < 0 || h.barycentric.y < 0 || h.barycentric.z < 0;
  }
  EXPECT_TRUE(outsideZeroToOne);
}

TEST(RasterizeTriangle, BlockWalkFindsThePixelsATestOfEveryPixelFinds) {
  std::mt19937 random(27);
  const std::pair<uint32_t, uint32_t> sizes[] = {{16, 16}, {24, 16}, {64, 40}, {128, 256}};
  int triangles = 0;
  for (const auto& [width, height] : sizes) {
    std::uniform_real_distribution<float> spreadX(-0.5f * width, 1.5f * width);
    std::uniform_real_distribution<float> spreadY(-0.5f * height, 1.5f * height);
    std::uniform_real_distribution<float> insideX(0.0f, float(width)), insideY(0.0f, float(height));
    std::uniform_int_distribution<int> kind(0, 3);
    for (int n = 0; n < 600; ++n) {
      Vec2 v[3];
      for (Vec2& p : v) {
        switch (kind(random)) {
          case 0: p = Vec2(spreadX(random), spreadY(random)); break;  // often clipped
          case 1: p = Vec2(insideX(random), insideY(random)); break;
          case 2:  // on the page border, as the callers' clamping puts it
            if (random() % 2)
              p = Vec2(random() % 2 ? float(width) : 0.0f, insideY(random));
            else
              p = Vec2(insideX(random), random() % 2 ? float(height) : 0.0f);
            break;
          default:  // on the 28.4 grid, where edges pass exactly through pixel corners
            p = Vec2(std::round(insideX(random) * 4) / 4, std::round(insideY(random) * 4) / 4);
        }
      }
      const Walk walk = Rasterize(width, height, v);
      const std::vector<uint64_t> expected = PixelsByTestingEach(width, height, v);
      if (!walk.result) {
        // Only a triangle without area in single precision is refused.
        const float s = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
        EXPECT_EQ(s, 0.0f);
        EXPECT_TRUE(walk.hits.empty());
        continue;
      }
      ++triangles;
      std::vector<uint64_t> found = Keys(walk);
      std::sort(found.begin(), found.end());
      ASSERT_EQ(found, expected) << "triangle " << n << " on " << width << " x " << height << ": (" << v[0].x << ", "
                                 << v[0].y << ") (" << v[1].x << ", " << v[1].y << ") (" << v[2].x << ", " << v[2].y
                                 << ")";
      for (const Hit& h : walk.hits) {
        ASSERT_LT(h.x, width);
        ASSERT_LT(h.y, height);
        // Rounding grows with the terms of the interpolation, which are large only for slivers.
        const double size = 1.0 + std::fabs((h.x - v[0].x) * h.perX.x) + std::fabs((h.y - v[0].y) * h.perY.x) +
                            std::fabs((h.x - v[0].x) * h.perX.y) + std::fabs((h.y - v[0].y) * h.perY.y);
        EXPECT_NEAR(h.barycentric.x + h.barycentric.y + h.barycentric.z, 1.0, 1e-6 * size);
        double exact[3];
        ExactBarycentric(v, h.x + 0.5, h.y + 0.5, exact);
        EXPECT_NEAR(h.barycentric.y, exact[1], 1e-5 * size);
        EXPECT_NEAR(h.barycentric.z, exact[2], 1e-5 * size);
      }
    }
  }
  EXPECT_GT(triangles, 2000);
}

TEST(RasterizeTriangle, WellShapedTrianglesHaveBarycentricTriplesSummingToOne) {
  std::mt19937 random(1183);
  std::uniform_real_distribution<float> centre(0.0f, 512.0f), radius(2.0f, 100.0f), angle(0.0f, 6.2831853f);
  for (int n = 0; n < 1000; ++n) {
    // Corners on a circle at least 60 degrees apart: no angle of the triangle is below 30 degrees.
    const float cx = centre(random), cy = centre(random), r = radius(random), a = angle(random);
    const float gaps[3] = {0.0f, 2.0944f + (angle(random) - 3.1416f) / 6.0f,
                           4.1888f + (angle(random) - 3.1416f) / 6.0f};
    Vec2 v[3];
    for (int i = 0; i < 3; ++i) v[i] = Vec2(cx + r * std::cos(a + gaps[i]), cy + r * std::sin(a + gaps[i]));
    if (n % 2) std::swap(v[1], v[2]);
    const Walk walk = Rasterize(512, 512, v);
    ASSERT_TRUE(walk.result);
    float worst = 0.0f;
    for (const Hit& h : walk.hits)
      worst = std::max(worst, std::fabs(h.barycentric.x + h.barycentric.y + h.barycentric.z - 1.0f));
    ASSERT_LE(worst, 1e-5f) << n;
  }
}

TEST(RasterizeTriangle, SquareSplitIntoTriangleFansCoversEveryPixelOnce) {
  std::mt19937 random(4096);
  const uint32_t width = 64, height = 48;
  for (int fan = 0; fan < 50; ++fan) {
    // Points along the border (the four corners and random ones), in order around the square, and
    // a hub inside; the triangles hub, p[i], p[i + 1] in a random vertex order.
    std::uniform_real_distribution<float> along(0.0f, 2.0f * (width + height));
    std::vector<float> t = {0.0f, float(width), float(width + height), float(2 * width + height)};
    for (int k = 0; k < 1 + fan % 12; ++k) t.push_back(fan % 3 ? along(random) : std::round(along(random)));
    std::sort(t.begin(), t.end());
    auto border = [&](float s) {
      if (s <= width) return Vec2(s, 0.0f);
      if (s <= width + height) return Vec2(float(width), s - width);
      if (s <= 2 * width + height) return Vec2(float(width) - (s - width - height), float(height));
      return Vec2(0.0f, float(height) - (s - 2 * width - height));
    };
    std::uniform_real_distribution<float> hubX(1.0f, width - 1.0f), hubY(1.0f, height - 1.0f);
    const Vec2 hub(hubX(random), hubY(random));
    std::vector<int> count(width * height, 0);
    for (size_t i = 0; i < t.size(); ++i) {
      Vec2 v[3] = {hub, border(t[i]), border(i + 1 < t.size() ? t[i + 1] : 2.0f * (width + height))};
      std::shuffle(v, v + 3, random);
      const Walk walk = Rasterize(width, height, v);
      for (const Hit& h : walk.hits) ++count[h.y * width + h.x];
    }
    for (uint32_t p = 0; p < width * height; ++p)
      ASSERT_EQ(count[p], 1) << "fan " << fan << ", pixel (" << p % width << ", " << p / width << ")";
  }
}

TEST(RasterizeTriangle, CallbackEndsTheWalk) {
  const Vec2 v[3] = {Vec2(0, 0), Vec2(64, 0), Vec2(0, 64)};
  for (int stopAt : {1, 2, 65, 300}) {
    int calls = 0;
    const bool result = RasterizeTriangle(
        {64, 64}, v,
        [&](void*, uint32_t, uint32_t, const Vec3&, const Vec3&, const Vec3&, float) { return ++calls < stopAt; },
        nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(calls, stopAt);
  }
  // An empty callback is a caller's error the standard way.
  EXPECT_THROW(RasterizeTriangle({64, 64}, v, RasterizeTrianglePixelCallback(), nullptr), std::bad_function_call);
}

TEST(RasterizeTriangle, BlocksAreVisitedRowByRowAndEachBlockRowByRow) {
  const Vec2 v[3] = {Vec2(-1, -1), Vec2(40, -1), Vec2(-1, 40)};
  const Walk walk = Rasterize(32, 32, v);
  ASSERT_TRUE(walk.result);
  auto orderKey = [](const Hit& h) { return std::make_tuple(h.y / 8, h.x / 8, h.y, h.x); };
  for (size_t i = 1; i < walk.hits.size(); ++i) EXPECT_LT(orderKey(walk.hits[i - 1]), orderKey(walk.hits[i]));
}

TEST(RasterizeTriangle, RowRangeHandsOverExactlyThoseRowsOfTheWholeWalk) {
  std::mt19937 random(31);
  const uint32_t width = 64, height = 72;
  std::uniform_real_distribution<float> spreadX(-0.5f * width, 1.5f * width), spreadY(-0.5f * height, 1.5f * height);
  // Bands at multiples of 8 (as band callers cut pages) and at odd rows (walked pixel by pixel).
  const std::pair<uint32_t, uint32_t> bands[] = {{0, 32}, {32, 64}, {64, 72}, {0, 13}, {13, 41}, {41, 72}, {70, 200}};
  for (int n = 0; n < 300; ++n) {
    Vec2 v[3];
    for (Vec2& p : v) p = Vec2(spreadX(random), spreadY(random));
    const Walk whole = Rasterize(width, height, v);
    for (const auto& [first, end] : bands) {
      std::vector<Hit> expected;
      for (const Hit& h : whole.hits)
        if (h.y >= first && h.y < end) expected.push_back(h);
      std::vector<Hit> found;
      const bool result = RasterizeTriangleRows(
          {width, height}, v, first, end,
          [&](void*, uint32_t x, uint32_t y, const Vec3& b, const Vec3& perX, const Vec3& perY, float) {
            found.push_back({x, y, b, perX, perY});
            return true;
          },
          nullptr);
      ASSERT_EQ(result, whole.result);
      // Within a row the order is the whole walk's; across block rows too, so the lists are equal.
      ASSERT_EQ(found.size(), expected.size()) << n;
      for (size_t i = 0; i < found.size(); ++i) {
        ASSERT_EQ(Key(found[i].x, found[i].y), Key(expected[i].x, expected[i].y)) << n;
        ASSERT_EQ(found[i].barycentric, expected[i].barycentric) << n;
      }
    }
  }
}
