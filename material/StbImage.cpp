// stb_image 2.27 and stb_image_write 1.16, compiled here as static functions so that none of their
// symbols leaves the library. The decoders allocate through the budget of the decode in progress
// on this thread (material/ImageFileLimits.h), which refuses what a hostile header asks for.
#include "material/StbImage.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// stb_image reads files through these instead of its own stdio callbacks. They differ in one way:
// a skip past the end lands at the end, where stb's own leaves the stream where it was when the
// stream cannot seek past its end (a stream over memory), so that the decoder would read on from
// a place that depends on its buffering. Here every stream ends a skip in the same place, which
// the JPEG table walk below can follow. As in stb's own, a byte is read and put back after the
// seek: the decoder learns of the end only from the stream's end flag, which the seek clears.
void SkipInStream(FILE* file, long count) {
  if (fseek(file, count, SEEK_CUR) != 0) fseek(file, 0, SEEK_END);
  const int next = getc(file);
  if (next != EOF) ungetc(next, file);
}

// What the callbacks read from: the stream, and whether the decoder wanted bytes past its end.
struct StreamReader {
  FILE* File;
  // The decoder's own buffer, which it refills whenever it needs another byte; null when unknown.
  const void* RefillBuffer = nullptr;
  bool ReadPastEnd = false;
};

// A refill that gets nothing, or any other read that gets less than it asked for, means the
// decoder wanted a byte the file does not have. A refill that gets less than a buffer is only
// the end of the file coming near.
int ReadStream(void* user, char* data, int size) {
  auto* reader = static_cast<StreamReader*>(user);
  const size_t read = fread(data, 1, size_t(size), reader->File);
  if (size > 0 && (read == 0 || (data != reader->RefillBuffer && read < size_t(size)))) reader->ReadPastEnd = true;
  return int(read);
}
void SkipStream(void* user, int count) { SkipInStream(static_cast<StreamReader*>(user)->File, count); }
int IsStreamAtEnd(void* user) {
  FILE* file = static_cast<StreamReader*>(user)->File;
  return feof(file) || ferror(file);
}

constexpr stbi_io_callbacks kStreamCallbacks = {ReadStream, SkipStream, IsStreamAtEnd};

// A decoder context reading `reader`, which learns where the decoder's buffer is.
void StartContext(stbi__context& context, StreamReader& reader) {
  reader.RefillBuffer = context.buffer_start;
  stbi__start_callbacks(&context, const_cast<stbi_io_callbacks*>(&kStreamCallbacks), &reader);
}

// Runs a query of stb_image that reads the stream, and puts the stream back where it was.
template <class Query>
auto QueryStream(FILE* file, Query&& query) {
  const long start = ftell(file);
  StreamReader reader{file};
  const auto result = query(&kStreamCallbacks, static_cast<void*>(&reader));
  clearerr(file);
  fseek(file, start, SEEK_SET);
  return result;
}

// The formats of stb_image.
enum class StbFormat { Unknown, PNG, BMP, GIF, PSD, PIC, JPEG, PNM, HDR, TGA };

// The format stb_image's loader will take the stream for: the first whose test passes, in the
// loader's order.
StbFormat DetectStbFormat(FILE* file) {
  constexpr std::pair<StbFormat, int (*)(stbi__context*)> kTests[] = {
      {StbFormat::PNG, stbi__png_test}, {StbFormat::BMP, stbi__bmp_test}, {StbFormat::GIF, stbi__gif_test},
      {StbFormat::PSD, stbi__psd_test}, {StbFormat::PIC, stbi__pic_test}, {StbFormat::JPEG, stbi__jpeg_test},
      {StbFormat::PNM, stbi__pnm_test}, {StbFormat::HDR, stbi__hdr_test}, {StbFormat::TGA, stbi__tga_test},
  };
  const long start = ftell(file);
  StreamReader reader{file};
  stbi__context context;
  StartContext(context, reader);
  StbFormat format = StbFormat::Unknown;
  // Each test puts the context back at the start.
  for (const auto& [candidate, test] : kTests) {
    if (test(&context)) {
      format = candidate;
      break;
    }
  }
  clearerr(file);
  fseek(file, start, SEEK_SET);
  return format;
}

// How many pixels one byte of a file may stand for, checked before anything is decoded, so that a
// few bytes cannot make the decoder build (and fill with zeros) a picture of gigabytes. A format
// that stores its pixels as they are (BMP, PNM, TGA without runs) gives 0 here: all its pixel
// bytes must be in the file (StoredPixelBytes). The others compress; each figure is twice the
// most the format's coding can give, so that no file a writer could make comes near it.
struct PixelsPerFileByte {
  StbFormat Format;
  uint64_t Pixels;
};
constexpr PixelsPerFileByte kPixelsPerFileByte[] = {
    {StbFormat::PNG, 2 * 8 * 1032},  // deflate gives at most 1032 bytes a byte; a 1-bit pixel is 1/8 byte
    {StbFormat::BMP, 0},
    {StbFormat::GIF, 2 * 4096},    // one code of 12 bits stands for at most 4096 pixels
    {StbFormat::PSD, 2 * 64},      // PackBits: a run of 128 bytes in 2, one channel after another
    {StbFormat::PIC, 2 * 16384},   // a mixed run repeats one pixel up to 65535 times in 4 bytes
    {StbFormat::JPEG, 2 * 512},    // every 8 x 8 block of the fullest component costs at least 1 bit
    {StbFormat::PNM, 0},
    {StbFormat::HDR, 2 * 16},      // encoded scanlines: 127 values of a plane in 2 bytes, 4 planes
    {StbFormat::TGA, 2 * 64},      // run packets: 128 pixels in 1 + the bytes of one pixel
};

// The bytes of pixel data a file of a storing format must hold for the picture it declares; 0
// when this file compresses (a TGA of run packets) and its format's figure above applies.
uint64_t StoredPixelBytes(FILE* file, StbFormat format, uint64_t width, uint64_t height, uint64_t components,
                          uint64_t bytesPerSample) {
  unsigned char header[32] = {};
  const long start = ftell(file);
  const size_t read = fread(header, 1, sizeof header, file);
  clearerr(file);
  fseek(file, start, SEEK_SET);
  auto bytesOfRows = [&](uint64_t bitsPerPixel) { return height * ((width * bitsPerPixel + 7) / 8); };
  switch (format) {
    case StbFormat::BMP: {
      // Bits a pixel: in the old 12-byte header after 16-bit sides, in every later one after 32-bit sides.
      const uint32_t headerSize = uint32_t(header[14]) | uint32_t(header[15]) << 8 | uint32_t(header[16]) << 16 |
                                  uint32_t(header[17]) << 24;
      const size_t at = headerSize == 12 ? 24 : 28;
      const uint64_t bits = read >= at + 2 ? (uint64_t(header[at]) | uint64_t(header[at + 1]) << 8) : 1;
      return bytesOfRows(std::max<uint64_t>(bits, 1));
    }
    case StbFormat::TGA: {
      const int type = header[2];
      if (type != 1 && type != 2 && type != 3) return 0;
      return bytesOfRows(std::max<uint64_t>(header[16], 1));
    }
    case StbFormat::PNM: return width * height * components * bytesPerSample;
    default: return 0;
  }
}

// False when the picture a file declares needs more than the file can hold: more pixel bytes
// than the file has, for formats that store them, or more pixels than its format can code in
// the file's bytes.
bool IsDeclaredSizeWithinTheFile(FILE* file, StbFormat format, uint64_t width, uint64_t height, uint64_t components,
                                 uint64_t bytesPerSample) {
  const long start = ftell(file);
  if (start < 0 || fseek(file, 0, SEEK_END) != 0) return false;
  const long end = ftell(file);
  fseek(file, start, SEEK_SET);
  if (end < start) return false;
  const uint64_t fileBytes = uint64_t(end - start);
  const unsigned __int128 pixels = (unsigned __int128)width * height;
  for (const PixelsPerFileByte& rule : kPixelsPerFileByte) {
    if (rule.Format != format) continue;
    const uint64_t stored = StoredPixelBytes(file, format, width, height, components, bytesPerSample);
    if (stored > 0) return stored <= fileBytes;
    return rule.Pixels == 0 || pixels <= (unsigned __int128)rule.Pixels * fileBytes;
  }
  return true;
}

// JPEG: stb_image 2.27 builds a Huffman table from its sixteen code counts without checking that
// they add up to at most 256 symbols, and writes past the table when they do not. Every table the
// decoder could reach is checked here first, and a file with one that does not fit is refused.
// The walk reads a marker as the decoder does (0xFF, any number of 0xFF fill bytes, the code, also
// at the start of the file), passes over each segment by its length with the decoder's own skip,
// and scans everything else (padding, entropy-coded data) byte by byte, so that it looks at every
// place where the decoder can meet a table; where the decoder would give up, the walk goes on
// looking. True for anything but a JPEG.
bool JpegHuffmanTablesFit(FILE* file) {
  const long start = ftell(file);
  if (start < 0) return true;
  auto next = [file] { return getc_unlocked(file); };
  // The code of a marker whose first 0xFF has just been read.
  auto markerCode = [&] {
    int code = next();
    while (code == 0xFF) code = next();
    return code;
  };
  bool fits = true;
  if (next() == 0xFF && markerCode() == 0xD8) {
    for (int c = next(); c != EOF && fits; c = next()) {
      if (c != 0xFF) continue;
      const int code = markerCode();
      if (code == EOF || code == 0xD9) break;  // end of image
      // A stuffed zero in entropy-coded data, and the markers without a segment.
      if (code == 0x00 || code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) continue;
      const int high = next(), low = next();
      if (high == EOF || low == EOF) break;
      long remaining = ((long(high) << 8) | low) - 2;
      if (code != 0xC4) {
        if (remaining > 0) SkipInStream(file, remaining);
        continue;
      }
      // As the decoder reads them: whole tables while the segment has bytes left, a byte past the
      // end of the file counting as 0.
      while (remaining > 0 && fits) {
        if (next() == EOF) break;  // table class and number
        long symbols = 0;
        for (int i = 0; i < 16; ++i) {
          const int count = next();
          if (count != EOF) symbols += count;
        }
        fits = symbols <= 256;
        SkipInStream(file, symbols);
        remaining -= 17 + symbols;
      }
    }
  }
  clearerr(file);
  fseek(file, start, SEEK_SET);
  return fits;
}

// The bytes of a stream as stb_image's reader gives them: a byte past the end reads as 0.
class StreamBytes {
 public:
  explicit StreamBytes(FILE* file) : _file(file) {}
  int Next() {
    const int c = getc_unlocked(_file);
    return c == EOF ? 0 : c;
  }
  bool AtEnd() {
    const int c = getc_unlocked(_file);
    if (c == EOF) return true;
    ungetc(c, _file);
    return false;
  }

 private:
  FILE* _file;
};

// Radiance: stb_image 2.27 decodes a run-length encoded scanline until it has every pixel, and a
// count read past the end of the file is 0, which adds none: a file that ends inside such a
// scanline is decoded for ever. The header and the encoded scanlines are walked here as the
// decoder reads them (header lines cut at '\n' and at 1023 bytes, the resolution line read with
// strtol) and a file that ends inside an encoded scanline is refused before stb reads it. Flat
// scanlines, which the decoder reads a pixel at a time, end by themselves. True for anything but
// such a file.
bool RadianceScanlinesEnd(FILE* file) {
  const long start = ftell(file);
  if (start < 0) return true;
  StreamBytes in(file);
  char buffer[1024];
  auto line = [&] {
    int length = 0;
    char c = char(in.Next());
    while (!in.AtEnd() && c != '\n') {
      buffer[length++] = c;
      if (length == int(sizeof buffer) - 1) {
        while (!in.AtEnd() && in.Next() != '\n') {
        }
        break;
      }
      c = char(in.Next());
    }
    buffer[length] = 0;
    return buffer;
  };
  bool ends = true;
  char* token = line();
  bool rle = std::strcmp(token, "#?RADIANCE") == 0 || std::strcmp(token, "#?RGBE") == 0;
  bool format = false;
  while (rle && (token = line())[0] != 0) format = format || std::strcmp(token, "FORMAT=32-bit_rle_rgbe") == 0;
  rle = rle && format && std::strncmp(token = line(), "-Y ", 3) == 0;
  long height = 0, width = 0;
  if (rle) {
    height = int(std::strtol(token + 3, &token, 10));
    while (*token == ' ') ++token;
    rle = std::strncmp(token, "+X ", 3) == 0;
    if (rle) width = int(std::strtol(token + 3, nullptr, 10));
  }
  rle = rle && width >= 8 && width < 32768;
  for (long y = 0; rle && ends && y < height; ++y) {
    const int c1 = in.Next(), c2 = in.Next(), high = in.Next();
    if (c1 != 2 || c2 != 2 || (high & 0x80) || ((high << 8) | in.Next()) != width) break;  // flat, or refused
    for (int k = 0; k < 4 && rle && ends; ++k) {
      for (long x = 0; x < width;) {
        if (in.AtEnd()) {
          ends = false;
          break;
        }
        int count = in.Next();
        if (count > 128) {
          in.Next();
          count -= 128;
        } else {
          for (int i = 0; i < count; ++i) in.Next();
        }
        if (count > width - x) {
          rle = false;  // the decoder refuses the scanline
          break;
        }
        x += count;
      }
    }
  }
  clearerr(file);
  fseek(file, start, SEEK_SET);
  return ends;
}

}  // namespace

DecodedImage::~DecodedImage() { DecoderMemoryBudget::FreeBlock(Pixels); }

bool DecodeImageStream(FILE* file, DecodedImage& image) {
  if (!file) return false;
  DecoderMemoryBudget budget;
  BudgetScope scope(budget);
  // Each test leaves the stream where it found it.
  if (!JpegHuffmanTablesFit(file)) return false;
  const bool isRadiance = QueryStream(file, [](const stbi_io_callbacks* io, void* user) {
    return stbi_is_hdr_from_callbacks(io, user) != 0;
  });
  if (isRadiance && !RadianceScanlinesEnd(file)) return false;
  int width = 0, height = 0, components = 0;
  if (!QueryStream(file, [&](const stbi_io_callbacks* io, void* user) {
        return stbi_info_from_callbacks(io, user, &width, &height, &components) != 0;
      }))
    return false;
  if (width <= 0 || height <= 0 || components <= 0) return false;
  const StbFormat format = isRadiance ? StbFormat::HDR : DetectStbFormat(file);
  const uint64_t bytesPerSample = QueryStream(file, [](const stbi_io_callbacks* io, void* user) {
                                    return stbi_is_16_bit_from_callbacks(io, user) != 0;
                                  })
                                      ? 2
                                      : 1;
  const uint64_t bytesPerComponent = isRadiance ? 4 : 1;
  if (!IsDeclaredSizeWithinTheFile(file, format, uint64_t(width), uint64_t(height), uint64_t(components),
                                   bytesPerSample) ||
      !IsImagePageSizeAllowed(uint64_t(width), uint64_t(height), uint64_t(components) * bytesPerComponent))
    return false;
  // Softimage PIC: stb_image 2.27 converts a PIC that fails part way from its four working
  // components to the file's three from a null buffer. Asked for four components it converts
  // nothing, so PIC files are decoded as four and narrowed below.
  const bool pic = format == StbFormat::PIC;
  StreamReader reader{file};
  stbi__context context;
  StartContext(context, reader);
  void* pixels = isRadiance ? static_cast<void*>(stbi__loadf_main(&context, &width, &height, &components, 0))
                            : static_cast<void*>(stbi__load_and_postprocess_8bit(&context, &width, &height,
                                                                                  &components, pic ? 4 : 0));
  if (!pixels) return false;
  // The decoders fill what a file lacks with zeros: a picture whose data ends early is refused
  // instead. JPEG and PNG decoders end by their own markers and checks and are left to them.
  if (reader.ReadPastEnd && format != StbFormat::JPEG && format != StbFormat::PNG) {
    DecoderMemoryBudget::FreeBlock(pixels);
    return false;
  }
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

bool StbImageWriterTakes(StbImageFormat format, uint32_t width, uint32_t height, uint32_t components) {
  if (format == StbImageFormat::TGA && (width > 0xFFFF || height > 0xFFFF)) return false;
  // A BMP row holds three bytes a pixel, padded to four, behind a 54-byte header.
  const uint64_t values = format == StbImageFormat::BMP ? 54 + (3 * uint64_t(width) + 3) * height
                                                        : uint64_t(width) * height * components;
  return values <= uint64_t(INT_MAX);
}

bool WriteStbImage(StbImageFormat format, FILE* file, uint32_t width, uint32_t height, uint32_t components,
                   const void* pixels) {
  if (!StbImageWriterTakes(format, width, height, components)) return false;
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
