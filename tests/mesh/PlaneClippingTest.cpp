#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec2f = MeshvaneVector2<float>;

namespace {

MeshvanePlane Plane(float nx, float ny, float nz, float distance) {
  MeshvanePlane plane;
  plane.Normal = Vec3f(nx, ny, nz);
  plane.Distance = distance;
  return plane;
}

// Gives every wedge attributes that are linear in its position, so that interpolation at a cut
// must reproduce the same linear function there.
void PaintLinearAttributes(MeshvaneMesh& mesh) {
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    const Vec3f& p = mesh.VertexPositions[mesh.WedgeIndices[w]];
    mesh.WedgeTexCoords[0][w] = Vec2f((p.x + 1) * 0.5f, (p.y + 1) * 0.5f);
    mesh.WedgeNormals[w] = Vec3f(p.x, 0, 1);
  }
  mesh.WedgeColors[0].resize(mesh.WedgeIndices.size());
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    const Vec3f& p = mesh.VertexPositions[mesh.WedgeIndices[w]];
    mesh.WedgeColors[0][w] = MeshvaneColorRGBA<float>(p.x, p.y, 0, 1);
  }
}

double Area(const MeshvaneMesh& mesh) {
  double area = 0;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const Vec3f& a = mesh.VertexPositions[mesh.WedgeIndices[3 * f]];
    const Vec3f& b = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]];
    const Vec3f& c = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]];
    area += 0.5 * (b - a).Cross(c - a).Length();
  }
  return area;
}

// The quad [-1, 1] x [-1, 1] in the plane z = 0, two counter-clockwise triangles.
MeshvaneMesh Quad() {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({Vec3f(-1, -1, 0), Vec3f(1, -1, 0), Vec3f(1, 1, 0), Vec3f(-1, 1, 0)}, {0, 1, 2, 0, 2, 3});
  PaintLinearAttributes(mesh);
  return mesh;
}

}  // namespace

TEST(PlaneClippingTest, ClipQuadKeepsThePositiveSideAndInterpolatesAtTheCut) {
  struct Case {
    float offset;
    float keptFrom;
    double area;
  };
  for (const Case& c : {Case{0.0f, 0.0f, 2.0}, Case{0.5f, -0.5f, 3.0}}) {
    MeshvaneMesh mesh = Quad();
    mesh.SetWedgeTexCoordsName(0, "Lightmap");
    ASSERT_TRUE(mesh.ClipByPlane(Plane(1, 0, 0, 0), c.offset, nullptr));
    ASSERT_TRUE(mesh.IsValid());
    EXPECT_NEAR(Area(mesh), c.area, 1e-6);
    EXPECT_STREQ(mesh.GetWedgeTexCoordsName(0), "Lightmap");
    bool cutCornerSeen = false;
    for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
      const Vec3f& p = mesh.VertexPositions[mesh.WedgeIndices[w]];
      EXPECT_GE(p.x, c.keptFrom);
      cutCornerSeen |= p.x == c.keptFrom;
      EXPECT_NEAR(mesh.WedgeTexCoords[0][w].x, (p.x + 1) * 0.5f, 1e-6);
      EXPECT_NEAR(mesh.WedgeTexCoords[0][w].y, (p.y + 1) * 0.5f, 1e-6);
      EXPECT_NEAR(mesh.WedgeNormals[w].x, p.x, 1e-6);
      EXPECT_EQ(mesh.WedgeNormals[w].z, 1.0f);
      EXPECT_NEAR(mesh.WedgeColors[0][w].g, p.y, 1e-6);
      EXPECT_EQ(mesh.FaceMaterialIndices[w / 3], 0);
    }
    EXPECT_TRUE(cutCornerSeen);
    // Coincident corners were welded: no two vertices share a position.
    for (size_t a = 0; a < mesh.VertexPositions.size(); ++a) {
      for (size_t b = a + 1; b < mesh.VertexPositions.size(); ++b) {
        EXPECT_NE(mesh.VertexPositions[a], mesh.VertexPositions[b]);
      }
    }
    // The pieces face the way the quad did.
    for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
      const Vec3f& a = mesh.VertexPositions[mesh.WedgeIndices[3 * f]];
      const Vec3f& b = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]];
      const Vec3f& d = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]];
      EXPECT_GT((b - a).Cross(d - a).z, 0.0f);
    }
  }
}

TEST(PlaneClippingTest, TheSameCutAtEveryScale) {
  // A grid of 8 x 8 unit cells cut through the middle of a column: scaled by 2^-30 its vertices lie
  // about 1e-9 apart, yet only the cut's own copies of a corner are welded, as at unit scale.
  MeshvaneMesh unit = meshtest::MakeGrid(8);
  ASSERT_TRUE(unit.ClipByPlane(Plane(1, 0, 0, 3.5f), 0.0f, nullptr));
  // Columns 4 to 8, and the cut at x = 3.5 across 9 rows of edges and 8 cell diagonals.
  ASSERT_EQ(unit.GetVertexCount(), 5u * 9u + 9u + 8u);
  for (const float scale : {std::ldexp(1.0f, -30), std::ldexp(1.0f, 20)}) {
    MeshvaneMesh mesh = meshtest::MakeGrid(8);
    for (Vec3f& p : mesh.VertexPositions) p = p * scale;
    ASSERT_TRUE(mesh.ClipByPlane(Plane(1, 0, 0, 3.5f * scale), 0.0f, nullptr));
    ASSERT_EQ(mesh.GetVertexCount(), unit.GetVertexCount()) << scale;
    EXPECT_EQ(mesh.WedgeIndices, unit.WedgeIndices) << scale;
    for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v)
      EXPECT_EQ(mesh.VertexPositions[v], unit.VertexPositions[v] * scale) << scale << " vertex " << v;
  }
}

TEST(PlaneClippingTest, ProgressIsReportedEveryTwentiethOfTheFaces) {
  // A strip of 20 quads (40 faces) along x from -10 to 10, cut at x = 0.
  MeshvaneMesh mesh;
  std::vector<Vec3f> positions;
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i <= 20; ++i) {
    positions.push_back(Vec3f(float(i) - 10, 0, 0));
    positions.push_back(Vec3f(float(i) - 10, 1, 0));
  }
  for (uint32_t i = 0; i < 20; ++i) indices.insert(indices.end(), {2 * i, 2 * i + 2, 2 * i + 3, 2 * i, 2 * i + 3, 2 * i + 1});
  mesh = meshtest::MakeMesh(positions, indices);

  struct Reports {
    IMeshvaneMesh* mesh = nullptr;
    std::vector<float> values;
  };
  static Reports reports;
  reports = Reports();
  const MeshProgressCallback record = [](IMeshvaneMesh* m, float progress) {
    reports.mesh = m;
    reports.values.push_back(progress);
  };
  ASSERT_TRUE(mesh.ClipByPlane(Plane(1, 0, 0, 0), 0.0f, record));
  EXPECT_EQ(reports.mesh, &mesh);
  ASSERT_EQ(reports.values.size(), 20u);
  for (size_t k = 0; k < 20; ++k) EXPECT_FLOAT_EQ(reports.values[k], 0.8f * float(2 * k) / 40.0f);
  EXPECT_FLOAT_EQ(reports.values.back(), 0.76f);
  EXPECT_EQ(mesh.GetFaceCount(), 20u);
  EXPECT_NEAR(Area(mesh), 10.0, 1e-6);
}

TEST(PlaneClippingTest, CornerOnThePlaneLeavesNoDegeneratePiece) {
  // The second face touches the plane with one corner and lies otherwise behind it.
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(-1, 0, 0), Vec3f(-1, 1, 0)},
                   {0, 1, 2, 0, 4, 3});
  ASSERT_TRUE(mesh.ClipByPlaneWithCallback(Plane(1, 0, 0, 0), 0.0f, {}));
  EXPECT_EQ(mesh.GetFaceCount(), 1u);
  EXPECT_NEAR(Area(mesh), 0.5, 1e-6);
}

TEST(PlaneClippingTest, MeshWhollyOnTheKeptSideIsLeftExactlyAsItWas) {
  // A degenerate face and an unused duplicate vertex survive, because nothing is rebuilt.
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({Vec3f(1, 0, 0), Vec3f(2, 0, 0), Vec3f(2, 1, 0), Vec3f(2, 1, 0)}, {0, 1, 2, 0, 0, 1});
  const MeshvaneMesh before = mesh;
  bool called = false;
  ASSERT_TRUE(mesh.ClipByPlaneWithCallback(Plane(1, 0, 0, 0), 0.0f, [&](float) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(mesh.VertexPositions, before.VertexPositions);
  EXPECT_EQ(mesh.WedgeIndices, before.WedgeIndices);
}

TEST(PlaneClippingTest, BoxCrossingThePlaneRebuildsEvenWhenEveryFaceIsKept) {
  // An unused vertex behind the plane makes the box cross it; the rebuild drops that vertex and
  // the degenerate face.
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({Vec3f(1, 0, 0), Vec3f(2, 0, 0), Vec3f(2, 1, 0), Vec3f(-5, 0, 0)}, {0, 1, 2, 0, 0, 1});
  ASSERT_TRUE(mesh.ClipByPlane(Plane(1, 0, 0, 0), 0.0f, nullptr));
  EXPECT_EQ(mesh.GetFaceCount(), 1u);
  for (const Vec3f& p : mesh.VertexPositions) EXPECT_GE(p.x, 1.0f);
}

TEST(PlaneClippingTest, MixedSignNormalTestsEveryBoxCorner) {
  // Plane x - y >= 0: the box corners min (0, 0) and max (1, 1) are both on it, (0, 1) is not.
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)}, {0, 1, 2, 0, 2, 3});
  ASSERT_TRUE(mesh.ClipByPlane(Plane(1, -1, 0, 0), 0.0f, nullptr));
  EXPECT_EQ(mesh.GetFaceCount(), 1u);
  EXPECT_NEAR(Area(mesh), 0.5, 1e-6);
}

TEST(PlaneClippingTest, EverythingRemovedOrInvalidInput) {
  MeshvaneMesh gone = Quad();
  ASSERT_TRUE(gone.ClipByPlane(Plane(1, 0, 0, 5), 0.0f, nullptr));
  EXPECT_TRUE(gone.VertexPositions.empty());
  EXPECT_TRUE(gone.WedgeIndices.empty());
  EXPECT_TRUE(gone.FaceMaterialIndices.empty());

  MeshvaneMesh invalid = Quad();
  invalid.VertexPositions[0].x = NAN;
  bool called = false;
  EXPECT_FALSE(invalid.ClipByPlaneWithCallback(Plane(1, 0, 0, 0), 0.0f, [&](float) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(invalid.WedgeIndices.size(), 6u);

  MeshvaneMesh empty;
  EXPECT_FALSE(empty.ClipByPlane(Plane(1, 0, 0, 0), 0.0f, nullptr));
}
