// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

uint32_t MeshvaneMesh::WeldVerticesByDistance(float) { RaiseFatalError(1, "%s", "WeldVerticesByDistance"); }

bool MeshvaneMesh::RemoveUnreferencedVertices() { RaiseFatalError(1, "%s", "RemoveUnreferencedVertices"); }

uint32_t MeshvaneMesh::WeldVertices(const WeldSettings&, uint32_t) { RaiseFatalError(1, "%s", "WeldVertices"); }

uint32_t MeshvaneMesh::ApplyWedgeIndexRemap(const std::vector<uint32_t>&) { RaiseFatalError(1, "%s", "ApplyWedgeIndexRemap"); }

void MeshvaneMesh::CompactVertices(const std::vector<uint32_t>&) { RaiseFatalError(1, "%s", "CompactVertices"); }

}  // namespace Meshvane
