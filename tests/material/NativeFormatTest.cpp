// The native format's layout byte for byte (the empty chunks, the golden file composed from the
// tables), what reads back from it, the mesh reader's messages, and whole-file writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "MessageLogCapture.h"
#include "NativeFormatFixtures.h"
#include "ScratchFolder.h"
#include "material/MeshvaneMaterialData.h"
#include "material/NativeFormat.h"
#include "material/TypedTexturePage.h"
#include "mesh/MeshvaneMesh.h"

using namespace Meshvane;
using namespace nativetest;
using meshtest::ReadBytes;
using meshtest::WriteBytes;

namespace {

// The golden material data has a material with ID 3 that comes after a gap, so writing it logs
// this line, while the file holds two materials.
const std::string kGapWarning =
    "WARNING: Material ID 3 is not written: material IDs must run 0, 1, 2, ... without a gap.\n";

// Each test gets its own scratch folder and log. TakeLog hands over the lines gathered since the
// last call and empties the log, so comparing it with an exact string also proves that nothing
// else was logged.
class NativeFormatTest : public meshtest::LogTest {
 protected:
  // Just joins the names; nothing is created, so the path can also stand for a file that must not
  // exist.
  std::string Path(const std::string& name) const { return folder / name; }
  // Writes bytes to a file of the scratch folder and returns its path.
  std::string FileOf(const std::string& bytes, const std::string& name = "file.mvme") {
    // Without a name of its own, each call overwrites the same file. A test that needs two files
    // at once has to name one of them.
    const std::string path = Path(name);
    WriteBytes(path, bytes);
    return path;
  }
  // The complete line with its line end, so several failures can be expected by joining their
  // lines in the order they happen.
  std::string ReadFailure(const std::string& path, const std::string& cause) const {
    return "ERROR: Failed to read native file \"" + path + "\" (" + cause + ").\n";
  }
  // The library returns a raw pointer that the caller must delete, or null on failure; the
  // unique_ptr takes it over in both cases.
  std::unique_ptr<MeshvaneMesh> ReadMesh(const std::string& path, uint32_t index = 0) {
    return std::unique_ptr<MeshvaneMesh>(SerialMeshFileFormat().ReadMesh(path.c_str(), index));
  }
  std::unique_ptr<MeshvaneMaterialData> ReadMaterialData(const std::string& path) {
    return std::unique_ptr<MeshvaneMaterialData>(SerialMeshFileFormat().ReadMaterialData(path.c_str()));
  }

  meshtest::ScratchFolder folder;
};

// The header is 32 bytes: magic at 0, version at 4, chunk tag at 12, a 32-bit zero at 20 and the
// length at 24. The length counts from the tag at byte 12, so a chunk of 56 bytes states 44.
std::string EmptyMaterialChunkBytes() {
  LittleEndian out;
  out.Raw("MVMF").U64(1).U64(2).U32(0).U64(44).U32(0).U32(1024).U32(1024).U32(0).U32(0).U32(0);
  return out.Bytes;
}

// A mesh chunk with only `n` vertex positions (n = 0: no records at all).
std::string PositionsMeshChunkBytes(const std::vector<MeshvaneVector3<float>>& positions) {
  LittleEndian out;
  // The length leaves out the first 12 bytes: 60 bytes without positions state 48. The position
  // record adds a 16-byte head and 12 bytes per vertex, so two vertices give 48 + 16 + 24 = 88.
  out.Raw("MVMF").U64(1).U64(1).U32(0).U64(48 + (positions.empty() ? 0 : 16 + 12 * positions.size()));
  // The third value holds the presence bits; 0x8 announces the position record, whose tag is 11.
  // Without positions both the bit and the record are left out.
  out.I32(1).I32(1).U32(positions.empty() ? 0 : 0x8).U32(0).U32(0).U32(0).U32(0);
  if (!positions.empty()) {
    out.U64(11).U32(0).U32(uint32_t(positions.size()));
    for (const auto& p : positions) out.F32(p.x).F32(p.y).F32(p.z);
  }
  return out.Bytes;
}

// Compares memory, so equal NaN payloads match and 0 differs from -0. The empty() check keeps
// memcmp from getting the null pointers that empty vectors may return, which is undefined even for
// a size of 0. T must have no padding bytes, as their contents would count.
template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Every field of two meshes, floats compared bit for bit.
void ExpectSameMesh(const MeshvaneMesh& expected, const MeshvaneMesh& actual) {
  // These are EXPECTs and not ASSERTs, so one run reports each field that differs.
  EXPECT_EQ(expected.FrontFaceWindingOrder, actual.FrontFaceWindingOrder);
  EXPECT_EQ(expected.MeshFormatType, actual.MeshFormatType);
  EXPECT_TRUE(SameBytes(expected.FaceMaterialIndices, actual.FaceMaterialIndices));
  EXPECT_TRUE(SameBytes(expected.FaceSmoothingGroups, actual.FaceSmoothingGroups));
  EXPECT_TRUE(SameBytes(expected.FaceSubMeshIndices, actual.FaceSubMeshIndices));
  EXPECT_TRUE(SameBytes(expected.VertexPositions, actual.VertexPositions));
  EXPECT_TRUE(SameBytes(expected.VertexOptimizerWeights, actual.VertexOptimizerWeights));
  EXPECT_TRUE(SameBytes(expected.WedgeIndices, actual.WedgeIndices));
  EXPECT_TRUE(SameBytes(expected.WedgeTangents, actual.WedgeTangents));
  EXPECT_TRUE(SameBytes(expected.WedgeBinormals, actual.WedgeBinormals));
  EXPECT_TRUE(SameBytes(expected.WedgeNormals, actual.WedgeNormals));
  // The sets are compared by number, including the empty ones, so a set that came back under
  // another number fails twice: once where it is missing and once where it turned up.
  for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    EXPECT_TRUE(SameBytes(expected.WedgeColors[c], actual.WedgeColors[c])) << "colour set " << c;
    EXPECT_EQ(expected.WedgeColorsNames[c], actual.WedgeColorsNames[c]);
  }
  for (int c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    EXPECT_TRUE(SameBytes(expected.WedgeTexCoords[c], actual.WedgeTexCoords[c])) << "channel " << c;
    EXPECT_EQ(expected.WedgeTexCoordsNames[c], actual.WedgeTexCoordsNames[c]);
  }
  EXPECT_EQ(expected.SkinnedVertexData.VertexCount, actual.SkinnedVertexData.VertexCount);
  EXPECT_EQ(expected.SkinnedVertexData.InfluencesPerVertex, actual.SkinnedVertexData.InfluencesPerVertex);
  EXPECT_TRUE(SameBytes(expected.SkinnedVertexData.JointWeights, actual.SkinnedVertexData.JointWeights));
  // Checked on the mesh read alone, whatever the expected one holds: an address in the writer's
  // memory means nothing to a reader, so the file does not carry it.
  EXPECT_EQ(actual.UserPointer, nullptr);
}

// The floats are copied into arrays to lie side by side without the other fields or padding
// between them. Then memcmp can compare them bit for bit, NaNs included.
bool SameTransform(const TexturePageUVTransform& a, const TexturePageUVTransform& b) {
  const float fa[] = {a.OffsetU, a.OffsetV, a.RotationDegrees, a.RotationPivotU, a.RotationPivotV,
                      a.ScaleU,  a.ScaleV,  a.ScalePivotU,     a.ScalePivotV};
  const float fb[] = {b.OffsetU, b.OffsetV, b.RotationDegrees, b.RotationPivotU, b.RotationPivotV,
                      b.ScaleU,  b.ScaleV,  b.ScalePivotU,     b.ScalePivotV};
  return a.ClampModeU == b.ClampModeU && a.ClampModeV == b.ClampModeV && a.SwapUV == b.SwapUV &&
         std::memcmp(fa, fb, sizeof(fa)) == 0;
}

TEST_F(NativeFormatTest, EmptyChunksAreFiftySixAndSixtyBytesAndPositionsTwelveEach) {
  MeshvaneMaterialData empty;
  std::string bytes;
  // The writer appends to the string it is given, so bytes holds the chunk once the call returns.
  ByteWriter output(bytes);
  ASSERT_TRUE(WriteSerialMaterialDataChunk(empty, output));
  EXPECT_EQ(bytes.size(), 56u);
  EXPECT_EQ(bytes, EmptyMaterialChunkBytes());

  // The expected sizes are 60, 88, 100 and 136 bytes. The first vertex has y = -0.5f * 0, which is
  // -0, and z is a NaN with a payload, so a lost sign or payload shows in the byte comparison.
  for (size_t n : {0, 1, 2, 5}) {
    MeshvaneMesh mesh;
    for (size_t i = 0; i < n; ++i) mesh.VertexPositions.push_back({float(i), -0.5f * i, kNaNWithPayload});
    std::string meshBytes;
    ByteWriter meshOutput(meshBytes);
    ASSERT_TRUE(WriteSerialMeshChunk(mesh, meshOutput));
    EXPECT_EQ(meshBytes.size(), n == 0 ? 60u : 76 + 12 * n);
    EXPECT_EQ(meshBytes, PositionsMeshChunkBytes(mesh.VertexPositions)) << n;
  }

  // A null material data and one empty mesh: the two chunks, 116 bytes.
  MeshvaneMesh mesh;
  // The 56 bytes of the material chunk come first, then the 60 of the mesh. Passing null for the
  // material data gives the same chunk as an empty object.
  const std::string path = Path("empty.mvme");
  ASSERT_TRUE(mesh.WriteNativeFile(path.c_str(), nullptr));
  EXPECT_EQ(ReadBytes(path), EmptyMaterialChunkBytes() + PositionsMeshChunkBytes({}));
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(NativeFormatTest, TheGoldenFileIsWrittenByteForByte) {
  // The expected bytes are put together without the library's writer, so an error in that writer
  // cannot hide by appearing on both sides.
  const GoldenFile golden = ComposeGoldenFile();
  // The composed bytes pass the strict parser, so the two halves of the test agree with the tables.
  EXPECT_NO_THROW(ParseNativeFile(golden.Bytes));

  const std::unique_ptr<MeshvaneMaterialData> data = BuildGoldenMaterialData();
  const MeshvaneMesh mesh = BuildGoldenMesh();
  const std::string path = Path("golden.mvme");
  ASSERT_TRUE(mesh.WriteNativeFile(path.c_str(), data.get()));
  // The warning does not fail the write: WriteNativeFile returns true and leaves the material out.
  EXPECT_EQ(TakeLog(), kGapWarning);
  const std::string written = ReadBytes(path);
  // Equal sizes keep the loop within both strings. The ASSERT inside the loop stops at the first
  // difference, since a shifted record would otherwise report nearly each byte after it.
  ASSERT_EQ(written.size(), golden.Bytes.size());
  for (size_t i = 0; i < written.size(); ++i)
    ASSERT_EQ(uint8_t(written[i]), uint8_t(golden.Bytes[i])) << "first difference at byte " << i;
}

TEST_F(NativeFormatTest, TheGoldenFileReadsBackEveryField) {
  // Reads the composed bytes and not a file the library wrote, so the reader is checked
  // independently of the writer.
  const std::string path = FileOf(ComposeGoldenFile().Bytes);
  const std::unique_ptr<MeshvaneMaterialData> data = ReadMaterialData(path);
  ASSERT_NE(data, nullptr) << TakeLog();
  EXPECT_EQ(TakeLog(), "");

  uint32_t width = 0, height = 0;
  data->GetDefaultTexturePageSize(&width, &height);
  EXPECT_EQ(width, 504u);
  EXPECT_EQ(height, 256u);
  EXPECT_TRUE(data->GetTexturePageSize("Roughness", &width, &height));
  EXPECT_EQ(width, 104u);
  EXPECT_EQ(height, 64u);
  // The file has no size for "Ghost" and no colour for "Unused", so both lookups must fail instead
  // of returning a default.
  EXPECT_FALSE(data->GetTexturePageSize("Ghost", &width, &height));
  Color color;
  EXPECT_TRUE(data->GetDefaultColor("Color", color));
  // Bytes are compared, so a colour that changed in any bit fails.
  EXPECT_EQ(std::memcmp(&color, &kGoldenColorDefault, sizeof(Color)), 0);
  EXPECT_FALSE(data->GetDefaultColor("Unused", color));
  ASSERT_EQ(data->GetOutputTexturePageSpecifications().size(), 2u);
  const auto& specifications = data->GetOutputTexturePageSpecifications();
  // The specifications come back in name order, "Color" before "Opacity".
  EXPECT_EQ(specifications[0].Name, "Color");
  EXPECT_EQ(specifications[0].Specification.Type, TexturePageType::Color);
  EXPECT_EQ(specifications[0].Specification.ComponentType, TexturePageComponentType::Float32);
  EXPECT_EQ(specifications[0].Specification.PixelType, TexturePagePixelType::RGBA);
  EXPECT_EQ(specifications[1].Name, "Opacity");
  EXPECT_EQ(specifications[1].Specification.Type, TexturePageType::Opacity);
  EXPECT_EQ(specifications[1].Specification.ComponentType, TexturePageComponentType::UInt8);
  EXPECT_EQ(specifications[1].Specification.PixelType, TexturePagePixelType::R);

  ASSERT_EQ(data->GetMaterials().size(), 2u);
  // The material left out by the writer is absent here too, so looking up its ID gives null.
  EXPECT_EQ(data->GetMaterialWithID(3), nullptr);
  const std::vector<GoldenMaterial> materials = GoldenMaterials();
  for (size_t m = 0; m < 2; ++m) {
    const GoldenMaterial& g = materials[m];
    SCOPED_TRACE(g.Name);
    const MeshvaneMaterial* material = data->GetMaterialWithID(g.ID);
    ASSERT_NE(material, nullptr);
    EXPECT_STREQ(material->GetName(), g.Name.c_str());
    if (g.OpacityPage.empty()) {
      EXPECT_EQ(material->GetOpacityTexturePage(), nullptr);
    } else {
      ASSERT_NE(material->GetOpacityTexturePage(), nullptr);
      EXPECT_STREQ(material->GetOpacityTexturePage()->GetName(), g.OpacityPage.c_str());
    }
    for (const auto& [name, expected] : g.Colors) {
      ASSERT_TRUE(material->GetDefaultColor(name.c_str(), color));
      EXPECT_EQ(std::memcmp(&color, &expected, sizeof(Color)), 0);
    }
    // Colours that the golden material sets but the file does not hold must not reappear after
    // reading.
    for (const auto& entry : g.UnwrittenColors) EXPECT_FALSE(material->GetDefaultColor(entry.first.c_str(), color));
    ASSERT_EQ(material->GetTexturePageCount(), g.Pages.size());
    for (uint32_t i = 0; i < g.Pages.size(); ++i) {
      const GoldenPage& expected = g.Pages[i];
      const TexturePage* page = material->GetTexturePageAtIndex(i);
      SCOPED_TRACE(expected.Name);
      EXPECT_STREQ(page->GetName(), expected.Name.c_str());
      EXPECT_EQ(uint32_t(page->GetType()), expected.Type);
      EXPECT_EQ(uint32_t(page->GetComponentType()), expected.ComponentType);
      EXPECT_EQ(uint32_t(page->GetPixelType()), expected.PixelType);
      EXPECT_EQ(page->GetWidth(), expected.Width);
      EXPECT_EQ(page->GetHeight(), expected.Height);
      // A page without pixels reports 0 bytes and a null pointer. The count is checked first, and
      // memcmp is called just when there are bytes to compare.
      uint64_t byteCount = 0;
      const void* pixels = page->GetData(&byteCount);
      ASSERT_EQ(byteCount, expected.Pixels.size());
      if (byteCount == 0)
        EXPECT_EQ(pixels, nullptr);
      else
        EXPECT_EQ(std::memcmp(pixels, expected.Pixels.data(), byteCount), 0);
      EXPECT_TRUE(SameTransform(page->GetUVTransform(), expected.Transform));
    }
  }

  const std::unique_ptr<MeshvaneMesh> mesh = ReadMesh(path);
  ASSERT_NE(mesh, nullptr) << TakeLog();
  // The mesh read is compared with one built in memory, which closes the circle: the same mesh
  // gives the golden bytes in the write test, and those bytes give back the mesh here.
  ExpectSameMesh(BuildGoldenMesh(), *mesh);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(NativeFormatTest, OnlyTheLowHalvesOfVersionsAndTagsCountAndEveryMagicByteDoes) {
  const GoldenFile golden = ComposeGoldenFile();
  std::string bytes = golden.Bytes;
  // Upper halves of both versions and of a tag of each chunk.
  PatchU32(bytes, 8, 0xDEADBEEF);
  // In each chunk the version fills bytes 4 to 11 and the tag bytes 12 to 19, low half first. The
  // upper halves therefore start at 8 and 16. The mesh chunk begins where the material chunk ends,
  // so its offsets are shifted by MaterialChunkSize.
  PatchU32(bytes, golden.MaterialChunkSize + 8, 1);
  PatchU32(bytes, 16, 0x12345678);
  PatchU32(bytes, golden.MaterialChunkSize + 16, 0xFFFFFFFF);
  const std::string accepted = FileOf(bytes);
  EXPECT_NE(ReadMaterialData(accepted), nullptr);
  EXPECT_NE(ReadMesh(accepted), nullptr);
  EXPECT_EQ(TakeLog(), "");

  // Reading a mesh passes through the material chunk first, so damage in either chunk makes
  // ReadMesh fail with the same message.
  for (size_t chunk : {size_t(0), golden.MaterialChunkSize}) {
    for (size_t i = 0; i < 4; ++i) {
      std::string wrong = golden.Bytes;
      // Flipping bit 0x20 changes the case of a letter, 'M' to 'm', so a comparison that ignored
      // case would be caught as well.
      wrong[chunk + i] ^= 0x20;
      const std::string path = FileOf(wrong);
      EXPECT_EQ(ReadMesh(path), nullptr);
      EXPECT_EQ(TakeLog(), ReadFailure(path, "wrong magic"));
    }
    std::string version = golden.Bytes;
    // Here the low half changes, from 1 to 2, and that is refused, in contrast to the upper halves
    // above.
    PatchU32(version, chunk + 4, 2);
    const std::string path = FileOf(version);
    EXPECT_EQ(ReadMesh(path), nullptr);
    EXPECT_EQ(TakeLog(), ReadFailure(path, "unsupported version"));
  }
}

TEST_F(NativeFormatTest, TheMeshReaderNamesTheChannelItRefuses) {
  const GoldenFile golden = ComposeGoldenFile();
  // Message is what the mesh reader says about the record, and Cause is the shorter reason in the
  // line for the file. Both are logged for one failure.
  struct Case {
    const char* Name;
    std::vector<std::pair<size_t, uint32_t>> Patches;  // u32 values at offsets
    std::string Message;
    const char* Cause;
  };
  // The index of a channel record stands just before its count or name length.
  const auto index = [&](const char* label, int occurrence = 0) { return CountOffset(golden, label, occurrence) - 4; };
  // Each limit is tested with the first number past the end: 4 for colour sets, which run 0 to 3,
  // and 8 for uv channels, which run 0 to 7. The duplicates reuse a valid number, so they fail for
  // the repetition alone. Colour set 1 needs two patches because the golden records are for sets 0
  // and 2.
  const std::vector<Case> cases = {
      {"colour set 4", {{index("colour set 2 count"), 4}},
       "Meshdeserialization failed because color set 4 is not supported by the mesh.\n", "invalid colour set record"},
      {"colour set 1 twice", {{index("colour set 0 count"), 1}, {index("colour set 2 count"), 1}},
       "Meshdeserialization failed because color set 1 appeared more than once.\n", "invalid colour set record"},
      {"uv channel 8", {{index("uv 7 count"), 8}},
       "Meshdeserialization failed because uv channel 8 is not supported by the mesh.\n", "invalid uv channel record"},
      {"uv channel 1 twice", {{index("uv 0 count"), 1}},
       "Meshdeserialization failed because uv channel 1 appeared more than once.\n", "invalid uv channel record"},
      {"colour set name 4", {{index("colour name length", 1), 4}},
       "Meshdeserialization failed because color set name 4 is not supported by the mesh.\n",
       "invalid colour set name record"},
      {"colour set name 0 twice", {{index("colour name length", 1), 0}},
       "Meshdeserialization failed because there was more than one name for color set 0.\n",
       "invalid colour set name record"},
      {"uv channel name 8", {{index("uv name length", 3), 8}},
       "Meshdeserialization failed because uv channel name 8 is not supported by the mesh.\n",
       "invalid uv channel name record"},
      {"uv channel name 5 twice", {{index("uv name length", 3), 5}},
       "Meshdeserialization failed because there was more than one name for uv channel 5.\n",
       "invalid uv channel name record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts from an unpatched copy, so one case cannot leave damage for the next.
    std::string bytes = golden.Bytes;
    for (const auto& [offset, value] : c.Patches) PatchU32(bytes, offset, value);
    const std::string path = FileOf(bytes);
    EXPECT_EQ(ReadMesh(path), nullptr);
    // The reader's own line, with its line end, then the file's.
    EXPECT_EQ(TakeLog(), "ERROR: " + c.Message + "\n" + ReadFailure(path, c.Cause));
  }
}

TEST_F(NativeFormatTest, ASkinOfTenVerticesByFourWithThirtyNineEntriesIsRefused) {
  LittleEndian mesh;
  // The stated length is 48 for the empty chunk without its first 12 bytes, 24 for the head of the
  // skin record and 8 for each entry: 48 + 24 + 312 = 384. 0x200 is the presence bit of the skin.
  mesh.Raw("MVMF").U64(1).U64(1).U32(0).U64(48 + 24 + 39 * 8).I32(1).I32(1).U32(0x200).U32(0).U32(0).U32(0).U32(0);
  // Tag 21, then 4 influences, 10 vertices and the entry count. 10 by 4 needs 40 entries, so 39 is
  // one short, while the chunk length agrees with the bytes present and cannot be the cause of the
  // refusal.
  mesh.U64(21).U32(0).U32(4).U32(10).U32(39);
  for (int i = 0; i < 39; ++i) mesh.I32(i).F32(0.25f);
  const std::string path = FileOf(EmptyMaterialChunkBytes() + mesh.Bytes);
  EXPECT_EQ(ReadMesh(path), nullptr);
  EXPECT_EQ(TakeLog(), "ERROR: Unexpected size of skeletal mesh bone data.\n\n" +
                           ReadFailure(path, "skin entry count does not match the vertex count and influences"));

  // With 40 entries the same skin reads.
  PatchU32(mesh.Bytes, 12 + 8 + 4 + 8 + 28 + 8 + 12, 40);
  // The patch above changes the entry count at offset 80: 60 bytes of empty mesh chunk, 8 of tag
  // and three 32-bit values. The missing entry is appended to match it.
  mesh.I32(39).F32(0.25f);
  // Must come after the append, because the length is derived from the final size: 404 bytes in
  // all, so 392 is stated.
  PatchU64(mesh.Bytes, 24, mesh.Bytes.size() - 12);
  const std::unique_ptr<MeshvaneMesh> read = ReadMesh(FileOf(EmptyMaterialChunkBytes() + mesh.Bytes));
  ASSERT_NE(read, nullptr) << TakeLog();
  EXPECT_EQ(read->SkinnedVertexData.GetVertexCount(), 10u);
  EXPECT_EQ(read->SkinnedVertexData.GetInfluencesPerVertex(), 4u);
  // The last entry is the one appended, so finding it shows that the reader went through to the
  // end of the record.
  EXPECT_EQ(read->SkinnedVertexData.JointWeights[39].JointIndex, 39);
}

TEST_F(NativeFormatTest, MeshesAreFoundByWalkingTheChunksAndAnIndexPastTheLastGivesNull) {
  const std::unique_ptr<MeshvaneMaterialData> data = BuildGoldenMaterialData();
  std::vector<MeshvaneMesh> meshes(3);
  // The three meshes differ in size, so a mesh can be found just by stepping over the chunks
  // before it by their own lengths. The last one names uv channel 4 without giving it coordinates.
  meshes[0] = BuildGoldenMesh();
  meshes[1].VertexPositions = {{1, 2, 3}};
  meshes[2].WedgeIndices = {0, 0, 0};
  meshes[2].WedgeTexCoordsNames[4] = "Four";
  const IMeshvaneMesh* pointers[] = {&meshes[0], &meshes[1], &meshes[2]};
  const std::string path = Path("three.mvme");
  ASSERT_TRUE(SerialMeshFileFormat().WriteMeshes(pointers, 3, data.get(), path.c_str()));
  // Takes the warning for the golden material that is left out, so the log is empty for the checks
  // below.
  TakeLog();
  for (uint32_t i = 0; i < 3; ++i) {
    const std::unique_ptr<MeshvaneMesh> read = ReadMesh(path, i);
    ASSERT_NE(read, nullptr) << TakeLog();
    ExpectSameMesh(meshes[i], *read);
  }
  EXPECT_EQ(ReadMesh(path, 3), nullptr);
  // 4000000000 fits an unsigned 32-bit index but not a signed one, so a signed conversion would
  // show as a negative number in the message.
  EXPECT_EQ(ReadMesh(path, 4000000000u), nullptr);
  EXPECT_EQ(TakeLog(), ReadFailure(path, "there is no mesh 3; the file holds 3") +
                           ReadFailure(path, "there is no mesh 4000000000; the file holds 3"));
  // A file of material data alone holds no mesh.
  const std::string none = FileOf(EmptyMaterialChunkBytes(), "none.mvme");
  // Reading a mesh fails, yet the file is valid: the message gives a count of 0 and not a damaged
  // chunk.
  EXPECT_EQ(ReadMesh(none), nullptr);
  EXPECT_EQ(TakeLog(), ReadFailure(none, "there is no mesh 0; the file holds 0"));
}

TEST_F(NativeFormatTest, TheUserPointerWarnsOnceAndUnnamedChannelsReadBackWithEmptyNames) {
  MeshvaneMesh mesh;
  int host = 0;
  mesh.UserPointer = &host;
  mesh.VertexPositions = {{0, 0, 0}};
  // Set 0 and channels 0 to 2 stay empty, so the numbers 1 and 3 must survive the trip; records
  // counted from 0 would put the data in the wrong place.
  mesh.WedgeColors[1] = {Color(1, 2, 3, 4)};
  mesh.WedgeTexCoords[3] = {{0.5f, 0.25f}};
  const std::string path = Path("user.mvme");
  ASSERT_TRUE(mesh.WriteNativeFile(path.c_str(), nullptr));
  EXPECT_EQ(TakeLog(), "WARNING: Exporting a mesh that has a user pointer. The user pointer will not be exported.\n\n");

  // Read into a mesh whose channels carry names: the reader clears them.
  MeshvaneMesh read;
  // Names set beforehand show whether the reader resets what the file does not mention; a name
  // left over as "old" fails the comparison below.
  for (std::string& name : read.WedgeColorsNames) name = "old";
  for (std::string& name : read.WedgeTexCoordsNames) name = "old";
  const std::string bytes = ReadBytes(path);
  ByteReader input(bytes.data(), bytes.size());
  MeshvaneMaterialData ignored;
  // Both readers share one input, and each leaves it at the end of its chunk. The material chunk
  // has to be read first, even if its contents are not used, to bring the input to the mesh.
  ASSERT_TRUE(ReadSerialMaterialDataChunk(ignored, input));
  ASSERT_TRUE(ReadSerialMeshChunk(read, input));
  mesh.UserPointer = nullptr;
  ExpectSameMesh(mesh, read);
  // Nothing may remain, so the two readers together consumed exactly the bytes written.
  EXPECT_EQ(input.BytesLeft(), 0u);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(NativeFormatTest, MaterialsAfterTheFirstUnusedIDAreLeftOutWithAWarningEach) {
  MeshvaneMaterialData data;
  // The order of adding does not matter: 0, 1 and 2 are found although 5 was added first. ID 3 is
  // the first unused one, so 5 and 9 lie beyond the gap.
  for (int32_t id : {5, 0, 2, 1, 9}) data.AddMaterial(("M" + std::to_string(id)).c_str(), id);
  MeshvaneMesh mesh;
  const std::string path = Path("gap.mvme");
  ASSERT_TRUE(mesh.WriteNativeFile(path.c_str(), &data));
  EXPECT_EQ(TakeLog(),
            "WARNING: Material ID 5 is not written: material IDs must run 0, 1, 2, ... without a gap.\n"
            "WARNING: Material ID 9 is not written: material IDs must run 0, 1, 2, ... without a gap.\n");
  const std::unique_ptr<MeshvaneMaterialData> read = ReadMaterialData(path);
  ASSERT_NE(read, nullptr);
  // Three materials remain, and each keeps its own name under its ID, so leaving two out did not
  // shift the others.
  ASSERT_EQ(read->GetMaterials().size(), 3u);
  for (int32_t id = 0; id < 3; ++id)
    EXPECT_STREQ(read->GetMaterialWithID(id)->GetName(), ("M" + std::to_string(id)).c_str());
}

TEST_F(NativeFormatTest, TheSameObjectsAlwaysWriteTheSameBytes) {
  const std::unique_ptr<MeshvaneMaterialData> data = BuildGoldenMaterialData();
  const MeshvaneMesh mesh = BuildGoldenMesh();
  ASSERT_TRUE(mesh.WriteNativeFile(Path("a.mvme").c_str(), data.get()));
  // The first file stays as the reference while the second is replaced on each pass, so any byte
  // that depended on anything but the objects would differ.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(mesh.WriteNativeFile(Path("b.mvme").c_str(), data.get()));
    EXPECT_EQ(ReadBytes(Path("a.mvme")), ReadBytes(Path("b.mvme")));
  }
  // Written, read and written again: the same bytes.
  const std::unique_ptr<MeshvaneMaterialData> readData = ReadMaterialData(Path("a.mvme"));
  const std::unique_ptr<MeshvaneMesh> readMesh = ReadMesh(Path("a.mvme"));
  ASSERT_TRUE(readData && readMesh);
  // The data read back lacks the material after the gap, yet the bytes agree, because the first
  // file did not contain it either.
  ASSERT_TRUE(readMesh->WriteNativeFile(Path("c.mvme").c_str(), readData.get()));
  EXPECT_EQ(ReadBytes(Path("a.mvme")), ReadBytes(Path("c.mvme")));
}

TEST_F(NativeFormatTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  MeshvaneMesh mesh;
  // 4000 positions take 48000 bytes, well beyond the limit of 4096 set below, so the write is sure
  // to be cut off part way.
  for (int i = 0; i < 4000; ++i) mesh.VertexPositions.push_back({float(i), 0, 0});
  const std::string missing = Path("missing/mesh.mvme");
  EXPECT_FALSE(mesh.WriteNativeFile(missing.c_str(), nullptr));
  EXPECT_EQ(TakeLog(), "ERROR: Failed to write native file \"" + missing + "\" (cannot create the file).\n");

  // A file-size limit cuts the write off part way.
  const std::string path = Path("mesh.mvme");
  WriteBytes(path, "keep me");
  // The limit holds just while the lambda runs, and its result is passed through, so the checks
  // that follow can read and write normally.
  EXPECT_FALSE(meshtest::WithFileSizeLimit(4096, [&] { return mesh.WriteNativeFile(path.c_str(), nullptr); }));
  EXPECT_EQ(TakeLog(), "ERROR: Failed to write native file \"" + path + "\" (the write failed).\n");
  // The old contents are intact although the new write had begun, so a failed write must not touch
  // the target file.
  EXPECT_EQ(ReadBytes(path), "keep me");
  // Compares the whole folder, so a leftover under any other name would fail. It has to run before
  // the directory is created below.
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"mesh.mvme"});

  // A directory is not replaced.
  const std::string directory = Path("folder.mvme");
  std::filesystem::create_directory(directory);
  EXPECT_FALSE(mesh.WriteNativeFile(directory.c_str(), nullptr));
  EXPECT_EQ(TakeLog(), "ERROR: Meshvane will not replace \"" + directory + "\": it is not a regular file.\n");
  // The directory still stands after the refusal, and the message names the kind of target as the
  // reason.
  EXPECT_TRUE(std::filesystem::is_directory(directory));
}

// Material data a host made itself: the writer reads the library's own objects and refuses it.
class ForeignMaterialData final : public IMeshvaneMaterialData {
 public:
  // These stubs hold no data and report nothing found. What matters is the type: the object
  // satisfies the interface without being the library's own MeshvaneMaterialData.
  IMeshvaneMaterial* AddMaterial(const char*, int32_t) override { return nullptr; }
  IMeshvaneMaterial* GetMaterial(const char*) override { return nullptr; }
  const IMeshvaneMaterial* GetMaterial(const char*) const override { return nullptr; }
  const IMeshvaneMaterial* GetMaterialWithID(int32_t) const override { return nullptr; }
  IMeshvaneMaterial* GetMaterialWithID(int32_t) override { return nullptr; }
  void SetDefaultTexturePageSize(uint32_t, uint32_t) override {}
  bool SetTexturePageSize(const char*, uint32_t, uint32_t) override { return false; }
  bool GetTexturePageSize(const char*, uint32_t*, uint32_t*) const override { return false; }
  bool SetOutputTexturePageSpecification(const char*, TexturePageType, TexturePageComponentType,
                                         TexturePagePixelType) override {
    return false;
  }
  bool RemoveOutputTexturePageSpecification(const char*) override { return false; }
  bool HasOutputTexturePageSpecification(const char*) const override { return false; }
  bool HasTexturePageOfType(TexturePageType) const override { return false; }
  void SetDefaultColor(const char*, const MeshvaneColorRGBA<float>&) override {}
  bool GetDefaultColor(const char*, MeshvaneColorRGBA<float>&) const override { return false; }
};

TEST_F(NativeFormatTest, MissingAndForeignArgumentsAreRefusedWithoutAFile) {
  MeshvaneMesh mesh;
  ForeignMaterialData foreign;
  const std::string path = Path("refused.mvme");
  // The null comes second, so the message has to name mesh 1, and the writer must look at all the
  // pointers before it creates a file.
  const IMeshvaneMesh* withNull[] = {&mesh, nullptr};
  SerialMeshFileFormat format;
  EXPECT_FALSE(mesh.WriteNativeFile(nullptr, nullptr));
  // A null array is refused because the count is 1. With a count of 0, as at the end of this test,
  // the same null is accepted.
  EXPECT_FALSE(format.WriteMeshes(nullptr, 1, nullptr, path.c_str()));
  EXPECT_FALSE(format.WriteMeshes(withNull, 2, nullptr, path.c_str()));
  EXPECT_FALSE(mesh.WriteNativeFile(path.c_str(), &foreign));
  const std::string failure = "ERROR: Failed to write native file \"" + path + "\" (";
  // The four refusals are compared at once, in the order of the calls. A null path is shown as
  // "(null)".
  EXPECT_EQ(TakeLog(), "ERROR: Failed to write native file \"(null)\" (no path given).\n" + failure +
                           "the mesh array is null).\n" + failure + "mesh 1 is null).\n" + failure +
                           "the material data was not allocated by this library).\n");
  // The folder is still empty, so the arguments were checked before anything was created at the
  // path.
  EXPECT_TRUE(folder.Entries().empty());

  EXPECT_EQ(format.ReadMesh(nullptr), nullptr);
  EXPECT_EQ(format.ReadMaterialData(nullptr), nullptr);
  EXPECT_EQ(ReadMesh(path), nullptr);
  // Opening a directory must fail like opening a missing file, with the system's own error text in
  // the message. That text ties the expectation to the wording of POSIX systems.
  EXPECT_EQ(ReadMaterialData(folder.Path().string()), nullptr);
  EXPECT_EQ(TakeLog(), ReadFailure("(null)", "no path given") + ReadFailure("(null)", "no path given") +
                           ReadFailure(path, "cannot be opened: No such file or directory") +
                           ReadFailure(folder.Path().string(), "cannot be opened: Is a directory"));
  // Zero meshes make a file of material data alone.
  EXPECT_TRUE(format.WriteMeshes(nullptr, 0, nullptr, path.c_str()));
  // Null material data and no meshes leave just the empty material chunk, 56 bytes.
  EXPECT_EQ(ReadBytes(path), EmptyMaterialChunkBytes());
}

TEST_F(NativeFormatTest, APageOfAFormatNoFileHoldsIsNotWritten) {
  // The bake's face-index pages are of the library's own UInt32 format, which no reader accepts.
  MeshvaneMaterialData data;
  MeshvaneMaterial* material = data.AddMaterial("Baked", 0);
  // The page is built by hand and handed over through InsertTexturePage, so unlike with
  // AddTexturePage its name has to be set separately, before it is inserted.
  std::shared_ptr<TexturePage> faces = std::make_shared<TexturePageUInt32R>(TexturePageType::MeshID);
  faces->SetName("Faces");
  faces->Allocate(2, 2);
  ASSERT_TRUE(material->InsertTexturePage(faces));
  MeshvaneMesh mesh;
  const std::string path = Path("faces.mvme");
  // One such page makes the whole write fail. This differs from a material after an ID gap, which
  // is left out with a warning while the rest is written.
  EXPECT_FALSE(mesh.WriteNativeFile(path.c_str(), &data));
  EXPECT_EQ(TakeLog(),
            "ERROR: Failed to write native file \"" + path + "\" (a page's format cannot be stored in the file).\n");
  // Neither a partial file nor a temporary one remains after the refusal.
  EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
