// The cutout mesh of one shell: the marching-squares shapes of small masks, the mask side and its
// bound, the downsampling, which texels count as transparent, the mapping of texture points onto
// the shell's faces, and the fast mask rasterisation against the literal visit of every texel.
#include "scene/CutoutMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>

#include "CutoutTestSupport.h"
#include "MessageLogCapture.h"

namespace Meshvane {
namespace {

using namespace cutouttest;

std::unique_ptr<TexturePageUInt8R> MaskOf(uint32_t side, const std::vector<std::pair<uint32_t, uint32_t>>& marked) {
  auto mask = std::make_unique<TexturePageUInt8R>(TexturePageType::Opacity);
  mask->Allocate(side, side);
  for (const auto& [x, y] : marked) mask->SetPixel(x, y, MeshvaneColorRGBA<float>(1, 1, 1, 1));
  return mask;
}

const uint8_t* Bytes(const TexturePageUInt8R& page) { return static_cast<const uint8_t*>(page.GetData(nullptr)); }

std::vector<uint32_t> AllFaces(const MeshvaneMesh& mesh) {
  std::vector<uint32_t> faces(mesh.GetFaceCount());
  for (uint32_t f = 0; f < faces.size(); ++f) faces[f] = f;
  return faces;
}

class CutoutMeshTest : public meshtest::LogTest {};

TEST_F(CutoutMeshTest, OneMarkedTexelGivesADiamondThroughItsEdgeMidpoints) {
  const MeshvaneMesh quad = QuadShell(1);
  MeshvaneMesh cutout;
  BuildMeshFromShellMask(quad, cutout, *MaskOf(4, {{1, 2}}), 0, AllFaces(quad));
  ASSERT_TRUE(cutout.IsValid());
  EXPECT_EQ(cutout.GetFaceCount(), 4u);
  EXPECT_EQ(cutout.GetVertexCount(), 5u);  // the centre and four midpoints, welded
  const Vec2 centre(1.5f / 4, 1.0f - 2.5f / 4);
  std::set<std::pair<float, float>> points;
  for (const Vec2& t : cutout.WedgeTexCoords[0]) points.insert({t.x, t.y});
  const std::set<std::pair<float, float>> expected = {{centre.x, centre.y},
                                                       {centre.x - 0.125f, centre.y},
                                                       {centre.x + 0.125f, centre.y},
                                                       {centre.x, centre.y - 0.125f},
                                                       {centre.x, centre.y + 0.125f}};
  EXPECT_EQ(points, expected);
  EXPECT_NEAR(TexCoordArea(cutout), 2 * 0.125 * 0.125, 1e-9);
  for (uint32_t f = 0; f < 4; ++f) {
    const auto& t = cutout.WedgeTexCoords[0];
    EXPECT_GT(TriangleArea(t[3 * f], t[3 * f + 1], t[3 * f + 2]), 0.0) << "counter-clockwise";
  }
}

TEST_F(CutoutMeshTest, AFullMaskCoversTheSquareButItsFourCorners) {
  const uint32_t n = 6;
  std::vector<std::pair<uint32_t, uint32_t>> all;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) all.push_back({x, y});
  const MeshvaneMesh quad = QuadShell(1);
  MeshvaneMesh cutout;
  BuildMeshFromShellMask(quad, cutout, *MaskOf(n, all), 0, AllFaces(quad));
  // Case 15 cells, half cells along the four sides, one triangle at each corner.
  EXPECT_EQ(cutout.GetFaceCount(), 2 * (n - 1) * (n - 1) + 4 * 2 * (n - 1) + 4);
  const double cornerTriangle = 0.5 * (0.5 / n) * (0.5 / n);
  EXPECT_NEAR(TexCoordArea(cutout), 1.0 - 4 * cornerTriangle, 1e-6);
  float lowest = 1, highest = 0;
  for (const Vec2& t : cutout.WedgeTexCoords[0]) {
    lowest = std::min({lowest, t.x, t.y});
    highest = std::max({highest, t.x, t.y});
  }
  EXPECT_EQ(lowest, 0.0f);
  EXPECT_EQ(highest, 1.0f);
  EXPECT_FALSE(CoversTexCoord(cutout, Vec2(0.01f, 0.01f)));
  EXPECT_TRUE(CoversTexCoord(cutout, Vec2(0.5f, 0.01f)));
}

TEST_F(CutoutMeshTest, MaskSideFollowsTheLargerExtentWithinItsBound) {
  auto bounds = [](float u0, float v0, float u1, float v1) {
    ShellTexCoordBounds b;
    b.Expand(Vec2(u0, v0));
    b.Expand(Vec2(u1, v1));
    return b;
  };
  const float nan = std::nanf("");
  const struct {
    uint32_t resolution;
    ShellTexCoordBounds bounds;
    uint32_t side;
  } cases[] = {
      {64, bounds(0.25f, 0.5f, 0.75f, 0.75f), 128},      // 0.5 x 0.25
      {64, bounds(0, 0, 1, 1), 64},
      {100, bounds(0, 0, 0.3f, 0.1f), 334},              // ceil(333.33)
      {128, bounds(0.5f, 0.5f, 0.5f + 1.0f / 1500 * 128, 0.5f), 1500},  // enlarged, below the bound
      {128, bounds(0.5f, 0.5f, 0.5f + 1e-6f, 0.5f), 4096},              // tiny: four times the page
      {128, ShellTexCoordBounds(), 0},                                   // nothing examined
      {128, bounds(0.5f, 0.5f, 0.5f, 0.5f), 0},                          // no extent
      {128, ShellTexCoordBounds{Vec2(0, 0), Vec2(nan, 1)}, 0},
      {128, bounds(0, 0, INFINITY, 1), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutoutMaskSide(c.resolution, c.bounds, 1024, 512), c.side)
        << c.bounds.minimum.x << " " << c.bounds.maximum.x << " " << c.bounds.maximum.y;
  }
}

TEST_F(CutoutMeshTest, DownsamplingHalvesWhileAboveTheSideThenResizesOnce) {
  for (const uint32_t side : {128u, 100u, 1500u, 1024u, 4u}) {
    TexturePageUInt8R mask(TexturePageType::Opacity);
    mask.Allocate(1024, 1024);
    mask.Fill(MeshvaneColorRGBA<float>(1, 1, 1, 1));
    ASSERT_TRUE(DownsampleShellMask(mask, side));
    EXPECT_EQ(mask.GetWidth(), side);
    EXPECT_EQ(mask.GetHeight(), side);
    EXPECT_EQ(mask.GetPixel(side / 2, side / 2).r, 1.0f) << side;
  }
  // The halving stops at 256 for 128 (256 / 2 is not above it): a single texel of a 1024 mask
  // reaches the 128 mask through 512 and 256, not directly.
  TexturePageUInt8R halved(TexturePageType::Opacity), direct(TexturePageType::Opacity);
  for (TexturePageUInt8R* mask : {&halved, &direct}) {
    mask->Allocate(1024, 1024);
    for (uint32_t y = 500; y < 540; ++y)
      for (uint32_t x = 500; x < 540; ++x) mask->SetPixel(x, y, MeshvaneColorRGBA<float>(1, 1, 1, 1));
  }
  ASSERT_TRUE(DownsampleShellMask(halved, 128));
  ASSERT_TRUE(direct.Resize(512, 512) && direct.Resize(256, 256) && direct.Resize(128, 128));
  EXPECT_TRUE(std::equal(Bytes(halved), Bytes(halved) + 128 * 128, Bytes(direct)));
  EXPECT_GT(std::count_if(Bytes(halved), Bytes(halved) + 128 * 128, [](uint8_t b) { return b != 0; }), 0);
}

TEST_F(CutoutMeshTest, BlackAndAlphaZeroTexelsAreTransparentAndType0ReadsRowsMirrored) {
  std::shared_ptr<TexturePage> page =
      CreateTexturePage(TexturePageType::Opacity, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  page->Allocate(16, 16);
  page->SetPixel(0, 0, MeshvaneColorRGBA<float>(0, 0, 0, 1));  // black: transparent
  page->SetPixel(1, 0, MeshvaneColorRGBA<float>(1, 1, 1, 0));  // alpha 0: transparent
  page->SetPixel(2, 0, MeshvaneColorRGBA<float>(0, 0, 0.2f, 1));
  page->SetPixel(3, 1, MeshvaneColorRGBA<float>(1, 0, 0, 0.1f));
  const OpacityTexels rows = ClassifyOpacityTexels(*page, false);
  EXPECT_EQ(rows.usedCount, 2u);
  EXPECT_EQ(rows.used[2], 1);
  EXPECT_EQ(rows.used[16 + 3], 1);
  const OpacityTexels mirrored = ClassifyOpacityTexels(*page, true);
  EXPECT_EQ(mirrored.usedCount, 2u);
  EXPECT_EQ(mirrored.used[15 * 16 + 2], 1);
  EXPECT_EQ(mirrored.used[14 * 16 + 3], 1);
}

// A quad folded along its diagonal: points mapped through either face lie on that face's plane, and
// the weld joins only identical positions.
TEST_F(CutoutMeshTest, PointsLieOnThePlanesOfTheFacesTheyWereMappedThrough) {
  MeshvaneMesh folded = QuadShell(1);
  folded.VertexPositions[3].y += 0.5f;  // lifts face 1 (0, 2, 3) out of face 0's plane
  std::vector<std::pair<uint32_t, uint32_t>> all;
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) all.push_back({x, y});
  MeshvaneMesh cutout;
  BuildMeshFromShellMask(folded, cutout, *MaskOf(8, all), 0, AllFaces(folded));
  ASSERT_TRUE(cutout.IsValid());
  const Vec3* p = folded.VertexPositions.data();
  auto planeDistance = [&](const Vec3& q, uint32_t a, uint32_t b, uint32_t c) {
    Vec3 n = (p[b] - p[a]).Cross(p[c] - p[a]);
    n.Normalize();
    return std::fabs(n.Dot(q - p[a]));
  };
  uint32_t onFace0 = 0, onFace1 = 0;
  for (uint32_t w = 0; w < cutout.GetWedgeCount(); ++w) {
    const Vec2 t = cutout.WedgeTexCoords[0][w];
    const Vec3 q = cutout.VertexPositions[cutout.WedgeIndices[w]];
    // Face 0 holds the texture points below the diagonal u = v (and the diagonal itself).
    if (t.x >= t.y) {
      EXPECT_LT(planeDistance(q, 0, 1, 2), 1e-6) << t.x << " " << t.y;
      ++onFace0;
    } else {
      EXPECT_LT(planeDistance(q, 0, 2, 3), 1e-6) << t.x << " " << t.y;
      ++onFace1;
    }
  }
  EXPECT_GT(onFace0, 0u);
  EXPECT_GT(onFace1, 0u);
  // Extrapolated corners (outside both faces' texture triangles) keep to the nearest face's plane.
  EXPECT_EQ(FindShellFaceForTexCoord(Vec2(1.2f, -0.1f), folded.WedgeTexCoords[0].data(), AllFaces(folded)), 0u);
  EXPECT_EQ(FindShellFaceForTexCoord(Vec2(-0.1f, 1.2f), folded.WedgeTexCoords[0].data(), AllFaces(folded)), 1u);
  EXPECT_EQ(FindShellFaceForTexCoord(Vec2(0.5f, 0.5f), folded.WedgeTexCoords[0].data(), {}), kNoIndex);
}

TEST_F(CutoutMeshTest, ClockwiseAndCollapsedShellsCannotBeCut) {
  MeshvaneMesh mirrored = QuadShell(1);
  for (Vec2& t : mirrored.WedgeTexCoords[0]) t.x = 1.0f - t.x;
  MeshvaneMesh collapsed = QuadShell(1);
  for (Vec2& t : collapsed.WedgeTexCoords[0]) t = Vec2(0.5f, 0.5f);
  const std::shared_ptr<TexturePage> page = OpacityPage(64, 64, 1, [](float, float) { return true; });
  const OpacityTexels texels = ClassifyOpacityTexels(*page, false);
  for (MeshvaneMesh* shell : {&mirrored, &collapsed}) {
    const std::vector<uint32_t> components(shell->GetWedgeCount(), 0);
    MeshvaneMesh cutout;
    EXPECT_EQ(BuildSubshellMesh(*shell, cutout, texels, 32, 0, components, 0), CutoutMeshOutcome::Uncuttable);
    EXPECT_TRUE(cutout.IsEmpty());
  }
  EXPECT_TRUE(CollectCutoutShellFaces(collapsed, std::vector<uint32_t>(6, 0), 0, 0).faces.empty());
  const CutoutShellFaces mirroredFaces = CollectCutoutShellFaces(mirrored, std::vector<uint32_t>(6, 0), 0, 0);
  EXPECT_EQ(mirroredFaces.faces.size(), 2u);
  EXPECT_EQ(mirroredFaces.counterClockwise, 0u);
}

// A shell with a collapsed face among counter-clockwise ones: the collapsed face contains no point
// and no position comes out as NaN.
TEST_F(CutoutMeshTest, ZeroAreaFacesTakeNoPartInTheCutout) {
  MeshvaneMesh shell = QuadShell(1);
  shell.VertexPositions.push_back(QuadPoint(Vec2(0.5f, 0.5f)));
  for (int c = 0; c < 3; ++c) {
    shell.WedgeIndices.push_back(4);
    shell.WedgeTexCoords[0].push_back(Vec2(0.5f, 0.5f));
    shell.WedgeNormals.push_back(Vec3(0, 1, 0));
  }
  shell.FaceMaterialIndices.push_back(0);
  const std::vector<uint32_t> components(shell.GetWedgeCount(), 0);
  const std::shared_ptr<TexturePage> page =
      OpacityPage(64, 64, 1, [](float u, float v) { return std::hypot(u - 0.5f, v - 0.5f) < 0.2f; });
  MeshvaneMesh cutout;
  ASSERT_EQ(BuildSubshellMesh(shell, cutout, ClassifyOpacityTexels(*page, false), 16, 0, components, 0),
            CutoutMeshOutcome::Built);
  ASSERT_GT(cutout.GetFaceCount(), 0u);
  EXPECT_TRUE(cutout.IsValid());
  EXPECT_EQ(cutout.GetMeshFormatType(), 1);
  EXPECT_EQ(cutout.GetFrontFaceWindingOrder(), 1);
}

// ---- the fast mask against the literal visit of every texel ----

// Every used texel of the page, every face in order until one contains a corner; the bounds grow
// with each face visited.
void LiteralShellMask(const OpacityTexels& texels, const Vec2* t, const std::vector<uint32_t>& faces,
                      std::vector<uint8_t>& marks, ShellTexCoordBounds& bounds) {
  const uint32_t w = texels.width, h = texels.height;
  marks.assign(uint64_t(w) * h, 0);
  bounds = ShellTexCoordBounds();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      if (!texels.used[uint64_t(y) * w + x]) continue;
      const Vec2 corners[4] = {MaskTexelCorner(x, y, w, h), MaskTexelCorner(x + 1, y, w, h),
                               MaskTexelCorner(x, y + 1, w, h), MaskTexelCorner(x + 1, y + 1, w, h)};
      for (const uint32_t f : faces) {
        const Vec2* p = t + 3 * size_t(f);
        for (int c = 0; c < 3; ++c) bounds.Expand(p[c]);
        bool inside = false;
        for (const Vec2& q : corners) inside = inside || IsInsideTexCoordTriangle(q, p[0], p[1], p[2]);
        if (inside) {
          marks[uint64_t(y) * w + x] = 255;
          break;
        }
      }
    }
}

TEST_F(CutoutMeshTest, FastMaskMatchesTheLiteralVisitOnRandomShells) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
  std::uniform_real_distribution<float> small(-0.05f, 0.05f);
  int partialBounds = 0;
  for (int round = 0; round < 40; ++round) {
    const uint32_t w = 16 * (1 + round % 4), h = 8 * (2 + round % 3);
    // Some pages are opaque only inside the shell, so the visits stop before the last face.
    const bool onlyInside = round % 3 == 0;
    MeshvaneMesh shell;
    const uint32_t faceCount = 1 + round % 7;
    const Vec2 centre(0.2f + 0.6f * (unit(random) + 0.1f) / 1.2f, 0.5f);
    for (uint32_t f = 0; f < faceCount; ++f) {
      Vec2 a(unit(random), unit(random));
      if (round % 2) a = centre + Vec2(small(random), small(random)) * 4.0f;
      Vec2 b = a + Vec2(small(random), small(random)) * 8.0f, c = a + Vec2(small(random), small(random)) * 8.0f;
      if (TriangleArea(a, b, c) < 0) std::swap(b, c);
      if (f == 2) c = b;  // a collapsed edge
      for (const Vec2& t : {a, b, c}) shell.WedgeTexCoords[0].push_back(t);
    }
    std::vector<uint32_t> faces(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) faces[f] = f;
    OpacityTexels texels;
    texels.width = w;
    texels.height = h;
    texels.used.assign(w * h, 0);
    std::vector<uint8_t> literalMarks;
    ShellTexCoordBounds literalBounds;
    if (onlyInside) {
      // Used exactly where the literal visit marks a texel on a fully used page.
      OpacityTexels full = texels;
      full.used.assign(w * h, 1);
      full.usedCount = w * h;
      LiteralShellMask(full, shell.WedgeTexCoords[0].data(), faces, literalMarks, literalBounds);
      for (size_t i = 0; i < literalMarks.size(); ++i) texels.used[i] = literalMarks[i] != 0;
    } else {
      for (uint8_t& u : texels.used) u = random() % 3 == 0;
    }
    texels.usedCount = std::count(texels.used.begin(), texels.used.end(), 1);
    LiteralShellMask(texels, shell.WedgeTexCoords[0].data(), faces, literalMarks, literalBounds);

    TexturePageUInt8R mask(TexturePageType::Opacity);
    ShellTexCoordBounds bounds;
    // The blur is not part of the literal visit: compare the marks before it on a copy of the
    // marks, and the blurred mask with the literal marks blurred.
    ASSERT_TRUE(RasterizeShellMask(texels, mask, shell.WedgeTexCoords[0].data(), faces, bounds));
    TexturePageUInt8R literal(TexturePageType::Opacity);
    literal.Allocate(w, h);
    std::copy(literalMarks.begin(), literalMarks.end(), const_cast<uint8_t*>(Bytes(literal)));
    if (std::count(literalMarks.begin(), literalMarks.end(), 255) != 0) literal.GaussianBlur(4);
    EXPECT_TRUE(std::equal(Bytes(mask), Bytes(mask) + w * h, Bytes(literal))) << "round " << round;
    EXPECT_EQ(bounds.minimum.x, literalBounds.minimum.x) << "round " << round;
    EXPECT_EQ(bounds.minimum.y, literalBounds.minimum.y) << "round " << round;
    EXPECT_EQ(bounds.maximum.x, literalBounds.maximum.x) << "round " << round;
    EXPECT_EQ(bounds.maximum.y, literalBounds.maximum.y) << "round " << round;
    EXPECT_EQ(CutoutMaskSide(32, bounds, w, h), CutoutMaskSide(32, literalBounds, w, h));
    ShellTexCoordBounds allFaces;
    for (const Vec2& t : shell.WedgeTexCoords[0]) allFaces.Expand(t);
    partialBounds += allFaces.maximum.x != bounds.maximum.x || allFaces.minimum.x != bounds.minimum.x ||
                     allFaces.maximum.y != bounds.maximum.y || allFaces.minimum.y != bounds.minimum.y;
  }
  EXPECT_GT(partialBounds, 0) << "no round stopped its visits before the last face";
}

}  // namespace
}  // namespace Meshvane
