// Attribute repair: brings every attribute array of a mesh with sound indices to the length the
// counts ask for and zeroes NaN and infinite values, logging a warning for each change.
#include <string>

#include "core/Format.h"
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

// Every bit but 0x80 is set, so validation with this mask asks for all checks except the one
// behind that bit.
constexpr IsValidFlags kRepairNeededMask = IsValidFlags(0xffffff7fu);

// Scans an array as one flat run of floats, so the reported index counts components.
template <class T>
void ZeroNonFiniteValues(std::vector<T>& array, const char* name) {
  if (array.empty()) return;
  // T must consist of floats alone, since its size gives the component count and its memory is
  // read as floats. For a three-float vector, reported index 7 is component 1 of element 2, as 7 =
  // 2 * 3 + 1.
  constexpr size_t kComponents = sizeof(T) / sizeof(float);
  float* values = reinterpret_cast<float*>(array.data());
  const size_t valueCount = array.size() * kComponents;
  for (size_t i = 0; i < valueCount; ++i) {
    if (IsFiniteFloat(values[i])) continue;
    LogWarning("Fixed NaN/infinite value in %s (casted to float array) at index %i/%i.", name, static_cast<int>(i),
               static_cast<int>(valueCount));
    values[i] = 0.0f;
  }
}

}  // namespace

// Returns true only when a repair pass ran. False covers an empty mesh, bad indices, which nothing
// here mends, and a mesh that already passes the mask. Lengths are settled first and values are
// scanned last.
bool MeshvaneMesh::RepairAttributes() {
  if (IsEmpty()) return false;
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  if (IsValidWithFlags(kRepairNeededMask)) return false;

  const uint32_t vertexCount = GetVertexCount();
  const uint32_t wedgeCount = GetWedgeCount();
  const uint32_t faceCount = wedgeCount / 3;

  // Taken before channel 0 is resized below. Read afterwards it would equal the wedge count, and
  // padded coordinates would pass for real ones in the tangent decision.
  const size_t texCoordCount = WedgeTexCoords[0].size();

  // Missing normals are not padded with a default: the whole array is recomputed, while surplus
  // entries are just cut off. This comes before the tangents because MikkTSpace builds its frames
  // from normals as well as texture coordinates.
  if (WedgeNormals.size() < wedgeCount) {
    LogWarning("Recalculating normals due to invalid array size.");
    CalculateNormals(0.0f, false);
  } else if (WedgeNormals.size() > wedgeCount) {
    LogWarning("Resizing WedgeNormals array size to match wedge count.");
    WedgeNormals.resize(wedgeCount);
  }
  if (WedgeTexCoords[0].size() != wedgeCount) {
    LogWarning("Resizing WedgeTexCoords array size to match wedge count. New texcoords will be set to (0,0).");
    WedgeTexCoords[0].resize(wedgeCount, MeshvaneVector2<float>(0.0f, 0.0f));
  }
  if (FaceSmoothingGroups.size() != faceCount) {
    LogWarning("Resizing FaceSmoothingGroups array size to match face count. New smoothing groups will be set to 0.");
    FaceSmoothingGroups.resize(faceCount, 0u);
  }
  if (FaceMaterialIndices.size() != faceCount) {
    LogWarning("Resizing FaceMaterialIndices array size to match face count. New material indices will be set to 0.");
    FaceMaterialIndices.resize(faceCount, 0);
  }
  // A channel 0 that already covered every wedge carries a parameterisation worth deriving
  // tangents from; a padded one does not. Should the generation refuse (another channel of the
  // wrong size, no whole face), the default frame still gives the arrays their length.
  const bool frameSizesWrong = WedgeTangents.size() != wedgeCount || WedgeBinormals.size() != wedgeCount;
  // With 6 wedges, 6 or more original coordinates qualify. Had there been 4, two would be (0,0)
  // padding, and the default frames below would fill the gaps instead.
  if (texCoordCount >= wedgeCount && frameSizesWrong) {
    LogWarning("Recalculating tangents with MikkTSpace due to invalid WedgeTangents or WedgeBinormals array size.");
    CalculateTangentsMikkTSpace(0, 0.0f);
  }
  if (WedgeTangents.size() != wedgeCount) {
    LogWarning("Resizing WedgeTangents array size to match wedge count. New tangents will be set to (1,0,0).");
    WedgeTangents.resize(wedgeCount, MeshvaneVector3<float>(1.0f, 0.0f, 0.0f));
  }
  if (WedgeBinormals.size() != wedgeCount) {
    LogWarning("Resizing WedgeBinormals array size to match wedge count. New binormals will be set to (0,1,0).");
    WedgeBinormals.resize(wedgeCount, MeshvaneVector3<float>(0.0f, 1.0f, 0.0f));
  }
  // Optimizer weights are optional: an empty array stays empty, and only one of the wrong length
  // is fitted. The same holds for colours, further texture channels and sub-mesh indices below.
  if (!VertexOptimizerWeights.empty() && VertexOptimizerWeights.size() != vertexCount) {
    LogWarning("Resizing VertexOptimizerWeights array size to match vertex count. New vertex weights will be set to 0.");
    VertexOptimizerWeights.resize(vertexCount, 0.0f);
  }
  for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    if (WedgeColors[c].empty() || WedgeColors[c].size() == wedgeCount) continue;
    LogWarning("Resizing WedgeColors[%i] array size to match wedge count. New colors will be set to (1,1,1,1).", c);
    WedgeColors[c].resize(wedgeCount, MeshvaneColorRGBA<float>(1.0f, 1.0f, 1.0f, 1.0f));
  }
  // Starts at 1 because channel 0 was sized above, where even an empty array is filled.
  for (int c = 1; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    if (WedgeTexCoords[c].empty() || WedgeTexCoords[c].size() == wedgeCount) continue;
    LogWarning("Resizing WedgeTexCoords[%i] array size to match wedge count. New texcoords will be set to (0,0).", c);
    WedgeTexCoords[c].resize(wedgeCount, MeshvaneVector2<float>(0.0f, 0.0f));
  }
  if (!FaceSubMeshIndices.empty() && FaceSubMeshIndices.size() != faceCount) {
    LogWarning("Resizing FaceSubMeshIndices array size to match face count. New indices will be set to 0.");
    FaceSubMeshIndices.resize(faceCount, 0u);
  }

  // The scan follows the resizing so that it also covers recomputed normals and tangents. A zeroed
  // component is final: the vector it belongs to is not normalised again.
  ZeroNonFiniteValues(VertexPositions, "VertexPositions");
  ZeroNonFiniteValues(WedgeNormals, "WedgeNormals");
  ZeroNonFiniteValues(WedgeBinormals, "WedgeBinormals");
  ZeroNonFiniteValues(WedgeTangents, "WedgeTangents");
  ZeroNonFiniteValues(VertexOptimizerWeights, "VertexOptimizerWeights");
  for (int c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c)
    ZeroNonFiniteValues(WedgeTexCoords[c], FormatString("WedgeTexCoords[%i]", c).c_str());
  for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c)
    ZeroNonFiniteValues(WedgeColors[c], FormatString("WedgeColors[%i]", c).c_str());
  return true;
}

}  // namespace Meshvane
