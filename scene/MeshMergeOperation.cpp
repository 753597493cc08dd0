#include "scene/MeshMergeOperation.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/ProgressForwarder.h"
#include "core/Stopwatch.h"
#include "material/MeshvaneMaterialData.h"
#include "material/PageResampling.h"
#include "material/RasterizeTriangle.h"
#include "material/TexturePage.h"
#include "material/TexturePageFormats.h"
#include "scene/MergedPageComposition.h"
#include "scene/OcclusionCullOperation.h"
#include "uv/UVPackOperation.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

constexpr int32_t kMaximumSuperSampling = 4;
// Importance level -> multiple of the measure's factor.
constexpr float kImportanceWeights[6] = {0.0f, 0.3f, 0.6f, 1.0f, 2.0f, 5.0f};
// Shells with less texture-coordinate area than this keep their size under shell density.
constexpr double kMinimumShellTexCoordArea = 1e-16;
// A material with a quarter of the largest texture-coordinate area or less is scaled by 4.
constexpr double kMinimumTexCoordAreaShare = 0.25;
// The resolution measure of a material without material (and the least largest resolution).
constexpr double kDefaultTextureResolution = 64.0;

// The distinct material IDs of the faces (ascending) and every face's position among them.
struct MaterialSlots {
  std::vector<int32_t> ids;
  std::vector<uint32_t> faceSlots;
};

MaterialSlots CollectMaterialSlots(const std::vector<int32_t>& faceMaterials) {
  MaterialSlots slots;
  slots.ids = faceMaterials;
  std::sort(slots.ids.begin(), slots.ids.end());
  slots.ids.erase(std::unique(slots.ids.begin(), slots.ids.end()), slots.ids.end());
  slots.faceSlots.resize(faceMaterials.size());
  for (size_t f = 0; f < faceMaterials.size(); ++f) {
    slots.faceSlots[f] =
        uint32_t(std::lower_bound(slots.ids.begin(), slots.ids.end(), faceMaterials[f]) - slots.ids.begin());
  }
  return slots;
}

// Every value divided by the largest of them and floor. A largest value of 0 (every face without
// area, no view ray hitting anything) leaves every ratio at 0 instead of 0 / 0.
void DivideByLargest(std::vector<double>& values, double floor = 0.0) {
  double largest = floor;
  for (const double v : values) largest = std::max(largest, v);
  for (double& v : values) v = largest > 0.0 ? v / largest : 0.0;
}

void ScaleFaceTexCoords(std::vector<Vec2>& layout, uint32_t face, double factor) {
  const float f = float(factor);
  for (uint32_t k = 0; k < 3; ++k) {
    Vec2& t = layout[3 * size_t(face) + k];
    t = Vec2(t.x * f, t.y * f);
  }
}

// Width over height of the material's last page in index order; a page without pixels, no page
// and no material count as 1.
float PageAspect(const MeshvaneMaterial* material) {
  float aspect = 1.0f;
  if (material == nullptr) return aspect;
  for (uint32_t i = 0; i < material->GetTexturePageCount(); ++i) {
    const TexturePage* page = material->GetTexturePageAtIndex(i);
    const uint32_t width = page->GetWidth(), height = page->GetHeight();
    aspect = width != 0 && height != 0 ? float(width) / float(height) : 1.0f;
  }
  return aspect;
}

// sqrt(width x height) of the material's page with the most pixels (the first of equals), 0 for a
// material without pages, 64 for a missing material.
double TextureResolution(const MeshvaneMaterial* material) {
  if (material == nullptr) return kDefaultTextureResolution;
  uint64_t largest = 0;
  bool found = false;
  for (uint32_t i = 0; i < material->GetTexturePageCount(); ++i) {
    const TexturePage* page = material->GetTexturePageAtIndex(i);
    const uint64_t pixels = uint64_t(page->GetWidth()) * page->GetHeight();
    if (!found || pixels > largest) largest = pixels;
    found = true;
  }
  return std::sqrt(double(largest));
}

// The row of a format IsCreatableTexturePageFormat accepts.
const TexturePageFormat& FindTexturePageFormat(TexturePageComponentType componentType, TexturePagePixelType pixelType) {
  for (const TexturePageFormat& format : kTexturePageFormats)
    if (format.MadeByFactory && format.ComponentType == componentType && format.PixelType == pixelType) return format;
  RaiseFatalError(0, "%s", "IsCreatableTexturePageFormat(componentType, pixelType)");
}

struct OutputPage {
  TexturePage* page = nullptr;
  uint32_t width = 0;   // the size the material data gives the name
  uint32_t height = 0;
  std::vector<bool> coverage;
};

// One page per output specification of the material data on the "Merge" material, at the
// composition size, keyed by name. Every page is checked here, before any composition starts: a
// format the material cannot make, a page it refuses, a size beyond what the rasterizer draws or
// the resampler resizes, or memory that cannot be had is an error line and false.
bool CreateOutputPages(const MeshvaneMaterialData& materialData, MeshvaneMaterial& merge,
                       const MeshMergeSettings& settings, std::map<std::string, OutputPage>& pages) {
  const int32_t superSampling = std::clamp(settings.SuperSampling, 0, kMaximumSuperSampling);
  for (const NamedOutputTexturePageSpecification& entry : materialData.GetOutputTexturePageSpecifications()) {
    const char* name = entry.Name.c_str();
    const OutputTexturePageSpecification& specification = entry.Specification;
    OutputPage output;
    materialData.GetTexturePageSize(name, &output.width, &output.height);
    // In 64 bits: a side of the material data shifted by 4 no longer fits 32.
    const uint64_t width = uint64_t(output.width) << superSampling;
    const uint64_t height = uint64_t(output.height) << superSampling;
    if (!IsCreatableTexturePageFormat(specification.ComponentType, specification.PixelType)) {
      LogError("Output texture page \"%s\": component type %u and pixel type %u make no texture page format.", name,
               unsigned(specification.ComponentType), unsigned(specification.PixelType));
      return false;
    }
    if (width > kRasterizeMaxSide || height > kRasterizeMaxSide) {
      LogError("Output texture page \"%s\": %" PRIu64 " x %" PRIu64 " pixels (%u x %u at SuperSampling %d) exceed "
               "the largest side of %u pixels.",
               name, width, height, output.width, output.height, int(superSampling), kRasterizeMaxSide);
      return false;
    }
    const TexturePageFormat& format = FindTexturePageFormat(specification.ComponentType, specification.PixelType);
    if (superSampling > 0) {
      const PixelResampling resampling{specification.ComponentType, format.ComponentCount, uint32_t(width),
                                       uint32_t(height), output.width, output.height};
      if (!CanResample("Resize", resampling)) {
        LogError("Output texture page \"%s\" cannot be resized from %" PRIu64 " x %" PRIu64 " to %u x %u pixels.",
                 name, width, height, output.width, output.height);
        return false;
      }
    }
    output.page = merge.AddTexturePage(name, specification.Type, specification.ComponentType, specification.PixelType);
    if (output.page == nullptr) {
      LogError("Output texture page \"%s\" cannot be added to the \"Merge\" material.", name);
      return false;
    }
    if (!output.page->TryAllocate(uint32_t(width), uint32_t(height))) {
      LogError("Output texture page \"%s\": %" PRIu64 " x %" PRIu64 " pixels (%" PRIu64 " bytes) cannot be allocated.",
               name, width, height, width * height * format.BytesPerPixel);
      return false;
    }
    output.page->Clear();
    if (settings.DilateTexturePages && !RunUnlessOutOfMemory([&] { output.coverage.assign(width * height, false); })) {
      LogError("Output texture page \"%s\": the coverage of %" PRIu64 " x %" PRIu64 " pixels cannot be allocated.", name,
               width, height);
      return false;
    }
    pages.emplace(entry.Name, std::move(output));
  }
  return true;
}

// The importance levels of the settings as weights of the four measures.
struct LayoutWeights {
  float texCoordArea = 0.0f;
  float surfaceArea = 0.0f;
  float resolution = 0.0f;
  float visibility = 0.0f;
};

LayoutWeights ImportanceWeights(const MeshMergeSettings& settings) {
  LayoutWeights w;
  w.texCoordArea = MapTextureImportanceToFloat(settings.TexCoordAreaImportance, 1.0f);
  w.surfaceArea = MapTextureImportanceToFloat(settings.SurfaceAreaImportance, 2.0f);
  w.resolution = MapTextureImportanceToFloat(settings.TextureResolutionImportance, 5.0f);
  w.visibility = MapTextureImportanceToFloat(settings.VisibilityImportance, 5.0f);
  return w;
}

// The materials the faces use: their slots and, per slot, the material of the material data.
struct LayoutMaterials {
  MaterialSlots slots;
  std::vector<const MeshvaneMaterial*> materials;
  const std::vector<int32_t>& ids() const { return slots.ids; }
};

LayoutMaterials CollectLayoutMaterials(const MeshvaneMesh& aggregate, const MeshvaneMaterialData& materialData) {
  LayoutMaterials m;
  m.slots = CollectMaterialSlots(aggregate.FaceMaterialIndices);
  m.materials.resize(m.slots.ids.size());
  for (size_t k = 0; k < m.materials.size(); ++k) m.materials[k] = materialData.GetMaterialWithID(m.slots.ids[k]);
  return m;
}

// Page aspect: u of every corner times its material's page width over height.
void StretchByPageAspect(std::vector<Vec2>& layout, const LayoutMaterials& m) {
  std::vector<float> aspects(m.materials.size());
  for (size_t k = 0; k < aspects.size(); ++k) aspects[k] = PageAspect(m.materials[k]);
  const uint32_t faceCount = uint32_t(m.slots.faceSlots.size());
  for (uint32_t f = 0; f < faceCount; ++f) {
    const float aspect = aspects[m.slots.faceSlots[f]];
    for (uint32_t k = 0; k < 3; ++k) layout[3 * size_t(f) + k].x *= aspect;
  }
}

// Shell texel density: every shell of the host's input channel scaled so that its share of the
// layout follows its share of the surface.
void NormalizeShellTexelDensity(const MeshvaneMesh& aggregate, MeshvaneMesh& work, uint32_t inputChannel,
                                uint32_t layoutChannel, const std::vector<float>& faceAreas) {
  const uint32_t faceCount = aggregate.GetFaceCount();
  std::vector<Vec2>& layout = work.WedgeTexCoords[layoutChannel];
  // Shells of the host's input channel (the layout channel may be the same channel, already
  // stretched by the page aspect of each material).
  WedgePairMap colocatedWedges;
  aggregate.GetWedgePairMap(colocatedWedges, 0.0f);
  std::vector<uint32_t> wedgeShells;
  uint32_t shellCount = 0;
  aggregate.CalculateFaceShells(colocatedWedges, wedgeShells, shellCount, false, inputChannel, 1, 0.0f, true);
  std::vector<float> texCoordAreas;
  work.CalculateFaceTexCoordAreas(texCoordAreas, layoutChannel);
  std::vector<double> shellSurface(shellCount, 0.0), shellTexCoords(shellCount, 0.0);
  for (uint32_t f = 0; f < faceCount; ++f) {
    const uint32_t shell = wedgeShells[3 * size_t(f)];
    shellSurface[shell] += faceAreas[f];
    shellTexCoords[shell] += std::fabs(texCoordAreas[f]);
  }
  const double largestSurface = shellCount ? *std::max_element(shellSurface.begin(), shellSurface.end()) : 0.0;
  // Without any surface area there is no density to match: the shells keep their size.
  if (!(largestSurface > 0.0)) return;
  for (uint32_t f = 0; f < faceCount; ++f) {
    const uint32_t shell = wedgeShells[3 * size_t(f)];
    if (!(shellTexCoords[shell] > kMinimumShellTexCoordArea)) continue;
    const double quotient = shellSurface[shell] / shellTexCoords[shell] / largestSurface * 1000.0;
    if (quotient != 0.0) ScaleFaceTexCoords(layout, f, std::sqrt(quotient));
  }
}

// Per material, each measure as a share of the largest material's (0 for a measure whose weight
// is 0 and that nothing else needs).
struct MaterialShares {
  std::vector<double> surface;
  std::vector<double> texCoords;
  std::vector<double> resolution;
  std::vector<double> visibility;
};

MaterialShares MeasureMaterialShares(const MeshvaneMesh& work, uint32_t layoutChannel, const LayoutMaterials& m,
                                     const std::vector<float>& faceAreas, const LayoutWeights& weights,
                                     bool shellDensity) {
  const size_t materialCount = m.materials.size();
  const uint32_t faceCount = uint32_t(m.slots.faceSlots.size());
  MaterialShares shares;
  shares.surface.assign(materialCount, 0.0);
  if (weights.surfaceArea > 0.0f) {
    for (uint32_t f = 0; f < faceCount; ++f) shares.surface[m.slots.faceSlots[f]] += faceAreas[f];
    DivideByLargest(shares.surface);
  }
  shares.texCoords.assign(materialCount, 0.0);
  if (weights.texCoordArea > 0.0f || !shellDensity) {
    std::vector<float> texCoordAreas;
    work.CalculateFaceTexCoordAreas(texCoordAreas, layoutChannel);
    for (uint32_t f = 0; f < faceCount; ++f) shares.texCoords[m.slots.faceSlots[f]] += std::fabs(texCoordAreas[f]);
    DivideByLargest(shares.texCoords);
  }
  shares.resolution.assign(materialCount, 0.0);
  if (weights.resolution > 0.0f) {
    for (size_t k = 0; k < materialCount; ++k) shares.resolution[k] = TextureResolution(m.materials[k]);
    DivideByLargest(shares.resolution, kDefaultTextureResolution);
  }
  return shares;
}

// Without shell density, every material's coordinates are first brought to the size of the
// largest's (a quarter of it at most 4 times); then each is scaled by its weighted shares.
void ScaleByMaterialShares(std::vector<Vec2>& layout, const MaterialSlots& slots, const MaterialShares& shares,
                           const LayoutWeights& w, bool shellDensity) {
  const uint32_t faceCount = uint32_t(slots.faceSlots.size());
  if (!shellDensity) {
    for (uint32_t f = 0; f < faceCount; ++f) {
      ScaleFaceTexCoords(layout, f, 1.0 / std::max(shares.texCoords[slots.faceSlots[f]], kMinimumTexCoordAreaShare));
    }
  }
  if (w.texCoordArea > 0.0f || w.surfaceArea > 0.0f || w.resolution > 0.0f || w.visibility > 0.0f) {
    const size_t materialCount = slots.ids.size();
    std::vector<double> weights(materialCount);
    for (size_t m = 0; m < materialCount; ++m) {
      weights[m] = 1.0 + w.surfaceArea * shares.surface[m] + w.texCoordArea * shares.texCoords[m] +
                   w.resolution * shares.resolution[m] + w.visibility * shares.visibility[m];
    }
    for (uint32_t f = 0; f < faceCount; ++f) ScaleFaceTexCoords(layout, f, weights[slots.faceSlots[f]]);
  }
}

}  // namespace

float MapTextureImportanceToFloat(uint32_t importance, float factor) {
  if (importance < sizeof(kImportanceWeights) / sizeof(kImportanceWeights[0])) {
    return kImportanceWeights[importance] * factor;
  }
  LogError("MapTextureImportanceToFloat: Invalid mesh feature importance=%i", int(importance));
  return 1.0f;
}

void MeshMergeOperation::SetProgressCallback(MeshMergeProgressCallback callback) {
  if (callback == nullptr) {
    _progressCallback = nullptr;
    return;
  }
  _progressCallback = [callback](IMeshMergeOperation2* operation, IMeshvaneMesh* output, float progress) {
    callback(operation, output, progress);
  };
}

bool MeshMergeOperation::BuildLayout(MeshvaneMesh& work, const MeshMergeSettings& settings,
                                     const MeshvaneMaterialData& materialData,
                                     const std::function<void(float)>& report) {
  auto progress = [&](float value) {
    if (report) report(value);
  };
  Stopwatch layoutTime;
  const MeshvaneMesh& aggregate = _aggregate.GetMesh();
  const uint32_t inputChannel = settings.TexCoordIndexInput;
  const uint32_t layoutChannel = settings.TexCoordIndexOutput;
  work = aggregate;
  std::vector<Vec2>& layout = work.WedgeTexCoords[layoutChannel];
  layout = aggregate.WedgeTexCoords[inputChannel];
  progress(0.05f);

  const LayoutWeights weights = ImportanceWeights(settings);
  const LayoutMaterials materials = CollectLayoutMaterials(aggregate, materialData);
  StretchByPageAspect(layout, materials);

  std::vector<Vec3> faceNormals;
  std::vector<float> faceAreas;
  aggregate.CalculateFaceNormals(faceNormals, faceAreas, Vec3(0.0f, 0.0f, 1.0f));
  if (settings.NormalizeShellTexelDensity) {
    NormalizeShellTexelDensity(aggregate, work, inputChannel, layoutChannel, faceAreas);
  }
  MaterialShares shares = MeasureMaterialShares(work, layoutChannel, materials, faceAreas, weights,
                                                settings.NormalizeShellTexelDensity);
  progress(0.1f);
  shares.visibility.assign(materials.ids().size(), 0.0);
  if (weights.visibility > 0.0f) MeasureVisibility(work, layoutChannel, materials.slots.faceSlots, report, shares.visibility);
  progress(0.2f);

  ScaleByMaterialShares(layout, materials.slots, shares, weights, settings.NormalizeShellTexelDensity);
  progress(0.3f);
  _statistics.layoutSeconds = layoutTime.Seconds();

  return PackLayout(work, settings, materialData, report);
}

void MeshMergeOperation::MeasureVisibility(MeshvaneMesh& work, uint32_t layoutChannel,
                                           const std::vector<uint32_t>& faceSlots,
                                           const std::function<void(float)>& report,
                                           std::vector<double>& visibilityShares) {
  Stopwatch cullTime;
  const MeshvaneMesh& aggregate = _aggregate.GetMesh();
  const size_t materialCount = visibilityShares.size();
  // One count per material, added from every view worker at once; integers, so the sums are the
  // same for any order of the additions and any number of workers.
  std::vector<std::atomic<uint64_t>> hits(materialCount);
  OcclusionCullOperation cull(_host);
  cull.SetMaterialData(_aggregate.GetMaterialData());
  cull.SetCastReflectionRays(false);
  cull.SetAutomaticViewCounts(0, 0);
  cull.SetProgressFunction(ProgressForwarder(report, 0.1, 0.1).As<OcclusionCullOperation::ProgressFunction>());
  cull.SetHitObserver([&hits, &faceSlots](const IMeshvaneMesh*, uint32_t face, double, double, const Vec3&) {
    hits[faceSlots[face]].fetch_add(1, std::memory_order_relaxed);
  });
  OcclusionCullSettings cullSettings;
  cullSettings.Mode = uint32_t(OcclusionCullMode::AutomaticViews);
  cullSettings.CullingStrategy = uint32_t(OcclusionCullingStrategy::PerFace);
  cullSettings.HiddenFaceAction = uint32_t(OcclusionCullAction::WriteHiddenVertexWeights);
  cullSettings.AutomaticViewDensity = 3;
  cullSettings.AutomaticViewResolution = 256;
  cullSettings.VisibleFaceExpansion = 0;
  cullSettings.MinimumVisibleFaces = 1;
  cullSettings.IgnoreBackFaces = false;
  cullSettings.OpacityCutoff = 0.5f;
  cullSettings.HiddenFaceValue = -0.8f;
  cullSettings.AutomaticViewRotation = MeshvaneQuaternion{0.0f, 0.0f, 0.0f, 1.0f};
  cullSettings.DebugImageDirectory = nullptr;
  // The cull looks up opacity through channel 0: when that is the layout channel, it holds the
  // host's coordinates while the cull runs.
  std::vector<Vec2> hostTexCoords;
  if (layoutChannel == 0) {
    hostTexCoords = aggregate.WedgeTexCoords[0];
    work.WedgeTexCoords[0].swap(hostTexCoords);
  }
  _statistics.cullSucceeded = cull.Execute(&work, &work, cullSettings).Success;
  if (layoutChannel == 0) work.WedgeTexCoords[0].swap(hostTexCoords);
  if (_statistics.cullSucceeded) {
    for (size_t m = 0; m < materialCount; ++m) visibilityShares[m] = double(hits[m].load());
    DivideByLargest(visibilityShares);
  } else {
    std::fill(visibilityShares.begin(), visibilityShares.end(), 1.0);
  }
  _statistics.cullSeconds = cullTime.Seconds();
}

bool MeshMergeOperation::PackLayout(MeshvaneMesh& work, const MeshMergeSettings& settings,
                                    const MeshvaneMaterialData& materialData,
                                    const std::function<void(float)>& report) {
  const uint32_t layoutChannel = settings.TexCoordIndexOutput;
  const auto [pageWidth, pageHeight] = materialData.GetMaximumTexturePageSize();
  Stopwatch packTime;
  UVPackOperation pack(_host);
  pack.SetCheckPackedSetOnly(true);
  pack.SetProgressFunction(ProgressForwarder(report, 0.3, 0.3).As<UVPackOperation::ProgressFunction>());
  UVPackSettings packSettings;
  packSettings.TextureWidth = pageWidth;
  packSettings.TextureHeight = pageHeight;
  packSettings.GutterSize = std::max(1u, settings.GutterSize);
  packSettings.TexCoordIndexInput = layoutChannel;
  packSettings.TexCoordIndexOutput = layoutChannel;
  packSettings.ShellRotationMode = uint32_t(settings.ShellRotationMode);  // a negative mode is one the pack counts as 0
  packSettings.StackDuplicateShells = settings.StackDuplicateShells;
  packSettings.SplitAtNormalSeams = settings.SplitAtNormalSeams;
  // Packed in place: the working mesh is the pack's input and output, and goes to the host only
  // when everything after it succeeds too.
  const UVPackResult packed = _packFunction ? _packFunction(pack, work, packSettings)
                                            : pack.Execute(&work, &work, packSettings);
  _statistics.packSeconds = packTime.Seconds();
  return packed.Success;
}

MeshMergeResult MeshMergeOperation::Execute(IMeshvaneMesh* outputMesh, const MeshMergeSettings& settings) {
  MeshMergeResult result;
  _statistics = MeshMergeStatistics();
  const MeshvaneMesh& aggregate = _aggregate.GetMesh();
  if (!CheckAggregatedExecuteInput(outputMesh, aggregate)) return result;
  const uint32_t inputChannel = settings.TexCoordIndexInput;
  const uint32_t layoutChannel = settings.TexCoordIndexOutput;
  if (inputChannel >= MESHVANE_MAX_MESH_TEXCOORDS || aggregate.WedgeTexCoords[inputChannel].empty()) {
    LogError("Invalid TexCoordIndexInput setting. UV set at index %i out of range.", int(inputChannel));
    return result;
  }
  if (layoutChannel >= MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("Invalid TexCoordIndexOutput setting. UV set at index %i out of range.", int(layoutChannel));
    return result;
  }
  const MeshvaneMaterialData* materialData = static_cast<const MeshvaneMaterialData*>(_aggregate.GetMaterialData());
  if (materialData == nullptr) {
    LogError("No material data specified.");
    return result;
  }
  if (settings.UseExistingOutputTexCoords) {
    if (inputChannel == layoutChannel) {
      LogError("TexCoordIndexInput (%i) and TexCoordIndexOutput (%i) setting must differ.", int(inputChannel),
               int(layoutChannel));
      return result;
    }
    if (aggregate.WedgeTexCoords[layoutChannel].empty()) {
      LogError("Invalid TexCoordIndexOutput setting. UV set at index %i out of range.", int(layoutChannel));
      return result;
    }
  }
  // Every page samples with this filter: an unknown one is reported once, not once per pixel.
  if (settings.TextureFilter > uint32_t(TexturePageFilterType::Bicubic)) {
    TexturePage::ReportInvalidFilter(TexturePageFilterType(settings.TextureFilter));
  }

  const std::function<void(float)> report = BindProgressReport(_progressCallback, this, outputMesh);
  const ProgressForwarder reportIfSet(report, 0.0, 1.0);

  // The output is built here and handed over only when every step has succeeded; the aggregated
  // mesh is only read.
  MeshvaneMesh work;
  if (settings.UseExistingOutputTexCoords) {
    work = aggregate;
  } else if (!BuildLayout(work, settings, *materialData, report)) {
    LogError("Failed to generate output texcoords.");
    return result;
  }
  Stopwatch tangentTime;
  work.CalculateTangentsMikkTSpace(layoutChannel, 0.0f);
  _statistics.tangentSeconds = tangentTime.Seconds();

  Stopwatch compositionTime;
  std::shared_ptr<MeshvaneMaterial> merge = std::make_shared<MeshvaneMaterial>();
  merge->SetName("Merge");
  std::map<std::string, OutputPage> pages;
  if (!CreateOutputPages(*materialData, *merge, settings, pages)) return result;

  // One task per page, in name order; each composes its page (itself in parallel bands of rows),
  // then resizes it from the composition size.
  const std::vector<Vec2>& sourceTexCoords = aggregate.WedgeTexCoords[inputChannel];
  const double pageCount = double(pages.size());
  std::atomic<uint32_t> finishedPages{0};
  std::atomic<uint64_t> composedPixels{0};
  std::atomic<bool> resized{true};
  {
    ParallelTaskGroup group;
    for (auto& [name, output] : pages) {
      group.Run([&, name = name.c_str(), output = &output] {
        composedPixels += ComposeMergedTexturePage(aggregate, sourceTexCoords, work, *materialData, *merge, name,
                                                   settings, output->coverage);
        output->coverage = std::vector<bool>();
        TexturePage& page = *output->page;
        if ((page.GetWidth() != output->width || page.GetHeight() != output->height) &&
            !page.Resize(output->width, output->height)) {
          resized = false;
        }
        const uint32_t finished = ++finishedPages;
        // From the worker, without a lock, as the header says.
        reportIfSet(float(0.6 + 0.4 * double(finished) / pageCount));
      });
    }
    group.Wait();
  }
  _statistics.compositionSeconds = compositionTime.Seconds();
  _statistics.composedPixels = composedPixels.load();
  if (!resized) {
    LogError("Failed to resize the output texture pages from their composition size.");
    return result;
  }

  work.FaceMaterialIndices.assign(work.GetFaceCount(), 0);
  MeshvaneMesh::Cast(outputMesh)->MoveFrom(work);
  _mergeMaterial = std::move(merge);
  reportIfSet(1.0f);
  result.Success = true;
  result.MergeMaterial = _mergeMaterial.get();
  return result;
}

}  // namespace Meshvane
