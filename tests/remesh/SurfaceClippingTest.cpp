// Cutting a surface by a plane, and the removal of the overlapping tunnel caps that marching cubes
// leaves between two face-adjacent rare cubes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "MeshChecks.h"
#include "SurfaceFixtures.h"
#include "remesh/MarchingCubes.h"

using namespace surfacetest;

namespace {

// One triangle (0, 0, 0) (4, 0, 0) (0, 4, 0) with attributes that differ from the clip's fill values.
MeshvaneMesh MarkedTriangle() {
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {0, 1, 2});
  mesh.WedgeNormals.assign(3, Vec3(0, 1, 0));
  mesh.WedgeTangents.assign(3, Vec3(0, 0, 1));
  mesh.WedgeBinormals.assign(3, Vec3(1, 0, 0));
  mesh.WedgeTexCoords[0].assign(3, meshtest::Vec2(0.5f, 0.5f));
  mesh.FaceMaterialIndices.assign(1, 7);
  mesh.FaceSmoothingGroups.assign(1, 3u);
  return mesh;
}

ClipPlane Plane(Vec3 normal, float offset) {
  ClipPlane plane;
  plane.Normal = normal;
  plane.Offset = offset;
  return plane;
}

using Triangle = std::array<Vec3, 3>;

float DistanceToSegment(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 ab = b - a;
  const float t = std::clamp((p - a).Dot(ab) / ab.Dot(ab), 0.0f, 1.0f);
  return (p - (a + ab * t)).Length();
}

bool Before(const Triangle& a, const Triangle& b) {
  for (int k = 0; k < 3; ++k) {
    const auto ka = std::tie(a[k].x, a[k].y, a[k].z), kb = std::tie(b[k].x, b[k].y, b[k].z);
    if (ka != kb) return ka < kb;
  }
  return false;
}

// The mesh's triangles in a fixed order (removal moves faces around).
std::vector<Triangle> Triangles(const MeshvaneMesh& mesh) {
  std::vector<Triangle> triangles;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    triangles.push_back({mesh.VertexPositions[mesh.WedgeIndices[3 * f]], mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]],
                         mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]]});
  }
  std::sort(triangles.begin(), triangles.end(), Before);
  return triangles;
}

}  // namespace

TEST(SurfaceClippingTest, ClipMeshByPlaneKeepsTheSideAndRebuildsMixedFaces) {
  struct Case {
    const char* name;
    ClipPlane plane;
    float sideOffset;
    std::vector<Triangle> expected;  // the triangles after the cut
  };
  const Case cases[] = {
      {"all corners kept", Plane(Vec3(1, 0, 0), -1), 0.0f, {{Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 4, 0)}}},
      {"all corners cut", Plane(Vec3(1, 0, 0), 5), 0.0f, {}},
      // Only (4, 0, 0) lies at x >= 2: it and the crossings on its two edges.
      {"one corner kept", Plane(Vec3(1, 0, 0), 2), 0.0f, {{Vec3(2, 0, 0), Vec3(4, 0, 0), Vec3(2, 2, 0)}}},
      // (0, 0, 0) and (4, 0, 0) lie at y <= 1: a quad split as a fan from (0, 0, 0).
      {"two corners kept",
       Plane(Vec3(0, -1, 0), -1),
       0.0f,
       {{Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(3, 1, 0)}, {Vec3(0, 0, 0), Vec3(3, 1, 0), Vec3(0, 1, 0)}}},
      // Only (0, 4, 0) is kept, lying on the plane: both crossings fall on it.
      {"kept part collapses to a point", Plane(Vec3(0, 1, 0), 4), 0.0f, {}},
      // The side offset keeps only what lies 1 unit in front of x = 3, but crossings lie on the
      // plane itself, so the new triangle has two corners on the cut side; visiting it would cut it
      // again.
      {"appended faces are not visited", Plane(Vec3(1, 0, 0), 3), -1.0f, {{Vec3(3, 0, 0), Vec3(4, 0, 0), Vec3(3, 1, 0)}}},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = MarkedTriangle();
    EXPECT_TRUE(ClipMeshByPlane(&mesh, c.plane, c.sideOffset)) << c.name;
    std::vector<Triangle> expected = c.expected;
    std::sort(expected.begin(), expected.end(), Before);
    EXPECT_EQ(Triangles(mesh), expected) << c.name;
    if (!expected.empty()) {
      EXPECT_TRUE(mesh.IsValidWithFlags(IsValidFlags::CheckAllButNaN)) << c.name;
    }
    if (c.expected.size() == 1 && c.expected[0][0] == Vec3(0, 0, 0)) continue;  // the untouched face
    for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
      // Rebuilt faces carry the fill values, on vertices of their own.
      EXPECT_EQ(mesh.FaceMaterialIndices[f], 0) << c.name;
      EXPECT_EQ(mesh.FaceSmoothingGroups[f], 0u) << c.name;
      for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(mesh.WedgeNormals[3 * f + k], Vec3(0, 0, 1)) << c.name;
        EXPECT_EQ(mesh.WedgeTangents[3 * f + k], Vec3(1, 0, 0)) << c.name;
        EXPECT_EQ(mesh.WedgeBinormals[3 * f + k], Vec3(0, 1, 0)) << c.name;
        EXPECT_EQ(mesh.WedgeTexCoords[0][3 * f + k], meshtest::Vec2(0, 0)) << c.name;
        EXPECT_GE(mesh.WedgeIndices[3 * f + k], 3u) << c.name;
      }
    }
  }
}

TEST(SurfaceClippingTest, FacesSharingAnEdgeGetTheSameCrossing) {
  // Fans of triangles around a centre with random rims, cut by random planes: the two faces on
  // either side of a spoke run it in opposite directions and must still put its crossing at one
  // point, so the weld closes them and only the rim and the cut stay open.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int trial = 0; trial < 20; ++trial) {
    const Vec3 centre(unit(random), unit(random), unit(random));
    std::vector<Vec3> positions{centre};
    std::vector<uint32_t> wedges;
    const uint32_t spokes = 64;
    for (uint32_t i = 0; i < spokes; ++i) {
      const float angle = 6.2831853f * float(i) / float(spokes);
      const float reach = 3.0f + unit(random);
      positions.push_back(centre + Vec3(reach * std::cos(angle), reach * std::sin(angle), unit(random)));
      wedges.insert(wedges.end(), {0u, 1 + i, 1 + (i + 1) % spokes});
    }
    MeshvaneMesh fan = meshtest::MakeMesh(positions, wedges);
    Vec3 normal(unit(random), unit(random), 2.0f);
    normal.Normalize();
    const ClipPlane plane = Plane(normal, normal.Dot(centre) + 0.5f * unit(random));
    ClipMeshByPlane(&fan, plane, 0.0f);
    fan.WeldVerticesByDistance(0.0f);
    fan.RemoveDegenerateFaces(0.0f);
    for (const auto& [edge, use] : meshtest::EdgeUses(fan)) {
      ASSERT_LE(use.first + use.second, 2u);
      if (use.first + use.second == 2) continue;
      const Vec3& a = fan.VertexPositions[edge.first];
      const Vec3& b = fan.VertexPositions[edge.second];
      const bool onCut = std::fabs(plane.Normal.Dot(a) - plane.Offset) < 1e-5f &&
                         std::fabs(plane.Normal.Dot(b) - plane.Offset) < 1e-5f;
      bool onRim = false;
      for (uint32_t i = 0; i < spokes && !onRim; ++i) {
        const Vec3& r0 = positions[1 + i];
        const Vec3& r1 = positions[1 + (i + 1) % spokes];
        onRim = DistanceToSegment(a, r0, r1) < 1e-4f && DistanceToSegment(b, r0, r1) < 1e-4f;
      }
      ASSERT_TRUE(onCut || onRim) << "trial " << trial << ": an open edge between two cut faces";
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Overlapping caps
// ------------------------------------------------------------------------------------------------

TEST(SurfaceClippingTest, OverlappingTunnelCapsAreRemovedInPairs) {
  // Corner values that select 7.4.2 (caps with one diagonal on both sides) and 10.1.2 (caps split
  // along the other diagonal on one side), set on the cube at (2, 2, 2) of a 6^3 grid whose other
  // values are random, as in the extraction's own tests.
  const std::pair<const char*, std::array<float, 8>> rare[] = {
      {"7.4.2", {0.00248972f, -0.00392011f, 0.139938f, -0.0888901f, -0.00735184f, -0.0395901f, -0.190265f, 0.290659f}},
      {"10.1.2", {0.1547f, -0.4181f, 0.5096f, -0.4189f, 0.8037f, -0.2329f, 0.0906f, -0.4713f}},
  };
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (const auto& [name, values] : rare) {
    uint32_t overlapping = 0;
    for (int trial = 0; trial < 1500; ++trial) {
      SparseDistanceField field(nullptr);
      const uint32_t n = 6;
      field._resolution[0] = field._resolution[1] = field._resolution[2] = n;
      field._gridMinimum = Vec3(0, 0, 0);
      field._voxelSize = Vec3(1, 1, 1);
      for (uint32_t z = 0; z < n; ++z)
        for (uint32_t y = 0; y < n; ++y)
          for (uint32_t x = 0; x < n; ++x) {
            const bool border = x == 0 || y == 0 || z == 0 || x == n - 1 || y == n - 1 || z == n - 1;
            field._voxelDistances[MakeVoxelKey(x, y, z)] = border ? 1.0f : value(random);
          }
      for (int c = 0; c < 8; ++c) {
        field._voxelDistances[MakeVoxelKey(2 + ((c ^ (c >> 1)) & 1), 2 + ((c >> 1) & 1), 2 + ((c >> 2) & 1))] = values[c];
      }
      MeshvaneMesh surface;
      MarchingCubes extractor;
      extractor.Run(&field, &surface, 0.0f);
      const uint32_t before = surface.GetFaceCount();
      const bool manifoldBefore = meshtest::MaximumFacesPerEdge(surface) == 2;
      const uint32_t removed = RemoveOverlappingCaps(surface, 4);
      const std::string label = std::string(name) + " trial " + std::to_string(trial);
      // Caps come in pairs of two triangles each, and only where faces overlapped.
      EXPECT_EQ(removed % 4, 0u) << label;
      EXPECT_EQ(removed == 0, manifoldBefore) << label;
      EXPECT_EQ(surface.GetFaceCount(), before - removed) << label;
      ASSERT_TRUE(meshtest::IsClosedAndConsistent(surface)) << label;
      overlapping += removed > 0;
    }
    EXPECT_GT(overlapping, 3u) << name;
  }
}

TEST(SurfaceClippingTest, CapsWoundAlikeOrOffTheAxisPlanesStay) {
  // Two quads on the same four corners in the plane z = 0: wound alike they are no cap pair; one
  // of them turned over, they are. A pair in a slanted plane is never looked at.
  const std::vector<Vec3> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Vec3> slanted{{0, 0, 0}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0}};
  struct Case {
    const char* name;
    std::vector<Vec3> corners;
    std::vector<uint32_t> wedges;
    uint32_t removed;
  };
  const Case cases[] = {
      {"wound alike", square, {0, 1, 2, 0, 2, 3, 1, 2, 3, 1, 3, 0}, 0},
      {"wound against each other, other diagonal", square, {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2}, 4},
      {"wound against each other, same diagonal", square, {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0}, 4},
      {"slanted plane", slanted, {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2}, 0},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = meshtest::MakeMesh(c.corners, c.wedges);
    EXPECT_EQ(RemoveOverlappingCaps(mesh, 1), c.removed) << c.name;
    EXPECT_EQ(mesh.GetFaceCount(), 4 - c.removed) << c.name;
  }
}
