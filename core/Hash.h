// The hash rules of the library's index-keyed maps: 64-bit FNV-1a over the little-endian bytes of
// a key, and the 0x9e3779b9 combiner for pairs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Meshvane {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kHashCombineConstant = 0x9e3779b9ull;

inline uint64_t HashBytes(const void* data, size_t size, uint64_t hash = kFnvOffsetBasis) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

// The low `byteCount` bytes of value, least significant first: the byte order is spelled out so
// the hash does not depend on the machine's.
inline uint64_t HashLittleEndian(uint64_t value, int byteCount) {
  uint64_t hash = kFnvOffsetBasis;
  for (int i = 0; i < byteCount; ++i) {
    hash ^= (value >> (8 * i)) & 0xffu;
    hash *= kFnvPrime;
  }
  return hash;
}

inline uint64_t HashUInt32(uint32_t value) { return HashLittleEndian(value, 4); }
inline uint64_t HashUInt64(uint64_t value) { return HashLittleEndian(value, 8); }

inline uint64_t HashCombine(uint64_t hash, uint64_t other) {
  return hash ^ (other + kHashCombineConstant + (hash << 6) + (hash >> 2));
}

inline uint64_t HashIndexPair(uint32_t a, uint32_t b) { return HashCombine(HashUInt32(a), HashUInt32(b)); }

// A full-avalanche mix of a 64-bit value (the SplitMix64 finaliser): every input bit moves about
// half the output bits. For keys that pack small coordinates, where neighbouring keys differ in a
// few low bits of each field and an identity or byte-wise hash would fill runs of adjacent
// buckets under linear probing.
inline uint64_t MixUInt64(uint64_t value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9ull;
  value ^= value >> 27;
  value *= 0x94d049bb133111ebull;
  value ^= value >> 31;
  return value;
}

// Hasher objects for standard and oneTBB containers keyed by indices.
struct IndexHasher {
  size_t operator()(uint32_t v) const { return static_cast<size_t>(HashUInt32(v)); }
  size_t operator()(uint64_t v) const { return static_cast<size_t>(HashUInt64(v)); }
};

// Hasher object for open-addressing tables keyed by packed coordinates.
struct MixingHasher {
  size_t operator()(uint64_t v) const { return static_cast<size_t>(MixUInt64(v)); }
};

}  // namespace Meshvane
