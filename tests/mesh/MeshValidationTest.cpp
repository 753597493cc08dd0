/*
 * Pins down how MeshvaneMesh judges and repairs its own arrays, by comparing return values
 * together with the exact log text. The validation tests start from a valid or empty mesh, break
 * chosen arrays and expect the first failing check to log one ERROR line. The repair tests then
 * call RepairAttributes, compare its WARNING lines in order, and mostly ask IsValid to confirm the
 * result. TakeLog returns what was logged since the previous take, so a test that takes the log
 * too early or too late compares the wrong lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MessageLogCapture.h"
#include "TestMeshes.h"

using namespace Meshvane;
using meshtest::FillValidMesh;
using meshtest::LogTest;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity is reported under the same "NaN" messages as a real NaN, so the tests use both values,
// and negative infinity too.
const float kInf = std::numeric_limits<float>::infinity();

// Two triangles over four vertices, valid under IsValid.
void FillTwoTriangles(MeshvaneMesh& mesh) { FillValidMesh(mesh, 4, {0, 1, 2, 2, 1, 3}); }

// One row of the table below: a label for failure output, a change that breaks a valid mesh, and
// the message expected for it.
struct ValidationCase {
  const char* fault;
  std::function<void(MeshvaneMesh&)> breakMesh;
  const char* message;  // the error line IsValid logs; "" when the mesh stays valid
};

}  // namespace

class MeshValidationTest : public LogTest {};

// One case per message, in the order the checks run. Each case also breaks every check that runs
// after it, so the message proves the earlier check wins.
TEST_F(MeshValidationTest, IsValidReportsTheFirstFailingCheckInOrder) {
  // Adds faults that the checks after the array sizes should find, plus a short texture channel 6,
  // which comes after channel 4, the last size fault in the table.
  auto breakAllLater = [](MeshvaneMesh& m) {
    m.WedgeTexCoords[6].resize(1);
    m.WedgeIndices[5] = 100;
    m.SkinnedVertexData.Resize(1, 1);
    m.VertexPositions[0].x = kNaN;
  };
  // The row order is the expected check order: array sizes first, then wedge indices and skin
  // rows, then non-finite values. A new row must sit where its check runs, or the rows before and
  // after it will expect the wrong message.
  const ValidationCase cases[] = {
      {"normals", [](MeshvaneMesh& m) { m.WedgeNormals.clear(); }, "Mesh with invalid WedgeNormals size"},
      {"binormals", [](MeshvaneMesh& m) { m.WedgeBinormals.resize(7); m.WedgeTangents.clear(); },
       "Mesh with invalid WedgeBinormals size"},
      {"tangents", [](MeshvaneMesh& m) { m.WedgeTangents.resize(5); }, "Mesh with invalid WedgeTangents size"},
      {"colour channel 2", [](MeshvaneMesh& m) { m.WedgeColors[2].resize(3); m.FaceMaterialIndices.clear(); },
       "Mesh with invalid WedgeColors at index 2 size"},
      {"materials", [](MeshvaneMesh& m) { m.FaceMaterialIndices.resize(3); m.FaceSmoothingGroups.clear(); },
       "Mesh with invalid FaceMaterialIndices size"},
      {"smoothing", [](MeshvaneMesh& m) { m.FaceSmoothingGroups.resize(1); m.FaceSubMeshIndices.resize(1); },
       "Mesh with invalid FaceSmoothingGroups size"},
      {"sub-meshes", [](MeshvaneMesh& m) { m.FaceSubMeshIndices.resize(3); m.VertexOptimizerWeights.resize(1); },
       "Mesh with invalid FaceSubMeshIndices size"},
      {"weights", [](MeshvaneMesh& m) { m.VertexOptimizerWeights.resize(5); m.WedgeTexCoords[0].clear(); },
       "Mesh with invalid VertexOptimizerWeights size"},
      {"texture channel 0", [](MeshvaneMesh& m) { m.WedgeTexCoords[0].clear(); },
       "Mesh with invalid WedgeTexCoords at index 0 size"},
      {"texture channel 4", [](MeshvaneMesh& m) { m.WedgeTexCoords[4].resize(7); },
       "Mesh with invalid WedgeTexCoords at index 4 size"},
      {"wedge index", [](MeshvaneMesh& m) { m.WedgeIndices[2] = 4; },
       "Mesh with invalid wedge index 2 (vertex 4 out of range [0...3])"},
      {"skin weights", [](MeshvaneMesh& m) { m.SkinnedVertexData.Resize(3, 2); }, "Mesh with invalid SkinnedVertexData"},
      {"position NaN", [](MeshvaneMesh& m) { m.VertexPositions[3].z = kInf; m.WedgeNormals[0].x = kNaN; },
       "Mesh with NaN in VertexPositions"},
      {"normal NaN", [](MeshvaneMesh& m) { m.WedgeNormals[5].y = kNaN; m.WedgeBinormals[0].y = kNaN; },
       "Mesh with NaN in WedgeNormals"},
      {"binormal NaN", [](MeshvaneMesh& m) { m.WedgeBinormals[1].y = -kInf; m.WedgeTangents[0].y = kNaN; },
       "Mesh with NaN in WedgeBinormals"},
      {"tangent NaN", [](MeshvaneMesh& m) { m.WedgeTangents[1].z = kNaN; m.WedgeTexCoords[0][0].x = kNaN; },
       "Mesh with NaN in WedgeTangents"},
      {"texture NaN channel 3",
       [](MeshvaneMesh& m) {
         // A full-size channel passes the size check, so only its values can fail. Channel 5 and
         // colour channel 0 are bad as well, which shows that the lowest bad channel is named and
         // that texture channels are examined before colours.
         m.WedgeTexCoords[3].assign(6, MeshvaneVector2<float>(0, 0));
         m.WedgeTexCoords[3][4].y = kInf;
         m.WedgeTexCoords[5].assign(6, MeshvaneVector2<float>(kNaN, 0));
         m.WedgeColors[0].assign(6, MeshvaneColorRGBA<float>(kNaN, 0, 0, 0));
       },
       "Mesh with NaN in WedgeTexCoords at index 3"},
      {"colour NaN channel 1",
       [](MeshvaneMesh& m) {
         m.WedgeColors[1].assign(6, MeshvaneColorRGBA<float>(0, 0, 0, 1));
         // Only the alpha of the last wedge is bad, so a scan that skipped the fourth component or
         // stopped early would miss it.
         m.WedgeColors[1][5].a = kNaN;
         m.VertexOptimizerWeights.assign(4, kNaN);
       },
       "Mesh with NaN in WedgeColors at index 1"},
      {"weight NaN", [](MeshvaneMesh& m) { m.VertexOptimizerWeights.assign(4, 0.0f); m.VertexOptimizerWeights[3] = kInf; },
       "Mesh with NaN in VertexOptimizerWeights"},
  };
  // Mesh i also carries the faults of every later case (applied last to first, so case i's own
  // change lands last); only the earliest failing check may report.
  for (size_t i = 0; i < std::size(cases); ++i) {
    MeshvaneMesh mesh;
    FillTwoTriangles(mesh);
    // Going from last to first also keeps the element writes in bounds: "normal NaN" writes
    // WedgeNormals[5] while the array still has 6 entries, and only afterwards does "normals"
    // clear it. The condition compares before it decrements, so the unsigned j visits i last and
    // stops correctly even for i = 0.
    for (size_t j = std::size(cases); j-- > i;) cases[j].breakMesh(mesh);
    // Rows 0 to 9 are the size faults up to texture channel 4. From row 10, the wedge index, the
    // short channel 6 would fail first and hide the message under test.
    if (i < 10) breakAllLater(mesh);
    EXPECT_FALSE(mesh.IsValid()) << cases[i].fault;
    // Comparing the whole log also proves that checking stops at the first fault, since a second
    // line would break the match.
    EXPECT_EQ(TakeLog(), std::string("ERROR: ") + cases[i].message + "\n") << cases[i].fault;
    // Silent: same answer, no line.
    EXPECT_FALSE(mesh.IsValidWithFlags(IsValidFlags(0xffff7f7f) | IsValidFlags::Silent)) << cases[i].fault;
    EXPECT_EQ(TakeLog(), "") << cases[i].fault;
  }
}

TEST_F(MeshValidationTest, EmptyMeshIsValidButNotNonEmpty) {
  MeshvaneMesh mesh;
  EXPECT_TRUE(mesh.IsValid());
  EXPECT_FALSE(mesh.IsValidWithFlags(IsValidFlags::CheckNotEmpty));
  // With vertices present the non-empty check gets past its first condition and complains about
  // the missing indices instead.
  mesh.ResizeVertexPositions(3);
  EXPECT_TRUE(mesh.IsValid());  // vertices without faces
  EXPECT_FALSE(mesh.IsValidWithFlags(IsValidFlags::CheckNotEmpty));
  // The log was not taken in between, so it holds one line from each failing call and shows that
  // the two successful IsValid calls wrote nothing.
  EXPECT_EQ(TakeLog(), "ERROR: Mesh without VertexPositions\nERROR: Mesh without WedgeIndices\n");
}

TEST_F(MeshValidationTest, IndexCheckWithoutVerticesPrintsMinusOne) {
  MeshvaneMesh mesh;
  mesh.ResizeWedgeIndices(3);
  // Asking for the index check alone keeps other checks from reporting first. The printed upper
  // bound is the vertex count minus one, so 0 vertices must give -1 and not a wrapped unsigned
  // number.
  EXPECT_FALSE(mesh.IsValidWithFlags(IsValidFlags::CheckIndices));
  EXPECT_EQ(TakeLog(), "ERROR: Mesh with invalid wedge index 0 (vertex 0 out of range [0...-1])\n");
}

TEST_F(MeshValidationTest, NaNPassesTheChecksWithoutNaN) {
  MeshvaneMesh mesh;
  FillTwoTriangles(mesh);
  mesh.WedgeTexCoords[3].assign(6, MeshvaneVector2<float>(kInf, 0));
  EXPECT_TRUE(mesh.IsValidWithFlags(IsValidFlags::CheckAllButNaN));
  mesh.WedgeTexCoords[5].clear();  // an empty optional channel is fine
  EXPECT_FALSE(mesh.IsValid());
  EXPECT_EQ(TakeLog(), "ERROR: Mesh with NaN in WedgeTexCoords at index 3\n");
}

TEST_F(MeshValidationTest, SkinWeightsWithoutInfluencesAreNotCompared) {
  MeshvaneMesh mesh;
  FillTwoTriangles(mesh);
  // Nine rows do not match four vertices, but with 0 influences per row the mismatch is ignored.
  // With 2 influences the count matters: 4 rows pass below, while 3 rows fail in the table above.
  mesh.SkinnedVertexData.Resize(9, 0);
  EXPECT_TRUE(mesh.IsValid());
  mesh.SkinnedVertexData.Resize(4, 2);
  EXPECT_TRUE(mesh.IsValid());
}

// ---- repair ----

TEST_F(MeshValidationTest, RepairRefusesEmptyBadIndexAndValidMeshes) {
  MeshvaneMesh mesh;
  EXPECT_FALSE(mesh.RepairAttributes());
  FillTwoTriangles(mesh);
  EXPECT_FALSE(mesh.RepairAttributes());
  EXPECT_EQ(TakeLog(), "");
  // Gives the repair something to fix, so the refusal below must come from the bad index and not
  // from the mesh being valid already.
  mesh.WedgeNormals.clear();
  mesh.WedgeIndices[1] = 9;
  EXPECT_FALSE(mesh.RepairAttributes());
  EXPECT_EQ(TakeLog(), "ERROR: Mesh with invalid wedge index 1 (vertex 9 out of range [0...3])\n");
  // Still empty, so the indices are checked before any array is touched.
  EXPECT_TRUE(mesh.WedgeNormals.empty());
}

TEST_F(MeshValidationTest, RepairFillsMissingArraysWithDefaults) {
  MeshvaneMesh mesh;
  mesh.VertexPositions.assign(10, MeshvaneVector3<float>(1, 2, 3));
  // 12 wedges make 4 faces over 10 vertices. The three counts differ, so an array sized by the
  // wrong one would show up.
  mesh.WedgeIndices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1};
  EXPECT_TRUE(mesh.RepairAttributes());
  // The warnings follow the order of the repair steps, which is not the order in which IsValid
  // checks the arrays.
  EXPECT_EQ(TakeLog(),
            "WARNING: Recalculating normals due to invalid array size.\n"
            "WARNING: Resizing WedgeTexCoords array size to match wedge count. New texcoords will be set to (0,0).\n"
            "WARNING: Resizing FaceSmoothingGroups array size to match face count. New smoothing groups will be set "
            "to 0.\n"
            "WARNING: Resizing FaceMaterialIndices array size to match face count. New material indices will be set "
            "to 0.\n"
            "WARNING: Resizing WedgeTangents array size to match wedge count. New tangents will be set to (1,0,0).\n"
            "WARNING: Resizing WedgeBinormals array size to match wedge count. New binormals will be set to "
            "(0,1,0).\n");
  EXPECT_TRUE(mesh.IsValid());
  EXPECT_EQ(mesh.WedgeTexCoords[0], std::vector<MeshvaneVector2<float>>(12, MeshvaneVector2<float>(0, 0)));
  EXPECT_EQ(mesh.WedgeTangents, std::vector<MeshvaneVector3<float>>(12, MeshvaneVector3<float>(1, 0, 0)));
  EXPECT_EQ(mesh.WedgeBinormals, std::vector<MeshvaneVector3<float>>(12, MeshvaneVector3<float>(0, 1, 0)));
  EXPECT_EQ(mesh.FaceMaterialIndices, std::vector<int32_t>(4, 0));
  EXPECT_EQ(mesh.FaceSmoothingGroups, std::vector<uint32_t>(4, 0u));
  // Optional arrays that are empty count as absent and stay empty; the repair does not fill them
  // with defaults.
  EXPECT_TRUE(mesh.VertexOptimizerWeights.empty());
  EXPECT_TRUE(mesh.FaceSubMeshIndices.empty());
  EXPECT_TRUE(mesh.WedgeColors[0].empty());
}

TEST_F(MeshValidationTest, RepairCutsAndPadsOptionalArrays) {
  MeshvaneMesh mesh;
  FillTwoTriangles(mesh);
  // The mesh has 6 wedges, so 8 normals are too many and get cut, whereas the empty array in the
  // previous test was recalculated.
  mesh.WedgeNormals.resize(8, MeshvaneVector3<float>(0, 0, 1));
  mesh.WedgeColors[1].assign(7, MeshvaneColorRGBA<float>(0.5f, 0.5f, 0.5f, 0.5f));
  mesh.WedgeColors[3].assign(5, MeshvaneColorRGBA<float>(0.5f, 0.5f, 0.5f, 0.5f));
  mesh.WedgeTexCoords[6].assign(2, MeshvaneVector2<float>(0.5f, 0.5f));
  mesh.VertexOptimizerWeights.assign(2, 0.5f);
  mesh.FaceSubMeshIndices.assign(5, 3u);
  EXPECT_TRUE(mesh.RepairAttributes());
  EXPECT_EQ(TakeLog(),
            "WARNING: Resizing WedgeNormals array size to match wedge count.\n"
            "WARNING: Resizing VertexOptimizerWeights array size to match vertex count. New vertex weights will be "
            "set to 0.\n"
            "WARNING: Resizing WedgeColors[1] array size to match wedge count. New colors will be set to (1,1,1,1).\n"
            "WARNING: Resizing WedgeColors[3] array size to match wedge count. New colors will be set to (1,1,1,1).\n"
            "WARNING: Resizing WedgeTexCoords[6] array size to match wedge count. New texcoords will be set to "
            "(0,0).\n"
            "WARNING: Resizing FaceSubMeshIndices array size to match face count. New indices will be set to 0.\n");
  EXPECT_TRUE(mesh.IsValid());
  EXPECT_EQ(mesh.WedgeColors[1].size(), 6u);
  // Channel 3 grows from 5 to 6 entries: index 4 keeps its old colour and only the new index 5
  // becomes white.
  EXPECT_EQ(mesh.WedgeColors[3][4], MeshvaneColorRGBA<float>(0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_EQ(mesh.WedgeColors[3][5], MeshvaneColorRGBA<float>(1, 1, 1, 1));
  EXPECT_EQ(mesh.WedgeTexCoords[6][5], MeshvaneVector2<float>(0, 0));
  // Two weights for four vertices keep their values and gain two zeros. The sub-mesh indices go
  // the other way, from 5 entries down to the 2 faces.
  EXPECT_EQ(mesh.VertexOptimizerWeights, (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(mesh.FaceSubMeshIndices, (std::vector<uint32_t>{3u, 3u}));
}

TEST_F(MeshValidationTest, RepairZeroesNonFiniteValuesAndNamesTheirPlace) {
  MeshvaneMesh mesh;
  FillValidMesh(mesh, 10, {0, 1, 2, 3, 4, 5});
  mesh.VertexPositions[1].y = kNaN;
  mesh.WedgeTangents[5].z = -kInf;
  mesh.WedgeTexCoords[2].assign(6, MeshvaneVector2<float>(0, 0));
  mesh.WedgeTexCoords[2][3].x = kNaN;
  mesh.WedgeColors[0].assign(6, MeshvaneColorRGBA<float>(0, 0, 0, 0));
  mesh.WedgeColors[0][0].a = kInf;
  mesh.VertexOptimizerWeights.assign(10, 0.0f);
  mesh.VertexOptimizerWeights[9] = kNaN;
  EXPECT_TRUE(mesh.RepairAttributes());
  // The logged place counts single floats, entry times components plus component.
  // VertexPositions[1].y is 1 * 3 + 1 = 4 of 30, WedgeTangents[5].z is 5 * 3 + 2 = 17 of 18,
  // WedgeTexCoords[2][3].x is 3 * 2 + 0 = 6 of 12, and the alpha of the first colour is 3 of 24.
  EXPECT_EQ(TakeLog(),
            "WARNING: Fixed NaN/infinite value in VertexPositions (casted to float array) at index 4/30.\n"
            "WARNING: Fixed NaN/infinite value in WedgeTangents (casted to float array) at index 17/18.\n"
            "WARNING: Fixed NaN/infinite value in VertexOptimizerWeights (casted to float array) at index 9/10.\n"
            "WARNING: Fixed NaN/infinite value in WedgeTexCoords[2] (casted to float array) at index 6/12.\n"
            "WARNING: Fixed NaN/infinite value in WedgeColors[0] (casted to float array) at index 3/24.\n");
  EXPECT_TRUE(mesh.IsValid());
  EXPECT_EQ(mesh.VertexPositions[1].y, 0.0f);
  EXPECT_EQ(mesh.WedgeTangents[5].z, 0.0f);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MeshValidationTest, RepairLeavesSkinWeightsAndIndicesAlone) {
  MeshvaneMesh mesh;
  FillTwoTriangles(mesh);
  // Three rows for four vertices, with 1 influence so that the mismatch counts.
  mesh.SkinnedVertexData.Resize(3, 1);
  mesh.FaceSmoothingGroups.clear();
  const std::vector<uint32_t> wedges = mesh.WedgeIndices;
  // Returns true because the smoothing groups were refilled, even though the mesh is still
  // invalid. Callers must run IsValid afterwards to know whether the mesh is usable.
  EXPECT_TRUE(mesh.RepairAttributes());
  EXPECT_EQ(mesh.WedgeIndices, wedges);
  EXPECT_EQ(mesh.SkinnedVertexData.GetVertexCount(), 3u);
  // Drops the repair warnings so that the last comparison sees only the line from IsValid.
  TakeLog();
  EXPECT_FALSE(mesh.IsValid());
  EXPECT_EQ(TakeLog(), "ERROR: Mesh with invalid SkinnedVertexData\n");
}
