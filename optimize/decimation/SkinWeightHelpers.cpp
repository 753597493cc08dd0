#include "optimize/decimation/SkinWeightHelpers.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Meshvane {

bool AreSkinWeightsEqual(std::span<const float> a, std::span<const float> b, float tolerance) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const bool zeroA = a[i] == 0.0f, zeroB = b[i] == 0.0f;
    if (zeroA && zeroB) continue;
    // A joint that influences only one of the two vertices is a different skin, however small.
    if (zeroA != zeroB) return false;
    if (std::fabs(a[i] - b[i]) > tolerance) return false;
  }
  for (size_t i = n; i < a.size(); ++i)
    if (a[i] != 0.0f) return false;
  return true;
}

void InterpolateSkinWeights(std::span<float> a, std::span<const float> b, float t) {
  if (t <= 0.0f) return;
  const size_t n = std::min(a.size(), b.size());
  if (t >= 1.0f) {
    std::copy_n(b.begin(), n, a.begin());
    return;
  }
  for (size_t i = 0; i < n; ++i) a[i] = (1.0f - t) * a[i] + t * b[i];
}

void LimitSkinInfluences(std::span<float> row, uint32_t maxInfluences, float minWeight) {
  // Called once per output vertex: the (joint, weight) list keeps its storage from row to row.
  static thread_local std::vector<std::pair<uint32_t, float>> kept;
  kept.clear();
  uint32_t largestJoint = 0;
  float largest = 0.0f;
  for (size_t j = 0; j < row.size(); ++j) {
    const float w = std::clamp(row[j], 0.0f, 1.0f);
    if (w > largest) {
      largest = w;
      largestJoint = static_cast<uint32_t>(j);
    }
    if (w > minWeight) kept.emplace_back(static_cast<uint32_t>(j), w);
  }
  // A vertex never ends without a joint: when the limit drops them all, the strongest stays.
  if (kept.empty()) kept.emplace_back(largestJoint, largest);
  std::stable_sort(kept.begin(), kept.end(), [](const auto& l, const auto& r) { return l.second > r.second; });
  std::fill(row.begin(), row.end(), 0.0f);
  const size_t count = std::min<size_t>(kept.size(), maxInfluences);
  float sum = 0.0f;
  for (size_t k = 0; k < count; ++k) {
    if (kept[k].first < row.size()) row[kept[k].first] = kept[k].second;
    sum += kept[k].second;
  }
  if (sum != 1.0f && sum != 0.0f)
    for (size_t k = 0; k < count; ++k)
      if (kept[k].first < row.size()) row[kept[k].first] /= sum;
}

}  // namespace Meshvane
