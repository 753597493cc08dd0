#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "HoleFixtures.h"
#include "meshops/LoopTriangulation.h"
#include "MeshChecks.h"
#include "MessageLogCapture.h"
#include "TestMeshes.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec2f = MeshvaneVector2<float>;
using Color = MeshvaneColorRGBA<float>;

namespace {

class HoleClosingTest : public meshtest::LogTest {};

MeshvaneMesh MakeMeshOf(const holefixture::PlainMesh& plain) { return meshtest::MakeMesh(plain.positions, plain.corners); }

std::vector<uint32_t> FaceCorners(const MeshvaneMesh& mesh, uint32_t face) {
  return {mesh.WedgeIndices[3 * face], mesh.WedgeIndices[3 * face + 1], mesh.WedgeIndices[3 * face + 2]};
}

// Every wedge and face array the mesh has holds one entry per wedge or face.
void ExpectArraysInStep(const MeshvaneMesh& mesh) {
  const size_t wedges = mesh.WedgeIndices.size(), faces = wedges / 3;
  for (const auto* a : {&mesh.WedgeNormals, &mesh.WedgeTangents, &mesh.WedgeBinormals}) {
    EXPECT_TRUE(a->empty() || a->size() == wedges);
  }
  for (const auto& a : mesh.WedgeTexCoords) EXPECT_TRUE(a.empty() || a.size() == wedges);
  for (const auto& a : mesh.WedgeColors) EXPECT_TRUE(a.empty() || a.size() == wedges);
  EXPECT_TRUE(mesh.FaceMaterialIndices.empty() || mesh.FaceMaterialIndices.size() == faces);
  EXPECT_TRUE(mesh.FaceSmoothingGroups.empty() || mesh.FaceSmoothingGroups.size() == faces);
  EXPECT_TRUE(mesh.FaceSubMeshIndices.empty() || mesh.FaceSubMeshIndices.size() == faces);
}

TEST_F(HoleClosingTest, TriangleGetsAReversedTwin) {
  for (int32_t winding : {1, 0}) {
    MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    mesh.FrontFaceWindingOrder = winding;
    mesh.FaceMaterialIndices[0] = 3;
    mesh.FaceSmoothingGroups[0] = 5;
    EXPECT_EQ(mesh.CloseHoles(false, {}), 1u);
    ASSERT_EQ(mesh.GetFaceCount(), 2u);
    EXPECT_EQ(mesh.VertexPositions.size(), 3u);
    const std::vector<uint32_t> twin = FaceCorners(mesh, 1);
    EXPECT_EQ(std::set<uint32_t>(twin.begin(), twin.end()), (std::set<uint32_t>{0, 1, 2}));
    EXPECT_LT(meshtest::FaceNormal(mesh, 1).z, 0.0f);  // covers the back side
    EXPECT_EQ(mesh.FaceMaterialIndices[1], 3);
    EXPECT_EQ(mesh.FaceSmoothingGroups[1], 5u);
    // The new corners' normals face the way the mesh's own convention says the new face faces.
    Vec3f front;
    float area = 0;
    ASSERT_TRUE(mesh.GetFaceNormal(1, front, area, 0.0f));
    for (uint32_t w = 3; w < 6; ++w) {
      EXPECT_GT(mesh.WedgeNormals[w].Dot(front), 0.99f) << "winding " << winding;
      EXPECT_EQ(mesh.WedgeTexCoords[0][w], Vec2f(mesh.VertexPositions[mesh.WedgeIndices[w]].x,
                                                 mesh.VertexPositions[mesh.WedgeIndices[w]].y));
    }
    ExpectArraysInStep(mesh);
  }
}

TEST_F(HoleClosingTest, MeshWithoutNormalsKeepsThemEmpty) {
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  mesh.WedgeNormals.clear();
  EXPECT_EQ(mesh.CloseHoles(false, {}), 1u);
  EXPECT_TRUE(mesh.WedgeNormals.empty());
  EXPECT_EQ(mesh.WedgeTangents.size(), 6u);
  EXPECT_EQ(mesh.WedgeBinormals.size(), 6u);

  mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  mesh.WedgeNormals.clear();
  mesh.WedgeTangents.clear();
  mesh.WedgeBinormals.clear();
  EXPECT_EQ(mesh.CloseHoles(false, {}), 1u);
  EXPECT_EQ(mesh.GetFaceCount(), 2u);
  EXPECT_TRUE(mesh.WedgeNormals.empty() && mesh.WedgeTangents.empty() && mesh.WedgeBinormals.empty());
}

// A tetrahedron without its bottom face: one hole of three vertices, each loop edge on one of
// the three remaining faces, and each loop vertex touched by two of them.
MeshvaneMesh MakeOpenTetrahedron() {
  return meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 3, 0, 3, 2, 1, 2, 3});
}

TEST_F(HoleClosingTest, PatchTakesVotedFaceValuesAndAveragedRimCorners) {
  MeshvaneMesh mesh = MakeOpenTetrahedron();
  mesh.FaceMaterialIndices = {2, 5, 2};
  mesh.FaceSmoothingGroups = {7, 9, 9};
  mesh.FaceSubMeshIndices = {4, 4, 4};
  const Color faceColors[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}};
  const Vec2f faceUVs[3] = {{0, 0}, {1, 0}, {0, 1}};
  mesh.WedgeColors[1].resize(9);
  mesh.WedgeTexCoords[3].resize(9);
  for (uint32_t w = 0; w < 9; ++w) {
    mesh.WedgeColors[1][w] = faceColors[w / 3];
    mesh.WedgeTexCoords[3][w] = faceUVs[w / 3];
  }
  EXPECT_EQ(mesh.CloseHoles(false, {}), 1u);
  ASSERT_EQ(mesh.GetFaceCount(), 4u);
  EXPECT_EQ(mesh.FaceMaterialIndices[3], 2);
  EXPECT_EQ(mesh.FaceSmoothingGroups[3], 9u);
  EXPECT_EQ(mesh.FaceSubMeshIndices[3], 4u);
  EXPECT_TRUE(mesh.WedgeColors[0].empty());  // a channel the mesh lacks stays empty
  // Rim faces on the loop at each vertex: 0 -> faces 0 and 1, 1 -> faces 0 and 2, 2 -> faces 1 and 2.
  const uint32_t touching[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (uint32_t w = 9; w < 12; ++w) {
    const uint32_t v = mesh.WedgeIndices[w];
    const Color& a = faceColors[touching[v][0]];
    const Color& b = faceColors[touching[v][1]];
    EXPECT_EQ(mesh.WedgeColors[1][w],
              Color(0.5f * (a.r + b.r), 0.5f * (a.g + b.g), 0.5f * (a.b + b.b), 0.5f * (a.a + b.a)));
    const Vec2f& s = faceUVs[touching[v][0]];
    const Vec2f& t = faceUVs[touching[v][1]];
    EXPECT_EQ(mesh.WedgeTexCoords[3][w], Vec2f(0.5f * (s.x + t.x), 0.5f * (s.y + t.y)));
  }
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(mesh));
  ExpectArraysInStep(mesh);
}

TEST_F(HoleClosingTest, TiedVotesTakeTheSmallerValue) {
  MeshvaneMesh mesh = meshtest::MakeQuad();  // each face lies on two loop edges
  mesh.FaceMaterialIndices = {5, 2};
  mesh.FaceSmoothingGroups = {8, 16};
  EXPECT_EQ(mesh.CloseHoles(false, {}), 1u);
  ASSERT_EQ(mesh.GetFaceCount(), 4u);
  EXPECT_EQ(mesh.FaceMaterialIndices, (std::vector<int32_t>{5, 2, 2, 2}));
  EXPECT_EQ(mesh.FaceSmoothingGroups, (std::vector<uint32_t>{8, 16, 8, 8}));
}

// The sphere without the faces around `count` vertices at least three edges apart from each
// other, so that every hole is a separate loop of 5 or 6 vertices.
MeshvaneMesh MakeSphereWithHoles(uint32_t count, uint32_t seed) {
  MeshvaneMesh mesh = meshtest::MakeSphere(2);
  const uint32_t vertexCount = mesh.GetVertexCount();
  std::vector<std::set<uint32_t>> neighbours(vertexCount);
  for (uint32_t w = 0; w < mesh.GetWedgeCount(); ++w) {
    neighbours[mesh.WedgeIndices[w]].insert(mesh.WedgeIndices[w - w % 3 + (w + 1) % 3]);
  }
  std::mt19937 random(seed);
  std::vector<uint8_t> blocked(vertexCount, 0);
  IndexSet faces;
  for (uint32_t found = 0; found < count;) {
    const uint32_t v = random() % vertexCount;
    if (blocked[v]) continue;
    ++found;
    for (uint32_t n : neighbours[v]) {
      blocked[n] = 1;
      for (uint32_t m : neighbours[n]) blocked[m] = 1;
    }
    for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
      const std::vector<uint32_t> corners = FaceCorners(mesh, f);
      if (std::find(corners.begin(), corners.end(), v) != corners.end()) faces.Insert(f);
    }
  }
  mesh.RemoveFaceSet(faces);
  return mesh;
}

TEST_F(HoleClosingTest, SphereWithTenHolesBecomesClosedWithOutwardPatches) {
  for (bool dihedral : {false, true}) {
    MeshvaneMesh mesh = MakeSphereWithHoles(10, 7);
    const uint32_t openFaceCount = mesh.GetFaceCount();
    EXPECT_FALSE(meshtest::IsClosedAndConsistent(mesh));
    EXPECT_EQ(mesh.CloseHoles(dihedral, {}), 10u);
    EXPECT_TRUE(meshtest::IsClosedAndConsistent(mesh)) << "dihedral " << dihedral;
    EXPECT_EQ(mesh.GetFaceCount(), 300u);  // a hole of n vertices loses n faces and gets n - 2
    for (uint32_t f = openFaceCount; f < mesh.GetFaceCount(); ++f) {
      const Vec3f centre = (mesh.VertexPositions[mesh.WedgeIndices[3 * f]] +
                            mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]] +
                            mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]]);
      EXPECT_GT(meshtest::FaceNormal(mesh, f).Dot(centre), 0.0f) << "face " << f;
      for (uint32_t k = 0; k < 3; ++k) EXPECT_GT(mesh.WedgeNormals[3 * f + k].Dot(centre), 0.0f);
    }
    EXPECT_TRUE(mesh.IsValid());
  }
}

// Holes are found on the mesh as its positions join it. Open edges that other faces have at the
// same positions (an unwelded seam, a face repeated over itself) are no hole and stay open, told
// with their reason as far as they are edges of the faces there before; the hole beside them, or
// the hole an unwelded seam runs through, closes, and nothing is left open by position.
TEST_F(HoleClosingTest, SeamsAreNoHolesAndTheHolesAcrossThemClose) {
  struct Case {
    const char* name;
    std::vector<Vec3f> positions;
    std::vector<uint32_t> corners;
    uint32_t closed;
    uint32_t faces;                        // after closing
    std::vector<uint32_t> edgesOnOtherFaces;  // per run told of
  };
  const Case cases[] = {
      {"welded quad: a hole", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}, 1, 4, {}},
      // At the two ends of the seam the rim faces hold different vertices, and the patch takes one
      // of them: the seam and one rim edge of each triangle stay open by index (and two patch
      // edges, which belong to no loop of the mesh).
      {"quad of two unwelded triangles: the same hole",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       {0, 1, 2, 3, 4, 5},
       1,
       4,
       {2, 2}},
      {"triangle repeated over itself", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {0, 1, 2, 3, 4, 5}, 0, 2, {3, 3}},
      {"repeated triangle beside a triangle",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
       {0, 1, 2, 3, 4, 5, 6, 7, 8},
       1,
       4,
       {3, 3}},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = meshtest::MakeMesh(c.positions, c.corners);
    std::vector<HoleLeftOpen> leftOpen;
    EXPECT_EQ(mesh.CloseHoles(false, {}, leftOpen), c.closed) << c.name;
    EXPECT_EQ(mesh.GetFaceCount(), c.faces) << c.name;
    std::vector<uint32_t> told;
    for (const HoleLeftOpen& hole : leftOpen) {
      EXPECT_EQ(hole.reason, HoleLeftOpenReason::EdgesOnOtherFaces) << c.name;
      told.push_back(hole.edgeCount);
    }
    EXPECT_EQ(told, c.edgesOnOtherFaces) << c.name;
    EXPECT_LE(std::accumulate(told.begin(), told.end(), 0u), meshtest::OpenEdgeCount(mesh)) << c.name;
    if (c.closed > 0) {
      EXPECT_EQ(meshtest::WeldedOpenEdgeCount(mesh), 0u) << c.name;
    }
    EXPECT_EQ(meshtest::WeldedNonManifoldEdgeCount(mesh), 0u) << c.name;
    ExpectArraysInStep(mesh);
  }
}

// An open half pipe like a refined cylinder of CGAL's data: its loop runs along two straight rim
// lines, so a fan would put collinear points into faces without area. It closes into a solid:
// no open edge, no face without area, no edge with a third face.
TEST_F(HoleClosingTest, OpenHalfPipeWithStraightRimsClosesWithoutFlatFaces) {
  for (bool dihedral : {false, true}) {
    MeshvaneMesh mesh = MakeMeshOf(holefixture::OpenHalfPipe(12, 16, false));
    ASSERT_EQ(meshtest::OpenEdgeCount(mesh), 2u * 12u + 2u * 16u);
    std::vector<HoleLeftOpen> leftOpen;
    EXPECT_EQ(mesh.CloseHoles(dihedral, {}, leftOpen), 1u);
    EXPECT_TRUE(leftOpen.empty());
    EXPECT_TRUE(meshtest::IsClosedAndConsistent(mesh)) << "dihedral " << dihedral;
    EXPECT_EQ(meshtest::ZeroAreaFaceCount(mesh), 0u) << "dihedral " << dihedral;
    EXPECT_EQ(meshtest::WeldedNonManifoldEdgeCount(mesh), 0u) << "dihedral " << dihedral;
    for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
      const Vec3f& a = mesh.VertexPositions[mesh.WedgeIndices[3 * f]];
      EXPECT_FALSE(IsFlatTriangle(a, mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]],
                                  mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]]))
          << "face " << f;
    }
    ExpectArraysInStep(mesh);
  }
}

// Five faces wound against each other (a soup a random search found): the loop search merges
// their open chains into one walk 5, 3, 1, 5, 6, 3, 2 that passes 5 and 3 twice. It is handled as
// the loops it is made of, 3, 1, 5, 6 (every fill of which needs an edge the soup has) and the
// chain 5, 3, 2 (whose ends do not meet), and no patch face takes a vertex twice; taken whole it
// would be one chain of six edges. Of the other two walks the loop 6, 4, 0 closes and the chain
// 5, 0, 1, 6, 2 does not meet.
TEST_F(HoleClosingTest, LoopThroughAVertexTwiceIsClosedAsTheLoopsItJoins) {
  MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {4, 0, 1}, {1, 3, 0}, {3, 4, 2}, {0, 2, 4}, {5, 2, 0}, {2, 1, 5}},
                                         {2, 6, 5, 5, 1, 0, 1, 3, 6, 0, 4, 6, 5, 2, 3});
  BoundaryLoopList loops;
  ASSERT_TRUE(mesh.GetBoundaryLoops(loops, {}));
  ASSERT_TRUE(std::any_of(loops.begin(), loops.end(), [](const std::vector<uint32_t>& loop) {
    return std::set<uint32_t>(loop.begin(), loop.end()).size() < loop.size();
  }));
  const uint32_t faceCount = mesh.GetFaceCount();
  std::vector<HoleLeftOpen> leftOpen;
  EXPECT_EQ(mesh.CloseHoles(false, {}, leftOpen), 1u);
  std::vector<std::pair<HoleLeftOpenReason, uint32_t>> reasons;
  for (const HoleLeftOpen& hole : leftOpen) reasons.emplace_back(hole.reason, hole.edgeCount);
  EXPECT_EQ(reasons, (std::vector<std::pair<HoleLeftOpenReason, uint32_t>>{
                         {HoleLeftOpenReason::EveryFillUsesAnEdge, 4},
                         {HoleLeftOpenReason::ChainNotClosed, 2},
                         {HoleLeftOpenReason::ChainNotClosed, 4}}));
  EXPECT_EQ(mesh.GetFaceCount(), faceCount + 1);
  for (uint32_t f = faceCount; f < mesh.GetFaceCount(); ++f) {
    const std::vector<uint32_t> c = FaceCorners(mesh, f);
    EXPECT_TRUE(c[0] != c[1] && c[1] != c[2] && c[0] != c[2]) << "face " << f;
  }
  EXPECT_EQ(meshtest::ZeroAreaFaceCount(mesh), 0u);
}

TEST_F(HoleClosingTest, ClosedOrInvalidMeshIsLeftAlone) {
  const MeshvaneMesh sphere = meshtest::MakeSphere(1);
  MeshvaneMesh mesh = sphere;
  uint32_t reports = 0;
  EXPECT_EQ(mesh.CloseHoles(false, [&](float) { ++reports; }), 0u);
  EXPECT_EQ(reports, 0u);
  EXPECT_EQ(mesh.WedgeIndices, sphere.WedgeIndices);
  EXPECT_EQ(mesh.WedgeNormals, sphere.WedgeNormals);

  MeshvaneMesh bad = MakeOpenTetrahedron();
  bad.WedgeIndices[8] = 17;
  EXPECT_EQ(bad.CloseHoles(false, {}), 0u);
  EXPECT_EQ(bad.GetFaceCount(), 3u);
}

TEST_F(HoleClosingTest, ProgressRunsFromTheSearchThroughEveryLoop) {
  // A quad (a loop of 4) and a hexagon fan (a loop of 6), apart from each other.
  std::vector<Vec3f> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 0}};
  std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
  for (uint32_t k = 0; k < 6; ++k) {
    const float a = 1.0471976f * float(k);
    positions.push_back(Vec3f(5 + std::cos(a), std::sin(a), 0));
    indices.insert(indices.end(), {4, 5 + k, 5 + (k + 1) % 6});
  }
  MeshvaneMesh mesh = meshtest::MakeMesh(positions, indices);
  std::vector<float> reports;
  EXPECT_EQ(mesh.CloseHoles(false, [&](float p) { reports.push_back(p); }), 2u);
  EXPECT_EQ(mesh.GetFaceCount(), 8u + 2u + 4u);
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_GE(reports.front(), 0.0f);
  EXPECT_LE(reports.back(), 0.905f + 1e-6f);
  EXPECT_NE(std::find(reports.begin(), reports.end(), 0.05f), reports.end());
  // The second loop starts after 4 or 6 of the 10 loop vertices.
  const float second[2] = {0.4f * 0.95f + 0.05f, 0.6f * 0.95f + 0.05f};
  EXPECT_TRUE(std::find(reports.begin(), reports.end(), second[0]) != reports.end() ||
              std::find(reports.begin(), reports.end(), second[1]) != reports.end());
}



// No two faces of the mesh have the same three corners (in any order).
bool NoFaceRepeatsAnother(const MeshvaneMesh& mesh) {
  std::set<std::vector<uint32_t>> seen;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    std::vector<uint32_t> corners = FaceCorners(mesh, f);
    std::sort(corners.begin(), corners.end());
    if (!seen.insert(corners).second) return false;
  }
  return true;
}

TEST_F(HoleClosingTest, EarStandingIntoTheHoleIsNotCopied) {
  for (float apex : {0.5f, 0.6f, 1.0f}) {
    for (bool dihedral : {false, true}) {
      MeshvaneMesh mesh = MakeMeshOf(holefixture::RingWithStandingEar(apex));
      const std::pair<uint32_t, uint32_t> earEdge(holefixture::kEarBase0, holefixture::kEarBase1);
      ASSERT_EQ(meshtest::EdgeUses(mesh)[earEdge], std::make_pair(1u, 1u));
      EXPECT_EQ(mesh.CloseHoles(dihedral, {}), 2u);  // the outer rim and the hole
      EXPECT_EQ(meshtest::EdgeUses(mesh)[earEdge], std::make_pair(1u, 1u)) << apex << " dihedral " << dihedral;
      EXPECT_TRUE(meshtest::IsClosedAndConsistent(mesh)) << apex << " dihedral " << dihedral;
      EXPECT_TRUE(NoFaceRepeatsAnother(mesh)) << apex << " dihedral " << dihedral;
      EXPECT_EQ(mesh.GetFaceCount(), 13u + 2u + 7u);  // the ring and ear, the outer square, 9 - 2 for the hole
      ExpectArraysInStep(mesh);
    }
  }
}

TEST_F(HoleClosingTest, LoopWithoutAUsableTriangulationStaysOpen) {
  for (bool dihedral : {false, true}) {
    MeshvaneMesh mesh = MakeMeshOf(holefixture::OpenCubeWithBridgedDiagonals());
    const MeshvaneMesh before = mesh;
    std::vector<HoleLeftOpen> leftOpen;
    EXPECT_EQ(mesh.CloseHoles(dihedral, {}, leftOpen), 0u);  // found, but left open
    ASSERT_EQ(leftOpen.size(), 1u);
    EXPECT_EQ(leftOpen[0].reason, HoleLeftOpenReason::EveryFillUsesAnEdge);
    EXPECT_EQ(leftOpen[0].edgeCount, 4u);
    EXPECT_EQ(mesh.WedgeIndices, before.WedgeIndices);
    EXPECT_EQ(mesh.WedgeNormals, before.WedgeNormals);
    EXPECT_EQ(mesh.FaceMaterialIndices, before.FaceMaterialIndices);
  }
}

// Per face, how many of its edges no other face shares.
std::vector<uint32_t> OpenEdgesPerFace(const MeshvaneMesh& mesh) {
  const auto uses = meshtest::EdgeUses(mesh);
  std::vector<uint32_t> open(mesh.GetFaceCount(), 0);
  for (uint32_t w = 0; w < 3 * mesh.GetFaceCount(); ++w) {
    const auto use = uses.at(std::minmax(mesh.WedgeIndices[w], mesh.WedgeIndices[w - w % 3 + (w + 1) % 3]));
    open[w / 3] += use.first + use.second == 1;
  }
  return open;
}

// Cuts a hole of up to `size` faces, grown face by face from a random seed and kept apart from
// the holes already cut, whose rim passes no vertex twice. Growing in random order leaves jagged
// rims: faces with two open edges (ears) and faces with one open edge whose third corner lies on
// the same rim. False, with the mesh unchanged, when the hole grown does not qualify.
bool CutJaggedHole(MeshvaneMesh& mesh, std::mt19937& random, uint32_t size) {
  const uint32_t faceCount = mesh.GetFaceCount();
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> facesOfEdge;
  for (uint32_t w = 0; w < 3 * faceCount; ++w) {
    facesOfEdge[std::minmax(mesh.WedgeIndices[w], mesh.WedgeIndices[w - w % 3 + (w + 1) % 3])].push_back(w / 3);
  }
  // Holes stay apart: no face of a new hole touches a vertex on an open edge.
  std::set<uint32_t> rimVertices;
  for (const auto& [edge, faces] : facesOfEdge) {
    if (faces.size() == 1) rimVertices.insert({edge.first, edge.second});
  }
  auto touchesRim = [&](uint32_t f) {
    for (uint32_t v : FaceCorners(mesh, f)) {
      if (rimVertices.count(v)) return true;
    }
    return false;
  };
  const uint32_t seed = random() % faceCount;
  if (touchesRim(seed)) return false;
  std::set<uint32_t> region{seed};
  std::vector<uint32_t> frontier;
  auto addNeighbours = [&](uint32_t f) {
    const std::vector<uint32_t> c = FaceCorners(mesh, f);
    for (uint32_t k = 0; k < 3; ++k) {
      for (uint32_t g : facesOfEdge[std::minmax(c[k], c[(k + 1) % 3])]) {
        if (!region.count(g) && !touchesRim(g)) frontier.push_back(g);
      }
    }
  };
  addNeighbours(seed);
  while (region.size() < size && !frontier.empty()) {
    const size_t pick = random() % frontier.size();
    const uint32_t f = frontier[pick];
    frontier.erase(frontier.begin() + pick);
    if (region.insert(f).second) addNeighbours(f);
  }
  MeshvaneMesh cut = mesh;
  IndexSet faces;
  for (uint32_t f : region) faces.Insert(f);
  cut.RemoveFaceSet(faces);
  // Every rim vertex on exactly two open edges: one simple loop per hole.
  std::map<uint32_t, uint32_t> openEdgesAt;
  for (const auto& [edge, use] : meshtest::EdgeUses(cut)) {
    if (use.first + use.second == 1) {
      ++openEdgesAt[edge.first];
      ++openEdgesAt[edge.second];
    }
  }
  for (const auto& [vertex, count] : openEdgesAt) {
    if (count != 2) return false;
  }
  mesh = std::move(cut);
  return true;
}

// Holes with jagged rims in a rough closed mesh: after closing, no open edge remains and no edge
// has more than two faces, whichever weighting.
TEST_F(HoleClosingTest, JaggedHolesCloseWithEveryEdgeOnTwoFaces) {
  std::mt19937 random(2024);
  uint32_t ears = 0, closingRimFaces = 0;
  for (uint32_t sample = 0; sample < 24; ++sample) {
    // A rough surface, as a scan gives: on a smooth one the ears lie flat and no search wants
    // to copy them.
    MeshvaneMesh open = meshtest::MakeSphere(3);
    std::uniform_real_distribution<float> roughness(0.75f, 1.25f);
    for (Vec3f& p : open.VertexPositions) p = p * roughness(random);
    uint32_t holes = 0;
    for (uint32_t attempt = 0; attempt < 200 && holes < 4; ++attempt) {
      holes += CutJaggedHole(open, random, 6 + random() % 30);
    }
    ASSERT_EQ(holes, 4u);
    // What makes these rims hard: ears, and faces with one open edge whose third corner is on a rim.
    std::set<uint32_t> rim;
    for (const auto& [edge, use] : meshtest::EdgeUses(open)) {
      if (use.first + use.second == 1) rim.insert({edge.first, edge.second});
    }
    const std::vector<uint32_t> openEdges = OpenEdgesPerFace(open);
    for (uint32_t f = 0; f < open.GetFaceCount(); ++f) {
      const std::vector<uint32_t> c = FaceCorners(open, f);
      ears += openEdges[f] == 2;
      closingRimFaces += openEdges[f] == 1 && rim.count(c[0]) && rim.count(c[1]) && rim.count(c[2]);
    }
    for (bool dihedral : {false, true}) {
      MeshvaneMesh mesh = open;
      EXPECT_GE(mesh.CloseHoles(dihedral, {}), 4u);  // a hole around an island of faces has two loops
      EXPECT_TRUE(meshtest::IsClosedAndConsistent(mesh)) << "sample " << sample << " dihedral " << dihedral;
      EXPECT_LE(meshtest::MaximumFacesPerEdge(mesh), 2u) << "sample " << sample << " dihedral " << dihedral;
      EXPECT_TRUE(mesh.IsValid());
    }
  }
  EXPECT_GT(ears, 24u);
  EXPECT_GT(closingRimFaces, 24u);
}

}  // namespace
