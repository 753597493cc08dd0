// The shaded debug images of camera views: background, white surfaces seen head on, file names.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "MessageLogCapture.h"
#include "OcclusionScenes.h"
#include "material/TexturePage.h"

using namespace Meshvane;
using namespace occlusiontest;

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own and turns the debug images written there back into
// bytes. SetUp skips the test body when a one-pixel probe cannot be written as PNG; TearDown still
// runs then and removes the folder.
class DebugImageTest : public meshtest::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    const char* root = std::getenv("MESHVANE_TEST_TMP");
    // The running test's name is part of the path, so tests running at the same time do not delete
    // each other's images.
    folder = fs::path(root ? root : fs::temp_directory_path().string()) /
             ("occlusion_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Leftovers of an aborted run would show up in the directory listing that the naming test
    // compares.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The image writers land separately; until they do there is no file to look at.
    auto probe = CreateTexturePage(TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGB);
    probe->Allocate(1, 1);
    if (!probe->WritePNG((folder / "probe.png").c_str(), 8, false)) {
      TakeLog();
      GTEST_SKIP() << "this build writes no PNG files";
    }
    // The naming test expects exactly one file in the folder, so the probe must not stay.
    fs::remove(folder / "probe.png");
  }
  void TearDown() override {
    fs::remove_all(folder);
    LogTest::TearDown();
  }
  // The file's pixels as RGB bytes, empty when it cannot be read.
  static std::vector<uint8_t> ReadRGB(const fs::path& path, uint32_t& width, uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set between the two read calls: libpng converts to this format, and PNG_IMAGE_SIZE derives
    // the buffer size from it, 9 x 9 x 3 = 243 bytes for a 9 pixel square.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = image.width;
    height = image.height;
    return pixels;
  }

  fs::path folder;
};

TEST_F(DebugImageTest, AMissIsUniformlyDarkAndAWhiteQuadSeenHeadOnIsWhite) {
  SceneBuilder scene;
  scene.AddQuad(Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0), Vec3(0, 0, 1));
  ViewFixture fixture(scene.Build());
  fixture.context.DebugDirectory = folder.string() + "/";

  // Looking away from the quad.
  EXPECT_TRUE(fixture.Render(OrthographicCamera(Vec3(0, 0, 5), Vec3(0, 0, 1), 2.0f, 5.0f, 8), "away").empty());
  // An image is written even though no face was seen: the rays run from z = 5 to z = 10, with the
  // quad behind them at z = 0.
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels = ReadRGB(folder / "away.png", width, height);
  // An unreadable file gives an empty vector, which would pass the loop below without a single
  // comparison.
  ASSERT_EQ(pixels.size(), 8u * 8u * 3u);
  for (const uint8_t byte : pixels) ASSERT_EQ(byte, 25);

  // Head on, the quad covering the middle half of a 4 x 4 unit view: 255 there, 25 around it.
  fixture.Render(OrthographicCamera(Vec3(0, 0, 5), Vec3(0, 0, -1), 4.0f, 10.0f, 9), "head on");
  pixels = ReadRGB(folder / "head_on.png", width, height);
  ASSERT_EQ(pixels.size(), 9u * 9u * 3u);
  for (uint32_t y = 0; y < 9; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      // Nine pixels span 4 units from edge to edge, 0.5 apart: column 2 lies at -2 + 2 * 0.5 = -1
      // and column 6 at 1, exactly on the quad's borders, which count as covered.
      const bool covered = x >= 2 && x <= 6 && y >= 2 && y <= 6;
      for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(pixels[(y * 9 + x) * 3 + k], covered ? 255 : 25) << x << ", " << y;
    }
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(DebugImageTest, NamesAreReducedToLettersDigitsAndUnderscores) {
  SceneBuilder scene;
  scene.AddQuad(Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0), Vec3(0, 0, 1));
  ViewFixture fixture(scene.Build());
  fixture.context.DebugDirectory = folder.string() + "/";
  fixture.Render(OrthographicCamera(Vec3(0, 0, 5), Vec3(0, 0, -1), 4.0f, 10.0f, 4), "../up one/cam#1");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The space becomes an underscore, while dots, slashes and the hash sign are dropped.
  EXPECT_EQ(names, std::vector<std::string>({"up_onecam1.png"}));
  // With its separators kept, the name would have led out of the folder into a sibling directory.
  EXPECT_FALSE(fs::exists(folder.parent_path() / "up one"));
}

}  // namespace
