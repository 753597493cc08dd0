// Meshvane: polygon mesh reduction, repair, unwrapping, baking and merging.
//
// This is the whole public interface. A host loads libMeshvane.so, looks up the one exported
// function GetMeshvane, calls it with MESHVANE_API_VERSION and receives IMeshvane, from which every
// other object is allocated and to which every object is handed back.
//
//   void* library = dlopen("./libMeshvane.so", RTLD_NOW | RTLD_LOCAL);  // null: see dlerror()
//   auto get = library ? (GetMeshvaneFunction)dlsym(library, "GetMeshvane") : nullptr;
//   Meshvane::IMeshvane* sdk = nullptr;
//   if (get && get(MESHVANE_API_VERSION, &sdk)) { puts(sdk->GetVersionString()); sdk->Release(); }
//
// Objects are plain abstract interfaces; no exception crosses them for ordinary failures. Failures
// are reported through results (false, null, Success == false) and the message log.
//
// Threads. One main object may be shared by any number of threads at once: allocation and
// deallocation, the message log, the threading and linear-algebra interfaces, and Execute of
// different operation objects on different meshes all run concurrently and give the same results
// as one after the other. An operation object, a mesh or a skeleton is used by one thread at a time
// (a mesh only read by several operations at once is fine). The plugin calls of IMeshvane are the
// exception: the registry is not guarded, so call them from one thread at a time.
//
// Fatal errors. A broken internal invariant (a fault of the library, never a mistake of the host)
// prints a banner to standard output and throws a pointer to a heap-allocated std::runtime_error
// or std::logic_error. A host that wants to survive one catches it as `std::exception*` around the
// call and deletes the object it caught:
//   try { operation->Execute(input, output, settings); } catch (std::exception* e) { report(e->what()); delete e; }
//
// Lengths. A setting described as a length in mesh units is measured in the units the host's
// positions are stored in; the library assumes no unit of its own. Where such a default is not 0,
// it suits a mesh about 1 unit across (a metre-sized object stored in metres): for a mesh about S
// units across, use the default times S. A 10 cm part stored in metres (S = 0.1) takes a
// BoundsPadding of 0.001 and a Bias of 0.00001; a 30 m building stored in centimetres (S = 3000)
// takes 30 and 0.3. Left at 1-unit values, a small mesh gets a padding larger than itself and
// occlusion rays that start beyond nearby surfaces, and a large one a bias within the float
// rounding of its positions. A length whose default is 0 (off) is best chosen the same way, as a
// share of the mesh's size.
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

// Rotation of a joint: x, y, z (vector part), w. Stored and returned as given; a unit quaternion
// is a rotation.
struct MeshvaneQuaternion {
  float x, y, z, w;

  // The vector part of q (v, 0) conjugate(q). The quaternion is not normalised first: only a unit
  // quaternion gives a pure rotation (any other also scales by its squared length). Defined here
  // so a host can call it; the library uses the same definition.
  MeshvaneVector3<float> Rotate(const MeshvaneVector3<float>& v) const {
    // t = q (v, 0)
    const float tx = w * v.x + (y * v.z - z * v.y);
    const float ty = w * v.y + (z * v.x - x * v.z);
    const float tz = w * v.z + (x * v.y - y * v.x);
    const float tw = -(x * v.x + y * v.y + z * v.z);
    // vector part of t conjugate(q), conjugate(q) = (-x, -y, -z, w)
    const float cx = -x, cy = -y, cz = -z, cw = w;
    return MeshvaneVector3<float>(tw * cx + cw * tx + (ty * cz - tz * cy), tw * cy + cw * ty + (tz * cx - tx * cz),
                                  tw * cz + cw * tz + (tx * cy - ty * cx));
  }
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
// Meshes, skin weights and skeletons
// ------------------------------------------------------------------------------------------------

// The empty entry of a vertex remap table: the vertex keeps its place (or, in a table of new
// indices, was removed).
constexpr uint32_t kVertexRemapInvalid = 0xffffffffu;

// The checks of the library's own mesh validation, one bit each: operations inside the library
// select the checks they need. The host interface validates with IMeshvaneMesh::IsValid, which runs
// every check but CheckNotEmpty. Bit 0x4000 and bits 16 to 31 select nothing.
enum class IsValidFlags : uint32_t {
  CheckIndices = 0x1,               // every wedge index below the vertex count
  CheckColors = 0x2,                // each colour channel empty or one entry per wedge
  CheckFaceAttributes = 0x4,        // material and smoothing one per face, sub-mesh empty or one per face
  CheckTexCoords = 0x8,             // channel 0 one per wedge, channels 1-7 empty or one per wedge
  CheckOptimizerWeights = 0x10,     // empty or one per vertex
  CheckNormals = 0x20,              // one normal per wedge
  CheckTangentFrame = 0x40,         // one binormal and one tangent per wedge
  CheckNotEmpty = 0x80,             // at least one vertex and one wedge
  CheckSkinnedVertexData = 0x100,   // skin weights absent or one row per vertex
  CheckNaNPositions = 0x200,
  CheckNaNNormalsAndTangents = 0x400,
  CheckNaNTexCoords = 0x800,
  CheckNaNColors = 0x1000,
  CheckNaNOptimizerWeights = 0x2000,
  Silent = 0x8000,                  // a failing check logs nothing
  CheckAllButNaN = 0xffff417f,      // every length check, the indices and the skin weights
};

constexpr IsValidFlags operator|(IsValidFlags a, IsValidFlags b) {
  return IsValidFlags(uint32_t(a) | uint32_t(b));
}
constexpr IsValidFlags operator&(IsValidFlags a, IsValidFlags b) {
  return IsValidFlags(uint32_t(a) & uint32_t(b));
}
constexpr IsValidFlags operator~(IsValidFlags a) { return IsValidFlags(~uint32_t(a)); }
constexpr bool HasAnyFlag(IsValidFlags flags, IsValidFlags test) { return (uint32_t(flags) & uint32_t(test)) != 0; }

// Destination array of IMeshvaneMesh::ImportAttribute.
enum class MeshAttributeType : int32_t {
  VertexPositions = 0,         // 3 components, any count
  VertexOptimizerWeights = 1,  // 1 component, count = vertex count
  FaceMaterialIndices = 2,     // 1 component, count = face count
  FaceSmoothingGroups = 3,     // 1 component, count = face count
  FaceSubMeshIndices = 4,      // 1 component, count = face count
  WedgeIndices = 5,            // 1 component, any count
  WedgeNormals = 6,            // per-vertex data spread over the wedges: 3 components, count = vertex count
  WedgeBinormals = 7,
  WedgeTangents = 8,
  WedgeColors0 = 9,            // 4 components (R, G, B, A), count = vertex count
  WedgeColors1 = 10,
  WedgeColors2 = 11,
  WedgeColors3 = 12,
  WedgeTexCoords0 = 13,        // 2 components (U, V), count = vertex count
  WedgeTexCoords1 = 14,
  WedgeTexCoords2 = 15,
  WedgeTexCoords3 = 16,
  WedgeTexCoords4 = 17,
  WedgeTexCoords5 = 18,
  WedgeTexCoords6 = 19,
  WedgeTexCoords7 = 20,
};

// Type of one source component of IMeshvaneMesh::ImportAttribute. Values are converted plainly:
// integers are neither normalised nor clamped.
enum class MeshAttributeDataType : int32_t {
  Int8 = 0,
  Int16 = 1,
  Int32 = 2,
  UInt8 = 3,
  UInt16 = 4,
  UInt32 = 5,
  Float32 = 6,
  Float64 = 7,
};

// One skin influence. An influence counts only when its joint is not -1 and its weight is above 0.
struct MeshvaneJointWeight {
  int32_t JointIndex = -1;
  float Weight = 0.0f;
};

// Per-vertex skin weights: a dense table of InfluencesPerVertex entries for every vertex.
class IMeshvaneSkinnedVertexData {
 public:
  virtual ~IMeshvaneSkinnedVertexData() {}
  // Discards every entry and makes vertexCount x influencesPerVertex entries of (-1, 0). A table
  // whose entry count would not fit in 32 bits, or that memory cannot hold, is refused with an
  // error line and left as it was.
  virtual void Resize(uint32_t vertexCount, uint32_t influencesPerVertex) = 0;
  // True when there is at least one entry and InfluencesPerVertex is above 0.
  virtual bool IsInitialized() const = 0;
  virtual uint32_t GetVertexCount() const = 0;
  virtual uint32_t GetInfluencesPerVertex() const = 0;
  // All entries, vertex after vertex; count (optional) receives the number of entries.
  virtual const MeshvaneJointWeight* GetData(uint64_t* count = nullptr) const = 0;
  virtual MeshvaneJointWeight* GetData(uint64_t* count = nullptr) = 0;
  // The vertex's first influence. A vertex index at or above the vertex count is a fatal error.
  virtual const MeshvaneJointWeight* GetVertexWeights(uint32_t vertexIndex) const = 0;
  virtual MeshvaneJointWeight* GetVertexWeights(uint32_t vertexIndex) = 0;
  // Copies exactly InfluencesPerVertex influences into the vertex. A null weights pointer is
  // refused with an error line and the row is left as it was.
  virtual void SetVertexWeights(const MeshvaneJointWeight* weights, uint32_t vertexIndex) = 0;
};

// A triangle mesh in wedge (face corner) form. Per vertex: positions and optional optimizer
// weights. Per wedge: the vertex index, normal, tangent, binormal, 8 texture-coordinate channels
// (channel 0 required) and 4 colour channels. Per face: material index, smoothing group and
// optional sub-mesh index. Face f owns wedges 3f, 3f+1 and 3f+2.
//
// The accessors hand out the arrays' storage directly (valid until the array is resized or the
// mesh cleared or destroyed); count, when not null, receives the element count. The resizers set
// one array's length and touch no other array; new elements are zero. A length that memory cannot
// hold is refused with an error line and the array is left as it was. Texture-coordinate channels
// are 0 to 7 and colour channels 0 to 3: any other channel is refused with an error line (null,
// count 0, nothing resized). Check the result with IsValid and mend lengths with RepairAttributes.
class IMeshvaneMesh {
 public:
  virtual ~IMeshvaneMesh() {}

  virtual const MeshvaneVector3<float>* GetVertexPositions(uint64_t* count = nullptr) const = 0;
  virtual MeshvaneVector3<float>* GetVertexPositions(uint64_t* count = nullptr) = 0;
  virtual const float* GetVertexOptimizerWeights(uint64_t* count = nullptr) const = 0;
  virtual float* GetVertexOptimizerWeights(uint64_t* count = nullptr) = 0;
  virtual const uint32_t* GetWedgeIndices(uint64_t* count = nullptr) const = 0;
  virtual uint32_t* GetWedgeIndices(uint64_t* count = nullptr) = 0;
  virtual const MeshvaneVector3<float>* GetWedgeNormals(uint64_t* count = nullptr) const = 0;
  virtual MeshvaneVector3<float>* GetWedgeNormals(uint64_t* count = nullptr) = 0;
  virtual const MeshvaneVector3<float>* GetWedgeBinormals(uint64_t* count = nullptr) const = 0;
  virtual MeshvaneVector3<float>* GetWedgeBinormals(uint64_t* count = nullptr) = 0;
  virtual const MeshvaneVector3<float>* GetWedgeTangents(uint64_t* count = nullptr) const = 0;
  virtual MeshvaneVector3<float>* GetWedgeTangents(uint64_t* count = nullptr) = 0;
  virtual const int32_t* GetFaceMaterialIndices(uint64_t* count = nullptr) const = 0;
  virtual int32_t* GetFaceMaterialIndices(uint64_t* count = nullptr) = 0;
  virtual const uint32_t* GetFaceSmoothingGroups(uint64_t* count = nullptr) const = 0;
  virtual uint32_t* GetFaceSmoothingGroups(uint64_t* count = nullptr) = 0;
  virtual const uint32_t* GetFaceSubMeshIndices(uint64_t* count = nullptr) const = 0;
  virtual uint32_t* GetFaceSubMeshIndices(uint64_t* count = nullptr) = 0;
  virtual const MeshvaneVector2<float>* GetWedgeTexCoords(uint64_t channel, uint64_t* count = nullptr) const = 0;
  virtual MeshvaneVector2<float>* GetWedgeTexCoords(uint64_t channel, uint64_t* count = nullptr) = 0;
  virtual const MeshvaneColorRGBA<float>* GetWedgeColors(uint64_t channel, uint64_t* count = nullptr) const = 0;
  virtual MeshvaneColorRGBA<float>* GetWedgeColors(uint64_t channel, uint64_t* count = nullptr) = 0;

  virtual void ResizeVertexPositions(uint64_t count) = 0;
  virtual void ResizeVertexOptimizerWeights(uint64_t count) = 0;
  virtual void ResizeWedgeIndices(uint64_t count) = 0;
  virtual void ResizeWedgeTangents(uint64_t count) = 0;
  virtual void ResizeWedgeBinormals(uint64_t count) = 0;
  virtual void ResizeWedgeNormals(uint64_t count) = 0;
  virtual void ResizeWedgeTexCoords(uint64_t channel, uint64_t count) = 0;
  virtual void ResizeWedgeColors(uint64_t channel, uint64_t count) = 0;
  // 0 removes the sub-mesh indices.
  virtual void ResizeFaceSubMeshIndices(uint64_t count) = 0;
  virtual void ResizeFaceMaterialIndices(uint64_t count) = 0;
  virtual void ResizeFaceSmoothingGroups(uint64_t count) = 0;

  // 1: front faces wind counter-clockwise (the default); 0: clockwise.
  virtual void SetFrontFaceWindingOrder(int32_t frontFaceWindingOrder) = 0;
  virtual int32_t GetFrontFaceWindingOrder() const = 0;
  // 1: texture v points up (the default); 0: v points down.
  virtual void SetMeshFormatType(int32_t meshFormatType) = 0;
  virtual int32_t GetMeshFormatType() const = 0;

  // Turns a painted colour channel (0 to 3) into VertexOptimizerWeights: red (with green 0) gives
  // -red, blue (with green 0) gives +blue; the first qualifying wedge of a vertex decides.
  virtual bool ConvertWedgeColorsToVertexOptimizerWeights(uint64_t channel) = 0;
  // Every check but IsValidFlags::CheckNotEmpty; logs the first failure. An empty mesh is valid.
  virtual bool IsValid() const = 0;
  // True when there are no vertices or no wedges.
  virtual bool IsEmpty() const = 0;
  // Brings attribute array lengths in line with the counts and zeroes NaN and infinite values,
  // logging a warning per change. False when the mesh is empty, has a bad wedge index, or was
  // already valid.
  virtual bool RepairAttributes() = 0;
  // Empties every array (keeping its storage) and the skin weights; keeps names, properties and
  // the user pointer.
  virtual void Clear() = 0;
  virtual const IMeshvaneSkinnedVertexData* GetSkinnedVertexData() const = 0;
  virtual IMeshvaneSkinnedVertexData* GetSkinnedVertexData() = 0;
  // Writes the mesh as a Wavefront OBJ text file: positions, texture channel 0, normals and one
  // usemtl line per run of faces with one material (vaneMaterial<index>). Every distinct wedge is
  // written once; degenerate faces are left out. False for a null path, and false with an error
  // line for an invalid mesh or a file that cannot be written; a failed write leaves any existing
  // file at path as it was. The text goes to a temporary file beside the target that then
  // replaces it: a symbolic link at path is followed and the file it names is replaced (keeping
  // its permission bits), and a path naming anything but a regular file (a directory, a device)
  // is refused. Positions, coordinates and normals are written with six decimals ("%f"), so a
  // mesh whose coordinates are much smaller than 1 (a small part in metres) loses detail in the
  // file: scale it up first, or keep every bit with WriteNativeFile.
  virtual bool WriteOBJ(const char* path) const = 0;
  // Writes the mesh and the material data (an empty one when null) as a native file (".mvme"),
  // read back by IMeshvane::LoadSerializedMesh and LoadSerializedMaterialData. The file holds every
  // attribute array, the channel names, the skin weights and the pages' pixels; not the user pointer
  // (a warning when it is set), a page's bake flag, colour callbacks, materials after the first
  // unused ID (IDs must run 0, 1, 2, ...; a warning names each one left out) or settings by page
  // name for names no written page carries. An output page specification is stored as the formats
  // of the page of that name. False with an error line for a null path, material data not
  // allocated by this library or a file that cannot be written; the file at path is replaced only
  // when the whole file was written (links followed, non-regular targets refused, as WriteOBJ).
  virtual bool WriteNativeFile(const char* path, IMeshvaneMaterialData* materialData) const = 0;
  // A value the host attaches; the library never looks through it.
  virtual void* GetUserPointer() const = 0;
  virtual void SetUserPointer(void* userPointer) = 0;
  // Fills one array from a typed host buffer. Import VertexPositions and WedgeIndices first; every
  // other attribute needs them (and valid indices). Wedge attributes are given per vertex and
  // spread over the wedges. stride 0 means packed elements. A failed import changes nothing.
  virtual bool ImportAttribute(MeshAttributeType attributeType, const void* data, uint32_t componentCount,
                               MeshAttributeDataType dataType, uint32_t stride, uint32_t count) = 0;

  bool HasFaceSubMeshIndices() const {
    uint64_t count = 0;
    GetFaceSubMeshIndices(&count);
    return count != 0;
  }
};

// ------------------------------------------------------------------------------------------------
// Triangle search
// ------------------------------------------------------------------------------------------------

// Receives the boxes of a drawing request (for example IMeshSpatialQuery::VisualizeHierarchy).
class IMeshvaneDebugDraw {
 public:
  virtual ~IMeshvaneDebugDraw() {}
  virtual void DrawBox(const MeshvaneVector3<float>& minimum, const MeshvaneVector3<float>& maximum,
                       const MeshvaneColorRGBA<float>& color, float lineWidth) = 0;
};

// A triangle within the radius: its distance to the centre and the closest point as weights of
// the face's corners in stored order. Return false to skip the rest of that tree leaf.
typedef bool (*SphereQueryCallback)(uint32_t face, double distance, const MeshvaneVector3<float>& barycentric,
                                    void* user);
// A hit of a segment nearer than every hit accepted so far; return true to accept it. The hit
// point is startWeight * start + endWeight * end.
typedef bool (*SegmentHitFilter)(const IMeshvaneMesh* mesh, uint32_t face, double startWeight, double endWeight,
                                 const MeshvaneVector3<float>& barycentric, void* user);

// A bounding-box tree over the triangles of one mesh. The library's own operations build and
// query it; the host interface hands none out, so a host never allocates or releases one. It reads
// the mesh on every query, so the mesh must stay unchanged while the tree is in use. Any number of
// threads may query it at once.
class IMeshSpatialQuery {
 public:
  virtual ~IMeshSpatialQuery() {}
  // The hit nearest to start. False on a miss, for start == end (both weights -1 then), and
  // outFace is left alone on a miss.
  virtual bool IntersectSegment(const MeshvaneVector3<float>& start, const MeshvaneVector3<float>& end,
                                uint32_t& outFace, double& outStartWeight, double& outEndWeight,
                                MeshvaneVector3<float>& outBarycentric) = 0;
  // As IntersectSegment, taking only hits the filter accepts. False, touching nothing, for a null
  // filter.
  virtual bool IntersectSegmentFiltered(const MeshvaneVector3<float>& start, const MeshvaneVector3<float>& end,
                                        uint32_t& outFace, double& outStartWeight, double& outEndWeight,
                                        MeshvaneVector3<float>& outBarycentric, SegmentHitFilter filter,
                                        void* user) = 0;
  // Calls back for every triangle within radius of centre (touching counts); true when there was
  // one. False for a null callback.
  virtual bool QuerySphere(const MeshvaneVector3<float>& centre, float radius, SphereQueryCallback callback,
                           void* user) = 0;
  // Draws every node box, children before their parent; the hue turns 5 degrees per level.
  virtual void VisualizeHierarchy(IMeshvaneDebugDraw* draw) = 0;
};

// A joint hierarchy that skin weights refer to. Joints are added root first; a joint's parent must
// already be there. Index -1 stands for "no joint" (the parent of the roots).
class IMeshvaneSkeleton {
 public:
  virtual ~IMeshvaneSkeleton() {}
  // false: every joint's position is relative to its parent; true: all are in one common space.
  virtual void SetWorldSpaceTransforms(bool worldSpaceTransforms) = 0;
  // Returns jointIndex, or -1 (with an error line) for a missing parent or an index already used.
  virtual int32_t AddJoint(int32_t parentIndex, int32_t jointIndex, const MeshvaneVector3<float>& position,
                           const MeshvaneQuaternion& rotation, const MeshvaneVector3<float>& scale, const char* name,
                           void* userPointer) = 0;
  // Removes the joint and all its descendants; false when there is no such joint.
  virtual bool RemoveJoint(int32_t jointIndex) = 0;
  virtual bool HasJoint(int32_t jointIndex) const = 0;
  virtual uint32_t GetJointCount() const = 0;
  // Writes up to capacity joint indices in ascending order when the array is not null; returns
  // the joint count.
  virtual uint32_t GetJointIndices(int32_t* jointIndices, uint32_t capacity) const = 0;
  // Null outputs are skipped. The name stays valid while the joint exists.
  virtual bool GetJoint(int32_t jointIndex, MeshvaneVector3<float>* position, MeshvaneQuaternion* rotation,
                        MeshvaneVector3<float>* scale, const char** name, void** userPointer) const = 0;
  // Direct children; -1 counts the roots.
  virtual uint32_t GetChildJointCount(int32_t jointIndex) const = 0;
  // The descendant at descendantIndex in depth-first pre-order (children by ascending index).
  virtual bool GetDescendantJoint(int32_t jointIndex, uint32_t descendantIndex, MeshvaneVector3<float>* position,
                                  MeshvaneQuaternion* rotation, MeshvaneVector3<float>* scale, const char** name,
                                  void** userPointer) const = 0;
  // The lowest joint index carrying this user pointer, or -1.
  virtual int32_t FindJointByUserPointer(const void* userPointer) const = 0;
  virtual bool GetJointUserPointer(int32_t jointIndex, void** userPointer) const = 0;
};

// ------------------------------------------------------------------------------------------------
// Texture pages
// ------------------------------------------------------------------------------------------------

// Storage type of one pixel component.
enum class TexturePageComponentType : uint32_t {
  UInt8 = 0,     // 0..255 stands for 0..1
  UInt16 = 1,    // 0..65535 stands for 0..1
  Float32 = 2,   // stored unchanged
  UInt32 = 10,   // the library's own single-channel pages only; a host cannot make one
};

// Components of one pixel, in storage order.
enum class TexturePagePixelType : uint32_t {
  R = 0,     // read back as (v, v, v, v)
  RG = 1,    // grey, alpha; read back as (g, g, g, a)
  RGB = 2,   // read back as (r, g, b, 1)
  RGBA = 3,
};

// What a page holds. The page stores the value and never interprets it.
enum class TexturePageType : uint32_t {
  Color = 0,
  NormalMapTangentSpace = 1,
  NormalMapObjectSpace = 2,
  Mask = 3,
  Opacity = 4,
  AmbientOcclusion = 5,
  DisplacementMap = 6,
  ThicknessMap = 7,
  PositionMap = 8,
  CurvatureMap = 9,
  TransferMap = 10,
  MeshID = 11,
  Roughness = 12,
  Specular = 13,
  Metalness = 14,
  Emissive = 15,
  BentNormals = 16,
  Barycentric = 17,
};

enum class TexturePageFilterType : uint32_t {
  Nearest = 0,
  Bilinear = 1,   // 4 texels
  Bicubic = 2,    // 16 texels, Catmull-Rom; may overshoot next to sharp edges
};

// Compression of IMeshvaneTexturePage::WriteTIFF; any other value writes uncompressed strips.
enum class TIFFCompressionType : uint32_t {
  None = 0,
  Deflate = 1,
  LZW = 2,
  JPEG = 3,   // UInt8 pages only
};

// How a page maps the texture coordinates it is sampled at. Applied in this order: rotation about
// the rotation pivot, scale about the scale pivot, offset, clamp, swap. A coordinate whose axis is
// not clamped then repeats (its fractional part is used). A record with every field at its default
// turns the mapping off.
struct TexturePageUVTransform {
  uint32_t ClampModeU = 0;        // 1: the transformed U is clamped to 0..1; any other value repeats
  uint32_t ClampModeV = 0;
  bool SwapUV = false;            // U and V change places after the clamp
  float OffsetU = 0.0f;
  float OffsetV = 0.0f;
  float RotationDegrees = 0.0f;
  float RotationPivotU = 0.0f;
  float RotationPivotV = 0.0f;
  float ScaleU = 1.0f;
  float ScaleV = 1.0f;
  float ScalePivotU = 0.0f;
  float ScalePivotV = 0.0f;
};

// Parameters of IMeshvaneTexturePage::RemoveShadowsAndHighlights. Each level from 0 to 5 picks a
// value from its list below (level 0 of a band puts it beyond every luminance: that band is off);
// any other level gives the value 0.
struct RemoveShadowsAndHighlightsSettings {
  float BlurSize = 10.0f;          // texels of luminance smoothing (truncated; NaN: 0); 0: none
  float Strength = 1.0f;           // blend strength, clamped to 0..1
  int32_t HighlightLevel = 3;      // centre of the bright band: 10 (off), 0.92, 0.87, 0.8, 0.6, 0.5
  int32_t ShadowLevel = 3;         // centre of the dark band: -10 (off), 0.1, 0.2, 0.3, 0.4, 0.5
  int32_t TransitionLevel = 3;     // width of both bands: 0, 0.1, 0.2, 0.3, 0.4, 0.5
};

// A two-dimensional image of one of twelve formats (TexturePageComponentType UInt8, UInt16 or
// Float32 by TexturePagePixelType R, RG, RGB or RGBA), held by a material. Pixels are stored row
// by row, row 0 first, one element of GetBytesPerPixel bytes per pixel: pixel (x, y) is element
// y * width + x. A page holds no pixels until Allocate.
//
// Colours go in and out as four floats. Writing an integer page clamps each stored channel to 0..1
// (a NaN gives 0), multiplies it by 255 or 65535 in single precision and truncates: 0.5 stores 127
// or 32767, 1.0 stores 255 or 65535. A Float32 page stores the values unchanged. Reading divides by
// 255 or 65535 and fills in what the pixel type does not store (see TexturePagePixelType).
//
// Nothing that addresses a pixel checks its coordinates: keep x below the width and y below the
// height. A page has no lock: any number of threads may read it (GetPixel, the Sample calls) and
// write disjoint pixels with SetPixel, while the calls that resize, fill or clear it need the page
// to themselves.
//
// The calls marked "fatal error" are programming mistakes: they print a banner on standard output
// and throw, and the page stays as it was.
class IMeshvaneTexturePage {
 public:
  virtual ~IMeshvaneTexturePage() {}
  virtual uint32_t GetBitsPerComponent() const = 0;
  virtual uint32_t GetBytesPerComponent() const = 0;
  virtual uint32_t GetBytesPerPixel() const = 0;
  virtual uint32_t GetComponentCount() const = 0;
  virtual TexturePageComponentType GetComponentType() const = 0;
  virtual TexturePagePixelType GetPixelType() const = 0;
  virtual TexturePageType GetType() const = 0;
  // True for RG and RGBA pages.
  virtual bool HasAlphaChannel() const = 0;
  // True when the page holds width x height pixels, both above 0.
  virtual bool IsValid() const = 0;
  // Valid until the name changes.
  virtual const char* GetName() const = 0;
  // The first pixel byte, null before the first Allocate; byteCount (optional) receives the size
  // of the pixel array in bytes.
  virtual void* GetData(uint64_t* byteCount = nullptr) = 0;
  virtual const void* GetData(uint64_t* byteCount = nullptr) const = 0;
  // Sizes the page to width x height pixels. The pixel array keeps its elements in array order
  // (they are not moved to their former rows and columns) and new pixels are zero; a smaller size
  // drops the tail. A width or height of 0 is a fatal error ("pixelCount > 0"). A size the memory
  // cannot hold is refused with an error line and leaves the page as it was, so a host that sizes
  // a page from outside input checks GetWidth and GetHeight (or IsValid) before writing pixels.
  virtual void Allocate(uint32_t width, uint32_t height) = 0;
  // Writes each size whose pointer is not null.
  virtual void GetDimensions(uint32_t* width, uint32_t* height) const = 0;
  virtual uint32_t GetWidth() const = 0;
  virtual uint32_t GetHeight() const = 0;
  // True on the pages that a bake creates for its output.
  virtual bool IsBakeOutput() const = 0;
  virtual void SetPixel(uint32_t x, uint32_t y, const MeshvaneColorRGBA<float>& color) = 0;
  virtual MeshvaneColorRGBA<float> GetPixel(uint32_t x, uint32_t y) const = 0;
  // Sampling at a texture coordinate: u runs along a row and v down the rows, both through the UV
  // transform and repeating (or clamped), then v becomes 1 - v when flipV is set (pass it for a
  // mesh whose MeshFormatType is 1). The mapping is corner-aligned: u = 0 is the first column and
  // u just below 1 approaches the last. Any coordinate, however large or not finite (read as 0),
  // reads inside the page. Integer pages return a colour quantised to their storage; a page
  // without pixels returns its zero pixel.
  virtual MeshvaneColorRGBA<float> SampleNearest(const MeshvaneVector2<float>& texCoord, bool flipV) const = 0;
  virtual MeshvaneColorRGBA<float> SampleBilinear(const MeshvaneVector2<float>& texCoord, bool flipV) const = 0;
  virtual MeshvaneColorRGBA<float> SampleBicubic(const MeshvaneVector2<float>& texCoord, bool flipV) const = 0;
  // An unknown filter is reported with an error line ("Invalid filter type=7") and sampled nearest.
  virtual MeshvaneColorRGBA<float> Sample(TexturePageFilterType filter, const MeshvaneVector2<float>& texCoord,
                                          bool flipV) const = 0;
  // Stores the record; the mapping is on when any field differs from its default (-0.0 counts as
  // 0, a NaN as different).
  virtual void SetUVTransform(const TexturePageUVTransform& transform) = 0;
  // The stored record, whether the mapping is on or not.
  virtual TexturePageUVTransform GetUVTransform() const = 0;
  // Sets component index (storage order: on an RG page 1 is alpha) of every pixel to that
  // component of the stored colour; the other components keep their values. An index at or above
  // GetComponentCount is a fatal error ("index < GetComponentCount()").
  virtual void FillComponent(uint32_t index, const MeshvaneColorRGBA<float>& color) = 0;
  virtual void Fill(const MeshvaneColorRGBA<float>& color) = 0;
  // Sets every pixel byte to 0. A page that is not valid is a fatal error ("IsValid()").
  virtual void Clear() = 0;
  // Grows the pixels whose alpha is above 0 into the others, one ring per pass: each empty pixel
  // next to filled ones takes the mean red, green and blue of those filled before the pass, with
  // alpha 0, until none is left. Pixels with alpha above 0 keep their values. False for a page
  // without alpha.
  virtual bool DilateOpaquePixels() = 0;
  // Image files. bitsPerComponent 8 or 16 (PNG); 16 stores half floats, anything else 32-bit
  // floats (EXR). dither spreads the rounding error when a page is narrowed for the file.
  virtual bool WritePNG(const char* path, uint32_t bitsPerComponent, bool dither) = 0;
  virtual bool WriteBMP(const char* path, bool dither) = 0;
  virtual bool WriteTGA(const char* path, bool dither) = 0;
  virtual bool WriteHDR(const char* path) = 0;
  virtual bool WriteEXR(const char* path, uint32_t bitsPerComponent) = 0;
  virtual bool WriteTIFF(const char* path, TexturePageComponentType componentType, TIFFCompressionType compression,
                         bool associatedAlpha, bool dither) = 0;
  // Pastes source, resampled to width x height, at (x, y) of this page; the rest of the page stays.
  // A source of the same size is copied byte for byte. Resampling filters every channel on its own
  // with clamped edges (Catmull-Rom where an axis grows, Mitchell where it shrinks). The source must
  // have this page's component size and count. False with an error line, the page unchanged, for a
  // null source, another layout, a source without pixels, a rectangle that does not fit the page,
  // sizes the resampler cannot address (sides or rows beyond 2^31 - 1, a result beyond 2 GiB) or
  // too little memory.
  virtual bool ResampleFrom(const IMeshvaneTexturePage* source, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height) = 0;
  // Resamples the page in place to width x height as ResampleFrom does; the UV transform goes back
  // to its defaults, the name and type stay. The same size changes nothing. False with an error
  // line, the page unchanged, for a side of 0, a page without pixels, the sizes ResampleFrom
  // refuses, or too little memory.
  virtual bool Resize(uint32_t width, uint32_t height) = 0;
  // Quantises the values, in place, to the levels of UInt8 or UInt16 (k / 255 or k / 65535), with
  // error diffusion over ten passes; the page keeps its own storage, so a page copied into one of
  // the narrower type afterwards lands on the levels. True for the page's own type (nothing to
  // do); false, changing nothing, for Float32 or UInt32 or on a UInt8 page. NaN quantises as 0.
  virtual bool ConvertComponentType(TexturePageComponentType componentType) = 0;
  // Lightens the dark and darkens the bright regions: pixels whose smoothed luminance lies in the
  // shadow or highlight band are blended with the inverse of their luminance (soft light). Alpha
  // stays. False with an error line for a page without pixels or too little memory.
  virtual bool RemoveShadowsAndHighlights(const RemoveShadowsAndHighlightsSettings& settings) = 0;
};

// ------------------------------------------------------------------------------------------------
// Materials and material data
// ------------------------------------------------------------------------------------------------

// A host's own reference to a texture page. While it lives, its page lives, even after every
// material has dropped the page. Each handle a material hands out is a new one that the host
// returns exactly once with IMeshvaneMaterial::ReleaseTexturePageHandle (of any material). Adding it
// to a material (AddTexturePageWithHandle) shares the page; the handle stays the host's.
struct TexturePageHandleData;
typedef TexturePageHandleData* TexturePageHandle;

// Called by a bake instead of sampling a source material's page: the material data of the bake,
// the source face's material, the page name, a pixel (x, y) and a page size, the source mesh, the
// source face, the barycentric coordinates of the hit in that face and its interpolated texture
// coordinate. For a page made from an output specification the pixel is the baked texel and the
// size the output page's; for the opacity page (and a see-through layer) it is the pixel of the
// material's own page at the texture coordinate, and that page's size. The bake calls it from its
// worker threads, several at once, during its texel pass. The mesh merge calls it the same way for
// every pixel of an output page other than a tangent-space normal page (the pixel and size of the
// output page being composed, the aggregated mesh and its face), from many worker threads at once.
typedef MeshvaneColorRGBA<float> (*MaterialColorCallback)(const IMeshvaneMaterialData* materialData,
                                                          const IMeshvaneMaterial* material, const char* pageName,
                                                          uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                                          const IMeshvaneMesh* mesh, uint32_t face,
                                                          const MeshvaneVector3<float>& barycentric,
                                                          const MeshvaneVector2<float>& texCoord);

// A named set of texture pages with the ID that faces carry in FaceMaterialIndices. Page names are
// unique within a material and compared byte for byte; page indices follow the byte order of the
// names (upper case before lower case: "Color", "Normal", "albedo"). A material holds at most one
// page of type NormalMapTangentSpace and one of type NormalMapObjectSpace. Pages are only added,
// never removed.
//
// A page belongs to every material that holds it and to every handle of it: a page pointer handed
// out stays valid while one of them remains. No call copies pixels. A null name is refused with the
// error line "Name is NULL"; every refusal logs an error line and leaves the material unchanged.
// A material has no lock: it may be read from many threads at once, and handles may be taken and
// released on any thread, but nothing may change it while an operation reads it.
class IMeshvaneMaterial {
 public:
  virtual ~IMeshvaneMaterial() {}
  virtual int32_t GetID() const = 0;
  // "" until the owner names it. Valid while the material lives.
  virtual const char* GetName() const = 0;
  // Null switches the callback off. A bake calls the callback from several threads at once.
  virtual void SetColorCallback(MaterialColorCallback callback) = 0;
  // Adds the handle's page under its current name: the page, or null when the handle is null or
  // the material refuses the page (see AddTexturePage). The handle stays valid and the host's.
  virtual IMeshvaneTexturePage* AddTexturePageWithHandle(TexturePageHandle handle) = 0;
  // A new page without pixels (size it with IMeshvaneTexturePage::Allocate), or null when a page
  // of that name is present or it would be a second tangent-space or object-space normal map.
  // The component type must be UInt8, UInt16 or Float32 and the pixel type one of the four: any
  // other value is a programming mistake, a fatal error that adds nothing.
  virtual IMeshvaneTexturePage* AddTexturePage(const char* name, TexturePageType type,
                                               TexturePageComponentType componentType,
                                               TexturePagePixelType pixelType) = 0;
  // A new page read from an image file (UTF-8 path), or null. A file whose header declares a
  // picture larger than its bytes could code, and a BMP, TGA, PNM, PSD, GIF, PIC or Radiance file
  // whose pixel data ends before the picture does, are refused with the reader's error line
  // instead of giving a page of zero-filled pixels.
  virtual IMeshvaneTexturePage* AddTexturePageFromFile(const char* name, const char* path,
                                                       TexturePageType type) = 0;
  // The page of that name, or null (without a line when it is absent).
  virtual IMeshvaneTexturePage* GetTexturePage(const char* name) = 0;
  virtual const IMeshvaneTexturePage* GetTexturePage(const char* name) const = 0;
  // A new handle of the page of that name, or null.
  virtual TexturePageHandle GetTexturePageHandle(const char* name) = 0;
  // The page at index in name order; null with "index is out of range" at or above the count.
  virtual IMeshvaneTexturePage* GetTexturePageAtIndex(uint32_t index) = 0;
  virtual const IMeshvaneTexturePage* GetTexturePageAtIndex(uint32_t index) const = 0;
  virtual TexturePageHandle GetTexturePageHandleAtIndex(uint32_t index) = 0;
  // Drops the handle's reference and frees it; null is ignored.
  virtual void ReleaseTexturePageHandle(TexturePageHandle handle) = 0;
  virtual uint32_t GetTexturePageCount() const = 0;
  // Names one of this material's own pages as its opacity page: an RG or RGBA page, or a page of
  // type Opacity. Null clears it (true). A page that qualifies neither way or that this material
  // does not hold is refused (false) and the previous opacity page stays.
  virtual bool SetOpacityTexturePage(const IMeshvaneTexturePage* page) = 0;
  virtual IMeshvaneTexturePage* GetOpacityTexturePage() = 0;
  virtual const IMeshvaneTexturePage* GetOpacityTexturePage() const = 0;
  // The colour that stands for a page of that name which the material lacks; it comes before the
  // material data's colour of the same name. A second call replaces the first colour.
  virtual void SetDefaultColor(const char* pageName, const MeshvaneColorRGBA<float>& color) = 0;
  // False, leaving color untouched, when no colour is set for the name.
  virtual bool GetDefaultColor(const char* pageName, MeshvaneColorRGBA<float>& color) const = 0;
};

// The format of an output page that an operation creates under a page name.
struct OutputTexturePageSpecification {
  TexturePageType Type = TexturePageType::Color;
  TexturePageComponentType ComponentType = TexturePageComponentType::UInt8;
  TexturePagePixelType PixelType = TexturePagePixelType::RGBA;
};

// What a host hands to the operations that read or write textures: the materials, found by the
// IDs in FaceMaterialIndices, and the rules for the pages those operations create: their size (a
// default and sizes by page name), their format by page name and default colours by page name.
// Materials are only added; they and their pointers live as long as the material data. Operations
// read materials and output specifications in the order they were added.
//
// Every page size is stored at least 16 and a multiple of 8 in each dimension: a value is raised to
// 16, then up to the next multiple of 8 (0xFFFFFFF8 at most). A new material data has the default
// size 1024 x 1024 and nothing else. A null name is refused with "Name is NULL". No lock: nothing
// may change it while an operation reads it.
class IMeshvaneMaterialData {
 public:
  virtual ~IMeshvaneMaterialData() {}
  // A new, empty material; null, without a line, for a negative ID or one already used. Names need
  // not be unique.
  virtual IMeshvaneMaterial* AddMaterial(const char* name, int32_t id) = 0;
  // The first material added with that name (compared byte for byte), or null.
  virtual IMeshvaneMaterial* GetMaterial(const char* name) = 0;
  virtual const IMeshvaneMaterial* GetMaterial(const char* name) const = 0;
  // The material of that ID, or null without a line.
  virtual const IMeshvaneMaterial* GetMaterialWithID(int32_t id) const = 0;
  virtual IMeshvaneMaterial* GetMaterialWithID(int32_t id) = 0;
  virtual void SetDefaultTexturePageSize(uint32_t width, uint32_t height) = 0;
  // Stores a size for the pages of that name (true). A width or height of 0 removes the name's
  // size instead: true when there was one, false when there was none.
  virtual bool SetTexturePageSize(const char* pageName, uint32_t width, uint32_t height) = 0;
  // Writes the name's size through the pointers that are not null and returns true; without a
  // size for the name it writes the default size and returns false.
  virtual bool GetTexturePageSize(const char* pageName, uint32_t* width, uint32_t* height) const = 0;
  // Stores (or replaces) the format of the output page of that name; the values are not checked
  // here. A replaced specification keeps its place in the order.
  virtual bool SetOutputTexturePageSpecification(const char* pageName, TexturePageType type,
                                                 TexturePageComponentType componentType,
                                                 TexturePagePixelType pixelType) = 0;
  // False when the name has no specification.
  virtual bool RemoveOutputTexturePageSpecification(const char* pageName) = 0;
  virtual bool HasOutputTexturePageSpecification(const char* pageName) const = 0;
  // True when a page of any material has that type.
  virtual bool HasTexturePageOfType(TexturePageType type) const = 0;
  // The colour of a page of that name which a material lacks, when the material has none of its
  // own. Without either, operations use the page type's own colour: (0.5, 0.5, 1, 1) for
  // NormalMapTangentSpace, (0.5, 0.5, 0.5, 1) for Roughness, (0, 0, 0, 1) for Specular, Metalness
  // and Emissive, (1, 1, 1, 1) for every other type.
  virtual void SetDefaultColor(const char* pageName, const MeshvaneColorRGBA<float>& color) = 0;
  // False, leaving color untouched, when no colour is set for the name.
  virtual bool GetDefaultColor(const char* pageName, MeshvaneColorRGBA<float>& color) const = 0;
};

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

// The base of every plugin and of every plugin factory.
class IMeshvanePlugin {
 public:
  virtual ~IMeshvanePlugin() {}
  // Factories are found by their name, so a factory's name is never null.
  virtual const char* GetName() = 0;
  virtual const char* GetDisplayName() = 0;
  // "Factory", "File Import", "File Export", ...
  virtual const char* GetTypeName() = 0;
  virtual const char* GetDescription() = 0;
  // The plugin SDK version the plugin was built for: MESHVANE_PLUGIN_SDK_API_VERSION.
  virtual int32_t GetPluginSDKVersion() = 0;
  virtual const char* GetVersion() = 0;
  virtual const char* GetLegalText() = 0;
  virtual const char* GetVendor() = 0;
  virtual const char* GetURL() = 0;
  virtual MeshvanePluginType GetType() = 0;
};

// Makes plugins by name and kind. The main object never destroys a factory.
class IMeshvanePluginFactory : public IMeshvanePlugin {
 public:
  // A new plugin, or null when the factory makes none of that name and kind.
  virtual IMeshvanePlugin* AllocPlugin(const char* name, MeshvanePluginType type) = 0;
  // Destroys a plugin this factory made; false when it is not one of its plugins.
  virtual bool DeallocPlugin(IMeshvanePlugin* plugin) = 0;
  virtual uint32_t GetPluginCount(MeshvanePluginType type) = 0;
  virtual bool HasPlugin(const char* name, MeshvanePluginType type) = 0;
  // Copies the name of the index-th plugin of that kind into buffer; returns the name's length,
  // or 0 when there is no such plugin.
  virtual size_t GetPluginName(MeshvanePluginType type, uint32_t index, char* buffer, size_t bufferLength) = 0;
};

// A file format an import or export plugin handles.
class IMeshvaneFileFormatDescription {
 public:
  virtual ~IMeshvaneFileFormatDescription() {}
  virtual const char* GetName() = 0;
  // With its ".", as ".mvme".
  virtual const char* GetExtension() = 0;
  virtual const char* GetDescription() = 0;
  // The native format answers true for modes 0 and 1.
  virtual bool IsModeSupported(uint32_t mode) = 0;
};

// Reports how far an import or export has come: the plugin, the path it works on and the progress
// from 0 to 1.
typedef void (*PluginProgressCallback)(IMeshvanePlugin* plugin, const char* path, float progress);

// Material values exchanged between the file plugins and a host scene: 39 four-byte fields. The
// native plugins read and set the first four; HostValues belong to the host.
struct PluginMaterialProperties {
  MeshvaneColorRGBA<float> BaseColor = MeshvaneColorRGBA<float>(0.5f, 0.5f, 0.5f, 1.0f);
  float Roughness = 0.5f;
  float Metalness = 0.0f;
  MeshvaneColorRGBA<float> EmissiveColor = MeshvaneColorRGBA<float>(1.0f, 1.0f, 1.0f, 1.0f);
  float HostValues[29] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0.5f,
                          1, 1, 1, 1, 0, 0.01f, 1.5f, 0, 1, 1, 1, 1, 0, 1.5f};
};
static_assert(sizeof(PluginMaterialProperties) == 156, "39 four-byte fields");

// Opaque handles a host scene hands out for its nodes and materials.
typedef void* PluginSceneNodeHandle;
typedef void* PluginSceneMaterialHandle;

// The host's scene, handed to IMeshvaneFileImportPlugin::Import and IMeshvaneFileExportPlugin::Export.
// The host implements it; these are the calls the file plugins make, in this order in the table.
// Node paths are the node names from the root down joined by "|"; the root is "". The plugin never
// destroys the scene and keeps none of its pointers after the call.
class IMeshvanePluginScene {
 public:
  // False ends an import's mesh loop.
  virtual bool IsValidNode(PluginSceneNodeHandle node) = 0;
  // A new node at the path; null ends an import's mesh loop.
  virtual PluginSceneNodeHandle CreateNode(const char* path) = 0;
  virtual uint32_t GetChildCount(const char* path) = 0;
  // The name of child index of the node at path; null skips the child. The text must stay valid
  // until the next call to the scene.
  virtual const char* GetChildName(const char* path, uint32_t index) = 0;
  // True when the node carries a mesh.
  virtual bool IsMeshNode(const char* path) = 0;
  // Fills mesh with the node's geometry (the export passes worldSpace true); false when it cannot.
  virtual bool GetNodeMesh(const char* path, IMeshvaneMesh* mesh, bool worldSpace) = 0;
  // Gives the node the mesh (the import passes worldSpace false). The scene copies what it needs:
  // the plugin releases the mesh as soon as the call returns.
  virtual bool SetNodeMesh(PluginSceneNodeHandle node, IMeshvaneMesh* mesh, bool worldSpace) = 0;
  virtual uint32_t GetMaterialCount() = 0;
  virtual PluginSceneMaterialHandle CreateMaterial(const char* name) = 0;
  // False or a null name stand for the empty name.
  virtual bool GetMaterialName(uint32_t index, const char** name) = 0;
  // False fails an import.
  virtual bool IsValidMaterial(PluginSceneMaterialHandle material) = 0;
  // False fails an import.
  virtual bool SetMaterialProperties(PluginSceneMaterialHandle material, const PluginMaterialProperties& properties) = 0;
  // The image file that holds the material's page of that type.
  virtual bool SetMaterialTexture(PluginSceneMaterialHandle material, TexturePageType type, const char* path) = 0;
  // Fills properties, which arrive with their defaults, for the material of that name.
  virtual bool GetMaterialProperties(const char* name, PluginMaterialProperties& properties) = 0;
  // True with the path of the image file of texture index (the plugins ask for 0) of that type.
  virtual bool GetMaterialTexture(const char* name, TexturePageType type, uint32_t index, const char** path) = 0;

 protected:
  ~IMeshvanePluginScene() = default;
};

// What the file import and export plugins have in common.
class IMeshvaneFilePlugin : public IMeshvanePlugin {
 public:
  virtual bool RequiresUserInterface() = 0;
  virtual bool ReportsProgress() = 0;
  // Null is allowed: the next import or export then reports to a callback that does nothing.
  virtual void SetProgressCallback(PluginProgressCallback callback) = 0;
  virtual uint32_t GetFileFormatCount() = 0;
  // Null for an index at or above the count. Descriptions live as long as the library.
  virtual IMeshvaneFileFormatDescription* GetFileFormat(uint32_t index) = 0;
  virtual bool HandlesMeshes() = 0;
  virtual bool HandlesMaterials() = 0;
};

// A plugin that reads files of its formats into a host scene (MeshvanePluginType::FileImport).
class IMeshvaneFileImportPlugin : public IMeshvaneFilePlugin {
 public:
  // True when the path's extension is one of the plugin's (byte for byte); the format is then stored
  // through description when it is not null.
  virtual bool CanImport(const char* path, IMeshvaneFileFormatDescription** description) = 0;
  // options: the plugin's own settings (the native plugin takes none).
  virtual bool Import(void* options, const char* path, IMeshvanePluginScene* scene) = 0;
};

// A plugin that writes a host scene to files of its formats (MeshvanePluginType::FileExport).
class IMeshvaneFileExportPlugin : public IMeshvaneFilePlugin {
 public:
  virtual bool CanExport(const char* path) = 0;
  // The format the path's extension names, or null.
  virtual IMeshvaneFileFormatDescription* GetFileFormatForPath(const char* path) = 0;
  // options and selection: the plugin's own settings and a host's choice of what to write (the
  // native plugin takes neither and writes the whole scene).
  virtual bool Export(void* options, void* selection, const char* path, IMeshvanePluginScene* scene) = 0;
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

// LAPACK routines (32-bit integers) and a PARDISO-compatible sparse direct solver. The object is
// stateless: any number of threads may call it at once (each sparse solve with its own pt).
//
// The LAPACK calls take the arguments of the standard LAPACKE routine of the same name, with the
// storage order first, and return its info: 0 on success, -i when argument i is invalid, a positive
// value when the algorithm fails (a singular factor, no convergence). A storage value other than
// RowMajor or ColumnMajor is a fatal error, raised before any array is read.
class IMeshvaneLinearAlgebra {
 public:
  virtual ~IMeshvaneLinearAlgebra() {}
  // Solves, in phases, the sparse system A x = b of order n given in CSR form (ia: n + 1 row
  // starts, ja: column indices ascending in each row, a: values; both triangles stored). Matrix
  // types 1 (real, structurally symmetric) and 11 (real, unsymmetric). Phases 11 (analysis),
  // 22 (factorisation), 33 (solve with nrhs right-hand sides stored one after the other), their
  // combinations 12, 13 and 23, 0 (release the factors of matrix mnum) and -1 (release everything;
  // also needed after a failed 22 or 33). Of iparm it reads 0 (0: defaults for the rest), 5 (1:
  // the solution overwrites b), 7 (refinement steps), 26 (1: check the CSR structure), 27 (1: a, b
  // and x are float) and 34 (1: zero-based ia and ja); it writes 6 (refinement steps done) and 13
  // (perturbed pivots). perm and msglvl are not read. error: 0 on success, -1 inconsistent input,
  // -2 out of memory, -3 reordering failed, -4 zero pivot. All state lives behind the 64 entries
  // of pt; release it with phase -1.
  virtual void Pardiso(void** pt, const int32_t* maxfct, const int32_t* mnum, const int32_t* mtype,
                       const int32_t* phase, const int32_t* n, const void* a, const int32_t* ia,
                       const int32_t* ja, int32_t* perm, const int32_t* nrhs, int32_t* iparm,
                       const int32_t* msglvl, void* b, void* x, int32_t* error) = 0;
  // Zeroes the 64 handle entries of pt and fills the 64 entries of iparm with the defaults for
  // mtype; call it before the first phase.
  virtual void PardisoInit(void** pt, const int32_t* mtype, int32_t* iparm) = 0;
  // The LAPACK routines below return LAPACK's info: 0 on success, and minus the argument's place
  // in the call (the storage selector being the first) for a wrong size, leading dimension, job
  // letter or a missing array that the sizes need; a wrong argument is answered, never passed on.
  // Least squares min |b - A x| of an m x n matrix by singular value decomposition; singular values
  // at or below rcond times the largest count as zero (rcond < 0: machine precision). b (ldb rows
  // at least max(m, n)) receives x; s the singular values; rank the effective rank.
  virtual int32_t Sgelss(MatrixStorageType storage, int32_t m, int32_t n, int32_t nrhs, float* a,
                         int32_t lda, float* b, int32_t ldb, float* s, float rcond, int32_t* rank) = 0;
  virtual int32_t Dgelss(MatrixStorageType storage, int32_t m, int32_t n, int32_t nrhs, double* a,
                         int32_t lda, double* b, int32_t ldb, double* s, double rcond, int32_t* rank) = 0;
  // Eigenvalues (ascending, into w) of a symmetric n x n matrix, read from its upper ('U') or lower
  // ('L') triangle; jobz 'V' also overwrites a with the eigenvectors, 'N' leaves a destroyed.
  virtual int32_t Ssyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, float* a,
                        int32_t lda, float* w) = 0;
  virtual int32_t Dsyev(MatrixStorageType storage, char jobz, char uplo, int32_t n, double* a,
                        int32_t lda, double* w) = 0;
  // LU factorisation with partial pivoting of an m x n matrix in place; ipiv receives min(m, n)
  // one-based pivot rows. A positive result names an exactly zero pivot.
  virtual int32_t Sgetrf(MatrixStorageType storage, int32_t m, int32_t n, float* a, int32_t lda,
                         int32_t* ipiv) = 0;
  virtual int32_t Dgetrf(MatrixStorageType storage, int32_t m, int32_t n, double* a, int32_t lda,
                         int32_t* ipiv) = 0;
  // The inverse of an n x n matrix, in place, from the factors and pivots of Sgetrf / Dgetrf.
  virtual int32_t Sgetri(MatrixStorageType storage, int32_t n, float* a, int32_t lda,
                         const int32_t* ipiv) = 0;
  virtual int32_t Dgetri(MatrixStorageType storage, int32_t n, double* a, int32_t lda,
                         const int32_t* ipiv) = 0;
};

// ------------------------------------------------------------------------------------------------
// Optimization settings and results
// ------------------------------------------------------------------------------------------------

// What ISkeletonOptimizeOperation::Execute does, and the skeleton pre-pass of an optimization. A
// default-constructed record is all zero and turns every step off. Joints are never removed from
// the skeleton itself: a removed joint's skin weights go to the joint that absorbs it.
struct SkeletonOptimizeSettings {
  // > 0: a leaf joint whose bone (the distance to its parent) is at most this long merges into its
  // parent, repeatedly, so short chains fold up. A length in the skeleton's units, as a rule the
  // mesh's (see Lengths at the top). 0 (default) or less: off.
  float JointDistanceThreshold = 0.0f;
  // The joints below each joint at this depth (a root has depth 0) merge into it. 0 (default) is
  // off, and so is a depth no joint has (negative, or beyond the deepest joint).
  int32_t MaximumJointDepth = 0;
  // Keeps at most this many influences per vertex, the strongest, renormalised. 0 (default), or
  // at least the mesh's influences per vertex, changes nothing.
  uint32_t MaximumInfluencesPerVertex = 0;
  // > 0: influences whose normalised weight is below this are dropped and the rest renormalised.
  // Range 0 to 1; default 0 (off).
  float MinimumInfluenceWeight = 0.0f;
  // Joints no step may remove; every entry must be a joint of the skeleton, or Execute fails with
  // an error line. Read only when the pointer is not null and the count is not 0.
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

// What IOptimizeOperation::Execute (and IMeshvane::OptimizeMesh) does. Execute works on its own
// copy; the host's record is never written. A NaN in TargetTriangleRatio, MaximumDeviation,
// WeldThreshold, WeldNormalAngleThreshold or TJunctionThreshold is refused with an error line
// before any work.
//
// The target: TargetTriangleCount wins over TargetTriangleRatio; ScreenSizeInPixels > 0 sets the
// ratio aside (the reduction then runs to TargetTriangleCount, or as far as the deviation bound
// allows) and bounds the deviation by the size of one pixel. Every target is raised to at least 4
// faces, and the ratio counts the faces the host gave. No collapse takes the mesh below the
// target, so a result may lie one collapse above it. The reduction also stops where
// MaximumDeviation forbids further collapses, or where no collapse keeps the surface what it is
// (none pinches it, folds faces away or takes a part below four faces). A mesh with no face
// left once its degenerate and repeated faces are gone fails (Success false, an error line).
//
// Borders and seams: Lock refuses a collapse outright (both ends on a border, or both ends on a
// seam), Preserve only makes it dearer or moves partners together; a lock wins over preserve.
//
// Units: every strategy decimates the mesh scaled to a bounding radius of 200 (250 for strategy 4
// with NormalizeMeshScale), so the same mesh in millimetres, metres or kilometres gives the same
// result up to the scale, and MeshDeviation is reported in the mesh's own units.
//
// Strategies 0 (AttributeQuadric) and 1 (GeometricQuadric) decimate unique vertices (one per
// combination of position and wedge attributes) and keep every channel of the input: strategy 0
// prices normals, texture coordinates and colours with the geometry (weighted by the Shading and
// Texture importances) and solves them again where a vertex moves, then recomputes MikkTSpace
// tangents when the input had a tangent frame; strategy 1 prices the geometry alone, carries each
// vertex's attributes with it, writes flat face normals and leaves tangents (1, 0, 0) and
// binormals (0, 1, 0) (both recalculated with RecalculateNormals). Both keep skin weights (limited
// by SkeletonOptimization), optimizer weights, materials, smoothing groups and sub-mesh indices;
// TextureImportance 0 keeps the texture channels with every coordinate (0, 0).
//
// Strategies 3 (SmartIterative) and 4 (SmartStaged, the default) run strategy 0's decimation (or
// strategy 1's when TextureImportance and ShadingImportance are both 0, then with RecalculateNormals
// on at 80 degrees unless the host asked for its own angle) several times and keep the same
// channels. Strategy 4 first brings a large mesh down to a face budget (a tenth of its faces, at
// least 2000 or 4000), then runs to the target with what is left of MaximumDeviation and, without
// a bound, finishes with strategy 3. Strategy 3 relaxes one constraint each time a pass makes no
// progress (seams, vertex weights, shading, then welds of nearby vertices at growing distances,
// which also add their distance to MeshDeviation) for at most 500 passes. Both then recalculate or
// heal the normals (RecalculateNormals, HealNormals) and recompute MikkTSpace tangents when the
// input had a tangent frame.
//
// Strategy 2 (PositionOnly) reads positions and faces alone.
// It ignores UseVertexWeights and the mesh's optimizer weights, MeshScaleFactor,
// NormalizeMeshScale, HealNormals and the Border, Texture, Geometry and Skinning importances. Its
// output has flat face normals with tangents (1, 0, 0) and binormals (0, 1, 0) (both recalculated
// with RecalculateNormals), texture channel 0 zeroed, material 0, smoothing group 1, and no other
// texture channel, no colours, no sub-mesh indices, no optimizer weights and no skin weights.
struct OptimizeSettings {
  // OptimizeAlgorithmStrategy, 0 to 4; default 4 (SmartStaged). Every strategy runs; another
  // value fails with an error line after the checks (MeshDeviation 0).
  uint32_t AlgorithmStrategy = 4;
  // Target face count as a fraction of the input's faces, clamped to 0..1. Default 1 (no
  // reduction). Used only when TargetTriangleCount and ScreenSizeInPixels are 0.
  float TargetTriangleRatio = 1.0f;
  // Absolute target face count; wins over the ratio. Default 0: use the ratio.
  uint32_t TargetTriangleCount = 0;
  // > 0: no collapse whose deviation (sqrt(quadric error) / 3.6) exceeds this. Its units depend
  // on the strategy. 0 to 2: build units, the mesh scaled so its bounding radius is 200. 3
  // (SmartIterative): the mesh's own units; the run stops once the sum of its passes'
  // deviations reaches the bound. 4 (SmartStaged): the mesh's own units with
  // NormalizeMeshScale or ScreenSizeInPixels, otherwise the units of the mesh scaled by
  // MeshScaleFactor; the passes share the bound. Default 0: no bound. With ScreenSizeInPixels the
  // smaller of this and the pixel bound applies (compared in mesh units for 3 and 4). Given in the
  // mesh's own units, it is a length like those of Lengths at the top.
  float MaximumDeviation = 0.0f;
  // > 0: vertices closer than this are welded on a working copy first: a length in mesh units (see
  // Lengths at the top). Default 0 (off).
  float WeldThreshold = 0.0f;
  // The weld keeps texture-coordinate shells apart. Default true.
  bool WeldRespectShells = true;
  // Degrees; after the weld, wedge normals within this angle of their vertex's average normal are
  // averaged, others (hard edges) keep theirs. Default 90.
  float WeldNormalAngleThreshold = 90.0f;
  // > 0: t-junctions within this distance are closed on a working copy first: a length in mesh
  // units (see Lengths at the top). Default 0 (off).
  float TJunctionThreshold = 0.0f;
  // > 0: the size in pixels at which the bounding sphere's diameter is seen; the deviation bound
  // becomes one such pixel and the ratio is set aside. Default 0 (off).
  uint32_t ScreenSizeInPixels = 0;
  // The mesh's VertexOptimizerWeights take part (positive: keep the vertex, negative: let it go,
  // range -1 to 1). Default false; switched on by GeometryImportance 4 and 5.
  bool UseVertexWeights = false;
  // A collapse may move the merged vertex to the position of least error; false: only the edge's
  // ends and midpoint. Default true.
  bool OptimalPlacement = true;
  // Output normals are recalculated (and tangents with them). Default false.
  bool RecalculateNormals = false;
  // Degrees; with RecalculateNormals, edges whose faces meet at a larger angle stay hard.
  // Default 70.
  float HardAngleThreshold = 70.0f;
  // With RecalculateNormals, weight the smoothed normals by corner angle and area. Default true.
  bool NormalRecalculationOption = true;
  // Strategies 3 and 4, when normals are not recalculated: 1 replaces normals more than about 172
  // degrees off their face (dot -0.99), 2 those more than about 105 degrees off (dot -0.25), other
  // values do nothing. Default 2.
  uint32_t HealNormals = 2;
  // Refuses every collapse whose two ends are both border vertices. Default false.
  bool LockBorders = false;
  // Refuses every collapse whose two ends both lie on a seam (have co-located partners). Default
  // false.
  bool LockSeams = false;
  // Co-located partners on a seam collapse together, so the seam stays closed. Default true.
  bool PreserveSeams = true;
  // Planes along the borders hold them in place (collapses along a border stay possible). Default
  // true.
  bool PreserveBorders = true;
  // Strategy 4 only, unless NormalizeMeshScale: MaximumDeviation is given in the units of the mesh
  // scaled by this (the decimation itself does not depend on it). Positive and finite, or Execute
  // fails with an error line. Default 1.
  float MeshScaleFactor = 1.0f;
  // Strategy 4 only: decimate the mesh scaled to a bounding radius of 250 instead of 200, and take
  // MaximumDeviation in the mesh's own units. Default false.
  bool NormalizeMeshScale = false;
  // Skeleton pre-pass when Skeleton is set and a limit is set; its influence limits also apply to
  // the output skin weights. Default: all off.
  SkeletonOptimizeSettings SkeletonOptimization;
  // The skeleton of the pre-pass; null (default): no pre-pass.
  const IMeshvaneSkeleton* Skeleton = nullptr;
  // The importances are MeshFeatureImportance levels 0 to 5, default 3 (Normal); a value outside
  // 0..5 counts as 3 of strategy 4.
  // Weight of the border planes; strategy 4 only.
  uint32_t BorderImportance = 3;
  // Weight of texture coordinates; 0 also lets texture seams collapse and zeroes the output's
  // texture coordinates.
  uint32_t TextureImportance = 3;
  // Weight of normals and colours, and of seams and vertex clusters; 0 also lets normal and colour
  // seams collapse. Texture and shading both 0 select the geometric variant in strategies 3 and 4.
  uint32_t ShadingImportance = 3;
  // 0, 1, 2 raise every attribute weight (by 1.2, 1.1, 1.05); 4 and 5 derive vertex weights from
  // how sharply the surface bends (host weights that are not 0 stay).
  uint32_t GeometryImportance = 3;
  // How strongly vertices weighted by several joints resist collapse; 0 turns it off.
  uint32_t SkinningImportance = 3;

  OptimizeSettings() {}
};

struct OptimizeResult {
  bool Success = false;
  // -1 when Execute failed before any work; otherwise the deviation of the reduction in the
  // mesh's own units.
  float MeshDeviation = -1.0f;
};

// ------------------------------------------------------------------------------------------------
// Polygon optimization
// ------------------------------------------------------------------------------------------------

// Called on the thread that runs Execute: the fraction done, the live face count and the target
// face count of the running decimation. The last call of a run passes 1.0.
typedef void (*OptimizeProgressCallback)(IOptimizeOperation* operation, const IMeshvaneMesh* input,
                                         IMeshvaneMesh* output, float progress, unsigned int liveFaces,
                                         unsigned int targetFaces);

// Reduces the face count of a triangle mesh by quadric edge collapses. Execute validates the
// input, runs the optional skeleton, t-junction, weld and feature-weight passes on a working copy,
// and writes the reduced mesh into output (which may be the input itself). On failure the output
// is left untouched and the result says Success == false.
class IOptimizeOperation {
 public:
  virtual ~IOptimizeOperation() {}
  // Null removes the callback.
  virtual void SetProgressCallback(OptimizeProgressCallback callback) = 0;
  virtual OptimizeResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                 const OptimizeSettings& settings) = 0;
};

// An optional object the host registers with IMeshvane::SetOptimizerDebugHook: its data members
// override decimation parameters (-1 means not set) and its operations receive the final state of
// each decimation run. A default-constructed hook changes nothing. The host keeps it alive while
// it is registered.
class IOptimizerDebugHook {
 public:
  virtual ~IOptimizerDebugHook() {}
  // Remeshing: the factor from the remeshing's field units back to its working units. The
  // optimizer never calls it.
  virtual void ReportRemeshScale(float /*scale*/) {}
  // One BeginReport, ReportErrors, ..., ReportCoLocatedVertex sequence per decimator run (a smart
  // strategy runs the decimator several times).
  virtual void BeginReport() {}
  // Sums over the runs of the largest collapse error and of that error per unit of area weight.
  virtual void ReportErrors(double /*collapseErrors*/, double /*normalizedCollapseErrors*/) {}
  virtual void ReportMeshBounds(const MeshvaneVector3<float>* /*centre*/, double /*radius*/) {}
  virtual void ReportSubMesh(unsigned int /*faceCount*/, const MeshvaneVector3<float>* /*centre*/, float /*area*/,
                             double /*reserved*/) {}
  virtual void ReportBorderVertex(unsigned int /*vertex*/) {}
  virtual void ReportDoubleSidedVertex(unsigned int /*vertex*/) {}
  // The vertex positions of the decimated mesh, in mesh units and in build units.
  virtual void ReportVertexPosition(const MeshvaneVector3<float>* /*position*/) {}
  virtual void ReportBuildVertexPosition(const MeshvaneVector3<double>* /*position*/) {}
  virtual void ReportBorderPlane(unsigned int /*vertex*/, const MeshvaneVector3<double>* /*planeNormal*/) {}
  virtual void ReportCoLocatedVertex(unsigned int /*vertex*/, unsigned int /*sameVertex*/) {}

  // Strategy 4 (SmartStaged): how far (build units) a collapse may move a co-located partner; 0
  // not at all, another negative value without limit. Default -1: unset, without limit.
  double stagedSeamMoveLimit = -1.0;
  // Strategy 4: weight of the border planes, replacing the one BorderImportance gives. Default -1:
  // unset.
  double stagedBorderWeight = -1.0;
  // Strategy 3 (SmartIterative, also as the last stage of strategy 4): a large mesh is first
  // brought down to a face budget (a tenth of its faces, at least 2000 or 4000) before the
  // target. Default true, as without a hook.
  bool budgetedFirstPass = true;
  double borderWeight = -1.0;                // border-plane weight outside strategies 3, 4 (default 1.0)
  bool attributeFacePlanes = true;           // face-plane term of the attribute quadrics
  float healNormalsDot = -1.0f;              // dot threshold of the normal healing (strategies 3, 4)
  float healNormalsAngle = -1.0f;            // angle of the normal healing (default 80 degrees)
  bool healNormalsEnabled = true;            // false: strategies 3 and 4 never heal normals
  bool weldFlag = false;                     // area-weighted normals in the weld pre-pass
  bool normalizeBuildScale = true;           // false: decimate the mesh as it stands (strategy 4 at
                                             // MeshScaleFactor) instead of at a standard radius
  bool protectSmallParts = true;             // collapses in parts of at most 4 faces cost more
  float seamCostFactor = -1.0f;              // cost factor of a seam vertex moved alone (smart runs)
  // Each of the three attribute weights (normalWeight, texCoordWeight, normalWeightScale), when set,
  // must be positive and finite: the optimization refuses any other value before doing any work.
  float normalWeight = -1.0f;                // replaces the normal attribute weight; positive, finite
  float texCoordWeight = -1.0f;              // replaces the texture-coordinate weight; positive, finite
  bool projectOptimalPositions = true;       // keep optimal positions on or above the face plane
  double borderCollapseErrorBound = -1.0;    // bound of border-to-border collapses (default none)
  double normalWeightScale = -1.0;           // factor on the normal weight (default 1.0); positive, finite
  // Remeshing: its surface is cut along the clip planes and pulled onto the input (both on by
  // default); it can stop at the raw extracted surface or at the occluding shell it builds.
  bool EnableSurfaceClipping = true;
  bool EnableSurfaceProjection = true;
  bool ReturnRawRemeshSurface = false;
  bool ReturnRemeshOcclusionShell = false;
};

// ------------------------------------------------------------------------------------------------
// Skeleton optimization
// ------------------------------------------------------------------------------------------------

typedef void (*SkeletonOptimizeProgressCallback)(ISkeletonOptimizeOperation* operation,
                                                 const IMeshvaneSkeleton* skeleton, const IMeshvaneMesh* input,
                                                 IMeshvaneMesh* output, float progress);

// Merges short leaf bones into their parents, cuts the hierarchy below a depth, hands the skin
// weights of removed joints to the ancestor that absorbs them and limits the influences per
// vertex. The skeleton is never changed: the output mesh is a copy of the input with rewritten
// skin weights, and the result lists the joints it no longer references. Null pointers, a skeleton
// without joints, an input without skin weights or one that fails IsValid are refused with an
// error line; the output is then left untouched.
class ISkeletonOptimizeOperation {
 public:
  virtual ~ISkeletonOptimizeOperation() {}
  virtual void SetProgressCallback(SkeletonOptimizeProgressCallback callback) = 0;
  // The result's arrays stay valid until the next successful Execute or the deallocation.
  virtual SkeletonOptimizeResult Execute(const IMeshvaneSkeleton* skeleton, const IMeshvaneMesh* input,
                                         IMeshvaneMesh* output, const SkeletonOptimizeSettings& settings) = 0;
};

// ------------------------------------------------------------------------------------------------
// Mesh toolkit
// ------------------------------------------------------------------------------------------------

// The steps of IMeshToolKitOperation::Execute. A default-constructed record turns every step off.
// A NaN or infinite component of Translation, Scale or Rotation is refused with an error line
// before any step runs.
// The steps that run always run in this order, whatever the field order: clear sub-mesh indices,
// small faces, small sub-meshes, weld, t-junctions, degenerates, non-manifold edges, winding,
// normals, flip normals, flip winding, close holes, heal normals, recalculate normals, sub-mesh
// indices, then rotation, scale and translation.
// WeldThreshold, TJunctionThreshold, DegenerateThreshold, SubMeshRadiusThreshold and Translation
// are lengths in mesh units, SmallFaceThreshold an area in squared mesh units (see Lengths at the
// top: for a mesh about S units across, an area chosen for a 1-unit mesh takes S x S times it).
struct MeshToolKitSettings {
  float WeldThreshold = 0.0f;                 // > 0: weld vertices closer than this
  float WeldNormalAngleThreshold = 90.0f;     // degrees
  bool WeldOnlyBorderVertices = false;        // weld only vertices on open edges
  float TJunctionThreshold = 0.0f;            // > 0: repair t-junctions within this distance
  float DegenerateThreshold = 0.0f;           // > 0: remove faces whose corners coincide within this
                                              // (per axis), joining those corners first
  bool FixNonManifold = false;                // cut edges shared by more than two faces and edges
                                              // folded flat (faces over 170 degrees apart), split
                                              // bow-ties; the cut edges are open by vertex index
  bool ConformNormals = false;                // turn wedge normals to their face's side
  bool ConformWindingOrder = false;           // make the winding of connected pieces agree (with
                                              // FixNonManifold also before the cut, which would
                                              // otherwise open every wrongly wound edge)
  bool FlipNormals = false;                   // negate every wedge normal
  bool FlipWindingOrder = false;              // reverse every face (normals negated too)
  bool CloseHoles = false;                    // fill open boundary loops without new vertices or
                                              // faces without area. Holes are traced as the
                                              // positions join the mesh: open edges another face
                                              // has at the same positions (an unwelded seam, an
                                              // edge the non-manifold repair cut) are no hole and
                                              // stay open, and a hole they run through closes.
                                              // Each loop left open, wholly or in part, is logged
                                              // with its reason; the count counts loops closed
  int32_t HealNormals = 0;                    // 0 off; 2 replaces normals more than ~105 degrees off
                                              // their face, 1 more than ~172, other values only
                                              // zero, non-finite or opposite ones
  bool RecalculateNormals = false;            // unit normals; a face without area takes its
                                              // neighbours' at each corner
  float HardAngleThreshold = 70.0f;           // degrees; <= 0 gives flat face normals
  bool NormalRecalculationOption = true;      // weight the smoothed normals by corner angle and area
  float SubMeshRadiusThreshold = 0.0f;        // > 0: delete connected parts whose box half-diagonal is smaller
  float SmallFaceThreshold = 0.0f;            // > 0: delete faces whose area is smaller
  bool ClearFaceSubMeshIndices = false;       // set every sub-mesh index to 0
  bool SubMeshIndicesFromAdjacency = false;   // sub-mesh index = connected part
  bool SubMeshIndicesFromMaterialIndices = false;  // sub-mesh index = material (unless the previous is set)
  MeshvaneVector3<float> Translation = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  // Per-axis factors; normals follow the surface (inverse transpose) and stay unit length. The
  // winding is not changed, also not by a mirroring (negative) scale.
  MeshvaneVector3<float> Scale = MeshvaneVector3<float>(1.0f, 1.0f, 1.0f);
  // Euler angles in degrees, applied about x first, then y, then z.
  MeshvaneVector3<float> Rotation = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
};

struct MeshToolKitResult {
  bool Success = false;  // false for a null mesh pointer, an invalid input mesh or a non-finite transform
};

typedef void (*MeshToolKitProgressCallback)(IMeshToolKitOperation* operation, const IMeshvaneMesh* input,
                                            IMeshvaneMesh* output, float progress);

// Cleans up and transforms a mesh in one call: the output becomes a copy of the input and the
// switched-on steps run on it, each writing one "MeshToolKit: " line to the message log. The input
// must pass IsValid; otherwise the output is left untouched.
class IMeshToolKitOperation {
 public:
  virtual ~IMeshToolKitOperation() {}
  // Stored only: the toolkit reports no progress.
  virtual void SetProgressCallback(MeshToolKitProgressCallback callback) = 0;
  virtual MeshToolKitResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                    const MeshToolKitSettings& settings) = 0;
};

// ------------------------------------------------------------------------------------------------
// UV unwrapping settings and results
// ------------------------------------------------------------------------------------------------

// How IUnwrapOperation lays out a new texture-coordinate set.
enum class UnwrapStrategyType : uint32_t {
  ChartPartition = 0,    // low-stretch charts from the chart engine, packed as an atlas
  ShellGrowing = 1,      // planar projected shells grown from the largest faces, stitched and packed
  HardSurfaceAxial = 2,  // faces projected along the best of six (or custom) axes, stitched and packed
  AutoSelect = 3,        // ShellGrowing above 149999 faces, else ChartPartition
};

struct UnwrapSettings {
  uint32_t UnwrapStrategy = 3;  // UnwrapStrategyType
  // Texture size in pixels; values below 8 are raised to 8 with a warning.
  uint32_t TextureWidth = 1024;
  uint32_t TextureHeight = 1024;
  // Pixels between packed pieces; 0 counts as 1.
  uint32_t GutterSize = 5;
  // MeshFeatureImportance: how strongly the layout follows the shading (stretch limit of the
  // charts, normal spread of a shell, axis tolerance of the hard-surface projection).
  uint32_t ShadingImportance = 3;
  // The texture-coordinate set (0 to 7) that receives the result; every other set is kept.
  uint32_t TexCoordIndexOutput = 0;
  // ShellGrowing and HardSurfaceAxial: join neighbouring shells before and after packing.
  bool StitchShells = true;
  // With exactly one normal per wedge: corners whose normals differ stay in different pieces and
  // their texture coordinates are moved apart.
  bool SplitAtNormalSeams = true;
  // Factor applied to every coordinate of the result at the end; it must be finite.
  float UVScale = 1.0f;
  // After a successful strategy, refine the pieces of every connected component (sew small islands
  // into the holes around them, move small pieces of at most 20 faces onto the seams of their
  // neighbours, re-flatten what was joined) and repack the set with the texture size and gutter.
  // The result stays the strategy's: when the repack fails the strategy's coordinates are kept and
  // a warning is logged.
  bool RefineUVComponents = false;
  // HardSurfaceAxial: projection axes to use instead of the six default axes (null for none).
  // Each must be finite and not zero; a longer axis wins the choice of axis more easily. A count
  // without a pointer is ignored.
  const MeshvaneVector3<float>* CustomHardSurfaceAxialNormals = nullptr;
  uint32_t CustomHardSurfaceAxialNormalCount = 0;
};

struct UnwrapResult {
  bool Success = false;  // true when the output set was written
};

typedef void (*UnwrapProgressCallback)(IUnwrapOperation* operation, const IMeshvaneMesh* input,
                                       IMeshvaneMesh* output, float progress);

// Gives a mesh a new texture-coordinate set laid out in a texture of the settings' size with the
// gutter between the pieces. The output becomes a copy of the input in which only the set
// TexCoordIndexOutput is replaced; input and output may be the same mesh. Meshes whose front faces
// wind clockwise (FrontFaceWindingOrder 0) are unwrapped on a reoriented copy and keep their own
// face and corner order. The caller's settings record is never changed.
//
// ChartPartition splits the mesh into charts whose flattening stays within the stretch limit of
// ShadingImportance (0.8, 0.65, 0.5, 0.2, 0.1, 0.05 for levels 0 to 5), closes texture seams of
// the input (vertices at one position are joined unless SplitAtNormalSeams keeps hard edges
// apart), packs the charts and, when they do not fit, grows both sides to the next power of two
// (up to four times, a warning each time). Corners sharing a coordinate across a hard edge are
// then moved apart by half of one to four pixels.
//
// ShellGrowing grows shells from the largest faces over edge-connected faces whose normals stay
// within a cone around the seed's normal (a cosine of 0.02, 0.05, 0.1, 0.2, 0.4, 0.8 for levels 0 to
// 5), each projected onto its seed's plane; HardSurfaceAxial gives every face the axis it faces most
// (of six world axes or the custom axes) and grows shells over faces of one axis, reaching into
// faces of other axes within an allowance (0.6, 0.4, 0.3, 0.25, 0.1, 0 for levels 0 to 5). Faces
// that would overlap their shell are left for another. Both then turn mirrored shells, join
// neighbouring shells along their common edges when StitchShells is set (HardSurfaceAxial only by
// quarter turns), pack into a square texture of the larger side, join again, close small cracks
// along seams, and pack into the settings' size. Every shell is projected at its 3D size, so the
// final layout has one texel density throughout.
//
// The layout is the same on every run and for any number of threads.
//
// Null pointers, bad wedge indices, a non-finite vertex position, a set index of 8 or more, a
// non-finite UVScale, an unknown strategy and bad custom axes are refused with an error line
// before the output is touched. When no texture size fits ("UV operation failed"), ChartPartition
// and every unwrap of a clockwise mesh leave the output as it was; ShellGrowing and
// HardSurfaceAxial leave the input's arrays in it with the output set as far as they got.
// Progress runs from 0 to 1 and never goes back; reports may come from a worker thread of the
// library, never from two threads at once.
class IUnwrapOperation {
 public:
  virtual ~IUnwrapOperation() {}
  virtual void SetProgressCallback(UnwrapProgressCallback callback) = 0;
  virtual UnwrapResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output, const UnwrapSettings& settings) = 0;
};

// ------------------------------------------------------------------------------------------------
// UV packing
// ------------------------------------------------------------------------------------------------

// What IUVPackOperation::Execute packs and where the result goes.
struct UVPackSettings {
  // Texture size in pixels; values below 8 are raised to 8 with a warning. When the shells do not
  // fit, both sides grow to the next power of two (up to four times) with a warning each time.
  uint32_t TextureWidth = 1024;
  uint32_t TextureHeight = 1024;
  // Pixels between packed shells; 0 counts as 1.
  uint32_t GutterSize = 5;
  // The texture-coordinate set (0 to 7) whose shells are packed; it must hold one coordinate per
  // wedge, all finite. Set 0 must be present whichever set is packed; other sets may be empty.
  uint32_t TexCoordIndexInput = 0;
  // The set (0 to 7) that receives the result; it may be the input set. Every other set, the
  // input set included when it is another one, keeps the input's coordinates.
  uint32_t TexCoordIndexOutput = 0;
  // 0: shells are only moved; 1: also turned by quarter turns; 2: quarter turns, and each shell is
  // first turned to its smallest box and tried in ten orientations 9 degrees apart. Other values
  // count as 0.
  uint32_t ShellRotationMode = 1;
  // Shells that repeat another shell's layout (the same material, coordinates within 1/1024) are
  // packed once and end on exactly the same coordinates as the shell they repeat.
  bool StackDuplicateShells = false;
  // With exactly one normal per wedge: corners whose normals differ stay in different pieces, and
  // after packing, corners of a shell that share a coordinate across a hard edge are moved apart
  // by half of one to four pixels.
  bool SplitAtNormalSeams = false;
};

struct UVPackResult {
  bool Success = false;  // true when the output set was written
};

typedef void (*UVPackProgressCallback)(IUVPackOperation* operation, const IMeshvaneMesh* input,
                                       IMeshvaneMesh* output, float progress);

// Repacks the UV shells of one texture-coordinate set: every shell keeps its shape, is turned when
// the settings allow it, scaled by one factor common to all shells and moved so that shells keep
// the gutter apart inside [0, 1]. Shells whose faces are all wound clockwise in UV are mirrored in
// v first (in the output only), so every packed face winds counter-clockwise. A shell is a piece
// of faces joined through corners at the same position with the same coordinates, material and
// sub-mesh index (and normals with SplitAtNormalSeams). A shell whose corners all share one
// coordinate (as in a mesh without coordinates) is laid out like the smallest shell, at a point
// of its own. The layout does not depend on a power of two the set is scaled by.
//
// The output becomes a copy of the input with the packed set written. Input and output may be the
// same mesh. Null pointers, bad wedge indices, a missing set 0 (also when another set is packed),
// any set that is neither empty nor one coordinate per wedge, a set index of 8 or more, an empty
// input set or one with a non-finite coordinate are refused with an error line before the output
// is touched; when no texture size fits ("UV operation failed") the output holds the copy
// of the input. A failure that no larger texture can mend logs its cause and stops at once.
// Progress runs from 0 to 1 and never goes back; a pack reports on the calling thread.
class IUVPackOperation {
 public:
  virtual ~IUVPackOperation() {}
  virtual void SetProgressCallback(UVPackProgressCallback callback) = 0;
  virtual UVPackResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output, const UVPackSettings& settings) = 0;
};

// ------------------------------------------------------------------------------------------------
// Occlusion culling
// ------------------------------------------------------------------------------------------------

// Where visibility comes from. Every value other than 1 behaves as AutomaticViews.
enum class OcclusionCullMode : uint32_t {
  AutomaticViews = 0,  // orthographic views all around the mesh, then short rays from every face
  CameraBased = 1,     // one view per camera added with AddCamera
};

// What is culled as one unit. Any other value culls nothing.
enum class OcclusionCullingStrategy : uint32_t {
  PerFace = 0,                     // each face on its own
  SubMeshByFaceSubMeshIndices = 1, // whole sub-meshes by FaceSubMeshIndices
  ShellByConnectedFaces = 2,       // whole shells of faces connected through shared positions
};

// What happens to the culled faces. Any other value leaves the output an unchanged copy of the
// input (the counts are still reported).
enum class OcclusionCullAction : uint32_t {
  RemoveHiddenFaces = 0,         // removed, with the vertices no face uses any more
  MarkHiddenFacesBlack = 1,      // colour channel 0: culled faces (0, 0, 0, 1), all others (1, 1, 1, 1)
  WriteHiddenVertexWeights = 2,  // VertexOptimizerWeights: HiddenFaceValue on the corners of culled faces, 0 elsewhere
  MarkHiddenFacesByValue = 3,    // colour channel 0: v = HiddenFaceValue >= 0 gives (0, 0, min(v, 1), 1),
                                 // v < 0 gives (min(-v, 1), 0, 0, 1); all others (1, 1, 1, 1)
};

// A camera of the CameraBased mode. Rays start on the near plane and end on the far plane, one per
// pixel, from the top-left corner (column by column). The axes are used as given: keep them of unit
// length and at right angles. The defaults are a camera that can be cast: at the origin looking
// along -Z with +Y up, 90 degrees wide, 1000 units deep, 256 x 256 rays. Position, the two plane
// distances and OrthographicWidth are lengths in mesh units (see Lengths at the top): the
// defaults' depth of 1000 and width of 1 suit a scene about 1 unit across.
struct OcclusionCamera {
  MeshvaneVector3<float> Position = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  MeshvaneVector3<float> Right = MeshvaneVector3<float>(1.0f, 0.0f, 0.0f);
  MeshvaneVector3<float> Up = MeshvaneVector3<float>(0.0f, 1.0f, 0.0f);
  MeshvaneVector3<float> Direction = MeshvaneVector3<float>(0.0f, 0.0f, -1.0f);
  // Negative values are replaced by 0 (with a warning) when Execute runs; the stored camera keeps it.
  float NearPlaneDistance = 0.0f;
  // Above 0; a value above 250000 that also reaches beyond the far side of the input's bounds is
  // replaced by the larger of the two (with a warning) when Execute runs.
  float FarPlaneDistance = 1000.0f;
  // Full horizontal opening angle in degrees, between 0 and 180 (perspective cameras).
  float FieldOfView = 90.0f;
  bool IsOrthographic = false;
  // Width of the orthographic view volume in world units, above 0 (orthographic cameras).
  float OrthographicWidth = 1.0f;
  // Rays across and down; at least 2 each.
  uint32_t Width = 256;
  uint32_t Height = 256;
};

// The defaults are those the library's own mesh merge passes: automatic views at density 3 and
// 256 x 256 rays, faces culled one by one and removed.
struct OcclusionCullSettings {
  uint32_t Mode = 0;              // OcclusionCullMode
  uint32_t CullingStrategy = 0;   // OcclusionCullingStrategy
  uint32_t HiddenFaceAction = 0;  // OcclusionCullAction
  // Automatic views: rotation steps about each of the X and Y axes: 0 gives 4, 1 gives 6, 2 gives 8,
  // 4 gives 24, 5 gives 32, any other value 16. Repeated directions are rendered once (4 steps give
  // the 6 axis directions, 6 give 18, 8 give 26, 16 give 114).
  uint32_t AutomaticViewDensity = 3;
  // Automatic views: rays across and down every view; at least 2. The rays of a view lie
  // 2 x bounding radius / (resolution - 1) apart, so a face smaller than that can fall between
  // them in every view; it is still kept when one of its hemisphere rays leaves the mesh. Missed
  // by design, and culled: a face smaller than the ray spacing that is seen from outside only
  // through a narrow opening (a pit, a slot) that no view ray and none of its hemisphere rays
  // passes through. A higher resolution, or VisibleFaceExpansion, keeps more of those.
  uint32_t AutomaticViewResolution = 256;
  // PerFace only: rings of neighbouring faces (sharing a vertex) kept around every face seen.
  uint32_t VisibleFaceExpansion = 0;
  // Sub-mesh and shell strategies: a sub-mesh or shell is kept when at least this many of its faces
  // are seen; 0 counts as 1.
  uint32_t MinimumVisibleFaces = 1;
  // Rays pass through faces turned away from them: those faces neither occlude nor are seen.
  // Otherwise a face is seen from either side, by the views and by the hemisphere rays.
  bool IgnoreBackFaces = false;
  // With material data set: a hit whose opacity (alpha of the material's opacity page, channel-0
  // texture coordinates) is at or below this value is seen through.
  float OpacityCutoff = 0.5f;
  // The value of WriteHiddenVertexWeights and MarkHiddenFacesByValue; must be finite for those.
  float HiddenFaceValue = -0.8f;
  // Automatic views: a rotation (x, y, z, w) applied to every view; finite and not zero.
  MeshvaneQuaternion AutomaticViewRotation = {0.0f, 0.0f, 0.0f, 1.0f};
  // CameraBased only: when not null or empty, every camera view is also written as
  // <directory>/<camera name>.png (the name reduced to letters, digits and "_"), shaded.
  const char* DebugImageDirectory = nullptr;
};

struct OcclusionCullResult {
  bool Success = false;
  uint32_t CulledFaceCount = 0;   // input faces in the culled set
  float CulledFaceRatio = 0.0f;   // CulledFaceCount / input face count (0 without faces)
};

typedef void (*OcclusionCullProgressCallback)(IOcclusionCullOperation* operation, const IMeshvaneMesh* input,
                                              IMeshvaneMesh* output, float progress);

// Finds the faces of a mesh that no view sees and removes or marks them. Views are rays cast on the
// CPU through a bounding-box tree of the input: one ray per pixel, the nearest face a ray meets is
// seen. In automatic mode every face that the views miss also casts up to four rays into the
// hemisphere in front of it and, unless IgnoreBackFaces, the same four mirrored into the one behind
// it; a ray that escapes the mesh makes it seen. Results repeat from run to run on one
// machine, for any number of worker threads.
//
// Execute writes the output as a copy of the input with the action applied (input and output may be
// the same mesh; the shell strategy welds the output's vertices at equal positions). It refuses,
// with an error line and Success false, the output untouched: null meshes, wedge indices or face
// arrays that do not fit, non-finite positions, CameraBased without cameras, the sub-mesh strategy
// without FaceSubMeshIndices, a non-finite HiddenFaceValue for the two actions that write it, and
// views that cannot be cast (a camera or automatic resolution below 2 rays, a non-finite camera
// field, a zero-length axis, a far plane at or below 0, a field of view outside (0, 180), an
// orthographic width at or below 0, a non-finite or zero automatic rotation). An input without faces
// gives Success with nothing culled. Progress calls during the view phase come from worker threads,
// one at a time.
class IOcclusionCullOperation {
 public:
  virtual ~IOcclusionCullOperation() {}
  // Materials (by FaceMaterialIndices) whose opacity page makes hits see-through, and the colours
  // and normal pages of the debug images. Null for none; it must outlive every Execute.
  virtual void SetMaterialData(IMeshvaneMaterialData* materialData) = 0;
  virtual void SetProgressCallback(OcclusionCullProgressCallback callback) = 0;
  // Stores a copy of the camera under the name (null: none; Execute then names it
  // "UnnamedCamera_<index>") and returns its index.
  virtual uint32_t AddCamera(const OcclusionCamera& camera, const char* name) = 0;
  // The stored camera, with the plane repairs of earlier runs; false when index >= the count.
  virtual bool GetCamera(uint32_t index, OcclusionCamera& camera) const = 0;
  // The cameras after it move down by one; false when index >= the count.
  virtual bool RemoveCamera(uint32_t index) = 0;
  virtual uint32_t GetCameraCount() const = 0;
  virtual void RemoveAllCameras() = 0;
  virtual OcclusionCullResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                      const OcclusionCullSettings& settings) = 0;
};

// ------------------------------------------------------------------------------------------------
// Texture baking
// ------------------------------------------------------------------------------------------------

// Ray lengths given as a scale are fractions of the diameter of the source mesh's bounding sphere
// (twice the radius that IMeshvaneMesh reports: half the diagonal of its bounding box).

// The hemisphere rays of one estimate: the AmbientOcclusion and BentNormals pages use
// BakeOutputSettings::AmbientOcclusionRays; the Thickness page expands ThicknessRaySettings into
// one of these (Strength 1, DistanceWeighted true). From each surface point, rays over the
// hemisphere around its normal are taken from a fixed table of directions; a ray that hits the
// source occludes.
struct BakeRaySettings {
  // Ray length as a fraction of the source's bounding-sphere diameter.
  float RayLengthScale = 0.05f;
  // Factor on the distance-weighted occlusion (the result is clamped to 0..1).
  float Strength = 1.0f;
  // The rays start this far from the surface point along its normal: a length in mesh units whose
  // default suits a mesh about 1 unit across (see Lengths at the top).
  float Bias = 0.0001f;
  // Table directions whose elevation (z, the cosine to the normal) is below this are skipped.
  float MinElevation = 0.25f;
  // Occlusion from hit distances (a hit at distance d of a ray of length L weighs 1 - d / L);
  // false: from the share of rays that hit.
  bool DistanceWeighted = true;
  // Each point starts at a random place of the direction table; false: always at its start.
  bool RandomRotation = true;
  // Rays per point; 0 acts as 1.
  uint32_t RayCount = 16;
  // Blur size applied to the finished page; 0: none.
  uint32_t FilterRadius = 2;
  // Non-zero: the uniformly distributed direction table; 0: the cosine-weighted one.
  uint32_t UniformDistribution = 0;
};

// The hemisphere rays of the Thickness page. They point into the source from just below its
// surface: thin regions read low, thick ones high.
struct ThicknessRaySettings {
  // Ray length as a fraction of the source's bounding-sphere diameter.
  float RayLengthScale = 0.1f;
  // Start offset along the inverted normal: a length in mesh units whose default suits a mesh
  // about 1 unit across (see Lengths at the top).
  float Bias = 0.0001f;
  // Table directions whose elevation is below this are skipped.
  float MinElevation = 0.5f;
  // Rescale the finished page to the range of its covered texels whose rays found the source.
  bool Normalize = true;
  // Each point starts at a random place of the direction table.
  bool RandomRotation = true;
  // Rays per point; 0 acts as 1.
  uint32_t RayCount = 16;
  // Blur size applied to the finished page; 0: none.
  uint32_t FilterRadius = 2;
  // Non-zero: the uniformly distributed direction table; 0: the cosine-weighted one.
  uint32_t UniformDistribution = 0;
};

// Which pages a bake makes and how. Embedded whole in the settings of the operations that bake
// (BakeSettings, ImposterizeSettings and RemeshingSettings). The thirteen page switches,
// NormalTangentSpace through Opacity, are in the order of the bake's output kinds; each page is
// named like its switch.
struct BakeOutputSettings {
  // Source texture-coordinate set (0 to 7) at which source material pages are sampled. A larger
  // value fails the bake; an empty set is replaced, with a warning, by the highest non-empty set
  // below it.
  uint32_t SourceTexCoordIndex = 0;
  // Pad the bake-size pages made from output specifications into every texel outside the
  // coverage (or whose ray missed). The built-in pages are padded in either case.
  bool EdgePadding = true;
  // Pages are baked at (base size) << SuperSampling and reduced to their final size at the end;
  // clamped to 0..4.
  int32_t SuperSampling = 1;
  // Texel rings by which the texture-space coverage grows into the gutter before baking,
  // multiplied by 2^SuperSampling; 0: no growth.
  uint32_t CoverageDilation = 5;
  // In the tangent frames of the bake, rebuild the binormal from tangent and normal (keeping the
  // interpolated one's handedness) instead of interpolating it.
  bool RecomputeBinormals = false;
  // Normalise the interpolated tangent-frame vectors before use.
  bool NormalizeTangentFrame = false;
  // The MeshFormatType convention of the NormalTangentSpace page: when it differs from the target
  // mesh's, the page's green channel is inverted at the end.
  uint32_t NormalMapFormatType = 1;
  // Filter for sampling source pages: 0 nearest, 1 bilinear, 2 bicubic.
  uint32_t TextureFilter = 1;
  bool NormalTangentSpace = false;
  bool NormalObjectSpace = true;  // also made whenever Curvature is on
  bool MeshID = false;
  bool VertexColor = false;  // one page per non-empty colour set of the source
  bool AmbientOcclusion = false;
  bool BentNormals = false;
  bool Thickness = false;
  bool Displacement = false;
  bool Position = false;
  bool Curvature = false;
  bool Transfer = false;
  bool Barycentric = false;
  bool Opacity = false;
  // Also make one page per output texture page specification of the material data.
  bool UseMaterialDataOutputPages = true;
  // When the source has skin weights, give the target's vertices the weights found by rays.
  bool TransferSkinWeights = true;
  // Names of output pages from which the target's colour sets 0 to 3 are filled; null: none. The
  // strings are read during Execute only.
  const char* VertexColorPageNames[4] = {nullptr, nullptr, nullptr, nullptr};
  // Hemisphere rays of the AmbientOcclusion and BentNormals pages.
  BakeRaySettings AmbientOcclusionRays;
  // Hemisphere rays of the Thickness page.
  ThicknessRaySettings ThicknessRays;
  // Gain of the Curvature page: value = 0.5 - curvature * CurvatureScale.
  float CurvatureScale = 0.5f;
  // MeshID identifiers from the source's sub-mesh indices (one for all faces without them);
  // false: from the source's connected components by position.
  bool MeshIDBySubmesh = true;
  // Run IMeshvaneTexturePage::RemoveShadowsAndHighlights with ShadowHighlightRemoval on every
  // Color page made from an output specification.
  bool RemoveShadowsAndHighlights = false;
  RemoveShadowsAndHighlightsSettings ShadowHighlightRemoval;
  // Displacement page: true maps the baked range onto 0..65535; false stores signed values around
  // 32767 scaled by the largest magnitude.
  bool NormalizeDisplacement = false;
};

// What IBakeOperation::Execute does. Each texel of the target's texture space (channel 0) casts a
// ray along its normal, from FrontRayLength outside the target surface to BackRayLength inside
// it; what the ray finds on the source is written into the pages. The record is read, never
// written; the pointers it holds are borrowed for the call.
struct BakeSettings {
  // Optional cage: a mesh laid out in texture space like the target. When set and valid, texels
  // take their ray origin from the cage, and their ray direction too with UseCageNormals; the cage
  // never adds coverage. An invalid cage is ignored.
  const IMeshvaneMesh* CageMesh = nullptr;
  bool UseCageNormals = true;
  // Outward and inward ray lengths as fractions of the source's bounding-sphere diameter, used
  // when FrontRayLength or BackRayLength is not positive.
  float FrontRayLengthScale = 0.01f;
  float BackRayLengthScale = 0.025f;
  // Absolute outward and inward ray lengths when greater than 0: lengths in mesh units (see
  // Lengths at the top; the scales above follow the mesh by themselves).
  float FrontRayLength = 0.0f;
  float BackRayLength = 0.0f;
  // Per-vertex ray length of the vertex attribute transfer: a fraction of the source's
  // bounding-sphere diameter, or VertexTransferRayLength (a length in mesh units) when greater
  // than 0.
  float VertexTransferRayLengthScale = 0.05f;
  float VertexTransferRayLength = 0.0f;
  // Source hits whose material opacity is below this are transparent.
  float OpacityCutoff = 0.5f;
  // A hit counts only where the source face does not face away from the texel normal.
  bool RejectBackfacingHits = true;
  // Texels whose rays found nothing get alpha 1 in the pages made from output specifications that
  // have alpha; without EdgePadding they are first filled from their neighbours.
  bool OpaqueMissedTexels = true;
  // Rasterise with the target's normals recalculated smooth (360 degrees); the target's own
  // normals are put back before Execute returns, also when it fails.
  bool SmoothTargetNormals = false;
  BakeOutputSettings OutputSettings;
};

struct BakeResult {
  // True only when the whole run completed.
  bool Success = false;
  // The material "Bake" with the baked pages; null on failure. It belongs to the operation and
  // stays valid until its next successful Execute or its deallocation.
  IMeshvaneMaterial* BakeMaterial = nullptr;
  // Always 0.
  uint64_t Reserved = 0;
};

// Progress of a bake from 0 to 1.
typedef void (*BakeProgressCallback)(IBakeOperation* operation, const IMeshvaneMesh* source, IMeshvaneMesh* target,
                                     float progress);

// Transfers surface properties of a source mesh into texture pages laid out in the texture space
// of a target mesh. The pages go into a new material "Bake": the built-in pages are named like
// their switches (one "VertexColor<i>" per non-empty source colour set) and are marked
// IsBakeOutput; the material data's output specifications add one unmarked page each. Pages are
// baked at (base size) << SuperSampling, the base size being the material data's largest page size
// (1024 x 1024 without material data), and reduced at the end to their final size (the material
// data's size for their name, else 1024 x 1024); MeshID keeps the bake size, and Barycentric is
// reduced by taking the texel nearest each final texel's centre, since its blue and alpha hold
// face indices. The bake needs about 40 bytes of working memory per texel of the bake size besides
// its pages. When the rays of a pass find no source surface for more than half of its covered
// texels (surface pass, occlusion pages) or of the target's wedges or vertices (colour and skin
// weight transfer), the run still succeeds and logs the warning "Bake: <missed> of <total> <what>
// found no source surface along their rays."
class IBakeOperation {
 public:
  virtual ~IBakeOperation() {}
  // Source materials, output page sizes and output page specifications; null is allowed. Read
  // during Execute, never copied or owned.
  virtual void SetMaterialData(IMeshvaneMaterialData* materialData) = 0;
  // Null removes the callback. During the texel pass the callback is called from the library's
  // worker threads, several at once, with values that need not arrive in increasing order; the
  // other reports come from the thread that called Execute.
  virtual void SetProgressCallback(BakeProgressCallback callback) = 0;
  // Texels of target sub-mesh targetSubmeshId may take hits on source sub-mesh sourceSubmeshId;
  // a source sub-mesh given no entry stays open to every target sub-mesh. Once any entry is set,
  // both meshes need sub-mesh indices. Setting equal ids for every sub-mesh confines each target
  // sub-mesh to the source sub-mesh of the same id.
  virtual void SetSubmeshFilter(uint32_t sourceSubmeshId, uint32_t targetSubmeshId) = 0;
  // Bakes the source into the target's texture space (channel 0). Success false, with an error
  // line and nothing changed, for null meshes, meshes that fail validation, a source channel of 8
  // or more (or none non-empty at or below it), a sub-mesh filter the meshes cannot serve, a float
  // setting that is not finite, a bake size above 2^26 texels per side, an output specification
  // named like a built-in page of the run or of a format no page has, and memory that cannot hold
  // the pages. The target is written only while its normals are smoothed (and put back); the
  // material of an earlier run stays valid when a run fails. Two calls on one operation must not
  // overlap.
  virtual BakeResult Execute(const IMeshvaneMesh* source, IMeshvaneMesh* target, const BakeSettings& settings) = 0;
};

// ------------------------------------------------------------------------------------------------
// Mesh merging
// ------------------------------------------------------------------------------------------------

// What IMeshMergeOperation2::Execute does. The defaults merge textured meshes into one texture
// layout: a new layout in channel 0 built from the source coordinates in channel 0, shells turned
// by quarter turns, a gutter of 4 pixels, bilinear sampling of the source pages, dilated pages,
// normalised tangent frames, each material weighted by its texture-coordinate area, surface area
// and page resolution (Normal importance), visibility off.
struct MeshMergeSettings {
  // True: the aggregated mesh's channel TexCoordIndexOutput is the layout, used as it stands (it
  // must differ from TexCoordIndexInput and hold coordinates). False: a new layout is built.
  bool UseExistingOutputTexCoords = false;
  // The pages are composed at their size times 2^SuperSampling per side and resized back to their
  // size; values are clamped to 0..4.
  int32_t SuperSampling = 0;
  // TexturePageFilterType of the samples taken from the source pages. Another value is reported
  // once ("Invalid filter type=7") and samples nearest.
  uint32_t TextureFilter = 1;
  // Pixels that no face covers take their colour from the covered ones around them (with alpha 0).
  bool DilateTexturePages = true;
  // Passed to the UV pack (see UVPackSettings).
  bool StackDuplicateShells = false;
  bool SplitAtNormalSeams = false;
  // Tangent-space normal pages: the merged binormal is rebuilt from the merged tangent and normal
  // (keeping its side), and the interpolated tangent frames are normalised.
  bool RecomputeBinormals = false;
  bool NormalizeTangentFrame = true;
  // True: every texture-coordinate shell of the input channel is scaled to one texel density by
  // its surface area (the importances then only weigh the materials). False: each material's
  // coordinates are scaled by its share of texture-coordinate area (at most 4x for a material with
  // a quarter of the largest share or less).
  bool NormalizeShellTexelDensity = false;
  // Pixels between packed shells at the largest page size; 0 counts as 1.
  uint32_t GutterSize = 4;
  // The channel (0 to 7) of the source coordinates, and the channel (0 to 7) that receives the
  // layout in the output mesh. They may be the same when a new layout is built.
  uint32_t TexCoordIndexInput = 0;
  uint32_t TexCoordIndexOutput = 0;
  // Passed to the UV pack (see UVPackSettings).
  int32_t ShellRotationMode = 1;
  // MeshFeatureImportance levels 0 to 5 of how much of the page a material gets for its share of
  // texture-coordinate area, of surface area, for the size of its largest source page, and for how
  // much of it automatic occlusion views see (each view ray that hits the material counts). 0 is
  // off; another value is reported and weighs 1.
  uint32_t TexCoordAreaImportance = 3;
  uint32_t SurfaceAreaImportance = 3;
  uint32_t TextureResolutionImportance = 3;
  uint32_t VisibilityImportance = 0;
};

struct MeshMergeResult {
  bool Success = false;
  // The material "Merge" with one page per output page specification of the material data. It
  // belongs to the operation and stays valid until a later Execute succeeds or the operation is
  // deallocated. Null on failure.
  IMeshvaneMaterial* MergeMaterial = nullptr;
};

// Progress of Execute, from 0 to 1. While the output pages are composed the calls come from
// worker threads without any lock, several at once and not in order: the callback must be safe to
// enter concurrently.
typedef void (*MeshMergeProgressCallback)(IMeshMergeOperation2* operation, IMeshvaneMesh* outputMesh,
                                          float progress);

// Combines the meshes added to it into one mesh with one texture layout and one material, "Merge",
// whose pages hold the content of every source material laid out in that layout.
//
// Execute builds the layout (unless one is given): the source coordinates of every face are
// scaled by per-material and per-shell weights and repacked with the UV pack into the largest page
// size of the material data. It then composes each output page (one per output specification, at
// the size the material data gives its name) from the source materials, found by the faces'
// FaceMaterialIndices: a sample of the source page of the same name, the material's colour
// callback, or a default colour (white for a missing material, (0.5, 0.5, 1, 1) on tangent-space
// pages, else the material's resolved default colour). Tangent-space normal pages are carried from
// the source tangent frames into the frames of the new layout. The output mesh is the aggregated
// mesh with the layout in TexCoordIndexOutput, tangents recomputed on it, every face on material
// 0, and, with VisibilityImportance, VertexOptimizerWeights of the automatic occlusion views (0, and
// -0.8 at the vertices of faces no view sees).
//
// The aggregated mesh is never changed by Execute: a second Execute with the same settings gives
// the same mesh and pages. Every failure logs an error line and returns Success false, a null
// material, the output mesh untouched and the previous "Merge" material still valid: a null
// output, an aggregated mesh that is empty or fails IsValid, a channel index of 8 or more or an
// empty input channel, no material data, UseExistingOutputTexCoords with equal or empty channels,
// a layout the UV pack cannot build, an output specification the material refuses (a second
// tangent-space or object-space normal page) or that names no page format, and a page whose size
// (after SuperSampling) cannot be addressed or allocated.
class IMeshMergeOperation2 {
 public:
  virtual ~IMeshMergeOperation2() {}
  // Appends a copy of the mesh to the aggregated mesh. The first mesh that is not empty fixes the
  // FrontFaceWindingOrder and MeshFormatType; a later mesh that differs is refused with a line
  // naming the property. False for a null mesh ("Specified mesh is null."), an empty mesh (without
  // a line) and a mesh whose arrays do not fit its counts.
  virtual bool AddMesh(IMeshvaneMesh* mesh) = 0;
  // The source materials, the output page sizes and the output page specifications. It must
  // outlive every Execute; nothing may change it while Execute runs.
  virtual void SetMaterialData(IMeshvaneMaterialData* materialData) = 0;
  // Null switches the callback off.
  virtual void SetProgressCallback(MeshMergeProgressCallback callback) = 0;
  virtual MeshMergeResult Execute(IMeshvaneMesh* outputMesh, const MeshMergeSettings& settings) = 0;
};

// ------------------------------------------------------------------------------------------------
// Imposters
// ------------------------------------------------------------------------------------------------

// What IImposterizeOperation::Execute builds. Any value above 4 is built like Billboard.
enum class ImposterType : uint32_t {
  BoundingBox = 0,        // six quads on the faces of the padded bounding box, facing out
  Billboard = 1,          // three groups of quad grids rotated about an axis
  BillboardCloud = 2,     // one quad per enabled plane through each cluster of faces, within a budget
  SphericalViewGrid = 3,  // n x n view quads on a sphere baked into an atlas, shown on one final quad
  CustomGeometry = 4,     // a copy of CustomGeometryMesh, baked on its own texture coordinates
};

// What IImposterizeOperation::Execute does. The defaults build a box imposter of the added meshes:
// a box of six quads around the bounds grown by 0.01, unwrapped with a gutter of 4 pixels and baked
// with the default bake outputs (BakeOutputSettings). "Along X, Y, Z" below means along the axes
// turned by Orientation; the bounds themselves stay axis-aligned.
struct ImposterizeSettings {
  ImposterType Type = ImposterType::BoundingBox;
  // SphericalViewGrid: views per row and per column (0 is used as 1). The grid is n x n quads; a
  // grid beyond 32-bit vertex or corner indices is refused.
  uint32_t SphericalViewGridResolution = 4;
  // CustomGeometry: the imposter mesh, borrowed for the call; it must be valid. Its own texture
  // coordinates (channel 0), normals and tangents are baked against; it is never unwrapped. The
  // added meshes may lie on either side of it: each texel's ray runs along the custom mesh's
  // normal from far in front of it to far behind it, and the added surface nearest the front end
  // that faces the same way as the normal is baked. So a proxy enclosing the added meshes, its
  // normals pointing out, bakes their outer surface, as a box imposter does.
  const IMeshvaneMesh* CustomGeometryMesh = nullptr;
  // BoundingBox: after baking, every vertex moves by this distance along its averaged normal (a
  // length in mesh units, see Lengths at the top).
  float BoundingBoxOffset = 0.0f;
  // Billboard: quads rotated about Y (the first in the XY plane), about Z (the first in the XZ
  // plane) and about Z (the first in the YZ plane); the quads of a group cover half a turn.
  uint32_t BillboardXYQuadCount = 1;
  uint32_t BillboardXZQuadCount = 1;
  uint32_t BillboardYZQuadCount = 1;
  // Offsets of each group's common centre from the bounds centre (not turned by Orientation), in
  // mesh units.
  MeshvaneVector3<float> BillboardXYQuadOffset = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  MeshvaneVector3<float> BillboardXZQuadOffset = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  MeshvaneVector3<float> BillboardYZQuadOffset = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  // Billboard: every quad grid is added a second time facing the other way.
  bool BillboardTwoSided = true;
  // Billboard: cells across a quad's width and height (swapped in the YZ group); at least 1 unless
  // SubshellCutout is set.
  uint32_t BillboardSubdivisionsWidth = 1;
  uint32_t BillboardSubdivisionsHeight = 1;
  // BillboardCloud: the triangle budget. The faces are grouped into clusters of neighbouring faces
  // and the clusters merged until their quads fit the budget; only a polygonal part larger than its
  // share can take the imposter beyond it (at most that part plus one cluster's quads).
  uint32_t BillboardCloudTriangleCount = 1000;
  // BillboardCloud: above 0 (1 at most), the share of the budget for the meshes added with
  // AddCloudPolygonalMesh, which are decimated into the imposter as they are (at least 4
  // triangles); the cluster quads are then tilted by reproducible random angles.
  float CloudPolygonalMeshRatio = 0.0f;
  // BillboardCloud: the planes each cluster gets a quad in (at least one), and two-sided quads
  // (which also makes the bake ignore hits on back faces).
  bool BillboardCloudXYQuads = true;
  bool BillboardCloudXZQuads = true;
  bool BillboardCloudYZQuads = true;
  bool BillboardCloudTwoSided = true;
  // Turns every axis along which quads are laid out; the identity is (0, 0, 0, 1).
  MeshvaneQuaternion Orientation = MeshvaneQuaternion{0.0f, 0.0f, 0.0f, 1.0f};
  // The bounds of the added meshes (of the vertices their faces use) grow by this on all six sides
  // before any quad is placed: a length in mesh units whose default suits meshes about 1 unit
  // across (see Lengths at the top; around a 1 mm part stored in metres, 0.01 is ten times its
  // size).
  float BoundsPadding = 0.01f;
  // Copied into the bake's OpacityCutoff.
  float OpacityCutoff = 0.5f;
  // Copied into the unwrap's GutterSize.
  uint32_t GutterSize = 4;
  // Cut every baked texture shell (not SphericalViewGrid) down to its opaque texels; needs the
  // Opacity output in BakeOutput. Also makes every billboard quad a single cell.
  bool SubshellCutout = false;
  // Mask cells across a shell's larger texture extent, clamped to 4..128.
  uint32_t SubshellCutoutResolution = 32;
  // The cutouts are not decimated.
  bool SubshellCutoutSkipOptimization = false;
  // The bake's outputs, copied into its settings with CoverageDilation 0 and TransferSkinWeights
  // true.
  BakeOutputSettings BakeOutput;
};

struct ImposterizeResult {
  bool Success = false;
  // The baked material "Imposter". It belongs to the operation and stays valid until a later
  // Execute succeeds or the operation is deallocated. Null on failure.
  IMeshvaneMaterial* ImposterMaterial = nullptr;
};

// Progress of Execute: 0.05 to 0.25 while a billboard cloud is built, 0.25 to 0.4 during the
// unwrap, 0.4, then 0.4 to 0.8 during the bake. While the bake works on its tiles the calls come
// from worker threads without any lock, several at once and not in order: the callback must be
// safe to enter concurrently.
typedef void (*ImposterizeProgressCallback)(IImposterizeOperation* operation, IMeshvaneMesh* outputMesh,
                                            float progress);

// Replaces the added meshes by a cheap surface whose look is baked into texture pages: a box of six
// quads, billboards, a grid of view quads on a sphere (baked into an n x n atlas and shown on one
// final quad, the card of the whole atlas, whose stored normals point opposite to the side it
// faces) or the host's own mesh. Generated geometry is unwrapped (hard-surface axial, the material
// data's default page size or 1024 x 1024); the added meshes are baked onto it and the baked
// material is named "Imposter". The output mesh receives the imposter with the output's
// MeshFormatType and FrontFaceWindingOrder (custom geometry keeps facing the way the custom mesh's
// faces do) and no FaceSubMeshIndices; it keeps its user pointer.
//
// Every failure logs an error line and returns Success false, a null material and the output mesh
// exactly as it was passed: a null output, an aggregated mesh that is empty or invalid, a bounds
// extent of 0 ("Aggregated mesh has no volume."), custom geometry null or invalid, billboard
// subdivisions of 0, a geometry beyond 32-bit indices, no faces ("Invalid settings."), a failed
// unwrap, a failed bake ("Imposter bake failed.") and failed sub-shell cutouts ("Sub-shell cutouts
// failed."); for BillboardCloud also no quad plane, a polygonal part that is invalid or differs
// from the aggregated mesh in FrontFaceWindingOrder or MeshFormatType, or one that could not be
// decimated.
class IImposterizeOperation {
 public:
  virtual ~IImposterizeOperation() {}
  // Appends a copy of the mesh to the aggregated mesh, under the rules of
  // IMeshMergeOperation2::AddMesh.
  virtual bool AddMesh(IMeshvaneMesh* mesh) = 0;
  // The same for the billboard cloud's polygonal part, except that an empty mesh is not refused
  // first: it goes on to the property checks (on an empty aggregate it fixes the aggregate's
  // properties) and is then refused by the append.
  virtual bool AddCloudPolygonalMesh(IMeshvaneMesh* mesh) = 0;
  // Null switches the callback off.
  virtual void SetProgressCallback(ImposterizeProgressCallback callback) = 0;
  // The source materials, the output page sizes and specifications, and the unwrap's texture size.
  // It must outlive every Execute; nothing may change it while Execute runs.
  virtual void SetMaterialData(IMeshvaneMaterialData* materialData) = 0;
  virtual ImposterizeResult Execute(IMeshvaneMesh* outputMesh, const ImposterizeSettings& settings) = 0;
};

// ------------------------------------------------------------------------------------------------
// Remeshing
// ------------------------------------------------------------------------------------------------

// A clip plane of the remeshing: the kept half-space is Normal . p >= Offset, in the coordinates of
// the meshes it clips. The normal is used as given (not normalised), so Offset is measured in
// units of its length (mesh units for a unit normal).
struct ClipPlane {
  MeshvaneVector3<float> Normal = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  float Offset = 0.0f;
};

// What IRemeshingOperation::Execute does. The defaults rebuild the added meshes as a voxel
// surface at 256 grid points per axis, decimated to the density of quality level 2, unwrapped into
// one atlas with a gutter of 2 pixels and baked with the default bake outputs. Lengths are in the
// units of the added meshes (see Lengths at the top).
struct RemeshingSettings {
  // 1: decimate the added meshes only (no new surface). Any other value builds a new surface from
  // a distance field of the input (0 is that mode).
  uint32_t Mode = 0;
  // Handle the input per part: a part is one sub-mesh index, or, when the input has exactly one
  // sub-mesh, one connected piece. With several parts each part gets its own surface and its
  // texels take only that part's look. Sub-mesh indices without faces are skipped with a warning.
  bool ProcessSubMeshesSeparately = false;
  // With ProcessSubMeshesSeparately: each part's grid resolution is scaled by its size relative
  // to the largest part (at least 16 points per axis).
  bool ScaleResolutionPerSubMesh = false;
  // Faces of the new surface that lie over source faces turned away from them are removed after
  // the decimation.
  bool RemoveBackFacingFaces = false;
  // Grid points per axis of the voxel surface when ScreenSizeInPixels is 0 (16 to 4096).
  uint32_t Resolution = 256;
  // Density when neither ScreenSizeInPixels nor TargetTriangleCount is set: levels 0 to 4
  // decimate as for a screen size of about 25, 200, 400, 800 or 1600 pixels across the surface's
  // bounding sphere, whatever its units; other values act as 2.
  uint32_t QualityLevel = 2;
  // Face count the decimation aims for; 0: none.
  uint32_t TargetTriangleCount = 0;
  // Screen size of the result in pixels; 0: none. Wins over TargetTriangleCount and
  // QualityLevel, sets the grid resolution (ScreenSizeInPixels / PixelsPerVoxel) and, with
  // TexturePageSizeFromScreenSize, the page sizes.
  uint32_t ScreenSizeInPixels = 0;
  // With ScreenSizeInPixels: screen pixels per voxel; 0 acts as 1.
  uint32_t PixelsPerVoxel = 1;
  // With ScreenSizeInPixels and material data: the default page size becomes the half of the
  // power of two above the screen size (doubled in height when the screen size and two gutters do
  // not fit one and a half of it), and no named page is larger.
  bool TexturePageSizeFromScreenSize = false;
  // Degrees; edges sharper than this keep hard normals in the result. Must be finite.
  float HardAngleThreshold = 70.0f;
  // Above 0: the input is welded at this distance (on a copy) before anything else: a length in
  // mesh units. Must be finite.
  float WeldThreshold = 0.0f;
  // Pixels between the pieces of the unwrap; 0 acts as 1.
  uint32_t GutterSize = 2;
  // Factor on the bake's ray lengths, which follow the surface's distance from the input. Must be
  // finite.
  float BakeRayLengthScale = 1.0f;
  // Passed to the bake's OpacityCutoff. Must be finite.
  float OpacityCutoff = 0.5f;
  // Passed to the bake's RejectBackfacingHits; with TargetTriangleCount in the voxel mode, only
  // faces that do not lie over back faces of the input count towards the target.
  bool IgnoreBackFacing = false;
  // Voxel mode without an occluding mesh with faces: build an occluding shell over the openings
  // of the input first, so that the surface does not wrap into them.
  bool BuildOcclusionShell = false;
  // Null: the pages are baked from the added meshes. Otherwise from this mesh, which is read
  // during Execute and never written.
  const IMeshvaneMesh* BakeSourceMesh = nullptr;
  // Passed to the unwrap (UnwrapSettings of the same names).
  uint32_t UnwrapStrategy = 3;
  uint32_t ShadingImportance = 3;
  bool StitchShells = true;
  bool SplitAtNormalSeams = false;
  bool RefineUVComponents = false;
  // The bake's outputs, copied into its settings; TransferSkinWeights is decided by Execute (on
  // from the added meshes in the voxel mode, off otherwise).
  BakeOutputSettings BakeOutput;
};

struct RemeshingResult {
  bool Success = false;
  // The baked material "Remesh". It belongs to the operation and stays valid until a later
  // Execute succeeds or the operation is deallocated. Null on failure.
  IMeshvaneMaterial* RemeshMaterial = nullptr;
};

// Progress of Execute from 0 to 1: never decreasing, rounded to four decimals, at most one report
// per step of 0.001. Reports may come from the library's worker threads, one at a time.
typedef void (*RemeshingProgressCallback)(IRemeshingOperation* operation, IMeshvaneMesh* outputMesh,
                                          float progress);

// Replaces the added meshes by one new, clean triangle mesh of a chosen density with one new
// material "Remesh". In the voxel mode a sparse distance field of the input is turned into a
// closed surface around it (cut open along the clip planes, pulled back onto the input), which is
// then decimated; Mode 1 decimates the input only. The result is unwrapped into one atlas
// (texture-coordinate set 0) and the input (or BakeSourceMesh) is baked onto it.
//
// The added meshes, the occluding meshes and BakeSourceMesh are never changed: a second Execute
// with the same settings gives the same mesh. A failure logs an error line and returns Success
// false; the output mesh is left untouched for a null output, an empty or invalid aggregate and a
// setting or clip plane that is not finite, and is cleared for every later failure.
class IRemeshingOperation {
 public:
  virtual ~IRemeshingOperation() {}
  // Appends a copy of the mesh. Null: "Specified mesh is null.", false. A mesh without positions
  // or corners is ignored (false, no line). The first mesh fixes FrontFaceWindingOrder and
  // MeshFormatType; a later mesh that differs is refused with a line naming the property.
  virtual bool AddMesh(const IMeshvaneMesh* mesh) = 0;
  // The same for occluding geometry, which shapes the surface but is never rebuilt; an empty mesh
  // is appended too.
  virtual bool AddOcclusionMesh(const IMeshvaneMesh* mesh) = 0;
  // Source materials, output page sizes and specifications, the unwrap's texture size; null is
  // allowed. With TexturePageSizeFromScreenSize, Execute changes its page sizes.
  virtual void SetMaterialData(IMeshvaneMaterialData* materialData) = 0;
  // Null switches the callback off.
  virtual void SetProgressCallback(RemeshingProgressCallback callback) = 0;
  // Clip planes (in the units of the added meshes): the surface keeps Normal . p >= Offset.
  // Returns the new plane's index.
  virtual uint32_t AddClipPlane(const ClipPlane& plane) = 0;
  // False when index is not below the count.
  virtual bool GetClipPlane(uint32_t index, ClipPlane& plane) = 0;
  // False when index is not below the count; later planes move down by one.
  virtual bool RemoveClipPlane(uint32_t index) = 0;
  virtual uint32_t GetClipPlaneCount() = 0;
  virtual void ClearClipPlanes() = 0;
  virtual RemeshingResult Execute(IMeshvaneMesh* outputMesh, const RemeshingSettings& settings) = 0;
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
  // Mesh number meshIndex (from 0) of a native file (IMeshvaneMesh::WriteNativeFile), new and owned
  // by the host (DeallocMesh), or null with one error line naming the file and the cause: a null
  // path, a file that cannot be opened, no such mesh, or anything in the file that does not
  // describe a mesh (every count is checked against the file before anything is allocated). A file
  // is never read in part: the result is the whole mesh or null.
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
  // The material data of a native file, pages and their pixels included, new and owned by the host
  // (DeallocMaterialData), or null with one error line, as LoadSerializedMesh.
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

  // Plugins. The registry starts with the built-in factory of the native mesh format and is not
  // guarded: call these from one thread at a time.
  //
  // Registers a factory the host owns (it must outlive its registration). False when it reports
  // another plugin SDK version, is registered already or has the name of a registered factory.
  virtual bool AddPluginFactory(IMeshvanePluginFactory* factory) = 0;
  // Unregisters a factory; one that came from a plugin library has its library unloaded.
  virtual bool RemovePluginFactory(IMeshvanePluginFactory* factory) = 0;
  // Loads every plugin library (*.so, listed by name) of a directory; a path ending in "/**/" (or
  // "/**") also scans its sub-directories. Names beginning with "." are never looked at. Returns
  // the number of factories registered; every library that fails is logged and skipped.
  virtual uint32_t ScanPluginDirectory(const char* directory) = 0;
  // path: factory name, "/", plugin name. On failure *outPlugin is left unchanged.
  virtual bool AllocPlugin(const char* path, MeshvanePluginType type, IMeshvanePlugin** outPlugin) = 0;
  // Hands a plugin back to the factory that made it.
  virtual bool DeallocPlugin(IMeshvanePlugin* plugin) = 0;
  virtual uint32_t GetPluginCount(MeshvanePluginType type) = 0;
  virtual bool HasPlugin(const char* path, MeshvanePluginType type) = 0;
  // A text about the index-th plugin of a kind (counted over every factory). With a null buffer it
  // returns the text's length; otherwise it copies as strncpy does (zero-padded, and with no
  // terminating NUL when the text fills the buffer) and returns min(bufferLength, length).
  // 0 when there is no such plugin; "Undefined" for an unknown info type.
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

// A plugin library (*.so) exports this one function, with default visibility:
//   extern "C" __attribute__((visibility("default")))
//   int GetMeshvanePluginFactory(int version, Meshvane::IMeshvane* host,
//                                Meshvane::IMeshvanePluginFactory** outFactory);
// It is called with MESHVANE_PLUGIN_SDK_API_VERSION and the loading main object; it returns 1
// after storing its factory when it accepts the version, anything else to refuse.
typedef int (*GetMeshvanePluginFactoryFunction)(int version, Meshvane::IMeshvane* host,
                                                Meshvane::IMeshvanePluginFactory** outFactory);
}
