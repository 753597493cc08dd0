// Texture-space areas and orientations of faces, texture seams and mirrored wedges among wedges
// that share a position, open edges, and moving faces that lie wholly beyond the unit tile back
// into it.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "mesh/AttributeTolerances.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/VertexAdjacencyTables.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;

// Passed as passLimit for each of the four tile sides; a face that already touches the tile leaves
// its move loop after one test in later passes.
constexpr int kTileSplitPassLimit = 128;
// A face moved by whole tiles lands inside the tile after one move; the bound only guards against
// values so large that float steps cannot reach it.
constexpr int kMaximumMovesPerFace = 8;

// The tolerance applies to each axis separately, so this is a box test and not a distance. A NaN
// component never counts as a difference, because comparisons with NaN are false.
inline bool TexCoordsDiffer(const Vec2& a, const Vec2& b) {
  return std::fabs(a.x - b.x) > kTexCoordMatchTolerance || std::fabs(a.y - b.y) > kTexCoordMatchTolerance;
}

// Both arguments are wedge indices and are not checked here. Empty channels are skipped, as they
// hold nothing to index.
bool AnyChannelDiffers(const MeshvaneMeshData& mesh, uint32_t a, uint32_t b) {
  for (int c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    const std::vector<Vec2>& channel = mesh.WedgeTexCoords[c];
    if (!channel.empty() && TexCoordsDiffer(channel[a], channel[b])) return true;
  }
  return false;
}

// Zero stands for a degenerate face, and also for a NaN area, which fails both comparisons.
float OrientationOf(float area) { return area > 0.0f ? 1.0f : (area < 0.0f ? -1.0f : 0.0f); }

}  // namespace

// The output is cleared before validation, so a false result leaves it empty. A mesh without faces
// succeeds with an empty list.
bool MeshvaneMesh::CalculateFaceTexCoordAreas(std::vector<float>& areas, uint32_t texcoordIndex) const {
  if (texcoordIndex >= MESHVANE_MAX_MESH_TEXCOORDS) RaiseFatalError(0, "%s", "texcoordIndex < MESHVANE_MAX_MESH_TEXCOORDS");
  areas.clear();
  if (!IsValidWithFlags(IsValidFlags::CheckTexCoords)) return false;
  const std::vector<Vec2>& channel = WedgeTexCoords[texcoordIndex];
  // Channels 1 to 7 may be empty in a valid mesh: no coordinates, no areas.
  if (channel.empty() && GetFaceCount() != 0) return false;
  areas.resize(GetFaceCount());
  float* out = areas.data();
  const Vec2* t = channel.data();
  // Each face writes only its own slot, so the parallel work needs no lock.
  ParallelFor(0, areas.size(), 1, [&](size_t f) {
    const Vec2& t0 = t[3 * f];
    const Vec2& t1 = t[3 * f + 1];
    const Vec2& t2 = t[3 * f + 2];
    // Half the cross product of two edges, with its sign kept. Corners (0,0), (1,0), (0,1) give
    // 0.5 * (1 * 1 - 0 * 0) = 0.5; swapping the last two gives -0.5, which marks a mirrored face.
    out[f] = 0.5f * ((t2.y - t0.y) * (t1.x - t0.x) - (t2.x - t0.x) * (t1.y - t0.y));
  });
  return true;
}

// The areas are written to the caller's vector and then replaced in place by 1, -1 or 0, which
// saves a second array.
bool MeshvaneMesh::CalculateFaceTexCoordOrientations(std::vector<float>& orientations, uint32_t texcoordIndex) const {
  if (!CalculateFaceTexCoordAreas(orientations, texcoordIndex)) return false;
  float* values = orientations.data();
  ParallelFor(0, orientations.size(), 1, [&](size_t f) { values[f] = OrientationOf(values[f]); });
  return true;
}

// The mesh is not validated here, so the pairs must name wedges that exist in each filled channel.
// Wedges off a seam get no entry, so a missing key means no seam.
void MeshvaneMesh::GetTexCoordSeamWedges(const IndexMultimap& wedgePairs, IndexFlagMap& seamWedges) const {
  seamWedges.clear();
  for (const auto& [i, j] : wedgePairs) {
    // Handles a pair listed in both directions once. The caller's map must hold the entry from the
    // lower wedge to the higher, since the reverse entry is passed over.
    if (!(i < j)) continue;
    if (AnyChannelDiffers(*this, i, j)) {
      seamWedges[i] = true;
      seamWedges[j] = true;
    }
  }
}

void MeshvaneMesh::GetFlippedTexCoordWedges(IndexFlagMap& flippedWedges) const {
  flippedWedges.clear();
  if (!IsValidWithFlags(IsValidFlags(0x9))) return;
  std::vector<float> orientations;
  // Orientation comes from channel 0 alone, whereas the match test in the loop covers every filled
  // channel.
  if (!CalculateFaceTexCoordOrientations(orientations, 0)) return;
  const CoincidentWedgeTable coincident = BuildCoincidentWedgeTable(*this);
  for (uint32_t i = 0; i < coincident.GroupOfWedge.size(); ++i) {
    const uint32_t group = coincident.GroupOfWedge[i];
    for (uint32_t k = coincident.Groups.Begin(group); k < coincident.Groups.End(group); ++k) {
      const uint32_t j = coincident.Groups.Values[k];
      // Each pair is taken once, from its lower wedge. Wedges of one face share that face's
      // orientation and can never disagree.
      if (!(i < j) || i / 3 == j / 3) continue;
      // A difference in any channel makes the pair a seam, which is not reported as a flip.
      if (AnyChannelDiffers(*this, i, j)) continue;
      // The values are exactly 1, -1 or 0, so a direct comparison works. A degenerate face next to
      // a properly oriented one also counts as a disagreement.
      if (orientations[i / 3] != orientations[j / 3]) {
        flippedWedges[i] = true;
        flippedWedges[j] = true;
      }
    }
  }
}

// An edge used by one face only shows up as a neighbouring vertex counted once among all faces
// gathered at a corner's position.
bool MeshvaneMesh::HasBoundaryEdges() const {
  // False is also the answer for invalid indices and for a mesh without faces, so it does not by
  // itself prove a closed surface.
  if (!IsValidWithFlags(IsValidFlags::CheckIndices) || GetFaceCount() == 0) return false;
  const CoincidentWedgeTable coincident = BuildCoincidentWedgeTable(*this);
  std::vector<std::pair<uint32_t, uint32_t>> useCounts;
  // Vertices are counted by index although faces are gathered by position, so separately indexed
  // vertices at one place are counted apart. In a tetrahedron with shared vertices, three faces
  // meet at each corner: its own vertex counts 3 and each neighbour 2. With one face removed, two
  // faces remain at an affected corner and two neighbours drop to 1.
  auto countFace = [&](uint32_t face) {
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t vertex = WedgeIndices[3 * face + c];
      bool found = false;
      for (auto& entry : useCounts) {
        if (entry.first == vertex) {
          ++entry.second;
          found = true;
          break;
        }
      }
      if (!found) useCounts.emplace_back(vertex, 1u);
    }
  };
  for (uint32_t i = 0; i < coincident.GroupOfWedge.size(); ++i) {
    useCounts.clear();
    countFace(i / 3);
    const uint32_t group = coincident.GroupOfWedge[i];
    for (uint32_t k = coincident.Groups.Begin(group); k < coincident.Groups.End(group); ++k) {
      const uint32_t j = coincident.Groups.Values[k];
      // The face of wedge i was counted before the loop; adding it again would raise its vertices
      // to 2 and hide an open edge.
      if (j != i) countFace(j / 3);
    }
    for (const auto& entry : useCounts)
      if (entry.second == 1) return true;
  }
  return false;
}

void MeshvaneMesh::SplitFacesAtTexCoordTileBorders() {
  if (!IsValidWithFlags(IsValidFlags::CheckTexCoords)) return;
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    const std::vector<Vec2>& channel = WedgeTexCoords[c];
    if (channel.empty()) continue;
    // The sides are noted before anything moves. Apart from rounding at very large values, this
    // holds: a lift from the low side ends with its largest coordinate at most 1, and a drop from
    // the high side with its smallest at least 0.
    bool uLow = false, uHigh = false, vLow = false, vHigh = false;
    for (size_t w = 0; w < channel.size() && !(uLow && uHigh && vLow && vHigh); ++w) {
      uLow = uLow || channel[w].x < 0.0f;
      uHigh = uHigh || channel[w].x > 1.0f;
      vLow = vLow || channel[w].y < 0.0f;
      vHigh = vHigh || channel[w].y > 1.0f;
    }
    if (uLow) SplitFacesAtTexCoordLine(c, 0, true, 0.0f, 1.0f, kTileSplitPassLimit);
    if (uHigh) SplitFacesAtTexCoordLine(c, 0, false, 0.0f, 1.0f, kTileSplitPassLimit);
    if (vLow) SplitFacesAtTexCoordLine(c, 1, true, 0.0f, 1.0f, kTileSplitPassLimit);
    if (vHigh) SplitFacesAtTexCoordLine(c, 1, false, 0.0f, 1.0f, kTileSplitPassLimit);
  }
}

// Faces wholly beyond the line move by whole tiles; faces that straddle it stay as they are, since
// cutting them would add faces that no caller asks for.
void MeshvaneMesh::SplitFacesAtTexCoordLine(uint32_t texcoordIndex, uint32_t axis, bool lowSide, float low, float high,
                                            int passLimit) {
  // Reached only when some coordinate lies outside the tile, so a mesh with sub-mesh indices
  // passes through its caller untouched if all coordinates fit.
  if (HasFaceSubMeshIndices()) RaiseFatalError(0, "%s", "HasFaceSubMeshIndices() == false");
  std::vector<Vec2>& channel = WedgeTexCoords[texcoordIndex];
  if (channel.empty()) return;
  // Returns a reference, so the shifts below write straight into the channel.
  auto coordinate = [&](uint32_t w) -> float& { return axis == 0 ? channel[w].x : channel[w].y; };
  // Strict comparisons leave a coordinate exactly on the line alone, and a NaN is never beyond, so
  // its face stays put.
  auto beyond = [&](float value) { return lowSide ? value < low : value > high; };
  for (int pass = 0; pass < passLimit; ++pass) {
    const uint32_t faceCount = GetFaceCount();
    for (uint32_t f = 0; f < faceCount; ++f) {
      for (int move = 0; move < kMaximumMovesPerFace; ++move) {
        float& a = coordinate(3 * f);
        float& b = coordinate(3 * f + 1);
        float& c = coordinate(3 * f + 2);
        if (!(beyond(a) && beyond(b) && beyond(c))) break;
        if (lowSide) {
          // The corner nearest the tile sets one shift for all three, which keeps the face's
          // shape. For -2.3, -2.5, -2.9 it is 2 + 1 = 3, giving 0.7, 0.5, 0.1; without the extra
          // tile the face would stop at -0.3.
          const float shift = std::fabs(std::trunc(std::max(a, std::max(b, c)))) + (high - low);
          a += shift;
          b += shift;
          c += shift;
        } else {
          // The smallest value is above 1, so its whole part is already at least one tile. For
          // 2.25, 2.5, 3.5 the shift is 2, giving 0.25, 0.5, 1.5; the face now straddles the line
          // and stays.
          const float shift = std::fabs(std::trunc(std::min(a, std::min(b, c))));
          a -= shift;
          b -= shift;
          c -= shift;
        }
      }
    }
  }
}

}  // namespace Meshvane
