// Where UV shells end: the mesh's border and texture-seam edges cut into runs between break
// vertices, each run holding one chain of corner pairs per shell side, and the closed loops that a
// shell's chains form.
//
// A run starts at a break vertex (a vertex where a seam closes, where the border does not simply
// pass through, or where more than two shells meet), or at the first vertex of a closed border
// without break vertices, and stops at the next break vertex. Chains of the two sides of one run
// face each other across the cut; the stitching steps sew them together.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Meshvane.h"
#include "core/Hash.h"
#include "mesh/MeshTopologyTypes.h"

namespace Meshvane {

class MeshvaneMesh;

// Two corners of one face: the face edge from a's vertex to b's vertex, in the walking direction.
struct CornerPair {
  uint32_t a, b;
};

// Consecutive pairs share the vertex between them (b of one and a of the next lie on one vertex
// with matching texture coordinates).
using BorderChain = std::vector<CornerPair>;

// The chain shell of a retired chain.
constexpr uint32_t kRetiredChainShell = 0xffffffffu;

struct BorderRun {
  std::vector<BorderChain> chains;    // one per side of the run
  std::vector<uint32_t> chainShells;  // the shell of each chain's faces
  std::vector<bool> chainOpen;        // true until a stitching step closes the chain
};

struct ChainRef {
  uint32_t run, chain;
  bool operator==(const ChainRef& o) const { return run == o.run && chain == o.chain; }
};

// Shell identifier to the chains bounding it, each shell's chains in the order they were added.
class ShellChainIndex {
 public:
  // For every run in order and every chain in order, keyed by the chain's shell.
  void Build(const std::vector<BorderRun>& runs);
  void Clear() { _chains.clear(); }
  void Add(uint32_t shell, ChainRef chain) { _chains[shell].push_back(chain); }
  // The shell's chains (empty for a shell without any).
  const std::vector<ChainRef>& Values(uint32_t shell) const;
  void EraseKey(uint32_t shell) { _chains.erase(shell); }
  // Replaces the shell's chains (an empty list removes the key).
  void Assign(uint32_t shell, std::vector<ChainRef> chains);
  // Removes one entry; false when it was not listed.
  bool Erase(uint32_t shell, ChainRef chain);
  // Removes every entry whose chain has no pairs.
  void EraseEmptyChains(const std::vector<BorderRun>& runs);

 private:
  std::unordered_map<uint32_t, std::vector<ChainRef>, IndexHasher> _chains;
};

// The corners a re-flattening holds fixed along a shell's border: of every chain the index lists for
// the shell, the first corner of each pair and the second corner of its last pair (those in
// `excluded`, when given, are left out).
void AddShellChainCorners(const ShellChainIndex& index, const std::vector<BorderRun>& runs, uint32_t shell,
                          IndexSet& corners, const IndexSet* excluded = nullptr);

// A closed sequence of chains of one shell.
using BorderLoop = std::vector<ChainRef>;

// (run << 32 | chain) to (shell, loop) of the loop that holds the chain.
using ChainLoopMap = std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>, IndexHasher>;

inline uint64_t ChainKey(ChainRef chain) { return (uint64_t(chain.run) << 32) | chain.chain; }

// Replaces the runs by those of the mesh's border and seam edges of the texture-coordinate set,
// from the per-corner shell identifiers and the vertex-to-corners map (GetVertexWedgeMap).
void BuildBorderRuns(std::vector<BorderRun>& runs, const MeshvaneMesh& mesh, uint32_t texCoordSet,
                     const IndexMultimap& vertexCorners, const std::vector<uint32_t>& shellIds, float tolerance);

// For each corner of g (map order) and each corner of f in the same face, the pair (g's corner,
// f's corner); true when there is one.
bool FindEdgeCornerPairs(uint32_t g, uint32_t f, const IndexMultimap& vertexCorners, std::vector<CornerPair>& pairs);

// True when chains i and j of the run differ in length, or when the normals of their k-th first
// corners or k-th second corners differ by more than the tolerance in a component. A mesh without
// one normal per corner has no normal seams: false.
bool ChainNormalsDiffer(uint32_t run, uint32_t i, uint32_t j, const std::vector<BorderRun>& runs,
                        const MeshvaneMesh& mesh, float tolerance);

// The loops of one shell's chains: the chains are edges of a graph whose nodes are (vertex,
// texture coordinate) within the tolerance, and each independent cycle found by a breadth-first
// search gives one loop. Every chain of a loop is entered into chainLoops. Always true.
bool FindShellBorderLoops(std::vector<BorderLoop>& loops, ChainLoopMap& chainLoops, const std::vector<BorderRun>& runs,
                          const ShellChainIndex& index, uint32_t shell, const uint32_t* wedgeIndices,
                          const MeshvaneVector2<float>* texCoords, float tolerance);

}  // namespace Meshvane
