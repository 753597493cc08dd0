#include "scene/ImposterizeOperation.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <set>

#include "bake/BakeOperation.h"
#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "core/ProgressForwarder.h"
#include "core/Stopwatch.h"
#include "material/MeshvaneMaterialData.h"
#include "scene/ImposterGeometry.h"
#include "scene/SubshellCutouts.h"
#include "uv/UnwrapOperation.h"

namespace Meshvane {
namespace {

constexpr uint32_t kDefaultUnwrapTextureSide = 1024;
constexpr float kNormalSmoothingAngle = 70.0f;
constexpr float kImposterRayLengthScale = 10000.0f;
bool IsFiniteQuaternion(const MeshvaneQuaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The settings whose non-finite value would reach every vertex of the imposter.
bool CheckFiniteSettings(const ImposterizeSettings& settings) {
  const struct {
    const char* name;
    bool finite;
  } fields[] = {
      {"BoundsPadding", std::isfinite(settings.BoundsPadding)},
      {"BoundingBoxOffset", std::isfinite(settings.BoundingBoxOffset)},
      {"Orientation", IsFiniteQuaternion(settings.Orientation)},
      {"BillboardXYQuadOffset", settings.BillboardXYQuadOffset.IsFinite()},
      {"BillboardXZQuadOffset", settings.BillboardXZQuadOffset.IsFinite()},
      {"BillboardYZQuadOffset", settings.BillboardYZQuadOffset.IsFinite()},
  };
  for (const auto& field : fields) {
    if (!field.finite) {
      LogError("Invalid settings: %s is not finite.", field.name);
      return false;
    }
  }
  return true;
}

UnwrapSettings ImposterUnwrapSettings(const ImposterizeSettings& settings, const IMeshvaneMaterialData* materialData) {
  UnwrapSettings unwrap;
  unwrap.UnwrapStrategy = uint32_t(UnwrapStrategyType::HardSurfaceAxial);
  unwrap.TextureWidth = kDefaultUnwrapTextureSide;
  unwrap.TextureHeight = kDefaultUnwrapTextureSide;
  if (materialData != nullptr) {
    static_cast<const MeshvaneMaterialData*>(materialData)->GetDefaultTexturePageSize(&unwrap.TextureWidth,
                                                                                       &unwrap.TextureHeight);
  }
  unwrap.GutterSize = settings.GutterSize;
  unwrap.ShadingImportance = 5;
  unwrap.TexCoordIndexOutput = 0;
  unwrap.StitchShells = true;
  unwrap.SplitAtNormalSeams = true;
  unwrap.UVScale = 1.0f;
  unwrap.RefineUVComponents = false;
  unwrap.CustomHardSurfaceAxialNormals = nullptr;
  unwrap.CustomHardSurfaceAxialNormalCount = 0;
  return unwrap;
}

BakeSettings ImposterBakeSettings(const ImposterizeSettings& settings) {
  BakeSettings bake;
  // Every texel's ray runs along its normal from far in front of the imposter to far behind it and
  // bakes the accepted hit nearest its front end. View quads lie on a sphere around the source, so
  // the source is behind them. Every other imposter may have the source on either side: quads cut
  // through it, and a host's proxy mostly encloses it (a ray from the front alone would find
  // nothing there and bake an empty page).
  bake.FrontRayLengthScale = settings.Type == ImposterType::SphericalViewGrid ? 0.0f : kImposterRayLengthScale;
  bake.BackRayLengthScale = kImposterRayLengthScale;
  bake.VertexTransferRayLengthScale = kImposterRayLengthScale;
  bake.OpaqueMissedTexels = false;
  bake.OpacityCutoff = settings.OpacityCutoff;
  bake.OutputSettings = settings.BakeOutput;
  bake.OutputSettings.CoverageDilation = 0;
  bake.OutputSettings.TransferSkinWeights = true;
  if (settings.Type == ImposterType::BillboardCloud) bake.RejectBackfacingHits = settings.BillboardCloudTwoSided;
  return bake;
}

// The cloud's own checks: a plane to lay quads in, and a polygonal part that is valid and made
// like the aggregated mesh (its faces are baked from the aggregated mesh's copy).
bool CheckBillboardCloudInput(const ImposterizeSettings& settings, const MeshvaneMesh& aggregate,
                              const MeshvaneMesh& polygonal) {
  if (!settings.BillboardCloudXYQuads && !settings.BillboardCloudXZQuads && !settings.BillboardCloudYZQuads) {
    LogError("Billdboard Cloud imposters enabled but no billboard quads enabled.");
    return false;
  }
  if (!UsesCloudPolygonalPart(settings, polygonal)) return true;
  if (!polygonal.IsValid()) {
    LogError("CloudPolygonalMesh data specified but aggregated mesh is not valid.");
    return false;
  }
  if (polygonal.GetFrontFaceWindingOrder() != aggregate.GetFrontFaceWindingOrder()) {
    LogError("CloudPolygonalMesh FrontFaceWindingOrder does not match aggregated mesh.");
    return false;
  }
  if (polygonal.GetMeshFormatType() != aggregate.GetMeshFormatType()) {
    LogError("CloudPolygonalMesh MeshFormatType does not match aggregated mesh.");
    return false;
  }
  return true;
}

// The box of the aggregated mesh's surface (the vertices its faces use) grown by the padding on all
// six sides (a NaN padding was refused before); false, with the line, when it is flat along an axis.
bool PaddedImposterBounds(const std::vector<ImposterVector>& surfacePoints, float padding, ImposterBounds& bounds) {
  MeshvaneBoundingBox<float> box;  // starts empty
  for (const ImposterVector& p : surfacePoints) box.Expand(p);
  if (padding != 0.0f) {
    box.min -= ImposterVector(padding, padding, padding);
    box.max += ImposterVector(padding, padding, padding);
  }
  bounds.minimum = box.min;
  bounds.maximum = box.max;
  bounds.extents = box.max - box.min;
  bounds.center = (box.min + box.max) * 0.5f;
  if (bounds.extents.x == 0.0f || bounds.extents.y == 0.0f || bounds.extents.z == 0.0f) {
    LogError("Aggregated mesh has no volume.");
    return false;
  }
  return true;
}

// What the type's geometry needs from the settings, and its size counted before it is built:
// false, with the line, for a missing or invalid custom mesh, billboards without cells, or
// geometry beyond 32-bit indices.
bool CheckGeometrySettings(const ImposterizeSettings& settings, ImposterGeometryCount& count) {
  const ImposterType type = settings.Type;
  if (type == ImposterType::CustomGeometry) {
    if (settings.CustomGeometryMesh == nullptr) {
      LogError("Custom geometry is enabled but no custom geometry specified.");
      return false;
    }
    if (!settings.CustomGeometryMesh->IsValid()) {
      LogError("Custom geometry is invalid.");
      return false;
    }
  } else if (type == ImposterType::SphericalViewGrid) {
    count = CountSphericalViewGridGeometry(settings);
  } else if (type != ImposterType::BoundingBox) {
    if (!settings.SubshellCutout &&
        (settings.BillboardSubdivisionsWidth == 0 || settings.BillboardSubdivisionsHeight == 0)) {
      LogError("Billboard subdivisions must be larger than 0.");
      return false;
    }
    count = CountBillboardGeometry(settings);
  }
  if (!count.FitsIndices()) {
    LogError("Imposter geometry of %" PRIu64 " vertices and %" PRIu64 " corners exceeds 32-bit indices.",
             count.vertices, count.wedges);
    return false;
  }
  return true;
}

// The last touches before the imposter goes to the host: its winding order, the box's offset and
// no sub-mesh indices.
void FinishImposter(MeshvaneMesh& work, const ImposterizeSettings& settings, int32_t hostWindingOrder) {
  if (hostWindingOrder != 1) {
    // Custom geometry already in the host's convention keeps its corner order: flipping it too
    // would turn its front faces inward.
    const bool flip = settings.Type != ImposterType::CustomGeometry || work.GetFrontFaceWindingOrder() == 1;
    if (flip) work.FlipWindingOrder(false);
    work.SetFrontFaceWindingOrder(hostWindingOrder);
  }
  if (settings.Type == ImposterType::BoundingBox && settings.BoundingBoxOffset != 0.0f) {
    work.OffsetVerticesAlongNormals(settings.BoundingBoxOffset, nullptr);
  }
  work.ResizeFaceSubMeshIndices(0);
}

}  // namespace

ImposterizeOperation::~ImposterizeOperation() = default;

bool ImposterizeOperation::AddCloudPolygonalMesh(IMeshvaneMesh* mesh) {
  return AppendToMeshAggregate(_cloudPolygonalMesh, mesh, EmptyMeshRule::CheckAndAppend);
}

void ImposterizeOperation::SetProgressCallback(ImposterizeProgressCallback callback) {
  if (callback == nullptr) {
    _progressCallback = nullptr;
    return;
  }
  _progressCallback = [callback](IImposterizeOperation* operation, IMeshvaneMesh* output, float progress) {
    callback(operation, output, progress);
  };
}

bool ImposterizeOperation::BuildBillboardCloud(IMeshvaneMesh* outputMesh, const ImposterizeSettings& settings,
                                               float minX, float minY, float minZ, float maxX, float maxY,
                                               float maxZ) {
  MeshvaneBoundingBox<float> bounds;
  bounds.min = ImposterVector(minX, minY, minZ);
  bounds.max = ImposterVector(maxX, maxY, maxZ);
  const BillboardCloudInput input{&_aggregate.GetMesh(), &_cloudPolygonalMesh, _host};
  return BuildBillboardCloudGeometry(input, *MeshvaneMesh::Cast(outputMesh), settings, bounds, _cloud);
}

bool ImposterizeOperation::BuildGeometry(MeshvaneMesh& work, const ImposterizeSettings& settings,
                                         const ImposterBounds& bounds,
                                         const std::vector<ImposterVector>& surfacePoints,
                                         IMeshvaneMesh* outputMesh) {
  const ImposterType type = settings.Type;
  ImposterGeometryCount count;
  if (!CheckGeometrySettings(settings, count)) return false;
  bool cloudBuilt = true;
  const bool built = RunUnlessOutOfMemory([&] {
    switch (type) {
      case ImposterType::CustomGeometry: work.CopyFrom(settings.CustomGeometryMesh); break;
      case ImposterType::SphericalViewGrid: BuildSphericalViewGridGeometry(work, surfacePoints, bounds, settings); break;
      case ImposterType::BoundingBox: BuildBoundingBoxGeometry(work, bounds, settings.Orientation); break;
      case ImposterType::BillboardCloud:
        _cloud.report = BindProgressReport(_progressCallback, this, outputMesh);
        cloudBuilt = BuildBillboardCloud(&work, settings, bounds.minimum.x, bounds.minimum.y, bounds.minimum.z,
                                         bounds.maximum.x, bounds.maximum.y, bounds.maximum.z);
        break;
      default: BuildBillboardGeometry(work, bounds, settings); break;
    }
  });
  if (!built) {
    LogError("The imposter geometry of %" PRIu64 " faces cannot be allocated.", count.faces);
    return false;
  }
  return cloudBuilt;
}

bool ImposterizeOperation::PrepareSurface(MeshvaneMesh& work, const ImposterizeSettings& settings,
                                          const std::function<void(float)>& report) {
  const ProgressForwarder reportIfSet(report, 0.0, 1.0);
  const ImposterType type = settings.Type;
  if (type == ImposterType::CustomGeometry) {
    reportIfSet(0.4f);
    return true;
  }
  if (type != ImposterType::SphericalViewGrid) {
    UnwrapOperation unwrap(_host);
    unwrap.SetProgressFunction(ProgressForwarder(report, 0.25, 0.15).As<UnwrapOperation::ProgressFunction>());
    const UnwrapSettings unwrapSettings = ImposterUnwrapSettings(settings, _aggregate.GetMaterialData());
    const UnwrapResult unwrapped = _unwrapFunction ? _unwrapFunction(unwrap, work, unwrapSettings)
                                                   : unwrap.Execute(&work, &work, unwrapSettings);
    if (!unwrapped.Success) {
      LogError("Failed to unwrap the imposter.");
      return false;
    }
  }
  reportIfSet(0.4f);
  work.CalculateNormals(kNormalSmoothingAngle, true);
  work.CalculateTangentsMikkTSpace(0, 0.0f);
  return true;
}

std::shared_ptr<MeshvaneMaterial> ImposterizeOperation::BakeImposter(MeshvaneMesh& work,
                                                                     const ImposterizeSettings& settings,
                                                                     const std::function<void(float)>& report) {
  BakeOperation bake(_host);
  bake.SetMaterialData(_aggregate.GetMaterialData());
  bake._missRetryLengthFactor = 1.0f;
  bake._missRetryCount = 0;
  bake._warnWhenMostRaysMiss = false;
  bake._progressCallback = ProgressForwarder(report, 0.4, 0.4).As<BakeOperation::ProgressCallback>();
  const MeshvaneMesh* bakeSource = &_aggregate.GetMesh();
  if (settings.Type == ImposterType::BillboardCloud) {
    // Each quad takes hits only from the faces of its own cluster (or of the polygonal part).
    std::set<uint32_t> clusterIds;
    work.GetSubMeshIndexSet(clusterIds);
    for (uint32_t id : clusterIds) bake.SetSubmeshFilter(id, id);
    bakeSource = &_cloud.bakeSource;
  }
  const BakeResult baked = bake.Execute(bakeSource, &work, ImposterBakeSettings(settings));
  if (!baked.Success) {
    LogError("Imposter bake failed.");
    return nullptr;
  }
  return bake._bakeMaterial;
}

ImposterizeResult ImposterizeOperation::Execute(IMeshvaneMesh* outputMesh, const ImposterizeSettings& settings) {
  ImposterizeResult result;
  _statistics = ImposterizeStatistics();
  // Only a cloud run of this call may name a polygonal part for the cutout pass.
  _cloud.polygonalSubMeshIndex = 0;
  _cloud.hasPolygonalSubMesh = false;
  // The cloud's bake source lives for this call only, whichever way it ends.
  struct CloudWorkRelease {
    BillboardCloudWork& cloud;
    ~CloudWorkRelease() {
      cloud.bakeSource.ClearAndReleaseMemory();
      cloud.report = nullptr;
    }
  } cloudWorkRelease{_cloud};
  const MeshvaneMesh& aggregate = _aggregate.GetMesh();
  if (!CheckAggregatedExecuteInput(outputMesh, aggregate)) return result;
  const ImposterType type = settings.Type;
  if (type == ImposterType::BillboardCloud && !CheckBillboardCloudInput(settings, aggregate, _cloudPolygonalMesh)) {
    return result;
  }
  if (!CheckFiniteSettings(settings)) return result;

  // The imposter is built here with winding order 1 and goes to the host only when every step has
  // succeeded; a failure leaves the output as it was passed.
  const int32_t hostWindingOrder = outputMesh->GetFrontFaceWindingOrder();
  MeshvaneMesh work;
  work.SetFrontFaceWindingOrder(1);
  work.SetMeshFormatType(outputMesh->GetMeshFormatType());
  std::vector<ImposterVector> usedPositions;
  const std::vector<ImposterVector>& surfacePoints = FaceVertexPositions(aggregate, usedPositions);
  ImposterBounds bounds;
  if (!PaddedImposterBounds(surfacePoints, settings.BoundsPadding, bounds)) return result;

  Stopwatch geometryTime;
  if (!BuildGeometry(work, settings, bounds, surfacePoints, outputMesh)) return result;
  _statistics.geometrySeconds = geometryTime.Seconds();
  if (!work.IsValid()) {
    LogError("Imposter mesh is invalid.");
    return result;
  }
  if (work.GetFaceCount() == 0) {
    LogError("Invalid settings.");
    return result;
  }

  const std::function<void(float)> report = BindProgressReport(_progressCallback, this, outputMesh);
  Stopwatch unwrapTime;
  if (!PrepareSurface(work, settings, report)) return result;
  _statistics.unwrapSeconds = unwrapTime.Seconds();

  Stopwatch bakeTime;
  std::shared_ptr<MeshvaneMaterial> material = BakeImposter(work, settings, report);
  if (!material) return result;
  _statistics.bakeSeconds = bakeTime.Seconds();

  if (type == ImposterType::SphericalViewGrid) {
    // The grid of views was only the bake's target; the card shows the whole atlas.
    MeshvaneMesh card;
    card.SetFrontFaceWindingOrder(1);
    card.SetMeshFormatType(work.GetMeshFormatType());
    BuildViewGridFinalQuad(card, bounds, settings.Orientation);
    work = std::move(card);
  }

  if (settings.SubshellCutout && type != ImposterType::SphericalViewGrid) {
    Stopwatch cutoutTime;
    if (!CutOutImposterShells(work, *material, settings, _cloud.hasPolygonalSubMesh, _cloud.polygonalSubMeshIndex, _host,
                              report, &_statistics.cutout)) {
      LogError("Sub-shell cutouts failed.");
      return result;
    }
    _statistics.cutoutSeconds = cutoutTime.Seconds();
  }

  FinishImposter(work, settings, hostWindingOrder);
  MeshvaneMesh::Cast(outputMesh)->MoveFrom(work);
  material->SetName("Imposter");
  _imposterMaterial = std::move(material);
  result.Success = true;
  result.ImposterMaterial = _imposterMaterial.get();
  return result;
}

}  // namespace Meshvane
