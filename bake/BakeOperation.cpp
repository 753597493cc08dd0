#include "bake/BakeOperation.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <tuple>
#include <utility>

#include "bake/BakeOutputPages.h"
#include "bake/CoverageGrowth.h"
#include "bake/SurfaceTexelEvaluation.h"
#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "core/Utilities.h"
#include "material/Dilation.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
#include "material/RasterizeTriangle.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

BakeOperation::~BakeOperation() = default;

void BakeOperation::SetMaterialData(IMeshvaneMaterialData* materialData) { _materialData = materialData; }

void BakeOperation::SetProgressCallback(BakeProgressCallback callback) {
  if (callback) {
    _progressCallback = callback;
  } else {
    _progressCallback = nullptr;
  }
}

void BakeOperation::SetSubmeshFilter(uint32_t sourceSubmeshId, uint32_t targetSubmeshId) {
  _submeshFilter.Set(sourceSubmeshId, targetSubmeshId);
}

uint32_t BakeOperation::GetTileCount() const { return _tileCount != 0 ? _tileCount : GetHardwareThreadCount(); }

namespace {

// Every check of a source and a target: all but the silent bit.
constexpr IsValidFlags kBakeMeshChecks = IsValidFlags(0xffff7fffu);

// The first float setting that is not finite, by its field name; null when all are. A NaN or an
// infinity would make every ray NaN (all texels missed, reported as success) or reach an integer
// conversion.
const char* FindNonFiniteSetting(const BakeSettings& s) {
  const BakeOutputSettings& o = s.OutputSettings;
  const std::pair<const char*, float> values[] = {
      {"FrontRayLengthScale", s.FrontRayLengthScale},
      {"BackRayLengthScale", s.BackRayLengthScale},
      {"FrontRayLength", s.FrontRayLength},
      {"BackRayLength", s.BackRayLength},
      {"VertexTransferRayLengthScale", s.VertexTransferRayLengthScale},
      {"VertexTransferRayLength", s.VertexTransferRayLength},
      {"OpacityCutoff", s.OpacityCutoff},
      {"AmbientOcclusionRays.RayLengthScale", o.AmbientOcclusionRays.RayLengthScale},
      {"AmbientOcclusionRays.Strength", o.AmbientOcclusionRays.Strength},
      {"AmbientOcclusionRays.Bias", o.AmbientOcclusionRays.Bias},
      {"AmbientOcclusionRays.MinElevation", o.AmbientOcclusionRays.MinElevation},
      {"ThicknessRays.RayLengthScale", o.ThicknessRays.RayLengthScale},
      {"ThicknessRays.Bias", o.ThicknessRays.Bias},
      {"ThicknessRays.MinElevation", o.ThicknessRays.MinElevation},
      {"CurvatureScale", o.CurvatureScale},
  };
  for (const auto& [name, value] : values)
    if (!std::isfinite(value)) return name;
  return nullptr;
}

// A source material's page that carries the name of an output specification must have its type.
bool OutputSpecificationsMatchSourcePages(const MeshvaneMaterialData& materialData) {
  for (const NamedOutputTexturePageSpecification& entry : materialData.GetOutputTexturePageSpecifications()) {
    for (const auto& material : materialData.GetMaterials()) {
      const TexturePage* page = material->GetTexturePage(entry.Name.c_str());
      if (page && page->GetType() != entry.Specification.Type) {
        LogError("TexturePage with name=\"%s\" and type=\"%i\" does not match output specification type=\"%i\"",
                 page->GetName(), int(page->GetType()), int(entry.Specification.Type));
        return false;
      }
    }
  }
  return true;
}

// The specifications this run makes pages from: each must be a format a page can have, and no
// name may be one of the built-in pages the run creates (the material would refuse the second
// page of a name, and the kind asked for would silently not be baked).
bool OutputSpecificationsCanBeCreated(const MeshvaneMaterialData& materialData, const BakeOutputSettings& output,
                                      const IMeshvaneMesh& source) {
  const std::vector<std::string> builtIn = CollectBakeOutputPageNames(output, source);
  for (const NamedOutputTexturePageSpecification& entry : materialData.GetOutputTexturePageSpecifications()) {
    const OutputTexturePageSpecification& spec = entry.Specification;
    if (!IsCreatableTexturePageFormat(spec.ComponentType, spec.PixelType)) {
      LogError("Output specification \"%s\" has component type %i and pixel type %i, which no texture page has",
               entry.Name.c_str(), int(spec.ComponentType), int(spec.PixelType));
      return false;
    }
    if (std::find(builtIn.begin(), builtIn.end(), entry.Name) != builtIn.end()) {
      LogError("Output specification name \"%s\" is also the name of a bake output page", entry.Name.c_str());
      return false;
    }
  }
  return true;
}

// The source channel the pages are sampled through: the requested one, or the highest non-empty
// one below it (with a warning). False, with the error line, when there is none.
bool ResolveSourceTexCoordIndex(const IMeshvaneMesh& source, uint32_t requested, uint32_t& channel) {
  if (requested >= MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("Invalid source mesh UV channel index");
    return false;
  }
  const auto isEmpty = [&](uint32_t c) {
    uint64_t count = 0;
    source.GetWedgeTexCoords(c, &count);
    return count == 0;
  };
  channel = requested;
  while (channel > 0 && isEmpty(channel)) --channel;
  if (isEmpty(channel)) {
    LogError("Invalid source mesh UV channel index");
    return false;
  }
  if (channel != requested)
    LogWarning("Clamped invalid source mesh UV channel index from %i to %i", int(requested), int(channel));
  return true;
}

uint32_t LargestSubmeshId(const IMeshvaneMesh& mesh) {
  uint64_t count = 0;
  const uint32_t* ids = mesh.GetFaceSubMeshIndices(&count);
  return count == 0 ? 0 : *std::max_element(ids, ids + count);
}

// The sub-mesh filter's checks; covers the source's ids in the operation's table (which persists).
bool PrepareSubmeshFilter(SubmeshFilterTable& filter, const IMeshvaneMesh& source, const IMeshvaneMesh& target) {
  if (filter.IsEmpty()) return true;
  if (!source.HasFaceSubMeshIndices()) {
    LogError("Source without submesh data but submesh filter enabled.");
    return false;
  }
  if (!target.HasFaceSubMeshIndices()) {
    LogError("Target without submesh data but submesh filter enabled.");
    return false;
  }
  filter.Cover(LargestSubmeshId(source));
  const uint32_t largestTarget = LargestSubmeshId(target);
  if (largestTarget >= kSubmeshFilterIdLimit) {
    LogError("Target submesh ID=%u out of range, only %u submeshes are supported when filtering.", largestTarget,
             kSubmeshFilterIdLimit);
    return false;
  }
  return true;
}

// The page kinds a pass of steps 28 and 29 leaves alone.
bool KeepsItsAlpha(const TexturePage* page, const BakeOutputTexturePages& pages) {
  return page == pages.Opacity || page == pages.Barycentric;
}

void RunPageTasks(const std::vector<TexturePage*>& pages, const std::function<void(TexturePage&)>& task) {
  ParallelTaskGroup group;
  for (TexturePage* page : pages) group.Run([page, &task] { task(*page); });
  group.Wait();
}

// One run of Execute, with the material it makes in `material`: false (and the line) when the run
// fails. The operation's own state is not touched except the sub-mesh filter's growth.
class BakeRun {
 public:
  BakeRun(BakeOperation& operation, const IMeshvaneMesh* source, IMeshvaneMesh* target, const BakeSettings& settings)
      : _operation(operation), _source(source), _target(target), _settings(settings) {}

  bool Run(std::shared_ptr<MeshvaneMaterial>& material);

 private:
  bool CheckInputs();
  void Report(float progress) const {
    if (_operation._progressCallback) _operation._progressCallback(&_operation, _source, _target, progress);
  }
  bool SurfacePass(BakeContext& context, std::vector<TexelCoordinate>& missedTexels);
  void PadPages(const BakeContext& context, const std::vector<TexelCoordinate>& missedTexels);
  bool FinishPages(const BakeContext& context, const std::vector<TexelCoordinate>& missedTexels);

  BakeOperation& _operation;
  const IMeshvaneMesh* _source;
  IMeshvaneMesh* _target;
  const BakeSettings& _settings;
  const MeshvaneMaterialData* _materialData = nullptr;
  uint32_t _superSampling = 0;
  uint32_t _width = 0;
  uint32_t _height = 0;
  uint32_t _sourceTexCoordIndex = 0;
  MeshvaneVector3<float> _boundsCenter;
  float _boundsRadius = -1.0f;
  BakeOutputTexturePages _pages;
  std::vector<TexturePage*> _createdPages;
  MaterialDataOutputPageList _specificationPages;
};

bool BakeRun::CheckInputs() {
  if (!_source || !_target) {
    LogError("Source or target mesh pointer is null.");
    return false;
  }
  if (const char* name = FindNonFiniteSetting(_settings)) {
    LogError("Invalid bake setting %s", name);
    return false;
  }
  // The skin blend sums weights and compares the sums; a NaN or an infinity would spread into
  // every weight the target gets.
  const IMeshvaneSkinnedVertexData* skin = _source->GetSkinnedVertexData();
  if (_settings.OutputSettings.TransferSkinWeights && skin && skin->IsInitialized() && !SkinWeightsAreFinite(*skin)) {
    LogError("Source skin weights are not finite.");
    return false;
  }
  _materialData = static_cast<const MeshvaneMaterialData*>(_operation._materialData);
  if (_materialData && !OutputSpecificationsMatchSourcePages(*_materialData)) return false;
  if (!MeshvaneMesh::Cast(_source)->IsValidWithFlags(kBakeMeshChecks)) {
    LogError("Source mesh invalid.");
    return false;
  }
  if (!MeshvaneMesh::Cast(_target)->IsValidWithFlags(kBakeMeshChecks)) {
    LogError("Target mesh invalid.");
    return false;
  }
  const BakeOutputSettings& output = _settings.OutputSettings;
  if (output.SourceTexCoordIndex >= MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("Invalid source mesh UV channel index");
    return false;
  }
  _superSampling = uint32_t(std::clamp(output.SuperSampling, 0, 4));
  uint32_t baseWidth = 1024, baseHeight = 1024;
  if (_materialData) std::tie(baseWidth, baseHeight) = _materialData->GetMaximumTexturePageSize();
  // In 64 bits: material data takes sizes up to 0xFFFFFFF8, which the shift would wrap.
  const uint64_t width = uint64_t(baseWidth) << _superSampling, height = uint64_t(baseHeight) << _superSampling;
  if (width > kRasterizeMaxSide || height > kRasterizeMaxSide) {
    LogError("Bake size %llu x %llu is too large", (unsigned long long)width, (unsigned long long)height);
    return false;
  }
  _width = uint32_t(width);
  _height = uint32_t(height);
  if (!ResolveSourceTexCoordIndex(*_source, output.SourceTexCoordIndex, _sourceTexCoordIndex)) return false;
  if (!PrepareSubmeshFilter(_operation._submeshFilter, *_source, *_target)) return false;
  if (_materialData && output.UseMaterialDataOutputPages &&
      !OutputSpecificationsCanBeCreated(*_materialData, output, *_source))
    return false;
  // Rays of a finite setting can still be too long for a float on a vast source.
  MeshvaneMesh::Cast(_source)->CalculateBoundingSphere(_boundsCenter, _boundsRadius);
  if (!std::isfinite(ResolveRayLength(_settings.FrontRayLength, _settings.FrontRayLengthScale, _boundsRadius))) {
    LogError("Invalid bake setting %s", "FrontRayLengthScale");
    return false;
  }
  if (!std::isfinite(ResolveRayLength(_settings.BackRayLength, _settings.BackRayLengthScale, _boundsRadius))) {
    LogError("Invalid bake setting %s", "BackRayLengthScale");
    return false;
  }
  // The hemisphere rays reach 2 x radius x RayLengthScale, in float as the occlusion pass forms it.
  const auto hemisphereRayTooLong = [&](float scale) { return !std::isfinite(_boundsRadius * 2.0f * scale); };
  if ((output.AmbientOcclusion || output.BentNormals) &&
      hemisphereRayTooLong(output.AmbientOcclusionRays.RayLengthScale)) {
    LogError("Invalid bake setting %s", "AmbientOcclusionRays.RayLengthScale");
    return false;
  }
  if (output.Thickness && hemisphereRayTooLong(output.ThicknessRays.RayLengthScale)) {
    LogError("Invalid bake setting %s", "ThicknessRays.RayLengthScale");
    return false;
  }
  // Pages are sampled only from material data. The filter's line once, not once per sample.
  if (_materialData && output.TextureFilter > 2) LogError("Invalid filter type=%i", int(output.TextureFilter));
  return true;
}

bool BakeRun::Run(std::shared_ptr<MeshvaneMaterial>& material) {
  const Stopwatch total;
  if (!CheckInputs()) return false;
  const BakeOutputSettings& output = _settings.OutputSettings;
  BakeStatistics& statistics = _operation._statistics;
  statistics = BakeStatistics();
  statistics.width = _width;
  statistics.height = _height;
  Stopwatch phase;

  BakeContext context(_source, _target, _width, _height);
  if (!context.HasPages()) return false;
  context.MissRetryLengthFactor = _operation._missRetryLengthFactor;
  context.MissRetryCount = _operation._missRetryCount;
  context.SourceTexCoordIndex = _sourceTexCoordIndex;
  context.SubmeshFilter = _operation._submeshFilter;
  // An invalid cage is ignored; its validation lines are the only report.
  if (_settings.CageMesh && _settings.CageMesh->IsValid()) {
    context.CageMesh = _settings.CageMesh;
    context.UseCageNormals = _settings.UseCageNormals;
  }
  for (uint32_t set = 0; set < MESHVANE_MAX_MESH_COLORS; ++set)
    if (const char* name = output.VertexColorPageNames[set]) context.VertexColorPageNames[set] = name;
  context.SmoothTargetNormals = _settings.SmoothTargetNormals;

  _operation.RasterizeTargetFaces(context);
  if (output.CoverageDilation != 0) {
    const uint64_t rings = uint64_t(output.CoverageDilation) << _superSampling;
    _operation.ExtendCoverage(context, uint32_t(std::min<uint64_t>(rings, UINT32_MAX)));
  }
  for (uint64_t t = 0; t < context.TexelCount(); ++t) statistics.coveredTexels += context.IsCovered(t);
  statistics.rasterizeSeconds = phase.Seconds();
  Report(0.1f);

  // The new material stays local until the run has succeeded: a failing run leaves the
  // operation's material as it was.
  phase.Restart();
  material = std::make_shared<MeshvaneMaterial>();
  material->SetName("Bake");
  const BakeOutputPageRequest request{&output, _source, _materialData, _width, _height, _superSampling};
  if (!CreateBakeOutputPages(request, *material, _pages, _createdPages, _specificationPages)) return false;
  statistics.pagesSeconds = phase.Seconds();
  Report(0.2f);

  context.SourceBoundsCenter = _boundsCenter;
  context.SourceBoundsRadius = _boundsRadius;
  phase.Restart();
  context.SourceQuery = std::make_shared<TriangleRayTree>();
  context.SourceQuery->Build(*_source);
  BuildSubmeshFaceGroups(*context.SourceQuery, *_source, context.SubmeshFilter);
  statistics.treeSeconds = phase.Seconds();
  Report(0.3f);

  if (!_createdPages.empty() || !_specificationPages.empty()) {
    std::vector<TexelCoordinate> missedTexels;
    missedTexels.reserve(512);
    phase.Restart();
    if (!SurfacePass(context, missedTexels)) return false;
    statistics.surfaceSeconds = phase.Seconds();
    statistics.missedTexels = missedTexels.size();
    if (_operation._warnWhenMostRaysMiss)
      WarnWhenMostRaysMissed("covered texels", statistics.missedTexels, statistics.coveredTexels);
    phase.Restart();
    // The pass fails only when memory fails it (its line is logged); its pages would then hold
    // nothing, so the run fails rather than handing them over.
    _operation._executeSourceTree = context.SourceQuery;
    _operation._executeSource = _source;
    const bool occlusionFailed = (_pages.AmbientOcclusion || _pages.Thickness || _pages.BentNormals) &&
                                 !_operation.BakeOcclusionPages(_source, _target, _pages.AmbientOcclusion,
                                                                _pages.Thickness, _pages.BentNormals, _settings)
                                      .Success;
    _operation._executeSourceTree.reset();
    _operation._executeSource = nullptr;
    if (occlusionFailed) return false;
    statistics.occlusionSeconds = phase.Seconds();
    Report(0.7f);
    if (!FinishPages(context, missedTexels)) return false;
  }
  Report(0.8f);
  phase.Restart();
  _operation.TransferVertexAttributes(context, _settings, _createdPages);
  statistics.transferSeconds = phase.Seconds();
  Report(0.9f);
  Report(1.0f);
  statistics.totalSeconds = total.Seconds();
  return true;
}

bool BakeRun::SurfacePass(BakeContext& context, std::vector<TexelCoordinate>& missedTexels) {
  const uint32_t tiles = _operation.GetTileCount();
  const uint32_t tileWidth = _width / tiles, tileHeight = _height / tiles;
  std::vector<SurfaceTileResult> results(size_t(tiles) * tiles);
  const SurfaceTexelPass pass(context, _settings, _materialData, _pages, _specificationPages);
  // Each tile adds 0.4 / (T x T + 1) to the tile progress and reports it plus 0.3, so the tile
  // reports stay below 0.7. Counting finished tiles keeps every value exact whatever the order.
  const float tileStep = 0.4f / float(tiles * tiles + 1);
  std::atomic<uint32_t> finished{0};
  ParallelTaskGroup group;
  for (uint32_t row = 0; row < tiles; ++row) {
    for (uint32_t column = 0; column < tiles; ++column) {
      group.Run([&, row, column] {
        const uint32_t x0 = column * tileWidth, y0 = row * tileHeight;
        const uint32_t width = column + 1 == tiles ? _width - x0 : tileWidth;
        const uint32_t height = row + 1 == tiles ? _height - y0 : tileHeight;
        pass.BakeSurfaceTile(x0, width, y0, height, results[size_t(row) * tiles + column]);
        if (_operation._progressCallback) Report(float(finished.fetch_add(1) + 1) * tileStep + 0.3f);
      });
    }
  }
  group.Wait();
  // Merged in tile order, so the list is the same on every run.
  for (const SurfaceTileResult& tile : results) {
    missedTexels.insert(missedTexels.end(), tile.MissedTexels.begin(), tile.MissedTexels.end());
    _pages.DisplacementMin = std::min(_pages.DisplacementMin, tile.DisplacementMin);
    _pages.DisplacementMax = std::max(_pages.DisplacementMax, tile.DisplacementMax);
    _operation._statistics.rays += tile.Rays;
  }
  return true;
}

void BakeRun::PadPages(const BakeContext& context, const std::vector<TexelCoordinate>& missedTexels) {
  const std::vector<bool> keep = BuildPaddingMask(context, missedTexels).ToTexelFlags();
  const auto bakeSize = [&](const TexturePage* page) {
    return page->GetWidth() == _width && page->GetHeight() == _height;
  };
  std::vector<TexturePage*> padded;
  if (_settings.OutputSettings.EdgePadding) {
    for (const auto& [name, page] : _specificationPages)
      if (bakeSize(page)) padded.push_back(page);
  }
  // The built-in pages of the bake size are padded whatever EdgePadding says.
  for (TexturePage* page : _createdPages)
    if (bakeSize(page) && !KeepsItsAlpha(page, _pages)) padded.push_back(page);
  RunPageTasks(padded, [&](TexturePage& page) { DilateTexturePage(page, keep); });
}

bool BakeRun::FinishPages(const BakeContext& context, const std::vector<TexelCoordinate>& missedTexels) {
  const BakeOutputSettings& output = _settings.OutputSettings;
  Stopwatch phase;
  if (_pages.Displacement && !EncodeDisplacementPage(_pages, output.NormalizeDisplacement)) return false;
  PadPages(context, missedTexels);

  // Every created page is opaque, except the two whose alpha carries data.
  std::vector<TexturePage*> opaque;
  for (TexturePage* page : _createdPages)
    if (!KeepsItsAlpha(page, _pages)) opaque.push_back(page);
  RunPageTasks(opaque, [](TexturePage& page) {
    const MeshvaneColorRGBA<float> one(1.0f, 1.0f, 1.0f, 1.0f);
    if (page.GetPixelType() == TexturePagePixelType::RGBA) page.FillComponent(3, one);
    if (page.GetPixelType() == TexturePagePixelType::RG) page.FillComponent(1, one);
  });

  if (_settings.OpaqueMissedTexels) {
    for (const auto& [name, page] : _specificationPages) {
      if (!page->HasAlphaChannel()) continue;
      if (!output.EdgePadding) _operation.DilateListedTexels(*page, missedTexels);
      for (const TexelCoordinate& texel : missedTexels) {
        MeshvaneColorRGBA<float> c = page->GetPixel(texel.first, texel.second);
        c.a = 1.0f;
        page->SetPixel(texel.first, texel.second, c);
      }
    }
  }
  if (_pages.Curvature) ComputeCurvaturePage(_pages, context, output.CurvatureScale);
  if (output.RemoveShadowsAndHighlights) {
    for (const auto& [name, page] : _specificationPages) {
      if (page->GetType() == TexturePageType::Color && !page->RemoveShadowsAndHighlights(output.ShadowHighlightRemoval))
        return false;
    }
  }
  _operation._statistics.paddingSeconds = phase.Seconds();
  Report(0.75f);

  phase.Restart();
  if (!ResizeToFinalSizes(_createdPages, _specificationPages, _pages, _materialData)) return false;
  _operation._statistics.resizeSeconds = phase.Seconds();
  if (_pages.NormalTangentSpace && int64_t(output.NormalMapFormatType) != int64_t(_target->GetMeshFormatType()))
    FlipGreenChannel(*_pages.NormalTangentSpace);
  return true;
}

}  // namespace

BakeResult BakeOperation::Execute(const IMeshvaneMesh* source, IMeshvaneMesh* target, const BakeSettings& settings) {
  BakeResult result;
  std::shared_ptr<MeshvaneMaterial> material;
  bool baked = false;
  // A page or working set that memory cannot hold fails the run; nothing of it reaches the host.
  if (!RunUnlessOutOfMemory([&] { baked = BakeRun(*this, source, target, settings).Run(material); })) {
    LogError("The bake ran out of memory.");
    return result;
  }
  if (!baked) return result;
  _bakeMaterial = std::move(material);
  result.Success = true;
  result.BakeMaterial = _bakeMaterial.get();
  return result;
}

}  // namespace Meshvane
