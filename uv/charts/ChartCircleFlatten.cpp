// Flattening with a circular boundary (Tutte's barycentric embedding with uniform weights): the
// boundary vertices go onto the unit circle, spaced by their 3D arc length, and every interior
// vertex to the mean of its neighbours. For a chart with one boundary loop the result has no
// folded face (a convex boundary and positive weights), up to the accuracy of the solve; the fold
// check decides.
#include <cmath>
#include <vector>

#include "core/Angles.h"
#include "core/SparseMatrix.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

constexpr double kSolveTolerance = 1e-8;

// vertexNumber: a boundary vertex's rank among the boundary vertices, an interior vertex's among
// the interior ones, both in vertex order.
void NumberBoundaryAndInterior(const MeshChart& chart, std::vector<uint32_t>& vertexNumber, uint64_t& boundaryCount,
                               uint64_t& interiorCount) {
  boundaryCount = interiorCount = 0;
  vertexNumber.resize(chart.vertices.size());
  for (const ChartVertex& vertex : chart.vertices) {
    uint64_t& count = vertex.isBoundary ? boundaryCount : interiorCount;
    vertexNumber[vertex.index] = static_cast<uint32_t>(count++);
  }
}

// Two doubles per boundary vertex (by vertexNumber): its point on the unit circle, at an angle
// proportional to its arc length along the boundary loop of the first boundary vertex, which sits
// at angle 0. Vertices of other loops stay at arc length 0. False, with nothing placed, when there
// is no boundary vertex, when the loop does not close, or when its perimeter is 0 or not finite
// (every angle would be 0/0).
bool PlaceBoundaryOnCircle(const MeshChart& chart, const std::vector<uint32_t>& vertexNumber, uint64_t boundaryCount,
                           std::vector<double>& circlePositions) {
  uint32_t start = kChartNone;
  for (const ChartVertex& vertex : chart.vertices) {
    if (vertex.isBoundary) {
      start = vertex.index;
      break;
    }
  }
  if (start == kChartNone) return false;
  std::vector<double> arcPosition(boundaryCount, 0.0);
  double arcLength = 0.0;
  uint32_t previous = kChartNone, current = start;
  // A boundary loop visits each boundary vertex at most once; a longer walk could only go round
  // a ring that does not lead back (no such chart leaves the topology build).
  for (uint64_t step = 0;; ++step) {
    const std::vector<uint32_t>& ring = chart.vertices[current].ring;
    if (ring.empty() || step > boundaryCount) return false;
    const uint32_t next = ring.front() != previous ? ring.front() : ring.back();
    arcLength += static_cast<double>((chart.GetPosition(next) - chart.GetPosition(current)).Length());
    if (next == start) break;
    if (!chart.vertices[next].isBoundary) return false;
    arcPosition[vertexNumber[next]] = arcLength;
    previous = current;
    current = next;
  }
  const double perimeter = arcLength;
  if (!(perimeter > 0.0) || !std::isfinite(perimeter)) return false;
  circlePositions.resize(2 * boundaryCount);
  for (uint64_t b = 0; b < boundaryCount; ++b) {
    const double angle = 2.0 * kPi * arcPosition[b] / perimeter;
    circlePositions[2 * b] = std::cos(angle);
    circlePositions[2 * b + 1] = std::sin(angle);
  }
  return true;
}

// One row per interior vertex: its neighbour count on the diagonal, -1 per interior neighbour, and
// the circle points of its boundary neighbours on the right-hand sides; returned as normal
// equations.
HRESULT BuildBarycentricSystem(const MeshChart& chart, const std::vector<uint32_t>& vertexNumber, uint64_t interiorCount,
                               const std::vector<double>& circlePositions, SparseMatrix& normal, DenseVector& rhsX,
                               DenseVector& rhsY) {
  const uint32_t n = static_cast<uint32_t>(interiorCount);
  SparseMatrix a;
  DenseVector bx(n), by(n);
  if (!a.Resize(n, n)) return E_OUTOFMEMORY;
  for (const ChartVertex& vertex : chart.vertices) {
    if (vertex.isBoundary) continue;
    const uint32_t k = vertexNumber[vertex.index];
    SparseRow& row = a.Row(k);
    if (row.Set(k, static_cast<double>(vertex.ring.size())) < 0) return E_OUTOFMEMORY;
    for (const uint32_t j : vertex.ring) {
      if (chart.vertices[j].isBoundary) {
        bx[k] += circlePositions[2 * vertexNumber[j]];
        by[k] += circlePositions[2 * vertexNumber[j] + 1];
      } else if (row.Set(vertexNumber[j], -1.0) < 0) {
        return E_OUTOFMEMORY;
      }
    }
  }
  if (!normal.BuildNormalMatrix(a) || !MultiplyTransposed(a, bx, rhsX) || !MultiplyTransposed(a, by, rhsY)) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

HRESULT MeshChart::FlattenBarycentric(bool& failed) {
  failed = true;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    std::vector<uint32_t> vertexNumber;
    uint64_t boundaryCount = 0, interiorCount = 0;
    NumberBoundaryAndInterior(*this, vertexNumber, boundaryCount, interiorCount);
    if (boundaryCount == 0 || boundaryCount >= (uint64_t(1) << 31)) return S_OK;
    std::vector<double> circlePositions;
    if (!PlaceBoundaryOnCircle(*this, vertexNumber, boundaryCount, circlePositions)) return S_OK;

    SparseMatrix normal;
    DenseVector rhsX, rhsY;
    const HRESULT built = BuildBarycentricSystem(*this, vertexNumber, interiorCount, circlePositions, normal, rhsX, rhsY);
    if (Failed(built)) return built;
    DenseVector x, y;
    uint64_t iterations = 0;
    if (!SolveConjugateGradient(normal, rhsX, kSolveTolerance, x, iterations)) return E_FAIL;
    if (iterations >= kConjugateGradientIterationLimit) return S_OK;
    if (!SolveConjugateGradient(normal, rhsY, kSolveTolerance, y, iterations)) return E_FAIL;
    if (iterations >= kConjugateGradientIterationLimit) return S_OK;

    for (ChartVertex& vertex : vertices) {
      const uint32_t k = vertexNumber[vertex.index];
      if (vertex.isBoundary) {
        vertex.u = static_cast<float>(circlePositions[2 * k]);
        vertex.v = static_cast<float>(circlePositions[2 * k + 1]);
      } else {
        vertex.u = static_cast<float>(x[k]);
        vertex.v = static_cast<float>(y[k]);
      }
    }
    return CheckFoldsAndScale(failed);
  });
}

}  // namespace Meshvane
