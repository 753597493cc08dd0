// The engine's own chart packer (PackCharts) and the chart outlines it works with.
//
// The packer does not rasterise charts. It describes every chart, in each of four quarter-turn
// rotations, and the growing atlas by four outlines: polylines of boundary vertices that bound the
// shape from the right, the left, above and below. A chart is slid along one side of the atlas,
// pushed against the atlas outline of that side until the gutter is all that is left between them,
// and placed where the atlas box wastes the least area. All values are floats in the charts' own
// u, v units until NormalizeAtlasTexCoords maps the atlas box into [0, 1].
//
// Outlines hold pointers to ChartVertex records: the atlas outlines keep pointing into the charts'
// vertex arrays (and into the box-corner arrays of the packing state) after the charts are placed,
// so they read the placed coordinates. Everything here runs on the caller's thread; the rotation
// table is a process-wide constant.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Meshvane.h"
#include "uv/charts/ChartProgressReporter.h"
#include "uv/charts/ChartResult.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {

// Outline modes: which side an outline bounds, along which axis it runs and which extreme of the
// other axis it keeps.
enum OutlineMode : uint32_t {
  kOutlineRight = 0,   // along v, keeps the largest u
  kOutlineLeft = 1,    // along v, keeps the smallest u
  kOutlineTop = 2,     // along u, keeps the largest v
  kOutlineBottom = 3,  // along u, keeps the smallest v
};

using ChartOutline = std::vector<ChartVertex*>;

// cos and sin of r quarter turns (r = 0 .. 3), as float cosf / sinf of r x 2 x 3.1415927 x 0.25.
// Computed once: the values are constants, and a table rewritten by every run would race between
// engines packing at the same time. A rotation outside 0 .. 3 is a fatal error.
struct PackRotation {
  float cosine;
  float sine;
};
const PackRotation& GetPackRotation(uint32_t rotation);

// One chart's packing data, held by the chart's packRecord from the preparation until the chart is
// placed.
struct ChartPackingRecord {
  // The chart's coordinates after the minimal-box rotation, shifted so the box minimum is the
  // origin (one per chart vertex).
  std::vector<MeshvaneVector2<float>> points;
  // The coordinates of the rotation under evaluation (outline vertices only are meaningful).
  std::vector<MeshvaneVector2<float>> rotatedPoints;
  // The four corner positions of a box outline under evaluation (empty until one is evaluated).
  std::vector<MeshvaneVector2<float>> boxCorners;
  float widths[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float heights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  ChartOutline top[4], bottom[4], left[4], right[4];
  // Set for a rotation whose outlines are the chart's box (its boundary could not be traced).
  bool isBox[4] = {false, false, false, false};

  const ChartOutline& Outline(uint32_t mode, uint32_t rotation) const;
};

// The box-corner vertex records of one rotation of one chart: index 0 .. 3, originalVertex
// kChartNone; corner 0 at (0, H), 1 at (W, H), 2 at (0, 0), 3 at (W, 0).
using BoxCornerArray = std::array<ChartVertex, 4>;

// The state of one packing run.
struct ChartPackingState {
  float maxV = 0.0f, minV = 0.0f, minU = 0.0f, maxU = 0.0f;
  // Chart units per texel, and the gutter in chart units.
  float scale = 0.0f;
  float gutter = 0.0f;
  // Sum of the parameter areas of the charts placed so far.
  float placedArea = 0.0f;
  // The atlas width that the current height calls for.
  float targetWidth = 0.0f;
  // Texture width / height.
  float aspect = 1.0f;
  ChartOutline top, bottom, left, right;
  // Made while outlines are built; the atlas outlines may point into them, so they live until the
  // run ends.
  std::vector<std::unique_ptr<BoxCornerArray>> boxCornerArrays;

  ChartOutline& Outline(uint32_t mode);
  const ChartOutline& Outline(uint32_t mode) const { return const_cast<ChartPackingState*>(this)->Outline(mode); }
};

// ---- outlines ----

struct PackExtremes {
  ChartVertex* left = nullptr;
  ChartVertex* right = nullptr;
  ChartVertex* top = nullptr;
  ChartVertex* bottom = nullptr;
};

// Rotates the chart (its record's points) by `rotation` quarter turns about the centre of its
// rotation-0 box, records that rotation's width and height and shifts the chart so the box minimum
// is the origin. Only boundary vertices move when boundaryOnly is set; the box is always measured
// over boundary vertices, preferring corners among equal extremes. False (nothing measured) for a
// chart without boundary vertex.
bool ApplyPackRotation(MeshChart& chart, uint32_t rotation, bool boundaryOnly, PackExtremes& extremes);
// Fills the chart's outlines of all four rotations. A rotation whose outline pair cannot be decided
// gets box outlines (box corners kept in the state). E_INVALID_DATA when the boundary cannot be
// walked (a pinch vertex, a broken loop), E_OUTOFMEMORY.
HRESULT BuildChartOutlines(MeshChart& chart, ChartPackingState& state);
// Replaces target by the envelope of target and added (both monotone along the mode's axis). No
// vertex is created. E_FAIL for a mode outside 0 .. 3, E_OUTOFMEMORY.
HRESULT MergeOutline(uint32_t mode, ChartOutline& target, const ChartOutline& added);
// The best position of the chart in `rotation` on one side of the atlas: mode 0 right of it, 1 left,
// 2 on top, 3 below. offset is the translation of the chart's rotated box minimum; with no valid
// position gap and waste are the float maximum. E_FAIL for a mode outside 0 .. 3.
struct SidePlacement {
  MeshvaneVector2<float> offset{0.0f, 0.0f};
  float gap = 0.0f;
  float waste = 0.0f;
};
HRESULT EvaluateSidePlacement(uint32_t mode, const ChartPackingState& state, const MeshChart& chart, uint32_t rotation,
                              SidePlacement& placement);
// Rotates only the vertices of that rotation's outlines and shifts the boundary so the outlines'
// smallest u and v are 0; the caller copies the positions into rotatedPoints.
void RotateOutlineVertices(MeshChart& chart, uint32_t rotation);

// ---- the packer ----

// Lays the charts out side by side for a width x height texture with `gutter` texels between them
// and writes every chart vertex's u, v normalised to the unit square. Reorders the list (tallest
// first). The reporter's current sub-stage is advanced one step after the preparation and one
// after each chart. Negative on failure (every packing record freed, normalisation not run),
// otherwise the last report's result.
HRESULT PackChartList(std::span<MeshChart*> charts, uint64_t width, uint64_t height, float gutter,
                      ChartProgressReporter& progress);
HRESULT PrepareChartsForPacking(std::span<MeshChart*> charts, uint64_t width, uint64_t height, float gutter,
                                ChartPackingState& state);
float EstimatePackScale(std::span<MeshChart* const> charts, float totalArea, uint64_t width, uint64_t height,
                        float gutter);
HRESULT PlaceChartOnOutline(MeshChart& chart, ChartPackingState& state, uint64_t position);
HRESULT CommitChartPlacement(ChartPackingState& state, const ChartPackingRecord& record,
                             const MeshvaneVector2<float>& offset, uint32_t rotation);
void NormalizeAtlasTexCoords(std::span<MeshChart* const> charts, const ChartPackingState& state);

}  // namespace Meshvane
