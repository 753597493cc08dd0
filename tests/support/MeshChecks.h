// Readers and checks of meshes and topology containers for the tests: container contents without
// their iteration order, face normals, how the faces use each edge, and near-equal vectors.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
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

}  // namespace meshtest
