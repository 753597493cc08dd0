// A uniform grid over the boxes of a list of UV triangles, so that a box test against the list
// visits only the entries near the box instead of the whole list.
//
// The shell steps test a triangle against every face of a shell in list order and skip the faces
// whose boxes lie apart from the triangle's. A query returns, in ascending list order, every entry
// whose box may meet the query box (a superset of those that do: entries sharing a cell), so a
// caller that keeps its own box test over the returned entries visits exactly the entries the full
// scan would have tested, in the same order. Cells come from floor(coordinate / cell size), which
// is monotone, so two boxes that touch always share a cell.
//
// Boxes that cannot be put into cells (empty, not finite, or spanning very many cells) are kept in
// a list that every query returns; a query box that cannot be put into cells returns every entry.
#pragma once

#include <cstdint>
#include <vector>

#include "core/FlatHashTable.h"
#include "core/Hash.h"
#include "mesh/MeshGeometryTypes.h"

namespace Meshvane {

class UVBoxGrid {
 public:
  // Empties the grid and sets the cell side. A side that is not finite and positive makes every
  // query return every entry.
  void Reset(double cellSize);

  // Adds entry `index` with its box. Indices need not be dense; queries report them as given.
  void Insert(uint32_t index, const MeshvaneBoundingBox<double>& box);

  // The entries whose boxes may meet `box`, ascending and each once, into `entries` (replaced).
  void Query(const MeshvaneBoundingBox<double>& box, std::vector<uint32_t>& entries);

 private:
  struct CellRange {
    int64_t minX, minY, maxX, maxY;
  };
  struct Node {
    uint32_t entry;
    uint32_t next;
  };
  // False when the box cannot be put into cells (see above).
  bool GetCellRange(const MeshvaneBoundingBox<double>& box, CellRange& range) const;
  static uint64_t CellKey(int64_t x, int64_t y) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
  }
  void Collect(uint32_t entry, std::vector<uint32_t>& entries);

  double _inverseCellSize = 0.0;
  bool _usesCells = false;
  FlatHashMap<uint64_t, uint32_t, MixingHasher> _cellHeads;  // cell -> its first node
  std::vector<Node> _nodes;
  std::vector<uint32_t> _wideEntries;  // returned by every query
  std::vector<uint32_t> _allEntries;   // every entry, in insertion order
  CellRange _occupied{0, 0, -1, -1};   // the cells holding entries
  std::vector<uint32_t> _stamps;       // per entry: the last query that collected it
  uint32_t _query = 0;
};

}  // namespace Meshvane
