// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

void MeshvaneMesh::ConformWindingAndNormals(const ConformSettings&) { RaiseFatalError(1, "%s", "ConformWindingAndNormals"); }

}  // namespace Meshvane
