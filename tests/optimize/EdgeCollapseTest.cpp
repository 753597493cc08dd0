// The edge collapse of the shared base in both template variants at N = 5: the faces it removes,
// reshapes and re-queues, the kept end's adjacency, the counters, the skin blend, the border-plane
// lists, and the quadric and attribute step of each variant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DecimatorRecords.h"

using namespace decimatortest;

namespace {


template <class T>
class EdgeCollapse : public ::testing::Test {};
TYPED_TEST_SUITE(EdgeCollapse, Variants);

uint32_t FaceHolding(const MeshDecimationBase& d, uint32_t a, uint32_t b) {
  for (uint32_t f = 0; f < d._faces.size(); ++f) {
    const uint32_t* v = d._faces[f].Vertices;
    if ((v[0] == a || v[1] == a || v[2] == a) && (v[0] == b || v[1] == b || v[2] == b)) return f;
  }
  ADD_FAILURE() << "no face holds " << a << " and " << b;
  return 0;
}

bool Holds(const DecimationFace& face, uint32_t v) {
  return face.Vertices[0] == v || face.Vertices[1] == v || face.Vertices[2] == v;
}

template <class D>
bool SameQuadric(const D& d, uint32_t a, uint32_t b) {
  return std::memcmp(&d._vertexQuadrics[a], &d._vertexQuadrics[b], sizeof(d._vertexQuadrics[a])) == 0;
}

struct Mesh {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
};

Mesh SharedCube() {
  Mesh m;
  Cube(false, m.positions, m.faces);
  return m;
}

Mesh GridMesh(uint32_t n) {
  Mesh m;
  GridRecords(n, m.positions, m.faces);
  return m;
}

// Three faces on the edge (0, 1), and one more face at vertex 1.
Mesh Fin() {
  return {{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}, {2, 1, 0}},
          {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 5, 2}}};
}

}  // namespace

TYPED_TEST(EdgeCollapse, RemovesTheFacesHoldingBothEndsAndReshapesTheRest) {
  struct Case {
    const char* name;
    Mesh mesh;
    uint32_t kept, removed, faces;
  };
  const Case cases[] = {
      {"interior edge of a closed mesh", SharedCube(), 1, 0, 2},
      {"border edge", GridMesh(3), 1, 2, 1},
      {"edge of three faces", Fin(), 0, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam d;
    SetUpForCollapse(d, c.mesh.positions, c.mesh.faces);
    const uint32_t k = c.kept, r = c.removed;
    const DecimationVector target = (d._vertices[k].Position + d._vertices[r].Position) / 2.0;
    const std::vector<VertexFaceRef> keptBefore = AdjacencyOf(d, k), removedBefore = AdjacencyOf(d, r);
    const std::vector<DecimationFace> facesBefore = d._faces;
    const size_t adjacencyBefore = d._vertexFaces.size();
    const uint32_t keptOffset = d._vertices[k].AdjacencyOffset;
    const uint32_t componentFaces = d._subMeshInfos[0].FaceCount;
    const size_t queued = d._taskQueue.Size();

    EXPECT_EQ(d.CollapseEdge(DecimationEdge{k, r, FaceHolding(d, k, r)}, target), c.faces);

    // The survivors of K's block, then those of R's, each re-pointed to K and re-queued once.
    std::vector<VertexFaceRef> expected;
    for (const std::vector<VertexFaceRef>* block : {&keptBefore, &removedBefore})
      for (const VertexFaceRef& ref : *block)
        if (!Holds(facesBefore[ref.Face], k) || !Holds(facesBefore[ref.Face], r)) expected.push_back(ref);
    EXPECT_EQ(AdjacencyOf(d, k), expected);
    // Longer than K's old block, it stays where it was appended; else it is copied back.
    const bool appended = expected.size() > keptBefore.size();
    EXPECT_EQ(d._vertices[k].AdjacencyOffset, appended ? adjacencyBefore : keptOffset);
    EXPECT_EQ(d._vertexFaces.size(), adjacencyBefore + (appended ? expected.size() : 0));
    EXPECT_EQ(d._taskQueue.Size(), queued + expected.size());
    for (uint32_t f = 0; f < d._faces.size(); ++f) {
      const DecimationFace& face = d._faces[f];
      const bool spanned = Holds(facesBefore[f], k) && Holds(facesBefore[f], r);
      const bool touched = Holds(facesBefore[f], k) || Holds(facesBefore[f], r);
      EXPECT_EQ(face.IsRemoved, spanned) << f;
      EXPECT_EQ(face.Version, facesBefore[f].Version + (touched && !spanned)) << f;
      if (spanned) continue;
      EXPECT_FALSE(Holds(face, r)) << f;
      // Re-pointed before it was re-priced: its best edge names the survivor.
      EXPECT_NE(face.BestEdge.KeptVertex, r) << f;
      EXPECT_NE(face.BestEdge.RemovedVertex, r) << f;
    }
    EXPECT_EQ(d._subMeshInfos[0].FaceCount, componentFaces - c.faces);
    double liveArea = 0.0;
    for (const DecimationFace& face : d._faces)
      if (!face.IsRemoved) liveArea += face.Area;
    EXPECT_NEAR(d._subMeshInfos[0].Area, liveArea, 1e-12);

    EXPECT_EQ(d._vertices[r].FaceCount, 0u);
    EXPECT_EQ(d._vertices[k].Position, target);
    EXPECT_EQ(d._vertices[r].Position, target);
    EXPECT_TRUE(SameQuadric(d, k, r));
    EXPECT_EQ(d._counters.RemovedVertexCount, 1u);
    EXPECT_EQ(d._counters.RemovedCoLocatedVertexCount, 0u);
  }
}

TYPED_TEST(EdgeCollapse, SkinOfTheKeptEndFollowsHowFarEachEndMoves) {
  const Mesh grid = GridMesh(2);
  const uint32_t k = 4, r = 5;
  struct Case {
    const char* name;
    double along;  // the target from K (0) to R (1)
    float t;
  };
  const Case cases[] = {{"at K", 0.0, 0.0f}, {"within 2^-23 of K", 1e-7, 0.0f}, {"at R", 1.0, 1.0f}, {"midpoint", 0.5, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam d;
    SetUpForCollapse(d, grid.positions, grid.faces);
    d._skinningData.Assign(static_cast<uint32_t>(d._vertices.size()), 3);
    const float kRow[3] = {0.2f, 0.8f, 0.0f}, rRow[3] = {0.0f, 0.3f, 0.7f};
    std::copy_n(kRow, 3, d._skinningData.Row(k).begin());
    std::copy_n(rRow, 3, d._skinningData.Row(r).begin());
    const DecimationVector target = d._vertices[k].Position + (d._vertices[r].Position - d._vertices[k].Position) * c.along;
    d.CollapseEdge(DecimationEdge{k, r, FaceHolding(d, k, r)}, target);
    for (int j = 0; j < 3; ++j) {
      const float expected = c.t == 0.0f ? kRow[j] : c.t == 1.0f ? rRow[j] : (1.0f - c.t) * kRow[j] + c.t * rRow[j];
      EXPECT_EQ(d._skinningData.Row(k)[j], expected) << j;
      EXPECT_EQ(d._skinningData.Row(r)[j], rRow[j]) << j;
    }
  }
}

TYPED_TEST(EdgeCollapse, TheKeptEndTakesTheLongerBorderPlaneListWhenBothAreOnTheBorder) {
  const Mesh grid = GridMesh(3);
  const uint32_t k = 5, r = 6;  // interior: no planes of their own
  struct Case {
    const char* name;
    uint32_t keptPlanes, removedPlanes;
    bool keptOnBorder;
    bool exchanged;
  };
  const Case cases[] = {{"3 and 5", 3, 5, true, true}, {"5 and 3", 5, 3, true, false}, {"K off the border", 3, 5, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam d;
    SetUpForCollapse(d, grid.positions, grid.faces);
    d._vertices[k].IsBorder = c.keptOnBorder;
    d._vertices[r].IsBorder = true;
    for (uint32_t i = 0; i < c.keptPlanes; ++i) d.AppendBorderPlane(k, DecimationVector(1.0 + i, 0, 0));
    for (uint32_t i = 0; i < c.removedPlanes; ++i) d.AppendBorderPlane(r, DecimationVector(0, 1.0 + i, 0));
    const std::vector<DecimationVector> kBefore(d.GetVertexBorderPlanes(k).begin(), d.GetVertexBorderPlanes(k).end());
    const std::vector<DecimationVector> rBefore(d.GetVertexBorderPlanes(r).begin(), d.GetVertexBorderPlanes(r).end());
    d.CollapseEdge(DecimationEdge{k, r, FaceHolding(d, k, r)}, d._vertices[k].Position);
    const std::vector<DecimationVector> kAfter(d.GetVertexBorderPlanes(k).begin(), d.GetVertexBorderPlanes(k).end());
    const std::vector<DecimationVector> rAfter(d.GetVertexBorderPlanes(r).begin(), d.GetVertexBorderPlanes(r).end());
    EXPECT_EQ(kAfter, c.exchanged ? rBefore : kBefore);
    EXPECT_EQ(rAfter, c.exchanged ? kBefore : rBefore);
  }
}

TYPED_TEST(EdgeCollapse, AReshapedFaceThatTurnsDegenerateKeepsItsPlaneAndStaysQueued) {
  // K = 0 and R = 1 on z = 1; face 1 = (R, A, B) has area 1 and lies around R only. Moved to K,
  // its corners stand on one line up to 1e-5: half a cross length of 5e-6.
  const double delta = 1e-5;
  const Mesh m = {{{0, 0, 1}, {1, 0, 1}, {0.5, -1, 1}, {-1, 1, 1}, {1, -1 + delta, 1}}, {{0, 1, 2}, {1, 3, 4}}};
  TypeParam d;
  SetUpForCollapse(d, m.positions, m.faces);
  const DecimationFace before = d._faces[1];
  ASSERT_GT(before.Area, 0.5);
  const double componentArea = d._subMeshInfos[0].Area;
  const DecimationVector target = d._vertices[0].Position;
  const double halfCross = (d._vertices[3].Position - target).Cross(d._vertices[4].Position - target).Length() / 2;
  ASSERT_GT(halfCross, 0.0);
  ASSERT_LE(halfCross, 1e-5);

  EXPECT_EQ(d.CollapseEdge(DecimationEdge{0, 1, 0}, target), 1u);
  const DecimationFace& face = d._faces[1];
  EXPECT_FALSE(face.IsRemoved);
  EXPECT_EQ(face.Area, 0.0);
  EXPECT_EQ(face.Normal, before.Normal);
  EXPECT_EQ(face.PlaneOffset, before.PlaneOffset);
  EXPECT_EQ(face.Version, before.Version + 1);
  EXPECT_EQ(face.Vertices[0], 0u);
  // The component lost face 0's area and face 1's stored area, and took the new half cross length.
  EXPECT_EQ(d._subMeshInfos[0].Area, ((componentArea - d._faces[0].Area) - before.Area) + halfCross);
  EXPECT_EQ(AdjacencyOf(d, 0), (std::vector<VertexFaceRef>{{1, 0}}));
}

TYPED_TEST(EdgeCollapse, AKeptEndLeftWithoutFacesIsRemovedToo) {
  // Two triangles apart; vertices 3 and 4 are copies of 0 and 1, so both ends have partners.
  const Mesh m = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {4, 3, 5}}};
  TypeParam d;
  SetUpForCollapse(d, m.positions, m.faces);
  ASSERT_EQ(d._vertices[0].PartnerCount, 1u);
  ASSERT_EQ(d._vertices[1].PartnerCount, 1u);
  const size_t adjacency = d._vertexFaces.size();
  EXPECT_EQ(d.CollapseEdge(DecimationEdge{0, 1, 0}, d._vertices[0].Position), 1u);
  EXPECT_EQ(d._vertices[0].FaceCount, 0u);
  EXPECT_EQ(d._vertices[0].AdjacencyOffset, adjacency);
  EXPECT_EQ(d._vertexFaces.size(), adjacency);
  EXPECT_EQ(d._counters.RemovedVertexCount, 2u);
  EXPECT_EQ(d._counters.RemovedCoLocatedVertexCount, 2u);
}

TYPED_TEST(EdgeCollapse, ASeamThatStopsAtTheRemovedEndLosesTheFaceAcrossIt) {
  // A seam between K = 0 and its copy 3 stops at R = 1, which both sides share: face 0 = (K, R, 2)
  // on one side, face 1 = (3, 4, R) on the other and face 2 = (R, 4, 5) beyond. R collapsed onto
  // K leaves face 1 with K and 3 at one point: it holds the edge across the seam and goes too.
  const Mesh m = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, -1, 0}, {1, -1, 0}},
                  {{0, 1, 2}, {3, 4, 1}, {1, 4, 5}}};
  TypeParam d;
  SetUpForCollapse(d, m.positions, m.faces);
  ASSERT_EQ(d._vertices[0].PartnerCount, 1u);
  ASSERT_EQ(d._vertices[1].PartnerCount, 0u);
  EXPECT_EQ(d.CollapseEdge(DecimationEdge{0, 1, 0}, d._vertices[0].Position), 2u);
  EXPECT_TRUE(d._faces[0].IsRemoved);
  EXPECT_TRUE(d._faces[1].IsRemoved);
  EXPECT_FALSE(d._faces[2].IsRemoved);
  EXPECT_EQ(d._faces[2].Vertices[0], 0u);
  EXPECT_EQ(d._subMeshInfos[d._faces[2].ComponentIndex].FaceCount, 1u);
  EXPECT_EQ(AdjacencyOf(d, 0), (std::vector<VertexFaceRef>{{2, 0}}));
}

TYPED_TEST(EdgeCollapse, ANewFaceCountNoLargerThanTheOldOneIsWrittenInPlace) {
  // K = 0 has three faces, one of them on the edge; R = 1 brings one more: three again. At the
  // corner of a grid, R = 3 (one face, on the edge) leaves K = 2 with two of its three.
  struct Case {
    const char* name;
    Mesh mesh;
    uint32_t kept, removed, newCount;
  };
  const Case cases[] = {
      {"as many", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {2, 1, 0}, {2, -1, 0}},
                   {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {1, 6, 5}}},
       0, 1, 3},
      {"fewer", GridMesh(3), 2, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam d;
    SetUpForCollapse(d, c.mesh.positions, c.mesh.faces);
    const DecimationVertexCore kBefore = d._vertices[c.kept];
    const size_t adjacency = d._vertexFaces.size();
    d.CollapseEdge(DecimationEdge{c.kept, c.removed, FaceHolding(d, c.kept, c.removed)}, kBefore.Position);
    EXPECT_EQ(d._vertices[c.kept].FaceCount, c.newCount);
    EXPECT_EQ(d._vertices[c.kept].AdjacencyOffset, kBefore.AdjacencyOffset);
    EXPECT_EQ(d._vertexFaces.size(), adjacency);
    for (const VertexFaceRef& ref : AdjacencyOf(d, c.kept)) {
      EXPECT_FALSE(d._faces[ref.Face].IsRemoved);
      EXPECT_EQ(d._faces[ref.Face].Vertices[ref.Corner], c.kept);
    }
  }
}

TYPED_TEST(EdgeCollapse, TheAttributeVariantSolvesTheKeptEndsAttributesTheGeometricKeepsThem) {
  const Mesh grid = GridMesh(3);
  TypeParam d;
  Fill(d, grid.positions, grid.faces);
  SetUpWithRandomAttributes(d, 7);
  const uint32_t k = 5, r = 6;
  const DecimationVector target(1.25, 1.1, 0.0);
  auto sum = d._vertexQuadrics[k];
  sum.Add(d._vertexQuadrics[r]);
  std::vector<double> expected(d.VertexAttributes(k), d.VertexAttributes(k) + 5);
  if constexpr (TypeParam::kAttributeAware) sum.OptimalAttributes(target, expected.data(), d._parameters.attributeWeights.data());
  const std::vector<double> removedBefore(d.VertexAttributes(r), d.VertexAttributes(r) + 5);

  d.CollapseEdge(DecimationEdge{k, r, FaceHolding(d, k, r)}, target);
  EXPECT_EQ(std::vector<double>(d.VertexAttributes(k), d.VertexAttributes(k) + 5), expected);
  EXPECT_EQ(std::vector<double>(d.VertexAttributes(r), d.VertexAttributes(r) + 5), removedBefore);
  EXPECT_EQ(std::memcmp(&d._vertexQuadrics[k], &sum, sizeof sum), 0);
}
