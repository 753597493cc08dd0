// The occlusion cull operation through the public header: the record defaults, every refusal with
// its line and the output left alone, the camera plane repairs, the camera list, and a cull.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

using Vec3 = MeshvaneVector3<float>;

// A cube of 8 vertices and 12 faces (every side facing out), with material and smoothing arrays.
void FillCube(IMeshvaneMesh* mesh) {
  mesh->ResizeVertexPositions(8);
  Vec3* p = mesh->GetVertexPositions();
  // Bits 0, 1 and 2 of the corner number pick the sign of x, y and z, so corner 5 (binary 101) is
  // (1, -1, 1).
  for (uint32_t k = 0; k < 8; ++k) p[k] = Vec3(k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f);
  // Two triangles per side, in the order -X, +X, -Y, +Y, -Z, +Z, each counter-clockwise seen from
  // outside. For 4, 5, 7 the edges (2, 0, 0) and (2, 2, 0) cross to (0, 0, 4), which points out
  // along +Z. Turning a triangle round would make it face inwards and change the counts the tests
  // expect.
  const uint32_t corners[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
  mesh->ResizeWedgeIndices(36);
  std::copy(corners, corners + 36, mesh->GetWedgeIndices());
  // One entry per face: 36 wedges / 3 = 12. A face array of another length makes the mesh invalid,
  // which the "face data" refusal relies on.
  mesh->ResizeFaceMaterialIndices(12);
  mesh->ResizeFaceSmoothingGroups(12);
}

// An orthographic camera looking down -Z at the cube's +Z side.
OcclusionCamera FrontCamera() {
  // Fields not set below keep the record's defaults.
  OcclusionCamera camera;
  camera.Position = Vec3(0, 0, 5);
  // From z = 5 the rays reach z = -5, well past the cube's back side at z = -1.
  camera.FarPlaneDistance = 10.0f;
  camera.IsOrthographic = true;
  // Covers -1.5 to 1.5, a little more than the cube's 2 units, so the whole +Z side is in view.
  // Its two triangles are all that this camera sees, which leaves 10 of the 12 faces to be culled.
  camera.OrthographicWidth = 3.0f;
  camera.Width = camera.Height = 16;
  return camera;
}

// Gives each test an operation without cameras, a valid cube as input and an output holding one
// marker vertex. Tests that expect success may overwrite the marker; tests that expect a refusal
// check it with OutputUntouched().
class OcclusionCullHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    cull = sdk->AllocOcclusionCullOperation();
    ASSERT_NE(cull, nullptr);
    input = sdk->AllocMesh();
    output = sdk->AllocMesh();
    FillCube(input);
    // A marker the refusals must leave alone.
    output->ResizeVertexPositions(1);
    // Outside the cube's range of -1 to 1, so a vertex copied from the input cannot pass for the
    // marker.
    output->GetVertexPositions()[0] = Vec3(7, 7, 7);
  }
  void TearDown() override {
    sdk->DeallocOcclusionCullOperation(cull);
    sdk->DeallocMesh(input);
    sdk->DeallocMesh(output);
    HostTest::TearDown();
  }
  // True only while the output still has exactly the marker vertex and no wedges. The count is
  // compared before p[0] is read, so an emptied array gives false and is not read.
  bool OutputUntouched() {
    uint64_t count = 0;
    const Vec3* p = output->GetVertexPositions(&count);
    uint64_t wedges = 0;
    output->GetWedgeIndices(&wedges);
    return count == 1 && p[0] == Vec3(7, 7, 7) && wedges == 0;
  }

  // TearDown runs even when an assertion ends SetUp early, so the pointers start as null and not
  // as indeterminate values.
  IOcclusionCullOperation* cull = nullptr;
  IMeshvaneMesh* input = nullptr;
  IMeshvaneMesh* output = nullptr;
};

// Hosts that fill in only some fields depend on these values, so a changed default has to show up
// here.
TEST_F(OcclusionCullHostTest, DefaultsAreTheMergesSettingsAndACastableCamera) {
  const OcclusionCullSettings s;
  EXPECT_EQ(s.Mode, uint32_t(OcclusionCullMode::AutomaticViews));
  EXPECT_EQ(s.CullingStrategy, uint32_t(OcclusionCullingStrategy::PerFace));
  EXPECT_EQ(s.HiddenFaceAction, uint32_t(OcclusionCullAction::RemoveHiddenFaces));
  EXPECT_EQ(s.AutomaticViewDensity, 3u);
  EXPECT_EQ(s.AutomaticViewResolution, 256u);
  EXPECT_EQ(s.VisibleFaceExpansion, 0u);
  EXPECT_EQ(s.MinimumVisibleFaces, 1u);
  EXPECT_FALSE(s.IgnoreBackFaces);
  EXPECT_EQ(s.OpacityCutoff, 0.5f);
  EXPECT_EQ(s.HiddenFaceValue, -0.8f);
  EXPECT_EQ(s.AutomaticViewRotation.w, 1.0f);
  EXPECT_EQ(s.DebugImageDirectory, nullptr);
  const OcclusionCullResult r;
  EXPECT_FALSE(r.Success);

  // The default camera casts: from inside the cube it sees some faces and not others.
  cull->AddCamera(OcclusionCamera(), "inside");
  OcclusionCullSettings settings;
  settings.Mode = uint32_t(OcclusionCullMode::CameraBased);
  const OcclusionCullResult result = cull->Execute(input, output, settings);
  EXPECT_TRUE(result.Success);
  // Strict bounds on both sides: culling nothing or everything would mean that the default camera
  // cast no useful rays. The exact count is left open because it depends on the camera's defaults.
  EXPECT_GT(result.CulledFaceCount, 0u);
  EXPECT_LT(result.CulledFaceCount, 12u);
  EXPECT_EQ(Log(), "");
}

// Each row starts from a valid cube, default settings and FrontCamera(), then spoils one thing, so
// the expected line can have only that cause.
TEST_F(OcclusionCullHostTest, RefusalsLogTheirLineFailAndLeaveTheOutputAlone) {
  struct Case {
    const char* what;
    // A plain function pointer, which the lambdas below convert to because they capture nothing. A
    // row can change only the three objects it is handed.
    void (*prepare)(IMeshvaneMesh* mesh, OcclusionCullSettings& s, OcclusionCamera& camera);
    std::string line;
  };
  const Case cases[] = {
      {"indices", [](IMeshvaneMesh* m, OcclusionCullSettings&, OcclusionCamera&) { m->GetWedgeIndices()[5] = 99; },
       "ERROR: Invalid input mesh indices or face data."},
      {"face data", [](IMeshvaneMesh* m, OcclusionCullSettings&, OcclusionCamera&) { m->ResizeFaceMaterialIndices(3); },
       "ERROR: Invalid input mesh indices or face data."},
      {"position",
       [](IMeshvaneMesh* m, OcclusionCullSettings&, OcclusionCamera&) {
         // One bad coordinate in one vertex is enough to refuse the whole mesh, although its
         // indices and face arrays are still valid.
         m->GetVertexPositions()[2].y = std::numeric_limits<float>::infinity();
       },
       "ERROR: Input mesh has non-finite vertex positions."},
      {"sub-meshes", [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera&) { s.CullingStrategy = 1; },
       "ERROR: Culling strategy is set to 'SubMeshByFaceSubMeshIndices' but no FaceSubmeshIndices in input mesh."},
      {"hidden value",
       [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera&) {
         s.HiddenFaceAction = 3;
         s.HiddenFaceValue = std::numeric_limits<float>::quiet_NaN();
       },
       "ERROR: Invalid HiddenFaceValue=nan: the value written for hidden faces must be finite."},
      {"resolution", [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera&) { s.AutomaticViewResolution = 1; },
       "ERROR: Invalid AutomaticViewResolution=1 (at least 2 needed)."},
      {"rotation",
       [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera&) { s.AutomaticViewRotation = {0, 0, 0, 0}; },
       "ERROR: Invalid AutomaticViewRotation=(0.000000, 0.000000, 0.000000, 0.000000): not finite or zero."},
      {"width",
       [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera& c) {
         // Mode 1 is CameraBased, the mode that works from the camera list. The camera rows set it
         // because the default is AutomaticViews.
         s.Mode = 1;
         c.Width = 1;
       },
       "ERROR: Camera='cam' cannot be cast: Width=1 is below 2."},
      {"camera position",
       [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera& c) {
         s.Mode = 1;
         c.Position.x = std::numeric_limits<float>::quiet_NaN();
       },
       "ERROR: Camera='cam' cannot be cast: Position is not finite."},
      {"direction",
       [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera& c) {
         s.Mode = 1;
         // Finite but without length, so it gets its own message and not the "not finite" one.
         c.Direction = Vec3(0, 0, 0);
       },
       "ERROR: Camera='cam' cannot be cast: Direction has zero length."},
      {"field of view",
       [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera& c) {
         s.Mode = 1;
         // FrontCamera() is orthographic, so the row switches to perspective for the field of view
         // to count. 180 is the upper limit itself, which shows that the range excludes its ends.
         c.IsOrthographic = false;
         c.FieldOfView = 180.0f;
       },
       "ERROR: Camera='cam' cannot be cast: FieldOfView=180.000000 is not between 0 and 180 degrees."},
      {"far plane",
       [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera& c) {
         s.Mode = 1;
         // Zero is the limit itself: the distance has to be above it, not just non-negative.
         c.FarPlaneDistance = 0.0f;
       },
       "ERROR: Camera='cam' cannot be cast: FarPlaneDistance=0.000000 is not above 0."},
      {"orthographic width",
       [](IMeshvaneMesh*, OcclusionCullSettings& s, OcclusionCamera& c) {
         s.Mode = 1;
         c.IsOrthographic = true;
         c.OrthographicWidth = -1.0f;
       },
       "ERROR: Camera='cam' cannot be cast: OrthographicWidth=-1.000000 is not above 0."},
  };
  for (const Case& c : cases) {
    IMeshvaneMesh* mesh = sdk->AllocMesh();
    FillCube(mesh);
    OcclusionCullSettings settings;
    OcclusionCamera camera = FrontCamera();
    // Has to run before AddCamera, so that the spoiled camera is the one that enters the list.
    c.prepare(mesh, settings, camera);
    // All rows share one operation. Without this, the camera of an earlier row would stay in the
    // list and could be refused in place of the current one.
    cull->RemoveAllCameras();
    cull->AddCamera(camera, "cam");
    sdk->ClearLog();
    const OcclusionCullResult result = cull->Execute(mesh, output, settings);
    EXPECT_FALSE(result.Success) << c.what;
    EXPECT_EQ(result.CulledFaceCount, 0u);
    EXPECT_EQ(result.CulledFaceRatio, 0.0f);
    const std::string log = Log();
    // A refusal may log details before its final line, so the comparison starts at the last
    // "ERROR:" and runs to the end of the log; text after the expected line fails too. Without any
    // "ERROR:" the whole log is compared, so the failure message shows what was logged.
    const size_t last = log.rfind("ERROR:");
    EXPECT_EQ(last == std::string::npos ? log : log.substr(last), c.line + "\n") << c.what;
    EXPECT_TRUE(OutputUntouched()) << c.what;
    sdk->DeallocMesh(mesh);
  }

  // Null meshes, and CameraBased without a camera.
  sdk->ClearLog();
  OcclusionCullSettings settings;
  // The log is not cleared between the two calls, hence the same line twice in the expected text.
  EXPECT_FALSE(cull->Execute(nullptr, output, settings).Success);
  EXPECT_FALSE(cull->Execute(input, nullptr, settings).Success);
  EXPECT_EQ(Log(), "ERROR: Input/output mesh pointer is null.\nERROR: Input/output mesh pointer is null.\n");
  sdk->ClearLog();
  // The last row of the table left its camera in the list, and this refusal needs an empty one.
  cull->RemoveAllCameras();
  settings.Mode = 1;
  EXPECT_FALSE(cull->Execute(input, output, settings).Success);
  EXPECT_EQ(Log(), "ERROR: Mode is 'CameraBased' is enabled but no cameras available.\n");
  EXPECT_TRUE(OutputUntouched());
}

// Bad plane distances are corrected with a warning instead of refused, and the correction is kept
// in the operation's own camera.
TEST_F(OcclusionCullHostTest, PlanesAreRepairedWithWarningsAndStayRepaired) {
  OcclusionCamera camera = FrontCamera();
  camera.NearPlaneDistance = -1.0f;
  camera.FarPlaneDistance = 1e6f;
  // A null name is accepted. The index returned here, 0, is the number in the name UnnamedCamera_0
  // that the warnings use.
  EXPECT_EQ(cull->AddCamera(camera, nullptr), 0u);
  OcclusionCullSettings settings;
  settings.Mode = 1;
  const OcclusionCullResult result = cull->Execute(input, output, settings);
  EXPECT_TRUE(result.Success);
  // Only the two triangles of the +Z side are seen, 12 - 2 = 10, the same as with planes that need
  // no repair.
  EXPECT_EQ(result.CulledFaceCount, 10u);
  EXPECT_EQ(Log(),
            "WARNING: Camera='UnnamedCamera_0' with invalid near plane distance=-1.000000, setting to 0.0\n"
            "WARNING: Camera='UnnamedCamera_0' with invalid far plane distance=1000000.000000, setting to "
            "250000.000000\n");
  // Reads the camera back from the operation, since the local one still holds -1 and 1e6.
  OcclusionCamera stored;
  ASSERT_TRUE(cull->GetCamera(0, stored));
  EXPECT_EQ(stored.NearPlaneDistance, 0.0f);
  EXPECT_EQ(stored.FarPlaneDistance, 250000.0f);
  sdk->ClearLog();
  // The stored planes are valid by now, so a second run has nothing to warn about.
  EXPECT_TRUE(cull->Execute(input, output, settings).Success);
  EXPECT_EQ(Log(), "");
}

// The same scene in units 10^5 times smaller (a building in millimetres): a far plane beyond
// 250000 that is needed to reach the mesh is kept, and the cull is the same.
TEST_F(OcclusionCullHostTest, FarPlaneThatReachesTheMeshIsKeptInAnyUnit) {
  const float scale = 1e5f;
  uint64_t count = 0;
  Vec3* p = input->GetVertexPositions(&count);
  // Positions, camera position, view width and far plane all grow by the same factor, so the
  // picture is that of the small cube.
  for (uint64_t v = 0; v < count; ++v) p[v] = p[v] * scale;
  OcclusionCamera camera = FrontCamera();
  camera.Position = camera.Position * scale;
  camera.OrthographicWidth *= scale;
  // The camera is at z = 5e5 and the cube's front side at 1e5, a distance of 4e5. A far plane cut
  // to 250000 would end before the cube and no face would be seen.
  camera.FarPlaneDistance = 6.5f * scale;  // past the cube's back side at 6e5, within its bounds' far side
  cull->AddCamera(camera, "far");
  OcclusionCullSettings settings;
  settings.Mode = 1;
  const OcclusionCullResult result = cull->Execute(input, output, settings);
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(result.CulledFaceCount, 10u);
  EXPECT_EQ(Log(), "");
}

// The widths 16, 20 and 30 act as tags that tell which camera is at which index.
TEST_F(OcclusionCullHostTest, CamerasAreAddedReadRemovedAndCounted) {
  OcclusionCamera a = FrontCamera(), b = FrontCamera(), c = FrontCamera();
  b.Width = 20;
  c.Width = 30;
  EXPECT_EQ(cull->GetCameraCount(), 0u);
  EXPECT_EQ(cull->AddCamera(a, "a"), 0u);
  EXPECT_EQ(cull->AddCamera(b, nullptr), 1u);
  EXPECT_EQ(cull->AddCamera(c, "c"), 2u);
  EXPECT_EQ(cull->GetCameraCount(), 3u);
  OcclusionCamera out;
  out.Width = 99;
  // Index 3 equals the count, the first one out of range. The failed read must leave the caller's
  // record as it was, hence the 99.
  EXPECT_FALSE(cull->GetCamera(3, out));
  EXPECT_EQ(out.Width, 99u);
  EXPECT_FALSE(cull->RemoveCamera(3));
  EXPECT_TRUE(cull->RemoveCamera(1));
  EXPECT_EQ(cull->GetCameraCount(), 2u);
  // Removing index 1 moves the later cameras down, so "c" goes from 2 to 1. An index is a position
  // in the list and does not stay with its camera.
  ASSERT_TRUE(cull->GetCamera(1, out));
  EXPECT_EQ(out.Width, 30u);
  cull->RemoveAllCameras();
  EXPECT_EQ(cull->GetCameraCount(), 0u);
  EXPECT_FALSE(cull->GetCamera(0, out));
  EXPECT_EQ(Log(), "");
}

TEST_F(OcclusionCullHostTest, AnUnnamedCameraWritesItsDebugImageAsUnnamedCameraAndItsIndex) {
  namespace fs = std::filesystem;
  // The environment variable picks the folder when it is set; otherwise the system's temporary
  // directory is used.
  const char* root = std::getenv("MESHVANE_TEST_TMP");
  const fs::path folder = fs::path(root ? root : fs::temp_directory_path().string()) / "occlusion_host_debug";
  // Images left by an earlier run would let the existence checks pass without anything being
  // written.
  fs::remove_all(folder);
  fs::create_directories(folder);
  cull->AddCamera(FrontCamera(), "front");
  cull->AddCamera(FrontCamera(), nullptr);
  OcclusionCullSettings settings;
  settings.Mode = uint32_t(OcclusionCullMode::CameraBased);
  // The settings hold only a raw pointer to these characters, so the string has to live until
  // Execute returns.
  const std::string directory = folder.string();  // no trailing separator: one is added
  settings.DebugImageDirectory = directory.c_str();
  EXPECT_TRUE(cull->Execute(input, output, settings).Success);
  // GTEST_SKIP returns from the test at once, so the folder is removed before it.
  if (Log().find("WritePNG is not available") != std::string::npos) {
    fs::remove_all(folder);
    GTEST_SKIP() << "this build writes no PNG files";
  }
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(fs::exists(folder / "front.png"));
  EXPECT_TRUE(fs::exists(folder / "UnnamedCamera_1.png"));
  fs::remove_all(folder);
}

// What the host's plain callback saw.
std::vector<float> gProgress;
// The callback type is a plain function pointer that carries no user data, so the values go to a
// file-scope list.
void RecordProgress(IOcclusionCullOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float value) {
  gProgress.push_back(value);
}

TEST_F(OcclusionCullHostTest, AutomaticViewsRemoveWhatIsHiddenInsideAndReportProgress) {
  // The cube with a smaller cube inside it.
  IMeshvaneMesh* nested = sdk->AllocMesh();
  FillCube(nested);
  uint64_t count = 0;
  // Both arrays are copied out, extended and written back, so the test does not depend on what a
  // resize does with old contents.
  std::vector<Vec3> positions(nested->GetVertexPositions(&count), nested->GetVertexPositions() + 8);
  std::vector<uint32_t> corners(nested->GetWedgeIndices(), nested->GetWedgeIndices() + 36);
  // The inner corners lie at -0.25 and 0.25. Their wedges use the same pattern shifted by 8, so
  // they refer to vertices 8 to 15.
  for (uint32_t k = 0; k < 8; ++k) positions.push_back(positions[k] * 0.25f);
  for (uint32_t k = 0; k < 36; ++k) corners.push_back(corners[k] + 8);
  nested->ResizeVertexPositions(16);
  std::copy(positions.begin(), positions.end(), nested->GetVertexPositions());
  nested->ResizeWedgeIndices(72);
  std::copy(corners.begin(), corners.end(), nested->GetWedgeIndices());
  nested->ResizeFaceMaterialIndices(24);
  nested->ResizeFaceSmoothingGroups(24);

  gProgress.clear();
  cull->SetProgressCallback(RecordProgress);
  OcclusionCullSettings settings;
  settings.AutomaticViewResolution = 32;
  // The same mesh is input and output, so this also covers a cull in place.
  const OcclusionCullResult result = cull->Execute(nested, nested, settings);
  EXPECT_TRUE(result.Success);
  // The 12 inner faces go, 12 / 24 = 0.5. The 36 wedges left are the outer cube's, and the 8 inner
  // vertices that no face uses any more are dropped as well.
  EXPECT_EQ(result.CulledFaceCount, 12u);
  EXPECT_FLOAT_EQ(result.CulledFaceRatio, 0.5f);
  nested->GetWedgeIndices(&count);
  EXPECT_EQ(count, 36u);
  nested->GetVertexPositions(&count);
  EXPECT_EQ(count, 8u);
  ASSERT_GE(gProgress.size(), 5u);
  EXPECT_EQ(gProgress.front(), 0.05f);
  EXPECT_EQ(gProgress.back(), 1.0f);
  // Equal neighbours are allowed; progress just may not go back.
  for (size_t k = 1; k < gProgress.size(); ++k) EXPECT_GE(gProgress[k], gProgress[k - 1]);
  // Null removes the callback. The list is emptied before the next run, so a single late call
  // would show.
  cull->SetProgressCallback(nullptr);
  gProgress.clear();
  cull->Execute(input, output, settings);
  EXPECT_TRUE(gProgress.empty());
  sdk->DeallocMesh(nested);
  EXPECT_EQ(Log(), "");
}

}  // namespace
