// The plugin operations of the main object: the factory registry, loading plugin libraries from a
// directory, and creating, counting and describing plugins by "factory/plugin" path.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Format.h"
#include "sdk/MeshvaneSDK.h"
#include "core/MessageLog.h"
#include "sdk/PluginSkipList.h"
#include "core/Utilities.h"
#include "core/platform/DynamicLibrary.h"

namespace Meshvane {
namespace {

constexpr const char* kPluginEntryPointName = "GetMeshvanePluginFactory";
constexpr const char* kPluginLibraryPattern = "*.so";
constexpr size_t kPluginNameBufferSize = 1024;

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool RejectNull(const void* argument, const char* operation, const char* what) {
  if (argument != nullptr) return false;
  LogError("%s: the %s is null.", operation, what);
  return true;
}

}  // namespace

bool MeshvaneSDK::RegisterPluginFactory(const PluginFactoryRecord& record) {
  IMeshvanePluginFactory* const factory = record.factory;
  if (factory == nullptr || factory->GetPluginSDKVersion() != MESHVANE_PLUGIN_SDK_API_VERSION) return false;
  if (_pluginFactories.count(record) != 0) return false;
  // Factories are found by name, so a nameless factory could never be reached.
  const char* name = factory->GetName();
  if (name == nullptr) return false;
  for (const PluginFactoryRecord& registered : _pluginFactories) {
    const char* registeredName = registered.factory->GetName();
    if (registeredName != nullptr && strcmp(registeredName, name) == 0) return false;
  }
  _pluginFactories.insert(record);
  return true;
}

bool MeshvaneSDK::UnregisterPluginFactory(const PluginFactoryRecord& record) {
  if (record.factory == nullptr || record.factory->GetPluginSDKVersion() != MESHVANE_PLUGIN_SDK_API_VERSION) {
    return false;
  }
  const auto it = _pluginFactories.find(record);
  if (it == _pluginFactories.end()) return false;
  // The registered record knows the library; the factory dies with it, so only its address is
  // used from here on.
  FreeDynamicLibrary(it->module);
  _pluginFactories.erase(it);
  return true;
}

bool MeshvaneSDK::AddPluginFactory(IMeshvanePluginFactory* factory) {
  if (RejectNull(factory, "AddPluginFactory", "factory")) return false;
  return RegisterPluginFactory(PluginFactoryRecord{factory, nullptr});
}

bool MeshvaneSDK::RemovePluginFactory(IMeshvanePluginFactory* factory) {
  if (RejectNull(factory, "RemovePluginFactory", "factory")) return false;
  const auto it = _pluginFactories.find(PluginFactoryRecord{factory, nullptr});
  if (it == _pluginFactories.end()) return false;
  const PluginFactoryRecord record = *it;
  return UnregisterPluginFactory(record);
}

uint32_t MeshvaneSDK::ScanPluginDirectory(const char* directory) {
  if (RejectNull(directory, "ScanPluginDirectory", "directory")) return 0;
  std::string path = AppendPathSeparator(NormalizePath(directory));
  const std::string marker = FormatString("%s**%s", kPathSeparator, kPathSeparator);
  const bool recursive = path.ends_with(marker);
  // Keep the separator that follows the directory's own name.
  if (recursive) path.resize(path.size() - (marker.size() - 1));

  SetLibrarySearchDirectory(path.c_str());
  std::vector<std::string> files;
  FindFilesMatching(files, kPluginLibraryPattern, recursive, path);

  uint32_t registered = 0;
  for (const std::string& file : files) {
    // Tested before loading: loading runs the library's initialisers, which a library that is
    // not a plugin must not get to run here.
    if (IsSkippedPluginLibrary(GetFileName(file).c_str())) continue;
    void* library = LoadDynamicLibrary(file.c_str());
    if (library == nullptr) {
      LogError("Failed to load \"%s\".", file.c_str());
      continue;
    }
    auto entryPoint =
        reinterpret_cast<GetMeshvanePluginFactoryFunction>(FindDynamicLibrarySymbol(library, kPluginEntryPointName));
    if (entryPoint == nullptr) {
      LogError("Failed to get Meshvane Plugin SDK API entry point from \"%s\".", file.c_str());
      FreeDynamicLibrary(library);
      continue;
    }
    IMeshvanePluginFactory* factory = nullptr;
    if (entryPoint(MESHVANE_PLUGIN_SDK_API_VERSION, this, &factory) != 1) {
      LogError("Invalid Meshvane Plugin SDK API version for \"%s\", required version \"%i\".", file.c_str(),
               MESHVANE_PLUGIN_SDK_API_VERSION);
      FreeDynamicLibrary(library);
      continue;
    }
    if (!RegisterPluginFactory(PluginFactoryRecord{factory, library})) {
      LogError("Failed to register plugin factory for \"%s\".", file.c_str());
      FreeDynamicLibrary(library);
      continue;
    }
    ++registered;
  }
  RestoreLibrarySearchDirectory();
  return registered;
}

bool MeshvaneSDK::AllocPlugin(const char* path, MeshvanePluginType type, IMeshvanePlugin** outPlugin) {
  if (RejectNull(path, "AllocPlugin", "plugin path") || RejectNull(outPlugin, "AllocPlugin", "out pointer")) {
    return false;
  }
  const std::vector<std::string> parts = SplitString(path, kPathSeparator);
  if (parts.size() != 2) return false;
  for (const PluginFactoryRecord& record : _pluginFactories) {
    if (parts[0] != TextOrEmpty(record.factory->GetName())) continue;
    if (IMeshvanePlugin* plugin = record.factory->AllocPlugin(parts[1].c_str(), type)) {
      *outPlugin = plugin;
      return true;
    }
  }
  return false;
}

bool MeshvaneSDK::DeallocPlugin(IMeshvanePlugin* plugin) {
  if (RejectNull(plugin, "DeallocPlugin", "plugin")) return false;
  const char* name = plugin->GetName();
  const MeshvanePluginType type = plugin->GetType();
  for (const PluginFactoryRecord& record : _pluginFactories) {
    if (record.factory->HasPlugin(name, type) && record.factory->DeallocPlugin(plugin)) return true;
  }
  return false;
}

uint32_t MeshvaneSDK::GetPluginCount(MeshvanePluginType type) {
  uint32_t count = 0;
  for (const PluginFactoryRecord& record : _pluginFactories) count += record.factory->GetPluginCount(type);
  return count;
}

bool MeshvaneSDK::HasPlugin(const char* path, MeshvanePluginType type) {
  if (RejectNull(path, "HasPlugin", "plugin path")) return false;
  const std::vector<std::string> parts = SplitString(path, kPathSeparator);
  if (parts.size() != 2) return false;
  for (const PluginFactoryRecord& record : _pluginFactories) {
    if (parts[0] == TextOrEmpty(record.factory->GetName()) && record.factory->HasPlugin(parts[1].c_str(), type)) {
      return true;
    }
  }
  return false;
}

size_t MeshvaneSDK::GetPluginInfo(PluginInfoType infoType, MeshvanePluginType pluginType, uint32_t index,
                                  char* buffer, size_t bufferLength) {
  IMeshvanePluginFactory* factory = nullptr;
  char pluginName[kPluginNameBufferSize] = {};
  uint32_t skipped = 0;
  for (const PluginFactoryRecord& record : _pluginFactories) {
    const uint32_t count = record.factory->GetPluginCount(pluginType);
    if (index - skipped < count) {
      if (record.factory->GetPluginName(pluginType, index - skipped, pluginName, kPluginNameBufferSize) != 0) {
        factory = record.factory;
        break;
      }
      // A factory that cannot name a plugin it counted is passed over without counting it.
      continue;
    }
    skipped += count;
  }
  if (factory == nullptr) return 0;
  // A foreign factory may fill the whole buffer without a terminator.
  pluginName[kPluginNameBufferSize - 1] = '\0';

  std::string text;
  switch (infoType) {
    case PluginInfoType::Name: text = pluginName; break;
    case PluginInfoType::Path: text = FormatString("%s/%s", factory->GetName(), pluginName); break;
    case PluginInfoType::TypeName:
    case PluginInfoType::Description:
    case PluginInfoType::SDKVersion:
      // Only a plugin object can answer these; a factory that makes none for a name it listed
      // gives an empty text.
      if (IMeshvanePlugin* plugin = factory->AllocPlugin(pluginName, pluginType)) {
        if (infoType == PluginInfoType::TypeName) text = FormatString("%s", plugin->GetTypeName());
        else if (infoType == PluginInfoType::Description) text = FormatString("%s", plugin->GetDescription());
        else text = FormatString("%i", plugin->GetPluginSDKVersion());
        factory->DeallocPlugin(plugin);
      }
      break;
    default: text = "Undefined"; break;
  }

  if (buffer == nullptr) return text.size();
  // strncpy semantics: zero-padded up to the limit, and no terminator when the text fills it.
  const size_t copied = std::min(bufferLength, text.size());
  memcpy(buffer, text.data(), copied);
  memset(buffer + copied, 0, bufferLength - copied);
  return copied;
}

}  // namespace Meshvane
