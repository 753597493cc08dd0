// The decimator template's instances: what a new one holds, and the per-vertex steps the shared
// base reaches through its virtual calls. The instances come from the library (a missing one is a
// link error); this file instantiates none.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <random>
#include <vector>

#include "DecimationTestSupport.h"
#include "MessageLogCapture.h"
#include "optimize/decimation/MeshDecimation.h"

using namespace Meshvane;

namespace {

// An empty tag that only carries a pack of decimator types, so a function template can deduce the
// pack from an argument without building any decimator.
template <class... Decimators>
struct InstanceList {};
// Each entry brings its own leading comma, so the expansion can only follow an element already in
// the list. The void in AllInstances is that element, and DropFirst takes it off again.
#define MESHVANE_AS_LIST_ENTRY(N, AttributeAware) , MeshDecimation<N, AttributeAware>
// Used for its return type alone, inside decltype.
template <class First, class... Rest>
InstanceList<Rest...> DropFirst(InstanceList<First, Rest...>) {
  return {};
}
using AllInstances =
    decltype(DropFirst(InstanceList<void MESHVANE_MESH_DECIMATION_INSTANCES(MESHVANE_AS_LIST_ENTRY)>{}));
#undef MESHVANE_AS_LIST_ENTRY

// Everything a new decimator holds; one body for all instances. The quadric of the geometric
// variant does not grow with N.
void ExpectNewDecimator(const MeshDecimationBase& d, uint32_t n, bool attributeAware, bool payloadEmpty,
                        size_t quadricBytes) {
  SCOPED_TRACE(::testing::Message() << "N = " << n << (attributeAware ? ", attribute-aware" : ", geometric"));
  EXPECT_TRUE(payloadEmpty);
  // For N = 3 this gives 27 doubles for the attribute-aware quadric and 11 for the geometric one;
  // for N = 35 it is 155 and still 11.
  EXPECT_EQ(quadricBytes, sizeof(double) * (attributeAware ? 15 + 4 * n : 11));
  optimizetest::ExpectSameParameters(d._parameters, optimizetest::EngineDefaultParameters());
  EXPECT_TRUE(d._vertices.empty() && d._faces.empty() && d._vertexFaces.empty() && d._subMeshInfos.empty());
  EXPECT_TRUE(d._coLocationSlots.empty() && d._coLocatedPartnerIds.empty() && d._mergeableCoLocatedVertices.empty() &&
              d._borderPlaneSlots.empty() && d._borderPlaneNormals.empty());
  EXPECT_EQ(d.CoLocatedListCount() + d._materialFaceCounts.Size(), 0u);
  EXPECT_TRUE(d._taskQueue.Empty());
  EXPECT_TRUE(d._skinningData.Empty());
  EXPECT_EQ(d._skinningData.JointCount, 0u);
  EXPECT_EQ(d._skinningData.InfluencesPerVertex, 0u);
  const DecimationCounters& c = d._counters;
  // Counts are added up so that one check covers them: short of a wrap-around, the sum is zero
  // only if each of them is.
  EXPECT_EQ(c.InitialFaceCount + c.TargetFaceCount + c.RemovedFaceCount + c.RemovedVertexCount +
                c.RemovedCoLocatedVertexCount,
            0u);
  EXPECT_EQ(d._highestCost, 0.0);
  EXPECT_EQ(d._highestCostPerWeight, 0.0);
  // The empty box is inverted, minimum above maximum on every axis, so a running min and max takes
  // over the first point it meets.
  EXPECT_EQ(d._meshBoundsMin, DecimationVector(FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(d._meshBoundsMax, DecimationVector(-FLT_MAX, -FLT_MAX, -FLT_MAX));
  EXPECT_EQ(d._meshCentre, DecimationVector(0, 0, 0));
  EXPECT_EQ(d._meshRadius, 0.0);
}

// Reads what depends on the concrete type, the payload vectors and the quadric's size, and passes
// the rest on as a base reference, so the long list of checks is compiled once.
template <class Decimator>
void ExpectNewInstance() {
  const Decimator d;
  ExpectNewDecimator(d, Decimator::kAttributeCount, Decimator::kAttributeAware,
                     d._vertexQuadrics.empty() && d._vertexAttributes.empty(), sizeof(typename Decimator::QuadricType));
}

template <class... Decimators>
void ExpectNewInstances(InstanceList<Decimators...>) {
  // Adding or removing an instance in the library's list stops the build here until this count is
  // changed too.
  static_assert(sizeof...(Decimators) == 34);
  (ExpectNewInstance<Decimators>(), ...);
}

}  // namespace

// Over the whole instance list, one type at a time.
TEST(MeshDecimationInstances, EveryInstanceConstructsEmptyWithTheEngineDefaults) { ExpectNewInstances(AllInstances{}); }

namespace {

template <class T>
class MeshDecimationSteps : public ::testing::Test {};
using Representatives = ::testing::Types<MeshDecimation<3, false>, MeshDecimation<3, true>, MeshDecimation<35, false>,
                                         MeshDecimation<35, true>>;
TYPED_TEST_SUITE(MeshDecimationSteps, Representatives);

// Three vertices, each with the quadric of one random face and random attribute values.
template <class Decimator>
void Fill(Decimator& d, std::mt19937& random) {
  constexpr uint32_t N = Decimator::kAttributeCount;
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // The vertices must exist before the loops below write to them by index.
  d.ResizeVertices(3);
  // One weight per attribute, since solving a vertex's attributes aborts when there are fewer than
  // N.
  d._parameters.attributeWeights.assign(N, 1.5);
  for (uint32_t v = 0; v < 3; ++v) {
    d._vertices[v].Index = v;
    d._vertices[v].Position = DecimationVector(value(random), value(random), value(random));
    for (uint32_t j = 0; j < N; ++j) d.VertexAttributes(v)[j] = value(random);
  }
  // A second loop, because each quadric reads the next vertex's position: vertex 0 needs vertex 1,
  // and vertex 2 wraps round to vertex 0.
  for (uint32_t v = 0; v < 3; ++v) {
    const DecimationVector& a = d._vertices[v].Position;
    const DecimationVector& b = d._vertices[(v + 1) % 3].Position;
    // The fixed z offset of 2 keeps c at least that far from a, whatever the random values are.
    const DecimationVector c = a + DecimationVector(value(random), value(random), 2.0);
    if constexpr (Decimator::kAttributeAware) {
      std::vector<double> other(N, 0.25);
      d._vertexQuadrics[v] = Decimator::QuadricType::FromTriangle(a, b, c, d.VertexAttributes(v), other.data(),
                                                                  other.data(), d._parameters.attributeWeights.data());
    } else {
      d._vertexQuadrics[v] = Quadric::FromTriangle(a, b, c);
    }
  }
}

// The two kinds of quadric are added through different calls; these overloads let the typed tests
// write one expression for both.
Quadric SumOf(const Quadric& a, const Quadric& b) { return a + b; }
template <uint32_t N>
AttributeQuadric<N> SumOf(const AttributeQuadric<N>& a, const AttributeQuadric<N>& b) {
  return a.Sum(b);
}

// Compares bits, not values: 0.0 and -0.0 count as different, so the expected quadric must come
// from the same arithmetic as the tested one.
template <class Q>
bool SameQuadric(const Q& a, const Q& b) {
  return std::memcmp(&a, &b, sizeof(Q)) == 0;
}

}  // namespace

TYPED_TEST(MeshDecimationSteps, CollapseSumsTheQuadricsAndSolvesOnlyAttributeAwareValues) {
  constexpr uint32_t N = TypeParam::kAttributeCount;
  std::mt19937 random(N);
  TypeParam d;
  Fill(d, random);
  // Taken before the merge, which overwrites both operands.
  const auto expected = SumOf(d._vertexQuadrics[0], d._vertexQuadrics[1]);
  const std::vector<double> before(d.VertexAttributes(0), d.VertexAttributes(0) + N);
  // Both ends of the collapsed edge sit at the merged position before the call, because the
  // attributes are solved for the position the vertex has at that moment.
  d._vertices[0].Position = d._vertices[1].Position = DecimationVector(0.1, 0.2, 0.3);
  d.MergeCollapsedQuadrics(0, 1);
  EXPECT_TRUE(SameQuadric(d._vertexQuadrics[0], expected));
  EXPECT_TRUE(SameQuadric(d._vertexQuadrics[1], expected));
  // Starting from the old values makes the geometric instances expect their attributes unchanged;
  // only the attribute-aware ones replace them.
  std::vector<double> solved = before;
  if constexpr (TypeParam::kAttributeAware)
    expected.OptimalAttributes(d._vertices[0].Position, solved.data(), d._parameters.attributeWeights.data());
  EXPECT_EQ(std::vector<double>(d.VertexAttributes(0), d.VertexAttributes(0) + N), solved);

  // A vertex moved on its own.
  d._vertices[2].Position = DecimationVector(-0.5, 0.5, 0.0);
  // Vertex 2 took no part in the merge, so its own quadric alone determines the expected values.
  std::vector<double> moved(d.VertexAttributes(2), d.VertexAttributes(2) + N);
  if constexpr (TypeParam::kAttributeAware)
    d._vertexQuadrics[2].OptimalAttributes(d._vertices[2].Position, moved.data(),
                                           d._parameters.attributeWeights.data());
  d.SolveVertexAttributes(2);
  EXPECT_EQ(std::vector<double>(d.VertexAttributes(2), d.VertexAttributes(2) + N), moved);
}

TYPED_TEST(MeshDecimationSteps, CompactionMovesQuadricAndAttributesWithTheVertex) {
  constexpr uint32_t N = TypeParam::kAttributeCount;
  // Offset from the seed of the collapse test, so the two tests work on different data: 103 and
  // 135 here against 3 and 35 there.
  std::mt19937 random(100 + N);
  TypeParam d;
  Fill(d, random);
  // Copies, not references, since compaction moves the entries and shrinks the arrays.
  const auto quadric = d._vertexQuadrics[2];
  const std::vector<double> attributes(d.VertexAttributes(2), d.VertexAttributes(2) + N);
  // The remap is indexed by old vertex and holds the new one: vertex 0 is dropped, 1 becomes 0 and
  // 2 becomes 1, leaving two. The attributes of old vertex 2 thus move from offset 2N to N.
  d.CompactVertexPayload({kVertexRemapInvalid, 0, 1}, 2);
  ASSERT_EQ(d._vertexQuadrics.size(), 2u);
  ASSERT_EQ(d._vertexAttributes.size(), 2u * N);
  EXPECT_TRUE(SameQuadric(d._vertexQuadrics[1], quadric));
  EXPECT_EQ(std::vector<double>(d.VertexAttributes(1), d.VertexAttributes(1) + N), attributes);
}

TEST(MeshDecimationSteps, AttributeWeightsMustBePaddedBeforeAnAttributeIsSolved) {
  MeshDecimation<5, true> d;
  d.ResizeVertices(1);
  // Two weights for five attributes break the precondition. The expected text includes the checked
  // condition itself, so rewording that condition also changes this test.
  d._parameters.attributeWeights = {1.0, 1.0};
  EXPECT_EQ(meshtest::FatalErrorText([&] { d.SolveVertexAttributes(0); }),
            "_attributeWeights.size() >= N\nAttribute weights not padded");
}
