// Registration of the benchmarks that time one call per run themselves: five runs, reported as
// their median and their minimum.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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

}  // namespace timedruns
