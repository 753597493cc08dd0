// The occlusion pass of the bake: AmbientOcclusion, BentNormals and Thickness.
//
// The pass runs at the size of its pages (never supersampled), so it rasterises the target again
// into a context of its own. Each covered texel first finds the source point it stands for: a ray
// along the texel normal from outside inwards, the hit nearest its outer start winning, and when
// that finds nothing a ray from inside outwards, the hit nearest the surface winning. From that
// point the hemisphere kernel (HemisphereOcclusion.h) casts the ambient-occlusion rays around the
// source normal and the thickness rays around its inverse. Texels without a source point are
// filled by padding afterwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <vector>

#include "bake/BakeEncoding.h"
#include "bake/BakeOperation.h"
#include "bake/CoverageGrowth.h"
#include "bake/HemisphereDirections.h"
#include "bake/HemisphereOcclusion.h"
#include "bake/SurfaceTexelEvaluation.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Utilities.h"
#include "material/Dilation.h"
#include "material/MeshvaneMaterialData.h"
#include "material/TypedTexturePage.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;
using Clock = std::chrono::steady_clock;

Vec3d Widen(const Vec3f& v) { return Vec3d(v.x, v.y, v.z); }

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint64_t Nanoseconds(Clock::duration duration) {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

// The thickness rays as the kernel takes them: the group's own fields, weighted by distance at
// full strength.
BakeRaySettings ExpandThicknessRays(const ThicknessRaySettings& thickness) {
  BakeRaySettings rays;
  rays.RayLengthScale = thickness.RayLengthScale;
  rays.Strength = 1.0f;
  rays.Bias = thickness.Bias;
  rays.MinElevation = thickness.MinElevation;
  rays.DistanceWeighted = true;
  rays.RandomRotation = thickness.RandomRotation;
  rays.RayCount = thickness.RayCount;
  rays.FilterRadius = thickness.FilterRadius;
  rays.UniformDistribution = thickness.UniformDistribution;
  return rays;
}

const Vec3f* DirectionTable(uint32_t uniformDistribution) {
  return uniformDistribution != 0 ? kUniformHemisphereDirections.data() : kCosineHemisphereDirections.data();
}

// The page as its format, or a fatal error: the bake creates these pages in these formats.
template <class Page>
Page* RequireFormat(TexturePage* page, const char* condition) {
  if (!page) return nullptr;
  Page* typed = dynamic_cast<Page*>(page);
  if (!typed) RaiseFatalError(0, "%s", condition);
  return typed;
}

}  // namespace

// What every tile of one occlusion pass shares; read-only during the tiles except the guarded
// missed-texel list and the atomic counters.
struct OcclusionTileTask {
  const BakeContext* context = nullptr;
  const BakeSettings* settings = nullptr;
  TexturePageUInt8R* ambientOcclusion = nullptr;
  TexturePageUInt16R* thickness = nullptr;
  TexturePageUInt16RGB* bentNormals = nullptr;
  std::vector<TexelCoordinate>* missedTexels = nullptr;
  std::mutex* missedTexelsMutex = nullptr;
  std::atomic<uint64_t>* coveredTexels = nullptr;
  std::atomic<uint64_t>* surfaceRays = nullptr;
  std::atomic<uint64_t>* hemisphereRays = nullptr;
  std::atomic<uint64_t>* surfaceNanoseconds = nullptr;
  std::atomic<uint64_t>* hemisphereNanoseconds = nullptr;
};

void BakeOperation::BakeOcclusionTile(const OcclusionTileTask& task, uint32_t x0, uint32_t width, uint32_t y0,
                                      uint32_t height) {
  if (width == 0 || height == 0) return;
  const BakeContext& context = *task.context;
  const BakeSettings& settings = *task.settings;
  const BakeOutputSettings& output = settings.OutputSettings;
  const float radius = context.SourceBoundsRadius;
  const float outward = ResolveRayLength(settings.FrontRayLength, settings.FrontRayLengthScale, radius);
  const float inward = ResolveRayLength(settings.BackRayLength, settings.BackRayLengthScale, radius);
  const BakeRaySettings& ambientRays = output.AmbientOcclusionRays;
  const BakeRaySettings thicknessRays = ExpandThicknessRays(output.ThicknessRays);
  const float ambientLength = radius * 2.0f * ambientRays.RayLengthScale;
  const float thicknessLength = radius * 2.0f * thicknessRays.RayLengthScale;
  const Vec3f* ambientTable = DirectionTable(ambientRays.UniformDistribution);
  const Vec3f* thicknessTable = DirectionTable(thicknessRays.UniformDistribution);
  const bool castAmbientRays = task.ambientOcclusion || task.bentNormals;

  // The surface-point search reads opacity in channel 0 with the cutoff 0.5 and samples it
  // bilinearly, whatever the settings say for the other pages.
  BakeRayHitState state;
  InitializeBakeRayHitState(state, context, settings, static_cast<const MeshvaneMaterialData*>(_materialData));
  state.OpacityCutoff = 0.5f;
  state.SourceTexCoordIndex = 0;
  state.TextureFilter = uint32_t(TexturePageFilterType::Bilinear);

  const MeshvaneMesh& source = *MeshvaneMesh::Cast(context.SourceMesh);
  const MeshvaneMesh& target = *MeshvaneMesh::Cast(context.TargetMesh);
  const Vec3f* sourceNormals = source.WedgeNormals.data();
  const Vec3f* positions = context.TexelPositions.GetPixels();
  const Vec3f* normals = context.TexelNormals.GetPixels();
  const auto* faces = context.TexelFaces.GetPixels();
  const TriangleRayTree& tree = *context.SourceQuery;

  std::vector<TexelCoordinate> missed;
  uint64_t covered = 0, surfaceRays = 0, hemisphereRays = 0;
  Clock::duration surfaceTime{0}, hemisphereTime{0};
  SegmentHitRecord hit;
  // Each texel is independent: the walk over rows rather than columns changes no value.
  for (uint32_t y = y0; y < y0 + height; ++y) {
    for (uint32_t x = x0; x < x0 + width; ++x) {
      const uint64_t texel = context.TexelIndex(x, y);
      const Vec3f n = normals[texel];
      if (n.x == kUncoveredTexelValue) continue;
      ++covered;
      const Clock::time_point searchStart = Clock::now();
      const Vec3f p = positions[texel];
      state.TargetSubmesh =
          context.SubmeshFilter.IsEmpty() ? kNoSubmeshFilter : target.FaceSubMeshIndices[faces[texel][0]];
      state.TexelNormal = n;
      state.RejectBackfacingHits = settings.RejectBackfacingHits;
      state.SkipFace = 0xffffffffu;

      // Outer ray, the hit nearest its outer start winning; then the inner ray, the hit nearest
      // the surface from inside winning.
      const bool found = CastBakeRayPair(state, tree, p, n, outward, inward, hit, surfaceRays);
      if (!found) {
        missed.emplace_back(x, y);
        surfaceTime += Clock::now() - searchStart;
        continue;
      }

      const Vec3d hitPoint = Widen(state.SegmentStart) * hit.startWeight + Widen(state.SegmentEnd) * hit.endWeight;
      const Vec3f origin(float(hitPoint.x), float(hitPoint.y), float(hitPoint.z));
      const Vec3f* corner = sourceNormals + 3 * size_t(hit.face);
      const float b0 = float(hit.barycentric.x), b1 = float(hit.barycentric.y), b2 = float(hit.barycentric.z);
      Vec3f sourceNormal = corner[0] * b0 + corner[1] * b1 + corner[2] * b2;
      sourceNormal.Normalize();
      state.PreferNearStart = true;
      state.RejectBackfacingHits = false;
      state.SkipFace = hit.face;
      const Clock::time_point hemisphereStart = Clock::now();
      surfaceTime += hemisphereStart - searchStart;

      uint32_t cast = 0;
      if (castAmbientRays) {
        Vec3f bent;
        const float occlusion =
            ComputeHemisphereOcclusion(context, state, origin, sourceNormal, ambientRays, ambientLength,
                                       ambientRays.Bias, ambientTable, task.bentNormals ? &bent : nullptr, &cast);
        hemisphereRays += cast;
        if (task.ambientOcclusion) task.ambientOcclusion->GetPixels()[texel][0] = EncodeUnitIntervalToUInt8(occlusion);
        if (task.bentNormals) {
          auto& value = task.bentNormals->GetPixels()[texel];
          value[0] = EncodeUnitToUInt16(bent.x);
          value[1] = EncodeUnitToUInt16(bent.y);
          value[2] = EncodeUnitToUInt16(bent.z);
        }
      }
      if (task.thickness) {
        const float thickness = ComputeHemisphereOcclusion(context, state, origin, -sourceNormal, thicknessRays,
                                                           thicknessLength, thicknessRays.Bias, thicknessTable,
                                                           nullptr, &cast);
        hemisphereRays += cast;
        task.thickness->GetPixels()[texel][0] = EncodeUnitIntervalToUInt16(thickness);
      }
      hemisphereTime += Clock::now() - hemisphereStart;
    }
  }

  if (!missed.empty()) {
    std::lock_guard<std::mutex> lock(*task.missedTexelsMutex);
    task.missedTexels->insert(task.missedTexels->end(), missed.begin(), missed.end());
  }
  task.coveredTexels->fetch_add(covered, std::memory_order_relaxed);
  task.surfaceRays->fetch_add(surfaceRays, std::memory_order_relaxed);
  task.hemisphereRays->fetch_add(hemisphereRays, std::memory_order_relaxed);
  task.surfaceNanoseconds->fetch_add(Nanoseconds(surfaceTime), std::memory_order_relaxed);
  task.hemisphereNanoseconds->fetch_add(Nanoseconds(hemisphereTime), std::memory_order_relaxed);
}

BakeResult BakeOperation::BakeOcclusionPages(const IMeshvaneMesh* source, IMeshvaneMesh* target,
                                             TexturePage* ambientOcclusionPage, TexturePage* thicknessPage,
                                             TexturePage* bentNormalsPage, const BakeSettings& settings) {
  _lastOcclusionStatistics = OcclusionPassStatistics();
  BakeResult result;
  if (!source || !target || (!ambientOcclusionPage && !thicknessPage && !bentNormalsPage)) return result;
  if (!target->IsValid() || !source->IsValid()) return result;
  auto* ambientOcclusion = RequireFormat<TexturePageUInt8R>(ambientOcclusionPage, "AmbientOcclusion page is UInt8 R");
  auto* thickness = RequireFormat<TexturePageUInt16R>(thicknessPage, "Thickness page is UInt16 R");
  auto* bentNormals = RequireFormat<TexturePageUInt16RGB>(bentNormalsPage, "BentNormals page is UInt16 RGB");

  // The size of the first page present; every page present is allocated at it.
  const TexturePage* first =
      ambientOcclusionPage ? ambientOcclusionPage : (thicknessPage ? thicknessPage : bentNormalsPage);
  const uint32_t width = first->GetWidth(), height = first->GetHeight();
  if (width == 0 || height == 0) {
    LogError("BakeOcclusionPages: the page \"%s\" has no pixels to bake into.", first->GetName());
    return result;
  }
  for (TexturePage* page : {ambientOcclusionPage, thicknessPage, bentNormalsPage})
    if (page && !page->TryAllocate(width, height)) return result;

  // Memory the pass cannot get (the context's pages report their own line) fails the pass rather
  // than reaching the caller as an exception.
  try {
    if (!RunOcclusionPass(source, target, ambientOcclusion, thickness, bentNormals, settings)) return result;
  } catch (const std::bad_alloc&) {
    LogError("BakeOcclusionPages: out of memory.");
    return result;
  }
  result.Success = true;
  return result;
}

bool BakeOperation::RunOcclusionPass(const IMeshvaneMesh* source, IMeshvaneMesh* target,
                                     TexturePageUInt8R* ambientOcclusion, TexturePageUInt16R* thickness,
                                     TexturePageUInt16RGB* bentNormals, const BakeSettings& settings) {
  const BakeOutputSettings& output = settings.OutputSettings;
  OcclusionPassStatistics& statistics = _lastOcclusionStatistics;
  const uint32_t width = ambientOcclusion ? ambientOcclusion->GetWidth()
                                          : (thickness ? thickness->GetWidth() : bentNormals->GetWidth());
  const uint32_t height = ambientOcclusion ? ambientOcclusion->GetHeight()
                                           : (thickness ? thickness->GetHeight() : bentNormals->GetHeight());

  Clock::time_point phase = Clock::now();
  BakeContext context(source, target, width, height);
  if (!context.HasPages()) return false;
  RasterizeTargetFaces(context);
  if (output.CoverageDilation != 0) ExtendCoverage(context, output.CoverageDilation);
  statistics.RasterizationSeconds = SecondsSince(phase);

  phase = Clock::now();
  MeshvaneMesh::Cast(source)->CalculateBoundingSphere(context.SourceBoundsCenter, context.SourceBoundsRadius);
  if (_executeSourceTree && _executeSource == source) {
    // Any face groups of the tree are never walked: this pass's context has no sub-mesh filter.
    context.SourceQuery = _executeSourceTree;
  } else {
    auto tree = std::make_shared<TriangleRayTree>();
    tree->Build(*source);
    BuildSubmeshFaceGroups(*tree, *source, context.SubmeshFilter);
    context.SourceQuery = std::move(tree);
  }
  statistics.RayTreeSeconds = SecondsSince(phase);

  std::vector<TexelCoordinate> missedTexels;
  missedTexels.reserve(512);
  std::mutex missedTexelsMutex;
  std::atomic<uint64_t> covered{0}, surfaceRays{0}, hemisphereRays{0}, surfaceNanoseconds{0}, hemisphereNanoseconds{0};
  OcclusionTileTask task;
  task.context = &context;
  task.settings = &settings;
  task.ambientOcclusion = ambientOcclusion;
  task.thickness = thickness;
  task.bentNormals = bentNormals;
  task.missedTexels = &missedTexels;
  task.missedTexelsMutex = &missedTexelsMutex;
  task.coveredTexels = &covered;
  task.surfaceRays = &surfaceRays;
  task.hemisphereRays = &hemisphereRays;
  task.surfaceNanoseconds = &surfaceNanoseconds;
  task.hemisphereNanoseconds = &hemisphereNanoseconds;

  phase = Clock::now();
  const uint32_t tiles = GetTileCount();
  const uint32_t tileWidth = width / tiles, tileHeight = height / tiles;
  {
    ParallelTaskGroup group;
    for (uint32_t row = 0; row < tiles; ++row) {
      for (uint32_t column = 0; column < tiles; ++column) {
        const uint32_t x0 = column * tileWidth, y0 = row * tileHeight;
        const uint32_t w = column + 1 == tiles ? width - x0 : tileWidth;
        const uint32_t h = row + 1 == tiles ? height - y0 : tileHeight;
        group.Run([this, &task, x0, w, y0, h] { BakeOcclusionTile(task, x0, w, y0, h); });
      }
    }
    group.Wait();
  }
  statistics.TileSeconds = SecondsSince(phase);
  statistics.CoveredTexels = covered.load();
  statistics.MissedTexels = missedTexels.size();
  if (_warnWhenMostRaysMiss)
    WarnWhenMostRaysMissed("texels of the occlusion pages", statistics.MissedTexels, statistics.CoveredTexels);
  statistics.SurfaceRays = surfaceRays.load();
  statistics.HemisphereRays = hemisphereRays.load();
  statistics.SurfaceRayThreadSeconds = double(surfaceNanoseconds.load()) * 1e-9;
  statistics.HemisphereRayThreadSeconds = double(hemisphereNanoseconds.load()) * 1e-9;

  // Covered texels whose rays found the source keep their values; the rest are padded.
  const TexelMask mask = BuildPaddingMask(context, missedTexels);
  phase = Clock::now();
  if (thickness && output.ThicknessRays.Normalize) NormalizePageToCoveredRange(*thickness, context, mask);
  statistics.NormalizationSeconds = SecondsSince(phase);

  phase = Clock::now();
  {
    const std::vector<bool> keep = mask.ToTexelFlags();
    ParallelTaskGroup group;
    for (TexturePage* page : {static_cast<TexturePage*>(thickness), static_cast<TexturePage*>(ambientOcclusion),
                              static_cast<TexturePage*>(bentNormals)})
      if (page) group.Run([page, &keep] { DilateTexturePage(*page, keep); });
    group.Wait();
  }
  statistics.PaddingSeconds = SecondsSince(phase);

  phase = Clock::now();
  if (ambientOcclusion && output.AmbientOcclusionRays.FilterRadius != 0)
    ambientOcclusion->GaussianBlur(GetOcclusionBlurSize(output.AmbientOcclusionRays.FilterRadius));
  if (thickness && output.ThicknessRays.FilterRadius != 0)
    thickness->GaussianBlur(GetOcclusionBlurSize(output.ThicknessRays.FilterRadius));
  statistics.BlurSeconds = SecondsSince(phase);
  return true;
}

}  // namespace Meshvane
