// Small meshes built in code for the normal, tangent and texture-coordinate tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace meshtest {

using Meshvane::MeshvaneMesh;
using Vec2 = Meshvane::MeshvaneVector2<float>;
using Vec3 = Meshvane::MeshvaneVector3<float>;

inline void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline Vec3 Normalized(Vec3 v) {
  v.Normalize();
  return v;
}

// A valid mesh: the given faces, normals (0, 0, 1), tangent frame, zero texture coordinates and
// zero face arrays.
inline MeshvaneMesh MakeMesh(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices) {
  MeshvaneMesh mesh;
  mesh.VertexPositions = positions;
  mesh.WedgeIndices = indices;
  const size_t wedges = indices.size(), faces = wedges / 3;
  mesh.WedgeNormals.assign(wedges, Vec3(0, 0, 1));
  mesh.WedgeTangents.assign(wedges, Vec3(1, 0, 0));
  mesh.WedgeBinormals.assign(wedges, Vec3(0, 1, 0));
  mesh.WedgeTexCoords[0].assign(wedges, Vec2(0, 0));
  mesh.FaceMaterialIndices.assign(faces, 0);
  mesh.FaceSmoothingGroups.assign(faces, 0);
  return mesh;
}

// Texture coordinates of channel 0 equal to the x, y of each wedge's position.
inline void MapTexCoordsFromXY(MeshvaneMesh& mesh) {
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    const Vec3& p = mesh.VertexPositions[mesh.WedgeIndices[w]];
    mesh.WedgeTexCoords[0][w] = Vec2(p.x, p.y);
  }
}

// The unit square in z = 0 as triangles (0, 1, 2) and (0, 2, 3), texture = (x, y).
inline MeshvaneMesh MakeQuad() {
  MeshvaneMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
  MapTexCoordsFromXY(mesh);
  return mesh;
}

// A surface of revolution on a (segments x rings) grid with u around and v along, the seam
// vertices duplicated so the mapping is continuous everywhere but at the seam. position(u, v) and
// normal(u, v) take u, v in [0, 1].
template <class PositionFn, class NormalFn>
MeshvaneMesh MakeGridSurface(uint32_t segments, uint32_t rings, PositionFn position, NormalFn normal) {
  MeshvaneMesh mesh;
  std::vector<uint32_t> indices;
  for (uint32_t j = 0; j <= rings; ++j)
    for (uint32_t i = 0; i <= segments; ++i) mesh.VertexPositions.push_back(position(float(i) / segments, float(j) / rings));
  auto id = [&](uint32_t i, uint32_t j) { return j * (segments + 1) + i; };
  for (uint32_t j = 0; j < rings; ++j) {
    for (uint32_t i = 0; i < segments; ++i) {
      const uint32_t quad[6] = {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)};
      indices.insert(indices.end(), quad, quad + 6);
    }
  }
  mesh = MakeMesh(mesh.VertexPositions, indices);
  for (size_t w = 0; w < indices.size(); ++w) {
    const uint32_t v = indices[w];
    const float u = float(v % (segments + 1)) / segments, t = float(v / (segments + 1)) / rings;
    mesh.WedgeTexCoords[0][w] = Vec2(u, t);
    mesh.WedgeNormals[w] = normal(u, t);
  }
  return mesh;
}

}  // namespace meshtest
