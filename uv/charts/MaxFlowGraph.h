// Minimum s-t cut of a capacitated graph by augmenting paths with two search trees, one grown from
// each terminal, which are kept between augmentations and repaired by orphan adoption (Boykov and
// Kolmogorov, "An experimental comparison of min-cut/max-flow algorithms for energy minimization
// in vision", 2004). The boundary refinement of split charts builds one graph per pair of
// neighbouring sub-charts, one node per movable face, and reads back which faces end on the
// source side.
//
// Capacities are floats. Terminal links are folded into one signed value per node: positive is a
// link from the source, negative a link to the sink. Arcs come in pairs, arc a and arc a ^ 1 being
// the two directions of one edge. Bottlenecks are taken with min and subtracted, so the saturated
// residual becomes exactly 0; the "exactly 0" tests below rely on that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Meshvane {

// Parent links of the search trees: the two terminals and "none".
constexpr int32_t kFlowSourceTerminal = -11;
constexpr int32_t kFlowSinkTerminal = -10;
constexpr int32_t kFlowNone = -20;

// Search-tree membership of a node.
constexpr int32_t kFlowFree = 0;
constexpr int32_t kFlowSourceTree = 1;
constexpr int32_t kFlowSinkTree = 2;

struct FlowNode {
  // Terminal capacity as set by the caller and what remains of it (same sign convention).
  float capacity = 0.0f;
  float residual = 0.0f;
  // The node's arcs, in insertion order, are arcList[firstArc .. firstArc + arcCount); laid out
  // when the solve starts.
  uint32_t firstArc = 0;
  uint32_t arcCount = 0;
  // Parent in its tree (a node, or one of the terminal / none codes) and the arc to it: for
  // source-tree nodes the arc from the parent to the node, for sink-tree nodes the arc from the
  // node to the parent.
  int32_t parent = kFlowNone;
  int32_t parentArc = kFlowNone;
  int32_t tree = kFlowFree;
  // Arcs to the terminal along parents (1 for a node linked to its terminal, 0 when free).
  int32_t distance = 0;
};

struct FlowArc {
  float capacity = 0.0f;
  float residual = 0.0f;
  int32_t tail = 0;
  int32_t head = 0;
};

class MaxFlowGraph {
 public:
  // Discards all nodes and arcs and creates n free nodes without terminal links. Storage is kept
  // for reuse: a graph reset for a smaller problem allocates nothing. False when memory runs out.
  bool Reset(uint32_t n);
  // Appends the arc i -> j with capacity forward and the arc j -> i with capacity backward.
  void AddEdge(uint32_t i, uint32_t j, float forward, float backward);
  // Terminal capacity of a node (positive: from the source; negative: to the sink), replacing the
  // earlier value.
  void SetTerminal(uint32_t node, float value) {
    nodes[node].capacity = value;
    nodes[node].residual = value;
  }
  // Pushes the maximum flow; afterwards a node is on the source side when it is in the source tree.
  void Solve();
  bool IsSourceSide(uint32_t node) const { return nodes[node].tree == kFlowSourceTree; }

  // The steps of Solve.
  void InitSearchTrees();
  bool GrowTrees();
  void TracePath(int32_t a, int32_t b, int32_t arc);
  void Augment();
  void AdoptOrphans();

  // Numbering help for the caller: the next node number; reset to 0 with the graph.
  int32_t nodeCounter = 0;
  // Total flow pushed.
  float flow = 0.0f;
  // End nodes of the current augmenting path (the nodes linked to the terminals).
  int32_t sourceRoot = kFlowNone;
  int32_t sinkRoot = kFlowNone;
  std::vector<uint32_t> path;
  std::vector<FlowNode> nodes;
  std::vector<FlowArc> arcs;
  // Arc indices grouped by tail node (see FlowNode::firstArc).
  std::vector<uint32_t> arcList;

 private:
  // A first-in first-out queue of node indices over one array; the consumed front is dropped when
  // it makes up most of the array.
  class NodeQueue {
   public:
    void Clear() {
      _items.clear();
      _head = 0;
    }
    bool IsEmpty() const { return _head == _items.size(); }
    void Push(uint32_t node);
    uint32_t Pop() { return _items[_head++]; }

   private:
    std::vector<uint32_t> _items;
    size_t _head = 0;
  };

  void LayOutArcs();
  void MakeOrphan(int32_t node);
  // Whether following parents from node reaches a terminal without meeting a node without parent.
  bool ReachesTerminal(int32_t node) const;

  NodeQueue _active;
  NodeQueue _orphans;
};

}  // namespace Meshvane
