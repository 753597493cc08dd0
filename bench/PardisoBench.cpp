// Sparse direct solves of a 100k-unknown 2D Laplacian (400 x 250 grid, two pinned corners) in
// single precision, as the least-squares stages hand them over.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/platform/Pardiso.h"
#include "tests/support/SparseTestSystems.h"

using namespace Meshvane;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 250;

// Members initialise in declaration order: a, b and x all read m or b, so m has to stay first.
struct Problem {
  sparsetest::CsrMatrix m = sparsetest::GridNormalEquations(kWidth, kHeight, {0, kWidth * kHeight - 1});
  std::vector<float> a = m.FloatValues();
  // The right-hand side is the matrix times a pseudo-random vector, multiplied in double and only
  // then rounded to float, so the system has a known solution of ordinary size.
  std::vector<float> b = [this] {
    const std::vector<double> product = sparsetest::Multiply(m, m.values, sparsetest::PseudoRandomVector(m.n, 1));
    return std::vector<float>(product.begin(), product.end());
  }();
  std::vector<float> x = std::vector<float>(b.size());
  // The solver's state between phases; every Run on one Problem must pass the same handle.
  void* pt[kPardisoHandleSize];
  int iparm[kPardisoParameterCount];
  const int mtype = 1, maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0;

  Problem() {
    // Fills iparm with defaults, so the overrides below must come after it: zero-based row and
    // column indices, then float instead of double arrays.
    pardisoinit(pt, &mtype, iparm);
    iparm[34] = 1;
    iparm[27] = 1;
  }
  int Run(int phase) {
    int error = 0;
    pardiso(pt, &maxfct, &mnum, &mtype, &phase, &m.n, a.data(), m.rowStart.data(), m.columns.data(), nullptr, &nrhs,
            iparm, &msglvl, b.data(), x.data(), &error);
    return error;
  }
};

void BM_Laplacian100kAnalyseFactoriseSolve(benchmark::State& state) {
  Problem problem;
  for (auto _ : state) {
    // Analysis, factorisation, solve, release: each needs the one before. The release is timed
    // too, and lets the next iteration start from nothing.
    for (int phase : {11, 22, 33, -1}) {
      if (problem.Run(phase) != 0) state.SkipWithError("solver failed");
    }
    benchmark::DoNotOptimize(problem.x.data());
  }
  state.counters["unknowns"] = problem.m.n;
}
BENCHMARK(BM_Laplacian100kAnalyseFactoriseSolve)->Unit(benchmark::kMillisecond);

void BM_Laplacian100kSolvePhase(benchmark::State& state) {
  Problem problem;
  // Analysis and factorisation stay outside the loop; their factors serve every timed solve until
  // the release after it.
  if (problem.Run(11) != 0 || problem.Run(22) != 0) state.SkipWithError("set-up failed");
  for (auto _ : state) {
    if (problem.Run(33) != 0) state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(problem.x.data());
  }
  problem.Run(-1);
  state.counters["unknowns"] = problem.m.n;
}
BENCHMARK(BM_Laplacian100kSolvePhase)->Unit(benchmark::kMillisecond);

}  // namespace
