#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "core/FlatHashJoin.h"
#include "core/FlatHashTable.h"
#include "core/Hash.h"

using namespace Meshvane;

namespace {

using Map = FlatHashMap<uint64_t, float, MixingHasher>;

// Inserts `entries` part by part (each part on its own thread) and the overflow afterwards, as a
// caller of the part interface must; returns the keys that overflowed.
size_t InsertByParts(Map& map, const std::vector<std::pair<uint64_t, float>>& entries, uint64_t parts) {
  map.Reserve(entries.size());
  std::vector<std::vector<std::pair<uint64_t, float>>> byPart(parts), overflow(parts);
  for (const auto& entry : entries) byPart[map.PartOf(entry.first, parts)].push_back(entry);
  std::vector<uint64_t> added(parts, 0);
  std::vector<std::thread> threads;
  for (uint64_t part = 0; part < parts; ++part) {
    threads.emplace_back([&, part] {
      for (const auto& entry : byPart[part]) {
        bool inserted = false;
        if (!map.InsertWithinPart(entry.first, entry.second, part, parts, inserted)) {
          overflow[part].push_back(entry);
        }
        added[part] += inserted;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const uint64_t count : added) map.AddPlacedCount(count);
  size_t overflowed = 0;
  for (const auto& list : overflow) {
    for (const auto& entry : list) map[entry.first] = entry.second;
    overflowed += list.size();
  }
  return overflowed;
}

TEST(FlatHashTableTest, InsertionByPartsHoldsWhatSerialInsertionHolds) {
  std::mt19937_64 random(5);
  size_t overflowed = 0;
  // Part counts that do and do not divide the slot count, up to more parts than slots; small key
  // ranges give repeated keys, whose last value must win as with serial insertion.
  for (const size_t count : {0ul, 1ul, 6ul, 97ul, 5000ul}) {
    for (const uint64_t parts : {1ull, 3ull, 16ull, 40ull}) {
      for (const uint64_t range : {7ull, 1ull << 40}) {
        std::vector<std::pair<uint64_t, float>> entries;
        for (size_t i = 0; i < count; ++i) entries.emplace_back(random() % range, static_cast<float>(i));
        std::map<uint64_t, float> expected;
        for (const auto& entry : entries) expected[entry.first] = entry.second;

        Map map;
        overflowed += InsertByParts(map, entries, parts);
        ASSERT_EQ(map.Size(), expected.size()) << count << " entries, " << parts << " parts";
        for (const auto& [key, value] : expected) {
          const float* found = map.Find(key);
          ASSERT_NE(found, nullptr);
          EXPECT_EQ(*found, value);
        }
        size_t iterated = 0;
        for (const auto& entry : map) {
          ++iterated;
          EXPECT_EQ(expected.at(entry.key), entry.value);
        }
        EXPECT_EQ(iterated, expected.size());
        // Slot ranges that tile the table visit what the iteration visits, in the same order.
        std::vector<uint64_t> iteratedKeys, visitedKeys;
        for (const auto& entry : map) iteratedKeys.push_back(entry.key);
        const uint64_t step = map.SlotCount() / 3 + 1;
        for (uint64_t begin = 0; begin < map.SlotCount(); begin += step) {
          map.VisitSlots(begin, begin + step, [&](const Map::Entry& entry) { visitedKeys.push_back(entry.key); });
        }
        EXPECT_EQ(visitedKeys, iteratedKeys);
        // The probe chains stay unbroken: erasing half the keys leaves the rest reachable.
        size_t k = 0;
        for (const auto& [key, value] : expected) {
          if (k++ % 2 == 0) {
            EXPECT_TRUE(map.Erase(key));
          }
        }
        k = 0;
        for (const auto& [key, value] : expected) {
          if (k++ % 2 == 1) {
            EXPECT_NE(map.Find(key), nullptr);
          }
        }
      }
    }
  }
  // The table fills to three quarters, so some probes run past their part and take the serial way.
  EXPECT_GT(overflowed, 0u);
}

}  // namespace

namespace {

// Joining maps (later sources win on shared keys) and sets (the union) on several threads gives
// what the serial join gives, and empties the sources.
TEST(FlatHashTableTest, JoinByPartsHoldsWhatTheSerialJoinHolds) {
  std::mt19937_64 random(9);
  for (const size_t sources : {1ul, 3ul, 8ul}) {
    for (const uint32_t workers : {1u, 4u}) {
      std::vector<Map> maps(sources);
      std::vector<FlatHashSet<uint64_t, MixingHasher>> sets(sources);
      Map expectedMap;
      FlatHashSet<uint64_t, MixingHasher> expectedSet;
      for (size_t s = 0; s < sources; ++s) {
        for (int i = 0; i < 3000; ++i) {
          const uint64_t key = random() % 5000;
          maps[s][key] = static_cast<float>(s * 10000 + i);
          sets[s].Insert(key);
        }
        for (const auto& entry : maps[s]) expectedMap[entry.key] = entry.value;
        for (const uint64_t key : sets[s]) expectedSet.Insert(key);
      }
      Map joinedMap;
      FlatHashSet<uint64_t, MixingHasher> joinedSet;
      JoinTablesByParts(joinedMap, sources, [&](size_t s) -> Map& { return maps[s]; }, workers);
      JoinTablesByParts(joinedSet, sources, [&](size_t s) -> FlatHashSet<uint64_t, MixingHasher>& { return sets[s]; },
                        workers);
      ASSERT_EQ(joinedMap.Size(), expectedMap.Size());
      for (const auto& entry : expectedMap) {
        const float* found = joinedMap.Find(entry.key);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, entry.value);
      }
      ASSERT_EQ(joinedSet.Size(), expectedSet.Size());
      for (const uint64_t key : expectedSet) EXPECT_TRUE(joinedSet.Contains(key));
      for (size_t s = 0; s < sources; ++s) {
        EXPECT_TRUE(maps[s].Empty());
        EXPECT_TRUE(sets[s].Empty());
      }
    }
  }
}

}  // namespace
