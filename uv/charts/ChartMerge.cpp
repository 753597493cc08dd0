/*
 * Reduces the number of charts by greedily joining neighbours, as long as each union can be laid
 * flat and the stretch of the whole atlas stays within the threshold. MergeChartsToLimit sorts the
 * charts into slots, links neighbouring slots and runs a heap-driven loop over them. Each round
 * takes one chart, tries its neighbours by closeness of mean normal, and for each builds the
 * union, flattens it, checks it and commits the first that passes. Slot numbers stay fixed
 * throughout, because neighbour lists, normals and heap entries all refer to charts by slot; an
 * absorbed chart leaves a null slot.
 */
#include "uv/charts/ChartMerge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "uv/charts/ChartPartitionEngine.h"
#include "uv/charts/ChartStretch.h"
#include "uv/charts/LabelHeap.h"

namespace Meshvane {
namespace {

// At or above this threshold (a maximum stretch of 0.95 or more) a merged chart whose embedding
// folds may still be laid out with a circular boundary.
constexpr float kBarycentricFallbackThreshold = 19.999996f;
// Merges are limited to unions of at most max(mesh faces, this many) faces.
constexpr uint64_t kMergedFaceFloor = 150000;

// The key grows as the face count shrinks: 10 faces give -12, stored as 4294967284, and 100 faces
// give -102, stored as 4294967194.
uint32_t MergePriority(const MeshChart& chart) { return static_cast<uint32_t>(-int64_t(chart.faces.size()) - 2); }

// Whether the vertices of the list (each at most once) are connected through the chart's rings.
bool IsConnectedVertexSet(const MeshChart& chart, const std::vector<uint32_t>& list) {
  if (list.empty()) return true;
  // A mark means both in the list and not yet reached. It is cleared when the vertex is queued, so
  // no vertex is counted twice and the count can be compared with the list size.
  std::vector<uint8_t> waiting(chart.vertices.size(), 0);
  for (const uint32_t v : list) waiting[v] = 1;
  std::vector<uint32_t> queue{list.front()};
  waiting[list.front()] = 0;
  size_t reached = 1;
  for (size_t head = 0; head < queue.size(); ++head) {
    for (const uint32_t w : chart.vertices[queue[head]].ring) {
      if (!waiting[w]) continue;
      waiting[w] = 0;
      queue.push_back(w);
      ++reached;
    }
  }
  return reached == list.size();
}

// The merged numbering: b's vertices keep theirs, a's boundary vertices that meet exactly one
// unmatched boundary vertex of b (same mesh vertex) take that one, a's other vertices follow.
// False when a boundary vertex of a meets several of b's, or one already matched.
bool MatchSharedBoundary(const MeshChart& a, const MeshChart& b, std::vector<uint32_t>& vertexMap,
                         std::vector<uint32_t>& matchedA, std::vector<uint32_t>& matchedB, uint32_t& vertexCount) {
  // Sorted by mesh vertex so that each boundary vertex of a finds its partners by binary search.
  // The comparison below looks at the mesh vertex alone, so the 0 in the search key plays no part.
  std::vector<std::pair<uint32_t, uint32_t>> boundaryB;
  for (const ChartVertex& v : b.vertices) {
    if (v.isBoundary) boundaryB.emplace_back(v.originalVertex, v.index);
  }
  std::sort(boundaryB.begin(), boundaryB.end());
  std::vector<uint8_t> taken(b.vertices.size(), 0);
  vertexMap.assign(a.vertices.size(), kChartNone);
  vertexCount = static_cast<uint32_t>(b.vertices.size());
  for (const ChartVertex& v : a.vertices) {
    if (v.isBoundary) {
      const auto range = std::equal_range(boundaryB.begin(), boundaryB.end(), std::make_pair(v.originalVertex, 0u),
                                          [](const auto& x, const auto& y) { return x.first < y.first; });
      if (range.first != range.second) {
        // The same mesh vertex can occur several times on one chart's boundary, for instance on
        // both sides of a cut. Which copies belong together is then ambiguous, so the whole match
        // is given up.
        if (range.second - range.first != 1 || taken[range.first->second]) return false;
        const uint32_t match = range.first->second;
        taken[match] = 1;
        vertexMap[v.index] = match;
        matchedA.push_back(v.index);
        matchedB.push_back(match);
        continue;
      }
    }
    // With 5 vertices in b and 4 in a, 2 of them matched, the other two of a become 5 and 6 and
    // the count ends at 7.
    vertexMap[v.index] = vertexCount++;
  }
  return true;
}

// Builds just the vertices, faces and areas of the union; the caller still has to run
// BuildTopology. The faces of b keep their indices and those of a follow them, matching the vertex
// numbering of MatchSharedBoundary.
std::unique_ptr<MeshChart> MakeMergedChart(const MeshChart& a, const MeshChart& b, const std::vector<uint32_t>& vertexMap,
                                           uint32_t vertexCount) {
  auto merged = std::make_unique<MeshChart>(a.base, a.progress, a.engine);
  merged->isMerged = true;
  merged->isLevelled = true;
  merged->meshDiagonal = a.meshDiagonal;
  merged->vertices.resize(vertexCount);
  merged->faces.resize(a.faces.size() + b.faces.size());
  // The old (u, v) are not carried over: the two charts were laid out separately, and the union
  // gets a layout of its own.
  auto copyVertex = [&](const ChartVertex& from, uint32_t index) {
    ChartVertex& to = merged->vertices[index];
    to.index = index;
    to.sourceVertex = index;
    to.originalVertex = from.originalVertex;
    to.tag = from.tag;
  };
  for (const ChartVertex& v : b.vertices) copyVertex(v, v.index);
  for (const ChartVertex& v : a.vertices) {
    // A mapped index below b's vertex count is a matched vertex, which b has already filled in.
    if (vertexMap[v.index] >= b.vertices.size()) copyVertex(v, vertexMap[v.index]);
  }
  const uint32_t offset = static_cast<uint32_t>(b.faces.size());
  for (const ChartFace& from : b.faces) {
    ChartFace& to = merged->faces[from.index];
    to.index = to.parentFace = from.index;
    to.originalFace = from.originalFace;
    for (int k = 0; k < 3; ++k) to.vertex[k] = from.vertex[k];
  }
  for (const ChartFace& from : a.faces) {
    ChartFace& to = merged->faces[offset + from.index];
    to.index = to.parentFace = offset + from.index;
    to.originalFace = from.originalFace;
    for (int k = 0; k < 3; ++k) to.vertex[k] = vertexMap[from.vertex[k]];
  }
  merged->surfaceArea = merged->SurfaceAreaSum();
  merged->referenceStretchSum = merged->surfaceArea;
  return merged;
}

// The working state of one merge call, one entry per slot of the sorted list.
struct MergeState {
  // The heap is given pointers into entries, so that vector must not be resized once the first
  // entry is pushed. The slots belong to MergeChartsToLimit and are changed in place. A zero in
  // alive means the chart found no partner and is no longer offered to others.
  std::vector<MeshChart*>& slots;
  const ChartBaseMesh& base;
  ChartProgressReporter& progress;
  std::vector<MergeHeapEntry> entries;
  std::vector<MeshvaneVector3<float>> normals;
  std::vector<uint8_t> alive;
  MergeHeap heap;
};

// The merged chart is accepted when the atlas of every other chart and it stays within the
// threshold once it is optimised. The merged chart has one owner, the caller: a failure here is
// returned without releasing it.
HRESULT CheckAtlasStretchWithMerge(const MergeState& state, uint32_t slotA, uint32_t slotB, MeshChart& merged,
                                   bool& accept) {
  accept = false;
  HRESULT result = merged.OptimizeChartStretch();
  if (!Failed(result) && merged.engine && merged.engine->mergeStretchCheckHook) {
    result = merged.engine->mergeStretchCheckHook(merged);
  }
  if (Failed(result)) return result;
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<MeshChart*> list;
    list.reserve(state.slots.size());
    for (uint32_t t = 0; t < state.slots.size(); ++t) {
      // The two charts being replaced are left out, since the merged chart stands in for both;
      // slots emptied by earlier merges are skipped.
      if (state.slots[t] && t != slotA && t != slotB) list.push_back(state.slots[t]);
    }
    list.push_back(&merged);
    // The small tolerance keeps rounding from rejecting a merge that sits on the limit: at a
    // threshold of 2.0 an average of 2.000005 still passes.
    accept = state.base.stretchThreshold >= AtlasAverageStretch(list) - 1e-5f;
    return S_OK;
  });
}

// Lays the merged chart out by its landmark embedding and decides whether the layout is usable:
// no boundary self-intersection and no fold left after the repair, or, at high thresholds, a
// circular-boundary layout that succeeds.
HRESULT FlattenMergedChart(MeshChart& merged, float threshold, bool& usable) {
  usable = false;
  merged.ComputeEdgeLengths();
  HRESULT result = merged.FlattenByLandmarkEmbedding();
  if (Failed(result)) return result;
  bool intersects = false;
  result = merged.HasBoundarySelfIntersection(intersects);
  if (Failed(result)) return result;
  // The fold repair is tried only on a layout whose boundary does not cross itself. Either
  // problem, a crossing boundary or folds that remain, leads on to the circular layout below.
  if (!intersects) {
    result = merged.RepairFoldedFaces(usable);
    if (Failed(result) || usable) return result;
  }
  if (threshold >= kBarycentricFallbackThreshold) {
    bool failed = true;
    result = merged.FlattenBarycentric(failed);
    if (Failed(result)) return result;
    usable = !failed;
  }
  return S_OK;
}

// Replaces a (slot i) and b (slot s) by the merged chart in slot i.
HRESULT CommitMerge(MergeState& state, uint32_t i, uint32_t s, std::unique_ptr<MeshChart>& merged) {
  // Relinks the neighbours before either old chart is released. With i = 5 and s = 3, a
  // neighbour's list {3, 7} becomes {7, 5}; one that already held 5 does not get it twice. If
  // memory runs out here, the slots still own both old charts and the caller still owns the merged
  // one.
  for (const uint32_t t : merged->neighbourCharts) {
    MeshChart* c = state.slots[t];
    if (!c) continue;
    std::erase(c->neighbourCharts, s);
    if (!AddUniqueIndex(c->neighbourCharts, i)) return E_OUTOFMEMORY;
  }
  DeleteChartUnlessRetained(state.slots[s]);
  state.slots[s] = nullptr;
  // This may free the chart that TryMergeWithNeighbour refers to as a, so that method must not
  // touch a or its neighbour list after the commit.
  DeleteChartUnlessRetained(state.slots[i]);
  state.slots[i] = merged.release();
  // Later rounds rank neighbours by this normal, so it has to describe the union.
  state.normals[i] = ChartMeanNormal(*state.slots[i]);
  return S_OK;
}

// Tries the neighbours of slot i in turn and commits the first union that passes every test. A
// union that cannot be built, laid out or accepted moves the search on to the next neighbour,
// while errors outside the acceptance check end the whole merge.
HRESULT TryMergeWithNeighbour(MergeState& state, uint32_t i, bool& merged) {
  merged = false;
  MeshChart& a = *state.slots[i];
  std::vector<uint32_t>& neighbours = a.neighbourCharts;
  if (neighbours.empty()) return S_OK;

  // Closest mean normal first; positions of absorbed charts stay where they are.
  std::vector<float> dots(neighbours.size(), 0.0f);
  for (size_t k = 0; k < neighbours.size(); ++k) {
    if (state.slots[neighbours[k]]) dots[k] = state.normals[neighbours[k]].Dot(state.normals[i]);
  }
  // The list is a reference into the chart, so the new order stays with it. Dots of 0.2, an
  // absorbed chart and 0.9 end as 0.9, the absorbed chart and 0.2.
  for (size_t k = 0; k < neighbours.size(); ++k) {
    if (!state.slots[neighbours[k]]) continue;
    for (size_t m = k + 1; m < neighbours.size(); ++m) {
      if (!state.slots[neighbours[m]]) continue;
      if (dots[m] > dots[k]) {
        std::swap(neighbours[k], neighbours[m]);
        std::swap(dots[k], dots[m]);
      }
    }
  }

  // A mesh of 40000 faces gets the floor of 150000, which no union of its charts can exceed; the
  // limit matters only where the mesh is larger than the floor and then equals its face count,
  // rounded to float.
  const uint64_t faceLimit =
      std::max<uint64_t>(static_cast<uint64_t>(static_cast<float>(state.base.faceCount)), kMergedFaceFloor);
  const float threshold = state.base.stretchThreshold;
  for (size_t k = 0; k < neighbours.size(); ++k) {
    const uint32_t s = neighbours[k];
    MeshChart* b = state.slots[s];
    if (state.alive[s] != 1 || !b || b->surfaceArea == 0.0f || a.faces.size() + b->faces.size() > faceLimit) continue;
    std::unique_ptr<MeshChart> candidate;
    HRESULT result = BuildMergedChart(a, i, *b, s, candidate);
    if (Failed(result)) return result;
    if (!candidate) continue;
    bool usable = false;
    result = FlattenMergedChart(*candidate, threshold, usable);
    if (Failed(result)) return result;
    if (!usable) continue;
    bool accept = false;
    result = CheckAtlasStretchWithMerge(state, i, s, *candidate, accept);
    // A failed check rejects this candidate only; the search goes on.
    if (Failed(result) || !accept) continue;
    result = CommitMerge(state, i, s, candidate);
    if (Failed(result)) return result;
    merged = true;
    return S_OK;
  }
  // No neighbour fitted. The chart stays in its slot and so in the result, but it is not queued
  // again and other charts now pass it over.
  state.alive[i] = 0;
  return S_OK;
}

HRESULT MergeSmallCharts(MergeState& state, uint64_t limit) {
  const uint32_t count = static_cast<uint32_t>(state.slots.size());
  // Each merge removes one chart, so 10 charts with a limit of 4 allow 6 merges. A limit of zero,
  // or one not below the chart count, leaves the number of merges practically unbounded.
  uint64_t remaining = limit != 0 && limit < count ? count - limit : UINT64_MAX;
  state.entries.assign(count, MergeHeapEntry());
  state.normals.assign(count, MeshvaneVector3<float>(0.0f, 0.0f, 0.0f));
  state.alive.assign(count, 1);
  if (!state.heap.Reserve(count)) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    const MeshChart& chart = *state.slots[i];
    state.normals[i] = ChartMeanNormal(chart);
    // A chart without neighbours or without area is not queued, but it keeps its slot.
    if (!chart.neighbourCharts.empty() && chart.surfaceArea != 0.0f) {
      state.entries[i].key = MergePriority(chart);
      state.entries[i].slot = i;
      state.heap.Push(&state.entries[i]);
    }
  }
  HRESULT result = state.progress.HasCallback() ? state.progress.AdvanceSteps(1) : S_OK;
  if (Failed(result)) return result;

  uint64_t previousSize = state.heap.GetCount();
  bool firstPass = true;
  while (!state.heap.IsEmpty()) {
    const uint64_t size = state.heap.GetCount();
    // Progress advances by the entries that have left the heap since the last round. A merged
    // chart goes back in, so the size is unchanged and the current step is merely reported again;
    // a drop from 8 to 7 advances by one.
    result = firstPass || size == previousSize ? state.progress.ReportCurrentStep()
                                               : state.progress.AdvanceSteps(previousSize - size);
    if (Failed(result)) return result;
    firstPass = false;
    previousSize = size;

    MergeHeapEntry* entry = state.heap.Pop();
    const uint32_t i = entry->slot;
    // The chart was absorbed by another while its entry was still waiting, so the entry is
    // dropped.
    if (!state.slots[i]) continue;
    bool merged = false;
    result = TryMergeWithNeighbour(state, i, merged);
    if (Failed(result)) return result;
    if (merged) {
      // The key is changed while the entry is out of the heap; changing it inside would upset the
      // heap order.
      entry->key = MergePriority(*state.slots[i]);
      state.heap.Push(entry);
      if (--remaining == 0) break;
    }
  }
  return S_OK;
}

}  // namespace

// Weights each face normal by its area, so large faces dominate. Normals (0, 0, 1) with area 3 and
// (1, 0, 0) with area 1 sum to (1, 0, 3), giving about (0.316, 0, 0.949). A sum of zero length
// yields the zero vector instead of a division by zero.
MeshvaneVector3<float> ChartMeanNormal(const MeshChart& chart) {
  MeshvaneVector3<float> sum(0.0f, 0.0f, 0.0f);
  for (const ChartFace& face : chart.faces) {
    sum += chart.base->faceNormals[face.originalFace] * chart.base->faceAreas[face.originalFace];
  }
  const float length = sum.Length();
  return length > 0.0f ? sum / length : MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
}

// Needs every slot filled. The first pass records the slot of each mesh face and must finish
// before the second, which looks across each face side and may meet a chart from any slot.
HRESULT BuildChartNeighbours(std::span<MeshChart* const> slots, std::span<const uint32_t> adjacency) {
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<uint32_t> slotOfFace(adjacency.size() / 3, kChartNone);
    for (uint32_t i = 0; i < slots.size(); ++i) {
      for (const ChartFace& face : slots[i]->faces) slotOfFace[face.originalFace] = i;
    }
    for (uint32_t i = 0; i < slots.size(); ++i) {
      MeshChart& chart = *slots[i];
      chart.neighbourCharts.clear();
      for (const ChartFace& face : chart.faces) {
        for (int k = 0; k < 3; ++k) {
          const uint32_t other = adjacency[3 * uint64_t(face.originalFace) + k];
          if (other == kChartNone) continue;
          const uint32_t s = slotOfFace[other];
          if (s != i && s != kChartNone && !AddUniqueIndex(chart.neighbourCharts, s)) return E_OUTOFMEMORY;
        }
      }
    }
    return S_OK;
  });
}

// Success with a null result means that the two charts cannot be joined usefully; a failure code
// is kept for real errors. Neither input chart is changed, so the caller can go on to another
// neighbour.
HRESULT BuildMergedChart(const MeshChart& a, uint32_t slotA, const MeshChart& b, uint32_t slotB,
                         std::unique_ptr<MeshChart>& result) {
  result.reset();
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    std::vector<uint32_t> vertexMap, matchedA, matchedB;
    uint32_t vertexCount = 0;
    // Fewer than two shared vertices means the charts touch at a point at most, without a common
    // edge.
    if (!MatchSharedBoundary(a, b, vertexMap, matchedA, matchedB, vertexCount) || matchedA.size() < 2) return S_OK;
    // The shared vertices must form one connected set in both charts. Two halves of a tube that
    // meet along two separate seams are refused here.
    if (!IsConnectedVertexSet(a, matchedA) || !IsConnectedVertexSet(b, matchedB)) return S_OK;
    std::unique_ptr<MeshChart> merged = MakeMergedChart(a, b, vertexMap, vertexCount);
    bool usable = false;
    HRESULT step = merged->BuildTopology(usable);
    if (Failed(step) || !usable) return step;
    for (;;) {
      bool divided = false, ready = false;
      uint64_t loopCount = 0;
      step = merged->SplitIntoComponents(divided);
      if (!Failed(step)) step = merged->CutIfSingleComponent(true, loopCount, ready, step, divided);
      if (Failed(step)) return step;
      if (loopCount == 0 || merged->subCharts.size() >= 2) return S_OK;
      if (ready) break;
      // A cut chart joined two of the union's loops; it replaces the union and is looked at again.
      std::unique_ptr<MeshChart> cut = std::move(merged->subCharts.front());
      merged->subCharts.clear();
      // The next line destroys the old union, so the cut chart must not keep a pointer to it.
      cut->parent = nullptr;
      merged = std::move(cut);
    }
    // The union inherits both neighbour lists without the two slots themselves. With b listing {a,
    // 4, 6} and a listing {b, 6, 9}, the result is {4, 6, 9}.
    merged->neighbourCharts.clear();
    for (const uint32_t s : b.neighbourCharts) {
      if (s != slotA) merged->neighbourCharts.push_back(s);
    }
    for (const uint32_t s : a.neighbourCharts) {
      if (s != slotB && !AddUniqueIndex(merged->neighbourCharts, s)) return E_OUTOFMEMORY;
    }
    // Set again because the chart may by now be a cut one rather than the one MakeMergedChart
    // marked.
    merged->isMerged = true;
    result = std::move(merged);
    return S_OK;
  });
}

// Unlike ComputeEmbedding, this asks for two eigenpairs and always places the vertices in two
// dimensions, without choosing a dimension from the spectrum.
HRESULT MeshChart::FlattenByLandmarkEmbedding() {
  if (isParameterised) return S_OK;
  const HRESULT result = ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    uint64_t L = 0;
    HRESULT step = SelectLandmarks(L);
    if (Failed(step)) return step;
    std::vector<float> rows(L * vertices.size()), matrix(L * L);
    step = ComputeDistanceRows(landmarks, rows);
    if (Failed(step)) return step;
    GatherLandmarkDistances(rows, matrix);
    uint64_t accepted = 0;
    step = embedding.CentreSquaredDistances(L, matrix.data());
    if (!Failed(step)) step = embedding.ComputeEigenpairs(2, accepted);
    // The matrix is local to this lambda, so the embedding must drop its pointer before the
    // storage goes.
    embedding.matrix = nullptr;
    if (Failed(step)) return step;
    step = EmbedVertices(rows, L, 2, {});
    if (Failed(step)) return step;
    isParameterised = true;
    return S_OK;
  });
  // The landmarks and the embedding are working data of this call and are released on failure as
  // well.
  landmarks.clear();
  embedding.Clear();
  return result;
}

// Up to the point where charts is cleared, a failure leaves the caller's list as it was. From then
// on the slots hold the charts, and a failure discards them and returns an empty list. Fewer than
// four charts are left alone.
HRESULT MergeChartsToLimit(std::vector<MeshChart*>& charts, uint64_t limit, const ChartBaseMesh& base,
                           ChartProgressReporter& progress) {
  if (charts.size() < 4) return S_OK;
  std::vector<MeshChart*> slots;
  HRESULT result = ReturnOutOfMemoryAsResult([&] {
    slots = charts;
    return S_OK;
  });
  if (Failed(result)) return result;
  // An exchange sort: its order of equal face counts is part of the merge order.
  for (size_t i = 0; i < slots.size(); ++i) {
    // Smallest charts come first. Equal counts may change places: charts A and B with 2 faces
    // each, followed by C with 1, end as C, B, A, so a stable sort would give different slots.
    for (size_t j = i + 1; j < slots.size(); ++j) {
      if (slots[i]->faces.size() > slots[j]->faces.size()) std::swap(slots[i], slots[j]);
    }
  }
  result = BuildChartNeighbours(slots, base.adjacencyCopy);
  if (Failed(result)) return result;
  if (progress.HasCallback()) {
    result = progress.AdvanceSteps(1);
    if (Failed(result)) return result;
  }

  charts.clear();
  // The state refers to the local slots rather than copying them, so the discard and the
  // collection below see the merged charts and the emptied slots.
  MergeState state{slots, base, progress, {}, {}, {}, MergeHeap()};
  result = ReturnOutOfMemoryAsResult([&] { return MergeSmallCharts(state, limit); });
  auto discard = [&slots] {
    for (MeshChart* chart : slots) DeleteChartUnlessRetained(chart);
    slots.clear();
  };
  if (Failed(result)) {
    discard();
    return result;
  }
  result = ReturnOutOfMemoryAsResult([&] {
    // Reserving the exact count first means the pushes cannot run out of memory halfway through
    // the handover.
    charts.reserve(std::count_if(slots.begin(), slots.end(), [](const MeshChart* c) { return c != nullptr; }));
    for (MeshChart* chart : slots) {
      if (chart) charts.push_back(chart);
    }
    return S_OK;
  });
  if (Failed(result)) {
    charts.clear();
    discard();
  }
  return result;
}

}  // namespace Meshvane
