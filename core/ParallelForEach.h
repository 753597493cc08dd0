// One parallel loop run as a job of a task group, for the decimators' per-face set-up.
#pragma once

#include <cstddef>
#include <functional>

#include "core/Parallel.h"

namespace Meshvane {

// Runs body(i) for i in [0, count) on the scheduler as one job of the group and waits for it;
// false, calling nothing, for count 0. The body must touch disjoint data per index.
bool ParallelForEach(ParallelTaskGroup& taskGroup, size_t count, const std::function<void(size_t)>& body);

}  // namespace Meshvane
