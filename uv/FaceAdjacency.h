// The face adjacency of a raw triangle list, in the chart engine's format: for every face the face
// across each of its three edges. Vertices that a seam split (same position, different index) are
// merged first, unless they lie on a common face; edges are then matched through the merged
// vertices. Faces are neighbours only when they run their shared edge in opposite directions
// (consistent winding), and, when wedge normals are given, only when the normals agree at both
// ends of the edge (hard edges keep faces apart).
#pragma once

#include <cstdint>

#include "Meshvane.h"
#include "uv/charts/ChartResult.h"

namespace Meshvane {

// The adjacency entry of an edge without a neighbour, and the index of a missing corner.
constexpr uint32_t kNoFaceNeighbour = 0xFFFFFFFFu;

// indices: three per face (kNoFaceNeighbour marks a missing corner); positions: vertexCount
// entries; wedgeNormals: one per corner, or null; adjacency: 3 * faceCount entries, entry 3f + j
// the face across the edge from corner j to corner (j + 1) mod 3 of face f, kNoFaceNeighbour for
// none. E_INVALIDARG for null arrays or counts of 0 or a vertex count of 2^32 - 1 or more,
// E_ARITHMETIC_OVERFLOW when 3 * faceCount exceeds 0xFFFFFFFE, E_UNEXPECTED for a corner index
// that names no vertex, E_OUTOFMEMORY.
HRESULT CalculateMeshAdjacency(const uint32_t* indices, uint64_t faceCount, const MeshvaneVector3<float>* positions,
                               uint64_t vertexCount, const MeshvaneVector3<float>* wedgeNormals, uint32_t* adjacency);

// The first step: representatives[v] is the vertex that stands for every vertex at exactly v's
// position that shares no face with it (v itself for the first of them). Positions compare with
// floating-point equality (0.0 equals -0.0; NaN equals nothing).
HRESULT FindCoincidentVertices(const uint32_t* indices, uint64_t faceCount, const MeshvaneVector3<float>* positions,
                               uint64_t vertexCount, uint32_t* representatives);

// The second step: edges matched through the representatives. A face with a missing corner, or
// with two corners of one representative, has no neighbours. Across an edge shared by more than
// two faces the most nearly coplanar consistently wound face wins; two faces are linked through
// one edge only.
HRESULT BuildFaceAdjacency(const uint32_t* indices, uint64_t faceCount, const MeshvaneVector3<float>* positions,
                           uint64_t vertexCount, const MeshvaneVector3<float>* wedgeNormals,
                           const uint32_t* representatives, uint32_t* adjacency);

}  // namespace Meshvane
