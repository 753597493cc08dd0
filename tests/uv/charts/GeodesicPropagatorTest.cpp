#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <array>
#include <cstdio>
#include <cstddef>
#include <algorithm>
#include <utility>
#include <vector>

#include "ChartSurfaces.h"
#include "../../../examples/GeneratedMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/charts/GeodesicPropagator.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using chartsurface::ChartInput;
using chartsurface::Point;

namespace {

double Between(const MeshvaneVector3<double>& a, const MeshvaneVector3<double>& b) { return (a - b).Length(); }

// Runs an exact (base) propagator over the chart's mesh from source.
void RunExact(const MeshChart& chart, uint32_t source, GeodesicPropagator& propagator) {
  ASSERT_EQ(chart.BuildGeodesicMesh(propagator), S_OK);
  propagator.Initialise(source);
  propagator.Propagate();
}

// Vertex (k, j) of a tube of the given segments.
uint32_t TubeVertex(uint32_t segments, uint32_t k, uint32_t j) { return j * segments + k; }

}  // namespace

// Exact distances are exact: on a flat square every vertex lies at its straight distance from the
// source, also where a window's boundary ray passes exactly through a grid vertex (which is where
// a window would be lost if a hit exactly at the far corner fell just outside both far edges).
TEST(GeodesicPropagator, FlatSquareGivesStraightDistances) {
  ChartInput input;
  // Coordinates that the normalisation keeps exact (multiples of 31.25), so the grid is regular.
  chartsurface::FillGrid(input, 16, 16, [](uint32_t i, uint32_t j) { return Point{i * 0.5, j * 0.5, 0.0}; });
  auto chart = chartsurface::ReadyChart(input);
  GeodesicPropagator p;
  for (uint32_t source = 0; source < input.VertexCount(); source += 7) {
    RunExact(*chart, source, p);
    for (uint32_t v = 0; v < p.vertices.size(); ++v) {
      const double reference = Between(p.vertices[v].position, p.vertices[source].position);
      EXPECT_NEAR(p.vertices[v].distance, reference, 1e-6 * reference) << "source " << source << " vertex " << v;
    }
  }
}

TEST(GeodesicPropagator, OpenTubeGivesUnrolledDistances) {
  const uint32_t segments = 24, rings = 10;
  ChartInput input;
  chartsurface::FillTube(input, segments, rings, 1.0, 3.0);
  auto chart = chartsurface::ReadyChart(input);
  const std::vector<MeshvaneVector3<float>>& p = input.base.normalizedPositions;
  // The side of the prism and the ring spacing, in normalised units.
  const double side = (MeshvaneVector3<double>(p[1].x, p[1].y, p[1].z) - MeshvaneVector3<double>(p[0].x, p[0].y, p[0].z)).Length();
  const double spacing = double(p[segments].z) - double(p[0].z);
  GeodesicPropagator propagator;
  for (const uint32_t source : {TubeVertex(segments, 0, 0), TubeVertex(segments, 5, 4)}) {
    RunExact(*chart, source, propagator);
    const uint32_t ks = source % segments, js = source / segments;
    for (uint32_t j = 0; j <= rings; ++j) {
      for (uint32_t k = 0; k < segments; ++k) {
        const uint32_t steps = std::min((k + segments - ks) % segments, (ks + segments - k) % segments);
        const double du = steps * side, dz = (double(j) - double(js)) * spacing;
        const double reference = std::sqrt(du * du + dz * dz);
        const double distance = propagator.vertices[TubeVertex(segments, k, j)].distance;
        EXPECT_NEAR(distance, reference, 1e-5 * reference) << k << ", " << j;
      }
    }
  }
}

TEST(GeodesicPropagator, FineSphereCapFollowsGreatCircles) {
  ChartInput input;
  const double maxAngle = 60.0 * M_PI / 180.0;
  chartsurface::FillSphereCap(input, 200, 50, 1.0, maxAngle);
  ASSERT_EQ(input.FaceCount(), 19800u);
  auto chart = chartsurface::ReadyChart(input);
  const double radius = chartsurface::NormalisationScale(input);
  const uint32_t source = 1 + 24 * 200 + 17;  // off the pole, half-way down
  GeodesicPropagator propagator;
  RunExact(*chart, source, propagator);
  auto direction = [&](uint32_t v) {
    return MeshvaneVector3<double>(input.positions[3 * v], input.positions[3 * v + 1], input.positions[3 * v + 2]);
  };
  double worst = 0.0;
  for (uint32_t v = 0; v < input.VertexCount(); ++v) {
    if (v == source) continue;
    MeshvaneVector3<double> a = direction(v), b = direction(source);
    a.Normalize();
    b.Normalize();
    const double reference = radius * std::acos(std::clamp(a.Dot(b), -1.0, 1.0));
    worst = std::max(worst, std::fabs(propagator.vertices[v].distance - reference) / reference);
  }
  EXPECT_LT(worst, 0.005);
  std::printf("sphere cap: worst relative error %.2e, windows created %llu, propagated %llu\n", worst,
              (unsigned long long)propagator.GetStatistics().windowsCreated,
              (unsigned long long)propagator.GetStatistics().windowsPropagated);
}

namespace {

// A window on an abstract edge from its start vertex, for the merge arithmetic.
GeodesicWindow Piece(double b0, double b1, double sx, double sy, double sigma, double error = 0.0) {
  GeodesicWindow w;
  w.edge = 0;
  w.startVertex = 0;
  w.sourceVertex = 1;
  w.b0 = b0;
  w.b1 = b1;
  w.sx = sx;
  w.sy = sy;
  w.sigma = sigma;
  w.d0 = w.ReachAt(b0);
  w.d1 = w.ReachAt(b1);
  w.face = 0;
  w.error = error;
  return w;
}

// One triangle, (0,0,0), (10,0,0), (0,10,0), plus an isolated vertex 3 that starts propagations
// without windows; normalised, the edges from vertex 0 are 500 long.
struct TriangleFixture {
  ChartInput input;
  std::unique_ptr<MeshChart> chart;
  TriangleFixture() {
    input.positions = {0, 0, 0, 10, 0, 0, 0, 10, 0, 5, 5, 5};
    input.indices = {0, 1, 2};
    chart = chartsurface::ReadyChart(input);
  }
  // Fills a propagator with the triangle and starts it at the isolated vertex (no windows).
  void Start(GeodesicPropagator& p) const {
    ASSERT_EQ(chart->BuildGeodesicMesh(p), S_OK);
    p.Initialise(3);
  }
  // A window on edge 0 (vertex 0 to vertex 1) measured from the given end, of a pseudo-source at
  // (sx, sy) in that frame.
  GeodesicWindow Window(const GeodesicPropagator& p, uint32_t start, double b0, double b1, double sx, double sy,
                        double sigma) const {
    GeodesicWindow w = Piece(b0, b1, sx, sy, sigma);
    w.startVertex = start;
    w.sourceVertex = 3;
    w.face = p.edges[0].face0;
    return w;
  }
};

}  // namespace

TEST(GeodesicPropagator, BoundarySourcesReachEveryVertexAtItsStraightDistance) {
  // A single triangle from a corner: the one window lies on the boundary edge opposite the source
  // and is popped without effect.
  TriangleFixture triangle;
  GeodesicPropagator p;
  RunExact(*triangle.chart, 0, p);
  EXPECT_EQ(p.GetStatistics().windowsCreated, 1u);
  EXPECT_EQ(p.GetStatistics().windowsPropagated, 1u);
  EXPECT_EQ(p.vertices[0].distance, 0.0);
  EXPECT_NEAR(p.vertices[1].distance, 500.0, 1e-9);
  EXPECT_NEAR(p.vertices[2].distance, 500.0, 1e-9);
  EXPECT_EQ(p.vertices[3].distance, kGeodesicUnreached);

  // An open flat fan over half a circle, from a rim vertex.
  ChartInput input;
  std::vector<Point> rim;
  for (int k = 0; k <= 8; ++k) rim.push_back({std::cos(M_PI * k / 8), std::sin(M_PI * k / 8), 0.0});
  chartsurface::FillFan(input, {0.0, 0.0, 0.0}, rim, false);
  auto fan = chartsurface::ReadyChart(input);
  for (const uint32_t source : {1u, 4u}) {
    RunExact(*fan, source, p);
    for (uint32_t v = 0; v < p.vertices.size(); ++v) {
      const double reference = Between(p.vertices[v].position, p.vertices[source].position);
      EXPECT_NEAR(p.vertices[v].distance, reference, 1e-9 * 500) << source << " -> " << v;
    }
  }
}

// A vertex becomes a pseudo-source only when it is on the boundary or its angle sum is strictly
// above 2 pi rounded to float: a flat interior vertex whose sum rounds exactly to that is none.
TEST(GeodesicPropagator, VertexSourcesNeedAnAngleSumAboveTwoPiInFloat) {
  ChartInput input;
  chartsurface::FillGrid(input, 6, 6, [](uint32_t i, uint32_t j) { return Point{i * 0.5, j * 0.5, 0.0}; });
  auto chart = chartsurface::ReadyChart(input);
  struct Case {
    double interiorAngleSum;
    bool expectSources;
  };
  for (const Case& c : {Case{6.2831854820251465, false}, Case{std::nextafter(6.2831854820251465, 7.0), true}}) {
    GeodesicPropagator p;
    ASSERT_EQ(chart->BuildGeodesicMesh(p), S_OK);
    for (GeodesicVertex& v : p.vertices) {
      v.isBoundary = false;
      v.angleSum = c.interiorAngleSum;
    }
    p.Initialise(3 * 7 + 2);
    p.Propagate();
    EXPECT_EQ(p.GetStatistics().vertexSources > 0, c.expectSources) << c.interiorAngleSum;
    // Extra pseudo-sources on a flat sheet are never nearer than the source itself.
    for (uint32_t v = 0; v < p.vertices.size(); ++v) {
      EXPECT_NEAR(p.vertices[v].distance, Between(p.vertices[v].position, p.vertices[3 * 7 + 2].position), 1e-6 * 500);
    }
  }
}

TEST(GeodesicPropagator, ClippingDropsDuplicatesAndLetsNearEndsSetVertices) {
  TriangleFixture triangle;
  GeodesicPropagator p;
  triangle.Start(p);
  const uint32_t v0 = p.edges[0].vertex0, v1 = p.edges[0].vertex1;
  const double length = p.edges[0].length;

  // A window that ends within 0.01 of vertex v1 sets it from its end value; one that stops 0.02
  // short of v0 leaves v0 alone.
  const GeodesicWindow first = triangle.Window(p, v0, 0.02, length - 0.005, 200.0, 300.0, 7.0);
  p.InsertWindow(first);
  EXPECT_EQ(p.vertices[v1].distance, first.sigma + first.d1);
  EXPECT_EQ(p.vertices[v1].gap, length - first.b1);
  EXPECT_EQ(p.vertices[v1].fromEdge, 0u);
  EXPECT_EQ(p.vertices[v0].distance, kGeodesicUnreached);
  EXPECT_EQ(p.edges[0].windows.size(), 1u);

  // The same pseudo-source over the same interval, measured from the other end: dropped.
  GeodesicWindow turned = first;
  turned.startVertex = v1;
  turned.b0 = length - first.b1;
  turned.b1 = length - first.b0;
  turned.sx = length - first.sx;
  std::swap(turned.d0, turned.d1);
  p.InsertWindow(turned);
  EXPECT_EQ(p.edges[0].windows.size(), 1u);
  EXPECT_EQ(p.GetStatistics().windowsCreated, 1u);
  EXPECT_EQ(p.GetQueuedCount(), 1u);

  // A nearer window over the middle splits the first one: its left part becomes a window of its
  // own, its right part stays, and the middle goes to the nearer window.
  const GeodesicWindow nearer = triangle.Window(p, v0, 200.0, 300.0, 250.0, 10.0, 0.0);
  p.InsertWindow(nearer);
  ASSERT_EQ(p.edges[0].windows.size(), 3u);
  std::vector<std::pair<double, double>> intervals;
  for (size_t i = 0; i < p.edges[0].windows.size(); ++i) {
    EXPECT_TRUE(p.IsListedWindowQueued(0, i));
    intervals.push_back({p.GetListedWindow(0, i).b0, p.GetListedWindow(0, i).b1});
  }
  std::sort(intervals.begin(), intervals.end());
  EXPECT_EQ(intervals[0], std::make_pair(0.02, 200.0));
  EXPECT_EQ(intervals[1], std::make_pair(200.0, 300.0));
  EXPECT_EQ(intervals[2], std::make_pair(300.0, length - 0.005));
  EXPECT_EQ(p.GetQueuedCount(), 3u);
}

TEST(GeodesicPropagator, UnreachedCornersTakeTheNearestWindowEnd) {
  TriangleFixture triangle;
  GeodesicPropagator p;
  triangle.Start(p);
  const uint32_t v0 = p.edges[0].vertex0, v1 = p.edges[0].vertex1;
  // Windows that stop short of both ends (no vertex update on queueing); the edge is a boundary
  // edge, so nothing propagates and the ends are filled from the nearest window ends.
  const GeodesicWindow a = triangle.Window(p, v0, 0.5, 100.0, 50.0, 40.0, 3.0);
  const GeodesicWindow b = triangle.Window(p, v0, 2.0, 100.0, 60.0, 30.0, 1.0);
  const GeodesicWindow c = triangle.Window(p, v1, 0.7, 200.0, 20.0, 80.0, 2.0);  // from the other end
  for (const GeodesicWindow& w : {a, b, c}) p.QueueWindow(w);
  p.Propagate();
  EXPECT_EQ(p.vertices[v0].distance, a.sigma + a.d0);
  EXPECT_EQ(p.vertices[v0].gap, 0.5);
  EXPECT_EQ(p.vertices[v1].distance, c.sigma + c.d0);
  EXPECT_EQ(p.vertices[v1].gap, 0.7);
  // The third corner has no window on its edges; the isolated vertex is in no face.
  EXPECT_EQ(p.vertices[2].distance, kGeodesicUnreached);
  EXPECT_EQ(p.vertices[3].distance, 0.0);
}

// Round a saddle vertex (angle sum above 2 pi), paths between rim vertices either run straight
// through the unfolded faces on one side (when the angle there is below pi) or through the vertex.
// The first walk round the saddle comes back to where it started and emits nothing.
TEST(GeodesicPropagator, SaddleVertexBendsGeodesics) {
  ChartInput input;
  std::vector<Point> rim;
  for (int k = 0; k < 8; ++k) rim.push_back({std::cos(M_PI * k / 4), std::sin(M_PI * k / 4), k % 2 ? 0.45 : -0.45});
  chartsurface::FillFan(input, {0.0, 0.0, 0.0}, rim, true);
  auto chart = chartsurface::ReadyChart(input);
  GeodesicPropagator p;
  RunExact(*chart, 1, p);
  ASSERT_GT(p.vertices[0].angleSum, 2.0 * M_PI + 0.5);
  EXPECT_GE(p.GetStatistics().closedWalks, 1u);
  const MeshvaneVector3<double> centre = p.vertices[0].position;
  auto corner = [&](uint32_t a, uint32_t b) {
    return p.vertices[0].CornerAngle(p.vertices[a], p.vertices[b]);
  };
  for (uint32_t j = 2; j <= 8; ++j) {
    const double a = Between(p.vertices[1].position, centre), b = Between(p.vertices[j].position, centre);
    double reference = a + b;
    double counterClockwise = 0.0, clockwise = 0.0;
    for (uint32_t k = 1; k < j; ++k) counterClockwise += corner(k, k + 1);
    clockwise = p.vertices[0].angleSum - counterClockwise;
    for (const double angle : {counterClockwise, clockwise}) {
      if (angle < M_PI) reference = std::min(reference, std::sqrt(a * a + b * b - 2.0 * a * b * std::cos(angle)));
    }
    EXPECT_NEAR(p.vertices[j].distance, reference, 1e-9 * 500) << j;
  }
}

TEST(GeodesicWindowMerging, MergeArithmeticAndRefusals) {
  // Two halves of one window from a far pseudo-source: a merged window reproduces them within
  // the bound.
  GeodesicWindowMerge far = MergeAdjacentWindows(Piece(0, 5, 40, 300, 0), Piece(5, 10, 40, 300, 0));
  EXPECT_TRUE(far.accepted);
  EXPECT_LT(far.maxError / far.reference, 0.001);
  EXPECT_EQ(far.merged.b0, 0.0);
  EXPECT_EQ(far.merged.b1, 10.0);
  EXPECT_EQ(far.merged.sourceVertex, kChartNone);
  EXPECT_EQ(far.merged.error, far.bound);
  // The merged window gives both outer ends their distances.
  EXPECT_NEAR(far.merged.DistanceAt(0.0), Piece(0, 5, 40, 300, 0).DistanceAt(0.0), 1e-9);
  EXPECT_NEAR(far.merged.DistanceAt(10.0), Piece(5, 10, 40, 300, 0).DistanceAt(10.0), 1e-9);

  // Equal outer-end distances (|C| below 2^-52) are never merged: refused before any test point.
  GeodesicWindowMerge equal = MergeAdjacentWindows(Piece(0, 5, 5, 30, 0), Piece(5, 10, 5, 30, 0));
  EXPECT_FALSE(equal.accepted);
  EXPECT_EQ(equal.reference, kGeodesicUnreached);

  // A nearer pseudo-source bends the distances too much for one window: the largest error is
  // 0.1 % or more of the distance (while its bound stays under 1 %).
  GeodesicWindowMerge bent = MergeAdjacentWindows(Piece(0, 5, 40, 16, 0), Piece(5, 10, 40, 16, 0));
  EXPECT_FALSE(bent.accepted);
  EXPECT_GE(bent.maxError / bent.reference, 0.001);
  EXPECT_LT(bent.bound / bent.reference, 0.01);

  // A merge the error test accepts on its own is refused once the error the windows carry takes
  // the bound to 1 %; below that it is accepted and carries the sum on.
  GeodesicWindowMerge fresh = MergeAdjacentWindows(Piece(0, 5, 40, 8, 0), Piece(5, 10, 40, 8, 0));
  ASSERT_TRUE(fresh.accepted);
  const double reference = fresh.reference;
  GeodesicWindowMerge carried = MergeAdjacentWindows(Piece(0, 5, 40, 8, 0, 0.2), Piece(5, 10, 40, 8, 0, 0.1));
  EXPECT_TRUE(carried.accepted);
  EXPECT_EQ(carried.merged.error, carried.maxError + 0.2);
  GeodesicWindowMerge tooMuch = MergeAdjacentWindows(Piece(0, 5, 40, 8, 0), Piece(5, 10, 40, 8, 0, 0.01 * reference));
  EXPECT_FALSE(tooMuch.accepted);
  EXPECT_LT(tooMuch.maxError / tooMuch.reference, 0.001);
}

TEST(GeodesicWindowMerging, OnlyQueuedNeighboursWithExactlyEqualEndsMerge) {
  TriangleFixture triangle;
  struct Case {
    const char* name;
    std::vector<std::array<double, 3>> windows;  // b0, b1, start at vertex1 (1) or vertex0 (0)
    bool propagateBetween;                        // the first window is propagated before the others arrive
    uint64_t expectedPropagated;
  };
  const double L = 500.0, sx = 2000.0, sy = 15000.0;
  const Case cases[] = {
      {"halves with one shared end", {{0, 250, 0}, {250, L, 0}}, false, 1},
      {"ends one bit apart", {{0, 250, 0}, {std::nextafter(250.0, L), L, 0}}, false, 2},
      {"thirds, merged twice", {{0, L / 3, 0}, {L / 3, 2 * L / 3, 0}, {2 * L / 3, L, 0}}, false, 1},
      {"neighbour already propagated", {{0, 250, 0}, {250, L, 0}}, true, 2},
      {"neighbour measured from the other end", {{0, 250, 0}, {250, L, 1}}, false, 2},
  };
  for (const Case& c : cases) {
    MergingGeodesicPropagator p;
    triangle.Start(p);
    ASSERT_NEAR(p.edges[0].length, L, 1e-9);
    for (size_t i = 0; i < c.windows.size(); ++i) {
      const auto& [b0, b1, fromEnd] = c.windows[i];
      const uint32_t start = fromEnd ? p.edges[0].vertex1 : p.edges[0].vertex0;
      p.QueueWindow(triangle.Window(p, start, b0, b1, fromEnd ? L - sx : sx, sy, 0.0));
      if (c.propagateBetween && i == 0) p.Propagate();
    }
    p.Propagate();
    EXPECT_EQ(p.GetStatistics().windowsPropagated, c.expectedPropagated) << c.name;
    if (c.expectedPropagated == 1) {
      ASSERT_EQ(p.edges[0].windows.size(), 1u) << c.name;
      const GeodesicWindow& merged = p.GetListedWindow(0, 0);
      EXPECT_EQ(merged.b0, 0.0);
      EXPECT_EQ(merged.b1, L);
      EXPECT_EQ(merged.sourceVertex, kChartNone);
      EXPECT_GT(merged.error, 0.0);
    } else {
      EXPECT_EQ(p.edges[0].windows.size(), c.windows.size()) << c.name;
    }
  }
}

// The variant every chart uses stays within the merge bound of the exact distances on curved
// charts while propagating far fewer windows.
TEST(GeodesicWindowMerging, StaysWithinItsBoundOfExactDistancesWithFewerWindows) {
  struct Surface {
    const char* name;
    void (*fill)(ChartInput&);
    uint32_t source;
  };
  const Surface surfaces[] = {
      {"sphere cap", [](ChartInput& in) { chartsurface::FillSphereCap(in, 64, 20, 1.0, 1.2); }, 1 + 9 * 64 + 5},
      {"tube", [](ChartInput& in) { chartsurface::FillTube(in, 40, 20, 1.0, 3.0); }, 7},
      {"bumpy sheet",
       [](ChartInput& in) {
         chartsurface::FillGrid(in, 40, 40, [](uint32_t i, uint32_t j) {
           return Point{i * 0.1, j * 0.1, 0.3 * std::sin(i * 0.4) * std::cos(j * 0.3)};
         });
       },
       20 * 41 + 13},
  };
  for (const Surface& surface : surfaces) {
    ChartInput input;
    surface.fill(input);
    auto chart = chartsurface::ReadyChart(input);
    GeodesicPropagator exact;
    RunExact(*chart, surface.source, exact);
    ASSERT_EQ(chart->BuildGeodesicMesh(), S_OK);
    chart->propagator.Initialise(surface.source);
    chart->propagator.Propagate();
    double worst = 0.0;
    for (uint32_t v = 0; v < exact.vertices.size(); ++v) {
      if (v == surface.source) continue;
      const double reference = exact.vertices[v].distance;
      worst = std::max(worst, std::fabs(chart->propagator.vertices[v].distance - reference) / reference);
    }
    const auto& merged = chart->propagator.GetStatistics();
    const auto& base = exact.GetStatistics();
    std::printf("%s: worst relative difference %.2e; windows propagated %llu merging, %llu exact\n", surface.name,
                worst, (unsigned long long)merged.windowsPropagated, (unsigned long long)base.windowsPropagated);
    EXPECT_LT(worst, 0.01) << surface.name;
    EXPECT_LT(merged.windowsPropagated, base.windowsPropagated) << surface.name;
  }
}

// The index of long edge lists only skips windows that a new one cannot overlap: with and without
// it the propagation makes the same windows and every distance is the same bit for bit. On a small
// block with spherical holes, every list from four windows on is indexed (and re-indexed often).
TEST(GeodesicPropagator, IndexedEdgeListsGiveTheDistancesOfPlainLists) {
  MeshvaneMesh mesh;
  generated::FillCheeseBlock(&mesh, 12, 0.16);
  ChartInput input;
  input.SetMesh(mesh);
  auto chart = chartsurface::ReadyChart(input);
  const uint32_t V = uint32_t(chart->vertices.size());
  for (const uint32_t source : {0u, V / 3, 2 * V / 3}) {
    MergingGeodesicPropagator indexed, plain;
    indexed.indexedListLength = 4;
    plain.indexedListLength = SIZE_MAX;
    RunExact(*chart, source, indexed);
    RunExact(*chart, source, plain);
    size_t longest = 0;
    for (const GeodesicEdge& edge : plain.edges) longest = std::max(longest, edge.windows.size());
    EXPECT_GT(longest, 16u) << "source " << source;
    EXPECT_EQ(indexed.GetStatistics().windowsCreated, plain.GetStatistics().windowsCreated) << "source " << source;
    EXPECT_EQ(indexed.GetStatistics().windowsPropagated, plain.GetStatistics().windowsPropagated) << "source " << source;
    for (uint32_t v = 0; v < V; ++v) {
      ASSERT_EQ(indexed.vertices[v].distance, plain.vertices[v].distance) << "source " << source << " vertex " << v;
    }
  }
}
