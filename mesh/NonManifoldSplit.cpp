// Splitting of non-manifold vertices: corner fans that meet at one vertex without sharing an edge,
// and corners of back-to-back faces, get vertices of their own.
#include <cstdlib>
#include <vector>

#include "core/DisjointSet.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

// Fan pass: corners of one vertex stay together only when a chain of edge-connected, consistently
// wound faces joins them. Every wedge starts on a provisional vertex of its own; the classes of
// corners that edges join become the new vertices, and the old ones are dropped.
uint32_t SplitDisconnectedFans(MeshvaneMesh& mesh) {
  const uint32_t startVertexCount = mesh.GetVertexCount();
  // Coincident copies of one vertex would otherwise count as separate fans.
  mesh.WeldVerticesByDistance(0.0f);

  IndexMultimap edgeNeighbors;
  mesh.GetFaceAdjacencyMap(edgeNeighbors, 2);

  const uint32_t wedgeCount = mesh.GetWedgeCount();
  const uint32_t faceCount = mesh.GetFaceCount();
  std::vector<MeshvaneVector3<float>> wedgePositions(wedgeCount);
  for (uint32_t w = 0; w < wedgeCount; ++w) wedgePositions[w] = mesh.VertexPositions[mesh.WedgeIndices[w]];

  DisjointSet corners(wedgeCount);
  for (uint32_t a = 0; a < faceCount; ++a) {
    for (uint32_t b : edgeNeighbors.Values(a)) {
      if (b < a) continue;
      uint32_t cornersA[2], cornersB[2];
      if (mesh.FindSharedFaceCorners(a, b, cornersA, cornersB) != 2) continue;
      // Corners of equal position in the two pairs carry the same vertex.
      corners.Union(cornersA[0], cornersB[0]);
      corners.Union(cornersA[1], cornersB[1]);
    }
  }

  IndexMultimap splitMap;
  std::vector<uint32_t> classVertices(wedgeCount, kVertexRemapInvalid);
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    const uint32_t root = uint32_t(corners.Find(w));
    if (classVertices[root] == kVertexRemapInvalid) {
      // Only corners of one vertex are ever joined, so the class's first wedge names its vertex.
      classVertices[root] = mesh.GetVertexCount();
      mesh.VertexPositions.push_back(wedgePositions[w]);
      splitMap.Add(classVertices[root], mesh.WedgeIndices[w]);
    }
    mesh.WedgeIndices[w] = classVertices[root];
  }

  mesh.CopyVertexDataToNewVertices(splitMap);
  mesh.RemoveUnreferencedVertices();
  return uint32_t(std::abs(int64_t(mesh.GetVertexCount()) - int64_t(startVertexCount)));
}

// Opposing-face pass: a corner whose face points the other way from an earlier corner's face at
// the same vertex moves to a new vertex, shared by all corners opposing that earlier corner.
uint32_t SplitOpposingFaces(MeshvaneMesh& mesh) {
  std::vector<MeshvaneVector3<float>> faceNormals;
  std::vector<float> faceAreas;
  if (!mesh.CalculateFaceNormals(faceNormals, faceAreas, MeshvaneVector3<float>(0.0f, 0.0f, 1.0f))) return 0;
  IndexMultimap vertexWedges;
  mesh.GetVertexWedgeMap(vertexWedges);

  const uint32_t startVertexCount = mesh.GetVertexCount();
  const uint32_t faceWedgeCount = mesh.GetFaceCount() * 3;
  IndexMultimap splitMap;
  std::vector<uint32_t> wedges;
  uint32_t moved = 0;
  for (uint32_t v = 0; v < startVertexCount; ++v) {
    wedges.clear();
    for (uint32_t wedge : vertexWedges.Values(v)) {
      // Trailing wedges of an incomplete face have no face to compare.
      if (wedge < faceWedgeCount) wedges.push_back(wedge);
    }
    for (size_t i = 0; i < wedges.size(); ++i) {
      const uint32_t w = wedges[i];
      if (mesh.WedgeIndices[w] != v || faceAreas[w / 3] == 0.0f) continue;
      uint32_t newVertex = kVertexRemapInvalid;
      for (size_t j = i + 1; j < wedges.size(); ++j) {
        const uint32_t u = wedges[j];
        if (mesh.WedgeIndices[u] != v || faceAreas[u / 3] == 0.0f) continue;
        if (faceNormals[w / 3].Dot(faceNormals[u / 3]) > -0.99f) continue;
        ++moved;
        if (newVertex == kVertexRemapInvalid) {
          newVertex = mesh.GetVertexCount();
          const MeshvaneVector3<float> position = mesh.VertexPositions[v];
          mesh.VertexPositions.push_back(position);
          splitMap.Add(newVertex, v);
        }
        mesh.WedgeIndices[u] = newVertex;
      }
    }
  }
  if (mesh.GetVertexCount() != startVertexCount) mesh.CopyVertexDataToNewVertices(splitMap);
  return moved;
}

}  // namespace

void MeshvaneMesh::CopyVertexDataToNewVertices(const IndexMultimap& splitMap) {
  const uint32_t vertexCount = GetVertexCount();
  if (!VertexOptimizerWeights.empty()) {
    VertexOptimizerWeights.resize(vertexCount, 0.0f);
    for (const auto [newVertex, source] : splitMap) VertexOptimizerWeights[newVertex] = VertexOptimizerWeights[source];
  }
  if (SkinnedVertexData.IsInitialized()) {
    SkinnedVertexData.JointWeights.resize(size_t(vertexCount) * SkinnedVertexData.InfluencesPerVertex,
                                          MeshvaneJointWeight{-1, 0.0f});
    SkinnedVertexData.VertexCount = vertexCount;
    for (const auto [newVertex, source] : splitMap) {
      SkinnedVertexData.SetVertexWeights(SkinnedVertexData.GetVertexWeights(source), newVertex);
    }
  }
}

uint32_t MeshvaneMesh::SplitNonManifoldVertices(const SplitNonManifoldSettings& settings) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return 0;
  uint32_t result = 0;
  if (settings.SplitDisconnectedFans) result += SplitDisconnectedFans(*this);
  if (settings.SplitOpposingFaces) result += SplitOpposingFaces(*this);
  return result;
}

}  // namespace Meshvane
