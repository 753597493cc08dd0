// Export of the chart partition into buffers the atlas can pack and write back: one output vertex
// per chart vertex (chart after chart, in each chart's vertex order), carrying the caller's
// position and the chart's (u, v); then the mesh vertices no chart uses, at (1, 1), so that every
// mesh vertex has an output vertex. The index buffer keeps the mesh's face order and index width;
// the remap names the mesh vertex of every output vertex; optionally the chart of every face and
// the face adjacency inside the charts (0xFFFFFFFF across a chart boundary).
#include <cstring>

#include "uv/charts/ChartPartitionEngine.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// PrepareExportBuffers fills this once and WriteExportVertices reads it, so both agree on the
// size. The loose vertices are in ascending mesh order, and total starts at zero because the
// counts are added to it.
struct ExportLayout {
  std::vector<uint32_t> looseVertices;
  uint64_t total = 0;
};

// Sizes every output before anything is written, because the writers store by index and never grow
// a buffer. A mesh vertex on a seam counts once for each chart that holds it: two triangles in
// separate charts sharing an edge give 3 + 3 = 6 output vertices for 4 mesh vertices, and a fifth,
// unused mesh vertex raises the total to 7.
HRESULT PrepareExportBuffers(const ChartBaseMesh& base, std::span<MeshChart* const> charts, ExportLayout& layout,
                             std::vector<ChartAtlasVertex>& outVertices, std::vector<uint8_t>& outIndices,
                             std::vector<uint32_t>& outRemap, std::vector<uint32_t>* outFaceChartIds,
                             std::vector<uint32_t>* outChartAdjacency) {
  outVertices.clear();
  outIndices.clear();
  outRemap.clear();
  std::vector<uint8_t> used(base.vertexCount, 0);
  for (const MeshChart* chart : charts) {
    for (const ChartVertex& vertex : chart->vertices) used[vertex.originalVertex] = 1;
    layout.total += chart->vertices.size();
  }
  for (uint32_t v = 0; v < base.vertexCount; ++v) {
    if (!used[v]) layout.looseVertices.push_back(v);
  }
  layout.total += layout.looseVertices.size();
  // With 16-bit indices 65535 vertices still pass; the highest index is then 65534, so 0xFFFF
  // never occurs as an index. 65536 vertices fail.
  if (!base.indexIs32Bit && layout.total > 0xFFFF) return E_FAIL;
  if (layout.total > 0xFFFFFFFFull) return E_ARITHMETIC_OVERFLOW;
  outVertices.assign(layout.total, ChartAtlasVertex{});
  outRemap.assign(layout.total, 0);
  outIndices.assign(base.faceCount * (base.indexIs32Bit ? 12 : 6), 0);
  if (outFaceChartIds) outFaceChartIds->assign(base.faceCount, 0);
  if (outChartAdjacency) outChartAdjacency->assign(3 * base.faceCount, 0);
  return S_OK;
}

void WriteExportVertices(const ChartBaseMesh& base, std::span<MeshChart* const> charts, const ExportLayout& layout,
                         std::vector<ChartAtlasVertex>& outVertices, std::vector<uint32_t>& outRemap) {
  // This running position must follow the same chart and vertex order as the offsets in
  // WriteExportIndices, or faces would point at other charts' vertices. Loose vertices come last
  // and so shift no chart's offset.
  uint64_t o = 0;
  auto write = [&](uint32_t meshVertex, float u, float v) {
    const MeshvaneVector3<float> p = base.GetInputPosition(meshVertex);
    outVertices[o] = ChartAtlasVertex{p.x, p.y, p.z, u, v};
    outRemap[o] = meshVertex;
    ++o;
  };
  for (const MeshChart* chart : charts) {
    for (const ChartVertex& vertex : chart->vertices) write(vertex.originalVertex, vertex.u, vertex.v);
  }
  for (const uint32_t v : layout.looseVertices) write(v, 1.0f, 1.0f);
}

// Turns chart-local corners into output indices by adding the vertex counts of the charts before.
// If the first chart has 4 vertices, vertex 2 of the second becomes 6; for mesh face 5 and corner
// 1 it goes to entry 16, which is byte 32 at 16 bits.
template <class Index>
void WriteExportIndices(std::span<MeshChart* const> charts, std::vector<uint8_t>& outIndices) {
  uint64_t offset = 0;
  for (const MeshChart* chart : charts) {
    for (const ChartFace& face : chart->faces) {
      for (int k = 0; k < 3; ++k) {
        const Index index = static_cast<Index>(offset + face.vertex[k]);
        // The buffer holds plain bytes, so the value is copied in rather than stored through an
        // Index pointer, which would break the aliasing rules.
        std::memcpy(outIndices.data() + (3 * uint64_t(face.originalFace) + k) * sizeof(Index), &index, sizeof(Index));
      }
    }
    offset += chart->vertices.size();
  }
}

HRESULT WriteChartAdjacency(std::span<MeshChart* const> charts, std::vector<uint32_t>& adjacency) {
  for (const MeshChart* chart : charts) {
    for (const ChartFace& face : chart->faces) {
      for (int k = 0; k < 3; ++k) {
        const ChartEdge& edge = chart->edges[face.edge[k]];
        uint32_t& entry = adjacency[3 * uint64_t(face.originalFace) + k];
        if (edge.isBoundary) {
          entry = kChartNone;
          // A boundary edge not marked as real fails the whole export.
          if (!edge.isRealEdge) return E_FAIL;
          continue;
        }
        // The edge names its faces by chart-local index, so the neighbour is translated to its
        // mesh face.
        const uint32_t other = edge.face0 == face.index ? edge.face1 : edge.face0;
        entry = chart->faces[other].originalFace;
      }
    }
  }
  return S_OK;
}

}  // namespace

HRESULT ExportChartPartition(const ChartBaseMesh& base, ChartProgressReporter& progress,
                             std::span<MeshChart* const> charts, std::vector<ChartAtlasVertex>& outVertices,
                             std::vector<uint8_t>& outIndices, std::vector<uint32_t>& outRemap,
                             std::vector<uint32_t>* outFaceChartIds, std::vector<uint32_t>* outChartAdjacency) {
  const HRESULT result = ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    ExportLayout layout;
    HRESULT step = PrepareExportBuffers(base, charts, layout, outVertices, outIndices, outRemap, outFaceChartIds,
                                        outChartAdjacency);
    if (Failed(step)) return step;
    step = progress.AdvanceSteps(1);
    if (Failed(step)) return step;
    WriteExportVertices(base, charts, layout, outVertices, outRemap);
    step = progress.AdvanceSteps(1);
    if (Failed(step)) return step;
    if (base.indexIs32Bit) {
      WriteExportIndices<uint32_t>(charts, outIndices);
    } else {
      WriteExportIndices<uint16_t>(charts, outIndices);
    }
    step = progress.AdvanceSteps(1);
    if (Failed(step)) return step;
    if (outFaceChartIds) {
      for (uint32_t i = 0; i < charts.size(); ++i) {
        for (const ChartFace& face : charts[i]->faces) (*outFaceChartIds)[face.originalFace] = i;
      }
    }
    return outChartAdjacency ? WriteChartAdjacency(charts, *outChartAdjacency) : S_OK;
  });
  // A failure at any step, a failed progress call included, leaves all outputs empty rather than
  // half written.
  if (Failed(result)) {
    outVertices.clear();
    outIndices.clear();
    outRemap.clear();
    if (outFaceChartIds) outFaceChartIds->clear();
    if (outChartAdjacency) outChartAdjacency->clear();
  }
  return result;
}

}  // namespace Meshvane
