// Colour <-> stored pixel, for every component storage and pixel layout of a texture page.
//
// This is the one place that says how a MeshvaneColorRGBA<float> becomes a stored pixel and back.
// SetPixel, Fill, FillComponent, the sampling wrappers and the pixel filters all go through it, so
// a page reads back what any of them wrote.
//
// Two scales are in use. Colours are 0..1 floats. Filters (the bilinear and bicubic samplers, and
// later the resamplers) work in stored units, 0..255 or 0..65535 as doubles: texel / 255 * 255
// dropped a unit after truncation for about one sample in seven of a flat neighbourhood, since the
// weighted sum of t = v / 255 rounds just below t. In stored units the weights of a flat
// neighbourhood return the texel exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Meshvane.h"

namespace Meshvane {

// ------------------------------------------------------------------------------------------------
// Component storage
// ------------------------------------------------------------------------------------------------

// The 256 colours of an 8-bit component, v / 255 in single precision: the same values as the
// division, without a division per component in the filters' inner loops.
struct UInt8ColorTable {
  float Colors[256];
  constexpr UInt8ColorTable() : Colors() {
    for (int v = 0; v < 256; ++v) Colors[v] = float(v) / 255.0f;
  }
};
inline constexpr UInt8ColorTable kUInt8Colors{};

// Unsigned normalised storage: Max stands for 1.0.
template <class T, TexturePageComponentType Type>
struct UnsignedNormalizedStorage {
  using Component = T;
  static constexpr TexturePageComponentType kComponentType = Type;
  static constexpr T kMax = T(~T(0));

  // Clamp to 0..1 (a NaN fails both tests and stores 0), scale in single precision, truncate.
  // 0.999 on an 8-bit page stores 254, 0.5 stores 127.
  static T FromColor(float c) {
    if (!(c > 0.0f)) return 0;
    if (c >= 1.0f) return kMax;
    return T(c * float(kMax));
  }
  static float ToColor(T v) {
    if constexpr (sizeof(T) == 1) return kUInt8Colors.Colors[v];
    return float(v) / float(kMax);
  }

  static double ToFilter(T v) { return double(v); }
  // Clamp to the stored range (a NaN gives 0) and truncate toward zero.
  static T FromFilter(double f) {
    if (!(f > 0.0)) return 0;
    if (f >= double(kMax)) return kMax;
    return T(f);
  }
};

using UInt8Storage = UnsignedNormalizedStorage<uint8_t, TexturePageComponentType::UInt8>;
using UInt16Storage = UnsignedNormalizedStorage<uint16_t, TexturePageComponentType::UInt16>;

// The bake keeps raw face indices in this storage and reads them through the pixel array only. The
// colour conversions treat it as one more normalised type, computed in double precision since
// 4294967295 has no exact single-precision value: 1.0 stores 4294967295 and reads back as 1.0.
struct UInt32Storage {
  using Component = uint32_t;
  static constexpr TexturePageComponentType kComponentType = TexturePageComponentType::UInt32;
  static constexpr uint32_t kMax = 0xffffffffu;

  static uint32_t FromColor(float c) { return FromFilter(double(c) * double(kMax)); }
  static float ToColor(uint32_t v) { return float(double(v) / double(kMax)); }

  static double ToFilter(uint32_t v) { return double(v); }
  static uint32_t FromFilter(double f) {
    if (!(f > 0.0)) return 0;
    if (f >= double(kMax)) return kMax;
    return uint32_t(f);
  }
};

// Floats are stored as given: no clamp, NaN and infinities included.
struct Float32Storage {
  using Component = float;
  static constexpr TexturePageComponentType kComponentType = TexturePageComponentType::Float32;

  static float FromColor(float c) { return c; }
  static float ToColor(float v) { return v; }
  static double ToFilter(float v) { return double(v); }
  static float FromFilter(double f) { return float(f); }
};

// ------------------------------------------------------------------------------------------------
// Pixel layout
// ------------------------------------------------------------------------------------------------

// One stored pixel of N components. Default construction leaves the components unset: the pixel
// array zeroes what it grows.
template <class T, unsigned N>
struct StoredPixel {
  T c[N];
  T& operator[](size_t i) { return c[i]; }
  const T& operator[](size_t i) const { return c[i]; }
};

// Which colour channel (0 r, 1 g, 2 b, 3 a) each stored component takes on write, and which
// stored component each colour channel reads (kOne: the constant 1).
inline constexpr uint8_t kOne = 0xff;

template <TexturePagePixelType Type>
struct PixelLayout;

template <>
struct PixelLayout<TexturePagePixelType::R> {
  static constexpr unsigned kComponents = 1;
  static constexpr uint8_t kWrite[1] = {0};
  static constexpr uint8_t kRead[4] = {0, 0, 0, 0};
};
template <>
struct PixelLayout<TexturePagePixelType::RG> {
  static constexpr unsigned kComponents = 2;
  static constexpr uint8_t kWrite[2] = {0, 3};  // grey from red, then alpha
  static constexpr uint8_t kRead[4] = {0, 0, 0, 1};
};
template <>
struct PixelLayout<TexturePagePixelType::RGB> {
  static constexpr unsigned kComponents = 3;
  static constexpr uint8_t kWrite[3] = {0, 1, 2};
  static constexpr uint8_t kRead[4] = {0, 1, 2, kOne};
};
template <>
struct PixelLayout<TexturePagePixelType::RGBA> {
  static constexpr unsigned kComponents = 4;
  static constexpr uint8_t kWrite[4] = {0, 1, 2, 3};
  static constexpr uint8_t kRead[4] = {0, 1, 2, 3};
};

// A page format for the page template: storage, layout and the element type that holds one pixel.
template <class StorageType, TexturePagePixelType Type,
          class ElementType = StoredPixel<typename StorageType::Component, PixelLayout<Type>::kComponents>>
struct PixelFormat {
  using Storage = StorageType;
  using Layout = PixelLayout<Type>;
  using Component = typename Storage::Component;
  using Element = ElementType;
  static constexpr TexturePagePixelType kPixelType = Type;
  static constexpr unsigned kComponents = Layout::kComponents;

  static_assert(std::is_trivially_copyable_v<Element>);
  static_assert(sizeof(Element) == kComponents * sizeof(Component), "an element is its components, unpadded");
};

inline float ColorChannel(const MeshvaneColorRGBA<float>& color, unsigned channel) {
  switch (channel) {
    case 0: return color.r;
    case 1: return color.g;
    case 2: return color.b;
    default: return color.a;
  }
}

// ------------------------------------------------------------------------------------------------
// Conversions
// ------------------------------------------------------------------------------------------------

template <class Format>
inline typename Format::Element StoreColor(const MeshvaneColorRGBA<float>& color) {
  typename Format::Element e;
  for (unsigned i = 0; i < Format::kComponents; ++i)
    e[i] = Format::Storage::FromColor(ColorChannel(color, Format::Layout::kWrite[i]));
  return e;
}

template <class Format>
inline MeshvaneColorRGBA<float> LoadColor(const typename Format::Element& e) {
  float v[4];
  for (unsigned ch = 0; ch < 4; ++ch) {
    const uint8_t source = Format::Layout::kRead[ch];
    v[ch] = source == kOne ? 1.0f : Format::Storage::ToColor(e[source]);
  }
  return MeshvaneColorRGBA<float>(v[0], v[1], v[2], v[3]);
}

}  // namespace Meshvane
