// Material data, materials and texture pages as a host sees them: header only, library loaded with
// dlopen. Every entry of the three interfaces is called through the header, so a slot out of order
// shows up here; the lifetimes run under AddressSanitizer with the leak checker in `make test`.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "MaterialHostFixture.h"

using namespace Meshvane;
using hosttest::HostTest;
using hosttest::MaterialHostTest;

namespace {

using Color = MeshvaneColorRGBA<float>;
using TexCoord = MeshvaneVector2<float>;

// One page format with the sizes expected of it; bytesPerComponent times components must equal
// GetBytesPerPixel, for example 2 * 3 = 6 for UInt16 RGB.
struct Format {
  TexturePageComponentType componentType;
  TexturePagePixelType pixelType;
  uint32_t bytesPerComponent;
  uint32_t components;
};

// Three component types by four pixel types. The page count of 12 at the end of the format test
// depends on this table.
const Format kFormats[] = {
    {TexturePageComponentType::UInt8, TexturePagePixelType::R, 1, 1},
    {TexturePageComponentType::UInt8, TexturePagePixelType::RG, 1, 2},
    {TexturePageComponentType::UInt8, TexturePagePixelType::RGB, 1, 3},
    {TexturePageComponentType::UInt8, TexturePagePixelType::RGBA, 1, 4},
    {TexturePageComponentType::UInt16, TexturePagePixelType::R, 2, 1},
    {TexturePageComponentType::UInt16, TexturePagePixelType::RG, 2, 2},
    {TexturePageComponentType::UInt16, TexturePagePixelType::RGB, 2, 3},
    {TexturePageComponentType::UInt16, TexturePagePixelType::RGBA, 2, 4},
    {TexturePageComponentType::Float32, TexturePagePixelType::R, 4, 1},
    {TexturePageComponentType::Float32, TexturePagePixelType::RG, 4, 2},
    {TexturePageComponentType::Float32, TexturePagePixelType::RGB, 4, 3},
    {TexturePageComponentType::Float32, TexturePagePixelType::RGBA, 4, 4},
};

// What a page of this pixel type reads back for a colour of exact components (0 or 1), as the
// header documents for TexturePagePixelType.
Color ReadBack(TexturePagePixelType type, const Color& c) {
  // For the colour (1, 0, 1, 0) used below, R gives (1, 1, 1, 1), RG gives (1, 1, 1, 0), RGB gives
  // (1, 0, 1, 1) and RGBA gives the colour itself. The second component of an RG page is thus read
  // as alpha, not as green.
  switch (type) {
    case TexturePagePixelType::R: return Color(c.r, c.r, c.r, c.r);
    case TexturePagePixelType::RG: return Color(c.r, c.r, c.r, c.a);
    case TexturePagePixelType::RGB: return Color(c.r, c.g, c.b, 1);
    default: return c;
  }
}

}  // namespace

TEST_F(HostTest, MaterialDataIsAllocatedEmptyAndDeallocated) {
  IMeshvaneMaterialData* data = sdk->AllocMaterialData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetMaterialWithID(0), nullptr);
  uint32_t width = 0, height = 0;
  // False means that no size was set for this name, yet both outputs are still filled, with the
  // default of 1024. A caller can use the size without looking at the result.
  EXPECT_FALSE(data->GetTexturePageSize("Color", &width, &height));
  EXPECT_EQ(width, 1024u);
  EXPECT_EQ(height, 1024u);
  sdk->DeallocMaterialData(data);
  // Deallocating null is accepted and leaves no line in the log.
  sdk->DeallocMaterialData(nullptr);
  EXPECT_EQ(Log(), "");
}

TEST_F(MaterialHostTest, PagesOfAllTwelveFormatsStoreSampleAndMapCoordinates) {
  // Components of 0 and 1 are stored exactly by UInt8, UInt16 and Float32 alike, so the checks
  // below can compare for equality without a tolerance.
  const Color c(1, 0, 1, 0);
  for (const Format& f : kFormats) {
    // The enum values make the name unique for each format, since all twelve pages live in the
    // same material.
    const std::string name = "Page" + std::to_string(uint32_t(f.componentType)) + std::to_string(uint32_t(f.pixelType));
    IMeshvaneTexturePage* page = material->AddTexturePage(name.c_str(), TexturePageType::Mask, f.componentType,
                                                         f.pixelType);
    ASSERT_NE(page, nullptr) << name;
    EXPECT_EQ(page->GetComponentType(), f.componentType);
    EXPECT_EQ(page->GetPixelType(), f.pixelType);
    EXPECT_EQ(page->GetBytesPerPixel(), f.bytesPerComponent * f.components);
    // A new page has a format but no pixels; it becomes valid only through Allocate.
    EXPECT_FALSE(page->IsValid());
    page->Allocate(5, 3);
    ASSERT_TRUE(page->IsValid()) << name;
    // Allocate hands out zeroed pixels. An RGB page has no alpha to store, so its alpha reads as 1
    // even then.
    EXPECT_EQ(page->GetPixel(4, 2), Color(0, 0, 0, f.pixelType == TexturePagePixelType::RGB ? 1.0f : 0.0f));

    // The last pixel is (4, 2); the mapping is corner-aligned and flipV turns the rows over.
    page->SetPixel(4, 2, c);
    const Color stored = ReadBack(f.pixelType, c);
    EXPECT_EQ(page->GetPixel(4, 2), stored) << name;
    EXPECT_EQ(page->SampleNearest(TexCoord(0.999f, 0.999f), false), stored) << name;
    // With flipV, v = 0.001 becomes 0.999 and reaches the same last row as the line above, this
    // time through the general entry.
    EXPECT_EQ(page->Sample(TexturePageFilterType::Nearest, TexCoord(0.999f, 0.001f), true), stored) << name;
    // Here flipV turns v = 0.999 into 0.001, which lands in row 0. That row is still zero, so the
    // result must differ from the stored colour.
    EXPECT_NE(page->SampleNearest(TexCoord(0.999f, 0.999f), true), stored) << name;

    // A flat page samples to its colour with every filter.
    page->Fill(c);
    for (TexturePageFilterType filter :
         {TexturePageFilterType::Nearest, TexturePageFilterType::Bilinear, TexturePageFilterType::Bicubic})
      EXPECT_EQ(page->Sample(filter, TexCoord(0.37f, -2.6f), true), stored) << name << " filter " << int(filter);
    EXPECT_EQ(page->SampleBilinear(TexCoord(0.5f, 0.5f), false), stored);
    // At u = 1e9 a page 5 pixels wide would need a pixel position near 5e9, more than 32 bits
    // hold. The coordinate has to be brought into range before it becomes an index.
    EXPECT_EQ(page->SampleBicubic(TexCoord(1e9f, 0.25f), false), stored);

    // The UV transform record comes back as set; an offset of one pixel moves the nearest sample.
    TexturePageUVTransform transform;
    // On a width of 5, an offset of 0.25 carries u = 0 from pixel 0 to pixel 1, the only one set
    // below. ScaleU is left alone and must come back as its default of 1.
    transform.OffsetU = 0.25f;
    transform.ClampModeV = 1;
    // The page is still filled with c from the filter checks. Without clearing it, the sample
    // below would match wherever it landed.
    page->Fill(Color(0, 0, 0, 0));
    page->SetPixel(1, 0, c);
    page->SetUVTransform(transform);
    const TexturePageUVTransform back = page->GetUVTransform();
    EXPECT_EQ(back.OffsetU, 0.25f);
    EXPECT_EQ(back.ClampModeV, 1u);
    EXPECT_EQ(back.ScaleU, 1.0f);
    EXPECT_EQ(page->SampleNearest(TexCoord(0.0f, -5.0f), false), stored) << name;
  }
  EXPECT_EQ(material->GetTexturePageCount(), 12u);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MaterialHostTest, EveryPageEntryDoesWhatItsRowSays) {
  IMeshvaneTexturePage* page = material->AddTexturePage("Rgba16", TexturePageType::Roughness,
                                                       TexturePageComponentType::UInt16, TexturePagePixelType::RGBA);
  ASSERT_NE(page, nullptr);
  // Calls through this const reference pick the const overloads. GetData exists in both forms, so
  // it is called through page and through view to reach each of them.
  const IMeshvaneTexturePage& view = *page;
  EXPECT_EQ(view.GetBitsPerComponent(), 16u);
  EXPECT_EQ(view.GetBytesPerComponent(), 2u);
  EXPECT_EQ(view.GetBytesPerPixel(), 8u);
  EXPECT_EQ(view.GetComponentCount(), 4u);
  EXPECT_EQ(view.GetComponentType(), TexturePageComponentType::UInt16);
  EXPECT_EQ(view.GetPixelType(), TexturePagePixelType::RGBA);
  EXPECT_EQ(view.GetType(), TexturePageType::Roughness);
  EXPECT_TRUE(view.HasAlphaChannel());
  EXPECT_FALSE(view.IsValid());
  EXPECT_STREQ(view.GetName(), "Rgba16");
  // Before Allocate there is no buffer, and both forms of GetData return null.
  EXPECT_EQ(page->GetData(), nullptr);
  EXPECT_EQ(view.GetData(), nullptr);
  page->Allocate(4, 2);
  EXPECT_TRUE(view.IsValid());
  uint32_t width = 0, height = 0;
  view.GetDimensions(&width, &height);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 2u);
  EXPECT_EQ(view.GetWidth(), 4u);
  EXPECT_EQ(view.GetHeight(), 2u);
  EXPECT_FALSE(view.IsBakeOutput());

  page->SetPixel(3, 1, Color(1, 0.5f, 0, 1));
  uint64_t bytes = 0;
  const uint16_t* pixels = static_cast<const uint16_t*>(view.GetData(&bytes));
  ASSERT_NE(pixels, nullptr);
  // 4 * 2 pixels of 8 bytes each.
  EXPECT_EQ(bytes, 64u);
  // Rows follow each other without padding: pixel (3, 1) is number 1 * 4 + 3 = 7, and its four
  // components start at element 28.
  EXPECT_EQ(pixels[4 * 7 + 0], 65535);
  // 0.5 * 65535 is 32767.5, and storing drops the fraction instead of rounding up. The value
  // therefore reads back as 32767 / 65535, slightly below 0.5, and the later checks on this colour
  // expect the same.
  EXPECT_EQ(pixels[4 * 7 + 1], 32767);
  EXPECT_EQ(static_cast<uint16_t*>(page->GetData())[4 * 7 + 3], 65535);
  EXPECT_EQ(view.GetPixel(3, 1), Color(1, 32767 / 65535.0f, 0, 1));
  EXPECT_EQ(view.SampleNearest(TexCoord(0.999f, 0.999f), false), view.GetPixel(3, 1));
  page->Fill(Color(0, 0, 1, 1));
  EXPECT_EQ(view.SampleBilinear(TexCoord(0.3f, 0.7f), false), Color(0, 0, 1, 1));
  EXPECT_EQ(view.SampleBicubic(TexCoord(0.3f, 0.7f), true), Color(0, 0, 1, 1));
  EXPECT_EQ(view.Sample(TexturePageFilterType::Bilinear, TexCoord(0.1f, 0.2f), false), Color(0, 0, 1, 1));
  // An unknown filter logs a line but still returns a sample. The page is flat at this point, so
  // the colour does not show which filter stood in.
  EXPECT_EQ(view.Sample(TexturePageFilterType(7), TexCoord(0.1f, 0.2f), false), Color(0, 0, 1, 1));
  EXPECT_EQ(TakeLog(), "ERROR: Invalid filter type=7\n");
  TexturePageUVTransform transform;
  transform.RotationDegrees = 90.0f;
  page->SetUVTransform(transform);
  EXPECT_EQ(view.GetUVTransform().RotationDegrees, 90.0f);
  // Only component 0 is taken from the colour: (0, 0, 1, 1) becomes (1, 0, 1, 1).
  page->FillComponent(0, Color(1, 1, 1, 1));
  EXPECT_EQ(view.GetPixel(2, 0), Color(1, 0, 1, 1));
  // Clearing zeroes alpha as well, which leaves the pixel set next as the only opaque one for the
  // dilation.
  page->Clear();
  EXPECT_EQ(view.GetPixel(2, 0), Color(0, 0, 0, 0));

  // The pixel operations, each through its own slot.
  page->SetPixel(1, 1, Color(1, 0.5f, 0, 1));
  // The colour of the opaque pixel (1, 1) spreads to its transparent neighbour (0, 0), but that
  // pixel's alpha stays 0. Dilation fills in colour without changing what is covered.
  EXPECT_TRUE(page->DilateOpaquePixels());
  EXPECT_EQ(view.GetPixel(0, 0), Color(1, 32767 / 65535.0f, 0, 0));
  EXPECT_EQ(view.GetPixel(1, 1), Color(1, 32767 / 65535.0f, 0, 1));
  // The page is source and target of the same call, so the operation has to cope with reading the
  // pixels it replaces.
  EXPECT_TRUE(page->ResampleFrom(page, 2, 0, 2, 2));
  EXPECT_TRUE(page->Resize(8, 8));
  EXPECT_EQ(view.GetWidth(), 8u);
  EXPECT_TRUE(page->ConvertComponentType(TexturePageComponentType::UInt8));
  // From UInt8 the page does not convert to Float32. The refusal is the false result alone; the
  // empty log checked below confirms that no line is written.
  EXPECT_FALSE(page->ConvertComponentType(TexturePageComponentType::Float32));
  RemoveShadowsAndHighlightsSettings settings;
  EXPECT_TRUE(page->RemoveShadowsAndHighlights(settings));
  EXPECT_EQ(TakeLog(), "");

  // A PNG depth other than 8 or 16 is refused before anything else, without a line.
  EXPECT_FALSE(page->WritePNG("never.png", 12, false));
  EXPECT_EQ(TakeLog(), "");
  // The page still has the size that Resize gave it, so the refused write left it alone.
  EXPECT_EQ(view.GetWidth(), 8u);
  // The destructor runs when the material data goes (TearDown); ASan reports a leak otherwise.
}

TEST_F(MaterialHostTest, AllocateBeyondMemoryIsRefusedWithALineAndLeavesThePageAsItWas) {
  // Two starting states are tried: fresh has no pixels yet, while sized holds a small image that a
  // failed call must not lose.
  IMeshvaneTexturePage* fresh = material->AddTexturePage("Fresh", TexturePageType::Color,
                                                        TexturePageComponentType::Float32, TexturePagePixelType::RGBA);
  IMeshvaneTexturePage* sized = material->AddTexturePage("Sized", TexturePageType::Color,
                                                        TexturePageComponentType::Float32, TexturePagePixelType::RGBA);
  sized->Allocate(2, 2);
  // These fractions are exact in Float32, so the comparison after the failures can be exact.
  sized->Fill(Color(0.25f, 0.5f, 0.75f, 1));
  // Beyond what an array can address: refused before any allocation. Below that (2^48 pixels of 16
  // bytes) the allocation itself fails, which AddressSanitizer reports as a fatal error of its own
  // instead of failing the allocation, so that size runs without it.
  std::vector<std::pair<uint32_t, uint32_t>> sizes = {{0xffffffffu, 0xffffffffu}};
#if !defined(__SANITIZE_ADDRESS__)
  // About 2^48 pixels of 16 bytes come to 2^52 bytes: the byte count still fits in 64 bits, so
  // this size gets as far as the allocation.
  sizes.push_back({0xffffffffu, 0xffffu});
#endif
  for (const auto& [w, h] : sizes) {
    for (IMeshvaneTexturePage* page : {fresh, sized}) {
      page->Allocate(w, h);  // returns: nothing is thrown into the host
      // TakeLog empties the log on each pass, so this proves exactly one line per call, carrying
      // the name of the page that was asked.
      EXPECT_EQ(TakeLog(), "ERROR: Failed to allocate " + std::to_string(w) + " x " + std::to_string(h) +
                               " pixels for texture page with name=\"" + page->GetName() +
                               "\": out of memory; the page is left as it was\n");
    }
    EXPECT_FALSE(fresh->IsValid());
    EXPECT_EQ(fresh->GetWidth(), 0u);
    EXPECT_EQ(fresh->GetData(), nullptr);
    // The old size and pixels survive, which means that the old buffer may be given up only once
    // the new one exists.
    EXPECT_EQ(sized->GetWidth(), 2u);
    EXPECT_EQ(sized->GetHeight(), 2u);
    EXPECT_EQ(sized->GetPixel(1, 1), Color(0.25f, 0.5f, 0.75f, 1));
  }
  // The page still sizes normally afterwards.
  fresh->Allocate(3, 3);
  EXPECT_TRUE(fresh->IsValid());
}

TEST_F(MaterialHostTest, EveryMaterialEntryDoesWhatItsRowSays) {
  const IMeshvaneMaterial& view = *material;
  EXPECT_EQ(view.GetID(), 0);
  EXPECT_STREQ(view.GetName(), "Stone");
  // Nothing in this test asks for a colour, so the callback is not expected to run. Setting it and
  // then passing null covers installing and removing it.
  material->SetColorCallback([](const IMeshvaneMaterialData*, const IMeshvaneMaterial*, const char*, uint32_t,
                                uint32_t, uint32_t, uint32_t, const IMeshvaneMesh*, uint32_t,
                                const MeshvaneVector3<float>&, const TexCoord&) { return Color(1, 1, 1, 1); });
  material->SetColorCallback(nullptr);

  IMeshvaneTexturePage* color = AddColor(material, "Color");
  IMeshvaneTexturePage* albedo = AddColor(material, "albedo");
  IMeshvaneTexturePage* normal = material->AddTexturePage("Normal", TexturePageType::NormalMapTangentSpace,
                                                          TexturePageComponentType::UInt8, TexturePagePixelType::RGB);
  ASSERT_TRUE(color && albedo && normal);
  // A failed load adds no page: the count checked below is 3, for the pages added above.
  EXPECT_EQ(material->AddTexturePageFromFile("Disk", "no-such-disk.png", TexturePageType::Color), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: Failed to load PNG from file=\"no-such-disk.png\"\n"
                       "ERROR: Failed to load image from file=\"no-such-disk.png\".\n");
  EXPECT_EQ(material->GetTexturePage("albedo"), albedo);
  EXPECT_EQ(view.GetTexturePage("Normal"), normal);
  EXPECT_EQ(view.GetTexturePageCount(), 3u);
  EXPECT_EQ(material->GetTexturePageAtIndex(0), color);
  // Normal was added last but sits at index 1. Pages are ordered by name in byte order, where
  // capitals come before small letters: Color, Normal, albedo. An index can therefore shift when
  // another page is added.
  EXPECT_EQ(material->GetTexturePageAtIndex(1), normal);
  EXPECT_EQ(view.GetTexturePageAtIndex(2), albedo);
  // With three pages, index 3 is the first one out of range. The page lookup and the handle lookup
  // each return null and log the same line.
  EXPECT_EQ(view.GetTexturePageAtIndex(3), nullptr);
  EXPECT_EQ(material->GetTexturePageHandleAtIndex(3), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: index is out of range\nERROR: index is out of range\n");

  TexturePageHandle byName = material->GetTexturePageHandle("Color");
  TexturePageHandle byIndex = material->GetTexturePageHandleAtIndex(2);
  ASSERT_TRUE(byName && byIndex);
  IMeshvaneMaterial* other = data->AddMaterial("Other", 1);
  // Adding by handle shares the page rather than copying it, so the very same pointer comes back.
  EXPECT_EQ(other->AddTexturePageWithHandle(byName), color);
  EXPECT_EQ(other->AddTexturePageWithHandle(byIndex), albedo);
  material->ReleaseTexturePageHandle(byName);
  // The handle came from material but is released through other; a handle is not tied to the
  // material that issued it.
  other->ReleaseTexturePageHandle(byIndex);
  // Releasing the handle drops only the handle's own reference. The other material took one of its
  // own when the page was added.
  EXPECT_EQ(other->GetTexturePage("Color"), color);

  EXPECT_FALSE(material->SetOpacityTexturePage(normal));  // RGB and not of type Opacity
  EXPECT_EQ(TakeLog(),
            "ERROR: TexturePage with name=\"Normal\" does not have an alpha channel OR is not of type=\"Opacity\".\n");
  // The albedo page has type Color but is RGBA. An alpha channel is enough, whatever the type,
  // while the RGB normal map above has neither.
  EXPECT_TRUE(material->SetOpacityTexturePage(albedo));
  EXPECT_EQ(material->GetOpacityTexturePage(), albedo);
  EXPECT_EQ(view.GetOpacityTexturePage(), albedo);

  Color out(7, 7, 7, 7);
  // A name without a default colour is an ordinary answer, not an error: the result is false and
  // the log stays empty.
  EXPECT_FALSE(view.GetDefaultColor("Rough", out));
  material->SetDefaultColor("Rough", Color(0.5f, 0, 0, 1));
  EXPECT_TRUE(view.GetDefaultColor("Rough", out));
  EXPECT_EQ(out, Color(0.5f, 0, 0, 1));
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MaterialHostTest, EveryMaterialDataEntryDoesWhatItsRowSays) {
  // IDs must be unique and not negative. Both refusals are silent, as the exact log at the end of
  // this test shows.
  EXPECT_EQ(data->AddMaterial("Stone", 0), nullptr);  // ID in use
  EXPECT_EQ(data->AddMaterial("Stone", -3), nullptr);
  // A name may repeat as long as the ID is new, so a lookup by name alone never reaches this
  // second material; its ID does.
  IMeshvaneMaterial* second = data->AddMaterial("Stone", 7);
  ASSERT_NE(second, nullptr);
  const IMeshvaneMaterialData& view = *data;
  EXPECT_EQ(data->GetMaterial("Stone"), material);  // the first added of the name
  EXPECT_EQ(view.GetMaterial("Stone"), material);
  EXPECT_EQ(view.GetMaterialWithID(7), second);
  EXPECT_EQ(data->GetMaterialWithID(0), material);

  // Sizes are rounded up to a multiple of 8 when read: 17 becomes 24, 100 becomes 104, and 2000 is
  // one already. Adding 7 to 0xFFFFFFFF in 32 bits would wrap, so the largest multiple,
  // 0xFFFFFFF8, is the ceiling.
  data->SetDefaultTexturePageSize(17, 0xFFFFFFFFu);
  EXPECT_TRUE(data->SetTexturePageSize("Color", 100, 2000));
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(view.GetTexturePageSize("Color", &width, &height));
  EXPECT_EQ(width, 104u);
  EXPECT_EQ(height, 2000u);
  // Normal has no size of its own, so the result is false and the outputs carry the default set
  // above.
  EXPECT_FALSE(view.GetTexturePageSize("Normal", &width, &height));
  EXPECT_EQ(width, 24u);
  EXPECT_EQ(height, 0xFFFFFFF8u);  // saturates, never wraps to 0

  EXPECT_TRUE(data->SetOutputTexturePageSpecification("Color", TexturePageType::Color,
                                                      TexturePageComponentType::UInt16, TexturePagePixelType::RGB));
  EXPECT_TRUE(view.HasOutputTexturePageSpecification("Color"));
  EXPECT_TRUE(data->RemoveOutputTexturePageSpecification("Color"));
  EXPECT_FALSE(view.HasOutputTexturePageSpecification("Color"));

  EXPECT_FALSE(view.HasTexturePageOfType(TexturePageType::Opacity));
  // The page goes into the second material, so the query on the material data has to look past the
  // first one to find it.
  second->AddTexturePage("Cut", TexturePageType::Opacity, TexturePageComponentType::UInt8, TexturePagePixelType::R);
  EXPECT_TRUE(view.HasTexturePageOfType(TexturePageType::Opacity));

  Color out(7, 7, 7, 7);
  EXPECT_FALSE(view.GetDefaultColor("Color", out));
  // On false the output colour is left as the caller had it; the 7s would show any write.
  EXPECT_EQ(out, Color(7, 7, 7, 7));
  data->SetDefaultColor("Color", Color(0, 1, 0, 1));
  EXPECT_TRUE(view.GetDefaultColor("Color", out));
  EXPECT_EQ(out, Color(0, 1, 0, 1));

  // A null name is refused with a line by both interfaces, and each call returns its usual failure
  // value.
  EXPECT_EQ(data->GetMaterial(nullptr), nullptr);
  EXPECT_FALSE(data->SetTexturePageSize(nullptr, 64, 64));
  EXPECT_EQ(material->GetTexturePage(nullptr), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: Name is NULL\nERROR: Name is NULL\nERROR: Name is NULL\n");
}

// Handles keep pages alive across materials and material data; each case ends with every object
// handed back, so the leak checker and use-after-free detection of the sanitizer build see it all.
TEST_F(MaterialHostTest, HandleOutlivesItsMaterialAndItsMaterialData) {
  IMeshvaneTexturePage* page = AddColor(material, "Color");
  page->Allocate(2, 2);
  page->SetPixel(1, 1, Color(1, 0, 0, 1));
  // The handle holds a reference of its own, which is all that keeps the page alive once the
  // material data is gone.
  TexturePageHandle handle = material->GetTexturePageHandle("Color");
  sdk->DeallocMaterialData(data);  // the material and its page reference go
  data = sdk->AllocMaterialData();
  IMeshvaneMaterial* later = data->AddMaterial("Later", 3);
  IMeshvaneTexturePage* kept = later->AddTexturePageWithHandle(handle);
  // The same address and the pixel set earlier show that the page itself survived, not a copy. The
  // test has to stop here on a mismatch, because kept is used next.
  ASSERT_EQ(kept, page);
  EXPECT_EQ(kept->GetPixel(1, 1), Color(1, 0, 0, 1));
  kept->SetPixel(0, 0, Color(0, 1, 0, 1));
  later->ReleaseTexturePageHandle(handle);
  // After the release the later material holds the last reference, and the pixel written through
  // kept is still there.
  EXPECT_EQ(later->GetTexturePage("Color")->GetPixel(0, 0), Color(0, 1, 0, 1));
}

TEST_F(MaterialHostTest, OnePageSharedByTwoMaterialsIsFreedOnce) {
  IMeshvaneTexturePage* page = AddColor(material, "Color");
  page->Allocate(64, 64);
  IMeshvaneMaterial* other = data->AddMaterial("Other", 1);
  // At this point the page has two references, the material's and the handle's. The other material
  // adds its own before the handle is released.
  TexturePageHandle handle = material->GetTexturePageHandle("Color");
  ASSERT_EQ(other->AddTexturePageWithHandle(handle), page);
  other->ReleaseTexturePageHandle(handle);
  ASSERT_TRUE(other->SetOpacityTexturePage(page));  // a third reference inside the other material
  EXPECT_EQ(material->GetTexturePage("Color"), other->GetTexturePage("Color"));
  // TearDown deallocates the material data with both materials.
}

TEST_F(MaterialHostTest, MaterialDataDestroyedWhileHandlesLive) {
  AddColor(material, "Color")->Allocate(4, 4);
  AddColor(material, "Mask")->Allocate(4, 4);
  // Two separate handles to Color and one to Mask, which is at index 1 in name order. Each handle
  // counts as one reference and needs its own release.
  std::vector<TexturePageHandle> handles = {material->GetTexturePageHandle("Color"),
                                            material->GetTexturePageHandle("Color"),
                                            material->GetTexturePageHandleAtIndex(1)};
  sdk->DeallocMaterialData(data);
  data = sdk->AllocMaterialData();
  // ID 0 is free again because this is a new material data; IDs are unique only within one.
  IMeshvaneMaterial* releaser = data->AddMaterial("Releaser", 0);
  // The releasing material never held these pages. Releasing the first Color handle must leave the
  // page alive for the second.
  for (TexturePageHandle handle : handles) releaser->ReleaseTexturePageHandle(handle);
  // Releasing does not add the pages to the material that does it.
  EXPECT_EQ(releaser->GetTexturePageCount(), 0u);
}

TEST_F(MaterialHostTest, RefusedHandleStaysValidAndMustStillBeReleased) {
  AddColor(material, "Color");
  IMeshvaneMaterial* source = data->AddMaterial("Source", 1);
  IMeshvaneTexturePage* page = AddColor(source, "Color");
  // The handle refers to the page in Source, which shares its name with a different page in Stone.
  // Names are unique within a material, so adding it there has to fail.
  TexturePageHandle handle = source->GetTexturePageHandle("Color");
  EXPECT_EQ(material->AddTexturePageWithHandle(handle), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: TexturePage with name=\"Color\" already added to material=\"Stone\"\n");
  EXPECT_EQ(material->AddTexturePageWithHandle(nullptr), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: TexturePage handle is NULL\n");
  // Still usable after the refusal.
  IMeshvaneMaterial* third = data->AddMaterial("Third", 2);
  EXPECT_EQ(third->AddTexturePageWithHandle(handle), page);
  // A successful add does not use up the handle either. Whether the add worked or was refused, the
  // holder makes this one release.
  third->ReleaseTexturePageHandle(handle);
}
