// The sub-mesh filter of a bake: for each source sub-mesh id, the one target sub-mesh id whose
// texels may take hits on that source sub-mesh, or kUnrestricted for every target sub-mesh.
//
// The table behaves as a vector of `Size()` entries that grows to id + 1 entries (the new ones
// unrestricted) when an id at or past its end is set or covered, but it stores only the entries
// that were set: ids are host data, and a vector of id + 1 entries would take 16 GiB for an id
// near 2^32 (and wrap to 0 entries in 32 bits for 0xFFFFFFFF). Every id without an entry reads
// kUnrestricted, which is what such growth writes, so every read gives the vector's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Meshvane {

class SubmeshFilterTable {
 public:
  static constexpr uint32_t kUnrestricted = 0xffffffffu;

  // An empty table switches filtering off.
  bool IsEmpty() const { return _size == 0; }
  // The entry count of the vector the table stands for: the largest id set or covered, plus 1.
  uint64_t Size() const { return _size; }
  // The entry of a source sub-mesh; kUnrestricted for an id that was never set, also past Size().
  uint32_t Get(uint32_t sourceId) const {
    if (sourceId < _dense.size()) return _dense[sourceId];
    if (sourceId < kDenseIdLimit || _sparse.empty()) return kUnrestricted;
    const auto found = _sparse.find(sourceId);
    return found == _sparse.end() ? kUnrestricted : found->second;
  }
  // Grows the table to cover sourceId and sets its entry.
  void Set(uint32_t sourceId, uint32_t targetId);
  // Grows the table to cover sourceId, leaving the entries as they are.
  void Cover(uint32_t sourceId) {
    if (uint64_t(sourceId) + 1 > _size) _size = uint64_t(sourceId) + 1;
  }
  // Entries held in memory (for tests): bounded by the ids set, never by their values.
  size_t GetStoredEntryCount() const { return _dense.size() + _sparse.size(); }

 private:
  // Ids below this are held in a vector (at most 256 KiB), the few above it in an ordered map.
  static constexpr uint32_t kDenseIdLimit = 65536;

  std::vector<uint32_t> _dense;
  std::map<uint32_t, uint32_t> _sparse;
  uint64_t _size = 0;
};

}  // namespace Meshvane
