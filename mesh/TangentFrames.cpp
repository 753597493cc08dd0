// Tangent frames from texture derivatives, and the merge of the frames of wedges that share a
// position into common averaged frames.
//
// Mirrored texture mapping (a face whose texture-space area is negative) turns the tangent around;
// both tools keep such wedges apart or flip their tangents so that a merged frame never averages a
// tangent with its own mirror image.
#include <cmath>
#include <vector>

#include "core/AngleCompare.h"
#include "core/MessageLog.h"
#include "core/SmoothingGroups.h"
#include "mesh/AttributeTolerances.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/VertexAdjacencyTables.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

// Kept apart from 0, which is a valid result meaning that nothing was merged.
constexpr uint32_t kInvalidTangentBasisResult = 0xFFFFFFFFu;

inline bool WithinPerAxis(const Vec3& a, const Vec3& b, float tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Removes the part of v along n, which must have unit length: (1, 0, 1) against (0, 0, 1) leaves
// (1, 0, 0).
inline Vec3 ProjectOut(const Vec3& v, const Vec3& n) { return v - n * v.Dot(n); }

// Sign of the face's area in texture space: corners (0,0), (1,0), (0,1) give 0.5 and so 1;
// swapping the last two gives -1, and a collapsed mapping gives 0.
float FaceTexCoordSign(const std::vector<Vec2>& channel, uint32_t face) {
  const Vec2& t0 = channel[3 * face];
  const Vec2& t1 = channel[3 * face + 1];
  const Vec2& t2 = channel[3 * face + 2];
  const float area = 0.5f * ((t2.y - t0.y) * (t1.x - t0.x) - (t2.x - t0.x) * (t1.y - t0.y));
  return area > 0.0f ? 1.0f : (area < 0.0f ? -1.0f : 0.0f);
}

// A copy of one wedge's frame, its tangent already turned to match the mapping direction of the
// wedge that started the group.
struct FrameRecord {
  Vec3 tangent, binormal, normal;
};

}  // namespace

// Sums the texture derivatives of the faces around each wedge, then makes the sums perpendicular
// to the wedge normal and normalizes them. Normals must therefore exist beforehand, one per wedge.
bool MeshvaneMesh::CalculateTangents(uint32_t texCoordChannel, float handedness) {
  if (!IsValidWithFlags(IsValidFlags(0x9))) return false;
  const uint32_t wedgeCount = GetWedgeCount();
  if (texCoordChannel >= MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("CalculateTangents: texture coordinate channel %u out of range [0...%i]", texCoordChannel,
             MESHVANE_MAX_MESH_TEXCOORDS - 1);
    return false;
  }
  if (WedgeNormals.size() != wedgeCount || WedgeTexCoords[texCoordChannel].empty()) return false;
  // Zero asks for the default sign of the mesh's format; other values are used as given and scale
  // the final binormals.
  if (handedness == 0.0f) handedness = MeshFormatType == 1 ? 1.0f : -1.0f;

  const std::vector<Vec2>& uv = WedgeTexCoords[texCoordChannel];
  std::vector<float> orientations;
  if (!CalculateFaceTexCoordOrientations(orientations, texCoordChannel)) return false;
  const CoincidentWedgeTable coincident = BuildCoincidentWedgeTable(*this);
  // The sums below start from zero. This method returns false only above this point, before it has
  // touched the old tangents and binormals.
  WedgeTangents.assign(wedgeCount, Vec3(0.0f, 0.0f, 0.0f));
  WedgeBinormals.assign(wedgeCount, Vec3(0.0f, 0.0f, 0.0f));

  const uint32_t faceCount = GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    // The winding order decides which corner the two edges start from; both choices describe the
    // same mapping.
    const uint32_t base = FrontFaceWindingOrder == 1 ? 3 * f : 3 * f + 2;
    const uint32_t middle = 3 * f + 1;
    const uint32_t third = FrontFaceWindingOrder == 1 ? 3 * f + 2 : 3 * f;
    const Vec3& p = VertexPositions[WedgeIndices[base]];
    const Vec3 e1 = VertexPositions[WedgeIndices[middle]] - p;
    const Vec3 e2 = VertexPositions[WedgeIndices[third]] - p;
    const float du1 = uv[middle].x - uv[base].x, dv1 = uv[middle].y - uv[base].y;
    const float du2 = uv[third].x - uv[base].x, dv2 = uv[third].y - uv[base].y;
    const float det = du1 * dv2 - du2 * dv1;
    // A face without texture area has no derivatives and adds nothing, but its wedges can still
    // receive those of coincident neighbours.
    if (det == 0.0f) continue;
    const float r = 1.0f / det;
    // Solves e1 = du1*t + dv1*b and e2 = du2*t + dv2*b. With e1 = (2,0,0), e2 = (0,3,0) and
    // texture steps (1,0) and (0,1), t is (2,0,0) and b is (0,3,0). They stay unnormalized, so a
    // face with more stretch per texture unit weighs more in the sum.
    const Vec3 t = (e1 * dv2 - e2 * dv1) * r;
    const Vec3 b = (e2 * du1 - e1 * du2) * r;
    for (uint32_t w = 3 * f; w < 3 * f + 3; ++w) {
      WedgeTangents[w] += t;
      WedgeBinormals[w] += b;
      // Coincident wedges that continue the same mapping share the face's derivatives, so the
      // tangent is continuous across faces that meet there.
      const uint32_t group = coincident.GroupOfWedge[w];
      for (uint32_t k = coincident.Groups.Begin(group); k < coincident.Groups.End(group); ++k) {
        const uint32_t v = coincident.Groups.Values[k];
        if (v == w) continue;
        if (std::fabs(uv[v].x - uv[w].x) > kTexCoordMatchTolerance ||
            std::fabs(uv[v].y - uv[w].y) > kTexCoordMatchTolerance)
          continue;
        // Mirrored neighbours have opposing tangents that could cancel out in the sum.
        if (orientations[v / 3] != orientations[w / 3]) continue;
        if (!WithinPerAxis(WedgeNormals[v], WedgeNormals[w], kDirectionMatchTolerance)) continue;
        WedgeTangents[v] += t;
        WedgeBinormals[v] += b;
      }
    }
  }

  for (uint32_t w = 0; w < wedgeCount; ++w) {
    const Vec3& n = WedgeNormals[w];
    // Tangent and binormal are each made perpendicular to the normal, but not to each other, so a
    // skewed mapping stays skewed.
    Vec3 t = ProjectOut(WedgeTangents[w], n);
    Vec3 b = ProjectOut(WedgeBinormals[w], n);
    t.Normalize();
    b.Normalize();
    WedgeTangents[w] = t;
    WedgeBinormals[w] = b * handedness;
  }
  return true;
}

// For each wedge i, gathers later wedges at the same position, averages their distinct frames and
// writes the result to all of them. Returns the number of frames averaged, summed over the merged
// groups, or the invalid marker if validation fails.
uint32_t MeshvaneMesh::CalculateTangentBasisInto(float angleThreshold, bool compareAttributes,
                                                 std::vector<Vec3>& outNormals, std::vector<Vec3>& outBinormals,
                                                 std::vector<Vec3>& outTangents) {
  if (!IsValidWithFlags(IsValidFlags::CheckAllButNaN)) return kInvalidTangentBasisResult;
  const CoincidentWedgeTable coincident = BuildCoincidentWedgeTable(*this);
  // Wedges that merge with nothing are never written below, so separate outputs must start as
  // copies of the mesh's frames.
  if (&outNormals != &WedgeNormals) outNormals = WedgeNormals;
  if (&outBinormals != &WedgeBinormals) outBinormals = WedgeBinormals;
  if (&outTangents != &WedgeTangents) outTangents = WedgeTangents;

  const std::vector<Vec2>& uv0 = WedgeTexCoords[0];
  auto sign = [&](uint32_t wedge) { return FaceTexCoordSign(uv0, wedge / 3); };
  auto sameAttributes = [&](uint32_t i, uint32_t j) {
    const uint32_t fi = i / 3, fj = j / 3;
    if (!AreSmoothingGroupsCompatible(FaceSmoothingGroups[fi], FaceSmoothingGroups[fj])) return false;
    if (FaceMaterialIndices[fi] != FaceMaterialIndices[fj]) return false;
    if (!FaceSubMeshIndices.empty() && FaceSubMeshIndices[fi] != FaceSubMeshIndices[fj]) return false;
    for (const auto& channel : WedgeColors)
      if (!channel.empty() && channel[i] != channel[j]) return false;
    for (const auto& channel : WedgeTexCoords)
      if (!channel.empty() && channel[i] != channel[j]) return false;
    return true;
  };

  std::vector<FrameRecord> records;
  std::vector<uint32_t> members;
  std::vector<float> memberSigns;
  records.reserve(64);
  members.reserve(64);
  memberSigns.reserve(64);
  uint32_t result = 0;
  const uint32_t faceWedges = uint32_t(coincident.GroupOfWedge.size());
  for (uint32_t i = 0; i < faceWedges; ++i) {
    // Frames are read from the mesh at the moment of reading: when the outputs are the mesh's own
    // arrays, later wedges see what earlier groups wrote.
    records.clear();
    members.clear();
    memberSigns.clear();
    records.push_back(FrameRecord{WedgeTangents[i], WedgeBinormals[i], WedgeNormals[i]});
    Vec3 tangentSum = WedgeTangents[i], binormalSum = WedgeBinormals[i], normalSum = WedgeNormals[i];
    const float signI = sign(i);
    const uint32_t group = coincident.GroupOfWedge[i];
    for (uint32_t k = coincident.Groups.Begin(group); k < coincident.Groups.End(group); ++k) {
      const uint32_t j = coincident.Groups.Values[k];
      // Earlier wedges have had their own turn. When working in place, wedges merged by an earlier
      // turn now have equal normals and count as one record, so they are not averaged again.
      if (j <= i) continue;
      const Vec3& normalJ = WedgeNormals[j];
      if (angleThreshold < 180.0f) {
        bool near = false;
        // Being close to any collected normal is enough, so groups can grow in a chain: with a
        // threshold of 45, normals at 0, 40 and 80 degrees all join if met in that order. At 180
        // or more the test is skipped.
        for (const FrameRecord& record : records) {
          if (AreNormalsWithinAngle(normalJ, record.normal, angleThreshold, kTangentBasisRadiansToDegrees)) {
            near = true;
            break;
          }
        }
        if (!near) continue;
      }
      if (compareAttributes && !sameAttributes(i, j)) continue;
      // A repeated normal is left out of the sums but its wedge still gets the merged frame.
      // Normals A, A, A, B average as A + B, so a side cut into many triangles does not outweigh
      // the other.
      bool duplicate = false;
      for (const FrameRecord& record : records) duplicate = duplicate || record.normal == normalJ;
      const float signJ = sign(j);
      if (!duplicate) {
        const FrameRecord record{WedgeTangents[j] * (signJ == signI ? 1.0f : -1.0f), WedgeBinormals[j], normalJ};
        records.push_back(record);
        tangentSum += record.tangent;
        binormalSum += record.binormal;
        normalSum += record.normal;
      }
      members.push_back(j);
      memberSigns.push_back(signJ);
    }
    // One record means there is no second normal to merge, so the frames stay as they are.
    if (records.size() <= 1) continue;
    result += uint32_t(records.size());
    tangentSum.Normalize();
    binormalSum.Normalize();
    normalSum.Normalize();
    members.push_back(i);
    memberSigns.push_back(signI);
    for (size_t m = 0; m < members.size(); ++m) {
      const uint32_t w = members[m];
      // Undoes the flip made while summing, so mirrored wedges get the shared tangent in their own
      // direction.
      outTangents[w] = memberSigns[m] == signI ? tangentSum : -tangentSum;
      outBinormals[w] = binormalSum;
      outNormals[w] = normalSum;
    }
  }
  return result;
}

// Passes the mesh's own arrays as outputs, so the merge works in place and no copies are made.
uint32_t MeshvaneMesh::CalculateTangentBasis(float angleThreshold, bool compareAttributes) {
  return CalculateTangentBasisInto(angleThreshold, compareAttributes, WedgeNormals, WedgeBinormals, WedgeTangents);
}

// Merges by position and angle alone, across material, smoothing group and texture borders.
bool MeshvaneMesh::UpdateTangentBasis(float angleThreshold) {
  CalculateTangentBasis(angleThreshold, false);
  return true;
}

}  // namespace Meshvane
