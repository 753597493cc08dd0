// stb_image 2.27 and stb_image_write 1.16, compiled here as static functions so that none of their
// symbols leaves the library. The decoders allocate through the budget of the decode in progress
// on this thread (material/ImageFileLimits.h), which refuses what a hostile header asks for.
#include "material/StbImage.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "material/ImageFileLimits.h"
#include "material/ImageFiles.h"

namespace Meshvane {
namespace {

thread_local DecoderMemoryBudget* t_decoderBudget = nullptr;

// Outside a decode (there is none: every stb call that allocates runs inside one) nothing is given.
void* StbMalloc(size_t size) { return t_decoderBudget ? t_decoderBudget->Allocate(size) : nullptr; }
void* StbRealloc(void* block, size_t size) {
  return t_decoderBudget ? t_decoderBudget->Reallocate(block, size) : nullptr;
}
void StbFree(void* block) {
  if (t_decoderBudget)
    t_decoderBudget->Free(block);
  else
    DecoderMemoryBudget::FreeBlock(block);
}

}  // namespace
}  // namespace Meshvane

#define STBI_MALLOC(size) ::Meshvane::StbMalloc(size)
#define STBI_REALLOC(block, size) ::Meshvane::StbRealloc(block, size)
#define STBI_FREE(block) ::Meshvane::StbFree(block)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Meshvane {
namespace {

// Sets the thread's budget for the length of one decode.
class BudgetScope {
 public:
  explicit BudgetScope(DecoderMemoryBudget& budget) { t_decoderBudget = &budget; }
  ~BudgetScope() { t_decoderBudget = nullptr; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;
};

struct StreamWriter {
  FILE* File;
  bool Failed = false;
};

void WriteToStream(void* context, void* data, int size) {
  auto* writer = static_cast<StreamWriter*>(context);
  if (writer->Failed || size <= 0) return;
  if (fwrite(data, 1, size_t(size), writer->File) != size_t(size)) writer->Failed = true;
}

// Softimage PIC: stb_image 2.27 converts a PIC that fails part way from its four working
// components to the file's three from a null buffer. Asked for four components it converts nothing,
// so PIC files are decoded as four and narrowed here.
bool IsSoftimagePic(FILE* file) {
  unsigned char header[92];
  const long start = ftell(file);
  if (start < 0) return false;
  const size_t read = fread(header, 1, sizeof header, file);
  fseek(file, start, SEEK_SET);
  return read == sizeof header && std::memcmp(header, "\x53\x80\xF6\x34", 4) == 0 &&
         std::memcmp(header + 88, "PICT", 4) == 0;
}

}  // namespace

DecodedImage::~DecodedImage() { DecoderMemoryBudget::FreeBlock(Pixels); }

bool DecodeImageStream(FILE* file, DecodedImage& image) {
  if (!file) return false;
  DecoderMemoryBudget budget;
  BudgetScope scope(budget);
  // Each test leaves the stream where it found it.
  const bool isRadiance = stbi_is_hdr_from_file(file) != 0;
  int width = 0, height = 0, components = 0;
  if (!stbi_info_from_file(file, &width, &height, &components)) return false;
  const uint64_t bytesPerComponent = isRadiance ? 4 : 1;
  if (width <= 0 || height <= 0 || components <= 0 ||
      !IsImagePageSizeAllowed(uint64_t(width), uint64_t(height), uint64_t(components) * bytesPerComponent))
    return false;
  const bool pic = !isRadiance && IsSoftimagePic(file);
  void* pixels = isRadiance ? static_cast<void*>(stbi_loadf_from_file(file, &width, &height, &components, 0))
                            : static_cast<void*>(stbi_load_from_file(file, &width, &height, &components, pic ? 4 : 0));
  if (!pixels) return false;
  if (pic) {
    // stb reports the file's count; the buffer holds four components a pixel.
    if (components == 3) {
      auto* bytes = static_cast<unsigned char*>(pixels);
      const uint64_t count = uint64_t(width) * uint64_t(height);
      for (uint64_t i = 0; i < count; ++i) std::memmove(bytes + 3 * i, bytes + 4 * i, 3);
    } else {
      components = 4;
    }
  }
  // The decoder may see more of the file than the header described; what it made must still be
  // inside the cap.
  if (width <= 0 || height <= 0 || components <= 0 ||
      !IsImagePageSizeAllowed(uint64_t(width), uint64_t(height), uint64_t(components) * bytesPerComponent)) {
    DecoderMemoryBudget::FreeBlock(pixels);
    return false;
  }
  DecoderMemoryBudget::FreeBlock(image.Pixels);
  image.Pixels = pixels;
  image.Width = uint32_t(width);
  image.Height = uint32_t(height);
  image.Components = uint32_t(components);
  image.IsFloat = isRadiance;
  return true;
}

bool WriteStbImage(StbImageFormat format, FILE* file, uint32_t width, uint32_t height, uint32_t components,
                   const void* pixels) {
  if (width > uint32_t(INT_MAX) || height > uint32_t(INT_MAX)) return false;
  StreamWriter writer{file};
  const int w = int(width), h = int(height), n = int(components);
  int written = 0;
  switch (format) {
    case StbImageFormat::BMP: written = stbi_write_bmp_to_func(WriteToStream, &writer, w, h, n, pixels); break;
    case StbImageFormat::TGA: written = stbi_write_tga_to_func(WriteToStream, &writer, w, h, n, pixels); break;
    case StbImageFormat::HDR:
      written = stbi_write_hdr_to_func(WriteToStream, &writer, w, h, n, static_cast<const float*>(pixels));
      break;
  }
  return written != 0 && !writer.Failed;
}

}  // namespace Meshvane
