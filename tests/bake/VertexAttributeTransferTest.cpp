// The bake's per-vertex outputs: colour sets from baked pages, source pages and source colours,
// the fill of wedges no ray reached, skin weights by rays, propagation and the nearest face, and the
// blend of one face's weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "bake/BakeOperation.h"
#include "bake/VertexAttributeTransfer.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"

using namespace Meshvane;
using namespace baketest;

namespace {

using Color = MeshvaneColorRGBA<float>;

void ExpectColorNear(const Color& actual, const Color& expected, float tolerance, const char* what, uint32_t w) {
  EXPECT_NEAR(actual.r, expected.r, tolerance) << what << " wedge " << w;
  EXPECT_NEAR(actual.g, expected.g, tolerance) << what << " wedge " << w;
  EXPECT_NEAR(actual.b, expected.b, tolerance) << what << " wedge " << w;
  EXPECT_NEAR(actual.a, expected.a, tolerance) << what << " wedge " << w;
}

// Two joints over x: joint 0 weighs 1 - x, joint 1 weighs x.
void SkinAlongX(MeshvaneMesh& mesh) {
  mesh.SkinnedVertexData.Resize(mesh.GetVertexCount(), 2);
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    const float x = mesh.VertexPositions[v].x;
    mesh.SkinnedVertexData.AssignVertexWeights(v, {{0, 1.0f - x}, {1, x}});
  }
}

class VertexAttributeTransferTest : public meshtest::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    materialData.SetDefaultTexturePageSize(32, 32);
    settings.OutputSettings.SuperSampling = 0;
    settings.OutputSettings.CoverageDilation = 0;
    // The target lies 0.02 above the source: the inner ray finds it.
    source = MakeUnitGrid(8);
    target = MakeUnitGrid(4, 0.02f);
  }

  BakeResult Bake(bool withMaterialData = true) {
    operation.SetMaterialData(withMaterialData ? &materialData : nullptr);
    return operation.Execute(&source, &target, settings);
  }

  MeshvaneMaterialData materialData;
  BakeSettings settings;
  BakeOperation operation{nullptr};
  MeshvaneMesh source;
  MeshvaneMesh target;
};

TEST_F(VertexAttributeTransferTest, ColourSetsFromAPageAverageSourcePagesAndSourceColours) {
  settings.OutputSettings.AmbientOcclusion = true;
  settings.OutputSettings.VertexColorPageNames[0] = "AmbientOcclusion";
  settings.OutputSettings.VertexColorPageNames[2] = "Color";
  // Source colours in set 1, an affine function of the position.
  source.WedgeColors[1].resize(source.GetWedgeCount());
  for (uint32_t w = 0; w < source.GetWedgeCount(); ++w) {
    const Vec3& p = source.VertexPositions[source.WedgeIndices[w]];
    source.WedgeColors[1][w] = Color(p.x, p.y, 0.25f, 1.0f);
  }
  // A page of a gradient in the source material.
  MeshvaneMaterial* material = materialData.AddMaterial("Source", 0);
  TexturePage* page = material->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::Float32,
                                               TexturePagePixelType::RGBA);
  page->Allocate(8, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) page->SetPixel(x, y, Color(x / 7.0f, y / 7.0f, 0.5f, 0.75f));
  // Set 3 is not handled: no name and no source colours.
  const std::vector<Color> untouched(target.GetWedgeCount(), Color(0.1f, 0.2f, 0.3f, 0.4f));
  target.WedgeColors[3] = untouched;

  const BakeResult result = Bake();
  ASSERT_TRUE(result.Success) << TakeLog();
  EXPECT_EQ(TakeLog(), "");
  ASSERT_EQ(target.WedgeColors[0].size(), target.GetWedgeCount());
  ASSERT_EQ(target.WedgeColors[1].size(), target.GetWedgeCount());
  ASSERT_EQ(target.WedgeColors[2].size(), target.GetWedgeCount());
  EXPECT_TRUE(target.WedgeColors[3] == untouched);

  // Set 0: per vertex, the mean of the AmbientOcclusion page at its wedges; grey, alpha 1 (the page
  // has no alpha channel).
  const IMeshvaneTexturePage* ao = result.BakeMaterial->GetTexturePage("AmbientOcclusion");
  ASSERT_NE(ao, nullptr);
  std::vector<Color> sums(target.GetVertexCount(), Color(0, 0, 0, 0));
  std::vector<float> counts(target.GetVertexCount(), 0.0f);
  for (uint32_t w = 0; w < target.GetWedgeCount(); ++w) {
    const Color c = ao->SampleBilinear(target.WedgeTexCoords[0][w], false);
    Color& s = sums[target.WedgeIndices[w]];
    s = Color(s.r + c.r, s.g + c.g, s.b + c.b, 0.0f);
    ++counts[target.WedgeIndices[w]];
  }
  for (uint32_t w = 0; w < target.GetWedgeCount(); ++w) {
    const uint32_t v = target.WedgeIndices[w];
    const Color& c = target.WedgeColors[0][w];
    ExpectColorNear(c, Color(sums[v].r / counts[v], sums[v].g / counts[v], sums[v].b / counts[v], 1.0f), 1e-6f,
                    "page average", w);
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.r, c.b);
    EXPECT_GT(c.r, 0.0f);
  }

  for (uint32_t w = 0; w < target.GetWedgeCount(); ++w) {
    const Vec3& p = target.VertexPositions[target.WedgeIndices[w]];
    // Set 1: the source colours interpolated at the hit straight below.
    ExpectColorNear(target.WedgeColors[1][w], Color(p.x, p.y, 0.25f, 1.0f), 1e-5f, "source colours", w);
    // Set 2: the source material's page at the hit's source texture coordinates.
    ExpectColorNear(target.WedgeColors[2][w], page->SampleBilinear(Vec2(p.x, p.y), false), 1e-4f, "source page", w);
  }
}

TEST_F(VertexAttributeTransferTest, ANamedPageWithoutMaterialIsUnsetAndAMissingPageTakesTheDefaultColour) {
  settings.OutputSettings.VertexColorPageNames[1] = "Color";
  settings.OutputSettings.VertexColorPageNames[3] = "Gloss";
  // Without material data nothing is found at the hits: (0, 0, 0, 0), not the missing red.
  ASSERT_TRUE(Bake(false).Success) << TakeLog();
  for (const Color& c : target.WedgeColors[1]) EXPECT_TRUE(c == Color(0, 0, 0, 0));
  for (const Color& c : target.WedgeColors[3]) EXPECT_TRUE(c == Color(0, 0, 0, 0));
  // A material ID that names no material: the same.
  materialData.AddMaterial("Other", 5);
  ASSERT_TRUE(Bake().Success) << TakeLog();
  for (const Color& c : target.WedgeColors[1]) EXPECT_TRUE(c == Color(0, 0, 0, 0));
  // A material without the page: its default colour for the name, typed by the output
  // specification of that name.
  MeshvaneMaterial* material = materialData.AddMaterial("Source", 0);
  material->SetDefaultColor("Gloss", Color(0.25f, 0.5f, 0.75f, 1.0f));
  ASSERT_TRUE(Bake().Success) << TakeLog();
  for (const Color& c : target.WedgeColors[3]) EXPECT_TRUE(c == Color(0.25f, 0.5f, 0.75f, 1.0f));
  for (const Color& c : target.WedgeColors[1])
    EXPECT_TRUE(c == materialData.ResolveDefaultColor(material, "Color", TexturePageType::Color));
}

TEST_F(VertexAttributeTransferTest, WedgesNoRayReachesTakeTheirNeighboursColourOrStayRed) {
  source.WedgeColors[0].assign(source.GetWedgeCount(), Color(0, 1, 0, 1));
  // A second piece of the target far above the source: no ray reaches it, nor any neighbour.
  MeshvaneMesh far = MakeUnitGrid(1, 5.0f);
  AppendFaces(target, far);
  const uint32_t farWedges = far.GetWedgeCount();
  ASSERT_TRUE(Bake().Success) << TakeLog();
  const auto& colors = target.WedgeColors[0];
  for (uint32_t w = 0; w < target.GetWedgeCount(); ++w) {
    const bool isFar = w >= target.GetWedgeCount() - farWedges;
    EXPECT_TRUE(colors[w] == (isFar ? Color(1, 0, 0, 1) : Color(0, 1, 0, 1))) << w;
  }
  EXPECT_EQ(operation._transferStatistics.WedgeSweeps, kMissingWedgeSweeps);
}

// A chain of separate triangles whose wedge indices fall along the chain: triangle k holds wedges
// 3 (n - 1 - k) + (0, 1, 2) at (k, 0), (k + 0.5, 1) and (k + 1, 0), its last corner at the position
// of the first corner of triangle k + 1. A sweep in ascending order fills one triangle: the first
// corner from the co-located wedge, the others from it.
MeshvaneMesh TriangleChain(uint32_t n) {
  std::vector<Vec3> positions(3 * n);
  std::vector<uint32_t> indices(3 * n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t w = 3 * (n - 1 - k);
    positions[w] = Vec3(float(k), 0.0f, 0.0f);
    positions[w + 1] = Vec3(float(k) + 0.5f, 1.0f, 0.0f);
    positions[w + 2] = Vec3(float(k + 1), 0.0f, 0.0f);
    for (uint32_t c = 0; c < 3; ++c) indices[w + c] = w + c;
  }
  return meshtest::MakeMesh(positions, indices);
}

TEST(VertexAttributeSweepsTest, WedgesFillOnePerSweepForSixteenSweeps) {
  const uint32_t n = 20;
  const MeshvaneMesh chain = TriangleChain(n);
  std::vector<std::vector<Color>> runs;
  for (int run = 0; run < 2; ++run) {
    std::vector<Color> colors(chain.GetWedgeCount(), Color(0, 0, 0, 0));
    std::set<uint32_t> missing;
    // Triangle 0 (the last three wedges) was reached.
    for (uint32_t w = 0; w + 3 < chain.GetWedgeCount(); ++w) missing.insert(w);
    for (uint32_t w = chain.GetWedgeCount() - 3; w < chain.GetWedgeCount(); ++w) colors[w] = Color(0, 0, 1, 1);
    EXPECT_EQ(FillMissingWedges(chain, missing, colors), kMissingWedgeSweeps);
    for (uint32_t k = 0; k < n; ++k) {
      const Color expected = k <= kMissingWedgeSweeps ? Color(0, 0, 1, 1) : Color(1, 0, 0, 1);
      for (uint32_t c = 0; c < 3; ++c) EXPECT_TRUE(colors[3 * (n - 1 - k) + c] == expected) << k;
    }
    EXPECT_EQ(missing.size(), 3u * (n - 1 - kMissingWedgeSweeps));
    runs.push_back(colors);
  }
  EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(Color)), 0);
}

// A path a_0 ... a_{n-1} along x with growing gaps (each a_k's nearest neighbour is a_{k-1}), each
// a_k with a partner b_k far above it, vertex indices falling along the path (so a sweep in
// ascending order reaches one step further), and a triangle (c, d, e) hung from a_0 whose vertices
// are each other's nearest neighbours.
struct PropagationChain {
  MeshvaneMesh mesh;
  uint32_t a0, c, d, e;
};

PropagationChain MakePropagationChain(uint32_t n) {
  PropagationChain chain;
  // c, d, e take indices 0, 1, 2; a_k is 3 + 2 (n - 1 - k) + 1 and b_k the index below it.
  std::vector<Vec3> positions(3 + 2 * n);
  const auto a = [&](uint32_t k) { return 3 + 2 * (n - 1 - k) + 1; };
  const auto b = [&](uint32_t k) { return 3 + 2 * (n - 1 - k); };
  float x = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    positions[a(k)] = Vec3(x, 0.0f, 0.0f);
    positions[b(k)] = Vec3(x, 10.0f, 0.0f);
    x += 1.0f + 0.01f * float(k);
  }
  chain.c = 0;
  chain.d = 1;
  chain.e = 2;
  positions[chain.c] = Vec3(0.0f, -5.0f, 0.0f);
  positions[chain.d] = Vec3(0.0f, -5.5f, 0.0f);
  positions[chain.e] = Vec3(-1.0f, -5.5f, 0.0f);
  std::vector<uint32_t> indices;
  for (uint32_t k = 0; k + 1 < n; ++k) indices.insert(indices.end(), {a(k), a(k + 1), b(k)});
  indices.insert(indices.end(), {a(0), chain.c, a(1)});
  indices.insert(indices.end(), {chain.c, chain.d, chain.e});
  chain.mesh = meshtest::MakeMesh(positions, indices);
  chain.a0 = a(0);
  return chain;
}

TEST(VertexAttributeSweepsTest, PropagationStopsAfterSixtyFourSweepsAndTheLastIgnoresMissingNeighbours) {
  const uint32_t n = 70;
  const PropagationChain chain = MakePropagationChain(n);
  std::vector<std::vector<MeshvaneJointWeight>> runs;
  for (int run = 0; run < 2; ++run) {
    MeshvaneSkinnedVertexData weights;
    weights.Resize(chain.mesh.GetVertexCount(), 1);
    weights.AssignVertexWeights(chain.a0, {{7, 1.0f}});
    std::set<uint32_t> missing;
    for (uint32_t v = 0; v < chain.mesh.GetVertexCount(); ++v)
      if (v != chain.a0) missing.insert(v);
    EXPECT_EQ(PropagateSkinWeights(chain.mesh, weights, missing), kMissingVertexSweeps);
    // a_1 ... a_64 (one a sweep) and their partners are reached, a_65 on are not.
    for (uint32_t k = 1; k < n; ++k) {
      const uint32_t a = 3 + 2 * (n - 1 - k) + 1;
      EXPECT_EQ(weights.GetVertexWeights(a)[0].JointIndex, k <= kMissingVertexSweeps ? 7 : -1) << k;
      EXPECT_EQ(missing.count(a), k <= kMissingVertexSweeps ? 0u : 1u) << k;
    }
    // c, d and e wait for each other until the last sweep, which lets c take a_0 and the others c.
    for (const uint32_t v : {chain.c, chain.d, chain.e}) {
      EXPECT_EQ(weights.GetVertexWeights(v)[0].JointIndex, 7) << v;
      EXPECT_EQ(missing.count(v), 0u) << v;
    }
    runs.push_back(weights.JointWeights);
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(MeshvaneJointWeight)), 0);
}

// A source triangle with the given weights on its three corners, and a target of one vertex.
struct BlendCase {
  MeshvaneMesh source = MakeUnitGrid(1);
  MeshvaneSkinnedVertexData target;
  SkinWeightBlendRecord record;

  BlendCase(uint32_t sourceInfluences, uint32_t targetInfluences,
            const std::vector<std::vector<MeshvaneJointWeight>>& corners) {
    source.SkinnedVertexData.Resize(source.GetVertexCount(), sourceInfluences);
    for (uint32_t c = 0; c < 3; ++c) source.SkinnedVertexData.AssignVertexWeights(source.WedgeIndices[c], corners[c]);
    target.Resize(1, targetInfluences);
    record.SourceMesh = &source;
    record.SourceWeights = &source.SkinnedVertexData;
    record.TargetWeights = &target;
  }
  const MeshvaneJointWeight* Weights() const { return target.GetVertexWeights(0); }
};

TEST(BlendSkinWeightsTest, FiveJointsAreReducedToTwoByTheirSummedWeights) {
  // Sums: joint 1: 0.9 + 0.2 = 1.1, joint 2: 0.1, joint 3: 0.8, joint 4: 0.3, joint 5: 0.7.
  BlendCase blend(2, 2, {{{1, 0.9f}, {2, 0.1f}}, {{3, 0.8f}, {1, 0.2f}}, {{5, 0.7f}, {4, 0.3f}}});
  BlendSkinWeightsFromFace(blend.record, 0, 0, Vec3(0.5f, 0.25f, 0.25f));
  // Joints 2, 4 and 5 go; joints 1 and 3 remain, ascending, blended.
  EXPECT_EQ(blend.Weights()[0].JointIndex, 1);
  EXPECT_FLOAT_EQ(blend.Weights()[0].Weight, 0.5f * 0.9f + 0.25f * 0.2f);
  EXPECT_EQ(blend.Weights()[1].JointIndex, 3);
  EXPECT_FLOAT_EQ(blend.Weights()[1].Weight, 0.25f * 0.8f);
  blend.target.NormalizeWeights();
  EXPECT_FLOAT_EQ(blend.Weights()[0].Weight + blend.Weights()[1].Weight, 1.0f);
}

TEST(BlendSkinWeightsTest, RepeatedBlendsOfOneVertexAverageInPairsInOrder) {
  BlendCase blend(1, 1, {{{2, 1.0f}}, {{2, 1.0f}}, {{2, 1.0f}}});
  const float first = 0.2f, second = 0.6f, third = 1.0f;
  for (const float w : {first, second, third}) {
    for (uint32_t v = 0; v < 3; ++v)
      blend.source.SkinnedVertexData.AssignVertexWeights(blend.source.WedgeIndices[v], {{2, w}});
    BlendSkinWeightsFromFace(blend.record, 0, 0, Vec3(0.2f, 0.3f, 0.5f));
  }
  EXPECT_EQ(blend.Weights()[0].JointIndex, 2);
  EXPECT_FLOAT_EQ(blend.Weights()[0].Weight, ((first + second) / 2.0f + third) / 2.0f);
}

TEST(BlendSkinWeightsTest, SumsThatOverflowOrAreNotANumberStillRemoveAJoint) {
  // Every sum is +infinity: none is strictly smaller, the first goes.
  BlendCase overflow(2, 1, {{{0, 3e38f}, {1, 3e38f}}, {{0, 3e38f}, {1, 3e38f}}, {{0, 3e38f}, {1, 3e38f}}});
  BlendSkinWeightsFromFace(overflow.record, 0, 0, Vec3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(overflow.Weights()[0].JointIndex, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  BlendCase notANumber(2, 1, {{{0, nan}, {1, nan}}, {{0, 0.5f}, {1, 0.5f}}, {{0, 0.5f}, {1, 0.5f}}});
  BlendSkinWeightsFromFace(notANumber.record, 0, 0, Vec3(0.0f, 0.5f, 0.5f));
  EXPECT_EQ(notANumber.Weights()[0].JointIndex, 1);
}

TEST_F(VertexAttributeTransferTest, SkinWeightsByRaysPropagationAndTheNearestFace) {
  SkinAlongX(source);
  // The columns x >= 0.75 of the target rise beyond the skin rays' reach (0.05 x the source's
  // diameter); a detached box-like piece floats far away.
  for (Vec3& p : target.VertexPositions)
    if (p.x >= 0.74f) p.z = 0.5f;
  MeshvaneMesh detached = MakeUnitGrid(1, 3.0f, 0.1f);
  for (Vec3& p : detached.VertexPositions) p.x += 0.8f;
  AppendFaces(target, detached);
  target.SkinnedVertexData.Resize(target.GetVertexCount(), 4);
  target.SkinnedVertexData.AssignVertexWeights(0, {{9, 1.0f}});

  ASSERT_TRUE(Bake().Success) << TakeLog();
  const MeshvaneSkinnedVertexData& weights = target.SkinnedVertexData;
  ASSERT_EQ(weights.InfluencesPerVertex, 2u);
  ASSERT_EQ(weights.VertexCount, target.GetVertexCount());
  const uint32_t gridVertices = 25;
  for (uint32_t v = 0; v < target.GetVertexCount(); ++v) {
    const Vec3& p = target.VertexPositions[v];
    // Reached: the weights at x; raised: those of the nearest reached neighbour, at x = 0.5; the
    // detached piece: the nearest source face's at its x (clamped to the source).
    const float x = v >= gridVertices ? std::min(p.x, 1.0f) : (p.x >= 0.74f ? 0.5f : p.x);
    const MeshvaneJointWeight* w = weights.GetVertexWeights(v);
    EXPECT_EQ(w[0].JointIndex, 0) << v;
    EXPECT_EQ(w[1].JointIndex, x == 0.0f ? -1 : 1) << v;
    EXPECT_NEAR(w[0].Weight, 1.0f - x, 1e-5f) << v;
    EXPECT_NEAR(w[0].Weight + (w[1].JointIndex == -1 ? 0.0f : w[1].Weight), 1.0f, 1e-6f) << v;
  }
}

TEST_F(VertexAttributeTransferTest, SkinTransferNeedsSkinnedSourceAndTheSwitch) {
  target.SkinnedVertexData.Resize(target.GetVertexCount(), 3);
  const std::vector<MeshvaneJointWeight> before = target.SkinnedVertexData.JointWeights;
  ASSERT_TRUE(Bake().Success) << TakeLog();
  EXPECT_EQ(target.SkinnedVertexData.InfluencesPerVertex, 3u);
  SkinAlongX(source);
  settings.OutputSettings.TransferSkinWeights = false;
  ASSERT_TRUE(Bake().Success) << TakeLog();
  EXPECT_EQ(target.SkinnedVertexData.InfluencesPerVertex, 3u);
  EXPECT_EQ(std::memcmp(before.data(), target.SkinnedVertexData.JointWeights.data(),
                        before.size() * sizeof(MeshvaneJointWeight)),
            0);
  EXPECT_TRUE(target.WedgeColors[0].empty());
}

TEST_F(VertexAttributeTransferTest, NonFiniteSourceWeightsAreRefusedAndHugeOnesComplete) {
  SkinAlongX(source);
  const MeshvaneMesh before = target;
  source.SkinnedVertexData.GetVertexWeights(3)[1].Weight = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(Bake().Success);
  EXPECT_EQ(TakeLog(), "ERROR: Source skin weights are not finite.\n");
  EXPECT_FALSE(target.SkinnedVertexData.IsInitialized());
  EXPECT_TRUE(target.VertexPositions == before.VertexPositions);
  // Weights whose sums overflow, over more joints than the target keeps: the run completes.
  for (uint32_t v = 0; v < source.GetVertexCount(); ++v)
    source.SkinnedVertexData.AssignVertexWeights(v, {{int32_t(v % 4), 3e38f}, {int32_t((v + 1) % 4), 3e38f}});
  EXPECT_TRUE(Bake().Success) << TakeLog();
  EXPECT_EQ(target.SkinnedVertexData.VertexCount, target.GetVertexCount());
}

TEST_F(VertexAttributeTransferTest, ColoursAndWeightsDoNotDependOnTheWorkerCount) {
  SkinAlongX(source);
  for (Vec3& p : source.VertexPositions) p.z = 0.01f * std::sin(11.0f * p.x) * std::cos(5.0f * p.y);
  source.WedgeColors[0].resize(source.GetWedgeCount());
  for (uint32_t w = 0; w < source.GetWedgeCount(); ++w)
    source.WedgeColors[0][w] = Color(float(w % 7) / 7.0f, 0.5f, float(w % 3) / 3.0f, 1.0f);
  target = MakeUnitGrid(30, 0.02f);
  MeshvaneMesh reference;
  for (const uint32_t workers : {1u, 16u, 16u, 3u}) {
    MeshvaneMesh run = target;
    operation._tileCount = workers;
    operation.SetMaterialData(&materialData);
    ASSERT_TRUE(operation.Execute(&source, &run, settings).Success) << TakeLog();
    if (reference.GetVertexCount() == 0) {
      reference = run;
      continue;
    }
    ASSERT_EQ(run.WedgeColors[0].size(), reference.WedgeColors[0].size());
    EXPECT_EQ(std::memcmp(run.WedgeColors[0].data(), reference.WedgeColors[0].data(),
                          run.WedgeColors[0].size() * sizeof(Color)),
              0)
        << workers;
    ASSERT_EQ(run.SkinnedVertexData.JointWeights.size(), reference.SkinnedVertexData.JointWeights.size());
    EXPECT_EQ(std::memcmp(run.SkinnedVertexData.JointWeights.data(), reference.SkinnedVertexData.JointWeights.data(),
                          run.SkinnedVertexData.JointWeights.size() * sizeof(MeshvaneJointWeight)),
              0)
        << workers;
  }
}

}  // namespace
