// The library's own plugin factory and its import and export plugins for the native mesh format.
// The factory lives inside every main object and is registered there without a library module.
#pragma once

#include <memory>

#include "Meshvane.h"
#include "material/NativeFormatReports.h"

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

// Meshes and material data the plugins allocate through their host, released through it on every
// path.
struct HostRelease {
  IMeshvane* Host;
  void operator()(IMeshvaneMaterialData* materialData) const { Host->DeallocMaterialData(materialData); }
  void operator()(IMeshvaneMesh* mesh) const { Host->DeallocMesh(mesh); }
};
using HostMaterialData = std::unique_ptr<IMeshvaneMaterialData, HostRelease>;
using HostMesh = std::unique_ptr<IMeshvaneMesh, HostRelease>;

// The native format's description: one object for the life of the library, shared by both plugins.
class SerialMeshFileFormatDescription final : public IMeshvaneFileFormatDescription {
 public:
  static SerialMeshFileFormatDescription& Instance();

  const char* GetName() override;
  const char* GetExtension() override;
  const char* GetDescription() override;
  bool IsModeSupported(uint32_t mode) override;
};

// True when the path's extension is ".mvme" exactly (byte for byte); false for a null path.
bool IsNativeFormatPath(const char* path);

// What the import and the export plugin share beside their identity: the operations of
// IMeshvaneFilePlugin (the four constant queries, the one format, the progress callback).
template <class FileInterface, const NativeFormatPluginIdentity& Identity>
class NativeFormatFilePlugin : public NativeFormatPlugin<FileInterface, Identity> {
 public:
  using NativeFormatPlugin<FileInterface, Identity>::NativeFormatPlugin;

  bool RequiresUserInterface() override { return false; }
  bool ReportsProgress() override { return true; }
  void SetProgressCallback(PluginProgressCallback callback) override { _progress = callback; }
  uint32_t GetFileFormatCount() override { return 1; }
  IMeshvaneFileFormatDescription* GetFileFormat(uint32_t index) override {
    return index == 0 ? &SerialMeshFileFormatDescription::Instance() : nullptr;
  }
  bool HandlesMeshes() override { return true; }
  bool HandlesMaterials() override { return true; }

 protected:
  // Runs one import or export, run(host, scene, progress), after the checks both make: a null
  // path or scene, and every exception, become a failure reported through report(path, cause).
  // A null progress callback becomes one that does nothing, and stays set.
  template <class Run>
  bool RunGuarded(const char* path, IMeshvanePluginScene* scene, void (*report)(const char*, const char*),
                  Run&& run) {
    if (_progress == nullptr) _progress = [](IMeshvanePlugin*, const char*, float) {};
    return NativeFormatDetail::Guarded<bool>(
        [&] {
          if (path == nullptr || scene == nullptr) {
            report(path, path == nullptr ? "no path given" : "no scene given");
            return false;
          }
          return run(*this->GetHost(), *scene, [this, path](float progress) { _progress(this, path, progress); });
        },
        [&](const char* cause) { report(path, cause); });
  }

 private:
  PluginProgressCallback _progress = nullptr;
};

class MeshvaneMeshImport final : public NativeFormatFilePlugin<IMeshvaneFileImportPlugin, kNativeMeshImportIdentity> {
 public:
  using NativeFormatFilePlugin::NativeFormatFilePlugin;

  bool CanImport(const char* path, IMeshvaneFileFormatDescription** description) override;
  bool Import(void* options, const char* path, IMeshvanePluginScene* scene) override;
};

class MeshvaneMeshExport final : public NativeFormatFilePlugin<IMeshvaneFileExportPlugin, kNativeMeshExportIdentity> {
 public:
  using NativeFormatFilePlugin::NativeFormatFilePlugin;

  bool CanExport(const char* path) override;
  IMeshvaneFileFormatDescription* GetFileFormatForPath(const char* path) override;
  bool Export(void* options, void* selection, const char* path, IMeshvanePluginScene* scene) override;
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
