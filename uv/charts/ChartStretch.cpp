/*
 * Measures how far a flattening stretches the surface, from single faces up to the whole atlas,
 * and uses the results to scale, turn and choose charts. The face measures derive the surface's
 * change per UV unit from the corners and give folded faces kInfiniteStretch, which the vertex
 * sums pass on unchanged. The atlas functions do not measure again: they read each chart's stored
 * stretchSum and parameterArea, so both must match the current UVs. ScaleUV updates the two
 * together with the coordinates. Charts passed in one span must share a base, because the total
 * surface area is taken from the first.
 */
#include "uv/charts/ChartStretch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/Angles.h"

namespace Meshvane {
namespace {

float Squared(float x) { return x * x; }

// A measure that overflowed to infinity is an infinite stretch all the same; the sums and the
// callers recognise only the largest float.
float CapStretch(float value) { return std::min(value, kInfiniteStretch); }

float LengthSquared(const float* v) { return Squared(v[0]) + Squared(v[1]) + Squared(v[2]); }

// What both face measures settle before the Jacobian: a face without surface area, or with as
// little planar as surface area, is neutral (stretch 0 in the mean-square measure, 1 in the worst
// direction); a face turned over, or collapsed while it has surface area, is folded. A face
// without surface area is neutral only while its planar area is positive: turned over, or
// collapsed onto a line (its middle corner then need not lie between the others), it has no
// stretch of its own but lets the faces around it overlap in the plane. Only a map with every
// face positive and a simple boundary is free of overlap.
enum class FaceState { Neutral, Folded, Regular };

FaceState FaceJacobian(const MeshChart& chart, uint32_t face, const MeshvaneVector2<float>& p0,
                       const MeshvaneVector2<float>& p1, const MeshvaneVector2<float>& p2, float& signedArea,
                       float* dQdU, float* dQdV) {
  const float a = SignedPlanarArea(p0, p1, p2);
  // Set before any early return, so callers get the signed area for neutral and folded faces too.
  signedArea = a;
  const ChartFace& record = chart.faces[face];
  const float w = chart.base->faceAreas[record.originalFace];
  if (w == 0.0f) return a > 0.0f ? FaceState::Neutral : FaceState::Folded;
  if (a < 0.0f) return FaceState::Folded;
  // A tiny planar area is judged against the surface area. With a = 1e-13, w = 1e-12 is folded, as
  // a is below 5e-13, while w = 1.5e-13 passes and is neutral by the next test.
  if (a < 1e-12f && a < w / 2.0f) return FaceState::Folded;
  if (std::fabs(a) <= 1e-12f && std::fabs(w) <= 1e-12f) return FaceState::Neutral;
  // The corner positions are passed as pointers to x and read as three floats in a row.
  ComputeStretchJacobian(a, p0, p1, p2, &chart.GetPosition(record.vertex[0]).x, &chart.GetPosition(record.vertex[1]).x,
                         &chart.GetPosition(record.vertex[2]).x, 3, dQdU, dQdV);
  return FaceState::Regular;
}

}  // namespace

// Treats each of the n values as linear over the triangle and returns its slopes along u and v.
// For corners (0,0), (1,0), (0,1) with a = 0.5 and values 0, 2, 0, dQdU is 2 * (1 - 0) / 1 = 2 and
// dQdV is 0. The area must be the signed one of the same corner order, or the slopes change sign.
void ComputeStretchJacobian(float a, const MeshvaneVector2<float>& p0, const MeshvaneVector2<float>& p1,
                            const MeshvaneVector2<float>& p2, const float* q0, const float* q1, const float* q2,
                            uint32_t n, float* dQdU, float* dQdV) {
  const bool collapsed = std::fabs(a) <= 1e-12f;
  for (uint32_t k = 0; k < n; ++k) {
    if (collapsed) {
      // Without planar area there is nothing to divide by: a value equal at all corners has no
      // slope, any other an unlimited one.
      const float value = q0[k] == q1[k] && q1[k] == q2[k] ? 0.0f : kInfiniteStretch;
      dQdU[k] = value;
      dQdV[k] = value;
      continue;
    }
    dQdU[k] = (q0[k] * (p1.y - p2.y) + q1[k] * (p2.y - p0.y) + q2[k] * (p0.y - p1.y)) / (2.0f * a);
    dQdV[k] = (q0[k] * (p2.x - p1.x) + q1[k] * (p0.x - p2.x) + q2[k] * (p1.x - p0.x)) / (2.0f * a);
  }
}

// Half the sum of the squared slopes, weighted by surface area. A face of area 2 at true size
// gives (1 + 1) * 2 / 2 = 2, its own area; with UVs at half size the slopes double and it gives 8.
float MeshChart::FaceL2Stretch(uint32_t face, const MeshvaneVector2<float>& p0, const MeshvaneVector2<float>& p1,
                               const MeshvaneVector2<float>& p2, float& signedArea) const {
  float dQdU[3], dQdV[3];
  switch (FaceJacobian(*this, face, p0, p1, p2, signedArea, dQdU, dQdV)) {
    case FaceState::Neutral:
      return 0.0f;
    case FaceState::Folded:
      return kInfiniteStretch;
    case FaceState::Regular:
      break;
  }
  return CapStretch((LengthSquared(dQdU) + LengthSquared(dQdV)) * base->faceAreas[faces[face].originalFace] / 2.0f);
}

// Returns the worse of the largest stretch and the inverse of the smallest, so 1 is the best
// value. With aa = 4, cc = 0.25, bb = 0 and scale 1, r is 3.75, the stretches are 2 and 0.5, and
// the result is 2. scale multiplies both, as if the UVs had been divided by it.
float MeshChart::FaceMaxStretch(uint32_t face, const MeshvaneVector2<float>& p0, const MeshvaneVector2<float>& p1,
                                const MeshvaneVector2<float>& p2, float scale, float& signedArea) const {
  float dQdU[3], dQdV[3];
  switch (FaceJacobian(*this, face, p0, p1, p2, signedArea, dQdU, dQdV)) {
    case FaceState::Neutral:
      return 1.0f;
    case FaceState::Folded:
      return kInfiniteStretch;
    case FaceState::Regular:
      break;
  }
  const float aa = LengthSquared(dQdU);
  const float cc = LengthSquared(dQdV);
  const float bb = dQdU[0] * dQdV[0] + dQdU[1] * dQdV[1] + dQdU[2] * dQdV[2];
  const float radicand = 4.0f * bb * bb + (aa - cc) * (aa - cc);
  const float r = radicand < 0.0f ? 0.0f : std::sqrt(radicand);
  const float largest = std::sqrt((aa + cc + r) / 2.0f) * scale;
  const float smallestSquared = (aa + cc - r) / 2.0f;
  // Rounding can push r just above aa + cc when the smaller stretch is near zero; its root would
  // be NaN, so only the larger stretch is used.
  if (smallestSquared < 0.0f) return CapStretch(largest < 1.0f ? 1.0f / largest : largest);
  const float smallest = std::sqrt(smallestSquared) * scale;
  // One direction is almost lost, and its inverse would be huge or a division by zero.
  if (std::fabs(smallest) <= 1e-6f) return kInfiniteStretch;
  return CapStretch(std::max(1.0f / smallest, largest));
}

// faceValues is indexed by the chart's face number, unlike the values of CombineFaceStretch. The
// result is the maximum or the sum over the faces around the vertex, and 0 for a vertex without
// faces.
float MeshChart::VertexStretch(bool maxMode, uint32_t vertex, std::span<const float> faceValues) const {
  const std::vector<uint32_t>& fan = vertices[vertex].faces;
  if (fan.empty()) return 0.0f;
  float result = 0.0f;
  for (const uint32_t f : fan) {
    if (maxMode) {
      result = std::max(result, faceValues[f]);
      continue;
    }
    // Adding a second capped value would overflow to infinity, which a comparison with
    // kInfiniteStretch no longer recognises.
    if (result == kInfiniteStretch) return result;
    result += faceValues[f];
  }
  return result;
}

// Here values runs parallel to vertex.faces: entry k belongs to the vertex's k-th face, so a
// caller can pass values for that fan alone.
float CombineFaceStretch(bool maxMode, const ChartVertex& vertex, std::span<const float> values) {
  if (vertex.faces.empty()) return 0.0f;
  float result = 0.0f;
  for (size_t k = 0; k < vertex.faces.size(); ++k) {
    if (maxMode) {
      result = std::max(result, values[k]);
      continue;
    }
    if (values[k] == kInfiniteStretch) return kInfiniteStretch;
    result += values[k];
  }
  return result;
}

// Areas are added without sign, so turned-over faces do not cancel others: 3 and -1 give 4. The
// stored parameterArea is not touched.
float MeshChart::ParameterArea() const {
  float sum = 0.0f;
  for (const ChartFace& face : faces) {
    const ChartVertex &a = vertices[face.vertex[0]], &b = vertices[face.vertex[1]], &c = vertices[face.vertex[2]];
    sum += std::fabs(SignedPlanarArea({a.u, a.v}, {b.u, b.v}, {c.u, c.v}));
  }
  return sum;
}

float MeshChart::RmsEdgeLength() const {
  // A chart without edges has no length to average.
  if (edges.empty()) return 0.0f;
  float sum = 0.0f;
  for (const ChartEdge& edge : edges) {
    const ChartVertex &a = vertices[edge.vertexA], &b = vertices[edge.vertexB];
    sum += Squared(a.u - b.u) + Squared(a.v - b.v);
  }
  const float quotient = sum / static_cast<float>(edges.size());
  return quotient < 0.0f ? 0.0f : std::sqrt(quotient);
}

// Projects p onto the line and clamps to the ends. For p = (3,4) and the segment (0,0) to (2,0), t
// is 6/4, clamped to 1, and the result is 1 + 16 = 17.
float PointSegmentDistanceSquared(const MeshvaneVector2<float>& p, const MeshvaneVector2<float>& a,
                                  const MeshvaneVector2<float>& b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float lengthSquared = dx * dx + dy * dy;
  // A segment this short has no usable direction, so the distance to a is taken.
  if (lengthSquared >= -1e-6f && lengthSquared <= 1e-6f) return Squared(p.x - a.x) + Squared(p.y - a.y);
  const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0f, 1.0f);
  return Squared(a.x + t * dx - p.x) + Squared(a.y + t * dy - p.y);
}

// Areas grow with t squared and the stretch sum shrinks by it: t = 2 turns area 3 and stretch 12
// into 12 and 3. Their product stays 36, which AtlasAverageStretch relies on.
void MeshChart::ScaleUV(float t) {
  if (std::fabs(t - 1.0f) <= 1e-6f) return;
  for (ChartVertex& vertex : vertices) {
    vertex.u *= t;
    vertex.v *= t;
  }
  const float t2 = t * t;
  parameterArea *= t2;
  if (std::fabs(t2) > 1e-6f) stretchSum /= t2;
}

// Compares the current pose with turns of 22.5, 45 and 67.5 degrees and keeps the box with the
// shortest diagonal; 90 degrees would only swap its sides. A unit square standing on a corner has
// a squared diagonal of 4, and 2 after 45 degrees.
void MeshChart::RotateToMinimalBox(MeshvaneVector2<float>& boxMin, MeshvaneVector2<float>& boxMax) {
  boxMin = MeshvaneVector2<float>(FLT_MAX, FLT_MAX);
  boxMax = MeshvaneVector2<float>(-FLT_MAX, -FLT_MAX);
  for (const ChartVertex& vertex : vertices) {
    boxMin = MeshvaneVector2<float>(std::min(boxMin.x, vertex.u), std::min(boxMin.y, vertex.v));
    boxMax = MeshvaneVector2<float>(std::max(boxMax.x, vertex.u), std::max(boxMax.y, vertex.v));
  }
  // The centre is fixed before boxMin and boxMax are overwritten: the final turn must use the same
  // pivot as the trials, or the returned box would not fit the vertices.
  const float cu = (boxMin.x + boxMax.x) / 2.0f, cv = (boxMin.y + boxMax.y) / 2.0f;
  float bestDiagonal = Squared(boxMax.x - boxMin.x) + Squared(boxMax.y - boxMin.y);
  float bestAngle = 0.0f;
  const auto rotate = [&](const ChartVertex& vertex, float cosine, float sine) {
    return MeshvaneVector2<float>((vertex.u - cu) * cosine - (vertex.v - cv) * sine + cu,
                                  (vertex.v - cv) * cosine + (vertex.u - cu) * sine + cv);
  };
  for (int k = 1; k <= 3; ++k) {
    const float angle = static_cast<float>(k * kPi / 8.0);
    const float cosine = std::cos(angle), sine = std::sin(angle);
    MeshvaneVector2<float> low(FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX);
    for (const ChartVertex& vertex : vertices) {
      if (!vertex.isBoundary) continue;
      const MeshvaneVector2<float> p = rotate(vertex, cosine, sine);
      low = MeshvaneVector2<float>(std::min(low.x, p.x), std::min(low.y, p.y));
      high = MeshvaneVector2<float>(std::max(high.x, p.x), std::max(high.y, p.y));
    }
    const float diagonal = Squared(high.x - low.x) + Squared(high.y - low.y);
    if (diagonal < bestDiagonal) {
      bestDiagonal = diagonal;
      bestAngle = angle;
      boxMin = low;
      boxMax = high;
    }
  }
  if (!(bestAngle > 1e-6f)) return;
  const float cosine = std::cos(bestAngle), sine = std::sin(bestAngle);
  for (ChartVertex& vertex : vertices) {
    const MeshvaneVector2<float> p = rotate(vertex, cosine, sine);
    vertex.u = p.x;
    vertex.v = p.y;
  }
}

// Squares the sum of sqrt(stretchSum * parameterArea) over the total surface area, which does not
// depend on how each chart is scaled. Products 16 and 9 over a total area of 5 give (7 / 5)^2 =
// 1.96.
float AtlasAverageStretch(std::span<MeshChart* const> charts) {
  if (charts.empty()) return 0.0f;
  if (std::all_of(charts.begin(), charts.end(),
                  [](const MeshChart* chart) { return chart->stretchSum == chart->parameterArea; })) {
    return 1.0f;
  }
  float sum = 0.0f;
  for (const MeshChart* chart : charts) {
    const float product = chart->stretchSum * chart->parameterArea;
    sum += product < 0.0f ? 0.0f : std::sqrt(product);
  }
  return Squared(sum / charts.front()->base->totalSurfaceArea);
}

// Picks the largest stretchSum among charts that differ from their reference and have more than
// one face, the first one on a tie. Failing that, any chart with several faces will do, and
// nullopt means that none can be divided further.
std::optional<size_t> ChooseChartToSplit(std::span<MeshChart* const> charts) {
  float best = -1.0f;
  std::optional<size_t> choice;
  for (size_t i = 0; i < charts.size(); ++i) {
    const MeshChart& chart = *charts[i];
    if (chart.stretchSum == chart.referenceStretchSum || chart.faces.size() == 1) continue;
    if (chart.stretchSum > best) {
      best = chart.stretchSum;
      choice = i;
    }
  }
  if (choice) return choice;
  for (size_t i = 0; i < charts.size(); ++i) {
    if (charts[i]->faces.size() > 1) return i;
  }
  return std::nullopt;
}

// Scales each chart so that all end with the same ratio of stretchSum to parameterArea. With
// stretch 4, area 1, surface area 2 and average 1, d is 2, p2 is 2, r is 2 and o is 2, so the area
// grows to 2 and the stretch falls to 2.
HRESULT RescaleChartsByStretch(std::span<MeshChart* const> charts, float averageStretch) {
  if (charts.empty()) return S_OK;
  const float k = averageStretch < 0.0f ? 0.0f : std::sqrt(averageStretch);
  const float d = charts.front()->base->totalSurfaceArea * k;
  if (std::fabs(d) <= 1e-12f) return S_OK;
  float parameterAreaSum = 0.0f;
  // Summed before the loop, because ScaleUV changes the areas being added.
  for (const MeshChart* chart : charts) parameterAreaSum += chart->parameterArea;
  const float p2 = 2.0f * parameterAreaSum;
  for (MeshChart* chart : charts) {
    if (!(std::fabs(chart->parameterArea) > 1e-12f)) continue;
    const float quotient = chart->stretchSum / chart->parameterArea;
    const float r = quotient < 0.0f ? 0.0f : std::sqrt(quotient);
    const float o = r * p2 / d;
    chart->ScaleUV(o < 0.0f ? 0.0f : std::sqrt(o));
  }
  return S_OK;
}

}  // namespace Meshvane
