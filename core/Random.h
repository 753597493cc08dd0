// Pseudo-random numbers with the classic linear congruential rule: state = state * 214013 +
// 2531011 (modulo 2^32), each draw returning bits 16 to 30 of the new state, so values run from 0
// to 32767 and seed 1 starts 41, 18467, 6334, ...
//
// The algorithms that draw numbers (tie-breaks, jitter, vertex moves) were tuned against that
// sequence, reseeding it where they need repeatable runs. A process-wide state behind a lock would
// make every run depend on how threads interleave, so each thread owns its sequence: it starts at
// seed 1 on every thread and SeedRandom resets the calling thread's sequence only. Code that wants
// a sequence nobody else disturbs holds a RandomSequence of its own.
#pragma once

#include <cstdint>

namespace Meshvane {

constexpr int32_t kRandomMax = 0x7fff;

// One step of the rule: advances the state and returns the drawn value.
inline int32_t NextClassicRandom(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int32_t>((state >> 16) & 0x7fffu);
}

// The next value (0 to kRandomMax) of the calling thread's sequence.
int32_t Random();
// Restarts the calling thread's sequence from the seed; other threads keep theirs.
void SeedRandom(uint32_t seed);

// A sequence with its own state, for code that must not share the thread's sequence.
class RandomSequence {
 public:
  explicit RandomSequence(uint32_t seed = 1) : _state(seed) {}
  int32_t Next() { return NextClassicRandom(_state); }
  void Seed(uint32_t seed) { _state = seed; }

 private:
  uint32_t _state;
};

}  // namespace Meshvane
