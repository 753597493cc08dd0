/*
 * Checks how TransferAttributesFromSource projects vertex positions and wedge normals from one
 * mesh onto another. The tests build flat grids at known heights, so the expected results can be
 * worked out by hand. The call returns whether both meshes were usable, edits the target in place
 * and can report the wedges it wrote through an optional list. Expected values for untouched data
 * come from building the same target again, since the call has already changed the first one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "TestMeshes.h"
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;

namespace {

// The shared baseline reaches one unit in ten steps, so a target at height 0.1 is within range and
// one at height 5 is not. The default dot bound of -1 is the lowest value two unit normals can
// give, so tests that leave it out are not about rejecting normals.
TransferAttributesSettings Settings(bool positions, bool normals, float minimumNormalDot = -1.0f) {
  TransferAttributesSettings settings;
  settings.MaximumSearchDistance = 1.0f;
  settings.SearchStepCount = 10;
  settings.TransferPositions = positions;
  settings.TransferNormals = normals;
  settings.MinimumNormalDot = minimumNormalDot;
  return settings;
}

// A grid of cells x cells quads spanning [minimum, maximum]^2 at a height, facing +z.
MeshvaneMesh Plane(uint32_t cells, float minimum, float maximum, float height) {
  // The grid starts with one unit per cell from the origin, so scaling by the cell size and
  // shifting by the minimum spans the range. For the target, 3 cells over [-1, 1] give a scale of
  // 2/3, and grid x = 3 lands on -1 + 3 * 2/3 = 1. Normals stay valid because the plane is only
  // stretched within itself and lifted.
  MeshvaneMesh mesh = meshtest::MakeGrid(cells);
  const float scale = (maximum - minimum) / float(cells);
  for (Vec3f& p : mesh.VertexPositions) p = Vec3f(minimum + p.x * scale, minimum + p.y * scale, height);
  return mesh;
}

// A source plane z = 0 over [-2, 2]^2 and a smaller target plane over [-1, 1]^2 above or below it.
MeshvaneMesh SourcePlane() { return Plane(4, -2.0f, 2.0f, 0.0f); }
MeshvaneMesh TargetPlane(float height) { return Plane(3, -1.0f, 1.0f, height); }

}  // namespace

TEST(AttributeTransferTest, IdenticalTargetDoesNotMove) {
  MeshvaneMesh source = SourcePlane();
  MeshvaneMesh target = SourcePlane();
  // The stale entry proves that a successful call clears the list even when it transfers nothing.
  std::vector<uint32_t> transferred = {123};
  ASSERT_TRUE(target.TransferAttributesFromSource(&source, Settings(true, false), &transferred));
  EXPECT_TRUE(transferred.empty());
  EXPECT_EQ(target.VertexPositions, source.VertexPositions);
}

TEST(AttributeTransferTest, TargetAboveMovesOntoTheSourceOrPartWayWhenItFacesAway) {
  struct Case {
    bool sourceFacesAway;
    float expectedHeight;
  };
  // Facing away: k = 0.25 * -1 + 1 = 0.75 of the way down.
  for (const Case& c : {Case{false, 0.0f}, Case{true, 0.025f}}) {
    MeshvaneMesh source = SourcePlane();
    if (c.sourceFacesAway) source.SetFrontFaceWindingOrder(0);
    MeshvaneMesh target = TargetPlane(0.1f);
    const std::vector<Vec3f> before = target.VertexPositions;
    std::vector<uint32_t> transferred;
    ASSERT_TRUE(target.TransferAttributesFromSource(&source, Settings(true, false), &transferred));
    // The list holds wedges, not vertices, so a vertex shared by several faces counts once per
    // corner.
    EXPECT_EQ(transferred.size(), target.WedgeIndices.size());
    for (size_t v = 0; v < before.size(); ++v) {
      // From 0.1, a full move ends at 0, while three quarters of the way ends at 0.1 - 0.075 =
      // 0.025. x and y must hold because the nearest source point lies straight below.
      EXPECT_NEAR(target.VertexPositions[v].z, c.expectedHeight, 1e-6);
      EXPECT_NEAR(target.VertexPositions[v].x, before[v].x, 1e-6);
      EXPECT_NEAR(target.VertexPositions[v].y, before[v].y, 1e-6);
    }
    EXPECT_EQ(target.WedgeNormals, TargetPlane(0.1f).WedgeNormals);  // normals were not asked for
  }
}

// A vertex within 1e-5 of the source's diagonal already lies on it; one further away moves onto
// it. The same in every unit.
TEST(AttributeTransferTest, VertexOnTheSourceStaysAndOneJustAboveMovesAtEveryScale) {
  // The source's diagonal is 4 sqrt(2), so the limit is about 5.7e-5.
  const struct {
    float height;
    bool moves;
  } cases[] = {{1e-3f, true}, {2e-4f, true}, {2e-5f, false}, {0.0f, false}};
  // Powers of two change only the exponent of these floats, so scaling adds no rounding and the
  // heights below can be compared exactly.
  for (const float scale : {0x1p-12f, 1.0f, 0x1p12f}) {
    for (const auto& c : cases) {
      MeshvaneMesh source = SourcePlane();
      MeshvaneMesh target = TargetPlane(c.height);
      for (Vec3f& p : source.VertexPositions) p = p * scale;
      for (Vec3f& p : target.VertexPositions) p = p * scale;
      TransferAttributesSettings settings = Settings(true, false);
      // The search distance is an absolute length and has to grow with the meshes. At scale 4096
      // the height 1e-3 becomes about 4.1, which a distance of 1 would no longer reach.
      settings.MaximumSearchDistance *= scale;
      std::vector<uint32_t> transferred;
      ASSERT_TRUE(target.TransferAttributesFromSource(&source, settings, &transferred));
      EXPECT_EQ(transferred.size(), c.moves ? target.WedgeIndices.size() : 0u) << scale << " " << c.height;
      const float expected = c.moves ? 0.0f : c.height * scale;
      for (const Vec3f& p : target.VertexPositions) EXPECT_EQ(p.z, expected) << scale << " " << c.height;
    }
  }
}

TEST(AttributeTransferTest, NormalsComeFromTheSourceWhenTheyFaceTheTarget) {
  struct Case {
    Vec3f sourceNormal;
    float minimumNormalDot;
    bool written;
  };
  // The bound is held against the dot product with the target's +z normal: (0, 0.6, 0.8) gives 0.8
  // and passes 0.5, (1, 0, 0) gives 0 and fails 0.9, and (0, 0, -1) gives -1, still above -2.
  const Case cases[] = {
      {Vec3f(0, 0.6f, 0.8f), 0.5f, true},
      {Vec3f(0, 1.2f, 1.6f), 0.5f, true},      // written normalised
      {Vec3f(1, 0, 0), 0.9f, false},           // perpendicular to the target faces
      {Vec3f(0, 0, -1), -2.0f, true},          // any direction passes a low enough bound
  };
  for (const Case& c : cases) {
    MeshvaneMesh source = SourcePlane();
    source.WedgeNormals.assign(source.WedgeIndices.size(), c.sourceNormal);
    MeshvaneMesh target = TargetPlane(0.1f);
    std::vector<uint32_t> transferred;
    ASSERT_TRUE(target.TransferAttributesFromSource(&source, Settings(false, true, c.minimumNormalDot), &transferred));
    // A rejected normal leaves the target's own +z in place. Normalizing turns (0, 1.2, 1.6), of
    // length 2, into (0, 0.6, 0.8).
    Vec3f expected = c.written ? c.sourceNormal : Vec3f(0, 0, 1);
    expected.Normalize();
    for (const Vec3f& n : target.WedgeNormals) {
      EXPECT_NEAR(n.x, expected.x, 1e-6);
      EXPECT_NEAR(n.y, expected.y, 1e-6);
      EXPECT_NEAR(n.z, expected.z, 1e-6);
    }
    EXPECT_EQ(transferred.size(), c.written ? target.WedgeIndices.size() : 0u);
    EXPECT_EQ(target.VertexPositions, TargetPlane(0.1f).VertexPositions);
  }
}

TEST(AttributeTransferTest, SharedVertexTakesTheCandidateWithTheSmallestWeight) {
  // Vertex 0 at height 0.1 belongs to a face facing up (facing 1, weight 0.01) and to one facing
  // down (facing -1, weight 0.75 * 0.01): the second wins and moves it 0.75 of the way.
  MeshvaneMesh source = SourcePlane();
  MeshvaneMesh target;
  target = meshtest::MakeMesh({Vec3f(0, 0, 0.1f), Vec3f(0.5f, 0, 0.1f), Vec3f(0, 0.5f, 0.1f), Vec3f(-0.5f, 0, 0.1f)},
                   {0, 1, 2, 0, 3, 2});
  // The list of transferred wedges is optional, so null is accepted.
  ASSERT_TRUE(target.TransferAttributesFromSource(&source, Settings(true, false), nullptr));
  EXPECT_NEAR(target.VertexPositions[0].z, 0.025f, 1e-6);
  // Vertices 1 and 3 each belong to one face only, so they show the two candidates separately: 1
  // takes the full move of the upward face, 3 the partial move of the downward one.
  EXPECT_NEAR(target.VertexPositions[1].z, 0.0f, 1e-6);
  EXPECT_NEAR(target.VertexPositions[3].z, 0.025f, 1e-6);
}

TEST(AttributeTransferTest, SearchIsBoundedByTheDistanceUnlessThereAreNoSteps) {
  MeshvaneMesh source = SourcePlane();
  MeshvaneMesh far = TargetPlane(5.0f);
  TransferAttributesSettings settings = Settings(true, true);
  std::vector<uint32_t> transferred;
  ASSERT_TRUE(far.TransferAttributesFromSource(&source, settings, &transferred));
  EXPECT_TRUE(transferred.empty());
  EXPECT_EQ(far.VertexPositions, TargetPlane(5.0f).VertexPositions);

  // No steps: one search with an unbounded radius.
  settings.SearchStepCount = 0;
  // The same mesh can be used again because the bounded search left it unchanged. The maximum
  // distance is still 1, yet the plane 5 units away is now found.
  ASSERT_TRUE(far.TransferAttributesFromSource(&source, settings, &transferred));
  EXPECT_EQ(transferred.size(), far.WedgeIndices.size());
  for (const Vec3f& p : far.VertexPositions) EXPECT_NEAR(p.z, 0.0f, 1e-6);
}

TEST(AttributeTransferTest, DegenerateTargetFaceIsLoggedAndSkipped) {
  MeshvaneMesh source = SourcePlane();
  MeshvaneMesh target;
  // The second face names vertex 3 twice, so it has no area and no normal to compare with.
  target = meshtest::MakeMesh({Vec3f(0, 0, 0.1f), Vec3f(0.5f, 0, 0.1f), Vec3f(0, 0.5f, 0.1f), Vec3f(1, 1, 0.1f)},
                   {0, 1, 2, 3, 3, 1});
  // Lines logged earlier could otherwise satisfy the search for the message.
  ClearLogLines();
  std::vector<uint32_t> transferred;
  ASSERT_TRUE(target.TransferAttributesFromSource(&source, Settings(false, true), &transferred));
  EXPECT_NE(JoinLogLines().find("TransferAttributesFromSource: Degenerate face=1"), std::string::npos);
  // Only the corners of face 0 are listed; wedges 3 to 5 belong to the skipped face, which does
  // not make the call fail.
  EXPECT_EQ(transferred, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(AttributeTransferTest, InvalidOrEmptySource) {
  MeshvaneMesh target = TargetPlane(0.1f);
  MeshvaneMesh broken = SourcePlane();
  // One normal fewer than there are wedges makes the mesh invalid. It is rejected both as source
  // and as target, and the failed call leaves the caller's list as it was.
  broken.WedgeNormals.pop_back();
  std::vector<uint32_t> transferred = {7};
  EXPECT_FALSE(target.TransferAttributesFromSource(&broken, Settings(true, true), &transferred));
  EXPECT_EQ(transferred, std::vector<uint32_t>{7});
  EXPECT_FALSE(broken.TransferAttributesFromSource(&target, Settings(true, true), &transferred));

  // A valid source without triangles offers nothing within any distance.
  MeshvaneMesh empty;
  ASSERT_TRUE(target.TransferAttributesFromSource(&empty, Settings(true, true), &transferred));
  EXPECT_TRUE(transferred.empty());
  EXPECT_EQ(target.VertexPositions, TargetPlane(0.1f).VertexPositions);
}
