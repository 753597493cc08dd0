// Matching wedges and vertices by position: sort and sweep.
//
// Every wedge or vertex becomes a record carrying the mean of its coordinates; the records are
// sorted by that mean and each is compared only with its successors while their means stay within
// the tolerance. A difference of at most t on every axis (or a Euclidean distance of at most t)
// implies a difference of the means of at most t, so in exact arithmetic no match lies outside the
// window; a pair at the very limit may be lost to the rounding of the means.
//
// The sort key is the mean's bit pattern mapped to a monotone unsigned integer, then the index: a
// total order, so the result does not depend on the sort algorithm or the thread count, and NaN
// means (sorted after +infinity) cannot break the comparison the way a NaN in a float comparator
// would. A NaN difference of means closes the window.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "core/RadixSort.h"
#include "core/UninitializedVector.h"
#include "core/Utilities.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

constexpr uint32_t kChunkSize = 16384;

struct PositionSortRecord {
  uint32_t index;  // wedge or vertex
  float mean;
  float x, y, z;
};

inline float MeanCoordinate(const MeshvaneVector3<float>& p) { return ((p.x + p.y) + p.z) / 3.0f; }

// Orders floats as numbers: negatives below positives, -0 just below +0, every NaN above +inf.
// The mapping is one-to-one apart from NaN payloads, so the mean is read back from the key.
inline uint32_t MonotoneKey(float value) {
  if (std::isnan(value)) return 0xffffffffu;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

inline float FromMonotoneKey(uint32_t key) {
  const uint32_t bits = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Runs body(begin, end) over [0, count) in chunks, in parallel.
template <class Body>
void ForEachChunk(uint32_t count, Body&& body) {
  const uint32_t chunks = (count + kChunkSize - 1) / kChunkSize;
  if (chunks <= 1) {
    body(0u, count);
    return;
  }
  ParallelFor(0, chunks, 1, [&](size_t c) {
    const uint32_t begin = static_cast<uint32_t>(c) * kChunkSize;
    body(begin, std::min(count, begin + kChunkSize));
  });
}

// The records of the given indices (all of [0, count) when `indices` is null) sorted by mean,
// ties by index. Only 8-byte keys (mean key, index) are sorted; the positions are gathered into
// sorted order afterwards, which moves far less memory than sorting whole records.
template <class PositionOf>
void MakeSortedRecords(const uint32_t* indices, uint32_t count, PositionOf&& positionOf,
                       UninitializedVector<PositionSortRecord>& records) {
  UninitializedVector<uint64_t> keys(count);
  ForEachChunk(count, [&](uint32_t begin, uint32_t end) {
    for (uint32_t i = begin; i < end; ++i) {
      const uint32_t index = indices ? indices[i] : i;
      keys[i] = (static_cast<uint64_t>(MonotoneKey(MeanCoordinate(positionOf(index)))) << 32) | index;
    }
  });
  // Keys are made in index order, so a stable sort by the mean keeps ties in index order.
  StableSortByUpperHalf(keys);
  records.resize(count);
  ForEachChunk(count, [&](uint32_t begin, uint32_t end) {
    for (uint32_t s = begin; s < end; ++s) {
      const uint32_t index = static_cast<uint32_t>(keys[s]);
      const MeshvaneVector3<float>& p = positionOf(index);
      records[s] = PositionSortRecord{index, FromMonotoneKey(static_cast<uint32_t>(keys[s] >> 32)), p.x, p.y, p.z};
    }
  });
}

// True while record b (sorted after a) may still match a: the difference of the means is within
// the window. NaN fails, which ends the scan.
inline bool WithinWindow(const PositionSortRecord& a, const PositionSortRecord& b, float window) {
  return b.mean - a.mean <= window;
}

inline bool WedgesMatch(const PositionSortRecord& a, const PositionSortRecord& b, float tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The vertex test: exact equality for a distance of 0 or less, else squared distance within the
// squared distance, summed as ((dx*dx + dy*dy) + dz*dz).
inline bool VerticesMatch(const PositionSortRecord& a, const PositionSortRecord& b, float distance) {
  if (distance <= 0.0f) return a.x == b.x && a.y == b.y && a.z == b.z;
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return (dx * dx + dy * dy) + dz * dz <= distance * distance;
}

void MakeWedgeRecords(const MeshvaneMesh& mesh, UninitializedVector<PositionSortRecord>& records) {
  const uint32_t* wedges = mesh.WedgeIndices.data();
  const MeshvaneVector3<float>* positions = mesh.VertexPositions.data();
  MakeSortedRecords(nullptr, mesh.GetWedgeCount(),
                    [&](uint32_t w) -> const MeshvaneVector3<float>& { return positions[wedges[w]]; }, records);
}

// One record per vertex, or per candidate vertex below the vertex count when a non-empty set is
// given. The sort fixes the order, so the candidates may come in any order.
void MakeVertexRecords(const MeshvaneMesh& mesh, const IndexSet* candidateVertices,
                       UninitializedVector<PositionSortRecord>& records) {
  const uint32_t vertexCount = mesh.GetVertexCount();
  const MeshvaneVector3<float>* positions = mesh.VertexPositions.data();
  auto positionOf = [&](uint32_t v) -> const MeshvaneVector3<float>& { return positions[v]; };
  if (candidateVertices && !candidateVertices->Empty()) {
    std::vector<uint32_t> candidates;
    candidates.reserve(candidateVertices->Size());
    for (const uint32_t v : *candidateVertices) {
      if (v < vertexCount) candidates.push_back(v);
    }
    MakeSortedRecords(candidates.data(), static_cast<uint32_t>(candidates.size()), positionOf, records);
    return;
  }
  MakeSortedRecords(nullptr, vertexCount, positionOf, records);
}

// The inverse of the sort: the sorted position of every wedge.
void MakeSortedPositions(const UninitializedVector<PositionSortRecord>& records,
                         UninitializedVector<uint32_t>& sortedPosition) {
  sortedPosition.resize(records.size());
  ForEachChunk(static_cast<uint32_t>(records.size()), [&](uint32_t begin, uint32_t end) {
    for (uint32_t s = begin; s < end; ++s) sortedPosition[records[s].index] = s;
  });
}

// Calls pair(i, j) for every passing pair of sorted records i < j, in sweep order.
template <class Test, class Pair>
void Sweep(const UninitializedVector<PositionSortRecord>& records, float window, Test&& test, Pair&& pair) {
  const size_t count = records.size();
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count && WithinWindow(records[i], records[j], window); ++j) {
      if (test(records[i], records[j])) pair(i, j);
    }
  }
}

// Appends the wedges matching sorted record s that lie before it in sorted order: nearest first
// when `nearestFirst`, else in ascending sorted order. The window test is the forward sweep's
// test seen from the later record, so both directions find exactly the same pairs.
inline void AddEarlierMatches(const UninitializedVector<PositionSortRecord>& records, uint32_t s, float tolerance,
                              bool nearestFirst, std::vector<uint32_t>& out) {
  const size_t first = out.size();
  for (uint32_t j = s; j > 0 && WithinWindow(records[j - 1], records[s], tolerance); --j) {
    if (WedgesMatch(records[s], records[j - 1], tolerance)) out.push_back(records[j - 1].index);
  }
  if (!nearestFirst) std::reverse(out.begin() + first, out.end());
}

inline void AddLaterMatches(const UninitializedVector<PositionSortRecord>& records, uint32_t s, float tolerance,
                            std::vector<uint32_t>& out) {
  const uint32_t count = static_cast<uint32_t>(records.size());
  for (uint32_t j = s + 1; j < count && WithinWindow(records[s], records[j], tolerance); ++j) {
    if (WedgesMatch(records[s], records[j], tolerance)) out.push_back(records[j].index);
  }
}

// Records sorted by position and the inverse table, for the wedges of a mesh with valid indices.
void SortWedgesByPosition(const MeshvaneMesh& mesh, UninitializedVector<PositionSortRecord>& records,
                          UninitializedVector<uint32_t>& sortedPosition) {
  mesh.RequireValidIndices();
  MakeWedgeRecords(mesh, records);
  MakeSortedPositions(records, sortedPosition);
}

// Appends the matches of each wedge of [begin, end) to `values` and their number to `counts`
// (indexed from begin): earlier partners in ascending sorted order and then later ones, or, with
// `laterFirst`, later partners ascending and then earlier ones nearest first.
void CollectWedgeMatches(const UninitializedVector<PositionSortRecord>& records,
                         const UninitializedVector<uint32_t>& sortedPosition, uint32_t begin, uint32_t end,
                         float tolerance, bool laterFirst, std::vector<uint32_t>& values, uint32_t* counts) {
  for (uint32_t w = begin; w < end; ++w) {
    const size_t before = values.size();
    if (laterFirst) {
      AddLaterMatches(records, sortedPosition[w], tolerance, values);
      AddEarlierMatches(records, sortedPosition[w], tolerance, true, values);
    } else {
      AddEarlierMatches(records, sortedPosition[w], tolerance, false, values);
      AddLaterMatches(records, sortedPosition[w], tolerance, values);
    }
    counts[w - begin] = static_cast<uint32_t>(values.size() - before);
  }
}

}  // namespace

void MeshvaneMesh::GetWedgePairMap(WedgePairMap& wedgePairs, float tolerance) const {
  UninitializedVector<PositionSortRecord> records;
  UninitializedVector<uint32_t> sortedPosition;
  SortWedgesByPosition(*this, records, sortedPosition);
  const uint32_t wedgeCount = GetWedgeCount();

  // The sweep adds every passing pair in both directions, so each wedge ends up listing all its
  // partners in ascending sorted order: the earlier records reach it first, then its own
  // successors. The same lists come out, a whole key at a time, by collecting for each record
  // its earlier partners in ascending order and then its later ones. The lists are collected in
  // parallel over chunks of wedges (the records are shared read-only) and laid out as one run per
  // wedge in wedge order: the same map a single pass builds, with each key's values consecutive.
  const uint32_t chunkCount = (wedgeCount + kChunkSize - 1) / kChunkSize;
  std::vector<std::vector<uint32_t>> chunkPartners(chunkCount);
  UninitializedVector<uint32_t> partnerCounts(wedgeCount);
  ParallelFor(0, chunkCount, 1, [&](size_t c) {
    const uint32_t begin = static_cast<uint32_t>(c) * kChunkSize;
    const uint32_t end = std::min(wedgeCount, begin + kChunkSize);
    chunkPartners[c].reserve(static_cast<size_t>(end - begin) * 8);
    CollectWedgeMatches(records, sortedPosition, begin, end, tolerance, false, chunkPartners[c],
                        partnerCounts.data() + begin);
  });
  // Each chunk's lists are the consecutive runs of its consecutive keys: one copy per chunk.
  uint32_t* values = wedgePairs.AssignRuns(0, wedgeCount, partnerCounts.data());
  std::vector<uint64_t> chunkStart(chunkCount + 1, 0);
  for (uint32_t c = 0; c < chunkCount; ++c) chunkStart[c + 1] = chunkStart[c] + chunkPartners[c].size();
  ParallelFor(0, chunkCount, 1, [&](size_t c) {
    std::copy(chunkPartners[c].begin(), chunkPartners[c].end(), values + chunkStart[c]);
  });
}

void MeshvaneMesh::FindWedgesWithEqualPositions(PartitionedWedgePairMap& wedgePairs, float tolerance) const {
  UninitializedVector<PositionSortRecord> records;
  UninitializedVector<uint32_t> sortedPosition;
  SortWedgesByPosition(*this, records, sortedPosition);
  InitializeWorkPartition(wedgePairs, GetWedgeCount(), GetHardwareThreadCount());

  // Each job scans both ways from each wedge of its part (forward partners ascending, then
  // backward partners nearest first) and writes only its own part map; the records and the
  // inverse table are shared read-only.
  ParallelTaskGroup group;
  for (uint32_t p = 0; p < wedgePairs._partCount; ++p) {
    group.Run([&, p] {
      const uint32_t begin = p == 0 ? 0 : wedgePairs._partEnds[p - 1];
      const uint32_t end = wedgePairs._partEnds[p];
      std::vector<uint32_t> matches;
      std::vector<uint32_t> counts(end - begin);
      CollectWedgeMatches(records, sortedPosition, begin, end, tolerance, true, matches, counts.data());
      uint32_t* values = wedgePairs._partMaps[p].AssignRuns(begin, end - begin, counts.data());
      std::copy(matches.begin(), matches.end(), values);
    });
  }
  group.Wait();
}

void MeshvaneMesh::FindVertexPairsWithinDistance(IndexMultimap& pairs, float distance, bool addBothDirections,
                                                 const IndexSet* candidateVertices) const {
  UninitializedVector<PositionSortRecord> records;
  MakeVertexRecords(*this, candidateVertices, records);
  if (pairs.Empty()) pairs.ReserveKeyRange(0, GetVertexCount());
  Sweep(
      records, std::max(distance, 0.0f),
      [distance](const PositionSortRecord& a, const PositionSortRecord& b) { return VerticesMatch(a, b, distance); },
      [&](size_t i, size_t j) {
        pairs.Add(records[i].index, records[j].index);
        if (addBothDirections) pairs.Add(records[j].index, records[i].index);
      });
}

void MeshvaneMesh::FindFilteredVertexPairsWithinDistance(float distance, const IndexSet* candidateVertices,
                                                         const VertexPairVisitor& visitor) const {
  UninitializedVector<PositionSortRecord> records;
  MakeVertexRecords(*this, candidateVertices, records);
  Sweep(
      records, std::max(distance, 0.0f),
      [distance](const PositionSortRecord& a, const PositionSortRecord& b) { return VerticesMatch(a, b, distance); },
      [&](size_t i, size_t j) { visitor(records[i].index, records[j].index); });
}

}  // namespace Meshvane
