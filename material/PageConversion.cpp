// Quantisation of a page to the levels of a narrower component type, with error diffusion, and the
// widening of raw components to floats.
//
// The error diffusion spreads each pixel's rounding error over four neighbours with the weights
// 7/16, 3/16, 5/16 and 1/16 of Floyd and Steinberg ("An adaptive algorithm for spatial greyscale",
// 1976), but walks the page column by column and alternates direction over ten passes, so that
// error a pixel receives after it was visited is quantised again by a later pass.
#include "material/PageConversion.h"

#include <cmath>

#include "core/MessageLog.h"
#include "material/TypedPageDispatch.h"

namespace Meshvane {
namespace {

struct DitherNeighbourOffset {
  int dx;
  int dy;
  float weight;
};

// Walked in this order; added to the pixel in forward passes, subtracted in backward passes.
constexpr DitherNeighbourOffset kDitherNeighbourOffsets[] = {
    {+1, 0, 0.4375f},
    {-1, +1, 0.1875f},
    {0, +1, 0.3125f},
    {+1, +1, 0.0625f},
};

// Five forward and five backward passes, alternating, forward first.
constexpr int kDitherPassCount = 10;

// An error this small is what single-precision rounding leaves of earlier passes, not a difference
// in tone: a level plus a fraction of an error lands a unit or two of the last place beside the
// level. Passed on, these residues keep the page from settling, and a value left one unit below its
// level drops a whole level when a writer then stores it by truncation. So the component is set to
// its level and passes nothing on. Levels are at least 1/65535 (1.5e-5) apart.
constexpr float kRoundingResidue = 0x1p-20f;

// A NaN quantises as 0, as an integer page stores it: left as it is, its error would be NaN and
// spread over the whole page.
float ClampUnit(float c) {
  if (!(c > 0.0f)) return 0.0f;
  return c < 1.0f ? c : 1.0f;
}

template <class Page>
void QuantizeWithErrorDiffusion(Page& page, float levels) {
  const int64_t width = page.GetWidth();
  const int64_t height = page.GetHeight();
  for (int pass = 0; pass < kDitherPassCount; ++pass) {
    const bool forward = pass % 2 == 0;
    const int64_t step = forward ? 1 : -1;
    const int64_t firstX = forward ? 0 : width - 1;
    const int64_t firstY = forward ? 0 : height - 1;
    for (int64_t i = 0, x = firstX; i < width; ++i, x += step) {
      for (int64_t j = 0, y = firstY; j < height; ++j, y += step) {
        const MeshvaneColorRGBA<float> stored = page.GetPixel(uint32_t(x), uint32_t(y));
        const float c[4] = {ClampUnit(stored.r), ClampUnit(stored.g), ClampUnit(stored.b), ClampUnit(stored.a)};
        float q[4], error[4];
        bool exact = true, spreads = false;
        for (int k = 0; k < 4; ++k) {
          q[k] = std::floor(c[k] * levels + 0.5f) / levels;
          error[k] = c[k] - q[k];
          exact = exact && error[k] == 0.0f;
          if (std::fabs(error[k]) <= kRoundingResidue)
            error[k] = 0.0f;
          else
            spreads = true;
        }
        if (exact) continue;
        page.SetPixel(uint32_t(x), uint32_t(y), MeshvaneColorRGBA<float>(q[0], q[1], q[2], q[3]));
        if (!spreads) continue;
        for (const DitherNeighbourOffset& offset : kDitherNeighbourOffsets) {
          const int64_t nx = x + step * offset.dx;
          const int64_t ny = y + step * offset.dy;
          if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
          const MeshvaneColorRGBA<float> n = page.GetPixel(uint32_t(nx), uint32_t(ny));
          const float w = offset.weight;
          page.SetPixel(
              uint32_t(nx), uint32_t(ny),
              MeshvaneColorRGBA<float>(n.r + error[0] * w, n.g + error[1] * w, n.b + error[2] * w, n.a + error[3] * w));
        }
      }
    }
  }
}

bool IsKnownComponentType(TexturePageComponentType type) {
  switch (type) {
    case TexturePageComponentType::UInt8:
    case TexturePageComponentType::UInt16:
    case TexturePageComponentType::Float32:
    case TexturePageComponentType::UInt32: return true;
  }
  return false;
}

template <class Component>
void Expand(const Component* data, uint32_t width, uint32_t height, uint32_t componentCount, float scale,
            std::vector<float>& out) {
  const uint64_t count = uint64_t(width) * height * componentCount;
  out.resize(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = float(data[i]) / scale;
}

}  // namespace

bool TexturePage::ConvertComponentType(TexturePageComponentType componentType) {
  if (componentType == GetComponentType()) return true;
  if (!IsKnownComponentType(componentType)) {
    LogError("ConvertComponentType: unknown component type %d.", int(componentType));
    return false;
  }
  // Only UInt8 and UInt16 are levels a page can be quantised to, and nothing is narrower than UInt8.
  if (componentType == TexturePageComponentType::Float32 || componentType == TexturePageComponentType::UInt32 ||
      GetComponentType() == TexturePageComponentType::UInt8)
    return false;
  const float levels = componentType == TexturePageComponentType::UInt16 ? 65535.0f : 255.0f;
  VisitTypedTexturePage(*this, [levels](auto& page) { QuantizeWithErrorDiffusion(page, levels); });
  return true;
}

void ExpandComponentsToFloat(const uint8_t* data, uint32_t width, uint32_t height, uint32_t componentCount,
                             std::vector<float>& out) {
  Expand(data, width, height, componentCount, 255.0f, out);
}

void ExpandComponentsToFloat(const uint16_t* data, uint32_t width, uint32_t height, uint32_t componentCount,
                             std::vector<float>& out) {
  Expand(data, width, height, componentCount, 65535.0f, out);
}

}  // namespace Meshvane
