// Writing texture pages to image files: every writer on every host format, read back through
// AddTexturePageFromFile with the formats the loader rules give; the file details each format
// promises; and writes that fail, which leave the old file and nothing else behind.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ImageFileFixtures.h"
#include "MessageLogCapture.h"
#include "ScratchFolder.h"
#include "TexturePageTestFormats.h"
#include "material/ImageFiles.h"
#include "material/MeshvaneMaterial.h"
#include "material/StbImage.h"

using namespace Meshvane;
using namespace imagetest;
using meshtest::ReadBytes;
using meshtest::ScratchFolder;
using meshtest::WriteBytes;

namespace {

using C = TexturePageComponentType;
using P = TexturePagePixelType;
using Color = MeshvaneColorRGBA<float>;

constexpr C kComponentTypes[] = {C::UInt8, C::UInt16, C::Float32};
constexpr P kPixelTypes[] = {P::R, P::RG, P::RGB, P::RGBA};

// Orders the component types by precision, so that RoundTrip can tell whether a write narrows the
// samples. A UInt16 page going to an 8-bit file gives 0 < 1 and counts as narrowed; a UInt8 page
// going to Float32 gives 2 < 0, which is false.
int Rank(C type) { return type == C::UInt8 ? 0 : type == C::UInt16 ? 1 : 2; }

// How closely the file must match. Exact compares stored bits, Half allows the rounding of a
// 16-bit float, and Rgbe allows an error in proportion to the largest colour of the pixel.
enum class Precision { Exact, Half, Rgbe };

// One way to write a page, and what reading the file back must give.
struct Writer {
  std::string name;
  std::string extension;
  // False for writers whose lambda ignores its last argument; the round trip test then skips the
  // dithered pass.
  bool takesDither;
  std::function<C(C)> fileType;  // the component type the file holds for a page of this type
  // The loaded pixel type can differ from that of the page: a BMP or HDR file comes back as RGB
  // even when the page was R or RGBA.
  std::function<P(P)> loadedPixelType;
  std::function<bool(TexturePage&, const std::string&, bool)> write;
  Precision precision = Precision::Exact;
};

std::vector<Writer> Writers() {
  auto same = [](P p) { return p; };
  auto colourOnly = [](P) { return P::RGB; };
  // An EXR page comes back with three colours, plus alpha if the page had it. R therefore loads as
  // RGB, and RG as RGBA.
  auto exr = [](P p) { return p == P::RG || p == P::RGBA ? P::RGBA : P::RGB; };
  auto eightBits = [](C) { return C::UInt8; };
  std::vector<Writer> writers = {
      {"PNG8", ".png", true, eightBits, same, [](TexturePage& p, const std::string& f, bool d) { return p.WritePNG(f.c_str(), 8, d); }},
      {"PNG16", ".png", true, [](C c) { return c == C::UInt8 ? C::UInt8 : C::UInt16; }, same,
       [](TexturePage& p, const std::string& f, bool d) { return p.WritePNG(f.c_str(), 16, d); }},
      {"BMP", ".bmp", true, eightBits, colourOnly, [](TexturePage& p, const std::string& f, bool d) { return p.WriteBMP(f.c_str(), d); }},
      {"TGA", ".tga", true, eightBits, same, [](TexturePage& p, const std::string& f, bool d) { return p.WriteTGA(f.c_str(), d); }},
      {"HDR", ".hdr", false, [](C) { return C::Float32; }, colourOnly,
       [](TexturePage& p, const std::string& f, bool) { return p.WriteHDR(f.c_str()); }, Precision::Rgbe},
      {"EXR16", ".exr", false, [](C) { return C::Float32; }, exr,
       [](TexturePage& p, const std::string& f, bool) { return p.WriteEXR(f.c_str(), 16); }, Precision::Half},
      {"EXR32", ".exr", false, [](C) { return C::Float32; }, exr,
       [](TexturePage& p, const std::string& f, bool) { return p.WriteEXR(f.c_str(), 32); }},
  };
  // JPEG is not in this list because it is lossy, while these files are compared bit by bit. It
  // has its own check in TiffTagsAndJpegCompression.
  const std::pair<const char*, TIFFCompressionType> compressions[] = {
      {"None", TIFFCompressionType::None}, {"Deflate", TIFFCompressionType::Deflate}, {"LZW", TIFFCompressionType::LZW}};
  for (const auto& [name, compression] : compressions) {
    // Three compressions by three requested types add nine writers to the seven above. The
    // requested type alone decides what the file holds, whatever the type of the page.
    for (C requested : kComponentTypes) {
      writers.push_back({std::string("TIFF") + name + "_as" + std::to_string(int(requested)),
                         ".tif", true, [requested](C) { return requested; }, same,
                         [requested, compression](TexturePage& p, const std::string& f, bool d) {
                           // Associated alpha: the RGBA reader keeps such samples as they are.
                           return p.WriteTIFF(f.c_str(), requested, compression, true, d);
                         }});
    }
  }
  return writers;
}

// The colour channel (0 r .. 3 a) behind each component of a pixel type, and the stored
// component of a page of pixel type `source` that holds that channel.
std::vector<int> ChannelsOf(P type) { return pagetest::StoredChannels(type); }
// Lets a page with fewer components be compared with a wider loaded one. For an RG page loaded as
// RGBA, channels 0, 1 and 2 all map to component 0, the grey value, and channel 3 maps to
// component 1.
int StoredComponentOf(P source, int channel) {
  switch (source) {
    case P::R: return 0;
    case P::RG: return channel == 3 ? 1 : 0;
    default: return channel;
  }
}

// Each test gets its own folder and material. Several round trips in one test share both, so file
// names and page names must differ between calls.
class ImageFileWritingTest : public meshtest::LogTest {
 protected:
  ImageFileWritingTest() { material->SetName("Stone"); }

  // Writes `page`, reads the file back and checks every component of every pixel.
  void RoundTrip(const Writer& writer, TexturePage& page, bool dither, const std::string& label) {
    SCOPED_TRACE(label);
    // The label doubles as the file name, so callers must pass a different one for each
    // combination to keep the files apart.
    const std::string path = folder / (label + writer.extension);
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // combination.
    ASSERT_TRUE(writer.write(page, path, dither));
    const std::string name = "Read" + std::to_string(++_loaded);
    TexturePage* read = material->AddTexturePageFromFile(name.c_str(), path.c_str(), TexturePageType::Color);
    ASSERT_NE(read, nullptr) << JoinLogLines();
    const C fileType = writer.fileType(page.GetComponentType());
    const P loadedPixel = writer.loadedPixelType(page.GetPixelType());
    EXPECT_EQ(read->GetComponentType(), fileType);
    ASSERT_EQ(read->GetPixelType(), loadedPixel);
    ASSERT_EQ(read->GetWidth(), page.GetWidth());
    ASSERT_EQ(read->GetHeight(), page.GetHeight());

    // What the file was written from: the page, or its dithered conversion.
    std::shared_ptr<TexturePage> converted;
    const TexturePage* source = &page;
    // Dithering is expected only when the file holds less precision than the page. A Float32 page
    // written to PNG8 is compared with its dithered conversion, but a UInt8 page written to a
    // Float32 TIFF is compared with itself, even when dithering was asked for.
    if (dither && writer.takesDither && Rank(fileType) < Rank(page.GetComponentType())) {
      converted = CreateConvertedTexturePage(page, fileType, true);
      ASSERT_NE(converted, nullptr);
      source = converted.get();
      // Dithering moves some pixels off the plain conversion, so a file that matches the dithered
      // page was written from it.
      const std::shared_ptr<TexturePage> plain = CreateConvertedTexturePage(page, fileType, false);
      // The size filled in here serves for both buffers, because the two conversions come from the
      // same page and have the same format.
      uint64_t size = 0;
      const void* plainBytes = plain->GetData(&size);
      EXPECT_NE(std::memcmp(plainBytes, converted->GetData(), size), 0);
    }
    const std::vector<int> channels = ChannelsOf(loadedPixel);
    int mismatches = 0;
    for (uint32_t y = 0; y < page.GetHeight(); ++y) {
      for (uint32_t x = 0; x < page.GetWidth(); ++x) {
        const uint64_t index = uint64_t(y) * page.GetWidth() + x;
        const Color colour = source->GetPixel(x, y);
        const std::vector<pagetest::StoredBits> loaded = pagetest::StoredPixelAt(*read, index);
        // The largest colour sets the tolerance for Radiance files. Alpha is left out, since it
        // takes no part in the shared exponent.
        float largest = 0.0f;
        for (int channel : {0, 1, 2}) largest = std::max(largest, pagetest::Channel(colour, channel));
        for (size_t k = 0; k < channels.size(); ++k) {
          const int channel = channels[k];
          float value = pagetest::Channel(colour, channel);
          pagetest::StoredBits expected;
          // When the types agree, the stored bits are taken as they are, so no rounding through
          // float can hide or cause a difference. Otherwise the expected bits are worked out from
          // the colour value. The lookup uses the pixel type of the source, which can have fewer
          // components than the loaded page.
          if (source->GetComponentType() == fileType)
            expected = pagetest::StoredPixelAt(*source, index)[size_t(StoredComponentOf(source->GetPixelType(), channel))];
          else
            expected = pagetest::ExpectedStoredComponent(fileType, value);
          bool same = loaded[k] == expected;
          const float got = pagetest::ComponentToColor(fileType, loaded[k]);
          if (writer.precision == Precision::Half) {
            // A half float has 10 fraction bits, so rounding to nearest is off by at most 2^-11 of
            // the value. The added 2^-24 is the smallest half subnormal and covers values near
            // zero, where a relative bound would be too tight. A value of 1.0 may differ by about
            // 0.00049.
            same = std::fabs(got - value) <= std::fabs(value) * 0x1p-11f + 0x1p-24f;
          } else if (writer.precision == Precision::Rgbe) {
            // Radiance shares one exponent between the colours and cannot store a negative one.
            value = std::max(value, 0.0f);
            // All three colours are scaled by the exponent of the largest, so a small component
            // can be off by as much as a large one. With a largest colour of 0.5, each may differ
            // by 0.5 / 128, about 0.0039.
            same = std::fabs(got - value) <= std::max(largest, 0.0f) * 0x1p-7f;
          }
          // Only the first three mismatches are printed in detail, so a wholly wrong file does not
          // flood the output. Counting goes on, and the check after the loops fails on the total.
          if (!same && ++mismatches <= 3)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") component " << k << ": read " << got << " (bits "
                          << loaded[k] << "), expected " << value << " (bits " << expected << ")";
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(TakeLog(), "");
  }

  ScratchFolder folder;
  std::shared_ptr<MeshvaneMaterial> material = std::make_shared<MeshvaneMaterial>();

 private:
  // Raised before each use, so the first page is Read1 and no two loads in a test share a name.
  int _loaded = 0;
};

// The names of the channels of an EXR file's list, in file order, with their stored types.
std::vector<std::pair<std::string, int>> ExrChannels(const Bytes& file) {
  // The length is given because the key holds zero bytes; without it the string would end after
  // the first word. 8 letters, a zero, 6 letters and a zero make 16.
  const std::string key = std::string("channels\0chlist\0", 16);
  size_t at = file.find(key);
  std::vector<std::pair<std::string, int>> channels;
  // A file without a channel list gives an empty result, which fails the caller's comparison.
  if (at == std::string::npos) return channels;
  // Steps over the key and the four-byte attribute size, to the first channel name.
  at += key.size() + 4;
  // Each entry is a zero-terminated name followed by 16 bytes: the sample type, a flag with
  // padding, and two sampling steps, four bytes each. An empty name ends the list.
  while (at < file.size() && file[at] != '\0') {
    const std::string name = file.c_str() + at;
    at += name.size() + 1;
    // The type is a little-endian integer, so its first byte is enough for small values: 1 is half
    // and 2 is float.
    channels.emplace_back(name, int(uint8_t(file[at])));
    at += 16;
  }
  return channels;
}

// Returns 0xffff if the file cannot be opened or the tag is not found, a value that none of the
// checks expects. Use it only for tags that libtiff returns as one 16-bit value, and for the extra
// samples tag.
uint16_t TiffShortTag(const std::string& path, uint32_t tag) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return 0xffff;
  uint16_t value = 0xffff;
  // For this tag libtiff returns a count and a pointer to an array that belongs to the open file,
  // so the value must be copied before TIFFClose. Any count but one leaves 0xffff.
  if (tag == TIFFTAG_EXTRASAMPLES) {
    uint16_t count = 0;
    uint16_t* values = nullptr;
    if (TIFFGetField(tiff, tag, &count, &values) && count == 1) value = values[0];
  } else {
    TIFFGetField(tiff, tag, &value);
  }
  TIFFClose(tiff);
  return value;
}

}  // namespace

// Sixteen writers on twelve page formats, with a second, dithered pass for the thirteen that take
// it, make 348 files. All of them go through RoundTrip.
TEST_F(ImageFileWritingTest, EveryWriterOnEveryFormatReadsBackByTheLoaderRules) {
  for (const Writer& writer : Writers()) {
    for (C component : kComponentTypes) {
      for (P pixel : kPixelTypes) {
        std::shared_ptr<TexturePage> page = PatternPage(component, pixel, 16, 16);
        for (bool dither : {false, true}) {
          if (dither && !writer.takesDither) continue;
          RoundTrip(writer, *page, dither,
                    writer.name + "_" + std::to_string(int(component)) + "_" + std::to_string(int(pixel)) +
                        (dither ? "_dither" : ""));
        }
      }
    }
  }
}

TEST_F(ImageFileWritingTest, PngFilesCarryTheirColourTypeDepthAndTextChunks) {
  // The numbers are the PNG colour types: 0 grey, 4 grey with alpha, 2 true colour and 6 true
  // colour with alpha.
  const std::pair<P, int> colourTypes[] = {{P::R, 0}, {P::RG, 4}, {P::RGB, 2}, {P::RGBA, 6}};
  for (const auto& [pixel, colourType] : colourTypes) {
    for (C component : kComponentTypes) {
      for (uint32_t bits : {8u, 16u}) {
        std::shared_ptr<TexturePage> page = PatternPage(component, pixel, 16, 2);
        const std::string path = folder / "page.png";
        ASSERT_TRUE(page->WritePNG(path.c_str(), bits, false));
        // The offsets used below follow from the fixed start of a PNG: 8 signature bytes, 4 of
        // chunk length, 4 of chunk type, and 4 each for width and height put the bit depth at byte
        // 24 and the colour type at byte 25.
        const Bytes file = ReadBytes(path);
        // A UInt8 page asked for 16 bits is written at its own depth.
        EXPECT_EQ(int(file[24]), component == C::UInt8 ? 8 : int(bits));
        EXPECT_EQ(int(file[25]), colourType);
        // A text chunk separates keyword and text by a zero byte, so the explicit lengths are
        // needed to keep what follows it.
        EXPECT_NE(file.find(PngChunk("tEXt", std::string("Author\0Meshvane", 15))), std::string::npos);
        EXPECT_NE(file.find(PngChunk("tEXt", std::string("Description\0https://meshvane.example/", 37))),
                  std::string::npos);
      }
    }
  }
  // 16-bit samples go out most significant byte first, and the page is only read.
  std::shared_ptr<TexturePage> deep = PatternPage(C::UInt16, P::RGBA, 16, 16);
  // 16 x 16 pixels of four 16-bit samples are 2048 bytes. They are copied before the write, so a
  // writer that swapped bytes in the page itself would be noticed.
  const Bytes before(static_cast<const char*>(deep->GetData()), 16 * 16 * 8);
  const std::string path = folder / "deep.png";
  ASSERT_TRUE(deep->WritePNG(path.c_str(), 16, false));
  EXPECT_EQ(Bytes(static_cast<const char*>(deep->GetData()), before.size()), before);
  uint32_t width, height, depth, components;
  unsigned char* pixels = nullptr;
  ASSERT_EQ(ReadPNGFile(path.c_str(), &width, &height, &depth, &components, &pixels), 0);
  Bytes bigEndian;
  // The host order here is least significant byte first, so a sample 0x1234 lies in memory as 34
  // 12 and must come out of the file as 12 34.
  for (size_t i = 0; i < before.size(); i += 2) bigEndian += Bytes{before[i + 1], before[i]};
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(pixels), before.size()), bigEndian);
  // The reader hands over a malloc'ed buffer, which the caller must free.
  std::free(pixels);
  EXPECT_EQ(TakeLog(), "");
}

// Decodes through DecodeImageStream directly instead of AddTexturePageFromFile, so an error shared
// by the PNG writer and the PNG loader would still show.
TEST_F(ImageFileWritingTest, PngWeWriteDecodesToThePageInTheGenericDecoderToo) {
  for (P pixel : kPixelTypes) {
    std::shared_ptr<TexturePage> page = PatternPage(C::UInt8, pixel, 16, 16);
    const std::string path = folder / "cross.png";
    ASSERT_TRUE(page->WritePNG(path.c_str(), 8, false));
    DecodedImage image;
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_TRUE(DecodeImageStream(file, image));
    // The caller opens and closes the stream; the decoded pixels are used after it is closed.
    fclose(file);
    EXPECT_EQ(image.Components, page->GetComponentCount());
    EXPECT_FALSE(image.IsFloat);
    EXPECT_EQ(Bytes(static_cast<const char*>(image.Pixels), 16 * 16 * image.Components),
              Bytes(static_cast<const char*>(page->GetData()), 16 * 16 * page->GetBytesPerPixel()));
  }
}

TEST_F(ImageFileWritingTest, PngRequestsTheBodyRefuses) {
  std::shared_ptr<TexturePage> page = PatternPage(C::Float32, P::RGBA, 16, 16);
  const std::string path = folder / "never.png";
  // The two Float32 calls differ only in the second member of the braces. With true the refusal is
  // logged, with false it is silent, and neither may create the file.
  EXPECT_FALSE(WriteTexturePagePNG(*page, path.c_str(), {C::Float32, true}, false));
  EXPECT_EQ(TakeLog(), "ERROR: Cannot upsample PNG to Float32.\n");
  EXPECT_FALSE(WriteTexturePagePNG(*page, path.c_str(), {C::Float32, false}, false));
  EXPECT_FALSE(page->WritePNG(path.c_str(), 12, false));
  // Integer index pages have no PNG form, so even a valid bit depth is refused, again without a
  // message.
  std::shared_ptr<TexturePage> indices =
      std::make_shared<TexturePageUInt32R>(TexturePageType::MeshID);
  indices->Allocate(16, 16);
  EXPECT_FALSE(indices->WritePNG(path.c_str(), 8, false));
  EXPECT_EQ(TakeLog(), "");
  EXPECT_TRUE(folder.Entries().empty());
}

TEST_F(ImageFileWritingTest, EightBitFormatsAndRadianceStoreWhatTheirFormatsPromise) {
  std::shared_ptr<TexturePage> rgba = PatternPage(C::UInt8, P::RGBA, 16, 16);
  const std::string bmp = folder / "page.bmp";
  ASSERT_TRUE(rgba->WriteBMP(bmp.c_str(), false));
  // The length of 2 is needed because the second byte is zero. The page has alpha, but the file
  // keeps only three bytes a pixel.
  EXPECT_EQ(ReadBytes(bmp).substr(28, 2), Bytes("\x18\x00", 2));  // 24 bits a pixel
  const std::string tga = folder / "page.tga";
  ASSERT_TRUE(rgba->WriteTGA(tga.c_str(), false));
  EXPECT_EQ(int(ReadBytes(tga)[2]), 10);  // run-length encoded true colour
  // 32 bits a pixel show that TGA, unlike BMP, keeps the alpha of the page.
  EXPECT_EQ(int(ReadBytes(tga)[16]), 32);

  // Radiance cannot store what is negative or not finite: such components become 0, and the
  // largest value RGBE holds stands for anything larger.
  std::shared_ptr<TexturePage> odd = CreateTexturePage(TexturePageType::Color, C::Float32, P::RGB);
  odd->Allocate(4, 1);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Four pixels of three components. The odd values stand beside ordinary ones, so the test also
  // shows that replacing one component leaves its neighbours in the pixel usable.
  const float values[12] = {-1.0f, 0.5f, 0.25f, nan, 1.0f, -inf, inf, 0.0f, 0.0f, 3e38f, 2.0f, 1.0f};
  std::memcpy(odd->GetData(), values, sizeof values);
  const std::string hdr = folder / "odd.hdr";
  ASSERT_TRUE(odd->WriteHDR(hdr.c_str()));
  TexturePage* read = material->AddTexturePageFromFile("Odd", hdr.c_str(), TexturePageType::Color);
  ASSERT_NE(read, nullptr);
  const float* got = static_cast<const float*>(read->GetData());
  // Exact comparison works here because the values left are powers of two, which RGBE holds
  // without rounding: 0.5 and 0.25 become 128 and 64 under one exponent.
  EXPECT_EQ(std::vector<float>(got, got + 6), (std::vector<float>{0.0f, 0.5f, 0.25f, 0.0f, 1.0f, 0.0f}));
  // Index 6 is the red of the third pixel, which was infinite, and index 9 the red of the fourth,
  // which was 3e38. The largest RGBE value is about 1.7e38, so both must come back above 1e38 but
  // need not equal what was written.
  EXPECT_GT(got[6], 1e38f);
  EXPECT_TRUE(std::isfinite(got[6]));
  EXPECT_GT(got[9], 1e38f);
  EXPECT_EQ(TakeLog(), "");
}

// stb_image_write keeps a TGA side in 16 bits and sizes and indexes in int arithmetic: a page
// beyond that would give a wrong file reported as written, so it is refused before any file.
TEST_F(ImageFileWritingTest, PagesTooLargeForTheStbFormatsAreRefused) {
  struct Case {
    StbImageFormat format;
    uint32_t width, height, components;
    bool takes;
  };
  // The pairs sit on either side of a limit. BMP counts three bytes a pixel whatever the page has:
  // 26000 x 26000 x 3 is 2,028,000,000 and fits an int, but 27000 x 27000 x 3 is 2,187,000,000 and
  // does not. HDR at 32768 x 32768 x 2 is 2^31, one more than an int holds. TGA at 65535 x 65535
  // passes the side limit but fails on the product.
  const Case cases[] = {
      {StbImageFormat::TGA, 65535, 16, 4, true},      {StbImageFormat::TGA, 65536, 1, 1, false},
      {StbImageFormat::TGA, 1, 65536, 1, false},      {StbImageFormat::TGA, 65535, 65535, 1, false},
      {StbImageFormat::BMP, 26000, 26000, 4, true},   {StbImageFormat::BMP, 27000, 27000, 1, false},
      {StbImageFormat::HDR, 32768, 32768, 1, true},   {StbImageFormat::HDR, 32768, 32768, 2, false},
      {StbImageFormat::HDR, 0xFFFFFFFF, 1, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StbImageWriterTakes(c.format, c.width, c.height, c.components), c.takes)
        << int(c.format) << " " << c.width << " x " << c.height << " x " << c.components;

  // One pixel past the largest 16-bit side, and one exactly on it, to show that the real writer
  // applies the same limit as the table above.
  std::shared_ptr<TexturePage> wide = PatternPage(C::UInt8, P::R, 65536, 1);
  std::shared_ptr<TexturePage> widest = PatternPage(C::UInt8, P::R, 65535, 1);
  const std::string path = folder / "wide.tga";
  EXPECT_FALSE(wide->WriteTGA(path.c_str(), false));
  EXPECT_EQ(TakeLog(), "ERROR: Meshvane failed to write file \"" + path + "\": the page is too large for the format\n");
  EXPECT_TRUE(folder.Entries().empty());
  ASSERT_TRUE(widest->WriteTGA(path.c_str(), false));
  TexturePage* read = material->AddTexturePageFromFile("Wide", path.c_str(), TexturePageType::Color);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetWidth(), 65535u);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(ImageFileWritingTest, ExrFilesListTheirChannelsAlphaFirstAndRefuseSmallPages) {
  for (P pixel : kPixelTypes) {
    // Each pass writes over the same file, so the list read below must come from the latest write.
    for (uint32_t bits : {16u, 32u}) {
      std::shared_ptr<TexturePage> page = PatternPage(C::UInt8, pixel, 16, 16);
      const std::string path = folder / "page.exr";
      ASSERT_TRUE(page->WriteEXR(path.c_str(), bits));
      const int stored = bits == 16 ? 1 : 2;
      const bool alpha = pixel == P::RG || pixel == P::RGBA;
      std::vector<std::pair<std::string, int>> expected;
      // EXR keeps its channels in alphabetical order. R and RGB pages give B, G, R, while RG and
      // RGBA pages put A in front. Comparing whole vectors checks order, names and sample types
      // together.
      for (const char* name : {"A", "B", "G", "R"})
        if (alpha || name[0] != 'A') expected.emplace_back(name, stored);
      EXPECT_EQ(ExrChannels(ReadBytes(path)), expected);
    }
  }
  // Each page is one pixel short on one side only, which shows that width and height are both
  // checked. 16 x 16 was accepted above.
  std::shared_ptr<TexturePage> narrow = PatternPage(C::Float32, P::RGBA, 15, 64);
  std::shared_ptr<TexturePage> flat = PatternPage(C::Float32, P::RGBA, 64, 15);
  EXPECT_FALSE(narrow->WriteEXR((folder / "narrow.exr").c_str(), 32));
  EXPECT_FALSE(flat->WriteEXR((folder / "flat.exr").c_str(), 16));
  EXPECT_EQ(TakeLog(), "");
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"page.exr"});
}

TEST_F(ImageFileWritingTest, TiffTagsAndJpegCompression) {
  std::shared_ptr<TexturePage> rgba = PatternPage(C::UInt8, P::RGBA, 16, 16);
  const std::string associated = folder / "associated.tif", separate = folder / "separate.tif";
  ASSERT_TRUE(rgba->WriteTIFF(associated.c_str(), C::UInt8, TIFFCompressionType::None, true, false));
  ASSERT_TRUE(rgba->WriteTIFF(separate.c_str(), C::UInt8, TIFFCompressionType::None, false, false));
  // The two files differ only in the associated alpha argument, so the tag must come from it.
  EXPECT_EQ(TiffShortTag(associated, TIFFTAG_EXTRASAMPLES), EXTRASAMPLE_ASSOCALPHA);
  EXPECT_EQ(TiffShortTag(separate, TIFFTAG_EXTRASAMPLES), EXTRASAMPLE_UNASSALPHA);
  // Unassociated 8-bit alpha reaches the page through libtiff's RGBA reader, which premultiplies.
  TexturePage* read = material->AddTexturePageFromFile("Separate", separate.c_str(), TexturePageType::Color);
  ASSERT_NE(read, nullptr);
  const uint8_t* original = static_cast<const uint8_t*>(rgba->GetData());
  const uint8_t* premultiplied = static_cast<const uint8_t*>(read->GetData());
  for (int i = 0; i < 16 * 16; ++i) {
    const int a = original[4 * i + 3];
    // Adding 127 rounds the integer division to nearest. A red of 200 with alpha 128 gives (25600
    // + 127) / 255 = 100. The tolerance of 1 allows for a reader that rounds differently.
    EXPECT_NEAR(premultiplied[4 * i], (original[4 * i] * a + 127) / 255, 1) << i;
    EXPECT_EQ(premultiplied[4 * i + 3], a);
  }

  std::shared_ptr<TexturePage> bytes = PatternPage(C::UInt8, P::RGB, 16, 16);
  const std::string widened = folder / "widened.tif";
  // The requested type may be wider than the page: 8-bit samples are stored as 32-bit floats.
  ASSERT_TRUE(bytes->WriteTIFF(widened.c_str(), C::Float32, TIFFCompressionType::Deflate, false, false));
  EXPECT_EQ(TiffShortTag(widened, TIFFTAG_SAMPLEFORMAT), SAMPLEFORMAT_IEEEFP);
  EXPECT_EQ(TiffShortTag(widened, TIFFTAG_BITSPERSAMPLE), 32);
  EXPECT_EQ(TiffShortTag(widened, TIFFTAG_COMPRESSION), COMPRESSION_DEFLATE);
  // libtiff has two deflate codes, and this pins the one meant by the check above: 32946, not the
  // Adobe code 8.
  EXPECT_EQ(COMPRESSION_DEFLATE, 32946);

  // JPEG: one lossy strip for 8-bit pages, nothing at all for others.
  std::shared_ptr<TexturePage> smooth = CreateTexturePage(TexturePageType::Color, C::UInt8, P::RGB);
  smooth->Allocate(32, 16);
  // Dividing by 31 and 15 makes the ramps run from 0 to 1 exactly across the page. Gentle slopes
  // without edges keep the JPEG loss small enough to bound.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) smooth->SetPixel(x, y, Color(x / 31.0f, y / 15.0f, 0.5f, 1.0f));
  const std::string jpeg = folder / "smooth.tif";
  ASSERT_TRUE(smooth->WriteTIFF(jpeg.c_str(), C::UInt8, TIFFCompressionType::JPEG, false, false));
  EXPECT_EQ(TiffShortTag(jpeg, TIFFTAG_COMPRESSION), COMPRESSION_JPEG);
  read = material->AddTexturePageFromFile("Smooth", jpeg.c_str(), TexturePageType::Color);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetPixelType(), P::RGB);
  const uint8_t* a = static_cast<const uint8_t*>(smooth->GetData());
  const uint8_t* b = static_cast<const uint8_t*>(read->GetData());
  int worst = 0;
  // Takes the largest difference over all 1536 samples, so one bad sample fails the test even if
  // the average is good.
  for (int i = 0; i < 32 * 16 * 3; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  EXPECT_LE(worst, 12) << "JPEG at libtiff's default quality on a smooth ramp";

  // The two refusals have different causes: first the page itself is 16-bit, then an 8-bit page is
  // asked for as 16-bit. Both are silent.
  std::shared_ptr<TexturePage> deep = PatternPage(C::UInt16, P::RGB, 16, 16);
  EXPECT_FALSE(deep->WriteTIFF((folder / "deep.tif").c_str(), C::UInt16, TIFFCompressionType::JPEG, false, false));
  EXPECT_FALSE(bytes->WriteTIFF((folder / "asked.tif").c_str(), C::UInt16, TIFFCompressionType::JPEG, false, false));
  EXPECT_EQ(TakeLog(), "");
  // Unsupported component types, unlike the JPEG refusals, are logged with their numeric value.
  EXPECT_FALSE(bytes->WriteTIFF((folder / "odd.tif").c_str(), C::UInt32, TIFFCompressionType::None, false, false));
  EXPECT_FALSE(bytes->WriteTIFF((folder / "odd.tif").c_str(), C(7), TIFFCompressionType::None, false, false));
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"ERROR: Cannot write TIFF with component type=10.",
                                                      "ERROR: Cannot write TIFF with component type=7."}));
  // The names deep.tif, asked.tif and odd.tif must be absent: a refused write creates no file.
  EXPECT_EQ(folder.Entries(), (std::set<std::string>{"associated.tif", "separate.tif", "smooth.tif", "widened.tif"}));
}

TEST_F(ImageFileWritingTest, NullPathsAndPagesWithoutPixelsWriteNothing) {
  // Created but never allocated, so it has a format and no pixels.
  std::shared_ptr<TexturePage> empty = CreateTexturePage(TexturePageType::Color, C::UInt8, P::RGBA);
  std::shared_ptr<TexturePage> full = PatternPage(C::UInt8, P::RGBA, 16, 16);
  const std::string path = folder / "never";
  // Each pass has just one thing wrong: the empty page gets a usable path, and the full page gets
  // a null one. A refusal therefore has a single cause.
  for (TexturePage* page : {empty.get(), full.get()}) {
    const char* target = page == full.get() ? nullptr : path.c_str();
    EXPECT_FALSE(page->WritePNG(target, 8, false));
    EXPECT_FALSE(page->WriteBMP(target, false));
    EXPECT_FALSE(page->WriteTGA(target, false));
    EXPECT_FALSE(page->WriteHDR(target));
    EXPECT_FALSE(page->WriteEXR(target, 16));
    EXPECT_FALSE(page->WriteTIFF(target, C::UInt8, TIFFCompressionType::None, false, false));
  }
  EXPECT_EQ(TakeLog(), "");
  EXPECT_TRUE(folder.Entries().empty());
}

namespace {

// Each writer on a page of noise, which no compression shrinks below a few kilobytes.
std::vector<std::pair<std::string, std::function<bool(TexturePage&, const char*)>>> NoiseWriters() {
  // The first member serves as the file extension and also picks the expected messages, since EXR
  // reports a failed open differently.
  return {
      {"png", [](TexturePage& p, const char* f) { return p.WritePNG(f, 16, false); }},
      {"bmp", [](TexturePage& p, const char* f) { return p.WriteBMP(f, false); }},
      {"tga", [](TexturePage& p, const char* f) { return p.WriteTGA(f, false); }},
      {"hdr", [](TexturePage& p, const char* f) { return p.WriteHDR(f); }},
      {"exr", [](TexturePage& p, const char* f) { return p.WriteEXR(f, 32); }},
      {"tif", [](TexturePage& p, const char* f) { return p.WriteTIFF(f, C::UInt16, TIFFCompressionType::Deflate, false, false); }},
  };
}

// The noise is the same on every run, so file sizes and results do not vary.
std::shared_ptr<TexturePage> NoisePage() {
  std::shared_ptr<TexturePage> page = CreateTexturePage(TexturePageType::Color, C::UInt16, P::RGBA);
  page->Allocate(64, 64);
  uint32_t state = 1;
  auto* samples = static_cast<uint16_t*>(page->GetData());
  for (int i = 0; i < 64 * 64 * 4; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition. The lowest 8 bits of such a generator
    // repeat quickly and would compress, so they are dropped. From state 1 the next state is
    // 2745024, and the first sample is 2745024 >> 8 = 10722.
    state = state * 214013u + 2531011u;
    samples[i] = uint16_t(state >> 8);
  }
  return page;
}

}  // namespace

TEST_F(ImageFileWritingTest, AWriteThatCannotFinishLeavesTheOldFileAndNothingElse) {
  std::shared_ptr<TexturePage> page = NoisePage();
  for (const auto& [extension, write] : NoiseWriters()) {
    SCOPED_TRACE(extension);
    // A folder that does not exist.
    const std::string missing = folder / ("missing/page." + extension);
    EXPECT_FALSE(write(*page, missing.c_str()));
    // The EXR encoder reports the failed open itself, before the general message, so two lines are
    // expected in that order. The other formats give only the general one.
    EXPECT_EQ(TakeLog(), extension == "exr"
                             ? "ERROR: Failed to write EXR image to '" + missing + "' (Cannot write a file.)\n"
                               "ERROR: Meshvane failed to write file \"" + missing + "\"\n"
                             : "ERROR: Meshvane failed to write file \"" + missing + "\"\n");

    // A file-size limit cuts the write off part way.
    const std::string path = folder / ("page." + extension);
    // The known old content shows whether a failed write truncated or replaced the target.
    WriteBytes(path, "keep me");
    // The limit must stay below the size of every output. The smallest uncompressed one, the BMP,
    // has 64 x 64 x 3 = 12288 bytes of pixels, so the write starts but cannot finish.
    EXPECT_FALSE(meshtest::WithFileSizeLimit(4096, [&] { return write(*page, path.c_str()); }));
    EXPECT_EQ(TakeLog(), "ERROR: Meshvane failed to write file \"" + path + "\"\n");
    EXPECT_EQ(ReadBytes(path), "keep me");
    // Any partial or temporary file left behind would appear as a second entry.
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"page." + extension});
    // Cleared so that the next format again finds only its own file in the folder.
    std::filesystem::remove(path);
  }
}

TEST_F(ImageFileWritingTest, ATargetThatIsNoRegularFileIsRefused) {
  std::shared_ptr<TexturePage> page = PatternPage(C::UInt8, P::RGB, 16, 16);
  // The name has a normal image extension, so only the kind of the target can be the reason for
  // the refusal.
  const std::string directory = folder / "folder.png";
  std::filesystem::create_directory(directory);
  EXPECT_FALSE(page->WritePNG(directory.c_str(), 8, false));
  // This refusal has its own message, not the general failure text, and the directory must still
  // be there afterwards.
  EXPECT_EQ(TakeLog(), "ERROR: Meshvane will not replace \"" + directory + "\": it is not a regular file.\n");
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"folder.png"});
}
