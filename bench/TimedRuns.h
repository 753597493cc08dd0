// Registration of the benchmarks that time one call per run themselves: five runs, reported as
// their median and their minimum; and runs that time ours beside a baseline doing the same work.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace timedruns {

inline double Minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// For Benchmark::Apply.
inline void FiveTimedRuns(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->ComputeStatistics("min", Minimum)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
}

inline double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each run times ours, then the baseline; the run's time is ours. Counters: "MB/s" of ours over
// `megabytes`, "<baseline>_MB/s" and "ratio", our time over the baseline's.
inline void CompareWithBaseline(benchmark::State& state, double megabytes, const std::string& baseline,
                                const std::function<void()>& ours, const std::function<void()>& other) {
  double oursSeconds = 0, otherSeconds = 0;
  for (auto _ : state) {
    const double o = Seconds(ours);
    const double b = Seconds(other);
    state.SetIterationTime(o);
    oursSeconds += o;
    otherSeconds += b;
  }
  const double n = double(state.iterations());
  state.counters["MB/s"] = megabytes * n / oursSeconds;
  state.counters[baseline + "_MB/s"] = megabytes * n / otherSeconds;
  state.counters["ratio"] = oursSeconds / otherSeconds;
}

}  // namespace timedruns
