// The remeshing operation through the public header: the record defaults, the add calls and the
// clip-plane list, every refusal of Execute with its line and the output's state, the two roads
// end to end on a sphere, the progress a host sees, the host's bake source left untouched while
// another thread reads it, and coordinates at the edge of the float range.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostMeshContent.h"
#include "MaterialHostFixture.h"
#include "SurfaceTopology.h"
#include "UvLayoutChecks.h"

using namespace Meshvane;

namespace {

using Vec3 = MeshvaneVector3<float>;

struct ProgressSeen {
  std::mutex mutex;
  std::vector<float> values;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  IRemeshingOperation* operation = nullptr;
  IMeshvaneMesh* output = nullptr;
  bool samePointers = true;
};
ProgressSeen* gProgress = nullptr;

void RecordProgress(IRemeshingOperation* operation, IMeshvaneMesh* output, float progress) {
  if (gProgress->inside.fetch_add(1) != 0) gProgress->overlapped = true;
  {
    std::lock_guard<std::mutex> lock(gProgress->mutex);
    gProgress->values.push_back(progress);
    gProgress->samePointers = gProgress->samePointers && operation == gProgress->operation && output == gProgress->output;
  }
  std::this_thread::yield();
  gProgress->inside.fetch_sub(1);
}

class RemeshingHostTest : public hosttest::MaterialHostTest {
 protected:
  void SetUp() override {
    MaterialHostTest::SetUp();
    remesh = sdk->AllocRemeshingOperation();
    ASSERT_NE(remesh, nullptr);
    // Small pages keep the bake cheap.
    data->SetDefaultTexturePageSize(64, 64);
    output = NewMesh();
    generated::FillUvSphere(output, 6, 4, 3.0f);
    before = hosttest::Content(output);
  }
  void TearDown() override {
    for (IMeshvaneMesh* mesh : meshes) sdk->DeallocMesh(mesh);
    sdk->DeallocRemeshingOperation(remesh);
    MaterialHostTest::TearDown();
  }
  IMeshvaneMesh* NewMesh() {
    IMeshvaneMesh* mesh = sdk->AllocMesh();
    meshes.push_back(mesh);
    return mesh;
  }
  IMeshvaneMesh* Sphere(float radius, uint32_t slices = 24, uint32_t rings = 12) {
    IMeshvaneMesh* mesh = NewMesh();
    generated::FillUvSphere(mesh, slices, rings, radius);
    return mesh;
  }
  static RemeshingSettings Cheap() {
    RemeshingSettings s;
    s.Resolution = 24;
    s.TargetTriangleCount = 200;
    return s;
  }
  bool OutputUntouched() { return hosttest::Content(output) == before; }

  IRemeshingOperation* remesh = nullptr;
  IMeshvaneMesh* output = nullptr;
  hosttest::MeshContent before;
  std::vector<IMeshvaneMesh*> meshes;
};

TEST_F(RemeshingHostTest, DefaultsAreDocumented) {
  const RemeshingSettings s;
  EXPECT_EQ(s.Mode, 0u);
  EXPECT_FALSE(s.ProcessSubMeshesSeparately);
  EXPECT_FALSE(s.ScaleResolutionPerSubMesh);
  EXPECT_FALSE(s.RemoveBackFacingFaces);
  EXPECT_EQ(s.Resolution, 256u);
  EXPECT_EQ(s.QualityLevel, 2u);
  EXPECT_EQ(s.TargetTriangleCount, 0u);
  EXPECT_EQ(s.ScreenSizeInPixels, 0u);
  EXPECT_EQ(s.PixelsPerVoxel, 1u);
  EXPECT_FALSE(s.TexturePageSizeFromScreenSize);
  EXPECT_EQ(s.HardAngleThreshold, 70.0f);
  EXPECT_EQ(s.WeldThreshold, 0.0f);
  EXPECT_EQ(s.GutterSize, 2u);
  EXPECT_EQ(s.BakeRayLengthScale, 1.0f);
  EXPECT_EQ(s.OpacityCutoff, 0.5f);
  EXPECT_FALSE(s.IgnoreBackFacing);
  EXPECT_FALSE(s.BuildOcclusionShell);
  EXPECT_EQ(s.BakeSourceMesh, nullptr);
  EXPECT_EQ(s.UnwrapStrategy, 3u);
  EXPECT_EQ(s.ShadingImportance, 3u);
  EXPECT_TRUE(s.StitchShells);
  EXPECT_FALSE(s.SplitAtNormalSeams);
  EXPECT_FALSE(s.RefineUVComponents);
  EXPECT_TRUE(s.BakeOutput.NormalObjectSpace);
  const RemeshingResult r;
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.RemeshMaterial, nullptr);
}

TEST_F(RemeshingHostTest, AddCallsAndClipPlaneList) {
  EXPECT_FALSE(remesh->AddMesh(nullptr));
  EXPECT_FALSE(remesh->AddOcclusionMesh(nullptr));
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"ERROR: Specified mesh is null.", "ERROR: Specified mesh is null."}));
  // Positions without corners: ignored without a word.
  IMeshvaneMesh* positionsOnly = NewMesh();
  positionsOnly->ResizeVertexPositions(3);
  EXPECT_FALSE(remesh->AddMesh(positionsOnly));
  EXPECT_EQ(Log(), "");

  IMeshvaneMesh* first = Sphere(1.0f, 8, 4);
  first->SetFrontFaceWindingOrder(0);
  EXPECT_TRUE(remesh->AddMesh(first));
  IMeshvaneMesh* otherWinding = Sphere(1.0f, 8, 4);
  otherWinding->SetFrontFaceWindingOrder(1);
  EXPECT_FALSE(remesh->AddMesh(otherWinding));
  IMeshvaneMesh* otherFormat = Sphere(1.0f, 8, 4);
  otherFormat->SetFrontFaceWindingOrder(0);
  otherFormat->SetMeshFormatType(0);
  EXPECT_FALSE(remesh->AddMesh(otherFormat));
  const std::vector<std::string> lines = TakeLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("ERROR: FrontFaceWindingOrder does not match aggregated mesh."), 0u);
  EXPECT_EQ(lines[1].find("ERROR: MeshFormatType does not match aggregated mesh."), 0u);

  // An empty occluder goes on to the append, which has nothing to append: false without a line.
  IMeshvaneMesh* emptyOccluder = NewMesh();
  emptyOccluder->SetFrontFaceWindingOrder(0);
  EXPECT_FALSE(remesh->AddOcclusionMesh(emptyOccluder));
  EXPECT_EQ(Log(), "");
  // The occluders are still empty, so the next one fixes their properties again.
  EXPECT_TRUE(remesh->AddOcclusionMesh(otherWinding));
  EXPECT_FALSE(remesh->AddOcclusionMesh(first));
  const std::vector<std::string> occluderLines = TakeLogLines();
  ASSERT_EQ(occluderLines.size(), 1u);
  EXPECT_EQ(occluderLines[0].find("ERROR: FrontFaceWindingOrder does not match aggregated mesh."), 0u);

  EXPECT_EQ(remesh->GetClipPlaneCount(), 0u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(remesh->AddClipPlane(ClipPlane{Vec3(0, 1, 0), float(i)}), i);
  ClipPlane plane;
  EXPECT_FALSE(remesh->GetClipPlane(3, plane));
  EXPECT_FALSE(remesh->RemoveClipPlane(3));
  EXPECT_TRUE(remesh->RemoveClipPlane(1));
  ASSERT_EQ(remesh->GetClipPlaneCount(), 2u);
  ASSERT_TRUE(remesh->GetClipPlane(1, plane));
  EXPECT_EQ(plane.Offset, 2.0f);
  remesh->ClearClipPlanes();
  EXPECT_EQ(remesh->GetClipPlaneCount(), 0u);
  EXPECT_EQ(Log(), "");
}

// Each refusal before any work: its line, Success false, no material, the output as passed.
TEST_F(RemeshingHostTest, RefusalsBeforeAnyWorkLeaveTheOutputUntouched) {
  EXPECT_FALSE(remesh->Execute(output, RemeshingSettings()).Success);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"ERROR: Aggregated mesh is empty or invalid."});
  EXPECT_TRUE(OutputUntouched());
  ASSERT_TRUE(remesh->AddMesh(Sphere(1.0f, 8, 4)));
  EXPECT_FALSE(remesh->Execute(nullptr, RemeshingSettings()).Success);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"ERROR: Output mesh pointer is null."});

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* field;
    void (*set)(RemeshingSettings&, float);
  } cases[] = {
      {"HardAngleThreshold", [](RemeshingSettings& s, float v) { s.HardAngleThreshold = v; }},
      {"WeldThreshold", [](RemeshingSettings& s, float v) { s.WeldThreshold = v; }},
      {"BakeRayLengthScale", [](RemeshingSettings& s, float v) { s.BakeRayLengthScale = v; }},
      {"OpacityCutoff", [](RemeshingSettings& s, float v) { s.OpacityCutoff = v; }},
  };
  for (const Case& c : cases) {
    for (const float value : {nan, inf, -inf}) {
      RemeshingSettings s;
      c.set(s, value);
      const RemeshingResult r = remesh->Execute(output, s);
      EXPECT_FALSE(r.Success);
      EXPECT_EQ(r.RemeshMaterial, nullptr);
      EXPECT_EQ(TakeLogLines(), std::vector<std::string>{std::string("ERROR: Invalid settings: ") + c.field + " is not finite."});
      EXPECT_TRUE(OutputUntouched());
    }
  }
  for (const ClipPlane& plane : {ClipPlane{Vec3(nan, 1, 0), 0.0f}, ClipPlane{Vec3(0, 1, 0), inf}}) {
    remesh->ClearClipPlanes();
    remesh->AddClipPlane(ClipPlane{Vec3(0, 1, 0), 0.0f});
    remesh->AddClipPlane(plane);
    EXPECT_FALSE(remesh->Execute(output, RemeshingSettings()).Success);
    EXPECT_EQ(TakeLogLines(),
              std::vector<std::string>{"ERROR: Invalid clip plane at index=1: its normal and offset must be finite."});
    EXPECT_TRUE(OutputUntouched());
  }
  remesh->ClearClipPlanes();

  // Every vertex at one point.
  IRemeshingOperation* point = sdk->AllocRemeshingOperation();
  IMeshvaneMesh* collapsed = Sphere(1.0f, 8, 4);
  uint64_t count = 0;
  Vec3* positions = collapsed->GetVertexPositions(&count);
  for (uint64_t v = 0; v < count; ++v) positions[v] = Vec3(5, 5, 5);
  ASSERT_TRUE(point->AddMesh(collapsed));
  for (uint32_t mode : {0u, 1u}) {
    RemeshingSettings s;
    s.Mode = mode;
    EXPECT_FALSE(point->Execute(output, s).Success);
    EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"ERROR: Input mesh with zero radius."});
    EXPECT_TRUE(OutputUntouched());
  }
  sdk->DeallocRemeshingOperation(point);
}

// Coordinates near 1e37 are worked in a frame of radius 100 like any others: Execute succeeds soon,
// without a line, and the result lies at the host's scale.
TEST_F(RemeshingHostTest, CoordinatesNearTheFloatLimitRemeshAtTheirOwnScale) {
  IMeshvaneMesh* huge = Sphere(1.0f, 8, 4);
  uint64_t count = 0;
  Vec3* positions = huge->GetVertexPositions(&count);
  for (uint64_t v = 0; v < count; ++v) positions[v] = positions[v] * 1e37f;
  ASSERT_TRUE(remesh->AddMesh(huge));
  const auto start = std::chrono::steady_clock::now();
  const RemeshingResult r = remesh->Execute(output, Cheap());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(r.Success) << Log();
  EXPECT_EQ(Log(), "");
  uint64_t faces = 0;
  output->GetWedgeIndices(&faces);
  EXPECT_GT(faces, 0u);
  const Vec3* p = output->GetVertexPositions(&count);
  float largest = 0.0f;
  for (uint64_t v = 0; v < count; ++v) {
    ASSERT_TRUE(std::isfinite(p[v].x) && std::isfinite(p[v].y) && std::isfinite(p[v].z));
    largest = std::max({largest, std::fabs(p[v].x), std::fabs(p[v].y), std::fabs(p[v].z)});
  }
  EXPECT_NEAR(largest, 1e37f, 0.2e37f);
}

// Both roads on a small sphere: a "Remesh" material with its normal page, coordinates in [0, 1]
// without overlap, the result at the host's scale; Mode 1 decimates and bakes.
TEST_F(RemeshingHostTest, BothRoadsRemeshAndBakeASphere) {
  ASSERT_TRUE(remesh->AddMesh(Sphere(40.0f)));
  remesh->SetMaterialData(data);
  for (uint32_t mode : {0u, 1u}) {
    RemeshingSettings s = Cheap();
    s.Mode = mode;
    const RemeshingResult r = remesh->Execute(output, s);
    ASSERT_TRUE(r.Success) << Log();
    ASSERT_NE(r.RemeshMaterial, nullptr);
    EXPECT_STREQ(r.RemeshMaterial->GetName(), "Remesh");
    EXPECT_NE(r.RemeshMaterial->GetTexturePage("NormalObjectSpace"), nullptr);
    const uvcheck::UvLayoutReport uv = uvcheck::CheckUvLayout(output, {64, 64});
    EXPECT_TRUE(uv.texCoordsPresent);
    EXPECT_EQ(uv.outOfBoundsWedges, 0u);
    EXPECT_EQ(uv.overlapSamples, 0u);
    uint64_t count = 0;
    const Vec3* positions = output->GetVertexPositions(&count);
    float largest = 0.0f;
    for (uint64_t v = 0; v < count; ++v) largest = std::max(largest, std::sqrt(positions[v].Dot(positions[v])));
    EXPECT_NEAR(largest, 40.0f, 4.0f) << mode;
    uint64_t wedges = 0;
    output->GetWedgeIndices(&wedges);
    EXPECT_LE(wedges / 3, 200u) << mode;
  }
  EXPECT_EQ(Log(), "");
}

// The host sees progress from 0 to 1 rounded to four decimals, never decreasing, each report
// differing from the last in the third decimal, and never two threads in the callback at once.
TEST_F(RemeshingHostTest, ProgressFromParallelStagesRisesInSteps) {
  ProgressSeen seen;
  gProgress = &seen;
  seen.operation = remesh;
  seen.output = output;
  ASSERT_TRUE(remesh->AddMesh(Sphere(2.0f)));
  remesh->SetMaterialData(data);
  remesh->SetProgressCallback(RecordProgress);
  RemeshingSettings s = Cheap();
  s.Resolution = 48;
  ASSERT_TRUE(remesh->Execute(output, s).Success) << Log();
  ASSERT_GT(seen.values.size(), 10u);
  EXPECT_TRUE(seen.samePointers);
  EXPECT_FALSE(seen.overlapped);
  for (size_t i = 0; i < seen.values.size(); ++i) {
    const double v = seen.values[i];
    EXPECT_NEAR(v * 1e4, std::round(v * 1e4), 1e-2) << v;
    if (i == 0) continue;
    const double last = seen.values[i - 1];
    EXPECT_GT(v, last);
    // Another step of 0.001: the four-decimal values fall into different thousandths (a value
    // ending in 5 may go either way, as the rounding runs in binary floating point).
    const int64_t k = std::llround(v * 1e4), kLast = std::llround(last * 1e4);
    EXPECT_TRUE((k + 5) / 10 != (kLast + 5) / 10 || (k + 4) / 10 != (kLast + 4) / 10) << last << " " << v;
  }
  EXPECT_EQ(seen.values.back(), 1.0f);
  // A second run starts again from the beginning.
  seen.values.clear();
  remesh->SetProgressCallback(nullptr);
  ASSERT_TRUE(remesh->Execute(output, s).Success);
  EXPECT_TRUE(seen.values.empty());
  gProgress = nullptr;
}

// The host's bake source is read, never written, while another thread reads it too; the debug hook
// can stop at the raw surface.
TEST_F(RemeshingHostTest, BakeSourceReadConcurrentlyIsNeverWritten) {
  ASSERT_TRUE(remesh->AddMesh(Sphere(2.0f)));
  remesh->SetMaterialData(data);
  IMeshvaneMesh* source = Sphere(2.05f, 32, 16);
  const hosttest::MeshContent sourceBefore = hosttest::Content(source);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> reads{0};
  double sum = 0.0;
  std::thread reader([&] {
    uint64_t count = 0;
    while (!done) {
      const Vec3* p = source->GetVertexPositions(&count);
      for (uint64_t v = 0; v < count; ++v) sum += p[v].x;
      ++reads;
    }
  });
  RemeshingSettings s = Cheap();
  s.BakeSourceMesh = source;
  const RemeshingResult r = remesh->Execute(output, s);
  done = true;
  reader.join();
  EXPECT_TRUE(r.Success) << Log();
  EXPECT_GT(reads.load(), 0u);
  EXPECT_TRUE(hosttest::Content(source) == sourceBefore);

  IOptimizerDebugHook hook;
  hook.ReturnRawRemeshSurface = true;
  sdk->SetOptimizerDebugHook(&hook);
  const RemeshingResult raw = remesh->Execute(output, s);
  sdk->SetOptimizerDebugHook(nullptr);
  EXPECT_TRUE(raw.Success);
  EXPECT_EQ(raw.RemeshMaterial, nullptr);
  uint64_t wedges = 0;
  output->GetWedgeIndices(&wedges);
  EXPECT_GT(wedges / 3, 200u);  // not decimated
  uint64_t channel = 0;
  output->GetWedgeTexCoords(0, &channel);
  EXPECT_TRUE(channel == 0 || channel == wedges);
}

}  // namespace

namespace {

// A flat 2 x 2 sheet of 4 x 4 quads in the plane z, centred on the z axis.
void FillSheet(IMeshvaneMesh* mesh, float z) {
  generated::FillGrid(mesh, 4, 2.0f);
  uint64_t count = 0;
  Vec3* p = mesh->GetVertexPositions(&count);
  for (uint64_t v = 0; v < count; ++v) p[v] = Vec3(p[v].x - 1.0f, p[v].y - 1.0f, z);
}

}  // namespace

// A flat sheet is seen from both sides, so the field has a band on both and the voxel surface is a
// closed thin box around it (at 232 and 424 the sheet's corners fell on a cell face and the
// cells above were never visited: no surface at all); three stacked sheets handled as separate
// parts give three. The runs stop at the raw surface (the debug hook), which is where the band
// shows; one whole run checks that the rest keeps it closed. Whole sweeps are slow: the seeding
// of a sheet on a grid plane is swept over every resolution from 64 to 512 in the remesh tests.
TEST_F(RemeshingHostTest, FlatSheetsRemeshToClosedSurfaces) {
  IMeshvaneMesh* sheet = NewMesh();
  FillSheet(sheet, 0.0f);
  ASSERT_TRUE(remesh->AddMesh(sheet));
  remesh->SetMaterialData(data);
  RemeshingSettings s = Cheap();
  s.Resolution = 64;
  ASSERT_TRUE(remesh->Execute(output, s).Success) << Log();
  hosttest::SurfaceTopology shape = hosttest::TopologyOf(output);
  EXPECT_EQ(shape.pieces, 1u);
  EXPECT_TRUE(shape.ClosedManifold());

  IOptimizerDebugHook hook;
  hook.ReturnRawRemeshSurface = true;
  sdk->SetOptimizerDebugHook(&hook);
  for (const uint32_t resolution : {112u, 232u, 256u, 424u, 512u}) {
    s.Resolution = resolution;
    ASSERT_TRUE(remesh->Execute(output, s).Success) << resolution << ": " << Log();
    shape = hosttest::TopologyOf(output);
    EXPECT_EQ(shape.pieces, 1u) << resolution;
    EXPECT_TRUE(shape.ClosedManifold()) << resolution;
  }

  IRemeshingOperation* stacked = sdk->AllocRemeshingOperation();
  for (const float z : {-0.5f, 0.0f, 0.5f}) {
    IMeshvaneMesh* layer = NewMesh();
    FillSheet(layer, z);
    ASSERT_TRUE(stacked->AddMesh(layer));
  }
  s.ProcessSubMeshesSeparately = true;
  for (const uint32_t resolution : {112u, 128u, 232u}) {
    s.Resolution = resolution;
    ASSERT_TRUE(stacked->Execute(output, s).Success) << resolution << ": " << Log();
    shape = hosttest::TopologyOf(output);
    EXPECT_EQ(shape.pieces, 3u) << resolution;
    EXPECT_TRUE(shape.ClosedManifold()) << resolution;
  }
  sdk->SetOptimizerDebugHook(nullptr);
  sdk->DeallocRemeshingOperation(stacked);
  EXPECT_EQ(Log(), "");
}

namespace {

// Stores positions and triangles and fills the other arrays with RepairAttributes.
void StoreTriangles(IMeshvaneMesh* mesh, const std::vector<Vec3>& positions, const std::vector<uint32_t>& corners) {
  mesh->ResizeVertexPositions(positions.size());
  std::copy(positions.begin(), positions.end(), mesh->GetVertexPositions());
  mesh->ResizeWedgeIndices(corners.size());
  std::copy(corners.begin(), corners.end(), mesh->GetWedgeIndices());
  mesh->RepairAttributes();
}

// A cow-like blob: a sphere drawn out into four thin legs, a head and two short horns, so that the
// offset surface has narrow necks, sharp tips and legs close together.
void FillBlob(IMeshvaneMesh* mesh) {
  generated::FillUvSphere(mesh, 48, 24, 1.0f);
  const Vec3 lobes[] = {Vec3(0.5f, -0.6f, -0.6f), Vec3(-0.5f, -0.6f, -0.6f), Vec3(0.5f, -0.6f, 0.6f),
                        Vec3(-0.5f, -0.6f, 0.6f), Vec3(1.0f, 0.4f, 0.0f), Vec3(0.8f, 0.8f, 0.25f),
                        Vec3(0.8f, 0.8f, -0.25f)};
  const float lengths[] = {1.4f, 1.4f, 1.4f, 1.4f, 0.8f, 0.5f, 0.5f};
  uint64_t count = 0;
  Vec3* p = mesh->GetVertexPositions(&count);
  for (uint64_t v = 0; v < count; ++v) {
    const Vec3 d = p[v];
    float r = 1.0f;
    for (size_t k = 0; k < 7; ++k) {
      Vec3 lobe = lobes[k];
      lobe.Normalize();
      const float along = std::max(0.0f, d.Dot(lobe));
      r += lengths[k] * std::pow(along, 60.0f);
    }
    p[v] = Vec3(d.x * r * 1.3f, d.y * r, d.z * r * 0.8f);
  }
}

// The bumpy torus with a hole: the faces within 0.3 of a point on its outer side are gone.
void FillTorusWithHole(IMeshvaneMesh* mesh) {
  IMeshvaneMesh* torus = mesh;
  generated::FillBumpyTorus(torus, 48);
  uint64_t wedges = 0, count = 0;
  const uint32_t* w = torus->GetWedgeIndices(&wedges);
  const Vec3* p = torus->GetVertexPositions(&count);
  std::vector<Vec3> positions(p, p + count);
  std::vector<uint32_t> kept;
  for (uint64_t f = 0; f < wedges / 3; ++f) {
    const Vec3 c = (p[w[3 * f]] + p[w[3 * f + 1]] + p[w[3 * f + 2]]) / 3.0f;
    const Vec3 d = c - Vec3(1.35f, 0.0f, 0.0f);
    if (d.Dot(d) < 0.09f) continue;
    kept.insert(kept.end(), w + 3 * f, w + 3 * f + 3);
  }
  mesh->Clear();
  StoreTriangles(mesh, positions, kept);
}

// A closed box of 2 x 1 x (2^-7 of its length): far thinner than a voxel.
void FillThinPlate(IMeshvaneMesh* mesh) {
  const float t = 2.0f / 128.0f;
  std::vector<Vec3> corners;
  for (uint32_t i = 0; i < 8; ++i) corners.push_back(Vec3(2.0f * float(i & 1), float((i >> 1) & 1), t * float((i >> 2) & 1)));
  StoreTriangles(mesh, corners, {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                 1, 3, 7, 1, 7, 5, 3, 2, 6, 3, 6, 7, 2, 0, 4, 2, 4, 6});
}

// A square sheet modelled on both sides: each triangle also wound the other way on the same
// corners, so both sides of the surface around it find a face turned towards them.
void FillDoubleSidedSheet(IMeshvaneMesh* mesh) {
  StoreTriangles(mesh, {Vec3(0, 0, 0), Vec3(1, 0, 0.2f), Vec3(1, 1, 0), Vec3(0, 1, 0.2f)},
                 {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2});
}

// The unit cube standing ten of its sizes away from the origin.
void FillCubeOffTheOrigin(IMeshvaneMesh* mesh) {
  std::vector<Vec3> corners;
  for (uint32_t i = 0; i < 8; ++i) corners.push_back(Vec3(10.0f + float(i & 1), 10.0f + float((i >> 1) & 1), 10.0f + float((i >> 2) & 1)));
  StoreTriangles(mesh, corners, {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                 1, 3, 7, 1, 7, 5, 3, 2, 6, 3, 6, 7, 2, 0, 4, 2, 4, 6});
}

}  // namespace

// Closed inputs and inputs with holes, remeshed by the voxel road: every output is a closed
// 2-manifold (each edge on exactly two faces, no two faces on the same three corners, no face
// without area, corners matched by position) with unit normals, whether the result is decimated
// to the quality level or to a face count, and so is the raw surface the passes start from.
TEST_F(RemeshingHostTest, VoxelSurfacesAreClosedManifoldsWithUnitNormals) {
  // Resolutions kept small: large flat sides take the decimator long to reduce.
  struct Case {
    const char* name;
    void (*fill)(IMeshvaneMesh*);
    uint32_t resolution;
  } cases[] = {{"blob", FillBlob, 64},
               {"torus with a hole", FillTorusWithHole, 64},
               {"thin plate", FillThinPlate, 40},
               {"double-sided sheet", FillDoubleSidedSheet, 40},
               {"cube off the origin", FillCubeOffTheOrigin, 40}};
  IOptimizerDebugHook rawHook;
  rawHook.ReturnRawRemeshSurface = true;
  for (const Case& c : cases) {
    IMeshvaneMesh* input = NewMesh();
    c.fill(input);
    sdk->ClearLog();  // the fixtures' repair lines
    IRemeshingOperation* operation = sdk->AllocRemeshingOperation();
    operation->SetMaterialData(data);
    ASSERT_TRUE(operation->AddMesh(input)) << c.name;
    // The raw surface, then the result at the quality level and at a face count.
    for (const uint32_t target : {UINT32_MAX, 0u, 300u}) {
      SCOPED_TRACE(::testing::Message() << c.name << " target " << (target == UINT32_MAX ? "raw" : std::to_string(target)));
      RemeshingSettings s;
      s.Resolution = c.resolution;
      s.TargetTriangleCount = target == UINT32_MAX ? 0 : target;
      s.UnwrapStrategy = 2;
      sdk->SetOptimizerDebugHook(target == UINT32_MAX ? &rawHook : nullptr);
      ASSERT_TRUE(operation->Execute(output, s).Success) << Log();
      const hosttest::SurfaceTopology t = hosttest::TopologyOf(output);
      EXPECT_TRUE(t.ClosedManifold()) << "open " << t.openEdges << ", over-shared " << t.overSharedEdges
                                      << ", repeated " << t.repeatedFaces << ", collapsed " << t.collapsedFaces;
      EXPECT_EQ(t.badNormals, 0u);
    }
    sdk->SetOptimizerDebugHook(nullptr);
    sdk->DeallocRemeshingOperation(operation);
  }
  EXPECT_EQ(Log(), "");
}

// A single face is remeshed (a thin closed shell around it, or the face itself in mode 1) and its
// normal is baked onto every texel the result covers: the tilted face's normal, not the page's
// clear value.
TEST_F(RemeshingHostTest, OneFaceBakesItsNormal) {
  IMeshvaneMesh* face = NewMesh();
  StoreTriangles(face, {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 1)}, {0, 1, 2});
  sdk->ClearLog();
  ASSERT_TRUE(remesh->AddMesh(face));
  remesh->SetMaterialData(data);
  for (const uint32_t mode : {0u, 1u}) {
    RemeshingSettings s = Cheap();
    s.Mode = mode;
    const RemeshingResult r = remesh->Execute(output, s);
    ASSERT_TRUE(r.Success) << Log();
    ASSERT_NE(r.RemeshMaterial, nullptr);
    const IMeshvaneTexturePage* page = r.RemeshMaterial->GetTexturePage("NormalObjectSpace");
    ASSERT_NE(page, nullptr);
    // The normal (0, -1, 1) / sqrt 2 stored as (n + 1) / 2.
    const float expected[3] = {0.5f, 0.5f * (1.0f - 0.70710678f), 0.5f * (1.0f + 0.70710678f)};
    for (uint32_t y = 0; y < page->GetHeight(); y += 7) {
      for (uint32_t x = 0; x < page->GetWidth(); x += 7) {
        const MeshvaneColorRGBA<float> texel = page->GetPixel(x, y);
        ASSERT_NEAR(texel.r, expected[0], 2e-3f) << mode << " " << x << " " << y;
        ASSERT_NEAR(texel.g, expected[1], 2e-3f) << mode << " " << x << " " << y;
        ASSERT_NEAR(texel.b, expected[2], 2e-3f) << mode << " " << x << " " << y;
      }
    }
  }
  EXPECT_EQ(Log(), "");
}
