// Temporary: these operations land with their own subsystem; until then they raise Not Implemented.
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// Each operation here raises a fatal error carrying its own name before it reads an argument or
// changes the mesh. The bodies have no return statement, so they depend on RaiseFatalError not
// returning: running off the end of a bool function is undefined behaviour.
bool MeshvaneMesh::TransformByMatrix(const float&, const float&, const float&, const float&, const float&, const float&, const float&, const float&, const float&) { RaiseFatalError(1, "%s", "TransformByMatrix"); }

bool MeshvaneMesh::TransformWedgeTexCoords(uint32_t, const MeshvaneVector2<float>&, const MeshvaneVector2<float>&) { RaiseFatalError(1, "%s", "TransformWedgeTexCoords"); }

bool MeshvaneMesh::FlipWindingOrder(bool) { RaiseFatalError(1, "%s", "FlipWindingOrder"); }

bool MeshvaneMesh::AppendMesh(const IMeshvaneMesh*) { RaiseFatalError(1, "%s", "AppendMesh"); }

bool MeshvaneMesh::RemoveSubMesh(int32_t) { RaiseFatalError(1, "%s", "RemoveSubMesh"); }

bool MeshvaneMesh::ExtractSubMesh(int32_t, IMeshvaneMesh*) const { RaiseFatalError(1, "%s", "ExtractSubMesh"); }

// The set is taken by value, so it is copied or moved in before the raise.
bool MeshvaneMesh::ExtractFaces(IMeshvaneMesh*, IndexSet) const { RaiseFatalError(1, "%s", "ExtractFaces"); }

}  // namespace Meshvane
