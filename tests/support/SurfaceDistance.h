// How far two surfaces lie apart, for tests and benchmarks (no test framework needed).
//
// The directed distance samples every face of one mesh at its corners, edge midpoints and centroid
// and takes the largest distance from a sample to the other mesh's nearest triangle (exact, found
// through that mesh's bounding-box tree); the symmetric one is the larger of both directions. The
// root mean square takes the same samples of both directions.
// Samples run in parallel; the result does not depend on the order.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "PointTriangleDistance.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"

namespace surfacedistance {

using Meshvane::MeshvaneMesh;
using Meshvane::MeshvaneVector3;

inline MeshvaneVector3<float> FaceSample(const MeshvaneMesh& mesh, uint32_t face, int sample) {
  const MeshvaneVector3<float>& a = mesh.VertexPositions[mesh.WedgeIndices[3 * size_t(face)]];
  const MeshvaneVector3<float>& b = mesh.VertexPositions[mesh.WedgeIndices[3 * size_t(face) + 1]];
  const MeshvaneVector3<float>& c = mesh.VertexPositions[mesh.WedgeIndices[3 * size_t(face) + 2]];
  const double* k = kSampleWeights[sample];
  return MeshvaneVector3<float>(float(k[0] * a.x + k[1] * b.x + k[2] * c.x), float(k[0] * a.y + k[1] * b.y + k[2] * c.y),
                                float(k[0] * a.z + k[1] * b.z + k[2] * c.z));
}

// The diagonal of the mesh's bounding box, the length errors are compared with.
inline double BoxDiagonal(const MeshvaneMesh& mesh) {
  Meshvane::MeshvaneBoundingBox<float> box;
  mesh.CalculateBoundingBox(box);
  return static_cast<double>((box.max - box.min).Length());
}

// The largest distance from a sample of `from` to `to`; 0 when `from` has no faces, infinity when
// only `to` has none.
inline double DirectedHausdorff(const MeshvaneMesh& from, const MeshvaneMesh& to) {
  const uint32_t faceCount = from.GetFaceCount();
  if (faceCount == 0) return 0.0;
  if (to.GetFaceCount() == 0) return INFINITY;
  Meshvane::MeshSpatialQuery tree(&to);
  tree.Build();
  const double largestSquared = tbb::parallel_reduce(
      tbb::blocked_range<uint32_t>(0, faceCount), 0.0,
      [&](const tbb::blocked_range<uint32_t>& range, double worst) {
        uint32_t hint = 0xffffffffu;
        for (uint32_t f = range.begin(); f != range.end(); ++f) {
          for (int s = 0; s < 7; ++s) {
            worst = std::max(worst, tree.NearestSquaredDistanceWithin(FaceSample(from, f, s), FLT_MAX, &hint));
          }
        }
        return worst;
      },
      [](double a, double b) { return std::max(a, b); });
  return std::sqrt(largestSquared);
}

// The sum of the squared distances from the samples of `from` to `to`, and their number.
struct SquaredDistanceSum {
  double sum = 0.0;
  double samples = 0.0;
};
inline SquaredDistanceSum DirectedSquaredDistances(const MeshvaneMesh& from, const MeshvaneMesh& to) {
  const uint32_t faceCount = from.GetFaceCount();
  if (faceCount == 0 || to.GetFaceCount() == 0) return SquaredDistanceSum{};
  Meshvane::MeshSpatialQuery tree(&to);
  tree.Build();
  // Fixed blocks summed in block order: the figure does not depend on the worker count.
  constexpr uint32_t kBlock = 4096;
  const uint32_t blocks = (faceCount + kBlock - 1) / kBlock;
  std::vector<double> partial(blocks, 0.0);
  tbb::parallel_for(uint32_t(0), blocks, [&](uint32_t b) {
    uint32_t hint = 0xffffffffu;
    double sum = 0.0;
    for (uint32_t f = b * kBlock; f < std::min(faceCount, (b + 1) * kBlock); ++f)
      for (int s = 0; s < 7; ++s) sum += tree.NearestSquaredDistanceWithin(FaceSample(from, f, s), FLT_MAX, &hint);
    partial[b] = sum;
  });
  SquaredDistanceSum result;
  for (double p : partial) result.sum += p;
  result.samples = 7.0 * faceCount;
  return result;
}

// The root mean square of the sample distances of both directions together; infinity when only
// one mesh has faces.
inline double SymmetricRms(const MeshvaneMesh& a, const MeshvaneMesh& b) {
  if ((a.GetFaceCount() == 0) != (b.GetFaceCount() == 0)) return INFINITY;
  const SquaredDistanceSum ab = DirectedSquaredDistances(a, b), ba = DirectedSquaredDistances(b, a);
  const double samples = ab.samples + ba.samples;
  return samples == 0.0 ? 0.0 : std::sqrt((ab.sum + ba.sum) / samples);
}

inline double Hausdorff(const MeshvaneMesh& a, const MeshvaneMesh& b) {
  return std::max(DirectedHausdorff(a, b), DirectedHausdorff(b, a));
}

}  // namespace surfacedistance
