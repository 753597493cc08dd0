// Parallel least-significant-digit radix sort of 64-bit keys by a range of their bits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/UninitializedVector.h"

namespace Meshvane {

// Sorts by the upper 32 bits, stably: keys with equal upper halves keep their order. Callers that
// build keys as (sort value << 32 | index) in ascending index order get them fully sorted. Runs
// the passes in parallel chunks; short arrays fall back to a plain sort.
void StableSortByUpperHalf(UninitializedVector<uint64_t>& keys);

// Sorts by the low bitCount bits (1 to 64), stably; the bits above take no part. Keys whose upper
// bits are all 0 (packed grid coordinates, for example) come out in plain ascending order.
void StableSortByLowBits(UninitializedVector<uint64_t>& keys, uint32_t bitCount);

}  // namespace Meshvane
