// The chart engine's read-only picture of the whole input mesh, built once when the engine is set
// up and shared by every chart through a pointer: the caller's arrays by pointer, positions moved
// into a fixed box, per-face unit normals and areas, and a private copy of the face adjacency.
// Charts read it from many workers at once; only the whole-mesh chart build writes it (the
// adjacency copy), before any worker starts.
//
// Positions are centred on their bounding box and scaled so that its longest side is 500, so every
// area, length and stretch sum of the chart code is in the same units whatever the input size.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "Meshvane.h"
#include "uv/UVHelpers.h"
#include "uv/charts/ChartProgressReporter.h"
#include "uv/charts/ChartResult.h"

namespace Meshvane {

class MeshChart;

// The options word that the engine stores at set-up. Bits 0 and 1 choose when the chart distance
// fields use exact geodesic distances: both clear = only for meshes below 25,000 faces; both set is
// refused at set-up. The other bits are kept and not read.
using ChartEngineOptions = uint32_t;
constexpr ChartEngineOptions kChartExactDistancesNever = 1;
constexpr ChartEngineOptions kChartExactDistancesAlways = 2;

// "No neighbour" in a face adjacency, "none" in the chart records.
constexpr uint32_t kChartNone = 0xFFFFFFFFu;

// Corner i (0 .. 3 * faceCount - 1) of an index buffer of 16-bit or 32-bit indices.
inline uint32_t ReadChartIndex(const void* indices, uint32_t indexIs32Bit, uint64_t i) {
  if (indexIs32Bit) {
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(indices) + 4 * i, 4);
    return value;
  }
  uint16_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(indices) + 2 * i, 2);
  return value;
}

class ChartBaseMesh {
 public:
  // Stores the inputs (none is copied but the adjacency), then builds the normalised positions and
  // the face normals, areas and adjacency copy. positions: vertexCount vertices of at least three
  // floats, stride bytes apart; indices: 3 per face, 32-bit when indexIs32Bit is 1, else 16-bit;
  // adjacency: optional, 3 face indices per face (kChartNone = no neighbour), edge k joining
  // corners k and k + 1. E_INVALIDARG when a corner names no vertex or a position is not finite,
  // E_OUTOFMEMORY when an allocation fails; either way nothing built is kept.
  HRESULT Build(const void* positions, uint64_t vertexCount, uint64_t stride, uint32_t indexIs32Bit,
                const void* indices, uint64_t faceCount, const uint32_t* adjacency);
  // The base data of an exported partition: the atlas vertices (positions, then u and v; 20 bytes
  // apart) with their index buffer and the adjacency inside the charts. The normalised positions,
  // normals and areas are built as by Build, so the charts made from it can be measured.
  HRESULT BuildFromAtlas(const ChartAtlasVertex* atlasVertices, uint64_t vertexCount, uint32_t indexIs32Bit,
                         const void* indices, uint64_t faceCount, const uint32_t* adjacency) {
    return Build(atlasVertices, vertexCount, sizeof(ChartAtlasVertex), indexIs32Bit, indices, faceCount, adjacency);
  }
  // Frees every owned array and forgets the counts, the areas and the adjacency copy.
  void Release();

  // Fills an empty chart (made with this base) with every face and vertex of the mesh and builds
  // its topology. With the caller's adjacency, face corners share a chart vertex exactly when the
  // adjacency joins them around a mesh vertex (texture seams close, edges with a third face are
  // cut loose); without it, corners share the mesh vertex they name. In preparation mode the chart
  // takes the mesh diagonal, and without a caller adjacency the chart's own face adjacency becomes
  // the adjacency copy. E_FAIL for an index width other than 16 or 32 bits, E_INVALID_DATA for an
  // adjacency that does not close around a vertex or a mesh that is not an oriented manifold,
  // E_OUTOFMEMORY; on failure the chart is left empty.
  HRESULT BuildWholeMeshChart(const void* indices, uint32_t indexIs32Bit, MeshChart& chart, bool preparationMode);

  // The caller's position of a vertex (not normalised).
  MeshvaneVector3<float> GetInputPosition(uint64_t vertex) const {
    MeshvaneVector3<float> p;
    std::memcpy(&p.x, positions + vertex * stride, 3 * sizeof(float));
    return p;
  }

  // Fields in the order the engine keeps them. Pointers to caller data are not owned.
  const uint8_t* positions = nullptr;
  uint64_t vertexCount = 0;
  uint64_t stride = 0;
  uint64_t faceCount = 0;
  uint32_t indexIs32Bit = 0;
  const uint32_t* adjacency = nullptr;
  std::vector<MeshvaneVector3<float>> normalizedPositions;
  // Unit length; the zero vector for a face of zero area.
  std::vector<MeshvaneVector3<float>> faceNormals;
  // In normalised units.
  std::vector<float> faceAreas;
  // 3 per face: a copy of the caller's adjacency, or written by the whole-mesh chart.
  std::vector<uint32_t> adjacencyCopy;
  float totalSurfaceArea = 0.0f;
  float diagonal = 0.0f;
  float foldedAreaTolerance = 0.0f;
  // Written by the partition loop, read by the split, merge and stretch code.
  float stretchThreshold = 0.0f;
  float lowerLengthLimit = 0.0f;
  // Set when the caller gave an adjacency and it was copied.
  bool hasAdjacencyCopy = false;

 private:
  void NormalizePositions();
  void ComputeFaceData(const void* indices);
};

// The first step of the engine's set-up: Build as one progress sub-stage of one step (weight 0.05
// from 0). A failure of Build or a negative progress result is returned.
HRESULT BuildBaseAndReport(ChartBaseMesh& base, ChartProgressReporter& progress, const void* positions,
                           uint64_t vertexCount, uint64_t stride, uint32_t indexIs32Bit, const void* indices,
                           uint64_t faceCount, const uint32_t* adjacency);

// One triangle laid into its own plane: corner 0 at the origin, corner 1 on the +x axis, corner 2
// above it (for a counter-clockwise triangle), and the frame used: axes[0] along p1 - p0, axes[1]
// perpendicular to it in the triangle's plane. Degenerate triangles get zero axes; when p1 and p2
// are the same point, corner 2 lies on corner 1.
struct FlatTriangle {
  MeshvaneVector2<float> corners[3];
  MeshvaneVector3<float> axes[2];
};
FlatTriangle FlattenTriangle(const MeshvaneVector3<float>& p0, const MeshvaneVector3<float>& p1,
                             const MeshvaneVector3<float>& p2);

}  // namespace Meshvane
