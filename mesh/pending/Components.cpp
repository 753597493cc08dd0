// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

void MeshvaneMesh::GetFaceComponentsByPosition(std::vector<uint32_t>&, std::vector<uint32_t>&, float) const { RaiseFatalError(1, "%s", "GetFaceComponentsByPosition"); }

void MeshvaneMesh::GetFaceComponents(std::vector<uint32_t>&, std::vector<uint32_t>&) const { RaiseFatalError(1, "%s", "GetFaceComponents"); }

void MeshvaneMesh::GetFaceComponentsByTexCoords(std::vector<uint32_t>&, uint32_t&, bool) const { RaiseFatalError(1, "%s", "GetFaceComponentsByTexCoords"); }

}  // namespace Meshvane
