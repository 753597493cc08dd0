// Coverage after rasterisation: growth ring by ring against the rule written out plainly, the
// padding mask, the listed-texel fill and the rescaling of a 16-bit page to its covered range.
#include "bake/CoverageGrowth.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <random>

#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "material/TypedTexturePage.h"

using namespace Meshvane;
using namespace baketest;

namespace {

// The four scratch pages of a context, copied out.
struct Scratch {
  std::vector<Vec3> positions, barycentrics, normals;
  std::vector<uint32_t> faces;
  bool operator==(const Scratch& o) const {
    const auto same = [](const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
    };
    return same(positions, o.positions) && same(barycentrics, o.barycentrics) && same(normals, o.normals) &&
           faces == o.faces;
  }
};

Scratch Copy(const BakeContext& context) {
  const uint64_t n = context.TexelCount();
  Scratch s;
  s.positions.assign(context.TexelPositions.GetPixels(), context.TexelPositions.GetPixels() + n);
  s.barycentrics.assign(context.TexelBarycentrics.GetPixels(), context.TexelBarycentrics.GetPixels() + n);
  s.normals.assign(context.TexelNormals.GetPixels(), context.TexelNormals.GetPixels() + n);
  for (uint64_t t = 0; t < n; ++t) s.faces.push_back(context.TexelFaces.GetPixels()[t][0]);
  return s;
}

// The growth as its rule reads, scanning the whole page once per ring: every uncovered texel next
// to coverage made before the ring takes the face with the most such neighbours (rows y - 1 to
// y + 1, columns x - 1 to x + 1 within a row); on a tie the face that reached that count first in
// this order. It takes that face's neighbours' sums (in double, in this order) over their count.
void ReferenceGrowth(Scratch& s, uint32_t width, uint32_t height, uint32_t rings) {
  const auto covered = [&](uint64_t t) { return s.normals[t].x != kUncoveredTexelValue; };
  for (uint32_t ring = 0; ring < rings; ++ring) {
    const Scratch before = s;
    const auto coveredBefore = [&](uint64_t t) { return before.normals[t].x != kUncoveredTexelValue; };
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint64_t t = uint64_t(y) * width + x;
        if (covered(t)) continue;
        struct Sum {
          uint32_t face, count;
          Vec3d position, barycentric, normal;
        };
        std::vector<Sum> sums;
        int best = -1;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            const uint64_t n = uint64_t(ny) * width + uint64_t(nx);
            if (!coveredBefore(n)) continue;
            size_t k = 0;
            while (k < sums.size() && sums[k].face != before.faces[n]) ++k;
            if (k == sums.size()) sums.push_back(Sum{before.faces[n], 0, Vec3d(0, 0, 0), Vec3d(0, 0, 0), Vec3d(0, 0, 0)});
            Sum& sum = sums[k];
            const Vec3& p = before.positions[n];
            const Vec3& b = before.barycentrics[n];
            const Vec3& m = before.normals[n];
            sum.position += Vec3d(p.x, p.y, p.z);
            sum.barycentric += Vec3d(b.x, b.y, b.z);
            sum.normal += Vec3d(m.x, m.y, m.z);
            ++sum.count;
            if (best < 0 || sum.count > sums[best].count) best = int(k);
          }
        }
        if (best < 0) continue;
        const Sum& w = sums[best];
        const auto mean = [&w](const Vec3d& v) {
          return Vec3(float(v.x / w.count), float(v.y / w.count), float(v.z / w.count));
        };
        s.positions[t] = mean(w.position);
        s.barycentrics[t] = mean(w.barycentric);
        s.normals[t] = mean(w.normal);
        s.faces[t] = w.face;
      }
    }
  }
}

// Marks a texel covered by `face` with values that tell texels apart.
void Cover(BakeContext& context, uint32_t x, uint32_t y, uint32_t face) {
  const uint64_t t = context.TexelIndex(x, y);
  context.TexelPositions.GetPixels()[t] = Vec3(float(x), float(y), float(face));
  context.TexelBarycentrics.GetPixels()[t] = Vec3(0.25f, 0.5f, 0.25f);
  context.TexelNormals.GetPixels()[t] = Vec3(0.0f, 0.6f, 0.8f);
  context.TexelFaces.GetPixels()[t][0] = face;
}

class CoverageGrowthTest : public meshtest::LogTest {};

}  // namespace

TEST_F(CoverageGrowthTest, GrowthEqualsTheRingByRingRuleOnRandomLayouts) {
  struct Case {
    uint32_t width, height, triangles, seed;
  };
  // The large page has rings of thousands of texels, which are computed in parallel.
  for (const Case& c : {Case{64, 48, 12, 1}, Case{40, 16, 3, 2}, Case{512, 256, 40, 3}}) {
    MeshvaneMesh target = RandomTexturedMesh(c.triangles, c.seed, 0.0f, 1.0f, int32_t(c.seed % 2));
    for (const uint32_t rings : {0u, 1u, 2u, 10u}) {
      BakeContext context(&target, &target, c.width, c.height);
      Rasterize(context, target);
      Scratch expected = Copy(context);
      const Scratch rasterised = expected;
      ReferenceGrowth(expected, c.width, c.height, rings);
      BakeOperation(nullptr).ExtendCoverage(context, rings);
      const Scratch grown = Copy(context);
      EXPECT_TRUE(grown == expected) << c.width << " x " << c.height << ", " << rings << " rings";
      EXPECT_EQ(grown == rasterised, rings == 0) << c.width << " x " << c.height << ", " << rings << " rings";
    }
  }
}

TEST_F(CoverageGrowthTest, GutterTexelTakesTheMajorityFaceAndOnATieTheFirstToReachIt) {
  // Columns 0 to 6 belong to one face, 8 to 15 to another; column 7 is the gutter. Its texels see
  // three texels of each face (two in the border rows): a tie, which the left face reaches first.
  // Rows 2 to 4 see a left texel fewer, so the right face wins there; rows 9 to 11 a right one.
  for (const bool swap : {false, true}) {
    const uint32_t left = swap ? 3 : 7, right = swap ? 7 : 3;
    MeshvaneMesh mesh = meshtest::MakeQuad();
    BakeContext context(&mesh, &mesh, 16, 16);
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        if (x == 7 || (x == 8 && y == 10) || (x == 6 && y == 3)) continue;
        Cover(context, x, y, x < 7 ? left : right);
      }
    }
    BakeOperation(nullptr).ExtendCoverage(context, 1);
    for (uint32_t y = 0; y < 16; ++y) {
      const uint32_t expected = y >= 2 && y <= 4 ? right : left;
      EXPECT_EQ(FaceAt(context, 7, y), expected) << "row " << y << (swap ? ", faces swapped" : "");
    }
    // A tie takes the mean of the winning face's neighbours: rows y - 1 to y + 1 of column 6.
    const Vec3 position = context.TexelPositions.GetPixels()[context.TexelIndex(7, 7)];
    EXPECT_EQ(position, Vec3(6.0f, 7.0f, float(left)));
    const Vec3 border = context.TexelPositions.GetPixels()[context.TexelIndex(7, 0)];
    EXPECT_EQ(border, Vec3(6.0f, 0.5f, float(left)));
    // The texels left out next to the gutter are filled in the same ring from their own side.
    EXPECT_EQ(FaceAt(context, 8, 10), right);
    EXPECT_EQ(FaceAt(context, 6, 3), left);
  }
}

TEST_F(CoverageGrowthTest, APageWithoutCoverageIsLeftAsItIs) {
  MeshvaneMesh mesh = meshtest::MakeQuad();
  BakeContext context(&mesh, &mesh, 24, 16);
  const Scratch before = Copy(context);
  BakeOperation(nullptr).ExtendCoverage(context, 5);
  EXPECT_TRUE(Copy(context) == before);

  // A page covered everywhere has nothing to grow into.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 24; ++x) Cover(context, x, y, x % 3);
  const Scratch full = Copy(context);
  BakeOperation(nullptr).ExtendCoverage(context, 5);
  EXPECT_TRUE(Copy(context) == full);
}

TEST_F(CoverageGrowthTest, PaddingMaskIsTheCoverageWithoutTheMissedTexels) {
  MeshvaneMesh mesh = meshtest::MakeQuad();
  BakeContext context(&mesh, &mesh, 40, 3);
  Cover(context, 0, 0, 0);
  Cover(context, 33, 0, 0);
  Cover(context, 39, 2, 0);
  Cover(context, 5, 1, 0);
  // One missed texel is covered, one is not, one lies outside the page.
  const TexelMask mask = BuildPaddingMask(context, {{5, 1}, {6, 1}, {40, 0}, {0, 3}});
  EXPECT_EQ(mask.GetWidth(), 40u);
  EXPECT_EQ(mask.GetHeight(), 3u);
  EXPECT_EQ(mask.CountSet(), 3u);
  // Texel (x, y) is bit y W + x, bit b in word b / 32 at b % 32.
  EXPECT_EQ(mask.GetWords(), (std::vector<uint32_t>{1u, 1u << 1, 0u, 1u << 23}));
  EXPECT_TRUE(mask.Test(39, 2));
  EXPECT_FALSE(mask.Test(5, 1));
  const std::vector<bool> flags = mask.ToTexelFlags();
  ASSERT_EQ(flags.size(), 120u);
  for (uint32_t b = 0; b < 120; ++b) EXPECT_EQ(flags[b], b == 0 || b == 33 || b == 119) << b;
}

TEST_F(CoverageGrowthTest, DilateListedTexelsChangesExactlyTheListedTexels) {
  TexturePageFloat32RGBA page(TexturePageType::Color);
  page.Allocate(24, 16);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 24; ++x)
      page.SetPixel(x, y, MeshvaneColorRGBA<float>(value(random), value(random), value(random), 1.0f));
  TexturePageFloat32RGBA before(TexturePageType::Color);
  before.CopyFrom(&page);

  // Isolated texels, one twice, one on the border, and one outside the page (ignored).
  const std::vector<TexelCoordinate> listed = {{3, 4}, {10, 10}, {3, 4}, {23, 0}, {30, 2}};
  BakeOperation(nullptr).DilateListedTexels(page, listed);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 24; ++x) {
      const bool isListed = (x == 3 && y == 4) || (x == 10 && y == 10) || (x == 23 && y == 0);
      const MeshvaneColorRGBA<float> now = page.GetPixel(x, y), old = before.GetPixel(x, y);
      if (!isListed) {
        EXPECT_EQ(std::memcmp(&now, &old, sizeof(now)), 0) << x << ", " << y;
        continue;
      }
      // The mean of the eight (or, on the border, five) neighbours.
      double sum[3] = {0, 0, 0};
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = int(x) + dx, ny = int(y) + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= 24 || ny >= 16) continue;
          const MeshvaneColorRGBA<float> n = before.GetPixel(nx, ny);
          sum[0] += n.r, sum[1] += n.g, sum[2] += n.b;
          ++count;
        }
      }
      EXPECT_NEAR(now.r, sum[0] / count, 1e-6) << x << ", " << y;
      EXPECT_NEAR(now.g, sum[1] / count, 1e-6) << x << ", " << y;
      EXPECT_NEAR(now.b, sum[2] / count, 1e-6) << x << ", " << y;
    }
  }

  // Nothing listed inside the page: nothing changes.
  before.CopyFrom(&page);
  BakeOperation(nullptr).DilateListedTexels(page, {{24, 0}, {0, 16}});
  EXPECT_EQ(std::memcmp(page.GetPixels(), before.GetPixels(), 24 * 16 * sizeof(float) * 4), 0);
}

TEST_F(CoverageGrowthTest, NormalizePageToCoveredRangeRescalesCoveredTexelsToTheMaskedRange) {
  MeshvaneMesh mesh = meshtest::MakeQuad();
  BakeContext context(&mesh, &mesh, 16, 16);
  // Covered: (0..5, 0). Masked: (0, 0) and (1, 0) with 1000 and 3000. Uncovered: (6, 0).
  const uint16_t values[7] = {1000, 3000, 500, 2000, 4000, 1000, 1500};
  for (uint32_t x = 0; x < 6; ++x) Cover(context, x, 0, 0);

  struct Case {
    const char* name;
    std::vector<uint32_t> masked;
    uint16_t expected[7];
  };
  const Case cases[] = {
      // 1000 and 3000 become 0 and 65535; 500 clamps to 0, 2000 is the middle, 4000 clamps up.
      {"range 1000..3000", {0, 1}, {0, 65535, 0, 32767, 65535, 0, 1500}},
      // A range of 0 and an empty mask give 0 on every covered texel.
      {"range 0", {0, 5}, {0, 0, 0, 0, 0, 0, 1500}},
      {"no masked texel", {}, {0, 0, 0, 0, 0, 0, 1500}},
      // A masked texel that is not covered counts for the range but keeps its value.
      {"masked, uncovered", {2, 6}, {32767, 65535, 0, 65535, 65535, 32767, 1500}},
  };
  for (const Case& c : cases) {
    TexturePageUInt16R page(TexturePageType::Color);
    page.Allocate(16, 16);
    for (uint32_t x = 0; x < 7; ++x) page.GetPixels()[x][0] = values[x];
    page.GetPixels()[16 * 16 - 1][0] = 12345;
    TexelMask mask(16, 16, false);
    for (uint32_t x : c.masked) mask.Set(x, 0);
    NormalizePageToCoveredRange(page, context, mask);
    for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(page.GetPixels()[x][0], c.expected[x]) << c.name << ", texel " << x;
    EXPECT_EQ(page.GetPixels()[16 * 16 - 1][0], 12345) << c.name;
  }
}

TEST_F(CoverageGrowthTest, NormalizingAPageOfAnotherSizeIsABrokenInvariant) {
  MeshvaneMesh mesh = meshtest::MakeQuad();
  BakeContext context(&mesh, &mesh, 16, 16);
  const TexelMask mask(16, 16, true);
  TexturePageUInt16R wide(TexturePageType::Color), tall(TexturePageType::Color);
  wide.Allocate(24, 16);
  tall.Allocate(16, 24);
  EXPECT_EQ(meshtest::FatalErrorText([&] { NormalizePageToCoveredRange(wide, context, mask); }),
            "page.GetWidth() == width");
  EXPECT_EQ(meshtest::FatalErrorText([&] { NormalizePageToCoveredRange(tall, context, mask); }),
            "page.GetHeight() == height");
  TakeLog();
}

// Named for the thread-sanitizer run: the rasterisation's row bands and the growth's rings computed
// in parallel give the pages of one thread. Small enough for the sanitizer build (which cannot see
// oneTBB's synchronisation and checks every texel access), large enough for several bands and
// rings of more than one chunk.
TEST(BakeScratchThreads, RasterisationAndGrowthGiveTheSamePagesOnOneAndSixteenThreads) {
  MeshvaneMesh target = RandomTexturedMesh(12, 9, 0.0f, 1.0f, 1);
  const auto run = [&](int threads) {
    BakeContext context(&target, &target, 128, 96);
    tbb::task_arena(threads).execute([&] {
      Rasterize(context, target);
      BakeOperation(nullptr).ExtendCoverage(context, 6);
    });
    return Copy(context);
  };
  EXPECT_TRUE(run(1) == run(16));
}
