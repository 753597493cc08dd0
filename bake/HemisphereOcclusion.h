// The hemisphere occlusion kernel of the bake: from one surface point, rays over the hemisphere
// around a normal, taken from a window of a direction table, tested against the source with the
// ray tree's any-hit walk. The AmbientOcclusion, BentNormals and Thickness pages are made of it.
#pragma once

#include <cstdint>

#include "Meshvane.h"
#include "bake/BakeContext.h"
#include "bake/SurfaceTexelEvaluation.h"

namespace Meshvane {

// How many table entries a call examines at most: min(8 x rays, kMaximumHemisphereWindow).
constexpr uint32_t kMaximumHemisphereWindow = 512;

// The number of table entries a call with this RayCount examines: 8 x rays (rays 0 counting as 1),
// at most 512. Formed in 64 bits: in 32 bits a RayCount of 2^29 or more wraps 8 x rays to a small
// number, or to 0, and a host asking for very many rays got few or none.
uint32_t GetHemisphereWindowSize(uint32_t rayCount);

// The occlusion of the point `origin` with unit `normal`: 1 when nothing is hit, falling to 0.
//
// Rays start at origin + normal x bias and end at origin + r x rayLength (measured from origin),
// for the table directions r of a window of GetHemisphereWindowSize entries carried onto the
// normal's frame (BuildOrthonormalBasis). The window starts at entry 0, or, with RandomRotation, at
// a place drawn from the calling thread's Random() sequence, so entry 1023 is never used. Entries
// whose z is below MinElevation are skipped; at most RayCount rays (0 counting as 1) are cast.
// Without DistanceWeighted the result is 1 - hits / cast. With it, each hit weighs 1 - d / L by the
// first triangle the tree accepts along the ray (usually, not always, the nearest; always the same
// one for a mesh), and the result is 1 - clamp(mean weight, 0, 1) x Strength, clamped to 0..1.
//
// bentNormal, when not null, gets the normalised sum of the normal and every ray that hit nothing
// (the normal alone when no ray is cast; (0, 0, 0) for a zero sum). castCount, when not null, gets
// the rays cast. Reads only context.SourceQuery (no tree: every ray misses). The hit state's
// SkipFace and TargetSubmesh must be set; its segment, BestHitParameter and TransparentHits are
// overwritten for every ray.
float ComputeHemisphereOcclusion(const BakeContext& context, BakeRayHitState& hitState,
                                 const MeshvaneVector3<float>& origin, const MeshvaneVector3<float>& normal,
                                 const BakeRaySettings& settings, float rayLength, float bias,
                                 const MeshvaneVector3<float>* directions, MeshvaneVector3<float>* bentNormal,
                                 uint32_t* castCount = nullptr);

// The visitor of the hemisphere rays in the any-hit walk, for a hit on `face` at start weight
// nearParameter = 1 - d / length: every source triangle occludes, whatever its facing or opacity,
// except the state's SkipFace, a hit whose start weight does not beat BestHitParameter, and faces
// the sub-mesh filter keeps from the texel. An accepted hit becomes BestHitParameter.
bool OcclusionHitFilter(uint32_t face, double nearParameter, double farParameter, BakeRayHitState& hitState);

namespace HemisphereOcclusionTesting {
// Called with every hemisphere segment the kernel casts (its start, its end and the face it skips)
// while set, from the worker threads at once; null stops it. For benchmarks that replay the rays.
using SegmentObserver = void (*)(const MeshvaneVector3<float>& start, const MeshvaneVector3<float>& end,
                                 uint32_t skipFace);
void SetSegmentObserver(SegmentObserver observer);
}  // namespace HemisphereOcclusionTesting

}  // namespace Meshvane
