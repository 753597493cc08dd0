// The shared edge pricing (EdgeCollapsePricing) in both template variants at N = 5: the cost and
// target of a collapse over its case table, the seam cost, the rules of a face's best edge,
// pricing both directions at once against pricing each edge alone, the parallel initial pricing,
// and the attribute variant against an independent reference. Then the seam edges the loop drops.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "DecimationTestSupport.h"
#include "DecimatorRecords.h"
#include "core/Parallel.h"

using namespace decimatortest;

namespace {


// Any decimator's quadric of vertex v becomes q: in the attribute variant its geometric terms, with
// no attribute and no volume terms.
template <class D>
void SetQuadric(D& d, uint32_t v, const Quadric& q) {
  if constexpr (std::is_same_v<std::decay_t<decltype(d._vertexQuadrics[0])>, Quadric>) {
    d._vertexQuadrics[v] = q;
  } else {
    d._vertexQuadrics[v].Clear();
    d._vertexQuadrics[v].SetGeometry(q);
  }
}

Quadric Weighted(Quadric q, double weight);

Quadric PointQuadric(const DecimationVector& c, double weight = 0.0) { return Weighted(Quadric::FromPoint(c), weight); }

Quadric Weighted(Quadric q, double weight) {
  q.q[10] = weight;
  return q;
}

// The error g(x) = a x^2 + 2 b x + c, the same for every y and z.
Quadric AlongX(double a, double b, double c) {
  Quadric q;
  q.q[0] = a;
  q.q[3] = b;
  q.q[9] = c;
  return q;
}

// The pricing of one face edge by edge with the engine's zero-area rule.
void ExpectBestEdgeByTheRule(const MeshDecimationBase& d, uint32_t f) {
  const DecimationFace& face = d._faces[f];
  auto [best, bestCost] = BestFaceEdgeByTheRule(d, f);
  if (face.Area == 0.0 && bestCost != DBL_MAX && d._vertices[face.Vertices[0]].PartnerCount == 0 &&
      d._vertices[face.Vertices[1]].PartnerCount == 0 && d._vertices[face.Vertices[2]].PartnerCount == 0)
    bestCost = -DBL_MAX;
  EXPECT_EQ(std::memcmp(&face.Cost, &bestCost, sizeof(double)), 0) << "face " << f << ": " << face.Cost << " against "
                                                                    << bestCost;
  EXPECT_EQ(face.BestEdge, best) << "face " << f;
}

// A sphere with a textured longitude seam and smooth normals, its radius bumped by a function of
// the position (so seam copies stay together) and its texture coordinates jittered per vertex.
MeshvaneMesh BumpySeamedSphere(uint32_t seed) {
  MeshvaneMesh m;
  generated::FillSeamedUvSphere(&m, 32, 16, 1.0f);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
  for (MeshvaneVector3<float>& p : m.VertexPositions)
    p = p * (1.0f + 0.08f * std::sin(7.0f * p.x + 3.0f * p.y) * std::cos(5.0f * p.z));
  std::vector<MeshvaneVector2<float>> offsets(m.VertexPositions.size());
  for (MeshvaneVector2<float>& o : offsets) o = MeshvaneVector2<float>(jitter(random), jitter(random));
  for (size_t w = 0; w < m.WedgeIndices.size(); ++w) m.WedgeTexCoords[0][w] = m.WedgeTexCoords[0][w] + offsets[m.WedgeIndices[w]];
  return m;
}

// An open height field with random heights, normals and texture coordinates; its outline is
// border, and one interior vertex is split into two copies (a seam point).
MeshvaneMesh RandomHeightField(uint32_t seed) {
  MeshvaneMesh m;
  generated::FillGrid(&m, 10, 1.0f);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (MeshvaneVector3<float>& p : m.VertexPositions) p.z = 0.05f * unit(random);
  for (size_t w = 0; w < m.WedgeIndices.size(); ++w) {
    m.WedgeNormals[w] = MeshvaneVector3<float>(0.1f * unit(random), 0.1f * unit(random), 1.0f);
    m.WedgeTexCoords[0][w] = MeshvaneVector2<float>(unit(random), unit(random));
  }
  const uint32_t split = 5 * 11 + 5;
  m.VertexPositions.push_back(m.VertexPositions[split]);
  for (size_t w = 0; w < m.WedgeIndices.size(); w += 6)
    if (m.WedgeIndices[w] == split) m.WedgeIndices[w] = static_cast<uint32_t>(m.VertexPositions.size() - 1);
  return m;
}

template <class D>
std::unique_ptr<D> PricedFromMesh(const MeshvaneMesh& mesh, bool optimalPlacement, ParallelTaskGroup* group) {
  auto d = std::make_unique<D>();
  FillFromMesh(*d, mesh);
  d->_parameters.attributeWeights = {1.0, 1.0, 1.0, 2.0, 2.0};
  d->_parameters.attributeQuadricPlaneTerms = true;
  d->_parameters.weightQuadricsByArea = true;
  d->_parameters.optimalPlacement = optimalPlacement;
  SetUpForPricing(*d);
  d->ComputeInitialFaceCosts(group);
  return d;
}

template <class T>
class EdgePricing : public ::testing::Test {};
TYPED_TEST_SUITE(EdgePricing, Variants);

}  // namespace

// ---- cost and target ----

TYPED_TEST(EdgePricing, CostAndTargetCases) {
  // A 2 x 2 grid of unit quads on z = 0 (face 3 = (1, 5, 4) faces +z) and the edge 4 -> 5 from
  // (1, 1, 0) to (2, 1, 0) of face 3, or its reverse. Every vertex starts plain (no border flag),
  // every quadric 0 but the kept end's, and the small-component penalty off.
  const double x = 0.6 * 0.5;
  const double penalty = (3.6 * x) * (3.6 * x);
  struct Case {
    const char* name;
    Quadric kept;
    DecimationVector target;
    double cost;
    std::function<void(MeshDecimationBase&)> change = nullptr;
    bool reverse = false;
    bool removedHasPartner = false;
  };
  auto bothBorder = [](MeshDecimationBase& d) { d._vertices[4].IsBorder = d._vertices[5].IsBorder = true; };
  auto componentsOf4And5 = [](MeshDecimationBase& d) {
    d._parameters.smallComponentPenalty = true;
    d._subMeshInfos[0].FaceCount = 4;
    d._subMeshInfos[0].Area = 0.5;
    d._subMeshInfos.push_back(SubMeshInfo{5, 15, {0, 0, 0}, 1.0, 0.5});
    d._vertices[5].ComponentIndex = 1;
  };
  const Case cases[] = {
      {"both ends on the border: the cheapest of F, T and M", PointQuadric({1.5, 1.5, 0}), {1.5, 1, 0}, 0.25,
       bothBorder},
      {"both ends on the border, F and T tie: F", AlongX(-1, 1.5, -1.25), {1, 1, 0}, 0.75, bothBorder},
      {"both ends on the border, T and M tie: T", AlongX(1, -1.75, 3.0625), {2, 1, 0}, 0.0625, bothBorder},
      {"F on the border and T not: F, though M is cheaper", PointQuadric({1.5, 1, 0}), {1, 1, 0}, 0.25,
       [](MeshDecimationBase& d) { d._vertices[4].IsBorder = true; }},
      {"T with more partners than F: F, T or M, never the minimiser", PointQuadric({1.5, 1.5, 0}), {1.5, 1, 0}, 0.25,
       nullptr, false, true},
      {"minimiser exactly ten edge lengths from F", PointQuadric({11, 1, 0}), {11, 1, 0}, 0.0},
      {"minimiser beyond ten edge lengths", PointQuadric({11, 1, 0.5}), {2, 1, 0}, 81.25},
      {"minimiser behind the face plane: onto it", PointQuadric({1.5, 1.25, -1}), {1.5, 1.25, 0}, 1.0},
      {"minimiser behind the face plane, no projection", PointQuadric({1.5, 1.25, -1}), {1.5, 1.25, -1}, 0.0,
       [](MeshDecimationBase& d) { d._parameters.projectOntoFacePlane = false; }},
      {"minimiser in front of the face plane", PointQuadric({1.5, 1.25, 1}), {1.5, 1.25, 1}, 0.0},
      {"no optimal placement", PointQuadric({11, 1, 0}), {2, 1, 0}, 81.0,
       [](MeshDecimationBase& d) { d._parameters.optimalPlacement = false; }},
      {"kept end in a component of 4 faces", Quadric(), {1, 1, 0}, penalty, componentsOf4And5},
      {"kept end in a component of 5 faces", Quadric(), {1, 1, 0}, 0.0,
       [](MeshDecimationBase& d) {
         d._parameters.smallComponentPenalty = true;
         d._subMeshInfos[0].FaceCount = 5;
         d._subMeshInfos[0].Area = 0.5;
       }},
      {"the reverse edge: its own kept end's component of 5 faces", Quadric(), {2, 1, 0}, 0.0, componentsOf4And5,
       true},
  };
  for (const Case& c : cases) {
    std::vector<DecimationVector> positions;
    std::vector<Face> faces;
    GridRecords(2, positions, faces);
    if (c.removedHasPartner) {
      // A triangle off the grid with a corner on vertex 5.
      positions.insert(positions.end(), {{2, 1, 0}, {3, 1, 0}, {3, 2, 0}});
      faces.push_back({9, 10, 11});
    }
    TypeParam d;
    Fill(d, positions, faces);
    SetUpForPricing(d);
    for (DecimationVertexCore& v : d._vertices) v.IsBorder = false;
    for (uint32_t v = 0; v < positions.size(); ++v) SetQuadric(d, v, Quadric());
    d._parameters.smallComponentPenalty = false;
    const uint32_t kept = c.reverse ? 5 : 4, removed = c.reverse ? 4 : 5;
    SetQuadric(d, kept, c.kept);
    if (c.change) c.change(d);
    ASSERT_EQ(d._vertices[5].PartnerCount, c.removedHasPartner ? 1u : 0u) << c.name;
    DecimationVector target(-7, -7, -7);
    double weight = -1.0;
    const double cost = d.ComputeEdgeCollapseCost(DecimationEdge{kept, removed, 3}, &target, &weight);
    EXPECT_EQ(cost, c.cost) << c.name;
    EXPECT_EQ(target, c.target) << c.name << ": (" << target.x << ", " << target.y << ", " << target.z << ")";
    EXPECT_EQ(weight, 0.0) << c.name;
    // Without outputs the cost is the same.
    EXPECT_EQ(d.ComputeEdgeCollapseCost(DecimationEdge{kept, removed, 3}, nullptr, nullptr), c.cost) << c.name;
  }
}

TYPED_TEST(EdgePricing, SeamCostOfPartnersPairsAndPartnersMovingAlone) {
  // Edge 0 -> 1 of face 0 = (0, 1, 2) from the origin to (2, 0, 0); the target is the origin.
  // Partners of 0 and 1 come with each case; their quadrics are set, all others 0.
  const DecimationVector o(0, 0, 0), t(2, 0, 0);
  struct Case {
    const char* name;
    std::vector<DecimationVector> extra;  // vertices from 3 on
    std::vector<Face> faces;              // faces from 1 on
    std::vector<std::pair<uint32_t, Quadric>> quadrics;
    double limitSquared, unpairedWeight;
    double cost, weight;  // the weight -1: left as it was
    bool preserveSeams = false;
  };
  const std::vector<DecimationVector> twoPartnersOfT = {t, t, {5, 0, 0}, {5, 1, 0}, {6, 0, 0}, {6, 1, 0}};
  const std::vector<Face> apart = {{3, 5, 6}, {4, 7, 8}};
  // Partners 3 of 0 and 4 of 1 in faces of their own; 4's face keeps its facing when 4 moves to
  // the origin, unless `turning`.
  const std::vector<DecimationVector> unpaired = {o, t, {0, -1, 0}, {-1, -1, 0}, {3, 1, 0}, {3, -1, 0}};
  const std::vector<DecimationVector> turning = {o, t, {0, -1, 0}, {-1, -1, 0}, {1, 1, 0}, {1, -1, 0}};
  const std::vector<Face> unpairedFaces = {{3, 5, 6}, {4, 7, 8}};
  const std::vector<std::pair<uint32_t, Quadric>> unit = {{3, PointQuadric(o, 1.0)}, {4, PointQuadric(o, 1.0)}};
  const Case cases[] = {
      // Clamped at 0 and summed, with the area weights; no factor, no distance.
      {"one end on the seam", twoPartnersOfT, apart,
       {{3, Weighted(AlongX(0, 0, 3.0), 0.5)}, {4, Weighted(AlongX(0, 0, -1e-12), 0.25)}}, 0.0, 2.0, 3.0, 0.75},
      {"a pair", {o, t, {1, -1, 0}}, {{3, 5, 4}},
       {{3, PointQuadric({0, 0, 1}, 0.5)}, {4, PointQuadric({0, 0, -2}, 0.25)}}, 0.0, 2.0, 5.0, 0.75},
      // 4 moves by d = 2: (d + 1)^2 d^2 = 36, times the weight; 3 does not move.
      {"partners moving alone, weight 2", unpaired, unpairedFaces, unit, -1.0, 2.0, 72.0, 2.0},
      {"partners moving alone, weight 9", unpaired, unpairedFaces, unit, -1.0, 9.0, 324.0, 2.0},
      {"partners moving alone, move limit 0", unpaired, unpairedFaces, unit, 0.0, 2.0, 0.0, -1.0},
      // The loop keeping seams would drop this collapse: it must not be priced as free.
      {"move limit 0, seams preserved", unpaired, unpairedFaces, unit, 0.0, 2.0, DBL_MAX, -1.0, true},
      {"no move limit, but 4's face turns over", turning, unpairedFaces, unit, -1.0, 2.0, 0.0, -1.0},
  };
  for (const Case& c : cases) {
    std::vector<DecimationVector> positions = {o, t, {1, 1, 0}};
    positions.insert(positions.end(), c.extra.begin(), c.extra.end());
    std::vector<Face> faces = {{0, 1, 2}};
    faces.insert(faces.end(), c.faces.begin(), c.faces.end());
    TypeParam d;
    Fill(d, positions, faces);
    SetUpForPricing(d);
    for (uint32_t v = 0; v < positions.size(); ++v) SetQuadric(d, v, Quadric());
    for (const auto& [v, q] : c.quadrics) SetQuadric(d, v, q);
    d._parameters.seamMoveLimitSquared = c.limitSquared;
    d._parameters.unpairedSeamWeight = c.unpairedWeight;
    d._parameters.preserveSeams = c.preserveSeams;
    double weight = -1.0;
    EXPECT_EQ(d.ComputeSeamCost(DecimationEdge{0, 1, 0}, o, &weight), c.cost) << c.name;
    EXPECT_EQ(weight, c.weight) << c.name;
    if (c.cost == DBL_MAX) {
      EXPECT_EQ(d.ComputeEdgeCollapseCost(DecimationEdge{0, 1, 0}, nullptr, nullptr), DBL_MAX) << c.name;
    }
  }
}

// ---- a face's best edge ----

TYPED_TEST(EdgePricing, BestFaceEdgeTiesZeroAreaAndNoAdmissibleEdge) {
  // Face 3 = (1, 5, 4) of a 2 x 2 grid, every quadric 0 and every vertex plain: all six edges cost
  // 0. `seam` adds a triangle with a corner on vertex 5.
  struct Case {
    const char* name;
    bool zeroArea, noEdge, seam;
    double engineCost, positionOnlyCost;
  };
  const Case cases[] = {
      {"six equal edges", false, false, false, 0.0, 0.0},
      {"zero area", true, false, false, -DBL_MAX, 0.0},
      {"zero area, a seam vertex", true, false, true, 0.0, 0.0},
      {"zero area, no admissible edge", true, true, false, DBL_MAX, -DBL_MAX},
      {"no admissible edge", false, true, false, DBL_MAX, DBL_MAX},
  };
  auto price = [](auto& d, const Case& c) {
    std::vector<DecimationVector> positions;
    std::vector<Face> faces;
    GridRecords(2, positions, faces);
    if (c.seam) {
      positions.insert(positions.end(), {{2, 1, 0}, {3, 1, 0}, {3, 2, 0}});
      faces.push_back({9, 10, 11});
    }
    Fill(d, positions, faces);
    SetUpForPricing(d);
    for (DecimationVertexCore& v : d._vertices) v.IsBorder = false;
    for (uint32_t v = 0; v < positions.size(); ++v) SetQuadric(d, v, Quadric());
    d._parameters.smallComponentPenalty = false;
    if (c.zeroArea) d._faces[3].Area = 0.0;
    if (c.noEdge) {
      d._vertices[5].MaterialId = 1;
      d._vertices[4].MaterialId = 2;
    }
    const double cost = d.FindBestFaceEdge(3);
    EXPECT_EQ(d._faces[3].Cost, cost) << c.name;
    if (c.noEdge || !c.seam) {
      EXPECT_EQ(d._faces[3].BestEdge, (DecimationEdge{1, 5, 3})) << c.name;
    }
    return cost;
  };
  for (const Case& c : cases) {
    TypeParam d;
    EXPECT_EQ(price(d, c), c.engineCost) << c.name;
    PositionOnlyDecimation p;
    EXPECT_EQ(price(p, c), c.positionOnlyCost) << c.name << ", position-only";
  }
}

TYPED_TEST(EdgePricing, BothDirectionsAtOnceEqualEachEdgeAlone) {
  for (uint32_t seed : {1u, 2u}) {
    for (const MeshvaneMesh& mesh : {BumpySeamedSphere(seed), RandomHeightField(seed)}) {
      for (bool optimal : {true, false}) {
        const auto d = PricedFromMesh<TypeParam>(mesh, optimal, nullptr);
        uint32_t priced = 0, seams = 0;
        for (uint32_t f = 0; f < d->_faces.size(); ++f) {
          ExpectBestEdgeByTheRule(*d, f);
          priced += d->_faces[f].Cost < DBL_MAX;
          for (uint32_t v : d->_faces[f].Vertices) seams += d->_vertices[v].PartnerCount > 0;
        }
        EXPECT_GT(priced, d->_faces.size() * 9 / 10);
        EXPECT_GT(seams, 4u);  // the seam pricing is exercised too
      }
    }
  }
}

TYPED_TEST(EdgePricing, BestEdgeFollowsTheRuleWhereTiedEdgesFoldTheSurface) {
  // A flat grid with its vertices shaken in the plane, so that many stars are far from convex,
  // every quadric 0: all six edges of a face tie at 0, each direction's target is its kept end,
  // and the first edges often fold a face while their reverses, at the other end, may not.
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::vector<DecimationVector> positions;
    std::vector<Face> faces;
    GridRecords(8, positions, faces);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> shake(-0.45, 0.45);
    for (DecimationVector& p : positions) p = p + DecimationVector(shake(random), shake(random), 0.0);
    TypeParam d;
    Fill(d, positions, faces);
    SetUpForPricing(d);
    for (uint32_t v = 0; v < positions.size(); ++v) SetQuadric(d, v, Quadric());
    d._parameters.smallComponentPenalty = false;
    uint32_t passedOverFirst = 0;
    for (uint32_t f = 0; f < d._faces.size(); ++f) {
      d.FindBestFaceEdge(f);
      ExpectBestEdgeByTheRule(d, f);
      const uint32_t a = d._faces[f].Vertices[0], b = d._faces[f].Vertices[1];
      passedOverFirst += d.CanCollapseEdge(DecimationEdge{a, b, f}) && !(d._faces[f].BestEdge == DecimationEdge{a, b, f});
    }
    EXPECT_GT(passedOverFirst, 5u) << "seed " << seed;
  }
}

TYPED_TEST(EdgePricing, PricingInsideOneWalkGivesTheBitsOfEachFacePricedAlone) {
  // Within a collapse's walk edge evaluations are shared between the faces priced. Pricing every
  // face of a whole mesh in one walk, forwards and then backwards, shares far more edges than one
  // collapse does and reuses the oldest slots: every face must still get the cost and edge it gets
  // priced on its own.
  for (const MeshvaneMesh& mesh : {BumpySeamedSphere(4), RandomHeightField(4)}) {
    const auto d = PricedFromMesh<TypeParam>(mesh, true, nullptr);
    const std::vector<DecimationFace> alone = d->_faces;
    const uint32_t faces = static_cast<uint32_t>(alone.size());
    for (uint32_t walk = 1; walk <= 2; ++walk) {
      d->_edgeEvaluationEpoch = walk;
      for (uint32_t i = 0; i < 2 * faces; ++i) {
        const uint32_t f = i < faces ? i : 2 * faces - 1 - i;
        d->FindBestFaceEdge(f);
        EXPECT_EQ(std::memcmp(&d->_faces[f].Cost, &alone[f].Cost, sizeof(double)), 0) << "face " << f;
        EXPECT_EQ(d->_faces[f].BestEdge, alone[f].BestEdge) << "face " << f;
      }
    }
    d->_edgeEvaluationEpoch = 0;
  }
}

TYPED_TEST(EdgePricing, InitialPricingInParallelMatchesOneThreadBitForBit) {
  const MeshvaneMesh mesh = BumpySeamedSphere(3);
  auto price = [&](int threads) {
    std::unique_ptr<TypeParam> d;
    tbb::task_arena(threads).execute([&] {
      ParallelTaskGroup group;
      d = PricedFromMesh<TypeParam>(mesh, true, &group);
    });
    return d;
  };
  const auto one = price(1), sixteen = price(16);
  EXPECT_GT(ExpectSameFacePricing(*one, *sixteen), one->_faces.size() / 2);
}

// ---- the attribute variant against its definition ----

namespace {

// Solves the dense system a x = b (row-major n x n) by Gaussian elimination with partial pivoting.
std::vector<double> SolveDense(std::vector<double> a, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t k = 0; k < n; ++k) {
    size_t pivot = k;
    for (size_t i = k + 1; i < n; ++i)
      if (std::fabs(a[i * n + k]) > std::fabs(a[pivot * n + k])) pivot = i;
    for (size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[pivot * n + j]);
    std::swap(b[k], b[pivot]);
    for (size_t i = k + 1; i < n; ++i) {
      const double f = a[i * n + k] / a[k * n + k];
      for (size_t j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (size_t k = n; k-- > 0;) {
    double s = b[k];
    for (size_t j = k + 1; j < n; ++j) s -= a[k * n + j] * x[j];
    x[k] = s / a[k * n + k];
  }
  return x;
}

struct Minimum {
  double error;
  DecimationVector position;
};

// The collapse of kept and removed priced from the definition of the metric, independently of
// AttributeQuadric: over the faces of both ends (a face of both counts twice, as it does in the
// two vertex quadrics), each face adds the squared distance of p to its plane and, per attribute
// j, the squared distance of the weighted value s_j to the linear function that interpolates the
// face's weighted corner values in its plane. The sum is minimised over p and s with the enclosed
// volume kept: one dense solve of N + 4 unknowns (position, attributes, the constraint's
// multiplier).
Minimum MinimiseByDefinition(const AttributeAware& d, uint32_t kept, uint32_t removed) {
  constexpr size_t N = 5, n = N + 3;
  const std::vector<double>& w = d._parameters.attributeWeights;
  std::vector<double> h2(n * n, 0.0), h1(n, 0.0);
  double c = 0.0, gamma[4] = {0, 0, 0, 0};
  auto addResidual = [&](const std::vector<double>& row, double offset) {  // (row . v + offset)^2
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = 0; k < n; ++k) h2[i * n + k] += row[i] * row[k];
      h1[i] += row[i] * offset;
    }
    c += offset * offset;
  };
  for (uint32_t end : {kept, removed}) {
    const DecimationVertexCore& v = d._vertices[end];
    for (uint32_t i = 0; i < v.FaceCount; ++i) {
      const DecimationFace& face = d._faces[d._vertexFaces[v.AdjacencyOffset + i].Face];
      DecimationVector p[3];
      for (int k = 0; k < 3; ++k) p[k] = d._vertices[face.Vertices[k]].Position;
      const DecimationVector cross = (p[1] - p[0]).Cross(p[2] - p[0]);
      const DecimationVector normal = cross / cross.Length();
      std::vector<double> row(n, 0.0);
      row[0] = normal.x, row[1] = normal.y, row[2] = normal.z;
      addResidual(row, -normal.Dot(p[0]));
      for (size_t j = 0; j < N; ++j) {
        // g . p_k + e = w_j a_kj at the corners, g . normal = 0.
        std::vector<double> m = {p[0].x, p[0].y, p[0].z, 1, p[1].x, p[1].y, p[1].z, 1,
                                 p[2].x, p[2].y, p[2].z, 1, normal.x, normal.y, normal.z, 0};
        std::vector<double> rhs(4, 0.0);
        for (int k = 0; k < 3; ++k) rhs[k] = w[j] * d.VertexAttributes(face.Vertices[k])[j];
        const std::vector<double> g = SolveDense(m, rhs);
        std::fill(row.begin(), row.end(), 0.0);
        row[0] = -g[0], row[1] = -g[1], row[2] = -g[2], row[3 + j] = 1.0;
        addResidual(row, -g[3]);
      }
      const double third = cross.Length() / 6.0;
      gamma[0] += third * normal.x, gamma[1] += third * normal.y, gamma[2] += third * normal.z;
      gamma[3] -= third * normal.Dot(p[0]);
    }
  }
  // Stationary point of v^T H v + 2 h^T v + c with gamma . p + gamma0 = 0.
  std::vector<double> kkt((n + 1) * (n + 1), 0.0), rhs(n + 1, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < n; ++k) kkt[i * (n + 1) + k] = 2.0 * h2[i * n + k];
    rhs[i] = -2.0 * h1[i];
  }
  for (size_t k = 0; k < 3; ++k) kkt[k * (n + 1) + n] = kkt[n * (n + 1) + k] = gamma[k];
  rhs[n] = -gamma[3];
  const std::vector<double> x = SolveDense(kkt, rhs);
  double error = c;
  for (size_t i = 0; i < n; ++i) {
    error += 2.0 * h1[i] * x[i];
    for (size_t k = 0; k < n; ++k) error += x[i] * h2[i * n + k] * x[k];
  }
  return {error, DecimationVector(x[0], x[1], x[2])};
}

// A 4 x 4 grid of unit quads with a constant normal and texture coordinates linear in the
// position, plus steps of `jump` in u at the columns x = 2 and 3 and in v at the row y = 3.
std::unique_ptr<AttributeAware> TexturedGrid(double jump) {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(4, positions, faces);
  auto d = std::make_unique<AttributeAware>();
  Fill(*d, positions, faces);
  for (uint32_t v = 0; v < positions.size(); ++v) {
    const DecimationVector& p = positions[v];
    double* a = d->VertexAttributes(v);
    a[0] = 0.0, a[1] = 0.0, a[2] = 1.0;
    a[3] = 0.25 * p.x + 0.1 * p.y + (p.x >= 2.0 ? jump : 0.0) + (p.x >= 3.0 ? 0.6 * jump : 0.0);
    a[4] = 0.2 * p.y - 0.05 * p.x + (p.y >= 3.0 ? 0.7 * jump : 0.0);
  }
  d->_parameters.attributeWeights = {1.0, 1.0, 1.0, 2.0, 3.0};
  d->_parameters.attributeQuadricPlaneTerms = true;
  SetUpForPricing(*d);
  return d;
}

}  // namespace

TEST(EdgePricingAttributes, LinearTexturesOnAFlatGridCostNothingAndStayOnThePlane) {
  // Every edge costs what the same grid costs without attributes (border planes make some of
  // them cost more than 0): the attribute error is 0 to rounding.
  const auto d = TexturedGrid(0.0);
  Geometric geometric;
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(4, positions, faces);
  Fill(geometric, positions, faces);
  SetUpForPricing(geometric);
  uint32_t moved = 0;
  for (uint32_t f = 0; f < d->_faces.size(); ++f) {
    const uint32_t* v = d->_faces[f].Vertices;
    for (int k = 0; k < 6; ++k) {
      const DecimationEdge edge{v[k % 3], v[(k + (k < 3 ? 1 : 2)) % 3], f};
      DecimationVector target;
      const double cost = d->ComputeEdgeCollapseCost(edge, &target, nullptr);
      EXPECT_NEAR(cost, geometric.ComputeEdgeCollapseCost(edge, nullptr, nullptr), 1e-12) << "face " << f << ", " << k;
      EXPECT_NEAR(target.z, 0.0, 1e-12) << "face " << f << ", edge " << k;
      moved += target != d->_vertices[edge.KeptVertex].Position && target != d->_vertices[edge.RemovedVertex].Position;
    }
  }
  EXPECT_GT(moved, 0u);
}

TEST(EdgePricingAttributes, ATextureJumpCostsWhatTheDefinitionGives) {
  // The edge from (1, 2) to (2, 2), across the column where u jumps, and its reverse. The steps
  // are uneven, so the least error lies at none of the ends and not at the midpoint.
  const auto linear = TexturedGrid(0.0), jumped = TexturedGrid(0.5);
  for (const DecimationEdge& edge : {DecimationEdge{11, 12, 18}, DecimationEdge{12, 11, 18}}) {
    DecimationVector linearTarget, target;
    const double linearCost = linear->ComputeEdgeCollapseCost(edge, &linearTarget, nullptr);
    const double cost = jumped->ComputeEdgeCollapseCost(edge, &target, nullptr);
    const Minimum reference = MinimiseByDefinition(*jumped, edge.KeptVertex, edge.RemovedVertex);
    EXPECT_NEAR(MinimiseByDefinition(*linear, edge.KeptVertex, edge.RemovedVertex).error, 0.0, 1e-12);
    EXPECT_GT(reference.error, 1e-3);
    EXPECT_GT(std::fabs(reference.position.x - 1.5), 0.1);
    EXPECT_GT(std::fabs(reference.position.x - 1.0), 0.01);
    EXPECT_NEAR(cost - linearCost, reference.error, 1e-10 * reference.error);
    EXPECT_NEAR((target - reference.position).Length(), 0.0, 1e-9)
        << target.x << ", " << target.y << ", " << target.z << " against " << reference.position.x << ", "
        << reference.position.y << ", " << reference.position.z;
  }
}

// ---- seam edges the loop drops ----

namespace {

// A cube whose six sides are separate n x n grids, each side moved by 2e-6 along x from the one
// before: the copies of the cube's edges and corners are co-located seam partners that never
// merge into one vertex (that needs exactly one position). A corner has two partners, any other
// point of a cube edge one.
MeshvaneMesh SplitCube(uint32_t n) {
  // Per side: origin, then the u and v directions (u x v points outwards).
  const float sides[6][3][3] = {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
                                {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
                                {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  std::vector<optimizetest::Vec3f> positions;
  std::vector<uint32_t> indices;
  for (int s = 0; s < 6; ++s) {
    const uint32_t base = static_cast<uint32_t>(positions.size());
    for (uint32_t j = 0; j <= n; ++j) {
      for (uint32_t i = 0; i <= n; ++i) {
        optimizetest::Vec3f p;
        for (int k = 0; k < 3; ++k) p[k] = sides[s][0][k] + sides[s][1][k] * float(i) / n + sides[s][2][k] * float(j) / n;
        p.x += 2e-6f * s;
        positions.push_back(p);
      }
    }
    for (uint32_t j = 0; j < n; ++j) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = base + j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
        indices.insert(indices.end(), {a, b, d, a, d, c});
      }
    }
  }
  return meshtest::MakeMesh(positions, indices);
}

// Faces whose stored best edge the loop drops at its seam step: both ends have partners, and the
// pairs plus the partners free to move fall short of the removed end's partners.
uint32_t FacesBlockedAtTheSeamStep(const PositionOnlyDecimation& d) {
  uint32_t blocked = 0;
  for (const DecimationFace& face : d._faces) {
    const DecimationEdge& e = face.BestEdge;
    const uint32_t removedPartners = d._vertices[e.RemovedVertex].PartnerCount;
    if (face.Cost == DBL_MAX || d._vertices[e.KeptVertex].PartnerCount == 0 || removedPartners == 0) continue;
    DecimationVector target;
    d.ComputeEdgeCollapseCost(e, &target, nullptr);
    std::vector<DecimationEdge> pairs;
    std::vector<uint32_t> unpaired;
    d.CollectSeamCollapsePairs(e, target, &pairs, &unpaired, true);
    blocked += pairs.size() + unpaired.size() < removedPartners;
  }
  return blocked;
}

}  // namespace

TEST(EdgePricingSeams, RefusedSeamPairingsAreInadmissibleWhereSeamsArePreserved) {
  // As the strategy-2 driver sets it up (seams preserved, no partner may move alone), a seam edge
  // whose partners do not all pair is one the loop drops at its seam step. Priced without seam
  // cost it won its face, which was then dropped in every pass: at set-up 10 faces were so
  // blocked, and the run to 0 faces ended at 9. Priced as inadmissible, the faces' other edges
  // compete, down to the four faces no part goes below.
  const MeshvaneMesh cube = SplitCube(4);
  optimizetest::DecimationRun setUp;
  setUp.Fill(cube);
  setUp.decimator.Initialize();
  EXPECT_EQ(FacesBlockedAtTheSeamStep(setUp.decimator), 0u);

  optimizetest::DecimationRun run;
  MeshvaneMesh output;
  run.Run(cube, output, 0);
  EXPECT_EQ(output.GetFaceCount(), 4u);
}
