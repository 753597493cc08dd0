#include "core/RadixSort.h"

#include <algorithm>
#include <cstddef>

#include "core/Parallel.h"
#include "core/Utilities.h"

namespace Meshvane {

namespace {

constexpr uint32_t kDigitBits = 11;
constexpr uint32_t kBucketCount = 1u << kDigitBits;
// Below this a comparison sort is cheaper than three histogram passes.
constexpr size_t kRadixMinimumCount = 4096;
// Chunks are large enough that each histogram pays for itself.
constexpr size_t kMinimumChunkSize = 32768;

// The bits [firstBit, endBit) of a key, as the comparison of the short-array fallback sees them.
uint64_t BitRange(uint64_t key, uint32_t firstBit, uint32_t endBit) {
  const uint64_t shifted = key >> firstBit;
  const uint32_t width = endBit - firstBit;
  return width >= 64 ? shifted : shifted & ((uint64_t(1) << width) - 1);
}

// Stable sort by the bits [firstBit, endBit), in digits of at most 11 bits from the lowest up.
void StableSortByBits(UninitializedVector<uint64_t>& keys, uint32_t firstBit, uint32_t endBit) {
  const size_t count = keys.size();
  if (count < kRadixMinimumCount) {
    std::stable_sort(keys.begin(), keys.end(), [firstBit, endBit](uint64_t a, uint64_t b) {
      return BitRange(a, firstBit, endBit) < BitRange(b, firstBit, endBit);
    });
    return;
  }
  const size_t chunkCount = std::max<size_t>(1, std::min<size_t>(GetHardwareThreadCount() * 4, count / kMinimumChunkSize));
  const size_t chunkSize = (count + chunkCount - 1) / chunkCount;
  UninitializedVector<uint64_t> buffer(count);
  std::vector<uint32_t> histograms(chunkCount * kBucketCount);
  uint64_t* source = keys.data();
  uint64_t* target = buffer.data();

  for (uint32_t shift = firstBit; shift < endBit; shift += kDigitBits) {
    const uint64_t mask = (uint64_t(1) << std::min(kDigitBits, endBit - shift)) - 1;
    ParallelFor(0, chunkCount, 1, [&](size_t c) {
      uint32_t* histogram = histograms.data() + c * kBucketCount;
      std::fill(histogram, histogram + kBucketCount, 0u);
      const size_t end = std::min(count, (c + 1) * chunkSize);
      for (size_t i = c * chunkSize; i < end; ++i) ++histogram[(source[i] >> shift) & mask];
    });
    // A digit every key shares changes nothing: skip the scatter.
    bool trivial = false;
    for (uint32_t d = 0; d < kBucketCount && !trivial; ++d) {
      size_t total = 0;
      for (size_t c = 0; c < chunkCount; ++c) total += histograms[c * kBucketCount + d];
      if (total == count) trivial = true;
      if (total != 0) break;
    }
    if (trivial) continue;
    // Turn the counts into start offsets: by digit, then by chunk, which keeps the sort stable.
    size_t offset = 0;
    for (uint32_t d = 0; d < kBucketCount; ++d) {
      for (size_t c = 0; c < chunkCount; ++c) {
        uint32_t& slot = histograms[c * kBucketCount + d];
        const uint32_t n = slot;
        slot = static_cast<uint32_t>(offset);
        offset += n;
      }
    }
    ParallelFor(0, chunkCount, 1, [&](size_t c) {
      uint32_t* next = histograms.data() + c * kBucketCount;
      const size_t end = std::min(count, (c + 1) * chunkSize);
      for (size_t i = c * chunkSize; i < end; ++i) target[next[(source[i] >> shift) & mask]++] = source[i];
    });
    std::swap(source, target);
  }
  if (source != keys.data()) std::copy(source, source + count, keys.data());
}

}  // namespace

void StableSortByUpperHalf(UninitializedVector<uint64_t>& keys) { StableSortByBits(keys, 32, 64); }

void StableSortByLowBits(UninitializedVector<uint64_t>& keys, uint32_t bitCount) {
  StableSortByBits(keys, 0, std::clamp<uint32_t>(bitCount, 1, 64));
}

}  // namespace Meshvane
