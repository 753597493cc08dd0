#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "RefinementFixtures.h"
#include "uv/BorderRuns.h"
#include "uv/TexCoordShells.h"

using namespace Meshvane;
using refinetest::Vec2;
using refinetest::Vec3;

namespace {

using RunsOf = refinetest::ShellBorders;

// Every chain is a connected walk of edges of its shell's faces.
void ExpectWellFormed(const MeshvaneMesh& mesh, const RunsOf& r) {
  for (const BorderRun& run : r.runs) {
    ASSERT_EQ(run.chains.size(), run.chainShells.size());
    ASSERT_EQ(run.chains.size(), run.chainOpen.size());
    for (size_t c = 0; c < run.chains.size(); ++c) {
      const BorderChain& chain = run.chains[c];
      ASSERT_FALSE(chain.empty());
      EXPECT_TRUE(run.chainOpen[c]);
      for (size_t k = 0; k < chain.size(); ++k) {
        EXPECT_EQ(chain[k].a / 3, chain[k].b / 3);
        EXPECT_EQ(r.shellIds[chain[k].a], run.chainShells[c]);
        if (k > 0) {
          EXPECT_EQ(mesh.WedgeIndices[chain[k - 1].b], mesh.WedgeIndices[chain[k].a]);
        }
      }
    }
  }
}

// A 4 x 3 grid with an island of the two quads (1, 1) and (2, 1) (four faces) cut out along a
// closed seam; the island's coordinates are moved by (0.25, 0.5).
MeshvaneMesh IslandInHole() {
  return refinetest::MakeShellGrid(
      4, 3, [](uint32_t i, uint32_t j) { return (j == 1 && (i == 1 || i == 2)) ? 1u : 0u; },
      [](uint32_t s, float x, float y) { return s == 1 ? Vec2(x + 0.25f, y + 0.5f) : Vec2(x, y); });
}

}  // namespace

TEST(BorderRuns, AClosedSeamWithoutBreakVerticesIsOneRunWithAChainPerSide) {
  const MeshvaneMesh mesh = IslandInHole();
  RunsOf r(mesh);
  ASSERT_EQ(r.shellCount, 2u);
  ExpectWellFormed(mesh, r);
  // The grid's border (14 edges, one chain) and the seam (6 edges, a chain on each side).
  ASSERT_EQ(r.runs.size(), 2u);
  const BorderRun& border = r.runs[0].chains.size() == 1 ? r.runs[0] : r.runs[1];
  const BorderRun& seam = r.runs[0].chains.size() == 1 ? r.runs[1] : r.runs[0];
  ASSERT_EQ(border.chains.size(), 1u);
  EXPECT_EQ(border.chains[0].size(), 14u);
  ASSERT_EQ(seam.chains.size(), 2u);
  EXPECT_EQ(std::set<uint32_t>(seam.chainShells.begin(), seam.chainShells.end()).size(), 2u);
  for (const BorderChain& chain : seam.chains) {
    EXPECT_EQ(chain.size(), 6u);
    EXPECT_EQ(mesh.WedgeIndices[chain.front().a], mesh.WedgeIndices[chain.back().b]);
  }
  // The two sides walk the same way over the same vertices.
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(mesh.WedgeIndices[seam.chains[0][k].a], mesh.WedgeIndices[seam.chains[1][k].a]);
  }

  // Loops: the big shell has its outer border and the hole, each one closed chain; the island one.
  const ShellChainIndex& index = r.index;
  ChainLoopMap chainLoops;
  std::vector<BorderLoop> loops;
  const uint32_t big = r.shellIds[0];
  FindShellBorderLoops(loops, chainLoops, r.runs, index, big, mesh.WedgeIndices.data(),
                       mesh.WedgeTexCoords[0].data(), 1e-5f);
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0].size(), 1u);
  EXPECT_EQ(loops[1].size(), 1u);
  FindShellBorderLoops(loops, chainLoops, r.runs, index, 1 - big, mesh.WedgeIndices.data(),
                       mesh.WedgeTexCoords[0].data(), 1e-5f);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(chainLoops.size(), 3u);
  EXPECT_EQ(chainLoops[ChainKey(loops[0][0])].first, 1 - big);

  // A closed mesh border without break vertices: one run, one chain.
  MeshvaneMesh grid = meshtest::MakeGrid(3);
  RunsOf g(grid);
  ASSERT_EQ(g.runs.size(), 1u);
  ASSERT_EQ(g.runs[0].chains.size(), 1u);
  EXPECT_EQ(g.runs[0].chains[0].size(), 12u);
  // A closed surface has no runs.
  RunsOf cube(meshtest::MakeSphere(1));
  EXPECT_TRUE(cube.runs.empty());
}

TEST(BorderRuns, SeamsEndAtBreakVertices) {
  // A slit along x = 2 from the border (vertex 2) up to vertex 12 at (2, 2), inside one shell: its
  // sides differ in u except at the tip, where the seam closes. The slit is one run of two chains
  // of the same shell from vertex 2 to vertex 12.
  const MeshvaneMesh slit = refinetest::MakeShellGrid(
      4, 4, [](uint32_t i, uint32_t j) { return j < 2 ? (i < 2 ? 0u : 1u) : 2u; },
      [](uint32_t s, float x, float y) {
        const float shift = 0.1f * (2.0f - y);
        return s == 0 ? Vec2(x - shift, y) : s == 1 ? Vec2(x + shift, y) : Vec2(x, y);
      });
  RunsOf r(slit);
  EXPECT_EQ(r.shellCount, 1u);
  ExpectWellFormed(slit, r);
  size_t slitRuns = 0;
  for (const BorderRun& run : r.runs) {
    if (run.chains.size() != 2) continue;
    ++slitRuns;
    for (const BorderChain& chain : run.chains) {
      ASSERT_EQ(chain.size(), 2u);
      EXPECT_EQ(slit.WedgeIndices[chain.front().a], 2u);
      EXPECT_EQ(slit.WedgeIndices[chain.back().b], 12u);
    }
    const Vec2* uv = slit.WedgeTexCoords[0].data();
    EXPECT_FALSE(CornerTexCoordsMatch(run.chains[0].front().a, run.chains[1].front().a, uv, 1e-5f));
    EXPECT_TRUE(CornerTexCoordsMatch(run.chains[0].back().b, run.chains[1].back().b, uv, 1e-5f));
  }
  EXPECT_EQ(slitRuns, 1u);

  // Three shells meeting at vertex 12 break every run there: no chain passes through it.
  const MeshvaneMesh three = refinetest::MakeShellGrid(
      4, 4, [](uint32_t i, uint32_t j) { return i < 2 ? 0u : (j < 2 ? 1u : 2u); },
      [](uint32_t s, float x, float y) { return Vec2(x + 10.0f * float(s), y); });
  RunsOf t(three);
  EXPECT_EQ(t.shellCount, 3u);
  ExpectWellFormed(three, t);
  uint32_t endingAt12 = 0;
  for (const BorderRun& run : t.runs) {
    for (const BorderChain& chain : run.chains) {
      for (size_t k = 0; k + 1 < chain.size(); ++k) EXPECT_NE(three.WedgeIndices[chain[k].b], 12u);
      endingAt12 += three.WedgeIndices[chain.back().b] == 12u || three.WedgeIndices[chain.front().a] == 12u;
    }
  }
  // The three seams from vertex 12, two sides each.
  EXPECT_EQ(endingAt12, 6u);
}

TEST(BorderRuns, LoopsAreTheIndependentCyclesOfAShellsChainGraph) {
  // Hand-made chains of one pair each between nodes (vertex, coordinate): A = (0, (0, 0)),
  // B = (1, (1, 0)), C = (2, (1, 1)), D = (3, (0, 1)), and B' = (1, (5, 5)), the same vertex as B
  // with another coordinate.
  const uint32_t vertexOf[5] = {0, 1, 2, 3, 1};
  const Vec2 uvOf[5] = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1), Vec2(5, 5)};
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> chains;  // node pairs
    size_t loops;
  };
  const Case cases[] = {
      {"tree", {{0, 1}, {1, 2}, {1, 3}}, 0},
      {"triangle", {{0, 1}, {1, 2}, {2, 0}}, 1},
      {"triangle with a chord", {{0, 1}, {1, 2}, {2, 0}, {0, 2}}, 2},
      {"two chains between two nodes", {{0, 1}, {1, 0}}, 1},
      {"a closed chain", {{0, 0}}, 1},
      {"a closed chain and a tree", {{2, 2}, {0, 1}, {1, 3}}, 1},
      {"another coordinate on the same vertex", {{0, 1}, {4, 0}}, 0},
      {"square and triangle sharing an edge", {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}}, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> wedges;
    std::vector<Vec2> uvs;
    BorderRun run;
    for (const auto& [from, to] : c.chains) {
      const uint32_t a = uint32_t(wedges.size());
      wedges.insert(wedges.end(), {vertexOf[from], vertexOf[to], vertexOf[to]});
      uvs.insert(uvs.end(), {uvOf[from], uvOf[to], uvOf[to]});
      run.chains.push_back(BorderChain{CornerPair{a, a + 1}});
      run.chainShells.push_back(0);
      run.chainOpen.push_back(true);
    }
    const std::vector<BorderRun> runs = {run};
    ShellChainIndex index;
    index.Build(runs);
    std::vector<BorderLoop> loops;
    ChainLoopMap chainLoops;
    FindShellBorderLoops(loops, chainLoops, runs, index, 0, wedges.data(), uvs.data(), 1e-5f);
    EXPECT_EQ(loops.size(), c.loops) << c.name;
    // A loop's chains close up: every node of the loop is met an even number of times.
    for (const BorderLoop& loop : loops) {
      std::map<std::pair<uint32_t, float>, int> degree;
      for (const ChainRef chain : loop) {
        const auto [from, to] = c.chains[chain.chain];
        ++degree[{vertexOf[from], uvOf[from].x}];
        ++degree[{vertexOf[to], uvOf[to].x}];
      }
      for (const auto& [node, count] : degree) EXPECT_EQ(count % 2, 0) << c.name;
    }
  }
}

TEST(BorderRuns, CornerPairsAndNormalSeams) {
  const MeshvaneMesh quad = meshtest::MakeQuad();
  IndexMultimap vertexCorners;
  quad.GetVertexWedgeMap(vertexCorners);
  std::vector<CornerPair> pairs;
  ASSERT_TRUE(FindEdgeCornerPairs(0, 2, vertexCorners, pairs));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].a, 0u);
  EXPECT_EQ(pairs[0].b, 2u);
  EXPECT_EQ(pairs[1].a, 3u);
  EXPECT_EQ(pairs[1].b, 4u);
  EXPECT_FALSE(FindEdgeCornerPairs(1, 3, vertexCorners, pairs));
  EXPECT_TRUE(pairs.empty());

  MeshvaneMesh mesh = meshtest::MakeQuad();
  std::vector<BorderRun> runs(1);
  runs[0].chains = {{{0, 1}, {1, 2}}, {{3, 4}, {4, 5}}, {{3, 4}}};
  runs[0].chainShells = {0, 1, 1};
  runs[0].chainOpen = {true, true, true};
  EXPECT_FALSE(ChainNormalsDiffer(0, 0, 1, runs, mesh, 2e-5f));
  EXPECT_TRUE(ChainNormalsDiffer(0, 0, 2, runs, mesh, 2e-5f));
  mesh.WedgeNormals[5] = Vec3(0.0f, 0.00003f, 1.0f);
  EXPECT_TRUE(ChainNormalsDiffer(0, 0, 1, runs, mesh, 2e-5f));
  EXPECT_FALSE(ChainNormalsDiffer(0, 0, 1, runs, mesh, 4e-5f));
  mesh.WedgeNormals.clear();
  EXPECT_FALSE(ChainNormalsDiffer(0, 0, 1, runs, mesh, 2e-5f));
}
