/*
 * Sews texture shells together along matching border chains. MatchBorderChains groups each shell's
 * chains into loops, marks each loop as outer border or hole, and lets ChainPairingSolver choose
 * which chains belong together. For each chosen pair it snaps one chain's texture coordinates onto
 * the other, retires both chains and joins their shells. Shell ids are rewritten only after all
 * pairs are done, because the snapping still relies on the old ids to tell the two sides apart.
 */
#include "uv/BorderChainMatching.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/DisjointSet.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/ChainPairingSolver.h"
#include "uv/TexCoordShells.h"
#include "uv/UVTriangleQuadtree.h"

namespace Meshvane {

namespace {

// Moves a corner together with the corners of the same mesh vertex that share its shell and its
// old coordinate, so the shell does not tear there. The corner itself moves only through this
// loop, so vertexCorners must list it under its own vertex. If it already matches the target,
// nothing is written or recorded.
void MoveCorner(MeshvaneMesh& mesh, uint32_t corner, const MeshvaneVector2<float>& target, uint32_t texCoordSet,
                const std::vector<uint32_t>& shellIds, const IndexMultimap& vertexCorners, float tolerance,
                IndexSet* moved) {
  std::vector<MeshvaneVector2<float>>& texCoords = mesh.WedgeTexCoords[texCoordSet];
  // A copy, not a reference: the loop overwrites this very element and still has to compare later
  // siblings with the old value.
  const MeshvaneVector2<float> old = texCoords[corner];
  if (TexCoordsMatch(old, target, tolerance)) return;
  const uint32_t shell = shellIds[corner];
  for (const uint32_t sibling : vertexCorners.Values(mesh.WedgeIndices[corner])) {
    // A vertex on a seam carries several coordinates. Corners of another shell, or on the other
    // side of a seam within this shell, keep theirs.
    if (shellIds[sibling] != shell || !TexCoordsMatch(texCoords[sibling], old, tolerance)) continue;
    texCoords[sibling] = target;
    if (moved != nullptr) moved->Insert(sibling);
  }
}

}  // namespace

void MoveCornerTexCoord(MeshvaneMesh& mesh, uint32_t corner, const MeshvaneVector2<float>& target,
                        uint32_t texCoordSet, const std::vector<uint32_t>& shellIds,
                        const IndexMultimap& vertexCorners, float tolerance) {
  MoveCorner(mesh, corner, target, texCoordSet, shellIds, vertexCorners, tolerance, nullptr);
}

// Adds each corner written to moved, which is not cleared first, so one set can collect several
// moves.
void MoveCornerTexCoordTracked(MeshvaneMesh& mesh, uint32_t corner, const MeshvaneVector2<float>& target,
                               uint32_t texCoordSet, const std::vector<uint32_t>& shellIds,
                               const IndexMultimap& vertexCorners, float tolerance, IndexSet& moved) {
  MoveCorner(mesh, corner, target, texCoordSet, shellIds, vertexCorners, tolerance, &moved);
}

// Moves chain x onto chain y, pairing their entries by index; y supplies the targets. Only the
// shorter length is covered, so the tail of a longer chain stays put.
void SnapChainOntoChain(ChainRef x, ChainRef y, const std::vector<BorderRun>& runs, MeshvaneMesh& mesh,
                        uint32_t texCoordSet, const std::vector<uint32_t>& shellIds,
                        const IndexMultimap& vertexCorners, float tolerance) {
  const BorderChain& from = runs[x.run].chains[x.chain];
  const BorderChain& onto = runs[y.run].chains[y.chain];
  const size_t n = std::min(from.size(), onto.size());
  if (n == 0) return;
  const std::vector<MeshvaneVector2<float>>& texCoords = mesh.WedgeTexCoords[texCoordSet];
  // The first start point is moved separately and then each end point, so three pairs move four
  // points. Later start points get no call of their own, which relies on each pair starting where
  // the previous one ended.
  MoveCornerTexCoord(mesh, from[0].a, texCoords[onto[0].a], texCoordSet, shellIds, vertexCorners, tolerance);
  for (size_t k = 0; k < n; ++k) {
    MoveCornerTexCoord(mesh, from[k].b, texCoords[onto[k].b], texCoordSet, shellIds, vertexCorners, tolerance);
  }
}

// Returns how many shells were absorbed into another. shellIds, runs and index are updated to
// match, and the absorbing shells are added to changedShells.
uint32_t MatchBorderChains(MeshvaneMesh& mesh, IndexSet& changedShells, uint32_t texCoordSet,
                           std::vector<uint32_t>& shellIds, std::vector<BorderRun>& runs, ShellChainIndex& index,
                           const IndexMultimap& vertexCorners, float tolerance, bool restrictOuterLoops,
                           uint32_t smallShellLimit, bool normalCheck) {
  if (shellIds.empty()) return 0;
  // Shell ids index the tables below directly, so the size follows the highest id; an unused id
  // just gets empty entries.
  const uint32_t shellCount = *std::max_element(shellIds.begin(), shellIds.end()) + 1;
  const MeshvaneVector2<float>* texCoords = mesh.WedgeTexCoords[texCoordSet].data();

  // The loops of every shell, and whether each is an outer border (touching the texture
  // bounding rectangle of its shell's chains) or a hole.
  std::vector<std::vector<BorderLoop>> shellLoops(shellCount);
  ChainLoopMap chainLoops;
  for (uint32_t s = 0; s < shellCount; ++s) {
    FindShellBorderLoops(shellLoops[s], chainLoops, runs, index, s, mesh.WedgeIndices.data(), texCoords, tolerance);
  }
  std::vector<ChainPairingSolver::Loop> loops;
  std::vector<ChainPairingSolver::Chain> chains;
  for (uint32_t s = 0; s < shellCount; ++s) {
    UVRect rect = EmptyUVRect();
    for (const BorderLoop& loop : shellLoops[s]) {
      for (const ChainRef chain : loop) {
        for (const CornerPair& pair : runs[chain.run].chains[chain.chain]) {
          ExpandUVRect(rect, texCoords[pair.a]);
          ExpandUVRect(rect, texCoords[pair.b]);
        }
      }
    }
    // Being within tolerance of one side is enough, and a single such corner makes the whole loop
    // outer.
    const auto onRect = [&](uint32_t corner) {
      const MeshvaneVector2<float>& t = texCoords[corner];
      return std::fabs(t.x - rect.maxU) < tolerance || std::fabs(t.y - rect.maxV) < tolerance ||
             std::fabs(t.x - rect.minU) < tolerance || std::fabs(t.y - rect.minV) < tolerance;
    };
    for (const BorderLoop& loop : shellLoops[s]) {
      bool outer = false;
      for (const ChainRef chain : loop) {
        for (const CornerPair& pair : runs[chain.run].chains[chain.chain]) outer = outer || onRect(pair.a) || onRect(pair.b);
      }
      const uint32_t loopNode = uint32_t(loops.size());
      loops.push_back(ChainPairingSolver::Loop{s, outer ? 1u : 0u});
      for (const ChainRef chain : loop) {
        const BorderChain& pairs = runs[chain.run].chains[chain.chain];
        // The direction test below reads the first pair, so an empty chain has to be skipped. Its
        // loop keeps its entry.
        if (pairs.empty()) continue;
        // 1 when the first pair follows the corner order of its triangle. Corners 4 to 5 and 5 to
        // 3 give 1, while 5 to 4 gives 0, since (5 + 1) % 3 is 0 and 4 % 3 is 1.
        const uint32_t forward = (pairs[0].a + 1) % 3 == pairs[0].b % 3 ? 1u : 0u;
        chains.push_back(ChainPairingSolver::Chain{chain.run, chain.chain, loopNode, forward});
      }
    }
  }

  ChainPairingSolver solver(loops, chains);
  solver.restrictOuterLoops = restrictOuterLoops ? 1 : 0;
  // Clamped before the cast so that a very large limit does not turn negative.
  solver.smallShellLimit = int32_t(std::min<uint32_t>(smallShellLimit, INT32_MAX));
  solver.normalCheck = normalCheck ? 1 : 0;
  solver.normalPredicate = [&](uint32_t run, uint32_t a, uint32_t b) {
    return ChainNormalsDiffer(run, a, b, runs, mesh, tolerance);
  };
  solver.shellFaceCounts.assign(shellCount, 0);
  // Three consecutive corners form a face, counted once under the shell of its first corner.
  for (size_t k = 0; k + 2 < shellIds.size(); k += 3) ++solver.shellFaceCounts[shellIds[k]];
  solver.Solve();

  DisjointSet groups(shellCount);
  std::vector<uint8_t> sewn(shellCount, 0);
  for (const ChainPairingSolver::Pair& pair : solver.GetChosenPairs()) {
    ChainPairingSolver::Chain x = chains[pair.first], y = chains[pair.second];
    // The outer side moves onto the hole; of two outer sides the later loop moves.
    const bool xOuter = loops[x.loop].outer != 0, yOuter = loops[y.loop].outer != 0;
    // From here on x is the side that moves. A hole paired with an outer chain is swapped so that
    // the outer one moves; for outer loops 2 and 5, loop 5 moves. Two holes keep the solver's
    // order.
    if ((!xOuter && yOuter) || (xOuter && yOuter && y.loop > x.loop)) std::swap(x, y);
    SnapChainOntoChain(ChainRef{x.run, x.chain}, ChainRef{y.run, y.chain}, runs, mesh, texCoordSet, shellIds,
                       vertexCorners, tolerance);
    for (const ChainPairingSolver::Chain& side : {x, y}) {
      BorderRun& run = runs[side.run];
      // The slot is emptied but not removed, because the remaining pairs address chains by their
      // position in the run.
      run.chainShells[side.chain] = kRetiredChainShell;
      run.chains[side.chain].clear();
      run.chainOpen[side.chain] = false;
      if (loops[side.loop].outer) sewn[loops[side.loop].shell] = 1;
    }
    groups.Union(loops[x.loop].shell, loops[y.loop].shell);
  }

  // A shell whose outer loop was not sewn represents its group, the highest such id winning. If
  // shell 0 is sewn into a hole of shell 2, only shell 0 is marked sewn, so shell 2 stands for
  // both.
  std::vector<uint32_t> representative(shellCount, kNoIndex);
  for (uint32_t i = 0; i < shellCount; ++i) {
    if (!sewn[i]) representative[groups.Find(i)] = i;
  }
  // A group whose every shell had its outer loop sewn (islands sewn only to each other) takes its
  // lowest shell.
  for (uint32_t i = 0; i < shellCount; ++i) {
    uint32_t& groupRepresentative = representative[groups.Find(i)];
    if (groupRepresentative == kNoIndex) groupRepresentative = i;
  }
  uint32_t merged = 0;
  std::vector<uint32_t> shellRepresentative(shellCount);
  for (uint32_t j = 0; j < shellCount; ++j) {
    const uint32_t r = representative[groups.Find(j)];
    shellRepresentative[j] = r;
    // A shell that represents itself keeps its id and index entry; this includes each shell that
    // was paired with no other.
    if (r == j) continue;
    ++merged;
    changedShells.Insert(r);
    index.EraseKey(j);
  }
  // One lookup is enough because a representative maps to itself. The ids are not renumbered, so
  // absorbed shells leave gaps.
  for (uint32_t& id : shellIds) id = shellRepresentative[id];
  return merged;
}

}  // namespace Meshvane
