// Connected face components and texture-coordinate shells: union-find over faces, then a
// numbering by union-find root.
//
// Callers store the ids (as sub-mesh indices, shell ids), so the numbering is part of the result:
// id 0 goes to the set whose root has the smallest face index, id 1 to the next, and so on. Roots
// follow from the exact sequence of unions under union by rank (on equal ranks the first face's
// root goes under the second's), so the passes below keep that sequence.
#include <cmath>
#include <vector>

#include "core/DisjointSet.h"
#include "core/MessageLog.h"
#include "mesh/FaceCorners.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/VertexIncidence.h"

namespace Meshvane {

namespace {

// Numbers the sets by ascending root: the same ids as sorting (face, root) by root then face and
// counting root changes, in linear time. Every lookup compresses paths. Returns the set count.
uint32_t NumberByRoot(DisjointSet& sets, uint32_t faceCount, std::vector<uint32_t>& faceIds) {
  std::vector<uint32_t> rootIds(faceCount, kNoIndex);
  uint32_t count = 0;
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (sets.Find(f) == f) rootIds[f] = count++;
  }
  faceIds.resize(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) faceIds[f] = rootIds[sets.Find(f)];
  return count;
}

void FillComponents(DisjointSet& sets, uint32_t faceCount, std::vector<uint32_t>& faceComponentIds,
                    std::vector<uint32_t>& componentFaceCounts) {
  const uint32_t count = NumberByRoot(sets, faceCount, faceComponentIds);
  componentFaceCounts.assign(count, 0);
  for (uint32_t f = 0; f < faceCount; ++f) ++componentFaceCounts[faceComponentIds[f]];
}

// Sign of the texture-space area of a face in one channel: +1, 0 or -1.
inline int TexCoordAreaSign(const MeshvaneVector2<float>* uv, uint32_t face) {
  const MeshvaneVector2<float>& t0 = uv[3 * face];
  const MeshvaneVector2<float>& t1 = uv[3 * face + 1];
  const MeshvaneVector2<float>& t2 = uv[3 * face + 2];
  const float area = 0.5f * ((t1.x - t0.x) * (t2.y - t0.y) - (t2.x - t0.x) * (t1.y - t0.y));
  return area > 0.0f ? 1 : (area < 0.0f ? -1 : 0);
}

// The face components in either mode. Wedges of a trailing partial face belong to no face and
// take no part (their face number would lie outside the union-find).
void ConnectedFaceComponents(const MeshvaneMesh& mesh, const WedgePairMap& wedgePairMap, bool positionMode,
                             float comparisionThreshold, std::vector<uint32_t>& faceComponentIds,
                             std::vector<uint32_t>& componentFaceCounts) {
  faceComponentIds.clear();
  componentFaceCounts.clear();
  const uint32_t faceCount = mesh.GetFaceCount();
  if (faceCount == 0) return;
  const uint32_t wedgeLimit = faceCount * 3;
  DisjointSet sets(faceCount);

  if (positionMode) {
    const uint32_t* wedges = mesh.WedgeIndices.data();
    const MeshvaneVector3<float>* positions = mesh.VertexPositions.data();
    for (uint32_t w = 0; w < wedgeLimit; ++w) {
      for (const uint32_t w2 : wedgePairMap.Values(w)) {
        if (w2 <= w || w2 >= wedgeLimit) continue;
        if (ArePositionsEqual(positions[wedges[w]], positions[wedges[w2]], comparisionThreshold)) {
          sets.Union(w / 3, w2 / 3);
        }
      }
    }
  } else {
    if (!(comparisionThreshold == 0.0f)) RaiseFatalError(0, "comparisionThreshold == 0.0f");
    mesh.RequireValidIndices();
    // Every wedge h of a vertex is united with every wedge l of the same vertex, h outer and l
    // inner. After the first h all faces of the vertex share one root, so every later union is a
    // no-op that changes neither roots nor ranks: running the first h alone gives the same roots.
    VertexIncidenceTable table;
    BuildVertexWedgeTable(mesh.WedgeIndices.data(), wedgeLimit, mesh.GetVertexCount(), table);
    for (uint32_t v = 0; v < table.RowCount(); ++v) {
      if (table.RowSize(v) == 0) continue;
      const uint32_t h = *table.RowBegin(v);
      for (const uint32_t* l = table.RowBegin(v); l != table.RowEnd(v); ++l) {
        if (h / 3 != *l / 3) sets.Union(h / 3, *l / 3);
      }
    }
  }
  FillComponents(sets, faceCount, faceComponentIds, componentFaceCounts);
}

}  // namespace

void MeshvaneMesh::CalculateConnectedFaceComponents(const WedgePairMap& wedgePairMap,
                                                    std::vector<uint32_t>& faceComponentIds,
                                                    std::vector<uint32_t>& componentFaceCounts,
                                                    float comparisionThreshold) const {
  ConnectedFaceComponents(*this, wedgePairMap, !wedgePairMap.Empty(), comparisionThreshold, faceComponentIds,
                          componentFaceCounts);
}

void MeshvaneMesh::GetFaceComponentsByPosition(std::vector<uint32_t>& faceComponentIds,
                                               std::vector<uint32_t>& componentFaceCounts,
                                               float comparisionThreshold) const {
  // Always position mode: an empty pair map means no two corners are close, so every face is a
  // component of its own (the shared-vertex mode would refuse the non-zero threshold).
  WedgePairMap wedgePairs;
  GetWedgePairMap(wedgePairs, comparisionThreshold);
  ConnectedFaceComponents(*this, wedgePairs, true, comparisionThreshold, faceComponentIds, componentFaceCounts);
}

void MeshvaneMesh::GetFaceComponents(std::vector<uint32_t>& faceComponentIds,
                                     std::vector<uint32_t>& componentFaceCounts) const {
  CalculateConnectedFaceComponents(WedgePairMap(), faceComponentIds, componentFaceCounts, 0.0f);
}

void MeshvaneMesh::GetFaceComponentsByTexCoords(std::vector<uint32_t>& wedgeShellIds, uint32_t& shellCount,
                                                bool checkTexCoordOrientation) const {
  WedgePairMap wedgePairs;
  GetWedgePairMap(wedgePairs, 0.0f);
  CalculateFaceShells(wedgePairs, wedgeShellIds, shellCount, checkTexCoordOrientation, 0,
                      MESHVANE_MAX_MESH_TEXCOORDS, 0.0f, true);
}

void MeshvaneMesh::CalculateFaceShells(const WedgePairMap& wedgePairMap, std::vector<uint32_t>& wedgeShellIds,
                                       uint32_t& shellCount, bool checkTexCoordOrientation,
                                       uint32_t firstTexCoordChannel, uint32_t texCoordChannelCount,
                                       float texCoordThreshold, bool requireSharedEdge) const {
  wedgeShellIds.clear();
  shellCount = 0;
  const uint32_t faceCount = GetFaceCount();
  if (faceCount == 0) return;
  if (firstTexCoordChannel >= MESHVANE_MAX_MESH_TEXCOORDS ||
      uint64_t(firstTexCoordChannel) + texCoordChannelCount > MESHVANE_MAX_MESH_TEXCOORDS) {
    return;
  }
  const uint32_t wedgeCount = GetWedgeCount();
  const uint32_t wedgeLimit = faceCount * 3;

  // The compared channels: the non-empty ones of the range. A channel that is neither empty nor
  // one entry per wedge would be read out of bounds.
  std::vector<const MeshvaneVector2<float>*> channels;
  for (uint32_t c = firstTexCoordChannel; c < firstTexCoordChannel + texCoordChannelCount; ++c) {
    if (WedgeTexCoords[c].empty()) continue;
    if (WedgeTexCoords[c].size() < wedgeCount) RaiseFatalError(0, "IsValidWithFlags(IsValidFlags::CheckTexCoords)");
    channels.push_back(WedgeTexCoords[c].data());
  }

  const uint32_t* wedges = WedgeIndices.data();
  const MeshvaneVector3<float>* positions = VertexPositions.data();
  auto samePosition = [&](uint32_t a, uint32_t b) {
    const MeshvaneVector3<float>& p = positions[wedges[a]];
    const MeshvaneVector3<float>& q = positions[wedges[b]];
    return p.x == q.x && p.y == q.y && p.z == q.z;
  };
  auto sameTexCoords = [&](uint32_t a, uint32_t b) {
    for (const MeshvaneVector2<float>* uv : channels) {
      if (!(std::fabs(uv[a].x - uv[b].x) <= texCoordThreshold) || !(std::fabs(uv[a].y - uv[b].y) <= texCoordThreshold)) {
        return false;
      }
    }
    return true;
  };

  DisjointSet sets(faceCount);
  for (uint32_t w = 0; w < wedgeLimit; ++w) {
    const uint32_t faceA = w / 3;
    for (const uint32_t w2 : wedgePairMap.Values(w)) {
      if (w2 <= w || w2 >= wedgeLimit) continue;
      const uint32_t faceB = w2 / 3;
      if (!samePosition(w, w2) || !sameTexCoords(w, w2)) continue;
      if (requireSharedEdge) {
        // Only an edge the two faces run through in opposite directions joins them; the first
        // edge candidate decides when its positions agree.
        if (samePosition(NextFaceCorner(w), PreviousFaceCorner(w2))) {
          if (!sameTexCoords(NextFaceCorner(w), PreviousFaceCorner(w2))) continue;
        } else if (!samePosition(PreviousFaceCorner(w), NextFaceCorner(w2)) ||
                   !sameTexCoords(PreviousFaceCorner(w), NextFaceCorner(w2))) {
          continue;
        }
      }
      if (checkTexCoordOrientation) {
        bool sameOrientation = true;
        for (const MeshvaneVector2<float>* uv : channels) {
          if (TexCoordAreaSign(uv, faceA) != TexCoordAreaSign(uv, faceB)) {
            sameOrientation = false;
            break;
          }
        }
        if (!sameOrientation) continue;
      }
      sets.Union(faceA, faceB);
    }
  }

  std::vector<uint32_t> faceShellIds;
  shellCount = NumberByRoot(sets, faceCount, faceShellIds);
  wedgeShellIds.assign(wedgeCount, 0);
  for (uint32_t f = 0; f < faceCount; ++f) {
    wedgeShellIds[3 * f] = wedgeShellIds[3 * f + 1] = wedgeShellIds[3 * f + 2] = faceShellIds[f];
  }
}

}  // namespace Meshvane
