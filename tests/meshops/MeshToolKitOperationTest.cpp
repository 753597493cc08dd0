#include "meshops/MeshToolKitOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "HoleFixtures.h"
#include "MeshChecks.h"
#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "ToolkitRepairs.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;
using meshtest::ExpectNear;

namespace {

class MeshToolKitOperationTest : public meshtest::LogTest {
 protected:
  MeshToolKitResult Run(const MeshvaneMesh& input, MeshvaneMesh& output, const MeshToolKitSettings& settings) {
    return operation.Execute(&input, &output, settings);
  }

  MeshToolKitOperation operation{nullptr};
};

bool SameMesh(const MeshvaneMesh& a, const MeshvaneMesh& b) {
  if (a.VertexPositions != b.VertexPositions || a.WedgeIndices != b.WedgeIndices || a.WedgeNormals != b.WedgeNormals ||
      a.WedgeTangents != b.WedgeTangents || a.WedgeBinormals != b.WedgeBinormals ||
      a.FaceMaterialIndices != b.FaceMaterialIndices || a.FaceSmoothingGroups != b.FaceSmoothingGroups ||
      a.FaceSubMeshIndices != b.FaceSubMeshIndices || a.VertexOptimizerWeights != b.VertexOptimizerWeights) {
    return false;
  }
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    if (a.WedgeTexCoords[c] != b.WedgeTexCoords[c]) return false;
  }
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    if (a.WedgeColors[c] != b.WedgeColors[c]) return false;
  }
  return true;
}

constexpr float kTolerance = 1e-6f;

MeshvaneMesh MakeMeshOf(const holefixture::PlainMesh& plain) { return meshtest::MakeMesh(plain.positions, plain.corners); }

TEST_F(MeshToolKitOperationTest, NullMeshesAreRefusedWithTheirMessages) {
  const MeshvaneMesh input = meshtest::MakeQuad();
  MeshvaneMesh output;
  EXPECT_FALSE(operation.Execute(nullptr, &output, MeshToolKitSettings()).Success);
  EXPECT_FALSE(operation.Execute(&input, nullptr, MeshToolKitSettings()).Success);
  EXPECT_EQ(TakeLogLines(),
            (std::vector<std::string>{"ERROR: Input mesh pointer is null.", "ERROR: Output mesh pointer is null."}));
}

TEST_F(MeshToolKitOperationTest, InvalidInputIsRefusedAndTheOutputIsLeftUntouched) {
  MeshvaneMesh input = meshtest::MakeQuad();
  input.FaceMaterialIndices.pop_back();
  const MeshvaneMesh marker = meshtest::MakeSphere(0);
  MeshvaneMesh output = marker;
  MeshToolKitSettings settings;
  settings.Translation = Vec3f(1, 0, 0);
  EXPECT_FALSE(Run(input, output, settings).Success);
  const std::vector<std::string> lines = TakeLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR: Invalid input mesh.");
  EXPECT_TRUE(SameMesh(output, marker));
}

TEST_F(MeshToolKitOperationTest, AllSwitchesOffCopiesTheInputAndLogsNothing) {
  MeshvaneMesh input = meshtest::MakeSphere(1);
  input.WedgeColors[1].assign(input.GetWedgeCount(), MeshvaneColorRGBA<float>(0.1f, 0.2f, 0.3f, 0.4f));
  input.FaceSubMeshIndices.assign(input.GetFaceCount(), 3);
  MeshvaneMesh output = meshtest::MakeQuad();
  EXPECT_TRUE(Run(input, output, MeshToolKitSettings()).Success);
  EXPECT_TRUE(SameMesh(output, input));
  EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(MeshToolKitOperationTest, RotationAboutZMapsXToY) {
  MeshvaneMesh input = meshtest::MakeMesh({{1, 0, 0}, {0, 0, 1}, {0, 0, 0}}, {0, 1, 2});
  input.WedgeNormals[0] = Vec3f(1, 0, 0);
  MeshvaneMesh output;
  MeshToolKitSettings settings;
  settings.Rotation = Vec3f(0, 0, 90);
  EXPECT_TRUE(Run(input, output, settings).Success);
  ExpectNear(output.VertexPositions[0], Vec3f(0, 1, 0), kTolerance);
  ExpectNear(output.VertexPositions[1], Vec3f(0, 0, 1), kTolerance);
  ExpectNear(output.WedgeNormals[0], Vec3f(0, 1, 0), kTolerance);
  EXPECT_EQ(output.WedgeTangents, input.WedgeTangents);  // the tangent frame is not transformed
  EXPECT_EQ(TakeLogLines(), std::vector<std::string>{"MeshToolKit: Rotated mesh by 0.00 0.00 90.00"});
}

TEST_F(MeshToolKitOperationTest, ScaleTurnsNormalsByTheInverseTransposeAndKeepsTheWinding) {
  struct Case {
    Vec3f scale;
    Vec3f normal;
    Vec3f expected;  // before normalising
  };
  const float r = 1.0f / std::sqrt(2.0f);
  const Case cases[] = {
      {{2, 1, 1}, {r, r, 0}, {1, 2, 0}},     // a surface stretched along x turns its normal away from x
      {{1, 1, 0.5f}, {0, r, r}, {0, 1, 2}},  // flattened along z: the normal turns towards z
      {{-1, 1, 1}, {r, r, 0}, {-1, 1, 0}},   // a mirror mirrors the normal
      {{0, 1, 1}, {r, r, 0}, {1, 0, 0}},     // flattened onto x = 0: the normal faces along x
  };
  for (const Case& c : cases) {
    MeshvaneMesh input = meshtest::MakeMesh({{1, 2, 3}, {0, 0, 1}, {0, 1, 0}}, {0, 1, 2});
    input.WedgeNormals[0] = c.normal;
    MeshvaneMesh output;
    MeshToolKitSettings settings;
    settings.Scale = c.scale;
    EXPECT_TRUE(Run(input, output, settings).Success);
    Vec3f expected = c.expected;
    expected.Normalize();
    ExpectNear(output.WedgeNormals[0], expected, kTolerance);
    EXPECT_EQ(output.VertexPositions[0], Vec3f(1 * c.scale.x, 2 * c.scale.y, 3 * c.scale.z));
    EXPECT_EQ(output.WedgeIndices, input.WedgeIndices);
  }
  std::vector<std::string> lines = TakeLogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "MeshToolKit: Scaled mesh by 2.00 1.00 1.00");
}

TEST_F(MeshToolKitOperationTest, TransformsRunRotationThenScaleThenTranslation) {
  const MeshvaneMesh input = meshtest::MakeMesh({{1, 0, 0}, {0, 0, 1}, {0, 0, 0}}, {0, 1, 2});
  MeshvaneMesh output;
  MeshToolKitSettings settings;
  settings.Translation = Vec3f(0.5f, 0, -1);
  settings.Scale = Vec3f(1, 3, 1);
  settings.Rotation = Vec3f(0, 0, 90);
  EXPECT_TRUE(Run(input, output, settings).Success);
  ExpectNear(output.VertexPositions[0], Vec3f(0.5f, 3, -1), kTolerance);
  ExpectNear(output.WedgeNormals[0], Vec3f(0, 0, 1), kTolerance);  // translation leaves normals alone
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"MeshToolKit: Rotated mesh by 0.00 0.00 90.00",
                                                      "MeshToolKit: Scaled mesh by 1.00 3.00 1.00",
                                                      "MeshToolKit: Translated mesh by 0.50 0.00 -1.00"}));
}

TEST_F(MeshToolKitOperationTest, SmallFacesAreRemovedAndTheStepAlwaysLogs) {
  MeshvaneMesh input = meshtest::MakeGrid(2);
  input.VertexPositions[0] = Vec3f(0.99f, 0.99f, 0);  // the first two faces shrink below 0.1
  MeshvaneMesh output;
  MeshToolKitSettings settings;
  settings.SmallFaceThreshold = 0.1f;
  EXPECT_TRUE(Run(input, output, settings).Success);
  EXPECT_EQ(output.GetFaceCount(), 6u);
  settings.SmallFaceThreshold = 0.001f;
  EXPECT_TRUE(Run(input, output, settings).Success);
  EXPECT_EQ(output.GetFaceCount(), 8u);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"MeshToolKit: Removed 2 small faces (threshold=0.100000)",
                                                      "MeshToolKit: Removed 0 small faces (threshold=0.001000)"}));
}

// A closed cube of half extent h around `centre`, with its own eight vertices.
void AppendCube(std::vector<Vec3f>& positions, std::vector<uint32_t>& indices, const Vec3f& centre, float h) {
  const uint32_t b = uint32_t(positions.size());
  for (int i = 0; i < 8; ++i) {
    positions.push_back(centre + Vec3f(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
  }
  const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    indices.insert(indices.end(), {b + q[0], b + q[1], b + q[2], b + q[0], b + q[2], b + q[3]});
  }
}

TEST_F(MeshToolKitOperationTest, SmallSubMeshesAreRemovedWithTheirVertices) {
  std::vector<Vec3f> positions;
  std::vector<uint32_t> indices;
  AppendCube(positions, indices, Vec3f(10, 0, 0), 0.5f / std::sqrt(3.0f));  // half-diagonal 0.5
  AppendCube(positions, indices, Vec3f(0, 0, 0), 5.0f / std::sqrt(3.0f));   // half-diagonal 5
  const MeshvaneMesh input = meshtest::MakeMesh(positions, indices);
  MeshvaneMesh output;
  MeshToolKitSettings settings;
  settings.SubMeshRadiusThreshold = 1.0f;
  EXPECT_TRUE(Run(input, output, settings).Success);
  EXPECT_EQ(output.GetFaceCount(), 12u);
  ASSERT_EQ(output.VertexPositions.size(), 8u);
  for (const Vec3f& p : output.VertexPositions) EXPECT_LT(std::fabs(p.x), 3.0f);
  settings.SubMeshRadiusThreshold = 0.25f;
  EXPECT_TRUE(Run(input, output, settings).Success);
  EXPECT_EQ(output.GetFaceCount(), 24u);
  EXPECT_EQ(TakeLogLines(),
            (std::vector<std::string>{"MeshToolKit: Removed 12 faces (submesh radius threshold=1.00)",
                                      "MeshToolKit: Removed 0 faces (submesh radius threshold=0.25)"}));
}

TEST_F(MeshToolKitOperationTest, SubMeshIndicesFromAdjacencyWinsOverMaterials) {
  std::vector<Vec3f> positions;
  std::vector<uint32_t> indices;
  AppendCube(positions, indices, Vec3f(10, 0, 0), 1);
  AppendCube(positions, indices, Vec3f(0, 0, 0), 1);
  MeshvaneMesh input = meshtest::MakeMesh(positions, indices);
  for (uint32_t f = 0; f < 24; ++f) input.FaceMaterialIndices[f] = int32_t(f % 3);
  MeshvaneMesh output;
  MeshToolKitSettings settings;
  settings.SubMeshIndicesFromMaterialIndices = true;
  EXPECT_TRUE(Run(input, output, settings).Success);
  for (uint32_t f = 0; f < 24; ++f) EXPECT_EQ(output.FaceSubMeshIndices[f], f % 3);
  settings.SubMeshIndicesFromAdjacency = true;
  EXPECT_TRUE(Run(input, output, settings).Success);
  for (uint32_t f = 0; f < 24; ++f) EXPECT_EQ(output.FaceSubMeshIndices[f], f / 12);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"MeshToolKit: Calculate face submesh indices from material indices",
                                                      "MeshToolKit: Calculate face submesh indices from adjacency"}));
}

TEST_F(MeshToolKitOperationTest, HealModeChoosesTheThreshold) {
  // One face towards +z whose first wedge normal is `degrees` away from it; whether it is healed.
  struct Case {
    int32_t mode;
    float degrees;
    bool healed;
  };
  const Case cases[] = {
      {2, 120, true},  {1, 120, false}, {3, 120, false},  // -0.25 reaches 104.5 degrees, -0.99 171.9
      {1, 175, true},  {3, 175, false}, {-4, 175, false},  // any mode but 1 and 2 only heals at 180
      {3, 180, true},
  };
  for (const Case& c : cases) {
    MeshvaneMesh input = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    const float radians = c.degrees * 3.14159265f / 180.0f;
    input.WedgeNormals[0] = Vec3f(std::sin(radians), 0, std::cos(radians));
    if (c.degrees == 180) input.WedgeNormals[0] = Vec3f(0, 0, -1);
    MeshvaneMesh output;
    MeshToolKitSettings settings;
    settings.HealNormals = c.mode;
    EXPECT_TRUE(Run(input, output, settings).Success);
    EXPECT_EQ(output.WedgeNormals[0].z > 0.9f, c.healed) << c.mode << " " << c.degrees;
  }
}

TEST_F(MeshToolKitOperationTest, FlipsAndSubMeshClearingLogTheirCounts) {
  MeshvaneMesh input = meshtest::MakeGrid(2);
  input.FaceSubMeshIndices.assign(input.GetFaceCount(), 4);
  MeshvaneMesh output;
  MeshToolKitSettings settings;
  settings.ClearFaceSubMeshIndices = true;
  settings.FlipNormals = true;
  EXPECT_TRUE(Run(input, output, settings).Success);
  EXPECT_EQ(output.FaceSubMeshIndices, std::vector<uint32_t>(8, 0));
  for (const Vec3f& n : output.WedgeNormals) EXPECT_EQ(n, Vec3f(0, 0, -1));
  EXPECT_EQ(output.WedgeIndices, input.WedgeIndices);
  settings = MeshToolKitSettings();
  settings.FlipWindingOrder = true;
  EXPECT_TRUE(Run(input, output, settings).Success);
  for (uint32_t f = 0; f < output.GetFaceCount(); ++f) EXPECT_LT(meshtest::FaceNormal(output, f).z, 0.0f);
  for (const Vec3f& n : output.WedgeNormals) EXPECT_EQ(n, Vec3f(0, 0, -1));
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"MeshToolKit: Cleared face submesh indices",
                                                      "MeshToolKit: Flipped normals of 8 polygons",
                                                      "MeshToolKit: Flipped winding order of 8 polygons"}));
}

TEST_F(MeshToolKitOperationTest, EveryStepLogsItsLineInOrder) {
  // A tetrahedron without its bottom face: one hole to close.
  const MeshvaneMesh input =
      meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 3, 0, 3, 2, 1, 2, 3});
  MeshvaneMesh output;
  MeshToolKitSettings settings;
  settings.ClearFaceSubMeshIndices = true;
  settings.SmallFaceThreshold = 1e-6f;
  settings.SubMeshRadiusThreshold = 1e-6f;
  settings.WeldThreshold = 1e-6f;
  settings.TJunctionThreshold = 1e-6f;
  settings.DegenerateThreshold = 1e-6f;
  settings.FixNonManifold = true;
  settings.ConformWindingOrder = true;
  settings.ConformNormals = true;
  settings.FlipNormals = true;
  settings.FlipWindingOrder = true;
  settings.CloseHoles = true;
  settings.HealNormals = 2;
  settings.RecalculateNormals = true;
  settings.SubMeshIndicesFromAdjacency = true;
  settings.SubMeshIndicesFromMaterialIndices = true;
  settings.Rotation = Vec3f(0, 0, 90);
  settings.Scale = Vec3f(2, 2, 2);
  settings.Translation = Vec3f(1, 0, 0);
  EXPECT_TRUE(Run(input, output, settings).Success);
  std::vector<std::string> lines = TakeLogLines();
  ASSERT_EQ(lines.size(), 18u);
  // The healed count depends on the normals the earlier steps leave; the rest is fixed.
  EXPECT_EQ(lines[12].rfind("MeshToolKit: Healed ", 0), 0u) << lines[12];
  lines[12] = "(heal)";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "MeshToolKit: Cleared face submesh indices",
                       "MeshToolKit: Removed 0 small faces (threshold=0.000001)",
                       "MeshToolKit: Removed 0 faces (submesh radius threshold=0.00)",
                       "MeshToolKit: Welded 0 vertices (threshold=0.000001)",
                       "MeshToolKit: Fixed 0 t-junctions (threshold=0.000001)",
                       "MeshToolKit: Fixed 0 degenerates (threshold=0.000001)",
                       "MeshToolKit: Fixed non-manifold mesh",
                       "MeshToolKit: Conformed polygon winding order",
                       "MeshToolKit: Conformed normals",
                       "MeshToolKit: Flipped normals of 3 polygons",
                       "MeshToolKit: Flipped winding order of 3 polygons",
                       "MeshToolKit: Closed 1 holes",
                       "(heal)",
                       "MeshToolKit: Recalculated normals of 4 polygons",
                       "MeshToolKit: Calculate face submesh indices from adjacency",
                       "MeshToolKit: Rotated mesh by 0.00 0.00 90.00",
                       "MeshToolKit: Scaled mesh by 2.00 2.00 2.00",
                       "MeshToolKit: Translated mesh by 1.00 0.00 0.00",
                   }));
  EXPECT_EQ(output.GetFaceCount(), 4u);
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(output));
  // Running again from the same input gives the same output.
  MeshvaneMesh again;
  EXPECT_TRUE(Run(input, again, settings).Success);
  EXPECT_TRUE(SameMesh(again, output));
}

// Every repair on, with thresholds far below the mesh's edges: the output never has more faces
// without area or non-manifold edges (counted with the vertices at one position as one, as a
// later weld would see them) than the input, every normal has unit length, and a closed mesh
// keeps its faces. The cases are the ones the non-manifold cut and the hole closing used to spoil
// together: a knife edge (a flattened tetrahedron, whose rim edges are folds the cut opens and the
// hole closing then capped twice over), a closed mesh wound inconsistently in one fan (cut apart
// along the seam before the winding could be mended), and a flat open grid (capped by a fan through
// collinear rim points).
TEST_F(MeshToolKitOperationTest, EveryRepairKeepsCleanMeshesFreeOfFlatFacesAndNonManifoldEdges) {
  MeshvaneMesh reversedFan = meshtest::MakeSphere(2);
  for (uint32_t f = 0; f < reversedFan.GetFaceCount(); ++f) {
    uint32_t* c = reversedFan.WedgeIndices.data() + 3 * f;
    if (c[0] == 0 || c[1] == 0 || c[2] == 0) std::swap(c[0], c[1]);
  }
  struct Case {
    const char* name;
    MeshvaneMesh mesh;
    bool closedAfter;
  };
  const Case cases[] = {
      {"sphere", meshtest::MakeSphere(2), true},
      {"knife-edged tetrahedron",
       meshtest::MakeMesh({{0, 0, 0}, {2, 0, 0}, {1, 1.7f, 0}, {1, 0.6f, 0.05f}}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3}),
       false},
      {"sphere with a fan wound the other way", reversedFan, true},
      {"flat grid", meshtest::MakeGrid(4), true},
  };
  const MeshToolKitSettings settings = toolkittest::EveryRepair(1e-5f);
  ASSERT_TRUE(meshtest::IsClosedAndConsistent(cases[1].mesh));
  for (const Case& c : cases) {
    MeshvaneMesh output;
    ASSERT_TRUE(Run(c.mesh, output, settings).Success) << c.name;
    EXPECT_LE(meshtest::ZeroAreaFaceCount(output), meshtest::ZeroAreaFaceCount(c.mesh)) << c.name;
    EXPECT_LE(meshtest::WeldedNonManifoldEdgeCount(output), meshtest::WeldedNonManifoldEdgeCount(c.mesh)) << c.name;
    for (const Vec3f& n : output.WedgeNormals) ASSERT_NEAR(n.Length(), 1.0f, 1e-5f) << c.name;
    EXPECT_EQ(meshtest::IsClosedAndConsistent(output), c.closedAfter) << c.name;
    if (meshtest::IsClosedAndConsistent(c.mesh)) {
      EXPECT_EQ(output.GetFaceCount(), c.mesh.GetFaceCount()) << c.name;
    }
  }
}

// A closed sphere with one vertex moved next to a neighbour: the two faces on their edge are
// degenerate at the threshold. Removing them joins the two corners, so the sphere stays closed
// instead of opening a slit of four edges.
TEST_F(MeshToolKitOperationTest, DegenerateFacesGoWithoutOpeningTheirNeighbours) {
  MeshvaneMesh input = meshtest::MakeSphere(2);
  const uint32_t a = input.WedgeIndices[0], b = input.WedgeIndices[1];
  const float threshold = 1e-3f;
  input.VertexPositions[b] = input.VertexPositions[a] + Vec3f(0.8f, -0.8f, 0.5f) * threshold;
  ASSERT_TRUE(meshtest::IsClosedAndConsistent(input));
  MeshToolKitSettings settings;
  settings.DegenerateThreshold = threshold;
  MeshvaneMesh output;
  ASSERT_TRUE(Run(input, output, settings).Success);
  EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"MeshToolKit: Fixed 2 degenerates (threshold=0.001000)"}));
  EXPECT_EQ(output.GetFaceCount(), input.GetFaceCount() - 2);
  EXPECT_TRUE(meshtest::IsClosedAndConsistent(output));
  EXPECT_EQ(meshtest::WeldedNonManifoldEdgeCount(output), 0u);
}

// Each reason a loop stays open, with its log line; the count line counts only the loops closed.
TEST_F(MeshToolKitOperationTest, LoopsLeftOpenAreLoggedWithTheirReason) {
  MeshvaneMesh twoSubMeshes = meshtest::MakeQuad();
  twoSubMeshes.FaceSubMeshIndices = {0, 1};
  struct Case {
    const char* name;
    MeshvaneMesh mesh;
    std::vector<std::string> lines;
    uint32_t addedFaces;
  };
  const Case cases[] = {
      {"a triangle repeated over itself",
       meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 3, 4, 5}),
       {"MeshToolKit: Closed 0 holes",
        "MeshToolKit: Left open a run of 3 edges that other faces have too (an unwelded seam, a cut edge or a "
        "repeated face)",
        "MeshToolKit: Left open a run of 3 edges that other faces have too (an unwelded seam, a cut edge or a "
        "repeated face)"},
       0},
      {"a rim whose walk changes sub-mesh", twoSubMeshes,
       {"MeshToolKit: Closed 0 holes",
        "MeshToolKit: Left open 4 open edges that form no loop (their walk ends at an edge of more than two faces, "
        "meets a junction or enters another sub-mesh)"},
       0},
      // Two faces on the edge 0-2 that both run it the same way, and two faces that touch them only
      // at vertices: the walks along the open edges dead-end at 0 and 2, two of the chains merged
      // from them do not meet, and the two loops among them close.
      {"chains whose ends do not meet",
       meshtest::MakeMesh({{0, 0, 0}, {2, 0, 0}, {1, 2, 0}, {0, 2, 1}, {-1, 1, 2}, {2, 2, 2}},
                          {1, 0, 2, 5, 0, 2, 0, 3, 4, 4, 1, 5}),
       {"MeshToolKit: Closed 2 holes", "MeshToolKit: Left open a chain of 2 open edges whose ends do not meet",
        "MeshToolKit: Left open a chain of 2 open edges whose ends do not meet"},
       2},
      {"every fill needs an edge the mesh has", MakeMeshOf(holefixture::OpenCubeWithBridgedDiagonals()),
       {"MeshToolKit: Closed 0 holes",
        "MeshToolKit: Left open a hole of 4 edges: every fill needs an edge the mesh already has"},
       0},
      {"a straight rim that only flat faces could fill", MakeMeshOf(holefixture::SquareWithSideMidpoints()),
       {"MeshToolKit: Closed 0 holes",
        "MeshToolKit: Left part of a hole of 8 edges open: its rim runs straight there, and only faces without "
        "area would fill it"},
       5},
      {"a hole that closes", MakeMeshOf(holefixture::OpenHalfPipe(6, 12, false)), {"MeshToolKit: Closed 1 holes"},
       2 * 6 + 2 * 12 - 2},
  };
  MeshToolKitSettings settings;
  settings.CloseHoles = true;
  for (const Case& c : cases) {
    MeshvaneMesh output;
    ASSERT_TRUE(Run(c.mesh, output, settings).Success) << c.name;
    EXPECT_EQ(TakeLogLines(), c.lines) << c.name;
    EXPECT_EQ(output.GetFaceCount(), c.mesh.GetFaceCount() + c.addedFaces) << c.name;
    EXPECT_EQ(meshtest::ZeroAreaFaceCount(output), 0u) << c.name;
    EXPECT_LE(meshtest::WeldedOpenEdgeCount(output), meshtest::WeldedOpenEdgeCount(c.mesh)) << c.name;
  }
}

// The half pipe with a sliver folded over its rim, as a local refinement leaves it: the non-manifold
// repair cuts the fold (its job: the two open edges per folded edge it adds by index are the
// flap's outline), and the hole closing then closes the rim as the positions run, along the
// flap's open edge. By position nothing stays open, no face lacks area and no edge has a third
// face; by index the output has fewer open edges than the input.
TEST_F(MeshToolKitOperationTest, EveryRepairClosesAHalfPipeWithAFoldAtItsRim) {
  const MeshvaneMesh input = MakeMeshOf(holefixture::OpenHalfPipe(12, 16, true));
  MeshvaneMesh output;
  MeshToolKitSettings cutOnly;
  cutOnly.FixNonManifold = true;
  ASSERT_TRUE(Run(input, output, cutOnly).Success);
  EXPECT_EQ(meshtest::OpenEdgeCount(output), meshtest::OpenEdgeCount(input) + 4u);  // both folded edges cut
  ASSERT_TRUE(Run(input, output, toolkittest::EveryRepair(1e-5f)).Success);
  EXPECT_EQ(meshtest::WeldedOpenEdgeCount(output), 0u);
  EXPECT_LT(meshtest::OpenEdgeCount(output), meshtest::OpenEdgeCount(input));
  EXPECT_EQ(meshtest::ZeroAreaFaceCount(output), 0u);
  EXPECT_EQ(meshtest::WeldedNonManifoldEdgeCount(output), 0u);
  const std::vector<std::string> lines = TakeLogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MeshToolKit: Closed 1 holes"), lines.end());

  // Without the fold cut the same mesh closes by index too.
  MeshToolKitSettings noCut = toolkittest::EveryRepair(1e-5f);
  noCut.FixNonManifold = false;
  ASSERT_TRUE(Run(input, output, noCut).Success);
  EXPECT_EQ(meshtest::OpenEdgeCount(output), 0u);
  EXPECT_EQ(meshtest::ZeroAreaFaceCount(output), 0u);
}

TEST_F(MeshToolKitOperationTest, ProgressCallbackIsStoredButNeverCalled) {
  static int calls = 0;
  operation.SetProgressCallback([](IMeshToolKitOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float) { ++calls; });
  EXPECT_TRUE(operation.HasProgressCallback());
  const MeshvaneMesh input = meshtest::MakeGrid(2);
  MeshvaneMesh output;
  MeshToolKitSettings settings;
  settings.RecalculateNormals = true;
  settings.ConformNormals = true;
  settings.Rotation = Vec3f(10, 0, 0);
  EXPECT_TRUE(Run(input, output, settings).Success);
  EXPECT_EQ(calls, 0);
  operation.SetProgressCallback(nullptr);
  EXPECT_FALSE(operation.HasProgressCallback());
}

}  // namespace
