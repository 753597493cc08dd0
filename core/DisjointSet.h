// Union-find with path compression and union by rank. On equal ranks the first element's root
// goes under the second's: callers that number sets by their roots rely on that order.
#pragma once

#include <cstdint>
#include <vector>

namespace Meshvane {

class DisjointSet {
 public:
  struct Node {
    uint64_t parent;
    uint32_t rank;
  };

  explicit DisjointSet(uint64_t count = 0) { Reset(count); }

  void Reset(uint64_t count) {
    _nodes.resize(count);
    for (uint64_t i = 0; i < count; ++i) _nodes[i] = Node{i, 0};
  }

  // Iterative two-pass compression: the same result as the recursive rule, without a stack
  // that deep chains could exhaust.
  uint64_t Find(uint64_t i) {
    uint64_t root = i;
    while (_nodes[root].parent != root) root = _nodes[root].parent;
    while (_nodes[i].parent != root) {
      const uint64_t next = _nodes[i].parent;
      _nodes[i].parent = root;
      i = next;
    }
    return root;
  }

  void Union(uint64_t a, uint64_t b) {
    const uint64_t ra = Find(a), rb = Find(b);
    if (ra == rb) return;
    if (_nodes[ra].rank < _nodes[rb].rank) {
      _nodes[ra].parent = rb;
    } else if (_nodes[ra].rank > _nodes[rb].rank) {
      _nodes[rb].parent = ra;
    } else {
      _nodes[ra].parent = rb;
      ++_nodes[rb].rank;
    }
  }

  uint64_t Size() const { return _nodes.size(); }
  const Node& GetNode(uint64_t i) const { return _nodes[i]; }

  // For every element, the lowest element of its set: the one that stands for the set when the
  // elements are indices and joining keeps the first.
  std::vector<uint32_t> LowestInSets() {
    const uint32_t count = uint32_t(_nodes.size());
    std::vector<uint32_t> lowestOfRoot(count, 0xffffffffu), lowest(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t& first = lowestOfRoot[Find(i)];
      if (first == 0xffffffffu) first = i;
      lowest[i] = first;
    }
    return lowest;
  }

 private:
  std::vector<Node> _nodes;
};

}  // namespace Meshvane
