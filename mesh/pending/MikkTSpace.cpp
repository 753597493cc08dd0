// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::CalculateTangentsMikkTSpace(uint32_t, float) { RaiseFatalError(1, "%s", "CalculateTangentsMikkTSpace"); }

}  // namespace Meshvane
