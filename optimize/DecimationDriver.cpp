// The driver body every template decimator shares (the geometric and the attribute-aware strategy
// for every N, and the smart strategies' passes): from the mesh through the unique-vertex buffer
// into the decimator, the runs, and the decimated records back into a mesh built aside.
#include <memory>
#include <vector>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/VertexBufferBuilder.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/DecimationParameterMapper.h"
#include "optimize/DecimationProgress.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/PositionRemap.h"
#include "optimize/SmartOptimizerState.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/MeshDecimationMeshIO.h"

namespace Meshvane {
namespace {

constexpr uint32_t kSmartIterative = static_cast<uint32_t>(OptimizeAlgorithmStrategy::SmartIterative);
constexpr uint32_t kGeometricQuadric = static_cast<uint32_t>(OptimizeAlgorithmStrategy::GeometricQuadric);
constexpr uint32_t kPositionOnly = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
// The unique-vertex buffer never joins wedges of different workers, so the worker count shapes the
// decimator's input: a fixed count gives the same output on every machine.
constexpr uint32_t kVertexBufferWorkers = 8;
constexpr uint32_t kMaximumSmartSteps = 25;
constexpr double kSeamMoveStepShare = 0.4;

struct RunTotals {
  double cost = 0.0;
  double costPerWeight = 0.0;
  double deviation = 0.0;  // build units
  bool targetReached = false;
};

// Step 9: runs until the target, or once more each time a strategy-3 state's callback asks.
RunTotals RunDecimator(MeshDecimationBase& decimator, uint32_t target, const OptimizeSettings& settings,
                       SmartOptimizerState* state) {
  RunTotals totals;
  for (uint32_t runs = 1;; ++runs) {
    const DecimationOutcome outcome = decimator.Decimate(target);
    totals.cost += decimator._highestCost;
    totals.costPerWeight += decimator._highestCostPerWeight;
    totals.deviation += DeviationOfCost(decimator._highestCost);
    totals.targetReached = outcome.TargetReached;
    const bool repeat = settings.AlgorithmStrategy == kSmartIterative && !outcome.TargetReached &&
                        !outcome.StoppedBySmartStep && state != nullptr && state->StepCallback &&
                        state->StepCallback(decimator, runs, *state, settings);
    if (!repeat) return totals;
  }
}

// Step 13: the records WriteDecimatedMesh does not size, and the tangent frame (a valid mesh has
// one) that the output keeps unless tangents are computed.
void PrepareOutputArrays(MeshvaneMesh& result, const VertexAttributePresence& presence, size_t faceCount) {
  result.FrontFaceWindingOrder = static_cast<int32_t>(presence.FrontFaceWindingOrder);
  result.MeshFormatType = static_cast<int32_t>(presence.MeshFormatType);
  result.WedgeTangents.assign(3 * faceCount, MeshvaneVector3<float>(1.0f, 0.0f, 0.0f));
  result.WedgeBinormals.assign(3 * faceCount, MeshvaneVector3<float>(0.0f, 1.0f, 0.0f));
}

}  // namespace

bool OptimizeOperation::DecimateWith(MeshDecimationBase& decimator, const IMeshvaneMesh* mesh, IMeshvaneMesh* iOutput,
                                     float* deviation, const OptimizeSettings& settings,
                                     const MeshBuildParameters& parameters, SmartOptimizerState* state) {
  IOptimizerDebugHook* hook = GetDebugHook();
  *deviation = 0.0f;
  const double scale = parameters.meshBuildScaleFactor;
  if (!(scale > 0.0)) RaiseFatalError(FatalErrorGeneric, "%s", "meshBuildScaleFactor > 0.0");
  const VertexAttributePresence presence = GetVertexAttributePresence(mesh);
  const VertexAttributeLayout layout = BuildVertexAttributeLayout(presence);
  // A smart strategy's passes write a mesh of its own; the host hears of its output.
  DecimationProgressContext context{this, parameters.sourceMesh, parameters.outputMesh ? parameters.outputMesh : iOutput,
                                    state ? state->StartFaceCount : 0, state ? state->TargetFaceCount : 0};
  // Mapped before any work: a refused setting leaves the output as it was.
  if (!MapDecimationParameters(settings, parameters, *this, hook, layout, &context, decimator._parameters))
    return false;
  if (state) ApplySmartStateParameters(settings, hook, *state, decimator._parameters);

  // The output is not touched before the result is complete: a host may optimize a mesh into
  // itself, and a run that fails must leave it as it was.
  auto builder = std::make_unique<VertexBufferBuilder>(MeshvaneMesh::Cast(mesh));
  builder->Settings = DecimationVertexBufferSettings(settings, decimator.IsAttributeAware(), _removeDegenerateFaces,
                                                     _separateBackToBackFaces);
  builder->WorkerCount = kVertexBufferWorkers;
  FillDecimatorFromVertexBuffer(*builder, decimator, settings, parameters, presence, layout,
                                state ? state->ReportRemovedFaces : false);
  const MeshvaneSkinnedVertexData& skin = builder->SkinnedVertexData;
  if (skin.IsInitialized() && skin.InfluencesPerVertex > 0 && !skin.JointWeights.empty())
    BuildDecimatorSkinRows(skin, static_cast<uint32_t>(decimator._vertices.size()), settings.Skeleton,
                           decimator._skinningData);
  const uint32_t influencesPerVertex = skin.InfluencesPerVertex;
  builder.reset();

  // The ratio counts the faces the host gave, not those left after the fill dropped degenerate and
  // duplicate ones: a tenth of a mesh padded with repeated faces is no licence to cut into the
  // faces that carry its shape.
  const uint32_t target = ComputeTargetFaceCount(MeshvaneMesh::Cast(mesh)->GetFaceCount(), settings);
  const RunTotals totals = RunDecimator(decimator, target, settings, state);
  _lastHoldingRefusal = decimator._refusals.Most();
  if (hook) hook->ReportErrors(totals.cost, totals.costPerWeight);
  if (state) {
    state->PassReachedTarget = totals.targetReached;
    state->PassTargetFaceCount = target;
  }

  MeshvaneMesh result;
  result.VertexPositions.reserve(decimator._vertices.size());
  std::vector<uint32_t> remap;
  GenerateRemapBufferForPositions(decimator._vertices, result.VertexPositions, remap, decimator, 0.0, 1.0 / scale);
  if (!decimator._skinningData.Empty())
    WriteOutputSkinWeights(decimator._skinningData, remap, static_cast<uint32_t>(result.VertexPositions.size()),
                           influencesPerVertex, settings.SkeletonOptimization, result.SkinnedVertexData);
  PrepareOutputArrays(result, presence, decimator._faces.size());
  WriteDecimatedMesh(&result, decimator, remap, presence, layout);
  remap = std::vector<uint32_t>();

  // Under a smart strategy normals and tangents are its own, once all its passes are done.
  const uint32_t strategy = settings.AlgorithmStrategy;
  FinishDecimatedMesh(result, settings, _separateBackToBackFaces, state == nullptr,
                      presence.TangentFrame && strategy != kGeometricQuadric && strategy != kPositionOnly);
  if (hook) ReportDecimationToHook(*hook, decimator, scale);
  if (!HasFacesLeft(result)) return false;

  MoveIntoOutput(iOutput, result);
  // With a state the sum stays in build units: FinishOutputMesh converts it once, at the end.
  *deviation = static_cast<float>(state ? totals.deviation : totals.deviation / scale);
  return true;
}

bool SmartOptimizerStepCallback(MeshDecimationBase& decimator, uint32_t repeat, SmartOptimizerState& state,
                                const OptimizeSettings&) {
  if (repeat > state.MaximumRepeats || state.StepCount >= kMaximumSmartSteps || !state.SteppingEnabled) return false;
  if (state.ReleaseSeamsOnStep) decimator._parameters.preserveSeams = false;
  MESHVANE_CHECK(state.BuildParameters != nullptr);
  state.SeamMoveLimit += kSeamMoveStepShare * state.BuildParameters->smartErrorStep;
  decimator._parameters.seamMoveLimitSquared =
      state.SeamMoveLimit < 0.0 ? -1.0 : state.SeamMoveLimit * state.SeamMoveLimit;
  ++state.StepCount;
  return true;
}

bool SmartThresholdStopCallback(SmartOptimizerState& state) {
  state.StepRatio = 0.0f;
  state.StepFaceThreshold = 0;
  state.StoppedByThreshold = true;
  return false;
}

}  // namespace Meshvane
