#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <random>
#include <set>

#include "MeshChecks.h"
#include "TestMeshes.h"
#include "core/Utilities.h"

using namespace Meshvane;
using namespace meshtest;

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// One face per three wedges; wedge w sits at points[w] through a vertex of its own, except where
// `shared` maps a wedge onto the vertex of an earlier one.
MeshvaneMesh MakeWedgeMesh(const std::vector<MeshvaneVector3<float>>& points) {
  std::vector<uint32_t> wedges(points.size());
  for (uint32_t w = 0; w < wedges.size(); ++w) wedges[w] = w;
  return MakeMesh(points, wedges);
}

float Mean(const MeshvaneVector3<float>& p) { return ((p.x + p.y) + p.z) / 3.0f; }

// Points on a lattice of step 1/8 in a small box, so many coincide or lie a step or two apart.
std::vector<MeshvaneVector3<float>> LatticePoints(std::mt19937& random, uint32_t count, uint32_t steps) {
  std::vector<MeshvaneVector3<float>> points(count);
  for (auto& p : points) {
    p = MeshvaneVector3<float>(float(random() % steps) / 8, float(random() % steps) / 8, float(random() % steps) / 8);
  }
  return points;
}

Pairs BruteForceWedgePairs(const MeshvaneMesh& mesh, float tolerance) {
  Pairs pairs;
  const auto& wi = mesh.WedgeIndices;
  for (uint32_t a = 0; a < wi.size(); ++a) {
    for (uint32_t b = 0; b < wi.size(); ++b) {
      const auto& p = mesh.VertexPositions[wi[a]];
      const auto& q = mesh.VertexPositions[wi[b]];
      if (a != b && std::fabs(p.x - q.x) <= tolerance && std::fabs(p.y - q.y) <= tolerance &&
          std::fabs(p.z - q.z) <= tolerance) {
        pairs.push_back({a, b});
      }
    }
  }
  return pairs;
}

Pairs PartitionedEntries(const PartitionedWedgePairMap& record) {
  Pairs entries;
  for (const IndexMultimap& map : record._partMaps) {
    for (const auto entry : map) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(VertexMatchingTest, WedgePairEdgeCases) {
  // Two wedges of one vertex match at tolerance 0; a negative tolerance matches nothing at all.
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1});
  WedgePairMap map;
  mesh.GetWedgePairMap(map, 0.0f);
  EXPECT_EQ(ValuesOf(map, 0), (std::vector<uint32_t>{3}));
  EXPECT_EQ(ValuesOf(map, 3), (std::vector<uint32_t>{0}));
  EXPECT_EQ(map.Size(), 6u);
  mesh.GetWedgePairMap(map, -1.0f);
  EXPECT_TRUE(map.Empty());

  // A difference equal to the tolerance passes.
  MeshvaneMesh apart = MakeWedgeMesh({{0, 0, 0}, {0.1f, 0, 0}, {5, 5, 5}});
  apart.GetWedgePairMap(map, 0.1f);
  EXPECT_EQ(SortedEntries(map), (Pairs{{0, 1}, {1, 0}}));
  apart.GetWedgePairMap(map, 0.09f);
  EXPECT_TRUE(map.Empty());

  // An empty mesh: empty map and a partition whose parts all end at 0.
  MeshvaneMesh empty;
  map.Add(1, 1);
  empty.GetWedgePairMap(map, 0.0f);
  EXPECT_TRUE(map.Empty());
  PartitionedWedgePairMap record;
  InitializeWorkPartition(record, 5, 1);
  record._partMaps[0].Add(0, 1);
  empty.FindWedgesWithEqualPositions(record, 0.0f);
  EXPECT_EQ(record._partCount, GetHardwareThreadCount());
  for (const uint32_t end : record._partEnds) EXPECT_EQ(end, 0u);
  EXPECT_TRUE(PartitionedEntries(record).empty());
}

TEST(VertexMatchingTest, WedgePairingsEqualBruteForceOnRandomPoints) {
  std::mt19937 random(5);
  const uint32_t threads = GetHardwareThreadCount();
  // Sizes below and above the thread count (down to a single face), and large enough for the
  // radix sort and several parallel chunks.
  for (const uint32_t faces : {1u, 2u, 7u, 40u, 400u, 2000u}) {
    for (const float tolerance : {0.0f, 0.3f}) {
      MeshvaneMesh mesh = MakeWedgeMesh(LatticePoints(random, faces * 3, faces < 10 ? 2 : 12));
      // Some wedges share vertices too.
      for (uint32_t w = 3; w < mesh.WedgeIndices.size(); w += 5) mesh.WedgeIndices[w] = mesh.WedgeIndices[w - 3];
      const Pairs expected = BruteForceWedgePairs(mesh, tolerance);

      WedgePairMap single;
      mesh.GetWedgePairMap(single, tolerance);
      EXPECT_EQ(SortedEntries(single), expected) << faces << " faces, tolerance " << tolerance;

      PartitionedWedgePairMap record;
      mesh.FindWedgesWithEqualPositions(record, tolerance);
      EXPECT_EQ(PartitionedEntries(record), expected) << faces << " faces, tolerance " << tolerance;
      ASSERT_EQ(record._partCount, threads);
      ASSERT_EQ(record._partEnds.back(), mesh.WedgeIndices.size());

      for (uint32_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
        const float own = Mean(mesh.VertexPositions[mesh.WedgeIndices[w]]);
        // The single map lists partners in ascending sorted order.
        float previous = -INFINITY;
        for (const uint32_t q : single.Values(w)) {
          const float mean = Mean(mesh.VertexPositions[mesh.WedgeIndices[q]]);
          EXPECT_GE(mean, previous);
          previous = mean;
        }
        // The partitioned record keeps each wedge's matches in the map of its part: forward
        // partners ascending, then backward partners descending.
        const uint32_t part = record.GetPartIndex(w);
        EXPECT_TRUE(w >= (part == 0 ? 0 : record._partEnds[part - 1]) && w < record._partEnds[part]);
        std::vector<float> means;
        for (const uint32_t q : record.GetMatches(w)) means.push_back(Mean(mesh.VertexPositions[mesh.WedgeIndices[q]]));
        bool splits = false;
        for (size_t k = 0; k <= means.size() && !splits; ++k) {
          splits = std::is_sorted(means.begin(), means.begin() + k) &&
                   std::is_sorted(means.rbegin(), means.rend() - k) &&
                   std::all_of(means.begin(), means.begin() + k, [&](float m) { return m >= own; }) &&
                   std::all_of(means.begin() + k, means.end(), [&](float m) { return m <= own; });
        }
        EXPECT_TRUE(splits) << "wedge " << w;
      }
      if (mesh.WedgeIndices.size() < threads) {
        for (uint32_t p = 0; p + 1 < threads; ++p) EXPECT_TRUE(record._partMaps[p].Empty());
      }
    }
  }
}

TEST(VertexMatchingTest, LargeExactPairingsEqualGroupsOfEqualPositions) {
  // Enough wedges for several parallel chunks and parts; at tolerance 0 the pairs are exactly the
  // pairs of wedges at equal positions, found here by grouping instead of comparing all pairs.
  std::mt19937 random(13);
  MeshvaneMesh mesh = MakeWedgeMesh(LatticePoints(random, 3 * 12000, 24));
  std::map<std::tuple<float, float, float>, std::vector<uint32_t>> groups;
  for (uint32_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    const auto& p = mesh.VertexPositions[mesh.WedgeIndices[w]];
    groups[{p.x, p.y, p.z}].push_back(w);
  }
  Pairs expected;
  for (const auto& [position, wedges] : groups) {
    for (const uint32_t a : wedges) {
      for (const uint32_t b : wedges) {
        if (a != b) expected.push_back({a, b});
      }
    }
  }
  std::sort(expected.begin(), expected.end());
  WedgePairMap single;
  mesh.GetWedgePairMap(single, 0.0f);
  EXPECT_EQ(SortedEntries(single), expected);
  PartitionedWedgePairMap record;
  mesh.FindWedgesWithEqualPositions(record, 0.0f);
  EXPECT_EQ(PartitionedEntries(record), expected);
}

TEST(VertexMatchingTest, VertexPairEdgeCases) {
  // Equal means, different positions.
  MeshvaneMesh mesh = MakeMesh({{1, 0, 0}, {0, 1, 0}}, {});
  IndexMultimap pairs;
  mesh.FindVertexPairsWithinDistance(pairs, 0.0f, true, nullptr);
  EXPECT_TRUE(pairs.Empty());
  mesh.FindVertexPairsWithinDistance(pairs, 1.5f, true, nullptr);  // squared distance 2 <= 2.25
  EXPECT_EQ(SortedEntries(pairs), (Pairs{{0, 1}, {1, 0}}));
  // The map is not emptied: a second call adds the pairs again.
  mesh.FindVertexPairsWithinDistance(pairs, 1.5f, true, nullptr);
  EXPECT_EQ(pairs.Size(), 4u);

  // One direction only, as (earlier in sorted order, later): vertex 1 has the smaller mean.
  MeshvaneMesh line = MakeMesh({{1, 0, 0}, {0.5f, 0, 0}, {9, 9, 9}}, {});
  pairs.Clear();
  line.FindVertexPairsWithinDistance(pairs, 0.5f, false, nullptr);
  EXPECT_EQ(SortedEntries(pairs), (Pairs{{1, 0}}));

  // Candidates: an empty set means every vertex; {3, 7} yields at most their pair.
  std::vector<MeshvaneVector3<float>> same(10, MeshvaneVector3<float>(2, 2, 2));
  MeshvaneMesh cloud = MakeMesh(same, {});
  IndexSet candidates;
  pairs.Clear();
  cloud.FindVertexPairsWithinDistance(pairs, 0.0f, false, &candidates);
  EXPECT_EQ(pairs.Size(), 45u);
  candidates.Insert(3);
  candidates.Insert(7);
  candidates.Insert(12);  // beyond the vertex count: ignored
  pairs.Clear();
  cloud.FindVertexPairsWithinDistance(pairs, 0.0f, true, &candidates);
  EXPECT_EQ(SortedEntries(pairs), (Pairs{{3, 7}, {7, 3}}));

  // No visitor call on an empty mesh.
  int calls = 0;
  MeshvaneMesh().FindFilteredVertexPairsWithinDistance(1.0f, nullptr, [&](uint32_t, uint32_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(VertexMatchingTest, VertexPairsEqualBruteForceAndTheVisitorSeesTheSameSweep) {
  std::mt19937 random(9);
  for (const uint32_t count : {3u, 50u, 900u}) {
    for (const float distance : {0.0f, 0.3f}) {
      MeshvaneMesh mesh = MakeMesh(LatticePoints(random, count, 10), {});
      std::set<std::pair<uint32_t, uint32_t>> expected;
      for (uint32_t a = 0; a < count; ++a) {
        for (uint32_t b = a + 1; b < count; ++b) {
          const auto d = mesh.VertexPositions[a] - mesh.VertexPositions[b];
          if ((d.x * d.x + d.y * d.y) + d.z * d.z <= distance * distance) expected.insert({a, b});
        }
      }
      IndexMultimap pairs;
      mesh.FindVertexPairsWithinDistance(pairs, distance, false, nullptr);
      std::set<std::pair<uint32_t, uint32_t>> found;
      for (const auto [a, b] : pairs) {
        EXPECT_LE(Mean(mesh.VertexPositions[a]), Mean(mesh.VertexPositions[b]));
        found.insert({std::min(a, b), std::max(a, b)});
      }
      EXPECT_EQ(found, expected) << count << " vertices, distance " << distance;
      EXPECT_EQ(pairs.Size(), expected.size());

      std::set<std::pair<uint32_t, uint32_t>> visited;
      mesh.FindFilteredVertexPairsWithinDistance(distance, nullptr, [&](uint32_t a, uint32_t b) {
        EXPECT_TRUE(pairs.Contains(a, b));
        visited.insert({std::min(a, b), std::max(a, b)});
      });
      EXPECT_EQ(visited, expected);
    }
  }
}

TEST(VertexMatchingTest, NonFiniteCoordinatesDoNotBreakTheSort) {
  // NaN means would make a float comparator inconsistent; such records sort last and match
  // nothing, and the finite ones still pair up.
  std::vector<MeshvaneVector3<float>> points;
  for (int i = 0; i < 600; ++i) {
    const float nan = std::nanf("");
    points.push_back(i % 3 == 0 ? MeshvaneVector3<float>(nan, 0, 0) : MeshvaneVector3<float>(float(i % 7), 0, 0));
  }
  points.push_back(MeshvaneVector3<float>(INFINITY, 0, 0));
  points.push_back(MeshvaneVector3<float>(-INFINITY, 0, 0));
  points.push_back(MeshvaneVector3<float>(0, 0, 0));
  MeshvaneMesh mesh = MakeWedgeMesh(points);
  WedgePairMap map;
  mesh.GetWedgePairMap(map, 0.0f);
  for (uint32_t w = 0; w < points.size(); ++w) {
    if (std::isnan(points[w].x)) {
      EXPECT_FALSE(map.ContainsKey(w));
    }
  }
  // Wedge 1 sits at x = 1 like every wedge i with i % 7 == 1 and i % 3 != 0.
  uint32_t expected = 0;
  for (int i = 2; i < 600; ++i) expected += (i % 7 == 1 && i % 3 != 0) ? 1 : 0;
  EXPECT_EQ(map.Count(1), expected);
}

}  // namespace
