// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// Host-visible: reported as a logged failure rather than a fatal error thrown into the host.
bool MeshvaneMesh::WriteOBJ(const char*) const {
  LogError("%s: Not Implemented", "WriteOBJ");
  return false;
}

}  // namespace Meshvane
