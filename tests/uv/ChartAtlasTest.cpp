#include "uv/ChartAtlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "TestMeshes.h"
#include "uv/FaceAdjacency.h"

using namespace Meshvane;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct AtlasInput {
  MeshvaneMesh mesh;
  std::vector<uint32_t> adjacency;

  const float* Positions() const { return reinterpret_cast<const float*>(mesh.VertexPositions.data()); }
  uint32_t VertexCount() const { return mesh.GetVertexCount(); }
  uint32_t FaceCount() const { return mesh.GetFaceCount(); }
};

// The adjacency the unwrap computes, with the mesh's wedge normals keeping hard edges apart.
AtlasInput WithAdjacency(MeshvaneMesh mesh) {
  AtlasInput input{std::move(mesh), {}};
  input.adjacency.resize(3 * input.FaceCount());
  EXPECT_EQ(CalculateMeshAdjacency(input.mesh.WedgeIndices.data(), input.FaceCount(), input.mesh.VertexPositions.data(),
                                   input.VertexCount(), input.mesh.WedgeNormals.data(), input.adjacency.data()),
            S_OK);
  return input;
}

// The seamed cube with the outward normal of its side in every wedge: the adjacency links the two
// faces of a side and nothing across the cube's edges.
MeshvaneMesh HardEdgedCube() {
  MeshvaneMesh cube = meshtest::MakeSeamedCube();
  for (uint32_t f = 0; f < cube.GetFaceCount(); ++f) {
    const auto& p = cube.VertexPositions;
    const uint32_t* w = &cube.WedgeIndices[3 * f];
    MeshvaneVector3<float> n = (p[w[1]] - p[w[0]]).Cross(p[w[2]] - p[w[0]]);
    n.Normalize();
    for (int k = 0; k < 3; ++k) cube.WedgeNormals[3 * f + k] = n;
  }
  return cube;
}

uint32_t IndexAt(const std::vector<uint8_t>& bytes, uint64_t corner) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + 4 * corner, 4);
  return value;
}

struct Partitioned {
  HRESULT result = E_FAIL;
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> faceChartIds, remap, adjacency;
  uint64_t chartCount = 0;
};

Partitioned Partition(const AtlasInput& input, float maxStretch = 0.2f) {
  Partitioned p;
  p.result = PartitionChartAtlas(input.Positions(), input.VertexCount(), input.mesh.WedgeIndices.data(),
                                 input.FaceCount(), maxStretch, input.adjacency.data(), nullptr, 0.5f,
                                 kChartAtlasPartitionOptions, p.vertices, p.indices, &p.faceChartIds, &p.remap,
                                 p.adjacency, nullptr, &p.chartCount);
  return p;
}

}  // namespace

TEST(ChartAtlas, SplitVerticesAtChartSeams) {
  struct Case {
    const char* name;
    uint32_t vertexCount;
    std::vector<uint32_t> meshIndices, chartIndices;
    std::vector<uint32_t> newIndices, remap, chartVertices;
  };
  const Case cases[] = {
      // Vertex 0 in three charts keeps the chart of its first corner and gets two new atlas
      // vertices, in corner order; vertices 2 and 3 are cut once each.
      {"a vertex in three charts",
       4,
       {0, 1, 2, 0, 2, 3, 0, 3, 1},
       {0, 1, 2, 3, 4, 5, 6, 7, 8},
       {0, 1, 2, 4, 5, 3, 6, 7, 8},
       {0, 1, 2, 3, 0, 2, 0, 3, 1},
       {0, 1, 2, 5, 3, 4, 6, 7, 8}},
      // Charts that meet only where the mesh already has separate vertices add nothing; a vertex no
      // corner uses keeps its place without a chart vertex.
      {"charts along existing seams",
       7,
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3, 4, 5, 6},
       {0, 1, 2, 3, 4, 5, kNone}},
      // Two corners of one vertex in the same chart share one atlas vertex.
      {"one chart vertex twice",
       3,
       {0, 1, 2, 2, 1, 0},
       {0, 1, 2, 2, 1, 0},
       {0, 1, 2, 2, 1, 0},
       {0, 1, 2},
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> indices = c.chartIndices, remap, chartVertices;
    uint64_t count = 0;
    ASSERT_EQ(SplitVerticesAtChartSeams(indices.size() / 3, c.vertexCount, c.meshIndices.data(), indices.data(), &count,
                                        remap, chartVertices),
              S_OK);
    EXPECT_EQ(count, c.remap.size());
    EXPECT_EQ(indices, c.newIndices);
    EXPECT_EQ(remap, c.remap);
    EXPECT_EQ(chartVertices, c.chartVertices);
  }

  std::vector<uint32_t> mesh = {0, 1, 2}, chart = {0, 1, 2}, remap, chartVertices;
  uint64_t count = 0;
  EXPECT_EQ(SplitVerticesAtChartSeams(1, 3, nullptr, chart.data(), &count, remap, chartVertices), E_POINTER);
  EXPECT_EQ(SplitVerticesAtChartSeams(1, 3, mesh.data(), nullptr, &count, remap, chartVertices), E_POINTER);
  EXPECT_EQ(SplitVerticesAtChartSeams(1, 3, mesh.data(), chart.data(), nullptr, remap, chartVertices), E_POINTER);
  mesh[2] = 3;
  EXPECT_EQ(SplitVerticesAtChartSeams(1, 3, mesh.data(), chart.data(), &count, remap, chartVertices), E_INVALIDARG);
  EXPECT_EQ(chart, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(ChartAtlas, PartitionOfAClosedMeshCutAlongItsSeamsKeepsTheMeshVertices) {
  const AtlasInput input = WithAdjacency(HardEdgedCube());
  const Partitioned p = Partition(input);
  ASSERT_EQ(p.result, S_OK);
  EXPECT_EQ(p.chartCount, 6u);
  ASSERT_EQ(p.vertices.size(), 24u);
  for (uint32_t i = 0; i < 24; ++i) {
    EXPECT_EQ(p.remap[i], i);
    EXPECT_EQ(p.vertices[i].x, input.mesh.VertexPositions[i].x);
    EXPECT_EQ(p.vertices[i].y, input.mesh.VertexPositions[i].y);
    EXPECT_EQ(p.vertices[i].z, input.mesh.VertexPositions[i].z);
  }
  for (uint32_t w = 0; w < 36; ++w) EXPECT_EQ(IndexAt(p.indices, w), input.mesh.WedgeIndices[w]);
  ASSERT_EQ(p.adjacency.size(), 36u);
  ASSERT_EQ(p.faceChartIds.size(), 12u);
  for (uint32_t side = 0; side < 6; ++side) EXPECT_EQ(p.faceChartIds[2 * side], p.faceChartIds[2 * side + 1]);
}

TEST(ChartAtlas, PartitionGivesEachChartItsOwnVertexAndUnusedVerticesZero) {
  // A closed sphere must be cut: every atlas vertex stands for the mesh vertex of its corners, one
  // chart only, and carries that vertex's position; the vertex no face uses sits at (0, 0).
  MeshvaneMesh sphere = meshtest::MakeSphere(2);
  const MeshvaneVector3<float> loose(7, 8, 9);
  sphere.VertexPositions.push_back(loose);
  const AtlasInput input = WithAdjacency(sphere);
  const Partitioned p = Partition(input, 0.05f);
  ASSERT_EQ(p.result, S_OK);
  ASSERT_GT(p.chartCount, 1u);
  EXPECT_GT(p.vertices.size(), input.VertexCount());
  const uint32_t looseVertex = input.VertexCount() - 1;
  EXPECT_EQ(p.remap[looseVertex], looseVertex);
  EXPECT_EQ(p.vertices[looseVertex].x, 7.0f);
  EXPECT_EQ(p.vertices[looseVertex].u, 0.0f);
  EXPECT_EQ(p.vertices[looseVertex].v, 0.0f);
  std::vector<uint32_t> vertexChart(p.vertices.size(), kNone);
  for (uint32_t w = 0; w < 3 * input.FaceCount(); ++w) {
    const uint32_t a = IndexAt(p.indices, w);
    ASSERT_LT(a, p.vertices.size());
    EXPECT_EQ(p.remap[a], input.mesh.WedgeIndices[w]);
    EXPECT_EQ(p.vertices[a].y, input.mesh.VertexPositions[p.remap[a]].y);
    if (vertexChart[a] == kNone) vertexChart[a] = p.faceChartIds[w / 3];
    EXPECT_EQ(vertexChart[a], p.faceChartIds[w / 3]);
  }
  for (uint32_t a = input.VertexCount(); a < p.vertices.size(); ++a) EXPECT_NE(vertexChart[a], kNone);
}

TEST(ChartAtlas, PackWritesOnlyTextureCoordinates) {
  const AtlasInput input = WithAdjacency(meshtest::MakeSphere(2));
  Partitioned p = Partition(input, 0.1f);
  ASSERT_EQ(p.result, S_OK);
  std::vector<ChartAtlasVertex> packed = p.vertices;
  ASSERT_EQ(PackChartAtlas(packed, p.indices, 256, 256, 2.0f, p.adjacency, nullptr, 0.5f, kChartAtlasPackOptions), S_OK);
  ASSERT_EQ(packed.size(), p.vertices.size());
  bool moved = false;
  for (size_t i = 0; i < packed.size(); ++i) {
    EXPECT_EQ(packed[i].x, p.vertices[i].x);
    EXPECT_EQ(packed[i].y, p.vertices[i].y);
    EXPECT_EQ(packed[i].z, p.vertices[i].z);
    EXPECT_TRUE(packed[i].u >= 0.0f && packed[i].u <= 1.0f && packed[i].v >= 0.0f && packed[i].v <= 1.0f);
    moved = moved || packed[i].u != p.vertices[i].u;
  }
  EXPECT_TRUE(moved);

  // Refusals leave the atlas as it was.
  const std::vector<uint32_t> shortAdjacency(5, kNone);
  EXPECT_EQ(PackChartAtlas(packed, p.indices, 0, 256, 2.0f, p.adjacency, nullptr, 0.5f, kChartAtlasPackOptions),
            E_INVALIDARG);
  EXPECT_EQ(PackChartAtlas(packed, p.indices, 256, 0x100000000ull, 2.0f, p.adjacency, nullptr, 0.5f,
                           kChartAtlasPackOptions),
            E_INVALIDARG);
  EXPECT_EQ(PackChartAtlas(packed, p.indices, 256, 256, 2.0f, shortAdjacency, nullptr, 0.5f, kChartAtlasPackOptions),
            E_INVALIDARG);
  EXPECT_EQ(PackChartAtlas(packed, {}, 256, 256, 2.0f, p.adjacency, nullptr, 0.5f, kChartAtlasPackOptions),
            E_INVALIDARG);
  std::vector<ChartAtlasVertex> none;
  EXPECT_EQ(PackChartAtlas(none, p.indices, 256, 256, 2.0f, p.adjacency, nullptr, 0.5f, kChartAtlasPackOptions),
            E_INVALIDARG);
}

// The order of the checks: a null adjacency is refused before the engine runs (no progress at
// all), a width of 0 only by the pack half, after the whole partition has reported; a negative
// progress result ends the atlas with that result.
TEST(ChartAtlas, BuildRefusesInTheOrderOfItsHalves) {
  const AtlasInput input = WithAdjacency(meshtest::MakeSphere(1));
  struct Case {
    const char* name;
    bool nullAdjacency;
    uint64_t width;
    HRESULT progressResult;
    HRESULT expected;
    float highestProgressAtLeast, highestProgressBelow;
  };
  const HRESULT cancelled = static_cast<HRESULT>(0x80040001u);
  const Case cases[] = {
      {"null adjacency", true, 64, S_OK, E_INVALIDARG, -1.0f, 0.0f},
      {"width 0", false, 0, S_OK, E_INVALIDARG, 0.66f, 0.67f},
      {"a cancelling progress function", false, 64, cancelled, cancelled, 0.0f, 0.34f},
      {"success", false, 64, S_OK, S_OK, 0.999f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float highest = -1.0f;
    auto progress = [&](float value) {
      highest = std::max(highest, value);
      return c.progressResult;
    };
    std::vector<ChartAtlasVertex> vertices;
    std::vector<uint8_t> indices;
    std::vector<uint32_t> remap;
    const HRESULT result =
        BuildChartAtlas(input.Positions(), input.VertexCount(), input.mesh.WedgeIndices.data(), input.FaceCount(), 0.2f,
                        c.width, 64, 1.0f, c.nullAdjacency ? nullptr : input.adjacency.data(), progress, 0.5f,
                        vertices, indices, remap);
    EXPECT_EQ(result, c.expected);
    EXPECT_GE(highest, c.highestProgressAtLeast);
    EXPECT_LT(highest, c.highestProgressBelow);
    EXPECT_EQ(vertices.empty(), c.expected != S_OK);
  }
}
