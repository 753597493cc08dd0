// Shadow and highlight removal: pixels whose smoothed luminance lies in a dark or a bright band are
// blended, with the soft-light formula, with the inverse of their own luminance.
//
// Two single-channel 16-bit working pages hold the luminance (blurred when a blur size is given)
// and its inverse (not blurred). Both are complete before the page is written, and each output
// pixel depends only on its own colour and on them, so the page is filtered in place, in parallel
// bands of rows.
#include "material/ShadowHighlightFilter.h"

#include <climits>
#include <cmath>

#include "core/MessageLog.h"
#include "material/FilterBands.h"
#include "material/TypedPageDispatch.h"

namespace Meshvane {
namespace {

// Level 0 puts the highlight band above and the shadow band below every luminance: off.
constexpr float kHighlightCentres[] = {10.0f, 0.92f, 0.87f, 0.8f, 0.6f, 0.5f};
constexpr float kShadowCentres[] = {-10.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
constexpr float kTransitionWidths[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};

float LevelValue(const float (&table)[6], int32_t level) { return level >= 0 && level <= 5 ? table[level] : 0.0f; }

// Clamp to 0..1 with a NaN as 0, as the 16-bit working pages store it.
float ClampUnit(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

struct Bands {
  float shadowLow, shadowHigh, highlightLow, highlightHigh;

  // The blend weight of a smoothed luminance, before the strength. The tests run in this order,
  // so the shadow band wins where the two overlap.
  float Weight(float g) const {
    if (g <= shadowLow || g >= highlightHigh) return 1.0f;
    if (shadowLow <= g && g <= shadowHigh) return (g - shadowHigh) / (shadowLow - shadowHigh);
    if (highlightLow <= g && g <= highlightHigh) return (highlightLow - g) / (highlightLow - highlightHigh);
    return 0.0f;
  }
};

float SoftLight(float base, float blend) {
  if (blend < 0.5f) return (1.0f - 2.0f * blend) * base * base + 2.0f * base * blend;
  return std::sqrt(base) * (2.0f * blend - 1.0f) + 2.0f * base * (1.0f - blend);
}

// The luminance 0.2126 R + 0.7152 G + 0.0722 B of every pixel, clamped to 0..1, and its inverse,
// both stored as 16-bit values by truncation.
template <class Page>
void StoreLuminance(const Page& page, TexturePageUInt16R& luminance, TexturePageUInt16R& inverted) {
  const uint32_t width = page.GetWidth();
  auto* const lum = luminance.GetPixels();
  auto* const inv = inverted.GetPixels();
  ForEachRowBand(page.GetHeight(), [&](uint64_t first, uint64_t end) {
    for (uint64_t y = first; y < end; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const MeshvaneColorRGBA<float> c = page.GetPixel(x, uint32_t(y));
        const float u = ClampUnit((0.7152f * c.g + 0.2126f * c.r) + 0.0722f * c.b);
        lum[y * width + x][0] = uint16_t(u * 65535.0f);
        inv[y * width + x][0] = uint16_t(ClampUnit(1.0f - u) * 65535.0f);
      }
  });
}

template <class Page>
void Blend(Page& page, const TexturePageUInt16R& luminance, const TexturePageUInt16R& inverted, const Bands& bands,
           float strength) {
  const uint32_t width = page.GetWidth();
  ForEachRowBand(page.GetHeight(), [&](uint64_t first, uint64_t end) {
    for (uint32_t y = uint32_t(first); y < end; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const float l = bands.Weight(luminance.GetPixel(x, y).r) * strength;
        MeshvaneColorRGBA<float> c = page.GetPixel(x, y);
        if (l != 0.0f) {
          const float o = inverted.GetPixel(x, y).r;
          c.r = SoftLight(c.r, o) * l + (1.0f - l) * c.r;
          c.g = SoftLight(c.g, o) * l + (1.0f - l) * c.g;
          c.b = SoftLight(c.b, o) * l + (1.0f - l) * c.b;
        }
        page.SetPixel(x, y, c);
      }
  });
}

}  // namespace

int32_t TruncateBlurSize(float blurSize) {
  if (std::isnan(blurSize)) return 0;
  if (blurSize >= 2147483648.0f) return INT32_MAX;
  if (blurSize <= -2147483648.0f) return INT32_MIN;
  return int32_t(blurSize);
}

float HighlightCentreOfLevel(int32_t level) { return LevelValue(kHighlightCentres, level); }
float ShadowCentreOfLevel(int32_t level) { return LevelValue(kShadowCentres, level); }
float TransitionWidthOfLevel(int32_t level) { return LevelValue(kTransitionWidths, level); }

bool TexturePage::RemoveShadowsAndHighlights(const RemoveShadowsAndHighlightsSettings& settings) {
  const float transition = TransitionWidthOfLevel(settings.TransitionLevel);
  return TexturePage::RemoveShadowsAndHighlightsWithLevels(
      TruncateBlurSize(settings.BlurSize), HighlightCentreOfLevel(settings.HighlightLevel), transition,
      ShadowCentreOfLevel(settings.ShadowLevel), transition, settings.Strength);
}

bool TexturePage::RemoveShadowsAndHighlightsWithLevels(int32_t blurSize, float highlightLevel,
                                                       float highlightTransition, float shadowLevel,
                                                       float shadowTransition, float strength) {
  if (!IsValid()) {
    LogError("RemoveShadowsAndHighlights: the page holds no pixels.");
    return false;
  }
  TexturePageUInt16R luminance(TexturePageType::Mask);
  TexturePageUInt16R inverted(TexturePageType::Mask);
  // A working page that cannot get its pixels says so; nothing is written yet.
  if (!luminance.TryAllocate(uint32_t(Width), uint32_t(Height)) ||
      !inverted.TryAllocate(uint32_t(Width), uint32_t(Height)))
    return false;
  VisitTypedTexturePage(*this, [&](auto& page) { StoreLuminance(page, luminance, inverted); });
  // The blur logs its own failure; nothing is written yet.
  if (blurSize != 0 && !luminance.GaussianBlur(blurSize)) return false;
  const Bands bands{shadowLevel - shadowTransition / 2.0f, shadowLevel + shadowTransition / 2.0f,
                    highlightLevel - highlightTransition / 2.0f, highlightLevel + highlightTransition / 2.0f};
  // Below 0 (and a NaN) gives 0: the page stays as it is.
  const float clampedStrength = strength > 0.0f ? (strength < 1.0f ? strength : 1.0f) : 0.0f;
  VisitTypedTexturePage(*this, [&](auto& page) { Blend(page, luminance, inverted, bands, clampedStrength); });
  return true;
}

}  // namespace Meshvane
