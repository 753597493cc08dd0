// The sub-shell cutout pass: cutouts of analytic shapes against the shapes themselves, the shells
// it keeps uncut, the same cutouts for both MeshFormatTypes, box clipping, the transparency test,
// the decimation's failure, progress, the polygonal part kept out, and the same output for any
// worker count.
#include "scene/SubshellCutouts.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "CutoutTestSupport.h"
#include "MessageLogCapture.h"
#include "material/MeshvaneMaterial.h"

namespace Meshvane {
namespace {

using namespace cutouttest;
using Shape = std::function<float(float, float)>;  // signed distance in texture units, < 0 inside

constexpr uint32_t kPageSide = 1024;
constexpr uint32_t kResolution = 64;
constexpr float kRadius = 0.3f;

float Disc(float u, float v) { return std::hypot(u - 0.5f, v - 0.5f) - kRadius; }
float Ring(float u, float v) { return std::fabs(std::hypot(u - 0.5f, v - 0.5f) - 0.25f) - 0.1f; }
// The L: the union of two bars, [0.2, 0.4] x [0.2, 0.8] and [0.2, 0.8] x [0.2, 0.4].
float Bar(float u, float v, float u0, float u1, float v0, float v1) {
  const float du = std::max(u0 - u, u - u1), dv = std::max(v0 - v, v - v1);
  if (du <= 0 && dv <= 0) return std::max(du, dv);
  return std::hypot(std::max(du, 0.0f), std::max(dv, 0.0f));
}
float LShape(float u, float v) { return std::min(Bar(u, v, 0.2f, 0.4f, 0.2f, 0.8f), Bar(u, v, 0.2f, 0.8f, 0.2f, 0.4f)); }

std::shared_ptr<TexturePage> ShapePage(const Shape& shape, int32_t meshFormatType) {
  return OpacityPage(kPageSide, kPageSide, meshFormatType, [&](float u, float v) { return shape(u, v) < 0.0f; });
}

class SubshellCutoutsTest : public meshtest::LogTest {};

// The quad's texture square is the shell; the cutout must cover the shape shrunk by one mask cell
// and stay within it grown by the blur radius and one cell, with its area between theirs. The
// resampler's filter (not a box) carries marks a little beyond one cell where the outline runs
// diagonally: the outermost vertices reach 1.08 cells, so the vertex bound allows 1.1.
void ExpectCutoutFollowsShape(const MeshvaneMesh& cutout, const Shape& shape, float grownBy, const char* name) {
  const float cell = 1.0f / kResolution;
  const float inner = cell, outer = 1.1f * cell + grownBy;
  ASSERT_GT(cutout.GetFaceCount(), 0u) << name;
  ASSERT_TRUE(cutout.IsValid()) << name;
  float worst = -1e9f;
  for (uint32_t w = 0; w < cutout.GetWedgeCount(); ++w) {
    const Vec2 t = cutout.WedgeTexCoords[0][w];
    const Vec3 p = cutout.VertexPositions[cutout.WedgeIndices[w]];
    EXPECT_LE(shape(t.x, t.y), outer) << name << " at " << t.x << ", " << t.y;
    worst = std::max(worst, (shape(t.x, t.y) - grownBy) / cell);
    const Vec3 mapped = QuadPoint(t);
    EXPECT_NEAR(p.y, 0.3f, 1e-6) << name;  // on the quad's plane
    EXPECT_LT((p - mapped).Length(), 1e-5) << name;
  }
  double innerArea = 0, outerArea = 0;
  const int n = 200;
  uint32_t missed = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float u = (i + 0.5f) / n, v = (j + 0.5f) / n;
      const float d = shape(u, v);
      innerArea += d < -inner;
      outerArea += d < cell + grownBy;
      if (d < -inner && !CoversTexCoord(cutout, Vec2(u, v))) ++missed;
    }
  EXPECT_EQ(missed, 0u) << name;
  printf("%s: farthest vertex %.3f cells beyond the shape grown by the blur\n", name, worst);
  const double area = TexCoordArea(cutout);
  EXPECT_GT(area, innerArea / (n * n)) << name;
  EXPECT_LT(area, outerArea / (n * n)) << name;
}

TEST_F(SubshellCutoutsTest, CutoutsFollowADiscARingAndAnLShape) {
  const float blurRadius = 2.0f / kPageSide;
  const struct {
    const char* name;
    Shape shape;
  } shapes[] = {{"disc", Disc}, {"ring", Ring}, {"L", LShape}};
  for (const auto& s : shapes) {
    const MeshvaneMesh quad = QuadShell(1);
    MeshvaneMesh cutout;
    ASSERT_TRUE(BuildSubshellCutouts(quad, cutout, *ShapePage(s.shape, 1), kResolution, true, 1e-18f, nullptr,
                                     nullptr));
    ExpectCutoutFollowsShape(cutout, s.shape, blurRadius, s.name);
  }
  EXPECT_EQ(TakeLog(), "");
}

// Outputs of MeshFormatType 0 get the same shapes (their pages store row 0 at v = 0).
TEST_F(SubshellCutoutsTest, BothMeshFormatTypesGiveTheSameCutout) {
  MeshvaneMesh cutouts[2];
  for (int32_t type : {0, 1}) {
    ASSERT_TRUE(BuildSubshellCutouts(QuadShell(type), cutouts[type], *ShapePage(LShape, type), kResolution, true,
                                     1e-18f, nullptr, nullptr));
    EXPECT_EQ(cutouts[type].GetMeshFormatType(), type);
  }
  ASSERT_GT(cutouts[0].GetFaceCount(), 0u);
  ASSERT_EQ(cutouts[0].GetVertexCount(), cutouts[1].GetVertexCount());
  ASSERT_EQ(cutouts[0].WedgeIndices, cutouts[1].WedgeIndices);
  for (uint32_t v = 0; v < cutouts[0].GetVertexCount(); ++v)
    EXPECT_LT((cutouts[0].VertexPositions[v] - cutouts[1].VertexPositions[v]).Length(), 1e-5);
}

// Three quads side by side in texture space: one cut, one mirrored, one collapsed to a point. The
// two that cannot be cut come through whole; a page without opaque texels drops every shell.
TEST_F(SubshellCutoutsTest, ShellsThatCannotBeCutAreKeptWhole) {
  MeshvaneMesh source = QuadShell(1, Vec2(0.0f, 0.3f), Vec2(0.3f, 0.6f));
  MeshvaneMesh mirrored = QuadShell(1, Vec2(0.35f, 0.3f), Vec2(0.65f, 0.6f));
  for (Vec2& t : mirrored.WedgeTexCoords[0]) t.x = 1.0f - t.x;
  MeshvaneMesh collapsed = QuadShell(1, Vec2(0.7f, 0.3f), Vec2(1.0f, 0.6f));
  for (Vec2& t : collapsed.WedgeTexCoords[0]) t = Vec2(0.9f, 0.1f);
  for (MeshvaneMesh* m : {&mirrored, &collapsed})
    for (Vec3& p : m->VertexPositions) p.y += 1.0f;  // apart from the first in space too
  ASSERT_TRUE(source.AppendMesh(&mirrored));
  ASSERT_TRUE(source.AppendMesh(&collapsed));
  source.ResizeFaceSubMeshIndices(0);
  const auto page = OpacityPage(256, 256, 1, [](float u, float v) { return std::hypot(u - 0.15f, v - 0.45f) < 0.1f; });
  MeshvaneMesh output;
  ASSERT_TRUE(BuildSubshellCutouts(source, output, *page, 32, true, 1e-18f, nullptr, nullptr));
  uint32_t whole = 0, cut = 0;
  for (uint32_t f = 0; f < output.GetFaceCount(); ++f) {
    const Vec3 p = output.VertexPositions[output.WedgeIndices[3 * f]];
    (p.y > 1.0f ? whole : cut)++;
  }
  EXPECT_EQ(whole, 4u);
  EXPECT_GT(cut, 4u);
  for (uint32_t f = 0; f < 4; ++f) {
    // The cut shell comes first (shell order), then the two whole ones exactly as they were.
    const uint32_t of = output.GetFaceCount() - 4 + f;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(output.VertexPositions[output.WedgeIndices[3 * of + c]],
                source.VertexPositions[source.WedgeIndices[3 * (2 + f) + c]]);
      EXPECT_EQ(output.WedgeTexCoords[0][3 * of + c], source.WedgeTexCoords[0][3 * (2 + f) + c]);
    }
  }
  EXPECT_EQ(TakeLog(), "");

  const auto empty = OpacityPage(256, 256, 1, [](float, float) { return false; });
  ASSERT_TRUE(BuildSubshellCutouts(source, output, *empty, 32, true, 1e-18f, nullptr, nullptr));
  EXPECT_TRUE(output.IsEmpty());
}

TEST_F(SubshellCutoutsTest, AFlatBoxIsClippedAlongItsOtherAxesOnly) {
  MeshvaneMesh tilted = QuadShell(1);
  for (Vec3& p : tilted.VertexPositions) p.y += 0.2f * p.x;  // y from 0.1 to 0.5
  MeshvaneBoundingBox<float> box;
  box.Expand(Vec3(-0.5f, 0.3f, -2.0f));
  box.Expand(Vec3(0.5f, 0.3f, 2.0f));  // flat in y
  MeshvaneMesh clipped = tilted;
  ClipMeshToBox(clipped, box, 1e-18f);
  MeshvaneBoundingBox<float> result;
  clipped.CalculateBoundingBox(result);
  EXPECT_FLOAT_EQ(result.min.x, -0.5f);
  EXPECT_FLOAT_EQ(result.max.x, 0.5f);
  EXPECT_FLOAT_EQ(result.min.y, 0.2f);  // y not clipped
  EXPECT_FLOAT_EQ(result.max.y, 0.4f);
  box.max.y = 0.31f;  // no longer flat: y is clipped as well
  ClipMeshToBox(clipped, box, 1e-18f);
  clipped.CalculateBoundingBox(result);
  EXPECT_FLOAT_EQ(result.min.y, 0.3f);
  EXPECT_FLOAT_EQ(result.max.y, 0.31f);
}

// A face stays when one corner samples any colour, or when a texel under it does; only faces wholly
// over transparent texels go.
TEST_F(SubshellCutoutsTest, TransparencyTestKeepsFacesOverAnyOpaqueTexel) {
  MeshvaneMesh mesh;
  mesh.SetMeshFormatType(1);
  const Vec2 faces[3][3] = {
      {{0.10f, 0.10f}, {0.30f, 0.10f}, {0.10f, 0.30f}},  // one corner over the opaque spot
      {{0.50f, 0.50f}, {0.90f, 0.50f}, {0.50f, 0.90f}},  // the spot inside, every corner transparent
      {{0.60f, 0.05f}, {0.90f, 0.05f}, {0.60f, 0.30f}},  // wholly transparent
  };
  for (const auto& face : faces)
    for (const Vec2& t : face) {
      mesh.WedgeIndices.push_back(mesh.GetVertexCount());
      mesh.VertexPositions.push_back(QuadPoint(t));
      mesh.WedgeTexCoords[0].push_back(t);
    }
  const auto page = OpacityPage(64, 64, 1, [](float u, float v) {
    return (std::fabs(u - 0.30f) < 0.02f && std::fabs(v - 0.10f) < 0.02f) ||
           (std::fabs(u - 0.60f) < 0.02f && std::fabs(v - 0.60f) < 0.02f);
  });
  EXPECT_EQ(FindTransparentCutoutFaces(mesh, *page), std::vector<uint32_t>({2}));
  const auto none = OpacityPage(64, 64, 1, [](float, float) { return false; });
  EXPECT_EQ(FindTransparentCutoutFaces(mesh, *none), std::vector<uint32_t>({0, 1, 2}));
}

// Skipping the decimation keeps every marching-squares triangle that survives the clip and the
// transparency test. With it, the cutout is decimated to fewer faces, none of them transparent.
TEST_F(SubshellCutoutsTest, DecimationIsSkippedOrReducesTheCutout) {
  const MeshvaneMesh quad = QuadShell(1);
  const auto page = ShapePage(Disc, 1);
  MeshvaneMesh skipped;
  ASSERT_TRUE(BuildSubshellCutouts(quad, skipped, *page, kResolution, true, 1e-18f, nullptr, nullptr));
  MeshvaneMesh built;
  ASSERT_EQ(BuildSubshellMesh(quad, built, ClassifyOpacityTexels(*page, false), kResolution, 0,
                              std::vector<uint32_t>(6, 0), 0),
            CutoutMeshOutcome::Built);
  const size_t transparent = FindTransparentCutoutFaces(built, *page).size();
  EXPECT_EQ(skipped.GetFaceCount(), built.GetFaceCount() - transparent);

  MeshvaneMesh decimated;
  decimated.VertexPositions.push_back(Vec3(1, 2, 3));
  SubshellCutoutStatistics statistics;
  ASSERT_TRUE(BuildSubshellCutouts(quad, decimated, *page, kResolution, false, 1e-18f, nullptr, nullptr, &statistics))
      << TakeLog();
  EXPECT_LT(decimated.GetFaceCount(), skipped.GetFaceCount());
  EXPECT_GT(decimated.GetFaceCount(), 0u);
  EXPECT_TRUE(decimated.IsValid());
  EXPECT_TRUE(FindTransparentCutoutFaces(decimated, *page).empty());
  EXPECT_GT(statistics.decimationSeconds, 0.0);
}

std::mutex progressMutex;

TEST_F(SubshellCutoutsTest, ProgressRisesThroughTheBoxesThenPerShellToOne) {
  // Four shells, the third over transparent texels only.
  MeshvaneMesh source;
  source.SetMeshFormatType(1);
  for (int s = 0; s < 4; ++s) {
    MeshvaneMesh quad = QuadShell(1, Vec2(0.25f * s, 0.0f), Vec2(0.25f * s + 0.2f, 0.2f));
    for (Vec3& p : quad.VertexPositions) p.y += float(s);
    ASSERT_TRUE(source.AppendMesh(&quad));
  }
  const auto page = OpacityPage(256, 256, 1, [](float u, float v) { return v < 0.2f && (u < 0.45f || u > 0.8f); });
  std::vector<float> values;
  const std::function<void(float)> record = [&](float p) {
    std::lock_guard<std::mutex> lock(progressMutex);
    values.push_back(p);
  };
  MeshvaneMesh output;
  ASSERT_TRUE(BuildSubshellCutouts(source, output, *page, 16, true, 1e-18f, nullptr, record));
  ASSERT_GE(values.size(), 4u);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.back(), 1.0f);
  std::vector<float> shells;
  for (float p : values)
    if (p > 0.1f) shells.push_back(p);
  // Three non-empty shells report (counting the empty one when it finished before them), then 1.
  ASSERT_EQ(shells.size(), 4u);
  EXPECT_EQ(shells.back(), 1.0f);
  for (size_t i = 0; i + 1 < shells.size(); ++i) {
    const float done = (shells[i] - 0.1f) / 0.9f * 4.0f;
    EXPECT_NEAR(done, std::round(done), 1e-5);
  }
  for (float p : values) {
    if (p <= 0.1f) {
      EXPECT_GE(p, 0.0f);
    }
  }
}

TEST_F(SubshellCutoutsTest, ThePolygonalPartComesThroughUnchanged) {
  MeshvaneMesh imposter = QuadShell(1);
  MeshvaneMesh polygonal;
  polygonal.SetMeshFormatType(1);
  polygonal.VertexPositions = {Vec3(5, 5, 5), Vec3(6, 5, 5), Vec3(5, 6, 5)};
  polygonal.WedgeIndices = {0, 1, 2};
  polygonal.WedgeTexCoords[0] = {Vec2(0.9f, 0.9f), Vec2(0.95f, 0.9f), Vec2(0.9f, 0.95f)};
  polygonal.WedgeNormals.assign(3, Vec3(0, 0, 1));
  polygonal.WedgeTangents.assign(3, Vec3(1, 0, 0));
  polygonal.WedgeBinormals.assign(3, Vec3(0, 1, 0));
  polygonal.FaceMaterialIndices = {0};
  polygonal.FaceSmoothingGroups = {0};
  ASSERT_TRUE(imposter.AppendMesh(&polygonal));  // sub-meshes 0 (the quad) and 1
  std::shared_ptr<MeshvaneMaterial> material = std::make_shared<MeshvaneMaterial>();
  IMeshvaneTexturePage* opacity = material->AddTexturePage("Opacity", TexturePageType::Opacity,
                                                           TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  static_cast<TexturePage*>(opacity)->CopyFrom(ShapePage(Disc, 1).get());
  ImposterizeSettings settings;
  settings.SubshellCutout = true;
  settings.SubshellCutoutSkipOptimization = true;
  ASSERT_TRUE(CutOutImposterShells(imposter, *material, settings, true, 1, nullptr, nullptr, nullptr));
  const uint32_t last = imposter.GetFaceCount() - 1;
  ASSERT_GT(last, 2u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(imposter.VertexPositions[imposter.WedgeIndices[3 * last + c]], polygonal.VertexPositions[c]);
    EXPECT_EQ(imposter.WedgeTexCoords[0][3 * last + c], polygonal.WedgeTexCoords[0][c]);
  }
  for (uint32_t f = 0; f < last; ++f) EXPECT_LT(imposter.VertexPositions[imposter.WedgeIndices[3 * f]].x, 5.0f);
}

// Many small shells: the same output, array by array, for one worker and sixteen and over runs.
TEST_F(SubshellCutoutsTest, OutputIsTheSameForAnyWorkerCountAndRun) {
  MeshvaneMesh source;
  source.SetMeshFormatType(1);
  for (int s = 0; s < 16; ++s) {
    const Vec2 low(0.25f * (s % 4) + 0.01f, 0.25f * (s / 4) + 0.01f);
    MeshvaneMesh quad = QuadShell(1, low, low + Vec2(0.23f, 0.23f));
    for (Vec3& p : quad.VertexPositions) p.y += float(s);
    ASSERT_TRUE(source.AppendMesh(&quad));
  }
  source.ResizeFaceSubMeshIndices(0);
  const auto page = OpacityPage(512, 512, 1, [](float u, float v) {
    return std::hypot(std::fmod(u, 0.25f) - 0.12f, std::fmod(v, 0.25f) - 0.12f) < 0.03f + 0.1f * u * v;
  });
  auto run = [&](int workers) {
    tbb::task_arena arena(workers);
    MeshvaneMesh output;
    arena.execute([&] { EXPECT_TRUE(BuildSubshellCutouts(source, output, *page, 48, true, 1e-18f, nullptr, nullptr)); });
    return output;
  };
  const MeshvaneMesh one = run(1);
  ASSERT_GT(one.GetFaceCount(), 16u);
  for (int workers : {16, 16, 4}) {
    const MeshvaneMesh other = run(workers);
    EXPECT_EQ(other.VertexPositions, one.VertexPositions);
    EXPECT_EQ(other.WedgeIndices, one.WedgeIndices);
    EXPECT_EQ(other.WedgeTexCoords[0], one.WedgeTexCoords[0]);
    EXPECT_EQ(other.WedgeNormals, one.WedgeNormals);
  }
}

}  // namespace
}  // namespace Meshvane
