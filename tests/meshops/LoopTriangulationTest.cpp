#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
