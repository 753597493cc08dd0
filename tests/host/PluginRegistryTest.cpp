// The plugin registry as a host sees it: the built-in native-format factory every main object
// starts with, factories handed over by the host, and plugin lookup, counting and texts.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../plugins/TestPluginFactory.h"
#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;

namespace {

constexpr const char* kBuiltInFactory = "MeshvaneSerialMeshFileFormatFactory";
constexpr const char* kImportPath = "MeshvaneSerialMeshFileFormatFactory/MeshvaneMeshImport";
constexpr const char* kExportPath = "MeshvaneSerialMeshFileFormatFactory/MeshvaneMeshExport";
constexpr MeshvanePluginType kImport = MeshvanePluginType::FileImport;
constexpr MeshvanePluginType kExport = MeshvanePluginType::FileExport;

using plugintest::PluginKind;
using plugintest::TestFactory;
using plugintest::TestPlugin;

// A host-owned factory of import plugins.
TestFactory HostFactory(const char* name, std::vector<std::string> importNames,
                        int32_t sdkVersion = MESHVANE_PLUGIN_SDK_API_VERSION) {
  // The names arrive by value, so each can be moved into its plugin kind, and all become import
  // plugins.
  std::vector<PluginKind> kinds;
  for (std::string& n : importNames) kinds.push_back({std::move(n), kImport});
  // The factory belongs to the calling test. A test that registers one with the fixture's main
  // object removes it again before the local variable goes out of scope.
  return TestFactory(name, std::move(kinds), sdkVersion);
}

// Asks twice: a null buffer yields the length, then a buffer of exactly that length receives the
// text, so no terminating NUL is expected. "File Import" gives 11 both times. An index out of
// range has length 0 and ends as an empty string.
std::string Info(IMeshvane* sdk, PluginInfoType info, MeshvanePluginType type, uint32_t index) {
  const size_t length = sdk->GetPluginInfo(info, type, index, nullptr, 0);
  std::string text(length, '\0');
  EXPECT_EQ(sdk->GetPluginInfo(info, type, index, text.data(), text.size()), length);
  return text;
}

}  // namespace

TEST_F(HostTest, Plugins_NewMainObjectHasExactlyTheBuiltInFactory) {
  EXPECT_EQ(sdk->GetPluginCount(kImport), 1u);
  EXPECT_EQ(sdk->GetPluginCount(kExport), 1u);
  // Factories are not counted as plugins, although one is registered here; a value outside the
  // enumeration also counts 0 instead of failing.
  EXPECT_EQ(sdk->GetPluginCount(MeshvanePluginType::Factory), 0u);
  EXPECT_EQ(sdk->GetPluginCount(static_cast<MeshvanePluginType>(7)), 0u);
  EXPECT_TRUE(sdk->HasPlugin(kImportPath, kImport));
  EXPECT_TRUE(sdk->HasPlugin(kExportPath, kExport));
  // The kind is part of the lookup: a correct path asked for under the other kind is not found.
  EXPECT_FALSE(sdk->HasPlugin(kImportPath, kExport));
  EXPECT_FALSE(sdk->HasPlugin(kExportPath, kImport));
  EXPECT_EQ(Log(), "");
}

TEST_F(HostTest, Plugins_BuiltInPluginInfoOfEveryInfoType) {
  struct Case {
    PluginInfoType info;
    MeshvanePluginType type;
    const char* text;
  };
  // Each case uses index 0, where a new main object has its only plugin of that kind. An info type
  // outside the enumeration yields the text "Undefined", not a length of 0.
  const Case cases[] = {
      {PluginInfoType::Name, kImport, "MeshvaneMeshImport"},
      {PluginInfoType::Path, kImport, kImportPath},
      {PluginInfoType::TypeName, kImport, "File Import"},
      {PluginInfoType::Description, kImport, "Provides file import in the native Meshvane mesh format."},
      {PluginInfoType::SDKVersion, kImport, "65544"},
      {PluginInfoType::Name, kExport, "MeshvaneMeshExport"},
      {PluginInfoType::Path, kExport, kExportPath},
      {PluginInfoType::TypeName, kExport, "File Export"},
      {PluginInfoType::Description, kExport, "Provides file Export in the native Meshvane mesh format."},
      {PluginInfoType::SDKVersion, kExport, "65544"},
      {static_cast<PluginInfoType>(9), kImport, "Undefined"},
      {static_cast<PluginInfoType>(0), kExport, "Undefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t length = strlen(c.text);
    // A null buffer asks for the length.
    EXPECT_EQ(sdk->GetPluginInfo(c.info, c.type, 0, nullptr, 0), length);
    // With a null buffer the given length is ignored, so 100 does not change the answer.
    EXPECT_EQ(sdk->GetPluginInfo(c.info, c.type, 0, nullptr, 100), length);

    // A larger buffer gets the text and zero bytes up to its length.
    std::vector<char> big(length + 8, 'x');
    // The return value is the length of the text, not of the buffer: "File Import" in a buffer of
    // 19 returns 11 and is followed by 8 zero bytes.
    EXPECT_EQ(sdk->GetPluginInfo(c.info, c.type, 0, big.data(), big.size()), length);
    EXPECT_EQ(std::string(big.data(), length), c.text);
    for (size_t i = length; i < big.size(); ++i) EXPECT_EQ(big[i], '\0') << i;

    // A buffer exactly as long as the text, or shorter, is filled without a terminating NUL.
    for (size_t limit : {length, length - 1, size_t(1)}) {
      // One byte more than the call is told about serves as a guard. For "65544" the limits are 5,
      // 4 and 1; a limit of 4 returns 4, stores "6554" and leaves the fifth byte at 'x'.
      std::vector<char> small(limit + 1, 'x');
      EXPECT_EQ(sdk->GetPluginInfo(c.info, c.type, 0, small.data(), limit), limit);
      EXPECT_EQ(std::string(small.data(), limit), std::string(c.text, limit));
      EXPECT_EQ(small[limit], 'x') << "wrote past the buffer length";
    }
    char untouched = 'x';
    // Unlike a null buffer, a real buffer of length 0 is no request for the length: nothing fits,
    // so the result is 0.
    EXPECT_EQ(sdk->GetPluginInfo(c.info, c.type, 0, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x');
  }
}

TEST_F(HostTest, Plugins_InfoOutOfRangeReturnsZeroAndWritesNothing) {
  // The undefined type 9 is included because the index check must come first: a bad index returns
  // 0 here, not "Undefined".
  const PluginInfoType infos[] = {PluginInfoType::Name, PluginInfoType::Path, PluginInfoType::SDKVersion,
                                  static_cast<PluginInfoType>(9)};
  for (PluginInfoType info : infos) {
    char buffer[16] = "untouched";
    // Index 1 is the first one past the single import plugin, and the largest value would slip
    // through a signed or wrapping bound check.
    EXPECT_EQ(sdk->GetPluginInfo(info, kImport, 1, buffer, sizeof buffer), 0u);
    EXPECT_EQ(sdk->GetPluginInfo(info, kImport, 0xffffffffu, buffer, sizeof buffer), 0u);
    // No plugin counts as this kind, so even index 0 is out of range.
    EXPECT_EQ(sdk->GetPluginInfo(info, MeshvanePluginType::Factory, 0, buffer, sizeof buffer), 0u);
    EXPECT_EQ(sdk->GetPluginInfo(info, kImport, 1, nullptr, 0), 0u);
    // A failed call must not zero the buffer either, although a successful one fills the rest with
    // zero bytes.
    EXPECT_STREQ(buffer, "untouched");
  }
}

TEST_F(HostTest, Plugins_AllocAndDeallocBuiltInPluginsByPath) {
  IMeshvanePlugin* import = nullptr;
  ASSERT_TRUE(sdk->AllocPlugin(kImportPath, kImport, &import));
  ASSERT_NE(import, nullptr);
  EXPECT_STREQ(import->GetName(), "MeshvaneMeshImport");
  EXPECT_STREQ(import->GetDisplayName(), "MeshvaneMeshImport");
  EXPECT_STREQ(import->GetTypeName(), "File Import");
  EXPECT_EQ(import->GetType(), kImport);
  EXPECT_EQ(import->GetPluginSDKVersion(), 65544);
  // Finding the prefix at position 0 means the text starts with it; the build part after it is
  // left open.
  EXPECT_EQ(std::string(import->GetVersion()).rfind("1.0 (build ", 0), 0u) << import->GetVersion();

  IMeshvanePlugin* exporter = nullptr;
  ASSERT_TRUE(sdk->AllocPlugin(kExportPath, kExport, &exporter));
  EXPECT_STREQ(exporter->GetName(), "MeshvaneMeshExport");
  EXPECT_STREQ(exporter->GetTypeName(), "File Export");
  EXPECT_EQ(exporter->GetType(), kExport);
  EXPECT_NE(import, exporter);

  // Deallocation gets only the pointer, with neither path nor kind, and must still accept plugins
  // of both kinds.
  EXPECT_TRUE(sdk->DeallocPlugin(import));
  EXPECT_TRUE(sdk->DeallocPlugin(exporter));
  EXPECT_EQ(Log(), "");
}

TEST_F(HostTest, Plugins_AllocPluginRejectsMalformedOrUnknownPaths) {
  // A path is exactly one factory name, one slash and one plugin name. The cases break this with a
  // missing or empty part, a doubled slash and a third part; the others show that names match
  // whole and by letter case, so neither a letter too few nor two too many is accepted.
  const struct {
    const char* path;
    MeshvanePluginType type;
  } cases[] = {
      {kImportPath, kExport},  // right path, wrong kind
      {"MeshvaneSerialMeshFileFormatFactory", kImport},
      {"MeshvaneSerialMeshFileFormatFactory/", kImport},
      {"/MeshvaneMeshImport", kImport},
      {"MeshvaneSerialMeshFileFormatFactory//MeshvaneMeshImport", kImport},
      {"MeshvaneSerialMeshFileFormatFactory/MeshvaneMeshImport/x", kImport},
      {"meshvaneserialmeshfileformatfactory/MeshvaneMeshImport", kImport},
      {"MeshvaneSerialMeshFileFormatFactor/MeshvaneMeshImport", kImport},
      {"UnknownFactory/MeshvaneMeshImport", kImport},
      {"MeshvaneSerialMeshFileFormatFactory/MeshvaneMeshImporter", kImport},
      {"", kImport},
  };
  // An arbitrary non-null address that is only compared, never followed. It shows that a failed
  // allocation leaves the out pointer untouched, which a null start value could not tell from
  // being reset to null.
  auto* const sentinel = reinterpret_cast<IMeshvanePlugin*>(uintptr_t(0x1234));
  for (const auto& c : cases) {
    IMeshvanePlugin* plugin = sentinel;
    EXPECT_FALSE(sdk->AllocPlugin(c.path, c.type, &plugin)) << c.path;
    EXPECT_EQ(plugin, sentinel) << c.path;
    // HasPlugin must agree with AllocPlugin on every rejected path.
    EXPECT_FALSE(sdk->HasPlugin(c.path, c.type)) << c.path;
  }
  // An unknown path is an ordinary negative answer and writes no log line, whereas a null argument
  // does.
  EXPECT_EQ(Log(), "");
}

TEST_F(HostTest, Plugins_NullArgumentsFailWithAnErrorLine) {
  IMeshvanePlugin* plugin = nullptr;
  EXPECT_FALSE(sdk->AllocPlugin(nullptr, kImport, &plugin));
  // The path is valid here, so the error line can only come from the null out pointer.
  EXPECT_FALSE(sdk->AllocPlugin(kImportPath, kImport, nullptr));
  EXPECT_FALSE(sdk->HasPlugin(nullptr, kImport));
  EXPECT_FALSE(sdk->DeallocPlugin(nullptr));
  EXPECT_FALSE(sdk->AddPluginFactory(nullptr));
  EXPECT_FALSE(sdk->RemovePluginFactory(nullptr));
  EXPECT_EQ(sdk->ScanPluginDirectory(nullptr), 0u);
  // One line for each call above, in call order; reordering the calls means reordering this text.
  EXPECT_EQ(Log(),
            "ERROR: AllocPlugin: the plugin path is null.\n"
            "ERROR: AllocPlugin: the out pointer is null.\n"
            "ERROR: HasPlugin: the plugin path is null.\n"
            "ERROR: DeallocPlugin: the plugin is null.\n"
            "ERROR: AddPluginFactory: the factory is null.\n"
            "ERROR: RemovePluginFactory: the factory is null.\n"
            "ERROR: ScanPluginDirectory: the directory is null.\n");
  // None of the refused calls may have changed the registry.
  EXPECT_EQ(sdk->GetPluginCount(kImport), 1u);
}

TEST_F(HostTest, Plugins_DeallocPluginLeavesForeignPluginsAlone) {
  // A plugin the host made itself; no registered factory knows it.
  TestPlugin stranger({"Stranger", kImport}, MESHVANE_PLUGIN_SDK_API_VERSION);
  // The plugin lives on the stack, so the call must refuse it without releasing it; reading its
  // name afterwards checks that it is still intact.
  EXPECT_FALSE(sdk->DeallocPlugin(&stranger));
  EXPECT_STREQ(stranger.GetName(), "Stranger");
}

TEST_F(HostTest, Plugins_AddPluginFactoryChecksVersionIdentityAndName) {
  // The version has to match exactly: one below and one above the current number are both refused.
  // The three factories after these carry the right version, so only identity and name decide
  // about them.
  TestFactory oldSdk = HostFactory("Old", {"Reader"}, MESHVANE_PLUGIN_SDK_API_VERSION - 1);
  TestFactory newerSdk = HostFactory("Newer", {"Reader"}, MESHVANE_PLUGIN_SDK_API_VERSION + 1);
  TestFactory first = HostFactory("Host", {"Reader"});
  TestFactory sameName = HostFactory("Host", {"Other"});
  TestFactory builtInName = HostFactory(kBuiltInFactory, {"Reader"});

  EXPECT_FALSE(sdk->AddPluginFactory(&oldSdk));
  EXPECT_FALSE(sdk->AddPluginFactory(&newerSdk));
  EXPECT_TRUE(sdk->AddPluginFactory(&first));
  // Three kinds of duplicate: the same object again, another object with the same name, and a name
  // already taken by the built-in factory.
  EXPECT_FALSE(sdk->AddPluginFactory(&first));
  EXPECT_FALSE(sdk->AddPluginFactory(&sameName));
  EXPECT_FALSE(sdk->AddPluginFactory(&builtInName));
  // The built-in import plugin plus the one of the only factory accepted; a refused factory must
  // not leave plugins behind.
  EXPECT_EQ(sdk->GetPluginCount(kImport), 2u);
  EXPECT_FALSE(sdk->HasPlugin("Host/Other", kImport));

  // Removal goes by object, not by name: this factory shares the name of the registered one but
  // was never added. That the next line succeeds shows the registered one stayed.
  EXPECT_FALSE(sdk->RemovePluginFactory(&sameName));
  EXPECT_TRUE(sdk->RemovePluginFactory(&first));
  EXPECT_FALSE(sdk->RemovePluginFactory(&first));
  EXPECT_EQ(sdk->GetPluginCount(kImport), 1u);
  // Once the name is free again another factory may take it.
  EXPECT_TRUE(sdk->AddPluginFactory(&sameName));
  EXPECT_TRUE(sdk->HasPlugin("Host/Other", kImport));
  EXPECT_TRUE(sdk->RemovePluginFactory(&sameName));
}

TEST_F(HostTest, Plugins_HostFactoryPluginsAreReachedByPathAndIndex) {
  TestFactory host = HostFactory("Host", {"ReaderOne", "ReaderTwo"});
  ASSERT_TRUE(sdk->AddPluginFactory(&host));
  EXPECT_EQ(sdk->GetPluginCount(kImport), 3u);
  EXPECT_EQ(sdk->GetPluginCount(kExport), 1u);

  // The index walk covers every factory once, whatever their order in the registry.
  std::set<std::string> paths;
  // The set drops repeated paths, so three entries come out only if the three indices lead to
  // three different plugins.
  for (uint32_t i = 0; i < 3; ++i) paths.insert(Info(sdk, PluginInfoType::Path, kImport, i));
  EXPECT_EQ(paths, (std::set<std::string>{kImportPath, "Host/ReaderOne", "Host/ReaderTwo"}));
  EXPECT_EQ(sdk->GetPluginInfo(PluginInfoType::Path, kImport, 3, nullptr, 0), 0u);

  // Texts that need a plugin object create one and hand it back.
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Info(sdk, PluginInfoType::SDKVersion, kImport, i), "65544");
    EXPECT_EQ(Info(sdk, PluginInfoType::TypeName, kImport, i), "File Import");
  }
  // The count of the factory's plugin objects that exist now; it is back at 0 only if each one
  // created for a text was returned.
  EXPECT_EQ(host.live, 0);

  IMeshvanePlugin* plugin = nullptr;
  ASSERT_TRUE(sdk->AllocPlugin("Host/ReaderTwo", kImport, &plugin));
  EXPECT_STREQ(plugin->GetName(), "ReaderTwo");
  EXPECT_EQ(host.live, 1);
  // The plugin goes back while its factory is still registered, since a plugin that no registered
  // factory knows is refused.
  EXPECT_TRUE(sdk->DeallocPlugin(plugin));
  EXPECT_EQ(host.live, 0);
  EXPECT_TRUE(sdk->RemovePluginFactory(&host));
}

TEST_F(HostTest, Plugins_MainObjectsKeepSeparateRegistries) {
  IMeshvane* other = nullptr;
  // A second main object from the same library, beside the one the fixture made.
  ASSERT_EQ(hosttest::EntryPoint()(MESHVANE_API_VERSION, &other), 1);
  TestFactory host = HostFactory("Host", {"Reader"});
  ASSERT_TRUE(sdk->AddPluginFactory(&host));
  EXPECT_EQ(sdk->GetPluginCount(kImport), 2u);
  // Adding to one main object must not show up in the other, which still has just its built-in
  // plugin.
  EXPECT_EQ(other->GetPluginCount(kImport), 1u);
  // The checks for identity and name apply to each registry alone, so one factory object may be in
  // both at once.
  EXPECT_TRUE(other->AddPluginFactory(&host));
  // Released with the factory still registered in it. The factory belongs to the test and must
  // remain usable, as its removal from the first main object then shows.
  other->Release();
  EXPECT_TRUE(sdk->RemovePluginFactory(&host));
}
