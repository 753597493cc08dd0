// The decimator benchmarks' meshes and fill: a 1M-triangle sphere with smooth normals and one UV
// channel with a longitude seam, an unwelded 1M-triangle torus, the layouts of one UV channel (N = 5) and of every channel
// (N = 35), and the template decimator's records straight from a mesh.
#pragma once

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include "../examples/GeneratedMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/MeshDecimation.h"

namespace decimatorbench {

using namespace Meshvane;

constexpr uint32_t kSlices = 1000, kRings = 500;  // 2 x 1000 x 500 = 1,000,000 triangles

inline const MeshvaneMesh& SeamedSphere() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillSeamedUvSphere(&m, kSlices, kRings, 1.0f);
    return m;
  }();
  return mesh;
}

// The seamed sphere with every channel (N = 35): smooth functions of the first UV channel for the
// others.
inline const MeshvaneMesh& SeamedSphereEveryChannel() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m = SeamedSphere();
    const std::vector<MeshvaneVector2<float>>& base = m.WedgeTexCoords[0];
    for (int t = 1; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) {
      m.WedgeTexCoords[t].resize(base.size());
      for (size_t w = 0; w < base.size(); ++w)
        m.WedgeTexCoords[t][w] = MeshvaneVector2<float>(base[w].x * (1.0f + 0.25f * t), base[w].y - 0.05f * t);
    }
    for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
      m.WedgeColors[c].resize(base.size());
      for (size_t w = 0; w < base.size(); ++w) {
        const float u = base[w].x, v = base[w].y;
        m.WedgeColors[c][w] = MeshvaneColorRGBA<float>(0.5f + 0.5f * std::sin(3.0f * u + c),
                                                       0.5f + 0.5f * std::cos(2.0f * v - c), 0.25f * c, 1.0f);
      }
    }
    return m;
  }();
  return mesh;
}

// A 1M-triangle bumpy torus (2 x 707 x 707 = 999,698 triangles) with normals and one UV channel,
// every face on vertices of its own: every vertex has five co-located copies.
inline const MeshvaneMesh& UnweldedTorus() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillBumpyTorus(&m, 707);
    std::vector<MeshvaneVector3<float>> positions(m.WedgeIndices.size());
    for (uint32_t w = 0; w < m.WedgeIndices.size(); ++w) {
      positions[w] = m.VertexPositions[m.WedgeIndices[w]];
      m.WedgeIndices[w] = w;
    }
    m.VertexPositions = std::move(positions);
    return m;
  }();
  return mesh;
}

// The layout of a normal and one UV channel (N = 5), or of every channel (N = 35).
inline const VertexAttributeLayout& Layout(uint32_t n) {
  static const VertexAttributeLayout one = [] {
    VertexAttributePresence presence;
    presence.TexCoords[0] = true;
    return BuildVertexAttributeLayout(presence);
  }();
  static const VertexAttributeLayout all = [] {
    VertexAttributePresence presence;
    for (bool& t : presence.TexCoords) t = true;
    for (bool& c : presence.Colors) c = true;
    return BuildVertexAttributeLayout(presence);
  }();
  return n == 5 ? one : all;
}

// The template's records straight from the mesh: a mesh vertex is a decimator vertex, its
// attributes those of its wedges (the generator gives every wedge of a vertex the same values).
// Beyond the normal and the UV channel, smooth functions of (u, v) stand for the other channels.
template <class D>
void FillTemplate(D& d, const MeshvaneMesh& m = SeamedSphere()) {
  constexpr uint32_t N = D::kAttributeCount;
  const uint32_t n = static_cast<uint32_t>(m.VertexPositions.size());
  d.ResizeVertices(n);
  for (uint32_t i = 0; i < n; ++i) {
    d._vertices[i] = DecimationVertexCore{};
    d._vertices[i].Position = DecimationVector(m.VertexPositions[i].x, m.VertexPositions[i].y, m.VertexPositions[i].z);
    d._vertices[i].SmoothingGroup = 1;
  }
  d._faces.assign(m.WedgeIndices.size() / 3, DecimationFace{});
  for (size_t w = 0; w < m.WedgeIndices.size(); ++w) {
    const uint32_t v = m.WedgeIndices[w];
    d._faces[w / 3].Vertices[w % 3] = v;
    double* a = d.VertexAttributes(v);
    a[0] = m.WedgeNormals[w].x, a[1] = m.WedgeNormals[w].y, a[2] = m.WedgeNormals[w].z;
    const double u = m.WedgeTexCoords[0][w].x, t = m.WedgeTexCoords[0][w].y;
    a[3] = u, a[4] = t;
    for (uint32_t j = 5; j < N; ++j) a[j] = 0.5 + 0.5 * std::sin((j - 3) * (u + 0.37 * t) + 0.1 * j);
  }
  d._parameters.vertexAttributeLayoutPointer = &Layout(N);
  d._parameters.attributeWeights.assign(N, 1.0);
  d._parameters.weightQuadricsByArea = true;
  d._parameters.attributeQuadricPlaneTerms = true;
}

inline double Milliseconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The CPU seconds the calling thread spends in the step: on a loaded machine it moves far less than
// the wall time, and the decimation loop runs on the calling thread.
inline double ThreadCpuSeconds(const std::function<void()>& step) {
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  step();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec);
}

}  // namespace decimatorbench
