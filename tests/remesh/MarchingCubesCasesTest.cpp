// One cube at a time: the subcase each configuration selects, the triangles it emits, and the face
// and interior tests at their edges.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "remesh/MarchingCubes.h"
#include "remesh/MarchingCubesTables.h"

using namespace Meshvane;

namespace {

// A cube whose edge vertices are numbered by their edge code, so emitted triangles read as codes.
struct CodedCube {
  // The cube keeps a reference to the positions array declared next to it, so the two must live
  // together; a copied CodedCube would still have its cube looking at the original's array.
  MarchingCubesCube cube;
  MeshvaneVector3<float> positions[12];

  // Vertex numbers, positions and corner values must all be in place before ProcessCube runs,
  // since it tiles the cube during construction. Afterwards the tests only read the fields it left
  // behind.
  explicit CodedCube(const float values[8]) {
    for (int e = 0; e < 12; ++e) {
      // With vertex number equal to edge code, an emitted index list can be compared with a table
      // row value by value, without any translation.
      cube._edgeVertices[e] = uint32_t(e);
      positions[e] = MeshvaneVector3<float>(float(e), 0.0f, 0.0f);
    }
    cube._positions = positions;
    cube.SetCornerValues(values);
    cube.ProcessCube();
  }
  // ProcessCube records the chosen tiling only by name, so the table's shape and values are looked
  // up again by comparing names. A cube that selected no tiling, or a name in no table, throws and
  // fails the test.
  const Mc33::TableView& Tiling() const {
    size_t count = 0;
    const Mc33::TableView* tables = Mc33::GetTables(count);
    for (size_t t = 0; t < count; ++t) {
      // The null check must come first, because strcmp may not be given a null pointer.
      if (cube._tiling && std::strcmp(tables[t].Name, cube._tiling) == 0) return tables[t];
    }
    throw std::runtime_error("no tiling");
  }
};

// Bit k of the case index is set when corner k is positive: in the first entry only corner 5 is,
// giving 1 << 5 = 32, and in the second corners 3 and 7 are, giving 8 + 128 = 136. Entries with
// the same index, such as the many at 165, differ only in magnitudes, which is what the face and
// interior tests decide on.
TEST(MarchingCubesCasesTest, EachSubcaseEmitsItsPublishedRow) {
  struct Case {
    const char* tiling;
    int caseIndex;
    float values[8];
    size_t triangles;
  };
  // Corner values that select each subcase (iso 0).
  const Case cubes[] = {
      {"tiling1", 32, {-0.7186f, -0.9047f, -0.3747f, -0.9104f, -0.1822f, 0.077f, -0.1191f, -0.7173f}, 1},
      {"tiling2", 136, {-0.9754f, -0.7752f, -0.2143f, 0.3677f, -0.7226f, -0.7751f, -0.5364f, 0.5152f}, 2},
      {"tiling3_1", 5, {0.4596f, -0.6124f, 0.2818f, -0.5616f, -0.9172f, -0.328f, -0.3313f, -0.2077f}, 2},
      {"tiling3_2", 132, {-0.8138f, -0.9593f, 0.8796f, -0.1941f, -0.603f, -0.3394f, -0.2702f, 0.9102f}, 4},
      {"tiling4_1", 40, {-0.6478f, -0.9098f, -0.7503f, 0.7304f, -0.9f, 0.2279f, -0.587f, -0.6134f}, 2},
      {"tiling4_2", 190, {-0.0536f, 0.8553f, 0.513f, 0.3124f, 0.6636f, 0.9039f, -0.4591f, 0.8919f}, 6},
      {"tiling5", 38, {-0.1106f, 0.5778f, 0.1234f, -0.7639f, -0.8023f, 0.966f, -0.7614f, -0.6118f}, 3},
      {"tiling6_1_1", 124, {-0.0981f, -0.197f, 0.6332f, 0.4706f, 0.8209f, 0.4771f, 0.82f, -0.1437f}, 3},
      {"tiling6_1_2", 117,
       {0.0072957f, -0.00876147f, 0.0103918f, -0.00865791f, 0.532874f, 0.0763789f, 0.00350163f, -0.0069341f}, 9},
      {"tiling6_2", 227, {0.2254f, 0.2724f, -0.9238f, -0.776f, -0.7241f, 0.4503f, 0.3858f, 0.9463f}, 5},
      {"tiling7_1", 82, {-0.1527f, 0.118f, -0.7286f, -0.3817f, 0.0381f, -0.3278f, 0.8576f, -0.3936f}, 3},
      {"tiling7_2", 229, {0.2417f, -0.2773f, 0.6428f, -0.0969f, -0.8613f, 0.988f, 0.438f, 0.5533f}, 5},
      {"tiling7_3", 161, {0.3394f, -0.3149f, -0.6275f, -0.5478f, -0.4801f, 0.8125f, -0.6611f, 0.508f}, 9},
      {"tiling7_4_1", 218, {-0.8521f, 0.2176f, -0.3805f, 0.7504f, 0.0318f, -0.8251f, 0.2641f, 0.0223f}, 5},
      {"tiling7_4_2", 133,
       {0.00248972f, -0.00392011f, 0.139938f, -0.0888901f, -0.00735184f, -0.0395901f, -0.190265f, 0.290659f}, 9},
      {"tiling8", 51, {0.2126f, 0.8468f, -0.2819f, -0.1739f, 0.4357f, 0.7648f, -0.6687f, -0.4737f}, 2},
      {"tiling9", 39, {0.2104f, 0.693f, 0.0819f, -0.3605f, -0.808f, 0.1482f, -0.6248f, -0.2536f}, 4},
      {"tiling10_1_1", 60, {-0.5793f, -0.5661f, 0.1698f, 0.0948f, 0.9075f, 0.6774f, -0.289f, -0.5923f}, 4},
      {"tiling10_1_1_", 105, {0.2141f, -0.3058f, -0.393f, 0.1377f, -0.3264f, 0.6796f, 0.9506f, -0.2051f}, 4},
      {"tiling10_1_2", 85, {0.1547f, -0.4181f, 0.5096f, -0.4189f, 0.8037f, -0.2329f, 0.0906f, -0.4713f}, 8},
      {"tiling10_2", 60, {-0.3487f, -0.0934f, 0.9794f, 0.8518f, 0.2319f, 0.9289f, -0.6981f, -0.5878f}, 8},
      {"tiling10_2_", 150, {-0.7052f, 0.4813f, 0.3243f, -0.7268f, 0.0713f, -0.1045f, -0.1749f, 0.9927f}, 8},
      {"tiling11", 156, {-0.8087f, -0.2017f, 0.8202f, 0.2987f, 0.9833f, -0.6062f, -0.0904f, 0.6011f}, 4},
      {"tiling12_1_1", 169, {0.1085f, -0.5567f, -0.1786f, 0.647f, -0.5154f, 0.4117f, -0.9037f, 0.9093f}, 4},
      {"tiling12_1_1_", 83, {0.7116f, 0.9506f, -0.482f, -0.8504f, 0.2269f, -0.703f, 0.9393f, -0.0508f}, 4},
      {"tiling12_2", 149, {0.5194f, -0.2369f, 0.7374f, -0.9105f, 0.1314f, -0.6931f, -0.7652f, 0.1166f}, 8},
      {"tiling12_2_", 89, {0.8658f, -0.6593f, -0.3207f, 0.8999f, 0.2122f, -0.2548f, 0.7628f, -0.7625f}, 8},
      {"tiling13_1", 165, {0.7412f, -0.8122f, 0.1633f, -0.6493f, -0.7501f, 0.6418f, -0.2961f, 0.1266f}, 4},
      {"tiling13_1_", 165, {0.473f, -0.6513f, 0.508f, -0.3266f, -0.6197f, 0.9196f, -0.1721f, 0.8759f}, 4},
      {"tiling13_2", 165, {0.819f, -0.8673f, 0.2156f, -0.3496f, -0.3766f, 0.6835f, -0.9131f, 0.0493f}, 6},
      {"tiling13_2_", 90, {-0.2406f, 0.5152f, -0.3991f, 0.8251f, 0.1588f, -0.1931f, 0.5543f, -0.5336f}, 6},
      {"tiling13_3", 165, {0.1875f, -0.5629f, 0.8773f, -0.8036f, -0.5188f, 0.8302f, -0.8918f, 0.6747f}, 10},
      {"tiling13_3_", 165, {0.4815f, -0.9871f, 0.6286f, -0.0448f, -0.1918f, 0.2641f, -0.5141f, 0.5338f}, 10},
      {"tiling13_4", 165, {0.5542f, -0.7078f, 0.9119f, -0.031f, -0.8447f, 0.4105f, -0.2343f, 0.033f}, 12},
      {"tiling13_5_1", 165, {0.4293f, -0.7589f, 0.4454f, -0.5498f, -0.9781f, 0.3666f, -0.1174f, 0.8087f}, 6},
      {"tiling14", 113, {0.6415f, -0.4025f, -0.6324f, -0.0903f, 0.3899f, 0.0488f, 0.7194f, -0.1972f}, 4},
  };
  for (const Case& c : cubes) {
    const CodedCube coded(c.values);
    const MarchingCubesCube& cube = coded.cube;
    // An ASSERT leaves the whole test, so a wrong case index also stops the entries after it from
    // being checked.
    ASSERT_EQ(int(cube._caseIndex), c.caseIndex) << c.tiling;
    ASSERT_NE(cube._tiling, nullptr) << c.tiling;
    EXPECT_STREQ(cube._tiling, c.tiling);
    // With another tiling selected, the expected triangle count and row would belong to the wrong
    // table, so the remaining checks are skipped and the loop goes on to the next entry.
    if (std::strcmp(cube._tiling, c.tiling) != 0) continue;
    // The emitted row is a row of that table for the cube's configuration.
    const Mc33::TableView& table = coded.Tiling();
    // The last dimension is the number of codes in one row, three per triangle, whether the table
    // has two dimensions or three.
    const size_t length = table.Dimensions[table.Rank - 1];
    // The selected row is a pointer into the table's flat value array, so its distance from the
    // start divided by the row length is the row number.
    const size_t row = size_t(cube._tilingRow - table.Values) / length;
    // Rows of one configuration are stored together. A 2x6x18 table has 216 / 18 = 12 rows and 12
    // / 2 = 6 variants, so rows 6 to 11 divide down to configuration 1. A table of two dimensions
    // has one variant, and its row number is the configuration itself.
    const size_t variants = table.Count / length / table.Dimensions[0];
    EXPECT_EQ(row / variants, size_t(cube._configuration)) << c.tiling;
    ASSERT_EQ(length, 3 * c.triangles) << c.tiling;
    // Exactly that row's triangles, code 12 being the centre vertex made for this cube.
    bool namesCentre = false;
    std::vector<uint32_t> expected;
    for (size_t k = 0; k < length; ++k) {
      const int code = cube._tilingRow[k];
      namesCentre = namesCentre || code == 12;
      // Code 12 is no cube edge, so it has no entry among the twelve edge vertices. The first
      // centre vertex a cube makes is referred to by the bare flag instead.
      expected.push_back(code == 12 ? kCentreVertexFlag : uint32_t(code));
    }
    EXPECT_EQ(cube._triangles, expected) << c.tiling;
    // Several triangles of a row may name the centre, yet they must all share one vertex.
    EXPECT_EQ(cube._centreVertices.size(), namesCentre ? 1u : 0u) << c.tiling;
    EXPECT_EQ(cube._skippedTriangles, 0u);
  }
}

TEST(MarchingCubesCasesTest, CentreVertexIsTheMeanOfTheCubesEdgeVertices) {
  // 6.1.2 crosses six edges; the centre is the mean of their vertices, taken in code order.
  const float values[8] = {0.0072957f, -0.00876147f, 0.0103918f, -0.00865791f,
                           0.532874f,  0.0763789f,   0.00350163f, -0.0069341f};
  MarchingCubesCube cube;
  MeshvaneVector3<float> positions[12];
  for (int e = 0; e < 12; ++e) {
    // Squares in y make the mean depend on which edges take part: edges 1, 3, 5, 7, 9 and 11 sum
    // to 36 in x and 286 in y, so the centre is (6, 286 / 6, 1).
    positions[e] = MeshvaneVector3<float>(float(e), float(e * e), 1.0f);
    cube._edgeVertices[e] = e % 2 ? uint32_t(e) : kNoEdgeVertex;  // only odd edges have a vertex
  }
  cube._positions = positions;
  cube.SetCornerValues(values);
  // AddCentreVertex is called directly, without ProcessCube, so the vertex comes from the edge
  // vertices set above and not from a selected tiling.
  EXPECT_EQ(cube.AddCentreVertex(), kCentreVertexFlag);
  ASSERT_EQ(cube._centreVertices.size(), 1u);
  MeshvaneVector3<float> sum(0, 0, 0);
  for (int e = 1; e < 12; e += 2) sum += positions[e];
  EXPECT_EQ(cube._centreVertices[0], sum / 6.0f);
}

TEST(MarchingCubesCasesTest, CubesWithNothingToTileMakeNothing) {
  const float outside[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const float inside[8] = {-1, -2, -3, -4, -5, -6, -7, -8};
  // Case 13 whose face tests (tiny values round their saddles to 0) give a combination no
  // trilinear cube can have: subconfig13 holds -1 for it.
  const float impossible13[8] = {4, -1, 0.0001f, -0.0003f, -4, 2, -0.0003f, 0.0001f};
  // The first two cubes have no sign change at all, while the third has one on every edge and
  // fails only at the subcase lookup. Each must leave the tiling name null as well as the output
  // empty.
  for (const float* values : {outside, inside, impossible13}) {
    const CodedCube coded(values);
    EXPECT_TRUE(coded.cube._triangles.empty());
    EXPECT_TRUE(coded.cube._centreVertices.empty());
    EXPECT_EQ(coded.cube._tiling, nullptr);
  }
  EXPECT_EQ(CodedCube(outside).cube._caseIndex, 255);
  EXPECT_EQ(CodedCube(inside).cube._caseIndex, 0);
  const CodedCube impossible(impossible13);
  // Corners 0, 2, 5 and 7 are positive, so the index is 1 + 4 + 32 + 128 = 165, a case 13 cube.
  // The tiny values are still far above FLT_EPSILON and keep their own signs.
  EXPECT_EQ(impossible.cube._case, 13);
  EXPECT_EQ(Mc33::subconfig13[impossible.cube._subconfiguration], -1);
}

TEST(MarchingCubesCasesTest, RandomCubesOfCases12And13NeverReach12_1_2Or13_5_2) {
  // A fixed seed repeats the same cubes on every run with one standard library; the distributions
  // may give other values under another.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::uniform_real_distribution<float> exponent(-6.0f, 0.0f);
  uint32_t seen12 = 0, seen13 = 0;
  for (int i = 0; i < 300000; ++i) {
    float values[8];
    for (float& v : values) {
      // Half uniform, half log-uniform magnitudes, which reach the rare subcases.
      v = i % 2 ? uniform(random) : std::copysign(std::pow(10.0f, exponent(random)), uniform(random));
    }
    int index = 0;
    // A value within FLT_EPSILON of zero counts as positive whatever its sign, so -1e-8 sets its
    // bit. Working out the index here lets the loop drop the other cases before building a cube.
    for (int k = 0; k < 8; ++k) index |= (std::fabs(values[k]) < FLT_EPSILON || values[k] > 0) << k;
    const int c = Mc33::cases[index][0];
    if (c != 12 && c != 13) continue;
    const CodedCube coded(values);
    seen12 += c == 12;
    seen13 += c == 13;
    if (coded.cube._tiling == nullptr) {
      // Only a case-13 combination of face tests that no cube can have (tiny values round a
      // saddle to 0) makes nothing.
      EXPECT_EQ(c, 13);
      EXPECT_EQ(Mc33::subconfig13[coded.cube._subconfiguration], -1);
      continue;
    }
    EXPECT_STRNE(coded.cube._tiling, "tiling12_1_2");
    EXPECT_STRNE(coded.cube._tiling, "tiling13_5_2");
  }
  // These floors keep the test from passing because it saw too few cubes. With both signs equally
  // likely, 24 of the 256 indices are case 12 and 2 are case 13, so about 28000 and 2300 cubes are
  // expected.
  EXPECT_GT(seen12, 1000u);
  EXPECT_GT(seen13, 100u);
}

TEST(MarchingCubesCasesTest, FaceTestWithAFlatSaddleFollowsTheFaceSign) {
  // Face 1 reads corners (0, 4, 5, 1): A C - B D = 1 * 1 - 1 * 1 = 0.
  MarchingCubesCube cube;
  const float values[8] = {1, 1, -2, -2, 1, 1, -2, -2};
  cube.SetCornerValues(values);
  // The saddle term is zero and gives no answer, so the sign of the face number decides: the same
  // face asked with the opposite sign must give the opposite result.
  EXPECT_TRUE(cube.TestFace(1));
  EXPECT_FALSE(cube.TestFace(-1));
  // Face 5 reads (0, 3, 2, 1): 1 * -2 - (-2) * 1 = 0 as well; an unknown face reads zeros.
  EXPECT_TRUE(cube.TestFace(5));
  // Corners 2 and 3 are negative here, unlike on face 1 where all four are equal, so a zero saddle
  // term is what matters and not a face of one sign.
  EXPECT_FALSE(cube.TestFace(-5));
  EXPECT_TRUE(cube.TestFace(9));
  EXPECT_FALSE(cube.TestFace(-9));
}

TEST(MarchingCubesCasesTest, InteriorTestOfCases4And10OutsideTheCubeFollowsTheEntrySign) {
  // t = -b / 2a outside 0..1: the saddle of the interpolant lies outside the cube.
  struct Case {
    int8_t caseNumber;
    float values[8];
  };
  const Case cases[] = {
      {4, {-3, -1, 0.5f, -3, 3, -3, -0.5f, -0.5f}},     // t = 1.25
      {4, {-0.5f, -2, 0.5f, -2, 1, -3, -0.5f, -3}},    // t = -0.55
      {10, {-0.5f, 2, -3, 0.5f, -2, 3, -0.5f, 3}},     // t = -0.18
      {10, {2, -0.5f, 1, -1, 1, -3, 0.5f, -2}},        // t = -1.25
  };
  for (const Case& c : cases) {
    MarchingCubesCube cube;
    cube.SetCornerValues(c.values);
    ASSERT_EQ(Mc33::cases[cube._caseIndex][0], c.caseNumber);
    // ProcessCube is not run, so the case number that TestInterior depends on has to be set by
    // hand, after the assertion has confirmed that the values really belong to that case.
    cube._case = c.caseNumber;
    const float* v = cube._cornerValues;
    // Interpolating the four edges 0-4, 1-5, 2-6 and 3-7 at height t turns A C - B D into a
    // quadratic in t, with a and b its first two coefficients and its extreme at -b / 2a. For the
    // first entry a = -6 + 5 = -1 and b = 3 + 3 + 2.5 - 6 = 2.5, so t = 1.25.
    const float a = (v[4] - v[0]) * (v[6] - v[2]) - (v[7] - v[3]) * (v[5] - v[1]);
    const float b = v[2] * (v[4] - v[0]) + v[0] * (v[6] - v[2]) - v[1] * (v[7] - v[3]) - v[3] * (v[5] - v[1]);
    const float t = -b / (2.0f * a);
    // A sample whose t fell inside 0..1 would exercise a different path, so the values are checked
    // before the result is.
    ASSERT_TRUE(t < 0.0f || t > 1.0f) << "t = " << t;
    EXPECT_TRUE(cube.TestInterior(7));
    EXPECT_FALSE(cube.TestInterior(-7));
  }
}

TEST(MarchingCubesCasesTest, TriangleNamingAnEdgeWithoutAVertexIsSkippedAndCounted) {
  MarchingCubesCube cube;
  for (uint32_t& vertex : cube._edgeVertices) vertex = 5;
  // Only the middle triangle (3, 4, 5) names this edge. It must be dropped whole, leaving two
  // triangles, or six indices, and not a list with one index missing.
  cube._edgeVertices[3] = kNoEdgeVertex;
  const int8_t row[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  cube.AddTriangle(row, 3, kNoEdgeVertex);
  EXPECT_EQ(cube._triangles, (std::vector<uint32_t>{5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(cube._skippedTriangles, 1u);
}

}  // namespace
