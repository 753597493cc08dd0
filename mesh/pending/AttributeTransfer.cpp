// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::TransferAttributesFromSource(IMeshvaneMesh*, const TransferAttributesSettings&, std::vector<uint32_t>*) { RaiseFatalError(1, "%s", "TransferAttributesFromSource"); }

}  // namespace Meshvane
