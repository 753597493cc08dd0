// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

void MeshvaneMesh::GetVertexNeighborMap(IndexMultimap&) const { RaiseFatalError(1, "%s", "GetVertexNeighborMap"); }

void MeshvaneMesh::GetWedgeNeighborMap(IndexMultimap&) const { RaiseFatalError(1, "%s", "GetWedgeNeighborMap"); }

void MeshvaneMesh::GetFaceAdjacencyMap(IndexMultimap&, uint32_t) const { RaiseFatalError(1, "%s", "GetFaceAdjacencyMap"); }

void MeshvaneMesh::GetVertexFaceMap(IndexMultimap&) const { RaiseFatalError(1, "%s", "GetVertexFaceMap"); }

void MeshvaneMesh::GetVertexRings(VertexRingMap&) const { RaiseFatalError(1, "%s", "GetVertexRings"); }

void MeshvaneMesh::GetVertexWedgeMap(IndexMultimap&) const { RaiseFatalError(1, "%s", "GetVertexWedgeMap"); }

}  // namespace Meshvane
