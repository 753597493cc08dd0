// The chart code's priority queue: a binary max-heap of pointers to items the caller owns, where
// every item records its own slot. A caller can therefore change an item's key and restore the
// order in place (UpdateKey), which the shortest-path searches, the vertex relocation queue, the
// chart heap and the simplifier's edge heap all rely on.
//
// Item is any record with `key` (compared with operator>), and `position` (uint64_t, the slot, or
// kHeapPositionNone outside the heap). Searches store negated distances as keys so that the
// nearest vertex is on top. Comparisons are strict throughout: equal keys never move past each
// other, which keeps the pop order of ties the same on every machine.
#pragma once

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace Meshvane {

// The 32-bit all-ones value, stored in 64 bits.
constexpr uint64_t kHeapPositionNone = 0xFFFFFFFFull;

// The item of the chart-vertex searches; callers start every item at key 0, outside the heap.
struct HeapItem {
  float key = 0.0f;
  uint32_t id = 0;
  uint64_t position = kHeapPositionNone;
};

template <class Item>
class IndexedMaxHeap {
 public:
  using Key = decltype(Item::key);

  // An owning heap deletes the items still in it when it is destroyed; the graph searches keep
  // their items in arrays and leave it off.
  explicit IndexedMaxHeap(bool ownsItems = false) : _ownsItems(ownsItems) {}
  IndexedMaxHeap(const IndexedMaxHeap&) = delete;
  IndexedMaxHeap& operator=(const IndexedMaxHeap&) = delete;
  ~IndexedMaxHeap() {
    if (_ownsItems) Clear();
  }

  // Sizes the slot vector to n (never below the items held), so that pushes up to n never
  // allocate. False when memory runs out.
  bool Reserve(uint64_t n) {
    try {
      _slots.resize(n > _count ? n : _count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // False for a null item or when the slot vector cannot grow.
  bool Push(Item* item) {
    if (!item) return false;
    if (_slots.size() > _count) {
      _slots[_count] = item;  // a stale slot from an earlier pop
    } else {
      try {
        _slots.push_back(item);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    item->position = _count;
    ++_count;
    SiftUp(_count - 1);
    return true;
  }

  // The item with the largest key, taken out of the heap; null when the heap is empty.
  Item* Pop() {
    if (_count == 0) return nullptr;
    Item* removed = _slots[0];
    if (_count > 1) Exchange(0, _count - 1);
    --_count;
    removed->position = kHeapPositionNone;
    if (_count > 0 && removed->key > _slots[0]->key) SiftDown(0);
    return removed;
  }

  void SiftUp(uint64_t i) {
    while (i > 0) {
      const uint64_t parent = (i - 1) / 2;
      if (!(_slots[i]->key > _slots[parent]->key)) return;
      Exchange(i, parent);
      i = parent;
    }
  }

  void SiftDown(uint64_t i) {
    while (i < _count) {
      uint64_t largest = i;
      const uint64_t left = 2 * i + 1, right = 2 * i + 2;
      if (left < _count && _slots[left]->key > _slots[largest]->key) largest = left;
      if (right < _count && _slots[right]->key > _slots[largest]->key) largest = right;
      if (largest == i) return;
      Exchange(i, largest);
      i = largest;
    }
  }

  // Takes an item out of the heap from whatever slot it holds (nothing when it is not in the heap):
  // the last item moves into that slot and sifts down when its key is smaller than the removed
  // item's, up otherwise.
  void Remove(Item* item) {
    if (!Contains(item)) return;
    const uint64_t i = item->position;
    if (i != _count - 1) Exchange(i, _count - 1);
    --_count;
    item->position = kHeapPositionNone;
    if (i >= _count) return;
    if (_slots[i]->key < item->key) {
      SiftDown(i);
    } else {
      SiftUp(i);
    }
  }

  // Empties the heap; an owning heap deletes the items, any other marks them as not in the heap.
  void Clear() {
    for (uint64_t i = 0; i < _count; ++i) {
      if (_ownsItems) {
        delete _slots[i];
      } else {
        _slots[i]->position = kHeapPositionNone;
      }
    }
    _count = 0;
  }

  // Writes the new key and moves the item to its place; the item must be in the heap.
  void UpdateKey(Item* item, Key key) {
    const Key old = item->key;
    item->key = key;
    if (key < old) {
      SiftDown(item->position);
    } else {
      SiftUp(item->position);
    }
  }

  bool Contains(const Item* item) const { return item->position != kHeapPositionNone && item->position < _count; }
  uint64_t GetCount() const { return _count; }
  bool IsEmpty() const { return _count == 0; }
  // The item in a slot below GetCount(); slot 0 is the top.
  Item* GetItem(uint64_t slot) const { return _slots[slot]; }
  uint64_t GetSlotCapacity() const { return _slots.size(); }
  bool OwnsItems() const { return _ownsItems; }

 private:
  void Exchange(uint64_t a, uint64_t b) {
    std::swap(_slots[a], _slots[b]);
    _slots[a]->position = a;
    _slots[b]->position = b;
  }

  // Slots [0, count) form the heap; the slots beyond keep stale pointers and are reused.
  std::vector<Item*> _slots;
  bool _ownsItems;
  uint64_t _count = 0;
};

}  // namespace Meshvane
