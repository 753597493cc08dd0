// Native files as a host sees them: the sample mesh with material data like the demo's written by
// WriteNativeFile and read back by LoadSerializedMesh and LoadSerializedMaterialData, equal array by
// array and pixel by pixel; a null path, a missing file and a mesh index past the end give null.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder and removes it with all its files afterwards.
class NativeFileHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The process number keeps test processes that run at the same time out of each other's
    // folder.
    folder = fs::path(::testing::TempDir()) / ("meshvane_native_" + std::to_string(getpid()));
    // Clears what an earlier run with the same process number may have left behind.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    fs::remove_all(folder);
    HostTest::TearDown();
  }
  // Returns a string by value. Callers that need the text more than once keep it in a variable,
  // because c_str() is valid only as long as the string lives.
  std::string Path(const char* name) const { return (folder / name).string(); }

  fs::path folder;
};

// The demo's material data for the sample mesh: a UInt8 RGBA checker and a Float32 R ramp.
IMeshvaneMaterialData* DemoMaterialData(IMeshvane* sdk, int32_t id) {
  // The caller owns the result and frees it with DeallocMaterialData.
  IMeshvaneMaterialData* data = sdk->AllocMaterialData();
  IMeshvaneMaterial* material = data->AddMaterial("Sample", id);
  IMeshvaneTexturePage* color = material->AddTexturePage("Color", TexturePageType::Color,
                                                         TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  // Allocate has to come before GetData, which hands out the memory written below.
  color->Allocate(256, 256);
  auto* pixels = static_cast<uint8_t*>(color->GetData());
  for (uint32_t i = 0; i < 256 * 256; ++i) {
    // Squares of 32 texels, 8 to a side. Texel 40 of row 0 gives 1 + 0, which is odd and dark; the
    // same column in row 32 gives 1 + 1, which is even and light.
    const bool light = ((i % 256) / 32 + (i / 256) / 32) % 2 == 0;
    const uint8_t rgba[4] = {uint8_t(light ? 230 : 40), uint8_t(light ? 200 : 60), uint8_t(light ? 120 : 90), 255};
    std::memcpy(pixels + 4 * i, rgba, 4);
  }
  IMeshvaneTexturePage* roughness = material->AddTexturePage("Roughness", TexturePageType::Roughness,
                                                             TexturePageComponentType::Float32, TexturePagePixelType::R);
  roughness->Allocate(256, 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) roughness->SetPixel(x, y, MeshvaneColorRGBA<float>(1.0f - x / 255.0f, 0, 0, 1));
  return data;
}

// Compares one array of two meshes byte for byte, so floats have to match in every bit and not
// just in value. The element size follows from the pointer type that get returns.
template <class Get>
void ExpectSameArray(Get get, const IMeshvaneMesh* a, const IMeshvaneMesh* b, const char* name) {
  uint64_t countA = 0, countB = 0;
  const auto* dataA = get(a, &countA);
  const auto* dataB = get(b, &countB);
  ASSERT_EQ(countA, countB) << name;
  // An array that is empty in both meshes counts as equal, and memcmp is skipped because the
  // pointers may then be null.
  if (countA) {
    EXPECT_EQ(std::memcmp(dataA, dataB, countA * sizeof(*dataA)), 0) << name;
  }
}

// Writes one file and reads it twice, once for the mesh and once for the material data; neither
// load needs the other.
TEST_F(NativeFileHostTest, TheSampleMeshAndTheDemoMaterialDataRoundTrip) {
  IMeshvaneMesh* mesh = sdk->AllocSampleMesh();
  // The material takes the ID that the first face of the mesh uses, so the lookup by ID further
  // down ties the mesh and its material together.
  IMeshvaneMaterialData* data = DemoMaterialData(sdk, mesh->GetFaceMaterialIndices()[0]);
  const std::string path = Path("sample.mvme");
  ASSERT_TRUE(mesh->WriteNativeFile(path.c_str(), data));
  EXPECT_EQ(Log(), "");

  IMeshvaneMesh* read = sdk->LoadSerializedMesh(path.c_str(), 0);
  ASSERT_NE(read, nullptr) << Log();
  EXPECT_TRUE(read->IsValid());
  EXPECT_EQ(read->GetFrontFaceWindingOrder(), mesh->GetFrontFaceWindingOrder());
  EXPECT_EQ(read->GetMeshFormatType(), mesh->GetMeshFormatType());
  using M = const IMeshvaneMesh*;
  // The alias M takes the mesh as const, so each lambda reads through the accessor for const
  // arrays and passes on the count.
  ExpectSameArray([](M m, uint64_t* n) { return m->GetVertexPositions(n); }, mesh, read, "positions");
  ExpectSameArray([](M m, uint64_t* n) { return m->GetVertexOptimizerWeights(n); }, mesh, read, "weights");
  ExpectSameArray([](M m, uint64_t* n) { return m->GetWedgeIndices(n); }, mesh, read, "wedge indices");
  ExpectSameArray([](M m, uint64_t* n) { return m->GetWedgeNormals(n); }, mesh, read, "normals");
  ExpectSameArray([](M m, uint64_t* n) { return m->GetWedgeTangents(n); }, mesh, read, "tangents");
  ExpectSameArray([](M m, uint64_t* n) { return m->GetWedgeBinormals(n); }, mesh, read, "binormals");
  ExpectSameArray([](M m, uint64_t* n) { return m->GetFaceMaterialIndices(n); }, mesh, read, "materials");
  ExpectSameArray([](M m, uint64_t* n) { return m->GetFaceSmoothingGroups(n); }, mesh, read, "smoothing");
  ExpectSameArray([](M m, uint64_t* n) { return m->GetFaceSubMeshIndices(n); }, mesh, read, "sub-meshes");
  // All channels are compared, the empty ones too, so data that turned up in a wrong channel would
  // be noticed.
  for (uint64_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c)
    ExpectSameArray([c](M m, uint64_t* n) { return m->GetWedgeTexCoords(c, n); }, mesh, read, "texcoords");
  for (uint64_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c)
    ExpectSameArray([c](M m, uint64_t* n) { return m->GetWedgeColors(c, n); }, mesh, read, "colours");
  ExpectSameArray([](M m, uint64_t* n) { return m->GetSkinnedVertexData()->GetData(n); }, mesh, read, "skin");

  IMeshvaneMaterialData* readData = sdk->LoadSerializedMaterialData(path.c_str());
  ASSERT_NE(readData, nullptr) << Log();
  const IMeshvaneMaterial* material = data->GetMaterialWithID(mesh->GetFaceMaterialIndices()[0]);
  // Looked up by the ID of the original, which therefore has to survive the file.
  const IMeshvaneMaterial* readMaterial = readData->GetMaterialWithID(material->GetID());
  ASSERT_NE(readMaterial, nullptr);
  EXPECT_STREQ(readMaterial->GetName(), "Sample");
  ASSERT_EQ(readMaterial->GetTexturePageCount(), 2u);
  // Pages are compared by position, so their order has to be kept along with name, component type,
  // pixel type and content.
  for (uint32_t i = 0; i < 2; ++i) {
    const IMeshvaneTexturePage* page = material->GetTexturePageAtIndex(i);
    const IMeshvaneTexturePage* readPage = readMaterial->GetTexturePageAtIndex(i);
    EXPECT_STREQ(readPage->GetName(), page->GetName());
    EXPECT_EQ(readPage->GetComponentType(), page->GetComponentType());
    EXPECT_EQ(readPage->GetPixelType(), page->GetPixelType());
    uint64_t bytes = 0, readBytes = 0;
    const void* pixels = page->GetData(&bytes);
    const void* readPixels = readPage->GetData(&readBytes);
    // The sizes have to agree before memcmp reads the same number of bytes from both pages.
    ASSERT_EQ(readBytes, bytes);
    EXPECT_EQ(std::memcmp(readPixels, pixels, bytes), 0);
  }
  EXPECT_EQ(Log(), "");
  // Loaded objects belong to the caller and are freed by the same calls as allocated ones.
  sdk->DeallocMaterialData(readData);
  sdk->DeallocMesh(read);
  sdk->DeallocMaterialData(data);
  sdk->DeallocMesh(mesh);
}

TEST_F(NativeFileHostTest, ANullPathAMissingFileAndAMeshPastTheEndGiveNull) {
  IMeshvaneMesh* mesh = sdk->AllocSampleMesh();
  const std::string path = Path("one.mvme");
  EXPECT_FALSE(mesh->WriteNativeFile(nullptr, nullptr));
  // Null is allowed for the material data, unlike for the path.
  ASSERT_TRUE(mesh->WriteNativeFile(path.c_str(), nullptr));
  // Drops what the refused write with the null path logged, so the comparison below covers the
  // five loads alone.
  sdk->ClearLog();
  const std::string missing = Path("missing.mvme");
  EXPECT_EQ(sdk->LoadSerializedMesh(nullptr, 0), nullptr);
  EXPECT_EQ(sdk->LoadSerializedMaterialData(nullptr), nullptr);
  EXPECT_EQ(sdk->LoadSerializedMesh(missing.c_str(), 0), nullptr);
  EXPECT_EQ(sdk->LoadSerializedMaterialData(missing.c_str()), nullptr);
  // The file holds one mesh, so 0 is the only valid index and 1 is the first past the end.
  EXPECT_EQ(sdk->LoadSerializedMesh(path.c_str(), 1), nullptr);
  const std::string failure = "ERROR: Failed to read native file \"";
  // One line per failed load, in the order of the calls: null path twice, missing file twice, mesh
  // index once. The mesh loader and the material loader word the same failure alike.
  EXPECT_EQ(Log(), failure + "(null)\" (no path given).\n" + failure + "(null)\" (no path given).\n" + failure +
                       missing + "\" (cannot be opened: No such file or directory).\n" + failure + missing +
                       "\" (cannot be opened: No such file or directory).\n" + failure + path +
                       "\" (there is no mesh 1; the file holds 1).\n");
  // The empty material data a mesh is written with when none is given.
  IMeshvaneMaterialData* data = sdk->LoadSerializedMaterialData(path.c_str());
  ASSERT_NE(data, nullptr);
  // The load succeeds with an object that holds no material for ID 0; it still has to be freed.
  EXPECT_EQ(data->GetMaterialWithID(0), nullptr);
  sdk->DeallocMaterialData(data);
  sdk->DeallocMesh(mesh);
}

}  // namespace
