// The length, index, skin-weight and finiteness checks that every operation relies on.
#include <cmath>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

// Every bit except 7 and 15 is set, so a check that gets a flag at any other bit becomes part of
// IsValid() without a change here.
constexpr IsValidFlags kIsValidMask = IsValidFlags(0xffff7f7fu);

// Stops at the first element with a component that fails. An empty array passes, which lets the
// callers run this on optional arrays without first asking whether they are present.
bool AllFinite(const std::vector<MeshvaneVector3<float>>& array) {
  for (const auto& v : array) {
    if (!IsFiniteFloat(v.x) || !IsFiniteFloat(v.y) || !IsFiniteFloat(v.z)) return false;
  }
  return true;
}

bool AllFinite(const std::vector<MeshvaneVector2<float>>& array) {
  for (const auto& v : array) {
    if (!IsFiniteFloat(v.x) || !IsFiniteFloat(v.y)) return false;
  }
  return true;
}

// Alpha counts like the colour components: one bad alpha value fails the whole channel.
bool AllFinite(const std::vector<MeshvaneColorRGBA<float>>& array) {
  for (const auto& c : array) {
    if (!IsFiniteFloat(c.r) || !IsFiniteFloat(c.g) || !IsFiniteFloat(c.b) || !IsFiniteFloat(c.a)) return false;
  }
  return true;
}

bool AllFinite(const std::vector<float>& array) {
  for (float v : array) {
    if (!IsFiniteFloat(v)) return false;
  }
  return true;
}

}  // namespace

bool MeshvaneMesh::IsValid() const { return IsValidWithFlags(kIsValidMask); }

// Hands the result to MESHVANE_CHECK, so callers get no value to test. Only the corner indices are
// covered; the lengths of the normal, colour or face arrays are not compared.
void MeshvaneMesh::RequireValidIndices() const { MESHVANE_CHECK(IsValidWithFlags(IsValidFlags::CheckIndices)); }

// The checks run in a fixed order and the first failure returns, so one call reports at most one
// problem. A check whose flag is absent is skipped, and with no check requested the result is
// true.
bool MeshvaneMesh::IsValidWithFlags(IsValidFlags flags) const {
  const bool silent = HasAnyFlag(flags, IsValidFlags::Silent);
  // Logs the failed check (unless silent) and yields false, so each check reads as one line.
#define MESHVANE_INVALID(...)           \
  do {                                  \
    if (!silent) LogError(__VA_ARGS__); \
    return false;                       \
  } while (0)

  const uint32_t vertexCount = GetVertexCount();
  const uint32_t wedgeCount = GetWedgeCount();
  // Integer division drops an incomplete last face: 7 wedges give 2 faces, so the per-face arrays
  // must then hold 2 entries.
  const uint32_t faceCount = wedgeCount / 3;

  if (HasAnyFlag(flags, IsValidFlags::CheckNotEmpty)) {
    if (vertexCount == 0) MESHVANE_INVALID("Mesh without VertexPositions");
    if (wedgeCount == 0) MESHVANE_INVALID("Mesh without WedgeIndices");
  }
  // Normals are not optional under this flag: an empty array fails as soon as the mesh has a
  // wedge. The tangent frame below follows the same rule.
  if (HasAnyFlag(flags, IsValidFlags::CheckNormals) && WedgeNormals.size() != wedgeCount)
    MESHVANE_INVALID("Mesh with invalid WedgeNormals size");
  if (HasAnyFlag(flags, IsValidFlags::CheckTangentFrame)) {
    if (WedgeBinormals.size() != wedgeCount) MESHVANE_INVALID("Mesh with invalid WedgeBinormals size");
    if (WedgeTangents.size() != wedgeCount) MESHVANE_INVALID("Mesh with invalid WedgeTangents size");
  }
  // A colour channel may be absent, so empty passes; a channel in use needs one entry per wedge.
  if (HasAnyFlag(flags, IsValidFlags::CheckColors)) {
    for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
      if (!WedgeColors[c].empty() && WedgeColors[c].size() != wedgeCount)
        MESHVANE_INVALID("Mesh with invalid WedgeColors at index %i size", c);
    }
  }
  // Material indices and smoothing groups are required for each face. Sub-mesh indices may be
  // missing, which GetSubMeshCount() reads as a single sub-mesh.
  if (HasAnyFlag(flags, IsValidFlags::CheckFaceAttributes)) {
    if (FaceMaterialIndices.size() != faceCount) MESHVANE_INVALID("Mesh with invalid FaceMaterialIndices size");
    if (FaceSmoothingGroups.size() != faceCount) MESHVANE_INVALID("Mesh with invalid FaceSmoothingGroups size");
    if (!FaceSubMeshIndices.empty() && FaceSubMeshIndices.size() != faceCount)
      MESHVANE_INVALID("Mesh with invalid FaceSubMeshIndices size");
  }
  if (HasAnyFlag(flags, IsValidFlags::CheckOptimizerWeights) && !VertexOptimizerWeights.empty() &&
      VertexOptimizerWeights.size() != vertexCount)
    MESHVANE_INVALID("Mesh with invalid VertexOptimizerWeights size");
  // Channel 0 is mandatory and the higher channels are optional. A mesh with wedges but no texture
  // coordinates therefore fails when this flag is set.
  if (HasAnyFlag(flags, IsValidFlags::CheckTexCoords)) {
    if (WedgeTexCoords[0].size() != wedgeCount) MESHVANE_INVALID("Mesh with invalid WedgeTexCoords at index 0 size");
    for (int c = 1; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
      if (!WedgeTexCoords[c].empty() && WedgeTexCoords[c].size() != wedgeCount)
        MESHVANE_INVALID("Mesh with invalid WedgeTexCoords at index %i size", c);
    }
  }
  // With 8 vertices, index 7 passes and 8 fails. Without vertices the first wedge already fails,
  // whatever its index. Code that looks up positions through WedgeIndices depends on this bound.
  if (HasAnyFlag(flags, IsValidFlags::CheckIndices)) {
    for (uint32_t w = 0; w < wedgeCount; ++w) {
      if (WedgeIndices[w] >= vertexCount)
        MESHVANE_INVALID("Mesh with invalid wedge index %i (vertex %i out of range [0...%i])", static_cast<int>(w),
                         static_cast<int>(WedgeIndices[w]), static_cast<int>(vertexCount) - 1);
    }
  }
  // Skin data that was never initialised passes. Otherwise only its vertex count is compared; the
  // weights themselves are not examined.
  if (HasAnyFlag(flags, IsValidFlags::CheckSkinnedVertexData) && SkinnedVertexData.IsInitialized() &&
      SkinnedVertexData.GetVertexCount() != vertexCount)
    MESHVANE_INVALID("Mesh with invalid SkinnedVertexData");
  if (HasAnyFlag(flags, IsValidFlags::CheckNaNPositions) && !AllFinite(VertexPositions))
    MESHVANE_INVALID("Mesh with NaN in VertexPositions");
  // Only values are tested here, not lengths, so absent arrays pass. Combine this with the length
  // flags above when both matter.
  if (HasAnyFlag(flags, IsValidFlags::CheckNaNNormalsAndTangents)) {
    if (!AllFinite(WedgeNormals)) MESHVANE_INVALID("Mesh with NaN in WedgeNormals");
    if (!AllFinite(WedgeBinormals)) MESHVANE_INVALID("Mesh with NaN in WedgeBinormals");
    if (!AllFinite(WedgeTangents)) MESHVANE_INVALID("Mesh with NaN in WedgeTangents");
  }
  // Channel 0 gets no special treatment here: if it is empty it passes, unlike in the length
  // check.
  if (HasAnyFlag(flags, IsValidFlags::CheckNaNTexCoords)) {
    for (int c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
      if (!AllFinite(WedgeTexCoords[c])) MESHVANE_INVALID("Mesh with NaN in WedgeTexCoords at index %i", c);
    }
  }
  if (HasAnyFlag(flags, IsValidFlags::CheckNaNColors)) {
    for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
      if (!AllFinite(WedgeColors[c])) MESHVANE_INVALID("Mesh with NaN in WedgeColors at index %i", c);
    }
  }
  if (HasAnyFlag(flags, IsValidFlags::CheckNaNOptimizerWeights) && !AllFinite(VertexOptimizerWeights))
    MESHVANE_INVALID("Mesh with NaN in VertexOptimizerWeights");
#undef MESHVANE_INVALID
  return true;
}

}  // namespace Meshvane
