#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/Random.h"
#include "uv/charts/MaxFlowGraph.h"

using namespace Meshvane;

namespace {

// A graph as the test builds it: terminal values and edges (i, j, forward, backward).
struct FlowProblem {
  std::vector<float> terminal;
  struct Edge {
    uint32_t i, j;
    float forward, backward;
  };
  std::vector<Edge> edges;
};

void Load(MaxFlowGraph& graph, const FlowProblem& problem) {
  ASSERT_TRUE(graph.Reset(uint32_t(problem.terminal.size())));
  for (uint32_t n = 0; n < problem.terminal.size(); ++n) graph.SetTerminal(n, problem.terminal[n]);
  for (const FlowProblem::Edge& e : problem.edges) graph.AddEdge(e.i, e.j, e.forward, e.backward);
}

// Edmonds-Karp in double on the same arcs, with a source and a sink node added: the reference
// maximum flow.
double EdmondsKarpFlow(const FlowProblem& problem) {
  const uint32_t n = uint32_t(problem.terminal.size()), source = n, sink = n + 1;
  std::vector<uint32_t> head;
  std::vector<double> residual;
  std::vector<std::vector<uint32_t>> out(n + 2);
  auto add = [&](uint32_t i, uint32_t j, double forward, double backward) {
    out[i].push_back(uint32_t(head.size()));
    head.push_back(j);
    residual.push_back(forward);
    out[j].push_back(uint32_t(head.size()));
    head.push_back(i);
    residual.push_back(backward);
  };
  for (uint32_t i = 0; i < n; ++i) {
    if (problem.terminal[i] > 0) add(source, i, problem.terminal[i], 0);
    if (problem.terminal[i] < 0) add(i, sink, -double(problem.terminal[i]), 0);
  }
  for (const FlowProblem::Edge& e : problem.edges) add(e.i, e.j, e.forward, e.backward);

  double flow = 0;
  std::vector<uint32_t> arcTo(n + 2);
  for (;;) {
    std::fill(arcTo.begin(), arcTo.end(), UINT32_MAX);
    std::deque<uint32_t> queue{source};
    arcTo[source] = UINT32_MAX - 1;
    while (!queue.empty() && arcTo[sink] == UINT32_MAX) {
      const uint32_t v = queue.front();
      queue.pop_front();
      for (const uint32_t a : out[v]) {
        if (residual[a] > 0 && arcTo[head[a]] == UINT32_MAX) {
          arcTo[head[a]] = a;
          queue.push_back(head[a]);
        }
      }
    }
    if (arcTo[sink] == UINT32_MAX) return flow;
    double bottleneck = HUGE_VAL;
    for (uint32_t v = sink; v != source; v = head[arcTo[v] ^ 1u]) bottleneck = std::min(bottleneck, residual[arcTo[v]]);
    for (uint32_t v = sink; v != source; v = head[arcTo[v] ^ 1u]) {
      residual[arcTo[v]] -= bottleneck;
      residual[arcTo[v] ^ 1u] += bottleneck;
    }
    flow += bottleneck;
  }
}

// The capacity of the cut the graph reports: terminal links and arcs from the source side to
// the sink side, at their original capacities.
double CutCapacity(const MaxFlowGraph& graph, const FlowProblem& problem) {
  double cut = 0;
  for (uint32_t i = 0; i < problem.terminal.size(); ++i) {
    const bool sourceSide = graph.IsSourceSide(i);
    if (!sourceSide && problem.terminal[i] > 0) cut += problem.terminal[i];
    if (sourceSide && problem.terminal[i] < 0) cut -= problem.terminal[i];
  }
  for (const FlowProblem::Edge& e : problem.edges) {
    if (graph.IsSourceSide(e.i) && !graph.IsSourceSide(e.j)) cut += e.forward;
    if (graph.IsSourceSide(e.j) && !graph.IsSourceSide(e.i)) cut += e.backward;
  }
  return cut;
}

float RandomUnit(RandomSequence& random) { return float(random.Next() + 1) / float(kRandomMax + 1); }

// Terminal links of both signs on about two nodes in three, a few of them infinite, as the
// refinement pins faces next to unmovable ones.
void AddRandomTerminals(FlowProblem& problem, uint32_t n, RandomSequence& random) {
  problem.terminal.assign(n, 0.0f);
  for (float& t : problem.terminal) {
    switch (random.Next() % 12) {
      case 0:
        t = FLT_MAX;
        break;
      case 1:
        t = -FLT_MAX;
        break;
      case 2: case 3: case 4: case 5:
        t = 3 * RandomUnit(random);
        break;
      case 6: case 7: case 8:
        t = -3 * RandomUnit(random);
        break;
      default:
        break;
    }
  }
}

// The dual graph of a triangulated grid of columns x rows quads (two faces each), every shared
// edge added from both of its faces, with one weight per edge: the refinement's graphs.
FlowProblem FaceGraph(uint32_t columns, uint32_t rows, RandomSequence& random) {
  FlowProblem problem;
  AddRandomTerminals(problem, 2 * columns * rows, random);
  auto face = [&](uint32_t i, uint32_t j, uint32_t half) { return 2 * (j * columns + i) + half; };
  std::vector<std::vector<std::pair<uint32_t, float>>> neighbours(problem.terminal.size());
  auto link = [&](uint32_t a, uint32_t b) {
    const float w = RandomUnit(random);
    neighbours[a].push_back({b, w});
    neighbours[b].push_back({a, w});
  };
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < columns; ++i) {
      link(face(i, j, 0), face(i, j, 1));
      if (i + 1 < columns) link(face(i, j, 0), face(i + 1, j, 1));
      if (j + 1 < rows) link(face(i, j, 1), face(i, j + 1, 0));
    }
  }
  for (uint32_t a = 0; a < neighbours.size(); ++a) {
    for (const auto& [b, w] : neighbours[a]) problem.edges.push_back({a, b, w, w});
  }
  return problem;
}

FlowProblem RandomGraph(uint32_t n, uint32_t edgeCount, RandomSequence& random) {
  FlowProblem problem;
  AddRandomTerminals(problem, n, random);
  while (problem.edges.size() < edgeCount) {
    const uint32_t i = uint32_t((uint64_t(random.Next()) << 15 | random.Next()) % n);
    const uint32_t j = uint32_t((uint64_t(random.Next()) << 15 | random.Next()) % n);
    if (i == j) continue;
    // Asymmetric capacities, some one-way.
    problem.edges.push_back({i, j, RandomUnit(random), random.Next() % 4 == 0 ? 0.0f : RandomUnit(random)});
  }
  return problem;
}

}  // namespace

TEST(MaxFlowGraph, SmallCases) {
  MaxFlowGraph graph;

  // A node without terminal link or arcs stays free, on the sink side.
  Load(graph, {{0.0f}, {}});
  graph.Solve();
  EXPECT_EQ(graph.nodes[0].tree, kFlowFree);
  EXPECT_FALSE(graph.IsSourceSide(0));
  EXPECT_EQ(graph.flow, 0.0f);

  // Nodes linked only to the source end there, and nothing flows.
  Load(graph, {{FLT_MAX, FLT_MAX}, {}});
  graph.Solve();
  EXPECT_TRUE(graph.IsSourceSide(0) && graph.IsSourceSide(1));
  EXPECT_EQ(graph.flow, 0.0f);

  // Two nodes pinned to opposite terminals: the edge between them is the cut.
  Load(graph, {{FLT_MAX, -FLT_MAX}, {{0, 1, 0.375f, 0.375f}}});
  graph.Solve();
  EXPECT_EQ(graph.flow, 0.375f);
  EXPECT_TRUE(graph.IsSourceSide(0));
  EXPECT_FALSE(graph.IsSourceSide(1));
}

// Node 0 (source) reaches node 3 through a capacity-1 arc and saturates it; the orphan 3 then has
// two source-tree neighbours at distance 1, nodes 1 and 2, and takes the one whose arc comes first
// in its list.
TEST(MaxFlowGraph, AnOrphanAdoptsTheFirstOfEqualDistanceParents) {
  for (const bool twoFirst : {false, true}) {
    FlowProblem problem{{10.0f, 10.0f, 10.0f, 0.0f, -100.0f}, {{0, 3, 1.0f, 0.0f}, {3, 4, 100.0f, 0.0f}}};
    const FlowProblem::Edge toOne{3, 1, 0.0f, 5.0f}, toTwo{3, 2, 0.0f, 5.0f};
    problem.edges.push_back(twoFirst ? toTwo : toOne);
    problem.edges.push_back(twoFirst ? toOne : toTwo);
    MaxFlowGraph graph;
    Load(graph, problem);
    graph.InitSearchTrees();
    ASSERT_TRUE(graph.GrowTrees());
    EXPECT_EQ(graph.sourceRoot, 0);
    EXPECT_EQ(graph.sinkRoot, 4);
    graph.Augment();
    EXPECT_EQ(graph.flow, 1.0f);
    EXPECT_EQ(graph.nodes[3].parent, kFlowNone);
    graph.AdoptOrphans();
    EXPECT_EQ(graph.nodes[3].parent, twoFirst ? 2 : 1);
    EXPECT_EQ(graph.nodes[3].distance, 2);
    while (graph.GrowTrees()) {
      graph.Augment();
      graph.AdoptOrphans();
    }
    EXPECT_EQ(graph.flow, 11.0f);
  }
}

// Face graphs and random graphs of up to a few thousand nodes, solved one after another on one
// reused graph: the flow is the reference maximum flow, and the reported cut carries exactly it.
TEST(MaxFlowGraph, FlowAndCutMatchEdmondsKarpOnFaceAndRandomGraphs) {
  RandomSequence random(35);
  MaxFlowGraph graph;
  struct Shape {
    bool faces;
    uint32_t a, b;
  };
  const Shape shapes[] = {{true, 3, 2}, {true, 12, 9}, {true, 40, 30}, {false, 20, 60}, {false, 600, 1800},
                          {false, 2500, 7500}, {true, 8, 5}};
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 3; ++round) {
      const FlowProblem problem = shape.faces ? FaceGraph(shape.a, shape.b, random) : RandomGraph(shape.a, shape.b, random);
      Load(graph, problem);
      graph.Solve();
      const double reference = EdmondsKarpFlow(problem);
      const double tolerance = 1e-5 * std::max(1.0, reference);
      EXPECT_NEAR(graph.flow, reference, tolerance) << shape.faces << " " << shape.a << " round " << round;
      EXPECT_NEAR(CutCapacity(graph, problem), graph.flow, tolerance) << shape.faces << " " << shape.a << " round " << round;
    }
  }
}
