#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "HoleFixtures.h"
#include "TestMeshes.h"
#include "meshops/LoopTriangulation.h"

using namespace Meshvane;

namespace {

using Triangles = std::vector<uint32_t>;

Triangles Triangulate(const MeshvaneMesh& mesh, const std::vector<uint32_t>& loop, bool dihedral,
                      std::vector<float>* progress = nullptr) {
  IndexMultimap vertexFaces;
  mesh.GetVertexFaceMap(vertexFaces);
  Triangles triangles;
  EXPECT_TRUE(TriangulateLoop(triangles, mesh, loop, vertexFaces, dihedral, [&](float p) {
    if (progress) progress->push_back(p);
  }));
  return triangles;
}

TEST(LoopTriangulationTest, TriangleAndSquareTieBreak) {
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {});
  for (bool dihedral : {false, true}) {
    std::vector<float> progress;
    EXPECT_EQ(Triangulate(mesh, {0, 1, 2}, dihedral, &progress), (Triangles{0, 1, 2}));
    EXPECT_TRUE(progress.empty());
    // Both diagonals tie; the smaller middle corner stays.
    EXPECT_EQ(Triangulate(mesh, {0, 1, 2, 3}, dihedral, &progress), (Triangles{0, 1, 3, 1, 2, 3})) << dihedral;
    EXPECT_EQ(progress, (std::vector<float>{0.75f}));
  }
  EXPECT_EQ(Triangulate(mesh, {0, 1}, false), Triangles{});
}

TEST(LoopTriangulationTest, EveryLoopGivesNMinusTwoIncreasingTriangles) {
  for (uint32_t n : {5u, 8u, 13u}) {
    std::vector<MeshvaneVector3<float>> ring;
    std::vector<uint32_t> loop;
    for (uint32_t i = 0; i < n; ++i) {
      const float a = 6.2831853f * i / n;
      ring.push_back({std::cos(a), std::sin(a), 0.3f * std::sin(3 * a)});
      loop.push_back(i);
    }
    MeshvaneMesh mesh = meshtest::MakeMesh(ring, {});
    for (bool dihedral : {false, true}) {
      std::vector<float> progress;
      Triangles t = Triangulate(mesh, loop, dihedral, &progress);
      ASSERT_EQ(t.size(), 3 * (n - 2)) << n;
      for (size_t k = 0; k < t.size(); k += 3) {
        EXPECT_LT(t[k], t[k + 1]);
        EXPECT_LT(t[k + 1], t[k + 2]);
      }
      ASSERT_EQ(progress.size(), n - 3);
      for (uint32_t g = 3; g < n; ++g) EXPECT_FLOAT_EQ(progress[g - 3], float(g) / n);
    }
  }
}

// A bent quad in a rim of four faces. The diagonal 0-2 gives the smaller area, the diagonal 1-3
// bends less against itself and against the rim, so the two searches disagree.
TEST(LoopTriangulationTest, AreaAndDihedralSearchesPickDifferentDiagonals) {
  std::vector<MeshvaneVector3<float>> points = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0.5f}, {0, 3, 0},
                                                {1, -1, 0.5f}, {3, 0.5f, 0.75f}, {1.7071068f, 2.7071068f, 0.25f},
                                                {-1, 1.5f, 0}};
  std::vector<uint32_t> faces;
  for (uint32_t k = 0; k < 4; ++k) faces.insert(faces.end(), {(k + 1) % 4, k, 4 + k});  // wound against the loop
  MeshvaneMesh mesh = meshtest::MakeMesh(points, faces);
  EXPECT_EQ(Triangulate(mesh, {0, 1, 2, 3}, false), (Triangles{0, 2, 3, 0, 1, 2}));
  EXPECT_EQ(Triangulate(mesh, {0, 1, 2, 3}, true), (Triangles{0, 1, 3, 1, 2, 3}));
}

TEST(LoopTriangulationTest, CollinearAndUnsharedRimEdgesStillTriangulate) {
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, {});
  for (bool dihedral : {false, true}) EXPECT_EQ(Triangulate(mesh, {0, 1, 2, 3}, dihedral).size(), 6u);
}

// Flat triangles (no area, so no normal) are what a patch must not hold. Each loop is taken at
// 2^-10, 1 and 2^10, where the test of flatness must mean the same.
TEST(LoopTriangulationTest, PatchesHoldNoFlatTriangles) {
  using V = MeshvaneVector3<float>;
  struct Case {
    const char* name;
    std::vector<V> points;
    size_t triangles;  // of the patch
  };
  const Case cases[] = {
      // A planar square with three points on every side: every triangulation has the same area,
      // and the first one, a fan from corner 0, runs through the points of two sides.
      {"square with straight sides",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0},
        {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 3, 0}, {0, 2, 0}, {0, 1, 0}},
       14},
      // A rim that touches itself at one point (two unwelded vertices there): the least area is
      // two patches meeting at the point, through triangles with two corners there, which are left
      // out; a patch over both halves would cover them twice.
      {"rim touching itself", {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}}, 2},
      // Collinear points only (a slit): nothing to cover.
      {"slit", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}}, 0},
  };
  for (const Case& c : cases) {
    for (const float scale : {1.0f / 1024.0f, 1.0f, 1024.0f}) {
      std::vector<V> points = c.points;
      for (V& p : points) p = p * scale;
      std::vector<uint32_t> loop(points.size());
      for (uint32_t i = 0; i < loop.size(); ++i) loop[i] = i;
      const MeshvaneMesh mesh = meshtest::MakeMesh(points, {});
      const Triangles t = Triangulate(mesh, loop, false);
      EXPECT_EQ(t.size(), 3 * c.triangles) << c.name << " at " << scale;
      double area = 0.0;
      for (size_t k = 0; k < t.size(); k += 3) {
        const V& a = points[t[k]];
        const V& b = points[t[k + 1]];
        const V& d = points[t[k + 2]];
        EXPECT_FALSE(IsFlatTriangle(a, b, d)) << c.name;
        area += 0.5 * (b - a).Cross(d - a).Length();
      }
      if (c.triangles == 2) {
        EXPECT_NEAR(area, 2.0 * scale * scale, 1e-6 * scale * scale) << c.name;
      }
    }
  }
}

TEST(LoopTriangulationTest, FindCommonFaceNeedsExactlyOneSharedFace) {
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}}, {0, 1, 2, 1, 3, 2});
  IndexMultimap vertexFaces;
  mesh.GetVertexFaceMap(vertexFaces);
  uint32_t face = 99;
  EXPECT_TRUE(FindCommonFace(0, 1, vertexFaces, face));
  EXPECT_EQ(face, 0u);
  face = 99;
  EXPECT_FALSE(FindCommonFace(1, 2, vertexFaces, face));  // two shared faces
  EXPECT_FALSE(FindCommonFace(0, 4, vertexFaces, face));  // none
  EXPECT_EQ(face, 99u);
}

}  // namespace

namespace {

MeshvaneMesh MakeMeshOf(const holefixture::PlainMesh& plain) { return meshtest::MakeMesh(plain.positions, plain.corners); }

TEST(LoopTriangulationTest, ResultReplacesWhatTheListHeld) {
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {});
  IndexMultimap vertexFaces;
  mesh.GetVertexFaceMap(vertexFaces);
  for (bool dihedral : {false, true}) {
    Triangles triangles = {7, 8, 9};
    ASSERT_TRUE(TriangulateLoop(triangles, mesh, {0, 1, 2, 3}, vertexFaces, dihedral, {}));
    ASSERT_TRUE(TriangulateLoop(triangles, mesh, {0, 1, 2, 3}, vertexFaces, dihedral, {}));
    EXPECT_EQ(triangles, (Triangles{0, 1, 3, 1, 2, 3})) << dihedral;
    ASSERT_TRUE(TriangulateLoop(triangles, mesh, {0, 1}, vertexFaces, dihedral, {}));
    EXPECT_TRUE(triangles.empty());
  }
}

// The planar square again, with its diagonal 1-3 made a mesh edge by a two-sided triangle: the
// tie that used to keep 1-3 now has to take 0-2, in both weightings.
TEST(LoopTriangulationTest, DiagonalThatIsAMeshEdgeIsNotUsed) {
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 1, 1}}, {1, 3, 4, 3, 1, 4});
  for (bool dihedral : {false, true}) {
    EXPECT_EQ(Triangulate(mesh, {0, 1, 2, 3}, dihedral), (Triangles{0, 2, 3, 0, 1, 2})) << dihedral;
  }
}

TEST(LoopTriangulationTest, LoopWhoseEveryDiagonalIsAMeshEdgeHasNoTriangulation) {
  const MeshvaneMesh mesh = MakeMeshOf(holefixture::OpenCubeWithBridgedDiagonals());
  IndexMultimap vertexFaces;
  mesh.GetVertexFaceMap(vertexFaces);
  for (bool dihedral : {false, true}) {
    Triangles triangles = {0, 1, 2};
    std::vector<float> progress;
    EXPECT_FALSE(TriangulateLoop(triangles, mesh, {4, 5, 6, 7}, vertexFaces, dihedral,
                                 [&](float p) { progress.push_back(p); }))
        << dihedral;
    EXPECT_TRUE(triangles.empty());
    EXPECT_EQ(progress, (std::vector<float>{0.75f}));
  }
}

// The least total area over every triangulation of positions i..j whose diagonals avoid the
// blocked pairs, by plain recursion (infinite when there is none): the oracle for the search.
double LeastArea(const std::vector<MeshvaneVector3<float>>& p, uint32_t i, uint32_t j,
                 const std::set<std::pair<uint32_t, uint32_t>>& blocked) {
  if (j == i + 1) return 0.0;
  double best = INFINITY;
  for (uint32_t m = i + 1; m < j; ++m) {
    if (blocked.count({i, m}) || blocked.count({m, j})) continue;
    const MeshvaneVector3<double> a(p[i].x, p[i].y, p[i].z), b(p[m].x, p[m].y, p[m].z), c(p[j].x, p[j].y, p[j].z);
    best = std::min(best, (b - a).Cross(c - a).Length() + LeastArea(p, i, m, blocked) + LeastArea(p, m, j, blocked));
  }
  return best;
}

// Loops of 5 to 12 vertices on a bent ring, with random pairs of non-neighbouring positions made
// mesh edges (each by a two-sided triangle on a vertex of its own). A triangulation exists exactly
// when the oracle finds one; it has n - 2 triangles, uses no blocked pair, and the area search
// finds the least area among the triangulations that remain.
TEST(LoopTriangulationTest, TriangulationsAvoidEveryBlockedDiagonal) {
  std::mt19937 random(17);
  uint32_t refused = 0;
  for (uint32_t round = 0; round < 80; ++round) {
    const uint32_t n = 5 + round % 8;
    std::vector<MeshvaneVector3<float>> points;
    std::vector<uint32_t> loop;
    for (uint32_t i = 0; i < n; ++i) {
      const float a = 6.2831853f * i / n;
      points.push_back({std::cos(a), std::sin(a), 0.2f * std::sin(2 * a + float(round))});
      loop.push_back(i);
    }
    std::vector<uint32_t> corners;
    std::set<std::pair<uint32_t, uint32_t>> blocked;
    const uint32_t pairs = 1 + round % 5;
    while (blocked.size() < pairs) {
      uint32_t a = random() % n, b = random() % n;
      if (a > b) std::swap(a, b);
      if (b <= a + 1 || (a == 0 && b == n - 1) || !blocked.insert({a, b}).second) continue;
      const uint32_t apex = uint32_t(points.size());
      points.push_back({0, 0, 5.0f + float(apex)});
      corners.insert(corners.end(), {a, b, apex, b, a, apex});
    }
    const MeshvaneMesh mesh = meshtest::MakeMesh(points, corners);
    IndexMultimap vertexFaces;
    mesh.GetVertexFaceMap(vertexFaces);
    const double least = LeastArea(points, 0, n - 1, blocked);
    for (bool dihedral : {false, true}) {
      Triangles t;
      const bool found = TriangulateLoop(t, mesh, loop, vertexFaces, dihedral, {});
      ASSERT_EQ(found, std::isfinite(least)) << "round " << round;
      if (!found) {
        EXPECT_TRUE(t.empty());
        refused += 1;
        continue;
      }
      ASSERT_EQ(t.size(), 3 * size_t(n - 2)) << round;
      double area = 0.0;
      for (size_t k = 0; k < t.size(); k += 3) {
        for (const auto& [a, b] : {std::make_pair(t[k], t[k + 1]), std::make_pair(t[k + 1], t[k + 2]),
                                   std::make_pair(t[k], t[k + 2])}) {
          EXPECT_EQ(blocked.count({a, b}), 0u) << "round " << round << " uses " << a << "-" << b;
        }
        area += LeastArea({points[t[k]], points[t[k + 1]], points[t[k + 2]]}, 0, 2, {});
      }
      if (!dihedral) {
        EXPECT_NEAR(area, least, 1e-5 * least) << "round " << round;
      }
    }
  }
  EXPECT_GT(refused, 0u);  // the rounds include loops that cannot be triangulated at all
}

}  // namespace
