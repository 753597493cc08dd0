// The containers shared by the mesh's connectivity queries and their users: an index multimap
// whose values stay grouped per key in the order they were added, index and edge sets, an edge
// count map, the ordered ring map, and the partitioned wedge-match record.
//
// Every hashed container keys its buckets with 64-bit FNV-1a over the little-endian key bytes
// (core/Hash.h). The order in which a whole container is iterated is not part of any contract;
// the order of the values under one key is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Hash.h"
#include "core/UninitializedVector.h"
#include "core/FlatHashTable.h"

namespace Meshvane {

// "No index": the empty entry of the link and slot arrays and of the shared-corner outputs.
constexpr uint32_t kNoIndex = 0xffffffffu;

// ------------------------------------------------------------------------------------------------
// IndexMultimap
// ------------------------------------------------------------------------------------------------

// An unordered multimap from uint32 to uint32. The values of one key are always listed together
// and in the order in which they were added, also when the additions of several keys interleave.
//
// Layout: every value is a node of two flat arrays, the values and the link to the next value of
// the same key; a key's slot holds its first and last node and its value count. Keys in the direct
// range given to ReserveKeyRange() are addressed directly (connectivity maps are keyed by dense
// vertex, wedge or face indices); other keys live in an open-addressing table hashed with
// FNV-1a. Values added as a run (AddRun, AssignRuns) occupy consecutive nodes, so walking them
// reads memory in order.
class IndexMultimap {
 public:
  // The values of one key, in the order they were added.
  class ValueIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const uint32_t*;
    using reference = uint32_t;

    ValueIterator(const uint32_t* values, const uint32_t* next, uint32_t node)
        : _values(values), _next(next), _node(node) {}
    uint32_t operator*() const { return _values[_node]; }
    ValueIterator& operator++() {
      _node = _next[_node];
      return *this;
    }
    bool operator==(const ValueIterator& o) const { return _node == o._node; }
    bool operator!=(const ValueIterator& o) const { return _node != o._node; }

   private:
    const uint32_t* _values;
    const uint32_t* _next;
    uint32_t _node;
  };
  class ValueRange {
   public:
    ValueRange(const uint32_t* values, const uint32_t* next, uint32_t first, uint32_t count)
        : _values(values), _next(next), _first(first), _count(count) {}
    ValueIterator begin() const { return ValueIterator(_values, _next, _first); }
    ValueIterator end() const { return ValueIterator(_values, _next, kNoIndex); }
    uint32_t Size() const { return _count; }
    bool Empty() const { return _count == 0; }

   private:
    const uint32_t* _values;
    const uint32_t* _next;
    uint32_t _first;
    uint32_t _count;
  };

  // Whole-map iteration yields (key, value) pairs, all values of one key in a row.
  class ConstIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<uint32_t, uint32_t>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::pair<uint32_t, uint32_t>;

    ConstIterator(const IndexMultimap* map, uint64_t slot);
    std::pair<uint32_t, uint32_t> operator*() const;
    ConstIterator& operator++();
    bool operator==(const ConstIterator& o) const { return _slot == o._slot && _node == o._node; }
    bool operator!=(const ConstIterator& o) const { return !(*this == o); }

   private:
    void SkipEmptySlots();
    const IndexMultimap* _map;
    uint64_t _slot;  // direct slots first, then the hashed slots
    uint32_t _node;
  };

  IndexMultimap() = default;

  // Empties the map and keeps its storage (the direct range too).
  void Clear();
  // Prepares for keys mostly in [0, keyEnd) and about `entryCount` values.
  void Reserve(uint32_t keyEnd, uint64_t entryCount) {
    ReserveKeyRange(0, keyEnd);
    ReserveEntries(entryCount);
  }
  // Keys in [firstKey, endKey) are addressed directly from now on; keys outside still work, they
  // go to the hashed table. A range is set on an empty map or extended at its end; any other
  // request is ignored (it is only a hint).
  void ReserveKeyRange(uint32_t firstKey, uint32_t endKey);
  void ReserveEntries(uint64_t entryCount);

  // Appends `value` after the values of `key`.
  void Add(uint32_t key, uint32_t value);
  // Appends `value` unless `key` lists it already; true when added. Scans the key's values only.
  bool AddUnique(uint32_t key, uint32_t value);
  // Appends `count` values after the values of `key`, in their order.
  void AddRun(uint32_t key, const uint32_t* values, uint32_t count);
  // Bulk construction: discards the content and lays out one run per key firstKey + i, of
  // runLengths[i] values (keys with length 0 get none), the runs one after another in key order.
  // Returns the value array for the caller to fill: the run of key firstKey + i starts at the sum
  // of the lengths before it. Runs do not overlap, so they may be filled in parallel; every value
  // must be written before the map is read.
  uint32_t* AssignRuns(uint32_t firstKey, uint32_t keyCount, const uint32_t* runLengths);

  ValueRange Values(uint32_t key) const;
  bool Contains(uint32_t key, uint32_t value) const;
  bool ContainsKey(uint32_t key) const;
  // The number of values listed under `key`.
  uint32_t Count(uint32_t key) const;
  // The first value of `key`, or kNoIndex.
  uint32_t First(uint32_t key) const;
  // Removes a key with all its values; false when it had none. Its nodes stay allocated until Clear.
  bool EraseKey(uint32_t key);

  // Total number of (key, value) entries; number of distinct keys.
  uint64_t Size() const { return _values.size() - _erasedNodeCount; }
  bool Empty() const { return Size() == 0; }
  uint64_t KeyCount() const { return _keyCount; }

  ConstIterator begin() const { return ConstIterator(this, 0); }
  ConstIterator end() const { return ConstIterator(this, _direct.size() + _hashed.size()); }

 private:
  struct KeySlot {
    uint32_t first = kNoIndex;  // kNoIndex: no values (an empty slot)
    uint32_t last = kNoIndex;
    uint32_t count = 0;
    uint32_t key = 0;  // used by hashed slots only
  };

  bool IsDirect(uint32_t key) const { return key - _directFirst < _direct.size(); }
  const KeySlot* FindSlot(uint32_t key) const;
  KeySlot& FindOrCreateSlot(uint32_t key);
  void GrowHashed(uint64_t capacity);
  uint32_t NewNode(uint32_t value);
  void AppendNodes(KeySlot& slot, uint32_t start, uint32_t count);
  static uint64_t HashedBucket(uint32_t key, uint64_t mask) { return HashBucket(HashUInt32(key), mask); }

  UninitializedVector<uint32_t> _values;  // per node
  UninitializedVector<uint32_t> _next;    // per node: the key's next node, or kNoIndex
  std::vector<KeySlot> _direct;  // slot of key k at index k - _directFirst
  uint32_t _directFirst = 0;
  std::vector<KeySlot> _hashed;  // power-of-two open-addressing table
  uint64_t _hashedKeyCount = 0;
  uint64_t _keyCount = 0;
  uint64_t _erasedNodeCount = 0;
};

// The wedge-to-wedge matches of position matching.
using WedgePairMap = IndexMultimap;

// ------------------------------------------------------------------------------------------------
// Sets and edge maps
// ------------------------------------------------------------------------------------------------

// Vertex, wedge or face indices, each at most once.
using IndexSet = FlatHashSet<uint32_t, IndexHasher>;

// A pair of vertex indices. Boundary queries store directed edges (start, end) or undirected keys
// (smaller, larger) in it, as each says.
struct MeshEdge {
  uint32_t first;
  uint32_t second;
  bool operator==(const MeshEdge& o) const { return first == o.first && second == o.second; }
  bool operator!=(const MeshEdge& o) const { return !(*this == o); }
};

// FNV-1a over the eight bytes of the edge: `first` lowest byte first, then `second`.
struct MeshEdgeHasher {
  size_t operator()(const MeshEdge& e) const {
    return static_cast<size_t>(HashUInt64(static_cast<uint64_t>(e.first) | (static_cast<uint64_t>(e.second) << 32)));
  }
};

using MeshEdgeSet = FlatHashSet<MeshEdge, MeshEdgeHasher>;
// Counts per edge; a key looked up with operator[] for the first time starts at 0.
using MeshEdgeCountMap = FlatHashMap<MeshEdge, uint32_t, MeshEdgeHasher>;

extern template class FlatHashTable<uint32_t, FlatHashNoValue, IndexHasher>;
extern template class FlatHashSet<uint32_t, IndexHasher>;
extern template class FlatHashTable<MeshEdge, FlatHashNoValue, MeshEdgeHasher>;
extern template class FlatHashSet<MeshEdge, MeshEdgeHasher>;
extern template class FlatHashTable<MeshEdge, uint32_t, MeshEdgeHasher>;
extern template class FlatHashMap<MeshEdge, uint32_t, MeshEdgeHasher>;

// ------------------------------------------------------------------------------------------------
// VertexRingMap
// ------------------------------------------------------------------------------------------------

// An ordered multimap from a vertex to wedge pairs: keys ascending, the values of one key in the
// order they were added. Stored as one array sorted by key; adding in ascending key order (as
// the ring query does) is an append.
class VertexRingMap {
 public:
  using WedgePair = std::pair<uint32_t, uint32_t>;
  struct Entry {
    uint32_t vertex;
    WedgePair wedges;
  };

  class Range {
   public:
    Range(const Entry* first, const Entry* last) : _first(first), _last(last) {}
    const Entry* begin() const { return _first; }
    const Entry* end() const { return _last; }
    uint64_t Size() const { return static_cast<uint64_t>(_last - _first); }
    bool Empty() const { return _first == _last; }
    const Entry& operator[](uint64_t i) const { return _first[i]; }

   private:
    const Entry* _first;
    const Entry* _last;
  };

  void Clear() { _entries.clear(); }
  void Reserve(uint64_t count) { _entries.reserve(count); }
  // Adds after every value of `vertex` (and before the values of larger vertices).
  void Add(uint32_t vertex, const WedgePair& wedges);
  Range Values(uint32_t vertex) const;
  uint64_t Size() const { return _entries.size(); }
  bool Empty() const { return _entries.empty(); }

  const Entry* begin() const { return _entries.data(); }
  const Entry* end() const { return _entries.data() + _entries.size(); }

 private:
  std::vector<Entry> _entries;
};

// ------------------------------------------------------------------------------------------------
// Position matching
// ------------------------------------------------------------------------------------------------

// The wedge matches of FindWedgesWithEqualPositions, split into one map per part of the wedge
// range so that every worker fills a map of its own.
struct PartitionedWedgePairMap {
  uint32_t _first = 0;
  uint32_t _end = 0;
  uint32_t _count = 0;
  uint32_t _partSize = 0;
  uint32_t _partCount = 0;
  std::vector<IndexMultimap> _partMaps;
  std::vector<uint32_t> _partEnds;

  // The part that holds the matches of `index` (an index of the partitioned range).
  uint32_t GetPartIndex(uint32_t index) const;
  // The wedges matching `wedge`: forward partners in sorted order, then backward partners.
  IndexMultimap::ValueRange GetMatches(uint32_t wedge) const {
    return _partMaps[GetPartIndex(wedge)].Values(wedge);
  }
};

// Sets up the record for `count` indices split into `partCount` parts (at least 1), with empty
// part maps. Part p ends at (p + 1) * (count / partCount); the last part ends at count.
PartitionedWedgePairMap& InitializeWorkPartition(PartitionedWedgePairMap& record, uint32_t count, uint32_t partCount);

// Receives each vertex pair of FindFilteredVertexPairsWithinDistance.
using VertexPairVisitor = std::function<void(uint32_t, uint32_t)>;

// Used as an index set: an index belongs to it when the map holds an entry for it.
using IndexFlagMap = std::unordered_map<uint32_t, bool, IndexHasher>;

// Loops of boundary vertices; each loop runs against the winding of the faces along it.
using BoundaryLoopList = std::vector<std::vector<uint32_t>>;

// Why hole closing left a loop of open edges open, or part of it.
enum class HoleLeftOpenReason : uint8_t {
  EdgesOnOtherFaces,  // open edges by index (a run joined at vertices) that other faces have by position
  ChainNotClosed,     // the open edges form a chain whose ends do not meet
  NoLoop,             // open edges whose walk was dropped: a dead end (an edge of more than two
                      // faces), a junction met midway, another sub-mesh
  EveryFillUsesAnEdge,  // every triangulation needs a diagonal that is an edge of the mesh already
  StraightRim,        // the part left open could only be filled by faces without area
};

struct HoleLeftOpen {
  uint32_t edgeCount = 0;  // the edges left open
  HoleLeftOpenReason reason = HoleLeftOpenReason::EdgesOnOtherFaces;
};

}  // namespace Meshvane
