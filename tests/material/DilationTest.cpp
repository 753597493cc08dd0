// Dilation: the fixed cases, and random masks against a reference that scans the whole page once
// per pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "MessageLogCapture.h"
#include "PageModel.h"
#include "material/Dilation.h"

using namespace pagetest;
using namespace Meshvane;

namespace {

// Pass after pass over the whole page: every pixel without a value that has neighbours with a value
// (as the pass began) becomes their mean red, green and blue, summed with dy outer and dx inner,
// and alpha 0. Returns the mask at the end.
std::vector<bool> ReferenceDilate(ModelPage& m, std::vector<bool> known) {
  // Signed 64-bit sizes keep nx and ny signed, so a neighbour left of column 0 is -1 and fails the
  // nx < 0 test instead of wrapping round.
  const int64_t w = m.width, h = m.height;
  // A further pass runs only if the last one filled a pixel, and a filled pixel is never cleared,
  // so the loop ends. A mask that is all set or all clear ends it after one pass.
  for (bool filled = true; filled;) {
    filled = false;
    // Growth is judged by this copy. If known were read instead, a pixel filled in this pass would
    // feed its right and lower neighbours at once, and the means would depend on scan order.
    const std::vector<bool> before = known;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        if (before[m.Index(x, y)]) continue;
        float r = 0, g = 0, b = 0;
        int count = 0;
        for (int64_t dy = -1; dy <= 1; ++dy)
          for (int64_t dx = -1; dx <= 1; ++dx) {
            const int64_t nx = x + dx, ny = y + dy;
            // The bounds are tested before the mask, so Index never gets a position outside the
            // page.
            if ((dx == 0 && dy == 0) || nx < 0 || nx >= w || ny < 0 || ny >= h || !before[m.Index(nx, ny)]) continue;
            // Reading from the page being changed is sound, because a pass writes only pixels that
            // are clear in before and reads only those set in it.
            const Color c = m.Get(nx, ny);
            r += c.r;
            g += c.g;
            b += c.b;
            ++count;
          }
        if (count == 0) continue;
        const float n = float(count);
        m.Set(x, y, Color(r / n, g / n, b / n, 0.0f));
        known[m.Index(x, y)] = true;
        filled = true;
      }
  }
  return known;
}

// Pixel (x, y) is entry y * width + x for the callers. A fixed seed repeats the same mask from run
// to run with the same standard library.
std::vector<bool> RandomMask(uint64_t size, double density, uint32_t seed) {
  std::mt19937 random(seed);
  std::bernoulli_distribution carries(density);
  std::vector<bool> mask(size);
  for (uint64_t i = 0; i < size; ++i) mask[i] = carries(random);
  return mask;
}

}  // namespace

TEST(Dilation, MaskAllSetOrAllClearWritesNothing) {
  auto page = MakePage(Format("UInt8RGBA"), 7, 5);
  FillRandom(*page, 20);
  const std::vector<uint8_t> before = PageBytes(*page);
  DilateTexturePage(*page, std::vector<bool>(35, true));
  EXPECT_EQ(PageBytes(*page), before);
  DilateTexturePage(*page, std::vector<bool>(35, false));
  EXPECT_EQ(PageBytes(*page), before);
}

TEST(Dilation, CentrePixelFillsItsRingWithAlphaZero) {
  for (const char* name : {"UInt8RGBA", "Float32RGBA", "UInt16RG", "Float32RGB"}) {
    auto page = MakePage(Format(name), 3, 3);
    // The ring starts with alpha 0.9, so an alpha of 0 afterwards can only come from the dilation.
    page->Fill(Color(0.9f, 0.9f, 0.9f, 0.9f));
    page->SetPixel(1, 1, Color(0.2f, 0.4f, 0.6f, 1.0f));
    // Read back after storing, since an integer format may round the colour and a format may lack
    // components.
    const Color centre = page->GetPixel(1, 1);
    std::vector<bool> mask(9, false);
    mask[4] = true;
    DilateTexturePage(*page, mask);
    const bool storesAlpha = page->HasAlphaChannel();
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 3; ++x) {
        // Each ring pixel has the centre as its only known neighbour, so the mean is the centre's
        // own colour and exact comparison works.
        const Color expected =
            x == 1 && y == 1 ? centre : Color(centre.r, centre.g, centre.b, storesAlpha ? 0.0f : 1.0f);
        EXPECT_EQ(page->GetPixel(x, y), expected) << name << " (" << x << ", " << y << ")";
      }
  }
}

TEST(Dilation, RowGrowsOnePixelPerPass) {
  auto page = MakePage(Format("Float32RGBA"), 5, 1);
  page->Fill(Color(-1, -1, -1, -1));
  page->SetPixel(0, 0, Color(0.25f, 0.5f, 0.75f, 1.0f));
  // Pixel 1 fills in the first pass and pixel 4 in the fourth, each from the single known pixel to
  // its left.
  DilateTexturePage(*page, {true, false, false, false, false});
  for (uint32_t x = 1; x < 5; ++x) EXPECT_EQ(page->GetPixel(x, 0), Color(0.25f, 0.5f, 0.75f, 0.0f)) << x;
  EXPECT_EQ(page->GetPixel(0, 0), Color(0.25f, 0.5f, 0.75f, 1.0f));
}

TEST(Dilation, RandomMasksMatchTheWholePageReference) {
  struct Case {
    const char* format;
    uint32_t width, height;
    double density;
  };
  // The pages one pixel wide or high have neighbours along one axis only. Low densities need many
  // passes, high ones leave small holes.
  const Case cases[] = {
      {"Float32RGBA", 17, 13, 0.3}, {"Float32RGBA", 64, 48, 0.02},  {"UInt8RGB", 31, 9, 0.6},
      {"UInt16RG", 12, 12, 0.1},    {"Float32R", 1, 40, 0.1},       {"UInt8RGBA", 40, 1, 0.05},
      {"UInt16RGBA", 50, 50, 0.9},  {"Float32Vector3", 9, 23, 0.2},
  };
  uint32_t seed = 30;
  for (const Case& c : cases) {
    auto page = MakePage(Format(c.format), c.width, c.height);
    FillRandom(*page, ++seed);
    std::vector<bool> mask = RandomMask(uint64_t(c.width) * c.height, c.density, ++seed);
    // With an empty mask nothing would grow and the check that known ends all true would fail. The
    // first case has seed 32 here and 17 * 13 = 221 pixels, so entry 32 is set.
    mask[seed % mask.size()] = true;  // at least one pixel with a value
    const std::vector<uint8_t> before = PageBytes(*page);
    // The model has to be taken before DilateTexturePage changes the page, so that both dilations
    // start from the same pixels.
    ModelPage expected(*page);
    const std::vector<bool> known = ReferenceDilate(expected, mask);
    EXPECT_EQ(known, std::vector<bool>(mask.size(), true)) << c.format;
    DilateTexturePage(*page, mask);
    EXPECT_TRUE(PageMatchesModel(*page, expected)) << c.format << " " << c.width << " x " << c.height;
    // Pixels that carried a value keep their bytes.
    const std::vector<uint8_t> after = PageBytes(*page);
    const size_t bpp = page->GetBytesPerPixel();
    for (size_t i = 0; i < mask.size(); ++i) {
      if (!mask[i]) continue;
      ASSERT_TRUE(std::equal(after.begin() + i * bpp, after.begin() + (i + 1) * bpp, before.begin() + i * bpp))
          << c.format << " pixel " << i;
    }
  }
}

TEST(Dilation, MaskOfAnotherSizeIsAFatalError) {
  auto page = MakePage(Format("UInt8RGBA"), 4, 4);
  // The page has 16 pixels and the mask 15. The text is compared verbatim, so rewording the
  // checked condition breaks this test.
  EXPECT_EQ(meshtest::FatalErrorText([&] { DilateTexturePage(*page, std::vector<bool>(15, false)); }),
            "opaquePixels.size() == texturePage.GetWidth()*texturePage.GetHeight()");
}

TEST(DilateOpaquePixels, GrowsThePixelsWithAlphaAboveZero) {
  // Without alpha: refused, nothing changes.
  auto rgb = MakePage(Format("UInt8RGB"), 4, 4);
  FillRandom(*rgb, 40);
  const std::vector<uint8_t> rgbBefore = PageBytes(*rgb);
  EXPECT_FALSE(rgb->DilateOpaquePixels());
  EXPECT_EQ(PageBytes(*rgb), rgbBefore);

  // Alpha 0 everywhere: nothing to grow from.
  auto clear = MakePage(Format("UInt8RGBA"), 4, 4);
  FillRandom(*clear, 41);
  // Only alpha is cleared; the random colours stay, so a stray write would show in the bytes.
  clear->FillComponent(3, Color(0, 0, 0, 0));
  const std::vector<uint8_t> clearBefore = PageBytes(*clear);
  // True even though no pixel changes: unlike the page without alpha above, this one is not
  // refused.
  EXPECT_TRUE(clear->DilateOpaquePixels());
  EXPECT_EQ(PageBytes(*clear), clearBefore);

  for (const char* name : {"UInt8RGBA", "Float32RG"}) {
    auto page = MakePage(Format(name), 11, 8);
    FillRandom(*page, 42);
    std::vector<bool> mask = RandomMask(88, 0.3, 43);
    for (uint32_t i = 0; i < 88; ++i) {
      Color c = page->GetPixel(i % 11, i / 11);
      // Alpha 0.5 makes a pixel a source without being fully opaque, so the page's alpha encodes
      // the mask. Entry 25 is pixel (3, 2).
      c.a = mask[i] ? 0.5f : 0.0f;
      page->SetPixel(i % 11, i / 11, c);
    }
    ModelPage expected(*page);
    ReferenceDilate(expected, mask);
    EXPECT_TRUE(page->DilateOpaquePixels());
    EXPECT_TRUE(PageMatchesModel(*page, expected)) << name;
  }
}
