// The two priority queues of chart splitting and merging, both the indexed max-heap of the chart
// code: its push (sift up while the parent is strictly smaller), its pop (the last item into the
// root, sifted down only when it is strictly smaller than the item popped) and its sift-down (the
// right child only when strictly larger than both the item and the left child) are the rules both
// queues follow, so ties pop in the same order on every run.
#pragma once

#include <cstdint>

#include "uv/charts/IndexedMaxHeap.h"

namespace Meshvane {

// One label of a face labelling; key = minus the label's face count (signed), so the label with
// the fewest faces is on top.
struct LabelHeapItem {
  int32_t key = 0;
  uint32_t label = 0;
  uint64_t position = kHeapPositionNone;
};
using LabelHeap = IndexedMaxHeap<LabelHeapItem>;

// One slot of the chart merge; key = -faces - 2 taken as an unsigned number, so the chart with the
// fewest faces is on top.
struct MergeHeapEntry {
  uint32_t key = 0;
  uint32_t slot = 0;
  uint64_t position = kHeapPositionNone;
};
using MergeHeap = IndexedMaxHeap<MergeHeapEntry>;

}  // namespace Meshvane
