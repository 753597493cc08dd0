// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

uint32_t MeshvaneMesh::SplitNonManifoldVertices(const SplitNonManifoldSettings&) { RaiseFatalError(1, "%s", "SplitNonManifoldVertices"); }

}  // namespace Meshvane
