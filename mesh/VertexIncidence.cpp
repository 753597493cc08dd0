#include "mesh/VertexIncidence.h"

#include <cstddef>

namespace Meshvane {

namespace {

// A face that repeats a vertex lists it once: the wedge counts only when no earlier corner of its
// face carries the same vertex.
inline bool IsFirstCornerOfVertexInFace(const uint32_t* wedgeIndices, uint32_t w) {
  const uint32_t faceStart = w - w % 3;
  for (uint32_t c = faceStart; c < w; ++c) {
    if (wedgeIndices[c] == wedgeIndices[w]) return false;
  }
  return true;
}

// Two passes: count per vertex, then place in ascending wedge order.
template <bool kFaces>
uint32_t BuildTable(const uint32_t* wedgeIndices, uint32_t wedgeCount, uint32_t vertexCount,
                    VertexIncidenceTable& table) {
  table.Offsets.assign(static_cast<size_t>(vertexCount) + 1, 0);
  uint32_t skipped = 0;
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    const uint32_t v = wedgeIndices[w];
    if (v >= vertexCount) {
      ++skipped;
      continue;
    }
    if (kFaces && !IsFirstCornerOfVertexInFace(wedgeIndices, w)) continue;
    ++table.Offsets[v + 1];
  }
  for (uint32_t v = 0; v < vertexCount; ++v) table.Offsets[v + 1] += table.Offsets[v];
  table.Values.resize(table.Offsets[vertexCount]);
  // The write cursor of each row starts at its offset; the offsets are restored afterwards by
  // shifting, which saves a second array of vertex-count size.
  uint32_t* cursor = table.Offsets.data();
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    const uint32_t v = wedgeIndices[w];
    if (v >= vertexCount) continue;
    if (kFaces && !IsFirstCornerOfVertexInFace(wedgeIndices, w)) continue;
    table.Values[cursor[v]++] = kFaces ? w / 3 : w;
  }
  // cursor[v] now equals the end of row v, which is the start of row v + 1.
  for (uint32_t v = vertexCount; v > 0; --v) table.Offsets[v] = table.Offsets[v - 1];
  table.Offsets[0] = 0;
  return skipped;
}

}  // namespace

uint32_t BuildVertexWedgeTable(const uint32_t* wedgeIndices, uint32_t wedgeCount, uint32_t vertexCount,
                               VertexIncidenceTable& table) {
  return BuildTable<false>(wedgeIndices, wedgeCount, vertexCount, table);
}

uint32_t BuildVertexFaceTable(const uint32_t* wedgeIndices, uint32_t wedgeCount, uint32_t vertexCount,
                              VertexIncidenceTable& table) {
  return BuildTable<true>(wedgeIndices, wedgeCount, vertexCount, table);
}

}  // namespace Meshvane
