// The billboard cloud: the budget and the cluster count it allows, the clustering and the merging
// (ending at exactly the wanted count also where no growth is ever small enough), the tilted quads,
// the polygonal part's passes, the silhouette the quads cover, the bake's cluster filter, and the
// same cloud on every call with the host's aggregates untouched.
#include "scene/BillboardCloud.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "ImposterTestSupport.h"
#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "material/TexturePage.h"
#include "meshops/MeshSpatialQuery.h"
#include "optimize/OptimizeOperation.h"
#include "scene/ImposterizeOperation.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;
using Color = MeshvaneColorRGBA<float>;
using Box = MeshvaneBoundingBox<float>;

// The two colours differ in both r and b, so a texel baked from the wrong box misses on both
// channels that EachQuadBakesOnlyItsOwnCluster checks.
const Color kRed{1, 0, 0, 1};
const Color kBlue{0, 0, 1, 1};

MeshvaneMesh Foliage(uint32_t leaves, uint32_t seed = 1) {
  MeshvaneMesh mesh;
  generated::FillFoliage(&mesh, leaves, seed);
  return mesh;
}

// A size x size grid of cells x cells quads centred on the origin in the XY plane, turned by q.
MeshvaneMesh TurnedGrid(uint32_t cells, const MeshvaneQuaternion& q) {
  MeshvaneMesh mesh;
  generated::FillGrid(&mesh, cells, 1.0f);
  // The grid spans one unit from the origin, so half a unit is taken off x and y before the turn;
  // turning first would swing the grid around its corner instead of its middle.
  for (Vec3& p : mesh.VertexPositions) p = q.Rotate(p - Vec3(0.5f, 0.5f, 0.0f));
  return mesh;
}

// A unit quaternion holds the sine and cosine of half the angle, vector part first: 90 degrees
// gives {0.7071, 0, 0, 0.7071}, which turns a grid in the XY plane into the XZ plane.
MeshvaneQuaternion AboutX(float degrees) {
  const float half = degrees * 0.5f * 3.14159265f / 180.0f;
  return MeshvaneQuaternion{std::sin(half), 0.0f, 0.0f, std::cos(half)};
}

// An axis-aligned box of six outward sides (two triangles each) on one material.
MeshvaneMesh SolidBox(const Vec3& low, const Vec3& high, int32_t material) {
  // Corners 0 to 3 go round the low z side and 4 to 7 round the high z side in the same order, so
  // corner k + 4 lies straight above corner k. The quads below rely on this numbering.
  const Vec3 c[8] = {{low.x, low.y, low.z},  {high.x, low.y, low.z},  {high.x, high.y, low.z},  {low.x, high.y, low.z},
                     {low.x, low.y, high.z}, {high.x, low.y, high.z}, {high.x, high.y, high.z}, {low.x, high.y, high.z}};
  // Each side is wound counter-clockwise seen from outside. For {4, 5, 6, 7} the first edge runs
  // along +x and the second along +y, so their cross product points to +z, away from the box.
  const uint32_t quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  std::vector<Vec3> corners;
  for (const auto& q : quads) {
    // Splits each quad along the diagonal from its first to its third corner, which gives 36
    // corners and 12 triangles in all.
    for (uint32_t k : {0, 1, 2, 0, 2, 3}) corners.push_back(c[q[k]]);
  }
  MeshvaneMesh mesh = meshtest::MakeSoup(corners);
  mesh.CalculateNormals(0.0f, false);
  for (int32_t& m : mesh.FaceMaterialIndices) m = material;
  return mesh;
}

// A decimation that keeps the first max(target, half) faces of its input (at least one), so that
// the pass sequence can be followed without a decimator.
struct HalvingDecimation {
  struct Pass {
    uint32_t inputFaces;
    float inputRadius;  // the bounding radius of the mesh the pass decimates
    bool inPlace;
    OptimizeSettings settings;
  };
  std::vector<Pass> passes;
  OptimizeResult operator()(OptimizeOperation&, const MeshvaneMesh& input, MeshvaneMesh& output,
                            const OptimizeSettings& settings) {
    Vec3 center;
    float radius = 0.0f;
    input.CalculateBoundingSphere(center, radius);
    // Recorded before anything is written: in an in-place pass output is the very mesh input
    // refers to, so face count and radius would be those of the result if they were taken later.
    passes.push_back({input.GetFaceCount(), radius, &input == &output, settings});
    const uint32_t faces = input.GetFaceCount();
    // A target of 0 means no reduction. Otherwise one pass at most halves: 600 faces with a target
    // of 400 give 400 at once, while a target of 4 gives 300, then 150, then 75, and so never ends
    // the passes early.
    uint32_t keep = settings.TargetTriangleCount == 0 ? faces : std::max(settings.TargetTriangleCount, faces / 2);
    // The inner min keeps a target above the face count from reading past the input's wedge
    // indices.
    keep = std::max(1u, std::min(keep, faces));
    std::vector<Vec3> corners;
    for (uint32_t w = 0; w < 3 * keep; ++w) corners.push_back(input.VertexPositions[input.WedgeIndices[w]]);
    // Built as a separate mesh and moved into output at the end, since clearing output first would
    // destroy the input of an in-place pass.
    MeshvaneMesh kept = meshtest::MakeSoup(corners);
    // The soup is made from positions alone, so winding order and format have to be carried over
    // for the result to match the mesh it came from.
    kept.SetFrontFaceWindingOrder(input.GetFrontFaceWindingOrder());
    kept.SetMeshFormatType(input.GetMeshFormatType());
    output = std::move(kept);
    OptimizeResult result;
    result.Success = true;
    result.MeshDeviation = 0.0f;
    return result;
  }
};

// The position-only decimation of this build in place of the staged one.
OptimizeResult PositionOnlyPasses(OptimizeOperation& optimize, const MeshvaneMesh& input, MeshvaneMesh& output,
                                  const OptimizeSettings& settings) {
  // The settings arrive const, so a copy takes the changed strategy; targets and deviation bounds
  // stay as the cloud chose them for this pass.
  OptimizeSettings positionOnly = settings;
  positionOnly.AlgorithmStrategy = uint32_t(OptimizeAlgorithmStrategy::PositionOnly);
  return optimize.Execute(&input, &output, positionOnly);
}

// The callback has no parameter for caller data, so the values go to file-level state, and the
// mutex guards the vector should reports arrive from several threads.
std::mutex progressMutex;
std::vector<float> progressValues;
void RecordProgress(IImposterizeOperation*, IMeshvaneMesh*, float progress) {
  std::lock_guard<std::mutex> lock(progressMutex);
  progressValues.push_back(progress);
}

// Returns a copy of the pixels, so that the bytes of one run can still be compared after a later
// Execute on the same operation. It reads the rows as one contiguous block.
std::vector<uint8_t> PageBytes(const IMeshvaneMaterial* material) {
  const TexturePage* page = static_cast<const TexturePage*>(material->GetTexturePage("Albedo"));
  const uint8_t* data = static_cast<const uint8_t*>(page->GetData());
  // Widening the first factor makes the whole product 64 bits wide, so a large page cannot wrap
  // the byte count.
  return std::vector<uint8_t>(data, data + uint64_t(page->GetWidth()) * page->GetHeight() * page->GetBytesPerPixel());
}

// Compares the arrays in full, order included, without a tolerance of its own. Meshes with the
// same faces in another order count as different, which is what the repeatability tests want.
bool SameMesh(const MeshvaneMesh& a, const MeshvaneMesh& b) {
  bool same = a.VertexPositions == b.VertexPositions && a.WedgeIndices == b.WedgeIndices &&
              a.WedgeNormals == b.WedgeNormals && a.FaceSubMeshIndices == b.FaceSubMeshIndices &&
              a.FaceMaterialIndices == b.FaceMaterialIndices && a.GetFrontFaceWindingOrder() == b.GetFrontFaceWindingOrder() &&
              a.GetMeshFormatType() == b.GetMeshFormatType();
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) same = same && a.WedgeTexCoords[c] == b.WedgeTexCoords[c];
  return same;
}

class BillboardCloudTest : public meshtest::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // The second argument is the index that faces refer to: SolidBox with material 0 comes out red
    // and with material 1 blue.
    materialData.AddMaterial("Red", 0)->SetDefaultColor("Albedo", kRed);
    materialData.AddMaterial("Blue", 1)->SetDefaultColor("Albedo", kBlue);
    // Small pages keep the bakes quick. EachQuadBakesOnlyItsOwnCluster clamps its pixel
    // coordinates to 63 and so depends on this size.
    materialData.SetDefaultTexturePageSize(64, 64);
    materialData.SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                   TexturePagePixelType::RGBA);
    operation.SetMaterialData(&materialData);
    // The recorded values outlive a test, so they are emptied here, or a progress test would see
    // those of an earlier one.
    progressValues.clear();
  }

  // Sets the type and the budget and leaves the rest at the defaults; tests change further fields
  // on the returned value.
  static ImposterizeSettings CloudSettings(uint32_t budget) {
    ImposterizeSettings settings;
    settings.Type = ImposterType::BillboardCloud;
    settings.BillboardCloudTriangleCount = budget;
    return settings;
  }

  // Declared before the operation, which is handed its address in SetUp, so that it is destroyed
  // after the operation.
  MeshvaneMaterialData materialData;
  ImposterizeOperation operation{nullptr};
  MeshvaneMesh output;
};

TEST(BillboardCloudBudget, TrianglesPerClusterAndWantedClusters) {
  struct Case {
    bool xy, xz, yz, twoSided;
    uint32_t budget, polygonal, triangles, wanted;
  };
  // Two triangles per enabled plane, doubled when two-sided: three planes two-sided make 12. The
  // wanted count is the budget less the polygonal faces, divided by that and rounded down, but at
  // least one: (100 - 40) / 12 gives 5, and 100 against 250 polygonal faces gives 1 instead of
  // wrapping below zero.
  const Case cases[] = {
      {true, false, false, false, 10, 0, 2, 5},    {true, false, false, false, 1, 0, 2, 1},
      {true, true, true, true, 1000, 0, 12, 83},   {true, true, true, true, 100, 40, 12, 5},
      {false, true, true, false, 100, 250, 4, 1},  // the polygonal part alone beyond the budget
      {true, true, false, true, 0, 0, 8, 1},       {true, true, true, false, 12, 12, 6, 1},
  };
  for (const Case& c : cases) {
    ImposterizeSettings settings;
    settings.BillboardCloudXYQuads = c.xy;
    settings.BillboardCloudXZQuads = c.xz;
    settings.BillboardCloudYZQuads = c.yz;
    settings.BillboardCloudTwoSided = c.twoSided;
    const uint32_t t = BillboardClusterTriangles(settings);
    EXPECT_EQ(t, c.triangles) << c.budget << " / " << c.polygonal;
    EXPECT_EQ(WantedBillboardClusterCount(c.budget, c.polygonal, t), c.wanted) << c.budget << " / " << c.polygonal;
  }
}

TEST(BillboardCloudClusters, FacesNearOneCornerFormOneClusterAndFarFacesTheirOwn) {
  // Three triangles within 2.5 % of the extents of the first one's first corner, one far away.
  const MeshvaneMesh mesh = meshtest::MakeSoup({{0, 0, 0},
                                                {0.02f, 0, 0},
                                                {0, 0.02f, 0},
                                                {0.01f, 0.01f, 0.01f},
                                                {0.02f, 0.02f, 0},
                                                {0.0f, 0.02f, 0.02f},
                                                {-0.02f, 0, 0},
                                                {0, -0.02f, 0},
                                                {0, 0, -0.02f},
                                                {0.9f, 0.9f, 0.9f},
                                                {1, 0.9f, 0.9f},
                                                {0.9f, 1, 0.9f}});
  // With extents of 1 the seed box reaches 0.025 to each side of the first face's first corner.
  // Faces 1 and 2 come within it, while face 3 starts 0.9 away and seeds a cluster of its own.
  const BillboardClustering clustering = BuildInitialBillboardClusters(mesh, Vec3(1, 1, 1));
  ASSERT_EQ(clustering.clusters.size(), 2u);
  EXPECT_EQ(clustering.clusterFaces[0], (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(clustering.clusterFaces[1], (std::vector<uint32_t>{3}));
  // The bounds enclose the corners of the claimed faces, not the seed box, so they end at 0.02 and
  // not at 0.025.
  EXPECT_EQ(clustering.clusters[0].Bounds.min, Vec3(-0.02f, -0.02f, -0.02f));
  EXPECT_EQ(clustering.clusters[0].Bounds.max, Vec3(0.02f, 0.02f, 0.02f));
  EXPECT_EQ(clustering.clusters[0].MergeCount, 0u);
  EXPECT_TRUE(BuildInitialBillboardClusters(MeshvaneMesh(), Vec3(1, 1, 1)).clusters.empty());
}

TEST(BillboardCloudClusters, ClustersAreThoseOfSeedingOneUncoveredFaceAtATime) {
  // Thousands of seeds (many batches of side-by-side queries), leaves scattered so that later
  // seeds land in boxes earlier ones covered; the reference grows one cluster after the other.
  const MeshvaneMesh mesh = Foliage(6000, 5);
  Box bounds;
  mesh.CalculateBoundingBox(bounds);
  const Vec3 extents = bounds.max - bounds.min;
  const Vec3 reach = extents * 0.025f;
  MeshSpatialQuery query(&mesh);
  query.Build();
  // Shared by all seeds: a face claimed by one cluster neither seeds nor joins a later one, so
  // each face lands in at most one cluster and the result depends on going through the seeds in
  // face order.
  std::vector<bool> covered(mesh.GetFaceCount(), false);
  BillboardClustering expected;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    if (covered[f]) continue;
    const Vec3& p = mesh.VertexPositions[mesh.WedgeIndices[3 * f]];
    Box box;
    box.min = p - reach;
    box.max = p + reach;
    BillboardCluster cluster;
    std::vector<uint32_t> faces;
    // The visitor returns false throughout, which lets the query run on to the remaining faces in
    // the box.
    query.QueryBox(box, [&](uint32_t g, void*) {
      if (covered[g]) return false;
      covered[g] = true;
      // The whole triangle counts, so the bounds can reach beyond the seed box when a large face
      // merely touches it.
      for (uint32_t k = 0; k < 3; ++k) cluster.Bounds.Expand(mesh.VertexPositions[mesh.WedgeIndices[3 * g + k]]);
      faces.push_back(g);
      return false;
    });
    expected.clusters.push_back(cluster);
    expected.clusterFaces.push_back(faces);
  }
  const BillboardClustering clustering = BuildInitialBillboardClusters(mesh, extents);
  // Makes sure there are enough seeds for the comparison to mean something; a handful would hardly
  // exercise side-by-side queries.
  ASSERT_GT(expected.clusters.size(), 300u);
  ASSERT_EQ(clustering.clusters.size(), expected.clusters.size());
  for (size_t c = 0; c < expected.clusters.size(); ++c) {
    // Compares the vectors element by element, so the order in which a cluster lists its faces has
    // to match too, not just the set.
    EXPECT_EQ(clustering.clusterFaces[c], expected.clusterFaces[c]) << c;
    EXPECT_EQ(clustering.clusters[c].Bounds.min, expected.clusters[c].Bounds.min) << c;
    EXPECT_EQ(clustering.clusters[c].Bounds.max, expected.clusters[c].Bounds.max) << c;
  }
}

TEST(BillboardCloudMerging, ContainmentKeepsTheMergeCountAndGrowthRaisesIt) {
  BillboardClustering clustering;
  auto add = [&](Vec3 low, Vec3 high, uint32_t face) {
    BillboardCluster cluster;
    cluster.Bounds.min = low;
    cluster.Bounds.max = high;
    clustering.clusters.push_back(cluster);
    clustering.clusterFaces.push_back({face});
  };
  add({0, 0, 0}, {1, 1, 1}, 0);
  add({0.2f, 0.2f, 0.2f}, {0.4f, 0.4f, 0.4f}, 1);  // inside the first
  add({0.5f, 0.5f, 0.5f}, {1.004f, 0.9f, 0.9f}, 2);  // grows it by 0.4 %
  std::vector<bool> merged;
  std::vector<float> reports;
  // A diagonal of 10 puts the size cap at 3, well above the first box's diagonal of about 1.73, so
  // the caps play no part here.
  const ClusterMergeStatistics statistics =
      MergeBillboardClusters(clustering, 1, 10.0f, merged, [&](float p) { reports.push_back(p); });
  // Smaller anchors go first, yet the third box cannot take the second: their union would be 0.7
  // long in y where the third box has 0.4, a growth of 1.75. The first box then takes both, one by
  // containment and one at a growth of 1.004.
  EXPECT_EQ(merged, (std::vector<bool>{false, true, true}));
  // One and not two, because the contained box left the bounds as they were.
  EXPECT_EQ(clustering.clusters[0].MergeCount, 1u);
  EXPECT_EQ(clustering.clusters[0].Bounds.max, Vec3(1.004f, 1, 1));
  EXPECT_EQ(clustering.clusterFaces[0], (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(clustering.clusterFaces[1].empty());
  EXPECT_EQ(statistics.passes, 1u);
  EXPECT_EQ(statistics.relaxations, 0u);
  // The merging's share of the progress ends at 0.2, the value after which
  // ProgressRunsThroughTheCloudThenTheUnwrapAndBake looks for 0.25.
  EXPECT_EQ(reports, (std::vector<float>{0.15f, 0.2f}));
}

// The merging with one anchor's turn after the other, every turn over every cluster alive at the
// pass's start.
ClusterMergeStatistics MergeOneTurnAtATime(BillboardClustering& clustering, uint32_t wanted, float diagonal,
                                           std::vector<bool>& merged) {
  const auto extent = [](const Box& b) { return b.max - b.min; };
  const auto length = [&](const Box& b) { return extent(b).Length(); };
  // The largest ratio of the union's extent to the anchor's over the three axes; 1 means that the
  // anchor does not grow. An axis along which both boxes are flat gives 0 / 0, which is NaN.
  const auto growth = [&](const Box& a, const Box& c) {
    Box u = a;
    u.Union(c);
    const Vec3 r(extent(u).x / extent(a).x, extent(u).y / extent(a).y, extent(u).z / extent(a).z);
    // Written out because NaN makes the choice of operand matter: a failed comparison yields y. A
    // NaN along z therefore survives both calls, while one along x or y is dropped in favour of
    // the other operand. std::max would treat these cases differently, and the merges would no
    // longer match.
    const auto larger = [](float x, float y) { return x > y ? x : y; };
    return larger(r.x, larger(r.y, r.z));
  };
  // The comparisons are inclusive, so two equal boxes contain each other and can merge without a
  // growth test.
  const auto contains = [](const Box& o, const Box& i) {
    return i.min.x >= o.min.x && i.min.y >= o.min.y && i.min.z >= o.min.z && o.max.x >= i.max.x &&
           o.max.y >= i.max.y && o.max.z >= i.max.z;
  };
  std::vector<BillboardCluster>& clusters = clustering.clusters;
  const uint32_t n = uint32_t(clusters.size());
  // Clusters are flagged and keep their place, so indices stay valid throughout; n - mergedCount
  // is the number still alive.
  merged.assign(n, false);
  uint32_t mergedCount = 0;
  ClusterMergeStatistics statistics;
  ClusterMergeTests tests;
  // References into tests, so that whatever RelaxClusterMergeTests changes takes effect in the
  // next pass without being copied back.
  const float& limit = tests.growthLimit;
  const bool &sizeCap = tests.sizeCap, &doubleSizeCap = tests.doubleSizeCap, &anyNotLarger = tests.anyNotLarger;
  while (n - mergedCount > wanted) {
    ++statistics.passes;
    // Both lists are fixed at the start of the pass: alive keeps index order for the candidates,
    // order sorts the anchors by size. Clusters taken later in the pass stay listed and are
    // skipped by their flag.
    std::vector<uint32_t> alive, order;
    std::vector<float> keys(n);
    for (uint32_t c = 0; c < n; ++c) {
      if (merged[c]) continue;
      alive.push_back(c);
      const Vec3 e = extent(clusters[c].Bounds);
      // The squared diagonal sorts like the diagonal itself. A NaN would break the ordering
      // std::sort requires, so it becomes the largest key and such a cluster takes its turn last.
      keys[c] = std::isnan(e.x * e.x + e.y * e.y + e.z * e.z) ? FLT_MAX : e.x * e.x + e.y * e.y + e.z * e.z;
    }
    order = alive;
    // Equal sizes are ordered by index, so the order of turns does not depend on how std::sort
    // treats ties.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b] || (keys[a] == keys[b] && a < b); });
    bool accepted = false;
    for (const uint32_t s : order) {
      if (merged[s]) continue;
      if (n - mergedCount <= wanted) break;
      // The size at the beginning of the turn, which the doubling cap measures against, while d
      // below follows the growing box.
      const float start = length(clusters[s].Bounds);
      // At most 15 clusters are taken in one turn, so a single anchor cannot swallow everything
      // before the others have theirs.
      uint32_t allowance = 15;
      for (size_t k = 0; k < alive.size() && allowance != 0; ++k) {
        const uint32_t j = alive[k];
        if (j == s) continue;
        // Measured anew for each candidate, because the anchor may just have grown; a candidate
        // that was too large a moment ago can be admitted later in the list.
        const float d = length(clusters[s].Bounds);
        // These conditions end the whole turn and do not just skip a candidate. With the diagonal
        // of 1.7 used below, an anchor stops once it is longer than 0.51, or longer than twice its
        // size at the start of the turn.
        if ((sizeCap && d > 0.3f * diagonal) || (doubleSizeCap && d > 2.0f * start) || n - mergedCount <= wanted) break;
        if (merged[j] || length(clusters[j].Bounds) > d) continue;
        // A contained cluster skips the growth test and leaves MergeCount alone, since the
        // anchor's box does not change.
        if (!contains(clusters[s].Bounds, clusters[j].Bounds)) {
          // The negated comparison is deliberate in its effect: with a NaN growth, limit > growth
          // is false and the candidate is refused, whereas testing growth >= limit would let it
          // in.
          if (!anyNotLarger && !(limit > growth(clusters[s].Bounds, clusters[j].Bounds))) continue;
          clusters[s].Bounds.Union(clusters[j].Bounds);
          ++clusters[s].MergeCount;
        }
        merged[j] = true;
        ++mergedCount;
        std::vector<uint32_t>& faces = clustering.clusterFaces[s];
        // The taken cluster's faces are appended in their own order, so the list records the
        // sequence of merges; the emptied source list keeps its index.
        faces.insert(faces.end(), clustering.clusterFaces[j].begin(), clustering.clusterFaces[j].end());
        clustering.clusterFaces[j].clear();
        --allowance;
        accepted = true;
      }
    }
    // The tests are relaxed just when a full pass took nothing. As long as something merges, the
    // next pass runs under the same limits with new sizes and a new order.
    if (accepted || n - mergedCount <= wanted) continue;
    RelaxClusterMergeTests(tests, statistics);
  }
  statistics.growthLimit = limit;
  return statistics;
}

TEST(BillboardCloudMerging, MergesAreThoseOfTakingTurnsOneAnchorAtATime) {
  // Boxes of many sizes, some inside others and some flat, merged to half, a tenth and one: passes
  // where many anchors take clusters, passes where a few do, relaxations and the size cap lifted.
  RandomSequence random(7);
  // Fifteen bits scaled to the range 0 to 1, both ends included.
  const auto uniform = [&random] { return float(random.Next() & 0x7fff) / 32767.0f; };
  BillboardClustering start;
  for (uint32_t c = 0; c < 200; ++c) {
    BillboardCluster cluster;
    const Vec3 centre(uniform(), uniform(), uniform());
    // The product of two values leans towards small boxes, with sizes between 0.01 and 0.11, so
    // there are many clusters for the larger anchors to take.
    const float size = 0.01f + 0.1f * uniform() * uniform();
    // Clusters 0, 50, 100 and 150 are flat along z, which brings zero extents into the growth
    // ratios.
    const Vec3 half(size * uniform(), size * uniform(), c % 50 == 0 ? 0.0f : size * uniform());
    cluster.Bounds.min = centre - half;
    cluster.Bounds.max = centre + half;
    start.clusters.push_back(cluster);
    // Two recognisable faces per cluster, such as 3 and 5003, so that a wrong order of appending
    // shows in the comparison.
    start.clusterFaces.push_back({c, c + 5000});
  }
  for (const uint32_t wanted : {100u, 10u, 1u}) {
    BillboardClustering clustering = start, expected = start;
    std::vector<bool> merged, expectedMerged;
    const ClusterMergeStatistics statistics = MergeBillboardClusters(clustering, wanted, 1.7f, merged, nullptr);
    const ClusterMergeStatistics reference = MergeOneTurnAtATime(expected, wanted, 1.7f, expectedMerged);
    EXPECT_EQ(merged, expectedMerged) << wanted;
    EXPECT_EQ(statistics.passes, reference.passes) << wanted;
    EXPECT_EQ(statistics.relaxations, reference.relaxations) << wanted;
    EXPECT_EQ(statistics.level, reference.level) << wanted;
    // Exact equality is meant: both sides have to go through the same relaxation steps to arrive
    // at the same limit.
    EXPECT_EQ(statistics.growthLimit, reference.growthLimit) << wanted;
    for (size_t c = 0; c < start.clusters.size(); ++c) {
      EXPECT_EQ(clustering.clusters[c].Bounds.min, expected.clusters[c].Bounds.min) << wanted << " " << c;
      EXPECT_EQ(clustering.clusters[c].Bounds.max, expected.clusters[c].Bounds.max) << wanted << " " << c;
      EXPECT_EQ(clustering.clusters[c].MergeCount, expected.clusters[c].MergeCount) << wanted << " " << c;
      EXPECT_EQ(clustering.clusterFaces[c], expected.clusterFaces[c]) << wanted << " " << c;
    }
    if (wanted == 1u) {
      // Getting down to one cluster means growing past the cap of 0.3 times 1.7, or 0.51, so the
      // relaxation must at least have reached the level that lifts it.
      EXPECT_GE(uint32_t(statistics.level), uint32_t(ClusterMergeLevel::NoSizeCap));
    }
  }
}

TEST(BillboardCloudMerging, FlatClustersThatNoGrowthAdmitsStillEndAtTheWantedCount) {
  // Clusters flat along z side by side: every growth ratio along z is 0 / 0 and none contains
  // another, so no growth limit ever admits one.
  BillboardClustering clustering;
  for (uint32_t i = 0; i < 6; ++i) {
    BillboardCluster cluster;
    cluster.Bounds.min = Vec3(float(i), 0, 0);
    cluster.Bounds.max = Vec3(float(i) + 1, 1, 0);
    clustering.clusters.push_back(cluster);
    clustering.clusterFaces.push_back({i});
  }
  std::vector<bool> merged;
  // The cap of 0.3 times 8 is 2.4, above each box's diagonal of about 1.41, so it is the growth
  // test that holds the first passes up and not the size.
  const ClusterMergeStatistics statistics = MergeBillboardClusters(clustering, 2, 8.0f, merged, nullptr);
  uint32_t surviving = 0;
  for (bool m : merged) surviving += m ? 0 : 1;
  EXPECT_EQ(surviving, 2u);
  EXPECT_EQ(statistics.level, ClusterMergeLevel::AnyNotLarger);
  // Even the largest finite limit is not greater than NaN, so the limit runs all the way up, and
  // the merging gets on only once the growth test is dropped altogether.
  EXPECT_EQ(statistics.growthLimit, FLT_MAX);
}

TEST(BillboardCloudQuads, TiltSpreadAndTwoSidedOrder) {
  // The spread falls from 60 to 10 degrees somewhere above 4 of 10 and no later than 5 of 10; 0 of
  // 0 must come out as no tilt rather than a division by zero.
  EXPECT_EQ(BillboardTiltDegrees(4, 10), 60.0f);
  EXPECT_EQ(BillboardTiltDegrees(5, 10), 10.0f);
  EXPECT_EQ(BillboardTiltDegrees(0, 0), 0.0f);

  MeshvaneMesh quads;
  RandomSequence random(1);
  ClusterQuadContext context;
  context.output = &quads;
  context.random = &random;
  // Without tilt nothing is drawn; a two-sided XY quad faces -Z, then +Z; flat sides give nothing.
  AddClusterQuads(context, true, Vec3(0, 0, 0), 1.0f, 0.5f, 0.0004f, true, true, true, 0.0f);
  // This is the first value of a sequence seeded with 1, so the call above took none. Drawing
  // numbers without a tilt would shift those of the clusters that follow.
  EXPECT_EQ(random.Next(), 41);
  ASSERT_EQ(quads.GetFaceCount(), 4u);  // the XY quad twice; the other two are below a thousandth as thick
  EXPECT_EQ(FacingOf(quads, 0), Vec3(0, 0, -1));
  EXPECT_EQ(FacingOf(quads, 2), Vec3(0, 0, 1));
  quads.Clear();
  // The box is 0.0021 thick, just enough for its XZ quad to be kept; one-sided, it gives two
  // triangles.
  AddClusterQuads(context, false, Vec3(0, 0, 0), 1.0f, 1.0f, 0.0021f, false, false, true, 0.0f);
  ASSERT_EQ(quads.GetFaceCount(), 2u);
  EXPECT_EQ(FacingOf(quads, 0), Vec3(0, 1, 0));  // -(X x Z)

  for (const float spread : {60.0f, 10.0f}) {
    float largest = 0.0f;
    for (int call = 0; call < 200; ++call) {
      quads.Clear();
      AddClusterQuads(context, false, Vec3(0, 0, 0), 1.0f, 1.0f, 1.0f, true, false, false, spread);
      // An untilted one-sided XY quad faces -Z, so the negated z of its facing is the cosine of
      // the tilt. The min keeps rounding above 1 from turning acos into NaN.
      const float tilt = std::acos(std::min(1.0f, -FacingOf(quads, 0).z)) * 180.0f / 3.14159265f;
      largest = std::max(largest, tilt);
    }
    // The normal turns by the X and Y angles only, each within half the spread.
    EXPECT_LE(largest, spread * 0.71f + 0.01f) << spread;
    // Two angles of 30 degrees combine to about 41, just under 0.71 times 60. A single angle stops
    // at 30, so the largest of 200 draws getting there shows that the spread is really used.
    EXPECT_GE(largest, spread * 0.5f) << spread;
  }
}

TEST_F(BillboardCloudTest, MergingEndsAndKeepsTheBudget) {
  struct Case {
    const char* name;
    MeshvaneMesh mesh;
    uint32_t budget;
    bool xyOnly;
    bool oversizedPolygonalPart;
  };
  Case cases[] = {
      {"grid in XY", TurnedGrid(20, MeshvaneQuaternion{0, 0, 0, 1}), 100, true, false},
      {"grid in XY, three planes", TurnedGrid(20, MeshvaneQuaternion{0, 0, 0, 1}), 100, false, false},
      {"grid in XZ", TurnedGrid(20, AboutX(90.0f)), 100, false, false},
      {"grid tilted by 30 degrees", TurnedGrid(20, AboutX(30.0f)), 100, false, false},
      {"foliage", Foliage(1000), 300, false, false},
      {"polygonal part beyond the budget", Foliage(600), 100, false, true},
  };
  // Leaves the polygonal part as it is: 664 faces against a target of 10.
  const PolygonalDecimationFunction unchanged = [](OptimizeOperation&, const MeshvaneMesh& input,
                                                   MeshvaneMesh& output, const OptimizeSettings&) {
    output = input;
    OptimizeResult result;
    result.Success = true;
    return result;
  };
  for (Case& c : cases) {
    // A new operation per case, because added meshes accumulate in it.
    ImposterizeOperation cloud(nullptr);
    cloud.SetMaterialData(&materialData);
    ASSERT_TRUE(cloud.AddMesh(&c.mesh));
    ImposterizeSettings settings = CloudSettings(c.budget);
    settings.BoundsPadding = 0.1f;
    settings.BillboardCloudXZQuads = settings.BillboardCloudYZQuads = !c.xyOnly;
    MeshvaneMesh polygonal = Foliage(300, 7);
    if (c.oversizedPolygonalPart) {
      ASSERT_TRUE(cloud.AddCloudPolygonalMesh(&polygonal));
      settings.CloudPolygonalMeshRatio = 0.1f;
      cloud.SetPolygonalDecimationFunction(unchanged);
    }
    MeshvaneMesh out;
    const ImposterizeResult result = cloud.Execute(&out, settings);
    ASSERT_TRUE(result.Success) << c.name << ": " << TakeLog();
    const BillboardCloudStatistics& s = cloud.GetLastCloudStatistics();
    const uint32_t t = BillboardClusterTriangles(settings);
    EXPECT_EQ(s.wantedClusters, WantedBillboardClusterCount(c.budget, s.polygonalFaces, t)) << c.name;
    // The merging must stop exactly at the wanted count, unless there were fewer clusters to begin
    // with.
    EXPECT_EQ(s.survivingClusters, std::min(s.initialClusters, s.wantedClusters)) << c.name;
    // The budget holds unless the polygonal part alone uses it up; one cluster is still kept then,
    // so the limit becomes the polygonal faces plus that cluster's triangles.
    EXPECT_LE(out.GetFaceCount(), std::max(c.budget, s.polygonalFaces + t)) << c.name;
    // Execute returns the cloud without its cluster ids, while BuildBillboardCloud, called
    // directly in the tests below, leaves them on the faces.
    EXPECT_TRUE(out.FaceSubMeshIndices.empty()) << c.name;
    if (c.oversizedPolygonalPart) {
      EXPECT_EQ(s.polygonalFaces, polygonal.GetFaceCount());
      EXPECT_EQ(s.survivingClusters, 1u);
    }
    std::printf("%s: %u initial clusters, %u left, %u passes, level %u, %u faces\n", c.name, s.initialClusters,
                s.survivingClusters, s.merging.passes, uint32_t(s.merging.level), out.GetFaceCount());
  }
}

// Orthographic rays along each quad plane's normal through the source and through the cloud.
TEST_F(BillboardCloudTest, QuadsCoverTheSourceSilhouette) {
  MeshvaneMesh source = Foliage(2000);
  ASSERT_TRUE(operation.AddMesh(&source));
  ImposterizeSettings settings = CloudSettings(600);
  settings.BillboardCloudTwoSided = false;
  Box bounds;
  source.CalculateBoundingBox(bounds);
  const Vec3 pad(settings.BoundsPadding, settings.BoundsPadding, settings.BoundsPadding);
  bounds.min -= pad;
  bounds.max += pad;
  MeshvaneMesh cloud;
  // Builds the cloud alone, without unwrap and bake, inside the source's bounds widened by the
  // padding.
  ASSERT_TRUE(operation.BuildBillboardCloud(&cloud, settings, bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x,
                                            bounds.max.y, bounds.max.z));
  const MeshvaneMesh& clustered = operation.GetCloudBakeSource();
  // The box of every cluster, from the faces that carry its id.
  std::map<uint32_t, Box> clusterBoxes;
  for (uint32_t f = 0; f < clustered.GetFaceCount(); ++f)
    for (uint32_t k = 0; k < 3; ++k)
      clusterBoxes[clustered.FaceSubMeshIndices[f]].Expand(clustered.VertexPositions[clustered.WedgeIndices[3 * f + k]]);

  MeshSpatialQuery sourceTree(&source), cloudTree(&cloud);
  sourceTree.Build();
  cloudTree.Build();
  // Returning true ends the search at the first hit; whether there is a hit matters here, and
  // which face it is, but not how near it lies.
  const SegmentHitVisitor first = [](uint32_t, double, double, const MeshvaneVector3<double>&, void*) { return true; };
  for (uint32_t axis = 0; axis < 3; ++axis) {  // along z (XY quads), x (YZ quads), y (XZ quads)
    // The other two axes follow cyclically: for normal 2 the rays are spread over x and y, for 0
    // over y and z, and for 1 over z and x.
    const uint32_t normal = axis == 0 ? 2 : axis == 1 ? 0 : 1;
    const uint32_t a = (normal + 1) % 3, b = (normal + 2) % 3;
    const uint32_t n = 160;
    uint32_t sourcePixels = 0, cloudPixels = 0, missed = 0, nearBorder = 0, thin = 0;
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t j = 0; j < n; ++j) {
        MeshvaneVector3<double> start, end;
        // The half step puts the ray through the middle of its cell, so none of the 160 by 160
        // rays runs along the edge of the bounds.
        start[a] = end[a] = bounds.min[a] + (bounds.max[a] - bounds.min[a]) * (i + 0.5) / n;
        start[b] = end[b] = bounds.min[b] + (bounds.max[b] - bounds.min[b]) * (j + 0.5) / n;
        // Starting one unit outside and ending one unit beyond makes sure that the segment passes
        // through everything in the bounds.
        start[normal] = bounds.min[normal] - 1.0;
        end[normal] = bounds.max[normal] + 1.0;
        uint32_t sourceFace = 0, cloudFace = 0;
        double near = 0, far = 0;
        MeshvaneVector3<double> bary;
        const bool onSource = sourceTree.FindSegmentHits(start, end, sourceFace, near, far, bary, first, nullptr);
        const bool onCloud = cloudTree.FindSegmentHits(start, end, cloudFace, near, far, bary, first, nullptr);
        sourcePixels += onSource;
        cloudPixels += onCloud;
        if (!onSource || onCloud) continue;
        // Looks up the source's face number in the clustered mesh, which works because the bake
        // source lists the aggregated faces in the same order.
        const Box& box = clusterBoxes[clustered.FaceSubMeshIndices[sourceFace]];
        const double da = std::min(start[a] - box.min[a], box.max[a] - start[a]);
        const double db = std::min(start[b] - box.min[b], box.max[b] - start[b]);
        // Along such a narrow side a cluster may have no quad in this plane, so its misses are
        // counted apart instead of as failures.
        if (box.max[a] - box.min[a] < 0.002f || box.max[b] - box.min[b] < 0.002f) {
          ++thin;
        } else if (std::min(da, db) <= 1e-5) {
          // A ray within 1e-5 of the cluster box's border can miss the quad's edge through
          // rounding alone.
          ++nearBorder;
        } else {
          ++missed;
        }
      }
    }
    EXPECT_EQ(missed, 0u) << "axis " << normal;
    // Without enough hits on the source, the check for zero misses would pass without showing
    // anything.
    EXPECT_GT(sourcePixels, 1000u);
    std::printf("rays along axis %u: source %u pixels, cloud %u (over-coverage %.2f), %u near a border, %u thin\n",
                normal, sourcePixels, cloudPixels, double(cloudPixels) / sourcePixels, nearBorder, thin);
  }
}

TEST_F(BillboardCloudTest, EachQuadBakesOnlyItsOwnCluster) {
  // A red box in front of a blue one along z. Without the filter both quads would take the box
  // nearer the start of their rays.
  MeshvaneMesh red = SolidBox(Vec3(0, 0, 0.9f), Vec3(0.02f, 0.02f, 0.92f), 0);
  MeshvaneMesh blue = SolidBox(Vec3(0, 0, 0), Vec3(0.02f, 0.02f, 0.02f), 1);
  ASSERT_TRUE(operation.AddMesh(&red));
  ASSERT_TRUE(operation.AddMesh(&blue));
  // A budget of 4 with one plane and one side means two triangles per cluster, hence two wanted
  // clusters: both boxes keep a quad and nothing merges.
  ImposterizeSettings settings = CloudSettings(4);
  settings.BillboardCloudXZQuads = settings.BillboardCloudYZQuads = settings.BillboardCloudTwoSided = false;
  settings.BoundsPadding = 0.5f;
  const ImposterizeResult result = operation.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  // The boxes are 0.88 apart along z and the seed box reaches only about 0.023, so they must start
  // as separate clusters.
  ASSERT_EQ(operation.GetLastCloudStatistics().initialClusters, 2u);
  ASSERT_EQ(output.GetFaceCount(), 4u);
  const TexturePage* page = static_cast<const TexturePage*>(result.ImposterMaterial->GetTexturePage("Albedo"));
  for (uint32_t quad = 0; quad < 2; ++quad) {
    // The quad of the red cluster lies at its boxes' mean depth.
    const bool isRed = FaceCentroid(output, 2 * quad).z > 0.5f;
    const Color expected = isRed ? kRed : kBlue;
    Vec2 low(1e9f, 1e9f), high(-1e9f, -1e9f);
    // A quad is two faces, hence six wedges; their smallest and largest coordinates give its
    // rectangle in the page.
    for (uint32_t w = 6 * quad; w < 6 * quad + 6; ++w) {
      const Vec2 t = output.WedgeTexCoords[0][w];
      low = Vec2(std::min(low.x, t.x), std::min(low.y, t.y));
      high = Vec2(std::max(high.x, t.x), std::max(high.y, t.y));
    }
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) {
        // Samples at 10, 30, 50, 70 and 90 percent of the rectangle, which stays clear of its
        // border and of neighbouring texels there.
        const Vec2 uv(low.x + (high.x - low.x) * (0.1f + 0.2f * float(i)),
                      low.y + (high.y - low.y) * (0.1f + 0.2f * float(j)));
        const Vec2 p = page->TexCoordToPixel(uv, true);
        const Color c = page->GetPixel(std::min(uint32_t(p.x), 63u), std::min(uint32_t(p.y), 63u));
        EXPECT_NEAR(c.r, expected.r, 2.0f / 255) << "quad " << quad << " at " << i << "," << j;
        EXPECT_NEAR(c.b, expected.b, 2.0f / 255) << "quad " << quad << " at " << i << "," << j;
      }
    }
  }
}

TEST_F(BillboardCloudTest, PolygonalPartPassesAndTargets) {
  MeshvaneMesh source = Foliage(200);
  ASSERT_TRUE(operation.AddMesh(&source));
  struct Case {
    const char* name;
    uint32_t leaves, budget;
    float ratio;
    uint32_t target;
    std::vector<float> deviations;
  };
  // The ratio is held to at most 1 and applied to the budget, with 4 as the smallest target: 0.01
  // times 100 would be 1, and NaN ends at 4 as well. With 0.2 times 1000 the target of 200 exceeds
  // the 50 faces, so a single gentle pass runs without a target. Otherwise the allowed deviation
  // rises from pass to pass until the target is met.
  const Case cases[] = {
      {"ratio 2 acts as 1", 300, 400, 2.0f, 400, {1.0f}},  // 600 faces -> 400, the target
      {"budget 100 at 0.01", 300, 100, 0.01f, 4, {1.0f, 5.0f, 10.0f}},
      {"not a number", 300, 100, std::numeric_limits<float>::quiet_NaN(), 4, {1.0f, 5.0f, 10.0f}},
      {"50 faces against 200", 25, 1000, 0.2f, 200, {0.25f}},
  };
  for (const Case& c : cases) {
    ImposterizeOperation cloud(nullptr);
    ASSERT_TRUE(cloud.AddMesh(&source));
    MeshvaneMesh polygonal = Foliage(c.leaves, 3);
    ASSERT_TRUE(cloud.AddCloudPolygonalMesh(&polygonal));
    HalvingDecimation halving;
    // Passed by reference, so that the passes are recorded in this object and not in a copy held
    // by the function wrapper.
    cloud.SetPolygonalDecimationFunction(std::ref(halving));
    ImposterizeSettings settings = CloudSettings(c.budget);
    settings.CloudPolygonalMeshRatio = c.ratio;
    MeshvaneMesh out;
    ASSERT_TRUE(cloud.BuildBillboardCloud(&out, settings, -1, -1, -1, 1, 1, 3)) << TakeLog();
    ASSERT_EQ(halving.passes.size(), c.deviations.size()) << c.name;
    for (size_t p = 0; p < halving.passes.size(); ++p) {
      const OptimizeSettings& s = halving.passes[p].settings;
      // Each bound is the same share of the decimated mesh's size in any unit: the value given at
      // the decimator's build radius of 200.
      EXPECT_NEAR(s.MaximumDeviation / halving.passes[p].inputRadius, c.deviations[p] / 200.0f,
                  1e-6f * c.deviations[p])
          << c.name << " pass " << p;
      EXPECT_EQ(s.AlgorithmStrategy, 4u);
      // The first pass reads the aggregate and writes elsewhere, which leaves the aggregate whole;
      // later passes work on that result in place.
      EXPECT_EQ(halving.passes[p].inPlace, p > 0) << c.name << " pass " << p;
      if (c.deviations[0] == 0.25f) {
        EXPECT_EQ(s.TargetTriangleCount, 0u);
        EXPECT_EQ(s.TargetTriangleRatio, 0.0f);
      } else {
        EXPECT_EQ(s.TargetTriangleCount, c.target) << c.name;
        EXPECT_EQ(s.TargetTriangleRatio, 1.0f);
      }
    }
    // The polygonal part comes first under the id after the last cluster's; the quads keep
    // their clusters' creation indices, with gaps where clusters were absorbed.
    const BillboardCloudStatistics& statistics = cloud.GetLastCloudStatistics();
    const uint32_t n = statistics.initialClusters;
    const uint32_t p = statistics.polygonalFaces;
    ASSERT_GT(p, 0u);
    ASSERT_EQ(out.FaceSubMeshIndices.size(), out.GetFaceCount());
    std::set<uint32_t> quadIds;
    for (uint32_t f = 0; f < out.GetFaceCount(); ++f) {
      if (f < p) {
        // Clusters use the ids 0 to n - 1, so n + 1 cannot collide with one of them, and the bake
        // can tell the polygonal part from the quads.
        EXPECT_EQ(out.FaceSubMeshIndices[f], n + 1);
      } else {
        EXPECT_LT(out.FaceSubMeshIndices[f], n);
        quadIds.insert(out.FaceSubMeshIndices[f]);
      }
    }
    EXPECT_EQ(quadIds.size(), statistics.survivingClusters);
    if (statistics.survivingClusters < n) {
      // Renumbered ids would run without gaps and the largest plus one would equal their count;
      // being larger shows that absorbed clusters left gaps.
      EXPECT_GT(*quadIds.rbegin() + 1, uint32_t(quadIds.size())) << c.name;
    }
    const MeshvaneMesh& bakeSource = cloud.GetCloudBakeSource();
    // The bake source holds the polygonal part with all its faces, not the decimated version that
    // goes into the cloud.
    EXPECT_EQ(bakeSource.GetFaceCount(), source.GetFaceCount() + polygonal.GetFaceCount());
    EXPECT_EQ(bakeSource.FaceSubMeshIndices.back(), n + 1);
  }
}

TEST_F(BillboardCloudTest, RatioZeroOrNegativeLeavesThePolygonalPartAndTiltsNothing) {
  MeshvaneMesh source = Foliage(300);
  MeshvaneMesh polygonal = Foliage(50, 3);
  ASSERT_TRUE(operation.AddMesh(&source));
  ASSERT_TRUE(operation.AddCloudPolygonalMesh(&polygonal));
  // A copy taken before the runs, for comparison with the operation's own mesh afterwards.
  const MeshvaneMesh kept = operation.GetCloudPolygonalMesh();
  // Fails the test when it is called at all: without a polygonal part no decimation may start.
  operation.SetPolygonalDecimationFunction(
      [](OptimizeOperation&, const MeshvaneMesh&, MeshvaneMesh&, const OptimizeSettings&) -> OptimizeResult {
        ADD_FAILURE() << "no polygonal part";
        return OptimizeResult();
      });
  for (const float ratio : {0.0f, -1.0f}) {
    ImposterizeSettings settings = CloudSettings(200);
    settings.CloudPolygonalMeshRatio = ratio;
    MeshvaneMesh out;
    ASSERT_TRUE(operation.BuildBillboardCloud(&out, settings, -1, -1, -1, 1, 1, 3));
    EXPECT_EQ(operation.GetLastCloudStatistics().polygonalFaces, 0u);
    EXPECT_TRUE(SameMesh(operation.GetCloudPolygonalMesh(), kept));
    for (uint32_t f = 0; f < out.GetFaceCount(); ++f) {
      const Vec3 facing = FacingOf(out, f);
      // An untilted quad faces straight along an axis, so its largest component is 1 in size; a
      // tilt would lower it.
      EXPECT_NEAR(std::max({std::fabs(facing.x), std::fabs(facing.y), std::fabs(facing.z)}), 1.0f, 1e-6f) << f;
    }
  }
}

TEST_F(BillboardCloudTest, SameCloudOnEveryCallAndWorkerCountWithTheAggregatesUntouched) {
  MeshvaneMesh source = Foliage(400);
  MeshvaneMesh polygonal = Foliage(150, 5);
  ASSERT_TRUE(operation.AddMesh(&source));
  ASSERT_TRUE(operation.AddCloudPolygonalMesh(&polygonal));
  operation.SetPolygonalDecimationFunction(PositionOnlyPasses);
  const MeshvaneMesh aggregate = operation.GetAggregatedMesh();
  const MeshvaneMesh polygonalAggregate = operation.GetCloudPolygonalMesh();
  ImposterizeSettings settings = CloudSettings(300);
  settings.CloudPolygonalMeshRatio = 0.3f;
  MeshvaneMesh reference;
  std::vector<uint8_t> referencePage;
  // The first run supplies the reference, the second repeats it with the same number of threads,
  // and the third runs on one thread, where the order of parallel work cannot vary.
  for (int threads : {16, 16, 1}) {
    MeshvaneMesh out;
    ImposterizeResult result;
    tbb::task_arena(threads).execute([&] { result = operation.Execute(&out, settings); });
    ASSERT_TRUE(result.Success) << TakeLog();
    EXPECT_GT(operation.GetLastCloudStatistics().polygonalFaces, 0u);
    EXPECT_TRUE(SameMesh(operation.GetAggregatedMesh(), aggregate));
    EXPECT_TRUE(SameMesh(operation.GetCloudPolygonalMesh(), polygonalAggregate));
    // An empty page marks the first run, which is stored and not compared.
    if (referencePage.empty()) {
      reference = out;
      referencePage = PageBytes(result.ImposterMaterial);
      continue;
    }
    EXPECT_TRUE(SameMesh(out, reference)) << threads << " threads";
    EXPECT_TRUE(PageBytes(result.ImposterMaterial) == referencePage) << threads << " threads";
  }
}

TEST_F(BillboardCloudTest, RefusedPolygonalPartsLeaveTheOutput) {
  MeshvaneMesh source = Foliage(100);
  ASSERT_TRUE(operation.AddMesh(&source));
  MeshvaneMesh polygonal = Foliage(20, 3);
  polygonal.SetMeshFormatType(0);
  ASSERT_TRUE(operation.AddCloudPolygonalMesh(&polygonal));
  // Filled with an unrelated mesh beforehand, so that a refused call which clears or partly writes
  // the output is noticed.
  output = TurnedGrid(2, MeshvaneQuaternion{0, 0, 0, 1});
  const MeshvaneMesh before = output;
  ImposterizeSettings settings = CloudSettings(200);
  settings.CloudPolygonalMeshRatio = 0.5f;
  EXPECT_FALSE(operation.Execute(&output, settings).Success);
  EXPECT_EQ(TakeLog(), "ERROR: CloudPolygonalMesh MeshFormatType does not match aggregated mesh.\n");
  EXPECT_TRUE(SameMesh(output, before));

  // A matching part that the decimation cannot reduce is refused too.
  ImposterizeOperation matching(nullptr);
  ASSERT_TRUE(matching.AddMesh(&source));
  // The format now matches, which lets the check get as far as the winding order.
  polygonal.SetMeshFormatType(1);
  polygonal.SetFrontFaceWindingOrder(0);
  ASSERT_TRUE(matching.AddCloudPolygonalMesh(&polygonal));
  EXPECT_FALSE(matching.Execute(&output, settings).Success);
  EXPECT_EQ(TakeLog(), "ERROR: CloudPolygonalMesh FrontFaceWindingOrder does not match aggregated mesh.\n");
  ImposterizeOperation failing(nullptr);
  ASSERT_TRUE(failing.AddMesh(&source));
  // With format and winding both matching, the part passes the checks and it is the decimation's
  // unsuccessful result that refuses it.
  polygonal.SetFrontFaceWindingOrder(1);
  ASSERT_TRUE(failing.AddCloudPolygonalMesh(&polygonal));
  failing.SetPolygonalDecimationFunction(
      [](OptimizeOperation&, const MeshvaneMesh&, MeshvaneMesh&, const OptimizeSettings&) { return OptimizeResult(); });
  EXPECT_FALSE(failing.Execute(&output, settings).Success);
  EXPECT_EQ(TakeLog(), "ERROR: The billboard cloud's polygonal part could not be decimated.\n");
  EXPECT_TRUE(SameMesh(output, before));

  // With the library's own decimation the polygonal part is decimated into the cloud.
  failing.SetPolygonalDecimationFunction(nullptr);
  const ImposterizeResult result = failing.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  EXPECT_GT(failing.GetLastCloudStatistics().polygonalFaces, 0u);
  EXPECT_TRUE(output.IsValid());
  TakeLog();
}

TEST_F(BillboardCloudTest, ProgressRunsThroughTheCloudThenTheUnwrapAndBake) {
  MeshvaneMesh source = Foliage(500);
  ASSERT_TRUE(operation.AddMesh(&source));
  operation.SetProgressCallback(RecordProgress);
  ASSERT_TRUE(operation.Execute(&output, CloudSettings(120)).Success) << TakeLog();
  ASSERT_GE(progressValues.size(), 6u);
  EXPECT_EQ(progressValues[0], 0.05f);
  EXPECT_EQ(progressValues[1], 0.1f);
  size_t k = 2;
  // Looks for 0.2 directly followed by 0.25, since the merging can itself report 0.2 before the
  // cloud is finished.
  for (; progressValues[k] != 0.2f || progressValues[k + 1] != 0.25f; ++k) {
    // Also guards the loop condition: with k + 2 inside the vector, reading k + 1 after the
    // increment stays in range.
    ASSERT_LT(k + 2, progressValues.size());
    EXPECT_GE(progressValues[k], progressValues[k - 1]);
    EXPECT_LE(progressValues[k], 0.2f);
  }
  EXPECT_GT(k, 2u) << "no merging values";
  // Steps over the pair just found. From here on the range is checked but not the order of the
  // values, and the last one must be 0.8.
  for (k += 2; k < progressValues.size(); ++k) {
    EXPECT_GE(progressValues[k], 0.25f);
    EXPECT_LE(progressValues[k], 0.8f);
  }
  EXPECT_EQ(progressValues.back(), 0.8f);
}

}  // namespace
}  // namespace Meshvane
