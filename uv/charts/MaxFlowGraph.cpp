/*
 * Divides a graph's nodes between a source and a sink by pushing flow until no route with spare
 * capacity joins the two. After Reset the caller adds edges and terminal values; Solve then groups
 * the arcs by tail and repeats growth, augmentation and adoption. Growth leaves a route in path,
 * sourceRoot and sinkRoot, augmentation uses up capacity along it and queues the nodes it cuts
 * off, and adoption reattaches or frees them. That queue must be empty before growth resumes,
 * because tracing a route relies on unbroken parent chains.
 */
#include "uv/charts/MaxFlowGraph.h"

#include <algorithm>
#include <new>

namespace Meshvane {

void MaxFlowGraph::NodeQueue::Push(uint32_t node) {
  // Waiting until over half the array is consumed means fewer entries are moved than were popped.
  // With _head 5000 and 9000 items, 10000 exceeds 9000 and the remaining 4000 move to the front;
  // with _head 4500 nothing moves.
  if (_head > 4096 && 2 * _head > _items.size()) {
    _items.erase(_items.begin(), _items.begin() + static_cast<std::ptrdiff_t>(_head));
    _head = 0;
  }
  _items.push_back(node);
}

bool MaxFlowGraph::Reset(uint32_t n) {
  try {
    nodes.assign(n, FlowNode{});
    arcs.clear();
    // A face graph has at most three neighbours per node, each edge added from both sides.
    arcs.reserve(12 * static_cast<size_t>(n));
    path.clear();
    _active.Clear();
    _orphans.Clear();
  } catch (const std::bad_alloc&) {
    return false;
  }
  nodeCounter = 0;
  flow = 0.0f;
  sourceRoot = sinkRoot = kFlowNone;
  return true;
}

void MaxFlowGraph::AddEdge(uint32_t i, uint32_t j, float forward, float backward) {
  const int32_t a = static_cast<int32_t>(i), b = static_cast<int32_t>(j);
  // The two pushes must stay adjacent: each pair then starts at an even index, so 4 ^ 1 = 5 and 5
  // ^ 1 = 4 find the reverse arcs.
  arcs.push_back({forward, forward, a, b});
  arcs.push_back({backward, backward, b, a});
}

void MaxFlowGraph::LayOutArcs() {
  // A stable counting sort of the arcs by tail: each node's arcs stay in insertion order.
  for (FlowNode& node : nodes) node.arcCount = 0;
  for (const FlowArc& arc : arcs) ++nodes[arc.tail].arcCount;
  uint32_t offset = 0;
  for (FlowNode& node : nodes) {
    node.firstArc = offset;
    offset += node.arcCount;
    // The count restarts as a write cursor and is back at its full value after the last loop.
    // AddEdge(0, 1) then AddEdge(0, 2) on three nodes gives tails 0, 1, 0, 2, so firstArc becomes
    // 0, 2, 3 and arcList 0, 2, 1, 3.
    node.arcCount = 0;
  }
  arcList.resize(arcs.size());
  for (uint32_t a = 0; a < arcs.size(); ++a) {
    FlowNode& tail = nodes[arcs[a].tail];
    arcList[tail.firstArc + tail.arcCount++] = a;
  }
}

void MaxFlowGraph::Solve() {
  InitSearchTrees();
  while (GrowTrees()) {
    Augment();
    AdoptOrphans();
  }
}

void MaxFlowGraph::InitSearchTrees() {
  LayOutArcs();
  _active.Clear();
  _orphans.Clear();
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    FlowNode& node = nodes[i];
    node.parentArc = kFlowNone;
    if (node.residual > 0.0f) {
      node.tree = kFlowSourceTree;
      node.parent = kFlowSourceTerminal;
      node.distance = 1;
      _active.Push(i);
    } else if (node.residual < 0.0f) {
      node.tree = kFlowSinkTree;
      node.parent = kFlowSinkTerminal;
      node.distance = 1;
      _active.Push(i);
    } else {
      node.tree = kFlowFree;
      node.parent = kFlowNone;
      node.distance = 0;
    }
  }
}

bool MaxFlowGraph::GrowTrees() {
  while (!_active.IsEmpty()) {
    const uint32_t p = _active.Pop();
    FlowNode& node = nodes[p];
    // Adoption can free a node that is still queued here, and such a node has no tree to grow.
    if (node.tree == kFlowFree) continue;
    const bool sourceTree = node.tree == kFlowSourceTree;
    for (uint32_t k = 0; k < node.arcCount; ++k) {
      const uint32_t u = arcList[node.firstArc + k];
      const uint32_t q = static_cast<uint32_t>(arcs[u].head);
      FlowNode& other = nodes[q];
      if (sourceTree) {
        if (other.tree == kFlowSourceTree || !(arcs[u].residual > 0.0f)) continue;
        if (other.tree == kFlowSinkTree) {
          // The scan stops partway through p's arcs, so p is queued again; otherwise its remaining
          // neighbours could be missed.
          _active.Push(p);
          TracePath(static_cast<int32_t>(p), static_cast<int32_t>(q), static_cast<int32_t>(u));
          return true;
        }
        other.tree = kFlowSourceTree;
        other.parent = static_cast<int32_t>(p);
        other.parentArc = static_cast<int32_t>(u);
      } else {
        // Flow in the sink tree runs towards the root, so a neighbour can join only if the arc
        // from it to p, the reverse of u, has capacity left.
        if (other.tree == kFlowSinkTree || !(arcs[u ^ 1u].residual > 0.0f)) continue;
        if (other.tree == kFlowSourceTree) {
          _active.Push(p);
          TracePath(static_cast<int32_t>(q), static_cast<int32_t>(p), static_cast<int32_t>(u ^ 1u));
          return true;
        }
        other.tree = kFlowSinkTree;
        other.parent = static_cast<int32_t>(p);
        other.parentArc = static_cast<int32_t>(u ^ 1u);
      }
      other.distance = node.distance + 1;
      _active.Push(q);
    }
  }
  return false;
}

void MaxFlowGraph::TracePath(int32_t a, int32_t b, int32_t arc) {
  path.clear();
  path.push_back(static_cast<uint32_t>(arc));
  while (nodes[a].parent != kFlowSourceTerminal) {
    path.push_back(static_cast<uint32_t>(nodes[a].parentArc));
    a = nodes[a].parent;
  }
  sourceRoot = a;
  while (nodes[b].parent != kFlowSinkTerminal) {
    path.push_back(static_cast<uint32_t>(nodes[b].parentArc));
    b = nodes[b].parent;
  }
  sinkRoot = b;
}

void MaxFlowGraph::MakeOrphan(int32_t node) {
  nodes[node].parent = kFlowNone;
  nodes[node].parentArc = kFlowNone;
  nodes[node].distance = 0;
  _orphans.Push(static_cast<uint32_t>(node));
}

void MaxFlowGraph::Augment() {
  // The sink root's residual is negative, hence the sign change. With terminal residuals 5 and -3
  // and a tightest arc of 4, the bottleneck is 3: the roots end at 2 and 0, that arc at 1, and its
  // reverse gains 3.
  float bottleneck = std::min(nodes[sourceRoot].residual, -nodes[sinkRoot].residual);
  for (const uint32_t h : path) bottleneck = std::min(bottleneck, arcs[h].residual);

  nodes[sourceRoot].residual -= bottleneck;
  nodes[sinkRoot].residual += bottleneck;
  if (nodes[sourceRoot].residual == 0.0f) MakeOrphan(sourceRoot);
  if (nodes[sinkRoot].residual == 0.0f) MakeOrphan(sinkRoot);

  for (const uint32_t h : path) {
    FlowArc& arc = arcs[h];
    arc.residual -= bottleneck;
    arcs[h ^ 1u].residual += bottleneck;
    if (arc.residual != 0.0f) continue;
    // A tree arc points from parent to child on the source side and from child to parent on the
    // sink side, so saturating it cuts off its head or its tail respectively. The arc joining the
    // two trees is no node's parent link and orphans nothing.
    const int32_t tailTree = nodes[arc.tail].tree, headTree = nodes[arc.head].tree;
    if (tailTree == kFlowSourceTree && headTree == kFlowSourceTree) {
      MakeOrphan(arc.head);
    } else if (tailTree == kFlowSinkTree && headTree == kFlowSinkTree) {
      MakeOrphan(arc.tail);
    }
  }
  flow += bottleneck;
}

bool MaxFlowGraph::ReachesTerminal(int32_t node) const {
  // Trees have no cycles; the step bound only keeps a broken invariant from hanging the solve.
  for (size_t steps = 0; steps <= nodes.size(); ++steps) {
    const int32_t parent = nodes[node].parent;
    if (parent == kFlowSourceTerminal || parent == kFlowSinkTerminal) return true;
    if (parent == kFlowNone) return false;
    node = parent;
  }
  return false;
}

void MaxFlowGraph::AdoptOrphans() {
  while (!_orphans.IsEmpty()) {
    const uint32_t p = _orphans.Pop();
    FlowNode& node = nodes[p];
    if (node.tree == kFlowFree) continue;
    const bool sourceTree = node.tree == kFlowSourceTree;

    // A new parent in the same tree, linked by an arc with capacity left, whose own chain still
    // reaches the terminal; the nearest one to the terminal, the first on ties.
    int32_t best = kFlowNone, bestArc = kFlowNone;
    for (uint32_t k = 0; k < node.arcCount; ++k) {
      const uint32_t u = arcList[node.firstArc + k];
      const int32_t q = arcs[u].head;
      const FlowNode& candidate = nodes[q];
      if (candidate.tree != node.tree) continue;
      const uint32_t link = sourceTree ? (u ^ 1u) : u;
      // The orphan's own descendants still carry its tree label, but their chains end at p, whose
      // parent is none, so this test rejects them and no cycle can form.
      if (!(arcs[link].residual > 0.0f) || !ReachesTerminal(q)) continue;
      if (best == kFlowNone || candidate.distance < nodes[best].distance) {
        best = q;
        bestArc = static_cast<int32_t>(link);
      }
    }
    if (best != kFlowNone) {
      node.parent = best;
      node.parentArc = bestArc;
      // Children of this node keep their old distances, so distance only ranks candidates;
      // ReachesTerminal decides whether one is valid.
      node.distance = nodes[best].distance + 1;
      continue;
    }

    // None: the node leaves its tree; its children become orphans, and neighbours that could
    // take it in again are searched from once more.
    for (uint32_t k = 0; k < node.arcCount; ++k) {
      const uint32_t u = arcList[node.firstArc + k];
      const int32_t q = arcs[u].head;
      if (nodes[q].tree != node.tree) continue;
      if (nodes[q].parent == static_cast<int32_t>(p)) MakeOrphan(q);
      const uint32_t link = sourceTree ? (u ^ 1u) : u;
      if (arcs[link].residual > 0.0f) _active.Push(static_cast<uint32_t>(q));
    }
    // Written last because the loop above still compares neighbours with node.tree.
    node.tree = kFlowFree;
  }
}

}  // namespace Meshvane
