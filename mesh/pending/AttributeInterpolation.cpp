// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::InterpolateAttributes(const IMeshvaneMesh*, const std::vector<MeshvaneVector3<float>>&, const std::vector<uint32_t>&, std::function<void(float)>) { RaiseFatalError(1, "%s", "InterpolateAttributes"); }

}  // namespace Meshvane
