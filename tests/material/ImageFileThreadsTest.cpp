// Image files on many threads: eight threads write different files while eight read different
// files, and every file and every page equals what one thread alone makes of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ImageFileFixtures.h"
#include "MessageLogCapture.h"
#include "ScratchFolder.h"
#include "material/MeshvaneMaterial.h"

using namespace Meshvane;
using namespace imagetest;
using meshtest::ReadBytes;
using meshtest::ScratchFolder;

namespace {

using C = TexturePageComponentType;
using P = TexturePagePixelType;

// The tests share these entries between threads through a const table. The write lambdas capture
// nothing, so calls made at the same time have no state in common here, only the page and path
// passed in.
struct Job {
  std::string extension;
  C component;
  P pixel;
  std::function<bool(TexturePage&, const char*)> write;
};

// The table is built once, on the first call, and the reference stays valid until the program
// ends. The test calls this before it starts any thread.
const std::vector<Job>& Jobs() {
  static const std::vector<Job> jobs = {
      {".png", C::UInt8, P::RGBA, [](TexturePage& p, const char* f) { return p.WritePNG(f, 8, false); }},
      {".png", C::UInt16, P::RG, [](TexturePage& p, const char* f) { return p.WritePNG(f, 16, false); }},
      {".tif", C::Float32, P::RGB, [](TexturePage& p, const char* f) { return p.WriteTIFF(f, C::UInt16, TIFFCompressionType::Deflate, false, false); }},
      {".tif", C::UInt8, P::RGB, [](TexturePage& p, const char* f) { return p.WriteTIFF(f, C::UInt8, TIFFCompressionType::JPEG, false, false); }},
      {".exr", C::UInt16, P::RGBA, [](TexturePage& p, const char* f) { return p.WriteEXR(f, 16); }},
      {".exr", C::Float32, P::R, [](TexturePage& p, const char* f) { return p.WriteEXR(f, 32); }},
      {".bmp", C::UInt8, P::RGB, [](TexturePage& p, const char* f) { return p.WriteBMP(f, false); }},
      {".hdr", C::UInt16, P::RGB, [](TexturePage& p, const char* f) { return p.WriteHDR(f); }},
  };
  return jobs;
}

// Copies the pixels out, so the result can still be compared once the material that loaded the
// page is gone. A null page, meaning a failed load, gives an empty string.
std::string PixelBytes(const TexturePage* page) {
  if (!page) return "";
  uint64_t size = 0;
  const void* data = page->GetData(&size);
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace

class ImageFileThreads : public meshtest::LogTest {};

TEST_F(ImageFileThreads, EightWritersAndEightReadersMatchOneThread) {
  ScratchFolder folder;
  const std::vector<Job>& jobs = Jobs();
  const size_t n = jobs.size();
  std::vector<std::shared_ptr<TexturePage>> pages;
  std::vector<std::string> referenceFiles(n), referencePixels(n);
  // One thread makes all the references first. From then on the reference files are only read,
  // while the writer threads use paths of their own.
  for (size_t i = 0; i < n; ++i) {
    pages.push_back(PatternPage(jobs[i].component, jobs[i].pixel, 64, 48));
    const std::string path = folder / ("reference" + std::to_string(i) + jobs[i].extension);
    ASSERT_TRUE(jobs[i].write(*pages[i], path.c_str()));
    referenceFiles[i] = ReadBytes(path);
    MeshvaneMaterial material;
    referencePixels[i] = PixelBytes(material.AddTexturePageFromFile("Page", path.c_str(), TexturePageType::Color));
    ASSERT_FALSE(referencePixels[i].empty());
  }

  // Both vectors have their full size before any thread starts, so no element moves. Each thread
  // assigns only its own element, which is why no lock is needed.
  std::vector<std::string> writtenFiles(n), readPixels(n);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) {
    // The index is captured by value because the loop changes it while threads run. Everything
    // captured by reference lives past the joins.
    threads.emplace_back([&, i] {
      const std::string path = folder / ("thread" + std::to_string(i) + jobs[i].extension);
      // From the second round on, the write replaces a file that already exists.
      for (int round = 0; round < 4; ++round)
        if (jobs[i].write(*pages[i], path.c_str())) writtenFiles[i] = ReadBytes(path);
    });
    threads.emplace_back([&, i] {
      const std::string path = folder / ("reference" + std::to_string(i) + jobs[i].extension);
      for (int round = 0; round < 4; ++round) {
        // A new material each round makes every load start from the file, not from pages already
        // held.
        MeshvaneMaterial material;
        readPixels[i] = PixelBytes(material.AddTexturePageFromFile("Page", path.c_str(), TexturePageType::Color));
      }
    });
  }
  // The results may be read only after every join, which also makes the threads' assignments
  // visible here.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(writtenFiles[i], referenceFiles[i]) << i;
    EXPECT_EQ(readPixels[i], referencePixels[i]) << i;
  }
  EXPECT_EQ(TakeLog(), "");
}
