// The HardSurfaceAxial strategy: the axis each face takes, how far shells reach into other axis
// groups, the edges and normals that stop growth, degenerate faces, custom axes (unit frames
// whatever their length), and a cube unwrapped side by side.
#include "uv/HardSurfaceStrategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "MessageLogCapture.h"
#include "UnwrapTestSupport.h"
#include "uv/UVHelpers.h"
#include "uv/UnwrapOperation.h"

using namespace Meshvane;
using namespace unwraptest;

namespace {

using Axes = std::vector<Vec3>;

class HardSurfaceStrategyTest : public meshtest::LogTest {};

Axes DefaultAxes() { return Axes(std::begin(kDefaultHardSurfaceAxes), std::end(kDefaultHardSurfaceAxes)); }

GrownShells Grow(const MeshvaneMesh& mesh, uint32_t level, const Axes& axes = DefaultAxes(), bool useNormals = true) {
  ShellGrowthInput input;
  PrepareShellGrowth(mesh, input);
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(UnwrapStrategyType::HardSurfaceAxial);
  settings.ShadingImportance = level;
  GrownShells shells;
  GrowAxialShells(mesh, input, axes, MapShadingImportanceToFloat(settings), useNormals, {}, shells);
  return shells;
}

// The mesh with every corner on the first vertex at its position.
MeshvaneMesh WeldByPosition(MeshvaneMesh mesh) {
  std::map<std::tuple<float, float, float>, uint32_t> first;
  for (uint32_t& v : mesh.WedgeIndices) {
    const Vec3& p = mesh.VertexPositions[v];
    v = first.emplace(std::make_tuple(p.x, p.y, p.z), v).first->second;
  }
  return mesh;
}

// Face 0 lies in the plane y = 0 facing -y (axis 0); face 1 turns away from it by `degrees` about
// their common edge on the z axis, its normal (-sin, -cos, 0).
MeshvaneMesh Hinge(double degrees) {
  const double phi = degrees * M_PI / 180.0;
  return meshtest::MakeMesh({{0, 0, 0}, {0, 0, 1}, {-1, 0, 0.5f}, {float(std::cos(phi)), float(-std::sin(phi)), 0.5f}},
                            {0, 1, 2, 1, 0, 3});
}

UnwrapSettings HardSurfaceSettings(uint32_t importance = 3) {
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(UnwrapStrategyType::HardSurfaceAxial);
  settings.TextureWidth = settings.TextureHeight = 256;
  settings.GutterSize = 2;
  settings.ShadingImportance = importance;
  return settings;
}

}  // namespace

TEST_F(HardSurfaceStrategyTest, FacesTakeTheAxisTheyFaceMost) {
  const float h = std::sqrt(0.5f);
  struct Case {
    Vec3 normal;
    Axes axes;
    uint32_t axis;
  };
  const Case cases[] = {
      {{0, -1, 0}, DefaultAxes(), 0},
      {{0, 0, 1}, DefaultAxes(), 5},
      {{-h, -h, 0}, DefaultAxes(), 0},   // equal for (0, 1, 0) and (1, 0, 0): the first
      {{h, 0, h}, DefaultAxes(), 3},     // equal for (-1, 0, 0) and (0, 0, -1)
      {{0, 0, 0}, DefaultAxes(), 0},     // no normal
      {{-0.8f, 0, -0.6f}, {{1, 0, 0}, {0, 0, 1}}, 0},
      {{-0.8f, 0, -0.6f}, {{1, 0, 0}, {0, 0, 2}}, 1},  // a long axis wins more easily
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal.x << " " << c.normal.y << " " << c.normal.z);
    EXPECT_EQ(AssignFaceAxes({c.normal}, c.axes), std::vector<uint32_t>{c.axis});
  }
}

// A perpendicular side faces the shell's axis with 0, so it never crosses over: a closed cube
// gives six shells, one per side, at every level.
TEST_F(HardSurfaceStrategyTest, CubeSidesGrowOneShellEach) {
  const MeshvaneMesh cube = WeldByPosition(Cube());
  for (uint32_t level = 0; level <= 5; ++level) {
    const GrownShells shells = Grow(cube, level);
    std::set<uint32_t> ids;
    for (uint32_t side = 0; side < 6; ++side) {
      EXPECT_EQ(shells.faceShell[2 * side], shells.faceShell[2 * side + 1]) << level;
      ids.insert(shells.faceShell[2 * side]);
    }
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.count(kNoShell), 0u);
  }
}

// Unwrapped without stitching, each side of the cube is a square, all of one size.
TEST_F(HardSurfaceStrategyTest, CubeSidesArePackedAsEqualSquares) {
  const MeshvaneMesh input = WeldByPosition(Cube());
  UnwrapSettings settings = HardSurfaceSettings();
  settings.StitchShells = false;
  UnwrapOperation operation(nullptr);
  MeshvaneMesh output;
  ASSERT_TRUE(UnwrapHardSurface(operation, &input, &output, settings).Success);
  EXPECT_EQ(operation.GetLastStatistics().shellCount, 6u);
  const std::vector<Vec2>& uv = output.WedgeTexCoords[0];
  double side = 0.0;
  for (uint32_t s = 0; s < 6; ++s) {
    // Face 2s holds corners 0, 1, 2 of the side and face 2s + 1 corners 0, 2, 3.
    const Vec2 c[4] = {uv[6 * s], uv[6 * s + 1], uv[6 * s + 2], uv[6 * s + 5]};
    auto distance = [&](int a, int b) { return std::hypot(double(c[a].x) - c[b].x, double(c[a].y) - c[b].y); };
    if (s == 0) side = distance(0, 1);
    for (const auto& [a, b] : {std::pair{0, 1}, {1, 2}, {2, 3}, {3, 0}}) EXPECT_NEAR(distance(a, b), side, 1e-5) << s;
    EXPECT_NEAR(distance(0, 2), side * std::sqrt(2.0), 1e-5) << s;
    EXPECT_NEAR(distance(1, 3), side * std::sqrt(2.0), 1e-5) << s;
    // The two faces of a side share their corners.
    EXPECT_EQ(uv[6 * s], uv[6 * s + 3]);
    EXPECT_EQ(uv[6 * s + 2], uv[6 * s + 4]);
  }
  EXPECT_GT(side, 0.1);
}

// Face 1 belongs to axis (1, 0, 0); it joins face 0's shell while its own facing exceeds its
// facing of the shell's axis by at most the level's allowance (0.6 at level 0, 0.3 at level 2, 0
// at level 5, which never crosses).
TEST_F(HardSurfaceStrategyTest, AllowanceDecidesCrossingIntoAnotherAxisGroup) {
  struct Case {
    double degrees;  // facing: own sin, shell's cos
    uint32_t level;
    bool joins;
  };
  const Case cases[] = {
      {60, 0, true},   // 0.866 - 0.5 = 0.366
      {60, 1, true},
      {60, 2, false},
      {60, 5, false},
      {80, 0, false},  // 0.985 - 0.174 = 0.81
      {50, 4, false},  // 0.766 - 0.643 = 0.123 against 0.1
      {50, 3, true},   // against 0.25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees, level " << c.level);
    const MeshvaneMesh hinge = Hinge(c.degrees);
    ShellGrowthInput input;
    PrepareShellGrowth(hinge, input);
    ASSERT_EQ(AssignFaceAxes(input.faceNormals, DefaultAxes()), (std::vector<uint32_t>{0, 2}));
    const GrownShells shells = Grow(hinge, c.level);
    EXPECT_EQ(shells.faceShell[0] == shells.faceShell[1], c.joins);
    EXPECT_GT(SignedUVArea(shells.texCoords[3], shells.texCoords[4], shells.texCoords[5]), 0.0);
  }
}

// Growth crosses only edges the two faces run in opposite directions: a face sharing an edge run
// the same way (its winding inconsistent) stays out, although a corner pull would let it fit.
TEST_F(HardSurfaceStrategyTest, EdgesRunTheSameWayAreNotCrossed) {
  // Both face -y; face 1 lies beside face 0 in the projection, on the same side of the edge.
  const MeshvaneMesh mesh = meshtest::MakeMesh(
      {{0, 0, 0}, {-1, 0, 0}, {-0.5f, 0, -0.1f}, {-0.5f, 0, -10}}, {0, 1, 2, 0, 1, 3});
  const GrownShells shells = Grow(mesh, 0);
  EXPECT_NE(shells.faceShell[0], shells.faceShell[1]);

  // In a flat grid, a face stored with reversed corners faces away and is a shell of its own.
  EXPECT_TRUE(OnlyFaceApart(Grow(GridWithReversedFace(), 0).faceShell, 8));
}

// With one normal per wedge, an edge whose corners carry different normals stops the growth
// (through the strategy, which decides whether the normals take part); with fewer normals than
// wedges, or SplitAtNormalSeams off, the normals play no part.
TEST_F(HardSurfaceStrategyTest, HardEdgesStopGrowthOnlyWithOneNormalPerWedge) {
  const MeshvaneMesh grid = GridWithHardEdge();
  struct Case {
    const char* name;
    bool split;
    bool dropNormal;
    uint64_t shells;
  };
  const Case cases[] = {
      {"one normal per wedge", true, false, 2},
      {"one normal missing", true, true, 1},
      {"SplitAtNormalSeams off", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshvaneMesh input = grid;
    if (c.dropNormal) input.WedgeNormals.pop_back();
    UnwrapSettings settings = HardSurfaceSettings();
    settings.StitchShells = false;
    settings.SplitAtNormalSeams = c.split;
    UnwrapOperation operation(nullptr);
    MeshvaneMesh output;
    ASSERT_TRUE(UnwrapHardSurface(operation, &input, &output, settings).Success);
    EXPECT_EQ(operation.GetLastStatistics().shellCount, c.shells);
  }
}

// A face without area is never a seed (face 1 seeds the first shell), but joins a neighbour's
// shell as it is: its projection has no area, so it cannot overlap.
TEST_F(HardSurfaceStrategyTest, DegenerateFacesJoinWithoutSeeding) {
  // Face 0 is the segment from (0, 0, 1) to (0, 0, 0) through its midpoint; face 1 faces -y.
  const MeshvaneMesh mesh =
      meshtest::MakeMesh({{0, 0, 0}, {0, 0, 1}, {-1, 0, 0.5f}, {0, 0, 0.5f}}, {1, 0, 3, 0, 1, 2});
  const GrownShells shells = Grow(mesh, 5);
  ASSERT_FALSE(shells.shellSeeds.empty());
  EXPECT_EQ(shells.shellSeeds[0], 1u);
  EXPECT_EQ(shells.faceShell[0], 0u);
  EXPECT_EQ(shells.faceShell[1], 0u);
}

// A custom axis of length 2 projects its shell at 3D size (before the fix u came out 8 and v 4
// times as long).
TEST_F(HardSurfaceStrategyTest, LongCustomAxesDoNotStretchTheirShells) {
  // Facing -z, against the axis (0, 0, 2).
  const MeshvaneMesh mesh = meshtest::MakeMesh({{0, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {0, 1, 2});
  const GrownShells shells = Grow(mesh, 3, {{0, 0, 2}});
  const std::vector<UVPoint>& uv = shells.texCoords;
  auto distance = [&](int a, int b) { return std::hypot(uv[a].x - uv[b].x, uv[a].y - uv[b].y); };
  EXPECT_NEAR(distance(0, 1), 1.0, 1e-12);
  EXPECT_NEAR(distance(0, 2), 2.0, 1e-12);
  EXPECT_NEAR(distance(1, 2), std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(SignedUVArea(uv[0], uv[1], uv[2]), 1.0, 1e-12);
}

// Custom axes: a pointer with a count of 0, or an axis that is zero or not finite, is refused
// before the output is touched; a count without a pointer takes the default axes.
TEST_F(HardSurfaceStrategyTest, CustomAxesAreChecked) {
  const MeshvaneMesh input = Torus();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vec3 finite[2] = {{0, 1, 0}, {1, 0, 0}}, zero[2] = {{0, 1, 0}, {0, 0, 0}}, notANumber[2] = {{0, 1, 0}, {nan, 0, 0}};
  struct Case {
    const char* name;
    const Vec3* axes;
    uint32_t count;
    const char* line;
  };
  const Case cases[] = {
      {"count 0", finite, 0, "ERROR: CustomHardSurfaceAxialNormals set, but CustomHardSurfaceAxialNormalCount is set to 0.\n"},
      {"a zero axis", zero, 2, "ERROR: CustomHardSurfaceAxialNormals holds an axis that is zero or not finite.\n"},
      {"a NaN axis", notANumber, 2, "ERROR: CustomHardSurfaceAxialNormals holds an axis that is zero or not finite.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnwrapSettings settings = HardSurfaceSettings();
    settings.CustomHardSurfaceAxialNormals = c.axes;
    settings.CustomHardSurfaceAxialNormalCount = c.count;
    const MeshvaneMesh sentinel = SentinelOutput();
    MeshvaneMesh output = sentinel;
    UnwrapOperation operation(nullptr);
    EXPECT_FALSE(UnwrapHardSurface(operation, &input, &output, settings).Success);
    EXPECT_EQ(TakeLog(), c.line);
    EXPECT_EQ(MeshDifference(output, sentinel), "");
  }

  UnwrapSettings settings = HardSurfaceSettings();
  UnwrapOperation operation(nullptr);
  MeshvaneMesh expected, output;
  ASSERT_TRUE(UnwrapHardSurface(operation, &input, &expected, settings).Success);
  settings.CustomHardSurfaceAxialNormalCount = 4;
  ASSERT_TRUE(UnwrapHardSurface(operation, &input, &output, settings).Success);
  EXPECT_EQ(TakeLog(), "");
  EXPECT_EQ(MeshDifference(output, expected), "");
}
