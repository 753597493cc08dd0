// Hostile image files, built in code: every format truncated at every byte, sides of zero, sizes
// past the page cap in files of a few bytes, wrong magic numbers and broken checksums, and the
// header fields each format's decoder trusts. Each file gives its loader's lines and null (or,
// where a decoder accepts what is left, a page of the right size), leaves the material as it was,
// and never asks the budget for more than the cap.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ImageFileFixtures.h"
#include "MessageLogCapture.h"
#include "ScratchFolder.h"
#include "material/ImageFileLimits.h"
#include "material/ImageFiles.h"
#include "material/MeshvaneMaterial.h"

using namespace Meshvane;
using namespace imagetest;
using meshtest::ReadBytes;
using meshtest::ScratchFolder;
using meshtest::WriteBytes;

namespace {

using C = TexturePageComponentType;
using P = TexturePagePixelType;

class ImageFileHostileTest : public meshtest::LogTest {
 protected:
  // The decoders print nothing of their own: the library's lines are the report.
  void SetUp() override {
    LogTest::SetUp();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    SetImagePageByteCap(0);
    LogTest::TearDown();
  }

  // The lines a refused file of this name gives: its loader's (none for the generic decoder's
  // formats), then the generic decoder's.
  static std::vector<std::string> RefusalLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string extension = path.substr(path.rfind('.'));
    if (extension == ".png") lines.push_back("ERROR: Failed to load PNG from file=\"" + path + "\"");
    if (extension == ".tif") lines.push_back("ERROR: Failed to decode loaded TIFF file=\"" + path + "\"");
    lines.push_back("ERROR: Failed to load image from file=\"" + path + "\".");
    return lines;
  }

  // Loads `bytes` as `name` into a material that holds one page. Returns the new page or null;
  // checks that the material is unchanged on failure and that no request passed the cap.
  TexturePage* Load(const std::string& name, const Bytes& bytes) {
    const std::string path = folder / name;
    WriteBytes(path, bytes);
    material = std::make_shared<MeshvaneMaterial>();
    existing = material->AddTexturePage("Existing", TexturePageType::Color, C::UInt8, P::RGBA);
    ImageFileTesting::ResetLargestAdmittedRequest();
    TexturePage* page = material->AddTexturePageFromFile("Loaded", path.c_str(), TexturePageType::Color);
    EXPECT_LE(ImageFileTesting::LargestAdmittedRequest(), GetImagePageByteCap()) << name;
    if (path.substr(path.size() - 4) == ".png" && !page) {
      EXPECT_LE(ImageFileTesting::LargestAdmittedRequest(), std::max<uint64_t>(1032 * bytes.size(), 64 << 10)) << name;
    }
    if (!page) {
      EXPECT_EQ(material->GetTexturePageCount(), 1u) << name;
      EXPECT_EQ(material->GetTexturePageAtIndex(0), existing) << name;
    } else {
      EXPECT_EQ(material->GetTexturePageCount(), 2u) << name;
    }
    return page;
  }

  // The lines of a refused file: the refusal lines, where the EXR loader's first line names its
  // reason in brackets.
  static void ExpectRefusalLines(const std::vector<std::string>& lines, const std::string& path,
                                 const std::string& context) {
    std::vector<std::string> expected = RefusalLines(path);
    if (path.substr(path.size() - 4) == ".exr") {
      ASSERT_EQ(lines.size(), 2u) << context;
      EXPECT_EQ(lines[0].rfind("ERROR: Failed to load image from file=\"" + path + "\"", 0), 0u) << lines[0];
      EXPECT_EQ(lines[1], expected.back()) << context;
      return;
    }
    EXPECT_EQ(lines, expected) << context;
  }

  // A refused file: exactly the refusal lines and null.
  void ExpectRefused(const std::string& name, const Bytes& bytes) {
    EXPECT_EQ(Load(name, bytes), nullptr) << name;
    ExpectRefusalLines(TakeLogLines(), folder / name, name);
  }

  // Every prefix of a valid file: refused with the lines, or a valid page (a decoder that fills
  // what is missing, or reads a cut text header as a smaller size). The whole file gives its page.
  void ExpectEveryTruncationHandled(const std::string& name, const Bytes& whole, uint32_t width, uint32_t height) {
    const size_t dot = name.rfind('.');
    for (size_t length = 0; length < whole.size(); ++length) {
      // A new file each time: rewriting one file makes every write wait for the last one to reach
      // the disk.
      const std::string cut = name.substr(0, dot) + "-" + std::to_string(length) + name.substr(dot);
      TexturePage* page = Load(cut, whole.substr(0, length));
      std::remove((folder / cut).c_str());
      const std::vector<std::string> lines = TakeLogLines();
      if (page) {
        EXPECT_TRUE(page->IsValid()) << cut;
        EXPECT_TRUE(lines.empty()) << cut;
      } else {
        ExpectRefusalLines(lines, folder / cut, cut);
      }
    }
    TexturePage* page = Load(name, whole);
    ASSERT_NE(page, nullptr) << name;
    EXPECT_EQ(page->GetWidth(), width) << name;
    EXPECT_EQ(page->GetHeight(), height) << name;
    EXPECT_EQ(TakeLog(), "");
  }

  // The bytes our own writer makes of a pattern page.
  Bytes Written(const std::function<bool(TexturePage&, const char*)>& write, C component, P pixel, uint32_t width,
                uint32_t height) {
    std::shared_ptr<TexturePage> page = PatternPage(component, pixel, width, height);
    const std::string path = folder / "seed";
    EXPECT_TRUE(write(*page, path.c_str()));
    Bytes bytes = ReadBytes(path);
    std::remove(path.c_str());
    return bytes;
  }

  ScratchFolder folder;
  std::shared_ptr<MeshvaneMaterial> material;
  TexturePage* existing = nullptr;
};

Bytes WithByte(Bytes bytes, size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// A field of /proc/self/status in kB (VmRSS, VmHWM); -1 when it cannot be read.
int64_t StatusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

// Runs `warm` and then `run` in a child process and gives how far its resident memory rose above
// what it was when `run` started (in kB), or -1 when that could not be measured. The child's peak
// is restarted at its resident size first, so what the parent once held does not count; `warm`
// brings in the code `run` uses, which a child maps only when it first runs it.
int64_t PeakResidentKilobytesInChild(const std::function<void()>& warm, const std::function<void()>& run) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    int64_t rise = -1;
    warm();
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.close();
    const int64_t before = StatusKilobytes("VmRSS");
    if (clearRefs && before >= 0) {
      run();
      const int64_t peak = StatusKilobytes("VmHWM");
      if (peak >= 0) rise = peak - before;
    }
    const ssize_t written = write(channel[1], &rise, sizeof rise);
    _exit(written == sizeof rise ? 0 : 1);
  }
  close(channel[1]);
  int64_t rise = -1;
  if (child < 0 || read(channel[0], &rise, sizeof rise) != sizeof rise) rise = -1;
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return rise;
}

}  // namespace

TEST_F(ImageFileHostileTest, Png) {
  const Bytes png = Written([](TexturePage& p, const char* f) { return p.WritePNG(f, 8, false); }, C::UInt8, P::RGB, 4, 4);
  ExpectEveryTruncationHandled("cut.png", png, 4, 4);
  ExpectRefused("zero.png", PngFile(0, 4, 8, 2, Bytes(4, '\0')));
  ExpectRefused("huge.png", PngFile(70000, 70000, 8, 6, Bytes(64, '\0')));
  ExpectRefused("magic.png", WithByte(png, 1, 'Q'));
  // A size within what the file can inflate to, but beyond the cap.
  SetImagePageByteCap(32 << 10);
  Bytes zeros;
  for (int y = 0; y < 128; ++y) zeros += Bytes(1 + 128 * 4, '\0');
  ExpectRefused("capped.png", PngFile(128, 128, 8, 6, zeros));
  SetImagePageByteCap(0);
  // libpng refuses a broken checksum of a critical chunk; the generic decoder does not look at it.
  const Bytes badCrc = WithByte(png, 8 + 8 + 13, char(png[8 + 8 + 13] ^ 1));
  TexturePage* page = Load("crc.png", badCrc);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"ERROR: Failed to load PNG from file=\"" + (folder / "crc.png") + "\""});
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetComponentType(), C::UInt8);
  EXPECT_EQ(page->GetWidth(), 4u);
}

TEST_F(ImageFileHostileTest, Tiff) {
  const Bytes tiff = Written(
      [](TexturePage& p, const char* f) { return p.WriteTIFF(f, C::UInt8, TIFFCompressionType::None, false, false); },
      C::UInt8, P::RGB, 4, 4);
  ExpectEveryTruncationHandled("cut.tif", tiff, 4, 4);
  const Bytes pixels(48, '\x40');
  auto file = [&](uint16_t tag, uint32_t value, uint16_t otherTag = 0, uint32_t otherValue = 0) {
    std::vector<TiffTag> tags = TiffStripTags(4, 4, 3, 8, 2, 48);
    SetTiffTag(tags, tag, value);
    if (otherTag) SetTiffTag(tags, otherTag, otherValue);
    return TiffFile(tags, pixels);
  };
  ASSERT_NE(Load("plain.tif", file(256, 4)), nullptr);
  EXPECT_EQ(TakeLog(), "");
  ExpectRefused("zero-width.tif", file(256, 0));
  ExpectRefused("zero-height.tif", file(257, 0));
  ExpectRefused("huge.tif", file(256, 100000));
  ExpectRefused("magic.tif", WithByte(file(256, 4), 0, 'X'));
  ExpectRefused("strip-offset.tif", file(273, 100000));
  // A strip that starts a few bytes before the end and claims to run far beyond it.
  const uint32_t fileSize = uint32_t(file(256, 4).size());
  ExpectRefused("strip-count.tif", file(273, fileSize - 4, 279, 100000));
  ExpectRefused("samples.tif", file(277, 5));
  ExpectRefused("bits.tif", file(258, 12));
  // Tiles of side 0, and tiles whose buffer is shorter than the tile the copy reads.
  std::vector<TiffTag> tiled = TiffStripTags(4, 4, 3, 8, 2, 48);
  tiled.erase(tiled.begin() + 5);  // StripOffsets
  tiled.erase(tiled.begin() + 6);  // RowsPerStrip
  tiled.erase(tiled.begin() + 6);  // StripByteCounts
  tiled.push_back({322, kTiffLong, 1, 0});
  tiled.push_back({323, kTiffLong, 1, 16});
  tiled.push_back({324, kTiffLong, 1, 8});
  tiled.push_back({325, kTiffLong, 1, 48});
  ExpectRefused("tile-zero.tif", TiffFile(tiled, pixels));
  SetTiffTag(tiled, 322, 16);
  ExpectRefused("tile-short.tif", TiffFile(tiled, pixels));
  // Past the cap in a few bytes: the page is never made.
  SetImagePageByteCap(1 << 10);
  ExpectRefused("capped.tif", file(256, 100));
}

TEST_F(ImageFileHostileTest, Exr) {
  const Bytes exr = Written([](TexturePage& p, const char* f) { return p.WriteEXR(f, 16); }, C::UInt8, P::RGBA, 16, 16);
  ExpectEveryTruncationHandled("cut.exr", exr, 16, 16);
  auto value = [](int, int, int) { return 0.5f; };
  const std::vector<ExrChannel> rgb = {{"B"}, {"G"}, {"R"}};
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"magic.exr", WithByte(exr, 0, 'X')},
      {"huge.exr", ExrFile(rgb, 0, 0, 70000, 70000, value)},
      {"widest.exr", ExrFile(rgb, INT32_MIN, 0, INT32_MAX, 0, value)},
      {"tallest.exr", ExrFile(rgb, 0, -2, 0, INT32_MAX, value)},
      {"inverted.exr", ExrFile(rgb, 5, 0, 4, 0, value)},
      {"no-channels.exr", ExrFile({}, 0, 0, 3, 3, value)},
      {"multipart.exr", ExrFile(rgb, 0, 0, 3, 3, value, 0x1000)},
      {"deep.exr", ExrFile(rgb, 0, 0, 3, 3, value, 0x800)},
      {"tiled.exr", ExrFile(rgb, 0, 0, 3, 3, value, 0x200)},
      {"subsampled.exr", ExrFile({{"B"}, {"G", 2, 2, 2}, {"R"}}, 0, 0, 3, 3, value)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.name, c.file), nullptr) << c.name;
    const std::vector<std::string> lines = TakeLogLines();
    // The loader's own line names the reason; the generic decoder's line comes last.
    ASSERT_GE(lines.size(), 2u) << c.name;
    const std::string path = folder / c.name;
    EXPECT_EQ(lines.front().rfind("ERROR: Failed to load image from file=\"" + path + "\"", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back(), "ERROR: Failed to load image from file=\"" + path + "\".") << c.name;
  }
  // A chunk count beyond one line a block would only size the decoder's offset table.
  Bytes chunks;
  PutLE32(chunks, 0x7fffffff);
  Bytes attribute;
  PutExrAttribute(attribute, "chunkCount", "int", chunks);
  EXPECT_EQ(Load("chunks.exr", ExrFile(rgb, 0, 0, 3, 3, value, 0, attribute)), nullptr);
  EXPECT_EQ(TakeLogLines().front(),
            "ERROR: Failed to load image from file=\"" + (folder / "chunks.exr") + "\" (invalid chunk count).");
}

TEST_F(ImageFileHostileTest, FormatsOfTheGenericDecoder) {
  struct Format {
    const char* name;
    Bytes whole;
    uint32_t width, height;
    Bytes huge;  // declares far more than the cap
    size_t magic = 0;  // a byte that tells the format (TGA has no magic number: its image type)
  };
  Bytes rgb, grey, planes, rgbe, bmpRows, tga;
  for (int i = 0; i < 16 * 16; ++i) {
    rgb += Bytes{char(i), char(i * 3), char(255 - i)};
    grey += char(i);
    rgbe += Bytes{char(i), char(i / 2), char(i / 4), char(128)};
    tga += Bytes{char(i), char(i * 3), char(255 - i), char(200)};
  }
  for (int c = 0; c < 3; ++c) planes += Bytes(16 * 16, char(40 * c));
  for (int y = 0; y < 16; ++y) bmpRows += rgb.substr(size_t(y) * 48, 48);
  std::vector<uint8_t> indices;
  for (int i = 0; i < 16 * 16; ++i) indices.push_back(uint8_t(i % 128));
  const Format formats[] = {
      {"a.bmp", BmpFile(16, 16, bmpRows), 16, 16, BmpFile(70000, 70000, Bytes(46, '\0'))},
      {"a.tga", TgaFile(16, 16, 32, tga), 16, 16, TgaFile(60000, 60000, 32, Bytes(82, '\0')), 2},
      {"a.gif", GifFile(16, 16, indices), 16, 16, GifFile(60000, 60000, {})},
      {"a.psd", PsdFile(16, 16, 3, planes), 16, 16, PsdFile(70000, 70000, 3, Bytes(60, '\0'))},
      {"a.hdr", RadianceFile(16, 16, rgbe), 16, 16, RadianceFile(3000000, 3000000, Bytes(40, '\0'))},
      // Run-length encoded scanlines, as our writer makes them: a file that ends inside one would
      // keep the decoder reading zeros for ever.
      {"rle.hdr", Written([](TexturePage& p, const char* f) { return p.WriteHDR(f); }, C::Float32, P::RGB, 16, 16),
       16, 16, RadianceFile(3000000, 3000000, Bytes(40, '\0'))},
      {"a.jpg", JpegFile(16, 16, 3, rgb), 16, 16, JpegFrameHeader(65000, 65000)},
      {"a.ppm", PnmFile(16, 16, 3, rgb), 16, 16, PnmFile(70000, 70000, 3, Bytes(80, '\0'))},
      {"a.pgm", PnmFile(16, 16, 1, grey), 16, 16, PnmFile(70000, 70000, 1, Bytes(80, '\0'))},
      {"rgb.pic", PicFile(16, 16, 0xE0, rgb), 16, 16, PicFile(65000, 65000, 0xE0, Bytes(8, '\0'))},
      {"rgba.pic", PicFile(16, 16, 0xF0, tga), 16, 16, PicFile(65000, 65000, 0xF0, Bytes(8, '\0'))},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    ExpectEveryTruncationHandled(f.name, f.whole, f.width, f.height);
    ExpectRefused(std::string("huge.") + (f.name + 2), f.huge);
    ExpectRefused(std::string("magic.") + (f.name + 2), WithByte(f.whole, f.magic, '\x7f'));
  }
}

// stb_image builds a Huffman table from its code counts without checking that they name at most
// 256 symbols. A table that names more is refused wherever the decoder would read it: in the
// header, after padding, behind fill bytes (even at the start of the file) and between scans. The
// same bytes inside a segment the decoder passes over do no harm and do not cost the file.
TEST_F(ImageFileHostileTest, JpegHuffmanTablesNamingMoreThan256SymbolsAreRefusedWhereverTheDecoderReadsThem) {
  Bytes grey;
  for (int i = 0; i < 16 * 16; ++i) grey += char(i);
  const Bytes jpeg = JpegFile(16, 16, 1, grey);
  ASSERT_EQ(jpeg.substr(0, 2), Bytes("\xFF\xD8", 2));
  ASSERT_EQ(jpeg.substr(jpeg.size() - 2), Bytes("\xFF\xD9", 2));
  // An AC table 0 whose sixteen counts add up to 512, with its segment length as the decoder
  // reads it.
  const Bytes counts(16, '\x20');
  const Bytes table = Bytes("\xFF\xC4\x00\x13\x10", 5) + counts;
  const Bytes afterStart = jpeg.substr(2);
  const Bytes beforeEnd = jpeg.substr(0, jpeg.size() - 2);
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case refused[] = {
      {"header.jpg", Bytes("\xFF\xD8", 2) + table + afterStart},
      {"padding.jpg", Bytes("\xFF\xD8", 2) + Bytes(3, '\0') + table + afterStart},
      {"fill.jpg", Bytes("\xFF\xFF\xFF\xD8", 4) + Bytes("\xFF\xFF", 2) + table + afterStart},
      {"after-scan.jpg", beforeEnd + table + Bytes("\xFF\xD9", 2)},
  };
  for (const Case& c : refused) ExpectRefused(c.name, c.file);

  // Inside a comment, which the decoder passes over, the same bytes are no table: the file loads.
  Bytes comment = Bytes("\xFF\xFE", 2);
  PutBE16(comment, uint16_t(2 + table.size()));
  comment += table;
  TexturePage* page = Load("comment.jpg", Bytes("\xFF\xD8", 2) + comment + afterStart);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetWidth(), 16u);
  EXPECT_EQ(TakeLog(), "");
}

// A file cut anywhere in its pixel data is refused with the generic decoder's line, instead of
// giving a page whose missing pixels are zeros.
TEST_F(ImageFileHostileTest, PixelDataThatEndsBeforeThePictureIsRefused) {
  Bytes rgb, grey, rgba, rgbe, planes;
  for (int i = 0; i < 16 * 16; ++i) {
    rgb += Bytes{char(i), char(i * 3), char(255 - i)};
    grey += char(i);
    rgba += Bytes{char(i), char(i * 3), char(255 - i), char(200)};
    rgbe += Bytes{char(i), char(i / 2), char(i / 4), char(128)};
  }
  for (int c = 0; c < 3; ++c) planes += Bytes(16 * 16, char(40 * c));
  std::vector<uint8_t> indices;
  for (int i = 0; i < 16 * 16; ++i) indices.push_back(uint8_t(i % 128));
  auto written = [&](const std::function<bool(TexturePage&, const char*)>& write, C component, P pixel) {
    return Written(write, component, pixel, 16, 16);
  };
  struct Format {
    const char* name;
    Bytes whole;
  };
  const Format formats[] = {
      {"rows.bmp", BmpFile(16, 16, rgb)},
      {"writer.bmp", written([](TexturePage& p, const char* f) { return p.WriteBMP(f, false); }, C::UInt8, P::RGB)},
      {"plain.tga", TgaFile(16, 16, 32, rgba)},
      // Run packets, as our writer makes them.
      {"runs.tga", written([](TexturePage& p, const char* f) { return p.WriteTGA(f, false); }, C::UInt8, P::RGBA)},
      {"rgb.ppm", PnmFile(16, 16, 3, rgb)},
      {"grey.pgm", PnmFile(16, 16, 1, grey)},
      {"flat.hdr", RadianceFile(16, 16, rgbe)},
      {"runs.hdr", written([](TexturePage& p, const char* f) { return p.WriteHDR(f); }, C::Float32, P::RGB)},
      {"planes.psd", PsdFile(16, 16, 3, planes)},
      {"indexed.gif", GifFile(16, 16, indices)},
      {"rgb.pic", PicFile(16, 16, 0xE0, rgb)},
  };
  for (const Format& f : formats) {
    const std::string name(f.name);
    const size_t dot = name.rfind('.');
    ASSERT_NE(Load(name, f.whole), nullptr) << name;
    EXPECT_EQ(TakeLog(), "") << name;
    for (const int percent : {10, 50, 90}) {
      const std::string cut = name.substr(0, dot) + "-" + std::to_string(percent) + name.substr(dot);
      ExpectRefused(cut, f.whole.substr(0, f.whole.size() * percent / 100));
    }
  }
}

// A header of a few bytes that declares a picture of 16384 x 16384 pixels (768 MB of RGB) is
// refused before the decoder allocates anything: the pixel bytes a storing format needs must be
// in the file, and a format that compresses cannot code more pixels a byte than its figure.
TEST_F(ImageFileHostileTest, TinyHeadersDeclaringHugePicturesAreRefusedBeforeAnythingIsAllocated) {
  const uint32_t side = 16384;
  Bytes runs = TgaFile(side, side, 24, "");
  runs[2] = char(10);  // run-length true colour
  struct Case {
    const char* name;
    Bytes file;
    size_t size;
  };
  const Case cases[] = {
      {"huge.bmp", BmpFile(side, side, ""), 54},
      {"huge.tga", TgaFile(side, side, 24, ""), 18},
      {"huge-runs.tga", runs, 18},
      {"huge.ppm", PnmFile(side, side, 3, ""), 0},
      {"huge.hdr", RadianceFile(side, side, ""), 0},
  };
  // Small good files of every format, which bring the readers' code and buffers into memory.
  Bytes small;
  for (int i = 0; i < 4 * 4; ++i) small += Bytes{char(i), char(2 * i), char(3 * i)};
  const Bytes warmFiles[] = {BmpFile(4, 4, small), TgaFile(4, 4, 24, small), PnmFile(4, 4, 3, small),
                             RadianceFile(4, 4, small + Bytes(16, '\x80'))};
  std::vector<std::string> warmPaths;
  for (const Bytes& bytes : warmFiles) {
    warmPaths.push_back(folder / ("warm" + std::to_string(warmPaths.size()) + ".img"));
    WriteBytes(warmPaths.back(), bytes);
  }
  auto warm = [&] {
    MeshvaneMaterial reader;
    for (const std::string& path : warmPaths) reader.AddTexturePageFromFile(path.c_str(), path.c_str(), TexturePageType::Color);
  };
  constexpr uint64_t kMegabyte = uint64_t(1) << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.size) {
      EXPECT_EQ(c.file.size(), c.size);
    }
    ExpectRefused(c.name, c.file);
    EXPECT_LE(ImageFileTesting::LargestAdmittedRequest(), kMegabyte);
    // The resident memory of a process that reads the file, measured apart from this one.
    const std::string path = folder / c.name;
    WriteBytes(path, c.file);
    const int64_t rise = PeakResidentKilobytesInChild(warm, [&] {
      MeshvaneMaterial reader;
      reader.AddTexturePageFromFile("Huge", path.c_str(), TexturePageType::Color);
    });
    TakeLogLines();
    ASSERT_GE(rise, 0) << "peak resident memory not measured";
    EXPECT_LE(uint64_t(rise) * 1024, kMegabyte);
  }
}
