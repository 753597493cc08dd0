// The unwrap operation through the public header: defaults, every refusal a host can cause with
// its lines and the output as it was, the minimum texture size, AutoSelect's switch to the shell
// growing strategy, the hard-surface strategy's default axes, input and output as one mesh,
// progress, and the refinement of the pieces.
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "../support/UvLayoutChecks.h"
#include "HostLibrary.h"
#include "HostMeshContent.h"
#include "HostProgressRecord.h"

using namespace Meshvane;
using hosttest::Content;
using hosttest::HostTest;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

const Vec3 kCustomAxes[1] = {Vec3(0, 1, 0)};

using ProgressRecord = hosttest::ProgressRecord<IUnwrapOperation>;
ProgressRecord& gProgress = ProgressRecord::Current();
constexpr auto RecordProgress = &ProgressRecord::Record;

class UnwrapHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    unwrap = sdk->AllocUnwrapOperation();
    ASSERT_NE(unwrap, nullptr);
  }
  void TearDown() override {
    sdk->DeallocUnwrapOperation(unwrap);
    HostTest::TearDown();
  }

  // The layout checker on a copy of set `set` whose corners name the first vertex at their
  // position (the checker joins charts through shared vertices; the unwrap closes seams).
  uvcheck::UvLayoutReport CheckWelded(const IMeshvaneMesh* mesh, uint32_t set, uint32_t width, uint32_t height) {
    IMeshvaneMesh* welded = sdk->AllocMesh();
    uint64_t vertexCount = 0, wedgeCount = 0;
    const Vec3* positions = mesh->GetVertexPositions(&vertexCount);
    const uint32_t* corners = mesh->GetWedgeIndices(&wedgeCount);
    welded->ResizeVertexPositions(vertexCount);
    std::copy(positions, positions + vertexCount, welded->GetVertexPositions());
    welded->ResizeWedgeIndices(wedgeCount);
    welded->ResizeWedgeTexCoords(0, wedgeCount);
    std::map<std::tuple<float, float, float>, uint32_t> first;
    for (uint64_t w = 0; w < wedgeCount; ++w) {
      const Vec3& p = positions[corners[w]];
      welded->GetWedgeIndices()[w] = first.emplace(std::make_tuple(p.x + 0.0f, p.y + 0.0f, p.z + 0.0f), corners[w]).first->second;
      welded->GetWedgeTexCoords(0)[w] = mesh->GetWedgeTexCoords(set)[w];
    }
    uvcheck::UvLayoutOptions options;
    options.width = width;
    options.height = height;
    const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(welded, options);
    sdk->DeallocMesh(welded);
    return report;
  }

  // Every array, name and property of the output as the input has it, but set `set`.
  void ExpectOnlySetWritten(const IMeshvaneMesh* input, const IMeshvaneMesh* output, uint32_t set) {
    hosttest::MeshContent expected = Content(input), actual = Content(output);
    expected.sets[set] = actual.sets[set];
    EXPECT_TRUE(actual == expected);
  }

  IUnwrapOperation* unwrap = nullptr;
};

}  // namespace

TEST_F(UnwrapHostTest, DefaultSettings) {
  const UnwrapSettings settings;
  EXPECT_EQ(settings.UnwrapStrategy, uint32_t(UnwrapStrategyType::AutoSelect));
  EXPECT_EQ(settings.TextureWidth, 1024u);
  EXPECT_EQ(settings.TextureHeight, 1024u);
  EXPECT_EQ(settings.GutterSize, 5u);
  EXPECT_EQ(settings.ShadingImportance, 3u);
  EXPECT_EQ(settings.TexCoordIndexOutput, 0u);
  EXPECT_TRUE(settings.StitchShells);
  EXPECT_TRUE(settings.SplitAtNormalSeams);
  EXPECT_EQ(settings.UVScale, 1.0f);
  EXPECT_FALSE(settings.RefineUVComponents);
  EXPECT_EQ(settings.CustomHardSurfaceAxialNormals, nullptr);
  EXPECT_EQ(settings.CustomHardSurfaceAxialNormalCount, 0u);
  EXPECT_FALSE(UnwrapResult().Success);

  // The sample mesh with the defaults (AutoSelect takes ChartPartition): a clean layout with the
  // gutter of 5, every other array as it was.
  IMeshvaneMesh* input = sdk->AllocSampleMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  ASSERT_TRUE(unwrap->Execute(input, output, settings).Success);
  EXPECT_EQ(Log(), "");
  const uvcheck::UvLayoutReport report = CheckWelded(output, 0, 1024, 1024);
  EXPECT_TRUE(report.IsClean(5.0 - 1e-3)) << report.Summary();
  ExpectOnlySetWritten(input, output, 0);
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}

TEST_F(UnwrapHostTest, RefusalsLogTheirLinesAndLeaveTheOutputAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    void (*spoil)(IMeshvaneMesh*, UnwrapSettings&, float);
    float value;
  };
  const Case cases[] = {
      {"a corner naming no vertex",
       {"ERROR: Mesh with invalid wedge index 4 (vertex 99 out of range [0...15])", "ERROR: Invalid input mesh indices."},
       [](IMeshvaneMesh* m, UnwrapSettings&, float) { m->GetWedgeIndices()[4] = 99; },
       0},
      {"output set 8",
       {"ERROR: Invalid output texture coordinate set index."},
       [](IMeshvaneMesh*, UnwrapSettings& s, float) { s.TexCoordIndexOutput = 8; },
       0},
      {"an unknown strategy",
       {"ERROR: Invalid unwrap strategy."},
       [](IMeshvaneMesh*, UnwrapSettings& s, float) { s.UnwrapStrategy = 9; },
       0},
      {"HardSurfaceAxial, custom axes with a count of 0",
       {"ERROR: CustomHardSurfaceAxialNormals set, but CustomHardSurfaceAxialNormalCount is set to 0."},
       [](IMeshvaneMesh*, UnwrapSettings& s, float) {
         s.UnwrapStrategy = 2;
         s.CustomHardSurfaceAxialNormals = kCustomAxes;
       },
       0},
      {"HardSurfaceAxial, an infinite custom axis",
       {"ERROR: CustomHardSurfaceAxialNormals holds an axis that is zero or not finite."},
       [](IMeshvaneMesh*, UnwrapSettings& s, float v) {
         static Vec3 axes[2];
         axes[0] = Vec3(1, 0, 0);
         axes[1] = Vec3(0, v, 0);
         s.UnwrapStrategy = 2;
         s.CustomHardSurfaceAxialNormals = axes;
         s.CustomHardSurfaceAxialNormalCount = 2;
       },
       inf},
      {"UVScale NaN",
       {"ERROR: Invalid UVScale=nan, it must be finite."},
       [](IMeshvaneMesh*, UnwrapSettings& s, float v) { s.UVScale = v; },
       nan},
      {"UVScale infinite",
       {"ERROR: Invalid UVScale=inf, it must be finite."},
       [](IMeshvaneMesh*, UnwrapSettings& s, float v) { s.UVScale = v; },
       inf},
      {"a NaN position",
       {"ERROR: Invalid input mesh: non-finite vertex position."},
       [](IMeshvaneMesh* m, UnwrapSettings&, float v) { m->GetVertexPositions()[3].z = v; },
       nan},
      {"an infinite position",
       {"ERROR: Invalid input mesh: non-finite vertex position."},
       [](IMeshvaneMesh* m, UnwrapSettings&, float v) { m->GetVertexPositions()[0].x = -v; },
       inf},
  };
  for (const bool clockwise : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (clockwise ? ", clockwise" : ""));
      IMeshvaneMesh* input = sdk->AllocMesh();
      IMeshvaneMesh* output = sdk->AllocMesh();
      generated::FillGrid(input, 3, 1.0f);
      generated::FillGrid(output, 2, 5.0f);
      if (clockwise) input->SetFrontFaceWindingOrder(0);
      UnwrapSettings settings;
      c.spoil(input, settings, c.value);
      const hosttest::MeshContent before = Content(output);
      EXPECT_FALSE(unwrap->Execute(input, output, settings).Success);
      EXPECT_EQ(TakeLogLines(), c.lines);
      EXPECT_TRUE(Content(output) == before);
      sdk->DeallocMesh(input);
      sdk->DeallocMesh(output);
    }
  }
  IMeshvaneMesh* mesh = sdk->AllocMesh();
  generated::FillGrid(mesh, 3, 1.0f);
  EXPECT_FALSE(unwrap->Execute(nullptr, mesh, UnwrapSettings()).Success);
  EXPECT_FALSE(unwrap->Execute(mesh, nullptr, UnwrapSettings()).Success);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"ERROR: Input/output mesh pointer is null.",
                                                      "ERROR: Input/output mesh pointer is null."}));
  sdk->DeallocMesh(mesh);
}

// AutoSelect takes the shell-growing strategy from 150,000 faces on: a grid on a tilted plane is
// one shell, packed with every face at one scale.
TEST_F(UnwrapHostTest, AutoSelectSendsLargeMeshesToShellGrowing) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  generated::FillGrid(input, 274, 1.0f);  // 150,152 faces
  // (Off the coordinate planes, few positions share the mean of their coordinates, by which
  // co-located corners are searched.)
  uint64_t vertexCount = 0;
  Vec3* positions = input->GetVertexPositions(&vertexCount);
  for (uint64_t v = 0; v < vertexCount; ++v) positions[v].z = 0.31f * positions[v].x + 0.17f * positions[v].y;
  ASSERT_TRUE(unwrap->Execute(input, output, UnwrapSettings()).Success);
  EXPECT_EQ(Log(), "");
  const uvcheck::UvLayoutReport report = CheckWelded(output, 0, 1024, 1024);
  EXPECT_TRUE(report.IsClean(5.0 - 1e-3)) << report.Summary();
  EXPECT_EQ(report.chartCount, 1u);
  EXPECT_LT(report.stretch, 1.0 + 1e-4);
  ExpectOnlySetWritten(input, output, 0);
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}

// The hard-surface strategy through the header: a custom-axes count without a pointer takes the
// six default axes; the sample mesh's layout is clean.
TEST_F(UnwrapHostTest, HardSurfaceWithDefaultAxes) {
  IMeshvaneMesh* input = sdk->AllocSampleMesh();
  IMeshvaneMesh* expected = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  UnwrapSettings settings;
  settings.UnwrapStrategy = uint32_t(UnwrapStrategyType::HardSurfaceAxial);
  ASSERT_TRUE(unwrap->Execute(input, expected, settings).Success);
  settings.CustomHardSurfaceAxialNormalCount = 3;
  ASSERT_TRUE(unwrap->Execute(input, output, settings).Success);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(Content(output) == Content(expected));
  const uvcheck::UvLayoutReport report = CheckWelded(output, 0, 1024, 1024);
  EXPECT_TRUE(report.IsClean(5.0 - 1e-3)) << report.Summary();
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(expected);
  sdk->DeallocMesh(output);
}

// A mesh with no coordinates at all unwraps into any set with every strategy: the packs inside the
// unwrap ask only for the set they pack, where a host's pack also needs set 0.
TEST_F(UnwrapHostTest, AMeshWithoutCoordinatesUnwrapsIntoAnotherSetWithEveryStrategy) {
  for (const UnwrapStrategyType strategy : {UnwrapStrategyType::ChartPartition, UnwrapStrategyType::ShellGrowing,
                                            UnwrapStrategyType::HardSurfaceAxial}) {
    SCOPED_TRACE(int(strategy));
    IMeshvaneMesh* input = sdk->AllocSampleMesh();
    for (uint32_t set = 0; set < MESHVANE_MAX_MESH_TEXCOORDS; ++set) input->ResizeWedgeTexCoords(set, 0);
    IMeshvaneMesh* output = sdk->AllocMesh();
    UnwrapSettings settings;
    settings.UnwrapStrategy = uint32_t(strategy);
    settings.TexCoordIndexOutput = 2;
    ASSERT_TRUE(unwrap->Execute(input, output, settings).Success);
    EXPECT_EQ(Log(), "");
    ExpectOnlySetWritten(input, output, 2);
    const uvcheck::UvLayoutReport report = CheckWelded(output, 2, 1024, 1024);
    EXPECT_TRUE(report.IsClean(5.0 - 1e-3)) << report.Summary();
    sdk->DeallocMesh(input);
    sdk->DeallocMesh(output);
  }
}

// Width 0 and height 3 become 8 x 8 with a warning each; the caller's record keeps its values. One
// quad fits 8 x 8 with a gutter of 1 texel.
TEST_F(UnwrapHostTest, SizesBelowEightAreRaised) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  generated::FillGrid(input, 1, 1.0f);
  UnwrapSettings settings;
  settings.TextureWidth = 0;
  settings.TextureHeight = 3;
  settings.GutterSize = 1;
  const UnwrapSettings copy = settings;
  ASSERT_TRUE(unwrap->Execute(input, output, settings).Success);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{
                                "WARNING: Texture width=0 below minimum size=8. Enforcing minimum size.",
                                "WARNING: Texture height=3 below minimum size=8. Enforcing minimum size."}));
  EXPECT_EQ(settings.TextureWidth, copy.TextureWidth);
  EXPECT_EQ(settings.TextureHeight, copy.TextureHeight);
  const uvcheck::UvLayoutReport report = CheckWelded(output, 0, 8, 8);
  EXPECT_TRUE(report.IsClean(1.0 - 1e-3)) << report.Summary();
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}

// Input and output the same mesh: the set is replaced in place, exactly as into another mesh, and
// the progress names the operation and the meshes it was given, rising from 0.01 to 1.
TEST_F(UnwrapHostTest, InPlaceUnwrapAndProgress) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* separate = sdk->AllocMesh();
  IMeshvaneMesh* inPlace = sdk->AllocMesh();
  generated::FillBumpyTorus(input, 24);
  generated::FillBumpyTorus(inPlace, 24);
  UnwrapSettings settings;
  settings.TexCoordIndexOutput = 1;
  settings.UVScale = 0.5f;
  ASSERT_TRUE(unwrap->Execute(input, separate, settings).Success);

  gProgress = ProgressRecord();
  gProgress.operation = unwrap;
  gProgress.input = inPlace;
  gProgress.output = inPlace;
  unwrap->SetProgressCallback(RecordProgress);
  ASSERT_TRUE(unwrap->Execute(inPlace, inPlace, settings).Success);
  unwrap->SetProgressCallback(nullptr);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(Content(inPlace) == Content(separate));
  EXPECT_TRUE(gProgress.samePointers);
  ASSERT_GE(gProgress.values.size(), 3u);
  EXPECT_EQ(gProgress.values.front(), 0.01f);
  EXPECT_EQ(gProgress.values.back(), 1.0f);
  for (size_t i = 1; i < gProgress.values.size(); ++i) EXPECT_GE(gProgress.values[i], gProgress.values[i - 1]);
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(separate);
  sdk->DeallocMesh(inPlace);
}

// RefineUVComponents on fixtures of a few thousand faces (the chart-partition strategy, the one in
// this build): the refined and repacked layout is clean at the gutter asked for, has no more
// charts than the strategy's own, and every other array is the input's. The figures before and
// after are printed and recorded.
TEST_F(UnwrapHostTest, RefinedLayoutsAreCleanAndNeverHaveMoreCharts) {
  struct Fixture {
    const char* name;
    void (*fill)(IMeshvaneMesh*);
    uint32_t importance;
  };
  const Fixture fixtures[] = {
      {"bumpy torus", [](IMeshvaneMesh* m) { generated::FillBumpyTorus(m, 24); }, 5},
      {"scan-like surface", [](IMeshvaneMesh* m) { generated::FillScanSurface(m, 32); }, 4},
      {"seamed sphere", [](IMeshvaneMesh* m) { generated::FillSeamedUvSphere(m, 32, 16, 1.0f); }, 3},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    IMeshvaneMesh* input = sdk->AllocMesh();
    fixture.fill(input);
    IMeshvaneMesh* plain = sdk->AllocMesh();
    IMeshvaneMesh* refined = sdk->AllocMesh();
    UnwrapSettings settings;
    settings.TextureWidth = settings.TextureHeight = 512;
    settings.GutterSize = 2;
    settings.ShadingImportance = fixture.importance;
    ASSERT_TRUE(unwrap->Execute(input, plain, settings).Success);
    settings.RefineUVComponents = true;
    ASSERT_TRUE(unwrap->Execute(input, refined, settings).Success);
    EXPECT_EQ(Log(), "");
    const uvcheck::UvLayoutReport before = CheckWelded(plain, 0, 512, 512);
    const uvcheck::UvLayoutReport after = CheckWelded(refined, 0, 512, 512);
    EXPECT_TRUE(after.IsClean(2.0 - 1e-3)) << after.Summary();
    EXPECT_LE(after.chartCount, before.chartCount);
    hosttest::MeshContent expected = Content(input), actual = Content(refined);
    expected.sets[0] = actual.sets[0];
    EXPECT_TRUE(actual == expected);
    printf("[ refined  ] %s, %llu faces: charts %u -> %u, utilisation %.3f -> %.3f, stretch %.4f -> %.4f\n",
           fixture.name, static_cast<unsigned long long>(after.faceCount), before.chartCount, after.chartCount,
           before.utilisation, after.utilisation, before.stretch, after.stretch);
    RecordProperty(std::string(fixture.name) + " charts", std::to_string(before.chartCount) + " -> " +
                                                            std::to_string(after.chartCount));
    sdk->DeallocMesh(input);
    sdk->DeallocMesh(plain);
    sdk->DeallocMesh(refined);
  }
}
