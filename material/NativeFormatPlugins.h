// The library's own plugin factory and its import and export plugins for the native mesh format.
// The factory lives inside every main object and is registered there without a library module.
#pragma once

#include "Meshvane.h"

namespace Meshvane {

// What one of the three native-format objects says about itself.
struct NativeFormatPluginIdentity {
  const char* Name;  // also the display name
  const char* TypeName;
  const char* Description;
  MeshvanePluginType Type;
};

extern const NativeFormatPluginIdentity kNativeFormatFactoryIdentity;
extern const NativeFormatPluginIdentity kNativeMeshImportIdentity;
extern const NativeFormatPluginIdentity kNativeMeshExportIdentity;

// One version, legal line, vendor and address for all three.
extern const char kNativeFormatPluginVersion[];
extern const char kNativeFormatPluginLegalText[];
extern const char kNativeFormatPluginVendor[];
extern const char kNativeFormatPluginURL[];

// The plugin answers shared by the factory and its plugins. Their only datum is the host.
template <class PluginInterface, const NativeFormatPluginIdentity& Identity>
class NativeFormatPlugin : public PluginInterface {
 public:
  explicit NativeFormatPlugin(IMeshvane* host) : _host(host) {}

  const char* GetName() override { return Identity.Name; }
  const char* GetDisplayName() override { return Identity.Name; }
  const char* GetTypeName() override { return Identity.TypeName; }
  const char* GetDescription() override { return Identity.Description; }
  int32_t GetPluginSDKVersion() override { return MESHVANE_PLUGIN_SDK_API_VERSION; }
  const char* GetVersion() override { return kNativeFormatPluginVersion; }
  const char* GetLegalText() override { return kNativeFormatPluginLegalText; }
  const char* GetVendor() override { return kNativeFormatPluginVendor; }
  const char* GetURL() override { return kNativeFormatPluginURL; }
  MeshvanePluginType GetType() override { return Identity.Type; }

  IMeshvane* GetHost() const { return _host; }

 private:
  IMeshvane* _host;
};

class MeshvaneMeshImport final : public NativeFormatPlugin<IMeshvanePlugin, kNativeMeshImportIdentity> {
 public:
  using NativeFormatPlugin::NativeFormatPlugin;
};

class MeshvaneMeshExport final : public NativeFormatPlugin<IMeshvanePlugin, kNativeMeshExportIdentity> {
 public:
  using NativeFormatPlugin::NativeFormatPlugin;
};

class MeshvaneSerialMeshFileFormatFactory final
    : public NativeFormatPlugin<IMeshvanePluginFactory, kNativeFormatFactoryIdentity> {
 public:
  using NativeFormatPlugin::NativeFormatPlugin;
  MeshvaneSerialMeshFileFormatFactory(const MeshvaneSerialMeshFileFormatFactory&) = delete;
  MeshvaneSerialMeshFileFormatFactory& operator=(const MeshvaneSerialMeshFileFormatFactory&) = delete;

  IMeshvanePlugin* AllocPlugin(const char* name, MeshvanePluginType type) override;
  bool DeallocPlugin(IMeshvanePlugin* plugin) override;
  uint32_t GetPluginCount(MeshvanePluginType type) override;
  bool HasPlugin(const char* name, MeshvanePluginType type) override;
  size_t GetPluginName(MeshvanePluginType type, uint32_t index, char* buffer, size_t bufferLength) override;
};

}  // namespace Meshvane
