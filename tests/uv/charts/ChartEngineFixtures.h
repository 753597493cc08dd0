// Fixtures and checks of the chart-engine tests: input meshes as the engine receives them (flat
// arrays, 32-bit or 16-bit indices, an adjacency from positions), one call that runs set-up,
// partition and export on an engine of its own, and an independent check of an exported partition
// that looks only at the output buffers: every face in one chart, every chart a topological disk
// (connected, oriented manifold, one fan at every vertex, one boundary loop), no flipped face and no
// overlap inside a chart (exact pairwise tests), a chart adjacency that matches the charts, and the
// stretch the engine reports equal to the layout checker's measure of the exported coordinates.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "../../../examples/GeneratedMeshes.h"
#include "../ExactTriangleTests.h"
#include "ChartTestMeshes.h"
#include "TestMeshes.h"
#include "UvLayoutChecks.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/charts/ChartPartitionEngine.h"

namespace enginetest {

using namespace Meshvane;

struct EngineMesh {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  std::vector<uint16_t> indices16;  // filled when use16 is asked for
  std::vector<uint32_t> adjacency;  // from positions, the way the unwrap closes seams
  bool use16 = false;

  uint32_t VertexCount() const { return uint32_t(positions.size() / 3); }
  uint32_t FaceCount() const { return uint32_t(indices.size() / 3); }
  const void* IndexData() const { return use16 ? static_cast<const void*>(indices16.data()) : indices.data(); }
};

inline EngineMesh FromMesh(const MeshvaneMesh& mesh, bool use16 = false) {
  EngineMesh m;
  for (const auto& p : mesh.VertexPositions) m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
  m.indices = mesh.WedgeIndices;
  m.adjacency = charttest::AdjacencyFromPositions(m.positions, m.indices);
  m.use16 = use16;
  if (use16) m.indices16.assign(m.indices.begin(), m.indices.end());
  return m;
}

struct Partition {
  HRESULT result = E_FAIL;
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> remap, faceChartIds, chartAdjacency;
  uint64_t chartCount = 0;
  float stretch = 0.0f;

  bool operator==(const Partition& o) const {
    return result == o.result && chartCount == o.chartCount && std::memcmp(&stretch, &o.stretch, 4) == 0 &&
           vertices.size() == o.vertices.size() &&
           std::memcmp(vertices.data(), o.vertices.data(), vertices.size() * sizeof(ChartAtlasVertex)) == 0 &&
           indices == o.indices && remap == o.remap && faceChartIds == o.faceChartIds &&
           chartAdjacency == o.chartAdjacency;
  }

  uint32_t Index(uint64_t corner, bool use16) const {
    if (use16) {
      uint16_t v;
      std::memcpy(&v, indices.data() + 2 * corner, 2);
      return v;
    }
    uint32_t v;
    std::memcpy(&v, indices.data() + 4 * corner, 4);
    return v;
  }
};

// The engine's fixtures: a seamed cube, a sphere of 1,280 faces, the bumpy torus of 5,000 faces,
// a scan-like surface and a smaller torus with 16-bit indices.
struct NamedEngineMesh {
  const char* name;
  EngineMesh mesh;
};
inline std::vector<NamedEngineMesh> EngineFixtures() {
  MeshvaneMesh sphere, torus, scan, torus16;
  generated::FillUvSphere(&sphere, 40, 25, 1.0f);
  generated::FillBumpyTorus(&torus, 50);
  generated::FillScanSurface(&scan, 52);
  generated::FillBumpyTorus(&torus16, 30);
  std::vector<NamedEngineMesh> fixtures;
  fixtures.push_back({"cube", FromMesh(meshtest::MakeSeamedCube())});
  fixtures.push_back({"sphere", FromMesh(sphere)});
  fixtures.push_back({"bumpy torus", FromMesh(torus)});
  fixtures.push_back({"scan", FromMesh(scan)});
  fixtures.push_back({"16-bit torus", FromMesh(torus16, true)});
  return fixtures;
}

// Setup of the mesh as it stands (its index width, its adjacency when it has one).
inline HRESULT SetUp(ChartPartitionEngine& engine, const EngineMesh& mesh,
                     ChartEngineOptions options = kChartExactDistancesNever) {
  return engine.Setup(mesh.positions.data(), mesh.VertexCount(), 12, mesh.use16 ? 0 : 1, mesh.IndexData(),
                      mesh.FaceCount(), mesh.adjacency.empty() ? nullptr : mesh.adjacency.data(), options);
}

// Set-up, partition and export on an engine of its own. Fast marching only, unless options say
// otherwise: exact distances cost seconds on the test meshes and are not what these tests look at.
inline Partition RunPartition(const EngineMesh& mesh, float maxStretch,
                              ChartEngineOptions options = kChartExactDistancesNever, uint64_t maxCharts = 0) {
  Partition p;
  ChartPartitionEngine engine;
  p.result = SetUp(engine, mesh, options);
  if (p.result != S_OK) return p;
  p.result = engine.SplitIntoCharts(maxCharts, maxStretch, p.chartCount, p.stretch, nullptr);
  if (p.result != S_OK) return p;
  p.result = engine.ExportCharts(&p.vertices, &p.indices, &p.remap, &p.faceChartIds, &p.chartAdjacency);
  return p;
}

namespace detail {

using uvtest::Point;
using uvtest::Triangle;

inline double SignedArea(const Triangle& t) { return 0.5 * uvtest::Cross(t[0], t[1], t[2]); }

// Overlapping interiors between faces of one chart, found through a uniform grid of the faces'
// boxes and confirmed by the exact separating-edge test. Faces without UV area take no part.
inline uint64_t CountOverlaps(const std::vector<Triangle>& triangles) {
  std::vector<uint32_t> live;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY, sizeSum = 0.0;
  for (uint32_t i = 0; i < triangles.size(); ++i) {
    if (SignedArea(triangles[i]) == 0.0) continue;
    live.push_back(i);
    double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
    for (const Point& p : triangles[i]) {
      lx = std::min(lx, p.x), ly = std::min(ly, p.y), hx = std::max(hx, p.x), hy = std::max(hy, p.y);
    }
    minX = std::min(minX, lx), minY = std::min(minY, ly), maxX = std::max(maxX, hx), maxY = std::max(maxY, hy);
    sizeSum += std::max(hx - lx, hy - ly);
  }
  if (live.size() < 2) return 0;
  const double cell = std::max(sizeSum / live.size(), 1e-30);
  const int64_t columns = std::min<int64_t>(int64_t((maxX - minX) / cell) + 1, 4096);
  const int64_t rows = std::min<int64_t>(int64_t((maxY - minY) / cell) + 1, 4096);
  const double cw = (maxX - minX) / columns + 1e-300, ch = (maxY - minY) / rows + 1e-300;
  std::map<int64_t, std::vector<uint32_t>> grid;
  auto cellRange = [&](const Triangle& t, int64_t& c0, int64_t& c1, int64_t& r0, int64_t& r1) {
    double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
    for (const Point& p : t) lx = std::min(lx, p.x), ly = std::min(ly, p.y), hx = std::max(hx, p.x), hy = std::max(hy, p.y);
    c0 = std::clamp<int64_t>(int64_t((lx - minX) / cw), 0, columns - 1);
    c1 = std::clamp<int64_t>(int64_t((hx - minX) / cw), 0, columns - 1);
    r0 = std::clamp<int64_t>(int64_t((ly - minY) / ch), 0, rows - 1);
    r1 = std::clamp<int64_t>(int64_t((hy - minY) / ch), 0, rows - 1);
  };
  for (const uint32_t i : live) {
    int64_t c0, c1, r0, r1;
    cellRange(triangles[i], c0, c1, r0, r1);
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c) grid[r * columns + c].push_back(i);
  }
  std::set<std::pair<uint32_t, uint32_t>> overlapping;
  for (const auto& [key, list] : grid) {
    for (size_t a = 0; a < list.size(); ++a) {
      for (size_t b = a + 1; b < list.size(); ++b) {
        if (uvtest::InteriorsIntersect(triangles[list[a]], triangles[list[b]])) {
          overlapping.insert(std::minmax(list[a], list[b]));
        }
      }
    }
  }
  return overlapping.size();
}

// Faces of one chart (output-vertex corners): connected through edges, every edge in at most two
// faces running it in opposite directions, one fan of faces at every vertex, one boundary loop,
// Euler characteristic 1.
inline void ExpectDisk(const std::vector<std::array<uint32_t, 3>>& faces, uint32_t chart) {
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> directed;
  std::map<uint32_t, std::vector<uint32_t>> facesAt;
  for (uint32_t f = 0; f < faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const auto edge = std::make_pair(faces[f][k], faces[f][(k + 1) % 3]);
      ASSERT_NE(edge.first, edge.second) << "chart " << chart << ": a face with a repeated corner";
      ASSERT_TRUE(directed.emplace(edge, f).second) << "chart " << chart << ": an edge run twice the same way";
      facesAt[faces[f][k]].push_back(f);
    }
  }
  // Faces joined across edges: one component.
  std::vector<uint32_t> parent(faces.size());
  for (uint32_t f = 0; f < parent.size(); ++f) parent[f] = f;
  auto find = [&](uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  uint64_t edgeCount = 0;
  std::vector<std::pair<uint32_t, uint32_t>> boundary;
  for (const auto& [edge, f] : directed) {
    const auto twin = directed.find({edge.second, edge.first});
    if (twin == directed.end()) {
      ++edgeCount;
      boundary.push_back(edge);
    } else if (edge.first < edge.second) {
      ++edgeCount;
      parent[find(f)] = find(twin->second);
    }
  }
  std::set<uint32_t> roots;
  for (uint32_t f = 0; f < faces.size(); ++f) roots.insert(find(f));
  EXPECT_EQ(roots.size(), 1u) << "chart " << chart << " is not connected";
  // One fan per vertex: the faces around it joined through the edges at it.
  for (const auto& [vertex, around] : facesAt) {
    std::map<uint32_t, uint32_t> fan;
    for (const uint32_t f : around) fan[f] = f;
    auto fanRoot = [&](uint32_t x) {
      while (fan[x] != x) x = fan[x];
      return x;
    };
    for (const uint32_t f : around) {
      for (int k = 0; k < 3; ++k) {
        if (faces[f][k] != vertex) continue;
        const auto twin = directed.find({faces[f][(k + 1) % 3], vertex});
        if (twin != directed.end()) fan[fanRoot(f)] = fanRoot(twin->second);
      }
    }
    std::set<uint32_t> fans;
    for (const uint32_t f : around) fans.insert(fanRoot(f));
    EXPECT_EQ(fans.size(), 1u) << "chart " << chart << ": vertex " << vertex << " joins " << fans.size() << " fans";
  }
  // One boundary loop.
  std::multimap<uint32_t, uint32_t> next;
  for (const auto& [a, b] : boundary) next.insert({a, b});
  EXPECT_EQ(charttest::CountClosedChains(std::move(next)), 1u) << "chart " << chart;
  EXPECT_EQ(int64_t(facesAt.size()) - int64_t(edgeCount) + int64_t(faces.size()), 1) << "chart " << chart;
}

}  // namespace detail

// The squared stretch of the exported coordinates as the layout checker measures it (the checker
// needs coordinates in [0, 1]; the measure does not depend on a common scale and offset).
inline double CheckerSquaredStretch(const EngineMesh& mesh, const Partition& p) {
  MeshvaneMesh out;
  out.VertexPositions.resize(mesh.VertexCount());
  for (uint32_t v = 0; v < mesh.VertexCount(); ++v) {
    out.VertexPositions[v] = {mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
  }
  out.WedgeIndices = mesh.indices;
  float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (const auto& v : p.vertices) {
    lo[0] = std::min(lo[0], v.u), lo[1] = std::min(lo[1], v.v), hi[0] = std::max(hi[0], v.u), hi[1] = std::max(hi[1], v.v);
  }
  const float scale = std::max(hi[0] - lo[0], hi[1] - lo[1]);
  out.WedgeTexCoords[0].resize(mesh.indices.size());
  for (size_t w = 0; w < mesh.indices.size(); ++w) {
    const ChartAtlasVertex& v = p.vertices[p.Index(w, mesh.use16)];
    out.WedgeTexCoords[0][w] = MeshvaneVector2<float>((v.u - lo[0]) / scale, (v.v - lo[1]) / scale);
  }
  uvcheck::UvLayoutOptions options;
  options.width = options.height = 64;
  const double stretch = uvcheck::CheckUvLayout(&out, options).stretch;
  return stretch * stretch;
}

// The partition of an exported mesh, checked from the outputs alone.
inline void ExpectValidPartition(const EngineMesh& mesh, const Partition& p, float maxStretch) {
  ASSERT_EQ(p.result, S_OK);
  const uint32_t F = mesh.FaceCount();
  ASSERT_EQ(p.faceChartIds.size(), F);
  ASSERT_EQ(p.chartAdjacency.size(), 3u * F);
  ASSERT_EQ(p.remap.size(), p.vertices.size());
  ASSERT_EQ(p.indices.size(), F * (mesh.use16 ? 6u : 12u));
  ASSERT_GE(p.chartCount, 1u);

  std::vector<std::vector<uint32_t>> chartFaces(p.chartCount);
  for (uint32_t f = 0; f < F; ++f) {
    ASSERT_LT(p.faceChartIds[f], p.chartCount);
    chartFaces[p.faceChartIds[f]].push_back(f);
  }
  std::vector<uint32_t> vertexChart(p.vertices.size(), kChartNone);
  for (uint32_t f = 0; f < F; ++f) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t o = p.Index(3 * uint64_t(f) + k, mesh.use16);
      ASSERT_LT(o, p.vertices.size());
      // The output vertex stands for a mesh vertex at the corner's position (corners that the
      // adjacency joins across a seam share one) and carries that position.
      const uint32_t corner = mesh.indices[3 * f + k];
      ASSERT_LT(p.remap[o], mesh.VertexCount());
      for (int axis = 0; axis < 3; ++axis) {
        ASSERT_EQ(mesh.positions[3 * p.remap[o] + axis], mesh.positions[3 * corner + axis]);
      }
      ASSERT_EQ(p.vertices[o].x, mesh.positions[3 * p.remap[o]]);
      ASSERT_EQ(p.vertices[o].y, mesh.positions[3 * p.remap[o] + 1]);
      ASSERT_EQ(p.vertices[o].z, mesh.positions[3 * p.remap[o] + 2]);
      // No output vertex is shared between charts.
      if (vertexChart[o] == kChartNone) vertexChart[o] = p.faceChartIds[f];
      ASSERT_EQ(vertexChart[o], p.faceChartIds[f]);
    }
  }
  // Every mesh vertex has an output vertex.
  std::vector<uint8_t> covered(mesh.VertexCount(), 0);
  for (const uint32_t r : p.remap) covered[r] = 1;
  EXPECT_EQ(std::count(covered.begin(), covered.end(), 0), 0);

  for (uint32_t c = 0; c < p.chartCount; ++c) {
    ASSERT_FALSE(chartFaces[c].empty()) << "chart " << c << " has no face";
    std::vector<std::array<uint32_t, 3>> faces;
    std::vector<uvtest::Triangle> triangles;
    uint64_t flipped = 0;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> edgeFace;
    for (const uint32_t f : chartFaces[c]) {
      std::array<uint32_t, 3> corners;
      uvtest::Triangle t;
      for (int k = 0; k < 3; ++k) {
        corners[k] = p.Index(3 * uint64_t(f) + k, mesh.use16);
        const ChartAtlasVertex& v = p.vertices[corners[k]];
        ASSERT_TRUE(std::isfinite(v.u) && std::isfinite(v.v)) << "chart " << c;
        t[k] = uvtest::Point(v.u, v.v);
      }
      for (int k = 0; k < 3; ++k) edgeFace[{corners[k], corners[(k + 1) % 3]}] = f;
      if (detail::SignedArea(t) < 0.0) ++flipped;
      faces.push_back(corners);
      triangles.push_back(t);
    }
    EXPECT_EQ(flipped, 0u) << "chart " << c;
    detail::ExpectDisk(faces, c);
    EXPECT_EQ(detail::CountOverlaps(triangles), 0u) << "chart " << c;
    // The chart adjacency names the face across each inner edge and nothing across the boundary.
    for (const uint32_t f : chartFaces[c]) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = p.Index(3 * uint64_t(f) + k, mesh.use16), b = p.Index(3 * uint64_t(f) + (k + 1) % 3, mesh.use16);
        const auto twin = edgeFace.find({b, a});
        const uint32_t expected = twin == edgeFace.end() ? kChartNone : twin->second;
        EXPECT_EQ(p.chartAdjacency[3 * f + k], expected) << "face " << f << " edge " << k;
      }
    }
  }

  const double squared = CheckerSquaredStretch(mesh, p);
  const double reported = 1.0 / (1.0 - double(p.stretch));
  const double limit = maxStretch >= 1.0f ? INFINITY : 1.0 / (1.0 - double(maxStretch));
  EXPECT_NEAR(reported, squared, 0.005 * squared);
  EXPECT_LE(squared, limit + 1e-3);
}

}  // namespace enginetest
