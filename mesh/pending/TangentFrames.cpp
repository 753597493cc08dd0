// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::UpdateTangentBasis(float) { RaiseFatalError(1, "%s", "UpdateTangentBasis"); }

bool MeshvaneMesh::CalculateTangents(uint32_t, float) { RaiseFatalError(1, "%s", "CalculateTangents"); }

uint32_t MeshvaneMesh::CalculateTangentBasis(float, bool) { RaiseFatalError(1, "%s", "CalculateTangentBasis"); }

uint32_t MeshvaneMesh::CalculateTangentBasisInto(float, bool, std::vector<MeshvaneVector3<float>>&, std::vector<MeshvaneVector3<float>>&, std::vector<MeshvaneVector3<float>>&) { RaiseFatalError(1, "%s", "CalculateTangentBasisInto"); }

}  // namespace Meshvane
