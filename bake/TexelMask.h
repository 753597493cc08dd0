// A bit per texel of a page: texel (x, y) is bit y * width + x, bit b in 32-bit word b / 32 at
// position b % 32. The bake marks coverage and padding with it.
#pragma once

#include <cstdint>
#include <vector>

namespace Meshvane {

class TexelMask {
 public:
  TexelMask() = default;
  // width x height bits, all set or all clear.
  TexelMask(uint32_t width, uint32_t height, bool set)
      : _width(width), _height(height), _words((uint64_t(width) * height + 31) / 32, set ? ~0u : 0u) {
    if (set) ClearUnusedBits();
  }

  uint32_t GetWidth() const { return _width; }
  uint32_t GetHeight() const { return _height; }
  uint64_t GetBitCount() const { return uint64_t(_width) * _height; }
  const std::vector<uint32_t>& GetWords() const { return _words; }

  bool Test(uint64_t bit) const { return (_words[bit >> 5] >> (bit & 31)) & 1u; }
  bool Test(uint32_t x, uint32_t y) const { return Test(Bit(x, y)); }
  void Set(uint64_t bit) { _words[bit >> 5] |= 1u << (bit & 31); }
  void Clear(uint64_t bit) { _words[bit >> 5] &= ~(1u << (bit & 31)); }
  void Set(uint32_t x, uint32_t y) { Set(Bit(x, y)); }
  void Clear(uint32_t x, uint32_t y) { Clear(Bit(x, y)); }
  void ClearAll() { _words.assign(_words.size(), 0u); }
  uint64_t Bit(uint32_t x, uint32_t y) const { return uint64_t(y) * _width + x; }

  uint64_t CountSet() const {
    uint64_t count = 0;
    for (uint32_t word : _words) count += uint64_t(__builtin_popcount(word));
    return count;
  }

  // One flag per texel at index x + y * width, the mask form of DilateTexturePage.
  std::vector<bool> ToTexelFlags() const {
    std::vector<bool> flags(GetBitCount());
    for (uint64_t b = 0; b < flags.size(); ++b) flags[b] = Test(b);
    return flags;
  }

 private:
  // Bits past the last texel stay clear, so counts and comparisons see only texels.
  void ClearUnusedBits() {
    const uint64_t used = GetBitCount() & 31;
    if (used != 0) _words.back() &= (1u << used) - 1u;
  }

  uint32_t _width = 0;
  uint32_t _height = 0;
  std::vector<uint32_t> _words;
};

}  // namespace Meshvane
