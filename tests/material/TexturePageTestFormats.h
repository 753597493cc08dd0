// The fourteen page formats as a table for tests, and reading of stored components as bytes.
//
// What a test expects of a stored pixel it computes here from the rules a host reads in the public
// header (clamp, scale in single precision, truncate), not through the library's conversion code.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "material/TexturePage.h"
#include "material/TexturePageFormats.h"
#include "material/TypedTexturePage.h"

namespace pagetest {

using Meshvane::MeshvaneColorRGBA;
using Meshvane::TexturePage;
using Meshvane::TexturePageComponentType;
using Meshvane::TexturePagePixelType;
using Meshvane::TexturePageType;
using Color = MeshvaneColorRGBA<float>;

struct FormatCase {
  std::string name;
  size_t row;  // of the format table
  std::function<std::shared_ptr<TexturePage>()> make;
};

template <class Page>
FormatCase Case(const char* name, size_t row) {
  return FormatCase{name, row, [] { return std::make_shared<Page>(TexturePageType::Color); }};
}

inline const std::vector<FormatCase>& AllFormats() {
  using namespace Meshvane;
  static const std::vector<FormatCase> formats = {
      Case<TexturePageUInt8R>("UInt8R", 0),        Case<TexturePageUInt8RG>("UInt8RG", 1),
      Case<TexturePageUInt8RGB>("UInt8RGB", 2),    Case<TexturePageUInt8RGBA>("UInt8RGBA", 3),
      Case<TexturePageUInt16R>("UInt16R", 4),      Case<TexturePageUInt16RG>("UInt16RG", 5),
      Case<TexturePageUInt16RGB>("UInt16RGB", 6),  Case<TexturePageUInt16RGBA>("UInt16RGBA", 7),
      Case<TexturePageFloat32R>("Float32R", 8),    Case<TexturePageFloat32RG>("Float32RG", 9),
      Case<TexturePageFloat32RGB>("Float32RGB", 10), Case<TexturePageFloat32RGBA>("Float32RGBA", 11),
      Case<TexturePageUInt32R>("UInt32R", 12),     Case<TexturePageFloat32Vector3>("Float32Vector3", 13),
  };
  return formats;
}

// ------------------------------------------------------------------------------------------------
// Stored components, written from the header's rules
// ------------------------------------------------------------------------------------------------

// Colour channels stored by each pixel type, in storage order (0 r, 1 g, 2 b, 3 a).
inline std::vector<int> StoredChannels(TexturePagePixelType type) {
  switch (type) {
    case TexturePagePixelType::R: return {0};
    case TexturePagePixelType::RG: return {0, 3};
    case TexturePagePixelType::RGB: return {0, 1, 2};
    default: return {0, 1, 2, 3};
  }
}

inline float Channel(const Color& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }

// A stored component as its bit pattern widened to 64 bits (floats by their bits).
using StoredBits = uint64_t;

inline StoredBits ExpectedStoredComponent(TexturePageComponentType type, float c) {
  switch (type) {
    case TexturePageComponentType::UInt8:
    case TexturePageComponentType::UInt16: {
      if (std::isnan(c)) return 0;
      const float clamped = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
      const float scale = type == TexturePageComponentType::UInt8 ? 255.0f : 65535.0f;
      return uint64_t(clamped * scale);
    }
    case TexturePageComponentType::UInt32: {
      if (std::isnan(c) || c <= 0.0f) return 0;
      if (c >= 1.0f) return 0xffffffffu;
      return uint64_t(double(c) * 4294967295.0);
    }
    default: {
      uint32_t bits;
      std::memcpy(&bits, &c, 4);
      return bits;
    }
  }
}

inline float ComponentToColor(TexturePageComponentType type, StoredBits bits) {
  switch (type) {
    case TexturePageComponentType::UInt8: return float(bits) / 255.0f;
    case TexturePageComponentType::UInt16: return float(bits) / 65535.0f;
    case TexturePageComponentType::UInt32: return float(double(bits) / 4294967295.0);
    default: {
      const uint32_t b = uint32_t(bits);
      float f;
      std::memcpy(&f, &b, 4);
      return f;
    }
  }
}

inline std::vector<StoredBits> ExpectedStoredPixel(const TexturePage& page, const Color& color) {
  std::vector<StoredBits> out;
  for (int channel : StoredChannels(page.GetPixelType()))
    out.push_back(ExpectedStoredComponent(page.GetComponentType(), Channel(color, channel)));
  return out;
}

// The colour a stored pixel reads back as: R (v, v, v, v), RG (g, g, g, a), RGB (r, g, b, 1).
inline Color ColorOfStored(const TexturePage& page, const std::vector<StoredBits>& stored) {
  std::vector<float> v;
  for (StoredBits bits : stored) v.push_back(ComponentToColor(page.GetComponentType(), bits));
  switch (page.GetPixelType()) {
    case TexturePagePixelType::R: return Color(v[0], v[0], v[0], v[0]);
    case TexturePagePixelType::RG: return Color(v[0], v[0], v[0], v[1]);
    case TexturePagePixelType::RGB: return Color(v[0], v[1], v[2], 1.0f);
    default: return Color(v[0], v[1], v[2], v[3]);
  }
}

// The stored components of element `index`, read from the page's bytes.
inline std::vector<StoredBits> StoredPixelAt(const TexturePage& page, uint64_t index) {
  const uint8_t* bytes = static_cast<const uint8_t*>(page.GetData());
  const uint32_t size = page.GetBytesPerComponent();
  std::vector<StoredBits> out;
  for (uint32_t i = 0; i < page.GetComponentCount(); ++i) {
    StoredBits bits = 0;
    std::memcpy(&bits, bytes + index * page.GetBytesPerPixel() + i * size, size);  // little-endian
    out.push_back(bits);
  }
  return out;
}

inline void WriteStoredPixel(TexturePage& page, uint64_t index, const std::vector<StoredBits>& stored) {
  uint8_t* bytes = static_cast<uint8_t*>(page.GetData());
  const uint32_t size = page.GetBytesPerComponent();
  for (uint32_t i = 0; i < page.GetComponentCount(); ++i)
    std::memcpy(bytes + index * page.GetBytesPerPixel() + i * size, &stored[i], size);
}

// Equal bit for bit, every NaN equal to every NaN.
inline bool SameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

inline bool SameColor(const Color& a, const Color& b) {
  return SameFloat(a.r, b.r) && SameFloat(a.g, b.g) && SameFloat(a.b, b.b) && SameFloat(a.a, b.a);
}

inline std::string Describe(const Color& c) {
  char text[128];
  std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g, %.9g)", c.r, c.g, c.b, c.a);
  return text;
}

}  // namespace pagetest
