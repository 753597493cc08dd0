// Reading texture pages from image files: the suffix dispatch of AddTexturePageFromFile, what each
// loader makes of its format, and the lines of the files it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImageFileFixtures.h"
#include "MessageLogCapture.h"
#include "ScratchFolder.h"
#include "material/ImageFiles.h"
#include "material/MeshvaneMaterial.h"

using namespace Meshvane;
using namespace imagetest;
using meshtest::ScratchFolder;
using meshtest::WriteBytes;

namespace {

// Image bytes built in memory go to a scratch file through File, then through Load into one shared
// material, and the page's type, size and components or the captured log are compared with exact
// expectations. Components turns a page into a typed vector, so a comparison covers sample values,
// channel order and row packing together. The material lives for the whole test, so a test that
// loads several files must give each page its own name. Taking the log also empties it, so each
// expectation covers what was logged since the previous take.
class ImageFileReadingTest : public meshtest::LogTest {
 protected:
  // The default initialiser of material has run by the time this body does. The refusal lines
  // quote the material's name, so the tests that expect "Stone" depend on it.
  ImageFileReadingTest() { material->SetName("Stone"); }

  // A file of the folder holding `bytes`.
  std::string File(const std::string& name, const Bytes& bytes) {
    const std::string path = folder / name;
    WriteBytes(path, bytes);
    return path;
  }
  // The default name suits tests that add one page. A second successful load under the same name
  // would be refused as a duplicate.
  TexturePage* Load(const std::string& path, const char* name = "Loaded",
                    TexturePageType type = TexturePageType::Color) {
    return material->AddTexturePageFromFile(name, path.c_str(), type);
  }
  // This line ends with a full stop, while the PNG and TIFF loaders' own lines do not. That helps
  // tell which stage wrote a line.
  static std::string Generic(const std::string& path) {
    return "ERROR: Failed to load image from file=\"" + path + "\".";
  }
  // The page must not be null, and its byte count must be a multiple of sizeof(T), because the
  // copy moves the full count into a vector sized by division. Copying also avoids reading the
  // page's memory through a pointer of another type.
  template <class T>
  static std::vector<T> Components(const TexturePage* page) {
    uint64_t bytes = 0;
    const void* data = page->GetData(&bytes);
    std::vector<T> out(bytes / sizeof(T));
    std::memcpy(out.data(), data, bytes);
    return out;
  }

  ScratchFolder folder;
  std::shared_ptr<MeshvaneMaterial> material = std::make_shared<MeshvaneMaterial>();
};

// A 3 x 2 8-bit RGB PNG.
Bytes SmallRgbPng() {
  Bytes rows;
  for (int y = 0; y < 2; ++y) {
    // PNG puts a filter byte before each row; 0 means the samples are stored as they are.
    rows += char(0);
    // The pixel at (2, 1) is 20, 101, 200: red tells the column and green the row.
    for (int x = 0; x < 3; ++x) rows += Bytes{char(10 * x), char(100 + y), char(200)};
  }
  // Bit depth 8 and colour type 2, which in PNG is RGB without alpha.
  return PngFile(3, 2, 8, 2, rows);
}

}  // namespace

// The content is no image in any format, so every load fails and the log shows which loader was
// tried before the generic decoder.
TEST_F(ImageFileReadingTest, TheSuffixChoosesTheLoaderIgnoringCaseAndOnlyTheEndCounts) {
  struct Case {
    const char* name;
    const char* loaderLine;  // with %s for the path; null: straight to the generic decoder
  };
  // Two names carry two suffixes to show that the last one decides. The EXR line has the same text
  // as the generic decoder's, so "a.png.Exr" expects that line twice. "png" has no dot and
  // "a.tiffx" runs past a known suffix, so neither reaches a special loader.
  const Case cases[] = {
      {"a.PNG", "ERROR: Failed to load PNG from file=\"%s\""},
      {"a.exr.png", "ERROR: Failed to load PNG from file=\"%s\""},
      {"a.Tif", "ERROR: Failed to decode loaded TIFF file=\"%s\""},
      {"a.TIFF", "ERROR: Failed to decode loaded TIFF file=\"%s\""},
      {"a.png.Exr", "ERROR: Failed to load image from file=\"%s\"."},
      {"a.png.jpg", nullptr},
      {"png", nullptr},
      {"a.tiffx", nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = File(c.name, "not an image at all");
    EXPECT_EQ(Load(path), nullptr) << c.name;
    std::vector<std::string> expected;
    if (c.loaderLine) {
      char line[512];
      // The table's text is the format string, so each entry must hold exactly one %s. A path too
      // long for the buffer would be cut and fail the comparison.
      std::snprintf(line, sizeof line, c.loaderLine, path.c_str());
      expected.push_back(line);
    }
    expected.push_back(Generic(path));
    EXPECT_EQ(TakeLogLines(), expected) << c.name;
  }
  EXPECT_EQ(material->GetTexturePageCount(), 0u);
}

// JPEG is lossy, so the test checks type, component count and size but no pixel values. The empty
// log at the end shows that no other loader tried the file and failed first.
TEST_F(ImageFileReadingTest, JpegGoesStraightToTheGenericDecoderWithItsComponentCount) {
  for (int components : {1, 3}) {
    Bytes pixels;
    // The values run from 0 to 180 in steps of 30.
    for (int i = 0; i < 16 * 8 * components; ++i) pixels += char(i % 7 * 30);
    const Bytes jpeg = JpegFile(16, 8, components, pixels);
    const std::string name = "photo" + std::to_string(components);
    TexturePage* page = Load(File(name + ".jpg", jpeg), name.c_str());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetComponentType(), TexturePageComponentType::UInt8);
    EXPECT_EQ(page->GetComponentCount(), uint32_t(components));
    EXPECT_EQ(page->GetWidth(), 16u);
    EXPECT_EQ(page->GetHeight(), 8u);
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(ImageFileReadingTest, SixteenBitRgbaPngKeepsItsSamplesInTheMachinesOrder) {
  Bytes rows;
  std::vector<uint16_t> expected;
  for (int y = 0; y < 3; ++y) {
    rows += char(0);
    for (int x = 0; x < 2; ++x) {
      for (int k = 0; k < 4; ++k) {
        // The high and low bytes differ in every sample, so a missing or doubled byte swap cannot
        // go unnoticed. For x = 1, k = 3, y = 2 the value is 0x0204 + 0x3333 + 0x6000 = 0x9537.
        const uint16_t v = uint16_t(0x0102 * (x + 1) + 0x1111 * k + 0x3000 * y);
        // PNG stores 16-bit samples with the high byte first, while expected holds them as native
        // integers. The loader has to convert between the two on a little-endian machine.
        PutBE16(rows, v);
        expected.push_back(v);
      }
    }
  }
  // Colour type 6 is RGBA, here with 16 bits a sample.
  TexturePage* page = Load(File("deep.png", PngFile(2, 3, 16, 6, rows)));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetComponentType(), TexturePageComponentType::UInt16);
  EXPECT_EQ(page->GetPixelType(), TexturePagePixelType::RGBA);
  EXPECT_EQ(Components<uint16_t>(page), expected);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(ImageFileReadingTest, PngExpansionsGiveTheLoaderRulesPageFormats) {
  // Palette with transparency: RGBA. Entry 1 is half transparent, entry 2 has no alpha entry.
  const Bytes palette = PngChunk("PLTE", Bytes{char(255), 0, 0, 0, char(255), 0, 0, 0, char(255)});
  // The chunk lists alpha by palette index and may be shorter than the palette. Index 2 is past
  // its end and therefore opaque, which gives the final 255 in the expected pixels.
  const Bytes transparency = PngChunk("tRNS", Bytes{char(0), char(128)});
  Bytes paletteRows = Bytes{0, 0, 1, 2};  // one row: filter, indices 0 1 2
  TexturePage* indexed = Load(File("indexed.png", PngFile(3, 1, 8, 3, paletteRows, palette + transparency)), "A");
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(indexed->GetComponentType(), TexturePageComponentType::UInt8);
  EXPECT_EQ(indexed->GetPixelType(), TexturePagePixelType::RGBA);
  EXPECT_EQ(Components<uint8_t>(indexed),
            (std::vector<uint8_t>{255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255}));

  // One-bit grey: R with 0 and 255.
  TexturePage* bits = Load(File("bits.png", PngFile(10, 1, 1, 0, Bytes{0, char(0xA5), char(0x80)})), "B");
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits->GetPixelType(), TexturePagePixelType::R);
  EXPECT_EQ(Components<uint8_t>(bits), (std::vector<uint8_t>{255, 0, 255, 0, 0, 255, 0, 255, 255, 0}));

  // Two-bit grey with a transparent level: grey with alpha.
  Bytes greyKey;
  // For grey images the transparent level is a 16-bit number whatever the bit depth, and it is
  // given in unscaled levels: 1 here, not 85.
  PutBE16(greyKey, 1);
  // The top bits of 0x60 are 01 and 10, so the pixels are levels 1 and 2. Scaled by 255 / 3 they
  // become 85 and 170. Level 1 matches the key and gets alpha 0, so the comparison with the key
  // has to use the level before scaling.
  TexturePage* keyed = Load(File("keyed.png", PngFile(2, 1, 2, 0, Bytes{0, char(0x60)}, PngChunk("tRNS", greyKey))), "C");
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(keyed->GetPixelType(), TexturePagePixelType::RG);
  EXPECT_EQ(Components<uint8_t>(keyed), (std::vector<uint8_t>{85, 0, 170, 255}));

  // Interlaced RGB reads as the same pixels as the plain file.
  std::vector<uint8_t> expected;
  // This formula has to agree with the pixels InterlacedRgbPng draws. Its largest value is 160 +
  // 24 + 2 = 186, so nothing wraps in a byte.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      for (int k = 0; k < 3; ++k) expected.push_back(uint8_t(x * 20 + y * 3 + k));
  // Adam7 works in blocks of 8 x 8, so a side of 9 leaves partial blocks at the right and bottom
  // edges, where the passes have uneven sizes.
  TexturePage* interlaced = Load(File("adam7.png", InterlacedRgbPng(9, 9)), "D");
  ASSERT_NE(interlaced, nullptr);
  EXPECT_EQ(Components<uint8_t>(interlaced), expected);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(ImageFileReadingTest, APageNameTheMaterialHoldsIsRefusedByBothDecoders) {
  TexturePage* old = material->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                              TexturePagePixelType::RGBA);
  const std::string path = File("small.png", SmallRgbPng());
  // The file itself is valid, so what fails is adding the page, not decoding.
  EXPECT_EQ(Load(path, "Color"), nullptr);
  const std::string refusal = "ERROR: TexturePage with name=\"Color\" already added to material=\"Stone\"";
  const std::string notAdded = "ERROR: Failed to add texture page with name=Color to material=Stone.";
  // The pair comes twice because the refusal by the PNG loader counts as a failed load, after
  // which the generic decoder reads the same file and meets the same refusal.
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{refusal, notAdded, refusal, notAdded}));
  EXPECT_EQ(material->GetTexturePageCount(), 1u);
  // The page that held the name must be the same object, not a replacement.
  EXPECT_EQ(material->GetTexturePage("Color"), old);

  // The normal-map rule comes first, as for AddTexturePage.
  material->AddTexturePage("Normal", TexturePageType::NormalMapTangentSpace, TexturePageComponentType::UInt8,
                           TexturePagePixelType::RGB);
  // "Bump" is a free name, so the page type alone causes this refusal.
  EXPECT_EQ(Load(path, "Bump", TexturePageType::NormalMapTangentSpace), nullptr);
  const std::string secondNormal = "ERROR: TexturePage of type NormalMapTangentSpace already added to material=\"Stone\"";
  const std::string bumpNotAdded = "ERROR: Failed to add texture page with name=Bump to material=Stone.";
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{secondNormal, bumpNotAdded, secondNormal, bumpNotAdded}));
  EXPECT_EQ(material->GetTexturePageCount(), 2u);
}

TEST_F(ImageFileReadingTest, RadianceFileGivesAFloat32RgbPage) {
  // RGBE (m, e): m x 2^(e - 136).
  const Bytes rgbe = {char(128), char(64), char(32), char(129), char(255), 0, char(1), char(120)};
  TexturePage* page = Load(File("sky.hdr", RadianceFile(2, 1, rgbe)));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetComponentType(), TexturePageComponentType::Float32);
  EXPECT_EQ(page->GetPixelType(), TexturePagePixelType::RGB);
  // The first pixel has exponent 129 and so a factor of 2^-7: 128, 64 and 32 become 1, 0.5 and
  // 0.25. The second has exponent 120 and a factor of 2^-16. Scaling by powers of two is exact, so
  // the floats can be compared for equality.
  EXPECT_EQ(Components<float>(page), (std::vector<float>{1.0f, 0.5f, 0.25f, std::ldexp(255.0f, -16), 0.0f,
                                                         std::ldexp(1.0f, -16)}));
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(ImageFileReadingTest, ExrChannelsBecomeFloat32RgbOrRgbaPages) {
  // Samples are multiples of 1/1024 below 2, exact as halves.
  auto value = [](int c, int x, int y) { return float(c * 300 + x * 7 + y * 50) / 1024.0f; };
  // Type 1 is half in EXR, 0 is unsigned integer and 2 is 32-bit float. The channels are listed in
  // alphabetical order, the order EXR files use, so the loader must find R, G and B by name.
  const std::vector<ExrChannel> halfRgb = {{"B", 1}, {"G", 1}, {"R", 1}};
  // The window's corners are inclusive: 0, 0 to 3, 2 makes a page 4 wide and 3 high.
  TexturePage* rgb = Load(File("half.exr", ExrFile(halfRgb, 0, 0, 3, 2, value)), "Half");
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->GetComponentType(), TexturePageComponentType::Float32);
  EXPECT_EQ(rgb->GetPixelType(), TexturePagePixelType::RGB);
  std::vector<float> expected;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c : {2, 1, 0}) expected.push_back(value(c, x, y));  // R, G, B are channels 2, 1, 0
  EXPECT_EQ(Components<float>(rgb), expected);

  // A data window away from the origin, 32-bit floats and an alpha channel.
  const std::vector<ExrChannel> floatRgba = {{"A"}, {"B"}, {"G"}, {"R"}};
  // The window spans x from -5 to -4 at y = 10, so the page is 2 x 1. The page's first pixel must
  // be the window's corner, not the origin.
  TexturePage* rgba = Load(File("float.exr", ExrFile(floatRgba, -5, 10, -4, 10, value)), "Float");
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgba->GetPixelType(), TexturePagePixelType::RGBA);
  EXPECT_EQ(rgba->GetWidth(), 2u);
  EXPECT_EQ(rgba->GetHeight(), 1u);
  // The sample function counts x and y from the window's corner. Channels are numbered in file
  // order A, B, G, R, so a page pixel in RGBA order takes channels 3, 2, 1, 0.
  EXPECT_EQ(Components<float>(rgba), (std::vector<float>{value(3, 0, 0), value(2, 0, 0), value(1, 0, 0),
                                                         value(0, 0, 0), value(3, 1, 0), value(2, 1, 0),
                                                         value(1, 1, 0), value(0, 1, 0)}));

  // Unsigned integer channels become floats by value; other channels are ignored.
  const std::vector<ExrChannel> integers = {{"B", 0}, {"G", 0}, {"R", 0}, {"Z", 2}};
  // R at x = 1 is 2 x 65536 + 7 = 131079. That is beyond the largest half, 65504, so a detour
  // through half would lose it, yet a 32-bit float holds it exactly. The -1 of channel Z would
  // stand out if it reached the page.
  auto large = [](int c, int x, int) { return c == 3 ? -1.0f : float(c * 65536 + x * 7); };
  TexturePage* counts = Load(File("uint.exr", ExrFile(integers, 0, 0, 1, 0, large)), "UInt");
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(Components<float>(counts), (std::vector<float>{131072.0f, 65536.0f, 0.0f, 131079.0f, 65543.0f, 7.0f}));
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(ImageFileReadingTest, ExrFilesWithoutAPageLogTheirLinesThenTheGenericDecoders) {
  auto zero = [](int, int, int) { return 0.0f; };
  const std::vector<ExrChannel> rgb = {{"B"}, {"G"}, {"R"}};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<const char*> lines;  // before the generic decoder's, with %s for the path
  };
  // Missing channels are reported one line each, in the order R, G, B. In the layered file the
  // bare G is found, but "diffuse.R" does not count as R, so two lines remain. The last three
  // files have all their channels and are refused for the flag set in the header.
  const Case cases[] = {
      {"luminance.exr",
       ExrFile({{"Y"}}, 0, 0, 3, 3, zero),
       {"ERROR: Failed to load image from file=\"%s\" (R channel not found).",
        "ERROR: Failed to load image from file=\"%s\" (G channel not found).",
        "ERROR: Failed to load image from file=\"%s\" (B channel not found)."}},
      {"layered.exr",
       ExrFile({{"diffuse.B"}, {"diffuse.G"}, {"diffuse.R"}, {"G"}}, 0, 0, 3, 3, zero),
       {"ERROR: Failed to load image from file=\"%s\" (R channel not found).",
        "ERROR: Failed to load image from file=\"%s\" (B channel not found)."}},
      {"multipart.exr",
       ExrFile(rgb, 0, 0, 3, 3, zero, 0x1000),
       {"ERROR: Failed to load image from file=\"%s\" (Loading multipart or DeepImage is not supported yet)."}},
      {"deep.exr",
       ExrFile(rgb, 0, 0, 3, 3, zero, 0x800),
       {"ERROR: Failed to load image from file=\"%s\" (Loading multipart or DeepImage is not supported yet)."}},
      {"tiled.exr",
       ExrFile(rgb, 0, 0, 3, 3, zero, 0x200),
       {"ERROR: Failed to load image from file=\"%s\" (tiled EXR files are not supported)."}},
  };
  for (const Case& c : cases) {
    const std::string path = File(c.name, c.file);
    EXPECT_EQ(Load(path), nullptr) << c.name;
    std::vector<std::string> expected;
    for (const char* line : c.lines) {
      char text[512];
      std::snprintf(text, sizeof text, line, path.c_str());
      expected.push_back(text);
    }
    // A failed EXR load still passes the file on to the generic decoder, so its line closes every
    // case.
    expected.push_back(Generic(path));
    EXPECT_EQ(TakeLogLines(), expected) << c.name;
  }
  EXPECT_EQ(material->GetTexturePageCount(), 0u);
}

TEST_F(ImageFileReadingTest, TiffPagesComeFromTheRgbaReaderOrTheRawReader) {
  // 8-bit CMYK: the RGBA reader converts it (r = (255 - k) (255 - c) / 255), alpha 255.
  const std::string cmyk = folder / "cmyk.tif";
  // The second pixel has C = 255, M = 51, Y = 0, K = 102, so 255 - K is 153. Red is 153 x 0 / 255
  // = 0, green 153 x 204 / 255 = 122 after rounding down, and blue 153. The first pixel has no ink
  // and comes out white.
  ASSERT_TRUE(WriteTiff(cmyk, [](TIFF* t) {
    SetBasicTiffFields(t, 2, 1, 4, 8, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  }, Bytes{0, 0, 0, 0, char(255), char(51), 0, char(102)}));
  TexturePage* page = Load(cmyk, "Cmyk");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetComponentType(), TexturePageComponentType::UInt8);
  EXPECT_EQ(page->GetPixelType(), TexturePagePixelType::RGBA);
  EXPECT_EQ(Components<uint8_t>(page), (std::vector<uint8_t>{255, 255, 255, 255, 0, 122, 153, 255}));

  // 16-bit RGB: raw samples.
  Bytes samples;
  std::vector<uint16_t> expected;
  // The small values would vanish if samples were reduced to 8 bits, and those above 32767 would
  // turn negative if read as signed.
  for (uint16_t v : {1, 2, 3, 40000, 50000, 65535}) {
    PutLE16(samples, v);
    expected.push_back(v);
  }
  const std::string deep = folder / "deep.tif";
  ASSERT_TRUE(WriteTiff(deep, [](TIFF* t) { SetBasicTiffFields(t, 2, 1, 3, 16, PHOTOMETRIC_RGB); }, samples));
  page = Load(deep, "Deep");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetComponentType(), TexturePageComponentType::UInt16);
  EXPECT_EQ(page->GetPixelType(), TexturePagePixelType::RGB);
  EXPECT_EQ(Components<uint16_t>(page), expected);

  // 32-bit float grey.
  Bytes floats;
  // A negative sample and one above 1 show that floats arrive without clamping or scaling.
  for (float f : {-1.5f, 0.25f, 3.0f}) PutFloatLE(floats, f);
  const std::string grey = folder / "grey.tiff";
  ASSERT_TRUE(WriteTiff(
      grey, [](TIFF* t) { SetBasicTiffFields(t, 3, 1, 1, 32, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP); }, floats));
  page = Load(grey, "Grey");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetComponentType(), TexturePageComponentType::Float32);
  EXPECT_EQ(page->GetPixelType(), TexturePagePixelType::R);
  EXPECT_EQ(Components<float>(page), (std::vector<float>{-1.5f, 0.25f, 3.0f}));
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(ImageFileReadingTest, TiledTiffWhoseSizeIsNoMultipleOfTheTileFillsThePageExactly) {
  // The page takes 3 x 2 tiles. The right column has 8 columns of real pixels and the bottom row 8
  // rows, so both edges need clipping when tiles are copied.
  const uint32_t width = 40, height = 24, tile = 16;
  const std::string path = folder / "tiled.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  SetBasicTiffFields(tiff, width, height, 2, 8, PHOTOMETRIC_MINISBLACK);
  // The second sample is declared as alpha that colour is not multiplied by. The page is then
  // expected as RG, with both samples unchanged.
  const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
  std::vector<uint8_t> expected(width * height * 2);
  for (uint32_t ty = 0; ty < height; ty += tile) {
    for (uint32_t tx = 0; tx < width; tx += tile) {
      // Pixels outside the page carry 0xEE: none of them may arrive.
      std::vector<uint8_t> buffer(tile * tile * 2, 0xEE);
      for (uint32_t y = ty; y < std::min(ty + tile, height); ++y)
        for (uint32_t x = tx; x < std::min(tx + tile, width); ++x)
          for (uint32_t k = 0; k < 2; ++k) {
            // The remainder keeps values at 229 or below, under the filler 0xEE (238), so a filler
            // byte in the page cannot pass for a pixel.
            const uint8_t v = uint8_t((x * 5 + y * 11 + k * 100) % 230);
            // The same sample has two positions. For x = 33, y = 17, k = 0 the tile starts at 32,
            // 16, so it goes to (1 x 16 + 1) x 2 = 34 in the buffer, and to (17 x 40 + 33) x 2 =
            // 1426 in the page.
            buffer[((y - ty) * tile + (x - tx)) * 2 + k] = v;
            expected[(y * width + x) * 2 + k] = v;
          }
      ASSERT_GE(TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0), 0);
    }
  }
  // Closing writes the directory and whatever is still buffered, so it must come before the load.
  TIFFClose(tiff);
  TexturePage* page = Load(path);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetPixelType(), TexturePagePixelType::RG);
  EXPECT_EQ(Components<uint8_t>(page), expected);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(ImageFileReadingTest, DeflateTiffReadsUnderEitherCompressionCode) {
  const uint32_t width = 12, height = 6;
  std::vector<uint8_t> expected(width * height * 3);
  // The values wrap at 256, as i x 7 passes 255 from i = 37 on.
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint8_t(i * 7);
  for (const uint16_t code : {uint16_t(COMPRESSION_ADOBE_DEFLATE), uint16_t(COMPRESSION_DEFLATE)}) {
    SCOPED_TRACE(code);
    const std::string path = folder / ("deflate" + std::to_string(code) + ".tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    SetBasicTiffFields(tiff, width, height, 3, 8, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, code);
    // The whole picture, 12 x 6 x 3 = 216 bytes, goes into strip 0.
    ASSERT_GE(TIFFWriteEncodedStrip(tiff, 0, expected.data(), tmsize_t(expected.size())), 0);
    // libtiff warns that 32946 is the older code; it is the one our writer uses.
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    TIFFClose(tiff);
    TIFFSetWarningHandler(warnings);
    // Both pages go into the same material, so the two passes need different names.
    TexturePage* page = Load(path, code == COMPRESSION_DEFLATE ? "Deflate" : "AdobeDeflate");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Components<uint8_t>(page), expected);
    EXPECT_EQ(TakeLog(), "");
  }
}

TEST_F(ImageFileReadingTest, TiffsTheRulesRefuseLeaveTheMaterialAsItWas) {
  TexturePage* old = material->AddTexturePage("Old", TexturePageType::Color, TexturePageComponentType::UInt8,
                                              TexturePagePixelType::R);
  // A palette image fails after its page was made; the page never reaches the material.
  const std::string palette = folder / "palette.tif";
  ASSERT_TRUE(WriteTiff(palette, [](TIFF* t) {
    SetBasicTiffFields(t, 2, 1, 1, 8, PHOTOMETRIC_PALETTE);
    static uint16_t map[256] = {};
    TIFFSetField(t, TIFFTAG_COLORMAP, map, map, map);
  }, Bytes{0, 1}));
  // Signed samples are refused before any page is made.
  const std::string signedSamples = folder / "signed.tif";
  ASSERT_TRUE(WriteTiff(
      signedSamples, [](TIFF* t) { SetBasicTiffFields(t, 2, 1, 1, 16, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT); },
      Bytes(4, '\1')));
  for (const std::string& path : {palette, signedSamples}) {
    EXPECT_EQ(Load(path), nullptr) << path;
    EXPECT_EQ(TakeLogLines(),
              (std::vector<std::string>{"ERROR: Failed to decode loaded TIFF file=\"" + path + "\"", Generic(path)}));
    // The earlier page must still be alone in the material, and the next check tells that it is
    // the same object.
    EXPECT_EQ(material->GetTexturePageCount(), 1u);
    EXPECT_EQ(material->GetTexturePageAtIndex(0), old);
  }
  int pagesMade = 0;
  // Calling the reader with its own page factory leaves the material out and shows when a refusal
  // happens: before the factory is called or after it.
  const ImagePageFactory counting = [&](TexturePageComponentType c, TexturePagePixelType p, uint32_t w, uint32_t h) {
    ++pagesMade;
    return CreateDetachedImagePage(c, p, w, h);
  };
  // The count is never reset, so the signed file has to come first: it must leave 0, and the
  // palette file then raises it to 1.
  EXPECT_EQ(ReadTIFFFile(signedSamples.c_str(), counting), nullptr);
  EXPECT_EQ(pagesMade, 0);
  EXPECT_EQ(ReadTIFFFile(palette.c_str(), counting), nullptr);
  EXPECT_EQ(pagesMade, 1);
}

TEST_F(ImageFileReadingTest, NullNamesAndPathsAreRefusedWithTheirLines) {
  const std::string png = File("small.png", SmallRgbPng());
  using Loader = TexturePage* (MeshvaneMaterial::*)(const char*, const char*, TexturePageType);
  // The three loaders share a signature, so pointers to members let one loop hold them all to the
  // same lines.
  for (Loader loader : {&MeshvaneMaterial::AddTexturePageFromFile, &MeshvaneMaterial::AddTexturePageFromPNG,
                        &MeshvaneMaterial::AddTexturePageFromTIFF}) {
    EXPECT_EQ((material.get()->*loader)(nullptr, png.c_str(), TexturePageType::Color), nullptr);
    EXPECT_EQ(TakeLog(), "ERROR: name is null\n");
    // A null path gives a single line: the loader returns before any decoding, and no generic
    // decoder's line follows.
    EXPECT_EQ((material.get()->*loader)("Name", nullptr, TexturePageType::Color), nullptr);
    EXPECT_EQ(TakeLog(), "ERROR: filename is null\n");
  }
  // The EXR loader names a null path in its own line; a null name meets the material's refusal.
  EXPECT_EQ(material->AddTexturePageFromEXR("Name", nullptr, TexturePageType::Color), nullptr);
  // One line is expected here, not two, because this loader is called directly and nothing falls
  // back to the generic decoder.
  EXPECT_EQ(TakeLog(), "ERROR: Failed to load image from file=\"(null)\".\n");
  const std::string exr = File("a.exr", ExrFile({{"B"}, {"G"}, {"R"}}, 0, 0, 1, 1, [](int, int, int) { return 0.5f; }));
  // The file is valid, so decoding succeeds and the null name is first refused when the page is
  // added. That gives the material's line and then the loader's.
  EXPECT_EQ(material->AddTexturePageFromEXR(nullptr, exr.c_str(), TexturePageType::Color), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: Name is NULL\nERROR: Failed to add texture page with name=(null) to material=Stone.\n");
  EXPECT_EQ(material->GetTexturePageCount(), 0u);
}
