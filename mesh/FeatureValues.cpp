// How sharply the surface bends around every vertex: the mean angle between a vertex's smooth
// normal and the normals of the vertices within a few neighbour steps, scaled to [0, 1].
#include <cmath>
#include <unordered_set>
#include <vector>

#include "core/AngleCompare.h"
#include "core/Hash.h"
#include "core/Parallel.h"
#include "mesh/CornerAngle.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/VertexAdjacencyTables.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;

// One step of the depth-first walk: a vertex, the depth left below it, and the next neighbour to
// try. The explicit stack keeps the recursive visiting order without its depth limit.
struct WalkStep {
  uint32_t vertex;
  uint32_t depthLeft;
  uint32_t next;
};

}  // namespace

bool MeshvaneMesh::CalculateVertexFeatureValues(float normalizationAngle, uint32_t searchDepth,
                                                std::vector<float>& vertexFeatureValues) const {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  std::vector<Vec3> faceNormals;
  std::vector<float> faceAreas;
  if (!CalculateFaceNormals(faceNormals, faceAreas, Vec3(0.0f, 0.0f, 1.0f))) return false;

  const uint32_t vertexCount = GetVertexCount();
  const OffsetTable vertexWedges = BuildVertexWedgeTable(*this);
  std::vector<Vec3> vertexNormals(vertexCount);
  ParallelFor(0, vertexCount, 1, [&](size_t v) {
    Vec3 n(0.0f, 0.0f, 0.0f);
    for (uint32_t k = vertexWedges.Begin(uint32_t(v)); k < vertexWedges.End(uint32_t(v)); ++k) {
      const uint32_t w = vertexWedges.Values[k];
      n += faceNormals[w / 3] * (CalculateWedgeCornerAngle(*this, w) * faceAreas[w / 3]);
    }
    n.Normalize();
    if (!n.IsFinite() || n == Vec3(0.0f, 0.0f, 0.0f)) n = Vec3(1.0f, 0.0f, 0.0f);
    vertexNormals[v] = n;
  });

  const OffsetTable neighbors = BuildVertexNeighborTable(*this);
  vertexFeatureValues.assign(vertexCount, 0.0f);
  float* values = vertexFeatureValues.data();
  ParallelFor(0, vertexCount, 1, [&](size_t index) {
    const uint32_t v = uint32_t(index);
    if (neighbors.Count(v) == 0 || searchDepth == 0) return;
    std::unordered_set<uint32_t, IndexHasher> visited;
    visited.insert(v);
    std::vector<WalkStep> stack;
    stack.push_back(WalkStep{v, searchDepth, neighbors.Begin(v)});
    float sum = 0.0f;
    uint32_t count = 0;
    while (!stack.empty()) {
      WalkStep& step = stack.back();
      if (step.depthLeft == 0 || step.next == neighbors.End(step.vertex)) {
        stack.pop_back();
        continue;
      }
      const uint32_t w = neighbors.Values[step.next++];
      if (!visited.insert(w).second) continue;
      // Every angle is measured against the rated vertex, not against the vertex it was reached from.
      sum += RoundedAngleBetween(vertexNormals[w], vertexNormals[v]);
      ++count;
      const uint32_t depthLeft = step.depthLeft - 1;
      stack.push_back(WalkStep{w, depthLeft, neighbors.Begin(w)});
    }
    if (count == 0) return;
    const float value = (sum / float(count)) / normalizationAngle;
    values[v] = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  });
  return true;
}

}  // namespace Meshvane
