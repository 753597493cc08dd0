// The bake through the public header: allocation and its defaults, every refusal with its line
// (the target and an earlier material untouched), the pages and their marks, and the limits of
// this build.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"
#include "HostMeshContent.h"

using namespace Meshvane;

namespace {

using Vec3 = MeshvaneVector3<float>;

// Holds two parallel planes, 0.001 apart, with one operation and one set of material data. Tests
// change the settings or the objects and then run a bake; SetUp builds these objects anew for each
// test, so changes do not carry over from one test to the next.
class BakeExecuteHostTest : public hosttest::HostTest {
 protected:
  void SetUp() override {
    // The base class comes first because sdk, from which the objects below are allocated, belongs
    // to it.
    HostTest::SetUp();
    operation = sdk->AllocBakeOperation();
    ASSERT_NE(operation, nullptr);
    materialData = sdk->AllocMaterialData();
    // Small pages keep the runs short. Tests that change the size in a loop put 32 x 32 back
    // themselves.
    materialData->SetDefaultTexturePageSize(32, 32);
    source = sdk->AllocMesh();
    target = sdk->AllocMesh();
    // The gap is what the ray tests rely on: the default ray lengths reach across 0.001, while
    // lengths of 1e-4 do not.
    FillPlane(source, 0.001f);
    FillPlane(target, 0.0f);
    // The value is a shift on the page size: 32 << 0 bakes at 32 x 32, so texel counts in warnings
    // can be compared with the page itself. Dilation is off too.
    settings.OutputSettings.SuperSampling = 0;
    settings.OutputSettings.CoverageDilation = 0;
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that stopped early, when there may be no sdk to call. The
    // objects go back before the base class ends its part.
    if (sdk) {
      sdk->DeallocBakeOperation(operation);
      sdk->DeallocMaterialData(materialData);
      sdk->DeallocMesh(source);
      sdk->DeallocMesh(target);
    }
    HostTest::TearDown();
  }

  // A grid of quads x quads over the unit square at height z, texture coordinates (x, y), v not flipped.
  static void FillPlane(IMeshvaneMesh* mesh, float z, uint32_t quads = 4) {
    generated::FillGrid(mesh, quads, 1.0f);
    uint64_t count = 0;
    Vec3* positions = mesh->GetVertexPositions(&count);
    for (uint64_t v = 0; v < count; ++v) positions[v].z = z;
    // Reuses count, which held the number of vertices and now holds the number of wedges. The loop
    // below runs over face corners, not vertices.
    const uint32_t* wedges = mesh->GetWedgeIndices(&count);
    MeshvaneVector2<float>* uv = mesh->GetWedgeTexCoords(0);
    // Each corner takes the x and y of its vertex as texture coordinates, so the unit square fills
    // the page and a place on the page is a place on the plane. The checks of colours and texel
    // counts build on this.
    for (uint64_t w = 0; w < count; ++w) uv[w] = MeshvaneVector2<float>(positions[wedges[w]].x, positions[wedges[w]].y);
    mesh->SetMeshFormatType(0);
  }

  // Gives one id to each face. A face has three wedges, so 96 wedges make 32 ids.
  static void SetSubMeshes(IMeshvaneMesh* mesh, uint32_t id) {
    uint64_t wedges = 0;
    mesh->GetWedgeIndices(&wedges);
    mesh->ResizeFaceSubMeshIndices(wedges / 3);
    uint32_t* ids = mesh->GetFaceSubMeshIndices();
    for (uint64_t f = 0; f < wedges / 3; ++f) ids[f] = id;
  }

  // SetUp does not attach the material data; this does, before each run. Tests that call Execute
  // on the shared operation directly need an earlier Bake or their own SetMaterialData.
  BakeResult Bake() {
    operation->SetMaterialData(materialData);
    return operation->Execute(source, target, settings);
  }

  IBakeOperation* operation = nullptr;
  IMeshvaneMaterialData* materialData = nullptr;
  IMeshvaneMesh* source = nullptr;
  IMeshvaneMesh* target = nullptr;
  BakeSettings settings;
};

// A failed run: no material, nothing reserved.
void ExpectFailed(const BakeResult& result, const std::string& what) {
  EXPECT_FALSE(result.Success) << what;
  EXPECT_EQ(result.BakeMaterial, nullptr) << what;
  EXPECT_EQ(result.Reserved, 0u) << what;
}

uint32_t gProgressReports = 0;
void CountProgress(IBakeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float) { ++gProgressReports; }

}  // namespace

TEST_F(BakeExecuteHostTest, AllocatedOperationStartsEmptyAndNeverRetries) {
  // No material data (1024 x 1024 pages), no progress callback, no sub-mesh filter (meshes without
  // sub-mesh ids pass), and a missed ray is not cast again: the source lies beyond the outward
  // length everywhere.
  IBakeOperation* fresh = sdk->AllocBakeOperation();
  ASSERT_NE(fresh, nullptr);
  IMeshvaneMesh* far = sdk->AllocMesh();
  // At height 1 the source is a thousand times farther away than the fixture's source, so the rays
  // of the default settings end before it.
  FillPlane(far, 1.0f);
  // Small faces rasterise quickly at the 2048 x 2048 of the default bake.
  FillPlane(target, 0.0f, 32);
  BakeSettings defaults;
  // Opacity makes the misses visible: the run succeeds although no ray hits, and the page has to
  // say so.
  defaults.OutputSettings.Opacity = true;
  const BakeResult result = fresh->Execute(far, target, defaults);
  ASSERT_TRUE(result.Success) << Log();
  EXPECT_EQ(result.Reserved, 0u);
  EXPECT_STREQ(result.BakeMaterial->GetName(), "Bake");
  IMeshvaneTexturePage* opacity = result.BakeMaterial->GetTexturePage("Opacity");
  ASSERT_NE(opacity, nullptr);
  // The operation was never given material data, so the 32 x 32 of the fixture's object must not
  // show up here.
  EXPECT_EQ(opacity->GetWidth(), 1024u);
  // The pixel lies well inside the square, so its zero comes from a missed ray and not from a
  // texel outside the mesh.
  EXPECT_EQ(opacity->GetPixel(500, 500).a, 0.0f);
  // The callback is reported to only once set.
  gProgressReports = 0;
  fresh->SetProgressCallback(CountProgress);
  defaults.OutputSettings.Opacity = false;
  // NormalObjectSpace is on by default, so it has to be switched off here. With Opacity off as
  // well, no built-in page is asked for, yet the run succeeds and reports six times.
  defaults.OutputSettings.NormalObjectSpace = false;
  ASSERT_TRUE(fresh->Execute(far, target, defaults).Success);
  EXPECT_EQ(gProgressReports, 6u);
  sdk->DeallocBakeOperation(fresh);
  // Giving back a null operation has to be accepted.
  sdk->DeallocBakeOperation(nullptr);
  sdk->DeallocMesh(far);
}

TEST_F(BakeExecuteHostTest, EveryRefusalLogsItsLineAndLeavesTheTargetAndTheLastMaterial) {
  // Makes the Transfer page, whose width is read after each refusal to show that the earlier
  // result is still intact.
  settings.OutputSettings.Transfer = true;
  const BakeResult good = Bake();
  ASSERT_TRUE(good.Success) << Log();
  // Kept across the failed runs below. It may be read only until the next successful bake, which
  // puts its own material in place.
  IMeshvaneMaterial* earlier = good.BakeMaterial;
  const uint32_t earlierPages = earlier->GetTexturePageCount();
  sdk->ClearLog();

  IMeshvaneMaterial* stone = materialData->AddMaterial("Stone", 0);
  // Gives the source material an Albedo page of type Color, number 0. The third row asks for an
  // Albedo of type Roughness, number 12, and the clash is what that row's message reports.
  stone->AddTexturePage("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  IMeshvaneMesh* broken = sdk->AllocMesh();
  FillPlane(broken, 0.0f);
  // Three normals cannot match the wedges of a whole grid, which makes this mesh invalid both as
  // source and as target.
  broken->ResizeWedgeNormals(3);

  // Each row: what it changes first, the run, and how the fixture is put back.
  const auto none = [] {};
  const auto bake = [&] { return Bake(); };
  // The last three rows build on each other and cannot be reordered: the first switches the
  // sub-mesh filter on and leaves it on, the second gives the source its ids, and the third needs
  // both to get as far as the range of the target's ids.
  const struct {
    const char* line;
    std::function<void()> prepare;
    std::function<BakeResult()> run;
    std::function<void()> undo;
  } rows[] = {
      {"ERROR: Source or target mesh pointer is null.", none,
       [&] { return operation->Execute(nullptr, target, settings); }, none},
      {"ERROR: Source or target mesh pointer is null.", none,
       [&] { return operation->Execute(source, nullptr, settings); }, none},
      {"ERROR: TexturePage with name=\"Albedo\" and type=\"0\" does not match output specification type=\"12\"",
       [&] {
         materialData->SetOutputTexturePageSpecification("Albedo", TexturePageType::Roughness,
                                                         TexturePageComponentType::UInt8, TexturePagePixelType::R);
       },
       bake, [&] { materialData->RemoveOutputTexturePageSpecification("Albedo"); }},
      {"ERROR: Source mesh invalid.", none, [&] { return operation->Execute(broken, target, settings); }, none},
      {"ERROR: Target mesh invalid.", none, [&] { return operation->Execute(source, broken, settings); }, none},
      {"ERROR: Invalid source mesh UV channel index", [&] { settings.OutputSettings.SourceTexCoordIndex = 8; }, bake,
       [&] { settings.OutputSettings.SourceTexCoordIndex = 0; }},
      {"ERROR: Source without submesh data but submesh filter enabled.",
       [&] {
         // The target gets ids here, so the source is the only mesh without them and the message
         // has to name it.
         operation->SetSubmeshFilter(0, 0);
         SetSubMeshes(target, 0);
       },
       bake, none},
      {"ERROR: Target without submesh data but submesh filter enabled.",
       [&] {
         // Turns the row before around: now the source has ids and the target has lost them.
         SetSubMeshes(source, 0);
         target->ResizeFaceSubMeshIndices(0);
       },
       bake, none},
      {"ERROR: Target submesh ID=65535 out of range, only 65535 submeshes are supported when filtering.",
       [&] { SetSubMeshes(target, 65535); }, bake, none},
  };
  for (const auto& row : rows) {
    row.prepare();
    // Taken after prepare, because some rows change the target themselves; the comparison then
    // covers the run alone.
    const hosttest::MeshContent targetBefore = hosttest::Content(target);
    ExpectFailed(row.run(), row.line);
    // Taking the lines also empties the log, so the last line checked belongs to this row's run.
    const std::vector<std::string> lines = TakeLogLines();
    ASSERT_FALSE(lines.empty()) << row.line;
    EXPECT_EQ(lines.back(), row.line);
    EXPECT_TRUE(hosttest::Content(target) == targetBefore) << row.line;
    row.undo();
    // The material of the last success is still there.
    EXPECT_EQ(earlier->GetTexturePageCount(), earlierPages) << row.line;
    EXPECT_EQ(earlier->GetTexturePage("Transfer")->GetWidth(), 32u) << row.line;
  }
  // 65534 passes, and the material is then the new one.
  SetSubMeshes(target, 65534);
  const BakeResult later = Bake();
  ASSERT_TRUE(later.Success) << Log();
  // Compares the pointers only; the earlier material is no longer read once a later bake has
  // succeeded.
  EXPECT_NE(later.BakeMaterial, earlier);
  sdk->DeallocMesh(broken);
}

TEST_F(BakeExecuteHostTest, AnEmptySourceChannelIsReplacedWithAWarning) {
  uint64_t wedges = 0;
  source->GetWedgeIndices(&wedges);
  // Channels 0 and 1 are now filled and the others empty. Channel 5 is a valid index without data,
  // which is brought down to 1 with a warning, unlike index 8 in the refusals above, which ends
  // the run.
  source->ResizeWedgeTexCoords(1, wedges);
  std::memcpy(source->GetWedgeTexCoords(1), source->GetWedgeTexCoords(0), wedges * sizeof(MeshvaneVector2<float>));
  settings.OutputSettings.SourceTexCoordIndex = 5;
  const BakeResult result = Bake();
  ASSERT_TRUE(result.Success);
  // Comparing the whole list shows that the warning is the one line logged and that it is not
  // repeated.
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"WARNING: Clamped invalid source mesh UV channel index from 5 to 1"});
}

TEST_F(BakeExecuteHostTest, BuiltInPagesAreMarkedAsBakeOutputAndSpecificationPagesAreNot) {
  // One specification is 8-bit with alpha, the other a single float channel, so the mark is
  // checked on two different page formats.
  materialData->SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                  TexturePagePixelType::RGBA);
  materialData->SetOutputTexturePageSpecification("Gloss", TexturePageType::Roughness, TexturePageComponentType::Float32,
                                                  TexturePagePixelType::R);
  // NormalObjectSpace is not set here but is expected in the table below, because it is on by
  // default.
  settings.OutputSettings.NormalTangentSpace = settings.OutputSettings.Position = true;
  settings.OutputSettings.Displacement = settings.OutputSettings.MeshID = true;
  const BakeResult result = Bake();
  ASSERT_TRUE(result.Success) << Log();
  const struct {
    const char* name;
    bool bakeOutput;
  } pages[] = {{"NormalTangentSpace", true}, {"NormalObjectSpace", true}, {"Position", true},
               {"Displacement", true},       {"MeshID", true},            {"Albedo", false},
               {"Gloss", false}};
  // Seven pages: four switched on here, the default one and two specifications. The exact count
  // also shows that no further page was made.
  EXPECT_EQ(result.BakeMaterial->GetTexturePageCount(), std::size(pages));
  for (const auto& p : pages) {
    const IMeshvaneTexturePage* page = result.BakeMaterial->GetTexturePage(p.name);
    ASSERT_NE(page, nullptr) << p.name;
    EXPECT_EQ(page->IsBakeOutput(), p.bakeOutput) << p.name;
    EXPECT_EQ(page->GetWidth(), 32u) << p.name;
  }
  // Specification pages with alpha are opaque where rays hit (the default colour) and on missed
  // texels.
  EXPECT_EQ(result.BakeMaterial->GetTexturePage("Albedo")->GetPixel(9, 17).a, 1.0f);
}

TEST_F(BakeExecuteHostTest, MendedInputsAreRefusedWithTheirLines) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Each row spoils one input and names the line it must cause. The first occlusion and thickness
  // rows leave their pages switched off, so these values have to be checked even when no page uses
  // them.
  const struct {
    const char* line;
    std::function<void(BakeSettings&)> change;
  } settingRows[] = {
      {"ERROR: Invalid bake setting FrontRayLengthScale", [&](BakeSettings& s) { s.FrontRayLengthScale = nan; }},
      {"ERROR: Invalid bake setting BackRayLength", [&](BakeSettings& s) { s.BackRayLength = inf; }},
      {"ERROR: Invalid bake setting OpacityCutoff", [&](BakeSettings& s) { s.OpacityCutoff = -inf; }},
      {"ERROR: Invalid bake setting CurvatureScale",
       [&](BakeSettings& s) { s.OutputSettings.CurvatureScale = nan; }},
      {"ERROR: Invalid bake setting AmbientOcclusionRays.Strength",
       [&](BakeSettings& s) { s.OutputSettings.AmbientOcclusionRays.Strength = inf; }},
      {"ERROR: Invalid bake setting ThicknessRays.Bias", [&](BakeSettings& s) { s.OutputSettings.ThicknessRays.Bias = nan; }},
      // Every float of both hemisphere ray groups, with the occlusion pages asked for.
      {"ERROR: Invalid bake setting AmbientOcclusionRays.RayLengthScale",
       [&](BakeSettings& s) {
         s.OutputSettings.AmbientOcclusion = true;
         s.OutputSettings.AmbientOcclusionRays.RayLengthScale = nan;
       }},
      {"ERROR: Invalid bake setting AmbientOcclusionRays.Strength",
       [&](BakeSettings& s) {
         s.OutputSettings.AmbientOcclusion = true;
         s.OutputSettings.AmbientOcclusionRays.Strength = -inf;
       }},
      {"ERROR: Invalid bake setting AmbientOcclusionRays.Bias",
       [&](BakeSettings& s) {
         // Bent normals use the same group of rays as ambient occlusion, so this row reaches the
         // group through the other page.
         s.OutputSettings.BentNormals = true;
         s.OutputSettings.AmbientOcclusionRays.Bias = inf;
       }},
      {"ERROR: Invalid bake setting AmbientOcclusionRays.MinElevation",
       [&](BakeSettings& s) {
         s.OutputSettings.AmbientOcclusion = true;
         s.OutputSettings.AmbientOcclusionRays.MinElevation = nan;
       }},
      {"ERROR: Invalid bake setting ThicknessRays.RayLengthScale",
       [&](BakeSettings& s) {
         s.OutputSettings.Thickness = true;
         s.OutputSettings.ThicknessRays.RayLengthScale = inf;
       }},
      {"ERROR: Invalid bake setting ThicknessRays.Bias",
       [&](BakeSettings& s) {
         s.OutputSettings.Thickness = true;
         s.OutputSettings.ThicknessRays.Bias = -inf;
       }},
      {"ERROR: Invalid bake setting ThicknessRays.MinElevation",
       [&](BakeSettings& s) {
         s.OutputSettings.Thickness = true;
         s.OutputSettings.ThicknessRays.MinElevation = nan;
       }},
      {"ERROR: Invalid bake setting VertexTransferRayLengthScale",
       [&](BakeSettings& s) { s.VertexTransferRayLengthScale = nan; }},
      // Finite, but a ray longer than a float holds.
      {"ERROR: Invalid bake setting FrontRayLengthScale", [&](BakeSettings& s) { s.FrontRayLengthScale = 3e38f; }},
      {"ERROR: Invalid bake setting AmbientOcclusionRays.RayLengthScale",
       [&](BakeSettings& s) {
         // The largest float is about 3.4e38, so checking the setting by itself would let this
         // value through. It is the ray length made from it that gets too large.
         s.OutputSettings.AmbientOcclusion = true;
         s.OutputSettings.AmbientOcclusionRays.RayLengthScale = 3e38f;
       }},
      {"ERROR: Invalid bake setting ThicknessRays.RayLengthScale",
       [&](BakeSettings& s) {
         s.OutputSettings.Thickness = true;
         s.OutputSettings.ThicknessRays.RayLengthScale = 3e38f;
       }},
      {"ERROR: Output specification name \"Opacity\" is also the name of a bake output page",
       [&](BakeSettings& s) {
         // The built-in page and the specification would both be called Opacity, and pages are
         // looked up by name.
         s.OutputSettings.Opacity = true;
         materialData->SetOutputTexturePageSpecification("Opacity", TexturePageType::Opacity,
                                                         TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
       }},
      {"ERROR: Output specification name \"NormalObjectSpace\" is also the name of a bake output page",
       [&](BakeSettings& s) {
         // The name is refused although its own flag is off in this row; Curvature is on instead.
         s.OutputSettings.NormalObjectSpace = false;
         s.OutputSettings.Curvature = true;
         materialData->SetOutputTexturePageSpecification("NormalObjectSpace", TexturePageType::NormalMapObjectSpace,
                                                         TexturePageComponentType::UInt16, TexturePagePixelType::RGB);
       }},
      {"ERROR: Output specification \"Odd\" has component type 3 and pixel type 3, which no texture page has",
       [&](BakeSettings&) {
         // The cast makes a component type with the number 3. The message prints both types as
         // numbers, where the 3 for the pixel type stands for RGBA.
         materialData->SetOutputTexturePageSpecification("Odd", TexturePageType::Color, TexturePageComponentType(3),
                                                         TexturePagePixelType::RGBA);
       }},
      {"ERROR: Bake size 68719476608 x 68719476608 is too large",
       [&](BakeSettings& s) {
         // 0xFFFFFFF8 is 4294967288, and shifted by 4 it becomes the 68719476608 of the message.
         // The shift has to be done in 64 bits; in 32 bits it would wrap to 4294967168 and the
         // message would show the wrong size.
         materialData->SetDefaultTexturePageSize(0xFFFFFFF8u, 0xFFFFFFF8u);
         s.OutputSettings.SuperSampling = 4;
       }},
      {"ERROR: Bake size 134217728 x 1024 is too large",
       [&](BakeSettings&) { materialData->SetDefaultTexturePageSize(1u << 27, 1024); }},
      {"ERROR: Source skin weights are not finite.",
       [&](BakeSettings&) {
         uint64_t vertices = 0;
         source->GetVertexPositions(&vertices);
         IMeshvaneSkinnedVertexData* skin = source->GetSkinnedVertexData();
         skin->Resize(uint32_t(vertices), 2);
         // Spoils the second weight of the second vertex, so a check that looked at just the first
         // vertex or the first influence would not find it.
         skin->GetVertexWeights(1)[1] = MeshvaneJointWeight{3, std::numeric_limits<float>::quiet_NaN()};
       }},
      {"ERROR: Source skin weights are not finite.",
       [&](BakeSettings&) {
         uint64_t vertices = 0;
         source->GetVertexPositions(&vertices);
         IMeshvaneSkinnedVertexData* skin = source->GetSkinnedVertexData();
         skin->Resize(uint32_t(vertices), 2);
         // The same refusal for an infinity, this time at the very first weight.
         skin->GetVertexWeights(0)[0] = MeshvaneJointWeight{0, std::numeric_limits<float>::infinity()};
       }},
  };
  // One snapshot serves the whole loop: the rows change settings, material data or the source, but
  // not the target.
  const hosttest::MeshContent targetBefore = hosttest::Content(target);
  for (const auto& row : settingRows) {
    // Works on a copy, so a spoiled setting is gone with the next row. What a row changes in the
    // material data or the source outlives the copy and is put back at the end of the loop.
    BakeSettings s = settings;
    row.change(s);
    operation->SetMaterialData(materialData);
    ExpectFailed(operation->Execute(source, target, s), row.line);
    // The refusal has to be the only line, so a bad value must not also cause warnings or a second
    // error.
    EXPECT_EQ(TakeLogLines(), std::vector<std::string>{row.line});
    EXPECT_TRUE(hosttest::Content(target) == targetBefore) << row.line;
    // Back to the fixture's state.
    for (const char* name : {"Opacity", "NormalObjectSpace", "Odd"}) materialData->RemoveOutputTexturePageSpecification(name);
    materialData->SetDefaultTexturePageSize(32, 32);
    source->ResizeWedgeColors(3, 0);
    // Takes away the weights of the skin rows; left in place, they would make the later rows and
    // the bake below fail as well.
    source->GetSkinnedVertexData()->Resize(0, 0);
  }
  // With skin transfer off, the weights are neither checked nor transferred.
  settings.OutputSettings.VertexColorPageNames[0] = "";
  uint64_t vertices = 0;
  source->GetVertexPositions(&vertices);
  // A resize to zero in the loop left no weights, so the skin is set up again before one weight is
  // spoiled.
  source->GetSkinnedVertexData()->Resize(uint32_t(vertices), 2);
  source->GetSkinnedVertexData()->GetVertexWeights(0)[0] =
      MeshvaneJointWeight{0, std::numeric_limits<float>::quiet_NaN()};
  settings.OutputSettings.TransferSkinWeights = false;
  EXPECT_TRUE(Bake().Success) << Log();
  // The run succeeds with a NaN among the weights, and the target must not have received a skin
  // from it.
  EXPECT_FALSE(target->GetSkinnedVertexData()->IsInitialized());
}

#if !defined(__SANITIZE_ADDRESS__)
// AddressSanitizer ends the process on an allocation this large instead of failing it.
TEST_F(BakeExecuteHostTest, PagesMemoryCannotHoldFailTheRun) {
  settings.OutputSettings.Transfer = true;
  // A successful bake first, so that the end of the test can check that its material outlives the
  // failure.
  const BakeResult good = Bake();
  ASSERT_TRUE(good.Success);
  sdk->ClearLog();
  // 2^22 << 4 = 2^26 texels a side: a size the bake takes, and 40 x 2^52 bytes of working set.
  materialData->SetDefaultTexturePageSize(1u << 22, 1u << 22);
  settings.OutputSettings.SuperSampling = 4;
  ExpectFailed(Bake(), "too large to allocate");
  const std::vector<std::string> lines = TakeLogLines();
  ASSERT_FALSE(lines.empty());
  // 67108864 is 2^26, the page side after supersampling, so the message reports the size of the
  // bake and not that of the page. It has to be the first line; others may follow.
  EXPECT_NE(lines[0].find("Failed to allocate 67108864 x 67108864 pixels"), std::string::npos) << lines[0];
  // The failed run must not have taken the earlier material with it.
  EXPECT_EQ(good.BakeMaterial->GetTexturePage("Transfer")->GetWidth(), 32u);
}
#endif

TEST_F(BakeExecuteHostTest, MeshIdsNearTheTopOfTheRangeAreColoured) {
  // The largest 32-bit id. No sub-mesh filter is set in this test, so the limit of 65535 ids does
  // not apply.
  SetSubMeshes(source, 0xffffffffu);
  settings.OutputSettings.MeshID = true;
  const BakeResult result = Bake();
  ASSERT_TRUE(result.Success) << Log();
  // One identifier of the share 2^32 - 1 / 2^32: a hue of (nearly) 360 degrees, red.
  const MeshvaneColorRGBA<float> c = result.BakeMaterial->GetTexturePage("MeshID")->GetPixel(10, 10);
  // In the usual conversion from hue to colour, 360 degrees fall into sector 360 / 60 = 6, one
  // past the sectors 0 to 5. The result still has to be red, not black or another colour.
  EXPECT_GT(c.r, 0.99f);
  EXPECT_LT(c.g, 0.01f);
}

TEST_F(BakeExecuteHostTest, ATextureFilterOutsideTheThreeIsReportedOnceAndSamplesNearest) {
  // An unknown filter number is reported as an error, but unlike the refused settings above it
  // does not end the run.
  settings.OutputSettings.TextureFilter = 7;
  materialData->SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                  TexturePagePixelType::RGBA);
  IMeshvaneMaterial* stone = materialData->AddMaterial("Stone", 0);
  IMeshvaneTexturePage* albedo =
      stone->AddTexturePage("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  albedo->Allocate(16, 16);
  // With one colour all over the page, the result does not depend on where it is sampled, so the
  // check holds for whatever texel the nearest lookup picks.
  albedo->Fill(MeshvaneColorRGBA<float>(0.2f, 0.4f, 0.6f, 1.0f));
  const BakeResult result = Bake();
  ASSERT_TRUE(result.Success);
  // The bake covers 32 x 32 texels, yet the line may appear once, not once per texel.
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"ERROR: Invalid filter type=7"});
  // The tolerance is below one 8-bit step, 1 / 255 or about 0.0039, so the stored green has to be
  // the right level.
  EXPECT_NEAR(result.BakeMaterial->GetTexturePage("Albedo")->GetPixel(8, 8).g, 0.4f, 0.003f);
}

namespace {
// The tile reports come from worker threads, several at once.
std::mutex gProgressMutex;
// Filled under the mutex while a bake runs. The test clears it before the run and reads it after
// Execute has returned, both without the lock.
std::vector<float> gProgressValues;
// Several threads may append at once, and a growing vector moves its contents, so each append
// holds the lock.
void RecordProgress(IBakeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float value) {
  const std::lock_guard<std::mutex> lock(gProgressMutex);
  gProgressValues.push_back(value);
}
}  // namespace

TEST_F(BakeExecuteHostTest, ACompleteBakeMakesEveryPageAndRewritesTheHandledVertexAttributes) {
  BakeOutputSettings& output = settings.OutputSettings;
  // Walks over the flags by pointer to switch on thirteen page kinds. A new kind has to be added
  // here and to the list of page names below.
  for (bool* kind : {&output.NormalTangentSpace, &output.NormalObjectSpace, &output.MeshID, &output.VertexColor,
                     &output.AmbientOcclusion, &output.BentNormals, &output.Thickness, &output.Displacement,
                     &output.Position, &output.Curvature, &output.Transfer, &output.Barycentric, &output.Opacity})
    *kind = true;
  // Entry n names the page whose colours go into the target's set n. Set 0 therefore takes the
  // occlusion page and set 1 the Color page, while set 2 has no name assigned here and takes the
  // source's own colours.
  output.VertexColorPageNames[0] = "AmbientOcclusion";
  output.VertexColorPageNames[1] = "Color";
  materialData->SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                  TexturePagePixelType::RGBA);
  IMeshvaneMaterial* material = materialData->AddMaterial("Source", 0);
  IMeshvaneTexturePage* sourcePage = material->AddTexturePage("Color", TexturePageType::Color,
                                                              TexturePageComponentType::Float32,
                                                              TexturePagePixelType::RGBA);
  sourcePage->Allocate(8, 8);
  // The constant colour makes the expected values of set 1 independent of the texture coordinates.
  sourcePage->Fill(MeshvaneColorRGBA<float>(0.2f, 0.4f, 0.6f, 1.0f));
  // Source colours in sets 0 and 2; two joints along x.
  uint64_t wedges = 0, vertices = 0;
  const uint32_t* sourceWedges = source->GetWedgeIndices(&wedges);
  const Vec3* sourcePositions = source->GetVertexPositions(&vertices);
  // Red holds the x of the vertex, so a transferred colour can be checked against the target's own
  // x. Set 1 stays empty on the source.
  for (uint64_t set : {0u, 2u}) {
    source->ResizeWedgeColors(set, wedges);
    MeshvaneColorRGBA<float>* colors = source->GetWedgeColors(set);
    for (uint64_t w = 0; w < wedges; ++w)
      colors[w] = MeshvaneColorRGBA<float>(sourcePositions[sourceWedges[w]].x, 0.5f, 0.0f, 1.0f);
  }
  IMeshvaneSkinnedVertexData* skin = source->GetSkinnedVertexData();
  skin->Resize(uint32_t(vertices), 2);
  for (uint32_t v = 0; v < vertices; ++v) {
    const float x = sourcePositions[v].x;
    // The two weights add up to 1 and follow x: a vertex at 0.25 gets 0.75 for joint 0 and 0.25
    // for joint 1.
    const MeshvaneJointWeight row[2] = {{0, 1.0f - x}, {1, x}};
    skin->SetVertexWeights(row, v);
  }
  // The target's set 3 is not handled and stays as it is.
  uint64_t targetWedges = 0, targetVertices = 0;
  const uint32_t* wedgeVertices = target->GetWedgeIndices(&targetWedges);
  const Vec3* positions = target->GetVertexPositions(&targetVertices);
  // Has to be filled before the bake, so that the check after it can tell an untouched set from
  // one that was rewritten.
  target->ResizeWedgeColors(3, targetWedges);
  for (uint64_t w = 0; w < targetWedges; ++w) target->GetWedgeColors(3)[w] = MeshvaneColorRGBA<float>(0.3f, 0.3f, 0.3f, 0.3f);
  // Empties the list first, so the positions counted at the end belong to this run alone.
  gProgressValues.clear();
  operation->SetProgressCallback(RecordProgress);

  const BakeResult result = Bake();
  ASSERT_TRUE(result.Success) << Log();
  for (const char* name : {"NormalTangentSpace", "NormalObjectSpace", "Transfer", "Barycentric", "Opacity", "Curvature",
                           "Position", "Displacement", "AmbientOcclusion", "BentNormals", "Thickness", "VertexColor0",
                           "VertexColor2", "MeshID", "Color"}) {
    const IMeshvaneTexturePage* page = result.BakeMaterial->GetTexturePage(name);
    ASSERT_NE(page, nullptr) << name;
    EXPECT_EQ(page->GetWidth(), 32u) << name;
    EXPECT_EQ(page->GetHeight(), 32u) << name;
    // Color comes from a specification, so it is the one page in the list without the mark.
    EXPECT_EQ(page->IsBakeOutput(), std::strcmp(name, "Color") != 0) << name;
  }
  // The source has no colours in set 1, so there is nothing to bake for it.
  EXPECT_EQ(result.BakeMaterial->GetTexturePage("VertexColor1"), nullptr);

  uint64_t count = 0;
  // The counts are asserted before the loop below, which reads the four sets with the target's
  // wedge index.
  const MeshvaneColorRGBA<float>* set0 = target->GetWedgeColors(0, &count);
  ASSERT_EQ(count, targetWedges);
  const MeshvaneColorRGBA<float>* set1 = target->GetWedgeColors(1, &count);
  ASSERT_EQ(count, targetWedges);
  const MeshvaneColorRGBA<float>* set2 = target->GetWedgeColors(2, &count);
  ASSERT_EQ(count, targetWedges);
  const MeshvaneColorRGBA<float>* set3 = target->GetWedgeColors(3, &count);
  ASSERT_EQ(count, targetWedges);
  for (uint64_t w = 0; w < targetWedges; ++w) {
    // Set 0 comes from the occlusion page: opaque, with equal red and green, as a grey has. The
    // source's own set 0 has 0.5 in green and x in red, so it could not pass for this.
    EXPECT_EQ(set0[w].a, 1.0f) << w;
    EXPECT_EQ(set0[w].r, set0[w].g) << w;
    // 0.2 and 0.6 are 51 / 255 and 153 / 255, levels an 8-bit page holds without rounding, so the
    // tight tolerance is fair for a colour that went through the Color page.
    EXPECT_NEAR(set1[w].r, 0.2f, 1e-6f) << w;
    EXPECT_NEAR(set1[w].b, 0.6f, 1e-6f) << w;
    // The two planes share x and y, so the source colour met by the ray has the x of the target's
    // vertex in red.
    EXPECT_NEAR(set2[w].r, positions[wedgeVertices[w]].x, 1e-5f) << w;
    EXPECT_TRUE(set3[w] == MeshvaneColorRGBA<float>(0.3f, 0.3f, 0.3f, 0.3f)) << w;
  }
  const IMeshvaneSkinnedVertexData* targetSkin = target->GetSkinnedVertexData();
  // The skin was empty before the bake. These three checks stop the test before the loop reads
  // weights that are not there.
  ASSERT_TRUE(targetSkin->IsInitialized());
  ASSERT_EQ(targetSkin->GetVertexCount(), targetVertices);
  ASSERT_EQ(targetSkin->GetInfluencesPerVertex(), 2u);
  for (uint32_t v = 0; v < targetVertices; ++v) {
    // Joints in ascending order; a joint of weight 0 is cleared to (-1, 0).
    const MeshvaneJointWeight* w = targetSkin->GetVertexWeights(v);
    const float x = positions[v].x;
    // At x = 1 joint 0 has weight 0 and is cleared, at x = 0 joint 1 is. In between both stay: x =
    // 0.25 gives (0, 0.75) and (1, 0.25). Comparing x exactly works because the grid lines lie at
    // quarters, which a float holds exactly.
    EXPECT_EQ(w[0].JointIndex, x == 1.0f ? -1 : 0) << v;
    EXPECT_EQ(w[1].JointIndex, x == 0.0f ? -1 : 1) << v;
    EXPECT_NEAR(w[0].Weight, 1.0f - x, 1e-5f) << v;
    EXPECT_NEAR(w[1].Weight, x, 1e-5f) << v;
  }
  // The transfer runs between the reports 0.8 and 0.9.
  const auto at = std::find(gProgressValues.begin(), gProgressValues.end(), 0.8f);
  ASSERT_NE(at, gProgressValues.end());
  // Counts 0.8 itself, so exactly two reports follow it: 0.9 and then 1.0 as the last one.
  ASSERT_EQ(gProgressValues.end() - at, 3);
  EXPECT_EQ(at[1], 0.9f);
  EXPECT_EQ(at[2], 1.0f);
}

// A pass whose rays miss the source for more than half of what it bakes still succeeds, but says
// so with the count: texels of the surface pass and of the occlusion pages, wedges of the colour
// transfer (whose rays have the texels' lengths). Rays that reach leave the log empty.
TEST_F(BakeExecuteHostTest, RaysThatMissMostOfTheTargetAreCountedInAWarning) {
  uint64_t wedges = 0;
  source->GetWedgeIndices(&wedges);
  source->ResizeWedgeColors(0, wedges);
  // The source needs colours for the transfer to the target's wedges to take place; without that
  // pass there would be no line about wedges.
  std::fill(source->GetWedgeColors(0), source->GetWedgeColors(0) + wedges, MeshvaneColorRGBA<float>(1, 1, 1, 1));
  // From here on wedges holds the target's count, which the last check of the loop compares with
  // the total in the message.
  target->GetWedgeIndices(&wedges);
  const std::string texels = " covered texels found no source surface along their rays.";
  const std::string occlusion = " texels of the occlusion pages found no source surface along their rays.";
  const std::string corners = " target wedges found no source surface along their rays.";
  const struct {
    const char* name;
    float rayLength;  // outward and inward; 0: the defaults, which reach the source 0.001 away
    bool ambientOcclusion;
    std::vector<std::string> warnings;  // the end of each line expected, in order
  } cases[] = {
      {"reaching", 0.0f, true, {}},
      {"short rays", 1e-4f, false, {texels, corners}},
      {"short rays with occlusion", 1e-4f, true, {texels, occlusion, corners}},
  };
  for (const auto& c : cases) {
    // With 1e-4 both ways the rays end a tenth of the way to the source, so they all miss. The
    // settings are shared by the cases, so each case sets both values anew.
    settings.FrontRayLength = settings.BackRayLength = c.rayLength;
    settings.OutputSettings.AmbientOcclusion = c.ambientOcclusion;
    ASSERT_TRUE(Bake().Success) << c.name << Log();
    const std::vector<std::string> lines = TakeLogLines();
    // The exact number of lines matters in both directions: the reaching case must log nothing,
    // and the others one line per pass.
    ASSERT_EQ(lines.size(), c.warnings.size()) << c.name << ": " << (lines.empty() ? "" : lines[0]);
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::string& line = lines[k];
      const std::string& end = c.warnings[k];
      unsigned long long missed = 0, total = 0;
      // Both numbers have to be read, or the comparisons below would run on the zeros they start
      // with.
      ASSERT_EQ(std::sscanf(line.c_str(), "WARNING: Bake: %llu of %llu", &missed, &total), 2) << line;
      // The length is compared first, because the subtraction would wrap around for a line shorter
      // than the expected end.
      EXPECT_TRUE(line.size() > end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) << line;
      // The planes are parallel, so when one ray falls short they all do, and the missed count
      // equals the total.
      EXPECT_EQ(missed, total) << line;
      // The texture coordinates fill the page, so both texel passes count 32 x 32 = 1024; the
      // colour transfer counts the target's wedges instead.
      EXPECT_EQ(total, end == corners ? wedges : 32u * 32u) << line;
    }
  }
}
