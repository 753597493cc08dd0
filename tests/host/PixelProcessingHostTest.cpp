// The pixel operations of a texture page as a host reaches them: through a material and the header,
// with the library loaded by dlopen. Their engines are tested inside the library; here the results
// and refusals a host relies on.
#include <cstring>
#include <string>
#include <vector>

#include "MaterialHostFixture.h"

using namespace Meshvane;

namespace {

using Color = MeshvaneColorRGBA<float>;

class PixelProcessingHostTest : public hosttest::MaterialHostTest {
 protected:
  // Adds a page to the fixture's material and gives it storage only when both sides are non-zero.
  // A call with 0 x 0 therefore returns a page that exists but was never allocated, which the
  // empty-page check relies on. The tests free no page themselves.
  IMeshvaneTexturePage* Page(const char* name, TexturePageComponentType component, TexturePagePixelType pixel,
                             uint32_t width, uint32_t height) {
    IMeshvaneTexturePage* page = material->AddTexturePage(name, TexturePageType::Color, component, pixel);
    if (page && width && height) page->Allocate(width, height);
    return page;
  }
  // Returns a copy, so a snapshot taken before an operation stays comparable after it. A page
  // without data gives an empty vector.
  static std::vector<uint8_t> Bytes(const IMeshvaneTexturePage* page) {
    uint64_t count = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(page->GetData(&count));
    return bytes ? std::vector<uint8_t>(bytes, bytes + count) : std::vector<uint8_t>();
  }
};

}  // namespace

TEST_F(PixelProcessingHostTest, ResizeKeepsAUniformPageUniformAndRefusesAZeroSide) {
  IMeshvaneTexturePage* page = Page("Base", TexturePageComponentType::UInt8, TexturePagePixelType::RGBA, 32, 16);
  page->Fill(Color(0.2f, 0.4f, 0.6f, 0.8f));
  // The reference is read back from the page, not taken from the literals, because the 8-bit
  // components return the stored level and the comparison below is exact.
  const Color stored = page->GetPixel(0, 0);
  ASSERT_TRUE(page->Resize(100, 7));
  EXPECT_EQ(page->GetWidth(), 100u);
  EXPECT_EQ(page->GetHeight(), 7u);
  for (uint32_t y = 0; y < 7; ++y)
    for (uint32_t x = 0; x < 100; ++x) ASSERT_EQ(page->GetPixel(x, y), stored) << x << ", " << y;
  // A refused resize must leave the page as the last successful one made it, hence the width of
  // 100 checked again below.
  EXPECT_FALSE(page->Resize(0, 7));
  EXPECT_EQ(TakeLog(), "ERROR: Resize: a size of 0 x 7 holds no pixels.\n");
  EXPECT_EQ(page->GetWidth(), 100u);
}

TEST_F(PixelProcessingHostTest, ResampleFromPastesARectangleAndRefusesWhatDoesNotFit) {
  IMeshvaneTexturePage* page = Page("Target", TexturePageComponentType::Float32, TexturePagePixelType::RG, 16, 16);
  IMeshvaneTexturePage* source = Page("Source", TexturePageComponentType::Float32, TexturePagePixelType::RG, 3, 3);
  IMeshvaneTexturePage* other = Page("Other", TexturePageComponentType::UInt8, TexturePagePixelType::RGBA, 3, 3);
  page->Fill(Color(0, 0, 0, 0));
  source->Fill(Color(0.5f, 0.5f, 0.5f, 1.0f));
  const std::vector<uint8_t> before = Bytes(page);
  // One refusal for each rule: no source, a UInt8 RGBA source for a Float32 RG page, and a
  // rectangle that ends at column 10 + 8 = 18 of 16 although its rows end at 14.
  EXPECT_FALSE(page->ResampleFrom(nullptr, 0, 0, 4, 4));
  EXPECT_FALSE(page->ResampleFrom(other, 0, 0, 4, 4));
  EXPECT_FALSE(page->ResampleFrom(source, 10, 10, 8, 4));
  EXPECT_EQ(TakeLog(),
            "ERROR: ResampleFrom: the source page is null.\n"
            "ERROR: ResampleFrom: the source page's pixels are laid out differently.\n"
            "ERROR: ResampleFrom: the rectangle at (10, 10) of 8 x 4 pixels does not fit a 16 x 16 page.\n");
  EXPECT_EQ(Bytes(page), before);
  // The 3 x 3 source is stretched to 6 x 5. The rectangle ends at column 16, exactly the page's
  // edge, which still fits.
  ASSERT_TRUE(page->ResampleFrom(source, 10, 10, 6, 5));
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      // Columns 10 to 15 and rows 10 to 14 are inside; x needs no upper bound because the
      // rectangle reaches the right edge.
      const bool inside = x >= 10 && y >= 10 && y < 15;
      // Alpha tells the pages apart: the two-channel source was filled with 1 and the target with
      // 0.
      ASSERT_NEAR(page->GetPixel(x, y).a, inside ? 1.0f : 0.0f, 1e-6f) << x << ", " << y;
    }
}

TEST_F(PixelProcessingHostTest, HalfGreyQuantisesToACheckerboardOfTheNearestLevels) {
  IMeshvaneTexturePage* page = Page("Grey", TexturePageComponentType::Float32, TexturePagePixelType::RGBA, 8, 6);
  page->Fill(Color(0.5f, 0.5f, 0.5f, 0.5f));
  ASSERT_TRUE(page->ConvertComponentType(TexturePageComponentType::UInt8));
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      // 0.5 * 255 = 127.5 lies midway between two levels, so the pixel's position decides: (0, 0)
      // becomes 128 and (1, 0) becomes 127, the same in all four channels.
      const float level = ((x + y) % 2 == 0 ? 128.0f : 127.0f) / 255.0f;
      EXPECT_EQ(page->GetPixel(x, y), Color(level, level, level, level)) << x << ", " << y;
    }
}

TEST_F(PixelProcessingHostTest, DilationAndShadowRemovalOnPagesThatHaveNothingToDo) {
  IMeshvaneTexturePage* rgb = Page("Rgb", TexturePageComponentType::UInt8, TexturePagePixelType::RGB, 4, 4);
  rgb->Fill(Color(0.1f, 0.2f, 0.3f, 1.0f));
  // An RGB page has no alpha to tell opaque pixels by. The refusal is silent: the log compared at
  // the end holds only the line of the empty page.
  EXPECT_FALSE(rgb->DilateOpaquePixels());

  IMeshvaneTexturePage* page = Page("Photo", TexturePageComponentType::UInt16, TexturePagePixelType::RGBA, 9, 5);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 9; ++x) page->SetPixel(x, y, Color(x / 9.0f, y / 5.0f, 0.5f, 1.0f));
  // Taken after the gradient is written and before either call, so it serves both the unchanged
  // and the changed comparison.
  const std::vector<uint8_t> before = Bytes(page);
  RemoveShadowsAndHighlightsSettings off;
  off.HighlightLevel = 0;
  off.ShadowLevel = 0;
  off.TransitionLevel = 0;
  // With all three levels at zero the call still succeeds but must not alter a single byte, not
  // even by rounding.
  EXPECT_TRUE(page->RemoveShadowsAndHighlights(off));
  EXPECT_EQ(Bytes(page), before);
  EXPECT_TRUE(page->RemoveShadowsAndHighlights(RemoveShadowsAndHighlightsSettings()));
  EXPECT_NE(Bytes(page), before);

  IMeshvaneTexturePage* empty = Page("Empty", TexturePageComponentType::UInt8, TexturePagePixelType::RGBA, 0, 0);
  EXPECT_FALSE(empty->RemoveShadowsAndHighlights(RemoveShadowsAndHighlightsSettings()));
  EXPECT_EQ(TakeLog(), "ERROR: RemoveShadowsAndHighlights: the page holds no pixels.\n");
}
