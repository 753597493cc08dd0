#include "uv/TexCoordShells.h"

#include "core/DisjointSet.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

bool FindTexCoordShells(const MeshvaneMesh& mesh, std::vector<uint32_t>& shellIds, uint32_t& shellCount,
                        uint32_t texCoordSet, float tolerance) {
  shellIds.clear();
  shellCount = 0;
  const uint32_t faceCount = mesh.GetFaceCount();
  const uint32_t cornerCount = faceCount * 3;
  DisjointSet shells(faceCount);
  const MeshvaneVector2<float>* texCoords = nullptr;
  if (texCoordSet < MESHVANE_MAX_MESH_TEXCOORDS && mesh.WedgeTexCoords[texCoordSet].size() >= cornerCount) {
    texCoords = mesh.WedgeTexCoords[texCoordSet].data();
  }
  if (texCoords != nullptr) {
    IndexMultimap adjacency;
    mesh.GetFaceAdjacencyMap(adjacency, 2);
    for (const auto [a, b] : adjacency) {
      // edgeA runs a0 -> a1 in face a; edgeB runs the other way in face b, so a0 and b1 lie on one
      // vertex and a1 and b0 on the other.
      uint32_t edgeA[2], edgeB[2];
      if (mesh.FindSharedEdgeWedges(a, b, edgeA, edgeB) != 2) continue;
      if (CornerTexCoordsMatch(edgeA[0], edgeB[1], texCoords, tolerance) &&
          CornerTexCoordsMatch(edgeA[1], edgeB[0], texCoords, tolerance)) {
        shells.Union(a, b);
      }
    }
  }
  std::vector<uint32_t> faceShell(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (shells.Find(f) == f) faceShell[f] = shellCount++;
  }
  shellIds.resize(cornerCount);
  for (uint32_t k = 0; k < cornerCount; ++k) shellIds[k] = faceShell[shells.Find(k / 3)];
  return true;
}

}  // namespace Meshvane
