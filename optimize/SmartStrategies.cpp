// The staged and iterative smart strategies, one body each for every attribute count and variant.
//
// Units: the driver's deviations, the state's AccumulatedError and the deviation bound L are in
// build units throughout; FinishOutputMesh turns the run's sum into mesh units once, at the top of
// the run. The weld threshold K is in mesh units (it is compared with the bounding radius and
// handed to the weld) and enters the sum scaled into build units.
#include "optimize/SmartStrategies.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <vector>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/Welding.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/ImportanceMappers.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/SurfaceDeparture.h"
#include "optimize/VertexAttributeLayout.h"

namespace Meshvane {
namespace {

constexpr float kGeometricHardAngle = 80.0f;
// First-pass face budget: 2000 faces, 4000 above 10000, or a tenth of the faces when more.
constexpr uint32_t kSmallFaceBudget = 2000;
constexpr uint32_t kLargeFaceBudget = 4000;
constexpr uint32_t kLargeBudgetFaceCount = 10000;
constexpr float kBudgetRatio = 0.1f;
constexpr float kSmallestSecondPassBound = 1e-6f;
constexpr uint32_t kStagedRepeats = 4;
// The iterative strategy.
constexpr uint32_t kIterationLimit = 500;
constexpr uint32_t kFirstUnprotectedIteration = 497;
constexpr float kIterationDeviation = 25.0f;
constexpr uint32_t kIterativeFaceMinimum = 15000;
constexpr double kIterativeBorderCollapseLimit = 25.0;
constexpr double kIterativeBorderWeight = 10.0;
constexpr double kSmallestIterativeBorderWeight = 5.0;
constexpr uint32_t kTargetMargin = 10;  // faces above the target that call for the iterative stage
// The weld schedule and its time rule.
constexpr uint32_t kWeldRestartAttempts = 32;
constexpr uint32_t kWeldRetries = 64;
constexpr uint32_t kAreaWeightedWeldAttempts = 50;
constexpr float kWeldFallbackMilliseconds = 60000.0f;
constexpr uint32_t kWeldFallbackWelds = 20;
// How far, in weld thresholds, a weld may move the surface before it counts as taking surface away.
constexpr double kWeldMoveShare = 4.0;
// A later result of the staged strategy counts as worse than its first attempt at the target when
// it lies more than half as far again from the input: closer to the target, a result may be that
// much further away (a real building went from 1019 faces at 4.9 % of its diagonal to 277 at
// 5.5 %, for a target of 271), but not the 2 to 5 times of a pass that traded a part of the
// shape for faces. Below a share of the diagonal the two differ by rounding alone.
constexpr double kWorseDepartureShare = 1.5;
constexpr double kDepartureTolerance = 1e-5;

uint32_t FaceCount(const IMeshvaneMesh* mesh) { return MeshvaneMesh::Cast(mesh)->GetFaceCount(); }

uint32_t FaceBudgetBase(uint32_t faceCount) {
  return faceCount > kLargeBudgetFaceCount ? kLargeFaceBudget : kSmallFaceBudget;
}

uint32_t FaceBudget(uint32_t faceCount) {
  return std::max(FaceBudgetBase(faceCount), static_cast<uint32_t>(static_cast<float>(faceCount) * kBudgetRatio));
}

// Whether the pass that wrote `mesh` met the run's target: at or below it, or stopped by its
// decimator one collapse above it (a pass that aimed at a larger budget met nothing).
bool MetTarget(const IMeshvaneMesh* mesh, uint32_t target, const SmartOptimizerState& state) {
  return FaceCount(mesh) <= target || (state.PassReachedTarget && state.PassTargetFaceCount <= target);
}

float ToBuildUnits(float value, const MeshBuildParameters& parameters) {
  return static_cast<float>(static_cast<double>(value) * parameters.meshBuildScaleFactor);
}

// The result of the staged strategy's first pass towards its target, held while later passes try
// to get nearer the target. Those passes relax what keeps the shape (seams, weights, welds), so
// when the result they leave lies clearly further from the input than the first pass's, the first
// pass's result is put back: the strategy never ends far worse than its own first attempt.
class FirstPassResult {
 public:
  explicit FirstPassResult(const IMeshvaneMesh* source) : _source(*MeshvaneMesh::Cast(source)) {}

  // Holds `result` when it reduced the source at all: a first pass that removed nothing is no
  // attempt to fall back to, and the later passes are then the strategy's first real one.
  void Keep(const IMeshvaneMesh* result, float deviation) {
    if (FaceCount(result) >= _source.GetFaceCount()) return;
    _result.CopyFrom(result);
    _deviation = deviation;
    _held = true;
  }
  bool Held() const { return _held; }

  // Puts the held result back into `result` (and its deviation into `deviation`) when `result` lies
  // clearly further from the source; returns whether it did.
  bool RestoreWhenCloser(IMeshvaneMesh* result, float& deviation) {
    if (!_held) return false;
    MeshvaneMesh& later = *MeshvaneMesh::Cast(result);
    if (_departure < 0.0) _departure = LargestSurfaceDeparture(_source, _result);
    MeshvaneBoundingBox<float> box;
    _source.CalculateBoundingBox(box);
    const double tolerance = kDepartureTolerance * static_cast<double>((box.max - box.min).Length());
    if (!(LargestSurfaceDeparture(_source, later) > std::max(kWorseDepartureShare * _departure, _departure + tolerance)))
      return false;
    later.CopyFrom(&_result);
    deviation = _deviation;
    return true;
  }

 private:
  const MeshvaneMesh& _source;
  MeshvaneMesh _result;
  float _deviation = 0.0f;
  double _departure = -1.0;
  bool _held = false;
};

// A pass copy of the run's settings: normals are finished once, at the end of the run.
OptimizeSettings PassSettings(const OptimizeSettings& run, uint32_t target) {
  OptimizeSettings pass = run;
  pass.RecalculateNormals = false;
  pass.TargetTriangleCount = target;
  return pass;
}

// The staged strategy up to its finished output, written into `output`; the deviation stays in
// build units for the caller. `target` receives the run's target.
bool RunStagedPasses(OptimizeOperation& operation, const SmartPassDriver& driver, const IMeshvaneMesh* mesh,
                     IMeshvaneMesh* output, float* deviation, const OptimizeSettings& settings,
                     const MeshBuildParameters& parameters, uint32_t& target) {
  OptimizeSettings run = settings;
  // The host gives the bound in mesh units when the mesh is normalised or the screen size gave it
  // (see Execute), otherwise in the units of the mesh scaled by its MeshScaleFactor; the passes
  // take it in build units either way.
  const bool meshUnits = run.NormalizeMeshScale || run.ScreenSizeInPixels != 0;
  float bound = static_cast<float>(static_cast<double>(run.MaximumDeviation) * parameters.meshBuildScaleFactor /
                                   (meshUnits ? 1.0 : static_cast<double>(run.MeshScaleFactor)));
  run.MaximumDeviation = bound;
  const uint32_t faceCount = FaceCount(mesh);
  const uint32_t budget = FaceBudget(faceCount);
  const bool budgeted = faceCount >= FaceBudgetBase(faceCount);

  const IOptimizerDebugHook* hook = operation.GetDebugHook();
  SmartOptimizerState state;
  state.MaximumRepeats = kStagedRepeats;
  state.SteppingEnabled = true;
  state.ReportRemovedFaces = true;
  state.AttributePresence = GetVertexAttributePresence(mesh);
  state.BuildParameters = &parameters;
  state.RunInput = mesh;
  state.BorderWeight =
      hook && hook->stagedBorderWeight != -1.0 ? hook->stagedBorderWeight : MapBorderImportanceToWeight(run);
  state.SeamMoveLimit = hook && hook->stagedSeamMoveLimit != -1.0 ? hook->stagedSeamMoveLimit : -1.0;
  state.StartFaceCount = faceCount;
  target = ComputeTargetFaceCount(faceCount, run);
  state.TargetFaceCount = target;

  // First pass, towards the budget on a large mesh; without a budget a zero count keeps the
  // ratio's target.
  OptimizeSettings pass = run;
  pass.RecalculateNormals = false;
  if (budgeted) pass.TargetTriangleCount = std::max(target, budget);
  float passDeviation = 0.0f;
  if (!driver.RunPass(mesh, output, &passDeviation, pass, state)) return false;
  state.AccumulatedError = passDeviation;

  if (!MetTarget(output, target, state)) {
    // Without a bound the first pass stopped only where every collapse left was refused; the
    // later passes rebuild their error measure from the reduced mesh and no longer see the input,
    // so their result is held against the first pass's. A first pass that aimed at a larger
    // budget is a step on the way, not an attempt at the target: then the second pass's result
    // is the one the iterative stage is held against. With a bound every pass keeps within it.
    FirstPassResult firstAttempt(mesh);
    const bool guarded = bound <= 0.0f;
    if (guarded && (!budgeted || budget <= target)) firstAttempt.Keep(output, state.AccumulatedError);
    state.ReportRemovedFaces = false;
    pass = PassSettings(run, target);
    if (bound > 0.0f) pass.MaximumDeviation = std::max(kSmallestSecondPassBound, bound - passDeviation);
    passDeviation = 0.0f;
    if (!driver.RunPass(output, output, &passDeviation, pass, state)) return false;
    state.AccumulatedError += passDeviation;
    const bool restored = firstAttempt.RestoreWhenCloser(output, state.AccumulatedError);
    if (guarded && !firstAttempt.Held()) firstAttempt.Keep(output, state.AccumulatedError);

    if (!restored && !MetTarget(output, target, state) &&
        static_cast<uint64_t>(FaceCount(output)) > static_cast<uint64_t>(target) + kTargetMargin && bound <= 0.0f) {
      // The stage hands back its deviation in build units, so the sum is converted once.
      float stageDeviation = 0.0f;
      if (!driver.RunIterativeStage(output, output, &stageDeviation, PassSettings(run, target), &state))
        return false;
      state.AccumulatedError += stageDeviation;
      firstAttempt.RestoreWhenCloser(output, state.AccumulatedError);
    }
  }
  *deviation = state.AccumulatedError;
  operation.FinishOutputMesh(output, run, deviation, state);
  return true;
}

// The host's skeleton limits on a welded mesh that becomes the output without another pass: the
// weld blends the skin rows of the vertices it merges, and only a driver pass limits them again.
void LimitWeldedSkinWeights(MeshvaneMesh& mesh, const OptimizeSettings& settings) {
  MeshvaneSkinnedVertexData& skin = mesh.SkinnedVertexData;
  const SkeletonOptimizeSettings& limits = settings.SkeletonOptimization;
  if (!skin.IsInitialized() || (limits.MaximumInfluencesPerVertex == 0 && !(limits.MinimumInfluenceWeight > 0.0f)))
    return;
  DecimationSkinningData rows;
  const uint32_t vertexCount = mesh.GetVertexCount();
  if (!BuildDecimatorSkinRows(skin, vertexCount, settings.Skeleton, rows)) return;
  std::vector<uint32_t> identity(vertexCount);
  std::iota(identity.begin(), identity.end(), 0u);
  MeshvaneSkinnedVertexData limited;
  WriteOutputSkinWeights(rows, identity, vertexCount, skin.InfluencesPerVertex, limits, limited);
  skin = std::move(limited);
}

// Welds W once as the schedule says; the map, shells and seam wedges are built once and shared by
// the retries. Returns the vertices merged.
uint32_t WeldWorkingMesh(MeshvaneMesh& working, SmartOptimizerState& state, float& threshold,
                         const MeshBuildParameters& parameters) {
  WeldPreparation preparation;
  PrepareWeld(working, true, preparation);
  const uint32_t merged =
      RunSmartWeldSchedule(state, threshold, parameters.meshBuildScaleFactor, [&](const WeldSettings& weld) {
        return WeldVerticesCore(working, weld, preparation.WedgeShellIds, preparation.SeamWedges);
      });
  if (merged > 0) {
    working.RemoveDegenerateFaces(0.0f);
    ++state.SuccessfulWelds;
  }
  return merged;
}

// What the iterative strategy settles before its first pass: the run's settings with the bound in
// build units, the target, the first-pass budget and the shape of the run.
struct IterativePlan {
  OptimizeSettings run;
  float bound = 0.0f;  // build units; 0 none
  uint32_t faceCount = 0;
  uint32_t budget = 0;
  uint32_t target = 0;
  bool bounded = false;
  // A bound within one iteration's deviation: one pass under it, nothing relaxed.
  bool single = false;
  bool budgeted = false;
};

IterativePlan PlanIterativeRun(const OptimizeOperation& operation, const IMeshvaneMesh* mesh,
                               const OptimizeSettings& settings, const MeshBuildParameters& parameters) {
  IterativePlan plan;
  plan.run = settings;
  // Under the staged strategy the bound is in build units already.
  plan.bound = plan.run.MaximumDeviation;
  if (plan.run.AlgorithmStrategy != static_cast<uint32_t>(OptimizeAlgorithmStrategy::SmartStaged)) {
    plan.bound = ToBuildUnits(plan.bound, parameters);
    plan.run.MaximumDeviation = plan.bound;
  }
  plan.faceCount = FaceCount(mesh);
  plan.budget = FaceBudget(plan.faceCount);
  plan.target = ComputeTargetFaceCount(plan.faceCount, plan.run);
  plan.bounded = plan.bound > 0.0f;
  plan.single = plan.bounded && plan.bound <= kIterationDeviation;
  const IOptimizerDebugHook* hook = operation.GetDebugHook();
  plan.budgeted = (hook == nullptr || hook->budgetedFirstPass) && !plan.single &&
                  plan.faceCount >= FaceBudgetBase(plan.faceCount);
  return plan;
}

// The smart state of an iterative run; as the staged strategy's stage it continues the caller's
// progress range and removed-face reporting.
void InitializeIterativeState(SmartOptimizerState& state, const IterativePlan& plan, const SmartPassDriver& driver,
                              const IMeshvaneMesh* mesh, const MeshBuildParameters& parameters,
                              const SmartOptimizerState* callerState) {
  state.StartFaceCount = callerState ? callerState->StartFaceCount : plan.faceCount;
  state.TargetFaceCount = plan.target;
  state.Iteration = 1;
  state.FaceMinimum = kIterativeFaceMinimum;
  state.MaximumRepeats = kStagedRepeats;
  state.SteppingEnabled = true;
  state.ReleaseSeamsOnStep = !plan.run.PreserveSeams;
  state.BorderCollapseLimit = kIterativeBorderCollapseLimit;
  state.IterationDeviationLimit = kIterationDeviation;
  state.BorderWeight = kIterativeBorderWeight;
  state.SeamMoveLimit = parameters.smartErrorStep;
  state.ReportRemovedFaces = callerState ? callerState->ReportRemovedFaces : true;
  state.AttributePresence = GetVertexAttributePresence(mesh);
  state.BuildParameters = &parameters;
  state.RunInput = callerState && callerState->RunInput ? callerState->RunInput : mesh;
  state.StepCallback = driver.StepCallback;
  if (!plan.run.PreserveBorders) {
    state.BorderCollapseLimit = 0.0;
    state.IterationDeviationLimit = 0.0;
  }
  if (plan.single) {
    state.SteppingEnabled = false;
    state.KeepDeviationBound = true;
    state.FaceMinimum = 0;
  }
}

// The first pass: under the bound when it is a single one, else under one iteration's deviation
// and towards the budget on a large mesh.
bool RunFirstIterativePass(const SmartPassDriver& driver, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                           const IterativePlan& plan, SmartOptimizerState& state) {
  OptimizeSettings pass = plan.run;
  pass.MaximumDeviation = plan.single ? plan.bound : kIterationDeviation;
  pass.RecalculateNormals = false;
  pass.PreserveSeams = !(plan.single && state.ReleaseSeamsOnStep);
  if (plan.budgeted) pass.TargetTriangleCount = std::max(plan.target, plan.budget);
  float passDeviation = 0.0f;
  if (!driver.RunPass(mesh, output, &passDeviation, pass, state)) return false;
  state.AccumulatedError = passDeviation;
  return true;
}

// The iterative strategy's relaxation loop: each iteration relaxes what the last one asked for,
// welds when that is all that is left, and runs a pass on the working mesh W into the result R (the
// output). It ends at the target, at the bound, or after the last iteration.
class RelaxationLoop {
 public:
  RelaxationLoop(OptimizeOperation& operation, const SmartPassDriver& driver, IMeshvaneMesh* output,
                 const IterativePlan& plan, const MeshBuildParameters& parameters, SmartOptimizerState& state)
      : _operation(operation),
        _driver(driver),
        _source(*MeshvaneMesh::Cast(state.RunInput)),
        _plan(plan),
        _run(plan.run),
        _parameters(parameters),
        _state(state),
        _result(*MeshvaneMesh::Cast(output)),
        _working(_result) {
    _vertexWeightsInUse = _run.UseVertexWeights;
    _bordersPreserved = _run.PreserveBorders;
  }

  bool Run() {
    _state.ReportRemovedFaces = false;
    _start = _operation._clock();
    for (_state.Iteration = 1; _state.Iteration <= kIterationLimit; ++_state.Iteration) {
      const uint32_t iteration = _state.Iteration;
      const float elapsed = static_cast<float>(_operation._clock() - _start) / 1000000.0f;
      _state.FirstIterationWithinBudget =
          iteration == 1 && _plan.budgeted && _working.GetFaceCount() <= _plan.budget;
      ReleasePendingConstraint(iteration);
      FallBackBeforeFirstWeld(elapsed);
      const uint32_t merged = WeldWhenPending(iteration);
      if (_weldRefused) break;
      if (!DecimateWorkingMesh(iteration)) return false;
      if (merged > 0) _state.AccumulatedError += static_cast<float>(_threshold * _parameters.meshBuildScaleFactor);
      if (IsDone()) break;
      if (_threshold >= _parameters.boundingRadius && merged == 0) ReleaseEverything();
    }
    return true;
  }

 private:
  // Relaxations, one constraint at a time: seams, vertex weights, shading; only then welds.
  void ReleasePendingConstraint(uint32_t iteration) {
    if (_state.ReleaseSeamsOnStep && !_seamsReleased && (iteration >= 2 || _state.FirstIterationWithinBudget)) {
      if (_run.ShadingImportance > 1) _shadingReleased = true;
      _seamsReleased = true;
      _weldPending = false;
    }
    if (_weldPending && _vertexWeightsInUse && !_working.VertexOptimizerWeights.empty()) {
      _vertexWeightsInUse = false;
      _weldPending = false;
    }
    if (_weldPending && _run.ShadingImportance > 1 && !_shadingReleased) {
      _shadingReleased = true;
      _weldPending = false;
    }
  }

  // A weld phase that keeps merging for a minute goes back to the mesh before the first weld,
  // once: the border-to-border limit never comes back.
  void FallBackBeforeFirstWeld(float elapsed) {
    if (!(_weldPending && elapsed > kWeldFallbackMilliseconds && _state.SuccessfulWelds > kWeldFallbackWelds &&
          _state.BorderCollapseLimit > 0.0 && _state.IterationDeviationLimit > 0.0 &&
          _beforeWeld.GetVertexCount() > 0 && _beforeWeld.GetWedgeCount() > 0))
      return;
    _working = _beforeWeld;
    _beforeWeld.ClearAndReleaseMemory();
    _vertexWeightsInUse = _run.UseVertexWeights;
    _seamsReleased = true;
    _state.BorderCollapseLimit = 0.0;
    _state.IterationDeviationLimit = 0.0;
    _weldPending = false;
  }

  // The weld the last iteration asked for; returns the vertices merged. A weld that leaves fewer
  // faces than the target (it drops the faces its merges flatten, many at once), or that takes
  // surface away, is not taken: the run ends with the result of the pass before it, which is R
  // already.
  uint32_t WeldWhenPending(uint32_t iteration) {
    if (iteration < 2 || !_weldPending) return 0;
    if (_state.WeldAttempts == 0) {
      // The time rule counts from the first weld.
      _start = _operation._clock();
      _beforeWeld = _working;
    }
    _weldPending = false;
    const uint32_t merged = WeldWorkingMesh(_working, _state, _threshold, _parameters);
    if (merged > 0 && (_working.GetFaceCount() < _plan.target || TakesSurfaceAway())) {
      _weldRefused = true;
      return 0;
    }
    return merged;
  }

  // A weld moves each vertex it merges to the mean of its cluster, within the threshold of where it
  // was for a pair; four thresholds leave room for the chains of a weld that closes gaps along a
  // dense region (a displaced sphere's welds move its surface by up to three). A welded mesh
  // further than that from the mesh before the weld (R: the pass that asked for the weld left W as
  // it was) lost surface: a thin part whose sides the weld joined went flat and its faces were
  // dropped. Such a loss is refused when it is larger than all the run has moved so far (R from
  // the run's input): a small plank lost on a building is one more step of a reduction, a slab's
  // pins lost is its shape.
  bool TakesSurfaceAway() const {
    const double moved = LargestSurfaceDeparture(_result, _working);
    if (!(moved > kWeldMoveShare * static_cast<double>(_threshold))) return false;
    return moved > LargestSurfaceDeparture(_source, _result);
  }

  // One pass from W into R while W is above the target, else W itself becomes the result.
  bool DecimateWorkingMesh(uint32_t iteration) {
    const uint32_t target = _plan.target;
    if (_working.GetFaceCount() > target) {
      _state.IterationDeviationLimit = kIterationDeviation;
      _state.BorderWeight =
          std::max(kSmallestIterativeBorderWeight, kIterativeBorderWeight - std::min(iteration - 1, 5u));
      OptimizeSettings pass = PassSettings(
          _run, _plan.budgeted && _working.GetFaceCount() > _plan.budget ? std::max(target, _plan.budget) : target);
      pass.MaximumDeviation = kIterationDeviation;
      pass.UseVertexWeights = _vertexWeightsInUse;
      pass.PreserveSeams = !_seamsReleased;
      pass.PreserveBorders = _bordersPreserved;
      if (_shadingReleased) pass.ShadingImportance = static_cast<uint32_t>(MeshFeatureImportance::Lowest);
      if (iteration >= kFirstUnprotectedIteration) {
        pass.MaximumDeviation = 0.0f;
        pass.PreserveSeams = false;
        pass.PreserveBorders = false;
      }
      float passDeviation = 0.0f;
      if (!_driver.RunPass(&_working, &_result, &passDeviation, pass, _state)) return false;
      _state.AccumulatedError += passDeviation;
    } else if (_working.GetFaceCount() >= 1) {
      _result.CopyFrom(&_working);
      if (_state.SuccessfulWelds > 0) LimitWeldedSkinWeights(_result, _run);
    }
    return true;
  }

  // A pass that made no progress asks for the next constraint to be released; one that did ends
  // the run at the bound or the target, or hands its result on as the next W.
  bool IsDone() {
    const bool met = MetTarget(&_result, _plan.target, _state);
    if (_result.GetFaceCount() == _working.GetFaceCount() && !met) {
      if (_state.ReleaseSeamsOnStep && !_seamsReleased) {
        _seamsReleased = true;
      } else {
        _weldPending = true;
      }
      return false;
    }
    if (_plan.bounded && _state.AccumulatedError >= _plan.bound) return true;
    if (met) return true;
    _working = _result;
    return false;
  }

  // Welding has reached the size of the mesh: nothing is protected any more.
  void ReleaseEverything() {
    _weldPending = false;
    _bordersPreserved = false;
    _seamsReleased = true;
    _state.BorderCollapseLimit = 0.0;
    _state.IterationDeviationLimit = 0.0;
  }

  OptimizeOperation& _operation;
  const SmartPassDriver& _driver;
  const MeshvaneMesh& _source;
  const IterativePlan& _plan;
  const OptimizeSettings& _run;
  const MeshBuildParameters& _parameters;
  SmartOptimizerState& _state;
  MeshvaneMesh& _result;
  MeshvaneMesh _working;
  MeshvaneMesh _beforeWeld;
  int64_t _start = 0;
  float _threshold = 0.0f;
  bool _weldPending = false;
  bool _weldRefused = false;
  bool _seamsReleased = false;
  bool _shadingReleased = false;
  bool _vertexWeightsInUse = false;
  bool _bordersPreserved = false;
};

bool RunIterativePasses(OptimizeOperation& operation, const SmartPassDriver& driver, const IMeshvaneMesh* mesh,
                        IMeshvaneMesh* output, float* deviation, const OptimizeSettings& settings,
                        const MeshBuildParameters& parameters, SmartOptimizerState* callerState, uint32_t& target) {
  const IterativePlan plan = PlanIterativeRun(operation, mesh, settings, parameters);
  target = plan.target;
  SmartOptimizerState state;
  InitializeIterativeState(state, plan, driver, mesh, parameters, callerState);
  if (!RunFirstIterativePass(driver, mesh, output, plan, state)) return false;
  if (!MetTarget(output, plan.target, state) && !plan.single) {
    RelaxationLoop loop(operation, driver, output, plan, parameters, state);
    if (!loop.Run()) return false;
  }
  // As the staged strategy's stage the deviation goes back in build units: the staged strategy
  // adds it to its own sum and converts once. The normals are finished either way.
  float finished = state.AccumulatedError;
  operation.FinishOutputMesh(output, plan.run, &finished, state);
  *deviation = callerState ? state.AccumulatedError : finished;
  return true;
}

// A run from the top: the result is built in a mesh of its own and handed to the output only when
// it is complete, so a run that fails (a refused pass, out of memory, a fatal error) leaves the
// host's output as it was, also when the output is the input. The last progress call passes 1.
bool RunAside(OptimizeOperation& operation, IMeshvaneMesh* output, const MeshBuildParameters& parameters,
              const std::function<bool(IMeshvaneMesh*, uint32_t&)>& passes) {
  MeshvaneMesh result;
  uint32_t target = 0;
  if (!passes(&result, target)) return false;
  MoveIntoOutput(output, result);
  if (operation._progressCallback)
    operation._progressCallback(&operation, parameters.sourceMesh, output, 1.0f, FaceCount(output), target);
  return true;
}

}  // namespace

SmartPassDriver BindSmartPassDriver(OptimizeOperation& operation, const MeshBuildParameters& parameters,
                                    DecimationDriverFunction pass, SmartIterativeFunction stage) {
  SmartPassDriver driver;
  driver.RunPass = [&operation, &parameters, pass](const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                                                   const OptimizeSettings& settings, SmartOptimizerState& state) {
    return pass(operation, mesh, output, deviation, settings, parameters, &state);
  };
  driver.RunIterativeStage = [&operation, &parameters, stage](const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                                                              float* deviation, const OptimizeSettings& settings,
                                                              SmartOptimizerState* callerState) {
    return stage(operation, mesh, output, deviation, settings, parameters, callerState);
  };
  driver.StepCallback = SmartOptimizerStepCallback;
  return driver;
}

bool UsesAttributeVariant(const OptimizeSettings& settings) {
  return settings.TextureImportance != 0 || settings.ShadingImportance != 0;
}

OptimizeSettings GeometricSmartSettings(const OptimizeSettings& settings) {
  OptimizeSettings geometric = settings;
  if (!geometric.RecalculateNormals) {
    geometric.RecalculateNormals = true;
    geometric.HardAngleThreshold = kGeometricHardAngle;
    geometric.NormalRecalculationOption = true;
  }
  return geometric;
}

float SmartWeldAngle(float threshold) {
  if (threshold <= 3.0f) return 7.5f;
  if (threshold <= 10.0f) return 12.5f;
  if (threshold <= 15.0f) return 20.0f;
  if (threshold <= 25.0f) return 40.0f;
  return 360.0f;  // NaN too
}

float SmartWeldThresholdStep(uint32_t attempt, double meshBuildScaleFactor) {
  const float unit = static_cast<float>(1.0 / meshBuildScaleFactor);
  static const struct {
    uint32_t firstAttempt;
    float factor;
  } steps[] = {{2000, 20.0f}, {1500, 10.0f}, {1250, 7.5f}, {1000, 6.0f}, {500, 5.0f},
               {250, 2.5f},   {41, 1.0f},    {9, 0.5f},    {2, 0.25f},   {0, 0.1f}};
  for (const auto& step : steps)
    if (attempt >= step.firstAttempt) return unit * step.factor;
  return unit * 0.1f;
}

uint32_t RunSmartWeldSchedule(SmartOptimizerState& state, float& threshold, double meshBuildScaleFactor,
                              const std::function<uint32_t(const WeldSettings&)>& weld) {
  if (state.WeldAttempts < kWeldRestartAttempts) threshold = 0.0f;
  if (state.WeldAttempts < kWeldRestartAttempts || threshold == 0.0f)
    threshold += SmartWeldThresholdStep(state.WeldAttempts, meshBuildScaleFactor);
  // The angle table counts the threshold in build units.
  auto angle = [meshBuildScaleFactor](float threshold) {
    return SmartWeldAngle(static_cast<float>(static_cast<double>(threshold) * meshBuildScaleFactor));
  };
  WeldSettings settings{threshold, true, angle(threshold), state.WeldAttempts > kAreaWeightedWeldAttempts, false};
  uint32_t merged = weld(settings);
  ++state.WeldAttempts;
  for (uint32_t retry = 0; merged == 0 && retry < kWeldRetries; ++retry) {
    threshold += SmartWeldThresholdStep(state.WeldAttempts, meshBuildScaleFactor);
    settings.Threshold = threshold;
    settings.NormalAngleThreshold = angle(threshold);
    merged = weld(settings);
    ++state.WeldAttempts;
  }
  return merged;
}

int64_t OptimizeOperation::SteadyClockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool OptimizeOperation::RunSmartStaged(const SmartPassDriver& driver, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                                       float* deviation, const OptimizeSettings& settings,
                                       const MeshBuildParameters& parameters) {
  return RunAside(*this, output, parameters, [&](IMeshvaneMesh* result, uint32_t& target) {
    return RunStagedPasses(*this, driver, mesh, result, deviation, settings, parameters, target);
  });
}

bool OptimizeOperation::RunSmartIterative(const SmartPassDriver& driver, const IMeshvaneMesh* mesh,
                                          IMeshvaneMesh* output, float* deviation, const OptimizeSettings& settings,
                                          const MeshBuildParameters& parameters, SmartOptimizerState* callerState) {
  if (callerState) {
    uint32_t target = 0;
    return RunIterativePasses(*this, driver, mesh, output, deviation, settings, parameters, callerState, target);
  }
  return RunAside(*this, output, parameters, [&](IMeshvaneMesh* result, uint32_t& target) {
    return RunIterativePasses(*this, driver, mesh, result, deviation, settings, parameters, nullptr, target);
  });
}

}  // namespace Meshvane
