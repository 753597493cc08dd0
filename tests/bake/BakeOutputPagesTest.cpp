// The bake's pages: what each switch creates and how, the mesh identifiers and their colours, the
// Displacement encoding, the Curvature page, the final sizes and the green flip.
#include "bake/BakeOutputPages.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "core/HueRotation.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"

using namespace Meshvane;
using baketest::Vec2;
using baketest::Vec3;

namespace {

// These tests follow the bake's pages from creation to their final size, without tracing a ray.
// The fixture's Create turns a set of switches, a source mesh and a bake size into a material with
// pages, and the tests then fill pixels by hand where a step needs input. Encoding the
// displacement, computing the curvature, resizing and flipping green all change pages in place or
// give them their pixels, so creation has to come first. The mesh identifier colours and the
// nearest-texel reduction are checked on objects made without Create.
class BakeOutputPagesTest : public meshtest::LogTest {
 protected:
  // One result of CreateBakeOutputPages. The page lists hold raw pointers, so the material they
  // were created in is kept in the same object and lives as long as they do.
  struct Created {
    std::shared_ptr<MeshvaneMaterial> material = std::make_shared<MeshvaneMaterial>();
    BakeOutputTexturePages pages;
    std::vector<TexturePage*> created;
    MaterialDataOutputPageList specifications;
    bool ok = false;
  };

  std::unique_ptr<Created> Create(const BakeOutputSettings& settings, const MeshvaneMesh& source, uint32_t width,
                                  uint32_t height, uint32_t superSampling,
                                  const MeshvaneMaterialData* materialData = nullptr) {
    auto c = std::make_unique<Created>();
    c->material->SetName("Bake");
    // The request stores the addresses of the settings and the source, so both must outlive the
    // call below. A temporary mesh passed to Create does, since it lives until the end of the
    // caller's full expression.
    const BakeOutputPageRequest request{&settings, &source, materialData, width, height, superSampling};
    // The result is stored for the caller to check, because the fatal ASSERT macros cannot be used
    // in a function that returns a value.
    c->ok = CreateBakeOutputPages(request, *c->material, c->pages, c->created, c->specifications);
    return c;
  }

  // Keeps the order of the list, so comparing the names also checks the order in which the pages
  // were created.
  static std::vector<std::string> Names(const std::vector<TexturePage*>& pages) {
    std::vector<std::string> names;
    for (const TexturePage* page : pages) names.push_back(page->GetName());
    return names;
  }

  // Object-space normals are the one page that default settings ask for. With that switch off, a
  // test sees just the pages it turns on itself.
  static BakeOutputSettings NoPages() {
    BakeOutputSettings settings;
    settings.NormalObjectSpace = false;
    return settings;
  }

  // Two separate quads: faces 0 and 1 one square, faces 2 and 3 another.
  static MeshvaneMesh TwoQuads() {
    // The quads share no vertex and no position: x runs from 0 to 1 in the first and from 3 to 4
    // in the second. That makes them two components when faces are grouped by position.
    return meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 0, 0}, {4, 0, 0}, {4, 1, 0}, {3, 1, 0}},
                              {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
  }
};

}  // namespace

TEST_F(BakeOutputPagesTest, EachSwitchCreatesItsPageInItsFormat) {
  MeshvaneMesh source = meshtest::MakeQuad();
  // Colours in set 1 alone make the VertexColor switch create a page, and the page's name ends in
  // the number of the set: VertexColor1.
  source.WedgeColors[1].assign(source.WedgeIndices.size(), MeshvaneColorRGBA<float>(1, 1, 1, 1));
  // Each row holds a switch as a pointer to member, so one loop can turn on one switch at a time.
  // Displacement and Curvature have no row: the first has no pixels until it is encoded, and the
  // second creates a second page beside its own.
  const struct {
    bool BakeOutputSettings::*flag;
    const char* name;
    TexturePageType type;
    TexturePageComponentType component;
    TexturePagePixelType pixel;
    uint32_t width;  // at a bake size of 128 x 64 from a base of 32 x 16
  } cases[] = {
      {&BakeOutputSettings::NormalTangentSpace, "NormalTangentSpace", TexturePageType::NormalMapTangentSpace,
       TexturePageComponentType::UInt16, TexturePagePixelType::RGB, 128},
      {&BakeOutputSettings::NormalObjectSpace, "NormalObjectSpace", TexturePageType::NormalMapObjectSpace,
       TexturePageComponentType::UInt16, TexturePagePixelType::RGB, 128},
      {&BakeOutputSettings::MeshID, "MeshID", TexturePageType::MeshID, TexturePageComponentType::UInt8,
       TexturePagePixelType::RGB, 128},
      {&BakeOutputSettings::VertexColor, "VertexColor1", TexturePageType::Color, TexturePageComponentType::UInt16,
       TexturePagePixelType::RGBA, 128},
      {&BakeOutputSettings::AmbientOcclusion, "AmbientOcclusion", TexturePageType::AmbientOcclusion,
       TexturePageComponentType::UInt8, TexturePagePixelType::R, 32},
      {&BakeOutputSettings::BentNormals, "BentNormals", TexturePageType::BentNormals, TexturePageComponentType::UInt16,
       TexturePagePixelType::RGB, 32},
      {&BakeOutputSettings::Thickness, "Thickness", TexturePageType::ThicknessMap, TexturePageComponentType::UInt16,
       TexturePagePixelType::R, 32},
      {&BakeOutputSettings::Position, "Position", TexturePageType::PositionMap, TexturePageComponentType::UInt16,
       TexturePagePixelType::RGB, 128},
      {&BakeOutputSettings::Transfer, "Transfer", TexturePageType::TransferMap, TexturePageComponentType::UInt16,
       TexturePagePixelType::RGB, 128},
      {&BakeOutputSettings::Barycentric, "Barycentric", TexturePageType::Barycentric, TexturePageComponentType::UInt16,
       TexturePagePixelType::RGBA, 128},
      {&BakeOutputSettings::Opacity, "Opacity", TexturePageType::Opacity, TexturePageComponentType::UInt8,
       TexturePagePixelType::RGBA, 128},
  };
  for (const auto& c : cases) {
    BakeOutputSettings settings = NoPages();
    // SuperSampling 2 halves the bake size twice to get the base size: 128 x 64 becomes 32 x 16.
    // Ambient occlusion, bent normals and thickness are created at that base size, the other pages
    // of the table at the full bake size.
    settings.*c.flag = true;
    auto run = Create(settings, source, 128, 64, 2);
    ASSERT_TRUE(run->ok) << c.name;
    ASSERT_EQ(Names(run->created), std::vector<std::string>{c.name});
    const TexturePage* page = run->created[0];
    EXPECT_EQ(page->GetType(), c.type) << c.name;
    EXPECT_EQ(page->GetComponentType(), c.component) << c.name;
    EXPECT_EQ(page->GetPixelType(), c.pixel) << c.name;
    EXPECT_EQ(page->GetWidth(), c.width) << c.name;
    // Bake size and base size are both twice as wide as high, so half the width is the right
    // height for every row.
    EXPECT_EQ(page->GetHeight(), c.width / 2) << c.name;
    EXPECT_TRUE(page->IsBakeOutput()) << c.name;
    // The material must find the very same page object under its name, not a copy.
    EXPECT_EQ(run->material->GetTexturePage(c.name), page) << c.name;
  }
}

TEST_F(BakeOutputPagesTest, PagesComeInCreationOrderAfterTheSpecificationPages) {
  MeshvaneMesh source = meshtest::MakeQuad();
  source.WedgeColors[0].assign(source.WedgeIndices.size(), MeshvaneColorRGBA<float>(1, 1, 1, 1));
  // Sets 0 and 2 have colours and set 1 has none, so a page numbered by position in the list
  // instead of by set would get the wrong name.
  source.WedgeColors[2] = source.WedgeColors[0];
  MeshvaneMaterialData materialData;
  materialData.SetDefaultTexturePageSize(32, 32);
  materialData.SetTexturePageSize("AmbientOcclusion", 48, 24);
  // Roughness is added before Albedo, against the alphabet, so a list sorted by name would fail
  // the order check further down.
  materialData.SetOutputTexturePageSpecification("Roughness", TexturePageType::Roughness,
                                                 TexturePageComponentType::Float32, TexturePagePixelType::R);
  materialData.SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                 TexturePagePixelType::RGBA);
  BakeOutputSettings settings;
  // NormalObjectSpace is missing from this list because it starts switched on; its page is still
  // expected among the names below.
  for (bool BakeOutputSettings::*flag :
       {&BakeOutputSettings::NormalTangentSpace, &BakeOutputSettings::MeshID, &BakeOutputSettings::VertexColor,
        &BakeOutputSettings::AmbientOcclusion, &BakeOutputSettings::BentNormals, &BakeOutputSettings::Thickness,
        &BakeOutputSettings::Displacement, &BakeOutputSettings::Position, &BakeOutputSettings::Curvature,
        &BakeOutputSettings::Transfer, &BakeOutputSettings::Barycentric, &BakeOutputSettings::Opacity})
    settings.*flag = true;
  auto run = Create(settings, source, 64, 64, 1, &materialData);
  ASSERT_TRUE(run->ok);
  // The order of creation differs from the order of the switches above: MeshID, for example, is
  // switched on early and created last. VertexColor gives two pages, so thirteen switches lead to
  // fourteen names.
  EXPECT_EQ(Names(run->created),
            (std::vector<std::string>{"NormalTangentSpace", "NormalObjectSpace", "Transfer", "Barycentric", "Opacity",
                                      "Curvature", "Position", "Displacement", "AmbientOcclusion", "BentNormals",
                                      "Thickness", "VertexColor0", "VertexColor2", "MeshID"}));
  // Specification pages: the material data's order and formats, the bake size, not marked.
  ASSERT_EQ(run->specifications.size(), 2u);
  EXPECT_EQ(run->specifications[0].first, "Roughness");
  EXPECT_EQ(run->specifications[1].first, "Albedo");
  const TexturePage* roughness = run->specifications[0].second;
  EXPECT_EQ(roughness->GetComponentType(), TexturePageComponentType::Float32);
  EXPECT_EQ(roughness->GetType(), TexturePageType::Roughness);
  EXPECT_EQ(roughness->GetWidth(), 64u);
  EXPECT_FALSE(roughness->IsBakeOutput());
  // Fourteen bake pages and two specification pages share the one material.
  EXPECT_EQ(run->material->GetTexturePageCount(), 16u);
  // The occlusion pages: the material data's size for the name, else its default size.
  EXPECT_EQ(run->pages.AmbientOcclusion->GetWidth(), 48u);
  EXPECT_EQ(run->pages.AmbientOcclusion->GetHeight(), 24u);
  EXPECT_EQ(run->pages.Thickness->GetWidth(), 32u);
  // VertexColor pages by source set, none for set 1.
  EXPECT_NE(run->pages.VertexColor[0], nullptr);
  EXPECT_EQ(run->pages.VertexColor[1], nullptr);
  EXPECT_NE(run->pages.VertexColor[2], nullptr);
  // Displacement: a float scratch page of the bake size; the page itself gets pixels later.
  ASSERT_NE(run->pages.DisplacementScratch, nullptr);
  EXPECT_EQ(run->pages.DisplacementScratch->GetWidth(), 64u);
  // The page exists, with its name and mark, but has no pixels until EncodeDisplacementPage fills
  // it from the scratch page.
  EXPECT_FALSE(run->pages.Displacement->IsValid());
  EXPECT_TRUE(run->pages.Displacement->IsBakeOutput());
  // The normal pages carry their types although the material holds one normal map per space.
  EXPECT_EQ(run->pages.NormalTangentSpace->GetType(), TexturePageType::NormalMapTangentSpace);
  EXPECT_EQ(run->pages.NormalObjectSpace->GetType(), TexturePageType::NormalMapObjectSpace);
}

TEST_F(BakeOutputPagesTest, CurvatureAloneBringsTheObjectSpaceNormalsAndColourlessSourcesNoVertexColorPage) {
  BakeOutputSettings settings = NoPages();
  settings.Curvature = true;
  settings.VertexColor = true;
  auto run = Create(settings, meshtest::MakeQuad(), 32, 32, 0);
  ASSERT_TRUE(run->ok);
  // Curvature is computed from the object-space normals, so that page is created although its
  // switch is off. The VertexColor switch is on too, but without colours in the source it adds
  // nothing.
  EXPECT_EQ(Names(run->created), (std::vector<std::string>{"NormalObjectSpace", "Curvature"}));
  // The list of names is worked out without creating pages and has to agree with what creation
  // really does, including the added normals and the left-out vertex colours.
  EXPECT_EQ(CollectBakeOutputPageNames(settings, meshtest::MakeQuad()),
            (std::vector<std::string>{"NormalObjectSpace", "Curvature"}));
}

TEST_F(BakeOutputPagesTest, MeshIdColoursTurnTheHueOfRedByTheIdentifiersShare) {
  // The expected colour goes through the same conversion to bytes, which cuts the fraction off
  // instead of rounding.
  const auto colourOf = [](float degrees) {
    const MeshvaneColorRGBA<float> c = RotateHue(MeshvaneColorRGBA<float>(1, 0, 0, 1), degrees);
    return std::array<uint8_t, 3>{uint8_t(c.r * 255.0f), uint8_t(c.g * 255.0f), uint8_t(c.b * 255.0f)};
  };
  MeshvaneMesh source = TwoQuads();
  BakeOutputTexturePages pages;
  // Four sub-meshes: hues 0, 90, 180 and 270 degrees, pure red first.
  source.FaceSubMeshIndices = {0, 1, 2, 3};
  // With true the faces are grouped by their sub-mesh ids, with false by position. The hue of an
  // identifier is id / count * 360, so with a count of 4 the steps are 90 degrees.
  BuildMeshIdColors(source, true, pages);
  EXPECT_EQ(pages.MeshIDFaceIds, (std::vector<uint32_t>{0, 1, 2, 3}));
  ASSERT_EQ(pages.MeshIDColors.size(), 4u);
  EXPECT_EQ(pages.MeshIDColors[0], (std::array<uint8_t, 3>{255, 0, 0}));
  for (uint32_t u = 1; u < 4; ++u) EXPECT_EQ(pages.MeshIDColors[u], colourOf(90.0f * float(u))) << u;
  // 2/3 of 255 is 170, but float rounding leaves green just under it, and cutting off the fraction
  // makes 169. The two channels differ for that reason alone.
  EXPECT_EQ(pages.MeshIDColors[2], (std::array<uint8_t, 3>{0, 169, 170}));  // (-1/3, 2/3, 2/3) clamped, in float
  // One identifier: red alone; a source without sub-mesh ids has one.
  source.FaceSubMeshIndices = {0, 0, 0, 0};
  BuildMeshIdColors(source, true, pages);
  // The same pages object held four colours before. A size of 1 shows that each call replaces the
  // earlier result instead of adding to it.
  ASSERT_EQ(pages.MeshIDColors.size(), 1u);
  EXPECT_EQ(pages.MeshIDColors[0], (std::array<uint8_t, 3>{255, 0, 0}));
  source.FaceSubMeshIndices.clear();
  BuildMeshIdColors(source, true, pages);
  EXPECT_EQ(pages.MeshIDFaceIds, (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(pages.MeshIDColors.size(), 1u);
  // By position: the two quads are two components, hues 0 and 180.
  BuildMeshIdColors(source, false, pages);
  EXPECT_EQ(pages.MeshIDFaceIds, (std::vector<uint32_t>{0, 0, 1, 1}));
  // Two components give a count of 2, so the second one is turned by 1 / 2 * 360 = 180 degrees.
  EXPECT_EQ(pages.MeshIDColors[1], colourOf(180.0f));
}

TEST_F(BakeOutputPagesTest, MeshIdsNearTwoToTheThirtyTwoGetColoursWithoutACountThatWraps) {
  MeshvaneMesh source = TwoQuads();
  // The count is the largest id + 1 = 2^32 (0 in 32 bits); only the ids that occur get colours.
  source.FaceSubMeshIndices = {0, 0xffffffffu, 7, 0xfffffffeu};
  BakeOutputTexturePages pages;
  BuildMeshIdColors(source, true, pages);
  // Four different ids give four entries, even though the count used for the hue is 2^32. Neither
  // the memory nor the work may follow the largest id.
  ASSERT_EQ(pages.MeshIDColors.size(), 4u);
  EXPECT_EQ(pages.MeshIDColors[0], (std::array<uint8_t, 3>{255, 0, 0}));
  const float count = 4294967296.0f;
  for (uint32_t id : {7u, 0xfffffffeu, 0xffffffffu}) {
    ASSERT_TRUE(pages.MeshIDColors.count(id)) << id;
    // In float the two largest ids both round to 2^32, so their share is 1 and the hue makes a
    // full turn back to red. Id 7 turns by less than a millionth of a degree. Had the count
    // wrapped to 0, this would be a division by zero.
    const MeshvaneColorRGBA<float> c = RotateHue(MeshvaneColorRGBA<float>(1, 0, 0, 1), float(id) / count * 360.0f);
    EXPECT_EQ(pages.MeshIDColors[id][1], uint8_t(std::clamp(c.g, 0.0f, 1.0f) * 255.0f)) << id;
  }
}

TEST_F(BakeOutputPagesTest, DisplacementEncodingCoversFlatRangesAndPagesNothingWroteTo) {
  BakeOutputSettings settings = NoPages();
  settings.Displacement = true;
  // Normalised values are stored as (v - min) / (max - min) * 65535. With -2 to 1, the value 0
  // gives 2 / 3 * 65535 = 43690 and -0.5 gives 32767.5, cut to 32767. Otherwise the largest
  // magnitude is the scale: with 2, the value 1 gives 0.5 * 32767 + 32767, and 0 lands on 32767. A
  // range of no width stores 0 in both modes. A page nothing was written to stores 0 when
  // normalised and the middle value 32767 when not.
  const struct {
    bool normalize;
    std::vector<float> values;  // nothing written when empty
    std::vector<uint16_t> stored;
  } cases[] = {
      {true, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 0}},
      {false, {-2.0f, 1.0f, 0.0f, 2.0f}, {0, uint16_t(0.5f * 32767.0f + 32767.0f), 32767, 65534}},
      {true, {-2.0f, 1.0f, 0.0f, -0.5f}, {0, 65535, 43690, 32767}},
      {false, {0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}},
      {true, {}, {0, 0, 0, 0}},
      {false, {}, {32767, 32767, 32767, 32767}},
  };
  for (const auto& c : cases) {
    auto run = Create(settings, meshtest::MakeQuad(), 16, 16, 0);
    ASSERT_TRUE(run->ok);
    BakeOutputTexturePages& pages = run->pages;
    for (size_t t = 0; t < c.values.size(); ++t) {
      // This does the bake's part by hand: each written value goes into the scratch page and also
      // widens the minimum and maximum, which the encoder needs for its scale. With an empty list
      // both keep their start values, which is how the untouched page arises.
      pages.DisplacementScratch->GetPixels()[t][0] = c.values[t];
      pages.DisplacementMin = std::min(pages.DisplacementMin, c.values[t]);
      pages.DisplacementMax = std::max(pages.DisplacementMax, c.values[t]);
    }
    ASSERT_TRUE(EncodeDisplacementPage(pages, c.normalize));
    // The encoder lets go of the scratch page once the values have been turned into 16 bits, so
    // nothing may read it after this call.
    EXPECT_EQ(pages.DisplacementScratch, nullptr);
    ASSERT_EQ(pages.Displacement->GetWidth(), 16u);
    for (size_t t = 0; t < 4; ++t) EXPECT_EQ(pages.Displacement->GetPixels()[t][0], c.stored[t]) << c.normalize << t;
  }
}

TEST_F(BakeOutputPagesTest, CurvatureIsMiddleGreyOnFlatAndUncoveredTexels) {
  // The triangle's legs span 16 of the 32 texels, about an eighth of the page, so the check below
  // meets covered texels, uncovered texels and the border between them.
  MeshvaneMesh target = baketest::MakeTexturedMesh({baketest::FlatTriangle(Vec2(0, 0), Vec2(0.5f, 0), Vec2(0, 0.5f))});
  BakeContext context(&target, &target, 32, 32);
  baketest::Rasterize(context, target);
  BakeOutputSettings settings = NoPages();
  settings.Curvature = true;
  auto run = Create(settings, target, 32, 32, 0);
  ASSERT_TRUE(run->ok);
  // Every texel gets the same encoded normal, pointing along +Z, so neighbouring texels have no
  // difference that could count as curvature.
  run->pages.NormalObjectSpace->Fill(MeshvaneColorRGBA<float>(0.5f, 0.5f, 1.0f, 1.0f));
  // The page is first filled with 0, which is not the expected value. A texel that
  // ComputeCurvaturePage skips would stay 0 and fail.
  run->pages.Curvature->Fill(MeshvaneColorRGBA<float>(0, 0, 0, 0));
  ComputeCurvaturePage(run->pages, context, 0.5f);
  // 32767 is the middle of the 16-bit range, 65535 / 2 with the fraction cut off.
  for (uint64_t t = 0; t < 32 * 32; ++t) ASSERT_EQ(run->pages.Curvature->GetPixels()[t][0], 32767) << t;
}

TEST_F(BakeOutputPagesTest, FinalSizesKeepMeshIdAtTheBakeSizeAndTheOcclusionPagesAsBaked) {
  // Without material data and SuperSampling 2: bake size 4096, base and final size 1024.
  BakeOutputSettings settings;
  settings.AmbientOcclusion = settings.MeshID = true;
  auto run = Create(settings, meshtest::MakeQuad(), 4096, 4096, 2);
  ASSERT_TRUE(run->ok);
  EXPECT_EQ(run->pages.AmbientOcclusion->GetWidth(), 1024u);
  EXPECT_EQ(run->pages.NormalObjectSpace->GetWidth(), 4096u);
  // With null in place of the material data the final size is 1024 x 1024 for the pages that are
  // resized. The occlusion page is already that large from creation: 4096 halved twice.
  ASSERT_TRUE(ResizeToFinalSizes(run->created, run->specifications, run->pages, nullptr));
  EXPECT_EQ(run->pages.AmbientOcclusion->GetWidth(), 1024u);
  EXPECT_EQ(run->pages.NormalObjectSpace->GetWidth(), 1024u);
  EXPECT_EQ(run->pages.NormalObjectSpace->GetHeight(), 1024u);
  // Mesh identifier colours act as keys. Blending neighbours while reducing the page would make
  // colours that belong to no identifier, so this page stays at 4096.
  EXPECT_EQ(run->pages.MeshID->GetWidth(), 4096u);
  EXPECT_EQ(run->pages.MeshID->GetHeight(), 4096u);
}

TEST_F(BakeOutputPagesTest, FinalSizesComeFromTheMaterialDataByName) {
  MeshvaneMaterialData materialData;
  materialData.SetDefaultTexturePageSize(32, 32);
  materialData.SetTexturePageSize("Position", 16, 24);
  materialData.SetOutputTexturePageSpecification("Albedo", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                 TexturePagePixelType::RGBA);
  materialData.SetTexturePageSize("Albedo", 16, 16);
  BakeOutputSettings settings;
  settings.Position = true;
  auto run = Create(settings, meshtest::MakeQuad(), 64, 64, 1, &materialData);
  ASSERT_TRUE(run->ok);
  // Pages are resized in place, so the pointers taken at creation are read again below and show
  // the new sizes.
  ASSERT_TRUE(ResizeToFinalSizes(run->created, run->specifications, run->pages, &materialData));
  EXPECT_EQ(GetFinalPageSize(&materialData, "Position"), std::make_pair(16u, 24u));
  // The final size need not keep the proportions of the bake: 64 x 64 becomes 16 x 24 because the
  // material data says so for this name.
  EXPECT_EQ(run->pages.Position->GetWidth(), 16u);
  EXPECT_EQ(run->pages.Position->GetHeight(), 24u);
  // No size is set for this name, so the default of 32 x 32 applies.
  EXPECT_EQ(run->pages.NormalObjectSpace->GetWidth(), 32u);
  // Specification pages are looked up by name in the same way: Albedo goes from the bake size of
  // 64 to its own 16.
  EXPECT_EQ(run->specifications[0].second->GetWidth(), 16u);
  EXPECT_EQ(GetFinalPageSize(nullptr, "Position"), std::make_pair(1024u, 1024u));
}

TEST_F(BakeOutputPagesTest, BarycentricPageIsReducedByTheTexelNearestEachCentre) {
  TexturePageUInt16RGBA page(TexturePageType::Barycentric);
  ASSERT_TRUE(page.TryAllocate(4, 4));
  // The first two channels hold the texel's own index and the others are derived from it, so a
  // result tells which texel it came from, and channels taken from different texels would not
  // match.
  for (uint16_t t = 0; t < 16; ++t) page.GetPixels()[t] = {{t, t, uint16_t(1000 + t), uint16_t(t % 3)}};
  ASSERT_TRUE(ResizeByNearestTexel(page, 2, 2));
  ASSERT_EQ(page.GetWidth(), 2u);
  // Each final texel whole from the working texel holding its centre: (1, 1), (3, 1), (1, 3), (3, 3).
  const uint16_t expected[4] = {5, 7, 13, 15};
  for (int t = 0; t < 4; ++t) {
    const auto& p = page.GetPixels()[t];
    EXPECT_EQ(p[0], expected[t]);
    EXPECT_EQ(p[2], 1000 + expected[t]);
    EXPECT_EQ(p[3], expected[t] % 3);
  }
  // A reduction by 3 in one direction and none in the other.
  TexturePageUInt16RGBA strip(TexturePageType::Barycentric);
  ASSERT_TRUE(strip.TryAllocate(6, 1));
  for (uint16_t t = 0; t < 6; ++t) strip.GetPixels()[t] = {{t, 0, 0, 0}};
  ASSERT_TRUE(ResizeByNearestTexel(strip, 2, 1));
  // With a factor of 3 the centres are 0.5 * 3 = 1.5 and 1.5 * 3 = 4.5, which fall into working
  // texels 1 and 4.
  EXPECT_EQ(strip.GetPixels()[0][0], 1);
  EXPECT_EQ(strip.GetPixels()[1][0], 4);
}

TEST_F(BakeOutputPagesTest, GreenFlipInvertsOnlyTheGreenChannel) {
  TexturePageUInt16RGB page(TexturePageType::NormalMapTangentSpace);
  ASSERT_TRUE(page.TryAllocate(2, 1));
  // The two green values are the ends of the 16-bit range. Inverting means 65535 minus the value,
  // so 0 and 65535 change places, while red and blue must come back unchanged.
  page.GetPixels()[0] = {{1, 0, 3}};
  page.GetPixels()[1] = {{4, 65535, 6}};
  FlipGreenChannel(page);
  EXPECT_EQ(page.GetPixels()[0][1], 65535);
  EXPECT_EQ(page.GetPixels()[1][1], 0);
  EXPECT_EQ(page.GetPixels()[0][0], 1);
  EXPECT_EQ(page.GetPixels()[1][2], 6);
}
