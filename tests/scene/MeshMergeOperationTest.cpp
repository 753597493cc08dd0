// The mesh merge operation: layout, composition, the faults it mends, and repeatable results.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <string>
#include <vector>

#include "MergeScenes.h"
#include "MessageLogCapture.h"
#include "UvLayoutChecks.h"
#include "scene/MergedPageComposition.h"
#include "uv/UVPackOperation.h"

using namespace Meshvane;
using namespace mergetest;

namespace {

// Side of the output page in the three-mesh scene. The layout check must measure texels at the
// same size, and the pack failure test uses it to recognise the page of an earlier run.
constexpr uint32_t kPageSize = 1024;

// Each test gets its own empty material data, merge and output. A test first adds meshes and fills
// the material data, then calls Execute on the fixture's merge or on one of its own. Results are
// judged by the output mesh, the pages of the merge material and the captured log.
class MeshMergeTest : public meshtest::LogTest {
 protected:
  // The grid, the cylinder and the sample mesh on materials 0, 1 and 2, with smooth "Color" pages
  // of 128 x 128, 256 x 128 and 256 x 256, and one output page "Color" of kPageSize.
  void AddThreeMeshScene(int32_t meshFormatType = 1) {
    // Format 1 paints the source pages with v flipped. The quality test passes the same condition
    // to its comparison, and if the two disagreed, the pages would be read upside down.
    const bool flipV = meshFormatType == 1;
    MeshvaneMesh grid = MakeTexturedGrid(16, 1.0f);
    MeshvaneMesh cylinder;
    generated::FillCylinder(&cylinder, 48, 12, 0.5f, 1.0f);
    Translate(cylinder, Vec3(2.0f, 0.0f, 0.0f));
    MeshvaneMesh sample = MakeSampleMesh();
    Translate(sample, Vec3(-3.0f, 0.0f, 0.0f));
    MeshvaneMesh* meshes[3] = {&grid, &cylinder, &sample};
    const uint32_t sizes[3][2] = {{128, 128}, {256, 128}, {256, 256}};
    for (int32_t m = 0; m < 3; ++m) {
      SetMaterial(*meshes[m], m);
      meshes[m]->SetMeshFormatType(meshFormatType);
      // The meshes are locals that end with this helper while Execute runs later, so the merge has
      // to keep its own data from here on. Material index and format must be set before this call.
      // A failed ASSERT leaves only the helper, and the calling test would go on.
      ASSERT_TRUE(merge.AddMesh(meshes[m]));
      MeshvaneMaterial* material = materials.AddMaterial(("Source" + std::to_string(m)).c_str(), m);
      AddPatternPage(*material, "Color", sizes[m][0], sizes[m][1], m, flipV);
    }
    materials.SetDefaultTexturePageSize(kPageSize, kPageSize);
    materials.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                TexturePagePixelType::RGBA);
    // The merge is given the address, so a test may still change page sizes and specifications in
    // the material data after this and before Execute.
    merge.SetMaterialData(&materials);
  }

  // Material 0 with a size x size tangent-space page "Normal" holding the normalised direction(u, v)
  // of its texels, and one output page "Normal" of the same kind and size.
  template <class Direction>
  const TexturePage* AddNormalPageScene(uint32_t size, Direction direction) {
    // The page belongs to the fixture's material data, and the returned pointer is for reading its
    // texels. The caller adds the mesh itself, with faces on material 0.
    TexturePage* normals = materials.AddMaterial("Source", 0)->AddTexturePage(
        "Normal", TexturePageType::NormalMapTangentSpace, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
    normals->Allocate(size, size);
    FillPage(*normals, true, [&](float u, float v) {
      Vec3 n = direction(u, v);
      n.Normalize();
      // Maps each component from -1..1 to 0..1: a straight-up normal (0, 0, 1) is stored as (0.5,
      // 0.5, 1). Readers undo it with 2c - 1.
      return Color(0.5f * (n.x + 1.0f), 0.5f * (n.y + 1.0f), 0.5f * (n.z + 1.0f), 1.0f);
    });
    materials.SetDefaultTexturePageSize(size, size);
    materials.SetOutputTexturePageSpecification("Normal", TexturePageType::NormalMapTangentSpace,
                                                TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
    merge.SetMaterialData(&materials);
    return normals;
  }

  // A marker the failures must leave alone.
  void MarkOutput() {
    // Starting from a fresh mesh drops the result of an earlier run. What is left is one vertex
    // and no wedges, a state that a finished merge of these scenes does not produce.
    output = MeshvaneMesh();
    output.VertexPositions.assign(1, Vec3(7, 7, 7));
  }
  // Checks the vertex count, the position and the missing wedges together, so that a result
  // written only in part shows up as well.
  bool OutputUntouched() const {
    return output.VertexPositions.size() == 1 && output.VertexPositions[0] == Vec3(7, 7, 7) &&
           output.WedgeIndices.empty();
  }

  // Declared before the merge that holds its address, so it is destroyed after it.
  MeshvaneMaterialData materials;
  MeshMergeOperation merge{nullptr};
  MeshvaneMesh output;
};

TEST(MapTextureImportanceToFloat, TableOfLevels) {
  // With 5 as the second argument the levels 0 to 5 weigh 0, 1.5, 3, 5, 10 and 25. Level 0
  // therefore switches a measure off, which several layout tests below rely on.
  const float expected[6] = {0.0f, 0.3f * 5.0f, 0.6f * 5.0f, 5.0f, 10.0f, 25.0f};
  for (uint32_t level = 0; level < 6; ++level) EXPECT_FLOAT_EQ(MapTextureImportanceToFloat(level, 5.0f), expected[level]);
}

TEST_F(MeshMergeTest, InvalidImportanceLogsAndWeighsOne) {
  // A level outside the table gives a neutral 1, neither 0 nor the 5 that was passed in, and
  // leaves one line in the log.
  EXPECT_EQ(MapTextureImportanceToFloat(7, 5.0f), 1.0f);
  EXPECT_EQ(TakeLog(), "ERROR: MapTextureImportanceToFloat: Invalid mesh feature importance=7\n");
}

// ---- content ----

struct QualityCase {
  const char* name;
  int32_t superSampling;
  bool dilate;
  int32_t meshFormatType;
};
// Test names show the case's name, never the bytes of the record.
void PrintTo(const QualityCase& c, std::ostream* stream) { *stream << c.name; }

class MergeQualityTest : public MeshMergeTest, public ::testing::WithParamInterface<QualityCase> {};

// Runs the whole merge and judges it in two steps: the layout must keep its gutters at page
// resolution, and the merged page must show at each sampled surface point what the source page
// shows there.
TEST_P(MergeQualityTest, MergedPageKeepsTheSourceContent) {
  const QualityCase& c = GetParam();
  AddThreeMeshScene(c.meshFormatType);
  MeshMergeSettings settings;
  // The new layout goes to channel 1 and the source coordinates stay in channel 0 of the
  // aggregate, where the comparison reads them.
  settings.TexCoordIndexOutput = 1;
  settings.SuperSampling = c.superSampling;
  settings.DilateTexturePages = c.dilate;
  const MeshMergeResult result = merge.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  ASSERT_NE(result.MergeMaterial, nullptr);
  EXPECT_STREQ(result.MergeMaterial->GetName(), "Merge");
  ASSERT_EQ(result.MergeMaterial->GetTexturePageCount(), 1u);
  const TexturePage& page = *static_cast<const TexturePage*>(result.MergeMaterial->GetTexturePage("Color"));
  EXPECT_EQ(page.GetWidth(), kPageSize);
  EXPECT_EQ(page.GetHeight(), kPageSize);
  // After the merge each face is on material 0, so the output no longer tells which source
  // material a face came from.
  EXPECT_EQ(output.FaceMaterialIndices, std::vector<int32_t>(output.GetFaceCount(), 0));

  uvcheck::UvLayoutOptions options;
  options.width = options.height = kPageSize;
  options.texCoordSet = 1;
  const uvcheck::UvLayoutReport layout = uvcheck::CheckUvLayout(&output, options);
  EXPECT_TRUE(layout.IsClean(settings.GutterSize)) << layout.Summary();

  // The aggregate still has the source coordinates and material indices. Pairing them with the
  // output by index needs the merge to keep the order of wedges and faces.
  const MeshvaneMesh& aggregate = merge.GetAggregatedMesh();
  const ContentError error =
      CompareWithSources(output, 1, page, aggregate.WedgeTexCoords[0], materials, aggregate.FaceMaterialIndices,
                         "Color", c.meshFormatType == 1, 3000);
  // A small error means little if hardly any points were compared, so a minimum number of samples
  // is required too.
  EXPECT_GT(error.samples, 2000u);
  // Colours run from 0 to 1: a mean of 0.01 is about 2.5 steps of an 8-bit channel, and the
  // largest error of 0.04 about 10.
  EXPECT_LE(error.mean, 0.01) << "max " << error.max;
  EXPECT_LE(error.max, 0.04) << "mean " << error.mean;
}

// Each further case changes one setting against "Plain", so a single failing case points at that
// setting.
INSTANTIATE_TEST_SUITE_P(Settings, MergeQualityTest,
                         ::testing::Values(QualityCase{"Plain", 0, false, 1}, QualityCase{"SuperSampled", 2, false, 1},
                                           QualityCase{"Dilated", 0, true, 1},
                                           QualityCase{"OtherMeshFormat", 0, false, 0}));

// A curved mesh whose merged layout is its source layout turned by a quarter: the normal a
// tangent-space page stands for survives the change of frame.
TEST_F(MeshMergeTest, TangentSpaceNormalsKeepTheirDirectionInTheMergedFrame) {
  MeshvaneMesh cylinder;
  generated::FillCylinder(&cylinder, 64, 16, 0.5f, 1.0f);
  cylinder.WedgeTexCoords[1].resize(cylinder.GetWedgeCount());
  for (uint32_t w = 0; w < cylinder.GetWedgeCount(); ++w) {
    const Vec2 t = cylinder.WedgeTexCoords[0][w];
    // The turn maps (u, v) to (1 - v, u), for example (0.25, 0) to (1, 0.25), and stays inside the
    // unit square. Source +u becomes merged +v and source +v becomes merged -u, so copying the
    // stored normals unchanged would give wrong directions.
    cylinder.WedgeTexCoords[1][w] = Vec2(1.0f - t.y, t.x);
  }
  ASSERT_TRUE(merge.AddMesh(&cylinder));
  const TexturePage* normals = AddNormalPageScene(256, [](float u, float v) {
    // Sine and cosine run through a whole period, so the page also fits together at its edges. The
    // tilt is at most 0.35 on both axes, about 26 degrees, far above the 2 degrees allowed below.
    return Vec3(0.35f * std::sin(2.0f * kPi * u), 0.35f * std::cos(2.0f * kPi * v), 1.0f);
  });
  MeshMergeSettings settings;
  // Channel 1 is taken as the finished layout and no pack runs, which keeps the quarter turn known
  // exactly.
  settings.UseExistingOutputTexCoords = true;
  settings.TexCoordIndexOutput = 1;
  const MeshMergeResult result = merge.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  EXPECT_EQ(output.WedgeTexCoords[1], cylinder.WedgeTexCoords[1]);
  const TexturePage& merged = *static_cast<const TexturePage*>(result.MergeMaterial->GetTexturePage("Normal"));

  // Turns a stored normal into an object-space direction: the face's tangent, binormal and normal
  // are interpolated with the weights b, normalised one by one, and combined with the decoded
  // colour. Source and merged page go through the same steps, each with the frames of its own
  // mesh, so the two directions can be compared.
  auto objectNormal = [](const Color& c, const MeshvaneMesh& mesh, uint32_t face, const float b[3]) {
    Vec3 t(0, 0, 0), bn(0, 0, 0), n(0, 0, 0);
    for (int k = 0; k < 3; ++k) {
      t += mesh.WedgeTangents[3 * face + k] * b[k];
      bn += mesh.WedgeBinormals[3 * face + k] * b[k];
      n += mesh.WedgeNormals[3 * face + k] * b[k];
    }
    t.Normalize();
    bn.Normalize();
    n.Normalize();
    Vec3 encoded(2.0f * c.r - 1.0f, 2.0f * c.g - 1.0f, 2.0f * c.b - 1.0f);
    encoded.Normalize();
    Vec3 object = t * encoded.x + bn * encoded.y + n * encoded.z;
    object.Normalize();
    return object;
  };
  const std::vector<BorderEdge> border = ShellBorderEdges(output, output.WedgeTexCoords[1]);
  // The fixed seed repeats the same sample points on each run of a build, so a failure can be
  // reproduced.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  double largestAngle = 0.0;
  uint32_t samples = 0;
  for (uint32_t i = 0; i < 4000 && samples < 1500; ++i) {
    // Scaling by the face count less one keeps the index in range even if the random value rounds
    // up to 1.
    const uint32_t f = uint32_t(unit(random) * float(output.GetFaceCount() - 1));
    float r1 = unit(random), r2 = unit(random);
    // Folds the unit square onto the triangle. For example 0.8 and 0.6 become 0.2 and 0.4 with a
    // first weight of 0.4; unfolded, the first weight would be -0.4 and the point outside the
    // face.
    if (r1 + r2 > 1.0f) r1 = 1.0f - r1, r2 = 1.0f - r2;
    const float b[3] = {1.0f - r1 - r2, r1, r2};
    Vec2 at(0, 0), source(0, 0);
    for (int k = 0; k < 3; ++k) {
      // The same weights give the point's place in the merged page (channel 1) and in the source
      // page (channel 0), which the output still carries.
      at = at + output.WedgeTexCoords[1][3 * f + k] * b[k];
      source = source + output.WedgeTexCoords[0][3 * f + k] * b[k];
    }
    bool nearBorder = false;
    // Bilinear sampling blends neighbouring texels. Within two texels of a shell border it could
    // mix in texels from outside the shell, so such points are skipped. The 256 is the page size
    // chosen above.
    for (const BorderEdge& edge : border) nearBorder = nearBorder || TexelDistance(at, edge, 256.0f, 256.0f) < 2.0;
    if (nearBorder) continue;
    // The face index f is used on both meshes, which holds because a single mesh was added and its
    // face order is kept.
    const Vec3 expected = objectNormal(normals->SampleBilinear(source, true), cylinder, f, b);
    const Vec3 actual = objectNormal(merged.SampleBilinear(at, true), output, f, b);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN.
    // std::max would then keep the old value and the sample would be lost silently, hence the
    // clamp.
    largestAngle = std::max(largestAngle, std::acos(std::clamp(double(expected.Dot(actual)), -1.0, 1.0)) * 180.0 / kPi);
    ++samples;
  }
  // Skipped border points also use up tries, so this makes sure that enough of the 4000 were
  // really measured.
  EXPECT_GT(samples, 1000u);
  EXPECT_LE(largestAngle, 2.0);
}

TEST_F(MeshMergeTest, TangentSpacePageIsCopiedWhereTheFramesCoincide) {
  MeshvaneMesh grid = MakeTexturedGrid(8, 1.0f);
  // With the same coordinates in both channels, source and merged tangent frames agree and the
  // change of frame has nothing to turn.
  grid.WedgeTexCoords[1] = grid.WedgeTexCoords[0];
  ASSERT_TRUE(merge.AddMesh(&grid));
  const TexturePage* normals = AddNormalPageScene(
      64, [](float u, float v) { return Vec3(0.5f * std::sin(2.0f * kPi * u), 0.4f * v - 0.2f, 1.0f); });
  MeshMergeSettings settings;
  settings.UseExistingOutputTexCoords = true;
  settings.TexCoordIndexOutput = 1;
  // Both pages are 64 x 64 over the same layout, so with the nearest filter each output texel
  // takes its own source texel without blending.
  settings.TextureFilter = uint32_t(TexturePageFilterType::Nearest);
  settings.DilateTexturePages = false;
  const MeshMergeResult result = merge.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  const IMeshvaneTexturePage* merged = result.MergeMaterial->GetTexturePage("Normal");
  const uint8_t* a = static_cast<const uint8_t*>(normals->GetData());
  const uint8_t* b = static_cast<const uint8_t*>(merged->GetData());
  int largest = 0;
  for (uint32_t i = 0; i < 64 * 64 * 4; ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
  // Decoding, normalising and encoding again may shift a byte a little, so two steps of 255 are
  // allowed.
  EXPECT_LE(largest, 2);
}

// The callback, a material missing from the material data, and a material without the page, on a
// colour page and a tangent-space page: three quads in known places of an existing layout.
TEST_F(MeshMergeTest, ColourFromCallbackMissingMaterialAndMissingPage) {
  for (int32_t q = 0; q < 3; ++q) {
    MeshvaneMesh quad = MakeTexturedGrid(1, 1.0f);
    quad.WedgeTexCoords[1].resize(quad.GetWedgeCount());
    for (uint32_t w = 0; w < quad.GetWedgeCount(); ++w) {
      const Vec2 t = quad.WedgeTexCoords[0][w];
      // Quad q fills the middle of its third of the page. On the 96 x 32 page quad 0 covers pixels
      // 3.2 to 28.8 in both directions and the next ones lie 32 columns further on, so columns 16,
      // 48 and 80 at row 16 fall near the quads' centres.
      quad.WedgeTexCoords[1][w] = Vec2((float(q) + 0.1f + 0.8f * t.x) / 3.0f, 0.1f + 0.8f * t.y);
    }
    SetMaterial(quad, q == 1 ? 9 : q);  // material 9 is not in the material data
    ASSERT_TRUE(merge.AddMesh(&quad));
  }
  MeshvaneMaterial* painted = materials.AddMaterial("Painted", 0);
  painted->SetColorCallback([](const IMeshvaneMaterialData*, const IMeshvaneMaterial* material, const char* pageName,
                               uint32_t x, uint32_t, uint32_t width, uint32_t, const IMeshvaneMesh*, uint32_t,
                               const MeshvaneVector3<float>&, const MeshvaneVector2<float>& uv) {
    EXPECT_STREQ(material->GetName(), "Painted");
    // The material gets a "Normal" output page as well, so this also checks that the callback is
    // not asked for tangent-space pages.
    EXPECT_STREQ(pageName, "Color");
    EXPECT_LT(x, width);
    return Color(uv.x, uv.y, 0.25f, 1.0f);
  });
  MeshvaneMaterial* plain = materials.AddMaterial("Plain", 2);
  plain->SetDefaultColor("Color", Color(0.2f, 0.4f, 0.6f, 1.0f));
  materials.SetDefaultTexturePageSize(96, 32);
  // Float pages keep values such as 0.25 exactly, which the exact comparisons below need. In 8
  // bits 0.25 would become 64/255.
  materials.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::Float32,
                                              TexturePagePixelType::RGBA);
  materials.SetOutputTexturePageSpecification("Normal", TexturePageType::NormalMapTangentSpace,
                                              TexturePageComponentType::Float32, TexturePagePixelType::RGBA);
  merge.SetMaterialData(&materials);
  MeshMergeSettings settings;
  settings.UseExistingOutputTexCoords = true;
  settings.TexCoordIndexOutput = 1;
  // Dilation could spread colour beyond the quads, and the pixel checked last has to stay empty.
  settings.DilateTexturePages = false;
  const MeshMergeResult result = merge.Execute(&output, settings);
  ASSERT_TRUE(result.Success) << TakeLog();
  const IMeshvaneTexturePage* color = result.MergeMaterial->GetTexturePage("Color");
  const IMeshvaneTexturePage* normal = result.MergeMaterial->GetTexturePage("Normal");
  // Pixel centres of each quad's middle: the callback's source coordinate there is (0.5, 0.5)
  // within half a pixel of the quad's own coordinates.
  const Color painted0 = color->GetPixel(16, 16);
  // The centre of pixel 16 is at 16.5, which gives (16.5 - 3.2) / 25.6 = 0.52, well within the
  // 0.05 allowed.
  EXPECT_NEAR(painted0.r, 0.5f, 0.05f);
  EXPECT_NEAR(painted0.g, 0.5f, 0.05f);
  EXPECT_EQ(painted0.b, 0.25f);
  EXPECT_EQ(color->GetPixel(48, 16), Color(1, 1, 1, 1));           // missing material: white
  EXPECT_EQ(color->GetPixel(80, 16), Color(0.2f, 0.4f, 0.6f, 1));  // the material's default colour
  // (0.5, 0.5, 1) is the encoded straight-up normal. It stands in for the callback material, the
  // missing material and the material without a page alike.
  for (const uint32_t x : {16u, 48u, 80u}) EXPECT_EQ(normal->GetPixel(x, 16), Color(0.5f, 0.5f, 1, 1)) << x;
  EXPECT_EQ(color->GetPixel(1, 1), Color(0, 0, 0, 0));  // no face there
}

// ---- layout ----

// Output-channel area of each material's faces.
std::vector<double> MaterialAreas(const MeshvaneMesh& mesh, uint32_t channel, uint32_t materialCount) {
  // Sums triangle areas per material in the given channel, with three coordinates per face. An
  // empty index list counts as material 0, and materialCount must be larger than the highest
  // index. Absolute values make mirrored triangles count like the others.
  std::vector<double> areas(materialCount, 0.0);
  const std::vector<Vec2>& t = mesh.WedgeTexCoords[channel];
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    areas[mesh.FaceMaterialIndices.empty() ? 0 : size_t(mesh.FaceMaterialIndices[f])] +=
        0.5 * std::fabs(Orient(t[3 * f], t[3 * f + 1], t[3 * f + 2]));
  }
  return areas;
}

TEST_F(MeshMergeTest, SmallTexCoordAreaSharesAreRaisedUpToFourTimesTheScale) {
  // Three unit squares whose coordinates cover 1, 1/2 and 1/10 of a unit square.
  const float uvScales[3] = {1.0f, std::sqrt(0.5f), std::sqrt(0.1f)};
  for (int32_t m = 0; m < 3; ++m) {
    MeshvaneMesh grid = MakeTexturedGrid(4, 1.0f, uvScales[m]);
    Translate(grid, Vec3(2.0f * float(m), 0, 0));
    SetMaterial(grid, m);
    ASSERT_TRUE(merge.AddMesh(&grid));
  }
  merge.SetMaterialData(&materials);
  MeshMergeSettings settings;
  settings.TexCoordIndexOutput = 1;
  // Level 0 weighs nothing, so these measures do not disturb the ratios checked below.
  settings.TexCoordAreaImportance = settings.SurfaceAreaImportance = settings.TextureResolutionImportance = 0;
  std::vector<int32_t> materialsOfFaces;
  // The function runs inside Execute just before the real pack, while the mesh still has its
  // source materials. Merged output has index 0 throughout, so the indices are saved here and put
  // back before the areas are summed.
  merge.SetPackFunction([&](UVPackOperation& pack, MeshvaneMesh& mesh, const UVPackSettings& packSettings) {
    materialsOfFaces = mesh.FaceMaterialIndices;
    return pack.Execute(&mesh, &mesh, packSettings);
  });
  ASSERT_TRUE(merge.Execute(&output, settings).Success) << TakeLog();
  output.FaceMaterialIndices = materialsOfFaces;
  const std::vector<double> areas = MaterialAreas(output, 1, 3);
  // Scales 1, 2 and 4: areas 1 x 1, 1/2 x 4 and 1/10 x 16.
  EXPECT_NEAR(areas[1] / areas[0], 2.0, 0.02);
  EXPECT_NEAR(areas[2] / areas[0], 1.6, 0.016);
}

TEST_F(MeshMergeTest, ShellDensityGivesEveryShellOneTexelDensity) {
  const float sizes[3] = {1.0f, 2.5f, 0.4f};
  // Without the setting, coordinate area per surface area would be 0.3 x 0.3 / 1 = 0.09, 1 / 6.25
  // = 0.16 and 0.64 / 0.16 = 4, so equal densities cannot come about by chance.
  const float uvScales[3] = {0.3f, 1.0f, 0.8f};
  for (int32_t m = 0; m < 3; ++m) {
    MeshvaneMesh grid = MakeTexturedGrid(4, sizes[m], uvScales[m]);
    Translate(grid, Vec3(4.0f * float(m), 0, 0));
    // The first and third grids share material 0 with very different densities, so a scale per
    // material would not be enough to pass.
    SetMaterial(grid, m % 2);
    ASSERT_TRUE(merge.AddMesh(&grid));
  }
  merge.SetMaterialData(&materials);
  MeshMergeSettings settings;
  settings.TexCoordIndexOutput = 1;
  settings.NormalizeShellTexelDensity = true;
  settings.TexCoordAreaImportance = settings.SurfaceAreaImportance = settings.TextureResolutionImportance = 0;
  ASSERT_TRUE(merge.Execute(&output, settings).Success) << TakeLog();
  // Each grid is one shell of 32 faces, in the order added.
  std::vector<double> density;
  for (uint32_t shell = 0; shell < 3; ++shell) {
    double uv = 0.0;
    // A 4 x 4 grid has 16 cells of two triangles, so shell 1 is faces 32 to 63. This relies on the
    // merge keeping the order in which meshes were added.
    for (uint32_t f = 32 * shell; f < 32 * (shell + 1); ++f) {
      const Vec2* t = &output.WedgeTexCoords[1][3 * f];
      uv += 0.5 * std::fabs(Orient(t[0], t[1], t[2]));
    }
    // Coordinate area divided by the grid's surface area. The overall scale depends on the pack,
    // so only ratios between shells are tested.
    density.push_back(uv / (double(sizes[shell]) * sizes[shell]));
  }
  EXPECT_NEAR(density[1] / density[0], 1.0, 0.01);
  EXPECT_NEAR(density[2] / density[0], 1.0, 0.01);
}

TEST_F(MeshMergeTest, VisibilityShrinksAHiddenMaterialAndMarksItsVertices) {
  MeshvaneMesh outer = MakeBox(Vec3(0, 0, 0), 1.0f);
  // The small box sits entirely inside the large one, so no view from outside reaches its faces.
  MeshvaneMesh inner = MakeBox(Vec3(0, 0, 0), 0.4f);
  SetMaterial(inner, 1);
  ASSERT_TRUE(merge.AddMesh(&outer));
  ASSERT_TRUE(merge.AddMesh(&inner));
  merge.SetMaterialData(&materials);
  MeshMergeSettings settings;
  settings.TexCoordIndexOutput = 1;
  settings.TextureResolutionImportance = 0;
  std::vector<int32_t> materialsOfFaces;
  merge.SetPackFunction([&](UVPackOperation& pack, MeshvaneMesh& mesh, const UVPackSettings& packSettings) {
    materialsOfFaces = mesh.FaceMaterialIndices;
    return pack.Execute(&mesh, &mesh, packSettings);
  });
  double share[2];
  // Both runs use the same merge and scene, so the change in the inner box's share comes from the
  // visibility level alone.
  for (const uint32_t visibility : {0u, 5u}) {
    settings.VisibilityImportance = visibility;
    ASSERT_TRUE(merge.Execute(&output, settings).Success) << TakeLog();
    output.FaceMaterialIndices = materialsOfFaces;
    const std::vector<double> areas = MaterialAreas(output, 1, 2);
    share[visibility ? 1 : 0] = areas[1] / (areas[0] + areas[1]);
  }
  // The statistics belong to the last run, the one with visibility 5.
  EXPECT_TRUE(merge.GetLastStatistics().cullSucceeded);
  EXPECT_LT(share[1], 0.5 * share[0]);
  // Outer box vertices 0..23 seen, inner box vertices 24..47 hidden.
  ASSERT_EQ(output.VertexOptimizerWeights.size(), 48u);
  // The box order survives the merge, so the vertex index tells the box. Seen vertices keep weight
  // 0 and hidden ones get exactly -0.8.
  for (uint32_t v = 0; v < 48; ++v) EXPECT_EQ(output.VertexOptimizerWeights[v], v < 24 ? 0.0f : -0.8f) << v;
}

// Every "divided by the largest" step with a largest value of 0: faces without area (no surface
// area, no shell surface, no view ray hits), coordinates without area, and a page without pixels.
TEST_F(MeshMergeTest, MeasuresOfZeroLeaveTheLayoutFinite) {
  // Distinct points on one line: faces without area, which no view ray hits.
  MeshvaneMesh flat = MakeTexturedGrid(2, 1.0f);
  // Rows of the 2 x 2 grid are 0.5 apart in y and so move 1.5 along the line, more than the row's
  // own length of 1. That keeps points of different rows from coinciding.
  for (Vec3& p : flat.VertexPositions) p = Vec3(p.x + 3.0f * p.y, 0.0f, 0.0f);
  for (Vec2& t : flat.WedgeTexCoords[0]) t = Vec2(0.25f, 0.25f);
  ASSERT_TRUE(merge.AddMesh(&flat));
  materials.AddMaterial("Empty", 0)->AddTexturePage("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                     TexturePagePixelType::RGBA);  // never allocated
  merge.SetMaterialData(&materials);
  bool finite = false;
  merge.SetPackFunction([&](UVPackOperation&, MeshvaneMesh& mesh, const UVPackSettings& packSettings) {
    // Starting from "not empty" keeps an empty channel from passing, since the loop would then
    // check nothing.
    finite = !mesh.WedgeTexCoords[packSettings.TexCoordIndexInput].empty();
    for (const Vec2& t : mesh.WedgeTexCoords[packSettings.TexCoordIndexInput])
      finite = finite && std::isfinite(t.x) && std::isfinite(t.y);
    // A default result counts as a failed pack. The test needs only the coordinates handed to the
    // pack, so Execute is expected to fail afterwards.
    return UVPackResult();
  });
  for (const bool shellDensity : {false, true}) {
    MeshMergeSettings settings;
    settings.NormalizeShellTexelDensity = shellDensity;
    settings.VisibilityImportance = 5;
    // Reset for each run, so that a run which never reaches the pack function is noticed.
    finite = false;
    EXPECT_FALSE(merge.Execute(&output, settings).Success);
    EXPECT_TRUE(finite) << shellDensity;
    // A cull in which no ray hits anything still counts as successful, so the zero largest hit
    // count does reach the division.
    EXPECT_TRUE(merge.GetLastStatistics().cullSucceeded);
  }
}

TEST_F(MeshMergeTest, ExistingLayoutIsKeptAndMustBeAnotherFilledChannel) {
  MeshvaneMesh grid = MakeTexturedGrid(4, 1.0f);
  grid.WedgeTexCoords[2].resize(grid.GetWedgeCount());
  // Half the scale fills only a quarter of the page, a layout that a pack would have changed.
  // Finding it again value for value shows that none ran.
  for (uint32_t w = 0; w < grid.GetWedgeCount(); ++w) grid.WedgeTexCoords[2][w] = grid.WedgeTexCoords[0][w] * 0.5f;
  ASSERT_TRUE(merge.AddMesh(&grid));
  merge.SetMaterialData(&materials);
  MeshMergeSettings settings;
  settings.UseExistingOutputTexCoords = true;
  settings.TexCoordIndexOutput = 2;
  ASSERT_TRUE(merge.Execute(&output, settings).Success) << TakeLog();
  EXPECT_EQ(output.WedgeTexCoords[2], grid.WedgeTexCoords[2]);
  EXPECT_EQ(output.WedgeTexCoords[0], grid.WedgeTexCoords[0]);
}

// ---- repeatable results ----

TEST_F(MeshMergeTest, RepeatedRunsWithOneChannelGiveTheSameResultAndLeaveTheAggregate) {
  AddThreeMeshScene();
  // A full copy taken before the first run, since the later comparisons would mean nothing against
  // a reference to the same mesh.
  const MeshvaneMesh before = merge.GetAggregatedMesh();
  MeshMergeSettings settings;
  settings.VisibilityImportance = 5;  // the cull writes vertex weights
  settings.NormalizeShellTexelDensity = true;
  const MeshMergeResult first = merge.Execute(&output, settings);
  ASSERT_TRUE(first.Success) << TakeLog();
  EXPECT_TRUE(SameMesh(merge.GetAggregatedMesh(), before));
  // The pages are copied before the next Execute, so the comparison holds whatever the second run
  // does with the merge material.
  const std::shared_ptr<MeshvaneMaterial> firstPages = CopyPages(*first.MergeMaterial);
  MeshvaneMesh second;
  const MeshMergeResult again = merge.Execute(&second, settings);
  ASSERT_TRUE(again.Success);
  EXPECT_TRUE(SameMesh(second, output));
  EXPECT_TRUE(SamePages(again.MergeMaterial, firstPages.get()));
  // Checked again after the second run: if Execute wrote weights or coordinates into the
  // aggregate, later runs would start from different data.
  EXPECT_TRUE(SameMesh(merge.GetAggregatedMesh(), before));
}

TEST_F(MeshMergeTest, OneAndSixteenThreadsGiveTheSameResult) {
  AddThreeMeshScene();
  MeshMergeSettings settings;
  settings.VisibilityImportance = 5;
  settings.SuperSampling = 1;
  MeshvaneMesh outputs[2];
  std::shared_ptr<MeshvaneMaterial> pages[2];
  const int workers[2] = {1, 16};
  for (int i = 0; i < 2; ++i) {
    MeshMergeResult result;
    // The arena limits how many threads may work on the merge, here 1 and then 16. Meshes and
    // pages must come out identical, so no result may depend on how the work is split or on the
    // order in which tasks finish. The call returns when the merge is done, so capturing locals by
    // reference is fine.
    tbb::task_arena(workers[i]).execute([&] { result = merge.Execute(&outputs[i], settings); });
    ASSERT_TRUE(result.Success) << TakeLog();
    pages[i] = CopyPages(*result.MergeMaterial);
  }
  EXPECT_TRUE(SameMesh(outputs[0], outputs[1]));
  EXPECT_TRUE(SamePages(pages[0].get(), pages[1].get()));
}

TEST_F(MeshMergeTest, ProgressStaysInEachStepsRangeAndEndsAtOne) {
  AddThreeMeshScene();
  // Static, so the lambda below can reach it without a capture. It outlives the test, hence the
  // clear before use.
  static std::vector<float> values;
  values.clear();
  merge.SetProgressCallback([](IMeshMergeOperation2*, IMeshvaneMesh*, float value) { values.push_back(value); });
  MeshMergeSettings settings;
  settings.VisibilityImportance = 5;
  ASSERT_TRUE(merge.Execute(&output, settings).Success);
  ASSERT_FALSE(values.empty());
  // One output page: every report comes from this thread or its only page task, in order.
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.front(), 0.05f);
  EXPECT_EQ(values.back(), 1.0f);
  // Both bounds are exclusive, so a report exactly at the start or end of a step does not count as
  // progress within it.
  const auto count = [&](float low, float high) {
    return std::count_if(values.begin(), values.end(), [&](float v) { return v > low && v < high; });
  };
  // At least four values strictly inside the range are needed, so the step must report while it
  // works and not just when it begins and ends.
  EXPECT_GT(count(0.1f, 0.2f), 3);  // the cull
  EXPECT_GT(count(0.3f, 0.6f), 3);  // the pack
  // A null callback turns reporting off again, and the merge itself must still succeed.
  merge.SetProgressCallback(nullptr);
  values.clear();
  ASSERT_TRUE(merge.Execute(&output, settings).Success);
  EXPECT_TRUE(values.empty());
}

// ---- failures leave the output as it was ----

TEST_F(MeshMergeTest, PackFailureLeavesTheOutputAndThePreviousMaterial) {
  AddThreeMeshScene();
  MeshMergeSettings settings;
  const MeshMergeResult good = merge.Execute(&output, settings);
  ASSERT_TRUE(good.Success);
  MarkOutput();
  merge.SetPackFunction([](UVPackOperation&, MeshvaneMesh& mesh, const UVPackSettings&) {
    // The pack overwrites coordinates and then fails, so this shows that it works on a mesh apart
    // from the caller's output.
    mesh.WedgeTexCoords[0].assign(mesh.GetWedgeCount(), Vec2(0.5f, 0.5f));  // what a pack may leave
    return UVPackResult();
  });
  // Empties the log, so the exact comparison below sees just the lines of the failing run.
  TakeLog();
  const MeshMergeResult result = merge.Execute(&output, settings);
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.MergeMaterial, nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: Failed to generate output texcoords.\n");
  EXPECT_TRUE(OutputUntouched());
  // The result of the earlier run must remain readable after a failed one: a failure may neither
  // free nor resize its material and pages.
  EXPECT_STREQ(good.MergeMaterial->GetName(), "Merge");
  EXPECT_EQ(good.MergeMaterial->GetTexturePage("Color")->GetWidth(), kPageSize);
}

struct PageRefusalCase {
  const char* name;
  // Runs after the scene is built and the material data is handed over, so a case sets only what
  // differs. As a plain function pointer it takes lambdas without captures.
  void (*configure)(MeshvaneMaterialData& materials, MeshMergeSettings& settings);
  // The complete log expected from the run, in order. A further line fails the case too.
  std::vector<std::string> lines;
};
void PrintTo(const PageRefusalCase& c, std::ostream* stream) { *stream << c.name; }

class MergePageRefusalTest : public MeshMergeTest, public ::testing::WithParamInterface<PageRefusalCase> {};

TEST_P(MergePageRefusalTest, RefusedPageFailsBeforeAnyComposition) {
  AddThreeMeshScene();
  MeshMergeSettings settings;
  settings.UseExistingOutputTexCoords = true;  // channel 1 below: no pack, so large sizes stay cheap
  settings.TexCoordIndexOutput = 1;
  // The fixture's merge already holds the meshes without a layout in channel 1, so a copy of its
  // aggregate gets one and goes into a second operation.
  MeshvaneMesh withLayout = merge.GetAggregatedMesh();
  withLayout.WedgeTexCoords[1] = withLayout.WedgeTexCoords[0];
  MeshMergeOperation run(nullptr);
  ASSERT_TRUE(run.AddMesh(&withLayout));
  run.SetMaterialData(&materials);
  GetParam().configure(materials, settings);
  MarkOutput();
  TakeLog();
  const MeshMergeResult result = run.Execute(&output, settings);
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.MergeMaterial, nullptr);
  EXPECT_TRUE(OutputUntouched());
  const std::vector<std::string> lines = TakeLogLines();
  EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, MergePageRefusalTest,
    ::testing::Values(
        PageRefusalCase{"SecondTangentSpacePage",
                        [](MeshvaneMaterialData& m, MeshMergeSettings&) {
                          // The scene's colour page and "NormalA" are accepted. "NormalB" is the
                          // second tangent-space page of one material, so the material logs its
                          // refusal first and the merge adds its own line.
                          for (const char* name : {"NormalA", "NormalB"}) {
                            m.SetOutputTexturePageSpecification(name, TexturePageType::NormalMapTangentSpace,
                                                                TexturePageComponentType::UInt8,
                                                                TexturePagePixelType::RGB);
                          }
                        },
                        {"ERROR: TexturePage of type NormalMapTangentSpace already added to material=\"Merge\"",
                         "ERROR: Output texture page \"NormalB\" cannot be added to the \"Merge\" material."}},
        PageRefusalCase{"SideBeyondThirtyTwoBits",
                        [](MeshvaneMaterialData& m, MeshMergeSettings& s) {
                          // 0xFFFFFFF8 is 4294967288, and one level of super-sampling doubles each
                          // side to 8589934576. That no longer fits 32 bits, so the size must be
                          // worked out in a wider type for the message to show it.
                          m.SetTexturePageSize("Color", 0xFFFFFFF8u, 16);
                          s.SuperSampling = 1;
                        },
                        {"ERROR: Output texture page \"Color\": 8589934576 x 32 pixels (4294967288 x 16 at "
                         "SuperSampling 1) exceed the largest side of 67108864 pixels."}},
        PageRefusalCase{"SuperSampledSideBeyondTheRasterizer",
                        [](MeshvaneMaterialData& m, MeshMergeSettings& s) {
                          // Level 4 multiplies each side by 16: 8388608 x 16 = 134217728, twice
                          // the largest side of 67108864.
                          m.SetTexturePageSize("Color", 1u << 23, 16);
                          s.SuperSampling = 9;  // counts as 4
                        },
                        {"ERROR: Output texture page \"Color\": 134217728 x 256 pixels (8388608 x 16 at "
                         "SuperSampling 4) exceed the largest side of 67108864 pixels."}},
        PageRefusalCase{"SuperSampledPageTheResamplerCannotTake",
                        [](MeshvaneMaterialData& m, MeshMergeSettings& s) {
                          // 4194304 x 16 is exactly the largest side, so the side check lets it
                          // through and the resampler's own limit is what refuses it. At 16 bytes
                          // per pixel a single row already takes 1 GiB.
                          m.SetTexturePageSize("Color", 1u << 22, 16);
                          m.SetOutputTexturePageSpecification("Color", TexturePageType::Color,
                                                              TexturePageComponentType::Float32,
                                                              TexturePagePixelType::RGBA);
                          s.SuperSampling = 4;
                        },
                        {"ERROR: Resize: cannot resample 67108864 x 256 pixels to 4194304 x 16 (working memory "
                         "beyond 2 GiB).",
                         "ERROR: Output texture page \"Color\" cannot be resized from 67108864 x 256 to 4194304 x 16 "
                         "pixels."}},
        PageRefusalCase{"NoPageFormat",
                        [](MeshvaneMaterialData& m, MeshMergeSettings&) {
                          // The value 7 is cast to a component type with no matching page format.
                          // The pixel type 0 in the expected line is R.
                          m.SetOutputTexturePageSpecification("Mask", TexturePageType::Mask,
                                                              TexturePageComponentType(7), TexturePagePixelType::R);
                        },
                        {"ERROR: Output texture page \"Mask\": component type 7 and pixel type 0 make no texture "
                         "page format."}}),
    [](const ::testing::TestParamInfo<PageRefusalCase>& info) { return std::string(info.param.name); });

#if !defined(__SANITIZE_ADDRESS__)
// AddressSanitizer ends the process on an allocation this large instead of failing it.
TEST_F(MeshMergeTest, PageMemoryCannotHoldIsARefusal) {
  MeshvaneMesh grid = MakeTexturedGrid(2, 1.0f);
  grid.WedgeTexCoords[1] = grid.WedgeTexCoords[0];
  ASSERT_TRUE(merge.AddMesh(&grid));
  // The side equals the largest one allowed, so the size check passes and the allocation has to
  // fail: 2^52 pixels of 16 bytes are the 72057594037927936 bytes in the message.
  materials.SetDefaultTexturePageSize(1u << 26, 1u << 26);
  materials.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::Float32,
                                              TexturePagePixelType::RGBA);
  merge.SetMaterialData(&materials);
  MeshMergeSettings settings;
  settings.UseExistingOutputTexCoords = true;
  settings.TexCoordIndexOutput = 1;
  MarkOutput();
  const MeshMergeResult result = merge.Execute(&output, settings);
  EXPECT_FALSE(result.Success);
  EXPECT_TRUE(OutputUntouched());
  const std::string log = TakeLog();
  // Searches for the line instead of comparing the whole log, so other lines around it do not
  // matter.
  EXPECT_NE(log.find("ERROR: Output texture page \"Color\": 67108864 x 67108864 pixels (72057594037927936 bytes) "
                     "cannot be allocated."),
            std::string::npos)
      << log;
}
#endif

TEST_F(MeshMergeTest, SuperSamplingIsClampedAndComposedPagesComeBackToTheirSize) {
  AddThreeMeshScene();
  materials.SetDefaultTexturePageSize(64, 64);
  uint64_t composed[4];
  // One level below the range, its two ends and one above: -3 must act like 0 and 9 like 4.
  const int32_t levels[4] = {-3, 0, 4, 9};
  for (int i = 0; i < 4; ++i) {
    MeshMergeSettings settings;
    settings.SuperSampling = levels[i];
    const MeshMergeResult result = merge.Execute(&output, settings);
    ASSERT_TRUE(result.Success) << TakeLog();
    EXPECT_EQ(result.MergeMaterial->GetTexturePage("Color")->GetWidth(), 64u);
    composed[i] = merge.GetLastStatistics().composedPixels;
  }
  EXPECT_EQ(composed[0], composed[1]);
  EXPECT_EQ(composed[2], composed[3]);
  // Level 4 composes 16 x 16 = 256 times the pixels of level 0. The limit of 200 leaves room for
  // pixels along shell borders, whose number does not grow in the same proportion.
  EXPECT_GT(composed[2], 200 * composed[1]);
}

TEST_F(MeshMergeTest, NoOutputSpecificationsGiveAMergeMaterialWithoutPages) {
  AddThreeMeshScene();
  materials.RemoveOutputTexturePageSpecification("Color");
  // With no page to compose the merge still succeeds and returns a named material, so callers need
  // not treat this as a failure.
  const MeshMergeResult result = merge.Execute(&output, MeshMergeSettings());
  ASSERT_TRUE(result.Success);
  EXPECT_STREQ(result.MergeMaterial->GetName(), "Merge");
  EXPECT_EQ(result.MergeMaterial->GetTexturePageCount(), 0u);
}

TEST(ReexpressTangentSpaceNormal, FramesAndBinormalRebuild) {
  const Vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  const Color up(0.5f, 0.5f, 1.0f, 1.0f);
  const Color tilted(0.75f, 0.5f, 0.5f + 0.5f * std::sqrt(0.75f), 1.0f);  // (0.5, 0, 0.866)
  // The same frame on both sides keeps the normal.
  Color c = ReexpressTangentSpaceNormal(tilted, x, y, z, x, y, z, true, false);
  EXPECT_NEAR(c.r, tilted.r, 1e-6f);
  EXPECT_NEAR(c.b, tilted.b, 1e-6f);
  // A merged frame turned by a quarter about the normal: the source's +u is the merge's -v.
  c = ReexpressTangentSpaceNormal(tilted, x, y, z, y, Vec3(-1, 0, 0), z, true, false);
  EXPECT_NEAR(c.r, 0.5f, 1e-6f);
  EXPECT_NEAR(c.g, 0.25f, 1e-6f);
  // Unnormalised frames, normalised on request: the straight-up normal stays straight up.
  c = ReexpressTangentSpaceNormal(up, x * 3.0f, y * 2.0f, z * 0.5f, x * 2.0f, y, z * 4.0f, true, false);
  EXPECT_NEAR(c.b, 1.0f, 1e-6f);
  // A rebuilt binormal is at right angles and keeps the side of the frame's own.
  const Color leaning(0.5f, 0.75f, 0.5f + 0.5f * std::sqrt(0.75f), 1.0f);  // (0, 0.5, 0.866)
  // The merged binormal (0, 0.5, 0.1) leans towards the normal. Rebuilt at right angles it is (0,
  // 1, 0), and the 0.5 along it is stored as 0.75. The next call points it the other way, giving
  // -0.5 and so 0.25, which shows that mirrored frames stay mirrored.
  c = ReexpressTangentSpaceNormal(leaning, x, y, z, x, Vec3(0, 0.5f, 0.1f), z, true, true);
  EXPECT_NEAR(c.g, 0.75f, 1e-6f);
  c = ReexpressTangentSpaceNormal(leaning, x, y, z, x, Vec3(0, -0.5f, 0.1f), z, true, true);
  EXPECT_NEAR(c.g, 0.25f, 1e-6f);
  // A frame without an inverse reads as the identity.
  c = ReexpressTangentSpaceNormal(tilted, x, y, z, x, x, z, false, false);
  EXPECT_NEAR(c.r, tilted.r, 1e-6f);
}

}  // namespace
