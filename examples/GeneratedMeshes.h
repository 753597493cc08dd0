// Meshes built in code through the public interface only, for the example host, the tests and the
// benchmarks: a closed UV sphere and a flat grid. Each fills every array a valid mesh needs.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace generated {

// Sizes every per-wedge and per-face array for the positions and indices already in the mesh,
// with the given per-vertex normals spread over the wedges.
inline void FinishMesh(Meshvane::IMeshvaneMesh* mesh, const std::vector<Meshvane::MeshvaneVector3<float>>& normals) {
  uint64_t wedges = 0;
  const uint32_t* indices = mesh->GetWedgeIndices(&wedges);
  mesh->ResizeWedgeNormals(wedges);
  mesh->ResizeWedgeTangents(wedges);
  mesh->ResizeWedgeBinormals(wedges);
  mesh->ResizeWedgeTexCoords(0, wedges);
  mesh->ResizeFaceMaterialIndices(wedges / 3);
  mesh->ResizeFaceSmoothingGroups(wedges / 3);
  Meshvane::MeshvaneVector3<float>* n = mesh->GetWedgeNormals();
  Meshvane::MeshvaneVector3<float>* t = mesh->GetWedgeTangents();
  Meshvane::MeshvaneVector3<float>* b = mesh->GetWedgeBinormals();
  for (uint64_t w = 0; w < wedges; ++w) {
    n[w] = normals[indices[w]];
    t[w] = Meshvane::MeshvaneVector3<float>(1.0f, 0.0f, 0.0f);
    b[w] = Meshvane::MeshvaneVector3<float>(0.0f, 1.0f, 0.0f);
  }
  uint32_t* smoothing = mesh->GetFaceSmoothingGroups();
  for (uint64_t f = 0; f < wedges / 3; ++f) smoothing[f] = 1;
}

// A closed sphere of 2 * slices * rings triangles: a vertex at each pole and `rings` rings of
// `slices` vertices between them, every vertex shared. Faces wind counter-clockwise seen from
// outside.
inline void FillUvSphere(Meshvane::IMeshvaneMesh* mesh, uint32_t slices, uint32_t rings, float radius) {
  using Vec3 = Meshvane::MeshvaneVector3<float>;
  const double pi = 3.14159265358979323846;
  const uint32_t vertexCount = 2 + slices * rings;
  std::vector<Vec3> normals(vertexCount);
  normals[0] = Vec3(0.0f, 0.0f, 1.0f);
  for (uint32_t r = 0; r < rings; ++r) {
    const double theta = pi * (r + 1) / (rings + 1);
    for (uint32_t s = 0; s < slices; ++s) {
      const double phi = 2.0 * pi * s / slices;
      normals[1 + r * slices + s] = Vec3(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                         static_cast<float>(std::sin(theta) * std::sin(phi)),
                                         static_cast<float>(std::cos(theta)));
    }
  }
  normals[vertexCount - 1] = Vec3(0.0f, 0.0f, -1.0f);

  std::vector<uint32_t> indices;
  indices.reserve(6 * static_cast<size_t>(slices) * rings);
  auto ring = [&](uint32_t r, uint32_t s) { return 1 + r * slices + s % slices; };
  for (uint32_t s = 0; s < slices; ++s) indices.insert(indices.end(), {0, ring(0, s), ring(0, s + 1)});
  for (uint32_t r = 0; r + 1 < rings; ++r) {
    for (uint32_t s = 0; s < slices; ++s) {
      const uint32_t a = ring(r, s), b = ring(r, s + 1), c = ring(r + 1, s), d = ring(r + 1, s + 1);
      indices.insert(indices.end(), {a, c, d, a, d, b});
    }
  }
  for (uint32_t s = 0; s < slices; ++s)
    indices.insert(indices.end(), {vertexCount - 1, ring(rings - 1, s + 1), ring(rings - 1, s)});

  mesh->ResizeVertexPositions(vertexCount);
  Vec3* positions = mesh->GetVertexPositions();
  for (uint32_t v = 0; v < vertexCount; ++v) positions[v] = normals[v] * radius;
  mesh->ResizeWedgeIndices(indices.size());
  uint32_t* wedges = mesh->GetWedgeIndices();
  for (size_t w = 0; w < indices.size(); ++w) wedges[w] = indices[w];
  FinishMesh(mesh, normals);
}

// n x n quads of two triangles each on the plane z = 0 over [0, size]^2, counter-clockwise seen
// from +z.
inline void FillGrid(Meshvane::IMeshvaneMesh* mesh, uint32_t n, float size) {
  using Vec3 = Meshvane::MeshvaneVector3<float>;
  const uint32_t side = n + 1;
  mesh->ResizeVertexPositions(static_cast<uint64_t>(side) * side);
  Vec3* positions = mesh->GetVertexPositions();
  for (uint32_t j = 0; j < side; ++j)
    for (uint32_t i = 0; i < side; ++i) positions[j * side + i] = Vec3(size * i / n, size * j / n, 0.0f);
  mesh->ResizeWedgeIndices(6 * static_cast<uint64_t>(n) * n);
  uint32_t* wedges = mesh->GetWedgeIndices();
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
      const uint32_t quad[6] = {a, b, d, a, d, c};
      for (int k = 0; k < 6; ++k) *wedges++ = quad[k];
    }
  }
  FinishMesh(mesh, std::vector<Vec3>(static_cast<size_t>(side) * side, Vec3(0.0f, 0.0f, 1.0f)));
}

}  // namespace generated
