// The page object: formats and the factory, the life of a page, its fatal errors, the UV transform
// record and the entries whose engines come later.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "MessageLogCapture.h"
#include "TexturePageTestFormats.h"

using namespace pagetest;
using namespace Meshvane;

namespace {

// Checks the page object through the shared table of formats: what each format reports about
// itself, what the factory makes or refuses, how a page behaves before, during and after
// allocation, and how it stores its UV transform. Fatal errors go through FatalOf, which turns a
// thrown exception into a record that can be compared by text and kind. Failures that are logged
// and not thrown use this fixture, whose log text is taken after the call under test. Pixels are
// compared as stored components read from the page's bytes.
class TexturePageLog : public meshtest::LogTest {};

// The text and the kind of the fatal error a call raises.
struct Fatal {
  bool raised = false;
  bool logicError = false;
  std::string text;
};

// The errors arrive as pointers to heap objects, so the handler catches a pointer and must delete
// it. An exception thrown by value would pass this handler and escape. If nothing is thrown the
// record keeps its defaults, with an empty text.
Fatal FatalOf(const std::function<void()>& call) {
  Fatal fatal;
  try {
    call();
  } catch (std::exception* error) {
    fatal.raised = true;
    // The kind and the text are both taken before the delete, because the cast and what() need the
    // living object.
    fatal.logicError = dynamic_cast<std::logic_error*>(error) != nullptr;
    fatal.text = error->what();
    delete error;
  }
  return fatal;
}

}  // namespace

TEST(TexturePageFormats, EveryFormatReportsItsRowOfTheTable) {
  for (const FormatCase& format : AllFormats()) {
    // The case carries its row number, so the order of the cases and of the library's table must
    // agree.
    const TexturePageFormat& row = kTexturePageFormats[format.row];
    auto page = format.make();
    EXPECT_EQ(page->GetComponentType(), row.ComponentType) << format.name;
    EXPECT_EQ(page->GetPixelType(), row.PixelType) << format.name;
    EXPECT_EQ(page->GetBytesPerComponent(), row.BytesPerComponent) << format.name;
    EXPECT_EQ(page->GetBitsPerComponent(), 8 * row.BytesPerComponent) << format.name;
    EXPECT_EQ(page->GetComponentCount(), row.ComponentCount) << format.name;
    EXPECT_EQ(page->GetBytesPerPixel(), row.BytesPerPixel) << format.name;
    // RG counts as having alpha because its second stored component is the alpha channel, not
    // green.
    const bool alpha = row.PixelType == TexturePagePixelType::RG || row.PixelType == TexturePagePixelType::RGBA;
    EXPECT_EQ(page->HasAlphaChannel(), alpha) << format.name;
  }
}

TEST(TexturePageFormats, FactoryMakesTheTwelveHostFormats) {
  for (const TexturePageFormat& row : kTexturePageFormats) {
    // Rows the factory does not make are still covered by the test above, which constructs the
    // page classes directly.
    if (!row.MadeByFactory) continue;
    auto page = CreateTexturePage(TexturePageType::Metalness, row.ComponentType, row.PixelType);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(IsCreatableTexturePageFormat(row.ComponentType, row.PixelType));
    EXPECT_EQ(page->GetComponentType(), row.ComponentType);
    EXPECT_EQ(page->GetPixelType(), row.PixelType);
    EXPECT_EQ(page->GetBytesPerPixel(), row.BytesPerPixel);
    EXPECT_EQ(page->GetType(), TexturePageType::Metalness);
    EXPECT_STREQ(page->GetName(), "");
    EXPECT_FALSE(page->IsBakeOutput());
    // A count of 1 shows that the factory keeps no shared reference of its own to the page.
    EXPECT_EQ(page.use_count(), 1);
  }
  auto color = CreateTexturePage(TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  EXPECT_EQ(color->GetBytesPerPixel(), 4u);
  EXPECT_EQ(color->GetBitsPerComponent(), 8u);
  EXPECT_TRUE(color->HasAlphaChannel());
}

TEST(TexturePageFormats, FactoryRefusesOtherFormatsWithAnEmptyLogicError) {
  // Each pair is a component type and then a pixel type, cast to the enums below. The query and
  // the factory must both refuse it.
  const std::pair<uint32_t, uint32_t> refused[] = {{10, 0}, {3, 0}, {0, 4}, {2, 7}, {0xffffffffu, 3}};
  for (auto [component, pixel] : refused) {
    EXPECT_FALSE(IsCreatableTexturePageFormat(TexturePageComponentType(component), TexturePagePixelType(pixel)));
    const Fatal fatal = FatalOf([&] {
      CreateTexturePage(TexturePageType::Color, TexturePageComponentType(component), TexturePagePixelType(pixel));
    });
    // The expected text is empty, which is also what an untouched record holds, so the raised flag
    // has to be checked on its own.
    EXPECT_TRUE(fatal.raised) << component << ", " << pixel;
    EXPECT_TRUE(fatal.logicError) << component << ", " << pixel;
    EXPECT_EQ(fatal.text, "");
  }
}

TEST(TexturePageLife, NewPageHasNoPixels) {
  for (const FormatCase& format : AllFormats()) {
    auto page = format.make();
    EXPECT_EQ(page->GetWidth(), 0u);
    EXPECT_EQ(page->GetHeight(), 0u);
    EXPECT_FALSE(page->IsValid());
    // Starts at a value other than 0, so the check below proves that GetData writes the size even
    // when it returns null.
    uint64_t bytes = 99;
    EXPECT_EQ(page->GetData(&bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(static_cast<const TexturePage&>(*page).GetData(), nullptr);
    EXPECT_EQ(FatalOf([&] { page->Clear(); }).text, "IsValid()") << format.name;
    // Both outputs may be null; the call has nothing to check beyond returning normally.
    page->GetDimensions(nullptr, nullptr);
  }
}

TEST(TexturePageLife, AllocateSizesThePageOrRaisesForAZeroSide) {
  for (const FormatCase& format : AllFormats()) {
    auto page = format.make();
    page->Allocate(3, 5);
    EXPECT_TRUE(page->IsValid());
    uint32_t width = 0, height = 0;
    // Each output is optional by itself, so width and height are fetched in two calls with the
    // other one null.
    page->GetDimensions(&width, nullptr);
    page->GetDimensions(nullptr, &height);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 5u);
    uint64_t bytes = 0;
    EXPECT_NE(page->GetData(&bytes), nullptr);
    // 3 x 5 is 15 pixels; with 4 bytes per pixel, as in UInt8RGBA, that makes 60 bytes.
    EXPECT_EQ(bytes, 15u * page->GetBytesPerPixel());

    // One zero side is enough to make the pixel count 0. The error must come before the page
    // changes, so the 3 x 5 size from above has to survive each attempt.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{4, 0}, {0, 4}, {0, 0}}) {
      const Fatal fatal = FatalOf([&, w = w, h = h] { page->Allocate(w, h); });
      EXPECT_EQ(fatal.text, "pixelCount > 0") << format.name;
      EXPECT_FALSE(fatal.logicError);
      EXPECT_EQ(page->GetWidth(), 3u);
      EXPECT_EQ(page->GetHeight(), 5u);
    }
  }
}

TEST_F(TexturePageLog, AllocateBeyondTheArraysReachLeavesThePageAsItWas) {
  TexturePageFloat32RGBA page(TexturePageType::Color);
  page.SetName("Big");
  page.Allocate(2, 2);
  page.Fill(Color(0.5f, 0.5f, 0.5f, 0.5f));
  const std::string line =
      "ERROR: Failed to allocate 4294967295 x 4294967295 pixels for texture page with name=\"Big\": out of "
      "memory; the page is left as it was\n";
  // The pixel count still fits in 64 bits, but at 16 bytes per pixel the byte size does not.
  // Allocate reports this in the log and returns, unlike a zero side, which raises.
  EXPECT_NO_THROW(page.Allocate(0xffffffffu, 0xffffffffu));
  EXPECT_EQ(TakeLog(), line);
  // TryAllocate logs the same line and also returns false. The log was emptied by the TakeLog
  // before it, so this text comes from the second attempt alone.
  EXPECT_FALSE(page.TryAllocate(0xffffffffu, 0xffffffffu));
  EXPECT_EQ(TakeLog(), line);
  EXPECT_EQ(page.GetWidth(), 2u);
  EXPECT_EQ(page.GetHeight(), 2u);
  EXPECT_TRUE(page.IsValid());
  // The last pixel of the old 2 x 2 page still holds its fill, so the old storage was kept along
  // with the size.
  EXPECT_EQ(page.GetPixel(1, 1), Color(0.5f, 0.5f, 0.5f, 0.5f));
  // A failed attempt does not block a later one of a reasonable size.
  EXPECT_TRUE(page.TryAllocate(3, 1));
  EXPECT_EQ(page.GetWidth(), 3u);
}

TEST(TexturePageLife, FillComponentIndexBeyondTheComponentsRaises) {
  for (const FormatCase& format : AllFormats()) {
    auto page = format.make();
    page->Allocate(1, 1);
    page->Fill(Color(0.5f, 0.5f, 0.5f, 0.5f));
    const auto before = StoredPixelAt(*page, 0);
    // The component count is the first index out of range; 4 is out of range for each pixel type,
    // and the largest value would show an index check that wraps.
    for (uint32_t index : {page->GetComponentCount(), 4u, 0xffffffffu}) {
      EXPECT_EQ(FatalOf([&] { page->FillComponent(index, Color(1, 1, 1, 1)); }).text, "index < GetComponentCount()")
          << format.name;
    }
    // The check has to run before the first write, so the stored pixel is the same as before the
    // three calls.
    EXPECT_EQ(StoredPixelAt(*page, 0), before);
  }
}

TEST(TexturePageLife, NameTypeAndBakeFlag) {
  auto page = CreateTexturePage(TexturePageType::Color, TexturePageComponentType::UInt16, TexturePagePixelType::RG);
  page->SetName("Diffuse");
  EXPECT_STREQ(page->GetName(), "Diffuse");
  page->SetName("");
  EXPECT_STREQ(page->GetName(), "");
  page->SetType(TexturePageType::Barycentric);
  EXPECT_EQ(page->GetType(), TexturePageType::Barycentric);
  EXPECT_FALSE(page->IsBakeOutput());
  page->SetBakeOutput(true);
  EXPECT_TRUE(page->IsBakeOutput());
}

TEST(TexturePageUVTransformRecord, EnabledWhenAnyFieldDiffersFromItsDefault) {
  struct Case {
    const char* name;
    std::function<void(TexturePageUVTransform&)> change;
    bool enabled;
  };
  // NaN compares unequal to each value, itself included, so a NaN field counts as changed.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The comparison is by value and without tolerance: -0 equals 0 and leaves the mapping off,
  // while 1e-30 turns it on.
  const Case cases[] = {
      {"defaults", [](TexturePageUVTransform&) {}, false},
      {"ScaleU 2", [](TexturePageUVTransform& t) { t.ScaleU = 2.0f; }, true},
      {"ClampModeU 2", [](TexturePageUVTransform& t) { t.ClampModeU = 2; }, true},
      {"ClampModeV 1", [](TexturePageUVTransform& t) { t.ClampModeV = 1; }, true},
      {"OffsetU -0", [](TexturePageUVTransform& t) { t.OffsetU = -0.0f; }, false},
      {"ScaleV 1 exactly", [](TexturePageUVTransform& t) { t.ScaleV = 1.0f; }, false},
      {"SwapUV", [](TexturePageUVTransform& t) { t.SwapUV = true; }, true},
      {"OffsetV", [](TexturePageUVTransform& t) { t.OffsetV = 0.25f; }, true},
      {"RotationDegrees NaN", [nan](TexturePageUVTransform& t) { t.RotationDegrees = nan; }, true},
      {"RotationPivotU", [](TexturePageUVTransform& t) { t.RotationPivotU = 1e-30f; }, true},
      {"RotationPivotV", [](TexturePageUVTransform& t) { t.RotationPivotV = -1.0f; }, true},
      {"ScalePivotU", [](TexturePageUVTransform& t) { t.ScalePivotU = 0.5f; }, true},
      {"ScalePivotV", [](TexturePageUVTransform& t) { t.ScalePivotV = 0.5f; }, true},
  };
  // A new page for each case keeps the flag of one case from reaching the next.
  for (const Case& c : cases) {
    TexturePageUInt8R page(TexturePageType::Color);
    TexturePageUVTransform t;
    c.change(t);
    page.SetUVTransform(t);
    EXPECT_EQ(page.IsUVTransformEnabled(), c.enabled) << c.name;
    const TexturePageUVTransform back = page.GetUVTransform();
    EXPECT_EQ(back.ClampModeU, t.ClampModeU) << c.name;
    EXPECT_EQ(back.ClampModeV, t.ClampModeV) << c.name;
    EXPECT_EQ(back.SwapUV, t.SwapUV) << c.name;
    // Fields are compared by bits, so the -0 case must come back as -0, and NaN matches NaN where
    // a plain comparison would fail.
    for (auto field : {&TexturePageUVTransform::OffsetU, &TexturePageUVTransform::OffsetV,
                       &TexturePageUVTransform::RotationDegrees, &TexturePageUVTransform::RotationPivotU,
                       &TexturePageUVTransform::RotationPivotV, &TexturePageUVTransform::ScaleU,
                       &TexturePageUVTransform::ScaleV, &TexturePageUVTransform::ScalePivotU,
                       &TexturePageUVTransform::ScalePivotV})
      EXPECT_TRUE(SameFloat(back.*field, t.*field)) << c.name;
    // Setting the defaults again turns the mapping off.
    page.SetUVTransform(TexturePageUVTransform());
    EXPECT_FALSE(page.IsUVTransformEnabled()) << c.name;
  }
}

TEST(TexturePageUVTransformRecord, AnyNonZeroSwapByteSwaps) {
  TexturePageFloat32R page(TexturePageType::Color);
  page.Allocate(3, 3);
  TexturePageUVTransform t;
  const uint8_t two = 2;
  std::memcpy(&t.SwapUV, &two, 1);
  page.SetUVTransform(t);
  EXPECT_TRUE(page.IsUVTransformEnabled());
  // After the swap u is 0.5 and v is 0.25. Both are scaled by 3 - 1 = 2, which gives (1.0, 0.5);
  // without the swap it would be (0.5, 1.0).
  const MeshvaneVector2<float> p = page.TexCoordToPixel(MeshvaneVector2<float>(0.25f, 0.5f), false);
  EXPECT_EQ(p.x, 1.0f);
  EXPECT_EQ(p.y, 0.5f);
}

