// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

int32_t MeshvaneMesh::ResolveTJunctions(float, uint32_t) { RaiseFatalError(1, "%s", "ResolveTJunctions"); }

int32_t MeshvaneMesh::FixTJunctions(float) { RaiseFatalError(1, "%s", "FixTJunctions"); }

}  // namespace Meshvane
