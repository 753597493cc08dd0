// Operations on one vertex's dense skin-weight row (a weight per joint index) shared by every
// decimator, the position remap and the drivers. Rows are spans into a flat table of rows of one
// length (DecimationSkinningData).
#pragma once

#include <cstdint>
#include <span>

namespace Meshvane {

// Skin weights closer than this count as equal when co-located vertices become one: in the
// decimator's merges and in the output's position remap.
constexpr float kSkinWeightMatchTolerance = 1e-4f;

// True for an empty a; otherwise, over a's length, a joint weighted in one row and not in the
// other differs, and two non-zero weights differ by more than tolerance. Joints beyond b's length
// count as unweighted in b.
bool AreSkinWeightsEqual(std::span<const float> a, std::span<const float> b, float tolerance);

// a = (1 - t) a + t b over the rows' common length; t <= 0 leaves a, t >= 1 copies b.
void InterpolateSkinWeights(std::span<float> a, std::span<const float> b, float t);

// Clamps the row's weights to [0, 1], drops those at or below minWeight (keeping the largest when
// all go), keeps the maxInfluences largest and rescales them to sum 1.
void LimitSkinInfluences(std::span<float> row, uint32_t maxInfluences, float minWeight);

}  // namespace Meshvane
