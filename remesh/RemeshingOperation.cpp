#include "remesh/RemeshingOperation.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "core/Stopwatch.h"
#include "scene/MeshAggregate.h"

namespace Meshvane {
namespace {

constexpr double kWorkingRadius = 100.0;

// The float settings and planes that reach ray lengths, thresholds and the field's planes: a
// value that is not finite is refused before any work.
bool CheckFiniteSettings(const RemeshingSettings& settings, const std::vector<ClipPlane>& planes) {
  const struct {
    const char* name;
    float value;
  } fields[] = {
      {"HardAngleThreshold", settings.HardAngleThreshold},
      {"WeldThreshold", settings.WeldThreshold},
      {"BakeRayLengthScale", settings.BakeRayLengthScale},
      {"OpacityCutoff", settings.OpacityCutoff},
  };
  for (const auto& field : fields) {
    if (!std::isfinite(field.value)) {
      LogError("Invalid settings: %s is not finite.", field.name);
      return false;
    }
  }
  for (size_t i = 0; i < planes.size(); ++i) {
    if (!planes[i].Normal.IsFinite() || !std::isfinite(planes[i].Offset)) {
      LogError("Invalid clip plane at index=%zu: its normal and offset must be finite.", i);
      return false;
    }
  }
  return true;
}

// The part count of the rules: the sub-mesh count, 0 for a mesh without sub-mesh indices.
uint32_t PartCountOf(const MeshvaneMesh& mesh) {
  return mesh.FaceSubMeshIndices.empty() ? 0 : mesh.GetSubMeshCount();
}

}  // namespace

void ScaleMeshPositions(MeshvaneMesh& mesh, float factor) {
  for (MeshvaneVector3<float>& p : mesh.VertexPositions) p = p * factor;
}

void DivideMeshPositions(MeshvaneMesh& mesh, float divisor) {
  for (MeshvaneVector3<float>& p : mesh.VertexPositions) p = p / divisor;
}

void RemeshFrame::ToWorking(MeshvaneMesh& mesh) const {
  if (IsIdentity()) return;
  for (MeshvaneVector3<float>& p : mesh.VertexPositions) p = (p - centre) * scale;
}

void RemeshFrame::ToHost(MeshvaneMesh& mesh) const {
  if (IsIdentity()) return;
  for (MeshvaneVector3<float>& p : mesh.VertexPositions) p = p / scale + centre;
}

ClipPlane RemeshFrame::ToWorking(const ClipPlane& plane, double extraScale) const {
  const double along = double(plane.Normal.x) * centre.x + double(plane.Normal.y) * centre.y +
                       double(plane.Normal.z) * centre.z;
  ClipPlane working = plane;
  working.Offset = static_cast<float>((double(plane.Offset) - along) * double(scale) * extraScale);
  return working;
}

double RoundToDecimals(double x, int decimals) {
  const double s = std::pow(10.0, decimals);
  const double y = s * x;
  return (y < 0.0 ? std::ceil(y - 0.5) : std::floor(y + 0.5)) / s;
}

double RemeshStageProgress(uint32_t stage, double x) {
  switch (stage) {
    case 0: return 0.4 * x;
    case 1: return 0.2 * x;
    case 2: return 0.2 + 0.2 * x;
    case 3: return 0.4 + 0.075 * x;
    case 4: return 0.475 + 0.025 * x;
    case 5: return 0.5 + 0.1 * x;
    case 6: return 0.6 + 0.05 * x;
    case 7: return 0.3 * x;
    case 8: return 0.3 + 0.3 * x;
    case 10: return 0.65 + 0.15 * x;
    case 11: return 0.8 + 0.2 * x;
    default: return 0.0;
  }
}

RemeshingOperation::~RemeshingOperation() {
  _aggregatedMesh.Clear();
}

bool RemeshingOperation::AddMesh(const IMeshvaneMesh* mesh) {
  return AppendToMeshAggregate(_aggregatedMesh, mesh, EmptyMeshRule::Refuse);
}

bool RemeshingOperation::AddOcclusionMesh(const IMeshvaneMesh* mesh) {
  return AppendToMeshAggregate(_aggregatedOcclusionMesh, mesh, EmptyMeshRule::CheckAndAppend);
}

void RemeshingOperation::SetProgressCallback(RemeshingProgressCallback callback) {
  // A null pointer leaves the function empty.
  _progressCallback = callback;
}

uint32_t RemeshingOperation::AddClipPlane(const ClipPlane& plane) {
  _clipPlanes.push_back(plane);
  return static_cast<uint32_t>(_clipPlanes.size() - 1);
}

bool RemeshingOperation::GetClipPlane(uint32_t index, ClipPlane& plane) {
  if (index >= _clipPlanes.size()) return false;
  plane = _clipPlanes[index];
  return true;
}

bool RemeshingOperation::RemoveClipPlane(uint32_t index) {
  if (index >= _clipPlanes.size()) return false;
  _clipPlanes.erase(_clipPlanes.begin() + index);
  return true;
}

IOptimizerDebugHook* RemeshingOperation::DebugHook() const {
  return _host ? _host->GetOptimizerDebugHook() : nullptr;
}

void RemeshingOperation::RemeshProgressStage(uint32_t stage, float x) {
  std::lock_guard<std::mutex> lock(_progressMutex);
  if (!_progressCallback) return;
  const double c = RoundToDecimals(RemeshStageProgress(stage, x), 4);
  if (_lastProgress > c) return;
  if (RoundToDecimals(_lastProgress, 3) == RoundToDecimals(c, 3)) return;
  _lastProgress = c;
  _progressCallback(this, _progressOutput, static_cast<float>(c));
}

RemeshingResult RemeshingOperation::Execute(IMeshvaneMesh* outputMesh, const RemeshingSettings& settings) {
  RemeshingResult result;
  _statistics = RemeshingStatistics();
  _partResolutions.clear();
  _passSettings.clear();
  _fieldClipPlanes.clear();
  _lastBakeSettings = BakeSettings();
  if (!CheckAggregatedExecuteInput(outputMesh, _aggregatedMesh)) return result;
  if (!CheckFiniteSettings(settings, _clipPlanes)) return result;
  {
    std::lock_guard<std::mutex> lock(_progressMutex);
    _lastProgress = -1.0;
    _progressOutput = outputMesh;
  }

  MeshvaneMesh& output = *MeshvaneMesh::Cast(outputMesh);
  // An allocation failure at a high resolution (or a broken invariant's fatal error) ends the run
  // here: no exception reaches the host, and the aggregates were never written.
  RemeshingResult ran = result;
  std::string failure;
  if (RunCatchingFailure(
          [&] {
            RemeshRun run(settings, output);
            ran = Run(run, outputMesh);
          },
          failure))
    return ran;
  LogError("Remeshing failed (%s); the output mesh is cleared.", failure.empty() ? "internal error" : failure.c_str());
  output.Clear();
  return result;
}

bool RemeshingOperation::PrepareWorkingMesh(RemeshRun& run) {
  const RemeshingSettings& settings = run.settings;
  MeshvaneMesh& working = run.working;
  working.CopyFrom(&_aggregatedMesh);
  const uint32_t aggregateFaceCount = _aggregatedMesh.GetFaceCount();

  // With a weld, each face of W carries the index of its face in the aggregate through the weld
  // (in the smoothing groups, which the weld does not read), so that parts made on W can be given
  // to the aggregate's faces for the bake.
  std::vector<uint32_t> origins;
  if (settings.WeldThreshold > 0.0f) {
    run.welded = true;
    std::vector<uint32_t> smoothingGroups = std::move(working.FaceSmoothingGroups);
    working.FaceSmoothingGroups.resize(aggregateFaceCount);
    std::iota(working.FaceSmoothingGroups.begin(), working.FaceSmoothingGroups.end(), 0u);
    WeldSettings weld;
    weld.Threshold = settings.WeldThreshold;
    weld.RespectShells = false;
    weld.NormalAngleThreshold = 360.0f;
    weld.AreaWeightedNormals = false;
    weld.BoundaryVerticesOnly = false;
    working.WeldVertices(weld, 8);
    origins = std::move(working.FaceSmoothingGroups);
    working.FaceSmoothingGroups.clear();
    if (!smoothingGroups.empty()) {
      working.FaceSmoothingGroups.resize(origins.size());
      for (size_t f = 0; f < origins.size(); ++f) working.FaceSmoothingGroups[f] = smoothingGroups[origins[f]];
    }
  }

  if (settings.ProcessSubMeshesSeparately && PartCountOf(working) == 1) {
    run.partsFromAdjacency = working.CalculateFaceSubMeshIndicesFromAdjacency();
    if (run.partsFromAdjacency && run.welded) {
      // Faces the weld removed were degenerate: any part will do for them.
      run.aggregateFaceParts.assign(aggregateFaceCount, 0);
      for (size_t f = 0; f < origins.size(); ++f) run.aggregateFaceParts[origins[f]] = working.FaceSubMeshIndices[f];
    }
  }

  // The frame's centre is the middle of the box (halves first: the extent of a box near the float
  // limit overflows); its radius is measured on the centred mesh, so it does not depend on where
  // the mesh lies.
  MeshvaneBoundingBox<float> box;
  working.CalculateBoundingBox(box);
  run.frame.centre = box.min * 0.5f + box.max * 0.5f;
  if (!run.frame.centre.IsFinite()) run.frame.centre = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  run.frame.scale = 1.0f;
  run.frame.ToWorking(working);
  MeshvaneVector3<float> sphereCentre;
  float radius = 0.0f;
  working.CalculateBoundingSphere(sphereCentre, radius);
  // A box too large for the float sum of squares gets the sphere's stand-in radius 1, which would
  // scale coordinates near the float limit by 100 into infinity; its radius in double is used.
  working.CalculateBoundingBox(box);
  const double hx = 0.5 * (double(box.max.x) - box.min.x), hy = 0.5 * (double(box.max.y) - box.min.y),
               hz = 0.5 * (double(box.max.z) - box.min.z);
  const double wideRadius = std::sqrt(hx * hx + hy * hy + hz * hz);
  if (std::isfinite(wideRadius) && wideRadius > 1e19) radius = static_cast<float>(std::min(wideRadius, 3.0e38));
  if (!(radius > 0.0f)) {
    LogError("Input mesh with zero radius.");
    return false;
  }
  // Any radius is worked at 100: a small input is scaled up, a large one down, so the decimation
  // targets, the field's and the projection's lengths and the clean-up's tolerance all follow the
  // input's size. (A radius whose scale does not fit a float stays at its size.)
  const double scale = kWorkingRadius / radius;
  run.frame.scale = std::isfinite(float(scale)) && float(scale) > 0.0f ? static_cast<float>(scale) : 1.0f;
  run.workingRadius = static_cast<double>(radius) * run.frame.scale;
  if (run.frame.scale != 1.0f) ScaleMeshPositions(working, run.frame.scale);
  if (settings.Mode != 1 && !_aggregatedOcclusionMesh.IsEmpty()) {
    run.occluders.CopyFrom(&_aggregatedOcclusionMesh);
    run.frame.ToWorking(run.occluders);
  }

  run.partCount = settings.ProcessSubMeshesSeparately ? PartCountOf(working) : 1;
  const bool geometric = (settings.Mode == 0 && settings.RemoveBackFacingFaces) ||
                         (settings.ProcessSubMeshesSeparately && run.partCount > 1) ||
                         (settings.Mode == 1 && _aggregatedMesh.SkinnedVertexData.IsInitialized());
  run.strategy = geometric ? 1 : 2;
  _statistics.workingScale = run.frame.scale;
  return true;
}

RemeshingResult RemeshingOperation::Run(RemeshRun& run, IMeshvaneMesh* outputMesh) {
  RemeshingResult result;
  const RemeshingSettings& settings = run.settings;
  MeshvaneMesh& output = run.output;
  if (_runObserver) _runObserver("start");

  Stopwatch preparation;
  if (!PrepareWorkingMesh(run)) return result;
  _statistics.preparationSeconds = preparation.Seconds();

  if (settings.Mode == 1) {
    if (!RunDecimationOnlyPasses(run)) return result;
  } else {
    Stopwatch voxelStage;
    const VoxelStageExit exit = RunVoxelSurfaceStage(run);
    _statistics.voxelStageSeconds = voxelStage.Seconds();
    if (exit == VoxelStageExit::Failed) return result;
    if (exit == VoxelStageExit::EarlySuccess) {
      result.Success = true;
      return result;
    }
    if (!RunVoxelPasses(run)) return result;
  }
  if (output.GetFaceCount() == 0) {
    LogError("Surface construction resulted in empty mesh.");
    output.Clear();
    return result;
  }
  output.CalculateNormals(settings.HardAngleThreshold, true);

  _statistics.deviation = run.deviation / run.frame.scale;
  Stopwatch unwrapTime;
  if (!UnwrapSurface(run)) {
    LogError("Failed to unwrap constructed surface.");
    output.Clear();
    return result;
  }
  _statistics.unwrapSeconds = unwrapTime.Seconds();

  if (_runObserver) _runObserver("bake");
  Stopwatch bakeTime;
  std::shared_ptr<MeshvaneMaterial> material;
  if (!BakeSurface(run, material)) {
    LogError("Failed to bake surface.");
    output.Clear();
    return result;
  }
  _statistics.bakeSeconds = bakeTime.Seconds();

  if (run.partsFromAdjacency) output.ResizeFaceSubMeshIndices(0);
  run.frame.ToHost(output);
  material->SetName("Remesh");
  _remeshMaterial = std::move(material);
  result.Success = true;
  result.RemeshMaterial = _remeshMaterial.get();
  (void)outputMesh;
  return result;
}

}  // namespace Meshvane
