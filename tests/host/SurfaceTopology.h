// How the faces of a mesh meet, with corners matched by position (vertices at one position count as
// one point, as a reader of the written file sees them): the connected pieces, the edges with one
// face and with more than two, the faces that share their three corners with another face, and the
// wedge normals that are not of unit length. A closed 2-manifold has every edge on exactly two faces
// and no such pair of faces.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <tuple>
#include <vector>

#include "Meshvane.h"

namespace hosttest {

struct SurfaceTopology {
  uint64_t faces = 0;
  uint32_t pieces = 0;
  uint64_t openEdges = 0;        // on one face
  uint64_t overSharedEdges = 0;  // on three faces or more
  uint64_t repeatedFaces = 0;    // faces whose three corners another face has too
  uint64_t collapsedFaces = 0;   // faces with two corners at one position
  uint64_t badNormals = 0;       // wedge normals not of unit length (or not finite)

  bool ClosedManifold() const {
    return faces > 0 && openEdges == 0 && overSharedEdges == 0 && repeatedFaces == 0 && collapsedFaces == 0;
  }
};

inline SurfaceTopology TopologyOf(const Meshvane::IMeshvaneMesh* mesh) {
  using Vec3 = Meshvane::MeshvaneVector3<float>;
  uint64_t wedges = 0, count = 0;
  const uint32_t* w = mesh->GetWedgeIndices(&wedges);
  const Vec3* p = mesh->GetVertexPositions(&count);
  SurfaceTopology topology;
  topology.faces = wedges / 3;

  // One id per distinct position.
  std::vector<uint32_t> order(count), id(count);
  std::iota(order.begin(), order.end(), 0u);
  const auto less = [&](uint32_t a, uint32_t b) {
    return std::tie(p[a].x, p[a].y, p[a].z) < std::tie(p[b].x, p[b].y, p[b].z);
  };
  std::sort(order.begin(), order.end(), less);
  uint32_t ids = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && less(order[k - 1], order[k])) ++ids;
    id[order[k]] = ids;
  }

  std::vector<uint32_t> parent(ids + 1);
  std::iota(parent.begin(), parent.end(), 0u);
  const std::function<uint32_t(uint32_t)> find = [&](uint32_t a) {
    return parent[a] == a ? a : parent[a] = find(parent[a]);
  };
  std::vector<uint64_t> edges;
  std::vector<std::array<uint32_t, 3>> corners;
  for (uint64_t f = 0; f < topology.faces; ++f) {
    std::array<uint32_t, 3> c = {id[w[3 * f]], id[w[3 * f + 1]], id[w[3 * f + 2]]};
    for (int k = 0; k < 3; ++k) parent[find(c[k])] = find(c[(k + 1) % 3]);
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
      ++topology.collapsedFaces;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = c[k], b = c[(k + 1) % 3];
      edges.push_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b));
    }
    std::sort(c.begin(), c.end());
    corners.push_back(c);
  }
  std::sort(edges.begin(), edges.end());
  for (size_t i = 0; i < edges.size();) {
    size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i == 1) ++topology.openEdges;
    if (j - i > 2) ++topology.overSharedEdges;
    i = j;
  }
  std::sort(corners.begin(), corners.end());
  for (size_t i = 0; i < corners.size();) {
    size_t j = i;
    while (j < corners.size() && corners[j] == corners[i]) ++j;
    if (j - i > 1) topology.repeatedFaces += j - i;
    i = j;
  }
  std::vector<uint32_t> roots;
  for (uint64_t k = 0; k < wedges; ++k) roots.push_back(find(id[w[k]]));
  std::sort(roots.begin(), roots.end());
  topology.pieces = uint32_t(std::unique(roots.begin(), roots.end()) - roots.begin());

  if (const Vec3* n = mesh->GetWedgeNormals()) {
    for (uint64_t k = 0; k < wedges; ++k) {
      const double length = std::sqrt(double(n[k].x) * n[k].x + double(n[k].y) * n[k].y + double(n[k].z) * n[k].z);
      if (!(std::fabs(length - 1.0) <= 1e-4)) ++topology.badNormals;
    }
  } else {
    topology.badNormals = wedges;
  }
  return topology;
}

}  // namespace hosttest
