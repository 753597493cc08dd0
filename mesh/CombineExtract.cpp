// Combining meshes and taking pieces out of them: appending one mesh to another, removing or
// extracting one sub-mesh, and extracting an arbitrary set of faces.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

// Opaque black, given to corners that have no colour of their own when one of two joined meshes
// lacks a colour channel the other has.
const MeshvaneColorRGBA<float> kColorFill(0.0f, 0.0f, 0.0f, 1.0f);
const MeshvaneVector2<float> kTexCoordFill(0.0f, 0.0f);

// The two vectors must be different objects, because inserting a vector's own range into itself is
// undefined. AppendMesh meets this by copying the mesh first when source and target are the same.
template <class T>
void AppendArray(std::vector<T>& target, const std::vector<T>& source) {
  target.insert(target.end(), source.begin(), source.end());
}

// Maps source vertices to target vertices in order of first use.
using VertexMap = std::unordered_map<uint32_t, uint32_t, IndexHasher>;

// Copies the skin rows of the mapped vertices, sizing the target's table to its vertex count.
void CopyMappedSkinRows(const MeshvaneMesh& source, MeshvaneMesh& target, const VertexMap& vertexMap) {
  // A source without skin data leaves the target's skin data as it was.
  if (!source.SkinnedVertexData.IsInitialized()) return;
  // The row width comes from the source, so whole rows can be copied. The target's vertices must
  // all be in place by now, since their count sizes the table.
  target.SkinnedVertexData.Resize(target.GetVertexCount(), source.SkinnedVertexData.GetInfluencesPerVertex());
  for (const auto& [sourceVertex, targetVertex] : vertexMap) {
    target.SkinnedVertexData.SetVertexWeights(source.SkinnedVertexData.GetVertexWeights(sourceVertex), targetVertex);
  }
}

}  // namespace

// Adds the source's geometry after this mesh's own, shifting vertex and sub-mesh numbers so that
// the two do not mix. The refusals below come before the first write, so a false return leaves
// this mesh unchanged. Optional channels present on one side only are padded with fill values on
// the other.
bool MeshvaneMesh::AppendMesh(const IMeshvaneMesh* sourceMesh) {
  if (sourceMesh == nullptr) return false;
  if (sourceMesh == this) {
    // Appending a mesh to itself would read arrays while they grow.
    const MeshvaneMesh copy(*this);
    return AppendMesh(&copy);
  }
  const MeshvaneMesh& source = *Cast(sourceMesh);
  // Corners are copied in their stored order and nothing is flipped or converted, so both meshes
  // have to agree on winding and format beforehand.
  if (source.FrontFaceWindingOrder != FrontFaceWindingOrder || source.MeshFormatType != MeshFormatType) return false;
  if (!source.IsValidWithFlags(IsValidFlags::CheckAllButNaN)) return false;
  if (source.VertexPositions.empty() || source.WedgeIndices.empty()) return false;

  // The old counts are read before any array grows. They serve below as the offset of the new
  // vertices and as the length to which missing channels are padded.
  const uint32_t vertexOffset = GetVertexCount();
  const uint32_t wedgeCount = GetWedgeCount();
  const uint32_t sourceWedgeCount = source.GetWedgeCount();

  AppendArray(VertexPositions, source.VertexPositions);
  // If either mesh has weights, the result has one per vertex. The resize gives 0 to all new
  // vertices, and to the old ones if this mesh had no weights, and then the source's weights
  // overwrite the tail from vertexOffset on.
  if (!VertexOptimizerWeights.empty() || !source.VertexOptimizerWeights.empty()) {
    VertexOptimizerWeights.resize(VertexPositions.size(), 0.0f);
    std::copy(source.VertexOptimizerWeights.begin(), source.VertexOptimizerWeights.end(),
              VertexOptimizerWeights.begin() + vertexOffset);
  }

  WedgeIndices.reserve(WedgeIndices.size() + sourceWedgeCount);
  // Source indices count from the source's first vertex, which now sits at vertexOffset. With 4
  // vertices already here, a source triangle 0, 1, 2 becomes 4, 5, 6.
  for (uint32_t vertex : source.WedgeIndices) WedgeIndices.push_back(vertex + vertexOffset);
  AppendArray(WedgeTangents, source.WedgeTangents);
  AppendArray(WedgeBinormals, source.WedgeBinormals);
  AppendArray(WedgeNormals, source.WedgeNormals);

  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    std::vector<MeshvaneColorRGBA<float>>& colors = WedgeColors[c];
    // The name is taken over while the channel is still empty. After the padding below it could no
    // longer be told apart from a channel this mesh had already.
    if (colors.empty()) SetWedgeColorsName(c, source.GetWedgeColorsName(c));
    if (colors.empty() && source.WedgeColors[c].empty()) continue;
    // Padding the front first keeps the source's colours lined up with their corners. With 6 old
    // corners and 3 new ones, a channel found only in the source becomes 6 fills and 3 copied
    // colours; one found only here keeps its 6 colours and gains 3 fills in the last resize.
    if (colors.size() != wedgeCount) colors.resize(wedgeCount, kColorFill);
    AppendArray(colors, source.WedgeColors[c]);
    colors.resize(size_t(wedgeCount) + sourceWedgeCount, kColorFill);
  }

  AppendArray(FaceSmoothingGroups, source.FaceSmoothingGroups);
  AppendArray(FaceMaterialIndices, source.FaceMaterialIndices);

  // The source's sub-meshes are numbered after this mesh's, so that every piece stays apart.
  int32_t largestSubMesh = -1;
  if (wedgeCount != 0) {
    // A mesh without sub-mesh indices counts as one sub-mesh, 0. Writing that out for the old
    // faces keeps the array at one entry per face once the new faces are added.
    if (FaceSubMeshIndices.empty()) {
      FaceSubMeshIndices.assign(wedgeCount / 3, 0);
      largestSubMesh = 0;
    } else {
      largestSubMesh = int32_t(FaceSubMeshIndices[0]);
      for (uint32_t subMesh : FaceSubMeshIndices) largestSubMesh = std::max(largestSubMesh, int32_t(subMesh));
    }
  }
  // With no faces here, -1 wraps round to an offset of 0 and the source keeps its numbers. If the
  // largest index here is 2, the offset is 3 and source sub-meshes 0 and 1 become 3 and 4; a
  // source without indices goes into 3 as a whole.
  const uint32_t subMeshOffset = uint32_t(largestSubMesh) + 1;
  const uint32_t sourceFaceCount = source.GetFaceCount();
  for (uint32_t f = 0; f < sourceFaceCount; ++f) {
    FaceSubMeshIndices.push_back(source.HasFaceSubMeshIndices() ? source.FaceSubMeshIndices[f] + subMeshOffset
                                                                : subMeshOffset);
  }

  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    std::vector<MeshvaneVector2<float>>& texCoords = WedgeTexCoords[c];
    const std::vector<MeshvaneVector2<float>>& sourceTexCoords = source.WedgeTexCoords[c];
    if (texCoords.empty() && sourceTexCoords.empty()) continue;
    if (texCoords.empty()) {
      SetWedgeTexCoordsName(c, source.GetWedgeTexCoordsName(c));
      if (wedgeCount != 0) texCoords.assign(wedgeCount, kTexCoordFill);
    }
    // The length before appending fixes the final length. The resize adds fill coordinates if the
    // source lacks the channel, and changes nothing if the source supplied one entry per corner.
    const size_t filledSize = texCoords.size();
    AppendArray(texCoords, sourceTexCoords);
    texCoords.resize(filledSize + sourceWedgeCount, kTexCoordFill);
  }

  const MeshvaneSkinnedVertexData& sourceSkin = source.SkinnedVertexData;
  if (SkinnedVertexData.IsInitialized() || sourceSkin.IsInitialized()) {
    MeshvaneSkinnedVertexData combined;
    // Both skins must fit one table, so the wider row wins: 4 and 8 influences give rows of 8. A
    // separate table is needed because this mesh's old rows are still read while the new one is
    // filled.
    combined.Resize(GetVertexCount(),
                    std::max(SkinnedVertexData.GetInfluencesPerVertex(), sourceSkin.GetInfluencesPerVertex()));
    // Copies as many influences as the given table's own rows hold, to the start of each combined
    // row. The offset is 0 for this mesh and vertexOffset for the source, matching the order of
    // the positions.
    auto copyRows = [&combined](const MeshvaneSkinnedVertexData& rows, uint32_t offset) {
      if (!rows.IsInitialized()) return;
      for (uint32_t v = 0; v < rows.GetVertexCount(); ++v) {
        // The row lookup raises the fatal error for a row beyond the combined vertex count.
        std::copy_n(rows.GetVertexWeights(v), rows.GetInfluencesPerVertex(), combined.GetVertexWeights(offset + v));
      }
    };
    copyRows(SkinnedVertexData, 0);
    copyRows(sourceSkin, vertexOffset);
    SkinnedVertexData = std::move(combined);
  }
  return true;
}

// Collects the faces with the given index and removes them in one go. False means that nothing was
// removed: the mesh failed the check, has no sub-mesh indices, or has no face with this one.
bool MeshvaneMesh::RemoveSubMesh(int32_t subMeshIndex) {
  if (!IsValidWithFlags(IsValidFlags::CheckAllButNaN) || FaceSubMeshIndices.empty()) return false;
  IndexSet faces;
  faces.Reserve(4096);
  const uint32_t faceCount = GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    // The comparison is unsigned, so -1 matches just those faces that store 4294967295.
    if (FaceSubMeshIndices[f] == uint32_t(subMeshIndex)) faces.Insert(f);
  }
  if (faces.Empty()) return false;
  RemoveFaceSet(faces);
  // This has to follow the face removal, since vertices used solely by the removed faces lose
  // their last reference there.
  RemoveUnreferencedVertices();
  return true;
}

// Unlike RemoveSubMesh, an index that no face carries is not a failure when the mesh has sub-mesh
// indices: the target is cleared and the result is true.
bool MeshvaneMesh::ExtractSubMesh(int32_t subMeshIndex, IMeshvaneMesh* targetMesh) const {
  if (targetMesh == nullptr || !IsValidWithFlags(IsValidFlags::CheckAllButNaN)) return false;
  if (targetMesh == this) {
    // The target is cleared first, which would empty the source as well.
    const MeshvaneMesh copy(*this);
    return copy.ExtractSubMesh(subMeshIndex, targetMesh);
  }
  MeshvaneMesh& target = *Cast(targetMesh);
  // Without indices the whole mesh is sub-mesh 0, so extracting 0 is a plain copy and any other
  // number fails with the target untouched.
  if (FaceSubMeshIndices.empty()) {
    if (subMeshIndex != 0) return false;
    target = *this;
    return true;
  }
  // The checks above leave every per-face and per-corner array either full or (for the optional
  // ones) empty, which is what the copy needs.
  std::vector<uint32_t> faces;
  for (uint32_t f = 0; f < GetFaceCount(); ++f) {
    if (FaceSubMeshIndices[f] == uint32_t(subMeshIndex)) faces.push_back(f);
  }
  CopyFacesInto(faces, target);
  return true;
}

// Builds the target from the listed faces in list order. Corner and face arrays are sized up front
// and written by slot, while vertices are appended as corners first use them. Sub-mesh indices are
// not carried over. The caller must pass face numbers that lie within this mesh, as they are not
// checked here.
void MeshvaneMesh::CopyFacesInto(const std::vector<uint32_t>& faces, MeshvaneMesh& target) const {
  MESHVANE_CHECK(&target != this);
  const uint32_t extractedCount = static_cast<uint32_t>(faces.size());
  target.Clear();
  target.FrontFaceWindingOrder = FrontFaceWindingOrder;
  target.MeshFormatType = MeshFormatType;
  const size_t extractedWedgeCount = size_t(extractedCount) * 3;
  target.WedgeIndices.resize(extractedWedgeCount);
  // Arrays that are empty here stay empty in the target, and these flags also keep the loop below
  // from reading them.
  const bool hasTangents = !WedgeTangents.empty(), hasBinormals = !WedgeBinormals.empty();
  const bool hasNormals = !WedgeNormals.empty();
  const bool hasSmoothingGroups = !FaceSmoothingGroups.empty(), hasMaterials = !FaceMaterialIndices.empty();
  if (hasTangents) target.WedgeTangents.resize(extractedWedgeCount);
  if (hasBinormals) target.WedgeBinormals.resize(extractedWedgeCount);
  if (hasNormals) target.WedgeNormals.resize(extractedWedgeCount);
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    if (WedgeTexCoords[c].empty()) continue;
    target.SetWedgeTexCoordsName(c, GetWedgeTexCoordsName(c));
    target.WedgeTexCoords[c].resize(extractedWedgeCount);
  }
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    if (WedgeColors[c].empty()) continue;
    target.SetWedgeColorsName(c, GetWedgeColorsName(c));
    target.WedgeColors[c].resize(extractedWedgeCount);
  }
  if (hasMaterials) target.FaceMaterialIndices.resize(extractedCount);
  if (hasSmoothingGroups) target.FaceSmoothingGroups.resize(extractedCount);

  VertexMap vertexMap;
  vertexMap.reserve(extractedCount / 3);
  for (uint32_t slot = 0; slot < extractedCount; ++slot) {
    const uint32_t f = faces[slot];
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t wedge = 3 * f + k;
      // For faces {2, 5}, corner 1 of face 5 is source wedge 16 and lands in target wedge 4,
      // because face 5 has slot 1.
      const uint32_t targetWedge = 3 * slot + k;
      // The proposed number is the index the next push_back will fill, so the position must be
      // pushed before the next corner is looked up. For a vertex already mapped, emplace keeps the
      // old entry: corners using vertices 7, 9, 7 get 0, 1, 0.
      const auto [it, inserted] = vertexMap.emplace(WedgeIndices[wedge], target.GetVertexCount());
      if (inserted) target.VertexPositions.push_back(VertexPositions[WedgeIndices[wedge]]);
      target.WedgeIndices[targetWedge] = it->second;
      if (hasTangents) target.WedgeTangents[targetWedge] = WedgeTangents[wedge];
      if (hasBinormals) target.WedgeBinormals[targetWedge] = WedgeBinormals[wedge];
      if (hasNormals) target.WedgeNormals[targetWedge] = WedgeNormals[wedge];
      for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
        if (!WedgeColors[c].empty()) target.WedgeColors[c][targetWedge] = WedgeColors[c][wedge];
      }
      for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
        if (!WedgeTexCoords[c].empty()) target.WedgeTexCoords[c][targetWedge] = WedgeTexCoords[c][wedge];
      }
    }
    if (hasSmoothingGroups) target.FaceSmoothingGroups[slot] = FaceSmoothingGroups[f];
    if (hasMaterials) target.FaceMaterialIndices[slot] = FaceMaterialIndices[f];
  }

  if (!VertexOptimizerWeights.empty()) {
    target.VertexOptimizerWeights.resize(target.VertexPositions.size());
    // The map's iteration order does not matter, as each pair writes to its own target slot.
    for (const auto& [sourceVertex, targetVertex] : vertexMap) {
      target.VertexOptimizerWeights[targetVertex] = VertexOptimizerWeights[sourceVertex];
    }
  }
  CopyMappedSkinRows(*this, target, vertexMap);
}

// Copies the faces of the set into the target, renumbering vertices and sub-meshes from 0. The
// failure checks run before the target is cleared, so a false return leaves it as it was. An empty
// set gives a target without faces and returns true.
bool MeshvaneMesh::ExtractFaces(IMeshvaneMesh* targetMesh, IndexSet faces) const {
  if (targetMesh == nullptr) return false;
  // Every array of an extracted face is read, so the whole layout is checked, not only indices.
  if (!IsValidWithFlags(IsValidFlags::CheckAllButNaN)) return false;
  const uint32_t faceCount = GetFaceCount();
  // Ascending face order: a fixed order, where the set's own iteration order carries no meaning.
  std::vector<uint32_t> faceList(faces.begin(), faces.end());
  std::sort(faceList.begin(), faceList.end());
  // After sorting, the last entry is the largest, so testing it alone covers the whole list.
  if (!faceList.empty() && faceList.back() >= faceCount) {
    LogError("Face index %u out of range [0...%u)", faceList.back(), faceCount);
    return false;
  }
  // The clearing below would destroy the source arrays. Reading from a copy avoids that, and the
  // repeated call does not come back here because its source is then a different object.
  if (targetMesh == this) {
    const MeshvaneMesh copy(*this);
    return copy.ExtractFaces(targetMesh, std::move(faces));
  }
  MeshvaneMesh& target = *Cast(targetMesh);

  bool hasColors[MESHVANE_MAX_MESH_COLORS], hasTexCoords[MESHVANE_MAX_MESH_TEXCOORDS];
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) hasColors[c] = !WedgeColors[c].empty();
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) hasTexCoords[c] = !WedgeTexCoords[c].empty();
  const bool hasWeights = !VertexOptimizerWeights.empty();
  const bool hasSubMeshes = !FaceSubMeshIndices.empty();

  target.Clear();
  target.MeshFormatType = MeshFormatType;
  target.FrontFaceWindingOrder = FrontFaceWindingOrder;
  const size_t extractedWedgeCount = faceList.size() * 3;
  target.FaceSmoothingGroups.reserve(faceList.size());
  target.FaceMaterialIndices.reserve(faceList.size());
  if (hasSubMeshes) target.FaceSubMeshIndices.reserve(faceList.size());
  // An upper bound, reached when no two extracted corners share a vertex.
  target.VertexPositions.reserve(extractedWedgeCount);
  if (hasWeights) target.VertexOptimizerWeights.reserve(extractedWedgeCount);
  target.WedgeIndices.reserve(extractedWedgeCount);
  target.WedgeTangents.reserve(extractedWedgeCount);
  target.WedgeBinormals.reserve(extractedWedgeCount);
  target.WedgeNormals.reserve(extractedWedgeCount);
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    if (hasColors[c]) target.WedgeColors[c].reserve(extractedWedgeCount);
  }
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    if (hasTexCoords[c]) target.WedgeTexCoords[c].reserve(extractedWedgeCount);
  }

  VertexMap vertexMap;
  std::unordered_map<uint32_t, uint32_t, IndexHasher> subMeshMap;
  for (uint32_t face : faceList) {
    target.FaceSmoothingGroups.push_back(FaceSmoothingGroups[face]);
    target.FaceMaterialIndices.push_back(FaceMaterialIndices[face]);
    if (hasSubMeshes) {
      // Sub-mesh indices are renumbered densely in order of first appearance.
      const auto [it, inserted] = subMeshMap.emplace(FaceSubMeshIndices[face], uint32_t(subMeshMap.size()));
      target.FaceSubMeshIndices.push_back(it->second);
    }
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t wedge = 3 * face + k;
      const uint32_t vertex = WedgeIndices[wedge];
      const auto [it, inserted] = vertexMap.emplace(vertex, target.GetVertexCount());
      if (inserted) {
        target.VertexPositions.push_back(VertexPositions[vertex]);
        // Pushed together with the position, so that weights and positions stay the same length
        // and share one numbering.
        if (hasWeights) target.VertexOptimizerWeights.push_back(VertexOptimizerWeights[vertex]);
      }
      target.WedgeIndices.push_back(it->second);
      target.WedgeTangents.push_back(WedgeTangents[wedge]);
      target.WedgeBinormals.push_back(WedgeBinormals[wedge]);
      target.WedgeNormals.push_back(WedgeNormals[wedge]);
      for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
        if (hasColors[c]) target.WedgeColors[c].push_back(WedgeColors[c][wedge]);
      }
      for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
        if (hasTexCoords[c]) target.WedgeTexCoords[c].push_back(WedgeTexCoords[c][wedge]);
      }
    }
  }
  // Runs after the loop because the skin table is sized by the target's final vertex count.
  CopyMappedSkinRows(*this, target, vertexMap);
  return true;
}

}  // namespace Meshvane
