// Moving the boundaries between the sub-charts of a split onto creases by graph cuts (after the
// region-growing split of Levy, Petitjean, Ray and Maillot, "Least squares conformal maps for
// automatic texture atlas generation", 2002, which leaves boundaries wherever regions met, and the
// minimum-cut boundary optimisation of Julius, Kraevoy and Sheffer, "D-Charts", 2005). A band of
// faces on both sides of every cut may change sub-chart; the faces beyond the bands anchor the cut
// to their sub-chart through infinite terminal links. Cutting across a sharp fold is cheap,
// across a flat edge expensive. The variant for merged charts adds how much better a face fits
// one sub-chart's planar landmark embedding than the other's.
#include "uv/charts/ChartBoundaryRefinement.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/MessageLog.h"
#include "uv/charts/MaxFlowGraph.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// Band depth of a sub-chart with K rings around its cuts: about a third of the rings, and never
// the last one.
uint64_t BandDepth(uint64_t ringCount) {
  return std::min<uint64_t>(ringCount - 1, static_cast<uint64_t>(std::floor(0.3 * double(ringCount) + 0.5)));
}

// Below this many vertices beyond the band a sub-chart's landmark embedding means little.
constexpr uint32_t kVerticesBeyondBand = 25;

// One graph per refinement call, reused for every pair, with the face numbering of the pair.
class PairCutter {
 public:
  explicit PairCutter(size_t faceCount) : _nodeOfFace(faceCount, kChartNone) {}

  // Numbers the band faces assigned to a or b in face order; their count.
  uint32_t NumberFaces(uint32_t a, uint32_t b, std::span<const uint32_t> assignment, std::span<const uint8_t> band) {
    listed.clear();
    for (uint32_t f = 0; f < _nodeOfFace.size(); ++f) {
      _nodeOfFace[f] = kChartNone;
      if (!band[f] || (assignment[f] != a && assignment[f] != b)) continue;
      _nodeOfFace[f] = static_cast<uint32_t>(listed.size());
      listed.push_back(f);
    }
    return static_cast<uint32_t>(listed.size());
  }

  // Builds the pair's graph with weight(face node, neighbour node, edge) across the interior
  // edges between listed faces, pins faces next to unmovable ones (to a when that neighbour is in
  // a, else to b), cuts, and assigns the source side to a and the rest to b.
  template <class Weight>
  HRESULT Cut(const MeshChart& chart, uint32_t a, uint32_t b, std::span<uint32_t> assignment,
              std::span<const uint8_t> band, Weight&& weight) {
    if (!graph.Reset(static_cast<uint32_t>(listed.size()))) return E_OUTOFMEMORY;
    graph.nodeCounter = 0;
    graph.flow = 0.0f;
    for (uint32_t node = 0; node < listed.size(); ++node) {
      const uint32_t f = listed[node];
      for (const uint32_t e : chart.faces[f].edge) {
        const ChartEdge& edge = chart.edges[e];
        if (edge.isBoundary) continue;
        const uint32_t g = edge.face0 == f ? edge.face1 : edge.face0;
        if (!band[g]) {
          graph.SetTerminal(node, assignment[g] == a ? FLT_MAX : -FLT_MAX);
        } else if (_nodeOfFace[g] != kChartNone) {
          const float w = weight(node, _nodeOfFace[g], e);
          graph.AddEdge(node, _nodeOfFace[g], w, w);
        }
      }
    }
    graph.Solve();
    for (uint32_t node = 0; node < listed.size(); ++node) assignment[listed[node]] = graph.IsSourceSide(node) ? a : b;
    return S_OK;
  }

  MaxFlowGraph graph;
  std::vector<uint32_t> listed;

 private:
  std::vector<uint32_t> _nodeOfFace;
};

// What both refinements start from: the caller's assignment, restored when the cuts leave one
// sub-chart, and the fold weights. False for a chart without a fold.
bool StartRefinement(const MeshChart& chart, std::span<const uint32_t> assignment, std::vector<uint32_t>& previous,
                     std::vector<float>& weights, float& mean) {
  previous.assign(assignment.begin(), assignment.begin() + ptrdiff_t(chart.faces.size()));
  return chart.ComputeFoldWeights(weights, mean);
}

// The fold-angle cut of one pair (CutBetweenSubCharts).
HRESULT CutByFold(const MeshChart& chart, PairCutter& cutter, uint32_t a, uint32_t b, std::span<uint32_t> assignment,
                  std::span<const uint8_t> band, std::span<const float> weights, float mean) {
  if (cutter.NumberFaces(a, b, assignment, band) == 0) return S_OK;
  return cutter.Cut(chart, a, b, assignment, band,
                    [&](uint32_t, uint32_t, uint32_t e) { return FoldCutWeight(weights[e], mean); });
}

}  // namespace

float DistortionCutWeight(float differenceF, float differenceG, float scale, float d, float mean) {
  float distortion = 0.0f;
  if (scale > 0.0f && std::isfinite(scale)) {
    distortion = 0.35f * (differenceF + differenceG) / scale;
    if (!std::isfinite(distortion)) distortion = 0.0f;
  }
  return distortion + 0.65f / (d / mean + 1.0f);
}

// ---- shared steps ----

bool MeshChart::ComputeFoldWeights(std::vector<float>& weights, float& mean) const {
  weights.assign(edges.size(), 0.0f);
  mean = 0.0f;
  double sum = 0.0;
  size_t interior = 0;
  for (const ChartEdge& edge : edges) {
    if (edge.isBoundary) continue;
    const MeshvaneVector3<float>& nA = base->faceNormals[faces[edge.face0].originalFace];
    const MeshvaneVector3<float>& nB = base->faceNormals[faces[edge.face1].originalFace];
    const float d = 1.0f - nA.Dot(nB);
    weights[edge.index] = d;
    sum += d;
    ++interior;
  }
  if (interior == 0) return false;
  mean = static_cast<float>(sum / double(interior));
  return !(mean >= -1e-6f && mean <= 1e-6f);
}

void MeshChart::FindCutVertices(std::vector<uint32_t>& list, std::vector<uint8_t>& flags) const {
  MESHVANE_CHECK(parent != nullptr);
  if (flags.size() < vertices.size()) flags.resize(vertices.size(), 0);
  auto parentBoundary = [&](uint32_t v) { return parent->vertices[vertices[v].sourceVertex].isBoundary; };
  for (const ChartVertex& vertex : vertices) {
    if (!vertex.isBoundary) continue;
    const bool cut = !parentBoundary(vertex.index) || vertex.ring.size() < 2 || !parentBoundary(vertex.ring.front()) ||
                     !parentBoundary(vertex.ring.back());
    if (!cut) continue;
    list.push_back(vertex.index);
    flags[vertex.index] = 1;
  }
}

void MeshChart::CollectRings(std::vector<uint32_t>& list, std::vector<uint32_t>& ringEnds,
                             std::vector<uint8_t>& flags) const {
  if (flags.size() < vertices.size()) flags.resize(vertices.size(), 0);
  ringEnds.clear();
  size_t ringStart = 0;
  for (;;) {
    const size_t end = list.size();
    ringEnds.push_back(static_cast<uint32_t>(end));
    for (size_t p = ringStart; p < end; ++p) {
      for (const uint32_t n : vertices[list[p]].ring) {
        if (flags[n]) continue;
        flags[n] = 1;
        list.push_back(n);
      }
    }
    if (list.size() == end) return;
    ringStart = end;
  }
}

void MeshChart::MarkBoundaryBand(std::span<uint8_t> bandFlags) const {
  std::vector<uint32_t> list, ringEnds;
  std::vector<uint8_t> flags(vertices.size(), 0);
  FindCutVertices(list, flags);
  if (list.empty()) {
    for (const ChartFace& face : faces) bandFlags[face.parentFace] = 0;
    return;
  }
  CollectRings(list, ringEnds, flags);
  const uint64_t k = BandDepth(ringEnds.size());
  for (const ChartFace& face : faces) bandFlags[face.parentFace] = 1;
  for (size_t p = ringEnds[k]; p < list.size(); ++p) {
    for (const uint32_t f : vertices[list[p]].faces) bandFlags[faces[f].parentFace] = 0;
  }
}

HRESULT MeshChart::CollectNeighbourSubCharts(uint32_t ownIndex, std::span<const uint32_t> assignment) {
  MESHVANE_CHECK(parent != nullptr);
  return ReturnOutOfMemoryAsResult([&] {
    neighbourCharts.clear();
    for (const ChartVertex& vertex : vertices) {
      for (const uint32_t f : parent->vertices[vertex.sourceVertex].faces) {
        const uint32_t s = assignment[f];
        if (s == ownIndex) continue;
        if (std::find(neighbourCharts.begin(), neighbourCharts.end(), s) == neighbourCharts.end()) {
          neighbourCharts.push_back(s);
        }
      }
    }
    return S_OK;
  });
}

HRESULT MeshChart::RunPairwiseCuts(std::span<uint32_t> assignment, std::span<const uint8_t> bandFlags,
                                   std::span<const float> weights, float mean) {
  return ReturnOutOfMemoryAsResult([&] {
    PairCutter cutter(faces.size());
    for (int sweep = 0; sweep < 2; ++sweep) {
      // The neighbour lists reflect the assignment at the start of the sweep.
      for (uint32_t i = 0; i < subCharts.size(); ++i) {
        const HRESULT result = subCharts[i]->CollectNeighbourSubCharts(i, assignment);
        if (Failed(result)) return result;
      }
      for (uint32_t i = 0; i < subCharts.size(); ++i) {
        for (const uint32_t n : subCharts[i]->neighbourCharts) {
          if (i >= n) continue;
          const HRESULT result = CutByFold(*this, cutter, i, n, assignment, bandFlags, weights, mean);
          if (Failed(result)) return result;
        }
      }
    }
    return S_OK;
  });
}

HRESULT MeshChart::CutBetweenSubCharts(uint32_t a, uint32_t b, std::span<uint32_t> assignment,
                                       std::span<const uint8_t> bandFlags, std::span<const float> weights, float mean) {
  return ReturnOutOfMemoryAsResult([&] {
    PairCutter cutter(faces.size());
    return CutByFold(*this, cutter, a, b, assignment, bandFlags, weights, mean);
  });
}

HRESULT MeshChart::FinishRefinement(std::span<uint32_t> assignment, std::span<const uint32_t> previousAssignment,
                                    uint32_t subChartCount, bool& usable) {
  usable = true;
  const bool oneSubChart = std::all_of(assignment.begin(), assignment.begin() + faces.size(),
                                       [&](uint32_t s) { return s == assignment[0]; });
  // Cuts that give every face to one sub-chart are undone.
  if (faces.size() < 2 || oneSubChart) {
    std::copy(previousAssignment.begin(), previousAssignment.begin() + faces.size(), assignment.begin());
  }
  bool ok = false;
  const HRESULT result = EnforceLabelFans(subChartCount, assignment, ok);
  usable = ok;
  return result;
}

// ---- refinement by fold angle ----

HRESULT MeshChart::RefineSubChartBoundaries(std::span<uint32_t> assignment, uint32_t subChartCount, bool& usable) {
  if (subCharts.size() < 2) return S_OK;
  MESHVANE_CHECK(assignment.size() >= faces.size());
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<uint32_t> previous;
    std::vector<float> weights;
    float mean = 0.0f;
    if (!StartRefinement(*this, assignment, previous, weights, mean)) return S_OK;

    std::vector<uint8_t> band(faces.size(), 0);
    for (uint32_t i = 0; i < subCharts.size(); ++i) {
      const MeshChart& sub = *subCharts[i];
      sub.MarkBoundaryBand(band);
      for (const ChartFace& face : sub.faces) assignment[face.parentFace] = i;
    }
    const HRESULT result = RunPairwiseCuts(assignment, band, weights, mean);
    if (Failed(result)) return result;
    return FinishRefinement(assignment, previous, subChartCount, usable);
  });
}

// ---- refinement with embedding distortion ----

HRESULT MeshChart::MarkBandAndLandmarks(std::span<uint8_t> bandFlags, int32_t& ringIndex) {
  ringIndex = 0;
  return ReturnOutOfMemoryAsResult([&] {
    const uint32_t V = static_cast<uint32_t>(vertices.size());
    std::vector<uint32_t> list, ringEnds;
    std::vector<uint8_t> flags(V, 0);
    FindCutVertices(list, flags);
    landmarks.clear();
    if (list.empty()) {
      for (const ChartFace& face : faces) bandFlags[face.parentFace] = 0;
      for (uint32_t v = 0; v < V; ++v) landmarks.push_back(v);
      // The same shortening as below: a large sub-chart that touches its neighbours only along
      // the parent's boundary would otherwise make every vertex a landmark, and its eigen solve
      // cubic in the vertex count.
      return ReduceLandmarks();
    }
    CollectRings(list, ringEnds, flags);

    // The deepest band, at most the usual depth, that leaves enough vertices beyond it.
    uint64_t k = BandDepth(ringEnds.size());
    bool found = false;
    for (;; --k) {
      if (V - ringEnds[k] >= kVerticesBeyondBand) {
        found = true;
        break;
      }
      if (k == 0) break;
    }

    // Landmarks beyond the band (or anywhere, without one).
    std::vector<uint8_t> withinBand(V, 0);
    if (found) {
      for (size_t p = 0; p < ringEnds[k]; ++p) withinBand[list[p]] = 1;
    }
    for (uint32_t v = 0; v < V; ++v) {
      if (!withinBand[v]) landmarks.push_back(v);
    }
    const HRESULT reduced = ReduceLandmarks();
    if (Failed(reduced)) return reduced;

    if (k >= 1) {
      ringIndex = static_cast<int32_t>(k - 1);
      for (const ChartFace& face : faces) bandFlags[face.parentFace] = 1;
      for (size_t p = ringEnds[k]; p < list.size(); ++p) {
        for (const uint32_t f : vertices[list[p]].faces) bandFlags[faces[f].parentFace] = 0;
      }
    } else {
      for (const ChartFace& face : faces) bandFlags[face.parentFace] = 0;
    }
    return S_OK;
  });
}

HRESULT MeshChart::GatherLandmarkRows(std::span<const float> parentRows, std::vector<float>& rows,
                                      std::vector<uint32_t>& landmarkUnion) {
  return ReturnOutOfMemoryAsResult([&] {
    const size_t V = vertices.size();
    // Rows exist for the parent's landmarks that parentRows covers.
    const size_t rowCount = std::min(landmarks.size(), V == 0 ? 0 : parentRows.size() / V);
    std::vector<uint32_t> landmarkPosition(V, kChartNone);
    for (size_t p = rowCount; p-- > 0;) landmarkPosition[landmarks[p]] = static_cast<uint32_t>(p);

    rows.assign(landmarkUnion.size() * V, 0.0f);
    std::vector<uint32_t> reused, computed;
    for (const uint32_t r : landmarkUnion) {
      const uint32_t p = landmarkPosition[r];
      if (p == kChartNone) {
        computed.push_back(r);
        continue;
      }
      std::copy_n(parentRows.begin() + ptrdiff_t(p) * ptrdiff_t(V), V, rows.begin() + ptrdiff_t(reused.size() * V));
      reused.push_back(r);
    }
    const HRESULT result =
        ComputeDistanceRows(computed, std::span<float>(rows).subspan(reused.size() * V, computed.size() * V));
    if (Failed(result)) return result;
    landmarkUnion = std::move(reused);
    landmarkUnion.insert(landmarkUnion.end(), computed.begin(), computed.end());
    return S_OK;
  });
}

HRESULT MeshChart::EmbedSubCharts(std::span<const float> rows, std::span<const uint32_t> landmarkUnion, bool& usable) {
  usable = false;
  for (uint32_t i = 0; i < landmarkUnion.size(); ++i) vertices[landmarkUnion[i]].landmarkSlot = static_cast<int32_t>(i);
  for (const std::unique_ptr<MeshChart>& sub : subCharts) {
    for (const uint32_t l : sub->landmarks) {
      sub->vertices[l].landmarkSlot = vertices[sub->vertices[l].sourceVertex].landmarkSlot;
    }
  }
  for (const std::unique_ptr<MeshChart>& sub : subCharts) {
    uint64_t accepted = 0;
    const HRESULT result = sub->EmbedLandmarksIn2D(rows, accepted);
    if (Failed(result)) return result;
    if (accepted != 2) return S_OK;
  }
  usable = true;
  return S_OK;
}

HRESULT MeshChart::EmbedLandmarksIn2D(std::span<const float> rows, uint64_t& accepted) {
  accepted = 0;
  MESHVANE_CHECK(parent != nullptr);
  const size_t L = landmarks.size(), P = parent->vertices.size();
  // One landmark spans no plane.
  if (L < 2) return S_OK;
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<float> matrix(L * L, 0.0f);
    for (size_t i = 0; i < L; ++i) {
      const ChartVertex& vi = vertices[landmarks[i]];
      for (size_t k = i + 1; k < L; ++k) {
        const ChartVertex& vk = vertices[landmarks[k]];
        const float distance = std::min(rows[size_t(vi.landmarkSlot) * P + vk.sourceVertex],
                                        rows[size_t(vk.landmarkSlot) * P + vi.sourceVertex]);
        matrix[i * L + k] = distance;
        matrix[k * L + i] = distance;
      }
    }
    HRESULT result = embedding.CentreSquaredDistances(L, matrix.data());
    if (!Failed(result)) result = embedding.ComputeEigenpairs(2, accepted);
    // The matrix is freed with this scope; the embedding keeps no pointer to it.
    embedding.matrix = nullptr;
    if (Failed(result)) return result;
    std::vector<float> coordinates(2 * L);
    if (!embedding.GetCoordinates(2, coordinates)) {
      accepted = 0;
      return S_OK;
    }
    for (size_t i = 0; i < L; ++i) {
      vertices[landmarks[i]].u = coordinates[2 * i];
      vertices[landmarks[i]].v = coordinates[2 * i + 1];
    }
    return S_OK;
  });
}

MeshvaneVector2<float> MeshChart::EmbedPointInSubChart(uint32_t parentVertex, const MeshChart& subChart,
                                                       std::span<float> scratch, std::span<const float> rows) const {
  const DistanceEmbedding& e = subChart.embedding;
  const size_t L = subChart.landmarks.size(), P = vertices.size();
  for (size_t k = 0; k < L; ++k) {
    const float d = rows[size_t(subChart.vertices[subChart.landmarks[k]].landmarkSlot) * P + parentVertex];
    scratch[k] = e.columnMeans[k] - d * d;
  }
  float x[2];
  for (size_t d = 0; d < 2; ++d) {
    float sum = 0.0f;
    for (size_t k = 0; k < L; ++k) sum += e.eigenvectors[d * L + k] * scratch[k];
    // As in the vertex placement: an eigenvalue that is not positive gives the axis no extent.
    const float lambda = e.eigenvalues[d];
    x[d] = lambda > 0.0f ? sum / (2.0f * std::sqrt(lambda)) : 0.0f;
  }
  return {x[0], x[1]};
}

float MeshChart::FaceEmbeddingError(uint32_t parentFace, const MeshChart& subChart, std::span<const float> rows,
                                    std::span<float> scratch) const {
  const uint32_t* corner = faces[parentFace].vertex;
  const MeshvaneVector2<float> p0 = EmbedPointInSubChart(corner[0], subChart, scratch, rows);
  const MeshvaneVector2<float> p1 = EmbedPointInSubChart(corner[1], subChart, scratch, rows);
  const MeshvaneVector2<float> p2 = EmbedPointInSubChart(corner[2], subChart, scratch, rows);
  const float cx = (p0.x + p1.x + p2.x) / 3.0f, cy = (p0.y + p1.y + p2.y) / 3.0f;
  const size_t L = subChart.landmarks.size(), P = vertices.size();
  float error = 0.0f;
  for (size_t k = 0; k < L; ++k) {
    const ChartVertex& landmark = subChart.vertices[subChart.landmarks[k]];
    const float du = cx - landmark.u, dv = cy - landmark.v;
    const float planar = std::sqrt(du * du + dv * dv);
    const float* row = rows.data() + size_t(landmark.landmarkSlot) * P;
    const float surface = (row[corner[0]] + row[corner[1]] + row[corner[2]]) / 3.0f;
    error += (planar - surface) * (planar - surface);
  }
  return error / static_cast<float>(L);
}

HRESULT MeshChart::RefineSubChartBoundariesByEmbedding(std::span<const float> parentRows, std::span<uint32_t> assignment,
                                                       uint32_t subChartCount, bool& usable) {
  if (subCharts.size() < 2) return S_OK;
  MESHVANE_CHECK(assignment.size() >= faces.size());
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<uint32_t> previous;
    std::vector<float> weights;
    float mean = 0.0f;
    if (!StartRefinement(*this, assignment, previous, weights, mean)) return S_OK;

    std::vector<uint8_t> band(faces.size(), 0);
    std::vector<int32_t> ringIndex(subCharts.size(), 0);
    std::vector<uint32_t> landmarkUnion;
    std::vector<uint8_t> inUnion(vertices.size(), 0);
    for (uint32_t i = 0; i < subCharts.size(); ++i) {
      MeshChart& sub = *subCharts[i];
      for (const ChartFace& face : sub.faces) assignment[face.parentFace] = i;
      const HRESULT result = sub.MarkBandAndLandmarks(band, ringIndex[i]);
      if (Failed(result)) return result;
      for (const uint32_t l : sub.landmarks) {
        const uint32_t v = sub.vertices[l].sourceVertex;
        if (inUnion[v]) continue;
        inUnion[v] = 1;
        landmarkUnion.push_back(v);
      }
    }

    std::vector<float> rows;
    HRESULT result = GatherLandmarkRows(parentRows, rows, landmarkUnion);
    if (Failed(result)) return result;
    bool embedded = false;
    result = EmbedSubCharts(rows, landmarkUnion, embedded);
    if (Failed(result) || !embedded) return result;

    for (uint32_t i = 0; i < subCharts.size(); ++i) {
      result = subCharts[i]->CollectNeighbourSubCharts(i, assignment);
      if (Failed(result)) return result;
    }
    PairCutter cutter(faces.size());
    std::vector<float> scratch, difference;
    for (uint32_t i = 0; i < subCharts.size(); ++i) {
      for (const uint32_t n : subCharts[i]->neighbourCharts) {
        if (i >= n || (ringIndex[i] == 0 && ringIndex[n] == 0)) continue;
        // The pair's cut over its band: besides the fold weights, a face that one sub-chart's
        // embedding places much better than the other's is dear to cut from the one it fits.
        const uint32_t count = cutter.NumberFaces(i, n, assignment, band);
        if (count == 0) continue;
        const MeshChart& a = *subCharts[i];
        const MeshChart& b = *subCharts[n];
        scratch.resize(std::max(a.landmarks.size(), b.landmarks.size()));
        difference.resize(count);
        double sum = 0.0;
        for (uint32_t node = 0; node < count; ++node) {
          const uint32_t f = cutter.listed[node];
          difference[node] = std::fabs(FaceEmbeddingError(f, a, rows, scratch) - FaceEmbeddingError(f, b, rows, scratch));
          sum += difference[node];
        }
        const float scale = static_cast<float>(2.0 * sum / double(count));
        result = cutter.Cut(*this, i, n, assignment, band, [&](uint32_t node, uint32_t other, uint32_t e) {
          return DistortionCutWeight(difference[node], difference[other], scale, weights[e], mean);
        });
        if (Failed(result)) return result;
      }
    }
    return FinishRefinement(assignment, previous, subChartCount, usable);
  });
}

}  // namespace Meshvane
