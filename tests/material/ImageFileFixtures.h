// Image files built in code for the reading, writing and hostile-input tests: pages with a
// pattern in every format, and small files of every format written byte by byte (PNG chunks,
// classic TIFF directories, EXR headers, BMP, TGA, GIF, PSD, PIC, PNM and Radiance files), so a
// test can make exactly the file it needs, valid or broken.
#pragma once

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "JpegFile.h"
#include "material/TexturePage.h"

namespace imagetest {

using Bytes = std::string;
using Meshvane::TexturePage;
using Meshvane::TexturePageComponentType;
using Meshvane::TexturePagePixelType;

inline void PutLE16(Bytes& b, uint32_t v) {
  b.push_back(char(v & 0xff));
  b.push_back(char((v >> 8) & 0xff));
}
inline void PutLE32(Bytes& b, uint32_t v) {
  PutLE16(b, v & 0xffff);
  PutLE16(b, v >> 16);
}
inline void PutLE64(Bytes& b, uint64_t v) {
  PutLE32(b, uint32_t(v));
  PutLE32(b, uint32_t(v >> 32));
}
inline void PutBE16(Bytes& b, uint32_t v) {
  b.push_back(char((v >> 8) & 0xff));
  b.push_back(char(v & 0xff));
}
inline void PutBE32(Bytes& b, uint32_t v) {
  PutBE16(b, v >> 16);
  PutBE16(b, v & 0xffff);
}
inline void PutFloatLE(Bytes& b, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  PutLE32(b, bits);
}

// --- Pages -----------------------------------------------------------------------------------

// Component k of pixel (x, y) of the pattern: every stored level is visited on integer pages; on
// Float32 pages the values run from -0.2 to 1.09, so narrowing clamps at both ends.
inline uint64_t PatternInteger(uint32_t x, uint32_t y, uint32_t k, uint32_t levels) {
  return (uint64_t(x) * 37 + uint64_t(y) * 101 + uint64_t(k) * 53) * (levels > 256 ? 257 : 1) % levels;
}
inline float PatternFloat(uint32_t x, uint32_t y, uint32_t k) {
  return float((x * 7 + y * 13 + k * 5) % 23) / 17.0f - 0.2f;
}

// A page of the format, width x height, holding the pattern.
inline std::shared_ptr<TexturePage> PatternPage(TexturePageComponentType componentType, TexturePagePixelType pixelType,
                                                uint32_t width = 16, uint32_t height = 16) {
  std::shared_ptr<TexturePage> page =
      Meshvane::CreateTexturePage(Meshvane::TexturePageType::Color, componentType, pixelType);
  page->SetName("Pattern");
  page->Allocate(width, height);
  const uint32_t n = page->GetComponentCount();
  auto* bytes = static_cast<uint8_t*>(page->GetData());
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t k = 0; k < n; ++k) {
        const uint64_t i = (uint64_t(y) * width + x) * n + k;
        switch (componentType) {
          case TexturePageComponentType::UInt8: bytes[i] = uint8_t(PatternInteger(x, y, k, 256)); break;
          case TexturePageComponentType::UInt16: {
            const uint16_t v = uint16_t(PatternInteger(x, y, k, 65536));
            std::memcpy(bytes + 2 * i, &v, 2);
            break;
          }
          default: {
            const float v = PatternFloat(x, y, k);
            std::memcpy(bytes + 4 * i, &v, 4);
            break;
          }
        }
      }
    }
  }
  return page;
}

// --- PNG ---------------------------------------------------------------------------------------

inline Bytes PngChunk(const char* type, const Bytes& data) {
  Bytes chunk;
  PutBE32(chunk, uint32_t(data.size()));
  Bytes body = Bytes(type, 4) + data;
  chunk += body;
  PutBE32(chunk, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return chunk;
}

inline Bytes PngSignature() { return Bytes("\x89PNG\r\n\x1a\n", 8); }

inline Bytes PngHeaderChunk(uint32_t width, uint32_t height, int bitDepth, int colorType, int interlace = 0) {
  Bytes ihdr;
  PutBE32(ihdr, width);
  PutBE32(ihdr, height);
  ihdr += char(bitDepth);
  ihdr += char(colorType);
  ihdr += char(0);
  ihdr += char(0);
  ihdr += char(interlace);
  return PngChunk("IHDR", ihdr);
}

inline Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  out.resize(size);
  return out;
}

// A PNG of the given raw rows (each row its filter byte, then its bytes) with `chunks` between the
// header and the image data (palette, transparency).
inline Bytes PngFile(uint32_t width, uint32_t height, int bitDepth, int colorType, const Bytes& rawRows,
                     const Bytes& chunks = "", int interlace = 0) {
  return PngSignature() + PngHeaderChunk(width, height, bitDepth, colorType, interlace) + chunks +
         PngChunk("IDAT", Deflate(rawRows)) + PngChunk("IEND", "");
}

// Adam7-interlaced 8-bit RGB of width x height whose component k of (x, y) is x * 20 + y * 3 + k,
// each pass row filtered with type 0.
inline Bytes InterlacedRgbPng(uint32_t width, uint32_t height) {
  const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};  // x0, y0, dx, dy
  Bytes rows;
  for (const auto& pass : passes) {
    if (pass[0] >= width) continue;
    for (uint32_t y = pass[1]; y < height; y += pass[3]) {
      rows += char(0);
      for (uint32_t x = pass[0]; x < width; x += pass[2])
        for (uint32_t k = 0; k < 3; ++k) rows += char(x * 20 + y * 3 + k);
    }
  }
  return PngFile(width, height, 8, 2, rows, "", 1);
}

// --- TIFF through libtiff ----------------------------------------------------------------------

// Writes a one-strip TIFF: `setFields` sets the tags, then the strip holds `pixels`.
template <class SetFields>
bool WriteTiff(const std::string& path, SetFields setFields, const Bytes& pixels) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return false;
  setFields(tiff);
  const bool written = TIFFWriteEncodedStrip(tiff, 0, const_cast<char*>(pixels.data()), tmsize_t(pixels.size())) >= 0;
  TIFFClose(tiff);
  return written;
}

inline void SetBasicTiffFields(TIFF* tiff, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                               uint16_t photometric, uint16_t sampleFormat = SAMPLEFORMAT_UINT) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, sampleFormat);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
}

// --- TIFF, a classic little-endian file with one directory ------------------------------------

constexpr uint16_t kTiffShort = 3;
constexpr uint16_t kTiffLong = 4;

struct TiffTag {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  uint32_t Value;  // the value itself (one SHORT or LONG), or the offset of the values
};

// Header, then `data` at offset 8, then the directory with `tags` (sorted by the caller).
inline Bytes TiffFile(const std::vector<TiffTag>& tags, const Bytes& data) {
  Bytes file = Bytes("II*\0", 4);
  PutLE32(file, uint32_t(8 + data.size()));
  file += data;
  PutLE16(file, uint32_t(tags.size()));
  for (const TiffTag& t : tags) {
    PutLE16(file, t.Tag);
    PutLE16(file, t.Type);
    PutLE32(file, t.Count);
    if (t.Type == kTiffShort && t.Count == 1)
      PutLE32(file, t.Value & 0xffff);
    else
      PutLE32(file, t.Value);
  }
  PutLE32(file, 0);
  return file;
}

// The tags of an uncompressed grey or RGB strip image whose pixels start at offset 8.
inline std::vector<TiffTag> TiffStripTags(uint32_t width, uint32_t height, uint32_t samples, uint32_t bits,
                                          uint32_t photometric, uint32_t byteCount) {
  return {{256, kTiffLong, 1, width},       {257, kTiffLong, 1, height},      {258, kTiffShort, 1, bits},
          {259, kTiffShort, 1, 1},          {262, kTiffShort, 1, photometric}, {273, kTiffLong, 1, 8},
          {277, kTiffShort, 1, samples},    {278, kTiffLong, 1, height},      {279, kTiffLong, 1, byteCount},
          {284, kTiffShort, 1, 1}};
}

inline void SetTiffTag(std::vector<TiffTag>& tags, uint16_t tag, uint32_t value) {
  for (TiffTag& t : tags)
    if (t.Tag == tag) t.Value = value;
}

// --- EXR, scanline files without compression ---------------------------------------------------

struct ExrChannel {
  std::string Name;
  int PixelType = 2;  // 0 uint, 1 half, 2 float
  int XSampling = 1;
  int YSampling = 1;
};

inline void PutExrAttribute(Bytes& header, const char* name, const char* type, const Bytes& value) {
  header += name;
  header += '\0';
  header += type;
  header += '\0';
  PutLE32(header, uint32_t(value.size()));
  header += value;
}

inline Bytes ExrBox(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY) {
  Bytes box;
  PutLE32(box, uint32_t(minX));
  PutLE32(box, uint32_t(minY));
  PutLE32(box, uint32_t(maxX));
  PutLE32(box, uint32_t(maxY));
  return box;
}

// 16-bit half of a float that a half holds exactly (the fixtures use multiples of 1/1024 in 0..2).
inline uint16_t HalfOf(float f) {
  if (f == 0.0f) return 0;
  int exponent = 0;
  const float mantissa = std::frexp(f, &exponent);  // f = mantissa * 2^exponent, mantissa in [0.5, 1)
  const uint32_t halfExponent = uint32_t(exponent - 1 + 15);
  const uint32_t fraction = uint32_t(std::lround((mantissa * 2.0f - 1.0f) * 1024.0f));
  return uint16_t((halfExponent << 10) | fraction);
}

// A scanline EXR without compression: the header (with `extraAttributes` appended and the version
// flags given), a line offset table and the lines, whose sample of channel c at (x, y) is
// value(c, x, y). The data window is (minX, minY) - (maxX, maxY); lines are written only when the
// window is small and sane.
template <class Value>
Bytes ExrFile(const std::vector<ExrChannel>& channels, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
              Value value, uint32_t versionFlags = 0, const Bytes& extraAttributes = "") {
  Bytes file = Bytes("\x76\x2f\x31\x01", 4);
  PutLE32(file, 2 | versionFlags);
  Bytes list;
  for (const ExrChannel& c : channels) {
    list += c.Name;
    list += '\0';
    PutLE32(list, uint32_t(c.PixelType));
    list += Bytes(4, '\0');  // pLinear and reserved
    PutLE32(list, uint32_t(c.XSampling));
    PutLE32(list, uint32_t(c.YSampling));
  }
  list += '\0';
  PutExrAttribute(file, "channels", "chlist", list);
  PutExrAttribute(file, "compression", "compression", Bytes(1, '\0'));
  PutExrAttribute(file, "dataWindow", "box2i", ExrBox(minX, minY, maxX, maxY));
  PutExrAttribute(file, "displayWindow", "box2i", ExrBox(minX, minY, maxX, maxY));
  PutExrAttribute(file, "lineOrder", "lineOrder", Bytes(1, '\0'));
  Bytes one;
  PutFloatLE(one, 1.0f);
  PutExrAttribute(file, "pixelAspectRatio", "float", one);
  Bytes centre;
  PutFloatLE(centre, 0.0f);
  PutFloatLE(centre, 0.0f);
  PutExrAttribute(file, "screenWindowCenter", "v2f", centre);
  PutExrAttribute(file, "screenWindowWidth", "float", one);
  file += extraAttributes;
  file += '\0';
  const int64_t width = int64_t(maxX) - minX + 1, height = int64_t(maxY) - minY + 1;
  if (width < 1 || height < 1 || width > 4096 || height > 4096) return file;
  std::vector<Bytes> lines;
  for (int64_t y = 0; y < height; ++y) {
    Bytes data;
    for (size_t c = 0; c < channels.size(); ++c) {
      for (int64_t x = 0; x < width; ++x) {
        const float v = value(int(c), int(x), int(y));
        if (channels[c].PixelType == 1)
          PutLE16(data, HalfOf(v));
        else if (channels[c].PixelType == 0)
          PutLE32(data, uint32_t(v));
        else
          PutFloatLE(data, v);
      }
    }
    Bytes line;
    PutLE32(line, uint32_t(int32_t(minY + y)));
    PutLE32(line, uint32_t(data.size()));
    lines.push_back(line + data);
  }
  uint64_t offset = file.size() + 8 * lines.size();
  for (const Bytes& line : lines) {
    PutLE64(file, offset);
    offset += line.size();
  }
  for (const Bytes& line : lines) file += line;
  return file;
}

// --- The formats only the generic decoder reads --------------------------------------------------

// Binary PNM: P5 (grey) or P6 (RGB), 8 bits.
inline Bytes PnmFile(uint32_t width, uint32_t height, uint32_t components, const Bytes& pixels) {
  return std::string(components == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " + std::to_string(height) +
         "\n255\n" + pixels;
}

// PSD, 8 bits, RGB colour mode, raw planar channels.
inline Bytes PsdFile(uint32_t width, uint32_t height, uint32_t channels, const Bytes& planes) {
  Bytes file = "8BPS";
  PutBE16(file, 1);
  file += Bytes(6, '\0');
  PutBE16(file, channels);
  PutBE32(file, height);
  PutBE32(file, width);
  PutBE16(file, 8);
  PutBE16(file, 3);
  PutBE32(file, 0);  // colour mode data
  PutBE32(file, 0);  // image resources
  PutBE32(file, 0);  // layers and masks
  PutBE16(file, 0);  // raw
  return file + planes;
}

// Softimage PIC: one uncompressed packet of the channels in `mask` (0x80 red ... 0x10 alpha).
inline Bytes PicFile(uint32_t width, uint32_t height, uint8_t mask, const Bytes& pixels) {
  Bytes file = Bytes("\x53\x80\xF6\x34", 4);
  file += Bytes(84, ' ');
  file += "PICT";
  PutBE16(file, width);
  PutBE16(file, height);
  PutFloatLE(file, 1.0f);  // ratio, skipped
  PutBE16(file, 0);        // fields
  PutBE16(file, 0);        // pad
  file += char(0);         // not chained
  file += char(8);
  file += char(0);  // uncompressed
  file += char(mask);
  return file + pixels;
}

// GIF89a with a 128-colour grey table; the LZW codes stay 8 bits wide because a clear code
// follows every 100 pixels, so the encoder needs no dictionary.
inline Bytes GifFile(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices) {
  Bytes file = "GIF89a";
  PutLE16(file, width);
  PutLE16(file, height);
  file += char(0xF6);  // global table of 2^(6+1) entries
  file += char(0);
  file += char(0);
  for (int i = 0; i < 128; ++i) file += Bytes(3, char(i * 2));
  file += ',';
  PutLE16(file, 0);
  PutLE16(file, 0);
  PutLE16(file, width);
  PutLE16(file, height);
  file += char(0);
  file += char(7);  // minimum code size: codes are 8 bits
  Bytes codes;
  uint32_t bitBuffer = 0, bitCount = 0;
  auto put = [&](uint32_t code) {
    bitBuffer |= code << bitCount;
    bitCount += 8;
    while (bitCount >= 8) {
      codes += char(bitBuffer & 0xff);
      bitBuffer >>= 8;
      bitCount -= 8;
    }
  };
  put(128);
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i > 0 && i % 100 == 0) put(128);
    put(indices[i] & 0x7f);
  }
  put(129);
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    file += char(n);
    file += codes.substr(at, n);
  }
  file += char(0);
  file += ';';
  return file;
}

// Radiance RGBE without run-length encoding: flat scanlines of 4-byte pixels.
inline Bytes RadianceFile(uint32_t width, uint32_t height, const Bytes& rgbe) {
  return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) +
         "\n" + rgbe;
}

// 24-bit BMP with the BITMAPINFOHEADER; rows bottom up, padded to 4 bytes.
inline Bytes BmpFile(int32_t width, int32_t height, const Bytes& rows) {
  Bytes file = "BM";
  PutLE32(file, uint32_t(54 + rows.size()));
  PutLE32(file, 0);
  PutLE32(file, 54);
  PutLE32(file, 40);
  PutLE32(file, uint32_t(width));
  PutLE32(file, uint32_t(height));
  PutLE16(file, 1);
  PutLE16(file, 24);
  PutLE32(file, 0);
  PutLE32(file, uint32_t(rows.size()));
  PutLE32(file, 2835);
  PutLE32(file, 2835);
  PutLE32(file, 0);
  PutLE32(file, 0);
  return file + rows;
}

// Uncompressed true-colour TGA, 24 or 32 bits, rows bottom up.
inline Bytes TgaFile(uint32_t width, uint32_t height, uint32_t bits, const Bytes& pixels) {
  Bytes file;
  file += char(0);
  file += char(0);
  file += char(2);
  file += Bytes(5, '\0');
  PutLE16(file, 0);
  PutLE16(file, 0);
  PutLE16(file, width);
  PutLE16(file, height);
  file += char(bits);
  file += char(bits == 32 ? 8 : 0);
  return file + pixels;
}

// A baseline JPEG of width x height pixels of `components` (1 grey, 3 RGB) through libjpeg.
inline Bytes JpegFile(uint32_t width, uint32_t height, int components, const Bytes& pixels) {
  return meshtest::JpegFile(width, height, components, pixels);
}

// Baseline JPEG header as far as the frame: SOI, a quantisation table and SOF0 with the size.
inline Bytes JpegFrameHeader(uint32_t width, uint32_t height) {
  Bytes file = Bytes("\xFF\xD8", 2);
  file += Bytes("\xFF\xDB\x00\x43\x00", 5) + Bytes(64, '\x01');
  file += Bytes("\xFF\xC0\x00\x0B\x08", 5);
  PutBE16(file, height);
  PutBE16(file, width);
  file += Bytes("\x01\x01\x11\x00", 4);
  return file;
}

}  // namespace imagetest
