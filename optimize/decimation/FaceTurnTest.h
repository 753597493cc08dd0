// Whether faces around a collapse turn over once their moving corner sits at the target: the
// last sweep of the flip test, one face at a time, or four side by side in AVX2 registers where
// the processor has them. Each lane performs the operations of the one-face test in the same
// order (no fused multiply-add, the same treatment of unordered values), so every face gets the
// same decision either way.
#pragma once

#include <cstdint>

#include "optimize/decimation/MeshDecimationBase.h"
#include "optimize/decimation/ProcessorFeatures.h"

namespace Meshvane {
namespace faceturn {

// A face that stays, with its two corners that do not move.
struct RingFace {
  const DecimationFace* Face;
  uint32_t Far[2];
};

// Whether any of the faces turns past the threshold, tested one by one.
bool AnyTurnsOverOneByOne(const RingFace* ring, uint32_t count, const DecimationVector* positions,
                          const DecimationVector& target, double threshold);

#if defined(__x86_64__) && defined(__GNUC__)
// Bit k set where face k of the four turns past the threshold. Only where kHasAvx2.
uint32_t TurnsOverFourAvx2(const RingFace* const (&four)[4], const DecimationVector* positions,
                           const DecimationVector& target, double threshold);
// The same answer as AnyTurnsOverOneByOne, four faces at a time (the last group padded with the
// last face), stopping after the first group with a face that turns. Only where kHasAvx2.
bool AnyTurnsOverAvx2(const RingFace* ring, uint32_t count, const DecimationVector* positions,
                      const DecimationVector& target, double threshold);
#endif

inline bool AnyTurnsOver(const RingFace* ring, uint32_t count, const DecimationVector* positions,
                         const DecimationVector& target, double threshold) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (processorfeatures::kHasAvx2) return AnyTurnsOverAvx2(ring, count, positions, target, threshold);
#endif
  return AnyTurnsOverOneByOne(ring, count, positions, target, threshold);
}

}  // namespace faceturn
}  // namespace Meshvane
