// Where a mesh is open: boundary edges, vertices and wedges.
//
// Two definitions of an open edge. The adjacency one (used throughout the library) calls a face
// edge open unless an edge-neighbour face runs over it in the opposite direction, so faces with
// disagreeing winding open the edge between them. The counting one calls an undirected vertex pair
// open when exactly one face edge uses it.
#include "core/MessageLog.h"
#include "mesh/FaceCorners.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

inline MeshEdge UndirectedKey(uint32_t a, uint32_t b) { return a < b ? MeshEdge{a, b} : MeshEdge{b, a}; }

}  // namespace

uint32_t MeshvaneMesh::FindSharedEdgeWedges(uint32_t faceA, uint32_t faceB, uint32_t (&edgeA)[2],
                                            uint32_t (&edgeB)[2]) const {
  // The same first-shared-corner search as the face adjacency test; only the way the edge is
  // reported differs: here each pair runs in its own face's direction.
  uint32_t cornersA[2], cornersB[2];
  const uint32_t shared = FindSharedFaceCorners(faceA, faceB, cornersA, cornersB);
  if (shared != 2) {
    edgeA[0] = cornersA[0];
    edgeB[0] = cornersB[0];
    edgeA[1] = kNoIndex;
    edgeB[1] = kNoIndex;
    return shared;
  }
  if (cornersA[1] == NextFaceCorner(cornersA[0])) {
    edgeA[0] = cornersA[0];
    edgeA[1] = cornersA[1];
    edgeB[0] = cornersB[1];
    edgeB[1] = cornersB[0];
  } else {
    edgeA[0] = cornersA[1];
    edgeA[1] = cornersA[0];
    edgeB[0] = cornersB[0];
    edgeB[1] = cornersB[1];
  }
  return 2;
}

namespace {

// Calls open(face, edge) for every open face edge under the adjacency definition, faces ascending
// and edges 0, 1, 2 within a face.
template <class Visitor>
void ForEachOpenEdgeByAdjacency(const MeshvaneMesh& mesh, Visitor&& open) {
  IndexMultimap adjacency;
  mesh.GetFaceAdjacencyMap(adjacency, 2);
  const uint32_t faceCount = mesh.GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    bool closed[3] = {false, false, false};
    for (const uint32_t g : adjacency.Values(f)) {
      uint32_t edgeA[2], edgeB[2];
      if (mesh.FindSharedEdgeWedges(f, g, edgeA, edgeB) == 2) closed[edgeA[0] % 3] = true;
    }
    for (uint32_t e = 0; e < 3; ++e) {
      if (!closed[e]) open(f, e);
    }
  }
}

// Calls open(edge) for every undirected vertex pair used by exactly one face edge.
template <class Visitor>
void ForEachOpenEdgeByCount(const MeshvaneMesh& mesh, Visitor&& open) {
  const uint32_t* wedges = mesh.WedgeIndices.data();
  const uint32_t faceCount = mesh.GetFaceCount();
  MeshEdgeCountMap counts;
  counts.Reserve(faceCount * 3ull / 2 + 3);
  for (uint32_t w = 0; w < faceCount * 3; ++w) ++counts[UndirectedKey(wedges[w], wedges[NextFaceCorner(w)])];
  for (const auto& entry : counts) {
    if (entry.value == 1) open(entry.key);
  }
}

}  // namespace

uint32_t MeshvaneMesh::GetBoundaryVertices(IndexSet& boundaryVertices, bool useFaceAdjacency) const {
  boundaryVertices.Clear();
  const uint32_t* wedges = WedgeIndices.data();
  if (useFaceAdjacency) {
    ForEachOpenEdgeByAdjacency(*this, [&](uint32_t f, uint32_t e) {
      boundaryVertices.Insert(wedges[3 * f + e]);
      boundaryVertices.Insert(wedges[3 * f + (e + 1) % 3]);
    });
  } else {
    ForEachOpenEdgeByCount(*this, [&](const MeshEdge& edge) {
      boundaryVertices.Insert(edge.first);
      boundaryVertices.Insert(edge.second);
    });
  }
  return static_cast<uint32_t>(boundaryVertices.Size());
}

uint32_t MeshvaneMesh::GetBoundaryEdges(MeshEdgeSet& boundaryEdges, bool useFaceAdjacency) const {
  boundaryEdges.Clear();
  const uint32_t* wedges = WedgeIndices.data();
  if (useFaceAdjacency) {
    ForEachOpenEdgeByAdjacency(*this, [&](uint32_t f, uint32_t e) {
      boundaryEdges.Insert(MeshEdge{wedges[3 * f + e], wedges[3 * f + (e + 1) % 3]});
    });
  } else {
    ForEachOpenEdgeByCount(*this, [&](const MeshEdge& edge) { boundaryEdges.Insert(edge); });
  }
  return static_cast<uint32_t>(boundaryEdges.Size());
}

uint32_t MeshvaneMesh::GetBoundaryWedges(IndexSet& boundaryWedges) const {
  IndexSet boundaryVertices;
  GetBoundaryVertices(boundaryVertices, true);
  boundaryWedges.Clear();
  if (boundaryVertices.Empty()) return 0;
  const uint32_t wedgeCount = GetWedgeCount();
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    if (boundaryVertices.Contains(WedgeIndices[w])) boundaryWedges.Insert(w);
  }
  return static_cast<uint32_t>(boundaryWedges.Size());
}

}  // namespace Meshvane
