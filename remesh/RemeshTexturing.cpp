// The remeshing's texturing: page sizes from the screen size, the unwrap of the new surface and its
// tangents, and the bake of the input (or the host's bake source) onto it.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "bake/BakeOperation.h"
#include "core/ProgressForwarder.h"
#include "material/MeshvaneMaterialData.h"
#include "remesh/RemeshingOperation.h"
#include "uv/UnwrapOperation.h"

namespace Meshvane {
namespace {

constexpr uint32_t kDefaultUnwrapTextureSide = 1024;
// The largest power of two a uint32_t holds. At screen sizes from 2^31 up, the doubled height
// would be 2^32 and wrap to 0 without this cap.
constexpr uint64_t kLargestPageSide = uint64_t(1) << 31;

UnwrapSettings RemeshUnwrapSettings(const RemeshingSettings& settings, const IMeshvaneMaterialData* materialData) {
  UnwrapSettings unwrap;
  unwrap.UnwrapStrategy = settings.UnwrapStrategy;
  unwrap.TextureWidth = kDefaultUnwrapTextureSide;
  unwrap.TextureHeight = kDefaultUnwrapTextureSide;
  if (materialData != nullptr) {
    // Reads the default page size as it stands now, so UnwrapSurface has to run
    // ApplyScreenPageSizes before it builds these settings.
    static_cast<const MeshvaneMaterialData*>(materialData)->GetDefaultTexturePageSize(&unwrap.TextureWidth,
                                                                                       &unwrap.TextureHeight);
  }
  unwrap.GutterSize = std::max(1u, settings.GutterSize);
  unwrap.ShadingImportance = settings.ShadingImportance;
  unwrap.TexCoordIndexOutput = 0;
  unwrap.StitchShells = settings.StitchShells;
  unwrap.SplitAtNormalSeams = settings.SplitAtNormalSeams;
  unwrap.UVScale = 1.0f;
  unwrap.RefineUVComponents = settings.RefineUVComponents;
  unwrap.CustomHardSurfaceAxialNormals = nullptr;
  unwrap.CustomHardSurfaceAxialNormalCount = 0;
  return unwrap;
}

// A screen size of 0 has to be ruled out here: RemeshScreenPageSize would turn it into a page of 0
// by 0, and ApplyNormalPageSizes divides by the page width.
bool PageSizesFromScreenSize(const RemeshingSettings& settings, const IMeshvaneMaterialData* materialData) {
  return materialData != nullptr && settings.ScreenSizeInPixels > 0 && settings.TexturePageSizeFromScreenSize;
}

void ApplyScreenPageSizes(const RemeshingSettings& settings, MeshvaneMaterialData& materialData) {
  uint32_t w = 0, h = 0;
  RemeshScreenPageSize(settings.ScreenSizeInPixels, settings.GutterSize, &w, &h);
  materialData.SetDefaultTexturePageSize(w, h);
  std::set<std::string> names;
  materialData.CollectTexturePageNames(names);
  for (const std::string& name : names) {
    uint32_t storedWidth = 0, storedHeight = 0;
    if (!materialData.HasOutputTexturePageSpecification(name.c_str())) continue;
    if (!materialData.GetTexturePageSize(name.c_str(), &storedWidth, &storedHeight)) continue;
    // Each axis is only ever lowered: a stored 2048x256 page under a 512x1024 screen page becomes
    // 512x256. Pages without an output specification or a stored size are skipped.
    materialData.SetTexturePageSize(name.c_str(), std::min(storedWidth, w), std::min(storedHeight, h));
  }
}

// The normal pages of a surface cut into many shells need room for them.
void ApplyNormalPageSizes(const MeshvaneMesh& surface, const UnwrapSettings& unwrap, MeshvaneMaterialData& materialData) {
  std::vector<uint32_t> wedgeShells;
  uint32_t shellCount = 0;
  surface.GetFaceComponentsByTexCoords(wedgeShells, shellCount, false);
  const uint32_t base = RemeshNormalPageBase(shellCount);
  const uint32_t tw = unwrap.TextureWidth, th = unwrap.TextureHeight;
  const uint32_t width = std::max(tw, base);
  // Scales the base by the unwrap's aspect ratio, so a 64x128 page with base 256 grows to 256x512,
  // while larger pages keep their size. The product is taken in double because base times height
  // can exceed 32 bits.
  const uint32_t height = std::max(th, static_cast<uint32_t>(std::trunc(double(base) * th / tw)));
  materialData.SetTexturePageSize("NormalTangentSpace", width, height);
  materialData.SetTexturePageSize("NormalObjectSpace", width, height);
}

// Ray lengths follow the deviation of the decimated surface. With rayBase 1, deviation 5 and a
// length scale of 1, the multiplier is 1.2, giving 3.6 in front and 8.4 behind. The vertex
// transfer length takes neither the multiplier nor the user's scale and stays at 6.
BakeSettings RemeshBakeSettings(const RemeshingSettings& settings, float rayBase, float deviation) {
  const float m = RemeshRayMultiplier(deviation);
  BakeSettings bake;
  bake.CageMesh = nullptr;
  bake.UseCageNormals = true;
  bake.FrontRayLengthScale = 0.01f;
  bake.BackRayLengthScale = 0.025f;
  bake.FrontRayLength = rayBase * 3.0f * m * settings.BakeRayLengthScale;
  bake.BackRayLength = rayBase * 7.0f * m * settings.BakeRayLengthScale;
  bake.VertexTransferRayLengthScale = 0.05f;
  bake.VertexTransferRayLength = rayBase * 6.0f;
  bake.OpacityCutoff = settings.OpacityCutoff;
  bake.RejectBackfacingHits = settings.IgnoreBackFacing;
  bake.OpaqueMissedTexels = true;
  bake.SmoothTargetNormals = false;
  bake.OutputSettings = settings.BakeOutput;
  return bake;
}

// Settings of the bake that only carries the input's skin weights over: no page at all.
BakeSettings SkinTransferBakeSettings(const BakeSettings& main) {
  BakeSettings bake = main;
  // The output settings are reset before the flags are set, so no page request of the main bake
  // carries over; the ray lengths and the other settings stay the same.
  bake.OutputSettings = BakeOutputSettings();
  bake.OutputSettings.NormalObjectSpace = false;
  bake.OutputSettings.UseMaterialDataOutputPages = false;
  bake.OutputSettings.TransferSkinWeights = true;
  return bake;
}

}  // namespace

void RemeshScreenPageSize(uint32_t screenSize, uint32_t gutterSize, uint32_t* width, uint32_t* height) {
  // v stops at the first power of two above the screen size, so w is the largest one not above it.
  // It needs 64 bits: for sizes from 2^31 up it must reach 2^32 for the loop to end.
  uint64_t v = 1;
  while (v <= screenSize) v <<= 1;
  const uint64_t w = v / 2;
  // The height doubles when the size plus both gutters exceeds one and a half widths. With gutter
  // 4, size 600 gives 608 against 768 and stays 512x512; size 1000 gives 1008 and becomes
  // 512x1024.
  const uint64_t h = uint64_t(screenSize) + 2 * uint64_t(gutterSize) > w + w / 2 ? 2 * w : w;
  *width = static_cast<uint32_t>(std::min(w, kLargestPageSide));
  *height = static_cast<uint32_t>(std::min(h, kLargestPageSide));
}

uint32_t RemeshNormalPageBase(uint32_t shellCount) {
  if (shellCount <= 5) return 64;
  if (shellCount <= 20) return 128;
  if (shellCount <= 80) return 256;
  return 512;
}

float RemeshRayMultiplier(float deviation) {
  // Written as a negation so that a NaN deviation also gives 1. From 1 upwards the factor grows
  // linearly, 1.4 at deviation 10, and stays at 2 from 25 on.
  if (!(deviation >= 1.0f)) return 1.0f;
  return 1.0f + std::clamp(deviation / 25.0f, 0.0f, 1.0f);
}

bool RemeshingOperation::UnwrapSurface(RemeshRun& run) {
  const RemeshingSettings& settings = run.settings;
  MeshvaneMesh& output = run.output;
  MeshvaneMaterialData* materialData = static_cast<MeshvaneMaterialData*>(_materialData);
  const bool screenPages = PageSizesFromScreenSize(settings, materialData);
  if (screenPages) ApplyScreenPageSizes(settings, *materialData);
  const UnwrapSettings unwrapSettings = RemeshUnwrapSettings(settings, materialData);

  UnwrapOperation unwrap(_host);
  if (_progressCallback) {
    unwrap.SetProgressFunction([this](IUnwrapOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float progress) {
      RemeshProgressStage(10, progress);
    });
  }
  if (!unwrap.Execute(&output, &output, unwrapSettings).Success) return false;
  // Tangents depend on the texture coordinates, so they are computed after the unwrap has written
  // them.
  output.CalculateTangentsMikkTSpace(0, 0.0f);
  // Has to follow the unwrap, since the shell count is taken from the new texture coordinates.
  if (screenPages) ApplyNormalPageSizes(output, unwrapSettings, *materialData);
  return true;
}

bool RemeshingOperation::BakeSurface(RemeshRun& run, std::shared_ptr<MeshvaneMaterial>& material) {
  const RemeshingSettings& settings = run.settings;
  MeshvaneMesh& output = run.output;
  BakeSettings bakeSettings = RemeshBakeSettings(settings, run.rayBase, run.deviation);

  BakeOperation bake(_host);
  bake.SetMaterialData(_materialData);
  bake._missRetryLengthFactor = 2.0f;
  bake._missRetryCount = 12;
  if (_progressCallback) {
    bake._progressCallback = [this](IBakeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float progress) {
      RemeshProgressStage(11, progress);
    };
  }

  // The input in working units with W's parts: W itself unless it is a weld copy (released by now),
  // else a copy of the aggregate carrying the parts W's faces had.
  MeshvaneMesh aggregateCopy;
  // Builds the copy on first use and returns the same one afterwards. The pointer refers to a
  // local of BakeSurface, so it must not be used once aggregateCopy is released.
  const auto workingAggregate = [&]() -> const MeshvaneMesh* {
    if (!run.welded) return &run.working;
    if (aggregateCopy.IsEmpty()) {
      aggregateCopy.CopyFrom(&_aggregatedMesh);
      run.frame.ToWorking(aggregateCopy);
      if (!run.aggregateFaceParts.empty()) aggregateCopy.FaceSubMeshIndices = run.aggregateFaceParts;
    }
    return &aggregateCopy;
  };

  const IMeshvaneMesh* source = nullptr;
  MeshvaneMesh scaledSource;
  if (settings.BakeSourceMesh != nullptr) {
    // Only the input's skin weights come from the aggregate; the bake of the pages reads the host's
    // mesh. A run without skin weights to carry changes nothing, so it is left out.
    if (settings.Mode == 0 && _aggregatedMesh.SkinnedVertexData.IsInitialized()) {
      bake.Execute(workingAggregate(), &output, SkinTransferBakeSettings(bakeSettings));
    }
    // Frees the aggregate copy before the host's mesh may be copied too, so the two need not be in
    // memory together.
    aggregateCopy.ClearAndReleaseMemory();
    source = settings.BakeSourceMesh;
    if (!run.frame.IsIdentity()) {
      // The host's mesh is never written: the bake reads a copy in the working frame.
      scaledSource.CopyFrom(settings.BakeSourceMesh);
      run.frame.ToWorking(scaledSource);
      source = &scaledSource;
    }
    // The weights come from the aggregate, so the page bake must not transfer them again from the
    // host's mesh.
    bakeSettings.OutputSettings.TransferSkinWeights = false;
  } else {
    source = workingAggregate();
    bakeSettings.OutputSettings.TransferSkinWeights = settings.Mode == 0;
    if (run.partCount > 1) {
      // Part i is paired with part i, which relies on workingAggregate carrying the parts of the
      // working mesh. A single part needs no filter.
      for (uint32_t i = 0; i < run.partCount; ++i) bake.SetSubmeshFilter(i, i);
    }
  }
  // Stored before the bake runs, so the settings used remain available even when it fails.
  _lastBakeSettings = bakeSettings;
  const BakeResult baked = bake.Execute(source, &output, bakeSettings);
  if (!baked.Success) return false;
  material = bake._bakeMaterial;
  // A bake that succeeds without producing a material still counts as a failure for the caller.
  return material != nullptr;
}

}  // namespace Meshvane
