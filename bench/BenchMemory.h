// Resident-memory figures of the benchmark process, read from /proc/self.
#pragma once

#include <malloc.h>

#include <cstring>
#include <fstream>
#include <string>

namespace benchmemory {

// A field of /proc/self/status in kB (VmRSS, VmHWM).
inline double StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line[length] == ':') return std::stod(line.substr(length + 1));
  return 0.0;
}

// Restarts the peak (VmHWM) at the current resident size.
inline void ResetPeakMemory() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
}

// Measures the peak resident memory of what runs between construction and PeakMiB. Freed heap
// that the allocator still holds is returned first, so memory that an earlier run freed and this
// one reuses is not counted as resident already.
class PeakMemoryScope {
 public:
  PeakMemoryScope() {
    malloc_trim(0);
    _before = StatusKilobytes("VmRSS");
    ResetPeakMemory();
  }
  // Peak resident size above the size at construction, in MiB.
  double PeakMiB() const { return (StatusKilobytes("VmHWM") - _before) / 1024.0; }

 private:
  double _before = 0.0;
};

}  // namespace benchmemory
