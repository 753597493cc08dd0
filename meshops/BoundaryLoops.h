// The chains of open edges of a mesh, as loops of vertex indices.
#pragma once

#include <functional>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// Fills loops (cleared first) with the boundary loops of the mesh. Each loop has at least three
// vertices, does not repeat its first vertex at the end, and runs against the winding of the faces
// along it, which is the winding a patch filling the hole needs. Loops whose chains could not be
// closed are kept open. The mesh must pass the index check; progress (may be empty) hears values
// in [0, 1] on the calling thread. Never fails.
bool FindBoundaryLoops(BoundaryLoopList& loops, const MeshvaneMesh& mesh, const std::function<void(float)>& progress);
// The same, and boundaryEdgeCount receives the number of boundary edges: those that no loop holds
// are the ones whose walks were dropped (a dead end, a junction met midway, another sub-mesh).
bool FindBoundaryLoops(BoundaryLoopList& loops, const MeshvaneMesh& mesh, const std::function<void(float)>& progress,
                       uint32_t& boundaryEdgeCount);

}  // namespace Meshvane
