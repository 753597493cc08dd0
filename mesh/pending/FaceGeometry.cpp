// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::GetFaceNormal(uint32_t, MeshvaneVector3<float>&, float&, float) const { RaiseFatalError(1, "%s", "GetFaceNormal"); }

}  // namespace Meshvane
