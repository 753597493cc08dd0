// The mesh merge operation through the public header: the record defaults, the refusals of AddMesh
// and Execute with their lines and the output left alone, an invalid importance, a merge without
// output pages, and a default merge of textured meshes that repeats exactly.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "../support/UvLayoutChecks.h"
#include "HostMeshContent.h"
#include "MaterialHostFixture.h"

using namespace Meshvane;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

// Holds one merge operation, an output mesh with a marker in it, and a list of further meshes.
// Whatever a test puts in the list is freed in TearDown, also when an assertion ends the test
// early.
class MeshMergeHostTest : public hosttest::MaterialHostTest {
 protected:
  void SetUp() override {
    // The base class goes first because the allocations below need its sdk.
    MaterialHostTest::SetUp();
    merge = sdk->AllocMeshMergeOperation();
    ASSERT_NE(merge, nullptr);
    output = sdk->AllocMesh();
    MarkOutput();
  }
  void TearDown() override {
    // Everything allocated here is handed back through sdk before the base class takes down its
    // own part.
    for (IMeshvaneMesh* mesh : meshes) sdk->DeallocMesh(mesh);
    sdk->DeallocMesh(output);
    sdk->DeallocMeshMergeOperation(merge);
    MaterialHostTest::TearDown();
  }

  // A grid of n x n quads over [offset, offset + 1] x [0, 1] with coordinates (x, y) in channel 0,
  // on the material of the ID.
  IMeshvaneMesh* Grid(uint32_t n, float offset, int32_t materialId) {
    IMeshvaneMesh* mesh = sdk->AllocMesh();
    // The list takes over the mesh at once, so callers never free a grid themselves.
    meshes.push_back(mesh);
    generated::FillGrid(mesh, n, 1.0f);
    uint64_t wedges = 0;
    const uint32_t* corners = mesh->GetWedgeIndices(&wedges);
    Vec3* positions = mesh->GetVertexPositions();
    Vec2* texCoords = mesh->GetWedgeTexCoords(0);
    // Coordinates are stored per wedge and positions per vertex, hence the lookup through the
    // corner index. This runs before the offset is added below, so a grid moved to x = 2 still has
    // coordinates from 0 to 1 and not from 2 to 3.
    for (uint64_t w = 0; w < wedges; ++w) texCoords[w] = Vec2(positions[corners[w]].x, positions[corners[w]].y);
    uint64_t vertices = 0;
    // Called for the vertex count alone; the array pointer from above stays in use.
    mesh->GetVertexPositions(&vertices);
    for (uint64_t v = 0; v < vertices; ++v) positions[v].x += offset;
    int32_t* materials = mesh->GetFaceMaterialIndices();
    // Three wedges make a face: n = 8 gives 64 quads, 128 faces and 384 wedges. The array has to
    // be sized by FillGrid already.
    for (uint64_t f = 0; f < wedges / 3; ++f) materials[f] = materialId;
    return mesh;
  }

  // The grids of materials 0 ("Stone") and 1 ("Moss"), each with a 64 x 64 "Color" page, and one
  // output page "Color" of 256 x 256.
  void AddTwoTexturedGrids() {
    IMeshvaneMaterial* moss = data->AddMaterial("Moss", 1);
    // The position in this array equals the material ID, which the loop passes on to Grid.
    IMeshvaneMaterial* sources[2] = {material, moss};
    for (int m = 0; m < 2; ++m) {
      IMeshvaneTexturePage* page = AddColor(sources[m], "Color");
      page->Allocate(64, 64);
      // Dividing by 63 makes the first texel 0 and the last exactly 1 in each direction. Blue is 0
      // for Stone and 1 for Moss, so the two pages differ at every texel.
      for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
          page->SetPixel(x, y, MeshvaneColorRGBA<float>(x / 63.0f, y / 63.0f, float(m), 1.0f));
      // The grids cover x from 0 to 1 and from 2 to 3, so they do not touch. A failed assertion
      // leaves this helper only; the calling test runs on but is marked as failed.
      ASSERT_TRUE(merge->AddMesh(Grid(8, 2.0f * float(m), m)));
    }
    data->SetDefaultTexturePageSize(256, 256);
    // The output page goes by the name that the source pages carry, "Color".
    data->SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                            TexturePagePixelType::RGBA);
    merge->SetMaterialData(data);
  }

  // Leaves one vertex at (7, 7, 7) and no wedges, a state that a merge of the grids cannot
  // produce. OutputUntouched looks for exactly this marker, so the two have to be changed
  // together.
  void MarkOutput() {
    output->ResizeWedgeIndices(0);
    output->ResizeVertexPositions(1);
    output->GetVertexPositions()[0] = Vec3(7, 7, 7);
  }
  bool OutputUntouched() {
    uint64_t vertices = 0, wedges = 0;
    const Vec3* p = output->GetVertexPositions(&vertices);
    output->GetWedgeIndices(&wedges);
    // The vertex count is tested first, so p is not read when the array is empty.
    return vertices == 1 && p[0] == Vec3(7, 7, 7) && wedges == 0;
  }

  IMeshMergeOperation2* merge = nullptr;
  IMeshvaneMesh* output = nullptr;
  std::vector<IMeshvaneMesh*> meshes;
};

// The settings are checked field by field and then used unchanged for the merge, so the run below
// shows what these defaults do. A default changed in the header has to be changed here as well.
TEST_F(MeshMergeHostTest, DefaultsMergeTexturedMeshesIntoChannelZero) {
  const MeshMergeSettings s;
  EXPECT_FALSE(s.UseExistingOutputTexCoords);
  EXPECT_EQ(s.SuperSampling, 0);
  EXPECT_EQ(s.TextureFilter, uint32_t(TexturePageFilterType::Bilinear));
  EXPECT_TRUE(s.DilateTexturePages);
  EXPECT_FALSE(s.StackDuplicateShells);
  EXPECT_FALSE(s.SplitAtNormalSeams);
  EXPECT_FALSE(s.RecomputeBinormals);
  EXPECT_TRUE(s.NormalizeTangentFrame);
  EXPECT_FALSE(s.NormalizeShellTexelDensity);
  EXPECT_EQ(s.GutterSize, 4u);
  EXPECT_EQ(s.TexCoordIndexInput, 0u);
  EXPECT_EQ(s.TexCoordIndexOutput, 0u);
  EXPECT_EQ(s.ShellRotationMode, 1);
  EXPECT_EQ(s.TexCoordAreaImportance, 3u);
  EXPECT_EQ(s.SurfaceAreaImportance, 3u);
  EXPECT_EQ(s.TextureResolutionImportance, 3u);
  EXPECT_EQ(s.VisibilityImportance, 0u);

  AddTwoTexturedGrids();
  const MeshMergeResult result = merge->Execute(output, s);
  ASSERT_TRUE(result.Success) << Log();
  ASSERT_NE(result.MergeMaterial, nullptr);
  EXPECT_STREQ(result.MergeMaterial->GetName(), "Merge");
  ASSERT_EQ(result.MergeMaterial->GetTexturePageCount(), 1u);
  const IMeshvaneTexturePage* page = result.MergeMaterial->GetTexturePage("Color");
  ASSERT_NE(page, nullptr);
  // The size comes from the default page size set by the helper, not from the 64 x 64 sources.
  EXPECT_EQ(page->GetWidth(), 256u);
  EXPECT_EQ(Log(), "");
  uvcheck::UvLayoutOptions options;
  // The check is given the size of the merged page and, below, the gutter of 4 from the settings,
  // so it judges the layout at the resolution it was made for.
  options.width = options.height = 256;
  const uvcheck::UvLayoutReport layout = uvcheck::CheckUvLayout(output, options);
  EXPECT_TRUE(layout.IsClean(s.GutterSize)) << layout.Summary();
  uint64_t faces = 0;
  const int32_t* materials = output->GetFaceMaterialIndices(&faces);
  // Two grids of 64 quads with two triangles each: 256 faces.
  EXPECT_EQ(faces, 2u * 2u * 64u);
  // The inputs used the IDs 0 and 1; after the merge every face points to material 0.
  for (uint64_t f = 0; f < faces; ++f) ASSERT_EQ(materials[f], 0);

  // The aggregate is not changed by a run: the same call gives the same mesh and page.
  const hosttest::MeshContent firstRun = hosttest::Content(output);
  uint64_t bytes = 0;
  const uint8_t* pixels = static_cast<const uint8_t*>(page->GetData(&bytes));
  // The bytes are copied so that the comparison does not depend on the first page keeping its
  // content through the second run.
  const std::vector<uint8_t> pageOfFirstRun(pixels, pixels + bytes);
  IMeshvaneMesh* second = sdk->AllocMesh();
  meshes.push_back(second);
  const MeshMergeResult again = merge->Execute(second, s);
  ASSERT_TRUE(again.Success);
  EXPECT_TRUE(hosttest::Content(second) == firstRun);
  const IMeshvaneTexturePage* secondPage = again.MergeMaterial->GetTexturePage("Color");
  pixels = static_cast<const uint8_t*>(secondPage->GetData(&bytes));
  // Comparing vectors covers the size of the page as well as its bytes.
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + bytes), pageOfFirstRun);
}

// TakeLog has to be called after each step: the comparisons are exact and would otherwise see
// lines of earlier steps.
TEST_F(MeshMergeHostTest, AddMeshRefusesNullEmptyAndMeshesThatDifferFromTheFirst) {
  EXPECT_FALSE(merge->AddMesh(nullptr));
  EXPECT_EQ(TakeLog(), "ERROR: Specified mesh is null.\n");
  IMeshvaneMesh* empty = sdk->AllocMesh();
  meshes.push_back(empty);
  // An empty mesh is refused like a null one, but without a line in the log.
  EXPECT_FALSE(merge->AddMesh(empty));
  EXPECT_EQ(TakeLog(), "");

  // The first mesh that is not empty fixes both properties.
  IMeshvaneMesh* first = Grid(2, 0.0f, 0);
  first->SetFrontFaceWindingOrder(0);
  EXPECT_TRUE(merge->AddMesh(first));
  IMeshvaneMesh* other = Grid(2, 2.0f, 0);  // winding 1
  EXPECT_FALSE(merge->AddMesh(other));
  EXPECT_EQ(TakeLog(),
            "ERROR: FrontFaceWindingOrder does not match aggregated mesh. The aggregated mesh uses the "
            "FrontFaceWindingOrder from the first mesh added.\n");
  // The winding now agrees with the first mesh, so the next call gets as far as the format check
  // and reports that one instead.
  other->SetFrontFaceWindingOrder(0);
  other->SetMeshFormatType(0);
  EXPECT_FALSE(merge->AddMesh(other));
  EXPECT_EQ(TakeLog(),
            "ERROR: MeshFormatType does not match aggregated mesh. The aggregated mesh uses the MeshFormatType from "
            "the first mesh added.\n");
  other->SetMeshFormatType(1);
  // The mesh refused twice is accepted once both properties match: a refusal does not spoil the
  // aggregate or the mesh.
  EXPECT_TRUE(merge->AddMesh(other));
  EXPECT_EQ(TakeLog(), "");
}

// One way to make Execute refuse, with the text it has to log.
struct ExecuteRefusal {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture anything and reach just what is
  // passed in. The output comes as a reference to a pointer, which lets a case replace the target
  // by null.
  void (*arrange)(IMeshMergeOperation2* merge, IMeshvaneMesh* mesh, IMeshvaneMaterialData* data,
                  MeshMergeSettings& settings, IMeshvaneMesh*& output);
  const char* log;
};
// Test names show the case's name, never the bytes of the record.
void PrintTo(const ExecuteRefusal& c, std::ostream* stream) { *stream << c.name; }

// Joins the merge fixture with the parameter, so each case runs with its own operation, marked
// output and material data.
class MeshMergeRefusalTest : public MeshMergeHostTest, public ::testing::WithParamInterface<ExecuteRefusal> {};

TEST_P(MeshMergeRefusalTest, RefusalLeavesTheOutputAndGivesNoMaterial) {
  IMeshvaneMesh* mesh = Grid(2, 0.0f, 0);
  MeshMergeSettings settings;
  // A copy of the pointer: a case may set it to null, while the mesh in the fixture can still be
  // checked and freed.
  IMeshvaneMesh* target = output;
  // Set before the case is arranged, so that a case can take it away again.
  merge->SetMaterialData(data);
  GetParam().arrange(merge, mesh, data, settings, target);
  // Drops whatever arranging the case logged; the comparison below sees the lines of Execute
  // alone.
  TakeLog();
  const MeshMergeResult result = merge->Execute(target, settings);
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.MergeMaterial, nullptr);
  EXPECT_EQ(TakeLog(), GetParam().log);
  // Checked on the mesh of the fixture, so it also holds for the case that passes a null output.
  EXPECT_TRUE(OutputUntouched());
}

// A failed assertion returns from this helper only, and the calling lambda goes on with its next
// statement.
void AddMeshOnly(IMeshMergeOperation2* merge, IMeshvaneMesh* mesh) { ASSERT_TRUE(merge->AddMesh(mesh)); }

// Each case spoils one thing and leaves the rest in order, so the expected line belongs to that
// one check.
INSTANTIATE_TEST_SUITE_P(
    Execute, MeshMergeRefusalTest,
    ::testing::Values(
        ExecuteRefusal{"NullOutput",
                       [](IMeshMergeOperation2* m, IMeshvaneMesh* mesh, IMeshvaneMaterialData*, MeshMergeSettings&,
                          IMeshvaneMesh*& output) {
                         AddMeshOnly(m, mesh);
                         output = nullptr;
                       },
                       "ERROR: Output mesh pointer is null.\n"},
        ExecuteRefusal{"NothingAdded",
                       [](IMeshMergeOperation2*, IMeshvaneMesh*, IMeshvaneMaterialData*, MeshMergeSettings&,
                          IMeshvaneMesh*&) {},
                       "ERROR: Aggregated mesh is empty or invalid.\n"},
        ExecuteRefusal{"PositionNotANumber",
                       [](IMeshMergeOperation2* m, IMeshvaneMesh* mesh, IMeshvaneMaterialData*, MeshMergeSettings&,
                          IMeshvaneMesh*&) {
                         // AddMesh accepts the mesh with the bad position; the fault comes to
                         // light in Execute, which logs the cause and then the refusal.
                         mesh->GetVertexPositions()[0].x = std::numeric_limits<float>::quiet_NaN();
                         AddMeshOnly(m, mesh);
                       },
                       "ERROR: Mesh with NaN in VertexPositions\nERROR: Aggregated mesh is empty or invalid.\n"},
        ExecuteRefusal{"InputChannelEight",
                       [](IMeshMergeOperation2* m, IMeshvaneMesh* mesh, IMeshvaneMaterialData*, MeshMergeSettings& s,
                          IMeshvaneMesh*&) {
                         AddMeshOnly(m, mesh);
                         s.TexCoordIndexInput = 8;
                       },
                       "ERROR: Invalid TexCoordIndexInput setting. UV set at index 8 out of range.\n"},
        ExecuteRefusal{"InputChannelEmpty",
                       [](IMeshMergeOperation2* m, IMeshvaneMesh* mesh, IMeshvaneMaterialData*, MeshMergeSettings& s,
                          IMeshvaneMesh*&) {
                         AddMeshOnly(m, mesh);
                         // A channel without coordinates is reported with the same line as an
                         // index past the last channel.
                         s.TexCoordIndexInput = 3;
                       },
                       "ERROR: Invalid TexCoordIndexInput setting. UV set at index 3 out of range.\n"},
        ExecuteRefusal{"OutputChannelEight",
                       [](IMeshMergeOperation2* m, IMeshvaneMesh* mesh, IMeshvaneMaterialData*, MeshMergeSettings& s,
                          IMeshvaneMesh*&) {
                         AddMeshOnly(m, mesh);
                         s.TexCoordIndexOutput = 8;
                       },
                       "ERROR: Invalid TexCoordIndexOutput setting. UV set at index 8 out of range.\n"},
        ExecuteRefusal{"NoMaterialData",
                       [](IMeshMergeOperation2* m, IMeshvaneMesh* mesh, IMeshvaneMaterialData*, MeshMergeSettings&,
                          IMeshvaneMesh*&) {
                         AddMeshOnly(m, mesh);
                         // Undoes the call that the test body made before arranging the case.
                         m->SetMaterialData(nullptr);
                       },
                       "ERROR: No material data specified.\n"},
        ExecuteRefusal{"ExistingLayoutInTheInputChannel",
                       [](IMeshMergeOperation2* m, IMeshvaneMesh* mesh, IMeshvaneMaterialData*, MeshMergeSettings& s,
                          IMeshvaneMesh*&) {
                         AddMeshOnly(m, mesh);
                         // Both channel indices default to 0, so reading an existing layout would
                         // use the input channel for it.
                         s.UseExistingOutputTexCoords = true;
                       },
                       "ERROR: TexCoordIndexInput (0) and TexCoordIndexOutput (0) setting must differ.\n"},
        ExecuteRefusal{"ExistingLayoutEmpty",
                       [](IMeshMergeOperation2* m, IMeshvaneMesh* mesh, IMeshvaneMaterialData*, MeshMergeSettings& s,
                          IMeshvaneMesh*&) {
                         AddMeshOnly(m, mesh);
                         s.UseExistingOutputTexCoords = true;
                         // Channel 2 differs from input channel 0, so this case passes the check
                         // of the one above and fails because the channel is empty. An empty
                         // output channel is refused only when its layout is to be reused: the
                         // importance test below writes to channel 1 without trouble.
                         s.TexCoordIndexOutput = 2;
                       },
                       "ERROR: Invalid TexCoordIndexOutput setting. UV set at index 2 out of range.\n"}),
    [](const ::testing::TestParamInfo<ExecuteRefusal>& info) { return std::string(info.param.name); });

TEST_F(MeshMergeHostTest, ImportanceSevenLogsItsLineAndWeighsOne) {
  AddTwoTexturedGrids();
  MeshMergeSettings settings;
  settings.TexCoordIndexOutput = 1;
  // Texture-coordinate area has the factor 1, so level 3 weighs 1 as well.
  ASSERT_TRUE(merge->Execute(output, settings).Success);
  const hosttest::MeshContent levelThree = hosttest::Content(output);
  TakeLog();
  // Level 7 is not valid. The run logs an ERROR line but still succeeds, with weight 1 in place of
  // the level, so the mesh has to equal that of level 3.
  settings.TexCoordAreaImportance = 7;
  ASSERT_TRUE(merge->Execute(output, settings).Success);
  EXPECT_EQ(TakeLog(), "ERROR: MapTextureImportanceToFloat: Invalid mesh feature importance=7\n");
  EXPECT_TRUE(hosttest::Content(output) == levelThree);
}

TEST_F(MeshMergeHostTest, MaterialDataWithoutOutputSpecificationsGivesAMergeMaterialWithoutPages) {
  AddTwoTexturedGrids();
  // The source materials keep their "Color" pages; only the request for an output page is gone.
  // The merge still writes the mesh and returns a material, with no pages in it.
  data->RemoveOutputTexturePageSpecification("Color");
  const MeshMergeResult result = merge->Execute(output, MeshMergeSettings());
  ASSERT_TRUE(result.Success) << Log();
  ASSERT_NE(result.MergeMaterial, nullptr);
  EXPECT_STREQ(result.MergeMaterial->GetName(), "Merge");
  EXPECT_EQ(result.MergeMaterial->GetTexturePageCount(), 0u);
  EXPECT_FALSE(OutputUntouched());
}

}  // namespace

// Two meshes on two materials without texture coordinates (every corner (0, 0), as RepairAttributes
// and the example readers give them): each is a shell of one point, packed like the smallest shell,
// and the merge succeeds with every coordinate inside the square.
TEST_F(MeshMergeHostTest, MeshesWithoutTextureCoordinatesMerge) {
  // The ID 0 is already taken by the material of the fixture. Neither material is given a page
  // here, and the merge still logs nothing.
  data->AddMaterial("Moss", 1);
  for (int32_t m = 0; m < 2; ++m) {
    IMeshvaneMesh* grid = Grid(8, 2.0f * float(m), m);
    uint64_t wedges = 0;
    Vec2* texCoords = grid->GetWedgeTexCoords(0, &wedges);
    // Overwrites the coordinates from Grid, so all corners of a mesh fall on one point.
    for (uint64_t w = 0; w < wedges; ++w) texCoords[w] = Vec2(0.0f, 0.0f);
    ASSERT_TRUE(merge->AddMesh(grid));
  }
  data->SetDefaultTexturePageSize(256, 256);
  data->SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                          TexturePagePixelType::RGBA);
  merge->SetMaterialData(data);
  const MeshMergeResult result = merge->Execute(output, MeshMergeSettings());
  ASSERT_TRUE(result.Success) << Log();
  EXPECT_EQ(Log(), "");
  EXPECT_NE(result.MergeMaterial, nullptr);
  uvcheck::UvLayoutOptions options;
  options.width = options.height = 256;
  const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(output, options);
  EXPECT_TRUE(report.texCoordsPresent);
  EXPECT_EQ(report.outOfBoundsWedges, 0u) << report.Summary();
  // One chart per mesh: the two points stay apart although their input coordinates are equal.
  EXPECT_EQ(report.chartCount, 2u);
}
