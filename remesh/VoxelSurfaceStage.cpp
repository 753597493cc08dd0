// The voxel surface stage of the remeshing: the distance field of W (whole or part by part),
// optionally over an occluding shell, and the surface built from it, in field units (working units
// x 1000) so that the field's fixed lengths stay small against a voxel.
#include <algorithm>
#include <cmath>

#include "core/MessageLog.h"
#include "remesh/RemeshingOperation.h"
#include "remesh/SparseDistanceField.h"
#include "remesh/SurfaceConstruction.h"

namespace Meshvane {
namespace {

// Multiplies the working mesh, the occluders and the clip planes on the way in, and is divided out
// of the output's positions and the ray base on the way out. A length that crosses this stage
// needs both conversions.
constexpr float kFieldScale = 1000.0f;

// Rounds by floor(value + 0.5), so 50.5 gives 51. Negative values and NaN end at 0 and values too
// large for the type at its maximum, because converting a double outside the range of uint32_t is
// undefined.
uint32_t RoundHalfAwayFromZero(double value) {
  const double rounded = std::floor(value + 0.5);
  return rounded >= 4294967295.0 ? 4294967295u : (rounded > 0.0 ? static_cast<uint32_t>(rounded) : 0u);
}

// The settings hold a pointer to the occluder mesh, which must therefore outlive their use.
// Whether there are occluders is decided at the moment of the call: a mesh filled later has to be
// set by the caller.
DistanceFieldSettings FieldSettings(uint32_t resolution, MeshvaneMesh& occluders) {
  DistanceFieldSettings settings;
  settings.ResolutionX = settings.ResolutionY = settings.ResolutionZ = resolution;
  settings.CubicVoxels = false;
  settings.FitVoxelsToResolution = true;
  settings.OcclusionMesh = occluders.GetFaceCount() > 0 ? &occluders : nullptr;
  return settings;
}

SurfaceConstructionSettings StageSurfaceSettings(const RemeshingSettings& settings) {
  SurfaceConstructionSettings surface;
  surface.MarkBackFacingFaces = settings.RemoveBackFacingFaces;
  surface.CullHiddenFaces = false;
  surface.ReleaseVoxelsAfterExtraction = true;
  return surface;
}

}  // namespace

// A screen size, when given, takes precedence over the plain resolution. The integer division
// drops the remainder: 300 pixels at 7 per voxel give 42. A PixelsPerVoxel of 0 counts as 1.
uint32_t RemeshVoxelResolution(const RemeshingSettings& settings) {
  if (settings.ScreenSizeInPixels > 0) return settings.ScreenSizeInPixels / std::max(1u, settings.PixelsPerVoxel);
  return settings.Resolution;
}

VoxelStageExit RemeshingOperation::RunVoxelSurfaceStage(RemeshRun& run) {
  const RemeshingSettings& settings = run.settings;
  MeshvaneMesh& working = run.working;
  MeshvaneMesh& output = run.output;
  const uint32_t resolution = RemeshVoxelResolution(settings);
  _statistics.voxelResolution = resolution;

  // W keeps its working-unit positions for the bake (exactly: a multiply and divide by 1000 would
  // not give them back in float).
  std::vector<MeshvaneVector3<float>> workingPositions;
  if (!run.welded) workingPositions = working.VertexPositions;
  ScaleMeshPositions(working, kFieldScale);
  ScaleMeshPositions(run.occluders, kFieldScale);
  output.Clear();
  output.SetFrontFaceWindingOrder(working.GetFrontFaceWindingOrder());
  output.SetMeshFormatType(working.GetMeshFormatType());

  SparseDistanceField field(_host);
  field.SetWorkerCount(_fieldWorkerCount);
  for (const ClipPlane& plane : _clipPlanes) {
    // The planes must be in the same scaled units as the meshes the field is computed from. They
    // are added once, before either path runs; the part loop adds none of its own.
    const ClipPlane scaled = run.frame.ToWorking(plane, kFieldScale);
    field.AddClipPlane(scaled);
    _fieldClipPlanes.push_back(scaled);
  }

  VoxelStageExit exit = VoxelStageExit::Surface;
  if (settings.ProcessSubMeshesSeparately && run.partCount > 1) {
    if (!BuildPartSurfaces(run, field, resolution)) exit = VoxelStageExit::Failed;
  } else {
    exit = BuildWholeSurface(run, field, resolution);
    // The shell returned for the debug hook has already been divided by the field scale and taken
    // to the host's frame, so it must not reach the division below.
    if (exit == VoxelStageExit::EarlySuccess) return exit;
  }

  if (run.welded) {
    // The bake reads a copy of the aggregate; W is not needed any more.
    working.ClearAndReleaseMemory();
  } else {
    // The saved positions replace the scaled ones as a whole, and the faces go on indexing them.
    // Nothing between the copy and this line may add, drop or reorder vertices of W.
    working.VertexPositions = std::move(workingPositions);
  }
  DivideMeshPositions(output, kFieldScale);
  run.rayBase /= kFieldScale;
  IOptimizerDebugHook* hook = DebugHook();
  if (hook) hook->ReportRemeshScale(1.0f / kFieldScale);
  // Tested only after W has been restored or released, so a failure does not leave it in field
  // units. Clearing the output also drops the surfaces of parts finished before the one that
  // failed.
  if (exit == VoxelStageExit::Failed) {
    output.Clear();
    return exit;
  }
  _statistics.rawSurfaceFaces = output.GetFaceCount();
  if (hook && hook->ReturnRawRemeshSurface) {
    run.frame.ToHost(output);
    output.CalculateNormals(0.0f, true);
    return VoxelStageExit::EarlySuccess;
  }
  return VoxelStageExit::Surface;
}

// Computes one field for all of W and extracts one surface, leaving the output and the ray base in
// field units for the caller to convert. An early success is the exception: its output is already
// in the host's frame.
VoxelStageExit RemeshingOperation::BuildWholeSurface(RemeshRun& run, SparseDistanceField& field, uint32_t resolution) {
  const RemeshingSettings& settings = run.settings;
  MeshvaneMesh& working = run.working;
  MeshvaneMesh& output = run.output;
  DistanceFieldSettings fieldSettings = FieldSettings(resolution, run.occluders);
  _partResolutions.push_back(resolution);
  // Occluders supplied with the run rule out a shell. That leaves run.occluders empty here, free
  // to hold the shell itself.
  const bool shell = settings.BuildOcclusionShell && fieldSettings.OcclusionMesh == nullptr;
  float s = 1.0f, o = 0.0f;
  if (shell) {
    // The shell and the field share progress stage 1 half and half: a field progress of 0.4 is
    // reported as 0.4 * 0.5 + 0.5 = 0.7. Without a shell the field has the whole stage.
    s = o = 0.5f;
    run.occluders.Clear();
    const bool built = BuildUnsignedDistanceShell(
        &working, &run.occluders, &field, fieldSettings,
        [this, s](SparseDistanceField*, float x) { RemeshProgressStage(1, x * s); });
    // A shell that cannot be built is not an error: the pointer stays null and the field is
    // computed without occlusion.
    if (built) fieldSettings.OcclusionMesh = &run.occluders;
    IOptimizerDebugHook* hook = DebugHook();
    if (built && hook && hook->ReturnRemeshOcclusionShell) {
      output.Clear();
      output.SetFrontFaceWindingOrder(run.occluders.GetFrontFaceWindingOrder());
      output.SetMeshFormatType(run.occluders.GetMeshFormatType());
      output.AppendMesh(&run.occluders);
      output.CalculateNormals(0.0f, false);
      // Back to the host's frame, as the raw surface is.
      DivideMeshPositions(output, kFieldScale);
      run.frame.ToHost(output);
      return VoxelStageExit::EarlySuccess;
    }
  }
  if (!field.Compute(&working, fieldSettings,
                     [this, s, o](SparseDistanceField*, float x) { RemeshProgressStage(1, x * s + o); })) {
    LogError("Failed to compute distance field.");
    return VoxelStageExit::Failed;
  }
  run.occluders.ClearAndReleaseMemory();
  ConstructSurface(&field, &working, &output,
                   [this](SparseDistanceField*, float x) { RemeshProgressStage(2, x); }, StageSurfaceSettings(settings));
  run.rayBase = field.GetSurfaceOffset();
  return VoxelStageExit::Surface;
}

// Gives each sub-mesh a field and a surface of its own and gathers the surfaces in the output,
// still in field units. A part that is empty or cannot be extracted is skipped, while a failed
// field ends the whole run with false.
bool RemeshingOperation::BuildPartSurfaces(RemeshRun& run, SparseDistanceField& field, uint32_t resolution) {
  const RemeshingSettings& settings = run.settings;
  const MeshvaneMesh& working = run.working;
  MeshvaneMesh& output = run.output;
  const uint32_t n = run.partCount;
  MeshvaneMesh part, surface;

  // Sub-mesh indices without faces are no parts: their boxes are empty and their fields would fail.
  std::vector<uint32_t> partFaces(n, 0);
  // Counts by direct indexing, so each sub-mesh index must be below the part count.
  for (uint32_t id : working.FaceSubMeshIndices) ++partFaces[id];

  std::vector<double> radii(n, 0.0);
  // Each part's resolution follows its half diagonal relative to the largest part's. Radii of 2.5
  // and 5 become 0.5 and 1, so a resolution of 101 gives the smaller part 50.5, rounded to 51, and
  // the larger one 101.
  if (settings.ScaleResolutionPerSubMesh) {
    std::vector<MeshvaneBoundingBox<float>> boxes;
    working.CalculateSubMeshBoundingBoxes(boxes);
    if (boxes.size() != n)
      RaiseFatalError(FatalErrorGeneric, "%s", "remeshSourceSubMeshCount == submeshBoundingBoxes.size()");
    double largest = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
      if (partFaces[i] == 0) continue;
      const MeshvaneVector3<float> diagonal = boxes[i].max - boxes[i].min;
      radii[i] = 0.5 * std::sqrt(double(diagonal.x) * diagonal.x + double(diagonal.y) * diagonal.y +
                                 double(diagonal.z) * diagonal.z);
      largest = std::max(largest, radii[i]);
    }
    // Reached with 0 when each part with faces is a single point. std::max also passes over a NaN
    // radius, so parts with nothing but NaN radii end here too, before the division.
    if (!(largest > 0.0)) {
      LogError("Input mesh with zero radius.");
      return false;
    }
    for (double& radius : radii) radius /= largest;
  }

  const SurfaceConstructionSettings surfaceSettings = StageSurfaceSettings(settings);
  // Read once before the loop, because run.occluders later holds the shells of the single parts
  // and its face count would no longer tell whose mesh it is.
  const bool hostOccluders = run.occluders.GetFaceCount() > 0;
  const bool shell = settings.BuildOcclusionShell && !hostOccluders;
  for (uint32_t i = 0; i < n; ++i) {
    // Each index owns an equal share of the progress, skipped ones included. For i = 1 of n = 4
    // without a shell, the field reports 0.25 to 0.375 and the surface 0.375 to 0.5.
    const float b = float(i) / float(n);
    if (partFaces[i] == 0) {
      LogWarning("Sub-mesh index %u has no faces; it is skipped.", i);
      continue;
    }
    const bool extracted = _partExtractor ? _partExtractor(working, int32_t(i), part)
                                          : working.ExtractSubMesh(int32_t(i), &part);
    if (!extracted) {
      LogError("Failed to extract submesh at index=%i", int(i));
      continue;
    }
    const uint32_t partResolution =
        settings.ScaleResolutionPerSubMesh ? RoundHalfAwayFromZero(double(resolution) * radii[i]) : resolution;
    // Only extracted parts get an entry, so a position in this list is not a sub-mesh index: with
    // three parts of which the second is empty, entry 1 belongs to part 2.
    _partResolutions.push_back(partResolution);
    DistanceFieldSettings fieldSettings = FieldSettings(partResolution, run.occluders);
    float s = 1.0f, o = 0.0f;
    if (shell) {
      s = o = 0.5f;
      const bool built = BuildUnsignedDistanceShell(
          &part, &run.occluders, &field, fieldSettings,
          [this, s, b, n](SparseDistanceField*, float x) { RemeshProgressStage(0, (0.5f * x * s) / n + b); });
      fieldSettings.OcclusionMesh = built ? &run.occluders : nullptr;
    }
    if (!field.Compute(&part, fieldSettings, [this, s, o, b, n](SparseDistanceField*, float x) {
          RemeshProgressStage(0, (0.5f * x * s + o) / n + b);
        })) {
      LogError("Failed to compute distance field.");
      return false;
    }
    // A shell belongs to one part. Left in place, its faces would make FieldSettings take it for
    // the next part's occluder. Occluders supplied with the run must stay for the remaining parts,
    // hence the condition.
    if (shell) run.occluders.ClearAndReleaseMemory();
    surface.Clear();
    surface.SetFrontFaceWindingOrder(working.GetFrontFaceWindingOrder());
    surface.SetMeshFormatType(working.GetMeshFormatType());
    ConstructSurface(&field, &part, &surface,
                     [this, s, o, b, n](SparseDistanceField*, float x) {
                       // With a shell the surface has the last quarter of the part's share: for i
                       // = 1 of n = 4 it runs from 0.4375 to 0.5. The last part ends at 1 with or
                       // without one.
                       RemeshProgressStage(0, ((0.5f * x + 0.5f) * s + o) / n + b);
                     },
                     surfaceSettings);
    // The part's faces keep its index, so that the bake's filter keeps each part's texels on it.
    const uint32_t firstFace = output.GetFaceCount();
    if (output.AppendMesh(&surface)) {
      std::fill(output.FaceSubMeshIndices.begin() + firstFace, output.FaceSubMeshIndices.end(), i);
    }
    // Parts may differ in resolution and so in surface offset. The one ray base kept for the run
    // has to cover the largest of them, whichever part comes last.
    run.rayBase = std::max(run.rayBase, field.GetSurfaceOffset());
  }
  run.occluders.ClearAndReleaseMemory();
  return true;
}

}  // namespace Meshvane
