// The stretch numbers of the chart engine (the flattening metric of Sander et al., "Texture
// mapping progressive meshes", 2001): the mean-square (L2) and worst-direction (Linf) stretch of a
// face under a placement of its corners in the plane, their combination over a vertex's fan and
// over a list of charts, the choice of the chart to split next and the final relative rescaling of
// all charts. The per-chart measures (FaceL2Stretch, ParameterArea, ScaleUV, RotateToMinimalBox,
// ...) are members of MeshChart.
//
// Everything is single precision, in the units of the base data's normalised positions. A folded
// or collapsed face has stretch kInfiniteStretch (the largest float), which the sums recognise.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "uv/charts/MeshChart.h"

namespace Meshvane {

// The partial derivatives of the linear map from the plane (p0, p1, p2, signed area a) to the
// n-dimensional points q0, q1, q2. For |a| <= 1e-12 a dimension in which the three points agree
// gets 0, any other kInfiniteStretch.
void ComputeStretchJacobian(float a, const MeshvaneVector2<float>& p0, const MeshvaneVector2<float>& p1,
                            const MeshvaneVector2<float>& p2, const float* q0, const float* q1, const float* q2,
                            uint32_t n, float* dQdU, float* dQdV);

// Positive when p0, p1, p2 run counter-clockwise.
inline float SignedPlanarArea(const MeshvaneVector2<float>& p0, const MeshvaneVector2<float>& p1,
                              const MeshvaneVector2<float>& p2) {
  return ((p2.y - p0.y) * (p1.x - p0.x) - (p1.y - p0.y) * (p2.x - p0.x)) / 2.0f;
}

// Values given per entry of the vertex's faces list, combined as MeshChart::VertexStretch does,
// except that in sum mode any kInfiniteStretch entry makes the result kInfiniteStretch.
float CombineFaceStretch(bool maxMode, const ChartVertex& vertex, std::span<const float> values);

// Squared planar distance from p to the segment a-b.
float PointSegmentDistanceSquared(const MeshvaneVector2<float>& p, const MeshvaneVector2<float>& a,
                                  const MeshvaneVector2<float>& b);

// The mean-square stretch of the whole set when every chart is scaled by its own best factor: 1
// for an isometric atlas, 0 for an empty list.
float AtlasAverageStretch(std::span<MeshChart* const> charts);

// The chart to split next: the one with the largest stretch sum among those that are not isometric
// and have more than one face (the first on ties); else the first chart with more than one face;
// else none.
std::optional<size_t> ChooseChartToSplit(std::span<MeshChart* const> charts);

// Scales every chart's planar coordinates so that its parameter area becomes
// sqrt(stretchSum * parameterArea) * P2 / D, P2 twice the summed parameter areas and D the total
// surface area times sqrt(averageStretch): charts are sized relative to each other by how much
// surface they carry. Always S_OK.
HRESULT RescaleChartsByStretch(std::span<MeshChart* const> charts, float averageStretch);

}  // namespace Meshvane
