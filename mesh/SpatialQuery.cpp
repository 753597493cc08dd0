// The mesh hands out bounding-box trees over itself.
#include <memory>

#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"

namespace Meshvane {

MeshSpatialQuery* MeshvaneMesh::AllocSpatialQuery() {
  // Owned until the build succeeds, so a failed build (a mesh without triangles) leaks nothing.
  auto query = std::make_unique<MeshSpatialQuery>(this);
  query->Build();
  return query.release();
}

void MeshvaneMesh::DeallocSpatialQuery(MeshSpatialQuery* query) { delete query; }

}  // namespace Meshvane
