// The lookup tables of Marching Cubes 33 (Lewiner, Lopes, Vieira, Tavares, "Efficient
// implementation of Marching Cubes' cases with topological guarantees", Journal of Graphics Tools
// 8(2), 2003), unchanged and under their published names: the case table, the face- and
// interior-test tables, the case-13 subconfiguration table and the tiling of every case and
// subcase.
//
// The arrays are generated at build time from remesh/data/mc33-tables.txt, the only copy of the
// numbers (see remesh/data/README.md for their provenance).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Meshvane::Mc33 {

#include "remesh/MarchingCubesTables.inc"

// One table as a whole: its published name, its dimensions (unused ones 0) and its values in
// row-major order.
struct TableView {
  const char* Name;
  const int8_t* Values;
  size_t Count;
  uint32_t Rank;
  uint32_t Dimensions[3];
};

// Every table, in the order of the data file.
const TableView* GetTables(size_t& count);

}  // namespace Meshvane::Mc33
