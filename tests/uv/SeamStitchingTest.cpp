#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RefinementFixtures.h"
#include "sdk/MeshvaneSDK.h"
#include "uv/SeamStitching.h"
#include "uv/TexCoordShells.h"

using namespace Meshvane;
using refinetest::MeshDifference;
using refinetest::Vec2;

namespace {

using refinetest::FailingSolverHost;

struct Stitching : refinetest::ShellBorders {
  using ShellBorders::ShellBorders;
  void Run(IMeshvane* host, uint32_t limit = 20, bool relaxEachStitch = false) {
    StitchShellSeams(mesh, shellIds, index, runs, 0, 1e-5f, vertexCorners, true, limit, true, relaxEachStitch, 3, host,
                     {});
  }
};

// A 6 x 4 grid: the first five columns are one shell (40 faces), the last column a small shell
// (8 faces) whose coordinates are its positions turned by 30 degrees, halved and moved by (10, 3).
MeshvaneMesh ShellWithSmallNeighbour() {
  const float c = std::cos(0.5236f) * 0.5f, s = std::sin(0.5236f) * 0.5f;
  return refinetest::MakeShellGrid(
      6, 4, [](uint32_t i, uint32_t) { return i == 5 ? 1u : 0u; },
      [=](uint32_t shell, float x, float y) { return shell == 1 ? Vec2(c * x - s * y + 10, s * x + c * y + 3) : Vec2(x, y); });
}

void ExpectSameRuns(const std::vector<BorderRun>& a, const std::vector<BorderRun>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t r = 0; r < a.size(); ++r) {
    EXPECT_EQ(a[r].chainShells, b[r].chainShells) << "run " << r;
    EXPECT_EQ(a[r].chainOpen, b[r].chainOpen) << "run " << r;
    ASSERT_EQ(a[r].chains.size(), b[r].chains.size());
    for (size_t c = 0; c < a[r].chains.size(); ++c) {
      ASSERT_EQ(a[r].chains[c].size(), b[r].chains[c].size());
      for (size_t k = 0; k < a[r].chains[c].size(); ++k) {
        EXPECT_EQ(a[r].chains[c][k].a, b[r].chains[c][k].a);
        EXPECT_EQ(a[r].chains[c][k].b, b[r].chains[c][k].b);
      }
    }
  }
}

}  // namespace

TEST(StitchShellSeams, ASmallShellIsMovedOntoItsNeighboursSeamAndMerged) {
  MeshvaneSDK host;
  for (const bool relaxEachStitch : {false, true}) {
    Stitching st(ShellWithSmallNeighbour());
    ASSERT_EQ(st.shellCount, 2u);
    const uint32_t big = st.shellIds[0], small = 1 - big;
    st.Run(&host, 20, relaxEachStitch);
    EXPECT_EQ(st.shellIds, std::vector<uint32_t>(st.mesh.GetWedgeCount(), big));
    for (uint32_t k = 0; k < st.mesh.GetWedgeCount(); ++k) {
      const auto& p = st.mesh.VertexPositions[st.mesh.WedgeIndices[k]];
      EXPECT_NEAR(st.mesh.WedgeTexCoords[0][k].x, p.x, 1e-4) << k;
      EXPECT_NEAR(st.mesh.WedgeTexCoords[0][k].y, p.y, 1e-4) << k;
    }
    // The seam's chains are retired; the small shell's open border chain now belongs to the big one.
    size_t retired = 0;
    for (const BorderRun& run : st.runs) {
      for (size_t c = 0; c < run.chains.size(); ++c) {
        if (run.chainShells[c] == kRetiredChainShell) {
          ++retired;
          EXPECT_TRUE(run.chains[c].empty());
          EXPECT_FALSE(run.chainOpen[c]);
        } else {
          EXPECT_EQ(run.chainShells[c], big);
        }
      }
    }
    EXPECT_EQ(retired, 2u);
    for (const ChainRef chain : st.index.Values(small)) EXPECT_TRUE(st.runs[chain.run].chains[chain.chain].empty());
    // Relaxing every stitch leaves the face groups on the shells; relaxing per shell restores them.
    if (relaxEachStitch) {
      EXPECT_EQ(st.mesh.FaceSubMeshIndices, std::vector<uint32_t>(48, big));
    } else {
      EXPECT_TRUE(st.mesh.FaceSubMeshIndices.empty());
    }
  }
}

TEST(StitchShellSeams, StitchesAreRefusedForLargeShellsCrossingsUnequalChainsAndClosedChains) {
  MeshvaneSDK host;
  // The small shell has 8 faces: above a limit of 7 it stays, at 8 it is moved.
  for (const uint32_t limit : {7u, 8u}) {
    Stitching st(ShellWithSmallNeighbour());
    const MeshvaneMesh before = st.mesh;
    st.Run(&host, limit);
    EXPECT_EQ(MeshDifference(st.mesh, before) == "", limit == 7) << "limit " << limit;
  }

  // Chains of different lengths are never stitched.
  {
    Stitching st(ShellWithSmallNeighbour());
    const MeshvaneMesh before = st.mesh;
    for (BorderRun& run : st.runs) {
      if (run.chains.size() == 2) run.chains[1].pop_back();
    }
    st.Run(&host);
    EXPECT_EQ(MeshDifference(st.mesh, before), "");
  }

  // A 4 x 3 grid whose last column is cut off. Moved back onto its seam, its far side runs from
  // (2, -0.5) to (2.2, 3.5), over the first shell's lower and upper border: refused. The same
  // column leaning the other way, from (4, 0) to (4.3, 3), is stitched.
  for (const bool crossing : {true, false}) {
    Stitching st(refinetest::MakeShellGrid(
        4, 3, [](uint32_t i, uint32_t) { return i == 3 ? 1u : 0u; },
        [crossing](uint32_t shell, float x, float y) {
          if (shell == 0) return Vec2(x, y);
          if (x == 3.0f) return Vec2(13.0f, y);
          return crossing ? Vec2(12.0f + 0.2f * y / 3.0f, -0.5f + 4.0f * y / 3.0f) : Vec2(14.0f + 0.1f * y, y);
        }));
    ASSERT_EQ(st.shellCount, 2u);
    const MeshvaneMesh before = st.mesh;
    st.Run(&host);
    EXPECT_EQ(MeshDifference(st.mesh, before) == "", crossing) << "crossing " << crossing;
    EXPECT_EQ(st.shellIds[0] == st.shellIds.back(), !crossing);
  }

  // An island in a hole: both sides of the seam are closed chains, never candidates.
  {
    Stitching st(refinetest::MakeShellGrid(
        4, 3, [](uint32_t i, uint32_t j) { return (j == 1 && (i == 1 || i == 2)) ? 1u : 0u; },
        [](uint32_t s, float x, float y) { return s == 1 ? Vec2(x + 0.25f, y + 0.5f) : Vec2(x, y); }));
    const MeshvaneMesh before = st.mesh;
    st.Run(&host);
    EXPECT_EQ(MeshDifference(st.mesh, before), "");
  }
}

TEST(StitchShellSeams, AShellWhoseRelaxFailsIsRolledBackExactly) {
  FailingSolverHost host;
  Stitching st(ShellWithSmallNeighbour());
  const MeshvaneMesh mesh = st.mesh;
  const std::vector<uint32_t> ids = st.shellIds;
  const std::vector<BorderRun> runs = st.runs;
  const ShellChainIndex index = st.index;
  st.Run(&host);
  EXPECT_EQ(MeshDifference(st.mesh, mesh), "");
  EXPECT_EQ(st.shellIds, ids);
  ExpectSameRuns(st.runs, runs);
  for (uint32_t s = 0; s < 2; ++s) {
    const std::vector<ChainRef>& now = st.index.Values(s);
    const std::vector<ChainRef>& then = index.Values(s);
    ASSERT_EQ(now.size(), then.size());
    for (size_t i = 0; i < now.size(); ++i) EXPECT_TRUE(now[i] == then[i]);
  }
}

TEST(StitchShellSeams, SegmentCrossingsAwayFromTheEnds) {
  // The border pair runs from (0, 0) to (2, 0).
  const Vec2 texCoords[2] = {Vec2(0, 0), Vec2(2, 0)};
  const std::vector<CornerPair> border = {{0, 1}};
  struct Case {
    const char* name;
    TexCoordSegment segment;
    bool free;
  };
  const auto segment = [](double x0, double y0, double x1, double y1) {
    return TexCoordSegment{MeshvaneVector2<double>(x0, y0), MeshvaneVector2<double>(x1, y1)};
  };
  const Case cases[] = {
      {"crossing in the middle", segment(1, -1, 1, 1), false},
      {"ending on the pair", segment(1, 1, 1, 0), false},
      {"sharing an end point", segment(2, 0, 3, 1), true},
      {"crossing within the tolerance of an end", segment(2e-6, -1, 2e-6, 1), true},
      {"parallel", segment(0, 0.5, 2, 0.5), true},
      {"collinear", segment(0.5, 0, 1.5, 0), true},
      {"apart", segment(3, -1, 3, 1), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentsCrossShellBorder(border, texCoords, {c.segment}, 1e-5f), c.free) << c.name;
  }
  // The squarer union goes first.
  const UVRect shell{0, 0, 2, 1};
  SeamStitchCandidate wide{0, 0, 0, UVRect{2, 0, 6, 1}}, square{0, 0, 0, UVRect{0, 1, 2, 2}};
  EXPECT_TRUE(IsSquarerMerge(shell, square, wide));
  EXPECT_FALSE(IsSquarerMerge(shell, wide, square));
  EXPECT_FALSE(IsSquarerMerge(shell, wide, wide));
}
