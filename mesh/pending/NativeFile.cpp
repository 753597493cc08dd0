// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// Host-visible: reported as a logged failure rather than a fatal error thrown into the host.
bool MeshvaneMesh::WriteNativeFile(const char*, IMeshvaneMaterialData*) const {
  LogError("%s: Not Implemented", "WriteNativeFile");
  return false;
}

}  // namespace Meshvane
