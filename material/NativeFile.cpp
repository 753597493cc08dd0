// The mesh's native-file export belongs with the native format; until the format lands it answers
// with a logged error and a failed result.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// Host-visible: reported as a logged failure rather than a fatal error thrown into the host.
bool MeshvaneMesh::WriteNativeFile(const char*, IMeshvaneMaterialData*) const {
  LogError("%s: Not Implemented", "WriteNativeFile");
  return false;
}

}  // namespace Meshvane
