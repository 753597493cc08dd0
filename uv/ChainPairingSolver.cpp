/*
 * Chooses which border chains to sew together by a backtracking search over candidate pairs. Solve
 * has BuildCandidates rate the pairs of chains within a run, then repeatedly chooses an open one;
 * a choice excludes its rivals, and Propagate spreads the consequences until nothing changes or a
 * conflict shows. The state and group setters log old values under the current _level, which lets
 * UndoLevel take a choice back, so during the search both arrays must change through them alone.
 */
#include "uv/ChainPairingSolver.h"

#include <algorithm>
#include <set>

namespace Meshvane {

void ChainPairingSolver::WorkList::Insert(uint32_t candidate) {
  if (candidate >= _member.size()) _member.resize(size_t(candidate) + 1, 0);
  if (_member[candidate]) return;
  _member[candidate] = 1;
  _items.push_back(candidate);
}

void ChainPairingSolver::WorkList::Clear() {
  for (const uint32_t candidate : _items) _member[candidate] = 0;
  _items.clear();
}

uint32_t ChainPairingSolver::OtherChain(uint32_t candidate, uint32_t chain) const {
  const Pair& pair = _candidates[candidate];
  return pair.first == chain ? pair.second : pair.first;
}

// Rates a pair before the search starts. Two holes cannot pair, an outer loop with a hole is open
// and can start a choice, and two outer loops stay closed until a choice touches one of them.
// Under restrictOuterLoops with smallShellLimit 50, an outer loop whose shell has 50 faces passes
// and one with 51 is excluded; a hole's shell is not tested for size.
int32_t ChainPairingSolver::RateCandidate(uint32_t a, uint32_t b) const {
  const Chain& ca = _chains[a];
  const Chain& cb = _chains[b];
  const Loop& la = _loops[ca.loop];
  const Loop& lb = _loops[cb.loop];
  if (ca.forward == cb.forward) return kExcluded;
  if (!la.outer && !lb.outer) return kExcluded;
  if (restrictOuterLoops) {
    const auto tooLarge = [&](const Loop& loop) {
      return loop.outer && loop.shell < shellFaceCounts.size() && shellFaceCounts[loop.shell] > smallShellLimit;
    };
    if (tooLarge(la) || tooLarge(lb)) return kExcluded;
  }
  if (normalCheck && normalPredicate && normalPredicate(ca.run, ca.chain, cb.chain)) return kExcluded;
  return la.outer && lb.outer ? kClosed : kOpen;
}

void ChainPairingSolver::BuildCandidates() {
  // A hole starts as its own group, numbered by its loop; an outer loop has -1 until a choice
  // joins it to a group.
  _loopGroups.assign(_loops.size(), -1);
  for (uint32_t i = 0; i < _loops.size(); ++i) {
    if (!_loops[i].outer) _loopGroups[i] = int32_t(i);
  }
  uint32_t runCount = 0;
  for (const Chain& chain : _chains) runCount = std::max(runCount, chain.run + 1);
  _runChains.assign(runCount, {});
  _loopChains.assign(_loops.size(), {});
  for (uint32_t i = 0; i < _chains.size(); ++i) {
    _runChains[_chains[i].run].push_back(i);
    _loopChains[_chains[i].loop].push_back(i);
  }
  _candidates.clear();
  _candidateStates.clear();
  for (uint32_t r = 0; r < runCount; ++r) {
    const std::vector<uint32_t>& items = _runChains[r];
    for (size_t i = 0; i < items.size(); ++i) {
      for (size_t j = i + 1; j < items.size(); ++j) {
        const uint32_t a = std::min(items[i], items[j]), b = std::max(items[i], items[j]);
        const int32_t state = RateCandidate(a, b);
        if (state == kExcluded) continue;
        _candidates.push_back(Pair{a, b});
        _candidateStates.push_back(state);
      }
    }
  }
  // Candidates between an outer loop and a hole first: they are the ones that start choices.
  if (_candidates.size() >= 2) {
    const auto frontType = [&](size_t c) {
      return _loops[_chains[_candidates[c].first].loop].outer != _loops[_chains[_candidates[c].second].loop].outer;
    };
    size_t front = 0, back = _candidates.size() - 1;
    // Partitions in place, swapping states along with candidates. Indices change here, so
    // _chainCandidates, which stores them, is filled afterwards. FirstOpenCandidate scans by
    // index, so this order also decides which choice comes first.
    while (front < back) {
      while (front < back && frontType(front)) ++front;
      while (front < back && !frontType(back)) --back;
      if (front >= back) break;
      std::swap(_candidates[front], _candidates[back]);
      std::swap(_candidateStates[front], _candidateStates[back]);
      ++front;
      --back;
    }
  }
  _chainCandidates.assign(_chains.size(), {});
  for (uint32_t c = 0; c < _candidates.size(); ++c) {
    _chainCandidates[_candidates[c].first].push_back(c);
    _chainCandidates[_candidates[c].second].push_back(c);
  }
}

void ChainPairingSolver::SetCandidateState(uint32_t candidate, int32_t state) {
  if (_candidateStates[candidate] == state) return;
  if (_stateUndoLog.size() <= size_t(_level)) _stateUndoLog.resize(size_t(_level) + 1);
  // Logged under the level of the choice in force; level 0 holds changes that depend on no choice.
  _stateUndoLog[_level].push_back(StateLogEntry{candidate, _candidateStates[candidate]});
  _candidateStates[candidate] = state;
}

void ChainPairingSolver::SetLoopGroup(uint32_t loop, int32_t group) {
  if (_loopGroups[loop] == group) return;
  if (_groupUndoLog.size() <= size_t(_level)) _groupUndoLog.resize(size_t(_level) + 1);
  _groupUndoLog[_level].push_back(GroupLogEntry{loop, _loopGroups[loop]});
  _loopGroups[loop] = group;
}

// Rolls back from the current level down to `level`, newest entry first, so a candidate logged
// twice ends at its earliest value: closed, then open, then excluded returns to closed. Gives the
// candidate chosen at `level`, or -1, and leaves _level for the caller to lower.
int64_t ChainPairingSolver::UndoLevel(int32_t level) {
  int64_t chosen = -1;
  for (int32_t b = _level; b >= level; --b) {
    if (size_t(b) < _stateUndoLog.size()) {
      std::vector<StateLogEntry>& entries = _stateUndoLog[b];
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (b == level && _candidateStates[it->candidate] == kChosen) chosen = it->candidate;
        _candidateStates[it->candidate] = it->previous;
      }
      entries.clear();
    }
    if (size_t(b) < _groupUndoLog.size()) {
      std::vector<GroupLogEntry>& entries = _groupUndoLog[b];
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) _loopGroups[it->loop] = it->previous;
      entries.clear();
    }
  }
  return chosen;
}

int64_t ChainPairingSolver::FirstOpenCandidate() const {
  for (uint32_t c = 0; c < _candidateStates.size(); ++c) {
    if (_candidateStates[c] == kOpen) return c;
  }
  return -1;
}

void ChainPairingSolver::OpenLoopCandidates(uint32_t loop) {
  for (const uint32_t chain : _loopChains[loop]) {
    for (const uint32_t c : _chainCandidates[chain]) {
      // Once a loop is partly sewn, its pairs with other outer loops may be chosen too, so sewing
      // can spread from the hole to further shells.
      if (_candidateStates[c] == kClosed) SetCandidateState(c, kOpen);
    }
  }
}

// Excludes closed candidates as well as open ones. A chosen one is a conflict and returns false;
// exclusions made before it was met stay until UndoLevel reverts them.
bool ChainPairingSolver::ExcludeOpenCandidatesOf(uint32_t chain, WorkList& work) {
  for (const uint32_t c : _chainCandidates[chain]) {
    const int32_t state = _candidateStates[c];
    if (state == kChosen) return false;
    if (state == kClosed || state == kOpen) {
      SetCandidateState(c, kExcluded);
      work.Insert(c);
    }
  }
  return true;
}

bool ChainPairingSolver::CloseOtherCandidates(uint32_t chain, WorkList& work) {
  bool chosen = false;
  for (const uint32_t c : _chainCandidates[chain]) {
    if (_candidateStates[c] == kOpen) {
      SetCandidateState(c, kExcluded);
      work.Insert(c);
    }
    chosen = chosen || _candidateStates[c] == kChosen;
  }
  const Loop& loop = _loops[_chains[chain].loop];
  if (!chosen && !loop.outer) return ExcludeOuterLoopCandidates(loop.shell, work);
  return true;
}

bool ChainPairingSolver::ExcludeChainCandidates(uint32_t chain, WorkList& work) {
  if (!ExcludeOpenCandidatesOf(chain, work)) return false;
  const Loop& loop = _loops[_chains[chain].loop];
  // A hole that cannot be filled bars its own shell's outer loop from sewing; if that loop already
  // has a chosen pair, the result is a conflict.
  if (!loop.outer) return ExcludeOuterLoopCandidates(loop.shell, work);
  return true;
}

bool ChainPairingSolver::ExcludeOuterLoopCandidates(uint32_t shell, WorkList& work) {
  for (uint32_t l = 0; l < _loops.size(); ++l) {
    if (!_loops[l].outer || _loops[l].shell != shell) continue;
    for (const uint32_t chain : _loopChains[l]) {
      if (!ExcludeOpenCandidatesOf(chain, work)) return false;
    }
    return true;
  }
  return true;
}

// A loop is sewn whole or not at all: when the chain has no candidate left, those of all chains in
// its loop go too. A chosen pair among them makes this false.
bool ChainPairingSolver::CheckChainStillPairable(uint32_t chain, WorkList& work) {
  for (const uint32_t c : _chainCandidates[chain]) {
    if (_candidateStates[c] != kExcluded) return true;
  }
  for (const uint32_t other : _loopChains[_chains[chain].loop]) {
    if (!ExcludeChainCandidates(other, work)) return false;
  }
  return true;
}

// Joins the loops of a chosen pair into one group and excludes pairs that would link it to another
// group. If outer loop 7 is paired with hole 2, it takes group 2, and its candidates with hole 5
// are excluded.
void ChainPairingSolver::MergeLoopGroups(uint32_t x, uint32_t y, WorkList& work) {
  const int32_t gx = _loopGroups[x], gy = _loopGroups[y];
  if (gx == gy) return;
  const int32_t group = gx != -1 ? gx : gy;
  if (gx == -1) {
    SetLoopGroup(x, gy);
  } else {
    SetLoopGroup(y, gx);
  }
  for (uint32_t l = 0; l < _loops.size(); ++l) {
    if (_loopGroups[l] != group) continue;
    for (const uint32_t chain : _loopChains[l]) {
      for (const uint32_t c : _chainCandidates[chain]) {
        if (_candidateStates[c] == kExcluded) continue;
        const int32_t g1 = _loopGroups[_chains[_candidates[c].first].loop];
        const int32_t g2 = _loopGroups[_chains[_candidates[c].second].loop];
        if (g1 != -1 && g2 != -1 && g1 != g2) {
          SetCandidateState(c, kExcluded);
          work.Insert(c);
        }
      }
    }
  }
  ForceGroupPartners(x, group, work);
  ForceGroupPartners(y, group, work);
}

// A chain that still has a candidate inside the group keeps the first such one and loses the rest.
// The kept one is not chosen here; it waits for a later pass of Solve.
void ChainPairingSolver::ForceGroupPartners(uint32_t loop, int32_t group, WorkList& work) {
  for (const uint32_t chain : _loopChains[loop]) {
    int64_t partner = -1;
    for (const uint32_t c : _chainCandidates[chain]) {
      if (_candidateStates[c] == kExcluded) continue;
      if (_loopGroups[_chains[OtherChain(c, chain)].loop] == group) {
        partner = c;
        break;
      }
    }
    if (partner < 0) continue;
    for (const uint32_t c : _chainCandidates[chain]) {
      if (int64_t(c) == partner) continue;
      if (_candidateStates[c] == kClosed || _candidateStates[c] == kOpen) {
        SetCandidateState(c, kExcluded);
        work.Insert(c);
      }
    }
  }
}

// Works in waves: both chains of an excluded candidate are checked again, and what that excludes
// forms the next wave. It ends because a candidate enters the list on becoming excluded, and no
// step here reopens one.
bool ChainPairingSolver::Propagate(WorkList& work) {
  WorkList fresh;
  while (!work.Empty()) {
    fresh.Clear();
    for (const uint32_t c : work.Items()) {
      if (!CheckChainStillPairable(_candidates[c].first, fresh)) return false;
      if (!CheckChainStillPairable(_candidates[c].second, fresh)) return false;
    }
    std::swap(work, fresh);
  }
  return true;
}

void ChainPairingSolver::Solve() {
  _chosenPairs.clear();
  _stateUndoLog.clear();
  _groupUndoLog.clear();
  _level = 0;
  BuildCandidates();

  WorkList work;
  std::set<uint32_t> holeShells;
  for (uint32_t l = 0; l < _loops.size(); ++l) {
    bool unpairable = false;
    // A loop with a chain that has no candidate at all cannot be sewn whole, so it is dropped
    // before the search.
    for (const uint32_t chain : _loopChains[l]) unpairable = unpairable || _chainCandidates[chain].empty();
    if (!unpairable) continue;
    for (const uint32_t chain : _loopChains[l]) {
      if (!ExcludeChainCandidates(chain, work)) break;
    }
    if (!_loops[l].outer) holeShells.insert(_loops[l].shell);
  }
  for (const uint32_t shell : holeShells) ExcludeOuterLoopCandidates(shell, work);
  if (!Propagate(work)) return;

  const uint64_t n = _candidates.size();
  const uint64_t repeats = std::max<uint64_t>(2, n * n);
  for (uint64_t repeat = 0; repeat < repeats; ++repeat) {
    work.Clear();
    const int64_t choice = FirstOpenCandidate();
    if (choice < 0) break;
    ++_level;
    const Pair pair = _candidates[choice];
    SetCandidateState(uint32_t(choice), kChosen);
    const uint32_t loopA = _chains[pair.first].loop, loopB = _chains[pair.second].loop;
    // Opening comes before CloseOtherCandidates, which excludes open candidates and passes over
    // closed ones; in the other order, rivals of the chosen pair could be opened afterwards.
    OpenLoopCandidates(loopA);
    OpenLoopCandidates(loopB);
    MergeLoopGroups(loopA, loopB, work);
    CloseOtherCandidates(pair.first, work);
    CloseOtherCandidates(pair.second, work);
    // A conflict undoes the latest choice and excludes it one level down, from where propagation
    // goes on (and may undo further choices).
    while (!Propagate(work)) {
      const int64_t undone = UndoLevel(_level);
      // Returning here leaves the chosen pairs empty, since they are collected after the search.
      if (_level == 0 || undone < 0) return;
      --_level;
      // Logged one level lower, the exclusion lasts as long as the earlier choices do. If
      // candidate 4 fails at level 3, it is excluded at level 2, and undoing level 2 makes it
      // available again.
      SetCandidateState(uint32_t(undone), kExcluded);
      work.Clear();
      work.Insert(uint32_t(undone));
    }
  }
  for (uint32_t c = 0; c < _candidates.size(); ++c) {
    if (_candidateStates[c] == kChosen) _chosenPairs.push_back(_candidates[c]);
  }
}

}  // namespace Meshvane
