// The surface pass against independent computations: normals of a sphere, hits found by a search
// over every source triangle, identities of a mesh baked onto itself, an analytic height field,
// source pages by name and through a colour callback, mesh identifiers and curvature.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "bake/BakeEncoding.h"
#include "core/HueRotation.h"
#include "core/Utilities.h"

using namespace Meshvane;
using namespace baketest;

namespace {

using Color = MeshvaneColorRGBA<float>;

class BakeAccuracyTest : public meshtest::LogTest {};

// Maps 0 to 65535 linearly onto -1 to 1. The range has no exact middle value, so 32767 decodes to
// about -0.000015 and 32768 to about +0.000015; a component of zero comes back with an error of
// that size.
Vec3 Decode(const uint16_t (&c)[3]) {
  return Vec3(2.0f * (float(c[0]) / 65535.0f) - 1.0f, 2.0f * (float(c[1]) / 65535.0f) - 1.0f,
              2.0f * (float(c[2]) / 65535.0f) - 1.0f);
}
// Copies the first three components because Decode binds to an array of exactly three, whatever
// type the page stores its pixels in. A fourth component, where there is one, is ignored.
template <class Pixel>
Vec3 DecodePixel(const Pixel& p) {
  const uint16_t c[3] = {p[0], p[1], p[2]};
  return Decode(c);
}

// The arctangent of cross length over dot product keeps its precision for very small angles, where
// an arccosine near 1 would lose digits. The arguments are taken by value because both are
// normalised here, so callers may pass vectors of any non-zero length.
double AngleDegrees(Vec3d a, Vec3d b) {
  a.Normalize();
  b.Normalize();
  return std::atan2(a.Cross(b).Length(), a.Dot(b)) * 180.0 / 3.14159265358979323846;
}
Vec3d Widen(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

// Weights of a point for a triangle in the plane, in double.
Vec3d PlaneBarycentric(const Vec3d (&p)[3], double x, double y) {
  // This is twice the signed area. Dividing by it cancels the sign, so points inside give positive
  // weights for either winding. With corners (0,0), (4,0), (0,4) and the point (1,1), area is 16,
  // w1 and w2 are 4/16 = 0.25 and the first weight is 0.5. A triangle without area would divide by
  // zero.
  const double area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
  const double w1 = ((x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (y - p[0].y)) / area;
  const double w2 = ((p[1].x - p[0].x) * (y - p[0].y) - (x - p[0].x) * (p[1].y - p[0].y)) / area;
  return Vec3d(1.0 - w1 - w2, w1, w2);
}

// The segment from s to e against a triangle (Moller and Trumbore), in double: the fraction of
// the segment and the weights of the corners.
bool SegmentHit(const Vec3d& s, const Vec3d& e, const Vec3d& a, const Vec3d& b, const Vec3d& c, double& t,
                Vec3d& weights) {
  // The direction keeps its full length, which makes t a fraction of the segment and not a
  // distance: 0 at s, 1 at e.
  const Vec3d d = e - s, e1 = b - a, e2 = c - a;
  const Vec3d q = d.Cross(e2);
  const double det = e1.Dot(q);
  // Rejects segments parallel to the plane and triangles without area. The sign of the determinant
  // is not looked at, so triangles are hit from both sides and the caller has to apply any facing
  // rule itself.
  if (std::fabs(det) < 1e-300) return false;
  const double inverse = 1.0 / det;
  const Vec3d r = s - a;
  const double u = r.Dot(q) * inverse;
  // The limits are inclusive here and for v, so a segment through an edge shared by two triangles
  // can hit both. The exhaustive search depends on seeing both in order to recognise a tie.
  if (u < 0.0 || u > 1.0) return false;
  const Vec3d rr = r.Cross(e1);
  const double v = d.Dot(rr) * inverse;
  if (v < 0.0 || u + v > 1.0) return false;
  t = e2.Dot(rr) * inverse;
  weights = Vec3d(1.0 - u - v, u, v);
  // The range of t is checked last, after t and weights have been written. Callers may use the two
  // outputs only when the result is true.
  return t >= 0.0 && t <= 1.0;
}

// A grid of n x n quads over the unit square with heights z(x, y), smooth normals and MikkTSpace
// tangents from texture coordinates (x, y); facing down turns the winding and the normals round.
template <class Height>
MeshvaneMesh HeightField(uint32_t n, const Height& z, bool facingDown = false) {
  // The order matters: heights replace the flat z first, normals are then computed from the
  // displaced positions, and tangents come last because they are built against those normals.
  // Reordering would leave the frame of the flat grid on a bumpy surface.
  MeshvaneMesh mesh = MakeUnitGrid(n, 0.0f, 1.0f, facingDown);
  for (Vec3& p : mesh.VertexPositions) p.z = float(z(double(p.x), double(p.y)));
  mesh.CalculateNormals(360.0f, false);
  mesh.CalculateTangentsMikkTSpace(0, 0.0f);
  return mesh;
}

// The face index is split over two 16-bit components, the low half in the third and the high half
// in the fourth. Face 70000 is stored as 4464 and 1, and 4464 + 1 * 65536 gives it back. Widening
// before the shift keeps a high half of 32768 or more from overflowing a signed int.
uint32_t BarycentricFace(const TexturePageUInt16RGBA& page, uint64_t texel) {
  const auto& p = page.GetPixels()[texel];
  return uint32_t(p[2]) | uint32_t(p[3]) << 16;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Normal maps of a sphere
// ------------------------------------------------------------------------------------------------

TEST_F(BakeAccuracyTest, NormalMapsOfASphereMatchItsAnalyticNormals) {
  // The expected normals are worked out once per texel from the target alone, then compared with
  // two bakes, without and with supersampling. Object space normals are compared directly; tangent
  // space normals are first turned back with the target's interpolated frame, so a wrong frame
  // shows up as an angle too.
  MeshvaneMesh source, target;
  generated::FillUvSphere(&source, 500, 200, 1.0f);  // 200,000 triangles
  generated::FillCubeSphere(&target, 8);              // 768 triangles, 3 x 2 charts of 128 texels
  ASSERT_EQ(target.GetFaceCount(), 768u);
  target.CalculateTangentsMikkTSpace(0, 0.0f);
  const uint32_t width = 384, height = 256;
  // Each texel's point and analytic normal by a search in the target's texture layout (v flipped:
  // MeshFormatType 1); texels whose centre no face holds are left out.
  std::vector<int64_t> texelFace(size_t(width) * height, -1);
  // An entry here has meaning only where texelFace holds a face index; the comparison below skips
  // texels still at -1.
  std::vector<Vec3d> texelNormal(texelFace.size());
  for (uint32_t f = 0; f < target.GetFaceCount(); ++f) {
    Vec3d corners[3];
    for (int k = 0; k < 3; ++k) {
      const Vec2& uv = target.WedgeTexCoords[0][3 * f + k];
      corners[k] = Vec3d(double(uv.x) * width, (1.0 - double(uv.y)) * height, 0.0);
    }
    const double x0 = std::min({corners[0].x, corners[1].x, corners[2].x}), x1 = std::max({corners[0].x, corners[1].x, corners[2].x});
    const double y0 = std::min({corners[0].y, corners[1].y, corners[2].y}), y1 = std::max({corners[0].y, corners[1].y, corners[2].y});
    // The face's box is widened by a texel on each side and clamped to the page. The lower clamp
    // comes before the conversion, since turning a negative double into an unsigned integer is
    // undefined.
    for (uint32_t y = uint32_t(std::max(0.0, y0 - 1)); y < std::min<double>(height, y1 + 1); ++y) {
      for (uint32_t x = uint32_t(std::max(0.0, x0 - 1)); x < std::min<double>(width, x1 + 1); ++x) {
        const Vec3d b = PlaneBarycentric(corners, x + 0.5, y + 0.5);
        // The small negative tolerance keeps centres that lie exactly on an edge and would
        // otherwise be lost to rounding. When two faces claim such a texel, the later one
        // overwrites the earlier.
        if (b.x < -1e-9 || b.y < -1e-9 || b.z < -1e-9) continue;
        Vec3d p(0, 0, 0);
        for (int k = 0; k < 3; ++k) p += Widen(target.VertexPositions[target.WedgeIndices[3 * f + k]]) * b[k];
        texelFace[size_t(y) * width + x] = f;
        // The interpolated point lies on a flat face and so slightly inside the sphere. Its
        // direction from the origin is still the sphere's normal, which is why dividing by the
        // length is enough.
        texelNormal[size_t(y) * width + x] = p / p.Length();
      }
    }
  }
  for (int32_t superSampling : {0, 1}) {
    MeshvaneMaterialData materialData;
    materialData.SetDefaultTexturePageSize(width, height);
    BakeSettings settings;
    settings.FrontRayLength = settings.BackRayLength = 0.05f;
    BakeOutputSettings& output = settings.OutputSettings;
    output.SuperSampling = superSampling;
    output.CoverageDilation = 0;
    output.NormalTangentSpace = output.Opacity = true;
    BakeOperation operation(nullptr);
    operation.SetMaterialData(&materialData);
    const BakeResult result = operation.Execute(&source, &target, settings);
    ASSERT_TRUE(result.Success) << TakeLog();
    const auto* object = PageNamed<TexturePageUInt16RGB>(result.BakeMaterial, "NormalObjectSpace");
    const auto* tangent = PageNamed<TexturePageUInt16RGB>(result.BakeMaterial, "NormalTangentSpace");
    const auto* opacity = PageNamed<TexturePageUInt8RGBA>(result.BakeMaterial, "Opacity");
    double objectSum = 0, objectMax = 0, tangentSum = 0, tangentMax = 0;
    uint64_t texels = 0, missed = 0;
    for (uint64_t t = 0; t < texelFace.size(); ++t) {
      if (texelFace[t] < 0) continue;
      ++texels;
      // Counts texels whose opacity alpha is not full. The count is checked only for the bake
      // without supersampling, where every texel whose centre lies on a face has to find the
      // source.
      missed += opacity->GetPixels()[t][3] != 255;
      const double objectError = AngleDegrees(Widen(DecodePixel(object->GetPixels()[t])), texelNormal[t]);
      // Tangent space back to object space with the target's frame at the texel.
      const Vec3 v = DecodePixel(tangent->GetPixels()[t]);
      // Recovers column and row from the flat index, so that the weights come from the same centre
      // and the same flipped layout as in the search above.
      const uint32_t x = uint32_t(t % width), y = uint32_t(t / width);
      Vec3d corners[3];
      const uint64_t f = uint64_t(texelFace[t]);
      for (int k = 0; k < 3; ++k) {
        const Vec2& uv = target.WedgeTexCoords[0][3 * f + k];
        corners[k] = Vec3d(double(uv.x) * width, (1.0 - double(uv.y)) * height, 0.0);
      }
      const Vec3d b = PlaneBarycentric(corners, x + 0.5, y + 0.5);
      // The three axes are interpolated but not normalised one by one. AngleDegrees removes only
      // the length of their weighted sum, so rescaling a single axis here would change the
      // measured direction.
      Vec3d frame[3] = {Vec3d(0, 0, 0), Vec3d(0, 0, 0), Vec3d(0, 0, 0)};
      for (int k = 0; k < 3; ++k) {
        frame[0] += Widen(target.WedgeTangents[3 * f + k]) * b[k];
        frame[1] += Widen(target.WedgeBinormals[3 * f + k]) * b[k];
        frame[2] += Widen(target.WedgeNormals[3 * f + k]) * b[k];
      }
      const double tangentError = AngleDegrees(frame[0] * v.x + frame[1] * v.y + frame[2] * v.z, texelNormal[t]);
      objectSum += objectError;
      tangentSum += tangentError;
      objectMax = std::max(objectMax, objectError);
      tangentMax = std::max(tangentMax, tangentError);
    }
    std::printf("SuperSampling %d: %llu texels, object space mean %.5f max %.5f degrees, tangent space mean %.5f "
                "max %.5f degrees\n",
                superSampling, (unsigned long long)texels, objectSum / texels, objectMax, tangentSum / texels, tangentMax);
    // Keeps the averages from resting on a handful of texels: more than 50,000 of the page's 384 *
    // 256 = 98,304 must have been compared.
    ASSERT_GT(texels, 50000u);
    if (superSampling == 0) {
      EXPECT_EQ(missed, 0u);
      EXPECT_LE(objectMax, 0.05);
      EXPECT_LE(tangentMax, 0.05);
    } else {
      // Filtered from the bake size: the chart borders take in padded texels.
      EXPECT_LE(objectSum / texels, 0.05);
      EXPECT_LE(tangentSum / texels, 0.05);
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Hits against a search over every source triangle
// ------------------------------------------------------------------------------------------------

TEST_F(BakeAccuracyTest, EveryTexelsHitEqualsASearchOverEverySourceTriangle) {
  // Two bumpy layers of 14,792 triangles each, the upper one facing down; every third row of quads
  // in a material whose opacity page is a checker of 0.2 and 1; quads alternately in source
  // sub-meshes 0 and 1, and sub-mesh 1 kept from the left half of the target (sub-mesh 0).
  const uint32_t n = 86;
  // The lower layer spans heights of -0.03 to 0.03 and the upper one 0.005 to 0.065, so they
  // overlap in height and the nearest hit changes between them from place to place.
  MeshvaneMesh source = HeightField(n, [](double x, double y) { return 0.03 * std::sin(11 * x) * std::cos(9 * y); });
  AppendFaces(source, HeightField(n, [](double x, double y) { return 0.035 + 0.03 * std::sin(7 * x + 1) * std::sin(13 * y); },
                                  true));
  // Type 1 flips v. With type 0 the search can sample the opacity page at the interpolated
  // coordinate as it stands.
  source.SetMeshFormatType(0);
  const uint32_t faceCount = source.GetFaceCount();
  ASSERT_EQ(faceCount, 4 * n * n);
  source.FaceSubMeshIndices.resize(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    // Two faces make a quad, and the modulo restarts the row count at the second layer. Face 200
    // is quad 100, row 1, so it gets material 0 and sub-mesh 0; face 14,792 is quad 7,396, the
    // first of the upper layer, which lands in row 0 and gets material 1.
    const uint32_t quad = f / 2, row = (quad % (n * n)) / n;
    source.FaceMaterialIndices[f] = row % 3 == 0 ? 1 : 0;
    source.FaceSubMeshIndices[f] = quad % 2;
  }
  MeshvaneMaterialData materialData;
  materialData.AddMaterial("Plain", 0);
  MeshvaneMaterial* checker = materialData.AddMaterial("Checker", 1);
  TexturePage* opacity = checker->AddTexturePage("Opacity", TexturePageType::Opacity, TexturePageComponentType::UInt8,
                                                 TexturePagePixelType::RGBA);
  opacity->Allocate(8, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) opacity->SetPixel(x, y, Color(1, 1, 1, (x + y) % 2 ? 0.2f : 1.0f));
  ASSERT_TRUE(checker->SetOpacityTexturePage(opacity));

  MeshvaneMesh target = MakeUnitGrid(8);
  target.FaceSubMeshIndices.resize(target.GetFaceCount());
  // A face's first corner decides for the whole face. Grid corners lie at multiples of 1/8, so the
  // limit of 0.49 falls between 0.375 and 0.5 and rounding at the middle line cannot move a face
  // to the other side.
  for (uint32_t f = 0; f < target.GetFaceCount(); ++f)
    target.FaceSubMeshIndices[f] = target.VertexPositions[target.WedgeIndices[3 * f]].x < 0.49f ? 0 : 1;

  // Each triangle's box in the plane: the rays run along -z.
  struct Box {
    double x0, y0, x1, y1;
  };
  std::vector<Box> boxes(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    Box& b = boxes[f];
    // The box starts inside out, so the first corner sets all four limits.
    b = Box{1e30, 1e30, -1e30, -1e30};
    for (int k = 0; k < 3; ++k) {
      const Vec3& p = source.VertexPositions[source.WedgeIndices[3 * f + k]];
      b.x0 = std::min(b.x0, double(p.x)), b.y0 = std::min(b.y0, double(p.y));
      b.x1 = std::max(b.x1, double(p.x)), b.y1 = std::max(b.y1, double(p.y));
    }
  }
  const float front = 0.1f, back = 0.1f;
  // With rejection on, the downward-facing upper layer drops out and rays pass on to the lower
  // one; with it off, both layers compete. The search applies the same flag, so each setting is
  // checked against its own expected hits.
  for (bool rejectBackfacing : {true, false}) {
    SurfaceBake bake;
    bake.source = &source;
    bake.target = &target;
    bake.materialData = &materialData;
    bake.size = 64;
    bake.settings.FrontRayLength = front;
    bake.settings.BackRayLength = back;
    bake.settings.RejectBackfacingHits = rejectBackfacing;
    // The bake's filter and the Nearest in seeThrough have to agree, or the two would disagree
    // about opacity near every cell border.
    bake.settings.OutputSettings.TextureFilter = 0;
    bake.settings.OutputSettings.Barycentric = bake.settings.OutputSettings.Displacement = true;
    bake.filter.Set(1, 1);
    bake.Run();

    // See-through by the page: true when the alpha at uv is below the cutoff; ambiguous when a
    // nudge of the coordinate changes the answer.
    const auto seeThrough = [&](const Vec2& uv, bool& ambiguous) {
      // The nudges are 0.0001 in texture coordinates while a cell of the 8 x 8 page is 0.125 wide,
      // so only a very thin band along the borders counts as ambiguous. The flag is only ever
      // raised here; the caller clears it.
      const auto test = [&](float du, float dv) {
        return opacity->Sample(TexturePageFilterType::Nearest, Vec2(uv.x + du, uv.y + dv), false).a < 0.5f;
      };
      const bool centre = test(0, 0);
      ambiguous = ambiguous || centre != test(1e-4f, 0) || centre != test(-1e-4f, 0) || centre != test(0, 1e-4f) ||
                  centre != test(0, -1e-4f);
      return centre;
    };
    uint32_t compared = 0, ties = 0, hits = 0;
    for (uint32_t y = 0; y < bake.size; ++y) {
      for (uint32_t x = 0; x < bake.size; ++x) {
        const uint64_t t = bake.Texel(x, y);
        const Vec3 p = bake.context->TexelPositions.GetPixels()[t];
        const Vec3 normal = bake.context->TexelNormals.GetPixels()[t];
        const uint32_t targetSubmesh = target.FaceSubMeshIndices[bake.context->TexelFaces.GetPixels()[t][0]];
        // The segment runs from the front end to the back end, through the texel's own point. A
        // hit's score is 1 at the front end and 0 at the back, and the highest score wins.
        const Vec3d s = Widen(p + normal * front), e = Widen(p - normal * back);
        // Scores lie between 0 and 1, so -1 loses to any hit and, if it is still there after the
        // loop, means the ray found nothing.
        double best = -1.0;
        uint32_t bestFace = 0;
        bool tie = false, ambiguous = false;
        for (uint32_t f = 0; f < faceCount; ++f) {
          const Box& b = boxes[f];
          // Testing the start point is enough because the segment runs along z and keeps its x and
          // y. A target that is not flat would need a test of the whole segment.
          if (s.x < b.x0 - 1e-9 || s.x > b.x1 + 1e-9 || s.y < b.y0 - 1e-9 || s.y > b.y1 + 1e-9) continue;
          Vec3d corners[3];
          for (int k = 0; k < 3; ++k) corners[k] = Widen(source.VertexPositions[source.WedgeIndices[3 * f + k]]);
          double fraction;
          Vec3d w;
          if (!SegmentHit(s, e, corners[0], corners[1], corners[2], fraction, w)) continue;
          const double score = 1.0 - fraction;
          // The rules: facing, opacity, sub-mesh filter.
          const Vec3d faceNormal = (corners[1] - corners[0]).Cross(corners[2] - corners[0]);
          // Facing is judged by the triangle's own plane, from its winding, and not by the stored
          // smooth normals.
          if (rejectBackfacing && faceNormal.Dot(Widen(normal)) < 0.0) continue;
          if (source.FaceMaterialIndices[f] == 1) {
            const Vec3 wf(float(w.x), float(w.y), float(w.z));
            const Vec2 uv = source.WedgeTexCoords[0][3 * f] * wf.x + source.WedgeTexCoords[0][3 * f + 1] * wf.y +
                            source.WedgeTexCoords[0][3 * f + 2] * wf.z;
            // A coordinate on a cell border may read either way in the bake's single precision.
            bool nearBorder = false;
            const bool transparent = seeThrough(uv, nearBorder);
            // An unclear reading counts even on a face that would not have won. That leaves out a
            // few texels too many but keeps rounding at a cell border from being reported as a
            // wrong hit.
            ambiguous = ambiguous || nearBorder;
            if (transparent) continue;
          }
          // Matches the filter set above: source sub-mesh 1 can be hit only from target sub-mesh
          // 1, while source sub-mesh 0 can be hit from both halves.
          if (source.FaceSubMeshIndices[f] == 1 && targetSubmesh != 1) continue;
          // A tie stands only while it concerns the best score. Scores of 0.4, 0.4 and 0.7 raise
          // the flag at the second and clear it at the third; 0.7, 0.4, 0.4 never raises it. An
          // improvement smaller than 1e-9 moves the best but keeps the flag, as either face may be
          // the bake's answer.
          if (std::fabs(score - best) < 1e-9) tie = true;
          if (score > best) {
            if (score - best >= 1e-9) tie = false;
            best = score;
            bestFace = f;
          }
        }
        // Rays along a shared edge (the grid's diagonal) meet two faces at one parameter.
        if (tie || ambiguous) {
          ++ties;
          continue;
        }
        ++compared;
        // Checks both directions: the bake must miss where the search found nothing and hit where
        // it found something.
        ASSERT_EQ(bake.Missed(x, y), best < 0.0) << x << ", " << y;
        if (best < 0.0) continue;
        ++hits;
        EXPECT_EQ(BarycentricFace(*bake.pages.Barycentric, t), bestFace) << x << ", " << y;
        const float displacement = bake.pages.DisplacementScratch->GetPixels()[t][0];
        // Turns the signed distance back into a score. With rays of 0.1 each way, a displacement
        // of 0.03 gives 0.13 / 0.2 = 0.65.
        EXPECT_NEAR((displacement + back) / (front + back), best, 1e-5) << x << ", " << y;
      }
    }
    std::printf("RejectBackfacingHits %d: %u texels compared (%u hit), %u left out as ties\n", int(rejectBackfacing),
                compared, hits, ties);
    // The limit is 4096 / 50 = 81 texels. Together with the check on hits, it keeps the test from
    // passing because nearly everything was left out or missed.
    EXPECT_LT(ties, bake.size * bake.size / 50);
    EXPECT_GT(hits, compared / 2);
  }
}

// ------------------------------------------------------------------------------------------------
// A mesh baked onto itself
// ------------------------------------------------------------------------------------------------

TEST_F(BakeAccuracyTest, AMeshBakedOntoItselfGivesItsOwnValues) {
  MeshvaneMesh mesh = HeightField(12, [](double x, double y) { return 0.05 * std::sin(2 * x) * std::cos(2 * y); });
  SurfaceBake bake;
  bake.source = &mesh;
  bake.target = &mesh;
  bake.size = 64;
  bake.settings.FrontRayLength = bake.settings.BackRayLength = 0.05f;
  BakeOutputSettings& output = bake.settings.OutputSettings;
  output.NormalTangentSpace = output.Transfer = output.Barycentric = output.Displacement = output.Position = true;
  bake.Run();
  const BakeContext& context = *bake.context;
  uint32_t checked = 0;
  for (uint64_t t = 0; t < context.TexelCount(); ++t) {
    const Vec3 b = context.TexelBarycentrics.GetPixels()[t];
    // Near an edge, with a weight below 0.05, rounding could give the hit to the neighbouring
    // face, and the exact comparison of face indices below would fail for no good reason.
    if (!context.IsCovered(t) || std::min({b.x, b.y, b.z}) < 0.05f) continue;
    ++checked;
    const uint32_t f = context.TexelFaces.GetPixels()[t][0];
    const auto& bary = bake.pages.Barycentric->GetPixels()[t];
    ASSERT_EQ(BarycentricFace(*bake.pages.Barycentric, t), f) << t;
    // Values are compared with the same encoders the pages use, so the tolerance of 1 is a single
    // 16-bit step. The third weight is not stored; it follows from the other two.
    EXPECT_NEAR(bary[0], EncodeUnitIntervalToUInt16(b.x), 1) << t;
    EXPECT_NEAR(bary[1], EncodeUnitIntervalToUInt16(b.y), 1) << t;
    const Vec2 uv = mesh.WedgeTexCoords[0][3 * f] * b.x + mesh.WedgeTexCoords[0][3 * f + 1] * b.y +
                    mesh.WedgeTexCoords[0][3 * f + 2] * b.z;
    const auto& transfer = bake.pages.Transfer->GetPixels()[t];
    EXPECT_NEAR(transfer[0], EncodeTransferComponent(uv.x), 1) << t;
    EXPECT_NEAR(transfer[1], EncodeTransferComponent(uv.y), 1) << t;
    EXPECT_LT(std::fabs(bake.pages.DisplacementScratch->GetPixels()[t][0]), 1e-5f * 0.1f) << t;
    const Vec3 relative = (context.TexelPositions.GetPixels()[t] - context.SourceBoundsCenter) / context.SourceBoundsRadius;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bake.pages.Position->GetPixels()[t][i], EncodeUnitToUInt16(relative[i]), 1);
    Vec3 n = mesh.WedgeNormals[3 * f] * b.x + mesh.WedgeNormals[3 * f + 1] * b.y + mesh.WedgeNormals[3 * f + 2] * b.z;
    n.Normalize();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bake.pages.NormalObjectSpace->GetPixels()[t][i], EncodeUnitToUInt16(n[i]), 1);
    const auto& tangent = bake.pages.NormalTangentSpace->GetPixels()[t];
    // A surface baked onto itself has the tangent space normal (0, 0, 1). Zero falls at 32767.5,
    // between two stored values, so the tolerance accepts either neighbour.
    EXPECT_NEAR(tangent[0], 32767, 1) << t;
    EXPECT_NEAR(tangent[1], 32767, 1) << t;
    EXPECT_NEAR(tangent[2], 65535, 1) << t;
  }
  // Demanding weights of at least 0.05 keeps (1 - 0.15)^2, about 72%, of each triangle's area, or
  // roughly 2,960 of 4,096 texels when the page is fully covered. The limit sits well below that.
  EXPECT_GT(checked, 1500u);
}

// ------------------------------------------------------------------------------------------------
// Displacement of a height field
// ------------------------------------------------------------------------------------------------

TEST_F(BakeAccuracyTest, DisplacementFollowsAnAnalyticHeightField) {
  // z = A sin 2 pi (x - x0) sin 2 pi (y - y0) on a 256 x 256 grid, shifted by half a texel of the
  // 64 x 64 bake so its zero lines run through texel centres and along grid lines.
  const double a = 0.05, pi = 3.14159265358979323846, shift = 0.5 / 64.0;
  // The centre of texel x is (x + 0.5) / 64, so the shift leaves exactly x / 64 and the first sine
  // is zero at columns 0 and 32; rows behave alike. The shift also equals two cells of the 256
  // grid, which puts the zero lines on grid lines.
  const auto height = [&](double x, double y) { return a * std::sin(2 * pi * (x - shift)) * std::sin(2 * pi * (y - shift)); };
  MeshvaneMesh source = HeightField(256, height);
  MeshvaneMesh target = MakeUnitGrid(8);
  SurfaceBake bake;
  bake.source = &source;
  bake.target = &target;
  bake.size = 64;
  bake.settings.FrontRayLength = bake.settings.BackRayLength = 0.1f;
  bake.settings.OutputSettings.NormalObjectSpace = false;
  bake.settings.OutputSettings.Displacement = true;
  bake.Run();
  ASSERT_TRUE(bake.result.MissedTexels.empty());
  // Linear interpolation over triangles of side h = 1/256 misses the surface by at most
  // max|z''| h^2 (|z''| <= A (2 pi)^2 along the diagonals too).
  const double interpolation = a * 4 * pi * pi * 2.0 / (256.0 * 256.0);
  std::vector<double> heights(bake.size * bake.size);
  for (uint32_t y = 0; y < bake.size; ++y) {
    for (uint32_t x = 0; x < bake.size; ++x) {
      const uint64_t t = bake.Texel(x, y);
      heights[t] = height((x + 0.5) / 64.0, (y + 0.5) / 64.0);
      // The interpolation bound comes to about 0.00006, roughly a thousandth of the amplitude; the
      // extra 1e-6 leaves room for single precision.
      EXPECT_NEAR(bake.pages.DisplacementScratch->GetPixels()[t][0], heights[t], interpolation + 1e-6) << x << ", " << y;
    }
  }
  // The unscaled distances in the scratch page are checked first. The 16-bit Displacement page
  // read below is filled from them by this call, so it cannot be examined earlier.
  ASSERT_TRUE(EncodeDisplacementPage(bake.pages, false));
  uint32_t zeros = 0;
  for (uint64_t t = 0; t < heights.size(); ++t) {
    const int value = bake.pages.Displacement->GetPixels()[t][0];
    if (std::fabs(heights[t]) < 1e-12) {
      ++zeros;
      EXPECT_NEAR(value, 32767, 1) << t;
    }
    // If the largest height maps to the end of the range, half of it lies about 16,383 steps from
    // the middle. Asking for 16,000 leaves a little slack for interpolation and rounding.
    if (heights[t] > a / 2) {
      EXPECT_GT(value, 32767 + 16000) << t;
    }
    if (heights[t] < -a / 2) {
      EXPECT_LT(value, 32767 - 16000) << t;
    }
  }
  // Two zero columns and two zero rows of 64 texels make 256, less the 4 crossings that would be
  // counted twice: 252.
  EXPECT_GE(zeros, 4u * 64u - 4u);
}

// ------------------------------------------------------------------------------------------------
// Source pages by name
// ------------------------------------------------------------------------------------------------

namespace {

// One mesh as source and target: channel 0 the target's layout (x, y), channel 1 another one,
// turned and shrunk, where the source's pages are read.
MeshvaneMesh TwoLayoutMesh() {
  MeshvaneMesh mesh = HeightField(8, [](double x, double y) { return 0.02 * x * y; });
  mesh.WedgeTexCoords[1].resize(mesh.WedgeIndices.size());
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    const Vec2& uv = mesh.WedgeTexCoords[0][w];
    // Swapping the axes and using unequal scales makes the layouts differ nearly everywhere, so
    // reading the wrong channel is noticed. The corner (0.5, 1) becomes (0.7, 0.55), and all
    // results stay inside 0 to 1, so no wrapping is involved.
    mesh.WedgeTexCoords[1][w] = Vec2(0.1f + 0.6f * uv.y, 0.2f + 0.7f * uv.x);
  }
  return mesh;
}

struct CallbackRecord {
  uint32_t x, y, width, height, face;
  Vec2 uv;
  // Held as a string of its own, so that the record does not depend on how long the caller's name
  // pointer stays valid.
  std::string page;
  std::thread::id thread;
};
// The callback has no argument for user data, so its records go to globals. The mutex guards the
// vector while bake threads append; the test reads it without the lock after Execute has returned.
std::mutex gCallbackMutex;
std::vector<CallbackRecord> gCallbacks;

Color RecordingCallback(const IMeshvaneMaterialData*, const IMeshvaneMaterial*, const char* pageName, uint32_t x,
                        uint32_t y, uint32_t width, uint32_t height, const IMeshvaneMesh*, uint32_t face,
                        const Vec3&, const Vec2& uv) {
  {
    std::lock_guard<std::mutex> lock(gCallbackMutex);
    gCallbacks.push_back(CallbackRecord{x, y, width, height, face, uv, pageName, std::this_thread::get_id()});
  }
  // The pause comes after the lock is released, so calls on other threads can overlap. It
  // stretches the work enough for more than one thread to take part; holding the lock through it
  // would make the calls queue up.
  std::this_thread::sleep_for(std::chrono::microseconds(20));
  // Red and green carry the pixel position as whole steps of 1/255, which an 8-bit page stores
  // exactly for positions up to 255. Alpha is 1 for the opacity page so that hits are kept, and
  // 0.25 for other pages.
  return Color(float(x) / 255.0f, float(y) / 255.0f, 0.5f, std::string(pageName) == "Opacity" ? 1.0f : 0.25f);
}

}  // namespace

TEST_F(BakeAccuracyTest, SourcePagesAreSampledByNameAtTheChosenChannel) {
  MeshvaneMesh mesh = TwoLayoutMesh();
  MeshvaneMaterialData materialData;
  MeshvaneMaterial* material = materialData.AddMaterial("Tiles", 0);
  TexturePage* color = material->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                TexturePagePixelType::RGBA);
  color->Allocate(16, 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      color->SetPixel(x, y, (x / 2 + y / 2) % 2 ? Color(0.9f, 0.2f, 0.1f, 1.0f) : Color(0.1f, 0.3f, 0.8f, 1.0f));
  // A Float32 output keeps 8-bit rounding out of the comparison below.
  materialData.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::Float32,
                                                 TexturePagePixelType::RGBA);
  SurfaceBake bake;
  bake.source = &mesh;
  bake.target = &mesh;
  bake.materialData = &materialData;
  bake.size = 64;
  bake.settings.FrontRayLength = bake.settings.BackRayLength = 0.05f;
  bake.settings.OutputSettings.SourceTexCoordIndex = 1;
  bake.Run();
  // Casting to a reference throws if the page was created with another type, so the test fails
  // here instead of reading pixels wrongly.
  const auto& baked = dynamic_cast<const TexturePageFloat32RGBA&>(*bake.specifications[0].second);
  const BakeContext& context = *bake.context;
  uint32_t checked = 0;
  for (uint64_t t = 0; t < context.TexelCount(); ++t) {
    if (!context.IsCovered(t)) continue;
    const uint32_t f = context.TexelFaces.GetPixels()[t][0];
    const Vec3 b = context.TexelBarycentrics.GetPixels()[t];
    const Vec2 uv = mesh.WedgeTexCoords[1][3 * f] * b.x + mesh.WedgeTexCoords[1][3 * f + 1] * b.y +
                    mesh.WedgeTexCoords[1][3 * f + 2] * b.z;
    // Source and target are the same mesh, so the texel's own face and weights are also those of
    // the hit, and the expected colour can be sampled without tracing a ray.
    const Color expected = color->SampleBilinear(uv, false);
    const auto& p = baked.GetPixels()[t];
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], (&expected.r)[i], 2e-3f) << t << " component " << i;
    ++checked;
  }
  EXPECT_EQ(checked, 64u * 64u);
}

TEST_F(BakeAccuracyTest, ColourCallbacksGetTheTexelOrTheRoundedPagePixelFromSeveralThreads) {
  MeshvaneMesh mesh = TwoLayoutMesh();
  MeshvaneMaterialData materialData;
  materialData.SetDefaultTexturePageSize(64, 64);
  MeshvaneMaterial* material = materialData.AddMaterial("Called", 0);
  material->SetColorCallback(RecordingCallback);
  TexturePage* opacity = material->AddTexturePage("Opacity", TexturePageType::Opacity, TexturePageComponentType::UInt8,
                                                  TexturePagePixelType::RGBA);
  // The size differs from the 64 x 64 output in both directions, so the recorded width and height
  // show which page a call referred to.
  opacity->Allocate(10, 6);
  material->SetOpacityTexturePage(opacity);
  materialData.SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                 TexturePagePixelType::RGBA);
  BakeSettings settings;
  settings.FrontRayLength = settings.BackRayLength = 0.05f;
  settings.OutputSettings.SuperSampling = 0;
  settings.OutputSettings.CoverageDilation = 0;
  settings.OutputSettings.SourceTexCoordIndex = 1;
  BakeOperation operation(nullptr);
  operation.SetMaterialData(&materialData);
  operation._tileCount = 8;
  // The records are global and would otherwise carry over when the test is repeated in one
  // process.
  gCallbacks.clear();
  const BakeResult result = operation.Execute(&mesh, &mesh, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  const IMeshvaneTexturePage* albedo = result.BakeMaterial->GetTexturePage("Albedo");
  std::set<std::thread::id> threads;
  uint32_t albedoCalls = 0, opacityCalls = 0;
  for (const CallbackRecord& call : gCallbacks) {
    threads.insert(call.thread);
    if (call.page == "Albedo") {
      // The baked texel and the output page's size; the colour lands there (alpha made opaque
      // by OpaqueMissedTexels only where rays missed).
      ++albedoCalls;
      EXPECT_EQ(call.width, 64u);
      EXPECT_EQ(call.height, 64u);
      const Color c = albedo->GetPixel(call.x, call.y);
      EXPECT_EQ(c.r, float(call.x) / 255.0f);
      EXPECT_EQ(c.g, float(call.y) / 255.0f);
    } else {
      // The opacity page's pixel at the hit, rounded half away from zero, and its size.
      ++opacityCalls;
      EXPECT_EQ(call.page, "Opacity");
      EXPECT_EQ(call.width, 10u);
      EXPECT_EQ(call.height, 6u);
      const Vec2 p = static_cast<const TexturePage*>(opacity)->TexCoordToPixel(call.uv, mesh.GetMeshFormatType() == 1);
      EXPECT_EQ(call.x, uint32_t(std::round(p.x)));
      EXPECT_EQ(call.y, uint32_t(std::round(p.y)));
    }
  }
  // The output colour is asked for exactly once per texel. Opacity is asked for per candidate hit,
  // and a ray can meet more than one face, so that count only has a lower bound.
  EXPECT_EQ(albedoCalls, 64u * 64u);
  EXPECT_GE(opacityCalls, 64u * 64u);
  if (GetHardwareThreadCount() > 1) {
    EXPECT_GE(threads.size(), 2u);
  }
}

// ------------------------------------------------------------------------------------------------
// Mesh identifiers and curvature
// ------------------------------------------------------------------------------------------------

TEST_F(BakeAccuracyTest, MeshIdsComeFromSubMeshesOrFromPieces) {
  // Two quads just above the left and the right half of the target, apart (joined by position
  // they would be one piece).
  MeshvaneMesh source = meshtest::MakeMesh({{0, 0, 0.01f}, {0.48f, 0, 0.01f}, {0.48f, 1, 0.01f}, {0, 1, 0.01f},
                                            {0.52f, 0, 0.01f}, {1, 0, 0.01f}, {1, 1, 0.01f}, {0.52f, 1, 0.01f}},
                                           {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
  source.FaceSubMeshIndices = {4, 4, 9, 9};
  MeshvaneMesh target = MakeUnitGrid(4);
  MeshvaneMaterialData materialData;
  materialData.SetDefaultTexturePageSize(32, 32);
  BakeSettings settings;
  settings.FrontRayLength = settings.BackRayLength = 0.1f;
  settings.OutputSettings.SuperSampling = 0;
  settings.OutputSettings.MeshID = true;
  // The expected colour is red turned by a share of the full circle. It uses the same RotateHue
  // and encoder as the library code, so this test checks which share a face gets and not the hue
  // rotation itself.
  const auto colourOf = [](float share) {
    const Color c = RotateHue(Color(1, 0, 0, 1), share * 360.0f);
    return std::array<uint8_t, 3>{EncodeUnitIntervalToUInt8(c.r), EncodeUnitIntervalToUInt8(c.g),
                                  EncodeUnitIntervalToUInt8(c.b)};
  };
  // By sub-mesh, the share is the index over the highest index plus one: 4/10 and 9/10, or 144 and
  // 324 degrees. By pieces, two separate quads are numbered 0 and 1 out of 2, giving 0 and 180
  // degrees.
  const struct {
    bool bySubmesh;
    std::array<uint8_t, 3> left, right;
  } cases[] = {{true, colourOf(4.0f / 10.0f), colourOf(9.0f / 10.0f)}, {false, colourOf(0.0f), colourOf(0.5f)}};
  for (const auto& c : cases) {
    settings.OutputSettings.MeshIDBySubmesh = c.bySubmesh;
    BakeOperation operation(nullptr);
    operation.SetMaterialData(&materialData);
    const BakeResult result = operation.Execute(&source, &target, settings);
    ASSERT_TRUE(result.Success);
    const auto* page = PageNamed<TexturePageUInt8RGB>(result.BakeMaterial, "MeshID");
    for (uint32_t y = 0; y < 32; ++y) {
      // The centres of these columns lie at about 0.11 and 0.89, far from the gap between the
      // quads at 0.48 to 0.52, where rays would miss.
      for (uint32_t x : {3u, 28u}) {
        const auto& p = page->GetPixels()[y * 32 + x];
        const std::array<uint8_t, 3> stored{p[0], p[1], p[2]};
        EXPECT_EQ(stored, x < 16 ? c.left : c.right) << c.bySubmesh << " " << x << ", " << y;
      }
    }
  }
}

TEST_F(BakeAccuracyTest, CurvatureOfConvexAndConcaveCylindersLiesOnOppositeSides) {
  // A third of a cylinder of radius 1 around the y axis, seen from outside (convex) or from
  // inside (concave), baked onto itself; and a flat strip.
  const auto cylinder = [](int side) {
    const double pi = 3.14159265358979323846;
    MeshvaneMesh mesh = MakeUnitGrid(24, 0.0f, 1.0f, side < 0);
    for (Vec3& p : mesh.VertexPositions) {
      // Maps x from 0 to 1 onto -60 to 60 degrees. The positions are the same for both signs of
      // side; only the winding from MakeUnitGrid differs, and the normals computed afterwards
      // follow it.
      const double angle = (double(p.x) - 0.5) * 2.0 * pi / 3.0;
      p = side == 0 ? p : Vec3(float(std::sin(angle)), p.y, float(std::cos(angle)));
    }
    mesh.CalculateNormals(360.0f, false);
    mesh.CalculateTangentsMikkTSpace(0, 0.0f);
    return mesh;
  };
  MeshvaneMaterialData materialData;
  materialData.SetDefaultTexturePageSize(64, 64);
  BakeSettings settings;
  settings.FrontRayLength = settings.BackRayLength = 0.05f;
  settings.OutputSettings.SuperSampling = 0;
  settings.OutputSettings.Curvature = true;
  // Indexed by side + 1: concave at 0, flat at 1, convex at 2.
  int medians[3];
  for (int side : {1, -1, 0}) {
    MeshvaneMesh mesh = cylinder(side);
    BakeOperation operation(nullptr);
    operation.SetMaterialData(&materialData);
    const BakeResult result = operation.Execute(&mesh, &mesh, settings);
    ASSERT_TRUE(result.Success) << TakeLog();
    const auto* page = PageNamed<TexturePageUInt16R>(result.BakeMaterial, "Curvature");
    std::vector<int> inner;
    // A border of 4 texels is left out to keep the open edges of the strip from influencing the
    // result, which leaves 56 x 56 values. The median then ignores single outliers.
    for (uint32_t y = 4; y < 60; ++y)
      for (uint32_t x = 4; x < 60; ++x) inner.push_back(page->GetPixels()[y * 64 + x][0]);
    std::sort(inner.begin(), inner.end());
    medians[side + 1] = inner[inner.size() / 2];
    // The values are sorted, so if the first and the last equal the middle value, every inner
    // texel does.
    if (side == 0) {
      EXPECT_EQ(inner.front(), 32767);
      EXPECT_EQ(inner.back(), 32767);
    }
  }
  std::printf("Curvature medians: convex %d, concave %d, flat %d\n", medians[2], medians[0], medians[1]);
  EXPECT_EQ(medians[1], 32767);
  // A negative product means the two medians lie on opposite sides of the flat value, without
  // fixing which side is convex. The checks below add a minimum distance, so that rounding noise
  // of a step or two cannot pass for curvature.
  EXPECT_TRUE((medians[2] - 32767) * (medians[0] - 32767) < 0) << medians[2] << " " << medians[0];
  EXPECT_GT(std::abs(medians[2] - 32767), 100);
  EXPECT_GT(std::abs(medians[0] - 32767), 100);
}
