#include "scene/MeshAggregate.h"

#include "core/MessageLog.h"

namespace Meshvane {

bool AppendToMeshAggregate(MeshvaneMesh& aggregate, const IMeshvaneMesh* mesh, EmptyMeshRule emptyMeshRule) {
  if (mesh == nullptr) {
    LogError("Specified mesh is null.");
    return false;
  }
  if (emptyMeshRule == EmptyMeshRule::Refuse && mesh->IsEmpty()) return false;
  if (aggregate.IsEmpty()) {
    aggregate.SetFrontFaceWindingOrder(mesh->GetFrontFaceWindingOrder());
    aggregate.SetMeshFormatType(mesh->GetMeshFormatType());
  } else {
    if (mesh->GetFrontFaceWindingOrder() != aggregate.GetFrontFaceWindingOrder()) {
      LogError("FrontFaceWindingOrder does not match aggregated mesh. The aggregated mesh uses the "
               "FrontFaceWindingOrder from the first mesh added.");
      return false;
    }
    if (mesh->GetMeshFormatType() != aggregate.GetMeshFormatType()) {
      LogError("MeshFormatType does not match aggregated mesh. The aggregated mesh uses the MeshFormatType "
               "from the first mesh added.");
      return false;
    }
  }
  // The append refuses such a mesh without a word; the host learns why from the mesh's own line
  // and this one. (An empty mesh of the second rule is refused by the append as the rule says.)
  const MeshvaneMesh& source = *MeshvaneMesh::Cast(mesh);
  if (!source.IsEmpty() && !source.IsValidWithFlags(IsValidFlags::CheckAllButNaN)) {
    LogError("Specified mesh was not added: its arrays do not fit its vertex, wedge and face counts.");
    return false;
  }
  return aggregate.AppendMesh(mesh);
}

bool CheckAggregatedExecuteInput(const IMeshvaneMesh* outputMesh, const MeshvaneMesh& aggregate) {
  if (outputMesh == nullptr) {
    LogError("Output mesh pointer is null.");
    return false;
  }
  if (!aggregate.IsValid() || aggregate.IsEmpty()) {
    LogError("Aggregated mesh is empty or invalid.");
    return false;
  }
  return true;
}

}  // namespace Meshvane
