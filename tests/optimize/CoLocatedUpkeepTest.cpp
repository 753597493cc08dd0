// The co-located partner lists and vertex moves after a seam collapse: prune, rebuild and move,
// over the case list of each, in both template variants where the variant matters.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DecimatorRecords.h"

using namespace decimatortest;

namespace {

// A 6 x 6 grid of unit quads with its topology set up: 49 vertices, none with partners.
template <class D>
void SetUpGrid(D& d) {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(6, positions, faces);
  Fill(d, positions, faces);
  SetUpTopology(d);
}

// An n x n grid set up for collapsing, with random attribute values.
template <class D>
void SetUpGridForCollapse(D& d, uint32_t n) {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(n, positions, faces);
  Fill(d, positions, faces);
  SetUpWithRandomAttributes(d, 11);
}

std::vector<uint32_t> Versions(const MeshDecimationBase& d) {
  std::vector<uint32_t> v;
  for (const DecimationFace& f : d._faces) v.push_back(f.Version);
  return v;
}

template <class D>
std::vector<double> AttributesOf(const D& d, uint32_t v) {
  return std::vector<double>(d.VertexAttributes(v), d.VertexAttributes(v) + D::kAttributeCount);
}


template <class T>
class VertexMoves : public ::testing::Test {};
TYPED_TEST_SUITE(VertexMoves, Variants);

// Every id of `group` but v, ascending.
std::vector<uint32_t> OthersOf(std::vector<uint32_t> group, uint32_t v) {
  std::erase(group, v);
  return group;
}

}  // namespace

TEST(CoLocatedUpkeep, RebuiltListsAreAscendingWhateverCameBefore) {
  // The pairing takes the first match in list order, so a rebuilt list must not depend on a
  // container's iteration order, nor on how large the groups before it were.
  // 7 is in a pair and unpaired, 40 in two pairs: each is one member.
  const std::vector<DecimationEdge> pairs = {{40, 7, 0}, {12, 3, 0}, {40, 9, 0}};
  const std::vector<uint32_t> unpaired = {25, 7};
  const std::vector<uint32_t> group = {3, 7, 9, 12, 25, 40};

  PositionOnlyDecimation fresh, used;
  SetUpGrid(fresh);
  SetUpGrid(used);
  std::vector<DecimationEdge> large;
  for (uint32_t v = 0; v + 1 < 48; v += 2) large.push_back({v, v + 1, 0});
  used.RebuildCoLocationLists(large, {48});
  for (PositionOnlyDecimation* d : {&fresh, &used}) {
    d->RebuildCoLocationLists(pairs, unpaired);
    for (uint32_t v : group) {
      EXPECT_EQ(PartnerList(*d, v), OthersOf(group, v)) << v;
      EXPECT_EQ(d->_vertices[v].PartnerCount, group.size() - 1) << v;
    }
  }
}

TEST(CoLocatedUpkeep, PruneDropsPartnersWithoutFacesInPlaceAndKeepsTheList) {
  PositionOnlyDecimation d;
  SetUpGrid(d);
  const uint32_t listsBefore = d.CoLocatedListCount();
  const size_t poolBefore = d._coLocatedPartnerIds.size();

  // Without partners: nothing, and no list is made.
  d.PruneCoLocatedVertices(DecimationEdge{20, 21, 0});
  EXPECT_FALSE(d.HasPartnerList(20));
  EXPECT_EQ(d.CoLocatedListCount(), listsBefore);
  EXPECT_EQ(d._coLocatedPartnerIds.size(), poolBefore);

  // The others keep their order and their place in the pool; only the edge's kept end changes.
  const std::vector<uint32_t> partners = {30, 11, 40, 2};
  d.SetPartnerList(20, partners);
  d.SetPartnerList(11, std::vector<uint32_t>{20, 2});
  const uint32_t offset = d._coLocationSlots[20].Offset;
  d._vertices[11].FaceCount = 0;
  d._vertices[2].FaceCount = 0;
  d.PruneCoLocatedVertices(DecimationEdge{20, 11, 0});
  EXPECT_EQ(PartnerList(d, 20), (std::vector<uint32_t>{30, 40}));
  EXPECT_EQ(d._vertices[20].PartnerCount, 2u);
  EXPECT_EQ(d._coLocationSlots[20].Offset, offset);
  EXPECT_EQ(PartnerList(d, 11), (std::vector<uint32_t>{20, 2}));

  // Pruned to nothing: the list stays, empty.
  d._vertices[30].FaceCount = 0;
  d._vertices[40].FaceCount = 0;
  d.PruneCoLocatedVertices(DecimationEdge{20, 30, 0});
  EXPECT_TRUE(d.HasPartnerList(20));
  EXPECT_EQ(d._vertices[20].PartnerCount, 0u);
  EXPECT_TRUE(PartnerList(d, 20).empty());
  EXPECT_EQ(d.CoLocatedListCount(), listsBefore + 2);
}

TEST(CoLocatedUpkeep, RebuildLinksTheCollapsedEndsAndTheUnpairedAndLeavesOthers) {
  // The edge {k, e} collapsed, u unpaired: all three are one group, e too though it lost its
  // faces; the next prune of k drops e and keeps u.
  Geometric d;
  SetUpGridForCollapse(d, 6);
  const uint32_t k = 8, e = 9, u = 30, outside = 31;
  d.SetPartnerList(outside, std::vector<uint32_t>{u});
  uint32_t face = 0;
  while (!(d._faces[face].Vertices[0] == k && d._faces[face].Vertices[1] == e)) ++face;
  d.CollapseEdge(DecimationEdge{k, e, face}, d._vertices[k].Position);
  ASSERT_EQ(d._vertices[e].FaceCount, 0u);
  d.RebuildCoLocationLists({DecimationEdge{k, e, face}}, {u});
  EXPECT_EQ(PartnerList(d, k), (std::vector<uint32_t>{e, u}));
  EXPECT_EQ(PartnerList(d, e), (std::vector<uint32_t>{k, u}));
  EXPECT_EQ(PartnerList(d, u), (std::vector<uint32_t>{k, e}));
  EXPECT_EQ(PartnerList(d, outside), (std::vector<uint32_t>{u}));
  d.PruneCoLocatedVertices(DecimationEdge{k, e, face});
  EXPECT_EQ(PartnerList(d, k), (std::vector<uint32_t>{u}));
  EXPECT_EQ(PartnerList(d, e), (std::vector<uint32_t>{k, u}));
}

TYPED_TEST(VertexMoves, AVertexMovesWithItsLiveFacesAndDropsItsRemovedOnes) {
  TypeParam d;
  SetUpGridForCollapse(d, 4);
  const uint32_t v = 12;  // interior: six faces
  std::vector<VertexFaceRef> live = AdjacencyOf(d, v);
  ASSERT_EQ(live.size(), 6u);
  d._faces[live[1].Face].IsRemoved = true;
  d._faces[live[4].Face].IsRemoved = true;
  const uint32_t removedFace = live[1].Face, removedVersion = d._faces[removedFace].Version;
  live.erase(live.begin() + 4);
  live.erase(live.begin() + 1);
  const DecimationVertexCore before = d._vertices[v];
  const size_t adjacency = d._vertexFaces.size(), queued = d._taskQueue.Size();
  const DecimationVector target(2.25, 1.5, 0.5);
  auto expected = AttributesOf(d, v);
  if constexpr (TypeParam::kAttributeAware)
    d._vertexQuadrics[v].OptimalAttributes(target, expected.data(), d._parameters.attributeWeights.data());

  d.MoveVerticesTo({v}, target);
  EXPECT_EQ(d._vertices[v].Position, target);
  EXPECT_EQ(AttributesOf(d, v), expected);
  EXPECT_EQ(AdjacencyOf(d, v), live);
  EXPECT_EQ(d._vertices[v].AdjacencyOffset, before.AdjacencyOffset);
  EXPECT_EQ(d._vertexFaces.size(), adjacency);
  EXPECT_EQ(d._taskQueue.Size(), queued + live.size());
  EXPECT_EQ(d._faces[live[0].Face].Version, 2u);
  EXPECT_EQ(d._faces[live[1].Face].PlaneOffset, d._faces[live[1].Face].Normal.Dot(target));
  EXPECT_EQ(d._faces[AdjacencyOf(d, 7)[0].Face].Version, 1u);  // a face away from v
  EXPECT_EQ(d._faces[removedFace].Version, removedVersion);
}

TYPED_TEST(VertexMoves, EmptyListsFacelessVerticesAndRepeatedMoves) {
  TypeParam d;
  SetUpGridForCollapse(d, 4);
  const std::vector<uint32_t> versions = Versions(d);
  const size_t adjacency = d._vertexFaces.size(), queued = d._taskQueue.Size();
  d.MoveVerticesTo({}, DecimationVector(9, 9, 9));
  EXPECT_EQ(Versions(d), versions);
  EXPECT_EQ(d._taskQueue.Size(), queued);

  // A vertex without faces: only its position (and, solved, its attribute values) change.
  const uint32_t faceless = 0;
  d._vertices[faceless].FaceCount = 0;
  const DecimationVector far(-3, -4, 0);
  auto expected = AttributesOf(d, faceless);
  if constexpr (TypeParam::kAttributeAware)
    d._vertexQuadrics[faceless].OptimalAttributes(far, expected.data(), d._parameters.attributeWeights.data());
  d.MoveVerticesTo({faceless}, far);
  EXPECT_EQ(d._vertices[faceless].Position, far);
  EXPECT_EQ(AttributesOf(d, faceless), expected);
  EXPECT_EQ(d._vertices[faceless].FaceCount, 0u);
  EXPECT_EQ(d._vertices[faceless].AdjacencyOffset, adjacency);
  EXPECT_EQ(Versions(d), versions);

  // Two moved corners of one face, and one vertex listed twice: a push per moved corner, except
  // that a face both corners reach is left with two corners at one point and goes instead.
  const uint32_t a = 12, b = 13;
  const DecimationVector target = (d._vertices[a].Position + d._vertices[b].Position) / 2.0;
  const uint32_t liveBefore = d._subMeshInfos[0].FaceCount;
  EXPECT_EQ(d.MoveVerticesTo({a, b, b}, target), 2u);
  std::vector<uint32_t> expectedVersions = versions;
  for (uint32_t f = 0; f < d._faces.size(); ++f) {
    const uint32_t* c = d._faces[f].Vertices;
    const bool both = (c[0] == a || c[1] == a || c[2] == a) && (c[0] == b || c[1] == b || c[2] == b);
    EXPECT_EQ(d._faces[f].IsRemoved, both) << f;
    for (int i = 0; i < 3; ++i) expectedVersions[f] += both ? (c[i] == a) : (c[i] == a) + 2 * (c[i] == b);
  }
  EXPECT_EQ(Versions(d), expectedVersions);
  EXPECT_EQ(d._subMeshInfos[0].FaceCount, liveBefore - 2);
  EXPECT_EQ(d._vertexFaces.size(), adjacency);
}

TYPED_TEST(VertexMoves, AFaceLeftOnALineStoresNoAreaAndKeepsItsPlane) {
  // Two cases: a half cross length below 1e-5, and a needle whose half cross length of 5e-5 is above
  // it while its edges from the moved corner come out exactly opposite once normalised.
  struct Case {
    const char* name;
    DecimationVector a, b;
  };
  const Case cases[] = {{"small", {-1, 1, 0}, {1, -1 + 1e-5, 0}}, {"needle", {1e6, 0, 0}, {-1e6, 1e-10, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam d;
    SetUpForCollapse(d, {{0, 1, 0}, c.a, c.b}, {{0, 1, 2}});
    const DecimationFace before = d._faces[0];
    ASSERT_GT(before.Area, 1e-5);
    const DecimationVector target(0, 0, 0);
    const double halfCross = (c.a - target).Cross(c.b - target).Length() / 2;
    const double componentArea = d._subMeshInfos[0].Area;
    d.MoveVerticesTo({0}, target);
    EXPECT_EQ(d._faces[0].Area, 0.0);
    EXPECT_EQ(d._faces[0].Normal, before.Normal);
    EXPECT_EQ(d._faces[0].PlaneOffset, before.PlaneOffset);
    EXPECT_EQ(d._faces[0].Version, before.Version + 1);
    EXPECT_EQ(d._subMeshInfos[0].Area, componentArea - before.Area + halfCross);
    EXPECT_EQ(d._vertices[0].FaceCount, 1u);
  }
}
