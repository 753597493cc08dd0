// Classical multidimensional scaling of a chart's landmark distances (Torgerson 1952): the
// double-centred matrix of squared distances is decomposed, and its leading eigenpairs give the
// landmarks coordinates whose planar distances approximate the surface distances. Every other
// vertex is then placed from its distances to the landmarks (landmark scaling, de Silva and
// Tenenbaum, "Global versus local methods in nonlinear dimensionality reduction", 2003), which
// keeps the eigen problem at landmark size whatever the chart's size. The chart operations that
// use this object (landmark choice, placement) are members of MeshChart.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "uv/charts/ChartResult.h"

namespace Meshvane {

class DistanceEmbedding {
 public:
  // Frees the arrays and sets every field to zero.
  void Clear();
  // Clears, takes the caller's order x order matrix of distances (kept by pointer, not owned) and
  // double-centres its squares in place. E_OUTOFMEMORY.
  HRESULT CentreSquaredDistances(uint64_t order, float* matrix);
  // Decomposes the centred matrix and keeps the count leading eigenpairs; accepts them from the
  // largest down to the first below 1e-6 or below 1e-6 of the one before it (count 2 always
  // accepts two). A solve that fails is reported as E_OUTOFMEMORY.
  HRESULT ComputeEigenpairs(uint64_t count, uint64_t& accepted);
  // The embedding dimension for an energy fraction: at 0.91 and above, the number of leading
  // eigenvalues that reach the fraction of the accepted energy; below, where the square roots of
  // the spectrum drop most between that number and the count reaching 99 %. 0 when the accepted
  // energy is 0 (within 1e-6). E_OUTOFMEMORY.
  HRESULT ChooseDimension(float fraction, uint64_t& dimension);
  // Classical scaling coordinates of the order points, point j at out[j * dimension]. A negative
  // eigenvalue among the used ones is set to 0. False when dimension exceeds the order or the
  // eigenpairs kept.
  bool GetCoordinates(uint64_t dimension, std::span<float> out);

  // The number of points of the last centred matrix.
  uint64_t order = 0;
  uint64_t acceptedCount = 0;
  // Leading eigenvalues whose sum reaches 99 % of the accepted energy (ChooseDimension).
  uint64_t energyCount = 0;
  float* matrix = nullptr;
  // The kept eigenvalues, descending, and their eigenvectors (row k for eigenvalue k, order
  // entries each).
  std::vector<float> eigenvalues;
  std::vector<float> eigenvectors;
  // Column means of the squared distances before centring: a point's squared distances to the
  // landmarks, less these, place it.
  std::vector<float> columnMeans;
  // Sum of the accepted eigenvalues.
  float acceptedEnergy = 0.0f;
};

}  // namespace Meshvane
