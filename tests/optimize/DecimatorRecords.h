// Decimator records built in code for the tests of the shared set-up, pricing and edge tests:
// vertices and faces written straight into a decimator (the template at N = 5, a normal and one
// UV channel, or the position-only decimator), and the set-up steps run on them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cstring>
#include <utility>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <type_traits>
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "optimize/VertexAttributeLayout.h"
#include "optimize/decimation/MeshDecimation.h"
#include "optimize/decimation/PositionOnlyDecimation.h"

namespace Meshvane {

inline void PrintTo(const DecimationEdge& e, std::ostream* out) {
  *out << "{" << e.KeptVertex << ", " << e.RemovedVertex << ", " << e.Face << "}";
}

inline void PrintTo(const VertexFaceRef& r, std::ostream* out) { *out << "{" << r.Face << ", " << r.Corner << "}"; }

}  // namespace Meshvane

namespace decimatortest {

using namespace Meshvane;

using Face = std::array<uint32_t, 3>;

// The two template variants at the attribute count the records below are laid out for.
using Geometric = MeshDecimation<5, false>;
using AttributeAware = MeshDecimation<5, true>;
using Variants = ::testing::Types<Geometric, AttributeAware>;

// Normal x, y, z (not compared), then u, v (compared), as the driver lays out one UV channel.
inline const VertexAttributeLayout kLayout = {
    {0, VertexAttributeKind::NormalWeight, 0},
    {1, VertexAttributeKind::NormalWeight, 0},
    {2, VertexAttributeKind::NormalWeight, 0},
    {3, VertexAttributeKind::TexCoordWeight | VertexAttributeKind::Compared, 0},
    {4, VertexAttributeKind::TexCoordWeight | VertexAttributeKind::Compared, 0}};

template <class D>
void Fill(D& d, const std::vector<DecimationVector>& positions, const std::vector<Face>& faces) {
  const uint32_t n = static_cast<uint32_t>(positions.size());
  if constexpr (std::is_same_v<D, PositionOnlyDecimation>) {
    d._vertices.assign(n, DecimationVertexCore{});
    d._vertexQuadrics.assign(n, Quadric());
  } else {
    d.ResizeVertices(n);
  }
  for (uint32_t i = 0; i < n; ++i) {
    d._vertices[i] = DecimationVertexCore{};
    d._vertices[i].Position = positions[i];
    d._vertices[i].SmoothingGroup = 1;
  }
  d._faces.assign(faces.size(), DecimationFace{});
  for (size_t f = 0; f < faces.size(); ++f)
    for (int k = 0; k < 3; ++k) d._faces[f].Vertices[k] = faces[f][k];
  d._parameters.vertexAttributeLayoutPointer = &kLayout;
}

inline void SetUpTopology(MeshDecimationBase& d) {
  d.InitializeVerticesAndFaces();
  d.FindCoLocatedVertices();
  d.ClassifyBorderVertices();
  d.BuildSubMeshInfos();
}

// The eleven geometric terms of a vertex quadric, whatever its type.
template <class D>
const double* GeometricTerms(const D& d, uint32_t v) {
  if constexpr (std::is_same_v<typename std::decay_t<decltype(d._vertexQuadrics)>::value_type, Quadric>)
    return d._vertexQuadrics[v].q;
  else
    return d._vertexQuadrics[v].Terms;
}

inline std::vector<uint32_t> PartnerList(const MeshDecimationBase& d, uint32_t v) {
  if (!d.HasPartnerList(v)) return {};
  const std::span<const uint32_t> p = d.Partners(v);
  return std::vector<uint32_t>(p.begin(), p.end());
}

// n x n unit quads on z = 0, two triangles each, counter-clockwise from +z.
inline void GridRecords(uint32_t n, std::vector<DecimationVector>& positions, std::vector<Face>& faces) {
  positions.clear();
  faces.clear();
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) positions.emplace_back(i, j, 0.0);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      faces.push_back({a, b, d});
      faces.push_back({a, d, c});
    }
}

// The unit cube, outward faces; with `split` every side has its own four vertices (a seam along
// every edge), else the eight corners are shared.
inline void Cube(bool split, std::vector<DecimationVector>& positions, std::vector<Face>& faces) {
  const int sides[6][4][3] = {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                              {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
                              {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}};
  positions.clear();
  faces.clear();
  for (const auto& side : sides) {
    uint32_t ids[4];
    for (int k = 0; k < 4; ++k) {
      const DecimationVector p(side[k][0], side[k][1], side[k][2]);
      ids[k] = static_cast<uint32_t>(positions.size());
      if (!split)
        for (uint32_t i = 0; i < positions.size(); ++i)
          if (positions[i] == p) ids[k] = i;
      if (ids[k] == positions.size()) positions.push_back(p);
    }
    faces.push_back({ids[0], ids[1], ids[2]});
    faces.push_back({ids[0], ids[2], ids[3]});
  }
}


// Topology, the vertex quadrics and the border planes: everything the pricing reads.
inline void SetUpForPricing(MeshDecimationBase& d) {
  SetUpTopology(d);
  d.BuildVertexQuadrics();
  d.BuildBorderPlanes();
}

// Records as a run has them when its loop starts: topology, vertex quadrics, border planes and
// every face priced once, all on this thread.
template <class D>
void SetUpForCollapse(D& d, const std::vector<DecimationVector>& positions, const std::vector<Face>& faces) {
  Fill(d, positions, faces);
  SetUpForPricing(d);
  d.ComputeInitialFaceCosts(nullptr);
}

// Random attribute values in [-1, 1] with the weights 1, 1, 1, 2, 2, then the set-up of
// SetUpForCollapse.
template <class D>
void SetUpWithRandomAttributes(D& d, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (uint32_t v = 0; v < d._vertices.size(); ++v)
    for (uint32_t j = 0; j < 5; ++j) d.VertexAttributes(v)[j] = unit(random);
  d._parameters.attributeWeights = {1.0, 1.0, 1.0, 2.0, 2.0};
  SetUpForPricing(d);
  d.ComputeInitialFaceCosts(nullptr);
}

// The entries of v's adjacency block, in order.
inline std::vector<VertexFaceRef> AdjacencyOf(const MeshDecimationBase& d, uint32_t v) {
  const DecimationVertexCore& x = d._vertices[v];
  return std::vector<VertexFaceRef>(d._vertexFaces.begin() + x.AdjacencyOffset,
                                    d._vertexFaces.begin() + x.AdjacencyOffset + x.FaceCount);
}

// A template decimator's records straight from a mesh with normals and channel-0 texture
// coordinates: a mesh vertex is a decimator vertex, its attributes those of its wedges (the last
// wedge's, where they differ).
template <class D>
void FillFromMesh(D& d, const MeshvaneMesh& m) {
  const uint32_t n = static_cast<uint32_t>(m.VertexPositions.size());
  std::vector<DecimationVector> positions(n);
  for (uint32_t i = 0; i < n; ++i)
    positions[i] = DecimationVector(m.VertexPositions[i].x, m.VertexPositions[i].y, m.VertexPositions[i].z);
  std::vector<Face> faces(m.WedgeIndices.size() / 3);
  for (size_t w = 0; w < m.WedgeIndices.size(); ++w) faces[w / 3][w % 3] = m.WedgeIndices[w];
  Fill(d, positions, faces);
  for (size_t w = 0; w < m.WedgeIndices.size(); ++w) {
    double* a = d.VertexAttributes(m.WedgeIndices[w]);
    a[0] = m.WedgeNormals[w].x, a[1] = m.WedgeNormals[w].y, a[2] = m.WedgeNormals[w].z;
    a[3] = m.WedgeTexCoords[0][w].x, a[4] = m.WedgeTexCoords[0][w].y;
  }
}

// The best edge of face f and its cost as the rule reads, pricing each directed edge alone: of
// the admissible ones in the order AB, BC, CA, BA, CB, AC, a strictly cheaper one that passes the
// flip test at its target; (A, B) at the largest double when none does. Before the zero-area
// rule.
inline std::pair<DecimationEdge, double> BestFaceEdgeByTheRule(const MeshDecimationBase& d, uint32_t f) {
  const DecimationFace& face = d._faces[f];
  const uint32_t a = face.Vertices[0], b = face.Vertices[1], c = face.Vertices[2];
  const DecimationEdge edges[6] = {{a, b, f}, {b, c, f}, {c, a, f}, {b, a, f}, {c, b, f}, {a, c, f}};
  std::pair<DecimationEdge, double> best = {edges[0], DBL_MAX};
  for (const DecimationEdge& e : edges) {
    if (!d.CanCollapseEdge(e)) continue;
    DecimationVector p;
    const double cost = d.ComputeEdgeCollapseCost(e, &p, nullptr);
    if (cost < best.second && d.PassesFlipTest(e, p)) best = {e, cost};
  }
  return best;
}

// Two decimators priced the same faces alike, bit for bit, each face once; returns how many faces
// have an admissible edge.
inline uint32_t ExpectSameFacePricing(const MeshDecimationBase& one, const MeshDecimationBase& other) {
  EXPECT_EQ(one._faces.size(), other._faces.size());
  uint32_t priced = 0;
  for (size_t f = 0; f < one._faces.size() && f < other._faces.size(); ++f) {
    const DecimationFace& a = one._faces[f];
    const DecimationFace& b = other._faces[f];
    EXPECT_EQ(a.Version, 1u);
    EXPECT_EQ(b.Version, 1u);
    EXPECT_EQ(std::memcmp(&a.Cost, &b.Cost, sizeof(double)), 0) << f;
    EXPECT_EQ(a.BestEdge, b.BestEdge) << f;
    priced += a.Cost < DBL_MAX;
  }
  return priced;
}

}  // namespace decimatortest
