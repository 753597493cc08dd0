/*
 * Exercises the main object as a host sees it: creation through the exported entry point, stable
 * sub-interfaces, null handling, replaceable output streams and the threading interface. The first
 * two tests call EntryPoint themselves and release what they make, while the others use the `sdk`
 * object that HostTest creates before each test and releases after it. Task groups are allocated,
 * given jobs and deallocated inside one test. Their jobs capture locals by reference, so a group
 * has to finish before those locals go out of scope.
 */
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::EntryPoint;
using hosttest::HostTest;

TEST(GetMeshvaneTest, AcceptsOnlyTheCurrentVersionAndANonNullTarget) {
  ASSERT_NE(EntryPoint(), nullptr);
  // A made-up address that is compared but not dereferenced. Being non-null, it tells a target
  // left alone from one that was set to null.
  IMeshvane* const sentinel = reinterpret_cast<IMeshvane*>(uintptr_t(0x1234));
  // 0x40001 and 0x40003 are the direct neighbours of the accepted 0x40002, so a check such as "at
  // least" or "same major number" would fail here.
  for (int version : {0x40001, 0x40003, 0, -1}) {
    IMeshvane* target = sentinel;
    EXPECT_EQ(EntryPoint()(version, &target), 0) << version;
    EXPECT_EQ(target, sentinel) << version;
  }
  EXPECT_EQ(EntryPoint()(MESHVANE_API_VERSION, nullptr), 0);
}

TEST(GetMeshvaneTest, EachCallMakesAnIndependentObject) {
  IMeshvane* a = nullptr;
  IMeshvane* b = nullptr;
  ASSERT_EQ(EntryPoint()(0x40002, &a), 1);
  ASSERT_EQ(EntryPoint()(0x40002, &b), 1);
  EXPECT_NE(a, b);
  EXPECT_NE(a->GetThreadingInterface(), b->GetThreadingInterface());
  // Releasing `a` first shows that `b` does not depend on state owned by the other object.
  a->Release();
  // 262146 is 0x40002, that is 4 * 65536 + 2.
  EXPECT_EQ(b->GetVersion(), 262146);
  b->Release();
}

TEST_F(HostTest, VersionAndVersionString) {
  EXPECT_EQ(sdk->GetVersion(), 262146);
  EXPECT_STREQ(sdk->GetVersionString(), "Meshvane SDK 2020 v4.2 (build Jul 13 2020 20:59:26 RELEASE)");
}

TEST_F(HostTest, PassThroughReturnsItsArgument) {
  // The all-ones value would expose a truncation to 32 bits or a detour through a narrower type.
  for (uintptr_t v : {uintptr_t(0), uintptr_t(1), uintptr_t(0xdeadbeef), ~uintptr_t(0)}) EXPECT_EQ(sdk->PassThrough(v), v);
}

TEST_F(HostTest, OptimizerDebugHookRoundTrip) {
  EXPECT_EQ(sdk->GetOptimizerDebugHook(), nullptr);
  // Another made-up address: the test stores it and reads it back, and runs no optimization that
  // could call through it.
  auto* hook = reinterpret_cast<IOptimizerDebugHook*>(uintptr_t(0x5678));
  sdk->SetOptimizerDebugHook(hook);
  EXPECT_EQ(sdk->GetOptimizerDebugHook(), hook);
  sdk->SetOptimizerDebugHook(nullptr);
  EXPECT_EQ(sdk->GetOptimizerDebugHook(), nullptr);
}

TEST_F(HostTest, SubInterfacesAreStable) {
  IMeshvaneThreading* threading = sdk->GetThreadingInterface();
  IMeshvaneLinearAlgebra* algebra = sdk->GetLinearAlgebraInterface();
  ASSERT_NE(threading, nullptr);
  ASSERT_NE(algebra, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sdk->GetThreadingInterface(), threading);
    EXPECT_EQ(sdk->GetLinearAlgebraInterface(), algebra);
  }
}

TEST_F(HostTest, EveryDeallocationAcceptsNull) {
  sdk->DeallocMesh(nullptr);
  sdk->DeallocSkeleton(nullptr);
  sdk->DeallocOptimizeOperation(nullptr);
  sdk->DeallocSkeletonOptimizeOperation(nullptr);
  sdk->DeallocMeshMergeOperation(nullptr);
  sdk->DeallocRemeshingOperation(nullptr);
  sdk->DeallocImposterizeOperation(nullptr);
  sdk->DeallocBakeOperation(nullptr);
  sdk->DeallocUnwrapOperation(nullptr);
  sdk->DeallocUVPackOperation(nullptr);
  sdk->DeallocOcclusionCullOperation(nullptr);
  sdk->DeallocMeshToolKitOperation(nullptr);
  sdk->DeallocMaterialData(nullptr);
  sdk->GetThreadingInterface()->DeallocTaskGroup(nullptr);
  EXPECT_EQ(Log(), "");
}

// ---- the log through the host interface ----

TEST_F(HostTest, OutputStreamSelectors) {
  FILE* original = sdk->GetOutputStream(1);
  FILE* originalError = sdk->GetOutputStream(2);
  EXPECT_EQ(original, stdout);
  EXPECT_EQ(originalError, stderr);
  // A slot can be named by its number or by the address of the standard stream it stands for; 3
  // matches neither and gives null.
  EXPECT_EQ(sdk->GetOutputStream(reinterpret_cast<uintptr_t>(stdout)), stdout);
  EXPECT_EQ(sdk->GetOutputStream(3), nullptr);

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(sdk->SetOutputStream(nullptr, 1));
  EXPECT_FALSE(sdk->SetOutputStream(f, 3));
  EXPECT_TRUE(sdk->SetOutputStream(f, 2));
  EXPECT_EQ(sdk->GetOutputStream(2), f);
  // The address of stderr still selects the error slot after the replacement, so the call returns
  // `f` and not stderr itself.
  EXPECT_EQ(sdk->GetOutputStream(reinterpret_cast<uintptr_t>(stderr)), f);
  EXPECT_TRUE(sdk->SetOutputStream(originalError, 2));

  // Echo goes to the replaced output stream.
  EXPECT_TRUE(sdk->SetOutputStream(f, 1));
  // The echo is on just for this one call, so whatever lands in `f` comes from AllocPlugin.
  sdk->SetLogOutputEnabled(true);
  IMeshvanePlugin* plugin = nullptr;
  sdk->AllocPlugin(nullptr, MeshvanePluginType::FileImport, &plugin);
  sdk->SetLogOutputEnabled(false);
  // The original stream goes back before fclose, otherwise the library would keep a closed FILE
  // pointer.
  EXPECT_TRUE(sdk->SetOutputStream(original, 1));
  fflush(f);
  // Requires the echo and the log to agree: either both received text or neither did.
  EXPECT_EQ(ftell(f) > 0, !Log().empty());
  fclose(f);
}

// ---- threading through the host interface ----

TEST_F(HostTest, ParallelForVisitsSteppedIndicesOnce) {
  struct Case {
    size_t first, last, step;
    std::vector<size_t> expected;
  };
  // The range is half open and the step may overshoot it: from 2 to 3 with step 100 visits 2 and
  // stops, and a first index above the last is an empty range.
  const Case cases[] = {
      {0, 10, 3, {0, 3, 6, 9}},
      {5, 5, 1, {}},
      {7, 3, 1, {}},
      {2, 3, 100, {2}},
      {0, 4, 1, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::mutex m;
    // A multiset sorts the indices, which arrive in no fixed order, but keeps duplicates, so an
    // index visited twice makes the result longer than expected.
    std::multiset<size_t> seen;
    sdk->GetThreadingInterface()->ParallelFor(c.first, c.last, c.step, [&](size_t i) {
      std::lock_guard<std::mutex> lock(m);
      seen.insert(i);
    });
    EXPECT_EQ(std::vector<size_t>(seen.begin(), seen.end()), c.expected) << c.first << ".." << c.last;
  }
}

TEST_F(HostTest, ParallelForWithStepZeroThrowsEvenOnAnEmptyRange) {
  // With last = 0 there is nothing to visit, so the exception must come from a check made ahead of
  // the iteration.
  for (size_t last : {size_t(0), size_t(10)}) {
    try {
      sdk->GetThreadingInterface()->ParallelFor(0, last, 0, [](size_t) {});
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Step must be positive");
    }
  }
}

TEST_F(HostTest, TaskGroupPendingCountFollowsBlockedJobs) {
  IMeshvaneThreading* threading = sdk->GetThreadingInterface();
  IMeshvaneTaskGroup* group = threading->AllocTaskGroup();
  EXPECT_EQ(group->GetPendingTaskCount(), 0);
  // Each job spins until `release` is set, so none can finish before the count is read. Run must
  // also return without waiting for its job, or the first call would hang.
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  for (int i = 0; i < 10; ++i)
    group->Run([&] {
      while (!release.load()) std::this_thread::yield();
      ++done;
    });
  // The count covers queued jobs as well as running ones, so it is 10 however many workers there
  // are.
  EXPECT_EQ(group->GetPendingTaskCount(), 10);
  // This has to precede Wait, which would otherwise block on jobs that cannot end.
  release = true;
  group->Wait();
  EXPECT_EQ(group->GetPendingTaskCount(), 0);
  EXPECT_EQ(done.load(), 10);
  threading->DeallocTaskGroup(group);
}

TEST_F(HostTest, ThreadIndicesAreDenseAndStablePerThread) {
  IMeshvaneTaskGroup* group = sdk->GetThreadingInterface()->AllocTaskGroup();
  std::mutex m;
  std::vector<std::pair<std::thread::id, size_t>> seen;
  for (int i = 0; i < 100; ++i)
    group->RunWithThreadIndex([&](size_t index) {
      // The short sleep gives other workers time to take jobs; the checks below also hold if a
      // single thread runs them all.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::lock_guard<std::mutex> lock(m);
      seen.emplace_back(std::this_thread::get_id(), index);
    });
  group->Wait();
  sdk->GetThreadingInterface()->DeallocTaskGroup(group);
  ASSERT_EQ(seen.size(), 100u);
  std::set<std::thread::id> threads;
  for (auto& [id, index] : seen) threads.insert(id);
  std::set<size_t> indices;
  for (auto& [id, index] : seen) {
    // Together with the size check at the end this proves density: with 3 threads, 3 distinct
    // indices below 3 can only be 0, 1 and 2.
    EXPECT_LT(index, threads.size());
    indices.insert(index);
    for (auto& [id2, index2] : seen)
      if (id2 == id) {
        EXPECT_EQ(index2, index);
      }
  }
  EXPECT_EQ(indices.size(), threads.size());
}

TEST_F(HostTest, ThrowingJobIsReportedByWaitAndTheGroupStaysUsable) {
  IMeshvaneTaskGroup* group = sdk->GetThreadingInterface()->AllocTaskGroup();
  group->Run([] { throw std::runtime_error("job failed"); });
  try {
    group->Wait();
    ADD_FAILURE() << "Wait did not rethrow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job failed");
  }
  // A job that threw counts as finished.
  EXPECT_EQ(group->GetPendingTaskCount(), 0);
  std::atomic<int> ran{0};
  group->Run([&] { ++ran; });
  // This Wait must not throw: the first one has already delivered the failure and cleared it.
  group->Wait();
  EXPECT_EQ(ran.load(), 1);
  // A group destroyed with an unobserved failure must not end the process.
  group->Run([] { throw std::runtime_error("unobserved"); });
  sdk->GetThreadingInterface()->DeallocTaskGroup(group);
}

TEST_F(HostTest, DeallocTaskGroupWaitsForRunningJobs) {
  IMeshvaneTaskGroup* group = sdk->GetThreadingInterface()->AllocTaskGroup();
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i)
    group->Run([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++done;
    });
  // These iterations leave `done` alone, so the expected total stays at the 8 sleeping jobs.
  group->RunParallelFor(0, 100, 1, [&](size_t) { });
  // There is no Wait before this call, so the count of 8 below depends on the deallocation itself
  // waiting.
  sdk->GetThreadingInterface()->DeallocTaskGroup(group);
  EXPECT_EQ(done.load(), 8);
}
