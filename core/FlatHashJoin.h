// Joining several flat hash maps or sets into one on several threads.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/FlatHashTable.h"
#include "core/Parallel.h"

namespace Meshvane {

// Joins source(0), ..., source(count - 1) into `target` (empty) on `workers` threads, each source
// emptied once read. Every key ends with the value the serial join (the sources in order, each in
// its iteration order, a later value replacing an earlier one) leaves; only the slot order may
// differ. Each worker sorts one source's entries by the part of the target they belong to, then
// each part takes its entries from every source in order, and the few whose probe runs past the
// end of their part go in last, in the same order. Container is a FlatHashMap or FlatHashSet.
template <class Container, class Source>
void JoinTablesByParts(Container& target, size_t count, const Source& source, uint32_t workers) {
  using Entry = typename std::remove_reference_t<decltype(target.Slots())>::Slot;
  const uint64_t parts = workers == 0 ? 1 : workers;
  uint64_t total = 0;
  for (size_t t = 0; t < count; ++t) total += source(t).Size();
  target.Reserve(total);
  auto& table = target.Slots();
  std::vector<std::vector<std::vector<Entry>>> sorted(count, std::vector<std::vector<Entry>>(parts));
  RunOnWorkers(workers, count, [&](size_t t) {
    Container& from = source(t);
    auto& fromTable = from.Slots();
    std::vector<uint64_t> counts(parts, 0);
    for (const Entry& entry : fromTable) ++counts[table.PartOf(entry.key, parts)];
    for (uint64_t part = 0; part < parts; ++part) sorted[t][part].reserve(counts[part]);
    for (const Entry& entry : fromTable) sorted[t][table.PartOf(entry.key, parts)].push_back(entry);
    from = Container();
  });
  std::vector<std::vector<Entry>> overflow(parts);
  std::vector<uint64_t> placed(parts, 0);
  RunOnWorkers(workers, parts, [&](size_t part) {
    uint64_t added = 0;
    for (size_t t = 0; t < count; ++t) {
      for (const Entry& entry : sorted[t][part]) {
        bool inserted = false;
        if (!table.InsertWithinPart(entry.key, entry.value, part, parts, inserted)) overflow[part].push_back(entry);
        added += inserted;
      }
      std::vector<Entry>().swap(sorted[t][part]);
    }
    placed[part] = added;
  });
  for (const uint64_t added : placed) table.AddPlacedCount(added);
  for (const std::vector<Entry>& entries : overflow) {
    for (const Entry& entry : entries) {
      bool inserted = false;
      table.FindOrInsert(entry.key, inserted).value = entry.value;
    }
  }
}

}  // namespace Meshvane
