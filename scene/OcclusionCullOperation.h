// The occlusion cull operation: finds the faces of a mesh that no host camera, or no automatic view
// and hemisphere ray test, sees, and removes or marks them by face, sub-mesh or connected shell.
//
// The mesh merge and the remeshing build one on their own stack and call Execute with one mesh as
// input and output; the view counts, the mirrored rays and the hit observer are theirs to set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshGeometryTypes.h"
#include "meshops/MeshSpatialQuery.h"
#include "scene/VisibilityViews.h"

namespace Meshvane {

// What the last Execute did, for benchmarks.
struct OcclusionCullStatistics {
  double treeSeconds = 0.0;   // bounds, tree, adjacency and face normals
  double taskSeconds = 0.0;   // the views and hemisphere tests, which run together
  double cullSeconds = 0.0;   // rings, the output copy, the culled set and the action
  uint64_t viewRays = 0;      // pixel rays and mirrored rays
  uint64_t hemisphereRays = 0;
};

class OcclusionCullOperation final : public IOcclusionCullOperation {
 public:
  using ProgressFunction = std::function<void(IOcclusionCullOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float)>;

  explicit OcclusionCullOperation(IMeshvane* host) : _host(host) {}
  ~OcclusionCullOperation() override = default;

  void SetMaterialData(IMeshvaneMaterialData* materialData) override { _materialData = materialData; }
  void SetProgressCallback(OcclusionCullProgressCallback callback) override;
  uint32_t AddCamera(const OcclusionCamera& camera, const char* name) override;
  bool GetCamera(uint32_t index, OcclusionCamera& camera) const override;
  bool RemoveCamera(uint32_t index) override;
  uint32_t GetCameraCount() const override { return static_cast<uint32_t>(_cameras.size()); }
  void RemoveAllCameras() override { _cameras.clear(); }
  OcclusionCullResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                              const OcclusionCullSettings& settings) override;

  // ---- for the operations that run a cull on their own stack ----

  // Rotation steps of the automatic views about X (pitch) and Y (yaw); 0 takes the count of the
  // settings' density. Both 0 at construction.
  void SetAutomaticViewCounts(uint32_t pitchCount, uint32_t yawCount) {
    _automaticViewPitchCount = pitchCount;
    _automaticViewYawCount = yawCount;
  }
  // Automatic mode: one mirrored ray after every pixel hit (on at construction).
  void SetCastReflectionRays(bool cast) { _castReflectionRays = cast; }
  // Receives every pixel ray hit of every view. It is called from the worker threads of the view
  // phase without any lock, several at once: the observer must be safe for concurrent calls.
  void SetHitObserver(OcclusionHitObserver observer) { _hitObserver = std::move(observer); }
  // A progress function in place of the host's callback (empty for none).
  void SetProgressFunction(ProgressFunction progress) { _progressCallback = std::move(progress); }

  IMeshvane* GetHost() const { return _host; }
  // The directions of the automatic views that the last Execute rendered, in (pitch, yaw) order.
  const std::vector<MeshvaneVector3<float>>& GetRenderedViewDirections() const { return _renderedViewDirections; }
  const OcclusionCullStatistics& GetLastStatistics() const { return _statistics; }

 private:
  struct CameraEntry {
    OcclusionCamera Camera;
    std::string Name;
  };

  using ReportFunction = std::function<void(float)>;

  // The input's box tree, face data and the context every view reads, for one Execute.
  struct ViewInputs {
    explicit ViewInputs(const IMeshvaneMesh* input) : Tree(input) {}
    MeshSpatialQuery Tree;
    uint32_t RingCount = 0;  // rings of neighbours kept around seen faces (PerFace only)
    IndexMultimap FaceAdjacency;  // faces sharing a vertex, built only for rings
    std::vector<MeshvaneVector3<float>> FaceNormals;
    OcclusionViewContext Context;
  };

  // Names unnamed cameras and repairs out-of-range planes, with a warning each (a far plane beyond
  // 250000 and beyond the far side of the mesh's bounds goes back to the larger of the two); then
  // false, with an error line naming the camera, when one cannot be cast.
  bool PrepareCameras(const MeshvaneBoundingBox<float>& bounds);

  // The phases of Execute, in order.
  // Refuses what cannot run, with its error line, and gives the input's bounds (the cameras are
  // prepared against them).
  bool CheckRun(const IMeshvaneMesh* input, const IMeshvaneMesh* output, const OcclusionCullSettings& settings,
                MeshvaneBoundingBox<float>& bounds);
  // Builds the trees, the adjacency for rings and the face normals, and fills the views' context.
  void PrepareViewInputs(const MeshvaneMesh& source, const OcclusionCullSettings& settings, float radius,
                         ViewInputs& inputs, const ReportFunction& report);
  // Every camera, or the automatic views with repeated directions dropped.
  void CollectViews(const OcclusionCullSettings& settings, const MeshvaneVector3<float>& centre, float radius,
                    std::vector<OcclusionCamera>& views, std::vector<std::string>& viewNames);
  // Renders the views and runs the hemisphere tests as tasks, each merging what it saw.
  void RunVisibilityTasks(const OcclusionViewContext& context, const std::vector<OcclusionCamera>& views,
                          const std::vector<std::string>& viewNames, uint32_t hemisphereTaskCount,
                          VisibleFaceSet& visible, const ReportFunction& report);
  // The faces to cull by the strategy; the shell strategy welds the target first.
  IndexSet CollectCulledFaces(MeshvaneMesh& target, const std::vector<uint8_t>& seen,
                              const OcclusionCullSettings& settings, const ReportFunction& report);

  uint32_t _automaticViewPitchCount = 0;
  uint32_t _automaticViewYawCount = 0;
  bool _castReflectionRays = true;
  IMeshvane* _host = nullptr;
  OcclusionHitObserver _hitObserver;
  std::vector<CameraEntry> _cameras;
  IMeshvaneMaterialData* _materialData = nullptr;
  ProgressFunction _progressCallback;
  std::vector<MeshvaneVector3<float>> _renderedViewDirections;
  OcclusionCullStatistics _statistics;
};

}  // namespace Meshvane
