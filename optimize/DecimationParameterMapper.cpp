/*
 * Turns the host's settings, the operation's switches and the debug hook into the one
 * DecimationParameters record a decimator runs with. MapDecimationParameters builds the complete
 * record, with fixed defaults wherever the hook is null or a hook value is unset.
 * ApplySmartStateParameters then adjusts that same record in place for a smart strategy, so it has
 * to run second: it lowers a seam penalty the first step computed, and a later mapping would
 * overwrite its changes.
 */
#include "optimize/DecimationParameterMapper.h"

#include <cmath>

#include "core/MessageLog.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/DecimationProgress.h"
#include "optimize/ImportanceMappers.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/SmartOptimizerState.h"

namespace Meshvane {
namespace {

constexpr double kDefaultUnpairedSeamWeight = 9.0;
constexpr uint32_t kSmartIterative = static_cast<uint32_t>(OptimizeAlgorithmStrategy::SmartIterative);

// A hook value of -1 means "not set".
bool IsUsableWeight(const char* name, double value) {
  // NaN, infinity, zero and negatives other than -1 are refused; NaN fails both comparisons, so it
  // needs the isfinite test only as part of the second one.
  if (value == -1.0 || (std::isfinite(value) && value > 0.0)) return true;
  LogError("Invalid debug hook %s=%g, it must be positive and finite.", name, value);
  return false;
}

}  // namespace

bool HasUsableAttributeWeights(const IOptimizerDebugHook* hook) {
  return hook == nullptr || (IsUsableWeight("normalWeight", hook->normalWeight) &&
                             IsUsableWeight("texCoordWeight", hook->texCoordWeight) &&
                             IsUsableWeight("normalWeightScale", hook->normalWeightScale));
}

bool MapDecimationParameters(const OptimizeSettings& settings, const MeshBuildParameters& build,
                             const OptimizeOperation& operation, const IOptimizerDebugHook* hook,
                             const VertexAttributeLayout& layout, DecimationProgressContext* progress,
                             DecimationParameters& out) {
  // Checked before anything is built, because BuildAttributeWeights below takes its weights from
  // the same hook.
  if (!HasUsableAttributeWeights(hook)) return false;

  DecimationParameters p;
  p.weightQuadricsByArea = operation._weightFaceQuadricsByArea;
  p.attributeQuadricPlaneTerms = hook ? hook->attributeFacePlanes : true;
  p.preserveBorders = settings.PreserveBorders;
  p.lockBorders = settings.LockBorders;
  p.lockSeams = settings.LockSeams;
  p.preserveSeams = settings.PreserveSeams;
  p.useVertexWeights = settings.UseVertexWeights;
  // Both weight flags follow the one setting, which PrepareDecimationInput also turns on for
  // geometry importance 4 and 5.
  p.useNegativeVertexWeights = settings.UseVertexWeights;
  p.optimalPlacement = settings.OptimalPlacement;
  p.projectOntoFacePlane = hook ? hook->projectOptimalPositions : true;
  p.smallComponentPenalty = hook ? hook->protectSmallParts : true;
  p.trackMaterialFaceCounts = operation._countMaterialFaces;
  p.keepManifold = operation._keepManifold;
  p.maximumVertexFaces = operation._maximumVertexFaces;

  p.borderPlaneWeight = hook && hook->borderWeight != -1.0 ? hook->borderWeight : 1.0;
  p.areaExponent = 1.0;
  p.maximumBorderCostPerWeight = hook && hook->borderCollapseErrorBound != -1.0 ? hook->borderCollapseErrorBound : 0.0;
  // A negative bound becomes 0, which ReportTargetMissed likewise reads as no bound.
  p.maximumDeviation = settings.MaximumDeviation > 0.0f ? settings.MaximumDeviation : 0.0;
  // Without an override the threshold keeps the default of DecimationParameters.
  if (operation._overrideFlipThreshold) p.flipDotThreshold = operation._flipThresholdOverride;
  p.meshBuildScaleFactor = build.meshBuildScaleFactor;
  p.seamMoveLimitSquared = 0.0;
  p.skinJointProtectionWeight = MapSkinningImportanceToWeight(settings);
  p.clusterWeight = MapShadingImportanceToClusterWeight(settings);
  p.clusterSeamPenalty = MapShadingImportanceToSeamPenalty(settings, build);
  p.attributeWeights = BuildAttributeWeights(settings, layout, hook);
  p.vertexAttributeLayoutPointer = &layout;

  if (operation._stopPredicate) p.stopPredicate = operation._stopPredicate;
  // Both are needed: ForwardDecimationProgress raises a fatal error on a null context.
  if (operation._progressCallback && progress) {
    p.progressCallback = ForwardDecimationProgress;
    p.progressUserData = progress;
  }
  // The record replaces the old one whole, so nothing the caller had set in it survives.
  out = std::move(p);
  return true;
}

void ApplySmartStateParameters(const OptimizeSettings& settings, const IOptimizerDebugHook* hook,
                               SmartOptimizerState& state, DecimationParameters& out) {
  out.borderPlaneWeight = state.BorderWeight;
  out.minimumFaceArea = state.MinimumFaceWeight;
  out.maximumBorderCostPerWeight = state.BorderCollapseLimit > 0.0 ? state.BorderCollapseLimit : 0.0;
  // Squaring would lose the sign, so a negative limit is passed on as -1: -3 would otherwise
  // become a limit of 9.
  out.seamMoveLimitSquared = state.SeamMoveLimit < 0.0 ? -1.0 : state.SeamMoveLimit * state.SeamMoveLimit;
  // A penalty of 2.0 with an accumulated error of 0.5 leaves 1.5; an error of 2.5 leaves 0, not a
  // negative penalty.
  const double penalty = out.clusterSeamPenalty - static_cast<double>(state.AccumulatedError);
  out.clusterSeamPenalty = penalty > 0.0 ? penalty : 0.0;
  if (settings.AlgorithmStrategy == kSmartIterative) {
    out.limitFreeFaceCount = state.FaceMinimum;
    if (!state.KeepDeviationBound) {
      // The bound becomes a limit on the weight-normalised error instead.
      out.maximumCostPerWeight = settings.MaximumDeviation > 0.0f ? settings.MaximumDeviation : 0.0;
      // Cleared so that the same number does not also act as a deviation bound.
      out.maximumDeviation = 0.0;
    }
  } else {
    out.unpairedSeamWeight = hook && hook->seamCostFactor != -1.0f ? hook->seamCostFactor : kDefaultUnpairedSeamWeight;
  }
  // At a ratio of 0 or less no step trigger is installed.
  if (state.StepRatio > 0.0f) {
    out.smartStepCoLocatedShare = state.StepRatio;
    out.smartStepFaceThreshold = state.StepFaceThreshold;
    // The decimator's arguments are ignored; the decision is made from the captured state, held by
    // reference.
    out.smartStepCallback = [&state](MeshDecimationBase&, float, unsigned, unsigned, unsigned) {
      return SmartThresholdStopCallback(state);
    };
  }
}

}  // namespace Meshvane
