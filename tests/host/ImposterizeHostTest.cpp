// The imposterize operation through the public header: the record defaults, the refusals of
// AddMesh, AddCloudPolygonalMesh and Execute with their lines in order, and the output mesh left
// exactly as it was passed after every failure.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostMeshContent.h"
#include "MaterialHostFixture.h"

using namespace Meshvane;

namespace {

using Vec3 = MeshvaneVector3<float>;

class ImposterizeHostTest : public hosttest::MaterialHostTest {
 protected:
  void SetUp() override {
    MaterialHostTest::SetUp();
    imposterize = sdk->AllocImposterizeOperation();
    ASSERT_NE(imposterize, nullptr);
    output = NewMesh();
    // Something to compare with: a small sphere on winding order 0 and format 0.
    generated::FillUvSphere(output, 6, 4, 3.0f);
    output->SetFrontFaceWindingOrder(0);
    output->SetMeshFormatType(0);
    before = hosttest::Content(output);
  }
  void TearDown() override {
    for (IMeshvaneMesh* mesh : meshes) sdk->DeallocMesh(mesh);
    sdk->DeallocImposterizeOperation(imposterize);
    MaterialHostTest::TearDown();
  }
  IMeshvaneMesh* NewMesh() {
    IMeshvaneMesh* mesh = sdk->AllocMesh();
    meshes.push_back(mesh);
    return mesh;
  }
  IMeshvaneMesh* Sphere() {
    IMeshvaneMesh* mesh = NewMesh();
    generated::FillCubeSphere(mesh, 2);
    return mesh;
  }
  IMeshvaneMesh* FlatGrid() {
    IMeshvaneMesh* mesh = NewMesh();
    generated::FillGrid(mesh, 2, 1.0f);
    return mesh;
  }
  bool OutputUntouched() { return hosttest::Content(output) == before; }
  // The alpha of every texel of the last result's Opacity page (empty without one).
  static std::vector<float> OpacityAlphas(const ImposterizeResult& result) {
    std::vector<float> alphas;
    IMeshvaneTexturePage* page = result.ImposterMaterial ? result.ImposterMaterial->GetTexturePage("Opacity") : nullptr;
    if (page == nullptr) return alphas;
    for (uint32_t y = 0; y < page->GetHeight(); ++y)
      for (uint32_t x = 0; x < page->GetWidth(); ++x) alphas.push_back(page->GetPixel(x, y).a);
    return alphas;
  }

  IImposterizeOperation* imposterize = nullptr;
  IMeshvaneMesh* output = nullptr;
  hosttest::MeshContent before;
  std::vector<IMeshvaneMesh*> meshes;
};

TEST_F(ImposterizeHostTest, DefaultsDescribeABoxImposter) {
  const ImposterizeSettings s;
  EXPECT_EQ(s.Type, ImposterType::BoundingBox);
  EXPECT_EQ(s.SphericalViewGridResolution, 4u);
  EXPECT_EQ(s.CustomGeometryMesh, nullptr);
  EXPECT_EQ(s.BoundingBoxOffset, 0.0f);
  EXPECT_EQ(s.BillboardXYQuadCount, 1u);
  EXPECT_EQ(s.BillboardXZQuadCount, 1u);
  EXPECT_EQ(s.BillboardYZQuadCount, 1u);
  EXPECT_TRUE(s.BillboardTwoSided);
  EXPECT_EQ(s.BillboardSubdivisionsWidth, 1u);
  EXPECT_EQ(s.BillboardSubdivisionsHeight, 1u);
  EXPECT_EQ(s.Orientation.w, 1.0f);
  EXPECT_EQ(s.BoundsPadding, 0.01f);
  EXPECT_EQ(s.OpacityCutoff, 0.5f);
  EXPECT_EQ(s.GutterSize, 4u);
  EXPECT_FALSE(s.SubshellCutout);
  EXPECT_EQ(s.BakeOutput.CoverageDilation, BakeOutputSettings().CoverageDilation);
}

TEST_F(ImposterizeHostTest, AddMeshAndCloudPolygonalMeshRefusals) {
  EXPECT_FALSE(imposterize->AddMesh(nullptr));
  EXPECT_EQ(TakeLog(), "ERROR: Specified mesh is null.\n");
  EXPECT_FALSE(imposterize->AddCloudPolygonalMesh(nullptr));
  EXPECT_EQ(TakeLog(), "ERROR: Specified mesh is null.\n");
  IMeshvaneMesh* empty = NewMesh();
  EXPECT_FALSE(imposterize->AddMesh(empty));
  EXPECT_EQ(TakeLog(), "");

  // An empty polygonal mesh goes on to the append, which refuses it without a line; the aggregate
  // stays empty, so the next mesh fixes its properties again.
  empty->SetFrontFaceWindingOrder(0);
  EXPECT_FALSE(imposterize->AddCloudPolygonalMesh(empty));
  EXPECT_EQ(TakeLog(), "");
  EXPECT_TRUE(imposterize->AddCloudPolygonalMesh(Sphere()));
  IMeshvaneMesh* clockwise = Sphere();
  clockwise->SetFrontFaceWindingOrder(0);
  EXPECT_FALSE(imposterize->AddCloudPolygonalMesh(clockwise));
  EXPECT_EQ(TakeLog(),
            "ERROR: FrontFaceWindingOrder does not match aggregated mesh. The aggregated mesh uses the "
            "FrontFaceWindingOrder from the first mesh added.\n");

  // A second mesh of another format (same winding order) is refused and changes nothing.
  EXPECT_TRUE(imposterize->AddMesh(Sphere()));
  IMeshvaneMesh* other = Sphere();
  other->SetMeshFormatType(0);
  EXPECT_FALSE(imposterize->AddMesh(other));
  EXPECT_EQ(TakeLog(),
            "ERROR: MeshFormatType does not match aggregated mesh. The aggregated mesh uses the MeshFormatType from "
            "the first mesh added.\n");
  other->SetMeshFormatType(1);
  other->SetFrontFaceWindingOrder(0);
  EXPECT_FALSE(imposterize->AddMesh(other));
  EXPECT_EQ(TakeLog(),
            "ERROR: FrontFaceWindingOrder does not match aggregated mesh. The aggregated mesh uses the "
            "FrontFaceWindingOrder from the first mesh added.\n");
}

TEST_F(ImposterizeHostTest, ExecuteRefusalsInOrderLeaveTheOutput) {
  ImposterizeSettings settings;
  EXPECT_FALSE(imposterize->Execute(nullptr, settings).Success);
  EXPECT_EQ(TakeLog(), "ERROR: Output mesh pointer is null.\n");
  EXPECT_FALSE(imposterize->Execute(output, settings).Success);
  EXPECT_EQ(TakeLog(), "ERROR: Aggregated mesh is empty or invalid.\n");
  EXPECT_TRUE(OutputUntouched());

  ASSERT_TRUE(imposterize->AddMesh(FlatGrid()));
  settings.BoundsPadding = 0.0f;
  const ImposterizeResult flat = imposterize->Execute(output, settings);
  EXPECT_FALSE(flat.Success);
  EXPECT_EQ(flat.ImposterMaterial, nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: Aggregated mesh has no volume.\n");
  EXPECT_TRUE(OutputUntouched());

  IMeshvaneMesh* broken = NewMesh();
  generated::FillGrid(broken, 2, 1.0f);
  broken->GetWedgeIndices()[0] = 1000;

  struct Case {
    const char* name;
    void (*arrange)(ImposterizeSettings& s, IMeshvaneMesh* broken);
    const char* lastLine;
  };
  const Case cases[] = {
      {"custom null",
       [](ImposterizeSettings& s, IMeshvaneMesh*) { s.Type = ImposterType::CustomGeometry; },
       "ERROR: Custom geometry is enabled but no custom geometry specified.\n"},
      {"custom invalid",
       [](ImposterizeSettings& s, IMeshvaneMesh* b) {
         s.Type = ImposterType::CustomGeometry;
         s.CustomGeometryMesh = b;
       },
       "ERROR: Custom geometry is invalid.\n"},
      {"subdivisions 0",
       [](ImposterizeSettings& s, IMeshvaneMesh*) {
         s.Type = ImposterType::Billboard;
         s.BillboardSubdivisionsWidth = 0;
       },
       "ERROR: Billboard subdivisions must be larger than 0.\n"},
      {"no quads",
       [](ImposterizeSettings& s, IMeshvaneMesh*) {
         s.Type = ImposterType(7);  // built like Billboard
         s.BillboardXYQuadCount = s.BillboardXZQuadCount = s.BillboardYZQuadCount = 0;
       },
       "ERROR: Invalid settings.\n"},
      {"billboard cloud without a quad plane",
       [](ImposterizeSettings& s, IMeshvaneMesh*) {
         s.Type = ImposterType::BillboardCloud;
         s.BillboardCloudXYQuads = s.BillboardCloudXZQuads = s.BillboardCloudYZQuads = false;
       },
       "ERROR: Billdboard Cloud imposters enabled but no billboard quads enabled.\n"},
      {"view grid beyond 32-bit indices",
       [](ImposterizeSettings& s, IMeshvaneMesh*) {
         s.Type = ImposterType::SphericalViewGrid;
         s.SphericalViewGridResolution = 70000;
       },
       "ERROR: Imposter geometry of 19600000000 vertices and 29400000000 corners exceeds 32-bit indices.\n"},
      {"padding not finite",
       [](ImposterizeSettings& s, IMeshvaneMesh*) { s.BoundsPadding = std::numeric_limits<float>::quiet_NaN(); },
       "ERROR: Invalid settings: BoundsPadding is not finite.\n"},
      {"bake refused",
       [](ImposterizeSettings& s, IMeshvaneMesh*) {
         s.Type = ImposterType::SphericalViewGrid;
         s.SphericalViewGridResolution = 1;
         s.BakeOutput.SourceTexCoordIndex = 8;
       },
       "ERROR: Imposter bake failed.\n"},
  };
  for (const Case& c : cases) {
    ImposterizeSettings s;
    s.BoundsPadding = 0.1f;
    c.arrange(s, broken);
    const ImposterizeResult result = imposterize->Execute(output, s);
    EXPECT_FALSE(result.Success) << c.name;
    EXPECT_EQ(result.ImposterMaterial, nullptr) << c.name;
    const std::string log = TakeLog();
    ASSERT_GE(log.size(), std::string(c.lastLine).size()) << c.name;
    EXPECT_EQ(log.substr(log.size() - std::string(c.lastLine).size()), c.lastLine) << c.name << ": " << log;
    EXPECT_TRUE(OutputUntouched()) << c.name;
  }
}

TEST_F(ImposterizeHostTest, FlatInputWithPaddingBuildsAViewGridCard) {
  ASSERT_TRUE(imposterize->AddMesh(FlatGrid()));
  ImposterizeSettings settings;
  settings.Type = ImposterType::SphericalViewGrid;
  settings.SphericalViewGridResolution = 2;
  settings.BoundsPadding = 0.1f;
  settings.SubshellCutout = true;  // never runs on a view grid
  const ImposterizeResult result = imposterize->Execute(output, settings);
  ASSERT_TRUE(result.Success) << Log();
  ASSERT_NE(result.ImposterMaterial, nullptr);
  EXPECT_STREQ(result.ImposterMaterial->GetName(), "Imposter");
  uint64_t wedges = 0, subMeshes = 0;
  output->GetWedgeIndices(&wedges);
  output->GetFaceSubMeshIndices(&subMeshes);
  EXPECT_EQ(wedges, 6u);
  EXPECT_EQ(subMeshes, 0u);
  EXPECT_EQ(output->GetFrontFaceWindingOrder(), 0);
  EXPECT_EQ(output->GetMeshFormatType(), 0);
}

// Subdivisions of 0 pass their check with the cutout pass on (every quad is one cell). Without an
// Opacity page there is nothing to cut by: a line, and the imposter keeps its whole quads.
TEST_F(ImposterizeHostTest, CutoutsWithoutAnOpacityPageKeepTheQuads) {
  ASSERT_TRUE(imposterize->AddMesh(Sphere()));
  ImposterizeSettings settings;
  settings.Type = ImposterType::Billboard;
  settings.BillboardSubdivisionsHeight = 0;
  settings.SubshellCutout = true;
  const ImposterizeResult result = imposterize->Execute(output, settings);
  ASSERT_TRUE(result.Success) << Log();
  EXPECT_EQ(TakeLog(), "ERROR: Failed to find opacity texture page in bake result.\n");
  uint64_t wedges = 0;
  output->GetWedgeIndices(&wedges);
  EXPECT_EQ(wedges, 3u * 2u * 2u * 3u);  // three groups of one two-sided quad
}

// A proxy around the added mesh with its normals pointing out (the usual custom geometry) bakes
// the mesh's outer surface: the box imposter's own output, given back as custom geometry, bakes
// the box's Opacity page texel for texel, and so does a shell enclosing the mesh closely.
TEST_F(ImposterizeHostTest, EnclosingProxyBakesLikeTheBoxImposter) {
  data->SetDefaultTexturePageSize(64, 64);
  imposterize->SetMaterialData(data);
  ASSERT_TRUE(imposterize->AddMesh(Sphere()));
  ImposterizeSettings settings;
  settings.BakeOutput.Opacity = true;
  IMeshvaneMesh* box = NewMesh();
  const ImposterizeResult boxResult = imposterize->Execute(box, settings);
  ASSERT_TRUE(boxResult.Success) << Log();
  const std::vector<float> boxAlphas = OpacityAlphas(boxResult);
  const size_t opaque = size_t(std::count(boxAlphas.begin(), boxAlphas.end(), 1.0f));
  EXPECT_GT(opaque, boxAlphas.size() / 4);

  settings.Type = ImposterType::CustomGeometry;
  settings.CustomGeometryMesh = box;
  const ImposterizeResult proxy = imposterize->Execute(output, settings);
  ASSERT_TRUE(proxy.Success) << Log();
  EXPECT_EQ(OpacityAlphas(proxy), boxAlphas);

  // A shell at 1.25 times the radius: every texel it covers lies over the sphere, so every
  // covered texel finds it (an uncovered texel keeps alpha 0 either way).
  IMeshvaneMesh* shell = NewMesh();
  generated::FillCubeSphere(shell, 2, 1.25f, 16);
  settings.CustomGeometryMesh = shell;
  const ImposterizeResult enclosed = imposterize->Execute(output, settings);
  ASSERT_TRUE(enclosed.Success) << Log();
  const std::vector<float> shellAlphas = OpacityAlphas(enclosed);
  EXPECT_GT(std::count(shellAlphas.begin(), shellAlphas.end(), 1.0f), std::ptrdiff_t(shellAlphas.size() / 4));
  EXPECT_EQ(TakeLog(), "");
}

// Vertices no face uses (a file's stray points far off) are no part of the surface: the box and
// the view grid's card stay around the faces, as if the stray vertices were not there.
TEST_F(ImposterizeHostTest, VerticesNoFaceUsesStayOutOfTheBounds) {
  IMeshvaneMesh* sphere = Sphere();
  uint64_t count = 0;
  sphere->GetVertexPositions(&count);
  sphere->ResizeVertexPositions(count + 2);
  sphere->GetVertexPositions()[count] = Vec3(3.0f, 3.0f, 3.0f);
  sphere->GetVertexPositions()[count + 1] = Vec3(-2.0f, 0.0f, 0.0f);
  ASSERT_TRUE(sphere->IsValid());
  ASSERT_TRUE(imposterize->AddMesh(sphere));
  data->SetDefaultTexturePageSize(64, 64);
  imposterize->SetMaterialData(data);
  for (const ImposterType type : {ImposterType::BoundingBox, ImposterType::SphericalViewGrid}) {
    SCOPED_TRACE(int(type));
    ImposterizeSettings settings;
    settings.Type = type;
    ASSERT_TRUE(imposterize->Execute(output, settings).Success) << Log();
    const Vec3* p = output->GetVertexPositions(&count);
    float largest = 0.0f;
    for (uint64_t v = 0; v < count; ++v) largest = std::max({largest, std::fabs(p[v].x), std::fabs(p[v].y), std::fabs(p[v].z)});
    // The unit sphere's box grown by the default padding of 0.01.
    EXPECT_NEAR(largest, 1.01f, 1e-5f);
  }
}

}  // namespace
