// Matching points by position: sort and sweep.
//
// Every point becomes a record carrying the mean of its coordinates, ((x + y) + z) / 3; the records
// are sorted by that mean and each is compared only with its successors while their means stay
// within a window. A difference of at most t on every axis (or a Euclidean distance of at most t)
// implies a difference of the means of at most t, so with the tolerance as the window no match lies
// outside it in exact arithmetic; a pair at the very limit may be lost to the rounding of the means.
//
// The sort key is the mean's bit pattern mapped to a monotone unsigned integer, then the index: a
// total order, so the result does not depend on the sort algorithm or the thread count, and NaN
// means (sorted after +infinity) cannot break the comparison the way a NaN in a float comparator
// would. A NaN difference of means closes the window.
//
// The mesh matches its float positions in float; the decimators match their build positions
// (doubles) in double, so neither loses pairs to a narrowing of the other's precision.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/Parallel.h"
#include "core/RadixSort.h"
#include "core/UninitializedVector.h"

namespace Meshvane {

template <class Scalar>
struct PositionSortRecord {
  uint32_t index;  // of the point (wedge, vertex, ...) in the caller's numbering
  Scalar mean;
  Scalar x, y, z;
};

namespace position_sweep {

constexpr uint32_t kChunkSize = 16384;

template <class Scalar>
using KeyOf = std::conditional_t<sizeof(Scalar) == 4, uint32_t, uint64_t>;

template <class Scalar>
inline Scalar MeanCoordinate(Scalar x, Scalar y, Scalar z) {
  return ((x + y) + z) / Scalar(3);
}

// Orders floating-point values as numbers: negatives below positives, -0 just below +0, every NaN
// above +inf. The mapping is one-to-one apart from NaN payloads, so the mean is read back from it.
template <class Scalar>
inline KeyOf<Scalar> MonotoneKey(Scalar value) {
  using Key = KeyOf<Scalar>;
  constexpr Key kSign = Key(1) << (8 * sizeof(Key) - 1);
  if (std::isnan(value)) return ~Key(0);
  Key bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return (bits & kSign) ? ~bits : (bits | kSign);
}

template <class Scalar>
inline Scalar FromMonotoneKey(KeyOf<Scalar> key) {
  using Key = KeyOf<Scalar>;
  constexpr Key kSign = Key(1) << (8 * sizeof(Key) - 1);
  const Key bits = (key & kSign) ? (key & ~kSign) : ~key;
  Scalar value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Runs body(begin, end) over [0, count) in chunks, in parallel.
template <class Body>
void ForEachChunk(uint32_t count, Body&& body) {
  const uint32_t chunks = (count + kChunkSize - 1) / kChunkSize;
  if (chunks <= 1) {
    body(0u, count);
    return;
  }
  ParallelFor(0, chunks, 1, [&](size_t c) {
    const uint32_t begin = static_cast<uint32_t>(c) * kChunkSize;
    body(begin, std::min(count, begin + kChunkSize));
  });
}

}  // namespace position_sweep

// The records of the given indices (all of [0, count) when `indices` is null; given indices must
// ascend) sorted by mean, ties by index. positionOf(index) returns a value with x, y and z of type
// Scalar. Only the keys
// are sorted; the positions are gathered into sorted order afterwards, which moves far less memory
// than sorting whole records.
template <class Scalar, class PositionOf>
void SortByMeanCoordinate(const uint32_t* indices, uint32_t count, PositionOf&& positionOf,
                          UninitializedVector<PositionSortRecord<Scalar>>& records) {
  using namespace position_sweep;
  static_assert(std::is_same_v<Scalar, float> || std::is_same_v<Scalar, double>);
  auto indexAt = [indices](uint32_t i) { return indices ? indices[i] : i; };
  auto meanOf = [&](uint32_t index) {
    const auto& p = positionOf(index);
    return MeanCoordinate<Scalar>(p.x, p.y, p.z);
  };
  records.resize(count);
  if constexpr (sizeof(Scalar) == 4) {
    // (mean key << 32 | index), made in index order: a stable radix sort by the mean keeps ties in
    // index order.
    UninitializedVector<uint64_t> keys(count);
    ForEachChunk(count, [&](uint32_t begin, uint32_t end) {
      for (uint32_t i = begin; i < end; ++i) {
        const uint32_t index = indexAt(i);
        keys[i] = (static_cast<uint64_t>(MonotoneKey(meanOf(index))) << 32) | index;
      }
    });
    StableSortByUpperHalf(keys);
    ForEachChunk(count, [&](uint32_t begin, uint32_t end) {
      for (uint32_t s = begin; s < end; ++s) {
        const uint32_t index = static_cast<uint32_t>(keys[s]);
        const auto& p = positionOf(index);
        records[s] = PositionSortRecord<Scalar>{index, FromMonotoneKey<Scalar>(static_cast<uint32_t>(keys[s] >> 32)),
                                                p.x, p.y, p.z};
      }
    });
  } else {
    struct Key {
      uint64_t mean;
      uint32_t index;
      bool operator<(const Key& o) const { return mean != o.mean ? mean < o.mean : index < o.index; }
    };
    UninitializedVector<Key> keys(count);
    ForEachChunk(count, [&](uint32_t begin, uint32_t end) {
      for (uint32_t i = begin; i < end; ++i) {
        const uint32_t index = indexAt(i);
        keys[i] = Key{MonotoneKey(meanOf(index)), index};
      }
    });
    std::sort(keys.begin(), keys.end());
    ForEachChunk(count, [&](uint32_t begin, uint32_t end) {
      for (uint32_t s = begin; s < end; ++s) {
        const auto& p = positionOf(keys[s].index);
        records[s] = PositionSortRecord<Scalar>{keys[s].index, FromMonotoneKey<Scalar>(keys[s].mean), p.x, p.y, p.z};
      }
    });
  }
}

// True while record b (sorted after a) may still match a: the difference of the means is within
// the window. NaN fails, which ends the scan.
template <class Scalar>
inline bool WithinWindow(const PositionSortRecord<Scalar>& a, const PositionSortRecord<Scalar>& b, Scalar window) {
  return b.mean - a.mean <= window;
}

// Within the tolerance on every axis.
template <class Scalar>
inline bool WithinTolerance(const PositionSortRecord<Scalar>& a, const PositionSortRecord<Scalar>& b,
                            Scalar tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Calls pair(i, j) for every pair of sorted records i < j within the window that passes test(a, b),
// in sweep order.
template <class Scalar, class Test, class Pair>
void SweepSortedPositions(const UninitializedVector<PositionSortRecord<Scalar>>& records, Scalar window, Test&& test,
                          Pair&& pair) {
  const size_t count = records.size();
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count && WithinWindow(records[i], records[j], window); ++j) {
      if (test(records[i], records[j])) pair(i, j);
    }
  }
}

}  // namespace Meshvane
