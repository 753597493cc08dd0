// Small meshes built in code for the unit tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace testmeshes {

using Meshvane::MeshvaneMesh;
using Vec3f = Meshvane::MeshvaneVector3<float>;

// A valid mesh over the given triangles: every wedge gets the face's normal direction (0, 0, 1),
// texture coordinates (0, 0), material 0 and smoothing group 1.
inline void Fill(MeshvaneMesh& mesh, const std::vector<Vec3f>& positions, const std::vector<uint32_t>& indices) {
  mesh.Clear();
  mesh.VertexPositions = positions;
  mesh.WedgeIndices = indices;
  const size_t wedges = indices.size();
  mesh.WedgeNormals.assign(wedges, Vec3f(0.0f, 0.0f, 1.0f));
  mesh.WedgeTangents.assign(wedges, Vec3f(1.0f, 0.0f, 0.0f));
  mesh.WedgeBinormals.assign(wedges, Vec3f(0.0f, 1.0f, 0.0f));
  mesh.WedgeTexCoords[0].assign(wedges, Meshvane::MeshvaneVector2<float>(0.0f, 0.0f));
  mesh.FaceMaterialIndices.assign(wedges / 3, 0);
  mesh.FaceSmoothingGroups.assign(wedges / 3, 1);
}

// Triangles with their own three vertices each (a triangle soup).
inline void FillSoup(MeshvaneMesh& mesh, const std::vector<Vec3f>& corners) {
  std::vector<uint32_t> indices(corners.size());
  for (uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
  Fill(mesh, corners, indices);
}

// A soup of random triangles with corners in [-extent, extent]^3 and edges up to about size.
inline void FillRandomSoup(MeshvaneMesh& mesh, uint32_t faceCount, float extent, float size, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> centre(-extent, extent);
  std::uniform_real_distribution<float> offset(-size, size);
  std::vector<Vec3f> corners;
  corners.reserve(3 * faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    const Vec3f c(centre(random), centre(random), centre(random));
    for (int k = 0; k < 3; ++k) corners.push_back(Vec3f(c.x + offset(random), c.y + offset(random), c.z + offset(random)));
  }
  FillSoup(mesh, corners);
}

// A regular grid of (n x n) quads, two triangles each, in the plane z = height, spanning
// [minimum, maximum] on x and y; counter-clockwise seen from +z.
inline void FillGrid(MeshvaneMesh& mesh, uint32_t n, float minimum, float maximum, float height) {
  std::vector<Vec3f> positions;
  std::vector<uint32_t> indices;
  const float step = (maximum - minimum) / static_cast<float>(n);
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) positions.push_back(Vec3f(minimum + step * i, minimum + step * j, height));
  }
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  }
  Fill(mesh, positions, indices);
}

}  // namespace testmeshes
