// Sub-shell cutouts through the imposterize operation: billboards of a sphere cut to its silhouette,
// the same cutouts for both MeshFormatTypes, custom geometry whose mirrored and collapsed shells
// stay whole, the clamped resolution, progress, and a failed bake that never cuts with an earlier
// call's page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "CutoutTestSupport.h"
#include "ImposterTestSupport.h"
#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "material/MeshvaneMaterialData.h"
#include "scene/ImposterGeometry.h"
#include "scene/ImposterizeOperation.h"

namespace Meshvane {
namespace {

using cutouttest::TriangleArea;
using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

constexpr uint32_t kPageSide = 512;
constexpr float kRadius = 0.5f;

std::mutex progressMutex;
std::vector<float> progressValues;
void RecordProgress(IImposterizeOperation*, IMeshvaneMesh*, float progress) {
  std::lock_guard<std::mutex> lock(progressMutex);
  progressValues.push_back(progress);
}

class ImposterCutoutTest : public meshtest::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    materialData.SetDefaultTexturePageSize(kPageSide, kPageSide);
    operation.SetMaterialData(&materialData);
    sphere = meshtest::MakeSphere(3);
    for (Vec3& p : sphere.VertexPositions) p = p * kRadius;
    ASSERT_TRUE(operation.AddMesh(&sphere));
    progressValues.clear();
  }

  static ImposterizeSettings CutoutSettings(ImposterType type) {
    ImposterizeSettings settings;
    settings.Type = type;
    settings.SubshellCutout = true;
    settings.SubshellCutoutResolution = 64;
    settings.SubshellCutoutSkipOptimization = true;
    settings.BakeOutput.Opacity = true;
    settings.BakeOutput.NormalObjectSpace = false;
    return settings;
  }

  MeshvaneMaterialData materialData;
  ImposterizeOperation operation{nullptr};
  MeshvaneMesh sphere;
};

// The face's plane axis (0 x, 1 y, 2 z) for faces lying in a plane through the centre.
int PlaneAxis(const MeshvaneMesh& mesh, uint32_t face) {
  const Vec3 n = FacingOf(mesh, face);
  for (int axis = 0; axis < 3; ++axis)
    if (std::fabs(n[axis]) > 0.999f) return axis;
  return -1;
}

// In-plane point of p for the plane of the axis.
Vec2 InPlane(const Vec3& p, int axis) { return Vec2(p[(axis + 1) % 3], p[(axis + 2) % 3]); }

bool Covers(const MeshvaneMesh& mesh, const std::vector<uint32_t>& faces, int axis, const Vec2& q) {
  for (const uint32_t f : faces) {
    const Vec2 a = InPlane(mesh.VertexPositions[mesh.WedgeIndices[3 * f]], axis);
    const Vec2 b = InPlane(mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]], axis);
    const Vec2 c = InPlane(mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]], axis);
    const double s0 = TriangleArea(q, b, c), s1 = TriangleArea(a, q, c), s2 = TriangleArea(a, b, q);
    if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0)) return true;
  }
  return false;
}

// Each billboard quad's cutout lies between the sphere's silhouette disc shrunk by one mask cell
// and grown by one cell and the blur radius, in the quad's own units. The vertex bound also allows
// the page texel through which the bake draws the silhouette and the resampler's reach beyond one
// cell (see the cutout pass tests).
TEST_F(ImposterCutoutTest, BillboardsOfASphereAreCutToItsSilhouette) {
  // The quads uncut first: their texture extents give each one's mask cell in its own units.
  ImposterizeSettings whole = CutoutSettings(ImposterType::Billboard);
  whole.SubshellCutout = false;
  MeshvaneMesh quads;
  ASSERT_TRUE(operation.Execute(&quads, whole).Success) << TakeLog();
  ASSERT_EQ(quads.GetFaceCount(), 12u);
  float cell = 0.0f, blur = 0.0f, texel = 0.0f;
  for (uint32_t q = 0; q < 6; ++q) {
    Vec2 low(1e9f, 1e9f), high(-1e9f, -1e9f);
    float side = 0.0f;
    for (uint32_t w = 6 * q; w < 6 * q + 6; ++w) {
      const Vec2 t = quads.WedgeTexCoords[0][w];
      low = Vec2(std::min(low.x, t.x), std::min(low.y, t.y));
      high = Vec2(std::max(high.x, t.x), std::max(high.y, t.y));
      const Vec3 p = quads.VertexPositions[quads.WedgeIndices[w]];
      side = std::max({side, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    }
    const float extent = std::max(high.x - low.x, high.y - low.y);
    const float unitsPerTexCoord = 2.0f * side / extent;
    cell = std::max(cell, unitsPerTexCoord / std::ceil(64.0f / extent));
    blur = std::max(blur, unitsPerTexCoord * 2.0f / kPageSide);
    texel = std::max(texel, unitsPerTexCoord / kPageSide);
  }

  operation.SetProgressCallback(RecordProgress);
  MeshvaneMesh output;
  const ImposterizeResult result = operation.Execute(&output, CutoutSettings(ImposterType::Billboard));
  ASSERT_TRUE(result.Success) << TakeLog();
  EXPECT_EQ(TakeLog(), "");
  ASSERT_TRUE(output.IsValid());
  EXPECT_TRUE(output.FaceSubMeshIndices.empty());
  EXPECT_GT(output.GetFaceCount(), 6u * 50u);

  // Faces by plane and facing: the two sides of each two-sided quad.
  std::vector<uint32_t> groups[3][2];
  for (uint32_t f = 0; f < output.GetFaceCount(); ++f) {
    const int axis = PlaneAxis(output, f);
    ASSERT_GE(axis, 0) << "face " << f;
    groups[axis][FacingOf(output, f)[axis] > 0].push_back(f);
  }
  const float pi = 3.14159265f;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const std::vector<uint32_t>& faces = groups[axis][side];
      ASSERT_FALSE(faces.empty()) << axis << " " << side;
      double area = 0.0;
      for (const uint32_t f : faces) {
        Vec2 corner[3];
        for (int c = 0; c < 3; ++c) {
          const Vec3 p = output.VertexPositions[output.WedgeIndices[3 * f + c]];
          EXPECT_NEAR(p[axis], 0.0f, 1e-5f);
          EXPECT_LE(p.Length(), kRadius + 1.1f * cell + blur + texel) << axis << " " << side;
          corner[c] = InPlane(p, axis);
        }
        area += std::fabs(TriangleArea(corner[0], corner[1], corner[2]));
      }
      for (int k = 0; k < 64; ++k) {
        const float angle = 2.0f * pi * float(k) / 64.0f, r = kRadius - cell;
        EXPECT_TRUE(Covers(output, faces, axis, Vec2(r * std::cos(angle), r * std::sin(angle))))
            << axis << " " << side << " at angle " << angle;
      }
      EXPECT_TRUE(Covers(output, faces, axis, Vec2(0, 0)));
      const double disc = pi * kRadius * kRadius;
      EXPECT_GT(area, pi * (kRadius - cell) * (kRadius - cell));
      EXPECT_LT(area, pi * (kRadius + cell + blur) * (kRadius + cell + blur));
      printf("plane %d side %d: %zu faces, area %.4f = %.3f x pi r^2 (cell %.4f)\n", axis, side, faces.size(), area,
             area / disc, cell);
    }
  }
  // The pass reports from 0.8 to 0.82 for the shell boxes, then once per shell, and ends at 1.
  ASSERT_FALSE(progressValues.empty());
  EXPECT_EQ(progressValues.back(), 1.0f);
  std::vector<float> pass;
  for (float p : progressValues)
    if (p > 0.8f) pass.push_back(p);
  EXPECT_TRUE(std::is_sorted(pass.begin(), pass.end()));
  EXPECT_EQ(std::count_if(pass.begin(), pass.end(), [](float p) { return p > 0.8201f; }), 6 + 1);
}

// An output of MeshFormatType 0 gets the same cutout positions as one of type 1.
TEST_F(ImposterCutoutTest, BothMeshFormatTypesGetTheSameCutout) {
  ImposterizeSettings settings = CutoutSettings(ImposterType::Billboard);
  settings.BillboardXZQuadCount = settings.BillboardYZQuadCount = 0;
  settings.BillboardTwoSided = false;
  MeshvaneMesh outputs[2];
  for (int32_t type : {0, 1}) {
    outputs[type].SetMeshFormatType(type);
    ASSERT_TRUE(operation.Execute(&outputs[type], settings).Success) << TakeLog();
    EXPECT_EQ(outputs[type].GetMeshFormatType(), type);
  }
  ASSERT_GT(outputs[0].GetFaceCount(), 50u);
  ASSERT_EQ(outputs[0].GetVertexCount(), outputs[1].GetVertexCount());
  for (uint32_t v = 0; v < outputs[0].GetVertexCount(); ++v)
    EXPECT_LT((outputs[0].VertexPositions[v] - outputs[1].VertexPositions[v]).Length(), 1e-5f) << v;
}

// Custom geometry: a box inside the sphere (its rays look outward) whose quads each have a texture
// cell of their own, one of them mirrored and one collapsed to a point. Those two stay whole; the
// other four lose their corners, which see past the sphere.
TEST_F(ImposterCutoutTest, CustomGeometryKeepsMirroredAndCollapsedShellsWhole) {
  MeshvaneMesh box;
  ImposterBounds bounds;
  bounds.minimum = Vec3(-0.45f, -0.45f, -0.45f);
  bounds.maximum = Vec3(0.45f, 0.45f, 0.45f);
  bounds.extents = Vec3(0.9f, 0.9f, 0.9f);
  bounds.center = Vec3(0, 0, 0);
  BuildBoundingBoxGeometry(box, bounds, MeshvaneQuaternion{0, 0, 0, 1});
  box.CalculateNormals(0.0f, false);
  std::vector<Vec2>& t = box.WedgeTexCoords[0];
  bool clockwise[6];
  for (uint32_t quad = 0; quad < 6; ++quad) clockwise[quad] = TriangleArea(t[6 * quad], t[6 * quad + 1], t[6 * quad + 2]) < 0;
  for (uint32_t w = 0; w < box.GetWedgeCount(); ++w) {
    const uint32_t quad = w / 6;
    Vec2 local = t[w];
    // Every quad counter-clockwise in texture space but quad 1, mirrored.
    if (clockwise[quad] != (quad == 1)) local.x = 1.0f - local.x;
    t[w] = Vec2((float(quad % 3) + 0.05f + 0.9f * local.x) / 3.0f, (float(quad / 3) + 0.05f + 0.9f * local.y) / 2.0f);
    if (quad == 4) t[w] = Vec2(0.5f, 0.5f);  // collapsed
  }
  box.CalculateTangentsMikkTSpace(0, 0.0f);
  ASSERT_TRUE(box.IsValid());
  ImposterizeSettings settings = CutoutSettings(ImposterType::CustomGeometry);
  settings.CustomGeometryMesh = &box;
  MeshvaneMesh output;
  const ImposterizeResult result = operation.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  // Whole quads: every corner on the box's corners.
  uint32_t onCorners = 0;
  for (uint32_t f = 0; f < output.GetFaceCount(); ++f) {
    bool corners = true;
    for (int c = 0; c < 3; ++c) {
      const Vec3 p = output.VertexPositions[output.WedgeIndices[3 * f + c]];
      corners = corners && std::fabs(std::fabs(p.x) - 0.45f) < 1e-6f && std::fabs(std::fabs(p.y) - 0.45f) < 1e-6f &&
                std::fabs(std::fabs(p.z) - 0.45f) < 1e-6f;
    }
    onCorners += corners;
  }
  EXPECT_EQ(onCorners, 4u);
  EXPECT_GT(output.GetFaceCount(), 4u * 20u);
  for (uint32_t quad : {1u, 4u}) {
    for (uint32_t f = 2 * quad; f < 2 * quad + 2; ++f) {
      // The whole faces come through with their corners, in the order of the shells.
      bool found = false;
      for (uint32_t g = 0; g < output.GetFaceCount() && !found; ++g) {
        bool same = true;
        for (int c = 0; c < 3; ++c)
          same = same && output.VertexPositions[output.WedgeIndices[3 * g + c]] ==
                             box.VertexPositions[box.WedgeIndices[3 * f + c]];
        found = same;
      }
      EXPECT_TRUE(found) << "face " << f;
    }
  }
  EXPECT_EQ(TakeLog(), "");
}

// Resolutions 0 and 1000 reach the pass as 4 and 128.
TEST_F(ImposterCutoutTest, ResolutionIsClampedToFourTo128) {
  ImposterizeSettings settings = CutoutSettings(ImposterType::Billboard);
  settings.BillboardXZQuadCount = settings.BillboardYZQuadCount = 0;
  settings.BillboardTwoSided = false;
  auto run = [&](uint32_t resolution) {
    settings.SubshellCutoutResolution = resolution;
    MeshvaneMesh output;
    EXPECT_TRUE(operation.Execute(&output, settings).Success);
    return output.VertexPositions;
  };
  EXPECT_EQ(run(0), run(4));
  EXPECT_NE(run(5), run(4));
  EXPECT_EQ(run(1000), run(128));
  EXPECT_NE(run(127), run(128));
}

// A failed bake with cutouts on fails the call and leaves the output as it was: the page of the
// earlier call is never cut with.
TEST_F(ImposterCutoutTest, AFailedBakeNeverCutsWithAnEarlierPage) {
  ImposterizeSettings settings = CutoutSettings(ImposterType::Billboard);
  MeshvaneMesh output;
  const ImposterizeResult first = operation.Execute(&output, settings);
  ASSERT_TRUE(first.Success) << TakeLog();
  const MeshvaneMesh before = output;
  settings.BakeOutput.SourceTexCoordIndex = 8;
  const ImposterizeResult failed = operation.Execute(&output, settings);
  EXPECT_FALSE(failed.Success);
  EXPECT_EQ(failed.ImposterMaterial, nullptr);
  EXPECT_NE(TakeLog().find("ERROR: Imposter bake failed.\n"), std::string::npos);
  EXPECT_EQ(output.VertexPositions, before.VertexPositions);
  EXPECT_EQ(output.WedgeIndices, before.WedgeIndices);
  EXPECT_STREQ(first.ImposterMaterial->GetName(), "Imposter");
}

// With the decimation on, each cutout is reduced by the optimizer: fewer faces than the skipped
// run, every billboard still cut, the output valid.
TEST_F(ImposterCutoutTest, DecimatedCutoutsHaveFewerFaces) {
  MeshvaneMesh skipped;
  ASSERT_TRUE(operation.Execute(&skipped, CutoutSettings(ImposterType::Billboard)).Success) << TakeLog();
  ImposterizeSettings settings = CutoutSettings(ImposterType::Billboard);
  settings.SubshellCutoutSkipOptimization = false;
  MeshvaneMesh decimated;
  ASSERT_TRUE(operation.Execute(&decimated, settings).Success) << TakeLog();
  EXPECT_TRUE(decimated.IsValid());
  EXPECT_GT(decimated.GetFaceCount(), 0u);
  EXPECT_LT(decimated.GetFaceCount(), skipped.GetFaceCount());
  EXPECT_EQ(TakeLog(), "");
}

}  // namespace
}  // namespace Meshvane
