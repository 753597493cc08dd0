// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

uint32_t MeshvaneMesh::RemoveDegenerateFaces(float) { RaiseFatalError(1, "%s", "RemoveDegenerateFaces"); }

void MeshvaneMesh::RemoveFace(uint32_t) { RaiseFatalError(1, "%s", "RemoveFace"); }

void MeshvaneMesh::RemoveFaces(const uint32_t*, uint32_t) { RaiseFatalError(1, "%s", "RemoveFaces"); }

bool MeshvaneMesh::FindDegenerateFaces(IndexSet&, float) const { RaiseFatalError(1, "%s", "FindDegenerateFaces"); }

void MeshvaneMesh::RemoveFaceSet(const IndexSet&) { RaiseFatalError(1, "%s", "RemoveFaceSet"); }

}  // namespace Meshvane
