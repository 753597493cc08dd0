// The occlusion pass of the bake (AmbientOcclusion, BentNormals, Thickness) against references the
// tests compute from the scene's geometry: the same table directions the pass takes, intersected
// with boxes and plates analytically in double precision.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "bake/BakeOperation.h"
#include "bake/HemisphereDirections.h"
#include "bake/HemisphereOcclusion.h"
#include "material/Dilation.h"
#include "material/MeshvaneMaterialData.h"
#include "material/TypedTexturePage.h"

namespace {

using baketest::TexturedTriangle;
using Meshvane::BakeContext;
using Meshvane::BakeOperation;
using Meshvane::BakeRaySettings;
using Meshvane::BakeSettings;
using Meshvane::MeshvaneMesh;
using Meshvane::TexturePage;
using Meshvane::TexturePageType;
using Vec2 = Meshvane::MeshvaneVector2<float>;
using Vec3 = Meshvane::MeshvaneVector3<float>;
using Vec3d = Meshvane::MeshvaneVector3<double>;
using Component = Meshvane::TexturePageComponentType;
using Pixel = Meshvane::TexturePagePixelType;

// The normal of the horizontal targets and the axis the references trace around; the thickness
// references pass its negative to trace downwards.
const Vec3 kUp(0, 0, 1);

// ------------------------------------------------------------------------------------------------
// Scenes
// ------------------------------------------------------------------------------------------------

// Separate triangles with their own flat normals; texture coordinates are x, y scaled by uvScale.
struct SceneBuilder {
  // Triangles share no vertices, and the order of insertion matters: the tests that edit the mesh
  // count three wedges per triangle, so the second Plane of a scene owns wedges 6 to 11.
  std::vector<TexturedTriangle> triangles;
  // Read when a triangle is added, so it must be set before the first shape. A 4 by 2 surface
  // fills the unit square with (0.25, 0.5): the corner (4, 2) lands on (1, 1).
  Vec2 uvScale = Vec2(1, 1);

  void Triangle(Vec3 a, Vec3 b, Vec3 c) {
    // The winding decides the facing: counter-clockwise corners give a normal towards the viewer.
    // All three wedges get this same normal, so nothing is smoothed across an edge.
    Vec3 normal = (b - a).Cross(c - a);
    normal.Normalize();
    auto uv = [&](Vec3 p) { return Vec2(p.x * uvScale.x, p.y * uvScale.y); };
    triangles.push_back(TexturedTriangle{{uv(a), uv(b), uv(c)}, {a, b, c}, {normal, normal, normal}});
  }
  // a, b, c, d counter-clockwise seen from the side the quad faces.
  void Quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    // Split along the diagonal a-c. Both halves keep the winding of the quad and so its facing;
    // the four corners must lie in one plane, or the halves get different normals.
    Triangle(a, b, c);
    Triangle(a, c, d);
  }
  // Facing +Z at height z.
  void Plane(float x0, float y0, float x1, float y1, float z) {
    Quad(Vec3(x0, y0, z), Vec3(x1, y0, z), Vec3(x1, y1, z), Vec3(x0, y1, z));
  }
  // Closed, facing outwards.
  void Box(Vec3 lo, Vec3 hi) {
    // Entries 0 to 3 run counter-clockwise round the bottom as seen from above, and entry i + 4
    // lies straight over entry i. The faces below depend on this numbering.
    const Vec3 p[8] = {Vec3(lo.x, lo.y, lo.z), Vec3(hi.x, lo.y, lo.z), Vec3(hi.x, hi.y, lo.z), Vec3(lo.x, hi.y, lo.z),
                       Vec3(lo.x, lo.y, hi.z), Vec3(hi.x, lo.y, hi.z), Vec3(hi.x, hi.y, hi.z), Vec3(lo.x, hi.y, hi.z)};
    // The bottom ring is taken in reverse order so that its normal points to -Z, out of the box.
    Quad(p[0], p[3], p[2], p[1]);  // bottom
    Quad(p[4], p[5], p[6], p[7]);  // top
    Quad(p[0], p[1], p[5], p[4]);
    Quad(p[1], p[2], p[6], p[5]);
    Quad(p[2], p[3], p[7], p[6]);
    Quad(p[3], p[0], p[4], p[7]);
  }
  MeshvaneMesh Build() const { return baketest::MakeTexturedMesh(triangles); }
};

// The unit square at z = 0, laid out by its x, y.
MeshvaneMesh SquareTarget(float x1 = 1.0f) {
  // Texture coordinates equal x and y here, so with the default width the target fills the whole
  // page and every texel has a surface point.
  SceneBuilder target;
  target.Plane(0, 0, x1, 1, 0);
  return target.Build();
}

// The underside, at 0.1, lies beyond the 0.05 that the surface rays reach, so each texel's surface
// point is on the plane and the box acts only as an occluder. The mesh holds these corners rounded
// to float, an error below 3e-8 and so well inside the 1e-6 margin of the ambiguity test.
const Vec3d kBoxLo(0.3, 0.35, 0.1), kBoxHi(0.7, 0.65, 0.3);

// The square plane with a box floating over its middle.
MeshvaneMesh PlaneAndBox() {
  SceneBuilder source;
  source.Plane(0, 0, 1, 1, 0);
  source.Box(Vec3(float(kBoxLo.x), float(kBoxLo.y), float(kBoxLo.z)),
             Vec3(float(kBoxHi.x), float(kBoxHi.y), float(kBoxHi.z)));
  return source.Build();
}

// ------------------------------------------------------------------------------------------------
// The pass and its pages
// ------------------------------------------------------------------------------------------------

std::shared_ptr<TexturePage> MakePage(TexturePageType type, Component component, Pixel pixel, uint32_t side) {
  // Type, component and pixel format have to match the concrete page class that the accessors of
  // PassRun cast to.
  auto page = Meshvane::CreateTexturePage(type, component, pixel);
  page->Allocate(side, side);
  return page;
}
// The three pages in the formats the bake makes them.
std::shared_ptr<TexturePage> AmbientPage(uint32_t side) {
  return MakePage(TexturePageType::AmbientOcclusion, Component::UInt8, Pixel::R, side);
}
std::shared_ptr<TexturePage> ThicknessPage(uint32_t side) {
  return MakePage(TexturePageType::ThicknessMap, Component::UInt16, Pixel::R, side);
}
std::shared_ptr<TexturePage> BentPage(uint32_t side) {
  return MakePage(TexturePageType::BentNormals, Component::UInt16, Pixel::RGB, side);
}

// Settings whose texels the references can follow: no random windows, no growth, no blur, no
// rescaling; surface rays of 0.05 either way.
BakeSettings ExactSettings() {
  // Fields not set here keep their defaults, and the references read bias, elevation limit, ray
  // count and strength from the same settings object, so a changed default reaches both sides of a
  // comparison.
  BakeSettings settings;
  settings.FrontRayLength = 0.05f;
  settings.BackRayLength = 0.05f;
  Meshvane::BakeOutputSettings& output = settings.OutputSettings;
  // Growth would add covered texels that the reference rasterisation in Texels does not have, and
  // the counts and masks would no longer agree.
  output.CoverageDilation = 0;
  // Without rotation every texel starts at table entry 0, which is the window start the references
  // pass to TraceRays.
  output.AmbientOcclusionRays.RandomRotation = false;
  output.AmbientOcclusionRays.FilterRadius = 0;
  output.ThicknessRays.RandomRotation = false;
  output.ThicknessRays.FilterRadius = 0;
  // Rescaling makes a texel depend on the extremes of the whole page, so a single texel could not
  // be checked from its own rays.
  output.ThicknessRays.Normalize = false;
  return settings;
}

// What one run of the pass leaves behind. A page that was not asked for stays null, and its
// accessor must not be called then.
struct PassRun {
  std::shared_ptr<TexturePage> ambientOcclusion, thickness, bentNormals;
  Meshvane::BakeResult result;
  Meshvane::OcclusionPassStatistics statistics;

  // A pointer to the first component of the first texel. Texels follow one another without gaps in
  // the order of BakeContext's texel index, so one index serves the page and the reference.
  const uint8_t* Ambient() const {
    return &static_cast<Meshvane::TexturePageUInt8R&>(*ambientOcclusion).GetPixels()[0][0];
  }
  const uint16_t* Thick() const { return &static_cast<Meshvane::TexturePageUInt16R&>(*thickness).GetPixels()[0][0]; }
  // Three values per texel: component k of texel t is at 3 * t + k.
  const uint16_t* Bent() const { return &static_cast<Meshvane::TexturePageUInt16RGB&>(*bentNormals).GetPixels()[0][0]; }
};

// Bit flags, so that sets combine with |; the ambient and thickness pages together are 1 | 2 = 3.
enum PageSet : uint32_t { kAmbient = 1, kThickness = 2, kBent = 4, kAll = 7 };

// Makes the requested pages as squares of the given size, runs the pass once and collects
// everything the tests look at. Each run uses a fresh BakeOperation, so no state carries over from
// one run to the next.
PassRun RunPass(const MeshvaneMesh& source, MeshvaneMesh& target, const BakeSettings& settings, uint32_t size,
                uint32_t pages, Meshvane::IMeshvaneMaterialData* materials = nullptr, uint32_t tiles = 0) {
  PassRun run;
  if (pages & kAmbient) run.ambientOcclusion = AmbientPage(size);
  if (pages & kThickness) run.thickness = ThicknessPage(size);
  if (pages & kBent) run.bentNormals = BentPage(size);
  BakeOperation operation(nullptr);
  operation.SetMaterialData(materials);
  // Has to be set before the bake call, as it steers how that call divides its work. The thread
  // test varies it to show that the result does not depend on it.
  operation._tileCount = tiles;
  run.result = operation.BakeOcclusionPages(&source, &target, run.ambientOcclusion.get(), run.thickness.get(),
                                            run.bentNormals.get(), settings);
  // The statistics belong to the operation's last bake, so they are copied out before the
  // operation goes out of scope.
  run.statistics = operation.GetLastOcclusionStatistics();
  return run;
}

// The target rasterised as the pass rasterises it, without growth.
struct Texels {
  // The same mesh serves as source and target, because only the rasterised positions and the
  // coverage are used. Rasterising in the constructor means the accessors are valid as soon as the
  // object exists.
  Texels(MeshvaneMesh& target, uint32_t size) : context(&target, &target, size, size) {
    baketest::Rasterize(context, target);
  }
  bool Covered(uint64_t t) const { return context.IsCovered(t); }
  Vec3 Position(uint64_t t) const { return context.TexelPositions.GetPixels()[t]; }
  uint64_t Count() const { return context.TexelCount(); }
  BakeContext context;
};

// The pass scales ray lengths by the diameter of the source's bounding sphere, so every reference
// computes radius * 2 * RayLengthScale. Adding geometry to a scene can therefore lengthen all its
// rays, even where that geometry is never hit.
float BoundsRadius(const MeshvaneMesh& source) {
  Vec3 centre;
  float radius;
  source.CalculateBoundingSphere(centre, radius);
  return radius;
}

// ------------------------------------------------------------------------------------------------
// References
// ------------------------------------------------------------------------------------------------

// Where a ray meets an occluder: entry and exit as fractions of the segment, or no hit.
struct Crossing {
  // Entry and exit have a meaning only when this is true. A box crossed from outside has entry <
  // exit; a plate has no depth and gives the same fraction for both.
  bool hit = false;
  double entry = 0.0, exit = 0.0;
};

// Slab test of the segment s..e against the box in double.
Crossing SegmentBox(const Vec3d& s, const Vec3d& e, const Vec3d& lo, const Vec3d& hi) {
  // Starting from [0, 1] clips the crossing to the segment: a start inside the box gives entry 0,
  // an end inside it gives exit 1.
  double t0 = 0.0, t1 = 1.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double d = e[axis] - s[axis];
    // Parallel to this pair of faces: dividing would give infinities or NaN. The segment is either
    // outside the slab all along, which is a miss, or inside it, and then this axis sets no limit.
    if (d == 0.0) {
      if (s[axis] < lo[axis] || s[axis] > hi[axis]) return {};
      continue;
    }
    double a = (lo[axis] - s[axis]) / d, b = (hi[axis] - s[axis]) / d;
    // A segment running towards smaller coordinates meets the high face first, so the two
    // fractions are put in order.
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  // The slabs must overlap in one common interval. Equality counts as a hit, so touching an edge
  // is a crossing. From (0.5, 0.5, 0) to (0.5, 0.5, 0.4) against the box, x and y are parallel and
  // inside, and z gives 0.1 / 0.4 = 0.25 and 0.3 / 0.4 = 0.75.
  if (t0 > t1) return {};
  return Crossing{true, t0, t1};
}

// The segment against the rectangle [lo.x, hi.x] x [lo.y, hi.y] at height lo.z.
Crossing SegmentPlate(const Vec3d& s, const Vec3d& e, const Vec3d& lo, const Vec3d& hi) {
  const double dz = e.z - s.z;
  // A level segment counts as a miss even when it lies in the plate itself; this also keeps the
  // division below defined.
  if (dz == 0.0) return {};
  // The plate's height is taken from lo.z alone; hi.z is not read. From z = 0 to z = 0.4, a plate
  // at 0.2 is met at fraction 0.5.
  const double t = (lo.z - s.z) / dz;
  if (t < 0.0 || t > 1.0) return {};
  const double x = s.x + t * (e.x - s.x), y = s.y + t * (e.y - s.y);
  if (x < lo.x || x > hi.x || y < lo.y || y > hi.y) return {};
  return Crossing{true, t, t};
}

using Occluder = std::function<Crossing(const Vec3d&, const Vec3d&)>;

// Used on endpoints already computed in float. Widening is exact, so the intersection is done in
// double while the segment keeps its float rounding.
Vec3d Widen(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

// One ray of the kernel as the test sees it: its direction, and where it meets the occluder.
struct ReferenceRay {
  Vec3 direction;
  Crossing crossing;
  bool ambiguous;  // within 1e-6 of an edge: the pass may decide either way
};

using RayOccluder = std::function<Crossing(const Vec3d&, const Vec3d&, double)>;

// The ray of table direction d from `origin` carried onto the normal's frame (t, b), met with the
// occluder (and with its copies grown and shrunk by 1e-6, to find the rays that graze an edge).
ReferenceRay TraceEntry(const Vec3& origin, const Vec3& normal, const Vec3& t, const Vec3& b, float bias, float length,
                        const Vec3& d, const RayOccluder& occluder) {
  // The table's z axis is carried onto the normal, so the entry (0, 0, 1) gives the normal itself
  // and d.z is the ray's elevation above the surface.
  const Vec3 r(d.x * t.x + d.y * b.x + d.z * normal.x, d.x * t.y + d.y * b.y + d.z * normal.y,
               d.x * t.z + d.y * b.z + d.z * normal.z);
  // The bias moves only the start; the end is measured from the unbiased origin. The ray along the
  // normal is therefore length - bias long, and all crossing fractions refer to this shortened
  // segment.
  const Vec3d s = Widen(origin + normal * bias), e = Widen(origin + r * length);
  // If the grown occluder is hit and the shrunk one is missed, the ray passes within the margin of
  // an edge, where float and double may disagree. An occluder that ignores its margin never yields
  // an ambiguous ray.
  const bool ambiguous = occluder(s, e, 1e-6).hit != occluder(s, e, -1e-6).hit;
  return ReferenceRay{r, occluder(s, e, 0.0), ambiguous};
}

// The rays the kernel casts from `origin` with this window start.
std::vector<ReferenceRay> TraceRays(const Vec3& origin, const Vec3& normal, const BakeRaySettings& settings,
                                    float length, const std::vector<Vec3>& table, uint32_t first,
                                    const RayOccluder& occluder) {
  Vec3 t, b;
  // The pass's own basis function has to be used: another tangent would turn the whole set of
  // directions about the normal, and other rays would hit.
  Meshvane::BuildOrthonormalBasis(normal, t, b);
  // A ray count of zero still casts one ray, while the window size below is asked for with the
  // count as it was set.
  const uint32_t rays = settings.RayCount == 0 ? 1 : settings.RayCount;
  const uint32_t window = Meshvane::GetHemisphereWindowSize(settings.RayCount);
  std::vector<ReferenceRay> traced;
  // The window ends the search even if too few entries passed the elevation limit, so fewer than
  // `rays` may come back; callers divide by the size of the result, not by RayCount. The caller
  // keeps first + window within the table.
  for (uint32_t k = first; k < first + window && traced.size() < rays; ++k) {
    // Skipped entries use up the window but do not count as rays, so a later entry takes their
    // place while the window lasts.
    if (table[k].z < settings.MinElevation) continue;
    traced.push_back(TraceEntry(origin, normal, t, b, settings.Bias, length, table[k], occluder));
  }
  return traced;
}

// The kernel's value from traced rays, each hit weighing 1 - (its entry, or with `farFace` its
// exit) along the segment.
float OcclusionOf(const std::vector<ReferenceRay>& rays, const BakeRaySettings& settings, bool farFace = false) {
  uint32_t hits = 0;
  float sum = 0.0f;
  for (const ReferenceRay& ray : rays) {
    if (!ray.crossing.hit) continue;
    ++hits;
    // A hit at the start of the segment weighs 1 and one at its end 0. The running sum is rounded
    // back to float after each hit, so its last bits depend on the order of the rays.
    sum = float(double(sum) + (1.0 - (farFace ? std::min(ray.crossing.exit, 1.0) : ray.crossing.entry)));
  }
  // No hit means fully open whatever the strength. This also covers an empty list, where the
  // divisions below would be 0 / 0.
  if (hits == 0) return 1.0f;
  const float cast = float(rays.size());
  // Counting ignores the strength: 4 hits among 16 rays give 0.75, stored as 191 in eight bits.
  if (!settings.DistanceWeighted) return 1.0f - float(hits) / cast;
  // The mean weight is limited to [0, 1] before the strength is applied and the result once more
  // afterwards, since a strength above 1 can push it below zero. With 16 rays, 4 hits at entry 0.5
  // and strength 1.5: 2 / 16 = 0.125, then 1 - 0.1875 = 0.8125, stored as 207.
  return std::clamp(1.0f - std::clamp(sum / cast, 0.0f, 1.0f) * settings.Strength, 0.0f, 1.0f);
}

// The mean open direction. Starting from the normal leaves a direction to normalise even when
// every ray is blocked; the result is then the normal. Only whether a ray hits matters here, not
// how far away.
Vec3 BentOf(const Vec3& normal, const std::vector<ReferenceRay>& rays) {
  Vec3 sum = normal;
  for (const ReferenceRay& ray : rays)
    if (!ray.crossing.hit) sum += ray.direction;
  sum.Normalize();
  return sum;
}

bool AnyAmbiguous(const std::vector<ReferenceRay>& rays) {
  return std::any_of(rays.begin(), rays.end(), [](const ReferenceRay& r) { return r.ambiguous; });
}

// Maps [-1, 1] to 16 bits and drops the fraction: -1 gives 0, 0 gives 32767 (from 32767.5) and 1
// gives 65535. Values next to such a boundary can fall either way, hence the tolerance of one step
// in the comparisons.
uint16_t Encode(float v) { return uint16_t((v + 1.0f) * 0.5f * 65535.0f); }

// The box grown by `margin` on every side.
Crossing BoxOccluder(const Vec3d& s, const Vec3d& e, double margin) {
  // A negative margin moves the faces inwards, which is how TraceEntry gets its shrunk copy.
  return SegmentBox(s, e, kBoxLo - Vec3d(margin, margin, margin), kBoxHi + Vec3d(margin, margin, margin));
}

// Copies the page, replaces every texel outside the mask by junk and pads it as the pass pads:
// equal to the page exactly when the page's unmasked texels are the padding of its masked ones.
template <class Page>
void ExpectPaddedFromMask(const TexturePage& page, const std::vector<bool>& mask) {
  // The template argument must be the page's real class, as the cast does not check it.
  const Page& typed = static_cast<const Page&>(page);
  Page copy(page.GetType());
  copy.Allocate(page.GetWidth(), page.GetHeight());
  for (uint64_t t = 0; t < mask.size(); ++t) {
    copy.GetPixels()[t] = typed.GetPixels()[t];
    // The junk makes the comparison strict: a texel that the padding fails to write, or fills from
    // an unmasked neighbour, would carry the 7 into the copy and show up as a difference.
    if (!mask[t])
      for (unsigned k = 0; k < Page::kComponents; ++k) copy.GetPixels()[t][k] = 7;
  }
  Meshvane::DilateTexturePage(copy, mask);
  // Differences are counted and asserted once, so a broken page gives one failure instead of one
  // per component.
  uint64_t differing = 0;
  for (uint64_t t = 0; t < mask.size(); ++t)
    for (unsigned k = 0; k < Page::kComponents; ++k) differing += copy.GetPixels()[t][k] != typed.GetPixels()[t][k];
  EXPECT_EQ(differing, 0u);
}

// ------------------------------------------------------------------------------------------------
// AmbientOcclusion against the geometry
// ------------------------------------------------------------------------------------------------

class OcclusionPagesTest : public meshtest::LogTest {};

// Traces every texel again analytically and asks for the identical byte, which is possible because
// counted hits carry no distances and thus no rounding from the intersection.
TEST_F(OcclusionPagesTest, HitCountingEqualsTheBoxReference) {
  MeshvaneMesh source = PlaneAndBox(), target = SquareTarget();
  BakeSettings settings = ExactSettings();
  BakeRaySettings& rays = settings.OutputSettings.AmbientOcclusionRays;
  // With distance weights the closed box would not give one exact value, since a hit may be taken
  // on its near or its far side.
  rays.DistanceWeighted = false;
  rays.RayLengthScale = 0.35f;
  rays.MinElevation = 0.1f;
  const uint32_t size = 64;
  const PassRun run = RunPass(source, target, settings, size, kAmbient);
  ASSERT_TRUE(run.result.Success);
  const float length = BoundsRadius(source) * 2.0f * rays.RayLengthScale;

  Texels texels(target, size);
  uint64_t checked = 0, ambiguous = 0, differing = 0, occluded = 0;
  for (uint64_t t = 0; t < texels.Count(); ++t) {
    ASSERT_TRUE(texels.Covered(t));
    const auto traced =
        TraceRays(texels.Position(t), kUp, rays, length, Meshvane::kCosineHemisphereDirections, 0, BoxOccluder);
    // The conversion drops the fraction, so equality requires the pass to truncate as well: 0.75 *
    // 255 = 191.25 must be stored as 191.
    const uint8_t expected = uint8_t(OcclusionOf(traced, rays) * 255.0f);
    ++checked;
    occluded += expected < 255;
    // Texels that agree are done, even those with grazing rays; only a disagreement has to be
    // explained by an edge.
    if (run.Ambient()[t] == expected) continue;
    if (AnyAmbiguous(traced)) {
      ++ambiguous;
    } else {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
  // For the 4096 texels of this page, at most 4 may differ.
  EXPECT_LE(ambiguous * 1000, checked) << "at most 0.1% of the texels near a box edge may differ";
  // Guards against a scene in which nothing is hit, where the comparison would pass without
  // testing anything: more than 512 texels must be darkened.
  EXPECT_GT(occluded, checked / 8) << "the box must shade a good part of the plane";
  EXPECT_EQ(run.statistics.MissedTexels, 0u);
  EXPECT_EQ(run.statistics.CoveredTexels, checked);
}

// A plate has a single crossing point, so the weighted value is known exactly here, unlike that of
// a closed box.
TEST_F(OcclusionPagesTest, DistanceWeightsOfOnePlateWithinOneStep) {
  SceneBuilder scene;
  scene.Plane(0, 0, 1, 1, 0);
  const Vec3d plateLo(0.3, 0.3, 0.2), plateHi(0.7, 0.7, 0.2);
  // The plate faces up, so rays rising from the plane meet its back, and the test relies on those
  // hits counting.
  scene.Plane(float(plateLo.x), float(plateLo.y), float(plateHi.x), float(plateHi.y), float(plateLo.z));
  MeshvaneMesh source = scene.Build(), target = SquareTarget();
  BakeSettings settings = ExactSettings();
  BakeRaySettings& rays = settings.OutputSettings.AmbientOcclusionRays;
  rays.RayLengthScale = 0.5f;
  rays.Strength = 1.5f;
  const uint32_t size = 48;
  const PassRun run = RunPass(source, target, settings, size, kAmbient);
  ASSERT_TRUE(run.result.Success);
  const float length = BoundsRadius(source) * 2.0f * rays.RayLengthScale;
  const auto plate = [&](const Vec3d& s, const Vec3d& e, double margin) {
    // Only the outline grows and shrinks. The height stays put, because shifting it would change
    // where a ray crosses and not whether it passes an edge.
    return SegmentPlate(s, e, plateLo - Vec3d(margin, margin, 0), plateHi + Vec3d(margin, margin, 0));
  };

  Texels texels(target, size);
  uint64_t ambiguous = 0, shaded = 0;
  for (uint64_t t = 0; t < texels.Count(); ++t) {
    const auto traced =
        TraceRays(texels.Position(t), kUp, rays, length, Meshvane::kCosineHemisphereDirections, 0, plate);
    // Left out whether or not the values agree: one ray deciding differently can move a weighted
    // value by more than the single step allowed below.
    if (AnyAmbiguous(traced)) {
      ++ambiguous;
      continue;
    }
    const int expected = int(OcclusionOf(traced, rays) * 255.0f);
    shaded += expected < 200;
    EXPECT_NEAR(int(run.Ambient()[t]), expected, 1) << "texel " << t;
  }
  EXPECT_LE(ambiguous * 1000, texels.Count());
  EXPECT_GT(shaded, 0u);
}

// Accepts the range between two references instead of one value: the box is closed, so a ray
// through it has two valid hits, and the pass may weigh by either. For fractions 0.25 and 0.75 the
// weights are 0.75 and 0.25.
TEST_F(OcclusionPagesTest, DistanceWeightsOfTheBoxLieBetweenItsNearAndFarFaces) {
  MeshvaneMesh source = PlaneAndBox(), target = SquareTarget();
  BakeSettings settings = ExactSettings();
  BakeRaySettings& rays = settings.OutputSettings.AmbientOcclusionRays;
  rays.RayLengthScale = 0.35f;
  const uint32_t size = 48;
  const PassRun run = RunPass(source, target, settings, size, kAmbient);
  ASSERT_TRUE(run.result.Success);
  const float length = BoundsRadius(source) * 2.0f * rays.RayLengthScale;

  Texels texels(target, size);
  uint64_t ambiguous = 0, spread = 0;
  for (uint64_t t = 0; t < texels.Count(); ++t) {
    const auto traced =
        TraceRays(texels.Position(t), kUp, rays, length, Meshvane::kCosineHemisphereDirections, 0, BoxOccluder);
    if (AnyAmbiguous(traced)) {
      ++ambiguous;
      continue;
    }
    // The near face weighs more, so it gives the lower value.
    const int nearValue = int(OcclusionOf(traced, rays, false) * 255.0f);
    const int farValue = int(OcclusionOf(traced, rays, true) * 255.0f);
    // Counts the texels where the two bounds really differ. Without any, both limits would be the
    // same value and the range would say nothing about the box.
    spread += farValue > nearValue;
    EXPECT_GE(int(run.Ambient()[t]) + 1, nearValue) << "texel " << t;
    EXPECT_LE(int(run.Ambient()[t]), farValue + 1) << "texel " << t;
  }
  EXPECT_LE(ambiguous * 1000, texels.Count());
  EXPECT_GT(spread, 0u) << "the two faces must give different values somewhere";
}

// The view factor from an upward-facing point to the rectangle [0, a] x [0, b] at height c with a
// corner straight above it; odd in a and in b, so rectangles anywhere add up by inclusion and
// exclusion.
double CornerViewFactor(double a, double b, double c) {
  // Lengths are measured in units of the height, which must not be zero. As both sides grow
  // without limit the result approaches 1/4, the share of one quadrant.
  const double A = a / c, B = b / c;
  const double sa = std::sqrt(1.0 + A * A), sb = std::sqrt(1.0 + B * B);
  return (A / sa * std::atan(B / sa) + B / sb * std::atan(A / sb)) / (2.0 * M_PI);
}

double RectangleViewFactor(double px, double py, const Vec3d& lo, const Vec3d& hi) {
  const double c = lo.z;
  return CornerViewFactor(hi.x - px, hi.y - py, c) - CornerViewFactor(lo.x - px, hi.y - py, c) -
         CornerViewFactor(hi.x - px, lo.y - py, c) + CornerViewFactor(lo.x - px, lo.y - py, c);
}

// Checks the direction table against a closed formula instead of a second tracer that reads the
// same table: if the rays are spread by the cosine, the share that hits approaches the view
// factor.
TEST_F(OcclusionPagesTest, CosineRaysUnderAPlateFollowTheViewFactor) {
  SceneBuilder scene;
  scene.Plane(-1, -1, 2, 2, 0);
  const Vec3d plateLo(0.25, 0.25, 0.2), plateHi(0.75, 0.75, 0.2);
  scene.Plane(float(plateLo.x), float(plateLo.y), float(plateHi.x), float(plateHi.y), float(plateLo.z));
  MeshvaneMesh source = scene.Build(), target = SquareTarget();
  BakeSettings settings = ExactSettings();
  BakeRaySettings& rays = settings.OutputSettings.AmbientOcclusionRays;
  rays.DistanceWeighted = false;
  rays.RayCount = 512;
  // Leaving out low rays would shift the rest of the set towards the zenith and overstate the
  // plate overhead.
  rays.MinElevation = 0.0f;
  rays.RayLengthScale = 50.0f;  // far longer than the scene
  const uint32_t size = 16;
  const PassRun run = RunPass(source, target, settings, size, kAmbient);
  ASSERT_TRUE(run.result.Success);

  Texels texels(target, size);
  // Texel centres nearest to the plate's centre, the middle of an edge and a corner.
  for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{8, 8}, {8, 4}, {4, 4}}) {
    const uint64_t t = texels.context.TexelIndex(x, y);
    const Vec3 p = texels.Position(t);
    const double expected = 1.0 - RectangleViewFactor(p.x, p.y, plateLo, plateHi);
    // The tolerance covers the sampling error of a finite set of rays as well as the eight-bit
    // rounding, so this is a check of the distribution and not of single rays.
    EXPECT_NEAR(run.Ambient()[t] / 255.0, expected, 0.05) << "at (" << p.x << ", " << p.y << ")";
  }
}

// The random start is not known to the test, so a texel passes if at least one allowed start
// explains its value.
TEST_F(OcclusionPagesTest, RandomWindowsTakeOneOfThePossibleStartsAndAnOpenPlaneReads255) {
  MeshvaneMesh source = PlaneAndBox(), target = SquareTarget();
  BakeSettings settings = ExactSettings();
  BakeRaySettings& rays = settings.OutputSettings.AmbientOcclusionRays;
  rays.RandomRotation = true;
  rays.DistanceWeighted = false;
  rays.RayLengthScale = 0.35f;
  const uint32_t size = 24;
  const PassRun run = RunPass(source, target, settings, size, kAmbient);
  ASSERT_TRUE(run.result.Success);
  const float length = BoundsRadius(source) * 2.0f * rays.RayLengthScale;
  const uint32_t window = Meshvane::GetHemisphereWindowSize(rays.RayCount);

  // Whether the ray of a table entry hits the box does not depend on the window: trace every entry
  // once per texel, then try every window start.
  const std::vector<Vec3>& table = Meshvane::kCosineHemisphereDirections;
  // The normal is the same for all texels, so one basis serves every trace.
  Vec3 tangent, bitangent;
  Meshvane::BuildOrthonormalBasis(kUp, tangent, bitangent);
  Texels texels(target, size);
  uint64_t ambiguous = 0, unexplained = 0;
  for (uint64_t t = 0; t < texels.Count(); ++t) {
    std::vector<ReferenceRay> entries;
    for (const Vec3& d : table)
      entries.push_back(TraceEntry(texels.Position(t), kUp, tangent, bitangent, rays.Bias, length, d, BoxOccluder));
    bool explained = false, nearEdge = false;
    // Every start up to and including count - 1 - window is tried until one fits. A start the pass
    // could take but this loop leaves out would show up as an unexplained texel.
    for (uint32_t first = 0; first <= Meshvane::kHemisphereDirectionCount - 1 - window && !explained; ++first) {
      uint32_t cast = 0, hits = 0;
      // Follows the selection in TraceRays: entries under the elevation limit use up the window
      // without counting, and the search stops at RayCount rays.
      for (uint32_t k = first; k < first + window && cast < rays.RayCount; ++k) {
        if (table[k].z < rays.MinElevation) continue;
        ++cast;
        hits += entries[k].crossing.hit;
        // Collected over all the windows tried, because the window that the pass took may be the
        // one with the grazing ray.
        nearEdge = nearEdge || entries[k].ambiguous;
      }
      explained = run.Ambient()[t] == uint8_t((hits == 0 ? 1.0f : 1.0f - float(hits) / float(cast)) * 255.0f);
    }
    if (explained) continue;
    if (nearEdge) {
      ++ambiguous;
    } else {
      ++unexplained;
    }
  }
  EXPECT_EQ(unexplained, 0u);
  // At most 5 of the 576 texels. The limit is looser than in the tests with a fixed window, as
  // here many more rays per texel can graze an edge.
  EXPECT_LE(ambiguous * 100, texels.Count());

  // Without an occluder no window can produce a hit, so randomness must leave no trace.
  MeshvaneMesh open = SquareTarget();
  const PassRun openRun = RunPass(open, target, settings, size, kAmbient);
  ASSERT_TRUE(openRun.result.Success);
  for (uint64_t t = 0; t < texels.Count(); ++t) EXPECT_EQ(openRun.Ambient()[t], 255) << "texel " << t;
}

// ------------------------------------------------------------------------------------------------
// Thickness and BentNormals
// ------------------------------------------------------------------------------------------------

// A closed slab under z = 0 over [0, 4] x [0, 2]: 0.1 thick for x < 2, 0.3 thick beyond.
constexpr float kThin = 0.1f, kThick = 0.3f;

// The two thicknesses give the tests a known order of values. The step wall and the side walls
// close the solid, so the rays inside meet geometry on every side and not just the bottom.
MeshvaneMesh SteppedSlab() {
  SceneBuilder slab;
  // Maps the 4 by 2 top onto the unit square; it has to come before the first shape.
  slab.uvScale = Vec2(0.25f, 0.5f);
  slab.Plane(0, 0, 2, 2, 0);
  slab.Plane(2, 0, 4, 2, 0);
  slab.Quad(Vec3(0, 0, -kThin), Vec3(0, 2, -kThin), Vec3(2, 2, -kThin), Vec3(2, 0, -kThin));        // thin bottom
  slab.Quad(Vec3(2, 0, -kThick), Vec3(2, 2, -kThick), Vec3(4, 2, -kThick), Vec3(4, 0, -kThick));    // thick bottom
  slab.Quad(Vec3(2, 0, -kThick), Vec3(2, 0, -kThin), Vec3(2, 2, -kThin), Vec3(2, 2, -kThick));      // step, facing -x
  slab.Quad(Vec3(0, 0, -kThin), Vec3(0, 0, 0), Vec3(0, 2, 0), Vec3(0, 2, -kThin));                  // x = 0
  slab.Quad(Vec3(4, 0, -kThick), Vec3(4, 2, -kThick), Vec3(4, 2, 0), Vec3(4, 0, 0));                // x = 4
  slab.Quad(Vec3(0, 0, -kThin), Vec3(2, 0, -kThin), Vec3(2, 0, 0), Vec3(0, 0, 0));                  // y = 0
  slab.Quad(Vec3(2, 0, -kThick), Vec3(4, 0, -kThick), Vec3(4, 0, 0), Vec3(2, 0, 0));
  slab.Quad(Vec3(0, 2, -kThin), Vec3(0, 2, 0), Vec3(2, 2, 0), Vec3(2, 2, -kThin));                  // y = 2
  slab.Quad(Vec3(2, 2, -kThick), Vec3(2, 2, 0), Vec3(4, 2, 0), Vec3(4, 2, -kThick));
  return slab.Build();
}

// One rectangle across both halves, with the same coordinates as the slab's top, so a texel's x
// alone tells which half it lies on.
MeshvaneMesh SlabTop() {
  SceneBuilder top;
  top.uvScale = Vec2(0.25f, 0.5f);
  top.Plane(0, 0, 4, 2, 0);
  return top.Build();
}

TEST_F(OcclusionPagesTest, ThicknessEqualsTheSlabsDepthUnderEachTexel) {
  MeshvaneMesh source = SteppedSlab(), target = SlabTop();
  BakeSettings settings = ExactSettings();
  auto& thicknessRays = settings.OutputSettings.ThicknessRays;
  const float radius = BoundsRadius(source);
  // Chosen to cancel the bounding sphere: the length becomes radius * 2 * 0.5 / (2 * radius) =
  // 0.5, longer than the slab is deep in either half.
  thicknessRays.RayLengthScale = 0.5f / (2.0f * radius);
  const uint32_t size = 64;
  const PassRun run = RunPass(source, target, settings, size, kThickness);
  ASSERT_TRUE(run.result.Success);
  const float length = radius * 2.0f * thicknessRays.RayLengthScale;
  // Carries the thickness settings over into the type that TraceRays and OcclusionOf take.
  // Distance weighting and strength keep their defaults.
  BakeRaySettings kernel;
  kernel.Bias = thicknessRays.Bias;
  kernel.MinElevation = thicknessRays.MinElevation;
  kernel.RayCount = thicknessRays.RayCount;
  kernel.RandomRotation = false;

  Texels texels(target, size);
  uint64_t checked = 0;
  float thinMax = 0.0f, thickMin = 65535.0f;
  for (uint64_t t = 0; t < texels.Count(); ++t) {
    const Vec3 p = texels.Position(t);
    // Away from the sides and the step, every ray ends on the bottom of its own half or escapes.
    const float reach = 0.45f;
    if (p.x < reach || p.x > 4 - reach || std::fabs(p.x - 2) < reach || p.y < reach || p.y > 2 - reach) continue;
    const double depth = p.x < 2 ? kThin : kThick;
    // An endless floor stands in for the bottom, which is enough for the texels selected above. It
    // ignores the margin, so no ray is marked ambiguous. The division is defined because rays cast
    // around -kUp descend.
    const auto bottom = [&](const Vec3d& s, const Vec3d& e, double) {
      const double f = (-depth - s.z) / (e.z - s.z);
      return f >= 0.0 && f <= 1.0 ? Crossing{true, f, f} : Crossing{};
    };
    // The normal is reversed: thickness is the occlusion seen when looking into the solid. Leaving
    // the small bias aside, a ray straight down weighs 1 - 0.1 / 0.5 = 0.8 in the thin half and 1
    // - 0.3 / 0.5 = 0.4 in the thick one, so thin parts read lower.
    const auto traced = TraceRays(p, -kUp, kernel, length, Meshvane::kCosineHemisphereDirections, 0, bottom);
    const float value = OcclusionOf(traced, kernel);
    EXPECT_NEAR(int(run.Thick()[t]), int(value * 65535.0f), 1) << "at (" << p.x << ", " << p.y << ")";
    if (p.x < 2) {
      thinMax = std::max(thinMax, value);
    } else {
      thickMin = std::min(thickMin, value);
    }
    ++checked;
  }
  // Makes sure that the distance kept from the sides and the step has not filtered out nearly all
  // texels.
  EXPECT_GT(checked, 400u);
  EXPECT_LT(thinMax, thickMin);
}

TEST_F(OcclusionPagesTest, NormalizedThicknessSpansTheRangeAndTheThinHalfReadsLower) {
  MeshvaneMesh source = SteppedSlab(), target = SlabTop();
  BakeSettings settings = ExactSettings();
  auto& thicknessRays = settings.OutputSettings.ThicknessRays;
  thicknessRays.Normalize = true;
  thicknessRays.RayLengthScale = 0.5f / (2.0f * BoundsRadius(source));
  const uint32_t size = 64;
  const PassRun run = RunPass(source, target, settings, size, kThickness);
  ASSERT_TRUE(run.result.Success);

  Texels texels(target, size);
  // The minima start at the largest value and the maxima at the smallest, so the first texel sets
  // them.
  uint16_t lowest = 65535, highest = 0, thinMax = 0, thickMin = 65535;
  for (uint64_t t = 0; t < texels.Count(); ++t) {
    const uint16_t v = run.Thick()[t];
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    // Near the step the rays of either half reach the other, and near the sides they leave through
    // them.
    const Vec3 p = texels.Position(t);
    if (p.y < 0.5f || p.y > 1.5f) continue;
    if (p.x > 0.5f && p.x < 1.5f) thinMax = std::max(thinMax, v);
    if (p.x > 2.5f && p.x < 3.5f) thickMin = std::min(thickMin, v);
  }
  // Rescaling must send the smallest value of the page to 0 and the largest to 65535. The extremes
  // are searched over all texels, as they may lie near the step or the sides.
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 65535);
  EXPECT_LT(thinMax, thickMin);
}

// Compares each component with the reference, first under an open sky and then beside a wall, so a
// constant upward normal could pass only the first half.
TEST_F(OcclusionPagesTest, BentNormalsOpenSkyAndBesideAWall) {
  // A wall across x = 0.6 facing -x, up to z = 1.
  SceneBuilder scene;
  scene.Plane(0, 0, 1, 1, 0);
  scene.Quad(Vec3(0.6f, -1, 0), Vec3(0.6f, -1, 1), Vec3(0.6f, 2, 1), Vec3(0.6f, 2, 0));
  MeshvaneMesh walled = scene.Build(), open = SquareTarget(), target = SquareTarget();
  BakeSettings settings = ExactSettings();
  BakeRaySettings& rays = settings.OutputSettings.AmbientOcclusionRays;
  rays.RayLengthScale = 0.3f;
  const uint32_t size = 32;
  // The analytic wall at x = 0.6. The margin moves its four edges; the wall's own plane stays in
  // place, since that decides the distance and not the grazing.
  const auto wall = [](const Vec3d& s, const Vec3d& e, double margin) {
    const double dx = e.x - s.x;
    if (dx == 0.0) return Crossing{};
    const double f = (0.6 - s.x) / dx;
    if (f < 0.0 || f > 1.0) return Crossing{};
    const double y = s.y + f * (e.y - s.y), z = s.z + f * (e.z - s.z);
    return y >= -1 - margin && y <= 2 + margin && z >= -margin && z <= 1 + margin ? Crossing{true, f, f} : Crossing{};
  };
  const auto nothing = [](const Vec3d&, const Vec3d&, double) { return Crossing{}; };

  Texels texels(target, size);
  for (const bool withWall : {false, true}) {
    const MeshvaneMesh& source = withWall ? walled : open;
    const PassRun run = RunPass(source, target, settings, size, kBent);
    ASSERT_TRUE(run.result.Success);
    // Computed per source: the wall enlarges the bounding sphere, so the same scale gives longer
    // rays.
    const float length = BoundsRadius(source) * 2.0f * rays.RayLengthScale;
    uint64_t tilted = 0;
    for (uint64_t t = 0; t < texels.Count(); ++t) {
      const Vec3 p = texels.Position(t);
      if (withWall && p.x > 0.6f) continue;  // behind the wall, the surface search finds it first
      const auto traced = TraceRays(p, kUp, rays, length, Meshvane::kCosineHemisphereDirections, 0,
                                    withWall ? RayOccluder(wall) : RayOccluder(nothing));
      if (AnyAmbiguous(traced)) continue;
      const Vec3 bent = BentOf(kUp, traced);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(int(run.Bent()[3 * t + k]), int(Encode(bent[k])), 1) << "texel " << t;
      // Compared with the unblocked mean of the same rays and not with straight up, because a
      // finite set of directions need not balance exactly. The 2000 steps are about 0.06 in x; the
      // wall stands on the +x side, so leaning away lowers this component.
      tilted += run.Bent()[3 * t] + 2000 < Encode(BentOf(kUp, TraceRays(p, kUp, rays, length,
                                                                          Meshvane::kCosineHemisphereDirections, 0,
                                                                          nothing))[0]);
    }
    if (withWall) {
      EXPECT_GT(tilted, 0u) << "texels beside the wall lean away from it";
    } else {
      EXPECT_EQ(tilted, 0u);
    }
  }
}

// ------------------------------------------------------------------------------------------------
// The pass's own behaviour
// ------------------------------------------------------------------------------------------------

TEST_F(OcclusionPagesTest, EarlyExitsLeaveThePagesAloneAndLogNothing) {
  MeshvaneMesh source = PlaneAndBox(), target = SquareTarget();
  auto page = Meshvane::CreateTexturePage(TexturePageType::AmbientOcclusion, Component::UInt8, Pixel::R);
  // An oblong page with a recognisable fill: a resize, a clear or a partial bake before the inputs
  // are checked would change the size or the values read back at the end.
  page->Allocate(8, 4);
  page->Fill(Meshvane::MeshvaneColorRGBA<float>(0.2f, 0, 0, 1));
  BakeOperation operation(nullptr);
  const BakeSettings settings = ExactSettings();
  EXPECT_FALSE(operation.BakeOcclusionPages(nullptr, &target, page.get(), nullptr, nullptr, settings).Success);
  EXPECT_FALSE(operation.BakeOcclusionPages(&source, nullptr, page.get(), nullptr, nullptr, settings).Success);
  EXPECT_FALSE(operation.BakeOcclusionPages(&source, &target, nullptr, nullptr, nullptr, settings).Success);
  EXPECT_EQ(TakeLog(), "");
  MeshvaneMesh broken = SquareTarget();
  // Points a wedge at a vertex that does not exist. The same mesh is then passed once as the
  // target and once as the source, so both have to be validated.
  broken.WedgeIndices[4] = 99;
  EXPECT_FALSE(operation.BakeOcclusionPages(&source, &broken, page.get(), nullptr, nullptr, settings).Success);
  EXPECT_FALSE(operation.BakeOcclusionPages(&broken, &target, page.get(), nullptr, nullptr, settings).Success);
  TakeLog();  // the validation's own lines
  EXPECT_EQ(page->GetWidth(), 8u);
  EXPECT_EQ(page->GetHeight(), 4u);
  // 0.2 * 255 = 51, so the fill is stored without loss and can be compared exactly as 51 / 255.
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(page->GetPixel(x, y).r, 51.0f / 255.0f);
}

TEST_F(OcclusionPagesTest, PagesTakeTheSizeOfTheFirstPagePresent) {
  MeshvaneMesh source = PlaneAndBox(), target = SquareTarget();
  struct Sizes {
    uint32_t ambient, thickness, bent, expected;
  };
  // The order of precedence is ambient, thickness, bent. In the first case 32 is neither the
  // largest nor the smallest size, so a rule based on size would fail; a zero leaves that page
  // out.
  for (const Sizes s : {Sizes{32, 64, 16, 32}, Sizes{0, 24, 40, 24}, Sizes{0, 0, 40, 40}}) {
    std::shared_ptr<TexturePage> ambient, thickness, bent;
    if (s.ambient) ambient = AmbientPage(s.ambient);
    if (s.thickness) thickness = ThicknessPage(s.thickness);
    if (s.bent) bent = BentPage(s.bent);
    BakeOperation operation(nullptr);
    ASSERT_TRUE(operation.BakeOcclusionPages(&source, &target, ambient.get(), thickness.get(), bent.get(),
                                             ExactSettings()).Success);
    for (const auto& page : {ambient, thickness, bent}) {
      if (!page) continue;
      EXPECT_EQ(page->GetWidth(), s.expected);
      EXPECT_EQ(page->GetHeight(), s.expected);
    }
    // The target fills the page, so the covered count follows from the size alone, for example 32
    // * 32 = 1024.
    EXPECT_EQ(operation.GetLastOcclusionStatistics().CoveredTexels, uint64_t(s.expected) * s.expected);
  }
}

TEST_F(OcclusionPagesTest, EscapingRaysGive255WhateverWeightAndStrength) {
  MeshvaneMesh source = SquareTarget(), target = SquareTarget();
  for (const bool weighted : {false, true}) {
    BakeSettings settings = ExactSettings();
    settings.OutputSettings.AmbientOcclusionRays.DistanceWeighted = weighted;
    // A large strength would magnify even a tiny weight into a visible change, so a value of 255
    // means that no hit was counted at all.
    settings.OutputSettings.AmbientOcclusionRays.Strength = 5.0f;
    const PassRun run = RunPass(source, target, settings, 16, kAmbient);
    ASSERT_TRUE(run.result.Success);
    for (uint32_t t = 0; t < 256; ++t) EXPECT_EQ(run.Ambient()[t], 255);
  }
}

TEST_F(OcclusionPagesTest, BentNormalsAloneCastTheAmbientRaysPadButDoNotBlur) {
  // The target covers the left half of the page; the box shades it unevenly.
  MeshvaneMesh source = PlaneAndBox();
  SceneBuilder half;
  half.Plane(0, 0, 0.5f, 1, 0);
  MeshvaneMesh target = half.Build();
  BakeSettings settings = ExactSettings();
  // Set on purpose although the bent normals must not use it: a blur would mix neighbouring
  // directions and break the comparison within one step below.
  settings.OutputSettings.AmbientOcclusionRays.FilterRadius = 2;
  settings.OutputSettings.AmbientOcclusionRays.RayLengthScale = 0.35f;
  const uint32_t size = 32;
  const PassRun run = RunPass(source, target, settings, size, kBent);
  ASSERT_TRUE(run.result.Success);
  // One set of 16 rays per covered texel, even though the ambient page that owns these settings is
  // not requested.
  EXPECT_EQ(run.statistics.HemisphereRays, run.statistics.CoveredTexels * 16);

  Texels texels(target, size);
  const float length = BoundsRadius(source) * 2.0f * settings.OutputSettings.AmbientOcclusionRays.RayLengthScale;
  // Marks the texels that hold values of their own; all others must be reproducible from them by
  // padding.
  std::vector<bool> mask(texels.Count());
  for (uint64_t t = 0; t < texels.Count(); ++t) {
    mask[t] = texels.Covered(t);
    if (!mask[t]) continue;
    const auto traced = TraceRays(texels.Position(t), kUp, settings.OutputSettings.AmbientOcclusionRays, length,
                                  Meshvane::kCosineHemisphereDirections, 0, BoxOccluder);
    if (AnyAmbiguous(traced)) continue;
    const Vec3 bent = BentOf(kUp, traced);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(int(run.Bent()[3 * t + k]), int(Encode(bent[k])), 1) << "texel " << t;
  }
  // The mask includes texels with ambiguous rays: they were left out of the value comparison only,
  // and the padding still draws on them.
  ExpectPaddedFromMask<Meshvane::TexturePageUInt16RGB>(*run.bentNormals, mask);
}

// Bakes once without blur and once with, then blurs the first result by hand. Identical bytes show
// that the blur ran last, on a page already padded, since blurring before the padding would mix in
// the empty half.
TEST_F(OcclusionPagesTest, BlurOfZeroLeavesThePageAndOtherSizesBlurAfterPadding) {
  // The target covers the left half of the page: padding fills the right half before the blur. A
  // box over the plane shades the ambient occlusion, one under it gives the thickness rays a floor.
  SceneBuilder scene;
  scene.Plane(0, 0, 1, 1, 0);
  scene.Box(Vec3(0.3f, 0.35f, 0.1f), Vec3(0.7f, 0.65f, 0.3f));
  scene.Box(Vec3(0.1f, 0.2f, -0.3f), Vec3(0.3f, 0.8f, -0.05f));
  MeshvaneMesh source = scene.Build();
  SceneBuilder half;
  half.Plane(0, 0, 0.5f, 1, 0);
  MeshvaneMesh target = half.Build();
  BakeSettings settings = ExactSettings();
  settings.OutputSettings.AmbientOcclusionRays.RayLengthScale = 0.35f;
  // The rescaling is part of both runs, so the hand-blurred page also fixes its place before the
  // blur.
  settings.OutputSettings.ThicknessRays.Normalize = true;
  const uint32_t size = 16;
  const PassRun sharp = RunPass(source, target, settings, size, kAmbient | kThickness);
  ASSERT_TRUE(sharp.result.Success);
  settings.OutputSettings.AmbientOcclusionRays.FilterRadius = 2;
  settings.OutputSettings.ThicknessRays.FilterRadius = 6;
  const PassRun blurred = RunPass(source, target, settings, size, kAmbient | kThickness);
  ASSERT_TRUE(blurred.result.Success);
  for (const auto& [page, reference, blurSize] : {std::tuple{blurred.ambientOcclusion, sharp.ambientOcclusion, 2},
                                                  std::tuple{blurred.thickness, sharp.thickness, 6}}) {
    auto expected = Meshvane::CreateTexturePage(page->GetType(), page->GetComponentType(), page->GetPixelType());
    ASSERT_TRUE(expected->CopyFrom(reference.get()));
    ASSERT_TRUE(expected->GaussianBlur(blurSize));
    uint64_t bytes = 0;
    const void* got = page->GetData(&bytes);
    EXPECT_EQ(std::memcmp(got, expected->GetData(nullptr), bytes), 0) << page->GetName();
    // If the blur left the page as it was, the equality above would prove nothing, so the blurred
    // page must also differ from the sharp one.
    EXPECT_NE(std::memcmp(got, reference->GetData(nullptr), bytes), 0) << page->GetName();
  }
}

TEST(OcclusionPagesBlur, FilterRadiusSaturatesAtTheLargestBlurSize) {
  // The blur's size is signed: a radius past INT32_MAX would turn negative and blur with radius 1.
  const std::pair<uint32_t, int32_t> cases[] = {
      {0, 0}, {2, 2}, {0x7fffffffu, 0x7fffffff}, {0x80000000u, 0x7fffffff}, {0xffffffffu, 0x7fffffff}};
  // The largest signed value, 0x7fffffff, passes unchanged; from 0x80000000 on, the result stays
  // at that limit instead of wrapping round to a negative size.
  for (const auto& [radius, size] : cases) EXPECT_EQ(Meshvane::GetOcclusionBlurSize(radius), size) << radius;
}

TEST_F(OcclusionPagesTest, SurfaceSearchReadsOpacityInChannelZeroAtCutoffOneHalf) {
  // A sheet 0.03 over the plane's middle (material 1) whose opacity is 0.7 where its channel-0
  // coordinates point and 0.2 where its channel-1 coordinates point. The settings name channel 1
  // and a cutoff of 0.9, under which the sheet would be transparent either way.
  Meshvane::MeshvaneMaterialData materials;
  // The second argument is the index that FaceMaterialIndices refers to below: 0 for the plane, 1
  // for the sheet.
  materials.AddMaterial("Ground", 0);
  Meshvane::MeshvaneMaterial* sheetMaterial = materials.AddMaterial("Sheet", 1);
  TexturePage* opacity =
      sheetMaterial->AddTexturePage("Opacity", TexturePageType::Opacity, Component::UInt8, Pixel::RGBA);
  opacity->Allocate(16, 16);
  // The opacity lies in the alpha channel. The left half holds 0.7 and the right half 0.2, so u =
  // 0.25 (column 4) reads opaque and u = 0.75 (column 12) reads clear.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      opacity->SetPixel(x, y, Meshvane::MeshvaneColorRGBA<float>(1, 1, 1, x < 8 ? 0.7f : 0.2f));
  ASSERT_TRUE(sheetMaterial->SetOpacityTexturePage(opacity));

  const auto build = [](Vec2 channel0, Vec2 channel1) {
    SceneBuilder scene;
    scene.Plane(0, 0, 1, 1, 0);
    scene.Plane(0.25f, 0.25f, 0.75f, 0.75f, 0.03f);
    MeshvaneMesh mesh = scene.Build();
    // One entry per triangle: the plane's two come first and then the sheet's two, in the order
    // they were added.
    mesh.FaceMaterialIndices = {0, 0, 1, 1};
    // Four triangles with three wedges each make 12 entries in the second channel; the loop then
    // overwrites the six of the sheet. Each channel is constant over the sheet, so every point on
    // it reads the same texel.
    mesh.WedgeTexCoords[1].assign(12, Vec2(0.5f, 0.5f));
    for (uint32_t w = 6; w < 12; ++w) {
      mesh.WedgeTexCoords[0][w] = channel0;
      mesh.WedgeTexCoords[1][w] = channel1;
    }
    return mesh;
  };
  BakeSettings settings = ExactSettings();
  // Together with channel 1 these are the settings that the surface search is expected to ignore.
  // If it followed this cutoff, both 0.7 and 0.2 would count as clear and the first run would come
  // out dark.
  settings.OpacityCutoff = 0.9f;
  settings.OutputSettings.SourceTexCoordIndex = 1;
  settings.OutputSettings.AmbientOcclusionRays.RayLengthScale = 0.2f;
  MeshvaneMesh target = SquareTarget();
  const uint32_t size = 16;
  Texels texels(target, size);
  // A texel well inside the sheet's outline. The sheet hangs 0.03 over it, within the 0.05 that
  // the surface search reaches.
  const uint64_t middle = texels.context.TexelIndex(8, 8);

  // Channel 0 reads 0.7, opaque at 0.5: the sheet is the surface point, and nothing is over it.
  MeshvaneMesh opaqueSheet = build(Vec2(0.25f, 0.5f), Vec2(0.75f, 0.5f));
  const PassRun opaqueRun = RunPass(opaqueSheet, target, settings, size, kAmbient, &materials);
  ASSERT_TRUE(opaqueRun.result.Success);
  EXPECT_EQ(opaqueRun.Ambient()[middle], 255);
  // Channel 0 reads 0.2: the sheet is passed by, the plane under it is the surface point and the
  // sheet shades it.
  MeshvaneMesh clearSheet = build(Vec2(0.75f, 0.5f), Vec2(0.25f, 0.5f));
  const PassRun clearRun = RunPass(clearSheet, target, settings, size, kAmbient, &materials);
  ASSERT_TRUE(clearRun.result.Success);
  // The sheet darkens the texel although the surface search took it for clear, so the occlusion
  // rays are expected to hit it regardless of opacity. At only 0.03 above the plane it blocks most
  // directions near their start, where a hit weighs most.
  EXPECT_LT(clearRun.Ambient()[middle], 128);
}

// Tells the two layers apart by brightness alone: the upper one sees open sky and gives 255, while
// a texel on the lower one would be shaded from 0.02 above.
TEST_F(OcclusionPagesTest, InnerRayTakesTheHitNearestTheSurfaceWhenTheOuterOneMisses) {
  // Two layers under the target; the outer ray (0.01 past the surface) reaches neither. From the
  // upper layer the sky is open; from the lower one the upper layer blocks it.
  SceneBuilder scene;
  scene.Plane(-1, -1, 2, 2, -0.02f);
  scene.Plane(-1, -1, 2, 2, -0.04f);
  MeshvaneMesh source = scene.Build(), target = SquareTarget();
  BakeSettings settings = ExactSettings();
  settings.OutputSettings.AmbientOcclusionRays.RayLengthScale = 0.2f;
  const PassRun run = RunPass(source, target, settings, 16, kAmbient);
  ASSERT_TRUE(run.result.Success);
  EXPECT_EQ(run.statistics.MissedTexels, 0u);
  // Two searches for each of the 256 texels: the outer ray that finds nothing and the inner one
  // that finds a layer.
  EXPECT_EQ(run.statistics.SurfaceRays, 2u * 256);
  for (uint32_t t = 0; t < 256; ++t) EXPECT_EQ(run.Ambient()[t], 255);
}

TEST_F(OcclusionPagesTest, MissedTexelsLeaveTheMaskAndArePadded) {
  // The source covers x < 0.5 only: texels beyond find nothing either way.
  SceneBuilder scene;
  scene.Plane(0, 0, 0.5f, 1, 0);
  scene.Box(Vec3(0.2f, 0.3f, 0.1f), Vec3(0.45f, 0.7f, 0.3f));
  MeshvaneMesh source = scene.Build(), target = SquareTarget();
  BakeSettings settings = ExactSettings();
  settings.OutputSettings.AmbientOcclusionRays.RayLengthScale = 0.35f;
  const uint32_t size = 32;
  const PassRun run = RunPass(source, target, settings, size, kAll);
  ASSERT_TRUE(run.result.Success);

  Texels texels(target, size);
  std::vector<bool> mask(texels.Count());
  uint64_t missed = 0;
  for (uint64_t t = 0; t < texels.Count(); ++t) {
    // The source ends at x = 0.5, so of the target's texels only those left of it can find a
    // surface. The rest are covered but missed, and must be treated like texels outside the
    // target.
    mask[t] = texels.Covered(t) && texels.Position(t).x < 0.5f;
    missed += !mask[t];
  }
  EXPECT_EQ(run.statistics.MissedTexels, missed);
  EXPECT_GT(missed, 0u);
  // All three pages share one mask, so a miss has to take the texel out of each of them.
  ExpectPaddedFromMask<Meshvane::TexturePageUInt8R>(*run.ambientOcclusion, mask);
  ExpectPaddedFromMask<Meshvane::TexturePageUInt16R>(*run.thickness, mask);
  ExpectPaddedFromMask<Meshvane::TexturePageUInt16RGB>(*run.bentNormals, mask);
}

TEST_F(OcclusionPagesTest, ThicknessIsRescaledBeforePadding) {
  MeshvaneMesh source = SteppedSlab();
  SceneBuilder part;
  part.uvScale = Vec2(0.25f, 0.5f);
  // In texture coordinates this covers x from 0.125 to 0.875 and y from 0.25 to 0.75, which leaves
  // a border for the padding on every side.
  part.Plane(0.5f, 0.5f, 3.5f, 1.5f, 0);  // covers the middle of the page only
  MeshvaneMesh target = part.Build();
  BakeSettings settings = ExactSettings();
  settings.OutputSettings.ThicknessRays.Normalize = true;
  settings.OutputSettings.ThicknessRays.RayLengthScale = 0.5f / (2.0f * BoundsRadius(source));
  const uint32_t size = 32;
  const PassRun run = RunPass(source, target, settings, size, kThickness);
  ASSERT_TRUE(run.result.Success);
  Texels texels(target, size);
  std::vector<bool> mask(texels.Count());
  uint16_t lowest = 65535, highest = 0;
  for (uint64_t t = 0; t < texels.Count(); ++t) {
    mask[t] = texels.Covered(t);
    if (!mask[t]) continue;
    lowest = std::min(lowest, run.Thick()[t]);
    highest = std::max(highest, run.Thick()[t]);
  }
  // The extremes are searched inside the mask only. Had the empty border taken part in finding the
  // range, the lowest covered texel need not have reached 0.
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 65535);
  // The padding of the finished values must match the border, so values spread before the
  // rescaling and left as they were would be found here.
  ExpectPaddedFromMask<Meshvane::TexturePageUInt16R>(*run.thickness, mask);
}

// Named for the thread-sanitizer run. Without random windows every page is the same whatever the
// threads and tiles.
TEST(OcclusionPagesThreads, PagesAreTheSameOnOneAndSixteenThreadsAndAnyTileCount) {
  MeshvaneMesh source = PlaneAndBox(), target = SquareTarget();
  // Rotation stays off, as these settings have it; random window starts would make runs differ for
  // reasons that have nothing to do with threads.
  BakeSettings settings = ExactSettings();
  settings.OutputSettings.AmbientOcclusionRays.RayLengthScale = 0.35f;
  settings.OutputSettings.ThicknessRays.Normalize = true;
  // Growth and blur are switched on along with the rescaling, so the steps that read neighbours or
  // the whole page take part in the comparison too.
  settings.OutputSettings.AmbientOcclusionRays.FilterRadius = 2;
  settings.OutputSettings.CoverageDilation = 2;
  // Joins the raw bytes of the three pages, so one comparison covers them all; every page must be
  // present, hence kAll.
  const auto bytes = [](const PassRun& run) {
    std::vector<uint8_t> all;
    for (const auto& page : {run.ambientOcclusion, run.thickness, run.bentNormals}) {
      uint64_t count = 0;
      const uint8_t* data = static_cast<const uint8_t*>(page->GetData(&count));
      all.insert(all.end(), data, data + count);
    }
    return all;
  };
  const auto run = [&](int threads, uint32_t tiles) {
    std::vector<uint8_t> result;
    // The arena limits how many threads may work on the parallel loops started inside it; with
    // one, the run is serial and serves as the reference.
    tbb::task_arena(threads).execute(
        [&] { result = bytes(RunPass(source, target, settings, 40, kAll, nullptr, tiles)); });
    return result;
  };
  const std::vector<uint8_t> reference = run(1, 0);
  EXPECT_TRUE(run(16, 0) == reference);
  // The same setup is run a second time because a race need not show in a single run.
  EXPECT_TRUE(run(16, 0) == reference);
  EXPECT_TRUE(run(16, 1) == reference);
  // An uneven tile count: 40 rows or columns do not divide by 7, so tiles of equal size cannot
  // fill the page.
  EXPECT_TRUE(run(16, 7) == reference);
}

}  // namespace
