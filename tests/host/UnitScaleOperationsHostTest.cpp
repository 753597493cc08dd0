// The operations of the public header that measure lengths, and that no other unit-scale test
// covers, on the same geometry stored in different units: 2^-10 (a sub-millimetre part in metres),
// 1, 2^10 (a metre-sized part in millimetres) and 2^17 (a large scene in millimetres). Powers of
// two scale float positions exactly, so an operation that measures its geometry only relative to
// itself gives the same answer at every scale, up to the scale. Lengths the host gives (biases,
// thresholds, deviations) are given in the mesh's units, scaled with it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "HostLibrary.h"
#include "HostMeshScale.h"
#include "ScratchFolder.h"

using namespace Meshvane;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;
using Color = MeshvaneColorRGBA<float>;

struct UnitScale {
  const char* name;
  float factor;
};
const UnitScale kScales[] = {{"TwoToMinus10", 0x1p-10f}, {"One", 1.0f}, {"TwoTo10", 0x1p10f}, {"TwoTo17", 0x1p17f}};
constexpr size_t kReference = 1;  // the scale 1

using hosttest::ScalePositions;

// How far one page is from another of the same size: the texels at which some component differs
// by more than `tolerance` (components read as floats in 0..1).
uint64_t TexelsApart(const IMeshvaneTexturePage* a, const IMeshvaneTexturePage* b, float tolerance) {
  uint64_t apart = 0;
  for (uint32_t y = 0; y < a->GetHeight(); ++y) {
    for (uint32_t x = 0; x < a->GetWidth(); ++x) {
      const Color p = a->GetPixel(x, y), q = b->GetPixel(x, y);
      apart += std::fabs(p.r - q.r) > tolerance || std::fabs(p.g - q.g) > tolerance ||
               std::fabs(p.b - q.b) > tolerance || std::fabs(p.a - q.a) > tolerance;
    }
  }
  return apart;
}

class UnitScaleOperationsHostTest : public hosttest::HostMeshTest {
 protected:
  void TearDown() override {
    for (IMeshvaneMaterialData* data : materialData) sdk->DeallocMaterialData(data);
    HostMeshTest::TearDown();
  }
  IMeshvaneMaterialData* NewMaterialData() {
    materialData.push_back(sdk->AllocMaterialData());
    return materialData.back();
  }
  // The bumpy torus of n x n quads (2 n^2 triangles), smooth normals and its (s, t) layout.
  IMeshvaneMesh* Torus(uint32_t n, float factor, double amplitude = 1.0) {
    IMeshvaneMesh* mesh = NewMesh();
    generated::FillBumpyTorus(mesh, n, amplitude);
    ScalePositions(mesh, factor);
    return mesh;
  }

  std::vector<IMeshvaneMaterialData*> materialData;
};

// ---- the bake ----

// One bake per scale of a bumpy torus onto a smooth one: the pages by name, the target's colour
// set 0 and its skin weights. Every built-in kind at once; the rays' lengths are fractions of the
// source's size, the occlusion biases the host's lengths. The Curvature page's gain stays as it
// is: the page compares the normals of neighbouring texels, a measure without a unit.
struct ScaledBake {
  bool success = false;
  std::vector<std::pair<std::string, const IMeshvaneTexturePage*>> pages;
  std::vector<Color> colors;
  std::vector<MeshvaneJointWeight> weights;
};

// The pages agree to the last step of their encoding; the colours and weights the bake gives the
// target's vertices are the same.
TEST_F(UnitScaleOperationsHostTest, BakePagesOfEveryKindAreTheSameAtEveryScale) {
  std::vector<ScaledBake> bakes;
  std::vector<IBakeOperation*> operations;
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    IMeshvaneMesh* source = Torus(48, scale.factor);
    uint64_t wedges = 0;
    source->GetWedgeIndices(&wedges);
    source->ResizeWedgeColors(0, wedges);
    Color* colors = source->GetWedgeColors(0);
    const MeshvaneVector2<float>* uv = source->GetWedgeTexCoords(0);
    for (uint64_t w = 0; w < wedges; ++w) colors[w] = Color(uv[w].x, uv[w].y, 0.5f, 1.0f);
    // Two joints, joint 1 weighing more towards +x.
    uint64_t vertexCount = 0;
    const Vec3* p = source->GetVertexPositions(&vertexCount);
    IMeshvaneSkinnedVertexData* skin = source->GetSkinnedVertexData();
    skin->Resize(uint32_t(vertexCount), 2);
    for (uint32_t v = 0; v < vertexCount; ++v) {
      const float w1 = 0.5f + 0.5f * p[v].x / std::sqrt(p[v].x * p[v].x + p[v].y * p[v].y);
      const MeshvaneJointWeight row[2] = {{0, 1.0f - w1}, {1, w1}};
      skin->SetVertexWeights(row, v);
    }
    IMeshvaneMesh* target = Torus(12, scale.factor, 0.0);

    IMeshvaneMaterialData* data = NewMaterialData();
    data->SetDefaultTexturePageSize(64, 64);
    IBakeOperation* bake = sdk->AllocBakeOperation();
    operations.push_back(bake);
    bake->SetMaterialData(data);
    BakeSettings settings;
    BakeOutputSettings& o = settings.OutputSettings;
    for (bool* k : {&o.NormalTangentSpace, &o.NormalObjectSpace, &o.MeshID, &o.VertexColor, &o.AmbientOcclusion,
                    &o.BentNormals, &o.Thickness, &o.Displacement, &o.Position, &o.Curvature, &o.Transfer,
                    &o.Barycentric, &o.Opacity})
      *k = true;
    o.VertexColorPageNames[0] = "AmbientOcclusion";
    // The host's lengths in its units; fixed direction windows, so that the pages repeat.
    o.AmbientOcclusionRays.Bias *= scale.factor;
    o.ThicknessRays.Bias *= scale.factor;
    o.AmbientOcclusionRays.RandomRotation = o.ThicknessRays.RandomRotation = false;
    const BakeResult result = bake->Execute(source, target, settings);
    EXPECT_TRUE(result.Success) << Log();
    ScaledBake baked;
    baked.success = result.Success && result.BakeMaterial;
    if (baked.success) {
      for (uint32_t k = 0; k < result.BakeMaterial->GetTexturePageCount(); ++k) {
        const IMeshvaneTexturePage* page = result.BakeMaterial->GetTexturePageAtIndex(k);
        baked.pages.emplace_back(page->GetName(), page);
      }
      uint64_t count = 0;
      const Color* out = target->GetWedgeColors(0, &count);
      baked.colors.assign(out, out + count);
      const MeshvaneJointWeight* weights = target->GetSkinnedVertexData()->GetData(&count);
      baked.weights.assign(weights, weights + count);
    }
    bakes.push_back(std::move(baked));
  }
  const ScaledBake& reference = bakes[kReference];
  ASSERT_TRUE(reference.success);
  for (size_t s = 0; s < bakes.size(); ++s) {
    SCOPED_TRACE(kScales[s].name);
    ASSERT_TRUE(bakes[s].success);
    ASSERT_EQ(bakes[s].pages.size(), reference.pages.size());
    for (size_t k = 0; k < reference.pages.size(); ++k) {
      const IMeshvaneTexturePage* page = bakes[s].pages[k].second;
      const IMeshvaneTexturePage* base = reference.pages[k].second;
      ASSERT_EQ(bakes[s].pages[k].first, reference.pages[k].first);
      ASSERT_EQ(page->GetWidth(), base->GetWidth());
      EXPECT_EQ(TexelsApart(page, base, 1.0f / 255.0f), 0u) << reference.pages[k].first;
    }
    ASSERT_EQ(bakes[s].colors.size(), reference.colors.size());
    float colorApart = 0.0f;
    for (size_t w = 0; w < reference.colors.size(); ++w)
      colorApart = std::max(colorApart, std::fabs(bakes[s].colors[w].r - reference.colors[w].r));
    ASSERT_EQ(bakes[s].weights.size(), reference.weights.size());
    float weightApart = 0.0f;
    for (size_t w = 0; w < reference.weights.size(); ++w)
      weightApart = std::max(weightApart, std::fabs(bakes[s].weights[w].Weight - reference.weights[w].Weight));
    EXPECT_LE(colorApart, 1e-6f);
    EXPECT_LE(weightApart, 1e-6f);
  }
  for (IBakeOperation* bake : operations) sdk->DeallocBakeOperation(bake);
}

// ---- the skeleton optimize ----

// A chain of joints with bones of 1, 0.05, 0.5 and 0.02 and a short leaf beside it: the leaves
// whose bone is at most 0.1 (in the skeleton's units) merge into their parents at every scale.
TEST_F(UnitScaleOperationsHostTest, SkeletonOptimizeMergesTheSameShortBonesAtEveryScale) {
  std::vector<std::vector<uint32_t>> removed;
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    IMeshvaneSkeleton* skeleton = sdk->AllocSkeleton();
    const MeshvaneQuaternion identity{0, 0, 0, 1};
    const Vec3 one(1, 1, 1);
    const float bones[] = {0.0f, 1.0f, 0.05f, 0.5f, 0.02f};
    for (int32_t j = 0; j < 5; ++j)
      skeleton->AddJoint(j - 1, j, Vec3(0, bones[j] * scale.factor, 0), identity, one, "chain", nullptr);
    skeleton->AddJoint(1, 5, Vec3(0.03f * scale.factor, 0, 0), identity, one, "leaf", nullptr);
    IMeshvaneMesh* input = Torus(8, scale.factor);
    uint64_t vertexCount = 0;
    input->GetVertexPositions(&vertexCount);
    IMeshvaneSkinnedVertexData* skin = input->GetSkinnedVertexData();
    skin->Resize(uint32_t(vertexCount), 2);
    for (uint32_t v = 0; v < vertexCount; ++v) {
      const MeshvaneJointWeight row[2] = {{int32_t(v % 6), 0.75f}, {int32_t((v + 1) % 6), 0.25f}};
      skin->SetVertexWeights(row, v);
    }
    ISkeletonOptimizeOperation* operation = sdk->AllocSkeletonOptimizeOperation();
    SkeletonOptimizeSettings settings;
    settings.JointDistanceThreshold = 0.1f * scale.factor;
    const SkeletonOptimizeResult result = operation->Execute(skeleton, input, NewMesh(), settings);
    EXPECT_TRUE(result.Success) << Log();
    removed.emplace_back(result.RemovedJointIndices, result.RemovedJointIndices + result.RemovedJointIndexCount);
    sdk->DeallocSkeletonOptimizeOperation(operation);
    sdk->DeallocSkeleton(skeleton);
  }
  EXPECT_FALSE(removed[kReference].empty());
  for (size_t s = 0; s < removed.size(); ++s) EXPECT_EQ(removed[s], removed[kReference]) << kScales[s].name;
}

// ---- the mesh merge ----

// A bumpy torus and a cylinder on two materials, each with a checker page, merged into 128 x 128
// with every shell brought to one texel density by surface area and visibility weighing in: the
// same layout and the same merged page at every scale.
TEST_F(UnitScaleOperationsHostTest, MeshMergeLaysOutAndComposesAlikeAtEveryScale) {
  struct Merged {
    std::vector<Vec2> layout;
    std::vector<Vec3> positions;
    const IMeshvaneTexturePage* page = nullptr;
  };
  std::vector<Merged> merges;
  std::vector<IMeshMergeOperation2*> operations;
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    IMeshvaneMaterialData* data = NewMaterialData();
    data->SetDefaultTexturePageSize(128, 128);
    data->SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                            TexturePagePixelType::RGBA);
    for (int32_t id = 0; id < 2; ++id) {
      IMeshvaneTexturePage* page = data->AddMaterial(id ? "Cylinder" : "Torus", id)->AddTexturePage(
          "Color", TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
      page->Allocate(32, 32);
      for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
          page->SetPixel(x, y, ((x / 4 + y / 4) % 2) ? Color(1, 0.5f * float(id), 0, 1) : Color(0, 0, 1, 1));
    }
    IMeshvaneMesh* torus = Torus(16, scale.factor);
    IMeshvaneMesh* cylinder = NewMesh();
    generated::FillCylinder(cylinder, 16, 4, 0.4f, 1.2f);
    ScalePositions(cylinder, scale.factor);
    uint64_t faces = 0;
    int32_t* materials = cylinder->GetFaceMaterialIndices(&faces);
    std::fill(materials, materials + faces, 1);
    IMeshMergeOperation2* merge = sdk->AllocMeshMergeOperation();
    operations.push_back(merge);
    merge->SetMaterialData(data);
    EXPECT_TRUE(merge->AddMesh(torus));
    EXPECT_TRUE(merge->AddMesh(cylinder));
    MeshMergeSettings settings;
    settings.NormalizeShellTexelDensity = true;
    settings.VisibilityImportance = 3;
    IMeshvaneMesh* output = NewMesh();
    const MeshMergeResult result = merge->Execute(output, settings);
    EXPECT_TRUE(result.Success) << Log();
    Merged merged;
    uint64_t count = 0;
    const Vec2* uv = output->GetWedgeTexCoords(0, &count);
    merged.layout.assign(uv, uv + count);
    const Vec3* p = output->GetVertexPositions(&count);
    for (uint64_t v = 0; v < count; ++v) merged.positions.push_back(p[v] / scale.factor);
    merged.page = result.Success && result.MergeMaterial ? result.MergeMaterial->GetTexturePage("Color") : nullptr;
    merges.push_back(std::move(merged));
  }
  const Merged& reference = merges[kReference];
  ASSERT_NE(reference.page, nullptr);
  ASSERT_FALSE(reference.layout.empty());
  for (size_t s = 0; s < merges.size(); ++s) {
    SCOPED_TRACE(kScales[s].name);
    ASSERT_EQ(merges[s].layout.size(), reference.layout.size());
    float apart = 0.0f;
    for (size_t w = 0; w < reference.layout.size(); ++w)
      apart = std::max({apart, std::fabs(merges[s].layout[w].x - reference.layout[w].x),
                        std::fabs(merges[s].layout[w].y - reference.layout[w].y)});
    EXPECT_LE(apart, 1e-6f);
    ASSERT_EQ(merges[s].positions.size(), reference.positions.size());
    EXPECT_TRUE(merges[s].positions == reference.positions);
    ASSERT_NE(merges[s].page, nullptr);
    EXPECT_EQ(TexelsApart(merges[s].page, reference.page, 1.0f / 255.0f), 0u);
  }
  for (IMeshMergeOperation2* merge : operations) sdk->DeallocMeshMergeOperation(merge);
}

// ---- files, the one-call optimize and the repair ----

// Positions go through the native file bit for bit at every scale.
TEST_F(UnitScaleOperationsHostTest, NativeFileKeepsPositionsBitForBitAtEveryScale) {
  meshtest::ScratchFolder folder;
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    IMeshvaneMesh* mesh = Torus(16, scale.factor);
    const std::string path = folder / (std::string(scale.name) + ".mvme");
    ASSERT_TRUE(mesh->WriteNativeFile(path.c_str(), nullptr)) << Log();
    IMeshvaneMesh* read = sdk->LoadSerializedMesh(path.c_str(), 0);
    ASSERT_NE(read, nullptr) << Log();
    meshes.push_back(read);
    uint64_t written = 0, readBack = 0;
    const Vec3* a = mesh->GetVertexPositions(&written);
    const Vec3* b = read->GetVertexPositions(&readBack);
    ASSERT_EQ(readBack, written);
    EXPECT_TRUE(std::equal(a, a + written, b));
  }
}

// The one-call optimize with a weld and a t-junction pass in the mesh's units: the same faces at
// every scale, the positions scaled.
TEST_F(UnitScaleOperationsHostTest, OneCallOptimizeWeldsAndReducesAlikeAtEveryScale) {
  std::vector<std::vector<Vec3>> outputs;
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    IMeshvaneMesh* output = NewMesh();
    OptimizeSettings settings;
    settings.AlgorithmStrategy = uint32_t(OptimizeAlgorithmStrategy::PositionOnly);
    settings.TargetTriangleRatio = 0.25f;
    settings.WeldThreshold = 0.01f * scale.factor;
    settings.TJunctionThreshold = 0.001f * scale.factor;
    const OptimizeResult result = sdk->OptimizeMesh(Torus(32, scale.factor), output, settings);
    EXPECT_TRUE(result.Success) << Log();
    uint64_t count = 0;
    const Vec3* p = output->GetVertexPositions(&count);
    outputs.emplace_back();
    for (uint64_t v = 0; v < count; ++v) outputs.back().push_back(p[v] / scale.factor);
  }
  ASSERT_FALSE(outputs[kReference].empty());
  for (size_t s = 0; s < outputs.size(); ++s) {
    SCOPED_TRACE(kScales[s].name);
    ASSERT_EQ(outputs[s].size(), outputs[kReference].size());
    float apart = 0.0f;
    for (size_t v = 0; v < outputs[s].size(); ++v)
      apart = std::max(apart, (outputs[s][v] - outputs[kReference][v]).Length());
    EXPECT_LE(apart, 1e-5f);
  }
}

// RepairAttributes computes the same normals and tangent frames at every scale.
TEST_F(UnitScaleOperationsHostTest, RepairAttributesRecomputesTheSameFramesAtEveryScale) {
  struct Frames {
    std::vector<Vec3> normals, tangents, binormals;
  };
  std::vector<Frames> frames;
  for (const UnitScale& scale : kScales) {
    SCOPED_TRACE(scale.name);
    IMeshvaneMesh* mesh = Torus(16, scale.factor);
    mesh->ResizeWedgeNormals(0);
    mesh->ResizeWedgeTangents(0);
    mesh->ResizeWedgeBinormals(0);
    ASSERT_TRUE(mesh->RepairAttributes()) << Log();
    EXPECT_TRUE(mesh->IsValid());
    uint64_t count = 0;
    Frames f;
    const Vec3* n = mesh->GetWedgeNormals(&count);
    f.normals.assign(n, n + count);
    const Vec3* t = mesh->GetWedgeTangents(&count);
    f.tangents.assign(t, t + count);
    const Vec3* b = mesh->GetWedgeBinormals(&count);
    f.binormals.assign(b, b + count);
    frames.push_back(std::move(f));
    sdk->ClearLog();
  }
  for (size_t s = 0; s < frames.size(); ++s) {
    SCOPED_TRACE(kScales[s].name);
    float apart = 0.0f;
    const auto compare = [&](const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
      ASSERT_EQ(a.size(), b.size());
      for (size_t w = 0; w < a.size(); ++w) apart = std::max(apart, (a[w] - b[w]).Length());
    };
    compare(frames[s].normals, frames[kReference].normals);
    compare(frames[s].tangents, frames[kReference].tangents);
    compare(frames[s].binormals, frames[kReference].binormals);
    EXPECT_LE(apart, 1e-6f);
  }
}

// The largest distance from a position read back from WriteOBJ's file to the mesh's nearest
// vertex, as a share of the torus's radius (1.35 times the scale).
double ObjPositionError(IMeshvaneMesh* mesh, float factor) {
  meshtest::ScratchFolder folder;
  const std::string path = folder / "torus.obj";
  EXPECT_TRUE(mesh->WriteOBJ(path.c_str()));
  std::istringstream text(meshtest::ReadBytes(path));
  uint64_t count = 0;
  const Vec3* p = mesh->GetVertexPositions(&count);
  double worst = 0.0;
  uint64_t read = 0;
  for (std::string line; std::getline(text, line);) {
    float x, y, z;
    if (std::sscanf(line.c_str(), "v %f %f %f", &x, &y, &z) != 3) continue;
    ++read;
    double nearest = 1e300;
    for (uint64_t k = 0; k < count; ++k) nearest = std::min(nearest, double((Vec3(x, y, z) - p[k]).Length()));
    worst = std::max(worst, nearest / (1.35 * double(factor)));
  }
  EXPECT_GE(read, count);
  return worst;
}

// From a unit size up, the positions of an OBJ file keep the same share of the mesh's size. Below
// it they cannot: WriteOBJ writes "v %f %f %f", six decimals whatever the mesh's size, which is the
// text the library has always written and the header says so (at 2^-10 the positions read back are
// off by up to 6.2e-4 of the torus's radius, against 5.6e-7 at scale 1 and 0 from 2^10 up).
TEST_F(UnitScaleOperationsHostTest, ObjFileKeepsPositionsToTheSameShareOfTheMeshFromUnitSizeUp) {
  for (const UnitScale& scale : kScales) {
    if (scale.factor < 1.0f) continue;
    SCOPED_TRACE(scale.name);
    EXPECT_LT(ObjPositionError(Torus(16, scale.factor), scale.factor), 1e-6);
  }
}

}  // namespace
