#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "MessageLogCapture.h"
#include "UvLayoutChecks.h"
#include "UvPackChecks.h"
#include "UvPackFixtures.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/SampleShape.h"
#include "uv/UVPackOperation.h"

using namespace Meshvane;

namespace {

using Vec2 = MeshvaneVector2<float>;

class UVPackTest : public meshtest::LogTest {};

float FaceArea(const MeshvaneMesh& mesh, uint32_t set, uint32_t face) {
  const Vec2* uv = mesh.WedgeTexCoords[set].data();
  const Vec2 &a = uv[3 * face], &b = uv[3 * face + 1], &c = uv[3 * face + 2];
  return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5f;
}

struct QualityMesh {
  const char* name;
  void (*fill)(MeshvaneMesh&);
  bool stack;
};

// A pack into a square texture.
UVPackSettings Square(uint32_t side, uint32_t gutter, uint32_t rotationMode) {
  UVPackSettings settings;
  settings.TextureWidth = settings.TextureHeight = side;
  settings.GutterSize = gutter;
  settings.ShellRotationMode = rotationMode;
  return settings;
}

void FillSample(MeshvaneMesh& mesh) { FillWithSampleShape(mesh); }
void FillTorusPatches(MeshvaneMesh& mesh) { generated::FillBumpyTorusPatches(&mesh, 50, 5); }
void FillScattered(MeshvaneMesh& mesh) { uvfixture::FillScatteredShells(&mesh, 300); }
void FillMirroredDuplicates(MeshvaneMesh& mesh) { uvfixture::FillMirroredAndDuplicateShells(&mesh, 12); }

}  // namespace

// Every layout, measured by the independent checker at the size the pack succeeded at: inside
// [0, 1], no overlap, at least the gutter asked for (1 for 0), every shell a similarity copy of its
// input (mirrored shells mirrored), turned only by quarter turns in mode 1 and not at all in mode
// 0, and one scale for all shells.
TEST_F(UVPackTest, LayoutsAreCleanAndKeepEveryShellsShape) {
  const QualityMesh meshes[] = {{"sample mesh", FillSample, false},
                                {"torus patches", FillTorusPatches, false},
                                {"300 scattered shells", FillScattered, false},
                                {"mirrored and duplicate shells", FillMirroredDuplicates, true}};
  for (const QualityMesh& fixture : meshes) {
    MeshvaneMesh input;
    fixture.fill(input);
    for (const uint32_t gutter : {0u, 1u, 2u, 4u}) {
      for (const uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(std::string(fixture.name) + ", gutter " + std::to_string(gutter) + ", mode " + std::to_string(mode));
        MeshvaneMesh output;
        UVPackOperation pack(nullptr);
        UVPackSettings settings = Square(512, gutter, mode);
        settings.StackDuplicateShells = fixture.stack;
        ASSERT_TRUE(pack.Execute(&input, &output, settings).Success);
        uvcheck::UvLayoutOptions options;
        options.width = static_cast<uint32_t>(pack.GetLastStatistics().width);
        options.height = static_cast<uint32_t>(pack.GetLastStatistics().height);
        options.allowIdenticalTriangles = fixture.stack;
        const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&output, options);
        EXPECT_EQ(report.outOfBoundsWedges, 0u) << report.Summary();
        EXPECT_EQ(report.overlapSamples, 0u) << report.Summary();
        EXPECT_GE(report.minGutterTexels, std::max(1u, gutter) - 1e-3) << report.Summary();
        EXPECT_EQ(report.flippedFaces, 0u) << report.Summary();
        const uvcheck::SimilarityReport similarity = uvcheck::CheckShellSimilarity(&input, 0, &output, 0);
        EXPECT_LE(similarity.worstResidual, 1e-4);
        EXPECT_LE(similarity.ScaleSpread(), 1e-4);
        if (mode == 0) {
          EXPECT_LE(similarity.worstTurn, 1e-4);
        } else if (mode == 1) {
          EXPECT_LE(similarity.worstQuarterTurnError, 1e-4);
        }
        if (gutter == 2) {
          RecordProperty(std::string(fixture.name) + " utilisation, mode " + std::to_string(mode),
                         std::to_string(report.utilisation));
        }
      }
    }
  }
}

TEST_F(UVPackTest, OutlinesKeepThinDiagonalChartsAGutterApart) {
  // Slivers at every angle, gutter 1, no turning: outline segments often start or end in cells
  // that their line crossings do not mark. Before those cells were marked too, this set came out
  // with gaps down to 0.48 texels.
  double smallest = 1e30;
  for (const bool apexShaped : {true, false}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      MeshvaneMesh input, output;
      uvfixture::FillSlivers(&input, 400, apexShaped, seed);
      UVPackOperation pack(nullptr);
      UVPackSettings settings;
      settings.TextureWidth = settings.TextureHeight = 256;
      settings.GutterSize = 1;
      settings.ShellRotationMode = 0;
      ASSERT_TRUE(pack.Execute(&input, &output, settings).Success);
      uvcheck::UvLayoutOptions options;
      options.width = static_cast<uint32_t>(pack.GetLastStatistics().width);
      options.height = static_cast<uint32_t>(pack.GetLastStatistics().height);
      const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&output, options);
      EXPECT_TRUE(report.IsClean(1.0 - 1e-3)) << report.Summary() << " seed " << seed;
      smallest = std::min(smallest, report.minGutterTexels);
    }
  }
  RecordProperty("smallest gap in texels", std::to_string(smallest));
}

TEST_F(UVPackTest, ManyOneAndTwoFaceShellsKeepTheGutter) {
  // Three hundred single triangles and two-triangle quads of every shape, size and turn: the
  // smallest charts the packer lays out, at several gutters and in every rotation mode. No two
  // faces overlap (exactly) and every two shells keep the gutter.
  uvfixture::ShellMeshBuilder builder(7);
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 300; ++i) {
    const double size = 0.005 + 0.2 * builder.Draw() * builder.Draw();
    const double angle = 2 * pi * builder.Draw(), u = 3 * builder.Draw(), v = 3 * builder.Draw();
    if (i % 2 == 0) {
      builder.AddGridShell(1, 1, size, size * (0.1 + builder.Draw()), angle, u, v);
    } else {
      const double c = std::cos(angle), s = std::sin(angle), apex = builder.Draw(), height = 0.05 + builder.Draw();
      auto at = [&](double x, double y) { return Vec2(float(u + size * (x * c - y * s)), float(v + size * (x * s + y * c))); };
      builder.AddTriangleShell(at(0, 0), at(1, 0), at(apex, height));
    }
  }
  MeshvaneMesh input;
  builder.Store(&input);
  for (const uint32_t gutter : {1u, 3u, 5u}) {
    for (const uint32_t mode : {0u, 1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "gutter " << gutter << ", mode " << mode);
      MeshvaneMesh output;
      UVPackOperation pack(nullptr);
      ASSERT_TRUE(pack.Execute(&input, &output, Square(512, gutter, mode)).Success);
      uvcheck::UvLayoutOptions options;
      options.width = static_cast<uint32_t>(pack.GetLastStatistics().width);
      options.height = static_cast<uint32_t>(pack.GetLastStatistics().height);
      options.gutterSearchTexels = 2.0 * gutter;
      const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&output, options);
      EXPECT_EQ(report.chartCount, 300u);
      EXPECT_EQ(report.outOfBoundsWedges, 0u) << report.Summary();
      EXPECT_GE(report.minGutterTexels, double(gutter)) << report.Summary();
      const uvcheck::UvOverlapReport overlap = uvcheck::CheckUvOverlapExactly(&output);
      EXPECT_EQ(overlap.Pairs(), 0u) << overlap.faceA << " " << overlap.faceB;
    }
  }
}

TEST_F(UVPackTest, DuplicateShellsStackOnlyWhenTheyRepeatEachOther) {
  struct Case {
    const char* name;
    bool differentMaterial;
    float offset;
    bool withoutMaterials;
    bool stacked;
  };
  const Case cases[] = {
      {"identical shells", false, 0.0f, false, true},
      {"a different material on one face", true, 0.0f, false, false},
      {"moved by 0.001", false, 0.001f, false, false},
      {"moved by 0.0009", false, 0.0009f, false, true},
      {"no material indices", false, 0.0f, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uvfixture::ShellMeshBuilder builder;
    const uint32_t first = builder.AddGridShell(2, 2, 0.4, 0.3, 0.3, 0.1, 0.1);
    builder.AddCopyOfShell(first, 8);
    builder.AddGridShell(3, 1, 0.5, 0.2, 1.0, 1.0, 0.5);
    MeshvaneMesh input, output;
    builder.Store(&input);
    const uint32_t copy = 24;  // the copy's first wedge
    if (c.differentMaterial) input.FaceMaterialIndices[copy / 3 + 1] = 3;
    // (Moving one wedge would cut the copy into several shells; the whole copy moves.)
    for (uint32_t i = 0; i < 24; ++i) input.WedgeTexCoords[0][copy + i].x += c.offset;
    if (c.withoutMaterials) input.FaceMaterialIndices.clear();
    UVPackOperation pack(nullptr);
    UVPackSettings settings;
    settings.TextureWidth = settings.TextureHeight = 256;
    settings.StackDuplicateShells = true;
    std::vector<float> progress;
    pack.SetProgressFunction(
        [&](IUVPackOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float value) { progress.push_back(value); });
    ASSERT_TRUE(pack.Execute(&input, &output, settings).Success);
    uint32_t equal = 0;
    for (uint32_t i = 0; i < 24; ++i) equal += output.WedgeTexCoords[0][i] == output.WedgeTexCoords[0][copy + i];
    EXPECT_EQ(equal, c.stacked ? 24u : 0u);
    // Stacking reports 0.1 after the shells and 0.25 at the end, between 0.05 and 0.3.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress[0], 0.05f);
    EXPECT_EQ(progress[1], 0.1f);
    const auto last = std::find(progress.begin(), progress.end(), 0.25f);
    ASSERT_NE(last, progress.end());
    EXPECT_EQ(*(last + 1), 0.3f);
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  }
}

TEST_F(UVPackTest, MirroredShellsComeOutUnmirroredAndTheInputSetStaysAsItWas) {
  MeshvaneMesh input;
  uvfixture::FillMirroredAndDuplicateShells(&input, 4);
  uint32_t clockwise = 0;
  for (uint32_t f = 0; f < input.GetFaceCount(); ++f) clockwise += FaceArea(input, 0, f) < 0.0f;
  ASSERT_GT(clockwise, 0u);
  for (const bool sameMesh : {false, true}) {
    MeshvaneMesh copy = input, separate;
    MeshvaneMesh& output = sameMesh ? copy : separate;
    UVPackOperation pack(nullptr);
    UVPackSettings settings;
    settings.TexCoordIndexOutput = 1;
    ASSERT_TRUE(pack.Execute(&copy, &output, settings).Success);
    EXPECT_EQ(std::memcmp(output.WedgeTexCoords[0].data(), input.WedgeTexCoords[0].data(),
                          input.WedgeTexCoords[0].size() * sizeof(Vec2)),
              0);
    for (uint32_t f = 0; f < output.GetFaceCount(); ++f) EXPECT_GT(FaceArea(output, 1, f), 0.0f) << f;
  }
}

TEST_F(UVPackTest, ReportsAndRetriesOnTheWayToTheLargestSize) {
  // 5,000 separate triangles fit no texture below 128 x 128 with gutter 1 ((128 / 2)^2 cells): the
  // warnings name each grown size and the last attempt fails.
  MeshvaneMesh input, output;
  uvfixture::FillSmallSquares(&input, 5000);
  UVPackOperation pack(nullptr);
  UVPackSettings settings;
  settings.TextureWidth = 4;
  settings.TextureHeight = 8;
  settings.GutterSize = 1;
  std::vector<float> progress;
  pack.SetProgressFunction(
      [&](IUVPackOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float value) { progress.push_back(value); });
  EXPECT_FALSE(pack.Execute(&input, &output, settings).Success);
  const std::vector<std::string> expected = {
      "WARNING: Texture width=4 below minimum size=8. Enforcing minimum size.",
      "WARNING: UV packing failed, adjusting texture size to 16x16",
      "WARNING: UV packing failed, adjusting texture size to 32x32",
      "WARNING: UV packing failed, adjusting texture size to 64x64",
      "WARNING: UV packing failed, adjusting texture size to 128x128",
      "ERROR: UV operation failed"};
  EXPECT_EQ(TakeLogLines(), expected);
  EXPECT_EQ(pack.GetLastStatistics().attempts, 5u);
  // Nothing was packed: the output is the copy of the input.
  EXPECT_EQ(output.WedgeTexCoords[0], input.WedgeTexCoords[0]);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0.05f);
  EXPECT_EQ(progress.back(), 0.3f);

  // Without the warnings, on the stack of another operation.
  pack.SetSuppressSizeWarnings(true);
  EXPECT_FALSE(pack.Execute(&input, &output, settings).Success);
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"ERROR: UV operation failed"});

  // 100 x 60 grows to 128 x 64 and then 256 x 128, where the triangles fit.
  pack.SetSuppressSizeWarnings(false);
  settings.TextureWidth = 100;
  settings.TextureHeight = 60;
  progress.clear();
  EXPECT_TRUE(pack.Execute(&input, &output, settings).Success);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"WARNING: UV packing failed, adjusting texture size to 128x64",
                                                      "WARNING: UV packing failed, adjusting texture size to 256x128"}));
  EXPECT_EQ(pack.GetLastStatistics().width, 256u);
  EXPECT_EQ(pack.GetLastStatistics().height, 128u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(*std::max_element(progress.begin(), progress.end() - 1), 0.965f);
  EXPECT_EQ(progress.back(), 1.0f);
}

TEST_F(UVPackTest, ShellsWithoutAreaArePackedApart) {
  // Collinear shells, point shells (every corner at (0, 0), as a mesh without coordinates has) and
  // both: no area to size the layout by, yet every shell is laid out inside the unit square, a
  // gutter from every other.
  for (const int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    uvfixture::ShellMeshBuilder builder;
    for (int i = 0; i < 10; ++i) builder.AddGridShell(2, 1, 0.2, 0.1, 0.0, 0.3 * i, 0.0);
    MeshvaneMesh input, output;
    builder.Store(&input);
    std::vector<Vec2>& set = input.WedgeTexCoords[0];
    for (size_t w = 0; w < set.size(); ++w) {
      const bool point = kind == 1 || (kind == 2 && w < set.size() / 2);
      set[w] = point ? Vec2(0.0f, 0.0f) : Vec2(set[w].x, 0.5f);
    }
    UVPackOperation pack(nullptr);
    UVPackSettings settings;
    settings.TextureWidth = settings.TextureHeight = 128;
    settings.GutterSize = 3;
    ASSERT_TRUE(pack.Execute(&input, &output, settings).Success);
    EXPECT_EQ(TakeLogLines(), std::vector<std::string>{});
    uvcheck::UvLayoutOptions options;
    options.width = options.height = 128;
    const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&output, options);
    EXPECT_EQ(report.chartCount, 10u);
    EXPECT_EQ(report.outOfBoundsWedges, 0u);
    // Corner to corner: point shells have no outline for the checker's gutter.
    double nearest = INFINITY;
    const std::vector<Vec2>& packed = output.WedgeTexCoords[0];
    for (size_t a = 0; a < packed.size(); ++a) {
      for (size_t b = 0; b < packed.size(); ++b) {
        if (report.faceCharts[a / 3] == report.faceCharts[b / 3]) continue;
        nearest = std::min(nearest, std::hypot(double(packed[a].x) - packed[b].x, double(packed[a].y) - packed[b].y));
      }
    }
    EXPECT_GE(nearest * 128.0, 3.0);
  }
}

TEST_F(UVPackTest, AFailureNoLargerTextureMendsEndsAtOnceWithItsCause) {
  // A texture beyond what the packer can address: growing it could only repeat the failure.
  MeshvaneMesh input, output;
  uvfixture::FillSmallSquares(&input, 4);
  UVPackOperation pack(nullptr);
  UVPackSettings settings;
  settings.TextureWidth = 1u << 30;
  EXPECT_FALSE(pack.Execute(&input, &output, settings).Success);
  EXPECT_EQ(TakeLogLines(),
            (std::vector<std::string>{
                "ERROR: UV packing failed at 1073741824x1024: the texture is too large to lay out; a larger texture "
                "cannot help.",
                "ERROR: UV operation failed"}));
  EXPECT_EQ(pack.GetLastStatistics().attempts, 1u);
}

TEST_F(UVPackTest, CoordinatesOfAnyMagnitudePackAlike) {
  // A power of two changes nothing in the layout, also far beyond the packer's own float range.
  MeshvaneMesh input;
  uvfixture::FillScatteredShells(&input, 60);
  std::vector<Vec2> reference;
  for (const int exponent : {0, -100, 60, 100}) {
    MeshvaneMesh scaled = input, output;
    for (Vec2& t : scaled.WedgeTexCoords[0]) t = Vec2(std::ldexp(t.x, exponent), std::ldexp(t.y, exponent));
    UVPackOperation pack(nullptr);
    ASSERT_TRUE(pack.Execute(&scaled, &output, UVPackSettings()).Success) << exponent;
    if (reference.empty()) {
      reference = output.WedgeTexCoords[0];
    } else {
      EXPECT_EQ(output.WedgeTexCoords[0], reference) << exponent;
    }
  }
}

TEST_F(UVPackTest, LayoutIsTheSameForAnyThreadCountAndOnEveryRun) {
  MeshvaneMesh input;
  generated::FillBumpyTorusPatches(&input, 40, 4);
  // A soup: every wedge on a vertex of its own, so that the wedges of one position sit on vertices
  // that different workers of the vertex-buffer build own.
  std::vector<MeshvaneVector3<float>> positions;
  for (uint32_t w = 0; w < input.GetWedgeCount(); ++w) {
    positions.push_back(input.VertexPositions[input.WedgeIndices[w]]);
    input.WedgeIndices[w] = w;
  }
  input.VertexPositions = positions;
  UVPackSettings settings;
  settings.ShellRotationMode = 2;
  settings.StackDuplicateShells = true;
  settings.SplitAtNormalSeams = true;
  std::vector<Vec2> reference;
  for (const int threads : {1, 16, 16}) {
    for (const uint32_t workers : {1u, 7u}) {
      MeshvaneMesh output;
      UVPackOperation pack(nullptr);
      pack.SetVertexBufferWorkerCount(workers);
      tbb::task_arena arena(threads);
      arena.execute([&] { ASSERT_TRUE(pack.Execute(&input, &output, settings).Success); });
      if (reference.empty()) {
        reference = output.WedgeTexCoords[0];
        continue;
      }
      ASSERT_EQ(std::memcmp(reference.data(), output.WedgeTexCoords[0].data(), reference.size() * sizeof(Vec2)), 0)
          << threads << " threads, " << workers << " workers";
    }
  }
}

TEST_F(UVPackTest, NormalSeamsSplitUniqueVerticesAndMoveCornersApart) {
  // A 4 x 4 grid shell with a hard edge that the UVs do not cut: the faces right of x = 2 in the
  // two lowest rows have other normals at the vertices (2, 0) and (2, 1), so the edge between
  // them is a slit that ends inside the shell at (2, 2).
  uvfixture::ShellMeshBuilder builder;
  builder.AddGridShell(4, 4, 0.4, 0.4, 0.0, 0.0, 0.0);
  builder.AddGridShell(2, 1, 0.3, 0.1, 0.5, 0.5, 0.5);
  MeshvaneMesh input;
  builder.Store(&input);
  std::vector<uint32_t> slitWedges;
  for (uint32_t w = 0; w < 96; ++w) {
    const MeshvaneVector3<float>& p = input.VertexPositions[input.WedgeIndices[w]];
    const uint32_t face = w / 3, column = (face / 2) % 4, row = face / 8;
    if (column >= 2 && row < 2 && std::fabs(p.x - 0.2f) < 1e-6f && p.y < 0.15f) {
      input.WedgeNormals[w] = MeshvaneVector3<float>(1, 0, 0);
      slitWedges.push_back(w);
    }
  }
  ASSERT_FALSE(slitWedges.empty());
  UVPackOperation pack(nullptr);
  UVPackSettings settings;
  settings.TextureWidth = settings.TextureHeight = 512;
  MeshvaneMesh plain, split;
  ASSERT_TRUE(pack.Execute(&input, &plain, settings).Success);
  settings.SplitAtNormalSeams = true;
  ASSERT_TRUE(pack.Execute(&input, &split, settings).Success);
  EXPECT_EQ(pack.GetLastStatistics().repack.chartCount, 2u);
  // Without the setting the slit's corners share coordinates with their neighbours across it;
  // with it every slit corner moved away from every wedge across the slit.
  uint32_t sharedBefore = 0, sharedAfter = 0;
  for (uint32_t a : slitWedges) {
    for (uint32_t b = 0; b < 96; ++b) {
      if (input.WedgeIndices[a] != input.WedgeIndices[b] || input.WedgeNormals[b] == input.WedgeNormals[a]) continue;
      sharedBefore += plain.WedgeTexCoords[0][a] == plain.WedgeTexCoords[0][b];
      sharedAfter += split.WedgeTexCoords[0][a] == split.WedgeTexCoords[0][b];
    }
  }
  EXPECT_GT(sharedBefore, 0u);
  EXPECT_EQ(sharedAfter, 0u);
  uvcheck::UvLayoutOptions options;
  options.width = options.height = 512;
  options.chartTolerance = 0.01f;  // the slit's corners moved apart still belong to their shell
  const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&split, options);
  EXPECT_TRUE(report.IsClean(5.0 - 1.0)) << report.Summary();
  EXPECT_EQ(report.chartCount, 2u);
}
