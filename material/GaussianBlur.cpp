// Separable Gaussian blur of a page in place: a vertical and then a horizontal pass, in parallel
// bands of rows.
#include <cmath>
#include <vector>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "material/FilterBands.h"
#include "material/TypedPageDispatch.h"

namespace Meshvane {
namespace {

constexpr double kPi = 3.14159265358979323846;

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
template <class Page>
void BlurPass(const Page& source, Page& target, const BlurKernel& kernel, bool vertical) {
  const int64_t width = source.GetWidth();
  const int64_t height = source.GetHeight();
  const float* weights = kernel.Weights.data();
  const int64_t extent = kernel.Extent;
  ForEachRowBand(uint64_t(height), [&](uint64_t first, uint64_t end) {
    for (int64_t y = int64_t(first); y < int64_t(end); ++y)
      for (int64_t x = 0; x < width; ++x) {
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
template <class Page>
bool Blur(Page& page, const BlurKernel& kernel) {
  Page vertical(page.GetType());
  if (!vertical.TryAllocate(page.GetWidth(), page.GetHeight())) return false;
  BlurPass(page, vertical, kernel, true);
  BlurPass(vertical, page, kernel, false);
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
  return VisitTypedTexturePage(*this, [&](auto& page) { return Blur(page, kernel); });
}

}  // namespace Meshvane
