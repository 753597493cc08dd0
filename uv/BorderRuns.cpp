/*
 * Turns per-corner texture coordinates and shell identifiers into border runs, then answers
 * questions about the chains in them. BuildBorderRuns collects the unmatched face edges in a
 * HalfEdgeMap, marks break vertices and walks the edges breadth-first, using them up as they join
 * runs. ShellChainIndex::Build then lists the chains by shell, and FindShellBorderLoops and
 * AddShellChainCorners read them through that index. A ChainRef is a position, so an index fits
 * only the run vector it was built from, and rebuilding the runs calls for a new Build.
 */
#include "uv/BorderRuns.h"

#include <algorithm>
#include <deque>
#include <set>

#include "mesh/MeshvaneMesh.h"
#include "uv/TexCoordShells.h"

namespace Meshvane {

namespace {

// Both directions of an edge give one key: (7, 3) and (3, 7) have 3 in the high half and 7 in the
// low half. BuildBorderRuns unpacks the vertices again by shifting.
uint64_t EdgeKey(uint32_t g, uint32_t f) { return (uint64_t(std::min(g, f)) << 32) | std::max(g, f); }

// The border half-edges of step 2, under the undirected edge (smaller vertex first), with the keys
// in the order they were first used.
class HalfEdgeMap {
 public:
  void Insert(uint64_t key, CornerPair pair) {
    auto [it, inserted] = _pairs.try_emplace(key);
    if (inserted) _order.push_back(key);
    it->second.push_back(pair);
    // Counts pairs, not keys, and is not lowered by Remove: the walk uses the total as a bound for
    // its loops.
    ++_count;
  }
  const std::vector<CornerPair>* Find(uint64_t key) const {
    const auto it = _pairs.find(key);
    return it != _pairs.end() ? &it->second : nullptr;
  }
  void Remove(uint64_t key) { _pairs.erase(key); }
  bool Empty() const { return _pairs.empty(); }
  uint64_t Count() const { return _count; }
  // The first remaining key in insertion order; the map must not be empty.
  uint64_t FirstKey() {
    while (_pairs.count(_order[_next]) == 0) ++_next;
    return _order[_next];
  }

 private:
  std::unordered_map<uint64_t, std::vector<CornerPair>, IndexHasher> _pairs;
  std::vector<uint64_t> _order;
  size_t _next = 0;
  uint64_t _count = 0;
};

const std::vector<ChainRef> kNoChains;

}  // namespace

void ShellChainIndex::Build(const std::vector<BorderRun>& runs) {
  _chains.clear();
  for (uint32_t r = 0; r < runs.size(); ++r) {
    for (uint32_t c = 0; c < runs[r].chains.size(); ++c) Add(runs[r].chainShells[c], ChainRef{r, c});
  }
}

const std::vector<ChainRef>& ShellChainIndex::Values(uint32_t shell) const {
  const auto it = _chains.find(shell);
  return it != _chains.end() ? it->second : kNoChains;
}

void ShellChainIndex::Assign(uint32_t shell, std::vector<ChainRef> chains) {
  // Together with Erase and EraseEmptyChains this keeps empty lists out of the map, so a listed
  // shell has at least one chain.
  if (chains.empty()) {
    _chains.erase(shell);
  } else {
    _chains[shell] = std::move(chains);
  }
}

bool ShellChainIndex::Erase(uint32_t shell, ChainRef chain) {
  const auto it = _chains.find(shell);
  if (it == _chains.end()) return false;
  std::vector<ChainRef>& chains = it->second;
  const auto found = std::find(chains.begin(), chains.end(), chain);
  if (found == chains.end()) return false;
  chains.erase(found);
  if (chains.empty()) _chains.erase(it);
  return true;
}

void ShellChainIndex::EraseEmptyChains(const std::vector<BorderRun>& runs) {
  for (auto it = _chains.begin(); it != _chains.end();) {
    std::vector<ChainRef>& chains = it->second;
    chains.erase(std::remove_if(chains.begin(), chains.end(),
                                [&](ChainRef c) { return runs[c.run].chains[c.chain].empty(); }),
                 chains.end());
    it = chains.empty() ? _chains.erase(it) : std::next(it);
  }
}

void AddShellChainCorners(const ShellChainIndex& index, const std::vector<BorderRun>& runs, uint32_t shell,
                          IndexSet& corners, const IndexSet* excluded) {
  const auto add = [&](uint32_t corner) {
    if (excluded == nullptr || !excluded->Contains(corner)) corners.Insert(corner);
  };
  for (const ChainRef chain : index.Values(shell)) {
    const BorderChain& pairs = runs[chain.run].chains[chain.chain];
    if (pairs.empty()) continue;
    for (const CornerPair& pair : pairs) add(pair.a);
    // The b of an inner pair shares its vertex and texture coordinate with the next a, so just the
    // chain's end is missing: pairs (0, 1), (5, 3) add corners 0, 5 and 3.
    add(pairs.back().b);
  }
}

bool FindEdgeCornerPairs(uint32_t g, uint32_t f, const IndexMultimap& vertexCorners, std::vector<CornerPair>& pairs) {
  pairs.clear();
  for (const uint32_t cg : vertexCorners.Values(g)) {
    for (const uint32_t cf : vertexCorners.Values(f)) {
      // Corners 3k to 3k + 2 belong to face k, so 4 and 5 pair up in face 1 while 5 and 6 do not.
      // An edge inside a manifold surface yields two pairs, an edge on its rim one.
      if (cf / 3 == cg / 3) pairs.push_back(CornerPair{cg, cf});
    }
  }
  return !pairs.empty();
}

bool ChainNormalsDiffer(uint32_t run, uint32_t i, uint32_t j, const std::vector<BorderRun>& runs,
                        const MeshvaneMesh& mesh, float tolerance) {
  const BorderChain& first = runs[run].chains[i];
  const BorderChain& second = runs[run].chains[j];
  // This test comes before the one for missing normals, so chains of unequal length count as
  // different on any mesh.
  if (first.size() != second.size()) return true;
  const std::vector<MeshvaneVector3<float>>& normals = mesh.WedgeNormals;
  if (normals.size() < mesh.GetWedgeCount()) return false;
  for (size_t k = 0; k < first.size(); ++k) {
    if (!ArePositionsEqual(normals[first[k].a], normals[second[k].a], tolerance) ||
        !ArePositionsEqual(normals[first[k].b], normals[second[k].b], tolerance)) {
      return true;
    }
  }
  return false;
}

void BuildBorderRuns(std::vector<BorderRun>& runs, const MeshvaneMesh& mesh, uint32_t texCoordSet,
                     const IndexMultimap& vertexCorners, const std::vector<uint32_t>& shellIds, float tolerance) {
  runs.clear();
  const uint32_t vertexCount = mesh.GetVertexCount();
  const MeshvaneVector2<float>* texCoords = mesh.WedgeTexCoords[texCoordSet].data();
  IndexMultimap neighbors;
  mesh.GetVertexNeighborMap(neighbors);

  // Step 2: border half-edges, per-vertex border counts and the ends of seams that close.
  std::vector<uint32_t> borderCount(vertexCount, 0);
  std::set<uint32_t> breakVertices;
  HalfEdgeMap halfEdges;
  std::vector<CornerPair> pairs;
  std::vector<uint8_t> continuous;
  for (const auto [g, f] : neighbors) {
    // Handles an undirected edge from its smaller vertex, so a in the stored pairs lies on that
    // vertex; the walk relies on this to orient them.
    if (g >= f) continue;
    FindEdgeCornerPairs(g, f, vertexCorners, pairs);
    const size_t n = pairs.size();
    bool border = n == 1;
    continuous.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      // Compares the edge's faces two by two. Coordinates that agree at both ends within one shell
      // make the two faces continuous, and neither yields a half-edge. Agreement at one end alone
      // means the seam closes there: g becomes a break vertex when the coordinates match at g and
      // split at f.
      for (size_t j = i + 1; j < n; ++j) {
        if (shellIds[pairs[i].a] != shellIds[pairs[j].a]) {
          border = true;
          continue;
        }
        const bool gMatches = CornerTexCoordsMatch(pairs[i].a, pairs[j].a, texCoords, tolerance);
        const bool fMatches = CornerTexCoordsMatch(pairs[i].b, pairs[j].b, texCoords, tolerance);
        if (gMatches && fMatches) {
          continuous[i] = continuous[j] = 1;
          continue;
        }
        border = true;
        if (gMatches != fMatches) breakVertices.insert(gMatches ? g : f);
      }
    }
    for (size_t i = 0; i < n; ++i) {
      // A seam between two faces puts two pairs under one key, which later go to the two chains of
      // a run.
      if (!continuous[i]) halfEdges.Insert(EdgeKey(g, f), pairs[i]);
    }
    if (border) {
      ++borderCount[g];
      ++borderCount[f];
    }
  }
  if (halfEdges.Empty()) return;

  // Step 4: break vertices.
  std::vector<uint32_t> shells;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    // Counts edges, not faces: a border passing through contributes two, so 1 marks an end and 3
    // or more a junction. A vertex with 0 or 2 can still become a break through the shell test
    // below.
    if (borderCount[v] != 0 && borderCount[v] != 2) {
      breakVertices.insert(v);
      continue;
    }
    shells.clear();
    for (const uint32_t corner : vertexCorners.Values(v)) {
      if (std::find(shells.begin(), shells.end(), shellIds[corner]) == shells.end()) shells.push_back(shellIds[corner]);
    }
    if (shells.size() > 2) breakVertices.insert(v);
  }

  // Step 5: walk the runs.
  const uint64_t halfEdgeCount = halfEdges.Count();
  std::vector<uint8_t> visited(vertexCount, 0);
  std::vector<uint32_t> vertexRun(vertexCount, kNoIndex);
  std::set<uint32_t> started;
  auto nextBreak = breakVertices.begin();
  const auto isBreak = [&](uint32_t v) { return breakVertices.count(v) != 0; };
  const auto newChain = [&](BorderRun& run, CornerPair pair) {
    run.chains.push_back(BorderChain{pair});
    run.chainShells.push_back(shellIds[pair.a]);
    run.chainOpen.push_back(true);
  };
  std::vector<uint32_t> frontier, nextFrontier;
  for (uint64_t repeat = 0; repeat < halfEdgeCount; ++repeat) {
    while (nextBreak != breakVertices.end() && started.count(*nextBreak) != 0) ++nextBreak;
    if (nextBreak == breakVertices.end() && halfEdges.Empty()) break;
    frontier.clear();
    if (nextBreak != breakVertices.end()) {
      started.insert(*nextBreak);
      frontier.push_back(*nextBreak);
    } else {
      const uint64_t key = halfEdges.FirstKey();
      const uint32_t g = uint32_t(key >> 32), f = uint32_t(key);
      // The start of a closed border becomes a break vertex so that the walk ends on coming back
      // to it. It is not marked visited, since the closing edge would then be skipped. On a border
      // 2-5-9, edge 2-5 opens the run and the walk goes from 5 to 9 and back to 2.
      breakVertices.insert(g);
      started.insert(g);
      runs.emplace_back();
      for (const CornerPair& pair : *halfEdges.Find(key)) newChain(runs.back(), pair);
      vertexRun[f] = uint32_t(runs.size() - 1);
      frontier.push_back(f);
      halfEdges.Remove(key);
    }
    for (uint64_t step = 0; step < halfEdgeCount && !frontier.empty(); ++step) {
      nextFrontier.clear();
      for (const uint32_t x : frontier) {
        visited[x] = 1;
        const bool fromBreak = isBreak(x);
        for (const uint32_t y : neighbors.Values(x)) {
          if (visited[y]) continue;
          const uint64_t key = EdgeKey(x, y);
          const std::vector<CornerPair>* edgePairs = halfEdges.Find(key);
          if (edgePairs == nullptr) continue;
          const bool toBreak = isBreak(y);
          // A break vertex receives its edge but is not walked through; the other tests keep a
          // vertex from entering the frontier twice when two walks meet at it.
          if (!toBreak && std::find(frontier.begin(), frontier.end(), y) == frontier.end() &&
              std::find(nextFrontier.begin(), nextFrontier.end(), y) == nextFrontier.end()) {
            nextFrontier.push_back(y);
          }
          uint32_t runIndex = vertexRun[x];
          // An edge leaving a break vertex starts its own run, because several runs may meet there
          // and vertexRun has room for one.
          if (fromBreak || runIndex == kNoIndex) {
            runs.emplace_back();
            runIndex = uint32_t(runs.size() - 1);
          }
          const bool isNewRun = runs[runIndex].chains.empty();
          if (!toBreak) vertexRun[y] = runIndex;
          // Taken after the emplace_back above, which can move the runs and would leave an earlier
          // reference dangling.
          BorderRun& run = runs[runIndex];
          for (CornerPair pair : *edgePairs) {
            // Stored pairs run from the smaller vertex; orient them from x to y.
            if (x > y) std::swap(pair.a, pair.b);
            // The first edge fixes the run's chains, one for each face side; later edges extend
            // them.
            if (isNewRun) {
              newChain(run, pair);
              continue;
            }
            const uint32_t shell = shellIds[pair.a];
            for (size_t c = 0; c < run.chains.size(); ++c) {
              const CornerPair& last = run.chains[c].back();
              // The shell alone cannot tell apart the two sides of a seam inside one shell; the
              // texture coordinate does. The vertex test also stops a second pair of this edge
              // from joining a chain just extended, whose end already lies on y.
              if (run.chainShells[c] == shell && mesh.WedgeIndices[last.b] == mesh.WedgeIndices[pair.a] &&
                  CornerTexCoordsMatch(last.b, pair.a, texCoords, tolerance)) {
                run.chains[c].push_back(pair);
                break;
              }
            }
          }
          // edgePairs points into the map, so the key is removed after its pairs have been read.
          halfEdges.Remove(key);
        }
      }
      frontier.swap(nextFrontier);
    }
  }
}

bool FindShellBorderLoops(std::vector<BorderLoop>& loops, ChainLoopMap& chainLoops, const std::vector<BorderRun>& runs,
                          const ShellChainIndex& index, uint32_t shell, const uint32_t* wedgeIndices,
                          const MeshvaneVector2<float>* texCoords, float tolerance) {
  loops.clear();
  struct Node {
    uint32_t vertex;
    MeshvaneVector2<float> texCoord;
  };
  struct Edge {
    ChainRef chain;
    uint32_t start, end;
  };
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::unordered_map<uint32_t, std::vector<uint32_t>, IndexHasher> vertexNodes;
  std::vector<std::vector<uint32_t>> nodeEdges;
  const auto findChainNode = [&](uint32_t corner) {
    const uint32_t vertex = wedgeIndices[corner];
    std::vector<uint32_t>& candidates = vertexNodes[vertex];
    // The vertex is part of the node, so two vertices sharing a texture coordinate stay apart,
    // while one vertex on a seam can own several nodes. The first node within the tolerance wins.
    for (const uint32_t node : candidates) {
      if (TexCoordsMatch(nodes[node].texCoord, texCoords[corner], tolerance)) return node;
    }
    nodes.push_back(Node{vertex, texCoords[corner]});
    nodeEdges.emplace_back();
    candidates.push_back(uint32_t(nodes.size() - 1));
    return uint32_t(nodes.size() - 1);
  };
  for (const ChainRef chain : index.Values(shell)) {
    const BorderChain& pairs = runs[chain.run].chains[chain.chain];
    if (pairs.empty()) continue;
    const uint32_t start = findChainNode(pairs.front().a);
    const uint32_t end = findChainNode(pairs.back().b);
    edges.push_back(Edge{chain, start, end});
    nodeEdges[start].push_back(uint32_t(edges.size() - 1));
    nodeEdges[end].push_back(uint32_t(edges.size() - 1));
  }

  const uint32_t nodeCount = uint32_t(nodes.size());
  constexpr int64_t kNone = -1;
  std::vector<int64_t> parentEdge(nodeCount, kNone), pathMark(nodeCount, kNone);
  std::vector<uint8_t> edgeVisited(edges.size(), 0);
  const auto otherEnd = [&](uint32_t edge, uint32_t node) {
    return edges[edge].start == node ? edges[edge].end : edges[edge].start;
  };
  std::deque<uint32_t> queue;
  for (uint32_t root = 0; root < nodeCount; ++root) {
    if (parentEdge[root] != kNone) continue;
    queue.assign(1, root);
    for (uint32_t popped = 0; !queue.empty() && popped <= nodeCount; ++popped) {
      const uint32_t x = queue.front();
      queue.pop_front();
      for (const uint32_t e : nodeEdges[x]) {
        // A chain is listed at both its nodes, and twice at one node when it closes on itself; the
        // mark makes it count once. The root's chains are all marked before another node is
        // popped, so the root gets no parent edge.
        if (edgeVisited[e]) continue;
        edgeVisited[e] = 1;
        const uint32_t y = otherEnd(e, x);
        if (parentEdge[y] == kNone && y != x) {
          parentEdge[y] = e;
          queue.push_back(y);
          continue;
        }
        // The chain reaches a node already in the tree, or its own start, and so closes a cycle.
        // With chains r-s, r-t and s-t and root r, s-t comes last: the path s, r is marked, t
        // climbs by r-t to the marked r, then s climbs by r-s, giving the loop s-t, r-t, r-s.
        const int64_t loop = int64_t(loops.size());
        loops.emplace_back();
        BorderLoop& chains = loops.back();
        chains.push_back(edges[e].chain);
        for (uint32_t z = x, steps = 0;; z = otherEnd(uint32_t(parentEdge[z]), z), ++steps) {
          pathMark[z] = loop;
          if (parentEdge[z] == kNone || steps > nodeCount) break;
        }
        uint32_t meeting = y;
        for (uint32_t steps = 0; pathMark[meeting] != loop && parentEdge[meeting] != kNone && steps < nodeCount;
             ++steps) {
          chains.push_back(edges[parentEdge[meeting]].chain);
          meeting = otherEnd(uint32_t(parentEdge[meeting]), meeting);
        }
        for (uint32_t z = x, steps = 0; z != meeting && parentEdge[z] != kNone && steps < nodeCount; ++steps) {
          chains.push_back(edges[parentEdge[z]].chain);
          z = otherEnd(uint32_t(parentEdge[z]), z);
        }
      }
    }
  }
  for (uint32_t loop = 0; loop < loops.size(); ++loop) {
    // A chain shared by two loops keeps the later one. Entries of other shells stay, as chainLoops
    // is not cleared here.
    for (const ChainRef chain : loops[loop]) chainLoops[ChainKey(chain)] = {shell, loop};
  }
  return true;
}

}  // namespace Meshvane
