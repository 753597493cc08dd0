// The native import and export plugins as a host sees them: allocated through the plugin registry,
// run against a recording scene, with their exact scene calls, progress values, page files and
// failures.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "HostLibrary.h"
#include "HostMeshContent.h"
#include "JpegFile.h"
#include "RecordingPluginScene.h"
#include "ScratchFolder.h"

using namespace Meshvane;
using hosttest::HostTest;
using hosttest::PluginProgress;
using hosttest::RecordingPluginScene;
using Strings = std::vector<std::string>;

namespace {

// Registry paths for AllocPlugin. A path alone is not enough: the requested plugin type has to
// match too, so the import path asked for as a FileExport plugin is refused.
constexpr char kImportPath[] = "MeshvaneSerialMeshFileFormatFactory/MeshvaneMeshImport";
constexpr char kExportPath[] = "MeshvaneSerialMeshFileFormatFactory/MeshvaneMeshExport";
// A material data chunk without materials: what a file written without material data starts with.
constexpr size_t kEmptyMaterialChunkBytes = 56;

using C = TexturePageComponentType;
using P = TexturePagePixelType;
using T = TexturePageType;

// The fixture keeps a list of the meshes and material data its helpers allocate, so tests can pass
// the raw pointers around and leave the release to TearDown. A test that loads such an object from
// the SDK itself must add it to the same lists.
class NativeFormatPluginsHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    IMeshvanePlugin* plugin = nullptr;
    // ASSERT_TRUE leaves SetUp at once on failure, so importer or exporter can still be null when
    // TearDown runs. The one plugin variable serves both calls because its value is cast and
    // stored before the second call overwrites it.
    ASSERT_TRUE(sdk->AllocPlugin(kImportPath, MeshvanePluginType::FileImport, &plugin));
    importer = static_cast<IMeshvaneFileImportPlugin*>(plugin);
    ASSERT_TRUE(sdk->AllocPlugin(kExportPath, MeshvanePluginType::FileExport, &plugin));
    exporter = static_cast<IMeshvaneFileExportPlugin*>(plugin);
    importer->SetProgressCallback(PluginProgress::Record);
    exporter->SetProgressCallback(PluginProgress::Record);
    // The reports are recorded in one static place rather than per plugin or per test, so they are
    // emptied here to keep another test's values out of this one.
    PluginProgress::Reports().clear();
  }
  void TearDown() override {
    // Everything taken from sdk goes back before HostTest::TearDown runs, as the releases still
    // call through that pointer. The null checks below cover a SetUp that stopped early.
    for (IMeshvaneMesh* mesh : meshes) sdk->DeallocMesh(mesh);
    for (IMeshvaneMaterialData* data : materialData) sdk->DeallocMaterialData(data);
    if (importer) {
      EXPECT_TRUE(sdk->DeallocPlugin(importer));
    }
    if (exporter) {
      EXPECT_TRUE(sdk->DeallocPlugin(exporter));
    }
    HostTest::TearDown();
  }

  // emplace_back returns a reference to the new list entry, so the pointer is recorded for release
  // and returned in the same expression.
  IMeshvaneMaterialData* NewMaterialData() { return materialData.emplace_back(sdk->AllocMaterialData()); }
  // The sample mesh, its positions moved by `shift` so that meshes differ.
  IMeshvaneMesh* NewMesh(float shift) {
    IMeshvaneMesh* mesh = meshes.emplace_back(sdk->AllocSampleMesh());
    uint64_t count = 0;
    // GetVertexPositions gives direct access to the mesh's own positions and fills in count, so
    // the loop below changes the mesh in place. Shifts of 0 and 5 give two meshes of equal layout
    // whose x values differ by 5.
    MeshvaneVector3<float>* positions = mesh->GetVertexPositions(&count);
    for (uint64_t i = 0; i < count; ++i) positions[i].x += shift;
    return mesh;
  }
  // A page with distinct pixel bytes.
  static IMeshvaneTexturePage* AddPage(IMeshvaneMaterial* material, const char* name, T type, C component, P pixel,
                                       uint32_t width, uint32_t height) {
    // Red follows x, green follows y, blue cycles over seven steps and alpha over 0.25, 0.5 and
    // 0.75, so mixed-up columns, rows or channels show in an RGBA page. Pixel (4, 2) of a 9 x 5
    // page gets 4/9, 2/5, 6/7 and 0.5. Allocate has to come first: until then the page has no
    // pixels to set.
    IMeshvaneTexturePage* page = material->AddTexturePage(name, type, component, pixel);
    page->Allocate(width, height);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        page->SetPixel(x, y, MeshvaneColorRGBA<float>(x / float(width), y / float(height), (x + y) % 7 / 7.0f,
                                                      0.25f + (x % 3) / 4.0f));
    return page;
  }

  // A native file of the material data (none: empty) and the meshes, as its bytes: the first
  // mesh's file, then the mesh chunk of each further mesh's own file.
  std::string NativeFileBytes(IMeshvaneMaterialData* data, const std::vector<IMeshvaneMesh*>& fileMeshes) {
    // One scratch file is overwritten for every mesh and read back after each write. The list must
    // hold at least one mesh, because the first one's file supplies the material data chunk.
    const std::string scratch = folder / "scratch.mvme";
    EXPECT_TRUE(fileMeshes[0]->WriteNativeFile(scratch.c_str(), data)) << Log();
    std::string bytes = meshtest::ReadBytes(scratch);
    for (size_t i = 1; i < fileMeshes.size(); ++i) {
      EXPECT_TRUE(fileMeshes[i]->WriteNativeFile(scratch.c_str(), nullptr)) << Log();
      // A file written with null material data still starts with the empty material chunk. Cutting
      // off those 56 bytes leaves the bare mesh chunk, which can follow the previous mesh
      // directly.
      bytes += meshtest::ReadBytes(scratch).substr(kEmptyMaterialChunkBytes);
    }
    // The scratch file must not stay behind, since tests compare the folder's entries with an
    // exact set after calling MeshChunkBytes.
    std::filesystem::remove(scratch);
    return bytes;
  }
  // The size of the mesh's chunk.
  size_t MeshChunkBytes(IMeshvaneMesh* mesh) {
    // With null data the file is the 56-byte empty material chunk plus the one mesh, so the
    // remainder is the mesh's share. Tests use it to work out chunk positions from the end of a
    // file.
    return NativeFileBytes(nullptr, {mesh}).size() - kEmptyMaterialChunkBytes;
  }
  std::string WriteNativeFile(const char* name, IMeshvaneMaterialData* data,
                              const std::vector<IMeshvaneMesh*>& fileMeshes) {
    const std::string path = folder / name;
    meshtest::WriteBytes(path, NativeFileBytes(data, fileMeshes));
    return path;
  }

  // The page a host would load from the file.
  IMeshvaneTexturePage* LoadPage(const std::string& path) {
    // Every call gets its own material data, so two loaded pages can be compared side by side and
    // both stay valid until TearDown. The result can be null when loading fails; callers check it
    // before use.
    IMeshvaneMaterial* material = NewMaterialData()->AddMaterial("Loaded", 0);
    return material->AddTexturePageFromFile("page", path.c_str(), T::Color);
  }

  meshtest::ScratchFolder folder;
  IMeshvaneFileImportPlugin* importer = nullptr;
  IMeshvaneFileExportPlugin* exporter = nullptr;
  std::vector<IMeshvaneMesh*> meshes;
  std::vector<IMeshvaneMaterialData*> materialData;
};

// The ASSERT lines return from this function only, so the calling test carries on after a fatal
// failure here. The byte counts are asserted equal before memcmp, which would otherwise read past
// the end of the shorter page.
void ExpectSamePixels(const IMeshvaneTexturePage* a, const IMeshvaneTexturePage* b, const std::string& what) {
  ASSERT_NE(a, nullptr) << what;
  ASSERT_NE(b, nullptr) << what;
  EXPECT_EQ(a->GetComponentType(), b->GetComponentType()) << what;
  EXPECT_EQ(a->GetPixelType(), b->GetPixelType()) << what;
  uint64_t bytesA = 0, bytesB = 0;
  const void* pixelsA = a->GetData(&bytesA);
  const void* pixelsB = b->GetData(&bytesB);
  ASSERT_EQ(bytesA, bytesB) << what;
  EXPECT_EQ(std::memcmp(pixelsA, pixelsB, bytesA), 0) << what;
}

bool SameColor(const MeshvaneColorRGBA<float>& a, const MeshvaneColorRGBA<float>& b) { return a == b; }

TEST_F(NativeFormatPluginsHostTest, ThePluginsAnswerThroughThePublicHeader) {
  // Starting from null lets the check below show that a refused allocation leaves the caller
  // without a plugin pointer.
  IMeshvanePlugin* wrongType = nullptr;
  EXPECT_FALSE(sdk->AllocPlugin(kImportPath, MeshvanePluginType::FileExport, &wrongType));
  EXPECT_EQ(wrongType, nullptr);

  EXPECT_EQ(importer->GetType(), MeshvanePluginType::FileImport);
  EXPECT_EQ(exporter->GetType(), MeshvanePluginType::FileExport);
  EXPECT_STREQ(importer->GetDescription(), "Provides file import in the native Meshvane mesh format.");
  EXPECT_STREQ(exporter->GetDescription(), "Provides file Export in the native Meshvane mesh format.");
  EXPECT_FALSE(importer->RequiresUserInterface());
  EXPECT_FALSE(exporter->RequiresUserInterface());
  for (bool answer : {importer->ReportsProgress(), importer->HandlesMeshes(), importer->HandlesMaterials(),
                      exporter->ReportsProgress(), exporter->HandlesMeshes(), exporter->HandlesMaterials()})
    EXPECT_TRUE(answer);
  EXPECT_EQ(importer->GetFileFormatCount(), 1u);
  EXPECT_EQ(exporter->GetFileFormatCount(), 1u);
  // Index 1 is the first one past the single format, and it must give null rather than the last
  // valid description.
  EXPECT_EQ(importer->GetFileFormat(1), nullptr);
  EXPECT_EQ(exporter->GetFileFormat(1), nullptr);

  IMeshvaneFileFormatDescription* description = importer->GetFileFormat(0);
  ASSERT_NE(description, nullptr);
  // This compares pointers, not contents: both plugins hand out the same description object. The
  // next test relies on it when it checks the exporter's answer against the importer's format.
  EXPECT_EQ(exporter->GetFileFormat(0), description);
  EXPECT_STREQ(description->GetName(), "Meshvane Mesh");
  EXPECT_STREQ(description->GetExtension(), ".mvme");
  EXPECT_STREQ(description->GetDescription(), "The native mesh and material format of Meshvane.");
  EXPECT_TRUE(description->IsModeSupported(0));
  EXPECT_TRUE(description->IsModeSupported(1));
  EXPECT_FALSE(description->IsModeSupported(2));
  // None of the calls above may log, and that includes the refused allocation at the start.
  EXPECT_EQ(Log(), "");
}

TEST_F(NativeFormatPluginsHostTest, OnlyTheExactExtensionNamesTheFormat) {
  // The cases fix the rule: the path must end in exactly ".mvme" in lower case. A bare ".mvme"
  // counts, while an extension on a parent folder or one followed by ".bak" does not. A null path
  // is a plain no, not an error.
  IMeshvaneFileFormatDescription* format = importer->GetFileFormat(0);
  const struct {
    const char* path;
    bool native;
  } cases[] = {{".mvme", true},        {"dir/model.mvme", true}, {".MVME", false},
               {"model.MVME", false},  {"a.mvme.bak", false},    {"dir.mvme/file", false},
               {"model", false},       {nullptr, false}};
  for (const auto& c : cases) {
    const std::string label = c.path ? c.path : "(null)";
    IMeshvaneFileFormatDescription* found = nullptr;
    EXPECT_EQ(importer->CanImport(c.path, &found), c.native) << label;
    EXPECT_EQ(found, c.native ? format : nullptr) << label;
    // The format output is optional, so a null pointer for it must give the same answer as the
    // call above.
    EXPECT_EQ(importer->CanImport(c.path, nullptr), c.native) << label;
    EXPECT_EQ(exporter->CanExport(c.path), c.native) << label;
    EXPECT_EQ(exporter->GetFileFormatForPath(c.path), c.native ? format : nullptr) << label;
  }
}

// Material 0 with a UInt16 Color page and a Float32 Roughness page ("Color" first in name order).
TEST_F(NativeFormatPluginsHostTest, ImportWritesEveryPageAsAFileBesideTheFileAndRewritesItOnTheNextImport) {
  IMeshvaneMaterialData* data = NewMaterialData();
  IMeshvaneMaterial* material = data->AddMaterial("Stone", 0);
  // The component types decide the file formats expected below: the UInt16 page becomes a PNG and
  // the Float32 page an EXR. The roughness page is 16 x 17, just large enough for EXR and not
  // square, so swapped sides would show.
  IMeshvaneTexturePage* color = AddPage(material, "Color", T::Color, C::UInt16, P::RGBA, 9, 5);
  IMeshvaneTexturePage* roughness = AddPage(material, "Roughness", T::Roughness, C::Float32, P::R, 16, 17);
  const std::string path = WriteNativeFile("model.mvme", data, {NewMesh(0)});

  const std::string pageFolder = folder / "model.mvtex";
  // The page folder takes the native file's name with another extension. A page file's name is
  // built from the material id, the page's position in name order and its type, so Roughness,
  // second after Color, gives material0_1_Roughness.exr.
  const std::string colorFile = pageFolder + "/material0_0_Color.png";
  const std::string roughnessFile = pageFolder + "/material0_1_Roughness.exr";
  // The order is part of what is tested: a material is created, checked, given its textures and
  // then its properties, and the nodes come after that. The number in SetMaterialTexture is the
  // page type, 0 for Color and 12 for Roughness, not the position used in the file name.
  const Strings calls = {"CreateMaterial(Stone)",
                         "IsValidMaterial(material1)",
                         "SetMaterialTexture(material1, 0, " + colorFile + ")",
                         "SetMaterialTexture(material1, 12, " + roughnessFile + ")",
                         "SetMaterialProperties(material1)",
                         "CreateNode(model|Mesh0)",
                         "IsValidNode(node1)",
                         "SetNodeMesh(node1, false)"};
  RecordingPluginScene scene;
  ASSERT_TRUE(importer->Import(nullptr, path.c_str(), &scene)) << Log();
  EXPECT_EQ(scene.TakeCalls(), calls);

  IMeshvaneTexturePage* colorRead = LoadPage(colorFile);
  ExpectSamePixels(colorRead, color, "16-bit PNG");
  IMeshvaneTexturePage* roughnessRead = LoadPage(roughnessFile);
  ASSERT_NE(roughnessRead, nullptr);
  EXPECT_EQ(roughnessRead->GetComponentType(), C::Float32);
  // Only the red values are compared here, and the pixel type read back is left open, unlike in
  // ExpectSamePixels. The values must still match exactly, since a Float32 page goes into the EXR
  // without rounding.
  for (uint32_t y = 0; y < 17; ++y)
    for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(roughnessRead->GetPixel(x, y).r, roughness->GetPixel(x, y).r);
  const std::string colorBytes = meshtest::ReadBytes(colorFile);
  const std::string roughnessBytes = meshtest::ReadBytes(roughnessFile);

  // A stale file from an earlier import does not survive: every import writes every page.
  meshtest::WriteBytes(colorFile, "stale");
  // Both files now hold text that is no image, so the byte comparison below passes only if the
  // second import really wrote them again.
  meshtest::WriteBytes(roughnessFile, "stale");
  // A fresh scene numbers its handles from material1 and node1 again, which is why the same
  // expected call list fits both imports.
  RecordingPluginScene again;
  ASSERT_TRUE(importer->Import(nullptr, path.c_str(), &again)) << Log();
  EXPECT_EQ(again.TakeCalls(), calls);
  EXPECT_EQ(meshtest::ReadBytes(colorFile), colorBytes);
  EXPECT_EQ(meshtest::ReadBytes(roughnessFile), roughnessBytes);
  // A default-constructed directory_iterator is the end marker, so the distance is the number of
  // entries. Two means that the second import replaced the page files instead of adding others or
  // leaving temporary ones.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pageFolder), std::filesystem::directory_iterator()), 2);
  EXPECT_EQ(Log(), "");
}

// EXR files hold pages of 16 x 16 pixels and more.
//
// Three valid pages (and one without pixels) and two meshes: the page phase reports
// 0.3 p0 + 0.7 k / n, the mesh phase 0.7 + 0.3 times the position, then 1.0.
TEST_F(NativeFormatPluginsHostTest, ImportReportsProgressByPagesThenByMeshesAndMakesANodePerMesh) {
  IMeshvaneMaterialData* data = NewMaterialData();
  IMeshvaneMaterial* first = data->AddMaterial("First", 0);
  AddPage(first, "Color", T::Color, C::UInt8, P::RGBA, 4, 4);
  AddPage(first, "Mask", T::Mask, C::UInt8, P::R, 3, 2);
  IMeshvaneMaterial* second = data->AddMaterial("Second", 1);
  // This page has no pixels, so it yields no file and is not counted in the progress. It still
  // takes position 0 in name order, which makes Height the page at position 1 and gives
  // material1_1_DisplacementMap.exr below.
  second->AddTexturePage("Empty", T::Specular, C::UInt8, P::RGBA);
  AddPage(second, "Height", T::DisplacementMap, C::Float32, P::R, 16, 16);
  IMeshvaneMesh* mesh0 = NewMesh(0);
  IMeshvaneMesh* mesh1 = NewMesh(5);
  const std::string path = WriteNativeFile("model.mvme", data, {mesh0, mesh1});

  const double size = double(std::filesystem::file_size(path));
  // The positions are worked out backwards from the end of the file: the last chunk is mesh1 and
  // the one before it mesh0. What remains in front is the material data, and p0 is its share of
  // the file size.
  const double secondMeshStart = size - double(MeshChunkBytes(mesh1));
  const double p0 = (secondMeshStart - double(MeshChunkBytes(mesh0))) / size;
  RecordingPluginScene scene;
  ASSERT_TRUE(importer->Import(nullptr, path.c_str(), &scene)) << Log();
  // This copy is taken first because TakeValues below empties the recorded reports, and the loop
  // still needs their plugin and path.
  const std::vector<PluginProgress::Report> reports = PluginProgress::Reports();
  // With p0 = 0.5 the first four values would be 0.15, 0.383, 0.617 and 0.85. The page phase ends
  // at 0.7 + 0.3 p0, which is the mesh formula at the start of the first mesh, so progress does
  // not jump back between phases. The last mesh ends at the file's end and already gives 1.0; the
  // closing report repeats it. The sums are made in double and narrowed once, because the
  // comparison is exact.
  const std::vector<float> expected = {float(0.3 * p0),
                                       float(0.3 * p0 + 0.7 * 1 / 3),
                                       float(0.3 * p0 + 0.7 * 2 / 3),
                                       float(0.3 * p0 + 0.7 * 3 / 3),
                                       float(0.7 + 0.3 * secondMeshStart / size),
                                       float(0.7 + 0.3 * 1.0),
                                       1.0f};
  EXPECT_EQ(PluginProgress::TakeValues(), expected);
  for (const auto& report : reports) {
    EXPECT_EQ(report.Plugin, importer);
    EXPECT_EQ(report.Path, path);
  }
  ASSERT_EQ(scene.CreatedNodes.size(), 2u);
  EXPECT_EQ(scene.CreatedNodes[0].Path, "model|Mesh0");
  EXPECT_EQ(scene.CreatedNodes[1].Path, "model|Mesh1");
  EXPECT_TRUE(scene.CreatedNodes[0].Mesh == hosttest::Content(mesh0));
  EXPECT_TRUE(scene.CreatedNodes[1].Mesh == hosttest::Content(mesh1));
  ASSERT_EQ(scene.CreatedMaterials.size(), 2u);
  EXPECT_EQ(scene.CreatedMaterials[0].Textures.size(), 2u);
  ASSERT_EQ(scene.CreatedMaterials[1].Textures.size(), 1u);
  EXPECT_EQ(scene.CreatedMaterials[1].Textures[0].second, folder / "model.mvtex/material1_1_DisplacementMap.exr");

  // A plugin without a callback runs all the same.
  importer->SetProgressCallback(nullptr);
  RecordingPluginScene quiet;
  EXPECT_TRUE(importer->Import(nullptr, path.c_str(), &quiet)) << Log();
  // TakeValues emptied the list earlier, so any entry here would come from the import that ran
  // without a callback.
  EXPECT_TRUE(PluginProgress::Reports().empty());
  EXPECT_EQ(Log(), "");
}

TEST_F(NativeFormatPluginsHostTest, ImportTakesMaterialValuesFromDefaultColoursByPageType) {
  IMeshvaneMaterialData* data = NewMaterialData();
  IMeshvaneMaterial* painted = data->AddMaterial("Painted", 0);
  // Pages without pixels give no file, but their default colours still count.
  painted->AddTexturePage("Albedo", T::Color, C::UInt8, P::RGBA);
  painted->AddTexturePage("Gloss", T::Roughness, C::Float32, P::R);
  painted->AddTexturePage("Metal", T::Metalness, C::Float32, P::R);
  painted->AddTexturePage("Glow", T::Emissive, C::UInt8, P::RGB);
  painted->AddTexturePage("Spec", T::Specular, C::UInt8, P::RGB);
  // Colours are set on two levels, on the material itself for Albedo and Glow and on the whole
  // material data for Gloss and Spec. The import must find a page's colour on either level.
  painted->SetDefaultColor("Albedo", MeshvaneColorRGBA<float>(0.1f, 0.2f, 0.3f, 0.4f));
  // The red channel differs from the other three, so the expected roughness of 0.7 shows that a
  // single-valued property is taken from red.
  data->SetDefaultColor("Gloss", MeshvaneColorRGBA<float>(0.7f, 0.9f, 0.9f, 0.9f));
  painted->SetDefaultColor("Glow", MeshvaneColorRGBA<float>(0.5f, 0.6f, 0.0f, 1.0f));
  // A specular colour has no counterpart among the values checked below. HostValues must keep its
  // defaults although this colour is present.
  data->SetDefaultColor("Spec", MeshvaneColorRGBA<float>(0.2f, 0.2f, 0.2f, 0.2f));
  // A material without pages has nothing to take values from, so it shows the import's own
  // defaults: base colour 0.8 with alpha 1, roughness and metalness 0.5, and black emission with
  // alpha 1.
  data->AddMaterial("Bare", 1);
  const std::string path = WriteNativeFile("paint.mvme", data, {NewMesh(0)});

  RecordingPluginScene scene;
  ASSERT_TRUE(importer->Import(nullptr, path.c_str(), &scene)) << Log();
  ASSERT_EQ(scene.CreatedMaterials.size(), 2u);
  const PluginMaterialProperties defaults;
  const auto& paintedRead = *scene.CreatedMaterials[0].Properties;
  EXPECT_TRUE(SameColor(paintedRead.BaseColor, MeshvaneColorRGBA<float>(0.1f, 0.2f, 0.3f, 0.4f)));
  EXPECT_EQ(paintedRead.Roughness, 0.7f);
  EXPECT_EQ(paintedRead.Metalness, 0.5f);  // no colour for "Metal": the import's default
  EXPECT_TRUE(SameColor(paintedRead.EmissiveColor, MeshvaneColorRGBA<float>(0.5f, 0.6f, 0.0f, 1.0f)));
  EXPECT_EQ(std::memcmp(paintedRead.HostValues, defaults.HostValues, sizeof defaults.HostValues), 0);
  EXPECT_TRUE(scene.CreatedMaterials[0].Textures.empty());
  // The page folder is created only when there is a page to write. Here no page has pixels, so not
  // even an empty folder may appear.
  EXPECT_FALSE(std::filesystem::exists(folder / "paint.mvtex"));

  const auto& bare = *scene.CreatedMaterials[1].Properties;
  EXPECT_TRUE(SameColor(bare.BaseColor, MeshvaneColorRGBA<float>(0.8f, 0.8f, 0.8f, 1.0f)));
  EXPECT_EQ(bare.Roughness, 0.5f);
  EXPECT_EQ(bare.Metalness, 0.5f);
  EXPECT_TRUE(SameColor(bare.EmissiveColor, MeshvaneColorRGBA<float>(0, 0, 0, 1)));
  EXPECT_EQ(std::memcmp(bare.HostValues, defaults.HostValues, sizeof defaults.HostValues), 0);
}

TEST_F(NativeFormatPluginsHostTest, AMaterialAfterAnIdGapIsNeitherImportedNorCounted) {
  IMeshvaneMaterialData* data = NewMaterialData();
  // Ids are expected to run without a gap from 0. Id 2 is absent, so the material with id 3 falls
  // outside the run although it has a valid page.
  for (int32_t id : {0, 1, 3}) {
    IMeshvaneMaterial* material = data->AddMaterial(("M" + std::to_string(id)).c_str(), id);
    AddPage(material, "Color", T::Color, C::UInt8, P::RGBA, 2, 2);
  }
  const std::string path = WriteNativeFile("gap.mvme", data, {NewMesh(0)});
  sdk->ClearLog();  // the writer's line about material 3

  RecordingPluginScene scene;
  ASSERT_TRUE(importer->Import(nullptr, path.c_str(), &scene)) << Log();
  ASSERT_EQ(scene.CreatedMaterials.size(), 2u);
  EXPECT_EQ(scene.CreatedMaterials[1].Name, "M1");
  const std::vector<float> values = PluginProgress::TakeValues();
  // The five values are the start of the page phase, two pages, one mesh and the closing 1.0. Each
  // of two pages is worth 0.7 / 2 = 0.35; counting the third would make the steps about 0.233.
  ASSERT_EQ(values.size(), 5u);
  EXPECT_NEAR(values[1], values[0] + 0.35, 1e-6);  // two pages counted, not three
  EXPECT_NEAR(values[2], values[0] + 0.7, 1e-6);
  EXPECT_FALSE(std::filesystem::exists(folder / "gap.mvtex/material3_0_Color.png"));
}

// Two mesh nodes, one below the other, a nameless child and a node without a mesh; one material
// without textures.
TEST_F(NativeFormatPluginsHostTest, ExportWalksTheSceneDepthFirstAndWritesMaterialsAndMeshes) {
  RecordingPluginScene scene;
  const hosttest::MeshContent a = hosttest::Content(NewMesh(1)), ax = hosttest::Content(NewMesh(2));
  // The keys of Nodes are paths joined with "|", and the empty key is the root. The nullopt child
  // stands for a name the scene does not deliver: the walk must ask for it, skip it and go on with
  // "b".
  scene.Nodes[""].Children = {"a", std::nullopt, "b"};
  scene.Nodes["a"] = {{"x"}, a};
  scene.Nodes["a|x"] = {{}, ax};
  scene.Nodes["b"] = {};
  RecordingPluginScene::Material material;
  material.Name = "Mat";
  material.Properties.BaseColor = MeshvaneColorRGBA<float>(0.2f, 0.4f, 0.6f, 1.0f);
  material.Properties.Roughness = 0.25f;
  material.Properties.Metalness = 0.75f;
  material.Properties.EmissiveColor = MeshvaneColorRGBA<float>(0.1f, 0.0f, 0.0f, 1.0f);
  scene.Materials = {material};

  const std::string path = folder / "scene.mvme";
  ASSERT_TRUE(exporter->Export(nullptr, nullptr, path.c_str(), &scene)) << Log();
  // The material calls come before the walk. All 20 texture types are asked for although this
  // material has no texture, as the exporter learns that only from the answers.
  Strings calls = {"GetMaterialCount()", "GetMaterialName(0)", "GetMaterialProperties(Mat)"};
  for (uint32_t j = 0; j < 20; ++j) calls.push_back("GetMaterialTexture(Mat, " + std::to_string(j) + ", 0)");
  // The scene is walked twice in the same order. The first pass asks which nodes carry meshes
  // without fetching any, and the second fetches each mesh when it reaches its node, before going
  // down to the children.
  for (bool writing : {false, true}) {
    const Strings walk = {"GetChildCount()", "GetChildName(, 0)", "IsMeshNode(a)"};
    calls.insert(calls.end(), walk.begin(), walk.end());
    if (writing) calls.push_back("GetNodeMesh(a, true)");
    calls.insert(calls.end(), {"GetChildCount(a)", "GetChildName(a, 0)", "IsMeshNode(a|x)"});
    if (writing) calls.push_back("GetNodeMesh(a|x, true)");
    calls.insert(calls.end(), {"GetChildCount(a|x)", "GetChildName(, 1)", "GetChildName(, 2)", "IsMeshNode(b)",
                               "GetChildCount(b)"});
  }
  EXPECT_EQ(scene.TakeCalls(), calls);
  // For two meshes the values are 0.3 + 0.7 k / 2, so 0.65 after the first and 1.0 after the
  // second. Unlike the import, the export does not report 1.0 a second time.
  EXPECT_EQ(PluginProgress::TakeValues(), std::vector<float>({0.0f, 0.3f, 0.65f, 1.0f}));

  // The file's mesh index follows the order of the walk, so "a" is mesh 0 and its child "a|x" is
  // mesh 1. Content is compared, as the loaded meshes are new objects.
  for (uint32_t index : {0u, 1u}) {
    IMeshvaneMesh* read = sdk->LoadSerializedMesh(path.c_str(), index);
    ASSERT_NE(read, nullptr) << Log();
    meshes.push_back(read);
    EXPECT_TRUE(hosttest::Content(read) == (index == 0 ? a : ax)) << index;
  }
  IMeshvaneMaterialData* data = materialData.emplace_back(sdk->LoadSerializedMaterialData(path.c_str()));
  ASSERT_NE(data, nullptr) << Log();
  const IMeshvaneMaterial* read = data->GetMaterialWithID(0);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read->GetName(), "Mat");
  // The number after the underscore is the page type as used in the scene calls, such as 12 for
  // roughness. A single value travels in the red channel with the others zero, which is where the
  // import reads it from.
  const struct {
    const char* name;
    T type;
    MeshvaneColorRGBA<float> color;
  } pages[] = {{"Texture0_0", T::Color, material.Properties.BaseColor},
               {"Texture0_12", T::Roughness, {0.25f, 0, 0, 0}},
               {"Texture0_14", T::Metalness, {0.75f, 0, 0, 0}},
               {"Texture0_15", T::Emissive, material.Properties.EmissiveColor}};
  EXPECT_EQ(read->GetTexturePageCount(), 4u);
  for (const auto& expected : pages) {
    const IMeshvaneTexturePage* page = read->GetTexturePage(expected.name);
    ASSERT_NE(page, nullptr) << expected.name;
    EXPECT_EQ(page->GetType(), expected.type);
    EXPECT_EQ(page->GetComponentType(), C::Float32);
    EXPECT_EQ(page->GetPixelType(), P::RGBA);
    // The page holds no pixels. It exists to carry a name and a type, while the material value
    // itself is stored as the default colour under that name.
    EXPECT_FALSE(page->IsValid());
    MeshvaneColorRGBA<float> color;
    ASSERT_TRUE(read->GetDefaultColor(expected.name, color));
    EXPECT_TRUE(SameColor(color, expected.color)) << expected.name;
  }
  EXPECT_EQ(Log(), "");
}

// Nested nodes with meshes under mesh nodes, materials whose textures are PNG, TIFF, EXR and JPEG
// files, and a material without a Color texture: exported, then imported into a new scene.
TEST_F(NativeFormatPluginsHostTest, AnExportedSceneImportsWithItsMeshesPagesAndValues) {
  // This material only serves to produce the texture files on disk; it is not part of the exported
  // scene.
  IMeshvaneMaterial* sources = NewMaterialData()->AddMaterial("Sources", 0);
  const std::string png = folder / "albedo.png", tiff = folder / "normal.tif", exr = folder / "rough.exr",
                    jpeg = folder / "wood.jpg";
  ASSERT_TRUE(AddPage(sources, "png", T::Color, C::UInt8, P::RGBA, 12, 8)->WritePNG(png.c_str(), 8, false));
  ASSERT_TRUE(AddPage(sources, "tiff", T::NormalMapTangentSpace, C::UInt16, P::RGB, 7, 9)
                  ->WriteTIFF(tiff.c_str(), C::UInt16, TIFFCompressionType::Deflate, false, false));
  ASSERT_TRUE(AddPage(sources, "exr", T::Roughness, C::Float32, P::R, 16, 16)->WriteEXR(exr.c_str(), 32));
  std::string woodPixels;
  // The pattern repeats after 251 bytes, while a row of 16 RGB pixels has 48, so no two of the 16
  // rows start with the same value.
  for (int i = 0; i < 16 * 16 * 3; ++i) woodPixels += char(i * 7 % 251);
  meshtest::WriteBytes(jpeg, meshtest::JpegFile(16, 16, 3, woodPixels));

  RecordingPluginScene scene;
  RecordingPluginScene::Material stone, wood, plain;
  stone.Name = "Stone";
  stone.Textures = {{0, png}, {1, tiff}, {12, exr}};
  stone.Properties.BaseColor = MeshvaneColorRGBA<float>(0.9f, 0.1f, 0.1f, 1.0f);
  stone.Properties.Roughness = 0.3f;
  wood.Name = "Wood";
  // There is no file at the second path. The export must still succeed, and the import must then
  // offer only the Color page of this material.
  wood.Textures = {{0, jpeg}, {13, folder / "missing.png"}};
  wood.Properties.Metalness = 0.125f;
  plain.Name = std::nullopt;  // the scene gives no name: the empty name
  plain.Properties.BaseColor = MeshvaneColorRGBA<float>(0.3f, 0.3f, 0.7f, 0.5f);
  plain.Properties.EmissiveColor = MeshvaneColorRGBA<float>(0.0f, 0.2f, 0.0f, 1.0f);
  scene.Materials = {stone, wood, plain};
  std::vector<hosttest::MeshContent> depthFirst;
  // The meshes are shifted by 0, 1, 2 and 3, so a wrong order after the round trip is noticed.
  for (int i = 0; i < 4; ++i) depthFirst.push_back(hosttest::Content(NewMesh(float(i))));
  scene.Nodes[""].Children = {"root"};
  // "root" has no mesh of its own but must still be walked. "leg" is its second child yet comes
  // last, because body, arm and hand are finished first; a walk level by level would put it
  // second.
  scene.Nodes["root"] = {{"body", "leg"}, std::nullopt};
  scene.Nodes["root|body"] = {{"arm"}, depthFirst[0]};
  scene.Nodes["root|body|arm"] = {{"hand"}, depthFirst[1]};
  scene.Nodes["root|body|arm|hand"] = {{}, depthFirst[2]};
  scene.Nodes["root|leg"] = {{}, depthFirst[3]};
  const std::string path = folder / "figure.mvme";
  ASSERT_TRUE(exporter->Export(nullptr, nullptr, path.c_str(), &scene)) << Log();
  sdk->ClearLog();  // the loader's line about missing.png

  RecordingPluginScene imported;
  ASSERT_TRUE(importer->Import(nullptr, path.c_str(), &imported)) << Log();
  ASSERT_EQ(imported.CreatedNodes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // The tree is not restored: the four meshes come back as siblings below the file's name,
    // numbered in the order in which the export visited them.
    EXPECT_EQ(imported.CreatedNodes[i].Path, "figure|Mesh" + std::to_string(i));
    EXPECT_TRUE(imported.CreatedNodes[i].Mesh == depthFirst[i]) << i;
  }
  ASSERT_EQ(imported.CreatedMaterials.size(), 3u);
  EXPECT_EQ(imported.CreatedMaterials[0].Name, "Stone");
  EXPECT_EQ(imported.CreatedMaterials[1].Name, "Wood");
  EXPECT_EQ(imported.CreatedMaterials[2].Name, "");

  // Pages in name order: Texture0_0, Texture0_1, Texture0_12, Texture0_14, Texture0_15.
  const std::string pages = folder / "figure.mvtex/";
  using Texture = std::pair<T, std::string>;
  // Roughness is type 12 but third in name order, so its file is material0_2_Roughness.exr. The
  // TIFF source comes back as a PNG, because the component type decides the format and not the
  // original file.
  EXPECT_EQ(imported.CreatedMaterials[0].Textures,
            std::vector<Texture>({{T::Color, pages + "material0_0_Color.png"},
                                  {T::NormalMapTangentSpace, pages + "material0_1_NormalMapTangentSpace.png"},
                                  {T::Roughness, pages + "material0_2_Roughness.exr"}}));
  EXPECT_EQ(imported.CreatedMaterials[1].Textures,
            std::vector<Texture>({{T::Color, pages + "material1_0_Color.png"}}));
  EXPECT_TRUE(imported.CreatedMaterials[2].Textures.empty());
  // Each written page is compared with its source as decoded by the same loader. For the JPEG this
  // matters: its compression is lossy, so woodPixels would not be the right reference.
  const std::pair<std::string, std::string> decoded[] = {{pages + "material0_0_Color.png", png},
                                                         {pages + "material0_1_NormalMapTangentSpace.png", tiff},
                                                         {pages + "material0_2_Roughness.exr", exr},
                                                         {pages + "material1_0_Color.png", jpeg}};
  for (const auto& [written, source] : decoded) ExpectSamePixels(LoadPage(written), LoadPage(source), written);

  // The values must survive exactly, also for materials that have textures: Stone's base colour
  // comes back although it has a Color page with pixels as well.
  for (size_t i = 0; i < 3; ++i) {
    const PluginMaterialProperties& in = scene.Materials[i].Properties;
    const PluginMaterialProperties& out = *imported.CreatedMaterials[i].Properties;
    EXPECT_TRUE(SameColor(out.BaseColor, in.BaseColor)) << i;
    EXPECT_EQ(out.Roughness, in.Roughness) << i;
    EXPECT_EQ(out.Metalness, in.Metalness) << i;
    EXPECT_TRUE(SameColor(out.EmissiveColor, in.EmissiveColor)) << i;
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(NativeFormatPluginsHostTest, NullArgumentsAndAFileThatDoesNotOpenFail) {
  // One scene serves all the calls, so the checks at the end cover them together: no failure here
  // may have touched the scene or reported progress.
  RecordingPluginScene scene;
  const std::string missing = folder / "missing.mvme";
  const std::string target = folder / "out.mvme";
  EXPECT_FALSE(importer->Import(nullptr, nullptr, &scene));
  // The file does not exist either, yet the message expected below is the one about the scene. The
  // arguments are therefore checked before the file is opened.
  EXPECT_FALSE(importer->Import(nullptr, missing.c_str(), nullptr));
  EXPECT_FALSE(importer->Import(nullptr, missing.c_str(), &scene));
  EXPECT_FALSE(exporter->Export(nullptr, nullptr, nullptr, &scene));
  EXPECT_FALSE(exporter->Export(nullptr, nullptr, target.c_str(), nullptr));
  EXPECT_EQ(TakeLogLines(), Strings({"ERROR: Failed to read native file \"(null)\" (no path given).",
                                     "ERROR: Failed to read native file \"" + missing + "\" (no scene given).",
                                     "ERROR: Failed to read native file \"" + missing +
                                         "\" (cannot be opened: No such file or directory).",
                                     "ERROR: Failed to write native file \"(null)\" (no path given).",
                                     "ERROR: Failed to write native file \"" + target + "\" (no scene given)."}));
  EXPECT_TRUE(scene.Calls.empty());
  EXPECT_TRUE(PluginProgress::Reports().empty());
  // A refused export must not leave an empty target file behind.
  EXPECT_FALSE(std::filesystem::exists(target));
}

// Each import failure returns false with the material data and every mesh released (the leak
// check of the sanitizer build sees the rest) and one line naming the file.
TEST_F(NativeFormatPluginsHostTest, ImportFailuresReleaseEverythingAndSayWhy) {
  IMeshvaneMaterialData* data = NewMaterialData();
  AddPage(data->AddMaterial("Stone", 0), "Color", T::Color, C::UInt8, P::RGBA, 4, 4);
  data->AddMaterial("Wood", 1);
  IMeshvaneMesh* mesh = NewMesh(0);
  const std::string path = WriteNativeFile("model.mvme", data, {mesh, NewMesh(1), NewMesh(2)});
  const std::string bytes = meshtest::ReadBytes(path);
  // The common start of every expected line, up to the bracket that opens the reason. The blocks
  // below append only their reason and the closing text.
  const std::string failure = "ERROR: Failed to read native file \"" + path + "\" (";

  {  // a corrupt material data chunk
    std::string corrupt = bytes;
    // Byte 1 lies in the magic at the start of the material data chunk. That chunk is read before
    // the scene is used, so the scene must see no call at all.
    corrupt[1] = 'X';
    meshtest::WriteBytes(path, corrupt);
    RecordingPluginScene scene;
    EXPECT_FALSE(importer->Import(nullptr, path.c_str(), &scene));
    EXPECT_TRUE(scene.Calls.empty());
    EXPECT_EQ(TakeLogLines(), Strings({failure + "wrong magic)."}));
  }
  meshtest::WriteBytes(path, bytes);
  {  // the scene refuses the second material
    RecordingPluginScene scene;
    // The scene counts its materials from 1, while the message gives the id counted from 0, hence
    // material 1 for the second one. The refused material was created before it was found invalid,
    // so two are recorded, and the meshes are never reached.
    scene.InvalidMaterial = 2;
    EXPECT_FALSE(importer->Import(nullptr, path.c_str(), &scene));
    EXPECT_EQ(scene.CreatedMaterials.size(), 2u);
    EXPECT_TRUE(scene.CreatedNodes.empty());
    EXPECT_EQ(TakeLogLines(), Strings({failure + "the scene refused material 1 \"Wood\")."}));
  }
  {  // the scene refuses the first material's properties
    RecordingPluginScene scene;
    // The refusal comes at the last step of the first material, so the import stops before "Wood"
    // is created.
    scene.RefusedProperties = 1;
    EXPECT_FALSE(importer->Import(nullptr, path.c_str(), &scene));
    EXPECT_EQ(scene.CreatedMaterials.size(), 1u);
    EXPECT_EQ(TakeLogLines(), Strings({failure + "the scene refused the properties of material 0 \"Stone\")."}));
  }
  // The failed imports above have left reports behind. Without this, the last value read in the
  // next block would not be certain to come from that block's import.
  PluginProgress::Reports().clear();
  {  // the third mesh chunk cut off: the first two meshes stay delivered
    // The meshes have equal layout, so half of one chunk taken off the end hits only the third
    // mesh. Meshes are handed over as they are read, which is why the first two are already in the
    // scene when the error is found.
    meshtest::WriteBytes(path, bytes.substr(0, bytes.size() - MeshChunkBytes(mesh) / 2));
    RecordingPluginScene scene;
    EXPECT_FALSE(importer->Import(nullptr, path.c_str(), &scene));
    ASSERT_EQ(scene.CreatedNodes.size(), 2u);
    EXPECT_TRUE(scene.CreatedNodes[1].Mesh.has_value());
    EXPECT_EQ(TakeLogLines(), Strings({failure + "mesh 2: count exceeds the file)."}));
    // The closing 1.0 is kept for an import that succeeds.
    EXPECT_LT(PluginProgress::TakeValues().back(), 1.0f);
  }
  {  // a scene that refuses a node ends the mesh loop, and the import still succeeds
    meshtest::WriteBytes(path, bytes);
    // The three rounds make the second node fail in turn by not being created, by being invalid
    // and by refusing its mesh. The conditional expression picks the scene's field itself, so the
    // assignment of 2 goes into that field.
    for (int refusal = 0; refusal < 3; ++refusal) {
      RecordingPluginScene scene;
      (refusal == 0 ? scene.NodeNotCreated : refusal == 1 ? scene.InvalidNode : scene.RefusedMesh) = 2;
      EXPECT_TRUE(importer->Import(nullptr, path.c_str(), &scene)) << refusal;
      // The file holds three meshes, so two recorded nodes mean that the third was not tried.
      // Progress still ends at 1.0 and nothing is logged, which sets this apart from a refused
      // material.
      EXPECT_EQ(scene.CreatedNodes.size(), 2u) << refusal;
      EXPECT_EQ(PluginProgress::TakeValues().back(), 1.0f);
    }
    EXPECT_EQ(Log(), "");
  }
}

// A page that cannot be written is reported and not handed to the scene; the import goes on.
TEST_F(NativeFormatPluginsHostTest, APageFileThatCannotBeWrittenIsReportedAndNotHandedOver) {
  IMeshvaneMaterialData* data = NewMaterialData();
  AddPage(data->AddMaterial("Stone", 0), "Color", T::Color, C::UInt8, P::RGBA, 4, 4);
  const std::string path = WriteNativeFile("model.mvme", data, {NewMesh(0)});
  // A plain file with the folder's name keeps the folder from being created, so writing the page
  // has to fail without any change of permissions.
  meshtest::WriteBytes(folder / "model.mvtex", "a file where the folder would be");

  RecordingPluginScene scene;
  EXPECT_TRUE(importer->Import(nullptr, path.c_str(), &scene));
  EXPECT_TRUE(scene.CreatedMaterials.at(0).Textures.empty());
  // Losing a texture does not cut the material short: its properties and the mesh node still have
  // to arrive.
  EXPECT_TRUE(scene.CreatedMaterials.at(0).Properties.has_value());
  EXPECT_EQ(scene.CreatedNodes.size(), 1u);
  // Lower layers may log lines of their own about the failed write, so only the last line is
  // fixed.
  const Strings lines = TakeLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR: Failed to write the page file \"" + folder / "model.mvtex/material0_0_Color.png" +
                              "\" of native file \"" + path + "\"; the scene does not get it.");
}

// Each export failure returns false, releases what it allocated and leaves the target as it was.
TEST_F(NativeFormatPluginsHostTest, ExportFailuresLeaveTheOldFileAndNoTemporaryFile) {
  RecordingPluginScene scene;
  scene.Nodes[""].Children = {"a", "b"};
  scene.Nodes["a"] = {{}, hosttest::Content(NewMesh(0))};
  scene.Nodes["b"] = {{}, hosttest::Content(NewMesh(1))};
  RecordingPluginScene::Material material;
  material.Name = "Mat";
  scene.Materials = {material};
  const std::string path = folder / "out.mvme";
  meshtest::WriteBytes(path, "the old file");
  const std::string failure = "ERROR: Failed to write native file \"" + path + "\" (";

  // The node still counts as a mesh node but gives no mesh when asked. It is the second one, so
  // the failure comes after "a" has already delivered its mesh.
  scene.Nodes["b"].DeliversMesh = false;
  EXPECT_FALSE(exporter->Export(nullptr, nullptr, path.c_str(), &scene));
  EXPECT_EQ(TakeLogLines(), Strings({failure + "the scene gave no mesh for node \"b\")."}));
  EXPECT_EQ(meshtest::ReadBytes(path), "the old file");
  // An exact set rather than a search for the target, so that a temporary file under any name
  // would be noticed.
  EXPECT_EQ(folder.Entries(), std::set<std::string>({"out.mvme"}));

  scene.Nodes["b"].DeliversMesh = true;
  // This makes sure that the limit below bites: a mesh chunk of more than 2000 bytes cannot fit,
  // so the write must fail partway.
  ASSERT_GT(MeshChunkBytes(NewMesh(0)), 2000u);
  const bool written = meshtest::WithFileSizeLimit(
      2000, [&] { return exporter->Export(nullptr, nullptr, path.c_str(), &scene); });
  EXPECT_FALSE(written);
  const Strings lines = TakeLogLines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 looks only at the start of the line, so this means "begins with". The
  // reason after the bracket is left open here.
  EXPECT_EQ(lines[0].rfind(failure, 0), 0u) << lines[0];
  EXPECT_EQ(meshtest::ReadBytes(path), "the old file");
  EXPECT_EQ(folder.Entries(), std::set<std::string>({"out.mvme"}));

  // The same scene now exports without the limit, so the failure above came from the limit and not
  // from the scene. The old content must be gone, and again nothing may lie beside the target.
  ASSERT_TRUE(exporter->Export(nullptr, nullptr, path.c_str(), &scene)) << Log();
  EXPECT_EQ(folder.Entries(), std::set<std::string>({"out.mvme"}));
  EXPECT_NE(meshtest::ReadBytes(path), "the old file");
}

}  // namespace
