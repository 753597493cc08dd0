// The engine's own chart packer: charts placed one at a time, tallest first, each tried in four
// rotations on the two sides of the growing atlas that bring its box closer to the texture's
// aspect, pushed against the atlas outline and placed where the atlas box wastes the least area.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "uv/charts/ChartOutlines.h"

namespace Meshvane {

namespace {

// Called on each failure path, so a failed run leaves no chart of the list holding a packing
// record.
void FreePackingRecords(std::span<MeshChart*> charts) {
  for (MeshChart* chart : charts) chart->packRecord.reset();
}

// Gives the four box corners their atlas position from the extent of the placed chart. The top and
// left outlines share corners 2, 0 and 1, the bottom and right ones 2, 3 and 1, so moving the
// corners moves all four outlines.
void MoveBoxCornersOntoChart(MeshChart& chart, const ChartPackingRecord& record, uint32_t rotation) {
  float minU = FLT_MAX, minV = FLT_MAX, maxU = -FLT_MAX, maxV = -FLT_MAX;
  for (const ChartVertex& v : chart.vertices) {
    minU = std::min(minU, v.u), minV = std::min(minV, v.v);
    maxU = std::max(maxU, v.u), maxV = std::max(maxV, v.v);
  }
  // top = [corner 2, corner 0, corner 1], bottom = [corner 2, corner 3, corner 1].
  ChartVertex *c0 = record.top[rotation][1], *c1 = record.top[rotation][2], *c2 = record.top[rotation][0],
              *c3 = record.bottom[rotation][1];
  c0->u = minU, c0->v = maxV;
  c1->u = maxU, c1->v = maxV;
  c2->u = minU, c2->v = minV;
  c3->u = maxU, c3->v = minV;
}

}  // namespace

// Reports one progress step for the preparation and one per chart, so five charts take six. The
// caller's list stays in the packing order afterwards.
HRESULT PackChartList(std::span<MeshChart*> charts, uint64_t width, uint64_t height, float gutter,
                      ChartProgressReporter& progress) {
  ChartPackingState state;
  HRESULT result = PrepareChartsForPacking(charts, width, height, gutter, state);
  if (!Failed(result)) result = progress.AdvanceSteps(1);
  if (Failed(result)) {
    FreePackingRecords(charts);
    return result;
  }
  for (uint64_t k = 0; k < charts.size(); ++k) {
    result = PlaceChartOnOutline(*charts[k], state, k);
    if (Failed(result)) {
      FreePackingRecords(charts);
      return result;
    }
    // The record can go now: the atlas outlines point at the chart's vertices or at corners owned
    // by state. The vertex array must therefore not be reallocated until packing ends.
    charts[k]->packRecord.reset();
    result = progress.AdvanceSteps(1);
    if (Failed(result)) {
      FreePackingRecords(charts);
      return result;
    }
  }
  NormalizeAtlasTexCoords(charts, state);
  return result;
}

HRESULT PrepareChartsForPacking(std::span<MeshChart*> charts, uint64_t width, uint64_t height, float gutter,
                                ChartPackingState& state) {
  // All records are allocated before a coordinate changes, so running out of memory here leaves
  // the charts' layouts as they were.
  const HRESULT result = ReturnOutOfMemoryAsResult([&] {
    for (MeshChart* chart : charts) {
      chart->packRecord.reset();
      chart->packRecord.reset(new ChartPackingRecord);
      chart->packRecord->points.resize(chart->vertices.size());
      chart->packRecord->rotatedPoints.resize(chart->vertices.size());
    }
    return S_OK;
  });
  if (Failed(result)) {
    FreePackingRecords(charts);
    return result;
  }
  float totalArea = 0.0f;
  for (MeshChart* chart : charts) {
    chart->parameterArea = chart->ParameterArea();
    totalArea += chart->parameterArea;
  }
  for (MeshChart* chart : charts) {
    ChartPackingRecord& record = *chart->packRecord;
    if (chart->vertices.empty()) continue;
    MeshvaneVector2<float> boxMin, boxMax;
    chart->RotateToMinimalBox(boxMin, boxMax);
    record.widths[0] = boxMax.x - boxMin.x;
    record.heights[0] = boxMax.y - boxMin.y;
    for (size_t i = 0; i < chart->vertices.size(); ++i) {
      ChartVertex& v = chart->vertices[i];
      v.u -= boxMin.x;
      v.v -= boxMin.y;
      // These are the unrotated coordinates, with the box's lower left corner at the origin. Later
      // turns start from them instead of the current u and v, so trying rotations piles up no
      // rounding error.
      record.points[i] = MeshvaneVector2<float>(v.u, v.v);
    }
  }
  // Tallest first; a stable order among equal heights keeps runs repeatable.
  std::stable_sort(charts.begin(), charts.end(), [](const MeshChart* a, const MeshChart* b) {
    return a->packRecord->heights[0] > b->packRecord->heights[0];
  });
  state = ChartPackingState{};
  state.scale = EstimatePackScale(charts, totalArea, width, height, gutter);
  // The scale is chart units per texel: a gutter of 2 at scale 0.5 keeps charts 1 unit apart.
  state.gutter = state.scale * gutter;
  state.targetWidth = static_cast<float>(width) * state.scale;
  state.aspect = static_cast<float>(width) / static_cast<float>(height);
  return S_OK;
}

// Estimates the chart length that one texel covers, from twice the chart area plus a gutter
// correction per chart. With area 32, an 8 by 8 texture and no gutter, T is 64 and the scale is
// sqrt(64 / 64) = 1.
float EstimatePackScale(std::span<MeshChart* const> charts, float totalArea, uint64_t width, uint64_t height,
                        float gutter) {
  const float W = static_cast<float>(width), H = static_cast<float>(height), A = totalArea;
  const float p = gutter * 512.0f / std::min(W, H);
  const float quotient = 2.0f * A / (W * H);
  float s = quotient < 0.0f ? 0.0f : std::sqrt(quotient);
  s = s * gutter;
  const float delta = (p * 0.5f * s - s) * 0.5f;
  float T = A;
  for (const MeshChart* chart : charts) {
    const float h = chart->packRecord->heights[0];
    if (!(std::fabs(h) > 1e-6f)) continue;
    const float r = (h - delta) / h;
    // With h = 10 and delta = 1, r is 0.9 and 0.19 of the chart's area is added. The product keeps
    // the sign of r: at delta = 2h, r is -1 and twice the area is added, where a plain square
    // would add nothing.
    T += (1.0f - r * std::fabs(r)) * chart->parameterArea;
  }
  T += A;
  const float x = A / ((A / T) * (W * H));
  // No area at all gives 0 / 0: no scale then (nothing is placed).
  return x >= 0.0f ? std::sqrt(x) : 0.0f;
}

HRESULT PlaceChartOnOutline(MeshChart& chart, ChartPackingState& state, uint64_t position) {
  ChartPackingRecord& record = *chart.packRecord;
  // A chart without area collapses to one point and leaves the outlines and the atlas box alone.
  if (std::fabs(chart.parameterArea) <= 1e-12f) {
    for (ChartVertex& v : chart.vertices) v.u = v.v = 0.0f;
    return S_OK;
  }
  HRESULT result = BuildChartOutlines(chart, state);
  if (Failed(result)) return result;
  PackExtremes extremes;

  // The area test covers a list whose leading charts had no area: the first chart with area must
  // start the atlas even at a later position.
  if (position == 0 || state.placedArea == 0.0f) {
    // The first chart: the rotation whose box wastes the least, rotation 0 on ties.
    state.placedArea = chart.parameterArea;
    float waste[4];
    for (uint32_t r = 0; r < 4; ++r) waste[r] = 1.0f - chart.parameterArea / (record.widths[r] * record.heights[r]);
    // A NaN here would make each comparison below false and keep rotation 0 even when another
    // rotation has a usable value.
    if (!(waste[0] < FLT_MAX)) waste[0] = FLT_MAX;
    uint32_t best = 0;
    for (uint32_t r = 1; r < 4; ++r) {
      if (waste[r] < waste[best]) best = r;
    }
    // Building the outlines left the boundary in rotation 3 and the interior unturned, so the
    // whole chart is turned again. The outlines copied below point at these vertices and read
    // their new coordinates.
    ApplyPackRotation(chart, best, false, extremes);
    state.top = record.top[best];
    state.bottom = record.bottom[best];
    state.left = record.left[best];
    state.right = record.right[best];
    state.minU = state.minV = 0.0f;
    state.maxU = record.widths[best];
    state.maxV = record.heights[best];
    return S_OK;
  }

  // Added before the sides are evaluated, because their waste is measured with this chart's area
  // already counted.
  state.placedArea += chart.parameterArea;
  state.targetWidth = (state.maxV - state.minV) * state.aspect;
  // With aspect 1 and an atlas 3 wide and 4 high, the target width is 4, so the chart goes right
  // or left; otherwise it goes on top or below.
  const bool sideways = state.targetWidth > state.maxU - state.minU;
  const uint32_t sides[2] = {sideways ? uint32_t(kOutlineRight) : uint32_t(kOutlineTop),
                             sideways ? uint32_t(kOutlineLeft) : uint32_t(kOutlineBottom)};
  struct Best {
    float waste = FLT_MAX;
    float gap = FLT_MAX;
    uint32_t rotation = 0;
    MeshvaneVector2<float> offset{0.0f, 0.0f};
  } best[2];
  for (uint32_t r = 0; r < 4; ++r) {
    if (record.isBox[r]) {
      const float W = record.widths[r], H = record.heights[r];
      // One array serves all rotations, so it is refilled for each; its order must match the
      // corner indices 0 to 3.
      record.boxCorners = {{0.0f, H}, {W, H}, {0.0f, 0.0f}, {W, 0.0f}};
    } else {
      RotateOutlineVertices(chart, r);
      for (size_t i = 0; i < chart.vertices.size(); ++i) {
        // Interior vertices are copied with outdated coordinates, but outlines hold boundary
        // vertices only, so these entries are not read.
        record.rotatedPoints[i] = MeshvaneVector2<float>(chart.vertices[i].u, chart.vertices[i].v);
      }
    }
    for (int s = 0; s < 2; ++s) {
      SidePlacement placement;
      result = EvaluateSidePlacement(sides[s], state, chart, r, placement);
      if (Failed(result)) return result;
      // Waste within 1e-6 counts as equal and the smaller gap decides. A side without a valid
      // position reports FLT_MAX for both and replaces nothing.
      if (placement.waste < best[s].waste ||
          (std::fabs(placement.waste - best[s].waste) <= 1e-6f && placement.gap < best[s].gap)) {
        best[s] = {placement.waste, placement.gap, r, placement.offset};
      }
    }
  }
  // The second side wins only with strictly less waste.
  const Best& winner = best[1].waste < best[0].waste ? best[1] : best[0];
  uint32_t rotation = winner.rotation;
  MeshvaneVector2<float> offset = winner.offset;
  if (winner.waste == FLT_MAX) {
    // No side gives a valid position in any rotation: rotation 0, one gutter right of the atlas
    // box and aligned with its bottom, where nothing is placed.
    rotation = 0;
    offset = MeshvaneVector2<float>(state.maxU + state.gutter, state.minV);
  }
  // The turn puts the box's lower left corner back at the origin, so the offset must be added
  // after it.
  ApplyPackRotation(chart, rotation, false, extremes);
  for (ChartVertex& v : chart.vertices) {
    v.u += offset.x;
    v.v += offset.y;
  }
  // Box corners are not chart vertices and missed the shift above. They must be moved before the
  // commit, which compares outline coordinates.
  if (record.isBox[rotation]) MoveBoxCornersOntoChart(chart, record, rotation);
  return CommitChartPlacement(state, record, offset, rotation);
}

// Grows the atlas box and merges the chart's four outlines into the atlas's. The chart must
// already be in its final position, since the merge reads coordinates through the vertex pointers.
HRESULT CommitChartPlacement(ChartPackingState& state, const ChartPackingRecord& record,
                             const MeshvaneVector2<float>& offset, uint32_t rotation) {
  state.minV = std::min(state.minV, offset.y);
  state.minU = std::min(state.minU, offset.x);
  state.maxV = std::max(state.maxV, record.heights[rotation] + offset.y);
  state.maxU = std::max(state.maxU, record.widths[rotation] + offset.x);
  HRESULT result = MergeOutline(kOutlineTop, state.top, record.top[rotation]);
  if (!Failed(result)) result = MergeOutline(kOutlineBottom, state.bottom, record.bottom[rotation]);
  if (!Failed(result)) result = MergeOutline(kOutlineLeft, state.left, record.left[rotation]);
  if (!Failed(result)) result = MergeOutline(kOutlineRight, state.right, record.right[rotation]);
  return result;
}

// Fits the atlas box into a frame of the texture's aspect, so charts are not distorted. At aspect
// 2, a 3 by 4 box gets an 8 by 4 frame and u ends at 0.375; a 12 by 4 box gets 12 by 6 and v ends
// at about 0.667.
void NormalizeAtlasTexCoords(std::span<MeshChart* const> charts, const ChartPackingState& state) {
  const float eu = state.maxU - state.minU, ev = state.maxV - state.minV;
  float cu = state.aspect * ev, cv = ev;
  if (eu >= cu) {
    cu = eu;
    cv = eu / state.aspect;
  }
  // A frame without extent would divide by zero, so the coordinates stay unnormalised.
  if (std::fabs(cu) <= 1e-6f || std::fabs(cv) <= 1e-6f) return;
  for (MeshChart* chart : charts) {
    for (ChartVertex& v : chart->vertices) {
      v.u = std::clamp((v.u - state.minU) / cu, 0.0f, 1.0f);
      v.v = std::clamp((v.v - state.minV) / cv, 0.0f, 1.0f);
    }
  }
}

}  // namespace Meshvane
