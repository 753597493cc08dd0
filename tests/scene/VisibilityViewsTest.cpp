// The views against a reference written from the pixel grid with every ray tested against every
// triangle; mirrored rays; the hemisphere test.
#include "scene/VisibilityViews.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include "MessageLogCapture.h"
#include "OcclusionScenes.h"
#include "material/MeshvaneMaterialData.h"
#include "meshops/MeshSpatialQuery.h"
#include "scene/OcclusionCullOperation.h"

using namespace Meshvane;
using namespace occlusiontest;

namespace {

using Vec3d = MeshvaneVector3<double>;
namespace fs = std::filesystem;

Vec3d D(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

// Distance along the unit ray to the triangle, by the plane and the signs of the three edge tests;
// negative for a miss.
double RayTriangle(const Vec3d& origin, const Vec3d& dir, const Vec3d& a, const Vec3d& b, const Vec3d& c,
                   Vec3d& weights) {
  const Vec3d n = (b - a).Cross(c - a);
  const double facing = n.Dot(dir);
  if (facing == 0.0) return -1.0;
  const double t = n.Dot(a - origin) / facing;
  const Vec3d p = origin + dir * t;
  const double wa = (c - b).Cross(p - b).Dot(n), wb = (a - c).Cross(p - c).Dot(n), wc = (b - a).Cross(p - a).Dot(n);
  if (wa < 0 || wb < 0 || wc < 0) return -1.0;
  const double sum = wa + wb + wc;
  weights = Vec3d(wa / sum, wb / sum, wc / sum);
  return t;
}

// The faces the camera's pixel rays see, every ray against every triangle: rays from the near to
// the far plane through the pixel grid of the view (column by column from the top-left corner);
// the nearest face that faces the ray (when back faces are ignored) and whose opacity is above the
// cutoff.
std::set<uint32_t> ReferenceView(const MeshvaneMesh& mesh, const OcclusionCamera& camera, bool ignoreBackFaces,
                                 const MeshvaneMaterialData* materials, float cutoff) {
  const Vec3d p = D(camera.Position), r = D(camera.Right), u = D(camera.Up), d = D(camera.Direction);
  const double nearDistance = camera.NearPlaneDistance, farDistance = camera.FarPlaneDistance;
  const double w = camera.IsOrthographic ? camera.OrthographicWidth
                                         : farDistance * 2.0 * std::tan(camera.FieldOfView * M_PI / 180.0 * 0.5);
  const double h = w * camera.Height / camera.Width;
  const Vec3d corner = p + d * farDistance - r * (w / 2) + u * (h / 2);
  std::set<uint32_t> seen;
  for (uint32_t i = 0; i < camera.Width; ++i) {
    for (uint32_t j = 0; j < camera.Height; ++j) {
      const Vec3d end = corner + r * (i * (w / (camera.Width - 1))) - u * (j * (h / (camera.Height - 1)));
      const Vec3d start = camera.IsOrthographic ? end - d * (farDistance - nearDistance)
                                                : p + (end - p) * nearDistance / farDistance;
      Vec3d dir = end - start;
      const double length = dir.Normalize();
      double best = length;
      uint32_t bestFace = ~0u;
      for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
        const uint32_t* c = &mesh.WedgeIndices[3 * f];
        Vec3d weights;
        const double t = RayTriangle(start, dir, D(mesh.VertexPositions[c[0]]), D(mesh.VertexPositions[c[1]]),
                                     D(mesh.VertexPositions[c[2]]), weights);
        if (t < 0 || t > best) continue;
        Vec3 normal;
        float area;
        mesh.GetFaceNormal(f, normal, area, 0.0f);
        if (ignoreBackFaces && D(normal).Dot(dir) >= 0) continue;
        const IMeshvaneMaterial* material = materials ? materials->GetMaterialWithID(mesh.FaceMaterialIndices[f]) : nullptr;
        if (material && material->GetOpacityTexturePage()) {
          const Vec2* uv = &mesh.WedgeTexCoords[0][3 * f];
          const Vec2 at(float(weights.x) * uv[0].x + float(weights.y) * uv[1].x + float(weights.z) * uv[2].x,
                        float(weights.x) * uv[0].y + float(weights.y) * uv[1].y + float(weights.z) * uv[2].y);
          if (material->GetOpacityTexturePage()->SampleNearest(at, true).a <= cutoff) continue;
        }
        best = t;
        bestFace = f;
      }
      if (bestFace != ~0u) seen.insert(bestFace);
    }
  }
  return seen;
}

OcclusionCamera LookAt(const Vec3& eye, const Vec3& target, bool orthographic, uint32_t width, uint32_t height) {
  OcclusionCamera camera = OrthographicCamera(eye, target - eye, 3.0f, 9.0f, width);
  camera.Height = height;
  camera.IsOrthographic = orthographic;
  camera.NearPlaneDistance = orthographic ? 0.0f : 1.5f;
  camera.FieldOfView = 55.0f;
  return camera;
}

TEST(VisibilityViewsTest, CulledSetsEqualARayByTriangleReferenceForBothProjectionsBackFacesAndOpacity) {
  // A soup of separate triangles in [-1, 1]^3: no two share an edge, so no ray meets two of them at
  // the same distance. A third are material 1, whose opacity page is 0.5 (at the cutoff, so
  // see-through) over its left half and 0.75 over its right half; each such face samples one half.
  std::mt19937 random(46);
  std::uniform_real_distribution<float> centre(-1.0f, 1.0f), corner(-0.35f, 0.35f);
  SceneBuilder scene;
  for (int f = 0; f < 240; ++f) {
    scene.material = f % 3 == 0 ? 1 : 0;
    scene.texCoord = Vec2(f % 2 ? 0.25f : 0.75f, 0.5f);
    const Vec3 c(centre(random), centre(random), centre(random));
    uint32_t v[3];
    for (uint32_t& k : v) k = scene.AddVertex(c + Vec3(corner(random), corner(random), corner(random)));
    scene.AddTriangle(v[0], v[1], v[2], Vec3(corner(random), corner(random), corner(random)));
  }
  const MeshvaneMesh soup = scene.Build();
  MeshvaneMaterialData data;
  IMeshvaneMaterial* glass = data.AddMaterial("glass", 1);
  IMeshvaneTexturePage* page =
      glass->AddTexturePage("Opacity", TexturePageType::Opacity, TexturePageComponentType::Float32, TexturePagePixelType::RGBA);
  page->Allocate(2, 1);
  page->SetPixel(0, 0, MeshvaneColorRGBA<float>(1, 1, 1, 0.5f));
  page->SetPixel(1, 0, MeshvaneColorRGBA<float>(1, 1, 1, 0.75f));
  ASSERT_TRUE(glass->SetOpacityTexturePage(page));

  const OcclusionCamera cameras[] = {LookAt(Vec3(0.4f, -0.7f, 4.0f), Vec3(0, 0.1f, 0), false, 48, 40),
                                     LookAt(Vec3(3.5f, 1.0f, -0.5f), Vec3(0, 0, 0), true, 40, 48)};
  uint32_t meaningful = 0;
  for (const OcclusionCamera& camera : cameras) {
    for (const bool ignoreBackFaces : {false, true}) {
      for (const bool withOpacity : {false, true}) {
        OcclusionCullOperation operation(nullptr);
        operation.SetMaterialData(withOpacity ? &data : nullptr);
        operation.AddCamera(camera, "reference");
        OcclusionCullSettings settings;
        settings.Mode = 1;
        settings.HiddenFaceAction = 1;
        settings.IgnoreBackFaces = ignoreBackFaces;
        MeshvaneMesh output;
        ASSERT_TRUE(operation.Execute(&soup, &output, settings).Success);
        const std::set<uint32_t> seen =
            ReferenceView(soup, camera, ignoreBackFaces, withOpacity ? &data : nullptr, settings.OpacityCutoff);
        std::vector<uint32_t> expectedCulled;
        for (uint32_t f = 0; f < soup.GetFaceCount(); ++f)
          if (!seen.count(f)) expectedCulled.push_back(f);
        EXPECT_EQ(BlackFaces(output), expectedCulled)
            << (camera.IsOrthographic ? "orthographic" : "perspective") << ", back faces ignored " << ignoreBackFaces
            << ", opacity " << withOpacity;
        meaningful += seen.size() > 30 && expectedCulled.size() > 30;
      }
    }
  }
  EXPECT_EQ(meaningful, 8u);  // every case sees and hides a good share of the soup
}

TEST(VisibilityViewsTest, MirroredRaysAddTheFacesTheyMeetButReportNoHit) {
  // A mirror in y + z = 0 under a view along -Z turns the rays towards +Y, onto a wall in y = 3
  // that the view's own rays run parallel to.
  SceneBuilder scene;
  scene.AddQuad(Vec3(-1, -1, 1), Vec3(1, -1, 1), Vec3(1, 1, -1), Vec3(-1, 1, -1), Vec3(0, 1, 1));
  scene.AddQuad(Vec3(-2, 3, -3), Vec3(2, 3, -3), Vec3(2, 3, 3), Vec3(-2, 3, 3), Vec3(0, -1, 0));
  ViewFixture fixture(scene.Build());
  uint32_t calls = 0;
  fixture.context.HitObserver = [&](const IMeshvaneMesh*, uint32_t face, double, double, const Vec3&) {
    ++calls;
    EXPECT_LT(face, 2u);
  };
  const OcclusionCamera camera = OrthographicCamera(Vec3(0, 0, 5), Vec3(0, 0, -1), 1.5f, 10.0f, 16);
  EXPECT_EQ(fixture.Render(camera), std::set<uint32_t>({0, 1}));
  const uint32_t directCalls = calls;
  EXPECT_EQ(directCalls, 16u * 16u);
  calls = 0;
  fixture.context.CastReflectionRays = true;
  EXPECT_EQ(fixture.Render(camera), std::set<uint32_t>({0, 1, 2, 3}));
  EXPECT_EQ(calls, directCalls);
}

// A face turned away from the opening is seen through its back, as a view ray from outside sees
// it, unless back faces are ignored.
TEST(VisibilityViewsTest, HemisphereRaysSeeAFaceOnlyWhenOneEscapes) {
  struct Case {
    bool openBox;
    Vec3 facing;
    bool ignoreBackFaces;
    bool seen;
  };
  const Case cases[] = {{false, Vec3(0, 1, 0), false, false}, {false, Vec3(0, -1, 0), true, false},
                        {true, Vec3(0, 1, 0), false, true},   {true, Vec3(0, 1, 0), true, true},
                        {true, Vec3(0, -1, 0), false, true},  {true, Vec3(0, -1, 0), true, false}};
  for (const Case& c : cases) {
    SceneBuilder scene;
    scene.AddBox(Vec3(-2, -2, -2), Vec3(2, 2, 2), c.openBox, true);
    const uint32_t face = scene.AddTriangle(scene.AddVertex(Vec3(-0.5f, 0, -0.5f)), scene.AddVertex(Vec3(0.5f, 0, -0.5f)),
                                            scene.AddVertex(Vec3(0, 0, 0.5f)), c.facing);
    ViewFixture fixture(scene.Build());
    fixture.context.IgnoreBackFaces = c.ignoreBackFaces;
    std::vector<uint32_t> seen;
    TestFacesByHemisphereRays(fixture.context, face, 1, seen);
    EXPECT_EQ(seen, c.seen ? std::vector<uint32_t>{face} : std::vector<uint32_t>{})
        << c.openBox << " " << c.facing.y << " " << c.ignoreBackFaces;
    // The box faces inwards: the floor of the open one sees the sky; the closed one is seen from
    // outside only through the backs of its faces.
    seen.clear();
    TestFacesByHemisphereRays(fixture.context, 0, face, seen);
    EXPECT_EQ(seen.empty(), !c.openBox && c.ignoreBackFaces);
  }
}

}  // namespace

TEST(VisibilityViewsTest, RaysThroughSharedEdgesAndCornersSeeTheFaceTheBoxTreeWalkMeetsFirst) {
  // A 12 x 12 grid of quads in z = 0, its triangles in a shuffled order so the box tree meets them
  // in an order unlike their indices; rays straight down through corners, edge midpoints and
  // centres hit two to six triangles at the same fraction.
  constexpr uint32_t kCells = 12;
  MeshvaneMesh mesh;
  for (uint32_t y = 0; y <= kCells; ++y)
    for (uint32_t x = 0; x <= kCells; ++x) mesh.VertexPositions.push_back(Vec3(float(x), float(y), 0.0f));
  std::vector<uint32_t> triangles;
  for (uint32_t y = 0; y < kCells; ++y)
    for (uint32_t x = 0; x < kCells; ++x) {
      const uint32_t v = y * (kCells + 1) + x;
      triangles.insert(triangles.end(), {v, v + 1, v + kCells + 2, v, v + kCells + 2, v + kCells + 1});
    }
  std::vector<uint32_t> order(triangles.size() / 3);
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (const uint32_t t : order) mesh.WedgeIndices.insert(mesh.WedgeIndices.end(), &triangles[3 * t], &triangles[3 * t + 3]);
  mesh.FaceMaterialIndices.assign(mesh.GetFaceCount(), 0);
  ViewFixture fixture(mesh);

  uint32_t rays = 0, ties = 0;
  for (uint32_t y = 0; y <= 2 * kCells; ++y)
    for (uint32_t x = 0; x <= 2 * kCells; ++x) {
      const Vec3d start(0.5 * x, 0.5 * y, 1.0), end(0.5 * x, 0.5 * y, -1.0);
      // The box tree's all-hits walk keeping the first strictly nearer hit.
      double best = 10.0;
      uint32_t expected = ~0u, hitsAtBest = 0;
      double sw, ew;
      Vec3d bary;
      fixture.tree.FindSegmentHits(
          start, end, expected, sw, ew, bary,
          [&](uint32_t, double, double t, const Vec3d&, void*) {
            if (t == best) ++hitsAtBest;
            if (t >= best) return false;
            best = t;
            hitsAtBest = 1;
            return true;
          },
          nullptr);
      SegmentHitRecord hit;
      const bool found = FindClosestViewHit(fixture.context, start, end, Vec3d(0, 0, -1), hit);
      ++rays;
      ASSERT_EQ(found, best <= 1.0) << x << " " << y;
      if (!found) continue;
      ties += hitsAtBest > 1;
      EXPECT_EQ(hit.face, expected) << x << " " << y;
      EXPECT_EQ(hit.endWeight, best) << x << " " << y;
    }
  EXPECT_EQ(rays, (2 * kCells + 1) * (2 * kCells + 1));
  EXPECT_GT(ties, 2 * kCells * kCells);
}
