// Wall-clock time of a phase, for the statistics that long-running steps keep for benchmarks.
#pragma once

#include <chrono>

namespace Meshvane {

class Stopwatch {
 public:
  Stopwatch() : _start(std::chrono::steady_clock::now()) {}
  // Seconds since construction or the last Restart.
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count(); }
  void Restart() { _start = std::chrono::steady_clock::now(); }

 private:
  std::chrono::steady_clock::time_point _start;
};

}  // namespace Meshvane
