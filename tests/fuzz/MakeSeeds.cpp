// Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/): tiny pages (16 x 16)
// from the library's own writers in every variant, and files no writer makes (palette and CMYK
// TIFF through libtiff; palette, low-depth and interlaced PNG, EXR with integer channels, GIF,
// PSD, PIC, PNM and grey JPEG by hand). Not part of the build's default targets:
//   cmake --build build --target fuzz_seeds && build/tests/fuzz/fuzz_seeds tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ImageFileFixtures.h"
#include "material/TexturePage.h"

using namespace Meshvane;
using namespace imagetest;
namespace fs = std::filesystem;

namespace {

using C = TexturePageComponentType;
using P = TexturePagePixelType;

const C kComponents[] = {C::UInt8, C::UInt16, C::Float32};
const P kPixels[] = {P::R, P::RG, P::RGB, P::RGBA};
const char* const kPixelNames[] = {"r", "rg", "rgb", "rgba"};
const char* const kComponentNames[] = {"u8", "u16", "f32"};

fs::path g_root;
int g_failures = 0;

void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream(g_root / target / name, std::ios::binary) << bytes;
}

Bytes Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A 16 x 16 pattern page written by `write`, saved under the target's folder.
void Written(const std::string& target, const std::string& name, C component, P pixel,
             const std::function<bool(TexturePage&, const char*)>& write) {
  const fs::path scratch = g_root / ("scratch_" + name);
  std::shared_ptr<TexturePage> page = PatternPage(component, pixel, 16, 16);
  if (!write(*page, scratch.c_str())) {
    std::fprintf(stderr, "could not write %s\n", name.c_str());
    ++g_failures;
    return;
  }
  Save(target, name, Load(scratch));
  fs::remove(scratch);
}

std::string Name(C component, P pixel) {
  return std::string(kComponentNames[int(component) == 2 ? 2 : int(component)]) + "_" + kPixelNames[int(pixel)];
}

void PngSeeds() {
  for (P pixel : kPixels) {
    Written("fuzz_png", "writer_" + Name(C::UInt8, pixel) + ".png", C::UInt8, pixel,
            [](TexturePage& p, const char* f) { return p.WritePNG(f, 8, false); });
    Written("fuzz_png", "writer_" + Name(C::UInt16, pixel) + ".png", C::UInt16, pixel,
            [](TexturePage& p, const char* f) { return p.WritePNG(f, 16, false); });
  }
  const Bytes palette = PngChunk("PLTE", Bytes{char(255), 0, 0, 0, char(255), 0, 0, 0, char(255)});
  Bytes indexed;
  for (int y = 0; y < 16; ++y) {
    indexed += char(0);
    for (int x = 0; x < 16; ++x) indexed += char((x + y) % 3);
  }
  Save("fuzz_png", "palette_trns.png", PngFile(16, 16, 8, 3, indexed, palette + PngChunk("tRNS", Bytes{0, char(128)})));
  Bytes bits;
  for (int y = 0; y < 16; ++y) bits += Bytes{0, char(0xA5 ^ y), char(0x3C + y)};
  Save("fuzz_png", "grey_1bit.png", PngFile(16, 16, 1, 0, bits));
  Bytes twoBits;
  for (int y = 0; y < 16; ++y) twoBits += Bytes{0, char(0x1B), char(0xE4), char(y), char(0x55)};
  Bytes key;
  PutBE16(key, 2);
  Save("fuzz_png", "grey_2bit_trns.png", PngFile(16, 16, 2, 0, twoBits, PngChunk("tRNS", key)));
  Save("fuzz_png", "interlaced_rgb.png", InterlacedRgbPng(16, 16));
}

void TiffSeeds() {
  for (C component : kComponents)
    for (P pixel : kPixels)
      Written("fuzz_tiff", "writer_lzw_" + Name(component, pixel) + ".tif", component, pixel,
              [component](TexturePage& p, const char* f) {
                return p.WriteTIFF(f, component, TIFFCompressionType::LZW, true, false);
              });
  const std::pair<const char*, TIFFCompressionType> compressions[] = {
      {"none", TIFFCompressionType::None}, {"deflate", TIFFCompressionType::Deflate}, {"jpeg", TIFFCompressionType::JPEG}};
  for (const auto& [name, compression] : compressions)
    Written("fuzz_tiff", std::string("writer_") + name + "_u8_rgb.tif", C::UInt8, P::RGB,
            [compression](TexturePage& p, const char* f) { return p.WriteTIFF(f, C::UInt8, compression, false, false); });
  Written("fuzz_tiff", "writer_unassociated_u8_rgba.tif", C::UInt8, P::RGBA,
          [](TexturePage& p, const char* f) { return p.WriteTIFF(f, C::UInt8, TIFFCompressionType::None, false, false); });

  const fs::path scratch = g_root / "scratch.tif";
  Bytes indices, cmyk;
  for (int i = 0; i < 256; ++i) indices += char(i % 4);
  for (int i = 0; i < 256 * 4; ++i) cmyk += char(i * 7);
  if (WriteTiff(scratch.string(), [](TIFF* t) {
        SetBasicTiffFields(t, 16, 16, 1, 8, PHOTOMETRIC_PALETTE);
        static uint16_t map[256] = {0, 30000, 65535, 12345};
        TIFFSetField(t, TIFFTAG_COLORMAP, map, map, map);
      }, indices))
    Save("fuzz_tiff", "palette.tif", Load(scratch));
  if (WriteTiff(scratch.string(), [](TIFF* t) {
        SetBasicTiffFields(t, 16, 16, 4, 8, PHOTOMETRIC_SEPARATED);
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
      }, cmyk))
    Save("fuzz_tiff", "cmyk.tif", Load(scratch));
  // Tiled, 24 x 20 in tiles of 16: edge tiles reach past the image.
  if (TIFF* tiff = TIFFOpen(scratch.c_str(), "w")) {
    SetBasicTiffFields(tiff, 24, 20, 3, 8, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    Bytes tile;
    for (int i = 0; i < 16 * 16 * 3; ++i) tile += char(i);
    for (uint32_t y = 0; y < 20; y += 16)
      for (uint32_t x = 0; x < 24; x += 16) TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
    TIFFClose(tiff);
    Save("fuzz_tiff", "tiled.tif", Load(scratch));
  }
  fs::remove(scratch);
}

void ExrSeeds() {
  for (P pixel : kPixels) {
    Written("fuzz_exr", "writer_half_" + Name(C::UInt8, pixel) + ".exr", C::UInt8, pixel,
            [](TexturePage& p, const char* f) { return p.WriteEXR(f, 16); });
    Written("fuzz_exr", "writer_float_" + Name(C::Float32, pixel) + ".exr", C::Float32, pixel,
            [](TexturePage& p, const char* f) { return p.WriteEXR(f, 32); });
  }
  auto value = [](int c, int x, int y) { return float(c * 100 + x * 7 + y * 3); };
  Save("fuzz_exr", "uint_channels.exr", ExrFile({{"B", 0}, {"G", 0}, {"R", 0}}, 0, 0, 15, 15, value));
  Save("fuzz_exr", "offset_window_rgba.exr", ExrFile({{"A"}, {"B", 1}, {"G"}, {"R", 1}}, -8, 4, 7, 19, value));
}

void ImageSeeds() {
  Written("fuzz_image", "writer_u8_rgba.bmp", C::UInt8, P::RGBA,
          [](TexturePage& p, const char* f) { return p.WriteBMP(f, false); });
  Written("fuzz_image", "writer_u8_rgba.tga", C::UInt8, P::RGBA,
          [](TexturePage& p, const char* f) { return p.WriteTGA(f, false); });
  Written("fuzz_image", "writer_u8_r.tga", C::UInt8, P::R,
          [](TexturePage& p, const char* f) { return p.WriteTGA(f, false); });
  Written("fuzz_image", "writer_f32_rgb.hdr", C::Float32, P::RGB,
          [](TexturePage& p, const char* f) { return p.WriteHDR(f); });
  Written("fuzz_image", "writer_u8_rgb.png", C::UInt8, P::RGB,
          [](TexturePage& p, const char* f) { return p.WritePNG(f, 8, false); });
  Written("fuzz_image", "writer_u16_rgba.png", C::UInt16, P::RGBA,
          [](TexturePage& p, const char* f) { return p.WritePNG(f, 16, false); });
  Bytes rgb, grey, rgba, planes;
  std::vector<uint8_t> indices;
  for (int i = 0; i < 256; ++i) {
    rgb += Bytes{char(i), char(i * 3), char(255 - i)};
    rgba += Bytes{char(i), char(i * 3), char(255 - i), char(i * 5)};
    grey += char(i);
    indices.push_back(uint8_t(i % 128));
  }
  for (int c = 0; c < 3; ++c) planes += rgb.substr(0, 256);
  Save("fuzz_image", "rgb.jpg", JpegFile(16, 16, 3, rgb));
  Save("fuzz_image", "grey.jpg", JpegFile(16, 16, 1, grey));
  Save("fuzz_image", "indexed.gif", GifFile(16, 16, indices));
  Save("fuzz_image", "rgb.psd", PsdFile(16, 16, 3, planes));
  Save("fuzz_image", "rgb.pic", PicFile(16, 16, 0xE0, rgb));
  Save("fuzz_image", "rgba.pic", PicFile(16, 16, 0xF0, rgba));
  Save("fuzz_image", "rgb.ppm", PnmFile(16, 16, 3, rgb));
  Save("fuzz_image", "grey.pgm", PnmFile(16, 16, 1, grey));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  fs::create_directories(g_root);
  PngSeeds();
  TiffSeeds();
  ExrSeeds();
  ImageSeeds();
  return g_failures == 0 ? 0 : 1;
}
