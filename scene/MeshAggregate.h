// What the aggregating operations (mesh merge, imposter, remesh) hold of the host's input: one mesh
// that every added mesh is appended to, and the host's material data.
//
// The first mesh that is not empty fixes the aggregate's FrontFaceWindingOrder and MeshFormatType;
// a later mesh that differs in either is refused with a line naming the property. Meshes are
// copied; the host keeps its own. Operations read the aggregate and never change it: their work
// happens on copies, so a second Execute sees exactly what the host added.
#pragma once

#include "Meshvane.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// Whether an empty mesh is refused before the property checks (AddMesh) or goes on to them and to
// the append, which refuses it after the aggregate took over its properties
// (AddCloudPolygonalMesh of the imposter).
enum class EmptyMeshRule { Refuse, CheckAndAppend };

// Appends mesh to aggregate under the rule above. False, with the aggregate's arrays unchanged,
// for a null mesh ("Specified mesh is null."), an empty one (without a line), a winding or format
// that differs from the aggregate's (with their lines) and a mesh whose arrays do not fit its
// counts (with a line of its own).
bool AppendToMeshAggregate(MeshvaneMesh& aggregate, const IMeshvaneMesh* mesh, EmptyMeshRule emptyMeshRule);

// The checks every aggregating Execute starts with, before it touches anything: an output mesh to
// write ("Output mesh pointer is null.") and an aggregate that is valid and not empty ("Aggregated
// mesh is empty or invalid."). False after the line.
bool CheckAggregatedExecuteInput(const IMeshvaneMesh* outputMesh, const MeshvaneMesh& aggregate);

class MeshAggregate {
 public:
  bool AddMesh(const IMeshvaneMesh* mesh) { return AppendToMeshAggregate(_mesh, mesh, EmptyMeshRule::Refuse); }
  // Null allowed; the material data must outlive every Execute that reads it.
  void SetMaterialData(IMeshvaneMaterialData* materialData) { _materialData = materialData; }

  IMeshvaneMaterialData* GetMaterialData() const { return _materialData; }
  const MeshvaneMesh& GetMesh() const { return _mesh; }

 private:
  IMeshvaneMaterialData* _materialData = nullptr;
  MeshvaneMesh _mesh;
};

}  // namespace Meshvane
