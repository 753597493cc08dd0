// Randomised runs of the shared loop with the invariant check after every task: both template
// variants at N = 5 and N = 35 on a UV-seamed sphere, an open surface with holes, back-to-back
// sheets, a soup with near-duplicate positions and a skinned strip, with partners moved alone,
// seam penalties and locked borders drawn at random, and partners moved alone near, far or never. Each run stops at the first broken rule.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "DecimationInvariants.h"
#include "DecimatorRecords.h"

using namespace decimatortest;

namespace {

struct StressMesh {
  const char* name;
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  std::vector<std::array<double, 5>> attributes;  // normal, u, v
  std::vector<std::array<float, 3>> skin;         // empty, or a row of three joints per vertex
};

// One vertex per mesh vertex, with the attributes of its last wedge.
StressMesh FromMesh(const char* name, const MeshvaneMesh& m) {
  StressMesh s{name, {}, {}, {}, {}};
  for (const auto& p : m.VertexPositions) s.positions.emplace_back(p.x, p.y, p.z);
  s.attributes.assign(s.positions.size(), {0, 0, 1, 0, 0});
  s.faces.resize(m.WedgeIndices.size() / 3);
  for (size_t w = 0; w < m.WedgeIndices.size(); ++w) {
    const uint32_t v = m.WedgeIndices[w];
    s.faces[w / 3][w % 3] = v;
    const auto& n = m.WedgeNormals[w];
    const auto t = m.WedgeTexCoords[0].empty() ? MeshvaneVector2<float>(0, 0) : m.WedgeTexCoords[0][w];
    s.attributes[v] = {n.x, n.y, n.z, t.x, t.y};
  }
  return s;
}

// A sphere with a textured longitude seam, its radius bumped and its texture jittered.
StressMesh SeamedSphere(std::mt19937& random) {
  MeshvaneMesh m;
  generated::FillSeamedUvSphere(&m, 24, 12, 1.0f);
  StressMesh s = FromMesh("seamed sphere", m);
  std::uniform_real_distribution<double> jitter(-0.01, 0.01);
  for (size_t v = 0; v < s.positions.size(); ++v) {
    const DecimationVector p = s.positions[v];
    s.positions[v] = p * (1.0 + 0.1 * std::sin(5.0 * p.x + 2.0 * p.y) * std::cos(3.0 * p.z));
    s.attributes[v][3] += jitter(random);
    s.attributes[v][4] += jitter(random);
  }
  return s;
}

// An open height field with round holes.
StressMesh HoledSurface(std::mt19937& random) {
  MeshvaneMesh m;
  generated::FillScanSurface(&m, 22, random() % 1000 + 1);
  return FromMesh("surface with holes", m);
}

// Two sheets back to back: the second runs the other way, on the first sheet's vertices in its
// left half (double-sided vertices) and on copies of them in its right half (co-located partners
// facing away).
StressMesh BackToBackSheets(std::mt19937& random) {
  const uint32_t n = 10;
  StressMesh s{"back-to-back sheets", {}, {}, {}, {}};
  GridRecords(n, s.positions, s.faces);
  std::uniform_real_distribution<double> height(-0.03, 0.03);
  for (DecimationVector& p : s.positions) p.z = height(random);
  s.attributes.assign(s.positions.size(), {0, 0, 1, 0, 0});
  for (size_t v = 0; v < s.positions.size(); ++v) s.attributes[v][3] = s.positions[v].x, s.attributes[v][4] = s.positions[v].y;
  std::vector<uint32_t> copy(s.positions.size());
  for (uint32_t v = 0; v < copy.size(); ++v) {
    copy[v] = v;
    if (s.positions[v].x > n / 2) {
      copy[v] = static_cast<uint32_t>(s.positions.size());
      s.positions.push_back(s.positions[v]);
      s.attributes.push_back({0, 0, -1, s.positions[v].x, s.positions[v].y});
    }
  }
  const size_t front = s.faces.size();
  for (size_t f = 0; f < front; ++f) {
    const Face face = s.faces[f];
    s.faces.push_back({copy[face[0]], copy[face[2]], copy[face[1]]});
  }
  return s;
}

// A sphere whose every face has vertices of its own; half the copies stand a little apart (well
// inside the co-location tolerance), and a few faces have texture coordinates of their own.
StressMesh NearDuplicateSoup(std::mt19937& random) {
  MeshvaneMesh sphere;
  generated::FillUvSphere(&sphere, 16, 8, 1.0f);
  StressMesh s{"near-duplicate soup", {}, {}, {}, {}};
  std::uniform_int_distribution<int> coin(0, 1), axis(0, 2), often(0, 9);
  for (size_t w = 0; w < sphere.WedgeIndices.size(); ++w) {
    const auto& p = sphere.VertexPositions[sphere.WedgeIndices[w]];
    DecimationVector q(p.x, p.y, p.z);
    if (coin(random)) {
      double* c = axis(random) == 0 ? &q.x : axis(random) == 1 ? &q.y : &q.z;
      *c += coin(random) ? 1e-7 : -1e-7;
    }
    s.positions.push_back(q);
    const auto& n = sphere.WedgeNormals[w];
    s.attributes.push_back({n.x, n.y, n.z, 0.0, 0.0});
    if (w % 3 == 2) {
      s.faces.push_back({uint32_t(w - 2), uint32_t(w - 1), uint32_t(w)});
      if (often(random) == 0)
        for (size_t k = w - 2; k <= w; ++k) s.attributes[k][3] = 0.5;
    }
  }
  return s;
}

// A strip of quads bent into an arc, skinned to three joints blending along it.
StressMesh SkinnedStrip(std::mt19937& random) {
  const uint32_t quads = 60;
  StressMesh s{"skinned strip", {}, {}, {}, {}};
  std::uniform_real_distribution<float> noise(0.0f, 0.1f);
  for (uint32_t i = 0; i <= quads; ++i) {
    const double t = double(i) / quads;
    for (int side = 0; side < 2; ++side) {
      s.positions.emplace_back(std::sin(2.0 * t), 0.25 * side, 1.0 - std::cos(2.0 * t));
      s.attributes.push_back({std::sin(2.0 * t), 0.0, -std::cos(2.0 * t), t, double(side)});
      const float a = float(std::max(0.0, 1.0 - 2.0 * t)), c = float(std::max(0.0, 2.0 * t - 1.0));
      s.skin.push_back({a + noise(random), 1.0f - a - c, c});
    }
  }
  for (uint32_t i = 0; i < quads; ++i) {
    const uint32_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    s.faces.push_back({a, c, d});
    s.faces.push_back({a, d, b});
  }
  return s;
}

// The layout of every channel: normal, eight UV and four colour channels.
const VertexAttributeLayout& AllChannels() {
  static const VertexAttributeLayout layout = [] {
    VertexAttributePresence presence;
    for (bool& t : presence.TexCoords) t = true;
    for (bool& c : presence.Colors) c = true;
    return BuildVertexAttributeLayout(presence);
  }();
  return layout;
}

// The records of the mesh in decimator D; beyond the normal and the first UV channel, smooth
// functions of (u, v) stand for the other channels.
template <class D>
void FillStress(D& d, const StressMesh& s) {
  constexpr uint32_t N = D::kAttributeCount;
  Fill(d, s.positions, s.faces);
  for (uint32_t v = 0; v < s.positions.size(); ++v) {
    double* a = d.VertexAttributes(v);
    for (uint32_t j = 0; j < 5; ++j) a[j] = s.attributes[v][j];
    for (uint32_t j = 5; j < N; ++j) a[j] = 0.5 + 0.5 * std::sin((j - 3) * (a[3] + 0.37 * a[4]) + 0.1 * j);
  }
  if constexpr (N == 35) d._parameters.vertexAttributeLayoutPointer = &AllChannels();
  d._parameters.attributeWeights.assign(N, 1.0);
  if (!s.skin.empty()) {
    d._skinningData.Assign(static_cast<uint32_t>(s.positions.size()), 3);
    d._skinningData.InfluencesPerVertex = 3;
    for (uint32_t v = 0; v < s.positions.size(); ++v)
      std::copy(s.skin[v].begin(), s.skin[v].end(), d._skinningData.Row(v).begin());
  }
}

using MeshMaker = StressMesh (*)(std::mt19937&);
constexpr MeshMaker kMeshes[] = {SeamedSphere, HoledSurface, BackToBackSheets, NearDuplicateSoup, SkinnedStrip};

template <class T>
class DecimationStress : public ::testing::Test {};
using Instances = ::testing::Types<MeshDecimation<5, false>, MeshDecimation<5, true>, MeshDecimation<35, false>,
                                  MeshDecimation<35, true>>;
TYPED_TEST_SUITE(DecimationStress, Instances);

}  // namespace

TYPED_TEST(DecimationStress, EveryTaskKeepsTheWorkingStateWhole) {
  InvariantWatch total;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    for (MeshMaker make : kMeshes) {
      std::mt19937 random(seed * 7919 + static_cast<uint32_t>(TypeParam::kAttributeCount));
      const StressMesh mesh = make(random);
      TypeParam d;
      FillStress(d, mesh);
      DecimationParameters& p = d._parameters;
      p.weightQuadricsByArea = true;
      p.attributeQuadricPlaneTerms = true;
      p.optimalPlacement = random() % 4 != 0;
      p.preserveSeams = random() % 5 != 0;
      // Each mesh once with each limit on partners moving alone: never, without limit, near, far.
      const double moveLimits[] = {0.0, -1.0, 1e-4, 1.0};
      p.seamMoveLimitSquared = moveLimits[seed - 1];
      p.clusterSeamPenalty = random() % 2 ? 2.0 : 0.0;
      p.clusterWeight = random() % 2 ? 1.0 : 0.25;
      p.lockBorders = random() % 6 == 0;
      p.skinJointProtectionWeight = random() % 2 ? 1.0 : 5.0;
      const uint32_t faces = static_cast<uint32_t>(mesh.faces.size());
      const uint32_t target = faces / (5 + random() % 40);
      InvariantWatch watch;
      WatchInvariants(d, watch);
      d.Decimate(target);
      EXPECT_EQ(watch.failure, "") << mesh.name << ", seed " << seed << ", task " << watch.tasks;
      total.tasks += watch.tasks;
      total.faceTasks += watch.faceTasks;
      total.clusterMerges += watch.clusterMerges;
      total.seamCollapses += watch.seamCollapses;
      total.partnerMoves += watch.partnerMoves;
    }
  }
  // The runs reached what they are for.
  EXPECT_GT(total.faceTasks, 2000u);
  EXPECT_GT(total.clusterMerges, 0u);
  EXPECT_GT(total.seamCollapses, 0u);
  EXPECT_GT(total.partnerMoves, 0u);
  std::printf("%u tasks: %u edge collapses (%u on a seam, %u moving partners alone), %u merges\n", total.tasks,
              total.faceTasks, total.seamCollapses, total.partnerMoves, total.clusterMerges);
}
