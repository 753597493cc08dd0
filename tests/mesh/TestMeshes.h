// Small meshes built in code for the mesh tests, and readers that turn the topology containers
// into plain vectors for comparison.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace meshtest {

using Meshvane::IndexMultimap;
using Meshvane::MeshvaneMesh;
using Meshvane::MeshvaneVector2;
using Meshvane::MeshvaneVector3;

// A mesh that passes IsValid: the given positions and corners, plus one normal, tangent frame and
// channel-0 texture coordinate per wedge and the face arrays. Texture coordinates default to the
// position's x and y.
inline MeshvaneMesh MakeMesh(const std::vector<MeshvaneVector3<float>>& positions,
                             const std::vector<uint32_t>& wedgeIndices,
                             const std::vector<MeshvaneVector2<float>>& texCoords = {}) {
  MeshvaneMesh mesh;
  mesh.VertexPositions = positions;
  mesh.WedgeIndices = wedgeIndices;
  const size_t wedgeCount = wedgeIndices.size();
  const size_t faceCount = wedgeCount / 3;
  mesh.WedgeNormals.assign(wedgeCount, MeshvaneVector3<float>(0, 0, 1));
  mesh.WedgeTangents.assign(wedgeCount, MeshvaneVector3<float>(1, 0, 0));
  mesh.WedgeBinormals.assign(wedgeCount, MeshvaneVector3<float>(0, 1, 0));
  if (texCoords.empty()) {
    mesh.WedgeTexCoords[0].resize(wedgeCount);
    for (size_t w = 0; w < wedgeCount; ++w) {
      const uint32_t v = wedgeIndices[w];
      mesh.WedgeTexCoords[0][w] =
          v < positions.size() ? MeshvaneVector2<float>(positions[v].x, positions[v].y) : MeshvaneVector2<float>(0, 0);
    }
  } else {
    mesh.WedgeTexCoords[0] = texCoords;
  }
  mesh.FaceMaterialIndices.assign(faceCount, 0);
  mesh.FaceSmoothingGroups.assign(faceCount, 0);
  return mesh;
}

// Positions play no part: every vertex at its own spot on the x axis.
inline MeshvaneMesh MakeIndexMesh(uint32_t vertexCount, const std::vector<uint32_t>& wedgeIndices) {
  std::vector<MeshvaneVector3<float>> positions;
  for (uint32_t v = 0; v < vertexCount; ++v) positions.emplace_back(float(v), 0.0f, 0.0f);
  return MakeMesh(positions, wedgeIndices);
}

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

// Runs `body` and returns the text of the fatal error it raises ("" when it raises none). Fatal
// errors throw a heap-allocated exception that the handler owns.
inline std::string FatalErrorText(const std::function<void()>& body) {
  try {
    body();
  } catch (std::exception* e) {
    std::string text = e->what();
    delete e;
    return text;
  }
  return "";
}

// True when every face has an area and its normal points along +z (flat meshes in the xy plane).
inline bool FacesPointUp(const MeshvaneMesh& mesh) {
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    MeshvaneVector3<float> normal;
    float area;
    if (!mesh.GetFaceNormal(f, normal, area, 0.0f) || normal.z <= 0.0f) return false;
  }
  return true;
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

// An open grid of cells x cells quads on (cells + 1)^2 vertices, vertex (i, j) at index
// j * (cells + 1) + i, each quad split along its (i, j)-(i+1, j+1) diagonal, wound counter-clockwise.
inline MeshvaneMesh MakeGrid(uint32_t cells) {
  std::vector<MeshvaneVector3<float>> positions;
  std::vector<uint32_t> wedges;
  const uint32_t n = cells + 1;
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) positions.emplace_back(float(i), float(j), 0.0f);
  }
  for (uint32_t j = 0; j < cells; ++j) {
    for (uint32_t i = 0; i < cells; ++i) {
      const uint32_t a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      wedges.insert(wedges.end(), {a, b, c, a, c, d});
    }
  }
  return MakeMesh(positions, wedges);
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
  const MeshvaneVector2<float> corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<MeshvaneVector3<float>> positions;
  std::vector<uint32_t> wedges;
  std::vector<MeshvaneVector2<float>> uv;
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

}  // namespace meshtest
