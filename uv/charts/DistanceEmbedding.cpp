// The embedding object (centring, eigenpairs, dimension, landmark coordinates) and the chart
// operations around it: vertex levels from the simplifier, landmark choice by level, the landmark
// distance matrix and the placement of every vertex.
#include "uv/charts/DistanceEmbedding.h"

#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "core/MessageLog.h"
#include "uv/charts/ChartSimplifier.h"
#include "uv/charts/MeshChart.h"
#include "uv/charts/SymmetricEigen.h"

namespace Meshvane {
namespace {

constexpr float kEigenTolerance = 1e-6f;
// Eigenvalues below this, or below this fraction of the one before, carry no shape.
constexpr float kSmallEigenvalue = 1e-6f;
// At least this many landmarks, whenever the chart has more vertices.
constexpr size_t kMinLandmarks = 25;
// Charts of up to this many vertices are not simplified: every vertex keeps level -1.
constexpr size_t kLevelledVertexMinimum = 24;

float EigenvalueOrZero(const std::vector<float>& values, size_t i) { return i < values.size() ? values[i] : 0.0f; }

// Orders list by level, highest first with -1 above every number, and returns how many entries
// to take: the levels are examined from position 0 and taking stops after the first entry with a
// positive level, at least 25 taken, whose level differs from the one before it. The last
// position is never taken.
size_t TakeByLevel(std::vector<uint32_t>& list, const std::vector<ChartVertex>& vertices) {
  auto level = [&](size_t position) { return vertices[list[position]].tag; };
  size_t count = 0;
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    if (level(i) != -1) {
      for (size_t j = i + 1; j < list.size(); ++j) {
        if (level(j) == -1 || level(j) > level(i)) std::swap(list[i], list[j]);
        if (level(i) == -1) break;
      }
    }
    count = i + 1;
    if (level(i) > 0 && count >= kMinLandmarks && level(i) != level(i - 1)) break;
  }
  return count;
}

}  // namespace

// ---- DistanceEmbedding ----

void DistanceEmbedding::Clear() {
  order = 0;
  acceptedCount = 0;
  energyCount = 0;
  matrix = nullptr;
  eigenvalues = {};
  eigenvectors = {};
  columnMeans = {};
  acceptedEnergy = 0.0f;
}

HRESULT DistanceEmbedding::CentreSquaredDistances(uint64_t n, float* distances) {
  Clear();
  return ReturnOutOfMemoryAsResult([&] {
    order = n;
    matrix = distances;
    columnMeans.resize(n);
    const float count = static_cast<float>(n);
    float* M = matrix;
    for (uint64_t i = 0; i < n * n; ++i) M[i] *= M[i];
    for (uint64_t i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (uint64_t j = 0; j < n; ++j) sum += M[j * n + i];
      columnMeans[i] = sum / count;
    }
    for (uint64_t i = 0; i < n; ++i) {
      for (uint64_t j = 0; j < n; ++j) M[i * n + j] -= columnMeans[j];
    }
    for (uint64_t i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (uint64_t j = 0; j < n; ++j) sum += M[i * n + j];
      const float mean = sum / count;
      for (uint64_t j = 0; j < n; ++j) M[i * n + j] -= mean;
    }
    for (uint64_t i = 0; i < n * n; ++i) M[i] *= -0.5f;
    return S_OK;
  });
}

HRESULT DistanceEmbedding::ComputeEigenpairs(uint64_t count, uint64_t& accepted) {
  accepted = 0;
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<float> values(order);
    eigenvectors.resize(count * order);
    if (!SolveSymmetricEigen(order, matrix, values.data(), eigenvectors.data(), count, kEigenTolerance)) {
      return E_OUTOFMEMORY;
    }
    eigenvalues.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
    acceptedEnergy = 0.0f;
    uint64_t n = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const float value = eigenvalues[i];
      if (value < kSmallEigenvalue) break;
      if (i > 0 && value < kSmallEigenvalue * eigenvalues[i - 1]) break;
      acceptedEnergy += value;
      ++n;
    }
    // Two pairs are asked for only where a plane is wanted whatever the spectrum.
    if (count == 2) n = 2;
    acceptedCount = n;
    accepted = n;
    return S_OK;
  });
}

HRESULT DistanceEmbedding::ChooseDimension(float fraction, uint64_t& dimension) {
  dimension = 0;
  const float E = acceptedEnergy;
  if (E >= -1e-6f && E <= 1e-6f) return S_OK;
  // Charts keep at least two eigenvalues; a missing one counts as 0 rather than being read.
  auto lambda = [&](uint64_t i) { return EigenvalueOrZero(eigenvalues, i); };
  const uint64_t m = acceptedCount;

  uint64_t e99 = 2;
  float sum = lambda(0) + lambda(1);
  while (0.99 * static_cast<double>(E) > static_cast<double>(sum) && e99 < m) sum += lambda(e99++);
  energyCount = e99;

  return ReturnOutOfMemoryAsResult([&] {
    std::vector<float> gaps(e99 - 1);
    auto root = [&](uint64_t j) { return lambda(j) < 0.0f ? 0.0f : std::sqrt(lambda(j)); };
    for (uint64_t j = 0; j + 1 < e99; ++j) gaps[j] = root(j) - root(j + 1);

    uint64_t K = 2;
    float reached = lambda(0) + lambda(1);
    while (fraction * E > reached && K < e99) reached += lambda(K++);

    if (fraction >= 0.91f) {
      dimension = K;
    } else if (K == e99) {
      dimension = 2;
    } else {
      uint64_t best = K - 1;
      for (uint64_t j = K; j + 1 < e99; ++j) {
        if (gaps[j] > gaps[best]) best = j;
      }
      dimension = best + 1;
    }
    return S_OK;
  });
}

bool DistanceEmbedding::GetCoordinates(uint64_t dimension, std::span<float> out) {
  if (dimension > order || dimension > eigenvalues.size()) return false;
  MESHVANE_CHECK(out.size() >= order * dimension);
  for (uint64_t i = 0; i < dimension; ++i) {
    if (eigenvalues[i] < 0.0f) eigenvalues[i] = 0.0f;
    const float scale = std::sqrt(eigenvalues[i]);
    for (uint64_t j = 0; j < order; ++j) out[j * dimension + i] = scale * eigenvectors[i * order + j];
  }
  return true;
}

// ---- chart operations ----

HRESULT MeshChart::AssignVertexLevels() {
  if (faces.empty()) return S_OK;
  isLevelled = true;
  if (vertices.size() <= kLevelledVertexMinimum) {
    for (ChartVertex& vertex : vertices) vertex.tag = -1;
    return S_OK;
  }
  ChartSimplifier simplifier;
  HRESULT result = simplifier.Initialise(*this);
  if (!Failed(result)) result = simplifier.Simplify();
  if (Failed(result)) return result;
  for (size_t v = 0; v < vertices.size(); ++v) vertices[v].tag = simplifier.vertices[v].level;
  return S_OK;
}

HRESULT MeshChart::SelectLandmarks(uint64_t& landmarkCount) {
  landmarkCount = 0;
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<uint32_t> order(vertices.size());
    for (uint32_t v = 0; v < order.size(); ++v) order[v] = v;
    const size_t count = order.size() <= kMinLandmarks ? order.size() : TakeByLevel(order, vertices);
    order.resize(count);
    landmarks = std::move(order);
    for (ChartVertex& vertex : vertices) vertex.isLandmark = false;
    for (const uint32_t v : landmarks) vertices[v].isLandmark = true;
    landmarkCount = count;
    return S_OK;
  });
}

HRESULT MeshChart::ReduceLandmarks() {
  if (landmarks.size() <= kMinLandmarks) return S_OK;
  const size_t count = TakeByLevel(landmarks, vertices);
  if (count != landmarks.size()) landmarks.resize(count);
  return S_OK;
}

void MeshChart::GatherLandmarkDistances(std::span<const float> rows, std::span<float> matrix) const {
  const size_t L = landmarks.size(), V = vertices.size();
  MESHVANE_CHECK(rows.size() >= L * V && matrix.size() >= L * L);
  for (size_t r = 0; r < L; ++r) {
    for (size_t k = 0; k < L; ++k) matrix[r * L + k] = rows[r * V + landmarks[k]];
  }
}

HRESULT MeshChart::EmbedVertices(std::span<const float> rows, uint64_t landmarkCount, uint64_t dimension,
                                 std::span<float> coordinates) {
  const size_t V = vertices.size();
  const uint64_t a = landmarkCount;
  MESHVANE_CHECK(dimension >= 2 && a <= landmarks.size() && rows.size() >= a * V &&
                 (coordinates.empty() || coordinates.size() >= V * dimension));
  if (a != embedding.order) return E_INVALID_DATA;
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<float> scratch(std::max(a * dimension, a + dimension));
    if (!embedding.GetCoordinates(dimension, scratch)) return E_INVALID_DATA;

    for (uint64_t i = 0; i < a; ++i) {
      const uint32_t v = landmarks[i];
      const float* x = scratch.data() + i * dimension;
      if (!coordinates.empty()) std::copy(x, x + dimension, coordinates.data() + v * dimension);
      vertices[v].u = x[0];
      vertices[v].v = x[1];
    }

    // A used eigenvalue that is not positive gives the dimension nothing to scale by: the
    // coordinate there is 0 rather than a division by zero.
    float* delta = scratch.data();
    float* x = scratch.data() + a;
    const std::vector<float>& lambda = embedding.eigenvalues;
    for (size_t j = 0; j < V; ++j) {
      if (vertices[j].isLandmark) continue;
      for (uint64_t h = 0; h < a; ++h) {
        const float d = rows[h * V + j];
        delta[h] = embedding.columnMeans[h] - d * d;
      }
      for (uint64_t k = 0; k < dimension; ++k) {
        if (!(lambda[k] > 0.0f)) {
          x[k] = 0.0f;
          continue;
        }
        float sum = 0.0f;
        for (uint64_t h = 0; h < a; ++h) sum += embedding.eigenvectors[k * a + h] * delta[h];
        x[k] = sum / (2.0f * std::sqrt(lambda[k]));
      }
      if (!coordinates.empty()) std::copy(x, x + dimension, coordinates.data() + j * dimension);
      vertices[j].u = x[0];
      vertices[j].v = x[1];
    }

    // The spectrum fixes the layout only up to a mirror image: keep the one in which most faces
    // run counter-clockwise.
    size_t counterClockwise = 0;
    for (const ChartFace& face : faces) {
      const ChartVertex& p = vertices[face.vertex[0]];
      const ChartVertex& q = vertices[face.vertex[1]];
      const ChartVertex& r = vertices[face.vertex[2]];
      const float area = (q.u - p.u) * (r.v - p.v) - (r.u - p.u) * (q.v - p.v);
      if (area >= 0.0f) ++counterClockwise;
    }
    if (counterClockwise < faces.size() - counterClockwise) {
      for (ChartVertex& vertex : vertices) vertex.v = -vertex.v;
    }
    return S_OK;
  });
}

}  // namespace Meshvane
