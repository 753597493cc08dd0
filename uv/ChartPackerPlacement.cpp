// Chart repacker: one placement pass on the cell grid. The first chart goes to the centre; every
// later one is pushed against a side of the occupied region in the orientation, quarter turn and
// position where the region grows least.
//
// Cell values in the grid and the rasters: 0 empty, 1 crossed by a chart outline, 2 to gutter + 1
// the gutter ring around outline cells. A new chart's outline lands only on cells that are empty
// in the whole line before the region's first non-zero cell, so outlines of different charts stay
// at least gutter + 1 cells apart (the rings never overlap an outline), and since every line of
// the region holds a non-zero cell, pushing from one side never reaches behind the far side.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Angles.h"
#include "core/MessageLog.h"
#include "uv/ChartPacker.h"

namespace Meshvane {
namespace {

constexpr int32_t kNoGap = 100000000;
// Cell extents are clamped here so that sums of extents and gutters stay inside int32; a chart
// that large fits no texture and fails its pass.
constexpr int32_t kLargestCellExtent = 1 << 28;

// One candidate of a sweep: the chart profile pushed against a region side with a quarter turn.
struct CandidateRule {
  int32_t chartSide;
  bool reversed;
  int32_t regionSide;
  int32_t turn;
};

using S = ChartPacker::Side;
// Rows 1 and 4 (vertical) or 1 and 3 (horizontal) are the candidates without rotation.
constexpr CandidateRule kVerticalRules[8] = {
    {S::kBottom, false, S::kTop, 0},   {S::kLeft, false, S::kTop, 270},  {S::kRight, false, S::kBottom, 270},
    {S::kTop, false, S::kBottom, 0},   {S::kRight, true, S::kTop, 90},   {S::kTop, true, S::kTop, 180},
    {S::kLeft, true, S::kBottom, 90},  {S::kBottom, true, S::kBottom, 180},
};
constexpr CandidateRule kHorizontalRules[8] = {
    {S::kRight, false, S::kLeft, 0},   {S::kTop, false, S::kLeft, 90},    {S::kLeft, false, S::kRight, 0},
    {S::kBottom, false, S::kRight, 90}, {S::kLeft, true, S::kLeft, 180},  {S::kBottom, true, S::kLeft, 270},
    {S::kRight, true, S::kRight, 180}, {S::kTop, true, S::kRight, 270},
};
constexpr int kVerticalWithoutRotation[2] = {0, 3};
constexpr int kHorizontalWithoutRotation[2] = {0, 2};

inline bool IsTopOrBottom(int32_t side) { return side == S::kTop || side == S::kBottom; }

}  // namespace

HRESULT ChartPacker::PlaceAllCharts() {
  HRESULT result = PlaceFirstChart();
  if (Failed(result) || PassFailed) return result;
  PlacedArea = Charts[Order[0]].area;
  PlacedCount = 1;
  for (uint64_t i = 1; i < ChartCount; ++i) {
    const uint32_t chart = Order[i];
    PlaceChart(chart);
    if (PassFailed) return S_OK;
    result = Progress.AdvanceSteps(1);
    if (Failed(result)) return result;
    PlacedCount += 1;
    PlacedArea += Charts[chart].area;
  }
  return S_OK;
}

void ChartPacker::ComputeOrientationCells() {
  for (PackedChart& chart : Charts) {
    if (!chart.valid) continue;
    for (ChartOrientation& o : chart.orientations) {
      const float e = o.maxX - o.minX, f = o.maxY - o.minY;
      int32_t w = std::clamp(CeilToCell(e / CellSize), 0, kLargestCellExtent);
      int32_t h = std::clamp(CeilToCell(f / CellSize), 0, kLargestCellExtent);
      if (w == 0) w = 1;
      if (h == 0) h = 1;
      o.padX = (static_cast<float>(w) * CellSize - e) * 0.5f;
      o.padY = (static_cast<float>(h) * CellSize - f) * 0.5f;
      o.originX = o.minX - static_cast<float>(Gutter) * CellSize - o.padX;
      o.originY = o.minY - static_cast<float>(Gutter) * CellSize - o.padY;
      o.cellsW = w + 2 * Gutter;
      o.cellsH = h + 2 * Gutter;
    }
  }
}

bool ChartPacker::RasterizeChartOutline(uint32_t chart, uint32_t orientation) {
  const ChartOrientation& o = Charts[chart].orientations[orientation];
  const int32_t W = o.cellsW, H = o.cellsH, g = Gutter;
  const float c = CellSize, ox = o.minX - o.padX, oy = o.minY - o.padY;
  for (int32_t r = 0; r < H; ++r) std::memset(&RasterCell(r, 0), 0, static_cast<size_t>(W));

  bool marked = false, outside = false;
  auto mark = [&](int32_t r, int32_t q) {
    if (r < -1 || q < -1) {
      outside = true;
      return;
    }
    const int64_t row = int64_t(r) + g, column = int64_t(q) + g;
    // Rounding can put a cell one step past the chart's cells; the raster has room for it.
    if (row >= RasterSide || column >= RasterSide) return;
    RasterCell(static_cast<int32_t>(row), static_cast<int32_t>(column)) = 1;
    marked = true;
  };
  for (const OutlineSegment& segment : o.outline) {
    const int32_t c0 = FloorToCell((segment.minX - ox) / c), c1 = CeilToCell((segment.maxX - ox) / c);
    const int32_t r0 = FloorToCell((segment.minY - oy) / c), r1 = CeilToCell((segment.maxY - oy) / c);
    if (c0 < -1 || c1 < -1) return false;
    // The two cells beside every grid line the segment crosses.
    if (int64_t(c1) - c0 > 1 && int64_t(r1) - r0 > 1) {
      const float s = (segment.y1 - segment.y0) / (segment.x1 - segment.x0);
      const float t = segment.y0 - segment.x0 * s;
      if (std::fabs(s) < 1.0f) {
        for (int32_t q = c0 + 1; q <= c1 - 1 && !outside; ++q) {
          const int32_t r = FloorToCell(((static_cast<float>(q) * c + ox) * s + t - oy) / c);
          mark(r, q);
          mark(r, q - 1);
        }
      } else {
        for (int32_t r = r0 + 1; r <= r1 - 1 && !outside; ++r) {
          const int32_t q = FloorToCell((((static_cast<float>(r) * c + oy) - t) / s - ox) / c);
          mark(r, q);
          mark(r - 1, q);
        }
      }
    } else if (int64_t(c1) - c0 > 1) {
      const int32_t r = FloorToCell((segment.y0 - oy) / c);
      for (int32_t q = c0 + 1; q <= c1 - 1 && !outside; ++q) {
        mark(r, q);
        mark(r, q - 1);
      }
    } else if (int64_t(r1) - r0 > 1) {
      const int32_t q = FloorToCell((segment.x0 - ox) / c);
      for (int32_t r = r0 + 1; r <= r1 - 1 && !outside; ++r) {
        mark(r, q);
        mark(r - 1, q);
      }
    } else {
      mark(r0, c0);
    }
    // The cells holding the end points: the line crossings alone can miss the part of a segment
    // before its first and after its last crossing, and the packer would then treat that part of
    // the outline as empty space.
    mark(FloorToCell((segment.y0 - oy) / c), FloorToCell((segment.x0 - ox) / c));
    mark(FloorToCell((segment.y1 - oy) / c), FloorToCell((segment.x1 - ox) / c));
    if (outside) return false;
  }
  if (marked) DilateRaster(chart, orientation, g);
  return true;
}

void ChartPacker::DilateRaster(uint32_t chart, uint32_t orientation, int32_t rings) {
  // Ring by ring from the cells of the previous ring: the same cells as sweeping the whole area
  // once per ring, without visiting the empty ones.
  const ChartOrientation& o = Charts[chart].orientations[orientation];
  const int32_t W = o.cellsW, H = o.cellsH;
  std::vector<std::pair<int32_t, int32_t>>& ring = _ringCells;
  std::vector<std::pair<int32_t, int32_t>>& next = _nextRingCells;
  ring.clear();
  for (int32_t r = 0; r < H; ++r) {
    const uint8_t* row = &RasterCell(r, 0);
    for (int32_t q = 0; q < W; ++q) {
      if (row[q] == 1) ring.emplace_back(r, q);
    }
  }
  for (int32_t i = 0; i < rings && !ring.empty(); ++i) {
    const uint8_t to = static_cast<uint8_t>(i + 2);
    next.clear();
    for (const auto& [r, q] : ring) {
      const int32_t rowFirst = std::max(r - 1, 0), rowLast = std::min(r + 1, RasterSide - 1);
      const int32_t columnFirst = std::max(q - 1, 0), columnLast = std::min(q + 1, RasterSide - 1);
      for (int32_t rr = rowFirst; rr <= rowLast; ++rr) {
        uint8_t* row = &RasterCell(rr, 0);
        for (int32_t qq = columnFirst; qq <= columnLast; ++qq) {
          if (row[qq] != 0) continue;
          row[qq] = to;
          // Cells beyond the chart's own cells take a ring value but spread no further.
          if (rr < H && qq < W) next.emplace_back(rr, qq);
        }
      }
    }
    ring.swap(next);
  }
}

void ChartPacker::ComputeChartProfiles(int32_t W, int32_t H) {
  std::vector<int32_t>& top = ChartProfiles[kTop];
  std::vector<int32_t>& bottom = ChartProfiles[kBottom];
  std::vector<int32_t>& left = ChartProfiles[kLeft];
  std::vector<int32_t>& right = ChartProfiles[kRight];
  // top and bottom hold the first and last outline row of each column until the end (-1: none).
  std::fill(top.begin(), top.begin() + W, -1);
  std::fill(bottom.begin(), bottom.begin() + W, -1);
  for (int32_t r = 0; r < H; ++r) {
    const uint8_t* row = &RasterCell(r, 0);
    int32_t first = -1, last = -1;
    for (int32_t q = 0; q < W; ++q) {
      if (row[q] != 1) continue;
      if (first < 0) first = q;
      last = q;
      if (top[q] < 0) top[q] = r;
      bottom[q] = r;
    }
    left[r] = first < 0 ? W - 1 : first;
    right[r] = last < 0 ? W - 1 : W - 1 - last;
  }
  for (int32_t q = 0; q < W; ++q) {
    top[q] = top[q] < 0 ? H - 1 : top[q];
    bottom[q] = bottom[q] < 0 ? H - 1 : H - 1 - bottom[q];
  }
}

HRESULT ChartPacker::PlaceFirstChart() {
  ClearGridBox(_dirtyMinX, _dirtyMaxX, _dirtyMinY, _dirtyMaxY);
  _dirtyMinX = _dirtyMaxX = _dirtyMinY = _dirtyMaxY = 0;

  const uint32_t first = Order[0];
  PackedChart& chart = Charts[first];
  const int32_t gutter = Gutter;
  const bool raised = FailedPasses == 2;
  // After two failed passes the first chart gets five extra gutters around it.
  if (raised) Gutter += 5 * Gutter;
  ComputeOrientationCells();
  // The gutter goes back on every way out: later passes and charts use the normal one.
  auto restoreGutter = [&]() {
    if (!raised) return;
    Gutter = gutter;
    ComputeOrientationCells();
  };

  uint32_t k = 0;
  if (RotationEnabled && chart.valid) {
    if (FailedPasses == 1) {
      for (uint32_t j = 1; j < OrientationCount; ++j) {
        if (chart.orientations[j].cellsW > chart.orientations[k].cellsW &&
            chart.orientations[j].cellsH > chart.orientations[k].cellsH) {
          k = j;
        }
      }
    } else if (FailedPasses >= 2) {
      k = static_cast<uint32_t>(static_cast<uint64_t>(FailedPasses) % OrientationCount);
    }
  }
  const ChartOrientation& o = chart.orientations[k];
  const int32_t W = o.cellsW, H = o.cellsH;
  if (!chart.valid || !std::isfinite(chart.area) || W < 0 || H < 0 || 2 * int64_t(std::max(W, H)) <= 0) {
    restoreGutter();
    return E_INVALIDARG;
  }

  // The raster holds any chart in any orientation with a cell to spare (rounding can mark one
  // past a chart's cells); at least twice the first chart's larger side.
  int32_t largest = std::max(W, H);
  for (const PackedChart& other : Charts) {
    if (!other.valid) continue;
    for (const ChartOrientation& p : other.orientations) largest = std::max({largest, p.cellsW, p.cellsH});
  }
  RasterSide = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(2 * int64_t(std::max(W, H)), largest + 1),
                                                      INT32_MAX));
  const size_t rasterCells = static_cast<size_t>(RasterSide) * static_cast<size_t>(RasterSide);
  Raster.assign(rasterCells, 0);
  BestRaster.assign(rasterCells, 0);
  for (std::vector<int32_t>& profile : ChartProfiles) profile.assign(RasterSide, 0);
  for (std::vector<int32_t>& profile : RegionProfiles) profile.assign(std::max(GridWidth, GridHeight), 0);

  RasterizeChartOutline(first, k);
  RegionAspect = static_cast<float>(H) / static_cast<float>(W);
  MinY = static_cast<int32_t>(GridHeight / 2) - H / 2;
  MinX = static_cast<int32_t>(GridWidth / 2) - W / 2;
  MaxX = MinX + W;
  MaxY = MinY + H;
  X0 = MinX;
  X1 = MaxX;
  Y0 = MinY;
  Y1 = MaxY;
  if (MinX < 0 || MinY < 0 || MaxX > int64_t(GridWidth) || MaxY > int64_t(GridHeight)) {
    PassFailed = true;
    restoreGutter();
    return S_OK;
  }
  for (int32_t r = 0; r < H; ++r) std::memcpy(&GridCell(MinY + r, MinX), &RasterCell(r, 0), static_cast<size_t>(W));
  _dirtyMinX = MinX;
  _dirtyMaxX = MaxX;
  _dirtyMinY = MinY;
  _dirtyMaxY = MaxY;
  ComputeChartTransform(first, k, 0);

  for (int32_t x = MinX; x < MaxX; ++x) {
    RegionProfiles[kTop][x] = EmptyCellsBeforeOutline(kTop, x);
    RegionProfiles[kBottom][x] = EmptyCellsBeforeOutline(kBottom, x);
  }
  for (int32_t y = MinY; y < MaxY; ++y) {
    RegionProfiles[kLeft][y] = EmptyCellsBeforeOutline(kLeft, y);
    RegionProfiles[kRight][y] = EmptyCellsBeforeOutline(kRight, y);
  }
  for (bool& stale : _blocksStale) stale = true;
  restoreGutter();
  return S_OK;
}

void ChartPacker::PlaceChart(uint32_t chartId) {
  PackedChart& chart = Charts[chartId];
  if (!chart.valid) return;
  Best.waste = kNoGap;
  Best.orientation = -1;
  for (int32_t sweep = 0; sweep < 2; ++sweep) {
    for (uint32_t k = 0; k < OrientationCount; ++k) {
      if (!RasterizeChartOutline(chartId, k)) continue;
      const ChartOrientation& o = chart.orientations[k];
      const int32_t W = o.cellsW, H = o.cellsH;
      ComputeChartProfiles(W, H);
      CurrentOrientation = static_cast<int32_t>(k);

      // A region taller than the texture's aspect takes the chart beside it first, a wider one
      // above or below it; the second sweep tries the other direction. At exactly the texture's
      // aspect the draw decides the first sweep and the second takes the other direction.
      bool vertical;
      if (RegionAspect > TargetAspect) {
        vertical = sweep == 1;
      } else if (RegionAspect < TargetAspect) {
        vertical = sweep == 0;
      } else {
        vertical = (TieBreak.Next() != 0) != (sweep == 1);
      }
      if (k == 0) Best.ratio = vertical ? 1e10f : -1e10f;

      const CandidateRule* rules = vertical ? kVerticalRules : kHorizontalRules;
      const int* withoutRotation = vertical ? kVerticalWithoutRotation : kHorizontalWithoutRotation;
      const int ruleCount = RotationEnabled ? 8 : 2;
      for (int n = 0; n < ruleCount; ++n) {
        const CandidateRule& rule = rules[RotationEnabled ? n : withoutRotation[n]];
        const bool quarter = rule.turn == 90 || rule.turn == 270;
        const int32_t alongW = quarter ? H : W;  // extent along a top or bottom side
        const int32_t alongH = quarter ? W : H;
        const bool topOrBottom = IsTopOrBottom(rule.regionSide);
        const int32_t depth = topOrBottom ? alongH : alongW;
        const int32_t length = topOrBottom ? alongW : alongH;
        if (rule.reversed) {
          std::vector<int32_t>& profile = ChartProfiles[rule.chartSide];
          const int32_t profileLength = IsTopOrBottom(rule.chartSide) ? W : H;
          std::reverse(profile.begin(), profile.begin() + profileLength);
        }
        if (topOrBottom) {
          TryPositionsAlongSide(rule.chartSide, rule.regionSide, rule.turn, depth, MaxY - MinY, MinX, MaxX, length);
        } else {
          TryPositionsAlongSide(rule.chartSide, rule.regionSide, rule.turn, depth, MaxX - MinX, MinY, MaxY, length);
        }
      }
      if (Best.orientation == static_cast<int64_t>(k)) {
        for (int32_t r = 0; r < H; ++r) std::memcpy(&BestRasterCell(r, 0), &RasterCell(r, 0), static_cast<size_t>(W));
      }
    }
    if (Best.orientation != -1) break;
    if (sweep == 1) {
      PassFailed = true;
      return;
    }
  }
  CommitPlacement(chartId);
}

bool ChartPacker::RatioIsBetter(int32_t regionSide, float ratio, float best) const {
  return IsTopOrBottom(regionSide) ? ratio < best : ratio > best;
}

int32_t ChartPacker::SmallestUsefulGap(int32_t regionSide, int32_t depth, int32_t regionDepth, int32_t span) const {
  // The ratio only improves with the gap (the region grows less), so the gaps that can still be
  // accepted are those from some smallest one up; a position whose gap falls below it can stop
  // summing early without changing any outcome.
  auto ratioOf = [&](int32_t gap) {
    const int32_t extent = gap <= depth ? depth + regionDepth - gap : regionDepth;
    return IsTopOrBottom(regionSide) ? static_cast<float>(extent) / static_cast<float>(span)
                                     : static_cast<float>(span) / static_cast<float>(extent);
  };
  auto hopeless = [&](int32_t gap) {
    const float ratio = ratioOf(gap);
    return !RatioIsBetter(regionSide, ratio, Best.ratio) && !(std::fabs(ratio - Best.ratio) < 1e-6);
  };
  if (hopeless(depth)) return INT32_MAX;
  int32_t low = 0, high = depth;  // hopeless(high) is false
  if (!hopeless(low)) return 0;
  while (high - low > 1) {
    const int32_t middle = low + (high - low) / 2;
    if (hopeless(middle))
      low = middle;
    else
      high = middle;
  }
  return high;
}

void ChartPacker::RefreshProfileBlocks(int32_t side, int32_t first, int32_t end) {
  if (!_blocksStale[side]) return;
  const std::vector<int32_t>& profile = RegionProfiles[side];
  std::vector<int32_t>& high = _blockMax[side];
  high.resize((profile.size() + kProfileBlock - 1) / kProfileBlock);
  for (int32_t block = first / kProfileBlock; block <= (end - 1) / kProfileBlock; ++block) {
    const size_t begin = static_cast<size_t>(block) * kProfileBlock;
    const size_t stop = std::min(profile.size(), begin + kProfileBlock);
    high[block] = *std::max_element(profile.begin() + begin, profile.begin() + stop);
  }
  _blocksStale[side] = false;
}

int32_t ChartPacker::FirstLineAtLeast(int32_t side, int32_t first, int32_t end, int64_t threshold) const {
  const int32_t* profile = RegionProfiles[side].data();
  const int32_t* high = _blockMax[side].data();
  for (int32_t x = first; x < end;) {
    if (x % kProfileBlock == 0 && x + kProfileBlock <= end && high[x / kProfileBlock] < threshold) {
      x += kProfileBlock;
      continue;
    }
    if (profile[x] >= threshold) return x;
    ++x;
  }
  return end;
}

void ChartPacker::TryPositionsAlongSide(int32_t chartSide, int32_t regionSide, int32_t turn, int32_t depth,
                                        int32_t regionDepth, int32_t rangeStart, int32_t rangeEnd, int32_t length) {
  const int32_t span = rangeEnd - rangeStart;
  if (length > span) return;
  const int32_t* P = ChartProfiles[chartSide].data();
  const int32_t* R = RegionProfiles[regionSide].data();
  const int32_t g = Gutter;
  int32_t chartLargest = 0;
  for (int32_t i = g; i < length - g; ++i) chartLargest = std::max(chartLargest, P[i]);
  RefreshProfileBlocks(regionSide, rangeStart, rangeEnd);

  // Only gaps from usefulGap up can still be accepted (the ratio improves with the gap), so a
  // position is given up at the first line that falls short, trying first the line that cut the
  // previous position. A line whose region profile is below usefulGap - chartLargest falls short
  // for every position covering it, whatever the chart's profile there: the positions up to the
  // next line that does not are skipped together. Neither changes which position is accepted.
  int32_t usefulGap = SmallestUsefulGap(regionSide, depth, regionDepth, span);
  if (usefulGap == INT32_MAX) return;
  int32_t lastShort = g;
  for (int32_t p = rangeStart; p <= rangeEnd - length;) {
    const int64_t threshold = int64_t(usefulGap) - chartLargest;
    auto skipFrom = [&](int32_t line) {
      const int32_t x = p + line;
      return R[x] < threshold ? std::max(p + 1, FirstLineAtLeast(regionSide, x + 1, rangeEnd, threshold) - g) : p + 1;
    };
    if (lastShort < length - g && R[p + lastShort] + P[lastShort] < usefulGap) {
      p = skipFrom(lastShort);
      continue;
    }
    int32_t gap = kNoGap;
    int64_t sum = 0;
    int32_t shortLine = -1;
    for (int32_t i = g; i < length - g; ++i) {
      const int32_t o = R[p + i] + P[i];
      sum += o;
      if (o < gap) {
        gap = o;
        if (gap < usefulGap) {
          shortLine = i;
          break;
        }
      }
    }
    if (shortLine >= 0) {
      lastShort = shortLine;
      p = skipFrom(shortLine);
      continue;
    }
    const int64_t waste = sum - static_cast<int64_t>(gap) * length;
    const int32_t extent = gap <= depth ? depth + regionDepth - gap : regionDepth;
    const float ratio = IsTopOrBottom(regionSide) ? static_cast<float>(extent) / static_cast<float>(span)
                                                  : static_cast<float>(span) / static_cast<float>(extent);
    bool accept = RatioIsBetter(regionSide, ratio, Best.ratio);
    if (!accept && std::fabs(ratio - Best.ratio) < 1e-6) {
      accept = waste < Best.waste || (0.05 * static_cast<double>(Best.waste) >
                                          std::fabs(static_cast<double>(waste) - static_cast<double>(Best.waste)) &&
                                      Best.gap < gap);
    }
    if (accept) {
      Best.orientation = CurrentOrientation;
      Best.position = p;
      Best.gap = gap;
      Best.waste = static_cast<int32_t>(std::clamp<int64_t>(waste, INT32_MIN, INT32_MAX));
      Best.turn = turn;
      Best.side = regionSide;
      Best.ratio = ratio;
      usefulGap = SmallestUsefulGap(regionSide, depth, regionDepth, span);
      if (usefulGap == INT32_MAX) return;
    }
    ++p;
  }
}

void ChartPacker::ComputePlacedBox(int32_t width, int32_t height) {
  const int32_t p = Best.position, m = Best.gap;
  switch (Best.side) {
    case kTop:
      X0 = p;
      Y0 = MinY + m - height;
      break;
    case kRight:
      X0 = MaxX - m;
      Y0 = p;
      break;
    case kBottom:
      X0 = p;
      Y0 = MaxY - m;
      break;
    default:
      X0 = MinX + m - width;
      Y0 = p;
      break;
  }
  X1 = X0 + width;
  Y1 = Y0 + height;
}

void ChartPacker::CommitPlacement(uint32_t chartId) {
  const ChartOrientation& o = Charts[chartId].orientations[static_cast<size_t>(Best.orientation)];
  const int32_t turn = Best.turn;
  const bool quarter = turn == 90 || turn == 270;
  const int32_t w = quarter ? o.cellsH : o.cellsW, h = quarter ? o.cellsW : o.cellsH;
  ComputePlacedBox(w, h);
  if (!CheckPackedExtent()) return;
  // The texture check keeps the region inside the grid; this keeps every write there too.
  if (X0 < 0 || Y0 < 0 || X1 > int64_t(GridWidth) || Y1 > int64_t(GridHeight)) {
    PassFailed = true;
    return;
  }
  ComputeChartTransform(chartId, static_cast<uint32_t>(Best.orientation), turn);
  RegionAspect = Best.ratio;

  // Outline cells already in the grid are never overwritten; gutter rings may be.
  for (int32_t y = Y0; y < Y1; ++y) {
    for (int32_t x = X0; x < X1; ++x) {
      uint8_t& cell = GridCell(y, x);
      if (cell == 1) continue;
      uint8_t value;
      switch (turn) {
        case 0:
          value = BestRasterCell(y - Y0, x - X0);
          break;
        case 90:
          value = BestRasterCell(X1 - 1 - x, y - Y0);
          break;
        case 180:
          value = BestRasterCell(Y1 - 1 - y, X1 - 1 - x);
          break;
        default:
          value = BestRasterCell(x - X0, Y1 - 1 - y);
          break;
      }
      if (value != 0) cell = value;
    }
  }
  UpdateRegionProfiles(Best.side);
  _dirtyMinX = MinX;
  _dirtyMaxX = MaxX;
  _dirtyMinY = MinY;
  _dirtyMaxY = MaxY;
}

bool ChartPacker::CheckPackedExtent() {
  const int64_t usedWidth = int64_t(std::max(MaxX, X1)) - std::min(MinX, X0) - 2 * int64_t(Gutter);
  const int64_t usedHeight = int64_t(std::max(MaxY, Y1)) - std::min(MinY, Y0) - 2 * int64_t(Gutter);
  const bool wide = usedWidth > int64_t(Width), tall = usedHeight > int64_t(Height);
  if (!wide && !tall) return true;
  PassFailed = true;
  if (ChartCount < 30) {
    if (wide) ShrinkFactor = static_cast<float>(Width) / static_cast<float>(usedWidth);
    if (tall) ShrinkFactor = static_cast<float>(Height) / static_cast<float>(usedHeight);
    ShrinkFactor = ShrinkFactor * ShrinkFactor;
  }
  return false;
}

int32_t ChartPacker::EmptyCellsBeforeOutline(int32_t side, int32_t line) {
  switch (side) {
    case kTop:
      for (int32_t y = MinY; y < MaxY; ++y) {
        if (GridCell(y, line) != 0) return y - MinY;
      }
      break;
    case kBottom:
      for (int32_t y = MaxY - 1; y >= MinY; --y) {
        if (GridCell(y, line) != 0) return MaxY - 1 - y;
      }
      break;
    case kLeft: {
      const uint8_t* row = &GridCell(line, 0);
      for (int32_t x = MinX; x < MaxX; ++x) {
        if (row[x] != 0) return x - MinX;
      }
      return MaxX - MinX - 1;
    }
    default: {
      const uint8_t* row = &GridCell(line, 0);
      for (int32_t x = MaxX - 1; x >= MinX; --x) {
        if (row[x] != 0) return MaxX - 1 - x;
      }
      return MaxX - MinX - 1;
    }
  }
  return MaxY - MinY - 1;
}

void ChartPacker::UpdateRegionProfiles(int32_t side) {
  std::vector<int32_t>& top = RegionProfiles[kTop];
  std::vector<int32_t>& bottom = RegionProfiles[kBottom];
  std::vector<int32_t>& left = RegionProfiles[kLeft];
  std::vector<int32_t>& right = RegionProfiles[kRight];
  // Lines the chart does not reach keep their content; only the box side they count from moves.
  auto growColumns = [&](std::vector<int32_t>& profile, int32_t by) {
    for (int32_t x = MinX; x < X0; ++x) profile[x] += by;
    for (int32_t x = X1; x < MaxX; ++x) profile[x] += by;
  };
  auto growRows = [&](std::vector<int32_t>& profile, int32_t by) {
    for (int32_t y = MinY; y < Y0; ++y) profile[y] += by;
    for (int32_t y = Y1; y < MaxY; ++y) profile[y] += by;
  };
  if (side == kTop && Y0 < MinY) growColumns(top, MinY - Y0);
  if (side == kRight && X1 > MaxX) growRows(right, X1 - MaxX);
  if (side == kBottom && Y1 > MaxY) growColumns(bottom, Y1 - MaxY);
  if (side == kLeft && X0 < MinX) growRows(left, MinX - X0);
  // The region box becomes the union; the lines the chart covers are counted again inside it.
  MinX = std::min(MinX, X0);
  MaxX = std::max(MaxX, X1);
  MinY = std::min(MinY, Y0);
  MaxY = std::max(MaxY, Y1);
  if (side == kTop || side == kBottom) {
    for (int32_t x = X0; x < X1; ++x) RegionProfiles[side][x] = EmptyCellsBeforeOutline(side, x);
    for (int32_t y = Y0; y < Y1; ++y) {
      left[y] = EmptyCellsBeforeOutline(kLeft, y);
      right[y] = EmptyCellsBeforeOutline(kRight, y);
    }
  } else {
    for (int32_t y = Y0; y < Y1; ++y) RegionProfiles[side][y] = EmptyCellsBeforeOutline(side, y);
    for (int32_t x = X0; x < X1; ++x) {
      top[x] = EmptyCellsBeforeOutline(kTop, x);
      bottom[x] = EmptyCellsBeforeOutline(kBottom, x);
    }
  }
  for (bool& stale : _blocksStale) stale = true;
}

void ChartPacker::ComputeChartTransform(uint32_t chartId, uint32_t orientation, int32_t turn) {
  const ChartOrientation& o = Charts[chartId].orientations[orientation];
  float ox = o.originX, oy = o.originY;
  const float turnAngle = static_cast<float>(turn) / 180.0f * kPiFloat;
  if (turn > 0) {
    float sine, cosine;
    FastSinCos(turnAngle, sine, cosine);
    const float x = ox * cosine - oy * sine, y = ox * sine + oy * cosine;
    ox = x;
    oy = y;
  }
  float sine, cosine;
  FastSinCos(turnAngle + o.angle, sine, cosine);
  int32_t cornerX, cornerY;
  switch (turn) {
    case 0:
      cornerX = X0;
      cornerY = Y0;
      break;
    case 90:
      cornerX = X1;
      cornerY = Y0;
      break;
    case 180:
      cornerX = X1;
      cornerY = Y1;
      break;
    case 270:
      cornerX = X0;
      cornerY = Y1;
      break;
    default:
      RaiseFatalError(FatalErrorInvalidOperation, "%s", "");
  }
  const PackerMatrix rotation = {{{cosine, sine, 0.0f, 0.0f},
                                  {-sine, cosine, 0.0f, 0.0f},
                                  {0.0f, 0.0f, 1.0f, 0.0f},
                                  {0.0f, 0.0f, 0.0f, 1.0f}}};
  const PackerMatrix translation = {{{1.0f, 0.0f, 0.0f, 0.0f},
                                     {0.0f, 1.0f, 0.0f, 0.0f},
                                     {0.0f, 0.0f, 1.0f, 0.0f},
                                     {static_cast<float>(cornerX) * CellSize - ox,
                                      static_cast<float>(cornerY) * CellSize - oy, 0.0f, 1.0f}}};
  Transforms[chartId] = MultiplyMatrix4x4(rotation, translation);
}

}  // namespace Meshvane
