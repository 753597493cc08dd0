/*
 * Finds which faces of a mesh can be seen by casting rays, then removes the unseen ones or marks
 * them with colours or vertex weights. Execute checks the run, builds the ray and adjacency data,
 * gathers views from the added cameras or the automatic directions, and runs them as parallel
 * tasks. The tasks merge what they saw into one flag per input face, and those flags, grown by
 * neighbour rings if asked, decide the culled set by face, sub-mesh or shell. The output is
 * written after the last task has ended, so input and output may be the same mesh. Cameras persist
 * between runs, and a camera run also keeps the names and plane distances it repaired.
 */
#include "scene/OcclusionCullOperation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "core/Utilities.h"
#include "material/MeshvaneMaterialData.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"

namespace Meshvane {
namespace {

using Vec3f = MeshvaneVector3<float>;

// Far planes beyond this are cut back to it, unless the mesh itself lies further away: a plane
// that reaches the far side of the mesh's bounds is never cut, so a large mesh in small units
// (a building in millimetres) stays visible to cameras placed around it.
constexpr float kMaxFarPlaneDistance = 250000.0f;
// Index check plus face arrays sized to the face count: all that the views read unconditionally.
constexpr IsValidFlags kInputChecks = IsValidFlags::CheckIndices | IsValidFlags::CheckFaceAttributes;
// Face normals of faces without area: any unit vector serves, their rays hit nothing.
const Vec3f kDegenerateFaceNormal(0.0f, 0.0f, 1.0f);

// These values are compared with the plain integers in the settings. A Mode other than 1 runs as
// automatic, a strategy outside the three culls nothing, and an action outside the four leaves the
// culled faces in place and unmarked.
enum : uint32_t { kCameraBased = 1 };
enum : uint32_t { kPerFace = 0, kSubMeshes = 1, kShells = 2 };
enum : uint32_t { kRemove = 0, kMarkBlack = 1, kWriteWeights = 2, kMarkByValue = 3 };

// The faces of the groups (sub-meshes or shells, one id per face) with fewer than `minimum` seen
// faces.
IndexSet CullGroups(const std::vector<uint32_t>& faceGroups, const std::vector<uint8_t>& seen, uint32_t minimum) {
  // Only groups with at least one seen face get an entry, so a failed lookup below means a count
  // of zero.
  FlatHashMap<uint32_t, uint32_t, IndexHasher> seenPerGroup;
  for (size_t f = 0; f < faceGroups.size(); ++f)
    if (seen[f]) ++seenPerGroup[faceGroups[f]];
  IndexSet culled;
  for (size_t f = 0; f < faceGroups.size(); ++f) {
    const uint32_t* count = seenPerGroup.Find(faceGroups[f]);
    // The whole group goes, its seen faces included. With minimum 3, a group of five faces of
    // which two were seen loses all five; with three seen it keeps all five.
    if (!count || *count < minimum) culled.Insert(uint32_t(f));
  }
  return culled;
}

// RemoveFaceSet insists on a mesh that passes every length check; a cull input only has to pass
// the index and face checks. Removing from the highest index down, each face replaced by the last,
// gives exactly what RemoveFaceSet gives, and the single-face removal copies only the arrays that
// are long enough.
void RemoveCulledFaces(MeshvaneMesh& mesh, const IndexSet& culled) {
  if (mesh.IsValidWithFlags(IsValidFlags::CheckAllButNaN | IsValidFlags::Silent)) {
    mesh.RemoveFaceSet(culled);
  } else {
    std::vector<uint32_t> sorted;
    sorted.reserve(culled.Size());
    for (const uint32_t face : culled) sorted.push_back(face);
    std::sort(sorted.begin(), sorted.end());
    // Descending order keeps the remaining indices valid. With six faces and {1, 5} culled, 5 goes
    // first and then face 4 moves into slot 1. Ascending, old face 5 would move into slot 1 and
    // survive, and index 5 would lie past the end.
    for (size_t i = sorted.size(); i > 0; --i) mesh.RemoveFace(sorted[i - 1]);
  }
  // Both removal paths may leave vertices that no wedge uses any more; they are dropped here, so
  // vertex indices of the output can differ from those of the input.
  mesh.RemoveUnreferencedVertices();
}

// Colours are stored per wedge, with face f owning wedges 3f to 3f+2, so a mark does not bleed
// into a visible neighbour. Channel 0 is reset to white first, which discards the colours the mesh
// came with.
void MarkCulledFaces(MeshvaneMesh& mesh, const IndexSet& culled, const MeshvaneColorRGBA<float>& mark) {
  std::vector<MeshvaneColorRGBA<float>>& colors = mesh.WedgeColors[0];
  colors.assign(mesh.GetWedgeCount(), MeshvaneColorRGBA<float>(1.0f, 1.0f, 1.0f, 1.0f));
  for (const uint32_t face : culled)
    for (uint32_t k = 0; k < 3; ++k) colors[3 * size_t(face) + k] = mark;
}

// Weights are stored per vertex, so a vertex shared by a culled and a visible face also gets the
// value. Every other vertex gets 0, and weights from before are lost.
void WriteCulledVertexWeights(MeshvaneMesh& mesh, const IndexSet& culled, float value) {
  mesh.VertexOptimizerWeights.assign(mesh.GetVertexCount(), 0.0f);
  for (const uint32_t face : culled)
    for (uint32_t k = 0; k < 3; ++k) mesh.VertexOptimizerWeights[mesh.WedgeIndices[3 * size_t(face) + k]] = value;
}

// The sign picks the channel and the magnitude, capped at 1, its strength: 0.25 gives (0, 0, 0.25,
// 1) and -3 gives (1, 0, 0, 1). Zero gives black, the same colour as kMarkBlack.
MeshvaneColorRGBA<float> HiddenValueColor(float value) {
  if (value >= 0.0f) return MeshvaneColorRGBA<float>(0.0f, 0.0f, std::min(value, 1.0f), 1.0f);
  return MeshvaneColorRGBA<float>(std::min(std::fabs(value), 1.0f), 0.0f, 0.0f, 1.0f);
}

}  // namespace

void OcclusionCullOperation::SetProgressCallback(OcclusionCullProgressCallback callback) {
  // A null callback must empty the function: a lambda wrapped around a null pointer would still
  // test as set in Execute and then call through null.
  if (callback == nullptr) {
    _progressCallback = nullptr;
    return;
  }
  _progressCallback = [callback](IOcclusionCullOperation* operation, const IMeshvaneMesh* input,
                                 IMeshvaneMesh* output, float progress) { callback(operation, input, output, progress); };
}

// The returned index is a position in the list, so it shifts down when a camera with a lower index
// is removed. A null name is stored as empty and replaced by PrepareCameras.
uint32_t OcclusionCullOperation::AddCamera(const OcclusionCamera& camera, const char* name) {
  _cameras.push_back(CameraEntry{camera, name ? std::string(name) : std::string()});
  return static_cast<uint32_t>(_cameras.size() - 1);
}

// After a camera-based run this gives the repaired plane distances, not necessarily the ones
// passed to AddCamera. The output argument is untouched when the index is out of range.
bool OcclusionCullOperation::GetCamera(uint32_t index, OcclusionCamera& camera) const {
  if (index >= _cameras.size()) return false;
  camera = _cameras[index].Camera;
  return true;
}

bool OcclusionCullOperation::RemoveCamera(uint32_t index) {
  if (index >= _cameras.size()) return false;
  // Later cameras move down one place, so indices above this one that the caller still holds must
  // be reduced by one.
  _cameras.erase(_cameras.begin() + index);
  return true;
}

bool OcclusionCullOperation::PrepareCameras(const MeshvaneBoundingBox<float>& bounds) {
  // Bounds with min above max stand for a mesh without extent to measure; the radius and far side
  // are then 0 and the fixed far limit applies alone.
  const bool hasBounds = bounds.min.x <= bounds.max.x;
  const Vec3f centre = (bounds.min + bounds.max) * 0.5f;
  const float radius = hasBounds ? 0.5f * (bounds.max - bounds.min).Length() : 0.0f;
  for (size_t i = 0; i < _cameras.size(); ++i) {
    CameraEntry& entry = _cameras[i];
    if (entry.Name.empty()) {
      char name[32];
      // The number is the camera's position at its first prepared run. The name is stored, so it
      // stays the same even if earlier cameras are removed later.
      snprintf(name, sizeof(name), "UnnamedCamera_%i", static_cast<int>(i));
      entry.Name = name;
    }
    OcclusionCamera& camera = entry.Camera;
    if (camera.NearPlaneDistance < 0.0f) {
      LogWarning("Camera='%s' with invalid near plane distance=%f, setting to 0.0", entry.Name.c_str(),
                 camera.NearPlaneDistance);
      camera.NearPlaneDistance = 0.0f;
    }
    // In double: a far side beyond the float range saturates rather than overflowing.
    const double farSide = hasBounds ? (camera.Position - centre).Length() + double(radius) : 0.0;
    // A camera 400000 from the centre of a mesh of radius 100000 may reach 500000, while one 10
    // units from a mesh of radius 5 is held to 250000.
    const float limit = float(std::min(std::max(double(kMaxFarPlaneDistance), farSide), double(FLT_MAX)));
    if (camera.FarPlaneDistance > limit) {
      LogWarning("Camera='%s' with invalid far plane distance=%f, setting to %f", entry.Name.c_str(),
                 camera.FarPlaneDistance, limit);
      camera.FarPlaneDistance = limit;
    }
  }
  // A camera that cannot be cast would see nothing, and every face would be culled.
  for (const CameraEntry& entry : _cameras) {
    // This is a second pass so that each camera is judged with its repaired planes. One bad camera
    // refuses the whole run.
    const std::string fault = DescribeUncastableCamera(entry.Camera);
    if (!fault.empty()) {
      LogError("Camera='%s' cannot be cast: %s.", entry.Name.c_str(), fault.c_str());
      return false;
    }
  }
  return true;
}

// The checks go from the mesh to the settings, and each failure logs its own line. The bounds are
// filled only once the mesh has passed, so the caller must not read them after an early refusal.
bool OcclusionCullOperation::CheckRun(const IMeshvaneMesh* input, const IMeshvaneMesh* output,
                                      const OcclusionCullSettings& settings, MeshvaneBoundingBox<float>& bounds) {
  if (input == nullptr || output == nullptr) {
    LogError("Input/output mesh pointer is null.");
    return false;
  }
  const MeshvaneMesh& source = *MeshvaneMesh::Cast(input);
  if (!source.IsValidWithFlags(kInputChecks)) {
    LogError("Invalid input mesh indices or face data.");
    return false;
  }
  // Non-finite positions make the bounds non-finite, every ray misses and every face would go.
  if (!source.IsValidWithFlags(IsValidFlags::CheckNaNPositions | IsValidFlags::Silent)) {
    LogError("Input mesh has non-finite vertex positions.");
    return false;
  }
  const bool cameraBased = settings.Mode == kCameraBased;
  if (cameraBased && _cameras.empty()) {
    LogError("Mode is 'CameraBased' is enabled but no cameras available.");
    return false;
  }
  // An empty array is the case left to refuse here, because kInputChecks has already rejected face
  // arrays of the wrong length.
  if (settings.CullingStrategy == kSubMeshes && source.FaceSubMeshIndices.empty()) {
    LogError("Culling strategy is set to 'SubMeshByFaceSubMeshIndices' but no FaceSubmeshIndices in input mesh.");
    return false;
  }
  const uint32_t action = settings.HiddenFaceAction;
  // Removal and black marking do not read HiddenFaceValue, so a non-finite value is accepted with
  // them.
  if ((action == kWriteWeights || action == kMarkByValue) && !IsFiniteFloat(settings.HiddenFaceValue)) {
    LogError("Invalid HiddenFaceValue=%f: the value written for hidden faces must be finite.",
             settings.HiddenFaceValue);
    return false;
  }
  source.CalculateBoundingBox(bounds);
  // A camera run ends its checks here; the automatic view resolution and rotation are not looked
  // at and may hold anything.
  if (cameraBased) return PrepareCameras(bounds);
  if (settings.AutomaticViewResolution < 2) {
    LogError("Invalid AutomaticViewResolution=%u (at least 2 needed).", settings.AutomaticViewResolution);
    return false;
  }
  const MeshvaneQuaternion& q = settings.AutomaticViewRotation;
  const bool finite = IsFiniteFloat(q.x) && IsFiniteFloat(q.y) && IsFiniteFloat(q.z) && IsFiniteFloat(q.w);
  // The rotation need not have unit length to pass; what is refused is a component that is not
  // finite, or all four being zero, which describes no rotation.
  if (!finite || (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f)) {
    LogError("Invalid AutomaticViewRotation=(%f, %f, %f, %f): not finite or zero.", q.x, q.y, q.z, q.w);
    return false;
  }
  return true;
}

// RingCount must be set before this call, since it decides whether the adjacency is built. The
// tree and normals come first because the context filled afterwards points at them.
void OcclusionCullOperation::PrepareViewInputs(const MeshvaneMesh& source, const OcclusionCullSettings& settings,
                                               float radius, ViewInputs& inputs, const ReportFunction& report) {
  Stopwatch phase;
  inputs.Tree.Build();
  report(0.05f);

  if (inputs.RingCount > 0) source.GetFaceAdjacencyMap(inputs.FaceAdjacency, 0);
  std::vector<float> faceAreas;
  source.CalculateFaceNormals(inputs.FaceNormals, faceAreas, kDegenerateFaceNormal);
  report(0.1f);
  _statistics.treeSeconds = phase.Seconds();
  phase.Restart();

  const bool cameraBased = settings.Mode == kCameraBased;
  OcclusionViewContext& context = inputs.Context;
  context.IgnoreBackFaces = settings.IgnoreBackFaces;
  context.CastReflectionRays = !cameraBased && _castReflectionRays;
  // Without material data there is no opacity to look up, so every hit surface counts as solid.
  context.TestOpacity = _materialData != nullptr;
  context.TexCoordChannel = 0;
  context.OpacityCutoff = settings.OpacityCutoff;
  context.Radius = radius;
  // The context keeps plain pointers to the source mesh and to members of inputs. Both must stay
  // alive, in place and unchanged until the last view task has finished.
  context.Mesh = &source;
  context.FaceNormals = &inputs.FaceNormals;
  context.SpatialQuery = &inputs.Tree;
  context.MaterialData = static_cast<const MeshvaneMaterialData*>(_materialData);
  // Automatic views never write images.
  if (cameraBased && settings.DebugImageDirectory && settings.DebugImageDirectory[0] != '\0') {
    context.DebugDirectory = settings.DebugImageDirectory;
    // A separator is added if needed so that file names can be appended directly: "out" becomes
    // "out/", while "out/" stays as it is.
    const char last = context.DebugDirectory.back();
    if (last != '/' && last != '\\') context.DebugDirectory += '/';
  }
  context.HitObserver = _hitObserver;
  // The views' ray tree is built here: part of the tree phase.
  context.Prepare();
  _statistics.treeSeconds += phase.Seconds();
}

void OcclusionCullOperation::CollectViews(const OcclusionCullSettings& settings, const MeshvaneVector3<float>& centre,
                                          float radius, std::vector<OcclusionCamera>& views,
                                          std::vector<std::string>& viewNames) {
  if (settings.Mode == kCameraBased) {
    for (const CameraEntry& entry : _cameras) {
      views.push_back(entry.Camera);
      viewNames.push_back(entry.Name);
    }
    return;
  }
  const OcclusionCullSettings& s = settings;
  // A count set by the operation that owns this cull wins over the settings; pitch and yaw fall
  // back separately, so one can be fixed while the other follows the density.
  const uint32_t pitchCount = _automaticViewPitchCount ? _automaticViewPitchCount : GetAutomaticViewCount(s);
  const uint32_t yawCount = _automaticViewYawCount ? _automaticViewYawCount : GetAutomaticViewCount(s);
  ForEachAutomaticView(pitchCount, yawCount, s.AutomaticViewRotation, centre, radius, s.AutomaticViewResolution,
                       _renderedViewDirections, [&](uint32_t i, uint32_t j, const OcclusionCamera& camera) {
                         views.push_back(camera);
                         viewNames.push_back("AutomaticView_" + std::to_string(i) + "_" + std::to_string(j));
                       });
}

void OcclusionCullOperation::RunVisibilityTasks(const OcclusionViewContext& context,
                                                const std::vector<OcclusionCamera>& views,
                                                const std::vector<std::string>& viewNames,
                                                uint32_t hemisphereTaskCount, VisibleFaceSet& visible,
                                                const ReportFunction& report) {
  const uint32_t faceCount = context.Mesh->GetFaceCount();
  // The division rounds down and the last task takes the remainder: 100 faces in 24 tasks give 4
  // each for the first 23 and 8 for the last. With 10 faces the first 23 ranges are empty and the
  // last covers all 10.
  const uint32_t facesPerTask = hemisphereTaskCount ? faceCount / hemisphereTaskCount : 0;
  const uint32_t totalTasks = static_cast<uint32_t>(views.size()) + hemisphereTaskCount;
  uint32_t finishedTasks = 0;
  // Formed in double and rounded once, so the last task's value is exactly the 0.9 that follows.
  auto taskPhaseProgress = [&] { return float(0.1 + 0.8 * double(finishedTasks) / double(totalTasks)); };
  auto finishTask = [&](uint64_t viewRays, uint64_t hemisphereRays) {
    // The lock guards the counters and also covers the report, so progress calls from workers come
    // one at a time with rising values; after 2 of 5 tasks it is 0.42. A slow callback holds up
    // the other tasks as they finish.
    std::lock_guard<std::mutex> lock(visible.Mutex);
    _statistics.viewRays += viewRays;
    _statistics.hemisphereRays += hemisphereRays;
    ++finishedTasks;
    report(taskPhaseProgress());
  };
  {
    ParallelTaskGroup group;
    for (size_t v = 0; v < views.size(); ++v) {
      // The index is captured by value because the loop moves on before the task runs; the rest is
      // captured by reference and stays valid until Wait returns. Each task fills its own set, so
      // no lock is held while rays are cast.
      group.Run([&, v] {
        IndexSet seen;
        const uint64_t rays = RenderVisibilityView(context, views[v], seen, viewNames[v]);
        MergeVisibleSet(visible, seen);
        finishTask(rays, 0);
      });
    }
    for (uint32_t k = 0; k < hemisphereTaskCount; ++k) {
      const uint32_t first = k * facesPerTask;
      const uint32_t count = k + 1 == hemisphereTaskCount ? faceCount - first : facesPerTask;
      group.Run([&, first, count] {
        std::vector<uint32_t> seen;
        const uint64_t rays = TestFacesByHemisphereRays(context, first, count, seen);
        MergeVisibleSet(visible, seen);
        finishTask(0, rays);
      });
    }
    // After this no worker touches the seen flags or the statistics, and the caller can read both
    // without the lock.
    group.Wait();
  }
  report(taskPhaseProgress());
  report(0.9f);
}

IndexSet OcclusionCullOperation::CollectCulledFaces(MeshvaneMesh& target, const std::vector<uint8_t>& seen,
                                                    const OcclusionCullSettings& settings,
                                                    const ReportFunction& report) {
  const uint32_t strategy = settings.CullingStrategy;
  // A minimum of 0 acts as 1, so a group with no seen face is culled either way. The per-face
  // strategy does not use this value.
  const uint32_t minimumVisible = std::max(1u, settings.MinimumVisibleFaces);
  IndexSet culled;
  if (strategy == kPerFace) {
    for (uint32_t f = 0; f < seen.size(); ++f)
      if (!seen[f]) culled.Insert(f);
  } else if (strategy == kSubMeshes) {
    culled = CullGroups(target.FaceSubMeshIndices, seen, minimumVisible);
    report(0.95f);
  } else if (strategy == kShells) {
    // Vertices at the same position are joined so that faces split only by duplicated vertices
    // count as one shell. The weld changes the output mesh itself, and matching shell ids with the
    // seen flags relies on the faces keeping their order.
    target.WeldVerticesByDistance(0.0f);
    std::vector<uint32_t> shellIds, shellFaceCounts;
    target.CalculateConnectedFaceComponents(WedgePairMap(), shellIds, shellFaceCounts, 0.0f);
    report(0.925f);
    culled = CullGroups(shellIds, seen, minimumVisible);
    report(0.95f);
  }
  return culled;
}

OcclusionCullResult OcclusionCullOperation::Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                                    const OcclusionCullSettings& settings) {
  OcclusionCullResult result;
  _renderedViewDirections.clear();
  // Statistics and view directions are reset before the checks, so a refused run does not show
  // those of the run before.
  _statistics = OcclusionCullStatistics();
  MeshvaneBoundingBox<float> bounds;
  if (!CheckRun(input, output, settings, bounds)) return result;

  const ReportFunction report = [&](float value) {
    if (_progressCallback) _progressCallback(this, input, output, value);
  };
  const MeshvaneMesh& source = *MeshvaneMesh::Cast(input);
  MeshvaneMesh& target = *MeshvaneMesh::Cast(output);
  const uint32_t faceCount = source.GetFaceCount();
  // A mesh without faces is copied through as a success. It has nothing to cast at, and the ratio
  // at the end would divide by zero.
  if (faceCount == 0) {
    target.CopyFrom(input);
    report(1.0f);
    result.Success = true;
    return result;
  }

  const Vec3f centre = (bounds.min + bounds.max) * 0.5f;
  const float radius = 0.5f * (bounds.max - bounds.min).Length();
  ViewInputs inputs(input);
  // Rings apply to single faces only; with groups, the minimum of visible faces decides instead,
  // and the adjacency map is not built.
  inputs.RingCount = settings.CullingStrategy == kPerFace ? settings.VisibleFaceExpansion : 0;
  PrepareViewInputs(source, settings, radius, inputs, report);

  Stopwatch phase;
  // The views to render: every camera, or the automatic directions with repeats dropped in
  // (pitch, yaw) order before any task starts, so the same pair renders on every run.
  std::vector<OcclusionCamera> views;
  std::vector<std::string> viewNames;
  CollectViews(settings, centre, radius, views, viewNames);
  // The face ranges of the hemisphere tests follow the hardware, not the scheduler, so a machine
  // gives the same ranges (and random points) for any number of workers.
  const uint32_t hemisphereTaskCount = settings.Mode == kCameraBased ? 0 : 3 * GetHardwareThreadCount();
  VisibleFaceSet visible;
  visible.Seen.assign(faceCount, 0);
  RunVisibilityTasks(inputs.Context, views, viewNames, hemisphereTaskCount, visible, report);
  _statistics.taskSeconds = phase.Seconds();
  phase.Restart();

  // Rings grow once from every face seen, so they do not depend on the order of the merges.
  if (inputs.RingCount > 0) GrowVisibleRings(visible.Seen, inputs.FaceAdjacency, inputs.RingCount);
  // The copy waits until the views and rings are done, because output may be the input mesh and
  // the context reads it. From here on the work is on target alone.
  target.CopyFrom(input);
  const IndexSet culled = CollectCulledFaces(target, visible.Seen, settings, report);
  switch (settings.HiddenFaceAction) {
    case kRemove: RemoveCulledFaces(target, culled); break;
    case kMarkBlack: MarkCulledFaces(target, culled, MeshvaneColorRGBA<float>(0.0f, 0.0f, 0.0f, 1.0f)); break;
    case kMarkByValue: MarkCulledFaces(target, culled, HiddenValueColor(settings.HiddenFaceValue)); break;
    case kWriteWeights: WriteCulledVertexWeights(target, culled, settings.HiddenFaceValue); break;
    default: break;
  }
  _statistics.cullSeconds = phase.Seconds();
  report(1.0f);
  result.Success = true;
  // The count covers marked and weighted faces as well as removed ones. The ratio uses the face
  // count taken before the cull, which matters when input and output are one mesh: 250 culled of
  // 1000 gives 0.25, though 750 faces remain after removal.
  result.CulledFaceCount = static_cast<uint32_t>(culled.Size());
  result.CulledFaceRatio = float(result.CulledFaceCount) / float(faceCount);
  return result;
}

}  // namespace Meshvane
