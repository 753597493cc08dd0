// Mirrored-shell flips and seam snapping on the shells of one texture-coordinate set.
#include "uv/ShellCleanup.h"

#include <algorithm>
#include <cmath>

#include "mesh/FaceCorners.h"
#include "uv/UVHelpers.h"

namespace Meshvane {
namespace {

// The shell of every wedge: equal positions, exactly equal coordinates in the one set, equal
// signs of UV area; no shared edge needed.
void ComputeWedgeShells(const MeshvaneMesh& mesh, uint32_t texcoordIndex, const WedgePairMap& colocatedWedges,
                        std::vector<uint32_t>& wedgeShell, uint32_t& shellCount) {
  mesh.CalculateFaceShells(colocatedWedges, wedgeShell, shellCount, true, texcoordIndex, 1, 0.0f, false);
}

// Index of the face's record in a list in increasing face order.
size_t FindFaceRecord(const std::vector<ShellFaceBox>& list, uint32_t face) {
  // The face has to be in the list: for a missing one this gives the position of the next larger
  // face or the list's size, and the caller writes to that record without checking.
  return static_cast<size_t>(
      std::lower_bound(list.begin(), list.end(), face,
                       [](const ShellFaceBox& record, uint32_t value) { return record.face < value; }) -
      list.begin());
}

}  // namespace

bool HasTexCoordPerWedge(const MeshvaneMesh& mesh, uint32_t texcoordIndex) {
  // The index is tested first so that the array of sets is not read beyond its end.
  return texcoordIndex < MESHVANE_MAX_MESH_TEXCOORDS && mesh.WedgeTexCoords[texcoordIndex].size() == mesh.GetWedgeCount();
}

void BuildShellFaceLists(const MeshvaneMesh& mesh, uint32_t texcoordIndex, const WedgePairMap& colocatedWedges,
                         const std::vector<UVPoint>& texCoords, ShellFaceLists& lists) {
  uint32_t shellCount = 0;
  ComputeWedgeShells(mesh, texcoordIndex, colocatedWedges, lists.wedgeShell, shellCount);
  lists.shellFaces.assign(shellCount, {});
  const uint32_t faceCount = mesh.GetFaceCount();
  std::vector<uint32_t> sizes(shellCount, 0);
  for (uint32_t f = 0; f < faceCount; ++f) ++sizes[lists.wedgeShell[3 * f]];
  for (uint32_t s = 0; s < shellCount; ++s) lists.shellFaces[s].reserve(sizes[s]);
  // Faces are appended in increasing order, which the binary search in FindFaceRecord depends on.
  // A face is filed under the shell of its first wedge.
  for (uint32_t f = 0; f < faceCount; ++f) {
    lists.shellFaces[lists.wedgeShell[3 * f]].push_back(
        ShellFaceBox{f, GetUVTriangleBox(texCoords[3 * f], texCoords[3 * f + 1], texCoords[3 * f + 2])});
  }
}

uint32_t FlipMirroredShells(MeshvaneMesh& mesh, uint32_t texcoordIndex, const WedgePairMap& colocatedWedges) {
  if (!HasTexCoordPerWedge(mesh, texcoordIndex)) return 0;
  std::vector<uint32_t> wedgeShell;
  uint32_t shellCount = 0;
  ComputeWedgeShells(mesh, texcoordIndex, colocatedWedges, wedgeShell, shellCount);
  const uint32_t faceCount = mesh.GetFaceCount();
  MeshvaneVector2<float>* uv = mesh.WedgeTexCoords[texcoordIndex].data();

  // Faces grouped by shell, each group in increasing face order.
  std::vector<uint32_t> start(shellCount + 1, 0), faces(faceCount);
  // Counts go one slot to the right so that the running sum turns them into start positions.
  // Shells of 2, 0 and 3 faces give 0, 2, 2, 5, where the last entry is the total and an empty
  // shell has equal start and end.
  for (uint32_t f = 0; f < faceCount; ++f) ++start[wedgeShell[3 * f] + 1];
  for (uint32_t s = 0; s < shellCount; ++s) start[s + 1] += start[s];
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (uint32_t f = 0; f < faceCount; ++f) faces[fill[wedgeShell[3 * f]]++] = f;

  uint32_t flipped = 0;
  for (uint32_t s = 0; s < shellCount; ++s) {
    int32_t sign = 0;
    bool mixed = false;
    for (uint32_t i = start[s]; i < start[s + 1] && !mixed; ++i) {
      const uint32_t f = faces[i];
      const MeshvaneVector2<float>& t0 = uv[3 * f];
      const MeshvaneVector2<float>& t1 = uv[3 * f + 1];
      const MeshvaneVector2<float>& t2 = uv[3 * f + 2];
      const float area = ((t1.x - t0.x) * (t2.y - t0.y) - (t2.x - t0.x) * (t1.y - t0.y)) * 0.5f;
      // Faces without area have no orientation and do not vote, so a shell made only of them keeps
      // sign 0 and is not flipped.
      if (area == 0.0f) continue;
      const int32_t faceSign = area > 0.0f ? 1 : (area < 0.0f ? -1 : 0);
      if (sign == 0)
        sign = faceSign;
      else if (faceSign != sign)
        mixed = true;
    }
    // Flips only when every face with an area is negative. A shell with both signs is left alone,
    // as flipping would just swap which faces are mirrored.
    if (mixed || sign != -1) continue;
    for (uint32_t i = start[s]; i < start[s + 1]; ++i) {
      const uint32_t f = faces[i];
      // Negating v reverses the sign of the area: (0,0), (0,1), (1,0) has area -0.5, and with v
      // negated 0.5. Nothing shifts the shell back, so v from 0 to 1 ends up between -1 and 0.
      for (uint32_t k = 0; k < 3; ++k) uv[3 * f + k].y = -uv[3 * f + k].y;
    }
    ++flipped;
  }
  return flipped;
}

uint32_t SnapShellSeamTexCoords(MeshvaneMesh& mesh, uint32_t texcoordIndex, float tolerance,
                                const WedgePairMap& colocatedWedges) {
  if (!HasTexCoordPerWedge(mesh, texcoordIndex)) return 0;
  std::vector<UVPoint> uv = LoadWedgeTexCoords(&mesh, texcoordIndex);
  ShellFaceLists lists;
  BuildShellFaceLists(mesh, texcoordIndex, colocatedWedges, uv, lists);
  const double limit = tolerance;
  const uint32_t wedgeLimit = mesh.GetFaceCount() * 3;

  struct Candidate {
    uint32_t wedge;
    double distance;
  };
  std::vector<Candidate> candidates;
  uint32_t moved = 0;
  // Despite its name, f runs over wedges here, not faces. Its coordinate may already have been
  // moved by a lower wedge, and that moved value is what gets passed on.
  for (uint32_t f = 0; f < wedgeLimit; ++f) {
    const uint32_t shell = lists.wedgeShell[f];
    const UVPoint p = uv[f];
    candidates.clear();
    for (const uint32_t g : colocatedWedges.Values(f)) {
      // Looking only at higher wedges handles each pair once, with the lower wedge as the fixed
      // side.
      if (g <= f || g >= wedgeLimit || lists.wedgeShell[g] != shell) continue;
      const UVPoint& q = uv[g];
      if (q.x == p.x && q.y == p.y) continue;
      // The tolerance applies to each axis on its own: at 0.01, an offset of (0.009, 0.009) passes
      // although its length is about 0.013. The negated form also drops NaN coordinates.
      if (!(std::fabs(p.x - q.x) <= limit) || !(std::fabs(p.y - q.y) <= limit)) continue;
      candidates.push_back(Candidate{g, (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y)});
    }
    // Nearest first; equal distances in the map's order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    std::vector<ShellFaceBox>& shellFaces = lists.shellFaces[shell];
    for (const Candidate& candidate : candidates) {
      const uint32_t g = candidate.wedge;
      if (!CanMoveWedgeTexCoord(g, p, uv, shellFaces)) continue;
      const size_t record = FindFaceRecord(shellFaces, g / 3);
      // The face's box is renewed with every accepted move, because the next CanMoveWedgeTexCoord
      // call is given these same boxes. It is built from p directly, as uv[g] still holds the old
      // point.
      shellFaces[record].box = GetUVTriangleBox(p, uv[NextFaceCorner(g)], uv[PreviousFaceCorner(g)]);
      uv[g] = p;
      // Counts moves, not distinct wedges: a wedge can be moved again when a later f lies within
      // the tolerance.
      ++moved;
    }
  }
  StoreWedgeTexCoords(uv, &mesh, texcoordIndex);
  return moved;
}

}  // namespace Meshvane
