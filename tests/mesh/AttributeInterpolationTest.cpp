/*
 * Checks how a mesh takes over another mesh's attributes through per-corner weights. Each target
 * wedge names a source face and three weights for its corners: wedge data comes out as the
 * weighted sum, face data is copied, and vertex data is blended over the source face's vertices.
 * Source() builds the two-face mesh the tests read from, and Target() a bare mesh that receives
 * the result. Tests that look at messages empty the shared log first, or lines from earlier calls
 * would be matched too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestMeshes.h"
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec2f = MeshvaneVector2<float>;

namespace {

// Matches may overlap, because the search resumes one character after each hit: "aa" is found
// twice in "aaa".
size_t CountOccurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Two source faces: (0, 1, 2) and (1, 3, 2), with distinct attributes on every wedge.
MeshvaneMesh Source() {
  MeshvaneMesh source;
  source = meshtest::MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)}, {0, 1, 2, 1, 3, 2});
  source.WedgeNormals = {Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1), Vec3f(1, 1, 0), Vec3f(0, 1, 1), Vec3f(1, 0, 1)};
  // Values grow with the wedge number so that blends can be worked out by hand: half of wedge 0
  // plus half of wedge 1 gives (0.5, 5). Writing by index needs arrays that already hold six
  // entries, which MakeMesh has to provide.
  for (uint32_t w = 0; w < 6; ++w) {
    source.WedgeTexCoords[0][w] = Vec2f(float(w), float(10 * w));
    source.WedgeTangents[w] = Vec3f(float(w), 0, 0);
  }
  // Channels 1 and 2 are skipped, so the result has to keep channel 3 in its own slot and leave
  // the gap empty.
  source.WedgeTexCoords[3] = source.WedgeTexCoords[0];
  source.WedgeColors[1].assign(6, MeshvaneColorRGBA<float>(0, 0, 0, 1));
  source.WedgeColors[1][1] = MeshvaneColorRGBA<float>(1, 1, 1, 1);
  // The materials differ while the smoothing groups agree, so a target face that mixes both source
  // faces conflicts in its material only.
  source.FaceMaterialIndices = {3, 5};
  source.FaceSmoothingGroups = {1, 1};
  source.VertexOptimizerWeights = {0.0f, 1.0f, 2.0f, 3.0f};
  return source;
}

// A target of n wedges, each its own vertex.
MeshvaneMesh Target(size_t wedgeCount) {
  MeshvaneMesh target;
  target.VertexPositions.assign(wedgeCount, Vec3f(0, 0, 0));
  target.WedgeIndices.resize(wedgeCount);
  // With wedge w on vertex w, a per-vertex result can be looked up by wedge number.
  for (uint32_t w = 0; w < wedgeCount; ++w) target.WedgeIndices[w] = w;
  return target;
}

}  // namespace

TEST(AttributeInterpolationTest, WedgeAttributesBlendAndFaceAttributesCopy) {
  const MeshvaneMesh source = Source();
  MeshvaneMesh target = Target(6);
  target.WedgeColors[2].assign(6, MeshvaneColorRGBA<float>(9, 9, 9, 9));  // the source has none: emptied
  const std::vector<Vec3f> weights = {Vec3f(1, 0, 0), Vec3f(0.5f, 0.5f, 0), Vec3f(0, 0, 1),
                                      Vec3f(1, 0, 0), Vec3f(0.25f, 0.25f, 0.5f), Vec3f(0, 1, 0)};
  ASSERT_TRUE(target.InterpolateAttributes(&source, weights, {0, 0, 0, 1, 1, 1}, {}));

  EXPECT_EQ(target.FaceMaterialIndices, (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(target.FaceSmoothingGroups, (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(target.FaceSubMeshIndices.empty());
  ASSERT_EQ(target.WedgeNormals.size(), 6u);
  EXPECT_EQ(target.WedgeNormals[0], Vec3f(1, 0, 0));
  EXPECT_EQ(target.WedgeNormals[1], Vec3f(0.5f, 0.5f, 0));  // blended, not normalised
  // Wedge 4 lies in source face 1, whose wedges are 3, 4 and 5: 0.25 * (1, 1, 0) + 0.25 * (0, 1,
  // 1) + 0.5 * (1, 0, 1).
  EXPECT_EQ(target.WedgeNormals[4], Vec3f(0.75f, 0.5f, 0.75f));
  EXPECT_EQ(target.WedgeTexCoords[0][1], Vec2f(0.5f, 5.0f));
  EXPECT_EQ(target.WedgeTexCoords[3][4], Vec2f(0.25f * 3 + 0.25f * 4 + 0.5f * 5, 10 * (0.25f * 3 + 0.25f * 4 + 0.5f * 5)));
  EXPECT_TRUE(target.WedgeTexCoords[1].empty());
  EXPECT_EQ(target.WedgeColors[1][1], MeshvaneColorRGBA<float>(0.5f, 0.5f, 0.5f, 1));
  EXPECT_TRUE(target.WedgeColors[2].empty());
  EXPECT_EQ(target.WedgeTangents[2], Vec3f(2, 0, 0));
  EXPECT_TRUE(target.WedgeBinormals.size() == 6u);
  // Vertex weights blend over the source face's vertices (face 1 is vertices 1, 3, 2).
  ASSERT_EQ(target.VertexOptimizerWeights.size(), 6u);
  EXPECT_EQ(target.VertexOptimizerWeights[1], 0.5f);
  EXPECT_EQ(target.VertexOptimizerWeights[4], 0.25f * 1 + 0.25f * 3 + 0.5f * 2);
  EXPECT_TRUE(target.IsValid());
}

TEST(AttributeInterpolationTest, FirstWedgeOfAVertexDecidesAndUnreachedVerticesKeepTheirWeight) {
  const MeshvaneMesh source = Source();
  MeshvaneMesh target;
  target.VertexPositions.assign(4, Vec3f(0, 0, 0));
  target.WedgeIndices = {0, 1, 0};
  target.VertexOptimizerWeights = {7.0f, 7.0f};  // vertex 2 and 3 are added as 0; 3 is never reached
  // Wedges 0 and 2 share vertex 0. Wedge 0 picks source vertex 2 with weight 2, while wedge 2
  // would pick source vertex 0 with weight 0, so the expected 2 shows that the later wedge does
  // not overwrite.
  ASSERT_TRUE(target.InterpolateAttributes(&source, {Vec3f(0, 0, 1), Vec3f(0, 1, 0), Vec3f(1, 0, 0)}, {0, 0, 0}, {}));
  EXPECT_EQ(target.VertexOptimizerWeights, (std::vector<float>{2.0f, 1.0f, 0.0f, 0.0f}));
}

TEST(AttributeInterpolationTest, FacesMixingSourceFacesKeepTheFirstValueAndLog) {
  ClearLogLines();
  const MeshvaneMesh source = Source();
  MeshvaneMesh target = Target(6);
  ASSERT_TRUE(target.InterpolateAttributes(&source, std::vector<Vec3f>(6, Vec3f(1, 0, 0)), {0, 1, 1, 1, 1, 1}, {}));
  EXPECT_EQ(target.FaceMaterialIndices, (std::vector<int32_t>{3, 5}));
  // Face 0 starts with material 3, then two of its wedges bring material 5: the first value stays,
  // and one line is logged rather than one per wedge.
  EXPECT_EQ(CountOccurrences(JoinLogLines(), "Unable to properly calculate the face attribute."), 1u);
}

TEST(AttributeInterpolationTest, WrongInputLengthsChangeNothing) {
  const MeshvaneMesh source = Source();
  MeshvaneMesh target = Target(3);
  target.FaceMaterialIndices = {42};
  struct Case {
    size_t weightCount, faceCount;
    const char* message;
  };
  // The first case has both lengths wrong and expects the message about the weights; the second
  // has three correct weights and one face index too many.
  const Case cases[] = {{2, 2, "Invalid wedgeAttributeWeights size."}, {3, 4, "Invalid wedgeOriginalFaceIndices size."}};
  for (const Case& c : cases) {
    ClearLogLines();
    EXPECT_FALSE(target.InterpolateAttributes(&source, std::vector<Vec3f>(c.weightCount, Vec3f(1, 0, 0)),
                                              std::vector<uint32_t>(c.faceCount, 0), {}));
    EXPECT_NE(JoinLogLines().find(c.message), std::string::npos);
    EXPECT_EQ(target.FaceMaterialIndices, std::vector<int32_t>{42});
  }
}

TEST(AttributeInterpolationTest, SkinWeightsKeepTheDominantJoints) {
  MeshvaneMesh source = Source();
  source.SkinnedVertexData.Resize(4, 2);
  // Index -1 with weight 0 fills an unused slot. Joint 2 sits on source vertices 0 and 2, so its
  // shares have to be added up before the largest are chosen.
  const MeshvaneJointWeight rows[4][2] = {
      {{2, 0.75f}, {5, 0.25f}},
      {{7, 1.0f}, {-1, 0.0f}},
      {{2, 0.5f}, {-1, 0.0f}},
      {{9, 1.0f}, {-1, 0.0f}},
  };
  for (uint32_t v = 0; v < 4; ++v) source.SkinnedVertexData.SetVertexWeights(rows[v], v);

  MeshvaneMesh target = Target(3);
  target.VertexPositions.push_back(Vec3f(0, 0, 0));  // a vertex no wedge reaches
  ASSERT_TRUE(target.InterpolateAttributes(&source, {Vec3f(0.5f, 0.25f, 0.25f), Vec3f(0, 1, 0), Vec3f(0, 0, 1)},
                                           {0, 0, 0}, {}));
  ASSERT_EQ(target.SkinnedVertexData.GetVertexCount(), 4u);
  ASSERT_EQ(target.SkinnedVertexData.GetInfluencesPerVertex(), 2u);
  // Vertex 0: joint 2 sums 0.375 + 0.125, joint 7 0.25, joint 5 0.125. The two largest survive,
  // largest first, and are normalised: 2 -> 0.5 / 0.75, 7 -> 0.25 / 0.75; joint 5 is dropped.
  const MeshvaneJointWeight* v0 = target.SkinnedVertexData.GetVertexWeights(0);
  EXPECT_EQ(v0[0].JointIndex, 2);
  EXPECT_FLOAT_EQ(v0[0].Weight, 2.0f / 3.0f);
  EXPECT_EQ(v0[1].JointIndex, 7);
  EXPECT_FLOAT_EQ(v0[1].Weight, 1.0f / 3.0f);
  // Vertex 1 is source vertex 1 alone.
  const MeshvaneJointWeight* v1 = target.SkinnedVertexData.GetVertexWeights(1);
  EXPECT_EQ(v1[0].JointIndex, 7);
  EXPECT_EQ(v1[0].Weight, 1.0f);
  EXPECT_EQ(v1[1].JointIndex, -1);
  const MeshvaneJointWeight* v3 = target.SkinnedVertexData.GetVertexWeights(3);
  // No wedge gives vertex 3 a value, yet it has a row, filled like an unused slot.
  EXPECT_EQ(v3[0].JointIndex, -1);
  EXPECT_EQ(v3[0].Weight, 0.0f);

  // A source without skin weights empties the target's.
  const MeshvaneMesh unskinned = Source();
  ASSERT_TRUE(target.InterpolateAttributes(&unskinned, {Vec3f(1, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 0)}, {0, 0, 0}, {}));
  EXPECT_FALSE(target.SkinnedVertexData.IsInitialized());
  EXPECT_EQ(target.SkinnedVertexData.GetInfluencesPerVertex(), 0u);
}

TEST(AttributeInterpolationTest, ProgressRunsThroughTheStagesInTenths) {
  const MeshvaneMesh source = Source();
  MeshvaneMesh target = Target(6);
  std::vector<float> reports;
  ASSERT_TRUE(target.InterpolateAttributes(&source, std::vector<Vec3f>(6, Vec3f(1, 0, 0)), {0, 0, 0, 1, 1, 1},
                                           [&](float p) { reports.push_back(p); }));
  // Materials and smoothing groups (2 faces each), tangents, binormals, normals (6 wedges each),
  // then the optimizer weights (6 wedges, reported before each one). Sub-meshes, colours,
  // texture coordinates and skin weights report nothing.
  ASSERT_EQ(reports.size(), 2u + 2u + 18u + 6u);
  // Two faces split the first tenth into steps of 0.05, and the fourth report ends the second
  // tenth. The next one already lies past 0.3, so a stage without reports still uses up its tenth.
  EXPECT_FLOAT_EQ(reports[0], 0.05f);
  EXPECT_FLOAT_EQ(reports[3], 0.2f);
  EXPECT_FLOAT_EQ(reports[4], 0.3f + 0.1f / 6);
  EXPECT_FLOAT_EQ(reports[21], 0.6f);
  EXPECT_FLOAT_EQ(reports[22], 0.8f);
  // These reports come before each wedge, so the last stands at 5/6 of its tenth and the callback
  // never receives 1.
  EXPECT_FLOAT_EQ(reports.back(), 0.8f + 0.1f * 5 / 6);
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
}
