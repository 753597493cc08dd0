#include "core/platform/HugePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "core/Parallel.h"

namespace Meshvane {
namespace {

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
// Ranges mapped per job, and below which one thread maps them on first write anyway.
constexpr uintptr_t kPrefaultChunk = uintptr_t(8) << 20;

}  // namespace

void AdviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  // A refusal (no transparent huge pages here) leaves the range as it was: nothing to report.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void PrefaultPages(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end <= begin || end - begin < 2 * kPrefaultChunk) return;
  const size_t chunks = (end - begin + kPrefaultChunk - 1) / kPrefaultChunk;
  // A refusal (an older kernel) leaves the rest to first write: nothing to report.
  ParallelFor(0, chunks, 1, [begin, end](size_t chunk) {
    const uintptr_t from = begin + chunk * kPrefaultChunk;
    const uintptr_t to = std::min(end, from + kPrefaultChunk);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace Meshvane
