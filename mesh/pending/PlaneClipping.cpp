// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::ClipByPlane(const MeshvanePlane&, float, MeshProgressCallback) { RaiseFatalError(1, "%s", "ClipByPlane"); }

bool MeshvaneMesh::ClipByPlaneWithCallback(const MeshvanePlane&, float, std::function<void(float)>) { RaiseFatalError(1, "%s", "ClipByPlaneWithCallback"); }

}  // namespace Meshvane
