// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

void MeshvaneMesh::FindVertexPairsWithinDistance(IndexMultimap&, float, bool, const IndexSet*) const { RaiseFatalError(1, "%s", "FindVertexPairsWithinDistance"); }

void MeshvaneMesh::FindFilteredVertexPairsWithinDistance(float, const IndexSet*, const VertexPairVisitor&) const { RaiseFatalError(1, "%s", "FindFilteredVertexPairsWithinDistance"); }

void MeshvaneMesh::GetWedgePairMap(WedgePairMap&, float) const { RaiseFatalError(1, "%s", "GetWedgePairMap"); }

void MeshvaneMesh::FindWedgesWithEqualPositions(PartitionedWedgePairMap&, float) const { RaiseFatalError(1, "%s", "FindWedgesWithEqualPositions"); }

}  // namespace Meshvane
