#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "meshops/BoundaryLoops.h"

using namespace Meshvane;
using namespace meshtest;
using Vec3f = MeshvaneVector3<float>;

namespace {

using Loop = std::vector<uint32_t>;

// Vertex index of grid point (i, j) of an n x n grid.
uint32_t GridVertex(uint32_t n, uint32_t i, uint32_t j) { return j * (n + 1) + i; }

// The n x n grid of MakeGrid (vertex (i, j) at (i, j, 0)) without the quads that keepQuad refuses.
void FillGridWithHoles(MeshvaneMesh& mesh, uint32_t n, bool (*keepQuad)(uint32_t i, uint32_t j)) {
  mesh = MakeGrid(n);
  std::vector<uint32_t> kept;
  for (uint32_t q = 0; q < n * n; ++q)
    if (keepQuad(q % n, q / n)) kept.insert(kept.end(), mesh.WedgeIndices.begin() + 6 * q, mesh.WedgeIndices.begin() + 6 * q + 6);
  const std::vector<Vec3f> positions = mesh.VertexPositions;
  mesh = MakeMesh(positions, kept);
}

// The loop rotated so that its smallest vertex comes first: loops compare up to where they start.
Loop Canonical(Loop loop) {
  std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
  return loop;
}

std::vector<Loop> CanonicalSorted(const BoundaryLoopList& loops) {
  std::vector<Loop> result;
  for (const Loop& loop : loops) result.push_back(Canonical(loop));
  std::sort(result.begin(), result.end());
  return result;
}

// Every step a -> b of a closed loop must be an edge that a face traverses from b to a.
void ExpectRunsAgainstWinding(const MeshvaneMesh& mesh, const Loop& loop) {
  for (size_t i = 0; i < loop.size(); ++i) {
    const uint32_t a = loop[i], b = loop[(i + 1) % loop.size()];
    bool found = false;
    for (size_t w = 0; w < mesh.WedgeIndices.size() && !found; ++w) {
      const size_t next = 3 * (w / 3) + (w + 1) % 3;
      found = mesh.WedgeIndices[w] == b && mesh.WedgeIndices[next] == a;
    }
    EXPECT_TRUE(found) << "step " << a << " -> " << b;
  }
}

// The grid's border, walked clockwise (against the counter-clockwise faces) from (0, 0).
Loop GridOutline(uint32_t n) {
  Loop loop;
  for (uint32_t j = 0; j < n; ++j) loop.push_back(GridVertex(n, 0, j));
  for (uint32_t i = 0; i < n; ++i) loop.push_back(GridVertex(n, i, n));
  for (uint32_t j = n; j > 0; --j) loop.push_back(GridVertex(n, n, j));
  for (uint32_t i = n; i > 0; --i) loop.push_back(GridVertex(n, i, 0));
  return loop;
}

class BoundaryLoops : public LogTest {};

TEST_F(BoundaryLoops, ClosedMeshHasNoLoopsAndReportsNoProgress) {
  MeshvaneMesh mesh;
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1)}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2});
  BoundaryLoopList loops{{9, 9, 9}};
  int calls = 0;
  EXPECT_TRUE(mesh.GetBoundaryLoops(loops, [&calls](float) { ++calls; }));
  EXPECT_TRUE(loops.empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(BoundaryLoops, SingleTriangleRunsAgainstItsCorners) {
  MeshvaneMesh mesh;
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {0, 1, 2});
  BoundaryLoopList loops;
  std::vector<float> progress;
  ASSERT_TRUE(mesh.GetBoundaryLoops(loops, [&progress](float p) { progress.push_back(p); }));
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(Canonical(loops[0]), (Loop{0, 2, 1}));
  ASSERT_FALSE(progress.empty());
  for (float p : progress) {
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 1.0f);
  }
  // An empty progress callable is accepted.
  EXPECT_TRUE(mesh.GetBoundaryLoops(loops, {}));
  EXPECT_EQ(loops.size(), 1u);
}

TEST_F(BoundaryLoops, QuadOutlineAndInconsistentlyWoundQuad) {
  MeshvaneMesh mesh;
  mesh = MakeGrid(1);
  BoundaryLoopList loops;
  ASSERT_TRUE(mesh.GetBoundaryLoops(loops, {}));
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(Canonical(loops[0]), Canonical(GridOutline(1)));
  ExpectRunsAgainstWinding(mesh, loops[0]);

  // The second triangle turned around: the outline no longer forms a walk in one direction.
  std::swap(mesh.WedgeIndices[4], mesh.WedgeIndices[5]);
  ASSERT_TRUE(mesh.GetBoundaryLoops(loops, {}));
  EXPECT_TRUE(loops.empty());
}

TEST_F(BoundaryLoops, GridWithHoleGivesOuterAndInnerLoop) {
  MeshvaneMesh mesh;
  FillGridWithHoles(mesh, 3, [](uint32_t i, uint32_t j) { return !(i == 1 && j == 1); });
  BoundaryLoopList loops;
  ASSERT_TRUE(mesh.GetBoundaryLoops(loops, {}));
  ASSERT_EQ(loops.size(), 2u);
  // The hole's rim: the inner quad's corners, against the winding of the faces around it.
  const Loop hole{GridVertex(3, 1, 1), GridVertex(3, 2, 1), GridVertex(3, 2, 2), GridVertex(3, 1, 2)};
  EXPECT_EQ(CanonicalSorted(loops), CanonicalSorted({GridOutline(3), hole}));
  for (const Loop& loop : loops) ExpectRunsAgainstWinding(mesh, loop);
}

TEST_F(BoundaryLoops, TwoHolesTouchingAtOneVertexShareItOnce) {
  MeshvaneMesh mesh;
  // Quads (1, 1) and (2, 2) are missing; their holes meet at grid point (2, 2).
  FillGridWithHoles(mesh, 4, [](uint32_t i, uint32_t j) { return !((i == 1 && j == 1) || (i == 2 && j == 2)); });
  BoundaryLoopList loops;
  ASSERT_TRUE(mesh.GetBoundaryLoops(loops, {}));
  const uint32_t shared = GridVertex(4, 2, 2);
  const Loop holeA{GridVertex(4, 1, 1), GridVertex(4, 2, 1), shared, GridVertex(4, 1, 2)};
  const Loop holeB{shared, GridVertex(4, 3, 2), GridVertex(4, 3, 3), GridVertex(4, 2, 3)};
  EXPECT_EQ(CanonicalSorted(loops), CanonicalSorted({GridOutline(4), holeA, holeB}));
  for (const Loop& loop : loops) {
    EXPECT_LE(std::count(loop.begin(), loop.end(), shared), 1);
    ExpectRunsAgainstWinding(mesh, loop);
  }
}

TEST_F(BoundaryLoops, HoleAcrossTwoSubMeshesGivesNoLoop) {
  MeshvaneMesh mesh;
  FillGridWithHoles(mesh, 3, [](uint32_t i, uint32_t j) { return !(i == 1 && j == 1); });
  // The quads below and right of the hole form sub-mesh 1, so its rim has two edges in each
  // sub-mesh and every walk along it crosses over.
  mesh.FaceSubMeshIndices.resize(mesh.FaceMaterialIndices.size());
  for (size_t f = 0; f < mesh.FaceSubMeshIndices.size(); ++f) {
    Vec3f centre(0, 0, 0);
    for (int k = 0; k < 3; ++k) centre += mesh.VertexPositions[mesh.WedgeIndices[3 * f + k]];
    const int i = int(centre.x / 3.0f), j = int(centre.y / 3.0f);
    mesh.FaceSubMeshIndices[f] = ((i == 1 && j == 0) || (i == 2 && j == 1)) ? 1 : 0;
  }
  BoundaryLoopList loops;
  ASSERT_TRUE(mesh.GetBoundaryLoops(loops, {}));
  const std::set<uint32_t> rim{GridVertex(3, 1, 1), GridVertex(3, 2, 1), GridVertex(3, 2, 2), GridVertex(3, 1, 2)};
  for (const Loop& loop : loops)
    for (uint32_t v : loop) EXPECT_EQ(rim.count(v), 0u) << "the hole yields no loop";
}

TEST_F(BoundaryLoops, InvalidIndicesFailAndLeaveTheListAlone) {
  MeshvaneMesh mesh;
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {0, 1, 5});
  BoundaryLoopList loops{{1, 2, 3}};
  EXPECT_FALSE(mesh.GetBoundaryLoops(loops, {}));
  EXPECT_EQ(loops, (BoundaryLoopList{{1, 2, 3}}));
}

}  // namespace
