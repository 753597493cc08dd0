/*
 * Measures how far apart two meshes lie by sampling seven points on every face of one and asking a
 * spatial tree over the other for the nearest distance. The faces are spread over parallel tasks,
 * which share the tree and keep the largest value they meet. The public function settles empty
 * meshes first, then runs the measurement in both directions. Distances stay squared until the
 * end.
 */
#include "optimize/SurfaceDeparture.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "meshops/MeshSpatialQuery.h"

namespace Meshvane {
namespace {

// Corners, edge midpoints and the centroid of a face.
constexpr float kSampleWeights[7][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f},
                                        {0.5f, 0.5f, 0.0f}, {0.0f, 0.5f, 0.5f}, {0.5f, 0.0f, 0.5f},
                                        {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f}};

// Covers one direction only, which can miss a lost part: if `to` has an extra piece 5 units away,
// no sample of `from` notices it, while the swapped call returns about 25.
double LargestSquaredDistance(const MeshvaneMesh& from, const MeshvaneMesh& to) {
  MeshSpatialQuery tree(&to);
  tree.Build();
  return tbb::parallel_reduce(
      tbb::blocked_range<uint32_t>(0, from.GetFaceCount()), 0.0,
      [&](const tbb::blocked_range<uint32_t>& range, double worst) {
        // Local to the range, so the hint passes from one sample to the next without tasks writing
        // to a shared variable.
        uint32_t hint = 0xffffffffu;
        for (uint32_t f = range.begin(); f != range.end(); ++f) {
          // Widened before multiplying, since 3 * f would overflow 32 bits for f above 1431655765.
          const MeshvaneVector3<float>& a = from.VertexPositions[from.WedgeIndices[3 * size_t(f)]];
          const MeshvaneVector3<float>& b = from.VertexPositions[from.WedgeIndices[3 * size_t(f) + 1]];
          const MeshvaneVector3<float>& c = from.VertexPositions[from.WedgeIndices[3 * size_t(f) + 2]];
          for (const float* k : kSampleWeights) {
            const MeshvaneVector3<float> sample(k[0] * a.x + k[1] * b.x + k[2] * c.x,
                                                k[0] * a.y + k[1] * b.y + k[2] * c.y,
                                                k[0] * a.z + k[1] * b.z + k[2] * c.z);
            worst = std::max(worst, tree.NearestSquaredDistanceWithin(sample, FLT_MAX, &hint));
          }
        }
        return worst;
      },
      [](double a, double b) { return std::max(a, b); });
}

}  // namespace

double LargestSurfaceDeparture(const MeshvaneMesh& source, const MeshvaneMesh& result) {
  const bool sourceEmpty = source.GetFaceCount() == 0, resultEmpty = result.GetFaceCount() == 0;
  // At least one mesh is empty here, so equal flags mean both are.
  if (sourceEmpty || resultEmpty) return sourceEmpty == resultEmpty ? 0.0 : INFINITY;
  // The root preserves order, so taking it once after the maximum is enough.
  return std::sqrt(std::max(LargestSquaredDistance(source, result), LargestSquaredDistance(result, source)));
}

}  // namespace Meshvane
