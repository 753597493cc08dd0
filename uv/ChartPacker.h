// The chart repacker: lays out charts (connected pieces of a triangle mesh that already carry
// texture coordinates) inside a texture of width x height texels with a gutter between them. Every
// chart keeps its shape: it is turned, moved and scaled by one factor that all charts share.
//
// The packer works on a grid of cells, one cell being one texel at the current scale. A chart is
// represented only by the cells its outline crosses, ringed by gutter cells; its shape towards a
// side is summarised by a profile (the empty cells between the side and the outline in each row
// or column), so pushing a chart against the charts already placed is a sum over two profiles.
// Charts are laid largest first: the first at the centre of the grid, every later one against
// one of the four sides of the region already occupied, in the orientation, quarter turn and
// position where the region grows least. A pass that cannot place every chart is repeated, after
// three failures at a smaller scale, until one succeeds; the placements are then applied and the
// result is scaled to fill the texture in its limiting direction.
//
// Three files: preparation (ChartPacker.cpp: input checks, charts, orientations, outlines,
// order, first cell size), placement (ChartPackerPlacement.cpp: one pass on the grid) and passes
// and output (ChartPackerPasses.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/Random.h"
#include "uv/UVHelpers.h"
#include "uv/charts/ChartProgressReporter.h"
#include "uv/charts/ChartResult.h"

namespace Meshvane {

// Lays out the charts of the faces (three indices each, 32-bit when the index vector holds 12
// bytes per face, else 16-bit) and writes their new u, v into the vertex records; positions and
// vertices of no face are not written. Charts are the components of faces joined through shared
// vertices (connectByVertices) or through the face adjacency (three entries per face, 0xFFFFFFFF
// for none); the adjacency also tells which edges are outline edges (a neighbour on the same three
// vertices, a repeat of the face, hides none). width, height and gutter are in texels. options:
// bits 16 to 23 the total stage count, bits 8 to 15 the stages already done (the progress covers
// done/total to (done + 1)/total). orientationCount: 0 no turning at all, 1 quarter turns, 2 or
// more also a search for each chart's smallest box and that many orientations within a quarter
// turn.
//
// E_INVALIDARG for a size of 0, a gutter below 1, a frequency outside [0, 1], stage counts with
// total below done, missing or mis-sized buffers, an index or adjacency entry out of range, no
// connectivity (connectByVertices off and no adjacency), more charts than cells of gutter + 1
// texels, a total chart area that is not finite, a first chart that cannot be laid, or 301 failed
// passes; E_OUTOFMEMORY; E_FAIL when the charts share a vertex. A negative result of
// the progress callback is returned unchanged. The vertices are written only on success.
// What a repack did, for benchmarks and tests (filled also when it fails).
// Why a repack failed: a larger texture can mend the first two, never the others.
enum class RepackFailure : uint8_t {
  None,
  TooManyCharts,   // more charts than cells of gutter + 1 texels
  NoScaleFound,    // 301 failed passes
  OutOfMemory,
  TextureTooLarge,  // beyond the cell grid's int32 coordinates
  UnusableInput,    // arguments, buffers or coordinates no texture size makes usable
};

struct RepackStatistics {
  uint64_t chartCount = 0;
  uint32_t passes = 0;  // placement passes run, the successful one included
  float targetScale = 0.0f;
  float cellSize = 0.0f;
  RepackFailure failure = RepackFailure::None;
};

// A chart whose coordinates all coincide (a point) takes the room of the smallest chart: one cell
// ringed by the gutter, its coordinates at the cell's centre. `stackedFaces` (one flag per face,
// or null) marks faces whose coordinates the caller overwrites afterwards: a point chart of only
// such faces takes no room and ends at (0, 0).
HRESULT RepackCharts(std::vector<ChartAtlasVertex>* vertices, uint64_t vertexCount, const std::vector<uint8_t>* indices,
                     uint64_t faceCount, const uint32_t* adjacency, bool connectByVertices, uint64_t width,
                     uint64_t height, float gutter, uint32_t options, ChartProgressCallback progress, float frequency,
                     uint64_t orientationCount, RepackStatistics* statistics = nullptr,
                     const uint8_t* stackedFaces = nullptr);

// Sine and cosine of an angle in radians by the packer's polynomials; every turn of the packer
// uses them, so boxes and placements agree to the last bit.
void FastSinCos(float angle, float& sine, float& cosine);

// floor(x) and ceil(x) as cell indices. Values beyond the int32 range saturate and NaN gives the
// largest value, so that no conversion is undefined and an unusable size never fits anything.
int32_t FloorToCell(float x);
int32_t CeilToCell(float x);

// A 4 x 4 matrix in row-vector convention: a point (x, y, z, 1) times the matrix.
struct PackerMatrix {
  float m[4][4];
};
// a x b: apply a, then b.
PackerMatrix MultiplyMatrix4x4(const PackerMatrix& a, const PackerMatrix& b);

struct OutlineSegment {
  float x0, y0, x1, y1;
  float minX, minY, maxX, maxY;
};

// One orientation of a chart: its box turned by `angle`, its cell raster and its outline.
struct ChartOrientation {
  float originX = 0.0f, originY = 0.0f;  // corner of raster cell (0, 0) in this orientation's frame
  float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
  int32_t cellsW = 0, cellsH = 0;  // raster size in cells, gutter on both sides included
  float padX = 0.0f, padY = 0.0f;  // centring margins of the box inside its cells
  float angle = 0.0f;              // radians
  std::vector<OutlineSegment> outline;
};

struct PackedChart {
  float key = 0.0f;  // the larger side of orientation 0's box; the placement order
  bool valid = false;  // false for a point chart of stacked faces only: it is not placed
  float area = 0.0f;
  std::vector<ChartOrientation> orientations;
};

// A chart's faces and vertices: positions in the working lists.
struct ChartRange {
  uint32_t chart, firstFace, faceCount, firstVertex, vertexCount;
};

// The best position found so far for the chart being placed.
struct PackerCandidate {
  int64_t orientation = -1;
  int32_t waste = 0;
  int32_t position = 0;
  int32_t gap = 0;
  int32_t turn = 0;  // degrees: 0, 90, 180 or 270
  int32_t side = 0;  // of the region: 0 top, 1 right, 2 bottom, 3 left
  float ratio = 0.0f;
};

// The packer's state is open to the tests, which drive single steps; RepackCharts is the entry.
class ChartPacker {
 public:
  enum Side : int32_t { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

  // What RepackCharts does after its argument checks: the stored arguments, gutter truncated.
  ChartPacker(std::vector<ChartAtlasVertex>* vertices, uint64_t vertexCount, const std::vector<uint8_t>* indices,
              uint64_t faceCount, const uint32_t* adjacency, bool connectByVertices, uint64_t width, uint64_t height,
              float gutter, uint64_t orientationCount, const uint8_t* stackedFaces = nullptr);
  ChartPacker(const ChartPacker&) = delete;
  ChartPacker& operator=(const ChartPacker&) = delete;
  ~ChartPacker();

  bool SetProgressCallback(const ChartProgressCallback& progress, float frequency);

  // ---- preparation ----
  HRESULT Prepare();
  void BuildFaceAdjacency();
  HRESULT BuildCharts();
  HRESULT BuildOrientations();
  float ChartUVArea(const ChartRange& range) const;
  void ChooseInitialCellSize();

  // ---- placement ----
  HRESULT PlaceAllCharts();
  void ComputeOrientationCells();
  HRESULT PlaceFirstChart();
  void PlaceChart(uint32_t chart);
  bool RasterizeChartOutline(uint32_t chart, uint32_t orientation);
  void DilateRaster(uint32_t chart, uint32_t orientation, int32_t rings);
  void ComputeChartProfiles(int32_t width, int32_t height);
  void TryPositionsAlongSide(int32_t chartSide, int32_t regionSide, int32_t turn, int32_t depth, int32_t regionDepth,
                             int32_t rangeStart, int32_t rangeEnd, int32_t length);
  void CommitPlacement(uint32_t chart);
  // The candidate box of the best candidate for a chart of width x height cells (after its turn).
  void ComputePlacedBox(int32_t width, int32_t height);
  bool CheckPackedExtent();
  void UpdateRegionProfiles(int32_t side);
  void ComputeChartTransform(uint32_t chart, uint32_t orientation, int32_t turn);

  // ---- passes and output ----
  HRESULT Run();
  void LowerTargetScale();
  void NormalizeIntoTexture();
  void WriteBackTexCoords();

  // Grid and raster cells; the grid is zeroed lazily, so only the part a pass touches is memory.
  uint8_t& GridCell(int32_t row, int32_t column) { return Grid[static_cast<size_t>(row) * GridWidth + column]; }
  uint8_t& RasterCell(int32_t row, int32_t column) { return Raster[static_cast<size_t>(row) * RasterSide + column]; }
  uint8_t& BestRasterCell(int32_t row, int32_t column) {
    return BestRaster[static_cast<size_t>(row) * RasterSide + column];
  }
  // Allocates the grid (zeroed); false when memory runs out.
  bool AllocateGrid();
  void ClearGridBox(int32_t minX, int32_t maxX, int32_t minY, int32_t maxY);

  // ---- state ----
  const uint32_t* Adjacency = nullptr;
  bool ConnectByVertices = false;
  std::vector<ChartAtlasVertex>* Vertices = nullptr;
  const std::vector<uint8_t>* Indices = nullptr;
  std::vector<int32_t> FaceChart;
  float TargetScale = 0.0f;
  bool PassFailed = false;
  bool Is32BitIndices = false;
  bool Abort = false;
  bool TooManyCharts = false;
  uint64_t OrientationCount = 1;
  uint64_t ChartCount = 0, VertexCount = 0, FaceCount = 0;
  float TotalArea = 0.0f;
  // What the cell size is measured against: TotalArea, or, when the charts have no area, the sum
  // of their squared keys (lines), or 1 (points only: any cell lays them out alike).
  float SizingArea = 0.0f;
  const uint8_t* StackedFaces = nullptr;
  uint64_t Height = 0, Width = 0;
  float TargetAspect = 0.0f;
  int32_t Gutter = 0;
  float ShrinkFactor = 0.0f;
  float PlacedArea = 0.0f;
  int32_t PlacedCount = 0;
  int32_t MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;  // region box, max exclusive
  int32_t FailedPasses = 0;
  uint32_t PassCount = 0;  // passes run so far
  int32_t X0 = 0, X1 = 0, Y0 = 0, Y1 = 0;  // candidate box
  float RegionAspect = 0.0f;
  int32_t CurrentOrientation = 0;
  PackerCandidate Best;
  // Raster and best raster: RasterSide x RasterSide cells; a chart occupies rows [0, cellsH) and
  // columns [0, cellsW).
  std::vector<uint8_t> Raster, BestRaster;
  int32_t RasterSide = 0;
  uint64_t GridWidth = 0, GridHeight = 0;
  std::unique_ptr<uint8_t[], void (*)(void*)> Grid;
  float CellSize = 0.0f;
  // Indexed by Side: region profiles by grid column (top, bottom) or row (left, right), chart
  // profiles by raster column or row.
  std::vector<int32_t> RegionProfiles[4];
  std::vector<int32_t> ChartProfiles[4];
  bool RotationEnabled = false;
  bool AngleSearch = false;
  std::vector<ChartAtlasVertex> WorkVertices;
  std::vector<uint32_t> WorkIndices;
  std::vector<int32_t> FaceAdjacency;
  std::vector<ChartRange> ChartRanges;
  std::vector<int32_t> ChartAdjacency;
  std::vector<uint32_t> VertexRemap;
  std::vector<PackedChart> Charts;
  std::vector<uint32_t> Order;
  std::vector<PackerMatrix> Transforms;
  // Faces per caller vertex (connectByVertices only), compressed: the faces of vertex v are
  // VertexFaceList[VertexFaceStart[v] .. VertexFaceStart[v + 1]).
  std::vector<uint32_t> VertexFaceStart, VertexFaceList;
  ChartProgressReporter Progress;
  // Draws the side when the region already has the texture's aspect; seeded 1 for every repack,
  // so a layout does not depend on the thread or on earlier repacks.
  RandomSequence TieBreak{1};

 private:
  uint32_t ReadIndex(uint64_t corner) const;
  // Whether the caller's face uses the same three vertices as `corners`, in any order.
  bool HasSameCorners(const uint32_t (&corners)[3], uint32_t face) const;
  // The smallest gap for which a position can still be accepted against the best candidate.
  int32_t SmallestUsefulGap(int32_t regionSide, int32_t depth, int32_t regionDepth, int32_t span) const;
  bool RatioIsBetter(int32_t regionSide, float ratio, float best) const;
  // The empty cells of a grid line inside the region box, counted from the box's side `side`
  // to the first non-zero cell (the box extent minus 1 when the line is empty).
  int32_t EmptyCellsBeforeOutline(int32_t side, int32_t line);

  // Grid box written by the last pass, cleared at the start of the next.
  int32_t _dirtyMinX = 0, _dirtyMaxX = 0, _dirtyMinY = 0, _dirtyMaxY = 0;
  // Largest entry of each block of kProfileBlock lines of each region profile,
  // refreshed for the lines a side is searched over after the region changed.
  static constexpr int32_t kProfileBlock = 32;
  void RefreshProfileBlocks(int32_t side, int32_t first, int32_t end);
  // The first line of [first, end) whose region profile is at least the threshold, or end.
  int32_t FirstLineAtLeast(int32_t side, int32_t first, int32_t end, int64_t threshold) const;
  std::vector<int32_t> _blockMax[4];
  bool _blocksStale[4] = {true, true, true, true};
  // Cells of the current and the next gutter ring while a raster is dilated.
  std::vector<std::pair<int32_t, int32_t>> _ringCells, _nextRingCells;
};

}  // namespace Meshvane
