// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

void MeshvaneMesh::CalculateBoundingSphere(MeshvaneVector3<float>&, float&) const { RaiseFatalError(1, "%s", "CalculateBoundingSphere"); }

bool MeshvaneMesh::CalculateMinimalBoundingSphere(MeshvaneVector3<float>&, float&) const { RaiseFatalError(1, "%s", "CalculateMinimalBoundingSphere"); }

void MeshvaneMesh::CalculateBoundingBox(MeshvaneBoundingBox<float>&) const { RaiseFatalError(1, "%s", "CalculateBoundingBox"); }

void MeshvaneMesh::CalculateSubMeshBoundingBoxes(std::vector<MeshvaneBoundingBox<float>>&) const { RaiseFatalError(1, "%s", "CalculateSubMeshBoundingBoxes"); }

}  // namespace Meshvane
