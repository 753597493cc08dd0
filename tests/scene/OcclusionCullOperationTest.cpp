// The occlusion cull operation on small scenes built in code: cameras and automatic views, the
// three strategies, the four actions, the internal entry of the merge and the remeshing, progress
// and repeatability.
#include "scene/OcclusionCullOperation.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

#include "MessageLogCapture.h"
#include "core/Utilities.h"
#include "OcclusionScenes.h"
#include "material/MeshvaneMaterialData.h"
#include "meshops/MeshSpatialQuery.h"

using namespace Meshvane;
using namespace occlusiontest;

namespace {

using Color = MeshvaneColorRGBA<float>;

// Action 1 paints culled faces black and keeps every face in the output, so BlackFaces can report
// the culled ones by their input index. Mode 1 renders the added cameras only.
OcclusionCullSettings CameraSettings(uint32_t action = 1) {
  OcclusionCullSettings settings;
  settings.Mode = 1;
  settings.HiddenFaceAction = action;
  return settings;
}

// Mode and action stay at their defaults, so callers depend on those being automatic views and
// removal of the hidden faces. The resolution is per view; tests that need only directions or
// progress pass a tiny one.
OcclusionCullSettings AutomaticSettings(uint32_t resolution = 64) {
  OcclusionCullSettings settings;
  settings.AutomaticViewResolution = resolution;
  return settings;
}

// A camera looking down -Z from z = 5 at the square [-1.5, 1.5]^2.
OcclusionCamera FrontCamera(uint32_t pixels = 32) {
  return OrthographicCamera(Vec3(0, 0, 5), Vec3(0, 0, -1), 3.0f, 10.0f, pixels);
}

// Twelve triangles, two per side. The tests rely on the order in which AddBox emits them: 8 and 9
// are the -Z side, 10 and 11 the +Z side that FrontCamera sees.
MeshvaneMesh Cube() {
  SceneBuilder scene;
  scene.AddBox(Vec3(-1, -1, -1), Vec3(1, 1, 1));
  return scene.Build();
}

// Half-open range: Iota(8, 10) gives {8, 9}, and the result is empty when first is not below last.
std::vector<uint32_t> Iota(uint32_t first, uint32_t last) {
  std::vector<uint32_t> v;
  for (uint32_t i = first; i < last; ++i) v.push_back(i);
  return v;
}

// Every test gets a fresh fixture, but several Run calls inside one test share output and
// materialData.
class OcclusionCullTest : public meshtest::LogTest {
 protected:
  // Each call builds its own operation, so no cameras or results carry over between runs. Only
  // output does, and Execute has to replace its contents completely.
  OcclusionCullResult Run(const MeshvaneMesh& input, const OcclusionCullSettings& settings,
                          const std::vector<OcclusionCamera>& cameras = {}) {
    OcclusionCullOperation operation(nullptr);
    operation.SetMaterialData(materialData);
    for (const OcclusionCamera& camera : cameras) operation.AddCamera(camera, "view");
    return operation.Execute(&input, &output, settings);
  }

  MeshvaneMesh output;
  // Not owned. A test that sets it must do so before Run and keep the pointed-to data alive until
  // Run returns; null runs without materials.
  IMeshvaneMaterialData* materialData = nullptr;
};

TEST_F(OcclusionCullTest, CameraFacingOneSideOfACubeKeepsItsTwoFacesAndTenWithOneRing) {
  const MeshvaneMesh cube = Cube();
  OcclusionCullResult result = Run(cube, CameraSettings(), {FrontCamera()});
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.CulledFaceCount, 10u);
  EXPECT_FLOAT_EQ(result.CulledFaceRatio, 10.0f / 12.0f);
  EXPECT_EQ(BlackFaces(output), Iota(0, 10));  // every side but +Z (faces 10 and 11)

  // The two seen triangles cover all four +Z corners. Each of the four other sides has its
  // diagonal running from a +Z corner to a -Z corner, so both of its triangles touch a seen corner
  // and are kept: 2 + 8 = 10. Growing across edges alone would keep only 2 + 4 = 6, so the count
  // of 2 culled pins corner adjacency.
  OcclusionCullSettings rings = CameraSettings();
  rings.VisibleFaceExpansion = 1;
  result = Run(cube, rings, {FrontCamera()});
  EXPECT_EQ(result.CulledFaceCount, 2u);
  EXPECT_EQ(BlackFaces(output), Iota(8, 10));  // only the far side shares no corner with +Z

  // VisibleFaceExpansion is still 1 here, and the shell strategy has to ignore it. Two seen faces
  // are enough to keep the whole shell, including the ten faces the camera misses.
  rings.CullingStrategy = 2;  // rings belong to PerFace alone
  rings.HiddenFaceAction = 0;
  result = Run(cube, rings, {FrontCamera()});
  EXPECT_EQ(result.CulledFaceCount, 0u);  // one shell, seen
  EXPECT_EQ(output.GetFaceCount(), 12u);
  EXPECT_EQ(TakeLog(), "");
}

// The inner box can't be reached from outside, so all 12 of its faces must go, while no outer face
// may be lost.
TEST_F(OcclusionCullTest, NestedBoxesInAutomaticModeLoseEveryInnerFaceAndNoOuterOne) {
  SceneBuilder scene;
  scene.AddBox(Vec3(-2, -2, -2), Vec3(2, 2, 2));
  scene.AddBox(Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f));
  const MeshvaneMesh nested = scene.Build();
  const OcclusionCullResult result = Run(nested, AutomaticSettings());
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.CulledFaceCount, 12u);
  ASSERT_EQ(output.GetFaceCount(), 12u);
  EXPECT_EQ(output.GetVertexCount(), 8u);
  // Outer corners have |x| = 2 and inner ones 0.5, so this tells which box survived. Exact
  // comparison works because removal carries positions over unchanged.
  for (const Vec3& p : output.VertexPositions) EXPECT_EQ(std::fabs(p.x), 2.0f);

  // One mesh as input and output, as the merge and the remeshing call it.
  MeshvaneMesh same = nested;
  // Execute overwrites its input here, hence the copy of nested. Mirrored rays are switched off,
  // which must not change the result on this scene. The comparison below uses output from the
  // first run, so no other Run may come in between.
  OcclusionCullOperation operation(nullptr);
  operation.SetCastReflectionRays(false);
  const OcclusionCullResult inPlace = operation.Execute(&same, &same, AutomaticSettings());
  EXPECT_EQ(inPlace.CulledFaceCount, 12u);
  EXPECT_EQ(same.WedgeIndices, output.WedgeIndices);
  EXPECT_EQ(same.VertexPositions, output.VertexPositions);
}

// The inner cube's shell survives in the cup as soon as enough of its faces are seen, so even its
// unseen faces are kept and the count is 0. In the closed box none is seen and all 12 go.
TEST_F(OcclusionCullTest, ShellStrategyKeepsACubeSeenThroughACupsOpeningAndRemovesOneInAClosedBox) {
  for (const bool open : {true, false}) {
    SceneBuilder scene;
    scene.AddBox(Vec3(-2, -2, -2), Vec3(2, 2, 2), open);
    // Taken before the inner cube is added, because the open box has fewer faces than the closed
    // one.
    const uint32_t boxFaces = scene.FaceCount();
    scene.AddBox(Vec3(-0.5f, -1.5f, -0.5f), Vec3(0.5f, -0.5f, 0.5f));
    OcclusionCullSettings settings = AutomaticSettings();
    settings.CullingStrategy = 2;
    const OcclusionCullResult result = Run(scene.Build(), settings);
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.CulledFaceCount, open ? 0u : 12u) << (open ? "cup" : "closed box");
    EXPECT_EQ(output.GetFaceCount(), open ? boxFaces + 12 : boxFaces);
  }
}

// The quad (faces 12 and 13) lies between camera and cube and, at 4 units wide, covers the whole
// 3-unit view, so no ray slips past it. When see-through it counts as unseen itself and the +Z
// faces 10 and 11 are kept; when opaque it is the only thing seen.
TEST_F(OcclusionCullTest, OpacityBelowTheCutoffIsSeenThroughAndAboveItOccludes) {
  SceneBuilder scene;
  scene.AddBox(Vec3(-1, -1, -1), Vec3(1, 1, 1));
  // Applies to faces added from here on, so only the quad gets the glass material and the cube
  // stays opaque.
  scene.material = 1;
  scene.AddQuad(Vec3(-2, -2, 2), Vec3(2, -2, 2), Vec3(2, 2, 2), Vec3(-2, 2, 2), Vec3(0, 0, 1));
  const MeshvaneMesh mesh = scene.Build();
  struct Case {
    float alpha;
    std::vector<uint32_t> culled;
  };
  // Alpha exactly at the cutoff counts as see-through.
  for (const Case& c : {Case{0.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}}, Case{0.5f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}},
                        Case{1.0f, Iota(0, 12)}}) {
    MeshvaneMaterialData data;
    IMeshvaneMaterial* glass = data.AddMaterial("glass", 1);
    IMeshvaneTexturePage* page = glass->AddTexturePage("Alpha", TexturePageType::Color, TexturePageComponentType::Float32,
                                                        TexturePagePixelType::RGBA);
    page->Allocate(2, 2);
    // A uniform fill makes the result independent of which texel a ray looks up.
    page->Fill(Color(1, 1, 1, c.alpha));
    ASSERT_TRUE(glass->SetOpacityTexturePage(page));
    materialData = &data;
    Run(mesh, CameraSettings(), {FrontCamera()});
    EXPECT_EQ(BlackFaces(output), c.culled) << "alpha " << c.alpha;
  }
}

// The quad's normal points along -Z, away from the camera. Ignoring back faces makes rays pass
// through it to faces 10 and 11 and leaves 12 and 13 culled; otherwise the quad is seen and hides
// the entire cube.
TEST_F(OcclusionCullTest, FacesTurnedAwayAreNeitherSeenNorOccludingWhenBackFacesAreIgnored) {
  SceneBuilder scene;
  scene.AddBox(Vec3(-1, -1, -1), Vec3(1, 1, 1));
  scene.AddQuad(Vec3(-2, -2, 2), Vec3(2, -2, 2), Vec3(2, 2, 2), Vec3(-2, 2, 2), Vec3(0, 0, -1));
  const MeshvaneMesh mesh = scene.Build();
  OcclusionCullSettings settings = CameraSettings();
  settings.IgnoreBackFaces = true;
  Run(mesh, settings, {FrontCamera()});
  EXPECT_EQ(BlackFaces(output), std::vector<uint32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}));
  settings.IgnoreBackFaces = false;
  Run(mesh, settings, {FrontCamera()});
  EXPECT_EQ(BlackFaces(output), Iota(0, 12));
}

TEST_F(OcclusionCullTest, SubMeshesAndShellsSurviveWithTheirMinimumOfSeenFaces) {
  // The cube (sub-mesh 0) shows two faces; a triangle behind it (sub-mesh 1, its own shell) none.
  SceneBuilder scene;
  scene.AddBox(Vec3(-1, -1, -1), Vec3(1, 1, 1));
  scene.subMesh = 1;
  scene.AddTriangle(scene.AddVertex(Vec3(0, 0, -3)), scene.AddVertex(Vec3(0.5f, 0, -3)),
                    scene.AddVertex(Vec3(0, 0.5f, -3)), Vec3(0, 0, 1));
  const MeshvaneMesh mesh = scene.Build();
  struct Case {
    uint32_t strategy, minimum, culled;
  };
  // The cube has 2 seen faces and the triangle 0. A minimum of 0 still culls the triangle, so it
  // acts like 1. A minimum of 2 keeps the cube, so the limit is inclusive, and 3 culls all 12 + 1
  // faces. The unknown strategy 9 culls nothing.
  const Case cases[] = {{1, 0, 1}, {1, 1, 1}, {1, 2, 1}, {1, 3, 13}, {2, 0, 1}, {2, 1, 1}, {2, 3, 13}, {9, 1, 0}};
  for (const Case& c : cases) {
    OcclusionCullSettings settings = CameraSettings(0);
    settings.CullingStrategy = c.strategy;
    settings.MinimumVisibleFaces = c.minimum;
    const OcclusionCullResult result = Run(mesh, settings, {FrontCamera()});
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.CulledFaceCount, c.culled) << "strategy " << c.strategy << " minimum " << c.minimum;
    EXPECT_EQ(output.GetFaceCount(), 13 - c.culled);
  }

  // Shells are found on the welded output, which stays welded when nothing is culled.
  SceneBuilder quad;
  quad.AddQuad(Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0), Vec3(0, 0, 1));
  // The split mesh has five vertices, two of them at the same place. Getting four back shows the
  // weld reached the output even though no face was removed.
  MeshvaneMesh split = quad.Build();
  split.VertexPositions.push_back(split.VertexPositions[0]);
  split.WedgeIndices[3] = 4;  // the second triangle starts at a copy of vertex 0
  OcclusionCullSettings shells = CameraSettings(0);
  shells.CullingStrategy = 2;
  const OcclusionCullResult result = Run(split, shells, {FrontCamera()});
  EXPECT_EQ(result.CulledFaceCount, 0u);
  EXPECT_EQ(output.GetFaceCount(), 2u);
  EXPECT_EQ(output.GetVertexCount(), 4u);
}

TEST_F(OcclusionCullTest, ActionsMarkRemoveOrWeightTheCulledFacesAndUnknownOnesCopy) {
  // A quad in view and a smaller one hidden behind it, each on vertices of its own.
  SceneBuilder scene;
  scene.AddQuad(Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0), Vec3(0, 0, 1));
  scene.AddQuad(Vec3(-0.5f, -0.5f, -1), Vec3(0.5f, -0.5f, -1), Vec3(0.5f, 0.5f, -1), Vec3(-0.5f, 0.5f, -1),
                Vec3(0, 0, 1));
  const MeshvaneMesh mesh = scene.Build();
  struct Case {
    uint32_t action;
    float value;
    Color mark;
  };
  // Action 1 ignores the value and paints black. Action 3 writes a negative value's magnitude to
  // red (-0.25 gives red 0.25) and a positive one to blue, limited to 1 (3.0 gives blue 1); zero
  // gives black.
  const Case marks[] = {{1, -0.8f, Color(0, 0, 0, 1)},
                        {3, -0.25f, Color(0.25f, 0, 0, 1)},
                        {3, 3.0f, Color(0, 0, 1, 1)},
                        {3, 0.0f, Color(0, 0, 0, 1)}};
  for (const Case& c : marks) {
    OcclusionCullSettings settings = CameraSettings(c.action);
    settings.HiddenFaceValue = c.value;
    const OcclusionCullResult result = Run(mesh, settings, {FrontCamera()});
    EXPECT_EQ(result.CulledFaceCount, 2u);
    ASSERT_EQ(output.WedgeColors[0].size(), 12u);
    // Colours are stored per wedge, three to a face: wedges 0 to 5 belong to the visible quad and
    // stay white, 6 to 11 to the hidden one.
    for (uint32_t w = 0; w < 12; ++w) EXPECT_EQ(output.WedgeColors[0][w], w < 6 ? Color(1, 1, 1, 1) : c.mark) << w;
  }

  // Weights are stored per vertex. The quads share none, so vertices 0 to 3 get 0 and 4 to 7 get
  // the value, with no vertex torn between a kept and a culled face.
  OcclusionCullSettings weights = CameraSettings(2);
  weights.HiddenFaceValue = 0.7f;
  Run(mesh, weights, {FrontCamera()});
  EXPECT_EQ(output.VertexOptimizerWeights, std::vector<float>({0, 0, 0, 0, 0.7f, 0.7f, 0.7f, 0.7f}));

  const OcclusionCullResult removed = Run(mesh, CameraSettings(0), {FrontCamera()});
  EXPECT_EQ(removed.CulledFaceCount, 2u);
  EXPECT_EQ(output.GetFaceCount(), 2u);
  EXPECT_EQ(output.GetVertexCount(), 4u);  // the hidden quad's vertices went with it

  // An unknown action still reports the cull, 2 of 4 faces, but changes nothing in the copy: no
  // face is removed, and neither colours nor weights are created.
  const OcclusionCullResult unknown = Run(mesh, CameraSettings(7), {FrontCamera()});
  EXPECT_TRUE(unknown.Success);
  EXPECT_EQ(unknown.CulledFaceCount, 2u);
  EXPECT_FLOAT_EQ(unknown.CulledFaceRatio, 0.5f);
  EXPECT_EQ(output.WedgeIndices, mesh.WedgeIndices);
  EXPECT_EQ(output.VertexPositions, mesh.VertexPositions);
  EXPECT_TRUE(output.WedgeColors[0].empty());
  EXPECT_TRUE(output.VertexOptimizerWeights.empty());
}

TEST_F(OcclusionCullTest, MeshesWithoutNormalsCoordinatesOrTangentsAreCulledAndRemovedWithoutReadingPastThem) {
  SceneBuilder scene;
  scene.AddQuad(Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0), Vec3(0, 0, 1));
  scene.material = 1;
  scene.AddQuad(Vec3(-0.5f, -0.5f, -1), Vec3(0.5f, -0.5f, -1), Vec3(0.5f, 0.5f, -1), Vec3(-0.5f, 0.5f, -1),
                Vec3(0, 0, 1));
  MeshvaneMesh bare = scene.Build();
  // Cleared after Build, so that both the visibility pass and the removal meet empty per-wedge
  // arrays where they would otherwise index by wedge.
  bare.WedgeNormals.clear();
  bare.WedgeTangents.clear();
  bare.WedgeBinormals.clear();
  bare.WedgeTexCoords[0].clear();
  MeshvaneMaterialData data;
  IMeshvaneMaterial* material = data.AddMaterial("m", 1);
  IMeshvaneTexturePage* page =
      material->AddTexturePage("Alpha", TexturePageType::Opacity, TexturePageComponentType::UInt8, TexturePagePixelType::R);
  page->Allocate(16, 16);
  material->SetOpacityTexturePage(page);
  materialData = &data;
  const OcclusionCullResult result = Run(bare, CameraSettings(0), {FrontCamera()});
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.CulledFaceCount, 2u);  // without coordinates the zero opacity is never looked up
  EXPECT_EQ(output.GetFaceCount(), 2u);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(OcclusionCullTest, AnInputWithoutFacesGivesACopyAndNothingCulled) {
  MeshvaneMesh empty;
  empty.VertexPositions = {Vec3(1, 2, 3)};
  // Filled beforehand so that leftovers of an earlier result would show up in the checks below.
  output = Cube();
  const OcclusionCullResult result = Run(empty, AutomaticSettings());
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.CulledFaceCount, 0u);
  // The ratio must come out as 0 and not as 0 / 0 when there are no faces.
  EXPECT_EQ(result.CulledFaceRatio, 0.0f);
  EXPECT_EQ(output.VertexPositions, empty.VertexPositions);
  EXPECT_TRUE(output.WedgeIndices.empty());
}

// Pitch and yaw both step through a full turn, so many pairs give the same direction and are
// rendered once. With 16 steps, pitch reaches 7 levels between the poles: 7 * 16 + 2 = 114
// distinct directions out of 256 pairs.
TEST_F(OcclusionCullTest, DensitiesRenderTheirDistinctDirectionsAndCustomCountsReplaceThem) {
  SceneBuilder scene;
  scene.AddTriangle(scene.AddVertex(Vec3(0, 0, 0)), scene.AddVertex(Vec3(1, 0, 0)), scene.AddVertex(Vec3(0, 1, 0)),
                    Vec3(0, 0, 1));
  const MeshvaneMesh triangle = scene.Build();
  // Density 3 and any unknown value give 16 steps per axis.
  const std::pair<uint32_t, size_t> densities[] = {{0, 6}, {1, 18}, {2, 26}, {3, 114}, {7, 114}};
  for (const auto& [density, count] : densities) {
    OcclusionCullOperation operation(nullptr);
    // Two pixels per side keep the runs short; only the list of directions matters here.
    OcclusionCullSettings settings = AutomaticSettings(2);
    settings.AutomaticViewDensity = density;
    EXPECT_TRUE(operation.Execute(&triangle, &output, settings).Success);
    EXPECT_EQ(operation.GetRenderedViewDirections().size(), count) << "density " << density;
    if (density != 0) continue;
    std::set<std::vector<float>> axes;
    for (const Vec3& d : operation.GetRenderedViewDirections())
      axes.insert({std::round(d.x), std::round(d.y), std::round(d.z)});
    EXPECT_EQ(axes, (std::set<std::vector<float>>{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}));
    for (const Vec3& d : operation.GetRenderedViewDirections()) EXPECT_NEAR(d.Length(), 1.0f, 1e-6f);
    EXPECT_NEAR(operation.GetRenderedViewDirections()[0].z, -1.0f, 1e-6f);  // (0, 0) looks along -Z
  }
  // Two pitch and three yaw steps: six directions, none repeated.
  OcclusionCullOperation custom(nullptr);
  // Pitch takes 0 and 180 degrees, yaw 0, 120 and 240. The half turn in pitch sends the three yaw
  // directions to their opposites, which fall between them, so all six differ.
  custom.SetAutomaticViewCounts(2, 3);
  custom.Execute(&triangle, &output, AutomaticSettings(2));
  EXPECT_EQ(custom.GetRenderedViewDirections().size(), 6u);
  // A quarter turn about +Y turns the first view from -Z to -X.
  OcclusionCullOperation turned(nullptr);
  OcclusionCullSettings settings = AutomaticSettings(2);
  settings.AutomaticViewDensity = 0;
  // A quaternion holds the sine and cosine of half the angle; for 90 degrees both are sqrt(0.5).
  const float h = std::sqrt(0.5f);
  settings.AutomaticViewRotation = MeshvaneQuaternion{0, h, 0, h};
  turned.Execute(&triangle, &output, settings);
  EXPECT_NEAR(turned.GetRenderedViewDirections()[0].x, -1.0f, 1e-6f);
}

TEST_F(OcclusionCullTest, TheHitObserverHearsEveryPixelHitWithItsPointButNoMirroredRay) {
  // One view along -Z (one pitch and one yaw step) over a quad in z = 0 whose edges fall between
  // pixels; every pixel inside it hits once.
  SceneBuilder scene;
  scene.AddQuad(Vec3(-0.9f, -0.9f, 0), Vec3(0.9f, -0.9f, 0), Vec3(0.9f, 0.9f, 0), Vec3(-0.9f, 0.9f, 0), Vec3(0, 0, 1));
  const MeshvaneMesh quad = scene.Build();
  const uint32_t resolution = 33;
  // Half the quad's diagonal, the radius of the sphere around it, which sets the extent of the
  // view.
  const float radius = 0.9f * std::sqrt(2.0f);
  uint32_t inside = 0;
  for (uint32_t i = 0; i < resolution; ++i) {
    // Pixel positions run from -radius to +radius with both ends included. The spacing is radius /
    // 16, so the edge at 0.9 lies 11.3 pixels from the centre; 11 pixels on each side plus the
    // middle one make inside 23, and 23 * 23 = 529 hits are expected.
    const double x = -double(radius) + i * (2.0 * radius / (resolution - 1));
    if (std::fabs(x) < 0.9) ++inside;
  }
  for (const bool mirrored : {false, true}) {
    std::mutex mutex;
    uint32_t calls = 0, offPlane = 0, offFace = 0;
    OcclusionCullOperation operation(nullptr);
    operation.SetAutomaticViewCounts(1, 1);
    operation.SetCastReflectionRays(mirrored);
    // The observer may be called from several worker threads at once, so the shared counters
    // change only under the mutex.
    operation.SetHitObserver([&](const IMeshvaneMesh* mesh, uint32_t face, double startWeight, double endWeight,
                                 const Vec3& barycentric) {
      // The view's rays run from z = +radius to z = -2 radius.
      const double z = startWeight * radius + endWeight * (-2.0 * radius);
      const MeshvaneMesh& m = *MeshvaneMesh::Cast(mesh);
      Vec3 p(0, 0, 0);
      for (uint32_t k = 0; k < 3; ++k) p += m.VertexPositions[m.WedgeIndices[3 * face + k]] * barycentric[k];
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      offPlane += std::fabs(z) > 1e-6;
      // Written as a negated "inside" test so that a NaN coordinate, for which every comparison is
      // false, also counts as off the face.
      offFace += !(std::fabs(p.x) <= 0.9f + 1e-6f && std::fabs(p.y) <= 0.9f + 1e-6f && std::fabs(p.z) <= 1e-6f);
    });
    OcclusionCullSettings settings = AutomaticSettings(resolution);
    const OcclusionCullResult result = operation.Execute(&quad, &output, settings);
    EXPECT_EQ(result.CulledFaceCount, 0u);
    EXPECT_EQ(operation.GetRenderedViewDirections().size(), 1u);
    // The same count is required with mirrored rays on and off, which proves that those rays are
    // not reported.
    EXPECT_EQ(calls, inside * inside);
    EXPECT_EQ(offPlane, 0u);
    EXPECT_EQ(offFace, 0u);
  }
}

// One value for each of two opening steps, one per finished task between 0.1 and 0.9, two more at
// 0.9, then a tail that depends on the strategy. For two cameras and PerFace that is 0.05, 0.1,
// 0.5, 0.9, 0.9, 0.9, 1.
TEST_F(OcclusionCullTest, ProgressRunsThroughEveryPhaseInOrderAndOnlyWithACallback) {
  std::vector<float> values;
  OcclusionCullOperation operation(nullptr);
  operation.SetProgressFunction([&](IOcclusionCullOperation* op, const IMeshvaneMesh*, IMeshvaneMesh*, float p) {
    EXPECT_EQ(op, &operation);
    values.push_back(p);  // calls come one at a time
  });
  const MeshvaneMesh cube = Cube();
  struct Case {
    uint32_t mode, strategy;
    std::vector<float> tail;
  };
  for (const Case& c : {Case{1, 0, {1.0f}}, Case{0, 1, {0.95f, 1.0f}}, Case{0, 2, {0.925f, 0.95f, 1.0f}}}) {
    values.clear();
    // The operation is reused and cameras add up over the loop, so they are dropped first;
    // otherwise the task count of the camera case would grow. A null camera name is accepted.
    operation.RemoveAllCameras();
    operation.AddCamera(FrontCamera(), nullptr);
    operation.AddCamera(FrontCamera(), nullptr);
    OcclusionCullSettings settings = AutomaticSettings(4);
    settings.Mode = c.mode;
    settings.CullingStrategy = c.strategy;
    settings.AutomaticViewDensity = 0;
    ASSERT_TRUE(operation.Execute(&cube, &output, settings).Success);
    // Camera mode has one task per camera. Automatic mode ignores the cameras and has 6 views at
    // density 0 plus three hemisphere tasks per hardware thread.
    const size_t tasks = c.mode == 1 ? 2 : 6 + 3 * GetHardwareThreadCount();
    ASSERT_EQ(values.size(), 2 + tasks + 2 + c.tail.size());
    EXPECT_EQ(values[0], 0.05f);
    EXPECT_EQ(values[1], 0.1f);
    // Compared exactly, so the expectation must compute in double and narrow at the end, as
    // written here.
    for (size_t k = 1; k <= tasks; ++k) EXPECT_EQ(values[1 + k], float(0.1 + 0.8 * double(k) / double(tasks)));
    EXPECT_EQ(values[1 + tasks], 0.9f);
    EXPECT_EQ(values[2 + tasks], values[1 + tasks]);
    EXPECT_EQ(values[3 + tasks], 0.9f);
    EXPECT_EQ(std::vector<float>(values.begin() + 4 + tasks, values.end()), c.tail);
  }
  operation.SetProgressFunction(nullptr);
  values.clear();
  operation.Execute(&cube, &output, CameraSettings());
  EXPECT_TRUE(values.empty());
}

// Boxes floating in an open room, every other one open at the top, each holding a small box: tops
// seen by the views, some faces only by hemisphere rays, the boxes inside closed ones hidden.
MeshvaneMesh RoomWithBoxes() {
  SceneBuilder scene;
  scene.AddBox(Vec3(-4, -4, -4), Vec3(4, 4, 4), true);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      // Boxes are 0.8 wide at a spacing of 1.4, which leaves gaps of 0.6 for slanting rays. Start
      // heights and box heights vary with i and j so that neighbours hide different parts of each
      // other.
      const Vec3 lo(-3.5f + 1.4f * i, -3.5f + 0.3f * ((i + j) % 3), -3.5f + 1.4f * j);
      scene.AddBox(lo, lo + Vec3(0.8f, 0.5f + 0.4f * ((i * j) % 4), 0.8f), (i + j) % 2 == 0);
      // Its top is at 0.4 above lo and the lowest outer box is 0.5 high, so it fits inside every
      // one of them.
      scene.AddBox(lo + Vec3(0.2f, 0.1f, 0.2f), lo + Vec3(0.5f, 0.4f, 0.6f));
    }
  }
  return scene.Build();
}

// Compares runs on one machine only. The arena limits how many workers take part, and that must
// affect neither the random hemisphere points nor the merged visibility.
TEST_F(OcclusionCullTest, ResultsRepeatForOneAndSixteenWorkersAndOverRuns) {
  const MeshvaneMesh room = RoomWithBoxes();
  OcclusionCullSettings settings = AutomaticSettings(48);
  settings.VisibleFaceExpansion = 1;
  settings.HiddenFaceAction = 1;
  auto run = [&](int workers) {
    MeshvaneMesh result;
    tbb::task_arena arena(workers);
    arena.execute([&] {
      OcclusionCullOperation operation(nullptr);
      operation.Execute(&room, &result, settings);
    });
    return BlackFaces(result);
  };
  const std::vector<uint32_t> first = run(1);
  // Guards against a trivial pass: with nothing or everything culled, the runs would agree
  // whatever the scheduling did.
  EXPECT_GT(first.size(), 0u);
  EXPECT_LT(first.size(), room.GetFaceCount());
  // Sixteen workers run twice, since a result that depended on task order could match the
  // single-worker one by chance.
  EXPECT_EQ(run(16), first);
  EXPECT_EQ(run(16), first);
  EXPECT_EQ(run(1), first);
}

}  // namespace
