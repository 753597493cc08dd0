// Pulling surface vertices onto the source: the cases of a single vertex, marking, and the whole
// projection against a search per face corner as the sphere walk does it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "MeshChecks.h"
#include "SurfaceFixtures.h"
#include "meshops/MeshSpatialQuery.h"

using namespace surfacetest;

namespace {

// The square [-10, 10]^2 in the plane z = 0, facing +z.
MeshvaneMesh Floor() {
  return meshtest::MakeMesh({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}}, {0, 1, 2, 0, 2, 3});
}

struct Projected {
  MeshvaneMesh surface;
  std::vector<VertexProjection> records;
};

Projected Project(MeshvaneMesh surface, const MeshvaneMesh& source, double radius, bool mark,
                  const std::vector<ClipPlane>& planes = {}, uint32_t workers = 0) {
  SparseDistanceField field(nullptr);
  field.SetWorkerCount(workers);
  for (const ClipPlane& plane : planes) field.AddClipPlane(plane);
  MeshSpatialQuery tree(&source);
  tree.Build();
  Projected result;
  EXPECT_TRUE(ProjectSurfaceVertices(&field, &surface, tree, radius, mark, {}, &result.records));
  result.surface = std::move(surface);
  return result;
}

// A small triangle around (x, y) at height z, facing +z (up) or -z.
MeshvaneMesh Facet(float x, float y, float z, bool up = true) {
  return up ? meshtest::MakeMesh({{x, y, z}, {x + 1, y, z}, {x, y + 1, z}}, {0, 1, 2})
            : meshtest::MakeMesh({{x, y, z}, {x + 1, y, z}, {x, y + 1, z}}, {0, 2, 1});
}

// The projection as a search per face corner: every face with an area, in order, searches each
// corner with a growing sphere walk, the first strictly nearer triangle winning within a walk,
// and the first record of a vertex staying against equally near later ones.
MeshvaneMesh ProjectPerCorner(MeshvaneMesh surface, const MeshvaneMesh& source, double radius, bool mark,
                              std::vector<VertexProjection>* recordsOut = nullptr) {
  MeshSpatialQuery tree(&source);
  tree.Build();
  std::vector<VertexProjection> records(surface.GetVertexCount());
  std::vector<bool> recorded(surface.GetVertexCount(), false);
  for (uint32_t f = 0; f < surface.GetFaceCount(); ++f) {
    Vec3 faceNormal;
    float area;
    if (!surface.GetFaceNormal(f, faceNormal, area, 0.0f)) continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = surface.WedgeIndices[3 * f + k];
      const Vec3& p = surface.VertexPositions[v];
      const Vec3d centre(p.x, p.y, p.z);
      double best = FLT_MAX, dot = 1.0;
      int32_t face = -1;
      Vec3 target;
      for (double r = radius / 6.0;;) {
        if (SphereIntersectsBox(centre, r, tree.GetRoot().box)) {
          tree.GetRoot().VisitSphere(
              &source, centre, r, r * r,
              [&](uint32_t g, double q, const Vec3d& w, void*) {
                if (q < best) {
                  Vec3 n;
                  float a;
                  dot = source.GetFaceNormal(g, n, a, 0.0f) ? n.Dot(faceNormal) : -1.0;
                  best = q;
                  face = int32_t(g);
                  const uint32_t* s = &source.WedgeIndices[3 * g];
                  const Vec3& s0 = source.VertexPositions[s[0]];
                  const Vec3& s1 = source.VertexPositions[s[1]];
                  const Vec3& s2 = source.VertexPositions[s[2]];
                  const Vec3d t = Vec3d(s0.x, s0.y, s0.z) * w.x + Vec3d(s1.x, s1.y, s1.z) * w.y + Vec3d(s2.x, s2.y, s2.z) * w.z;
                  target = Vec3(float(t.x), float(t.y), float(t.z));
                }
                return true;
              },
              nullptr);
        }
        if (face >= 0 || !(r < radius)) break;
        r += radius / 6.0;
      }
      if (face < 0 || best < 1e-5) continue;
      if (recorded[v] && !(records[v].SquaredDistance > best)) continue;
      recorded[v] = true;
      records[v] = {best, dot < 0.0 ? 1.0f + 0.25f * float(dot) : 1.0f, target, face};
    }
  }
  for (uint32_t v = 0; v < surface.GetVertexCount(); ++v) {
    if (recorded[v]) {
      surface.VertexPositions[v] =
          records[v].Target * records[v].Weight + surface.VertexPositions[v] * (1.0f - records[v].Weight);
    }
  }
  if (mark) {
    for (uint32_t f = 0; f < surface.GetFaceCount(); ++f) {
      bool all = true;
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = surface.WedgeIndices[3 * f + k];
        all = all && recorded[v] && records[v].Weight < 1.0f;
      }
      if (all) surface.FaceMaterialIndices[f] = 1;
    }
  }
  if (recordsOut) {
    for (uint32_t v = 0; v < surface.GetVertexCount(); ++v) {
      if (!recorded[v]) records[v] = VertexProjection();
    }
    *recordsOut = std::move(records);
  }
  return surface;
}

// The extracted, pruned surface of a field of `source` (no projection).
MeshvaneMesh RawSurface(const MeshvaneMesh& source, uint32_t resolution, float* offset) {
  IOptimizerDebugHook hook;
  hook.EnableSurfaceProjection = false;
  HookHost host(&hook);
  return Construct(source, resolution, {}, host.get(), 0, {}, offset);
}

}  // namespace

TEST(SurfaceProjectionTest, SingleVerticesMoveAsTheirNearestSourceFaceSays) {
  const MeshvaneMesh floor = Floor();
  const MeshvaneMesh sliver = meshtest::MakeMesh({{-5, 0, 0}, {0, 0, 0}, {5, 0, 0}}, {0, 1, 2});
  ClipPlane keepRight;
  keepRight.Normal = Vec3(1, 0, 0);
  keepRight.Offset = 0.5f;
  struct Case {
    const char* name;
    MeshvaneMesh surface;
    const MeshvaneMesh* source;
    std::vector<ClipPlane> planes;
    Vec3 expected;  // where corner 0 ends
    float weight;   // its record's weight, 0 for no record
  };
  // Corners at quarters so that a move of three quarters of the way is exact.
  const Case cases[] = {
      {"within sqrt(1e-5) of the source", Facet(0.25f, 0.5f, 0.003f), &floor, {}, Vec3(0.25f, 0.5f, 0.003f), 0.0f},
      {"just beyond sqrt(1e-5)", Facet(0.25f, 0.5f, 0.004f), &floor, {}, Vec3(0.25f, 0.5f, 0.0f), 1.0f},
      // Radius 4 in sixths ends at 4.67 (the sixth steps sum to just below 4).
      {"source beyond the radius", Facet(0.25f, 0.5f, 4.9f), &floor, {}, Vec3(0.25f, 0.5f, 4.9f), 0.0f},
      {"source within the radius", Facet(0.25f, 0.5f, 3.9f), &floor, {}, Vec3(0.25f, 0.5f, 0.0f), 1.0f},
      {"opposite source face", Facet(0.25f, 0.5f, 1.0f, false), &floor, {}, Vec3(0.25f, 0.5f, 0.25f), 0.75f},
      {"source face without area", Facet(0.0f, 0.0f, 1.0f), &sliver, {}, Vec3(0.0f, 0.0f, 0.25f), 0.75f},
      {"target behind a clip plane", Facet(0.25f, 0.5f, 1.0f), &floor, {keepRight}, Vec3(0.5f, 0.5f, 0.0f), 1.0f},
  };
  for (const Case& c : cases) {
    const Projected result = Project(c.surface, *c.source, 4.0, false, c.planes);
    EXPECT_EQ(result.surface.VertexPositions[0], c.expected) << c.name;
    EXPECT_EQ(result.records[0].Weight, c.weight == 0.0f ? 1.0f : c.weight) << c.name;
    EXPECT_EQ(result.records[0].SourceFace >= 0, c.weight != 0.0f) << c.name;
  }
}

TEST(SurfaceProjectionTest, AVertexTakesItsWeightFromItsFirstFaceWithAnArea) {
  // Vertex 0 is a corner of a face without area (first) and of a downward face (second), and
  // vertex 4 only of the face without area: vertex 0 moves three quarters of the way, vertex 4 stays.
  const MeshvaneMesh surface =
      meshtest::MakeMesh({{0.25f, 0.5f, 1}, {1.25f, 0.5f, 1}, {0.25f, 1.5f, 1}, {2.25f, 0.5f, 1}, {3.25f, 0.5f, 1}},
                         {0, 3, 4, 0, 2, 1});
  const Projected result = Project(surface, Floor(), 4.0, false);
  EXPECT_EQ(result.surface.VertexPositions[0], Vec3(0.25f, 0.5f, 0.25f));
  EXPECT_EQ(result.surface.VertexPositions[4], Vec3(3.25f, 0.5f, 1.0f));
  EXPECT_EQ(result.records[4].SourceFace, -1);
}

TEST(SurfaceProjectionTest, MarkingNeedsThreeCornersMovedThreeQuartersAndLeavesOtherMaterials) {
  // Facets over the floor: facing down with every corner found (marked); with one corner beyond
  // the radius (not marked); with one corner on the source (no record, not marked); facing up
  // (its corners move the whole way, not marked).
  MeshvaneMesh surface = Joined(Joined(Facet(0, 0, 1, false), Facet(3, 0, 1, false)),
                                Joined(Facet(6, 0, 1, false), Facet(-6, 0, 1, true)));
  surface.VertexPositions[4] = Vec3(4, 0, 9);       // facet 1: a corner far above
  surface.VertexPositions[6] = Vec3(6, 0, 0.001f);  // facet 2: a corner on the floor
  surface.FaceMaterialIndices = {5, 5, 5, 5};
  const Projected result = Project(surface, Floor(), 4.0, true);
  EXPECT_EQ(result.surface.FaceMaterialIndices, (std::vector<int32_t>{1, 5, 5, 5}));
  const Projected unmarked = Project(surface, Floor(), 4.0, false);
  EXPECT_EQ(unmarked.surface.FaceMaterialIndices, (std::vector<int32_t>{5, 5, 5, 5}));
}

// Surfaces around a box (every vertex near an edge or corner has equally near faces) and an open
// sheet (the far side moves three quarters), projected with and without marking: the same targets,
// weights and marks as a search per face corner, and the same positions but where the search's
// moves put two vertices at one position. Around the box's edges and corners and the sheet's
// border its moves take whole strips and caps onto a line or a point: there a vertex goes 15/16,
// 7/8, 3/4 or 1/2 of its way, or stays, and no two vertices share a position.
TEST(SurfaceProjectionTest, FollowsTheSearchPerFaceCornerWithoutJoiningVertices) {
  float boxOffset = 0, sheetOffset = 0;
  const MeshvaneMesh box = Box(Vec3(-50, -40, -30), Vec3(50, 40, 30));
  MeshvaneMesh sheet = meshtest::MakeGrid(8);
  for (Vec3& p : sheet.VertexPositions) p = Vec3(p.x * 10, p.y * 10, 4.0f * std::sin(p.x) * std::cos(0.7f * p.y));
  const MeshvaneMesh boxSurface = RawSurface(box, 64, &boxOffset);
  const MeshvaneMesh sheetSurface = RawSurface(sheet, 48, &sheetOffset);
  struct Case {
    const char* name;
    const MeshvaneMesh& source;
    const MeshvaneMesh& surface;
    float offset;
    bool searchJoinsVertices;
  };
  for (const Case& c : {Case{"box", box, boxSurface, boxOffset, true}, Case{"sheet", sheet, sheetSurface, sheetOffset, false}}) {
    for (bool mark : {false, true}) {
      std::vector<VertexProjection> expectedRecords;
      const MeshvaneMesh expected = ProjectPerCorner(c.surface, c.source, 4.0 * c.offset, mark, &expectedRecords);
      MeshvaneMesh first;
      for (uint32_t workers : {1u, 16u}) {
        SCOPED_TRACE(::testing::Message() << c.name << " mark " << mark << " workers " << workers);
        const Projected result = Project(c.surface, c.source, 4.0 * c.offset, mark, {}, workers);
        EXPECT_EQ(result.surface.FaceMaterialIndices, expected.FaceMaterialIndices);
        if (workers == 1) {
          first = result.surface;
        } else {
          EXPECT_EQ(result.surface.VertexPositions, first.VertexPositions);
        }
        uint32_t same = 0;
        for (uint32_t v = 0; v < c.surface.GetVertexCount(); ++v) {
          const VertexProjection& r = result.records[v];
          ASSERT_EQ(r.SourceFace, expectedRecords[v].SourceFace) << v;
          ASSERT_EQ(r.Target, expectedRecords[v].Target) << v;
          ASSERT_EQ(r.Weight, expectedRecords[v].Weight) << v;
          const Vec3& p = result.surface.VertexPositions[v];
          if (p == expected.VertexPositions[v]) {
            ++same;
            continue;
          }
          // Held back: a share of the record's way.
          const Vec3& start = c.surface.VertexPositions[v];
          bool onTheWay = p == start;
          for (const float share : {1.0f - 0x1p-4f, 1.0f - 0x1p-3f, 1.0f - 0x1p-2f, 0.5f}) {
            const float w = r.Weight * share;
            onTheWay = onTheWay || p == r.Target * w + start * (1.0f - w);
          }
          ASSERT_TRUE(onTheWay) << v;
        }
        EXPECT_GT(same, c.surface.GetVertexCount() * 9 / 10);
        std::vector<Vec3> positions = result.surface.VertexPositions;
        std::sort(positions.begin(), positions.end(),
                  [](const Vec3& a, const Vec3& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
        EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
      }
      // The search's own moves put vertices of the box's surface together: a projection that made
      // them all would fail.
      std::vector<Vec3> positions = expected.VertexPositions;
      std::sort(positions.begin(), positions.end(),
                [](const Vec3& a, const Vec3& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
      EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()) != positions.end(), c.searchJoinsVertices)
          << c.name;
    }
  }
}
