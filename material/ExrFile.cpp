// EXR files through tinyexr (compiled privately in TinyExr.cpp): the EXR loader of the material and
// WriteEXRFile.
//
// The loader reads the file into memory and decodes it there; before the decoder allocates
// anything, the header's data window, channels and sampling are checked against what the page
// can be, and tiled, multipart and deep files are refused. tinyexr is C++ and allocates through
// the standard library, so its calls run where running out of memory is an ordinary failure.
#include <sys/stat.h>

#include <tinyexr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "core/platform/TemporaryFile.h"
#include "material/ImageFileLimits.h"
#include "material/ImageFiles.h"
#include "material/MeshvaneMaterial.h"

namespace Meshvane {
namespace {

// Owns what tinyexr allocated into a header or an image.
class ExrHeader {
 public:
  ExrHeader() { InitEXRHeader(&_header); }
  ~ExrHeader() { FreeEXRHeader(&_header); }
  ExrHeader(const ExrHeader&) = delete;
  ExrHeader& operator=(const ExrHeader&) = delete;
  EXRHeader* operator->() { return &_header; }
  EXRHeader* Get() { return &_header; }

 private:
  EXRHeader _header;
};

class ExrImage {
 public:
  ExrImage() { InitEXRImage(&_image); }
  ~ExrImage() { FreeEXRImage(&_image); }
  ExrImage(const ExrImage&) = delete;
  ExrImage& operator=(const ExrImage&) = delete;
  EXRImage* operator->() { return &_image; }
  EXRImage* Get() { return &_image; }
  // A failed decode frees what it had allocated, but leaves the pointers in place (freeing them
  // again would free twice) and frees only as many planes as the image's channel count, which it
  // sets only on success: so the count is set before the decode and the image forgotten after a
  // failure.
  void PrepareDecode(int channels) { _image.num_channels = channels; }
  void ForgetAfterFailedDecode() { InitEXRImage(&_image); }

 private:
  EXRImage _image;
};

// Takes tinyexr's error text into the loader's line, as one line: the library ends its texts, and
// separates the parts of some, with newlines.
void ReportLibraryFailure(const char* path, const char* error) {
  std::string text = error ? error : "unknown error";
  if (error) FreeEXRErrorMessage(error);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  LogError("Failed to load image from file=\"%s\" (%s).", path, text.c_str());
}

// The header's data window, read before tinyexr parses the header: its parser forms
// max - min + 1 in int arithmetic, which a hostile window overflows. False when the window's
// width or height is not between 1 and INT_MAX; true when there is no window to read (tinyexr
// then refuses the header itself).
bool DataWindowFits(const unsigned char* bytes, size_t size) {
  auto text = [&](size_t& at, std::string& out) {
    const size_t end = std::find(bytes + at, bytes + size, '\0') - bytes;
    if (end >= size) return false;
    out.assign(reinterpret_cast<const char*>(bytes) + at, end - at);
    at = end + 1;
    return true;
  };
  auto int32At = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return int64_t(int32_t(v));
  };
  size_t at = 8;  // after the magic number and the version
  while (at < size && bytes[at] != '\0') {
    std::string name, type;
    if (!text(at, name) || !text(at, type) || size - at < 4) return true;
    const int64_t length = int32At(at);
    at += 4;
    if (length < 0 || uint64_t(length) > size - at) return true;
    if (name == "dataWindow" && type == "box2i" && length == 16) {
      const int64_t width = int32At(at + 8) - int32At(at) + 1;
      const int64_t height = int32At(at + 12) - int32At(at + 4) + 1;
      return width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX;
    }
    at += size_t(length);
  }
  return true;
}

void ReportRefusal(const char* path, const char* reason) {
  LogError("Failed to load image from file=\"%s\" (%s).", path, reason);
}

int FindChannel(const EXRHeader& header, const char* name) {
  for (int c = 0; c < header.num_channels; ++c)
    if (std::strcmp(header.channels[c].name, name) == 0) return c;
  return -1;
}

// Component c of plane `channel` as a float: 32-bit float planes as they are, unsigned integer
// planes by value.
float PlaneValue(const EXRImage& image, const EXRHeader& header, int channel, uint64_t i) {
  if (header.pixel_types[channel] == TINYEXR_PIXELTYPE_UINT)
    return float(reinterpret_cast<const uint32_t*>(image.images[channel])[i]);
  return reinterpret_cast<const float*>(image.images[channel])[i];
}

// tinyexr 1.0.1 reads the head of a PIZ block (a bitmap of up to 8 KiB, then a length) before it
// checks that the block holds it, so a block at the end of a hostile file makes it read past the
// file. The decoder works on the file's bytes followed by this many zero bytes, so that such a
// read stays in memory of ours (and the block fails as broken).
constexpr size_t kDecoderOverreach = 16 << 10;

// The body of ReadEXRMemory, for bytes followed by kDecoderOverreach readable bytes.
std::shared_ptr<TexturePage> ReadPaddedEXR(const unsigned char* bytes, size_t size, const char* path,
                                           const ImagePageFactory& createPage) {
  EXRVersion version;
  if (ParseEXRVersionFromMemory(&version, bytes, size) != TINYEXR_SUCCESS) {
    LogError("Failed to load image from file=\"%s\".", path);
    return nullptr;
  }
  if (version.multipart || version.non_image) {
    LogError("Failed to load image from file=\"%s\" (Loading multipart or DeepImage is not supported yet).", path);
    return nullptr;
  }
  if (version.tiled) {
    ReportRefusal(path, "tiled EXR files are not supported");
    return nullptr;
  }
  if (!DataWindowFits(bytes, size)) {
    ReportRefusal(path, "invalid data window");
    return nullptr;
  }
  ExrHeader header;
  const char* error = nullptr;
  int result = TINYEXR_ERROR_INVALID_HEADER;
  if (!RunUnlessOutOfMemory([&] { result = ParseEXRHeaderFromMemory(header.Get(), &version, bytes, size, &error); })) {
    ReportRefusal(path, "out of memory");
    return nullptr;
  }
  if (result != TINYEXR_SUCCESS) {
    ReportLibraryFailure(path, error);
    return nullptr;
  }
  if (header->tiled) {
    ReportRefusal(path, "tiled EXR files are not supported");
    return nullptr;
  }

  // What the decoder will allocate and the page will be, decided from the header alone.
  const EXRBox2i& window = header->data_window;
  const int64_t width = int64_t(window.max_x) - window.min_x + 1;
  const int64_t height = int64_t(window.max_y) - window.min_y + 1;
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
    ReportRefusal(path, "invalid data window");
    return nullptr;
  }
  for (int c = 0; c < header->num_channels; ++c) {
    // A channel sampled below full resolution has a plane shorter than the image.
    if (header->channels[c].x_sampling != 1 || header->channels[c].y_sampling != 1) {
      ReportRefusal(path, "subsampled channels are not supported");
      return nullptr;
    }
  }
  const int channelR = FindChannel(*header.Get(), "R");
  const int channelG = FindChannel(*header.Get(), "G");
  const int channelB = FindChannel(*header.Get(), "B");
  const int channelA = FindChannel(*header.Get(), "A");
  if (channelR < 0) LogError("Failed to load image from file=\"%s\" (R channel not found).", path);
  if (channelG < 0) LogError("Failed to load image from file=\"%s\" (G channel not found).", path);
  if (channelB < 0) LogError("Failed to load image from file=\"%s\" (B channel not found).", path);
  if (channelR < 0 || channelG < 0 || channelB < 0) return nullptr;
  // At least one scanline a block: a larger count would only size the decoder's offset table.
  if (header->chunk_count > height) {
    ReportRefusal(path, "invalid chunk count");
    return nullptr;
  }
  const uint32_t pageComponents = channelA >= 0 ? 4 : 3;
  if (!IsImagePageSizeAllowed(uint64_t(width), uint64_t(height), uint64_t(header->num_channels) * 4) ||
      !IsImagePageSizeAllowed(uint64_t(width), uint64_t(height), uint64_t(pageComponents) * 4)) {
    ReportRefusal(path, "the image is larger than a page may be");
    return nullptr;
  }

  for (int c = 0; c < header->num_channels; ++c)
    if (header->pixel_types[c] == TINYEXR_PIXELTYPE_HALF) header->requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
  ExrImage image;
  image.PrepareDecode(header->num_channels);
  error = nullptr;
  if (!RunUnlessOutOfMemory([&] { result = LoadEXRImageFromMemory(image.Get(), header.Get(), bytes, size, &error); })) {
    ReportRefusal(path, "out of memory");
    return nullptr;
  }
  if (result != TINYEXR_SUCCESS) {
    image.ForgetAfterFailedDecode();
    ReportLibraryFailure(path, error);
    return nullptr;
  }
  if (!image->images || image->width != width || image->height != height || image->num_channels != header->num_channels) {
    ReportRefusal(path, "the decoded image does not match its header");
    return nullptr;
  }

  std::shared_ptr<TexturePage> page =
      createPage(TexturePageComponentType::Float32, TexturePagePixelType(pageComponents - 1), uint32_t(width),
                 uint32_t(height));
  if (!page) return nullptr;
  float* target = static_cast<float*>(page->GetData());
  const uint64_t pixelCount = uint64_t(width) * uint64_t(height);
  const int channels[4] = {channelR, channelG, channelB, channelA};
  for (uint64_t i = 0; i < pixelCount; ++i)
    for (uint32_t k = 0; k < pageComponents; ++k)
      target[i * pageComponents + k] = PlaneValue(*image.Get(), *header.Get(), channels[k], i);
  return page;
}

}  // namespace

std::shared_ptr<TexturePage> ReadEXRMemory(const unsigned char* bytes, size_t size, const char* path,
                                           const ImagePageFactory& createPage) {
  std::vector<unsigned char> padded;
  if (!RunUnlessOutOfMemory([&] { padded.resize(size + kDecoderOverreach); })) {
    ReportRefusal(path, "out of memory");
    return nullptr;
  }
  if (size > 0) std::memcpy(padded.data(), bytes, size);
  return ReadPaddedEXR(padded.data(), size, path, createPage);
}

TexturePage* MeshvaneMaterial::AddTexturePageFromEXR(const char* name, const char* path, TexturePageType type) {
  if (!path) {
    LogError("Failed to load image from file=\"%s\".", "(null)");
    return nullptr;
  }
  // The whole file, as the decoder works from memory, with the decoder's overreach behind it. An
  // EXR file holds at most four bytes a sample besides its headers and offset tables, so a file
  // beyond twice the page cap is no page.
  std::vector<unsigned char> bytes;
  size_t size = 0;
  bool read = false;
  if (FILE* file = fopen(path, "rbe")) {
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && status.st_size > 0 &&
        uint64_t(status.st_size) <= 2 * GetImagePageByteCap() &&
        RunUnlessOutOfMemory([&] { bytes.resize(size_t(status.st_size) + kDecoderOverreach); })) {
      size = size_t(status.st_size);
      read = fread(bytes.data(), 1, size, file) == size;
    }
    fclose(file);
  }
  if (!read) {
    LogError("Failed to load image from file=\"%s\".", path);
    return nullptr;
  }
  std::shared_ptr<TexturePage> page = ReadPaddedEXR(bytes.data(), size, path, MaterialPageFactory(*this, name, type, true));
  return page ? AddLoadedTexturePage(page) : nullptr;
}

namespace {

float ComponentToFloat(uint8_t c) { return float(c) / 255.0f; }
float ComponentToFloat(uint16_t c) { return float(c) / 65535.0f; }
float ComponentToFloat(float c) { return c; }

template <class Component>
int WriteEXRComponents(const Component* pixels, uint32_t width, uint32_t height, uint32_t components,
                       const char* path, uint32_t bitsPerComponent) {
  if (components < 1 || components > 4 || width < 16 || height < 16) return -3;
  if (!pixels || !path) {
    LogError("Failed to write EXR image to '%s' (%s)", path ? path : "(null)", "Invalid argument.");
    return -3;
  }
  // Planes in file order: A, B, G, R with alpha, else B, G, R.
  const bool alpha = components == 2 || components == 4;
  const int planeCount = alpha ? 4 : 3;
  const uint64_t pixelCount = uint64_t(width) * height;
  std::vector<float> planes;
  if (!RunUnlessOutOfMemory([&] { planes.resize(pixelCount * planeCount); })) {
    LogError("Meshvane failed to write file \"%s\"", path);
    return -6;
  }
  float* a = alpha ? planes.data() : nullptr;
  float* b = planes.data() + (alpha ? 1 : 0) * pixelCount;
  float* g = b + pixelCount;
  float* r = g + pixelCount;
  for (uint64_t i = 0; i < pixelCount; ++i) {
    const Component* c = pixels + i * components;
    const bool grey = components <= 2;
    r[i] = ComponentToFloat(c[0]);
    g[i] = ComponentToFloat(c[grey ? 0 : 1]);
    b[i] = ComponentToFloat(c[grey ? 0 : 2]);
    if (alpha) a[i] = ComponentToFloat(c[components - 1]);
  }

  EXRChannelInfo channelInfo[4] = {};
  int pixelTypes[4], requestedTypes[4];
  unsigned char* images[4];
  const char* const names[4] = {"A", "B", "G", "R"};
  for (int k = 0; k < planeCount; ++k) {
    std::strcpy(channelInfo[k].name, names[k + 4 - planeCount]);
    pixelTypes[k] = TINYEXR_PIXELTYPE_FLOAT;
    requestedTypes[k] = bitsPerComponent == 16 ? TINYEXR_PIXELTYPE_HALF : TINYEXR_PIXELTYPE_FLOAT;
    images[k] = reinterpret_cast<unsigned char*>(planes.data() + k * pixelCount);
  }
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = planeCount;
  header.channels = channelInfo;
  header.pixel_types = pixelTypes;
  header.requested_pixel_types = requestedTypes;
  header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
  EXRImage image;
  InitEXRImage(&image);
  image.images = images;
  image.width = int(width);
  image.height = int(height);
  image.num_channels = planeCount;

  TemporaryFile file;
  const TemporaryFile::Status created = file.Create(path);
  if (created == TemporaryFile::Status::Refused) return -6;
  if (created == TemporaryFile::Status::Failed) {
    LogError("Failed to write EXR image to '%s' (%s)", path, "Cannot write a file.");
    LogError("Meshvane failed to write file \"%s\"", path);
    return -6;
  }
  unsigned char* memory = nullptr;
  const char* error = nullptr;
  size_t length = 0;
  RunUnlessOutOfMemory([&] { length = SaveEXRImageToMemory(&image, &header, &memory, &error); });
  if (error) FreeEXRErrorMessage(error);
  // Serialising nothing is a failure: an empty file is no image.
  bool written = length > 0 && memory && fwrite(memory, 1, length, file.Stream()) == length;
  std::free(memory);
  written = written && file.Commit();
  if (!written) {
    LogError("Meshvane failed to write file \"%s\"", path);
    return -6;
  }
  return 0;
}

}  // namespace

int WriteEXRFile(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t components, const char* path,
                 uint32_t bitsPerComponent) {
  return WriteEXRComponents(pixels, width, height, components, path, bitsPerComponent);
}
int WriteEXRFile(const uint16_t* pixels, uint32_t width, uint32_t height, uint32_t components, const char* path,
                 uint32_t bitsPerComponent) {
  return WriteEXRComponents(pixels, width, height, components, path, bitsPerComponent);
}
int WriteEXRFile(const float* pixels, uint32_t width, uint32_t height, uint32_t components, const char* path,
                 uint32_t bitsPerComponent) {
  return WriteEXRComponents(pixels, width, height, components, path, bitsPerComponent);
}

}  // namespace Meshvane
