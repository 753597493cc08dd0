/*
 * Casts bake rays from the target's texels into the source mesh and turns each texel's hit into
 * pixels of the output pages. The constructor resolves ray lengths and a material index per source
 * face; BakeSurfaceTile then gathers covered texels in batches, casts and recasts their rays, and
 * hands hits to EvaluateHit and the rest to WriteMissedTexel. During a walk the tree calls
 * BakeSegmentHitFilter, which decides what counts as a hit and keeps the best score and the
 * see-through layers in the ray's BakeRayHitState. That state must stay untouched between a
 * texel's last cast and its evaluation, which reads the segment, score and layers from it.
 */
#include "bake/SurfaceTexelEvaluation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "bake/BakeEncoding.h"
#include "core/Parallel.h"
#include "core/Rotation.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;
using Color = MeshvaneColorRGBA<float>;

// Process-wide switches that the testing functions set and the casts read. They change how the
// tree is walked, while the hit filter keeps making the same decisions about each face it is
// shown.
std::atomic<bool> gUnprunedWalk{false};
std::atomic<bool> gWalkEveryGroup{false};
std::atomic<bool> gOneRayAtATime{false};

Vec3d Widen(const Vec3& v) { return Vec3d(v.x, v.y, v.z); }

// Weights the three corner values of one face by b. Wedge arrays hold three entries per face, so
// firstCorner is 3 * face: face 5 reads entries 15, 16 and 17.
template <class T>
T Interpolate(const T* values, uint64_t firstCorner, const Vec3& b) {
  return values[firstCorner] * b.x + values[firstCorner + 1] * b.y + values[firstCorner + 2] * b.z;
}

// For colours this plain overload is preferred to the template; it weights the four channels one
// by one, alpha included.
Color Interpolate(const Color* values, uint64_t firstCorner, const Vec3& b) {
  const Color& c0 = values[firstCorner];
  const Color& c1 = values[firstCorner + 1];
  const Color& c2 = values[firstCorner + 2];
  return Color(c0.r * b.x + c1.r * b.y + c2.r * b.z, c0.g * b.x + c1.g * b.y + c2.g * b.z,
               c0.b * b.x + c1.b * b.y + c2.b * b.z, c0.a * b.x + c1.a * b.y + c2.a * b.z);
}

// A normal-map sample decoded: 2c - 1 of its red, green and blue, normalised.
Vec3 DecodeNormal(const Color& c) {
  Vec3 n(2.0f * c.r - 1.0f, 2.0f * c.g - 1.0f, 2.0f * c.b - 1.0f);
  n.Normalize();
  return n;
}

// The frame rule of the bake's tangent frames (interpolated T, B, N at a point).
void PrepareTangentFrame(Vec3& t, Vec3& b, Vec3& n, const BakeOutputSettings& settings) {
  // The recomputed binormal is perpendicular to t and n but stays on the side of the given one, so
  // mirrored texture coordinates keep their handedness. With t = (1,0,0), b = (0,1,0), n =
  // (0,0,1), b x t is -n, the handedness is -1, and t x n = (0,-1,0) times -1 gives (0,1,0) back.
  if (settings.RecomputeBinormals) {
    if (settings.NormalizeTangentFrame) {
      t.Normalize();
      n.Normalize();
    }
    // Reads the old b, so it has to come before b is overwritten.
    const float handedness = b.Cross(t).Dot(n) > 0.0f ? 1.0f : -1.0f;
    b = t.Cross(n) * handedness;
  } else if (settings.NormalizeTangentFrame) {
    t.Normalize();
    b.Normalize();
    n.Normalize();
  }
}

// A bare cast without a range check: callers first replace values above 2 with 0.
TexturePageFilterType ToFilter(uint32_t filter) { return TexturePageFilterType(filter); }

// The pixel a colour callback is asked for: the page's floating pixel position rounded half away
// from zero (both coordinates are at least 0).
void CallbackPixel(const TexturePage& page, const Vec2& uv, bool flipV, bool round, uint32_t& px, uint32_t& py) {
  const Vec2 p = page.TexCoordToPixel(uv, flipV);
  // With round a position of 7.6 gives pixel 8, without it pixel 7. The opacity test rounds and
  // the layer compositing truncates.
  px = uint32_t(round ? std::round(p.x) : std::trunc(p.x));
  py = uint32_t(round ? std::round(p.y) : std::trunc(p.y));
}

}  // namespace

namespace SurfaceTexelEvaluationTesting {
void SetUnprunedWalk(bool unpruned) { gUnprunedWalk = unpruned; }
void SetWalkEveryGroup(bool every) { gWalkEveryGroup = every; }
void SetOneRayAtATime(bool alone) { gOneRayAtATime = alone; }
}  // namespace SurfaceTexelEvaluationTesting

// ------------------------------------------------------------------------------------------------
// The hit filter
// ------------------------------------------------------------------------------------------------

void InitializeBakeRayHitState(BakeRayHitState& state, const BakeContext& context, const BakeSettings& settings,
                               const MeshvaneMaterialData* materialData) {
  state.OpacityCutoff = settings.OpacityCutoff;
  // One material with an opacity page is enough to switch on the opacity test for the whole bake.
  // CastGroup then also stops narrowing the walk by sub-mesh.
  state.HasOpacityPages = false;
  if (materialData) {
    for (const auto& material : materialData->GetMaterials())
      if (material->GetOpacityTexturePage()) state.HasOpacityPages = true;
  }
  state.SourceTexCoordIndex = context.SourceTexCoordIndex;
  // The state keeps pointers into the context, which therefore has to outlive it.
  state.SubmeshFilter = &context.SubmeshFilter;
  state.SourceMesh = context.SourceMesh;
  state.TargetMesh = context.TargetMesh;
  state.MaterialData = materialData;
  // Execute reports a filter outside the three once and samples nearest.
  state.TextureFilter = settings.OutputSettings.TextureFilter <= 2 ? settings.OutputSettings.TextureFilter : 0;
  state.TransparentHits.clear();
  // Below the whole parameter range of 0 to 1, so that a hit at parameter 0 still beats it.
  state.BestHitParameter = -1.0;
  // Starting values: callers that search from the other end, or filter by target sub-mesh,
  // overwrite these fields before casting.
  state.PreferNearStart = true;
  state.RejectBackfacingHits = settings.RejectBackfacingHits;
  state.TargetSubmesh = kNoSubmeshFilter;
  state.SkipFace = 0xffffffffu;
  state.SurfaceOvershoot = SurfaceOvershoot(context.SourceBoundsRadius);
}

// Called by the tree for a face the segment meets; true accepts the hit as the best so far, false
// lets the walk go on as if the face were not there. The tests run in a fixed order: score,
// facing, opacity, sub-mesh. Since opacity comes before the sub-mesh, see-through faces of a
// sub-mesh the target may not hit are still recorded as layers.
bool BakeSegmentHitFilter(uint32_t face, double nearParameter, double farParameter,
                          const MeshvaneVector3<double>& barycentric, BakeRayHitState& state) {
  // First, and before any effect: the walk's pruning relies on it.
  const double score = state.PreferNearStart ? nearParameter : farParameter;
  // An equal score loses, so of two hits at the same parameter the one visited first stays. The
  // higher score is the one nearer the preferred end of the segment.
  if (score <= state.BestHitParameter) return false;

  const MeshvaneMesh& source = *MeshvaneMesh::Cast(state.SourceMesh);
  if (state.RejectBackfacingHits) {
    Vec3 normal;
    float area = 0.0f;
    // A face without a normal (zero area) fails the facing test; a perpendicular one passes.
    if (!source.GetFaceNormal(face, normal, area, 0.0f) || normal.Dot(state.TexelNormal) < 0.0f) return false;
  }
  if (state.HasOpacityPages) {
    const MeshvaneMaterial* material = state.MaterialData->GetMaterialWithID(source.FaceMaterialIndices[face]);
    const TexturePage* opacity = material ? material->GetOpacityTexturePage() : nullptr;
    if (opacity) {
      const Vec3 b(float(barycentric.x), float(barycentric.y), float(barycentric.z));
      // Corner indices are computed in 64 bits because three times a large face index would wrap
      // in 32.
      const Vec2 uv = Interpolate(source.WedgeTexCoords[state.SourceTexCoordIndex].data(), 3 * uint64_t(face), b);
      const bool flipV = source.GetMeshFormatType() == 1;
      Color c;
      // A material with a colour callback is asked for the colour instead of having its page
      // sampled; the page still supplies the name, the size and the pixel position.
      if (const auto& callback = material->GetColorCallback()) {
        uint32_t px = 0, py = 0;
        CallbackPixel(*opacity, uv, flipV, true, px, py);
        c = callback(state.MaterialData, material, opacity->GetName(), px, py, opacity->GetWidth(),
                     opacity->GetHeight(), &source, face, b, uv);
      } else {
        c = opacity->Sample(ToFilter(state.TextureFilter), uv, flipV);
      }
      // Alpha below the cutoff makes the face see-through: with a cutoff of 0.5, alpha 0.3 is
      // recorded as a layer and the ray passes on, while alpha 0.5 blocks it.
      if (c.a < state.OpacityCutoff) {
        const TransparentHit layer{float(score), face, b, c};
        auto& layers = state.TransparentHits;
        // Inserting at the lower bound keeps the layers sorted for compositing, and the second
        // comparison drops a layer equivalent to one already there, so a face reported twice is
        // blended once.
        const auto at = std::lower_bound(layers.begin(), layers.end(), layer);
        if (at == layers.end() || layer < *at) layers.insert(at, layer);
        return false;
      }
    }
  }
  // An unrestricted source sub-mesh is hit from any target sub-mesh; otherwise the entry must
  // equal the texel's own. If source sub-mesh 2 maps to target 5, texels of target 4 look straight
  // through it.
  if (state.TargetSubmesh != kNoSubmeshFilter) {
    const uint32_t allowed = state.SubmeshFilter->Get(source.FaceSubMeshIndices[face]);
    if (allowed != SubmeshFilterTable::kUnrestricted && allowed != state.TargetSubmesh) return false;
  }
  // Written only on acceptance, since the walk prunes against this value through a pointer:
  // raising it for a rejected face would hide valid hits farther along.
  state.BestHitParameter = score;
  return true;
}

// Tags each source face with the one target sub-mesh that may hit it, so that a walk can skip
// subtrees without eligible faces. Does nothing when filtering is off or when the mesh lacks one
// sub-mesh index per face. The keys have to be built from the same filter the hit states point to,
// or the walk could skip faces the hit filter would accept.
void BuildSubmeshFaceGroups(TriangleRayTree& tree, const IMeshvaneMesh& source, const SubmeshFilterTable& filter) {
  const MeshvaneMesh& mesh = *MeshvaneMesh::Cast(&source);
  const uint32_t faceCount = mesh.GetFaceCount();
  if (filter.IsEmpty() || mesh.FaceSubMeshIndices.size() != faceCount) return;
  std::vector<uint32_t> keys(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    const uint32_t allowed = filter.Get(mesh.FaceSubMeshIndices[f]);
    keys[f] = allowed == SubmeshFilterTable::kUnrestricted ? kTriangleRayTreeAnyGroup : allowed;
  }
  tree.BuildFaceGroups(keys.data(), faceCount);
}

// Narrowing by group saves work but decides nothing: the hit filter checks the sub-mesh itself, so
// walking any group gives the same hit.
uint32_t TargetFaceGroup(const BakeRayHitState& state, const TriangleRayTree& tree) {
  if (state.TargetSubmesh == kNoSubmeshFilter || gWalkEveryGroup) return kTriangleRayTreeAnyGroup;
  return tree.FaceGroupOf(state.TargetSubmesh);
}

namespace {

// The pruning of a bake segment's walk: by the score the hit filter keeps.
SegmentHitScore CastScore(const BakeRayHitState& state) {
  // Must name the same end as the score computed in BakeSegmentHitFilter, otherwise the walk would
  // prune away the hit that the filter wants.
  return gUnprunedWalk            ? SegmentHitScore::None
         : state.PreferNearStart ? SegmentHitScore::NearStart
                                 : SegmentHitScore::NearEnd;
}

// The filter records the transparent hits of every sub-mesh: with opacity pages every face is
// walked.
uint32_t CastGroup(const BakeRayHitState& state, const TriangleRayTree& tree) {
  return state.HasOpacityPages || gUnprunedWalk ? kTriangleRayTreeAnyGroup : TargetFaceGroup(state, tree);
}

}  // namespace

// Casts the segment stored in the state and returns whether a hit was accepted. The caller sets
// the segment, the preferred end, the texel normal and the target sub-mesh beforehand. Afterwards
// BestHitParameter holds the winning score, or -1 without a hit, and TransparentHits the layers
// met on the way.
bool CastBakeSegment(BakeRayHitState& state, const TriangleRayTree& tree, SegmentHitRecord& hit) {
  // Left over from an earlier cast, a high score would reject the new segment's hits and old
  // layers would be blended into the wrong texel.
  state.BestHitParameter = -1.0;
  state.TransparentHits.clear();
  const auto visitor = [&state](uint32_t face, double nearParameter, double farParameter, const Vec3d& barycentric) {
    return BakeSegmentHitFilter(face, nearParameter, farParameter, barycentric, state);
  };
  // The tree gets the address of the best score, not its value, so a hit accepted by the visitor
  // tightens the pruning of the rest of the walk.
  return tree.VisitSegmentHits(Widen(state.SegmentStart), Widen(state.SegmentEnd), visitor, hit, CastScore(state),
                               &state.BestHitParameter, CastGroup(state, tree));
}

// Does for many states what CastBakeSegment does for one, with hits[i] belonging to states[i], and
// returns how many found something. The states must be distinct, because the walks of a batch are
// interleaved and each writes to its own state.
uint32_t CastBakeSegments(BakeRayHitState* const* states, uint32_t count, const TriangleRayTree& tree,
                          SegmentHitRecord* hits) {
  constexpr uint32_t kBatch = 16;
  uint32_t found = 0;
  // Splits the states into runs of at most 16: a count of 40 gives batches of 16, 16 and 8.
  for (uint32_t first = 0; first < count; first += kBatch) {
    const uint32_t n = std::min(kBatch, count - first);
    BakeRayHitState* const* batch = states + first;
    Vec3d starts[kBatch], ends[kBatch];
    const double* bounds[kBatch];
    uint32_t groups[kBatch];
    for (uint32_t k = 0; k < n; ++k) {
      BakeRayHitState& state = *batch[k];
      state.BestHitParameter = -1.0;
      state.TransparentHits.clear();
      starts[k] = Widen(state.SegmentStart);
      ends[k] = Widen(state.SegmentEnd);
      bounds[k] = &state.BestHitParameter;
      groups[k] = CastGroup(state, tree);
    }
    const auto visitor = [batch](uint32_t k, uint32_t face, double nearParameter, double farParameter,
                                 const Vec3d& barycentric) {
      return BakeSegmentHitFilter(face, nearParameter, farParameter, barycentric, *batch[k]);
    };
    // One pruning score serves the whole batch and is taken from its first state, so the states of
    // a batch must agree on PreferNearStart.
    found += tree.VisitSegmentHitsSideBySide(starts, ends, n, visitor, hits + first, CastScore(*batch[0]), bounds,
                                             groups);
  }
  return found;
}

// Looks for the source surface at p, first from outside towards the inside, then from inside
// outwards if the first ray found nothing. The first ray keeps the outermost hit, the second the
// one nearest its end by p. Returns whether either hit; rays grows by 1 or 2. The state's
// TexelNormal is not set here, so a caller that rejects back faces must set it to n.
// PreferNearStart is left as the last ray needed it.
bool CastBakeRayPair(BakeRayHitState& state, const TriangleRayTree& tree, const Vec3& p, const Vec3& n, float outward,
                     float inward, SegmentHitRecord& hit, uint64_t& rays) {
  state.PreferNearStart = true;
  state.SegmentStart = p + n * outward;
  // Both rays run slightly past p, so that a source surface lying exactly at p is not lost to
  // rounding at the segment's end.
  state.SegmentEnd = p - n * state.SurfaceOvershoot;
  ++rays;
  if (CastBakeSegment(state, tree, hit)) return true;
  state.PreferNearStart = false;
  state.SegmentStart = p - n * inward;
  state.SegmentEnd = p + n * state.SurfaceOvershoot;
  ++rays;
  return CastBakeSegment(state, tree, hit);
}

// ------------------------------------------------------------------------------------------------
// The surface pass
// ------------------------------------------------------------------------------------------------

// A material of the material data, with what a hit on one of its faces reads.
struct SurfaceTexelPass::SourceMaterialPages {
  // The pointers in this record refer into the material data, which has to outlive the pass.
  const MeshvaneMaterial* Material = nullptr;
  // Null when the material has no colour callback.
  const MeshvaneMaterial::ColorCallback* Callback = nullptr;
  const TexturePage* ObjectSpaceNormalMap = nullptr;
  const TexturePage* TangentSpaceNormalMap = nullptr;
  // Per specification page: the material's page of that name (or null) and the colour standing
  // for it when there is none.
  std::vector<const TexturePage*> Pages;
  // Pages and DefaultColors run parallel to the specification pages and share their index.
  std::vector<Color> DefaultColors;
};

// The ray of one texel, as its last cast left it.
struct SurfaceTexelPass::TexelRay {
  // Position, normal and face are those of the target mesh at the texel. The scale multiplies both
  // ray lengths; it starts at 1 and grows with each retry.
  Vec3 position;
  Vec3 normal;
  uint32_t face;
  float scale;
};

SurfaceTexelPass::SurfaceTexelPass(const BakeContext& context, const BakeSettings& settings,
                                   const MeshvaneMaterialData* materialData, const BakeOutputTexturePages& pages,
                                   const MaterialDataOutputPageList& specificationPages)
    : _context(context),
      _settings(settings),
      _materialData(materialData),
      _pages(pages),
      _specificationPages(specificationPages),
      _source(*MeshvaneMesh::Cast(context.SourceMesh)),
      _target(*MeshvaneMesh::Cast(context.TargetMesh)) {
  _frontLength = ResolveRayLength(settings.FrontRayLength, settings.FrontRayLengthScale, context.SourceBoundsRadius);
  _backLength = ResolveRayLength(settings.BackRayLength, settings.BackRayLengthScale, context.SourceBoundsRadius);
  // A factor of 1 or less would repeat a ray that already missed, so it turns retries off.
  _retryBudget = context.MissRetryLengthFactor > 1.0f ? context.MissRetryCount : 0;
  _flipV = _source.GetMeshFormatType() == 1;
  // Execute reports a filter outside the three once; the pass samples nearest then.
  _filter = ToFilter(settings.OutputSettings.TextureFilter <= 2 ? settings.OutputSettings.TextureFilter : 0);
  // Without material data the tables stay empty, and FaceMaterial then answers null for any face.
  if (!materialData) return;

  // The colours for faces whose material ID is not in the material data: its default for the page
  // name, or else the clear colour of the page's type.
  for (const auto& [name, page] : specificationPages) {
    Color color;
    if (!materialData->GetDefaultColor(name.c_str(), color)) color = GetDefaultPageClearColor(page->GetType());
    _unknownMaterialColors.push_back(color);
  }
  std::unordered_map<int32_t, int32_t> indexById;
  // Material data gives every material an ID of its own.
  for (const auto& material : materialData->GetMaterials()) {
    SourceMaterialPages record;
    record.Material = material.get();
    if (material->GetColorCallback()) record.Callback = &material->GetColorCallback();
    record.ObjectSpaceNormalMap = material->FindTexturePageByType(TexturePageType::NormalMapObjectSpace);
    record.TangentSpaceNormalMap = material->FindTexturePageByType(TexturePageType::NormalMapTangentSpace);
    for (const auto& [name, page] : specificationPages) {
      record.Pages.push_back(material->GetTexturePage(name.c_str()));
      record.DefaultColors.push_back(materialData->ResolveDefaultColor(material.get(), name.c_str(), page->GetType()));
    }
    indexById[material->GetID()] = int32_t(_materials.size());
    _materials.push_back(std::move(record));
  }
  const uint32_t faceCount = _source.GetFaceCount();
  // -1 marks a face whose material ID matches no material.
  _faceMaterials.assign(faceCount, -1);
  if (_materials.empty()) return;
  // The blocks run in parallel: each writes its own range of faces, and the map is only read.
  // 100000 faces make two blocks, 0 to 65535 and 65536 to 99999.
  ParallelFor(0, faceCount, 65536, [&](size_t first) {
    const size_t last = std::min<size_t>(faceCount, first + 65536);
    for (size_t f = first; f < last; ++f) {
      const auto found = indexById.find(_source.FaceMaterialIndices[f]);
      if (found != indexById.end()) _faceMaterials[f] = found->second;
    }
  });
}

// Defined here because SourceMaterialPages is complete only in this file, and destroying the
// vector of them needs the full type.
SurfaceTexelPass::~SurfaceTexelPass() = default;

// Null means no known material; callers then fall back to the unknown-material colours or to the
// mesh's own normals.
const SurfaceTexelPass::SourceMaterialPages* SurfaceTexelPass::FaceMaterial(uint32_t face) const {
  const int32_t index = _faceMaterials.empty() ? -1 : _faceMaterials[face];
  return index < 0 ? nullptr : &_materials[size_t(index)];
}

Vec2 SurfaceTexelPass::SourceTexCoord(uint32_t face, const Vec3& barycentric) const {
  return Interpolate(_source.WedgeTexCoords[_context.SourceTexCoordIndex].data(), 3 * uint64_t(face), barycentric);
}

// Bakes the covered texels of one rectangle. It writes those texels' pixels and the given result,
// so tiles that do not overlap and have separate results never write the same pixel from here.
void SurfaceTexelPass::BakeSurfaceTile(uint32_t x0, uint32_t width, uint32_t y0, uint32_t height,
                                       SurfaceTileResult& result) const {
  const TriangleRayTree& tree = *_context.SourceQuery;
  const bool filtered = !_context.SubmeshFilter.IsEmpty();
  const Vec3* normals = _context.TexelNormals.GetPixels();
  const Vec3* positions = _context.TexelPositions.GetPixels();
  const auto* faces = _context.TexelFaces.GetPixels();
  const float factor = _context.MissRetryLengthFactor;
  // The covered texels go in batches whose rays walk the tree side by side; each texel of a batch
  // has a ray state of its own, so its rays (retries too) find what they would find alone, and the
  // batch is evaluated in row order once all of its rays are cast.
  constexpr uint32_t kBatch = 16;
  struct PendingTexel {
    uint32_t x, y;
    uint64_t texel;
    TexelRay ray;
    uint32_t retries;
    bool found;
  };
  BakeRayHitState states[kBatch];
  for (BakeRayHitState& state : states) InitializeBakeRayHitState(state, _context, _settings, _materialData);
  PendingTexel pending[kBatch];
  SegmentHitRecord hits[kBatch];
  uint32_t count = 0;
  // Sets the segment of pending texel k from its current scale. It runs again after each change of
  // scale, and EvaluateHit later relies on the segment and the scale belonging together.
  const auto aim = [&](uint32_t k) {
    const TexelRay& ray = pending[k].ray;
    BakeRayHitState& state = states[k];
    state.SegmentStart = ray.position + ray.normal * (ray.scale * _frontLength);
    state.SegmentEnd = ray.position - ray.normal * (ray.scale * _backLength);
    state.PreferNearStart = true;
  };
  const auto bakeBatch = [&] {
    BakeRayHitState* casting[kBatch];
    uint32_t castTexels[kBatch];
    SegmentHitRecord castHits[kBatch];
    uint32_t castCount = 0;
    for (uint32_t k = 0; k < count; ++k) {
      aim(k);
      casting[castCount] = &states[k];
      castTexels[castCount++] = k;
    }
    // A texel whose ray found nothing casts again, longer, while its retries last.
    while (castCount > 0) {
      if (gOneRayAtATime) {
        for (uint32_t j = 0; j < castCount; ++j) CastBakeSegment(*casting[j], tree, castHits[j]);
      } else {
        CastBakeSegments(casting, castCount, tree, castHits);
      }
      result.Rays += castCount;
      uint32_t again = 0;
      for (uint32_t j = 0; j < castCount; ++j) {
        const uint32_t k = castTexels[j];
        PendingTexel& p = pending[k];
        // The start weight tells a hit from a miss here, for both ways of casting. The hit is
        // copied to the texel's slot because castHits is overwritten by the next round.
        if (castHits[j].startWeight >= 0.0) {
          p.found = true;
          hits[k] = castHits[j];
        } else if (p.retries > 0) {
          --p.retries;
          p.ray.scale *= factor;
          aim(k);
          // Compacts the list in place: again never exceeds j, so no entry is overwritten before
          // it has been read.
          casting[again] = &states[k];
          castTexels[again++] = k;
        }
      }
      castCount = again;
    }
    for (uint32_t k = 0; k < count; ++k) {
      const PendingTexel& p = pending[k];
      if (p.found) {
        // A texel that hit was not cast again, so states[k] still describes the winning ray.
        EvaluateHit(p.x, p.y, p.texel, p.ray, hits[k], states[k], result);
      } else {
        result.MissedTexels.emplace_back(p.x, p.y);
        WriteMissedTexel(p.texel);
      }
    }
    count = 0;
  };
  for (uint32_t y = y0; y < y0 + height; ++y) {
    for (uint32_t x = x0; x < x0 + width; ++x) {
      const uint64_t texel = _context.TexelIndex(x, y);
      const TexelRay ray{positions[texel], normals[texel], faces[texel][0], 1.0f};
      // Rasterisation marks texels outside the target's triangles by this value in the normal's x;
      // they cast no ray and keep their pixels.
      if (ray.normal.x == kUncoveredTexelValue) continue;
      BakeRayHitState& state = states[count];
      state.TargetSubmesh = filtered ? _target.FaceSubMeshIndices[ray.face] : kNoSubmeshFilter;
      state.TexelNormal = ray.normal;
      pending[count++] = PendingTexel{x, y, texel, ray, _retryBudget, false};
      if (count == kBatch) bakeBatch();
    }
  }
  // Flushes the last, partly filled batch; with nothing pending it does nothing.
  bakeBatch();
}

// Gives the normal pages a neutral value where no source surface was found. The other pages keep
// what they held at this texel.
void SurfaceTexelPass::WriteMissedTexel(uint64_t texel) const {
  if (_pages.NormalTangentSpace) {
    auto& out = _pages.NormalTangentSpace->GetPixels()[texel];
    // The undisturbed tangent-space normal (0, 0, 1): x and y in the middle of the 16-bit range, z
    // at its top.
    out[0] = 32767;
    out[1] = 32767;
    out[2] = 65535;
  }
  if (_pages.NormalObjectSpace) {
    // The target's own normal at the texel.
    const uint64_t corner = 3 * uint64_t(_context.TexelFaces.GetPixels()[texel][0]);
    Vec3 n = Interpolate(_target.WedgeNormals.data(), corner, _context.TexelBarycentrics.GetPixels()[texel]);
    n.Normalize();
    const auto encoded = EncodeUnitToUInt16(n);
    auto& out = _pages.NormalObjectSpace->GetPixels()[texel];
    for (int i = 0; i < 3; ++i) out[i] = encoded[i];
  }
}

// Picks the colour of one specification page at a hit, in this order: the unknown-material colour,
// the callback, the material's page of that name, the default colour. The callback comes before
// the page lookup, so it is asked even for names the material has no page for, and it receives the
// output page's pixel and size.
Color SurfaceTexelPass::SpecificationColor(size_t page, uint32_t x, uint32_t y, uint32_t face, const Vec3& barycentric,
                                           const Vec2& uv) const {
  const SourceMaterialPages* material = FaceMaterial(face);
  if (!material) return _unknownMaterialColors[page];
  const auto& [name, output] = _specificationPages[page];
  if (material->Callback) {
    return (*material->Callback)(_materialData, material->Material, name.c_str(), x, y, output->GetWidth(),
                                 output->GetHeight(), &_source, face, barycentric, uv);
  }
  if (const TexturePage* source = material->Pages[page])
    return source->Sample(_filter, uv, _flipV);
  return material->DefaultColors[page];
}

// Blends the recorded see-through layers over the hit's colour. It reads that colour back from the
// output pages, so EvaluateHit has to write them first.
void SurfaceTexelPass::CompositeTransparentLayers(uint64_t texel, const BakeRayHitState& state) const {
  const uint32_t x = uint32_t(texel % _context.Width), y = uint32_t(texel / _context.Width);
  // Layer parameters are stored as float, so the score is narrowed the same way; compared as
  // double, a layer level with the hit could fall on the wrong side by rounding.
  const float best = float(state.BestHitParameter);
  for (size_t page = 0; page < _specificationPages.size(); ++page) {
    const auto& [name, output] = _specificationPages[page];
    Color c = output->GetPixel(x, y);
    const float alpha = c.a;
    // From the layer nearest the opaque hit out to the one nearest the ray's start.
    for (const TransparentHit& layer : state.TransparentHits) {
      // A layer may have been recorded before a hit nearer the start was accepted; it then lies
      // behind that hit and must not show.
      if (layer.Parameter < best) continue;
      Color l = _unknownMaterialColors[page];
      const SourceMaterialPages* material = FaceMaterial(layer.Face);
      const TexturePage* source = material ? material->Pages[page] : nullptr;
      if (source) {
        const Vec2 uv = SourceTexCoord(layer.Face, layer.Barycentric);
        if (material->Callback) {
          uint32_t px = 0, py = 0;
          CallbackPixel(*source, uv, _flipV, false, px, py);
          l = (*material->Callback)(_materialData, material->Material, name.c_str(), px, py, source->GetWidth(),
                                    source->GetHeight(), &_source, layer.Face, layer.Barycentric, uv);
        } else {
          l = source->Sample(_filter, uv, _flipV);
        }
      }
      // The layer's weight is its opacity alpha. Over a red of 1.0, a layer of red 0.0 and alpha
      // 0.25 leaves 0.75.
      const float w = layer.Color.a;
      c = Color((1.0f - w) * c.r + w * l.r, (1.0f - w) * c.g + w * l.g, (1.0f - w) * c.b + w * l.b,
                (1.0f - w) * c.a + w * l.a);
    }
    // The page keeps the alpha of the opaque hit; the blended alpha is discarded.
    c.a = alpha;
    output->SetPixel(x, y, c);
  }
}

// Writes one texel of each requested page from its hit. Two meshes are in play: hit.face and b
// address corners of the source, ray.face and the texel barycentrics those of the target. The
// state must still hold the segment that produced the hit.
void SurfaceTexelPass::EvaluateHit(uint32_t x, uint32_t y, uint64_t texel, const TexelRay& ray,
                                   const SegmentHitRecord& hit, const BakeRayHitState& state,
                                   SurfaceTileResult& result) const {
  const BakeOutputSettings& output = _settings.OutputSettings;
  const uint32_t h = hit.face;
  const uint64_t corner = 3 * uint64_t(h);
  const Vec3 b(float(hit.barycentric.x), float(hit.barycentric.y), float(hit.barycentric.z));
  const float a = float(hit.startWeight);
  const Vec2 uv = SourceTexCoord(h, b);
  Vec3 n = Interpolate(_source.WedgeNormals.data(), corner, b);
  // Rebuilt from the segment's ends in double precision, then narrowed once.
  const Vec3d hd = Widen(state.SegmentStart) * hit.startWeight + Widen(state.SegmentEnd) * hit.endWeight;
  const Vec3 hitPosition(float(hd.x), float(hd.y), float(hd.z));

  // Pages from output specifications, and the source material's normal maps.
  if (_materialData) {
    for (size_t page = 0; page < _specificationPages.size(); ++page)
      _specificationPages[page].second->SetPixel(x, y, SpecificationColor(page, x, y, h, b, uv));
    if (const SourceMaterialPages* material = FaceMaterial(h)) {
      const TexturePageFilterType filter = _filter;
      // An object-space map replaces the interpolated normal outright and wins over a
      // tangent-space map, which bends that normal within the source's tangent frame.
      if (material->ObjectSpaceNormalMap) {
        n = DecodeNormal(material->ObjectSpaceNormalMap->Sample(filter, uv, _flipV));
      } else if (material->TangentSpaceNormalMap) {
        const Vec3 s = DecodeNormal(material->TangentSpaceNormalMap->Sample(filter, uv, _flipV));
        Vec3 tangent = Interpolate(_source.WedgeTangents.data(), corner, b);
        Vec3 binormal = Interpolate(_source.WedgeBinormals.data(), corner, b);
        PrepareTangentFrame(tangent, binormal, n, output);
        n = tangent * s.x + binormal * s.y + n * s.z;
      }
    }
  }
  // After the specification pages are written, since the layers are blended over those pixels.
  if (!state.TransparentHits.empty()) CompositeTransparentLayers(texel, state);
  // The interpolated or frame-transformed normal is generally not of unit length, and the normal
  // pages below encode it as a unit vector.
  n.Normalize();

  if (_pages.NormalTangentSpace) {
    const uint64_t targetCorner = 3 * uint64_t(ray.face);
    const Vec3& tb = _context.TexelBarycentrics.GetPixels()[texel];
    Vec3 tangent = Interpolate(_target.WedgeTangents.data(), targetCorner, tb);
    Vec3 binormal = Interpolate(_target.WedgeBinormals.data(), targetCorner, tb);
    Vec3 normal = Interpolate(_target.WedgeNormals.data(), targetCorner, tb);
    PrepareTangentFrame(tangent, binormal, normal, output);
    // The rows are the target's tangent, binormal and normal, so n = v M for the wanted v. The
    // inverse is used instead of the transpose because interpolated axes need be neither
    // perpendicular nor of unit length.
    const MeshvaneMatrix3 frame{{tangent.x, tangent.y, tangent.z, binormal.x, binormal.y, binormal.z, normal.x,
                                 normal.y, normal.z}};
    // Transform multiplies the row vector by the matrix: v = n M^-1.
    Vec3 v = frame.Inverse().Transform(n);
    v.Normalize();
    const auto encoded = EncodeUnitToUInt16(v);
    auto& out = _pages.NormalTangentSpace->GetPixels()[texel];
    for (int i = 0; i < 3; ++i) out[i] = encoded[i];
  }
  if (_pages.NormalObjectSpace) {
    const auto encoded = EncodeUnitToUInt16(n);
    auto& out = _pages.NormalObjectSpace->GetPixels()[texel];
    for (int i = 0; i < 3; ++i) out[i] = encoded[i];
  }
  if (_pages.MeshID) {
    const auto found = _pages.MeshIDColors.find(_pages.MeshIDFaceIds[h]);
    // A face whose ID has no colour leaves the pixel as it was.
    if (found != _pages.MeshIDColors.end()) {
      auto& out = _pages.MeshID->GetPixels()[texel];
      for (int i = 0; i < 3; ++i) out[i] = found->second[i];
    }
  }
  for (uint32_t set = 0; set < MESHVANE_MAX_MESH_COLORS; ++set) {
    if (!_pages.VertexColor[set]) continue;
    const auto encoded = ColorToUInt16RGBA(Interpolate(_source.WedgeColors[set].data(), corner, b));
    auto& out = _pages.VertexColor[set]->GetPixels()[texel];
    for (int i = 0; i < 4; ++i) out[i] = encoded[i];
  }
  if (_pages.Position) {
    // Maps the source's bounding sphere to -1 to 1 per axis: with centre x 10 and radius 4, a hit
    // at x 12 gives 0.5.
    const Vec3 relative = (hitPosition - _context.SourceBoundsCenter) / _context.SourceBoundsRadius;
    const auto encoded = EncodeUnitToUInt16(relative);
    auto& out = _pages.Position->GetPixels()[texel];
    for (int i = 0; i < 3; ++i) out[i] = encoded[i];
  }
  if (_pages.DisplacementScratch) {
    // The signed distance of the hit from the texel's point along its normal, outside positive.
    const float displacement = ray.scale * ((_frontLength + _backLength) * a - _backLength);
    _pages.DisplacementScratch->GetPixels()[texel][0] = displacement;
    // The tile's range is gathered beside the raw distances, which are stored unscaled in the
    // scratch page.
    result.DisplacementMin = std::min(result.DisplacementMin, displacement);
    result.DisplacementMax = std::max(result.DisplacementMax, displacement);
  }
  if (_pages.Transfer) {
    auto& out = _pages.Transfer->GetPixels()[texel];
    out[0] = EncodeTransferComponent(uv.x);
    out[1] = EncodeTransferComponent(uv.y);
    out[2] = 0;
  }
  if (_pages.Barycentric) {
    // Two barycentrics are enough beside the face index, as the three sum to 1.
    const auto encoded = EncodeBarycentricTexel(b.x, b.y, h);
    auto& out = _pages.Barycentric->GetPixels()[texel];
    for (int i = 0; i < 4; ++i) out[i] = encoded[i];
  }
  // Marks the texel as hit; a missed one is not written.
  if (_pages.Opacity) {
    auto& out = _pages.Opacity->GetPixels()[texel];
    for (int i = 0; i < 4; ++i) out[i] = 255;
  }
}

}  // namespace Meshvane
