#include "scene/ImposterDecimation.h"

#include <cmath>

#include "mesh/MeshvaneMesh.h"
#include "optimize/OptimizeOperation.h"
#include "scene/ImposterGeometry.h"

namespace Meshvane {
namespace {

// A piece's frame: its half box diagonal in [2^(e - 1), 2^e) = [128, 256), near the radius the
// decimator builds every mesh at (200, 250 with NormalizeMeshScale), so that the figures the
// staged strategy keeps in mesh units take about the values they would have in build units.
constexpr int kDecimationFrameExponent = 8;

// The bound read at the build radius, in the units of mesh. A mesh without extent (or a share
// that underflows) keeps the bound as given: a bound must not turn into "no bound".
float DeviationAtBuildRadius(const OptimizeSettings& settings, const MeshvaneMesh& mesh, float buildUnits) {
  MeshvaneVector3<float> center;
  float radius = 0.0f;
  mesh.CalculateBoundingSphere(center, radius);
  const float deviation = float(double(buildUnits) * double(radius) / DecimationBuildRadius(settings));
  return deviation > 0.0f && std::isfinite(deviation) ? deviation : buildUnits;
}

}  // namespace

OptimizeSettings ImposterDecimationSettings(ImposterDecimation kind, uint32_t targetFaces) {
  const bool cutout = kind == ImposterDecimation::Cutout;
  OptimizeSettings s;
  s.AlgorithmStrategy = uint32_t(OptimizeAlgorithmStrategy::SmartStaged);
  s.TargetTriangleRatio = cutout ? 0.0f : 1.0f;
  s.TargetTriangleCount = cutout ? 0 : targetFaces;
  s.MaximumDeviation = 0.0f;
  s.WeldThreshold = 0.0f;
  s.TJunctionThreshold = 0.0f;
  s.ScreenSizeInPixels = 0;
  s.WeldRespectShells = true;
  s.WeldNormalAngleThreshold = 90.0f;
  s.UseVertexWeights = false;
  s.RecalculateNormals = false;
  s.LockBorders = false;
  s.LockSeams = false;
  s.OptimalPlacement = true;
  s.PreserveSeams = cutout;
  s.PreserveBorders = true;
  s.NormalizeMeshScale = cutout;
  s.HardAngleThreshold = 70.0f;
  s.NormalRecalculationOption = true;
  s.HealNormals = 2;
  s.MeshScaleFactor = 1.0f;
  s.SkeletonOptimization = SkeletonOptimizeSettings();
  s.Skeleton = nullptr;
  s.BorderImportance = cutout ? 4 : 3;
  s.TextureImportance = cutout ? 3 : 0;
  s.ShadingImportance = cutout ? 3 : 0;
  s.GeometryImportance = 3;
  s.SkinningImportance = 3;
  return s;
}

OptimizeResult DecimateImposterPiece(OptimizeOperation& optimize, const MeshvaneMesh& input, MeshvaneMesh& output,
                                     OptimizeSettings settings, float boundAtBuildRadius,
                                     const PolygonalDecimationFunction& decimate) {
  const bool inPlace = &input == &output;
  const float frame = PowerOfTwoFrameScale(input, kDecimationFrameExponent);
  MeshvaneMesh framedCopy;
  const MeshvaneMesh* source = &input;
  if (frame != 1.0f) {
    if (inPlace) {
      ScalePositions(output, frame);
    } else {
      framedCopy = input;
      ScalePositions(framedCopy, frame);
      source = &framedCopy;
    }
  }
  settings.MaximumDeviation = DeviationAtBuildRadius(settings, *source, boundAtBuildRadius);
  OptimizeResult result = decimate ? decimate(optimize, *source, output, settings)
                                   : optimize.Execute(source, &output, settings);
  // In place the output is the framed piece either way; otherwise it changed only on success.
  if (frame != 1.0f && (inPlace || result.Success)) ScalePositions(output, 1.0f / frame);
  if (result.MeshDeviation > 0.0f) result.MeshDeviation /= frame;
  return result;
}

}  // namespace Meshvane
