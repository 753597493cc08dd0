// How the page filters cut a page for their parallel passes.
#pragma once

#include <cstdint>
#include <functional>

#include "core/Parallel.h"
#include "core/Utilities.h"

namespace Meshvane {

// Cuts the rows 0 to height - 1 into twice as many bands as there are hardware threads, each of
// height / bands consecutive rows and the last one also taking the remainder, and runs
// body(firstRow, endRow) for every band that has rows, each band as a job of one task group;
// returns when all are done. The bands depend on the height and the machine, never on the
// scheduler's threads, and a pass writes only the rows of its own band.
inline void ForEachRowBand(uint64_t height, const std::function<void(uint64_t firstRow, uint64_t endRow)>& body) {
  const uint32_t bands = 2 * GetHardwareThreadCount();
  const uint64_t rows = height / bands;
  RunOnWorkers(bands, bands, [&](size_t band) {
    const uint64_t first = band * rows;
    const uint64_t end = band + 1 == bands ? height : first + rows;
    if (first < end) body(first, end);
  });
}

}  // namespace Meshvane
