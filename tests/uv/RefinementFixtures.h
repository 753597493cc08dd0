// Meshes and helpers for the tests of the UV refinement routines (least squares, shells, border
// runs, stitching, the stage), built in code.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TestMeshes.h"
#include "UnwrapTestSupport.h"
#include "core/LinearAlgebra.h"
#include "mesh/MeshvaneMesh.h"
#include "sdk/MeshvaneSDK.h"
#include "uv/BorderRuns.h"
#include "uv/TexCoordShells.h"

namespace refinetest {

using unwraptest::MeshDifference;
using unwraptest::SameBits;

using meshtest::Vec2;
using meshtest::Vec3;
using Meshvane::MeshvaneMesh;

// A linear-algebra interface that forwards to the library's own and records the sparse solver's
// calls: the matrix type of the set-up, the phases, the control values at the analysis, and
// whether the handle held solver memory after the last call. failPhase makes that phase report
// error -4 after it ran.
class RecordingLinearAlgebra final : public Meshvane::IMeshvaneLinearAlgebra {
 public:
  int32_t failPhase = 0;
  int32_t initMatrixType = 0;
  bool initHandlesWereZero = false;
  std::vector<int32_t> phases;
  std::vector<int32_t> analysisParameters;
  std::vector<int32_t> analysisSizes;
  bool handleHeldMemory = false;

  void Pardiso(void** pt, const int32_t* maxfct, const int32_t* mnum, const int32_t* mtype, const int32_t* phase,
               const int32_t* n, const void* a, const int32_t* ia, const int32_t* ja, int32_t* perm,
               const int32_t* nrhs, int32_t* iparm, const int32_t* msglvl, void* b, void* x,
               int32_t* error) override {
    phases.push_back(*phase);
    if (*phase == 11) {
      analysisParameters.assign(iparm, iparm + 64);
      analysisSizes = {*maxfct, *mnum, *mtype, *n, *nrhs, *msglvl};
    }
    _real.Pardiso(pt, maxfct, mnum, mtype, phase, n, a, ia, ja, perm, nrhs, iparm, msglvl, b, x, error);
    if (*phase == failPhase) *error = -4;
    handleHeldMemory = pt[0] != nullptr;
  }
  void PardisoInit(void** pt, const int32_t* mtype, int32_t* iparm) override {
    initMatrixType = *mtype;
    initHandlesWereZero = true;
    for (int i = 0; i < 64; ++i) initHandlesWereZero = initHandlesWereZero && pt[i] == nullptr;
    _real.PardisoInit(pt, mtype, iparm);
  }
  int32_t Sgelss(Meshvane::MatrixStorageType s, int32_t m, int32_t n, int32_t nrhs, float* a, int32_t lda, float* b,
                 int32_t ldb, float* sv, float rcond, int32_t* rank) override {
    return _real.Sgelss(s, m, n, nrhs, a, lda, b, ldb, sv, rcond, rank);
  }
  int32_t Dgelss(Meshvane::MatrixStorageType s, int32_t m, int32_t n, int32_t nrhs, double* a, int32_t lda, double* b,
                 int32_t ldb, double* sv, double rcond, int32_t* rank) override {
    return _real.Dgelss(s, m, n, nrhs, a, lda, b, ldb, sv, rcond, rank);
  }
  int32_t Ssyev(Meshvane::MatrixStorageType s, char jobz, char uplo, int32_t n, float* a, int32_t lda,
                float* w) override {
    return _real.Ssyev(s, jobz, uplo, n, a, lda, w);
  }
  int32_t Dsyev(Meshvane::MatrixStorageType s, char jobz, char uplo, int32_t n, double* a, int32_t lda,
                double* w) override {
    return _real.Dsyev(s, jobz, uplo, n, a, lda, w);
  }
  int32_t Sgetrf(Meshvane::MatrixStorageType s, int32_t m, int32_t n, float* a, int32_t lda, int32_t* ipiv) override {
    return _real.Sgetrf(s, m, n, a, lda, ipiv);
  }
  int32_t Dgetrf(Meshvane::MatrixStorageType s, int32_t m, int32_t n, double* a, int32_t lda, int32_t* ipiv) override {
    return _real.Dgetrf(s, m, n, a, lda, ipiv);
  }
  int32_t Sgetri(Meshvane::MatrixStorageType s, int32_t n, float* a, int32_t lda, const int32_t* ipiv) override {
    return _real.Sgetri(s, n, a, lda, ipiv);
  }
  int32_t Dgetri(Meshvane::MatrixStorageType s, int32_t n, double* a, int32_t lda, const int32_t* ipiv) override {
    return _real.Dgetri(s, n, a, lda, ipiv);
  }

 private:
  Meshvane::MeshvaneLinearAlgebra _real;
};

// A cells x cells grid of quads over [0, size]^2 lifted by height(x, y), texture coordinates (x, y)
// in channel 0 (one shell).
template <class Height>
MeshvaneMesh MakeHeightGrid(uint32_t cells, float size, Height height) {
  std::vector<Vec3> positions;
  for (uint32_t j = 0; j <= cells; ++j) {
    for (uint32_t i = 0; i <= cells; ++i) {
      const float x = size * float(i) / float(cells), y = size * float(j) / float(cells);
      positions.emplace_back(x, y, height(x, y));
    }
  }
  return meshtest::MakeMesh(positions, meshtest::GridWedgeIndices(cells, cells));
}

inline MeshvaneMesh MakeFlatGrid(uint32_t cells, float size) {
  return MakeHeightGrid(cells, size, [](float, float) { return 0.0f; });
}

// The similarity z -> a z + b (complex numbers) that maps p0 to q0 and p1 to q1.
struct Similarity {
  std::complex<double> a, b;
  Vec2 Apply(double x, double y) const {
    const std::complex<double> z = a * std::complex<double>(x, y) + b;
    return Vec2(float(z.real()), float(z.imag()));
  }
};
inline Similarity SimilarityThrough(Vec2 p0, Vec2 q0, Vec2 p1, Vec2 q1) {
  const std::complex<double> zp0(p0.x, p0.y), zp1(p1.x, p1.y), zq0(q0.x, q0.y), zq1(q1.x, q1.y);
  Similarity s;
  s.a = (zq1 - zq0) / (zp1 - zp0);
  s.b = zq0 - s.a * zp0;
  return s;
}

// Gives every face its own vertices (a triangle soup with the same corners, positions and
// attributes), so that texture seams can be cut between any two faces.
inline void SplitEveryFace(MeshvaneMesh& mesh) {
  std::vector<Vec3> positions;
  for (size_t k = 0; k < mesh.WedgeIndices.size(); ++k) {
    positions.push_back(mesh.VertexPositions[mesh.WedgeIndices[k]]);
    mesh.WedgeIndices[k] = uint32_t(k);
  }
  mesh.VertexPositions = positions;
}

// A flat grid of columns x rows unit quads (vertex (i, j) at (i, j, 0), quad (i, j) split into
// faces 2 q and 2 q + 1 with q = j columns + i, as GridWedgeIndices) whose quads belong to the
// shells shellOf(i, j); every corner of a shell-s quad gets the texture coordinate
// texCoordOf(s, x, y) of its position. Vertices are shared, so shells meet at texture seams.
template <class ShellOf, class TexCoordOf>
MeshvaneMesh MakeShellGrid(uint32_t columns, uint32_t rows, ShellOf shellOf, TexCoordOf texCoordOf) {
  std::vector<Vec3> positions;
  for (uint32_t j = 0; j <= rows; ++j) {
    for (uint32_t i = 0; i <= columns; ++i) positions.emplace_back(float(i), float(j), 0.0f);
  }
  MeshvaneMesh mesh = meshtest::MakeMesh(positions, meshtest::GridWedgeIndices(columns, rows));
  for (uint32_t k = 0; k < mesh.WedgeIndices.size(); ++k) {
    const uint32_t quad = k / 6;
    const uint32_t shell = shellOf(quad % columns, quad / columns);
    const Vec3& p = mesh.VertexPositions[mesh.WedgeIndices[k]];
    mesh.WedgeTexCoords[0][k] = texCoordOf(shell, p.x, p.y);
  }
  return mesh;
}

// The shell of each face (one entry per face).
inline std::vector<uint32_t> FaceShells(const std::vector<uint32_t>& cornerShells) {
  std::vector<uint32_t> faces;
  for (size_t k = 0; k < cornerShells.size(); k += 3) faces.push_back(cornerShells[k]);
  return faces;
}

// What the border routines work on, for the shells of channel 0 of a mesh: the per-corner shell
// identifiers, the vertex-to-corners map, the border runs and the shell chain index.
struct ShellBorders {
  MeshvaneMesh mesh;
  std::vector<uint32_t> shellIds;
  uint32_t shellCount = 0;
  Meshvane::IndexMultimap vertexCorners;
  std::vector<Meshvane::BorderRun> runs;
  Meshvane::ShellChainIndex index;

  explicit ShellBorders(MeshvaneMesh m) : mesh(std::move(m)) {
    Meshvane::FindTexCoordShells(mesh, shellIds, shellCount, 0, 1e-5f);
    mesh.GetVertexWedgeMap(vertexCorners);
    Meshvane::BuildBorderRuns(runs, mesh, 0, vertexCorners, shellIds, 1e-5f);
    index.Build(runs);
  }
};

// A main object whose sparse solver fails its factorisation, so that every re-flattening is
// refused.
class FailingSolverHost final : public Meshvane::MeshvaneSDK {
 public:
  FailingSolverHost() { _failing.failPhase = 22; }
  Meshvane::IMeshvaneLinearAlgebra* GetLinearAlgebraInterface() override { return &_failing; }

 private:
  RecordingLinearAlgebra _failing;
};

}  // namespace refinetest
