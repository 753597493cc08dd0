// Chart repacker: passes until one places every chart, then the output. The first three failed
// passes only vary how the first chart is laid (see the placement); from the fourth on every
// failure lowers the target scale, which shrinks the charts in cells. A successful pass is
// applied: each chart's placement, then one scale for u and v so that the packed content fills
// the texture in its limiting direction.
#include <algorithm>
#include <cmath>

#include "uv/ChartPacker.h"

namespace Meshvane {
namespace {

constexpr int32_t kProgressPasses = 9;  // passes up to this many failures report a sub-stage each
constexpr int32_t kLargestFailedPassCount = 300;
// Write-back puts coordinates that overshoot [0, 1] by float rounding of the transforms back into
// the range; a larger overshoot is left visible.
constexpr float kRoundingOvershoot = 1e-6f;

float ClampRoundingOvershoot(float x) {
  if (x < 0.0f && x >= -kRoundingOvershoot) return 0.0f;
  if (x > 1.0f && x <= 1.0f + kRoundingOvershoot) return 1.0f;
  return x;
}

}  // namespace

HRESULT ChartPacker::Run() {
  HRESULT result = S_OK;
  do {
    if (FailedPasses <= kProgressPasses) {
      Progress.BeginSubStage(ChartCount, 0.09f, static_cast<float>(0.05 + 0.09 * FailedPasses));
    }
    PassFailed = false;
    ++PassCount;
    result = PlaceAllCharts();
    if (Failed(result)) return result;
    if (FailedPasses <= kProgressPasses) {
      result = Progress.CompleteSubStage();
      if (Failed(result)) return result;
    }
    if (PassFailed) {
      FailedPasses += 1;
      if (FailedPasses > 3) LowerTargetScale();
    }
    if (Abort) return E_INVALIDARG;
  } while (PassFailed);
  if (FailedPasses > kProgressPasses) {
    result = Progress.CompleteSubStage();
    if (Failed(result)) return result;
  }

  Progress.BeginSubStage(3, 0.05f, 0.95f);
  result = Progress.AdvanceSteps(1);
  if (Failed(result)) return result;
  NormalizeIntoTexture();
  result = Progress.AdvanceSteps(1);
  if (Failed(result)) return result;
  // The last report comes before the write-back, so that a callback failing even there leaves the
  // caller's vertices as they were, like every other failure.
  result = Progress.CompleteSubStage();
  if (Failed(result)) return result;
  WriteBackTexCoords();
  return result;
}

void ChartPacker::LowerTargetScale() {
  const float s = TargetScale;
  const uint64_t n = ChartCount;
  float lowered;
  if (n < 30) {
    // The squared ratio by which the last placement overshot the texture (0 before any did).
    lowered = s * ShrinkFactor - 0.005f;
  } else {
    // The further the failed pass got, in area and in charts, the smaller the step.
    // Charts without area count by number alone.
    const float countShare = static_cast<float>(PlacedCount) / static_cast<float>(n);
    const float areaShare = TotalArea > 0.0f ? PlacedArea / TotalArea : countShare;
    float d = (1.0f - areaShare) * 0.25f + (1.0f - countShare) / 10.0f;
    if (d < 0.02f) d = 0.01f;
    lowered = s - std::min(0.1f, d);
  }
  TargetScale = lowered;
  if (FailedPasses > kLargestFailedPassCount) {
    Abort = true;
    return;
  }
  if (lowered <= 0.0f) TargetScale = s * 0.9f;
  CellSize = std::sqrt(SizingArea / (static_cast<float>(Width) * TargetScale * static_cast<float>(Height)));
}

void ChartPacker::NormalizeIntoTexture() {
  // The packed content: the region without its outer gutter rings.
  const int32_t W = MaxX - MinX - 2 * Gutter, H = MaxY - MinY - 2 * Gutter;
  const float rho = static_cast<float>(H) / static_cast<float>(W);
  const float c = CellSize, a = TargetAspect;
  float su, sv;
  if (rho <= a) {
    su = 1.0f / (c * static_cast<float>(W));
    sv = 1.0f / (c * static_cast<float>(W) * a);
  } else {
    su = a / (c * static_cast<float>(H));
    sv = 1.0f / (c * static_cast<float>(H));
  }
  const float left = static_cast<float>(MinX + Gutter) * c, bottom = static_cast<float>(MinY + Gutter) * c;
  for (uint64_t id = 0; id < ChartCount; ++id) {
    const ChartRange& range = ChartRanges[id];
    ChartAtlasVertex* work = WorkVertices.data() + range.firstVertex;
    if (!Charts[id].valid) {
      for (uint32_t v = 0; v < range.vertexCount; ++v) work[v].u = work[v].v = 0.0f;
      continue;
    }
    const PackerMatrix& t = Transforms[id];
    for (uint32_t v = 0; v < range.vertexCount; ++v) {
      const float x = work[v].u * t.m[0][0] + work[v].v * t.m[1][0] + t.m[3][0];
      const float y = work[v].u * t.m[0][1] + work[v].v * t.m[1][1] + t.m[3][1];
      work[v].u = (x - left) * su;
      work[v].v = (y - bottom) * sv;
    }
  }
}

void ChartPacker::WriteBackTexCoords() {
  std::vector<ChartAtlasVertex>& vertices = *Vertices;
  for (uint64_t v = 0; v < VertexCount; ++v) {
    const uint32_t w = VertexRemap[v];
    if (w == 0xFFFFFFFFu) continue;
    vertices[v].u = ClampRoundingOvershoot(WorkVertices[w].u);
    vertices[v].v = ClampRoundingOvershoot(WorkVertices[w].v);
  }
}

}  // namespace Meshvane
