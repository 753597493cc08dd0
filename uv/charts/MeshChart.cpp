/*
 * Builds smaller charts from a chart's vertices and faces, resets what partitioning left on a
 * chart, and measures areas and edge lengths, with two index-list helpers at the end. Areas are
 * looked up in the shared base mesh through originalFace, which a sub-chart copies unchanged, so
 * the lookup works at any depth of nesting.
 */
#include "uv/charts/MeshChart.h"

#include <algorithm>
#include <utility>

#include "core/MessageLog.h"

namespace Meshvane {

MeshChart::MeshChart(const ChartBaseMesh* base_, ChartProgressReporter* progress_, ChartPartitionEngine* engine_)
    : progress(progress_), engine(engine_), base(base_) {}

MeshChart::~MeshChart() = default;

std::unique_ptr<MeshChart> MeshChart::CreateSubChart(std::span<const uint32_t> vertexList,
                                                     std::span<const uint32_t> faceList, bool isMerged_) {
  try {
    auto chart = std::make_unique<MeshChart>(base, progress, engine);
    chart->parent = this;
    chart->isLevelled = isLevelled;
    chart->meshDiagonal = meshDiagonal;
    chart->needsVertexSplit = needsVertexSplit;
    chart->isMerged = isMerged_;
    chart->vertices.resize(vertexList.size());
    chart->faces.resize(faceList.size());
    // Entries are kChartNone between calls, which is how a corner absent from vertexList shows up
    // below. The map belongs to this chart, so two calls on the same chart must not overlap.
    if (_subChartVertexMap.size() != vertices.size()) _subChartVertexMap.assign(vertices.size(), kChartNone);

    for (uint32_t i = 0; i < vertexList.size(); ++i) {
      const ChartVertex& from = vertices[vertexList[i]];
      ChartVertex& to = chart->vertices[i];
      to.index = i;
      to.originalVertex = from.originalVertex;
      to.isBoundary = from.isBoundary;
      to.tag = from.tag;
      to.sourceVertex = from.index;
      _subChartVertexMap[vertexList[i]] = i;
    }
    bool cornersListed = true;
    for (uint32_t j = 0; j < faceList.size(); ++j) {
      const ChartFace& from = faces[faceList[j]];
      ChartFace& to = chart->faces[j];
      to.index = j;
      to.originalFace = from.originalFace;
      to.parentFace = from.index;
      for (int k = 0; k < 3; ++k) {
        to.vertex[k] = _subChartVertexMap[from.vertex[k]];
        cornersListed &= to.vertex[k] != kChartNone;
      }
    }
    // Only the entries written above are reset, so the cost follows the sub-chart's size, not this
    // chart's.
    for (const uint32_t v : vertexList) _subChartVertexMap[v] = kChartNone;
    MESHVANE_CHECK(cornersListed);
    return chart;
  } catch (const std::bad_alloc&) {
    // The map may be half written; the next call starts from a clean one.
    _subChartVertexMap.clear();
    return nullptr;
  }
}

void MeshChart::DeleteSubCharts() { subCharts.clear(); }

// Vertices, faces and edges stay in place; only results computed on them are dropped.
void MeshChart::ClearPartitionState() {
  for (ChartVertex& vertex : vertices) {
    vertex.u = vertex.v = 0.0f;
    vertex.isLandmark = false;
    vertex.landmarkSlot = 0;
    vertex.pathDistance = vertex.scratchDistance = 0.0f;
    vertex.pathPredecessor = kChartNone;
  }
  DeleteSubCharts();
  neighbourCharts.clear();
  embedding.Clear();
  landmarks.clear();
  stretchSum = 0.0f;
  parameterArea = 0.0f;
  isParameterised = false;
  isStretchOptimised = false;
  hasSplitSeeds = false;
}

float MeshChart::SurfaceAreaSum() const {
  float sum = 0.0f;
  for (const ChartFace& face : faces) sum += base->faceAreas[face.originalFace];
  return sum;
}

void MeshChart::ComputeEdgeLengths() {
  for (ChartEdge& edge : edges) edge.length = (GetPosition(edge.vertexA) - GetPosition(edge.vertexB)).Length();
}

// True means the value is in the list, whether found or just appended; false means the allocation
// failed and the list is unchanged.
bool AddUniqueIndex(std::vector<uint32_t>& list, uint32_t value) {
  if (std::find(list.begin(), list.end(), value) != list.end()) return true;
  try {
    list.push_back(value);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void MoveToFront2(std::vector<uint32_t>& list, uint64_t i, uint64_t j) {
  // The two entries count as a pair: with i = 1 and j = 0 they already lead the list, and their
  // order is left alone.
  if (list.size() < 3 || (i == 0 && j == 1) || (i == 1 && j == 0)) return;
  MESHVANE_CHECK(i < list.size() && j < list.size());
  std::swap(list[0], list[i]);
  if (i == j) return;
  // The entry that was at position 0 now sits at i.
  if (j == 0) j = i;
  // For a, b, c, d with i = 2 and j = 0, the first swap gives c, b, a, d, j becomes 2, and this
  // swap gives c, a, b, d.
  std::swap(list[1], list[j]);
}

}  // namespace Meshvane
