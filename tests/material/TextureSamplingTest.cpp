// Sampling: the texture-coordinate mapping, the three filters and the dispatch, checked against a
// reference written here from the published rules and evaluated in double precision on the same
// texels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "MessageLogCapture.h"
#include "TexturePageTestFormats.h"

using namespace pagetest;
using namespace Meshvane;

namespace {

using Vec2 = MeshvaneVector2<float>;
// Compares the page's sampling with a second implementation, ReferencePage, which copies the
// texels and the transform out of a page and works out the same colour by itself. A coordinate
// passes through the mapping to a pixel position, then through a filter per component, then
// through rounding to stored units, and is read back as a colour. Coordinates are mapped in single
// precision like the page's, while filtering runs in double. Random cases from fixed seeds cover
// the formats, and hand-worked cases pin the numbers. The reference is a snapshot, so it must be
// built after the page's pixels and transform are set.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// ------------------------------------------------------------------------------------------------
// The reference
// ------------------------------------------------------------------------------------------------

// A page as the reference sees it: raw texel values (stored units) read from the page's bytes.
struct ReferencePage {
  uint64_t width = 0, height = 0;
  TexturePageComponentType componentType{};
  TexturePagePixelType pixelType{};
  unsigned components = 0;
  // Row by row from y = 0, with the components of a texel side by side.
  std::vector<double> texels;
  TexturePageUVTransform transform;
  bool transformOn = false;

  // Reads the whole page once, so later changes to the page are not seen. A page without pixels
  // gives an empty texel list, on which Texel must not be called.
  explicit ReferencePage(const TexturePage& page)
      : width(page.GetWidth()),
        height(page.GetHeight()),
        componentType(page.GetComponentType()),
        pixelType(page.GetPixelType()),
        components(page.GetComponentCount()),
        transform(page.GetUVTransform()),
        transformOn(page.IsUVTransformEnabled()) {
    for (uint64_t i = 0; i < width * height; ++i) {
      for (StoredBits bits : StoredPixelAt(page, i)) {
        // Integer components stay as whole stored numbers, 0 to 255 for UInt8, so that filtering
        // works in stored units. Float components are decoded from their bits to their value.
        texels.push_back(componentType == TexturePageComponentType::Float32 ? double(ComponentToColor(componentType, bits))
                                                                            : double(bits));
      }
    }
  }

  double Texel(int64_t x, int64_t y, unsigned c) const {
    // The sizes are made signed first; with an unsigned size a negative x would be converted to a
    // huge number before the remainder is taken.
    const int64_t w = int64_t(width), h = int64_t(height);
    // The remainder keeps the sign of x, hence the added w and the second remainder. For w = 5, x
    // = -1 gives -1, then 4, and stays 4; x = 5 gives 0.
    x = ((x % w) + w) % w;
    y = ((y % h) + h) % h;
    return texels[(uint64_t(y) * width + uint64_t(x)) * components + c];
  }

  // Steps 1 to 9 in single precision; a clamped axis is not wrapped, and a coordinate that is not
  // finite reads as 0.
  Vec2 Position(Vec2 tc, bool flipV) const {
    float u = tc.x, v = tc.y;
    bool clampU = false, clampV = false;
    // With the transform off these steps are skipped rather than run with default values, and
    // neither axis can be clamped.
    if (transformOn) {
      const TexturePageUVTransform& t = transform;
      // The factor turns degrees into radians. It is kept in single precision, as are the steps
      // after it, because the resulting positions are compared exactly with the page's.
      const float a = t.RotationDegrees * 0.017453292f;
      const float s = std::sin(a), c = std::cos(a);
      // Both differences are taken before u and v are overwritten, since each rotated coordinate
      // needs both old ones.
      const float du = u - t.RotationPivotU, dv = v - t.RotationPivotV;
      u = du * c - dv * s + t.RotationPivotU;
      v = du * s + dv * c + t.RotationPivotV;
      // Scaling keeps the pivot in place: with pivot 0.5 and scale 2, u = 0.75 becomes 1.0 and u =
      // 0.5 stays. It follows the rotation and precedes the offset, so the offset is not scaled.
      u = (u - t.ScalePivotU) * t.ScaleU + t.ScalePivotU;
      v = (v - t.ScalePivotV) * t.ScaleV + t.ScalePivotV;
      u = u + t.OffsetU;
      v = v + t.OffsetV;
      // Mode 1 alone clamps; another value, such as 2, leaves the axis to wrap. NaN fails both
      // comparisons and passes through, to be turned into 0 by the wrap below.
      if (t.ClampModeU == 1) {
        clampU = true;
        u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
      }
      if (t.ClampModeV == 1) {
        clampV = true;
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
      }
      // The flags travel with their values. A clamped u that becomes v must still be spared the
      // wrap, or a clamped 1 would turn into 0.
      if (t.SwapUV) {
        std::swap(u, v);
        std::swap(clampU, clampV);
      }
    }
    // Takes the fraction above the next lower whole number: -0.25 becomes 0.75 and 1.0 becomes 0.
    // A tiny negative value such as -1e-9 rounds to exactly 1, so the result may reach 1 on a
    // wrapped axis too.
    auto wrap = [](float t, bool clamped) {
      if (!std::isfinite(t)) t = 0.0f;
      return clamped ? t : t - std::floor(t);
    };
    u = wrap(u, clampU);
    v = wrap(v, clampV);
    // The flip comes after the wrap, so v = 0 becomes 1 and lands on the last row instead of
    // wrapping back to the first.
    if (flipV) v = 1.0f - v;
    // 0 to 1 spans the first to the last texel: with width 5, u = 0.75 gives x = 3. A side of one
    // texel gives position 0 for any u.
    return Vec2(float(width - 1) * u, float(height - 1) * v);
  }

  // Passes through p1 at t = 0 and p2 at t = 1; the outer two values shape the slopes. It can
  // leave the range of its inputs: 1, 0, 0, 0 at t = 0.5 gives -0.25 + 0.25 - 0.0625 = -0.0625.
  static double Cubic(double p0, double p1, double p2, double p3, double t) {
    return p1 + t * (p2 - p0) / 2.0 + t * t * (p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3) +
           t * t * t * (1.5 * p1 - 0.5 * p0 - 1.5 * p2 + 0.5 * p3);
  }

  // The filtered value of component c, in stored units.
  double Filter(TexturePageFilterType filter, Vec2 p, unsigned c) const {
    // Halves round away from zero, so position 127.5 reads texel 128.
    if (filter == TexturePageFilterType::Nearest)
      return Texel(int64_t(std::round(double(p.x))), int64_t(std::round(double(p.y))), c);
    // The two axes shift in opposite directions. Position (127.5, 127.5) becomes (127, 128), which
    // is texel column 127 and row 128 with both fractions 0.
    const double xs = double(p.x) - 0.5, ys = double(p.y) + 0.5;
    // Floor is needed, as x may be below 0.5: x = 0.25 gives -0.25, column -1 and fraction 0.75. A
    // plain cast would give column 0 and a negative fraction. Texel wraps the -1 to the last
    // column.
    const int64_t x0 = int64_t(std::floor(xs)), y0 = int64_t(std::floor(ys));
    const double fx = xs - double(x0), fy = ys - double(y0);
    if (filter == TexturePageFilterType::Bilinear) {
      return (1.0 - fy) * ((1.0 - fx) * Texel(x0, y0, c) + fx * Texel(x0 + 1, y0, c)) +
             fy * ((1.0 - fx) * Texel(x0, y0 + 1, c) + fx * Texel(x0 + 1, y0 + 1, c));
    }
    double rows[4];
    // Four rows, from y0 - 1 to y0 + 2, are each filtered along x first; the four results are then
    // filtered along y.
    for (int r = 0; r < 4; ++r) {
      const int64_t y = y0 - 1 + r;
      rows[r] = Cubic(Texel(x0 - 1, y, c), Texel(x0, y, c), Texel(x0 + 1, y, c), Texel(x0 + 2, y, c), fx);
    }
    return Cubic(rows[0], rows[1], rows[2], rows[3], fy);
  }

  // Brings a filtered value back to what a page of this type can store. Float values are narrowed
  // and keep their range, so a bicubic undershoot stays negative there.
  StoredBits ToStored(double value) const {
    double maximum = 0.0;
    switch (componentType) {
      case TexturePageComponentType::UInt8: maximum = 255.0; break;
      case TexturePageComponentType::UInt16: maximum = 65535.0; break;
      case TexturePageComponentType::UInt32: maximum = 4294967295.0; break;
      default: return ExpectedStoredComponent(componentType, float(value));
    }
    // Negative values and NaN are dealt with before the cast, because converting them to an
    // unsigned integer is undefined.
    if (std::isnan(value) || value <= 0.0) return 0;
    // The cast truncates, so 127.5 is stored as 127; an overshoot is held at the type's maximum.
    return StoredBits(std::min(value, maximum));
  }

  Color Sample(TexturePageFilterType filter, Vec2 tc, bool flipV, const TexturePage& page) const {
    const Vec2 p = Position(tc, flipV);
    std::vector<StoredBits> stored;
    // Each component is filtered alone at the same position. Reading the result back as a colour
    // fills in the channels the pixel type does not store.
    for (unsigned c = 0; c < components; ++c) stored.push_back(ToStored(Filter(filter, p, c)));
    return ColorOfStored(page, stored);
  }
};

const TexturePageFilterType kFilters[] = {TexturePageFilterType::Nearest, TexturePageFilterType::Bilinear,
                                          TexturePageFilterType::Bicubic};

// Calls the three methods by name, so that their results can be set against the dispatch in
// Sample.
Color SampleWith(const TexturePage& page, TexturePageFilterType filter, Vec2 tc, bool flipV) {
  switch (filter) {
    case TexturePageFilterType::Nearest: return page.SampleNearest(tc, flipV);
    case TexturePageFilterType::Bilinear: return page.SampleBilinear(tc, flipV);
    default: return page.SampleBicubic(tc, flipV);
  }
}

// Random texels: integers over the whole stored range, floats in -1..2.
void FillRandom(TexturePage& page, std::mt19937& random) {
  // Widened before the multiplication so the product is formed in 64 bits. The page must already
  // be allocated, since the loop writes into its bytes.
  const uint64_t count = uint64_t(page.GetWidth()) * page.GetHeight();
  std::uniform_real_distribution<float> real(-1.0f, 2.0f);
  for (uint64_t i = 0; i < count; ++i) {
    std::vector<StoredBits> stored;
    for (uint32_t c = 0; c < page.GetComponentCount(); ++c) {
      switch (page.GetComponentType()) {
        case TexturePageComponentType::UInt8: stored.push_back(random() & 0xff); break;
        case TexturePageComponentType::UInt16: stored.push_back(random() & 0xffff); break;
        case TexturePageComponentType::UInt32: stored.push_back(random()); break;
        // Floats go in as their bit pattern, unclamped, so texels below 0 and above 1 take part in
        // the filtering.
        default: stored.push_back(ExpectedStoredComponent(TexturePageComponentType::Float32, real(random)));
      }
    }
    WriteStoredPixel(page, i, stored);
  }
}

float RandomCoordinate(std::mt19937& random) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Mixes ranges that stress different steps: plain values, wraps over a few tiles, large values
  // whose fraction is coarse or gone, values with no fraction at all, exact quarters, and values
  // around 0.
  switch (random() % 6) {
    case 0: return unit(random);
    case 1: return std::uniform_real_distribution<float>(-3.0f, 4.0f)(random);
    case 2: return (random() & 1 ? 1.0f : -1.0f) * std::uniform_real_distribution<float>(1e3f, 1e7f)(random);
    case 3: return (random() & 1 ? 1.0f : -1.0f) * std::uniform_real_distribution<float>(1e20f, 1e30f)(random);
    // The cast to int comes before the subtraction, as an unsigned 0 - 4 would wrap. The results
    // run from -1 to 1 in steps of 0.25, which hits tile borders exactly.
    case 4: return float(int(random() % 9) - 4) * 0.25f;  // quarters, whole numbers, halves
    default: return std::uniform_real_distribution<float>(-1e-6f, 1e-6f)(random);
  }
}

// No transform, every field alone, and everything at once.
std::vector<TexturePageUVTransform> TransformCases(std::mt19937& random) {
  std::uniform_real_distribution<float> small(-2.0f, 2.0f);
  // Starts with one default transform, which leaves the mapping off. The 13 single-field cases and
  // 3 combined ones bring the list to 17.
  std::vector<TexturePageUVTransform> cases(1);
  auto with = [&](auto change) {
    TexturePageUVTransform t;
    change(t);
    cases.push_back(t);
  };
  with([](TexturePageUVTransform& t) { t.ClampModeU = 1; });
  with([](TexturePageUVTransform& t) { t.ClampModeV = 1; });
  // Mode 2 differs from the default and so turns the mapping on, yet the axis must still wrap.
  with([](TexturePageUVTransform& t) { t.ClampModeU = 2; });
  with([](TexturePageUVTransform& t) { t.SwapUV = true; });
  with([&](TexturePageUVTransform& t) { t.OffsetU = small(random); });
  with([&](TexturePageUVTransform& t) { t.OffsetV = small(random); });
  with([&](TexturePageUVTransform& t) { t.RotationDegrees = 180.0f * small(random); });
  // A pivot with no rotation should move nothing in exact arithmetic, but subtracting and adding
  // it rounds in single precision, and the page has to round the same way.
  with([&](TexturePageUVTransform& t) { t.RotationPivotU = small(random); });
  with([&](TexturePageUVTransform& t) { t.RotationPivotV = small(random); });
  with([&](TexturePageUVTransform& t) { t.ScaleU = 3.0f * small(random); });
  with([&](TexturePageUVTransform& t) { t.ScaleV = 3.0f * small(random); });
  with([&](TexturePageUVTransform& t) { t.ScalePivotU = small(random); });
  with([&](TexturePageUVTransform& t) { t.ScalePivotV = small(random); });
  // Here the order of the steps matters, because rotation, scale, offset, clamp and swap act on
  // one another's results.
  for (int k = 0; k < 3; ++k) {
    with([&](TexturePageUVTransform& t) {
      t.ClampModeU = random() % 2;
      t.ClampModeV = random() % 2;
      t.SwapUV = random() % 2;
      t.OffsetU = small(random);
      t.OffsetV = small(random);
      t.RotationDegrees = 180.0f * small(random);
      t.RotationPivotU = small(random);
      t.RotationPivotV = small(random);
      t.ScaleU = 3.0f * small(random);
      t.ScaleV = 3.0f * small(random);
      t.ScalePivotU = small(random);
      t.ScalePivotV = small(random);
    });
  }
  return cases;
}

// Gives the test of the unknown filter access to the log text.
class TextureSamplingLog : public meshtest::LogTest {};

}  // namespace

// ------------------------------------------------------------------------------------------------

TEST(TextureSampling, EveryFormatFilterAndTransformMatchesTheReference) {
  // A fixed seed makes a failure repeat with the same pages and coordinates. The draws form one
  // sequence, so adding a draw anywhere changes the cases after it.
  std::mt19937 random(25);
  // Sides of 1 give neighbourhoods that wrap onto the same texel several times, and unequal sides
  // show a width and height taken the wrong way round.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {7, 4}, {16, 9}};
  const std::vector<TexturePageUVTransform> transforms = TransformCases(random);
  for (const FormatCase& format : AllFormats()) {
    for (auto [w, h] : sizes) {
      auto page = format.make();
      page->Allocate(w, h);
      FillRandom(*page, random);
      for (const TexturePageUVTransform& transform : transforms) {
        page->SetUVTransform(transform);
        // Built inside this loop because it copies the transform just set; a reference from the
        // previous pass would hold the old one.
        const ReferencePage reference(*page);
        for (int k = 0; k < 24; ++k) {
          const Vec2 tc(RandomCoordinate(random), RandomCoordinate(random));
          const bool flipV = random() & 1;
          for (TexturePageFilterType filter : kFilters) {
            const Color expected = reference.Sample(filter, tc, flipV, *page);
            const Color got = SampleWith(*page, filter, tc, flipV);
            ASSERT_TRUE(SameColor(got, expected))
                << format.name << " " << w << "x" << h << " filter " << int(filter) << " at (" << tc.x << ", "
                << tc.y << ") flip " << flipV << ": " << Describe(got) << " expected " << Describe(expected);
            // The general entry must give the same bits as the method called by name.
            ASSERT_TRUE(SameColor(page->Sample(filter, tc, flipV), got));
          }
          const Vec2 p = page->TexCoordToPixel(tc, flipV);
          const Vec2 q = reference.Position(tc, flipV);
          // Exact equality is possible because the reference does its mapping in the same
          // precision and the same order of steps.
          ASSERT_EQ(p.x, q.x);
          ASSERT_EQ(p.y, q.y);
        }
      }
    }
  }
}

// One-pixel-wide and -high pages at coordinates that are infinite, NaN or far out: every index
// wraps into the page (the ASan/UBSan build catches a read outside it).
TEST(TextureSampling, ThinPagesAtNonFiniteAndHugeCoordinatesReadInsideThePage) {
  const float extremes[] = {kInf, -kInf, kNaN, 1e30f, -1e30f, 0.0f, 1.0f, -1.0f};
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 6}, {6, 1}, {2, 1}, {1, 2}};
  TexturePageUVTransform clamped;
  clamped.ClampModeU = 1;
  clamped.ClampModeV = 1;
  // An infinite scale makes NaN from a coordinate that lies on the scale pivot, as zero times
  // infinity, and infinities from others. So values that are not finite arise inside the mapping
  // even from plain input.
  clamped.ScaleU = kInf;
  for (const FormatCase& format : AllFormats()) {
    for (auto [w, h] : sizes) {
      for (bool withTransform : {false, true}) {
        auto page = format.make();
        page->Allocate(w, h);
        // A flat page makes the expected colour independent of which texel is hit, so the result
        // must be finite wherever the wrap lands.
        page->Fill(Color(0.25f, 0.5f, 0.75f, 1.0f));
        if (withTransform) page->SetUVTransform(clamped);
        const ReferencePage reference(*page);
        for (float u : extremes) {
          for (float v : extremes) {
            for (TexturePageFilterType filter : kFilters) {
              for (bool flipV : {false, true}) {
                const Color got = page->Sample(filter, Vec2(u, v), flipV);
                EXPECT_TRUE(std::isfinite(got.r) && std::isfinite(got.g) && std::isfinite(got.b) &&
                            std::isfinite(got.a))
                    << format.name;
                EXPECT_TRUE(SameColor(got, reference.Sample(filter, Vec2(u, v), flipV, *page)))
                    << format.name << " " << w << "x" << h << " at (" << u << ", " << v << ")";
              }
            }
          }
        }
      }
    }
  }
}

// In stored units the weights of a flat neighbourhood give back its texel; in 0..1 units the
// weighted sum fell just below it and truncation dropped a level for about one sample in seven.
TEST(TextureSampling, FlatIntegerPagesSampleToTheirOwnValue) {
  std::mt19937 random(7);
  for (const FormatCase& format : AllFormats()) {
    auto page = format.make();
    // Truncation back to whole stored values does not apply to floats, so this check is about the
    // integer formats.
    if (page->GetComponentType() == TexturePageComponentType::Float32) continue;
    page->Allocate(9, 9);
    for (int value = 1; value < 40; ++value) {
      // Runs from 7 to 235, which fits the smallest format. The same stored number is used for
      // each component.
      std::vector<StoredBits> stored(page->GetComponentCount(), StoredBits(value * 6 + 1));
      for (uint64_t i = 0; i < 81; ++i) WriteStoredPixel(*page, i, stored);
      const Color expected = ColorOfStored(*page, stored);
      for (int k = 0; k < 50; ++k) {
        const Vec2 tc(RandomCoordinate(random), RandomCoordinate(random));
        for (TexturePageFilterType filter : kFilters)
          ASSERT_TRUE(SameColor(page->Sample(filter, tc, false), expected)) << format.name << " value " << value;
      }
    }
  }
}

TEST(TextureSampling, PositionsOfThePublishedCases) {
  TexturePageFloat32R page(TexturePageType::Color);
  page.Allocate(5, 9);
  // Holds the page by reference, so each SetUVTransform below changes what later calls return.
  auto x = [&](float u) { return page.TexCoordToPixel(Vec2(u, 0.0f), false).x; };
  EXPECT_EQ(x(0.0f), 0.0f);
  EXPECT_EQ(x(1.0f), 0.0f);
  // -0.25 wraps to 0.75, and a width of 5 scales by 4, giving 3.
  EXPECT_EQ(x(-0.25f), 0.75f * 4.0f);
  EXPECT_EQ(x(-1.0f), 0.0f);
  EXPECT_EQ(page.TexCoordToPixel(Vec2(0.0f, 0.0f), true).y, 8.0f);
  EXPECT_EQ(page.TexCoordToPixel(Vec2(0.0f, 0.0f), false).y, 0.0f);

  TexturePageUVTransform scale;
  scale.ScaleU = 2.0f;
  page.SetUVTransform(scale);
  // Doubling a float is exact, so 0.6 is compared exactly. The next case loses bits when 1 is
  // subtracted from 1.2 and allows a small difference.
  EXPECT_EQ(x(0.3f), 0.3f * 2.0f * 4.0f);
  EXPECT_FLOAT_EQ(x(0.6f), (1.2f - 1.0f) * 4.0f);

  TexturePageUVTransform clamp;
  clamp.ClampModeU = 1;
  clamp.OffsetU = -0.5f;
  page.SetUVTransform(clamp);
  // 0.2 - 0.5 = -0.3 is clamped to 0; wrapping would have given 0.7 and position 2.8.
  EXPECT_EQ(x(0.2f), 0.0f);
  // A clamped 1 stays on the last column instead of wrapping to the first.
  EXPECT_EQ(x(1.7f), 4.0f);
  // Infinity is clamped to 1 before the check for finite values, so it reaches the last column.
  // NaN passes the clamp unchanged and reads as 0.
  EXPECT_EQ(x(kInf), 4.0f);
  EXPECT_EQ(x(kNaN), 0.0f);

  TexturePageUVTransform rotate;
  rotate.RotationDegrees = 180.0f;
  rotate.RotationPivotU = 0.5f;
  rotate.RotationPivotV = 0.5f;
  page.SetUVTransform(rotate);
  // Half a turn about the centre takes (0.25, 0.25) to (0.75, 0.75). The sine of 180 degrees is
  // not exactly 0 in single precision, hence the tolerance.
  const Vec2 p = page.TexCoordToPixel(Vec2(0.25f, 0.25f), false);
  EXPECT_NEAR(p.x, 0.75f * 4.0f, 1e-5f);
  EXPECT_NEAR(p.y, 0.75f * 8.0f, 1e-5f);

  // The clamp moves with its coordinate when U and V swap.
  TexturePageUVTransform swap;
  swap.ClampModeU = 1;
  swap.SwapUV = true;
  page.SetUVTransform(swap);
  // u = 3 clamps to 1 and becomes v, which gives row 8. v = 2.25 becomes u, is not clamped, and
  // wraps to 0.25, which gives 1. Had the flag stayed with u, the two would come out as 9 and 0.
  const Vec2 s = page.TexCoordToPixel(Vec2(3.0f, 2.25f), false);
  EXPECT_EQ(s.x, 0.25f * 4.0f);
  EXPECT_EQ(s.y, 8.0f);
}

TEST(TextureSampling, FiltersOfThePublishedCases) {
  // 256 x 256 at (0.5, 0.5): position (127.5, 127.5).
  TexturePageUInt16R big(TexturePageType::Color);
  // 65536 texels take the values 0 to 65535, so each value names one texel.
  big.Allocate(256, 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) big.GetPixels()[y * 256 + x][0] = uint16_t(y * 256 + x);
  // Undoes the division by 65535; rounding is needed because the quotient is inexact.
  auto id = [](const Color& c) { return uint32_t(std::lround(c.r * 65535.0f)); };
  EXPECT_EQ(id(big.SampleNearest(Vec2(0.5f, 0.5f), false)), 128u * 256 + 128);
  EXPECT_EQ(id(big.SampleBilinear(Vec2(0.5f, 0.5f), false)), 128u * 256 + 127);

  // Bilinear: x below 0.5 mixes in column W - 1, y above H - 1.5 mixes in row 0.
  TexturePageFloat32R ramp(TexturePageType::Color);
  ramp.Allocate(5, 5);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 5; ++x) ramp.SetPixel(x, y, Color(float(10 * y + x), 0, 0, 0));
  // x = 0.25 (x' = -0.25): 0.25 of column 4 and 0.75 of column 0, on row 1 alone (y = 0.5).
  EXPECT_EQ(ramp.SampleBilinear(Vec2(0.0625f, 0.125f), false).r, 0.25f * 14.0f + 0.75f * 10.0f);
  // y = 3.75 (y' = 4.25): 0.75 of row 4 and 0.25 of row 0, on column 1 alone (x = 1.5).
  EXPECT_EQ(ramp.SampleBilinear(Vec2(0.375f, 0.9375f), false).r, 0.75f * 41.0f + 0.25f * 1.0f);

  // A UInt8 row 0, 255 sampled halfway: 127.5 truncates to 127.
  TexturePageUInt8R edge(TexturePageType::Color);
  edge.Allocate(3, 3);
  // Leaves the 255 written next as the one texel that is not zero.
  edge.Clear();
  edge.GetPixels()[3 + 1][0] = 255;  // row 1: 0, 255, 0
  // Position (1, 0.5) shifts to (0.5, 1), which lies halfway between columns 0 and 1 on row 1
  // alone.
  EXPECT_EQ(edge.SampleBilinear(Vec2(0.5f, 0.25f), false).r, 127.0f / 255.0f);

  // Bicubic on the row 1, 0, 0, 0 at fx = 0.5, fy = 0: -0.0625 on Float32, clamped to 0 on UInt8.
  TexturePageFloat32R cubic(TexturePageType::Color);
  TexturePageUInt8R cubic8(TexturePageType::Color);
  cubic.Allocate(5, 3);
  cubic8.Allocate(5, 3);
  // Rows 0 and 2 hold 0.5, so any weight given to them would change the result on row 1.
  cubic.Fill(Color(0.5f, 0, 0, 0));
  cubic8.Fill(Color(0.5f, 0, 0, 0));
  for (uint32_t x = 0; x < 5; ++x) {
    cubic.SetPixel(x, 1, Color(x == 0 ? 1.0f : 0.0f, 0, 0, 0));
    cubic8.SetPixel(x, 1, Color(x == 0 ? 1.0f : 0.0f, 0, 0, 0));
  }
  // Position x = 2 shifts to 1.5, so columns 0 to 3 are used with fraction 0.5; y = 0.5 shifts to
  // 1 with fraction 0.
  EXPECT_EQ(cubic.SampleBicubic(Vec2(0.5f, 0.25f), false).r, -0.0625f);
  EXPECT_EQ(cubic8.SampleBicubic(Vec2(0.5f, 0.25f), false).r, 0.0f);

  // Fill-in by pixel type.
  TexturePageFloat32R quarter(TexturePageType::Color);
  quarter.Allocate(2, 2);
  quarter.Fill(Color(0.25f, 0, 0, 0));
  // Only r was filled with 0.25, yet the one stored component is read back in all four channels.
  EXPECT_EQ(quarter.SampleNearest(Vec2(0.3f, 0.7f), false), Color(0.25f, 0.25f, 0.25f, 0.25f));
  TexturePageUInt16RGB rgb(TexturePageType::Color);
  rgb.Allocate(3, 3);
  rgb.Fill(Color(0.1f, 0.2f, 0.3f, 0.0f));
  // The fill had alpha 0, but RGB stores no alpha and reads back 1 with each filter.
  for (TexturePageFilterType filter : kFilters) EXPECT_EQ(rgb.Sample(filter, Vec2(0.4f, 0.6f), true).a, 1.0f);
}

TEST(TextureSampling, PageWithoutPixelsSamplesItsZeroPixel) {
  for (const FormatCase& format : AllFormats()) {
    auto page = format.make();
    // The zero pixel depends on the pixel type: RGB reads as (0, 0, 0, 1), R as four zeros. It is
    // worked out directly, because the reference would take a remainder by a width of 0.
    const Color zero = ColorOfStored(*page, std::vector<StoredBits>(page->GetComponentCount(), 0));
    for (TexturePageFilterType filter : kFilters)
      EXPECT_TRUE(SameColor(page->Sample(filter, Vec2(0.3f, 0.6f), true), zero)) << format.name;
  }
}

TEST_F(TextureSamplingLog, UnknownFilterIsReportedAndSampledNearest) {
  TexturePageUInt8RGBA page(TexturePageType::Color);
  page.Allocate(4, 4);
  std::mt19937 random(3);
  FillRandom(page, random);
  const Vec2 tc(0.37f, 0.81f);
  EXPECT_EQ(page.Sample(TexturePageFilterType(7), tc, true), page.SampleNearest(tc, true));
  // Exactly one line is expected, so the SampleNearest call in the same comparison must log
  // nothing.
  EXPECT_EQ(TakeLog(), "ERROR: Invalid filter type=7\n");
  page.Sample(TexturePageFilterType::Bicubic, tc, true);
  // A known filter adds nothing to the log after the earlier line was taken.
  EXPECT_EQ(TakeLog(), "");
}

// Named for the ThreadSanitizer run (make tsan).
TEST(TextureSamplingThreads, SixteenThreadsSampleOnePageLikeOneThread) {
  std::mt19937 random(16);
  TexturePageFloat32RGBA page(TexturePageType::Color);
  page.Allocate(64, 48);
  FillRandom(page, random);
  TexturePageUVTransform transform;
  transform.RotationDegrees = 30.0f;
  transform.ScaleV = 1.5f;
  page.SetUVTransform(transform);
  std::vector<Vec2> coordinates;
  for (int k = 0; k < 3000; ++k) coordinates.emplace_back(RandomCoordinate(random), RandomCoordinate(random));

  // Threads share the page and the coordinates for reading, and each call writes to its own output
  // vector. The coordinates must be complete before the first thread starts.
  auto sampleAll = [&](std::vector<Color>& out) {
    out.clear();
    for (const Vec2& tc : coordinates)
      for (TexturePageFilterType filter : kFilters) out.push_back(page.Sample(filter, tc, true));
  };
  std::vector<Color> alone;
  sampleAll(alone);
  // Sized in full before any thread starts, because the threads hold references to the elements
  // and growth would move them.
  std::vector<std::vector<Color>> results(16);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { sampleAll(result); });
  // The results may be read after the joins; before that the threads could still be writing them.
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_EQ(result.size(), alone.size());
    // The 3000 coordinates with three filters give 9000 colours per thread, compared bit for bit
    // with the single-threaded run.
    for (size_t i = 0; i < alone.size(); ++i) ASSERT_TRUE(SameColor(result[i], alone[i])) << i;
  }
}
