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

}  // namespace
