// Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/): tiny pages (16 x 16)
// from the library's own writers in every variant, and files no writer makes (palette and CMYK
// TIFF through libtiff; palette, low-depth and interlaced PNG, EXR with integer channels, GIF,
// PSD, PIC, PNM and grey JPEG by hand); native files: the golden file composed from the format's
// tables, its edge-case variants and small files of the library's writer. Not part of the build's
// default targets (a second argument writes one target's seeds only):
//   cmake --build build --target fuzz_seeds && build/tests/fuzz/fuzz_seeds tests/fuzz/corpus [fuzz_native]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ImageFileFixtures.h"
#include "NativeFormatFixtures.h"
#include "material/NativeFormat.h"
#include "material/TexturePage.h"
#include "material/TexturePageFormats.h"

using namespace Meshvane;
using namespace imagetest;
namespace fs = std::filesystem;

namespace {

using C = TexturePageComponentType;
using P = TexturePagePixelType;

// The seed functions loop over these two lists to cover the combinations of component and pixel
// type.
const C kComponents[] = {C::UInt8, C::UInt16, C::Float32};
const P kPixels[] = {P::R, P::RG, P::RGB, P::RGBA};
// Name() indexes both name arrays by the numeric value of the enumerators, so their order has to
// follow the enums.
const char* const kPixelNames[] = {"r", "rg", "rgb", "rgba"};
const char* const kComponentNames[] = {"u8", "u16", "f32"};

// Set by main before a seed function runs; corpus folders and scratch files are both placed under
// it.
fs::path g_root;
// Counts writers that failed. A failure does not stop the remaining seeds, but it turns the exit
// code into 1.
int g_failures = 0;

// Creates the target's folder on first use and replaces a seed of the same name. Binary mode keeps
// the bytes as they are on platforms that translate line ends.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream(g_root / target / name, std::ios::binary) << bytes;
}

// Returns the whole file; one that cannot be opened gives empty Bytes.
Bytes Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A 16 x 16 pattern page written by `write`, saved under the target's folder.
void Written(const std::string& target, const std::string& name, C component, P pixel,
             const std::function<bool(TexturePage&, const char*)>& write) {
  // The page writers take a file name, so the page goes through a scratch file outside the target
  // folders and is read back from there. A failed write returns before Save, so it adds no seed.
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
  // Three palette entries, red, green and blue. The indices below are taken modulo 3, so they stay
  // within 0 to 2.
  const Bytes palette = PngChunk("PLTE", Bytes{char(255), 0, 0, 0, char(255), 0, 0, 0, char(255)});
  Bytes indexed;
  for (int y = 0; y < 16; ++y) {
    // Each row of PNG data starts with a filter byte; 0 means the row is stored unfiltered.
    indexed += char(0);
    for (int x = 0; x < 16; ++x) indexed += char((x + y) % 3);
  }
  // The tRNS chunk has two alpha values for three colours: red gets 0, green 128, and blue is
  // opaque because PNG treats missing entries as 255.
  Save("fuzz_png", "palette_trns.png", PngFile(16, 16, 8, 3, indexed, palette + PngChunk("tRNS", Bytes{0, char(128)})));
  Bytes bits;
  // Sixteen pixels of one bit make 2 bytes, plus the filter byte in front.
  for (int y = 0; y < 16; ++y) bits += Bytes{0, char(0xA5 ^ y), char(0x3C + y)};
  Save("fuzz_png", "grey_1bit.png", PngFile(16, 16, 1, 0, bits));
  Bytes twoBits;
  // Sixteen pixels of two bits make 4 bytes after the filter byte. 0x1B is 00 01 10 11, so the row
  // starts with the four grey levels in turn.
  for (int y = 0; y < 16; ++y) twoBits += Bytes{0, char(0x1B), char(0xE4), char(y), char(0x55)};
  Bytes key;
  // For grey images the transparent colour is one 16-bit big-endian sample, even at two bits per
  // pixel. Level 2 of 0 to 3 becomes transparent.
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
  // The other compressions get one seed each, since the loop above already covers the pixel
  // layouts.
  for (const auto& [name, compression] : compressions)
    Written("fuzz_tiff", std::string("writer_") + name + "_u8_rgb.tif", C::UInt8, P::RGB,
            [compression](TexturePage& p, const char* f) { return p.WriteTIFF(f, C::UInt8, compression, false, false); });
  Written("fuzz_tiff", "writer_unassociated_u8_rgba.tif", C::UInt8, P::RGBA,
          [](TexturePage& p, const char* f) { return p.WriteTIFF(f, C::UInt8, TIFFCompressionType::None, false, false); });

  const fs::path scratch = g_root / "scratch.tif";
  Bytes indices, cmyk;
  // Indices stay within 0 to 3, the four entries the colour map below fills in.
  for (int i = 0; i < 256; ++i) indices += char(i % 4);
  // The samples wrap at 256: i = 37 gives 259, stored as 3.
  for (int i = 0; i < 256 * 4; ++i) cmyk += char(i * 7);
  if (WriteTiff(scratch.string(), [](TIFF* t) {
        SetBasicTiffFields(t, 16, 16, 1, 8, PHOTOMETRIC_PALETTE);
        // An 8-bit palette needs 256 entries per channel; those not listed are zero. The same map
        // serves red, green and blue, so the colours are greys.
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
    // Tiles start at 0 and 16 in both directions, four in all. The right ones span columns 16 to
    // 31 of a 24-wide image, the lower ones rows 16 to 31 of 20. Each is still written whole, as
    // 16 x 16 x 3 = 768 bytes.
    for (uint32_t y = 0; y < 20; y += 16)
      for (uint32_t x = 0; x < 24; x += 16) TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
    // Closing writes out the directory and pending data, so it has to come before Load reads the
    // file.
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
  // Channel, column and row each change the value, so swapped channels or axes give other numbers:
  // channel 1 at (2, 3) is 100 + 14 + 9 = 123.
  auto value = [](int c, int x, int y) { return float(c * 100 + x * 7 + y * 3); };
  Save("fuzz_exr", "uint_channels.exr", ExrFile({{"B", 0}, {"G", 0}, {"R", 0}}, 0, 0, 15, 15, value));
  // Both ends of the window count: -8 to 7 and 4 to 19 are 16 x 16 pixels again, but with an
  // origin away from zero and a negative column.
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
    // The indices repeat after 128 pixels, so the lower eight rows equal the upper eight.
    indices.push_back(uint8_t(i % 128));
  }
  // PSD keeps its channels one after another, so the data is three planes of 256 bytes. They are
  // the same slice of the interleaved bytes, which is enough to fill the size.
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

// Files the library's writer makes of these objects.
Bytes NativeFile(const std::vector<const IMeshvaneMesh*>& meshes, const MeshvaneMaterialData* data) {
  // The library writes to a path, so the bytes take the same detour through a scratch file as the
  // image pages.
  const fs::path scratch = g_root / "scratch_native";
  if (!SerialMeshFileFormat().WriteMeshes(meshes.data(), uint32_t(meshes.size()), data, scratch.c_str())) {
    std::fprintf(stderr, "could not write a native file\n");
    ++g_failures;
  }
  const Bytes bytes = Load(scratch);
  fs::remove(scratch);
  return bytes;
}

void NativeSeeds() {
  using namespace nativetest;
  const GoldenFile golden = ComposeGoldenFile();
  Save("fuzz_native", "golden.mvme", golden.Bytes);
  // The edge cases: upper halves of the version and a tag, a colour set of index 4, a skin entry
  // count that does not add up, a mesh chunk size of 47, and a second mesh after the first.
  Bytes upper = golden.Bytes;
  PatchU32(upper, 8, 0xDEADBEEF);
  // The mesh chunk begins where the material chunk ends, so MaterialChunkSize is the base for
  // offsets into the first mesh.
  PatchU32(upper, golden.MaterialChunkSize + 16, 0xFFFFFFFF);
  Save("fuzz_native", "golden_upper_halves.mvme", upper);
  // The fields are found by label, so the patches follow the golden file when its layout shifts.
  // Each variant starts from a fresh copy and differs in one field.
  for (const CountField& field : golden.Counts) {
    Bytes variant = golden.Bytes;
    if (field.Label == "colour set 2 count") {
      // The set's index is the 32-bit word just before its count.
      PatchU32(variant, field.Offset - 4, 4);
      Save("fuzz_native", "golden_colour_set_4.mvme", variant);
    } else if (field.Label == "skin entry count") {
      PatchU32(variant, field.Offset, 11);
      Save("fuzz_native", "golden_skin_mismatch.mvme", variant);
    }
  }
  Bytes twoMeshes = golden.Bytes;
  // Appends everything behind the material chunk once more, which gives one material chunk
  // followed by two equal meshes.
  twoMeshes.append(golden.Bytes, golden.MaterialChunkSize, Bytes::npos);
  Save("fuzz_native", "golden_two_meshes.mvme", twoMeshes);
  // Patches the buffer that was just saved, so the order of the two Save calls matters. Only the
  // first mesh's size changes; the second mesh still follows it.
  PatchU64(twoMeshes, golden.MaterialChunkSize + 24, 47);
  Save("fuzz_native", "golden_chunk_size_47.mvme", twoMeshes);

  MeshvaneMesh empty;
  MeshvaneMesh positions;
  // The native fuzz target compares two writes byte for byte, so a NaN coordinate checks that its
  // bits are carried over, which comparing values could not show.
  positions.VertexPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, kNaNWithPayload}};
  Save("fuzz_native", "empty_mesh_116_bytes.mvme", NativeFile({&empty}, nullptr));
  Save("fuzz_native", "three_positions.mvme", NativeFile({&positions}, nullptr));
  // Every page format, 2 x 2, in one material; three meshes behind it.
  MeshvaneMaterialData formats;
  MeshvaneMaterial* material = formats.AddMaterial("Formats", 0);
  // Takes the first twelve entries of the format table and names the pages f0 to f11.
  for (size_t f = 0; f < 12; ++f) {
    const TexturePageFormat& format = kTexturePageFormats[f];
    std::string name = "f";
    name += std::to_string(f);
    TexturePage* page =
        material->AddTexturePage(name.c_str(), TexturePageType::Color, format.ComponentType, format.PixelType);
    // Allocation has to come first, since GetData hands out the page's memory together with its
    // size in bytes.
    page->Allocate(2, 2);
    uint64_t size = 0;
    auto* pixels = static_cast<uint8_t*>(page->GetData(&size));
    // The start value moves by 16 per format, so the pages differ: byte 2 of f3 is 3 * 16 + 2 =
    // 50.
    for (uint64_t i = 0; i < size; ++i) pixels[i] = uint8_t(f * 16 + i);
  }
  MeshvaneMesh golden0 = BuildGoldenMesh();
  MeshvaneMesh unskinned = BuildGoldenMesh();
  // Dropping the skin gives the file one mesh with skin data, one without and one empty, in that
  // order.
  unskinned.SkinnedVertexData.Resize(0, 0);
  Save("fuzz_native", "every_page_format.mvme", NativeFile({&golden0, &unskinned, &empty}, &formats));
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong call returns 2, which keeps it apart from the 1 for seeds that could not be written.
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s corpus-folder [target]\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  fs::create_directories(g_root);
  const std::string only = argc == 3 ? argv[2] : "";
  // The names double as the second argument and as the corpus folder each function saves into, so
  // both places have to change together.
  const std::pair<const char*, void (*)()> targets[] = {
      {"fuzz_png", PngSeeds}, {"fuzz_tiff", TiffSeeds}, {"fuzz_exr", ExrSeeds},
      {"fuzz_image", ImageSeeds}, {"fuzz_native", NativeSeeds},
  };
  for (const auto& [name, seeds] : targets)
    if (only.empty() || only == name) seeds();
  return g_failures == 0 ? 0 : 1;
}
