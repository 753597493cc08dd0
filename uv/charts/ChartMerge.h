// Merging charts down to a chart-count limit after the last split. The chart with the fewest faces
// is taken first and merged into the neighbour whose mean normal is closest to its own, when the
// union is one piece with one shared boundary run, can be flattened without folds, and keeps the
// atlas average stretch within the engine's threshold. Merged charts may merge again; a chart
// that fails with every neighbour is given up for good. Runs on the partition loop's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "uv/charts/ChartBaseMesh.h"
#include "uv/charts/ChartProgressReporter.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {

// Merges the engine's charts (fewer than four: nothing) until limit charts are left (0: until no
// merge passes), and hands back the survivors in the order of the working list (charts sorted by
// face count). Absorbed charts are deleted unless retained. On failure every chart that is not
// retained is deleted and the list is left empty. E_OUTOFMEMORY, a negative progress result or a
// chart step's error.
HRESULT MergeChartsToLimit(std::vector<MeshChart*>& charts, uint64_t limit, const ChartBaseMesh& base,
                           ChartProgressReporter& progress);

// Fills every chart's neighbourCharts with the slots (positions in the list) of the charts that
// share a mesh edge with it, through the face adjacency (three entries per mesh face).
HRESULT BuildChartNeighbours(std::span<MeshChart* const> slots, std::span<const uint32_t> adjacency);

// The area-weighted mean of the chart's face normals, normalised; the zero vector when it sums to
// zero.
MeshvaneVector3<float> ChartMeanNormal(const MeshChart& chart);

// The union of a (in slot slotA) and b (in slotB) as one chart with one boundary loop, cut once
// per extra loop, or null when they cannot form one: fewer than two shared boundary vertices, a
// boundary vertex of a matching more than one of b's, shared vertices in more than one run, a
// union that is no oriented manifold, is closed or falls apart. The result is marked merged and
// levelled and lists the neighbours of both but a and b. E_OUTOFMEMORY or a step's error.
HRESULT BuildMergedChart(const MeshChart& a, uint32_t slotA, const MeshChart& b, uint32_t slotB,
                         std::unique_ptr<MeshChart>& merged);

}  // namespace Meshvane
