#include "bake/HemisphereOcclusion.h"

#include <algorithm>
#include <atomic>

#include "bake/HemisphereDirections.h"
#include "core/Random.h"

namespace Meshvane {

namespace {

using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

Vec3d Widen(const Vec3f& v) { return Vec3d(v.x, v.y, v.z); }

std::atomic<HemisphereOcclusionTesting::SegmentObserver> gSegmentObserver{nullptr};

}  // namespace

namespace HemisphereOcclusionTesting {
void SetSegmentObserver(SegmentObserver observer) { gSegmentObserver = observer; }
}  // namespace HemisphereOcclusionTesting

uint32_t GetHemisphereWindowSize(uint32_t rayCount) {
  const uint64_t rays = rayCount == 0 ? 1 : rayCount;
  return uint32_t(std::min<uint64_t>(8 * rays, kMaximumHemisphereWindow));
}

bool OcclusionHitFilter(uint32_t face, double nearParameter, double, BakeRayHitState& hitState) {
  if (face == hitState.SkipFace) return false;
  if (nearParameter <= hitState.BestHitParameter) return false;
  if (hitState.TargetSubmesh != kNoSubmeshFilter) {
    const uint32_t allowed = hitState.SubmeshFilter->Get(hitState.SourceMesh->GetFaceSubMeshIndices()[face]);
    if (allowed != SubmeshFilterTable::kUnrestricted && allowed != hitState.TargetSubmesh) return false;
  }
  hitState.BestHitParameter = nearParameter;
  return true;
}

float ComputeHemisphereOcclusion(const BakeContext& context, BakeRayHitState& hitState, const Vec3f& origin,
                                 const Vec3f& normal, const BakeRaySettings& settings, float rayLength, float bias,
                                 const Vec3f* directions, Vec3f* bentNormal, uint32_t* castCount) {
  const Vec3f start = origin + normal * bias;
  hitState.SegmentStart = start;
  const Vec3d startDouble = Widen(start);

  const uint32_t rayCount = settings.RayCount == 0 ? 1 : settings.RayCount;
  const uint32_t window = GetHemisphereWindowSize(settings.RayCount);
  uint32_t first = 0;
  if (settings.RandomRotation) {
    // In float, as drawn: the start runs from 0 to 1023 - window, so entry 1023 is never examined.
    const float turn = float(Random() & 0x7fff) / 32767.0f;
    first = uint32_t(turn * float(kHemisphereDirectionCount - 1 - window));
  }

  Vec3f tangent, bitangent;
  BuildOrthonormalBasis(normal, tangent, bitangent);
  Vec3f bent = normal;
  uint32_t cast = 0, hits = 0;
  float distanceSum = 0.0f;
  const TriangleRayTree* tree = context.SourceQuery.get();
  // The filter has no effect on the faces it rejects: a filtered ray walks only its sub-mesh's faces.
  const uint32_t group = tree ? TargetFaceGroup(hitState, *tree) : kTriangleRayTreeAnyGroup;
  const HemisphereOcclusionTesting::SegmentObserver observer = gSegmentObserver.load(std::memory_order_relaxed);

  // The rays go to the tree in batches, walked side by side; each ray meets the hits it would meet
  // alone, and the sums below take the rays in their order, so the estimate is the same.
  constexpr uint32_t kBatch = 16;
  Vec3f rays[kBatch];
  Vec3d ends[kBatch], starts[kBatch];
  double nearest[kBatch];
  uint32_t faces[kBatch];
  for (uint32_t b = 0; b < kBatch; ++b) starts[b] = startDouble;
  const auto visitor = [&](uint32_t b, uint32_t face, double nearParameter, double farParameter) {
    hitState.BestHitParameter = -1.0;
    if (!OcclusionHitFilter(face, nearParameter, farParameter, hitState)) return false;
    nearest[b] = nearParameter;
    return true;
  };
  uint32_t k = first;
  while (k < first + window && cast < rayCount) {
    uint32_t batch = 0;
    for (; k < first + window && cast < rayCount && batch < kBatch; ++k) {
      const Vec3f& d = directions[k];
      if (settings.MinElevation > d.z) continue;
      const Vec3f ray(d.x * tangent.x + d.y * bitangent.x + d.z * normal.x,
                      d.x * tangent.y + d.y * bitangent.y + d.z * normal.y,
                      d.x * tangent.z + d.y * bitangent.z + d.z * normal.z);
      ++cast;
      const Vec3f end = origin + ray * rayLength;
      if (observer) observer(start, end, hitState.SkipFace);
      rays[batch] = ray;
      ends[batch] = Widen(end);
      hitState.SegmentEnd = end;
      ++batch;
    }
    if (batch == 0) break;
    hitState.TransparentHits.clear();
    // The tree answers a segment of zero length, or one outside its root box, without a walk.
    if (tree) {
      tree->FindAnySegmentHits(starts, ends, batch, visitor, faces, group);
    } else {
      std::fill(faces, faces + batch, kTriangleRayTreeNoFace);
    }
    for (uint32_t b = 0; b < batch; ++b) {
      if (faces[b] != kTriangleRayTreeNoFace) {
        ++hits;
        distanceSum = float(double(distanceSum) + nearest[b]);
      } else {
        bent += rays[b];
      }
    }
    // As after the last ray walked alone.
    hitState.BestHitParameter = faces[batch - 1] != kTriangleRayTreeNoFace ? nearest[batch - 1] : -1.0;
  }

  if (bentNormal) {
    *bentNormal = bent;
    bentNormal->Normalize();
  }
  if (castCount) *castCount = cast;
  if (hits == 0) return 1.0f;
  if (!settings.DistanceWeighted) return 1.0f - std::clamp(float(hits) / float(cast), 0.0f, 1.0f);
  return std::clamp(1.0f - std::clamp(distanceSum / float(cast), 0.0f, 1.0f) * settings.Strength, 0.0f, 1.0f);
}

}  // namespace Meshvane
