// The library's own plugin factory and its import and export plugins for the native mesh format.
// The factory lives inside every main object and is registered there without a library module.
#pragma once

#include "Meshvane.h"

namespace Meshvane {

class MeshvaneMeshImport final : public IMeshvanePlugin {
 public:
  explicit MeshvaneMeshImport(IMeshvane* host) : _host(host) {}

  const char* GetName() override;
  const char* GetDisplayName() override;
  const char* GetTypeName() override;
  const char* GetDescription() override;
  int32_t GetPluginSDKVersion() override;
  const char* GetVersion() override;
  const char* GetLegalText() override;
  const char* GetVendor() override;
  const char* GetURL() override;
  MeshvanePluginType GetType() override;

  IMeshvane* GetHost() const { return _host; }

 private:
  IMeshvane* _host;
};

class MeshvaneMeshExport final : public IMeshvanePlugin {
 public:
  explicit MeshvaneMeshExport(IMeshvane* host) : _host(host) {}

  const char* GetName() override;
  const char* GetDisplayName() override;
  const char* GetTypeName() override;
  const char* GetDescription() override;
  int32_t GetPluginSDKVersion() override;
  const char* GetVersion() override;
  const char* GetLegalText() override;
  const char* GetVendor() override;
  const char* GetURL() override;
  MeshvanePluginType GetType() override;

  IMeshvane* GetHost() const { return _host; }

 private:
  IMeshvane* _host;
};

class MeshvaneSerialMeshFileFormatFactory final : public IMeshvanePluginFactory {
 public:
  explicit MeshvaneSerialMeshFileFormatFactory(IMeshvane* host) : _host(host) {}
  MeshvaneSerialMeshFileFormatFactory(const MeshvaneSerialMeshFileFormatFactory&) = delete;
  MeshvaneSerialMeshFileFormatFactory& operator=(const MeshvaneSerialMeshFileFormatFactory&) = delete;

  const char* GetName() override;
  const char* GetDisplayName() override;
  const char* GetTypeName() override;
  const char* GetDescription() override;
  int32_t GetPluginSDKVersion() override;
  const char* GetVersion() override;
  const char* GetLegalText() override;
  const char* GetVendor() override;
  const char* GetURL() override;
  MeshvanePluginType GetType() override;

  IMeshvanePlugin* AllocPlugin(const char* name, MeshvanePluginType type) override;
  bool DeallocPlugin(IMeshvanePlugin* plugin) override;
  uint32_t GetPluginCount(MeshvanePluginType type) override;
  bool HasPlugin(const char* name, MeshvanePluginType type) override;
  size_t GetPluginName(MeshvanePluginType type, uint32_t index, char* buffer, size_t bufferLength) override;

  IMeshvane* GetHost() const { return _host; }

 private:
  IMeshvane* _host;
};

}  // namespace Meshvane
