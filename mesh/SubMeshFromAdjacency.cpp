// Every connected piece of a mesh (faces joined through shared vertex indices) becomes a sub-mesh
// of its own, numbered as the face components are.
#include <utility>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool MeshvaneMesh::CalculateFaceSubMeshIndicesFromAdjacency() {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  std::vector<uint32_t> faceComponentIds;
  std::vector<uint32_t> componentFaceCounts;
  GetFaceComponents(faceComponentIds, componentFaceCounts);
  if (faceComponentIds.empty()) return false;
  FaceSubMeshIndices = std::move(faceComponentIds);
  return true;
}

}  // namespace Meshvane
