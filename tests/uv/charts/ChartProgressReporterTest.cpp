/*
 * Checks when a progress reporter calls its callback and with which value. A callback and its
 * frequency are set first, then the stage counts, then a sub-stage begins with a step count, a
 * weight and a start offset; steps, fractions and the completion are mapped through these to one
 * overall value. The order matters, because a sub-stage begun without a callback is not recorded.
 * A table of call sequences fixes the exact values, and further tests cover the empty callback,
 * the callback's result and many threads advancing one reporter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "uv/charts/ChartProgressReporter.h"

using namespace Meshvane;

namespace {

// Values k / 100 for k in [first, last].
std::vector<float> Hundredths(int first, int last) {
  // Hundredths(2, 99) gives the 98 values 0.02 to 0.99; a last below first gives an empty list.
  std::vector<float> values;
  for (int k = first; k <= last; ++k) values.push_back(float(k) / 100.0f);
  return values;
}

// Takes the first list by value, so it can be extended and returned without touching the caller's.
std::vector<float> Join(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Each row runs one call sequence on a fresh reporter. The expected value is (doneStages + offset
// + weight * fraction) / totalStages, where the fraction is step / steps for counted steps. For
// example, step 3 of 10 at weight 0.4 in the only stage gives 0.12.
TEST(ChartProgressReporter, ReportsTheValuesOfEachSubStageShape) {
  struct Case {
    std::string name;
    float frequency;
    uint32_t totalStages, doneStages;
    std::function<void(ChartProgressReporter&)> run;
    std::vector<float> reported;
  };
  auto advance = [](ChartProgressReporter& r, int times) {
    for (int i = 0; i < times; ++i) EXPECT_EQ(r.AdvanceSteps(1), S_OK);
  };
  // The intervals in the rows agree with steps * frequency / weight, rounded down and at least 1:
  // 1 * 0.5 / 0.05 = 10, and 10 * 0.1 / 0.4 = 2.5 becomes 2. A report comes when the step passes
  // the threshold, not when it reaches it, so with interval 1 the first one is at step 2.
  const Case cases[] = {
      {"frequency 0: every step after the first interval, the tail repeating step 99", 0.0f, 1, 0,
       [&](ChartProgressReporter& r) {
         r.BeginSubStage(100, 1.0f, 0.0f);
         advance(r, 101);
         r.CompleteSubStage();
       },
       Join(Hundredths(2, 99), {0.99f, 0.99f, 1.0f})},
      {"1 step, weight 0.05, frequency 0.5: only the completion reports", 0.5f, 1, 0,
       [&](ChartProgressReporter& r) {
         r.BeginSubStage(1, 0.05f, 0.0f);
         EXPECT_EQ(r.GetReportInterval(), 10u);
         EXPECT_EQ(r.GetLastRegularStep(), UINT64_MAX - 8);  // 1 - 10, wrapped
         advance(r, 1);
         r.CompleteSubStage();
       },
       {0.05f}},
      {"10 steps, weight 0.4, frequency 0.1: interval 2, tail from step 8", 0.1f, 1, 0,
       [&](ChartProgressReporter& r) {
         r.BeginSubStage(10, 0.4f, 0.0f);
         EXPECT_EQ(r.GetReportInterval(), 2u);
         EXPECT_EQ(r.GetLastRegularStep(), 8u);
         // Steps 3, 5 and 7 pass the thresholds 2, 4 and 6. Steps 9 and 10 lie in the tail, where
         // the count is held at 8, so both report 8 / 10 * 0.4 = 0.32. Only the completion reaches
         // 0.4.
         advance(r, 10);
         r.CompleteSubStage();
       },
       {0.12f, 0.2f, 0.28f, 0.32f, 0.32f, 0.4f}},
      {"a jump of several steps raises the next report by whole intervals", 0.1f, 1, 0,
       [&](ChartProgressReporter& r) {
         r.BeginSubStage(100, 1.0f, 0.0f);  // interval 10
         // Step 25 passes the threshold 10, which then rises in tens to 30, the first multiple not
         // below the step. The next report is thus at 31, not at 35.
         r.AdvanceSteps(25);                // reports, next report after step 30
         r.AdvanceSteps(5);                 // 30: not beyond it
         r.AdvanceSteps(1);
       },
       {0.25f, 0.31f}},
      {"steps after the completion repeat the completed value, never an earlier one", 0.1f, 1, 0,
       [&](ChartProgressReporter& r) {
         r.BeginSubStage(10, 0.4f, 0.0f);  // interval 2, tail from step 8
         advance(r, 3);
         r.CompleteSubStage();
         r.AdvanceSteps(1);
       },
       {0.12f, 0.4f, 0.4f}},
      {"a jump past a sub-stage shorter than one interval does not report beyond it", 0.5f, 1, 0,
       [&](ChartProgressReporter& r) {
         r.BeginSubStage(1, 0.05f, 0.0f);  // interval 10
         // Fifty steps in a one-step sub-stage would map to 2.5 if taken literally. The jump and
         // the completion together must give a single report of 0.05.
         r.AdvanceSteps(50);
         r.CompleteSubStage();
       },
       {0.05f}},
      {"fractions are clamped to [0, 1] of the sub-stage", 0.5f, 1, 0,
       [&](ChartProgressReporter& r) {
         r.BeginSubStage(5, 0.25f, 0.5f);
         // With weight 0.25 and offset 0.5 the sub-stage covers 0.5 to 0.75, so 1.7 counts as 1
         // and gives 0.75, while -1 counts as 0 and gives 0.5.
         r.ReportFraction(1.7f);
         r.ReportFraction(-1.0f);
         r.ReportFraction(0.5f);
       },
       {0.75f, 0.5f, 0.625f}},
      {"stage 1 of 3 maps 0, 0.5 and 1 to a third of the range", 0.5f, 3, 1,
       [&](ChartProgressReporter& r) {
         r.BeginSubStage(4, 1.0f, 0.0f);
         // One stage is done, so a fraction f becomes (1 + f) / 3.
         r.ReportFraction(0.0f);
         r.ReportFraction(0.5f);
         r.ReportFraction(1.0f);
       },
       {1.0f / 3.0f, 0.5f, 2.0f / 3.0f}},
      {"no stage count: the stage-relative value itself", 0.5f, 0, 0,
       [&](ChartProgressReporter& r) {
         r.BeginSubStage(4, 0.5f, 0.25f);
         r.ReportFraction(0.5f);
         // ReportFraction does not move the step count: the step is still 0, so this reports the
         // bare offset 0.25.
         r.ReportCurrentStep();
       },
       {0.5f, 0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> reported;
    ChartProgressReporter reporter;
    reporter.SetCallback(
        [&](float value) {
          reported.push_back(value);
          return S_OK;
        },
        c.frequency);
    reporter.SetStages(c.totalStages, c.doneStages);
    c.run(reporter);
    // The sizes must match before the loop indexes both lists. The values are compared with a
    // float tolerance, since scaling and adding can round differently from the literals.
    ASSERT_EQ(reported.size(), c.reported.size());
    for (size_t i = 0; i < reported.size(); ++i) EXPECT_FLOAT_EQ(reported[i], c.reported[i]) << "report " << i;
  }
}

// Without a callback the calls succeed but leave no trace: seven steps advanced still read as step
// 0. The later report of 0.0 shows that the offset 0.25 was not stored either.
TEST(ChartProgressReporter, EmptyCallbackChangesNothing) {
  ChartProgressReporter reporter;
  EXPECT_FALSE(reporter.HasCallback());
  reporter.BeginSubStage(10, 0.5f, 0.25f);
  EXPECT_EQ(reporter.AdvanceSteps(7), S_OK);
  EXPECT_EQ(reporter.ReportFraction(0.5f), S_OK);
  EXPECT_EQ(reporter.CompleteSubStage(), S_OK);
  EXPECT_EQ(reporter.ReportCurrentStep(), S_OK);
  EXPECT_EQ(reporter.GetCurrentStep(), 0u);
  // A callback set afterwards sees the untouched state: step 0 of an empty sub-stage.
  std::vector<float> reported;
  reporter.SetCallback([&](float value) {
    reported.push_back(value);
    return S_OK;
  }, 0.0f);
  EXPECT_EQ(reporter.ReportCurrentStep(), S_OK);
  EXPECT_EQ(reported, std::vector<float>{0.0f});
  // An empty callback set later turns reporting off again.
  reporter.SetCallback(ChartProgressCallback(), 0.0f);
  reporter.BeginSubStage(10, 1.0f, 0.0f);
  EXPECT_EQ(reporter.CompleteSubStage(), S_OK);
  EXPECT_EQ(reported.size(), 1u);
}

// The results include a positive code, 3, which must not be turned into S_OK. After the first such
// result the later reports still return it, so a failure does not silence the reporter.
TEST(ChartProgressReporter, CallbackResultComesBackUnchanged) {
  for (const HRESULT result : {E_ABORT, static_cast<HRESULT>(-7), static_cast<HRESULT>(3)}) {
    ChartProgressReporter reporter;
    reporter.SetCallback([result](float) { return result; }, 0.0f);
    reporter.SetStages(1, 0);
    reporter.BeginSubStage(10, 1.0f, 0.0f);
    EXPECT_EQ(reporter.AdvanceSteps(1), S_OK);  // no report at the first step
    EXPECT_EQ(reporter.AdvanceSteps(1), result);
    EXPECT_EQ(reporter.ReportFraction(0.5f), result);
    EXPECT_EQ(reporter.ReportCurrentStep(), result);
    EXPECT_EQ(reporter.CompleteSubStage(), result);
  }
}

// All threads share one reporter. The exact report count shows that no step is lost, and the flag
// in the callback shows that calls do not overlap.
TEST(ChartProgressReporter, ConcurrentAdvanceLosesNoStepAndNeverReentersTheCallback) {
  constexpr int kThreads = 16, kStepsPerThread = 2000;
  constexpr uint64_t kSteps = uint64_t(kThreads) * kStepsPerThread;
  std::atomic<bool> inside{false};
  std::atomic<int> reentries{0};
  // A plain integer is enough only because the reporter runs one callback at a time; overlapping
  // calls would race on it and on largest.
  uint64_t reports = 0;  // only touched inside the callback
  float largest = 0.0f;
  ChartProgressReporter reporter;
  reporter.SetCallback(
      [&](float value) {
        // The exchange returns the earlier value, so true means that another call had not yet left
        // the callback.
        if (inside.exchange(true)) reentries++;
        ++reports;
        largest = std::max(largest, value);
        // Gives up the time slice while the flag is set, which gives other threads a better chance
        // to enter if nothing holds them back.
        std::this_thread::yield();
        inside.store(false);
        return S_OK;
      },
      0.0f);
  reporter.SetStages(1, 0);
  reporter.BeginSubStage(kSteps, 1.0f, 0.0f);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kStepsPerThread; ++i) {
        reporter.AdvanceSteps(1);
        // Adds 20 explicit reports per thread, at i = 0, 100, ..., 1900, which do not advance the
        // step.
        if (i % 100 == 0) reporter.ReportCurrentStep();
      }
    });
  }
  // After the joins the plain counters can be read here without synchronisation.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(reentries.load(), 0);
  // Interval 1: a report at every step from 2 on (the last one in the tail), plus the explicit ones.
  EXPECT_EQ(reports, kSteps - 1 + uint64_t(kThreads) * (kStepsPerThread / 100));
  // All 32000 steps were made, but the tail holds the count at steps minus the interval, 31999.
  // CompleteSubStage is not called, so the largest value stays just below 1.
  EXPECT_EQ(reporter.GetCurrentStep(), kSteps - 1);
  EXPECT_FLOAT_EQ(largest, float(kSteps - 1) / float(kSteps));
}
