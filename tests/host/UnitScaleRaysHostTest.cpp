// The ray-based passes and the remesh's voxel seeding through the public header, on the same
// geometry stored in different units. Powers of two scale float positions exactly, so a pass that
// measures its geometry only relative to itself gives the same answer at every scale.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"
#include "HostMeshScale.h"

using namespace Meshvane;

namespace {

using Vec3 = MeshvaneVector3<float>;

// 2^-10 (a sub-millimetre part in metres), 2^-3, 1 and 2^10 (a metre-sized part in millimetres).
struct UnitScale {
  const char* name;
  float factor;
};
const UnitScale kScales[] = {{"TwoToMinus10", 0x1p-10f}, {"TwoToMinus3", 0x1p-3f}, {"One", 1.0f}, {"TwoTo10", 0x1p10f}};

using hosttest::FaceCount;
using hosttest::ScalePositions;

// Three closed boxes (twelve outward faces each) nested about the origin, half sides 1, 0.5 and
// 0.25 times the factor; the outer box's faces come first.
void FillNestedBoxes(IMeshvaneMesh* mesh, float factor) {
  const uint32_t corners[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
  mesh->ResizeVertexPositions(24);
  mesh->ResizeWedgeIndices(108);
  Vec3* p = mesh->GetVertexPositions();
  uint32_t* w = mesh->GetWedgeIndices();
  for (uint32_t box = 0; box < 3; ++box) {
    const float half = factor / float(1u << box);
    for (uint32_t k = 0; k < 8; ++k)
      p[8 * box + k] = Vec3(k & 1 ? half : -half, k & 2 ? half : -half, k & 4 ? half : -half);
    for (uint32_t k = 0; k < 36; ++k) w[36 * box + k] = corners[k] + 8 * box;
  }
  mesh->ResizeFaceMaterialIndices(36);
  mesh->ResizeFaceSmoothingGroups(36);
}

// What one bake of the scan onto its decimated self leaves in its pages.
struct SelfBake {
  uint64_t hitTexels = 0;     // the Opacity page's opaque texels: a ray found the source
  uint64_t missedTexels = 0;  // covered texels whose rays found nothing
  std::vector<uint8_t> ambientOcclusion;
};

class UnitScaleRaysHostTest : public hosttest::HostMeshTest {
 protected:
  // The scan-like surface: a bumpy closed torus of 49,928 triangles with smooth normals and one
  // texture-coordinate chart.
  IMeshvaneMesh* Scan(float factor) {
    IMeshvaneMesh* mesh = NewMesh();
    generated::FillBumpyTorus(mesh, 158);
    ScalePositions(mesh, factor);
    return mesh;
  }
  IMeshvaneMesh* Decimated(const IMeshvaneMesh* input) {
    IMeshvaneMesh* output = NewMesh();
    IOptimizeOperation* optimize = sdk->AllocOptimizeOperation();
    OptimizeSettings settings;
    settings.AlgorithmStrategy = 0;
    settings.TargetTriangleRatio = 0.1f;
    const OptimizeResult result = optimize->Execute(input, output, settings);
    sdk->DeallocOptimizeOperation(optimize);
    EXPECT_TRUE(result.Success) << Log();
    return output;
  }

  // Bakes the source onto the target at 256 x 256 with the normals, ambient occlusion and
  // Opacity pages, and a probe page whose hit texels take the source material's half-transparent
  // colour while missed texels are made opaque (no padding), so the two can be told apart.
  SelfBake Bake(const IMeshvaneMesh* source, IMeshvaneMesh* target, float factor) {
    IMeshvaneMaterialData* data = sdk->AllocMaterialData();
    data->SetDefaultTexturePageSize(256, 256);
    IMeshvaneMaterial* material = data->AddMaterial("Scan", 0);
    material->SetDefaultColor("Probe", MeshvaneColorRGBA<float>(0.25f, 0.5f, 0.75f, 0.5f));
    EXPECT_TRUE(data->SetOutputTexturePageSpecification("Probe", TexturePageType::Color,
                                                        TexturePageComponentType::UInt8, TexturePagePixelType::RGBA));
    IBakeOperation* bake = sdk->AllocBakeOperation();
    bake->SetMaterialData(data);
    BakeSettings settings;
    BakeOutputSettings& output = settings.OutputSettings;
    output.SuperSampling = 0;
    output.CoverageDilation = 0;
    output.EdgePadding = false;
    output.NormalObjectSpace = true;
    output.AmbientOcclusion = true;
    output.Opacity = true;
    // The start offset is a length the host gives in its own units; fixed directions make the
    // page repeatable.
    output.AmbientOcclusionRays.Bias *= factor;
    output.AmbientOcclusionRays.RandomRotation = false;
    const BakeResult result = bake->Execute(source, target, settings);
    SelfBake baked;
    EXPECT_TRUE(result.Success) << Log();
    if (result.Success && result.BakeMaterial) {
      const IMeshvaneTexturePage* opacity = result.BakeMaterial->GetTexturePage("Opacity");
      const IMeshvaneTexturePage* probe = result.BakeMaterial->GetTexturePage("Probe");
      const IMeshvaneTexturePage* occlusion = result.BakeMaterial->GetTexturePage("AmbientOcclusion");
      EXPECT_NE(opacity, nullptr);
      EXPECT_NE(probe, nullptr);
      EXPECT_NE(occlusion, nullptr);
      if (opacity && probe && occlusion) {
        for (uint32_t y = 0; y < opacity->GetHeight(); ++y) {
          for (uint32_t x = 0; x < opacity->GetWidth(); ++x) {
            const bool hit = opacity->GetPixel(x, y).a == 1.0f;
            baked.hitTexels += hit;
            baked.missedTexels += !hit && probe->GetPixel(x, y).a == 1.0f;
            baked.ambientOcclusion.push_back(uint8_t(std::lround(occlusion->GetPixel(x, y).r * 255.0f)));
          }
        }
      }
    }
    sdk->DeallocBakeOperation(bake);
    sdk->DeallocMaterialData(data);
    return baked;
  }

  // The opaque texels of a 256 x 256 box imposter of the scan; none when the imposter or its
  // Opacity page is missing.
  std::optional<uint64_t> BoxImposterOpaqueTexels(float factor) {
    IMeshvaneMaterialData* data = sdk->AllocMaterialData();
    data->SetDefaultTexturePageSize(256, 256);
    data->AddMaterial("Scan", 0);
    IImposterizeOperation* imposterize = sdk->AllocImposterizeOperation();
    imposterize->SetMaterialData(data);
    EXPECT_TRUE(imposterize->AddMesh(Scan(factor)));
    ImposterizeSettings settings;
    settings.Type = ImposterType::BoundingBox;
    settings.BoundsPadding *= factor;
    settings.BakeOutput.Opacity = true;
    const ImposterizeResult result = imposterize->Execute(NewMesh(), settings);
    EXPECT_TRUE(result.Success) << Log();
    const IMeshvaneTexturePage* opacity =
        result.Success && result.ImposterMaterial ? result.ImposterMaterial->GetTexturePage("Opacity") : nullptr;
    EXPECT_NE(opacity, nullptr);
    std::optional<uint64_t> opaque;
    if (opacity) {
      opaque = 0;
      for (uint32_t y = 0; y < opacity->GetHeight(); ++y)
        for (uint32_t x = 0; x < opacity->GetWidth(); ++x) *opaque += opacity->GetPixel(x, y).a == 1.0f;
    }
    sdk->DeallocImposterizeOperation(imposterize);
    sdk->DeallocMaterialData(data);
    return opaque;
  }
};

// Baking a scan onto its decimated self finds the source for all but a few texels at every scale,
// and the ambient occlusion page is the same picture (the host's bias scaled with the mesh).
TEST_F(UnitScaleRaysHostTest, SelfBakeFindsTheSourceForAlmostEveryTexelAtEveryScale) {
  std::vector<SelfBake> bakes;
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    IMeshvaneMesh* scan = Scan(scale.factor);
    IMeshvaneMesh* target = Decimated(scan);
    bakes.push_back(Bake(scan, target, scale.factor));
    const SelfBake& baked = bakes.back();
    const uint64_t covered = baked.hitTexels + baked.missedTexels;
    EXPECT_GT(covered, 256u * 256u / 4);
    EXPECT_LT(double(baked.missedTexels), 0.01 * double(covered)) << baked.missedTexels << " of " << covered;
  }
  const SelfBake& reference = bakes[2];
  for (size_t k = 0; k < bakes.size(); ++k) {
    SCOPED_TRACE(kScales[k].name);
    ASSERT_EQ(bakes[k].ambientOcclusion.size(), reference.ambientOcclusion.size());
    uint64_t differing = 0, open = 0;
    for (size_t t = 0; t < reference.ambientOcclusion.size(); ++t) {
      differing += std::abs(int(bakes[k].ambientOcclusion[t]) - int(reference.ambientOcclusion[t])) > 8;
      open += bakes[k].ambientOcclusion[t] != 0;
    }
    EXPECT_GT(open, reference.ambientOcclusion.size() / 2);
    EXPECT_LT(double(differing), 0.01 * double(reference.ambientOcclusion.size()));
  }
}

// Automatic views see only the outer of three nested boxes, whatever the unit.
TEST_F(UnitScaleRaysHostTest, OcclusionCullRemovesBothInnerBoxesAtEveryScale) {
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    IMeshvaneMesh* boxes = NewMesh();
    FillNestedBoxes(boxes, scale.factor);
    IMeshvaneMesh* output = NewMesh();
    IOcclusionCullOperation* cull = sdk->AllocOcclusionCullOperation();
    OcclusionCullSettings settings;
    settings.AutomaticViewResolution = 64;
    const OcclusionCullResult result = cull->Execute(boxes, output, settings);
    sdk->DeallocOcclusionCullOperation(cull);
    EXPECT_TRUE(result.Success) << Log();
    EXPECT_EQ(result.CulledFaceCount, 24u);
    ASSERT_EQ(FaceCount(output), 12u);
    // What is left is the outer box.
    uint64_t count = 0;
    const Vec3* p = output->GetVertexPositions(&count);
    for (uint64_t v = 0; v < count; ++v)
      EXPECT_EQ(std::max({std::fabs(p[v].x), std::fabs(p[v].y), std::fabs(p[v].z)}), scale.factor);
  }
  EXPECT_EQ(Log(), "");
}

// A box imposter of the scan covers the same texels at every scale, the host's padding given in
// its own units.
TEST_F(UnitScaleRaysHostTest, BoxImposterCoversTheSameTexelsAtEveryScale) {
  std::vector<uint64_t> covered;
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    const std::optional<uint64_t> opaque = BoxImposterOpaqueTexels(scale.factor);
    ASSERT_TRUE(opaque.has_value());
    covered.push_back(*opaque);
  }
  EXPECT_GT(covered[2], 256u * 256u / 8);
  for (size_t k = 0; k < covered.size(); ++k)
    EXPECT_NEAR(double(covered[k]), double(covered[2]), 0.02 * double(covered[2])) << kScales[k].name;
}

}  // namespace
