#include <algorithm>
#include <cmath>
#include <set>

#include "bake/SurfaceTexelEvaluation.h"
#include "bake/VertexAttributeTransfer.h"
#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "mesh/MeshTopologyTypes.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/MeshvaneSkinnedVertexData.h"

namespace Meshvane {

namespace {

using Vec3 = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

// The source face a vertex's rays met, if any.
struct SkinRayHit {
  uint32_t Face = kNoIndex;
  Vec3 Barycentric = Vec3(0.0f, 0.0f, 0.0f);  // read only with a face
};

// The two rays of one wedge: along the normal from outside (A) and from inside (B), each keeping
// the hit nearest its end; the ray whose hit lies further along wins, B on a tie.
SkinRayHit CastSkinRays(BakeRayHitState& state, const TriangleRayTree& tree, const Vec3& p, const Vec3& n, float length,
                        uint64_t& rays) {
  SegmentHitRecord a, b;
  state.TexelNormal = n;
  state.SegmentStart = p + n * length;
  state.SegmentEnd = p - n * state.SurfaceOvershoot;
  const double ta = CastBakeSegment(state, tree, a) ? state.BestHitParameter : -1.0;
  state.SegmentStart = p - n * length;
  state.SegmentEnd = p + n * state.SurfaceOvershoot;
  const double tb = CastBakeSegment(state, tree, b) ? state.BestHitParameter : -1.0;
  rays += 2;
  SkinRayHit hit;
  if (ta < 0.0 && tb < 0.0) return hit;
  const SegmentHitRecord& best = tb >= ta ? b : a;
  hit.Face = best.face;
  hit.Barycentric = Vec3(float(best.barycentric.x), float(best.barycentric.y), float(best.barycentric.z));
  return hit;
}

// One pass of skin rays over the listed wedges, in parallel; hits[i] is the hit of wedges[i].
void CastSkinPass(const BakeContext& context, const BakeSettings& settings, const MeshvaneMaterialData* materialData,
                  bool rejectBackfacing, float length, const std::vector<uint32_t>& wedges, uint32_t workerCount,
                  std::vector<SkinRayHit>& hits, uint64_t& rays) {
  const MeshvaneMesh& target = *MeshvaneMesh::Cast(context.TargetMesh);
  hits.assign(wedges.size(), SkinRayHit());
  const size_t jobs = (wedges.size() + kTransferWedgesPerJob - 1) / kTransferWedgesPerJob;
  std::vector<uint64_t> jobRays(jobs, 0);
  RunOnWorkers(workerCount, jobs, [&](size_t job) {
    BakeRayHitState state;
    InitializeBakeRayHitState(state, context, settings, materialData);
    // No hit counts as see-through for the skin rays.
    state.OpacityCutoff = 0.0f;
    state.PreferNearStart = false;
    state.RejectBackfacingHits = rejectBackfacing;
    const size_t end = std::min(wedges.size(), (job + 1) * kTransferWedgesPerJob);
    for (size_t i = job * kTransferWedgesPerJob; i < end; ++i) {
      const uint32_t w = wedges[i];
      state.TargetSubmesh = context.SubmeshFilter.IsEmpty() ? kNoSubmeshFilter : target.FaceSubMeshIndices[w / 3];
      hits[i] = CastSkinRays(state, *context.SourceQuery, target.VertexPositions[target.WedgeIndices[w]],
                             target.WedgeNormals[w], length, jobRays[job]);
    }
  });
  for (const uint64_t r : jobRays) rays += r;
}

// Copies every weight of vertex `from` to vertex `to`.
void CopyVertexWeights(MeshvaneSkinnedVertexData& weights, uint32_t from, uint32_t to) {
  const uint32_t k = weights.InfluencesPerVertex;
  std::copy_n(weights.JointWeights.begin() + size_t(from) * k, k, weights.JointWeights.begin() + size_t(to) * k);
}

}  // namespace

bool SkinWeightsAreFinite(const IMeshvaneSkinnedVertexData& weights) {
  uint64_t count = 0;
  const MeshvaneJointWeight* entries = weights.GetData(&count);
  for (uint64_t i = 0; i < count; ++i)
    if (entries[i].JointIndex != -1 && !std::isfinite(entries[i].Weight)) return false;
  return true;
}

uint32_t PropagateSkinWeights(const MeshvaneMesh& target, MeshvaneSkinnedVertexData& weights,
                              std::set<uint32_t>& missing) {
  if (missing.empty()) return 0;
  IndexMultimap neighbors, colocated;
  target.GetVertexNeighborMap(neighbors);
  target.FindVertexPairsWithinDistance(colocated, 0.0f, true, nullptr);
  const Vec3* positions = target.VertexPositions.data();
  std::vector<uint32_t> snapshot, candidates;
  uint32_t sweep = 0;
  for (; sweep < kMissingVertexSweeps && !missing.empty(); ++sweep) {
    const bool last = sweep + 1 == kMissingVertexSweeps;
    snapshot.assign(missing.begin(), missing.end());
    for (const uint32_t v : snapshot) {
      // Left the set earlier in this sweep through a vertex at its position.
      if (missing.count(v) == 0) continue;
      candidates.assign(neighbors.Values(v).begin(), neighbors.Values(v).end());
      std::sort(candidates.begin(), candidates.end());
      uint32_t nearest = kNoIndex;
      float nearestDistance = 0.0f;
      for (const uint32_t u : candidates) {
        if (last && missing.count(u) != 0) continue;
        const float d = (positions[u] - positions[v]).LengthSquared();
        if (nearest == kNoIndex || d < nearestDistance) {
          nearest = u;
          nearestDistance = d;
        }
      }
      if (nearest == kNoIndex || missing.count(nearest) != 0) continue;
      CopyVertexWeights(weights, nearest, v);
      missing.erase(v);
      for (const uint32_t u : colocated.Values(v)) {
        CopyVertexWeights(weights, nearest, u);
        missing.erase(u);
      }
    }
  }
  return sweep;
}

void BlendSkinWeightsFromFace(SkinWeightBlendRecord& record, uint32_t targetVertex, uint32_t sourceFace,
                              const MeshvaneVector3<float>& barycentric) {
  MeshvaneSkinnedVertexData& target = *record.TargetWeights;
  const MeshvaneSkinnedVertexData& source = *record.SourceWeights;
  const uint32_t k = target.InfluencesPerVertex;
  const MeshvaneJointWeight* lists[4];
  uint32_t lengths[4];
  for (uint32_t c = 0; c < 3; ++c) {
    lists[c] = source.GetVertexWeights(record.SourceMesh->WedgeIndices[3 * size_t(sourceFace) + c]);
    lengths[c] = source.InfluencesPerVertex;
  }
  MeshvaneJointWeight* current = target.GetVertexWeights(targetVertex);
  lists[3] = current;
  lengths[3] = k;

  record.Joints.clear();
  for (uint32_t m = 0; m < 4; ++m) {
    record.Maps[m].clear();
    for (uint32_t i = 0; i < lengths[m]; ++i) {
      if (lists[m][i].JointIndex == -1) continue;
      record.Joints.insert(lists[m][i].JointIndex);
      record.Maps[m][lists[m][i].JointIndex] = lists[m][i].Weight;
    }
  }
  for (auto& map : record.Maps)
    for (const int32_t joint : record.Joints) map.emplace(joint, 0.0f);

  while (record.Joints.size() > k) {
    // The first joint is the candidate unless a later one sums strictly smaller: a NaN or an
    // infinite sum still leaves one to remove.
    auto smallest = record.Joints.end();
    float smallestSum = 0.0f;
    for (auto j = record.Joints.begin(); j != record.Joints.end(); ++j) {
      const float sum = record.Maps[0][*j] + record.Maps[1][*j] + record.Maps[2][*j] + record.Maps[3][*j];
      if (smallest == record.Joints.end() || sum < smallestSum) {
        smallest = j;
        smallestSum = sum;
      }
    }
    for (auto& map : record.Maps) map.erase(*smallest);
    record.Joints.erase(smallest);
  }

  uint32_t i = 0;
  for (const int32_t joint : record.Joints) {
    float w = barycentric.x * record.Maps[0][joint] + barycentric.y * record.Maps[1][joint] +
              barycentric.z * record.Maps[2][joint];
    const float earlier = record.Maps[3][joint];
    if (earlier > 0.0f) w = (w + earlier) / 2.0f;
    current[i].JointIndex = joint;
    current[i].Weight = w;
    ++i;
  }
}

void TransferSkinWeights(const BakeContext& context, const BakeSettings& settings,
                         const MeshvaneMaterialData* materialData, uint32_t workerCount,
                         VertexTransferStatistics& statistics) {
  const MeshvaneMesh& source = *MeshvaneMesh::Cast(context.SourceMesh);
  if (!settings.OutputSettings.TransferSkinWeights || !source.SkinnedVertexData.IsInitialized()) return;
  MeshvaneMesh& target = *MeshvaneMesh::Cast(context.TargetMesh);
  MeshvaneSkinnedVertexData& weights = target.SkinnedVertexData;
  const uint32_t vertexCount = target.GetVertexCount();
  weights.Resize(0, 0);
  weights.Resize(vertexCount, source.SkinnedVertexData.InfluencesPerVertex);
  // A table too large for the weights' indexing is refused (and logged) by Resize.
  if (weights.VertexCount != vertexCount || vertexCount == 0) return;

  SkinWeightBlendRecord record;
  record.SourceMesh = &source;
  record.SourceWeights = &source.SkinnedVertexData;
  record.TargetWeights = &weights;
  const float length = ResolveRayLength(settings.VertexTransferRayLength, settings.VertexTransferRayLengthScale,
                                        context.SourceBoundsRadius);
  const uint32_t wedgeCount = target.GetWedgeCount();
  std::vector<uint8_t> done(vertexCount, 0);
  std::vector<uint32_t> wedges(wedgeCount);
  for (uint32_t w = 0; w < wedgeCount; ++w) wedges[w] = w;
  std::vector<SkinRayHit> hits;

  // First pass: every wedge, front faces only; the blends in wedge order, so a vertex with several
  // wedges averages them pairwise in that order.
  Stopwatch rays;
  CastSkinPass(context, settings, materialData, true, length, wedges, workerCount, hits, statistics.Rays);
  statistics.RaySeconds += rays.Seconds();
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    if (hits[w].Face == kNoIndex) continue;
    const uint32_t v = target.WedgeIndices[w];
    BlendSkinWeightsFromFace(record, v, hits[w].Face, hits[w].Barycentric);
    done[v] = 1;
  }

  // Second pass: the wedges of vertices still without weights, back faces too; the first wedge of
  // a vertex that hits completes it.
  wedges.erase(std::remove_if(wedges.begin(), wedges.end(), [&](uint32_t w) { return done[target.WedgeIndices[w]]; }),
               wedges.end());
  rays.Restart();
  CastSkinPass(context, settings, materialData, false, length, wedges, workerCount, hits, statistics.Rays);
  statistics.RaySeconds += rays.Seconds();
  for (size_t i = 0; i < wedges.size(); ++i) {
    const uint32_t v = target.WedgeIndices[wedges[i]];
    if (hits[i].Face == kNoIndex || done[v]) continue;
    BlendSkinWeightsFromFace(record, v, hits[i].Face, hits[i].Barycentric);
    done[v] = 1;
  }

  const Stopwatch sweeps;
  std::set<uint32_t> missing;
  for (uint32_t v = 0; v < vertexCount; ++v)
    if (!done[v]) missing.insert(missing.end(), v);
  statistics.RayVertices += vertexCount;
  statistics.MissedVertices += missing.size();
  statistics.VertexSweeps = PropagateSkinWeights(target, weights, missing);
  statistics.SweepSeconds += sweeps.Seconds();

  // The last resort: the nearest source face (a source of one point has none worth taking).
  if (context.SourceBoundsRadius != 0.0f) {
    for (const uint32_t v : missing) {
      const Vec3& p = target.VertexPositions[v];
      NearestFaceRecord nearest;
      if (!context.SourceQuery->FindNearestFace(Vec3d(p.x, p.y, p.z), nearest)) continue;
      const Vec3 b(float(nearest.barycentric.x), float(nearest.barycentric.y), float(nearest.barycentric.z));
      BlendSkinWeightsFromFace(record, v, nearest.face, b);
    }
  }
  weights.MergeDuplicateJointWeights();
  weights.NormalizeWeights();
}

}  // namespace Meshvane
