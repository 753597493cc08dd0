// Meshvane: polygon mesh reduction, repair, unwrapping, baking and merging.
//
// This is the whole public interface. A host loads libMeshvane.so, looks up the one exported
// function GetMeshvane, calls it with MESHVANE_API_VERSION and receives IMeshvane, from which every
// other object is allocated and to which every object is handed back.
//
//   using GetMeshvaneFn = int (*)(int, Meshvane::IMeshvane**);
//   auto get = (GetMeshvaneFn)dlsym(dlopen("libMeshvane.so", RTLD_NOW), "GetMeshvane");
//   Meshvane::IMeshvane* sdk = nullptr;
//   if (get(MESHVANE_API_VERSION, &sdk)) { puts(sdk->GetVersionString()); sdk->Release(); }
//
// Objects are plain abstract interfaces; no exception crosses them for ordinary failures. Failures
// are reported through results (false, null, Success == false) and the message log.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#define MESHVANE_API_VERSION 0x40002
#define MESHVANE_PLUGIN_SDK_API_VERSION 65544
#define MESHVANE_MAX_MESH_TEXCOORDS 8
#define MESHVANE_MAX_MESH_COLORS 4

namespace Meshvane {

// ------------------------------------------------------------------------------------------------
// Value types
// ------------------------------------------------------------------------------------------------

// Default construction leaves the components unset (the arrays of the mesh zero-fill what they
// grow, so nothing reads them unset).
template <class T>
struct MeshvaneVector2 {
  T x, y;

  MeshvaneVector2() {}
  MeshvaneVector2(T x_, T y_) : x(x_), y(y_) {}

  MeshvaneVector2 Scale(float s) const { return MeshvaneVector2(T(x * s), T(y * s)); }
  MeshvaneVector2 operator+(const MeshvaneVector2& o) const { return MeshvaneVector2(x + o.x, y + o.y); }
  MeshvaneVector2 operator-(const MeshvaneVector2& o) const { return MeshvaneVector2(x - o.x, y - o.y); }
  MeshvaneVector2 operator*(T s) const { return MeshvaneVector2(x * s, y * s); }
  bool operator==(const MeshvaneVector2& o) const { return x == o.x && y == o.y; }
  bool operator!=(const MeshvaneVector2& o) const { return !(*this == o); }
};

template <class T>
struct MeshvaneVector3 {
  T x, y, z;

  MeshvaneVector3() {}
  MeshvaneVector3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

  // Scales to unit length in place and returns the former length. A zero vector stays zero (and
  // returns 0); a NaN component makes every component NaN.
  T Normalize() {
    T s = x * x + y * y + z * z;
    if (s == T(0)) {
      x = y = z = T(0);
      return T(0);
    }
    T l = std::sqrt(s);
    x /= l;
    y /= l;
    z /= l;
    return l;
  }
  // True when no component is infinite or NaN (subnormals are finite).
  bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

  T Dot(const MeshvaneVector3& o) const { return x * o.x + y * o.y + z * o.z; }
  MeshvaneVector3 Cross(const MeshvaneVector3& o) const {
    return MeshvaneVector3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
  }
  T LengthSquared() const { return x * x + y * y + z * z; }
  T Length() const { return std::sqrt(LengthSquared()); }

  MeshvaneVector3 operator+(const MeshvaneVector3& o) const { return MeshvaneVector3(x + o.x, y + o.y, z + o.z); }
  MeshvaneVector3 operator-(const MeshvaneVector3& o) const { return MeshvaneVector3(x - o.x, y - o.y, z - o.z); }
  MeshvaneVector3 operator-() const { return MeshvaneVector3(-x, -y, -z); }
  MeshvaneVector3 operator*(T s) const { return MeshvaneVector3(x * s, y * s, z * s); }
  MeshvaneVector3 operator/(T s) const { return MeshvaneVector3(x / s, y / s, z / s); }
  MeshvaneVector3& operator+=(const MeshvaneVector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  MeshvaneVector3& operator-=(const MeshvaneVector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  MeshvaneVector3& operator*=(T s) { x *= s; y *= s; z *= s; return *this; }
  bool operator==(const MeshvaneVector3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const MeshvaneVector3& o) const { return !(*this == o); }
  T& operator[](size_t i) { return (&x)[i]; }
  const T& operator[](size_t i) const { return (&x)[i]; }
};

template <class T>
struct MeshvaneColorRGBA {
  T r, g, b, a;

  MeshvaneColorRGBA() {}
  MeshvaneColorRGBA(T r_, T g_, T b_, T a_) : r(r_), g(g_), b(b_), a(a_) {}
  bool operator==(const MeshvaneColorRGBA& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const MeshvaneColorRGBA& o) const { return !(*this == o); }
};

// True when the value is neither infinite nor NaN.
inline bool IsFiniteFloat(float v) { return std::isfinite(v); }

// ------------------------------------------------------------------------------------------------
// Forward declarations
// ------------------------------------------------------------------------------------------------

class IMeshvane;
class IMeshvaneMesh;
class IMeshvaneSkeleton;
class IMeshvaneSkinnedVertexData;
class IMeshvaneMaterialData;
class IMeshvaneMaterial;
class IMeshvaneTexturePage;
class IMeshvanePlugin;
class IMeshvanePluginFactory;
class IMeshvaneThreading;
class IMeshvaneTaskGroup;
class IMeshvaneLinearAlgebra;
class IOptimizerDebugHook;
class IOptimizeOperation;
class ISkeletonOptimizeOperation;
class IMeshMergeOperation2;
class IRemeshingOperation;
class IImposterizeOperation;
class IBakeOperation;
class IUnwrapOperation;
class IUVPackOperation;
class IOcclusionCullOperation;
class IMeshToolKitOperation;

// ------------------------------------------------------------------------------------------------
// Plugins
// ------------------------------------------------------------------------------------------------

enum class MeshvanePluginType : uint32_t {
  Factory = 4,
  FileImport = 5,
  FileExport = 6,
};

// Selector of IMeshvane::GetPluginInfo.
enum class PluginInfoType : uint32_t {
  Name = 1,
  Path = 2,
  TypeName = 3,
  Description = 4,
  SDKVersion = 5,
};

// ------------------------------------------------------------------------------------------------
// Threading
// ------------------------------------------------------------------------------------------------

// A group of jobs run on the library's task scheduler. Destroying it waits for its jobs.
class IMeshvaneTaskGroup {
 public:
  virtual ~IMeshvaneTaskGroup() {}
  virtual int32_t GetPendingTaskCount() = 0;
  virtual void Run(const std::function<void()>& job) = 0;
  // The job receives a dense index (0, 1, ...) of the thread that runs it, stable for the life
  // of the group, for picking a per-thread scratch slot.
  virtual void RunWithThreadIndex(const std::function<void(size_t)>& job) = 0;
  virtual void RunParallelFor(size_t first, size_t last, size_t step,
                              const std::function<void(size_t)>& body) = 0;
  // Waits for every job; a job's exception is rethrown here.
  virtual void Wait() = 0;
};

class IMeshvaneThreading {
 public:
  virtual ~IMeshvaneThreading() {}
  virtual IMeshvaneTaskGroup* AllocTaskGroup() = 0;
  virtual void DeallocTaskGroup(IMeshvaneTaskGroup* group) = 0;
  // Calls body(first + k * step) for every such index below last, in parallel.
  // Throws std::invalid_argument for step 0.
  virtual void ParallelFor(size_t first, size_t last, size_t step,
                           const std::function<void(size_t)>& body) = 0;
};

// ------------------------------------------------------------------------------------------------
// Linear algebra
// ------------------------------------------------------------------------------------------------

// 0: row-major, 1: column-major. Any other value is a fatal error.
enum class MatrixStorageType : uint32_t {
  RowMajor = 0,
  ColumnMajor = 1,
};

// LAPACK routines (32-bit integers) and a PARDISO-compatible sparse direct solver.
class IMeshvaneLinearAlgebra {
 public:
  virtual ~IMeshvaneLinearAlgebra() {}
  virtual void Pardiso(void** pt, const int32_t* maxfct, const int32_t* mnum, const int32_t* mtype,
                       const int32_t* phase, const int32_t* n, const void* a, const int32_t* ia,
                       const int32_t* ja, int32_t* perm, const int32_t* nrhs, int32_t* iparm,
                       const int32_t* msglvl, void* b, void* x, int32_t* error) = 0;
  virtual void PardisoInit(void** pt, const int32_t* mtype, int32_t* iparm) = 0;
  virtual int32_t Sgelss(MatrixStorageType storage, int32_t m, int32_t n, int32_t nrhs, float* a,
                         int32_t lda, float* b, int32_t ldb, float* s, float rcond, int32_t* rank) = 0;
  virtual int32_t Dgelss(MatrixStorageType storage, int32_t m, int32_t n, int32_t nrhs, double* a,
                         int32_t lda, double* b, int32_t ldb, double* s, double rcond, int32_t* rank) = 0;
  virtual int32_t Ssyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, float* a,
                        int32_t lda, float* w) = 0;
  virtual int32_t Dsyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, double* a,
                        int32_t lda, double* w) = 0;
  virtual int32_t Sgetrf(MatrixStorageType storage, int32_t m, int32_t n, float* a, int32_t lda,
                         int32_t* ipiv) = 0;
  virtual int32_t Dgetrf(MatrixStorageType storage, int32_t m, int32_t n, double* a, int32_t lda,
                         int32_t* ipiv) = 0;
  virtual int32_t Sgetri(MatrixStorageType storage, int32_t n, float* a, int32_t lda,
                         const int32_t* ipiv) = 0;
  virtual int32_t Dgetri(MatrixStorageType storage, int32_t n, double* a, int32_t lda,
                         const int32_t* ipiv) = 0;
};

// ------------------------------------------------------------------------------------------------
// Optimization settings and results
// ------------------------------------------------------------------------------------------------

// A default-constructed record is all zero and turns every step off.
struct SkeletonOptimizeSettings {
  float JointDistanceThreshold = 0.0f;
  int32_t MaximumJointDepth = 0;
  uint32_t MaximumInfluencesPerVertex = 0;
  float MinimumInfluenceWeight = 0.0f;
  const uint32_t* KeepJointIndices = nullptr;
  uint32_t KeepJointIndexCount = 0;
};

struct SkeletonOptimizeResult {
  const uint32_t* RemovedJointIndices = nullptr;
  uint32_t RemovedJointIndexCount = 0;
  const uint32_t* UnreferencedJointIndices = nullptr;
  uint32_t UnreferencedJointIndexCount = 0;
  bool Success = false;
};

enum class OptimizeAlgorithmStrategy : uint32_t {
  AttributeQuadric = 0,
  GeometricQuadric = 1,
  PositionOnly = 2,
  SmartIterative = 3,
  SmartStaged = 4,
};

enum class MeshFeatureImportance : uint32_t {
  Off = 0,
  Lowest = 1,
  Low = 2,
  Normal = 3,
  High = 4,
  Highest = 5,
};

struct OptimizeSettings {
  uint32_t AlgorithmStrategy = 4;
  float TargetTriangleRatio = 1.0f;
  uint32_t TargetTriangleCount = 0;
  float MaximumDeviation = 0.0f;
  float WeldThreshold = 0.0f;
  bool WeldRespectShells = true;
  float WeldNormalAngleThreshold = 90.0f;
  float TJunctionThreshold = 0.0f;
  uint32_t ScreenSizeInPixels = 0;
  bool UseVertexWeights = false;
  bool OptimalPlacement = true;
  bool RecalculateNormals = false;
  float HardAngleThreshold = 70.0f;
  bool NormalRecalculationOption = true;
  uint32_t HealNormals = 2;
  bool LockBorders = false;
  bool LockSeams = false;
  bool PreserveSeams = true;
  bool PreserveBorders = true;
  float MeshScaleFactor = 1.0f;
  bool NormalizeMeshScale = false;
  SkeletonOptimizeSettings SkeletonOptimization;
  const IMeshvaneSkeleton* Skeleton = nullptr;
  uint32_t BorderImportance = 3;
  uint32_t TextureImportance = 3;
  uint32_t ShadingImportance = 3;
  uint32_t GeometryImportance = 3;
  uint32_t SkinningImportance = 3;

  OptimizeSettings() {}
};

struct OptimizeResult {
  bool Success = false;
  float MeshDeviation = -1.0f;
};

// ------------------------------------------------------------------------------------------------
// The main interface
// ------------------------------------------------------------------------------------------------

class IMeshvane {
 public:
  virtual ~IMeshvane() {}
  virtual int32_t GetVersion() = 0;
  virtual const char* GetVersionString() = 0;

  virtual IMeshvaneMesh* AllocMesh() = 0;
  virtual IMeshvaneMesh* LoadSerializedMesh(const char* path, uint32_t meshIndex) = 0;
  virtual void DeallocMesh(IMeshvaneMesh* mesh) = 0;
  virtual IMeshvaneSkeleton* AllocSkeleton() = 0;
  virtual void DeallocSkeleton(IMeshvaneSkeleton* skeleton) = 0;

  virtual IOptimizeOperation* AllocOptimizeOperation() = 0;
  virtual void DeallocOptimizeOperation(IOptimizeOperation* operation) = 0;
  virtual ISkeletonOptimizeOperation* AllocSkeletonOptimizeOperation() = 0;
  virtual void DeallocSkeletonOptimizeOperation(ISkeletonOptimizeOperation* operation) = 0;
  virtual IMeshMergeOperation2* AllocMeshMergeOperation() = 0;
  virtual void DeallocMeshMergeOperation(IMeshMergeOperation2* operation) = 0;
  virtual IRemeshingOperation* AllocRemeshingOperation() = 0;
  virtual void DeallocRemeshingOperation(IRemeshingOperation* operation) = 0;
  virtual IImposterizeOperation* AllocImposterizeOperation() = 0;
  virtual void DeallocImposterizeOperation(IImposterizeOperation* operation) = 0;
  virtual IBakeOperation* AllocBakeOperation() = 0;
  virtual void DeallocBakeOperation(IBakeOperation* operation) = 0;
  virtual IUnwrapOperation* AllocUnwrapOperation() = 0;
  virtual void DeallocUnwrapOperation(IUnwrapOperation* operation) = 0;
  virtual IUVPackOperation* AllocUVPackOperation() = 0;
  virtual void DeallocUVPackOperation(IUVPackOperation* operation) = 0;
  virtual IOcclusionCullOperation* AllocOcclusionCullOperation() = 0;
  virtual void DeallocOcclusionCullOperation(IOcclusionCullOperation* operation) = 0;
  virtual IMeshToolKitOperation* AllocMeshToolKitOperation() = 0;
  virtual void DeallocMeshToolKitOperation(IMeshToolKitOperation* operation) = 0;

  virtual IMeshvaneMaterialData* AllocMaterialData() = 0;
  virtual IMeshvaneMaterialData* LoadSerializedMaterialData(const char* path) = 0;
  virtual void DeallocMaterialData(IMeshvaneMaterialData* materialData) = 0;

  virtual void SetOptimizerDebugHook(IOptimizerDebugHook* hook) = 0;
  virtual IOptimizerDebugHook* GetOptimizerDebugHook() = 0;

  // Destroys this object. Every object allocated from it must have been handed back first.
  virtual void Release() = 0;

  // The message log, shared by every main object of the process.
  virtual void SetLogOutputEnabled(bool enabled) = 0;
  // Copies the log (each line followed by '\n') into buffer; outRequiredLength receives the
  // size needed including the terminating NUL.
  virtual size_t GetLog(char* buffer, size_t bufferLength, size_t* outRequiredLength) = 0;
  virtual void ClearLog() = 0;
  // Selector: 1 or stdout for the output stream, 2 or stderr for the error stream.
  virtual FILE* GetOutputStream(uintptr_t selector) = 0;
  virtual bool SetOutputStream(FILE* stream, uintptr_t selector) = 0;

  virtual OptimizeResult OptimizeMesh(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                      OptimizeSettings settings) = 0;
  virtual IMeshvaneMesh* AllocSampleMesh() = 0;
  virtual uintptr_t PassThrough(uintptr_t value) = 0;

  virtual bool AddPluginFactory(IMeshvanePluginFactory* factory) = 0;
  virtual bool RemovePluginFactory(IMeshvanePluginFactory* factory) = 0;
  // Loads every plugin library (*.so) of a directory; a path ending in "/**/" also scans its
  // sub-directories. Returns the number of factories registered.
  virtual uint32_t ScanPluginDirectory(const char* directory) = 0;
  // path: factory name, "/", plugin name.
  virtual bool AllocPlugin(const char* path, MeshvanePluginType type, IMeshvanePlugin** outPlugin) = 0;
  virtual bool DeallocPlugin(IMeshvanePlugin* plugin) = 0;
  virtual uint32_t GetPluginCount(MeshvanePluginType type) = 0;
  virtual bool HasPlugin(const char* path, MeshvanePluginType type) = 0;
  virtual size_t GetPluginInfo(PluginInfoType infoType, MeshvanePluginType pluginType, uint32_t index,
                               char* buffer, size_t bufferLength) = 0;

  virtual IMeshvaneThreading* GetThreadingInterface() = 0;
  virtual IMeshvaneLinearAlgebra* GetLinearAlgebraInterface() = 0;
};

}  // namespace Meshvane

extern "C" {
// Returns 1 and stores a new main object through outInterface when version is
// MESHVANE_API_VERSION; returns 0 and writes nothing otherwise.
int GetMeshvane(int version, Meshvane::IMeshvane** outInterface);
typedef int (*GetMeshvaneFunction)(int version, Meshvane::IMeshvane** outInterface);
}
