// Moves vertices along a direction averaged from the distinct face directions around them.
//
// Many nearly parallel faces at a vertex (a finely tessellated flat side) count as one direction,
// so a box corner moves along its diagonal however its sides are triangulated.
#include <vector>

#include "mesh/MeshvaneMesh.h"
#include "mesh/VertexAdjacencyTables.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;

constexpr float kParallelFaceDot = 0.95f;
constexpr float kOpposedDirectionDot = -0.999f;

}  // namespace

bool MeshvaneMesh::OffsetVerticesAlongNormals(float offsetDistance, const IndexSet* fixedVertices) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  const uint32_t vertexCount = GetVertexCount();
  // A vertex counts at most one normal per face corner it has, so the counted normals fit in the
  // slots of the vertex-wedge table.
  const OffsetTable vertexWedges = BuildVertexWedgeTable(*this);
  std::vector<Vec3> counted(vertexWedges.Values.size());
  std::vector<uint32_t> countedCount(vertexCount, 0);
  std::vector<Vec3> sums(vertexCount, Vec3(0.0f, 0.0f, 0.0f));
  std::vector<char> hasSum(vertexCount, 0);

  const uint32_t faceCount = GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    Vec3 n;
    float area;
    if (!GetFaceNormal(f, n, area, 0.0f)) continue;
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t v = WedgeIndices[3 * f + c];
      const Vec3* seen = &counted[vertexWedges.Begin(v)];
      bool parallel = false;
      for (uint32_t k = 0; k < countedCount[v] && !parallel; ++k) parallel = seen[k].Dot(n) > kParallelFaceDot;
      if (parallel) continue;
      if (!hasSum[v]) {
        sums[v] = n;
        hasSum[v] = 1;
      } else if (!(n.Dot(sums[v]) <= kOpposedDirectionDot)) {
        sums[v] += n;
      }
      counted[vertexWedges.Begin(v) + countedCount[v]++] = n;
    }
  }
  if (fixedVertices)
    for (const uint32_t v : *fixedVertices)
      if (v < vertexCount) hasSum[v] = 0;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    if (!hasSum[v]) continue;
    Vec3 direction = sums[v];
    direction.Normalize();
    VertexPositions[v] += direction * offsetDistance;
  }
  return true;
}

}  // namespace Meshvane
