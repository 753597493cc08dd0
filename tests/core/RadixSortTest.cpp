#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/RadixSort.h"

using namespace Meshvane;

namespace {

TEST(RadixSortTest, SortsByUpperHalfKeepingEqualKeysInOrder) {
  std::mt19937_64 random(17);
  // Sizes on both sides of the comparison-sort fallback; upper halves drawn from ranges that leave
  // some digits equal in every key (skipped passes) and produce many ties.
  for (const size_t count : {0ul, 1ul, 100ul, 5000ul, 200000ul}) {
    for (const uint64_t range : {1ull, 37ull, 5000ull, 1ull << 32}) {
      UninitializedVector<uint64_t> keys(count);
      for (size_t i = 0; i < count; ++i) keys[i] = ((random() % range) << 32) | (random() & 0xffffffffu);
      std::vector<uint64_t> expected(keys.begin(), keys.end());
      std::stable_sort(expected.begin(), expected.end(), [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); });
      StableSortByUpperHalf(keys);
      EXPECT_TRUE(std::equal(keys.begin(), keys.end(), expected.begin(), expected.end()))
          << count << " keys below " << range;
    }
  }
}

TEST(RadixSortTest, SortsByLowBitsKeepingEqualKeysInOrder) {
  std::mt19937_64 random(29);
  // Bit counts that end inside a digit (48: packed grid keys), on a digit border (22) and cover the
  // whole key; the bits above the range are noise that must not take part.
  for (const uint32_t bits : {22u, 48u, 64u}) {
    for (const size_t count : {0ul, 3000ul, 150000ul}) {
      const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
      UninitializedVector<uint64_t> keys(count);
      for (size_t i = 0; i < count; ++i) keys[i] = (random() & mask & 0xffff0000ffffull) | (random() & ~mask);
      std::vector<uint64_t> expected(keys.begin(), keys.end());
      std::stable_sort(expected.begin(), expected.end(),
                       [mask](uint64_t a, uint64_t b) { return (a & mask) < (b & mask); });
      StableSortByLowBits(keys, bits);
      EXPECT_TRUE(std::equal(keys.begin(), keys.end(), expected.begin(), expected.end()))
          << count << " keys by " << bits << " bits";
    }
  }
}

}  // namespace
