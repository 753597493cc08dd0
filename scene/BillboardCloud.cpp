#include "scene/BillboardCloud.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Rotation.h"
#include "core/Stopwatch.h"
#include "mesh/MeshOperationSettings.h"
#include "meshops/MeshSpatialQuery.h"
#include "optimize/OptimizeOperation.h"
#include "scene/ImposterDecimation.h"
#include "scene/ImposterGeometry.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;

constexpr float kClusterReach = 0.025f;  // of the bounds' extents, around a start face's first corner
constexpr uint32_t kMaximumSweeps = 1024;
constexpr size_t kSeedBatch = 128;  // seeds whose box queries run side by side
constexpr uint32_t kMergeAllowance = 15;  // clusters one anchor may absorb per pass
// Anchors whose turns are tried side by side, at first and at most.
constexpr size_t kFirstTurnBatch = 16;
constexpr size_t kLastTurnBatch = 512;
constexpr float kGrowthLimitStep = 0.005f;
constexpr float kLargestGrowthLimitStep = 1.5f;
constexpr float kSizeCap = 0.3f;  // of the bounds' diagonal
constexpr uint32_t kMinimumPolygonalTarget = 4;
// The polygonal part's deviation bounds at the decimator's build radius (200): passes of growing
// bound until the part fits its share of the budget (up to a twentieth of its bounding radius), or
// one light pass (an 800th) for a part already within it.
constexpr float kPolygonalDeviations[3] = {1.0f, 5.0f, 10.0f};
constexpr float kSmallPolygonalDeviation = 0.25f;
constexpr float kTiltOfFewMerges = 60.0f;  // degrees, clusters with fewer than 5 growing merges
constexpr float kTiltOfManyMerges = 10.0f;
constexpr uint32_t kFewMerges = 5;

float Diagonal(const MeshvaneBoundingBox<float>& box) { return (box.max - box.min).Length(); }

// The sort key of a cluster: its squared diagonal, a NaN (from non-finite positions) last.
float SquaredDiagonal(const MeshvaneBoundingBox<float>& box) {
  const Vec3 e = box.max - box.min;
  const float squared = e.x * e.x + e.y * e.y + e.z * e.z;
  return std::isnan(squared) ? FLT_MAX : squared;
}

bool Contains(const MeshvaneBoundingBox<float>& outer, const MeshvaneBoundingBox<float>& inner) {
  return inner.min.x >= outer.min.x && inner.min.y >= outer.min.y && inner.min.z >= outer.min.z &&
         outer.max.x >= inner.max.x && outer.max.y >= inner.max.y && outer.max.z >= inner.max.z;
}

// The larger of the two in the sense of the growth test: a when a > b, else b. A NaN second
// argument therefore wins, a NaN first one loses.
float GrowthMax(float a, float b) { return a > b ? a : b; }

bool Finite(const MeshvaneBoundingBox<float>& box) {
  for (int k = 0; k < 3; ++k)
    if (!(std::isfinite(box.min[k]) && std::isfinite(box.max[k]) && box.min[k] <= box.max[k])) return false;
  return true;
}

// A box of positive extent on every axis: its growth ratios are never 0 / 0.
bool Extended(const MeshvaneBoundingBox<float>& box) {
  return box.max.x - box.min.x > 0.0f && box.max.y - box.min.y > 0.0f && box.max.z - box.min.z > 0.0f;
}

// How much the anchor's box grows along its most growing axis when it takes the other box.
float Growth(const MeshvaneBoundingBox<float>& anchor, const MeshvaneBoundingBox<float>& other) {
  MeshvaneBoundingBox<float> u = anchor;
  u.Union(other);
  const float rx = (u.max.x - u.min.x) / (anchor.max.x - anchor.min.x);
  const float ry = (u.max.y - u.min.y) / (anchor.max.y - anchor.min.y);
  const float rz = (u.max.z - u.min.z) / (anchor.max.z - anchor.min.z);
  return GrowthMax(rx, GrowthMax(ry, rz));
}

// The mean face centroid of a cluster.
Vec3 MeanCentroid(const MeshvaneMesh& mesh, const std::vector<uint32_t>& faces) {
  double sum[3] = {0.0, 0.0, 0.0};
  for (uint32_t f : faces) {
    for (uint32_t k = 0; k < 3; ++k) {
      const Vec3& p = mesh.VertexPositions[mesh.WedgeIndices[3 * f + k]];
      sum[0] += p.x;
      sum[1] += p.y;
      sum[2] += p.z;
    }
  }
  const double scale = 1.0 / (3.0 * double(faces.size()));
  return Vec3(float(sum[0] * scale), float(sum[1] * scale), float(sum[2] * scale));
}

// Tp: the budget's share for the polygonal part, at least 4. Written so that a NaN ratio gives 4.
uint32_t PolygonalTarget(uint32_t budget, float ratio) {
  const float share = 1.0f < ratio ? 1.0f : ratio;
  const float target = float(budget) * share;
  if (!(target >= float(kMinimumPolygonalTarget))) return kMinimumPolygonalTarget;
  if (target >= 4294967295.0f) return UINT32_MAX;
  return std::max(uint32_t(target), kMinimumPolygonalTarget);
}

// The polygonal aggregate as the decimation and the bake take it: welded, non-manifold vertices
// split, no sub-mesh indices and only texture-coordinate channel 0.
MeshvaneMesh PreparePolygonalPart(const MeshvaneMesh& polygonal) {
  MeshvaneMesh prepared(polygonal);
  prepared.WeldVerticesByDistance(0.0f);
  SplitNonManifoldSettings split;
  split.SplitDisconnectedFans = true;
  split.SplitOpposingFaces = true;
  prepared.SplitNonManifoldVertices(split);
  prepared.ResizeFaceSubMeshIndices(0);
  for (uint32_t channel = 1; channel < MESHVANE_MAX_MESH_TEXCOORDS; ++channel) prepared.ResizeWedgeTexCoords(channel, 0);
  return prepared;
}

}  // namespace

BillboardClustering BuildInitialBillboardClusters(const MeshvaneMesh& mesh, const MeshvaneVector3<float>& extents) {
  BillboardClustering clustering;
  const uint32_t faceCount = mesh.GetFaceCount();
  if (faceCount == 0) return clustering;
  MeshSpatialQuery query(&mesh);
  query.Build();

  std::vector<bool> covered(faceCount, false);
  uint32_t coveredCount = 0;
  const Vec3 reach = extents * kClusterReach;
  const std::vector<Vec3>& positions = mesh.VertexPositions;
  const std::vector<uint32_t>& corners = mesh.WedgeIndices;
  // The faces a seed's box meets, in the query's order, do not depend on what is covered: the
  // queries of the next uncovered seeds run side by side, and the seeds then take their uncovered
  // faces one after the other in face order, passing over a seed an earlier one has covered. That
  // is the one-seed-at-a-time sweep, cluster for cluster and face for face.
  std::vector<uint32_t> seeds;
  std::vector<std::vector<uint32_t>> met(kSeedBatch);
  for (uint32_t sweep = 0; sweep < kMaximumSweeps && coveredCount < faceCount; ++sweep) {
    for (uint32_t next = 0; next < faceCount;) {
      seeds.clear();
      for (; next < faceCount && seeds.size() < kSeedBatch; ++next)
        if (!covered[next]) seeds.push_back(next);
      ParallelFor(0, seeds.size(), 1, [&](size_t k) {
        std::vector<uint32_t>& faces = met[k];
        faces.clear();
        const Vec3& p = positions[corners[3 * seeds[k]]];
        MeshvaneBoundingBox<float> box;
        box.min = p - reach;
        box.max = p + reach;
        query.QueryBox(box, [&faces](uint32_t g, void*) {
          faces.push_back(g);
          return false;
        });
      });
      for (size_t k = 0; k < seeds.size(); ++k) {
        if (covered[seeds[k]]) continue;
        BillboardCluster cluster;
        std::vector<uint32_t> faces;
        for (uint32_t g : met[k]) {
          if (covered[g]) continue;
          for (uint32_t c = 0; c < 3; ++c) cluster.Bounds.Expand(positions[corners[3 * g + c]]);
          covered[g] = true;
          ++coveredCount;
          faces.push_back(g);
        }
        clustering.clusters.push_back(cluster);
        clustering.clusterFaces.push_back(std::move(faces));
      }
    }
  }
  return clustering;
}

uint32_t BillboardClusterTriangles(const ImposterizeSettings& settings) {
  const uint32_t planes = uint32_t(settings.BillboardCloudXYQuads) + uint32_t(settings.BillboardCloudXZQuads) +
                          uint32_t(settings.BillboardCloudYZQuads);
  return 2 * planes * (settings.BillboardCloudTwoSided ? 2 : 1);
}

uint32_t WantedBillboardClusterCount(uint32_t budget, uint32_t polygonalFaces, uint32_t clusterTriangles) {
  if (clusterTriangles == 0) return 1;
  // A polygonal part beyond the budget leaves nothing for quads: one cluster, not a wrapped count.
  const uint32_t rest = budget > polygonalFaces ? budget - polygonalFaces : 0;
  return std::max(1u, std::max(rest, clusterTriangles) / clusterTriangles);
}

void RelaxClusterMergeTests(ClusterMergeTests& tests, ClusterMergeStatistics& statistics) {
  ++statistics.relaxations;
  if (tests.growthLimit < kLargestGrowthLimitStep) {
    tests.growthLimit += kGrowthLimitStep;
  } else if (tests.sizeCap) {
    tests.sizeCap = false;
    statistics.level = ClusterMergeLevel::NoSizeCap;
  } else if (tests.doubleSizeCap) {
    tests.doubleSizeCap = false;
    statistics.level = ClusterMergeLevel::NoDoubleSizeCap;
  } else if (tests.growthLimit != FLT_MAX) {
    tests.growthLimit = FLT_MAX;
    statistics.level = ClusterMergeLevel::NoGrowthLimit;
  } else if (!tests.anyNotLarger) {
    // Clusters flat along an axis refuse every growth (an infinite or undefined ratio) and none
    // contains another: without this level the passes would repeat for ever. The largest anchor
    // can take any other cluster, so every pass from here on accepts one.
    tests.anyNotLarger = true;
    statistics.level = ClusterMergeLevel::AnyNotLarger;
  } else {
    RaiseFatalError(0, "Billboard cloud merging accepted nothing at its last level.");
  }
}

ClusterMergeStatistics MergeBillboardClusters(BillboardClustering& clustering, uint32_t wanted, float diagonal,
                                              std::vector<bool>& merged, const std::function<void(float)>& report) {
  ClusterMergeStatistics statistics;
  std::vector<BillboardCluster>& clusters = clustering.clusters;
  const uint32_t n = uint32_t(clusters.size());
  merged.assign(n, false);
  uint32_t mergedCount = 0;
  std::vector<float> diagonals(n);
  std::vector<float> keys(n);
  for (uint32_t c = 0; c < n; ++c) diagonals[c] = Diagonal(clusters[c].Bounds);
  // The clusters not absorbed at the start of a pass, in index order. Absorbed clusters are passed
  // over without any effect, so walking only these tries the same candidates in the same order.
  std::vector<uint32_t> alive(n), order;
  std::vector<uint8_t> takes;
  // Per anchor, the least growth any cluster it may take asked at its last full look without a
  // merge (-FLT_MAX: none since it last grew). Clusters only leave and grow, an anchor's box stays
  // until it grows, and with finite boxes of positive extent a larger candidate box never grows the
  // anchor less: while the growth limit stays at or below that value the anchor takes nothing.
  std::vector<float> leastGrowth(n, -FLT_MAX);
  bool boundable = true;
  for (const BillboardCluster& cluster : clusters) boundable = boundable && Finite(cluster.Bounds);
  std::iota(alive.begin(), alive.end(), 0u);

  ClusterMergeTests tests;
  const float& growthLimit = tests.growthLimit;
  const bool &sizeCap = tests.sizeCap, &doubleSizeCap = tests.doubleSizeCap, &anyNotLarger = tests.anyNotLarger;
  const float sizeLimit = kSizeCap * diagonal;
  const double progressScale = n > wanted ? 0.1 / double(n - wanted) : 0.0;
  while (n - mergedCount > wanted) {
    ++statistics.passes;
    alive.erase(std::remove_if(alive.begin(), alive.end(), [&](uint32_t c) { return bool(merged[c]); }), alive.end());
    for (uint32_t c : alive) keys[c] = SquaredDiagonal(clusters[c].Bounds);
    order = alive;  // absorbed anchors would be passed over too
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return keys[a] < keys[b] || (keys[a] == keys[b] && a < b); });
    bool accepted = false;
    // One anchor's turn: it takes what it may of the clusters alive at the pass's start, in index
    // order, up to its allowance.
    const auto takeTurn = [&](uint32_t s) {
      if (merged[s]) return;
      BillboardCluster& anchor = clusters[s];
      const float startDiagonal = diagonals[s];
      uint32_t allowance = kMergeAllowance;
      for (size_t k = 0; k < alive.size() && allowance != 0; ++k) {
        const uint32_t j = alive[k];
        if (j == s) continue;
        const float d = diagonals[s];
        if (sizeCap && d > sizeLimit) break;
        if (doubleSizeCap && d > 2.0f * startDiagonal) break;
        if (n - mergedCount <= wanted) break;
        if (merged[j] || diagonals[j] > d) continue;
        const MeshvaneBoundingBox<float>& candidate = clusters[j].Bounds;
        if (!Contains(anchor.Bounds, candidate)) {
          if (!anyNotLarger && !(growthLimit > Growth(anchor.Bounds, candidate))) continue;
          anchor.Bounds.Union(candidate);
          ++anchor.MergeCount;
          diagonals[s] = Diagonal(anchor.Bounds);
          leastGrowth[s] = -FLT_MAX;
        }
        merged[j] = true;
        ++mergedCount;
        std::vector<uint32_t>& faces = clustering.clusterFaces[s];
        std::vector<uint32_t>& absorbed = clustering.clusterFaces[j];
        faces.insert(faces.end(), absorbed.begin(), absorbed.end());
        std::vector<uint32_t>().swap(absorbed);
        if (report) report(float(0.1 + progressScale * double(mergedCount)));
        --allowance;
        accepted = true;
      }
    };
    // The same turn up to its first acceptance, changing nothing: whether the turn would change
    // anything. Until the first turn that does, nothing changes.
    const auto wouldTake = [&](uint32_t s) {
      if (merged[s]) return false;
      const MeshvaneBoundingBox<float>& anchor = clusters[s].Bounds;
      const float d = diagonals[s];
      const bool bounded = boundable && !anyNotLarger && Extended(anchor);
      if (bounded && leastGrowth[s] >= growthLimit) {
        // Nothing it could take since its last full look has become more acceptable: only the
        // breaks below could still end the turn, and they end it without a merge too.
        return false;
      }
      float least = FLT_MAX;
      for (const uint32_t j : alive) {
        if (j == s) continue;
        if (sizeCap && d > sizeLimit) return false;
        if (doubleSizeCap && d > 2.0f * d) return false;
        if (n - mergedCount <= wanted) return false;
        if (merged[j] || diagonals[j] > d) continue;
        const MeshvaneBoundingBox<float>& candidate = clusters[j].Bounds;
        if (Contains(anchor, candidate) || anyNotLarger) return true;
        const float growth = Growth(anchor, candidate);
        if (growthLimit > growth) return true;
        least = std::min(least, growth);
      }
      if (bounded) leastGrowth[s] = least;
      return false;
    };
    // Most turns take nothing (a few dozen of a few thousand anchors take a cluster in a pass), so
    // the turns ahead are tried side by side against the unchanged state; the anchors before the
    // first that would take something are passed over and that one takes its turn.
    size_t batch = kFirstTurnBatch;
    for (size_t at = 0; at < order.size() && n - mergedCount > wanted;) {
      const size_t end = std::min(order.size(), at + batch);
      takes.assign(end - at, 0);
      ParallelFor(at, end, 1, [&](size_t i) { takes[i - at] = wouldTake(order[i]); });
      size_t first = at;
      while (first < end && !takes[first - at]) ++first;
      if (first == end) {
        at = end;
        batch = std::min(batch * 2, kLastTurnBatch);
        continue;
      }
      takeTurn(order[first]);
      at = first + 1;
      batch = std::max(batch / 2, kFirstTurnBatch);
    }
    if (accepted || n - mergedCount <= wanted) continue;
    RelaxClusterMergeTests(tests, statistics);
  }
  statistics.growthLimit = growthLimit;
  return statistics;
}

float BillboardTiltDegrees(uint32_t mergeCount, uint32_t polygonalFaces) {
  if (polygonalFaces == 0) return 0.0f;
  return mergeCount < kFewMerges ? kTiltOfFewMerges : kTiltOfManyMerges;
}

void AddClusterQuads(ClusterQuadContext& context, bool twoSided, const MeshvaneVector3<float>& centre, float ex,
                     float ey, float ez, bool xy, bool yz, bool xz, float jitterDegrees) {
  Vec3 x(1.0f, 0.0f, 0.0f), y(0.0f, 1.0f, 0.0f), z(0.0f, 0.0f, 1.0f);
  if (jitterDegrees > 0.0f) {
    float angles[3];
    for (float& angle : angles) {
      const int32_t r = context.random->Next() & 0x7fff;
      angle = float(r) / 32767.0f * jitterDegrees - jitterDegrees / 2.0f;
    }
    const MeshvaneMatrix3 m = MeshvaneMatrix3::FromAxisAngle(angles[2], 0.0f, 0.0f, 1.0f)
                                  .Multiply(MeshvaneMatrix3::FromAxisAngle(angles[1], 0.0f, 1.0f, 0.0f))
                                  .Multiply(MeshvaneMatrix3::FromAxisAngle(angles[0], 1.0f, 0.0f, 0.0f));
    x = Vec3(m.e[0], m.e[1], m.e[2]);
    y = Vec3(m.e[3], m.e[4], m.e[5]);
    z = Vec3(m.e[6], m.e[7], m.e[8]);
  }
  const MeshvaneQuaternion& q = context.orientation;
  x = q.Rotate(x);
  y = q.Rotate(y);
  z = q.Rotate(z);

  MeshvaneMesh& output = *context.output;
  const struct {
    bool set;
    const Vec3& u;
    const Vec3& v;
    float width, height;
  } planes[3] = {{xy, x, y, ex, ey}, {yz, z, y, ez, ey}, {xz, x, z, ex, ez}};
  for (const auto& plane : planes) {
    if (!plane.set) continue;
    for (int32_t winding = 0; winding < (twoSided ? 2 : 1); ++winding) {
      MeshvaneMesh quad =
          BuildQuadMesh(centre, plane.u, plane.v, plane.width, plane.height, winding, output.GetMeshFormatType());
      if (quad.GetFaceCount() != 0) AppendImposterQuad(output, quad);
    }
  }
}

bool UsesCloudPolygonalPart(const ImposterizeSettings& settings, const MeshvaneMesh& polygonal) {
  const float ratio = settings.CloudPolygonalMeshRatio;
  return polygonal.GetFaceCount() != 0 && !(ratio < 0.0f) && ratio != 0.0f;
}

bool BuildBillboardCloudGeometry(const BillboardCloudInput& input, MeshvaneMesh& output,
                                 const ImposterizeSettings& settings, const MeshvaneBoundingBox<float>& bounds,
                                 BillboardCloudWork& cloud) {
  BillboardCloudStatistics& statistics = cloud.statistics;
  statistics = BillboardCloudStatistics();
  const std::function<void(float)>& report = cloud.report;
  auto reportIfSet = [&](float value) {
    if (report) report(value);
  };
  reportIfSet(0.05f);
  // The same input gives the same tilt on every call and thread.
  RandomSequence random(1);

  const MeshvaneMesh& aggregate = *input.aggregate;
  const Vec3 extents = bounds.max - bounds.min;
  const float diagonal = extents.Length();
  Stopwatch clusteringTime;
  BillboardClustering clustering = BuildInitialBillboardClusters(aggregate, extents);
  const uint32_t n = uint32_t(clustering.clusters.size());
  statistics.initialClusters = n;
  statistics.clusteringSeconds = clusteringTime.Seconds();
  reportIfSet(0.1f);

  // The polygonal part, decimated into a mesh of its own and later put first in the output.
  Stopwatch decimationTime;
  MeshvaneMesh prepared, decimated;
  uint32_t polygonalFaces = 0;
  if (UsesCloudPolygonalPart(settings, *input.polygonal)) {
    const uint32_t target = PolygonalTarget(settings.BillboardCloudTriangleCount, settings.CloudPolygonalMeshRatio);
    prepared = PreparePolygonalPart(*input.polygonal);
    OptimizeOperation optimize(input.host);
    // The part's passes go on from whatever a pass reaches.
    optimize._reportTargetMissed = false;
    OptimizeSettings optimizeSettings = ImposterDecimationSettings(ImposterDecimation::CloudPolygonalPart, target);
    bool failed = false;
    auto pass = [&](const MeshvaneMesh& source, float deviation) {
      ++statistics.decimationPasses;
      const OptimizeResult result =
          DecimateImposterPiece(optimize, source, decimated, optimizeSettings, deviation, cloud.decimate);
      failed = failed || !result.Success;
    };
    if (prepared.GetFaceCount() >= target) {
      for (float deviation : kPolygonalDeviations) {
        pass(decimated.GetFaceCount() == 0 ? prepared : decimated, deviation);
        if (decimated.GetFaceCount() <= target) break;
      }
    } else {
      optimizeSettings.TargetTriangleRatio = 0.0f;
      optimizeSettings.TargetTriangleCount = 0;
      pass(prepared, kSmallPolygonalDeviation);
    }
    // Later passes may fail and leave the earlier result; a part that never got decimated must not
    // vanish from an imposter reported as built.
    if (failed && decimated.GetFaceCount() == 0) {
      LogError("The billboard cloud's polygonal part could not be decimated.");
      return false;
    }
    polygonalFaces = decimated.GetFaceCount();
    if (polygonalFaces != 0) {
      // The imposter is built with winding order 1 in the output's format (its texture
      // coordinates come from the unwrap that follows).
      if (decimated.GetFrontFaceWindingOrder() != 1) {
        decimated.FlipWindingOrder(false);
        decimated.SetFrontFaceWindingOrder(1);
      }
      decimated.SetMeshFormatType(output.GetMeshFormatType());
      decimated.ResizeFaceSubMeshIndices(0);
      if (!output.AppendMesh(&decimated)) {
        LogError("The billboard cloud's decimated polygonal part is invalid.");
        return false;
      }
    }
  }
  statistics.polygonalFaces = polygonalFaces;
  statistics.decimationSeconds = decimationTime.Seconds();

  Stopwatch mergingTime;
  const uint32_t clusterTriangles = BillboardClusterTriangles(settings);
  const uint32_t wanted =
      WantedBillboardClusterCount(settings.BillboardCloudTriangleCount, polygonalFaces, clusterTriangles);
  statistics.wantedClusters = wanted;
  std::vector<bool> merged;
  statistics.merging = MergeBillboardClusters(clustering, wanted, diagonal, merged, report);
  statistics.mergingSeconds = mergingTime.Seconds();
  reportIfSet(0.2f);

  // The quads go into a mesh of their own (each append scans the sub-mesh indices it holds).
  Stopwatch quadTime;
  MeshvaneMesh& source = cloud.bakeSource;
  source = aggregate;
  source.ResizeFaceSubMeshIndices(source.GetFaceCount());
  MeshvaneMesh quads;
  quads.SetFrontFaceWindingOrder(1);
  quads.SetMeshFormatType(output.GetMeshFormatType());
  std::vector<uint32_t> quadSubMeshes;
  ClusterQuadContext context;
  context.output = &quads;
  context.orientation = settings.Orientation;
  context.random = &random;
  for (uint32_t c = 0; c < n; ++c) {
    const std::vector<uint32_t>& faces = clustering.clusterFaces[c];
    if (merged[c] || faces.empty()) continue;
    ++statistics.survivingClusters;
    const BillboardCluster& cluster = clustering.clusters[c];
    const Vec3 e = cluster.Bounds.max - cluster.Bounds.min;
    const Vec3 b = (cluster.Bounds.min + cluster.Bounds.max) * 0.5f;
    const Vec3 m = MeanCentroid(aggregate, faces);
    const float tilt = BillboardTiltDegrees(cluster.MergeCount, polygonalFaces);
    const bool twoSided = settings.BillboardCloudTwoSided;
    if (settings.BillboardCloudXYQuads)
      AddClusterQuads(context, twoSided, Vec3(b.x, b.y, m.z), e.x, e.y, e.z, true, false, false, tilt);
    if (settings.BillboardCloudYZQuads)
      AddClusterQuads(context, twoSided, Vec3(m.x, b.y, b.z), e.x, e.y, e.z, false, true, false, tilt);
    if (settings.BillboardCloudXZQuads)
      AddClusterQuads(context, twoSided, Vec3(b.x, m.y, b.z), e.x, e.y, e.z, false, false, true, tilt);
    quadSubMeshes.resize(quads.GetFaceCount(), c);
    for (uint32_t f : faces) source.FaceSubMeshIndices[f] = c;
  }
  if (quads.GetFaceCount() != 0) output.AppendMesh(&quads);
  output.FaceSubMeshIndices.assign(polygonalFaces, n + 1);
  output.FaceSubMeshIndices.insert(output.FaceSubMeshIndices.end(), quadSubMeshes.begin(), quadSubMeshes.end());

  if (polygonalFaces != 0) {
    // The polygonal part is baked from its own faces, under the id after the last cluster's.
    const uint32_t polygonalId = n + 1;
    const uint32_t sourceFaces = source.GetFaceCount();
    if (!source.AppendMesh(&prepared)) {
      LogError("The billboard cloud's polygonal part cannot be added to the bake source.");
      return false;
    }
    std::fill(source.FaceSubMeshIndices.begin() + sourceFaces, source.FaceSubMeshIndices.end(), polygonalId);
    cloud.polygonalSubMeshIndex = polygonalId;
    cloud.hasPolygonalSubMesh = true;
  }
  statistics.quadSeconds = quadTime.Seconds();
  reportIfSet(0.25f);
  return true;
}

}  // namespace Meshvane
