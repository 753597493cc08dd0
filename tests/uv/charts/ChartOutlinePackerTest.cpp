// The engine packer: single charts fill their limiting axis, zero areas stay at 0, a second chart
// goes where the texture's aspect wants the atlas to grow, the first chart's rotation wastes the
// least, the fallback beside the atlas; engine partitions of the fixtures packed into [0, 1]
// without overlap (independent checker); the PackCharts slot in both output forms, its state,
// cancellation, and engines packing at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <thread>

#include "../../../examples/GeneratedMeshes.h"
#include "ChartEngineFixtures.h"
#include "ChartPackingFixtures.h"
#include "TestMeshes.h"
#include "UvLayoutChecks.h"

using namespace Meshvane;
using enginetest::EngineMesh;
using enginetest::FromMesh;
using enginetest::Partition;
using packtest::BoxOf;
using packtest::FlatChart;

namespace {

// Runs the packer on bare charts, without an engine. The list is a copy but holds pointers, so the
// packed u, v end up in the caller's charts. The reporter has no callback set, so nothing here can
// cancel the run.
HRESULT Pack(std::vector<MeshChart*> charts, uint64_t width, uint64_t height, float gutter) {
  ChartProgressReporter progress;
  return PackChartList(charts, width, height, gutter, progress);
}

EngineMesh Torus(uint32_t n, bool use16 = false) {
  MeshvaneMesh mesh;
  generated::FillBumpyTorus(&mesh, n);
  return FromMesh(mesh, use16);
}

// The exported layout as a mesh for the layout checker: output vertices, their u, v per corner.
MeshvaneMesh LayoutMesh(const std::vector<ChartAtlasVertex>& vertices, const std::vector<uint8_t>& indexBytes,
                        uint64_t faceCount) {
  MeshvaneMesh mesh;
  // One position per output vertex, in output order, so the exported indices can be used as wedge
  // indices unchanged and corners that the export split stay split.
  for (const ChartAtlasVertex& v : vertices) mesh.VertexPositions.push_back({v.x, v.y, v.z});
  // The index width is read off the buffer size: three 2-byte indices make 6 bytes per face, three
  // 4-byte ones make 12. Ten faces in 60 bytes are 16-bit, in 120 bytes 32-bit.
  const bool use16 = indexBytes.size() == 6 * faceCount;
  for (uint64_t w = 0; w < 3 * faceCount; ++w) {
    uint32_t index = 0;
    if (use16) {
      uint16_t i16;
      std::memcpy(&i16, indexBytes.data() + 2 * w, 2);
      index = i16;
    } else {
      std::memcpy(&index, indexBytes.data() + 4 * w, 4);
    }
    mesh.WedgeIndices.push_back(index);
    mesh.WedgeTexCoords[0].push_back({vertices[index].u, vertices[index].v});
  }
  return mesh;
}

struct PackedPartition {
  // Starts as a failure, so a slot that no pack has filled can't pass for a success.
  HRESULT result = E_FAIL;
  std::vector<ChartAtlasVertex> vertices;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> remap;
};

// A partition taken back into an engine and packed with the export form.
PackedPartition PackPartition(const Partition& p, uint64_t faceCount, uint32_t size, float gutter) {
  PackedPartition out;
  // The engine takes a pointer to writable vertices, so it works on a copy. The partition stays as
  // it was and can be packed again, also by several threads at once.
  std::vector<ChartAtlasVertex> atlas = p.vertices;
  ChartPartitionEngine engine;
  out.result = engine.SetupFromPartition(&atlas, atlas.size(), &p.indices, faceCount, p.chartAdjacency.data());
  if (out.result != S_OK) return out;
  // A null index buffer selects the export form: the result goes to the three output vectors
  // instead of back into the atlas records.
  out.result = engine.PackCharts(size, size, gutter, nullptr, &out.vertices, &out.indices, &out.remap);
  return out;
}

// Gives one chart its packing record and fills the state, which has to happen before a test calls
// the outline or placement functions directly. The texture is square and the gutter is 1.
HRESULT PrepareOne(MeshChart* chart, ChartPackingState& state) {
  std::vector<MeshChart*> one{chart};
  return PrepareChartsForPacking(one, 64, 64, 1.0f, state);
}

bool SameBytes(const std::vector<ChartAtlasVertex>& a, const std::vector<ChartAtlasVertex>& b) {
  // The sizes are compared first so that memcmp stays inside both buffers. Comparing bytes is
  // stricter than comparing floats: 0 and -0 count as different.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(ChartAtlasVertex)) == 0;
}

}  // namespace

TEST(ChartOutlinePacker, ASingleChartFillsTheAxisThatLimitsIt) {
  // The limiting axis is the one that reaches the texture's edge first. In the third case 256 / 40
  // gives 6.4 texels per unit and 32 / 10 gives 3.2; the smaller one holds, so v fills up and u
  // takes 40 * 3.2 = 128 of 256 texels, which is 0.5.
  const struct {
    float w, h;
    uint64_t width, height;
    float uMax, vMax;
  } cases[] = {
      {40.0f, 10.0f, 64, 64, 1.0f, 0.25f},   // wider than the texture: u limits
      {10.0f, 40.0f, 64, 64, 0.25f, 1.0f},   // taller: v limits
      {40.0f, 10.0f, 256, 32, 0.5f, 1.0f},   // texture eight times wider than high
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " in " << c.width << " x " << c.height);
    auto flat = packtest::MakeRectangle(c.w, c.h, 4, 2, -7.0f, 3.0f);
    ASSERT_EQ(Pack({flat->chart.get()}, c.width, c.height, 2.0f), S_OK);
    const packtest::Box box = BoxOf(*flat->chart);
    // The box starts at exactly 0 and reaches 1 on the limiting axis although a gutter of 2 is
    // passed: the gutter is kept between charts, not along the atlas border. The maxima get a
    // tolerance because they come from a scaling.
    EXPECT_EQ(box.minU, 0.0f);
    EXPECT_EQ(box.minV, 0.0f);
    EXPECT_NEAR(box.maxU, c.uMax, 1e-6f);
    EXPECT_NEAR(box.maxV, c.vMax, 1e-6f);
    // The packing record is working data of one pack and must be gone when the pack returns.
    EXPECT_EQ(flat->chart->packRecord, nullptr);
  }
}

TEST(ChartOutlinePacker, ChartsWithoutAreaStayAtZero) {
  // Every chart flattened onto a line: no area anywhere, nothing placed, nothing normalised.
  std::vector<std::unique_ptr<FlatChart>> flats;
  std::vector<MeshChart*> charts;
  for (int i = 0; i < 3; ++i) {
    // The flats own the charts and the second list only points at them. Each flat sits behind a
    // unique_ptr, so those pointers stay valid while the vector grows.
    flats.push_back(packtest::MakeRectangle(10.0f + float(i), 5.0f, 2, 2, 3.0f * float(i), 1.0f));
    // The line lies at v = 2 and not at 0, so the zeros expected below have to come from the pack
    // and can't be left over from the input.
    for (ChartVertex& v : flats.back()->chart->vertices) v.v = 2.0f;
    charts.push_back(flats.back()->chart.get());
  }
  ASSERT_EQ(Pack(charts, 128, 128, 1.0f), S_OK);
  for (const MeshChart* chart : charts) {
    EXPECT_EQ(chart->parameterArea, 0.0f);
    for (const ChartVertex& v : chart->vertices) {
      EXPECT_EQ(v.u, 0.0f);
      EXPECT_EQ(v.v, 0.0f);
    }
  }
}

TEST(ChartOutlinePacker, TheSecondChartGoesWhereTheTextureAspectWantsTheAtlasToGrow) {
  // The texture is square, so the atlas should grow along its shorter side. After the 40 x 10
  // chart, an 8 x 8 chart on top gives about 40 x 18 plus the gutter, while beside it the atlas
  // would be about 48 wide.
  const struct {
    const char* name;
    float firstW, firstH, secondW, secondH;
    bool stacked;  // on top or below (v ranges apart), else beside (u ranges apart)
  } cases[] = {
      {"after a wide chart", 40.0f, 10.0f, 8.0f, 8.0f, true},
      {"after a tall chart", 10.0f, 40.0f, 8.0f, 8.0f, false},
      {"a chart longer than every side", 10.0f, 10.0f, 200.0f, 2.0f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = packtest::MakeRectangle(c.firstW, c.firstH, 2, 2);
    auto second = packtest::MakeRectangle(c.secondW, c.secondH, 2, 1, 100.0f, 100.0f);
    // The 8 x 8 chart is listed before the larger one, so the expected arrangement doesn't simply
    // follow the order of the list.
    ASSERT_EQ(Pack({second->chart.get(), first->chart.get()}, 256, 256, 2.0f), S_OK);
    const packtest::Box a = BoxOf(*first->chart), b = BoxOf(*second->chart);
    if (c.stacked) {
      EXPECT_TRUE(b.minV > a.maxV || b.maxV < a.minV) << "second chart v " << b.minV << " .. " << b.maxV;
    } else {
      EXPECT_TRUE(b.minU > a.maxU || b.maxU < a.minU) << "second chart u " << b.minU << " .. " << b.maxU;
    }
    // Both keep their shape (rotation 0 or a quarter turn) and everything is in [0, 1].
    for (const packtest::Box& box : {a, b}) {
      EXPECT_GE(box.minU, 0.0f);
      EXPECT_GE(box.minV, 0.0f);
      EXPECT_LE(box.maxU, 1.0f);
      EXPECT_LE(box.maxV, 1.0f);
    }
    // One scale serves both axes only because the texture is square. In 256 x 32 the 40 x 10 chart
    // gets 0.5 / 40 = 0.0125 per unit in u but 1 / 10 = 0.1 in v.
    const float scale = (a.maxU - a.minU) / c.firstW;
    EXPECT_NEAR((a.maxV - a.minV) / c.firstH, scale, 1e-4f);
    const float sw = b.maxU - b.minU, sh = b.maxV - b.minV;
    // The second chart may lie turned by a quarter, so its longer packed side is compared with its
    // longer original side, whichever axis each is on.
    EXPECT_NEAR(std::max(sw, sh) / std::max(c.secondW, c.secondH), scale, 1e-4f);
  }
}

TEST(ChartOutlinePacker, TheFirstChartTakesTheRotationWithTheLeastBoxWaste) {
  // A rectangle ties in all four and keeps rotation 0.
  auto rectangle = packtest::MakeRectangle(40.0f, 10.0f);
  ChartPackingState state;
  ASSERT_EQ(PrepareOne(rectangle->chart.get(), state), S_OK);
  // The last argument is how many charts are placed already; with 0 the chart starts the atlas and
  // there is no side to try. The area of 400 fills the 40 x 10 box, so the waste is 0 in all four
  // rotations.
  ASSERT_EQ(PlaceChartOnOutline(*rectangle->chart, state, 0), S_OK);
  // Placement still works in the chart's own units, hence 40 and 10. Scaling into [0, 1] is a
  // later step of the whole pack.
  EXPECT_EQ(state.maxU, 40.0f);
  EXPECT_EQ(state.maxV, 10.0f);
  for (size_t i = 0; i < rectangle->chart->vertices.size(); ++i) {
    EXPECT_EQ(rectangle->chart->vertices[i].u, rectangle->chart->packRecord->points[i].x);
    EXPECT_EQ(rectangle->chart->vertices[i].v, rectangle->chart->packRecord->points[i].y);
  }
  // Other shapes: the least waste of the four, the earlier rotation on ties.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 10; ++trial) {
    auto star = packtest::MakeStar(9 + trial, rng);
    ChartPackingState s;
    ASSERT_EQ(PrepareOne(star->chart.get(), s), S_OK);
    ASSERT_EQ(PlaceChartOnOutline(*star->chart, s, 0), S_OK);
    const ChartPackingRecord& record = *star->chart->packRecord;
    // Works out the choice independently. The area doesn't change with rotation, so only the box
    // counts: an area of 60 in a 10 x 10 box wastes 0.4. The strict comparison keeps the earlier
    // rotation on an exact tie, but it has no tolerance, so a rounding difference alone can pick a
    // later one.
    uint32_t expected = 0;
    float least = FLT_MAX;
    for (uint32_t r = 0; r < 4; ++r) {
      const float waste = 1.0f - star->chart->parameterArea / (record.widths[r] * record.heights[r]);
      if (waste < least) least = waste, expected = r;
    }
    EXPECT_EQ(s.maxU, record.widths[expected]) << "trial " << trial;
    EXPECT_EQ(s.maxV, record.heights[expected]) << "trial " << trial;
    // The outlines are lists of vertex pointers, so equality means that the atlas took over the
    // chart's own outline, vertex for vertex.
    EXPECT_EQ(s.top, record.top[expected]);
  }
}

TEST(ChartOutlinePacker, AChartWithoutValidPositionGoesOneGutterRightOfTheAtlasInRotationZero) {
  // Atlas outlines that reach far beyond their own box put every position of every rotation on
  // the wrong side of the atlas (the packer never builds such outlines; they stand in for a chart
  // that no side can take).
  std::array<ChartVertex, 8> atlas{};
  // Two vertices for each side, in the order top, bottom, left, right.
  const float xy[8][2] = {{0, 1e6f}, {10, 1e6f}, {0, -1e6f}, {10, -1e6f}, {-1e6f, 0}, {-1e6f, 10}, {1e6f, 0}, {1e6f, 10}};
  for (int i = 0; i < 8; ++i) atlas[i].u = xy[i][0], atlas[i].v = xy[i][1];
  auto flat = packtest::MakeRectangle(6.0f, 4.0f, 2, 1);
  MeshChart& chart = *flat->chart;
  ChartPackingState state;
  ASSERT_EQ(PrepareOne(&chart, state), S_OK);
  // Makes the state look as if a 10 x 10 atlas of area 100 were already placed. This has to follow
  // PrepareOne, which prepares the same state with a gutter of 1 instead of 0.5.
  state.minU = state.minV = 0.0f;
  state.maxU = state.maxV = 10.0f;
  state.placedArea = 100.0f;
  state.gutter = 0.5f;
  // The outlines point into the local array, which therefore must outlive every use of the state
  // and must not move.
  state.top = {&atlas[0], &atlas[1]};
  state.bottom = {&atlas[2], &atlas[3]};
  state.left = {&atlas[4], &atlas[5]};
  state.right = {&atlas[6], &atlas[7]};
  ASSERT_EQ(BuildChartOutlines(chart, state), S_OK);
  // EvaluateSidePlacement is called directly below, so its input is set up by hand in this order:
  // outlines built, outline vertices turned to rotation 0, then the current coordinates copied
  // into the rotated points.
  RotateOutlineVertices(chart, 0);
  for (size_t i = 0; i < chart.vertices.size(); ++i) {
    chart.packRecord->rotatedPoints[i] = {chart.vertices[i].u, chart.vertices[i].v};
  }
  for (uint32_t mode = 0; mode < 4; ++mode) {
    SidePlacement placement;
    // Finding no position is not an error: the call returns S_OK and leaves waste and gap at
    // FLT_MAX, which no real position can beat.
    ASSERT_EQ(EvaluateSidePlacement(mode, state, chart, 0, placement), S_OK);
    EXPECT_EQ(placement.waste, FLT_MAX) << "mode " << mode;
    EXPECT_EQ(placement.gap, FLT_MAX) << "mode " << mode;
  }
  // With 1 the chart counts as a later one, so all sides are tried before the fallback. It then
  // starts at 10 + 0.5 = 10.5 and ends at 10.5 + 6 = 16.5. Its height of 4 stays below the atlas
  // height of 10, so maxV is unchanged, and the area grows by 6 * 4 to 124. These values are exact
  // in float, so no tolerance is needed.
  ASSERT_EQ(PlaceChartOnOutline(chart, state, 1), S_OK);
  const packtest::Box box = BoxOf(chart);
  EXPECT_EQ(box.minU, 10.5f);
  EXPECT_EQ(box.minV, 0.0f);
  EXPECT_EQ(box.maxU, 16.5f);
  EXPECT_EQ(box.maxV, 4.0f);
  EXPECT_EQ(state.maxU, 16.5f);
  EXPECT_EQ(state.maxV, 10.0f);
  EXPECT_EQ(state.placedArea, 124.0f);
}

TEST(ChartOutlinePacker, EnginePartitionsOfTheFixturesPackIntoTheUnitSquareWithoutOverlap) {
  const auto fixtures = enginetest::EngineFixtures();
  for (const auto& fixture : fixtures) {
    for (const float maxStretch : {0.2f, 0.05f}) {
      SCOPED_TRACE(testing::Message() << fixture.name << ", maximum stretch " << maxStretch);
      const Partition p = enginetest::RunPartition(fixture.mesh, maxStretch);
      ASSERT_EQ(p.result, S_OK);
      const uint32_t size = 512;
      const PackedPartition packed = PackPartition(p, fixture.mesh.FaceCount(), size, 2.0f);
      ASSERT_EQ(packed.result, S_OK);
      for (const ChartAtlasVertex& v : packed.vertices) {
        // No tolerance at either end. Written as conditions that must hold, the check also fails
        // on NaN, for which each comparison is false.
        ASSERT_TRUE(v.u >= 0.0f && v.u <= 1.0f && v.v >= 0.0f && v.v <= 1.0f) << v.u << ", " << v.v;
      }
      MeshvaneMesh laidOut = LayoutMesh(packed.vertices, packed.indices, fixture.mesh.FaceCount());
      uvcheck::UvLayoutOptions options;
      options.width = options.height = size;
      const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&laidOut, options);
      // The checker counts the charts from the mesh it is given, so a match means that the export
      // neither joined nor split any.
      EXPECT_EQ(report.chartCount, p.chartCount);
      EXPECT_EQ(report.outOfBoundsWedges, 0u);
      EXPECT_EQ(report.overlapSamples, 0u);
      EXPECT_EQ(report.flippedFaces, 0u);
      // Only some gap is required here, not the full 2 texels that were asked for.
      EXPECT_GT(report.minGutterTexels, 0.0);
      // Rotation, translation and one common scale keep every chart's stretch.
      MeshvaneMesh partitioned = LayoutMesh(p.vertices, p.indices, fixture.mesh.FaceCount());
      float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
      for (const auto& t : partitioned.WedgeTexCoords[0]) {
        lo[0] = std::min(lo[0], t.x), lo[1] = std::min(lo[1], t.y), hi[0] = std::max(hi[0], t.x), hi[1] = std::max(hi[1], t.y);
      }
      // Both axes are divided by the same extent so that the shapes survive: a layout of 30 x 15
      // becomes 1 x 0.5. Dividing each axis by its own extent would change the stretch that is
      // about to be compared.
      const float extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
      for (auto& t : partitioned.WedgeTexCoords[0]) t = {(t.x - lo[0]) / extent, (t.y - lo[1]) / extent};
      EXPECT_NEAR(report.stretch, uvcheck::CheckUvLayout(&partitioned, options).stretch, 1e-3);
      std::printf("[ packed   ] %s, max stretch %.2f: %llu charts, smallest gap %.2f texels, utilisation %.3f\n",
                  fixture.name, maxStretch, static_cast<unsigned long long>(p.chartCount), report.minGutterTexels,
                  report.utilisation);
    }
  }
}

TEST(ChartOutlinePacker, TheSlotPacksOnceAndWritesInPlaceThroughTheIndexBuffer) {
  for (const bool use16 : {false, true}) {
    SCOPED_TRACE(use16 ? "16-bit indices" : "32-bit indices");
    const EngineMesh mesh = Torus(30, use16);
    const Partition p = enginetest::RunPartition(mesh, 0.1f);
    ASSERT_EQ(p.result, S_OK);
    ASSERT_GT(p.chartCount, 1u);
    const uint64_t F = mesh.FaceCount();
    // The export form serves as the reference for the in-place form tested below.
    const PackedPartition exported = PackPartition(p, F, 256, 1.0f);
    ASSERT_EQ(exported.result, S_OK);

    // The engine keeps the pointer from the setup and later writes the u, v through it, so the
    // records are declared before the engine and outlive it. The partition's own vertices remain
    // as the baseline.
    std::vector<ChartAtlasVertex> records = p.vertices;
    ChartPartitionEngine engine;
    ASSERT_EQ(engine.SetupFromPartition(&records, records.size(), &p.indices, F, p.chartAdjacency.data()), S_OK);
    std::vector<ChartAtlasVertex> unused;
    std::vector<uint8_t> unusedIndices;
    // An index that names no record is refused before anything moves.
    std::vector<uint8_t> badIndices = p.indices;
    // The bad index sits in the very last corner, as 65535 or 4294967295. A pack that checked
    // indices while writing would have changed earlier records by the time it got there, and the
    // byte comparison below would show it.
    std::memset(badIndices.data() + badIndices.size() - (use16 ? 2 : 4), 0xFF, use16 ? 2 : 4);
    EXPECT_EQ(engine.PackCharts(256, 256, 1.0f, badIndices.data(), &unused, &unusedIndices, nullptr), E_INVALIDARG);
    // The refused call leaves the engine in its old state, so the same engine can still pack with
    // the good indices next.
    EXPECT_EQ(engine.GetState(), ChartEngineState::Partitioned);
    EXPECT_TRUE(SameBytes(records, p.vertices));

    ASSERT_EQ(engine.PackCharts(256, 256, 1.0f, p.indices.data(), &unused, &unusedIndices, nullptr),
              S_OK);
    EXPECT_EQ(engine.GetState(), ChartEngineState::Packed);
    // With an index buffer given, the output vectors are ignored; the remap may then be null as
    // well.
    EXPECT_TRUE(unused.empty());
    // Every corner's record holds the u, v the export form gives that corner; positions untouched.
    for (uint64_t w = 0; w < 3 * F; ++w) {
      // Compared corner by corner, since the exported vertices may be numbered differently from
      // the records. The floats must be identical, not merely close.
      const ChartAtlasVertex& inPlace = records[p.Index(w, use16)];
      uint32_t e = 0;
      if (use16) {
        uint16_t i16;
        std::memcpy(&i16, exported.indices.data() + 2 * w, 2);
        e = i16;
      } else {
        std::memcpy(&e, exported.indices.data() + 4 * w, 4);
      }
      ASSERT_EQ(inPlace.u, exported.vertices[e].u) << "corner " << w;
      ASSERT_EQ(inPlace.v, exported.vertices[e].v) << "corner " << w;
      ASSERT_EQ(inPlace.x, p.vertices[p.Index(w, use16)].x);
    }
    // Packed: a second call does nothing.
    const std::vector<ChartAtlasVertex> after = records;
    // Asks for 64 instead of 256 texels and still gets S_OK: once packed, the engine ignores the
    // new size and leaves the records alone.
    EXPECT_EQ(engine.PackCharts(64, 64, 1.0f, p.indices.data(), &unused, &unusedIndices, nullptr),
              S_OK);
    EXPECT_TRUE(SameBytes(records, after));
  }

  // Records shorter than an atlas vertex (an engine set up from positions) are not written.
  const EngineMesh grid = FromMesh(meshtest::MakeGrid(4));
  ChartPartitionEngine engine;
  ASSERT_EQ(enginetest::SetUp(engine, grid), S_OK);
  uint64_t count = 0;
  float stretch = 0.0f;
  // Brings the engine to the partitioned state, so the refusal below is due to the record size and
  // not to a pack called too early.
  ASSERT_EQ(engine.SplitIntoCharts(0, 0.2f, count, stretch, nullptr), S_OK);
  std::vector<ChartAtlasVertex> unused;
  std::vector<uint8_t> unusedIndices;
  std::vector<uint32_t> indices = grid.indices;
  EXPECT_EQ(engine.PackCharts(64, 64, 1.0f, indices.data(), &unused, &unusedIndices, nullptr), E_INVALIDARG);
  EXPECT_EQ(engine.GetState(), ChartEngineState::Partitioned);
}

TEST(ChartOutlinePacker, ANegativeProgressResultStopsThePackWithItsCode) {
  const EngineMesh mesh = Torus(30);
  const Partition p = enginetest::RunPartition(mesh, 0.05f);
  ASSERT_EQ(p.result, S_OK);
  ASSERT_GT(p.chartCount, 4u);
  const uint64_t F = mesh.FaceCount();

  // How many reports a whole pack makes.
  uint32_t total = 0;
  {
    std::vector<ChartAtlasVertex> atlas = p.vertices;
    ChartPartitionEngine engine;
    ASSERT_EQ(engine.SetupFromPartition(&atlas, atlas.size(), &p.indices, F, p.chartAdjacency.data()), S_OK);
    float last = 0.0f;
    ASSERT_EQ(engine.SetProgressCallback(
                  [&](float value) {
                    EXPECT_GE(value, last);
                    last = value;
                    ++total;
                    return S_OK;
                  },
                  0.0f),
              S_OK);
    ASSERT_EQ(engine.SetProgressStages(1, 0), S_OK);
    std::vector<ChartAtlasVertex> vertices;
    std::vector<uint8_t> indices;
    std::vector<uint32_t> remap;
    ASSERT_EQ(engine.PackCharts(256, 256, 1.0f, nullptr, &vertices, &indices, &remap), S_OK);
    // With these stages the pack covers the whole progress range, so its last report is exactly 1.
    EXPECT_EQ(last, 1.0f);
  }
  // Keeps the middle cancellation point useful: total / 2 is at least 2 and always before the last
  // report.
  ASSERT_GT(total, 4u);
  // The high bit makes the code negative and thus a failure. The value is used nowhere else in the
  // test, so getting it back shows that the callback's code is passed on and not replaced by a
  // general one.
  const HRESULT cancelled = static_cast<HRESULT>(0x80041234u);
  for (const uint32_t at : {1u, 2u, total / 2}) {
    SCOPED_TRACE(testing::Message() << "cancelled at report " << at << " of " << total);
    std::vector<ChartAtlasVertex> atlas = p.vertices;
    ChartPartitionEngine engine;
    ASSERT_EQ(engine.SetupFromPartition(&atlas, atlas.size(), &p.indices, F, p.chartAdjacency.data()), S_OK);
    uint32_t calls = 0;
    // Only report number `at` is refused and later ones would get S_OK again. A pack that went on
    // after the refusal would raise the count, which the check on calls below catches.
    ASSERT_EQ(engine.SetProgressCallback([&](float) { return ++calls == at ? cancelled : S_OK; }, 0.0f), S_OK);
    ASSERT_EQ(engine.SetProgressStages(1, 0), S_OK);
    std::vector<ChartAtlasVertex> vertices;
    std::vector<uint8_t> indices;
    std::vector<uint32_t> remap;
    EXPECT_EQ(engine.PackCharts(256, 256, 1.0f, nullptr, &vertices, &indices, &remap), cancelled);
    EXPECT_EQ(calls, at);
    EXPECT_EQ(engine.GetState(), ChartEngineState::Partitioned);
    EXPECT_TRUE(vertices.empty());
    bool beyondUnitSquare = false;
    for (const MeshChart* chart : engine.GetCharts()) {
      // The packing records have to be released on the cancelled path too, not only after a full
      // pack.
      EXPECT_EQ(chart->packRecord, nullptr);
      // Normalising would bring every coordinate into [0, 1], so a single one above 1 shows that
      // the run stopped before that step.
      for (const ChartVertex& v : chart->vertices) beyondUnitSquare |= v.u > 1.0f || v.v > 1.0f;
    }
    EXPECT_TRUE(beyondUnitSquare) << "the coordinates were normalised";
  }
}

TEST(ChartOutlinePacker, EnginesPackingAtTheSameTimeGiveTheSequentialResults) {
  // The lambda is called on the spot because the generator fills a mesh through a pointer, while
  // the result should be const and shared by the threads.
  const EngineMesh torus = Torus(30), scan = FromMesh([] {
    MeshvaneMesh m;
    generated::FillScanSurface(&m, 40);
    return m;
  }());
  const Partition a = enginetest::RunPartition(torus, 0.05f), b = enginetest::RunPartition(scan, 0.05f);
  ASSERT_EQ(a.result, S_OK);
  ASSERT_EQ(b.result, S_OK);
  const PackedPartition alone[2] = {PackPartition(a, torus.FaceCount(), 512, 2.0f),
                                    PackPartition(b, scan.FaceCount(), 512, 2.0f)};
  for (int round = 0; round < 3; ++round) {
    // Each thread writes only its own slot and reads the shared partitions as const, so no lock is
    // needed.
    PackedPartition together[4];
    std::thread threads[4];
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop changes it while the thread runs. Even threads
      // pack the torus and odd ones the scan, so equal and different inputs overlap in time.
      threads[t] = std::thread([&, t] {
        together[t] = t % 2 == 0 ? PackPartition(a, torus.FaceCount(), 512, 2.0f)
                                 : PackPartition(b, scan.FaceCount(), 512, 2.0f);
      });
    }
    // All threads are joined before the first assertion. A failed ASSERT returns from the test,
    // and destroying a thread that is still joinable would terminate the program.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
      ASSERT_EQ(together[t].result, S_OK);
      EXPECT_TRUE(SameBytes(together[t].vertices, alone[t % 2].vertices)) << "thread " << t;
      EXPECT_EQ(together[t].indices, alone[t % 2].indices);
      EXPECT_EQ(together[t].remap, alone[t % 2].remap);
    }
  }
}
