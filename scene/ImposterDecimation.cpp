#include "scene/ImposterDecimation.h"

namespace Meshvane {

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

}  // namespace Meshvane
