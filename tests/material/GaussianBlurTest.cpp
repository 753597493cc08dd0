// The Gaussian blur against a convolution in double precision, and its fixed cases.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "PageModel.h"

using namespace pagetest;
using namespace Meshvane;

namespace {

// Separable convolution with the normalised weights exp(-i^2 / 2r) for i = -r..r, r = max(1, size / 2),
// rows and then columns, samples beyond an edge reading the edge row or column; all in double.
std::vector<double> ReferenceBlur(const TexturePage& page, int32_t size, int channel) {
  const int64_t w = page.GetWidth(), h = page.GetHeight();
  const int64_t r = std::max(1, size / 2);
  std::vector<double> weights;
  double sum = 0;
  for (int64_t i = -r; i <= r; ++i) {
    weights.push_back(std::exp(-double(i * i) / (2.0 * double(r))));
    sum += weights.back();
  }
  for (double& weight : weights) weight /= sum;
  auto clamp = [](int64_t i, int64_t n) { return std::min(std::max<int64_t>(i, 0), n - 1); };
  std::vector<double> in(w * h), vertical(w * h), out(w * h);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const Color c = page.GetPixel(uint32_t(x), uint32_t(y));
      in[y * w + x] = channel == 0 ? c.r : channel == 1 ? c.g : channel == 2 ? c.b : c.a;
    }
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      for (int64_t i = -r; i <= r; ++i) vertical[y * w + x] += weights[i + r] * in[clamp(y + i, h) * w + x];
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      for (int64_t i = -r; i <= r; ++i) out[y * w + x] += weights[i + r] * vertical[y * w + clamp(x + i, w)];
  return out;
}

}  // namespace

TEST(GaussianBlur, Float32PagesMatchAConvolutionInDoublePrecision) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{23, 17}, {1, 9}, {9, 1}, {40, 3}};
  uint32_t seed = 50;
  for (const auto& [width, height] : sizes)
    for (int32_t size : {1, 2, 5, 10, -7, 30}) {
      auto page = MakePage(Format("Float32RGBA"), width, height);
      FillRandom(*page, ++seed);
      std::vector<double> expected[4];
      for (int k = 0; k < 4; ++k) expected[k] = ReferenceBlur(*page, size, k);
      ASSERT_TRUE(page->GaussianBlur(size));
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          const Color c = page->GetPixel(x, y);
          const float got[4] = {c.r, c.g, c.b, c.a};
          for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(got[k], expected[k][y * width + x], 1e-5)
                << width << " x " << height << ", size " << size << ", pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(GaussianBlur, RadiusIsHalfTheSizeAndAtLeastOne) {
  auto reference = MakePage(Format("Float32RGB"), 12, 10);
  FillRandom(*reference, 60);
  auto blurred = [&](int32_t size) {
    auto page = MakePage(Format("Float32RGB"), 12, 10);
    page->CopyFrom(reference.get());
    EXPECT_TRUE(page->GaussianBlur(size));
    return PageBytes(*page);
  };
  const std::vector<uint8_t> three = blurred(1);  // radius 1: three taps
  EXPECT_EQ(blurred(2), three);
  EXPECT_EQ(blurred(3), three);
  EXPECT_EQ(blurred(-7), three);
  EXPECT_EQ(blurred(INT_MIN), three);
  EXPECT_NE(blurred(4), three);
}

TEST(GaussianBlur, SizeZeroAndPagesWithoutPixelsChangeNothing) {
  auto page = MakePage(Format("UInt8RGBA"), 5, 5);
  FillRandom(*page, 61);
  const std::vector<uint8_t> before = PageBytes(*page);
  EXPECT_FALSE(page->GaussianBlur(0));
  EXPECT_EQ(PageBytes(*page), before);
  EXPECT_FALSE(Format("UInt8RGBA").make()->GaussianBlur(4));
}

TEST(GaussianBlur, UniformPageStaysUniformUpToItsStorage) {
  for (const char* name : {"UInt8RGBA", "UInt16RG", "Float32RGBA", "Float32Vector3"}) {
    for (int32_t size : {1, 10, 64}) {
      auto page = MakePage(Format(name), 6, 4);
      page->Fill(Color(0.3f, 0.6f, 0.9f, 0.5f));
      const Color stored = page->GetPixel(0, 0);
      ASSERT_TRUE(page->GaussianBlur(size)) << name << " " << size;
      const float unit = page->GetComponentType() == TexturePageComponentType::UInt8    ? 1.0f / 255.0f
                         : page->GetComponentType() == TexturePageComponentType::UInt16 ? 1.0f / 65535.0f
                                                                                        : 1e-6f;
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
          const Color c = page->GetPixel(x, y);
          EXPECT_NEAR(c.r, stored.r, 2 * unit) << name << " " << size;
          EXPECT_NEAR(c.g, stored.g, 2 * unit) << name << " " << size;
          EXPECT_NEAR(c.b, stored.b, 2 * unit) << name << " " << size;
          EXPECT_NEAR(c.a, stored.a, 2 * unit) << name << " " << size;
        }
    }
  }
}

TEST(GaussianBlur, SamplesAboveTheFirstRowReadTheFirstRow) {
  // Radius 3 on a page of 12 rows: the white last row cannot reach the first.
  auto page = MakePage(Format("UInt8R"), 8, 12);
  page->Fill(Color(0, 0, 0, 0));
  for (uint32_t x = 0; x < 8; ++x) page->SetPixel(x, 11, Color(1, 1, 1, 1));
  ASSERT_TRUE(page->GaussianBlur(6));
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(page->GetPixel(x, 0).r, 0.0f) << x;
  EXPECT_GT(page->GetPixel(0, 9).r, 0.0f);
}

TEST(GaussianBlur, LargestSizeNeedsOnlyTheWeightsThatAreNotZero) {
  // Radius 2^30: beyond some 418000 texels every weight rounds to 0, so the kernel stops there.
  // 836000 single-precision additions per pixel keep a uniform page within 1e-3.
  auto page = MakePage(Format("Float32R"), 3, 2);
  page->Fill(Color(0.5f, 0.5f, 0.5f, 0.5f));
  ASSERT_TRUE(page->GaussianBlur(INT_MAX));
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) EXPECT_NEAR(page->GetPixel(x, y).r, 0.5f, 1e-3f);
}

// A page that is zero outside a rectangle blurs the same, pixel for pixel, whether the whole page
// or only the rectangle's surroundings are worked on; rectangles at the page's edges and corners
// too, and a rectangle that leaves the page is refused.
TEST(GaussianBlur, RegionOfAnOtherwiseZeroPageMatchesTheWholePage) {
  const struct {
    uint32_t x, y, w, h;
  } rects[] = {{10, 7, 5, 3}, {0, 0, 4, 4}, {36, 20, 4, 4}, {0, 10, 40, 1}, {20, 0, 1, 24}};
  for (const char* format : {"UInt8R", "Float32RGBA"}) {
    for (const auto& r : rects) {
      auto whole = MakePage(Format(format), 40, 24);
      auto region = MakePage(Format(format), 40, 24);
      for (uint32_t y = r.y; y < r.y + r.h; ++y)
        for (uint32_t x = r.x; x < r.x + r.w; ++x) {
          const Color c(float((x * 7 + y * 3) % 11) / 10.0f, 0.5f, 1.0f, float(x % 3) / 2.0f);
          whole->SetPixel(x, y, c);
          region->SetPixel(x, y, c);
        }
      ASSERT_TRUE(whole->GaussianBlur(6));
      ASSERT_TRUE(region->GaussianBlurRegion(6, r.x, r.y, r.w, r.h));
      for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
          const Color a = whole->GetPixel(x, y), b = region->GetPixel(x, y);
          EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << format << " " << x << "," << y;
        }
    }
  }
  auto page = MakePage(Format("UInt8R"), 40, 24);
  EXPECT_FALSE(page->GaussianBlurRegion(6, 38, 0, 4, 4));
}
