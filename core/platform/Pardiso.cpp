#include "core/platform/Pardiso.h"

#include <umfpack.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Meshvane {
namespace {

// pt[1] holds this while pt[0] holds a solver, so a handle array that was never zeroed by
// pardisoinit is less likely to be taken for one.
constexpr uintptr_t kHandleTag = 0x4d56534f4c564552ull;

// A factorisation whose smallest pivot is this small relative to the largest is treated as
// singular.
constexpr double kSingularPivotRatio = 1e-12;
// Diagonal shift of a singular matrix, relative to its largest entry.
constexpr double kRegularization = 1e-10;
// Refinement on a regularised factorisation is needed to get back to the matrix itself.
constexpr int kRegularizedRefinementSteps = 3;

struct Settings {
  bool zeroBased = false;
  bool singlePrecision = false;
  bool solutionOverB = false;
  bool checkMatrix = false;
  int refinementSteps = 2;
};

Settings ReadSettings(const int* iparm) {
  Settings settings;
  if (iparm[0] == 0) return settings;  // all defaults
  settings.zeroBased = iparm[34] != 0;
  settings.singlePrecision = iparm[27] == 1;
  settings.solutionOverB = iparm[5] == 1;
  settings.checkMatrix = iparm[26] == 1;
  settings.refinementSteps = std::min(std::abs(iparm[7]), 100);
  return settings;
}

struct Factor {
  void* numeric = nullptr;
  std::vector<double> values;  // the matrix itself, for residuals
  bool regularized = false;

  Factor() = default;
  Factor(const Factor&) = delete;
  Factor& operator=(const Factor&) = delete;
  ~Factor() { Release(); }
  void Release() {
    if (numeric) umfpack_di_free_numeric(&numeric);
    numeric = nullptr;
    values.clear();
    regularized = false;
  }
};

// The matrix as the solver keeps it: zero-based CSR with sorted, merged columns and every diagonal
// entry present (so a singular matrix can be regularised). Read as compressed columns it is the
// transpose, which UMFPACK then solves transposed.
struct Solver {
  int n = 0;
  int mtype = 1;
  int maxfct = 1;
  std::vector<int> rowStart;
  std::vector<int> columns;
  std::vector<int> diagonal;        // slot of (i, i)
  std::vector<int> userToInternal;  // slot of each caller entry
  void* symbolic = nullptr;
  std::vector<std::pair<int, std::unique_ptr<Factor>>> factors;  // by mnum, made on first use

  Factor& FactorFor(int mnum) {
    for (auto& entry : factors) {
      if (entry.first == mnum) return *entry.second;
    }
    factors.emplace_back(mnum, std::make_unique<Factor>());
    return *factors.back().second;
  }

  Solver() = default;
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;
  ~Solver() {
    factors.clear();
    if (symbolic) umfpack_di_free_symbolic(&symbolic);
  }
};

Solver* GetSolver(void** handle) {
  if (handle[0] == nullptr || reinterpret_cast<uintptr_t>(handle[1]) != kHandleTag) return nullptr;
  return static_cast<Solver*>(handle[0]);
}

void ReleaseSolver(void** handle) {
  delete GetSolver(handle);
  handle[0] = nullptr;
  handle[1] = nullptr;
}

void DefaultControl(double* control, int mtype) {
  umfpack_di_defaults(control);
  control[UMFPACK_IRSTEP] = 0;  // refinement is ours, against the unregularised matrix
  // A symmetric pattern lets the ordering work on A + A' with diagonal pivots preferred, which
  // more than halves the factorisation time of mesh Laplacians.
  if (mtype == 1) control[UMFPACK_STRATEGY] = UMFPACK_STRATEGY_SYMMETRIC;
}

// Checks the caller's CSR; the bounds always (they guard every read below), the order only when
// asked to, since unsorted or repeated columns are merged otherwise.
bool IsValidStructure(int n, const int* ia, const int* ja, int base, bool strict) {
  if (ia[0] != base) return false;
  for (int i = 0; i < n; ++i) {
    if (ia[i + 1] < ia[i]) return false;
  }
  const int64_t nonZeros = int64_t(ia[n]) - base;
  if (nonZeros < 0) return false;
  for (int i = 0; i < n; ++i) {
    for (int k = ia[i] - base; k < ia[i + 1] - base; ++k) {
      const int column = ja[k] - base;
      if (column < 0 || column >= n) return false;
      if (strict && k > ia[i] - base && ja[k] <= ja[k - 1]) return false;
    }
  }
  return true;
}

int Analyse(void** handle, int mtype, int n, int maxfct, const int* ia, const int* ja, const Settings& settings) {
  const int base = settings.zeroBased ? 0 : 1;
  if (!IsValidStructure(n, ia, ja, base, settings.checkMatrix)) return PardisoErrorInput;
  ReleaseSolver(handle);

  auto solver = std::make_unique<Solver>();
  solver->n = n;
  solver->mtype = mtype;
  solver->maxfct = maxfct;
  const int userNonZeros = ia[n] - base;
  solver->rowStart.assign(size_t(n) + 1, 0);
  solver->columns.reserve(size_t(userNonZeros) + size_t(n));
  solver->diagonal.assign(size_t(n), -1);
  solver->userToInternal.assign(size_t(userNonZeros), -1);

  std::vector<std::pair<int, int>> row;  // column, caller entry (-1: added diagonal)
  for (int i = 0; i < n; ++i) {
    row.clear();
    bool hasDiagonal = false;
    for (int k = ia[i] - base; k < ia[i + 1] - base; ++k) {
      const int column = ja[k] - base;
      hasDiagonal |= column == i;
      row.emplace_back(column, k);
    }
    if (!hasDiagonal) row.emplace_back(i, -1);
    std::sort(row.begin(), row.end());
    for (size_t r = 0; r < row.size(); ++r) {
      if (r == 0 || row[r].first != row[r - 1].first) solver->columns.push_back(row[r].first);
      const int slot = int(solver->columns.size()) - 1;
      if (row[r].second >= 0) solver->userToInternal[size_t(row[r].second)] = slot;
      if (row[r].first == i) solver->diagonal[size_t(i)] = slot;
    }
    solver->rowStart[size_t(i) + 1] = int(solver->columns.size());
  }

  double control[UMFPACK_CONTROL];
  double info[UMFPACK_INFO];
  DefaultControl(control, mtype);
  const int status = umfpack_di_symbolic(n, n, solver->rowStart.data(), solver->columns.data(), nullptr,
                                         &solver->symbolic, control, info);
  if (status == UMFPACK_ERROR_out_of_memory) return PardisoErrorMemory;
  if (status != UMFPACK_OK) return PardisoErrorReordering;
  handle[0] = solver.release();
  handle[1] = reinterpret_cast<void*>(kHandleTag);
  return PardisoErrorNone;
}

struct Factorisation {
  int result = PardisoErrorNone;
  bool zeroPivot = false;   // an exactly zero pivot: solving would divide by zero
  bool nearlySingular = false;
};

Factorisation FactorValues(Solver& solver, const std::vector<double>& values, void** numeric) {
  double control[UMFPACK_CONTROL];
  double info[UMFPACK_INFO];
  DefaultControl(control, solver.mtype);
  const int status = umfpack_di_numeric(solver.rowStart.data(), solver.columns.data(), values.data(),
                                        solver.symbolic, numeric, control, info);
  Factorisation outcome;
  if (status == UMFPACK_ERROR_out_of_memory) {
    outcome.result = PardisoErrorMemory;
  } else if (status != UMFPACK_OK && status != UMFPACK_WARNING_singular_matrix &&
             status != UMFPACK_WARNING_determinant_underflow && status != UMFPACK_WARNING_determinant_overflow) {
    outcome.result = PardisoErrorZeroPivot;
  } else {
    outcome.zeroPivot = status == UMFPACK_WARNING_singular_matrix;
    outcome.nearlySingular = outcome.zeroPivot || !(info[UMFPACK_RCOND] >= kSingularPivotRatio);
  }
  return outcome;
}

int Factorise(Solver& solver, Factor& factor, const void* a, const Settings& settings, int* perturbedPivots) {
  factor.Release();
  factor.values.assign(solver.columns.size(), 0.0);
  for (size_t k = 0; k < solver.userToInternal.size(); ++k) {
    const double value = settings.singlePrecision ? double(static_cast<const float*>(a)[k])
                                                  : static_cast<const double*>(a)[k];
    if (!std::isfinite(value)) {
      factor.Release();
      return PardisoErrorInput;
    }
    factor.values[size_t(solver.userToInternal[k])] += value;
  }
  double largest = 0;
  for (const double value : factor.values) largest = std::max(largest, std::fabs(value));

  Factorisation outcome = FactorValues(solver, factor.values, &factor.numeric);
  if (outcome.result == PardisoErrorNone && !outcome.nearlySingular) return PardisoErrorNone;
  if (outcome.result != PardisoErrorNone || largest == 0) {
    const int result = outcome.result != PardisoErrorNone ? outcome.result : PardisoErrorZeroPivot;
    factor.Release();
    return result;
  }

  // Singular or nearly so: shift the diagonal away from zero, keeping each entry's sign, and let
  // refinement against the unshifted matrix recover the solution.
  umfpack_di_free_numeric(&factor.numeric);
  factor.numeric = nullptr;
  std::vector<double> shifted = factor.values;
  const double shift = kRegularization * largest;
  for (const int slot : solver.diagonal) shifted[size_t(slot)] += shifted[size_t(slot)] < 0 ? -shift : shift;
  outcome = FactorValues(solver, shifted, &factor.numeric);
  if (outcome.result != PardisoErrorNone || outcome.zeroPivot) {
    const int result = outcome.result != PardisoErrorNone ? outcome.result : PardisoErrorZeroPivot;
    factor.Release();
    return result;
  }
  factor.regularized = true;
  *perturbedPivots = solver.n;
  return PardisoErrorNone;
}

void Residual(const Solver& solver, const std::vector<double>& values, const double* b, const double* x,
              double* r) {
  for (int i = 0; i < solver.n; ++i) {
    double sum = b[i];
    for (int k = solver.rowStart[size_t(i)]; k < solver.rowStart[size_t(i) + 1]; ++k) {
      sum -= values[size_t(k)] * x[solver.columns[size_t(k)]];
    }
    r[i] = sum;
  }
}

double Norm(const std::vector<double>& v) {
  double sum = 0;
  for (const double value : v) sum += value * value;
  return std::sqrt(sum);
}

bool AllFinite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double value) { return std::isfinite(value); });
}

// Solves one right-hand side into x; returns the refinement steps done, or -1 for a solve that
// did not give a finite answer.
int SolveOne(const Solver& solver, const Factor& factor, const std::vector<double>& b, std::vector<double>& x,
             int refinementSteps) {
  double control[UMFPACK_CONTROL];
  double info[UMFPACK_INFO];
  DefaultControl(control, solver.mtype);
  const size_t n = size_t(solver.n);
  // The stored CSR read as columns is the transpose, so the transposed solve is A x = b.
  auto solve = [&](const std::vector<double>& rhs, std::vector<double>& out) {
    const int status = umfpack_di_solve(UMFPACK_At, nullptr, nullptr, nullptr, out.data(), rhs.data(),
                                        factor.numeric, control, info);
    return (status == UMFPACK_OK || status == UMFPACK_WARNING_singular_matrix) && AllFinite(out);
  };
  x.assign(n, 0.0);
  if (!solve(b, x)) return -1;

  if (factor.regularized) refinementSteps = std::max(refinementSteps, kRegularizedRefinementSteps);
  std::vector<double> r(n), correction(n), candidate(n), candidateResidual(n);
  Residual(solver, factor.values, b.data(), x.data(), r.data());
  double residualNorm = Norm(r);
  const double target = 1e-15 * Norm(b);
  int steps = 0;
  while (steps < refinementSteps && residualNorm > target) {
    if (!solve(r, correction)) break;
    for (size_t i = 0; i < n; ++i) candidate[i] = x[i] + correction[i];
    Residual(solver, factor.values, b.data(), candidate.data(), candidateResidual.data());
    const double candidateNorm = Norm(candidateResidual);
    ++steps;
    if (!(candidateNorm < residualNorm)) break;  // no progress left: keep the better one
    x.swap(candidate);
    r.swap(candidateResidual);
    residualNorm = candidateNorm;
  }
  return steps;
}

int Solve(const Solver& solver, const Factor& factor, int nrhs, const void* b, void* x, const Settings& settings,
          int* refinementStepsDone) {
  const size_t n = size_t(solver.n);
  std::vector<double> rhs(n), solution;
  std::vector<double> all(n * size_t(nrhs));
  int mostSteps = 0;
  for (int k = 0; k < nrhs; ++k) {
    const size_t offset = size_t(k) * n;
    for (size_t i = 0; i < n; ++i) {
      rhs[i] = settings.singlePrecision ? double(static_cast<const float*>(b)[offset + i])
                                        : static_cast<const double*>(b)[offset + i];
    }
    if (!AllFinite(rhs)) return PardisoErrorInput;
    const int steps = SolveOne(solver, factor, rhs, solution, settings.refinementSteps);
    if (steps < 0) return PardisoErrorZeroPivot;
    if (settings.singlePrecision) {
      // A value beyond float's range would be written as an infinity.
      for (const double value : solution) {
        if (!std::isfinite(float(value))) return PardisoErrorZeroPivot;
      }
    }
    mostSteps = std::max(mostSteps, steps);
    std::copy(solution.begin(), solution.end(), all.begin() + ptrdiff_t(offset));
  }
  // Written only once every right-hand side has succeeded.
  void* out = settings.solutionOverB ? const_cast<void*>(b) : x;
  for (size_t i = 0; i < all.size(); ++i) {
    if (settings.singlePrecision) static_cast<float*>(out)[i] = float(all[i]);
    else static_cast<double*>(out)[i] = all[i];
  }
  *refinementStepsDone = mostSteps;
  return PardisoErrorNone;
}

int Run(void** handle, int maxfct, int mnum, int mtype, int phase, int n, const void* a, const int* ia,
        const int* ja, int nrhs, int* iparm, void* b, void* x) {
  if (phase == -1) {
    ReleaseSolver(handle);
    return PardisoErrorNone;
  }
  if (mtype != 1 && mtype != 11) return PardisoErrorInput;
  if (n <= 0 || maxfct < 1 || mnum < 1 || mnum > maxfct) return PardisoErrorInput;
  const Settings settings = ReadSettings(iparm);

  const bool analyse = phase == 11 || phase == 12 || phase == 13;
  const bool factorise = phase == 12 || phase == 13 || phase == 22 || phase == 23;
  const bool solve = phase == 13 || phase == 23 || phase == 33;
  if (!analyse && !factorise && !solve && phase != 0) return PardisoErrorInput;

  if (analyse) {
    if (ia == nullptr || ja == nullptr) return PardisoErrorInput;
    const int result = Analyse(handle, mtype, n, maxfct, ia, ja, settings);
    if (result != PardisoErrorNone) return result;
  }
  Solver* solver = GetSolver(handle);
  if (solver == nullptr || solver->n != n || mnum > solver->maxfct) return PardisoErrorInput;
  Factor& factor = solver->FactorFor(mnum);
  if (phase == 0) {
    factor.Release();
    return PardisoErrorNone;
  }
  if (factorise) {
    if (a == nullptr) return PardisoErrorInput;
    int perturbed = 0;
    const int result = Factorise(*solver, factor, a, settings, &perturbed);
    iparm[13] = perturbed;
    if (result != PardisoErrorNone) return result;
  }
  if (solve) {
    if (factor.numeric == nullptr || nrhs < 1 || b == nullptr || (x == nullptr && !settings.solutionOverB)) {
      return PardisoErrorInput;
    }
    int steps = 0;
    const int result = Solve(*solver, factor, nrhs, b, x, settings, &steps);
    iparm[6] = steps;
    if (result != PardisoErrorNone) return result;
  }
  return PardisoErrorNone;
}

}  // namespace

void pardisoinit(void* pt, const int* mtype, int* iparm) {
  if (pt) std::memset(pt, 0, sizeof(void*) * kPardisoHandleSize);
  if (iparm == nullptr) return;
  std::memset(iparm, 0, sizeof(int) * kPardisoParameterCount);
  // The defaults callers of the standard solver expect to find; of these only iparm[0] and
  // iparm[7] change what this one does.
  const bool unsymmetric = mtype && *mtype == 11;
  iparm[0] = 1;
  iparm[1] = 2;
  iparm[7] = 2;
  iparm[9] = unsymmetric ? 13 : 8;
  iparm[10] = unsymmetric ? 1 : 0;
  iparm[12] = unsymmetric ? 1 : 0;
  iparm[17] = -1;
  iparm[18] = -1;
}

void pardiso(void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase, const int* n,
             const void* a, const int* ia, const int* ja, int* /*perm*/, const int* nrhs, int* iparm,
             const int* /*msglvl*/, void* b, void* x, int* error) {
  if (error == nullptr) return;
  if (pt == nullptr || maxfct == nullptr || mnum == nullptr || mtype == nullptr || phase == nullptr ||
      n == nullptr || iparm == nullptr) {
    *error = PardisoErrorInput;
    return;
  }
  try {
    *error = Run(static_cast<void**>(pt), *maxfct, *mnum, *mtype, *phase, *n, a, ia, ja, nrhs ? *nrhs : 0, iparm,
                 b, x);
  } catch (const std::bad_alloc&) {
    *error = PardisoErrorMemory;
  }
}

}  // namespace Meshvane
