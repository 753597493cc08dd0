// The merge step of the settings-driven weld, for callers that prepare the texture shells and
// seam wedges themselves and weld the same mesh many times in a row.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// Merges the vertices that lie within settings.Threshold of each other (chains included) into
// clusters: each cluster's root vertex survives at the cluster's mean position, the former
// wedges of every absorbed vertex are averaged among themselves and its skin row is merged into
// the survivor's. wedgeShellIds holds one
// texture shell id per wedge (read only with RespectShells); a wedge in seamWedges keeps its
// texture coordinates. Returns the number of vertices merged away. Meshes of 4 faces or fewer
// are left alone.
uint32_t WeldVerticesCore(MeshvaneMesh& mesh, const WeldSettings& settings, const std::vector<uint32_t>& wedgeShellIds,
                          const IndexFlagMap& seamWedges);

// What WeldVerticesCore reads besides the mesh, built once for any number of welds of the mesh as
// it stands: the texture shell of every wedge over all texture channels (only with
// respectShells) and the wedges on texture seams.
struct WeldPreparation {
  std::vector<uint32_t> WedgeShellIds;
  IndexFlagMap SeamWedges;
};
void PrepareWeld(const MeshvaneMesh& mesh, bool respectShells, WeldPreparation& out);

}  // namespace Meshvane
