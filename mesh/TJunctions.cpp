// T-junction repair.
//
// A T-junction is a vertex v that lies on an edge of a neighbouring face without being one of its
// corners: the faces on one side of a crack end at v, while the long face on the other side runs
// past it. The repair splits the long face at v; v itself already exists, so no vertex is added.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/AngleCompare.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

constexpr uint32_t kTJunctionMaxDepth = 8;
constexpr float kTJunctionMinAngle = 90.0f;

// Three faces, smallest index first; ordered lexicographically.
using FaceTriple = std::array<uint32_t, 3>;

FaceTriple MakeFaceTriple(uint32_t a, uint32_t b, uint32_t c) {
  FaceTriple triple{a, b, c};
  std::sort(triple.begin(), triple.end());
  return triple;
}

bool FaceHasVertex(const MeshvaneMesh& mesh, uint32_t face, uint32_t vertex) {
  return mesh.WedgeIndices[3 * face] == vertex || mesh.WedgeIndices[3 * face + 1] == vertex ||
         mesh.WedgeIndices[3 * face + 2] == vertex;
}

std::pair<uint32_t, uint32_t> SortedPair(uint32_t a, uint32_t b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

// The attributes of a point on the edge from wedge low to wedge high, without renormalising the
// frame (the result stays as close to both ends as a linear blend is).
WedgeRecord InterpolateWedgeRecords(const WedgeRecord& low, const WedgeRecord& high, float t) {
  const float s = 1.0f - t;
  auto blend3 = [s, t](const MeshvaneVector3<float>& a, const MeshvaneVector3<float>& b) {
    return MeshvaneVector3<float>(s * a.x + t * b.x, s * a.y + t * b.y, s * a.z + t * b.z);
  };
  WedgeRecord split = low;
  split.Tangent = blend3(low.Tangent, high.Tangent);
  split.Binormal = blend3(low.Binormal, high.Binormal);
  split.Normal = blend3(low.Normal, high.Normal);
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    const MeshvaneColorRGBA<float>& a = low.Colors[c];
    const MeshvaneColorRGBA<float>& b = high.Colors[c];
    split.Colors[c] = MeshvaneColorRGBA<float>(s * a.r + t * b.r, s * a.g + t * b.g, s * a.b + t * b.b, s * a.a + t * b.a);
  }
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    const MeshvaneVector2<float>& a = low.TexCoords[c];
    const MeshvaneVector2<float>& b = high.TexCoords[c];
    split.TexCoords[c] = MeshvaneVector2<float>(s * a.x + t * b.x, s * a.y + t * b.y);
  }
  return split;
}

// The chosen split of one candidate triple: the junction wedge J and the long edge (L, H).
struct TJunctionSplit {
  uint32_t junction = 0;
  uint32_t low = 0;
  uint32_t high = 0;
};

}  // namespace

bool MeshvaneMesh::IsBoundaryEdge(const std::pair<uint32_t, uint32_t>& edge, const IndexMultimap& edgeNeighbors) const {
  const uint32_t face = edge.first / 3;
  for (uint32_t neighbor : edgeNeighbors.Values(face)) {
    uint32_t corners[2], neighborCorners[2];
    if (FindSharedFaceCorners(face, neighbor, corners, neighborCorners) != 2) continue;
    if (SortedPair(corners[0], corners[1]) == edge) return false;
  }
  return true;
}

void MeshvaneMesh::FlipFaceWinding(uint32_t face) {
  const size_t first = size_t(3) * face, last = first + 2;
  auto swapCorners = [first, last](auto& values) {
    if (last < values.size()) std::swap(values[first], values[last]);
  };
  swapCorners(WedgeIndices);
  swapCorners(WedgeNormals);
  swapCorners(WedgeBinormals);
  swapCorners(WedgeTangents);
  for (auto& channel : WedgeColors) swapCorners(channel);
  for (auto& channel : WedgeTexCoords) swapCorners(channel);
}

int32_t MeshvaneMesh::FixTJunctions(float threshold) {
  if (!IsValid()) return 0;
  WeldVerticesByDistance(0.0f);
  RemoveDegenerateFaces(0.0f);
  return ResolveTJunctions(threshold, 0);
}

int32_t MeshvaneMesh::ResolveTJunctions(float threshold, uint32_t depth) {
  if (depth > kTJunctionMaxDepth) return 0;

  IndexSet boundaryVertices;
  if (GetBoundaryVertices(boundaryVertices, true) == 0) return 0;
  IndexMultimap cornerNeighbors, edgeNeighbors, vertexWedges;
  GetFaceAdjacencyMap(cornerNeighbors, 1);
  GetFaceAdjacencyMap(edgeNeighbors, 2);
  GetVertexWedgeMap(vertexWedges);

  // Candidates: faces A and C that meet at the boundary vertex v on one side of a crack, and the
  // long face B on the other side, touching A at one end of its long edge and C at the other.
  std::set<FaceTriple> candidates;
  const uint32_t faceCount = GetFaceCount();
  for (uint32_t v : boundaryVertices) {
    if (vertexWedges.Count(v) < 2) continue;
    for (uint32_t wedge : vertexWedges.Values(v)) {
      const uint32_t faceA = wedge / 3;
      if (faceA >= faceCount) continue;
      for (uint32_t faceB : cornerNeighbors.Values(faceA)) {
        if (FaceHasVertex(*this, faceB, v)) continue;
        uint32_t cornersA[2], cornersB[2];
        if (FindSharedFaceCorners(faceA, faceB, cornersA, cornersB) != 1) continue;
        const uint32_t g = WedgeIndices[cornersA[0]];
        for (uint32_t faceC : cornerNeighbors.Values(faceB)) {
          if (faceC == faceA || !FaceHasVertex(*this, faceC, v) || FaceHasVertex(*this, faceC, g)) continue;
          candidates.insert(MakeFaceTriple(faceA, faceB, faceC));
        }
      }
    }
  }

  IndexSet modifiedFaces;
  int32_t fixed = 0;
  uint32_t deferred = 0;
  for (const FaceTriple& triple : candidates) {
    if (modifiedFaces.Contains(triple[0]) || modifiedFaces.Contains(triple[1]) || modifiedFaces.Contains(triple[2])) {
      ++deferred;
      continue;
    }

    // Try each face of the triple as the apex X whose corner is the junction: the two other faces
    // must run through that corner's vertex from both sides at a wide angle, and the far face Z
    // must hold the open long edge.
    float bestAngle = kTJunctionMinAngle;
    bool chosen = false;
    TJunctionSplit split;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t x = triple[k], y = triple[(k + 1) % 3], z = triple[(k + 2) % 3];
      uint32_t xyX[2], xyY[2], xzX[2], xzZ[2], yzY[2], yzZ[2];
      const uint32_t sharedXY = FindSharedFaceCorners(x, y, xyX, xyY);
      if (sharedXY == 0 || FindSharedFaceCorners(x, z, xzX, xzZ) == 0 || FindSharedFaceCorners(y, z, yzY, yzZ) == 0) {
        break;
      }
      const MeshvaneVector3<float>& p1 = VertexPositions[WedgeIndices[xzX[0]]];
      const MeshvaneVector3<float>& p2 = VertexPositions[WedgeIndices[yzY[0]]];
      // The angle that p1 and p2 subtend at a corner of X; negative when it has no direction.
      auto angleAt = [&](uint32_t corner) {
        const MeshvaneVector3<float>& p0 = VertexPositions[WedgeIndices[corner]];
        MeshvaneVector3<float> toP1 = p1 - p0, toP2 = p2 - p0;
        if (toP1.Normalize() == 0.0f || toP2.Normalize() == 0.0f) return -1.0f;
        return std::acos(std::clamp(toP1.Dot(toP2), -1.0f, 1.0f)) * kRadiansToDegrees;
      };
      // When X and Y share an edge (the two faces of a split triangle), either end of it could be
      // the corner that the shared-corner test reports first, depending only on how X's corners
      // happen to be rotated. The junction is the end the long edge runs through, where the
      // angle is widest.
      const uint32_t apex = sharedXY == 2 && angleAt(xyX[1]) > angleAt(xyX[0]) ? 1 : 0;
      const float angle = angleAt(xyX[apex]);
      if (angle < 0.0f) continue;
      if (bestAngle > angle) continue;
      const std::pair<uint32_t, uint32_t> edgeY = SortedPair(xyY[apex], yzY[0]);
      const std::pair<uint32_t, uint32_t> edgeZ = SortedPair(xzZ[0], yzZ[0]);
      if (!IsBoundaryEdge(edgeY, edgeNeighbors) || !IsBoundaryEdge(edgeZ, edgeNeighbors)) break;
      bestAngle = angle;
      chosen = true;
      split.junction = xyX[apex];
      split.low = edgeZ.first;
      split.high = edgeZ.second;
    }
    if (!chosen) continue;

    const uint32_t longFace = split.low / 3;
    const MeshvaneVector3<float>& lowPosition = VertexPositions[WedgeIndices[split.low]];
    const MeshvaneVector3<float>& highPosition = VertexPositions[WedgeIndices[split.high]];
    const MeshvaneVector3<float>& junctionPosition = VertexPositions[WedgeIndices[split.junction]];
    const MeshvaneVector3<float> d = highPosition - lowPosition;
    const MeshvaneVector3<float> toJunction = junctionPosition - lowPosition;
    if (d.Cross(toJunction).Length() / d.Length() > threshold) continue;

    MeshvaneVector3<float> longNormal;
    float longArea = 0.0f;
    if (!GetFaceNormal(longFace, longNormal, longArea, 0.0f)) continue;

    const float t = std::clamp(toJunction.Dot(d) / d.Dot(d), 0.0f, 1.0f);
    const WedgeRecord highRecord = GetWedgeRecord(split.high);
    const uint32_t otherWedge = 3 * longFace + (3 * longFace + 1) + (3 * longFace + 2) - split.low - split.high;
    const WedgeRecord otherRecord = GetWedgeRecord(otherWedge);
    WedgeRecord splitRecord = InterpolateWedgeRecords(GetWedgeRecord(split.low), highRecord, t);
    splitRecord.VertexIndex = WedgeIndices[split.junction];

    // The new face covers the part of the long face beyond the junction.
    if (!FaceSubMeshIndices.empty()) FaceSubMeshIndices.push_back(FaceSubMeshIndices[longFace]);
    FaceMaterialIndices.push_back(FaceMaterialIndices[longFace]);
    FaceSmoothingGroups.push_back(FaceSmoothingGroups[longFace]);
    const size_t newWedgeCount = WedgeIndices.size() + 3;
    WedgeIndices.resize(newWedgeCount);
    WedgeNormals.resize(newWedgeCount);
    WedgeBinormals.resize(newWedgeCount);
    WedgeTangents.resize(newWedgeCount);
    for (auto& channel : WedgeColors) {
      if (!channel.empty()) channel.resize(newWedgeCount);
    }
    for (auto& channel : WedgeTexCoords) {
      if (!channel.empty()) channel.resize(newWedgeCount);
    }
    const uint32_t newFace = uint32_t(newWedgeCount / 3) - 1;
    SetFaceWedgeRecords(newFace, splitRecord, highRecord, otherRecord);

    MeshvaneVector3<float> normal;
    float area = 0.0f;
    if (GetFaceNormal(newFace, normal, area, 0.0f) && normal.Dot(longNormal) <= 0.0f) FlipFaceWinding(newFace);

    // The long face now ends at the junction.
    WedgeRecord longRecords[3] = {GetWedgeRecord(3 * longFace), GetWedgeRecord(3 * longFace + 1),
                                  GetWedgeRecord(3 * longFace + 2)};
    longRecords[split.high - 3 * longFace] = splitRecord;
    SetFaceWedgeRecords(longFace, longRecords[0], longRecords[1], longRecords[2]);
    if (GetFaceNormal(longFace, normal, area, 0.0f) && normal.Dot(longNormal) <= 0.0f) FlipFaceWinding(longFace);

    ++fixed;
    modifiedFaces.Insert(longFace);
  }

  // Triples that touched a face split in this pass are looked at again on the changed mesh.
  if (deferred > 0) fixed += ResolveTJunctions(threshold, depth + 1);
  return fixed;
}

}  // namespace Meshvane
