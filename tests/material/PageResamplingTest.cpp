// Resize and ResampleFrom: byte for byte what the resampling library gives when called directly with
// the same parameters, and every refusal leaving the page as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "MessageLogCapture.h"
#include "PageModel.h"
#include "material/PageResampling.h"

// The independent reference: the resampling library compiled into this test on its own.
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "material/StbImageResize.h"

using namespace pagetest;
using namespace Meshvane;

namespace {

// Resizing a page and pasting a scaled source into a rectangle are checked against DirectResample,
// which calls the resampling library compiled into this test with the same settings. Refused or
// failed calls are checked by taking a Snapshot of the page first and comparing it afterwards,
// along with the logged line. This fixture serves the tests that read the log or make the
// resampler's scratch allocations fail.
class PageResamplingLog : public meshtest::LogTest {
 protected:
  // The failure switch lives outside the fixture, so it is turned off here however the test body
  // ended; otherwise later tests in the same process would fail to resample.
  void TearDown() override {
    PageResamplingTesting::SetScratchAllocationsFail(false);
    LogTest::TearDown();
  }
};

// The source's pixels resampled to width x height by the library itself: every channel on its own,
// clamped edges, the default filters, linear colour space.
std::vector<uint8_t> DirectResample(const TexturePage& source, uint32_t width, uint32_t height) {
  // Whatever is neither UInt8 nor UInt16 is read as float, so a UInt32 page must not be passed in.
  const stbir_datatype type = source.GetComponentType() == TexturePageComponentType::UInt8    ? STBIR_TYPE_UINT8
                              : source.GetComponentType() == TexturePageComponentType::UInt16 ? STBIR_TYPE_UINT16
                                                                                              : STBIR_TYPE_FLOAT;
  std::vector<uint8_t> out(size_t(width) * height * source.GetBytesPerPixel());
  // The two zero strides tell the library that rows are tightly packed, which matches the size of
  // out. The library returns 1 on success and 0 on failure.
  const int ok =
      stbir_resize(source.GetData(), int(source.GetWidth()), int(source.GetHeight()), 0, out.data(), int(width),
                   int(height), 0, type, int(source.GetComponentCount()), STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                   STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
  EXPECT_EQ(ok, 1);
  return out;
}

// ScaleU differs from its default of 1, which makes a reset of the transform visible.
TexturePageUVTransform ScaledTransform() {
  TexturePageUVTransform t;
  t.ScaleU = 2.0f;
  return t;
}

// Holds a copy of the bytes, so later changes to the page do not reach it. The sizes are compared
// too because 4 x 4 and 2 x 8 pages have equally many bytes. Name, type and UV transform are not
// covered and need their own checks.
struct Snapshot {
  explicit Snapshot(const TexturePage& page)
      : bytes(PageBytes(page)), width(page.GetWidth()), height(page.GetHeight()) {}
  bool operator==(const Snapshot&) const = default;
  std::vector<uint8_t> bytes;
  uint32_t width, height;
};

}  // namespace

TEST(Resize, GivesTheResamplersBytesAndKeepsNameTypeAndBakeFlag) {
  const char* formats[] = {"UInt8R", "UInt8RGBA", "UInt16RG", "UInt16RGB", "Float32R", "Float32RGBA", "Float32Vector3"};
  struct Sizes {
    uint32_t inWidth, inHeight, outWidth, outHeight;
  };
  // Covers growing, shrinking, one axis growing while the other shrinks (40 to 80, 30 to 15),
  // single pixels and rows, and a width that stays the same.
  const Sizes sizes[] = {{37, 23, 64, 48}, {64, 48, 17, 9}, {40, 30, 80, 15},
                         {1, 1, 5, 3},     {7, 1, 3, 1},    {16, 16, 16, 5}};
  uint32_t seed = 100;
  for (const char* name : formats)
    for (const Sizes& s : sizes) {
      auto page = MakePage(Format(name), s.inWidth, s.inHeight);
      FillRandom(*page, ++seed, -0.1f, 1.1f);
      page->SetName("albedo");
      page->SetType(TexturePageType::Roughness);
      page->SetBakeOutput(true);
      page->SetUVTransform(ScaledTransform());
      // Has to run before Resize, which replaces the pixels it reads.
      const std::vector<uint8_t> expected = DirectResample(*page, s.outWidth, s.outHeight);
      ASSERT_TRUE(page->Resize(s.outWidth, s.outHeight)) << name;
      EXPECT_EQ(page->GetWidth(), s.outWidth);
      EXPECT_EQ(page->GetHeight(), s.outHeight);
      EXPECT_EQ(PageBytes(*page), expected)
          << name << " " << s.inWidth << " x " << s.inHeight << " to " << s.outWidth << " x " << s.outHeight;
      EXPECT_EQ(page->GetName(), std::string("albedo"));
      EXPECT_EQ(page->GetType(), TexturePageType::Roughness);
      EXPECT_TRUE(page->IsBakeOutput());
      EXPECT_EQ(page->GetComponentType(), Format(name).make()->GetComponentType());
      EXPECT_EQ(page->GetPixelType(), Format(name).make()->GetPixelType());
      // The UV transform goes back to its defaults, disabled.
      EXPECT_FALSE(page->IsUVTransformEnabled());
      EXPECT_EQ(page->GetUVTransform().ScaleU, 1.0f);
    }
}

// Unlike a real resize, which resets the UV transform, asking for the current size succeeds and
// leaves the transform enabled.
TEST(Resize, SameSizeTouchesNothing) {
  auto page = MakePage(Format("UInt16RGBA"), 9, 4);
  FillRandom(*page, 7);
  page->SetName("mask");
  page->SetUVTransform(ScaledTransform());
  const std::vector<uint8_t> before = PageBytes(*page);
  EXPECT_TRUE(page->Resize(9, 4));
  EXPECT_EQ(PageBytes(*page), before);
  EXPECT_TRUE(page->IsUVTransformEnabled());
  EXPECT_EQ(page->GetName(), std::string("mask"));
}

TEST(Resize, UniformPageStaysUniform) {
  const Color color(0.2f, 0.4f, 0.6f, 0.8f);
  for (const char* name : {"UInt8RGBA", "UInt16RGB", "Float32RGBA"}) {
    for (auto [width, height] : {std::pair{96u, 80u}, std::pair{11u, 7u}}) {
      auto page = MakePage(Format(name), 32, 24);
      page->Fill(color);
      // Compared with what the page reads back rather than with color, because an integer page may
      // hold only a nearby level.
      const Color stored = page->GetPixel(0, 0);
      ASSERT_TRUE(page->Resize(width, height));
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          const Color c = page->GetPixel(x, y);
          // Filter weights add up to 1 only within float rounding. Integer pages round that away
          // and must match exactly; float pages keep it.
          const float tolerance = page->GetComponentType() == TexturePageComponentType::Float32 ? 1e-6f : 0.0f;
          ASSERT_NEAR(c.r, stored.r, tolerance) << name;
          ASSERT_NEAR(c.g, stored.g, tolerance) << name;
          ASSERT_NEAR(c.b, stored.b, tolerance) << name;
          ASSERT_NEAR(c.a, stored.a, tolerance) << name;
        }
    }
  }
}

TEST_F(PageResamplingLog, ResizeRefusalsLeaveThePageAsItWas) {
  auto page = MakePage(Format("UInt8RGBA"), 4, 4);
  FillRandom(*page, 8);
  const Snapshot before(*page);
  struct Case {
    uint32_t width, height;
    const char* line;
  };
  // Each size just reaches a limit. 0x80000000 is one more than 2147483647; 2^29 pixels of 4 bytes
  // make a row of 2^31 bytes, again one too many; 1 x 2^30 has rows of 4 bytes but 4 GiB in total.
  // The side is reported before the row, as the third case breaks both limits.
  const Case cases[] = {
      {0, 4, "ERROR: Resize: a size of 0 x 4 holds no pixels.\n"},
      {8, 0, "ERROR: Resize: a size of 8 x 0 holds no pixels.\n"},
      {0x80000000u, 1,
       "ERROR: Resize: cannot resample 4 x 4 pixels to 2147483648 x 1 (a side beyond 2147483647 pixels).\n"},
      {1u << 29, 1, "ERROR: Resize: cannot resample 4 x 4 pixels to 536870912 x 1 (a row beyond 2147483647 bytes).\n"},
      {1, 1u << 30, "ERROR: Resize: cannot resample 4 x 4 pixels to 1 x 1073741824 (an output beyond 2 GiB).\n"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(page->Resize(c.width, c.height));
    EXPECT_EQ(TakeLog(), c.line);
    EXPECT_TRUE(Snapshot(*page) == before);
  }
  auto empty = Format("UInt8RGBA").make();
  EXPECT_FALSE(empty->Resize(4, 4));
  EXPECT_EQ(TakeLog(), "ERROR: Resize: the page holds no pixels.\n");
}

TEST_F(PageResamplingLog, ResamplerFailureLeavesThePageAsItWas) {
  auto page = MakePage(Format("Float32RGB"), 6, 5);
  FillRandom(*page, 9);
  page->SetUVTransform(ScaledTransform());
  const Snapshot before(*page);
  PageResamplingTesting::SetScratchAllocationsFail(true);
  EXPECT_FALSE(page->Resize(12, 3));
  EXPECT_EQ(TakeLog(), "ERROR: Resize: resampling 6 x 5 pixels to 12 x 3 failed.\n");
  EXPECT_TRUE(Snapshot(*page) == before);
  EXPECT_TRUE(page->IsUVTransformEnabled());

  auto source = MakePage(Format("Float32RGB"), 3, 3);
  FillRandom(*source, 10);
  // 4 x 2 differs from the 3 x 3 source, so this call has to scale and meets the same allocation
  // failure.
  EXPECT_FALSE(page->ResampleFrom(source.get(), 1, 1, 4, 2));
  EXPECT_EQ(TakeLog(), "ERROR: ResampleFrom: resampling 3 x 3 pixels to 4 x 2 failed.\n");
  EXPECT_TRUE(Snapshot(*page) == before);

  // The same request now succeeds, so the earlier refusal came from the switch and left the page
  // usable.
  PageResamplingTesting::SetScratchAllocationsFail(false);
  EXPECT_TRUE(page->Resize(12, 3));
}

TEST_F(PageResamplingLog, SizesTheResamplerCannotAddressAreRefused) {
  using C = TexturePageComponentType;
  struct Case {
    PixelResampling resampling;
    const char* reason;  // nullptr: accepted
  };
  // CanResample gets only numbers, so sizes of many gigabytes cost no memory here. The second case
  // needs 16384 x 8 x 16383 = 2147352576 bytes, just under 2 GiB, and passes; the third needs
  // 16384 x 16384 x 16 bytes, 4 GiB. In the two working memory cases the sides, rows and output
  // are all within their limits. The seventh shows that the row limit holds for the input as well:
  // 2^27 x 16 = 2^31 bytes.
  const Case cases[] = {
      {{C::UInt8, 4, 8192, 8192, 16384, 16384}, nullptr},
      {{C::UInt16, 4, 16384, 16384, 16384, 16383}, nullptr},
      {{C::Float32, 4, 8192, 8192, 16384, 16384}, "an output beyond 2 GiB"},
      {{C::UInt8, 1, 1u << 28, 1, 1, 1}, "working memory beyond 2 GiB"},        // a reduction by 2^28
      {{C::UInt8, 4, 4096, 1u << 20, 4096, 1}, "working memory beyond 2 GiB"},  // rows for one output row
      {{C::UInt8, 4, 0x80000000u, 1, 16, 16}, "a side beyond 2147483647 pixels"},
      {{C::Float32, 4, 1u << 27, 1, 16, 16}, "a row beyond 2147483647 bytes"},
      {{C::UInt8, 1, 16, 16, 0, 16}, "a side of 0 pixels"},
  };
  for (const Case& c : cases) {
    const PixelResampling& r = c.resampling;
    EXPECT_EQ(CanResample("Test", r), c.reason == nullptr) << r.InWidth << " x " << r.InHeight;
    if (c.reason) {
      char line[256];
      std::snprintf(line, sizeof line, "ERROR: Test: cannot resample %u x %u pixels to %u x %u (%s).\n", r.InWidth,
                    r.InHeight, r.OutWidth, r.OutHeight, c.reason);
      EXPECT_EQ(TakeLog(), line);
    }
  }
}

TEST(Resize, PagesWithoutAResamplingTypeAreAFatalError) {
  auto page = std::make_shared<TexturePageUInt32R>(TexturePageType::MeshID);
  page->Allocate(4, 4);
  bool raised = false;
  // The error is thrown as a pointer, so a handler for std::exception by reference would not catch
  // it, and the handler here has to delete it.
  try {
    page->Resize(8, 8);
  } catch (std::exception* error) {
    // The code-1 fatal error: a logic error with an empty text.
    raised = dynamic_cast<std::logic_error*>(error) != nullptr && std::string(error->what()).empty();
    delete error;
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(page->GetWidth(), 4u);
}

TEST(ResampleFrom, SameSizeCopiesTheBytesIntoTheRectangle) {
  auto page = MakePage(Format("UInt16RGB"), 10, 8);
  FillRandom(*page, 11);
  auto source = MakePage(Format("UInt16RGB"), 4, 3);
  FillRandom(*source, 12);
  ModelPage expected(*page);
  // Writes the model's pixels directly, without Set: the source has the same format, so its
  // colours are already as stored. The rectangle covers columns 5 to 8 and rows 2 to 4.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) expected.pixels[expected.Index(5 + x, 2 + y)] = source->GetPixel(x, y);
  EXPECT_TRUE(page->ResampleFrom(source.get(), 5, 2, 4, 3));
  EXPECT_TRUE(PageMatchesModel(*page, expected));
  // Onto itself, whole: nothing changes.
  const std::vector<uint8_t> before = PageBytes(*page);
  EXPECT_TRUE(page->ResampleFrom(page.get(), 0, 0, 10, 8));
  EXPECT_EQ(PageBytes(*page), before);
}

TEST(ResampleFrom, OtherSizesPasteTheResamplersBytes) {
  for (const char* name : {"UInt8RGBA", "Float32RG", "UInt16R"}) {
    auto page = MakePage(Format(name), 20, 16);
    FillRandom(*page, 13);
    auto source = MakePage(Format(name), 7, 9);
    FillRandom(*source, 14);
    // The page's bytes with rows 11 to 15, columns 8 to 19, replaced by the resampled source.
    std::vector<uint8_t> expected = PageBytes(*page);
    const std::vector<uint8_t> block = DirectResample(*source, 12, 5);
    const size_t bpp = page->GetBytesPerPixel();
    // Copied row by row because the block's rows are 12 pixels long and the page's 20. The last
    // row ends at pixel 15 * 20 + 8 + 12 = 320 = 20 * 16, so the rectangle touches the right and
    // bottom edges exactly and must still be accepted.
    for (size_t row = 0; row < 5; ++row)
      std::copy_n(block.begin() + row * 12 * bpp, 12 * bpp, expected.begin() + ((11 + row) * 20 + 8) * bpp);
    EXPECT_TRUE(page->ResampleFrom(source.get(), 8, 11, 12, 5)) << name;
    EXPECT_EQ(PageBytes(*page), expected) << name;
  }
}

TEST_F(PageResamplingLog, ResampleFromRefusalsLeaveThePageAsItWas) {
  auto page = MakePage(Format("UInt16RGBA"), 16, 16);
  FillRandom(*page, 15);
  auto source = MakePage(Format("UInt16RGBA"), 4, 4);
  FillRandom(*source, 16);
  auto bytes = MakePage(Format("UInt8RGBA"), 4, 4);
  auto empty = Format("UInt16RGBA").make();
  const Snapshot before(*page);
  struct Case {
    const TexturePage* source;
    uint32_t x, y, width, height;
    const char* line;
  };
  // The rectangles miss by one pixel: 13 + 4 and 1 + 16 are both 17 on a side of 16. In the last
  // case 0xfffffff0 + 0x20 wraps to 16, which a 32-bit sum would accept as fitting.
  const Case cases[] = {
      {nullptr, 0, 0, 4, 4, "ERROR: ResampleFrom: the source page is null.\n"},
      {bytes.get(), 0, 0, 4, 4, "ERROR: ResampleFrom: the source page's pixels are laid out differently.\n"},
      {empty.get(), 0, 0, 4, 4, "ERROR: ResampleFrom: the source page holds no pixels.\n"},
      {source.get(), 13, 0, 4, 4,
       "ERROR: ResampleFrom: the rectangle at (13, 0) of 4 x 4 pixels does not fit a 16 x 16 page.\n"},
      {source.get(), 0, 1, 8, 16,
       "ERROR: ResampleFrom: the rectangle at (0, 1) of 8 x 16 pixels does not fit a 16 x 16 page.\n"},
      // x + width wraps around in 32 bits.
      {source.get(), 0xfffffff0u, 0, 0x20, 4,
       "ERROR: ResampleFrom: the rectangle at (4294967280, 0) of 32 x 4 pixels does not fit a 16 x 16 page.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(page->ResampleFrom(c.source, c.x, c.y, c.width, c.height));
    EXPECT_EQ(TakeLog(), c.line);
    EXPECT_TRUE(Snapshot(*page) == before);
  }
  // An empty rectangle that fits has nothing to paste.
  EXPECT_TRUE(page->ResampleFrom(source.get(), 16, 3, 0, 5));
  EXPECT_EQ(TakeLog(), "");
  EXPECT_TRUE(Snapshot(*page) == before);
}
