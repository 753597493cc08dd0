// Two flattenings that keep lengths: the projection of a chart whose faces lie in one plane, and
// the face-by-face unfolding of a nearly developable chart, breadth first from a seed face. Either
// is kept only when nothing overlaps and the fold repair leaves no folded face.
#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "uv/charts/ChartSegments.h"
#include "uv/charts/ChartStretch.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;

// The in-plane frame at corner k of a face: x along the edge to corner k + 1, y perpendicular to
// it on the side of corner k + 2 (a zero vector stays zero).
struct PlanarFrame {
  Vec3 origin, xAxis, yAxis;

  MeshvaneVector2<float> Project(const Vec3& p) const {
    const Vec3 d = p - origin;
    return {d.Dot(xAxis), d.Dot(yAxis)};
  }
};

PlanarFrame FrameAtCorner(const Vec3 p[3], int k) {
  const Vec3 e1 = p[(k + 1) % 3] - p[k], e2 = p[(k + 2) % 3] - p[k];
  PlanarFrame frame{p[k], e1, e1.Cross(e2).Cross(e1)};
  frame.xAxis.Normalize();
  frame.yAxis.Normalize();
  return frame;
}

void FacePositions(const MeshChart& chart, uint32_t face, Vec3 p[3]) {
  for (int k = 0; k < 3; ++k) p[k] = chart.GetPosition(chart.faces[face].vertex[k]);
}

// A layout that keeps lengths is kept when the fold repair leaves no folded face; the chart is then
// isometric (its stretch sum the reference one).
HRESULT AcceptIfUnfolded(MeshChart& chart, bool& handled) {
  bool acceptable = false;
  const HRESULT repaired = chart.RepairFoldedFaces(acceptable);
  handled = acceptable;
  chart.isParameterised = acceptable;
  chart.stretchSum = chart.referenceStretchSum;
  return repaired;
}

uint32_t FirstFaceWithArea(const MeshChart& chart) {
  for (const ChartFace& face : chart.faces) {
    if (chart.base->faceAreas[face.originalFace] > 1e-6f) return face.index;
  }
  return kChartNone;
}

}  // namespace

HRESULT MeshChart::FlattenIfPlanar(bool& handled) {
  handled = false;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    const uint32_t reference = FirstFaceWithArea(*this);
    if (reference == kChartNone) {
      for (ChartVertex& vertex : vertices) vertex.u = vertex.v = 0.0f;
      handled = true;
      stretchSum = 0.0f;
      isParameterised = true;
      return S_OK;
    }
    const Vec3& normal = base->faceNormals[faces[reference].originalFace];
    for (uint64_t f = reference + 1; f < faces.size(); ++f) {
      const Vec3& other = base->faceNormals[faces[f].originalFace];
      if ((other - normal).LengthSquared() > 1e-6f && other.Length() > 1e-6f) return S_OK;
    }
    Vec3 p[3];
    FacePositions(*this, reference, p);
    int origin = 0;
    float smallest = HUGE_VALF;
    for (int k = 0; k < 3; ++k) {
      const float dot = std::fabs((p[(k + 1) % 3] - p[k]).Dot(p[(k + 2) % 3] - p[k]));
      if (dot < smallest) {
        smallest = dot;
        origin = k;
      }
    }
    const PlanarFrame frame = FrameAtCorner(p, origin);
    for (ChartVertex& vertex : vertices) {
      const MeshvaneVector2<float> uv = frame.Project(GetPosition(vertex.index));
      vertex.u = uv.x;
      vertex.v = uv.y;
    }
    return AcceptIfUnfolded(*this, handled);
  });
}

HRESULT MeshChart::FlattenByUnfolding(uint64_t eigenpairCount, uint64_t dimension, bool& handled) {
  handled = false;
  if ((isMerged && eigenpairCount > 2) || dimension > 2) return S_OK;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    const uint32_t seed = FirstFaceWithArea(*this);
    if (seed == kChartNone) return S_OK;
    std::vector<uint8_t> placed(vertices.size(), 0), queued(faces.size(), 0);

    // The seed face at its corner closest to a right angle.
    Vec3 p[3];
    FacePositions(*this, seed, p);
    int origin = 0;
    float smallest = HUGE_VALF;
    for (int k = 0; k < 3; ++k) {
      Vec3 e1 = p[(k + 1) % 3] - p[k], e2 = p[(k + 2) % 3] - p[k];
      e1.Normalize();
      e2.Normalize();
      const float cosine = std::fabs(e1.Dot(e2));
      if (cosine < smallest) {
        smallest = cosine;
        origin = k;
      }
    }
    const PlanarFrame frame = FrameAtCorner(p, origin);
    const uint32_t* seedCorner = faces[seed].vertex;
    for (int k = 0; k < 3; ++k) {
      const MeshvaneVector2<float> uv = frame.Project(p[k]);
      vertices[seedCorner[k]].u = uv.x;
      vertices[seedCorner[k]].v = uv.y;
      placed[seedCorner[k]] = 1;
    }
    const auto uvOf = [&](uint32_t v) { return MeshvaneVector2<float>(vertices[v].u, vertices[v].v); };
    const bool seedCounterClockwise = SignedPlanarArea(uvOf(seedCorner[0]), uvOf(seedCorner[1]), uvOf(seedCorner[2])) >= 0.0f;

    std::deque<uint32_t> queue{seed};
    queued[seed] = 1;
    while (!queue.empty()) {
      const uint32_t f = queue.front();
      queue.pop_front();
      const ChartFace& face = faces[f];
      for (int i = 0; i < 3; ++i) {
        const uint32_t n = face.vertex[i];
        if (placed[n]) continue;
        // Corner n from the edge P -> U that follows it in the face, at its 3D distance and angle.
        const uint32_t pv = face.vertex[(i + 1) % 3], uvx = face.vertex[(i + 2) % 3];
        const Vec3 toU = GetPosition(uvx) - GetPosition(pv), toN = GetPosition(n) - GetPosition(pv);
        const float lengthPU = toU.Length(), lengthPN = toN.Length();
        if (lengthPU <= 1e-6f) return S_OK;
        float u = vertices[pv].u, v = vertices[pv].v;
        if (lengthPN > 1e-6f) {
          const float cosine = std::clamp(toU.Dot(toN) / (lengthPN * lengthPU), -1.0f, 1.0f);
          const float sineSquared = 1.0f - cosine * cosine;
          float sine = sineSquared < 0.0f ? 0.0f : std::sqrt(sineSquared);
          MeshvaneVector2<float> g(vertices[uvx].u - u, vertices[uvx].v - v);
          const float gLength = std::sqrt(g.x * g.x + g.y * g.y);
          if (gLength != 0.0f) g = MeshvaneVector2<float>(g.x / gLength, g.y / gLength);
          MeshvaneVector2<float> direction(g.x * cosine - g.y * sine, g.x * sine + g.y * cosine);
          // Corner order n, P, U: the face keeps the seed's orientation.
          const MeshvaneVector2<float> origin2(0.0f, 0.0f);
          if ((SignedPlanarArea(direction, origin2, g) >= 0.0f) != seedCounterClockwise) {
            sine = -sine;
            direction = MeshvaneVector2<float>(g.x * cosine - g.y * sine, g.x * sine + g.y * cosine);
          }
          u += lengthPN * direction.x;
          v += lengthPN * direction.y;
        }
        if (!std::isfinite(u) || !std::isfinite(v)) return E_FAIL;
        vertices[n].u = u;
        vertices[n].v = v;
        placed[n] = 1;
        break;
      }
      for (const uint32_t e : face.edge) {
        const ChartEdge& edge = edges[e];
        const uint32_t across = edge.face0 == f ? edge.face1 : edge.face0;
        if (across == kChartNone || queued[across]) continue;
        queued[across] = 1;
        queue.push_back(across);
      }
    }

    bool crossing = false;
    const HRESULT tested = HasCrossingEdges(crossing);
    if (Failed(tested) || crossing) return tested;
    return AcceptIfUnfolded(*this, handled);
  });
}

HRESULT MeshChart::HasCrossingEdges(bool& crossing) const {
  crossing = false;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    // Edges of a face without surface area never count, so they are left out of the search.
    const auto hasArea = [&](uint32_t face) {
      return face == kChartNone || std::fabs(base->faceAreas[faces[face].originalFace]) > 1e-12f;
    };
    std::vector<uint32_t> edgeOf;
    std::vector<PlanarSegment> segments;
    for (const ChartEdge& edge : edges) {
      if (!hasArea(edge.face0) || !hasArea(edge.face1)) continue;
      edgeOf.push_back(edge.index);
      segments.push_back({{vertices[edge.vertexA].u, vertices[edge.vertexA].v}, {vertices[edge.vertexB].u, vertices[edge.vertexB].v}});
    }
    crossing = AnyNearbySegmentPair(segments, [&](uint32_t i, uint32_t j) {
      if (ShareAnEndPoint(edges[edgeOf[i]], edges[edgeOf[j]])) return false;
      const PlanarSegment &a = segments[i], &b = segments[j];
      for (const MeshvaneVector2<double>& x : {a.a, a.b}) {
        for (const MeshvaneVector2<double>& y : {b.a, b.b}) {
          const double dx = x.x - y.x, dy = x.y - y.y;
          if (dx * dx + dy * dy <= 1e-12) return false;
        }
      }
      MeshvaneVector2<double> point;
      double t, s;
      IntersectSegments2D(a.a, a.b, b.a, b.b, point, t, s);
      return IsCrossingOnBothSegments(t, s);
    });
    return S_OK;
  });
}

}  // namespace Meshvane
