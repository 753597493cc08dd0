// Separable Gaussian blur of a page in place: a vertical and then a horizontal pass, in parallel
// bands of rows.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "material/FilterBands.h"
#include "core/Angles.h"
#include "material/TypedPageDispatch.h"

namespace Meshvane {
namespace {

// Weights of the offsets -Extent to Extent, normalised to sum 1.
//
// The radius is max(1, size / 2) and sigma the square root of the radius; every weight of an
// offset i from -radius to radius is exp(-i^2 / 2 sigma^2) / (2 pi sigma^2) rounded to single
// precision, and they are divided by their single-precision sum. Far from the centre the rounded
// weights are exactly 0: they add nothing to the sum or to a pixel, so the kernel stops at the last
// offset whose weight is not 0 (Extent). A size of 2^31 texels then needs some 840000 weights, not
// two thousand million.
struct BlurKernel {
  std::vector<float> Weights;
  int64_t Extent = 0;

  // False when the weights cannot be allocated.
  bool Build(int32_t size) {
    const int64_t radius = std::max<int64_t>(1, size / 2);
    const double sigma = double(std::sqrt(float(radius)));
    const double a = 2.0 * sigma * sigma;
    const double b = a * kPi;
    auto weight = [&](int64_t i) {
      const double d = double(i);
      return float(std::exp(-(d * d) / a) / b);
    };
    Extent = 0;
    while (Extent < radius && weight(Extent + 1) != 0.0f) ++Extent;
    if (!RunUnlessOutOfMemory([&] { Weights.resize(size_t(2 * Extent + 1)); })) return false;
    float sum = 0.0f;
    for (int64_t i = -Extent; i <= Extent; ++i) {
      Weights[size_t(i + Extent)] = weight(i);
      sum += Weights[size_t(i + Extent)];
    }
    for (float& w : Weights) w /= sum;
    return true;
  }
};

inline int64_t ClampIndex(int64_t i, int64_t size) { return i < 0 ? 0 : (i >= size ? size - 1 : i); }

// One pass: every pixel of target becomes the weighted sum of source's pixels along one axis, each
// product and the running sum in single precision, in the order of the offsets. Samples beyond an
// edge read the edge row or column.
// Only the pixels of `rect` are written.
struct PixelRect {
  int64_t x0, y0, x1, y1;  // half-open
};

template <class Page>
void BlurPass(const Page& source, Page& target, const BlurKernel& kernel, bool vertical, const PixelRect& rect) {
  const int64_t width = source.GetWidth();
  const int64_t height = source.GetHeight();
  const float* weights = kernel.Weights.data();
  const int64_t extent = kernel.Extent;
  ForEachRowBand(uint64_t(rect.y1 - rect.y0), [&](uint64_t first, uint64_t end) {
    for (int64_t y = rect.y0 + int64_t(first); y < rect.y0 + int64_t(end); ++y)
      for (int64_t x = rect.x0; x < rect.x1; ++x) {
        float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
        for (int64_t i = -extent; i <= extent; ++i) {
          const int64_t sx = vertical ? x : ClampIndex(x + i, width);
          const int64_t sy = vertical ? ClampIndex(y + i, height) : y;
          const MeshvaneColorRGBA<float> c = source.GetPixel(uint32_t(sx), uint32_t(sy));
          const float w = weights[i + extent];
          r += w * c.r;
          g += w * c.g;
          b += w * c.b;
          a += w * c.a;
        }
        target.SetPixel(uint32_t(x), uint32_t(y), MeshvaneColorRGBA<float>(r, g, b, a));
      }
  });
}

// The vertical pass reads the page and writes a second page of its format, the horizontal pass
// reads that and writes the page: the same values as blurring the page in place from a copy before
// each pass (the vertical result is stored through the page's own conversion either way), with no
// copying. False, with the allocation's error line, when the second page cannot get its pixels;
// the page is then unchanged.
//
// Pixels that lie farther than the kernel's extent from every pixel of `region` that is not zero
// come out zero: outside the region (grown by the extent) neither pass writes, which leaves the
// zeros a whole-page blur would write when every pixel outside the region is zero.
template <class Page>
bool Blur(Page& page, const BlurKernel& kernel, const PixelRect& region) {
  Page vertical(page.GetType());
  if (!vertical.TryAllocate(page.GetWidth(), page.GetHeight())) return false;
  const int64_t width = page.GetWidth(), height = page.GetHeight(), e = kernel.Extent;
  const int64_t y0 = std::max<int64_t>(0, region.y0 - e), y1 = std::min(height, region.y1 + e);
  BlurPass(page, vertical, kernel, true, PixelRect{region.x0, y0, region.x1, y1});
  BlurPass(vertical, page, kernel, false,
           PixelRect{std::max<int64_t>(0, region.x0 - e), y0, std::min(width, region.x1 + e), y1});
  return true;
}

}  // namespace

bool TexturePage::GaussianBlur(int32_t size) {
  if (!IsValid() || size == 0) return false;
  BlurKernel kernel;
  if (!kernel.Build(size)) {
    LogError("GaussianBlur: not enough memory for a kernel of size %d.", size);
    return false;
  }
  const PixelRect whole{0, 0, int64_t(Width), int64_t(Height)};
  return VisitTypedTexturePage(*this, [&](auto& page) { return Blur(page, kernel, whole); });
}

bool TexturePage::GaussianBlurRegion(int32_t size, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (!IsValid() || size == 0) return false;
  if (uint64_t(x) + width > Width || uint64_t(y) + height > Height) return false;
  BlurKernel kernel;
  if (!kernel.Build(size)) {
    LogError("GaussianBlur: not enough memory for a kernel of size %d.", size);
    return false;
  }
  const PixelRect region{int64_t(x), int64_t(y), int64_t(x) + width, int64_t(y) + height};
  return VisitTypedTexturePage(*this, [&](auto& page) { return Blur(page, kernel, region); });
}

}  // namespace Meshvane
