// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// The normal calculations raise at every entry point, leaving the mesh and any output arrays as
// they were. ShadePatch calls CalculateNormals on its small patch mesh with 80 degrees and ignores
// the bool, so a failure reaches it only as the raise or as fewer normals than patch corners.
bool MeshvaneMesh::CalculateNormals(float, bool) { RaiseFatalError(1, "%s", "CalculateNormals"); }

uint32_t MeshvaneMesh::HealNormals(float, float) { RaiseFatalError(1, "%s", "HealNormals"); }

bool MeshvaneMesh::CalculateFaceNormals(std::vector<MeshvaneVector3<float>>&, std::vector<float>&, const MeshvaneVector3<float>&) const { RaiseFatalError(1, "%s", "CalculateFaceNormals"); }

bool MeshvaneMesh::CalculateWedgeNormals(float, const std::vector<MeshvaneVector3<float>>&, const std::vector<float>&, const IndexSet*, bool, bool) { RaiseFatalError(1, "%s", "CalculateWedgeNormals"); }

bool MeshvaneMesh::CalculateWedgeNormalsInto(float, const std::vector<MeshvaneVector3<float>>&, const std::vector<float>&, const IndexSet*, std::vector<MeshvaneVector3<float>>&, bool, bool) { RaiseFatalError(1, "%s", "CalculateWedgeNormalsInto"); }

}  // namespace Meshvane
