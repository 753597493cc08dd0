// The example readers of OBJ and PLY files (examples/MeshFileReaders.h) on good and hostile files,
// and the mesh they make: what mesh_tool hands the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../examples/MeshFileReaders.h"
#include "HostLibrary.h"
#include "ScratchFolder.h"

namespace {

// Little-endian fields of a binary PLY body.
template <class T>
std::string Le(T value) {
  // The type of the argument fixes the field's width: Le(0.0) gives the eight bytes of a double,
  // Le(uint8_t(200)) one byte. Callers therefore cast each value to the exact type the header
  // declares.
  std::string bytes(sizeof(T), '\0');
  // Copies the value's bytes as the host holds them, so the result is little-endian only on a
  // little-endian host.
  memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}
std::string LeFloats(std::initializer_list<float> values) {
  std::string bytes;
  for (float v : values) bytes += Le(v);
  return bytes;
}
std::string Face(std::initializer_list<uint32_t> indices) {
  // The corner count goes out as one byte and each index as four, which matches "property list
  // uchar uint". A list declared with other types, such as the ushort one below, has to be built
  // field by field. A quad takes 1 + 4 * 4 = 17 bytes.
  std::string bytes = Le(uint8_t(indices.size()));
  for (uint32_t i : indices) bytes += Le(i);
  return bytes;
}

// The uchar red and the edge element are there to be skipped. Red makes a vertex record 13 bytes
// instead of 12, so a reader that assumed tightly packed positions would go wrong from the second
// vertex on.
const std::string kBinaryQuadHeader =
    "ply\nformat binary_little_endian 1.0\ncomment a unit quad\nelement vertex 4\nproperty float x\n"
    "property float y\nproperty float z\nproperty uchar red\nelement face 1\n"
    "property list uchar uint vertex_indices\nelement edge 1\nproperty int vertex1\nproperty int vertex2\n"
    "end_header\n";
// The fields must follow the order and types of kBinaryQuadHeader: four 13-byte vertices, a
// 17-byte face and an 8-byte edge, 77 bytes in all. Change the two together.
std::string BinaryQuadBody() {
  std::string body;
  const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& c : corners) body += LeFloats({c[0], c[1], 0.0f}) + Le(uint8_t(200));
  return body + Face({0, 1, 2, 3}) + Le(int32_t(0)) + Le(int32_t(1));
}

// One row of the table that drives the parameterized test. Error decides which half applies: null
// means the file must read and the counts are compared, non-null means it must be refused and the
// counts are ignored.
struct ReadCase {
  const char* Name;
  const char* FileName;
  // A std::string rather than a C string, because binary bodies and the obj_nul_inside_a_number
  // case hold zero bytes. That case passes its length, 10, explicitly, and splits its literal
  // after \0 so that the following 2 isn't taken as part of the octal escape.
  std::string Bytes;
  // A file that reads: its counts. One that does not: a piece of the one-line error.
  const char* Error;
  // Positions counts the file's own vertices, not corners. Triangles counts faces after polygons
  // are split: n corners give n - 2 triangles, so the pentagon expects 3.
  size_t Positions;
  size_t Triangles;
  bool Normals;
  bool TexCoords;
};
// Test names show the case's name, never the bytes of the record.
void PrintTo(const ReadCase& c, std::ostream* stream) { *stream << c.Name; }

std::vector<ReadCase> ReadCases() {
  // Four positions without a face, so each case can append its own attributes and faces. With four
  // positions, index -4 means the first one and -1 the last.
  const std::string objQuad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
  const std::string asciiHeader =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  // The truncated case cuts 12 bytes off this file. Eight of them are the edge record, so the cut
  // reaches four bytes into the face list and removes its last index; cutting only eight would
  // leave the mesh data whole.
  const std::string quad = kBinaryQuadHeader + BinaryQuadBody();
  std::string nanQuad = quad;
  const float nan = std::nanf("");
  // Skips the 4 bytes of x and overwrites the y of vertex 0, which is why the expected error names
  // vertex 0 and property y. Four bytes replace four, so the file keeps its size and can't be
  // refused as truncated instead.
  nanQuad.replace(kBinaryQuadHeader.size() + 4, 4, Le(nan));
  // Each refused file is meant to break one rule, and its Error text is specific enough to show
  // which check fired. Keep the rest of such a file valid, or another check may answer first. In
  // ply_binary_doubles_and_short_lists the faces come before the vertices, so the reader can't
  // rely on having read positions by then.
  return {
      // Good files.
      {"obj_positions_only", "a.obj", "# a triangle\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", nullptr, 3, 1, false, false},
      {"obj_quad_with_all_attributes_and_crlf", "a.OBJ",
       objQuad + "vt 0 0\r\nvt 1 0\r\nvt 1 1\r\nvt 0 1\r\nvn 0 0 1\r\no quad\r\ng side\r\ns 1\r\nusemtl m\r\n"
                 "f 1/1/1 2/2/1 3/3/1 4/4/1\r\n",
       nullptr, 4, 2, true, true},
      {"obj_negative_indices_and_normals_only", "a.obj", objQuad + "vn 0 0 1\nf -4//1 -3//1 -2//1\nf 1//-1 3//-1 4//-1\n",
       nullptr, 4, 2, true, false},
      {"obj_pentagon_fan", "a.obj", objQuad + "v 0.5 1.5 0\nf 1 2 3 5 4\n", nullptr, 5, 3, false, false},
      {"obj_normals_on_some_corners_are_dropped", "a.obj", objQuad + "vn 0 0 1\nf 1//1 2//1 3//1\nf 1 3 4\n", nullptr, 4, 2,
       false, false},
      {"ply_ascii_with_normals_and_texcoords", "a.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "property float nx\nproperty float ny\nproperty float nz\nproperty float s\nproperty float t\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n3 0 1 2\n",
       nullptr, 3, 1, true, true},
      {"ply_binary_quad_skipping_colour_and_edges", "a.ply", quad, nullptr, 4, 2, false, false},
      {"ply_binary_doubles_and_short_lists", "a.ply",
       "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list ushort ushort vertex_index\n"
       "element vertex 3\nproperty double x\nproperty double y\nproperty double z\nend_header\n" +
           Le(uint16_t(3)) + Le(uint16_t(0)) + Le(uint16_t(1)) + Le(uint16_t(2)) + Le(0.0) + Le(0.0) + Le(0.0) +
           Le(1.0) + Le(0.0) + Le(0.0) + Le(0.0) + Le(1.0) + Le(0.0),
       nullptr, 3, 1, false, false},

      // Files refused with one line.
      {"missing_file", "missing.obj", "", "cannot open", 0, 0, false, false},
      {"unknown_format", "a.stl", "solid x\n", "unknown format", 0, 0, false, false},
      {"obj_position_index_out_of_range", "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", ":4: position index '4' is out of range",
       0, 0, false, false},
      {"obj_index_zero", "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "out of range", 0, 0, false, false},
      {"obj_index_before_the_first", "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 1 2\n", "out of range", 0, 0, false, false},
      {"obj_texcoord_index_out_of_range", "a.obj", objQuad + "vt 0 0\nf 1/2 2/1 3/1\n", "texture coordinate index '2'", 0, 0,
       false, false},
      {"obj_normal_index_out_of_range", "a.obj", objQuad + "f 1//1 2//1 3//1\n", "normal index '1'", 0, 0, false, false},
      {"obj_nan", "a.obj", "v 0 nan 0\n", ":1: 'nan' is not a finite number", 0, 0, false, false},
      {"obj_infinity", "a.obj", "v 0 0 -inf\n", "not a finite number", 0, 0, false, false},
      {"obj_beyond_float_range", "a.obj", "v 0 0 1e39\n", "not a finite number", 0, 0, false, false},
      {"obj_not_a_number", "a.obj", "v 0 0x 0\n", "'0x' is not a number", 0, 0, false, false},
      {"obj_nul_inside_a_number", "a.obj", std::string("v 0 1\0" "2 0\n", 10), "is not a number", 0, 0, false, false},
      {"obj_truncated_position", "a.obj", "v 0 0 0\nv 1 0", ":2: 'v' needs 3 numbers", 0, 0, false, false},
      {"obj_two_corner_face", "a.obj", objQuad + "f 1 2\n", "at least three corners", 0, 0, false, false},
      {"obj_without_faces", "a.obj", objQuad, "no faces", 0, 0, false, false},
      {"ply_not_ply", "a.ply", "solid\n", "not a PLY file", 0, 0, false, false},
      {"ply_big_endian", "a.ply", "ply\nformat binary_big_endian 1.0\nend_header\n", "unsupported PLY format", 0, 0, false, false},
      {"ply_header_without_end", "a.ply", "ply\nformat ascii 1.0\nelement vertex 3\n", "truncated header", 0, 0, false, false},
      {"ply_binary_truncated", "a.ply", quad.substr(0, quad.size() - 12), "truncated", 0, 0, false, false},
      {"ply_ascii_truncated", "a.ply", asciiHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n", "truncated at face 0", 0, 0,
       false, false},
      {"ply_count_far_beyond_the_file", "a.ply",
       "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty float x\nproperty float y\n"
       "property float z\nend_header\n" + LeFloats({0, 0, 0}),
       "do not fit in the file", 0, 0, false, false},
      {"ply_list_longer_than_the_file", "a.ply",
       "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uint uint vertex_indices\nend_header\n" + LeFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}) +
           Le(uint32_t(0xffffff00u)) + Le(uint32_t(0)),
       "truncated at face 0", 0, 0, false, false},
      {"ply_vertex_index_out_of_range", "a.ply", asciiHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "vertex index 3 is out of range", 0,
       0, false, false},
      {"ply_negative_vertex_index", "a.ply", asciiHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 -1\n", "out of range", 0, 0, false, false},
      {"ply_nan_position", "a.ply", nanQuad, "not a finite number at vertex 0, property y", 0, 0, false, false},
      {"ply_two_corner_face", "a.ply", asciiHeader + "0 0 0\n1 0 0\n0 1 0\n2 0 1\n", "at least three corners", 0, 0, false, false},
      {"ply_without_z", "a.ply",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n0 0\n", "no x, y and z", 0, 0,
       false, false},
      {"ply_unknown_property_type", "a.ply",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float128 x\nend_header\n", "malformed property line", 0, 0, false,
       false},
      {"ply_empty_element_of_huge_count", "a.ply",
       "ply\nformat ascii 1.0\nelement nothing 9223372036854775807\nend_header\n", "no vertex element", 0, 0, false, false},
  };
}

// Adds nothing to the gtest base. The instantiated cases run under the prefix Files/, apart from
// the plain TEST below that uses the same suite name.
class MeshFileReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MeshFileReadTest, GoodFilesGiveTheirCountsAndHostileOnesOneLineNamingTheFile) {
  const ReadCase& c = GetParam();
  meshtest::ScratchFolder folder;
  const std::string path = folder / c.FileName;
  // The missing_file case leaves the path unwritten in a fresh scratch folder, so opening it has
  // to fail.
  if (std::string(c.Name) != "missing_file") meshtest::WriteBytes(path, c.Bytes);
  meshfile::MeshFileData data;
  std::string error;
  const bool read = meshfile::ReadMeshFile(path, data, error);
  if (c.Error) {
    EXPECT_FALSE(read);
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    // rfind with start 0 can match only at the beginning, so this checks that the message starts
    // with the path.
    EXPECT_EQ(error.rfind(path, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(data.Positions.size(), c.Positions);
  EXPECT_EQ(data.Triangles.size(), 3 * c.Triangles);
  // Corner attributes are all or nothing: one entry for each triangle corner, or an empty array.
  // When only some faces carry normals, as in obj_normals_on_some_corners_are_dropped, the
  // expected size is 0.
  EXPECT_EQ(data.CornerNormals.size(), c.Normals ? 3 * c.Triangles : 0u);
  EXPECT_EQ(data.CornerTexCoords.size(), c.TexCoords ? 3 * c.Triangles : 0u);
  for (uint32_t index : data.Triangles) EXPECT_LT(index, data.Positions.size());
}

// The generator turns each row's Name into the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, MeshFileReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.Name); });

// Neighbouring corners get opposite normals, so an attribute that ended up on the wrong corner
// would show.
TEST(MeshFileReadTest, ObjCornersKeepTheirOwnTexCoordsAndNormalsAndPolygonsFanFromTheFirstCorner) {
  meshtest::ScratchFolder folder;
  const std::string path = folder / "quad.obj";
  meshtest::WriteBytes(path,
                       "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nvn 0 0 -1\n"
                       "f 1/1/1 2/2/2 3/3/1 4/4/2\n");
  meshfile::MeshFileData data;
  std::string error;
  ASSERT_TRUE(meshfile::ReadMeshFile(path, data, error)) << error;
  EXPECT_EQ(data.Triangles, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  // Listed in fan order, corners 0 1 2 0 2 3. The quad's own u values are 0 1 1 0, which gives 0 1
  // 1 0 1 0; its normals 1 -1 1 -1 expand the same way.
  const float expectedU[6] = {0, 1, 1, 0, 1, 0};
  const float expectedNz[6] = {1, -1, 1, 1, 1, -1};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(data.CornerTexCoords[c].x, expectedU[c]) << c;
    EXPECT_EQ(data.CornerNormals[c].z, expectedNz[c]) << c;
  }
}

class MeshFileFillTest : public hosttest::HostTest {
 protected:
  // Writes the bytes to the test's folder and reads them back. It returns a value, so it can't use
  // ASSERT; a failed read is recorded and the test goes on with whatever data holds.
  meshfile::MeshFileData Read(const std::string& name, const std::string& bytes) {
    const std::string path = folder / name;
    meshtest::WriteBytes(path, bytes);
    meshfile::MeshFileData data;
    std::string error;
    EXPECT_TRUE(meshfile::ReadMeshFile(path, data, error)) << error;
    return data;
  }
  static float Dot(const meshfile::Vec3& a, const meshfile::Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  meshtest::ScratchFolder folder;
};

// An octahedron of radius r from a PLY file of positions and faces only.
std::string OctahedronPly(float r) {
  // std::to_string prints six decimals, so a radius of 0.001 survives as 0.001000, but one well
  // below 1e-6 would collapse to zero.
  std::string text =
      "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 8\nproperty list uchar int vertex_indices\nend_header\n";
  const float p[6][3] = {{r, 0, 0}, {-r, 0, 0}, {0, r, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}};
  for (const auto& v : p) text += std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
  // Each face winds counterclockwise seen from outside. For 0 2 4, that is +x, +y, +z, the cross
  // product of its edges points along (1, 1, 1). Smooth normals taken from the winding therefore
  // point outward.
  return text + "3 0 2 4\n3 2 1 4\n3 1 3 4\n3 3 0 4\n3 2 0 5\n3 1 2 5\n3 3 1 5\n3 0 3 5\n";
}

TEST_F(MeshFileFillTest, FileWithoutNormalsGetsSmoothOutwardNormalsAndAnOrthonormalFrameAtAnyScale) {
  // Edge cross products shrink with the square of the size, to about 1e-6 at the smallest scale,
  // so a fixed threshold for degenerate faces would show up here.
  for (float scale : {0.001f, 1.0f, 1000.0f}) {
    SCOPED_TRACE(scale);
    const meshfile::MeshFileData data = Read("octahedron.ply", OctahedronPly(scale));
    Meshvane::IMeshvaneMesh* mesh = sdk->AllocMesh();
    ASSERT_TRUE(meshfile::FillMesh(data, mesh));
    uint64_t wedges = 0;
    const meshfile::Vec3* normals = mesh->GetWedgeNormals(&wedges);
    const meshfile::Vec3* tangents = mesh->GetWedgeTangents();
    const meshfile::Vec3* binormals = mesh->GetWedgeBinormals();
    const meshfile::Vec3* positions = mesh->GetVertexPositions();
    const uint32_t* indices = mesh->GetWedgeIndices();
    // 8 faces of 3 corners. The loop below reads every array up to this count, so a mismatch must
    // stop the test.
    ASSERT_EQ(wedges, 24u);
    for (uint64_t w = 0; w < wedges; ++w) {
      // Each vertex of the octahedron lies on an axis, and its smooth normal is that axis.
      const meshfile::Vec3& p = positions[indices[w]];
      // The position has length scale, so dividing by it leaves the cosine between normal and
      // axis: 1 only when the normal is a unit vector pointing outward.
      EXPECT_NEAR(Dot(normals[w], p) / scale, 1.0f, 1e-5f) << w;
      EXPECT_NEAR(Dot(normals[w], normals[w]), 1.0f, 1e-5f);
      EXPECT_NEAR(Dot(tangents[w], tangents[w]), 1.0f, 1e-5f);
      EXPECT_NEAR(Dot(tangents[w], normals[w]), 0.0f, 1e-5f);
      EXPECT_NEAR(Dot(binormals[w], normals[w]), 0.0f, 1e-5f);
      EXPECT_NEAR(Dot(binormals[w], tangents[w]), 0.0f, 1e-5f);
    }
    // Index 7 is the last face, so this also shows that the per-face arrays are filled to the end.
    EXPECT_EQ(mesh->GetFaceMaterialIndices()[7], 0);
    EXPECT_EQ(mesh->GetFaceSmoothingGroups()[7], 1u);
    sdk->DeallocMesh(mesh);
  }
}

TEST_F(MeshFileFillTest, TexCoordsSetTheTangentAlongUAndTheBinormalAlongVAndFileNormalsAreKept) {
  // A quad in the xy plane whose u runs along -x and v along +y, with a tilted file normal.
  const meshfile::MeshFileData data = Read(
      "quad.obj", "v 0 0 0\nv -1 0 0\nv -1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 2\nf 1/1/1 2/2/1 3/3/1 4/4/1\n");
  Meshvane::IMeshvaneMesh* mesh = sdk->AllocMesh();
  ASSERT_TRUE(meshfile::FillMesh(data, mesh));
  for (uint64_t w = 0; w < 6; ++w) {
    // The file gives (0, 0, 2), so a z of 1 shows the normal was scaled to unit length. The quad
    // winds clockwise seen from +z, so a normal computed from the faces would have z = -1.
    EXPECT_NEAR(mesh->GetWedgeNormals()[w].z, 1.0f, 1e-6f);
    EXPECT_NEAR(mesh->GetWedgeTangents()[w].x, -1.0f, 1e-6f);
    // The frame is mirrored: normal cross tangent would be -y here, so +y has to come from the
    // direction of v.
    EXPECT_NEAR(mesh->GetWedgeBinormals()[w].y, 1.0f, 1e-6f);
  }
  // Wedge 1 is the second corner of the first triangle, whose vt is 1 0.
  EXPECT_EQ(mesh->GetWedgeTexCoords(0)[1].x, 1.0f);
  sdk->DeallocMesh(mesh);
}

TEST_F(MeshFileFillTest, TheFilledMeshOptimizesToTheRatio) {
  std::string obj;
  // A 20 x 20 grid of quads: 800 triangles.
  for (int y = 0; y <= 20; ++y)
    for (int x = 0; x <= 20; ++x) obj += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 3) + "\n";
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      // Rows hold 21 vertices and OBJ indices start at 1, so a is the quad's corner at (x, y), a +
      // 1 the next in x, and a + 21 and a + 22 the pair one row up. The last quad has a = 419 and
      // reaches 441 = 21 * 21, the last vertex.
      const int a = y * 21 + x + 1;
      obj += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 22) + " " + std::to_string(a + 21) + "\n";
    }
  Meshvane::IMeshvaneMesh* mesh = sdk->AllocMesh();
  Meshvane::IMeshvaneMesh* reduced = sdk->AllocMesh();
  ASSERT_TRUE(meshfile::FillMesh(Read("grid.obj", obj), mesh));
  Meshvane::OptimizeSettings settings;
  // 0.25 of 800 triangles is 200, the target behind the bounds below.
  settings.TargetTriangleRatio = 0.25f;
  EXPECT_TRUE(sdk->OptimizeMesh(mesh, reduced, settings).Success);
  uint64_t wedges = 0;
  // Called only for the wedge count it writes; three wedges make a triangle.
  reduced->GetWedgeIndices(&wedges);
  // A collapse removes one or two faces, and none takes the mesh below the target: it may stop one
  // face above.
  EXPECT_GE(wedges / 3, 200u);
  EXPECT_LE(wedges / 3, 201u);
  EXPECT_TRUE(reduced->IsValid());
  sdk->DeallocMesh(reduced);
  sdk->DeallocMesh(mesh);
}

}  // namespace
