/*
 * Checks the Pardiso-style solver through its C interface: pardisoinit once, then analysis (11),
 * factorisation (22), solve (33) and release (-1) on one handle. Solve and SolveAs wrap that
 * sequence, shifting the indices to the chosen base and converting values to float or double, and
 * hand back the error of each phase with the results. Most tests build b from a known vector, so
 * they can compare the solution or its residual. The tests on errors call pardiso directly,
 * because they need phases out of order or with broken arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "SparseTestSystems.h"
#include "core/platform/Pardiso.h"

using namespace Meshvane;
using sparsetest::CsrMatrix;

namespace {

// The test cases fill this by position, so {true, false, true, false, 0} means float, one-based,
// checked, separate solution and no refinement. Reordering the fields would silently change those
// cases.
struct SolveOptions {
  bool singlePrecision = false;
  bool zeroBased = true;
  bool checkMatrix = true;
  bool solutionOverB = false;
  int refinementSteps = 2;
  int mtype = 1;
  int nrhs = 1;
};

struct Outcome {
  // A phase that was skipped because an earlier one failed keeps 99.
  int analysis = 99, factorisation = 99, solve = 99, release = 99;
  std::vector<double> x;
  std::vector<double> bAfter;  // b as the solver left it
  int iparm[kPardisoParameterCount] = {};
};

template <typename T>
std::vector<T> Cast(const std::vector<double>& v) {
  return std::vector<T>(v.begin(), v.end());
}

// T must be float exactly when options.singlePrecision is set, since the solver is told the
// element type through iparm[27] alone.
template <typename T>
Outcome SolveAs(const CsrMatrix& m, const std::vector<int>& ia, const std::vector<int>& ja,
                const std::vector<double>& b, const SolveOptions& options) {
  Outcome outcome;
  void* pt[kPardisoHandleSize];
  memset(pt, 0xab, sizeof(pt));  // pardisoinit must clear whatever was there
  int* iparm = outcome.iparm;
  pardisoinit(pt, &options.mtype, iparm);
  // The options go in after pardisoinit, which writes the defaults and would overwrite them.
  iparm[34] = options.zeroBased ? 1 : 0;
  iparm[27] = options.singlePrecision ? 1 : 0;
  iparm[26] = options.checkMatrix ? 1 : 0;
  iparm[5] = options.solutionOverB ? 1 : 0;
  iparm[7] = options.refinementSteps;
  const int maxfct = 1, mnum = 1, msglvl = 0;
  std::vector<T> a = Cast<T>(m.values), rhs = Cast<T>(b), x(b.size(), T(0));
  auto run = [&](int phase) {
    int error = 99;
    pardiso(pt, &maxfct, &mnum, &options.mtype, &phase, &m.n, a.data(), ia.data(), ja.data(), nullptr,
            &options.nrhs, iparm, &msglvl, rhs.data(), x.data(), &error);
    return error;
  };
  outcome.analysis = run(11);
  if (outcome.analysis == 0) outcome.factorisation = run(22);
  if (outcome.factorisation == 0) outcome.solve = run(33);
  // Released even after a failed phase, because analysis may already have stored data in the
  // handle. A cleared first entry shows that the handle was given up.
  outcome.release = run(-1);
  EXPECT_EQ(pt[0], nullptr);
  outcome.x.assign(x.begin(), x.end());
  outcome.bAfter.assign(rhs.begin(), rhs.end());
  return outcome;
}

Outcome Solve(const CsrMatrix& m, const std::vector<double>& b, const SolveOptions& options = {}) {
  const int base = options.zeroBased ? 0 : 1;
  std::vector<int> ia = m.rowStart, ja = m.columns;
  // Row starts and columns both move by the base: for one-based input, row starts 0, 3, 6 become
  // 1, 4, 7.
  for (int& v : ia) v += base;
  for (int& v : ja) v += base;
  return options.singlePrecision ? SolveAs<float>(m, ia, ja, b, options) : SolveAs<double>(m, ia, ja, b, options);
}

// 5 x 5, structurally symmetric with unsymmetric values, one explicit zero, and no (4, 4) entry.
CsrMatrix SmallSystem() {
  CsrMatrix m;
  m.n = 5;
  m.rowStart = {0, 3, 6, 9, 12, 14};
  m.columns = {0, 1, 3, /**/ 0, 1, 2, /**/ 1, 2, 4, /**/ 0, 3, 4, /**/ 2, 3};
  // The zero at (3, 4) is stored because (4, 3) holds 0.25 and the structure must be symmetric.
  // Dropping it would break the requirement of matrix type 1.
  m.values = {4, -1, 2, /**/ -2, 5, 1, /**/ 0.5, 6, -1, /**/ 1, 3, 0, /**/ 2, 0.25};
  return m;
}

bool AllFinite(const std::vector<double>& v) {
  for (double value : v) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

}  // namespace

TEST(Pardiso, SolvesSmallStructurallySymmetricSystem) {
  const CsrMatrix m = SmallSystem();
  const std::vector<double> expected = {1, -2, 0.5, 3, -1};
  // Row 0 gives 4 * 1 + (-1) * (-2) + 2 * 3 = 12, and the last row 2 * 0.5 + 0.25 * 3 = 1.75.
  const std::vector<double> b = sparsetest::Multiply(m, m.values, expected);
  struct Case {
    const char* what;
    SolveOptions options;
    double tolerance;
  };
  const Case cases[] = {
      {"double, zero-based", {false, true}, 1e-12},
      {"double, one-based", {false, false}, 1e-12},
      {"float, zero-based", {true, true}, 1e-5},
      {"float, one-based, no refinement", {true, false, true, false, 0}, 1e-5},
      {"double, unsymmetric type", {false, true, true, false, 2, 11}, 1e-12},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Solve(m, b, c.options);
    EXPECT_EQ(outcome.analysis, 0) << c.what;
    EXPECT_EQ(outcome.factorisation, 0) << c.what;
    EXPECT_EQ(outcome.solve, 0) << c.what;
    EXPECT_EQ(outcome.release, 0) << c.what;
    EXPECT_EQ(outcome.iparm[13], 0) << c.what << ": no perturbation for a regular matrix";
    for (int i = 0; i < m.n; ++i) EXPECT_NEAR(outcome.x[size_t(i)], expected[size_t(i)], c.tolerance) << c.what;
    // The solver got b rounded to float in the single precision cases, so it is compared with the
    // rounded values.
    for (int i = 0; i < m.n; ++i) EXPECT_EQ(outcome.bAfter[size_t(i)], double(c.options.singlePrecision ? float(b[size_t(i)]) : b[size_t(i)])) << c.what << ": b changed";
  }

  SolveOptions overB;
  // With this option the solution replaces b, so bAfter is what gets checked.
  overB.solutionOverB = true;
  const Outcome written = Solve(m, b, overB);
  ASSERT_EQ(written.solve, 0);
  for (int i = 0; i < m.n; ++i) EXPECT_NEAR(written.bAfter[size_t(i)], expected[size_t(i)], 1e-12);
}

TEST(Pardiso, SolvesSeveralRightHandSides) {
  const CsrMatrix m = SmallSystem();
  const std::vector<double> first = {1, 2, 3, 4, 5}, second = {-1, 0, 1, 0, -1};
  std::vector<double> b = sparsetest::Multiply(m, m.values, first);
  const std::vector<double> b2 = sparsetest::Multiply(m, m.values, second);
  // Right-hand sides lie one after the other, and the solutions in x follow the same pattern:
  // entries 0 to 4 belong to the first and 5 to 9 to the second.
  b.insert(b.end(), b2.begin(), b2.end());
  SolveOptions options;
  options.nrhs = 2;
  const Outcome outcome = Solve(m, b, options);
  ASSERT_EQ(outcome.solve, 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(outcome.x[size_t(i)], first[size_t(i)], 1e-12);
    EXPECT_NEAR(outcome.x[size_t(i) + 5], second[size_t(i)], 1e-12);
  }
}

TEST(Pardiso, LeastSquaresNormalEquationsOf10kUnknownsInFloat) {
  const int width = 100, height = 100;
  // Pins the first and the last of the 10000 unknowns, which removes the constant null space.
  const CsrMatrix m = sparsetest::GridNormalEquations(width, height, {0, width * height - 1});
  const std::vector<double> b = sparsetest::Multiply(m, m.values, sparsetest::PseudoRandomVector(m.n, 7));
  SolveOptions options;
  options.singlePrecision = true;
  const Outcome outcome = Solve(m, b, options);
  ASSERT_EQ(outcome.solve, 0);
  EXPECT_EQ(outcome.iparm[13], 0) << "a pinned system needs no perturbation";
  const std::vector<float> x = Cast<float>(outcome.x), bFloat = Cast<float>(b);
  // Measured by the residual, as the error in x itself can be larger by the condition number. The
  // float values are used because they are the ones the solver was given.
  EXPECT_LT(sparsetest::RelativeResidual(m, m.FloatValues(), x, bFloat), 1e-5);
}

TEST(Pardiso, SingularNormalEquationsStillGiveFiniteSolutions) {
  // No pins: the Laplacian is singular, its null space the constants.
  const CsrMatrix m = sparsetest::GridNormalEquations(40, 30, {});
  // A product with the matrix lies in its range, so the system has solutions although it is
  // singular. They differ by a constant, hence the test looks at the residual and not at x.
  const std::vector<double> b = sparsetest::Multiply(m, m.values, sparsetest::PseudoRandomVector(m.n, 3));
  for (bool single : {false, true}) {
    SolveOptions options;
    options.singlePrecision = single;
    const Outcome outcome = Solve(m, b, options);
    ASSERT_EQ(outcome.solve, 0) << single;
    EXPECT_TRUE(AllFinite(outcome.x)) << single;
    // The perturbation count is expected to equal the matrix size, 40 * 30 = 1200, and not 1 for
    // the single null direction.
    EXPECT_EQ(outcome.iparm[13], m.n) << single;
    EXPECT_LT(sparsetest::RelativeResidual(m, m.values, outcome.x, b), single ? 1e-5 : 1e-9) << single;
  }
}

TEST(Pardiso, RejectsWrongStructureWhenCheckingIt) {
  const CsrMatrix good = SmallSystem();
  struct Case {
    const char* what;
    std::vector<int> ia, ja;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change) {
    // Each case starts from a fresh copy of the good structure, so it holds one defect alone.
    Case c{what, good.rowStart, good.columns};
    change(c.ia, c.ja);
    cases.push_back(c);
  };
  add("columns not ascending", [](std::vector<int>&, std::vector<int>& ja) { std::swap(ja[0], ja[1]); });
  add("repeated column", [](std::vector<int>&, std::vector<int>& ja) { ja[1] = 0; });
  // Valid zero-based columns for 5 unknowns run from 0 to 4.
  add("column out of range", [](std::vector<int>&, std::vector<int>& ja) { ja[2] = 5; });
  add("negative column", [](std::vector<int>&, std::vector<int>& ja) { ja[0] = -1; });
  // Row 1 starts at 3, so a start of 2 for the next row would give it a negative length.
  add("row start decreasing", [](std::vector<int>& ia, std::vector<int>&) { ia[2] = 2; });
  add("first row start not the base", [](std::vector<int>& ia, std::vector<int>&) { ia[0] = 1; });
  for (const Case& c : cases) {
    void* pt[kPardisoHandleSize];
    int iparm[kPardisoParameterCount];
    const int mtype = 1, maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0;
    pardisoinit(pt, &mtype, iparm);
    // The indices are zero-based, and the check has to be switched on for these defects to be
    // reported.
    iparm[34] = 1;
    iparm[26] = 1;
    int error = 0;
    int phase = 11;
    pardiso(pt, &maxfct, &mnum, &mtype, &phase, &good.n, good.values.data(), c.ia.data(), c.ja.data(), nullptr,
            &nrhs, iparm, &msglvl, nullptr, nullptr, &error);
    EXPECT_EQ(error, -1) << c.what;
    // Release must work after a rejected analysis too, and needs no matrix arrays.
    phase = -1;
    pardiso(pt, &maxfct, &mnum, &mtype, &phase, &good.n, nullptr, nullptr, nullptr, nullptr, &nrhs, iparm, &msglvl,
            nullptr, nullptr, &error);
    EXPECT_EQ(error, 0) << c.what;
  }

  // Unchecked, unsorted and repeated columns are merged as the sum of their values.
  CsrMatrix unsorted = good;
  // Row 0 now lists the columns 3, 1, 0 with the values 2, -1, 4.
  std::swap(unsorted.columns[0], unsorted.columns[2]);
  std::swap(unsorted.values[0], unsorted.values[2]);
  // Row 0's (0, 1) entry of -1 becomes -2 and a repeated +1 at the row's end.
  unsorted.values[1] -= 1;
  // Row 0 becomes the columns 3, 1, 0, 1 with the values 2, -2, 4, 1. Column 1 adds up to -2 + 1 =
  // -1 as before, so the matrix, and with it the solution, is unchanged.
  unsorted.columns.insert(unsorted.columns.begin() + 3, 1);
  unsorted.values.insert(unsorted.values.begin() + 3, 1);
  // Row 0 has one entry more, so the later starts move up: 0, 4, 7, 10, 13, 15.
  for (size_t i = 1; i < unsorted.rowStart.size(); ++i) ++unsorted.rowStart[i];
  const std::vector<double> expected = {1, -2, 0.5, 3, -1};
  SolveOptions unchecked;
  unchecked.checkMatrix = false;
  const Outcome outcome = Solve(unsorted, sparsetest::Multiply(good, good.values, expected), unchecked);
  ASSERT_EQ(outcome.solve, 0);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(outcome.x[size_t(i)], expected[size_t(i)], 1e-12);
}

TEST(Pardiso, InputAndOrderErrors) {
  const CsrMatrix m = SmallSystem();
  std::vector<double> b(5, 1.0), x(5, 0.0);
  void* pt[kPardisoHandleSize];
  int iparm[kPardisoParameterCount];
  const int mtype = 1, maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0;
  pardisoinit(pt, &mtype, iparm);
  iparm[34] = 1;
  // Each call replaces at most a few arguments and keeps the rest valid, with null meaning the
  // usual value. The calls below share one handle, so their order is part of the test.
  auto run = [&](int phase, const int* type = nullptr, const int* size = nullptr, const int* rhsCount = nullptr,
                 const double* values = nullptr) {
    int error = 99;
    pardiso(pt, &maxfct, &mnum, type ? type : &mtype, &phase, size ? size : &m.n, values ? values : m.values.data(),
            m.rowStart.data(), m.columns.data(), nullptr, rhsCount ? rhsCount : &nrhs, iparm, &msglvl, b.data(),
            x.data(), &error);
    return error;
  };
  const int zero = 0, spd = 2, badMnum = 2;
  EXPECT_EQ(run(22), -1) << "factorisation before analysis";
  EXPECT_EQ(run(33), -1) << "solve before analysis";
  EXPECT_EQ(run(11, &spd), -1) << "unsupported matrix type";
  EXPECT_EQ(run(11, nullptr, &zero), -1) << "empty matrix";
  EXPECT_EQ(run(99), -1) << "unknown phase";
  EXPECT_EQ(run(11), 0);
  EXPECT_EQ(run(33), -1) << "solve before factorisation";
  const std::vector<double> withNaN = {NAN, -1, 2, -2, 5, 1, 0.5, 6, -1, 1, 3, 0, 2, 0.25};
  EXPECT_EQ(run(22, nullptr, nullptr, nullptr, withNaN.data()), -1) << "non-finite value";
  // The failed factorisation leaves nothing to solve with, but the analysis survives, so the next
  // line can factor again without repeating phase 11.
  EXPECT_EQ(run(33), -1) << "solve after a failed factorisation";
  EXPECT_EQ(run(22), 0);
  EXPECT_EQ(run(33, nullptr, nullptr, &zero), -1) << "no right-hand side";
  int error = 99;
  int phase = 33;
  pardiso(pt, &maxfct, &badMnum, &mtype, &phase, &m.n, m.values.data(), m.rowStart.data(), m.columns.data(), nullptr,
          &nrhs, iparm, &msglvl, b.data(), x.data(), &error);
  EXPECT_EQ(error, -1) << "matrix number above maxfct";
  pardiso(nullptr, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.rowStart.data(), m.columns.data(),
          nullptr, &nrhs, iparm, &msglvl, b.data(), x.data(), &error);
  EXPECT_EQ(error, -1) << "no handle";
  // The rejected calls before this one must not have damaged the factors in the handle.
  EXPECT_EQ(run(33), 0);
  EXPECT_EQ(run(-1), 0);
  EXPECT_EQ(run(-1), 0) << "releasing twice";

  // A matrix of nothing but zeros has no answer.
  const std::vector<double> zeros(m.values.size(), 0.0);
  // The released handle can be analysed again without another pardisoinit.
  EXPECT_EQ(run(11), 0);
  // Zeros are finite and the structure is valid, so the analysis passes and the failure shows up
  // only here, with a code of its own.
  EXPECT_EQ(run(22, nullptr, nullptr, nullptr, zeros.data()), -4);
  EXPECT_EQ(run(-1), 0);
}

TEST(Pardiso, ConcurrentSolvesWithSeparateHandlesMatchSequentialOnes) {
  struct Job {
    CsrMatrix m;
    std::vector<double> b;
    Outcome sequential, concurrent;
  };
  // Sized once and not resized later, because the threads hold references to the elements.
  std::vector<Job> jobs(8);
  for (int t = 0; t < 8; ++t) {
    const int width = 30 + 7 * t, height = 20 + 3 * t;
    // The sizes run from 30 x 20 for the first job to 79 x 41 for the last, so the solves that
    // overlap work on different structures.
    jobs[size_t(t)].m = sparsetest::GridNormalEquations(width, height, {t, width * height - 1 - t}, 1.0 + t);
    jobs[size_t(t)].b = sparsetest::PseudoRandomVector(width * height, 100 + uint32_t(t));
  }
  SolveOptions options;
  options.singlePrecision = true;
  for (Job& job : jobs) job.sequential = Solve(job.m, job.b, options);
  std::vector<std::thread> threads;
  // Each thread writes only the concurrent outcome of its own job; the options are shared but only
  // read.
  for (Job& job : jobs) threads.emplace_back([&job, &options] { job.concurrent = Solve(job.m, job.b, options); });
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < jobs.size(); ++t) {
    ASSERT_EQ(jobs[t].concurrent.solve, 0) << t;
    // Compared exactly, so the result may not depend on what other threads are solving, not even
    // in the last bit.
    EXPECT_EQ(jobs[t].concurrent.x, jobs[t].sequential.x) << t;
    EXPECT_LT(sparsetest::RelativeResidual(jobs[t].m, jobs[t].m.values, jobs[t].concurrent.x, jobs[t].b), 1e-5) << t;
  }
}
