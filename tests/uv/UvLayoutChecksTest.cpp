#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ExactTriangleTests.h"
#include "TestMeshes.h"
#include "UvLayoutChecks.h"
#include "core/Random.h"

using namespace Meshvane;
using meshtest::MakeMesh;
using meshtest::Vec2;
using meshtest::Vec3;
using uvcheck::CheckUvLayout;
using uvcheck::UvLayoutOptions;
using uvcheck::UvLayoutReport;

namespace {

// Each triangle with vertices of its own (so each is a chart of its own), given in texels of a
// texture `size` wide and high; positions are the texture coordinates at z = 0.
MeshvaneMesh SeparateTriangles(const std::vector<uvtest::Triangle>& triangles, double size) {
  std::vector<Vec3> positions;
  std::vector<uint32_t> indices;
  std::vector<Vec2> uv;
  for (const uvtest::Triangle& t : triangles) {
    for (const auto& p : t) {
      indices.push_back(uint32_t(positions.size()));
      uv.emplace_back(float(p.x / size), float(p.y / size));
      positions.emplace_back(uv.back().x, uv.back().y, 0.0f);
    }
  }
  return MakeMesh(positions, indices, uv);
}

// Rectangles as charts: their two triangles share vertices.
MeshvaneMesh Rectangles(const std::vector<std::array<double, 4>>& boxes, double size) {
  std::vector<Vec3> positions;
  std::vector<uint32_t> indices;
  std::vector<Vec2> uv;
  for (const auto& b : boxes) {
    const uint32_t first = uint32_t(positions.size());
    for (const auto& corner : {std::array<double, 2>{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}}) {
      positions.emplace_back(float(corner[0] / size), float(corner[1] / size), 0.0f);
    }
    for (const uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
      indices.push_back(first + k);
      uv.emplace_back(positions[first + k].x, positions[first + k].y);
    }
  }
  return MakeMesh(positions, indices, uv);
}

// Ten right isosceles triangles with integer corners, legs of 1 to 6 along the axes, in a square
// of the size, each turned by a random quarter turn.
std::vector<uvtest::Triangle> RandomRightTriangles(RandomSequence& random, double size) {
  std::vector<uvtest::Triangle> triangles;
  for (int i = 0; i < 10; ++i) {
    const double leg = 1 + random.Next() % 6;
    const double x = random.Next() % int(size - leg + 1), y = random.Next() % int(size - leg + 1);
    using P = uvtest::Point;
    const uvtest::Triangle shapes[4] = {{P(x, y), P(x + leg, y), P(x, y + leg)},
                                        {P(x + leg, y), P(x + leg, y + leg), P(x, y)},
                                        {P(x + leg, y + leg), P(x, y + leg), P(x + leg, y)},
                                        {P(x, y + leg), P(x, y), P(x + leg, y + leg)}};
    triangles.push_back(shapes[random.Next() % 4]);
  }
  return triangles;
}

UvLayoutOptions Texture(uint32_t size) {
  UvLayoutOptions options;
  options.width = options.height = size;
  return options;
}

}  // namespace

TEST(UvLayoutChecks, TwoTrianglesFillingTheSquare) {
  const MeshvaneMesh mesh = MakeMesh({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)}, {0, 1, 2, 0, 2, 3});
  const UvLayoutReport report = CheckUvLayout(&mesh, Texture(64));
  EXPECT_TRUE(report.IsClean()) << report.Summary();
  EXPECT_EQ(report.chartCount, 1u);
  EXPECT_EQ(report.utilisation, 1.0);
  EXPECT_EQ(report.overlapSamples, 0u);
  EXPECT_TRUE(std::isinf(report.minGutterTexels));
  EXPECT_NEAR(report.stretch, 1.0, 1e-12);
}

TEST(UvLayoutChecks, StretchOfIsometricAndStretchedLayouts) {
  // An L folded at a right angle in 3D, laid flat at a third of its size: isometric up to scale.
  const std::vector<Vec3> folded = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0),
                                    Vec3(1, 0, 1), Vec3(1, 1, 1)};
  const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};
  std::vector<Vec2> flat = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 0), Vec2(1, 1), Vec2(0, 1),
                            Vec2(1, 0), Vec2(2, 0), Vec2(2, 1), Vec2(1, 0), Vec2(2, 1), Vec2(1, 1)};
  for (Vec2& p : flat) p = Vec2(p.x / 3.0f + 0.1f, p.y / 3.0f + 0.2f);
  const MeshvaneMesh isometric = MakeMesh(folded, indices, flat);
  const UvLayoutReport iso = CheckUvLayout(&isometric, Texture(256));
  EXPECT_EQ(iso.chartCount, 1u);
  EXPECT_NEAR(iso.stretch, 1.0, 1e-6) << iso.Summary();

  // u = x, v = y / 2: singular values 1 and 2, so sqrt((1 + 4) / 2) * sqrt(1 / 2) = sqrt(5 / 4).
  MeshvaneMesh stretched = MakeMesh({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)}, {0, 1, 2, 0, 2, 3});
  for (Vec2& p : stretched.WedgeTexCoords[0]) p.y *= 0.5f;
  const UvLayoutReport two = CheckUvLayout(&stretched, Texture(256));
  EXPECT_NEAR(two.stretch, std::sqrt(5.0 / 4.0), 1e-12);
  EXPECT_NEAR(two.stretch, 1.1180, 1e-4);
  EXPECT_EQ(two.utilisation, 0.5);
}

TEST(UvLayoutChecks, OverlapOfOneTexel) {
  const MeshvaneMesh mesh = Rectangles({{0, 0, 4, 4}, {3, 3, 7, 7}}, 16);
  const UvLayoutReport report = CheckUvLayout(&mesh, Texture(16));
  EXPECT_EQ(report.chartCount, 2u);
  EXPECT_EQ(report.overlapSamples, 16u);
  EXPECT_EQ(report.OverlapTexels(), 1.0);
  EXPECT_EQ(report.overlapFaceA, 0);
  EXPECT_EQ(report.overlapFaceB, 2);
  EXPECT_EQ(report.minGutterTexels, 0.0);
  EXPECT_FALSE(report.IsClean());
  // Charts that only share an edge do not overlap and are 0 texels apart.
  const MeshvaneMesh touching = Rectangles({{0, 0, 4, 4}, {4, 0, 8, 4}}, 16);
  const UvLayoutReport edge = CheckUvLayout(&touching, Texture(16));
  EXPECT_EQ(edge.overlapSamples, 0u);
  EXPECT_EQ(edge.minGutterTexels, 0.0);
  EXPECT_EQ(edge.utilisation, 32.0 / 256.0);
}

TEST(UvLayoutChecks, GapOfThreeTexels) {
  const MeshvaneMesh mesh = Rectangles({{1, 1, 10, 10}, {13, 2, 20, 9}, {30, 30, 40, 40}}, 64);
  const UvLayoutReport report = CheckUvLayout(&mesh, Texture(64));
  EXPECT_TRUE(report.IsClean(3.0)) << report.Summary();
  EXPECT_EQ(report.minGutterTexels, 3.0);
  EXPECT_FALSE(report.IsClean(3.5));
  // Beyond the search radius no pair is found.
  UvLayoutOptions shortSearch = Texture(64);
  shortSearch.gutterSearchTexels = 2.5;
  EXPECT_TRUE(std::isinf(CheckUvLayout(&mesh, shortSearch).minGutterTexels));
  // A non-square texture measures in texels of each axis: 3 texels across u of 64, 6 along v of 128.
  UvLayoutOptions tall = Texture(64);
  tall.height = 128;
  EXPECT_EQ(CheckUvLayout(&mesh, tall).minGutterTexels, 3.0);
}

TEST(UvLayoutChecks, BoundsFlipsAndDegenerateFaces) {
  MeshvaneMesh mesh = MakeMesh({Vec3(0, 0, 0), Vec3(0.5f, 0, 0), Vec3(0.5f, 0.5f, 0)}, {0, 1, 2});
  EXPECT_TRUE(CheckUvLayout(&mesh).IsClean());
  mesh.WedgeTexCoords[0][1].x = std::nextafter(1.0f, 2.0f);  // 1.0000001
  UvLayoutReport report = CheckUvLayout(&mesh);
  EXPECT_EQ(report.outOfBoundsWedges, 1u);
  mesh.WedgeTexCoords[0][1].x = 1.0f;
  EXPECT_EQ(CheckUvLayout(&mesh).outOfBoundsWedges, 0u);
  mesh.WedgeTexCoords[0][2].y = NAN;
  report = CheckUvLayout(&mesh);
  EXPECT_EQ(report.outOfBoundsWedges, 1u);
  EXPECT_TRUE(std::isinf(report.stretch));

  // Mirrored in texture space: a flipped face.
  mesh = MakeMesh({Vec3(0, 0, 0), Vec3(0.5f, 0, 0), Vec3(0.5f, 0.5f, 0)}, {0, 1, 2});
  for (Vec2& p : mesh.WedgeTexCoords[0]) p.x = 1.0f - p.x;
  report = CheckUvLayout(&mesh);
  EXPECT_EQ(report.flippedFaces, 1u);
  EXPECT_NEAR(report.stretch, 1.0, 1e-12);  // a mirror image is still isometric
  // Collinear texture coordinates on a face with an area: degenerate, infinite stretch.
  mesh.WedgeTexCoords[0][2] = Vec2(0.25f, 0.0f);
  report = CheckUvLayout(&mesh);
  EXPECT_EQ(report.degenerateFaces, 1u);
  EXPECT_EQ(report.flippedFaces, 0u);
  EXPECT_TRUE(std::isinf(report.stretch));
  // No coordinates at all.
  mesh.WedgeTexCoords[0].clear();
  report = CheckUvLayout(&mesh);
  EXPECT_FALSE(report.texCoordsPresent);
  EXPECT_FALSE(report.IsClean());
}

TEST(UvLayoutChecks, ChartsFollowVertexAndCoordinateTolerance) {
  // Two faces on one vertex pair; their coordinates there differ by 1e-4.
  MeshvaneMesh mesh = MakeMesh({Vec3(0, 0, 0), Vec3(0.5f, 0, 0), Vec3(0.5f, 0.5f, 0), Vec3(0, 0.5f, 0)},
                               {0, 1, 2, 0, 2, 3});
  mesh.WedgeTexCoords[0][3].x += 1e-4f;
  mesh.WedgeTexCoords[0][4].y += 1e-4f;
  EXPECT_EQ(CheckUvLayout(&mesh).chartCount, 2u);
  UvLayoutOptions loose;
  loose.chartTolerance = 1e-3f;
  const UvLayoutReport joined = CheckUvLayout(&mesh, loose);
  EXPECT_EQ(joined.chartCount, 1u);
  EXPECT_EQ(joined.faceCharts, (std::vector<uint32_t>{0, 0}));
}

TEST(UvLayoutChecks, IdenticalTrianglesMayStack) {
  // Two copies of one chart on top of each other, and a third chart apart.
  const MeshvaneMesh mesh = Rectangles({{2, 2, 6, 6}, {2, 2, 6, 6}, {10, 2, 14, 6}}, 32);
  const UvLayoutReport strict = CheckUvLayout(&mesh, Texture(32));
  EXPECT_EQ(strict.OverlapTexels(), 16.0);
  UvLayoutOptions stacked = Texture(32);
  stacked.allowIdenticalTriangles = true;
  const UvLayoutReport report = CheckUvLayout(&mesh, stacked);
  EXPECT_EQ(report.chartCount, 3u);
  EXPECT_EQ(report.overlapSamples, 0u);
  EXPECT_EQ(report.minGutterTexels, 4.0);
  // A third copy shifted by half a texel is no duplicate.
  const MeshvaneMesh shifted = Rectangles({{2, 2, 6, 6}, {2, 2, 6, 6}, {2.5, 2, 6.5, 6}}, 32);
  EXPECT_GT(CheckUvLayout(&shifted, stacked).overlapSamples, 0u);
}

TEST(UvLayoutChecks, OverlapAndGutterAgreeWithPairwiseTestsOnRandomLayouts) {
  // Right isosceles triangles with integer corners and legs along the axes: any two whose
  // interiors meet share a region that holds a sample strictly inside both, so the raster verdict
  // must equal the exact pairwise one.
  RandomSequence random(17);
  constexpr double kSize = 32;
  int overlapping = 0, clean = 0;
  for (int layout = 0; layout < 300; ++layout) {
    const std::vector<uvtest::Triangle> triangles = RandomRightTriangles(random, kSize);
    bool overlap = false;
    double gutter = INFINITY;
    for (size_t a = 0; a < triangles.size(); ++a) {
      for (size_t b = a + 1; b < triangles.size(); ++b) {
        overlap = overlap || uvtest::InteriorsIntersect(triangles[a], triangles[b]);
        gutter = std::min(gutter, uvtest::TriangleDistance(triangles[a], triangles[b]));
      }
    }
    const MeshvaneMesh mesh = SeparateTriangles(triangles, kSize);
    UvLayoutOptions options = Texture(uint32_t(kSize));
    options.gutterSearchTexels = 2 * kSize;
    const UvLayoutReport report = CheckUvLayout(&mesh, options);
    ASSERT_EQ(report.overlapSamples > 0, overlap) << "layout " << layout << ": " << report.Summary();
    if (overlap) {
      ++overlapping;
    } else {
      ++clean;
      ASSERT_NEAR(report.minGutterTexels, gutter, 1e-9) << "layout " << layout;
    }
  }
  EXPECT_GT(overlapping, 30);
  EXPECT_GT(clean, 30);
}

TEST(UvLayoutChecks, ExactOverlapCountsThePairsWhoseInteriorsMeet) {
  // The random layouts above, pair by pair.
  RandomSequence random(23);
  constexpr double kSize = 32;
  for (int layout = 0; layout < 100; ++layout) {
    const std::vector<uvtest::Triangle> triangles = RandomRightTriangles(random, kSize);
    uint64_t pairs = 0;
    for (size_t a = 0; a < triangles.size(); ++a) {
      for (size_t b = a + 1; b < triangles.size(); ++b) pairs += uvtest::InteriorsIntersect(triangles[a], triangles[b]);
    }
    const MeshvaneMesh mesh = SeparateTriangles(triangles, kSize);
    const uvcheck::UvOverlapReport report = uvcheck::CheckUvOverlapExactly(&mesh);
    ASSERT_EQ(report.pairsAcrossCharts, pairs) << "layout " << layout;
    ASSERT_EQ(report.pairsWithinCharts, 0u);
  }
}

TEST(UvLayoutChecks, ExactOverlapSeesSliversAndFoldsTheRasterMisses) {
  // Two triangles on either side of the edge (0, 0)-(1, 0.75): touching, they do not overlap; with
  // one end of the edge moved across it by one float step, they do, by a sliver no sample sees.
  const float across = std::nextafter(0.75f, 0.0f);
  for (const bool sliver : {false, true}) {
    const MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 1, 0}}, {0, 1, 2, 3, 4, 5},
                                       {{0, 0}, {1, 0}, {1, 0.75f}, {0, 1}, {0, 0}, {1, sliver ? across : 0.75f}});
    const uvcheck::UvOverlapReport report = uvcheck::CheckUvOverlapExactly(&mesh);
    EXPECT_EQ(report.pairsAcrossCharts, sliver ? 1u : 0u);
    EXPECT_EQ(CheckUvLayout(&mesh, Texture(64)).overlapSamples, 0u);
  }
  // A fold: the second face of one chart turns back over the first across their shared edge.
  const MeshvaneMesh fold = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}}, {0, 1, 2, 1, 0, 3},
                                     {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 0}, {0.25f, 0.25f}});
  const uvcheck::UvOverlapReport report = uvcheck::CheckUvOverlapExactly(&fold);
  EXPECT_EQ(report.pairsWithinCharts, 1u);
  EXPECT_EQ(report.pairsAcrossCharts, 0u);
  EXPECT_EQ(report.faceA, 0);
  EXPECT_EQ(report.faceB, 1);
}

TEST(UvLayoutChecks, ThreadCountDoesNotChangeTheReport) {
  std::vector<std::array<double, 4>> boxes;
  for (int i = 0; i < 40; ++i) boxes.push_back({i * 2.0 + 0.5, i * 2.0, i * 2.0 + 2.75, i * 2.0 + 5.5});
  const MeshvaneMesh mesh = Rectangles(boxes, 128);
  UvLayoutOptions one = Texture(128), many = Texture(128);
  one.threads = 1;
  many.threads = 5;
  const UvLayoutReport a = CheckUvLayout(&mesh, one), b = CheckUvLayout(&mesh, many);
  EXPECT_EQ(a.Summary(), b.Summary());
  EXPECT_GT(a.overlapSamples, 0u);
}
