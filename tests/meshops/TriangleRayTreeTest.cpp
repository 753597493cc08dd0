// The ray tree against two references: a loop over every triangle with the same triangle test,
// and the bounding-box tree (MeshSpatialQuery). Hits, parameters and weights must agree bit for
// bit; the pruned walks must accept the hit of the unpruned walk.
#include "meshops/TriangleRayTree.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "TestMeshes.h"
#include "meshops/MeshSpatialQuery.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

namespace {

constexpr uint32_t kSegmentCount = 100000;

// Triangles without area (three on a line, two equal corners, three equal corners), triangles
// stored twice, and triangles overlapping in one plane.
MeshvaneMesh AwkwardTriangles() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Vec3f> corners;
  for (int k = 0; k < 30; ++k) {
    const Vec3f a(u(random), u(random), u(random)), b(u(random), u(random), u(random));
    corners.insert(corners.end(), {a, b, a + (b - a) * 0.25f});  // collinear
    corners.insert(corners.end(), {a, a, b});                     // two corners equal
    corners.insert(corners.end(), {b, b, b});                     // a point
  }
  for (int k = 0; k < 30; ++k) {
    const Vec3f a(u(random), u(random), u(random)), b(u(random), u(random), u(random)), c(u(random), u(random), u(random));
    corners.insert(corners.end(), {a, b, c, a, b, c, c, b, a});  // twice, and once reversed
  }
  for (int k = 0; k < 40; ++k) {
    const float x = u(random), y = u(random);
    corners.insert(corners.end(), {Vec3f(x, y, 0.5f), Vec3f(x + 0.6f, y, 0.5f), Vec3f(x, y + 0.6f, 0.5f)});
  }
  return meshtest::MakeSoup(corners);
}

struct Segment {
  Vec3d start, end;
};

Vec3d Widen(const Vec3f& v) { return Vec3d(v.x, v.y, v.z); }

std::vector<Segment> RandomSegments(uint32_t count, double extent, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-extent, extent);
  std::uniform_real_distribution<double> shortOffset(-0.2, 0.2);
  std::vector<Segment> segments(count);
  for (uint32_t i = 0; i < count; ++i) {
    segments[i].start = Vec3d(u(random), u(random), u(random));
    // Half long, half short (the bake's rays are short).
    segments[i].end = i % 2 ? Vec3d(u(random), u(random), u(random))
                            : segments[i].start + Vec3d(shortOffset(random), shortOffset(random), shortOffset(random));
  }
  return segments;
}

// On the grid of cells x cells unit quads at z = 0: segments through vertices, through edge points
// from above, lying along grid lines, and starting or ending exactly on the surface.
std::vector<Segment> GridSegments(uint32_t count, uint32_t cells, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> vertex(0, cells);
  std::uniform_real_distribution<double> coordinate(0.0, double(cells));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Segment> segments(count);
  for (uint32_t i = 0; i < count; ++i) {
    Segment& s = segments[i];
    const Vec3d onVertex(vertex(random), vertex(random), 0.0);
    switch (i % 5) {
      case 0: {  // through a vertex
        const Vec3d d(u(random), u(random), u(random));
        s.start = onVertex - d;
        s.end = onVertex + d * 0.5;
        break;
      }
      case 1: {  // through a point of an edge
        const Vec3d onEdge(vertex(random), coordinate(random), 0.0);
        s.start = onEdge + Vec3d(u(random), u(random), 1.0);
        s.end = onEdge * 2.0 - s.start;
        break;
      }
      case 2: {  // along a grid line in the plane
        s.start = Vec3d(vertex(random), coordinate(random), 0.0);
        s.end = Vec3d(s.start.x, coordinate(random), 0.0);
        break;
      }
      case 3: {  // starting on the surface
        s.start = Vec3d(coordinate(random), coordinate(random), 0.0);
        s.end = s.start + Vec3d(u(random), u(random), u(random));
        break;
      }
      default: {  // ending on the surface, or on a vertex
        s.end = i % 10 == 4 ? onVertex : Vec3d(coordinate(random), coordinate(random), 0.0);
        s.start = s.end + Vec3d(u(random), u(random), u(random));
        break;
      }
    }
  }
  return segments;
}

struct Hit {
  uint32_t face;
  double startWeight, endWeight;
  Vec3d barycentric;
  bool operator<(const Hit& o) const {
    return std::tie(face, endWeight, startWeight) < std::tie(o.face, o.endWeight, o.startWeight);
  }
  bool operator==(const Hit& o) const {
    return face == o.face && startWeight == o.startWeight && endWeight == o.endWeight &&
           barycentric == o.barycentric;
  }
};

std::vector<Hit> BruteForceHits(const MeshvaneMesh& mesh, const Segment& s) {
  std::vector<Hit> hits;
  Vec3d direction = s.end - s.start;
  const double length = direction.Normalize();
  if (length == 0.0) return hits;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const uint32_t* w = &mesh.WedgeIndices[3 * f];
    double t, u, v;
    if (SegmentTriangleIntersection(s.start, direction, Widen(mesh.VertexPositions[w[0]]),
                                    Widen(mesh.VertexPositions[w[1]]), Widen(mesh.VertexPositions[w[2]]), t, u, v) &&
        t >= 0.0 && t <= length) {
      const double e = t / length;
      hits.push_back(Hit{f, 1.0 - e, e, Vec3d(1.0 - u - v, u, v)});
    }
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

// Every hit the all-hits walk meets, in the order it meets them.
std::vector<Hit> VisitOrder(const TriangleRayTree& tree, const Segment& s) {
  std::vector<Hit> hits;
  SegmentHitRecord record;
  tree.VisitSegmentHits(s.start, s.end,
                        [&](uint32_t face, double a, double b, const Vec3d& bary) {
                          hits.push_back(Hit{face, a, b, bary});
                          return false;
                        },
                        record);
  return hits;
}

std::vector<Hit> TreeHits(const TriangleRayTree& tree, const Segment& s) {
  std::vector<Hit> hits = VisitOrder(tree, s);
  std::sort(hits.begin(), hits.end());
  return hits;
}

std::vector<Hit> SpatialQueryHits(const MeshSpatialQuery& query, const Segment& s) {
  std::vector<Hit> hits;
  uint32_t face = 0;
  double a, b;
  Vec3d bary;
  query.FindSegmentHits(
      s.start, s.end, face, a, b, bary,
      [&hits](uint32_t f, double sa, double sb, const Vec3d& w, void*) {
        hits.push_back(Hit{f, sa, sb, w});
        return false;
      },
      nullptr);
  std::sort(hits.begin(), hits.end());
  return hits;
}

// The hit a "best score so far" visitor accepts last, walked with or without pruning.
Hit ScoredHit(const TriangleRayTree& tree, const Segment& s, SegmentHitScore score, bool prune) {
  double best = -1.0;
  SegmentHitRecord record;
  const bool nearStart = score == SegmentHitScore::NearStart;
  tree.VisitSegmentHits(
      s.start, s.end,
      [&](uint32_t, double a, double b, const Vec3d&) {
        const double value = nearStart ? a : b;
        if (value <= best) return false;
        best = value;
        return true;
      },
      record, prune ? score : SegmentHitScore::None, prune ? &best : nullptr);
  return Hit{record.face, record.startWeight, record.endWeight, record.barycentric};
}

// The nearest hit with ties to the lowest face, as a visitor that breaks ties itself keeps it; with
// pruning the walk leaves out only subtrees entered beyond the best fraction.
Hit NearestFractionHit(const TriangleRayTree& tree, const Segment& s, bool prune) {
  double best = 10.0;
  uint32_t bestFace = 0xffffffffu;
  SegmentHitRecord record;
  tree.VisitSegmentHits(
      s.start, s.end,
      [&](uint32_t face, double, double b, const Vec3d&) {
        if (b > best || (b == best && face >= bestFace)) return false;
        best = b;
        bestFace = face;
        return true;
      },
      record, prune ? SegmentHitScore::NearestFraction : SegmentHitScore::None, prune ? &best : nullptr);
  return Hit{record.face, record.startWeight, record.endWeight, record.barycentric};
}

// The face an any-hit walk stops at when its visitor refuses every other face it is offered.
uint32_t EverySecondAnyHit(const TriangleRayTree& tree, const Segment& s) {
  uint32_t face = 0xffffffffu, offered = 0;
  tree.FindAnySegmentHit(s.start, s.end, [&](uint32_t, double, double) { return offered++ % 2 == 1; }, face);
  return face;
}

// Face keys by quadrant of the first corner (3, 13, 103, 113, as sub-meshes of clusters lie), every
// seventh face of any key.
std::vector<uint32_t> RegionKeys(const MeshvaneMesh& mesh) {
  std::vector<uint32_t> keys(mesh.GetFaceCount());
  for (uint32_t f = 0; f < keys.size(); ++f) {
    const Vec3f& p = mesh.VertexPositions[mesh.WedgeIndices[3 * f]];
    keys[f] = f % 7 == 0 ? kTriangleRayTreeAnyGroup : 100 * uint32_t(p.x > 0.0f) + 10 * uint32_t(p.y > 0.0f) + 3;
  }
  return keys;
}

// Every hit an any-hit walk offers, in order, when its visitor refuses them all.
std::vector<std::pair<uint32_t, double>> AnyHitOffers(const TriangleRayTree& tree, const Segment& s) {
  std::vector<std::pair<uint32_t, double>> offered;
  uint32_t face = 0xffffffffu;
  tree.FindAnySegmentHit(s.start, s.end, [&](uint32_t f, double, double e) {
    offered.emplace_back(f, e);
    return false;
  }, face);
  return offered;
}

struct SceneReport {
  uint32_t segmentsWithHits = 0;
  uint32_t tiedBestHits = 0;
  // Segments on which the bounding-box tree reports fewer hits than the triangle test accepts: its
  // exact boxes and slab test can reject a segment through a corner that the triangle test takes.
  uint32_t boxTreeLosses = 0;
};

// Every property of the walks over one mesh and a set of segments.
SceneReport CheckScene(const MeshvaneMesh& mesh, const std::vector<Segment>& segments) {
  TriangleRayTree tree;
  tree.Build(mesh);
  // The same tree walked with the two-lane kernels: where the processor has AVX2, `tree` walks with
  // four, and both must offer the visitors the same hits in the same order.
  TriangleRayTree narrow = tree;
  narrow.SetWideKernels(false);
  // The two-lane kernels without the any-hit leaves' float pretest: the same hits in the same order.
  TriangleRayTree plainNarrow = narrow;
  plainNarrow.SetFloatPretest(false);
  MeshSpatialQuery query(&mesh);
  query.Build();
  SceneReport report;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const std::vector<std::pair<uint32_t, double>> offered = AnyHitOffers(narrow, s);
    EXPECT_EQ(offered, AnyHitOffers(plainNarrow, s)) << "segment " << i;
    EXPECT_EQ(EverySecondAnyHit(narrow, s), EverySecondAnyHit(plainNarrow, s)) << "segment " << i;
    if (tree.UsesWideKernels()) {
      EXPECT_EQ(VisitOrder(tree, s), VisitOrder(narrow, s)) << "segment " << i;
      EXPECT_EQ(EverySecondAnyHit(tree, s), EverySecondAnyHit(narrow, s)) << "segment " << i;
      EXPECT_EQ(NearestFractionHit(tree, s, true), NearestFractionHit(narrow, s, true)) << "segment " << i;
      EXPECT_EQ(ScoredHit(tree, s, SegmentHitScore::NearStart, true),
                ScoredHit(narrow, s, SegmentHitScore::NearStart, true))
          << "segment " << i;
      EXPECT_EQ(ScoredHit(tree, s, SegmentHitScore::NearEnd, true), ScoredHit(narrow, s, SegmentHitScore::NearEnd, true))
          << "segment " << i;
    }
    const std::vector<Hit> expected = BruteForceHits(mesh, s);
    EXPECT_EQ(offered.size(), expected.size()) << "segment " << i;
    const std::vector<Hit> fromTree = TreeHits(tree, s);
    EXPECT_EQ(fromTree, expected) << "segment " << i;
    const std::vector<Hit> fromBoxTree = SpatialQueryHits(query, s);
    if (fromBoxTree != expected) {
      ++report.boxTreeLosses;
      EXPECT_TRUE(std::includes(expected.begin(), expected.end(), fromBoxTree.begin(), fromBoxTree.end()))
          << "segment " << i;
    }
    if (!expected.empty()) ++report.segmentsWithHits;

    uint32_t anyFace = 0xffffffffu;
    const bool any = tree.FindAnySegmentHit(s.start, s.end, [](uint32_t, double, double) { return true; }, anyFace);
    EXPECT_EQ(any, !expected.empty()) << "segment " << i;
    if (any) {
      EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const Hit& h) { return h.face == anyFace; }));
    }

    // Ties of the nearest fraction reach the visitor, pruned or not.
    const Hit nearest = NearestFractionHit(tree, s, true);
    EXPECT_EQ(nearest, NearestFractionHit(tree, s, false)) << "segment " << i;
    if (expected.empty()) {
      EXPECT_EQ(nearest.endWeight, -1.0) << "segment " << i;
    } else {
      const Hit* first = &expected[0];
      for (const Hit& h : expected)
        if (h.endWeight < first->endWeight || (h.endWeight == first->endWeight && h.face < first->face)) first = &h;
      EXPECT_EQ(nearest, *first) << "segment " << i;
    }

    for (const SegmentHitScore score : {SegmentHitScore::NearStart, SegmentHitScore::NearEnd}) {
      const Hit unpruned = ScoredHit(tree, s, score, false);
      const Hit pruned = ScoredHit(tree, s, score, true);
      EXPECT_EQ(pruned, unpruned) << "segment " << i;
      if (expected.empty()) {
        EXPECT_EQ(unpruned.startWeight, -1.0);
        continue;
      }
      const auto value = [score](const Hit& h) { return score == SegmentHitScore::NearStart ? h.startWeight : h.endWeight; };
      double bestValue = -1.0;
      uint32_t atBest = 0;
      for (const Hit& h : expected) {
        if (value(h) > bestValue) {
          bestValue = value(h);
          atBest = 0;
        }
        atBest += value(h) == bestValue;
      }
      EXPECT_EQ(value(unpruned), bestValue) << "segment " << i;
      // Ties at the best score may go to any of the tied faces; the walk picks the first it meets.
      if (atBest > 1) ++report.tiedBestHits;
      EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const Hit& h) { return h == unpruned; }));
    }
  }
  // Batches walked side by side give each segment the face its own walk gives, with a visitor that
  // keeps each segment's count apart: batches of fewer segments than slots, and of more (slots
  // take new segments as theirs end), neither a multiple of the slot count.
  constexpr uint32_t kLargestBatch = 37;
  for (const TriangleRayTree* walked : {&tree, &narrow}) {
    for (const uint32_t batch : {13u, kLargestBatch}) {
      for (size_t first = 0; first < segments.size(); first += batch) {
        const uint32_t n = uint32_t(std::min<size_t>(batch, segments.size() - first));
        Vec3d starts[kLargestBatch], ends[kLargestBatch];
        uint32_t faces[kLargestBatch], offered[kLargestBatch] = {};
        for (uint32_t k = 0; k < n; ++k) {
          starts[k] = segments[first + k].start;
          ends[k] = segments[first + k].end;
        }
        const uint32_t found = walked->FindAnySegmentHits(
            starts, ends, n, [&](uint32_t k, uint32_t, double, double) { return offered[k]++ % 2 == 1; }, faces);
        uint32_t expectedFound = 0;
        for (uint32_t k = 0; k < n; ++k) {
          const uint32_t alone = EverySecondAnyHit(*walked, segments[first + k]);
          EXPECT_EQ(faces[k], alone) << "segment " << first + k;
          expectedFound += alone != kTriangleRayTreeNoFace;
        }
        EXPECT_EQ(found, expectedFound);
        }
      }
    }
  return report;
}

// Points near and far from the mesh: the nearest face's distance equals brute force, and of equal
// distances the lowest face wins.
void CheckNearestFaces(const MeshvaneMesh& mesh, uint32_t count, double extent, uint32_t seed) {
  TriangleRayTree tree;
  tree.Build(mesh);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-extent, extent);
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3d p(u(random), u(random), u(random));
    double best = std::numeric_limits<double>::infinity();
    uint32_t bestFace = 0;
    for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
      const uint32_t* w = &mesh.WedgeIndices[3 * f];
      double w0, w1, w2;
      const double d2 = ClosestPointOnTriangle(p, Widen(mesh.VertexPositions[w[0]]), Widen(mesh.VertexPositions[w[1]]),
                                               Widen(mesh.VertexPositions[w[2]]), w0, w1, w2);
      if (d2 < best) {
        best = d2;
        bestFace = f;
      }
    }
    NearestFaceRecord nearest;
    ASSERT_TRUE(tree.FindNearestFace(p, nearest));
    EXPECT_EQ(nearest.squaredDistance, best) << "point " << i;
    EXPECT_EQ(nearest.face, bestFace) << "point " << i;
  }
}

}  // namespace

TEST(TriangleRayTree, RandomSoupAgreesWithBruteForceAndTheBoxTree) {
  const MeshvaneMesh mesh = meshtest::MakeRandomSoup(300, 1.0f, 0.3f, 11);
  const SceneReport report = CheckScene(mesh, RandomSegments(kSegmentCount, 1.5, 12));
  EXPECT_GT(report.segmentsWithHits, kSegmentCount / 10);
  EXPECT_EQ(report.boxTreeLosses, 0u);
  CheckNearestFaces(mesh, 2000, 2.0, 13);
}

TEST(TriangleRayTree, ClosedSphereAgreesWithBruteForceAndTheBoxTree) {
  const MeshvaneMesh mesh = meshtest::MakeSphere(2);
  const SceneReport report = CheckScene(mesh, RandomSegments(kSegmentCount, 1.5, 21));
  EXPECT_GT(report.segmentsWithHits, kSegmentCount / 4);
  EXPECT_EQ(report.boxTreeLosses, 0u);
  CheckNearestFaces(mesh, 2000, 1.5, 22);
}

TEST(TriangleRayTree, GridThroughVerticesAndEdgesAgreesWithBruteForce) {
  const MeshvaneMesh mesh = meshtest::MakeGrid(12);
  const SceneReport report = CheckScene(mesh, GridSegments(kSegmentCount, 12, 31));
  EXPECT_GT(report.segmentsWithHits, kSegmentCount / 2);
  // Through a vertex or an edge, several faces meet the segment at one parameter.
  EXPECT_GT(report.tiedBestHits, 0u);
  RecordProperty("TiedBestHits", int(report.tiedBestHits));
  // The ray tree loses none of them; the box tree drops a hit on a few segments through vertices.
  EXPECT_LE(report.boxTreeLosses, kSegmentCount / 1000);
  RecordProperty("BoxTreeLosses", int(report.boxTreeLosses));
  CheckNearestFaces(mesh, 2000, 14.0, 32);
}

TEST(TriangleRayTree, DegenerateDuplicatedAndCoplanarTrianglesAgreeWithBruteForce) {
  const MeshvaneMesh mesh = AwkwardTriangles();
  const SceneReport report = CheckScene(mesh, RandomSegments(kSegmentCount, 1.2, 41));
  EXPECT_GT(report.segmentsWithHits, 0u);
  EXPECT_GT(report.tiedBestHits, 0u);  // the duplicated triangles
  EXPECT_EQ(report.boxTreeLosses, 0u);
  CheckNearestFaces(mesh, 2000, 1.5, 42);
}

TEST(TriangleRayTree, ZeroLengthSegmentsHaveNoHit) {
  const MeshvaneMesh mesh = meshtest::MakeGrid(4);
  std::vector<Segment> segments = RandomSegments(kSegmentCount, 4.0, 51);
  for (Segment& s : segments) s.end = s.start;
  // Points on the surface, on vertices and edges too.
  for (uint32_t i = 0; i < 1000; ++i) segments[i].start = segments[i].end = Vec3d(i % 5, (i / 5) % 5 * 0.5, 0.0);
  const SceneReport report = CheckScene(mesh, segments);
  EXPECT_EQ(report.segmentsWithHits, 0u);
}

TEST(TriangleRayTree, SegmentsMissingTheRootBoxOrNotFiniteHaveNoHit) {
  const MeshvaneMesh mesh = meshtest::MakeGrid(4);
  TriangleRayTree tree;
  tree.Build(mesh);
  const auto accept = [](uint32_t, double, double, const Vec3d&) { return true; };
  SegmentHitRecord record;
  EXPECT_FALSE(tree.VisitSegmentHits(Vec3d(10, 10, 1), Vec3d(10, 10, -1), accept, record));
  EXPECT_EQ(record.startWeight, -1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(tree.VisitSegmentHits(Vec3d(1, 1, nan), Vec3d(1, 1, -1), accept, record));
  EXPECT_FALSE(tree.VisitSegmentHits(Vec3d(1, 1, 1e308), Vec3d(1, 1, -1e308), accept, record));
  EXPECT_TRUE(tree.VisitSegmentHits(Vec3d(1.5, 1.25, 1), Vec3d(1.5, 1.25, -1), accept, record));
  EXPECT_EQ(record.endWeight, 0.5);
  NearestFaceRecord nearest;
  EXPECT_FALSE(tree.FindNearestFace(Vec3d(nan, 0, 0), nearest));
}

TEST(TriangleRayTree, EmptyTreesAndTrianglesThatAreNotFiniteAreNeverHit) {
  TriangleRayTree empty;
  empty.Build(MeshvaneMesh());
  EXPECT_TRUE(empty.IsEmpty());
  SegmentHitRecord record;
  EXPECT_FALSE(empty.VisitSegmentHits(Vec3d(0, 0, 1), Vec3d(0, 0, -1),
                                      [](uint32_t, double, double, const Vec3d&) { return true; }, record));
  NearestFaceRecord nearest;
  EXPECT_FALSE(empty.FindNearestFace(Vec3d(0, 0, 0), nearest));
  const Vec3d starts[2] = {Vec3d(0, 0, 1), Vec3d(0, 0, 2)}, ends[2] = {Vec3d(0, 0, -1), Vec3d(0, 0, -2)};
  uint32_t faces[2] = {7, 7};
  EXPECT_EQ(empty.FindAnySegmentHits(starts, ends, 2, [](uint32_t, uint32_t, double, double) { return true; }, faces),
            0u);
  EXPECT_EQ(faces[0], kTriangleRayTreeNoFace);
  EXPECT_EQ(faces[1], kTriangleRayTreeNoFace);

  const float inf = std::numeric_limits<float>::infinity();
  MeshvaneMesh mesh = meshtest::MakeSoup({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 0), Vec3f(inf, 0, 0),
                            Vec3f(0, 1, 0)});
  TriangleRayTree tree;
  tree.Build(mesh);
  EXPECT_EQ(tree.GetTriangles().size(), 1u);
  uint32_t face = 99;
  EXPECT_TRUE(tree.FindAnySegmentHit(Vec3d(0.2, 0.2, 1), Vec3d(0.2, 0.2, -1),
                                     [](uint32_t, double, double) { return true; }, face));
  EXPECT_EQ(face, 0u);
  ASSERT_TRUE(tree.FindNearestFace(Vec3d(5, 5, 5), nearest));
  EXPECT_EQ(nearest.face, 0u);
}

TEST(TriangleRayTree, AnyHitStopsAtTheFirstAcceptedTriangle) {
  const MeshvaneMesh mesh = AwkwardTriangles();
  TriangleRayTree tree;
  tree.Build(mesh);
  // A visitor that refuses every face but one finds exactly that one.
  const Segment s{Vec3d(-0.2, -0.2, 2.0), Vec3d(0.1, 0.1, -2.0)};
  const std::vector<Hit> expected = BruteForceHits(mesh, s);
  ASSERT_GE(expected.size(), 2u);
  for (const Hit& target : expected) {
    uint32_t calls = 0, face = 0xffffffffu;
    EXPECT_TRUE(tree.FindAnySegmentHit(s.start, s.end,
                                       [&](uint32_t f, double, double) {
                                         ++calls;
                                         return f == target.face;
                                       },
                                       face));
    EXPECT_EQ(face, target.face);
    EXPECT_LE(calls, expected.size());
  }
}

TEST(TriangleRayTree, GroupWalksMeetTheHitsOfTheirKeyAndOfAnyKeyInTheOrderOfTheFullWalk) {
  // Keys by region (as sub-meshes of clusters lie), some faces of any key, one key no face has.
  const MeshvaneMesh mesh = meshtest::MakeRandomSoup(3000, 1.0f, 0.1f, 81);
  const std::vector<uint32_t> keys = RegionKeys(mesh);
  TriangleRayTree tree;
  tree.Build(mesh);
  EXPECT_EQ(tree.FaceGroupOf(3), kTriangleRayTreeAnyGroup);  // no groups yet
  tree.BuildFaceGroups(keys.data(), uint32_t(keys.size()));
  // Faces of other keys the full walk and the group walks meet.
  uint64_t skipped = 0, strayed = 0;
  // Both kernels (the same where the processor lacks AVX2).
  for (const bool wide : {false, true})
  for (const uint32_t key : {3u, 13u, 103u, 113u, 55u, kTriangleRayTreeAnyGroup}) {
    tree.SetWideKernels(wide);
    const uint32_t group = tree.FaceGroupOf(key);
    const auto allowed = [&](uint32_t f) { return keys[f] == kTriangleRayTreeAnyGroup || keys[f] == key || key == kTriangleRayTreeAnyGroup; };
    for (const Segment& s : RandomSegments(3000, 1.5, 82 + key % 97)) {
      std::vector<uint32_t> full, grouped;
      SegmentHitRecord record;
      tree.VisitSegmentHits(s.start, s.end, [&](uint32_t f, double, double, const Vec3d&) {
        if (allowed(f)) full.push_back(f);
        else ++skipped;
        return false;
      }, record);
      tree.VisitSegmentHits(s.start, s.end, [&](uint32_t f, double, double, const Vec3d&) {
        if (allowed(f)) grouped.push_back(f);
        else ++strayed;
        return false;
      }, record, SegmentHitScore::None, nullptr, group);
      // The group walk meets every face it may hit, in the full walk's order (and, in leaves
      // shared with other keys, a few it may not).
      EXPECT_EQ(grouped, full) << "key " << key;
      uint32_t any = 0xffffffffu;
      const bool found = tree.FindAnySegmentHit(s.start, s.end, [&](uint32_t f, double, double) { return allowed(f); }, any, group);
      EXPECT_EQ(found, !full.empty());
      if (found) {
        EXPECT_EQ(any, full[0]);
      }
    }
  }
  EXPECT_GT(skipped, 1000u);
  // The groups prune: only leaves shared with other keys (near the regions' borders, or holding a
  // face of any key, as a third of them do) offer other faces.
  EXPECT_LT(strayed * 2, skipped) << strayed << " of " << skipped;
}

TEST(TriangleRayTree, NodeArrayIsTheSameOnOneAndSixteenThreads) {
  const MeshvaneMesh mesh = meshtest::MakeRandomSoup(60000, 10.0f, 0.2f, 61);
  TriangleRayTree one, sixteen;
  tbb::task_arena(1).execute([&] { one.Build(mesh); });
  tbb::task_arena(16).execute([&] { sixteen.Build(mesh); });
  ASSERT_EQ(one.GetNodes().size(), sixteen.GetNodes().size());
  ASSERT_EQ(one.GetTriangles().size(), sixteen.GetTriangles().size());
  EXPECT_EQ(0, std::memcmp(one.GetNodes().data(), sixteen.GetNodes().data(),
                           one.GetNodes().size() * sizeof(TriangleRayTreeNode)));
  EXPECT_EQ(0, std::memcmp(one.GetTriangles().data(), sixteen.GetTriangles().data(),
                           one.GetTriangles().size() * sizeof(TriangleRayTreeTriangle)));
  EXPECT_EQ(one.GetDepth(), sixteen.GetDepth());
}

TEST(TriangleRayTree, DepthStaysBoundedOnIdenticalTrianglesAndOnOne) {
  std::vector<Vec3f> positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
  std::vector<uint32_t> indices(3 * 1000000);
  for (size_t w = 0; w < indices.size(); ++w) indices[w] = uint32_t(w % 3);
  TriangleRayTree tree;
  tree.Build(positions.data(), indices.data(), 1000000);
  EXPECT_LE(tree.GetDepth(), TriangleRayTree::kMaximumDepth);
  EXPECT_LE(tree.GetDepth(), 12u);
  for (const TriangleRayTreeNode& node : tree.GetNodes())
    for (uint32_t count : node.count) EXPECT_LE(count, TriangleRayTree::kMaximumLeafSize);
  uint32_t hits = 0;
  SegmentHitRecord record;
  tree.VisitSegmentHits(Vec3d(0.25, 0.25, 1), Vec3d(0.25, 0.25, -1),
                        [&](uint32_t, double, double, const Vec3d&) { return ++hits, true; }, record);
  EXPECT_EQ(hits, 1000000u);

  TriangleRayTree single;
  single.Build(positions.data(), indices.data(), 1);
  EXPECT_EQ(single.GetDepth(), 1u);
  ASSERT_EQ(single.GetNodes().size(), 1u);
  EXPECT_EQ(single.GetNodes()[0].count[0], 1u);
  EXPECT_EQ(single.GetNodes()[0].child[1], kTriangleRayTreeNoChild);
}

// Named for the thread-sanitizer run: sixteen threads query one tree and get the answers of one.
TEST(TriangleRayTreeThreads, SixteenThreadsQueryOneTree) {
  const MeshvaneMesh mesh = meshtest::MakeRandomSoup(2000, 1.0f, 0.2f, 71);
  TriangleRayTree tree;
  tree.Build(mesh);
  const std::vector<Segment> segments = RandomSegments(4000, 1.5, 72);
  std::vector<Hit> expected(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) expected[i] = ScoredHit(tree, segments[i], SegmentHitScore::NearStart, true);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(16, 0);
  for (int k = 0; k < 16; ++k) {
    threads.emplace_back([&, k] {
      for (size_t i = k; i < segments.size(); i += 3) {
        mismatches[k] += !(ScoredHit(tree, segments[i], SegmentHitScore::NearStart, true) == expected[i]);
        uint32_t face;
        tree.FindAnySegmentHit(segments[i].start, segments[i].end, [](uint32_t, double, double) { return true; }, face);
        NearestFaceRecord nearest;
        tree.FindNearestFace(segments[i].start, nearest);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 16; ++k) EXPECT_EQ(mismatches[k], 0);
}

// The triangle test has no absolute size: the same soup and segments scaled by a power of two (exact
// in float and double) give the same hits with the same weights, and the trees agree at every scale.
TEST(TriangleRayTree, SameHitsAtEveryPowerOfTwoScale) {
  const MeshvaneMesh unit = meshtest::MakeRandomSoup(300, 1.0f, 0.3f, 61);
  const std::vector<Segment> unitSegments = RandomSegments(20000, 1.5, 62);
  std::vector<std::vector<Hit>> expected;
  for (const Segment& s : unitSegments) expected.push_back(BruteForceHits(unit, s));
  for (const int exponent : {-30, -10, -3, 10, 30}) {
    const double scale = std::ldexp(1.0, exponent);
    MeshvaneMesh mesh = unit;
    for (Vec3f& p : mesh.VertexPositions) p = p * float(scale);
    std::vector<Segment> segments = unitSegments;
    for (Segment& s : segments) s = Segment{s.start * scale, s.end * scale};
    uint32_t differing = 0;
    for (size_t i = 0; i < segments.size(); ++i) differing += BruteForceHits(mesh, segments[i]) != expected[i];
    EXPECT_EQ(differing, 0u) << "scale 2^" << exponent;
    EXPECT_EQ(CheckScene(mesh, segments).boxTreeLosses, 0u) << "scale 2^" << exponent;
  }
}

// The leaves' float pretest rounds relative to the coordinates: scenes scaled far from 1, and one
// far from the origin for its size, keep every hit (CheckScene compares with and without it, and
// with every triangle tested in double).
TEST(TriangleRayTree, EveryHitKeptAtScalesFarFromOneAndFarFromTheOrigin) {
  const MeshvaneMesh unit = meshtest::MakeRandomSoup(300, 1.0f, 0.3f, 63);
  const std::vector<Segment> unitSegments = RandomSegments(5000, 1.5, 64);
  const struct {
    double scale;
    Vec3d offset;
  } placements[] = {{1e-3, Vec3d(0, 0, 0)}, {1e6, Vec3d(0, 0, 0)}, {1e-3, Vec3d(3.0, -1.0, 2.0)}};
  for (const auto& placement : placements) {
    MeshvaneMesh mesh = unit;
    for (Vec3f& p : mesh.VertexPositions) {
      const Vec3d q = Widen(p) * placement.scale + placement.offset;
      p = Vec3f(float(q.x), float(q.y), float(q.z));
    }
    std::vector<Segment> segments = unitSegments;
    for (Segment& s : segments) s = Segment{s.start * placement.scale + placement.offset, s.end * placement.scale + placement.offset};
    const SceneReport report = CheckScene(mesh, segments);
    EXPECT_GT(report.segmentsWithHits, 1000u) << "scale " << placement.scale;
  }
}

// A triangle far smaller than the unit is hit like any other; a segment in its plane and a sliver
// with a vanishing corner angle are not.
TEST(TriangleRayTree, SmallTrianglesAreHitAndDegenerateOnesAreNot) {
  const Vec3d down(0.0, 0.0, -1.0);
  double t, u, v;
  for (const double size : {1e-9, 1e-4, 1.0, 1e6}) {
    const Vec3d c0(0, 0, 0), c1(size, 0, 0), c2(0, size, 0);
    EXPECT_TRUE(SegmentTriangleIntersection(Vec3d(0.25 * size, 0.25 * size, size), down, c0, c1, c2, t, u, v)) << size;
    EXPECT_DOUBLE_EQ(t, size);
    EXPECT_DOUBLE_EQ(u, 0.25);
    EXPECT_DOUBLE_EQ(v, 0.25);
    EXPECT_FALSE(SegmentTriangleIntersection(Vec3d(-size, 0.25 * size, 0), Vec3d(1, 0, 0), c0, c1, c2, t, u, v)) << size;
    const Vec3d sliver(size, size * 1e-8, 0.0);
    EXPECT_FALSE(SegmentTriangleIntersection(Vec3d(0.5 * size, 0, size), down, c0, c1, sliver, t, u, v)) << size;
  }
}

// ------------------------------------------------------------------------------------------------
// Segments walked side by side
// ------------------------------------------------------------------------------------------------

namespace {

// One segment's visitor state for each pruning mode: None accepts every second hit it is offered,
// NearStart and NearEnd keep the best score so far, NearestFraction the nearest fraction with ties
// to the lowest face. With keys, faces of another key are refused before anything else.
struct ScoredVisit {
  SegmentHitScore mode = SegmentHitScore::None;
  const std::vector<uint32_t>* keys = nullptr;
  uint32_t key = kTriangleRayTreeAnyGroup;
  double best = -1.0;
  uint32_t bestFace = 0xffffffffu;
  uint32_t offers = 0;
  std::vector<Hit> offered;

  explicit ScoredVisit(SegmentHitScore m) : mode(m), best(m == SegmentHitScore::NearestFraction ? 10.0 : -1.0) {}
  bool operator()(uint32_t face, double a, double b, const Vec3d& barycentric) {
    if (keys && key != kTriangleRayTreeAnyGroup && (*keys)[face] != key && (*keys)[face] != kTriangleRayTreeAnyGroup)
      return false;
    offered.push_back(Hit{face, a, b, barycentric});
    switch (mode) {
      case SegmentHitScore::None:
        return offers++ % 2 == 1;
      case SegmentHitScore::NearStart:
      case SegmentHitScore::NearEnd: {
        const double value = mode == SegmentHitScore::NearStart ? a : b;
        if (value <= best) return false;
        best = value;
        return true;
      }
      case SegmentHitScore::NearestFraction:
        if (b > best || (b == best && face >= bestFace)) return false;
        best = b;
        bestFace = face;
        return true;
    }
    return false;
  }
};

Hit RecordOf(const SegmentHitRecord& r) { return Hit{r.face, r.startWeight, r.endWeight, r.barycentric}; }

// Walks the segments in batches of 1, 2, ..., 17 (then again from 1) side by side and compares
// every segment with its own VisitSegmentHits walk: the same hits offered in the same order, the
// same record, and the count of segments with an accepted hit. With keys, segment i walks the
// group of keys[i % size].
void CheckSideBySide(const TriangleRayTree& tree, const std::vector<Segment>& segments,
                     const std::vector<uint32_t>* faceKeys = nullptr, const std::vector<uint32_t>& segmentKeys = {}) {
  for (const SegmentHitScore mode : {SegmentHitScore::None, SegmentHitScore::NearStart, SegmentHitScore::NearEnd,
                                     SegmentHitScore::NearestFraction}) {
    size_t first = 0;
    for (uint32_t batch = 1; first < segments.size(); batch = batch % 17 + 1) {
      const uint32_t n = uint32_t(std::min<size_t>(batch, segments.size() - first));
      std::vector<Vec3d> starts(n), ends(n);
      std::vector<ScoredVisit> visits(n, ScoredVisit(mode)), alone(n, ScoredVisit(mode));
      std::vector<const double*> bounds(n);
      std::vector<uint32_t> groups(n);
      std::vector<SegmentHitRecord> records(n);
      uint32_t expectedHits = 0;
      for (uint32_t k = 0; k < n; ++k) {
        const Segment& s = segments[first + k];
        starts[k] = s.start;
        ends[k] = s.end;
        if (faceKeys) {
          const uint32_t key = segmentKeys[(first + k) % segmentKeys.size()];
          visits[k].keys = alone[k].keys = faceKeys;
          visits[k].key = alone[k].key = key;
        }
        groups[k] = faceKeys ? tree.FaceGroupOf(visits[k].key) : kTriangleRayTreeAnyGroup;
        bounds[k] = &visits[k].best;
        SegmentHitRecord record;
        const bool found =
            tree.VisitSegmentHits(s.start, s.end, alone[k], record, mode, &alone[k].best, groups[k]);
        records[k] = record;
        expectedHits += found;
      }
      std::vector<SegmentHitRecord> batched(n);
      const uint32_t found = tree.VisitSegmentHitsSideBySide(
          starts.data(), ends.data(), n,
          [&](uint32_t k, uint32_t face, double a, double b, const Vec3d& w) { return visits[k](face, a, b, w); },
          batched.data(), mode, bounds.data(), faceKeys ? groups.data() : nullptr);
      EXPECT_EQ(found, expectedHits) << "batch at " << first;
      for (uint32_t k = 0; k < n; ++k) {
        EXPECT_EQ(visits[k].offered, alone[k].offered) << "segment " << first + k << ", mode " << int(mode);
        EXPECT_EQ(RecordOf(batched[k]), RecordOf(records[k])) << "segment " << first + k << ", mode " << int(mode);
      }
      first += n;
    }
  }
}

}  // namespace

TEST(TriangleRayTree, SideBySideWalksOfferEachSegmentTheHitsOfItsOwnWalk) {
  struct Scene {
    const char* name;
    MeshvaneMesh mesh;
    std::vector<Segment> segments;
  };
  std::vector<Segment> degenerate = RandomSegments(2000, 4.0, 95);
  for (size_t i = 0; i < degenerate.size(); i += 3) degenerate[i].end = degenerate[i].start;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  degenerate[1] = Segment{Vec3d(1, 1, nan), Vec3d(1, 1, -1)};
  degenerate[4] = Segment{Vec3d(40, 40, 1), Vec3d(40, 40, -1)};
  Scene scenes[] = {
      {"random soup", meshtest::MakeRandomSoup(300, 1.0f, 0.3f, 91), RandomSegments(6000, 1.5, 92)},
      {"closed sphere", meshtest::MakeSphere(2), RandomSegments(4000, 1.5, 93)},
      {"grid", meshtest::MakeGrid(12), GridSegments(6000, 12, 94)},
      {"zero length, missing and not finite", meshtest::MakeGrid(4), degenerate},
      {"degenerate and duplicated", AwkwardTriangles(), RandomSegments(4000, 1.2, 96)},
      {"empty", MeshvaneMesh(), RandomSegments(200, 1.0, 97)},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    TriangleRayTree tree;
    tree.Build(scene.mesh);
    for (const bool wide : {false, true}) {
      tree.SetWideKernels(wide);
      CheckSideBySide(tree, scene.segments);
    }
  }
}

TEST(TriangleRayTree, SideBySideGroupWalksMeetTheHitsOfTheirOwnGroupWalks) {
  const MeshvaneMesh mesh = meshtest::MakeRandomSoup(3000, 1.0f, 0.1f, 98);
  const std::vector<uint32_t> keys = RegionKeys(mesh);
  TriangleRayTree tree;
  tree.Build(mesh);
  tree.BuildFaceGroups(keys.data(), uint32_t(keys.size()));
  // Neighbouring segments of a batch walk different groups, one of them a key no face has.
  const std::vector<uint32_t> segmentKeys = {3u, 113u, kTriangleRayTreeAnyGroup, 13u, 55u, 103u, 3u};
  for (const bool wide : {false, true}) {
    tree.SetWideKernels(wide);
    CheckSideBySide(tree, RandomSegments(4000, 1.5, 99), &keys, segmentKeys);
  }
}
