// The driver of strategy 2: one position-only decimation from the mesh to the output mesh.
#include <cmath>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/DecimationParameterMapper.h"
#include "optimize/DecimationProgress.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/PositionRemap.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace Meshvane {

template <>
bool OptimizeOperation::DecimateMesh<PositionOnlyDecimation>(const IMeshvaneMesh* mesh, IMeshvaneMesh* iOutput,
                                                             float* deviation, const OptimizeSettings& settings,
                                                             const MeshBuildParameters& parameters) {
  IOptimizerDebugHook* hook = GetDebugHook();
  PositionOnlyDecimation decimator;
  *deviation = 0.0f;
  if (!(parameters.meshBuildScaleFactor > 0.0)) RaiseFatalError(FatalErrorGeneric, "%s", "meshBuildScaleFactor > 0.0");
  const VertexAttributePresence presence = GetVertexAttributePresence(mesh);
  const VertexAttributeLayout layout = BuildVertexAttributeLayout(presence);
  DecimationProgressContext context{this, parameters.sourceMesh, iOutput, 0, 0};
  // Mapped before any work: a refused setting leaves the output as it was.
  if (!MapDecimationParameters(settings, parameters, *this, hook, layout, &context, decimator._parameters))
    return false;

  // The output is not touched before the result is complete: a host may optimize a mesh into
  // itself, and a run that fails must leave it as it was.
  decimator.FillFromMesh(mesh, parameters, presence);
  const uint32_t target = ComputeTargetFaceCount(MeshvaneMesh::Cast(mesh)->GetFaceCount(), settings);

  decimator.Decimate(target);
  _lastHoldingRefusal = decimator._refusals.Most();
  const double cost = decimator._highestCost;
  const double runDeviation = DeviationOfCost(cost);
  if (hook) hook->ReportErrors(cost, decimator._highestCostPerWeight);

  MeshvaneMesh result;
  result.VertexPositions.reserve(decimator._vertices.size());
  std::vector<uint32_t> remap;
  GenerateRemapBufferForPositions(decimator._vertices, result.VertexPositions, remap, decimator, 0.0,
                                  1.0 / parameters.meshBuildScaleFactor);

  const size_t faceCount = decimator._faces.size();
  result.FrontFaceWindingOrder = static_cast<int32_t>(presence.FrontFaceWindingOrder);
  result.MeshFormatType = static_cast<int32_t>(presence.MeshFormatType);
  result.FaceMaterialIndices.reserve(faceCount);
  result.FaceSmoothingGroups.reserve(faceCount);
  result.WedgeIndices.reserve(3 * faceCount);
  result.WedgeNormals.reserve(3 * faceCount);
  decimator.WriteToMesh(&result, remap, presence);

  FinishDecimatedMesh(result, settings, _separateBackToBackFaces, true, false);
  if (hook) ReportDecimationToHook(*hook, decimator, parameters.meshBuildScaleFactor);
  if (!HasFacesLeft(result)) return false;

  MoveIntoOutput(iOutput, result);
  // Build units back to the mesh's own, as the result promises.
  *deviation = static_cast<float>(runDeviation / parameters.meshBuildScaleFactor);
  return true;
}

}  // namespace Meshvane
