// Least-squares conformal flattening of a chart (Lévy, Petitjean, Ray and Maillot, "Least squares
// conformal maps for automatic texture atlas generation", 2002): every face asks that the map be a
// similarity on it; two pinned vertices fix the free rotation, scale and translation, and the
// normal equations are solved by conjugate gradients. Also the fold check with area scaling that
// finishes every linear flattening, and the boundary self-intersection test.
#include <cmath>
#include <vector>

#include "core/SparseMatrix.h"
#include "uv/charts/ChartSegments.h"
#include "uv/charts/ChartStretch.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

constexpr double kSolveTolerance = 1e-8;

// Where a vertex's u and v live in the system: the pinned matrix for the two pins, else the free
// matrix, whose columns skip the pins.
struct ConformalColumns {
  bool pinned;
  uint32_t u, v;
};

struct ConformalPins {
  uint32_t pin0, pin1;
  uint32_t vertexCount;

  ConformalColumns Columns(uint32_t vertex) const {
    if (vertex == pin0) return {true, 0, 2};
    if (vertex == pin1) return {true, 1, 3};
    const uint32_t j = vertex - (vertex > pin0 ? 1 : 0) - (vertex > pin1 ? 1 : 0);
    return {false, j, (vertexCount - 2) + j};
  }
};

// The two rows (real part f, imaginary part F + f) of one face: the face laid into its own plane
// with corners z0, z1, z2 asks for sum_k (z(k+2) - z(k+1)) w_k = 0 over the mapped corners w_k,
// each row divided by the square root of twice the planar area. A face without area adds nothing.
HRESULT AddConformalRows(const MeshChart& chart, uint32_t face, SparseMatrix& free, SparseMatrix& pinned,
                         const ConformalPins& pins) {
  const uint32_t* corner = chart.faces[face].vertex;
  const FlatTriangle flat =
      FlattenTriangle(chart.GetPosition(corner[0]), chart.GetPosition(corner[1]), chart.GetPosition(corner[2]));
  const MeshvaneVector2<float>* p = flat.corners;
  const float h = (p[2].y - p[0].y) * (p[1].x - p[0].x) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
  const double root = h < 0.0f ? 0.0 : std::sqrt(static_cast<double>(h));
  if (std::fabs(root) <= 1e-12) return S_OK;
  const uint32_t faceCount = static_cast<uint32_t>(chart.faces.size());
  for (int k = 0; k < 3; ++k) {
    const MeshvaneVector2<float>& next = p[(k + 1) % 3];
    const MeshvaneVector2<float>& after = p[(k + 2) % 3];
    const double a = static_cast<double>(after.x - next.x) / root;
    const double b = static_cast<double>(after.y - next.y) / root;
    const ConformalColumns columns = pins.Columns(corner[k]);
    SparseMatrix& matrix = columns.pinned ? pinned : free;
    SparseRow& real = matrix.Row(face);
    SparseRow& imaginary = matrix.Row(faceCount + face);
    if (real.Set(columns.u, a) < 0 || real.Set(columns.v, -b) < 0 || imaginary.Set(columns.u, b) < 0 ||
        imaginary.Set(columns.v, a) < 0) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

// The normal equations of the free unknowns, with the pinned values moved to the right-hand side.
HRESULT BuildConformalSystem(const MeshChart& chart, SparseMatrix& normal, DenseVector& rhs, const ConformalPins& pins) {
  const uint32_t faceCount = static_cast<uint32_t>(chart.faces.size());
  SparseMatrix free, pinned;
  if (!free.Resize(2 * faceCount, 2 * pins.vertexCount - 4) || !pinned.Resize(2 * faceCount, 4)) return E_OUTOFMEMORY;
  for (uint32_t f = 0; f < faceCount; ++f) {
    const HRESULT result = AddConformalRows(chart, f, free, pinned, pins);
    if (Failed(result)) return result;
  }
  // u of pin 0, u of pin 1, v of pin 0, v of pin 1: pin 0 at (1, -1), pin 1 at (0, 0).
  DenseVector pinnedValues(4);
  pinnedValues[0] = 1.0;
  pinnedValues[2] = -1.0;
  DenseVector b;
  if (!Multiply(pinned, pinnedValues, b) || !ScaleVector(b, -1.0, b)) return E_OUTOFMEMORY;
  if (!normal.BuildNormalMatrix(free) || !MultiplyTransposed(free, b, rhs)) return E_OUTOFMEMORY;
  return S_OK;
}

MeshvaneVector2<double> PlanarPosition(const ChartVertex& vertex) { return {vertex.u, vertex.v}; }

}  // namespace

HRESULT MeshChart::FlattenConformally(bool& folded) {
  folded = true;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    uint32_t first = kChartNone;
    for (const ChartVertex& vertex : vertices) {
      if (vertex.isBoundary) {
        first = vertex.index;
        break;
      }
    }
    if (first == kChartNone) return S_OK;
    uint32_t farthest = first;
    const HRESULT searched = FindFarthestVertex(first, farthest);
    if (Failed(searched)) return searched;
    // A boundary vertex always has a neighbour, so the two pins differ; were they one vertex the
    // system would have a column too few.
    if (farthest == first) return S_OK;
    const ConformalPins pins{std::min(first, farthest), std::max(first, farthest), static_cast<uint32_t>(vertices.size())};

    SparseMatrix normal;
    DenseVector rhs;
    const HRESULT built = BuildConformalSystem(*this, normal, rhs, pins);
    if (Failed(built)) return built;
    DenseVector solution;
    uint64_t iterations = 0;
    if (!SolveConjugateGradient(normal, rhs, kSolveTolerance, solution, iterations)) return E_FAIL;
    if (iterations >= kConjugateGradientIterationLimit) return S_OK;

    for (ChartVertex& vertex : vertices) {
      const ConformalColumns columns = pins.Columns(vertex.index);
      if (columns.pinned) {
        vertex.u = vertex.index == pins.pin0 ? 1.0f : 0.0f;
        vertex.v = vertex.index == pins.pin0 ? -1.0f : 0.0f;
      } else {
        vertex.u = static_cast<float>(solution[columns.u]);
        vertex.v = static_cast<float>(solution[columns.v]);
      }
    }
    return CheckFoldsAndScale(folded);
  });
}

HRESULT MeshChart::CheckFoldsAndScale(bool& folded) {
  folded = true;
  double planarAreaSum = 0.0;
  for (const ChartFace& face : faces) {
    const ChartVertex &a = vertices[face.vertex[0]], &b = vertices[face.vertex[1]], &c = vertices[face.vertex[2]];
    const float area = ((b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v)) / 2.0f;
    if (area < 0.0f) return S_OK;
    planarAreaSum += area;
  }
  // A map without area, or with an area or a coordinate that is not a number, is no flattening:
  // scaling it would write infinite or NaN coordinates into a chart marked parameterised.
  if (!(planarAreaSum > 0.0) || !std::isfinite(planarAreaSum)) return S_OK;
  const double quotient = surfaceArea / planarAreaSum;
  const float t = static_cast<float>(quotient < 0.0 ? 0.0 : std::sqrt(quotient));
  if (!std::isfinite(t)) return S_OK;
  for (const ChartVertex& vertex : vertices) {
    if (!std::isfinite(vertex.u * t) || !std::isfinite(vertex.v * t)) return S_OK;
  }
  folded = false;
  ScaleUV(t);
  parameterArea = surfaceArea;
  isParameterised = true;
  return S_OK;
}

HRESULT MeshChart::HasBoundarySelfIntersection(bool& overlap) const {
  overlap = false;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    std::vector<uint32_t> boundaryEdges;
    std::vector<PlanarSegment> segments;
    for (const ChartEdge& edge : edges) {
      if (!edge.isBoundary) continue;
      boundaryEdges.push_back(edge.index);
      segments.push_back({PlanarPosition(vertices[edge.vertexA]), PlanarPosition(vertices[edge.vertexB])});
    }
    overlap = AnyNearbySegmentPair(segments, [&](uint32_t i, uint32_t j) {
      if (ShareAnEndPoint(edges[boundaryEdges[i]], edges[boundaryEdges[j]])) return false;
      MeshvaneVector2<double> point;
      double t, s;
      IntersectSegments2D(segments[i].a, segments[i].b, segments[j].a, segments[j].b, point, t, s);
      return IsCrossingOnBothSegments(t, s);
    });
    return S_OK;
  });
}

bool OverlapStart1D(double a, double b, double c, double d, double& start) {
  start = 0.0;
  const double firstLow = std::min(a, b), firstHigh = std::max(a, b);
  const double secondLow = std::min(c, d), secondHigh = std::max(c, d);
  if (firstHigh < secondLow || firstLow > secondHigh) return false;
  start = std::max(firstLow, secondLow);
  return true;
}

void IntersectSegments2D(const MeshvaneVector2<double>& p0, const MeshvaneVector2<double>& p1,
                         const MeshvaneVector2<double>& q0, const MeshvaneVector2<double>& q1,
                         MeshvaneVector2<double>& point, double& t, double& s) {
  constexpr double e = 1e-6;
  t = s = -2.0;
  const MeshvaneVector2<double> dP = p1 - p0, dQ = q1 - q0;
  const bool pVertical = std::fabs(dP.x) <= e, pHorizontal = std::fabs(dP.y) <= e;
  const bool qVertical = std::fabs(dQ.x) <= e, qHorizontal = std::fabs(dQ.y) <= e;
  if ((pVertical && pHorizontal) || (qVertical && qHorizontal)) return;
  const auto found = [&](double x, double y, double tOnP, double sOnQ) {
    point = {x, y};
    t = tOnP;
    s = sOnQ;
  };
  double x, y;
  if (qVertical) {
    if (!pVertical) {
      x = q0.x;
      const double tp = (q0.x - p0.x) / dP.x;
      y = p0.y + tp * dP.y;
      found(x, y, tp, (y - q0.y) / dQ.y);
    } else if (std::fabs(q0.x - p0.x) <= e && OverlapStart1D(p0.y, p1.y, q0.y, q1.y, y)) {
      found(p0.x, y, (y - p0.y) / dP.y, (y - q0.y) / dQ.y);
    }
    return;
  }
  if (qHorizontal) {
    if (!pHorizontal) {
      y = q0.y;
      const double tp = (q0.y - p0.y) / dP.y;
      x = p0.x + tp * dP.x;
      found(x, y, tp, (x - q0.x) / dQ.x);
    } else if (std::fabs(q0.y - p0.y) <= e && OverlapStart1D(p0.x, p1.x, q0.x, q1.x, x)) {
      found(x, p0.y, (x - p0.x) / dP.x, (x - q0.x) / dQ.x);
    }
    return;
  }
  if (pVertical) {
    x = p0.x;
    const double sq = (p0.x - q0.x) / dQ.x;
    y = q0.y + sq * dQ.y;
    found(x, y, (y - p0.y) / dP.y, sq);
    return;
  }
  if (pHorizontal) {
    y = p0.y;
    const double sq = (p0.y - q0.y) / dQ.y;
    x = q0.x + sq * dQ.x;
    found(x, y, (x - p0.x) / dP.x, sq);
    return;
  }
  const double lengthP = std::sqrt(dP.x * dP.x + dP.y * dP.y);
  if (lengthP <= e) return;
  const double lengthQ = std::sqrt(dQ.x * dQ.x + dQ.y * dQ.y);
  const double sine = (dQ.y / lengthQ) * (dP.x / lengthP) - (dQ.x / lengthQ) * (dP.y / lengthP);
  if (std::fabs(sine) < 5e-7) {
    // Parallel: a crossing only when both lie on one line and their x ranges meet.
    if (std::fabs((q0.x - p0.x) / dP.x - (q0.y - p0.y) / dP.y) <= e && OverlapStart1D(p0.x, p1.x, q0.x, q1.x, x)) {
      const double tp = (x - p0.x) / dP.x;
      found(x, p0.y + tp * dP.y, tp, (x - q0.x) / dQ.x);
    }
    return;
  }
  const double tp = ((q0.x - p0.x) * dQ.y - (q0.y - p0.y) * dQ.x) / (dQ.y * dP.x - dQ.x * dP.y);
  x = p0.x + tp * dP.x;
  y = p0.y + tp * dP.y;
  found(x, y, tp, std::fabs(dQ.x) > std::fabs(dQ.y) ? (x - q0.x) / dQ.x : (y - q0.y) / dQ.y);
}

}  // namespace Meshvane
