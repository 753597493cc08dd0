/*
 * Compares misses with half the total, rounded down: of 5 samples, 3 missed warns and 2 stays
 * silent.
 */
#include "bake/BakeStatistics.h"

#include "core/MessageLog.h"

namespace Meshvane {

void WarnWhenMostRaysMissed(const char* what, uint64_t missed, uint64_t total) {
  if (missed <= total / 2) return;
  LogWarning("Bake: %llu of %llu %s found no source surface along their rays.", (unsigned long long)missed,
             (unsigned long long)total, what);
}

}  // namespace Meshvane
