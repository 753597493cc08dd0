// Small meshes built in code, shared by every test program that links the core library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace meshtest {

using Meshvane::IndexMultimap;
using Meshvane::MeshvaneMesh;
using Meshvane::MeshvaneVector2;
using Meshvane::MeshvaneVector3;
using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

// Everything IsValid asks of a mesh beyond its positions and corners: normals (0, 0, 1), the
// tangent frame (1, 0, 0) / (0, 1, 0), channel-0 texture coordinates `texCoord` on every wedge and
// both face arrays at 0, each as long as the wedge indices ask.
inline void FillDefaultAttributes(MeshvaneMesh& mesh, Vec2 texCoord) {
  const size_t wedgeCount = mesh.WedgeIndices.size();
  const size_t faceCount = wedgeCount / 3;
  mesh.WedgeNormals.assign(wedgeCount, Vec3(0, 0, 1));
  mesh.WedgeTangents.assign(wedgeCount, Vec3(1, 0, 0));
  mesh.WedgeBinormals.assign(wedgeCount, Vec3(0, 1, 0));
  mesh.WedgeTexCoords[0].assign(wedgeCount, texCoord);
  mesh.FaceMaterialIndices.assign(faceCount, 0);
  mesh.FaceSmoothingGroups.assign(faceCount, 0u);
}

// Channel-0 texture coordinates equal to the x, y of each wedge's position ((0, 0) where a wedge
// names no vertex).
inline void MapTexCoordsFromXY(MeshvaneMesh& mesh) {
  const size_t wedgeCount = mesh.WedgeIndices.size();
  mesh.WedgeTexCoords[0].resize(wedgeCount);
  for (size_t w = 0; w < wedgeCount; ++w) {
    const uint32_t v = mesh.WedgeIndices[w];
    mesh.WedgeTexCoords[0][w] =
        v < mesh.VertexPositions.size() ? Vec2(mesh.VertexPositions[v].x, mesh.VertexPositions[v].y) : Vec2(0, 0);
  }
}

// A mesh that passes IsValid: the given positions and corners with the default attributes.
// Texture coordinates default to the position's x and y.
inline MeshvaneMesh MakeMesh(const std::vector<Vec3>& positions, const std::vector<uint32_t>& wedgeIndices,
                             const std::vector<Vec2>& texCoords = {}) {
  MeshvaneMesh mesh;
  mesh.VertexPositions = positions;
  mesh.WedgeIndices = wedgeIndices;
  FillDefaultAttributes(mesh, Vec2(0, 0));
  if (texCoords.empty()) {
    MapTexCoordsFromXY(mesh);
  } else {
    mesh.WedgeTexCoords[0] = texCoords;
  }
  return mesh;
}

// Triangles with three vertices of their own each.
inline MeshvaneMesh MakeSoup(const std::vector<Vec3>& corners) {
  std::vector<uint32_t> indices(corners.size());
  for (size_t k = 0; k < indices.size(); ++k) indices[k] = uint32_t(k);
  return MakeMesh(corners, indices);
}

// Random triangles with corners in [-extent, extent]^3 and edges up to about size.
inline MeshvaneMesh MakeRandomSoup(uint32_t faceCount, float extent, float size, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> centre(-extent, extent);
  std::uniform_real_distribution<float> offset(-size, size);
  std::vector<Vec3> corners;
  for (uint32_t f = 0; f < faceCount; ++f) {
    const Vec3 c(centre(random), centre(random), centre(random));
    for (int k = 0; k < 3; ++k) corners.push_back(Vec3(c.x + offset(random), c.y + offset(random), c.z + offset(random)));
  }
  return MakeSoup(corners);
}

// Clears `mesh` and makes it valid with vertexCount vertices at (v, v % 2, 0), the given wedge
// indices, the default attributes and texture coordinates (0.5, 0.5).
inline void FillValidMesh(MeshvaneMesh& mesh, uint32_t vertexCount, const std::vector<uint32_t>& wedgeIndices) {
  mesh.Clear();
  mesh.VertexPositions.resize(vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v) mesh.VertexPositions[v] = Vec3(float(v), float(v % 2), 0.0f);
  mesh.WedgeIndices = wedgeIndices;
  FillDefaultAttributes(mesh, Vec2(0.5f, 0.5f));
}

// Positions play no part: every vertex at its own spot on the x axis.
inline MeshvaneMesh MakeIndexMesh(uint32_t vertexCount, const std::vector<uint32_t>& wedgeIndices) {
  std::vector<Vec3> positions;
  for (uint32_t v = 0; v < vertexCount; ++v) positions.emplace_back(float(v), 0.0f, 0.0f);
  return MakeMesh(positions, wedgeIndices);
}

// The corners of a columns x rows grid of quads on (columns + 1) x (rows + 1) vertices, vertex
// (i, j) at index j * (columns + 1) + i, each quad split along its (i, j)-(i+1, j+1) diagonal,
// counter-clockwise when i runs along x and j along y.
inline std::vector<uint32_t> GridWedgeIndices(uint32_t columns, uint32_t rows) {
  std::vector<uint32_t> wedges;
  const uint32_t n = columns + 1;
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      wedges.insert(wedges.end(), {a, b, c, a, c, d});
    }
  }
  return wedges;
}

// ---- named meshes ----

// Two triangles (0, 1, 2) and (0, 2, 3) on the unit square, consistently wound.
inline MeshvaneMesh MakeQuad() {
  return MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
}

// Two triangles meeting only at vertex 0.
inline MeshvaneMesh MakeBowTie() {
  return MakeMesh({{0, 0, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}}, {0, 1, 2, 0, 3, 4});
}

// An open grid of cells x cells quads (GridWedgeIndices), vertex (i, j) at (i, j, 0).
inline MeshvaneMesh MakeGrid(uint32_t cells) {
  std::vector<Vec3> positions;
  for (uint32_t j = 0; j <= cells; ++j) {
    for (uint32_t i = 0; i <= cells; ++i) positions.emplace_back(float(i), float(j), 0.0f);
  }
  return MakeMesh(positions, GridWedgeIndices(cells, cells));
}

// A surface of revolution on a (segments x rings) grid (GridWedgeIndices) with u around and v
// along, the seam vertices duplicated so the mapping is continuous everywhere but at the seam.
// position(u, v) and normal(u, v) take u, v in [0, 1]; the texture coordinates are (u, v).
template <class PositionFn, class NormalFn>
MeshvaneMesh MakeGridSurface(uint32_t segments, uint32_t rings, PositionFn position, NormalFn normal) {
  std::vector<Vec3> positions;
  for (uint32_t j = 0; j <= rings; ++j)
    for (uint32_t i = 0; i <= segments; ++i) positions.push_back(position(float(i) / segments, float(j) / rings));
  MeshvaneMesh mesh = MakeMesh(positions, GridWedgeIndices(segments, rings));
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    const uint32_t v = mesh.WedgeIndices[w];
    const float u = float(v % (segments + 1)) / segments, t = float(v / (segments + 1)) / rings;
    mesh.WedgeTexCoords[0][w] = Vec2(u, t);
    mesh.WedgeNormals[w] = normal(u, t);
  }
  return mesh;
}

// A quad (0, 1, 2), (0, 2, 3) with a fin (2, 0, 4) standing on its diagonal: the edge between 0 and
// 2 has three faces, faces 0 and 2 running it from 2 to 0 and face 1 from 0 to 2.
inline MeshvaneMesh MakeFin() {
  return MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}}, {0, 1, 2, 0, 2, 3, 2, 0, 4});
}

// A closed cube whose six sides have vertices of their own (24 vertices, 12 faces), as a cube
// with a texture seam around every side is usually stored. Side s uses vertices 4s to 4s + 3 and
// faces 2s, 2s + 1; every side's texture coordinates fill the unit square. Wound outwards.
inline MeshvaneMesh MakeSeamedCube() {
  // Corners of each side in counter-clockwise order seen from outside.
  const float sides[6][4][3] = {
      {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // +z
      {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}},  // -z
      {{1, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}},  // +x
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // -x
      {{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}},  // +y
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // -y
  };
  const Vec2 corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<Vec3> positions;
  std::vector<uint32_t> wedges;
  std::vector<Vec2> uv;
  for (uint32_t s = 0; s < 6; ++s) {
    for (uint32_t c = 0; c < 4; ++c) positions.emplace_back(sides[s][c][0], sides[s][c][1], sides[s][c][2]);
    const uint32_t b = 4 * s;
    for (const uint32_t c : {0u, 1u, 2u, 0u, 2u, 3u}) {
      wedges.push_back(b + c);
      uv.push_back(corners[c]);
    }
  }
  return MakeMesh(positions, wedges, uv);
}

// A unit sphere around the origin: an icosahedron subdivided `levels` times, closed and wound
// counter-clockwise seen from outside, with the outward normal in every wedge.
inline MeshvaneMesh MakeSphere(uint32_t levels) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<Vec3> p = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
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
  for (Vec3& q : p) q.Normalize();
  MeshvaneMesh mesh = MakeMesh(p, f);
  for (size_t w = 0; w < f.size(); ++w) mesh.WedgeNormals[w] = p[f[w]];
  return mesh;
}

}  // namespace meshtest
