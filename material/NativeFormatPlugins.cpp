/*
 * Creates and releases the import and export plugins of the native mesh format and decides which
 * paths they accept. The factory answers questions about names and kinds from one lookup, so
 * allocation, release, counting and listing agree on one plugin per supported kind. Both plugins
 * leave the path test to one function, which compares the extension with that of a shared format
 * description. A plugin obtained from the factory goes back to it for deletion, while the format
 * description is never handed over.
 */
#include "material/NativeFormatPlugins.h"

#include <cstring>
#include <string>

#include "core/Utilities.h"

namespace Meshvane {

const NativeFormatPluginIdentity kNativeFormatFactoryIdentity = {
    "MeshvaneSerialMeshFileFormatFactory", "Factory",
    "Factory that creates the file import- and export plugins for the native Meshvane mesh file format.",
    MeshvanePluginType::Factory};
// The first text is the key that allocation and release compare exactly, so renaming it breaks
// callers that ask by name.
const NativeFormatPluginIdentity kNativeMeshImportIdentity = {
    "MeshvaneMeshImport", "File Import", "Provides file import in the native Meshvane mesh format.",
    MeshvanePluginType::FileImport};
const NativeFormatPluginIdentity kNativeMeshExportIdentity = {
    "MeshvaneMeshExport", "File Export", "Provides file Export in the native Meshvane mesh format.",
    MeshvanePluginType::FileExport};

// The date and time are those of compiling this file, so the text differs from build to build.
const char kNativeFormatPluginVersion[] = "1.0 (build " __DATE__ " " __TIME__ " RELEASE)";
const char kNativeFormatPluginLegalText[] = "Copyright (c) the Meshvane developers. Distributed with the Meshvane library.";
const char kNativeFormatPluginVendor[] = "Meshvane";
const char kNativeFormatPluginURL[] = "https://meshvane.example/";

namespace {

// The name of the plugin of a kind, or null for a kind the factory does not make.
const char* PluginNameFor(MeshvanePluginType type) {
  switch (type) {
    case MeshvanePluginType::FileImport: return kNativeMeshImportIdentity.Name;
    case MeshvanePluginType::FileExport: return kNativeMeshExportIdentity.Name;
    default: return nullptr;
  }
}

bool IsOwnPlugin(const char* name, MeshvanePluginType type) {
  const char* expected = PluginNameFor(type);
  // Name and kind must belong together: the import name with the export kind is refused. The null
  // tests must come before strcmp.
  return name != nullptr && expected != nullptr && strcmp(name, expected) == 0;
}

}  // namespace

IMeshvanePlugin* MeshvaneSerialMeshFileFormatFactory::AllocPlugin(const char* name, MeshvanePluginType type) {
  if (!IsOwnPlugin(name, type)) return nullptr;
  if (type == MeshvanePluginType::FileImport) return new MeshvaneMeshImport(GetHost());
  // Only the export kind is left here. A further kind added to PluginNameFor needs its own branch
  // above, or it would get an export plugin.
  return new MeshvaneMeshExport(GetHost());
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
  // With one plugin per kind, 0 is the only valid index.
  if (name == nullptr || index != 0) return 0;
  const size_t length = strlen(name);
  // Truncates with a terminating zero; the full length is returned either way.
  if (buffer != nullptr && bufferLength > 0) {
    // One byte is kept for the terminator. For "MeshvaneMeshImport" (18 characters) and a buffer
    // of 8, 7 characters and the zero are stored and 18 is returned, which tells the caller that
    // the name was cut.
    const size_t n = length < bufferLength - 1 ? length : bufferLength - 1;
    memcpy(buffer, name, n);
    buffer[n] = '\0';
  }
  return length;
}

SerialMeshFileFormatDescription& SerialMeshFileFormatDescription::Instance() {
  // Created on the first call and shared from then on; callers get its address and must not delete
  // it.
  static SerialMeshFileFormatDescription description;
  return description;
}

const char* SerialMeshFileFormatDescription::GetName() { return "Meshvane Mesh"; }
const char* SerialMeshFileFormatDescription::GetExtension() { return ".mvme"; }
const char* SerialMeshFileFormatDescription::GetDescription() {
  return "The native mesh and material format of Meshvane.";
}
bool SerialMeshFileFormatDescription::IsModeSupported(uint32_t mode) { return mode == 0 || mode == 1; }

bool IsNativeFormatPath(const char* path) {
  return path != nullptr && GetExtension(path) == SerialMeshFileFormatDescription::Instance().GetExtension();
}

bool MeshvaneMeshImport::CanImport(const char* path, IMeshvaneFileFormatDescription** description) {
  if (!IsNativeFormatPath(path)) return false;
  // Written on success only, so a caller's variable keeps its value when the path is refused.
  if (description != nullptr) *description = &SerialMeshFileFormatDescription::Instance();
  return true;
}

bool MeshvaneMeshExport::CanExport(const char* path) { return IsNativeFormatPath(path); }

IMeshvaneFileFormatDescription* MeshvaneMeshExport::GetFileFormatForPath(const char* path) {
  return IsNativeFormatPath(path) ? &SerialMeshFileFormatDescription::Instance() : nullptr;
}

}  // namespace Meshvane
