// The surface pass: the hit filter's rules, what a texel with and without a hit writes, ray
// lengths and retries, layers, transparency and the sub-mesh filter.
#include "bake/SurfaceTexelEvaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "BakeTestSupport.h"
#include "MessageLogCapture.h"
#include "bake/BakeEncoding.h"

using namespace Meshvane;
using namespace baketest;

namespace {

using Color = MeshvaneColorRGBA<float>;

// Checks how the segment cast for a texel picks its hit on a source mesh and what then lands in
// the output pages. Some tests drive a BakeRayHitState by hand through the hit filter or the
// segment casts; the others fill in a SurfaceBake, call Run and read its pages, missed texels and
// ray count. Meshes, settings and sub-mesh filters must be in place before Run, because the
// results are read straight after it. The switches in SurfaceTexelEvaluationTesting outlive a
// single bake, so code that turns one on has to turn it off again.
class SurfaceTexelEvaluationTest : public meshtest::LogTest {};

// The source face a Barycentric texel names.
uint32_t BarycentricFace(const TexturePageUInt16RGBA& page, uint64_t texel) {
  // The 32-bit face index is split over two 16-bit components, the low half in component 2 and the
  // high half in component 3: face 70000 is stored as 4464 and 1. The cast comes before the shift
  // because a uint16_t promotes to int, where a high half of 0x8000 or more would overflow.
  const auto& p = page.GetPixels()[texel];
  return uint32_t(p[2]) | uint32_t(p[3]) << 16;
}

// Adds a UInt8 RGBA page filled with one colour.
TexturePage* AddFilledPage(MeshvaneMaterial* material, const char* name, TexturePageType type, const Color& color) {
  TexturePage* page = material->AddTexturePage(name, type, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  // Storage has to exist before Fill can write to it. With one colour throughout, a lookup gives
  // the same value whatever texture coordinate the hit has, so the tests need no particular UV
  // layout.
  page->Allocate(8, 8);
  page->Fill(color);
  return page;
}

// Material 0 opaque blue, material 1 see-through red (opacity alpha 0.2), each with a "Color" page.
void AddLayerMaterials(MeshvaneMaterialData& materialData) {
  MeshvaneMaterial* opaque = materialData.AddMaterial("Opaque", 0);
  AddFilledPage(opaque, "Color", TexturePageType::Color, Color(0, 0, 1, 1));
  MeshvaneMaterial* glass = materialData.AddMaterial("Glass", 1);
  AddFilledPage(glass, "Color", TexturePageType::Color, Color(1, 0, 0, 1));
  // The colour page of this material has alpha 1, so only the opacity page makes it see-through.
  // An alpha of 0.2 is 51 of 255 and loses nothing in a UInt8 page.
  glass->SetOpacityTexturePage(AddFilledPage(glass, "Opacity", TexturePageType::Opacity, Color(1, 1, 1, 0.2f)));
}

}  // namespace

TEST_F(SurfaceTexelEvaluationTest, HitFilterAcceptsOnlyBetterFacingOpaqueAllowedHits) {
  // Faces: 0 up, 1 down, 2 upright (perpendicular to the texel normal), 3 without area, 4 up and
  // see-through (opacity 0.2), 5 up and opaque by its opacity page; face 0 in sub-mesh 1.
  MeshvaneMesh source = meshtest::MakeSoup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0},  //
                                            {0, 0, 0}, {0, 1, 0}, {1, 0, 0},  //
                                            {0, 0, 0}, {1, 0, 0}, {0, 0, 1},  //
                                            {0, 0, 0}, {1, 0, 0}, {2, 0, 0},  //
                                            {0, 0, 0}, {1, 0, 0}, {0, 1, 0},  //
                                            {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // Faces 0 to 3 use a material without an opacity page. Face 5 does have one, with alpha 1, which
  // shows that the alpha value decides and not the mere presence of a page.
  source.FaceMaterialIndices = {0, 0, 0, 0, 1, 2};
  source.FaceSubMeshIndices = {1, 0, 0, 0, 0, 0};
  MeshvaneMaterialData materialData;
  materialData.AddMaterial("Plain", 0);
  MeshvaneMaterial* glass = materialData.AddMaterial("Glass", 1);
  glass->SetOpacityTexturePage(AddFilledPage(glass, "Opacity", TexturePageType::Opacity, Color(1, 1, 1, 0.2f)));
  MeshvaneMaterial* solid = materialData.AddMaterial("Solid", 2);
  solid->SetOpacityTexturePage(AddFilledPage(solid, "Opacity", TexturePageType::Opacity, Color(1, 1, 1, 1)));
  SubmeshFilterTable filter;
  // The first argument is the source sub-mesh, the second the one target sub-mesh it may serve.
  // Source sub-mesh 0 gets no entry.
  filter.Set(1, 2);

  BakeContext context(&source, &source, 16, 16);
  context.SubmeshFilter = filter;
  BakeSettings settings;
  BakeRayHitState state;
  InitializeBakeRayHitState(state, context, settings, &materialData);
  EXPECT_TRUE(state.HasOpacityPages);
  // Facing follows the winding: the edges of face 0 give a normal along +z, those of face 1 along
  // -z, and those of face 2 along -y, whose dot product with this normal is exactly 0.
  state.TexelNormal = Vec3(0, 0, 1);

  const struct {
    uint32_t face;
    double score;
    // Best score before the call. A hit has to be strictly greater, and -1 lies below the scores
    // from 0 to 1, so it stands for "nothing found yet".
    double best;
    bool rejectBackfacing;
    uint32_t targetSubmesh;
    bool accepted;
    size_t transparent;
  } cases[] = {
      {0, 0.5, -1.0, true, kNoSubmeshFilter, true, 0},
      {0, 0.5, 0.5, true, kNoSubmeshFilter, false, 0},   // not better than the best
      {0, 0.5, 0.6, true, kNoSubmeshFilter, false, 0},
      {1, 0.5, -1.0, true, kNoSubmeshFilter, false, 0},  // faces away
      {1, 0.5, -1.0, false, kNoSubmeshFilter, true, 0},
      {2, 0.5, -1.0, true, kNoSubmeshFilter, true, 0},   // perpendicular passes
      {3, 0.5, -1.0, true, kNoSubmeshFilter, false, 0},  // no normal
      {3, 0.5, -1.0, false, kNoSubmeshFilter, true, 0},
      {4, 0.5, -1.0, true, kNoSubmeshFilter, false, 1},  // see-through: recorded, rejected
      {4, 0.5, 0.7, true, kNoSubmeshFilter, false, 0},   // not better: rejected before the record
      {5, 0.5, -1.0, true, kNoSubmeshFilter, true, 0},
      {0, 0.5, -1.0, true, 2, true, 0},                  // sub-mesh 1 may serve target sub-mesh 2 only
      {0, 0.5, -1.0, true, 3, false, 0},
      {1, 0.5, -1.0, false, 3, true, 0},                 // sub-mesh 0 has no entry: unrestricted
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // One state serves all the cases, so what a call changes is reset here: an accepted hit
    // overwrites the best score, and a see-through one adds to the transparent list.
    state.BestHitParameter = c.best;
    state.TransparentHits.clear();
    state.RejectBackfacingHits = c.rejectBackfacing;
    state.TargetSubmesh = c.targetSubmesh;
    const bool accepted = BakeSegmentHitFilter(c.face, c.score, 1.0 - c.score, Vec3d(0.2, 0.3, 0.5), state);
    EXPECT_EQ(accepted, c.accepted) << "case " << i;
    // A rejected hit must leave the best score alone. For the see-through face this matters most:
    // if it raised the score, an opaque face further along the segment could no longer win.
    EXPECT_EQ(state.BestHitParameter, c.accepted ? c.score : c.best) << "case " << i;
    // Stops the test on a wrong count, since the checks below read element 0.
    ASSERT_EQ(state.TransparentHits.size(), c.transparent) << "case " << i;
    if (c.transparent) {
      EXPECT_EQ(state.TransparentHits[0].Face, 4u);
      EXPECT_EQ(state.TransparentHits[0].Parameter, 0.5f);
      // The alpha has been through an 8-bit page, hence a tolerance of one step of 1/255.
      EXPECT_NEAR(state.TransparentHits[0].Color.a, 0.2f, 1.0f / 255.0f);
    }
  }
  // With the far end preferred the score is the far parameter.
  state.PreferNearStart = false;
  // The last case was accepted and left 0.5 as the best score, so the search is started afresh.
  state.BestHitParameter = -1.0;
  // The last case also left target sub-mesh 3, for which face 0 would be refused: its sub-mesh 1
  // may serve sub-mesh 2 only.
  state.TargetSubmesh = kNoSubmeshFilter;
  // Unequal weights tell the two ends apart; the 0.5 used in the table gives the same score from
  // either end.
  EXPECT_TRUE(BakeSegmentHitFilter(0, 0.25, 0.75, Vec3d(1, 0, 0), state));
  EXPECT_EQ(state.BestHitParameter, 0.75);
}

TEST_F(SurfaceTexelEvaluationTest, TexelsWithoutCoverageAreSkippedAndMissedOnesGetNeutralNormals) {
  // The target covers the lower-left half of texture space with a tilted normal; the source only
  // the left half of the square.
  const Vec3 tilt(0.0f, 0.6f, 0.8f);
  // The triangle lies flat at z = 0 while its vertex normals are tilted, so a missed texel that
  // took the geometric normal instead of the target's own would show up in the object-space page.
  // The tilt has unit length: 0.36 + 0.64 = 1.
  MeshvaneMesh target = MakeTexturedMesh({FlatTriangle(Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), 0.0f, tilt)});
  // Lies in the same plane as the target but ends at x = 0.5, so covered texels to the right of
  // that have nothing to hit.
  MeshvaneMesh source = meshtest::MakeMesh({{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
  SurfaceBake bake;
  bake.source = &source;
  bake.target = &target;
  bake.settings.FrontRayLength = bake.settings.BackRayLength = 0.25f;
  bake.settings.OutputSettings.NormalTangentSpace = true;
  bake.settings.OutputSettings.Opacity = true;
  bake.Run();
  const auto nos = EncodeUnitToUInt16(tilt);
  uint32_t hits = 0, misses = 0;
  for (uint32_t y = 0; y < bake.size; ++y) {
    for (uint32_t x = 0; x < bake.size; ++x) {
      const uint64_t t = bake.Texel(x, y);
      const auto& tangent = bake.pages.NormalTangentSpace->GetPixels()[t];
      const auto& object = bake.pages.NormalObjectSpace->GetPixels()[t];
      const uint8_t opacity = bake.pages.Opacity->GetPixels()[t][3];
      if (!bake.context->IsCovered(t)) {
        // Nothing written, nothing listed.
        EXPECT_FALSE(bake.Missed(x, y));
        // Zero shows that the texel was not written: an encoded neutral normal would have 65535
        // here, and the tilted one a value well above 0 too.
        EXPECT_EQ(tangent[2], 0);
        EXPECT_EQ(object[2], 0);
        EXPECT_EQ(opacity, 0);
        continue;
      }
      if (bake.Missed(x, y)) {
        ++misses;
        // Neutral tangent-space normals, the target's own normal, and no other page.
        EXPECT_EQ(tangent[0], 32767);
        EXPECT_EQ(tangent[1], 32767);
        EXPECT_EQ(tangent[2], 65535);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(object[i], nos[i], 1);
        EXPECT_EQ(opacity, 0);
      } else {
        ++hits;
        EXPECT_EQ(opacity, 255);
      }
    }
  }
  // The loop would pass without testing one of its branches if there were no hits or no misses, so
  // both must occur in number.
  EXPECT_GT(hits, 100u);
  EXPECT_GT(misses, 100u);
  // The misses found texel by texel must account for the whole list, which leaves no room for
  // duplicates or for entries outside the covered texels.
  EXPECT_EQ(misses, bake.result.MissedTexels.size());
}

TEST_F(SurfaceTexelEvaluationTest, RayLengthsAndRetriesDecideWhatIsHitAndTheDisplacement) {
  // A plane 100 units wide, so that the default ray length, a share of the source's size, comes
  // out well above the explicit 0.25.
  MeshvaneMesh target = MakeUnitGrid(2, 0.0f, 100.0f);
  const struct {
    float height;
    float frontLength;     // 0: the scale 0.01 of the source diameter
    // Both ray lengths are multiplied by this after each miss. With 0.25 and a factor of 2 the
    // lengths run 0.25, 0.5, 1, 2, 4, so a plane at height 3 is first reached at 4. Twelve retries
    // end at 0.25 x 4096 = 1024, which reaches 1000 but not 1100.
    float retryFactor;
    uint32_t retryCount;
    bool hit;
  } cases[] = {
      // The source plane's bounding radius is 50 sqrt(2): 0.01 of the diameter is 1.4142.
      {1.3f, 0.0f, 1.0f, 0, true},
      {1.5f, 0.0f, 1.0f, 0, false},
      {0.2f, 0.25f, 1.0f, 0, true},
      {0.3f, 0.25f, 1.0f, 0, false},
      {0.25f, 0.25f, 1.0f, 0, true},     // at the outer start: k F
      {0.0f, 0.25f, 1.0f, 0, true},      // at the texel's point: 0
      {-0.25f, 0.25f, 1.0f, 0, true},    // at the inner end: -k B
      {3.0f, 0.25f, 1.0f, 12, false},    // a factor of 1 never retries
      {3.0f, 0.25f, 2.0f, 12, true},     // the fourth cast, x 16
      {1000.0f, 0.25f, 2.0f, 12, true},  // the last, x 4096
      {1100.0f, 0.25f, 2.0f, 12, false},
  };
  for (const auto& c : cases) {
    MeshvaneMesh source = MakeUnitGrid(2, c.height, 100.0f);
    SurfaceBake bake;
    bake.source = &source;
    bake.target = &target;
    bake.size = 16;
    bake.settings.FrontRayLength = c.frontLength;
    bake.settings.BackRayLength = 0.25f;
    bake.settings.OutputSettings.Displacement = true;
    bake.retryFactor = c.retryFactor;
    bake.retryCount = c.retryCount;
    bake.Run();
    // The grid covers all 16 x 16 = 256 texels, and the source is parallel to it, so either all of
    // them hit or all miss.
    EXPECT_EQ(bake.result.MissedTexels.size(), c.hit ? 0u : 256u) << c.height;
    if (!c.hit) continue;
    const float displacement = bake.pages.DisplacementScratch->GetPixels()[bake.Texel(5, 9)][0];
    // The displacement is signed and measured from the texel's own point, whatever length the
    // successful cast had. The tolerance grows with the height because float precision is
    // relative: at 1000 it is 0.01.
    EXPECT_NEAR(displacement, c.height, 1e-5f * std::max(1.0f, c.height)) << c.height;
    // Two parallel planes give one distance for all texels, so the range must collapse to a single
    // value.
    EXPECT_EQ(bake.result.DisplacementMin, bake.result.DisplacementMax);
  }
}

TEST_F(SurfaceTexelEvaluationTest, LayersFacingFiltersAndTransparencyChooseTheBakedHit) {
  MeshvaneMaterialData materialData;
  AddLayerMaterials(materialData);
  // Names the output page after the materials' "Color" pages; the baked colour is read back
  // through bake.specifications.
  materialData.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                                 TexturePagePixelType::RGBA);
  MeshvaneMesh target = MakeUnitGrid(2);
  // All target texels belong to sub-mesh 0, so a filter entry {1, 5} shuts out source sub-mesh 1
  // while {1, 0} lets it in.
  target.FaceSubMeshIndices.assign(target.FaceMaterialIndices.size(), 0);
  const uint32_t layerFaces = uint32_t(MakeUnitGrid(2).FaceMaterialIndices.size());

  struct Layer {
    // Height relative to the target plane at 0. Rays start 0.5 above it and end 0.5 below, so a
    // larger z is met first.
    float z;
    int32_t material;
    uint32_t subMesh;
    bool facingDown;
  };
  const struct {
    const char* what;
    std::vector<Layer> layers;  // face f belongs to layer f / layerFaces
    bool rejectBackfacing;
    std::vector<std::pair<uint32_t, uint32_t>> filter;
    int baked;                  // the layer hit, -1 for a miss
    // Expected colour as stored bytes. For the blended case, red at 0.2 over blue at 0.8 gives 255
    // x 0.2 = 51 and 255 x 0.8 = 204, with full alpha.
    std::array<uint8_t, 4> color;
  } cases[] = {
      {"the layer nearer the outer start", {{-0.1f, 0, 0, false}, {0.1f, 0, 0, false}}, true, {}, 1, {0, 0, 255, 255}},
      {"a face turned away is ignored", {{0.1f, 0, 0, true}, {-0.1f, 0, 0, false}}, true, {}, 1, {0, 0, 255, 255}},
      {"and can be baked", {{0.1f, 0, 0, true}, {-0.1f, 0, 0, false}}, false, {}, 0, {0, 0, 255, 255}},
      {"see-through in front is blended with weight 0.2", {{0.0f, 0, 0, false}, {0.1f, 1, 0, false}}, true, {}, 0,
       {51, 0, 204, 255}},
      {"see-through behind has no effect", {{0.0f, 0, 0, false}, {-0.1f, 1, 0, false}}, true, {}, 0, {0, 0, 255, 255}},
      {"only see-through hits are a miss", {{0.0f, 1, 0, false}}, true, {}, -1, {0, 0, 0, 0}},
      {"a filtered source sub-mesh is ignored", {{0.0f, 0, 0, false}, {0.1f, 0, 1, false}}, true, {{1, 5}}, 0,
       {0, 0, 255, 255}},
      {"one mapped to the texel's sub-mesh is not", {{0.0f, 0, 0, false}, {0.1f, 0, 1, false}}, true, {{1, 0}}, 1,
       {0, 0, 255, 255}},
      {"nor one left open", {{0.0f, 0, 0, false}, {0.1f, 0, 1, false}}, true, {{1, 0xffffffffu}, {2, 7}}, 1,
       {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    MeshvaneMesh source;
    for (const Layer& layer : c.layers) {
      MeshvaneMesh part = MakeUnitGrid(2, layer.z, 1.0f, layer.facingDown);
      part.FaceMaterialIndices.assign(part.FaceMaterialIndices.size(), layer.material);
      part.FaceSubMeshIndices.assign(part.FaceMaterialIndices.size(), layer.subMesh);
      // Layers are appended in table order and have equal face counts, which is what lets a face
      // index be divided by layerFaces to find its layer.
      AppendFaces(source, part);
    }
    source.SetMeshFormatType(0);
    SurfaceBake bake;
    bake.source = &source;
    bake.target = &target;
    bake.materialData = &materialData;
    bake.size = 16;
    bake.settings.FrontRayLength = bake.settings.BackRayLength = 0.5f;
    bake.settings.RejectBackfacingHits = c.rejectBackfacing;
    bake.settings.OutputSettings.Barycentric = true;
    for (const auto& [from, to] : c.filter) bake.filter.Set(from, to);
    bake.Run();
    const uint64_t t = bake.Texel(6, 11);
    // Ends the test on a wrong outcome, because the face read below means something only for a
    // hit.
    ASSERT_EQ(bake.Missed(6, 11), c.baked < 0) << c.what;
    if (c.baked >= 0) {
      EXPECT_EQ(BarycentricFace(*bake.pages.Barycentric, t) / layerFaces, uint32_t(c.baked)) << c.what;
    }
    uint8_t stored[4];
    // The cast to a reference throws if the page is not the UInt8 RGBA type asked for above,
    // rather than letting four bytes of another format be compared.
    std::memcpy(stored, &dynamic_cast<TexturePageUInt8RGBA&>(*bake.specifications[0].second).GetPixels()[t], 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(stored[i], c.color[i], 1) << c.what << " component " << i;
  }
}

TEST_F(SurfaceTexelEvaluationTest, HitValuesOfTheSmallPages) {
  // A source whose every corner has the texture coordinate (1.25, -0.25) and colour set 0
  // (0.25, 0.5, 0.75, 1).
  MeshvaneMesh target = MakeUnitGrid(2);
  MeshvaneMesh source = MakeUnitGrid(2, 0.1f);
  // With equal values at all corners the interpolated result is the same on whichever face the ray
  // lands, so the expected numbers need no barycentric weights.
  source.WedgeTexCoords[0].assign(source.WedgeIndices.size(), Vec2(1.25f, -0.25f));
  source.WedgeColors[0].assign(source.WedgeIndices.size(), MeshvaneColorRGBA<float>(0.25f, 0.5f, 0.75f, 1.0f));
  SurfaceBake bake;
  bake.source = &source;
  bake.target = &target;
  bake.size = 16;
  bake.settings.FrontRayLength = bake.settings.BackRayLength = 0.5f;
  BakeOutputSettings& output = bake.settings.OutputSettings;
  output.Transfer = output.Position = output.VertexColor = output.MeshID = output.Opacity = true;
  bake.Run();
  const uint64_t t = bake.Texel(3, 12);
  const auto& transfer = bake.pages.Transfer->GetPixels()[t];
  // Texture coordinates wrap into 0 to 1 before encoding: 1.25 becomes 0.25, and 0.25 x 65535 =
  // 16383.75 is cut to 16383; -0.25 becomes 0.75 and so 49151.
  EXPECT_EQ(transfer[0], 16383);
  EXPECT_EQ(transfer[1], 49151);
  EXPECT_EQ(transfer[2], 0);
  const auto& color = bake.pages.VertexColor[0]->GetPixels()[t];
  EXPECT_EQ(color[0], 16383);
  EXPECT_EQ(color[1], 32767);
  EXPECT_EQ(color[2], 49151);
  EXPECT_GE(color[3], 65534);  // the weights sum to 1 within a unit in the last place
  // One identifier: red.
  const auto& id = bake.pages.MeshID->GetPixels()[t];
  EXPECT_EQ(id[0], 255);
  EXPECT_EQ(id[1], 0);
  const auto& opacity = bake.pages.Opacity->GetPixels()[t];
  for (int i = 0; i < 4; ++i) EXPECT_EQ(opacity[i], 255);
  // Position: the hit relative to the source's bounding sphere (a flat source: z at the centre).
  const Vec3 hit((3 + 0.5f) / 16.0f, (12 + 0.5f) / 16.0f, 0.1f);
  // Dividing by the radius keeps the components within -1 to 1, as the encoding needs. For x,
  // (0.21875 - 0.5) / 0.7071 is about -0.398, stored as about 19734.
  const Vec3 relative = (hit - bake.context->SourceBoundsCenter) / bake.context->SourceBoundsRadius;
  const auto& position = bake.pages.Position->GetPixels()[t];
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(position[i], EncodeUnitToUInt16(relative[i]), 2) << i;
}

// The pages of a filtered bake of random triangles in front of and behind a target grid, some in
// a sub-mesh another target sub-mesh owns, some see-through (with opacity pages), walked pruned
// and by sub-mesh groups with the texels' rays side by side, through every subtree, and pruned with
// each texel's rays cast alone. Equal pages as bytes. Short rays with retries make neighbouring
// texels cast different numbers of rays.
void CheckPrunedWalkGivesThePagesOfTheFullWalk(bool seeThrough, float rayLength = 0.2f, uint32_t retries = 0) {
  MeshvaneMaterialData materialData;
  if (seeThrough) AddLayerMaterials(materialData);
  // Float32 keeps small differences in blended colours that an 8-bit page would round away before
  // the byte comparison.
  materialData.SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::Float32,
                                                 TexturePagePixelType::RGBA);
  MeshvaneMesh target = MakeUnitGrid(4);
  target.FaceSubMeshIndices.assign(target.FaceMaterialIndices.size(), 0);
  // One target face gets its own sub-mesh, the only one that source sub-mesh 1 may serve once the
  // filter is set below. Neighbouring texels thus differ in which faces they may hit.
  target.FaceSubMeshIndices[3] = 1;
  MeshvaneMesh source = meshtest::MakeRandomSoup(3000, 0.6f, 0.15f, 7);
  // Moves the triangles over the unit square of the target and flattens them to a fifth of their
  // height, which brings more of them within reach of the short rays.
  for (auto& p : source.VertexPositions) p = Vec3(p.x + 0.5f, p.y + 0.5f, p.z * 0.2f);
  source.FaceSubMeshIndices.resize(source.FaceMaterialIndices.size());
  for (size_t f = 0; f < source.FaceMaterialIndices.size(); ++f) {
    source.FaceMaterialIndices[f] = f % 3 == 0 ? 1 : 0;
    source.FaceSubMeshIndices[f] = uint32_t(f % 5 == 0);
  }
  constexpr int kPasses = 3;
  std::vector<std::vector<uint8_t>> pages[kPasses];
  std::vector<TexelCoordinate> missed[kPasses];
  uint64_t rays[kPasses];
  uint64_t covered = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    // Pass 0 runs with both switches off and is the reference, pass 1 walks without pruning, and
    // pass 2 casts one ray at a time. Both are set on each pass so that none inherits the other's
    // mode.
    SurfaceTexelEvaluationTesting::SetUnprunedWalk(pass == 1);
    SurfaceTexelEvaluationTesting::SetOneRayAtATime(pass == 2);
    SurfaceBake bake;
    bake.source = &source;
    bake.target = &target;
    bake.materialData = &materialData;
    bake.size = 64;
    bake.settings.FrontRayLength = bake.settings.BackRayLength = rayLength;
    bake.retryFactor = 2.0f;
    bake.retryCount = retries;
    bake.settings.RejectBackfacingHits = false;
    bake.filter.Set(1, 1);
    BakeOutputSettings& output = bake.settings.OutputSettings;
    output.NormalTangentSpace = output.Transfer = output.Barycentric = output.Position = true;
    bake.Run();
    for (const TexturePage* page : bake.created) {
      const uint8_t* bytes = static_cast<const uint8_t*>(page->GetData());
      // The bytes are copied because the bake that made the page ends with this pass. Widening the
      // width first keeps the size product in 64 bits.
      pages[pass].emplace_back(bytes, bytes + uint64_t(page->GetWidth()) * page->GetHeight() * page->GetBytesPerPixel());
    }
    const TexturePage* color = bake.specifications[0].second;
    const uint8_t* bytes = static_cast<const uint8_t*>(color->GetData());
    pages[pass].emplace_back(bytes, bytes + uint64_t(color->GetWidth()) * color->GetHeight() * color->GetBytesPerPixel());
    missed[pass] = bake.result.MissedTexels;
    rays[pass] = bake.result.Rays;
    // Starts again for each pass; the sum would otherwise count the same covered texels three
    // times.
    covered = 0;
    for (uint64_t t = 0; t < bake.context->TexelCount(); ++t) covered += bake.context->IsCovered(t);
  }
  // Restored before the checks, since a failing ASSERT returns from the function at once and would
  // leave the switches on for later tests.
  SurfaceTexelEvaluationTesting::SetUnprunedWalk(false);
  SurfaceTexelEvaluationTesting::SetOneRayAtATime(false);
  if (seeThrough) {
    EXPECT_GT(missed[0].size(), 0u);
  }
  EXPECT_LT(missed[0].size(), 64u * 64u / 2);
  // A missed texel casts 1 + retries rays; more than that means texels that hit were retried too.
  if (retries > 0) {
    // The right side is the count if every covered texel cast once and only the missed ones
    // retried. With 4000 covered, 100 missed and 4 retries that is 4400; rays beyond it belong to
    // texels that hit on a later cast.
    EXPECT_GT(rays[0], covered + missed[0].size() * retries);
  }
  for (int pass = 1; pass < kPasses; ++pass) {
    EXPECT_EQ(missed[0], missed[pass]) << "pass " << pass;
    EXPECT_EQ(rays[0], rays[pass]) << "pass " << pass;
    ASSERT_EQ(pages[0].size(), pages[pass].size());
    for (size_t p = 0; p < pages[0].size(); ++p) EXPECT_TRUE(pages[0][p] == pages[pass][p]) << "page " << p;
  }
}

TEST_F(SurfaceTexelEvaluationTest, PrunedWalkGivesThePagesOfTheFullWalk) {
  CheckPrunedWalkGivesThePagesOfTheFullWalk(true);
}

TEST_F(SurfaceTexelEvaluationTest, SubmeshGroupWalkGivesThePagesOfTheFullWalk) {
  CheckPrunedWalkGivesThePagesOfTheFullWalk(false);
}

TEST_F(SurfaceTexelEvaluationTest, RetriedRaysGiveThePagesOfTheFullWalkAndOfRaysCastAlone) {
  // Starting at 0.015 and doubling four times, the rays reach 0.03, 0.06, 0.12 and finally 0.24.
  CheckPrunedWalkGivesThePagesOfTheFullWalk(true, 0.015f, 4);
  CheckPrunedWalkGivesThePagesOfTheFullWalk(false, 0.015f, 4);
}

// States cast side by side end as each one cast alone leaves it: hit, best score and transparent
// layers, with see-through faces, the facing test, sub-mesh filters and both ends preferred, over
// more states than one batch walks at a time.
TEST_F(SurfaceTexelEvaluationTest, SegmentsCastSideBySideEndAsEachCastAlone) {
  MeshvaneMaterialData materialData;
  AddLayerMaterials(materialData);
  MeshvaneMesh source = meshtest::MakeRandomSoup(2000, 1.0f, 0.2f, 17);
  source.FaceSubMeshIndices.resize(source.FaceMaterialIndices.size());
  for (size_t f = 0; f < source.FaceMaterialIndices.size(); ++f) {
    source.FaceMaterialIndices[f] = f % 3 == 0 ? 1 : 0;
    source.FaceSubMeshIndices[f] = uint32_t(f % 4);
  }
  SubmeshFilterTable filter;
  // Source sub-meshes 1 and 2 may each serve only the target sub-mesh of the same number; 0 and 3
  // have no entry and stay open.
  filter.Set(1, 1);
  filter.Set(2, 2);
  BakeContext context(&source, &source, 16, 16);
  context.SubmeshFilter = filter;
  TriangleRayTree tree;
  tree.Build(source);
  // Needs the finished tree and the same filter as the context, as the groups are formed from
  // both.
  BuildSubmeshFaceGroups(tree, source, filter);
  const BakeSettings settings;

  std::mt19937 random(18);
  std::uniform_real_distribution<float> u(-1.2f, 1.2f);
  for (const bool seeThrough : {true, false}) {
    for (const bool nearStart : {true, false}) {
      constexpr uint32_t kStates = 37;
      std::vector<BakeRayHitState> batched(kStates), alone(kStates);
      std::vector<BakeRayHitState*> pointers(kStates);
      for (uint32_t k = 0; k < kStates; ++k) {
        BakeRayHitState& state = batched[k];
        InitializeBakeRayHitState(state, context, settings, seeThrough ? &materialData : nullptr);
        state.PreferNearStart = nearStart;
        // Facing goes by k % 3 and the target sub-mesh by k % 4. As 3 and 4 share no factor, all
        // 12 pairings come up within the first 12 states.
        state.RejectBackfacingHits = k % 3 != 0;
        state.TexelNormal = Vec3(u(random), u(random), u(random));
        const uint32_t targets[] = {kNoSubmeshFilter, 0, 1, 2};
        state.TargetSubmesh = targets[k % 4];
        state.SegmentStart = Vec3(u(random), u(random), 1.5f);
        // State 5 gets a segment of no length, an edge case that must end the same way in a batch
        // as alone.
        state.SegmentEnd = k == 5 ? state.SegmentStart : Vec3(u(random), u(random), -1.5f);
        // Copied once all inputs are set and before any cast, because casting changes the best
        // score and the transparent list. Both casts must begin from identical states.
        alone[k] = state;
        pointers[k] = &batched[k];
      }
      std::vector<SegmentHitRecord> hits(kStates);
      const uint32_t found = CastBakeSegments(pointers.data(), kStates, tree, hits.data());
      uint32_t expectedFound = 0, layers = 0;
      for (uint32_t k = 0; k < kStates; ++k) {
        SegmentHitRecord hit;
        const bool hitAlone = CastBakeSegment(alone[k], tree, hit);
        expectedFound += hitAlone;
        // A negative startWeight marks a record without a hit, so its other fields are compared
        // only when the lone cast found something.
        EXPECT_EQ(hits[k].startWeight >= 0.0, hitAlone) << "state " << k;
        if (hitAlone) {
          EXPECT_EQ(hits[k].face, hit.face) << "state " << k;
          EXPECT_EQ(hits[k].startWeight, hit.startWeight) << "state " << k;
          EXPECT_EQ(hits[k].barycentric, hit.barycentric) << "state " << k;
        }
        EXPECT_EQ(batched[k].BestHitParameter, alone[k].BestHitParameter) << "state " << k;
        ASSERT_EQ(batched[k].TransparentHits.size(), alone[k].TransparentHits.size()) << "state " << k;
        for (size_t l = 0; l < alone[k].TransparentHits.size(); ++l) {
          // Compared by position, so the layers must also be recorded in the same order.
          EXPECT_EQ(batched[k].TransparentHits[l].Face, alone[k].TransparentHits[l].Face);
          EXPECT_EQ(batched[k].TransparentHits[l].Parameter, alone[k].TransparentHits[l].Parameter);
        }
        layers += uint32_t(alone[k].TransparentHits.size());
      }
      EXPECT_EQ(found, expectedFound);
      // With 37 states this asks for at least 10 hits, and the next check for at least one miss,
      // so both outcomes are really compared.
      EXPECT_GT(found, kStates / 4);
      EXPECT_LT(found, kStates);
      if (seeThrough) {
        EXPECT_GT(layers, 0u);
      }
    }
  }
}
