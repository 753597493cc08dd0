/*
 * Implements index containers for mesh connectivity. IndexMultimap keeps one linked list of values
 * per key; its nodes live in two parallel arrays, and a key reaches its list through a slot,
 * either in a directly indexed range or in an open-addressed hash table. VertexRingMap keeps its
 * entries sorted by vertex, and PartitionedWedgePairMap splits an index range among several
 * IndexMultimaps. Lists are linked by node index, so growing the node arrays does not break them,
 * while a reference to a slot lasts only until its table is resized.
 */
#include "mesh/MeshTopologyTypes.h"

#include <algorithm>

#include "core/MessageLog.h"

namespace Meshvane {

// Explicit instantiation compiles the members of these tables here, for the listed key, value and
// hasher combinations.
template class FlatHashTable<uint32_t, FlatHashNoValue, IndexHasher>;
template class FlatHashSet<uint32_t, IndexHasher>;
template class FlatHashTable<MeshEdge, FlatHashNoValue, MeshEdgeHasher>;
template class FlatHashSet<MeshEdge, MeshEdgeHasher>;
template class FlatHashTable<MeshEdge, uint32_t, MeshEdgeHasher>;
template class FlatHashMap<MeshEdge, uint32_t, MeshEdgeHasher>;

// ------------------------------------------------------------------------------------------------
// IndexMultimap
// ------------------------------------------------------------------------------------------------

void IndexMultimap::Clear() {
  // The values are tested too, because once every key has been erased the key count is 0 while
  // dead nodes still fill the arrays. The slot tables keep their size for reuse.
  if (_keyCount == 0 && _values.empty()) return;
  std::fill(_direct.begin(), _direct.end(), KeySlot());
  std::fill(_hashed.begin(), _hashed.end(), KeySlot());
  _values.clear();
  _next.clear();
  _hashedKeyCount = 0;
  _keyCount = 0;
  _erasedNodeCount = 0;
}

void IndexMultimap::ReserveEntries(uint64_t entryCount) {
  // Only a hint: node indices are 32-bit links (kNoIndex ends a list), so no more can ever be used.
  entryCount = std::min<uint64_t>(entryCount, kNoIndex - 1);
  _values.reserve(entryCount);
  _next.reserve(entryCount);
}

void IndexMultimap::ReserveKeyRange(uint32_t firstKey, uint32_t endKey) {
  if (endKey <= firstKey) return;
  const uint64_t range = endKey - firstKey;
  // Without keys the direct range can be placed anywhere. Once keys exist it can only grow at its
  // end from the same first key; other requests are ignored, and keys outside the range live in
  // the hashed table.
  if (_keyCount == 0) {
    _directFirst = firstKey;
    _direct.resize(range);
    return;
  }
  if (firstKey != _directFirst || range <= _direct.size()) return;
  _direct.resize(range);
  if (_hashedKeyCount == 0) return;
  // Keys that now fall into the direct range move out of the hashed table.
  std::vector<KeySlot> hashed;
  hashed.swap(_hashed);
  const uint64_t capacity = hashed.size();
  const uint64_t mask = capacity - 1;
  _hashedKeyCount = 0;
  _hashed.assign(capacity, KeySlot());
  for (const KeySlot& slot : hashed) {
    if (slot.first == kNoIndex) continue;
    if (IsDirect(slot.key)) {
      // Only the slot moves; its nodes stay where they are. With a first key of 10, key 17 lands
      // in direct slot 7.
      _direct[slot.key - _directFirst] = slot;
      continue;
    }
    uint64_t i = HashedBucket(slot.key, mask);
    while (_hashed[i].first != kNoIndex) i = (i + 1) & mask;
    _hashed[i] = slot;
    ++_hashedKeyCount;
  }
}

void IndexMultimap::GrowHashed(uint64_t capacity) {
  // The capacity must be a power of two, since the mask replaces a modulo. Slots are placed anew
  // because their bucket depends on the mask; the number of keys does not change.
  std::vector<KeySlot> old;
  old.swap(_hashed);
  _hashed.assign(capacity, KeySlot());
  const uint64_t mask = capacity - 1;
  for (const KeySlot& slot : old) {
    if (slot.first == kNoIndex) continue;
    uint64_t i = HashedBucket(slot.key, mask);
    while (_hashed[i].first != kNoIndex) i = (i + 1) & mask;
    _hashed[i] = slot;
  }
}

const IndexMultimap::KeySlot* IndexMultimap::FindSlot(uint32_t key) const {
  if (IsDirect(key)) {
    const KeySlot& slot = _direct[key - _directFirst];
    return slot.first == kNoIndex ? nullptr : &slot;
  }
  // This also keeps the mask from being derived from an empty table. The probe below ends because
  // some slots stay empty.
  if (_hashedKeyCount == 0) return nullptr;
  const uint64_t mask = _hashed.size() - 1;
  for (uint64_t i = HashedBucket(key, mask);; i = (i + 1) & mask) {
    const KeySlot& slot = _hashed[i];
    if (slot.first == kNoIndex) return nullptr;
    if (slot.key == key) return &slot;
  }
}

// A new slot is counted as a key while its list is still empty, so the caller must append at least
// one node at once. The reference holds until the hashed table grows or the direct range is
// resized.
IndexMultimap::KeySlot& IndexMultimap::FindOrCreateSlot(uint32_t key) {
  if (IsDirect(key)) {
    KeySlot& slot = _direct[key - _directFirst];
    if (slot.first == kNoIndex) ++_keyCount;
    return slot;
  }
  // At most 3/4 of the hashed slots are used.
  if (_hashed.empty() || (_hashedKeyCount + 1) * 4 > _hashed.size() * 3) {
    // With 16 slots, the thirteenth key doubles the table, as 13 * 4 = 52 exceeds 48. The test
    // runs before the lookup, so at 12 keys even adding to an existing hashed key grows it.
    GrowHashed(_hashed.empty() ? 16 : _hashed.size() * 2);
  }
  const uint64_t mask = _hashed.size() - 1;
  uint64_t i = HashedBucket(key, mask);
  for (; _hashed[i].first != kNoIndex; i = (i + 1) & mask) {
    if (_hashed[i].key == key) return _hashed[i];
  }
  _hashed[i].key = key;
  ++_hashedKeyCount;
  ++_keyCount;
  return _hashed[i];
}

uint32_t IndexMultimap::NewNode(uint32_t value) {
  MESHVANE_CHECK(_values.size() < kNoIndex);
  const uint32_t node = static_cast<uint32_t>(_values.size());
  _values.push_back(value);
  _next.push_back(kNoIndex);
  return node;
}

// Links the consecutive nodes [start, start + count) behind the slot's values.
void IndexMultimap::AppendNodes(KeySlot& slot, uint32_t start, uint32_t count) {
  // The new nodes must already be chained to one another and end in kNoIndex; only the joint to
  // the old tail is made here.
  if (slot.first == kNoIndex) {
    slot.first = start;
  } else {
    _next[slot.last] = start;
  }
  slot.last = start + count - 1;
  slot.count += count;
}

void IndexMultimap::Add(uint32_t key, uint32_t value) {
  KeySlot& slot = FindOrCreateSlot(key);
  // NewNode may reallocate the node arrays but not the slot tables, so the slot reference stays
  // valid.
  AppendNodes(slot, NewNode(value), 1);
}

bool IndexMultimap::AddUnique(uint32_t key, uint32_t value) {
  KeySlot& slot = FindOrCreateSlot(key);
  for (uint32_t n = slot.first; n != kNoIndex; n = _next[n]) {
    if (_values[n] == value) return false;
  }
  AppendNodes(slot, NewNode(value), 1);
  return true;
}

// The values must not point into this map's own array, which the insert may reallocate. An empty
// run returns before a slot is created, since a slot without nodes would be counted but never
// found.
void IndexMultimap::AddRun(uint32_t key, const uint32_t* values, uint32_t count) {
  if (count == 0) return;
  MESHVANE_CHECK(_values.size() + count < kNoIndex);
  KeySlot& slot = FindOrCreateSlot(key);
  const uint32_t start = static_cast<uint32_t>(_values.size());
  _values.insert(_values.end(), values, values + count);
  _next.resize(_values.size());
  uint32_t* next = _next.data() + start;
  for (uint32_t i = 0; i + 1 < count; ++i) next[i] = start + i + 1;
  next[count - 1] = kNoIndex;
  AppendNodes(slot, start, count);
}

// Lays the lists out back to back in key order and returns the value array for the caller to fill.
// Run lengths 2, 0, 3 give nodes 0 and 1 to the first key, none to the second and 2 to 4 to the
// third. Clearing first lets the direct range move to firstKey.
uint32_t* IndexMultimap::AssignRuns(uint32_t firstKey, uint32_t keyCount, const uint32_t* runLengths) {
  Clear();
  ReserveKeyRange(firstKey, firstKey + keyCount);
  uint64_t total = 0;
  for (uint32_t i = 0; i < keyCount; ++i) total += runLengths[i];
  MESHVANE_CHECK(total < kNoIndex);
  _values.resize(total);
  _next.resize(total);
  uint32_t start = 0;
  for (uint32_t i = 0; i < keyCount; ++i) {
    const uint32_t count = runLengths[i];
    if (count == 0) continue;
    KeySlot& slot = _direct[firstKey + i - _directFirst];
    slot.first = start;
    slot.last = start + count - 1;
    slot.count = count;
    ++_keyCount;
    for (uint32_t n = start; n < slot.last; ++n) _next[n] = n + 1;
    _next[slot.last] = kNoIndex;
    start += count;
  }
  return _values.data();
}

IndexMultimap::ValueRange IndexMultimap::Values(uint32_t key) const {
  const KeySlot* slot = FindSlot(key);
  if (!slot) return ValueRange(_values.data(), _next.data(), kNoIndex, 0);
  return ValueRange(_values.data(), _next.data(), slot->first, slot->count);
}

bool IndexMultimap::Contains(uint32_t key, uint32_t value) const {
  const KeySlot* slot = FindSlot(key);
  if (!slot) return false;
  for (uint32_t n = slot->first; n != kNoIndex; n = _next[n]) {
    if (_values[n] == value) return true;
  }
  return false;
}

bool IndexMultimap::ContainsKey(uint32_t key) const { return FindSlot(key) != nullptr; }

uint32_t IndexMultimap::Count(uint32_t key) const {
  const KeySlot* slot = FindSlot(key);
  return slot ? slot->count : 0;
}

uint32_t IndexMultimap::First(uint32_t key) const {
  const KeySlot* slot = FindSlot(key);
  return slot ? _values[slot->first] : kNoIndex;
}

bool IndexMultimap::EraseKey(uint32_t key) {
  if (IsDirect(key)) {
    KeySlot& slot = _direct[key - _directFirst];
    if (slot.first == kNoIndex) return false;
    // The nodes are only counted as erased; they keep their space until Clear.
    _erasedNodeCount += slot.count;
    slot = KeySlot();
    --_keyCount;
    return true;
  }
  if (_hashedKeyCount == 0) return false;
  const uint64_t mask = _hashed.size() - 1;
  uint64_t i = HashedBucket(key, mask);
  for (;; i = (i + 1) & mask) {
    if (_hashed[i].first == kNoIndex) return false;
    if (_hashed[i].key == key) break;
  }
  _erasedNodeCount += _hashed[i].count;
  // Backward-shift deletion: pull later entries of the probe chain into the hole.
  uint64_t hole = i;
  // Lookups stop at the first empty slot, so a bare hole would hide keys further along the chain.
  for (uint64_t j = (hole + 1) & mask; _hashed[j].first != kNoIndex; j = (j + 1) & mask) {
    if (CanFillHole(HashedBucket(_hashed[j].key, mask), hole, j)) {
      _hashed[hole] = _hashed[j];
      hole = j;
    }
  }
  _hashed[hole] = KeySlot();
  --_hashedKeyCount;
  --_keyCount;
  return true;
}

IndexMultimap::ConstIterator::ConstIterator(const IndexMultimap* map, uint64_t slot)
    : _map(map), _slot(slot), _node(kNoIndex) {
  SkipEmptySlots();
}

void IndexMultimap::ConstIterator::SkipEmptySlots() {
  // One running number covers both tables, direct slots first. Past the last slot the node becomes
  // kNoIndex, which marks the end.
  const uint64_t directCount = _map->_direct.size();
  const uint64_t total = directCount + _map->_hashed.size();
  for (; _slot < total; ++_slot) {
    const KeySlot& s = _slot < directCount ? _map->_direct[_slot] : _map->_hashed[_slot - directCount];
    if (s.first != kNoIndex) {
      _node = s.first;
      return;
    }
  }
  _node = kNoIndex;
}

std::pair<uint32_t, uint32_t> IndexMultimap::ConstIterator::operator*() const {
  const uint64_t directCount = _map->_direct.size();
  // A direct slot need not have its key stored, so the key is derived from the slot's position.
  const uint32_t key = _slot < directCount ? static_cast<uint32_t>(_slot) + _map->_directFirst
                                           : _map->_hashed[_slot - directCount].key;
  return {key, _map->_values[_node]};
}

IndexMultimap::ConstIterator& IndexMultimap::ConstIterator::operator++() {
  _node = _map->_next[_node];
  if (_node == kNoIndex) {
    ++_slot;
    SkipEmptySlots();
  }
  return *this;
}

// ------------------------------------------------------------------------------------------------
// VertexRingMap
// ------------------------------------------------------------------------------------------------

void VertexRingMap::Add(uint32_t vertex, const WedgePair& wedges) {
  // Entries arriving in ascending order are simply appended. An out-of-order vertex goes behind
  // its equals, so entries of one vertex keep the order in which they were added.
  if (_entries.empty() || _entries.back().vertex <= vertex) {
    _entries.push_back(Entry{vertex, wedges});
    return;
  }
  const auto at = std::upper_bound(_entries.begin(), _entries.end(), vertex,
                                   [](uint32_t v, const Entry& e) { return v < e.vertex; });
  _entries.insert(at, Entry{vertex, wedges});
}

VertexRingMap::Range VertexRingMap::Values(uint32_t vertex) const {
  const Entry* first = std::lower_bound(begin(), end(), vertex,
                                        [](const Entry& e, uint32_t v) { return e.vertex < v; });
  const Entry* last = first;
  while (last != end() && last->vertex == vertex) ++last;
  return Range(first, last);
}

// ------------------------------------------------------------------------------------------------
// PartitionedWedgePairMap
// ------------------------------------------------------------------------------------------------

uint32_t PartitionedWedgePairMap::GetPartIndex(uint32_t index) const {
  MESHVANE_CHECK(_partCount > 0);
  const uint32_t offset = index - _first;
  // Parts are equally long except the last, which also takes the remainder (or everything, when
  // there are fewer indices than parts and the part size is 0).
  if (_partSize == 0) return _partCount - 1;
  // With 10 indices in 4 parts the part size is 2, so index 9 gives 4 and is capped to part 3,
  // which covers 6 to 9.
  return std::min(offset / _partSize, _partCount - 1);
}

PartitionedWedgePairMap& InitializeWorkPartition(PartitionedWedgePairMap& record, uint32_t count, uint32_t partCount) {
  MESHVANE_CHECK(partCount >= 1);
  record._first = 0;
  record._end = count;
  record._count = count;
  record._partCount = partCount;
  record._partSize = count / partCount;
  // Empty part maps either way; with an unchanged part count they keep their storage for reuse.
  if (record._partMaps.size() == partCount) {
    for (IndexMultimap& map : record._partMaps) map.Clear();
  } else {
    record._partMaps.clear();
    record._partMaps.resize(partCount);
  }
  record._partEnds.resize(partCount);
  // Ends are exclusive. For 10 indices in 4 parts they come out as 2, 4, 6, 8, and the last is
  // then replaced by 10.
  for (uint32_t p = 0; p < partCount; ++p) record._partEnds[p] = (p + 1) * record._partSize;
  record._partEnds[partCount - 1] = count;
  return record;
}

}  // namespace Meshvane
