/*
 * Implements the main object as a thin layer over the rest of the library. Each Alloc method
 * returns a new concrete object through its interface, and the matching Dealloc method deletes it;
 * operations also receive a pointer to this object. Serialized meshes and materials go through a
 * reader that lives only for the call, and logging calls are forwarded to free functions. The
 * constructor puts the built-in format factory into the plugin registry, and the destructor
 * empties that registry.
 */
#include "sdk/MeshvaneSDK.h"

#include <algorithm>
#include <cstring>

#include "bake/BakeOperation.h"
#include "core/MessageLog.h"
#include "material/MeshvaneMaterialData.h"
#include "material/NativeFormat.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/SkeletonOptimizeOperation.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/MeshvaneSkeleton.h"
#include "mesh/SampleShape.h"
#include "meshops/MeshToolKitOperation.h"
#include "remesh/RemeshingOperation.h"
#include "scene/ImposterizeOperation.h"
#include "scene/MeshMergeOperation.h"
#include "scene/OcclusionCullOperation.h"
#include "uv/UVPackOperation.h"
#include "uv/UnwrapOperation.h"

namespace Meshvane {
namespace {

// Lies outside any object, so the pointer GetVersionString returns stays usable after the main
// object is released. All main objects share it.
char gVersionString[kVersionStringBufferSize];

}  // namespace

// The registered address is that of a member, so no library handle goes with it (null module).
// Registration runs in the body, when the registry member is already constructed.
MeshvaneSDK::MeshvaneSDK() : _nativeFormatFactory(this) {
  // Cannot fail on an empty registry: every main object starts with the built-in factory.
  RegisterPluginFactory(PluginFactoryRecord{&_nativeFormatFactory, nullptr});
}

// Clearing drops only the records: they hold raw pointers, so neither a factory nor a library
// handle is freed by it.
MeshvaneSDK::~MeshvaneSDK() {
  // Libraries loaded by ScanPluginDirectory stay loaded: factories from them may still be in use.
  _pluginFactories.clear();
}

int32_t MeshvaneSDK::GetVersion() { return MESHVANE_API_VERSION; }

const char* MeshvaneSDK::GetVersionString() {
  // Every call rewrites the same buffer with the same text, so pointers from earlier calls still
  // read correctly afterwards.
  snprintf(gVersionString, kVersionStringBufferSize, "Meshvane SDK 2020 v%s %s", "4.2",
           "(build Jul 13 2020 20:59:26 RELEASE)");
  return gVersionString;
}

IMeshvaneMesh* MeshvaneSDK::AllocMesh() {
  MeshvaneMesh* mesh = new MeshvaneMesh();
  // Clear runs before the mesh is handed out, so callers, AllocSampleMesh among them, start from
  // the cleared state.
  mesh->Clear();
  return mesh;
}
IMeshvaneMesh* MeshvaneSDK::LoadSerializedMesh(const char* path, uint32_t meshIndex) {
  SerialMeshFileFormat format;
  // The reader's result is returned unchecked, so a failed read reaches the caller just as the
  // reader reports it.
  return format.ReadMesh(path, meshIndex);
}
// As in the other Dealloc methods, null is accepted, since deleting a null pointer does nothing.
void MeshvaneSDK::DeallocMesh(IMeshvaneMesh* mesh) { delete mesh; }
IMeshvaneSkeleton* MeshvaneSDK::AllocSkeleton() { return new MeshvaneSkeleton(); }
void MeshvaneSDK::DeallocSkeleton(IMeshvaneSkeleton* skeleton) { delete skeleton; }

IOptimizeOperation* MeshvaneSDK::AllocOptimizeOperation() { return new OptimizeOperation(this); }
void MeshvaneSDK::DeallocOptimizeOperation(IOptimizeOperation* operation) { delete operation; }
ISkeletonOptimizeOperation* MeshvaneSDK::AllocSkeletonOptimizeOperation() {
  return new SkeletonOptimizeOperation(this);
}
void MeshvaneSDK::DeallocSkeletonOptimizeOperation(ISkeletonOptimizeOperation* operation) { delete operation; }
IMeshMergeOperation2* MeshvaneSDK::AllocMeshMergeOperation() { return new MeshMergeOperation(this); }
void MeshvaneSDK::DeallocMeshMergeOperation(IMeshMergeOperation2* operation) { delete operation; }
IRemeshingOperation* MeshvaneSDK::AllocRemeshingOperation() { return new RemeshingOperation(this); }
void MeshvaneSDK::DeallocRemeshingOperation(IRemeshingOperation* operation) { delete operation; }
IImposterizeOperation* MeshvaneSDK::AllocImposterizeOperation() { return new ImposterizeOperation(this); }
void MeshvaneSDK::DeallocImposterizeOperation(IImposterizeOperation* operation) { delete operation; }
IBakeOperation* MeshvaneSDK::AllocBakeOperation() { return new BakeOperation(this); }
void MeshvaneSDK::DeallocBakeOperation(IBakeOperation* operation) { delete operation; }
IUnwrapOperation* MeshvaneSDK::AllocUnwrapOperation() { return new UnwrapOperation(this); }
void MeshvaneSDK::DeallocUnwrapOperation(IUnwrapOperation* operation) { delete operation; }
IUVPackOperation* MeshvaneSDK::AllocUVPackOperation() { return new UVPackOperation(this); }
void MeshvaneSDK::DeallocUVPackOperation(IUVPackOperation* operation) { delete operation; }
IOcclusionCullOperation* MeshvaneSDK::AllocOcclusionCullOperation() { return new OcclusionCullOperation(this); }
void MeshvaneSDK::DeallocOcclusionCullOperation(IOcclusionCullOperation* operation) { delete operation; }
IMeshToolKitOperation* MeshvaneSDK::AllocMeshToolKitOperation() { return new MeshToolKitOperation(this); }
void MeshvaneSDK::DeallocMeshToolKitOperation(IMeshToolKitOperation* operation) { delete operation; }

IMeshvaneMaterialData* MeshvaneSDK::AllocMaterialData() { return new MeshvaneMaterialData(); }
IMeshvaneMaterialData* MeshvaneSDK::LoadSerializedMaterialData(const char* path) {
  SerialMeshFileFormat format;
  return format.ReadMaterialData(path);
}
void MeshvaneSDK::DeallocMaterialData(IMeshvaneMaterialData* materialData) { delete materialData; }

void MeshvaneSDK::SetOptimizerDebugHook(IOptimizerDebugHook* hook) { _optimizerDebugHook = hook; }
IOptimizerDebugHook* MeshvaneSDK::GetOptimizerDebugHook() { return _optimizerDebugHook; }

void MeshvaneSDK::Release() { delete this; }

void MeshvaneSDK::SetLogOutputEnabled(bool enabled) { SetLogEchoEnabled(enabled); }

size_t MeshvaneSDK::GetLog(char* buffer, size_t bufferLength, size_t* outRequiredLength) {
  // Set before the buffer is checked, so a caller can pass a null buffer to learn the length, then
  // call again with storage.
  if (outRequiredLength) *outRequiredLength = GetLogRequiredLength();
  if (buffer == nullptr || bufferLength == 0) return 0;
  const std::string text = JoinLogLines();
  const size_t n = std::min(bufferLength, text.size());
  memcpy(buffer, text.data(), n);
  // Overwrites the last copied byte when the text does not fit. With 10 characters and a 4-byte
  // buffer, 4 bytes are copied, the terminator replaces the fourth, and 4 is returned although 3
  // characters remain. With 11 bytes all 10 stay and 10 is returned.
  buffer[std::min(bufferLength - 1, text.size())] = '\0';
  return n;
}

void MeshvaneSDK::ClearLog() { ClearLogLines(); }
FILE* MeshvaneSDK::GetOutputStream(uintptr_t selector) { return GetLogOutputStream(selector); }
bool MeshvaneSDK::SetOutputStream(FILE* stream, uintptr_t selector) { return SetLogOutputStream(stream, selector); }

OptimizeResult MeshvaneSDK::OptimizeMesh(const IMeshvaneMesh* input, IMeshvaneMesh* output, OptimizeSettings settings) {
  // The operation lives on the stack for this one call, so the caller has nothing to deallocate
  // but its own meshes.
  OptimizeOperation operation(this);
  return operation.Execute(input, output, settings);
}

IMeshvaneMesh* MeshvaneSDK::AllocSampleMesh() {
  IMeshvaneMesh* mesh = AllocMesh();
  // Filling needs the concrete class, hence the cast from the interface that AllocMesh returns.
  // The caller owns the result and gives it back through DeallocMesh.
  FillWithSampleShape(*MeshvaneMesh::Cast(mesh));
  if (!mesh->IsValid()) RaiseFatalError(0, "%s", "mesh->IsValid()");
  return mesh;
}

uintptr_t MeshvaneSDK::PassThrough(uintptr_t value) { return value; }

// The plugin operations are in core/Plugins.cpp.

IMeshvaneThreading* MeshvaneSDK::GetThreadingInterface() { return &_threading; }
IMeshvaneLinearAlgebra* MeshvaneSDK::GetLinearAlgebraInterface() { return &_linearAlgebra; }

}  // namespace Meshvane
