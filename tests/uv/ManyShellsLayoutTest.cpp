// Layouts of meshes that fall into many small shells, by all three strategies: how much of the
// texture they use, and that no two shells come closer than the gutter, also after the shell
// strategies' stitching and seam snapping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../examples/GeneratedMeshes.h"
#include "UvLayoutChecks.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;

namespace {

// `count` separate curved patches of 3 x 3 quads, of sizes from 1 to 3 and bent by different
// amounts, on a row of rows.
MeshvaneMesh Patches(uint32_t count) {
  MeshvaneMesh mesh;
  for (uint32_t k = 0; k < count; ++k) {
    const float size = 1.0f + float(k % 5) * 0.5f, bend = 0.1f * float(k % 7);
    const float x0 = 5.0f * float(k % 12), y0 = 5.0f * float(k / 12);
    const uint32_t base = uint32_t(mesh.VertexPositions.size());
    for (uint32_t j = 0; j <= 3; ++j) {
      for (uint32_t i = 0; i <= 3; ++i) {
        const float u = float(i) / 3.0f - 0.5f, v = float(j) / 3.0f - 0.5f;
        mesh.VertexPositions.push_back({x0 + size * u, y0 + size * v, bend * size * (u * u + v * v)});
      }
    }
    for (uint32_t j = 0; j < 3; ++j) {
      for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t a = base + j * 4 + i, b = a + 1, c = a + 5, d = a + 4;
        mesh.WedgeIndices.insert(mesh.WedgeIndices.end(), {a, b, c, a, c, d});
      }
    }
  }
  return mesh;
}

// The scan-like surface with every 23rd face repeated with the same corners: each repeat and the
// face it repeats are cut loose, as scans' duplicated faces are.
MeshvaneMesh ScanWithDuplicatedFaces() {
  MeshvaneMesh mesh;
  generated::FillScanSurface(&mesh, 24);
  const size_t faces = mesh.WedgeIndices.size() / 3;
  for (size_t f = 0; f < faces; f += 23) {
    for (int k = 0; k < 3; ++k) mesh.WedgeIndices.push_back(mesh.WedgeIndices[3 * f + k]);
  }
  return mesh;
}

}  // namespace

// Utilisation measured when written (512 x 512, gutter 2), for the chart partition, shell growing
// and hard surface: patches 0.693, 0.660, 0.812; scan 0.622, 0.579, 0.725. The floors sit 0.03
// below. Every layout holds at least 40 shells.
TEST(ManyShellsLayout, EveryStrategyFillsTheTextureAboveItsFloorAndKeepsTheGutter) {
  struct Case {
    const char* mesh;
    MeshvaneMesh (*make)();
    UnwrapStrategyType strategy;
    double utilisationFloor;
  };
  const Case cases[] = {
      {"patches", [] { return Patches(120); }, UnwrapStrategyType::ChartPartition, 0.66},
      {"patches", [] { return Patches(120); }, UnwrapStrategyType::ShellGrowing, 0.63},
      {"patches", [] { return Patches(120); }, UnwrapStrategyType::HardSurfaceAxial, 0.78},
      {"scan", ScanWithDuplicatedFaces, UnwrapStrategyType::ChartPartition, 0.59},
      {"scan", ScanWithDuplicatedFaces, UnwrapStrategyType::ShellGrowing, 0.55},
      {"scan", ScanWithDuplicatedFaces, UnwrapStrategyType::HardSurfaceAxial, 0.69},
  };
  constexpr uint32_t kSize = 512, kGutter = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mesh) + ", strategy " + std::to_string(uint32_t(c.strategy)));
    const MeshvaneMesh input = c.make();
    UnwrapSettings settings;
    settings.UnwrapStrategy = static_cast<uint32_t>(c.strategy);
    settings.TextureWidth = settings.TextureHeight = kSize;
    settings.GutterSize = kGutter;
    settings.StitchShells = true;
    UnwrapOperation operation(nullptr);
    MeshvaneMesh output;
    const UnwrapResult result = c.strategy == UnwrapStrategyType::ChartPartition
                                    ? UnwrapWithCharts(operation, &input, &output, settings)
                                : c.strategy == UnwrapStrategyType::ShellGrowing
                                    ? UnwrapByShellGrowing(operation, &input, &output, settings)
                                    : UnwrapHardSurface(operation, &input, &output, settings);
    ASSERT_TRUE(result.Success);
    const UnwrapStatistics& statistics = operation.GetLastStatistics();
    uvcheck::UvLayoutOptions options;
    options.width = uint32_t(statistics.width);
    options.height = uint32_t(statistics.height);
    options.gutterSearchTexels = 2.0 * kGutter;
    const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&output, options);
    EXPECT_GE(report.chartCount, 40u) << report.Summary();
    EXPECT_EQ(report.overlapSamples, 0u) << report.Summary();
    EXPECT_GE(report.minGutterTexels, kGutter - 1e-3) << report.Summary();
    EXPECT_GE(report.utilisation, c.utilisationFloor) << report.Summary();
  }
}
