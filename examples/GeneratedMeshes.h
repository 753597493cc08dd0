// Meshes built in code through the public interface only, for the example host, the tests and the
// benchmarks: a closed UV sphere (also with a textured longitude seam), a cube sphere laid out in
// an atlas, a flat grid, a tree-like foliage scene, an open textured cylinder, a bumpy torus, a
// scan-like height field with holes, a block with spherical holes, and small hard cases for a decimator: a slab with three
// holes, a cross of boxes, a cube with repeated faces, a box padded with degenerate faces and a
// twisted elongated bar. Each fills every array a valid mesh needs.
#pragma once

#include <array>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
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

// Stores a UV sphere: the north pole is vertex 0, the south pole the last vertex, ring(r, s) the
// vertex of ring r at slice s (s up to `slices`, where the ring closes); positions are the unit
// normals times the radius.
template <class RingVertex>
inline void StoreUvSphere(Meshvane::IMeshvaneMesh* mesh, uint32_t slices, uint32_t rings, float radius,
                          const std::vector<Meshvane::MeshvaneVector3<float>>& normals, const RingVertex& ring) {
  const uint32_t vertexCount = static_cast<uint32_t>(normals.size());
  std::vector<uint32_t> indices;
  indices.reserve(6 * static_cast<size_t>(slices) * rings);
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
  Meshvane::MeshvaneVector3<float>* positions = mesh->GetVertexPositions();
  for (uint32_t v = 0; v < vertexCount; ++v) positions[v] = normals[v] * radius;
  mesh->ResizeWedgeIndices(indices.size());
  uint32_t* wedges = mesh->GetWedgeIndices();
  for (size_t w = 0; w < indices.size(); ++w) wedges[w] = indices[w];
  FinishMesh(mesh, normals);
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
  StoreUvSphere(mesh, slices, rings, radius, normals,
                [slices](uint32_t r, uint32_t s) { return 1 + r * slices + s % slices; });
}

// The sphere of FillUvSphere with smooth normals and one texture-coordinate channel: u runs
// around the axis, v from pole to pole, and the ring vertices at u = 0 are repeated at u = 1, so
// the longitude seam has its own vertices (`slices` + 1 per ring; each pole one vertex at u = 0.5).
inline void FillSeamedUvSphere(Meshvane::IMeshvaneMesh* mesh, uint32_t slices, uint32_t rings, float radius) {
  using Vec3 = Meshvane::MeshvaneVector3<float>;
  const double pi = 3.14159265358979323846;
  const uint32_t perRing = slices + 1;
  const uint32_t vertexCount = 2 + perRing * rings;
  std::vector<Vec3> normals(vertexCount);
  std::vector<Meshvane::MeshvaneVector2<float>> uvs(vertexCount);
  normals[0] = Vec3(0.0f, 0.0f, 1.0f);
  uvs[0] = Meshvane::MeshvaneVector2<float>(0.5f, 0.0f);
  for (uint32_t r = 0; r < rings; ++r) {
    const double theta = pi * (r + 1) / (rings + 1);
    for (uint32_t s = 0; s <= slices; ++s) {
      const double phi = 2.0 * pi * (s % slices) / slices;
      normals[1 + r * perRing + s] = Vec3(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                          static_cast<float>(std::sin(theta) * std::sin(phi)),
                                          static_cast<float>(std::cos(theta)));
      uvs[1 + r * perRing + s] = Meshvane::MeshvaneVector2<float>(static_cast<float>(double(s) / slices),
                                                                  static_cast<float>(double(r + 1) / (rings + 1)));
    }
  }
  normals[vertexCount - 1] = Vec3(0.0f, 0.0f, -1.0f);
  uvs[vertexCount - 1] = Meshvane::MeshvaneVector2<float>(0.5f, 1.0f);

  StoreUvSphere(mesh, slices, rings, radius, normals,
                [perRing](uint32_t r, uint32_t s) { return 1 + r * perRing + s; });
  uint64_t wedgeCount = 0;
  const uint32_t* wedges = mesh->GetWedgeIndices(&wedgeCount);
  Meshvane::MeshvaneVector2<float>* texCoords = mesh->GetWedgeTexCoords(0);
  for (uint64_t w = 0; w < wedgeCount; ++w) texCoords[w] = uvs[wedges[w]];
}

// The corners of columns x rows quads over a grid of (columns + 1) x (rows + 1) vertices stored row
// after row: quad (i, j) is the triangles (a, b, d) and (a, d, c) of its corners a = (i, j),
// b = (i + 1, j), c = (i, j + 1), d = (i + 1, j + 1).
inline void StoreQuadGridCorners(Meshvane::IMeshvaneMesh* mesh, uint32_t columns, uint32_t rows) {
  const uint32_t perRow = columns + 1;
  mesh->ResizeWedgeIndices(6 * static_cast<uint64_t>(columns) * rows);
  uint32_t* wedges = mesh->GetWedgeIndices();
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t a = j * perRow + i, b = a + 1, c = a + perRow, d = c + 1;
      const uint32_t quad[6] = {a, b, d, a, d, c};
      for (int k = 0; k < 6; ++k) *wedges++ = quad[k];
    }
  }
}

// The six faces of a cube, each an n x n grid of quads, projected onto the sphere of the given
// radius: 12 n^2 triangles (8 gives 768), counter-clockwise seen from outside, every vertex on the
// sphere with its unit position as normal; the faces do not share vertices. Channel 0 is an atlas
// of six square charts in a 3 x 2 grid of cells of cellTexels texels on a page of 3 cellTexels x
// 2 cellTexels: each chart is its face's grid parameters scaled into its cell, inset by half the
// gutter, so charts lie gutterTexels apart (half that from the border). Tangents and binormals are
// the defaults of FinishMesh; callers that need a tangent frame compute it from channel 0.
inline void FillCubeSphere(Meshvane::IMeshvaneMesh* mesh, uint32_t n, float radius = 1.0f, uint32_t cellTexels = 128,
                           uint32_t gutterTexels = 4) {
  using Vec3 = Meshvane::MeshvaneVector3<double>;
  // Per face: outward axis, then the grid's two axes, whose cross product is the outward axis.
  const Vec3 axes[6][3] = {{Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)},  {Vec3(-1, 0, 0), Vec3(0, 0, 1), Vec3(0, 1, 0)},
                           {Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)},  {Vec3(0, -1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)},
                           {Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, 1, 0)},  {Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0)}};
  const uint32_t side = n + 1;
  const double width = 3.0 * cellTexels, height = 2.0 * cellTexels, chart = double(cellTexels) - gutterTexels;
  std::vector<Meshvane::MeshvaneVector3<float>> normals;
  std::vector<Meshvane::MeshvaneVector2<float>> vertexTexCoords;
  std::vector<uint32_t> indices;
  for (uint32_t face = 0; face < 6; ++face) {
    const uint32_t first = static_cast<uint32_t>(normals.size());
    const double originX = (face % 3) * double(cellTexels) + gutterTexels / 2.0;
    const double originY = (face / 3) * double(cellTexels) + gutterTexels / 2.0;
    for (uint32_t j = 0; j <= n; ++j) {
      for (uint32_t i = 0; i <= n; ++i) {
        const double a = double(i) / n, b = double(j) / n;
        Vec3 p = axes[face][0] + axes[face][1] * (2.0 * a - 1.0) + axes[face][2] * (2.0 * b - 1.0);
        p.Normalize();
        normals.emplace_back(float(p.x), float(p.y), float(p.z));
        vertexTexCoords.emplace_back(float((originX + a * chart) / width), float((originY + b * chart) / height));
      }
    }
    for (uint32_t j = 0; j < n; ++j) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v00 = first + j * side + i, v10 = v00 + 1, v01 = v00 + side, v11 = v01 + 1;
        indices.insert(indices.end(), {v00, v10, v11, v00, v11, v01});
      }
    }
  }
  mesh->ResizeVertexPositions(normals.size());
  Meshvane::MeshvaneVector3<float>* positions = mesh->GetVertexPositions();
  for (size_t v = 0; v < normals.size(); ++v) positions[v] = normals[v] * radius;
  mesh->ResizeWedgeIndices(indices.size());
  std::copy(indices.begin(), indices.end(), mesh->GetWedgeIndices());
  FinishMesh(mesh, normals);
  Meshvane::MeshvaneVector2<float>* texCoords = mesh->GetWedgeTexCoords(0);
  for (size_t w = 0; w < indices.size(); ++w) texCoords[w] = vertexTexCoords[indices[w]];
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
  StoreQuadGridCorners(mesh, n, n);
  FinishMesh(mesh, std::vector<Vec3>(static_cast<size_t>(side) * side, Vec3(0.0f, 0.0f, 1.0f)));
}

// A tree-like scene for billboard clouds: an open trunk of 8 x 4 quads (radius 0.05, z from 0 to
// 1, material 0) and `leaves` small square leaves of side 0.06 (two triangles each, material 1)
// scattered through the ball of radius 0.6 around (0, 0, 1.2), each turned its own way. The same
// seed gives the same scene on every machine (its own linear congruential draws).
inline void FillFoliage(Meshvane::IMeshvaneMesh* mesh, uint32_t leaves, uint32_t seed = 1) {
  using Vec3 = Meshvane::MeshvaneVector3<float>;
  const uint32_t segments = 8, rows = 4;
  const double pi = 3.14159265358979323846;
  uint32_t state = seed;
  auto draw = [&state]() {  // uniform in [0, 1)
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24);
  };
  std::vector<Vec3> positions, normals;
  std::vector<uint32_t> corners;
  for (uint32_t r = 0; r <= rows; ++r) {
    for (uint32_t s = 0; s < segments; ++s) {
      const double phi = 2.0 * pi * s / segments;
      const Vec3 n(float(std::cos(phi)), float(std::sin(phi)), 0.0f);
      normals.push_back(n);
      positions.push_back(Vec3(0.05f * n.x, 0.05f * n.y, float(r) / rows));
    }
  }
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t s = 0; s < segments; ++s) {
      const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
      const uint32_t c = a + segments, d = b + segments;
      corners.insert(corners.end(), {a, b, d, a, d, c});
    }
  }
  const uint32_t trunkFaces = uint32_t(corners.size() / 3);
  for (uint32_t leaf = 0; leaf < leaves; ++leaf) {
    Vec3 centre;
    do {
      centre = Vec3(float(2 * draw() - 1), float(2 * draw() - 1), float(2 * draw() - 1));
    } while (centre.x * centre.x + centre.y * centre.y + centre.z * centre.z > 1.0f);
    centre = Vec3(0.6f * centre.x, 0.6f * centre.y, 1.2f + 0.6f * centre.z);
    // Two unit directions across the leaf from two angles.
    const double yaw = 2.0 * pi * draw(), pitch = pi * (draw() - 0.5);
    const Vec3 u(float(std::cos(yaw)), float(std::sin(yaw)), 0.0f);
    const Vec3 v(float(-std::sin(yaw) * std::sin(pitch)), float(std::cos(yaw) * std::sin(pitch)),
                 float(std::cos(pitch)));
    const Vec3 n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    const float h = 0.03f;
    const uint32_t base = uint32_t(positions.size());
    positions.push_back(Vec3(centre.x - h * u.x - h * v.x, centre.y - h * u.y - h * v.y, centre.z - h * u.z - h * v.z));
    positions.push_back(Vec3(centre.x + h * u.x - h * v.x, centre.y + h * u.y - h * v.y, centre.z + h * u.z - h * v.z));
    positions.push_back(Vec3(centre.x + h * u.x + h * v.x, centre.y + h * u.y + h * v.y, centre.z + h * u.z + h * v.z));
    positions.push_back(Vec3(centre.x - h * u.x + h * v.x, centre.y - h * u.y + h * v.y, centre.z - h * u.z + h * v.z));
    for (int k = 0; k < 4; ++k) normals.push_back(n);
    corners.insert(corners.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  mesh->ResizeVertexPositions(positions.size());
  std::copy(positions.begin(), positions.end(), mesh->GetVertexPositions());
  mesh->ResizeWedgeIndices(corners.size());
  std::copy(corners.begin(), corners.end(), mesh->GetWedgeIndices());
  FinishMesh(mesh, normals);
  int32_t* materials = mesh->GetFaceMaterialIndices();
  for (uint64_t f = 0; f < corners.size() / 3; ++f) materials[f] = f < trunkFaces ? 0 : 1;
}

// An open tube around the z axis (radius `radius`, z from 0 to `height`) of `segments` x `rows`
// quads, counter-clockwise seen from outside, with radial normals. Channel 0 holds
// (segment / segments, row / rows): one chart, cut open along the seam at angle 0 (whose vertices
// are repeated). The tangent frame follows the coordinates: tangent along increasing u (around the
// axis), binormal +z along increasing v.
inline void FillCylinder(Meshvane::IMeshvaneMesh* mesh, uint32_t segments, uint32_t rows, float radius, float height) {
  using Vec3 = Meshvane::MeshvaneVector3<float>;
  const uint32_t perRow = segments + 1;
  const double pi = 3.14159265358979323846;
  std::vector<Vec3> normals(static_cast<size_t>(perRow) * (rows + 1));
  std::vector<Meshvane::MeshvaneVector2<float>> uvs(normals.size());
  mesh->ResizeVertexPositions(normals.size());
  Vec3* positions = mesh->GetVertexPositions();
  for (uint32_t r = 0; r <= rows; ++r) {
    for (uint32_t s = 0; s <= segments; ++s) {
      const double phi = 2.0 * pi * (s % segments) / segments;
      const size_t v = static_cast<size_t>(r) * perRow + s;
      normals[v] = Vec3(static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi)), 0.0f);
      positions[v] = Vec3(radius * normals[v].x, radius * normals[v].y, height * r / rows);
      uvs[v] = Meshvane::MeshvaneVector2<float>(static_cast<float>(double(s) / segments),
                                                static_cast<float>(double(r) / rows));
    }
  }
  StoreQuadGridCorners(mesh, segments, rows);
  FinishMesh(mesh, normals);
  uint64_t wedgeCount = 0;
  const uint32_t* indices = mesh->GetWedgeIndices(&wedgeCount);
  Meshvane::MeshvaneVector2<float>* texCoords = mesh->GetWedgeTexCoords(0);
  Vec3* tangents = mesh->GetWedgeTangents();
  Vec3* binormals = mesh->GetWedgeBinormals();
  for (uint64_t w = 0; w < wedgeCount; ++w) {
    const Vec3& n = normals[indices[w]];
    texCoords[w] = uvs[indices[w]];
    tangents[w] = Vec3(-n.y, n.x, 0.0f);
    binormals[w] = Vec3(0.0f, 0.0f, 1.0f);
  }
}

// Smooth per-vertex normals: the area-weighted face normals around each vertex, normalised.
inline std::vector<Meshvane::MeshvaneVector3<float>> SmoothVertexNormals(
    const std::vector<Meshvane::MeshvaneVector3<double>>& positions, const std::vector<uint32_t>& indices) {
  std::vector<Meshvane::MeshvaneVector3<double>> sums(positions.size(), Meshvane::MeshvaneVector3<double>(0, 0, 0));
  for (size_t w = 0; w < indices.size(); w += 3) {
    const auto& a = positions[indices[w]];
    const auto n = (positions[indices[w + 1]] - a).Cross(positions[indices[w + 2]] - a);
    for (int k = 0; k < 3; ++k) sums[indices[w + k]] += n;
  }
  std::vector<Meshvane::MeshvaneVector3<float>> normals(positions.size());
  for (size_t v = 0; v < sums.size(); ++v) {
    sums[v].Normalize();
    normals[v] = Meshvane::MeshvaneVector3<float>(float(sums[v].x), float(sums[v].y), float(sums[v].z));
  }
  return normals;
}

// Stores positions and corners, sizes the other arrays and gives every wedge its vertex's smooth
// normal and the texture coordinate of `texCoords` (one per wedge) in channel 0.
inline void StoreMesh(Meshvane::IMeshvaneMesh* mesh, const std::vector<Meshvane::MeshvaneVector3<double>>& positions,
                      const std::vector<uint32_t>& indices,
                      const std::vector<Meshvane::MeshvaneVector2<float>>& texCoords) {
  mesh->ResizeVertexPositions(positions.size());
  Meshvane::MeshvaneVector3<float>* p = mesh->GetVertexPositions();
  for (size_t v = 0; v < positions.size(); ++v) {
    p[v] = Meshvane::MeshvaneVector3<float>(float(positions[v].x), float(positions[v].y), float(positions[v].z));
  }
  mesh->ResizeWedgeIndices(indices.size());
  std::copy(indices.begin(), indices.end(), mesh->GetWedgeIndices());
  FinishMesh(mesh, SmoothVertexNormals(positions, indices));
  std::copy(texCoords.begin(), texCoords.end(), mesh->GetWedgeTexCoords(0));
}

// A block of 2 x 1.4 x 1 with `holes` spherical holes of radius 0.06 to 0.2 (those near the sides
// open onto them, the others are cavities), its surface the zero set of the signed distance
// sampled every `step` and cut out by marching tetrahedra (six per cube, split along the main
// diagonal, so neighbouring cubes share their face diagonals): welded, closed, and as irregular as
// a scan. Below 25,000 faces, where the chart partition measures exact distances.
inline void FillCheeseBlock(Meshvane::IMeshvaneMesh* mesh, uint32_t holes, double step) {
  using Meshvane::MeshvaneVector3;
  uint32_t state = 5u;
  const auto draw = [&state] {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24);
  };
  const double size[3] = {2.0, 1.4, 1.0};
  struct Hole {
    double x, y, z, r;
  };
  std::vector<Hole> spheres;
  for (uint32_t k = 0; k < holes; ++k) {
    spheres.push_back({size[0] * draw(), size[1] * draw(), size[2] * draw(), 0.06 + 0.14 * draw()});
  }
  const auto field = [&](double x, double y, double z) {
    const double dx = std::max(-x, x - size[0]), dy = std::max(-y, y - size[1]), dz = std::max(-z, z - size[2]);
    const double box = dx > 0.0 || dy > 0.0 || dz > 0.0
                           ? std::sqrt(std::max(dx, 0.0) * std::max(dx, 0.0) + std::max(dy, 0.0) * std::max(dy, 0.0) +
                                       std::max(dz, 0.0) * std::max(dz, 0.0))
                           : std::max({dx, dy, dz});
    double value = box;
    for (const Hole& h : spheres) {
      const double inside = h.r - std::sqrt((x - h.x) * (x - h.x) + (y - h.y) * (y - h.y) + (z - h.z) * (z - h.z));
      value = std::max(value, inside);
    }
    // No sample exactly on the surface, which would be on neither side.
    return value == 0.0 ? 1e-12 : value;
  };
  const int n[3] = {int(std::ceil(size[0] / step)) + 3, int(std::ceil(size[1] / step)) + 3, int(std::ceil(size[2] / step)) + 3};
  const auto point = [&](int i, int j, int k) {
    return MeshvaneVector3<double>{(i - 1) * step, (j - 1) * step, (k - 1) * step};
  };
  const auto id = [&](int i, int j, int k) { return (uint64_t(k) * n[1] + j) * n[0] + i; };
  std::vector<double> values(uint64_t(n[0]) * n[1] * n[2]);
  for (int k = 0; k < n[2]; ++k) {
    for (int j = 0; j < n[1]; ++j) {
      for (int i = 0; i < n[0]; ++i) {
        const MeshvaneVector3<double> p = point(i, j, k);
        values[id(i, j, k)] = field(p.x, p.y, p.z);
      }
    }
  }
  std::map<std::pair<uint64_t, uint64_t>, uint32_t> edgeVertices;
  std::vector<MeshvaneVector3<double>> positions;
  std::vector<uint32_t> indices;
  const auto vertexOn = [&](uint64_t a, uint64_t b, const MeshvaneVector3<double>& pa, const MeshvaneVector3<double>& pb) {
    const auto key = std::make_pair(std::min(a, b), std::max(a, b));
    const auto found = edgeVertices.find(key);
    if (found != edgeVertices.end()) return found->second;
    // Kept off the grid points, where a triangle of a neighbouring tetrahedron would collapse.
    const double t = std::clamp(values[a] / (values[a] - values[b]), 0.05, 0.95);
    const MeshvaneVector3<double> p = pa + (pb - pa) * t;
    positions.push_back(p);
    edgeVertices.emplace(key, uint32_t(positions.size() - 1));
    return uint32_t(positions.size() - 1);
  };
  // A triangle facing out of the solid (towards larger values).
  const auto emit = [&](uint32_t a, uint32_t b, uint32_t c, const MeshvaneVector3<double>& outward) {
    if ((positions[b] - positions[a]).Cross(positions[c] - positions[a]).Dot(outward) >= 0.0) {
      indices.insert(indices.end(), {a, b, c});
    } else {
      indices.insert(indices.end(), {a, c, b});
    }
  };
  // The six tetrahedra of a cube round its diagonal from corner 0 to corner 7 (corner bit 0: +x,
  // bit 1: +y, bit 2: +z).
  static const int kTetrahedra[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
  for (int k = 0; k + 1 < n[2]; ++k) {
    for (int j = 0; j + 1 < n[1]; ++j) {
      for (int i = 0; i + 1 < n[0]; ++i) {
        uint64_t corner[8];
        MeshvaneVector3<double> at[8];
        for (int c = 0; c < 8; ++c) {
          corner[c] = id(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1));
          at[c] = point(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1));
        }
        for (const auto& tetrahedron : kTetrahedra) {
          std::vector<int> inside, outside;
          for (const int c : tetrahedron) (values[corner[c]] < 0.0 ? inside : outside).push_back(c);
          if (inside.empty() || outside.empty()) continue;
          MeshvaneVector3<double> outward{0.0, 0.0, 0.0};
          for (const int o : outside) {
            for (const int s : inside) outward = outward + (at[o] - at[s]);
          }
          const auto cut = [&](int a, int b) { return vertexOn(corner[a], corner[b], at[a], at[b]); };
          if (inside.size() == 1 || outside.size() == 1) {
            const int apex = inside.size() == 1 ? inside[0] : outside[0];
            const std::vector<int>& rest = inside.size() == 1 ? outside : inside;
            emit(cut(apex, rest[0]), cut(apex, rest[1]), cut(apex, rest[2]), outward);
          } else {
            const uint32_t a = cut(inside[0], outside[0]), b = cut(inside[0], outside[1]);
            const uint32_t c = cut(inside[1], outside[1]), d = cut(inside[1], outside[0]);
            emit(a, b, c, outward);
            emit(a, c, d, outward);
          }
        }
      }
    }
  }
  mesh->ResizeVertexPositions(positions.size());
  MeshvaneVector3<float>* p = mesh->GetVertexPositions();
  for (size_t v = 0; v < positions.size(); ++v) {
    p[v] = MeshvaneVector3<float>(float(positions[v].x), float(positions[v].y), float(positions[v].z));
  }
  mesh->ResizeWedgeIndices(indices.size());
  std::copy(indices.begin(), indices.end(), mesh->GetWedgeIndices());
  FinishMesh(mesh, SmoothVertexNormals(positions, indices));
}

// A closed torus (major radius 1, tube radius 0.35) whose tube radius is displaced by
//   amplitude (0.04 sin(14 pi s) sin(10 pi t) + 0.02 sin(2 pi (13 s + 9 t))),
// s around the main axis and t around the tube, both in [0, 1). n x n quads, 2 n^2 triangles
// (316 gives 199,712, 137 gives 37,538), counter-clockwise seen from outside, one smooth normal per
// wedge. Channel 0 holds (s, t): one chart cut open along s = 0 and t = 0. Amplitude 0 gives the
// smooth torus.
inline void FillBumpyTorus(Meshvane::IMeshvaneMesh* mesh, uint32_t n, double amplitude = 1.0) {
  const double pi = 3.14159265358979323846;
  std::vector<Meshvane::MeshvaneVector3<double>> positions(static_cast<size_t>(n) * n);
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const double s = double(i) / n, t = double(j) / n;
      // Amplitude 1 multiplies the coefficients exactly, so the default mesh is as it always was.
      const double rho = 0.35 + amplitude * 0.04 * std::sin(14 * pi * s) * std::sin(10 * pi * t) +
                         amplitude * 0.02 * std::sin(2 * pi * (13 * s + 9 * t));
      const double ring = 1.0 + rho * std::cos(2 * pi * t);
      positions[size_t(j) * n + i] =
          Meshvane::MeshvaneVector3<double>(ring * std::cos(2 * pi * s), ring * std::sin(2 * pi * s), rho * std::sin(2 * pi * t));
    }
  }
  std::vector<uint32_t> indices;
  std::vector<Meshvane::MeshvaneVector2<float>> texCoords;
  indices.reserve(6 * size_t(n) * n);
  texCoords.reserve(6 * size_t(n) * n);
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      // Corners (i, j), (i + 1, j), (i + 1, j + 1) and (i, j + 1), wrapped in the mesh but not in
      // the texture.
      const uint32_t di[6] = {0, 1, 1, 0, 1, 0}, dj[6] = {0, 0, 1, 0, 1, 1};
      for (int k = 0; k < 6; ++k) {
        indices.push_back(((j + dj[k]) % n) * n + (i + di[k]) % n);
        texCoords.emplace_back(float(i + di[k]) / float(n), float(j + dj[k]) / float(n));
      }
    }
  }
  StoreMesh(mesh, positions, indices, texCoords);
}

// The bumpy torus of FillBumpyTorus cut into UV patches of patchQuads x patchQuads quads (the last
// row and column of patches smaller when n is not a multiple): channel 0 holds, per patch, the
// torus parameters measured as arc lengths (2 pi s around the main axis, 2 pi 0.35 t around the
// tube) from the patch's corner, turned by a random angle and moved by a random offset in
// [0, 4)^2, both from the classic linear congruential sequence seeded with `seed`. The patches
// share the torus vertices, so each is one UV shell bounded by texture seams.
inline void FillBumpyTorusPatches(Meshvane::IMeshvaneMesh* mesh, uint32_t n, uint32_t patchQuads, uint32_t seed = 1) {
  FillBumpyTorus(mesh, n);
  const double pi = 3.14159265358979323846;
  uint32_t state = seed;
  auto draw = [&state]() {  // uniform in [0, 1]
    state = state * 214013u + 2531011u;
    return double((state >> 16) & 0x7fffu) / 32767.0;
  };
  const uint32_t patches = (n + patchQuads - 1) / patchQuads;
  std::vector<double> angle(size_t(patches) * patches), offsetU(angle.size()), offsetV(angle.size());
  for (size_t p = 0; p < angle.size(); ++p) {
    angle[p] = 2 * pi * draw();
    offsetU[p] = 4 * draw();
    offsetV[p] = 4 * draw();
  }
  Meshvane::MeshvaneVector2<float>* uv = mesh->GetWedgeTexCoords(0);
  const uint32_t di[6] = {0, 1, 1, 0, 1, 0}, dj[6] = {0, 0, 1, 0, 1, 1};
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t pi_ = i / patchQuads, pj = j / patchQuads;
      const size_t p = size_t(pj) * patches + pi_;
      for (int k = 0; k < 6; ++k) {
        const double s = 2 * pi * double(i + di[k] - pi_ * patchQuads) / n;
        const double t = 2 * pi * 0.35 * double(j + dj[k] - pj * patchQuads) / n;
        const double c = std::cos(angle[p]), sn = std::sin(angle[p]);
        uv[(size_t(j) * n + i) * 6 + k] = Meshvane::MeshvaneVector2<float>(float(s * c - t * sn + offsetU[p]),
                                                                          float(s * sn + t * c + offsetV[p]));
      }
    }
  }
}

// A scan-like open surface: the height field z = h(x, y) over the unit square on an n x n grid of
// quads, with twelve round holes cut out (every quad whose centre lies in a hole goes, so each hole
// is one clean boundary loop). The wave phases and the hole centres and radii come from the
// classic linear congruential sequence (state * 214013 + 2531011, bits 16 to 30) seeded with
// `seed`, so the surface is the same on every machine. 325 gives about 200k triangles. Channel 0
// holds (x, y).
inline void FillScanSurface(Meshvane::IMeshvaneMesh* mesh, uint32_t n, uint32_t seed = 1) {
  const double pi = 3.14159265358979323846;
  uint32_t state = seed;
  auto draw = [&state]() {  // uniform in [0, 1]
    state = state * 214013u + 2531011u;
    return double((state >> 16) & 0x7fffu) / 32767.0;
  };
  double phase[4];
  for (double& p : phase) p = 2 * pi * draw();
  auto height = [&](double x, double y) {
    return 0.03 * std::sin(6 * pi * x + phase[0]) * std::sin(4 * pi * y + phase[1]) +
           0.015 * std::sin(2 * pi * (7 * x + 5 * y) + phase[2]) + 0.006 * std::sin(2 * pi * (17 * x - 13 * y) + phase[3]);
  };
  struct Hole {
    double x, y, r;
  };
  std::vector<Hole> holes;
  while (holes.size() < 12) {
    const Hole h{0.12 + 0.76 * draw(), 0.12 + 0.76 * draw(), 0.025 + 0.025 * draw()};
    // Holes keep apart so that no two share a vertex, down to grids of about 30 quads.
    const bool apart = std::all_of(holes.begin(), holes.end(), [&](const Hole& o) {
      return std::hypot(h.x - o.x, h.y - o.y) > h.r + o.r + 0.06;
    });
    if (apart) holes.push_back(h);
  }
  const uint32_t side = n + 1;
  std::vector<uint32_t> vertexIds(size_t(side) * side, UINT32_MAX);
  std::vector<Meshvane::MeshvaneVector3<double>> positions;
  std::vector<uint32_t> indices;
  std::vector<Meshvane::MeshvaneVector2<float>> texCoords;
  auto vertex = [&](uint32_t i, uint32_t j) {
    uint32_t& id = vertexIds[size_t(j) * side + i];
    const double x = double(i) / n, y = double(j) / n;
    if (id == UINT32_MAX) {
      id = uint32_t(positions.size());
      positions.emplace_back(x, y, height(x, y));
    }
    indices.push_back(id);
    texCoords.emplace_back(float(x), float(y));
  };
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const double cx = (i + 0.5) / n, cy = (j + 0.5) / n;
      const bool inHole = std::any_of(holes.begin(), holes.end(),
                                      [&](const Hole& h) { return std::hypot(cx - h.x, cy - h.y) < h.r; });
      if (inHole) continue;
      const uint32_t di[6] = {0, 1, 1, 0, 1, 0}, dj[6] = {0, 0, 1, 0, 1, 1};
      for (int k = 0; k < 6; ++k) vertex(i + di[k], j + dj[k]);
    }
  }
  StoreMesh(mesh, positions, indices, texCoords);
}

// Texture channel 0 as a host with a box projection fills it: each face takes the axis its normal
// points along most, and its corners get the other two coordinates times 4, u moved on by the axis
// index so the three projections lie apart. Seams run wherever the axis changes from one face to
// the next: on a bumpy surface, many short seams around small charts.
inline void BoxProjectTexCoords(Meshvane::IMeshvaneMesh* mesh) {
  uint64_t wedges = 0;
  const uint32_t* indices = mesh->GetWedgeIndices(&wedges);
  const Meshvane::MeshvaneVector3<float>* p = mesh->GetVertexPositions();
  mesh->ResizeWedgeTexCoords(0, wedges);
  Meshvane::MeshvaneVector2<float>* uv = mesh->GetWedgeTexCoords(0);
  for (uint64_t w = 0; w < wedges; w += 3) {
    const Meshvane::MeshvaneVector3<double> a(p[indices[w]].x, p[indices[w]].y, p[indices[w]].z);
    const Meshvane::MeshvaneVector3<double> b(p[indices[w + 1]].x, p[indices[w + 1]].y, p[indices[w + 1]].z);
    const Meshvane::MeshvaneVector3<double> c(p[indices[w + 2]].x, p[indices[w + 2]].y, p[indices[w + 2]].z);
    const Meshvane::MeshvaneVector3<double> n = (b - a).Cross(c - a);
    const double along[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
    const int axis = along[0] >= along[1] && along[0] >= along[2] ? 0 : along[1] >= along[2] ? 1 : 2;
    for (int k = 0; k < 3; ++k) {
      const Meshvane::MeshvaneVector3<float>& q = p[indices[w + k]];
      const float xyz[3] = {q.x, q.y, q.z};
      uv[w + k] = Meshvane::MeshvaneVector2<float>(xyz[(axis + 1) % 3] * 4.0f + float(axis), xyz[(axis + 2) % 3] * 4.0f);
    }
  }
}

// A scan-like closed shape: an icosahedron split `levels` times (20 * 4^levels triangles: 5 gives
// 20,480), each vertex pushed out to radius 1 + bumps of about 6 % in three waves, and moved a
// little along the surface by the classic linear congruential sequence seeded with `seed`, so the
// triangles are uneven as a scan's are. Smooth normals and the box projection of
// BoxProjectTexCoords; counter-clockwise seen from outside.
inline void FillBumpyBlob(Meshvane::IMeshvaneMesh* mesh, uint32_t levels, uint32_t seed = 1) {
  using V = Meshvane::MeshvaneVector3<double>;
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<V> positions = {V(-1, t, 0), V(1, t, 0), V(-1, -t, 0), V(1, -t, 0), V(0, -1, t), V(0, 1, t),
                              V(0, -1, -t), V(0, 1, -t), V(t, 0, -1), V(t, 0, 1), V(-t, 0, -1), V(-t, 0, 1)};
  std::vector<uint32_t> indices = {0, 11, 5, 0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                                   4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4,  2, 3, 2, 6, 3,
                                   6, 8, 3, 8,  9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  for (V& v : positions) v.Normalize();
  for (uint32_t level = 0; level < levels; ++level) {
    std::map<uint64_t, uint32_t> midpoints;  // edge key -> vertex
    std::vector<uint32_t> split;
    split.reserve(indices.size() * 4);
    auto midpoint = [&](uint32_t a, uint32_t b) {
      const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
      const auto [it, added] = midpoints.emplace(key, uint32_t(positions.size()));
      if (added) {
        V m = (positions[a] + positions[b]) * 0.5;
        m.Normalize();
        positions.push_back(m);
      }
      return it->second;
    };
    for (size_t f = 0; f < indices.size(); f += 3) {
      const uint32_t a = indices[f], b = indices[f + 1], c = indices[f + 2];
      const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      split.insert(split.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    indices.swap(split);
  }
  uint32_t state = seed;
  auto draw = [&state]() {  // uniform in [-1, 1]
    state = state * 214013u + 2531011u;
    return double((state >> 16) & 0x7fffu) / 16383.5 - 1.0;
  };
  // A step of about a fifth of an edge along the surface, then the bumps.
  const double step = 0.35 * 1.1 / double(1u << levels);
  for (V& v : positions) {
    V moved(v.x + step * draw(), v.y + step * draw(), v.z + step * draw());
    moved.Normalize();
    const double bumps = 0.035 * std::sin(5 * moved.x + 1) * std::sin(4 * moved.y + 2) * std::sin(6 * moved.z) +
                         0.02 * std::sin(11 * moved.x + 7 * moved.y) + 0.008 * std::sin(23 * moved.y - 19 * moved.z) +
                         0.004 * std::sin(61 * moved.x + 47 * moved.z) * std::sin(53 * moved.y);
    v = moved * (1.0 + bumps);
  }
  StoreMesh(mesh, positions, indices, std::vector<Meshvane::MeshvaneVector2<float>>(indices.size()));
  BoxProjectTexCoords(mesh);
}

// ---- small hard cases ----

// The square of side 2h around `centre` facing `outward` (a unit axis), its corners counter-
// clockwise seen from outside: two triangles, corners appended to `positions` and `indices`.
inline void AppendAxisSquare(const Meshvane::MeshvaneVector3<double>& centre, const Meshvane::MeshvaneVector3<double>& outward,
                             double h, std::vector<Meshvane::MeshvaneVector3<double>>& positions,
                             std::vector<uint32_t>& indices) {
  using V = Meshvane::MeshvaneVector3<double>;
  // In-plane axes u, v with u x v = outward.
  const int axis = outward.x != 0 ? 0 : outward.y != 0 ? 1 : 2;
  const double sign = outward[axis] > 0 ? 1.0 : -1.0;
  V u(0, 0, 0), v(0, 0, 0);
  u[(axis + 1) % 3] = 1.0;
  v[(axis + 2) % 3] = 1.0;
  if (sign < 0) std::swap(u, v);
  const V corners[4] = {centre - u * h - v * h, centre + u * h - v * h, centre + u * h + v * h, centre - u * h + v * h};
  uint32_t ids[4];
  for (int k = 0; k < 4; ++k) {
    ids[k] = uint32_t(positions.size());
    for (uint32_t i = 0; i < positions.size(); ++i)
      if (positions[i] == corners[k]) ids[k] = i;
    if (ids[k] == positions.size()) positions.push_back(corners[k]);
  }
  indices.insert(indices.end(), {ids[0], ids[1], ids[2], ids[0], ids[2], ids[3]});
}

// The six outward axes.
inline std::vector<Meshvane::MeshvaneVector3<double>> AxisDirections() {
  return {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
}

// A closed slab of genus 3: the box [0, 7] x [0, 3] x [0, 1] with three square holes through it
// ([1, 2], [3, 4] and [5, 6] in x, [1, 2] in y). Its top and bottom are triangulated on the
// outline and hole corners alone, 72 faces on 32 vertices: every vertex a corner, no collapse free.
inline void FillGenusThreeSlab(Meshvane::IMeshvaneMesh* mesh) {
  using V = Meshvane::MeshvaneVector3<double>;
  // 2D points: the outline 0 to 3, then corner c of hole h at 4 + 4 h + c, counter-clockwise.
  std::vector<std::pair<double, double>> points = {{0, 0}, {7, 0}, {7, 3}, {0, 3}};
  for (int h = 0; h < 3; ++h) {
    const double x = 1 + 2 * h;
    points.insert(points.end(), {{x, 1}, {x + 1, 1}, {x + 1, 2}, {x, 2}});
  }
  auto hole = [](int h, int c) { return uint32_t(4 + 4 * h + c); };
  // The top, counter-clockwise from above: a fan from each outline corner of the long sides, the
  // short sides and the bars between the holes.
  std::vector<std::array<uint32_t, 3>> top = {{0, 1, hole(2, 1)}};
  const uint32_t lowChain[6] = {hole(0, 0), hole(0, 1), hole(1, 0), hole(1, 1), hole(2, 0), hole(2, 1)};
  const uint32_t highChain[6] = {hole(0, 3), hole(0, 2), hole(1, 3), hole(1, 2), hole(2, 3), hole(2, 2)};
  for (int k = 5; k > 0; --k) top.push_back({0, lowChain[k], lowChain[k - 1]});
  top.push_back({2, 3, highChain[0]});
  for (int k = 0; k < 5; ++k) top.push_back({2, highChain[k], highChain[k + 1]});
  top.push_back({0, hole(0, 0), hole(0, 3)});
  top.push_back({0, hole(0, 3), 3});
  top.push_back({1, 2, hole(2, 2)});
  top.push_back({1, hole(2, 2), hole(2, 1)});
  for (int h = 0; h < 2; ++h) {
    top.push_back({hole(h, 1), hole(h + 1, 0), hole(h + 1, 3)});
    top.push_back({hole(h, 1), hole(h + 1, 3), hole(h, 2)});
  }
  const uint32_t n = uint32_t(points.size());
  std::vector<V> positions;
  for (double z : {1.0, 0.0})
    for (const auto& p : points) positions.emplace_back(p.first, p.second, z);
  std::vector<uint32_t> indices;
  for (const auto& t : top) indices.insert(indices.end(), {t[0], t[1], t[2]});
  for (const auto& t : top) indices.insert(indices.end(), {n + t[0], n + t[2], n + t[1]});
  // Walls under every outline and hole edge, in the direction the top walks it.
  std::vector<std::pair<uint32_t, uint32_t>> edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  for (int h = 0; h < 3; ++h)
    edges.insert(edges.end(), {{hole(h, 1), hole(h, 0)}, {hole(h, 0), hole(h, 3)}, {hole(h, 3), hole(h, 2)},
                               {hole(h, 2), hole(h, 1)}});
  for (const auto& [a, b] : edges) indices.insert(indices.end(), {b, a, n + a, b, n + a, n + b});
  StoreMesh(mesh, positions, indices, std::vector<Meshvane::MeshvaneVector2<float>>(indices.size(), Meshvane::MeshvaneVector2<float>(0.0f, 0.0f)));
}

// A cross of seven unit boxes, a centre box and one arm on each side: 30 squares, 60 faces on
// 32 vertices, closed, genus 0.
inline void FillBoxCross(Meshvane::IMeshvaneMesh* mesh) {
  std::vector<Meshvane::MeshvaneVector3<double>> positions;
  std::vector<uint32_t> indices;
  const auto axes = AxisDirections();
  for (const auto& arm : axes) {
    AppendAxisSquare(arm * 1.5, arm, 0.5, positions, indices);
    for (const auto& side : axes)
      if (side.Dot(arm) == 0.0) AppendAxisSquare(arm + side * 0.5, side, 0.5, positions, indices);
  }
  StoreMesh(mesh, positions, indices, std::vector<Meshvane::MeshvaneVector2<float>>(indices.size(), Meshvane::MeshvaneVector2<float>(0.0f, 0.0f)));
}

// The unit cube on eight shared corners with every one of its 12 faces written `copies` times
// in a row.
inline void FillRepeatedCube(Meshvane::IMeshvaneMesh* mesh, uint32_t copies) {
  std::vector<Meshvane::MeshvaneVector3<double>> positions;
  std::vector<uint32_t> cube, indices;
  for (const auto& side : AxisDirections()) AppendAxisSquare(side * 0.5, side, 0.5, positions, cube);
  for (size_t f = 0; f < cube.size(); f += 3)
    for (uint32_t c = 0; c < copies; ++c) indices.insert(indices.end(), cube.begin() + f, cube.begin() + f + 3);
  StoreMesh(mesh, positions, indices, std::vector<Meshvane::MeshvaneVector2<float>>(indices.size(), Meshvane::MeshvaneVector2<float>(0.0f, 0.0f)));
}

// The unit cube whose last side is written as one polygon that walks its four corners `turns`
// times, fanned from its first corner as a file reader fans it: 10 faces of the other sides, then
// 4 turns - 2 faces of which two are the side itself and the rest repeat it or have a corner
// twice.
inline void FillPaddedBox(Meshvane::IMeshvaneMesh* mesh, uint32_t turns) {
  std::vector<Meshvane::MeshvaneVector3<double>> positions;
  std::vector<uint32_t> indices;
  for (const auto& side : AxisDirections()) AppendAxisSquare(side * 0.5, side, 0.5, positions, indices);
  const std::vector<uint32_t> quad = {indices[30], indices[31], indices[32], indices[35]};
  indices.resize(30);
  std::vector<uint32_t> polygon;
  for (uint32_t t = 0; t < turns; ++t) polygon.insert(polygon.end(), quad.begin(), quad.end());
  for (size_t i = 1; i + 1 < polygon.size(); ++i) indices.insert(indices.end(), {polygon[0], polygon[i], polygon[i + 1]});
  StoreMesh(mesh, positions, indices, std::vector<Meshvane::MeshvaneVector2<float>>(indices.size(), Meshvane::MeshvaneVector2<float>(0.0f, 0.0f)));
}


// A closed elongated bar along x: `rings` rings of `sides` vertices over the length 12, each ring
// turned 0.15 radians further than the last and swelling from radius 1 at the ends to 1.4 in the
// middle, capped by a vertex at each end. 6 sides and 24 rings give 288 faces.
inline void FillTwistedBar(Meshvane::IMeshvaneMesh* mesh, uint32_t sides, uint32_t rings) {
  const double pi = 3.14159265358979323846, length = 12.0;
  std::vector<Meshvane::MeshvaneVector3<double>> positions;
  std::vector<uint32_t> indices;
  for (uint32_t r = 0; r < rings; ++r) {
    const double t = double(r) / (rings - 1);
    const double radius = 1.0 + 0.4 * std::sin(pi * t);
    for (uint32_t k = 0; k < sides; ++k) {
      const double a = 2 * pi * k / sides + 0.15 * r;
      positions.emplace_back(length * t, radius * std::cos(a), radius * std::sin(a));
    }
  }
  const uint32_t first = uint32_t(positions.size()), last = first + 1, end = (rings - 1) * sides;
  positions.emplace_back(-0.5, 0, 0);
  positions.emplace_back(length + 0.5, 0, 0);
  for (uint32_t r = 0; r + 1 < rings; ++r)
    for (uint32_t k = 0; k < sides; ++k) {
      const uint32_t a = r * sides + k, b = r * sides + (k + 1) % sides;
      indices.insert(indices.end(), {a, a + sides, b + sides, a, b + sides, b});
    }
  for (uint32_t k = 0; k < sides; ++k) {
    indices.insert(indices.end(), {first, (k + 1) % sides, k});
    indices.insert(indices.end(), {last, end + k, end + (k + 1) % sides});
  }
  StoreMesh(mesh, positions, indices, std::vector<Meshvane::MeshvaneVector2<float>>(indices.size(), Meshvane::MeshvaneVector2<float>(0.0f, 0.0f)));
}

// A closed elongated slab with two thin pins, the surface of unit cubes: the slab 8 x 3 cubes, the
// pins one cube wide and three high above the slab's cubes (2, 1) and (5, 1), every cube twice as
// high as wide. Each cube face is two triangles; 188 faces on 96 vertices, closed, genus 0. A pin
// worn down to three sides is pinched off by any further collapse along it.
inline void FillPinnedSlab(Meshvane::IMeshvaneMesh* mesh) {
  constexpr int nx = 8, ny = 3, nz = 4;
  auto filled = [](int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) return false;
    return z == 0 || (y == 1 && (x == 2 || x == 5));
  };
  std::vector<Meshvane::MeshvaneVector3<double>> positions;
  std::vector<int> ids((nx + 1) * (ny + 1) * (nz + 1), -1);
  auto vertex = [&](const int* c) {
    int& id = ids[(c[2] * (ny + 1) + c[1]) * (nx + 1) + c[0]];
    if (id < 0) {
      id = int(positions.size());
      positions.emplace_back(c[0], c[1], 2.0 * c[2]);
    }
    return uint32_t(id);
  };
  std::vector<uint32_t> indices;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        if (!filled(x, y, z)) continue;
        for (int axis = 0; axis < 3; ++axis)
          for (int side = 0; side < 2; ++side) {
            int next[3] = {x, y, z};
            next[axis] += side ? 1 : -1;
            if (filled(next[0], next[1], next[2])) continue;
            // The face's corners counter-clockwise seen from outside.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            int corners[4][3];
            for (int k = 0; k < 4; ++k) {
              corners[k][0] = x, corners[k][1] = y, corners[k][2] = z;
              corners[k][axis] += side;
            }
            corners[1][u] += 1, corners[2][u] += 1, corners[2][v] += 1, corners[3][v] += 1;
            uint32_t q[4] = {vertex(corners[0]), vertex(corners[1]), vertex(corners[2]), vertex(corners[3])};
            if (!side) std::swap(q[1], q[3]);
            indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
          }
      }
  StoreMesh(mesh, positions, indices, std::vector<Meshvane::MeshvaneVector2<float>>(indices.size(), Meshvane::MeshvaneVector2<float>(0.0f, 0.0f)));
}

}  // namespace generated
