// The formats stb_image_write writes, on an open stream. The decoding side is DecodeImageStream
// (material/ImageFiles.h); both are compiled privately in StbImage.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

namespace Meshvane {

enum class StbImageFormat { BMP, TGA, HDR };

// stb_image_write indexes pixels and sizes its files in int arithmetic, and TGA stores each side in
// 16 bits: false for a page so large that the writer would make a wrong file of it.
bool StbImageWriterTakes(StbImageFormat format, uint32_t width, uint32_t height, uint32_t components);

// Writes width x height pixels of `components` interleaved 8-bit components (BMP, TGA) or floats
// (HDR) to `file`. The BMP writer stores 24 bits a pixel for 1 to 3 components; the TGA writer
// encodes runs and keeps alpha; the Radiance writer stores run-length encoded RGBE scanlines.
// False when the writer or a write failed.
bool WriteStbImage(StbImageFormat format, FILE* file, uint32_t width, uint32_t height, uint32_t components,
                   const void* pixels);

}  // namespace Meshvane
