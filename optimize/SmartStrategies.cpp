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

uint32_t FaceCount(const IMeshvaneMesh* mesh) { return MeshvaneMesh::Cast(mesh)->GetFaceCount(); }

uint32_t FaceBudgetBase(uint32_t faceCount) {
  return faceCount > kLargeBudgetFaceCount ? kLargeFaceBudget : kSmallFaceBudget;
}

uint32_t FaceBudget(uint32_t faceCount) {
  return std::max(FaceBudgetBase(faceCount), static_cast<uint32_t>(static_cast<float>(faceCount) * kBudgetRatio));
}

float ToBuildUnits(float value, const MeshBuildParameters& parameters) {
  return static_cast<float>(static_cast<double>(value) * parameters.meshBuildScaleFactor);
}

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

  if (FaceCount(output) > target) {
    state.ReportRemovedFaces = false;
    pass = PassSettings(run, target);
    if (bound > 0.0f) pass.MaximumDeviation = std::max(kSmallestSecondPassBound, bound - passDeviation);
    passDeviation = 0.0f;
    if (!driver.RunPass(output, output, &passDeviation, pass, state)) return false;
    state.AccumulatedError += passDeviation;

    if (static_cast<uint64_t>(FaceCount(output)) > static_cast<uint64_t>(target) + kTargetMargin && bound <= 0.0f) {
      // The stage hands back its deviation in build units, so the sum is converted once.
      float stageDeviation = 0.0f;
      if (!driver.RunIterativeStage(output, output, &stageDeviation, PassSettings(run, target), &state))
        return false;
      state.AccumulatedError += stageDeviation;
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

// The iterative strategy's loop state besides the smart state.
struct IterationFlags {
  bool weldPending = false;
  bool seamsReleased = false;
  bool shadingReleased = false;
  bool vertexWeightsInUse = false;
  bool bordersPreserved = false;
};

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

bool RunIterativePasses(OptimizeOperation& operation, const SmartPassDriver& driver, const IMeshvaneMesh* mesh,
                        IMeshvaneMesh* output, float* deviation, const OptimizeSettings& settings,
                        const MeshBuildParameters& parameters, SmartOptimizerState* callerState, uint32_t& target) {
  const double scale = parameters.meshBuildScaleFactor;
  OptimizeSettings run = settings;
  // Under the staged strategy the bound is in build units already.
  float bound = run.MaximumDeviation;
  if (run.AlgorithmStrategy != static_cast<uint32_t>(OptimizeAlgorithmStrategy::SmartStaged)) {
    bound = ToBuildUnits(bound, parameters);
    run.MaximumDeviation = bound;
  }
  const float iterationLimit = kIterationDeviation;
  const uint32_t faceCount = FaceCount(mesh);
  const uint32_t budget = FaceBudget(faceCount);
  target = ComputeTargetFaceCount(faceCount, run);
  const bool bounded = bound > 0.0f;
  const bool single = bounded && bound <= iterationLimit;
  const IOptimizerDebugHook* hook = operation.GetDebugHook();
  const bool budgeted =
      (hook == nullptr || hook->budgetedFirstPass) && !single && faceCount >= FaceBudgetBase(faceCount);

  SmartOptimizerState state;
  state.StartFaceCount = callerState ? callerState->StartFaceCount : faceCount;
  state.TargetFaceCount = target;
  state.Iteration = 1;
  state.FaceMinimum = kIterativeFaceMinimum;
  state.MaximumRepeats = kStagedRepeats;
  state.SteppingEnabled = true;
  state.ReleaseSeamsOnStep = !run.PreserveSeams;
  state.BorderCollapseLimit = kIterativeBorderCollapseLimit;
  state.IterationDeviationLimit = iterationLimit;
  state.BorderWeight = kIterativeBorderWeight;
  state.SeamMoveLimit = parameters.smartErrorStep;
  state.ReportRemovedFaces = callerState ? callerState->ReportRemovedFaces : true;
  state.AttributePresence = GetVertexAttributePresence(mesh);
  state.BuildParameters = &parameters;
  state.StepCallback = driver.StepCallback;
  if (!run.PreserveBorders) {
    state.BorderCollapseLimit = 0.0;
    state.IterationDeviationLimit = 0.0;
  }
  if (single) {
    state.SteppingEnabled = false;
    state.KeepDeviationBound = true;
    state.FaceMinimum = 0;
  }

  OptimizeSettings pass = run;
  pass.MaximumDeviation = single ? bound : iterationLimit;
  pass.RecalculateNormals = false;
  pass.PreserveSeams = !(single && state.ReleaseSeamsOnStep);
  if (budgeted) pass.TargetTriangleCount = std::max(target, budget);
  float passDeviation = 0.0f;
  if (!driver.RunPass(mesh, output, &passDeviation, pass, state)) return false;
  state.AccumulatedError = passDeviation;

  if (FaceCount(output) > target && !single) {
    MeshvaneMesh& result = *MeshvaneMesh::Cast(output);
    state.ReportRemovedFaces = false;
    MeshvaneMesh working(result);
    MeshvaneMesh beforeWeld;
    int64_t start = operation._clock();
    IterationFlags flags;
    flags.vertexWeightsInUse = run.UseVertexWeights;
    flags.bordersPreserved = run.PreserveBorders;
    float threshold = 0.0f;

    for (state.Iteration = 1; state.Iteration <= kIterationLimit; ++state.Iteration) {
      const uint32_t iteration = state.Iteration;
      const float elapsed = static_cast<float>(operation._clock() - start) / 1000000.0f;
      state.FirstIterationWithinBudget = iteration == 1 && budgeted && working.GetFaceCount() <= budget;

      // Relaxations, one constraint at a time: seams, vertex weights, shading; only then welds.
      if (state.ReleaseSeamsOnStep && !flags.seamsReleased && (iteration >= 2 || state.FirstIterationWithinBudget)) {
        if (run.ShadingImportance > 1) flags.shadingReleased = true;
        flags.seamsReleased = true;
        flags.weldPending = false;
      }
      if (flags.weldPending && flags.vertexWeightsInUse && !working.VertexOptimizerWeights.empty()) {
        flags.vertexWeightsInUse = false;
        flags.weldPending = false;
      }
      if (flags.weldPending && run.ShadingImportance > 1 && !flags.shadingReleased) {
        flags.shadingReleased = true;
        flags.weldPending = false;
      }
      // A weld phase that keeps merging for a minute goes back to the mesh before the first weld,
      // once: the border-to-border limit never comes back.
      if (flags.weldPending && elapsed > kWeldFallbackMilliseconds && state.SuccessfulWelds > kWeldFallbackWelds &&
          state.BorderCollapseLimit > 0.0 && state.IterationDeviationLimit > 0.0 &&
          beforeWeld.GetVertexCount() > 0 && beforeWeld.GetWedgeCount() > 0) {
        working = beforeWeld;
        beforeWeld.ClearAndReleaseMemory();
        flags.vertexWeightsInUse = run.UseVertexWeights;
        flags.seamsReleased = true;
        state.BorderCollapseLimit = 0.0;
        state.IterationDeviationLimit = 0.0;
        flags.weldPending = false;
      }

      uint32_t merged = 0;
      if (iteration >= 2 && flags.weldPending) {
        if (state.WeldAttempts == 0) {
          // The time rule counts from the first weld.
          start = operation._clock();
          beforeWeld = working;
        }
        flags.weldPending = false;
        merged = WeldWorkingMesh(working, state, threshold, parameters);
      }

      if (working.GetFaceCount() > target) {
        state.IterationDeviationLimit = iterationLimit;
        state.BorderWeight =
            std::max(kSmallestIterativeBorderWeight, kIterativeBorderWeight - std::min(iteration - 1, 5u));
        pass = PassSettings(run, budgeted && working.GetFaceCount() > budget ? std::max(target, budget) : target);
        pass.MaximumDeviation = iterationLimit;
        pass.UseVertexWeights = flags.vertexWeightsInUse;
        pass.PreserveSeams = !flags.seamsReleased;
        pass.PreserveBorders = flags.bordersPreserved;
        if (flags.shadingReleased) pass.ShadingImportance = static_cast<uint32_t>(MeshFeatureImportance::Lowest);
        if (iteration >= kFirstUnprotectedIteration) {
          pass.MaximumDeviation = 0.0f;
          pass.PreserveSeams = false;
          pass.PreserveBorders = false;
        }
        passDeviation = 0.0f;
        if (!driver.RunPass(&working, output, &passDeviation, pass, state)) return false;
        state.AccumulatedError += passDeviation;
      } else if (working.GetFaceCount() >= 1) {
        result.CopyFrom(&working);
        if (state.SuccessfulWelds > 0) LimitWeldedSkinWeights(result, run);
      }
      if (merged > 0) state.AccumulatedError += static_cast<float>(threshold * scale);

      if (result.GetFaceCount() == working.GetFaceCount() && result.GetFaceCount() > target) {
        // No progress: release the next constraint.
        if (state.ReleaseSeamsOnStep && !flags.seamsReleased) {
          flags.seamsReleased = true;
        } else {
          flags.weldPending = true;
        }
      } else {
        if (bounded && state.AccumulatedError >= bound) break;
        if (result.GetFaceCount() <= target) break;
        working = result;
      }

      if (threshold >= parameters.boundingRadius && merged == 0) {
        // Welding has reached the size of the mesh: nothing is protected any more.
        flags.weldPending = false;
        flags.bordersPreserved = false;
        flags.seamsReleased = true;
        state.BorderCollapseLimit = 0.0;
        state.IterationDeviationLimit = 0.0;
      }
    }
  }

  // As the staged strategy's stage the deviation goes back in build units: the staged strategy
  // adds it to its own sum and converts once. The normals are finished either way.
  float finished = state.AccumulatedError;
  operation.FinishOutputMesh(output, run, &finished, state);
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
