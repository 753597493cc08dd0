/*
 * Checks how a chart is laid out in the u, v plane: the full conformal flattening, the fold check
 * with its scaling, segment intersection, the sweep over segment pairs, the boundary overlap test
 * and the farthest vertex search. Fixtures fill a ChartInput, BuildChart makes a chart from it,
 * and a test then calls one method and reads the results back from the chart's vertices and
 * fields. Many outputs are preset to a wrong value, so a call that leaves them unwritten fails. A
 * chart that cannot be flattened is reported through the folded flag, while the HRESULT stays
 * S_OK.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "ChartFlatteningFixtures.h"
#include "uv/charts/ChartSegments.h"

using namespace Meshvane;
using namespace flattentest;

namespace {

using Vec2d = MeshvaneVector2<double>;

// Every planar distance between two chart vertices over the 3D distance, which is one number for
// a similarity; the spread around that number.
double SimilaritySpread(const MeshChart& chart, double& ratio) {
  // The extremes start at the wrong ends so that the first pair sets both. Two chart vertices at
  // one position would divide by zero below, so the charts passed in need distinct positions.
  double low = HUGE_VAL, high = 0.0;
  for (uint32_t a = 0; a < chart.vertices.size(); ++a) {
    for (uint32_t b = a + 1; b < chart.vertices.size(); ++b) {
      const double planar = std::hypot(double(chart.vertices[a].u) - chart.vertices[b].u,
                                       double(chart.vertices[a].v) - chart.vertices[b].v);
      const double spatial = (chart.GetPosition(a) - chart.GetPosition(b)).Length();
      low = std::min(low, planar / spatial);
      high = std::max(high, planar / spatial);
    }
  }
  ratio = (low + high) / 2;
  // Relative to the ratio, so one tolerance serves at any scale: ratios between 0.99 and 1.01 give
  // a spread of 0.02.
  return (high - low) / ratio;
}

}  // namespace

TEST(ChartConformal, SingleTriangleFlattensExactlyAndIsScaledToItsArea) {
  ChartInput input;
  input.positions = {0, 0, 0, 3, 0, 1, 1, 2, 0};
  input.indices = {0, 1, 2};
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  bool folded = true;
  ASSERT_EQ(chart->FlattenConformally(folded), S_OK);
  EXPECT_FALSE(folded);
  EXPECT_TRUE(chart->isParameterised);
  // The field is set to the surface area itself and compares exactly; ParameterArea() further down
  // is compared with a tolerance.
  EXPECT_EQ(chart->parameterArea, chart->surfaceArea);
  double ratio = 0;
  EXPECT_LT(SimilaritySpread(*chart, ratio), 1e-5);
  EXPECT_NEAR(ratio, 1.0, 1e-5);  // scaled to its own area, so lengths are kept
  EXPECT_NEAR(chart->ParameterArea(), chart->surfaceArea, 1e-4 * chart->surfaceArea);
  // The pins: vertex 0 (the first boundary vertex, the smaller index) at (1, -1) and the vertex
  // farthest from it along the edges at (0, 0), before the uniform scaling.
  const uint32_t farthest = chart->edges.size() && (chart->GetPosition(1) - chart->GetPosition(0)).Length() >
                                                        (chart->GetPosition(2) - chart->GetPosition(0)).Length()
                                ? 1u
                                : 2u;
  // Vertex 1 is the farthest here, its edge from vertex 0 being sqrt(10) long against sqrt(5) for
  // vertex 2. Uniform scaling about the origin leaves (0, 0) exact and turns (1, -1) into (k, -k),
  // so these checks need no tolerance.
  EXPECT_EQ(chart->vertices[farthest].u, 0.0f);
  EXPECT_EQ(chart->vertices[farthest].v, 0.0f);
  EXPECT_GT(chart->vertices[0].u, 0.0f);
  EXPECT_EQ(chart->vertices[0].u, -chart->vertices[0].v);
}

TEST(ChartConformal, FlatChartComesOutAsASimilarCopy) {
  ChartInput input;
  // An irregular flat sheet: a grid with shifted vertices, tilted out of the xy plane.
  FillGrid(input, 7, 5, [](uint32_t i, uint32_t j) {
    // The factors 0.6 and 0.8 form a unit vector (0.36 + 0.64 = 1), so the tilt keeps all lengths
    // and the sheet stays flat. An exact planar copy therefore exists, and the ratio can be held
    // to 1.
    const float x = float(i) + 0.3f * float(std::sin(1.7 * i + 2.3 * j)), y = float(j) + 0.25f * float(std::cos(3.1 * i - j));
    return Vec3(x, 0.6f * y, 0.8f * y);
  });
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  bool folded = true;
  ASSERT_EQ(chart->FlattenConformally(folded), S_OK);
  EXPECT_FALSE(folded);
  double ratio = 0;
  EXPECT_LT(SimilaritySpread(*chart, ratio), 1e-5);
  EXPECT_NEAR(ratio, 1.0, 1e-5);
  EXPECT_EQ(CountFoldedFaces(*chart), 0u);
}

TEST(ChartConformal, CurvedDiscsFlattenWithoutFoldsAndClosedChartsAreNotFlattened) {
  ChartInput hemisphere;
  // A curved surface has no planar copy that keeps every distance, so only the folds and the total
  // area are checked here, not the similarity.
  FillHemisphere(hemisphere, 32, 15);
  auto chart = BuildChart(hemisphere);
  ASSERT_TRUE(chart);
  bool folded = true;
  ASSERT_EQ(chart->FlattenConformally(folded), S_OK);
  EXPECT_FALSE(folded);
  EXPECT_EQ(CountFoldedFaces(*chart), 0u);
  EXPECT_NEAR(chart->ParameterArea(), chart->surfaceArea, 1e-3 * chart->surfaceArea);

  ChartInput patch;
  FillTorusPatch(patch, 48, 3, 5, 20, 14);
  chart = BuildChart(patch);
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->FlattenConformally(folded), S_OK);
  EXPECT_FALSE(folded);
  EXPECT_EQ(CountFoldedFaces(*chart), 0u);

  ChartInput closed;
  closed.SetMesh(meshtest::MakeSphere(1));
  chart = BuildChart(closed);
  ASSERT_TRUE(chart);
  // A value the flattening would hardly produce, to show afterwards that a closed chart, having no
  // boundary, keeps its old coordinates.
  for (auto& vertex : chart->vertices) vertex.u = vertex.v = 7.0f;
  ASSERT_EQ(chart->FlattenConformally(folded), S_OK);
  EXPECT_TRUE(folded);
  EXPECT_FALSE(chart->isParameterised);
  for (const auto& vertex : chart->vertices) EXPECT_EQ(vertex.u, 7.0f);
}

TEST(ChartConformal, CheckFoldsAndScale) {
  ChartInput input;
  FillFlatGrid(input, 2, 1);  // vertices 0 1 2 / 3 4 5, four faces
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> uv;
    bool folded;
  };
  const float nan = std::nanf(""), inf = HUGE_VALF;
  // The coordinates are in vertex order. The second case has four times the area of the first, and
  // both must end at the chart's own surface area.
  const Case cases[] = {
      {"the grid itself", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}, false},
      {"twice as large", {{0, 0}, {2, 0}, {4, 0}, {0, 2}, {2, 2}, {4, 2}}, false},
      {"one face turned over", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, -1}, {2, 1}}, true},
      {"mirrored", {{0, 0}, {-1, 0}, {-2, 0}, {0, 1}, {-1, 1}, {-2, 1}}, true},
      // Every face without area: scaling by sqrt(S / 0) would write infinities.
      {"all on a line", {{0, 0}, {1, 0}, {2, 0}, {0, 0}, {1, 0}, {2, 0}}, true},
      {"all at one point", {{3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}}, true},
      // A NaN corner gives NaN areas, which no "negative" test catches.
      {"a NaN coordinate", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {nan, 1}, {2, 1}}, true},
      {"an infinite coordinate", {{0, 0}, {1, 0}, {inf, 0}, {0, 1}, {1, 1}, {2, 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chart = BuildChart(input);
    ASSERT_TRUE(chart);
    for (uint32_t v = 0; v < 6; ++v) {
      chart->vertices[v].u = c.uv[v].first;
      chart->vertices[v].v = c.uv[v].second;
    }
    // A marker that shows whether the call wrote the field: it must survive when the chart counts
    // as folded.
    chart->parameterArea = 123.0f;
    bool folded = !c.folded;
    ASSERT_EQ(chart->CheckFoldsAndScale(folded), S_OK);
    EXPECT_EQ(folded, c.folded);
    EXPECT_EQ(chart->isParameterised, !c.folded);
    if (c.folded) {
      EXPECT_EQ(chart->parameterArea, 123.0f);
      for (uint32_t v = 0; v < 6; ++v) {
        // NaN never equals itself, so the NaN coordinate needs the second test; the other
        // coordinates must be unchanged, which shows that nothing was scaled before the fold was
        // found.
        EXPECT_TRUE(chart->vertices[v].u == c.uv[v].first || std::isnan(c.uv[v].first));
      }
      continue;
    }
    for (const auto& vertex : chart->vertices) EXPECT_TRUE(std::isfinite(vertex.u) && std::isfinite(vertex.v));
    EXPECT_EQ(chart->parameterArea, chart->surfaceArea);
    EXPECT_NEAR(chart->ParameterArea(), chart->surfaceArea, 1e-4 * chart->surfaceArea);
    // Both unfolded cases put vertex 0 at (0, 0), which only a scaling about the origin leaves in
    // place.
    EXPECT_EQ(chart->vertices[0].u, 0.0f);  // scaled about the origin
  }
}

TEST(ChartConformal, IntersectSegmentsTable) {
  struct Case {
    const char* name;
    Vec2d p0, p1, q0, q1;
    double t, s;  // -2: none
    Vec2d point;
  };
  // The value t runs along P and s along Q, from 0 at the first point to 1 at the second. In the
  // general crossing, P at 0.5 is (2, 1) and so is Q at 0.5. Overlapping collinear segments report
  // where the overlap starts. Crossings beyond the ends are still reported, as with 1.5 and 1.5,
  // so callers must test the range themselves. A segment as short as 1e-7 gives no crossing even
  // when it lies on the other.
  const Case cases[] = {
      {"Q vertical", {0, 0}, {2, 2}, {1, -1}, {1, 3}, 0.5, 0.5, {1, 1}},
      {"Q horizontal", {0, 0}, {2, 2}, {-1, 1}, {3, 1}, 0.5, 0.5, {1, 1}},
      {"P vertical", {1, -1}, {1, 3}, {0, 0}, {2, 2}, 0.5, 0.5, {1, 1}},
      {"P horizontal", {-1, 1}, {3, 1}, {0, 0}, {2, 2}, 0.5, 0.5, {1, 1}},
      {"both vertical, overlapping", {0, 0}, {0, 2}, {0, 1}, {0, 3}, 0.5, 0.0, {0, 1}},
      {"both vertical, apart", {0, 0}, {0, 2}, {1e-3, 0}, {1e-3, 2}, -2, -2, {0, 0}},
      {"both horizontal, overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, 0.5, 0.0, {1, 0}},
      {"parallel, overlapping on one line", {0, 0}, {2, 2}, {1, 1}, {3, 3}, 0.5, 0.0, {1, 1}},
      {"parallel, on two lines", {0, 0}, {2, 2}, {0, 1}, {2, 3}, -2, -2, {0, 0}},
      {"general crossing", {0, 0}, {4, 2}, {0, 2}, {4, 0}, 0.5, 0.5, {2, 1}},
      {"lines crossing beyond the segments", {0, 0}, {1, 1}, {3, 0}, {2, 1}, 1.5, 1.5, {1.5, 1.5}},
      {"end point of P on Q", {1, 1}, {3, 4}, {0, 2}, {2, 0}, 0.0, 0.5, {1, 1}},
      {"P a point", {1, 1}, {1, 1 + 1e-7}, {0, 0}, {2, 2}, -2, -2, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // None of these start values is an expected result, so each compared output must have been
    // written.
    Vec2d point(-7, -7);
    double t = 9, s = 9;
    IntersectSegments2D(c.p0, c.p1, c.q0, c.q1, point, t, s);
    EXPECT_NEAR(t, c.t, 1e-12);
    EXPECT_NEAR(s, c.s, 1e-12);
    // Without a crossing the point has no meaning and is not compared.
    if (c.t != -2) {
      EXPECT_NEAR(point.x, c.point.x, 1e-12);
      EXPECT_NEAR(point.y, c.point.y, 1e-12);
    }
  }
  // Touching at an end point counts as crossing; a parameter of exactly 1 does not (the next
  // segment's 0 reports it).
  EXPECT_TRUE(IsCrossingOnBothSegments(0.0, 0.5));
  EXPECT_FALSE(IsCrossingOnBothSegments(1.0, 0.5));
  EXPECT_FALSE(IsCrossingOnBothSegments(0.5, -1e-9));

  // The ends of an interval may come in either order: 3 to 1 and 2 to 5 overlap from max(1, 2) =
  // 2.
  double start = -1;
  EXPECT_TRUE(OverlapStart1D(3, 1, 2, 5, start));
  EXPECT_EQ(start, 2.0);
  EXPECT_TRUE(OverlapStart1D(0, 1, 1, 2, start));  // touching
  EXPECT_EQ(start, 1.0);
  EXPECT_FALSE(OverlapStart1D(0, 1, 1.5, 2, start));
  // A miss resets the start to 0 rather than keeping the 1 from the call before.
  EXPECT_EQ(start, 0.0);
}

// The sweep must offer every pair that the test of all pairs would report: random segments with
// many axis-parallel, collinear and touching ones, at the scale of a chart.
TEST(ChartConformal, SegmentSweepOffersEveryCrossingPair) {
  // The fixed seed repeats the same segments on each run with a given standard library.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(-20.0, 20.0), offset(-4.0, 4.0);
  std::uniform_int_distribution<int> kind(0, 4);
  for (int round = 0; round < 20; ++round) {
    std::vector<PlanarSegment> segments;
    for (int i = 0; i < 300; ++i) {
      const Vec2d a(coordinate(random), coordinate(random));
      // Kinds 3 and 4 take the default branch, so about two in five segments have a free
      // direction; kind 2 joins them while there is no previous segment.
      switch (kind(random)) {
        case 0:
          segments.push_back({a, {a.x, a.y + offset(random)}});  // vertical
          break;
        case 1:
          segments.push_back({a, {a.x + offset(random), a.y}});  // horizontal
          break;
        case 2:
          if (!segments.empty()) {  // on the line of the previous one, or from its end
            // The reference points into the vector that grows on the next lines. The new segment
            // is complete before push_back can reallocate, so p is no longer read by then.
            const PlanarSegment& p = segments.back();
            // Here k lies between -1 and 1: a negative value runs back over the previous segment,
            // a positive one carries on from its end and only touches it.
            const double k = offset(random) / 4.0;
            segments.push_back({p.b, {p.b.x + k * (p.b.x - p.a.x), p.b.y + k * (p.b.y - p.a.y)}});
            break;
          }
          [[fallthrough]];
        default:
          segments.push_back({a, {a.x + offset(random), a.y + offset(random)}});
      }
    }
    std::set<std::pair<uint32_t, uint32_t>> offered;
    // Returning false keeps the sweep going through all its candidates; true would end it at the
    // first accepted pair. The smaller index must come first, because the lookup below uses that
    // order.
    EXPECT_FALSE(AnyNearbySegmentPair(segments, [&](uint32_t i, uint32_t j) {
      EXPECT_LT(i, j);
      offered.insert({i, j});
      return false;
    }));
    // The reference answer comes from testing all 300 * 299 / 2 = 44850 pairs.
    uint32_t crossings = 0;
    for (uint32_t i = 0; i < segments.size(); ++i) {
      for (uint32_t j = i + 1; j < segments.size(); ++j) {
        Vec2d point;
        double t, s;
        IntersectSegments2D(segments[i].a, segments[i].b, segments[j].a, segments[j].b, point, t, s);
        if (!IsCrossingOnBothSegments(t, s)) continue;
        ++crossings;
        EXPECT_TRUE(offered.count({i, j})) << i << " " << j;
      }
    }
    // Guards against a round that passes because hardly anything crosses. The next check allows
    // fewer than 300 * 300 / 8 = 11250 offered pairs, about a quarter of all, so offering
    // everything would fail.
    EXPECT_GT(crossings, 10u);
    EXPECT_LT(offered.size(), segments.size() * segments.size() / 8);
  }
}

TEST(ChartConformal, BoundarySelfIntersection) {
  ChartInput input;
  FillFlatGrid(input, 4, 3);
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  // The grid's own x and y serve as a layout without overlap, so no flattening is needed first.
  for (auto& vertex : chart->vertices) {
    vertex.u = chart->GetPosition(vertex.index).x;
    vertex.v = chart->GetPosition(vertex.index).y;
  }
  // Neighbouring boundary edges meet at their shared vertex; that is no overlap.
  bool overlap = true;
  ASSERT_EQ(chart->HasBoundarySelfIntersection(overlap), S_OK);
  EXPECT_FALSE(overlap);
  // The middle vertex of the bottom row pulled through the top row.
  chart->vertices[2].v = chart->GetPosition(19).y + 10.0f;
  // The edges from vertex 2 to its neighbours 1 and 3 now cross the top row on either side of its
  // middle.
  ASSERT_EQ(chart->HasBoundarySelfIntersection(overlap), S_OK);
  EXPECT_TRUE(overlap);
}

TEST(ChartConformal, FarthestVertexAlongTheEdges) {
  ChartInput input;
  FillFlatGrid(input, 4, 3);
  input.positions.insert(input.positions.end(), {9.0f, 9.0f, 0.0f});  // a vertex of no face
  auto chart = BuildChart(input);
  ASSERT_TRUE(chart);
  uint32_t farthest = kChartNone;
  ASSERT_EQ(chart->FindFarthestVertex(0, farthest), S_OK);
  EXPECT_EQ(farthest, 19u);  // the opposite corner: three diagonals and one side away
  // Measuring in grid sides makes the check independent of the chart's scale. It relies on edge 0
  // being a side and not a diagonal; the expected distance is then about 5.243 sides.
  const float unit = chart->edges[0].length;
  EXPECT_NEAR(chart->vertices[19].pathDistance, unit * (1.0f + 3.0f * std::sqrt(2.0f)), 1e-4f * unit);
  // FLT_MAX marks a vertex the search never reached, and such a vertex must not win as the
  // farthest.
  EXPECT_EQ(chart->vertices[20].pathDistance, FLT_MAX);
  EXPECT_EQ(chart->vertices[0].pathPredecessor, kChartNone);
  uint32_t steps = 0;
  // Follows the predecessors back to the start. The limit of 10 turns a cycle in the chain into a
  // failure instead of an endless loop.
  for (uint32_t v = farthest; v != 0; v = chart->vertices[v].pathPredecessor) ASSERT_LT(++steps, 10u);
  EXPECT_EQ(steps, 4u);
}
