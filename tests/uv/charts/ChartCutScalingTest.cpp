// The boundary cuts on meshes with many non-manifold edges, the way scans have them: duplicated
// faces are cut loose from the surface and leave one hole each, so the surface becomes one chart
// with hundreds of boundary loops. The partition must make the same cuts and charts as before the
// search joined all loops in one pass, and its search work must grow no faster than n log n in
// the number of loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ChartEngineFixtures.h"
#include "uv/FaceAdjacency.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using enginetest::EngineMesh;
using enginetest::Partition;
using enginetest::RunPartition;

namespace {

// A gently curved grid of columns x columns quads with jittered vertices (so that no two paths
// between loops have the same length), and `duplicates` of its faces, spread over the grid,
// appended again with the same corners.
EngineMesh GridWithDuplicatedFaces(uint32_t columns, uint32_t duplicates) {
  EngineMesh mesh;
  uint32_t state = 12345u;
  const auto jitter = [&] {
    state = state * 1664525u + 1013904223u;
    return (float(state >> 8) / float(1u << 24) - 0.5f) * 0.3f;
  };
  for (uint32_t j = 0; j <= columns; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) {
      const float x = float(i) + jitter(), y = float(j) + jitter();
      const float z = 0.05f * float(columns) * std::sin(3.0f * x / float(columns)) * std::cos(2.0f * y / float(columns));
      mesh.positions.insert(mesh.positions.end(), {x, y, z});
    }
  }
  for (uint32_t j = 0; j < columns; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t a = j * (columns + 1) + i, b = a + 1, c = b + columns + 1, d = a + columns + 1;
      mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
    }
  }
  const uint32_t faceCount = mesh.FaceCount();
  for (uint32_t k = 0; k < duplicates; ++k) {
    // A stride prime to the face count spreads the copies over the grid without repeats.
    const uint32_t f = uint32_t((uint64_t(k) * 7919u + 31u) % faceCount);
    mesh.indices.insert(mesh.indices.end(), {mesh.indices[3 * f], mesh.indices[3 * f + 1], mesh.indices[3 * f + 2]});
  }
  std::vector<MeshvaneVector3<float>> points(mesh.VertexCount());
  for (uint32_t v = 0; v < points.size(); ++v) {
    points[v] = {mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
  }
  mesh.adjacency.assign(mesh.indices.size(), kNoFaceNeighbour);
  EXPECT_EQ(CalculateMeshAdjacency(mesh.indices.data(), mesh.FaceCount(), points.data(), points.size(), nullptr,
                                   mesh.adjacency.data()),
            S_OK);
  return mesh;
}

}  // namespace

// Before the search started from all loops at once, the cuts and charts below were the same, and the
// search steps were 424,282, 1,275,739 and 5,179,338: 6.5, 9.1 and 17.3 per n ln n (n the face
// count), growing with the loop count. Now the steps of a cut are those near the new cut only.
TEST(ChartCutScaling, ManyLoopsGiveTheSameCutsAndChartsWithSearchWorkGrowingAsNLogN) {
  struct Case {
    uint32_t columns, duplicates;
    uint64_t cuts, charts;
  };
  const Case cases[] = {{60, 100, 87, 301}, {85, 200, 188, 601}, {120, 400, 227, 1213}};
  double firstStepsPerNLogN = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const EngineMesh mesh = GridWithDuplicatedFaces(c.columns, c.duplicates);
    const BoundaryCutWork before = GetBoundaryCutWork();
    const Partition p = RunPartition(mesh, 0.2f);
    const BoundaryCutWork after = GetBoundaryCutWork();
    ASSERT_EQ(p.result, S_OK);
    EXPECT_EQ(after.cuts - before.cuts, c.cuts);
    EXPECT_EQ(p.chartCount, c.charts);
    const double n = double(mesh.FaceCount());
    const double stepsPerNLogN = double(after.searchSteps - before.searchSteps) / (n * std::log(n));
    if (firstStepsPerNLogN == 0.0) firstStepsPerNLogN = stepsPerNLogN;
    EXPECT_LE(stepsPerNLogN, 1.25 * firstStepsPerNLogN);
  }
}
