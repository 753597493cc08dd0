// The remeshing operation: the meshes added to it are replaced by one new, clean triangle mesh of a
// chosen density with one new material "Remesh".
//
// Execute works on copies: the working mesh W (the aggregate, welded when asked, with its parts)
// and the occluders, both in a working frame: centred on W's bounding box and scaled by
// f = 100 / radius, so every input, of any size and wherever it lies, is worked at a radius of 100
// around the origin. The fixed lengths of the voxel stage, the projection and the decimation
// passes then mean the same share of every input, and float positions keep their precision (a
// mesh far from the origin would otherwise lose it in the scaling). The aggregates and the host's bake source are never written, so a second
// Execute sees exactly what the host added. The voxel pipeline builds a surface from a distance
// field of W (VoxelSurfaceStage.cpp) and decimates it in up to four passes; the decimation-only
// pipeline decimates W in two (RemeshDecimationPasses.cpp). The result is unwrapped and baked
// (RemeshTexturing.cpp) and scaled back to the host's units.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Meshvane.h"
#include "material/MeshvaneMaterial.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

class MeshvaneMaterialData;
class OptimizeOperation;
class SparseDistanceField;

// Wall-clock seconds of the stages of the last Execute, for benchmarks and the demo.
struct RemeshingStatistics {
  double preparationSeconds = 0.0;  // working copy, weld, parts, scale
  double voxelStageSeconds = 0.0;
  double passSeconds[4] = {0.0, 0.0, 0.0, 0.0};  // passes A, B, C, D (D1 and D2 in slots 0 and 2)
  double cleanupSeconds = 0.0;
  double unwrapSeconds = 0.0;  // with the normals and tangents around it
  double bakeSeconds = 0.0;
  uint32_t voxelResolution = 0;
  float deviation = 0.0f;  // of the last pass (C or D2), in the host's units
  uint32_t rawSurfaceFaces = 0;
  float workingScale = 1.0f;
};

// The decimation passes of both pipelines (rows of the pass table).
enum class RemeshPass { D1, D2, A, B, C, D };

// Screen size P and face count C of a pass driven by the target rule.
struct RemeshTarget {
  uint32_t screenSize = 0;
  uint32_t faceCount = 0;
  bool fromTargetCount = false;  // C came from TargetTriangleCount (pass D then does not run)
};

// The target rule: ScreenSizeInPixels, else TargetTriangleCount, else trunc(2 r q) with q by
// QualityLevel (0.125, 1, 2, 4, 8; other levels 2). r is a radius in working units.
RemeshTarget ComputeRemeshTarget(const RemeshingSettings& settings, double radius);
// The OptimizeSettings of one pass: the defaults with strategy S and the row's fields.
OptimizeSettings RemeshPassSettings(RemeshPass pass, uint32_t strategy, const RemeshTarget& target,
                                    uint32_t aggregateFaceCount);
// Grid points per axis of the voxel surface: ScreenSizeInPixels / max(1, PixelsPerVoxel) when a
// screen size is set, else Resolution.
uint32_t RemeshVoxelResolution(const RemeshingSettings& settings);
// 1 + clamp(d / 25, 0, 1) for a deviation d of at least 1, else 1.
float RemeshRayMultiplier(float deviation);
// Width and height of the default page size derived from a screen size and gutter.
void RemeshScreenPageSize(uint32_t screenSize, uint32_t gutterSize, uint32_t* width, uint32_t* height);
// Smallest side of the normal pages for a surface of shellCount UV shells: 64, 128, 256 or 512.
uint32_t RemeshNormalPageBase(uint32_t shellCount);
// Rounding half away from zero to `decimals` decimals.
double RoundToDecimals(double x, int decimals);
// The overall progress of a stage at the stage's fraction x (0 for an unknown stage).
double RemeshStageProgress(uint32_t stage, double x);

// Every vertex position multiplied or divided by a factor.
void ScaleMeshPositions(MeshvaneMesh& mesh, float factor);
void DivideMeshPositions(MeshvaneMesh& mesh, float divisor);

// The working frame of one Execute: host position p is (p - centre) x scale there. For a mesh
// scaled by a power of two, centre and scale scale with it and the working positions are the same
// bits.
struct RemeshFrame {
  MeshvaneVector3<float> centre = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  float scale = 1.0f;  // f

  bool IsIdentity() const { return scale == 1.0f && centre == MeshvaneVector3<float>(0.0f, 0.0f, 0.0f); }
  void ToWorking(MeshvaneMesh& mesh) const;
  void ToHost(MeshvaneMesh& mesh) const;
  // The plane n . p >= w of the host as a plane of the working frame, its offset also multiplied
  // by extraScale (the field's units): n . p' >= (w - n . centre) x scale x extraScale.
  ClipPlane ToWorking(const ClipPlane& plane, double extraScale) const;
};

// One Execute's working state, shared by the stages in their files.
struct RemeshRun {
  RemeshRun(const RemeshingSettings& runSettings, MeshvaneMesh& outputMesh) : settings(runSettings), output(outputMesh) {}

  const RemeshingSettings& settings;
  MeshvaneMesh& output;
  // W: the aggregate's copy in working units (and field units during the voxel stage), with the
  // parts as sub-mesh indices. Released after the voxel stage when it is a weld copy.
  MeshvaneMesh working;
  MeshvaneMesh occluders;  // the occluding meshes in working units; consumed by the voxel stage
  RemeshFrame frame;
  double workingRadius = 0.0;  // W's bounding-sphere radius in working units
  uint32_t partCount = 1;  // n
  uint32_t strategy = 2;   // S
  bool welded = false;
  bool partsFromAdjacency = false;
  // With a weld: the parts of W per face of the aggregate (the bake source's sub-mesh indices).
  std::vector<uint32_t> aggregateFaceParts;
  float rayBase = 0.0f;   // t, working units
  float deviation = 0.0f; // d, working units
};

enum class VoxelStageExit { Surface, Failed, EarlySuccess };

class RemeshingOperation : public IRemeshingOperation {
 public:
  using ProgressFunction = std::function<void(IRemeshingOperation*, IMeshvaneMesh*, float)>;
  // Extracts part `index` of W into `part` (tests replace it to make one part fail).
  using PartExtractor = std::function<bool(const MeshvaneMesh& working, int32_t index, MeshvaneMesh& part)>;

  explicit RemeshingOperation(IMeshvane* host) : _host(host) {}
  ~RemeshingOperation() override;

  bool AddMesh(const IMeshvaneMesh* mesh) override;
  bool AddOcclusionMesh(const IMeshvaneMesh* mesh) override;
  void SetMaterialData(IMeshvaneMaterialData* materialData) override { _materialData = materialData; }
  void SetProgressCallback(RemeshingProgressCallback callback) override;
  uint32_t AddClipPlane(const ClipPlane& plane) override;
  bool GetClipPlane(uint32_t index, ClipPlane& plane) override;
  bool RemoveClipPlane(uint32_t index) override;
  uint32_t GetClipPlaneCount() override { return static_cast<uint32_t>(_clipPlanes.size()); }
  void ClearClipPlanes() override { _clipPlanes.clear(); }
  RemeshingResult Execute(IMeshvaneMesh* outputMesh, const RemeshingSettings& settings) override;

  // Reports the progress of `stage` at its fraction x: mapped by the stage table, rounded to four
  // decimals, never backwards and at most once per step of 0.001; serialised, so the host's
  // callback is never entered twice at once. Callable from any thread.
  void RemeshProgressStage(uint32_t stage, float x);

  const RemeshingStatistics& GetLastStatistics() const { return _statistics; }
  // Pins the worker count of the distance field and the surface construction (0: the hardware's).
  void SetFieldWorkerCount(uint32_t workers) { _fieldWorkerCount = workers; }
  void SetPartExtractor(PartExtractor extractor) { _partExtractor = std::move(extractor); }
  // Called with "start" after the checks and with "bake" before the bake (tests throw from it).
  void SetRunObserver(std::function<void(const char* step)> observer) { _runObserver = std::move(observer); }
  // The resolution of the last field set-up request per part (tests read it).
  const std::vector<uint32_t>& GetLastPartResolutions() const { return _partResolutions; }
  // The settings of the passes of the last Execute, in order (tests read them).
  const std::vector<OptimizeSettings>& GetLastPassSettings() const { return _passSettings; }
  // The clip planes as the last field received them.
  const std::vector<ClipPlane>& GetLastFieldClipPlanes() const { return _fieldClipPlanes; }
  // The ray multiplier and lengths of the last main bake.
  const BakeSettings& GetLastBakeSettings() const { return _lastBakeSettings; }

  IMeshvaneMaterialData* _materialData = nullptr;
  MeshvaneMesh _aggregatedMesh;
  MeshvaneMesh _aggregatedOcclusionMesh;
  IMeshvane* _host = nullptr;
  std::shared_ptr<MeshvaneMaterial> _remeshMaterial;
  std::vector<ClipPlane> _clipPlanes;
  ProgressFunction _progressCallback;

 private:
  RemeshingResult Run(RemeshRun& run, IMeshvaneMesh* outputMesh);
  bool PrepareWorkingMesh(RemeshRun& run);
  VoxelStageExit RunVoxelSurfaceStage(RemeshRun& run);
  VoxelStageExit BuildWholeSurface(RemeshRun& run, SparseDistanceField& field, uint32_t resolution);
  bool BuildPartSurfaces(RemeshRun& run, SparseDistanceField& field, uint32_t resolution);
  bool RunVoxelPasses(RemeshRun& run);
  bool RunDecimationOnlyPasses(RemeshRun& run);
  bool RunPass(RemeshRun& run, OptimizeOperation& optimize, const IMeshvaneMesh* input, RemeshPass pass,
               const RemeshTarget& target, int progressStage, float* deviation);
  void CleanUpSurface(MeshvaneMesh& surface, bool splitOpposingFaces);
  bool UnwrapSurface(RemeshRun& run);
  bool BakeSurface(RemeshRun& run, std::shared_ptr<MeshvaneMaterial>& material);
  IOptimizerDebugHook* DebugHook() const;

  std::mutex _progressMutex;
  double _lastProgress = -1.0;
  IMeshvaneMesh* _progressOutput = nullptr;
  uint32_t _fieldWorkerCount = 0;
  PartExtractor _partExtractor;
  std::function<void(const char*)> _runObserver;
  RemeshingStatistics _statistics;
  std::vector<uint32_t> _partResolutions;
  std::vector<OptimizeSettings> _passSettings;
  std::vector<ClipPlane> _fieldClipPlanes;
  BakeSettings _lastBakeSettings;
};

}  // namespace Meshvane
