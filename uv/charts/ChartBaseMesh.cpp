/*
 * Turns a caller's raw vertex, index and adjacency arrays into the base data for charting:
 * positions centred and scaled to a common size, and a normal and an area for each face. Build
 * validates the arrays, then normalises the positions, then derives the face data from the
 * normalised positions, so that order is fixed. A failure on the way ends in Release, which leaves
 * an object with no vertices or faces. BuildBaseAndReport wraps the build in a progress stage, and
 * FlattenTriangle is a separate helper that lays one triangle into its own plane.
 */
#include "uv/charts/ChartBaseMesh.h"

#include <cfloat>
#include <cmath>

namespace Meshvane {

// Keeps the position and adjacency pointers without copying the arrays, so the positions must stay
// alive for as long as GetInputPosition is used. The index pointer is not stored.
HRESULT ChartBaseMesh::Build(const void* positions_, uint64_t vertexCount_, uint64_t stride_, uint32_t indexIs32Bit_,
                             const void* indices, uint64_t faceCount_, const uint32_t* adjacency_) {
  Release();
  positions = static_cast<const uint8_t*>(positions_);
  vertexCount = vertexCount_;
  stride = stride_;
  faceCount = faceCount_;
  indexIs32Bit = indexIs32Bit_;
  adjacency = adjacency_;
  // Every chart step indexes the positions through the corners; a corner past the vertex array
  // would read outside the caller's data, so such a mesh is refused here, once.
  for (uint64_t i = 0; i < 3 * faceCount; ++i) {
    // With 8 vertices the corners 0 to 7 pass and 8 is refused; with no vertices the first corner
    // already fails.
    if (ReadChartIndex(indices, indexIs32Bit, i) >= vertexCount) {
      Release();
      return E_INVALIDARG;
    }
  }
  // A position that is not finite turns the normalising box, and with it every measure of every
  // chart, into NaN or collapses it to a point; the partition would succeed with NaN coordinates.
  for (uint64_t v = 0; v < vertexCount; ++v) {
    const MeshvaneVector3<float> p = GetInputPosition(v);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      Release();
      return E_INVALIDARG;
    }
  }
  // Both steps resize vectors, so they run inside the wrapper that turns a failed allocation into
  // a result code.
  const HRESULT result = ReturnOutOfMemoryAsResult([&] {
    NormalizePositions();
    ComputeFaceData(indices);
    return S_OK;
  });
  if (Failed(result)) {
    Release();
    return result;
  }
  foldedAreaTolerance = 0.0f;
  return S_OK;
}

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the capacity.
void ChartBaseMesh::Release() {
  std::vector<MeshvaneVector3<float>>().swap(normalizedPositions);
  std::vector<MeshvaneVector3<float>>().swap(faceNormals);
  std::vector<float>().swap(faceAreas);
  std::vector<uint32_t>().swap(adjacencyCopy);
  vertexCount = 0;
  faceCount = 0;
  totalSurfaceArea = 0.0f;
  diagonal = 0.0f;
  hasAdjacencyCopy = false;
}

// One scale for all three axes keeps the proportions and makes the longest side 500. A box from
// (0, 0, 0) to (10, 4, 0) has centre (5, 2, 0) and scale 50, so its far corner lands on (250, 100,
// 0) and the diagonal is about 538.5.
void ChartBaseMesh::NormalizePositions() {
  normalizedPositions.resize(vertexCount);
  MeshvaneVector3<float> minimum(FLT_MAX, FLT_MAX, FLT_MAX), maximum(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (uint64_t v = 0; v < vertexCount; ++v) {
    const MeshvaneVector3<float> p = GetInputPosition(v);
    for (int k = 0; k < 3; ++k) {
      if (p[k] < minimum[k]) minimum[k] = p[k];
      if (p[k] > maximum[k]) maximum[k] = p[k];
    }
  }
  float extent = 0.0f;
  MeshvaneVector3<float> centre;
  for (int k = 0; k < 3; ++k) {
    const float axisExtent = maximum[k] - minimum[k];
    if (k == 0 || axisExtent > extent) extent = axisExtent;
    centre[k] = (maximum[k] + minimum[k]) * 0.5f;
  }
  // A mesh of one repeated point keeps its points at the origin.
  const float scale = extent <= 0.0f ? 500.0f : 500.0f / extent;
  for (uint64_t v = 0; v < vertexCount; ++v) normalizedPositions[v] = (GetInputPosition(v) - centre) * scale;
  diagonal = ((maximum - centre) * scale - (minimum - centre) * scale).Length();
}

void ChartBaseMesh::ComputeFaceData(const void* indices) {
  faceNormals.resize(faceCount);
  faceAreas.resize(faceCount);
  adjacencyCopy.resize(3 * faceCount);
  totalSurfaceArea = 0.0f;
  for (uint64_t f = 0; f < faceCount; ++f) {
    const MeshvaneVector3<float>& p0 = normalizedPositions[ReadChartIndex(indices, indexIs32Bit, 3 * f)];
    const MeshvaneVector3<float>& p1 = normalizedPositions[ReadChartIndex(indices, indexIs32Bit, 3 * f + 1)];
    const MeshvaneVector3<float>& p2 = normalizedPositions[ReadChartIndex(indices, indexIs32Bit, 3 * f + 2)];
    // The cross product's length is twice the area: legs of 3 and 4 at a right angle give 12,
    // hence an area of 6. Areas are in normalised units, not the caller's.
    const MeshvaneVector3<float> n = (p1 - p0).Cross(p2 - p0);
    const float m = n.Length();
    faceAreas[f] = m * 0.5f;
    totalSurfaceArea += faceAreas[f];
    // A face without area keeps the zero vector as its normal, which avoids a division by zero.
    faceNormals[f] = m > 0.0f ? n / m : n;
  }
  // Without adjacency the copy still has three entries per face, all zero, so hasAdjacencyCopy and
  // not the size tells whether it holds neighbours.
  if (adjacency) {
    std::memcpy(adjacencyCopy.data(), adjacency, adjacencyCopy.size() * sizeof(uint32_t));
    hasAdjacencyCopy = true;
  }
}

// The build counts as the single step of its stage. If the progress calls fail after it, their
// result is returned while the base stays built.
HRESULT BuildBaseAndReport(ChartBaseMesh& base, ChartProgressReporter& progress, const void* positions,
                           uint64_t vertexCount, uint64_t stride, uint32_t indexIs32Bit, const void* indices,
                           uint64_t faceCount, const uint32_t* adjacency) {
  progress.BeginSubStage(1, 0.05f, 0.0f);
  HRESULT result = base.Build(positions, vertexCount, stride, indexIs32Bit, indices, faceCount, adjacency);
  if (Failed(result)) return result;
  result = progress.AdvanceSteps(1);
  if (Failed(result)) return result;
  return progress.CompleteSubStage();
}

// Puts p0 at the origin and p1 on the positive x axis, keeping lengths and angles. For (0, 0, 0),
// (4, 0, 0), (1, 3, 0) the axes are x and y and the corners become (0, 0), (4, 0), (1, 3). The
// axes are returned so that flat coordinates can be related to space.
FlatTriangle FlattenTriangle(const MeshvaneVector3<float>& p0, const MeshvaneVector3<float>& p1,
                             const MeshvaneVector3<float>& p2) {
  const MeshvaneVector3<float> e1 = p1 - p0, e2 = p2 - p0;
  FlatTriangle flat;
  MeshvaneVector3<float> axis1 = e1;
  axis1.Normalize();
  MeshvaneVector3<float> n = e1.Cross(e2);
  n.Normalize();
  MeshvaneVector3<float> axis2 = n.Cross(axis1);
  axis2.Normalize();
  flat.corners[0] = MeshvaneVector2<float>(0.0f, 0.0f);
  flat.corners[1] = MeshvaneVector2<float>(axis1.Dot(e1), 0.0f);
  // When p1 equals p2 the cross product is zero and gives no plane, so the height is set to 0
  // without using axis2, and the corner coincides with corner 1.
  flat.corners[2] = p1 == p2 ? MeshvaneVector2<float>(axis1.Dot(e2), 0.0f) : MeshvaneVector2<float>(axis1.Dot(e2), axis2.Dot(e2));
  flat.axes[0] = axis1;
  flat.axes[1] = axis2;
  return flat;
}

}  // namespace Meshvane
