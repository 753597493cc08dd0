#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/Random.h"
#include "uv/ChartPacker.h"

using namespace Meshvane;

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Charts for the repacker: every shape gets vertices of its own unless it shares them on purpose.
struct RepackInput {
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint32_t> indices;

  uint32_t AddVertex(float u, float v) {
    vertices.push_back(ChartAtlasVertex{0.0f, 0.0f, 0.0f, u, v});
    return static_cast<uint32_t>(vertices.size() - 1);
  }
  void AddFace(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
  void AddTriangle(float u0, float v0, float u1, float v1, float u2, float v2) {
    AddFace(AddVertex(u0, v0), AddVertex(u1, v1), AddVertex(u2, v2));
  }
  // A rectangle of two triangles, counter-clockwise, turned by `angle` about its first corner.
  void AddRectangle(float u, float v, float width, float height, float angle = 0.0f) {
    const float c = std::cos(angle), s = std::sin(angle);
    auto corner = [&](float x, float y) { return AddVertex(u + x * c - y * s, v + x * s + y * c); };
    const uint32_t a = corner(0, 0), b = corner(width, 0), d = corner(width, height), e = corner(0, height);
    AddFace(a, b, d);
    AddFace(a, d, e);
  }
  uint64_t FaceCount() const { return indices.size() / 3; }
  std::vector<uint8_t> Bytes32() const {
    std::vector<uint8_t> bytes(indices.size() * 4);
    std::memcpy(bytes.data(), indices.data(), bytes.size());
    return bytes;
  }
  std::vector<uint8_t> Bytes16() const {
    std::vector<uint8_t> bytes;
    for (uint32_t i : indices) {
      const uint16_t value = static_cast<uint16_t>(i);
      bytes.push_back(static_cast<uint8_t>(value & 0xFF));
      bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
  }
};

HRESULT Repack(RepackInput& input, uint64_t width, uint64_t height, float gutter, uint64_t orientations,
               ChartProgressCallback progress = nullptr, uint32_t options = 0x10001) {
  const std::vector<uint8_t> bytes = input.Bytes32();
  return RepackCharts(&input.vertices, input.vertices.size(), &bytes, input.FaceCount(), nullptr, true, width, height,
                      gutter, options, progress, 0.5f, orientations);
}

// A packer prepared on the input (its own copy of the index bytes lives in the fixture).
struct PreparedPacker {
  std::vector<uint8_t> bytes;
  ChartPacker packer;
  HRESULT prepared;
  PreparedPacker(RepackInput& input, uint64_t width, uint64_t height, float gutter, uint64_t orientations)
      : bytes(input.Bytes32()),
        packer(&input.vertices, input.vertices.size(), &bytes, input.FaceCount(), nullptr, true, width, height, gutter,
               orientations),
        prepared(packer.Prepare()) {}
};

// The box of a chart's working coordinates.
void WorkBox(const ChartPacker& packer, uint32_t chart, float& width, float& height) {
  const ChartRange& range = packer.ChartRanges[chart];
  float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
  for (uint32_t v = range.firstVertex; v < range.firstVertex + range.vertexCount; ++v) {
    minX = std::min(minX, packer.WorkVertices[v].u);
    maxX = std::max(maxX, packer.WorkVertices[v].u);
    minY = std::min(minY, packer.WorkVertices[v].v);
    maxY = std::max(maxY, packer.WorkVertices[v].v);
  }
  width = maxX - minX;
  height = maxY - minY;
}

}  // namespace

TEST(ChartPacker, OrientationCountSetsRotationAndAngleSearch) {
  struct Case {
    uint64_t orientations;
    bool rotation, search;
    uint64_t count;
  };
  const Case cases[] = {{0, false, false, 1}, {1, true, false, 1}, {2, true, true, 2}, {10, true, true, 10}};
  for (const Case& c : cases) {
    RepackInput input;
    input.AddRectangle(0, 0, 1, 1);
    PreparedPacker prepared(input, 64, 64, 1.0f, c.orientations);
    ASSERT_EQ(prepared.prepared, S_OK);
    EXPECT_EQ(prepared.packer.RotationEnabled, c.rotation) << c.orientations;
    EXPECT_EQ(prepared.packer.AngleSearch, c.search) << c.orientations;
    ASSERT_EQ(prepared.packer.OrientationCount, c.count) << c.orientations;
    // k x 90 degrees / count.
    for (uint64_t k = 0; k < c.count; ++k) {
      EXPECT_FLOAT_EQ(prepared.packer.Charts[0].orientations[k].angle, float(k) * kPi / float(c.count) * 0.5f);
    }
  }
}

TEST(ChartPacker, PointChartsTakeOneCellAndStackedOnesNone) {
  // Charts 0 and 1 are points; chart 1's face is stacked (its caller overwrites it), so it stays
  // out of the layout at the origin while chart 0 takes a cell of its own.
  RepackInput input;
  input.AddTriangle(3, 3, 3, 3, 3, 3);
  input.AddTriangle(4, 4, 4, 4, 4, 4);
  input.AddRectangle(5, 5, 1, 2);
  input.AddRectangle(8, 1, 2, 2);
  const uint8_t stacked[6] = {0, 1, 0, 0, 0, 0};
  {
    std::vector<uint8_t> bytes = input.Bytes32();
    ChartPacker packer(&input.vertices, input.vertices.size(), &bytes, input.FaceCount(), nullptr, true, 64, 64, 1.0f,
                       1, stacked);
    ASSERT_EQ(packer.Prepare(), S_OK);
    EXPECT_TRUE(packer.Charts[0].valid);
    EXPECT_FALSE(packer.Charts[1].valid);
    for (uint32_t chart : {0u, 1u}) {
      EXPECT_EQ(packer.Charts[chart].key, 0.0f);
      EXPECT_EQ(packer.Charts[chart].area, 0.0f);
    }
    EXPECT_EQ(packer.Order[2], 0u);
    EXPECT_EQ(packer.Order[3], 1u);
    EXPECT_FLOAT_EQ(packer.TotalArea, 6.0f);
  }
  const std::vector<uint8_t> bytes = input.Bytes32();
  ASSERT_EQ(RepackCharts(&input.vertices, input.vertices.size(), &bytes, input.FaceCount(), nullptr, true, 64, 64, 2.0f,
                         0x10001, nullptr, 0.5f, 1, nullptr, stacked),
            S_OK);
  for (uint32_t v = 3; v < 6; ++v) {
    EXPECT_EQ(input.vertices[v].u, 0.0f);
    EXPECT_EQ(input.vertices[v].v, 0.0f);
  }
  // The point keeps the gutter of 2 texels to both rectangles.
  const ChartAtlasVertex point = input.vertices[0];
  EXPECT_TRUE(point.u > 0.0f && point.u < 1.0f && point.v > 0.0f && point.v < 1.0f);
  for (uint32_t v = 1; v < 3; ++v) EXPECT_EQ(input.vertices[v].u, point.u);
  for (uint32_t first : {6u, 10u}) {
    float minU = 1, minV = 1, maxU = 0, maxV = 0;
    for (uint32_t v = first; v < first + 4; ++v) {
      minU = std::min(minU, input.vertices[v].u), maxU = std::max(maxU, input.vertices[v].u);
      minV = std::min(minV, input.vertices[v].v), maxV = std::max(maxV, input.vertices[v].v);
    }
    const float du = std::max({minU - point.u, point.u - maxU, 0.0f}) * 64.0f;
    const float dv = std::max({minV - point.v, point.v - maxV, 0.0f}) * 64.0f;
    EXPECT_GE(std::max(du, dv), 2.0f) << first;
  }
}

TEST(ChartPacker, ChartsWithoutAreaAreLaidOutApart) {
  // Only points, and only lines: no area to size the cells by, yet every chart is laid out inside
  // the texture at least the gutter from every other.
  for (const bool lines : {false, true}) {
    RepackInput input;
    for (int i = 0; i < 5; ++i) {
      const float x = float(i);
      if (lines) {
        input.AddTriangle(x, 0, x + 1, 1, x + 2, 2);
      } else {
        input.AddTriangle(x, x, x, x, x, x);
      }
    }
    ASSERT_EQ(Repack(input, 64, 64, 3.0f, 1), S_OK) << lines;
    for (int a = 0; a < 5; ++a) {
      for (int b = a + 1; b < 5; ++b) {
        double nearest = INFINITY;
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) {
            const ChartAtlasVertex &p = input.vertices[3 * a + i], &q = input.vertices[3 * b + j];
            nearest = std::min(nearest, std::hypot(double(p.u) - q.u, double(p.v) - q.v) * 64.0);
          }
        }
        EXPECT_GE(nearest, 3.0) << lines << " charts " << a << " " << b;
      }
    }
    for (const ChartAtlasVertex& v : input.vertices) EXPECT_TRUE(v.u >= 0 && v.u <= 1 && v.v >= 0 && v.v <= 1);
  }
}

TEST(ChartPacker, AngleSearchTurnsChartsToTheirSmallestBox) {
  // A square at 45 degrees is turned by 45 degrees; an axis-aligned 2 x 1 rectangle by 90 (0
  // itself is never tried and 90 has its box), which makes it 1 wide and 2 tall.
  RepackInput input;
  input.AddRectangle(10, 0, 1, 1, kPi / 4);
  input.AddRectangle(0, 0, 2, 1);
  PreparedPacker prepared(input, 64, 64, 1.0f, 2);
  ASSERT_EQ(prepared.prepared, S_OK);
  float width, height;
  WorkBox(prepared.packer, 0, width, height);
  EXPECT_NEAR(width, 1.0f, 1e-5f);
  EXPECT_NEAR(height, 1.0f, 1e-5f);
  WorkBox(prepared.packer, 1, width, height);
  EXPECT_NEAR(width, 1.0f, 1e-5f);
  EXPECT_NEAR(height, 2.0f, 1e-5f);
  // Without the search nothing is turned.
  PreparedPacker unturned(input, 64, 64, 1.0f, 1);
  WorkBox(unturned.packer, 1, width, height);
  EXPECT_EQ(width, 2.0f);
  EXPECT_EQ(height, 1.0f);
}

TEST(ChartPacker, TextureHoldsFewerChartsThanCellsOfGutterPlusOne) {
  // 16 x 16 with gutter 1: (16 / 2) * 16 / 2 = 64 cells, so 63 charts at most.
  for (const uint32_t charts : {63u, 64u}) {
    RepackInput input;
    for (uint32_t i = 0; i < charts; ++i) input.AddTriangle(float(i), 0, float(i) + 0.5f, 0, float(i), 0.5f);
    PreparedPacker prepared(input, 16, 16, 1.0f, 1);
    EXPECT_EQ(prepared.prepared, charts == 63 ? S_OK : E_INVALIDARG) << charts;
  }
}

TEST(ChartPacker, IndexWidthFollowsTheBytesPerFace) {
  RepackInput input;
  input.AddRectangle(0, 0, 3, 1);
  input.AddRectangle(5, 5, 1, 1, 0.3f);
  input.AddTriangle(0, 4, 2, 4, 1, 6);
  RepackInput wide = input, narrow = input;
  const std::vector<uint8_t> bytes32 = input.Bytes32(), bytes16 = input.Bytes16();
  ASSERT_EQ(RepackCharts(&wide.vertices, wide.vertices.size(), &bytes32, input.FaceCount(), nullptr, true, 64, 64, 1.0f,
                         0x10001, nullptr, 0.5f, 2),
            S_OK);
  ASSERT_EQ(RepackCharts(&narrow.vertices, narrow.vertices.size(), &bytes16, input.FaceCount(), nullptr, true, 64, 64,
                         1.0f, 0x10001, nullptr, 0.5f, 2),
            S_OK);
  ASSERT_EQ(std::memcmp(wide.vertices.data(), narrow.vertices.data(), wide.vertices.size() * sizeof(ChartAtlasVertex)),
            0);
  // Any other size per face is refused.
  std::vector<uint8_t> bytes8(input.FaceCount() * 8, 0);
  EXPECT_EQ(RepackCharts(&wide.vertices, wide.vertices.size(), &bytes8, input.FaceCount(), nullptr, true, 64, 64, 1.0f,
                         0x10001, nullptr, 0.5f, 2),
            E_INVALIDARG);
}

TEST(ChartPacker, ChartsFollowVerticesOrTheAdjacency) {
  // Two triangles touching in one vertex.
  RepackInput shared;
  const uint32_t a = shared.AddVertex(0, 0), b = shared.AddVertex(1, 0), c = shared.AddVertex(1, 1);
  const uint32_t d = shared.AddVertex(2, 1), e = shared.AddVertex(1, 2);
  shared.AddFace(a, b, c);
  shared.AddFace(c, d, e);
  const std::vector<uint8_t> bytes = shared.Bytes32();
  const uint32_t noNeighbours[6] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  {
    ChartPacker packer(&shared.vertices, shared.vertices.size(), &bytes, 2, noNeighbours, true, 64, 64, 1.0f, 1);
    ASSERT_EQ(packer.Prepare(), S_OK);
    EXPECT_EQ(packer.ChartCount, 1u);
  }
  {
    // Through the adjacency alone they are two charts, but the second reaches a vertex the first
    // took: the charts cannot be laid apart.
    ChartPacker packer(&shared.vertices, shared.vertices.size(), &bytes, 2, noNeighbours, false, 64, 64, 1.0f, 1);
    EXPECT_EQ(packer.Prepare(), E_FAIL);
  }
  {
    // Neither vertices nor an adjacency: nothing joins the faces.
    ChartPacker packer(&shared.vertices, shared.vertices.size(), &bytes, 2, nullptr, false, 64, 64, 1.0f, 1);
    EXPECT_EQ(packer.Prepare(), E_INVALIDARG);
  }
  // The adjacency joins faces whose vertices are split.
  RepackInput split;
  split.AddRectangle(0, 0, 1, 1);
  split.AddRectangle(3, 0, 1, 1);
  const std::vector<uint8_t> splitBytes = split.Bytes32();
  const uint32_t adjacency[12] = {0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                  0xFFFFFFFFu, 3, 0xFFFFFFFFu, 2, 0xFFFFFFFFu, 0xFFFFFFFFu};
  ChartPacker packer(&split.vertices, split.vertices.size(), &splitBytes, 4, adjacency, false, 64, 64, 1.0f, 1);
  ASSERT_EQ(packer.Prepare(), S_OK);
  EXPECT_EQ(packer.ChartCount, 2u);
  // The shared diagonal is no outline edge: four segments per chart.
  EXPECT_EQ(packer.Charts[0].orientations[0].outline.size(), 4u);
  EXPECT_EQ(packer.Charts[1].orientations[0].outline.size(), 4u);
}

TEST(ChartPacker, AFaceWithCoincidentCornersMakesEveryEdgeOutline) {
  RepackInput input;
  const uint32_t a = input.AddVertex(0, 0), b = input.AddVertex(1, 0), c = input.AddVertex(1, 1),
                 d = input.AddVertex(0, 1), e = input.AddVertex(1, 1);
  input.AddFace(a, b, c);
  input.AddFace(a, c, d);
  const std::vector<uint8_t> bytes = input.Bytes32();
  PreparedPacker plain(input, 64, 64, 1.0f, 1);
  ASSERT_EQ(plain.prepared, S_OK);
  // Without an adjacency the pairwise one is computed: the diagonal is shared.
  EXPECT_EQ(plain.packer.Charts[0].orientations[0].outline.size(), 4u);
  input.AddFace(b, c, e);  // c and e coincide
  PreparedPacker degenerate(input, 64, 64, 1.0f, 1);
  ASSERT_EQ(degenerate.prepared, S_OK);
  EXPECT_EQ(degenerate.packer.ChartCount, 1u);
  EXPECT_EQ(degenerate.packer.Charts[0].orientations[0].outline.size(), 9u);
}

TEST(ChartPacker, AFaceRepeatedOnItsOwnVerticesLeavesEverySideInTheOutline) {
  // A face written again on the same three vertices shares all three edges with it; the edges
  // still bound the chart, or a chart of a face and its repeat has no outline and takes no room.
  struct Case {
    const char* name;
    std::vector<uint32_t> faces;  // on the corners (0, 0), (1, 0), (1, 1), (0, 1)
    std::vector<std::pair<uint32_t, uint32_t>> sides;
  };
  const std::vector<std::pair<uint32_t, uint32_t>> triangle = {{0, 1}, {1, 2}, {2, 0}};
  const std::vector<std::pair<uint32_t, uint32_t>> square = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  const Case cases[] = {
      {"a triangle and its repeat with turned corners", {0, 1, 2, 1, 2, 0}, triangle},
      {"a triangle and its exact repeat", {0, 1, 2, 0, 1, 2}, triangle},
      {"a square with a turned repeat of one face", {0, 1, 2, 0, 2, 3, 1, 2, 0}, square},
      {"a square with a turned repeat of each face", {0, 1, 2, 0, 2, 3, 2, 0, 1, 3, 0, 2}, square},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepackInput input;
    for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}) input.AddVertex(u, v);
    input.indices = c.faces;
    PreparedPacker prepared(input, 64, 64, 1.0f, 1);
    ASSERT_EQ(prepared.prepared, S_OK);
    ASSERT_EQ(prepared.packer.ChartCount, 1u);
    const std::vector<OutlineSegment>& outline = prepared.packer.Charts[0].orientations[0].outline;
    for (const auto& [a, b] : c.sides) {
      const ChartAtlasVertex &p = input.vertices[a], &q = input.vertices[b];
      const bool found = std::any_of(outline.begin(), outline.end(), [&](const OutlineSegment& s) {
        return (s.x0 == p.u && s.y0 == p.v && s.x1 == q.u && s.y1 == q.v) ||
               (s.x0 == q.u && s.y0 == q.v && s.x1 == p.u && s.y1 == p.v);
      });
      EXPECT_TRUE(found) << "side " << a << "-" << b;
    }
  }
}

TEST(ChartPacker, UnusableInputIsRefusedAndLeftAsItWas) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    uint64_t width, height;
    float gutter, frequency;
    uint32_t options;
    int input;  // 0 rectangles, 2 NaN coordinate, 3 index out of range, 4 infinite coordinate
  };
  const Case cases[] = {
      {"width 0", 0, 64, 1, 0.5f, 0x10001, 0},          {"height 0", 64, 0, 1, 0.5f, 0x10001, 0},
      {"gutter below 1", 64, 64, 0.5f, 0.5f, 0x10001, 0}, {"gutter NaN", 64, 64, nan, 0.5f, 0x10001, 0},
      {"frequency below 0", 64, 64, 1, -0.1f, 0x10001, 0}, {"frequency above 1", 64, 64, 1, 1.5f, 0x10001, 0},
      {"stages done above total", 64, 64, 1, 0.5f, 0x10201, 0},
      {"NaN coordinate", 64, 64, 1, 0.5f, 0x10001, 2},    {"index out of range", 64, 64, 1, 0.5f, 0x10001, 3},
      {"infinite coordinate", 64, 64, 1, 0.5f, 0x10001, 4}, {"texture beyond the grid", 1u << 30, 64, 1, 0.5f, 0x10001, 0},
  };
  for (const Case& c : cases) {
    RepackInput input;
    input.AddRectangle(0, 0, 1, 1);
    input.AddRectangle(2, 0, 1, 2);
    if (c.input == 2) input.vertices[1].u = nan;
    if (c.input == 3) input.indices[4] = 99;
    if (c.input == 4) input.vertices[1].v = std::numeric_limits<float>::infinity();
    const std::vector<ChartAtlasVertex> before = input.vertices;
    const std::vector<uint8_t> bytes = input.Bytes32();
    const HRESULT result = RepackCharts(&input.vertices, input.vertices.size(), &bytes, input.FaceCount(), nullptr, true,
                                        c.width, c.height, c.gutter, c.options, nullptr, c.frequency, 1);
    EXPECT_EQ(result, E_INVALIDARG) << c.name;
    EXPECT_EQ(std::memcmp(before.data(), input.vertices.data(), before.size() * sizeof(ChartAtlasVertex)), 0) << c.name;
  }
  RepackInput input;
  input.AddRectangle(0, 0, 1, 1);
  const std::vector<uint8_t> bytes = input.Bytes32();
  EXPECT_EQ(RepackCharts(nullptr, 4, &bytes, 2, nullptr, true, 64, 64, 1, 0x10001, nullptr, 0.5f, 1), E_INVALIDARG);
  EXPECT_EQ(RepackCharts(&input.vertices, 5, &bytes, 2, nullptr, true, 64, 64, 1, 0x10001, nullptr, 0.5f, 1),
            E_INVALIDARG);
  EXPECT_EQ(RepackCharts(&input.vertices, 4, &bytes, 0, nullptr, true, 64, 64, 1, 0x10001, nullptr, 0.5f, 1),
            E_INVALIDARG);
  const uint32_t badAdjacency[6] = {7, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(RepackCharts(&input.vertices, 4, &bytes, 2, badAdjacency, false, 64, 64, 1, 0x10001, nullptr, 0.5f, 1),
            E_INVALIDARG);
}

TEST(ChartPacker, SecondOfTwoEqualSquaresGoesAboveOrBelowTheFirst) {
  RepackInput input;
  input.AddRectangle(0, 0, 1, 1);
  input.AddRectangle(3, 0, 1, 1);
  PreparedPacker prepared(input, 64, 64, 2.0f, 1);
  ASSERT_EQ(prepared.prepared, S_OK);
  ChartPacker& packer = prepared.packer;
  ASSERT_EQ(packer.PlaceFirstChart(), S_OK);
  const ChartOrientation& first = packer.Charts[packer.Order[0]].orientations[0];
  EXPECT_EQ(packer.MinX, int32_t(packer.GridWidth / 2) - first.cellsW / 2);
  EXPECT_EQ(packer.MinY, int32_t(packer.GridHeight / 2) - first.cellsH / 2);
  EXPECT_EQ(packer.RegionAspect, packer.TargetAspect);
  // The aspects are equal, so the packer's draw decides; seeded 1, its first value is 41, not 0:
  // above or below.
  // (Two squares cannot cover 0.6 of a square texture: this pass then fails on the texture size.)
  packer.PlaceChart(packer.Order[1]);
  ASSERT_EQ(packer.Best.orientation, 0);
  EXPECT_TRUE(packer.Best.side == ChartPacker::kTop || packer.Best.side == ChartPacker::kBottom);

  ASSERT_EQ(Repack(input, 64, 64, 2.0f, 1), S_OK);
  // One square above the other, in the same columns.
  EXPECT_FLOAT_EQ(input.vertices[0].u, input.vertices[4].u);
  EXPECT_TRUE(input.vertices[2].v < input.vertices[4].v || input.vertices[6].v < input.vertices[0].v);
}

TEST(ChartPacker, AChartLongerThanTheRegionInBothDirectionsFailsThePass) {
  RepackInput input;
  input.AddRectangle(0, 0, 1, 1);
  input.AddRectangle(3, 0, 8, 8);
  PreparedPacker prepared(input, 64, 64, 1.0f, 0);
  ASSERT_EQ(prepared.prepared, S_OK);
  ChartPacker& packer = prepared.packer;
  // Lay the small chart first: the large one is longer than each side of the region.
  std::swap(packer.Order[0], packer.Order[1]);
  ASSERT_EQ(packer.PlaceFirstChart(), S_OK);
  packer.PlaceChart(packer.Order[1]);
  EXPECT_TRUE(packer.PassFailed);
  EXPECT_EQ(packer.Best.orientation, -1);
}

TEST(ChartPacker, PositionsAreAcceptedByRatioThenWasteThenGap) {
  // One position on a top side of 10 lines: gutter lines 0 and 9 are not summed, the gap is 10
  // (line 1), the waste 10 + 7 * 100 - 10 * 10 = 610 and the ratio 5 / 10, since the chart (depth 1)
  // fits into the region's margin.
  struct Case {
    float bestRatio;
    int32_t bestWaste, bestGap;
    bool accepted;
  };
  const float within = 0.5f - 5e-7f, beyond = 0.5f - 2e-6f;
  const Case cases[] = {
      {0.6f, 100000000, 0, true},  // a strictly better ratio
      {beyond, 0, 0, false},       // a worse ratio, more than 1e-6 off
      {within, 700, 20, true},     // within 1e-6: smaller waste
      {within, 600, 5, true},      // waste within 5 % and a larger gap
      {within, 600, 10, false},    // waste within 5 % but no larger gap
      {within, 150, 5, false},     // waste beyond 5 %
  };
  for (const Case& c : cases) {
    RepackInput input;
    input.AddRectangle(0, 0, 1, 1);
    PreparedPacker prepared(input, 64, 64, 1.0f, 1);
    ChartPacker& packer = prepared.packer;
    for (auto& profile : packer.RegionProfiles) profile.assign(16, 0);
    for (auto& profile : packer.ChartProfiles) profile.assign(16, 0);
    std::vector<int32_t>& region = packer.RegionProfiles[ChartPacker::kTop];
    region[1] = 10;
    for (int x = 2; x <= 8; ++x) region[x] = 100;
    packer.Best = PackerCandidate();
    packer.Best.ratio = c.bestRatio;
    packer.Best.waste = c.bestWaste;
    packer.Best.gap = c.bestGap;
    packer.CurrentOrientation = 7;
    packer.TryPositionsAlongSide(ChartPacker::kBottom, ChartPacker::kTop, 0, 1, 5, 0, 10, 10);
    EXPECT_EQ(packer.Best.orientation == 7, c.accepted) << c.bestRatio << " " << c.bestWaste << " " << c.bestGap;
    if (c.accepted) {
      EXPECT_EQ(packer.Best.gap, 10);
      EXPECT_EQ(packer.Best.waste, 610);
      EXPECT_EQ(packer.Best.ratio, 0.5f);
    }
  }
  // A chart longer than the side has no position.
  RepackInput input;
  input.AddRectangle(0, 0, 1, 1);
  PreparedPacker prepared(input, 64, 64, 1.0f, 1);
  for (auto& profile : prepared.packer.RegionProfiles) profile.assign(16, 0);
  for (auto& profile : prepared.packer.ChartProfiles) profile.assign(16, 0);
  prepared.packer.Best = PackerCandidate();
  prepared.packer.Best.ratio = 1e10f;
  prepared.packer.TryPositionsAlongSide(ChartPacker::kBottom, ChartPacker::kTop, 0, 1, 5, 0, 10, 11);
  EXPECT_EQ(prepared.packer.Best.orientation, -1);
}

TEST(ChartPacker, FirstChartChangesAfterOneAndTwoFailedPasses) {
  RepackInput input;
  input.AddRectangle(0, 0, 6, 1, 0.2f);
  input.AddRectangle(10, 0, 1, 1);
  PreparedPacker prepared(input, 256, 256, 2.0f, 10);
  ASSERT_EQ(prepared.prepared, S_OK);
  ChartPacker& packer = prepared.packer;
  const uint32_t first = packer.Order[0];
  packer.ComputeOrientationCells();
  // After one failure: from orientation 0, every later one whose cells are larger both ways.
  uint32_t expected = 0;
  const std::vector<ChartOrientation>& o = packer.Charts[first].orientations;
  for (uint32_t j = 1; j < o.size(); ++j) {
    if (o[j].cellsW > o[expected].cellsW && o[j].cellsH > o[expected].cellsH) expected = j;
  }
  packer.FailedPasses = 1;
  ASSERT_EQ(packer.PlaceFirstChart(), S_OK);
  EXPECT_EQ(packer.MaxX - packer.MinX, o[expected].cellsW);
  EXPECT_EQ(packer.MaxY - packer.MinY, o[expected].cellsH);
  // After two: orientation 2, with six gutters around it; the gutter is back afterwards.
  packer.FailedPasses = 2;
  ASSERT_EQ(packer.PlaceFirstChart(), S_OK);
  EXPECT_EQ(packer.MaxX - packer.MinX, o[2].cellsW + 10 * 2);
  EXPECT_EQ(packer.MaxY - packer.MinY, o[2].cellsH + 10 * 2);
  EXPECT_EQ(packer.Gutter, 2);
  EXPECT_EQ(o[2].cellsW - 2 * 2, static_cast<int32_t>(std::ceil((o[2].maxX - o[2].minX) / packer.CellSize)));
  // From then on orientation failedPasses mod count.
  packer.FailedPasses = 13;
  ASSERT_EQ(packer.PlaceFirstChart(), S_OK);
  EXPECT_EQ(packer.MaxX - packer.MinX, o[3].cellsW);
}

TEST(ChartPacker, GutterRingsOfANewChartNeverOverwriteOutlineCells) {
  RepackInput input;
  input.AddRectangle(0, 0, 4, 4);
  input.AddRectangle(10, 0, 4, 4);
  const int32_t g = 3;
  PreparedPacker prepared(input, 128, 64, float(g), 1);
  ASSERT_EQ(prepared.prepared, S_OK);
  ChartPacker& packer = prepared.packer;
  ASSERT_EQ(packer.PlaceFirstChart(), S_OK);
  std::vector<std::pair<int32_t, int32_t>> outline;
  for (int32_t y = packer.MinY; y < packer.MaxY; ++y) {
    for (int32_t x = packer.MinX; x < packer.MaxX; ++x) {
      if (packer.GridCell(y, x) == 1) outline.emplace_back(y, x);
    }
  }
  ASSERT_FALSE(outline.empty());
  // Commit the second chart on the right, pushed g cells further in than a placement would: its
  // outline runs next to the first chart's and its rings cover that outline.
  const uint32_t second = packer.Order[1];
  ASSERT_TRUE(packer.RasterizeChartOutline(second, 0));
  const ChartOrientation& o = packer.Charts[second].orientations[0];
  for (int32_t r = 0; r < o.cellsH; ++r)
    std::memcpy(&packer.BestRasterCell(r, 0), &packer.RasterCell(r, 0), static_cast<size_t>(o.cellsW));
  packer.Best = PackerCandidate();
  packer.Best.orientation = 0;
  packer.Best.side = ChartPacker::kRight;
  packer.Best.position = packer.MinY;
  packer.Best.gap = 2 * g;
  packer.CommitPlacement(second);
  ASSERT_FALSE(packer.PassFailed);
  uint32_t covered = 0;
  for (const auto& [y, x] : outline) {
    EXPECT_EQ(packer.GridCell(y, x), 1);
    if (x >= packer.X0) covered += packer.BestRasterCell(y - packer.Y0, x - packer.X0) > 1 ? 1 : 0;
  }
  EXPECT_GT(covered, 0u);  // the rings did reach the first chart's outline
}

TEST(ChartPacker, OutlineMarksTheCellsHoldingTheSegmentEnds) {
  // Cell size 1 and the first chart cell at (0, 0): the segment (0.5, 0.9)-(2.5, 1.9) crosses the
  // column lines 1 and 2 in row 1, marking (1, 0), (1, 1), (1, 2); it starts in (0, 0).
  RepackInput input;
  input.AddRectangle(0, 0, 3, 2);
  PreparedPacker prepared(input, 64, 64, 1.0f, 1);
  ASSERT_EQ(prepared.prepared, S_OK);
  ChartPacker& packer = prepared.packer;
  packer.CellSize = 1.0f;
  ChartOrientation& o = packer.Charts[0].orientations[0];
  o.minX = 0.0f;
  o.minY = 0.0f;
  o.maxX = 3.0f;
  o.maxY = 2.0f;
  o.padX = o.padY = 0.0f;
  o.cellsW = 5;
  o.cellsH = 4;
  o.outline = {OutlineSegment{0.5f, 0.9f, 2.5f, 1.9f, 0.5f, 0.9f, 2.5f, 1.9f}};
  packer.RasterSide = 8;
  packer.Raster.assign(64, 0);
  ASSERT_TRUE(packer.RasterizeChartOutline(0, 0));
  const int g = packer.Gutter;
  std::vector<std::pair<int, int>> marked;
  for (int r = 0; r < o.cellsH; ++r)
    for (int q = 0; q < o.cellsW; ++q)
      if (packer.RasterCell(r, q) == 1) marked.emplace_back(r - g, q - g);
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 0}, {1, 1}, {1, 2}};
  EXPECT_EQ(marked, expected);
  // One gutter ring around them.
  EXPECT_EQ(packer.RasterCell(g - 1, g - 1), 2);
  EXPECT_EQ(packer.RasterCell(g + 2, g + 3), 2);
}

TEST(ChartPacker, LowerTargetScaleFollowsHowFarTheFailedPassGot) {
  struct Case {
    const char* name;
    uint64_t charts;
    float placedArea;
    int32_t placedCount;
    float shrink;
    float expected;  // for s = 0.5
  };
  const Case cases[] = {
      {"30 of 40 charts, half the area: min(0.1, 0.125 + 0.025)", 40, 50.0f, 30, 0.0f, 0.5f - 0.1f},
      {"nearly everything placed: 0.01", 40, 99.9f, 39, 0.0f, 0.5f - 0.01f},
      {"fewer than 30, 1.25 times too wide", 10, 0.0f, 0, 0.64f, 0.5f * 0.64f - 0.005f},
      {"fewer than 30, no overshoot yet", 10, 0.0f, 0, 0.0f, 0.5f * 0.9f},
  };
  for (const Case& c : cases) {
    RepackInput input;
    input.AddRectangle(0, 0, 1, 1);
    PreparedPacker prepared(input, 128, 64, 1.0f, 1);
    ChartPacker& packer = prepared.packer;
    packer.ChartCount = c.charts;
    packer.TotalArea = packer.SizingArea = 100.0f;
    packer.PlacedArea = c.placedArea;
    packer.PlacedCount = c.placedCount;
    packer.ShrinkFactor = c.shrink;
    packer.TargetScale = 0.5f;
    packer.FailedPasses = 4;
    packer.LowerTargetScale();
    EXPECT_FLOAT_EQ(packer.TargetScale, c.expected) << c.name;
    EXPECT_FLOAT_EQ(packer.CellSize, std::sqrt(100.0f / (128.0f * c.expected * 64.0f))) << c.name;
    EXPECT_FALSE(packer.Abort);
  }
  // The 301st failed pass gives up and keeps the cell size.
  RepackInput input;
  input.AddRectangle(0, 0, 1, 1);
  PreparedPacker prepared(input, 128, 64, 1.0f, 1);
  prepared.packer.FailedPasses = 301;
  prepared.packer.CellSize = 3.0f;
  prepared.packer.LowerTargetScale();
  EXPECT_TRUE(prepared.packer.Abort);
  EXPECT_EQ(prepared.packer.CellSize, 3.0f);
}

TEST(ChartPacker, GivesUpAfterThe301stFailedPass) {
  // Any input that passes the chart-count check can be laid out at some scale, and the packer
  // finds it (63 charts in 16 x 16 with gutter 1 take it eight failed passes). A texture of one
  // texel, set after the preparation that would refuse it, holds no two charts at any scale.
  RepackInput input;
  input.AddRectangle(0, 0, 1, 1);
  input.AddRectangle(3, 0, 1, 2);
  const std::vector<ChartAtlasVertex> before = input.vertices;
  const std::vector<uint8_t> bytes = input.Bytes32();
  ChartPacker packer(&input.vertices, input.vertices.size(), &bytes, input.FaceCount(), nullptr, true, 64, 64, 1.0f, 1);
  ASSERT_EQ(packer.Prepare(), S_OK);
  packer.Width = packer.Height = 1;
  EXPECT_EQ(packer.Run(), E_INVALIDARG);
  EXPECT_EQ(packer.FailedPasses, 301);
  EXPECT_EQ(packer.PassCount, 301u);
  EXPECT_EQ(std::memcmp(before.data(), input.vertices.data(), before.size() * sizeof(ChartAtlasVertex)), 0);

  RepackInput crowded;
  for (int i = 0; i < 63; ++i) crowded.AddTriangle(float(3 * i), 0, float(3 * i) + 1, 0, float(3 * i), 1);
  RepackStatistics statistics;
  const std::vector<uint8_t> crowdedBytes = crowded.Bytes32();
  ASSERT_EQ(RepackCharts(&crowded.vertices, crowded.vertices.size(), &crowdedBytes, crowded.FaceCount(), nullptr, true,
                         16, 16, 1.0f, 0x10001, nullptr, 0.5f, 1, &statistics),
            S_OK);
  EXPECT_EQ(statistics.passes, 9u);
}

TEST(ChartPacker, ContentFillsTheTextureInItsLimitingDirection) {
  struct Case {
    uint64_t width, height;
    int32_t cellsW, cellsH;
    float maxU, maxV;
  };
  const Case cases[] = {
      {1024, 512, 900, 500, 0.9f, 1.0f},  // the height limits: v over [0, 1], u over [0, 0.9]
      {512, 512, 400, 200, 1.0f, 0.5f},   // square: u and v alike, by 1 / (c max(W, H))
      {1024, 512, 800, 400, 1.0f, 1.0f},  // the texture's own aspect fills both
  };
  for (const Case& c : cases) {
    RepackInput input;
    input.AddRectangle(0, 0, 1, 1);
    PreparedPacker prepared(input, c.width, c.height, 1.0f, 1);
    ChartPacker& packer = prepared.packer;
    packer.CellSize = 2.0f;
    packer.MinX = 10;
    packer.MaxX = 10 + c.cellsW + 2;
    packer.MinY = 20;
    packer.MaxY = 20 + c.cellsH + 2;
    // The chart fills the content: working corners at the content's corners, identity transform.
    const float left = 11 * 2.0f, bottom = 21 * 2.0f;
    const float right = left + c.cellsW * 2.0f, top = bottom + c.cellsH * 2.0f;
    const ChartRange& range = packer.ChartRanges[0];
    const float corners[4][2] = {{left, bottom}, {right, bottom}, {right, top}, {left, top}};
    for (uint32_t v = 0; v < range.vertexCount; ++v) {
      packer.WorkVertices[range.firstVertex + v].u = corners[v][0];
      packer.WorkVertices[range.firstVertex + v].v = corners[v][1];
    }
    packer.Transforms[0] = PackerMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    packer.NormalizeIntoTexture();
    packer.WriteBackTexCoords();
    EXPECT_EQ(input.vertices[0].u, 0.0f);
    EXPECT_EQ(input.vertices[0].v, 0.0f);
    EXPECT_FLOAT_EQ(input.vertices[2].u, c.maxU) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(input.vertices[2].v, c.maxV) << c.width << "x" << c.height;
  }
}

TEST(ChartPacker, ProgressOfTheLastOfThreeStagesAndCancellation) {
  RandomSequence random(7);
  RepackInput input;
  for (int i = 0; i < 200; ++i) {
    input.AddRectangle(float(i), 0, 0.2f + float(random.Next() % 100) / 100.0f, 0.2f + float(random.Next() % 100) / 100.0f);
  }
  std::vector<float> values;
  RepackInput packed = input;
  ASSERT_EQ(Repack(packed, 256, 256, 1.0f, 1,
                   [&](float value) {
                     values.push_back(value);
                     return S_OK;
                   },
                   0x30201),
            S_OK);
  ASSERT_FALSE(values.empty());
  const float third = 1.0f / 3.0f, start = 2.0f * third;
  uint32_t inFirstPass = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_GE(values[i], start - 1e-6f);
    EXPECT_LE(values[i], 1.0f + 1e-6f);
    if (i > 0) {
      EXPECT_GE(values[i], values[i - 1]);
    }
    if (values[i] > start + 0.05f * third + 1e-6f && values[i] < start + 0.95f * third - 1e-6f) {
      // A first pass that succeeds reports within its own sub-stage.
      EXPECT_LE(values[i], start + 0.14f * third + 1e-6f);
      ++inFirstPass;
    }
  }
  EXPECT_GT(inFirstPass, 0u);
  EXPECT_FLOAT_EQ(values.back(), 1.0f);

  // A negative result ends the repack with that result and leaves the vertices alone.
  const HRESULT cancelled = static_cast<HRESULT>(0x80041234u);
  RepackInput stopped = input;
  int calls = 0;
  EXPECT_EQ(Repack(stopped, 256, 256, 1.0f, 1,
                   [&](float) {
                     ++calls;
                     return calls == 3 ? cancelled : S_OK;
                   }),
            cancelled);
  EXPECT_EQ(std::memcmp(stopped.vertices.data(), input.vertices.data(), input.vertices.size() * sizeof(ChartAtlasVertex)),
            0);
}

TEST(ChartPacker, LayoutIsRepeatableAndKeepsEveryChartsShape) {
  RandomSequence random(3);
  RepackInput input;
  for (int i = 0; i < 60; ++i) {
    input.AddRectangle(float(random.Next() % 50), float(random.Next() % 50), 0.5f + float(random.Next() % 40) / 10.0f,
                       0.5f + float(random.Next() % 40) / 10.0f, float(random.Next() % 628) / 100.0f);
  }
  for (const uint64_t orientations : {0u, 1u, 10u}) {
    RepackInput first = input, second = input;
    ASSERT_EQ(Repack(first, 512, 512, 2.0f, orientations), S_OK);
    ASSERT_EQ(Repack(second, 512, 512, 2.0f, orientations), S_OK);
    EXPECT_EQ(std::memcmp(first.vertices.data(), second.vertices.data(), input.vertices.size() * sizeof(ChartAtlasVertex)),
              0);
    // Side lengths keep one common ratio; without rotation the edges keep their direction.
    double scale = 0.0;
    for (size_t f = 0; f < input.indices.size(); f += 3) {
      const ChartAtlasVertex &a = input.vertices[input.indices[f]], &b = input.vertices[input.indices[f + 1]];
      const ChartAtlasVertex &pa = first.vertices[input.indices[f]], &pb = first.vertices[input.indices[f + 1]];
      const double before = std::hypot(b.u - a.u, b.v - a.v), after = std::hypot(pb.u - pa.u, pb.v - pa.v);
      if (scale == 0.0) scale = after / before;
      EXPECT_NEAR(after / before, scale, 1e-4 * scale);
      if (orientations == 0) {
        EXPECT_NEAR((pb.u - pa.u) / after, (b.u - a.u) / before, 1e-4);
        EXPECT_NEAR((pb.v - pa.v) / after, (b.v - a.v) / before, 1e-4);
      }
    }
    for (const ChartAtlasVertex& v : first.vertices) {
      EXPECT_TRUE(v.u >= 0.0f && v.u <= 1.0f && v.v >= 0.0f && v.v <= 1.0f);
    }
  }
}

TEST(ChartPacker, LayoutIsTheSameForCoordinatesScaledByAnyPowerOfTwo) {
  // Charts far beyond 1e10 (a large mesh's projection, in the repacker's units) and far below 1:
  // a power of two scales every product and quotient of the packer exactly.
  RandomSequence random(5);
  RepackInput input;
  for (int i = 0; i < 40; ++i) {
    input.AddRectangle(float(random.Next() % 50) - 25.0f, float(random.Next() % 50) - 25.0f,
                       0.5f + float(random.Next() % 40) / 10.0f, 0.5f + float(random.Next() % 40) / 10.0f,
                       float(random.Next() % 628) / 100.0f);
  }
  RepackInput reference = input;
  ASSERT_EQ(Repack(reference, 256, 256, 2.0f, 10), S_OK);
  for (const int exponent : {-40, 20, 40}) {
    RepackInput scaled = input;
    for (ChartAtlasVertex& v : scaled.vertices) {
      v.u = std::ldexp(v.u, exponent);
      v.v = std::ldexp(v.v, exponent);
    }
    ASSERT_EQ(Repack(scaled, 256, 256, 2.0f, 10), S_OK) << exponent;
    for (size_t v = 0; v < input.vertices.size(); ++v) {
      ASSERT_EQ(scaled.vertices[v].u, reference.vertices[v].u) << exponent << " vertex " << v;
      ASSERT_EQ(scaled.vertices[v].v, reference.vertices[v].v) << exponent << " vertex " << v;
    }
  }
}
