// Loading plugin libraries from directories: the test copies small plugin libraries (built from
// tests/plugins) into a temporary directory tree and scans it through the main interface.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostLibrary.h"

using namespace Meshvane;
using hosttest::HostTest;
namespace fs = std::filesystem;

namespace {

constexpr MeshvanePluginType kImport = MeshvanePluginType::FileImport;
constexpr MeshvanePluginType kExport = MeshvanePluginType::FileExport;

// Whether the process has the library at this path loaded now (without loading it).
bool IsLoaded(const fs::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

class PluginDirectoryTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "meshvane-plugins-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override {
    HostTest::TearDown();
    std::error_code error;
    fs::remove_all(root, error);
  }

  // Copies the test plugin library `library` (its target name) to root/relative.
  fs::path Install(const char* library, const std::string& relative) {
    const fs::path target = root / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(MESHVANE_TEST_PLUGIN_DIR) / (std::string(library) + ".so"), target);
    return target;
  }
  fs::path WriteText(const std::string& relative, const char* text) {
    const fs::path target = root / relative;
    fs::create_directories(target.parent_path());
    std::ofstream(target) << text;
    return target;
  }

  fs::path root;
};

}  // namespace

TEST_F(PluginDirectoryTest, Scan_RegistersValidFactoriesAndLogsEachFailingLibrary) {
  const fs::path valid = Install("mvtest_alpha", "a_valid.so");
  const fs::path noEntry = Install("mvtest_no_entry", "b_no_entry.so");
  const fs::path oldSdk = Install("mvtest_old_sdk", "c_old_sdk.so");
  const fs::path duplicate = Install("mvtest_alpha_twin", "d_duplicate.so");
  const fs::path corrupt = WriteText("e_corrupt.so", "not a library");
  const fs::path nullFactory = Install("mvtest_null_factory", "f_null_factory.so");
  const fs::path upperCase = Install("mvtest_beta", "g_upper_case.SO");
  // Neither a hidden file, another extension nor a sub-directory is looked at without the marker:
  // each is a second Beta factory, which would fail to register and leave a log line.
  const fs::path hidden = Install("mvtest_beta", ".h_hidden.so");
  const fs::path otherExtension = Install("mvtest_beta", "i_other.so.txt");
  const fs::path nested = Install("mvtest_beta", "sub/j_nested.so");

  EXPECT_EQ(sdk->ScanPluginDirectory(root.c_str()), 2u);
  const std::string dir = root.string() + "/";
  EXPECT_EQ(Log(),
            "ERROR: Failed to get Meshvane Plugin SDK API entry point from \"" + dir + "b_no_entry.so\".\n"
            "ERROR: Invalid Meshvane Plugin SDK API version for \"" + dir + "c_old_sdk.so\", required version \"65544\".\n"
            "ERROR: Failed to register plugin factory for \"" + dir + "d_duplicate.so\".\n"
            "ERROR: Failed to load \"" + dir + "e_corrupt.so\".\n"
            "ERROR: Failed to register plugin factory for \"" + dir + "f_null_factory.so\".\n");

  // Registered libraries stay loaded; every failed one is unloaded again.
  EXPECT_TRUE(IsLoaded(valid));
  EXPECT_TRUE(IsLoaded(upperCase));
  for (const fs::path& path : {noEntry, oldSdk, duplicate, nullFactory, hidden, otherExtension, nested}) {
    EXPECT_FALSE(IsLoaded(path)) << path;
  }

  // The built-in plugins plus two import plugins and one export plugin from each library.
  EXPECT_EQ(sdk->GetPluginCount(kImport), 5u);
  EXPECT_EQ(sdk->GetPluginCount(kExport), 3u);
  EXPECT_TRUE(sdk->HasPlugin("Alpha/AlphaImporter", kImport));
  EXPECT_TRUE(sdk->HasPlugin("Beta/BetaWriter", kExport));
  EXPECT_FALSE(sdk->HasPlugin("OldSdk/OldSdkReader", kImport));
}

TEST_F(PluginDirectoryTest, Scan_PluginsOfALoadedLibraryAreAllocatedAndReleasedByPath) {
  const fs::path library = Install("mvtest_alpha", "alpha.so");
  ASSERT_EQ(sdk->ScanPluginDirectory(root.c_str()), 1u);

  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto liveCount = reinterpret_cast<int (*)()>(dlsym(handle, "MeshvaneTestPluginLiveCount"));
  ASSERT_NE(liveCount, nullptr);

  IMeshvanePlugin* reader = nullptr;
  IMeshvanePlugin* writer = nullptr;
  ASSERT_TRUE(sdk->AllocPlugin("Alpha/AlphaReader", kImport, &reader));
  ASSERT_TRUE(sdk->AllocPlugin("Alpha/AlphaWriter", kExport, &writer));
  EXPECT_FALSE(sdk->AllocPlugin("Alpha/AlphaWriter", kImport, &reader));
  EXPECT_STREQ(reader->GetName(), "AlphaReader");
  EXPECT_EQ(writer->GetType(), kExport);
  EXPECT_EQ(liveCount(), 2);
  EXPECT_TRUE(sdk->DeallocPlugin(reader));
  EXPECT_TRUE(sdk->DeallocPlugin(writer));
  EXPECT_EQ(liveCount(), 0);

  // The texts that need a plugin object leave none behind.
  std::string description(64, '\0');
  for (uint32_t i = 0; i < sdk->GetPluginCount(kImport); ++i) {
    sdk->GetPluginInfo(PluginInfoType::Description, kImport, i, description.data(), description.size());
  }
  EXPECT_EQ(liveCount(), 0);

  // Removing the factory unloads its library; the host finds the factory through the entry point.
  auto entryPoint = reinterpret_cast<GetMeshvanePluginFactoryFunction>(dlsym(handle, "GetMeshvanePluginFactory"));
  IMeshvanePluginFactory* factory = nullptr;
  ASSERT_EQ(entryPoint(MESHVANE_PLUGIN_SDK_API_VERSION, sdk, &factory), 1);
  dlclose(handle);
  EXPECT_TRUE(sdk->RemovePluginFactory(factory));
  EXPECT_FALSE(IsLoaded(library));
  EXPECT_EQ(sdk->GetPluginCount(kImport), 1u);
  EXPECT_FALSE(sdk->HasPlugin("Alpha/AlphaReader", kImport));
  EXPECT_EQ(Log(), "");
}

TEST_F(PluginDirectoryTest, Scan_RecursiveMarkerReachesSubDirectoriesButNeverDotNames) {
  Install("mvtest_alpha", "top/alpha.so");
  Install("mvtest_beta", "top/sub/deeper/beta.so");
  // Second factories named Alpha: listed, they would fail to register and leave a log line.
  const fs::path dotDirectory = Install("mvtest_alpha_twin", "top/.cache/twin.so");
  const fs::path dotFile = Install("mvtest_alpha_twin", "top/sub/.twin.so");
  const std::string top = (root / "top").string();

  const struct {
    std::string directory;
    uint32_t registered;
  } cases[] = {
      {top, 1},
      {top + "/", 1},
      {top + "/**/", 2},
      {top + "/**", 2},
      {top + "\\**\\", 2},
      {top + "\\**", 2},
      {top + "/sub/**", 1},
      {top + "/*/", 0},  // one asterisk is a directory name, not the marker
  };
  for (const auto& c : cases) {
    IMeshvane* fresh = nullptr;
    ASSERT_EQ(hosttest::EntryPoint()(MESHVANE_API_VERSION, &fresh), 1);
    EXPECT_EQ(fresh->ScanPluginDirectory(c.directory.c_str()), c.registered) << c.directory;
    EXPECT_EQ(fresh->GetPluginCount(kImport), 1 + 2 * c.registered) << c.directory;
    fresh->Release();
  }
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(IsLoaded(dotDirectory));
  EXPECT_FALSE(IsLoaded(dotFile));
}

TEST_F(PluginDirectoryTest, Scan_ListsByNameAndSearchesEachSubDirectoryWhereItStands) {
  // "a" sorts before "b.so", so the library in it is registered first and b.so is the duplicate.
  Install("mvtest_alpha_twin", "a/twin.so");
  Install("mvtest_alpha", "b.so");
  EXPECT_EQ(sdk->ScanPluginDirectory((root.string() + "/**").c_str()), 1u);
  EXPECT_EQ(Log(), "ERROR: Failed to register plugin factory for \"" + root.string() + "/b.so\".\n");
}

TEST_F(PluginDirectoryTest, Scan_SkipListedNamesAreNeverLoaded) {
  const char* skipped[] = {
      "LIBMESHVANE.SO",             // this library, other letter case
      "libFbxSdk.so",               // a runtime that plugins ship with
      "libMeshvanePluginRuntime.so",
      "libopenimagedenoise_core.so",  // contained anywhere in the name
      "mvdep_helper.so",            // the prefix of plugin helper libraries
  };
  std::vector<fs::path> paths;
  for (const char* name : skipped) paths.push_back(Install("mvtest_alpha", name));
  // The prefix is case-sensitive: this one is a plugin.
  const fs::path plugin = Install("mvtest_beta", "Mvdep_plugin.so");

  EXPECT_EQ(sdk->ScanPluginDirectory(root.c_str()), 1u);
  EXPECT_EQ(Log(), "");
  for (const fs::path& path : paths) EXPECT_FALSE(IsLoaded(path)) << path;
  EXPECT_TRUE(IsLoaded(plugin));
  EXPECT_FALSE(sdk->HasPlugin("Alpha/AlphaReader", kImport));
  EXPECT_TRUE(sdk->HasPlugin("Beta/BetaReader", kImport));
}

TEST_F(PluginDirectoryTest, Scan_DirectoryWithoutLibrariesRegistersNothing) {
  WriteText("readme.txt", "no plugins here");
  fs::create_directories(root / "empty");
  for (const std::string& directory : {root.string(), (root / "empty").string(), (root / "missing").string(),
                                       (root / "missing").string() + "/**/"}) {
    EXPECT_EQ(sdk->ScanPluginDirectory(directory.c_str()), 0u) << directory;
  }
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(sdk->GetPluginCount(kImport), 1u);
}

TEST_F(PluginDirectoryTest, Scan_SecondScanOfADirectoryKeepsTheFirstLoad) {
  const fs::path library = Install("mvtest_alpha", "alpha.so");
  EXPECT_EQ(sdk->ScanPluginDirectory(root.c_str()), 1u);
  EXPECT_EQ(sdk->ScanPluginDirectory(root.c_str()), 0u);
  EXPECT_EQ(Log(), "ERROR: Failed to register plugin factory for \"" + library.string() + "\".\n");
  EXPECT_TRUE(IsLoaded(library));
  IMeshvanePlugin* plugin = nullptr;
  ASSERT_TRUE(sdk->AllocPlugin("Alpha/AlphaReader", kImport, &plugin));
  EXPECT_TRUE(sdk->DeallocPlugin(plugin));
}
