// Which face corners of the input mesh become one chart vertex. The caller's face adjacency
// decides: corners that meet around a mesh vertex through the adjacency are one vertex (so texture
// seams that the adjacency closes disappear, and corners of one mesh vertex whose faces the
// adjacency does not join stay apart), and faces at an edge with a third face are cut loose.
//
// Adjacency format: three face indices per face, entry 3f + k the face across the edge from corner
// k to corner (k + 1) mod 3 of face f, kChartNone where there is none.
#pragma once

#include <cstdint>
#include <span>

#include "uv/charts/ChartResult.h"

namespace Meshvane {

// One vertex id per face corner (3 per face), numbered in order of the first corner met; the walk
// around each vertex goes back to where its fan starts and then forwards giving the id.
// E_INVALID_DATA when the adjacency does not close consistently around a vertex (a neighbour that
// does not list the face back, a walk longer than the face count, a step straight back) or names
// a face that does not exist; E_OUTOFMEMORY.
HRESULT AssignCornerVertices(std::span<const uint32_t> adjacency, std::span<uint32_t> cornerIds, uint64_t faceCount,
                             uint64_t& vertexCount);

// Cuts loose every face at an edge (a pair of corner ids) used by more than two faces, or by two
// faces that the adjacency does not join: each such face gets three new ids (continuing
// vertexCount) and loses every adjacency link in both directions. changed tells whether any face
// was cut loose (the adjacency was edited). E_OUTOFMEMORY only.
HRESULT SeparateNonManifoldEdges(std::span<uint32_t> adjacency, std::span<uint32_t> cornerIds, uint64_t faceCount,
                                 uint64_t& vertexCount, bool& changed);

}  // namespace Meshvane
