// Charts for the flattening and stretch-optimisation tests: grids over a surface function (flat
// sheets, cylinder strips), windows of the bumpy torus, a hemisphere, fans, each built into the
// whole-mesh chart with its topology and edge lengths; and the measures the tests compare.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "../../../examples/GeneratedMeshes.h"
#include "ChartTestMeshes.h"
#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/charts/ChartStretch.h"
#include "uv/charts/MeshChart.h"

namespace flattentest {

using charttest::ChartInput;
using Meshvane::MeshChart;
using Vec3 = Meshvane::MeshvaneVector3<float>;

constexpr double kPi = 3.14159265358979323846;

// The whole-mesh chart of the input (no adjacency: corners share the vertex they name), with its
// topology built and its edge lengths filled; null (and a test failure) when it is unusable.
inline std::unique_ptr<MeshChart> BuildChart(ChartInput& input) {
  if (input.Build() != Meshvane::S_OK) {
    ADD_FAILURE() << "base data not built";
    return nullptr;
  }
  Meshvane::HRESULT result = Meshvane::E_FAIL;
  auto chart = input.WholeMeshChart(result);
  if (result != Meshvane::S_OK) {
    ADD_FAILURE() << "whole-mesh chart not built";
    return nullptr;
  }
  chart->ComputeEdgeLengths();
  return chart;
}

// A grid of columns x rows quads whose vertex (i, j) sits at position(i, j), split as
// meshtest::GridWedgeIndices does (counter-clockwise for i along x and j along y).
inline void FillGrid(ChartInput& input, uint32_t columns, uint32_t rows, const std::function<Vec3(uint32_t, uint32_t)>& position) {
  input.positions.clear();
  for (uint32_t j = 0; j <= rows; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) {
      const Vec3 p = position(i, j);
      input.positions.insert(input.positions.end(), {p.x, p.y, p.z});
    }
  }
  input.indices = meshtest::GridWedgeIndices(columns, rows);
}

inline void FillFlatGrid(ChartInput& input, uint32_t columns, uint32_t rows) {
  FillGrid(input, columns, rows, [](uint32_t i, uint32_t j) { return Vec3(float(i), float(j), 0.0f); });
}

// A cylinder of radius 1 cut open along one line: `segments` quads round, `rings` high, the two
// sides of the cut apart.
inline void FillCylinderStrip(ChartInput& input, uint32_t segments, uint32_t rings, float height) {
  FillGrid(input, segments, rings, [&](uint32_t i, uint32_t j) {
    const double angle = 2.0 * kPi * i / segments;
    return Vec3(float(std::cos(angle)), float(std::sin(angle)), height * float(j) / float(rings));
  });
}

// Keeps the listed faces of a mesh, renumbering the vertices they use in order of first use.
inline void FillSubMesh(ChartInput& input, const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                        const std::vector<uint32_t>& faces) {
  std::unordered_map<uint32_t, uint32_t> renumbered;
  input.positions.clear();
  input.indices.clear();
  for (const uint32_t f : faces) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = indices[3 * f + k];
      auto [it, added] = renumbered.emplace(v, uint32_t(renumbered.size()));
      if (added) input.positions.insert(input.positions.end(), {positions[v].x, positions[v].y, positions[v].z});
      input.indices.push_back(it->second);
    }
  }
}

// The quads (i, j) with i0 <= i < i0 + columns and j0 <= j < j0 + rows of the bumpy torus of
// n x n quads: a curved disc-like patch.
inline void FillTorusPatch(ChartInput& input, uint32_t n, uint32_t i0, uint32_t j0, uint32_t columns, uint32_t rows) {
  Meshvane::MeshvaneMesh torus;
  generated::FillBumpyTorus(&torus, n);
  std::vector<uint32_t> faces;
  for (uint32_t j = j0; j < j0 + rows; ++j) {
    for (uint32_t i = i0; i < i0 + columns; ++i) faces.insert(faces.end(), {2 * (j * n + i), 2 * (j * n + i) + 1});
  }
  FillSubMesh(input, torus.VertexPositions, torus.WedgeIndices, faces);
}

// The faces of a UV sphere of `slices` x `rings` whose corners all have z >= lowestZ.
inline void FillSphereCap(ChartInput& input, uint32_t slices, uint32_t rings, float lowestZ) {
  Meshvane::MeshvaneMesh sphere;
  generated::FillUvSphere(&sphere, slices, rings, 1.0f);
  std::vector<uint32_t> faces;
  for (uint32_t f = 0; f < sphere.WedgeIndices.size() / 3; ++f) {
    bool upper = true;
    for (int k = 0; k < 3; ++k) upper &= sphere.VertexPositions[sphere.WedgeIndices[3 * f + k]].z >= lowestZ;
    if (upper) faces.push_back(f);
  }
  FillSubMesh(input, sphere.VertexPositions, sphere.WedgeIndices, faces);
}

// The upper half (z >= 0, the equator included) of a UV sphere of `slices` x `rings` (rings odd).
inline void FillHemisphere(ChartInput& input, uint32_t slices, uint32_t rings) { FillSphereCap(input, slices, rings, -1e-6f); }

// A closed fan of `count` faces round the centre vertex 0, the ring vertices at radius 1 and
// alternately `height` above and below the plane (a saddle when height is not 0).
inline void FillFan(ChartInput& input, uint32_t count, float height) {
  input.positions = {0.0f, 0.0f, 0.0f};
  for (uint32_t k = 0; k < count; ++k) {
    const double angle = 2.0 * kPi * k / count;
    input.positions.insert(input.positions.end(), {float(std::cos(angle)), float(std::sin(angle)), k % 2 ? -height : height});
  }
  input.indices.clear();
  for (uint32_t k = 0; k < count; ++k) input.indices.insert(input.indices.end(), {0, 1 + k, 1 + (k + 1) % count});
}

inline Meshvane::MeshvaneVector2<float> UV(const MeshChart& chart, uint32_t vertex) {
  return {chart.vertices[vertex].u, chart.vertices[vertex].v};
}

// Faces whose planar area is not positive.
inline uint32_t CountFoldedFaces(const MeshChart& chart) {
  uint32_t folded = 0;
  for (const auto& face : chart.faces) {
    folded += Meshvane::SignedPlanarArea(UV(chart, face.vertex[0]), UV(chart, face.vertex[1]), UV(chart, face.vertex[2])) <= 0.0f;
  }
  return folded;
}

// The chart's mean-square stretch sum at its current coordinates.
inline double L2StretchSum(const MeshChart& chart) {
  double sum = 0.0;
  for (const auto& face : chart.faces) {
    float area = 0.0f;
    sum += chart.FaceL2Stretch(face.index, UV(chart, face.vertex[0]), UV(chart, face.vertex[1]), UV(chart, face.vertex[2]), area);
  }
  return sum;
}

// The largest |planar length / 3D length - 1| over the chart's edges.
inline double LargestEdgeLengthError(const MeshChart& chart) {
  double largest = 0.0;
  for (const auto& edge : chart.edges) {
    const auto a = UV(chart, edge.vertexA), b = UV(chart, edge.vertexB);
    const double planar = std::hypot(double(a.x) - b.x, double(a.y) - b.y);
    largest = std::max(largest, std::fabs(planar / edge.length - 1.0));
  }
  return largest;
}

inline std::vector<Meshvane::MeshvaneVector2<float>> Coordinates(const MeshChart& chart) {
  std::vector<Meshvane::MeshvaneVector2<float>> uv;
  for (uint32_t v = 0; v < chart.vertices.size(); ++v) uv.push_back(UV(chart, v));
  return uv;
}

}  // namespace flattentest
