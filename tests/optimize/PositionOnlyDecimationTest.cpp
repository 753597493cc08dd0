/*
 * Builds small meshes and checks a position-only decimator at four stages: the state after set-up,
 * the collapse loop, single collapses called directly, and the mesh written at the end. Set-up and
 * collapse tests mostly go through Prepared, which fills the decimator, lets the test alter it,
 * then initializes it, and they read its public fields. Loop and output tests use DecimationRun,
 * which takes an input, an output, a target face count, an optional scale and an optional
 * configure step. Expected values are worked out by hand, by brute force or from the face and
 * vertex counts of the generated spheres and grids.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "DecimationTestSupport.h"
#include "DecimatorRecords.h"

using namespace optimizetest;

namespace {

// Three consecutive indices make one face. Attributes other than positions and indices stay as a
// new mesh has them.
MeshvaneMesh MakeMesh(const std::vector<Vec3f>& positions, const std::vector<uint32_t>& indices) {
  MeshvaneMesh mesh;
  mesh.VertexPositions = positions;
  mesh.WedgeIndices = indices;
  return mesh;
}

// A decimator filled from the mesh and set up, with nothing collapsed.
struct Prepared {
  // The fill gets a pointer to this member, not to the constructor's argument, so the mesh lives
  // as long as the decimator. Declared first, it is also destroyed last.
  MeshvaneMesh input;
  PositionOnlyDecimation decimator;
  explicit Prepared(MeshvaneMesh mesh, double scale = 1.0,
                 const std::function<void(PositionOnlyDecimation&)>& configure = nullptr)
      : input(std::move(mesh)) {
    MeshBuildParameters parameters;
    parameters.meshBuildScaleFactor = scale;
    // The fill takes its own parameter object, so the scale is set in both places to keep the fill
    // and the later steps in the same units.
    decimator._parameters.meshBuildScaleFactor = scale;
    decimator.FillFromMesh(&input, parameters, GetVertexAttributePresence(&input));
    // Runs between the fill and Initialize: vertices and faces exist by now and can be edited, and
    // the partners, quadrics and costs worked out by Initialize then reflect the edits.
    if (configure) configure(decimator);
    decimator.Initialize();
  }
};

// Equilateral with side 1, lying in the plane z = 0 and counter-clockwise seen from +z.
const std::vector<Vec3f> kTriangle = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0.5f, std::sqrt(3.0f) / 2, 0)};

}  // namespace

TEST(PositionOnlyDecimationSetUp, TheFillDropsFacesWithoutSurfaceAndRepeatedFaces) {
  // Face 0 and its copies: once more as it is (2), turned to start at another corner (3); the same
  // corners the other way round (4) are the back of a sheet and stay. Face 5 repeats a vertex and
  // face 6 has two vertices at one point.
  const MeshvaneMesh mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0), Vec3f(1, 1, 0)},
                                     {0, 1, 2, 1, 3, 2, 0, 1, 2, 1, 2, 0, 0, 2, 1, 0, 0, 1, 2, 3, 4});
  PositionOnlyDecimation d;
  d.FillFromMesh(&mesh, MeshBuildParameters{}, GetVertexAttributePresence(&mesh));
  // Seven faces go in. Faces 2 and 3 go as copies, 5 for its repeated vertex and 6 because
  // vertices 3 and 4 share the point (1, 1, 0), which leaves 0, 1 and 4.
  ASSERT_EQ(d._faces.size(), 3u);
  // The survivors keep their input order and their starting corner, so the comparison is corner by
  // corner.
  const uint32_t expected[3][3] = {{0, 1, 2}, {1, 3, 2}, {0, 2, 1}};
  for (int f = 0; f < 3; ++f)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d._faces[f].Vertices[k], expected[f][k]) << f;
}

TEST(PositionOnlyDecimationSetUp, LoneTriangleIsAllBorderWithTwoPlanesPerVertex) {
  Prepared s(MakeMesh(kTriangle, {0, 1, 2}));
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_TRUE(s.decimator._vertices[v].IsBorder);
    // Each corner of a lone triangle touches two open edges, and each open edge gives one plane.
    EXPECT_EQ(s.decimator.GetVertexBorderPlanes(v).size(), 2u) << "vertex " << v;
  }
}

TEST(PositionOnlyDecimationSetUp, BordersOfOpenAndClosedMeshes) {
  Prepared quad(MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)}, {0, 1, 2, 0, 2, 3}));
  for (const DecimationVertexCore& v : quad.decimator._vertices) EXPECT_TRUE(v.IsBorder);

  // A closed surface has no open edge, so a border flag here would mean that two neighbouring
  // faces were not matched across their edge.
  Prepared sphere(Sphere(8, 6));
  for (const DecimationVertexCore& v : sphere.decimator._vertices) {
    EXPECT_FALSE(v.IsBorder);
    EXPECT_FALSE(v.IsDoubleSided);
  }

  Prepared grid(Grid(4));
  for (const DecimationVertexCore& v : grid.decimator._vertices) {
    // Exact comparison works because the grid's outline lies at exactly 0 and 1 and the build
    // scale is 1.
    const bool onOutline = v.Position.x == 0 || v.Position.x == 1 || v.Position.y == 0 || v.Position.y == 1;
    EXPECT_EQ(v.IsBorder, onOutline) << v.Position.x << ", " << v.Position.y;
  }
}

TEST(PositionOnlyDecimationSetUp, BackToBackTrianglesAreDoubleSidedAndCountedOnce) {
  // The second face uses the same three vertices in reverse, so every edge has a face on both
  // sides, yet the vertices must still count as border.
  Prepared s(MakeMesh(kTriangle, {0, 1, 2, 0, 2, 1}));
  for (const DecimationVertexCore& v : s.decimator._vertices) {
    EXPECT_TRUE(v.IsBorder);
    EXPECT_TRUE(v.IsDoubleSided);
    // Area weighting is off: one face quadric of weight 1, the duplicate skipped.
    EXPECT_EQ(s.decimator._vertexQuadrics[v.Index].Weight(), 1.0);
  }
}

TEST(PositionOnlyDecimationSetUp, DegenerateFacesHaveZeroArea) {
  // Legs of 1e-3 and 2e-3 give a true area of 1e-6, which is small enough to be stored as exactly
  // 0.
  Prepared tiny(MakeMesh({Vec3f(0, 0, 0), Vec3f(1e-3f, 0, 0), Vec3f(0, 2e-3f, 0)}, {0, 1, 2}));
  const DecimationFace& t = tiny.decimator._faces[0];
  EXPECT_EQ(t.Area, 0.0);
  EXPECT_NEAR(t.Normal.z, 1.0, 1e-12);  // keeps its own unit normal

  // Points on one line give a zero cross product and so no direction to normalise; the face gets
  // +z as its normal.
  Prepared collinear(MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0)}, {0, 1, 2}));
  const DecimationFace& c = collinear.decimator._faces[0];
  EXPECT_EQ(c.Area, 0.0);
  EXPECT_EQ(c.Normal, DecimationVector(0, 0, 1));
}

TEST(PositionOnlyDecimationSetUp, CoLocationToleranceIsInBuildUnitsAtEveryScale) {
  // Two triangles whose first corners lie `gap` mesh units apart; the tolerance is 1e-5 in build
  // units, whatever the build scale.
  auto mesh = [](float gap) {
    return MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(gap, 0, 0), Vec3f(0, -1, 0), Vec3f(-1, 0, 0)},
                    {0, 1, 2, 3, 4, 5});
  };
  // Gap times scale decides. 5e-6 * 1, 5e-5 * 0.1 and 5e-7 * 10 are all 5e-6 build units, inside
  // the tolerance, so one partner is found. The last three cases all come to 2e-5 and find none.
  const struct {
    float gap;
    double scale;
    uint32_t partners;
  } cases[] = {{5e-6f, 1.0, 1}, {5e-5f, 0.1, 1}, {5e-7f, 10.0, 1}, {2e-5f, 1.0, 0}, {2e-4f, 0.1, 0}, {2e-6f, 10.0, 0}};
  for (const auto& c : cases) {
    Prepared prepared(mesh(c.gap), c.scale);
    EXPECT_EQ(prepared.decimator._vertices[0].PartnerCount, c.partners) << c.gap << " at " << c.scale;
    // Partnership is mutual, so the corner at the far side of the gap must report the same count.
    EXPECT_EQ(prepared.decimator._vertices[3].PartnerCount, c.partners) << c.gap << " at " << c.scale;
  }
}

TEST(PositionOnlyDecimationSetUp, CoLocatedPartnersAreEveryVertexOfTheSubMeshWithinTheTolerance) {
  // Every face of a sphere gets its own corners, moved by whole steps of 2^-20 so that each axis
  // of a pair lies clearly inside (up to 10 steps) or outside (11 steps on) the tolerance of 1e-5.
  MeshvaneMesh sphere = Sphere(12, 8);
  MeshvaneMesh split;
  // A fixed seed gives the same offsets on every run with the same standard library.
  std::mt19937 random(3);
  // Two copies of a point can differ by up to 16 steps on an axis, so pairs fall on both sides of
  // the 10-step limit.
  std::uniform_int_distribution<int> steps(-8, 8);
  for (uint32_t w = 0; w < sphere.WedgeIndices.size(); ++w) {
    Vec3f p = sphere.VertexPositions[sphere.WedgeIndices[w]];
    for (size_t axis = 0; axis < 3; ++axis) p[axis] += static_cast<float>(steps(random)) * 0x1p-20f;
    split.VertexPositions.push_back(p);
    split.WedgeIndices.push_back(w);
  }
  Prepared s(std::move(split), 1.0, [](PositionOnlyDecimation& d) {
    // Vertex w is corner w, so Index / 3 is the face: vertices 0 to 2 go to sub-mesh 0, 3 to 5 to
    // sub-mesh 1, and so on in turn. Co-located corners of different sub-meshes must then not
    // become partners.
    for (DecimationVertexCore& v : d._vertices) v.SubMeshId = (v.Index / 3) % 2;
  });
  const std::vector<DecimationVertexCore>& vertices = s.decimator._vertices;
  uint32_t pairCount = 0;
  for (uint32_t a = 0; a < vertices.size(); ++a) {
    std::vector<uint32_t> expected;
    // Brute-force reference over all pairs. The tolerance applies to each axis on its own, not to
    // the distance, and b runs upwards, so the comparison below also requires partner lists in
    // ascending order.
    for (uint32_t b = 0; b < vertices.size(); ++b) {
      const DecimationVector d = vertices[a].Position - vertices[b].Position;
      if (b != a && vertices[a].SubMeshId == vertices[b].SubMeshId && std::fabs(d.x) <= 1e-5 && std::fabs(d.y) <= 1e-5 &&
          std::fabs(d.z) <= 1e-5)
        expected.push_back(b);
    }
    std::vector<uint32_t> partners;
    // A vertex without a list is compared as one with no partners.
    if (s.decimator.HasPartnerList(a))
      partners.assign(s.decimator.Partners(a).begin(), s.decimator.Partners(a).end());
    EXPECT_EQ(partners, expected) << "vertex " << a;
    EXPECT_EQ(vertices[a].PartnerCount, expected.size());
    pairCount += static_cast<uint32_t>(expected.size());
  }
  // Each pair is counted from both ends, so passing means more than one partner per vertex on
  // average.
  EXPECT_GT(pairCount, vertices.size());  // the fixture does test something
}

TEST(PositionOnlyDecimationSetUp, AllZeroAreaMeshGivesAreaRatioOne) {
  // Two collinear faces on different axes share no vertex, so they form two sub-meshes, both
  // without area. The ratios must come out as plain 1, not as the result of dividing by zero.
  Prepared s(MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0), Vec3f(0, 5, 0), Vec3f(0, 6, 0), Vec3f(0, 7, 0)},
                   {0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(s.decimator._subMeshInfos.size(), 2u);
  for (const SubMeshInfo& info : s.decimator._subMeshInfos) EXPECT_EQ(info.AreaRatio, 1.0);
  EXPECT_EQ(s.decimator._meanSubMeshAreaRatio, 1.0);
}

TEST(PositionOnlyDecimationSetUp, VertexWeightsScaleTheQuadrics) {
  Prepared s(MakeMesh(kTriangle, {0, 1, 2}), 1.0, [](PositionOnlyDecimation& d) {
    d._parameters.useVertexWeights = true;
    d._parameters.useNegativeVertexWeights = true;
    // Without border planes, the quadrics hold just the face term and the point term, which lets
    // each be read off alone.
    d._parameters.preserveBorders = false;
    d._vertices[0].Weight = 1.0f;
    d._vertices[1].Weight = -1.0f;
  });
  // The face lies in z = 0, so its quadric has no x^2 term: what is there is the point quadric.
  EXPECT_DOUBLE_EQ(s.decimator._vertexQuadrics[0].q[0], 10000.0);
  // The plane z = 0 gives a z^2 term of 1, seen unscaled at vertex 2, whose weight the test does
  // not set. Weight -1 shrinks that term to 1e-9, tiny but above zero.
  EXPECT_DOUBLE_EQ(s.decimator._vertexQuadrics[1].q[7], 1e-9);
  EXPECT_DOUBLE_EQ(s.decimator._vertexQuadrics[2].q[7], 1.0);
}

TEST(PositionOnlyDecimationLoop, BestFaceEdgeMatchesTheEdgeByEdgeRule) {
  // Plain edges are priced once for both directions; the result must be that of pricing each of
  // the six directed edges on its own, in order, taking a strictly cheaper one that passes the
  // flip test.
  MeshvaneMesh bumpy = Sphere(24, 16);
  // Scales each radius by a repeating pattern between 1 and about 1.046, so edges do not tie in
  // cost by symmetry. For v = 1, 7919 % 13 is 2 and the factor is 1 + 0.05 * 2 / 13, about 1.008.
  for (size_t v = 0; v < bumpy.VertexPositions.size(); ++v)
    bumpy.VertexPositions[v] = bumpy.VertexPositions[v] * (1.0f + 0.05f * float((v * 7919) % 13) / 13.0f);
  MeshvaneMesh seamed = Grid(6);
  seamed.VertexPositions.push_back(seamed.VertexPositions[24]);  // split an interior vertex
  // Looks at the first corner of every second face and moves those at vertex 24 to the copy. Faces
  // that hold 24 elsewhere keep it, so the point becomes a seam of two co-located vertices.
  for (size_t w = 0; w < seamed.WedgeIndices.size(); w += 6)
    if (seamed.WedgeIndices[w] == 24) seamed.WedgeIndices[w] = uint32_t(seamed.VertexPositions.size() - 1);
  for (const MeshvaneMesh* mesh : {&bumpy, &seamed}) {
    for (bool optimal : {true, false}) {
      Prepared s(*mesh, 50.0, [&](PositionOnlyDecimation& d) { d._parameters.optimalPlacement = optimal; });
      PositionOnlyDecimation& d = s.decimator;
      for (uint32_t f = 0; f < d._faces.size(); ++f) {
        const auto [best, bestCost] = decimatortest::BestFaceEdgeByTheRule(d, f);
        if (bestCost == DBL_MAX) continue;  // degenerate-face rule, not this test's concern
        // Compared for exact equality: pricing an edge once for both directions must give the very
        // same double as pricing it directly, and a tie must settle on the same edge and
        // direction.
        EXPECT_EQ(d._faces[f].Cost, bestCost) << "face " << f;
        EXPECT_EQ(d._faces[f].BestEdge.KeptVertex, best.KeptVertex) << "face " << f;
        EXPECT_EQ(d._faces[f].BestEdge.RemovedVertex, best.RemovedVertex) << "face " << f;
      }
    }
  }
}

TEST(PositionOnlyDecimationLoop, TargetAtFaceCountCompactsAndReportsOnce) {
  MeshvaneMesh input = Sphere(8, 6), output;
  // Nothing has to be collapsed for a target equal to the face count, but the output must still be
  // compacted, so this stray vertex has to disappear.
  input.VertexPositions.push_back(Vec3f(5, 5, 5));  // referenced by no face
  // Declared before the run because the callback stored in the decimator writes to it by
  // reference.
  std::vector<std::vector<double>> reports;
  DecimationRun run;
  run.Run(input, output, 96, 1.0, [&](PositionOnlyDecimation& d) {
    d._parameters.progressCallback = [&](void*, void*, float p, unsigned live, unsigned target) {
      reports.push_back({p, double(live), double(target)});
    };
  });
  EXPECT_TRUE(run.result.TargetReached);
  EXPECT_EQ(output.GetFaceCount(), 96u);
  // Six rings of eight vertices and two poles make 50.
  EXPECT_EQ(output.VertexPositions.size(), 50u);
  ASSERT_EQ(reports.size(), 1u);
  // Fraction, live faces and target. The run reports its end even though no collapse took place.
  EXPECT_EQ(reports[0], (std::vector<double>{1.0, 96, 96}));
}

TEST(PositionOnlyDecimationLoop, ReportsProgressInTwentySteps) {
  MeshvaneMesh input = Sphere(20, 25), output;  // 1000 faces
  std::vector<unsigned> lives;
  std::vector<float> fractions;
  DecimationRun run;
  run.Run(input, output, 0, 1.0, [&](PositionOnlyDecimation& d) {
    d._parameters.progressCallback = [&](void*, void*, float p, unsigned live, unsigned) {
      lives.push_back(live);
      fractions.push_back(p);
    };
  });
  // Thresholds 950, 900, ..., 50: one report as the live count falls below each, then 1.0.
  ASSERT_EQ(lives.size(), 20u);
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_LT(lives[i], 950u - 50u * i) << "report " << i;
    // A collapse here removes two faces, so the report for 950 must come at 949 or 948 live faces.
    EXPECT_GE(lives[i] + 2, 950u - 50u * i) << "report " << i;  // no later than the collapse crossing it
    EXPECT_GT(fractions[i + 1], fractions[i]);
  }
  EXPECT_EQ(fractions.back(), 1.0f);
}

TEST(PositionOnlyDecimationLoop, TightDeviationBoundRemovesNothing) {
  MeshvaneMesh input = Sphere(16, 12), output;
  DecimationRun run;
  // Any collapse on a curved sphere moves the surface by far more than 1e-12, so each is refused
  // and the run ends short of its target without failing.
  run.Run(input, output, 4, 1.0, [](PositionOnlyDecimation& d) { d._parameters.maximumDeviation = 1e-12; });
  EXPECT_FALSE(run.result.TargetReached);
  EXPECT_EQ(output.GetFaceCount(), input.GetFaceCount());
  EXPECT_EQ(run.decimator._counters.RemovedFaceCount, 0u);
}

TEST(PositionOnlyDecimationLoop, ClosedSphereHalvesToAValidClosedMesh) {
  MeshvaneMesh input = Sphere(100, 100), output;  // 20000 faces
  DecimationRun run;
  run.Run(input, output, 10000, 200.0);
  EXPECT_TRUE(run.result.TargetReached);
  // Each collapse of a closed manifold removes two faces: the loop stops at the target or one
  // below it.
  EXPECT_GE(output.GetFaceCount(), 9999u);
  EXPECT_LE(output.GetFaceCount(), 10000u);
  EXPECT_TRUE(IsClosedManifold(output));
}

TEST(PositionOnlyDecimationLoop, FlatGridStaysFlatAndKeepsItsOutline) {
  MeshvaneMesh input = Grid(20), output;
  DecimationRun run;
  // The grid is flat, so collapses inside it cost next to nothing and the loop is free to go to
  // 100 faces; the outline is what could be damaged.
  run.Run(input, output, 100);
  EXPECT_LE(output.GetFaceCount(), 100u);
  ExpectOutlineOfSquare(output, 1.0f);
}

TEST(PositionOnlyDecimationLoop, LockedBordersKeepEveryBorderVertexInPlace) {
  MeshvaneMesh input = Grid(20), output;
  DecimationRun run;
  // The target of 4 is out of reach on purpose, so the loop goes on until the locked border stops
  // it. The 80 border vertices alone need at least 78 triangles.
  run.Run(input, output, 4, 1.0, [](PositionOnlyDecimation& d) { d._parameters.lockBorders = true; });
  std::set<std::pair<float, float>> kept;
  // Positions are matched bit for bit, so a locked vertex may not even pick up a rounding error.
  for (const Vec3f& p : output.VertexPositions) kept.insert({p.x, p.y});
  for (const Vec3f& p : input.VertexPositions) {
    if (p.x == 0 || p.x == 1 || p.y == 0 || p.y == 1) {
      EXPECT_TRUE(kept.count({p.x, p.y})) << p.x << ", " << p.y;
    }
  }
  // Four sides of 20 edges each: the outline was neither shortened nor opened elsewhere.
  EXPECT_EQ(OpenEdges(output).size(), 80u);
  EXPECT_LT(output.GetFaceCount(), input.GetFaceCount());
}

TEST(PositionOnlyDecimationLoop, StopPredicateEndsTheRunAfterOneCollapse) {
  MeshvaneMesh input = Sphere(16, 12), output;
  DecimationRun run;
  run.Run(input, output, 4, 1.0, [](PositionOnlyDecimation& d) {
    // The predicate agrees to stop whenever it is asked. Two missing faces show that it is first
    // asked after a collapse, not before it.
    d._parameters.stopPredicate = [](MeshDecimationBase*, const DecimationCounters&) { return true; };
  });
  EXPECT_EQ(output.GetFaceCount(), input.GetFaceCount() - 2);
}

TEST(PositionOnlyDecimationLoop, UnfixableDegenerateFaceGoesFirst) {
  Prepared s(MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0)}, {0, 1, 2}), 1.0,
             [](PositionOnlyDecimation& d) { d._parameters.lockBorders = true; });
  // The face has no area, and with its borders locked no edge of it can be collapsed to repair it.
  // -DBL_MAX is the lowest finite double, so no other finite cost can come before it.
  EXPECT_EQ(s.decimator._faces[0].Cost, -DBL_MAX);
}

TEST(PositionOnlyDecimationCollapse, InteriorEdgeCollapseRemovesItsTwoFaces) {
  Prepared s(Sphere(8, 6));
  PositionOnlyDecimation& d = s.decimator;
  // An edge between two ring vertices: 1 -> 9 (ring 0 to ring 1).
  uint32_t face = 0;
  while (!(d._faces[face].Vertices[0] == 1 && d._faces[face].Vertices[1] == 9)) ++face;
  // Vertex 1 is kept and vertex 9 removed. The face is the one found above by its first two
  // corners, which relies on the corner order that Sphere produces.
  const DecimationEdge edge{1, 9, face};
  const uint32_t fromFaces = d._vertices[1].FaceCount, toFaces = d._vertices[9].FaceCount;
  const DecimationVector target = (d._vertices[1].Position + d._vertices[9].Position) / 2.0;
  EXPECT_EQ(d.CollapseEdge(edge, target), 2u);
  EXPECT_EQ(d._vertices[9].FaceCount, 0u);
  // The two faces on the edge were counted at both ends and are now gone from both. With six faces
  // at each end, 6 + 6 - 4 = 8 would remain.
  EXPECT_EQ(d._vertices[1].FaceCount, fromFaces + toFaces - 4);
  // The removed vertex takes the merged position and quadric too, so both ends read the same after
  // the collapse.
  EXPECT_EQ(d._vertices[1].Position, d._vertices[9].Position);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(d._vertexQuadrics[1].q[i], d._vertexQuadrics[9].q[i]);
  for (uint32_t i = 0; i < d._vertices[1].FaceCount; ++i) {
    // The kept vertex's adjacency now includes faces taken over from vertex 9. Each entry must
    // name a live face and the exact corner where vertex 1 stands, so those corners must have been
    // rewritten.
    const VertexFaceRef& ref = d._vertexFaces[d._vertices[1].AdjacencyOffset + i];
    EXPECT_EQ(d._faces[ref.Face].Vertices[ref.Corner], 1u);
    EXPECT_FALSE(d._faces[ref.Face].IsRemoved);
    EXPECT_GE(d._faces[ref.Face].Version, 2u);  // re-queued after the set-up's push
  }
}

TEST(PositionOnlyDecimationCollapse, SkinWeightsFollowTheNearerEnd) {
  for (int end = 0; end < 2; ++end) {
    Prepared s(Sphere(8, 6));
    PositionOnlyDecimation& d = s.decimator;
    d._skinningData.Assign(static_cast<uint32_t>(d._vertices.size()), 2);
    // Each end is bound to a different bone, so the kept row shows which end it came from.
    d._skinningData.Row(1)[0] = 1.0f;
    d._skinningData.Row(9)[1] = 1.0f;
    uint32_t face = 0;
    while (!(d._faces[face].Vertices[0] == 1 && d._faces[face].Vertices[1] == 9)) ++face;
    // The target is put exactly on one end, leaving no doubt which is nearer.
    const DecimationVector target = end == 0 ? d._vertices[1].Position : d._vertices[9].Position;
    d.CollapseEdge(DecimationEdge{1, 9, face}, target);
    const std::span<const float> kept = d._skinningData.Row(1);
    // For end 1, vertex 1 survives but takes over the weights of vertex 9. The rows are not
    // blended.
    const std::vector<float> expected = end == 0 ? std::vector<float>{1.0f, 0.0f} : std::vector<float>{0.0f, 1.0f};
    EXPECT_EQ(std::vector<float>(kept.begin(), kept.end()), expected);
  }
}

TEST(PositionOnlyDecimationCollapse, ClusterMergeNeedsExactPositionsAndNoSharedFace) {
  // Two triangles meeting at split vertices 0 and 3.
  auto mesh = [](float offset) {
    // Vertex 3 is the second copy of vertex 0, moved by the offset; the two triangles share no
    // vertex index.
    return MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(offset, 0, 0), Vec3f(0, -1, 0),
                     Vec3f(-1, 0, 0)},
                    {0, 1, 2, 3, 5, 4});
  };
  Prepared exact(mesh(0.0f));
  ASSERT_EQ(exact.decimator._vertices[0].PartnerCount, 1u);
  // Vertex 3 hands its face to vertex 0, which then has 1 + 1 = 2 faces and no partner left.
  exact.decimator.CollapseVertexCluster(0);
  EXPECT_EQ(exact.decimator._vertices[0].PartnerCount, 0u);
  EXPECT_EQ(exact.decimator._vertices[0].FaceCount, 2u);
  EXPECT_EQ(exact.decimator._vertices[3].FaceCount, 0u);
  EXPECT_EQ(exact.decimator._faces[1].Vertices[0], 0u);

  // An offset of 1e-9 is within the partner tolerance of 1e-5 but is not zero. The vertices are
  // partners, yet merging would move one of them, so they must stay apart.
  Prepared apart(mesh(1e-9f));
  ASSERT_EQ(apart.decimator._vertices[0].PartnerCount, 1u);
  apart.decimator.CollapseVertexCluster(0);
  EXPECT_EQ(apart.decimator._vertices[3].FaceCount, 1u);
  EXPECT_EQ(apart.decimator._vertices[0].PartnerCount, 1u);

  // Partners sharing a face would fold it onto itself. (The fill drops a face with two corners at
  // one point, so vertex 1 joins vertex 0 after it.)
  Prepared shared(MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {0, 1, 2}), 1.0,
                  [](PositionOnlyDecimation& d) { d._vertices[1].Position = d._vertices[0].Position; });
  ASSERT_EQ(shared.decimator._vertices[0].PartnerCount, 1u);
  shared.decimator.CollapseVertexCluster(0);
  // The merge is refused: vertex 1 still has its face and still stands at corner 1 of it.
  EXPECT_EQ(shared.decimator._vertices[1].FaceCount, 1u);
  EXPECT_EQ(shared.decimator._faces[0].Vertices[1], 1u);
}

TEST(PositionOnlyDecimationCollapse, RebuiltCoLocationListsLinkEveryMember) {
  Prepared s(Sphere(8, 6));
  // The edge brings vertices 3 and 4 and the second list adds vertex 5. Together they form one
  // group, in which each member lists the other two and not itself.
  s.decimator.RebuildCoLocationLists({DecimationEdge{3, 4, 0}}, {5});
  for (uint32_t v : {3u, 4u, 5u}) {
    ASSERT_TRUE(s.decimator.HasPartnerList(v));
    const std::span<const uint32_t> partners = s.decimator.Partners(v);
    std::set<uint32_t> others(partners.begin(), partners.end());
    std::set<uint32_t> expected{3, 4, 5};
    expected.erase(v);
    EXPECT_EQ(others, expected);
    EXPECT_EQ(s.decimator._vertices[v].PartnerCount, 2u);
  }
}

TEST(PositionOnlyDecimationMeshIO, OutputSignatureWindingAndScale) {
  MeshvaneMesh input = Sphere(8, 6), output;
  input.FrontFaceWindingOrder = 0;
  // Fills a channel that the output must not carry over: the check below expects channels 1 and up
  // to be empty.
  input.WedgeTexCoords[3].assign(input.WedgeIndices.size(), MeshvaneVector2<float>(1, 1));
  DecimationRun run;
  // The target equals the face count, so nothing collapses and only the conversion in and out is
  // tested, here at scale 2.
  run.Run(input, output, input.GetFaceCount(), 2.0);
  // Reversed on input and again on output: the stored corner order survives a run that removes
  // nothing (vertices are renumbered by the remap, so compare positions).
  ASSERT_EQ(output.WedgeIndices.size(), input.WedgeIndices.size());
  for (size_t w = 0; w < input.WedgeIndices.size(); ++w)
    EXPECT_EQ(output.VertexPositions[output.WedgeIndices[w]], input.VertexPositions[input.WedgeIndices[w]]);
  // Twice the input's positions in the decimator, divided back on output.
  EXPECT_EQ(run.decimator._vertices[0].Position.x, 2.0 * input.VertexPositions[0].x);
  const size_t wedges = output.WedgeIndices.size();
  // Attributes other than positions and normals are written as fixed values: material 0, smoothing
  // group 1, zero texture coordinates in channel 0 and the same tangent and binormal at each
  // corner.
  EXPECT_EQ(output.FaceMaterialIndices, std::vector<int32_t>(wedges / 3, 0));
  EXPECT_EQ(output.FaceSmoothingGroups, std::vector<uint32_t>(wedges / 3, 1));
  EXPECT_EQ(output.WedgeTexCoords[0], std::vector<MeshvaneVector2<float>>(wedges, MeshvaneVector2<float>(0, 0)));
  for (int t = 1; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) EXPECT_TRUE(output.WedgeTexCoords[t].empty());
  EXPECT_EQ(output.WedgeTangents, std::vector<Vec3f>(wedges, Vec3f(1, 0, 0)));
  EXPECT_EQ(output.WedgeBinormals, std::vector<Vec3f>(wedges, Vec3f(0, 1, 0)));
  for (size_t f = 0; f < wedges / 3; ++f) {
    // Normals are flat: the three corners of a face share one.
    EXPECT_EQ(output.WedgeNormals[3 * f], output.WedgeNormals[3 * f + 1]);
    EXPECT_EQ(output.WedgeNormals[3 * f], output.WedgeNormals[3 * f + 2]);
  }
}

TEST(PositionOnlyDecimationMeshIO, InputMayBeTheOutput) {
  MeshvaneMesh mesh = Sphere(16, 12);
  // Read before the run, which overwrites the same object with its result.
  const size_t faces = mesh.GetFaceCount();
  DecimationRun run;
  run.Run(mesh, mesh, uint32_t(faces / 2));
  EXPECT_LE(mesh.GetFaceCount(), faces / 2);
  EXPECT_TRUE(IsClosedManifold(mesh));
}
