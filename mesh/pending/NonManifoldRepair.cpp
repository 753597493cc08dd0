// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::FixNonManifold() { RaiseFatalError(1, "%s", "FixNonManifold"); }

}  // namespace Meshvane
