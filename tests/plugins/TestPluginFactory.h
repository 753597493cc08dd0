// A plugin factory for tests, built into the test plugin libraries and used by host tests as a
// factory the host owns. It makes the plugins it is given and counts how many are alive.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Meshvane.h"

namespace plugintest {

using Meshvane::IMeshvanePlugin;
using Meshvane::IMeshvanePluginFactory;
using Meshvane::MeshvanePluginType;

// A factory holds a list of name and type pairs, and the two fields together are the key for
// finding an entry. AllocPlugin copies the matching entry into a new plugin, and DeallocPlugin
// looks up the plugin's own name and type again before deleting it. Plugins made by a factory hold
// a pointer to its counter, so the factory must outlive them.
struct PluginKind {
  std::string name;
  MeshvanePluginType type;
};

// Every type other than FileExport, Factory included, reads as "File Import".
inline const char* TypeNameOf(MeshvanePluginType type) {
  return type == MeshvanePluginType::FileExport ? "File Export" : "File Import";
}

class TestPlugin final : public IMeshvanePlugin {
 public:
  // live, when given, counts the plugin while it exists.
  TestPlugin(PluginKind kind, int32_t sdkVersion, int* live = nullptr)
      : _kind(std::move(kind)), _sdkVersion(sdkVersion), _live(live) {
    if (_live) ++*_live;
  }
  ~TestPlugin() override {
    if (_live) --*_live;
  }
  const char* GetName() override { return _kind.name.c_str(); }
  const char* GetDisplayName() override { return _kind.name.c_str(); }
  const char* GetTypeName() override { return TypeNameOf(_kind.type); }
  const char* GetDescription() override { return "A plugin of the plugin tests."; }
  int32_t GetPluginSDKVersion() override { return _sdkVersion; }
  const char* GetVersion() override { return "1.0"; }
  const char* GetLegalText() override { return ""; }
  const char* GetVendor() override { return "tests"; }
  const char* GetURL() override { return ""; }
  MeshvanePluginType GetType() override { return _kind.type; }

 private:
  PluginKind _kind;
  int32_t _sdkVersion;
  // Borrowed, not owned; null for a plugin that nobody counts.
  int* _live;
};

class TestFactory final : public IMeshvanePluginFactory {
 public:
  TestFactory(std::string name, std::vector<PluginKind> kinds, int32_t sdkVersion = MESHVANE_PLUGIN_SDK_API_VERSION)
      : _name(std::move(name)), _kinds(std::move(kinds)), _sdkVersion(sdkVersion) {}

  const char* GetName() override { return _name.c_str(); }
  const char* GetDisplayName() override { return _name.c_str(); }
  const char* GetTypeName() override { return "Factory"; }
  const char* GetDescription() override { return "A factory of the plugin tests."; }
  int32_t GetPluginSDKVersion() override { return _sdkVersion; }
  const char* GetVersion() override { return "1.0"; }
  const char* GetLegalText() override { return ""; }
  const char* GetVendor() override { return "tests"; }
  const char* GetURL() override { return ""; }
  MeshvanePluginType GetType() override { return MeshvanePluginType::Factory; }

  // The caller holds the new plugin until DeallocPlugin; an unknown pair or a null name gives
  // nullptr and leaves the count alone.
  IMeshvanePlugin* AllocPlugin(const char* name, MeshvanePluginType type) override {
    const PluginKind* kind = Find(name, type);
    return kind ? new TestPlugin(*kind, _sdkVersion, &live) : nullptr;
  }
  bool DeallocPlugin(IMeshvanePlugin* plugin) override {
    // Refused plugins are not deleted and stay with the caller.
    if (plugin == nullptr || Find(plugin->GetName(), plugin->GetType()) == nullptr) return false;
    delete plugin;
    return true;
  }
  uint32_t GetPluginCount(MeshvanePluginType type) override {
    return uint32_t(std::count_if(_kinds.begin(), _kinds.end(), [type](const PluginKind& k) { return k.type == type; }));
  }
  bool HasPlugin(const char* name, MeshvanePluginType type) override { return Find(name, type) != nullptr; }
  size_t GetPluginName(MeshvanePluginType type, uint32_t index, char* buffer, size_t bufferLength) override {
    for (const PluginKind& kind : _kinds) {
      // The index counts only entries of the requested type, because the decrement is skipped when
      // the type differs. With types import, export, import, index 1 of FileImport passes the
      // first entry (1 becomes 0), ignores the export and stops at the third.
      if (kind.type != type || index-- != 0) continue;
      if (buffer != nullptr && bufferLength > 0) {
        // One byte is kept for the terminator: a six-letter name in a buffer of 4 copies 3
        // letters.
        const size_t n = std::min(kind.name.size(), bufferLength - 1);
        memcpy(buffer, kind.name.data(), n);
        buffer[n] = '\0';
      }
      // The full length even when the copy was cut or no buffer was given, so a caller can size
      // its buffer first.
      return kind.name.size();
    }
    return 0;
  }

  int live = 0;  // plugins made and not yet handed back

 private:
  const PluginKind* Find(const char* name, MeshvanePluginType type) const {
    // Comparing a std::string with a null pointer is undefined, so null must leave here.
    if (name == nullptr) return nullptr;
    for (const PluginKind& kind : _kinds) {
      if (kind.type == type && kind.name == name) return &kind;
    }
    return nullptr;
  }

  std::string _name;
  std::vector<PluginKind> _kinds;
  int32_t _sdkVersion;
};

}  // namespace plugintest
