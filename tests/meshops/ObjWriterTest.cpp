/*
 * Writes small meshes to OBJ files and compares the text, the log lines and the folder contents
 * with what is expected. The fixture gives each test an empty folder and one target path; a test
 * fills the mesh, writes it, then reads the file back as raw bytes. Failure tests first put known
 * text at the target and check that it survives with no extra file beside it. The last test
 * changes process-wide locale state and restores it before checking the output.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "MessageLogCapture.h"
#include "ScratchFolder.h"
#include "TestMeshes.h"
#include "core/MessageLog.h"

using namespace Meshvane;
using namespace meshtest;
using Vec3f = MeshvaneVector3<float>;
using Vec2 = MeshvaneVector2<float>;

namespace {

namespace fs = std::filesystem;

class ObjWriterTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    const char* root = std::getenv("MESHVANE_TEST_TMP");
    // The test's name is part of the folder name, so tests do not share files.
    folder = fs::path(root ? root : fs::temp_directory_path().string()) /
             ("obj_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left, since the tests compare the full file
    // listing.
    fs::remove_all(folder);
    fs::create_directories(folder);
    path = (folder / "mesh.obj").string();
  }
  void TearDown() override {
    fs::remove_all(folder);
    LogTest::TearDown();
  }

  std::string Read() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The file names in the folder: nothing but the target may be left behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration order is unspecified, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // One triangle with distinct corners, normals (0, 0, 1), texture coordinates (0, 0), (1, 0),
  // (0, 1) and material 2.
  void FillTriangle() {
    mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {0, 1, 2});
    mesh.WedgeTexCoords[0] = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)};
    mesh.FaceMaterialIndices[0] = 2;
  }

  fs::path folder;
  std::string path;
  MeshvaneMesh mesh;
};

// Fits only output with three vertices and one face; the counts are those written, not those of
// the input mesh.
const char* const kHeader =
    "# mesh written by Meshvane (4.2)\n"
    "# 3 vertices 3 indices\n"
    "s off\n";

TEST_F(ObjWriterTest, SingleTriangle) {
  FillTriangle();
  ASSERT_TRUE(mesh.WriteOBJ(path.c_str()));
  EXPECT_EQ(Read(), std::string(kHeader) +
                        "v 0.000000 0.000000 0.000000\nvt 0.000000 0.000000\nvn 0.000000 0.000000 1.000000\n"
                        "v 1.000000 0.000000 0.000000\nvt 1.000000 0.000000\nvn 0.000000 0.000000 1.000000\n"
                        "v 0.000000 1.000000 0.000000\nvt 0.000000 1.000000\nvn 0.000000 0.000000 1.000000\n"
                        "mtllib Meshvane.mtl\n"
                        "usemtl vaneMaterial2\n"
                        "f 1/1/1 2/2/2 3/3/3\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"mesh.obj"});
  EXPECT_EQ(JoinLogLines(), "");
}

TEST_F(ObjWriterTest, FormatTypeZeroFlipsVAndWindingZeroReversesCorners) {
  FillTriangle();
  // V is written as 1 - v: the first corner's 0 becomes 1 and the third corner's 1 becomes 0.
  mesh.MeshFormatType = 0;
  // Only the corner order in the f line turns round, to 3 2 1; the vertex lines keep their order
  // and the normals their sign.
  mesh.FrontFaceWindingOrder = 0;
  ASSERT_TRUE(mesh.WriteOBJ(path.c_str()));
  EXPECT_EQ(Read(), std::string(kHeader) +
                        "v 0.000000 0.000000 0.000000\nvt 0.000000 1.000000\nvn 0.000000 0.000000 1.000000\n"
                        "v 1.000000 0.000000 0.000000\nvt 1.000000 1.000000\nvn 0.000000 0.000000 1.000000\n"
                        "v 0.000000 1.000000 0.000000\nvt 0.000000 0.000000\nvn 0.000000 0.000000 1.000000\n"
                        "mtllib Meshvane.mtl\n"
                        "usemtl vaneMaterial2\n"
                        "f 3/3/3 2/2/2 1/1/1\n");
}

TEST_F(ObjWriterTest, SharedVertexOnceColourDifferenceTwiceDegenerateSkipped) {
  // Faces 0 and 1 share vertices 0 and 2 with equal attributes; vertex 3's two wedges differ only
  // in colour channel 2; face 3 repeats vertex 0.
  mesh = MakeMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0), Vec3f(2, 2, 0)},
           {0, 1, 2, 0, 2, 3, 3, 2, 4, 0, 0, 1});
  mesh.WedgeColors[2].assign(12, MeshvaneColorRGBA<float>(0, 0, 0, 1));
  // Wedge 6 is the first corner of face 2 and wedge 5 the last of face 1. Both use vertex 3, so
  // this one red value is what forces a second copy.
  mesh.WedgeColors[2][6].r = 1.0f;
  ASSERT_TRUE(mesh.WriteOBJ(path.c_str()));
  const std::string text = Read();
  std::istringstream lines(text);
  std::string line;
  int vLines = 0, fLines = 0;
  std::map<std::string, int> vertexLines;
  while (std::getline(lines, line)) {
    // The space after the v keeps vt and vn lines out of the count.
    if (line.rfind("v ", 0) == 0) {
      ++vLines;
      ++vertexLines[line];
    }
    if (line.rfind("f ", 0) == 0) ++fLines;
  }
  EXPECT_EQ(vLines, 6) << text;  // vertices 0, 1, 2, 4 once, vertex 3 twice
  EXPECT_EQ(vertexLines["v 0.000000 1.000000 0.000000"], 2);
  EXPECT_EQ(vertexLines["v 0.000000 0.000000 0.000000"], 1);
  EXPECT_EQ(fLines, 3) << "the degenerate face is not written";
  // Three written faces give 9 indices; the skipped face's corners are not counted.
  EXPECT_NE(text.find("# 6 vertices 9 indices\n"), std::string::npos);
}

TEST_F(ObjWriterTest, UsemtlOnlyWhereTheMaterialChanges) {
  // Face order depends on how the workers finish, so the runs are checked, not their sequence.
  mesh = MakeGrid(2);
  mesh.FaceMaterialIndices = {-1, -1, 4, 4, 1, 4, 4, 4};
  ASSERT_TRUE(mesh.WriteOBJ(path.c_str()));
  std::istringstream lines(Read());
  // The writer emits nothing for -1 at the start, so faces before the first usemtl line belong to
  // it.
  std::string line, current = "vaneMaterial-1";
  std::map<std::string, int> facesPerMaterial;
  int usemtlLines = 0;
  // True from the start because a usemtl line may come before any face.
  bool faceSinceUsemtl = true;
  while (std::getline(lines, line)) {
    if (line.rfind("usemtl ", 0) == 0) {
      ++usemtlLines;
      EXPECT_NE(line.substr(7), current) << "a usemtl line that changes nothing";
      EXPECT_TRUE(faceSinceUsemtl) << "two usemtl lines in a row";
      current = line.substr(7);
      faceSinceUsemtl = false;
    }
    if (line.rfind("f ", 0) == 0) {
      ++facesPerMaterial[current];
      faceSinceUsemtl = true;
    }
  }
  EXPECT_EQ(facesPerMaterial, (std::map<std::string, int>{{"vaneMaterial-1", 2}, {"vaneMaterial4", 5}, {"vaneMaterial1", 1}}));
  // Materials 4 and 1 each need at least one line; more appear when the face order breaks their
  // runs apart.
  EXPECT_GE(usemtlLines, 2);
}

TEST_F(ObjWriterTest, MinusOneOnTheOnlyFaceWritesNoUsemtl) {
  FillTriangle();
  mesh.FaceMaterialIndices[0] = -1;
  ASSERT_TRUE(mesh.WriteOBJ(path.c_str()));
  EXPECT_EQ(Read().find("usemtl"), std::string::npos);
}

TEST_F(ObjWriterTest, NullPathIsFalseWithoutALogLine) {
  FillTriangle();
  // Unlike the other refusals here, a null path adds nothing to the log.
  EXPECT_FALSE(mesh.WriteOBJ(nullptr));
  EXPECT_EQ(JoinLogLines(), "");
}

TEST_F(ObjWriterTest, InvalidMeshIsRefusedAndTheExistingFileStays) {
  FillTriangle();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // write is tried.
  std::ofstream(path) << "keep me";
  // The mesh has vertices 0 to 2 only, so this corner points outside them.
  mesh.WedgeIndices[2] = 9;
  EXPECT_FALSE(mesh.WriteOBJ(path.c_str()));
  EXPECT_NE(JoinLogLines().find("ERROR: "), std::string::npos);
  EXPECT_EQ(Read(), "keep me");
  EXPECT_EQ(Files(), std::vector<std::string>{"mesh.obj"});
}

TEST_F(ObjWriterTest, UnopenableFileLogsThePath) {
  FillTriangle();
  // The parent folder is not created, so opening the file fails.
  const std::string missing = (folder / "no-such-folder" / "mesh.obj").string();
  EXPECT_FALSE(mesh.WriteOBJ(missing.c_str()));
  EXPECT_EQ(JoinLogLines(), "ERROR: Meshvane failed to open file handle to \"" + missing + "\"\n");
}

TEST_F(ObjWriterTest, FailedWriteLeavesNoHalfWrittenFile) {
  // A v line takes about 29 bytes, so 4096 bytes hold at most some 141 of them, fewer than this
  // grid needs.
  mesh = MakeGrid(20);
  std::ofstream(path) << "keep me";
  // A file-size limit makes the writes fail part way.
  EXPECT_FALSE(meshtest::WithFileSizeLimit(4096, [&] { return mesh.WriteOBJ(path.c_str()); }));
  EXPECT_EQ(JoinLogLines(), "ERROR: Meshvane failed to write file \"" + path + "\"\n");
  // The old text must survive a write that fails part way, so the target may be replaced only once
  // the new content is complete.
  EXPECT_EQ(Read(), "keep me");
  EXPECT_EQ(Files(), std::vector<std::string>{"mesh.obj"});
}

}  // namespace

namespace {

// A host that switched to a comma-decimal locale must still get a readable OBJ file. The locale
// is compiled into the test's own folder; where the machine cannot build one the test is skipped.
TEST_F(ObjWriterTest, NumbersUseADecimalPointUnderAHostLocale) {
  // Inside the test's folder, so TearDown removes the compiled locale too.
  const fs::path locales = folder / "locales";
  fs::create_directories(locales);
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot build a comma-decimal locale here";
  const char* previousPath = std::getenv("LOCPATH");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string savedPath = previousPath ? previousPath : "";
  setenv("LOCPATH", locales.c_str(), 1);
  // A null locale only queries the current one; the string is copied because a later setlocale
  // call may overwrite it.
  const std::string savedLocale = setlocale(LC_NUMERIC, nullptr);
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "comma-decimal locale not loadable";
  char probe[16];
  // Loading the locale does not prove that it uses a comma, so 0.5 is printed to find out.
  snprintf(probe, sizeof probe, "%.1f", 0.5);
  const bool commaLocale = std::string(probe) == "0,5";

  FillTriangle();
  // A fractional coordinate that would read 1,500000 if the writer followed the locale.
  mesh.VertexPositions[1] = Vec3f(1.5f, 0, 0);
  // The result is kept and asserted later, because a failing ASSERT returns at once and would skip
  // the restoring below.
  const bool written = mesh.WriteOBJ(path.c_str());
  setlocale(LC_NUMERIC, savedLocale.c_str());
  // A variable that was unset before is removed again, not left as an empty string.
  if (previousPath)
    setenv("LOCPATH", savedPath.c_str(), 1);
  else
    unsetenv("LOCPATH");

  ASSERT_TRUE(commaLocale) << "the locale did not switch to a decimal comma";
  ASSERT_TRUE(written);
  EXPECT_NE(Read().find("v 1.500000 0.000000 0.000000\n"), std::string::npos);
  // OBJ output has no commas of its own, so a single one would mean a number was formatted with
  // the locale.
  EXPECT_EQ(Read().find(','), std::string::npos);
}

}  // namespace
