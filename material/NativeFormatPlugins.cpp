#include "material/NativeFormatPlugins.h"

#include <cstring>

namespace Meshvane {
namespace {

constexpr const char* kFactoryName = "MeshvaneSerialMeshFileFormatFactory";
constexpr const char* kImportName = "MeshvaneMeshImport";
constexpr const char* kExportName = "MeshvaneMeshExport";

// All three objects share one version, legal line, vendor and address.
constexpr const char* kPluginVersion = "1.0 (build " __DATE__ " " __TIME__ " RELEASE)";
constexpr const char* kLegalText = "Copyright (c) the Meshvane developers. Distributed with the Meshvane library.";
constexpr const char* kVendor = "Meshvane";
constexpr const char* kURL = "https://meshvane.example/";

// The plugin that answers to a name and kind, or null. Both names are 18 bytes long.
const char* PluginNameFor(MeshvanePluginType type) {
  switch (type) {
    case MeshvanePluginType::FileImport: return kImportName;
    case MeshvanePluginType::FileExport: return kExportName;
    default: return nullptr;
  }
}

bool IsOwnPlugin(const char* name, MeshvanePluginType type) {
  const char* expected = PluginNameFor(type);
  return name != nullptr && expected != nullptr && strcmp(name, expected) == 0;
}

}  // namespace

const char* MeshvaneMeshImport::GetName() { return kImportName; }
const char* MeshvaneMeshImport::GetDisplayName() { return kImportName; }
const char* MeshvaneMeshImport::GetTypeName() { return "File Import"; }
const char* MeshvaneMeshImport::GetDescription() { return "Provides file import in the native Meshvane mesh format."; }
int32_t MeshvaneMeshImport::GetPluginSDKVersion() { return MESHVANE_PLUGIN_SDK_API_VERSION; }
const char* MeshvaneMeshImport::GetVersion() { return kPluginVersion; }
const char* MeshvaneMeshImport::GetLegalText() { return kLegalText; }
const char* MeshvaneMeshImport::GetVendor() { return kVendor; }
const char* MeshvaneMeshImport::GetURL() { return kURL; }
MeshvanePluginType MeshvaneMeshImport::GetType() { return MeshvanePluginType::FileImport; }

const char* MeshvaneMeshExport::GetName() { return kExportName; }
const char* MeshvaneMeshExport::GetDisplayName() { return kExportName; }
const char* MeshvaneMeshExport::GetTypeName() { return "File Export"; }
const char* MeshvaneMeshExport::GetDescription() { return "Provides file Export in the native Meshvane mesh format."; }
int32_t MeshvaneMeshExport::GetPluginSDKVersion() { return MESHVANE_PLUGIN_SDK_API_VERSION; }
const char* MeshvaneMeshExport::GetVersion() { return kPluginVersion; }
const char* MeshvaneMeshExport::GetLegalText() { return kLegalText; }
const char* MeshvaneMeshExport::GetVendor() { return kVendor; }
const char* MeshvaneMeshExport::GetURL() { return kURL; }
MeshvanePluginType MeshvaneMeshExport::GetType() { return MeshvanePluginType::FileExport; }

const char* MeshvaneSerialMeshFileFormatFactory::GetName() { return kFactoryName; }
const char* MeshvaneSerialMeshFileFormatFactory::GetDisplayName() { return kFactoryName; }
const char* MeshvaneSerialMeshFileFormatFactory::GetTypeName() { return "Factory"; }
const char* MeshvaneSerialMeshFileFormatFactory::GetDescription() {
  return "Factory that creates the file import- and export plugins for the native Meshvane mesh file format.";
}
int32_t MeshvaneSerialMeshFileFormatFactory::GetPluginSDKVersion() { return MESHVANE_PLUGIN_SDK_API_VERSION; }
const char* MeshvaneSerialMeshFileFormatFactory::GetVersion() { return kPluginVersion; }
const char* MeshvaneSerialMeshFileFormatFactory::GetLegalText() { return kLegalText; }
const char* MeshvaneSerialMeshFileFormatFactory::GetVendor() { return kVendor; }
const char* MeshvaneSerialMeshFileFormatFactory::GetURL() { return kURL; }
MeshvanePluginType MeshvaneSerialMeshFileFormatFactory::GetType() { return MeshvanePluginType::Factory; }

IMeshvanePlugin* MeshvaneSerialMeshFileFormatFactory::AllocPlugin(const char* name, MeshvanePluginType type) {
  if (!IsOwnPlugin(name, type)) return nullptr;
  if (type == MeshvanePluginType::FileImport) return new MeshvaneMeshImport(_host);
  return new MeshvaneMeshExport(_host);
}

bool MeshvaneSerialMeshFileFormatFactory::DeallocPlugin(IMeshvanePlugin* plugin) {
  // Identified by what the plugin says it is, so a foreign plugin is never deleted here.
  if (plugin == nullptr || !IsOwnPlugin(plugin->GetName(), plugin->GetType())) return false;
  delete plugin;
  return true;
}

uint32_t MeshvaneSerialMeshFileFormatFactory::GetPluginCount(MeshvanePluginType type) {
  return PluginNameFor(type) != nullptr ? 1u : 0u;
}

bool MeshvaneSerialMeshFileFormatFactory::HasPlugin(const char* name, MeshvanePluginType type) {
  return IsOwnPlugin(name, type);
}

size_t MeshvaneSerialMeshFileFormatFactory::GetPluginName(MeshvanePluginType type, uint32_t index, char* buffer,
                                                          size_t bufferLength) {
  const char* name = PluginNameFor(type);
  if (name == nullptr || index != 0) return 0;
  const size_t length = strlen(name);
  // Truncates with a terminating zero; the full length is returned either way.
  if (buffer != nullptr && bufferLength > 0) {
    const size_t n = length < bufferLength - 1 ? length : bufferLength - 1;
    memcpy(buffer, name, n);
    buffer[n] = '\0';
  }
  return length;
}

}  // namespace Meshvane
