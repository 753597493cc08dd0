#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "uv/ChainPairingSolver.h"

using namespace Meshvane;

namespace {

using Loop = ChainPairingSolver::Loop;
using Chain = ChainPairingSolver::Chain;
constexpr uint32_t kOuter = 1, kHole = 0;

std::vector<std::pair<uint32_t, uint32_t>> Chosen(const ChainPairingSolver& solver) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const ChainPairingSolver::Pair& p : solver.GetChosenPairs()) pairs.emplace_back(p.first, p.second);
  return pairs;
}

ChainPairingSolver MakeSolver(std::vector<Loop> loops, std::vector<Chain> chains, std::vector<int32_t> faceCounts) {
  ChainPairingSolver solver(std::move(loops), std::move(chains));
  solver.shellFaceCounts = std::move(faceCounts);
  return solver;
}

int32_t StateOf(const ChainPairingSolver& solver, uint32_t a, uint32_t b) {
  const auto& candidates = solver.GetCandidates();
  for (size_t c = 0; c < candidates.size(); ++c) {
    if (candidates[c].first == a && candidates[c].second == b) return solver.GetCandidateStates()[c];
  }
  return -1;
}

}  // namespace

TEST(ChainPairingSolver, CandidatesFollowOrientationHolesAndTheSizeRestriction) {
  // No candidates at all.
  ChainPairingSolver none = MakeSolver({{0, kOuter}}, {{0, 0, 0, 1}}, {5});
  none.Solve();
  EXPECT_TRUE(none.GetChosenPairs().empty());
  EXPECT_TRUE(none.GetCandidates().empty());

  // An island (shell 0) facing a hole (shell 1) along one run. Chains with the same forward flag are
  // never candidates; neither are two holes.
  ChainPairingSolver sameWay = MakeSolver({{0, kOuter}, {1, kHole}}, {{0, 0, 0, 1}, {0, 1, 1, 1}}, {4, 100});
  sameWay.Solve();
  EXPECT_TRUE(sameWay.GetCandidates().empty());
  ChainPairingSolver twoHoles = MakeSolver({{0, kHole}, {1, kHole}}, {{0, 0, 0, 1}, {0, 1, 1, 0}}, {4, 100});
  twoHoles.Solve();
  EXPECT_TRUE(twoHoles.GetCandidates().empty());

  // With the restriction, an outer loop of a shell above the limit is never paired; without it, it
  // may be.
  for (const int32_t faces : {10, 11}) {
    for (const bool restrict : {true, false}) {
      ChainPairingSolver solver = MakeSolver({{0, kOuter}, {1, kHole}}, {{0, 0, 0, 1}, {0, 1, 1, 0}}, {faces, 100});
      solver.restrictOuterLoops = restrict ? 1 : 0;
      solver.Solve();
      const bool paired = !solver.GetChosenPairs().empty();
      EXPECT_EQ(paired, !restrict || faces <= 10) << faces << " faces, restriction " << restrict;
    }
  }

  // The normal predicate refuses a candidate when the check is on.
  ChainPairingSolver normals = MakeSolver({{0, kOuter}, {1, kHole}}, {{0, 0, 0, 1}, {0, 1, 1, 0}}, {4, 100});
  normals.normalPredicate = [](uint32_t, uint32_t, uint32_t) { return true; };
  normals.Solve();
  EXPECT_TRUE(normals.GetChosenPairs().empty());
  normals.normalCheck = 0;
  normals.Solve();
  EXPECT_EQ(Chosen(normals), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
}

TEST(ChainPairingSolver, AHoleWithAnUnpairableChainKeepsItsShellOutOfEveryPairing) {
  // Shell 0: outer loop 0 (chain 0, run 0) and hole loop 1 (chains 1 on run 1 and 2 on run 2, which
  // has no partner). Shell 1, an island: outer loop 2 (chain 3 on run 1). Shell 2, an island next to
  // shell 0's outer border: outer loop 3 (chain 4 on run 0).
  ChainPairingSolver solver = MakeSolver({{0, kOuter}, {0, kHole}, {1, kOuter}, {2, kOuter}},
                                         {{0, 0, 0, 1}, {1, 0, 1, 0}, {2, 0, 1, 0}, {1, 1, 2, 1}, {0, 1, 3, 0}},
                                         {100, 4, 4});
  solver.restrictOuterLoops = 0;
  solver.Solve();
  EXPECT_TRUE(solver.GetChosenPairs().empty());
  EXPECT_EQ(StateOf(solver, 1, 3), ChainPairingSolver::kExcluded);  // the hole's chain
  EXPECT_EQ(StateOf(solver, 0, 4), ChainPairingSolver::kExcluded);  // the shell's outer loop
}

TEST(ChainPairingSolver, AnIslandFillsOneHoleCompletely) {
  // Island shell 0 (outer loop 0: chains 0 on run 0 and 1 on run 1). Shell 1's hole (loop 1: chains
  // 2 on run 0 and 3 on run 1). Shell 2's hole (loop 2: chain 4 on run 0, facing chain 0 too).
  ChainPairingSolver solver = MakeSolver({{0, kOuter}, {1, kHole}, {2, kHole}},
                                         {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}, {1, 1, 1, 0}, {0, 2, 2, 0}},
                                         {4, 100, 100});
  solver.Solve();
  EXPECT_EQ(Chosen(solver), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {1, 3}}));
  EXPECT_EQ(StateOf(solver, 0, 4), ChainPairingSolver::kExcluded);
}

TEST(ChainPairingSolver, AChoiceThatLeadsToAConflictIsUndoneAndTheNextOneTaken) {
  // Island shell 0 (outer loop 0: chain 0 on run 0, chain 1 on run 1). Shell 1's hole (loop 1) is
  // one chain (2, run 0) facing chain 0. Shell 2's hole (loop 2): chain 3 on run 0 facing chain 0,
  // chain 4 on run 1 facing chain 1. Taking chain 0 into hole 1 first leaves chain 1 without a
  // partner of the same group, so the solver backtracks and sews the island into hole 2.
  ChainPairingSolver solver = MakeSolver({{0, kOuter}, {1, kHole}, {2, kHole}},
                                         {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}, {0, 2, 2, 0}, {1, 1, 2, 0}},
                                         {4, 100, 100});
  solver.Solve();
  EXPECT_EQ(Chosen(solver), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {1, 4}}));
  EXPECT_EQ(StateOf(solver, 0, 2), ChainPairingSolver::kExcluded);
}
