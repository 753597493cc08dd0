// Open-addressing hash set and map with linear probing, for the index-keyed containers of the
// mesh topology code. Slots live in one flat array; nothing is allocated per element.
//
// Lookups are by a caller-supplied hasher (FNV-1a for every key type the library uses).
// Iteration goes over the slot array: its order follows the hash and carries no meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "core/MessageLog.h"

namespace Meshvane {

struct FlatHashNoValue {};

// The bucket of a 64-bit hash in a power-of-two table: the halves are folded so the low bits
// carry the high bits' entropy too.
inline uint64_t HashBucket(uint64_t hash, uint64_t mask) { return (hash ^ (hash >> 32)) & mask; }

// Backward-shift deletion in a linear-probing table: the entry at slot j, whose home bucket is
// `home`, may move into the hole only if its home does not lie cyclically in (hole, j].
inline bool CanFillHole(uint64_t home, uint64_t hole, uint64_t j) {
  const bool homeInRange = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
  return !homeInRange;
}

template <class Key, class Value, class Hasher>
class FlatHashTable {
 public:
  struct Slot {
    Key key;
    [[no_unique_address]] Value value;
  };

  FlatHashTable() = default;

  uint64_t Size() const { return _size; }
  bool Empty() const { return _size == 0; }

  // Empties the table and keeps its storage.
  void Clear() {
    if (_size == 0) return;
    for (auto& used : _used) used = 0;
    _size = 0;
  }

  // Makes room for `count` keys without rehashing.
  void Reserve(uint64_t count) {
    const uint64_t needed = CapacityFor(count);
    if (needed > _slots.size()) Rehash(needed);
  }

  // The slot of `key`, or null.
  const Slot* FindSlot(const Key& key) const {
    if (_size == 0) return nullptr;
    const uint64_t mask = _slots.size() - 1;
    for (uint64_t i = Bucket(key, mask);; i = (i + 1) & mask) {
      if (!_used[i]) return nullptr;
      if (_slots[i].key == key) return &_slots[i];
    }
  }
  Slot* FindSlot(const Key& key) { return const_cast<Slot*>(static_cast<const FlatHashTable*>(this)->FindSlot(key)); }

  // The slot of `key`, created with a value-initialised value when missing; `inserted` tells which.
  Slot& FindOrInsert(const Key& key, bool& inserted) {
    if (CapacityFor(_size + 1) > _slots.size()) Rehash(CapacityFor(_size + 1));
    const uint64_t mask = _slots.size() - 1;
    uint64_t i = Bucket(key, mask);
    for (; _used[i]; i = (i + 1) & mask) {
      if (_slots[i].key == key) {
        inserted = false;
        return _slots[i];
      }
    }
    _used[i] = 1;
    _slots[i].key = key;
    _slots[i].value = Value();
    ++_size;
    inserted = true;
    return _slots[i];
  }

  // Insertion split into parts that may run at the same time, each owning one contiguous run of
  // slots: after Reserve for every key to come, a key belongs to the part of its home slot and is
  // placed by InsertWithinPart, which probes only that part's slots. It returns false, leaving the
  // table unchanged, when the probe would leave the part; such keys go in with FindOrInsert after
  // every part has finished and AddPlacedCount has counted the keys the parts added. A key met
  // again in its part gets the new value, as FindOrInsert would give it.
  uint64_t PartOf(const Key& key, uint64_t partCount) const {
    return Bucket(key, _slots.size() - 1) * partCount / _slots.size();
  }
  bool InsertWithinPart(const Key& key, const Value& value, uint64_t part, uint64_t partCount, bool& inserted) {
    // Part p owns the slots s with floor(s * partCount / slots) = p, those from ceil(p * slots / partCount).
    const uint64_t end = ((part + 1) * _slots.size() + partCount - 1) / partCount;
    for (uint64_t i = Bucket(key, _slots.size() - 1); i < end; ++i) {
      if (_used[i] && !(_slots[i].key == key)) continue;
      inserted = !_used[i];
      _used[i] = 1;
      _slots[i].key = key;
      _slots[i].value = value;
      return true;
    }
    return false;
  }
  void AddPlacedCount(uint64_t count) { _size += count; }

  // Removes `key`; false when it was not there. Backward-shift deletion keeps every probe chain
  // unbroken without tombstones.
  bool Erase(const Key& key) {
    if (_size == 0) return false;
    const uint64_t mask = _slots.size() - 1;
    uint64_t i = Bucket(key, mask);
    for (;; i = (i + 1) & mask) {
      if (!_used[i]) return false;
      if (_slots[i].key == key) break;
    }
    uint64_t hole = i;
    for (uint64_t j = (hole + 1) & mask; _used[j]; j = (j + 1) & mask) {
      if (CanFillHole(Bucket(_slots[j].key, mask), hole, j)) {
        _slots[hole] = _slots[j];
        hole = j;
      }
    }
    _used[hole] = 0;
    --_size;
    return true;
  }

  // Iteration over the occupied slots.
  class ConstIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Slot;
    using difference_type = std::ptrdiff_t;
    using pointer = const Slot*;
    using reference = const Slot&;

    ConstIterator(const FlatHashTable* table, uint64_t index) : _table(table), _index(index) { Skip(); }
    const Slot& operator*() const { return _table->_slots[_index]; }
    const Slot* operator->() const { return &_table->_slots[_index]; }
    ConstIterator& operator++() {
      ++_index;
      Skip();
      return *this;
    }
    bool operator==(const ConstIterator& o) const { return _index == o._index; }
    bool operator!=(const ConstIterator& o) const { return _index != o._index; }

   private:
    void Skip() {
      while (_index < _table->_slots.size() && !_table->_used[_index]) ++_index;
    }
    const FlatHashTable* _table;
    uint64_t _index;
  };
  ConstIterator begin() const { return ConstIterator(this, 0); }
  ConstIterator end() const { return ConstIterator(this, _slots.size()); }

  // Iteration by ranges of slots, for work shared among threads: visit(entry) for every occupied
  // slot in [begin, end) of [0, SlotCount()), in slot order.
  uint64_t SlotCount() const { return _slots.size(); }
  template <class Visitor>
  void VisitSlots(uint64_t begin, uint64_t end, const Visitor& visit) const {
    for (uint64_t i = begin; i < end && i < _slots.size(); ++i) {
      if (_used[i]) visit(_slots[i]);
    }
  }

 private:
  // At most 3/4 of the slots are used, and the slot count is a power of two.
  static uint64_t CapacityFor(uint64_t count) {
    uint64_t capacity = 8;
    while (capacity * 3 < count * 4) capacity *= 2;
    return capacity;
  }

  static uint64_t Bucket(const Key& key, uint64_t mask) { return HashBucket(static_cast<uint64_t>(Hasher()(key)), mask); }

  void Rehash(uint64_t capacity) {
    std::vector<Slot> oldSlots;
    std::vector<uint8_t> oldUsed;
    oldSlots.swap(_slots);
    oldUsed.swap(_used);
    _slots.resize(capacity);
    _used.assign(capacity, 0);
    const uint64_t mask = capacity - 1;
    for (uint64_t s = 0; s < oldSlots.size(); ++s) {
      if (!oldUsed[s]) continue;
      uint64_t i = Bucket(oldSlots[s].key, mask);
      while (_used[i]) i = (i + 1) & mask;
      _used[i] = 1;
      _slots[i] = oldSlots[s];
    }
  }

  std::vector<Slot> _slots;
  std::vector<uint8_t> _used;
  uint64_t _size = 0;
};

// A set of keys.
template <class Key, class Hasher>
class FlatHashSet {
  using Table = FlatHashTable<Key, FlatHashNoValue, Hasher>;

 public:
  // True when the key was added, false when it was there already.
  bool Insert(const Key& key) {
    bool inserted;
    _table.FindOrInsert(key, inserted);
    return inserted;
  }
  bool Contains(const Key& key) const { return _table.FindSlot(key) != nullptr; }
  bool Erase(const Key& key) { return _table.Erase(key); }
  uint64_t Size() const { return _table.Size(); }
  bool Empty() const { return _table.Empty(); }
  void Clear() { _table.Clear(); }
  void Reserve(uint64_t count) { _table.Reserve(count); }
  // The table itself, for code written once for maps and sets (JoinTablesByParts).
  Table& Slots() { return _table; }

  class ConstIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Key;
    using difference_type = std::ptrdiff_t;
    using pointer = const Key*;
    using reference = const Key&;

    explicit ConstIterator(typename Table::ConstIterator it) : _it(it) {}
    const Key& operator*() const { return _it->key; }
    ConstIterator& operator++() {
      ++_it;
      return *this;
    }
    bool operator==(const ConstIterator& o) const { return _it == o._it; }
    bool operator!=(const ConstIterator& o) const { return _it != o._it; }

   private:
    typename Table::ConstIterator _it;
  };
  ConstIterator begin() const { return ConstIterator(_table.begin()); }
  ConstIterator end() const { return ConstIterator(_table.end()); }

 private:
  Table _table;
};

// A map from keys to values; entries are read as `entry.key` and `entry.value`.
template <class Key, class Value, class Hasher>
class FlatHashMap {
  using Table = FlatHashTable<Key, Value, Hasher>;

 public:
  using Entry = typename Table::Slot;

  // The value of `key`, value-initialised (0 for counts) when the key is new.
  Value& operator[](const Key& key) {
    bool inserted;
    return _table.FindOrInsert(key, inserted).value;
  }
  const Value* Find(const Key& key) const {
    const Entry* slot = _table.FindSlot(key);
    return slot ? &slot->value : nullptr;
  }
  Value* Find(const Key& key) {
    Entry* slot = _table.FindSlot(key);
    return slot ? &slot->value : nullptr;
  }
  bool Contains(const Key& key) const { return _table.FindSlot(key) != nullptr; }
  bool Erase(const Key& key) { return _table.Erase(key); }
  uint64_t Size() const { return _table.Size(); }
  bool Empty() const { return _table.Empty(); }
  void Clear() { _table.Clear(); }
  void Reserve(uint64_t count) { _table.Reserve(count); }

  // Parallel insertion by parts, as FlatHashTable describes.
  uint64_t PartOf(const Key& key, uint64_t partCount) const { return _table.PartOf(key, partCount); }
  bool InsertWithinPart(const Key& key, const Value& value, uint64_t part, uint64_t partCount, bool& inserted) {
    return _table.InsertWithinPart(key, value, part, partCount, inserted);
  }
  void AddPlacedCount(uint64_t count) { _table.AddPlacedCount(count); }
  // The table itself, for code written once for maps and sets (JoinTablesByParts).
  Table& Slots() { return _table; }

  typename Table::ConstIterator begin() const { return _table.begin(); }
  typename Table::ConstIterator end() const { return _table.end(); }
  uint64_t SlotCount() const { return _table.SlotCount(); }
  template <class Visitor>
  void VisitSlots(uint64_t begin, uint64_t end, const Visitor& visit) const {
    _table.VisitSlots(begin, end, visit);
  }

 private:
  Table _table;
};

}  // namespace Meshvane
