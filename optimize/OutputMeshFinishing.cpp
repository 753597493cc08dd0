// The last step of a smart strategy: the reported deviation in mesh units, then final normals
// (recalculated, or healed where they disagree with their faces) and tangents.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/SmartOptimizerState.h"

namespace Meshvane {
namespace {

constexpr float kHealNormalsAngle = 80.0f;

float HealDotThreshold(uint32_t healNormals) {
  switch (healNormals) {
    case 1: return -0.99f;
    case 2: return -0.25f;
    default: return -1.0f;  // nothing is ever at or below -1: healing off
  }
}

}  // namespace

void OptimizeOperation::FinishOutputMesh(IMeshvaneMesh* iOutput, const OptimizeSettings& settings, float* deviation,
                                         const SmartOptimizerState& state) {
  MeshvaneMesh& output = *MeshvaneMesh::Cast(iOutput);
  IOptimizerDebugHook* hook = GetDebugHook();
  MESHVANE_CHECK(state.BuildParameters != nullptr);
  // Every strategy reports in the mesh's own units, the scale-factor road of strategy 4 too.
  *deviation = static_cast<float>(static_cast<double>(*deviation) / state.BuildParameters->meshBuildScaleFactor);

  if (settings.RecalculateNormals) {
    output.CalculateNormals(settings.HardAngleThreshold, settings.NormalRecalculationOption);
  } else {
    float dot = HealDotThreshold(settings.HealNormals);
    float angle = kHealNormalsAngle;
    if (hook && hook->healNormalsDot != -1.0f) dot = hook->healNormalsDot;
    if (hook && hook->healNormalsAngle != -1.0f) angle = hook->healNormalsAngle;
    if (dot > -1.0f && (hook == nullptr || hook->healNormalsEnabled)) output.HealNormals(dot, angle);
  }
  // Recalculated and healed normals both come out of the smoothing that leaves no direction on
  // a corner of a face without area; the tangents are built on the normals given here.
  GiveWedgeNormalsADirection(output);
  if (state.AttributePresence.TangentFrame) output.CalculateTangentsMikkTSpace(0, 0.0f);
}

}  // namespace Meshvane
