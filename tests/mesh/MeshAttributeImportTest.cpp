/*
 * Exercises ImportAttribute, which reads raw typed bytes into a mesh's arrays, across conversion,
 * strides, spreading over wedges and refusals. Most tests first call ImportBase, because
 * attributes other than positions and wedge indices are refused until both of those exist. Bytes
 * then builds the source buffer and Import passes it on to the shared mesh, whose arrays are
 * compared with the expected values. Refused imports return false and log a reason, which TakeLog
 * collects, so a test must take the log before it provokes the next message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "MessageLogCapture.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using meshtest::LogTest;

namespace {

// Bytes of values of one type, packed.
template <class T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values) {
  // The values are copied byte for byte in the machine's own byte order, with no padding between
  // them, which is the layout a stride of 0 describes.
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

}  // namespace

// Holds the mesh that the helpers and tests share. The test framework constructs a new fixture
// object for each test, so every test starts from an empty mesh.
class MeshAttributeImportTest : public LogTest {
 protected:
  // Four vertices, two triangles: WedgeIndices 0, 1, 2, 2, 1, 3.
  void ImportBase() {
    // The order matters to later imports: four vertices and six wedges in two faces are three
    // different counts, so a count checked against the wrong one is noticed.
    const float positions[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const uint32_t wedges[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_TRUE(mesh.ImportAttribute(MeshAttributeType::VertexPositions, positions, 3, MeshAttributeDataType::Float32, 0, 4));
    ASSERT_TRUE(mesh.ImportAttribute(MeshAttributeType::WedgeIndices, wedges, 1, MeshAttributeDataType::UInt32, 0, 6));
  }
  // Puts the count before the stride, the reverse of ImportAttribute, so that packed data can
  // leave the stride out. The size of the buffer is not passed on, so the caller must supply
  // enough bytes for the given count and stride.
  bool Import(MeshAttributeType type, const std::vector<uint8_t>& data, uint32_t components, MeshAttributeDataType dataType,
              uint32_t count, uint32_t stride = 0) {
    return mesh.ImportAttribute(type, data.data(), components, dataType, stride, count);
  }
  MeshvaneMesh mesh;
};

// One row per source type: the values given, the expected float, signed and unsigned results.
TEST_F(MeshAttributeImportTest, ConvertsEverySourceTypePlainly) {
  ImportBase();
  // The face values are imported into one signed and two unsigned arrays, so each row states both
  // results.
  struct Row {
    MeshAttributeDataType type;
    std::vector<uint8_t> weights;   // 4 values for VertexOptimizerWeights
    std::vector<uint8_t> faces;     // 2 values for the face arrays
    std::vector<float> asFloat;
    std::vector<int32_t> asSigned;
    std::vector<uint32_t> asUnsigned;
  };
  // Values are converted without normalising: UInt8 255 becomes 255.0, not 1.0. Float keeps 24
  // significant bits, so 16777217 rounds to 16777216 and 0xffffffff to 4294967296. Fractions are
  // cut toward zero, 2.75 to 2 and -0.9 to 0. Negative values reach unsigned arrays as their two's
  // complement bits: -5 gives 0xfffffffb and -2.75 gives 0xfffffffe.
  const Row rows[] = {
      {MeshAttributeDataType::Int8, Bytes<int8_t>({-128, 127, 0, -1}), Bytes<int8_t>({-1, 100}), {-128, 127, 0, -1},
       {-1, 100}, {0xffffffffu, 100}},
      {MeshAttributeDataType::Int16, Bytes<int16_t>({-32768, 32767, 5, -1}), Bytes<int16_t>({-1, 300}),
       {-32768, 32767, 5, -1}, {-1, 300}, {0xffffffffu, 300}},
      {MeshAttributeDataType::Int32, Bytes<int32_t>({16777217, -2, 7, INT32_MIN}), Bytes<int32_t>({-5, 70000}),
       {16777216.0f, -2, 7, -2147483648.0f}, {-5, 70000}, {0xfffffffbu, 70000}},
      {MeshAttributeDataType::UInt8, Bytes<uint8_t>({255, 128, 0, 1}), Bytes<uint8_t>({255, 0}), {255, 128, 0, 1},
       {255, 0}, {255, 0}},
      {MeshAttributeDataType::UInt16, Bytes<uint16_t>({65535, 2, 0, 1}), Bytes<uint16_t>({65535, 9}), {65535, 2, 0, 1},
       {65535, 9}, {65535, 9}},
      {MeshAttributeDataType::UInt32, Bytes<uint32_t>({0xffffffffu, 3, 0, 1}), Bytes<uint32_t>({0xffffffffu, 9}),
       {4294967296.0f, 3, 0, 1}, {-1, 9}, {0xffffffffu, 9}},
      {MeshAttributeDataType::Float32, Bytes<float>({2.75f, -2.75f, 0.5f, 1e30f}), Bytes<float>({2.75f, -2.75f}),
       {2.75f, -2.75f, 0.5f, 1e30f}, {2, -2}, {2, 0xfffffffeu}},
      {MeshAttributeDataType::Float64, Bytes<double>({0.1, 1e-50, 1.0 + 1e-12, 3.5}), Bytes<double>({7.9, -0.9}),
       {0.1f, 0.0f, 1.0f, 3.5f}, {7, 0}, {7, 0}},
  };
  // All rows import into the same mesh, so each import must replace the values left by the
  // previous row.
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.type));
    ASSERT_TRUE(Import(MeshAttributeType::VertexOptimizerWeights, row.weights, 1, row.type, 4));
    EXPECT_EQ(mesh.VertexOptimizerWeights, row.asFloat);
    ASSERT_TRUE(Import(MeshAttributeType::FaceMaterialIndices, row.faces, 1, row.type, 2));
    EXPECT_EQ(mesh.FaceMaterialIndices, row.asSigned);
    ASSERT_TRUE(Import(MeshAttributeType::FaceSmoothingGroups, row.faces, 1, row.type, 2));
    EXPECT_EQ(mesh.FaceSmoothingGroups, row.asUnsigned);
    ASSERT_TRUE(Import(MeshAttributeType::FaceSubMeshIndices, row.faces, 1, row.type, 2));
    EXPECT_EQ(mesh.FaceSubMeshIndices, row.asUnsigned);
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MeshAttributeImportTest, FloatingValuesOutsideIntegerRangeSaturate) {
  ImportBase();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 3e9 exceeds INT32_MAX, 2147483647, and is clamped to it. NaN has no nearest integer and
  // becomes 0.
  ASSERT_TRUE(Import(MeshAttributeType::FaceMaterialIndices, Bytes<float>({3e9f, nan}), 1, MeshAttributeDataType::Float32, 2));
  EXPECT_EQ(mesh.FaceMaterialIndices, (std::vector<int32_t>{INT32_MAX, 0}));
  ASSERT_TRUE(Import(MeshAttributeType::FaceSmoothingGroups, Bytes<double>({1e12, -1e12}), 1, MeshAttributeDataType::Float64, 2));
  // For an unsigned target the upper limit is UINT32_MAX, but negative values clamp at INT32_MIN,
  // whose bits are 0x80000000. This agrees with in-range negatives, which also keep their signed
  // bits.
  EXPECT_EQ(mesh.FaceSmoothingGroups, (std::vector<uint32_t>{UINT32_MAX, 0x80000000u}));
}

TEST_F(MeshAttributeImportTest, PerVertexValuesSpreadOverTheirWedges) {
  ImportBase();
  // Float64 normals at stride 32: bytes 24 to 31 of each element are padding.
  std::vector<uint8_t> normals(4 * 32, 0xff);
  // Only the first 24 bytes of each element are written. The rest keeps its 0xff fill, so a reader
  // that ignored the stride would pick up padding and fail the comparison.
  for (int v = 0; v < 4; ++v) {
    const double n[3] = {v + 0.1, v + 0.2, v + 0.3};
    std::memcpy(normals.data() + 32 * v, n, sizeof(n));
  }
  ASSERT_TRUE(Import(MeshAttributeType::WedgeNormals, normals, 3, MeshAttributeDataType::Float64, 4, 32));
  ASSERT_EQ(mesh.WedgeNormals.size(), 6u);
  // Repeats the wedge indices of ImportBase and must change with them. Vertices 1 and 2 are each
  // used twice, so four source values fill six wedges.
  const uint32_t vertexOfWedge[6] = {0, 1, 2, 2, 1, 3};
  for (int w = 0; w < 6; ++w) {
    const double v = vertexOfWedge[w];
    // The expected value is computed in double and then narrowed, the same steps the import takes,
    // so exact equality is justified.
    EXPECT_EQ(mesh.WedgeNormals[w], MeshvaneVector3<float>(float(v + 0.1), float(v + 0.2), float(v + 0.3))) << w;
  }
  ASSERT_TRUE(Import(MeshAttributeType::WedgeColors2, Bytes<uint8_t>({255, 128, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                     4, MeshAttributeDataType::UInt8, 4));
  EXPECT_EQ(mesh.WedgeColors[2][0], MeshvaneColorRGBA<float>(255, 128, 0, 255));
  // Wedge 4 belongs to vertex 1, whose colour is the second group of four bytes. Wedge 5 belongs
  // to vertex 3 and takes the last group.
  EXPECT_EQ(mesh.WedgeColors[2][4], MeshvaneColorRGBA<float>(1, 2, 3, 4));
  EXPECT_EQ(mesh.WedgeColors[2][5], MeshvaneColorRGBA<float>(9, 10, 11, 12));
  ASSERT_TRUE(Import(MeshAttributeType::WedgeTexCoords7, Bytes<int16_t>({0, 1, 2, 3, 4, 5, 6, 7}), 2,
                     MeshAttributeDataType::Int16, 4));
  // Wedge 3 refers to vertex 2, whose pair starts at value 4 of the source.
  EXPECT_EQ(mesh.WedgeTexCoords[7][3], MeshvaneVector2<float>(4, 5));
  ASSERT_TRUE(Import(MeshAttributeType::WedgeTangents, Bytes<int8_t>({-1, 0, 0, 0, -1, 0, 0, 0, -1, 1, 1, 1}), 3,
                     MeshAttributeDataType::Int8, 4));
  EXPECT_EQ(mesh.WedgeTangents[5], MeshvaneVector3<float>(1, 1, 1));
  ASSERT_TRUE(Import(MeshAttributeType::WedgeBinormals, Bytes<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 3,
                     MeshAttributeDataType::Int32, 4));
  EXPECT_EQ(mesh.WedgeBinormals[1], MeshvaneVector3<float>(4, 5, 6));
}

TEST_F(MeshAttributeImportTest, StrideZeroIsPackedAndLargerStridesSkipBytes) {
  const std::vector<uint8_t> packed = Bytes<float>({1, 2, 3, 4, 5, 6});
  // Positions are imported into an empty mesh here, since they need no other array to exist first.
  ASSERT_TRUE(Import(MeshAttributeType::VertexPositions, packed, 3, MeshAttributeDataType::Float32, 2));
  EXPECT_EQ(mesh.VertexPositions[1], MeshvaneVector3<float>(4, 5, 6));
  const std::vector<uint8_t> padded = Bytes<float>({1, 2, 3, -9, 5, 6, 7, -9});
  // Each element has 12 bytes of data and 4 to skip, so the second one starts at byte 16, at the
  // value 5. The -9 entries must not turn up in the result.
  ASSERT_TRUE(Import(MeshAttributeType::VertexPositions, padded, 3, MeshAttributeDataType::Float32, 2, 16));
  EXPECT_EQ(mesh.VertexPositions[1], MeshvaneVector3<float>(5, 6, 7));
  // Unaligned source: the elements start one byte into the buffer.
  std::vector<uint8_t> unaligned(1 + 2 * 12);
  std::memcpy(unaligned.data() + 1, packed.data(), packed.size());
  // Starting one byte in leaves the floats misaligned, so the import may not read them through a
  // plain float pointer.
  ASSERT_TRUE(mesh.ImportAttribute(MeshAttributeType::VertexPositions, unaligned.data() + 1, 3,
                                   MeshAttributeDataType::Float32, 0, 2));
  EXPECT_EQ(mesh.VertexPositions[0], MeshvaneVector3<float>(1, 2, 3));
  ASSERT_TRUE(Import(MeshAttributeType::VertexPositions, Bytes<double>({0.1, 0.2, 0.3}), 3, MeshAttributeDataType::Float64, 1));
  EXPECT_EQ(mesh.VertexPositions[0], MeshvaneVector3<float>(0.1f, 0.2f, 0.3f));
}

TEST_F(MeshAttributeImportTest, PositionsAndIndicesMayBeReimportedAlone) {
  ImportBase();
  ASSERT_TRUE(Import(MeshAttributeType::VertexOptimizerWeights, Bytes<float>({1, 2, 3, 4}), 1, MeshAttributeDataType::Float32, 4));
  // Halving the vertex count leaves the four weights as they are: importing positions neither
  // resizes nor checks the arrays that depend on them.
  ASSERT_TRUE(Import(MeshAttributeType::VertexPositions, Bytes<float>({0, 0, 0, 1, 1, 1}), 3, MeshAttributeDataType::Float32, 2));
  EXPECT_EQ(mesh.VertexPositions.size(), 2u);
  EXPECT_EQ(mesh.VertexOptimizerWeights.size(), 4u);
  // Indices past the vertices are stored as given; the next attribute import then fails validation.
  ASSERT_TRUE(Import(MeshAttributeType::WedgeIndices, Bytes<uint32_t>({0, 1, 5, 1, 0, 1, 0}), 1, MeshAttributeDataType::UInt32, 7));
  EXPECT_EQ(mesh.WedgeIndices[2], 5u);
  EXPECT_FALSE(Import(MeshAttributeType::FaceMaterialIndices, Bytes<int32_t>({1, 2}), 1, MeshAttributeDataType::Int32, 2));
  EXPECT_EQ(TakeLog(),
            "ERROR: Mesh with invalid wedge index 2 (vertex 5 out of range [0...1])\n"
            "ERROR: No vertex positions and indices specified.\n");
  // Mending the one bad index is enough for imports to work again, although there are still four
  // weights for two vertices: this check covers positions and wedge indices, not the other arrays.
  mesh.WedgeIndices[2] = 0;
  // Seven wedges make two faces.
  EXPECT_FALSE(Import(MeshAttributeType::FaceMaterialIndices, Bytes<int32_t>({1, 2, 3}), 1, MeshAttributeDataType::Int32, 3));
  EXPECT_TRUE(Import(MeshAttributeType::FaceMaterialIndices, Bytes<int32_t>({1, 2}), 1, MeshAttributeDataType::Int32, 2));
}

// Every refusal logs its line and leaves the mesh exactly as it was.
TEST_F(MeshAttributeImportTest, RefusalsLeaveTheMeshUnchanged) {
  ImportBase();
  // A length of 2 fits neither the four vertices nor the six wedges, so even a refused import that
  // only resized the array would be caught.
  mesh.WedgeNormals.assign(2, MeshvaneVector3<float>(9, 9, 9));
  const std::vector<uint8_t> four = Bytes<float>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // Long enough for six elements of three floats, so the row with count 6 never describes more
  // data than the buffer holds.
  const std::vector<uint8_t> six = Bytes<float>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  struct Case {
    MeshAttributeType type;
    uint32_t components;
    MeshAttributeDataType dataType;
    uint32_t count;
    const char* message;
  };
  // The count of 6 equals the number of wedges and is still refused, because wedge attributes are
  // given per vertex, here 4. Face attributes are counted per face, so 4 smoothing groups do not
  // match 2 faces.
  const Case cases[] = {
      {MeshAttributeType::WedgeNormals, 3, MeshAttributeDataType::Float32, 0, "No vertices."},
      {MeshAttributeType::FaceMaterialIndices, 1, MeshAttributeDataType::Float32, 0, "No vertices."},
      {MeshAttributeType(-1), 3, MeshAttributeDataType::Float32, 4, "Invalid attribute type."},
      {MeshAttributeType(21), 3, MeshAttributeDataType::Float32, 4, "Invalid attribute type."},
      {MeshAttributeType::WedgeNormals, 4, MeshAttributeDataType::Float32, 4, "Invalid size for attribute."},
      {MeshAttributeType::WedgeColors0, 3, MeshAttributeDataType::Float32, 4, "Invalid size for attribute."},
      {MeshAttributeType::WedgeNormals, 3, MeshAttributeDataType(8), 4, "Invalid data type"},
      {MeshAttributeType::WedgeNormals, 3, MeshAttributeDataType(-1), 4, "Invalid data type"},
      {MeshAttributeType::WedgeNormals, 3, MeshAttributeDataType::Float32, 6, "Invalid count for attribute."},
      {MeshAttributeType::FaceSmoothingGroups, 1, MeshAttributeDataType::Float32, 4, "Invalid count for attribute."},
  };
  const MeshvaneMesh before = mesh;
  for (const Case& c : cases) {
    EXPECT_FALSE(mesh.ImportAttribute(c.type, c.count == 6 ? six.data() : four.data(), c.components, c.dataType, 0,
                                      c.count))
        << c.message;
    // Taking the log in each round also shows that a refusal writes exactly one line and that none
    // carries over to the next case.
    EXPECT_EQ(TakeLog(), std::string("ERROR: ") + c.message + "\n");
    EXPECT_EQ(mesh.WedgeNormals, before.WedgeNormals) << c.message;
    EXPECT_EQ(mesh.FaceSmoothingGroups, before.FaceSmoothingGroups) << c.message;
  }
  EXPECT_FALSE(mesh.ImportAttribute(MeshAttributeType::WedgeNormals, nullptr, 3, MeshAttributeDataType::Float32, 0, 4));
  EXPECT_EQ(TakeLog(), "ERROR: No attribute data.\n");
}

TEST_F(MeshAttributeImportTest, AttributesNeedPositionsAndIndicesFirst) {
  const std::vector<uint8_t> data = Bytes<float>({1, 2, 3});
  // Invalid types are included to fix the order of the checks: on a mesh without positions, the
  // missing positions are reported before the type is looked at.
  for (MeshAttributeType type : {MeshAttributeType::WedgeNormals, MeshAttributeType::VertexOptimizerWeights,
                                 MeshAttributeType(-1), MeshAttributeType(21)}) {
    EXPECT_FALSE(mesh.ImportAttribute(type, data.data(), 3, MeshAttributeDataType::Float32, 0, 1));
    EXPECT_EQ(TakeLog(), "ERROR: Mesh without VertexPositions\nERROR: No vertex positions and indices specified.\n");
  }
  EXPECT_TRUE(mesh.ImportAttribute(MeshAttributeType::VertexPositions, data.data(), 3, MeshAttributeDataType::Float32, 0, 1));
  // With positions present, the check gets one step further and names the wedge indices as the
  // missing part.
  EXPECT_FALSE(mesh.ImportAttribute(MeshAttributeType::WedgeTexCoords0, data.data(), 2, MeshAttributeDataType::Float32, 0, 1));
  EXPECT_EQ(TakeLog(), "ERROR: Mesh without WedgeIndices\nERROR: No vertex positions and indices specified.\n");
}
