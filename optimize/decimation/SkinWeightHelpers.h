// Operations on one vertex's dense skin-weight row (a weight per joint index) shared by every
// decimator, the position remap and the drivers.
#pragma once

#include <cstdint>
#include <vector>

namespace Meshvane {

using SkinWeightRow = std::vector<float>;

// True for an empty a; otherwise, over a's length, a joint weighted in one row and not in the
// other differs, and two non-zero weights differ by more than tolerance.
bool AreSkinWeightsEqual(const SkinWeightRow& a, const SkinWeightRow& b, float tolerance);

// a = (1 - t) a + t b over a's length; t <= 0 leaves a, t >= 1 copies b (length included).
void InterpolateSkinWeights(SkinWeightRow& a, const SkinWeightRow& b, float t);

// Per row: clamps to [0, 1], drops weights at or below minWeight (keeping the largest when all
// go), keeps the maxInfluences largest and rescales them to sum 1. Every row takes the first
// row's length.
void LimitSkinInfluences(std::vector<SkinWeightRow>& vertexData, uint32_t maxInfluences, float minWeight);

}  // namespace Meshvane
