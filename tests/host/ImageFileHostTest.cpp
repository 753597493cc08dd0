// Image files as a host sees them: every page writer called through the header writes its format
// (which pins its slot), AddTexturePageFromFile reads each file back, and failures come back as a
// false or null result with their lines, never as a crash or an exception.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

namespace fs = std::filesystem;
using Color = MeshvaneColorRGBA<float>;

// Binary mode keeps the bytes as written, which the comparison with a format's first bytes needs.
// A file that cannot be opened gives an empty string, so such a comparison fails instead of
// throwing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ImageFileHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The process ID keeps test processes that run at the same time out of each other's folder. A
    // folder left behind under a reused ID is removed first, so no old file can pass for a new
    // one.
    folder = fs::path(::testing::TempDir()) / ("meshvane_images_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    data = sdk->AllocMaterialData();
    material = data->AddMaterial("Stone", 0);
    page = material->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                    TexturePagePixelType::RGBA);
    page->Allocate(16, 16);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) page->SetPixel(x, y, Color(x / 15.0f, y / 15.0f, 1.0f, 1.0f));
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp stopped at a fatal failure, hence the check of sdk.
    // The material data has to go before HostTest::TearDown ends the fixture it came from.
    if (sdk) sdk->DeallocMaterialData(data);
    fs::remove_all(folder);
    HostTest::TearDown();
  }
  std::string Path(const char* name) const { return (folder / name).string(); }

  fs::path folder;
  IMeshvaneMaterialData* data = nullptr;
  IMeshvaneMaterial* material = nullptr;
  IMeshvaneTexturePage* page = nullptr;
};

}  // namespace

TEST_F(ImageFileHostTest, EveryWriterWritesItsFormatAndTheFileReadsBack) {
  // The last two fields are what the reader makes of the file, which need not be the format of the
  // page written: the same UInt8 RGBA page comes back as Float32 RGB from HDR.
  struct Case {
    const char* file;
    std::function<bool(const char*)> write;
    std::string magic;
    TexturePageComponentType readType;
    TexturePagePixelType readPixels;
  };
  // The TGA bytes are given with their length because a plain literal would end at its first zero
  // byte and match any file. The TIFF case asks for UInt16 from a UInt8 page, so it also covers a
  // change of depth while writing.
  const Case cases[] = {
      {"page.png", [&](const char* f) { return page->WritePNG(f, 16, false); }, "\x89PNG",
       TexturePageComponentType::UInt8, TexturePagePixelType::RGBA},
      {"page.bmp", [&](const char* f) { return page->WriteBMP(f, false); }, "BM", TexturePageComponentType::UInt8,
       TexturePagePixelType::RGB},
      {"page.tga", [&](const char* f) { return page->WriteTGA(f, true); }, std::string("\0\0\x0a", 3),
       TexturePageComponentType::UInt8, TexturePagePixelType::RGBA},
      {"page.hdr", [&](const char* f) { return page->WriteHDR(f); }, "#?RADIANCE", TexturePageComponentType::Float32,
       TexturePagePixelType::RGB},
      {"page.exr", [&](const char* f) { return page->WriteEXR(f, 16); }, "\x76\x2f\x31\x01",
       TexturePageComponentType::Float32, TexturePagePixelType::RGBA},
      {"page.tif",
       [&](const char* f) {
         return page->WriteTIFF(f, TexturePageComponentType::UInt16, TIFFCompressionType::LZW, true, false);
       },
       "II*", TexturePageComponentType::UInt16, TexturePagePixelType::RGBA},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = Path(c.file);
    ASSERT_TRUE(c.write(path.c_str())) << c.file << "\n" << Log();
    EXPECT_EQ(ReadFile(path).substr(0, c.magic.size()), c.magic) << c.file;
    // Each file gets a page name of its own, Read0 to Read5, because all the pages read stay in
    // the one material.
    const std::string name = "Read" + std::to_string(index++);
    IMeshvaneTexturePage* read = material->AddTexturePageFromFile(name.c_str(), path.c_str(), TexturePageType::Color);
    ASSERT_NE(read, nullptr) << c.file << "\n" << Log();
    EXPECT_EQ(read->GetComponentType(), c.readType) << c.file;
    EXPECT_EQ(read->GetPixelType(), c.readPixels) << c.file;
    // Pixel (15, 0) was set to red 15/15 = 1, green 0/15 = 0 and blue 1. Rows turned over would
    // give green 1 and mirrored columns red 0, so this one pixel shows both. The tolerance of 0.01
    // is wider than one 8-bit step, 1/255.
    const Color corner = read->GetPixel(15, 0);
    EXPECT_NEAR(corner.r, 1.0f, 0.01f) << c.file;
    EXPECT_NEAR(corner.g, 0.0f, 0.01f) << c.file;
    EXPECT_NEAR(corner.b, 1.0f, 0.01f) << c.file;
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(ImageFileHostTest, FailuresComeBackAsResultsAndLines) {
  // A truncated PNG: both decoders refuse it, the material keeps its one page.
  const std::string png = Path("cut.png");
  ASSERT_TRUE(page->WritePNG(png.c_str(), 8, false));
  const std::string bytes = ReadFile(png);
  // The whole file is already in memory when this stream empties it. The stream is a temporary, so
  // it is flushed and closed at the end of the statement, before the load below opens the file.
  std::ofstream(png, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_EQ(material->AddTexturePageFromFile("Cut", png.c_str(), TexturePageType::Color), nullptr);
  EXPECT_EQ(Log(), "ERROR: Failed to load PNG from file=\"" + png + "\"\nERROR: Failed to load image from file=\"" +
                       png + "\".\n");
  EXPECT_EQ(material->GetTexturePageCount(), 1u);
  // Log returns everything since the last clear, so without this the check below would also see
  // the two PNG lines.
  sdk->ClearLog();

  // A folder that does not exist.
  const std::string missing = Path("missing/page.tga");
  EXPECT_FALSE(page->WriteTGA(missing.c_str(), false));
  EXPECT_EQ(Log(), "ERROR: Meshvane failed to write file \"" + missing + "\"\n");
}
