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
// would. A NaN or infinite difference of means closes the window.
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Utilities.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

constexpr size_t kParallelSortMinimumCount = 500;

struct PositionSortRecord {
  uint64_t order;  // monotone key of the mean (high half), then the index (low half)
  uint32_t index;  // wedge or vertex
  float mean;
  float x, y, z;
};

inline float MeanCoordinate(const MeshvaneVector3<float>& p) { return ((p.x + p.y) + p.z) / 3.0f; }

// Orders floats as numbers: negatives below positives, -0 just below +0, every NaN above +inf.
inline uint32_t MonotoneKey(float value) {
  if (std::isnan(value)) return 0xffffffffu;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

inline PositionSortRecord MakeRecord(uint32_t index, const MeshvaneVector3<float>& p) {
  const float mean = MeanCoordinate(p);
  return PositionSortRecord{(static_cast<uint64_t>(MonotoneKey(mean)) << 32) | index, index, mean, p.x, p.y, p.z};
}

void SortRecords(std::vector<PositionSortRecord>& records) {
  auto less = [](const PositionSortRecord& a, const PositionSortRecord& b) { return a.order < b.order; };
  if (records.size() < kParallelSortMinimumCount) {
    std::sort(records.begin(), records.end(), less);
  } else {
    tbb::parallel_sort(records.begin(), records.end(), less);
  }
}

// True while record b (sorted after a) may still match a: the difference of the means is within
// the window. NaN fails, which ends the sweep of a.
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

// Wedge records read VertexPositions through WedgeIndices; an index out of range would read
// outside the array, so it stops here as a broken precondition.
void RequireValidIndices(const MeshvaneMesh& mesh) {
  if (!mesh.IsValidWithFlags(IsValidFlags::CheckIndices)) {
    RaiseFatalError(0, "IsValidWithFlags(IsValidFlags::CheckIndices)");
  }
}

void MakeWedgeRecords(const MeshvaneMesh& mesh, std::vector<PositionSortRecord>& records) {
  const uint32_t wedgeCount = mesh.GetWedgeCount();
  records.resize(wedgeCount);
  const uint32_t* wedges = mesh.WedgeIndices.data();
  const MeshvaneVector3<float>* positions = mesh.VertexPositions.data();
  PositionSortRecord* out = records.data();
  // Chunked so each job writes a slice of its own.
  const uint32_t chunk = 16384;
  ParallelFor(0, (wedgeCount + chunk - 1) / chunk, 1, [&](size_t c) {
    const uint32_t begin = static_cast<uint32_t>(c) * chunk;
    const uint32_t end = std::min(wedgeCount, begin + chunk);
    for (uint32_t w = begin; w < end; ++w) out[w] = MakeRecord(w, positions[wedges[w]]);
  });
}

// One record per vertex, or per candidate vertex below the vertex count when a non-empty set is
// given. The sort fixes the order, so the candidates may come in any order.
void MakeVertexRecords(const MeshvaneMesh& mesh, const IndexSet* candidateVertices,
                       std::vector<PositionSortRecord>& records) {
  const uint32_t vertexCount = mesh.GetVertexCount();
  const MeshvaneVector3<float>* positions = mesh.VertexPositions.data();
  records.clear();
  if (candidateVertices && !candidateVertices->Empty()) {
    records.reserve(candidateVertices->Size());
    for (const uint32_t v : *candidateVertices) {
      if (v < vertexCount) records.push_back(MakeRecord(v, positions[v]));
    }
    return;
  }
  records.resize(vertexCount);
  PositionSortRecord* out = records.data();
  ParallelFor(0, vertexCount, 1, [&](size_t v) { out[v] = MakeRecord(static_cast<uint32_t>(v), positions[v]); });
}

// Calls pair(i, j) for every passing pair of sorted records i < j, in sweep order.
template <class Test, class Pair>
void Sweep(const std::vector<PositionSortRecord>& records, float window, Test&& test, Pair&& pair) {
  const size_t count = records.size();
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count && WithinWindow(records[i], records[j], window); ++j) {
      if (test(records[i], records[j])) pair(i, j);
    }
  }
}

}  // namespace

void MeshvaneMesh::GetWedgePairMap(WedgePairMap& wedgePairs, float tolerance) const {
  RequireValidIndices(*this);
  const uint32_t wedgeCount = GetWedgeCount();
  wedgePairs.Clear();
  std::vector<PositionSortRecord> records;
  MakeWedgeRecords(*this, records);
  SortRecords(records);

  auto test = [tolerance](const PositionSortRecord& a, const PositionSortRecord& b) {
    return WedgesMatch(a, b, tolerance);
  };
  // Two sweeps instead of a stored pair list: the first counts every wedge's partners, the second
  // writes them. Appending both directions in sweep order lists every wedge's partners in
  // ascending sorted order: the earlier records reach it first, then its own successors.
  std::vector<uint32_t> offsets(static_cast<size_t>(wedgeCount) + 1, 0);
  Sweep(records, tolerance, test, [&](size_t i, size_t j) {
    ++offsets[records[i].index + 1];
    ++offsets[records[j].index + 1];
  });
  for (uint32_t w = 0; w < wedgeCount; ++w) offsets[w + 1] += offsets[w];
  std::vector<uint32_t> partners(offsets[wedgeCount]);
  std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
  Sweep(records, tolerance, test, [&](size_t i, size_t j) {
    const uint32_t a = records[i].index, b = records[j].index;
    partners[cursor[a]++] = b;
    partners[cursor[b]++] = a;
  });

  wedgePairs.Reserve(wedgeCount, partners.size());
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    wedgePairs.AddRun(w, partners.data() + offsets[w], offsets[w + 1] - offsets[w]);
  }
}

void MeshvaneMesh::FindWedgesWithEqualPositions(PartitionedWedgePairMap& wedgePairs, float tolerance) const {
  RequireValidIndices(*this);
  const uint32_t wedgeCount = GetWedgeCount();
  std::vector<PositionSortRecord> records;
  MakeWedgeRecords(*this, records);
  SortRecords(records);
  std::vector<uint32_t> sortedPosition(wedgeCount);
  for (uint32_t s = 0; s < wedgeCount; ++s) sortedPosition[records[s].index] = s;

  InitializeWorkPartition(wedgePairs, wedgeCount, GetHardwareThreadCount());

  // Each job scans both ways from each wedge of its part and writes only its own part map; the
  // records and the inverse table are shared read-only.
  ParallelTaskGroup group;
  for (uint32_t p = 0; p < wedgePairs._partCount; ++p) {
    group.Run([&, p] {
      const uint32_t begin = p == 0 ? 0 : wedgePairs._partEnds[p - 1];
      const uint32_t end = wedgePairs._partEnds[p];
      IndexMultimap& map = wedgePairs._partMaps[p];
      map.ReserveKeyRange(begin, end);
      std::vector<uint32_t> matches;
      std::vector<uint32_t> run;
      run.reserve(static_cast<size_t>(end - begin) * 2);
      // Collect the part's values first, then add them key by key as runs.
      std::vector<uint32_t> runStart(static_cast<size_t>(end - begin) + 1, 0);
      for (uint32_t w = begin; w < end; ++w) {
        const uint32_t s = sortedPosition[w];
        const PositionSortRecord& record = records[s];
        for (uint32_t j = s + 1; j < wedgeCount && WithinWindow(record, records[j], tolerance); ++j) {
          if (WedgesMatch(record, records[j], tolerance)) run.push_back(records[j].index);
        }
        for (uint32_t j = s; j > 0 && WithinWindow(records[j - 1], record, tolerance); --j) {
          if (WedgesMatch(record, records[j - 1], tolerance)) run.push_back(records[j - 1].index);
        }
        runStart[w - begin + 1] = static_cast<uint32_t>(run.size());
      }
      map.ReserveEntries(run.size());
      for (uint32_t w = begin; w < end; ++w) {
        map.AddRun(w, run.data() + runStart[w - begin], runStart[w - begin + 1] - runStart[w - begin]);
      }
    });
  }
  group.Wait();
}

void MeshvaneMesh::FindVertexPairsWithinDistance(IndexMultimap& pairs, float distance, bool addBothDirections,
                                                 const IndexSet* candidateVertices) const {
  std::vector<PositionSortRecord> records;
  MakeVertexRecords(*this, candidateVertices, records);
  SortRecords(records);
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
  std::vector<PositionSortRecord> records;
  MakeVertexRecords(*this, candidateVertices, records);
  SortRecords(records);
  Sweep(
      records, std::max(distance, 0.0f),
      [distance](const PositionSortRecord& a, const PositionSortRecord& b) { return VerticesMatch(a, b, distance); },
      [&](size_t i, size_t j) { visitor(records[i].index, records[j].index); });
}

}  // namespace Meshvane
