// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::CalculateVertexFeatureValues(float, uint32_t, std::vector<float>&) const { RaiseFatalError(1, "%s", "CalculateVertexFeatureValues"); }

}  // namespace Meshvane
