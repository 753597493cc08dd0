// A small plugin library for the plugin-loader tests. Compile definitions pick its variant:
//   TEST_FACTORY_NAME     the factory's name (its plugins are "<name>Reader", "<name>Importer"
//                         and "<name>Writer")
//   TEST_PLUGIN_SDK       the plugin SDK version it was built for; the entry point refuses others
//   TEST_NO_ENTRY_POINT   leaves the entry point out
//   TEST_NULL_FACTORY     the entry point accepts but stores no factory
#include <algorithm>
#include <cstring>
#include <string>

#include "Meshvane.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Meshvane;

namespace {

int gLivePlugins = 0;

const std::string kFactoryName = TEST_FACTORY_NAME;

struct PluginKind {
  std::string name;
  MeshvanePluginType type;
  const char* typeName;
};

const PluginKind kKinds[] = {
    {kFactoryName + "Reader", MeshvanePluginType::FileImport, "File Import"},
    {kFactoryName + "Importer", MeshvanePluginType::FileImport, "File Import"},
    {kFactoryName + "Writer", MeshvanePluginType::FileExport, "File Export"},
};

const PluginKind* FindKind(const char* name, MeshvanePluginType type) {
  if (name == nullptr) return nullptr;
  for (const PluginKind& kind : kKinds) {
    if (kind.type == type && kind.name == name) return &kind;
  }
  return nullptr;
}

class TestPlugin final : public IMeshvanePlugin {
 public:
  explicit TestPlugin(const PluginKind& kind) : _kind(kind) { ++gLivePlugins; }
  ~TestPlugin() override { --gLivePlugins; }
  const char* GetName() override { return _kind.name.c_str(); }
  const char* GetDisplayName() override { return _kind.name.c_str(); }
  const char* GetTypeName() override { return _kind.typeName; }
  const char* GetDescription() override { return "A plugin of the loader tests."; }
  int32_t GetPluginSDKVersion() override { return TEST_PLUGIN_SDK; }
  const char* GetVersion() override { return "1.0"; }
  const char* GetLegalText() override { return ""; }
  const char* GetVendor() override { return "tests"; }
  const char* GetURL() override { return ""; }
  MeshvanePluginType GetType() override { return _kind.type; }

 private:
  const PluginKind& _kind;
};

class TestFactory final : public IMeshvanePluginFactory {
 public:
  const char* GetName() override { return kFactoryName.c_str(); }
  const char* GetDisplayName() override { return kFactoryName.c_str(); }
  const char* GetTypeName() override { return "Factory"; }
  const char* GetDescription() override { return "A factory of the loader tests."; }
  int32_t GetPluginSDKVersion() override { return TEST_PLUGIN_SDK; }
  const char* GetVersion() override { return "1.0"; }
  const char* GetLegalText() override { return ""; }
  const char* GetVendor() override { return "tests"; }
  const char* GetURL() override { return ""; }
  MeshvanePluginType GetType() override { return MeshvanePluginType::Factory; }

  IMeshvanePlugin* AllocPlugin(const char* name, MeshvanePluginType type) override {
    const PluginKind* kind = FindKind(name, type);
    return kind ? new TestPlugin(*kind) : nullptr;
  }
  bool DeallocPlugin(IMeshvanePlugin* plugin) override {
    if (plugin == nullptr || FindKind(plugin->GetName(), plugin->GetType()) == nullptr) return false;
    delete plugin;
    return true;
  }
  uint32_t GetPluginCount(MeshvanePluginType type) override {
    uint32_t count = 0;
    for (const PluginKind& kind : kKinds) count += kind.type == type ? 1 : 0;
    return count;
  }
  bool HasPlugin(const char* name, MeshvanePluginType type) override { return FindKind(name, type) != nullptr; }
  size_t GetPluginName(MeshvanePluginType type, uint32_t index, char* buffer, size_t bufferLength) override {
    for (const PluginKind& kind : kKinds) {
      if (kind.type != type) continue;
      if (index-- != 0) continue;
      if (buffer != nullptr && bufferLength > 0) {
        const size_t n = std::min(kind.name.size(), bufferLength - 1);
        memcpy(buffer, kind.name.data(), n);
        buffer[n] = '\0';
      }
      return kind.name.size();
    }
    return 0;
  }
};

TestFactory gFactory;

}  // namespace

// How many plugins of this library are alive, so tests can see that a plugin was destroyed.
TEST_EXPORT int MeshvaneTestPluginLiveCount() { return gLivePlugins; }

#ifndef TEST_NO_ENTRY_POINT
TEST_EXPORT int GetMeshvanePluginFactory(int version, IMeshvane*, IMeshvanePluginFactory** outFactory) {
  if (version != TEST_PLUGIN_SDK || outFactory == nullptr) return 0;
#ifdef TEST_NULL_FACTORY
  *outFactory = nullptr;
#else
  *outFactory = &gFactory;
#endif
  return 1;
}
#endif
