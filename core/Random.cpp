/*
 * Steps one generator state per thread, so draws need no lock.
 */
#include "core/Random.h"

namespace Meshvane {
namespace {

thread_local uint32_t tRandomState = 1;

}  // namespace

int32_t Random() { return NextClassicRandom(tRandomState); }

void SeedRandom(uint32_t seed) { tRandomState = seed; }

}  // namespace Meshvane
