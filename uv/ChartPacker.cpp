// Chart repacker: the entry, input checks and chart preparation (charts from faces, each chart's
// smallest box, its orientations with their outlines, the placement order and the first cell
// size). Placement and the passes are in ChartPackerPlacement.cpp and ChartPackerPasses.cpp.
#include "uv/ChartPacker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/Angles.h"

namespace Meshvane {
namespace {

constexpr uint32_t kNoVertex = 0xFFFFFFFFu;
constexpr uint32_t kNoFace = 0xFFFFFFFFu;
// The grid is addressed with int32 cell coordinates: 3 x width + 2 x gutter must stay below 2^31.
constexpr uint64_t kLargestGridSide = 0x7FFFFFFFu;

// Starts empty at the infinities: a start at +-1e10 (the repacker's coordinates are 100 times the
// set's) cut every box at 1e10, so charts beyond 1e8 in the set's units got boxes that reached
// back to 1e10 and a pack of a large mesh's projection shrank them to nothing.
struct Box {
  float minX = std::numeric_limits<float>::infinity(), minY = std::numeric_limits<float>::infinity();
  float maxX = -std::numeric_limits<float>::infinity(), maxY = -std::numeric_limits<float>::infinity();
  void Add(float x, float y) {
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
};

inline void Turn(float u, float v, float sine, float cosine, float& x, float& y) {
  x = u * cosine - v * sine;
  y = u * sine + v * cosine;
}

}  // namespace

int32_t FloorToCell(float x) {
  const float f = std::floor(x);
  if (!(f < 2147483520.0f)) return INT32_MAX;  // also NaN
  if (f < -2147483520.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

int32_t CeilToCell(float x) {
  const float f = std::ceil(x);
  if (!(f < 2147483520.0f)) return INT32_MAX;
  if (f < -2147483520.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

void FastSinCos(float angle, float& sine, float& cosine) {
  float x = angle;
  const int32_t k = static_cast<int32_t>(x >= 0.0f ? x * 0.15915494f + 0.5f : x * 0.15915494f - 0.5f);
  x = x - static_cast<float>(k) * (2.0f * kPiFloat);
  float s = 1.0f;
  if (x > 0.5f * kPiFloat) {
    x = kPiFloat - x;
    s = -1.0f;
  } else if (x < -0.5f * kPiFloat) {
    x = -kPiFloat - x;
    s = -1.0f;
  }
  const float b = x * x;
  sine = (((((2.7525562e-6f - b * 2.3889859e-8f) * b - 1.9840874e-4f) * b + 8.333331e-3f) * b - 0.16666667f) * b +
          1.0f) *
         x;
  cosine = (((((2.4760495e-5f - b * 2.6051615e-7f) * b - 1.3888378e-3f) * b + 4.1666638e-2f) * b - 0.5f) * b + 1.0f) *
           s;
}

PackerMatrix MultiplyMatrix4x4(const PackerMatrix& a, const PackerMatrix& b) {
  PackerMatrix r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    }
  }
  return r;
}

HRESULT RepackCharts(std::vector<ChartAtlasVertex>* vertices, uint64_t vertexCount, const std::vector<uint8_t>* indices,
                     uint64_t faceCount, const uint32_t* adjacency, bool connectByVertices, uint64_t width,
                     uint64_t height, float gutter, uint32_t options, ChartProgressCallback progress, float frequency,
                     uint64_t orientationCount, RepackStatistics* statistics, const uint8_t* stackedFaces) {
  RepackStatistics unused;
  RepackStatistics& record = statistics != nullptr ? *statistics : unused;
  record = RepackStatistics();
  record.failure = RepackFailure::UnusableInput;
  if (width == 0 || height == 0 || !(gutter >= 1.0f)) return E_INVALIDARG;
  // Sizes whose grid the int32 cell coordinates cannot address (a NaN or huge gutter included).
  if (!(gutter < 65536.0f)) return E_INVALIDARG;
  if (width > kLargestGridSide / 4 || height > kLargestGridSide / 4) {
    record.failure = RepackFailure::TextureTooLarge;
    return E_INVALIDARG;
  }
  const HRESULT outcome = ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    ChartPacker packer(vertices, vertexCount, indices, faceCount, adjacency, connectByVertices, width, height, gutter,
                       orientationCount, stackedFaces);
    if (!packer.SetProgressCallback(progress, frequency)) return E_INVALIDARG;
    const uint32_t totalStages = (options >> 16) & 0xFFu;
    const uint32_t doneStages = (options >> 8) & 0xFFu;
    if (totalStages < doneStages) return E_INVALIDARG;
    packer.Progress.SetStages(totalStages, doneStages);
    HRESULT result = packer.Prepare();
    if (!Failed(result)) result = packer.Run();
    record.chartCount = packer.ChartCount;
    record.passes = packer.PassCount;
    record.targetScale = packer.TargetScale;
    record.cellSize = packer.CellSize;
    record.failure = !Failed(result)            ? RepackFailure::None
                     : packer.TooManyCharts     ? RepackFailure::TooManyCharts
                     : packer.Abort             ? RepackFailure::NoScaleFound
                     : result == E_OUTOFMEMORY  ? RepackFailure::OutOfMemory
                                                : RepackFailure::UnusableInput;
    return Failed(result) ? result : S_OK;
  });
  if (outcome == E_OUTOFMEMORY) record.failure = RepackFailure::OutOfMemory;
  return outcome;
}

ChartPacker::ChartPacker(std::vector<ChartAtlasVertex>* vertices, uint64_t vertexCount,
                         const std::vector<uint8_t>* indices, uint64_t faceCount, const uint32_t* adjacency,
                         bool connectByVertices, uint64_t width, uint64_t height, float gutter,
                         uint64_t orientationCount, const uint8_t* stackedFaces)
    : Adjacency(adjacency),
      ConnectByVertices(connectByVertices),
      Vertices(vertices),
      Indices(indices),
      OrientationCount(orientationCount),
      VertexCount(vertexCount),
      FaceCount(faceCount),
      StackedFaces(stackedFaces),
      Height(height),
      Width(width),
      Gutter(static_cast<int32_t>(gutter)),
      Grid(nullptr, &std::free) {
  if (orientationCount == 0) {
    RotationEnabled = false;
    AngleSearch = false;
    OrientationCount = 1;
  } else {
    RotationEnabled = true;
    AngleSearch = orientationCount >= 2;
  }
  GridWidth = 3 * width + 2 * static_cast<uint64_t>(Gutter);
  GridHeight = 3 * height + 2 * static_cast<uint64_t>(Gutter);
}

ChartPacker::~ChartPacker() = default;

bool ChartPacker::SetProgressCallback(const ChartProgressCallback& progress, float frequency) {
  if (!(frequency >= 0.0f && frequency <= 1.0f)) return false;
  Progress.SetCallback(progress, frequency);
  return true;
}

uint32_t ChartPacker::ReadIndex(uint64_t corner) const {
  const uint8_t* bytes = Indices->data();
  if (Is32BitIndices) {
    uint32_t value;
    std::memcpy(&value, bytes + 4 * corner, 4);
    return value;
  }
  uint16_t value;
  std::memcpy(&value, bytes + 2 * corner, 2);
  return value;
}

bool ChartPacker::AllocateGrid() {
  // calloc leaves untouched pages to the system: a pass only makes the cells it reaches memory.
  Grid.reset(static_cast<uint8_t*>(std::calloc(GridWidth * GridHeight, 1)));
  _dirtyMinX = _dirtyMaxX = _dirtyMinY = _dirtyMaxY = 0;
  return Grid != nullptr;
}

void ChartPacker::ClearGridBox(int32_t minX, int32_t maxX, int32_t minY, int32_t maxY) {
  if (minX >= maxX) return;
  for (int32_t y = minY; y < maxY; ++y) std::memset(&GridCell(y, minX), 0, static_cast<size_t>(maxX - minX));
}

HRESULT ChartPacker::Prepare() {
  if (Vertices == nullptr || Vertices->size() != VertexCount || Indices == nullptr) return E_INVALIDARG;
  if (VertexCount == 0 || FaceCount == 0) return E_INVALIDARG;
  const uint64_t bytes = Indices->size();
  if (FaceCount > bytes / 6 || (bytes != FaceCount * 12 && bytes != FaceCount * 6)) return E_INVALIDARG;
  // Working vertex numbers and face corners are 32-bit, 0xFFFFFFFF marking none.
  if (VertexCount >= kNoVertex || FaceCount > kNoFace / 3) return E_INVALIDARG;
  // Nothing joins faces into charts.
  if (!ConnectByVertices && Adjacency == nullptr) return E_INVALIDARG;

  Progress.BeginSubStage(3, 0.05f, 0.0f);
  TargetScale = 0.6f;
  Abort = false;
  FailedPasses = 0;
  TotalArea = 0.0f;
  TargetAspect = static_cast<float>(Height) / static_cast<float>(Width);
  Is32BitIndices = bytes / FaceCount == 12;

  // Every index and adjacency entry is followed below; one outside the buffers would be read
  // out of bounds.
  for (uint64_t corner = 0; corner < 3 * FaceCount; ++corner) {
    if (ReadIndex(corner) >= VertexCount) return E_INVALIDARG;
    if (Adjacency != nullptr && Adjacency[corner] != kNoFace && Adjacency[corner] >= FaceCount) return E_INVALIDARG;
  }

  BuildFaceAdjacency();
  HRESULT result = BuildCharts();
  if (Failed(result)) return result;

  // More charts than cells of gutter + 1 texels: no layout can hold them.
  const uint64_t step = static_cast<uint64_t>(Gutter) + 1;
  if (Height / step * Width / step <= ChartCount) {
    TooManyCharts = true;
    return E_INVALIDARG;
  }

  result = Progress.AdvanceSteps(1);
  if (Failed(result)) return result;
  PackedChart blank;
  blank.orientations.resize(OrientationCount);
  Charts.assign(ChartCount, blank);
  Order.resize(ChartCount);
  Transforms.resize(ChartCount);
  if (!AllocateGrid()) return E_OUTOFMEMORY;

  result = Progress.AdvanceSteps(1);
  if (Failed(result)) return result;
  result = BuildOrientations();
  if (Failed(result)) return result;
  // A NaN or infinite area makes every cell size unusable: no scale could ever be found.
  if (!std::isfinite(TotalArea)) return E_INVALIDARG;
  SizingArea = TotalArea;
  if (!(SizingArea > 0.0f)) {
    // Lines and points only: a cell size from their extents.
    SizingArea = 0.0f;
    for (const PackedChart& chart : Charts) {
      if (chart.valid) SizingArea += chart.key * chart.key;
    }
    if (!std::isfinite(SizingArea)) return E_INVALIDARG;
    if (!(SizingArea > 0.0f)) SizingArea = 1.0f;
  }

  // Largest first; charts that are not valid keep key 0 and come last. Equal keys keep their
  // chart order, so the layout is the same on every run.
  std::iota(Order.begin(), Order.end(), 0u);
  std::stable_sort(Order.begin(), Order.end(),
                   [this](uint32_t a, uint32_t b) { return Charts[a].key > Charts[b].key; });

  result = Progress.AdvanceSteps(1);
  if (Failed(result)) return result;
  ChooseInitialCellSize();
  return Progress.CompleteSubStage();
}

void ChartPacker::BuildFaceAdjacency() {
  if (ConnectByVertices) {
    // Faces per vertex in face order; a face that uses a vertex twice is listed twice.
    VertexFaceStart.assign(VertexCount + 1, 0);
    for (uint64_t corner = 0; corner < 3 * FaceCount; ++corner) ++VertexFaceStart[ReadIndex(corner) + 1];
    for (uint64_t v = 0; v < VertexCount; ++v) VertexFaceStart[v + 1] += VertexFaceStart[v];
    VertexFaceList.resize(3 * FaceCount);
    std::vector<uint32_t> fill(VertexFaceStart.begin(), VertexFaceStart.end() - 1);
    for (uint64_t corner = 0; corner < 3 * FaceCount; ++corner) {
      VertexFaceList[fill[ReadIndex(corner)]++] = static_cast<uint32_t>(corner / 3);
    }
  }

  FaceAdjacency.assign(3 * FaceCount, -1);
  if (Adjacency != nullptr) {
    for (uint64_t i = 0; i < 3 * FaceCount; ++i) FaceAdjacency[i] = static_cast<int32_t>(Adjacency[i]);
    // The vertices, not the adjacency, make the charts; the adjacency still marks outline edges.
    if (ConnectByVertices) Adjacency = nullptr;
    return;
  }

  // Pairwise, quadratic in the face count: only callers without an adjacency of their own take
  // this path.
  for (uint64_t i = 0; i + 1 < FaceCount; ++i) {
    for (uint64_t j = i + 1; j < FaceCount; ++j) {
      if (FaceAdjacency[3 * i] != -1 && FaceAdjacency[3 * i + 1] != -1 && FaceAdjacency[3 * i + 2] != -1) break;
      bool joined = false;
      for (uint32_t m = 0; m < 3 && !joined; ++m) {
        if (FaceAdjacency[3 * i + m] != -1) continue;
        const uint32_t a0 = ReadIndex(3 * i + m), a1 = ReadIndex(3 * i + (m + 1) % 3);
        for (uint32_t n = 0; n < 3; ++n) {
          if (FaceAdjacency[3 * j + n] != -1) continue;
          const uint32_t b0 = ReadIndex(3 * j + n), b1 = ReadIndex(3 * j + (n + 1) % 3);
          if ((a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0)) {
            FaceAdjacency[3 * i + m] = static_cast<int32_t>(j);
            FaceAdjacency[3 * j + n] = static_cast<int32_t>(i);
            joined = true;
            break;
          }
        }
      }
    }
  }
}

HRESULT ChartPacker::BuildCharts() {
  FaceChart.assign(FaceCount, -1);
  ChartAdjacency.clear();
  ChartAdjacency.reserve(3 * FaceCount);
  VertexRemap.assign(VertexCount, kNoVertex);
  WorkVertices.clear();
  WorkVertices.reserve(VertexCount);
  WorkIndices.clear();
  WorkIndices.reserve(3 * FaceCount);
  ChartRanges.clear();
  ChartCount = 0;

  std::vector<uint8_t> queued(FaceCount, 0);
  std::vector<uint32_t> queue;
  // Per face the sum of its vertex numbers (wrapping). Two faces across an edge share two
  // vertices, so their sums differ unless the third is shared too: only then is the full repeat
  // test below needed.
  std::vector<uint32_t> cornerSums(FaceCount);
  for (uint64_t f = 0; f < FaceCount; ++f) {
    cornerSums[f] = ReadIndex(3 * f) + ReadIndex(3 * f + 1) + ReadIndex(3 * f + 2);
  }
  for (uint64_t seed = 0; seed < FaceCount; ++seed) {
    if (FaceChart[seed] != -1 || queued[seed]) continue;
    const int32_t chart = static_cast<int32_t>(ChartCount);
    queue.clear();
    queue.push_back(static_cast<uint32_t>(seed));
    queued[seed] = 1;
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint32_t face = queue[head];
      FaceChart[face] = chart;
      if (Adjacency != nullptr) {
        for (uint32_t k = 0; k < 3; ++k) {
          const int32_t neighbour = FaceAdjacency[3 * size_t(face) + k];
          if (neighbour != -1 && !queued[neighbour]) {
            queued[neighbour] = 1;
            queue.push_back(static_cast<uint32_t>(neighbour));
          }
        }
      } else {
        for (uint32_t k = 0; k < 3; ++k) {
          const uint32_t v = ReadIndex(3 * uint64_t(face) + k);
          for (uint32_t i = VertexFaceStart[v]; i < VertexFaceStart[v + 1]; ++i) {
            const uint32_t neighbour = VertexFaceList[i];
            if (!queued[neighbour]) {
              queued[neighbour] = 1;
              queue.push_back(neighbour);
            }
          }
        }
      }
    }

    ChartRange range;
    range.chart = static_cast<uint32_t>(chart);
    range.firstFace = static_cast<uint32_t>(WorkIndices.size() / 3);
    range.faceCount = static_cast<uint32_t>(queue.size());
    range.firstVertex = static_cast<uint32_t>(WorkVertices.size());
    for (const uint32_t face : queue) {
      const uint32_t corners[3] = {ReadIndex(3 * uint64_t(face)), ReadIndex(3 * uint64_t(face) + 1),
                                   ReadIndex(3 * uint64_t(face) + 2)};
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t v = corners[k];
        WorkIndices.push_back(v);
        // A neighbour on the same three vertices (a repeat, its corners rotated or not) covers
        // the same triangle from the same side: the edge still bounds the chart, and without it
        // a face and its repeat would have no outline and take no room at all.
        const int32_t neighbour = FaceAdjacency[3 * size_t(face) + k];
        const bool repeat = neighbour != -1 && cornerSums[size_t(neighbour)] == cornerSums[face] &&
                            HasSameCorners(corners, static_cast<uint32_t>(neighbour));
        ChartAdjacency.push_back(repeat ? -1 : neighbour);
        if (VertexRemap[v] == kNoVertex) {
          VertexRemap[v] = static_cast<uint32_t>(WorkVertices.size());
          WorkVertices.push_back((*Vertices)[v]);
        }
      }
    }
    range.vertexCount = static_cast<uint32_t>(WorkVertices.size()) - range.firstVertex;
    ChartRanges.push_back(range);
    ++ChartCount;
  }
  return S_OK;
}

bool ChartPacker::HasSameCorners(const uint32_t (&corners)[3], uint32_t face) const {
  uint32_t own[3] = {corners[0], corners[1], corners[2]};
  uint32_t other[3] = {ReadIndex(3 * uint64_t(face)), ReadIndex(3 * uint64_t(face) + 1),
                       ReadIndex(3 * uint64_t(face) + 2)};
  std::sort(own, own + 3);
  std::sort(other, other + 3);
  return own[0] == other[0] && own[1] == other[1] && own[2] == other[2];
}

float ChartPacker::ChartUVArea(const ChartRange& range) const {
  float area = 0.0f;
  for (uint32_t f = range.firstFace; f < range.firstFace + range.faceCount; ++f) {
    const ChartAtlasVertex& p0 = WorkVertices[VertexRemap[WorkIndices[3 * size_t(f)]]];
    const ChartAtlasVertex& p1 = WorkVertices[VertexRemap[WorkIndices[3 * size_t(f) + 1]]];
    const ChartAtlasVertex& p2 = WorkVertices[VertexRemap[WorkIndices[3 * size_t(f) + 2]]];
    area += std::fabs((p1.u - p0.u) * (p2.v - p0.v) - (p1.v - p0.v) * (p2.u - p0.u)) * 0.5f;
  }
  return area;
}

HRESULT ChartPacker::BuildOrientations() {
  // Charts with a face the caller does not stack onto another: they take room even as a point.
  std::vector<uint8_t> takesRoom(ChartCount, StackedFaces == nullptr ? 1 : 0);
  if (StackedFaces != nullptr) {
    for (uint64_t f = 0; f < FaceCount; ++f) {
      if (!StackedFaces[f]) takesRoom[static_cast<size_t>(FaceChart[f])] = 1;
    }
  }
  std::vector<float> pointX, pointY;
  for (uint64_t id = 0; id < ChartCount; ++id) {
    const ChartRange& range = ChartRanges[id];
    PackedChart& chart = Charts[id];
    ChartAtlasVertex* work = WorkVertices.data() + range.firstVertex;
    const uint32_t count = range.vertexCount;
    pointX.resize(count);
    pointY.resize(count);

    // The turn with the smallest box: 5, 10, ... 85 and 90 degrees (90 has the box of 0, which is
    // never tried itself), the first of equal areas kept.
    float bestArea = FLT_MAX, bestAngle = 0.0f;
    bool coincide = false;
    for (uint32_t i = 1;; ++i) {
      const float angle = AngleSearch ? std::min(kPiFloat / 2.0f, static_cast<float>(i) * 5.0f / 180.0f * kPiFloat) : 0.0f;
      float sine, cosine;
      FastSinCos(angle, sine, cosine);
      Box box;
      for (uint32_t v = 0; v < count; ++v) {
        float x, y;
        Turn(work[v].u, work[v].v, sine, cosine, x, y);
        box.Add(x, y);
      }
      if (box.maxX - box.minX == 0.0f && box.maxY - box.minY == 0.0f) {
        coincide = true;
        break;
      }
      const float area = (box.maxY - box.minY) * (box.maxX - box.minX);
      if (bestArea > area) {
        bestArea = area;
        bestAngle = angle;
      }
      if (!AngleSearch || i + 1 > 18) break;
    }
    // A point: kept where it is, it gets the box and outline of a point (one cell) below.
    if (coincide && !takesRoom[id]) {
      chart.valid = false;
      continue;
    }
    {
      float sine, cosine;
      FastSinCos(bestAngle, sine, cosine);
      for (uint32_t v = 0; v < count; ++v) {
        float x, y;
        Turn(work[v].u, work[v].v, sine, cosine, x, y);
        work[v].u = x;
        work[v].v = y;
      }
    }
    chart.valid = true;
    chart.area = ChartUVArea(range);
    TotalArea += chart.area;

    for (uint64_t k = 0; k < OrientationCount; ++k) {
      ChartOrientation& orientation = chart.orientations[k];
      orientation.angle = static_cast<float>(k) * kPiFloat / static_cast<float>(OrientationCount) * 0.5f;
      float sine, cosine;
      FastSinCos(orientation.angle, sine, cosine);
      Box box;
      for (uint32_t v = 0; v < count; ++v) {
        Turn(work[v].u, work[v].v, sine, cosine, pointX[v], pointY[v]);
        box.Add(pointX[v], pointY[v]);
      }
      orientation.minX = box.minX;
      orientation.minY = box.minY;
      orientation.maxX = box.maxX;
      orientation.maxY = box.maxY;
      if (k == 0) chart.key = std::max(box.maxY - box.minY, box.maxX - box.minX);

      // Boundary edges (no neighbour across) make the outline; a face whose corners coincide
      // has no usable boundary, and then every edge of every face is taken.
      std::vector<OutlineSegment>& outline = orientation.outline;
      outline.clear();
      auto addSegment = [&outline](float x0, float y0, float x1, float y1) {
        outline.push_back(OutlineSegment{x0, y0, x1, y1, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                                         std::max(y0, y1)});
      };
      bool everyEdge = false;
      for (uint32_t pass = 0; pass < 2; ++pass) {
        for (uint32_t f = range.firstFace; f < range.firstFace + range.faceCount; ++f) {
          uint32_t local[3];
          for (uint32_t j = 0; j < 3; ++j) {
            const uint32_t w = VertexRemap[WorkIndices[3 * size_t(f) + j]];
            // A vertex an earlier chart took: the charts share it and cannot be laid apart.
            if (w < range.firstVertex) return E_FAIL;
            local[j] = w - range.firstVertex;
          }
          if (!everyEdge) {
            bool degenerate = false;
            for (uint32_t j = 0; j < 3; ++j) {
              const uint32_t a = local[j], b = local[(j + 1) % 3];
              if (pointX[a] == pointX[b] && pointY[a] == pointY[b]) degenerate = true;
            }
            if (degenerate) {
              everyEdge = true;
              outline.clear();
              break;
            }
          }
          for (uint32_t j = 0; j < 3; ++j) {
            if (!everyEdge && ChartAdjacency[3 * size_t(f) + j] != -1) continue;
            const uint32_t a = local[j], b = local[(j + 1) % 3];
            addSegment(pointX[a], pointY[a], pointX[b], pointY[b]);
          }
        }
        if (!everyEdge || pass == 1) break;
      }
    }
  }
  return S_OK;
}

void ChartPacker::ChooseInitialCellSize() {
  const ChartOrientation& first = Charts[Order[0]].orientations[0];
  for (;;) {
    CellSize =
        std::sqrt(SizingArea / (static_cast<float>(Width) * TargetScale * static_cast<float>(Height)));
    // An infinite cell (the scale ran down to 0) makes every chart one cell: it fits.
    if (!std::isfinite(CellSize)) break;
    if (CeilToCell((first.maxX - first.minX) / CellSize) <= static_cast<int64_t>(Width) &&
        CeilToCell((first.maxY - first.minY) / CellSize) <= static_cast<int64_t>(Height)) {
      break;
    }
    TargetScale = TargetScale / 1.01f;
  }
}

}  // namespace Meshvane
