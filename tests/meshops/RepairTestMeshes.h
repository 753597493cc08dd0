// Meshes and edge checks for the repair tests: a closed sphere, and counts of how the faces of a
// mesh use each edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "mesh/TestMeshes.h"

namespace repairtest {

using Meshvane::MeshvaneMesh;
using Vec3f = Meshvane::MeshvaneVector3<float>;

// A unit sphere around the origin: an icosahedron subdivided `levels` times, closed and wound
// counter-clockwise seen from outside, with the outward normal in every wedge.
inline MeshvaneMesh MakeSphere(uint32_t levels) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<Vec3f> p = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<uint32_t> f = {0, 11, 5, 0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                             4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4,  2, 3, 2, 6, 3,
                             6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  for (uint32_t level = 0; level < levels; ++level) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> middle;
    auto mid = [&](uint32_t a, uint32_t b) {
      const auto key = std::minmax(a, b);
      const auto it = middle.find(key);
      if (it != middle.end()) return it->second;
      p.push_back((p[a] + p[b]) * 0.5f);
      return middle[key] = uint32_t(p.size() - 1);
    };
    std::vector<uint32_t> next;
    for (size_t i = 0; i < f.size(); i += 3) {
      const uint32_t a = f[i], b = f[i + 1], c = f[i + 2];
      const uint32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    f.swap(next);
  }
  for (Vec3f& q : p) q.Normalize();
  MeshvaneMesh mesh = meshtest::MakeMesh(p, f);
  for (size_t w = 0; w < f.size(); ++w) mesh.WedgeNormals[w] = p[f[w]];
  return mesh;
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

inline Vec3f FaceNormal(const MeshvaneMesh& mesh, uint32_t face) {
  const Vec3f& a = mesh.VertexPositions[mesh.WedgeIndices[3 * face]];
  const Vec3f& b = mesh.VertexPositions[mesh.WedgeIndices[3 * face + 1]];
  const Vec3f& c = mesh.VertexPositions[mesh.WedgeIndices[3 * face + 2]];
  Vec3f n = (b - a).Cross(c - a);
  n.Normalize();
  return n;
}

}  // namespace repairtest
