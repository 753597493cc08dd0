/*
 * Checks the position sweep against a brute-force search, for float and double. ClusteredPoints
 * builds the input, SweptPairs sorts it by mean coordinate, checks that order and collects the
 * pairs the sweep reports, and AllPairs finds the same pairs by comparing every two points. Both
 * return sorted pairs with the smaller index first, so plain vector equality shows missing, extra
 * and repeated pairs alike. The comparison runs once over the whole set and once over a subset of
 * indices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/PositionSweep.h"

using namespace Meshvane;

namespace {

template <class Scalar>
struct Point {
  Scalar x, y, z;
};

// Clustered points, enough for the radix sort and not only the small-array sort, on a grid of 1/8:
// every sum of coordinates is exact, so the means round alike and a pair within the tolerance (at
// most 1/4 per axis here) never sits at the edge of the window. A few NaN, infinite and
// signed-zero points join them.
template <class Scalar>
std::vector<Point<Scalar>> ClusteredPoints(uint32_t count) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> cell(-32, 32);
  // Offsets reach 2/8 either way, so two points of one cluster can lie up to 1/2 apart on an axis:
  // a tolerance of 0.3 accepts some neighbours and must reject others.
  std::uniform_int_distribution<int> step(-2, 2);
  std::vector<Point<Scalar>> points;
  for (uint32_t i = 0; points.size() < count; ++i) {
    const Scalar x = Scalar(cell(random)) / 8, y = Scalar(cell(random)) / 8, z = Scalar(cell(random)) / 8;
    // The size is tested once per cluster of four, so count is rounded up to a multiple of 4: 6000
    // stays 6000, while 5 would give 8.
    for (int k = 0; k < 4; ++k)
      points.push_back({x + Scalar(step(random)) / 8, y + Scalar(step(random)) / 8, z + Scalar(step(random)) / 8});
  }
  const Scalar nan = std::numeric_limits<Scalar>::quiet_NaN();
  const Scalar inf = std::numeric_limits<Scalar>::infinity();
  // A NaN or infinite coordinate makes the difference to any other point here NaN or infinite,
  // which fails every <= test, so these points belong to no expected pair.
  points.push_back({nan, 0, 0});
  points.push_back({0, nan, 0});
  points.push_back({inf, 0, 0});
  points.push_back({-Scalar(0), Scalar(0), Scalar(0)});
  points.push_back({Scalar(0), -Scalar(0), Scalar(0)});
  return points;
}

template <class Scalar>
std::vector<std::pair<uint32_t, uint32_t>> SweptPairs(const std::vector<Point<Scalar>>& points,
                                                      const std::vector<uint32_t>* subset, Scalar tolerance) {
  UninitializedVector<PositionSortRecord<Scalar>> records;
  SortByMeanCoordinate<Scalar>(
      subset ? subset->data() : nullptr, uint32_t(subset ? subset->size() : points.size()),
      [&](uint32_t i) -> const Point<Scalar>& { return points[i]; }, records);
  // Sorted by (mean, index), with NaN means last.
  for (size_t s = 1; s < records.size(); ++s) {
    const auto& a = records[s - 1];
    const auto& b = records[s];
    // A NaN may follow anything, but a number after a NaN fails the next check, so all NaN means
    // must sit at the end.
    if (std::isnan(b.mean)) continue;
    EXPECT_FALSE(std::isnan(a.mean));
    EXPECT_TRUE(a.mean < b.mean || (a.mean == b.mean && a.index < b.index)) << "at " << s;
  }
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  SweepSortedPositions(
      records, tolerance, [&](const auto& a, const auto& b) { return WithinTolerance(a, b, tolerance); },
      [&](size_t i, size_t j) {
        // i and j are positions in the sorted records, so they are mapped back to point indices
        // and put in order, smaller first.
        pairs.emplace_back(std::min(records[i].index, records[j].index), std::max(records[i].index, records[j].index));
      });
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

template <class Scalar>
std::vector<std::pair<uint32_t, uint32_t>> AllPairs(const std::vector<Point<Scalar>>& points,
                                                    const std::vector<uint32_t>& indices, Scalar tolerance) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (size_t i = 0; i < indices.size(); ++i)
    for (size_t j = i + 1; j < indices.size(); ++j) {
      const Point<Scalar>& a = points[indices[i]];
      const Point<Scalar>& b = points[indices[j]];
      if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
        pairs.emplace_back(std::min(indices[i], indices[j]), std::max(indices[i], indices[j]));
    }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

template <class Scalar>
void ExpectSweepFindsEveryPairWithinTolerance() {
  const std::vector<Point<Scalar>> points = ClusteredPoints<Scalar>(6000);
  // Between the grid distances 2/8 = 0.25 and 3/8 = 0.375, so rounding cannot change which pairs
  // match.
  const Scalar tolerance = Scalar(0.3);
  std::vector<uint32_t> all(points.size());
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  const auto expected = AllPairs(points, all, tolerance);
  EXPECT_GT(expected.size(), points.size());  // the clusters give many pairs
  EXPECT_EQ(SweptPairs<Scalar>(points, nullptr, tolerance), expected);

  // A subset matches among itself only.
  std::vector<uint32_t> subset;
  // Leaving out every third point makes positions differ from point indices (position 0 holds
  // index 1, position 2 holds index 4), so mixing up the two would show.
  for (uint32_t i = 0; i < points.size(); ++i)
    if (i % 3 != 0) subset.push_back(i);
  EXPECT_EQ(SweptPairs<Scalar>(points, &subset, tolerance), AllPairs(points, subset, tolerance));
}

}  // namespace

TEST(PositionSweep, FloatSweepFindsExactlyThePairsWithinTheTolerance) {
  ExpectSweepFindsEveryPairWithinTolerance<float>();
}

TEST(PositionSweep, DoubleSweepFindsExactlyThePairsWithinTheTolerance) {
  ExpectSweepFindsEveryPairWithinTolerance<double>();
}
