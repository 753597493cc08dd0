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
namespace {

MeshvaneVector3<float> ToMeshUnits(const DecimationVector& v, double k) {
  return MeshvaneVector3<float>(static_cast<float>(v.x * k), static_cast<float>(v.y * k), static_cast<float>(v.z * k));
}

void ReportToHook(IOptimizerDebugHook& hook, const PositionOnlyDecimation& decimator, double buildScaleFactor) {
  const double k = 1.0 / buildScaleFactor;
  hook.BeginReport();
  for (uint32_t i = 0; i < decimator._vertices.size(); ++i) {
    const DecimationVertexCore& v = decimator._vertices[i];
    const MeshvaneVector3<float> position = ToMeshUnits(v.Position, k);
    hook.ReportVertexPosition(&position);
    hook.ReportBuildVertexPosition(&v.Position);
    if (v.IsBorder) hook.ReportBorderVertex(i);
    if (v.IsDoubleSided) hook.ReportDoubleSidedVertex(i);
    for (const DecimationVector& plane : decimator.GetVertexBorderPlanes(i)) hook.ReportBorderPlane(i, &plane);
    if (v.PartnerCount > 0) hook.ReportCoLocatedVertex(i, i);
  }
  for (const SubMeshInfo& info : decimator._subMeshInfos) {
    const MeshvaneVector3<float> centre = ToMeshUnits(info.Centre, k);
    hook.ReportSubMesh(info.FaceCount, &centre, static_cast<float>(info.Area * k), 0.0);
  }
  const MeshvaneVector3<float> centre = ToMeshUnits(decimator._meshCentre, k);
  hook.ReportMeshBounds(&centre, decimator._meshRadius * k);
}

}  // namespace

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
  const uint32_t target = ComputeTargetFaceCount(static_cast<uint32_t>(decimator._faces.size()), settings);

  decimator.Decimate(target);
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

  result.RemoveDegenerateFaces(0.0f);
  if (_separateBackToBackFaces) result.SplitNonManifoldVertices(SplitNonManifoldSettings{true, true});
  if (settings.RecalculateNormals) {
    result.CalculateNormals(settings.HardAngleThreshold, settings.NormalRecalculationOption);
    result.CalculateTangentsMikkTSpace(0, 0.0f);
  }
  if (hook) ReportToHook(*hook, decimator, parameters.meshBuildScaleFactor);

  MeshvaneMesh& output = *MeshvaneMesh::Cast(iOutput);
  output.SwapArrays(result);
  output.FrontFaceWindingOrder = result.FrontFaceWindingOrder;
  output.MeshFormatType = result.MeshFormatType;
  // Build units back to the mesh's own, as the result promises.
  *deviation = static_cast<float>(runDeviation / parameters.meshBuildScaleFactor);
  return true;
}

}  // namespace Meshvane
