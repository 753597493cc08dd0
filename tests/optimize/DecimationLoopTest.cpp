// The run every decimator shares: its start, passes, progress, stopping rules and how a popped face
// task is handled; the task queue and its rebuilds; the compaction at the end. The template's
// geometric variant at N = 5 stands for every decimator (one loop serves them all); the
// compaction is checked in both variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "DecimationTestSupport.h"
#include "DecimatorRecords.h"
#include "MessageLogCapture.h"

using namespace decimatortest;

namespace {

// What the callbacks of a run saw.
struct RunLog {
  std::vector<uint32_t> liveAfterTask;  // the stop predicate's view, one entry per task carried out
  std::vector<std::pair<float, uint32_t>> reports;  // progress and live faces
  uint32_t smartSteps = 0;
};

void Watch(MeshDecimationBase& d, RunLog& log) {
  d._parameters.stopPredicate = [&log](MeshDecimationBase*, const DecimationCounters& c) {
    log.liveAfterTask.push_back(c.InitialFaceCount - c.RemovedFaceCount);
    return false;
  };
  d._parameters.progressCallback = [&log](void*, void*, float progress, unsigned live, unsigned) {
    log.reports.emplace_back(progress, live);
  };
  d._parameters.smartStepCallback = [&log](MeshDecimationBase&, float, unsigned, unsigned, unsigned) {
    ++log.smartSteps;
    return true;
  };
}

// The reports the loop owes for the live counts after each task: thresholds step, 2 step, ...
// below the face count, step = (faces - target) / 20 but at least 1, the largest first, at most
// one consumed per task while the live count is below it; then 1.0.
std::vector<std::pair<float, uint32_t>> ExpectedReports(uint32_t faces, uint32_t target,
                                                         const std::vector<uint32_t>& liveAfterTask) {
  const uint32_t step = std::max<uint32_t>((faces - target) / 20, 1);
  std::vector<uint32_t> thresholds;
  for (uint32_t t = step; t < faces; t += step) thresholds.push_back(t);
  std::vector<std::pair<float, uint32_t>> reports;
  for (uint32_t live : liveAfterTask) {
    if (live <= target) break;
    if (!thresholds.empty() && live < thresholds.back()) {
      reports.emplace_back(static_cast<float>(static_cast<double>(faces - live) / (faces - target)), live);
      thresholds.pop_back();
    }
  }
  reports.emplace_back(1.0f, liveAfterTask.empty() ? faces : liveAfterTask.back());
  return reports;
}

MeshvaneMesh SphereMesh(uint32_t slices, uint32_t rings) { return optimizetest::Sphere(slices, rings); }

// A face whose best edge joins two border vertices, with its stored cost; the grid's last one.
uint32_t BorderFace(const MeshDecimationBase& d) {
  for (uint32_t f = static_cast<uint32_t>(d._faces.size()); f-- > 0;) {
    const DecimationEdge& e = d._faces[f].BestEdge;
    if (d._faces[f].Cost < DBL_MAX && d._vertices[e.KeptVertex].IsBorder && d._vertices[e.RemovedVertex].IsBorder)
      return f;
  }
  ADD_FAILURE() << "no face with a border-border best edge";
  return 0;
}

OptimizationTaskItem TaskOf(const MeshDecimationBase& d, uint32_t f) {
  return OptimizationTaskItem{kTaskTypeFace, f, d._faces[f].Cost, d._faces[f].Version};
}

// The queue's items, cheapest first, leaving the queue empty.
std::vector<OptimizationTaskItem> Drain(OptimizationTaskQueue& queue) {
  std::vector<OptimizationTaskItem> items;
  while (!queue.Empty()) {
    items.push_back(queue.Top());
    queue.Pop();
  }
  return items;
}

// A 12 x 12 grid of quads with its vertices lifted by a fixed pseudo-random height in [-1, 1],
// all scaled by `scale` (every collapse costs something), set up with its first queue.
void SetUpBumpyGrid(Geometric& d, double scale) {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(12, positions, faces);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (DecimationVector& p : positions) {
    p.z = unit(random);
    p = p * scale;
  }
  SetUpForCollapse(d, positions, faces);
  d.RebuildTaskQueue();
}

}  // namespace

// ---- start ----

TEST(DecimationLoop, WithoutFacesTheTargetIsReachedAndNothingIsCalledOrTouched) {
  Geometric d;
  Fill(d, {{0, 0, 0}, {1, 0, 0}}, {});
  d._parameters.vertexAttributeLayoutPointer = nullptr;  // not even checked
  RunLog log;
  Watch(d, log);
  const std::vector<DecimationVertexCore> before = d._vertices;
  const DecimationOutcome outcome = d.Decimate(10);
  EXPECT_TRUE(outcome.TargetReached);
  EXPECT_FALSE(outcome.StoppedBySmartStep);
  EXPECT_TRUE(log.liveAfterTask.empty() && log.reports.empty());
  ASSERT_EQ(d._vertices.size(), before.size());
  EXPECT_EQ(std::memcmp(d._vertices.data(), before.data(), sizeof(DecimationVertexCore) * before.size()), 0);
  EXPECT_EQ(d._passCount, 0u);
}

TEST(DecimationLoop, StartAssertionsName) {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(2, positions, faces);
  Geometric noLayout;
  Fill(noLayout, positions, faces);
  noLayout._parameters.vertexAttributeLayoutPointer = nullptr;
  EXPECT_EQ(meshtest::FatalErrorText([&] { noLayout.Decimate(0); }),
            "_vertexAttributeLayoutPointer\nMissing vertex attribute layout pointer");
  Geometric shortSkin;
  Fill(shortSkin, positions, faces);
  shortSkin._skinningData.Assign(static_cast<uint32_t>(positions.size()) - 1, 2);
  EXPECT_EQ(meshtest::FatalErrorText([&] { shortSkin.Decimate(0); }),
            "_skinningData.VertexData.size() == 0 || _skinningData.VertexData.size() == _vertices.size()\n"
            "Skinned vertex data size does not match vertex count");
}

TEST(DecimationLoop, ATargetAtOrAboveTheFaceCountRunsNoPassYetCompactsAndReports) {
  for (const uint32_t extra : {0u, 5u}) {
    Geometric d;
    FillFromMesh(d, SphereMesh(8, 6));
    const uint32_t faces = static_cast<uint32_t>(d._faces.size());
    d.ResizeVertices(static_cast<uint32_t>(d._vertices.size()) + 1);  // used by no face
    d._vertices.back().SmoothingGroup = 1;
    RunLog log;
    Watch(d, log);
    const DecimationOutcome outcome = d.Decimate(faces + extra);
    EXPECT_TRUE(outcome.TargetReached);
    EXPECT_EQ(d._passCount, 0u);
    EXPECT_TRUE(log.liveAfterTask.empty());
    EXPECT_EQ(d._faces.size(), faces);
    EXPECT_EQ(d._counters.RemovedVertexCount, 1u);  // the compaction dropped the unused vertex
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0], std::make_pair(1.0f, faces));
  }
}

// ---- progress and stopping ----

TEST(DecimationLoop, ProgressIsReportedAtTwentiethsOfTheWorkAndAtTheEnd) {
  struct Case {
    uint32_t slices, rings, target;  // 100 faces to 0 (step 5); 96 faces to 80 (step 1)
  };
  for (const Case& c : {Case{10, 5, 0}, Case{8, 6, 80}}) {
    Geometric d;
    FillFromMesh(d, SphereMesh(c.slices, c.rings));
    const uint32_t faces = static_cast<uint32_t>(d._faces.size());
    RunLog log;
    Watch(d, log);
    d.Decimate(c.target);
    ASSERT_FALSE(log.liveAfterTask.empty());
    EXPECT_EQ(log.reports, ExpectedReports(faces, c.target, log.liveAfterTask)) << faces << " to " << c.target;
    EXPECT_GE(log.reports.size(), 3u);
    EXPECT_EQ(log.smartSteps, 0u);  // no trigger set
  }
}

TEST(DecimationLoop, AStopPredicateEndsTheRunAfterTheTaskItStopsAt) {
  Geometric d;
  FillFromMesh(d, SphereMesh(10, 5));
  RunLog log;
  Watch(d, log);
  d._parameters.stopPredicate = [&log](MeshDecimationBase*, const DecimationCounters& c) {
    log.liveAfterTask.push_back(c.InitialFaceCount - c.RemovedFaceCount);
    return true;
  };
  const DecimationOutcome outcome = d.Decimate(0);
  EXPECT_FALSE(outcome.TargetReached);
  ASSERT_EQ(log.liveAfterTask.size(), 1u);
  EXPECT_EQ(log.liveAfterTask[0], 98u);
  EXPECT_EQ(d._faces.size(), 98u);  // compacted
  ASSERT_EQ(log.reports.size(), 1u);
  EXPECT_EQ(log.reports[0], std::make_pair(1.0f, 98u));
}

TEST(DecimationLoop, ACollapseNeverTakesTheLiveFacesBelowTheTarget) {
  // Every collapse of a closed sphere removes two faces: an odd target is met one face above,
  // not below, and counts as reached. Without a target the sphere goes no lower than the four
  // faces of a closed shape.
  for (const uint32_t target : {51u, 50u, 5u}) {
    SCOPED_TRACE(target);
    Geometric d;
    FillFromMesh(d, SphereMesh(10, 5));
    EXPECT_TRUE(d.Decimate(target).TargetReached);
    EXPECT_EQ(d._faces.size(), target + target % 2);
  }
  Geometric d;
  FillFromMesh(d, SphereMesh(10, 5));
  EXPECT_FALSE(d.Decimate(0).TargetReached);
  EXPECT_GE(d._faces.size(), 4u);
}

TEST(DecimationLoop, TenPassesAtMostAndAPassThatRemovesNothingEndsTheRun) {
  // After every task the predicate makes every queued task stale: each pass carries out exactly
  // one, and the next pass's fresh queue offers the next.
  Geometric d;
  FillFromMesh(d, SphereMesh(10, 5));
  uint32_t tasks = 0;
  d._parameters.stopPredicate = [&](MeshDecimationBase* base, const DecimationCounters&) {
    for (DecimationFace& face : base->_faces) ++face.Version;
    ++tasks;
    return false;
  };
  d.Decimate(0);
  EXPECT_EQ(d._passCount, 10u);
  EXPECT_EQ(tasks, 10u);
  EXPECT_EQ(d._counters.RemovedFaceCount, 20u);

  // The same, but every edge refused after the third task (every vertex in a smoothing group of
  // its own).
  Geometric e;
  FillFromMesh(e, SphereMesh(10, 5));
  tasks = 0;
  e._parameters.stopPredicate = [&](MeshDecimationBase* base, const DecimationCounters&) {
    for (DecimationFace& face : base->_faces) ++face.Version;
    if (++tasks == 3)
      for (uint32_t v = 0; v < base->_vertices.size(); ++v) base->_vertices[v].SmoothingGroup = v;
    return false;
  };
  e.Decimate(0);
  EXPECT_EQ(tasks, 3u);
  EXPECT_EQ(e._passCount, 4u);  // the fourth removed nothing
}

TEST(DecimationLoop, ATaskOfTypeTwoIsNotImplemented) {
  Geometric d;
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(2, positions, faces);
  SetUpForCollapse(d, positions, faces);
  bool logicError = false;
  std::string text = "not raised";
  try {
    d.RunTask(OptimizationTaskItem{kTaskTypeReserved, 0, 0.0, 0});
  } catch (std::logic_error* error) {
    logicError = true;
    text = error->what();
    delete error;
  }
  EXPECT_TRUE(logicError);
  EXPECT_EQ(text, "");
}

// ---- one face task ----

TEST(DecimationLoop, StaleFaceTasksAreDroppedWithoutRepricing) {
  Geometric d;
  FillFromMesh(d, SphereMesh(8, 6));
  SetUpForPricing(d);
  d.ComputeInitialFaceCosts(nullptr);
  d.RebuildTaskQueue();
  d._counters.InitialFaceCount = static_cast<uint32_t>(d._faces.size());  // as a run begins, target 0
  const uint32_t f = 5;
  struct Case {
    const char* name;
    OptimizationTaskItem task;
    bool removed;
  };
  const OptimizationTaskItem current = TaskOf(d, f);
  const Case cases[] = {
      {"older version", {kTaskTypeFace, f, current.Cost, current.Version - 1}, false},
      {"other cost", {kTaskTypeFace, f, current.Cost + 1.0, current.Version}, false},
      {"NaN cost", {kTaskTypeFace, f, std::nan(""), current.Version}, false},
      {"removed face", current, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d._faces[f].IsRemoved = c.removed;
    const size_t queued = d._taskQueue.Size();
    EXPECT_FALSE(d.RunFaceTask(c.task));
    EXPECT_EQ(d._faces[f].Version, current.Version);  // not priced again
    EXPECT_EQ(d._taskQueue.Size(), queued);
    EXPECT_EQ(d._counters.RemovedFaceCount, 0u);
  }
  d._faces[f].IsRemoved = false;
  // The current task is carried out; a face whose stored cost is too low is priced again and
  // queued at its true cost instead.
  const uint32_t g = 20;
  d._faces[g].Cost /= 2;
  const size_t queued = d._taskQueue.Size();
  EXPECT_FALSE(d.RunFaceTask(TaskOf(d, g)));
  EXPECT_EQ(d._taskQueue.Size(), queued + 1);
  EXPECT_EQ(d._faces[g].Version, current.Version + 1);
  EXPECT_TRUE(d.RunFaceTask(current));
  EXPECT_EQ(d._counters.RemovedFaceCount, 2u);
}

TEST(DecimationLoop, TheBorderRuleRebuildsTheQueueOncePerHundredRemovedFaces) {
  Geometric d;
  SetUpBumpyGrid(d, 1e4);
  const uint32_t f = BorderFace(d);
  ASSERT_GT(d._faces[f].Cost, 100000.0);
  // 101 faces removed since the mark, and the cost far above anything done: the queue is rebuilt
  // (one task per face record) and the task dropped.
  d._counters.InitialFaceCount = 1000;
  d._counters.RemovedFaceCount = 101;
  d._removalMark = 0;
  d._taskQueue.Clear();
  EXPECT_FALSE(d.RunFaceTask(TaskOf(d, f)));
  EXPECT_EQ(d._taskQueue.Size(), d._faces.size());
  EXPECT_EQ(d._removalMark, 101u);
  // Exactly 100 since: no rebuild, the collapse goes ahead.
  d._counters.RemovedFaceCount = 201;
  d._taskQueue.Clear();
  EXPECT_TRUE(d.RunFaceTask(TaskOf(d, f)));
  EXPECT_EQ(d._removalMark, 101u);
  EXPECT_LT(d._taskQueue.Size(), d._faces.size());
}

TEST(DecimationLoop, LimitFreeFacesLiftTheErrorBoundsButNotTheBorderBound) {
  Geometric d;
  SetUpBumpyGrid(d, 1.0);
  d._parameters.maximumDeviation = 1e-9;
  d._parameters.maximumCostPerWeight = 1e-9;
  d._parameters.limitFreeFaceCount = 1000;
  d._counters.InitialFaceCount = 5000;
  EXPECT_TRUE(d.IsWithinErrorLimits(1e6, 1.0));  // 5000 live faces
  d._counters.RemovedFaceCount = 4001;
  EXPECT_FALSE(d.IsWithinErrorLimits(1e6, 1.0));  // 999
  d._counters.RemovedFaceCount = 4000;
  EXPECT_TRUE(d.IsWithinErrorLimits(1e6, 1.0));  // 1000

  const uint32_t f = BorderFace(d);
  d._parameters.maximumBorderCostPerWeight = 1e-9;
  EXPECT_FALSE(d.RunFaceTask(TaskOf(d, f)));
  d._parameters.maximumBorderCostPerWeight = 0.0;
  EXPECT_TRUE(d.RunFaceTask(TaskOf(d, f)));
}

// ---- the queue and the passes ----

TEST(DecimationTaskQueue, EqualCostsPopInPushOrderAndTheOrderIsTheBinaryHeaps) {
  OptimizationTaskQueue queue;
  queue.Push({kTaskTypeFace, 1, 2.0, 0});
  queue.Push({kTaskTypeFace, 2, 2.0, 0});
  EXPECT_EQ(queue.Top().Index, 1u);
  queue.Pop();
  EXPECT_EQ(queue.Top().Index, 2u);
  queue.Pop();

  // Pushes and pops interleaved, costs from a handful of values: the order is that of the
  // standard binary heap, which decides where equal costs come out.
  std::mt19937 random(3);
  std::vector<OptimizationTaskItem> reference;
  for (uint32_t step = 0; step < 20000; ++step) {
    if (random() % 3 != 0 || reference.empty()) {
      const OptimizationTaskItem item{random() % 2 ? kTaskTypeFace : kTaskTypeVertexCluster, step,
                                      static_cast<double>(random() % 7), step * 3};
      queue.Push(item);
      reference.push_back(item);
      std::push_heap(reference.begin(), reference.end(), OptimizationTaskItemOrder());
    } else {
      ASSERT_EQ(queue.Top().Index, reference.front().Index);
      EXPECT_EQ(queue.Top().Type, reference.front().Type);
      EXPECT_EQ(queue.Top().Version, reference.front().Version);
      queue.Pop();
      std::pop_heap(reference.begin(), reference.end(), OptimizationTaskItemOrder());
      reference.pop_back();
    }
    ASSERT_EQ(queue.Size(), reference.size());
  }
}

TEST(DecimationTaskQueue, ARebuildQueuesEveryFaceRecordRemovedOrNotWithItsLastCostAndVersion) {
  Geometric d;
  FillFromMesh(d, SphereMesh(8, 6));
  SetUpForPricing(d);
  d.ComputeInitialFaceCosts(nullptr);
  d._faces[3].IsRemoved = true;
  d._faces[4].Cost = DBL_MAX;
  d._faces[4].Version = 9;
  d.RebuildTaskQueue();
  std::vector<OptimizationTaskItem> items = Drain(d._taskQueue);
  ASSERT_EQ(items.size(), d._faces.size());  // no co-located vertices: faces only
  EXPECT_EQ(items.back().Index, 4u);          // the largest double sinks below every finite cost
  std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.Index < b.Index; });
  for (uint32_t f = 0; f < d._faces.size(); ++f) {
    EXPECT_EQ(items[f].Index, f);
    EXPECT_EQ(items[f].Type, kTaskTypeFace);
    EXPECT_EQ(items[f].Cost, d._faces[f].Cost);
    EXPECT_EQ(items[f].Version, d._faces[f].Version);
  }
}

TEST(DecimationTaskQueue, BeginPassRenumbersTheLiveFacesInOrderFromTheSecondPassOn) {
  Geometric d;
  FillFromMesh(d, SphereMesh(8, 6));
  SetUpForPricing(d);
  d.ComputeInitialFaceCosts(nullptr);
  d.RebuildTaskQueue();
  for (uint32_t f : {0u, 7u, 8u, 50u}) d._faces[f].IsRemoved = true;
  const std::vector<DecimationFace> before = d._faces;
  const size_t queued = d._taskQueue.Size();
  d.BeginPass(0);
  ASSERT_EQ(d._faces.size(), before.size());
  EXPECT_EQ(std::memcmp(d._faces.data(), before.data(), sizeof(DecimationFace) * before.size()), 0);
  EXPECT_EQ(d._taskQueue.Size(), queued);

  d.BeginPass(1);
  ASSERT_EQ(d._faces.size(), before.size() - 4);
  uint32_t i = 0;
  for (const DecimationFace& old : before) {
    if (old.IsRemoved) continue;
    const DecimationFace& face = d._faces[i];
    EXPECT_EQ(face.BestEdge.Face, i);
    EXPECT_TRUE(std::equal(face.Vertices, face.Vertices + 3, old.Vertices));
    EXPECT_EQ(face.Cost, old.Cost);
    EXPECT_EQ(face.Version, old.Version);
    ++i;
  }
  EXPECT_EQ(d._taskQueue.Size(), d._faces.size());
  for (uint32_t v = 0; v < d._vertices.size(); ++v)
    for (const VertexFaceRef& ref : AdjacencyOf(d, v)) EXPECT_EQ(d._faces[ref.Face].Vertices[ref.Corner], v);
}

TEST(DecimationTaskQueue, AMergeableVertexWhoseFacesWentGetsTheLargestCostInTheNextPass) {
  // Two quads side by side, the shared edge's two vertices duplicated: two mergeable groups.
  Geometric d;
  SetUpForCollapse(d, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}},
                   {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
  ASSERT_TRUE(d._mergeableCoLocatedVertices[1] && d._mergeableCoLocatedVertices[4]);
  auto clusterCosts = [&] {
    std::vector<double> costs(d._vertices.size(), -1.0);
    for (const OptimizationTaskItem& item : Drain(d._taskQueue))
      if (item.Type == kTaskTypeVertexCluster) costs[item.Index] = item.Cost;
    return costs;
  };
  d.RebuildTaskQueue();
  EXPECT_LT(clusterCosts()[1], DBL_MAX);
  // Faces 0 and 1 go with collapses elsewhere; vertex 1 still counts them until the next pass.
  d._faces[0].IsRemoved = d._faces[1].IsRemoved = true;
  d.RebuildTaskQueue();
  EXPECT_LT(clusterCosts()[1], DBL_MAX);
  d.BeginPass(1);
  const std::vector<double> costs = clusterCosts();
  EXPECT_EQ(costs[1], DBL_MAX);
  EXPECT_LT(costs[4], DBL_MAX);
}

// ---- the compaction ----

template <class T>
class DecimationCompaction : public ::testing::Test {};
TYPED_TEST_SUITE(DecimationCompaction, Variants);

TYPED_TEST(DecimationCompaction, EveryKeptRecordMovesWithItsDataAndTheCountersAreRecounted) {
  TypeParam d;
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(4, positions, faces);
  positions.push_back({9, 9, 9});  // used by no face, with a partner count
  Fill(d, positions, faces);
  SetUpWithRandomAttributes(d, 4);
  const uint32_t n = static_cast<uint32_t>(d._vertices.size());
  d._skinningData.Assign(n, 3);
  for (uint32_t v = 0; v < n; ++v) d._skinningData.Row(v)[v % 3] = 0.5f + v;
  d._vertices[n - 1].PartnerCount = 1;
  // Three faces around vertex 6 go, and with them vertex 0's only face.
  for (uint32_t f : {0u, 1u, 2u}) d._faces[f].IsRemoved = true;

  TypeParam copy;  // the records to compare with
  copy._vertices = d._vertices;
  copy._vertexQuadrics = d._vertexQuadrics;
  copy._vertexAttributes = d._vertexAttributes;
  copy._skinningData = d._skinningData;
  std::vector<std::vector<DecimationVector>> planes(n);
  for (uint32_t v = 0; v < n; ++v) {
    const auto p = d.GetVertexBorderPlanes(v);
    planes[v].assign(p.begin(), p.end());
  }
  std::vector<bool> used(n, false);
  for (const DecimationFace& face : d._faces)
    if (!face.IsRemoved)
      for (uint32_t c : face.Vertices) used[c] = true;
  std::vector<Face> liveFaces;
  for (const DecimationFace& face : d._faces)
    if (!face.IsRemoved) liveFaces.push_back({face.Vertices[0], face.Vertices[1], face.Vertices[2]});

  d.CompactVertices();
  uint32_t next = 0;
  std::vector<uint32_t> remap(n, kVertexRemapInvalid);
  for (uint32_t v = 0; v < n; ++v) {
    if (!used[v]) continue;
    remap[v] = next;
    const DecimationVertexCore& a = d._vertices[next];
    const DecimationVertexCore& b = copy._vertices[v];
    SCOPED_TRACE(::testing::Message() << "vertex " << v << " at " << next);
    EXPECT_EQ(a.Index, next);
    EXPECT_EQ(a.Position, b.Position);
    EXPECT_EQ(a.PartnerCount, b.PartnerCount);
    EXPECT_EQ(a.IsBorder, b.IsBorder);
    EXPECT_EQ(a.IsDoubleSided, b.IsDoubleSided);
    EXPECT_EQ(std::memcmp(&d._vertexQuadrics[next], &copy._vertexQuadrics[v], sizeof(d._vertexQuadrics[0])), 0);
    EXPECT_TRUE(std::equal(d.VertexAttributes(next), d.VertexAttributes(next) + 5, copy.VertexAttributes(v)));
    const auto p = d.GetVertexBorderPlanes(next);
    EXPECT_EQ(std::vector<DecimationVector>(p.begin(), p.end()), planes[v]);
    EXPECT_TRUE(std::ranges::equal(d._skinningData.Row(next), copy._skinningData.Row(v)));
    ++next;
  }
  EXPECT_EQ(d._vertices.size(), next);
  EXPECT_EQ(d._skinningData.RowCount(), next);
  EXPECT_EQ(d._vertexQuadrics.size(), next);
  EXPECT_EQ(d._counters.RemovedVertexCount, n - next);
  EXPECT_EQ(d._counters.RemovedCoLocatedVertexCount, 1u);
  ASSERT_EQ(d._faces.size(), liveFaces.size());
  for (size_t f = 0; f < liveFaces.size(); ++f)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d._faces[f].Vertices[k], remap[liveFaces[f][k]]);
}

TYPED_TEST(DecimationCompaction, ARunThatRemovedNothingDropsOnlyUnusedVerticesAndASecondRunGoesOn) {
  TypeParam d;
  FillFromMesh(d, SphereMesh(10, 5));
  d._parameters.attributeWeights = {1, 1, 1, 1, 1};
  const uint32_t faces = static_cast<uint32_t>(d._faces.size()), vertices = static_cast<uint32_t>(d._vertices.size());
  d.ResizeVertices(vertices + 2);
  d._parameters.maximumDeviation = 1e-12;  // nothing may collapse
  d.Decimate(0);
  EXPECT_EQ(d._faces.size(), faces);
  EXPECT_EQ(d._vertices.size(), vertices);
  EXPECT_EQ(d._counters.RemovedVertexCount, 2u);

  d._parameters.maximumDeviation = 0.0;
  const DecimationOutcome outcome = d.Decimate(40);
  EXPECT_TRUE(outcome.TargetReached);
  EXPECT_LE(d._faces.size(), 40u);
  EXPECT_GE(d._faces.size(), 39u);
  for (const DecimationFace& face : d._faces)
    for (uint32_t c : face.Vertices) EXPECT_LT(c, d._vertices.size());
}

// ---- the smart step ----

TEST(DecimationLoop, TheLiveCoLocatedShareNeverWrapsBelowZero) {
  Geometric d;
  SetUpForCollapse(d, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}},
                   {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
  ASSERT_EQ(d.CoLocatedListCount(), 4u);
  float share = -1.0f;
  ASSERT_TRUE(d.LiveCoLocatedShare(share));
  EXPECT_EQ(share, 0.5f);
  // Merges erase lists of partners already counted as removed co-located vertices: more removed
  // than listed reads as none left, not as four billion.
  d._counters.RemovedCoLocatedVertexCount = 5;
  d._counters.RemovedVertexCount = 6;
  ASSERT_TRUE(d.LiveCoLocatedShare(share));
  EXPECT_EQ(share, 0.0f);
  // More vertices counted removed than there are: none is live, and the step is not asked.
  d._counters.RemovedVertexCount = 9;
  share = -1.0f;
  EXPECT_FALSE(d.LiveCoLocatedShare(share));
  EXPECT_EQ(share, -1.0f);
}

TEST(DecimationLoop, TheSmartStepSeesTheTrueShareOnAnUnweldedSoup) {
  // Every position of the soup is a group of co-located copies; partners left without a pair move
  // alone (as a smart state may allow) and the groups merge late (the seam penalty of the default
  // shading importance). The step is asked whenever at least 90 % of the live vertices still have
  // partners. Merges may count partners that were already counted, and the unsigned difference
  // once wrapped to about 4e9, which passed the trigger and would have stopped a smart run there.
  // (Since collapses remove the slivers they leave at a seam, this run no longer drives the counts
  // across; TheLiveCoLocatedShareNeverWrapsBelowZero holds the guard itself.)
  optimizetest::DecimationRun run;
  MeshvaneMesh output;
  std::vector<float> shares;
  run.Run(optimizetest::UnweldedSphere(24, 16), output, 50, 100.0, [&](PositionOnlyDecimation& d) {
    d._parameters.clusterSeamPenalty = 2.0;
    d._parameters.seamMoveLimitSquared = -1.0;
    d._parameters.smartStepCoLocatedShare = 0.9f;
    d._parameters.smartStepFaceThreshold = 1u << 30;
    d._parameters.smartStepCallback = [&](MeshDecimationBase&, float share, unsigned, unsigned, unsigned) {
      shares.push_back(share);
      return true;
    };
  });
  ASSERT_FALSE(shares.empty());
  for (float share : shares) {
    EXPECT_GE(share, 0.9f);
    EXPECT_LE(share, 1.0f);
  }
}
