// The main object behind IMeshvane: allocates every object the host uses and owns the
// sub-interfaces (threading, linear algebra) and the plugin registry.
#pragma once

#include "Meshvane.h"
#include "core/LinearAlgebra.h"
#include "core/Parallel.h"
#include "sdk/PluginRegistry.h"
#include "material/NativeFormatPlugins.h"

namespace Meshvane {

// Counts the terminating zero, so snprintf keeps at most 1023 characters of the version text.
constexpr size_t kVersionStringBufferSize = 1024;

// Must be created with new, as GetMeshvane does, because Release deletes the object itself. It
// keeps no list of what its Alloc methods returned, so releasing it frees none of those objects;
// the host passes each one to its matching Dealloc method.
class MeshvaneSDK : public IMeshvane {
 public:
  MeshvaneSDK();
  ~MeshvaneSDK() override;
  // A copy's registry would still point at the built-in factory inside the source object and
  // dangle once that object is gone.
  MeshvaneSDK(const MeshvaneSDK&) = delete;
  MeshvaneSDK& operator=(const MeshvaneSDK&) = delete;

  int32_t GetVersion() override;
  const char* GetVersionString() override;

  IMeshvaneMesh* AllocMesh() override;
  IMeshvaneMesh* LoadSerializedMesh(const char* path, uint32_t meshIndex) override;
  void DeallocMesh(IMeshvaneMesh* mesh) override;
  IMeshvaneSkeleton* AllocSkeleton() override;
  void DeallocSkeleton(IMeshvaneSkeleton* skeleton) override;

  IOptimizeOperation* AllocOptimizeOperation() override;
  void DeallocOptimizeOperation(IOptimizeOperation* operation) override;
  ISkeletonOptimizeOperation* AllocSkeletonOptimizeOperation() override;
  void DeallocSkeletonOptimizeOperation(ISkeletonOptimizeOperation* operation) override;
  IMeshMergeOperation2* AllocMeshMergeOperation() override;
  void DeallocMeshMergeOperation(IMeshMergeOperation2* operation) override;
  IRemeshingOperation* AllocRemeshingOperation() override;
  void DeallocRemeshingOperation(IRemeshingOperation* operation) override;
  IImposterizeOperation* AllocImposterizeOperation() override;
  void DeallocImposterizeOperation(IImposterizeOperation* operation) override;
  IBakeOperation* AllocBakeOperation() override;
  void DeallocBakeOperation(IBakeOperation* operation) override;
  IUnwrapOperation* AllocUnwrapOperation() override;
  void DeallocUnwrapOperation(IUnwrapOperation* operation) override;
  IUVPackOperation* AllocUVPackOperation() override;
  void DeallocUVPackOperation(IUVPackOperation* operation) override;
  IOcclusionCullOperation* AllocOcclusionCullOperation() override;
  void DeallocOcclusionCullOperation(IOcclusionCullOperation* operation) override;
  IMeshToolKitOperation* AllocMeshToolKitOperation() override;
  void DeallocMeshToolKitOperation(IMeshToolKitOperation* operation) override;

  IMeshvaneMaterialData* AllocMaterialData() override;
  IMeshvaneMaterialData* LoadSerializedMaterialData(const char* path) override;
  void DeallocMaterialData(IMeshvaneMaterialData* materialData) override;

  void SetOptimizerDebugHook(IOptimizerDebugHook* hook) override;
  IOptimizerDebugHook* GetOptimizerDebugHook() override;

  // Ends the object's life; neither it nor the sub-interfaces obtained from it may be used
  // afterwards.
  void Release() override;

  void SetLogOutputEnabled(bool enabled) override;
  size_t GetLog(char* buffer, size_t bufferLength, size_t* outRequiredLength) override;
  void ClearLog() override;
  FILE* GetOutputStream(uintptr_t selector) override;
  bool SetOutputStream(FILE* stream, uintptr_t selector) override;

  OptimizeResult OptimizeMesh(const IMeshvaneMesh* input, IMeshvaneMesh* output, OptimizeSettings settings) override;
  IMeshvaneMesh* AllocSampleMesh() override;
  uintptr_t PassThrough(uintptr_t value) override;

  bool AddPluginFactory(IMeshvanePluginFactory* factory) override;
  bool RemovePluginFactory(IMeshvanePluginFactory* factory) override;
  uint32_t ScanPluginDirectory(const char* directory) override;
  bool AllocPlugin(const char* path, MeshvanePluginType type, IMeshvanePlugin** outPlugin) override;
  bool DeallocPlugin(IMeshvanePlugin* plugin) override;
  uint32_t GetPluginCount(MeshvanePluginType type) override;
  bool HasPlugin(const char* path, MeshvanePluginType type) override;
  size_t GetPluginInfo(PluginInfoType infoType, MeshvanePluginType pluginType, uint32_t index, char* buffer,
                       size_t bufferLength) override;

  // Both getters return the address of a member, so the host must not delete the result.
  IMeshvaneThreading* GetThreadingInterface() override;
  IMeshvaneLinearAlgebra* GetLinearAlgebraInterface() override;

  // The constructor calls this, and virtual dispatch there stops at this class: an override in a
  // derived class does not see the built-in factory being registered.
  virtual bool RegisterPluginFactory(const PluginFactoryRecord& record);
  virtual bool UnregisterPluginFactory(const PluginFactoryRecord& record);

 private:
  // Declared first, so it is destroyed after the registry that holds its address. It is also
  // constructed first, receiving the main object's pointer while the members below do not exist
  // yet, so its constructor must not reach them through it.
  MeshvaneSerialMeshFileFormatFactory _nativeFormatFactory;
  // Not owned: the destructor leaves it alone, so the host manages the hook's lifetime. Null until
  // one is set.
  IOptimizerDebugHook* _optimizerDebugHook = nullptr;
  MeshvaneThreading _threading;
  MeshvaneLinearAlgebra _linearAlgebra;
  // Keyed by factory address alone: a second record for the same factory counts as a duplicate
  // even when its module differs, and the set keeps the first one.
  PluginRegistry _pluginFactories;
};

}  // namespace Meshvane
