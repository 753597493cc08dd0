// Readers and checks of meshes and topology containers for the tests: container contents without
// their iteration order, face normals, how the faces use each edge, the fans around each vertex,
// the volume of each connected part, and near-equal vectors.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "TestMeshes.h"

namespace meshtest {

inline std::vector<uint32_t> ValuesOf(const IndexMultimap& map, uint32_t key) {
  std::vector<uint32_t> values;
  for (const uint32_t v : map.Values(key)) values.push_back(v);
  return values;
}

// Every (key, value) entry, sorted: the content of a map without its iteration order.
inline std::vector<std::pair<uint32_t, uint32_t>> SortedEntries(const IndexMultimap& map) {
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  for (const auto entry : map) entries.push_back(entry);
  std::sort(entries.begin(), entries.end());
  return entries;
}

template <class Set>
std::vector<typename std::decay<decltype(*std::declval<Set>().begin())>::type> SortedElements(const Set& set) {
  std::vector<typename std::decay<decltype(*std::declval<Set>().begin())>::type> elements(set.begin(), set.end());
  std::sort(elements.begin(), elements.end());
  return elements;
}

inline void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline Vec3 Normalized(Vec3 v) {
  v.Normalize();
  return v;
}

// The unit normal of a face from its corners, counter-clockwise, whatever the mesh's winding.
inline Vec3 FaceNormal(const MeshvaneMesh& mesh, uint32_t face) {
  const Vec3& a = mesh.VertexPositions[mesh.WedgeIndices[3 * face]];
  const Vec3& b = mesh.VertexPositions[mesh.WedgeIndices[3 * face + 1]];
  const Vec3& c = mesh.VertexPositions[mesh.WedgeIndices[3 * face + 2]];
  return Normalized((b - a).Cross(c - a));
}

// True when every face has an area and its normal points along +z (flat meshes in the xy plane).
inline bool FacesPointUp(const MeshvaneMesh& mesh) {
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    Vec3 normal;
    float area;
    if (!mesh.GetFaceNormal(f, normal, area, 0.0f) || normal.z <= 0.0f) return false;
  }
  return true;
}

// Per undirected edge, how many face edges run each way (first: smaller to larger vertex).
inline std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> EdgeUses(const MeshvaneMesh& mesh) {
  std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> uses;
  for (uint32_t w = 0; w < mesh.GetFaceCount() * 3; ++w) {
    const uint32_t a = mesh.WedgeIndices[w], b = mesh.WedgeIndices[w - w % 3 + (w + 1) % 3];
    auto& use = uses[std::minmax(a, b)];
    (a < b ? use.first : use.second) += 1;
  }
  return uses;
}

// Every edge has exactly two faces that traverse it in opposite directions.
inline bool IsClosedAndConsistent(const MeshvaneMesh& mesh) {
  for (const auto& [edge, use] : EdgeUses(mesh)) {
    if (use.first != 1 || use.second != 1) return false;
  }
  return true;
}

// Per undirected edge, its faces once the vertices at one position count as one: what a weld of
// the mesh would see.
inline std::map<std::pair<uint32_t, uint32_t>, uint32_t> WeldedEdgeFaceCounts(const MeshvaneMesh& mesh) {
  std::map<std::tuple<float, float, float>, uint32_t> positionIds;
  std::vector<uint32_t> id(mesh.GetVertexCount());
  for (uint32_t v = 0; v < id.size(); ++v) {
    const Vec3& p = mesh.VertexPositions[v];
    id[v] = positionIds.emplace(std::make_tuple(p.x + 0.0f, p.y + 0.0f, p.z + 0.0f), uint32_t(positionIds.size()))
                .first->second;
  }
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> faces;
  for (uint32_t w = 0; w < mesh.GetFaceCount() * 3; ++w) {
    ++faces[std::minmax(id[mesh.WedgeIndices[w]], id[mesh.WedgeIndices[w - w % 3 + (w + 1) % 3]])];
  }
  return faces;
}

// Edges with more than two faces once the vertices at one position count as one, so cut edges
// whose sides still meet count too.
inline uint32_t WeldedNonManifoldEdgeCount(const MeshvaneMesh& mesh) {
  uint32_t count = 0;
  for (const auto& [edge, n] : WeldedEdgeFaceCounts(mesh)) count += n > 2;
  return count;
}

// Edges with one face once the vertices at one position count as one: the holes a weld would see.
inline uint32_t WeldedOpenEdgeCount(const MeshvaneMesh& mesh) {
  uint32_t count = 0;
  for (const auto& [edge, n] : WeldedEdgeFaceCounts(mesh)) count += n == 1;
  return count;
}

// Edges with one face, by vertex index.
inline uint32_t OpenEdgeCount(const MeshvaneMesh& mesh) {
  uint32_t count = 0;
  for (const auto& [edge, use] : EdgeUses(mesh)) count += use.first + use.second == 1;
  return count;
}

// Faces whose cross product is exactly zero: no area and no normal of their own.
inline uint32_t ZeroAreaFaceCount(const MeshvaneMesh& mesh) {
  uint32_t count = 0;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const Vec3& a = mesh.VertexPositions[mesh.WedgeIndices[3 * f]];
    const Vec3& b = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]];
    const Vec3& c = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]];
    count += (b - a).Cross(c - a).LengthSquared() == 0.0f;
  }
  return count;
}

inline uint32_t MaximumFacesPerEdge(const MeshvaneMesh& mesh) {
  uint32_t most = 0;
  for (const auto& [edge, use] : EdgeUses(mesh)) most = std::max(most, use.first + use.second);
  return most;
}

// Edges that two faces traverse in the same direction.
inline uint32_t ReversedEdgeCount(const MeshvaneMesh& mesh) {
  uint32_t count = 0;
  for (const auto& [edge, use] : EdgeUses(mesh)) count += (use.first > 1) + (use.second > 1);
  return count;
}

// The number of fans around each used vertex: groups of its faces joined through the edges they
// share at it. A 2-manifold surface has one fan at every vertex.
inline std::vector<uint32_t> VertexFanCounts(const MeshvaneMesh& mesh) {
  const uint32_t faceCount = mesh.GetFaceCount();
  std::vector<std::vector<uint32_t>> vertexFaces(mesh.GetVertexCount());
  for (uint32_t f = 0; f < faceCount; ++f)
    for (int k = 0; k < 3; ++k) vertexFaces[mesh.WedgeIndices[3 * f + k]].push_back(f);
  std::vector<uint32_t> fans(mesh.GetVertexCount(), 0);
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    const std::vector<uint32_t>& faces = vertexFaces[v];
    std::vector<uint32_t> parent(faces.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](uint32_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    // Faces meeting the same other vertex u share the edge (v, u).
    std::map<uint32_t, uint32_t> firstFaceAt;
    for (uint32_t i = 0; i < faces.size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t u = mesh.WedgeIndices[3 * faces[i] + k];
        if (u == v) continue;
        const auto [it, added] = firstFaceAt.emplace(u, i);
        if (!added) parent[root(i)] = root(it->second);
      }
    }
    for (uint32_t i = 0; i < faces.size(); ++i) fans[v] += root(i) == i;
  }
  return fans;
}

inline bool IsVertexManifold(const MeshvaneMesh& mesh) {
  for (const uint32_t fans : VertexFanCounts(mesh))
    if (fans > 1) return false;
  return true;
}

// Connected parts (faces joined through shared vertices) as a part index per face; returns the count.
inline uint32_t ConnectedParts(const MeshvaneMesh& mesh, std::vector<uint32_t>& facePart) {
  std::vector<uint32_t> parent(mesh.GetVertexCount());
  std::iota(parent.begin(), parent.end(), 0u);
  const auto root = [&](uint32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const uint32_t faceCount = mesh.GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    const uint32_t a = root(mesh.WedgeIndices[3 * f]);
    for (int k = 1; k < 3; ++k) parent[root(mesh.WedgeIndices[3 * f + k])] = a;
  }
  std::map<uint32_t, uint32_t> partOfRoot;
  facePart.resize(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    const auto [it, added] = partOfRoot.emplace(root(mesh.WedgeIndices[3 * f]), uint32_t(partOfRoot.size()));
    facePart[f] = it->second;
  }
  return uint32_t(partOfRoot.size());
}

// The signed volume of each connected part (positive for a closed part wound counter-clockwise seen
// from outside), in double.
inline std::vector<double> PartSignedVolumes(const MeshvaneMesh& mesh) {
  std::vector<uint32_t> facePart;
  std::vector<double> volumes(ConnectedParts(mesh, facePart), 0.0);
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const Vec3& a = mesh.VertexPositions[mesh.WedgeIndices[3 * f]];
    const Vec3& b = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 1]];
    const Vec3& c = mesh.VertexPositions[mesh.WedgeIndices[3 * f + 2]];
    const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z, cx = c.x, cy = c.y, cz = c.z;
    volumes[facePart[f]] += (ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx)) / 6.0;
  }
  return volumes;
}

}  // namespace meshtest
