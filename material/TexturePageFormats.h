// The fourteen pixel formats of a texture page.
//
// The first twelve rows are the formats a host can make (component type by pixel type). The last
// two belong to the bake's working pages: a UInt32 R page of raw per-texel face indices and a
// second Float32 RGB format whose element is a three-float vector, which behaves in every
// operation as Float32 RGB. CreateTexturePage makes the rows marked MadeByFactory only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Meshvane.h"

namespace Meshvane {

struct TexturePageFormat {
  TexturePageComponentType ComponentType;
  TexturePagePixelType PixelType;
  uint32_t BytesPerComponent;
  uint32_t ComponentCount;
  uint32_t BytesPerPixel;
  bool MadeByFactory;

  constexpr bool operator==(const TexturePageFormat&) const = default;
};

namespace TexturePageFormatRows {
using C = TexturePageComponentType;
using P = TexturePagePixelType;
inline constexpr TexturePageFormat kRows[] = {
    // component    pixel    bytes/comp  comps  bytes/pixel  factory
    {C::UInt8,      P::R,    1,          1,     1,           true},
    {C::UInt8,      P::RG,   1,          2,     2,           true},
    {C::UInt8,      P::RGB,  1,          3,     3,           true},
    {C::UInt8,      P::RGBA, 1,          4,     4,           true},
    {C::UInt16,     P::R,    2,          1,     2,           true},
    {C::UInt16,     P::RG,   2,          2,     4,           true},
    {C::UInt16,     P::RGB,  2,          3,     6,           true},
    {C::UInt16,     P::RGBA, 2,          4,     8,           true},
    {C::Float32,    P::R,    4,          1,     4,           true},
    {C::Float32,    P::RG,   4,          2,     8,           true},
    {C::Float32,    P::RGB,  4,          3,     12,          true},
    {C::Float32,    P::RGBA, 4,          4,     16,          true},
    {C::UInt32,     P::R,    4,          1,     4,           false},  // the bake's face indices
    {C::Float32,    P::RGB,  4,          3,     12,          false},  // the bake's float triples
};
}  // namespace TexturePageFormatRows

inline constexpr const TexturePageFormat (&kTexturePageFormats)[14] = TexturePageFormatRows::kRows;
inline constexpr size_t kTexturePageFormatCount = 14;
// Row of the second Float32 RGB format (the bake's three-float element).
inline constexpr size_t kTexturePageVector3FormatRow = 13;

// The row of one of the twelve formats CreateTexturePage makes, or null for any other pair (types
// read from a file or given by a host may hold any value).
constexpr const TexturePageFormat* FindCreatableTexturePageFormat(TexturePageComponentType componentType,
                                                                  TexturePagePixelType pixelType) {
  for (const TexturePageFormat& row : kTexturePageFormats)
    if (row.MadeByFactory && row.ComponentType == componentType && row.PixelType == pixelType) return &row;
  return nullptr;
}

}  // namespace Meshvane
