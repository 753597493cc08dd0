// Matching wedges and vertices by position: the sort and sweep of core/PositionSweep.h over the
// mesh's float positions.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Parallel.h"
#include "core/PositionSweep.h"
#include "core/UninitializedVector.h"
#include "core/Utilities.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

using position_sweep::ForEachChunk;
using position_sweep::kChunkSize;
using PositionRecord = PositionSortRecord<float>;
using PositionRecords = UninitializedVector<PositionRecord>;

// The vertex test: exact equality for a distance of 0 or less, else squared distance within the
// squared distance, summed as ((dx*dx + dy*dy) + dz*dz).
inline bool VerticesMatch(const PositionRecord& a, const PositionRecord& b, float distance) {
  if (distance <= 0.0f) return a.x == b.x && a.y == b.y && a.z == b.z;
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return (dx * dx + dy * dy) + dz * dz <= distance * distance;
}

void MakeWedgeRecords(const MeshvaneMesh& mesh, PositionRecords& records) {
  const uint32_t* wedges = mesh.WedgeIndices.data();
  const MeshvaneVector3<float>* positions = mesh.VertexPositions.data();
  SortByMeanCoordinate<float>(
      nullptr, mesh.GetWedgeCount(),
      [&](uint32_t w) -> const MeshvaneVector3<float>& { return positions[wedges[w]]; }, records);
}

// One record per vertex, or per candidate vertex below the vertex count when a non-empty set is
// given. The set iterates in hash order; the candidates are put in ascending order so that equal
// means, too, sort by vertex index, as they do without candidates.
void MakeVertexRecords(const MeshvaneMesh& mesh, const IndexSet* candidateVertices, PositionRecords& records) {
  const uint32_t vertexCount = mesh.GetVertexCount();
  const MeshvaneVector3<float>* positions = mesh.VertexPositions.data();
  auto positionOf = [&](uint32_t v) -> const MeshvaneVector3<float>& { return positions[v]; };
  if (candidateVertices && !candidateVertices->Empty()) {
    std::vector<uint32_t> candidates;
    candidates.reserve(candidateVertices->Size());
    for (const uint32_t v : *candidateVertices) {
      if (v < vertexCount) candidates.push_back(v);
    }
    std::sort(candidates.begin(), candidates.end());
    SortByMeanCoordinate<float>(candidates.data(), static_cast<uint32_t>(candidates.size()), positionOf, records);
    return;
  }
  SortByMeanCoordinate<float>(nullptr, vertexCount, positionOf, records);
}

// The inverse of the sort: the sorted position of every wedge.
void MakeSortedPositions(const PositionRecords& records, UninitializedVector<uint32_t>& sortedPosition) {
  sortedPosition.resize(records.size());
  ForEachChunk(static_cast<uint32_t>(records.size()), [&](uint32_t begin, uint32_t end) {
    for (uint32_t s = begin; s < end; ++s) sortedPosition[records[s].index] = s;
  });
}

// Appends the wedges matching sorted record s that lie before it in sorted order: nearest first
// when `nearestFirst`, else in ascending sorted order. The window test is the forward sweep's
// test seen from the later record, so both directions find exactly the same pairs.
inline void AddEarlierMatches(const PositionRecords& records, uint32_t s, float tolerance,
                              bool nearestFirst, std::vector<uint32_t>& out) {
  const size_t first = out.size();
  for (uint32_t j = s; j > 0 && WithinWindow(records[j - 1], records[s], tolerance); --j) {
    if (WithinTolerance(records[s], records[j - 1], tolerance)) out.push_back(records[j - 1].index);
  }
  if (!nearestFirst) std::reverse(out.begin() + first, out.end());
}

inline void AddLaterMatches(const PositionRecords& records, uint32_t s, float tolerance,
                            std::vector<uint32_t>& out) {
  const uint32_t count = static_cast<uint32_t>(records.size());
  for (uint32_t j = s + 1; j < count && WithinWindow(records[s], records[j], tolerance); ++j) {
    if (WithinTolerance(records[s], records[j], tolerance)) out.push_back(records[j].index);
  }
}

// Records sorted by position and the inverse table, for the wedges of a mesh with valid indices.
void SortWedgesByPosition(const MeshvaneMesh& mesh, PositionRecords& records,
                          UninitializedVector<uint32_t>& sortedPosition) {
  mesh.RequireValidIndices();
  MakeWedgeRecords(mesh, records);
  MakeSortedPositions(records, sortedPosition);
}

// Appends the matches of each wedge of [begin, end) to `values` and their number to `counts`
// (indexed from begin): earlier partners in ascending sorted order and then later ones, or, with
// `laterFirst`, later partners ascending and then earlier ones nearest first.
void CollectWedgeMatches(const PositionRecords& records,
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
  PositionRecords records;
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
  PositionRecords records;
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
  PositionRecords records;
  MakeVertexRecords(*this, candidateVertices, records);
  if (pairs.Empty()) pairs.ReserveKeyRange(0, GetVertexCount());
  SweepSortedPositions(
      records, std::max(distance, 0.0f),
      [distance](const PositionRecord& a, const PositionRecord& b) { return VerticesMatch(a, b, distance); },
      [&](size_t i, size_t j) {
        pairs.Add(records[i].index, records[j].index);
        if (addBothDirections) pairs.Add(records[j].index, records[i].index);
      });
}

void MeshvaneMesh::FindFilteredVertexPairsWithinDistance(float distance, const IndexSet* candidateVertices,
                                                         const VertexPairVisitor& visitor) const {
  PositionRecords records;
  MakeVertexRecords(*this, candidateVertices, records);
  SweepSortedPositions(
      records, std::max(distance, 0.0f),
      [distance](const PositionRecord& a, const PositionRecord& b) { return VerticesMatch(a, b, distance); },
      [&](size_t i, size_t j) { visitor(records[i].index, records[j].index); });
}

}  // namespace Meshvane
