#include "optimize/ImportanceMappers.h"

#include <cmath>

#include "core/MessageLog.h"

namespace Meshvane {
namespace {

constexpr uint32_t kSmartStaged = static_cast<uint32_t>(OptimizeAlgorithmStrategy::SmartStaged);

// Levels are unsigned in the record; a "negative" level is a large value and falls outside too.
bool IsLevel(uint32_t level) { return static_cast<int32_t>(level) >= 0 && level <= 5; }

// The importance scale's defined mapping, level by level; the pinned digests hold every strategy
// to it. A weight prices an attribute's change against the geometry's error: the normal weight
// 1.85 at Normal (a colour channel gets a quarter of it, 0.4625, in BuildAttributeWeights) is
// what shading seams cost at the default settings. A larger weight keeps shading and texture
// seams longer at the expense of the shape, a smaller one the reverse.
//                                                   Off    Lowest Low   Normal High    Highest
constexpr double kClusterWeight[6] =                {0.1,   0.25,  0.5,  1.0,   2.0,    5.0};
constexpr double kSeamPenalty[6] =                  {0.0,   0.0,   1.0,  2.0,   2.0,    3.0};
constexpr double kNormalWeight[6] =                 {0.25,  0.4,   0.9,  1.85,  1.85,   5.0};
constexpr double kNormalWeightStaged[6] =           {0.25,  0.5,   1.0,  1.5,   1.5,    2.0};
constexpr double kBorderWeightStaged[6] =           {1.0,   5.0,   10.0, 100.0, 2500.0, 10000.0};
constexpr double kTexCoordWeight[6] =               {0.25,  0.5,   0.75, 1.0,   5.0,    10.0};
constexpr double kSkinningWeight[6] =               {0.0,   0.25,  0.5,  1.0,   5.0,    10.0};
// The staged strategy's seam penalty is a multiple of r = sqrt(bounding radius in build units) / 50.
constexpr double kSeamPenaltyStagedFactor[6] =      {0.0,   0.0,   0.5,  1.0,   5.0,    10.0};

}  // namespace

double MapShadingImportanceToClusterWeight(const OptimizeSettings& settings) {
  if (!IsLevel(settings.ShadingImportance)) return MapShadingImportanceToClusterWeight(OptimizeSettings());
  return kClusterWeight[settings.ShadingImportance];
}

double MapShadingImportanceToSeamPenalty(const OptimizeSettings& settings, const MeshBuildParameters& parameters) {
  if (!IsLevel(settings.ShadingImportance))
    return MapShadingImportanceToSeamPenalty(OptimizeSettings(), parameters);
  if (settings.AlgorithmStrategy != kSmartStaged) return kSeamPenalty[settings.ShadingImportance];
  // The radius in build units, like every other figure the decimator compares with its costs: the
  // mesh's own radius made the penalty, and so the staged strategy's output, depend on its units.
  const double r = std::sqrt(parameters.buildRadius) / 50.0;
  return kSeamPenaltyStagedFactor[settings.ShadingImportance] * r;
}

double MapShadingImportanceToNormalWeight(const OptimizeSettings& settings) {
  if (!IsLevel(settings.ShadingImportance)) return MapShadingImportanceToNormalWeight(OptimizeSettings());
  return settings.AlgorithmStrategy == kSmartStaged ? kNormalWeightStaged[settings.ShadingImportance]
                                                    : kNormalWeight[settings.ShadingImportance];
}

double MapBorderImportanceToWeight(const OptimizeSettings& settings) {
  if (settings.AlgorithmStrategy != kSmartStaged) RaiseFatalError(FatalErrorNotImplemented, "%s", "");
  if (!IsLevel(settings.BorderImportance)) return MapBorderImportanceToWeight(OptimizeSettings());
  return kBorderWeightStaged[settings.BorderImportance];
}

double MapTextureImportanceToTexCoordWeight(const OptimizeSettings& settings) {
  if (!IsLevel(settings.TextureImportance)) return MapTextureImportanceToTexCoordWeight(OptimizeSettings());
  return kTexCoordWeight[settings.TextureImportance];
}

double MapSkinningImportanceToWeight(const OptimizeSettings& settings) {
  if (!IsLevel(settings.SkinningImportance)) return MapSkinningImportanceToWeight(OptimizeSettings());
  return kSkinningWeight[settings.SkinningImportance];
}

}  // namespace Meshvane
