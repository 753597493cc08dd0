// PNG files through libpng: ReadPNGFile, WritePNGFile and the PNG loader of the material.
//
// libpng reports errors by jumping back to the jump point of the call in progress. Each of the
// two functions that set one (DecodePng, EncodePng) keeps no object with a destructor in its
// frame, and whatever is allocated after the jump point is kept in a state record owned by the
// caller, which releases it on every way out. Warnings and error texts are dropped: the library's
// own lines are the report.
#include <png.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/MessageLog.h"
#include "core/platform/TemporaryFile.h"
#include "material/ImageFileLimits.h"
#include "material/ImageFiles.h"
#include "material/MeshvaneMaterial.h"
#include "material/NativeFormatPlugins.h"

namespace Meshvane {
namespace {

// deflate expands data by at most this ratio, so the raw rows a PNG can hold are at most this
// many times its file size.
constexpr uint64_t kDeflateExpansionCeiling = 1032;
// Ancillary chunks that libpng keeps, and the largest it decompresses: its own defaults, set here
// so that they do not depend on how the library was built.
constexpr png_uint_32 kChunkCacheMax = 1000;
constexpr png_alloc_size_t kChunkMallocMax = 8000000;
// The widest and tallest image PNG can describe; the page cap decides what is read.
constexpr png_uint_32 kLargestPngSide = 0x7fffffff;

[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

png_voidp PngMalloc(png_structp png, png_alloc_size_t size) {
  return static_cast<DecoderMemoryBudget*>(png_get_mem_ptr(png))->Allocate(size);
}
void PngFree(png_structp png, png_voidp block) { static_cast<DecoderMemoryBudget*>(png_get_mem_ptr(png))->Free(block); }

struct PngReadState {
  FILE* File;
  uint64_t FileSize;
  png_structp Png;
  png_infop Info;
  unsigned char* Pixels;  // malloc; the caller's until handed out
  uint32_t Width;
  uint32_t Height;
  uint32_t BitDepth;
  uint32_t Components;
};

int DecodePng(PngReadState* state) {
  png_structp png = state->Png;
  png_infop info = state->Info;
  if (setjmp(png_jmpbuf(png))) return -1;
  png_set_user_limits(png, kLargestPngSide, kLargestPngSide);
  png_set_chunk_cache_max(png, kChunkCacheMax);
  png_set_chunk_malloc_max(png, kChunkMallocMax);
  png_init_io(png, state->File);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  // The rows as the file stores them, before any expansion, must fit what its bytes can inflate to.
  if (uint64_t(height) * png_get_rowbytes(png, info) > kDeflateExpansionCeiling * state->FileSize) return -1;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  bitDepth = png_get_bit_depth(png, info);
  const uint32_t channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  const uint64_t pixelBytes = uint64_t(channels) * uint64_t(bitDepth) / 8;
  if (pixelBytes == 0 || rowBytes != uint64_t(width) * pixelBytes) return -1;
  if (!IsImagePageSizeAllowed(width, height, pixelBytes)) return -1;
  state->Pixels = static_cast<unsigned char*>(std::malloc(size_t(height) * rowBytes));
  if (!state->Pixels) return -1;
  // Row by row, once per interlace pass: no table of row pointers, which for a tall thin image
  // would be larger than the pixels.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, state->Pixels + size_t(y) * rowBytes, nullptr);
  state->Width = width;
  state->Height = height;
  state->BitDepth = uint32_t(bitDepth);
  state->Components = channels;
  return 0;
}

struct PngWriteState {
  FILE* File;
  png_structp Png;
  png_infop Info;
  uint32_t Width;
  uint32_t Height;
  uint32_t BitDepth;
  uint32_t ColorType;
  const unsigned char* Pixels;
  size_t RowBytes;
};

int EncodePng(PngWriteState* state) {
  png_structp png = state->Png;
  png_infop info = state->Info;
  if (setjmp(png_jmpbuf(png))) return -1;
  png_set_IHDR(png, info, state->Width, state->Height, int(state->BitDepth), int(state->ColorType),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_init_io(png, state->File);
  char authorKey[] = "Author";
  char descriptionKey[] = "Description";
  png_text text[2] = {};
  text[0].compression = PNG_TEXT_COMPRESSION_NONE;
  text[0].key = authorKey;
  text[0].text = const_cast<char*>(kNativeFormatPluginVendor);
  text[1].compression = PNG_TEXT_COMPRESSION_NONE;
  text[1].key = descriptionKey;
  text[1].text = const_cast<char*>(kNativeFormatPluginURL);
  png_set_text(png, info, text, 2);
  png_write_info(png, info);
  // PNG stores the most significant byte first; libpng swaps each row in its own buffer, so the
  // caller's pixels are only read. The swap takes effect only once the header is written.
  if (state->BitDepth == 16) png_set_swap(png);
  for (uint32_t y = 0; y < state->Height; ++y) png_write_row(png, state->Pixels + size_t(y) * state->RowBytes);
  png_write_end(png, info);
  return 0;
}

uint32_t SamplesOfColorType(uint32_t colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
  }
  return 0;
}

}  // namespace

int ReadPNGStream(FILE* file, uint64_t fileSize, uint32_t* width, uint32_t* height, uint32_t* bitDepth,
                  uint32_t* components, unsigned char** pixels) {
  if (!width || !height || !bitDepth || !components || !pixels || !file) return -1;
  DecoderMemoryBudget budget;
  PngReadState state{file, fileSize, nullptr, nullptr, nullptr, 0, 0, 0, 0};
  state.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, &budget, PngMalloc,
                                       PngFree);
  if (!state.Png) return -1;
  state.Info = png_create_info_struct(state.Png);
  const int result = state.Info ? DecodePng(&state) : -1;
  png_destroy_read_struct(&state.Png, state.Info ? &state.Info : nullptr, nullptr);
  if (result != 0) {
    std::free(state.Pixels);
    return -1;
  }
  *width = state.Width;
  *height = state.Height;
  *bitDepth = state.BitDepth;
  *components = state.Components;
  *pixels = state.Pixels;
  return 0;
}

int ReadPNGFile(const char* path, uint32_t* width, uint32_t* height, uint32_t* bitDepth, uint32_t* components,
                unsigned char** pixels) {
  if (!path || !width || !height || !bitDepth || !components || !pixels) return -1;
  FILE* file = fopen(path, "rbe");
  if (!file) return -1;
  struct stat status;
  const uint64_t fileSize = fstat(fileno(file), &status) == 0 && status.st_size > 0 ? uint64_t(status.st_size) : 0;
  const int result = ReadPNGStream(file, fileSize, width, height, bitDepth, components, pixels);
  fclose(file);
  return result;
}

int WritePNGFile(const char* path, uint32_t width, uint32_t height, uint32_t bitDepth, uint32_t colorType,
                 const void* pixels) {
  const uint32_t samples = SamplesOfColorType(colorType);
  if (!path || !pixels || samples == 0 || (bitDepth != 8 && bitDepth != 16) || width == 0 || height == 0) return -1;
  TemporaryFile file;
  const TemporaryFile::Status created = file.Create(path);
  if (created == TemporaryFile::Status::Refused) return -1;
  int result = -1;
  if (created == TemporaryFile::Status::Created) {
    PngWriteState state{file.Stream(), nullptr, nullptr, width, height, bitDepth, colorType,
                        static_cast<const unsigned char*>(pixels), size_t(width) * samples * (bitDepth / 8)};
    state.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (state.Png) {
      state.Info = png_create_info_struct(state.Png);
      if (state.Info) result = EncodePng(&state);
      png_destroy_write_struct(&state.Png, state.Info ? &state.Info : nullptr);
    }
    if (result == 0 && !file.Commit()) result = -1;
  }
  if (result != 0) LogError("Meshvane failed to write file \"%s\"", path);
  return result;
}

TexturePage* MeshvaneMaterial::AddTexturePageFromPNG(const char* name, const char* path, TexturePageType type) {
  if (!IsNameAndPathGiven(name, path)) return nullptr;
  uint32_t width = 0, height = 0, bitDepth = 0, components = 0;
  unsigned char* decoded = nullptr;
  if (ReadPNGFile(path, &width, &height, &bitDepth, &components, &decoded) != 0) {
    LogError("Failed to load PNG from file=\"%s\"", path);
    return nullptr;
  }
  const std::unique_ptr<unsigned char, decltype(&std::free)> pixels(decoded, &std::free);
  if (bitDepth != 8 && bitDepth != 16) {
    LogError("Failed to decode loaded PNG from file=\"%s\" due to unsupported bitdepth=%i.", path, int(bitDepth));
    return nullptr;
  }
  if (components < 1 || components > 4) {
    LogError("Failed to decode loaded PNG from file=\"%s\" due to unsupported components=%i.", path, int(components));
    return nullptr;
  }
  const TexturePageComponentType componentType =
      bitDepth == 8 ? TexturePageComponentType::UInt8 : TexturePageComponentType::UInt16;
  const std::shared_ptr<TexturePage> page = MaterialPageFactory(*this, name, type, true)(
      componentType, TexturePagePixelType(components - 1), width, height);
  if (!page) return nullptr;
  uint64_t byteCount = 0;
  auto* target = static_cast<unsigned char*>(page->GetData(&byteCount));
  if (bitDepth == 8) {
    std::memcpy(target, pixels.get(), byteCount);
  } else {
    // The file's samples are most significant byte first; the page holds them in the machine's order.
    const unsigned char* source = pixels.get();
    for (uint64_t i = 0; i + 1 < byteCount; i += 2) {
      const uint16_t sample = uint16_t(source[i] << 8 | source[i + 1]);
      std::memcpy(target + i, &sample, 2);
    }
  }
  return AddLoadedTexturePage(page);
}

}  // namespace Meshvane
