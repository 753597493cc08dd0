// The UV pack operation through the public header: defaults, every refusal with its line and the
// output as the operation leaves it, the texture-size warnings, progress, and packs the host can
// check with the independent layout checker.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "../support/UvLayoutChecks.h"
#include "../support/UvPackChecks.h"
#include "../support/UvPackFixtures.h"
#include "HostLibrary.h"
#include "HostMeshContent.h"
#include "HostProgressRecord.h"

using namespace Meshvane;
using hosttest::Content;
using hosttest::HostTest;
using hosttest::MeshContent;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

using ProgressRecord = hosttest::ProgressRecord<IUVPackOperation>;
// A reference cannot be rebound, so assigning a fresh ProgressRecord to it later overwrites the
// very object that Current() returned.
ProgressRecord& gProgress = ProgressRecord::Current();
constexpr auto RecordProgress = &ProgressRecord::Record;

// Gives each test its own pack operation, so a callback set on it in one test does not reach the
// next.
class UVPackHostTest : public HostTest {
 protected:
  // The base class goes first because the allocation needs sdk. A fatal failure here makes
  // GoogleTest skip the test body, which is why the tests use pack without checking it.
  void SetUp() override {
    HostTest::SetUp();
    pack = sdk->AllocUVPackOperation();
    ASSERT_NE(pack, nullptr);
  }
  // Reverse order of SetUp: the operation is handed back through sdk before the base class tears
  // down.
  void TearDown() override {
    sdk->DeallocUVPackOperation(pack);
    HostTest::TearDown();
  }
  IUVPackOperation* pack = nullptr;
};

}  // namespace

TEST_F(UVPackHostTest, DefaultSettings) {
  const UVPackSettings settings;
  EXPECT_EQ(settings.TextureWidth, 1024u);
  EXPECT_EQ(settings.TextureHeight, 1024u);
  EXPECT_EQ(settings.GutterSize, 5u);
  EXPECT_EQ(settings.TexCoordIndexInput, 0u);
  EXPECT_EQ(settings.TexCoordIndexOutput, 0u);
  EXPECT_EQ(settings.ShellRotationMode, 1u);
  EXPECT_FALSE(settings.StackDuplicateShells);
  EXPECT_FALSE(settings.SplitAtNormalSeams);
  EXPECT_FALSE(UVPackResult().Success);

  // The sample mesh with the defaults: a clean layout with the gutter of 5.
  IMeshvaneMesh* input = sdk->AllocSampleMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  // A fatal check, since everything below reads the layout that this call writes.
  ASSERT_TRUE(pack->Execute(input, output, settings).Success);
  EXPECT_EQ(Log(), "");
  const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(output, uvcheck::UvLayoutOptions());
  EXPECT_EQ(report.outOfBoundsWedges, 0u) << report.Summary();
  EXPECT_EQ(report.overlapSamples, 0u) << report.Summary();
  // The 1e-3 texel of slack absorbs float rounding in the stored coordinates; a gutter of 4.99
  // would still fail.
  EXPECT_GE(report.minGutterTexels, 5.0 - 1e-3) << report.Summary();
  // Compares the packed shells with those of the input rather than with stored numbers, so a
  // different arrangement still passes as long as the shells keep their shape and their common
  // scale.
  const uvcheck::SimilarityReport similarity = uvcheck::CheckShellSimilarity(input, 0, output, 0);
  EXPECT_LE(similarity.worstResidual, 1e-4);
  EXPECT_LE(similarity.ScaleSpread(), 1e-4);
  EXPECT_LE(similarity.worstQuarterTurnError, 1e-4);
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}

// Each row spoils a good grid in one way, runs the pack and compares the whole list of log lines,
// so an extra, missing or reordered line fails as well as a wrong one.
TEST_F(UVPackHostTest, RefusalsLogTheirLineAndLeaveTheOutputAsTheOperationSays) {
  // The spoil member is a plain function pointer, so the lambdas in the table cannot capture;
  // whatever they need must come from the mesh and the settings.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    void (*spoil)(IMeshvaneMesh*, UVPackSettings&);
    bool outputIsInputCopy;  // refused after the copy into the output
  };
  // Rows that end in false are refused before the output is touched. The last row is the one that
  // fails after the input was copied over.
  const Case cases[] = {
      {"bad wedge index",
       {"ERROR: Mesh with invalid wedge index 4 (vertex 99 out of range [0...15])",
        "ERROR: Invalid input mesh indices or missing texcoords."},
       [](IMeshvaneMesh* m, UVPackSettings&) { m->GetWedgeIndices()[4] = 99; },
       false},
      {"input set 8",
       {"ERROR: Invalid TexCoordIndexInput value."},
       [](IMeshvaneMesh*, UVPackSettings& s) { s.TexCoordIndexInput = 8; },
       false},
      {"output set 8",
       {"ERROR: Invalid TexCoordIndexOutput value."},
       [](IMeshvaneMesh*, UVPackSettings& s) { s.TexCoordIndexOutput = 8; },
       false},
      {"empty input set",
       {"ERROR: WedgeTexCoords at specified index not available on input mesh."},
       [](IMeshvaneMesh*, UVPackSettings& s) { s.TexCoordIndexInput = 3; },
       false},
      {"input set of the wrong size",
       {"ERROR: Mesh with invalid WedgeTexCoords at index 2 size",
        "ERROR: Invalid input mesh indices or missing texcoords."},
       [](IMeshvaneMesh* m, UVPackSettings& s) {
         // Five entries make the set present but not one per wedge. That gets past the refusal for
         // an empty set, which the row above meets with set 3, and reaches the size check.
         m->ResizeWedgeTexCoords(2, 5);
         s.TexCoordIndexInput = 2;
       },
       false},
      {"another set of the wrong size",
       {"ERROR: Mesh with invalid WedgeTexCoords at index 5 size",
        "ERROR: Invalid input mesh indices or missing texcoords."},
       [](IMeshvaneMesh* m, UVPackSettings&) { m->ResizeWedgeTexCoords(5, 3); },
       false},
      {"no set 0, another set packed",
       {"ERROR: Mesh with invalid WedgeTexCoords at index 0 size",
        "ERROR: Invalid input mesh indices or missing texcoords."},
       [](IMeshvaneMesh* m, UVPackSettings& s) {
         uint64_t wedges = 0;
         m->GetWedgeIndices(&wedges);
         m->ResizeWedgeTexCoords(1, wedges);
         // Set 1 has to take its copy before set 0 is emptied below, as set 0 is the source. With
         // a full set 1 as input, the missing set 0 is the only thing left to refuse.
         std::copy(m->GetWedgeTexCoords(0), m->GetWedgeTexCoords(0) + wedges, m->GetWedgeTexCoords(1));
         m->ResizeWedgeTexCoords(0, 0);
         s.TexCoordIndexInput = 1;
         s.TexCoordIndexOutput = 2;
       },
       false},
      {"set 0 of the wrong size",
       {"ERROR: Mesh with invalid WedgeTexCoords at index 0 size",
        "ERROR: Invalid input mesh indices or missing texcoords."},
       [](IMeshvaneMesh* m, UVPackSettings&) {
         uint64_t wedges = 0;
         m->GetWedgeIndices(&wedges);
         // One entry short rather than empty, so this row covers a wrong size where the row above
         // covers absence.
         m->ResizeWedgeTexCoords(0, wedges - 1);
       },
       false},
      {"NaN coordinate",
       {"ERROR: Input texture coordinates are not finite."},
       [](IMeshvaneMesh* m, UVPackSettings&) { m->GetWedgeTexCoords(0)[7].y = std::numeric_limits<float>::quiet_NaN(); },
       false},
      {"infinite coordinate",
       {"ERROR: Input texture coordinates are not finite."},
       [](IMeshvaneMesh* m, UVPackSettings&) { m->GetWedgeTexCoords(0)[2].x = std::numeric_limits<float>::infinity(); },
       false},
      {"a wedge of no whole face",
       {"ERROR: Failed to build mesh buffer."},
       [](IMeshvaneMesh* m, UVPackSettings&) {
         uint64_t count = 0;
         m->GetWedgeIndices(&count);
         // One wedge more leaves a count that three does not divide. Set 0 grows with it,
         // otherwise the size check would refuse the mesh first and the later failure would not be
         // reached.
         m->ResizeWedgeIndices(count + 1);
         m->ResizeWedgeTexCoords(0, count + 1);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IMeshvaneMesh* input = sdk->AllocMesh();
    IMeshvaneMesh* output = sdk->AllocMesh();
    generated::FillGrid(input, 3, 1.0f);
    // The output starts as a different grid from the input, so an untouched output, an emptied one
    // and a copy of the input can be told apart.
    generated::FillGrid(output, 2, 5.0f);
    UVPackSettings settings;
    c.spoil(input, settings);
    // Taken before Execute, as the reference for the rows whose output must stay untouched.
    const MeshContent before = Content(output);
    EXPECT_FALSE(pack->Execute(input, output, settings).Success);
    EXPECT_EQ(TakeLogLines(), c.lines);
    // The rows with NaN or infinity compare the output with its earlier content, so no NaN enters
    // the equality, where it would be unequal to itself.
    EXPECT_TRUE(Content(output) == (c.outputIsInputCopy ? Content(input) : before));
    sdk->DeallocMesh(input);
    sdk->DeallocMesh(output);
  }
  IMeshvaneMesh* mesh = sdk->AllocMesh();
  generated::FillGrid(mesh, 3, 1.0f);
  // The other argument is a good mesh in both calls, so the null pointer is the only cause, and
  // each call must log exactly one line.
  EXPECT_FALSE(pack->Execute(nullptr, mesh, UVPackSettings()).Success);
  EXPECT_FALSE(pack->Execute(mesh, nullptr, UVPackSettings()).Success);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"ERROR: Input/output mesh pointer is null.",
                                                      "ERROR: Input/output mesh pointer is null."}));
  sdk->DeallocMesh(mesh);
}

// Each failed attempt moves both sides to the next higher power of two: 8 becomes 16, 100 becomes
// 128 and 60 becomes 64. The expected lines follow from that rule and from the minimum side of 8.
TEST_F(UVPackHostTest, TextureSizeWarningsAndGrowth) {
  // 5,000 separate triangles: no room below 256 x 128 texels with gutter 1.
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  uvfixture::FillSmallSquares(input, 5000);
  UVPackSettings settings;
  settings.GutterSize = 1;
  settings.TextureWidth = 4;
  settings.TextureHeight = 8;
  // Width 4 is raised to 8, then five attempts run at 8, 16, 32, 64 and 128 square. All are below
  // the size this mesh needs, so the operation gives up.
  EXPECT_FALSE(pack->Execute(input, output, settings).Success);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{
                                "WARNING: Texture width=4 below minimum size=8. Enforcing minimum size.",
                                "WARNING: UV packing failed, adjusting texture size to 16x16",
                                "WARNING: UV packing failed, adjusting texture size to 32x32",
                                "WARNING: UV packing failed, adjusting texture size to 64x64",
                                "WARNING: UV packing failed, adjusting texture size to 128x128",
                                "ERROR: UV operation failed"}));
  // Even a failed pack leaves a full copy of the input in the output, because the copy comes
  // before the packing.
  EXPECT_TRUE(Content(output) == Content(input));
  settings.TextureWidth = 100;
  settings.TextureHeight = 3;
  settings.GutterSize = 0;  // packs with a gutter of 1
  // The result is left unchecked here; only the first two lines matter. Height 3 is raised to 8,
  // and the first growth takes 100x8 to 128x16. The gutter of 0 adds no line between them.
  pack->Execute(input, output, settings);
  const std::vector<std::string> lines = TakeLogLines();
  EXPECT_EQ(lines.front(), "WARNING: Texture height=3 below minimum size=8. Enforcing minimum size.");
  EXPECT_EQ(lines[1], "WARNING: UV packing failed, adjusting texture size to 128x16");
  settings.TextureHeight = 60;
  // Both sides are above the minimum now, so no size is enforced. The attempts are 100x60, 128x64
  // and 256x128, and the third succeeds.
  EXPECT_TRUE(pack->Execute(input, output, settings).Success);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"WARNING: UV packing failed, adjusting texture size to 128x64",
                                                      "WARNING: UV packing failed, adjusting texture size to 256x128"}));
  uvcheck::UvLayoutOptions options;
  // The checker gets the size the pack ended with, not the 100x60 of the settings, since a gutter
  // in texels depends on the size it is measured at.
  options.width = 256;
  options.height = 128;
  EXPECT_TRUE(uvcheck::CheckUvLayout(output, options).IsClean(1.0 - 1e-3));
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}

TEST_F(UVPackHostTest, SetOnePacksIntoSetTwoAndSetsZeroAndOneStayAsTheyWere) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  generated::FillBumpyTorusPatches(input, 24, 6);
  uint64_t wedges = 0;
  input->GetWedgeIndices(&wedges);
  input->ResizeWedgeTexCoords(1, wedges);
  // The copy must come before the fill below, which flattens set 0 to a single point; in the other
  // order set 1 would hold no layout to pack.
  std::copy(input->GetWedgeTexCoords(0), input->GetWedgeTexCoords(0) + wedges, input->GetWedgeTexCoords(1));
  // Set 0 must be present; what it holds plays no part in the pack of set 1.
  std::fill(input->GetWedgeTexCoords(0), input->GetWedgeTexCoords(0) + wedges, Vec2(0.25f, 0.75f));
  UVPackSettings settings;
  settings.TexCoordIndexInput = 1;
  settings.TexCoordIndexOutput = 2;
  ASSERT_TRUE(pack->Execute(input, output, settings).Success);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(Content(input).sets[0] == Content(output).sets[0]);
  EXPECT_TRUE(Content(input).sets[1] == Content(output).sets[1]);
  uvcheck::UvLayoutOptions options;
  options.texCoordSet = 2;
  EXPECT_TRUE(uvcheck::CheckUvLayout(output, options).IsClean(5.0 - 1e-3));
  const uvcheck::SimilarityReport similarity = uvcheck::CheckShellSimilarity(input, 1, output, 2);
  // Pins the number of shells compared, so the residual limit below cannot pass on a comparison
  // that matched only some of them.
  EXPECT_EQ(similarity.fits.size(), 16u);
  EXPECT_LE(similarity.worstResidual, 1e-4);
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}

TEST_F(UVPackHostTest, InputAndOutputMayBeOneMesh) {
  IMeshvaneMesh* mesh = sdk->AllocMesh();
  uvfixture::FillMirroredAndDuplicateShells(mesh, 3);
  IMeshvaneMesh* separate = sdk->AllocMesh();
  UVPackSettings settings;
  settings.StackDuplicateShells = true;
  // The run into a separate mesh must come first: the in-place run overwrites its own input, after
  // which there would be nothing left to compare against.
  ASSERT_TRUE(pack->Execute(mesh, separate, settings).Success);
  ASSERT_TRUE(pack->Execute(mesh, mesh, settings).Success);
  EXPECT_TRUE(Content(mesh) == Content(separate));
  sdk->DeallocMesh(mesh);
  sdk->DeallocMesh(separate);
}

TEST_F(UVPackHostTest, ProgressNamesTheOperationAndMeshesAndNeverGoesBack) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  uvfixture::FillSmallSquares(input, 5000);
  pack->SetProgressCallback(RecordProgress);
  // Reset first and fill in the pointers afterwards, as the assignment would wipe them.
  gProgress = ProgressRecord();
  gProgress.operation = pack;
  gProgress.input = input;
  gProgress.output = output;
  UVPackSettings settings;
  settings.GutterSize = 1;
  // The same size and effective gutter as in the growth test, so the pack again goes through
  // 100x60, 128x64 and 256x128.
  settings.TextureWidth = 100;
  settings.TextureHeight = 60;
  settings.StackDuplicateShells = true;
  ASSERT_TRUE(pack->Execute(input, output, settings).Success);
  const std::vector<float>& v = gProgress.values;
  EXPECT_TRUE(gProgress.samePointers);
  // Six is the least that the sequence allows: 0.05, 0.1, 0.25, 0.3, one repack value and 1.0. It
  // is fatal because the lines below index into the list.
  ASSERT_GE(v.size(), 6u);
  // 0.05, the stacking from 0.1 to 0.25, 0.3, the repacks of three attempts up to 0.965, 1.0.
  EXPECT_EQ(v[0], 0.05f);
  EXPECT_EQ(v[1], 0.1f);
  const auto stacked = std::find(v.begin(), v.end(), 0.25f);
  ASSERT_NE(stacked, v.end());
  EXPECT_EQ(*(stacked + 1), 0.3f);
  // Sorted order lets a value repeat but not fall.
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  EXPECT_LE(*(v.end() - 2), 0.965f);
  // Together with the line above, this shows that at least one repack step was reported between
  // 0.3 and the final 1.0.
  EXPECT_GT(*(v.end() - 2), 0.3f);
  EXPECT_EQ(v.back(), 1.0f);

  // Without a callback nothing is reported; a null callback removes it.
  pack->SetProgressCallback(nullptr);
  // Emptied so that whatever appears afterwards can only come from the run without a callback.
  gProgress.values.clear();
  ASSERT_TRUE(pack->Execute(input, output, settings).Success);
  EXPECT_TRUE(gProgress.values.empty());
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}

// A mesh made from positions and faces alone: RepairAttributes gives every corner (0, 0), so each
// piece of the mesh is a shell of one point, which the pack lays out like the smallest shell. The
// foliage's trunk and leaves: every piece ends inside the square at a point of its own, the gutter
// apart from the others.
TEST_F(UVPackHostTest, AMeshWithoutTextureCoordinatesPacksEveryPieceInsideTheSquare) {
  IMeshvaneMesh* input = sdk->AllocMesh();
  IMeshvaneMesh* output = sdk->AllocMesh();
  generated::FillFoliage(input, 12);
  // Emptying the set is what makes RepairAttributes fill it with (0, 0).
  input->ResizeWedgeTexCoords(0, 0);
  ASSERT_TRUE(input->RepairAttributes());
  // Drops whatever the repair may have logged, so the empty log expected below speaks for the pack
  // alone.
  sdk->ClearLog();
  UVPackSettings settings;
  settings.TexCoordIndexOutput = 1;
  ASSERT_TRUE(pack->Execute(input, output, settings).Success) << Log();
  EXPECT_EQ(Log(), "");
  uvcheck::UvLayoutOptions options;
  options.texCoordSet = 1;
  const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(output, options);
  EXPECT_EQ(report.chartCount, 13u);  // the trunk and twelve leaves
  EXPECT_EQ(report.outOfBoundsWedges, 0u);
  uint64_t wedges = 0;
  const Vec2* packed = output->GetWedgeTexCoords(1, &wedges);
  // A negative x marks a piece whose point has not been seen yet; a packed point inside the square
  // cannot have one.
  std::vector<Vec2> pieces(report.chartCount, Vec2(-1, -1));
  for (uint64_t w = 0; w < wedges; ++w) {
    // Three wedges make a face, so wedge 7 belongs to face 2 and takes that face's chart.
    Vec2& point = pieces[report.faceCharts[w / 3]];
    // The first wedge of a piece sets its point, and every later wedge must equal it exactly, as
    // the piece is a shell of one point.
    if (point.x < 0) point = packed[w];
    EXPECT_EQ(packed[w], point) << w;
  }
  for (size_t a = 0; a < pieces.size(); ++a) {
    // Starting at a + 1 visits each pair once, 78 pairs for 13 pieces.
    for (size_t b = a + 1; b < pieces.size(); ++b) {
      // The factor 1024 is the default texture side and turns UV distance into texels; one factor
      // serves both axes as the texture is square. The default gutter of 5 texels is then about
      // 0.0049 in UV.
      EXPECT_GE(std::hypot(double(pieces[a].x) - pieces[b].x, double(pieces[a].y) - pieces[b].y) * 1024.0, 5.0);
    }
  }
  sdk->DeallocMesh(input);
  sdk->DeallocMesh(output);
}
