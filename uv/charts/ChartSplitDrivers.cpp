// What happens to an embedded chart that cannot keep its flattening: box-like and cap-like charts
// (recognised from the leading eigenvalues of their distance embedding) are cut along their
// obvious seam; other charts keep a valid spectral flattening or, at high stretch settings, a
// conformal or barycentric one, and are otherwise split at seeds from the extremes of the
// embedding (the seeds of Zhou, Snyder, Guo and Shum, "Iso-charts: stretch-driven mesh
// parameterization using spectral analysis", 2004), grown by nearest surface distance and refined
// by graph cuts. A chart that no seeds divide falls apart into single faces, so a chart above the
// stretch limit always gets smaller.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "core/MessageLog.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// The stretch threshold of a maximum stretch of 0.95: at and above it a chart may keep a
// flattening with more stretch rather than be split.
constexpr float kLooseStretchThreshold = 19.999996f;
// Eigenvalues up to this size count as zero, which keeps them from becoming divisors in
// ClassifyChartShape.
constexpr float kSmallEigenvalue = 1e-6f;

// The classifier asks for four eigenvalues whatever the embedding holds. A missing one reads as
// zero and fails the size tests there, instead of being read past the end.
float EigenvalueOrZero(const DistanceEmbedding& embedding, size_t i) {
  return i < embedding.eigenvalues.size() ? embedding.eigenvalues[i] : 0.0f;
}

// The end of every labelled split: sub-charts from the labels, the boundary refinement (by fold
// angle, or with the embedding distortion and the chart's landmark rows), and sub-charts again
// when the refinement rewrote the labels. ok as the last split reports it.
HRESULT SplitAndRefine(MeshChart& chart, std::vector<uint32_t>& labels, uint32_t labelCount, bool byFoldAngle,
                       std::span<const float> distanceRows, bool& ok) {
  HRESULT result = chart.SplitByFaceLabels(labels, labelCount, ok);
  if (Failed(result) || !ok) return result;
  bool refined = false;
  result = byFoldAngle ? chart.RefineSubChartBoundaries(labels, labelCount, refined)
                       : chart.RefineSubChartBoundariesByEmbedding(distanceRows, labels, labelCount, refined);
  // Without a rewrite the first split stands, with ok still true from it. With one, the sub-charts
  // no longer match the labels and must be built again.
  if (Failed(result) || !refined) return result;
  return chart.SplitByFaceLabels(labels, labelCount, ok);
}

}  // namespace

// split reports the class that was found, not the outcome of the cut: it stays true when the cut
// gives no valid pieces and the sub-charts are deleted again.
HRESULT MeshChart::SplitByShapeClass(uint64_t loopCount, std::span<const float> distanceRows,
                                     std::span<const float> coordinates, uint64_t dimension, uint64_t eigenpairCount,
                                     bool& split) {
  split = false;
  // A single-loop chart at a loose threshold is left whole here, because FlattenOrSplit can still
  // try a conformal or barycentric flattening on it.
  if (base->stretchThreshold >= kLooseStretchThreshold && loopCount == 1) return S_OK;
  if (eigenpairCount <= 2) return S_OK;
  bool boxLike = false, capLike = false;
  uint32_t apex = kChartNone;
  HRESULT result = ClassifyChartShape(loopCount, boxLike, capLike, apex);
  if (Failed(result)) return result;
  split = boxLike || capLike;
  bool ok = false;
  if (boxLike) {
    result = SplitByEmbeddingSign(distanceRows, coordinates, dimension, ok);
  } else if (capLike) {
    result = SplitAroundApex(distanceRows, apex, ok);
  } else {
    DeleteSubCharts();
    return S_OK;
  }
  if (Failed(result)) return result;
  // A cut can stop halfway with some sub-charts built; they are dropped so that the chart does not
  // look divided.
  if (!ok) DeleteSubCharts();
  return S_OK;
}

// Decides from ratios of the four leading eigenvalues, then, for a chart with one boundary loop,
// checks the guess against surface distances. With another loop count only the box class is
// possible, and it stands without that check. At most one of the two flags is set on success.
HRESULT MeshChart::ClassifyChartShape(uint64_t loopCount, bool& boxLike, bool& capLike, uint32_t& apex) {
  boxLike = capLike = false;
  apex = kChartNone;
  const float l0 = EigenvalueOrZero(embedding, 0), l1 = EigenvalueOrZero(embedding, 1);
  const float l2 = EigenvalueOrZero(embedding, 2), l3 = EigenvalueOrZero(embedding, 3);
  // Both values are divisors below. Without a second and third direction neither class applies.
  if (std::fabs(l1) <= kSmallEigenvalue || std::fabs(l2) <= kSmallEigenvalue) return S_OK;
  // Three comparable leading eigenvalues followed by a clear drop.
  if (embedding.acceptedCount > 3 && std::fabs(l3) > kSmallEigenvalue && l0 / l2 < 20.0f && l0 / l3 > 18.0f &&
      l1 / l2 < 5.0f) {
    // Eigenvalues 10, 8, 6 and 0.5 pass: 10/6 is below 20, 10/0.5 = 20 is above 18, 8/6 is below 5
    // and 6/0.5 = 12 is above 2.
    boxLike = l2 / l3 > 2.0f;
  }
  if (loopCount != 1) return S_OK;
  // One dominant direction.
  capLike = l0 / l1 > 10.0f;
  // Both kinds of an open chart need an apex; without either there is nothing to confirm.
  if (!boxLike && !capLike) return S_OK;
  apex = FindApexCandidate();
  if (apex == kChartNone) {
    boxLike = capLike = false;
    return S_OK;
  }
  // Boundary distances of 4, 5 and 6 have mean 5 and pass, as 4 > 2.5 and 6 < 10. A single
  // boundary vertex at distance 12 or more from a mean near 5 would clear both classes.
  float mean = 0.0f, minimum = 0.0f, maximum = 0.0f;
  const HRESULT result = BoundaryDistanceStats(apex, mean, minimum, maximum);
  if (Failed(result)) return result;
  // The boundary lies at a nearly even distance from the apex.
  if (minimum > 0.5f * mean && maximum < 2.0f * mean) {
    // Both classes can hold at once, as with 20, 1.5, 1.2 and 0.5, and the box then wins.
    if (boxLike) capLike = false;
  } else {
    boxLike = capLike = false;
  }
  return S_OK;
}

// Takes the boundary vertex with the largest |u| and returns the interior vertex lying farthest
// towards the opposite sign of u. The result is kChartNone when the chart has no boundary vertex
// or no interior one.
uint32_t MeshChart::FindApexCandidate() const {
  uint32_t outermost = kChartNone;
  // Below any absolute value, so a boundary vertex with u = 0 can still be chosen.
  float largest = -1.0f;
  for (const ChartVertex& vertex : vertices) {
    if (vertex.isBoundary && std::fabs(vertex.u) > largest) {
      largest = std::fabs(vertex.u);
      outermost = vertex.index;
    }
  }
  if (outermost == kChartNone) return kChartNone;
  // The interior vertex at the other end of the first axis.
  const bool positive = vertices[outermost].u > 0.0f;
  uint32_t apex = kChartNone;
  for (const ChartVertex& vertex : vertices) {
    if (vertex.isBoundary) continue;
    if (apex == kChartNone || (positive ? vertex.u < vertices[apex].u : vertex.u > vertices[apex].u)) apex = vertex.index;
  }
  return apex;
}

// Leaves all three results at zero when no vertex is on the boundary, which the strict comparisons
// in ClassifyChartShape then reject.
HRESULT MeshChart::BoundaryDistanceStats(uint32_t vertex, float& mean, float& minimum, float& maximum) {
  mean = minimum = maximum = 0.0f;
  uint32_t farthest = vertex;
  // Called for the pathDistance values that the loop below reads from the vertices; the farthest
  // vertex itself is not used.
  const HRESULT result = FindFarthestVertex(vertex, farthest);
  if (Failed(result)) return result;
  double sum = 0.0;
  size_t count = 0;
  for (const ChartVertex& v : vertices) {
    if (!v.isBoundary) continue;
    const float d = v.pathDistance;
    // The first boundary vertex sets both limits; starting from the initial zero would pin the
    // minimum there.
    minimum = count == 0 ? d : std::min(minimum, d);
    maximum = count == 0 ? d : std::max(maximum, d);
    sum += d;
    ++count;
  }
  if (count > 0) mean = static_cast<float>(sum / double(count));
  return S_OK;
}

// Labels each face by the sign of its corners' summed coordinate on the third axis, or on the
// second when the third divides the faces too unevenly. ok stays false with S_OK when one side
// remains empty, and SplitByShapeClass then drops the cut.
HRESULT MeshChart::SplitByEmbeddingSign(std::span<const float> distanceRows, std::span<const float> coordinates,
                                        uint64_t dimension, bool& ok) {
  ok = false;
  // Axis 2 is read below, and coordinates holds one row of dimension values per vertex.
  MESHVANE_CHECK(dimension >= 3 && coordinates.size() >= vertices.size() * dimension);
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<uint32_t> labels(faces.size());
    size_t counts[2] = {0, 0};
    auto labelByAxis = [&](uint64_t axis) {
      counts[0] = counts[1] = 0;
      for (size_t f = 0; f < faces.size(); ++f) {
        const uint32_t* corner = faces[f].vertex;
        const float sum = coordinates[corner[0] * dimension + axis] + coordinates[corner[1] * dimension + axis] +
                          coordinates[corner[2] * dimension + axis];
        labels[f] = sum < 0.0f ? 0 : 1;
        ++counts[labels[f]];
      }
    };
    labelByAxis(2);
    // The zero tests come first to protect the divisions. These are integer divisions, so 299
    // faces against 100 still count as balanced (299/100 gives 2), while 300 do not.
    const bool balanced = counts[0] != 0 && counts[1] != 0 && counts[1] / counts[0] <= 2 && counts[0] / counts[1] <= 2;
    if (!balanced) labelByAxis(1);
    if (counts[0] == 0 || counts[1] == 0) return S_OK;

    const HRESULT result = CleanFaceLabels(2, labels, ok);
    if (Failed(result) || !ok) return result;
    return SplitAndRefine(*this, labels, 2, false, distanceRows, ok);
  });
}

// Starts from the smallest cut around the apex: its own faces get label 0 and the others label 1.
// The refinement in SplitAndRefine may then move that line.
HRESULT MeshChart::SplitAroundApex(std::span<const float> distanceRows, uint32_t apex, bool& ok) {
  ok = false;
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<uint32_t> labels(faces.size(), 1);
    for (const uint32_t f : vertices[apex].faces) labels[f] = 0;
    const HRESULT result = EnforceLabelFans(2, labels, ok);
    if (Failed(result) || !ok) return result;
    return SplitAndRefine(*this, labels, 2, false, distanceRows, ok);
  });
}

// Tries the ways to keep the chart whole first and returns as soon as one holds; these need
// exactly one boundary loop. Any other chart, or one where all of them fail, goes on to the seeds,
// and to single faces if those do not divide it.
HRESULT MeshChart::FlattenOrSplit(uint64_t dimension, uint64_t loopCount, std::span<const float> distanceRows,
                                  std::span<const float> coordinates) {
  return ReturnOutOfMemoryAsResult([&] {
    HRESULT result = S_OK;
    if (loopCount == 1) {
      if (dimension < 4) {
        bool overlap = true;
        result = HasBoundarySelfIntersection(overlap);
        if (Failed(result)) return result;
        // The boundary is tested before the faces: repairing folds inside an outline that crosses
        // itself could not remove the overlap.
        if (!overlap) {
          bool acceptable = false;
          result = RepairFoldedFaces(acceptable);
          if (Failed(result)) return result;
          if (acceptable) {
            ChooseFarthestLandmarkPair(distanceRows);
            return S_OK;
          }
        }
      }
      const bool loose = base->stretchThreshold >= kLooseStretchThreshold;
      if (loose && dimension < 4) {
        bool folded = true;
        result = FlattenConformally(folded);
        // An error and an unfolded map both end here; only a folded result goes on to the
        // barycentric attempt.
        if (Failed(result) || !folded) return result;
      }
      if (loose) {
        bool failed = true;
        result = FlattenBarycentric(failed);
        if (Failed(result) || !failed) return result;
      }
    }

    std::vector<uint32_t> seeds;
    result = CollectSeedCandidates(seeds, dimension, coordinates);
    if (Failed(result)) return result;
    // A merged chart is cut in two only. CollectSeedCandidates puts the two ends of the first axis
    // in front, so those are the seeds that remain.
    if (isMerged) {
      if (seeds.size() > 2) seeds.resize(2);
    } else {
      ThinSeeds(seeds, dimension, distanceRows);
    }
    bool ok = false;
    result = SplitByNearestSeed(distanceRows, seeds, false, ok);
    if (Failed(result)) return result;
    // A split that succeeds but yields one piece has not made the chart smaller, so it counts as a
    // failure too.
    if (ok && subCharts.size() >= 2) return S_OK;
    return SplitIntoSingleFaces();
  });
}

// Collects, axis by axis, the landmarks with the highest and the lowest coordinate, at most two
// per axis. The seeds are positions in landmarks, not vertex numbers, because distanceRows is
// indexed by landmark position.
HRESULT MeshChart::CollectSeedCandidates(std::vector<uint32_t>& seeds, uint64_t dimension,
                                         std::span<const float> coordinates) const {
  seeds.clear();
  if (landmarks.empty()) return S_OK;
  MESHVANE_CHECK(coordinates.size() >= vertices.size() * dimension);
  for (uint64_t i = 0; i < dimension; ++i) {
    auto value = [&](size_t position) { return coordinates[landmarks[position] * dimension + i]; };
    uint32_t highest = 0, lowest = 0;
    for (uint32_t p = 1; p < landmarks.size(); ++p) {
      if (value(p) > value(highest)) highest = p;
      if (value(p) < value(lowest)) lowest = p;
    }
    if (!AddUniqueIndex(seeds, highest) || !AddUniqueIndex(seeds, lowest)) return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Keeps the first two seeds and adds the others in farthest-first order while they are far enough
// from all those kept. Fewer than two candidates are filled up with position 0, so the list may
// hold duplicates.
void MeshChart::ThinSeeds(std::vector<uint32_t>& seeds, uint64_t dimension, std::span<const float> distanceRows) const {
  const size_t V = vertices.size();
  // The side of a square with an equal share of the surface: an area of 16 in 3 dimensions gives
  // sqrt(16 / 4) = 2.
  const float minimumSeparation = std::sqrt(surfaceArea / static_cast<float>(dimension + 1));
  size_t i = 2;
  for (; i < seeds.size(); ++i) {
    // The candidate farthest from every seed kept so far.
    size_t best = seeds.size();
    float bestSeparation = 0.0f;
    for (size_t j = i; j < seeds.size(); ++j) {
      const uint32_t vertex = landmarks[seeds[j]];
      float separation = std::numeric_limits<float>::infinity();
      for (size_t k = 0; k < i; ++k) separation = std::min(separation, distanceRows[size_t(seeds[k]) * V + vertex]);
      if (separation > bestSeparation) {
        bestSeparation = separation;
        best = j;
      }
    }
    // No candidate has a positive distance, or even the farthest is too close. Adding seeds only
    // shrinks the separations, so the rest cannot qualify later.
    if (best == seeds.size() || bestSeparation < minimumSeparation) break;
    std::swap(seeds[i], seeds[best]);
  }
  if (seeds.size() > i) seeds.resize(i);
  while (seeds.size() < 2) seeds.push_back(0);
}

// Each seed becomes one label. Fewer than two seeds leave ok false with S_OK, which sends
// FlattenOrSplit on to single faces.
HRESULT MeshChart::SplitByNearestSeed(std::span<const float> distanceRows, std::span<const uint32_t> seeds,
                                      bool useFoldRefinement, bool& ok) {
  ok = false;
  if (seeds.size() < 2) return S_OK;
  return ReturnOutOfMemoryAsResult([&] {
    const uint32_t labelCount = static_cast<uint32_t>(seeds.size());
    std::vector<uint32_t> labels(faces.size());
    AssignFacesToNearestSeed(labels, distanceRows, seeds);
    const HRESULT result = CleanFaceLabels(labelCount, labels, ok);
    if (Failed(result) || !ok) return result;
    // Only merged charts are refined by embedding distortion, and only if the caller does not ask
    // for fold angles.
    return SplitAndRefine(*this, labels, labelCount, useFoldRefinement || !isMerged, distanceRows, ok);
  });
}

HRESULT MeshChart::SplitIntoSingleFaces() {
  if (faces.empty()) return S_OK;
  return ReturnOutOfMemoryAsResult([&] {
    // An earlier attempt may have left pieces, which would otherwise stay beside the new ones and
    // cover the same faces twice.
    DeleteSubCharts();
    subCharts.reserve(faces.size());
    for (uint32_t f = 0; f < faces.size(); ++f) {
      bool ok = false;
      const HRESULT result = MakeSubChartFromFaces(std::span<const uint32_t>(&f, 1), ok);
      if (Failed(result)) return result;
    }
    return S_OK;
  });
}

// Cuts an already flattened chart in two and gives the pieces its UVs, so they need no new
// flattening. The label count is fixed at 2, so seeds must hold two entries.
HRESULT MeshChart::SplitInTwoKeepingUV(std::span<const float> distanceRows, std::span<const uint32_t> seeds) {
  return ReturnOutOfMemoryAsResult([&] {
    std::vector<uint32_t> labels(faces.size());
    AssignFacesToNearestSeed(labels, distanceRows, seeds);
    bool ok = false;
    HRESULT result = CleanFaceLabels(2, labels, ok);
    if (Failed(result) || !ok) return result;
    result = SplitByFaceLabels(labels, 2, ok);
    if (Failed(result) || !ok || subCharts.size() < 2) return result;

    bool refined = false;
    result = RefineSubChartBoundaries(labels, 2, refined);
    if (Failed(result)) return result;
    if (!refined) {
      // The refinement left the labels alone, so they are read back from the sub-charts, through
      // each face's index in this chart, before the boundary is reduced.
      for (uint32_t i = 0; i < subCharts.size(); ++i) {
        for (const ChartFace& face : subCharts[i]->faces) labels[face.parentFace] = i;
      }
    }
    result = KeepLongestLabelBoundary(labels);
    if (Failed(result)) return result;
    result = SplitByFaceLabels(labels, 2, ok);
    if (Failed(result) || !ok) return result;
    // Done after the last split, since each split builds new sub-charts. sourceVertex leads back
    // to the vertex of this chart whose UV is copied.
    for (const std::unique_ptr<MeshChart>& sub : subCharts) {
      for (ChartVertex& vertex : sub->vertices) {
        vertex.u = vertices[vertex.sourceVertex].u;
        vertex.v = vertices[vertex.sourceVertex].v;
      }
      sub->isParameterised = true;
    }
    return S_OK;
  });
}

// Finds the two landmarks farthest apart on the surface and moves them to the front as seeds for a
// later split in two. distanceRows keeps the old landmark order, so its rows no longer match
// landmarks by position afterwards.
void MeshChart::ChooseFarthestLandmarkPair(std::span<const float> distanceRows) {
  hasSplitSeeds = true;
  const size_t L = landmarks.size(), V = vertices.size();
  // Two landmarks or fewer offer no choice of pair, but hasSplitSeeds is set all the same.
  if (L < 3) return;
  MESHVANE_CHECK(distanceRows.size() >= L * V);
  float largest = -FLT_MAX;
  size_t first = L, second = L;
  for (size_t f = 0; f < L; ++f) {
    for (size_t j = f + 1; j < L; ++j) {
      const float d = distanceRows[f * V + landmarks[j]];
      if (d > largest) {
        largest = d;
        first = f;
        second = j;
      }
    }
  }
  // first is still L if no distance compared greater, as with NaN values; the order then stays as
  // it was.
  if (first < L) MoveToFront2(landmarks, first, second);
}

}  // namespace Meshvane
