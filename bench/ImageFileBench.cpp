// Writing and reading a 4096 x 4096 UInt8 RGBA page as PNG, TIFF (Deflate) and EXR (half floats),
// next to the same library called directly on the same bytes with the same settings, in one run.
//
// "ours" is the page writer (through its temporary file) or AddTexturePageFromFile into a fresh
// material; "direct" is the library alone: libpng row by row, libtiff one strip (its RGBA reader
// to read, as the loader uses for 8-bit RGBA), tinyexr from float planes (which a direct caller
// also has to make from 8-bit pixels) and back. MB/s counts the page's 64 MiB; "ratio" is our
// time over the direct time. Each benchmark runs five times and reports the median and the minimum.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>
#include <tinyexr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchScratch.h"
#include "TimedRuns.h"
#include "material/MeshvaneMaterial.h"
#include "material/TexturePage.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kSide = 4096;
constexpr uint64_t kPageBytes = uint64_t(kSide) * kSide * 4;
constexpr double kPageMegabytes = double(kPageBytes) / (1024.0 * 1024.0);

// A smooth picture with a little grain, so that compression has something to do and something
// to keep.
const TexturePage& BenchPage() {
  static std::shared_ptr<TexturePage> page = [] {
    std::shared_ptr<TexturePage> p =
        CreateTexturePage(TexturePageType::Color, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
    p->Allocate(kSide, kSide);
    auto* bytes = static_cast<uint8_t*>(p->GetData());
    std::mt19937 random(kSide);
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        uint8_t* px = bytes + (uint64_t(y) * kSide + x) * 4;
        const uint32_t grain = random() & 7;
        px[0] = uint8_t(x / 16 + grain);
        px[1] = uint8_t(y / 16 + grain);
        px[2] = uint8_t((x + y) / 32);
        px[3] = 255;
      }
    return p;
  }();
  return *page;
}

const benchscratch::ScratchFolder& Scratch() {
  static benchscratch::ScratchFolder folder("image_bench");
  return folder;
}

// A benchmark of a call that failed measures nothing.
void Check(bool succeeded) {
  if (!succeeded) std::abort();
}

// Each run times ours, then direct; the run's time is ours.
void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& direct) {
  timedruns::CompareWithBaseline(state, kPageMegabytes, "direct", ours, direct);
}

// --- The libraries called directly ---

void DirectPngWrite(const TexturePage& page, const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!file || !png || !info || setjmp(png_jmpbuf(png))) std::abort();
  png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_init_io(png, file);
  png_write_info(png, info);
  const auto* bytes = static_cast<const uint8_t*>(page.GetData());
  for (uint32_t y = 0; y < kSide; ++y) png_write_row(png, bytes + uint64_t(y) * kSide * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(file);
}

void DirectPngRead(const std::string& path) {
  // Fresh memory, as a page's pixels are.
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[kPageBytes]);
  FILE* file = fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!file || !png || !info || setjmp(png_jmpbuf(png))) std::abort();
  png_init_io(png, file);
  png_read_info(png, info);
  png_read_update_info(png, info);
  for (uint32_t y = 0; y < kSide; ++y) png_read_row(png, pixels.get() + uint64_t(y) * kSide * 4, nullptr);
  benchmark::DoNotOptimize(pixels.get());
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
}

void DirectTiffWrite(const TexturePage& page, const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) std::abort();
  const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kSide);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (TIFFWriteEncodedStrip(tiff, 0, const_cast<void*>(page.GetData()), tmsize_t(kPageBytes)) < 0) std::abort();
  TIFFClose(tiff);
}

void DirectTiffRead(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) std::abort();
  std::unique_ptr<uint32_t[]> pixels(new uint32_t[uint64_t(kSide) * kSide]);
  if (!TIFFReadRGBAImageOriented(tiff, kSide, kSide, pixels.get(), ORIENTATION_TOPLEFT, 1)) std::abort();
  benchmark::DoNotOptimize(pixels.get());
  TIFFClose(tiff);
}

void DirectExrWrite(const TexturePage& page, const std::string& path) {
  const uint64_t count = uint64_t(kSide) * kSide;
  std::vector<float> planes(count * 4);
  const auto* bytes = static_cast<const uint8_t*>(page.GetData());
  for (uint64_t i = 0; i < count; ++i)
    for (int c = 0; c < 4; ++c) planes[(3 - c) * count + i] = bytes[i * 4 + c] / 255.0f;  // A, B, G, R
  EXRChannelInfo channels[4] = {};
  int pixelTypes[4], requested[4];
  unsigned char* images[4];
  for (int c = 0; c < 4; ++c) {
    channels[c].name[0] = "ABGR"[c];
    pixelTypes[c] = TINYEXR_PIXELTYPE_FLOAT;
    requested[c] = TINYEXR_PIXELTYPE_HALF;
    images[c] = reinterpret_cast<unsigned char*>(planes.data() + c * count);
  }
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = 4;
  header.channels = channels;
  header.pixel_types = pixelTypes;
  header.requested_pixel_types = requested;
  header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
  EXRImage image;
  InitEXRImage(&image);
  image.images = images;
  image.width = kSide;
  image.height = kSide;
  image.num_channels = 4;
  if (SaveEXRImageToFile(&image, &header, path.c_str(), nullptr) != TINYEXR_SUCCESS) std::abort();
}

void DirectExrRead(const std::string& path) {
  EXRVersion version;
  EXRHeader header;
  InitEXRHeader(&header);
  if (ParseEXRVersionFromFile(&version, path.c_str()) != TINYEXR_SUCCESS ||
      ParseEXRHeaderFromFile(&header, &version, path.c_str(), nullptr) != TINYEXR_SUCCESS)
    std::abort();
  for (int c = 0; c < header.num_channels; ++c) header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
  EXRImage image;
  InitEXRImage(&image);
  if (LoadEXRImageFromFile(&image, &header, path.c_str(), nullptr) != TINYEXR_SUCCESS) std::abort();
  FreeEXRImage(&image);
  FreeEXRHeader(&header);
}

void ReadThroughMaterial(const std::string& path) {
  MeshvaneMaterial material;
  Check(material.AddTexturePageFromFile("Page", path.c_str(), TexturePageType::Color) != nullptr);
}

// Our writers take a non-const page; they only read it.
TexturePage& Page() { return const_cast<TexturePage&>(BenchPage()); }

void BM_PngWrite(benchmark::State& state) {
  const std::string ours = Scratch() / "ours.png", direct = Scratch() / "direct.png";
  Compare(
      state, [&] { Check(Page().WritePNG(ours.c_str(), 8, false)); },
      [&] { DirectPngWrite(BenchPage(), direct); });
}
void BM_PngRead(benchmark::State& state) {
  const std::string path = Scratch() / "read.png";
  Check(Page().WritePNG(path.c_str(), 8, false));
  Compare(state, [&] { ReadThroughMaterial(path); }, [&] { DirectPngRead(path); });
}
void BM_TiffWrite(benchmark::State& state) {
  const std::string ours = Scratch() / "ours.tif", direct = Scratch() / "direct.tif";
  Compare(
      state,
      [&] {
        Check(Page().WriteTIFF(ours.c_str(), TexturePageComponentType::UInt8, TIFFCompressionType::Deflate, false,
                               false));
      },
      [&] { DirectTiffWrite(BenchPage(), direct); });
}
void BM_TiffRead(benchmark::State& state) {
  const std::string path = Scratch() / "read.tif";
  Check(Page().WriteTIFF(path.c_str(), TexturePageComponentType::UInt8, TIFFCompressionType::Deflate, false, false));
  Compare(state, [&] { ReadThroughMaterial(path); }, [&] { DirectTiffRead(path); });
}
void BM_ExrWrite(benchmark::State& state) {
  const std::string ours = Scratch() / "ours.exr", direct = Scratch() / "direct.exr";
  Compare(
      state, [&] { Check(Page().WriteEXR(ours.c_str(), 16)); },
      [&] { DirectExrWrite(BenchPage(), direct); });
}
void BM_ExrRead(benchmark::State& state) {
  const std::string path = Scratch() / "read.exr";
  Check(Page().WriteEXR(path.c_str(), 16));
  Compare(state, [&] { ReadThroughMaterial(path); }, [&] { DirectExrRead(path); });
}

}  // namespace

BENCHMARK(BM_PngWrite)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_PngRead)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_TiffWrite)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_TiffRead)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_ExrWrite)->Apply(timedruns::FiveTimedRuns);
BENCHMARK(BM_ExrRead)->Apply(timedruns::FiveTimedRuns);
