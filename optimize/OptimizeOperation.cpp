#include "optimize/OptimizeOperation.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "core/ArrayData.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/DecimationParameterMapper.h"
#include "optimize/SkeletonOptimizeOperation.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace Meshvane {
namespace {

constexpr uint32_t kPositionOnly = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
constexpr uint32_t kSmartIterative = static_cast<uint32_t>(OptimizeAlgorithmStrategy::SmartIterative);
constexpr uint32_t kSmartStaged = static_cast<uint32_t>(OptimizeAlgorithmStrategy::SmartStaged);

// Every decimator works on the mesh scaled to a bounding radius of 200 (250 when strategy 4 is
// asked to normalise), whatever its units: the decimator's own figures (degenerate area, smallest
// face weight, co-location tolerance, pivots) are fixed numbers in build units, so they measure
// the same share of every mesh, and the same mesh in millimetres or kilometres decimates alike.
// The two radii are the system's defined build scales, the ones those figures were chosen at, and
// strategies 0 to 2 take the host's MaximumDeviation in these units: another radius moves every
// fixed figure's share of the mesh and changes every output.
constexpr double kBuildRadius = 200.0;
constexpr double kStagedBuildRadius = 250.0;
// A result with more faces than this share of its target says in the log what held it there.
constexpr double kTargetMissedShare = 1.1;

constexpr float kFeatureNormalizationAngle = 140.0f;
constexpr uint32_t kFeatureSearchDepth = 2;
constexpr float kHighFeatureWeight = 0.2f;
constexpr float kHighestFeatureWeight = 0.75f;

bool HasSkeletonLimits(const SkeletonOptimizeSettings& s) {
  return s.JointDistanceThreshold > 0.0f || s.MaximumJointDepth != 0 || s.MaximumInfluencesPerVertex != 0 ||
         s.MinimumInfluenceWeight > 0.0f;
}

// A NaN in a setting that bounds the reduction fails every comparison and would be read as 0: a
// NaN ratio reduces the mesh to the minimum of 4 faces. Out-of-range numbers keep their meaning
// (ratios are clamped where they are used).
bool HasNumericBounds(const OptimizeSettings& s) {
  const struct {
    const char* name;
    float value;
  } bounds[] = {
      {"TargetTriangleRatio", s.TargetTriangleRatio},
      {"MaximumDeviation", s.MaximumDeviation},
      {"WeldThreshold", s.WeldThreshold},
      {"WeldNormalAngleThreshold", s.WeldNormalAngleThreshold},
      {"TJunctionThreshold", s.TJunctionThreshold},
  };
  for (const auto& bound : bounds) {
    if (std::isnan(bound.value)) {
      LogError("Invalid %s=%g, it must be a number.", bound.name, bound.value);
      return false;
    }
  }
  return true;
}

}  // namespace

double DecimationBuildRadius(const OptimizeSettings& settings) {
  const bool staged = settings.AlgorithmStrategy == kSmartStaged;
  return staged && settings.NormalizeMeshScale ? kStagedBuildRadius : kBuildRadius;
}

void OptimizeOperation::SetProgressCallback(OptimizeProgressCallback callback) {
  if (callback == nullptr) {
    _progressCallback = nullptr;
    return;
  }
  _progressCallback = [callback](IOptimizeOperation* operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                 float progress, unsigned liveFaces, unsigned targetFaces) {
    callback(operation, input, output, progress, liveFaces, targetFaces);
  };
}

IOptimizerDebugHook* OptimizeOperation::GetDebugHook() const {
  return _host ? _host->GetOptimizerDebugHook() : nullptr;
}

const IMeshvaneMesh* OptimizeOperation::PrepareDecimationInput(const IMeshvaneMesh* input, MeshvaneMesh& working,
                                                                OptimizeSettings& s) {
  IOptimizerDebugHook* hook = GetDebugHook();
  const MeshvaneMesh& source = *MeshvaneMesh::Cast(input);
  working.MeshFormatType = source.MeshFormatType;
  working.FrontFaceWindingOrder = source.FrontFaceWindingOrder;
  working.UserPointer = source.UserPointer;
  bool copyExists = false;
  // The working copy is made only when a pass needs it: a plain optimization reads the input.
  auto makeCopy = [&]() -> bool {
    if (copyExists) return false;
    working = source;
    copyExists = true;
    return true;
  };
  auto dropCopy = [&] {
    working.ClearAndReleaseMemory();
    copyExists = false;
  };

  if (s.Skeleton != nullptr && HasSkeletonLimits(s.SkeletonOptimization)) {
    SkeletonOptimizeOperation skeletonPass(_host);
    if (skeletonPass.Execute(s.Skeleton, input, &working, s.SkeletonOptimization).Success) {
      copyExists = true;
    } else {
      working.ClearAndReleaseMemory();
    }
  }

  if (s.TJunctionThreshold > 0.0f) {
    const bool madeCopy = makeCopy();
    bool repaired = false;
    if (working.IsValid()) {
      working.WeldVerticesByDistance(0.0f);
      working.RemoveDegenerateFaces(0.0f);
      repaired = working.ResolveTJunctions(s.TJunctionThreshold, 0) != 0;
    }
    if (!repaired && madeCopy) dropCopy();
  }

  if (s.WeldThreshold > 0.0f) {
    const bool madeCopy = makeCopy();
    const uint32_t faceCount = working.GetFaceCount();
    const WeldSettings weld{s.WeldThreshold, s.WeldRespectShells, s.WeldNormalAngleThreshold, hook ? hook->weldFlag : false,
                            false};
    if (working.WeldVertices(weld, MESHVANE_MAX_MESH_TEXCOORDS) != 0) {
      // The target counts the faces before the weld, which may have removed some.
      if (s.TargetTriangleCount == 0 && s.ScreenSizeInPixels == 0)
        s.TargetTriangleCount = ScaleFaceCount(faceCount, s.TargetTriangleRatio);
    } else if (madeCopy) {
      dropCopy();
    }
  }

  if (s.GeometryImportance == 4 || s.GeometryImportance == 5) {
    makeCopy();
    std::vector<float> features;
    if (working.CalculateVertexFeatureValues(kFeatureNormalizationAngle, kFeatureSearchDepth, features)) {
      s.UseVertexWeights = true;
      working.VertexOptimizerWeights.resize(working.VertexPositions.size(), 0.0f);
      const float factor = s.GeometryImportance == 4 ? kHighFeatureWeight : kHighestFeatureWeight;
      float* weights = working.VertexOptimizerWeights.data();
      // Weights the host supplied (non-zero) stay as they are.
      ParallelFor(0, working.VertexOptimizerWeights.size(), 1, [&](size_t v) {
        if (weights[v] == 0.0f) weights[v] = features[v] * factor;
      });
    }
  }

  return copyExists && working.GetFaceCount() >= 1 ? &working : input;
}

OptimizeResult OptimizeOperation::Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                          const OptimizeSettings& settings) {
  OptimizeResult result;
  result.Success = false;
  result.MeshDeviation = -1.0f;
  if (input == nullptr || output == nullptr) {
    LogError("Input/output mesh pointer is null.");
    return result;
  }
  IOptimizerDebugHook* hook = GetDebugHook();
  if (!input->IsValid()) {
    LogError("Invalid input mesh.");
    return result;
  }
  if (input->IsEmpty()) {
    LogError("Input mesh is empty.");
    return result;
  }
  if (!HasNumericBounds(settings) || !HasUsableAttributeWeights(hook)) return result;
  // Refused here rather than by a fatal error deep in the decimation.
  if (settings.AlgorithmStrategy == kSmartStaged &&
      !(std::isfinite(settings.MeshScaleFactor) && settings.MeshScaleFactor > 0.0f)) {
    LogError("Invalid MeshScaleFactor=%g, it must be positive and finite.", settings.MeshScaleFactor);
    return result;
  }

  // Nothing is written to the output before a decimation road has its result complete, so a run
  // that fails (out of memory, or a broken invariant's fatal error) leaves the output as it was,
  // also when it is the input.
  OptimizeResult decimated = result;
  std::string failure;
  if (RunCatchingFailure([&] { decimated = Decimate(input, output, settings); }, failure)) return decimated;
  LogError("Optimization failed (%s); the output mesh is left as it was.",
           failure.empty() ? "internal error" : failure.c_str());
  return result;
}

OptimizeResult OptimizeOperation::Decimate(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                           const OptimizeSettings& settings) {
  OptimizeResult result;
  result.Success = false;
  result.MeshDeviation = -1.0f;
  IOptimizerDebugHook* hook = GetDebugHook();
  OptimizeSettings s = settings;
  MeshvaneMesh working;
  const IMeshvaneMesh* mesh = PrepareDecimationInput(input, working, s);
  result.MeshDeviation = 0.0f;

  MeshBuildParameters parameters;
  MeshvaneMesh::Cast(mesh)->CalculateBoundingSphere(parameters.boundingCenter, parameters.boundingRadius);
  const double radius = parameters.boundingRadius;
  const bool staged = s.AlgorithmStrategy == kSmartStaged;
  // MeshScaleFactor no longer sets the build scale of strategy 4: it only names the units of the
  // host's MaximumDeviation there (the staged strategy converts the bound). Only the debug hook
  // still builds a mesh as it stands.
  if (staged && s.NormalizeMeshScale && radius > 0.0) {
    parameters.meshBuildScaleFactor = kStagedBuildRadius / radius;
    parameters.buildRadius = kStagedBuildRadius;
  } else if ((hook == nullptr || hook->normalizeBuildScale) && radius > 0.0) {
    parameters.meshBuildScaleFactor = kBuildRadius / radius;
    parameters.buildRadius = kBuildRadius;
  } else {
    if (staged) parameters.meshBuildScaleFactor = s.MeshScaleFactor;
    parameters.buildRadius = radius * parameters.meshBuildScaleFactor;
  }
  if (!(std::isfinite(parameters.meshBuildScaleFactor) && parameters.meshBuildScaleFactor > 0.0)) {
    // Only a radius at the edge of the float range gets here.
    LogError("Mesh bounding radius %g gives no usable build scale.", parameters.boundingRadius);
    return result;
  }
  parameters.sourceMesh = input;
  parameters.outputMesh = output;

  if (s.ScreenSizeInPixels != 0) {
    // One pixel's worth of the bounding sphere. Strategies 0 to 2 take it into build units here,
    // before the decimator compares it with its own deviations; the smart strategies take it (and
    // the host's bound it is compared with) in mesh units and convert it themselves, once.
    const float meshUnits = parameters.boundingRadius * 2.0f / static_cast<float>(s.ScreenSizeInPixels);
    const bool smart = s.AlgorithmStrategy == kSmartStaged || s.AlgorithmStrategy == kSmartIterative;
    const float bound = smart ? meshUnits : static_cast<float>(meshUnits * parameters.meshBuildScaleFactor);
    if (!(settings.MaximumDeviation > 0.0f && settings.MaximumDeviation < bound)) s.MaximumDeviation = bound;
    s.TargetTriangleRatio = 0.0f;
  }

  _lastHoldingRefusal = CollapseRefusal::Count;
  // Read before the road runs: the output may be the mesh itself.
  const uint32_t target = ComputeTargetFaceCount(MeshvaneMesh::Cast(mesh)->GetFaceCount(), s);
  if (s.AlgorithmStrategy == kPositionOnly) {
    result.Success = DecimateMesh<PositionOnlyDecimation>(mesh, output, &result.MeshDeviation, s, parameters);
  } else {
    const uint32_t attributeCount = GetVertexAttributeCount(GetVertexAttributePresence(mesh));
    if (attributeCount < 3 || attributeCount > 35 || attributeCount % 2 == 0)
      RaiseFatalError(FatalErrorGeneric, "Invalid vertex attribute count=%i", static_cast<int>(attributeCount));
    result.Success = DispatchStrategy(attributeCount, mesh, output, parameters, s, result);
  }
  if (result.Success && _reportTargetMissed) ReportTargetMissed(target, output, s);
  return result;
}

void OptimizeOperation::ReportTargetMissed(uint32_t target, const IMeshvaneMesh* output,
                                           const OptimizeSettings& settings) const {
  // A deviation bound stops a run above its target by design.
  if (settings.MaximumDeviation > 0.0f) return;
  const uint32_t faces = MeshvaneMesh::Cast(output)->GetFaceCount();
  if (static_cast<double>(faces) <= kTargetMissedShare * target) return;
  LogWarning("The optimized mesh keeps %u faces for a target of %u (%.0f %% above it): the last collapses left "
             "were refused for %s.",
             faces, target, 100.0 * (static_cast<double>(faces) / target - 1.0), CollapseRefusalName(_lastHoldingRefusal));
}

}  // namespace Meshvane
