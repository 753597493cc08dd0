// TIFF files through libtiff: ReadTIFFFile with its helpers, WriteTIFFFile and the TIFF loader of
// the material.
//
// Every handle is opened with options of its own: libtiff's error and warning texts are dropped
// (the library's own lines are the report) and no single allocation of the handle may exceed the
// page cap. What a header declares is checked before any page is made or any tile is copied.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "core/platform/TemporaryFile.h"
#include "material/ImageFileLimits.h"
#include "material/ImageFiles.h"
#include "material/MeshvaneMaterial.h"

namespace Meshvane {
namespace {

// A handler's user data, when not null, is a flag set by every error.
int DropTIFFMessage(TIFF*, void* errorSeen, const char*, const char*, va_list) {
  if (errorSeen) *static_cast<bool*>(errorSeen) = true;
  return 1;  // handled: the process-wide handlers, which print, are not called
}

class TIFFOptions {
 public:
  // Builds the options for one handle. The flag behind errorSeen must outlive every handle opened
  // with them, since libtiff may report an error as late as TIFFClose.
  explicit TIFFOptions(bool* errorSeen = nullptr) : _options(TIFFOpenOptionsAlloc()) {
    // When the allocation failed, Get() returns null, which libtiff's open calls accept as a
    // request for its defaults.
    if (!_options) return;
    // The cap is unsigned and tmsize_t is signed, so a cap above INT64_MAX is clamped first;
    // unclamped, it would turn negative in the cast.
    TIFFOpenOptionsSetMaxSingleMemAlloc(_options, tmsize_t(std::min<uint64_t>(GetImagePageByteCap(), INT64_MAX)));
    TIFFOpenOptionsSetErrorHandlerExtR(_options, DropTIFFMessage, errorSeen);
    // Warnings share the handler but pass null as user data, so a warning never sets the error
    // flag and cannot make a write count as failed.
    TIFFOpenOptionsSetWarningHandlerExtR(_options, DropTIFFMessage, nullptr);
  }
  ~TIFFOptions() {
    if (_options) TIFFOpenOptionsFree(_options);
  }
  // A copy would hold the same pointer, and the second destructor would free the options twice.
  TIFFOptions(const TIFFOptions&) = delete;
  TIFFOptions& operator=(const TIFFOptions&) = delete;
  TIFFOpenOptions* Get() const { return _options; }

 private:
  TIFFOpenOptions* _options;
};

// The header reduced to what the readers decide on. Photometric and SampleFormat hold codes of
// this struct, and their defaults mean "anything else", so an unset value matches no supported
// case.
struct TIFFImageProperties {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Photometric = 2;  // 0 RGB, 1 min-is-black grey, 2 anything else
  uint16_t SamplesPerPixel = 0;
  uint16_t BitsPerSample = 0;
  uint32_t SampleFormat = 3;  // 0 unsigned integer, 1 IEEE float, 2 signed integer, 3 anything else
  bool IsTiled = false;
  bool IsPlanarSeparate = false;
};

// These codes are not libtiff's tag values and must not be mixed with them: PHOTOMETRIC_RGB is 2
// in a file but 0 here, and SAMPLEFORMAT_UINT is 1 in a file while 1 here means float.
constexpr uint32_t kTIFFPhotometricRGB = 0;
constexpr uint32_t kTIFFPhotometricGrey = 1;
constexpr uint32_t kTIFFSampleUnsigned = 0;
constexpr uint32_t kTIFFSampleFloat = 1;

bool ReadTIFFImageProperties(TIFF* tiff, TIFFImageProperties& properties) {
  // TIFFGetField writes through an untyped pointer with the width of the tag, 16 bits for these
  // two, so they are read into 16-bit locals and not straight into the 32-bit fields.
  uint16_t photometric = 0, planarConfig = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &properties.Width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &properties.Height) ||
      !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &properties.SamplesPerPixel) ||
      !TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &properties.BitsPerSample) ||
      !TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planarConfig))
    return false;
  properties.Photometric = photometric == PHOTOMETRIC_RGB          ? kTIFFPhotometricRGB
                           : photometric == PHOTOMETRIC_MINISBLACK ? kTIFFPhotometricGrey
                                                                   : 2;
  properties.IsPlanarSeparate = planarConfig == PLANARCONFIG_SEPARATE;
  properties.IsTiled = TIFFIsTiled(tiff) != 0;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  // The sample format is the one tag that may be absent: such a file counts as unsigned integer,
  // so an ordinary 8-bit image without the tag still becomes a UInt8 page.
  if (!TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat)) sampleFormat = SAMPLEFORMAT_UINT;
  properties.SampleFormat = sampleFormat == SAMPLEFORMAT_UINT     ? kTIFFSampleUnsigned
                            : sampleFormat == SAMPLEFORMAT_IEEEFP ? kTIFFSampleFloat
                            : sampleFormat == SAMPLEFORMAT_INT    ? 2
                                                                  : 3;
  return true;
}

// Picks the page format from the header and returns null for whatever has no exact counterpart,
// such as 1-bit, signed or 16-bit float samples. Nothing is converted to a nearby format.
std::shared_ptr<TexturePage> CreateTIFFTexturePage(const TIFFImageProperties& properties,
                                                   const ImagePageFactory& createPage) {
  if (properties.SamplesPerPixel < 1 || properties.SamplesPerPixel > 4) return nullptr;
  // Relies on the enum numbering R, RG, RGB and RGBA as 0 to 3: three samples give 2, which is
  // RGB. The range check above keeps the cast inside those values.
  const auto pixelType = TexturePagePixelType(properties.SamplesPerPixel - 1);
  TexturePageComponentType componentType;
  if (properties.SampleFormat == kTIFFSampleUnsigned && properties.BitsPerSample == 8)
    componentType = TexturePageComponentType::UInt8;
  else if (properties.SampleFormat == kTIFFSampleUnsigned && properties.BitsPerSample == 16)
    componentType = TexturePageComponentType::UInt16;
  else if (properties.SampleFormat == kTIFFSampleFloat && properties.BitsPerSample == 32)
    componentType = TexturePageComponentType::Float32;
  else
    return nullptr;
  // Four samples of 16 bits give 4 * 16 / 8 = 8 bytes per pixel. The size is tested before
  // createPage runs, so a header that declares huge dimensions costs no page memory.
  const uint64_t bytesPerPixel = uint64_t(properties.SamplesPerPixel) * properties.BitsPerSample / 8;
  if (!IsImagePageSizeAllowed(properties.Width, properties.Height, bytesPerPixel)) return nullptr;
  return createPage(componentType, pixelType, properties.Width, properties.Height);
}

// A view of a page's pixel array for the raw readers. It owns nothing, so the page must stay alive
// and keep its size while the view is in use.
struct PageBytes {
  unsigned char* Data;
  uint64_t Size;
  uint64_t Width;
  uint64_t Height;
  uint64_t BytesPerPixel;
};

PageBytes BytesOf(TexturePage& page) {
  PageBytes bytes;
  bytes.Data = static_cast<unsigned char*>(page.GetData(&bytes.Size));
  bytes.Width = page.GetWidth();
  bytes.Height = page.GetHeight();
  bytes.BytesPerPixel = page.GetBytesPerPixel();
  return bytes;
}

// Decodes the strips one after another straight into the page. This works because both sides store
// rows from top to bottom with interleaved samples and no padding between rows.
bool ReadTIFFStrips(const PageBytes& page, TIFF* tiff) {
  const uint32_t strips = TIFFNumberOfStrips(tiff);
  uint64_t offset = 0;
  for (uint32_t strip = 0; strip < strips && offset < page.Size; ++strip) {
    // The space left in the page is passed as the limit, so a strip that decodes to more than that
    // cannot write past the pixel array.
    const tmsize_t read = TIFFReadEncodedStrip(tiff, strip, page.Data + offset, tmsize_t(page.Size - offset));
    if (read < 0) return false;
    offset += uint64_t(read);
  }
  return true;
}

// Copies the part of a tile that lies inside the page; the caller has checked that the buffer
// holds tileWidth x tileLength pixels and that (x, y) is inside the page.
void CopyTIFFTile(uint64_t tileWidth, uint64_t tileLength, const PageBytes& page, const unsigned char* tile,
                  uint64_t x, uint64_t y) {
  const uint64_t bpp = page.BytesPerPixel;
  // Tiles at the right and bottom edges are stored at full size but only partly used. On a 300 x
  // 200 page with 128 x 128 tiles, the tile at (256, 128) contributes 300 - 256 = 44 columns and
  // 200 - 128 = 72 rows.
  const uint64_t rows = std::min(tileLength, page.Height - y);
  const uint64_t rowBytes = bpp * std::min(tileWidth, page.Width - x);
  for (uint64_t r = 0; r < rows; ++r)
    std::memcpy(page.Data + (y + r) * page.Width * bpp + x * bpp, tile + r * tileWidth * bpp, rowBytes);
}

bool ReadTIFFTiles(const PageBytes& page, TIFF* tiff) {
  const uint32_t tiles = TIFFNumberOfTiles(tiff);
  uint32_t tileWidth = 0, tileLength = 0;
  if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength))
    return false;
  // The copy reads tileWidth x tileLength pixels from the buffer: the buffer must hold them.
  const tmsize_t tileSize = TIFFTileSize(tiff);
  // The cap is tested here as well because this buffer is allocated by the vector, outside the
  // limit set on the libtiff handle.
  if (tileWidth == 0 || tileLength == 0 || tileSize <= 0 ||
      uint64_t(tileWidth) * tileLength * page.BytesPerPixel > uint64_t(tileSize) ||
      uint64_t(tileSize) > GetImagePageByteCap())
    return false;
  std::vector<unsigned char> buffer;
  if (!RunUnlessOutOfMemory([&] { buffer.resize(size_t(tileSize)); })) return false;
  uint32_t tile = 0;
  // Tiles are numbered left to right, then top to bottom, so a running counter matches the two
  // loops. A 300 x 200 page with 128 x 128 tiles takes numbers 0 to 5, three in each of two rows.
  for (uint64_t y = 0; y < page.Height; y += tileLength) {
    for (uint64_t x = 0; x < page.Width; x += tileWidth) {
      if (tile >= tiles) return false;
      // A size of -1 asks libtiff for the whole tile, which the buffer was sized to hold.
      if (TIFFReadEncodedTile(tiff, tile, buffer.data(), tmsize_t(-1)) < 0) return false;
      CopyTIFFTile(tileWidth, tileLength, page, buffer.data(), x, y);
      ++tile;
    }
  }
  return true;
}

// Copies samples as stored, without any colour conversion. Palette or min-is-white data is
// therefore refused, as its numbers would mean something else in the page, and so are separate
// planes, whose strips hold a single component each.
bool ReadTIFFSamples(TexturePage& page, TIFF* tiff, const TIFFImageProperties& properties) {
  if (properties.Photometric != kTIFFPhotometricRGB && properties.Photometric != kTIFFPhotometricGrey) return false;
  if (properties.IsPlanarSeparate) return false;
  const PageBytes bytes = BytesOf(page);
  // The page comes from the caller's factory, so its size is compared with the header before raw
  // bytes go in. A 640 x 480 RGB image of 16 bits needs 640 * 480 * 3 * 16 / 8 = 1843200 bytes.
  if (bytes.Size != uint64_t(properties.Width) * properties.Height * properties.SamplesPerPixel *
                        properties.BitsPerSample / 8u)
    return false;
  return properties.IsTiled ? ReadTIFFTiles(bytes, tiff) : ReadTIFFStrips(bytes, tiff);
}

// Lets libtiff convert the image to 8-bit RGBA with the top row first. It writes one 32-bit value
// per pixel, so the page must have four bytes per pixel; the final 1 makes it stop at the first
// decoding error.
bool ReadTIFFRGBA(TexturePage& page, TIFF* tiff, const TIFFImageProperties& properties) {
  return TIFFReadRGBAImageOriented(tiff, properties.Width, properties.Height, static_cast<uint32_t*>(page.GetData()),
                                   ORIENTATION_TOPLEFT, 1) != 0;
}

std::shared_ptr<TexturePage> ReadTIFFHandle(TIFF* tiff, const ImagePageFactory& createPage) {
  TIFFImageProperties properties;
  if (!ReadTIFFImageProperties(tiff, properties)) return nullptr;
  std::shared_ptr<TexturePage> page = CreateTIFFTexturePage(properties, createPage);
  if (!page) return nullptr;
  bool filled = false;
  if (properties.SamplesPerPixel == 4) {
    // Four samples that are not interleaved RGB, CMYK for example, need libtiff's converter, which
    // yields 8 bits per component. The bit test keeps it to UInt8 pages; a 16-bit or float page
    // would not match its output.
    if (properties.Photometric != kTIFFPhotometricRGB || properties.IsPlanarSeparate)
      filled = properties.BitsPerSample <= 8 && ReadTIFFRGBA(*page, tiff, properties);
    else if (page->GetComponentType() == TexturePageComponentType::UInt8)
      filled = ReadTIFFRGBA(*page, tiff, properties);
    else
      filled = ReadTIFFSamples(*page, tiff, properties);
  } else {
    filled = ReadTIFFSamples(*page, tiff, properties);
  }
  // A page that could not be filled is dropped here: it never reached the material.
  return filled ? page : nullptr;
}

// The bytes of a file held in memory, read through libtiff's client callbacks.
struct MemoryFile {
  const unsigned char* Bytes;
  uint64_t Size;
  uint64_t Position;
};

tmsize_t ReadMemory(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  // A seek may have moved the position past the end. Testing that first keeps the subtraction
  // below from wrapping; at position 900 of 1000 bytes, a request for 512 returns 100.
  if (size <= 0 || file->Position >= file->Size) return 0;
  const uint64_t count = std::min<uint64_t>(uint64_t(size), file->Size - file->Position);
  std::memcpy(buffer, file->Bytes + file->Position, count);
  file->Position += count;
  return tmsize_t(count);
}
tmsize_t WriteMemory(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->Position;
  if (whence == SEEK_END) base = file->Size;
  // Offsets are unsigned; a step back arrives as a wrapped value and wraps back here.
  file->Position = base + offset;
  return file->Position;
}
int CloseMemory(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->Size; }
// Returning 0 declines memory mapping, so libtiff fetches everything through ReadMemory and
// SeekMemory.
int MapMemory(thandle_t, void**, toff_t*) { return 0; }
void UnmapMemory(thandle_t, void*, toff_t) {}

}  // namespace

std::shared_ptr<TexturePage> ReadTIFFFile(const char* path, const ImagePageFactory& createPage) {
  if (!path) RaiseFatalError(0, "path");
  TIFFOptions options;
  TIFF* tiff = TIFFOpenExt(path, "r", options.Get());
  if (!tiff) return nullptr;
  std::shared_ptr<TexturePage> page = ReadTIFFHandle(tiff, createPage);
  // The handle is closed whether or not a page came back, and before options goes out of scope.
  TIFFClose(tiff);
  return page;
}

std::shared_ptr<TexturePage> ReadTIFFMemory(const unsigned char* bytes, size_t size,
                                            const ImagePageFactory& createPage) {
  // The callbacks receive the address of this local as their handle, so it has to live until
  // TIFFClose. The bytes are not copied and stay the caller's.
  MemoryFile file{bytes, size, 0};
  TIFFOptions options;
  TIFF* tiff = TIFFClientOpenExt("memory", "r", &file, ReadMemory, WriteMemory, SeekMemory, CloseMemory, SizeOfMemory,
                                 MapMemory, UnmapMemory, options.Get());
  if (!tiff) return nullptr;
  std::shared_ptr<TexturePage> page = ReadTIFFHandle(tiff, createPage);
  TIFFClose(tiff);
  return page;
}

namespace {

// Deflate is written under the older code 32946; libtiff reads that and the newer 8 alike.
uint16_t TIFFCompressionTag(TIFFCompressionType compression) {
  switch (compression) {
    case TIFFCompressionType::None: return COMPRESSION_NONE;
    case TIFFCompressionType::Deflate: return COMPRESSION_DEFLATE;
    case TIFFCompressionType::LZW: return COMPRESSION_LZW;
    case TIFFCompressionType::JPEG: return COMPRESSION_JPEG;
  }
  // Reached only by a value outside the enum, which is written uncompressed.
  return COMPRESSION_NONE;
}

bool WriteTIFFHandle(TIFF* tiff, const TexturePage& page, TIFFCompressionType compression, bool associatedAlpha) {
  const TexturePagePixelType pixelType = page.GetPixelType();
  // These formats have one component more than their photometric type explains: RG is written as
  // grey plus alpha, RGBA as RGB plus alpha. The extra-sample tag tells readers how that last
  // component relates to the colours.
  if (pixelType == TexturePagePixelType::RG || pixelType == TexturePagePixelType::RGBA) {
    const uint16_t extraSample = associatedAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    if (!TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extraSample)) return false;
  }
  const bool rgb = pixelType == TexturePagePixelType::RGB || pixelType == TexturePagePixelType::RGBA;
  const uint32_t width = page.GetWidth(), height = page.GetHeight();
  // TIFFSetField takes variable arguments and reads each by the type of its tag, so the casts must
  // fit the tags. Rows per strip equals the height, which makes strip 0 the whole image.
  if (!TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) || !TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) ||
      !TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(page.GetComponentCount())) ||
      !TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * page.GetBytesPerComponent())) ||
      !TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                    uint16_t(page.GetComponentType() == TexturePageComponentType::Float32 ? SAMPLEFORMAT_IEEEFP
                                                                                         : SAMPLEFORMAT_UINT)) ||
      !TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)) ||
      !TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) ||
      !TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height) ||
      !TIFFSetField(tiff, TIFFTAG_COMPRESSION, TIFFCompressionTag(compression)) ||
      !TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)))
    return false;
  uint64_t byteCount = 0;
  const void* pixels = page.GetData(&byteCount);
  // The whole image is one strip; the library only reads the bytes it is given.
  if (TIFFWriteEncodedStrip(tiff, 0, const_cast<void*>(pixels), tmsize_t(byteCount)) < 0) return false;
  return TIFFFlush(tiff) != 0;
}

}  // namespace

bool WriteTIFFFile(const TexturePage* page, const char* path, TIFFCompressionType compression, bool associatedAlpha) {
  if (!page) RaiseFatalError(0, "texturePage");
  if (!path) RaiseFatalError(0, "path");
  // JPEG compression is limited to 8-bit components here. This refusal and the next come before
  // the temporary file is created, so the target path is left untouched.
  if (compression == TIFFCompressionType::JPEG && page->GetComponentType() != TexturePageComponentType::UInt8)
    return false;
  if (uint32_t(page->GetPixelType()) > uint32_t(TexturePagePixelType::RGBA)) return false;
  TemporaryFile file;
  const TemporaryFile::Status created = file.Create(path);
  // A refused path returns without the error line at the end; any other failure to create the file
  // falls through to it.
  if (created == TemporaryFile::Status::Refused) return false;
  bool written = false;
  if (created == TemporaryFile::Status::Created) {
    bool errorSeen = false;
    TIFFOptions options(&errorSeen);
    // libtiff closes the descriptor it is given; the temporary file keeps its own.
    const int descriptor = dup(fileno(file.Stream()));
    TIFF* tiff = descriptor >= 0 ? TIFFFdOpenExt(descriptor, path, "w", options.Get()) : nullptr;
    if (tiff) {
      written = WriteTIFFHandle(tiff, *page, compression, associatedAlpha);
      TIFFClose(tiff);
      // Closing can still write and fail, and TIFFClose returns nothing, so the flag is read only
      // after it. Commit comes last and runs only when every earlier step succeeded.
      written = written && !errorSeen && file.Commit();
    } else if (descriptor >= 0) {
      // When the open fails, libtiff has not taken over the duplicate descriptor, so it is closed
      // here to avoid a leak.
      close(descriptor);
    }
  }
  if (!written) LogError("Meshvane failed to write file \"%s\"", path);
  return written;
}

TexturePage* MeshvaneMaterial::AddTexturePageFromTIFF(const char* name, const char* path, TexturePageType type) {
  if (!IsNameAndPathGiven(name, path)) return nullptr;
  std::shared_ptr<TexturePage> page = ReadTIFFFile(path, MaterialPageFactory(*this, name, type, false));
  // A file that cannot be opened, an unsupported format and a failed decode all arrive as null and
  // share this one error line.
  if (!page) {
    LogError("Failed to decode loaded TIFF file=\"%s\"", path);
    return nullptr;
  }
  return AddLoadedTexturePage(page);
}

}  // namespace Meshvane
