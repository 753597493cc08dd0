// The surface pass of a bake: one ray per covered texel along its normal, from outside the target
// surface inwards, through the source; the accepted hit nearest the outer end is the texel's
// source point, and what the source holds there goes into the output pages. Also the ray-hit
// filter and its per-worker state, which every bake ray shares (the occlusion pass and the vertex
// attribute transfer cast through them too).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Meshvane.h"
#include "bake/BakeContext.h"
#include "bake/BakeOperation.h"
#include "bake/BakeOutputPages.h"
#include "meshops/TriangleRayTree.h"

namespace Meshvane {

class MeshvaneMaterial;
class MeshvaneMaterialData;
class MeshvaneMesh;

// A source hit whose material opacity lies below the cutoff, met on the current ray.
struct TransparentHit {
  // The hit's score (see BakeRayHitState::PreferNearStart).
  float Parameter;
  uint32_t Face;
  MeshvaneVector3<float> Barycentric;
  // The opacity sample; its alpha is the layer's weight.
  MeshvaneColorRGBA<float> Color;

  bool operator<(const TransparentHit& o) const {
    return Parameter < o.Parameter || (Parameter == o.Parameter && Face < o.Face);
  }
};

// The state a worker owns and hands to BakeSegmentHitFilter for every hit of its rays.
struct BakeRayHitState {
  // Hits whose opacity (alpha) is below this are transparent.
  float OpacityCutoff = 0.5f;
  // Some material of the material data has an opacity page; only then is opacity looked up.
  bool HasOpacityPages = false;
  // The source channel textures are looked up in at a hit.
  uint32_t SourceTexCoordIndex = 0;
  // Indexed by source sub-mesh id; unrestricted entries read kUnrestricted.
  const SubmeshFilterTable* SubmeshFilter = nullptr;
  const IMeshvaneMesh* SourceMesh = nullptr;
  IMeshvaneMesh* TargetMesh = nullptr;
  // May be null.
  const MeshvaneMaterialData* MaterialData = nullptr;
  // 0 nearest, 1 bilinear, 2 bicubic.
  uint32_t TextureFilter = 1;
  // The transparent hits of the current ray, ordered by parameter, then face (a sorted vector: it
  // keeps its storage from ray to ray).
  std::vector<TransparentHit> TransparentHits;
  // The score of the hit accepted last on the current ray; -1 before the ray.
  double BestHitParameter = -1.0;
  // True: a hit's score is 1 - t, the hit nearest the segment's start wins; false: t, the hit
  // nearest its end wins.
  bool PreferNearStart = true;
  bool RejectBackfacingHits = true;
  // The normal the facing test compares with.
  MeshvaneVector3<float> TexelNormal = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  MeshvaneVector3<float> SegmentStart = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  MeshvaneVector3<float> SegmentEnd = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  // The target face's sub-mesh id while a filter applies; kNoSubmeshFilter otherwise.
  uint32_t TargetSubmesh = 0xffff;
  // The source face OcclusionHitFilter ignores; 0xFFFFFFFF for none.
  uint32_t SkipFace = 0xffffffffu;
  // How far past the surface point the two rays of a pair reach (SurfaceOvershoot of the source).
  float SurfaceOvershoot = 0.0f;
};

// TargetSubmesh when no sub-mesh filter applies.
constexpr uint32_t kNoSubmeshFilter = 0xffff;

// The state as a worker of this run starts it: the cutoff and facing test from the settings, the
// source channel, filter table and meshes from the context, the material data (and whether any
// of its materials has an opacity page), the texture filter, no transparent hits, no best score,
// the near start preferred, no target sub-mesh and no face skipped.
void InitializeBakeRayHitState(BakeRayHitState& state, const BakeContext& context, const BakeSettings& settings,
                               const MeshvaneMaterialData* materialData);

// The visitor of the all-hits walk: true accepts the hit (it beats every hit accepted before on
// this ray, faces the texel normal when that is asked, is opaque enough and passes the sub-mesh
// filter). A transparent hit is recorded in TransparentHits and rejected. A hit whose score does
// not beat BestHitParameter is rejected before anything else, so a walk pruned by that score sees
// the same effects as the full walk.
bool BakeSegmentHitFilter(uint32_t face, double nearParameter, double farParameter,
                          const MeshvaneVector3<double>& barycentric, BakeRayHitState& state);

// Groups the tree's faces by the one target sub-mesh each may be hit from (see
// BakeSegmentHitFilter), so that the rays of a filtered bake walk only the subtrees holding faces
// their target sub-mesh may hit. Does nothing for an empty filter or a source without sub-mesh ids.
void BuildSubmeshFaceGroups(TriangleRayTree& tree, const IMeshvaneMesh& source, const SubmeshFilterTable& filter);
// The tree group of the state's TargetSubmesh for the walks of a filter without side effects on
// the faces it rejects (kTriangleRayTreeAnyGroup when no filter applies).
uint32_t TargetFaceGroup(const BakeRayHitState& state, const TriangleRayTree& tree);

// Casts the state's segment (SegmentStart to SegmentEnd) through the tree: resets BestHitParameter
// and TransparentHits, walks every hit with BakeSegmentHitFilter, pruned by the score
// PreferNearStart selects. True when a hit was accepted; `hit` then holds the last (best) one.
bool CastBakeSegment(BakeRayHitState& state, const TriangleRayTree& tree, SegmentHitRecord& hit);

// CastBakeSegment for each of `count` states, their segments walked side by side: every state and
// hits[k] end as CastBakeSegment(*states[k], tree, hits[k]) leaves them (each ray keeps its own
// best score, transparent hits and group). The states must all prefer the same end. Returns how
// many found a hit.
uint32_t CastBakeSegments(BakeRayHitState* const* states, uint32_t count, const TriangleRayTree& tree,
                          SegmentHitRecord* hits);

// How far past the surface point the two rays of a pair reach, per unit of the source's bounding
// radius: 0.01 at the radius of 100 that the library's working frames use. A fixed length would
// reach through a whole small source (and find its far side) and not at all below a large one.
constexpr float kSurfaceOvershootPerRadius = 1e-4f;
inline float SurfaceOvershoot(float sourceBoundsRadius) { return kSurfaceOvershootPerRadius * sourceBoundsRadius; }

// The ray pair that finds the source point of a surface point p with direction n: the outer ray
// from p + n x outward to p - n x the state's SurfaceOvershoot, the hit nearest its outer start
// winning; when it finds nothing, the inner ray from p - n x inward to p + n x SurfaceOvershoot, the hit
// nearest its end winning. Sets PreferNearStart and the segment of the ray cast last; `rays`
// counts the rays cast. True when a hit was accepted (in `hit`, of the segment left in the state).
bool CastBakeRayPair(BakeRayHitState& state, const TriangleRayTree& tree, const MeshvaneVector3<float>& p,
                     const MeshvaneVector3<float>& n, float outward, float inward, SegmentHitRecord& hit,
                     uint64_t& rays);

// What one tile of the surface pass leaves besides its texels: the texels whose rays found nothing
// (row by row) and the range of the displacements it wrote.
struct SurfaceTileResult {
  std::vector<TexelCoordinate> MissedTexels;
  // Rays cast, retries included.
  uint64_t Rays = 0;
  float DisplacementMin = std::numeric_limits<float>::max();
  float DisplacementMax = std::numeric_limits<float>::lowest();
};

// The surface pass of one run: what every tile reads, prepared once. Tiles may run at once on any
// threads: each writes only its own texels of every page.
class SurfaceTexelPass {
 public:
  SurfaceTexelPass(const BakeContext& context, const BakeSettings& settings, const MeshvaneMaterialData* materialData,
                   const BakeOutputTexturePages& pages, const MaterialDataOutputPageList& specificationPages);
  ~SurfaceTexelPass();
  SurfaceTexelPass(const SurfaceTexelPass&) = delete;
  SurfaceTexelPass& operator=(const SurfaceTexelPass&) = delete;

  // Evaluates the covered texels x0 <= x < x0 + width, y0 <= y < y0 + height (row by row: every
  // texel is independent, so the order changes no value).
  void BakeSurfaceTile(uint32_t x0, uint32_t width, uint32_t y0, uint32_t height, SurfaceTileResult& result) const;

 private:
  struct SourceMaterialPages;
  struct TexelRay;

  void EvaluateHit(uint32_t x, uint32_t y, uint64_t texel, const TexelRay& ray, const SegmentHitRecord& hit,
                   const BakeRayHitState& state, SurfaceTileResult& result) const;
  void WriteMissedTexel(uint64_t texel) const;
  // The colour of the source's page `page` (of specificationPages) at a hit on face h.
  MeshvaneColorRGBA<float> SpecificationColor(size_t page, uint32_t x, uint32_t y, uint32_t face,
                                              const MeshvaneVector3<float>& barycentric,
                                              const MeshvaneVector2<float>& uv) const;
  void CompositeTransparentLayers(uint64_t texel, const BakeRayHitState& state) const;
  const SourceMaterialPages* FaceMaterial(uint32_t face) const;
  MeshvaneVector2<float> SourceTexCoord(uint32_t face, const MeshvaneVector3<float>& barycentric) const;

  const BakeContext& _context;
  const BakeSettings& _settings;
  const MeshvaneMaterialData* _materialData;
  const BakeOutputTexturePages& _pages;
  const MaterialDataOutputPageList& _specificationPages;
  const MeshvaneMesh& _source;
  const MeshvaneMesh& _target;
  // The materials of the material data by ID, with the pages a hit reads.
  std::vector<SourceMaterialPages> _materials;
  // Per source face, its entry of _materials, or -1.
  std::vector<int32_t> _faceMaterials;
  // The specification pages' default colours when the material data has no material of a face's ID.
  std::vector<MeshvaneColorRGBA<float>> _unknownMaterialColors;
  float _frontLength = 0.0f;
  float _backLength = 0.0f;
  uint32_t _retryBudget = 0;
  bool _flipV = false;
  TexturePageFilterType _filter = TexturePageFilterType::Bilinear;
};

namespace SurfaceTexelEvaluationTesting {
// Makes the surface rays walk every hit without pruning by the best score, so tests can compare.
void SetUnprunedWalk(bool unpruned);
// Filtered rays walk every subtree, not only those of their sub-mesh's face group (the walk before
// the groups), pruned as usual.
void SetWalkEveryGroup(bool every);
// The surface pass casts each texel's rays alone (CastBakeSegment), not side by side with its
// neighbours'.
void SetOneRayAtATime(bool alone);
}  // namespace SurfaceTexelEvaluationTesting

}  // namespace Meshvane
