// The two drivers between chart processing and the numeric machinery: the distance embedding of a
// chart (landmarks, their surface distance rows, classical scaling of the landmark distances,
// the dimension from the spectrum, and the placement of every vertex), and the two-seed split of
// the chart with the worst stretch.
#include <algorithm>
#include <cfloat>
#include <vector>

#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// Eigenpairs asked of the embedding: a merged chart is laid flat, so fewer suffice.
constexpr uint64_t kEigenpairsOfMergedChart = 4;
constexpr uint64_t kEigenpairs = 10;
// The share of the accepted energy that the chosen dimensions carry.
constexpr float kEnergyFraction = 0.9f;

float SquaredPlanarDistance(const ChartVertex& a, const ChartVertex& b) {
  const float du = a.u - b.u, dv = a.v - b.v;
  return du * du + dv * dv;
}

// The two vertices farthest apart in the plane (i < j, the first pair on ties; vertex 0 twice for
// fewer than two vertices).
void FarthestPlanarPair(const std::vector<ChartVertex>& vertices, uint32_t& first, uint32_t& second) {
  first = second = 0;
  float largest = -FLT_MAX;
  for (uint32_t i = 0; i < vertices.size(); ++i) {
    for (uint32_t j = i + 1; j < vertices.size(); ++j) {
      const float d = SquaredPlanarDistance(vertices[i], vertices[j]);
      if (d > largest) {
        largest = d;
        first = i;
        second = j;
      }
    }
  }
}

}  // namespace

HRESULT MeshChart::ComputeEmbedding(bool& handled, uint64_t& dimension, uint64_t& eigenpairCount,
                                    std::vector<float>& distanceRows, std::vector<float>& coordinates) {
  handled = false;
  dimension = 0;
  eigenpairCount = 0;
  distanceRows.clear();
  coordinates.clear();
  const HRESULT result = ReturnOutOfMemoryAsResult([&] {
    uint64_t L = 0;
    HRESULT step = SelectLandmarks(L);
    if (Failed(step)) return step;
    const size_t n = vertices.size();
    distanceRows.resize(L * n);
    std::vector<float> matrix(L * L);
    step = ComputeDistanceRows(landmarks, distanceRows);
    if (Failed(step)) return step;
    GatherLandmarkDistances(distanceRows, matrix);

    const uint64_t requested = std::min(L, isMerged ? kEigenpairsOfMergedChart : kEigenpairs);
    uint64_t accepted = 0;
    step = embedding.CentreSquaredDistances(L, matrix.data());
    if (!Failed(step)) step = embedding.ComputeEigenpairs(requested, accepted);
    // The matrix goes now; the embedding keeps no pointer to it.
    embedding.matrix = nullptr;
    matrix = {};
    if (Failed(step)) return step;
    eigenpairCount = accepted;

    step = embedding.ChooseDimension(kEnergyFraction, dimension);
    if (Failed(step) || dimension == 0) return step;
    step = FlattenByUnfolding(accepted, dimension, handled);
    if (Failed(step) || handled) return step;
    // More than a plane's worth of shape: keep the third axis, which the shape split reads.
    if (dimension < 3 && accepted > 2) dimension = 3;

    coordinates.resize(n * dimension);
    step = EmbedVertices(distanceRows, L, dimension, coordinates);
    if (Failed(step)) return step;
    isParameterised = true;
    return S_OK;
  });
  if (Failed(result)) {
    distanceRows = {};
    coordinates = {};
  }
  return result;
}

HRESULT MeshChart::SplitInTwo() {
  if (faces.size() == 1) {
    FlattenSingleFace();
    return S_OK;
  }
  if (faces.empty()) return S_OK;
  return ReturnOutOfMemoryAsResult([&] {
    HRESULT result = ChooseSplitSeeds();
    if (Failed(result)) return result;
    std::vector<float> rows(2 * vertices.size());
    result = ComputeDistanceRows(std::span<const uint32_t>(landmarks).first(2), rows);
    if (Failed(result)) return result;
    const uint32_t seeds[2] = {0, 1};
    bool ok = false;
    result = SplitByNearestSeed(rows, seeds, true, ok);
    if (Failed(result)) return result;
    if (ok && subCharts.size() >= 2) return S_OK;

    DeleteSubCharts();
    result = SplitAtFarthestPair();
    if (Failed(result) || subCharts.size() == 2) return result;
    DeleteSubCharts();
    return SplitIntoSingleFaces();
  });
}

HRESULT MeshChart::ChooseSplitSeeds() {
  // ChooseFarthestLandmarkPair already put the pair with the longest surface distance in front.
  if (hasSplitSeeds && landmarks.size() >= 2) return S_OK;
  return ReturnOutOfMemoryAsResult([&] {
    if (landmarks.size() >= 2) {
      float largest = -FLT_MAX;
      size_t first = 0, second = 1;
      for (size_t i = 0; i < landmarks.size(); ++i) {
        for (size_t j = i + 1; j < landmarks.size(); ++j) {
          const float d = SquaredPlanarDistance(vertices[landmarks[i]], vertices[landmarks[j]]);
          if (d > largest) {
            largest = d;
            first = i;
            second = j;
          }
        }
      }
      MoveToFront2(landmarks, first, second);
      return S_OK;
    }
    uint32_t i = 0, j = 0;
    FarthestPlanarPair(vertices, i, j);
    landmarks.push_back(i);
    landmarks.push_back(j);
    return S_OK;
  });
}

HRESULT MeshChart::SplitAtFarthestPair() {
  return ReturnOutOfMemoryAsResult([&] {
    uint32_t pair[2] = {0, 0};
    FarthestPlanarPair(vertices, pair[0], pair[1]);
    std::vector<float> rows(2 * vertices.size());
    const HRESULT result = ComputeDistanceRows(pair, rows);
    if (Failed(result)) return result;
    const uint32_t seeds[2] = {0, 1};
    return SplitInTwoKeepingUV(rows, seeds);
  });
}

}  // namespace Meshvane
