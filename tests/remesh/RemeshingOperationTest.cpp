// The remeshing operation from the inside: its rules as tables (target, pass table, resolution,
// page sizes, shell bases, ray multiplier, rounding), the working scale and the clip planes the
// field receives, the per-part voxel path (resolutions, gaps, a part that cannot be extracted),
// the passes each road runs, the raw surface's quality on closed inputs, the aggregates left as the
// host added them, and an allocation failure caught inside Execute.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "MeshChecks.h"
#include "SurfaceDistance.h"
#include "SurfaceFixtures.h"
#include "UvLayoutChecks.h"
#include "core/MessageLog.h"
#include "material/MeshvaneMaterialData.h"
#include "mesh/SampleShape.h"
#include "optimize/OptimizeOperation.h"
#include "remesh/RemeshingOperation.h"

namespace {

using namespace Meshvane;
using Vec3 = MeshvaneVector3<float>;

MeshvaneMesh UvSphere(float radius, Vec3 centre = Vec3(0, 0, 0), uint32_t slices = 24, uint32_t rings = 12) {
  MeshvaneMesh mesh;
  generated::FillUvSphere(&mesh, slices, rings, radius);
  for (Vec3& p : mesh.VertexPositions) p = p + centre;
  return mesh;
}

// The log lines written while `run` runs, joined.
std::string CapturedLog(const std::function<void()>& run) {
  ClearLogLines();
  run();
  std::string text = JoinLogLines();
  ClearLogLines();
  return text;
}

bool Contains(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// The arrays a remesh could have changed.
bool SameMesh(const MeshvaneMesh& a, const MeshvaneMesh& b) {
  return a.VertexPositions == b.VertexPositions && a.WedgeIndices == b.WedgeIndices &&
         a.FaceSubMeshIndices == b.FaceSubMeshIndices && a.FaceMaterialIndices == b.FaceMaterialIndices &&
         a.FaceSmoothingGroups == b.FaceSmoothingGroups && a.WedgeNormals == b.WedgeNormals &&
         a.WedgeTexCoords[0] == b.WedgeTexCoords[0] && a.GetFrontFaceWindingOrder() == b.GetFrontFaceWindingOrder();
}

// Faces whose baked colour (at the centroid of their texture coordinates) differs from the colour
// `expected` gives them.
uint32_t FacesOffTheirColour(const MeshvaneMesh& output, const IMeshvaneTexturePage& page,
                             const std::function<MeshvaneColorRGBA<float>(uint32_t face)>& expected) {
  uint32_t wrong = 0;
  for (uint32_t f = 0; f < output.GetFaceCount(); ++f) {
    MeshvaneVector2<float> uv(0, 0);
    for (int k = 0; k < 3; ++k) uv = uv + output.WedgeTexCoords[0][3 * f + k] * (1.0f / 3.0f);
    const uint32_t x = std::min(page.GetWidth() - 1, uint32_t(uv.x * page.GetWidth()));
    // Page rows run from v = 1 at the top.
    const uint32_t y = std::min(page.GetHeight() - 1, uint32_t((1.0f - uv.y) * page.GetHeight()));
    const MeshvaneColorRGBA<float> c = page.GetPixel(x, y), e = expected(f);
    if (std::fabs(c.r - e.r) + std::fabs(c.g - e.g) + std::fabs(c.b - e.b) > 0.1f) ++wrong;
  }
  return wrong;
}

// A main object whose debug hook stops Execute at the raw surface.
class RawSurfaceHook : public IOptimizerDebugHook {
 public:
  RawSurfaceHook() { ReturnRawRemeshSurface = true; }
  void ReportRemeshScale(float scale) override { reportedScale = scale; }
  float reportedScale = 0.0f;
};

class RemeshingOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogEchoEnabled(false);
    materialData.SetDefaultTexturePageSize(64, 64);
  }
  void TearDown() override { SetLogEchoEnabled(true); }

  MeshvaneMaterialData materialData;
};

TEST(RemeshingRules, TargetRuleTable) {
  struct Case {
    uint32_t screen, count, quality;
    double radius;
    uint32_t p, c;
    bool fromCount;
  } cases[] = {
      {0, 0, 3, 100.0, 800, 0, false},  {0, 0, 7, 100.0, 400, 0, false},   {0, 0, 0, 100.0, 25, 0, false},
      {0, 0, 1, 100.0, 200, 0, false},  {0, 0, 4, 100.0, 1600, 0, false},  {0, 0, 2, 10.6, 42, 0, false},
      {300, 5000, 3, 100.0, 300, 0, false}, {0, 5000, 3, 100.0, 0, 5000, true},
  };
  for (const Case& c : cases) {
    RemeshingSettings s;
    s.ScreenSizeInPixels = c.screen;
    s.TargetTriangleCount = c.count;
    s.QualityLevel = c.quality;
    const RemeshTarget t = ComputeRemeshTarget(s, c.radius);
    EXPECT_EQ(t.screenSize, c.p) << c.quality << " " << c.radius;
    EXPECT_EQ(t.faceCount, c.c);
    EXPECT_EQ(t.fromTargetCount, c.fromCount);
  }
}

TEST(RemeshingRules, PassTableRows) {
  RemeshTarget target;
  target.screenSize = 640;
  target.faceCount = 900;
  const OptimizeSettings d1 = RemeshPassSettings(RemeshPass::D1, 2, target, 77);
  EXPECT_EQ(d1.AlgorithmStrategy, 2u);
  EXPECT_EQ(d1.TargetTriangleRatio, 0.0f);
  EXPECT_EQ(d1.MaximumDeviation, 0.05f);
  EXPECT_EQ(d1.TextureImportance, 0u);
  EXPECT_EQ(d1.ShadingImportance, 0u);
  EXPECT_EQ(d1.GeometryImportance, 2u);
  const OptimizeSettings d2 = RemeshPassSettings(RemeshPass::D2, 1, target, 77);
  EXPECT_EQ(d2.AlgorithmStrategy, 1u);
  EXPECT_EQ(d2.TargetTriangleRatio, 1.0f);
  EXPECT_EQ(d2.TargetTriangleCount, 900u);
  EXPECT_EQ(d2.ScreenSizeInPixels, 640u);
  EXPECT_EQ(d2.GeometryImportance, 3u);
  const OptimizeSettings b = RemeshPassSettings(RemeshPass::B, 2, target, 77);
  EXPECT_EQ(b.TargetTriangleCount, 77u);
  EXPECT_EQ(b.MaximumDeviation, 25.0f);
  const OptimizeSettings c = RemeshPassSettings(RemeshPass::C, 2, target, 77);
  EXPECT_EQ(c.TargetTriangleCount, 900u);
  EXPECT_EQ(c.ScreenSizeInPixels, 640u);
  EXPECT_EQ(c.TextureImportance, 3u);
  const OptimizeSettings d = RemeshPassSettings(RemeshPass::D, 2, target, 77);
  EXPECT_TRUE(d.LockBorders);
  EXPECT_TRUE(d.LockSeams);
  EXPECT_EQ(d.MaximumDeviation, 0.05f);
  EXPECT_EQ(d.TargetTriangleCount, 0u);
}

TEST(RemeshingRules, ResolutionPagesShellsRaysAndRounding) {
  struct {
    uint32_t screen, pixelsPerVoxel, resolution, expected;
  } resolutions[] = {{300, 0, 64, 300}, {300, 4, 64, 75}, {512, 2, 1000, 256}, {0, 4, 96, 96}};
  for (const auto& c : resolutions) {
    RemeshingSettings s;
    s.ScreenSizeInPixels = c.screen;
    s.PixelsPerVoxel = c.pixelsPerVoxel;
    s.Resolution = c.resolution;
    EXPECT_EQ(RemeshVoxelResolution(s), c.expected);
  }
  struct {
    uint32_t screen, gutter, width, height;
  } pages[] = {{300, 4, 256, 256}, {400, 2, 256, 512}, {256, 0, 256, 256}, {255, 1, 128, 256}, {4000000000u, 2, 2147483648u, 2147483648u}};
  for (const auto& c : pages) {
    uint32_t w = 0, h = 0;
    RemeshScreenPageSize(c.screen, c.gutter, &w, &h);
    EXPECT_EQ(w, c.width) << c.screen;
    EXPECT_EQ(h, c.height) << c.screen;
  }
  const std::pair<uint32_t, uint32_t> bases[] = {{0, 64}, {5, 64}, {6, 128}, {20, 128}, {21, 256}, {80, 256}, {81, 512}};
  for (const auto& [shells, base] : bases) EXPECT_EQ(RemeshNormalPageBase(shells), base) << shells;
  const std::pair<float, float> rays[] = {{0.5f, 1.0f}, {10.0f, 1.4f}, {60.0f, 2.0f}, {1.0f, 1.04f}, {NAN, 1.0f}};
  for (const auto& [d, m] : rays) EXPECT_FLOAT_EQ(RemeshRayMultiplier(d), m) << d;
  EXPECT_DOUBLE_EQ(RoundToDecimals(0.12345, 4), 0.1235);
  EXPECT_DOUBLE_EQ(RoundToDecimals(-0.12345, 4), -0.1235);
  EXPECT_DOUBLE_EQ(RoundToDecimals(-1.0, 3), -1.0);
  EXPECT_DOUBLE_EQ(RemeshStageProgress(6, 1.0), 0.65);
  EXPECT_DOUBLE_EQ(RemeshStageProgress(9, 1.0), 0.0);
}

// Every radius is worked at 100 around the box centre: radius 40 at f = 2.5, 250 at 0.4, and the
// result comes back at its own scale and place. The clip plane (0, 1, 0, 2) reaches the field in
// the working frame, (2 - centre.y) x f x 1000 (radius 10: the centre at y = 8 gives -60000). The
// inputs are flat rectangles whose bounding radius (half the box diagonal) is exact in float.
TEST_F(RemeshingOperationTest, WorkingScaleAndClipPlaneOffsets) {
  struct Case {
    float radius, scale;
  } cases[] = {{40.0f, 2.5f}, {100.0f, 1.0f}, {250.0f, 0.4f}, {10.0f, 10.0f}};
  for (const Case& c : cases) {
    RawSurfaceHook hook;
    surfacetest::HookHost host(&hook);
    RemeshingOperation remesh(host.get());
    const float w = 1.2f * c.radius, h = 1.6f * c.radius;
    MeshvaneMesh rectangle = meshtest::MakeMesh({Vec3(0, 0, 0), Vec3(w, 0, 0), Vec3(w, h, 0), Vec3(0, h, 0)},
                                                {0, 1, 2, 0, 2, 3});
    ASSERT_TRUE(remesh.AddMesh(&rectangle));
    remesh.AddClipPlane(ClipPlane{Vec3(0, 1, 0), 2.0f});
    RemeshingSettings settings;
    settings.Resolution = 24;
    MeshvaneMesh output;
    const RemeshingResult result = remesh.Execute(&output, settings);
    ASSERT_TRUE(result.Success);
    EXPECT_EQ(result.RemeshMaterial, nullptr);
    EXPECT_FLOAT_EQ(remesh.GetLastStatistics().workingScale, c.scale);
    ASSERT_EQ(remesh.GetLastFieldClipPlanes().size(), 1u);
    EXPECT_FLOAT_EQ(remesh.GetLastFieldClipPlanes()[0].Offset, (2.0f - 0.5f * h) * c.scale * 1000.0f);
    EXPECT_EQ(hook.reportedScale, 0.001f);
    // The raw surface is at the host's scale, cut at y = 2.
    MeshvaneBoundingBox<float> box;
    output.CalculateBoundingBox(box);
    const float voxel = h / 23.0f;
    EXPECT_NEAR(box.max.y, h, voxel);
    EXPECT_NEAR(box.min.y, 2.0f, 1e-3f * c.radius);
    EXPECT_NEAR(box.max.x, w, voxel);
  }
}

// Three parts, the second one 30 % of the largest's size: with a resolution of 100 it gets 30, with
// 5 it asks for 2 (the field raises that to 16). The raw surface keeps each part's index.
TEST_F(RemeshingOperationTest, PerPartResolutionsAndPartIndices) {
  for (const auto& [resolution, expected] : std::vector<std::pair<uint32_t, std::vector<uint32_t>>>{
           {100, {100, 30, 60}}, {5, {5, 2, 3}}}) {
    RawSurfaceHook hook;
    surfacetest::HookHost host(&hook);
    RemeshingOperation remesh(host.get());
    // Cubes of sides 200, 60 and 120 (radius above 100: not scaled): half diagonals in the ratios
    // 1, 0.3 and 0.6 exactly.
    const MeshvaneMesh a = surfacetest::Box(Vec3(-100, -100, -100), Vec3(100, 100, 100));
    const MeshvaneMesh b = surfacetest::Box(Vec3(270, -30, -30), Vec3(330, 30, 30));
    const MeshvaneMesh c = surfacetest::Box(Vec3(-360, -60, -60), Vec3(-240, 60, 60));
    ASSERT_TRUE(remesh.AddMesh(&a));
    ASSERT_TRUE(remesh.AddMesh(&b));
    ASSERT_TRUE(remesh.AddMesh(&c));
    RemeshingSettings settings;
    settings.Resolution = resolution;
    settings.ProcessSubMeshesSeparately = true;
    settings.ScaleResolutionPerSubMesh = true;
    MeshvaneMesh output;
    ASSERT_TRUE(remesh.Execute(&output, settings).Success);
    EXPECT_EQ(remesh.GetLastPartResolutions(), expected);
    std::set<uint32_t> ids(output.FaceSubMeshIndices.begin(), output.FaceSubMeshIndices.end());
    EXPECT_EQ(ids, (std::set<uint32_t>{0, 1, 2}));
    EXPECT_EQ(output.FaceSubMeshIndices.size(), output.GetFaceCount());
  }
}

// Sub-mesh ids 0, 2 and 5: the parts without faces are skipped with a warning and do not shrink the
// others' resolutions; part 3 of 5 that cannot be extracted is named and the rest are built.
TEST_F(RemeshingOperationTest, PartGapsAndAPartThatCannotBeExtracted) {
  {
    RawSurfaceHook hook;
    surfacetest::HookHost host(&hook);
    RemeshingOperation remesh(host.get());
    MeshvaneMesh input = surfacetest::Joined(surfacetest::Joined(UvSphere(10.0f), UvSphere(10.0f, Vec3(40, 0, 0))),
                                             UvSphere(10.0f, Vec3(-40, 0, 0)));
    const uint32_t perSphere = input.GetFaceCount() / 3;
    for (uint32_t f = 0; f < input.GetFaceCount(); ++f) input.FaceSubMeshIndices[f] = f < perSphere ? 0 : (f < 2 * perSphere ? 2 : 5);
    ASSERT_TRUE(remesh.AddMesh(&input));
    RemeshingSettings settings;
    settings.Resolution = 24;
    settings.ProcessSubMeshesSeparately = true;
    settings.ScaleResolutionPerSubMesh = true;
    MeshvaneMesh output;
    RemeshingResult result;
    const auto lines = CapturedLog([&] { result = remesh.Execute(&output, settings); });
    ASSERT_TRUE(result.Success);
    EXPECT_EQ(remesh.GetLastPartResolutions(), (std::vector<uint32_t>{24, 24, 24}));
    for (const char* index : {"1", "3", "4"})
      EXPECT_TRUE(Contains(lines, std::string("Sub-mesh index ") + index + " has no faces")) << index;
    std::set<uint32_t> ids(output.FaceSubMeshIndices.begin(), output.FaceSubMeshIndices.end());
    EXPECT_EQ(ids, (std::set<uint32_t>{0, 2, 5}));
  }
  {
    RawSurfaceHook hook;
    surfacetest::HookHost host(&hook);
    RemeshingOperation remesh(host.get());
    for (int i = 0; i < 5; ++i) {
      const MeshvaneMesh sphere = UvSphere(5.0f, Vec3(20.0f * i, 0, 0), 12, 6);
      ASSERT_TRUE(remesh.AddMesh(&sphere));
    }
    remesh.SetPartExtractor([](const MeshvaneMesh& working, int32_t index, MeshvaneMesh& part) {
      return index != 3 && working.ExtractSubMesh(index, &part);
    });
    RemeshingSettings settings;
    settings.Resolution = 20;
    settings.ProcessSubMeshesSeparately = true;
    MeshvaneMesh output;
    RemeshingResult result;
    const auto lines = CapturedLog([&] { result = remesh.Execute(&output, settings); });
    ASSERT_TRUE(result.Success);
    EXPECT_TRUE(Contains(lines, "Failed to extract submesh at index=3"));
    std::set<uint32_t> ids(output.FaceSubMeshIndices.begin(), output.FaceSubMeshIndices.end());
    EXPECT_EQ(ids, (std::set<uint32_t>{0, 1, 2, 4}));
  }
}

// The raw surface of closed inputs: watertight, manifold, outward, without the inner shells, and
// within the surface offset plus a voxel diagonal of the input (for the box in a box, of the outer
// box), measured in the host's units.
TEST_F(RemeshingOperationTest, RawSurfaceOfClosedInputsIsWatertightOutwardAndNear) {
  MeshvaneMesh torus;
  generated::FillBumpyTorus(&torus, 60);
  const MeshvaneMesh outerBox = surfacetest::Box(Vec3(-2, -2, -2), Vec3(2, 2, 2));
  MeshvaneMesh sample;
  FillWithSampleShape(sample);
  struct Case {
    const char* name;
    MeshvaneMesh input;
    MeshvaneMesh reference;
    size_t pieces;
  } cases[] = {
      {"sphere", UvSphere(3.0f), UvSphere(3.0f), 1},
      {"bumpy torus", torus, torus, 1},
      {"box in a box", surfacetest::Joined(outerBox, surfacetest::Box(Vec3(-1, -1, -1), Vec3(1, 1, 1))), outerBox, 1},
      {"sample mesh", sample, sample, 2},
  };
  const uint32_t resolution = 48;
  for (const Case& c : cases) {
    RawSurfaceHook hook;
    surfacetest::HookHost host(&hook);
    RemeshingOperation remesh(host.get());
    ASSERT_TRUE(remesh.AddMesh(&c.input));
    RemeshingSettings settings;
    settings.Resolution = resolution;
    MeshvaneMesh output;
    ASSERT_TRUE(remesh.Execute(&output, settings).Success) << c.name;
    EXPECT_TRUE(meshtest::IsClosedAndConsistent(output)) << c.name;
    EXPECT_TRUE(meshtest::IsVertexManifold(output)) << c.name;
    // One shell per separate piece of the reference (the inner box's shells are gone).
    const std::vector<double> volumes = meshtest::PartSignedVolumes(output);
    EXPECT_EQ(volumes.size(), c.pieces) << c.name;
    for (double volume : volumes) EXPECT_GT(volume, 0.0) << c.name;
    // Fit mode: the largest extent spans the resolution; offset 0.55 voxel edge, diagonal sqrt 3.
    MeshvaneVector3<float> centre;
    float radius = 0.0f;
    c.input.CalculateBoundingSphere(centre, radius);
    MeshvaneBoundingBox<float> box;
    c.input.CalculateBoundingBox(box);
    const Vec3 extent = box.max - box.min;
    const double voxel = std::max({extent.x, extent.y, extent.z}) / double(resolution - 1);
    const double bound = (0.55 + std::sqrt(3.0)) * voxel * 1.1;
    EXPECT_LT(surfacedistance::Hausdorff(output, c.reference), bound) << c.name;
  }
}

// The whole voxel road on a sphere (strategy 2): the passes each target drives, a result that
// reaches its face count, texture coordinates in range without overlap, and a "Remesh" material
// with a normal page. A second Execute gives the same mesh, the aggregates are as added, and a mesh
// added afterwards is appended at the host's scale.
TEST_F(RemeshingOperationTest, VoxelRoadPassesTargetsAndRepeatability) {
  RemeshingOperation remesh(nullptr);
  remesh.SetMaterialData(&materialData);
  const MeshvaneMesh sphere = UvSphere(2.0f, Vec3(1, 0, 0), 32, 16);
  const MeshvaneMesh occluder = UvSphere(0.5f, Vec3(9, 0, 0), 8, 4);
  ASSERT_TRUE(remesh.AddMesh(&sphere));
  ASSERT_TRUE(remesh.AddOcclusionMesh(&occluder));
  const MeshvaneMesh aggregateBefore = remesh._aggregatedMesh;
  const MeshvaneMesh occludersBefore = remesh._aggregatedOcclusionMesh;

  RemeshingSettings settings;
  settings.Resolution = 40;
  settings.TargetTriangleCount = 300;
  MeshvaneMesh first, second;
  ASSERT_TRUE(remesh.Execute(&first, settings).Success);
  std::vector<OptimizeSettings> passes = remesh.GetLastPassSettings();
  ASSERT_GE(passes.size(), 2u);
  EXPECT_EQ(passes[0].MaximumDeviation, 0.05f);  // A
  EXPECT_EQ(passes.back().TargetTriangleCount, 300u);  // C, no D with a target count
  for (const OptimizeSettings& pass : passes) EXPECT_EQ(pass.AlgorithmStrategy, 2u);
  // Within the raw surface's bound (offset and voxel diagonal) plus the last pass's deviation.
  const RemeshingStatistics& statistics = remesh.GetLastStatistics();
  const double voxel = 10.5 / 39.0;  // the occluder widens the grid box to x in [-1, 9.5]
  EXPECT_LT(surfacedistance::Hausdorff(first, sphere), (0.55 + std::sqrt(3.0)) * voxel + statistics.deviation);
  // The position-only decimator stops at the target (or one collapse below it).
  EXPECT_LE(first.GetFaceCount(), 300u);
  EXPECT_GE(first.GetFaceCount(), 290u);
  const uvcheck::UvLayoutReport uv = uvcheck::CheckUvLayout(&first, {64, 64});
  EXPECT_TRUE(uv.texCoordsPresent);
  EXPECT_EQ(uv.outOfBoundsWedges, 0u);
  EXPECT_EQ(uv.overlapSamples, 0u);
  ASSERT_NE(remesh._remeshMaterial, nullptr);
  EXPECT_STREQ(remesh._remeshMaterial->GetName(), "Remesh");
  EXPECT_NE(remesh._remeshMaterial->GetTexturePage("NormalObjectSpace"), nullptr);

  EXPECT_TRUE(SameMesh(remesh._aggregatedMesh, aggregateBefore));
  EXPECT_TRUE(SameMesh(remesh._aggregatedOcclusionMesh, occludersBefore));
  ASSERT_TRUE(remesh.Execute(&second, settings).Success);
  EXPECT_EQ(second.VertexPositions, first.VertexPositions);
  EXPECT_EQ(second.WedgeIndices, first.WedgeIndices);

  ASSERT_TRUE(remesh.AddMesh(&sphere));
  for (uint32_t v = 0; v < sphere.GetVertexCount(); ++v)
    EXPECT_EQ(remesh._aggregatedMesh.VertexPositions[sphere.GetVertexCount() + v], sphere.VertexPositions[v]);

  // A weld copy: the bake reads a scaled copy of the aggregate, which stays as added.
  settings.WeldThreshold = 0.001f;
  ASSERT_TRUE(remesh.Execute(&second, settings).Success);
  EXPECT_LE(second.GetFaceCount(), 300u);
  settings.WeldThreshold = 0.0f;

  // Quality level instead of a target: pass D runs three times after C.
  settings.TargetTriangleCount = 0;
  settings.QualityLevel = 1;
  ASSERT_TRUE(remesh.Execute(&second, settings).Success);
  passes = remesh.GetLastPassSettings();
  ASSERT_GE(passes.size(), 5u);
  for (size_t k = passes.size() - 3; k < passes.size(); ++k) EXPECT_TRUE(passes[k].LockBorders && passes[k].LockSeams);
  EXPECT_GT(passes[passes.size() - 4].ScreenSizeInPixels, 0u);
}

// An allocation failure inside Execute ends in Success false with one line, the output cleared and
// the aggregates as added; nothing is thrown to the caller.
TEST_F(RemeshingOperationTest, AllocationFailureIsCaughtInsideExecute) {
  for (const char* step : {"start", "bake"}) {
    RemeshingOperation remesh(nullptr);
    remesh.SetMaterialData(&materialData);
    const MeshvaneMesh sphere = UvSphere(2.0f);
    ASSERT_TRUE(remesh.AddMesh(&sphere));
    const MeshvaneMesh aggregateBefore = remesh._aggregatedMesh;
    remesh.SetRunObserver([step](const char* now) {
      if (std::string(now) == step) throw std::bad_alloc();
    });
    RemeshingSettings settings;
    settings.Resolution = 20;
    settings.TargetTriangleCount = 100;
    MeshvaneMesh output = UvSphere(1.0f);
    RemeshingResult result;
    const std::string log = CapturedLog([&] { EXPECT_NO_THROW(result = remesh.Execute(&output, settings)); });
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.RemeshMaterial, nullptr);
    EXPECT_EQ(log, "ERROR: Remeshing failed (out of memory); the output mesh is cleared.\n") << step;
    EXPECT_EQ(output.GetFaceCount(), 0u);
    EXPECT_TRUE(SameMesh(remesh._aggregatedMesh, aggregateBefore));
  }
}

// Weld copy with parts made from adjacency: two spheres in one sub-mesh, welded, become two parts;
// the bake source carries them on the aggregate's faces (parts run on the geometric decimator).
TEST_F(RemeshingOperationTest, PartsFromAdjacencyWithAndWithoutAWeld) {
  for (const float weld : {0.0f, 0.001f}) {
    RemeshingOperation remesh(nullptr);
    remesh.SetMaterialData(&materialData);
    // Red and green spheres in one sub-mesh: each piece's texels must take only its own colour.
    MeshvaneMesh red = UvSphere(2.0f), green = UvSphere(1.0f, Vec3(6, 0, 0));
    red.WedgeColors[0].assign(red.WedgeIndices.size(), MeshvaneColorRGBA<float>(1, 0, 0, 1));
    green.WedgeColors[0].assign(green.WedgeIndices.size(), MeshvaneColorRGBA<float>(0, 1, 0, 1));
    MeshvaneMesh input = surfacetest::Joined(red, green);
    std::fill(input.FaceSubMeshIndices.begin(), input.FaceSubMeshIndices.end(), 0u);
    ASSERT_TRUE(remesh.AddMesh(&input));
    RemeshingSettings settings;
    settings.Resolution = 24;
    settings.ProcessSubMeshesSeparately = true;
    settings.WeldThreshold = weld;
    settings.TargetTriangleCount = 200;
    settings.BakeOutput.VertexColor = true;
    MeshvaneMesh output;
    RemeshingResult result;
    const std::string log = CapturedLog([&] { result = remesh.Execute(&output, settings); });
    EXPECT_EQ(remesh.GetLastPartResolutions().size(), 2u);
    EXPECT_TRUE(SameMesh(remesh._aggregatedMesh, input)) << weld;
    ASSERT_TRUE(result.Success) << log;
    EXPECT_TRUE(output.FaceSubMeshIndices.empty());
    const IMeshvaneTexturePage* page = result.RemeshMaterial->GetTexturePage("VertexColor0");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(FacesOffTheirColour(output, *page,
                                  [&](uint32_t f) {
                                    const bool right = output.VertexPositions[output.WedgeIndices[3 * f]].x > 4.0f;
                                    return right ? MeshvaneColorRGBA<float>(0, 1, 0, 1)
                                                 : MeshvaneColorRGBA<float>(1, 0, 0, 1);
                                  }),
              0u)
        << weld;
  }
}

// Without sub-mesh indices the part count is 0: the input is handled at once with strategy 2.
TEST_F(RemeshingOperationTest, NoSubMeshIndicesMeansOneWholeInput) {
  RemeshingOperation remesh(nullptr);
  remesh.SetMaterialData(&materialData);
  remesh._aggregatedMesh = UvSphere(2.0f);
  remesh._aggregatedMesh.FaceSubMeshIndices.clear();
  RemeshingSettings settings;
  settings.Resolution = 20;
  settings.TargetTriangleCount = 150;
  settings.ProcessSubMeshesSeparately = true;
  MeshvaneMesh output;
  ASSERT_TRUE(remesh.Execute(&output, settings).Success);
  EXPECT_EQ(remesh.GetLastPartResolutions(), std::vector<uint32_t>{20});
  for (const OptimizeSettings& pass : remesh.GetLastPassSettings()) EXPECT_EQ(pass.AlgorithmStrategy, 2u);
}

// Three overlapping spheres as three sub-meshes, each in its own vertex colour: each part gets its
// own surface, and its texels take hits on that part only, so every face shows its part's colour.
TEST_F(RemeshingOperationTest, PartsBakeOnlyTheirOwnColour) {
  const MeshvaneColorRGBA<float> colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  materialData.SetDefaultTexturePageSize(128, 128);
  RemeshingOperation remesh(nullptr);
  remesh.SetMaterialData(&materialData);
  for (int i = 0; i < 3; ++i) {
    MeshvaneMesh sphere = UvSphere(1.0f, Vec3(1.2f * i, 0, 0));
    sphere.WedgeColors[0].assign(sphere.WedgeIndices.size(), colours[i]);
    ASSERT_TRUE(remesh.AddMesh(&sphere));
  }
  RemeshingSettings settings;
  settings.Resolution = 32;
  settings.ProcessSubMeshesSeparately = true;
  settings.TargetTriangleCount = 300;
  settings.BakeOutput.VertexColor = true;
  MeshvaneMesh output;
  RemeshingResult result;
  const std::string log = CapturedLog([&] { result = remesh.Execute(&output, settings); });
  EXPECT_EQ(remesh.GetLastPartResolutions().size(), 3u);
  ASSERT_TRUE(result.Success) << log;
  const IMeshvaneTexturePage* page = result.RemeshMaterial->GetTexturePage("VertexColor0");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(output.FaceSubMeshIndices.size(), output.GetFaceCount());
  const uint32_t wrong =
      FacesOffTheirColour(output, *page, [&](uint32_t f) { return colours[output.FaceSubMeshIndices[f]]; });
  EXPECT_EQ(wrong, 0u);
}

// Mode 1 with a weld copy: the quality rule of pass D2 reads W's radius in working units (input
// radius 10, f = 10: 2 x 100 x 4 = 800 at quality level 3), not the host-unit radius.
TEST_F(RemeshingOperationTest, DecimationOnlyTargetReadsTheWorkingRadius) {
  for (const float weld : {0.0f, 0.01f}) {
    RemeshingOperation remesh(nullptr);
    remesh.SetMaterialData(&materialData);
    const float w = 12.0f, h = 16.0f;  // bounding radius 10
    MeshvaneMesh sheet = meshtest::MakeGrid(8);
    for (Vec3& p : sheet.VertexPositions) p = Vec3(p.x * w / 8.0f, p.y * h / 8.0f, 0.0f);
    ASSERT_TRUE(remesh.AddMesh(&sheet));
    const MeshvaneMesh aggregateBefore = remesh._aggregatedMesh;
    RemeshingSettings settings;
    settings.Mode = 1;
    settings.QualityLevel = 3;
    settings.WeldThreshold = weld;
    MeshvaneMesh output;
    ASSERT_TRUE(remesh.Execute(&output, settings).Success) << weld;
    const std::vector<OptimizeSettings>& passes = remesh.GetLastPassSettings();
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[1].ScreenSizeInPixels, 800u) << weld;
    EXPECT_TRUE(SameMesh(remesh._aggregatedMesh, aggregateBefore));
  }
}

}  // namespace
