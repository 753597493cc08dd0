// Flat per-vertex and per-position tables for the normal, tangent and texture-coordinate tools.
//
// These tools visit every vertex in parallel and read its wedges or neighbours many times, so the
// relations are laid out as offset tables (one allocation each, values of one key contiguous and
// in the order the topology maps define) instead of node-based hash multimaps.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/MeshvaneMeshData.h"
#include "mesh/VertexIncidence.h"

namespace Meshvane {

// Values of key k are Values[Offsets[k]] .. Values[Offsets[k + 1] - 1].
struct OffsetTable : VertexIncidenceTable {
  uint32_t Begin(uint32_t key) const { return Offsets[key]; }
  uint32_t End(uint32_t key) const { return Offsets[key + 1]; }
  uint32_t Count(uint32_t key) const { return Offsets[key + 1] - Offsets[key]; }
};

// Vertex to the wedges of the mesh's faces that use it, in ascending wedge order. Wedges after
// the last whole face belong to no face and are left out. Indices must be valid.
OffsetTable BuildVertexWedgeTable(const MeshvaneMeshData& mesh);

// Vertex to the vertices it shares a face with, each once, in the order of first appearance: by
// ascending face, and within a face the next corner's vertex before the previous corner's.
OffsetTable BuildVertexNeighborTable(const MeshvaneMeshData& mesh);

// Groups of face wedges whose positions are exactly equal (0 and -0 alike; a NaN coordinate
// matches nothing). Key: group id from GroupOfWedge; values: the wedges in ascending order.
struct CoincidentWedgeTable {
  std::vector<uint32_t> GroupOfWedge;
  OffsetTable Groups;
};
CoincidentWedgeTable BuildCoincidentWedgeTable(const MeshvaneMeshData& mesh);

}  // namespace Meshvane
