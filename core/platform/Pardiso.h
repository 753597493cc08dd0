// A sparse direct solver with the calling convention of PARDISO, over UMFPACK.
//
// What it offers is what the library's own callers use:
// - matrix types 1 (real, structurally symmetric) and 11 (real, unsymmetric), given as full CSR
//   (both triangles); explicit zeros are fine;
// - phases 11 (analysis), 22 (numerical factorisation), 33 (solve), their combinations 12, 13 and
//   23, 0 (release the factors of matrix mnum) and -1 (release everything; also after a failed 22
//   or 33); any number of right-hand sides, stored one after the other;
// - iparm[0] = 0 takes the defaults of pardisoinit for every other entry;
//   iparm[5]: 0 writes the solution to x and leaves b alone, 1 writes it over b;
//   iparm[7]: iterative refinement steps, in double (the absolute value is used);
//   iparm[26] = 1: checks the CSR structure (ia starting at the base and never decreasing, column
//   indices in range and strictly ascending in each row) and answers -1 when it is wrong;
//   iparm[27] = 1: a, b and x are float (the solver works in double inside);
//   iparm[34] = 1: zero-based ia and ja (else one-based);
//   on return iparm[6] holds the refinement steps done and iparm[13] the perturbed pivots.
//   Every other entry is ignored.
// - error: 0 on success, -1 input inconsistent (null pointers, bad sizes or types, bad structure,
//   phases out of order, non-finite values), -2 out of memory, -3 reordering failed, -4 zero pivot
//   (a factorisation or solve that could not give a finite answer).
//
// A singular or semidefinite matrix (least-squares normal equations with too few pins, say) is
// factorised with a lightly regularised diagonal and the solution refined against the matrix
// itself, so x stays finite; iparm[13] then reports n perturbed pivots.
//
// All state lives behind the 64-entry handle array pt (which pardisoinit zeroes), so concurrent
// solves with separate handles are safe.
#pragma once

namespace Meshvane {

constexpr int kPardisoHandleSize = 64;
constexpr int kPardisoParameterCount = 64;

enum PardisoErrorCode : int {
  PardisoErrorNone = 0,
  PardisoErrorInput = -1,
  PardisoErrorMemory = -2,
  PardisoErrorReordering = -3,
  PardisoErrorZeroPivot = -4,
};

// Zeroes the handle array and fills iparm (64 entries) with the defaults for mtype.
void pardisoinit(void* pt, const int* mtype, int* iparm);

void pardiso(void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase, const int* n,
             const void* a, const int* ia, const int* ja, int* perm, const int* nrhs, int* iparm,
             const int* msglvl, void* b, void* x, int* error);

}  // namespace Meshvane
