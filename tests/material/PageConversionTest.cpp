// Quantisation of a page to narrower levels with error diffusion, and the widening of raw
// components to floats.
#include <gtest/gtest.h>

#include <cmath>

#include "MessageLogCapture.h"
#include "PageModel.h"
#include "material/PageConversion.h"

using namespace pagetest;
using namespace Meshvane;

namespace {

// Narrowing a page's components rounds them to the levels of the smaller type while the page keeps
// its own storage format; these tests check that and the expansion of integers to floats. The
// expected diffusion comes from ReferenceQuantize, run on a ModelPage copied from the page before
// the conversion, and the two are then compared pixel by pixel. Other tests compare the page's raw
// bytes from before and after the call.
class PageConversionLog : public meshtest::LogTest {};

// Values above 1 become 1 and negative ones 0. A NaN fails both comparisons and comes out as 1, so
// the reference is fed finite pixels only.
float Clamp01(float c) { return c < 0.0f ? 0.0f : std::min(1.0f, c); }

// The ten alternating column-by-column passes, written out on the model.
void ReferenceQuantize(ModelPage& m, float levels) {
  struct Offset {
    int dx, dy;
    float weight;
  };
  // The weights add up to 16/16, so an inner pixel hands on its whole error. The walk goes column
  // by column, so the (-1, 1) neighbour lies in a column this pass has already finished, and its
  // share waits there for a later pass.
  const Offset offsets[] = {{1, 0, 7 / 16.0f}, {-1, 1, 3 / 16.0f}, {0, 1, 5 / 16.0f}, {1, 1, 1 / 16.0f}};
  const int64_t w = m.width, h = m.height;
  for (int pass = 0; pass < 10; ++pass) {
    const int sign = pass % 2 == 0 ? 1 : -1;
    for (int64_t i = 0; i < w; ++i)
      for (int64_t j = 0; j < h; ++j) {
        // Odd passes mirror both axes and, through sign, the offsets: on an 8 x 6 page they start
        // at (7, 5) and walk back to (0, 0).
        const int64_t x = sign > 0 ? i : w - 1 - i, y = sign > 0 ? j : h - 1 - j;
        const Color read = m.Get(x, y);
        const float c[4] = {Clamp01(read.r), Clamp01(read.g), Clamp01(read.b), Clamp01(read.a)};
        float q[4], e[4];
        for (int k = 0; k < 4; ++k) {
          q[k] = std::floor(c[k] * levels + 0.5f) / levels;
          e[k] = c[k] - q[k];
        }
        // A pixel without error is not written at all, so a channel outside 0 to 1 stays as it is
        // unless another channel of the pixel forces the write.
        if (e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0) continue;
        m.Set(x, y, Color(q[0], q[1], q[2], q[3]));
        // A residue of rounding (below 2^-20) is not passed on.
        for (float& error : e)
          if (std::fabs(error) <= 0x1p-20f) error = 0.0f;
        if (e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0) continue;
        for (const Offset& o : offsets) {
          const int64_t nx = x + sign * o.dx, ny = y + sign * o.dy;
          if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
          const Color n = m.Get(nx, ny);
          // Set converts to the page's format at once. Keeping the plain float sum would drift
          // from a real integer page, which loses the fraction at each store.
          m.Set(nx, ny,
                Color(n.r + e[0] * o.weight, n.g + e[1] * o.weight, n.b + e[2] * o.weight, n.a + e[3] * o.weight));
        }
      }
  }
}

}  // namespace

TEST(ConvertComponentType, OwnComponentTypeChangesNoByte) {
  for (const FormatCase& format : AllFormats()) {
    auto page = MakePage(format, 5, 3);
    FillRandom(*page, 1, -0.5f, 1.5f);
    const std::vector<uint8_t> before = PageBytes(*page);
    EXPECT_TRUE(page->ConvertComponentType(page->GetComponentType())) << format.name;
    EXPECT_EQ(PageBytes(*page), before) << format.name;
  }
}

TEST_F(PageConversionLog, TargetsThatAreNotNarrowerLevelsChangeNothing) {
  struct Case {
    const char* format;
    TexturePageComponentType target;
    const char* line;
  };
  const Case cases[] = {
      {"UInt8RGBA", TexturePageComponentType::UInt16, ""},
      {"UInt8R", TexturePageComponentType::Float32, ""},
      {"UInt16RGB", TexturePageComponentType::Float32, ""},
      {"Float32RG", TexturePageComponentType::UInt32, ""},
      {"Float32RGBA", TexturePageComponentType(7), "ERROR: ConvertComponentType: unknown component type 7.\n"},
  };
  for (const Case& c : cases) {
    auto page = MakePage(Format(c.format), 4, 4);
    FillRandom(*page, 2);
    const std::vector<uint8_t> before = PageBytes(*page);
    EXPECT_FALSE(page->ConvertComponentType(c.target)) << c.format;
    EXPECT_EQ(PageBytes(*page), before) << c.format;
    EXPECT_EQ(TakeLog(), c.line) << c.format;
  }
}

TEST(ConvertComponentType, UInt16PageOnTheLevelsOf255StaysAsItIs) {
  auto page = MakePage(Format("UInt16RGBA"), 9, 7);
  auto* pixels = static_cast<uint16_t*>(page->GetData());
  // v * 257 is the 16-bit form of level v / 255, since 255 * 257 = 65535. 37 is odd, so the 252
  // components take 252 different levels.
  for (int i = 0; i < 9 * 7 * 4; ++i) pixels[i] = uint16_t((i * 37 % 256) * 257);
  const std::vector<uint8_t> before = PageBytes(*page);
  EXPECT_TRUE(page->ConvertComponentType(TexturePageComponentType::UInt8));
  EXPECT_EQ(PageBytes(*page), before);
}

TEST(ConvertComponentType, OnePixelIsQuantizedWithNothingToDiffuseInto) {
  auto page = MakePage(Format("Float32RGBA"), 1, 1);
  // 0.31 x 255 = 79.05 and 0.69 x 255 = 175.95; 0.31 x 65535 = 20315.85 and 0.69 x 65535 = 45219.15.
  page->SetPixel(0, 0, Color(0.31f, 0.69f, -0.25f, 1.2f));
  EXPECT_TRUE(page->ConvertComponentType(TexturePageComponentType::UInt8));
  EXPECT_EQ(page->GetPixel(0, 0), Color(79 / 255.0f, 176 / 255.0f, 0.0f, 1.0f));
  // The first conversion overwrote the pixel, so the unrounded colour is set again. UInt16 is
  // still a narrower target because the page remains Float32.
  page->SetPixel(0, 0, Color(0.31f, 0.69f, -0.25f, 1.2f));
  EXPECT_TRUE(page->ConvertComponentType(TexturePageComponentType::UInt16));
  EXPECT_EQ(page->GetPixel(0, 0), Color(20316 / 65535.0f, 45219 / 65535.0f, 0.0f, 1.0f));
}

// 0.5 x 255 = 127.5 rounds up to 128, an error of -0.5 level. The pixel below receives 5/16 of it,
// about -0.16, and falls to 127; its own error of about +0.34 pushes the next one back up to 128.
TEST(ConvertComponentType, HalfGreyBecomesACheckerboardOfTheTwoNearestLevels) {
  auto page = MakePage(Format("Float32RGBA"), 8, 6);
  page->Fill(Color(0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_TRUE(page->ConvertComponentType(TexturePageComponentType::UInt8));
  // Stored into an 8-bit page (truncating, as the writers copy), each value keeps its level.
  auto bytes = MakePage(Format("UInt8RGBA"), 8, 6);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const float level = (x + y) % 2 == 0 ? 128.0f / 255.0f : 127.0f / 255.0f;
      EXPECT_EQ(page->GetPixel(x, y), Color(level, level, level, level)) << x << ", " << y;
      bytes->SetPixel(x, y, page->GetPixel(x, y));
      const uint8_t expected = (x + y) % 2 == 0 ? 128 : 127;
      EXPECT_EQ(StoredPixelAt(*bytes, y * 8 + x), std::vector<StoredBits>(4, expected)) << x << ", " << y;
    }
}

TEST(ConvertComponentType, DiffusesLikeTheReferencePasses) {
  struct Case {
    const char* format;
    TexturePageComponentType target;
    uint32_t width, height;
  };
  // The pages one pixel wide or high lose most of the error over the edge: at width 1 only the
  // 5/16 share lands, at height 1 only the 7/16 share.
  const Case cases[] = {
      {"Float32RGBA", TexturePageComponentType::UInt8, 13, 7},
      {"Float32RGBA", TexturePageComponentType::UInt16, 6, 11},
      {"Float32R", TexturePageComponentType::UInt8, 1, 9},
      {"Float32RGB", TexturePageComponentType::UInt8, 9, 1},
      {"Float32Vector3", TexturePageComponentType::UInt8, 5, 4},
      {"UInt16RGB", TexturePageComponentType::UInt8, 10, 6},
      {"UInt16RG", TexturePageComponentType::UInt8, 7, 7},
      {"UInt32R", TexturePageComponentType::UInt16, 4, 5},
  };
  uint32_t seed = 10;
  for (const Case& c : cases) {
    auto page = MakePage(Format(c.format), c.width, c.height);
    FillRandom(*page, ++seed, -0.2f, 1.2f);
    ModelPage model(*page);
    ReferenceQuantize(model, c.target == TexturePageComponentType::UInt16 ? 65535.0f : 255.0f);
    EXPECT_TRUE(page->ConvertComponentType(c.target));
    EXPECT_TRUE(PageMatchesModel(*page, model)) << c.format;
  }
}

// A NaN left in the error would enter the neighbours and travel on with the passes. At (2, 2) all
// four neighbours exist, so each path out of the pixel is open.
TEST(ConvertComponentType, NaNQuantizesAsZeroInsteadOfSpreading) {
  auto page = MakePage(Format("Float32RGBA"), 6, 5);
  FillRandom(*page, 3);
  page->SetPixel(2, 2, Color(NAN, 0.5f, NAN, NAN));
  EXPECT_TRUE(page->ConvertComponentType(TexturePageComponentType::UInt8));
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      const Color c = page->GetPixel(x, y);
      EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a))
          << x << ", " << y;
    }
}

TEST(ExpandComponentsToFloat, DividesByTheLargestValue) {
  const uint8_t bytes[] = {0, 255, 128, 1, 2, 3};
  // Starts longer than needed, so the size checks show that the vector is cut to 3 x 1 x 2 = 6
  // values and later to 1 x 2 x 2 = 4, not appended to.
  std::vector<float> out(100, -1.0f);
  ExpandComponentsToFloat(bytes, 3, 1, 2, out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 128.0f / 255.0f);
  EXPECT_EQ(out[5], 3.0f / 255.0f);
  const uint16_t words[] = {65535, 0, 32768, 1};
  ExpandComponentsToFloat(words, 1, 2, 2, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 32768.0f / 65535.0f);
  EXPECT_EQ(out[3], 1.0f / 65535.0f);
}
