/*
 * Tests how a mesh's wedges, its face corners, are merged into unique vertices with an index list,
 * a wedge-to-vertex map and matching skin rows. The first tests take the steps one at a time: the
 * attribute comparison that yields difference flags, the corner angle, and the filling of one
 * vertex record. The later ones run whole builds, mostly through a helper that configures a
 * builder, runs it and hands back its outputs. Vertices are merged inside each worker's own range
 * of mesh vertices, so vertex order and some merges depend on the worker count. Tests that compare
 * separate builds therefore sort raw records where order may differ, and otherwise repeat the same
 * worker count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "TestMeshes.h"
#include "mesh/CornerAngle.h"
#include "meshops/VertexBufferBuilder.h"

using namespace Meshvane;
using namespace meshtest;
using Vec3f = MeshvaneVector3<float>;
using Vec2 = MeshvaneVector2<float>;

namespace {

// Marks a wedge that maps to no vertex: a corner of a removed face, or a trailing index that
// completes no triangle.
constexpr uint32_t kInvalid = 0xffffffffu;

// A build of the mesh with the given settings on a pinned number of workers.
struct BuildResult {
  std::vector<UniqueVertex> vertices;
  // Three entries per kept face, each an index into vertices.
  std::vector<uint32_t> indices;
  // One entry per wedge of the source mesh, including wedges of removed faces, which hold
  // kInvalid. That makes it usable for tracing a result back to mesh.WedgeIndices, which the index
  // list alone does not allow once faces are dropped.
  std::vector<uint32_t> wedgeVertices;
  uint32_t degenerate = 0;
  uint32_t duplicates = 0;
  MeshvaneSkinnedVertexData skin;
};

// Runs one complete build and gathers the outputs before the local builder goes out of scope. The
// default of one worker puts all mesh vertices in a single range, so tests that don't study the
// worker split see coincident vertices merged wherever their attributes allow it.
BuildResult Build(const MeshvaneMesh& mesh, const VertexBufferBuilderSettings& settings, uint32_t workers = 1) {
  VertexBufferBuilder builder(&mesh);
  builder.Settings = settings;
  builder.WorkerCount = workers;
  BuildResult result;
  builder.Build(result.wedgeVertices);
  result.vertices = builder.Vertices;
  result.indices = builder.Indices;
  result.degenerate = builder.RemovedDegenerateFaceCount;
  result.duplicates = builder.RemovedDuplicateFaceCount;
  result.skin = builder.SkinnedVertexData;
  return result;
}

// Compares everything the OBJ writer and the host compare.
VertexBufferBuilderSettings StrictSettings() {
  // Settings not named here keep their defaults. Tests that need tangent frames, orientation,
  // optimizer weights, face removal or normal rejection switch them on themselves.
  VertexBufferBuilderSettings s;
  s.CompareNormals = true;
  s.CompareSmoothingGroups = true;
  s.CompareMaterialIndices = true;
  s.CompareSubMeshIndices = true;
  s.CompareSkinWeights = true;
  s.TexCoordChannelCount = MESHVANE_MAX_MESH_TEXCOORDS;
  s.ColorChannelCount = MESHVANE_MAX_MESH_COLORS;
  return s;
}

// Vertex records as raw bytes, sorted: the content of a build independent of its order.
std::vector<std::string> SortedRecords(const std::vector<UniqueVertex>& vertices) {
  std::vector<std::string> records;
  // The whole record is taken, so equality here is bitwise: 0.0 and -0.0 would count as different,
  // and any padding bytes take part too.
  for (const UniqueVertex& v : vertices) records.emplace_back(reinterpret_cast<const char*>(&v), sizeof(UniqueVertex));
  std::sort(records.begin(), records.end());
  return records;
}

// Faces as triples of vertex records, sorted: independent of vertex and face order.
std::vector<std::string> SortedFaces(const BuildResult& r) {
  std::vector<std::string> faces;
  // Written as f + 2 < size because size() - 2 would wrap around to a huge value for an empty
  // list.
  for (size_t f = 0; f + 2 < r.indices.size(); f += 3) {
    std::string face;
    // Indices are replaced by the records they point to, so two builds that number their vertices
    // differently still give equal faces. Corner order is kept, so a rotated or mirrored face
    // counts as a different one.
    for (int k = 0; k < 3; ++k) face.append(reinterpret_cast<const char*>(&r.vertices[r.indices[f + k]]), sizeof(UniqueVertex));
    faces.push_back(face);
  }
  std::sort(faces.begin(), faces.end());
  return faces;
}

// ---- CompareVertices ----

UniqueVertex BlankVertex() {
  UniqueVertex v;
  // Clearing the bytes gives two blank vertices equal values in every attribute, so a difference
  // reported later comes from the change a case makes. Colours then get alpha 1, the same default
  // that FillVertex gives to missing colour channels.
  std::memset(static_cast<void*>(&v), 0, sizeof v);
  for (auto& c : v.Colors) c = MeshvaneColorRGBA<float>(0, 0, 0, 1);
  return v;
}

// One row of the comparison table. The change starts from two equal sides and may edit the second
// vertex, its side data or the settings; expected is the exact flag set, with 0 for no difference.
// The lambdas capture nothing, which is what lets them convert to this plain function pointer.
struct CompareCase {
  const char* name;
  void (*change)(UniqueVertex& b, UniqueVertexSideData& sideB, VertexBufferBuilderSettings& s);
  uint32_t expected;
};

// The second weight is tiny on purpose: it lets the cases below show that weights are compared
// with a small tolerance while joint indices must match exactly.
const MeshvaneJointWeight kWeightsA[2] = {{3, 0.5f}, {4, 1e-9f}};
// Scratch weights for the changed side. They live outside the lambdas because the side data keeps
// only a pointer, which must stay valid after the change returns. Rows share this array, so a row
// that points to it must first write both entries, or it would inherit values from an earlier row.
MeshvaneJointWeight gWeightsB[2];

// The rows also pin down how NaN is treated, which differs by attribute: a NaN in the optimizer
// weight or a colour is a difference, while a NaN in the normal is not. Rewriting the comparisons
// in another form, such as !(d <= eps) for d > eps, can flip these results.
const CompareCase kCompareCases[] = {
    {"identical", [](UniqueVertex&, UniqueVertexSideData&, VertexBufferBuilderSettings&) {}, 0},
    {"sub-mesh", [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.SubMeshIndex = 1; },
     VertexDifferenceFlags::SubMeshIndex},
    {"sub-mesh not compared",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings& s) {
       b.SubMeshIndex = 1;
       s.CompareSubMeshIndices = false;
     },
     0},
    {"material", [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.MaterialIndex = 2; },
     VertexDifferenceFlags::MaterialIndex},
    {"smoothing group",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.SmoothingGroup = 4; },
     VertexDifferenceFlags::SmoothingGroup},
    {"optimizer weight",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.OptimizerWeight = 1e-30f; },
     VertexDifferenceFlags::OptimizerWeight},
    {"optimizer weight NaN",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) {
       b.OptimizerWeight = std::numeric_limits<float>::quiet_NaN();
     },
     VertexDifferenceFlags::OptimizerWeight},
    {"normal within 1e-5", [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.Normal.y = 1e-5f; },
     0},
    {"normal off by 3e-5", [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.Normal.y = 3e-5f; },
     VertexDifferenceFlags::Normal},
    {"normal NaN counts equal",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) {
       b.Normal.z = std::numeric_limits<float>::quiet_NaN();
     },
     0},
    {"colour in compared channel",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.Colors[2].g = 0.5f; },
     VertexDifferenceFlags::Colors},
    {"colour NaN",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) {
       b.Colors[0].a = std::numeric_limits<float>::quiet_NaN();
     },
     VertexDifferenceFlags::Colors},
    {"colour outside compared channels",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings& s) {
       b.Colors[3].r = 1.0f;
       // First channel 1 with a count of 2 covers channels 1 and 2, so the change in channel 3
       // must go unseen.
       s.FirstColorChannel = 1;
       s.ColorChannelCount = 2;
     },
     0},
    {"tangent", [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.Tangent.x = 1.0f; },
     VertexDifferenceFlags::Tangent},
    {"binormal", [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.Binormal.x = 1.0f; },
     VertexDifferenceFlags::Binormal},
    {"tangent frame not compared",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings& s) {
       b.Tangent.x = b.Binormal.y = 1.0f;
       s.CompareTangentBasis = false;
     },
     0},
    {"orientation +1 against 0",
     [](UniqueVertex&, UniqueVertexSideData& side, VertexBufferBuilderSettings&) { side.TexCoordOrientation = 0.0f; },
     0},
    {"orientation +1 against -1",
     [](UniqueVertex&, UniqueVertexSideData& side, VertexBufferBuilderSettings&) { side.TexCoordOrientation = -1.0f; },
     VertexDifferenceFlags::TexCoordOrientation},
    {"texture coordinate, tolerance 0",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings&) { b.TexCoords[5].y = 1e-7f; },
     VertexDifferenceFlags::TexCoords},
    {"texture coordinate within tolerance",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings& s) {
       b.TexCoords[5].y = 1e-7f;
       s.TexCoordTolerance = 1e-6f;
     },
     0},
    {"texture coordinate outside compared channels",
     [](UniqueVertex& b, UniqueVertexSideData&, VertexBufferBuilderSettings& s) {
       b.TexCoords[0].x = 1.0f;
       s.FirstTexCoordChannel = 1;
       s.TexCoordChannelCount = 7;
     },
     0},
    {"skin weights 1e-9 against 5e-9",
     [](UniqueVertex&, UniqueVertexSideData& side, VertexBufferBuilderSettings&) {
       gWeightsB[0] = kWeightsA[0];
       // The weights differ by 4e-9, which is tolerated. The next case differs by one float step
       // above 0.5, about 6e-8, and must be reported, so the tolerance lies between these two.
       gWeightsB[1] = {4, 5e-9f};
       side.SkinWeights = gWeightsB;
     },
     0},
    {"skin weight 0.5 against the next float",
     [](UniqueVertex&, UniqueVertexSideData& side, VertexBufferBuilderSettings&) {
       gWeightsB[0] = {3, std::nextafter(0.5f, 1.0f)};
       gWeightsB[1] = kWeightsA[1];
       side.SkinWeights = gWeightsB;
     },
     VertexDifferenceFlags::SkinWeights},
    {"skin joint index",
     [](UniqueVertex&, UniqueVertexSideData& side, VertexBufferBuilderSettings&) {
       gWeightsB[0] = kWeightsA[0];
       gWeightsB[1] = {5, 1e-9f};
       side.SkinWeights = gWeightsB;
     },
     VertexDifferenceFlags::SkinWeights},
    {"skin weights on one side only",
     [](UniqueVertex&, UniqueVertexSideData& side, VertexBufferBuilderSettings&) { side.SkinWeights = nullptr; },
     VertexDifferenceFlags::SkinWeights},
    {"every difference at once",
     [](UniqueVertex& b, UniqueVertexSideData& side, VertexBufferBuilderSettings&) {
       // Eleven attributes differ here, and 0x17fe has eleven bits set: 1 to 10, and 12. Bits 0
       // and 11 stay clear. The literal ties the test to the numeric flag values, so renumbering
       // the flags breaks this row even if the rest of the table still passes.
       b.SubMeshIndex = b.MaterialIndex = b.SmoothingGroup = 9;
       b.OptimizerWeight = 1.0f;
       b.Normal.x = b.Tangent.x = b.Binormal.x = 1.0f;
       b.Colors[0].r = 1.0f;
       b.TexCoords[0].x = 1.0f;
       side.TexCoordOrientation = -1.0f;
       side.SkinWeights = nullptr;
     },
     0x17fe},
};

// Each row starts again from fresh vertices and settings, since the change may alter both. The
// three comparisons that StrictSettings leaves alone are switched on before the change runs, so
// that a row can still turn one off. Running each pair in both orders checks that the result does
// not depend on which vertex comes first.
TEST(CompareVertices, SetsExactlyTheFlagsOfTheDifferingCompareAttributes) {
  for (const CompareCase& c : kCompareCases) {
    VertexBufferBuilderSettings s = StrictSettings();
    s.CompareTangentBasis = true;
    s.CompareTexCoordOrientation = true;
    s.CompareOptimizerWeights = true;
    const UniqueVertex a = BlankVertex();
    UniqueVertex b = BlankVertex();
    const UniqueVertexSideData sideA{1.0f, kWeightsA};
    UniqueVertexSideData sideB{1.0f, kWeightsA};
    c.change(b, sideB, s);
    EXPECT_EQ(VertexBufferBuilder::CompareVertices(a, b, sideA, sideB, s, 2), c.expected) << c.name;
    EXPECT_EQ(VertexBufferBuilder::CompareVertices(b, a, sideB, sideA, s, 2), c.expected) << c.name << " (swapped)";
  }
}

TEST(CompareVertices, NoInfluencesOrNoSkinOnEitherSideIsNoDifference) {
  const UniqueVertex v = BlankVertex();
  const UniqueVertexSideData withA{1.0f, kWeightsA};
  // One entry is enough because this array is only compared with an influence count of 0. A count
  // of 2 would read past its end.
  const MeshvaneJointWeight other[1] = {{7, 1.0f}};
  const UniqueVertexSideData withB{1.0f, other};
  const UniqueVertexSideData none{1.0f, nullptr};
  const VertexBufferBuilderSettings s = StrictSettings();
  EXPECT_EQ(VertexBufferBuilder::CompareVertices(v, v, withA, withB, s, 0), 0u);
  EXPECT_EQ(VertexBufferBuilder::CompareVertices(v, v, none, none, s, 2), 0u);
}

// ---- corner angles, the weights of averaged normals ----

TEST(CornerAngle, EquilateralZeroEdgeAndCollinearCorners) {
  MeshvaneMesh mesh;
  const float h = std::sqrt(3.0f) / 2.0f;
  // Three faces over four points: an equilateral triangle, a face that repeats vertex 0, and one
  // whose corners all lie on the x axis.
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0.5f, h, 0), Vec3f(2, 0, 0)}, {0, 1, 2, 0, 0, 1, 0, 1, 3});
  // Each corner of the equilateral face has 60 degrees, pi / 3 = 1.0471976.
  for (uint32_t w = 0; w < 3; ++w) EXPECT_NEAR(CalculateWedgeCornerAngle(mesh, w), 1.0471976f, 1e-5f);
  // Wedge 3 sits at vertex 0 and so does the next corner, so one of its edges has zero length and
  // defines no angle. The fixed result 0.01 keeps the weight small but above zero.
  EXPECT_EQ(CalculateWedgeCornerAngle(mesh, 3), 0.01f);
  // The cosine of parallel edges is 1, but the result is acos(0.9999), about 0.014, so a flat
  // corner also keeps a weight above zero.
  EXPECT_EQ(CalculateWedgeCornerAngle(mesh, 6), std::acos(0.9999f)) << "both edges from vertex 0 point along +x";
}

// ---- FillVertex ----

TEST(FillVertex, MissingChannelsGiveDefaultsAndOrientationFollowsTheEpsilon) {
  MeshvaneMesh mesh;
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {0, 1, 2});
  mesh.FaceMaterialIndices[0] = 3;
  mesh.FaceSmoothingGroups[0] = 5;
  mesh.WedgeNormals[1] = Vec3f(0, 1, 0);
  VertexBufferBuilder builder(&mesh);
  UniqueVertex v;
  // Fills the record with 0xff bytes, which read as NaN in a float and as the largest value in an
  // unsigned integer. A field that FillVertex failed to write would then fail its check below
  // instead of passing by luck on a leftover zero.
  std::memset(static_cast<void*>(&v), 0xff, sizeof v);
  UniqueVertexSideData side;
  builder.FillVertex(1, {}, v, side);
  EXPECT_EQ(v.Position, Vec3f(1, 0, 0));
  EXPECT_EQ(v.Normal, Vec3f(0, 1, 0));
  for (const auto& c : v.Colors) EXPECT_EQ(c, MeshvaneColorRGBA<float>(0, 0, 0, 1));
  EXPECT_EQ(v.TexCoords[0], Vec2(1, 0));
  for (int t = 1; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) EXPECT_EQ(v.TexCoords[t], Vec2(0, 0));
  EXPECT_EQ(v.OptimizerWeight, 0.0f);
  EXPECT_EQ(v.MaterialIndex, 3u);
  EXPECT_EQ(v.SmoothingGroup, 5u);
  EXPECT_EQ(v.SubMeshIndex, 0u);
  EXPECT_EQ(side.TexCoordOrientation, 1.0f);
  EXPECT_EQ(side.SkinWeights, nullptr);

  // Brackets the epsilon: 1e-4 still counts as orientation 0, while 2e-4 in either direction gives
  // the sign. The first call passed an empty argument and got +1.
  builder.FillVertex(1, {1e-4f}, v, side);
  EXPECT_EQ(side.TexCoordOrientation, 0.0f);
  builder.FillVertex(1, {-2e-4f}, v, side);
  EXPECT_EQ(side.TexCoordOrientation, -1.0f);
  builder.FillVertex(1, {2e-4f}, v, side);
  EXPECT_EQ(side.TexCoordOrientation, 1.0f);
}

// ---- Build ----

TEST(VertexBufferBuilder, EmptyMeshGivesNothing) {
  MeshvaneMesh mesh;
  const BuildResult r = Build(mesh, StrictSettings());
  EXPECT_TRUE(r.vertices.empty());
  EXPECT_TRUE(r.indices.empty());
  EXPECT_TRUE(r.wedgeVertices.empty());
  EXPECT_EQ(r.degenerate, 0u);
  EXPECT_EQ(r.duplicates, 0u);
}

TEST(VertexBufferBuilder, TwoFacesSharingAnEdgeGiveFourVerticesAndSixIndices) {
  MeshvaneMesh mesh;
  mesh = MakeGrid(1);
  BuildResult r = Build(mesh, StrictSettings());
  EXPECT_EQ(r.vertices.size(), 4u);
  ASSERT_EQ(r.indices.size(), 6u);
  // Both corners of the shared edge point at one vertex each.
  EXPECT_EQ(r.wedgeVertices[0], r.wedgeVertices[3]);
  EXPECT_EQ(r.wedgeVertices[2], r.wedgeVertices[4]);
  for (size_t w = 0; w < 6; ++w) EXPECT_EQ(r.vertices[r.wedgeVertices[w]].Position, mesh.VertexPositions[mesh.WedgeIndices[w]]);

  // Different materials keep the two faces from sharing corners, so both ends of the shared edge
  // are doubled: 3 + 3 = 6 vertices. With the comparison off they merge back to 4.
  mesh.FaceMaterialIndices[1] = 1;
  r = Build(mesh, StrictSettings());
  EXPECT_EQ(r.vertices.size(), 6u) << "materials are compared";
  VertexBufferBuilderSettings loose = StrictSettings();
  loose.CompareMaterialIndices = false;
  EXPECT_EQ(Build(mesh, loose).vertices.size(), 4u);
}

TEST(VertexBufferBuilder, CoincidentVerticesMergeOnlyWithinOneWorkersRange) {
  MeshvaneMesh mesh;
  // Vertices 0 and 3 sit at one place; with two workers they fall in the ranges [0, 2) and [2, 4).
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 0)}, {0, 1, 2, 3, 2, 1});
  // Gives every wedge the same coordinates, so channel 0 cannot separate vertices that are moved
  // to one place, and position and worker range alone decide the vertex counts.
  mesh.WedgeTexCoords[0].assign(6, Vec2(0, 0));
  VertexBufferBuilderSettings s = StrictSettings();
  EXPECT_EQ(Build(mesh, s, 1).vertices.size(), 3u);
  EXPECT_EQ(Build(mesh, s, 2).vertices.size(), 4u);
  // Vertices 0 and 1 at one place both lie in the first range.
  mesh.VertexPositions[1] = Vec3f(0, 0, 0);
  mesh.VertexPositions[3] = Vec3f(1, 1, 0);
  const BuildResult r = Build(mesh, s, 2);
  EXPECT_EQ(r.wedgeVertices[0], r.wedgeVertices[1]);
}

TEST(VertexBufferBuilder, BackToBackFacesKeepTheirOwnVerticesWhenRejected) {
  MeshvaneMesh mesh;
  // Face 1 shares the edge 0-1 with face 0; vertex 3 tilts it so its normal meets face 0's at a
  // dot of -0.98. Face 2 is face 0 turned around (dot -1).
  const float h = std::sqrt(1.0f / (0.98f * 0.98f) - 1.0f);
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0.5f, 1, 0), Vec3f(0.5f, 1, h)}, {0, 1, 2, 0, 3, 1});
  VertexBufferBuilderSettings s = StrictSettings();
  s.RejectOppositeFaceNormals = true;
  EXPECT_EQ(Build(mesh, s).vertices.size(), 4u) << "a dot of -0.98 still shares";

  // The same triangle with reversed winding. Rejection keeps all corners apart, 3 + 3 = 6, while
  // without it each pair of corners merges and leaves 3.
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0.5f, 1, 0)}, {0, 1, 2, 0, 2, 1});
  EXPECT_EQ(Build(mesh, s).vertices.size(), 6u);
  s.RejectOppositeFaceNormals = false;
  EXPECT_EQ(Build(mesh, s).vertices.size(), 3u);
}

TEST(VertexBufferBuilder, DegenerateFaceIsLeftOutAndItsWedgesMapToInvalid) {
  MeshvaneMesh mesh;
  // Eight indices: a proper face, a face that uses vertex 0 twice, and two left over that form no
  // face. Wedges 6 and 7 must map to invalid just like the corners of the removed face.
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {0, 1, 2, 0, 0, 1, 2, 1});
  VertexBufferBuilderSettings s = StrictSettings();
  s.RemoveDegenerateFaces = true;
  BuildResult r = Build(mesh, s);
  EXPECT_EQ(r.degenerate, 1u);
  EXPECT_EQ(r.indices.size(), 3u);
  ASSERT_EQ(r.wedgeVertices.size(), 8u);
  for (size_t w = 3; w < 8; ++w) EXPECT_EQ(r.wedgeVertices[w], kInvalid) << "wedge " << w;

  // Without removal the degenerate face stays in the index list, 2 * 3 = 6 entries, and its corner
  // at vertex 0 shares the vertex of wedge 0. The two leftover indices are still not part of the
  // list.
  s.RemoveDegenerateFaces = false;
  r = Build(mesh, s);
  EXPECT_EQ(r.degenerate, 0u);
  EXPECT_EQ(r.indices.size(), 6u);
  EXPECT_EQ(r.wedgeVertices[3], r.wedgeVertices[0]);
}

TEST(VertexBufferBuilder, DuplicateFacesLeaveOneCopyButKeepRotatedAndMirroredCopies) {
  MeshvaneMesh mesh;
  // Three copies of (0, 1, 2) with a rotated and a mirrored copy between them; the last copy ends
  // the index list, so removal must work from the highest face down.
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)},
           {0, 1, 2, 1, 2, 0, 0, 1, 2, 0, 2, 1, 1, 3, 2, 0, 1, 2});
  VertexBufferBuilderSettings s = StrictSettings();
  s.RemoveDuplicateFaces = true;
  const BuildResult r = Build(mesh, s);
  // Faces 0, 2 and 5 are the equal copies, so two go and 4 * 3 = 12 indices remain.
  EXPECT_EQ(r.duplicates, 2u);
  ASSERT_EQ(r.indices.size(), 12u);
  // Faces are compared by position because the numbering of unique vertices is not what is tested.
  // A multiset rather than a set, so that a copy left in by mistake would show up as an extra
  // element.
  std::multiset<std::vector<uint32_t>> faces;
  for (size_t f = 0; f < r.indices.size(); f += 3) {
    std::vector<uint32_t> face;
    // Codes a corner as 2 * x + y, unique for the four corners of the unit square. Face (0, 1, 2)
    // becomes 0, 2, 1, and its mirrored copy (0, 2, 1) becomes 0, 1, 2.
    for (int k = 0; k < 3; ++k) face.push_back(uint32_t(r.vertices[r.indices[f + k]].Position.x * 2 + r.vertices[r.indices[f + k]].Position.y));
    faces.insert(face);
  }
  // Position codes: (0,0)=0, (1,0)=2, (0,1)=1, (1,1)=3.
  const std::multiset<std::vector<uint32_t>> expected{{0, 2, 1}, {2, 1, 0}, {0, 1, 2}, {2, 3, 1}};
  EXPECT_EQ(faces, expected);

  s.RemoveDuplicateFaces = false;
  EXPECT_EQ(Build(mesh, s).indices.size(), 18u);
}

TEST(VertexBufferBuilder, SkinRowsFollowTheUniqueVertices) {
  MeshvaneMesh mesh;
  mesh = MakeGrid(2);
  // A seam at the middle column splits its three vertices in two.
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w)
    mesh.WedgeTexCoords[0][w] = Vec2(float((w / 6) % 2), 0.0f);
  // A mesh without skin data must give a result without it, rather than an empty table marked as
  // initialized.
  EXPECT_EQ(Build(mesh, StrictSettings()).skin.IsInitialized(), false);

  mesh.SkinnedVertexData.Resize(mesh.GetVertexCount(), 2);
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    // The first joint index equals the mesh vertex number, so each row identifies its vertex and a
    // row copied to the wrong place is noticed. The weights do not add up to 1, and the exact
    // comparison below expects them to come through without being normalized.
    const MeshvaneJointWeight row[2] = {{int32_t(v), 0.25f * float(v)}, {int32_t(10 + v), 1.0f}};
    mesh.SkinnedVertexData.SetVertexWeights(row, v);
  }
  const BuildResult r = Build(mesh, StrictSettings(), 2);
  // The 2 x 2 grid has 9 vertices, and the seam doubles the 3 in the middle column: 9 + 3 = 12.
  // Both halves of a doubled vertex must carry the skin row of the same mesh vertex.
  EXPECT_EQ(r.vertices.size(), 12u);
  ASSERT_TRUE(r.skin.IsInitialized());
  EXPECT_EQ(r.skin.GetVertexCount(), r.vertices.size());
  EXPECT_EQ(r.skin.GetInfluencesPerVertex(), 2u);
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    const MeshvaneJointWeight* expected = mesh.SkinnedVertexData.GetVertexWeights(mesh.WedgeIndices[w]);
    const MeshvaneJointWeight* actual = r.skin.GetVertexWeights(r.wedgeVertices[w]);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(actual[i].JointIndex, expected[i].JointIndex) << "wedge " << w;
      EXPECT_EQ(actual[i].Weight, expected[i].Weight) << "wedge " << w;
    }
  }
}

TEST(VertexBufferBuilder, CubeCornerNormalsAverageAlongTheDiagonal) {
  MeshvaneMesh mesh;
  std::vector<Vec3f> corners;
  // Bits 0, 1 and 2 of the corner number are its x, y and z, so corner 5 lies at (1, 0, 1).
  for (int i = 0; i < 8; ++i) corners.push_back(Vec3f(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)));
  // Six outward-facing quads, two triangles each.
  const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<uint32_t> triangles;
  for (const auto& q : quads) triangles.insert(triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  mesh = MakeMesh(corners, triangles);
  // Every wedge carries its face's normal, so the corners differ only in their normals.
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    Vec3f normal;
    float area;
    ASSERT_TRUE(mesh.GetFaceNormal(f, normal, area, 0.0f));
    for (int k = 0; k < 3; ++k) mesh.WedgeNormals[3 * f + k] = normal;
  }
  VertexBufferBuilderSettings s = StrictSettings();
  // The normals must not be compared, or the three faces at a corner would keep separate vertices
  // and nothing would be averaged. Rejecting opposite faces does not interfere, because faces that
  // meet at a cube corner are perpendicular, with a dot of 0.
  s.CompareNormals = false;
  s.AverageMergedNormals = true;
  s.RejectOppositeFaceNormals = true;
  const BuildResult r = Build(mesh, s);
  ASSERT_EQ(r.vertices.size(), 8u);
  // Each face meets a corner with 90 degrees in total, either as one right angle or as two 45
  // degree angles from both its triangles. With angle weights the three faces count equally and
  // the mean points along the diagonal. Without them, faces that bring two triangles would pull
  // the normal to their side. Corner (1, 0, 0) expects (k, -k, -k).
  const float k = 1.0f / std::sqrt(3.0f);
  for (const UniqueVertex& v : r.vertices) {
    const Vec3f diagonal((v.Position.x * 2 - 1) * k, (v.Position.y * 2 - 1) * k, (v.Position.z * 2 - 1) * k);
    EXPECT_NEAR(v.Normal.x, diagonal.x, 1e-6f);
    EXPECT_NEAR(v.Normal.y, diagonal.y, 1e-6f);
    EXPECT_NEAR(v.Normal.z, diagonal.z, 1e-6f);
  }
  s.AverageMergedNormals = false;
  // With averaging off, only the unit length is checked; which face's normal a merged vertex keeps
  // is left open.
  for (const UniqueVertex& v : Build(mesh, s).vertices) EXPECT_NEAR(v.Normal.Length(), 1.0f, 1e-6f);
}

TEST(VertexBufferBuilder, ReleaseIndicesEmptiesTheIndexList) {
  MeshvaneMesh mesh;
  mesh = MakeGrid(1);
  VertexBufferBuilder builder(&mesh);
  builder.Settings = StrictSettings();
  builder.WorkerCount = 1;
  builder.BuildVertices();
  EXPECT_EQ(builder.Indices.size(), 6u);
  // Checking the capacity as well as the size shows that the memory itself is given up, which
  // clear() alone would not do.
  EXPECT_TRUE(builder.ReleaseIndices());
  EXPECT_TRUE(builder.Indices.empty());
  EXPECT_EQ(builder.Indices.capacity(), 0u);
}

// ---- worker counts (named for the thread-sanitizer run) ----

// A welded grid with seams, per-wedge normals and two texture channels: every mesh vertex sits at
// its own position, so the worker ranges cannot split equal positions.
void FillSeamedGrid(MeshvaneMesh& mesh, uint32_t n) {
  mesh = MakeGrid(n);
  mesh.WedgeTexCoords[1].resize(mesh.WedgeIndices.size());
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    const Vec3f& p = mesh.VertexPositions[mesh.WedgeIndices[w]];
    const uint32_t face = uint32_t(w / 3);
    // A seam along every fourth column and a hard edge along every third row.
    const float u = p.x / float(n) + (((face / 2) % n) / 4 == (uint32_t(p.x) % n) / 4 ? 0.0f : 0.5f);
    mesh.WedgeTexCoords[0][w] = Vec2(u, p.y / float(n));
    mesh.WedgeTexCoords[1][w] = Vec2(p.y, p.x);
    // Dividing by 2 * n gives the face's row. Rows 0, 3, 6 and so on point along +z and the others
    // along +y, so vertices on a border between the two kinds are split.
    mesh.WedgeNormals[w] = (face / (2 * n)) % 3 == 0 ? Vec3f(0, 0, 1) : Vec3f(0, 1, 0);
  }
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) mesh.FaceMaterialIndices[f] = int32_t(f % 7 == 0);
}

TEST(VertexBufferBuilderParallel, OneAndSixteenWorkersAgreeOnAWeldedMesh) {
  MeshvaneMesh mesh;
  FillSeamedGrid(mesh, 16);
  VertexBufferBuilderSettings s = StrictSettings();
  s.RemoveDegenerateFaces = true;
  s.RemoveDuplicateFaces = true;
  s.RejectOppositeFaceNormals = true;
  const BuildResult one = Build(mesh, s, 1);
  const BuildResult sixteen = Build(mesh, s, 16);
  // Makes sure the seams really split vertices; otherwise the comparisons below would pass on a
  // mesh that hardly exercises merging.
  EXPECT_GT(one.vertices.size(), mesh.VertexPositions.size());
  // Only sorted content is compared, because each worker count lays out its vertices in a
  // different order.
  EXPECT_EQ(SortedRecords(one.vertices), SortedRecords(sixteen.vertices));
  EXPECT_EQ(SortedFaces(one), SortedFaces(sixteen));
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w)
    ASSERT_EQ(sixteen.vertices[sixteen.wedgeVertices[w]].Position, mesh.VertexPositions[mesh.WedgeIndices[w]]);
}

TEST(VertexBufferBuilderParallel, RepeatedBuildsGiveTheSameRecordsAndFaces) {
  MeshvaneMesh mesh;
  FillSeamedGrid(mesh, 12);
  // Coincident duplicates of some vertices, so the worker ranges matter.
  const uint32_t original = mesh.GetVertexCount();
  // Copies vertices 0, 5, 10 and so on to the end of the list, so the copy of vertex v gets the
  // index original + v / 5. Some wedges are then moved to these copies: with 169 original
  // vertices, a wedge at vertex 10 goes to 169 + 2 = 171, which has the same position but may
  // belong to another worker.
  for (uint32_t v = 0; v < original; v += 5) mesh.VertexPositions.push_back(mesh.VertexPositions[v]);
  for (size_t w = 0; w < mesh.WedgeIndices.size(); w += 4)
    if (mesh.WedgeIndices[w] % 5 == 0) mesh.WedgeIndices[w] = original + mesh.WedgeIndices[w] / 5;
  VertexBufferBuilderSettings s = StrictSettings();
  s.RemoveDuplicateFaces = true;
  // Compared only with other builds on 16 workers: the copies may stay unmerged across ranges, so
  // another worker count can rightly give different vertices.
  const BuildResult first = Build(mesh, s, 16);
  for (int run = 0; run < 3; ++run) {
    const BuildResult again = Build(mesh, s, 16);
    EXPECT_EQ(SortedRecords(first.vertices), SortedRecords(again.vertices));
    EXPECT_EQ(SortedFaces(first), SortedFaces(again));
  }
}

TEST(VertexBufferBuilderParallel, BlocksFollowWorkerOrderAndFacesKeepTheirOrder) {
  // Degenerate faces spread over the face chunks, so the chunks hold different numbers of faces.
  MeshvaneMesh mesh;
  FillSeamedGrid(mesh, 16);
  // Setting the second corner to the first makes every ninth face degenerate.
  for (uint32_t f = 0; f < mesh.GetFaceCount(); f += 9) mesh.WedgeIndices[3 * f + 1] = mesh.WedgeIndices[3 * f];
  VertexBufferBuilderSettings s = StrictSettings();
  s.RemoveDegenerateFaces = true;
  const uint32_t workers = 7;
  const BuildResult first = Build(mesh, s, workers);
  ASSERT_GT(first.degenerate, 0u);

  // Vertex blocks in worker order: the mesh vertex behind each unique vertex never falls back to
  // an earlier worker's range.
  const uint32_t rangeSize = mesh.GetVertexCount() / workers;
  // A vertex that no wedge maps to would keep the 0 and could fail the order check, so the test
  // also relies on every unique vertex being used.
  std::vector<uint32_t> rangeOfVertex(first.vertices.size(), 0);
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
    if (first.wedgeVertices[w] == kInvalid) continue;
    rangeOfVertex[first.wedgeVertices[w]] = std::min(mesh.WedgeIndices[w] / rangeSize, workers - 1);
  }
  EXPECT_TRUE(std::is_sorted(rangeOfVertex.begin(), rangeOfVertex.end()));

  // The kept faces in face order.
  std::vector<uint32_t> expected;
  for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w)
    if (first.wedgeVertices[w] != kInvalid) expected.push_back(first.wedgeVertices[w]);
  EXPECT_EQ(first.indices, expected);

  // With a fixed worker count the numbering itself must repeat, so the wedge map and index list
  // are compared directly instead of after sorting.
  for (int run = 0; run < 3; ++run) {
    const BuildResult again = Build(mesh, s, workers);
    EXPECT_EQ(again.wedgeVertices, first.wedgeVertices);
    EXPECT_EQ(again.indices, first.indices);
    EXPECT_EQ(SortedRecords(again.vertices), SortedRecords(first.vertices));
  }
}

}  // namespace
