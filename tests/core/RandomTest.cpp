/*
 * Checks the seeded random numbers against known values, both the sequence each thread has for
 * itself and separate RandomSequence objects. Draw advances the sequence of whichever thread calls
 * it, so the tests seed first or start a fresh thread.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/Random.h"

using namespace Meshvane;

namespace {

std::vector<int32_t> Draw(int count) {
  std::vector<int32_t> values;
  for (int i = 0; i < count; ++i) values.push_back(Random());
  return values;
}

}  // namespace

TEST(Random, SeedOneGivesTheClassicSequence) {
  SeedRandom(1);
  EXPECT_EQ(Draw(5), (std::vector<int32_t>{41, 18467, 6334, 26500, 19169}));
  SeedRandom(2);
  EXPECT_EQ(Random(), 45);
  // Reseeding restarts the sequence.
  SeedRandom(1);
  EXPECT_EQ(Random(), 41);
}

TEST(Random, EveryThreadStartsAtSeedOne) {
  // Disturb this thread's sequence: fresh threads must not see it.
  SeedRandom(7);
  Random();
  std::vector<int32_t> first, second;
  // Each thread writes its own vector, and both are read only after the joins, so no lock is
  // needed.
  std::thread a([&] { first = Draw(1000); });
  std::thread b([&] { second = Draw(1000); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[0], 41);
  for (const int32_t v : first) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, kRandomMax);
  }
}

TEST(Random, OwnSequenceLeavesTheThreadSequenceAlone) {
  SeedRandom(1);
  EXPECT_EQ(Random(), 41);
  // Starts at seed 1 without being told, as its first value 41 shows.
  RandomSequence own;
  EXPECT_EQ(own.Next(), 41);
  EXPECT_EQ(own.Next(), 18467);
  RandomSequence seeded(2);
  EXPECT_EQ(seeded.Next(), 45);
  // The thread goes on where it was.
  EXPECT_EQ(Random(), 18467);
  own.Seed(1);
  EXPECT_EQ(own.Next(), 41);
  EXPECT_EQ(Random(), 6334);
}
