// Arrays, counts, properties, channel names, copying and clearing of the mesh.
#include "mesh/MeshvaneMesh.h"

#include <cinttypes>
#include <utility>

#include "core/ArrayData.h"
#include "core/Format.h"
#include "core/MessageLog.h"

namespace Meshvane {
namespace {

// New elements are zero so that nobody reads memory the caller has not written yet.
const MeshvaneVector3<float> kZeroVector3(0.0f, 0.0f, 0.0f);
const MeshvaneVector2<float> kZeroVector2(0.0f, 0.0f);
// Alpha starts at 0 as well, so wedges added to a colour channel are not opaque until the caller
// writes them.
const MeshvaneColorRGBA<float> kZeroColor(0.0f, 0.0f, 0.0f, 0.0f);

// Host-visible channel operations refuse a channel outside the arrays instead of indexing past
// them; the library's own code reaches the arrays directly.
bool IsTexCoordChannel(uint64_t channel, const char* operation) {
  // The channel is unsigned, so a negative number passed by a host arrives as a huge value and is
  // refused by this one comparison.
  if (channel < MESHVANE_MAX_MESH_TEXCOORDS) return true;
  LogError("%s: texture coordinate channel %" PRIu64 " out of range [0...%i]", operation, channel,
           MESHVANE_MAX_MESH_TEXCOORDS - 1);
  return false;
}

bool IsColorChannel(uint64_t channel, const char* operation) {
  if (channel < MESHVANE_MAX_MESH_COLORS) return true;
  LogError("%s: color channel %" PRIu64 " out of range [0...%i]", operation, channel, MESHVANE_MAX_MESH_COLORS - 1);
  return false;
}

// ArrayData of one channel, or null and a count of 0 for a channel the check refused.
template <class Channels>
auto ChannelData(Channels& channels, uint64_t channel, bool accepted, uint64_t* count)
    -> decltype(channels[0].data()) {
  // The channel is indexed only after this test. Zeroing the count along with the null pointer
  // means that a host looping up to the count does nothing. The return type follows the constness
  // of Channels, so one template serves the const and the mutable getters.
  if (!accepted) {
    if (count) *count = 0;
    return nullptr;
  }
  return ArrayData(channels[channel], count);
}

// Null and the empty string both restore the default name, so a stored name is not left empty:
// with "texcoord_%i", channel 2 becomes "texcoord_2".
void SetChannelName(std::string& stored, const char* name, const char* defaultFormat, uint64_t channel) {
  stored = name ? name : "";
  if (stored.empty()) stored = FormatString(defaultFormat, static_cast<int>(channel));
}

// The resize is passed as a callable to ChangeLengthOrRefuse, along with the array name and
// channel that identify it; -1 marks an array without channels. When the resize runs, existing
// elements up to the new length are kept and only added ones get `value`. Growth can move the
// storage, so pointers fetched earlier must be fetched again.
template <class T>
void ResizeHostArray(std::vector<T>& array, uint64_t count, const T& value, const char* name, int channel = -1) {
  ChangeLengthOrRefuse(name, channel, count, [&] { array.resize(count, value); });
}

// clear() keeps a vector's capacity. Swapping with an empty temporary hands the old buffer to that
// temporary, which frees it at the end of the statement.
template <class T>
void ReleaseArray(std::vector<T>& array) {
  std::vector<T>().swap(array);
}

}  // namespace

// ---- accessors ----

const MeshvaneVector3<float>* MeshvaneMesh::GetVertexPositions(uint64_t* count) const { return ArrayData(VertexPositions, count); }
MeshvaneVector3<float>* MeshvaneMesh::GetVertexPositions(uint64_t* count) { return ArrayData(VertexPositions, count); }
const float* MeshvaneMesh::GetVertexOptimizerWeights(uint64_t* count) const { return ArrayData(VertexOptimizerWeights, count); }
float* MeshvaneMesh::GetVertexOptimizerWeights(uint64_t* count) { return ArrayData(VertexOptimizerWeights, count); }
const uint32_t* MeshvaneMesh::GetWedgeIndices(uint64_t* count) const { return ArrayData(WedgeIndices, count); }
// Indices written through this pointer are not checked as they are stored; an out-of-range one is
// noticed only when a CheckIndices validation runs.
uint32_t* MeshvaneMesh::GetWedgeIndices(uint64_t* count) { return ArrayData(WedgeIndices, count); }
const MeshvaneVector3<float>* MeshvaneMesh::GetWedgeNormals(uint64_t* count) const { return ArrayData(WedgeNormals, count); }
MeshvaneVector3<float>* MeshvaneMesh::GetWedgeNormals(uint64_t* count) { return ArrayData(WedgeNormals, count); }
const MeshvaneVector3<float>* MeshvaneMesh::GetWedgeBinormals(uint64_t* count) const { return ArrayData(WedgeBinormals, count); }
MeshvaneVector3<float>* MeshvaneMesh::GetWedgeBinormals(uint64_t* count) { return ArrayData(WedgeBinormals, count); }
const MeshvaneVector3<float>* MeshvaneMesh::GetWedgeTangents(uint64_t* count) const { return ArrayData(WedgeTangents, count); }
MeshvaneVector3<float>* MeshvaneMesh::GetWedgeTangents(uint64_t* count) { return ArrayData(WedgeTangents, count); }
const int32_t* MeshvaneMesh::GetFaceMaterialIndices(uint64_t* count) const { return ArrayData(FaceMaterialIndices, count); }
int32_t* MeshvaneMesh::GetFaceMaterialIndices(uint64_t* count) { return ArrayData(FaceMaterialIndices, count); }
const uint32_t* MeshvaneMesh::GetFaceSmoothingGroups(uint64_t* count) const { return ArrayData(FaceSmoothingGroups, count); }
uint32_t* MeshvaneMesh::GetFaceSmoothingGroups(uint64_t* count) { return ArrayData(FaceSmoothingGroups, count); }
const uint32_t* MeshvaneMesh::GetFaceSubMeshIndices(uint64_t* count) const { return ArrayData(FaceSubMeshIndices, count); }
uint32_t* MeshvaneMesh::GetFaceSubMeshIndices(uint64_t* count) { return ArrayData(FaceSubMeshIndices, count); }

// The channel check is evaluated as an argument, so a refusal is logged under this getter's name
// before ChannelData returns null.
const MeshvaneVector2<float>* MeshvaneMesh::GetWedgeTexCoords(uint64_t channel, uint64_t* count) const {
  return ChannelData(WedgeTexCoords, channel, IsTexCoordChannel(channel, "GetWedgeTexCoords"), count);
}
MeshvaneVector2<float>* MeshvaneMesh::GetWedgeTexCoords(uint64_t channel, uint64_t* count) {
  return ChannelData(WedgeTexCoords, channel, IsTexCoordChannel(channel, "GetWedgeTexCoords"), count);
}
const MeshvaneColorRGBA<float>* MeshvaneMesh::GetWedgeColors(uint64_t channel, uint64_t* count) const {
  return ChannelData(WedgeColors, channel, IsColorChannel(channel, "GetWedgeColors"), count);
}
MeshvaneColorRGBA<float>* MeshvaneMesh::GetWedgeColors(uint64_t channel, uint64_t* count) {
  return ChannelData(WedgeColors, channel, IsColorChannel(channel, "GetWedgeColors"), count);
}

// ---- resizers ----

void MeshvaneMesh::ResizeVertexPositions(uint64_t count) {
  // Only this array changes length. The optimizer weights and the skin data are also per vertex,
  // and the caller has to bring them to the same count or validation of those parts fails.
  ResizeHostArray(VertexPositions, count, kZeroVector3, "VertexPositions");
}
void MeshvaneMesh::ResizeVertexOptimizerWeights(uint64_t count) {
  ResizeHostArray(VertexOptimizerWeights, count, 0.0f, "VertexOptimizerWeights");
}
// Added wedges refer to vertex 0. They pass the index check once the mesh has a vertex, but a face
// made only of new wedges has three equal corners and no area until it is filled in.
void MeshvaneMesh::ResizeWedgeIndices(uint64_t count) { ResizeHostArray(WedgeIndices, count, 0u, "WedgeIndices"); }
void MeshvaneMesh::ResizeWedgeTangents(uint64_t count) {
  ResizeHostArray(WedgeTangents, count, kZeroVector3, "WedgeTangents");
}
void MeshvaneMesh::ResizeWedgeBinormals(uint64_t count) {
  ResizeHostArray(WedgeBinormals, count, kZeroVector3, "WedgeBinormals");
}
void MeshvaneMesh::ResizeWedgeNormals(uint64_t count) { ResizeHostArray(WedgeNormals, count, kZeroVector3, "WedgeNormals"); }

void MeshvaneMesh::ResizeWedgeTexCoords(uint64_t channel, uint64_t count) {
  // A refused channel leaves the mesh untouched. Past this test the channel is small enough for
  // the cast to int to be exact.
  if (IsTexCoordChannel(channel, "ResizeWedgeTexCoords"))
    ResizeHostArray(WedgeTexCoords[channel], count, kZeroVector2, "WedgeTexCoords", int(channel));
}

void MeshvaneMesh::ResizeWedgeColors(uint64_t channel, uint64_t count) {
  if (IsColorChannel(channel, "ResizeWedgeColors"))
    ResizeHostArray(WedgeColors[channel], count, kZeroColor, "WedgeColors", int(channel));
}

// Added faces join sub-mesh 0. A count of 0 removes the optional array, and the mesh then counts
// as one sub-mesh.
void MeshvaneMesh::ResizeFaceSubMeshIndices(uint64_t count) {
  ResizeHostArray(FaceSubMeshIndices, count, 0u, "FaceSubMeshIndices");
}
void MeshvaneMesh::ResizeFaceMaterialIndices(uint64_t count) {
  ResizeHostArray(FaceMaterialIndices, count, 0, "FaceMaterialIndices");
}
void MeshvaneMesh::ResizeFaceSmoothingGroups(uint64_t count) {
  ResizeHostArray(FaceSmoothingGroups, count, 0u, "FaceSmoothingGroups");
}

// ---- properties, names, user pointer ----

void MeshvaneMesh::SetFrontFaceWindingOrder(int32_t frontFaceWindingOrder) { FrontFaceWindingOrder = frontFaceWindingOrder; }
// This is a stored property only: setting it does not reorder corners, and FlipWindingOrder()
// reverses the faces without updating it.
int32_t MeshvaneMesh::GetFrontFaceWindingOrder() const { return FrontFaceWindingOrder; }
void MeshvaneMesh::SetMeshFormatType(int32_t meshFormatType) { MeshFormatType = meshFormatType; }
int32_t MeshvaneMesh::GetMeshFormatType() const { return MeshFormatType; }

const char* MeshvaneMesh::GetWedgeTexCoordsName(uint64_t channel) const {
  // The name functions put a bad channel through MESHVANE_CHECK, whereas the array getters log it
  // and return null. The returned text belongs to the mesh and must be copied if it is to outlast
  // a rename, an assignment or the mesh itself.
  MESHVANE_CHECK(channel < MESHVANE_MAX_MESH_TEXCOORDS);
  return WedgeTexCoordsNames[channel].c_str();
}

void MeshvaneMesh::SetWedgeTexCoordsName(uint64_t channel, const char* name) {
  MESHVANE_CHECK(channel < MESHVANE_MAX_MESH_TEXCOORDS);
  SetChannelName(WedgeTexCoordsNames[channel], name, "texcoord_%i", channel);
}

const char* MeshvaneMesh::GetWedgeColorsName(uint64_t channel) const {
  MESHVANE_CHECK(channel < MESHVANE_MAX_MESH_COLORS);
  return WedgeColorsNames[channel].c_str();
}

void MeshvaneMesh::SetWedgeColorsName(uint64_t channel, const char* name) {
  MESHVANE_CHECK(channel < MESHVANE_MAX_MESH_COLORS);
  SetChannelName(WedgeColorsNames[channel], name, "color_%i", channel);
}

// The pointer is handed back as it was stored; the mesh does not free it. CopyFrom() and
// MoveFrom() keep the destination's own value.
void* MeshvaneMesh::GetUserPointer() const { return UserPointer; }
void MeshvaneMesh::SetUserPointer(void* userPointer) { UserPointer = userPointer; }

// ---- whole mesh ----

bool MeshvaneMesh::IsEmpty() const { return VertexPositions.empty() || WedgeIndices.empty(); }

// Yields the largest sub-mesh index plus one, not the number of distinct indices: faces with 0, 0
// and 3 give 4, so loops over sub-meshes must expect empty ones.
uint32_t MeshvaneMesh::GetSubMeshCount() const {
  // Zero signals face arrays of the wrong length. This includes missing material indices or
  // smoothing groups, even though neither is read here.
  if (!IsValidWithFlags(IsValidFlags::CheckFaceAttributes)) return 0;
  if (FaceSubMeshIndices.empty()) return 1;
  uint32_t largest = 0;
  for (uint32_t index : FaceSubMeshIndices) largest = index > largest ? index : largest;
  return largest + 1;
}

const IMeshvaneSkinnedVertexData* MeshvaneMesh::GetSkinnedVertexData() const { return &SkinnedVertexData; }
IMeshvaneSkinnedVertexData* MeshvaneMesh::GetSkinnedVertexData() { return &SkinnedVertexData; }

// Drops the contents, but the vectors keep their capacity for refilling. Channel names, winding
// order, format type and user pointer stay as they are.
void MeshvaneMesh::Clear() {
  SkinnedVertexData.Resize(0, 0);
  FaceMaterialIndices.clear();
  FaceSmoothingGroups.clear();
  FaceSubMeshIndices.clear();
  VertexPositions.clear();
  VertexOptimizerWeights.clear();
  WedgeIndices.clear();
  WedgeTangents.clear();
  WedgeBinormals.clear();
  WedgeNormals.clear();
  for (auto& channel : WedgeColors) channel.clear();
  for (auto& channel : WedgeTexCoords) channel.clear();
}

// Clear() empties the mesh, and then each vector gives up its buffer too. An array added to the
// class has to be listed in both functions, and in SwapArrays().
void MeshvaneMesh::ClearAndReleaseMemory() {
  Clear();
  SkinnedVertexData.ReleaseMemory();
  ReleaseArray(FaceMaterialIndices);
  ReleaseArray(FaceSmoothingGroups);
  ReleaseArray(FaceSubMeshIndices);
  ReleaseArray(VertexPositions);
  ReleaseArray(VertexOptimizerWeights);
  ReleaseArray(WedgeIndices);
  ReleaseArray(WedgeTangents);
  ReleaseArray(WedgeBinormals);
  ReleaseArray(WedgeNormals);
  for (auto& channel : WedgeColors) ReleaseArray(channel);
  for (auto& channel : WedgeTexCoords) ReleaseArray(channel);
}

// Exchanges geometry, attributes and skin data in constant time per array, without copying
// elements. Names, winding order, format type and user pointer stay with their mesh, so a result
// built in a scratch mesh can be swapped in without losing them.
void MeshvaneMesh::SwapArrays(MeshvaneMesh& other) noexcept {
  // The two counts describe how JointWeights is laid out, so all three must be swapped together.
  std::swap(SkinnedVertexData.VertexCount, other.SkinnedVertexData.VertexCount);
  std::swap(SkinnedVertexData.InfluencesPerVertex, other.SkinnedVertexData.InfluencesPerVertex);
  SkinnedVertexData.JointWeights.swap(other.SkinnedVertexData.JointWeights);
  FaceMaterialIndices.swap(other.FaceMaterialIndices);
  FaceSmoothingGroups.swap(other.FaceSmoothingGroups);
  FaceSubMeshIndices.swap(other.FaceSubMeshIndices);
  VertexPositions.swap(other.VertexPositions);
  VertexOptimizerWeights.swap(other.VertexOptimizerWeights);
  WedgeIndices.swap(other.WedgeIndices);
  WedgeTangents.swap(other.WedgeTangents);
  WedgeBinormals.swap(other.WedgeBinormals);
  WedgeNormals.swap(other.WedgeNormals);
  // Buffers change owner here, so a pointer fetched from one mesh before the swap refers to data
  // of the other one afterwards.
  for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) WedgeColors[c].swap(other.WedgeColors[c]);
  for (int t = 0; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) WedgeTexCoords[t].swap(other.WedgeTexCoords[t]);
}

// A null source is logged and leaves this mesh as it was.
void MeshvaneMesh::CopyFrom(const IMeshvaneMesh* source) {
  if (source == nullptr) {
    LogError("CopyFrom: source mesh is null");
    return;
  }
  if (source == this) return;
  // The assignment below replaces the user pointer along with everything else, so it is saved
  // first and put back afterwards.
  void* const keptUserPointer = UserPointer;
  *this = *Cast(source);
  UserPointer = keptUserPointer;
}

void MeshvaneMesh::MoveFrom(MeshvaneMesh& source) {
  // Without this return, moving a mesh into itself would end with the reset on the last line
  // wiping its own contents.
  if (&source == this) return;
  void* const keptUserPointer = UserPointer;
  *this = std::move(source);
  UserPointer = keptUserPointer;
  // Moved-from vectors are valid but their contents are unspecified. Assigning a new mesh gives
  // the source a defined state, which also resets its names, properties and user pointer.
  source = MeshvaneMesh();
}

}  // namespace Meshvane
