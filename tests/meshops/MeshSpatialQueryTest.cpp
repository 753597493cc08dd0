/*
 * Checks a bounding-box tree over triangles in two ways: on small meshes whose splits, hits and
 * weights can be worked out by hand, and on seeded random meshes against a plain loop over the
 * faces. A tree points at its mesh, so a test fills the mesh, then calls Build, then queries. For
 * the comparisons one QueryCase goes to both AskTree and AskBruteForce, and the two QueryAnswer
 * values must agree exactly. Callback results differ by query: true continues a sphere walk but
 * ends a box walk, and for a segment it accepts the hit. Outputs often start at a marker such as
 * 99, which shows whether a miss left them alone.
 */
#include "meshops/MeshSpatialQuery.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestMeshes.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

namespace {

// A small triangle whose box centre is exactly (x, y, z) for coordinates in eighths.
void AddTriangleAt(std::vector<Vec3f>& corners, float x, float y, float z) {
  // The box reaches 0.125 to both sides on x and y and has no thickness on z. An eighth is a power
  // of two, so these sums do not round for small coordinates and the centre comes out exact.
  corners.push_back(Vec3f(x - 0.125f, y - 0.125f, z));
  corners.push_back(Vec3f(x + 0.125f, y - 0.125f, z));
  corners.push_back(Vec3f(x, y + 0.125f, z));
}

// count small triangles with box centres (spacing * i, 0, 0).
MeshvaneMesh TrianglesAlongX(uint32_t count, float spacing) {
  std::vector<Vec3f> corners;
  // Face i is the i-th triangle added, so face numbers rise with x. Tests use this to predict
  // which faces fall on which side of a split.
  for (uint32_t i = 0; i < count; ++i) AddTriangleAt(corners, float(i) * spacing, 0, 0);
  return meshtest::MakeSoup(corners);
}

// Takes a copy, so the caller's list keeps its order. Used where the order in which the tree holds
// or meets faces is not part of the expectation.
std::vector<uint32_t> Sorted(std::vector<uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Walks a node before its children and adds to both outputs without clearing them, so the caller
// must start with an empty list and a count of zero.
void CollectFaces(const AABBTreeNode& node, std::vector<uint32_t>& faces, uint32_t& nodeCount) {
  ++nodeCount;
  faces.insert(faces.end(), node.faces.begin(), node.faces.end());
  for (const AABBTreeNode& child : node.children) CollectFaces(child, faces, nodeCount);
}

// k is the corner within the face, 0 to 2. Widening float to double is exact, so later comparisons
// work on the very positions the mesh holds.
Vec3d Corner(const MeshvaneMesh& mesh, uint32_t face, int k) {
  const Vec3f& p = mesh.VertexPositions[mesh.WedgeIndices[3 * face + k]];
  return Vec3d(p.x, p.y, p.z);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Building
// ------------------------------------------------------------------------------------------------

TEST(MeshSpatialQueryTest, Build_LeafSizesAndMeanSplit) {
  struct Case {
    uint32_t faceCount;
    bool singleLeaf;
  };
  // Ten faces still fit in one leaf, while the eleven further down are split. Together the cases
  // pin the leaf limit from both sides.
  for (const Case& c : {Case{1, true}, Case{10, true}}) {
    MeshvaneMesh mesh = TrianglesAlongX(c.faceCount, 1.0f);
    MeshSpatialQuery tree(&mesh);
    tree.Build();
    EXPECT_TRUE(tree.GetRoot().children.empty());
    EXPECT_EQ(tree.GetRoot().faces.size(), c.faceCount);
  }

  // Eleven centres on x = 0 .. 10: split at the mean, 5, with six faces in front.
  MeshvaneMesh mesh = TrianglesAlongX(11, 1.0f);
  MeshSpatialQuery tree(&mesh);
  tree.Build();
  const AABBTreeNode& root = tree.GetRoot();
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_TRUE(root.faces.empty());
  // The mean is 55 / 11 = 5, which is exactly the centre of face 5. A centre on the split plane
  // goes to the front child, hence six faces here and five behind.
  EXPECT_EQ(Sorted(root.children[0].faces), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Sorted(root.children[1].faces), (std::vector<uint32_t>{6, 7, 8, 9, 10}));
  // Boxes enclose the corners, not the centres: the first triangle reaches 0 - 0.125 and the last
  // one 10 + 0.125.
  EXPECT_EQ(root.box.min.x, -0.125);
  EXPECT_EQ(root.box.max.x, 10.125);
  EXPECT_DOUBLE_EQ(tree.GetCentre().y, 0.0);
  // The radius is half the diagonal of the bounds, here from half extents of 5.125, 0.125 and 0.
  const Vec3d h = (tree.GetBounds().max - tree.GetBounds().min) * 0.5;
  EXPECT_DOUBLE_EQ(tree.GetRadius(), std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z));
}

TEST(MeshSpatialQueryTest, Build_SameCentreStopsAtOneLeaf) {
  MeshvaneMesh mesh;
  std::vector<Vec3f> corners;
  // A thousand faces are far above the leaf limit, but equal centres cannot be separated by any
  // plane. The build has to stop with one large leaf instead of splitting without progress.
  for (uint32_t i = 0; i < 1000; ++i) AddTriangleAt(corners, 1.0f, 2.0f, 3.0f);
  mesh = meshtest::MakeSoup(corners);
  MeshSpatialQuery tree(&mesh);
  tree.Build();
  EXPECT_TRUE(tree.GetRoot().children.empty());
  EXPECT_EQ(tree.GetRoot().faces.size(), 1000u);
}

TEST(MeshSpatialQueryTest, Build_EqualExtentsPreferTheEarlierAxis) {
  // Centres spread equally on (x, y) and on (x, z): both split on x.
  for (int other : {1, 2}) {
    MeshvaneMesh mesh;
    std::vector<Vec3f> corners;
    // On the second axis the centre runs backwards as 11 - i. Both extents are then 11, yet the
    // two axes would put opposite halves in front, so the result reveals which axis was chosen.
    for (uint32_t i = 0; i < 12; ++i) {
      const float t = float(i);
      AddTriangleAt(corners, t, other == 1 ? 11.0f - t : 0.0f, other == 2 ? 11.0f - t : 0.0f);
    }
    mesh = meshtest::MakeSoup(corners);
    MeshSpatialQuery tree(&mesh);
    tree.Build();
    ASSERT_EQ(tree.GetRoot().children.size(), 2u);
    // Split on x at the mean 5.5: faces 0..5 in front (on y or z they would be 6..11).
    EXPECT_EQ(Sorted(tree.GetRoot().children[0].faces), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5})) << other;
  }
}

TEST(MeshSpatialQueryTest, Build_EveryFaceInExactlyOneLeafAndBoxesNest) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeRandomSoup(5000, 10.0f, 0.5f, 7);
  MeshSpatialQuery tree(&mesh);
  tree.Build();
  std::vector<uint32_t> faces;
  uint32_t nodeCount = 0;
  CollectFaces(tree.GetRoot(), faces, nodeCount);
  std::vector<uint32_t> expected(5000);
  for (uint32_t i = 0; i < 5000; ++i) expected[i] = i;
  // Comparing the sorted list with 0 to 4999 catches a missing face as well as one stored in two
  // leaves.
  EXPECT_EQ(Sorted(faces), expected);

  // Every face lies inside the box of each node on its path.
  const std::function<void(const AABBTreeNode&)> check = [&](const AABBTreeNode& node) {
    // ASSERT macros return from the function they stand in, so this lambda must return void, and a
    // failure leaves only the current call. It is held in a std::function so that it can call
    // itself.
    for (uint32_t f : node.faces) {
      for (int k = 0; k < 3; ++k) {
        const Vec3d c = Corner(mesh, f, k);
        // The bounds are inclusive and have no tolerance: a corner may lie on a box face, but the
        // smallest step outside it fails.
        for (size_t a = 0; a < 3; ++a) {
          ASSERT_GE(c[a], node.box.min[a]);
          ASSERT_LE(c[a], node.box.max[a]);
        }
      }
    }
    for (const AABBTreeNode& child : node.children) {
      for (size_t a = 0; a < 3; ++a) {
        ASSERT_GE(child.box.min[a], node.box.min[a]);
        ASSERT_LE(child.box.max[a], node.box.max[a]);
      }
      check(child);
    }
  };
  check(tree.GetRoot());
}

// Compares the face lists in stored order and the boxes bit by value, without tolerance. The child
// counts are compared before the recursion, which indexes both lists with one counter.
bool SameNodes(const AABBTreeNode& a, const AABBTreeNode& b) {
  if (a.faces != b.faces || a.children.size() != b.children.size() || a.box.min != b.box.min || a.box.max != b.box.max) {
    return false;
  }
  for (size_t k = 0; k < a.children.size(); ++k)
    if (!SameNodes(a.children[k], b.children[k])) return false;
  return true;
}

TEST(MeshSpatialQueryTest, Build_LargeSubtreesBuiltInParallelGiveTheSameTree) {
  const MeshvaneMesh mesh = meshtest::MakeRandomSoup(60000, 50.0f, 1.0f, 29);
  MeshSpatialQuery one(&mesh), many(&mesh);
  // An arena of one keeps the build on a single thread, the other allows up to sixteen. The order
  // in which subtrees finish must not show in the tree.
  tbb::task_arena(1).execute([&] { one.Build(); });
  tbb::task_arena(16).execute([&] { many.Build(); });
  EXPECT_TRUE(SameNodes(one.GetRoot(), many.GetRoot()));
  EXPECT_EQ(one.GetBounds().min, many.GetBounds().min);
  EXPECT_EQ(one.GetBounds().max, many.GetBounds().max);
  std::vector<uint32_t> faces;
  uint32_t nodes = 0;
  CollectFaces(many.GetRoot(), faces, nodes);
  EXPECT_EQ(Sorted(faces).size(), 60000u);
  // With up to ten faces in a leaf, 60000 faces need about 6000 leaves, and splitting in two then
  // gives about 12000 nodes. The bound of 8000 shows a deep tree without fixing its exact shape.
  EXPECT_GT(nodes, 8000u);
}

TEST(MeshSpatialQueryTest, Build_WithoutTrianglesIsAFatalError) {
  MeshvaneMesh mesh;
  MeshSpatialQuery tree(&mesh);
  try {
    // The fatal error arrives as a thrown pointer, so it has to be caught as a pointer; a handler
    // for a reference to std::runtime_error would not match.
    tree.Build();
    FAIL() << "no fatal error";
  } catch (std::runtime_error* error) {
    // The message must contain the text of the failed condition, so rewording that condition in
    // the build also breaks this test.
    EXPECT_NE(std::string(error->what()).find("boxCount >= 1 && boxes && boxesPerLeaf > 0"), std::string::npos);
    // The handler owns the thrown object and has to delete it.
    delete error;
  }
  try {
    // Allocating through the mesh builds the tree as well, so an empty mesh ends in the same kind
    // of error here.
    mesh.AllocSpatialQuery();
    FAIL() << "no fatal error";
  } catch (std::runtime_error* error) {
    delete error;
  }
}

// ------------------------------------------------------------------------------------------------
// Segments
// ------------------------------------------------------------------------------------------------

class SingleTriangleTest : public ::testing::Test {
 protected:
  // The tree already holds the address of the mesh at this point, but Build needs triangles, so
  // the mesh must be filled first. GoogleTest makes a new fixture for each test.
  void SetUp() override {
    mesh = meshtest::MakeSoup({Vec3f(-1, -1, 0), Vec3f(1, -1, 0), Vec3f(0, 1, 0)});
    tree.Build();
  }
  MeshvaneMesh mesh;
  // Declared after the mesh because members are constructed in order of declaration and destroyed
  // in reverse, so the mesh outlives the tree that points to it.
  MeshSpatialQuery tree{&mesh};
};

TEST_F(SingleTriangleTest, IntersectSegment_ThroughTheTriangle) {
  uint32_t face = 99;
  double startWeight = 0, endWeight = 0;
  Vec3f barycentric;
  // The segment runs from z = -1 to z = 1 and crosses at the middle, so both weights are 0.5. At
  // (0, 0) the corner weights must satisfy w0 = w1 and w2 = w0 + w1, which gives 0.25, 0.25 and
  // 0.5.
  ASSERT_TRUE(tree.IntersectSegment(Vec3f(0, 0, -1), Vec3f(0, 0, 1), face, startWeight, endWeight, barycentric));
  EXPECT_EQ(face, 0u);
  EXPECT_DOUBLE_EQ(startWeight, 0.5);
  EXPECT_DOUBLE_EQ(endWeight, 0.5);
  EXPECT_FLOAT_EQ(barycentric.x, 0.25f);
  EXPECT_FLOAT_EQ(barycentric.y, 0.25f);
  EXPECT_FLOAT_EQ(barycentric.z, 0.5f);
}

TEST_F(SingleTriangleTest, IntersectSegment_EndsCountParallelDoesNot) {
  struct Case {
    Vec3f start, end;
    bool hit;
    // The fraction of the way from start to end at which the hit lies: 0 at the start, 1 at the
    // end. For a miss the test compares just the face, which must keep its marker.
    double endWeight;
  };
  const Case cases[] = {
      {Vec3f(0, 0, -1), Vec3f(0, 0, 0), true, 1.0},     // ends on the triangle
      {Vec3f(0, 0, 0), Vec3f(0, 0, 1), true, 0.0},      // starts on it
      {Vec3f(-2, 0, 0), Vec3f(2, 0, 0), false, -1.0},   // in its plane
      {Vec3f(-2, 0, 0.5f), Vec3f(2, 0, 0.5f), false, -1.0},
      {Vec3f(0, 0, 0.5f), Vec3f(0, 0, 1), false, -1.0},  // stops short
  };
  for (const Case& c : cases) {
    uint32_t face = 99;
    double startWeight = 0, endWeight = 0;
    Vec3f barycentric;
    EXPECT_EQ(tree.IntersectSegment(c.start, c.end, face, startWeight, endWeight, barycentric), c.hit);
    if (c.hit) {
      EXPECT_EQ(face, 0u);
      EXPECT_DOUBLE_EQ(endWeight, c.endWeight);
    } else {
      EXPECT_EQ(face, 99u);
    }
  }
}

TEST_F(SingleTriangleTest, IntersectSegment_ZeroLengthSetsWeightsToMinusOne) {
  uint32_t face = 99;
  double startWeight = 0, endWeight = 0;
  Vec3f barycentric;
  // The point lies on the triangle, but a segment without length has no direction to test along.
  // The call reports a miss and overwrites both weights with -1, while the face keeps its marker.
  EXPECT_FALSE(tree.IntersectSegment(Vec3f(0, 0, 0), Vec3f(0, 0, 0), face, startWeight, endWeight, barycentric));
  EXPECT_EQ(startWeight, -1.0);
  EXPECT_EQ(endWeight, -1.0);
  EXPECT_EQ(face, 99u);
}

TEST_F(SingleTriangleTest, FindSegmentHits_EmptyVisitorTouchesNothing) {
  uint32_t face = 99;
  double startWeight = 7, endWeight = 7;
  Vec3d barycentric(3, 3, 3);
  // This segment would hit the triangle, yet without a visitor no hit can be accepted. The weights
  // keep their 7, unlike the zero-length case, which sets them to -1.
  EXPECT_FALSE(tree.FindSegmentHits(Vec3d(0, 0, -1), Vec3d(0, 0, 1), face, startWeight, endWeight, barycentric,
                                    SegmentHitVisitor(), nullptr));
  EXPECT_EQ(face, 99u);
  EXPECT_EQ(startWeight, 7.0);
  EXPECT_EQ(barycentric.x, 3.0);
}

TEST(MeshSpatialQueryTest, IntersectSegment_CoplanarTiesKeepTheFirstVisited) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeSoup({Vec3f(-1, -1, 0), Vec3f(1, -1, 0), Vec3f(0, 1, 0),  //
                              Vec3f(-2, -1, 0), Vec3f(2, -1, 0), Vec3f(0, 2, 0)});
  MeshSpatialQuery tree(&mesh);
  tree.Build();
  uint32_t face = 99;
  double startWeight, endWeight;
  Vec3f barycentric;
  ASSERT_TRUE(tree.IntersectSegment(Vec3f(0, 0, 1), Vec3f(0, 0, -1), face, startWeight, endWeight, barycentric));
  // Both triangles are hit at the same distance, and a later hit must be strictly nearer to
  // replace the first. The expected face is read from the leaf because the order inside it is the
  // build's choice.
  EXPECT_EQ(face, tree.GetRoot().faces[0]);
}

TEST(MeshSpatialQueryTest, IntersectSegmentFiltered_SkipsRejectedHits) {
  // Three parallel squares at z = 0, 1, 2 (two triangles each); the segment runs down from z = 3.
  MeshvaneMesh mesh;
  std::vector<Vec3f> corners;
  // Faces 0 and 1 lie at z = 0, faces 2 and 3 at z = 1, and faces 4 and 5 at z = 2.
  for (float z : {0.0f, 1.0f, 2.0f}) {
    corners.insert(corners.end(), {Vec3f(-1, -1, z), Vec3f(1, -1, z), Vec3f(1, 1, z)});
    corners.insert(corners.end(), {Vec3f(-1, -1, z), Vec3f(1, 1, z), Vec3f(-1, 1, z)});
  }
  mesh = meshtest::MakeSoup(corners);
  MeshSpatialQuery tree(&mesh);
  tree.Build();

  const SegmentHitFilter skipTopSquare = [](const IMeshvaneMesh*, uint32_t f, double, double, const Vec3f&,
                                            void* user) {
    // The user pointer passed to the query comes back here unchanged, so the filter can count its
    // calls without capturing anything.
    ++*static_cast<int*>(user);
    // Rejects faces 4 and 5, the square that the segment reaches first.
    return f < 4;
  };
  int calls = 0;
  uint32_t face = 99;
  double startWeight, endWeight;
  Vec3f barycentric;
  // The point (0.5, -0.5) is off the shared diagonal, so exactly one triangle of each square is
  // hit, the one with the even number. From z = 3 down to z = -1 the square at z = 1 lies 2 / 4 =
  // 0.5 along.
  ASSERT_TRUE(tree.IntersectSegmentFiltered(Vec3f(0.5f, -0.5f, 3), Vec3f(0.5f, -0.5f, -1), face, startWeight,
                                            endWeight, barycentric, skipTopSquare, &calls));
  EXPECT_EQ(face, 2u);  // the square at z = 1
  EXPECT_DOUBLE_EQ(endWeight, 0.5);
  // The filter sees at least the rejected top face and the accepted one. The exact count depends
  // on the order in which the walk meets the faces.
  EXPECT_GE(calls, 2);

  face = 99;
  startWeight = 5;
  // A null filter is a miss even though this segment crosses the squares, and the outputs keep
  // what they held.
  EXPECT_FALSE(tree.IntersectSegmentFiltered(Vec3f(0, 0, 3), Vec3f(0, 0, -1), face, startWeight, endWeight,
                                             barycentric, nullptr, nullptr));
  EXPECT_EQ(face, 99u);
  EXPECT_EQ(startWeight, 5.0);
}

// ------------------------------------------------------------------------------------------------
// Spheres and boxes
// ------------------------------------------------------------------------------------------------

TEST_F(SingleTriangleTest, QuerySphere_TouchingCountsAndReportsTheDistance) {
  struct Hit {
    int calls = 0;
    double distance = -1;
    Vec3f barycentric;
  } hit;
  const SphereQueryCallback record = [](uint32_t, double distance, const Vec3f& barycentric, void* user) {
    Hit* h = static_cast<Hit*>(user);
    ++h->calls;
    h->distance = distance;
    h->barycentric = barycentric;
    return true;
  };
  // The centre is 2 above the triangle, so a radius of 2 just touches it, and touching counts. The
  // callback receives the distance itself, not its square, which would be 4.
  EXPECT_TRUE(tree.QuerySphere(Vec3f(0, 0, 2), 2.0f, record, &hit));
  EXPECT_EQ(hit.calls, 1);
  EXPECT_DOUBLE_EQ(hit.distance, 2.0);
  EXPECT_FLOAT_EQ(hit.barycentric.x, 0.25f);
  EXPECT_FLOAT_EQ(hit.barycentric.z, 0.5f);
  EXPECT_FALSE(tree.QuerySphere(Vec3f(0, 0, 2), 1.99f, record, &hit));
  // The count is still 1 from the first query, so the miss did not reach the callback.
  EXPECT_EQ(hit.calls, 1);
  // The sphere cuts the triangle, but without a callback the result is false.
  EXPECT_FALSE(tree.QuerySphere(Vec3f(0, 0, 0), 1.0f, nullptr, nullptr));
}

TEST(MeshSpatialQueryTest, QuerySphere_FalseEndsOnlyTheCurrentLeaf) {
  // 40 faces on a line split into several leaves; a callback that always says false.
  MeshvaneMesh mesh = TrianglesAlongX(40, 0.125f);
  MeshSpatialQuery tree(&mesh);
  tree.Build();
  // Inner nodes hold no faces, so this gathers one face for each leaf: the one the walk should
  // report before the callback's false ends that leaf.
  std::vector<uint32_t> leafFirstFaces;
  const std::function<void(const AABBTreeNode&)> leaves = [&](const AABBTreeNode& node) {
    if (!node.faces.empty()) leafFirstFaces.push_back(node.faces[0]);
    for (const AABBTreeNode& child : node.children) leaves(child);
  };
  leaves(tree.GetRoot());
  ASSERT_GT(leafFirstFaces.size(), 1u);

  std::vector<uint32_t> visited;
  const SphereQueryCallback stop = [](uint32_t face, double, const Vec3f&, void* user) {
    static_cast<std::vector<uint32_t>*>(user)->push_back(face);
    return false;
  };
  // The centres span x = 0 to 4.875, so a radius of 10 around x = 2 reaches all the leaves. The
  // result is true because faces were reported, although the callback returned false each time.
  EXPECT_TRUE(tree.QuerySphere(Vec3f(2.0f, 0, 0), 10.0f, stop, &visited));
  EXPECT_EQ(Sorted(visited), Sorted(leafFirstFaces));
}

TEST(MeshSpatialQueryTest, QueryBox_TouchingTheRootBoxStillWalks) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeSoup({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0)});
  MeshSpatialQuery tree(&mesh);
  tree.Build();
  MeshvaneBoundingBox<float> box;
  // The box begins at x = 1, where the triangle ends, so the two share only a boundary.
  box.min = Vec3f(1, 0, -1);
  box.max = Vec3f(2, 1, 1);
  std::vector<uint32_t> visited;
  const BoxVisitor collect = [&](uint32_t face, void*) {
    visited.push_back(face);
    return false;
  };
  // For a box, false from the visitor means carry on. The query therefore returns false although
  // it did visit the face.
  EXPECT_FALSE(tree.QueryBox(box, collect));
  EXPECT_EQ(visited, std::vector<uint32_t>{0});
  // The first true result ends the walk with true.
  EXPECT_TRUE(tree.QueryBox(box, [](uint32_t, void*) { return true; }));
  // A gap of 0.001 is enough to miss, so touching is decided without a wide tolerance.
  box.min.x = 1.001f;
  visited.clear();
  EXPECT_FALSE(tree.QueryBox(box, collect));
  EXPECT_TRUE(visited.empty());
}

TEST(MeshSpatialQueryTest, VisualizeHierarchy_DrawsChildrenBeforeParentWithTurningHue) {
  // Records the boxes in the order they are drawn, so an index into either list is the position of
  // the call.
  struct Recorder : IMeshvaneDebugDraw {
    std::vector<MeshvaneColorRGBA<float>> colors;
    std::vector<Vec3f> minima;
    void DrawBox(const Vec3f& minimum, const Vec3f&, const MeshvaneColorRGBA<float>& color, float width) override {
      EXPECT_EQ(width, 1.0f);
      minima.push_back(minimum);
      colors.push_back(color);
    }
  } recorder;
  MeshvaneMesh mesh = TrianglesAlongX(11, 1.0f);
  MeshSpatialQuery tree(&mesh);
  tree.Build();
  tree.VisualizeHierarchy(&recorder);
  // Eleven faces give a root and two leaves, so three boxes are drawn.
  ASSERT_EQ(recorder.colors.size(), 3u);
  EXPECT_EQ(recorder.colors[2], MeshvaneColorRGBA<float>(1, 0, 0, 1));  // root last, pure red
  EXPECT_EQ(recorder.minima[2].x, -0.125f);
  EXPECT_GT(recorder.colors[0].g, 0.0f);  // one level down: turned by 5 degrees towards yellow
  EXPECT_EQ(recorder.colors[0], recorder.colors[1]);
  // A null drawer must be accepted; the check is that the call returns.
  tree.VisualizeHierarchy(nullptr);
}

// ------------------------------------------------------------------------------------------------
// Geometry helpers
// ------------------------------------------------------------------------------------------------

TEST(MeshSpatialQueryTest, NormalizeDouble) {
  Vec3d zero(0, 0, 0);
  // Normalize returns the length the vector had before. A zero vector yields 0 and stays as it is,
  // where a division would have produced NaN.
  EXPECT_EQ(zero.Normalize(), 0.0);
  EXPECT_EQ(zero, Vec3d(0, 0, 0));
  Vec3d v(3, 0, 4);
  EXPECT_EQ(v.Normalize(), 5.0);
  EXPECT_DOUBLE_EQ(v.x, 0.6);
  EXPECT_DOUBLE_EQ(v.z, 0.8);
}

TEST(MeshSpatialQueryTest, ClosestPointOnTriangle_RegionsAndFlatTriangles) {
  const Vec3d c0(0, 0, 0), c1(1, 0, 0), c2(0, 1, 0);
  struct Case {
    Vec3d p, c0, c1, c2;
    double d2;
    Vec3d weights;
  };
  const Case cases[] = {
      {Vec3d(0.25, 0.25, 1), c0, c1, c2, 1.0, Vec3d(0.5, 0.25, 0.25)},   // above the inside
      {Vec3d(-1, -1, 0), c0, c1, c2, 2.0, Vec3d(1, 0, 0)},               // beyond corner 0
      {Vec3d(0.5, -1, 0), c0, c1, c2, 1.0, Vec3d(0.5, 0.5, 0)},          // beyond edge 01
      {Vec3d(1, 1, 0), c0, c1, c2, 0.5, Vec3d(0, 0.5, 0.5)},             // beyond edge 12
      // Two equal corners: the closest point lies on the remaining segment, not at a corner.
      {Vec3d(0.5, 1, 0), c0, c0, Vec3d(1, 0, 0), 1.0, Vec3d(0.5, 0, 0.5)},
      // Three points on a line.
      {Vec3d(1, 1, 0), c0, Vec3d(2, 0, 0), Vec3d(4, 0, 0), 1.0, Vec3d(0.5, 0.5, 0)},
  };
  // The same answers, up to the scale, for a mesh in any unit: the flat test measures a triangle
  // against its own edges.
  for (const double scale : {0x1p-40, 1.0, 0x1p40}) {
    for (const Case& c : cases) {
      double w0, w1, w2;
      const double d2 = ClosestPointOnTriangle(c.p * scale, c.c0 * scale, c.c1 * scale, c.c2 * scale, w0, w1, w2);
      // A squared distance grows with the square of the scale, so it is divided back before the
      // comparison. The scales are powers of two, so scaling the inputs adds no rounding of its
      // own.
      EXPECT_NEAR(d2 / (scale * scale), c.d2, 1e-12) << scale;
      // Compares the points that the weights describe, not the weights. With two equal corners,
      // (0.5, 0, 0.5) and (0, 0.5, 0.5) name the same point, and either is a right answer. Weights
      // do not depend on scale, so the unscaled corners serve.
      const Vec3d q = c.c0 * w0 + c.c1 * w1 + c.c2 * w2;
      const Vec3d expected = c.c0 * c.weights.x + c.c1 * c.weights.y + c.c2 * c.weights.z;
      EXPECT_NEAR(q.x, expected.x, 1e-12) << scale;
      EXPECT_NEAR(q.y, expected.y, 1e-12) << scale;
      EXPECT_NEAR(w0 + w1 + w2, 1.0, 1e-12) << scale;
    }
  }
}

TEST(MeshSpatialQueryTest, TriangleBoxOverlap_SeparatingAxesAndTouching) {
  // The box is given by its centre and half extents, so it spans -1 to 1 on each axis.
  const Vec3d centre(0, 0, 0), half(1, 1, 1);
  struct Case {
    Vec3d c0, c1, c2;
    bool overlap;
  };
  // In the fourth case the triangle covers 0.5 to 1.8 on x and y, so the box axes cannot separate
  // it. Its long edge lies on x + y = 2.3, while the box reaches at most x + y = 2, and only an
  // axis across that edge shows the gap.
  const Case cases[] = {
      {Vec3d(-5, -5, 0), Vec3d(5, -5, 0), Vec3d(0, 5, 0), true},       // cuts through
      {Vec3d(1, -5, -5), Vec3d(1, 5, -5), Vec3d(1, 0, 5), true},       // touches the face x = 1
      {Vec3d(1.5, 0, 0), Vec3d(3, 0, 0), Vec3d(2, 1, 0), false},       // beside on x
      {Vec3d(0.5, 1.8, 0), Vec3d(1.8, 0.5, 0), Vec3d(1.8, 1.8, 0), false},  // only an edge axis separates
      {Vec3d(-3, -3, 2), Vec3d(3, -3, 2), Vec3d(0, 3, 2.5), false},    // above
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TriangleBoxOverlap(centre, half, c.c0, c.c1, c.c2), c.overlap);
  }
}

TEST(MeshSpatialQueryTest, SegmentIntersectsBox_SlabsAndAxisParallelSegments) {
  MeshvaneBoundingBox<double> box;
  box.min = Vec3d(0, 0, 0);
  box.max = Vec3d(1, 1, 1);
  EXPECT_TRUE(SegmentIntersectsBox(Vec3d(-1, 0.5, 0.5), Vec3d(2, 0.5, 0.5), box));
  EXPECT_TRUE(SegmentIntersectsBox(Vec3d(2, 0.5, 0.5), Vec3d(1, 0.5, 0.5), box));   // ends on a face
  EXPECT_FALSE(SegmentIntersectsBox(Vec3d(2, 0.5, 0.5), Vec3d(1.5, 0.5, 0.5), box));
  // y stays at 2 and the box ends at 1. A segment with no extent on an axis cannot be clipped by
  // dividing by that extent; it has to be compared with the slab directly.
  EXPECT_FALSE(SegmentIntersectsBox(Vec3d(-1, 2, 0.5), Vec3d(2, 2, 0.5), box));       // parallel, outside
  EXPECT_TRUE(SegmentIntersectsBox(Vec3d(-1, 1, 0.5), Vec3d(2, 1, 0.5), box));        // along a face
  EXPECT_FALSE(SegmentIntersectsBox(Vec3d(3, 3, 3), Vec3d(4, 4, 4), box));
  // The segment is within the x range for about the first 0.24 of its length and within the y
  // range from about 0.76 on. Each slab alone is met, but never both at once.
  EXPECT_FALSE(SegmentIntersectsBox(Vec3d(0.5, 2.6, 0.5), Vec3d(2.6, 0.5, 0.5), box));  // passes the corner
  // A default-constructed box counts as empty, so nothing meets it, not even a segment from the
  // origin.
  EXPECT_FALSE(SegmentIntersectsBox(Vec3d(0, 0, 0), Vec3d(1, 1, 1), MeshvaneBoundingBox<double>()));
}

// ------------------------------------------------------------------------------------------------
// Agreement with brute force
// ------------------------------------------------------------------------------------------------

namespace {

// The face and the weight mean something only when hit is true.
struct NearestHit {
  bool hit = false;
  uint32_t face = 0;
  double endWeight = -1;
};

NearestHit BruteForceSegment(const MeshvaneMesh& mesh, const Vec3d& start, const Vec3d& end) {
  Vec3d direction = end - start;
  // Normalize changes direction in place and returns the old length. The t found below is then a
  // distance along the segment, and t / length is the fraction that the tree reports as endWeight.
  const double length = direction.Normalize();
  NearestHit best;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    double t, u, v;
    // Hits at both ends count. The strict comparison keeps the lowest face number among equal
    // distances, whereas the tree keeps the first it visits, so this reference suits meshes
    // without coincident hits.
    if (SegmentTriangleIntersection(start, direction, Corner(mesh, f, 0), Corner(mesh, f, 1), Corner(mesh, f, 2), t,
                                    u, v) &&
        t >= 0 && t <= length && (!best.hit || t / length < best.endWeight)) {
      best.hit = true;
      best.face = f;
      best.endWeight = t / length;
    }
  }
  return best;
}

std::vector<uint32_t> BruteForceSphere(const MeshvaneMesh& mesh, const Vec3d& centre, double radius) {
  std::vector<uint32_t> faces;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    double w0, w1, w2;
    // The function returns a squared distance, so it is held against the squared radius; equality
    // counts as touching. Faces come out in ascending order, ready to compare with a sorted
    // answer.
    if (ClosestPointOnTriangle(centre, Corner(mesh, f, 0), Corner(mesh, f, 1), Corner(mesh, f, 2), w0, w1, w2) <=
        radius * radius) {
      faces.push_back(f);
    }
  }
  return faces;
}

std::vector<uint32_t> BruteForceBox(const MeshvaneMesh& mesh, const MeshvaneBoundingBox<float>& box) {
  const Vec3d lo(box.min.x, box.min.y, box.min.z), hi(box.max.x, box.max.y, box.max.z);
  // The corners are widened to double before they are halved, so centre and half extents are not
  // rounded to float.
  const Vec3d centre = (lo + hi) * 0.5, half = (hi - lo) * 0.5;
  std::vector<uint32_t> faces;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    if (TriangleBoxOverlap(centre, half, Corner(mesh, f, 0), Corner(mesh, f, 1), Corner(mesh, f, 2))) {
      faces.push_back(f);
    }
  }
  return faces;
}

struct QueryCase {
  Vec3f start, end;   // segment; start is also the sphere centre
  float radius;
  MeshvaneBoundingBox<float> box;
};

std::vector<QueryCase> RandomQueries(uint32_t count, uint32_t seed) {
  // The fixed seed repeats the same queries in each run of a build, so a failing query can be
  // found again.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> position(-12.0f, 12.0f);
  std::uniform_real_distribution<float> size(0.0f, 3.0f);
  std::vector<QueryCase> queries(count);
  for (QueryCase& q : queries) {
    q.start = Vec3f(position(random), position(random), position(random));
    q.end = Vec3f(position(random), position(random), position(random));
    q.radius = size(random);
    q.box.min = Vec3f(position(random), position(random), position(random));
    // The sizes are not negative, so max stays at or above min and the box is not inverted.
    q.box.max = Vec3f(q.box.min.x + size(random), q.box.min.y + size(random), q.box.min.z + size(random));
  }
  return queries;
}

struct QueryAnswer {
  NearestHit nearest;
  bool anyHit = false;
  std::vector<uint32_t> sphere;
  std::vector<uint32_t> box;
  // Without a hit the face and weight hold leftovers and are ignored. The lists are compared
  // element by element, so both sides must be in ascending order, and the weights must match
  // exactly, without tolerance.
  bool operator==(const QueryAnswer& o) const {
    return nearest.hit == o.nearest.hit && (!nearest.hit || (nearest.face == o.nearest.face &&
                                                             nearest.endWeight == o.nearest.endWeight)) &&
           anyHit == o.anyHit && sphere == o.sphere && box == o.box;
  }
};

QueryAnswer AskTree(const MeshSpatialQuery& tree, const QueryCase& q) {
  QueryAnswer answer;
  // The constant is cast away to call IntersectSegment. Several threads call this function on one
  // shared tree, so the queries must not store anything in the tree.
  MeshSpatialQuery& mutableTree = const_cast<MeshSpatialQuery&>(tree);
  double startWeight, endWeight;
  Vec3f barycentric;
  uint32_t face = 0;
  answer.nearest.hit = mutableTree.IntersectSegment(q.start, q.end, face, startWeight, endWeight, barycentric);
  answer.nearest.face = face;
  answer.nearest.endWeight = endWeight;

  QuerySegment segment;
  segment.start = Vec3d(q.start.x, q.start.y, q.start.z);
  segment.end = Vec3d(q.end.x, q.end.y, q.end.z);
  // Order matters: direction first holds the whole difference, then Normalize turns it into a unit
  // vector and hands back the length that belongs in the segment.
  segment.direction = segment.end - segment.start;
  segment.length = segment.direction.Normalize();
  uint32_t anyFace = 0;
  // This enters the node walk directly instead of going through the tree, so the root box is
  // tested here first. The visitor accepts whatever hit it is given.
  answer.anyHit = SegmentIntersectsBox(segment.start, segment.end, tree.GetRoot().box) &&
                  tree.GetRoot().FindAnySegmentHit(tree.GetMesh(), segment, anyFace,
                                                   [](uint32_t, double, double, void*) { return true; }, nullptr);

  // The visitor returns true to see the remaining faces of the leaf; the box visitor below must
  // return false for the same purpose.
  tree.VisitSphere(q.start, q.radius, [&](uint32_t f, double, const Vec3d&, void*) {
    answer.sphere.push_back(f);
    return true;
  }, nullptr);
  tree.QueryBox(q.box, [&](uint32_t f, void*) {
    answer.box.push_back(f);
    return false;
  });
  // The walk meets faces in tree order, while the brute-force lists are ascending.
  answer.sphere = Sorted(answer.sphere);
  answer.box = Sorted(answer.box);
  return answer;
}

QueryAnswer AskBruteForce(const MeshvaneMesh& mesh, const QueryCase& q) {
  QueryAnswer answer;
  const Vec3d start(q.start.x, q.start.y, q.start.z), end(q.end.x, q.end.y, q.end.z);
  answer.nearest = BruteForceSegment(mesh, start, end);
  // Some hit exists exactly when a nearest one does, so no second loop is needed.
  answer.anyHit = answer.nearest.hit;
  answer.sphere = BruteForceSphere(mesh, start, q.radius);
  answer.box = BruteForceBox(mesh, q.box);
  return answer;
}

}  // namespace

TEST(MeshSpatialQueryTest, EveryQueryEqualsBruteForceOnARandomMesh) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeRandomSoup(3000, 10.0f, 1.0f, 11);
  MeshSpatialQuery tree(&mesh);
  tree.Build();
  uint32_t hits = 0, sphereFaces = 0, boxFaces = 0;
  for (const QueryCase& q : RandomQueries(400, 5)) {
    const QueryAnswer expected = AskBruteForce(mesh, q);
    const QueryAnswer actual = AskTree(tree, q);
    ASSERT_TRUE(actual == expected);
    // A bool adds 0 or 1, so this counts the queries that hit.
    hits += expected.nearest.hit;
    sphereFaces += uint32_t(expected.sphere.size());
    boxFaces += uint32_t(expected.box.size());
  }
  // The random queries really exercise every kind of answer.
  EXPECT_GT(hits, 100u);
  // Two empty answers also agree, so these totals guard against a test that passes because the
  // queries find nothing.
  EXPECT_GT(sphereFaces, 100u);
  EXPECT_GT(boxFaces, 100u);
}

TEST(MeshSpatialQueryTest, ConcurrentQueriesOnOneTreeAgreeWithBruteForce) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeRandomSoup(2000, 10.0f, 1.0f, 3);
  MeshSpatialQuery tree(&mesh);
  tree.Build();
  const std::vector<QueryCase> queries = RandomQueries(256, 9);
  std::vector<QueryAnswer> expected;
  // The expected answers are finished before any thread starts; from then on the threads only read
  // them.
  for (const QueryCase& q : queries) expected.push_back(AskBruteForce(mesh, q));

  std::atomic<uint32_t> mismatches{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run. The
    // rest is shared by reference and stays alive until the join below.
    threads.emplace_back([&, t] {
      // Every thread asks every query, starting at a different place.
      for (size_t k = 0; k < queries.size(); ++k) {
        // Starting places lie 31 queries apart: thread 2 begins at 62 and thread 7 at 217, below
        // 256, so the eight starts differ and different queries overlap in time.
        const size_t i = (k + t * 31) % queries.size();
        if (!(AskTree(tree, queries[i]) == expected[i])) ++mismatches;
      }
    });
  }
  // Joining comes before the count is read, and it is also required because destroying a
  // std::thread that is still joinable ends the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0u);
}

TEST(MeshSpatialQueryTest, AllocSpatialQuery_BuildsOverTheMesh) {
  MeshvaneMesh mesh = meshtest::MakeGrid(4);
  // The tree comes back already built, as the root box below shows, and is handed back to the same
  // mesh at the end.
  MeshSpatialQuery* query = mesh.AllocSpatialQuery();
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->GetMesh(), &mesh);
  EXPECT_DOUBLE_EQ(query->GetRoot().box.max.x, 4.0);
  uint32_t face = 99;
  double startWeight, endWeight;
  Vec3f barycentric;
  IMeshSpatialQuery* host = query;
  // The point (0.3, 0.6) lies on neither diagonal of its unit cell, so the hit is inside one
  // triangle whichever way the cell is divided.
  EXPECT_TRUE(host->IntersectSegment(Vec3f(0.3f, 0.6f, 1), Vec3f(0.3f, 0.6f, -1), face, startWeight, endWeight,
                                     barycentric));
  // A grid of 4 by 4 cells with two triangles each has 32 faces.
  EXPECT_LT(face, 32u);
  mesh.DeallocSpatialQuery(query);
  // Null is accepted here.
  mesh.DeallocSpatialQuery(nullptr);
}

// The closest-hit search of the views: a visitor that keeps the nearest accepted fraction (and may
// reject faces on its own). The pruned walk must find exactly what the full walk finds.
TEST(MeshSpatialQueryTest, FindSegmentHitsPruned_SameHitsAsTheFullWalkOnRandomScenes) {
  struct Scene {
    uint32_t faces;
    float extent, size;
    uint32_t seed;
    bool duplicateEveryFace;  // coplanar twins: ties at equal distance
  };
  const Scene scenes[] = {{3000, 10.0f, 1.0f, 21, false}, {2000, 5.0f, 2.0f, 22, false}, {800, 4.0f, 1.0f, 23, true}};
  for (const Scene& scene : scenes) {
    MeshvaneMesh mesh = meshtest::MakeRandomSoup(scene.faces, scene.extent, scene.size, scene.seed);
    if (scene.duplicateEveryFace) {
      const size_t wedges = mesh.WedgeIndices.size();
      // Appends a copy of the index list, so face f gets a twin at f + 800 on the same vertices.
      // The old length is read beforehand because the list grows in the loop, and all this must
      // come before Build.
      for (size_t w = 0; w < wedges; ++w) mesh.WedgeIndices.push_back(mesh.WedgeIndices[w]);
    }
    MeshSpatialQuery tree(&mesh);
    tree.Build();
    std::mt19937 random(scene.seed);
    std::uniform_real_distribution<float> coordinate(-1.5f * scene.extent, 1.5f * scene.extent);
    uint32_t hits = 0, prunedCalls = 0, fullCalls = 0;
    for (int i = 0; i < 2000; ++i) {
      const Vec3d start(coordinate(random), coordinate(random), coordinate(random));
      const Vec3d end(coordinate(random), coordinate(random), coordinate(random));
      // Each segment is searched twice. With odd faces refused, a rejected hit must not shorten
      // the search, or a farther even face would be lost.
      for (const bool skipOddFaces : {false, true}) {
        struct Search {
          double best;
          uint32_t calls;
        };
        const SegmentHitVisitor nearest = [&](uint32_t face, double, double e, const Vec3d&, void* user) {
          Search& search = *static_cast<Search*>(user);
          ++search.calls;
          // Equal fractions are refused, so the first visited of two twins stays, and both walks
          // must meet them in the same order to agree. Twins such as 2 and 802 have equal parity,
          // so they also tie when odd faces are skipped.
          if (e >= search.best || (skipOddFaces && face % 2 == 1)) return false;
          search.best = e;
          return true;
        };
        // The starting value of 10 lies above any hit fraction, which is at most 1, so it excludes
        // nothing. Pruning can only come from best as the visitor lowers it, and each walk has its
        // own copy and call count.
        Search full{10.0, 0}, pruned{10.0, 0};
        // Both faces start at the same value, so they still compare equal when neither walk hits.
        uint32_t fullFace = 7, prunedFace = 7;
        double fullStart, fullEnd, prunedStart, prunedEnd;
        Vec3d fullBarycentric(0, 0, 0), prunedBarycentric(0, 0, 0);
        const bool fullHit =
            tree.FindSegmentHits(start, end, fullFace, fullStart, fullEnd, fullBarycentric, nearest, &full);
        const bool prunedHit = tree.FindSegmentHitsPruned(start, end, prunedFace, prunedStart, prunedEnd,
                                                          prunedBarycentric, nearest, &pruned, pruned.best);
        ASSERT_EQ(prunedHit, fullHit);
        ASSERT_EQ(prunedFace, fullFace);
        ASSERT_EQ(prunedStart, fullStart);
        ASSERT_EQ(prunedEnd, fullEnd);
        ASSERT_TRUE(prunedBarycentric == fullBarycentric);
        // A single query may offer no chance to prune, so equality is allowed here; the strict
        // comparison is made on the totals.
        ASSERT_LE(pruned.calls, full.calls);
        hits += fullHit;
        prunedCalls += pruned.calls;
        fullCalls += full.calls;
      }
    }
    EXPECT_GT(hits, 500u);
    EXPECT_LT(prunedCalls, fullCalls);  // it does prune
  }
}

TEST(MeshSpatialQueryTest, NearestWithWalkRanksFindsTheFaceTheSphereWalkKeeps) {
  // A welded grid (points nearest to a shared edge or vertex have several equally near faces) and
  // a random soup, with radii that sometimes hold no face.
  MeshvaneMesh grid = meshtest::MakeGrid(12);
  // Heights are multiples of 0.25, which float holds exactly; vertex (1, 2) gets 13 % 4 = 1, so
  // 0.25. Triangles share their vertices, so the surface is bent but not torn.
  for (Vec3f& p : grid.VertexPositions) p.z = 0.25f * float((int(p.x) * 7 + int(p.y) * 3) % 4);
  const MeshvaneMesh soup = meshtest::MakeRandomSoup(1500, 6.0f, 1.0f, 17);
  std::mt19937 random(23);
  // The cast gives both pointers the same type; without it the type of the list could not be
  // deduced from a const and a non-const pointer.
  for (const MeshvaneMesh* mesh : {static_cast<const MeshvaneMesh*>(&grid), &soup}) {
    MeshSpatialQuery tree(mesh);
    tree.Build();
    std::vector<uint32_t> ranks;
    tree.GetWalkRanks(ranks);
    // Every face ranked once, in the order the walks meet them.
    std::vector<uint32_t> walked;
    // The radius encloses the whole mesh and the callback returns true, so the walk reports the
    // faces in its full order.
    tree.VisitSphere(Vec3f(0, 0, 0), 1e6f, [&](uint32_t face, double, const Vec3d&, void*) {
      walked.push_back(face);
      return true;
    }, nullptr);
    ASSERT_EQ(walked.size(), ranks.size());
    // ranks maps a face to its place in the walk, the inverse of walked. A face met twice would
    // need two ranks, so with equal sizes this also proves that none is repeated or left out.
    for (uint32_t k = 0; k < walked.size(); ++k) ASSERT_EQ(ranks[walked[k]], k);

    std::uniform_real_distribution<float> coordinate(-1.0f, 13.0f), half(0.0f, 1.0f);
    uint32_t ties = 0;
    for (int q = 0; q < 3000; ++q) {
      // Points on grid lines and at grid vertices give ties; the rest are random.
      Vec3f p(coordinate(random), coordinate(random), 1.0f + coordinate(random) * 0.1f);
      // Rounding x puts the point above a grid line, and rounding y as well, when q is a multiple
      // of 15, puts it above a grid vertex, where several triangles can be equally near.
      if (q % 3 == 0) p.x = std::round(p.x);
      if (q % 5 == 0) p.y = std::round(p.y);
      const double radius = 0.5 + 2.0 * half(random);
      double best = INFINITY;
      uint32_t expected = 0xffffffffu, equal = 0;
      tree.GetRoot().VisitSphere(mesh, Vec3d(p.x, p.y, p.z), radius, radius * radius,
                                 [&](uint32_t face, double d2, const Vec3d&, void*) {
                                   // Only a strictly smaller distance replaces the face, so the
                                   // first face met wins a tie. The tie count restarts with each
                                   // new best because ties with a farther face do not matter.
                                   if (d2 < best) {
                                     best = d2;
                                     expected = face;
                                     equal = 0;
                                   } else if (d2 == best) {
                                     ++equal;
                                   }
                                   return true;
                                 }, nullptr);
      // The walk above started at the root node without testing the root box. The tree's own query
      // is expected to find nothing when the sphere misses that box, so the expectation is reset
      // to match.
      if (!SphereIntersectsBox(Vec3d(p.x, p.y, p.z), radius, tree.GetRoot().box)) expected = 0xffffffffu;
      uint32_t face = 0xffffffffu;
      // With ranks given, a tie must go to the face of lowest rank, the one the sphere walk meets
      // first, whatever order this search uses.
      const double d2 = tree.NearestSquaredDistanceWithin(Vec3d(p.x, p.y, p.z), radius, &face, ranks.data());
      ASSERT_EQ(face, expected) << "query " << q;
      if (expected != 0xffffffffu) {
        ASSERT_EQ(d2, best);
      }
      ties += equal > 0;
    }
    if (mesh == &grid) {
      // The soup has no planned ties, so just the grid has to show that equal distances really
      // occurred.
      EXPECT_GT(ties, 300u);
    }
  }
}

TEST(MeshSpatialQueryTest, NearestSquaredDistanceEqualsTheClosestPointOfEveryFaceBitForBit) {
  // Leaves of several faces mixing ordinary, slivered and flat triangles (equal corners, corners on
  // a line, a point triangle), at three scales, so every region of the closest point is met with
  // its neighbour in the leaf in another region.
  std::mt19937 random(31);
  std::uniform_real_distribution<float> coordinate(0.0f, 4.0f), jitter(-0.5f, 0.5f);
  for (const float scale : {0x1p-30f, 1.0f, 0x1p30f}) {
    MeshvaneMesh mesh;
    for (int f = 0; f < 400; ++f) {
      const Vec3f a(coordinate(random), coordinate(random), coordinate(random));
      Vec3f b(a.x + jitter(random), a.y + jitter(random), a.z + jitter(random));
      Vec3f c(a.x + jitter(random), a.y + jitter(random), a.z + jitter(random));
      // Remainders 1 to 4 bend the triangle into a degenerate or nearly degenerate shape; 0 and 5
      // leave it ordinary. Neighbouring faces thus differ in kind.
      switch (f % 6) {
        case 1: c = b; break;                                                        // two equal corners
        case 2: c = Vec3f(2 * b.x - a.x, 2 * b.y - a.y, 2 * b.z - a.z); break;       // on a line
        case 3: b = c = a; break;                                                    // a point
        case 4: c = Vec3f(b.x + 1e-6f * jitter(random), b.y, b.z); break;           // a sliver
        default: break;
      }
      for (const Vec3f& corner : {a, b, c}) {
        // The count is read before the position is added, so it is the index of the corner about
        // to be stored, 0 for the first. Swapping the two lines would point one past it.
        mesh.WedgeIndices.push_back(mesh.GetVertexCount());
        mesh.VertexPositions.push_back(corner * scale);
      }
    }
    MeshSpatialQuery tree(&mesh);
    tree.Build();
    for (int q = 0; q < 2000; ++q) {
      // The product is formed in float and then widened, so the point has float precision, like
      // the mesh positions. The scales are powers of two, so the shapes are the same at each.
      const Vec3d p(double(coordinate(random) * scale), double(coordinate(random) * scale),
                    double(coordinate(random) * scale));
      const double radius = 0.75 * scale;
      double best = INFINITY;
      for (uint32_t face = 0; face < mesh.GetFaceCount(); ++face) {
        const uint32_t* w = &mesh.WedgeIndices[3 * face];
        const auto corner = [&](uint32_t k) {
          const Vec3f& v = mesh.VertexPositions[w[k]];
          return Vec3d(v.x, v.y, v.z);
        };
        double w0, w1, w2;
        const double d2 = ClosestPointOnTriangle(p, corner(0), corner(1), corner(2), w0, w1, w2);
        // The radius is inclusive. When no face is within it best stays infinite, and the tree
        // must return infinity too.
        if (d2 <= radius * radius) best = std::min(best, d2);
      }
      uint32_t face = 0xffffffffu;
      // Without ranks the choice among equally near faces is open, so the distance alone is
      // compared.
      const double d2 = tree.NearestSquaredDistanceWithin(p, radius, &face, nullptr);
      // Exact equality is intended: the tree has to reach the same double as
      // ClosestPointOnTriangle for flat and slivered faces too, so a reordered formula that rounds
      // differently fails here.
      ASSERT_EQ(d2, best) << "scale " << scale << ", query " << q;
    }
  }
}
