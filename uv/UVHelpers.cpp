/*
 * Turns a strategy and its importance level into one threshold, moves a texture-coordinate set
 * between the mesh's floats and a double working copy, and rounds sizes to powers of two. Load and
 * store are a pair: both index by wedge, so a caller can change the copy freely as long as entry w
 * still belongs to wedge w. Nothing here keeps state between calls.
 */
#include "uv/UVHelpers.h"

#include <cmath>

#include "core/MessageLog.h"

namespace Meshvane {
namespace {

//                                                 0     1     2     3     4     5
constexpr float kChartPartitionMaxStretch[6] =   {0.8f, 0.65f, 0.5f, 0.2f, 0.1f, 0.05f};
// A higher level is stricter: 0.02 admits normals up to about 89 degrees from the seed, 0.8 only
// up to about 37.
constexpr float kShellGrowingMinCosine[6] =      {0.02f, 0.05f, 0.1f, 0.2f, 0.4f, 0.8f};
constexpr float kHardSurfaceAxisAllowance[6] =   {0.6f, 0.4f, 0.3f, 0.25f, 0.1f, 0.0f};

}  // namespace

float MapShadingImportanceToFloat(const UnwrapSettings& settings) {
  const float* table = nullptr;
  switch (static_cast<UnwrapStrategyType>(settings.UnwrapStrategy)) {
    case UnwrapStrategyType::ChartPartition:
      table = kChartPartitionMaxStretch;
      break;
    case UnwrapStrategyType::ShellGrowing:
      table = kShellGrowingMinCosine;
      break;
    case UnwrapStrategyType::HardSurfaceAxial:
      table = kHardSurfaceAxisAllowance;
      break;
    default:
      RaiseFatalError(FatalErrorNotImplemented, "%s", "");
  }
  // Guards the six-entry tables; it comes after the switch, so an unresolved strategy is reported
  // even when the level is also invalid.
  if (settings.ShadingImportance > 5) {
    LogError("MapShadingImportanceToFloat: Invalid mesh feature importance=%i",
             static_cast<int>(settings.ShadingImportance));
    return 1.0f;
  }
  return table[settings.ShadingImportance];
}

std::vector<MeshvaneVector2<double>> LoadWedgeTexCoords(const IMeshvaneMesh* mesh, uint32_t texcoordIndex) {
  uint64_t wedgeCount = 0, setCount = 0;
  mesh->GetWedgeIndices(&wedgeCount);
  const MeshvaneVector2<float>* set = mesh->GetWedgeTexCoords(texcoordIndex, &setCount);
  std::vector<MeshvaneVector2<double>> texCoords(wedgeCount, MeshvaneVector2<double>(0.0, 0.0));
  for (uint64_t w = 0; w < wedgeCount && w < setCount; ++w) texCoords[w] = MeshvaneVector2<double>(set[w].x, set[w].y);
  return texCoords;
}

void StoreWedgeTexCoords(const std::vector<MeshvaneVector2<double>>& texCoords, IMeshvaneMesh* mesh,
                         uint32_t texcoordIndex) {
  if (texcoordIndex >= MESHVANE_MAX_MESH_TEXCOORDS) {
    RaiseFatalError(FatalErrorGeneric, "%s", "texcoordIndex < MESHVANE_MAX_MESH_TEXCOORDS");
  }
  uint64_t wedgeCount = 0;
  mesh->GetWedgeIndices(&wedgeCount);
  // A short copy would be read past its end.
  MESHVANE_CHECK(texCoords.size() >= wedgeCount);
  mesh->ResizeWedgeTexCoords(texcoordIndex, wedgeCount);
  // Fetched after the resize, so the pointer refers to the set at its new length.
  MeshvaneVector2<float>* set = mesh->GetWedgeTexCoords(texcoordIndex);
  for (uint64_t w = 0; w < wedgeCount; ++w) {
    set[w] = MeshvaneVector2<float>(static_cast<float>(texCoords[w].x), static_cast<float>(texCoords[w].y));
  }
}

double PowerOfTwoAtLeast(double length) {
  // The negated test also catches NaN, which fails every comparison.
  if (!(length > 0.0) || !std::isfinite(length)) return 1.0;
  int exponent = 0;
  const double mantissa = std::frexp(length, &exponent);  // length = mantissa 2^exponent, mantissa in [0.5, 1)
  // An exact power has mantissa 0.5 and must not be doubled: 8 is 0.5 * 2^4 and gives 2^3, while 5
  // is 0.625 * 2^3 and gives 8.
  return std::ldexp(1.0, mantissa == 0.5 ? exponent - 1 : exponent);
}

uint64_t NextPowerOfTwoAbove(uint64_t value) {
  // Starting at 1 makes 0 give 1.
  uint64_t power = 1;
  while (power <= value) power <<= 1;
  return power;
}

}  // namespace Meshvane
