// The two steps a chart worker runs on one chart. Preparation (during set-up) divides the chart
// into connected pieces with one boundary loop each and gives the pieces their vertex levels;
// processing (during the partition loop) divides the same way and then flattens the chart or
// splits it: a single face at once, a planar chart by projection, anything else by its distance
// embedding, whose shape decides between a shape split, a kept flattening and a split at seeds.
// A chart that was divided leaves its pieces on subCharts for the worker to queue.
#include <vector>

#include "uv/charts/MeshChart.h"

namespace Meshvane {

HRESULT MeshChart::PrepareChart(bool preparationMode) {
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    bool divided = false;
    HRESULT result = SplitIntoComponents(divided);
    if (Failed(result)) return result;
    if (divided) return ReportStep();
    if (!preparationMode) return S_OK;
    uint64_t loopCount = 0;
    const size_t before = subCharts.size();
    result = CutToSingleBoundary(loopCount);
    if (Failed(result)) return result;
    if (subCharts.size() != before) return ReportStep();
    result = AssignVertexLevels();
    if (Failed(result)) return result;
    isLevelled = true;
    isRetained = true;
    return S_OK;
  });
}

HRESULT MeshChart::ProcessChart() {
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    bool divided = false;
    HRESULT result = SplitIntoComponents(divided);
    if (Failed(result)) return result;
    if (divided) return ReportStep();
    uint64_t loopCount = 0;
    const size_t before = subCharts.size();
    result = CutToSingleBoundary(loopCount);
    if (Failed(result)) return result;
    if (subCharts.size() != before) return ReportStep();

    if (faces.size() == 1) {
      FlattenSingleFace();
      return S_OK;
    }
    bool handled = false;
    result = FlattenIfPlanar(handled);
    if (Failed(result) || handled) return result;

    uint64_t dimension = 0, eigenpairCount = 0;
    std::vector<float> distanceRows, coordinates;
    result = ComputeEmbedding(handled, dimension, eigenpairCount, distanceRows, coordinates);
    if (!Failed(result) && !handled) {
      if (dimension != 0) {
        if (faces.size() > 1) {
          bool split = false;
          result = SplitByShapeClass(loopCount, distanceRows, coordinates, dimension, eigenpairCount, split);
          if (!Failed(result) && !(split && !subCharts.empty())) {
            result = FlattenOrSplit(dimension, loopCount, distanceRows, coordinates);
          }
        } else {
          FlattenSingleFace();
          DeleteSubCharts();
        }
      } else {
        // No distance carries energy: the chart is a point.
        for (ChartVertex& vertex : vertices) vertex.u = vertex.v = 0.0f;
        DeleteSubCharts();
        stretchSum = 1.0f;
        parameterArea = 0.0f;
        result = S_OK;
      }
    }
    embedding.Clear();
    return result;
  });
}

}  // namespace Meshvane
