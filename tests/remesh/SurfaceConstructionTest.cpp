// The whole surface construction: its cases, its progress, the debug hook's switches, the quality
// of the surface on closed inputs, and the same surface for any worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "MeshChecks.h"
#include "PointTriangleDistance.h"
#include "SurfaceDistance.h"
#include "SurfaceFixtures.h"
#include "meshops/MeshSpatialQuery.h"

using namespace surfacetest;

namespace {

// Distance from a point to the surface of the axis-aligned box.
float DistanceToBoxSurface(const Vec3& p, const Vec3& lo, const Vec3& hi) {
  // For a point outside, the squared gaps of the three axes add up. For a point inside, the
  // smallest clearance to a face plane counts. With lo (-60, -50, -40) and hi (60, 50, 40), the
  // point (63, 54, 0) has gaps 3, 4 and 0, so its distance is 5, and (0, 0, 38) lies 2 below the
  // top face.
  float outside = 0.0f, inside = FLT_MAX;
  for (int k = 0; k < 3; ++k) {
    const float below = lo[k] - p[k], above = p[k] - hi[k];
    const float gap = std::max({below, above, 0.0f});
    outside += gap * gap;
    // Negated, the two differences are p - lo and hi - p, which are both non-negative while the
    // point lies between the two planes of this axis.
    inside = std::min({inside, -below, -above});
  }
  // The clamp matters when a point is outside by so little that its squared gap underflows to
  // zero: inside is then slightly negative, and the result must still be a distance.
  return outside > 0.0f ? std::sqrt(outside) : std::max(inside, 0.0f);
}

MeshvaneMesh Sphere(float radius, uint32_t levels = 4) { return Scaled(meshtest::MakeSphere(levels), radius); }

// The plane holds the points whose dot product with Normal equals Offset, and clipping keeps the
// side that Normal points to. With normal (0, 0, 1) and offset 0 the half with z above 0 stays.
ClipPlane Plane(Vec3 normal, float offset) {
  ClipPlane plane;
  plane.Normal = normal;
  plane.Offset = offset;
  return plane;
}

// One direction only: the largest distance from a sample of `from` to its nearest triangle of
// `to`, so swapping the arguments can change the result. It tries 7 samples per face against all
// faces of `to`, so both meshes should stay small. An empty `from` gives 0; an empty `to` gives
// infinity if `from` has faces.
double BruteForceDirectedHausdorff(const MeshvaneMesh& from, const MeshvaneMesh& to) {
  double worst = 0.0;
  for (uint32_t f = 0; f < from.GetFaceCount(); ++f) {
    for (int s = 0; s < 7; ++s) {
      // The samples come from the helper under test, so both searches measure the same points and
      // their results can be compared almost exactly.
      const Vec3 q = surfacedistance::FaceSample(from, f, s);
      double nearest = INFINITY;
      for (uint32_t g = 0; g < to.GetFaceCount(); ++g) {
        const auto corner = [&](int k) {
          const Vec3& v = to.VertexPositions[to.WedgeIndices[3 * g + k]];
          return Vec3d(v.x, v.y, v.z);
        };
        nearest = std::min(nearest, surfacedistance::PointTriangleDistance(Vec3d(q.x, q.y, q.z), corner(0), corner(1), corner(2)));
      }
      worst = std::max(worst, nearest);
    }
  }
  return worst;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Cases
// ------------------------------------------------------------------------------------------------

TEST(SurfaceConstructionTest, AClosedBoxGivesOneClosedShellOnTheBox) {
  const Vec3 lo(-60, -50, -40), hi(60, 50, 40);
  float offset = 0;
  const MeshvaneMesh surface = Construct(Box(lo, hi), 48, {}, nullptr, 0, {}, &offset);
  EXPECT_GT(surface.GetFaceCount(), 1000u);
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(surface));
  std::vector<uint32_t> parts;
  // The offset surface of a closed box has an outer and an inner sheet, so a single part also
  // shows that pruning took the inner one away.
  EXPECT_EQ(meshtest::ConnectedParts(surface, parts), 1u);
  EXPECT_TRUE(meshtest::IsVertexManifold(surface));
  // On the box, but for some vertices around its edges and corners: the offset surface's strips and
  // caps there would land on an edge line or a corner point, where several of them would meet; all
  // but one of those stop a little short. No two vertices share a position.
  uint32_t onBox = 0;
  for (const Vec3& p : surface.VertexPositions) {
    const float distance = DistanceToBoxSurface(p, lo, hi);
    // Extraction starts near the offset distance, so a vertex still that far away was not pulled
    // in at all.
    ASSERT_LT(distance, offset);
    onBox += distance < 1e-4f;
  }
  // Multiplying before dividing keeps the integer rounding small: 1005 vertices give a limit of
  // 904, so at least 905 must lie on the box.
  EXPECT_GT(onBox, surface.GetVertexCount() * 9 / 10);
  std::vector<Vec3> positions = surface.VertexPositions;
  // Sorting by x, then y, then z brings equal positions next to each other, so one pass over
  // neighbours finds a duplicate without comparing all pairs.
  std::sort(positions.begin(), positions.end(),
            [](const Vec3& a, const Vec3& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
}

TEST(SurfaceConstructionTest, AnOpenSheetGivesOneClosedShellWithTheFarSideMarked) {
  // A wavy sheet facing +z: the shell around it is one part; with marking, the faces under it
  // (pulled towards source faces turned away from them) get material 1, the faces over it keep 0.
  MeshvaneMesh sheet = meshtest::MakeGrid(10);
  // The right-hand side is built from the old p before the assignment. In the scaled coordinates
  // the height is 3 sin(0.05 x), which the normal computed further down relies on.
  for (Vec3& p : sheet.VertexPositions) p = Vec3(p.x * 10, p.y * 10, 3.0f * std::sin(0.5f * p.x));
  SurfaceConstructionSettings settings;
  settings.MarkBackFacingFaces = true;
  float offset = 0;
  const MeshvaneMesh surface = Construct(sheet, 48, settings, nullptr, 0, {}, &offset);
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(surface));
  std::vector<uint32_t> parts;
  EXPECT_EQ(meshtest::ConnectedParts(surface, parts), 1u);
  uint32_t under = 0, over = 0;
  for (uint32_t f = 0; f < surface.GetFaceCount(); ++f) {
    const Vec3 normal = meshtest::FaceNormal(surface, f);
    // Away from the rim, the sheet's own normal there tells the sides apart.
    const Vec3& a = surface.VertexPositions[surface.WedgeIndices[3 * f]];
    // The first corner stands for the whole face here. Near the rim the shell bends round from one
    // side to the other, so those faces belong clearly to neither.
    if (a.x < 5 || a.x > 95 || a.y < 5 || a.y > 95) continue;
    // The slope of 3 sin(0.05 x) is 0.15 cos(0.05 x), and the upward normal of a height field is
    // (-slope, 0, 1) before normalizing. Changing the wave above means changing this line too.
    const Vec3 up = meshtest::Normalized(Vec3(-0.15f * std::cos(0.05f * a.x), 0, 1));
    // A limit of 0.5 is 60 degrees from the sheet's normal or its opposite; faces standing more
    // steeply than that are not judged.
    if (normal.Dot(up) < -0.5f) {
      ++under;
      EXPECT_EQ(surface.FaceMaterialIndices[f], 1) << "face " << f;
    } else if (normal.Dot(up) > 0.5f) {
      ++over;
      EXPECT_EQ(surface.FaceMaterialIndices[f], 0) << "face " << f;
    }
  }
  // Without these counts the material checks would pass even if the loop had skipped all the
  // faces.
  EXPECT_GT(under, 500u);
  EXPECT_GT(over, 500u);
}

TEST(SurfaceConstructionTest, APlaneThroughASphereLeavesOneOpenShellEndingOnThePlane) {
  const float radius = 100.0f;
  const ClipPlane plane = Plane(Vec3(0, 0, 1), 0.0f);
  for (uint32_t resolution : {32u, 64u}) {
    const MeshvaneMesh surface = Construct(Sphere(radius), resolution, {}, nullptr, 0, {plane});
    std::vector<uint32_t> parts;
    EXPECT_EQ(meshtest::ConnectedParts(surface, parts), 1u);
    EXPECT_EQ(meshtest::MaximumFacesPerEdge(surface), 2u);
    EXPECT_TRUE(meshtest::IsVertexManifold(surface));
    uint32_t border = 0;
    for (const auto& [edge, use] : meshtest::EdgeUses(surface)) {
      // The two counts together give the number of faces on the edge. A sum of 1 is an open
      // border, which this shell may have only where the plane cut it.
      if (use.first + use.second != 1) continue;
      ++border;
      for (const uint32_t v : {edge.first, edge.second}) {
        // For radius 100 the tolerance is 0.01, so the border has to lie on the plane itself and
        // not merely within a voxel of it.
        ASSERT_NEAR(surface.VertexPositions[v].z, 0.0f, 1e-4f * radius) << "resolution " << resolution;
      }
    }
    // A shell left closed has no border edges and would pass the loop above without one check.
    EXPECT_GT(border, 50u);
    for (const Vec3& p : surface.VertexPositions) ASSERT_GT(p.z, -1e-4f * radius);
  }
}

TEST(SurfaceConstructionTest, RejectedHiddenFaceResultEndsWithAnEmptySurface) {
  SurfaceConstructionSettings settings;
  settings.CullHiddenFaces = true;
  settings.HiddenFaceViewResolution = 64;
  OcclusionCullResult seen;
  // The callback sees the surface after culling and before the decision. It captures `seen` by
  // reference, so that variable has to outlive the construction call below.
  settings.AcceptHiddenFaceResult = [&](SparseDistanceField*, const IMeshvaneMesh*, IMeshvaneMesh* surface,
                                        const OcclusionCullResult& result) {
    seen = result;
    // Faces are still present at this point, so the empty mesh at the end comes from the rejection
    // and not from culling everything.
    EXPECT_GT(MeshvaneMesh::Cast(surface)->GetFaceCount(), 0u);
    return false;
  };
  const MeshvaneMesh box = Box(Vec3(-50, -50, -50), Vec3(50, 50, 50));
  auto field = FieldOf(box, 32);
  MeshvaneMesh surface;
  // Called directly because the Construct fixture expects success, while a rejected result makes
  // the construction return false.
  EXPECT_FALSE(ConstructSurface(field.get(), &box, &surface, {}, settings));
  // The cull itself succeeded, which separates a rejection by the callback from a failed cull.
  EXPECT_TRUE(seen.Success);
  EXPECT_EQ(surface.GetFaceCount(), 0u);
  EXPECT_EQ(surface.GetVertexCount(), 0u);
}

TEST(SurfaceConstructionTest, ADefaultHookChangesNothing) {
  IOptimizerDebugHook hook;
  EXPECT_TRUE(hook.EnableSurfaceClipping && hook.EnableSurfaceProjection);
  EXPECT_FALSE(hook.ReturnRawRemeshSurface || hook.ReturnRemeshOcclusionShell);
  hook.ReportRemeshScale(0.001f);
  HookHost host(&hook);
  const MeshvaneMesh source = Sphere(100.0f, 3);
  // The plane makes the clipping step run in both constructions, so a default hook is shown to
  // leave that step alone as well.
  const std::vector<ClipPlane> planes{Plane(Vec3(0, 0, 1), 10.0f)};
  const MeshvaneMesh withHook = Construct(source, 32, {}, host.get(), 0, planes);
  const MeshvaneMesh without = Construct(source, 32, {}, nullptr, 0, planes);
  EXPECT_EQ(withHook.VertexPositions, without.VertexPositions);
  EXPECT_EQ(withHook.WedgeIndices, without.WedgeIndices);
}

TEST(SurfaceConstructionTest, HookWithBothSwitchesOffGivesThePrunedExtraction) {
  IOptimizerDebugHook hook;
  hook.EnableSurfaceClipping = false;
  hook.EnableSurfaceProjection = false;
  HookHost host(&hook);
  const MeshvaneMesh source = Joined(Sphere(100.0f, 3), Box(Vec3(-20, -20, -20), Vec3(20, 20, 20)));
  const std::vector<ClipPlane> planes{Plane(Vec3(0, 0, 1), 10.0f)};
  // The plane is passed although clipping is off; the closed result checked below shows that the
  // switch, and not a lack of planes, left the surface whole.
  const MeshvaneMesh built = Construct(source, 40, {}, host.get(), 0, planes);

  auto field = FieldOf(source, 40, nullptr, 0, planes);
  MeshvaneMesh expected;
  // The expected mesh repeats the steps left with both switches off, in the same order and on a
  // field computed from the same inputs, planes included.
  ExtractSurfaceMesh(field.get(), &expected, field->GetSurfaceOffset(), {}, {});
  EXPECT_TRUE(PruneSurfaceComponents(field.get(), &expected, {}));
  // Dropping vertices renumbers the wedge indices, so without this step neither array could be
  // expected to match the built surface.
  expected.RemoveUnreferencedVertices();
  EXPECT_EQ(built.VertexPositions, expected.VertexPositions);
  EXPECT_EQ(built.WedgeIndices, expected.WedgeIndices);
  // Unclipped: closed; the sphere's inner sheet and both sheets of the box are gone.
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(built));
  std::vector<uint32_t> parts;
  EXPECT_EQ(meshtest::ConnectedParts(built, parts), 1u);
}

TEST(SurfaceConstructionTest, ProgressRisesThroughTheSpansToOne) {
  const MeshvaneMesh source = Joined(Sphere(100.0f, 3), Box(Vec3(-20, -20, -20), Vec3(20, 20, 20)));
  // Culling adds two steps and so changes how the progress range is divided; both layouts are
  // checked.
  for (bool cull : {false, true}) {
    SurfaceConstructionSettings settings;
    settings.CullHiddenFaces = cull;
    settings.HiddenFaceViewResolution = 64;
    auto field = FieldOf(source, 40);
    ProgressLog log;
    MeshvaneMesh surface;
    EXPECT_TRUE(ConstructSurface(field.get(), &source, &surface, log.Function(), settings));
    ASSERT_FALSE(log.values.empty());
    // Equal neighbouring values are allowed; a value below the one before it fails.
    EXPECT_TRUE(log.Rising()) << "cull " << cull;
    EXPECT_EQ(log.values.back(), 1.0f);
    // Every span reports: extraction, pruning, (cull, second pruning,) projection.
    const std::vector<std::pair<float, float>> spans =
        cull ? std::vector<std::pair<float, float>>{{0.0f, 0.3f}, {0.3f, 0.5f}, {0.5f, 0.7f}, {0.7f, 0.8f}, {0.8f, 0.95f}}
             : std::vector<std::pair<float, float>>{{0.0f, 0.6f}, {0.6f, 0.8f}, {0.8f, 0.95f}};
    for (const auto& [from, to] : spans) {
      // The lower end is excluded, so a step's closing value cannot stand in for the next step:
      // 0.6 counts for the span 0 to 0.6 but not for 0.6 to 0.8.
      EXPECT_TRUE(std::any_of(log.values.begin(), log.values.end(), [&](float v) { return v > from && v <= to; }))
          << "cull " << cull << ": nothing in " << from << " .. " << to;
    }
    // Without a function nothing is called and the surface is the same.
    auto again = FieldOf(source, 40);
    MeshvaneMesh quiet;
    EXPECT_TRUE(ConstructSurface(again.get(), &source, &quiet, {}, settings));
    EXPECT_EQ(quiet.VertexPositions, surface.VertexPositions);
  }
}

// ------------------------------------------------------------------------------------------------
// Quality and determinism
// ------------------------------------------------------------------------------------------------

TEST(SurfaceConstructionTest, SurfaceDistanceHelperAgreesWithABruteForceSearch) {
  const MeshvaneMesh a = Sphere(10.0f, 2);
  const MeshvaneMesh b = Box(Vec3(-8, -9, -7), Vec3(9, 8, 10));
  const MeshvaneMesh c = Scaled(meshtest::MakeSphere(1), 3.0f, Vec3(2, 1, 0));
  // Both orders of a and b are tried because the directed distance is not symmetric. The small
  // sphere c lies well inside the other two, so there the nearest triangle is far from the sample.
  for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}, std::pair{&a, &c}, std::pair{&c, &b}}) {
    EXPECT_NEAR(surfacedistance::DirectedHausdorff(*from, *to), BruteForceDirectedHausdorff(*from, *to), 1e-9);
  }
}

TEST(SurfaceConstructionTest, ClosedInputsGiveWatertightOutwardShellsNearTheInput) {
  MeshvaneMesh bumpy;
  generated::FillBumpyTorus(&bumpy, 137);  // 37,538 triangles
  MeshvaneMesh plainTorus;
  generated::FillBumpyTorus(&plainTorus, 48);
  // The case below keeps a pointer to this box, so it has to live as long as the array of cases.
  const MeshvaneMesh outerBox = Box(Vec3(-100, -90, -80), Vec3(100, 90, 80));
  struct Case {
    const char* name;
    MeshvaneMesh source;
    const MeshvaneMesh* reference;  // what the surface follows (null: the source)
  };
  const Case cases[] = {
      {"sphere", Sphere(100.0f), nullptr},
      {"torus", Scaled(plainTorus, 100.0f), nullptr},
      {"bumpy torus", Scaled(bumpy, 100.0f), nullptr},
      {"box holding a box", Joined(outerBox, Box(Vec3(-30, -30, -30), Vec3(30, 30, 30))), &outerBox},
      {"boxes touching along an edge", Joined(Box(Vec3(0, 0, 0), Vec3(100, 100, 100)), Box(Vec3(100, 100, 0), Vec3(200, 200, 100))),
       nullptr},
  };
  for (const Case& c : cases) {
    // The shell around the inner box is pruned. Measured against the whole source, the inner box
    // would count as missing and add a distance of at least 50, the way from its top at z = 30 to
    // the outer one at 80.
    const MeshvaneMesh& reference = c.reference ? *c.reference : c.source;
    for (uint32_t resolution : {48u, 96u}) {
      const std::string label = std::string(c.name) + " at " + std::to_string(resolution);
      IOptimizerDebugHook unprojected;
      unprojected.EnableSurfaceProjection = false;
      HookHost host(&unprojected);
      float offset = 0, voxel = 0;
      // This surface differs from the next one by the projection alone, which makes the two
      // distances comparable. The offset and voxel edge read here hold for both, since source and
      // resolution are the same.
      const MeshvaneMesh raw = Construct(c.source, resolution, {}, host.get(), 0, {}, &offset, &voxel);
      const MeshvaneMesh surface = Construct(c.source, resolution);

      for (const MeshvaneMesh* mesh : {&raw, &surface}) {
        EXPECT_TRUE(meshtest::IsClosedAndConsistent(*mesh)) << label;
        EXPECT_TRUE(meshtest::IsVertexManifold(*mesh)) << label;
        // Inner sheets gone: one part for each of these inputs, wound outwards.
        const std::vector<double> volumes = meshtest::PartSignedVolumes(*mesh);
        EXPECT_EQ(volumes.size(), 1u) << label;
        // A positive signed volume means that the part is wound outwards; an inner sheet facing
        // into the solid would give a negative one.
        for (const double volume : volumes) EXPECT_GT(volume, 0.0) << label;
      }
      const double before = surfacedistance::Hausdorff(raw, reference);
      const double after = surfacedistance::Hausdorff(surface, reference);
      // The extracted surface lies about one offset from the input, with one voxel diagonal
      // allowed on top. For a cubic voxel the diagonal is the edge times the square root of 3, so
      // an edge of 2 allows about 3.46 more.
      EXPECT_LE(before, offset + voxel * std::sqrt(3.0)) << label;
      EXPECT_LT(after, before) << label;
      // Dividing by the voxel edge makes the results at 48 and 96 comparable. The value is
      // recorded for reading and checked against no limit.
      RecordProperty(std::string(c.name) + "_" + std::to_string(resolution) + "_hausdorff_per_voxel",
                     std::to_string(after / voxel));
      std::printf("%-29s at %3u: Hausdorff %.4g before projection, %.4g after (%.3f voxel edges; offset %.4g)\n",
                  c.name, resolution, before, after, after / voxel, offset);
    }
  }
}

TEST(SurfaceConstructionTest, SameSurfaceForOneAndSixteenWorkers) {
  MeshvaneMesh bumpy;
  generated::FillBumpyTorus(&bumpy, 137);
  const MeshvaneMesh source = Joined(Scaled(bumpy, 100.0f), Box(Vec3(-20, -20, -20), Vec3(20, 20, 20)));
  SurfaceConstructionSettings settings;
  // Marking gives the face materials something to differ in, so the last comparison also covers
  // that step.
  settings.MarkBackFacingFaces = true;
  // The tilted normal makes the cut run across the voxel grid instead of along one of its layers.
  const std::vector<ClipPlane> planes{Plane(Vec3(0.2f, 0.1f, 1.0f), 5.0f)};
  const MeshvaneMesh one = Construct(source, 80, settings, nullptr, 1, planes);
  const MeshvaneMesh sixteen = Construct(source, 80, settings, nullptr, 16, planes);
  // The surface must be large enough that sixteen workers really have work to share; a tiny one
  // could match without testing much.
  EXPECT_GT(one.GetFaceCount(), 10000u);
  // The arrays are compared element by element, so the order of vertices and faces must not depend
  // on the worker count either, not just the shape.
  EXPECT_EQ(one.VertexPositions, sixteen.VertexPositions);
  EXPECT_EQ(one.WedgeIndices, sixteen.WedgeIndices);
  EXPECT_EQ(one.FaceMaterialIndices, sixteen.FaceMaterialIndices);
}
