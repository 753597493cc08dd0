// Imposters whose geometry the library decimates or places itself (cutouts, billboard clouds) and
// custom geometry, on the same scene stored in different units, through the public header.
// Powers of two scale float positions exactly, so an imposter that measures its pieces only
// against themselves has the same faces, the same parts and the same opaque texels at every scale.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"
#include "HostMeshScale.h"

using namespace Meshvane;

namespace {

using Vec3 = MeshvaneVector3<float>;

// 2^-10 (a part of a millimetre or so stored in metres), 1, 2^10 (a metre-sized part in
// millimetres) and 2^17 (a building in millimetres); the second is the reference.
const float kScales[] = {0x1p-10f, 0x1p0f, 0x1p10f, 0x1p17f};
constexpr size_t kReference = 1;

using hosttest::ScalePositions;

// What one imposter came out as.
struct Imposter {
  uint64_t faces = 0;
  uint64_t parts = 0;   // pieces connected through shared vertices
  uint64_t opaque = 0;  // texels of the Opacity page with alpha above one half
};

uint64_t ConnectedParts(const IMeshvaneMesh* mesh) {
  uint64_t vertexCount = 0, wedgeCount = 0;
  mesh->GetVertexPositions(&vertexCount);
  const uint32_t* corners = mesh->GetWedgeIndices(&wedgeCount);
  std::vector<uint32_t> parent(vertexCount);
  std::iota(parent.begin(), parent.end(), 0u);
  auto root = [&parent](uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (uint64_t w = 0; w < wedgeCount; w += 3) {
    parent[root(corners[w + 1])] = root(corners[w]);
    parent[root(corners[w + 2])] = root(corners[w]);
  }
  std::vector<bool> used(vertexCount, false);
  for (uint64_t w = 0; w < wedgeCount; ++w) used[corners[w]] = true;
  uint64_t parts = 0;
  for (uint32_t v = 0; v < vertexCount; ++v) parts += used[v] && root(v) == v;
  return parts;
}

enum class Scene { BoxWithCutouts, BillboardsWithCutouts, CloudOfFoliage, CloudWithTrunk, CustomProxy };

struct Row {
  const char* name;
  Scene scene;
};

const Row kRows[] = {
    {"BoxWithCutouts", Scene::BoxWithCutouts},
    {"BillboardsWithCutouts", Scene::BillboardsWithCutouts},
    {"CloudOfFoliage", Scene::CloudOfFoliage},
    {"CloudWithTrunk", Scene::CloudWithTrunk},
    {"CustomProxy", Scene::CustomProxy},
};

class UnitScaleImposterHostTest : public hosttest::HostMeshTest, public ::testing::WithParamInterface<Row> {
 protected:

  // The row's imposter of its scene at the given scale, on 128 x 128 pages with an Opacity page.
  // The settings that are host lengths (the padding) are scaled with the scene.
  Imposter Build(Scene scene, float factor) {
    IMeshvaneMaterialData* data = sdk->AllocMaterialData();
    data->SetDefaultTexturePageSize(128, 128);
    data->AddMaterial("Bark", 0);
    data->AddMaterial("Leaf", 1);
    IImposterizeOperation* imposterize = sdk->AllocImposterizeOperation();
    imposterize->SetMaterialData(data);
    ImposterizeSettings settings;
    settings.BoundsPadding *= factor;
    settings.BakeOutput.Opacity = true;
    IMeshvaneMesh* input = NewMesh();
    switch (scene) {
      case Scene::BoxWithCutouts:
      case Scene::CustomProxy:
        generated::FillBumpyTorus(input, 60);  // a scan-like closed surface of 7,200 faces
        break;
      default: generated::FillFoliage(input, 300); break;
    }
    ScalePositions(input, factor);
    EXPECT_TRUE(imposterize->AddMesh(input));
    if (scene == Scene::BoxWithCutouts || scene == Scene::BillboardsWithCutouts) {
      settings.SubshellCutout = true;
      settings.Type = scene == Scene::BoxWithCutouts ? ImposterType::BoundingBox : ImposterType::Billboard;
    } else if (scene == Scene::CustomProxy) {
      // A shell around the torus (outer radius 1.35 plus its bumps), normals pointing out.
      IMeshvaneMesh* proxy = NewMesh();
      generated::FillCubeSphere(proxy, 4, 1.5f, 32);
      ScalePositions(proxy, factor);
      settings.Type = ImposterType::CustomGeometry;
      settings.CustomGeometryMesh = proxy;
    } else {
      settings.Type = ImposterType::BillboardCloud;
      settings.BillboardCloudTriangleCount = 400;
      settings.BillboardCloudTwoSided = false;
      if (scene == Scene::CloudWithTrunk) {
        // A curved polygonal part of 800 faces (a bumpy ring a fifth of the torus's size round the
        // trunk), far above its tenth of the budget: how far its decimation gets decides how many
        // clusters the leaves keep.
        IMeshvaneMesh* trunk = NewMesh();
        generated::FillBumpyTorus(trunk, 20);
        ScalePositions(trunk, 0.2f * factor);
        EXPECT_TRUE(imposterize->AddCloudPolygonalMesh(trunk));
        settings.CloudPolygonalMeshRatio = 0.1f;
      }
    }
    IMeshvaneMesh* output = NewMesh();
    const ImposterizeResult result = imposterize->Execute(output, settings);
    EXPECT_TRUE(result.Success) << Log();
    Imposter imposter;
    uint64_t wedges = 0;
    output->GetWedgeIndices(&wedges);
    imposter.faces = wedges / 3;
    imposter.parts = ConnectedParts(output);
    const IMeshvaneTexturePage* opacity = result.Success ? result.ImposterMaterial->GetTexturePage("Opacity") : nullptr;
    EXPECT_NE(opacity, nullptr);
    if (opacity != nullptr) {
      for (uint32_t y = 0; y < opacity->GetHeight(); ++y)
        for (uint32_t x = 0; x < opacity->GetWidth(); ++x) imposter.opaque += opacity->GetPixel(x, y).a > 0.5f;
    }
    sdk->DeallocImposterizeOperation(imposterize);
    sdk->DeallocMaterialData(data);
    return imposter;
  }

};

void ExpectWithinTwoPercent(uint64_t value, uint64_t reference, const char* what) {
  EXPECT_NEAR(double(value), double(reference), 0.02 * double(reference)) << what;
}

TEST_P(UnitScaleImposterHostTest, SameFacesPartsAndCoverageAtEveryScale) {
  const Row& row = GetParam();
  std::vector<Imposter> imposters;
  for (const float factor : kScales) imposters.push_back(Build(row.scene, factor));
  const Imposter& reference = imposters[kReference];
  EXPECT_GT(reference.faces, 0u);
  EXPECT_GT(reference.opaque, 128u * 128u / 50);
  for (size_t k = 0; k < imposters.size(); ++k) {
    SCOPED_TRACE("scale " + std::to_string(kScales[k]));
    ExpectWithinTwoPercent(imposters[k].faces, reference.faces, "faces");
    ExpectWithinTwoPercent(imposters[k].parts, reference.parts, "parts");
    ExpectWithinTwoPercent(imposters[k].opaque, reference.opaque, "opaque texels");
  }
}

INSTANTIATE_TEST_SUITE_P(Imposters, UnitScaleImposterHostTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
