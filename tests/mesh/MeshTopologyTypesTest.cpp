/*
 * Checks the index containers behind mesh topology: the multimap, the set, the edge counter, the
 * vertex ring map and the work partition. The randomised tests apply each operation to the
 * container and to a standard one, then compare return values and final contents; their fixed
 * seeds repeat the same sequence on each run. The other tests use small hand-made cases to pin
 * down ordering, key moves and range limits.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "MeshChecks.h"
#include "mesh/MeshTopologyTypes.h"

using namespace Meshvane;
using namespace meshtest;

namespace {

TEST(MeshTopologyTypesTest, MultimapKeepsEachKeysValuesTogetherInAddedOrder) {
  // Direct keys (below 10), hashed keys (above), interleaved additions, runs and unique adds.
  for (const uint32_t directRange : {0u, 10u}) {
    IndexMultimap map;
    // With a direct range of 0 every key is hashed; with 10, keys 0 to 9 are direct while 10, 11
    // and the large ones are hashed.
    map.Reserve(directRange, 0);
    std::map<uint32_t, std::vector<uint32_t>> expected;
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
      // Few distinct keys over 2000 rounds make most additions land on a key that already has
      // values, with other keys added in between.
      const uint32_t key = random() % 3 == 0 ? 1000000 + random() % 40 : random() % 12;
      const uint32_t value = random() % 20;
      switch (random() % 3) {
        case 0:
          map.Add(key, value);
          expected[key].push_back(value);
          break;
        case 1: {
          const std::vector<uint32_t>& list = expected[key];
          // Worked out before the reference list changes, since the answer depends on the values
          // held before this add.
          const bool fresh = std::find(list.begin(), list.end(), value) == list.end();
          EXPECT_EQ(map.AddUnique(key, value), fresh);
          if (fresh) expected[key].push_back(value);
          break;
        }
        default: {
          // AddRun keeps duplicates: the run is appended whole even if the key already holds some
          // of its values.
          const uint32_t run[3] = {value, value + 1, value + 2};
          map.AddRun(key, run, 3);
          expected[key].insert(expected[key].end(), run, run + 3);
        }
      }
    }
    // Size counts values, repeats included, while KeyCount counts keys.
    uint64_t total = 0;
    for (auto it = expected.begin(); it != expected.end();) {
      if (it->second.empty()) {
        it = expected.erase(it);
        continue;
      }
      EXPECT_EQ(ValuesOf(map, it->first), it->second);
      EXPECT_EQ(map.Count(it->first), it->second.size());
      EXPECT_EQ(map.First(it->first), it->second.front());
      total += it->second.size();
      ++it;
    }
    EXPECT_EQ(map.Size(), total);
    EXPECT_EQ(map.KeyCount(), expected.size());

    // Whole-map iteration lists all values of a key in a row, in added order.
    std::map<uint32_t, std::vector<uint32_t>> iterated;
    // No key in this test equals kNoIndex, so the first entry always opens a new group.
    uint32_t previousKey = kNoIndex;
    std::set<uint32_t> finishedKeys;
    for (const auto [key, value] : map) {
      if (key != previousKey) {
        // The insert fails if a key comes back after another key was listed, which would mean its
        // values are split.
        EXPECT_TRUE(finishedKeys.insert(key).second) << "key " << key << " listed in two places";
        previousKey = key;
      }
      iterated[key].push_back(value);
    }
    EXPECT_EQ(iterated, expected);

    // Erasing keys keeps the others reachable (the hashed table closes its probe chains).
    for (uint32_t k = 1000000; k < 1000040; k += 2) {
      // Some of these keys may never have been added; EraseKey must then return false, just as the
      // reference erases 0 entries.
      EXPECT_EQ(map.EraseKey(k), expected.erase(k) == 1);
    }
    // Key 3 is hashed in the first pass and direct in the second, so both kinds of erase are
    // covered.
    EXPECT_TRUE(map.EraseKey(3) == (expected.erase(3) == 1));
    for (const auto& [key, values] : expected) EXPECT_EQ(ValuesOf(map, key), values);
    EXPECT_FALSE(map.ContainsKey(1000000));

    map.Clear();
    EXPECT_TRUE(map.Empty());
    EXPECT_EQ(map.begin(), map.end());
    EXPECT_TRUE(map.Values(1).Empty());
    // A missing key yields kNoIndex from First and an empty range from Values.
    EXPECT_EQ(map.First(1), kNoIndex);
  }
}

TEST(MeshTopologyTypesTest, MultimapMovesHashedKeysWhenItsDirectRangeGrows) {
  IndexMultimap map;
  map.Add(5, 1);
  map.Add(50, 2);
  map.Add(5, 3);
  map.ReserveKeyRange(0, 20);  // key 5 moves into the direct range; 50 stays hashed
  map.Add(5, 4);
  map.Add(50, 5);
  // Values 1 and 3 were added before the move and 4 after it, so the move must keep them and their
  // order.
  EXPECT_EQ(ValuesOf(map, 5), (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_EQ(ValuesOf(map, 50), (std::vector<uint32_t>{2, 5}));
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  // Entries are sorted first, so this checks the contents and not the iteration order.
  EXPECT_EQ(SortedEntries(map), (Pairs{{5, 1}, {5, 3}, {5, 4}, {50, 2}, {50, 5}}));

  // A range that starts above 0 (the part maps of position matching): keys below it are hashed.
  IndexMultimap part;
  part.ReserveKeyRange(100, 110);
  part.Add(105, 1);
  part.Add(3, 2);
  part.Add(109, 3);
  EXPECT_EQ(SortedEntries(part), (Pairs{{3, 2}, {105, 1}, {109, 3}}));
}

TEST(MeshTopologyTypesTest, SetsAndEdgeCountsAgreeWithOrderedReferences) {
  std::mt19937 random(11);
  IndexSet set;
  std::set<uint32_t> reference;
  // Values include kNoIndex itself: no key value is reserved as an empty marker.
  for (int i = 0; i < 20000; ++i) {
    // About one value in seven is kNoIndex or one of the two below it; the rest lie in 0 to 2999,
    // so repeats and erasures of absent values both occur.
    const uint32_t value = random() % 7 == 0 ? kNoIndex - random() % 3 : random() % 3000;
    if (random() % 3 == 0) {
      EXPECT_EQ(set.Erase(value), reference.erase(value) == 1);
    } else {
      EXPECT_EQ(set.Insert(value), reference.insert(value).second);
    }
  }
  EXPECT_EQ(set.Size(), reference.size());
  EXPECT_EQ(SortedElements(set), std::vector<uint32_t>(reference.begin(), reference.end()));
  // Also asks for values that are absent, which the comparison of elements above does not do.
  for (uint32_t v = 0; v < 3000; ++v) EXPECT_EQ(set.Contains(v), reference.count(v) == 1);

  MeshEdgeCountMap counts;
  ++counts[MeshEdge{1, 2}];
  ++counts[MeshEdge{1, 2}];
  // Edges are directed: {2, 1} has its own count, apart from {1, 2}.
  ++counts[MeshEdge{2, 1}];
  EXPECT_EQ((counts[MeshEdge{7, 7}]), 0u);  // a new key starts at 0
  EXPECT_EQ(*counts.Find(MeshEdge{1, 2}), 2u);
  EXPECT_EQ(*counts.Find(MeshEdge{2, 1}), 1u);
  EXPECT_EQ(counts.Find(MeshEdge{3, 1}), nullptr);
  // The three keys are {1, 2}, {2, 1} and {7, 7}. Reading {7, 7} with the index operator inserted
  // it, while Find on {3, 1} added nothing.
  EXPECT_EQ(counts.Size(), 3u);

  // The edge hash is FNV-1a over first's four bytes, then second's.
  const MeshEdge edge{0x04030201u, 0x08070605u};
  // The bytes run from the lowest of each index upwards: 0x04030201 gives 1, 2, 3, 4.
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(MeshEdgeHasher()(edge), static_cast<size_t>(HashBytes(bytes, 8)));
}

TEST(MeshTopologyTypesTest, RingMapKeepsKeysAscendingAndValuesInAddedOrder) {
  VertexRingMap rings;
  // Keys arrive as 5, 2, 5, 2, 9 and must come out ascending, with pairs of equal key still in the
  // order they were added.
  rings.Add(5, {1, 2});
  rings.Add(2, {3, 4});
  rings.Add(5, {5, 6});
  rings.Add(2, {7, 8});
  rings.Add(9, {0, 0});
  std::vector<uint32_t> keys;
  for (const auto& entry : rings) keys.push_back(entry.vertex);
  EXPECT_EQ(keys, (std::vector<uint32_t>{2, 2, 5, 5, 9}));
  const auto five = rings.Values(5);
  ASSERT_EQ(five.Size(), 2u);
  EXPECT_EQ(five[0].wedges, (VertexRingMap::WedgePair{1, 2}));
  EXPECT_EQ(five[1].wedges, (VertexRingMap::WedgePair{5, 6}));
  EXPECT_EQ(rings.Values(2)[1].wedges, (VertexRingMap::WedgePair{7, 8}));
  EXPECT_TRUE(rings.Values(3).Empty());
}

TEST(MeshTopologyTypesTest, WorkPartitionSplitsTheRangeWithTheRestInTheLastPart) {
  PartitionedWedgePairMap record;
  InitializeWorkPartition(record, 10, 3);
  EXPECT_EQ(record._partSize, 3u);
  // 10 / 3 gives a part size of 3, and the last part takes the remainder: 0 to 2, 3 to 5, then 6
  // to 9. Each end is exclusive.
  EXPECT_EQ(record._partEnds, (std::vector<uint32_t>{3, 6, 10}));
  EXPECT_EQ(record._partMaps.size(), 3u);
  EXPECT_EQ(record.GetPartIndex(2), 0u);
  EXPECT_EQ(record.GetPartIndex(3), 1u);
  // Plain division gives 9 / 3 = 3, one past the last part, so the index must be held at 2.
  EXPECT_EQ(record.GetPartIndex(9), 2u);

  // Fewer indices than parts: every part but the last is empty.
  InitializeWorkPartition(record, 2, 4);
  EXPECT_EQ(record._partEnds, (std::vector<uint32_t>{0, 0, 0, 2}));
  EXPECT_EQ(record.GetPartIndex(0), 3u);
  EXPECT_EQ(record.GetPartIndex(1), 3u);

  // An empty range still gets one end for each part.
  InitializeWorkPartition(record, 0, 2);
  EXPECT_EQ(record._partEnds, (std::vector<uint32_t>{0, 0}));
}

}  // namespace
