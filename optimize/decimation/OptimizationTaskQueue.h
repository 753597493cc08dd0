// The decimators' priority queue: a flat binary heap of tasks, cheapest on top. Stale tasks are
// never searched for: a face task carries the face's version when it was pushed and is skipped on
// pop when the face has moved on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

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

// The same order as a function object, so the heap operations inline it.
struct OptimizationTaskItemOrder {
  bool operator()(const OptimizationTaskItem& lhs, const OptimizationTaskItem& rhs) const {
    return CompareOptimizationTaskItems(lhs, rhs);
  }
};

class OptimizationTaskQueue {
 public:
  bool Empty() const { return _items.empty(); }
  size_t Size() const { return _items.size(); }
  const OptimizationTaskItem& Top() const { return _items.front(); }
  void Reserve(size_t count) { _items.reserve(count); }

  void Push(const OptimizationTaskItem& item) {
    _items.push_back(item);
    std::push_heap(_items.begin(), _items.end(), OptimizationTaskItemOrder());
  }
  // Read Top() first.
  void Pop() {
    std::pop_heap(_items.begin(), _items.end(), OptimizationTaskItemOrder());
    _items.pop_back();
  }
  // Keeps the storage.
  void Clear() { _items.clear(); }

 private:
  std::vector<OptimizationTaskItem> _items;
};

}  // namespace Meshvane
