// The decimators' priority queue: a flat binary heap of tasks, cheapest on top. Stale tasks are
// never searched for: a face task carries the face's version when it was pushed and is skipped on
// pop when the face has moved on.
//
// Which of several equal costs comes out first depends on the exact sequence of heap operations,
// so the push and the pop are the standard library's binary-heap algorithms step for step (sift
// up; on pop, the hole sinks to a leaf along the cheaper children, the right one on ties, and the
// last item rises from there). Only the storage is the queue's own: 16-byte items, the first item
// one slot past a cache-line boundary, so that the two children of any item share one line and its
// four grandchildren the next; the pop prefetches that next line while it compares the children.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include "core/MessageLog.h"
#include "core/platform/HugePages.h"

namespace Meshvane {

// Task types are read as bits: 4 marks a vertex-cluster task, 2 is never pushed (and fatal), all
// else is a face task.
constexpr uint32_t kTaskTypeFace = 1;
constexpr uint32_t kTaskTypeReserved = 2;
constexpr uint32_t kTaskTypeVertexCluster = 4;

struct OptimizationTaskItem {
  uint32_t Type;
  uint32_t Index;    // face, or the vertex whose co-located group merges
  double Cost;
  uint32_t Version;  // the face's version at push time; 0 for cluster tasks
};

// Orders the heap so the cheapest item is on top. There is no second key: items of equal cost
// come out in the order the heap operations leave them, which is the same on every machine.
inline bool CompareOptimizationTaskItems(const OptimizationTaskItem& lhs, const OptimizationTaskItem& rhs) {
  return lhs.Cost > rhs.Cost;
}

// The same order as a function object.
struct OptimizationTaskItemOrder {
  bool operator()(const OptimizationTaskItem& lhs, const OptimizationTaskItem& rhs) const {
    return CompareOptimizationTaskItems(lhs, rhs);
  }
};

class OptimizationTaskQueue {
 public:
  // A type takes the top 3 bits of the stored version word: versions below 2^29, types below 8.
  static constexpr uint32_t kVersionBits = 29;
  static constexpr uint32_t kVersionMask = (1u << kVersionBits) - 1;

  OptimizationTaskQueue() = default;
  OptimizationTaskQueue(const OptimizationTaskQueue&) = delete;
  OptimizationTaskQueue& operator=(const OptimizationTaskQueue&) = delete;
  ~OptimizationTaskQueue() { Release(); }

  bool Empty() const { return _size == 0; }
  size_t Size() const { return _size; }
  // Read Top() only when the queue is not empty.
  OptimizationTaskItem Top() const { return Unpack(_items[0]); }
  void Reserve(size_t count) {
    if (count > _capacity) Grow(count);
  }

  void Push(const OptimizationTaskItem& item) {
    // A face is priced again a few thousand times in a run at most, and its version restarts at
    // every set-up.
    if (item.Type > 7 || item.Version > kVersionMask)
      RaiseFatalError(FatalErrorGeneric, "%s", "item.Type < 8 && item.Version < 2^29\nTask item does not fit");
    if (_size == _capacity) Grow(std::max<size_t>(2 * _capacity, 1024));
    const Slot value{item.Cost, item.Index, (item.Type << kVersionBits) | item.Version};
    SiftUp(_size++, value);
  }
  // Read Top() first.
  void Pop() {
    const size_t last = --_size;
    if (last > 0) SinkFromTop(last, _items[last]);
  }
  // Keeps the storage.
  void Clear() { _size = 0; }

 private:
  struct Slot {
    double cost;
    uint32_t index;
    uint32_t typeAndVersion;
  };
  static_assert(sizeof(Slot) == 16);
  static constexpr size_t kLine = 64;

  static OptimizationTaskItem Unpack(const Slot& s) {
    return OptimizationTaskItem{s.typeAndVersion >> kVersionBits, s.index, s.cost, s.typeAndVersion & kVersionMask};
  }

  // The item rises from `hole` past every parent that costs strictly more.
  void SiftUp(size_t hole, const Slot& value) {
    while (hole > 0) {
      const size_t parent = (hole - 1) / 2;
      if (!(_items[parent].cost > value.cost)) break;
      _items[hole] = _items[parent];
      hole = parent;
    }
    _items[hole] = value;
  }

  // The top's hole sinks to a leaf of a heap of `length` items along the cheaper child (the
  // right one when neither is cheaper), and `value` (the old last item) rises from there.
  void SinkFromTop(size_t length, const Slot& value) {
    size_t hole = 0, child = 0;
    while (child < (length - 1) / 2) {
      child = 2 * (child + 1);
      // The child's own children are in the line prefetched one level up; fetch the line
      // after that now.
      __builtin_prefetch(&_items[std::min(4 * child - 1, length)]);
      __builtin_prefetch(&_items[std::min(4 * child + 3, length)]);
      if (_items[child].cost > _items[child - 1].cost) --child;
      _items[hole] = _items[child];
      hole = child;
    }
    if ((length & 1) == 0 && child == (length - 2) / 2) {
      child = 2 * (child + 1);
      _items[hole] = _items[child - 1];
      hole = child - 1;
    }
    SiftUp(hole, value);
  }

  void Grow(size_t capacity) {
    // One slot before the first item, so item 1 starts half a line in: see the top of the file.
    const size_t bytes = (capacity + 1) * sizeof(Slot);
    auto* block = static_cast<Slot*>(::operator new(bytes, std::align_val_t(kLine)));
    AdviseHugePages(block, bytes);
    if (_size > 0) std::memcpy(block + 1, _items, _size * sizeof(Slot));
    Release();
    _block = block;
    _items = block + 1;
    _capacity = capacity;
  }
  void Release() {
    if (_block) ::operator delete(_block, std::align_val_t(kLine));
    _block = _items = nullptr;
  }

  Slot* _block = nullptr;
  Slot* _items = nullptr;
  size_t _size = 0, _capacity = 0;
};

}  // namespace Meshvane
