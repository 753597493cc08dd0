// Compressed vertex incidence tables: for every vertex the wedges or faces that use it, as one
// offsets array and one values array built by a counting pass. The topology queries build their
// maps from these (values of a vertex land in consecutive map nodes) and the ring walk, the face
// adjacency and the components read them directly instead of probing a hash map per vertex.
#pragma once

#include <cstdint>
#include <vector>

namespace Meshvane {

struct VertexIncidenceTable {
  std::vector<uint32_t> Offsets;  // vertex count + 1 entries
  std::vector<uint32_t> Values;

  uint32_t RowCount() const { return Offsets.empty() ? 0u : static_cast<uint32_t>(Offsets.size() - 1); }
  const uint32_t* RowBegin(uint32_t row) const { return Values.data() + Offsets[row]; }
  const uint32_t* RowEnd(uint32_t row) const { return Values.data() + Offsets[row + 1]; }
  uint32_t RowSize(uint32_t row) const { return Offsets[row + 1] - Offsets[row]; }
};

// Vertex v lists every wedge w < wedgeCount with wedgeIndices[w] == v, ascending. Wedges whose
// vertex is not below vertexCount are left out (and counted in the result, so callers that must
// list them know to look).
uint32_t BuildVertexWedgeTable(const uint32_t* wedgeIndices, uint32_t wedgeCount, uint32_t vertexCount,
                               VertexIncidenceTable& table);

// Vertex v lists every face w / 3 (w < wedgeCount) that uses it, ascending and each once. Wedges
// whose vertex is not below vertexCount are left out and counted in the result.
uint32_t BuildVertexFaceTable(const uint32_t* wedgeIndices, uint32_t wedgeCount, uint32_t vertexCount,
                              VertexIncidenceTable& table);

}  // namespace Meshvane
