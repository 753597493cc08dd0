// The decimation passes of both remeshing pipelines: the pass table, the target rule, the voxel
// pipeline's passes A to D and the decimation-only pipeline's passes D1 and D2, each an optimize
// operation on the stack with the operation's host.
#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

#include "core/MessageLog.h"
#include "core/Stopwatch.h"
#include "mesh/MeshTopologyTypes.h"
#include "optimize/OptimizeOperation.h"
#include "remesh/RemeshingOperation.h"

namespace Meshvane {
namespace {

// Deviation bounds of the pass table in working units: every input is worked at radius 100, so
// they are 1/2000 and 1/4 of its radius whatever its units.
constexpr float kFineDeviation = 0.05f;
constexpr float kCoarseDeviation = 25.0f;
// Pass C refuses collapses that turn a neighbouring face's normal this far (dot product) at first.
constexpr double kPassCFlipThreshold = 0.8;

// Every pass keeps the surface a 2-manifold: the voxel surface is a closed one, and a collapse that
// joins two of its edges or closes a tetrahedron would leave faces back to back for every later
// step (unwrap, bake, the host's own) to stumble on.
//
// No collapse leaves more than kMaximumVertexFaces faces around a vertex. On an exactly flat side
// (a sheet through the working frame's centre, a cube's face on a plane the frame keeps exact)
// every collapse costs nothing, and collapses into one vertex would grow a fan of hundreds of
// faces whose every flip test walks it all: a 2-face quad took 22 s in pass A, 0.3 s with the
// limit, for the same 26 faces. Curved surfaces never come near it.
constexpr uint32_t kMaximumVertexFaces = 32;

void SetManifoldPasses(OptimizeOperation& optimize) {
  optimize._keepManifold = true;
  optimize._maximumVertexFaces = kMaximumVertexFaces;
  // The passes choose their targets and read what they reach: a miss is theirs to report.
  optimize._reportTargetMissed = false;
}

void ClearOptionBlock(OptimizeOperation& optimize) {
  optimize._separateBackToBackFaces = false;
  optimize._weightFaceQuadricsByArea = false;
  optimize._countMaterialFaces = false;
  optimize._stopPredicate = nullptr;
  optimize._flipThresholdOverride = 0.0;
  optimize._overrideFlipThreshold = false;
  SetManifoldPasses(optimize);
}

// Whether two faces lie on the same three positions (a sheet modelled on both sides, or a fold
// that closed into one): the corners are matched by position, as the welds of the passes match them.
bool HasFacesOnTheSameCorners(const MeshvaneMesh& mesh) {
  const uint32_t vertexCount = mesh.GetVertexCount();
  const MeshvaneVector3<float>* p = mesh.VertexPositions.data();
  std::vector<uint32_t> order(vertexCount), point(vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v) order[v] = v;
  const auto less = [p](uint32_t a, uint32_t b) {
    return std::tie(p[a].x, p[a].y, p[a].z) < std::tie(p[b].x, p[b].y, p[b].z);
  };
  std::sort(order.begin(), order.end(), less);
  uint32_t points = 0;
  for (uint32_t k = 0; k < vertexCount; ++k) {
    if (k > 0 && less(order[k - 1], order[k])) ++points;
    point[order[k]] = points;
  }
  std::vector<std::array<uint32_t, 3>> faces(mesh.GetFaceCount());
  for (uint32_t f = 0; f < faces.size(); ++f) {
    for (uint32_t k = 0; k < 3; ++k) faces[f][k] = point[mesh.WedgeIndices[3 * size_t(f) + k]];
    std::sort(faces[f].begin(), faces[f].end());
  }
  std::sort(faces.begin(), faces.end());
  return std::adjacent_find(faces.begin(), faces.end()) != faces.end();
}

double BoundingRadius(const MeshvaneMesh& mesh) {
  MeshvaneVector3<float> centre;
  float radius = 0.0f;
  mesh.CalculateBoundingSphere(centre, radius);
  return radius;
}

}  // namespace

RemeshTarget ComputeRemeshTarget(const RemeshingSettings& settings, double radius) {
  RemeshTarget target;
  if (settings.ScreenSizeInPixels > 0) {
    target.screenSize = settings.ScreenSizeInPixels;
  } else if (settings.TargetTriangleCount > 0) {
    target.faceCount = settings.TargetTriangleCount;
    target.fromTargetCount = true;
  } else {
    double q = 2.0;
    switch (settings.QualityLevel) {
      case 0: q = 0.125; break;
      case 1: q = 1.0; break;
      case 2: q = 2.0; break;
      case 3: q = 4.0; break;
      case 4: q = 8.0; break;
      default: q = 2.0; break;
    }
    // A radius beyond the range of the screen size gives the largest one.
    const double p = std::trunc(2.0 * radius * q);
    target.screenSize = p >= 4294967295.0 ? 4294967295u : (p > 0.0 ? static_cast<uint32_t>(p) : 0u);
  }
  return target;
}

OptimizeSettings RemeshPassSettings(RemeshPass pass, uint32_t strategy, const RemeshTarget& target,
                                    uint32_t aggregateFaceCount) {
  OptimizeSettings s;
  s.AlgorithmStrategy = strategy;
  switch (pass) {
    case RemeshPass::D1:
      s.TargetTriangleRatio = 0.0f;
      s.MaximumDeviation = kFineDeviation;
      s.TextureImportance = 0;
      s.ShadingImportance = 0;
      s.GeometryImportance = 2;
      break;
    case RemeshPass::D2:
      s.TargetTriangleRatio = 1.0f;
      s.TargetTriangleCount = target.faceCount;
      s.ScreenSizeInPixels = target.screenSize;
      s.TextureImportance = 0;
      s.ShadingImportance = 0;
      break;
    case RemeshPass::A:
      s.TargetTriangleRatio = 0.0f;
      s.MaximumDeviation = kFineDeviation;
      s.GeometryImportance = 2;
      break;
    case RemeshPass::B:
      s.TargetTriangleRatio = 1.0f;
      s.TargetTriangleCount = aggregateFaceCount;
      s.MaximumDeviation = kCoarseDeviation;
      s.GeometryImportance = 2;
      break;
    case RemeshPass::C:
      s.TargetTriangleRatio = 1.0f;
      s.TargetTriangleCount = target.faceCount;
      s.ScreenSizeInPixels = target.screenSize;
      s.GeometryImportance = 2;
      break;
    case RemeshPass::D:
      s.TargetTriangleRatio = 0.0f;
      s.MaximumDeviation = kFineDeviation;
      s.GeometryImportance = 2;
      s.LockBorders = true;
      s.LockSeams = true;
      break;
  }
  return s;
}

bool RemeshingOperation::RunPass(RemeshRun& run, OptimizeOperation& optimize, const IMeshvaneMesh* input,
                                 RemeshPass pass, const RemeshTarget& target, int progressStage, float* deviation) {
  const OptimizeSettings settings =
      RemeshPassSettings(pass, run.strategy, target, _aggregatedMesh.GetFaceCount());
  _passSettings.push_back(settings);
  optimize._progressCallback = nullptr;
  if (progressStage >= 0 && _progressCallback) {
    const uint32_t stage = static_cast<uint32_t>(progressStage);
    optimize._progressCallback = [this, stage](IOptimizeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*,
                                               float progress, unsigned, unsigned) {
      RemeshProgressStage(stage, progress);
    };
  }
  const OptimizeResult result = optimize.Execute(input, &run.output, settings);
  if (!result.Success) return false;
  if (deviation) *deviation = result.MeshDeviation;
  return true;
}

void RemeshingOperation::CleanUpSurface(MeshvaneMesh& surface, bool splitOpposingFaces) {
  // The surface is still in the working frame (radius 100): the tolerance is 1e-7 of the input's
  // radius whatever its units.
  surface.RemoveDegenerateFaces(1e-5f);
  surface.ImproveTriangulationByEdgeFlips(false, 0.99f);
  surface.SplitNonManifoldVertices(SplitNonManifoldSettings{true, splitOpposingFaces});
}

bool RemeshingOperation::RunDecimationOnlyPasses(RemeshRun& run) {
  MeshvaneMesh& output = run.output;
  output.Clear();
  OptimizeOperation optimize(_host);
  // The passes keep the option block as allocated, but never join two edges of the input into one.
  SetManifoldPasses(optimize);
  bool passed = false;
  {
    Stopwatch time;
    passed = RunPass(run, optimize, &run.working, RemeshPass::D1, RemeshTarget(), 7, nullptr);
    _statistics.passSeconds[0] = time.Seconds();
  }
  if (passed) {
    Stopwatch time;
    // The radius of W in working units: the output is in working units too, so the deviation bound
    // 2r / P means the same on both.
    RemeshTarget target = ComputeRemeshTarget(run.settings, run.workingRadius);
    if (target.screenSize < 1) target.screenSize = 1;
    const IMeshvaneMesh* input = output.GetFaceCount() > 0 ? static_cast<const IMeshvaneMesh*>(&output) : &run.working;
    float deviation = 0.0f;
    passed = RunPass(run, optimize, input, RemeshPass::D2, target, 8, &deviation);
    run.deviation = deviation;
    run.rayBase = deviation / 5.0f;
    _statistics.passSeconds[2] = time.Seconds();
  }
  if (!passed) {
    LogError("Failed to construct surface.");
    output.Clear();
    return false;
  }
  // A weld copy is not the bake source; it is not needed any more.
  if (run.welded) run.working.ClearAndReleaseMemory();
  Stopwatch cleanup;
  // Where the host's mesh holds faces back to back, the corners of opposite faces get vertices of
  // their own; a surface without them is not torn along its sharp folds.
  CleanUpSurface(output, HasFacesOnTheSameCorners(output));
  _statistics.cleanupSeconds = cleanup.Seconds();
  return true;
}

bool RemeshingOperation::RunVoxelPasses(RemeshRun& run) {
  const RemeshingSettings& settings = run.settings;
  MeshvaneMesh& output = run.output;
  OptimizeOperation optimize(_host);
  const auto fail = [&] {
    LogError("Failed to construct surface.");
    output.Clear();
    return false;
  };

  Stopwatch passA;
  ClearOptionBlock(optimize);
  if (!RunPass(run, optimize, &output, RemeshPass::A, RemeshTarget(), 3, nullptr)) return fail();
  _statistics.passSeconds[0] = passA.Seconds();

  if (output.GetFaceCount() > _aggregatedMesh.GetFaceCount()) {
    Stopwatch passB;
    ClearOptionBlock(optimize);
    if (!RunPass(run, optimize, &output, RemeshPass::B, RemeshTarget(), 4, nullptr)) return fail();
    _statistics.passSeconds[1] = passB.Seconds();
  }

  Stopwatch passC;
  const RemeshTarget target = ComputeRemeshTarget(settings, BoundingRadius(output));
  ClearOptionBlock(optimize);
  optimize._overrideFlipThreshold = true;
  optimize._flipThresholdOverride = kPassCFlipThreshold;
  const uint32_t count = target.faceCount;
  if (count > 0 && settings.IgnoreBackFacing) {
    // Faces over back faces of the input (material 1) do not count towards the target.
    optimize._countMaterialFaces = true;
    optimize._stopPredicate = [count](MeshDecimationBase* decimator, const DecimationCounters&) {
      const int32_t* live = decimator->_materialFaceCounts.Find(0u);
      return live == nullptr || int64_t(*live) <= int64_t(count);
    };
  }
  float deviation = 0.0f;
  if (!RunPass(run, optimize, &output, RemeshPass::C, target, 5, &deviation)) return fail();
  if (count > 0 && output.GetFaceCount() > count) {
    // The flip guard kept the pass above its target: once more without it.
    optimize._overrideFlipThreshold = false;
    optimize._flipThresholdOverride = 0.0;
    if (!RunPass(run, optimize, &output, RemeshPass::C, target, 5, &deviation)) return fail();
  }
  run.deviation = deviation;
  _statistics.passSeconds[2] = passC.Seconds();

  if (!target.fromTargetCount) {
    Stopwatch passD;
    for (uint32_t k = 1; k <= 3; ++k) {
      ClearOptionBlock(optimize);
      if (!RunPass(run, optimize, &output, RemeshPass::D, RemeshTarget(), -1, nullptr)) return fail();
      RemeshProgressStage(6, static_cast<float>(k) / 3.0f);
    }
    _statistics.passSeconds[3] = passD.Seconds();
  }

  Stopwatch cleanup;
  if (settings.RemoveBackFacingFaces && !output.FaceMaterialIndices.empty()) {
    IndexSet backFacing;
    for (uint32_t f = 0; f < output.GetFaceCount(); ++f) {
      if (output.FaceMaterialIndices[f] == 1) backFacing.Insert(f);
    }
    if (!backFacing.Empty()) output.RemoveFaceSet(backFacing);
  }
  // The surface is a closed 2-manifold (cut open only along clip planes): splitting the corners of
  // nearly opposite faces would only tear its sharp folds (the two sides of a thin part meet at
  // such a fold) into cracks.
  CleanUpSurface(output, false);
  _statistics.cleanupSeconds = cleanup.Seconds();
  return true;
}

}  // namespace Meshvane
