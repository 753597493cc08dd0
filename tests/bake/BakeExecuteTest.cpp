// IBakeOperation::Execute inside the library: progress, sizes, the source channel, the sub-mesh
// filter, the material's lifetime, and pages that do not depend on threads or tiles.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "bake/BakeOperation.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "material/TypedTexturePage.h"

using namespace Meshvane;
using namespace baketest;

namespace {

struct ProgressLog {
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, float>> reports;
  static ProgressLog*& Current() {
    static ProgressLog* log = nullptr;
    return log;
  }
  static void Record(IBakeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float progress) {
    ProgressLog& log = *Current();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.reports.emplace_back(std::this_thread::get_id(), progress);
  }
};

class BakeExecuteTest : public meshtest::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    materialData.SetDefaultTexturePageSize(32, 32);
    settings.OutputSettings.SuperSampling = 0;
    settings.OutputSettings.CoverageDilation = 0;
  }

  // A bumpy source over a target grid, so the pages hold more than one value.
  static MeshvaneMesh BumpySource() {
    MeshvaneMesh source = MakeUnitGrid(24);
    for (Vec3& p : source.VertexPositions) p.z = 0.05f * std::sin(9.0f * p.x) * std::cos(7.0f * p.y);
    source.WedgeNormals.clear();
    source.WedgeNormals.resize(source.WedgeIndices.size());
    source.CalculateNormals(360.0f, false);
    source.CalculateTangentsMikkTSpace(0, 0.0f);
    source.FaceSubMeshIndices.resize(source.FaceMaterialIndices.size());
    for (size_t f = 0; f < source.FaceSubMeshIndices.size(); ++f) source.FaceSubMeshIndices[f] = uint32_t(f / 300);
    return source;
  }

  MeshvaneMaterialData materialData;
  BakeSettings settings;
};

std::vector<uint8_t> Bytes(const TexturePage* page) {
  const uint8_t* data = static_cast<const uint8_t*>(page->GetData());
  return std::vector<uint8_t>(data, data + uint64_t(page->GetWidth()) * page->GetHeight() * page->GetBytesPerPixel());
}

// Every page of the material, by name order.
std::vector<std::vector<uint8_t>> AllPages(const IMeshvaneMaterial* material) {
  std::vector<std::vector<uint8_t>> pages;
  for (uint32_t i = 0; i < material->GetTexturePageCount(); ++i)
    pages.push_back(Bytes(static_cast<const TexturePage*>(material->GetTexturePageAtIndex(i))));
  return pages;
}

}  // namespace

TEST_F(BakeExecuteTest, OneTileReportsItsProgressExactly) {
  MeshvaneMesh source = MakeUnitGrid(4, 0.001f), target = MakeUnitGrid(4);
  BakeOperation operation(nullptr);
  operation.SetMaterialData(&materialData);
  operation.SetProgressCallback(ProgressLog::Record);
  operation._tileCount = 1;
  ProgressLog log;
  ProgressLog::Current() = &log;
  ASSERT_TRUE(operation.Execute(&source, &target, settings).Success) << TakeLog();
  std::vector<float> values;
  for (const auto& report : log.reports) values.push_back(report.second);
  EXPECT_EQ(values, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.5f, 0.7f, 0.75f, 0.8f, 0.9f, 1.0f}));

  // Nothing to bake: no tile pass, and still the transfer's reports.
  log.reports.clear();
  settings.OutputSettings.NormalObjectSpace = false;
  const BakeResult result = operation.Execute(&source, &target, settings);
  ASSERT_TRUE(result.Success);
  EXPECT_STREQ(result.BakeMaterial->GetName(), "Bake");
  EXPECT_EQ(result.BakeMaterial->GetTexturePageCount(), 0u);
  values.clear();
  for (const auto& report : log.reports) values.push_back(report.second);
  EXPECT_EQ(values, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.8f, 0.9f, 1.0f}));
}

TEST_F(BakeExecuteTest, SixteenTilesReportFromWorkersAndTheCallingThreadInOrder) {
  MeshvaneMesh source = MakeUnitGrid(4, 0.001f), target = MakeUnitGrid(4);
  BakeOperation operation(nullptr);
  operation.SetMaterialData(&materialData);
  operation.SetProgressCallback(ProgressLog::Record);
  operation._tileCount = 4;
  ProgressLog log;
  ProgressLog::Current() = &log;
  ASSERT_TRUE(operation.Execute(&source, &target, settings).Success);
  std::vector<float> tileReports, callerReports;
  for (const auto& [thread, value] : log.reports) {
    if (value > 0.3f && value < 0.7f) tileReports.push_back(value);
    if (thread == std::this_thread::get_id()) callerReports.push_back(value);
  }
  ASSERT_EQ(tileReports.size(), 16u);
  std::sort(tileReports.begin(), tileReports.end());
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(tileReports[k], float(k + 1) * (0.4f / 17.0f) + 0.3f) << k;
  EXPECT_TRUE(std::is_sorted(callerReports.begin(), callerReports.end()));
  EXPECT_EQ(callerReports.front(), 0.1f);
  EXPECT_EQ(callerReports.back(), 1.0f);
}

TEST_F(BakeExecuteTest, SuperSamplingIsClampedAndMeshIdKeepsTheBakeSize) {
  MeshvaneMesh source = MakeUnitGrid(4, 0.001f), target = MakeUnitGrid(4);
  settings.OutputSettings.MeshID = true;
  const struct {
    int32_t superSampling;
    uint32_t bakeSide;
  } cases[] = {{-3, 32}, {-1, 32}, {0, 32}, {1, 64}, {4, 512}, {7, 512}, {9, 512}};
  for (const auto& c : cases) {
    BakeOperation operation(nullptr);
    operation.SetMaterialData(&materialData);
    settings.OutputSettings.SuperSampling = c.superSampling;
    const BakeResult result = operation.Execute(&source, &target, settings);
    ASSERT_TRUE(result.Success) << c.superSampling;
    EXPECT_EQ(result.BakeMaterial->GetTexturePage("MeshID")->GetWidth(), c.bakeSide) << c.superSampling;
    EXPECT_EQ(result.BakeMaterial->GetTexturePage("NormalObjectSpace")->GetWidth(), 32u) << c.superSampling;
  }
}

TEST_F(BakeExecuteTest, CoverageGrowsByItsRingsTimesTwoToTheSuperSampling) {
  // A target on the lower-left quarter of texture space: growth has room on two sides.
  MeshvaneMesh target = MakeUnitGrid(4, 0.0f, 1.0f);
  for (Vec2& uv : target.WedgeTexCoords[0]) uv = Vec2(uv.x * 0.5f, uv.y * 0.5f);
  MeshvaneMesh source = MakeUnitGrid(4, 0.001f);
  settings.OutputSettings.SuperSampling = 1;
  settings.OutputSettings.CoverageDilation = 5;
  BakeOperation operation(nullptr);
  operation.SetMaterialData(&materialData);
  ASSERT_TRUE(operation.Execute(&source, &target, settings).Success);
  // The same rasterisation grown by 10 rings at the bake size of 64 x 64.
  BakeContext context(&source, &target, 64, 64);
  operation.RasterizeTargetFaces(context);
  operation.ExtendCoverage(context, 10);
  uint64_t covered = 0;
  for (uint64_t t = 0; t < context.TexelCount(); ++t) covered += context.IsCovered(t);
  EXPECT_EQ(operation._statistics.coveredTexels, covered);
  EXPECT_EQ(covered, 42u * 42u);
}

TEST_F(BakeExecuteTest, TangentSpaceGreenFollowsTheTargetsFormat) {
  // A flat self-bake: (32767, 32767, 65535), green inverted when the page's convention (1 by
  // default) differs from the target's MeshFormatType.
  for (int32_t format : {1, 0}) {
    MeshvaneMesh mesh = MakeUnitGrid(4);
    mesh.SetMeshFormatType(format);
    settings.OutputSettings.NormalTangentSpace = true;
    BakeOperation operation(nullptr);
    operation.SetMaterialData(&materialData);
    const BakeResult result = operation.Execute(&mesh, &mesh, settings);
    ASSERT_TRUE(result.Success);
    // The default settings make only the object-space page; here the tangent-space one too.
    EXPECT_EQ(result.BakeMaterial->GetTexturePageCount(), 2u);
    const auto& texel = PageNamed<TexturePageUInt16RGB>(result.BakeMaterial, "NormalTangentSpace")->GetPixels()[300];
    EXPECT_EQ(texel[0], 32767);
    EXPECT_EQ(texel[1], format == 1 ? 32767 : 32768) << format;
    EXPECT_EQ(texel[2], 65535);
  }
}

TEST_F(BakeExecuteTest, WithoutMaterialDataPagesEndAt1024AndMeshIdAtTheBakeSize) {
  MeshvaneMesh source = MakeUnitGrid(16, 0.001f), target = MakeUnitGrid(16);
  BakeSettings defaults;
  defaults.OutputSettings.MeshID = true;
  BakeOperation operation(nullptr);
  const BakeResult result = operation.Execute(&source, &target, defaults);
  ASSERT_TRUE(result.Success);
  EXPECT_EQ(result.BakeMaterial->GetTexturePage("NormalObjectSpace")->GetWidth(), 1024u);
  EXPECT_EQ(result.BakeMaterial->GetTexturePage("NormalObjectSpace")->GetHeight(), 1024u);
  EXPECT_EQ(result.BakeMaterial->GetTexturePage("MeshID")->GetWidth(), 2048u);
  EXPECT_EQ(result.BakeMaterial->GetTexturePage("MeshID")->GetHeight(), 2048u);
}

TEST_F(BakeExecuteTest, AnEmptySourceChannelFallsBackToTheHighestFilledOneBelowIt) {
  MeshvaneMesh target = MakeUnitGrid(4);
  MeshvaneMesh source = MakeUnitGrid(4, 0.001f);
  // Channel 1 holds (u / 2, v / 2); channels 2 to 5 are empty.
  source.WedgeTexCoords[1] = source.WedgeTexCoords[0];
  for (Vec2& uv : source.WedgeTexCoords[1]) uv = Vec2(uv.x * 0.5f, uv.y * 0.5f);
  settings.OutputSettings.Transfer = true;
  settings.OutputSettings.SourceTexCoordIndex = 5;
  BakeOperation operation(nullptr);
  operation.SetMaterialData(&materialData);
  const BakeResult result = operation.Execute(&source, &target, settings);
  ASSERT_TRUE(result.Success);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"WARNING: Clamped invalid source mesh UV channel index from 5 to 1"});
  const auto* transfer = PageNamed<TexturePageUInt16RGB>(result.BakeMaterial, "Transfer");
  const auto& texel = transfer->GetPixels()[20 * 32 + 10];
  EXPECT_NEAR(texel[0], (10.5f / 32.0f) * 0.5f * 65535.0f, 2.0f);
  EXPECT_NEAR(texel[1], (20.5f / 32.0f) * 0.5f * 65535.0f, 2.0f);

  settings.OutputSettings.SourceTexCoordIndex = 8;
  EXPECT_FALSE(operation.Execute(&source, &target, settings).Success);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"ERROR: Invalid source mesh UV channel index"});
  // An empty channel 0 fails the source's validation first.
  settings.OutputSettings.SourceTexCoordIndex = 0;
  source.WedgeTexCoords[0].clear();
  EXPECT_FALSE(operation.Execute(&source, &target, settings).Success);
  const std::vector<std::string> lines = TakeLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR: Source mesh invalid.");
}

TEST_F(BakeExecuteTest, SubmeshFilterGrowsToTheSourceAndLimitsTargetIds) {
  MeshvaneMesh source = MakeUnitGrid(4, 0.001f), target = MakeUnitGrid(4);
  source.FaceSubMeshIndices.assign(source.FaceMaterialIndices.size(), 0);
  source.FaceSubMeshIndices[7] = 9;
  target.FaceSubMeshIndices.assign(target.FaceMaterialIndices.size(), 0);
  BakeOperation operation(nullptr);
  operation.SetMaterialData(&materialData);
  operation.SetSubmeshFilter(5, 2);
  ASSERT_TRUE(operation.Execute(&source, &target, settings).Success) << TakeLog();
  EXPECT_EQ(operation._submeshFilter.Size(), 10u);
  for (uint32_t id = 0; id < 10; ++id) EXPECT_EQ(operation._submeshFilter.Get(id), id == 5 ? 2u : 0xffffffffu) << id;

  const struct {
    uint32_t largestTargetId;
    bool passes;
  } cases[] = {{65534, true}, {65535, false}, {0xffffffffu, false}};
  for (const auto& c : cases) {
    target.FaceSubMeshIndices[3] = c.largestTargetId;
    EXPECT_EQ(operation.Execute(&source, &target, settings).Success, c.passes) << c.largestTargetId;
    if (!c.passes) {
      EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"ERROR: Target submesh ID=" + std::to_string(c.largestTargetId) +
                                                         " out of range, only 65535 submeshes are supported when "
                                                         "filtering."});
    }
  }
}

TEST_F(BakeExecuteTest, ASecondRunReleasesTheFirstMaterialAndAFailedRunKeepsIt) {
  MeshvaneMesh source = MakeUnitGrid(4, 0.001f), target = MakeUnitGrid(4);
  const MeshvaneMesh targetBefore = target;
  auto operation = std::make_unique<BakeOperation>(nullptr);
  operation->SetMaterialData(&materialData);
  const BakeResult first = operation->Execute(&source, &target, settings);
  ASSERT_TRUE(first.Success);
  std::weak_ptr<MeshvaneMaterial> firstMaterial = operation->_bakeMaterial;
  settings.FrontRayLength = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(operation->Execute(&source, &target, settings).Success);
  EXPECT_EQ(operation->_bakeMaterial.get(), first.BakeMaterial);
  EXPECT_EQ(first.BakeMaterial->GetTexturePage("NormalObjectSpace")->GetWidth(), 32u);
  settings.FrontRayLength = 0.0f;
  const BakeResult second = operation->Execute(&source, &target, settings);
  ASSERT_TRUE(second.Success);
  EXPECT_NE(second.BakeMaterial, first.BakeMaterial);
  EXPECT_TRUE(firstMaterial.expired());
  // A copy of the shared pointer, as the operations that bake on their stack keep, outlives the
  // operation.
  std::shared_ptr<MeshvaneMaterial> kept = operation->_bakeMaterial;
  operation.reset();
  EXPECT_EQ(kept->GetTexturePage("NormalObjectSpace")->GetWidth(), 32u);
  // The target is read only.
  EXPECT_EQ(target.VertexPositions, targetBefore.VertexPositions);
  EXPECT_EQ(target.WedgeNormals, targetBefore.WedgeNormals);
  EXPECT_EQ(target.WedgeColors[0], targetBefore.WedgeColors[0]);
}

TEST_F(BakeExecuteTest, PagesDoNotDependOnTheWorkerCountTilesOrTheRun) {
  MeshvaneMesh source = BumpySource();
  MeshvaneMesh target = MakeUnitGrid(8);
  target.CalculateTangentsMikkTSpace(0, 0.0f);
  materialData.SetDefaultTexturePageSize(64, 48);
  materialData.SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                 TexturePagePixelType::RGBA);
  BakeOutputSettings& output = settings.OutputSettings;
  output.SuperSampling = 1;
  output.CoverageDilation = 2;
  output.NormalTangentSpace = output.MeshID = output.Displacement = output.Position = output.Curvature = true;
  output.Transfer = output.Barycentric = output.Opacity = true;
  settings.FrontRayLength = settings.BackRayLength = 0.1f;

  std::vector<std::vector<uint8_t>> reference;
  const struct {
    int threads;
    uint32_t tiles;
  } cases[] = {{16, 0}, {1, 0}, {16, 0}, {16, 1}, {16, 4}, {16, 16}, {3, 4}};
  for (const auto& c : cases) {
    BakeOperation operation(nullptr);
    operation.SetMaterialData(&materialData);
    operation._tileCount = c.tiles;
    BakeResult result;
    tbb::task_arena(c.threads).execute([&] { result = operation.Execute(&source, &target, settings); });
    ASSERT_TRUE(result.Success) << TakeLog();
    const auto pages = AllPages(result.BakeMaterial);
    EXPECT_EQ(pages.size(), 10u);
    if (reference.empty()) {
      reference = pages;
      continue;
    }
    ASSERT_EQ(pages.size(), reference.size());
    for (size_t p = 0; p < pages.size(); ++p)
      EXPECT_TRUE(pages[p] == reference[p]) << c.threads << " threads, " << c.tiles << " tiles, page " << p;
  }
}

TEST_F(BakeExecuteTest, OcclusionPagesAreBakedAtTheFirstPagesSizeAndEndAtTheirOwn) {
  MeshvaneMesh source = BumpySource();
  MeshvaneMesh target = MakeUnitGrid(8);
  // AmbientOcclusion, the first of the three, sets the pass's size; the bake size stays 32.
  materialData.SetTexturePageSize("AmbientOcclusion", 48, 48);
  materialData.SetTexturePageSize("Thickness", 16, 16);
  BakeOutputSettings& output = settings.OutputSettings;
  output.AmbientOcclusion = output.BentNormals = output.Thickness = true;
  output.AmbientOcclusionRays.RandomRotation = output.ThicknessRays.RandomRotation = false;
  output.AmbientOcclusionRays.RayLengthScale = 0.3f;
  output.AmbientOcclusionRays.MinElevation = 0.0f;
  settings.FrontRayLength = settings.BackRayLength = 0.1f;

  BakeOperation operation(nullptr);
  operation.SetMaterialData(&materialData);
  const BakeResult result = operation.Execute(&source, &target, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  const auto* ambient = static_cast<const TexturePage*>(result.BakeMaterial->GetTexturePage("AmbientOcclusion"));
  const auto* thickness = static_cast<const TexturePage*>(result.BakeMaterial->GetTexturePage("Thickness"));
  const auto* bent = static_cast<const TexturePage*>(result.BakeMaterial->GetTexturePage("BentNormals"));
  ASSERT_TRUE(ambient && thickness && bent);
  EXPECT_EQ(std::make_pair(ambient->GetWidth(), ambient->GetHeight()), std::make_pair(48u, 48u));
  EXPECT_EQ(std::make_pair(thickness->GetWidth(), thickness->GetHeight()), std::make_pair(16u, 16u));
  EXPECT_EQ(std::make_pair(bent->GetWidth(), bent->GetHeight()), std::make_pair(32u, 32u));

  // The same pass run on its own at 48 x 48, the other two pages then brought to their sizes.
  TexturePageUInt8R ambientAlone(TexturePageType::AmbientOcclusion);
  TexturePageUInt16R thicknessAlone(TexturePageType::ThicknessMap);
  TexturePageUInt16RGB bentAlone(TexturePageType::BentNormals);
  ambientAlone.Allocate(48, 48);
  BakeOperation alone(nullptr);
  alone.SetMaterialData(&materialData);
  ASSERT_TRUE(alone.BakeOcclusionPages(&source, &target, &ambientAlone, &thicknessAlone, &bentAlone, settings).Success);
  ASSERT_TRUE(thicknessAlone.Resize(16, 16));
  ASSERT_TRUE(bentAlone.Resize(32, 32));
  EXPECT_EQ(Bytes(ambient), Bytes(&ambientAlone));
  EXPECT_EQ(Bytes(thickness), Bytes(&thicknessAlone));
  EXPECT_EQ(Bytes(bent), Bytes(&bentAlone));
  // The bumps shade the page: not every texel is open sky.
  const std::vector<uint8_t> values = Bytes(ambient);
  EXPECT_LT(*std::min_element(values.begin(), values.end()), 250);
}

// Under ThreadSanitizer (make tsan): tiles on several threads write their texels, report progress
// and call a material's colour callback, with a page small enough for the sanitizer.
namespace {

std::atomic<uint32_t> gThreadCallbacks{0};
MeshvaneColorRGBA<float> CountingCallback(const IMeshvaneMaterialData*, const IMeshvaneMaterial*, const char*,
                                          uint32_t x, uint32_t y, uint32_t, uint32_t, const IMeshvaneMesh*, uint32_t,
                                          const Vec3&, const Vec2&) {
  ++gThreadCallbacks;
  return MeshvaneColorRGBA<float>(float(x % 7) / 7.0f, float(y % 5) / 5.0f, 0.5f, 1.0f);
}

}  // namespace

TEST(BakeSurfaceThreads, TilesReportAndCallBackFromSeveralThreads) {
  MeshvaneMesh source = MakeUnitGrid(6, 0.001f), target = MakeUnitGrid(6);
  MeshvaneMaterialData materialData;
  materialData.SetDefaultTexturePageSize(48, 40);
  MeshvaneMaterial* material = materialData.AddMaterial("Called", 0);
  material->SetColorCallback(CountingCallback);
  materialData.SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                 TexturePagePixelType::RGBA);
  BakeSettings settings;
  settings.OutputSettings.SuperSampling = 0;
  settings.OutputSettings.CoverageDilation = 0;
  settings.OutputSettings.NormalTangentSpace = settings.OutputSettings.Displacement = true;
  BakeOperation operation(nullptr);
  operation.SetMaterialData(&materialData);
  operation.SetProgressCallback(ProgressLog::Record);
  operation._tileCount = 4;
  ProgressLog log;
  ProgressLog::Current() = &log;
  gThreadCallbacks = 0;
  BakeResult result;
  tbb::task_arena(4).execute([&] { result = operation.Execute(&source, &target, settings); });
  ASSERT_TRUE(result.Success);
  EXPECT_EQ(gThreadCallbacks.load(), 48u * 40u);
  EXPECT_EQ(log.reports.size(), 8u + 16u);
}
