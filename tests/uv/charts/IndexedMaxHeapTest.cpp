#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "core/Random.h"
#include "uv/charts/IndexedMaxHeap.h"

using namespace Meshvane;

namespace {

// The simplifier's kind of record: double keys.
struct DoubleKeyItem {
  double key = 0.0;
  uint32_t id = 0;
  uint64_t position = kHeapPositionNone;
};

template <class Item>
void ExpectConsistent(const IndexedMaxHeap<Item>& heap, const std::vector<Item>& items) {
  for (uint64_t i = 0; i < heap.GetCount(); ++i) {
    ASSERT_EQ(heap.GetItem(i)->position, i);
    if (i > 0) {
      ASSERT_FALSE(heap.GetItem(i)->key > heap.GetItem((i - 1) / 2)->key) << "slot " << i;
    }
  }
  uint64_t inHeap = 0;
  for (const Item& item : items) {
    if (item.position == kHeapPositionNone) continue;
    ASSERT_LT(item.position, heap.GetCount());
    ASSERT_EQ(heap.GetItem(item.position), &item);
    ++inHeap;
  }
  ASSERT_EQ(inHeap, heap.GetCount());
}

// Random pushes, pops and key changes against a plain map from id to key: every pop takes an item
// of the largest key, and every item's position stays right.
template <class Item>
void RunAgainstReference(uint32_t seed) {
  RandomSequence random(seed);
  std::vector<Item> items(64);
  for (uint32_t i = 0; i < items.size(); ++i) items[i].id = i;
  std::map<uint32_t, decltype(Item::key)> reference;
  IndexedMaxHeap<Item> heap;
  for (int operation = 0; operation < 4000; ++operation) {
    Item& item = items[random.Next() % items.size()];
    // Few distinct keys, so that ties are common.
    const auto key = static_cast<decltype(Item::key)>(random.Next() % 16) / 4;
    switch (random.Next() % 3) {
      case 0:
        if (item.position == kHeapPositionNone) {
          item.key = key;
          ASSERT_TRUE(heap.Push(&item));
          reference[item.id] = key;
        }
        break;
      case 1: {
        Item* top = heap.Pop();
        if (reference.empty()) {
          ASSERT_EQ(top, nullptr);
          break;
        }
        ASSERT_NE(top, nullptr);
        auto largest = std::max_element(reference.begin(), reference.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
        ASSERT_EQ(top->key, largest->second);
        ASSERT_EQ(top->position, kHeapPositionNone);
        ASSERT_EQ(reference.erase(top->id), 1u);
        break;
      }
      default:
        if (heap.Contains(&item)) {
          heap.UpdateKey(&item, key);
          reference[item.id] = key;
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectConsistent(heap, items)) << "operation " << operation;
  }
}

}  // namespace

TEST(IndexedMaxHeap, EqualKeysStayBelowTheirParent) {
  std::vector<HeapItem> items(3);
  IndexedMaxHeap<HeapItem> heap;
  for (uint32_t i = 0; i < 3; ++i) {
    items[i].key = 5.0f;
    items[i].id = i;
    ASSERT_TRUE(heap.Push(&items[i]));
  }
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].position, i);
  // The largest key wins; among equal keys the top stays where it is.
  EXPECT_EQ(heap.Pop(), &items[0]);
}

TEST(IndexedMaxHeap, PoppingTheLastItemEmptiesTheHeap) {
  HeapItem item;
  IndexedMaxHeap<HeapItem> heap;
  EXPECT_EQ(heap.Pop(), nullptr);
  EXPECT_FALSE(heap.Push(nullptr));
  ASSERT_TRUE(heap.Push(&item));
  EXPECT_EQ(item.position, 0u);
  EXPECT_EQ(heap.Pop(), &item);
  EXPECT_EQ(heap.GetCount(), 0u);
  EXPECT_EQ(item.position, kHeapPositionNone);
  EXPECT_FALSE(heap.Contains(&item));
}

TEST(IndexedMaxHeap, KeyChangesMoveItemsUpAndDown) {
  std::vector<HeapItem> items(7);
  IndexedMaxHeap<HeapItem> heap;
  for (uint32_t i = 0; i < items.size(); ++i) {
    items[i].id = i;
    items[i].key = float(10 - i);
    ASSERT_TRUE(heap.Push(&items[i]));
  }
  // Raised above its parent (and the top): moves to slot 0.
  heap.UpdateKey(&items[6], 20.0f);
  EXPECT_EQ(items[6].position, 0u);
  ExpectConsistent(heap, items);
  // Lowered below its children: moves to a leaf.
  heap.UpdateKey(&items[6], -1.0f);
  EXPECT_GE(items[6].position, 3u);
  ExpectConsistent(heap, items);
  std::vector<uint32_t> order;
  while (HeapItem* item = heap.Pop()) order.push_back(item->id);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(IndexedMaxHeap, PushAfterPopReusesTheStaleSlot) {
  std::vector<HeapItem> items(4);
  IndexedMaxHeap<HeapItem> heap;
  for (HeapItem& item : items) ASSERT_TRUE(heap.Push(&item));
  EXPECT_EQ(heap.GetSlotCapacity(), 4u);
  heap.Pop();
  heap.Pop();
  HeapItem extra;
  ASSERT_TRUE(heap.Push(&extra));
  EXPECT_EQ(heap.GetSlotCapacity(), 4u);
  EXPECT_EQ(heap.GetCount(), 3u);
  // Reserve sizes the slots but never below the items held.
  ASSERT_TRUE(heap.Reserve(10));
  EXPECT_EQ(heap.GetSlotCapacity(), 10u);
  ASSERT_TRUE(heap.Reserve(1));
  EXPECT_EQ(heap.GetSlotCapacity(), 3u);
  EXPECT_EQ(heap.GetCount(), 3u);
}

TEST(IndexedMaxHeap, OwningHeapDeletesWhatIsLeft) {
  // Run under the leak checker: the items left in the heap must be freed with it.
  IndexedMaxHeap<HeapItem> heap(true);
  EXPECT_TRUE(heap.OwnsItems());
  for (int i = 0; i < 5; ++i) {
    HeapItem* item = new HeapItem;
    item->key = float(i);
    ASSERT_TRUE(heap.Push(item));
  }
  delete heap.Pop();
}

TEST(IndexedMaxHeap, RandomOperationsMatchAPlainReference) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    RunAgainstReference<HeapItem>(seed);
    RunAgainstReference<DoubleKeyItem>(seed);
  }
}
