// The attribute-aware quadric at N = 5, 13 and 35 (normals and one UV channel; normals, three UV
// channels and one colour; every channel), with the geometric quadric for reference: nanoseconds
// per face quadric, sum, evaluation (sparse and through the full matrix) and optimal-position
// solve. Then the bytes per vertex of both decimator variants (shared vertex record, quadric,
// attribute values) and what they make on a 1M-triangle mesh: the memory floor of every later
// stage.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "optimize/decimation/AttributeQuadric.h"
#include "optimize/decimation/MeshDecimation.h"

using namespace Meshvane;

namespace {

constexpr size_t kPoolSize = 1024;

template <uint32_t N>
struct Pool {
  std::vector<DecimationVector> positions;
  std::vector<double> attributes;  // N per position
  std::vector<double> weights;
  std::vector<AttributeQuadric<N>> quadrics;

  Pool() {
    std::mt19937 random(N);
    std::uniform_real_distribution<double> value(-1.0, 1.0), area(0.01, 1.0);
    for (size_t i = 0; i < kPoolSize + 2; ++i) positions.emplace_back(value(random), value(random), value(random));
    for (size_t i = 0; i < (kPoolSize + 2) * N; ++i) attributes.push_back(value(random));
    weights.assign(N, 1.85);
    // Vertex quadrics of six faces each, as a closed mesh gives them.
    for (size_t i = 0; i < kPoolSize; ++i) {
      AttributeQuadric<N> q;
      for (size_t f = 0; f < 6; ++f) {
        const size_t a = (i + f) % kPoolSize, b = a + 1, c = a + 2;
        AttributeQuadric<N> face =
            AttributeQuadric<N>::FromTriangle(positions[a], positions[b], positions[c], &attributes[a * N],
                                              &attributes[b * N], &attributes[c * N], weights.data());
        face.Scale(area(random));
        q.Add(face);
      }
      quadrics.push_back(q);
    }
  }
};

template <uint32_t N>
const Pool<N>& GetPool() {
  static const Pool<N> pool;
  return pool;
}

template <uint32_t N>
void BM_AttributeFromTriangle(benchmark::State& state) {
  const Pool<N>& p = GetPool<N>();
  size_t i = 0;
  for (auto _ : state) {
    const size_t a = i, b = a + 1, c = a + 2;
    benchmark::DoNotOptimize(AttributeQuadric<N>::FromTriangle(p.positions[a], p.positions[b], p.positions[c],
                                                               &p.attributes[a * N], &p.attributes[b * N],
                                                               &p.attributes[c * N], p.weights.data()));
    i = (i + 1) % kPoolSize;
  }
}

template <uint32_t N>
void BM_AttributeAdd(benchmark::State& state) {
  const Pool<N>& p = GetPool<N>();
  AttributeQuadric<N> sum;
  size_t i = 0;
  for (auto _ : state) {
    sum.Add(p.quadrics[i]);
    benchmark::DoNotOptimize(sum);
    i = (i + 1) % kPoolSize;
  }
}

// Expanded: through the full (N + 4) x (N + 4) matrix, as the error is defined.
template <uint32_t N, bool Expanded>
void BM_AttributeEvaluate(benchmark::State& state) {
  const Pool<N>& p = GetPool<N>();
  size_t i = 0;
  for (auto _ : state) {
    const AttributeQuadric<N>& q = p.quadrics[i];
    benchmark::DoNotOptimize(Expanded ? q.EvaluateExpanded(p.positions[i]) : q.Evaluate(p.positions[i]));
    i = (i + 1) % kPoolSize;
  }
}

template <uint32_t N>
void BM_AttributeOptimalPosition(benchmark::State& state) {
  const Pool<N>& p = GetPool<N>();
  size_t i = 0;
  DecimationVector position;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.quadrics[i].FindOptimalPosition(position));
    benchmark::DoNotOptimize(position);
    i = (i + 1) % kPoolSize;
  }
}

#define MESHVANE_QUADRIC_BENCHMARKS(N)                 \
  BENCHMARK_TEMPLATE(BM_AttributeFromTriangle, N);     \
  BENCHMARK_TEMPLATE(BM_AttributeAdd, N);              \
  BENCHMARK_TEMPLATE(BM_AttributeEvaluate, N, false);         \
  BENCHMARK_TEMPLATE(BM_AttributeEvaluate, N, true); \
  BENCHMARK_TEMPLATE(BM_AttributeOptimalPosition, N);
MESHVANE_QUADRIC_BENCHMARKS(5)
MESHVANE_QUADRIC_BENCHMARKS(13)
MESHVANE_QUADRIC_BENCHMARKS(35)

// The geometric quadric of the other variant and of the position-only decimator.
void BM_GeometricQuadric(benchmark::State& state) {
  const Pool<5>& p = GetPool<5>();
  std::vector<Quadric> quadrics;
  for (size_t i = 0; i < kPoolSize; ++i)
    quadrics.push_back(Quadric::FromTriangle(p.positions[i], p.positions[i + 1], p.positions[i + 2]));
  size_t i = 0;
  DecimationVector position;
  for (auto _ : state) {
    Quadric q = Quadric::FromTriangle(p.positions[i], p.positions[i + 1], p.positions[i + 2]);
    q.Add(quadrics[(i + 7) % kPoolSize]);
    q.Add(quadrics[(i + 13) % kPoolSize]);
    benchmark::DoNotOptimize(q.Evaluate(p.positions[i]));
    benchmark::DoNotOptimize(q.FindOptimalPosition(position));
    i = (i + 1) % kPoolSize;
  }
  state.SetLabel("FromTriangle + 2 Add + Evaluate + FindOptimalPosition");
}
BENCHMARK(BM_GeometricQuadric);

// A closed sphere of 2 x 1000 x 500 triangles has 500,002 positions; a longitude UV seam adds one
// vertex per ring: 500,502 unique vertices with normals and one UV channel.
constexpr double kMillionTriangleVertices = 500502.0;

template <class Decimator>
void BM_VertexBytes(benchmark::State& state) {
  constexpr uint32_t N = Decimator::kAttributeCount;
  const double core = sizeof(DecimationVertexCore);
  const double quadric = sizeof(typename Decimator::QuadricType);
  const double attributes = sizeof(double) * N;
  for (auto _ : state) benchmark::DoNotOptimize(core + quadric + attributes);
  state.counters["core_B"] = core;
  state.counters["quadric_B"] = quadric;
  state.counters["attributes_B"] = attributes;
  state.counters["vertex_B"] = core + quadric + attributes;
  state.counters["MiB_at_1M_triangles"] = (core + quadric + attributes) * kMillionTriangleVertices / (1024.0 * 1024.0);
}
BENCHMARK_TEMPLATE(BM_VertexBytes, MeshDecimation<5, false>)->Iterations(1);
BENCHMARK_TEMPLATE(BM_VertexBytes, MeshDecimation<5, true>)->Iterations(1);
BENCHMARK_TEMPLATE(BM_VertexBytes, MeshDecimation<35, false>)->Iterations(1);
BENCHMARK_TEMPLATE(BM_VertexBytes, MeshDecimation<35, true>)->Iterations(1);

}  // namespace
