// Reading texture pages from image files and writing them to image files: what the loaders of the
// material, the writers of the page and the fuzz targets share.
//
// Paths are byte strings handed to the system unchanged. Each reader has an entry that works on
// bytes already in memory or on an open stream, which the loader uses after opening its file and
// a fuzz target uses directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "Meshvane.h"
#include "material/TexturePage.h"

namespace Meshvane {

class MeshvaneMaterial;

// Makes the page a reader fills: a new page of the format with width x height pixels (both above
// 0 and inside the page cap, which the reader has checked), not yet in any material; or null,
// after logging why.
using ImagePageFactory = std::function<std::shared_ptr<TexturePage>(
    TexturePageComponentType componentType, TexturePagePixelType pixelType, uint32_t width, uint32_t height)>;

// A page that belongs to nobody yet, of type Color: what tests and fuzz targets hand the readers.
std::shared_ptr<TexturePage> CreateDetachedImagePage(TexturePageComponentType componentType,
                                                     TexturePagePixelType pixelType, uint32_t width, uint32_t height);

// The factory of a loader of `material`: the page is made under `name` and `type` only when the
// material will take it, with the material's own refusal lines otherwise. When `reportRefusal` is
// set a refusal also logs "Failed to add texture page with name=%s to material=%s.".
ImagePageFactory MaterialPageFactory(MeshvaneMaterial& material, const char* name, TexturePageType type,
                                     bool reportRefusal);

// The first step of AddTexturePageFromFile and of the PNG and TIFF loaders: false, after
// "name is null" or "filename is null", when either is missing.
bool IsNameAndPathGiven(const char* name, const char* path);

// --- PNG (libpng) ---

// 0 on success, -1 on failure. The pixels come in one malloc block the caller frees: rows top to
// bottom, 16-bit samples most significant byte first; palette images become RGB(A), grey below 8
// bits becomes 8 bits and a transparency chunk becomes alpha.
int ReadPNGFile(const char* path, uint32_t* width, uint32_t* height, uint32_t* bitDepth, uint32_t* components,
                unsigned char** pixels);
// The same from an open stream of fileSize bytes (which bounds what the file can decode to).
int ReadPNGStream(FILE* file, uint64_t fileSize, uint32_t* width, uint32_t* height, uint32_t* bitDepth,
                  uint32_t* components, unsigned char** pixels);
// 0 written, -1 failed. colorType is the PNG colour type (0, 2, 4 or 6); 16-bit samples are in
// the machine's byte order and are written most significant byte first.
int WritePNGFile(const char* path, uint32_t width, uint32_t height, uint32_t bitDepth, uint32_t colorType,
                 const void* pixels);

// What the PNG writer body is asked for: with Convert set, a page is first narrowed to
// ComponentType (and a request for Float32 is refused).
struct PNGWriteRequest {
  TexturePageComponentType ComponentType;
  bool Convert;
};
// The body of IMeshvaneTexturePage::WritePNG, also for operations that write their own pages.
bool WriteTexturePagePNG(const TexturePage& page, const char* path, const PNGWriteRequest& request, bool dither);

// --- TIFF (libtiff) ---

// The filled page, or null. The handle is opened with the library's error text dropped and its
// single allocations capped.
std::shared_ptr<TexturePage> ReadTIFFFile(const char* path, const ImagePageFactory& createPage);
std::shared_ptr<TexturePage> ReadTIFFMemory(const unsigned char* bytes, size_t size, const ImagePageFactory& createPage);
// True when written. A null page or path is a fatal error.
bool WriteTIFFFile(const TexturePage* page, const char* path, TIFFCompressionType compression, bool associatedAlpha);

// --- EXR (tinyexr) ---

// Decodes an EXR file held in memory into a Float32 RGB or RGBA page, with the loader's lines
// naming `path`. Null on failure. The decoder works on a copy followed by zero bytes, which its
// reads past the end of a broken block reach instead of memory beyond the file.
std::shared_ptr<TexturePage> ReadEXRMemory(const unsigned char* bytes, size_t size, const char* path,
                                           const ImagePageFactory& createPage);
// 0 written, -3 invalid argument, -6 not written. bitsPerComponent 16 stores half floats, anything
// else 32-bit floats.
int WriteEXRFile(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t components, const char* path,
                 uint32_t bitsPerComponent);
int WriteEXRFile(const uint16_t* pixels, uint32_t width, uint32_t height, uint32_t components, const char* path,
                 uint32_t bitsPerComponent);
int WriteEXRFile(const float* pixels, uint32_t width, uint32_t height, uint32_t components, const char* path,
                 uint32_t bitsPerComponent);

// --- Everything else (stb_image) ---

// What the generic decoder made of a file: UInt8 components, or Float32 for a Radiance file.
struct DecodedImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Components = 0;
  bool IsFloat = false;
  void* Pixels = nullptr;  // freed by the destructor
  DecodedImage() = default;
  ~DecodedImage();
  DecodedImage(const DecodedImage&) = delete;
  DecodedImage& operator=(const DecodedImage&) = delete;
};
// False when no decoder accepts the stream, the image is beyond the page cap, the picture its header
// declares needs more than the stream's bytes can hold (checked before decoding), or its pixel data
// ends before the picture does (except JPEG and PNG, whose decoders judge that themselves).
bool DecodeImageStream(FILE* file, DecodedImage& image);

// --- Writing ---

// A new page of the page's type and pixel type with `componentType` components, holding the
// page's pixels converted as SetPixel stores them (clamped and truncated when narrowing); with
// dither set, a narrowing spreads the rounding error first. Null when memory cannot hold it.
std::shared_ptr<TexturePage> CreateConvertedTexturePage(const TexturePage& page, TexturePageComponentType componentType,
                                                        bool dither);

}  // namespace Meshvane
