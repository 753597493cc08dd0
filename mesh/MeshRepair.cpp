// Attribute repair of a mesh with sound indices.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::RepairAttributes() {
  LogError("RepairAttributes is not available in this build.");
  return false;
}

}  // namespace Meshvane
