// Chart outlines for the engine packer: rotations, outline pairs walked along the boundary,
// monotone outlines and their merge, box outlines, and the slide-and-push evaluation of one side.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/Angles.h"
#include "core/MessageLog.h"
#include "uv/charts/ChartOutlines.h"

namespace Meshvane {

void ChartPackingRecordDeleter::operator()(ChartPackingRecord* record) const { delete record; }

namespace {

// Modes 0 and 1 run along v, 2 and 3 along u.
float Along(uint32_t mode, const MeshvaneVector2<float>& p) { return mode <= kOutlineLeft ? p.y : p.x; }
float Across(uint32_t mode, const MeshvaneVector2<float>& p) { return mode <= kOutlineLeft ? p.x : p.y; }
MeshvaneVector2<float> PositionOf(const ChartVertex* v) { return {v->u, v->v}; }
float Along(uint32_t mode, const ChartVertex* v) { return Along(mode, PositionOf(v)); }
float Across(uint32_t mode, const ChartVertex* v) { return Across(mode, PositionOf(v)); }
// +1 for the modes that keep the largest across value (right, top), -1 for the others.
float Outward(uint32_t mode) { return mode == kOutlineRight || mode == kOutlineTop ? 1.0f : -1.0f; }

// The first vertex whose along-coordinate is not below x (the outline is monotone).
size_t FirstAtOrAbove(uint32_t mode, const ChartOutline& outline, float x) {
  return static_cast<size_t>(
      std::lower_bound(outline.begin(), outline.end(), x,
                       [mode](const ChartVertex* v, float value) { return Along(mode, v) < value; }) -
      outline.begin());
}

// Whether a vertex of one outline survives the merge with the other: dropped when another vertex at
// the same along-coordinate lies farther out (or as far, when this one is the target's), or when it
// lies strictly inside the other outline. A vertex inside the span of a vertical segment is kept.
bool KeepInMerge(uint32_t mode, const ChartVertex* v, const ChartOutline& other, bool isTarget) {
  const float s = Outward(mode);
  const float x = Along(mode, v), out = s * Across(mode, v);
  size_t k = FirstAtOrAbove(mode, other, x);
  if (k < other.size() && Along(mode, other[k]) == x) {
    for (; k < other.size() && Along(mode, other[k]) == x; ++k) {
      const float o = s * Across(mode, other[k]);
      if (o > out || (o == out && isTarget)) return false;
    }
    return true;
  }
  // x lies strictly between other[k - 1] and other[k] (the caller visits the overlap only).
  const ChartVertex *p = other[k - 1], *q = other[k];
  const float pa = Along(mode, p), qa = Along(mode, q);
  const float po = s * Across(mode, p), qo = s * Across(mode, q);
  if (qa - pa <= 1e-6f) return out >= std::min(po, qo);
  const float t = (x - pa) / (qa - pa);
  return out >= po + t * (qo - po);
}

// Walks the boundary from `from` through `edge` until `to`. E_INVALID_DATA for a vertex with
// several onward boundary edges or none, and for a walk that comes back to its start.
HRESULT WalkBoundary(MeshChart& chart, ChartVertex* from, uint32_t edge, const ChartVertex* to,
                     std::vector<ChartVertex*>& path) {
  path.assign(1, from);
  const ChartVertex* current = from;
  for (;;) {
    const ChartEdge& e = chart.edges[edge];
    ChartVertex* next = &chart.vertices[e.vertexA == current->index ? e.vertexB : e.vertexA];
    if (next == from || path.size() > chart.vertices.size()) return E_INVALID_DATA;
    path.push_back(next);
    if (next == to) return S_OK;
    uint32_t onward = kChartNone, count = 0;
    for (const uint32_t k : next->edges) {
      if (k != edge && chart.edges[k].isBoundary) {
        onward = k;
        ++count;
      }
    }
    if (count != 1) return E_INVALID_DATA;
    edge = onward;
    current = next;
  }
}

struct DirectionTest {
  bool valid = false;
  // Path 1 is the upper (left) one in this test's raw answer.
  bool path1Wins = false;
  float cosine = 1.0f;
};

// Compares the directions in which two paths leave their shared first vertex (or, backwards, reach
// their shared last vertex), moving on along the nearer path while they look parallel.
DirectionTest CompareDirections(const std::vector<ChartVertex*>& p1, const std::vector<ChartVertex*>& p2,
                                bool backwards) {
  const auto at = [backwards](const std::vector<ChartVertex*>& p, size_t k) {
    return PositionOf(backwards ? p[p.size() - 1 - k] : p[k]);
  };
  const MeshvaneVector2<float> origin = at(p1, 0);
  size_t i1 = 1, i2 = 1;
  while (i1 < p1.size() && i2 < p2.size()) {
    const MeshvaneVector2<float> a = at(p1, i1), b = at(p2, i2);
    float x1 = a.x - origin.x, y1 = a.y - origin.y, x2 = b.x - origin.x, y2 = b.y - origin.y;
    const float l1 = x1 * x1 + y1 * y1, l2 = x2 * x2 + y2 * y2;
    if (l1 > 1e-6f && l2 > 1e-6f) {
      const float n1 = std::sqrt(l1), n2 = std::sqrt(l2);
      x1 /= n1, y1 /= n1, x2 /= n2, y2 /= n2;
      const float cosine = x1 * x2 + y1 * y2;
      if (std::fabs(x1) <= 1e-6f && std::fabs(x2) <= 1e-6f && y1 * y2 < 0.0f && std::fabs(y1) > 0.1f &&
          std::fabs(y2) > 0.1f) {
        return {true, y1 > 0.0f, cosine};
      }
      if (std::fabs(y1) <= 1e-6f && std::fabs(y2) <= 1e-6f && x1 * x2 < 0.0f && std::fabs(x1) > 0.1f &&
          std::fabs(x2) > 0.1f) {
        return {true, x1 < 0.0f, cosine};
      }
      const float cross = x1 * y2 - y1 * x2;
      if (cross < -1e-6f) return {true, true, cosine};
      if (cross > 1e-6f) return {true, false, cosine};
    }
    if (l1 < l2) {
      ++i1;
    } else if (l2 < l1) {
      ++i2;
    } else {
      ++i1;
      ++i2;
    }
  }
  return {};
}

// Splits the path into runs of non-decreasing along-coordinate, merges them into one outline and
// drops the interior vertices of straight vertical runs.
HRESULT MakeMonotoneOutline(uint32_t mode, const std::vector<ChartVertex*>& path, ChartOutline& outline) {
  outline.clear();
  const size_t n = path.size();
  const auto a = [&](size_t k) { return Along(mode, path[k]); };
  ChartOutline run;
  for (size_t i = 0; i < n;) {
    run.assign(1, path[i]);
    while (i + 1 < n && a(i + 1) >= a(i)) run.push_back(path[++i]);
    if (outline.empty()) {
      outline = run;
    } else {
      const HRESULT result = MergeOutline(mode, outline, run);
      if (Failed(result)) return result;
    }
    if (i + 1 >= n) break;
    // Skip the descent; the next run starts where the coordinate turns to increasing again.
    while (i + 1 < n && a(i + 1) < a(i)) ++i;
  }
  ChartOutline cleaned;
  cleaned.reserve(outline.size());
  for (size_t k = 0; k < outline.size(); ++k) {
    if (k > 0 && k + 1 < outline.size()) {
      const ChartVertex *prev = cleaned.back(), *v = outline[k], *next = outline[k + 1];
      const float x = Along(mode, v), c = Across(mode, v);
      const float low = std::min(Across(mode, prev), Across(mode, next));
      const float high = std::max(Across(mode, prev), Across(mode, next));
      if (std::fabs(x - Along(mode, prev)) <= 1e-6f && std::fabs(x - Along(mode, next)) <= 1e-6f && c >= low &&
          c <= high) {
        continue;
      }
    }
    cleaned.push_back(outline[k]);
  }
  outline = std::move(cleaned);
  return S_OK;
}

// The two outlines between `from` and `to` (along u for the top-bottom pair, along v for the
// left-right pair). decided is false when the walk gives no clear upper (left) path.
HRESULT BuildOutlinePair(MeshChart& chart, bool alongU, ChartVertex* from, ChartVertex* to, ChartOutline& upper,
                         ChartOutline& lower, bool& decided) {
  decided = false;
  uint32_t starts[2] = {kChartNone, kChartNone}, count = 0;
  for (const uint32_t e : from->edges) {
    if (!chart.edges[e].isBoundary) continue;
    if (count < 2) starts[count] = e;
    ++count;
  }
  if (count != 2) return E_INVALID_DATA;
  // A chart without extent along the axis has nothing to decide: it gets the box.
  if (from == to) return S_OK;
  std::vector<ChartVertex*> path1, path2;
  HRESULT result = WalkBoundary(chart, from, starts[0], to, path1);
  if (Failed(result)) return result;
  result = WalkBoundary(chart, from, starts[1], to, path2);
  if (Failed(result)) return result;

  const DirectionTest start = CompareDirections(path1, path2, false);
  const DirectionTest end = CompareDirections(path1, path2, true);
  if (!start.valid || !end.valid) return S_OK;
  bool path1Upper;
  if (start.path1Wins != end.path1Wins) {
    path1Upper = start.path1Wins;
  } else if (std::fabs(start.cosine) < 0.1f && std::fabs(end.cosine) > 0.9f) {
    path1Upper = start.path1Wins;
  } else if (std::fabs(end.cosine) < 0.1f && std::fabs(start.cosine) > 0.9f) {
    path1Upper = !end.path1Wins;
  } else {
    return S_OK;
  }
  const uint32_t upperMode = alongU ? kOutlineTop : kOutlineLeft;
  const uint32_t lowerMode = alongU ? kOutlineBottom : kOutlineRight;
  result = MakeMonotoneOutline(upperMode, path1Upper ? path1 : path2, upper);
  if (Failed(result)) return result;
  result = MakeMonotoneOutline(lowerMode, path1Upper ? path2 : path1, lower);
  if (Failed(result)) return result;
  decided = true;
  return S_OK;
}

}  // namespace

const PackRotation& GetPackRotation(uint32_t rotation) {
  static const std::array<PackRotation, 4> table = [] {
    std::array<PackRotation, 4> t{};
    for (uint32_t r = 0; r < 4; ++r) {
      const float angle = static_cast<float>(r) * 2.0f * kPiFloat * 0.25f;
      t[r] = {std::cos(angle), std::sin(angle)};
    }
    return t;
  }();
  if (rotation > 3) RaiseFatalError(3, "%s", "");
  return table[rotation];
}

const ChartOutline& ChartPackingRecord::Outline(uint32_t mode, uint32_t rotation) const {
  switch (mode) {
    case kOutlineRight: return right[rotation];
    case kOutlineLeft: return left[rotation];
    case kOutlineTop: return top[rotation];
    default: return bottom[rotation];
  }
}

ChartOutline& ChartPackingState::Outline(uint32_t mode) {
  switch (mode) {
    case kOutlineRight: return right;
    case kOutlineLeft: return left;
    case kOutlineTop: return top;
    default: return bottom;
  }
}

bool ApplyPackRotation(MeshChart& chart, uint32_t rotation, bool boundaryOnly, PackExtremes& extremes) {
  ChartPackingRecord& record = *chart.packRecord;
  const PackRotation& turn = GetPackRotation(rotation);
  const float cu = record.widths[0] * 0.5f, cv = record.heights[0] * 0.5f;
  for (size_t i = 0; i < chart.vertices.size(); ++i) {
    ChartVertex& v = chart.vertices[i];
    if (boundaryOnly && !v.isBoundary) continue;
    const float x = record.points[i].x - cu, y = record.points[i].y - cv;
    v.u = x * turn.cosine - y * turn.sine;
    v.v = x * turn.sine + y * turn.cosine;
  }
  ChartVertex *L = nullptr, *R = nullptr, *B = nullptr, *T = nullptr;
  for (ChartVertex& v : chart.vertices) {
    if (!v.isBoundary) continue;
    if (!L || v.u < L->u) L = &v;
    if (!R || v.u > R->u) R = &v;
    if (!B || v.v < B->v) B = &v;
    if (!T || v.v > T->v) T = &v;
  }
  if (!L) return false;
  // Prefer corners among equal extremes, each choice seeing the ones before it.
  if (B->u == L->u) L = B;
  if (T->u == L->u) L = T;
  if (T->u == R->u) R = T;
  if (B->u == R->u) R = B;
  if (L->v == B->v) B = L;
  if (R->v == B->v) B = R;
  if (R->v == T->v) T = R;
  if (L->v == T->v) T = L;
  record.widths[rotation] = R->u - L->u;
  record.heights[rotation] = T->v - B->v;
  const float su = L->u, sv = B->v;
  for (ChartVertex& v : chart.vertices) {
    if (boundaryOnly && !v.isBoundary) continue;
    v.u -= su;
    v.v -= sv;
  }
  extremes = {L, R, T, B};
  return true;
}

HRESULT BuildChartOutlines(MeshChart& chart, ChartPackingState& state) {
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    ChartPackingRecord& record = *chart.packRecord;
    for (uint32_t r = 0; r < 4; ++r) {
      PackExtremes e;
      if (!ApplyPackRotation(chart, r, true, e)) return E_INVALID_DATA;
      bool topBottom = false, leftRight = false;
      HRESULT result = BuildOutlinePair(chart, true, e.left, e.right, record.top[r], record.bottom[r], topBottom);
      if (Failed(result)) return result;
      result = BuildOutlinePair(chart, false, e.bottom, e.top, record.left[r], record.right[r], leftRight);
      if (Failed(result)) return result;
      record.isBox[r] = !topBottom || !leftRight;
      if (!record.isBox[r]) continue;
      const float W = e.right->u - e.left->u, H = e.top->v - e.bottom->v;
      auto corners = std::make_unique<BoxCornerArray>();
      const MeshvaneVector2<float> at[4] = {{0.0f, H}, {W, H}, {0.0f, 0.0f}, {W, 0.0f}};
      for (uint32_t k = 0; k < 4; ++k) {
        (*corners)[k].index = k;
        (*corners)[k].originalVertex = kChartNone;
        (*corners)[k].isBoundary = true;
        (*corners)[k].u = at[k].x;
        (*corners)[k].v = at[k].y;
      }
      BoxCornerArray& c = *corners;
      state.boxCornerArrays.push_back(std::move(corners));
      if (record.boxCorners.empty()) record.boxCorners.resize(4, MeshvaneVector2<float>(0.0f, 0.0f));
      record.top[r] = record.left[r] = {&c[2], &c[0], &c[1]};
      record.bottom[r] = record.right[r] = {&c[2], &c[3], &c[1]};
    }
    return S_OK;
  });
}

HRESULT MergeOutline(uint32_t mode, ChartOutline& target, const ChartOutline& added) {
  if (mode > kOutlineBottom) return E_FAIL;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    if (added.empty()) return S_OK;
    if (target.empty()) {
      target = added;
      return S_OK;
    }
    const ChartOutline &A = target, &B = added;
    const auto a = [mode](const ChartVertex* v) { return Along(mode, v); };
    ChartOutline result;
    result.reserve(A.size() + B.size());
    if (a(A.back()) < a(B.front()) || a(B.back()) < a(A.front())) {
      const bool targetFirst = a(A.back()) < a(B.front());
      const ChartOutline &first = targetFirst ? A : B, &second = targetFirst ? B : A;
      result.insert(result.end(), first.begin(), first.end());
      result.insert(result.end(), second.begin(), second.end());
      target = std::move(result);
      return S_OK;
    }
    const float lo = std::max(a(A.front()), a(B.front())), hi = std::min(a(A.back()), a(B.back()));
    size_t ia = FirstAtOrAbove(mode, A, lo), ib = FirstAtOrAbove(mode, B, lo);
    if (a(A.front()) < a(B.front())) {
      result.insert(result.end(), A.begin(), A.begin() + static_cast<ptrdiff_t>(ia));
    } else if (a(B.front()) < a(A.front())) {
      result.insert(result.end(), B.begin(), B.begin() + static_cast<ptrdiff_t>(ib));
    } else {
      ia = ib = 0;
    }
    // The overlap in along order; at an equal coordinate the target's (the atlas's) vertex first.
    for (;;) {
      const bool hasA = ia < A.size() && a(A[ia]) <= hi, hasB = ib < B.size() && a(B[ib]) <= hi;
      if (!hasA && !hasB) break;
      const bool fromA = hasA && (!hasB || a(A[ia]) <= a(B[ib]));
      ChartVertex* v = fromA ? A[ia++] : B[ib++];
      if (KeepInMerge(mode, v, fromA ? B : A, fromA)) result.push_back(v);
    }
    if (a(A.back()) > a(B.back())) {
      result.insert(result.end(), A.begin() + static_cast<ptrdiff_t>(ia), A.end());
    } else if (a(B.back()) > a(A.back())) {
      result.insert(result.end(), B.begin() + static_cast<ptrdiff_t>(ib), B.end());
    }
    target = std::move(result);
    return S_OK;
  });
}

void RotateOutlineVertices(MeshChart& chart, uint32_t rotation) {
  ChartPackingRecord& record = *chart.packRecord;
  const PackRotation& turn = GetPackRotation(rotation);
  const float cu = record.widths[0] * 0.5f, cv = record.heights[0] * 0.5f;
  const ChartOutline* outlines[4] = {&record.top[rotation], &record.bottom[rotation], &record.left[rotation],
                                     &record.right[rotation]};
  for (const ChartOutline* outline : outlines) {
    for (ChartVertex* v : *outline) {
      const MeshvaneVector2<float>& p = record.points[v->index];
      const float x = p.x - cu, y = p.y - cv;
      v->u = x * turn.cosine - y * turn.sine;
      v->v = x * turn.sine + y * turn.cosine;
    }
  }
  float minU = FLT_MAX, minV = FLT_MAX;
  for (const ChartOutline* outline : {outlines[0], outlines[1]}) {
    for (const ChartVertex* v : *outline) {
      minU = std::min(minU, v->u);
      minV = std::min(minV, v->v);
    }
  }
  if (minU == FLT_MAX) return;
  for (ChartVertex& v : chart.vertices) {
    if (!v.isBoundary) continue;
    v.u -= minU;
    v.v -= minV;
  }
}

namespace {

// A point of an outline in the side's frame.
struct SidePoint {
  float along;
  float across;
};

// The clearance of point p against the other outline: its across-distance towards the other side
// (sign: positive when p is on its own side) minus the gutter widened by the slope of the segment
// measured against. False when p lies outside the other's along-range. wrongSide is set when p is
// already behind the other outline.
bool MeasureClearance(const SidePoint& p, const std::vector<SidePoint>& other, float sign, float gutter,
                      float& clearance, bool& wrongSide) {
  if (p.along < other.front().along || p.along > other.back().along) return false;
  const auto k = static_cast<size_t>(
      std::lower_bound(other.begin(), other.end(), p.along,
                       [](const SidePoint& q, float value) { return q.along < value; }) -
      other.begin());
  float distance = FLT_MAX, widened = gutter;
  if (k < other.size() && other[k].along == p.along) {
    // Shared coordinate: the nearest of the other's vertices there, plain gutter.
    for (size_t j = k; j < other.size() && other[j].along == p.along; ++j) {
      distance = std::min(distance, sign * (p.across - other[j].across));
    }
  } else {
    const SidePoint &a = other[k - 1], &b = other[k];
    const float extent = b.along - a.along;
    if (extent <= 1e-6f) {
      distance = std::min(sign * (p.across - a.across), sign * (p.across - b.across));
    } else {
      const float t = (p.along - a.along) / extent;
      const float across = a.across + t * (b.across - a.across);
      distance = sign * (p.across - across);
      const float rise = b.across - a.across;
      widened = gutter * (std::sqrt(extent * extent + rise * rise) / extent);
    }
  }
  wrongSide = distance < 0.0f;
  clearance = distance - widened;
  return true;
}

}  // namespace

HRESULT EvaluateSidePlacement(uint32_t mode, const ChartPackingState& state, const MeshChart& chart, uint32_t rotation,
                              SidePlacement& placement) {
  if (mode > kOutlineBottom) return E_FAIL;
  placement = SidePlacement{{0.0f, 0.0f}, FLT_MAX, FLT_MAX};
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    const ChartPackingRecord& record = *chart.packRecord;
    const ChartOutline& atlasOutline = state.Outline(mode);
    // The chart's outline that faces the atlas on this side.
    static constexpr uint32_t kFacing[4] = {kOutlineLeft, kOutlineRight, kOutlineBottom, kOutlineTop};
    const ChartOutline& facing = record.Outline(kFacing[mode], rotation);
    if (atlasOutline.empty() || facing.empty()) return S_OK;
    const bool box = record.isBox[rotation];
    const auto chartPosition = [&](const ChartVertex* v) {
      return box ? record.boxCorners[v->index] : record.rotatedPoints[v->index];
    };
    const float sign = Outward(mode), gutter = state.gutter;
    const float extent = mode <= kOutlineLeft ? record.heights[rotation] : record.widths[rotation];
    const float depth = mode <= kOutlineLeft ? record.widths[rotation] : record.heights[rotation];
    const float boxMinAlong = mode <= kOutlineLeft ? state.minV : state.minU;
    const float boxMaxAlong = mode <= kOutlineLeft ? state.maxV : state.maxU;
    const float boxMinAcross = mode <= kOutlineLeft ? state.minU : state.minV;
    const float boxMaxAcross = mode <= kOutlineLeft ? state.maxU : state.maxV;

    std::vector<SidePoint> atlas(atlasOutline.size());
    for (size_t i = 0; i < atlas.size(); ++i) {
      atlas[i] = {Along(mode, atlasOutline[i]), Across(mode, atlasOutline[i])};
    }
    // The facing outline in the chart's frame, extended one gutter along at both ends.
    std::vector<SidePoint> own(facing.size() + 2), placed(facing.size() + 2);
    for (size_t i = 0; i < facing.size(); ++i) {
      const MeshvaneVector2<float> p = chartPosition(facing[i]);
      own[i + 1] = {Along(mode, p), Across(mode, p)};
    }
    own.front() = {own[1].along - gutter, own[1].across};
    own.back() = {own[own.size() - 2].along + gutter, own[own.size() - 2].across};

    const float first = atlas.front().along, last = atlas.back().along;
    const float length = last - first - extent;
    uint64_t n = 1;
    if (length >= 0.0f && state.scale > 0.0f) {
      const float steps = std::floor(length / state.scale);
      n = steps >= 1e9f ? uint64_t(1e9) + 1 : static_cast<uint64_t>(steps) + 1;
    }
    const uint64_t stride = n / 120 <= 2 ? 2 : n / 120;
    const float start = sign > 0.0f ? boxMaxAcross + depth + 100.0f * gutter : boxMinAcross - depth - 100.0f * gutter;

    float bestWaste = FLT_MAX, bestGap = FLT_MAX;
    for (uint64_t k = 0; k < n; k += stride) {
      const float position =
          n == 1 ? first
                 : first + static_cast<float>((k + n / 2) % n) * length / static_cast<float>(n - 1);
      for (size_t i = 0; i < own.size(); ++i) placed[i] = {own[i].along + position, own[i].across + start};
      if (placed.back().along < first || placed.front().along > last) continue;
      float push = FLT_MAX, gapSum = 0.0f;
      bool rejected = false;
      for (const SidePoint& p : placed) {
        float clearance;
        bool wrongSide;
        if (!MeasureClearance(p, atlas, sign, gutter, clearance, wrongSide)) continue;
        if (wrongSide || clearance < 0.0f) {
          rejected = true;
          break;
        }
        push = std::min(push, clearance);
      }
      if (rejected) continue;
      for (const SidePoint& p : atlas) {
        float clearance;
        bool wrongSide;
        if (!MeasureClearance(p, placed, -sign, gutter, clearance, wrongSide)) continue;
        if (wrongSide || clearance < 0.0f) {
          rejected = true;
          break;
        }
        push = std::min(push, clearance);
        gapSum += clearance;
      }
      if (rejected || push == FLT_MAX) continue;
      const float gap = gapSum - push * static_cast<float>(atlas.size());
      const float offsetAcross = start - sign * push;
      const float A = std::max(boxMaxAlong, position + extent) - boxMinAlong;
      const float C = sign > 0.0f ? std::max(boxMaxAcross, offsetAcross + depth) - boxMinAcross
                                  : std::min(boxMinAcross, offsetAcross) - boxMaxAcross;
      const float waste = 1.0f - state.placedArea / (A * std::fabs(C));
      const bool better = std::fabs(waste - bestWaste) <= 1e-6f ? gap < bestGap : waste < bestWaste;
      if (!better) continue;
      bestWaste = waste;
      bestGap = gap;
      placement.offset = mode <= kOutlineLeft ? MeshvaneVector2<float>(offsetAcross, position)
                                              : MeshvaneVector2<float>(position, offsetAcross);
    }
    placement.gap = bestGap;
    placement.waste = bestWaste;
    return S_OK;
  });
}

}  // namespace Meshvane
