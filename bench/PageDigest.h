// A result digest (tests/support/ResultDigests.h, the copy the identity tests pin) as benchmark
// counters: 32 bits of it as two counters of 16 bits, which a counter shows exactly.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "../tests/support/ResultDigests.h"

namespace pagedigest {

// Counters `name` (the digest's top 16 bits) and `name` + " low" (the 16 below them).
inline void Report(benchmark::State& state, const std::string& name, uint64_t h) {
  state.counters[name] = double(h >> 48);
  state.counters[name + " low"] = double((h >> 32) & 0xffff);
}

}  // namespace pagedigest
