/*
 * Runs the per-part winding pass and the wedge-normal pass on small meshes whose result can be
 * worked out by hand. The winding tests mostly build a strip with FillStrip, pass it through
 * Conform and compare the flipped-face count, the reversed edges and the wedge indices with the
 * expected outcome. The normal tests set single wedge normals and read them back after
 * ConformNormalsToFaces. One test drives both passes through ConformWindingAndNormals to see that
 * its settings switch them separately.
 */
#include "meshops/WindingConformance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "MeshChecks.h"
#include "MessageLogCapture.h"
#include "TestMeshes.h"

using namespace Meshvane;
using Vec3f = MeshvaneVector3<float>;

namespace {

class WindingConformanceTest : public meshtest::LogTest {};

// A strip of quads along x (two triangles each, counter-clockwise seen from +z); quad q is wound
// the other way when reversed[q] is set.
void FillStrip(MeshvaneMesh& mesh, const std::vector<bool>& reversed) {
  std::vector<Vec3f> positions;
  const uint32_t quads = uint32_t(reversed.size());
  for (uint32_t i = 0; i <= quads; ++i) {
    positions.push_back(Vec3f(float(i), 0, 0));
    positions.push_back(Vec3f(float(i), 1, 0));
  }
  std::vector<uint32_t> indices;
  for (uint32_t q = 0; q < quads; ++q) {
    // Vertices come in bottom and top pairs, so quad q starts at 2q and shares b and c with the
    // next quad. For q = 1 that gives a = 2, b = 4, c = 5, d = 3. Both windings split along the
    // diagonal a-c, so reversing a quad changes only the direction of its faces.
    const uint32_t a = 2 * q, b = a + 2, c = a + 3, d = a + 1;
    if (reversed[q]) {
      indices.insert(indices.end(), {a, c, b, a, d, c});
    } else {
      indices.insert(indices.end(), {a, b, c, a, c, d});
    }
  }
  mesh = meshtest::MakeMesh(positions, indices);
}

uint32_t Conform(MeshvaneMesh& mesh, bool negateNormals = true) {
  uint32_t flipped = 0;
  EXPECT_TRUE(ConformWindingPerPart(mesh, flipped, negateNormals));
  return flipped;
}

TEST_F(WindingConformanceTest, ClassifySharedEdge_ConsistentReversedOrNone) {
  MeshvaneMesh mesh;
  // Two faces agree when they walk their shared edge in opposite directions: face 0 goes 0 to 1
  // and face 1 goes 1 to 0, while face 2 repeats 0 to 1. All positions coincide, so the None
  // expected for faces 0 and 3 depends on vertex indices, not on places.
  mesh = meshtest::MakeMesh(std::vector<Vec3f>(6, Vec3f(0, 0, 0)),
                   {0, 1, 2, /*consistent*/ 1, 0, 3, /*reversed*/ 0, 1, 4, /*vertex only*/ 0, 5, 4});
  EXPECT_EQ(ClassifySharedEdge(mesh, 0, 1), SharedEdgeClass::Consistent);
  EXPECT_EQ(ClassifySharedEdge(mesh, 0, 2), SharedEdgeClass::Reversed);
  EXPECT_EQ(ClassifySharedEdge(mesh, 1, 2), SharedEdgeClass::Consistent);
  EXPECT_EQ(ClassifySharedEdge(mesh, 0, 3), SharedEdgeClass::None);
}

TEST_F(WindingConformanceTest, ConsistentMeshFlipsNothing) {
  MeshvaneMesh mesh = meshtest::MakeSphere(1);
  const std::vector<uint32_t> before = mesh.WedgeIndices;
  EXPECT_EQ(Conform(mesh), 0u);
  EXPECT_EQ(mesh.WedgeIndices, before);
}

TEST_F(WindingConformanceTest, SmallerPieceIsFlipped) {
  MeshvaneMesh mesh;
  // Quads 0 and 1 form a piece of four faces, quad 2 a piece of two. Only the edge between quads 1
  // and 2 is reversed, and flipping the two faces of the smaller piece mends it.
  FillStrip(mesh, {false, false, true});
  EXPECT_EQ(meshtest::ReversedEdgeCount(mesh), 1u);
  const std::vector<uint32_t> before = mesh.WedgeIndices;
  EXPECT_EQ(Conform(mesh), 2u);
  EXPECT_EQ(meshtest::ReversedEdgeCount(mesh), 0u);
  // The four faces of the larger piece keep their corners.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 12, mesh.WedgeIndices.begin()));
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) EXPECT_GT(meshtest::FaceNormal(mesh, f).z, 0.0f) << f;
}

TEST_F(WindingConformanceTest, EqualPiecesKeepTheStartPieceWinding) {
  MeshvaneMesh mesh;
  FillStrip(mesh, {true, false});
  EXPECT_EQ(Conform(mesh), 2u);
  EXPECT_EQ(meshtest::ReversedEdgeCount(mesh), 0u);
  // Of two equal pieces the first found starts, so its (reversed) winding wins.
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) EXPECT_LT(meshtest::FaceNormal(mesh, f).z, 0.0f) << f;
}

// A chain of parts with alternating winding needs every part reached from the start part to be
// coloured, not only its direct neighbours.
TEST_F(WindingConformanceTest, AlternatingChainComesOutConsistent) {
  struct Case {
    std::vector<bool> reversed;
    uint32_t flipped;
  };
  // Each piece is one quad; a wider piece is made of two quads wound alike.
  const Case cases[] = {
      {{false, true, false, true}, 4},
      {{true, false, true, false}, 4},
      // Pieces of 1, 2, 1, 1, 1 quads: the middle one starts and the classes tie at 6 faces.
      {{false, true, true, false, true, false}, 6},
      {{false, true, false, true, false, true, false, true}, 8},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh;
    FillStrip(mesh, c.reversed);
    // The count is two faces per quad of the flipped class. In the third case quads 0, 3 and 5
    // face one way and 1, 2 and 4 the other, so 6 faces turn whichever class wins.
    EXPECT_EQ(Conform(mesh), c.flipped);
    EXPECT_EQ(meshtest::ReversedEdgeCount(mesh), 0u);
  }
}

TEST_F(WindingConformanceTest, PiecesTouchingAtAVertexAreLeftAlone) {
  MeshvaneMesh mesh;
  // The faces share only vertex 0 and look opposite ways, towards +z and -z. With no common edge
  // there is nothing to compare, yet the pass still succeeds, unlike the case without a shared
  // vertex below.
  mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {0, 1, 2, 0, 4, 3});
  const std::vector<uint32_t> before = mesh.WedgeIndices;
  EXPECT_EQ(Conform(mesh), 0u);
  EXPECT_EQ(mesh.WedgeIndices, before);
}

TEST_F(WindingConformanceTest, NoSharedVertexIsAFailedPass) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {0, 1, 2, 3, 4, 5});
  // Starts at a value other than 0 to show that a failed pass still writes its output.
  uint32_t flipped = 7;
  EXPECT_FALSE(ConformWindingPerPart(mesh, flipped, true));
  EXPECT_EQ(flipped, 0u);
}

TEST_F(WindingConformanceTest, FlipSwapsWedgeAttributesAndNegatesOnlyNormals) {
  for (bool negate : {false, true}) {
    MeshvaneMesh mesh;
    FillStrip(mesh, {false, false, true});
    const uint32_t w = 3 * 4;  // the first corner of the first reversed face
    mesh.WedgeNormals[w] = Vec3f(0, 0, 1);
    mesh.WedgeNormals[w + 1] = Vec3f(0, 1, 0);
    mesh.WedgeTangents[w] = Vec3f(1, 0, 0);
    mesh.WedgeTangents[w + 1] = Vec3f(0, 0, 1);
    mesh.WedgeTexCoords[0][w] = MeshvaneVector2<float>(1, 2);
    mesh.WedgeColors[2].assign(mesh.GetWedgeCount(), MeshvaneColorRGBA<float>(0, 0, 0, 0));
    mesh.WedgeColors[2][w + 1] = MeshvaneColorRGBA<float>(1, 1, 1, 1);
    Conform(mesh, negate);
    const float sign = negate ? -1.0f : 1.0f;
    // Corners 0 and 1 of the face trade places and corner 2 stays. The normal set at w + 1
    // therefore arrives at w, with its sign turned when negate is set; tangents, texture
    // coordinates and colours only move.
    EXPECT_EQ(mesh.WedgeNormals[w], Vec3f(0, sign, 0));
    EXPECT_EQ(mesh.WedgeNormals[w + 1], Vec3f(0, 0, sign));
    EXPECT_EQ(mesh.WedgeNormals[w + 2], Vec3f(0, 0, sign));
    EXPECT_EQ(mesh.WedgeTangents[w], Vec3f(0, 0, 1));
    EXPECT_EQ(mesh.WedgeTangents[w + 1], Vec3f(1, 0, 0));
    EXPECT_EQ(mesh.WedgeTexCoords[0][w + 1], MeshvaneVector2<float>(1, 2));
    EXPECT_EQ(mesh.WedgeColors[2][w], MeshvaneColorRGBA<float>(1, 1, 1, 1));
    EXPECT_EQ(mesh.WedgeNormals[0], Vec3f(0, 0, 1));  // faces not flipped keep theirs
  }
}

TEST_F(WindingConformanceTest, InvalidMeshIsNotFlipped) {
  MeshvaneMesh mesh;
  FillStrip(mesh, {false, false, true});
  // With its smoothing groups intact this strip would have two faces flipped; the emptied array no
  // longer matches the face count.
  mesh.FaceSmoothingGroups.clear();
  const std::vector<uint32_t> before = mesh.WedgeIndices;
  uint32_t flipped = 0;
  EXPECT_FALSE(ConformWindingPerPart(mesh, flipped, true));
  EXPECT_EQ(flipped, 0u);
  EXPECT_EQ(mesh.WedgeIndices, before);
}

TEST_F(WindingConformanceTest, ConformWindingAndNormalsRunsTheChosenPasses) {
  MeshvaneMesh mesh;
  FillStrip(mesh, {false, false, true});
  // This normal points against face 0, which is in the larger piece and is not flipped. It stays
  // at -z if only the winding pass runs; the normal pass turns it to +z, as 180 degrees is over
  // the limit of 135.
  mesh.WedgeNormals[0] = Vec3f(0, 0, -1);
  MeshvaneMesh windingOnly = mesh;
  windingOnly.ConformWindingAndNormals(ConformSettings{true, true, false, 135.0f});
  EXPECT_EQ(meshtest::ReversedEdgeCount(windingOnly), 0u);
  EXPECT_EQ(windingOnly.WedgeNormals[0], Vec3f(0, 0, -1));
  MeshvaneMesh normalsOnly = mesh;
  normalsOnly.ConformWindingAndNormals(ConformSettings{false, true, true, 135.0f});
  EXPECT_EQ(normalsOnly.WedgeIndices, mesh.WedgeIndices);
  EXPECT_EQ(normalsOnly.WedgeNormals[0], Vec3f(0, 0, 1));
}

// One triangle facing +z whose first wedge normal is the given vector; returns it after the pass.
Vec3f ConformOneNormal(const Vec3f& normal, float angle = 135.0f) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  mesh.WedgeNormals[0] = normal;
  ConformNormalsToFaces(mesh, angle);
  return mesh.WedgeNormals[0];
}

Vec3f AtAngleFromZ(float degrees, float length = 1.0f) {
  const double radians = degrees * 3.14159265358979323846 / 180.0;
  return Vec3f(float(std::sin(radians)) * length, 0.0f, float(std::cos(radians)) * length);
}

TEST_F(WindingConformanceTest, NormalPassThresholds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Vec3f normal;
    Vec3f expected;
  };
  // The cosine of 135 degrees is about -0.707. The unit normals have z of about -0.719 at 136
  // degrees and -0.695 at 134, so they fall on either side of it. At length 0.5 the 136-degree
  // normal has z of about -0.360 and is expected to stay, so length matters as well as direction.
  const Vec3f at136 = AtAngleFromZ(136.0f), at134 = AtAngleFromZ(134.0f), half136 = AtAngleFromZ(136.0f, 0.5f);
  const Case cases[] = {
      {"unit at 136 degrees is turned", at136, -at136},
      {"unit at 134 degrees stays", at134, at134},
      {"length 0.5 at 136 degrees stays", half136, half136},
      {"zero becomes the face normal", Vec3f(0, 0, 0), Vec3f(0, 0, 1)},
      {"NaN becomes the face normal", Vec3f(nan, 0, 0), Vec3f(0, 0, 1)},
      {"infinity becomes the face normal", Vec3f(0, inf, 0), Vec3f(0, 0, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(ConformOneNormal(c.normal), c.expected) << c.name;
}

TEST_F(WindingConformanceTest, NormalPassSkipsZeroAreaFacesAndMeshesWithoutNormals) {
  MeshvaneMesh mesh;
  mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2});  // collinear: no area
  mesh.WedgeNormals[0] = Vec3f(0, 0, 0);
  // This normal opposes +z, but a face without area has no direction to compare it with or to copy
  // from.
  mesh.WedgeNormals[1] = Vec3f(0, 0, -1);
  ConformNormalsToFaces(mesh, 135.0f);
  EXPECT_EQ(mesh.WedgeNormals[0], Vec3f(0, 0, 0));
  EXPECT_EQ(mesh.WedgeNormals[1], Vec3f(0, 0, -1));

  mesh = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  mesh.WedgeNormals.clear();
  ConformNormalsToFaces(mesh, 135.0f);
  EXPECT_TRUE(mesh.WedgeNormals.empty());
}

}  // namespace
