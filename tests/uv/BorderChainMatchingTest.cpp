#include <gtest/gtest.h>

#include <vector>

#include "RefinementFixtures.h"
#include "uv/BorderChainMatching.h"
#include "uv/TexCoordShells.h"

using namespace Meshvane;
using refinetest::MeshDifference;
using refinetest::Vec2;

namespace {

struct Matching : refinetest::ShellBorders {
  using ShellBorders::ShellBorders;
  IndexSet changed;
  uint32_t Run() {
    return MatchBorderChains(mesh, changed, 0, shellIds, runs, index, vertexCorners, 1e-5f, true, 10, true);
  }
};

}  // namespace

TEST(MatchBorderChains, AnIslandOfFourFacesIsSewnIntoItsHole) {
  // A 4 x 3 grid; the quads (1, 1) and (2, 1) are an island whose coordinates are off by
  // (0.25, 0.5) and scaled.
  Matching m(refinetest::MakeShellGrid(
      4, 3, [](uint32_t i, uint32_t j) { return (j == 1 && (i == 1 || i == 2)) ? 1u : 0u; },
      [](uint32_t s, float x, float y) { return s == 1 ? Vec2(2.0f * x + 0.25f, 2.0f * y + 0.5f) : Vec2(x, y); }));
  ASSERT_EQ(m.shellCount, 2u);
  const uint32_t big = m.shellIds[0];
  EXPECT_EQ(m.Run(), 1u);
  EXPECT_EQ(m.shellIds, std::vector<uint32_t>(m.mesh.GetWedgeCount(), big));
  EXPECT_EQ(m.changed.Size(), 1u);
  EXPECT_TRUE(m.changed.Contains(big));
  EXPECT_TRUE(m.index.Values(1 - big).empty());
  // Every corner of the island lies on its border and took the hole's coordinates: the position.
  for (uint32_t k = 0; k < m.mesh.GetWedgeCount(); ++k) {
    const auto& p = m.mesh.VertexPositions[m.mesh.WedgeIndices[k]];
    EXPECT_EQ(m.mesh.WedgeTexCoords[0][k], Vec2(p.x, p.y)) << "corner " << k;
  }
  // Both chains of the seam are retired.
  for (const BorderRun& run : m.runs) {
    if (run.chains.size() != 2) continue;
    for (size_t c = 0; c < 2; ++c) {
      EXPECT_TRUE(run.chains[c].empty());
      EXPECT_FALSE(run.chainOpen[c]);
      EXPECT_EQ(run.chainShells[c], kRetiredChainShell);
    }
  }
}

TEST(MatchBorderChains, ShellsWithoutHolesOrSmallIslandsAreLeftAlone) {
  // Two halves of 12 faces each, and two small shells side by side (outer borders only).
  const MeshvaneMesh halves = refinetest::MakeShellGrid(
      4, 3, [](uint32_t i, uint32_t) { return i < 2 ? 0u : 1u; },
      [](uint32_t s, float x, float y) { return Vec2(x + 3.0f * float(s), y); });
  const MeshvaneMesh small = refinetest::MakeShellGrid(
      2, 1, [](uint32_t i, uint32_t) { return i; }, [](uint32_t s, float x, float y) { return Vec2(x + 3.0f * float(s), y); });
  for (const MeshvaneMesh* mesh : {&halves, &small}) {
    Matching m(*mesh);
    const std::vector<uint32_t> ids = m.shellIds;
    EXPECT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.shellIds, ids);
    EXPECT_TRUE(m.changed.Empty());
    EXPECT_EQ(MeshDifference(m.mesh, *mesh), "");
  }
}

TEST(MatchBorderChains, SnappingMovesCornersWithTheirSiblings) {
  // A 2 x 1 grid in two shells (one per quad); vertices 1 and 4 lie on the seam. Vertex 4 has
  // corners 2 and 4 in shell 0 and corner 11 in shell 1.
  MeshvaneMesh mesh = refinetest::MakeShellGrid(
      2, 1, [](uint32_t i, uint32_t) { return i; }, [](uint32_t s, float x, float y) { return Vec2(x + 5.0f * float(s), y); });
  std::vector<uint32_t> shellIds;
  uint32_t shellCount;
  FindTexCoordShells(mesh, shellIds, shellCount, 0, 1e-5f);
  IndexMultimap vertexCorners;
  mesh.GetVertexWedgeMap(vertexCorners);
  // Corner 2 moves with its sibling corner 4 (same vertex, shell and coordinate); corner 11 of the
  // other shell stays.
  MeshvaneMesh moved = mesh;
  MoveCornerTexCoord(moved, 2, Vec2(0.5f, 0.5f), 0, shellIds, vertexCorners, 1e-5f);
  for (uint32_t k = 0; k < mesh.GetWedgeCount(); ++k) {
    const bool sibling = k == 2 || k == 4;
    EXPECT_EQ(moved.WedgeTexCoords[0][k], sibling ? Vec2(0.5f, 0.5f) : mesh.WedgeTexCoords[0][k]) << k;
  }
  // Within the tolerance of the target nothing moves, siblings included.
  MeshvaneMesh close = mesh;
  const Vec2 near(mesh.WedgeTexCoords[0][2].x + 5e-6f, mesh.WedgeTexCoords[0][2].y);
  IndexSet tracked;
  MoveCornerTexCoordTracked(close, 2, near, 0, shellIds, vertexCorners, 1e-5f, tracked);
  EXPECT_EQ(MeshDifference(close, mesh), "");
  EXPECT_TRUE(tracked.Empty());
  MoveCornerTexCoordTracked(close, 2, Vec2(0.5f, 0.5f), 0, shellIds, vertexCorners, 1e-5f, tracked);
  EXPECT_EQ(tracked.Size(), 2u);

  // Chains of unequal length: only the shorter one's length is snapped.
  std::vector<BorderRun> runs(1);
  runs[0].chains = {{{0, 1}, {1, 2}}, {{6, 7}}};
  runs[0].chainShells = {0, 1};
  runs[0].chainOpen = {true, true};
  MeshvaneMesh snapped = mesh;
  SnapChainOntoChain(ChainRef{0, 0}, ChainRef{0, 1}, runs, snapped, 0, shellIds, vertexCorners, 1e-5f);
  EXPECT_EQ(snapped.WedgeTexCoords[0][0], mesh.WedgeTexCoords[0][6]);
  EXPECT_EQ(snapped.WedgeTexCoords[0][1], mesh.WedgeTexCoords[0][7]);
  EXPECT_EQ(snapped.WedgeTexCoords[0][2], mesh.WedgeTexCoords[0][2]);
}
