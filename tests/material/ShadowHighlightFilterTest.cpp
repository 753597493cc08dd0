// Shadow and highlight removal: the settings mapping, the bands and their weights, and the whole
// filter against a reference written on the model page.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "MessageLogCapture.h"
#include "PageModel.h"
#include "material/ShadowHighlightFilter.h"

using namespace pagetest;
using namespace Meshvane;

namespace {

// Gives the refusal test the log capture of meshtest::LogTest, from which it reads the message
// with TakeLog; the other tests need no fixture.
class ShadowHighlightLog : public meshtest::LogTest {};

// Every comparison with NaN is false, so NaN falls to the 0 branch. A NaN strength in the model
// thus blends nothing instead of spreading NaN into the pixels.
float Clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// Blends b with o. Both branches meet at o = 0.5, where each gives b back. Above that the result
// rises: b = 0.25, o = 0.75 gives 0.5 * 0.5 + 0.5 * 0.25 = 0.375. Below, it falls: o = 0.25 gives
// 0.15625. As the filter passes the inverse luminance as o, dark pixels get lighter and bright
// ones darker.
float SoftLight(float b, float o) {
  return o < 0.5f ? (1.0f - 2.0f * o) * b * b + 2.0f * b * o : std::sqrt(b) * (2.0f * o - 1.0f) + 2.0f * b * (1.0f - o);
}

// The levels come in the order highlight, shadow, transition, all int32_t, so swapped arguments
// would compile without a word.
RemoveShadowsAndHighlightsSettings Settings(float blur, float strength, int32_t highlight, int32_t shadow,
                                            int32_t transition) {
  RemoveShadowsAndHighlightsSettings s;
  s.BlurSize = blur;
  s.Strength = strength;
  s.HighlightLevel = highlight;
  s.ShadowLevel = shadow;
  s.TransitionLevel = transition;
  return s;
}

// The filter written out on the model: 16-bit luminance and inverse, the luminance blurred by the
// page blur, then each pixel blended by the weight of its band.
void ReferenceFilter(ModelPage& m, const RemoveShadowsAndHighlightsSettings& s) {
  // Level 0 switches a side off by distance: even with the widest band, 0.5, the highlight band
  // starts at 9.75 and the shadow band ends at -9.75, while luminance stays within 0 to 1.
  const float highlightCentres[] = {10.0f, 0.92f, 0.87f, 0.8f, 0.6f, 0.5f};
  const float shadowCentres[] = {-10.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  const float widths[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  // A level outside 0 to 5 gives 0 and is not clamped to the nearest entry. For a centre that
  // differs from level 0: a highlight centre of 0 takes in every luminance.
  auto level = [](const float* table, int32_t i) { return i >= 0 && i <= 5 ? table[i] : 0.0f; };
  const float highlight = level(highlightCentres, s.HighlightLevel), shadow = level(shadowCentres, s.ShadowLevel);
  const float width = level(widths, s.TransitionLevel);
  const float shadowLow = shadow - width / 2, shadowHigh = shadow + width / 2;
  const float highlightLow = highlight - width / 2, highlightHigh = highlight + width / 2;
  const float strength = Clamp01(s.Strength);

  // The model keeps luminance in 16 bits and truncates as it stores, because the band weights
  // depend on those steps: a luminance of 0.5 is held as 32767, not 32768.
  TexturePageUInt16R luminance(TexturePageType::Mask);
  luminance.Allocate(m.width, m.height);
  std::vector<uint16_t> inverse(m.pixels.size());
  for (size_t i = 0; i < m.pixels.size(); ++i) {
    const Color& c = m.pixels[i];
    // Green and red are added first, then blue. Single precision sums depend on their grouping, so
    // StoredLuminance and StoredInverse below repeat this one term by term.
    const float u = Clamp01((0.7152f * c.g + 0.2126f * c.r) + 0.0722f * c.b);
    luminance.GetPixels()[i][0] = uint16_t(u * 65535.0f);
    // Taken from u before truncation, so the two stored values need not add up to 65535: u = 0.5
    // gives 32767 for both. The inverse is never blurred; only the choice of band sees the
    // smoothed luminance.
    inverse[i] = uint16_t(Clamp01(1.0f - u) * 65535.0f);
  }
  // A size such as 0.7 truncates to 0 and skips the blur. The plain cast is defined only for
  // values that fit int32_t, so cases for this model must stay in that range; saturation has its
  // own test.
  if (int32_t(s.BlurSize) != 0) luminance.GaussianBlur(int32_t(s.BlurSize));
  for (size_t i = 0; i < m.pixels.size(); ++i) {
    const float g = luminance.GetPixels()[i][0] / 65535.0f;
    float l = 0.0f;
    // The full-weight test has to come first. With a width of 0 both ends of a band coincide, and
    // a luminance exactly on them is caught here before a ramp could divide 0 by 0. Where the two
    // bands overlap, as with levels 5, 5, 5 (both 0.25 to 0.75), the shadow ramp is asked first
    // and decides.
    if (g <= shadowLow || g >= highlightHigh)
      l = 1.0f;
    else if (shadowLow <= g && g <= shadowHigh)
      l = (g - shadowHigh) / (shadowLow - shadowHigh);
    else if (highlightLow <= g && g <= highlightHigh)
      l = (highlightLow - g) / (highlightLow - highlightHigh);
    l = l * strength;
    Color c = m.pixels[i];
    // Weight 0 must bypass the blend, not multiply by it: SoftLight of a negative float channel
    // can be NaN, and NaN times 0 is still NaN. Alpha is left as it was in either case.
    if (l != 0.0f) {
      const float o = inverse[i] / 65535.0f;
      c.r = SoftLight(c.r, o) * l + (1.0f - l) * c.r;
      c.g = SoftLight(c.g, o) * l + (1.0f - l) * c.g;
      c.b = SoftLight(c.b, o) * l + (1.0f - l) * c.b;
    }
    m.Set(int64_t(i % m.width), int64_t(i / m.width), c);
  }
}

// A grey page whose pixels have the given luminances (single precision, before storage).
std::shared_ptr<TexturePage> GreyRamp(const std::vector<float>& greys) {
  // A float format keeps the greys unquantized, so the tests can compute their expected values
  // from the same numbers.
  auto page = MakePage(Format("Float32RGB"), uint32_t(greys.size()), 1);
  for (uint32_t x = 0; x < greys.size(); ++x) page->SetPixel(x, 0, Color(greys[x], greys[x], greys[x], 1.0f));
  return page;
}

// The smoothed luminance the filter sees for a grey pixel, through 16-bit storage.
float StoredLuminance(float grey) {
  // Equals the luminance the filter tests only when the blur is off, as in the tests that use it.
  const float u = Clamp01((0.7152f * grey + 0.2126f * grey) + 0.0722f * grey);
  return uint16_t(u * 65535.0f) / 65535.0f;
}

float StoredInverse(float grey) {
  const float u = Clamp01((0.7152f * grey + 0.2126f * grey) + 0.0722f * grey);
  return uint16_t(Clamp01(1.0f - u) * 65535.0f) / 65535.0f;
}

}  // namespace

TEST(ShadowHighlightSettings, BlurSizeTruncatesAndSaturates) {
  // 2147483520 is the largest float below 2^31 and must pass unchanged; INT_MAX itself has no
  // exact float, so larger values have to saturate.
  const std::pair<float, int32_t> cases[] = {
      {10.0f, 10},
      {2.9f, 2},
      {-2.9f, -2},
      {0.7f, 0},
      {NAN, 0},
      {INFINITY, INT_MAX},
      {-INFINITY, INT_MIN},
      {1e30f, INT_MAX},
      {-1e30f, INT_MIN},
      {2147483520.0f, 2147483520},
      {-2147483648.0f, INT_MIN},
  };
  for (const auto& [blur, expected] : cases) EXPECT_EQ(TruncateBlurSize(blur), expected) << blur;
}

TEST(ShadowHighlightSettings, LevelTables) {
  const float highlight[] = {10.0f, 0.92f, 0.87f, 0.8f, 0.6f, 0.5f};
  const float shadow[] = {-10.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  const float transition[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  for (int32_t level = 0; level <= 5; ++level) {
    EXPECT_EQ(HighlightCentreOfLevel(level), highlight[level]);
    EXPECT_EQ(ShadowCentreOfLevel(level), shadow[level]);
    EXPECT_EQ(TransitionWidthOfLevel(level), transition[level]);
  }
  for (int32_t level : {-1, 6, INT_MAX, INT_MIN}) {
    EXPECT_EQ(HighlightCentreOfLevel(level), 0.0f);
    EXPECT_EQ(ShadowCentreOfLevel(level), 0.0f);
    EXPECT_EQ(TransitionWidthOfLevel(level), 0.0f);
  }
}

TEST(RemoveShadowsAndHighlights, LevelsZeroOrNoStrengthLeaveEveryPixel) {
  // The first two cases put both centres out of reach, even with the widest transition; in the
  // others strength 0, -1 or NaN clamps to 0. The call still reports success.
  const RemoveShadowsAndHighlightsSettings cases[] = {
      Settings(10, 1, 0, 0, 0), Settings(10, 1, 0, 0, 5),  Settings(0, 0, 3, 3, 3),
      Settings(4, -1, 3, 3, 3), Settings(4, NAN, 3, 3, 3),
  };
  for (const auto& settings : cases)
    for (const char* name : {"UInt8RGBA", "Float32RGB", "UInt16R"}) {
      auto page = MakePage(Format(name), 13, 9);
      FillRandom(*page, 70);
      const std::vector<uint8_t> before = PageBytes(*page);
      EXPECT_TRUE(page->RemoveShadowsAndHighlights(settings)) << name;
      EXPECT_EQ(PageBytes(*page), before) << name << ", strength " << settings.Strength;
    }
}

TEST(RemoveShadowsAndHighlights, StrengthAboveOneActsAsOne) {
  auto one = MakePage(Format("UInt8RGBA"), 16, 12);
  FillRandom(*one, 71);
  auto two = MakePage(Format("UInt8RGBA"), 16, 12);
  two->CopyFrom(one.get());
  EXPECT_TRUE(one->RemoveShadowsAndHighlights(Settings(4, 1, 3, 3, 3)));
  EXPECT_TRUE(two->RemoveShadowsAndHighlights(Settings(4, 2, 3, 3, 3)));
  EXPECT_EQ(PageBytes(*one), PageBytes(*two));
}

TEST(RemoveShadowsAndHighlights, MatchesTheReferenceFilter) {
  // Includes a fractional blur (2.5 acts as 2) and levels outside the tables: highlight 6 moves
  // that centre to 0, and transition 6 gives width 0, hence hard thresholds at 0.87 and 0.1.
  const RemoveShadowsAndHighlightsSettings cases[] = {
      RemoveShadowsAndHighlightsSettings(),
      Settings(0, 1, 3, 3, 3),
      Settings(2.5f, 0.6f, 1, 5, 1),
      Settings(6, 1, 4, 2, 4),
      Settings(0, 0.3f, 5, 5, 5),
      Settings(1, 1, 6, 0, 0),
      Settings(3, 1, 2, 1, 6),
  };
  const char* formats[] = {"UInt8RGBA", "UInt16RGB", "Float32RGBA", "Float32R", "UInt8RG"};
  uint32_t seed = 80;
  for (const auto& settings : cases)
    for (const char* name : formats) {
      auto page = MakePage(Format(name), 19, 14);
      FillRandom(*page, ++seed);
      // The model must copy the page before the filter runs, since the filter changes the page in
      // place.
      ModelPage expected(*page);
      ReferenceFilter(expected, settings);
      EXPECT_TRUE(page->RemoveShadowsAndHighlights(settings));
      EXPECT_TRUE(PageMatchesModel(*page, expected))
          << name << ", blur " << settings.BlurSize << ", levels " << settings.HighlightLevel << " "
          << settings.ShadowLevel << " " << settings.TransitionLevel;
    }
}

TEST(RemoveShadowsAndHighlights, BandEdgesWeighOne) {
  // Luminance exactly at shadowLow, or exactly at highlightHigh, blends fully.
  auto page = GreyRamp({0.25f, 0.6f});
  // The thresholds are the stored luminances, not the greys: 0.25 is held as 16383 / 65535,
  // slightly less, and only that value lies exactly on the edge. The opposite centre stays at 10
  // or -10, out of reach.
  const float g0 = StoredLuminance(0.25f), g1 = StoredLuminance(0.6f);
  ASSERT_TRUE(page->RemoveShadowsAndHighlightsWithLevels(0, 10.0f, 0.0f, g0, 0.0f, 1.0f));
  EXPECT_EQ(page->GetPixel(0, 0).r, SoftLight(0.25f, StoredInverse(0.25f)));
  EXPECT_EQ(page->GetPixel(1, 0).r, 0.6f);

  page = GreyRamp({0.25f, 0.6f});
  ASSERT_TRUE(page->RemoveShadowsAndHighlightsWithLevels(0, g1, 0.0f, -10.0f, 0.0f, 1.0f));
  EXPECT_EQ(page->GetPixel(0, 0).r, 0.25f);
  EXPECT_EQ(page->GetPixel(1, 0).r, SoftLight(0.6f, StoredInverse(0.6f)));
}

TEST(RemoveShadowsAndHighlights, HighlightWeightRisesLinearlyAcrossItsBand) {
  // Highlight level 3 (0.8), transition level 2 (0.2): from weight 0 at 0.7 to 1 at 0.9.
  const std::vector<float> greys = {0.6f, 0.7f, 0.75f, 0.8f, 0.85f, 0.9f, 0.95f};
  auto page = GreyRamp(greys);
  ASSERT_TRUE(page->RemoveShadowsAndHighlights(Settings(0, 1, 3, 0, 2)));
  for (size_t i = 0; i < greys.size(); ++i) {
    const float b = greys[i];
    // Grey 0.75 gets a weight near 0.25; 0.6 clamps to 0 and 0.95 to 1. The comparison below needs
    // a tolerance because 0.7 and 0.2 are rounded differently from 0.8 minus and plus half the
    // width, and the slope of 5 enlarges that.
    const float weight = std::min(1.0f, std::max(0.0f, (StoredLuminance(b) - 0.7f) / 0.2f));
    const float expected = SoftLight(b, StoredInverse(b)) * weight + (1.0f - weight) * b;
    EXPECT_NEAR(page->GetPixel(uint32_t(i), 0).r, expected, 2e-5f) << "grey " << b;
  }
}

TEST(RemoveShadowsAndHighlights, UnknownHighlightLevelWithoutTransitionBlendsEveryPixel) {
  const std::vector<float> greys = {0.05f, 0.3f, 0.5f, 0.7f, 0.99f};
  auto page = GreyRamp(greys);
  // HighlightLevel 6 maps to a centre of 0, so every luminance is at or above highlightHigh.
  ASSERT_TRUE(page->RemoveShadowsAndHighlights(Settings(0, 0.5f, 6, 0, 0)));
  for (size_t i = 0; i < greys.size(); ++i) {
    const float b = greys[i];
    EXPECT_EQ(page->GetPixel(uint32_t(i), 0).r, SoftLight(b, StoredInverse(b)) * 0.5f + (1.0f - 0.5f) * b) << b;
  }
}

TEST_F(ShadowHighlightLog, PageWithoutPixelsIsRefused) {
  auto page = Format("UInt8RGBA").make();
  EXPECT_FALSE(page->RemoveShadowsAndHighlights(RemoveShadowsAndHighlightsSettings()));
  // Comparing the whole text also shows that the refusal logs one message and nothing else.
  EXPECT_EQ(TakeLog(), "ERROR: RemoveShadowsAndHighlights: the page holds no pixels.\n");
}
