// Typed attribute import from host buffers.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::ImportAttribute(MeshAttributeType, const void*, uint32_t, MeshAttributeDataType, uint32_t, uint32_t) {
  LogError("ImportAttribute is not available in this build.");
  return false;
}

}  // namespace Meshvane
