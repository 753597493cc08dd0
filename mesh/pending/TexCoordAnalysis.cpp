// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// The border split and the texture-coordinate queries stop with a raised error, their name passed
// as a %s argument so that it is not read as a format string. The void ones have no status to
// return, so the raise is their only sign of failure.
void MeshvaneMesh::SplitFacesAtTexCoordTileBorders() { RaiseFatalError(1, "%s", "SplitFacesAtTexCoordTileBorders"); }

void MeshvaneMesh::GetTexCoordSeamWedges(const IndexMultimap&, IndexFlagMap&) const { RaiseFatalError(1, "%s", "GetTexCoordSeamWedges"); }

bool MeshvaneMesh::CalculateFaceTexCoordAreas(std::vector<float>&, uint32_t) const { RaiseFatalError(1, "%s", "CalculateFaceTexCoordAreas"); }

void MeshvaneMesh::GetFlippedTexCoordWedges(IndexFlagMap&) const { RaiseFatalError(1, "%s", "GetFlippedTexCoordWedges"); }

bool MeshvaneMesh::CalculateFaceTexCoordOrientations(std::vector<float>&, uint32_t) const { RaiseFatalError(1, "%s", "CalculateFaceTexCoordOrientations"); }

// Returning false instead would read as an answer, a mesh without boundary edges, and not as a
// failure.
bool MeshvaneMesh::HasBoundaryEdges() const { RaiseFatalError(1, "%s", "HasBoundaryEdges"); }

}  // namespace Meshvane
