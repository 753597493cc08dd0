// Writing and reading pixels on every format: SetPixel/GetPixel, Fill, FillComponent, FillRaw,
// FillRectRaw, Clear, CopyFrom and Allocate, each against the stored components the header's rules
// give for a table of awkward values.
#include <gtest/gtest.h>

#include <limits>

#include "TexturePageTestFormats.h"

using namespace pagetest;
using Meshvane::TexturePage;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// 0.999 tells truncation from rounding (0.999 * 255 = 254.7 is stored as 254), -0.2 and 1.7 lie
// outside the range of integer channels, and NaN has no integer equivalent at all.
const float kValues[] = {0.0f, 0.5f, 0.999f, 1.0f, -0.2f, 1.7f, kNaN};
// Must match the length of kValues: it wraps the table indices and is also the width of the page
// in the SetPixel test.
constexpr int kValueCount = 7;

// Colour k takes the values k, k+1, k+2, k+3 of the table, so every value meets every channel.
std::vector<Color> TableColors() {
  std::vector<Color> colors;
  // The indices wrap around, so k = 5 gives (1.7, NaN, 0, 0.5).
  for (int k = 0; k < kValueCount; ++k)
    colors.emplace_back(kValues[k], kValues[(k + 1) % kValueCount], kValues[(k + 2) % kValueCount],
                        kValues[(k + 3) % kValueCount]);
  return colors;
}

std::string Where(const FormatCase& format, const Color& color) { return format.name + " " + Describe(color); }

// ASSERT_EQ leaves only this helper at the first wrong pixel, which limits the output to one
// failure per call; the calling test carries on. A page without pixels passes unchecked, so
// callers allocate first.
void ExpectEveryPixel(const TexturePage& page, const std::vector<StoredBits>& expected, const std::string& where) {
  const uint64_t count = uint64_t(page.GetWidth()) * page.GetHeight();
  for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(StoredPixelAt(page, i), expected) << where << " pixel " << i;
}

}  // namespace

TEST(TexturePagePixels, SetPixelStoresAndGetPixelReadsByTheRulesOnEveryFormat) {
  for (const FormatCase& format : AllFormats()) {
    auto page = format.make();
    page->Allocate(kValueCount, 1);
    const std::vector<Color> colors = TableColors();
    // All pixels are written before the first is read, so a write that spills into its neighbour
    // shows up in the second loop.
    for (uint32_t x = 0; x < kValueCount; ++x) page->SetPixel(x, 0, colors[x]);
    for (uint32_t x = 0; x < kValueCount; ++x) {
      const std::vector<StoredBits> expected = ExpectedStoredPixel(*page, colors[x]);
      EXPECT_EQ(StoredPixelAt(*page, x), expected) << Where(format, colors[x]);
      const Color read = page->GetPixel(x, 0);
      // The colour read is held against the expected stored components, not the colour written,
      // which integer formats have clamped and truncated. NaN is unequal to itself under ==, hence
      // SameColor.
      EXPECT_TRUE(SameColor(read, ColorOfStored(*page, expected)))
          << Where(format, colors[x]) << " read " << Describe(read);
    }
  }
}

TEST(TexturePagePixels, FillFillRawAndClearWriteEveryPixel) {
  for (const FormatCase& format : AllFormats()) {
    for (const Color& color : TableColors()) {
      auto page = format.make();
      page->Allocate(3, 4);
      const std::vector<StoredBits> expected = ExpectedStoredPixel(*page, color);
      page->Fill(color);
      ExpectEveryPixel(*page, expected, Where(format, color) + " Fill");

      // FillRaw copies a stored pixel as it is: take the one Fill made, from another page.
      auto other = format.make();
      // The sizes differ on purpose, 2 x 2 against 3 x 4: FillRaw needs just one stored pixel at
      // the pointer, here the first of page, and repeats it over its own area.
      other->Allocate(2, 2);
      other->FillRaw(page->GetData());
      ExpectEveryPixel(*other, expected, Where(format, color) + " FillRaw");

      // Has to follow the FillRaw check, which takes its source pixel from this page.
      page->Clear();
      ExpectEveryPixel(*page, std::vector<StoredBits>(page->GetComponentCount(), 0), Where(format, color) + " Clear");
    }
  }
}

TEST(TexturePagePixels, FillComponentSetsOneStoredComponentAndKeepsTheOthers) {
  const Color background(0.25f, 0.5f, 0.75f, 1.0f);
  for (const FormatCase& format : AllFormats()) {
    for (const Color& color : TableColors()) {
      auto page = format.make();
      page->Allocate(2, 3);
      for (uint32_t index = 0; index < page->GetComponentCount(); ++index) {
        // Fills anew for each index; otherwise the component set in the previous round would still
        // hold the other colour.
        page->Fill(background);
        page->FillComponent(index, color);
        std::vector<StoredBits> expected = ExpectedStoredPixel(*page, background);
        // The index counts stored components, not colour channels, so the expected value is picked
        // from the whole stored pixel. On a grey-and-alpha page index 1 therefore takes the
        // colour's alpha, not its green.
        expected[index] = ExpectedStoredPixel(*page, color)[index];
        ExpectEveryPixel(*page, expected, Where(format, color) + " index " + std::to_string(index));
      }
    }
  }
}

TEST(TexturePagePixels, FillRectRawWritesTheRectangleOnly) {
  for (const FormatCase& format : AllFormats()) {
    auto page = format.make();
    page->Allocate(5, 4);
    page->Clear();
    // Ones on a cleared page make each pixel's origin plain: a component is nonzero only where a
    // fill reached it.
    const std::vector<StoredBits> one = ExpectedStoredPixel(*page, Color(1.0f, 1.0f, 1.0f, 1.0f));
    auto source = format.make();
    source->Allocate(1, 1);
    source->Fill(Color(1.0f, 1.0f, 1.0f, 1.0f));

    // The arguments are column, row, width, height. Had this call written column 1 of rows 2 and
    // 3, row 3 would give it away below, as it lies outside the last rectangle.
    page->FillRectRaw(source->GetData(), 1, 2, 0, 2);  // empty: nothing written
    page->FillRectRaw(source->GetData(), 1, 2, 3, 0);
    page->FillRectRaw(source->GetData(), 1, 1, 3, 2);  // columns 1..3, rows 1..2
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 5; ++x) {
        const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
        EXPECT_EQ(StoredPixelAt(*page, y * 5 + x), inside ? one : std::vector<StoredBits>(one.size(), 0))
            << format.name << " at " << x << ", " << y;
      }
    }
  }
}

TEST(TexturePagePixels, AllocateKeepsElementsInArrayOrderAndNewPixelsAreZero) {
  for (const FormatCase& format : AllFormats()) {
    auto page = format.make();
    page->Allocate(5, 7);
    ExpectEveryPixel(*page, std::vector<StoredBits>(page->GetComponentCount(), 0), format.name + " fresh page");

    page->Allocate(3, 2);
    std::vector<std::vector<StoredBits>> marks;
    for (uint64_t i = 0; i < 6; ++i) {
      // Element i holds 1 + i in each component, so no mark is zero and none can be mistaken for a
      // cleared pixel.
      marks.push_back(std::vector<StoredBits>(page->GetComponentCount(), 1 + i));
      WriteStoredPixel(*page, i, marks.back());
    }
    // Reshaped, not re-laid out by rows: element i stays element i.
    page->Allocate(2, 3);
    EXPECT_TRUE(page->IsValid());
    // Element 2, for example, was pixel (2, 0) of the 3 x 2 page and is now pixel (0, 1) of the 2
    // x 3 page.
    for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(StoredPixelAt(*page, i), marks[i]) << format.name;

    // Shrink to one pixel, then grow inside the storage the page used before and beyond it: the
    // former pixels 1..5 must not come back.
    page->Allocate(1, 1);
    EXPECT_EQ(StoredPixelAt(*page, 0), marks[0]) << format.name;
    page->Allocate(4, 3);
    EXPECT_EQ(page->GetWidth(), 4u);
    EXPECT_EQ(page->GetHeight(), 3u);
    EXPECT_EQ(StoredPixelAt(*page, 0), marks[0]) << format.name;
    // Elements 1 to 5 held marks 2 to 6 before the shrink, and 6 to 11 lie past them; both groups
    // must read zero.
    for (uint64_t i = 1; i < 12; ++i)
      EXPECT_EQ(StoredPixelAt(*page, i), std::vector<StoredBits>(page->GetComponentCount(), 0))
          << format.name << " element " << i;
  }
}

TEST(TexturePagePixels, CopyFromTakesOnlyTheSameFormatAndKeepsNameAndBakeFlag) {
  const auto& formats = AllFormats();
  Meshvane::TexturePageUVTransform transform;
  transform.ScaleU = 2.0f;
  transform.ClampModeV = 1;
  for (const FormatCase& from : formats) {
    for (const FormatCase& to : formats) {
      auto source = from.make();
      source->Allocate(3, 2);
      source->Fill(Color(0.2f, 0.4f, 0.6f, 0.8f));
      // One differing pixel at the end, element 5, so that a copy which merely repeats the first
      // pixel or mixes up the order fails.
      source->SetPixel(2, 1, Color(1.0f, 0.0f, 1.0f, 0.0f));
      source->SetName("source");
      source->SetType(TexturePageType::Roughness);
      source->SetUVTransform(transform);

      auto target = to.make();
      // A size other than the source's, so that a refused copy which had already resized the
      // target is noticed.
      target->Allocate(1, 2);
      target->Fill(Color(0.5f, 0.5f, 0.5f, 0.5f));
      target->SetName("target");
      target->SetBakeOutput(true);
      std::vector<std::vector<StoredBits>> before = {StoredPixelAt(*target, 0), StoredPixelAt(*target, 1)};

      // Both the channel layout and the component type have to match; nothing is converted, even
      // between pages that differ only in bit depth.
      const bool sameFormat = source->GetPixelType() == target->GetPixelType() &&
                              source->GetComponentType() == target->GetComponentType();
      const std::string where = from.name + " -> " + to.name;
      // Stops the test on a wrong answer, since the checks below read six pixels from a target
      // that would otherwise still hold two.
      ASSERT_EQ(target->CopyFrom(source.get()), sameFormat) << where;
      EXPECT_STREQ(target->GetName(), "target") << where;
      EXPECT_TRUE(target->IsBakeOutput()) << where;
      // A refused copy must leave the target wholly untouched. Type Color and the disabled
      // transform are what the target had from its making, as the test sets neither on it.
      if (!sameFormat) {
        EXPECT_EQ(target->GetWidth(), 1u) << where;
        EXPECT_EQ(target->GetType(), TexturePageType::Color) << where;
        EXPECT_FALSE(target->IsUVTransformEnabled()) << where;
        EXPECT_EQ(StoredPixelAt(*target, 0), before[0]) << where;
        EXPECT_EQ(StoredPixelAt(*target, 1), before[1]) << where;
        continue;
      }
      // An accepted copy takes size, type, UV transform and pixels from the source, while the name
      // and bake flag checked above remain the target's own.
      EXPECT_EQ(target->GetWidth(), 3u) << where;
      EXPECT_EQ(target->GetHeight(), 2u) << where;
      EXPECT_EQ(target->GetType(), TexturePageType::Roughness) << where;
      EXPECT_TRUE(target->IsUVTransformEnabled()) << where;
      EXPECT_EQ(target->GetUVTransform().ScaleU, 2.0f) << where;
      EXPECT_EQ(target->GetUVTransform().ClampModeV, 1u) << where;
      for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(StoredPixelAt(*target, i), StoredPixelAt(*source, i)) << where;
      // The copy samples as the source does, transform included.
      const Meshvane::MeshvaneVector2<float> at(0.7f, 0.9f);
      EXPECT_TRUE(SameColor(target->SampleBilinear(at, true), source->SampleBilinear(at, true))) << where;
    }
  }
}

TEST(TexturePagePixels, CopyFromItselfOrFromAnEmptyPage) {
  auto page = AllFormats()[3].make();
  page->Allocate(2, 2);
  page->Fill(Color(0.2f, 0.4f, 0.6f, 0.8f));
  const auto before = StoredPixelAt(*page, 3);
  // Copying a page onto itself has to succeed without losing pixels, which an implementation that
  // frees or resizes its storage before reading the source would do.
  EXPECT_TRUE(page->CopyFrom(page.get()));
  EXPECT_EQ(StoredPixelAt(*page, 3), before);

  // Made from the same format entry, because CopyFrom refuses other formats. Never allocated, it
  // is still a valid source: the copy succeeds and leaves the target without pixels.
  auto empty = AllFormats()[3].make();
  EXPECT_TRUE(page->CopyFrom(empty.get()));
  EXPECT_FALSE(page->IsValid());
  EXPECT_EQ(page->GetWidth(), 0u);
  // Starts at 1 so that the 0 expected below proves GetData wrote the size even though it returns
  // null.
  uint64_t bytes = 1;
  EXPECT_EQ(page->GetData(&bytes), nullptr);
  EXPECT_EQ(bytes, 0u);
}

// One pixel of each kind, written and read back: integer channels clamp and truncate, a grey or
// grey-and-alpha page spreads its first channel on reading, float channels keep any value.
TEST(TexturePagePixels, WorkedExamples) {
  using namespace Meshvane;
  TexturePageUInt8RGBA rgba(TexturePageType::Color);
  rgba.Allocate(1, 1);
  rgba.SetPixel(0, 0, Color(0.5f, 1.0f, -0.2f, 1.7f));
  // 0.5 * 255 = 127.5 truncates to 127, -0.2 clamps to 0 and 1.7 to 255.
  EXPECT_EQ(StoredPixelAt(rgba, 0), (std::vector<StoredBits>{127, 255, 0, 255}));
  EXPECT_EQ(rgba.GetPixel(0, 0), Color(127.0f / 255.0f, 1.0f, 0.0f, 1.0f));

  TexturePageUInt16R r16(TexturePageType::Color);
  r16.Allocate(1, 1);
  r16.SetPixel(0, 0, Color(0.5f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(StoredPixelAt(r16, 0), (std::vector<StoredBits>{32767}));
  const float v = 32767.0f / 65535.0f;
  // A page with a single channel returns its value as alpha too, unlike RGB pages, which read
  // alpha 1.
  EXPECT_EQ(r16.GetPixel(0, 0), Color(v, v, v, v));

  TexturePageUInt8RG rg(TexturePageType::Color);
  rg.Allocate(1, 1);
  rg.SetPixel(0, 0, Color(0.2f, 0.9f, 0.9f, 0.6f));
  // Only red and alpha are stored: 0.2 * 255 = 51 and 0.6 * 255 = 153. Green and blue, both 0.9,
  // are dropped, and reading fills them from red.
  EXPECT_EQ(StoredPixelAt(rg, 0), (std::vector<StoredBits>{51, 153}));
  EXPECT_EQ(rg.GetPixel(0, 0), Color(51.0f / 255.0f, 51.0f / 255.0f, 51.0f / 255.0f, 153.0f / 255.0f));
  rg.FillComponent(1, Color(0.0f, 0.0f, 0.0f, 1.0f));  // index 1 is alpha
  EXPECT_EQ(StoredPixelAt(rg, 0), (std::vector<StoredBits>{51, 255}));

  TexturePageUInt8R r8(TexturePageType::Color);
  r8.Allocate(1, 1);
  r8.SetPixel(0, 0, Color(0.999f, 0, 0, 0));
  EXPECT_EQ(StoredPixelAt(r8, 0), (std::vector<StoredBits>{254}));

  TexturePageFloat32RGBA f32(TexturePageType::Color);
  f32.Allocate(1, 1);
  f32.SetPixel(0, 0, Color(1.7f, -0.2f, kNaN, 0.5f));
  const Color read = f32.GetPixel(0, 0);
  EXPECT_EQ(read.r, 1.7f);
  EXPECT_EQ(read.g, -0.2f);
  EXPECT_TRUE(std::isnan(read.b));

  // Raw values of the bake's face-index page stay as written.
  TexturePageUInt32R faces(TexturePageType::Color);
  faces.Allocate(2, 1);
  // Written through GetPixels because SetPixel takes floats, whose 24 bits of precision could not
  // carry this value exactly.
  faces.GetPixels()[0][0] = 0xdeadbeefu;
  faces.GetPixels()[1][0] = 7u;
  faces.Allocate(3, 1);
  // GetPixels is called again after Allocate, as growing the page may move its storage and leave
  // an earlier pointer dangling.
  EXPECT_EQ(faces.GetPixels()[0][0], 0xdeadbeefu);
  EXPECT_EQ(faces.GetPixels()[1][0], 7u);
  EXPECT_EQ(faces.GetPixels()[2][0], 0u);
  faces.SetPixel(2, 0, Color(1.0f, 0, 0, 0));
  // 4294967295 rounds to 2^32 in single precision, one more than uint32_t can hold, so scaling 1.0
  // by a float would overflow. The full value must still come out as the maximum.
  EXPECT_EQ(faces.GetPixels()[2][0], 0xffffffffu);
  EXPECT_EQ(faces.GetPixel(2, 0), Color(1.0f, 1.0f, 1.0f, 1.0f));
}

TEST(TexturePagePixels, RGBPagesReadAlphaOne) {
  for (const FormatCase& format : AllFormats()) {
    auto page = format.make();
    if (page->GetPixelType() != TexturePagePixelType::RGB) continue;
    page->Allocate(1, 1);
    // Alpha is written as 0 so that the 1 read back cannot stem from the colour passed in.
    page->SetPixel(0, 0, Color(0.1f, 0.2f, 0.3f, 0.0f));
    EXPECT_EQ(page->GetPixel(0, 0).a, 1.0f) << format.name;
  }
}

TEST(TexturePagePixels, EveryEightBitValueReadsAsItsShareOf255) {
  Meshvane::TexturePageUInt8R page(TexturePageType::Color);
  page.Allocate(256, 1);
  for (uint32_t v = 0; v < 256; ++v) page.GetPixels()[v][0] = uint8_t(v);
  // At run time, as the host's rule reads: v / 255 in single precision.
  volatile float divisor = 255.0f;
  // The match must be exact. Multiplying by a rounded 1 / 255 can differ from the division in the
  // last bit, and the volatile divisor keeps the compiler from working out the quotients
  // beforehand.
  for (uint32_t v = 0; v < 256; ++v) EXPECT_TRUE(SameFloat(page.GetPixel(v, 0).r, float(v) / divisor)) << v;
}
