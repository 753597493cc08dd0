// Splitting a chart by face labels: every split of the engine labels the chart's faces, cleans the
// labelling up (faces cut off by their neighbours take the neighbours' label; around every vertex
// each label's faces must form one fan, or the sub-chart would touch itself at that vertex) and
// makes one sub-chart per label. Also the labelling by nearest seed and the reduction of a
// two-label partition to its longest dividing line.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/MessageLog.h"
#include "uv/charts/LabelHeap.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// The face across an interior edge from face f.
uint32_t FaceAcross(const ChartEdge& edge, uint32_t f) { return edge.face0 == f ? edge.face1 : edge.face0; }

// The faces of each label in face order: label l owns order[start[l] .. start[l + 1]).
struct FacesByLabel {
  std::vector<uint32_t> start;
  std::vector<uint32_t> order;

  FacesByLabel(std::span<const uint32_t> labels, size_t faceCount, uint32_t labelCount)
      : start(size_t(labelCount) + 1, 0), order(faceCount) {
    for (size_t f = 0; f < faceCount; ++f) {
      MESHVANE_CHECK(labels[f] < labelCount);
      ++start[labels[f] + 1];
    }
    for (uint32_t l = 0; l < labelCount; ++l) start[l + 1] += start[l];
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (uint32_t f = 0; f < faceCount; ++f) order[next[labels[f]]++] = f;
  }

  uint32_t Count(uint32_t label) const { return start[label + 1] - start[label]; }
  std::span<const uint32_t> Faces(uint32_t label) const {
    return std::span<const uint32_t>(order).subspan(start[label], Count(label));
  }
};

// Working lists of one fan check, kept across vertices so that a sweep allocates only at its start.
struct FanScratch {
  std::vector<uint32_t> seen;
  std::vector<uint32_t> group;
  std::vector<uint32_t> rest;
};

// Moves the faces of rest that are edge-connected to the group into the group.
void GrowEdgeConnectedFaces(const MeshChart& chart, std::vector<uint32_t>& group, std::vector<uint32_t>& rest) {
  for (size_t i = 0; i < group.size() && !rest.empty(); ++i) {
    const ChartFace& face = chart.faces[group[i]];
    for (const uint32_t e : face.edge) {
      const ChartEdge& edge = chart.edges[e];
      if (edge.isBoundary) continue;
      const auto it = std::find(rest.begin(), rest.end(), FaceAcross(edge, group[i]));
      if (it == rest.end()) continue;
      group.push_back(*it);
      rest.erase(it);
    }
  }
}

// At one vertex, the first label whose faces there fall into more than one edge-connected piece
// gives its smaller piece (the first group on equal sizes keeps its label) to the other label of
// the vertex: to the first foreign label b for label a of the first face, to a for any other.
// One change per call.
void FixLabelFanAtVertex(const MeshChart& chart, uint32_t vertex, std::span<uint32_t> labels, FanScratch& scratch,
                         bool& changed) {
  changed = false;
  const std::vector<uint32_t>& around = chart.vertices[vertex].faces;
  if (around.size() < 2) return;
  const uint32_t a = labels[around[0]];
  const auto firstForeign =
      std::find_if(around.begin(), around.end(), [&](uint32_t f) { return labels[f] != a; });
  if (firstForeign == around.end()) return;
  const uint32_t b = labels[*firstForeign];

  scratch.seen.clear();
  for (size_t m = 0; m < around.size(); ++m) {
    const uint32_t d = labels[around[m]];
    if (std::find(scratch.seen.begin(), scratch.seen.end(), d) != scratch.seen.end()) continue;
    scratch.seen.push_back(d);
    scratch.group.assign(1, around[m]);
    scratch.rest.clear();
    for (size_t i = m + 1; i < around.size(); ++i) {
      if (labels[around[i]] == d) scratch.rest.push_back(around[i]);
    }
    if (scratch.rest.empty()) continue;
    GrowEdgeConnectedFaces(chart, scratch.group, scratch.rest);
    if (scratch.rest.empty()) continue;
    const uint32_t other = d == a ? b : a;
    for (const uint32_t f : scratch.group.size() < scratch.rest.size() ? scratch.group : scratch.rest) labels[f] = other;
    changed = true;
    return;
  }
}

}  // namespace

HRESULT MeshChart::SplitByFaceLabels(std::span<const uint32_t> labels, uint32_t labelCount, bool& ok) {
  ok = true;
  if (labelCount <= 1) return S_OK;
  MESHVANE_CHECK(labels.size() >= faces.size());
  return ReturnOutOfMemoryAsResult([&] {
    DeleteSubCharts();
    const FacesByLabel byLabel(labels, faces.size(), labelCount);
    for (uint32_t l = 0; l < labelCount; ++l) {
      if (byLabel.Count(l) == faces.size()) return S_OK;
    }
    for (uint32_t l = 0; l < labelCount; ++l) {
      if (byLabel.Count(l) == 0) continue;
      bool made = false;
      const HRESULT result = MakeSubChartFromFaces(byLabel.Faces(l), made);
      if (Failed(result) || !made) {
        DeleteSubCharts();
        ok = false;
        return result;
      }
    }
    return S_OK;
  });
}

HRESULT MeshChart::MakeSubChartFromFaces(std::span<const uint32_t> faceList, bool& ok) {
  ok = false;
  return ReturnOutOfMemoryAsResult([&] {
    // Sorting the corners, rather than marking the chart's vertices, keeps a one-face sub-chart
    // of a large chart cheap.
    std::vector<uint32_t> used;
    used.reserve(3 * faceList.size());
    for (const uint32_t f : faceList) used.insert(used.end(), faces[f].vertex, faces[f].vertex + 3);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());

    std::unique_ptr<MeshChart> sub = CreateSubChart(used, faceList, true);
    if (!sub) return E_OUTOFMEMORY;
    bool usable = false;
    const HRESULT result = sub->BuildTopology(usable);
    if (Failed(result) || !usable) return result;
    sub->surfaceArea = sub->SurfaceAreaSum();
    sub->referenceStretchSum = sub->surfaceArea;
    subCharts.push_back(std::move(sub));
    ok = true;
    return S_OK;
  });
}

HRESULT MeshChart::CleanFaceLabels(uint32_t labelCount, std::span<uint32_t> labels, bool& ok) {
  ok = false;
  MESHVANE_CHECK(labels.size() >= faces.size());
  return ReturnOutOfMemoryAsResult([&] {
    // The lists are fixed here: a face relabelled later is still visited with its first label.
    const FacesByLabel byLabel(labels, faces.size(), labelCount);
    std::vector<LabelHeapItem> items(labelCount);
    LabelHeap heap;
    if (!heap.Reserve(labelCount)) return E_OUTOFMEMORY;
    for (uint32_t l = 0; l < labelCount; ++l) {
      items[l].label = l;
      items[l].key = -static_cast<int32_t>(std::min<uint32_t>(byLabel.Count(l), std::numeric_limits<int32_t>::max()));
      heap.Push(&items[l]);
    }
    while (const LabelHeapItem* item = heap.Pop()) {
      for (const uint32_t f : byLabel.Faces(item->label)) RelabelFaceByNeighbours(f, labels);
    }
    return EnforceLabelFans(labelCount, labels, ok);
  });
}

void MeshChart::RelabelFaceByNeighbours(uint32_t f, std::span<uint32_t> labels) const {
  const ChartFace& face = faces[f];
  const uint32_t a = labels[f];
  uint32_t n[3];
  int foreign = 0;
  for (int j = 0; j < 3; ++j) {
    const ChartEdge& edge = edges[face.edge[j]];
    n[j] = edge.isBoundary ? a : labels[FaceAcross(edge, f)];
    foreign += n[j] != a;
  }
  if (foreign <= 1) return;
  // Two or three foreign sides: a label on two sides wins.
  for (int j = 0; j < 3; ++j) {
    if (n[j] != a && (n[j] == n[(j + 1) % 3] || n[j] == n[(j + 2) % 3])) {
      labels[f] = n[j];
      return;
    }
  }
  // Otherwise the label across the longest edge (the face's own across a boundary edge).
  int k = edges[face.edge[1]].length > edges[face.edge[0]].length ? 1 : 0;
  if (edges[face.edge[2]].length > edges[face.edge[k]].length) k = 2;
  labels[f] = n[k];
}

HRESULT MeshChart::EnforceLabelFans(uint32_t labelCount, std::span<uint32_t> labels, bool& ok) {
  ok = false;
  MESHVANE_CHECK(labels.size() >= faces.size());
  return ReturnOutOfMemoryAsResult([&] {
    FanScratch scratch;
    const uint64_t n = labelCount;
    for (uint64_t pass = 1; pass < n; ++pass) {
      uint64_t sweeps = 0;
      bool changedInSweep = true;
      while (changedInSweep && sweeps < n + 1) {
        changedInSweep = false;
        ++sweeps;
        for (uint32_t v = 0; v < vertices.size(); ++v) {
          bool changed = false;
          FixLabelFanAtVertex(*this, v, labels, scratch, changed);
          changedInSweep |= changed;
        }
      }
      if (sweeps <= n) {
        needsVertexSplit = false;
        break;
      }
      // Unsettled: the sub-charts split the vertices where a label still meets itself.
      needsVertexSplit = true;
    }
    ok = true;
    return S_OK;
  });
}

void MeshChart::AssignFacesToNearestSeed(std::span<uint32_t> labels, std::span<const float> distanceRows,
                                         std::span<const uint32_t> seeds) const {
  const size_t V = vertices.size();
  MESHVANE_CHECK(labels.size() >= faces.size());
  for (const uint32_t seed : seeds) MESHVANE_CHECK((size_t(seed) + 1) * V <= distanceRows.size());
  for (size_t f = 0; f < faces.size(); ++f) {
    const uint32_t* corner = faces[f].vertex;
    // Starting from infinity with the first seed, a face whose sums are all infinite or not a
    // number (corners no seed reached, non-finite positions) still gets a seed's label.
    float best = std::numeric_limits<float>::infinity();
    uint32_t label = 0;
    for (uint32_t j = 0; j < seeds.size(); ++j) {
      const float* row = distanceRows.data() + size_t(seeds[j]) * V;
      const float sum = row[corner[0]] + row[corner[1]] + row[corner[2]];
      if (sum < best) {
        best = sum;
        label = j;
      }
    }
    labels[f] = label;
  }
}

HRESULT MeshChart::KeepLongestLabelBoundary(std::span<uint32_t> labels) {
  MESHVANE_CHECK(labels.size() >= faces.size());
  return ReturnOutOfMemoryAsResult([&] {
    // The edges between two labels, split by whether they touch the chart's boundary.
    std::vector<uint32_t> touching, inner;
    auto onBoundary = [&](uint32_t v) { return vertices[v].isBoundary; };
    for (const ChartEdge& edge : edges) {
      if (edge.isBoundary || labels[edge.face0] == labels[edge.face1]) continue;
      (onBoundary(edge.vertexA) || onBoundary(edge.vertexB) ? touching : inner).push_back(edge.index);
    }
    if (touching.empty()) return S_OK;

    // The longest dividing chain: from each touching edge not yet used, walk inner edges from its
    // interior end until a touching edge closes the chain or nothing continues it.
    std::vector<uint8_t> touchingTaken(touching.size(), 0), innerTaken(inner.size(), 0);
    std::vector<uint32_t> chain, best;
    float bestLength = 0.0f;
    auto takeFirst = [&](const std::vector<uint32_t>& list, std::vector<uint8_t>& taken, auto&& matches) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (!taken[i] && matches(edges[list[i]])) {
          taken[i] = 1;
          return list[i];
        }
      }
      return kChartNone;
    };
    for (size_t first = 0; first < touching.size(); ++first) {
      if (touchingTaken[first]) continue;
      touchingTaken[first] = 1;
      const ChartEdge& start = edges[touching[first]];
      chain.assign(1, start.index);
      float length = start.length;
      if (!onBoundary(start.vertexA) || !onBoundary(start.vertexB)) {
        uint32_t c = onBoundary(start.vertexA) ? start.vertexB : start.vertexA;
        for (;;) {
          const uint32_t closing = takeFirst(touching, touchingTaken, [&](const ChartEdge& e) {
            return e.vertexA == c || e.vertexB == c;
          });
          if (closing != kChartNone) {
            chain.push_back(closing);
            break;
          }
          const uint32_t next = takeFirst(inner, innerTaken, [&](const ChartEdge& e) {
            return e.vertexA == c || e.vertexB == c;
          });
          if (next == kChartNone) break;
          chain.push_back(next);
          length += edges[next].length;
          c = edges[next].vertexA == c ? edges[next].vertexB : edges[next].vertexA;
        }
      }
      if (best.empty() || length > bestLength) {
        best = chain;
        bestLength = length;
      }
    }

    // The faces along the chain keep their labels and hand them on, breadth first, to every face
    // they reach.
    std::vector<uint8_t> fixed(faces.size(), 0);
    std::vector<uint32_t> queue;
    queue.reserve(faces.size());
    for (const uint32_t e : best) {
      for (const uint32_t f : {edges[e].face0, edges[e].face1}) {
        if (fixed[f]) continue;
        fixed[f] = 1;
        queue.push_back(f);
      }
    }
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint32_t f = queue[head];
      for (const uint32_t e : faces[f].edge) {
        const ChartEdge& edge = edges[e];
        if (edge.isBoundary) continue;
        const uint32_t g = FaceAcross(edge, f);
        if (fixed[g]) continue;
        fixed[g] = 1;
        labels[g] = labels[f];
        queue.push_back(g);
      }
    }
    return S_OK;
  });
}

}  // namespace Meshvane
