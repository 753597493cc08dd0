/*
 * Presents each lookup table, whatever its rank, as a flat run of bytes with its dimensions,
 * gathered in one static array that GetTables hands out together with its length.
 */
#include "remesh/MarchingCubesTables.h"

#include <type_traits>

namespace Meshvane::Mc33 {

namespace {

template <class Array>
constexpr TableView View(const char* name, const Array& table) {
  using Plain = std::remove_cvref_t<Array>;
  // sizeof gives the value count because each value takes one byte, and std::extent_v yields 0
  // past the rank.
  return TableView{name, reinterpret_cast<const int8_t*>(&table), sizeof(table), std::rank_v<Plain>,
                   {static_cast<uint32_t>(std::extent_v<Plain, 0>), static_cast<uint32_t>(std::extent_v<Plain, 1>),
                    static_cast<uint32_t>(std::extent_v<Plain, 2>)}};
}

#define MESHVANE_MC33_VIEW(name) View(#name, name),
const TableView kTables[] = {MESHVANE_MC33_TABLES(MESHVANE_MC33_VIEW)};
#undef MESHVANE_MC33_VIEW

}  // namespace

const TableView* GetTables(size_t& count) {
  count = sizeof(kTables) / sizeof(kTables[0]);
  return kTables;
}

}  // namespace Meshvane::Mc33
