/*
 * Checks the constrained least-squares solve behind the conformal UV flattening, from its matrix
 * steps up to a whole mesh. Pinned texture coordinates enter as locked entries of the unknown
 * vector, which elimination moves to the right-hand side before the normal equations of the free
 * columns are solved. The direct path runs sparse-solver phases through a linear-algebra
 * interface, which the tests swap for a recording one to see their order or make one fail; the
 * iterative path needs no interface. The last tests drive the mesh-level solver with and without a
 * host and compare against results worked out by hand or as a similarity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "RefinementFixtures.h"
#include "core/LinearAlgebra.h"
#include "sdk/MeshvaneSDK.h"
#include "uv/LeastSquaresUV.h"

using namespace Meshvane;
using refinetest::RecordingLinearAlgebra;
using refinetest::Vec2;
using refinetest::Vec3;

namespace {

// The conformal system of a mesh with the given pinned vertices, as the solver builds it.
void BuildConformalSystem(const MeshvaneMesh& mesh, const PinnedTexCoordMap& pins, SparseMatrix& a, DenseVector& x,
                          LockedColumnSet& locked) {
  // Two rows per face (real and imaginary part) and two columns per vertex: vertex v has its u at
  // column 2v and its v at 2v + 1.
  a = SparseMatrix(2 * mesh.GetFaceCount(), 2 * mesh.GetVertexCount());
  x.Assign(2ull * mesh.GetVertexCount(), 0.0);
  // A locked column takes its value from x, so both have to be filled together. Vertex 48 pinned
  // to (1, 1) locks columns 96 and 97 with x = 1 in each.
  for (const auto& [v, uv] : pins) {
    locked.insert(2 * v);
    locked.insert(2 * v + 1);
    x[2 * v] = uv.x;
    x[2 * v + 1] = uv.y;
  }
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) AddFaceConformalRows(a, mesh, f, 1e-16f);
}

// Six cells a side give 7 x 7 = 49 vertices numbered row by row, so 0 and 48 are opposite corners
// and 24 is the centre. The tests below rely on these indices.
MeshvaneMesh BumpyGrid() {
  return refinetest::MakeHeightGrid(6, 1.0f, [](float x, float y) { return 0.2f * std::sin(3 * x) * std::cos(2 * y); });
}

}  // namespace

TEST(PardisoSolver, SetsUpMatrixTypeOneWithTheRefinementsControlValues) {
  RecordingLinearAlgebra linearAlgebra;
  PardisoSolver solver(&linearAlgebra);
  EXPECT_EQ(linearAlgebra.initMatrixType, 1);
  EXPECT_TRUE(linearAlgebra.initHandlesWereZero);
  EXPECT_EQ(solver.mtype, 1);
  EXPECT_EQ(solver.linearAlgebra, &linearAlgebra);
  // Pairs of zero-based index and value as they stand right after construction. Index 27 is not in
  // this table; the solve test further down checks it at the analysis phase.
  const std::vector<std::pair<int, int32_t>> expected = {{0, 1},   {1, 3},   {5, 0},   {7, 2},  {9, 13},
                                                         {12, 1},  {17, -1}, {18, -1}, {20, 1}, {23, 1},
                                                         {24, 1},  {26, 1},  {34, 1}};
  for (const auto& [index, value] : expected) EXPECT_EQ(solver.iparm[index], value) << "iparm[" << index << "]";
  // The sparse solver keeps its internal memory behind these handles and needs them null before
  // its first call.
  for (void* handle : solver.pt) EXPECT_EQ(handle, nullptr);
}

TEST(ConstrainedLeastSquares, EliminationMovesLockedColumnsToTheRightHandSide) {
  // Row 0 has entries at columns 1 and 2; locking column 1 moves its part to b and renumbers 2 to 1.
  // Row 1 holds only locked entries: only its right-hand side changes. Row 2 keeps column 0.
  SparseMatrix a(3, 3);
  a.Set(0, 1, 2.0);
  a.Set(0, 2, 3.0);
  a.Set(1, 1, 5.0);
  a.Set(2, 0, 7.0);
  DenseVector b(3, 1.0), x(3, 0.0);
  x[1] = 0.5;
  // Column 2 is free, so this is only a starting value; it has to follow its column to index 1 of
  // the reduced vector.
  x[2] = 9.0;
  SparseMatrix reduced;
  DenseVector reducedB, reducedX;
  EliminateLockedColumns(a, b, x, LockedColumnSet{1}, reduced, reducedB, reducedX);
  ASSERT_EQ(reduced.RowCount(), 3u);
  ASSERT_EQ(reduced.ColumnCount(), 2u);
  EXPECT_EQ(reduced.Get(0, 1), 3.0);
  // Counts the stored entries, since a locked column left behind as an explicit zero would still
  // read as 0.
  EXPECT_EQ(reduced.Row(0)._entries.size(), 1u);
  EXPECT_TRUE(reduced.Row(1)._entries.empty());
  EXPECT_EQ(reduced.Get(2, 0), 7.0);
  EXPECT_EQ(reducedB[0], 1.0 - 0.5 * 2.0);
  EXPECT_EQ(reducedB[1], 1.0 - 0.5 * 5.0);
  EXPECT_EQ(reducedB[2], 1.0);
  ASSERT_EQ(reducedX.Size(), 2u);
  EXPECT_EQ(reducedX[0], 0.0);
  EXPECT_EQ(reducedX[1], 9.0);

  // The row of locked entries only contributes nothing to the normal equations.
  SparseMatrix normal;
  ASSERT_TRUE(normal.BuildNormalMatrix(reduced));
  DenseVector c;
  BuildNormalRightHandSide(reduced, reducedB, c);
  // Only row 2 reaches column 0, giving 7 * 7 = 49, and only row 0 reaches column 1, giving 3 * 3
  // = 9. No row holds both, so the off-diagonal is 0. The right-hand side follows as 7 * 1 = 7 and
  // 3 * 0 = 0; the -1.5 of row 1 meets no entry and drops out.
  EXPECT_EQ(normal.Get(0, 0), 49.0);
  EXPECT_EQ(normal.Get(1, 1), 9.0);
  EXPECT_EQ(normal.Get(0, 1), 0.0);
  EXPECT_EQ(c[0], 7.0);
  EXPECT_EQ(c[1], 3.0 * reducedB[0]);
}

TEST(ConstrainedLeastSquares, CompressedRowsAndFindOrInsertColumn) {
  SparseMatrix m(2, 2);
  m.Set(0, 0, 1.0);
  m.Set(0, 1, 2.0);
  m.Set(1, 1, 3.0);
  CompressedSparseRows rows;
  ASSERT_TRUE(BuildCompressedSparseRows(m, rows));
  // One start per row plus the total: row 0 owns entries 0 and 1, row 1 owns entry 2. The double
  // entries are narrowed to float.
  EXPECT_EQ(rows.rowStarts, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(rows.columns, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(rows.values, (std::vector<float>{1.0f, 2.0f, 3.0f}));

  SparseRow row;
  EXPECT_EQ(row.FindOrInsertColumn(7), 0u);
  EXPECT_EQ(row.FindOrInsertColumn(7), 0u);
  ASSERT_EQ(row._entries.size(), 1u);
  EXPECT_EQ(row._entries[0]._value, 0.0);
  // Entries stay sorted by column, so inserting 3 goes in front of 7 and shifts it from position 0
  // to 1. A position returned earlier is therefore stale after an insertion.
  EXPECT_EQ(row.FindOrInsertColumn(3), 0u);
  EXPECT_EQ(row.FindOrInsertColumn(7), 1u);
}

TEST(ConstrainedLeastSquares, DirectAndIterativePathsAgreeOnAPinnedConformalSystem) {
  const MeshvaneMesh mesh = BumpyGrid();
  const PinnedTexCoordMap pins = {{0, Vec2(0.0f, 0.0f)}, {48, Vec2(1.0f, 1.0f)}};
  SparseMatrix a;
  DenseVector direct, iterative;
  LockedColumnSet locked;
  BuildConformalSystem(mesh, pins, a, direct, locked);
  // Copied before the direct solve overwrites its vector, so both paths start from the same pins
  // and zeros.
  iterative = direct;
  // The conformal rows ask for zero, so the right-hand side of the reduced system comes from the
  // pinned columns alone.
  const DenseVector b(a.RowCount(), 0.0);
  MeshvaneLinearAlgebra linearAlgebra;
  ASSERT_TRUE(SolveConstrainedLeastSquaresDirect(a, &linearAlgebra, b, direct, locked));
  SolveConstrainedLeastSquaresIterative(a, b, iterative, locked, 1e-16);
  for (uint64_t j = 0; j < direct.Size(); ++j) {
    EXPECT_NEAR(direct[j], iterative[j], 1e-4) << "column " << j;
    if (locked.count(uint32_t(j))) {
      // Locked values are carried through rather than solved for, hence exact equality here and a
      // tolerance for the free columns.
      EXPECT_EQ(direct[j], iterative[j]);
    }
  }
  // Not the trivial answer: the interior moved away from 0.
  EXPECT_GT(std::fabs(direct[2 * 24]), 0.1);
}

TEST(ConstrainedLeastSquares, IterativePathKeepsAStartThatAlreadySolvesTheSystem) {
  SparseMatrix a(2, 2);
  a.Set(0, 0, 1.0);
  a.Set(1, 1, 2.0);
  DenseVector b(2, 0.0), x(2, 0.0);
  b[0] = 3.0;
  b[1] = 4.0;
  x[0] = 3.0;
  x[1] = 2.0;
  // The start gives 1 * 3 = 3 and 2 * 2 = 4, a residual of exactly zero. A step that divided by
  // that residual would turn x into NaN and fail the comparisons below.
  SolveConstrainedLeastSquaresIterative(a, b, x, {}, 1e-16);
  EXPECT_EQ(x[0], 3.0);
  EXPECT_EQ(x[1], 2.0);
}

// Every failing phase leaves x as it was and still releases the solver's memory, also after a
// failed analysis.
TEST(ConstrainedLeastSquares, AFailingPhaseLeavesXUnchangedAndReleasesTheHandle) {
  const MeshvaneMesh mesh = BumpyGrid();
  const PinnedTexCoordMap pins = {{0, Vec2(0.0f, 0.0f)}, {48, Vec2(1.0f, 1.0f)}};
  // Phase 11 analyses, 22 factorises and 33 solves. The recorder runs the real phase first and
  // then reports an error, so the handle can hold real memory at the moment of failure.
  for (const int32_t failing : {11, 22, 33}) {
    SparseMatrix a;
    DenseVector x;
    LockedColumnSet locked;
    BuildConformalSystem(mesh, pins, a, x, locked);
    const DenseVector before = x;
    RecordingLinearAlgebra linearAlgebra;
    linearAlgebra.failPhase = failing;
    EXPECT_FALSE(SolveConstrainedLeastSquaresDirect(a, &linearAlgebra, DenseVector(a.RowCount(), 0.0), x, locked));
    for (uint64_t j = 0; j < x.Size(); ++j) ASSERT_EQ(x[j], before[j]) << "phase " << failing;
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(linearAlgebra.phases.empty());
    EXPECT_EQ(linearAlgebra.phases.back(), -1) << "phase " << failing;
    // The recorder refreshes this flag after each solver call, so it tells whether the handle was
    // cleared by the last one, the release phase -1.
    EXPECT_FALSE(linearAlgebra.handleHeldMemory) << "phase " << failing;
  }
  // A successful solve runs the four phases in order with one right-hand side, float values and
  // zero-based indices.
  SparseMatrix a;
  DenseVector x;
  LockedColumnSet locked;
  BuildConformalSystem(mesh, pins, a, x, locked);
  RecordingLinearAlgebra linearAlgebra;
  EXPECT_TRUE(SolveConstrainedLeastSquaresDirect(a, &linearAlgebra, DenseVector(a.RowCount(), 0.0), x, locked));
  EXPECT_EQ(linearAlgebra.phases, (std::vector<int32_t>{11, 22, 33, -1}));
  // Parameter 27 selects the float values and 34 the zero-based indices.
  EXPECT_EQ(linearAlgebra.analysisParameters[27], 1);
  EXPECT_EQ(linearAlgebra.analysisParameters[34], 1);
  // In order: maxfct, mnum, mtype, n, nrhs, msglvl. The two pins lock four of the 98 columns, so n
  // is 94.
  EXPECT_EQ(linearAlgebra.analysisSizes, (std::vector<int32_t>{1, 1, 1, 2 * 49 - 4, 1, 0}));
  EXPECT_FALSE(linearAlgebra.handleHeldMemory);
}

TEST(ConstrainedLeastSquares, SolvesOnSixteenThreadsEqualTheSequentialOnesBitForBit) {
  constexpr int kSolves = 16;
  std::vector<MeshvaneMesh> meshes;
  for (int i = 0; i < kSolves; ++i) {
    meshes.push_back(refinetest::MakeHeightGrid(
        8, 1.0f, [i](float x, float y) { return 0.1f * float(i) * std::sin(4 * x + float(i)) * std::cos(3 * y); }));
  }
  // Each call builds its own matrix, vector and linear-algebra object and only reads its mesh, so
  // the threads share no state that the test itself writes. Vertex 80 is the last of the 9 x 9
  // grid.
  const auto solve = [&](int i) {
    const PinnedTexCoordMap pins = {{0, Vec2(0.0f, 0.0f)}, {80, Vec2(1.0f, 1.0f)}};
    SparseMatrix a;
    DenseVector x;
    LockedColumnSet locked;
    BuildConformalSystem(meshes[i], pins, a, x, locked);
    MeshvaneLinearAlgebra linearAlgebra;
    // An ASSERT would not compile here, because it returns void from a lambda that returns a
    // vector.
    EXPECT_TRUE(SolveConstrainedLeastSquaresDirect(a, &linearAlgebra, DenseVector(a.RowCount(), 0.0), x, locked));
    return std::vector<double>(x.Data(), x.Data() + x.Size());
  };
  std::vector<std::vector<double>> sequential(kSolves), parallel(kSolves);
  for (int i = 0; i < kSolves; ++i) sequential[i] = solve(i);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while threads run. The result
  // vector already has its full size, so each thread writes its own element and nothing is
  // reallocated.
  for (int i = 0; i < kSolves; ++i) threads.emplace_back([&, i] { parallel[i] = solve(i); });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kSolves; ++i) EXPECT_EQ(parallel[i], sequential[i]) << "solve " << i;
}

// ---- the conformal solver ----

TEST(LeastSquaresUVSolver, AFlatMeshWithTwoPinsComesOutAsASimilarityCopy) {
  MeshvaneSDK host;
  MeshvaneMesh mesh = refinetest::MakeFlatGrid(4, 1.0f);
  const Vec2 q0(0.2f, 0.1f), q1(0.4f, 0.9f);
  const uint32_t last = mesh.GetVertexCount() - 1;
  LeastSquaresUVParameters parameters;
  parameters.pinned = {{0, q0}, {last, q1}};
  // A flat mesh can be mapped without conformal error, and two pins fix the scale, rotation and
  // shift that remain. Here a = (0.2 + 0.8i) / (1 + i) = 0.5 + 0.3i and b = 0.2 + 0.1i, so the
  // corner (1, 1) lands on (0.4, 0.9).
  const refinetest::Similarity expected = refinetest::SimilarityThrough(Vec2(0, 0), q0, Vec2(1, 1), q1);
  // The host's interface solves directly; without a host the solver iterates.
  for (IMeshvane* solverHost : {static_cast<IMeshvane*>(&host), static_cast<IMeshvane*>(nullptr)}) {
    // Cleared for each host, so the iterative pass cannot succeed on coordinates left by the
    // direct one.
    mesh.WedgeTexCoords[0].assign(mesh.GetWedgeCount(), Vec2(0, 0));
    ASSERT_TRUE(LeastSquaresUVSolver(solverHost).Solve(mesh, parameters));
    for (uint32_t k = 0; k < mesh.GetWedgeCount(); ++k) {
      const Vec3& p = mesh.VertexPositions[mesh.WedgeIndices[k]];
      const Vec2 want = expected.Apply(p.x, p.y);
      EXPECT_NEAR(mesh.WedgeTexCoords[0][k].x, want.x, 1e-5) << (solverHost ? "direct" : "iterative") << " " << k;
      EXPECT_NEAR(mesh.WedgeTexCoords[0][k].y, want.y, 1e-5) << (solverHost ? "direct" : "iterative") << " " << k;
    }
  }
}

TEST(LeastSquaresUVSolver, NothingFreeFailsWithTheSetUnchangedAndUnusedVerticesStayAtZero) {
  MeshvaneSDK host;
  // Every vertex pinned: nothing to solve.
  MeshvaneMesh quad = meshtest::MakeQuad();
  const std::vector<Vec2> before = quad.WedgeTexCoords[0];
  LeastSquaresUVParameters parameters;
  for (uint32_t v = 0; v < 4; ++v) parameters.pinned[v] = Vec2(float(v), 0.5f);
  EXPECT_FALSE(LeastSquaresUVSolver(&host).Solve(quad, parameters));
  EXPECT_EQ(quad.WedgeTexCoords[0], before);

  // An unused vertex is locked at 0 and takes no part: the solve of the grid is the same with it.
  MeshvaneMesh grid = BumpyGrid();
  LeastSquaresUVParameters gridPins;
  gridPins.pinned = {{0, Vec2(0, 0)}, {48, Vec2(1, 1)}};
  ASSERT_TRUE(LeastSquaresUVSolver(&host).Solve(grid, gridPins));
  MeshvaneMesh withUnused = BumpyGrid();
  // Appended at the end, so the pinned indices 0 and 48 keep their meaning. No face uses vertex
  // 49; left free, its two columns would be empty and make the normal matrix singular.
  withUnused.VertexPositions.push_back(Vec3(5, 5, 5));
  ASSERT_TRUE(LeastSquaresUVSolver(&host).Solve(withUnused, gridPins));
  for (uint32_t k = 0; k < grid.GetWedgeCount(); ++k) {
    EXPECT_NEAR(withUnused.WedgeTexCoords[0][k].x, grid.WedgeTexCoords[0][k].x, 1e-6);
    EXPECT_NEAR(withUnused.WedgeTexCoords[0][k].y, grid.WedgeTexCoords[0][k].y, 1e-6);
  }
  // A set that does not hold one coordinate per corner is refused.
  withUnused.WedgeTexCoords[0].pop_back();
  EXPECT_FALSE(LeastSquaresUVSolver(&host).Solve(withUnused, gridPins));
}

TEST(LeastSquaresUVSolver, ConformalRowsOfSmallAndDegenerateFaces) {
  // The face (0, 0, 0), (2, 0, 0), (0, 1, 0) has area 1: rows divided by sqrt(2). Projected:
  // q0 = (0, 0), q1 = (2, 0), q2 = (0, 1).
  const MeshvaneMesh face = meshtest::MakeMesh({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  // One threshold below and one above the face's area: with 0.5 the rows are divided by sqrt(2),
  // with 2 they stay undivided.
  for (const float threshold : {0.5f, 2.0f}) {
    SparseMatrix rows(2, 6);
    AddFaceConformalRows(rows, face, 0, threshold);
    const double t = threshold > 1.0f ? 1.0 : std::sqrt(2.0);
    // Real row: x2 - x1, y1 - y2, x0 - x2, y2 - y0, x1 - x0 at columns 0 to 4.
    const double real[5] = {-2.0, -1.0, 0.0, 1.0, 2.0};
    for (uint32_t c = 0; c < 5; ++c) EXPECT_DOUBLE_EQ(rows.Get(0, c), real[c] / t) << "threshold " << threshold;
    // The zero at column 2 is stored as an entry, while column 5 has none: the frame puts the
    // first edge on the x axis, so y1 - y0 is 0.
    EXPECT_EQ(rows.Row(0)._entries.size(), 5u);
    // Imaginary row: y2 - y1, x2 - x1, y0 - y2, x0 - x2 at columns 0 to 3, x1 - x0 at column 5.
    const double imaginary[4] = {1.0, -2.0, -1.0, 0.0};
    for (uint32_t c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(rows.Get(1, c), imaginary[c] / t) << "threshold " << threshold;
    EXPECT_DOUBLE_EQ(rows.Get(1, 5), 2.0 / t);
    EXPECT_EQ(rows.Get(1, 4), 0.0);
  }
  // First two corners on one point: the frame is zero, every value of both rows is 0.
  const MeshvaneMesh degenerate = meshtest::MakeMesh({{1, 1, 0}, {1, 1, 0}, {3, 2, 1}}, {0, 1, 2});
  SparseMatrix rows(2, 6);
  AddFaceConformalRows(rows, degenerate, 0, 1e-16f);
  for (uint32_t r = 0; r < 2; ++r) {
    // Accepts stored zeros as well as rows without entries.
    for (const SparseEntry& e : rows.Row(r)._entries) EXPECT_EQ(e._value, 0.0) << "row " << r;
  }
  MeshvaneVector2<double> q[3];
  // The first edge has no length and so gives no direction for the x axis. The third corner lies
  // elsewhere, yet it too must project to the origin.
  ProjectTriangleToPlane(Vec3(1, 1, 0), Vec3(1, 1, 0), Vec3(3, 2, 1), q);
  for (const auto& point : q) {
    EXPECT_EQ(point.x, 0.0);
    EXPECT_EQ(point.y, 0.0);
  }
}
