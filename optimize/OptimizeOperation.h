// The polygon-reduction operation. Execute checks its arguments, runs the optional repair and
// weighting passes on a working copy of the input, measures the mesh, chooses the build scale all
// decimation works in, and hands over to the decimation road of the strategy.
#pragma once

#include <cstdint>
#include <functional>

#include "Meshvane.h"
#include "optimize/MeshBuildParameters.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {

class MeshvaneMesh;
class PositionOnlyDecimation;
struct SmartOptimizerState;
struct SmartPassDriver;

// The bounding radius a decimation under these settings scales its mesh to, whose units its own
// figures are fixed in: 250 for strategy 4 with NormalizeMeshScale, otherwise 200. (A debug hook
// that keeps the mesh's own scale is not taken into account.)
double DecimationBuildRadius(const OptimizeSettings& settings);

class OptimizeOperation final : public IOptimizeOperation {
 public:
  using ProgressCallback = std::function<void(IOptimizeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float,
                                              unsigned, unsigned)>;

  explicit OptimizeOperation(IMeshvane* host) : _host(host) {}
  ~OptimizeOperation() override = default;

  void SetProgressCallback(OptimizeProgressCallback callback) override;
  OptimizeResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output, const OptimizeSettings& settings) override;

  // Execute after its checks of the arguments: the passes, the measurement and the decimation road.
  OptimizeResult Decimate(const IMeshvaneMesh* input, IMeshvaneMesh* output, const OptimizeSettings& settings);

  // A successful result more than 10 % above its target (without a deviation bound, which may stop
  // a run anywhere above it) says so in the log, with the refusal that held the last edges.
  void ReportTargetMissed(uint32_t target, const IMeshvaneMesh* output, const OptimizeSettings& settings) const;

  // The repair and weighting passes before decimation (skeleton, t-junctions, weld, feature
  // weights), on `working`, an empty mesh that becomes the working copy when a pass needs one.
  // Returns the mesh the decimation road reads: the working copy when it exists and has a face,
  // else the input. `settings` is the operation's own copy, which the passes adjust.
  const IMeshvaneMesh* PrepareDecimationInput(const IMeshvaneMesh* input, MeshvaneMesh& working,
                                              OptimizeSettings& settings);

  // One decimation from mesh to output; the deviation is written in mesh units. The position-only
  // instance is the road of strategy 2. False (logged, the output as it was) when a setting is
  // refused.
  template <class Decimator>
  bool DecimateMesh(const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                    const OptimizeSettings& settings, const MeshBuildParameters& parameters);

  // The same for a template decimator (MeshDecimation<N, AttributeAware>), under a smart strategy
  // when `state` is set. Without a state the deviation is in mesh units and the output gets its
  // final normals and tangents; with one the deviation stays in build units and both are left to
  // FinishOutputMesh. Defined in optimize/DecimationDriverImpl.h, instantiated once per N and
  // variant (optimize/instances/).
  template <class Decimator>
  bool DecimateMesh(const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                    const OptimizeSettings& settings, const MeshBuildParameters& parameters,
                    SmartOptimizerState* state);

  // The body every template decimator's driver shares: `decimator` is freshly constructed.
  bool DecimateWith(MeshDecimationBase& decimator, const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                    const OptimizeSettings& settings, const MeshBuildParameters& parameters,
                    SmartOptimizerState* state);

  // The road of every strategy but 2 for a mesh of N decimation attributes (the dispatcher of N,
  // optimize/DecimationDrivers.h); false (logged) when no road ran.
  bool DispatchStrategy(uint32_t attributeCount, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                        const MeshBuildParameters& parameters, const OptimizeSettings& settings, OptimizeResult& result);

  // The end of a smart strategy: the deviation in mesh units, final normals and tangents.
  void FinishOutputMesh(IMeshvaneMesh* output, const OptimizeSettings& settings, float* deviation,
                        const SmartOptimizerState& state);

  // The smart strategies over the passes of one driver instance (optimize/SmartStrategies.h).
  // At the top of a run they build the result aside and hand it to the output only when it is
  // complete; the iterative strategy as the staged strategy's stage (callerState set) works on
  // the staged strategy's mesh. False (logged) when a pass was refused.
  bool RunSmartStaged(const SmartPassDriver& driver, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                      float* deviation, const OptimizeSettings& settings, const MeshBuildParameters& parameters);
  bool RunSmartIterative(const SmartPassDriver& driver, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                         float* deviation, const OptimizeSettings& settings, const MeshBuildParameters& parameters,
                         SmartOptimizerState* callerState);

  IOptimizerDebugHook* GetDebugHook() const;

  // Nanoseconds on a steady clock: the iterative strategy's time rule reads it.
  static int64_t SteadyClockNanoseconds();
  std::function<int64_t()> _clock = SteadyClockNanoseconds;

  // Set by the allocator, the one-call optimization and embedding operations; the host reaches
  // only the progress callback.
  ProgressCallback _progressCallback;
  IMeshvane* _host = nullptr;
  // Wedges of opposite-facing faces stay apart, and the output's non-manifold vertices are split.
  bool _separateBackToBackFaces = true;
  bool _weightFaceQuadricsByArea = true;
  // Live faces per material are counted for _stopPredicate.
  bool _countMaterialFaces = false;
  MeshDecimationBase::StopPredicate _stopPredicate;
  double _flipThresholdOverride = 0.0;
  bool _overrideFlipThreshold = false;
  // Every collapse keeps a 2-manifold one (the remeshing's surfaces are closed 2-manifolds).
  bool _keepManifold = false;
  // When above 0, the most faces a collapse may leave around a vertex.
  uint32_t _maximumVertexFaces = 0;
  // Degenerate and duplicate faces are dropped from the decimator's input.
  bool _removeDegenerateFaces = true;
  // The refusal that held the last decimator run's remaining edges most often (Count: none yet),
  // named in the log when a result stays far above its target.
  CollapseRefusal _lastHoldingRefusal = CollapseRefusal::Count;
  // Off for the library's own passes, which read the face count they reach.
  bool _reportTargetMissed = true;
};

template <>
bool OptimizeOperation::DecimateMesh<PositionOnlyDecimation>(const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                                                             float* deviation, const OptimizeSettings& settings,
                                                             const MeshBuildParameters& parameters);

}  // namespace Meshvane
