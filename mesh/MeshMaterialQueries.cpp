// Material indices, sub-mesh indices, texture-space extents and painted optimizer weights.
#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <set>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

// Compares axis by axis, and a difference equal to the tolerance still passes. With a tolerance of
// 1, points that differ by (1,1,1) are equal although about 1.73 apart.
bool ArePositionsEqual(const MeshvaneVector3<float>& a, const MeshvaneVector3<float>& b, float tolerance) {
  // Written as "not greater" so that a NaN difference counts as equal.
  return !(std::fabs(a.x - b.x) > tolerance) && !(std::fabs(a.y - b.y) > tolerance) &&
         !(std::fabs(a.z - b.z) > tolerance);
}

// The ordered set drops duplicates and sorts, so materials 3, 1, 3 give 1, 3. A refused call
// leaves the caller's vector as it was.
bool MeshvaneMesh::GetUniqueMaterialIndices(std::vector<int32_t>& outMaterialIndices) const {
  if (!IsValidWithFlags(IsValidFlags::CheckFaceAttributes)) return false;
  const std::set<int32_t> unique(FaceMaterialIndices.begin(), FaceMaterialIndices.end());
  outMaterialIndices.assign(unique.begin(), unique.end());
  return true;
}

// Returns the number of distinct materials even when capacity is smaller, so passing null first
// tells the caller what buffer size to bring. Indices are written in ascending order. A result of
// 0 can also mean a failed face attribute check.
uint32_t MeshvaneMesh::GetMaterialIndexSet(int32_t* materialIndices, uint32_t capacity) const {
  if (!IsValidWithFlags(IsValidFlags::CheckFaceAttributes)) return 0;
  const std::set<int32_t> unique(FaceMaterialIndices.begin(), FaceMaterialIndices.end());
  if (materialIndices) {
    uint32_t written = 0;
    for (auto it = unique.begin(); it != unique.end() && written < capacity; ++it) materialIndices[written++] = *it;
  }
  return static_cast<uint32_t>(unique.size());
}

void MeshvaneMesh::RemapFaceMaterialIndices(const MaterialRemapList& materialRemap) {
  if (!IsValidWithFlags(IsValidFlags::CheckFaceAttributes)) return;
  // Each pair sees the faces as earlier pairs left them, so remaps chain: with (1,2) then (2,3),
  // material 1 ends as 3. The pairs (1,2), (2,1) do not swap; both materials end as 1.
  for (const auto& pair : materialRemap) {
    for (int32_t& material : FaceMaterialIndices) {
      if (material == pair.first) material = pair.second;
    }
  }
}

bool MeshvaneMesh::GetTexCoordBoundsForMaterial(int32_t materialIndex, MeshvaneVector2<float>& minimum,
                                                MeshvaneVector2<float>& maximum) const {
  if (!IsValidWithFlags(IsValidFlags::CheckTexCoords)) return false;
  // The inverted extremes let the first matching coordinate set both ends. They remain in the
  // outputs when no wedge matches, and the final test turns that into false.
  minimum = MeshvaneVector2<float>(FLT_MAX, FLT_MAX);
  maximum = MeshvaneVector2<float>(-FLT_MAX, -FLT_MAX);
  const uint32_t wedgeCount = GetWedgeCount();
  // The wedges are read only up to the material array: a mesh that passed just the texture
  // check may hold fewer material indices than faces.
  const uint32_t faceLimit = static_cast<uint32_t>(std::min<size_t>(FaceMaterialIndices.size(), GetFaceCount()));
  // All filled channels widen the same box, so the result is not specific to one channel.
  for (const auto& channel : WedgeTexCoords) {
    if (channel.empty()) continue;
    for (uint32_t w = 0; w < wedgeCount; ++w) {
      const uint32_t face = w / 3;
      if (face >= faceLimit || FaceMaterialIndices[face] != materialIndex) continue;
      const MeshvaneVector2<float>& t = channel[w];
      if (t.x < minimum.x) minimum.x = t.x;
      if (t.y < minimum.y) minimum.y = t.y;
      if (t.x > maximum.x) maximum.x = t.x;
      if (t.y > maximum.y) maximum.y = t.y;
    }
  }
  return !(minimum.x == FLT_MAX || minimum.y == FLT_MAX || maximum.x == -FLT_MAX || maximum.y == -FLT_MAX);
}

bool MeshvaneMesh::GetFacesByTexCoordArea(uint32_t channel, IndexFlagMap& outFaces, float minimumArea,
                                          float maximumArea) const {
  outFaces.clear();
  if (!IsValidWithFlags(IsValidFlags::CheckTexCoords) || channel >= MESHVANE_MAX_MESH_TEXCOORDS) return false;
  const std::vector<MeshvaneVector2<float>>& t = WedgeTexCoords[channel];
  // A valid mesh may leave channels 1 to 7 empty; an empty channel has no faces to report.
  if (t.empty()) return true;
  const uint32_t faceCount = GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    const MeshvaneVector2<float>& t0 = t[3 * f];
    const MeshvaneVector2<float>& t1 = t[3 * f + 1];
    const MeshvaneVector2<float>& t2 = t[3 * f + 2];
    // Half the cross product of two edges, without its sign, so mirrored faces count alike.
    // Corners (0,0), (1,0), (0,1) give 0.5. Both limits are inclusive.
    const float area = std::fabs(((t2.y - t0.y) * (t1.x - t0.x) - (t2.x - t0.x) * (t1.y - t0.y)) * 0.5f);
    if (area > maximumArea || area < minimumArea) continue;
    outFaces[f] = true;
  }
  return true;
}

bool MeshvaneMesh::GetSubMeshIndexSet(std::set<uint32_t>& outSubMeshIndices) const {
  outSubMeshIndices.clear();
  // An empty array is the only refusal here, and the output set has been cleared by then.
  if (FaceSubMeshIndices.empty()) return false;
  outSubMeshIndices.insert(FaceSubMeshIndices.begin(), FaceSubMeshIndices.end());
  return true;
}

bool MeshvaneMesh::ConvertWedgeColorsToVertexOptimizerWeights(uint64_t channel) {
  if (channel >= MESHVANE_MAX_MESH_COLORS) {
    LogError("ConvertWedgeColorsToVertexOptimizerWeights: color channel %" PRIu64 " out of range [0...%i]", channel,
             MESHVANE_MAX_MESH_COLORS - 1);
    return false;
  }
  // The wedge indices are written through below, so they are checked along with the colours.
  if (!IsValidWithFlags(IsValidFlags::CheckColors | IsValidFlags::CheckIndices)) return false;
  const std::vector<MeshvaneColorRGBA<float>>& colors = WedgeColors[channel];
  if (colors.empty()) return false;
  VertexOptimizerWeights.assign(VertexPositions.size(), 0.0f);
  const uint32_t wedgeCount = GetWedgeCount();
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    float& weight = VertexOptimizerWeights[WedgeIndices[w]];
    const MeshvaneColorRGBA<float>& c = colors[w];
    // A shared vertex keeps the first nonzero weight that one of its wedges yields, and wedges
    // with any green are skipped. Red above blue gives a negative weight, blue above red a
    // positive one: (0.8, 0, 0.2) gives -0.8. Equal red and blue leave 0, so a later wedge may
    // still decide.
    if (weight != 0.0f || c.g != 0.0f) continue;
    if (c.r > c.b)
      weight = -c.r;
    else if (c.b > c.r)
      weight = c.b;
  }
  return true;
}

}  // namespace Meshvane
