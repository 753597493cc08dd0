/*
 * Turns a mesh's flat wedge indices into offset tables that list, per vertex or per position, the
 * related wedges or vertices. Two of the builders feed (key, value) pairs to one counting sort,
 * while the vertex-to-wedge table goes through the shared incidence builder. The position grouping
 * first sorts and numbers the vertices, then carries those numbers over to the wedges. Wedges
 * after the last whole face are dropped throughout. Indices must be valid beforehand, as they are
 * used as array positions without a check.
 */
#include "mesh/VertexAdjacencyTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace Meshvane {
namespace {

// Counting sort of (key, value) pairs produced in value order, so each key's values keep it.
template <class ForEachPair>
OffsetTable BuildTable(uint32_t keyCount, ForEachPair forEachPair) {
  // The callback runs twice, once to count and once to place, so it must yield the same pairs in
  // the same order both times, with each key below keyCount.
  OffsetTable table;
  table.Offsets.assign(size_t(keyCount) + 1, 0);
  // Counting one slot up lets the running sum turn counts into starts. Keys 0, 2, 2 of three give
  // 0, 1, 0, 2 and then 0, 1, 1, 3, so key 1 is an empty run.
  forEachPair([&](uint32_t key, uint32_t) { ++table.Offsets[size_t(key) + 1]; });
  for (size_t k = 0; k < keyCount; ++k) table.Offsets[k + 1] += table.Offsets[k];
  table.Values.resize(table.Offsets[keyCount]);
  std::vector<uint32_t> cursor(table.Offsets.begin(), table.Offsets.end() - 1);
  forEachPair([&](uint32_t key, uint32_t value) { table.Values[cursor[key]++] = value; });
  return table;
}

// Equal floats get equal keys; -0 is folded onto 0 so both sort together.
uint32_t PositionKey(float value) {
  // The keys only bring equal values together; their order is not numeric, since negative floats
  // have the top bit set and sort after positive ones.
  if (value == 0.0f) return 0;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

OffsetTable BuildVertexWedgeTable(const MeshvaneMeshData& mesh) {
  OffsetTable table;
  // The count of skipped wedges is ignored because valid indices leave none.
  Meshvane::BuildVertexWedgeTable(mesh.WedgeIndices.data(), uint32_t(mesh.WedgeIndices.size()) / 3 * 3,
                                  uint32_t(mesh.VertexPositions.size()), table);
  return table;
}

OffsetTable BuildVertexNeighborTable(const MeshvaneMeshData& mesh) {
  const uint32_t vertexCount = uint32_t(mesh.VertexPositions.size());
  const uint32_t faceCount = uint32_t(mesh.WedgeIndices.size()) / 3;
  const uint32_t* indices = mesh.WedgeIndices.data();
  // Candidates first (two per wedge, in order), then duplicates dropped per vertex keeping the
  // first appearance.
  OffsetTable candidates = BuildTable(vertexCount, [&](auto&& add) {
    // With faces (0,1,2) and (0,2,3), vertex 0 collects 1, 2, 2, 3, which the second step reduces
    // to 1, 2, 3. A face that repeats a vertex makes it its own neighbour.
    for (uint32_t f = 0; f < faceCount; ++f) {
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t v = indices[3 * f + c];
        add(v, indices[3 * f + (c + 1) % 3]);
        add(v, indices[3 * f + (c + 2) % 3]);
      }
    }
  });
  OffsetTable table;
  table.Offsets.assign(size_t(vertexCount) + 1, 0);
  table.Values.reserve(candidates.Values.size());
  for (uint32_t v = 0; v < vertexCount; ++v) {
    // Limits the duplicate search to this vertex's own run.
    const size_t start = table.Values.size();
    for (uint32_t i = candidates.Begin(v); i < candidates.End(v); ++i) {
      const uint32_t n = candidates.Values[i];
      if (std::find(table.Values.begin() + std::ptrdiff_t(start), table.Values.end(), n) == table.Values.end())
        table.Values.push_back(n);
    }
    table.Offsets[size_t(v) + 1] = uint32_t(table.Values.size());
  }
  return table;
}

CoincidentWedgeTable BuildCoincidentWedgeTable(const MeshvaneMeshData& mesh) {
  const uint32_t vertexCount = uint32_t(mesh.VertexPositions.size());
  const uint32_t faceWedges = uint32_t(mesh.WedgeIndices.size()) / 3 * 3;
  const MeshvaneVector3<float>* positions = mesh.VertexPositions.data();

  // Vertices at one position form a group; a vertex with a NaN coordinate is a group of its own
  // and its wedges match nothing, not even each other.
  std::vector<uint32_t> order(vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v) order[v] = v;
  auto key = [&](uint32_t v) {
    const MeshvaneVector3<float>& p = positions[v];
    return std::make_tuple(PositionKey(p.x), PositionKey(p.y), PositionKey(p.z));
  };
  // Breaking ties by index makes the order, and so the group numbers, repeatable.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const auto ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a < b;
  });
  constexpr uint32_t kNoGroup = 0xffffffffu;
  std::vector<uint32_t> groupOfVertex(vertexCount, kNoGroup);
  uint32_t groupCount = 0;
  for (uint32_t i = 0; i < vertexCount; ++i) {
    const uint32_t v = order[i];
    const MeshvaneVector3<float>& p = positions[v];
    if (!(p == p)) continue;  // NaN
    // Equal positions have equal keys and sit side by side, so comparing with the previous vertex
    // is enough.
    if (i > 0 && groupOfVertex[order[i - 1]] != kNoGroup && positions[order[i - 1]] == p)
      groupOfVertex[v] = groupOfVertex[order[i - 1]];
    else
      groupOfVertex[v] = groupCount++;
  }

  CoincidentWedgeTable table;
  table.GroupOfWedge.assign(faceWedges, kNoGroup);
  uint32_t loneGroups = groupCount;
  for (uint32_t w = 0; w < faceWedges; ++w) {
    const uint32_t g = groupOfVertex[mesh.WedgeIndices[w]];
    // Lone ids continue after the shared ones. With 5 groups, two wedges on one NaN vertex get 5
    // and 6, and the final value is the number of keys.
    table.GroupOfWedge[w] = g != kNoGroup ? g : loneGroups++;
  }
  // A position that no face uses keeps its number and becomes an empty run.
  table.Groups = BuildTable(loneGroups, [&](auto&& add) {
    for (uint32_t w = 0; w < faceWedges; ++w) add(table.GroupOfWedge[w], w);
  });
  return table;
}

}  // namespace Meshvane
