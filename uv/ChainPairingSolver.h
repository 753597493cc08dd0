// Which border chains of different UV shells to sew together: a small constraint problem solved by
// choosing the first open candidate, propagating the consequences through work lists, and
// backtracking chronologically with undo logs.
//
// Candidates are two chains of one border run (two sides of one cut) that run in opposite
// directions along their faces and do not join two holes. Every chain takes at most one partner, a
// loop whose chain cannot be paired takes no partner at all (and a hole that cannot be filled keeps
// its shell's outer loop out of every pairing), a hole is filled by the loops of one group only, and
// with the size restriction an outer loop is sewn only when its shell is small.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Meshvane {

class ChainPairingSolver {
 public:
  struct Loop {
    uint32_t shell;
    uint32_t outer;  // 1: touches its shell's texture bounding rectangle; 0: a hole
  };
  struct Chain {
    uint32_t run, chain, loop;
    uint32_t forward;  // 1 when the chain's first pair runs along its face's winding
  };
  struct Pair {
    uint32_t first, second;  // chain items, lower index first
  };
  // States of a candidate.
  static constexpr int32_t kClosed = 0;    // waits until one of its loops takes part in a choice
  static constexpr int32_t kOpen = 1;
  static constexpr int32_t kChosen = 2;
  static constexpr int32_t kExcluded = 3;

  ChainPairingSolver(std::vector<Loop> loops, std::vector<Chain> chains)
      : _loops(std::move(loops)), _chains(std::move(chains)) {}

  // Fills the chosen pairs (in candidate order); they stay empty when the constraints cannot be met
  // from the start or backtracking runs out of levels.
  void Solve();

  const std::vector<Pair>& GetChosenPairs() const { return _chosenPairs; }

  std::vector<int32_t> shellFaceCounts;
  int32_t smallShellLimit = 10;
  uint8_t restrictOuterLoops = 1;
  uint8_t normalCheck = 1;
  // (run, chain, chain): true when the two chains' corners disagree in their normals.
  std::function<bool(uint32_t, uint32_t, uint32_t)> normalPredicate;

  // For tests: the candidates (lower, higher chain item) and their states after Solve.
  const std::vector<Pair>& GetCandidates() const { return _candidates; }
  const std::vector<int32_t>& GetCandidateStates() const { return _candidateStates; }

 private:
  // A set of candidates that keeps insertion order, so that propagation runs the same on every
  // platform.
  class WorkList {
   public:
    void Insert(uint32_t candidate);
    void Clear();
    bool Empty() const { return _items.empty(); }
    const std::vector<uint32_t>& Items() const { return _items; }

   private:
    std::vector<uint32_t> _items;
    std::vector<uint8_t> _member;
  };
  struct StateLogEntry {
    uint32_t candidate;
    int32_t previous;
  };
  struct GroupLogEntry {
    uint32_t loop;
    int32_t previous;
  };

  void BuildCandidates();
  int32_t RateCandidate(uint32_t a, uint32_t b) const;
  void SetCandidateState(uint32_t candidate, int32_t state);
  void SetLoopGroup(uint32_t loop, int32_t group);
  int64_t UndoLevel(int32_t level);
  int64_t FirstOpenCandidate() const;
  void OpenLoopCandidates(uint32_t loop);
  bool CloseOtherCandidates(uint32_t chain, WorkList& work);
  bool ExcludeChainCandidates(uint32_t chain, WorkList& work);
  bool ExcludeOuterLoopCandidates(uint32_t shell, WorkList& work);
  bool CheckChainStillPairable(uint32_t chain, WorkList& work);
  void MergeLoopGroups(uint32_t x, uint32_t y, WorkList& work);
  void ForceGroupPartners(uint32_t loop, int32_t group, WorkList& work);
  // Excludes every candidate of the chain in state 0 or 1 into the work list; false at once at a
  // chosen one.
  bool ExcludeOpenCandidatesOf(uint32_t chain, WorkList& work);
  // Runs the chain checks of every candidate of the work list until nothing changes; false at the
  // first conflict.
  bool Propagate(WorkList& work);
  uint32_t OtherChain(uint32_t candidate, uint32_t chain) const;

  std::vector<Loop> _loops;
  std::vector<Chain> _chains;
  std::vector<Pair> _chosenPairs;
  std::vector<int32_t> _loopGroups;
  std::vector<std::vector<GroupLogEntry>> _groupUndoLog;  // per level
  std::vector<std::vector<uint32_t>> _runChains;
  std::vector<std::vector<uint32_t>> _loopChains;
  std::vector<Pair> _candidates;
  std::vector<std::vector<uint32_t>> _chainCandidates;
  std::vector<int32_t> _candidateStates;
  int32_t _level = 0;
  std::vector<std::vector<StateLogEntry>> _stateUndoLog;  // per level
};

}  // namespace Meshvane
