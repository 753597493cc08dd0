// Vertex-cluster tasks in both template variants at N = 5: the cost of merging a co-located
// group, the merge and its refusals, and how a popped task runs.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "DecimationTestSupport.h"
#include "TestMeshes.h"
#include "DecimatorRecords.h"

using namespace decimatortest;
using optimizetest::Vec3f;

namespace {


template <class T>
class VertexCluster : public ::testing::Test {};
TYPED_TEST_SUITE(VertexCluster, Variants);

constexpr uint32_t S = 0, P1 = 7, P2 = 10;

// Three copies of the origin, each with triangles of its own: S = 0 in a closed fan of six, P1 = 7
// in two and P2 = 10 in one (the other vertices are the fans' rims, apart from each other).
// `offset` moves P1 by that much in x.
void Group(double offset, std::vector<DecimationVector>& positions, std::vector<Face>& faces) {
  positions = {{0, 0, 0}};
  faces.clear();
  for (int i = 0; i < 6; ++i) positions.emplace_back(std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 0.0);
  for (uint32_t i = 0; i < 6; ++i) faces.push_back({0, 1 + i, 1 + (i + 1) % 6});
  positions.insert(positions.end(), {{offset, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 0}, {-1, 0, 1}, {0, -1, 1}});
  faces.insert(faces.end(), {{7, 8, 9}, {7, 9, 11}, {10, 12, 11}});
}

template <class D>
void SetUpGroup(D& d, double offset = 0.0) {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  Group(offset, positions, faces);
  Fill(d, positions, faces);
  d._parameters.attributeWeights = {1.0, 1.0, 1.0, 2.0, 2.0};
  // The copies agree (so they may merge, and every face's attributes meet at the origin); the rims
  // differ.
  for (uint32_t v = 0; v < d._vertices.size(); ++v) {
    const bool copy = v == S || v == P1 || v == P2;
    for (uint32_t j = 0; j < 5; ++j) d.VertexAttributes(v)[j] = (copy ? 0.3 : 0.1 * v) + 0.01 * j;
  }
  SetUpForPricing(d);
  d.ComputeInitialFaceCosts(nullptr);
}

// What a refused merge must leave as it was.
struct State {
  std::vector<uint32_t> vertexFields;  // partner count, adjacency offset and face count per vertex
  std::vector<uint32_t> faceFields;    // corners, removed flag and version per face
  std::vector<VertexFaceRef> adjacency;
  std::vector<uint32_t> partnerPool;
  std::vector<uint8_t> mergeable;
  uint32_t lists, removedVertices;
  size_t queued;

  explicit State(const MeshDecimationBase& d)
      : adjacency(d._vertexFaces),
        partnerPool(d._coLocatedPartnerIds),
        mergeable(d._mergeableCoLocatedVertices),
        lists(d.CoLocatedListCount()),
        removedVertices(d._counters.RemovedVertexCount),
        queued(d._taskQueue.Size()) {
    for (const DecimationVertexCore& v : d._vertices)
      vertexFields.insert(vertexFields.end(), {v.PartnerCount, v.AdjacencyOffset, v.FaceCount});
    for (const DecimationFace& f : d._faces)
      faceFields.insert(faceFields.end(), {f.Vertices[0], f.Vertices[1], f.Vertices[2], f.IsRemoved, f.Version});
  }
  bool operator==(const State&) const = default;
};

template <class D>
std::vector<uint8_t> QuadricBytes(const D& d, uint32_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&d._vertexQuadrics[v]);
  return std::vector<uint8_t>(p, p + sizeof(d._vertexQuadrics[v]));
}

}  // namespace

TYPED_TEST(VertexCluster, CostOfTheGroupAtTheVertexWithWeightAndPenalty) {
  TypeParam d;
  SetUpGroup(d);
  ASSERT_EQ(PartnerList(d, S), (std::vector<uint32_t>{P1, P2}));
  // P2 has lost its faces: its quadric still counts.
  d._vertices[P2].FaceCount = 0;

  // Without partners or without faces: the largest double, the weight left alone.
  double weight = 42.0;
  EXPECT_EQ(d.ComputeVertexClusterCost(1, &weight), DBL_MAX);
  EXPECT_EQ(d.ComputeVertexClusterCost(P2, &weight), DBL_MAX);
  EXPECT_EQ(weight, 42.0);

  struct Case {
    const char* name;
    double constant;  // added to S's quadric error everywhere
    double clusterWeight, penalty;
    double cost;      // for an error of `constant` at S's position (the group's own error is 0 there)
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"error 3, weight 0.5", 3.0, 0.5, 0.0, 1.5},
      {"error 3, weight 2, penalty 2", 3.0, 2.0, 2.0, 6.0 + 51.84},
      {"exact fit, penalty 2: a deviation of exactly 2", 0.0, 1.0, 2.0, 51.84},
      {"negative penalty adds nothing", 3.0, 1.0, -1.0, 3.0},
      {"slightly negative error counts 0", -1e-12, 1.0, 2.0, 51.84},
      {"error not a number counts 0", nan, 1.0, 2.0, 51.84},
  };
  const auto original = d._vertexQuadrics[S];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d._vertexQuadrics[S] = original;
    if constexpr (TypeParam::kAttributeAware)
      d._vertexQuadrics[S].Terms[9] += c.constant;
    else
      d._vertexQuadrics[S].q[9] += c.constant;
    d._parameters.clusterWeight = c.clusterWeight;
    d._parameters.clusterSeamPenalty = c.penalty;
    EXPECT_NEAR(d.ComputeVertexClusterCost(S, &weight), c.cost, 1e-9);
    EXPECT_EQ(weight, d._vertexQuadrics[S].Weight() + d._vertexQuadrics[P1].Weight() + d._vertexQuadrics[P2].Weight());
    EXPECT_EQ(d.ComputeVertexClusterCost(S, nullptr), d.ComputeVertexClusterCost(S, &weight));
  }
  d._parameters.clusterWeight = 1.0;
  d._parameters.clusterSeamPenalty = 2.0;
  d._vertexQuadrics[S] = original;
  EXPECT_NEAR(DeviationOfCost(d.ComputeVertexClusterCost(S, nullptr)), 2.0, 1e-12);
}

TYPED_TEST(VertexCluster, AMergeMovesTheGroupsLiveFacesToTheSurvivorAndDissolvesTheGroup) {
  TypeParam d;
  SetUpGroup(d);
  d._skinningData.Assign(static_cast<uint32_t>(d._vertices.size()), 3);
  d._skinningData.Row(S)[0] = 1.0f;
  d._skinningData.Row(P1)[1] = 1.0f;
  d._skinningData.Row(P2)[2] = 1.0f;
  const std::vector<DecimationFace> before = d._faces;
  const size_t queued = d._taskQueue.Size();
  auto sum = d._vertexQuadrics[S];
  sum.Add(d._vertexQuadrics[P1]);
  sum.Add(d._vertexQuadrics[P2]);
  auto attributes = std::vector<double>(d.VertexAttributes(S), d.VertexAttributes(S) + 5);
  if constexpr (TypeParam::kAttributeAware)
    sum.OptimalAttributes(d._vertices[S].Position, attributes.data(), d._parameters.attributeWeights.data());

  EXPECT_EQ(d.CollapseVertexCluster(S), 2u);
  EXPECT_EQ(std::vector<float>(d._skinningData.Row(S).begin(), d._skinningData.Row(S).end()),
            (std::vector<float>{0.25f, 0.25f, 0.5f}));
  EXPECT_EQ(std::memcmp(&d._vertexQuadrics[S], &sum, sizeof sum), 0);
  EXPECT_EQ(std::vector<double>(d.VertexAttributes(S), d.VertexAttributes(S) + 5), attributes);
  // Every face of the group once, the survivor's first, each holding S where its copy stood.
  EXPECT_EQ(d._taskQueue.Size(), queued + 9);
  for (uint32_t f = 0; f < d._faces.size(); ++f) {
    EXPECT_EQ(d._faces[f].Version, before[f].Version + 1) << f;
    for (int c = 0; c < 3; ++c) {
      const uint32_t was = before[f].Vertices[c];
      EXPECT_EQ(d._faces[f].Vertices[c], was == P1 || was == P2 ? S : was) << f;
    }
  }
  EXPECT_EQ(AdjacencyOf(d, S), (std::vector<VertexFaceRef>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0},
                                                          {7, 0}, {8, 0}}));
  for (uint32_t v : {S, P1, P2}) {
    EXPECT_EQ(d._vertices[v].PartnerCount, 0u) << v;
    EXPECT_FALSE(d.HasPartnerList(v)) << v;
    EXPECT_EQ(d._mergeableCoLocatedVertices[v], 0) << v;
  }
  EXPECT_EQ(d._vertices[P1].FaceCount + d._vertices[P2].FaceCount, 0u);
  EXPECT_EQ(d._counters.RemovedVertexCount, 2u);
  EXPECT_EQ(d.CoLocatedListCount(), 0u);
}

TYPED_TEST(VertexCluster, TheSurvivorsBlockTakesTheMergedListWhenItFits) {
  // S has six references; with four of its faces removed, 2 + 3 live references fit; with one
  // removed, 5 + 3 do not and go to the end of the array.
  for (const uint32_t removed : {4u, 1u}) {
    SCOPED_TRACE(removed);
    TypeParam d;
    SetUpGroup(d);
    for (uint32_t f = 0; f < removed; ++f) d._faces[f].IsRemoved = true;
    const uint32_t offset = d._vertices[S].AdjacencyOffset;
    const size_t adjacency = d._vertexFaces.size();
    const uint32_t versionOfRemoved = d._faces[0].Version;
    d.CollapseVertexCluster(S);
    const uint32_t live = 6 - removed + 3;
    EXPECT_EQ(d._vertices[S].FaceCount, live);
    EXPECT_EQ(d._vertices[S].AdjacencyOffset, live <= 6 ? offset : adjacency);
    EXPECT_EQ(d._vertexFaces.size(), live <= 6 ? adjacency : adjacency + live);
    EXPECT_EQ(AdjacencyOf(d, S).front().Face, removed);
    EXPECT_EQ(d._faces[0].Version, versionOfRemoved);
  }
}

TYPED_TEST(VertexCluster, AFacelessPartnerIsInTheCostNotInTheMergeYetLeavesTheGroup) {
  TypeParam d;
  SetUpGroup(d);
  // P2 lost its face and stands elsewhere: it neither refuses the merge nor adds its quadric.
  d._faces[8].IsRemoved = true;
  d._vertices[P2].FaceCount = 0;
  d._vertices[P2].Position = DecimationVector(5, 5, 5);
  double withP2 = 0.0;
  d.ComputeVertexClusterCost(S, &withP2);
  EXPECT_EQ(withP2, d._vertexQuadrics[S].Weight() + d._vertexQuadrics[P1].Weight() + d._vertexQuadrics[P2].Weight());
  auto sum = d._vertexQuadrics[S];
  sum.Add(d._vertexQuadrics[P1]);
  EXPECT_EQ(d.CollapseVertexCluster(S), 2u);
  EXPECT_EQ(std::memcmp(&d._vertexQuadrics[S], &sum, sizeof sum), 0);
  EXPECT_EQ(d._vertices[S].FaceCount, 8u);
  EXPECT_EQ(d._vertices[P2].PartnerCount, 0u);
  EXPECT_FALSE(d.HasPartnerList(P2));
  EXPECT_EQ(d._mergeableCoLocatedVertices[P2], 0);
  EXPECT_EQ(d._counters.RemovedVertexCount, 2u);
}

TYPED_TEST(VertexCluster, ASharedLiveFaceOrAPartnerOneUlpAwayRefusesAndChangesNothing) {
  struct Case {
    const char* name;
    double offset;
    bool sharedFace;
  };
  const Case cases[] = {{"one ulp away", std::nextafter(0.0, 1.0), false}, {"a face holds S and P1", 0.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam d;
    SetUpGroup(d, c.offset);
    if (c.sharedFace) {
      // The copy's first face now holds S too (a sliver): the merge would fold it.
      d._faces[6].Vertices[1] = S;
    }
    ASSERT_EQ(PartnerList(d, S), (std::vector<uint32_t>{P1, P2}));
    if (c.sharedFace) {
      // S's block must list it for the test to see it: set its adjacency up again.
      d.BuildVertexFaceAdjacency();
    }
    const State before(d);
    const auto quadric = QuadricBytes(d, S);
    EXPECT_EQ(d.CollapseVertexCluster(S), 0u);
    EXPECT_TRUE(State(d) == before);
    EXPECT_EQ(QuadricBytes(d, S), quadric);
  }
}

TYPED_TEST(VertexCluster, AGroupOfThreeHasThreeTasksOfWhichTheFirstMerges) {
  TypeParam d;
  SetUpGroup(d);
  for (uint32_t v : {S, P1, P2}) ASSERT_EQ(d._mergeableCoLocatedVertices[v], 1) << v;
  d.RebuildTaskQueue();
  std::vector<OptimizationTaskItem> clusterTasks;
  while (!d._taskQueue.Empty()) {
    if (d._taskQueue.Top().Type == kTaskTypeVertexCluster) clusterTasks.push_back(d._taskQueue.Top());
    d._taskQueue.Pop();
  }
  ASSERT_EQ(clusterTasks.size(), 3u);
  EXPECT_TRUE(d.RunVertexClusterTask(clusterTasks[0]));
  EXPECT_EQ(d._vertices[clusterTasks[0].Index].FaceCount, 9u);
  const size_t queued = d._taskQueue.Size();
  EXPECT_FALSE(d.RunVertexClusterTask(clusterTasks[1]));
  EXPECT_FALSE(d.RunVertexClusterTask(clusterTasks[2]));
  EXPECT_EQ(d._taskQueue.Size(), queued);
}

TYPED_TEST(VertexCluster, ATaskWhoseCostRoseIsQueuedAgainAndOneOverTheLimitsIsDropped) {
  TypeParam d;
  SetUpGroup(d);
  d._parameters.clusterSeamPenalty = 2.0;
  const double cost = d.ComputeVertexClusterCost(S, nullptr);
  const size_t queued = d._taskQueue.Size();
  EXPECT_FALSE(d.RunVertexClusterTask(OptimizationTaskItem{kTaskTypeVertexCluster, S, cost / 2, 0}));
  ASSERT_EQ(d._taskQueue.Size(), queued + 1);
  EXPECT_EQ(d._taskQueue.Top().Cost, cost);
  EXPECT_EQ(d._vertices[S].PartnerCount, 2u);

  d._parameters.maximumDeviation = 1.5;  // the penalty alone is a deviation of 2
  EXPECT_FALSE(d.RunVertexClusterTask(OptimizationTaskItem{kTaskTypeVertexCluster, S, cost, 0}));
  EXPECT_EQ(d._vertices[S].PartnerCount, 2u);
  EXPECT_EQ(d._highestCost, 0.0);

  d._parameters.maximumDeviation = 2.5;
  EXPECT_TRUE(d.RunVertexClusterTask(OptimizationTaskItem{kTaskTypeVertexCluster, S, cost, 0}));
  EXPECT_EQ(d._vertices[S].PartnerCount, 0u);
  EXPECT_EQ(d._highestCost, cost);
}

TEST(VertexClusterHighestCost, ARefusedMergeLeavesTheHighestCostAndTheReportedDeviation) {
  // Every cluster cost carries the seam penalty, (3.6 x 2)^2 at the default shading importance: a
  // merge that does not happen must not count as a change of that size.
  Geometric d;
  SetUpGroup(d, std::nextafter(0.0, 1.0));
  d._parameters.clusterSeamPenalty = 2.0;
  d._highestCost = 0.25;
  d._highestCostPerWeight = 0.125;
  const double cost = d.ComputeVertexClusterCost(S, nullptr);
  EXPECT_TRUE(d.RunVertexClusterTask(OptimizationTaskItem{kTaskTypeVertexCluster, S, cost, 0}));
  EXPECT_EQ(d._vertices[S].PartnerCount, 2u);
  EXPECT_EQ(d._highestCost, 0.25);
  EXPECT_EQ(d._highestCostPerWeight, 0.125);

  // Strategy 2 on a flat fan of eight faces whose centre is split in two, the second copy one float
  // step away, with locked borders: no face can collapse, the merge is refused, and nothing about
  // the mesh changed. The deviation was 2 build units, 1.4 % of the radius.
  std::vector<Vec3f> positions = {Vec3f(0, 0, 0)};
  for (int i = 0; i < 8; ++i) positions.push_back(Vec3f(std::cos(i * 0.785398f), std::sin(i * 0.785398f), 0.0f));
  positions.push_back(Vec3f(std::nextafter(0.0f, 1.0f), 0, 0));
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i < 8; ++i) indices.insert(indices.end(), {i < 4 ? 0u : 9u, 1 + i, 1 + (i + 1) % 8});
  const MeshvaneMesh fan = meshtest::MakeMesh(positions, indices);
  OptimizeSettings settings;
  settings.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  settings.TargetTriangleRatio = 0.0f;
  settings.LockBorders = true;
  OptimizeOperation operation(nullptr);
  MeshvaneMesh output;
  const OptimizeResult result = operation.Execute(&fan, &output, settings);
  ASSERT_TRUE(result.Success);
  EXPECT_EQ(output.GetFaceCount(), 8u);
  EXPECT_EQ(result.MeshDeviation, 0.0f);
}
