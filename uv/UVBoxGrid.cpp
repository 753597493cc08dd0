#include "uv/UVBoxGrid.h"

#include <algorithm>
#include <cmath>

namespace Meshvane {
namespace {

// Cell coordinates stay well inside 32 bits, and a box spanning more cells than this is listed
// apart instead of in every cell it covers.
constexpr double kLargestCellCoordinate = 1073741824.0;  // 2^30
constexpr int64_t kMostCellsPerBox = 256;
// Above this many cells the table is dropped on Reset rather than cleared slot by slot, so that
// many small lists after one large one do not each pay for the large one's table.
constexpr uint64_t kMostCellsKeptOnReset = 1024;

}  // namespace

void UVBoxGrid::Reset(double cellSize) {
  if (_cellHeads.Size() > kMostCellsKeptOnReset)
    _cellHeads = FlatHashMap<uint64_t, uint32_t, MixingHasher>();
  else
    _cellHeads.Clear();
  _nodes.clear();
  _wideEntries.clear();
  _allEntries.clear();
  _occupied = CellRange{0, 0, -1, -1};
  _usesCells = std::isfinite(cellSize) && cellSize > 0.0 && std::isfinite(1.0 / cellSize);
  _inverseCellSize = _usesCells ? 1.0 / cellSize : 0.0;
}

bool UVBoxGrid::GetCellRange(const MeshvaneBoundingBox<double>& box, CellRange& range) const {
  if (!_usesCells) return false;
  const double minX = box.min.x * _inverseCellSize, minY = box.min.y * _inverseCellSize;
  const double maxX = box.max.x * _inverseCellSize, maxY = box.max.y * _inverseCellSize;
  // Written so that NaN fails every test.
  if (!(minX <= maxX && minY <= maxY && minX >= -kLargestCellCoordinate && minY >= -kLargestCellCoordinate &&
        maxX <= kLargestCellCoordinate && maxY <= kLargestCellCoordinate)) {
    return false;
  }
  range = CellRange{static_cast<int64_t>(std::floor(minX)), static_cast<int64_t>(std::floor(minY)),
                    static_cast<int64_t>(std::floor(maxX)), static_cast<int64_t>(std::floor(maxY))};
  return true;
}

void UVBoxGrid::Insert(uint32_t index, const MeshvaneBoundingBox<double>& box) {
  _allEntries.push_back(index);
  if (index >= _stamps.size()) _stamps.resize(static_cast<size_t>(index) + 1, 0);
  CellRange range;
  if (!GetCellRange(box, range) || (range.maxX - range.minX + 1) * (range.maxY - range.minY + 1) > kMostCellsPerBox) {
    _wideEntries.push_back(index);
    return;
  }
  if (_occupied.minX > _occupied.maxX) {
    _occupied = range;
  } else {
    _occupied.minX = std::min(_occupied.minX, range.minX);
    _occupied.minY = std::min(_occupied.minY, range.minY);
    _occupied.maxX = std::max(_occupied.maxX, range.maxX);
    _occupied.maxY = std::max(_occupied.maxY, range.maxY);
  }
  for (int64_t y = range.minY; y <= range.maxY; ++y) {
    for (int64_t x = range.minX; x <= range.maxX; ++x) {
      uint32_t& head = _cellHeads[CellKey(x, y)];
      // Heads are stored plus one, so that the value-initialised 0 means an empty cell.
      _nodes.push_back(Node{index, head});
      head = static_cast<uint32_t>(_nodes.size());
    }
  }
}

void UVBoxGrid::Collect(uint32_t entry, std::vector<uint32_t>& entries) {
  if (_stamps[entry] == _query) return;
  _stamps[entry] = _query;
  entries.push_back(entry);
}

void UVBoxGrid::Query(const MeshvaneBoundingBox<double>& box, std::vector<uint32_t>& entries) {
  entries.clear();
  CellRange range;
  const bool inCells = GetCellRange(box, range);
  if (inCells) {
    range.minX = std::max(range.minX, _occupied.minX);
    range.minY = std::max(range.minY, _occupied.minY);
    range.maxX = std::min(range.maxX, _occupied.maxX);
    range.maxY = std::min(range.maxY, _occupied.maxY);
  }
  const int64_t cellCount = inCells && range.minX <= range.maxX && range.minY <= range.maxY
                                ? (range.maxX - range.minX + 1) * (range.maxY - range.minY + 1)
                                : 0;
  // Visiting more cells than there are entries costs more than listing them all.
  if (!inCells || cellCount > static_cast<int64_t>(_allEntries.size())) {
    entries = _allEntries;
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return;
  }
  if (++_query == 0) {
    std::fill(_stamps.begin(), _stamps.end(), 0u);
    _query = 1;
  }
  for (int64_t y = range.minY; y <= range.maxY && cellCount > 0; ++y) {
    for (int64_t x = range.minX; x <= range.maxX; ++x) {
      const uint32_t* head = _cellHeads.Find(CellKey(x, y));
      if (head == nullptr) continue;
      for (uint32_t node = *head; node != 0; node = _nodes[node - 1].next) Collect(_nodes[node - 1].entry, entries);
    }
  }
  for (const uint32_t entry : _wideEntries) Collect(entry, entries);
  std::sort(entries.begin(), entries.end());
}

}  // namespace Meshvane
