// The unwrap's layouts pinned bit for bit on a small scan-like surface (a height field with holes,
// some faces repeated with the same corners as scans have them): each strategy, and the chart
// partition with its UV refinement. The pins hold for any thread count. The layouts of
// bench/UnwrapBench.cpp, made small.
#include <gtest/gtest.h>

#include "../../examples/GeneratedMeshes.h"
#include "MessageLogCapture.h"
#include "PinnedDigests.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;

namespace {

// Every 23rd face appended again with the same corners and the same wedge values.
const MeshvaneMesh& Scan() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    generated::FillScanSurface(&m, 24);
    const uint32_t faces = m.GetFaceCount();
    for (uint32_t f = 0; f < faces; f += 23) {
      for (uint32_t k = 3 * f; k < 3 * f + 3; ++k) {
        m.WedgeIndices.push_back(m.WedgeIndices[k]);
        m.WedgeNormals.push_back(m.WedgeNormals[k]);
        m.WedgeTangents.push_back(m.WedgeTangents[k]);
        m.WedgeBinormals.push_back(m.WedgeBinormals[k]);
        m.WedgeTexCoords[0].push_back(m.WedgeTexCoords[0][k]);
      }
      m.FaceMaterialIndices.push_back(m.FaceMaterialIndices[f]);
      m.FaceSmoothingGroups.push_back(m.FaceSmoothingGroups[f]);
    }
    return m;
  }();
  return mesh;
}

uint64_t Unwrap(UnwrapStrategyType strategy, bool refine = false) {
  UnwrapSettings settings;
  settings.UnwrapStrategy = uint32_t(strategy);
  settings.TextureWidth = settings.TextureHeight = 256;
  settings.GutterSize = 2;
  settings.RefineUVComponents = refine;
  UnwrapOperation operation(nullptr);
  MeshvaneMesh output;
  EXPECT_TRUE(operation.Execute(&Scan(), &output, settings).Success);
  return resultdigest::OfMesh(output);
}

class UnwrapIdentity : public meshtest::LogTest {};

TEST_F(UnwrapIdentity, LayoutsOfEveryStrategyAreBitIdenticalToThePinnedDigests) {
  using S = UnwrapStrategyType;
  resultdigest::ExpectPinnedDigests({
      {"ChartPartition", 0x9f3c220af6ec97ceull, [] { return Unwrap(S::ChartPartition); }},
      {"ChartPartitionRefined", 0xd884fce65b9b1a35ull, [] { return Unwrap(S::ChartPartition, true); }},
      {"ShellGrowing", 0x38255c51094ae618ull, [] { return Unwrap(S::ShellGrowing); }},
      {"HardSurfaceAxial", 0x52f3ad6e84c9f4adull, [] { return Unwrap(S::HardSurfaceAxial); }},
  });
  TakeLog();
}

}  // namespace
