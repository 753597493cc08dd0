// The vertex attribute transfer against analytic references: colours of an affine function on a
// sphere, a source page at hits found by a search over every triangle, and skin weights linear
// along a cylinder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "bake/BakeOperation.h"

using namespace Meshvane;
using namespace baketest;
using namespace generated;

namespace {

using Color = MeshvaneColorRGBA<float>;

Color Affine(const Vec3& p) { return Color(0.5f + 0.5f * p.x, 0.5f + 0.5f * p.y, 0.5f + 0.5f * p.z, 1.0f); }

class VertexAttributeAccuracyTest : public meshtest::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    materialData.SetDefaultTexturePageSize(64, 64);
    settings.OutputSettings.SuperSampling = 0;
    operation.SetMaterialData(&materialData);
  }
  MeshvaneMaterialData materialData;
  BakeSettings settings;
  BakeOperation operation{nullptr};
};

TEST_F(VertexAttributeAccuracyTest, SphereColoursMatchTheAffineFunctionOnTheRadialLine) {
  MeshvaneMesh source, target;
  FillSeamedUvSphere(&source, 200, 100, 1.0f);
  ASSERT_EQ(source.GetFaceCount(), 40000u);
  source.WedgeColors[0].resize(source.GetWedgeCount());
  for (uint32_t w = 0; w < source.GetWedgeCount(); ++w)
    source.WedgeColors[0][w] = Affine(source.VertexPositions[source.WedgeIndices[w]]);
  FillCubeSphere(&target, 8, 1.0f, 32, 2);
  ASSERT_EQ(target.GetFaceCount(), 768u);
  ASSERT_TRUE(operation.Execute(&source, &target, settings).Success) << TakeLog();
  ASSERT_EQ(target.WedgeColors[0].size(), target.GetWedgeCount());
  float largest = 0.0f;
  for (uint32_t w = 0; w < target.GetWedgeCount(); ++w) {
    Vec3 p = target.VertexPositions[target.WedgeIndices[w]];
    p.Normalize();
    const Color expected = Affine(p), c = target.WedgeColors[0][w];
    largest = std::max({largest, std::fabs(c.r - expected.r), std::fabs(c.g - expected.g),
                        std::fabs(c.b - expected.b), std::fabs(c.a - expected.a)});
  }
  EXPECT_LT(largest, 2e-4f);
}

// The hit of a wedge's ray pair found by testing every source triangle (double precision, facing
// test on the face normal): the outer ray's hit nearest its start, else the inner ray's hit
// nearest its end. False when both miss.
bool SearchWedgeHit(const MeshvaneMesh& source, const Vec3& p, const Vec3& n, float outward, float inward,
                    uint32_t& face, Vec3d& barycentric) {
  const auto cast = [&](const Vec3& from, const Vec3& to, bool nearStart) {
    const Vec3d o(from.x, from.y, from.z), d = Vec3d(to.x, to.y, to.z) - o;
    double best = -1.0;
    for (uint32_t f = 0; f < source.GetFaceCount(); ++f) {
      const Vec3& a = source.VertexPositions[source.WedgeIndices[3 * f]];
      const Vec3& b = source.VertexPositions[source.WedgeIndices[3 * f + 1]];
      const Vec3& c = source.VertexPositions[source.WedgeIndices[3 * f + 2]];
      const Vec3d a0(a.x, a.y, a.z), e1 = Vec3d(b.x, b.y, b.z) - a0, e2 = Vec3d(c.x, c.y, c.z) - a0;
      const Vec3d normal = e1.Cross(e2);
      if (normal.Dot(Vec3d(n.x, n.y, n.z)) < 0.0) continue;
      const Vec3d q = d.Cross(e2);
      const double det = e1.Dot(q);
      if (det == 0.0) continue;
      const Vec3d s = o - a0;
      const double u = s.Dot(q) / det;
      const Vec3d r = s.Cross(e1);
      const double v = d.Dot(r) / det;
      const double t = e2.Dot(r) / det;
      if (u < 0.0 || v < 0.0 || u + v > 1.0 || t < 0.0 || t > 1.0) continue;
      const double score = nearStart ? 1.0 - t : t;
      if (score > best) {
        best = score;
        face = f;
        barycentric = Vec3d(1.0 - u - v, u, v);
      }
    }
    return best >= 0.0;
  };
  return cast(p + n * outward, p - n * 0.01f, true) || cast(p - n * inward, p + n * 0.01f, false);
}

TEST_F(VertexAttributeAccuracyTest, ANamedSourcePageIsSampledAtTheHitsSourceCoordinates) {
  MeshvaneMesh source, target;
  FillSeamedUvSphere(&source, 40, 25, 1.0f);
  FillCubeSphere(&target, 8, 1.0f, 32, 2);
  // A page that varies along v only (the seam at u = 0 and 1 then does not matter).
  MeshvaneMaterial* material = materialData.AddMaterial("Source", 0);
  TexturePage* page = material->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::Float32,
                                               TexturePagePixelType::RGBA);
  page->Allocate(4, 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 4; ++x) page->SetPixel(x, y, Color(y / 63.0f, 1.0f - y / 63.0f, 0.25f, 1.0f));
  settings.OutputSettings.VertexColorPageNames[1] = "Color";
  ASSERT_TRUE(operation.Execute(&source, &target, settings).Success) << TakeLog();
  ASSERT_EQ(target.WedgeColors[1].size(), target.GetWedgeCount());

  const float radius = 1.0f;  // the bounding sphere of the unit sphere
  const float outward = 2.0f * radius * settings.FrontRayLengthScale;
  const float inward = 2.0f * radius * settings.BackRayLengthScale;
  const bool flipV = source.GetMeshFormatType() == 1;
  for (uint32_t w = 0; w < target.GetWedgeCount(); ++w) {
    uint32_t face = 0;
    Vec3d b;
    ASSERT_TRUE(SearchWedgeHit(source, target.VertexPositions[target.WedgeIndices[w]], target.WedgeNormals[w],
                               outward, inward, face, b))
        << w;
    const Vec2* uv = source.WedgeTexCoords[0].data() + 3 * size_t(face);
    const Vec2 at = uv[0] * float(b.x) + uv[1] * float(b.y) + uv[2] * float(b.z);
    const Color expected = page->SampleBilinear(at, flipV), c = target.WedgeColors[1][w];
    EXPECT_NEAR(c.r, expected.r, 1e-4f) << w;
    EXPECT_NEAR(c.g, expected.g, 1e-4f) << w;
    EXPECT_FLOAT_EQ(c.b, 0.25f) << w;
  }
}

TEST_F(VertexAttributeAccuracyTest, CylinderSkinWeightsFollowTheHeight) {
  MeshvaneMesh source, target, box;
  // Source: z from -1 to 1, w1 = (z + 1) / 2 and w0 = 1 - w1.
  FillCylinder(&source, 100, 100, 1.0f, 2.0f);
  ASSERT_EQ(source.GetFaceCount(), 20000u);
  for (Vec3& p : source.VertexPositions) p.z -= 1.0f;
  source.SkinnedVertexData.Resize(source.GetVertexCount(), 2);
  for (uint32_t v = 0; v < source.GetVertexCount(); ++v) {
    const float w1 = (source.VertexPositions[v].z + 1.0f) / 2.0f;
    source.SkinnedVertexData.AssignVertexWeights(v, {{0, 1.0f - w1}, {1, w1}});
  }
  // Target: 0.5% inside, rings at z = -0.9, -0.7, ..., 1.5; those above 1 are beyond every ray.
  FillCylinder(&target, 24, 12, 0.995f, 2.4f);
  for (Vec3& p : target.VertexPositions) p.z -= 0.9f;
  const uint32_t cylinderVertices = target.GetVertexCount();
  // A detached ball inside the tube, out of the rays' reach.
  FillSeamedUvSphere(&box, 8, 6, 0.1f);
  for (Vec3& p : box.VertexPositions) p.z += 0.3f;
  AppendFaces(target, box);

  ASSERT_TRUE(operation.Execute(&source, &target, settings).Success) << TakeLog();
  const MeshvaneSkinnedVertexData& weights = target.SkinnedVertexData;
  ASSERT_EQ(weights.VertexCount, target.GetVertexCount());
  ASSERT_EQ(weights.InfluencesPerVertex, 2u);
  for (uint32_t v = 0; v < target.GetVertexCount(); ++v) {
    const float z = target.VertexPositions[v].z;
    // Reached rings: the weights at their height; rings above the source: the top reached ring's
    // (z = 0.9) by propagation; the ball: the nearest source face's, at its own height.
    const float expected = v < cylinderVertices && z > 1.0f ? 0.95f : (z + 1.0f) / 2.0f;
    const MeshvaneJointWeight* w = weights.GetVertexWeights(v);
    ASSERT_EQ(w[0].JointIndex, 0) << v;
    ASSERT_EQ(w[1].JointIndex, 1) << v;
    EXPECT_NEAR(w[1].Weight, expected, 1e-5f) << v << " z " << z;
    EXPECT_NEAR(w[0].Weight + w[1].Weight, 1.0f, 1e-6f) << v;
  }
}

}  // namespace
