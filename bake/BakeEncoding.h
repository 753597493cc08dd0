// Every store of a float into an integer component that the bake makes, in one place.
//
// Each store clamps to its range first and reads a NaN as the bottom of the range, then truncates
// toward zero. The rules themselves are the page kinds' (a unit value v becomes trunc(v x 65535),
// a value in -1..1 becomes trunc((v + 1) x 0.5 x 65535), ...); the clamping makes every input
// defined, also a NaN or an infinity reaching a store from host data, since converting a float
// outside an integer type's range is undefined behaviour.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "Meshvane.h"

namespace Meshvane {

namespace BakeEncodingDetail {

// clamp(v, 0, top) truncated; a NaN gives 0.
template <class T>
inline T TruncateClamped(float v, float top) {
  if (!(v > 0.0f)) return T(0);
  if (v >= top) return T(top);
  return T(v);
}

}  // namespace BakeEncodingDetail

// trunc(clamp(v, 0, 1) x 65535): a unit value in a 16-bit component.
inline uint16_t EncodeUnitIntervalToUInt16(float v) {
  return BakeEncodingDetail::TruncateClamped<uint16_t>(v * 65535.0f, 65535.0f);
}

// trunc(clamp(v, 0, 1) x 255): a unit value in an 8-bit component.
inline uint8_t EncodeUnitIntervalToUInt8(float v) {
  return BakeEncodingDetail::TruncateClamped<uint8_t>(v * 255.0f, 255.0f);
}

// trunc((v + 1) x 0.5 x 65535) for v in -1..1: -1 gives 0, 0 gives 32767, 1 gives 65535.
inline uint16_t EncodeUnitToUInt16(float v) {
  return BakeEncodingDetail::TruncateClamped<uint16_t>((v + 1.0f) * 0.5f * 65535.0f, 65535.0f);
}

inline std::array<uint16_t, 3> EncodeUnitToUInt16(const MeshvaneVector3<float>& v) {
  return {EncodeUnitToUInt16(v.x), EncodeUnitToUInt16(v.y), EncodeUnitToUInt16(v.z)};
}

// The 16-bit rule on the four components of a colour at once.
inline std::array<uint16_t, 4> ColorToUInt16RGBA(const MeshvaneColorRGBA<float>& c) {
  return {EncodeUnitIntervalToUInt16(c.r), EncodeUnitIntervalToUInt16(c.g), EncodeUnitIntervalToUInt16(c.b),
          EncodeUnitIntervalToUInt16(c.a)};
}

// The colour of a mesh identifier: each component as a byte.
inline std::array<uint8_t, 3> ColorToUInt8RGB(const MeshvaneColorRGBA<float>& c) {
  return {EncodeUnitIntervalToUInt8(c.r), EncodeUnitIntervalToUInt8(c.g), EncodeUnitIntervalToUInt8(c.b)};
}

// The fraction a texture coordinate holds within its tile, in 0..1: w - i with i = trunc(w), or
// trunc(w) - 1 when w < 0, so -1 gives 1 and -0.25 gives 0.75. The whole part is taken in floating
// point: a coordinate beyond every integer type (finite, but above 2^63) is whole and gives 0.
inline float TransferFraction(float w) {
  const float whole = std::trunc(w);
  return w < 0.0f ? w - (whole - 1.0f) : w - whole;
}

// One component of a Transfer texel: trunc(fraction x 65535).
inline uint16_t EncodeTransferComponent(float w) { return EncodeUnitIntervalToUInt16(TransferFraction(w)); }

// A Barycentric texel: the first two weights as unit values, the face index split into its low
// (blue) and high (alpha) 16 bits.
inline std::array<uint16_t, 4> EncodeBarycentricTexel(float b0, float b1, uint32_t face) {
  return {EncodeUnitIntervalToUInt16(b0), EncodeUnitIntervalToUInt16(b1), uint16_t(face & 0xffffu),
          uint16_t(face >> 16)};
}

// A displacement scaled onto the baked range: trunc(clamp((v - min) / (max - min), 0, 1) x 65535).
inline uint16_t EncodeNormalizedDisplacement(float v, float minimum, float maximum) {
  return EncodeUnitIntervalToUInt16((v - minimum) / (maximum - minimum));
}

// A signed displacement around 32767, scaled by the largest magnitude m:
// trunc(clamp(v / m x 32767 + 32767, 0, 65535)).
inline uint16_t EncodeSignedDisplacement(float v, float magnitude) {
  return BakeEncodingDetail::TruncateClamped<uint16_t>(v / magnitude * 32767.0f + 32767.0f, 65535.0f);
}

}  // namespace Meshvane
