// The shared tests of a candidate collapse (MeshDecimationEdgeTests.cpp): the screen by locks,
// border and seam directions and ids, the flip test, the link condition, the open-border test,
// the seam partners' position test and their pairing into collapses. None reads a quadric, so the geometric decimator
// at N = 5 stands for every engine instance; the position-only decimator's own border rule is
// checked beside the engine's.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "DecimatorRecords.h"
#include "optimize/decimation/FaceTurnTest.h"

using namespace decimatortest;

namespace {


}  // namespace

// ---- the screen ----

TEST(CollapseValidity, CanCollapseEdgeRules) {
  struct End {
    bool border = false;
    uint32_t partners = 0;
    uint32_t material = 0, smoothing = 1, subMesh = 0;
  };
  struct Case {
    const char* name;
    End kept, removed;
    bool lockBorders, lockSeams, preserveSeams;
    bool expected;
    bool sameVertex = false;
  };
  const End plain, border{true}, seam1{false, 1}, seam2{false, 2};
  const Case cases[] = {
      {"one vertex at both ends", plain, plain, false, false, true, false, true},
      {"plain ends", plain, plain, false, false, true, true},
      {"kept on the border, removed inside", border, plain, false, false, true, true},
      {"removed on the border, kept inside", plain, border, false, false, true, false},
      {"removed on the border, kept inside, borders locked", plain, border, true, false, true, false},
      {"both on the border", border, border, false, false, true, true},
      {"both on the border, borders locked", border, border, true, false, true, false},
      {"kept on the border, removed inside, borders locked", border, plain, true, false, true, true},
      {"both on seams", seam1, seam1, false, false, true, true},
      {"both on seams, seams locked", seam1, seam1, false, true, true, false},
      {"one end on a seam, seams locked", seam1, plain, false, true, true, true},
      {"kept 1 partner, removed 2", seam1, seam2, false, false, true, false},
      {"kept 2 partners, removed 1", seam2, seam1, false, false, true, true},
      {"kept 1 partner, removed 2, seams not preserved", seam1, seam2, false, false, false, true},
      {"materials differ", plain, End{false, 0, 1}, false, false, false, false},
      {"smoothing groups differ", plain, End{false, 0, 0, 2}, false, false, false, false},
      {"sub-meshes differ", plain, End{false, 0, 0, 1, 1}, false, false, false, false},
  };
  for (const Case& c : cases) {
    Geometric d;
    d.ResizeVertices(2);
    const End* ends[2] = {&c.kept, &c.removed};
    for (uint32_t v = 0; v < 2; ++v) {
      DecimationVertexCore& r = d._vertices[v];
      r.IsBorder = ends[v]->border;
      r.PartnerCount = ends[v]->partners;
      r.MaterialId = ends[v]->material;
      r.SmoothingGroup = ends[v]->smoothing;
      r.SubMeshId = ends[v]->subMesh;
    }
    d._parameters.lockBorders = c.lockBorders;
    d._parameters.lockSeams = c.lockSeams;
    d._parameters.preserveSeams = c.preserveSeams;
    EXPECT_EQ(d.CanCollapseEdge(DecimationEdge{0, c.sameVertex ? 0u : 1u, 0}), c.expected) << c.name;
  }
}

// ---- the flip test ----

TEST(CollapseValidity, FlipTestTurnsAreasAndIgnoredFaces) {
  // Edge 0 -> 1 of face 0 = (0, 1, 2); face 1 = (1, 3, 4) around the removed end only. The target
  // is the origin; 3 and 4 sit at the origin plus `b` and `c`, so face 1 moved has the normal
  // b x c. Its stored normal is set to give the turn wanted.
  struct Case {
    const char* name;
    DecimationVector b, c, storedNormal;
    double threshold;
    bool expected;
    std::function<void(Geometric&)> change = nullptr;
  };
  const DecimationVector x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  const Case cases[] = {
      {"not turned", y, z, x, 0.0, true},
      {"turned exactly perpendicular, new area 0.5", y, z, y, 0.0, false},
      {"turned over, new area exactly 1e-5", y, {0, 0, 2e-5}, -x, 0.0, true},
      {"turned over, new area 2e-5", y, {0, 0, 4e-5}, -x, 0.0, false},
      // Half the cross product is 1e-4, but the two new edges' directions round to one line.
      {"turned over, new edges parallel after rounding", {2e4, 0, 0}, {1e4, 1e-8, 0}, -z, 0.0, true},
      {"turn to exactly the threshold 0.5", y, z, {0.5, 0.75, 0}, 0.5, false},
      {"turn just short of the threshold 0.5", y, z, {0.5, 0.75, 0}, 0.49, true},
      {"turned over, but removed", y, z, -x, 0.0, true, [](Geometric& d) { d._faces[1].IsRemoved = true; }},
      {"turned over, but it holds both ends", y, z, -x, 0.0, true,
       [](Geometric& d) { d._faces[1].Vertices[1] = 0; }},
  };
  for (const Case& c : cases) {
    Geometric d;
    Fill(d, {{0, 0, 0}, {-1, 0, 0}, {-1, -1, 0}, c.b, c.c}, {{0, 1, 2}, {1, 3, 4}});
    SetUpTopology(d);
    d._faces[1].Normal = c.storedNormal;
    d._parameters.flipDotThreshold = c.threshold;
    if (c.change) {
      c.change(d);
      d.BuildVertexFaceAdjacency();
    }
    EXPECT_EQ(d.PassesFlipTest(DecimationEdge{0, 1, 0}, DecimationVector(0, 0, 0)), c.expected) << c.name;
  }
}

TEST(CollapseValidity, FlipTestFindsTheOneTurnedFaceInRingsOfAnySize) {
  // Edge 0 -> 1: vertex 1 is the centre of a flat fan of `rim` faces at the origin, vertex 0 the
  // first rim vertex, the target the origin, so no face really moves; the face whose stored normal
  // is reversed counts as turned over. Wherever it sits in the ring, and however large the ring,
  // the test finds it.
  struct Case {
    uint32_t rim;
    int turned;  // index of the reversed face in the fan, -1 for none
    bool expected;
  };
  const Case cases[] = {{6, -1, true},     {6, 2, false},    {6, 5, true},      {100, -1, true},   {100, 2, false},
                        {100, 50, false},  {100, 98, false}, {300, -1, true},   {300, 2, false},   {300, 297, false},
                        {300, 299, true}};
  for (const Case& c : cases) {
    std::vector<DecimationVector> positions = {{0, 0, 0}};
    for (uint32_t i = 0; i < c.rim; ++i) {
      const double a = 2.0 * 3.14159265358979323846 * i / c.rim;
      positions.emplace_back(std::cos(a), std::sin(a), 0.0);
    }
    // Rim vertex i is vertex i + 1 and the centre vertex 0; swap them so the edge is 0 -> 1.
    std::swap(positions[0], positions[1]);
    auto id = [](uint32_t v) { return v == 0 ? 1u : v == 1 ? 0u : v; };
    std::vector<Face> faces;
    for (uint32_t i = 0; i < c.rim; ++i) faces.push_back({id(0), id(1 + i), id(1 + (i + 1) % c.rim)});
    Geometric d;
    Fill(d, positions, faces);
    SetUpTopology(d);
    if (c.turned >= 0) d._faces[c.turned].Normal = d._faces[c.turned].Normal * -1.0;
    // The faces next to the edge (the first and the last) hold both ends and never count.
    EXPECT_EQ(d.PassesFlipTest(DecimationEdge{0, 1, 0}, DecimationVector(0, 0, 0)), c.expected)
        << c.rim << " faces, reversed " << c.turned;
  }
}

TEST(CollapseValidity, FlipTestFindsATurnedFaceWhereverItSitsAcrossSlices) {
  // The fan of the test above at every size from 3 to 70 rim faces (up to 72 faces around the two
  // ends, past the 64 read in one slice), the reversed face at every place. The two faces beside
  // the edge (the first and the last) hold both ends: reversed, they still pass.
  for (uint32_t rim = 3; rim <= 70; ++rim) {
    std::vector<DecimationVector> positions = {{0, 0, 0}};
    for (uint32_t i = 0; i < rim; ++i) {
      const double a = 2.0 * 3.14159265358979323846 * i / rim;
      positions.emplace_back(std::cos(a), std::sin(a), 0.0);
    }
    std::swap(positions[0], positions[1]);
    auto id = [](uint32_t v) { return v == 0 ? 1u : v == 1 ? 0u : v; };
    std::vector<Face> faces;
    for (uint32_t i = 0; i < rim; ++i) faces.push_back({id(0), id(1 + i), id(1 + (i + 1) % rim)});
    Geometric d;
    Fill(d, positions, faces);
    SetUpTopology(d);
    ASSERT_TRUE(d.PassesFlipTest(DecimationEdge{0, 1, 0}, DecimationVector(0, 0, 0))) << rim;
    for (uint32_t turned = 0; turned < rim; ++turned) {
      DecimationVector& normal = d._faces[turned].Normal;
      normal = normal * -1.0;
      const bool besideTheEdge = turned == 0 || turned == rim - 1;
      EXPECT_EQ(d.PassesFlipTest(DecimationEdge{0, 1, 0}, DecimationVector(0, 0, 0)), besideTheEdge)
          << rim << " faces, reversed " << turned;
      normal = normal * -1.0;
    }
  }
}

namespace {

// Rings of faces for the four-lane test: face k has the far corners 2k and 2k + 1.
struct Ring {
  std::vector<DecimationFace> faces;
  std::vector<DecimationVector> positions;
  std::vector<faceturn::RingFace> entries;
  DecimationVector target;
  double threshold = 0.0;

  void Link() {
    entries.clear();
    for (uint32_t k = 0; k < faces.size(); ++k) entries.push_back({&faces[k], {2 * k, 2 * k + 1}});
  }
  bool OneByOne(uint32_t k) const {
    return faceturn::AnyTurnsOverOneByOne(&entries[k], 1, positions.data(), target, threshold);
  }
};

// A face of every kind the decision tells apart: kept or reversed orientation, a random turn,
// zero or near-threshold area, new edges along one line, an exactly perpendicular turn, a turn
// just clear of the quick keep, a NaN corner, and (at the target 0) new edges whose squared
// lengths underflow to 0 and overflow to infinity.
void AddFace(Ring& ring, int kind, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0), scale(0.3, 3.0);
  const DecimationVector& t = ring.target;
  DecimationVector d1(unit(random), unit(random), unit(random)), d2(unit(random), unit(random), unit(random));
  DecimationVector normal = Normalized(d1.Cross(d2));
  switch (kind) {
    case 0: break;
    case 1: normal = normal * -1.0; break;
    case 2: normal = Normalized(DecimationVector(unit(random), unit(random), unit(random))); break;
    case 3: d2 = d1, normal = Normalized(DecimationVector(unit(random), unit(random), 1.0)) * -1.0; break;
    case 4: {
      // Half the cross product near the degenerate area, either side.
      const double f = std::sqrt(2.0 * kDegenerateArea * scale(random) / d1.Cross(d2).Length());
      d1 = d1 * f, d2 = d2 * f, normal = normal * -1.0;
      break;
    }
    case 5: d1 = {2e4, 0, 0}, d2 = {1e4, 1e-8, 0}, normal = {0, 0, -1}; break;
    case 6: d1 = {1, 0, 0}, d2 = {0, 1, 0}, normal = {1, 0, 0}; break;
    case 7: {
      // Barely on the kept side: the unnormalised dot product squared near 1e-20 of |c|^2.
      const DecimationVector c = d1.Cross(d2);
      const DecimationVector side = Normalized(c.Cross(d1));
      const double lean = 1e-10 * scale(random);
      normal = Normalized(side + Normalized(c) * lean);
      break;
    }
    case 8: d1.y = std::nan(""); break;
    default: d1 = {1e-170, 0, 0}, d2 = {0, 1e300, 0}, normal = {0, 0, -1}; break;
  }
  DecimationFace face{};
  face.Normal = normal;
  ring.faces.push_back(face);
  ring.positions.push_back(t + d1);
  ring.positions.push_back(t + d2);
}

}  // namespace

TEST(CollapseValidity, FourLaneFlipTestDecidesEveryFaceAsTheOneFaceTest) {
  if (!processorfeatures::kHasAvx2) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 random(62);
  std::uniform_real_distribution<double> place(-50.0, 50.0);
  std::uniform_int_distribution<int> kind(0, 9), mostlyKept(0, 3);
  const double thresholds[] = {0.0, 0.0, -0.5, 0.5, -1.0};
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t size = 1 + trial % 70;
    Ring ring;
    ring.target = trial % 3 == 0 ? DecimationVector(0, 0, 0) : DecimationVector(place(random), place(random), place(random));
    ring.threshold = thresholds[trial % 5];
    // Half the rings mostly keep their orientation, so whether any face turns is not settled by
    // the first group.
    for (uint32_t k = 0; k < size; ++k) AddFace(ring, trial % 2 == 0 ? kind(random) : (mostlyKept(random) == 0 ? kind(random) : 0), random);
    ring.Link();
    bool any = false;
    for (uint32_t k = 0; k < size; k += 4) {
      const faceturn::RingFace* four[4];
      for (uint32_t lane = 0; lane < 4; ++lane) four[lane] = &ring.entries[std::min(k + lane, size - 1)];
      const uint32_t mask = faceturn::TurnsOverFourAvx2(four, ring.positions.data(), ring.target, ring.threshold);
      for (uint32_t lane = 0; lane < 4; ++lane) {
        const uint32_t face = std::min(k + lane, size - 1);
        ASSERT_EQ((mask >> lane & 1u) != 0, ring.OneByOne(face)) << "trial " << trial << ", face " << face;
        any = any || ring.OneByOne(face);
      }
    }
    EXPECT_EQ(faceturn::AnyTurnsOverAvx2(ring.entries.data(), size, ring.positions.data(), ring.target, ring.threshold), any)
        << "trial " << trial;
    EXPECT_EQ(faceturn::AnyTurnsOverOneByOne(ring.entries.data(), size, ring.positions.data(), ring.target, ring.threshold),
              any)
        << "trial " << trial;
  }
}

TEST(CollapseValidity, FourLaneFlipTestFindsOneTurnedFaceAtEveryPlace) {
  if (!processorfeatures::kHasAvx2) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 random(63);
  // Rings of kept faces with one face of another kind at every place: reversed (found), or
  // degenerate or with new edges along one line (never counted).
  struct Case {
    int kind;
    bool turns;
  };
  const Case cases[] = {{1, true}, {3, false}, {5, false}};
  for (uint32_t size = 1; size <= 70; ++size)
    for (const Case& c : cases)
      for (uint32_t place = 0; place < size; ++place) {
        Ring ring;
        ring.target = DecimationVector(1.5, -2.0, 0.25);
        for (uint32_t k = 0; k < size; ++k) AddFace(ring, k == place ? c.kind : 0, random);
        ring.Link();
        EXPECT_EQ(faceturn::AnyTurnsOverAvx2(ring.entries.data(), size, ring.positions.data(), ring.target, 0.0), c.turns)
            << size << " faces, kind " << c.kind << " at " << place;
        EXPECT_EQ(faceturn::AnyTurnsOverOneByOne(ring.entries.data(), size, ring.positions.data(), ring.target, 0.0),
                  c.turns)
            << size << " faces, kind " << c.kind << " at " << place;
      }
}

// ---- the 2-manifold screen ----

TEST(CollapseValidity, KeepsManifoldRefusesEdgesThatWouldLeaveFacesBackToBack) {
  // Each case collapses one edge (kept end first).
  const std::vector<DecimationVector> octahedron = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const std::vector<Face> octahedronFaces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                             {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  const std::vector<DecimationVector> tetrahedron = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Face> tetrahedronFaces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  const std::vector<DecimationVector> five = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}};
  const std::vector<Face> threeFaces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  const std::vector<Face> fin = {{0, 1, 2}, {1, 0, 2}};
  struct Case {
    const char* name;
    const std::vector<DecimationVector>& positions;
    const std::vector<Face>& faces;
    uint32_t kept, removed;
    bool expected;
  };
  const Case cases[] = {
      {"octahedron: two faces, different far corners", octahedron, octahedronFaces, 0, 2, true},
      {"tetrahedron: would close into two faces back to back", tetrahedron, tetrahedronFaces, 0, 1, false},
      {"an edge on three faces", five, threeFaces, 0, 1, false},
      {"two faces on one far corner (a fin)", five, fin, 0, 1, false},
      {"an open edge", five, threeFaces, 1, 2, true},
  };
  for (const Case& c : cases) {
    Geometric d;
    Fill(d, c.positions, c.faces);
    SetUpTopology(d);
    EXPECT_EQ(d.KeepsManifold(DecimationEdge{c.kept, c.removed, 0}), c.expected) << c.name;
  }
}

// A collapse onto the point where a neighbour stays would take that neighbour's faces with it: on
// a closed surface, a hole. The footprint tells it apart from a collapse to any other point.
TEST(CollapseValidity, TheFootprintSeesATargetOnAVertexThatStays) {
  const std::vector<DecimationVector> octahedron = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const std::vector<Face> faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  Geometric d;
  Fill(d, octahedron, faces);
  SetUpTopology(d);
  const DecimationEdge edge{0, 2, 0};
  const DecimationVector middle = (d._vertices[0].Position + d._vertices[2].Position) / 2.0;
  const MeshDecimationBase::CollapseFootprint between = d.InspectCollapse(edge, middle, {}, {});
  EXPECT_TRUE(between.keepsSurface);
  EXPECT_FALSE(between.meetsStandingVertex);
  EXPECT_EQ(between.removedFaces, 2u);
  for (const uint32_t standing : {3u, 4u}) {
    const MeshDecimationBase::CollapseFootprint onto = d.InspectCollapse(edge, d._vertices[standing].Position, {}, {});
    EXPECT_TRUE(onto.meetsStandingVertex) << standing;
    EXPECT_GT(onto.removedFaces, 2u) << standing;
  }
}

TEST(CollapseValidity, VertexFaceLimitCountsTheFacesLeftAroundTheKeptEnd) {
  // Middle vertex 4 of a 2 x 2 grid (six faces) onto vertex 1 above it (three faces, two of them on
  // the edge): five faces would be left around the kept end. A limit of 0 is none.
  std::vector<DecimationVector> grid;
  std::vector<Face> faces;
  GridRecords(2, grid, faces);
  for (const auto& [limit, expected] : std::vector<std::pair<uint32_t, bool>>{{0, true}, {5, true}, {4, false}}) {
    Geometric d;
    Fill(d, grid, faces);
    SetUpTopology(d);
    d._parameters.maximumVertexFaces = limit;
    EXPECT_EQ(d.WithinVertexFaceLimit(DecimationEdge{4, 1, 0}), expected) << limit;
    EXPECT_EQ(d.WithinVertexFaceLimit(DecimationEdge{1, 4, 0}), expected) << limit;
  }
}

// ---- what a collapse does to the surface ----

TEST(CollapseValidity, ACollapseKeepsTheSurfaceASurfaceAndCountsWhatItRemoves) {
  struct Case {
    const char* name;
    std::vector<DecimationVector> positions;
    std::vector<Face> faces;
    uint32_t kept, removed;
    bool keeps;
    uint32_t removedFaces;  // when it keeps the surface
    std::vector<DecimationEdge> pairs = {};
    bool flagBorders = false;
    std::vector<uint32_t> unpaired = {};  // partners moving to the target alone  // every vertex flagged as a border one, as a seam next to faces back to back is
  };
  std::vector<DecimationVector> grid, cube;
  std::vector<Face> gridFaces, cubeFaces;
  GridRecords(3, grid, gridFaces);
  Cube(false, cube, cubeFaces);
  // An open tube of triangular rings at z = 0, 1, 2: ring vertex 3 i + k.
  std::vector<DecimationVector> tube;
  std::vector<Face> tubeFaces;
  for (int ring = 0; ring < 3; ++ring)
    for (int k = 0; k < 3; ++k) tube.emplace_back(std::cos(2.0944 * k), std::sin(2.0944 * k), ring);
  for (uint32_t ring = 0; ring < 2; ++ring)
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t a = 3 * ring + k, b = 3 * ring + (k + 1) % 3, c = a + 3, d = b + 3;
      tubeFaces.push_back({a, b, d});
      tubeFaces.push_back({a, d, c});
    }
  // Two quads side by side: every vertex on the outline, the middle rung 1 - 4 inside.
  const std::vector<DecimationVector> strip = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  const std::vector<Face> stripFaces = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
  const std::vector<DecimationVector> tetrahedron = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Face> tetrahedronFaces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  std::vector<Face> repeated = gridFaces;
  repeated.push_back(gridFaces[8]);  // face (5, 6, 10) twice
  std::vector<Face> doubleSided = gridFaces;
  for (const Face& f : gridFaces) doubleSided.push_back({f[0], f[2], f[1]});
  // The grid with face (5, 6, 10) a chart of its own: its corners are copies 16, 17, 18, so the
  // rest of the grid, read vertex by vertex, has a hole there whose rim 5 - 6 - 10 an edge closes.
  std::vector<DecimationVector> island = grid;
  for (const uint32_t v : {5u, 6u, 10u}) island.push_back(grid[v]);
  std::vector<Face> islandFaces = gridFaces;
  islandFaces[8] = {16, 17, 18};
  // The tube with a seam through `split`: the faces on both it and `beside` take its copy 9.
  const auto seamTube = [&](uint32_t split, uint32_t beside, std::vector<DecimationVector>& positions,
                            std::vector<Face>& faces) {
    positions = tube;
    positions.push_back(tube[split]);
    faces = tubeFaces;
    for (Face& f : faces) {
      const bool holdsBeside = f[0] == beside || f[1] == beside || f[2] == beside;
      for (uint32_t& v : f)
        if (holdsBeside && v == split) v = 9;
    }
  };
  // Through ring vertex 5, beside 4: only the copies, read as one point, see that the third ring
  // vertex is next to both ends.
  std::vector<DecimationVector> seamedTube, splitEndTube;
  std::vector<Face> seamedTubeFaces, splitEndTubeFaces;
  seamTube(5, 4, seamedTube, seamedTubeFaces);
  // Through the removed end 4, beside 5: the copy 9 moves to the target alone (no copy of 3 to
  // pair with). Its faces continue 4's across the seam (1 and 8 are next to both), so it is 4 as
  // a point, and 5 is next to both ends.
  seamTube(4, 5, splitEndTube, splitEndTubeFaces);
  const Case cases[] = {
      {"interior edge", grid, gridFaces, 5, 6, true, 2},
      {"rim of a one-face chart: its copies close it", island, islandFaces, 5, 6, true, 2, {{16, 17, 8}}},
      {"rim of a one-face chart, border flags without an open edge", island, islandFaces, 5, 6, true, 2, {{16, 17, 8}}, true},
      {"ring edge of a thin tube, the pinch through a seam's copies", seamedTube, seamedTubeFaces, 3, 4, false, 0},
      {"ring edge of a thin tube, the pinch through a copy moving with an end", splitEndTube, splitEndTubeFaces, 3, 4,
       false, 0, {}, false, {9}},
      {"border edge", grid, gridFaces, 1, 2, true, 1},
      {"edge of a closed cube", cube, cubeFaces, 0, 1, true, 2},
      {"ring edge of a thin tube: the third ring vertex pinches", tube, tubeFaces, 3, 4, false, 0},
      {"chord between two border points", strip, stripFaces, 1, 4, false, 0},
      {"edge of a repeated face", grid, repeated, 5, 6, false, 0},
      {"edge of a double-sided sheet", grid, doubleSided, 5, 6, true, 4},
      {"tetrahedron: two faces would be left", tetrahedron, tetrahedronFaces, 0, 1, false, 0},
      {"open strip of four faces: three would be left", strip, stripFaces, 0, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometric d;
    Fill(d, c.positions, c.faces);
    SetUpTopology(d);
    if (c.flagBorders)
      for (DecimationVertexCore& v : d._vertices) v.IsBorder = true;
    uint32_t face = 0;
    while (true) {
      const uint32_t* v = d._faces[face].Vertices;
      const auto holds = [v](uint32_t x) { return v[0] == x || v[1] == x || v[2] == x; };
      if (holds(c.kept) && holds(c.removed)) break;
      ASSERT_LT(++face, d._faces.size());
    }
    const DecimationVector target = (d._vertices[c.kept].Position + d._vertices[c.removed].Position) / 2.0;
    const MeshDecimationBase::CollapseFootprint footprint =
        d.InspectCollapse(DecimationEdge{c.kept, c.removed, face}, target, c.pairs, c.unpaired);
    EXPECT_EQ(footprint.keepsSurface, c.keeps);
    if (c.keeps) {
      EXPECT_EQ(footprint.removedFaces, c.removedFaces);
    }
  }
}

TEST(CollapseValidity, TheFootprintCountsFacesLeftAtTheTargetByPartnersAndMoves) {
  // A seam between 0 and its copy 3 stops at 1: collapsing 1 onto 0 takes face 1 across the seam
  // too. Moving 4 alone to the target as well takes face 2, whose corner 1 is there already.
  const std::vector<DecimationVector> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, -1, 0}, {1, -1, 0}};
  const std::vector<Face> faces = {{0, 1, 2}, {3, 4, 1}, {1, 4, 5}};
  Geometric d;
  Fill(d, positions, faces);
  SetUpTopology(d);
  // Read as one point with 3, 0 is on the outline and 0 - 1 runs inside: as a border chord it would
  // be refused before anything is counted. The count is what is tested here.
  for (DecimationVertexCore& v : d._vertices) v.IsBorder = false;
  const DecimationVector target = d._vertices[0].Position;
  const DecimationEdge edge{0, 1, 0};
  EXPECT_EQ(d.InspectCollapse(edge, target, {}, {}).removedFaces, 2u);
  EXPECT_EQ(d.InspectCollapse(edge, target, {}, {4}).removedFaces, 3u);
}

// ---- the open-border test ----

TEST(CollapseValidity, BorderEdgeByFacesOnTheEdgeAndFlags) {
  // Edge 0 -> 1 held by the first `faces` of (0, 1, 2), (1, 0, 3), (0, 1, 4).
  struct Case {
    const char* name;
    uint32_t faces;
    bool keptBorder, removedBorder, keptDoubleSided;
    bool expected;
  };
  const Case cases[] = {
      {"interior ends, one face", 1, false, false, false, false},
      {"kept end neither on the border nor on a seam", 1, false, true, false, false},
      {"one face", 1, true, true, false, true},
      {"one face, only the kept end on the border", 1, true, false, false, false},
      {"two faces", 2, true, true, false, false},
      {"two faces, double-sided", 2, true, true, true, true},
      {"three faces, double-sided", 3, true, true, true, false},
  };
  const std::vector<Face> all = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  for (const Case& c : cases) {
    Geometric d;
    Fill(d, {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}},
         std::vector<Face>(all.begin(), all.begin() + c.faces));
    SetUpTopology(d);
    d._vertices[0].IsBorder = c.keptBorder;
    d._vertices[1].IsBorder = c.removedBorder;
    d._vertices[0].IsDoubleSided = c.keptDoubleSided;
    EXPECT_EQ(d.IsBorderEdge(DecimationEdge{0, 1, 0}), c.expected) << c.name;
  }
}

TEST(CollapseValidity, BorderEdgeAlongASeamAsThePartnerFacesLie) {
  // Edge 0 -> 1 of face 0 = (0, 1, 2) facing +z, the kept end flagged as border; each case adds
  // vertices from 3 on (partners where they share a position with 0 or 1) and their faces.
  const DecimationVector o(0, 0, 0), e(1, 0, 0);
  struct Case {
    const char* name;
    std::vector<DecimationVector> extra;
    std::vector<Face> faces;
    bool expectedEngine, expectedPositionOnly;
    std::function<void(MeshDecimationBase&)> change = nullptr;
  };
  const Case cases[] = {
      {"partner face on the same side", {o, e, {0.5, -1, 0}}, {{3, 5, 4}}, false, false},
      {"partner face back to back", {o, e, {0.5, 2, 0}}, {{3, 5, 4}}, true, true},
      {"partner face degenerate", {o, e, {0.5, 0, 0}}, {{3, 5, 4}}, true, true},
      {"own face degenerate", {o, e, {0.5, -1, 0}}, {{3, 5, 4}}, false, false,
       [](MeshDecimationBase& d) { d._faces[0].Area = 0.0; }},
      {"partners joined by no face", {o, e, {0, -3, 0}, {1, -3, 0}, {0.5, -4, 0}}, {{3, 5, 6}, {4, 6, 7}}, true, true},
      {"seams not preserved", {o, e, {0.5, -1, 0}}, {{3, 5, 4}}, true, true,
       [](MeshDecimationBase& d) { d._parameters.preserveSeams = false; }},
      {"partner counts 2 and 1", {o, e, {0.5, -1, 0}, o, {-1, 0, 0}, {-1, -1, 0}}, {{3, 5, 4}, {6, 7, 8}}, true,
       true},
      // Two partners at each end: one pair continues the surface, the other partner of the
      // removed end meets no partner of the kept end.
      {"one pair on the same side, one partner left over",
       {o, e, {0.5, -1, 0}, o, e, {0, -3, 0}, {1, -3, 0}},
       {{3, 5, 4}, {6, 8, 9}, {7, 9, 8}},
       true,
       false},
  };
  auto run = [](auto& d, const Case& c) {
    std::vector<DecimationVector> positions = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}};
    positions.insert(positions.end(), c.extra.begin(), c.extra.end());
    std::vector<Face> faces = {{0, 1, 2}};
    faces.insert(faces.end(), c.faces.begin(), c.faces.end());
    Fill(d, positions, faces);
    SetUpTopology(d);
    d._vertices[0].IsBorder = true;
    if (c.change) c.change(d);
    return d.IsBorderEdge(DecimationEdge{0, 1, 0});
  };
  for (const Case& c : cases) {
    Geometric engine;
    PositionOnlyDecimation positionOnly;
    EXPECT_EQ(run(engine, c), c.expectedEngine) << c.name;
    EXPECT_EQ(run(positionOnly, c), c.expectedPositionOnly) << c.name << ", position-only";
  }
}
// ---- seam partners ----

TEST(CollapseValidity, SeamPositionTestByDistanceAndTurn) {
  // Vertex 0 of face (0, 1, 2), facing +z; vertex 3 has no face.
  struct Case {
    const char* name;
    uint32_t vertex;
    DecimationVector target;
    double limitSquared;
    bool expected;
    std::function<void(Geometric&)> change = nullptr;
  };
  const Case cases[] = {
      {"limit 0, not moving at all", 0, {0, 0, 0}, 0.0, false},
      {"limit 4, a move of exactly 2", 0, {0, 0, 2}, 4.0, true},
      {"limit 4, a move of 2.000001", 0, {0, 0, 2.000001}, 4.0, false},
      {"no limit, a move of 1000", 0, {0, 0, 1000}, -1.0, true},
      {"no limit, the face turned over", 0, {2, 2, 0}, -1.0, false},
      {"turned over, the face removed", 0, {2, 2, 0}, -1.0, true,
       [](Geometric& d) { d._faces[0].IsRemoved = true; }},
      // Not moving, the face's new normal is +z: the stored normal decides the dot.
      {"dot exactly -0.8", 0, {0, 0, 0}, -1.0, true,
       [](Geometric& d) { d._faces[0].Normal = DecimationVector(0.6, 0, -0.8); }},
      {"dot -0.81", 0, {0, 0, 0}, -1.0, false,
       [](Geometric& d) { d._faces[0].Normal = DecimationVector(0, 0, -0.81); }},
      {"no faces, a move of 3 at limit 4", 3, {5, 3, 0}, 4.0, false},
      {"no faces, a move of 2 at limit 4", 3, {5, 2, 0}, 4.0, true},
  };
  for (const Case& c : cases) {
    Geometric d;
    Fill(d, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}}, {{0, 1, 2}});
    SetUpTopology(d);
    d._parameters.seamMoveLimitSquared = c.limitSquared;
    if (c.change) c.change(d);
    EXPECT_EQ(d.IsSeamPositionValid(c.vertex, c.target), c.expected) << c.name;
  }
}

TEST(CollapseValidity, SeamPairingFirstFitAndUnpairedPartners) {
  // Edge 0 -> 1 of face 0 = (0, 1, 2): the kept end K at the origin, the removed end R at
  // (1, 0, 0). Each case adds vertices from 3 on (partners where they share a position with K or
  // R) and faces from 1 on.
  const DecimationVector k(0, 0, 0), r(1, 0, 0);
  struct Case {
    const char* name;
    std::vector<DecimationVector> extra;
    std::vector<Face> faces;
    DecimationVector target;
    bool handleUnpaired;
    double limitSquared;
    bool expected;
    std::vector<DecimationEdge> pairs;
    std::vector<uint32_t> unpaired;
    std::function<void(Geometric&)> change = nullptr;
  };
  const std::vector<DecimationVector> onePair = {k, r, {0.5, -1, 0}};
  auto removeFace1 = [](Geometric& d) { d._faces[1].IsRemoved = true; };
  // R's partners 5 and 6 both share a face only with K's partner 3; K's partner 4 is elsewhere.
  const std::vector<DecimationVector> competing = {k, k, r, r, {0.5, -1, 0}, {0.5, 2, 0}, {-1, 0, 0}, {0, -1, 0}};
  const std::vector<Face> competingFaces = {{3, 7, 5}, {3, 6, 8}, {4, 9, 10}};
  const Case cases[] = {
      {"one partner each, sharing a face", onePair, {{3, 5, 4}}, k, true, 0.0, true, {{3, 4, 1}}, {}},
      {"the joining face removed, no unpaired handling", onePair, {{3, 5, 4}}, k, false, 0.0, false, {}, {},
       removeFace1},
      {"the joining face removed, moves allowed", onePair, {{3, 5, 4}}, k, true, -1.0, true, {}, {3, 4}, removeFace1},
      {"the joining face removed, no move allowed", onePair, {{3, 5, 4}}, k, true, 0.0, false, {}, {}, removeFace1},
      // R's partner 5 meets K's partner 3 first, but 3's face (3, 8, 9) turns over when 3 moves to
      // the midpoint; its face with K's partner 4 comes next and pairs.
      {"the first candidate fails the flip test",
       {k, k, r, {0.5, -1, 0}, {0.5, -2, 0}, {0.25, 1, 0}, {0.25, -1, 0}},
       {{3, 6, 5}, {4, 7, 5}, {3, 8, 9}},
       {0.5, 0, 0},
       false,
       0.0,
       false,
       {{4, 5, 2}},
       {}},
      {"two partners of R for one of K, no unpaired handling", competing, competingFaces, k, false, 0.0, false,
       {{3, 5, 1}}, {}},
      {"two partners of R for one of K, moves allowed", competing, competingFaces, k, true, -1.0, true, {{3, 5, 1}},
       {4, 6}},
      // K's leftover partner 4 may move (it stays put), R's partner 6 may not: the list empties.
      {"an R partner refused after a K partner was listed", competing, competingFaces, k, true, 0.25, false,
       {{3, 5, 1}}, {}},
      {"every K partner paired, R has one more", {k, r, r, {0.5, -1, 0}, {2, 0, 0}, {2, 1, 0}}, {{3, 6, 4}, {5, 7, 8}},
       k, true, 0.0, true, {{3, 4, 1}}, {}},
  };
  for (const Case& c : cases) {
    Geometric d;
    std::vector<DecimationVector> positions = {k, r, {0.5, 1, 0}};
    positions.insert(positions.end(), c.extra.begin(), c.extra.end());
    std::vector<Face> faces = {{0, 1, 2}};
    faces.insert(faces.end(), c.faces.begin(), c.faces.end());
    Fill(d, positions, faces);
    SetUpTopology(d);
    d._parameters.seamMoveLimitSquared = c.limitSquared;
    if (c.change) c.change(d);
    std::vector<DecimationEdge> pairs = {{9, 9, 9}};
    std::vector<uint32_t> unpaired = {9};
    const bool result = d.CollectSeamCollapsePairs(DecimationEdge{0, 1, 0}, c.target, &pairs,
                                                   c.handleUnpaired ? &unpaired : nullptr, c.handleUnpaired);
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(pairs, c.pairs) << c.name;
    if (c.handleUnpaired) {
      EXPECT_EQ(unpaired, c.unpaired) << c.name;
    }
  }
}
