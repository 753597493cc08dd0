// Export of a chart partition: one output vertex per chart vertex in chart order, the loose mesh
// vertices last at (1, 1), the index buffer in mesh face order and index width, the remap, the
// chart of every face and the face adjacency inside the charts; the 16-bit limit and the failures
// that leave every output empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "ChartEngineFixtures.h"
#include "ChartTestMeshes.h"
#include "TestMeshes.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using charttest::ChartInput;
using enginetest::EngineMesh;
using enginetest::Partition;

namespace {

// A closed cube of 8 shared corners (corner x + 2y + 4z), two faces per side, side s holding faces
// 2s and 2s + 1, wound outwards, cut into one chart per side. The charts are handed over as raw
// pointers (the engine's chart list); each vertex gets u = chart index and v = a quarter of its
// index.
struct CubeSides {
  ChartInput input;
  std::unique_ptr<MeshChart> whole;
  std::vector<MeshChart*> charts;

  CubeSides() {
    for (uint32_t c = 0; c < 8; ++c) {
      input.positions.insert(input.positions.end(), {float(c & 1), float(c >> 1 & 1), float(c >> 2)});
    }
    const uint32_t sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : sides) input.indices.insert(input.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    EXPECT_EQ(input.Build(), S_OK);
    HRESULT result = E_FAIL;
    whole = input.WholeMeshChart(result);
    EXPECT_EQ(result, S_OK);
    std::vector<uint32_t> labels(12);
    for (uint32_t f = 0; f < 12; ++f) labels[f] = f / 2;
    bool ok = false;
    EXPECT_EQ(whole->SplitByFaceLabels(labels, 6, ok), S_OK);
    EXPECT_TRUE(ok);
    for (auto& sub : whole->subCharts) {
      for (ChartVertex& v : sub->vertices) {
        v.u = float(charts.size());
        v.v = 0.25f * float(v.index);
      }
      charts.push_back(sub.get());
    }
  }
};

}  // namespace

TEST(ChartExport, ACubeOfSixSideChartsGivesEachCornerThreeOutputVertices) {
  CubeSides cube;
  ChartInput& input = cube.input;
  const std::vector<MeshChart*>& charts = cube.charts;
  ASSERT_EQ(charts.size(), 6u);

  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> remap, ids, adjacency;
  ASSERT_EQ(ExportChartPartition(input.base, input.progress, charts, vertices, indices, remap, &ids, &adjacency), S_OK);
  ASSERT_EQ(vertices.size(), 24u);
  ASSERT_EQ(remap.size(), 24u);
  ASSERT_EQ(indices.size(), 12u * 12u);
  std::map<uint32_t, int> uses;
  for (const uint32_t r : remap) ++uses[r];
  EXPECT_EQ(uses.size(), 8u);
  for (const auto& [vertex, count] : uses) EXPECT_EQ(count, 3) << "mesh vertex " << vertex;

  Partition p;
  p.indices = indices;
  for (uint32_t o = 0; o < 24; ++o) {
    // Chart after chart, each in its vertex order.
    const MeshChart& chart = *charts[o / 4];
    const ChartVertex& cv = chart.vertices[o % 4];
    EXPECT_EQ(remap[o], cv.originalVertex);
    EXPECT_EQ(vertices[o].u, cv.u);
    EXPECT_EQ(vertices[o].v, cv.v);
    EXPECT_EQ(vertices[o].x, input.positions[3 * remap[o]]);
    EXPECT_EQ(vertices[o].y, input.positions[3 * remap[o] + 1]);
    EXPECT_EQ(vertices[o].z, input.positions[3 * remap[o] + 2]);
  }
  for (uint32_t f = 0; f < 12; ++f) {
    EXPECT_EQ(ids[f], f / 2);
    for (int k = 0; k < 3; ++k) {
      const uint32_t o = p.Index(3 * f + k, false);
      EXPECT_EQ(o / 4, f / 2) << "face " << f << " uses a vertex of another chart";
      EXPECT_EQ(remap[o], input.indices[3 * f + k]);
    }
    // The two faces of a side meet across their diagonal (edge 2 of the first, edge 0 of the
    // second); every other edge is a chart boundary.
    const uint32_t first = f & ~1u;
    const std::vector<uint32_t> expected =
        f == first ? std::vector<uint32_t>{kChartNone, kChartNone, first + 1} : std::vector<uint32_t>{first, kChartNone, kChartNone};
    EXPECT_EQ(std::vector<uint32_t>(adjacency.begin() + 3 * f, adjacency.begin() + 3 * f + 3), expected) << "face " << f;
  }
}

TEST(ChartExport, ABoundaryEdgeThatIsNoMeshEdgeFailsAndEmptiesEveryOutput) {
  CubeSides cube;
  ChartInput& input = cube.input;
  const std::vector<MeshChart*>& charts = cube.charts;
  ASSERT_EQ(charts.size(), 6u);
  for (ChartEdge& edge : charts[3]->edges) {
    if (edge.isBoundary) {
      edge.isRealEdge = false;
      break;
    }
  }
  std::vector<ChartAtlasVertex> vertices(5);
  std::vector<uint8_t> indices(5);
  std::vector<uint32_t> remap(5), ids(5), adjacency(5);
  // Without the chart adjacency the edge is never looked at.
  EXPECT_EQ(ExportChartPartition(input.base, input.progress, charts, vertices, indices, remap, &ids, nullptr), S_OK);
  EXPECT_EQ(ExportChartPartition(input.base, input.progress, charts, vertices, indices, remap, &ids, &adjacency), E_FAIL);
  EXPECT_TRUE(vertices.empty() && indices.empty() && remap.empty() && ids.empty() && adjacency.empty());
}

TEST(ChartExport, LooseVerticesComeLastAtOneOneAndSixteenBitIndicesStopAt65535Vertices) {
  // One triangle and loose vertices: 3 chart vertices plus the loose ones.
  for (const uint32_t loose : {65532u, 65533u}) {
    EngineMesh mesh;
    mesh.use16 = true;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (uint32_t i = 0; i < loose; ++i) mesh.positions.insert(mesh.positions.end(), {2.0f + float(i % 7), float(i % 5), 1.0f});
    mesh.indices = {0, 1, 2};
    mesh.indices16 = {0, 1, 2};
    const Partition p = enginetest::RunPartition(mesh, 0.2f);
    SCOPED_TRACE(testing::Message() << 3 + loose << " output vertices");
    if (3 + loose > 0xFFFF) {
      // The partition succeeded; its export does not fit.
      EXPECT_EQ(p.result, E_FAIL);
      EXPECT_EQ(p.chartCount, 1u);
      EXPECT_TRUE(p.vertices.empty() && p.indices.empty() && p.remap.empty() && p.faceChartIds.empty());
      continue;
    }
    ASSERT_EQ(p.result, S_OK);
    ASSERT_EQ(p.vertices.size(), 3u + loose);
    ASSERT_EQ(p.indices.size(), 6u);
    for (uint32_t i = 0; i < loose; ++i) {
      const uint32_t o = 3 + i, v = 3 + i;
      ASSERT_EQ(p.remap[o], v);
      ASSERT_EQ(p.vertices[o].u, 1.0f);
      ASSERT_EQ(p.vertices[o].v, 1.0f);
      ASSERT_EQ(p.vertices[o].x, mesh.positions[3 * v]);
      ASSERT_EQ(p.vertices[o].y, mesh.positions[3 * v + 1]);
    }
    for (int k = 0; k < 3; ++k) EXPECT_LT(p.Index(k, true), 3u);
  }
}

TEST(ChartExport, OneChartGivesEveryFaceChartZeroAndTheMeshAdjacency) {
  const EngineMesh mesh = enginetest::FromMesh(meshtest::MakeGrid(5));
  const Partition p = enginetest::RunPartition(mesh, 0.2f);
  ASSERT_EQ(p.result, S_OK);
  ASSERT_EQ(p.chartCount, 1u);
  EXPECT_EQ(p.faceChartIds, std::vector<uint32_t>(mesh.FaceCount(), 0));
  EXPECT_EQ(p.chartAdjacency, mesh.adjacency);
  EXPECT_EQ(p.vertices.size(), mesh.VertexCount());
}
