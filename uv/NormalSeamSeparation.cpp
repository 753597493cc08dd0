// Separating texture coordinates at normal seams inside UV shells.
#include "uv/NormalSeamSeparation.h"

#include <algorithm>

#include "core/MessageLog.h"
#include "mesh/FaceCorners.h"
#include "uv/ShellCleanup.h"
#include "uv/UVHelpers.h"

namespace Meshvane {
namespace {

// Normals agree within the float 2e-5 on every axis.
constexpr float kNormalTolerance = 2e-5f;

inline bool SameCoordinate(const UVPoint& a, const UVPoint& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

bool MoveSeamWedgeGroup(uint32_t pivot, const std::vector<uint32_t>& group, std::vector<UVPoint>& texCoords,
                        const std::vector<ShellFaceBox>& shellFaces, float margin) {
  const UVPoint origin = texCoords[pivot];
  UVPoint e1(texCoords[NextFaceCorner(pivot)].x - origin.x, texCoords[NextFaceCorner(pivot)].y - origin.y);
  UVPoint e2(texCoords[PreviousFaceCorner(pivot)].x - origin.x, texCoords[PreviousFaceCorner(pivot)].y - origin.y);
  NormalizeUV(e1);
  NormalizeUV(e2);
  // The bisector of the corner points into the pivot's face; (0, 0) when the corner is degenerate.
  UVPoint bisector(e1.x + e2.x, e1.y + e2.y);
  NormalizeUV(bisector);
  const double m = margin;
  const UVPoint target(origin.x + m * bisector.x, origin.y + m * bisector.y);

  // A member refused in one pass is tried again after the others have moved.
  for (size_t pass = 0; pass < group.size() + 1; ++pass) {
    uint32_t failures = 0;
    for (const uint32_t member : group) {
      if (SameCoordinate(texCoords[member], target)) continue;
      if (CanMoveWedgeTexCoord(member, target, texCoords, shellFaces))
        texCoords[member] = target;
      else
        ++failures;
    }
    if (failures == 0) return true;
  }
  for (const uint32_t member : group) texCoords[member] = origin;
  return false;
}

uint32_t AdjustShellsAtNormalSeams(MeshvaneMesh& mesh, uint32_t texcoordIndex, const WedgePairMap& colocatedWedges,
                                   const UVTextureSize& textureSize) {
  const uint32_t wedgeCount = mesh.GetWedgeCount();
  const uint32_t wedgeLimit = mesh.GetFaceCount() * 3;  // wedges of whole faces
  if (mesh.WedgeNormals.size() != wedgeCount || !HasTexCoordPerWedge(mesh, texcoordIndex)) return 0;
  // Callers pass texture sizes of at least 8; a size of 0 would make the margin infinite.
  MESHVANE_CHECK(std::max(textureSize.width, textureSize.height) >= 1);

  std::vector<UVPoint> uv = LoadWedgeTexCoords(&mesh, texcoordIndex);
  ShellFaceLists lists;
  BuildShellFaceLists(mesh, texcoordIndex, colocatedWedges, uv, lists);
  // Half of one to four texels of the larger side.
  const float margin = static_cast<float>(static_cast<double>(std::clamp(textureSize.gutter, 1u, 4u)) /
                                          static_cast<double>(std::max(textureSize.width, textureSize.height)) * 0.5);
  const std::vector<MeshvaneVector3<float>>& normals = mesh.WedgeNormals;
  auto normalsAgree = [&](uint32_t a, uint32_t b) { return ArePositionsEqual(normals[a], normals[b], kNormalTolerance); };

  std::vector<uint32_t> groupA, groupB;
  for (const std::vector<ShellFaceBox>& shellFaces : lists.shellFaces) {
    for (const ShellFaceBox& record : shellFaces) {
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t d = 3 * record.face + c;
        for (const uint32_t i : colocatedWedges.Values(d)) {
          if (i <= d || i >= wedgeLimit || lists.wedgeShell[i] != lists.wedgeShell[d]) continue;
          if (!SameCoordinate(uv[i], uv[d]) || normalsAgree(i, d)) continue;
          groupA.assign(1, d);
          groupB.assign(1, i);
          for (const uint32_t u : colocatedWedges.Values(d)) {
            if (u == i || u >= wedgeLimit || !SameCoordinate(uv[u], uv[d])) continue;
            if (normalsAgree(u, d))
              groupA.push_back(u);
            else if (normalsAgree(u, i))
              groupB.push_back(u);
          }
          for (const uint32_t pivot : groupA) {
            if (MoveSeamWedgeGroup(pivot, groupA, uv, shellFaces, margin)) break;
          }
          for (const uint32_t pivot : groupB) {
            if (MoveSeamWedgeGroup(pivot, groupB, uv, shellFaces, margin)) break;
          }
        }
      }
    }
  }
  StoreWedgeTexCoords(uv, &mesh, texcoordIndex);
  return 0;
}

}  // namespace Meshvane
