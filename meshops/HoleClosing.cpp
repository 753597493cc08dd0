// Hole closing: every boundary loop is triangulated without new vertices (least area, or least
// dihedral angle) and the patch is appended to the mesh. Patch faces take their material,
// smoothing group and sub-mesh index from the faces on the rim, their corner colours and texture
// coordinates from the rim corners, and their normals and tangent frames from a small mesh of the
// patch and its rim faces, so that they blend with the surface around the hole.
//
// All patches are built against the mesh as it was before the call (the maps are built once) and
// appended together at the end.
//
// A hole is where the surface is missing, so the loops are found on the mesh as its positions
// join it. Open edges by vertex index that another face has at the same positions are no hole:
// an unwelded seam, the two sides of an edge the non-manifold repair cut, a face repeated over
// itself. Had the loops been traced by index, such an edge would put a whole hole beside it out of
// reach (a patch on it gives the edge a third face), and a fold cut at a rim joins the flap's
// outline with the rim's. Traced by position, the seam is simply no boundary, the rim runs along
// the flap's open edge, and the patch takes at each loop corner the vertex of the rim face there.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/DisjointSet.h"
#include "core/Hash.h"
#include "core/FlatHashTable.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/BoundaryLoops.h"
#include "mesh/FaceCorners.h"
#include "meshops/LoopTriangulation.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;
using Color = MeshvaneColorRGBA<float>;

constexpr float kHoleHardAngleDegrees = 80.0f;
// The boundary search covers the first 5 % of the progress, the patches the rest.
constexpr float kLoopSearchProgressShare = 0.05f;
constexpr float kPatchProgressShare = 0.95f;

// The new faces and corners of one loop, in the mesh's own array layout. An array stays empty when
// the mesh lacks it.
struct HolePatch {
  std::vector<int32_t> FaceMaterialIndices;
  std::vector<uint32_t> FaceSmoothingGroups;
  std::vector<uint32_t> FaceSubMeshIndices;
  std::vector<uint32_t> WedgeIndices;
  std::vector<Vec3> WedgeTangents;
  std::vector<Vec3> WedgeBinormals;
  std::vector<Vec3> WedgeNormals;
  std::vector<Color> WedgeColors[MESHVANE_MAX_MESH_COLORS];
  std::vector<Vec2> WedgeTexCoords[MESHVANE_MAX_MESH_TEXCOORDS];
};

// The rim face along loop edge k (from loop[k] to loop[k + 1]) and its corners at both ends.
struct RimEdge {
  uint32_t face = kNoIndex;
  uint32_t cornerAtStart = kNoIndex;
  uint32_t cornerAtEnd = kNoIndex;
};

std::vector<RimEdge> FindRimEdges(const MeshvaneMesh& mesh, const std::vector<uint32_t>& loop,
                                  const IndexMultimap& vertexWedges) {
  const uint32_t n = uint32_t(loop.size());
  const uint32_t faceCount = mesh.GetFaceCount();
  std::vector<RimEdge> rim(n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t end = loop[(k + 1) % n];
    for (const uint32_t w : vertexWedges.Values(loop[k])) {
      if (w / 3 >= faceCount) continue;  // a trailing wedge of no whole face
      const uint32_t previous = PreviousFaceCorner(w);
      if (mesh.WedgeIndices[previous] != end) continue;
      rim[k] = RimEdge{w / 3, w, previous};
      break;
    }
  }
  return rim;
}

// The value most rim edges vote for (one vote per edge with a face), the smallest on a tie; 0
// without votes.
template <class T>
T VoteFaceValue(const std::vector<T>& values, const std::vector<RimEdge>& rim) {
  std::vector<T> votes;
  votes.reserve(rim.size());
  for (const RimEdge& edge : rim) {
    if (edge.face < values.size()) votes.push_back(values[edge.face]);
  }
  if (votes.empty()) return T(0);
  std::sort(votes.begin(), votes.end());
  T best = votes[0];
  size_t bestCount = 0;
  for (size_t i = 0; i < votes.size();) {
    size_t j = i;
    while (j < votes.size() && votes[j] == votes[i]) ++j;
    if (j - i > bestCount) {
      best = votes[i];
      bestCount = j - i;
    }
    i = j;
  }
  return best;
}

// A position by its bits, with -0 and +0 as one: the key under which coincident vertices meet.
struct PositionKey {
  uint32_t bits[3];
  bool operator==(const PositionKey& o) const {
    return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
  }
};

struct PositionKeyHasher {
  size_t operator()(const PositionKey& key) const { return static_cast<size_t>(HashBytes(key.bits, sizeof(key.bits))); }
};

PositionKey KeyOf(const Vec3& p) {
  PositionKey key;
  const float coordinates[3] = {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};
  std::memcpy(key.bits, coordinates, sizeof(key.bits));
  return key;
}

// The mesh as its positions join it: every vertex is replaced by the lowest vertex at its
// position. False, with the view untouched, when no two vertices share a position; the mesh is its
// own view then. The view holds what the loop search and the triangulation read.
bool BuildPositionView(const MeshvaneMesh& mesh, MeshvaneMesh& view, std::vector<uint32_t>& representative) {
  const uint32_t vertexCount = mesh.GetVertexCount();
  FlatHashMap<PositionKey, uint32_t, PositionKeyHasher> firstAt;
  firstAt.Reserve(vertexCount);
  representative.resize(vertexCount);
  bool shared = false;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const PositionKey key = KeyOf(mesh.VertexPositions[v]);
    if (const uint32_t* first = firstAt.Find(key)) {
      representative[v] = *first;
      shared = true;
    } else {
      firstAt[key] = v;
      representative[v] = v;
    }
  }
  if (!shared) return false;
  view.VertexPositions = mesh.VertexPositions;
  view.FaceSubMeshIndices = mesh.FaceSubMeshIndices;
  const size_t cornerCount = 3 * size_t(mesh.GetFaceCount());
  view.WedgeIndices.resize(cornerCount);
  for (size_t w = 0; w < cornerCount; ++w) view.WedgeIndices[w] = representative[mesh.WedgeIndices[w]];
  return true;
}

// Splits a loop that passes a vertex more than once (holes that touch at a vertex, traced as one
// walk) into loops that pass each vertex once. A triangle of the whole loop could otherwise take
// the vertex twice.
void SplitAtRepeatedVertices(std::vector<uint32_t> loop, BoundaryLoopList& simple) {
  for (;;) {
    bool split = false;
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // (vertex, loop position)
    seen.reserve(loop.size());
    for (uint32_t p = 0; p < loop.size(); ++p) seen.emplace_back(loop[p], p);
    std::sort(seen.begin(), seen.end());
    for (size_t k = 1; k < seen.size(); ++k) {
      if (seen[k].first != seen[k - 1].first) continue;
      // The loop returns to the vertex at position j after leaving it at position i.
      const uint32_t i = seen[k - 1].second, j = seen[k].second;
      simple.emplace_back(loop.begin() + i, loop.begin() + j);
      loop.erase(loop.begin() + i, loop.begin() + j);
      split = true;
      break;
    }
    if (!split) break;
  }
  simple.push_back(std::move(loop));
}

inline Vec2 Average(const Vec2& a, const Vec2& b) { return Vec2(0.5f * (a.x + b.x), 0.5f * (a.y + b.y)); }
inline Color Average(const Color& a, const Color& b) {
  return Color(0.5f * (a.r + b.r), 0.5f * (a.g + b.g), 0.5f * (a.b + b.b), 0.5f * (a.a + b.a));
}

// Per loop position k, the mean of the rim corners at loop[k] (that of edge k - 1 and that of edge
// k); the one that exists when only one does; `none` when neither does. Each patch corner then
// takes the value of its loop position.
template <class T>
void FillCornerValues(std::vector<T>& patchValues, const std::vector<T>& meshValues, const std::vector<RimEdge>& rim,
                      const std::vector<uint32_t>& triangles, const T& none) {
  const uint32_t n = uint32_t(rim.size());
  std::vector<T> atPosition(n, none);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t a = rim[(k + n - 1) % n].cornerAtEnd;
    const uint32_t b = rim[k].cornerAtStart;
    const bool hasA = a < meshValues.size(), hasB = b < meshValues.size();
    if (hasA && hasB) {
      atPosition[k] = Average(meshValues[a], meshValues[b]);
    } else if (hasA) {
      atPosition[k] = meshValues[a];
    } else if (hasB) {
      atPosition[k] = meshValues[b];
    }
  }
  patchValues.resize(triangles.size());
  for (size_t c = 0; c < triangles.size(); ++c) patchValues[c] = atPosition[triangles[c]];
}

// Normals and tangent frames of the patch corners, computed on a small mesh of the patch followed
// by its rim faces. Only the arrays the mesh has are filled.
void ShadePatch(const MeshvaneMesh& mesh, HolePatch& patch, const std::vector<uint32_t>& loop,
                const std::vector<RimEdge>& rim) {
  const bool wantNormals = !mesh.WedgeNormals.empty();
  const bool wantTangents = !mesh.WedgeTangents.empty();
  const bool wantBinormals = !mesh.WedgeBinormals.empty();
  if (!wantNormals && !wantTangents && !wantBinormals) return;

  const size_t n = loop.size();
  const size_t patchCorners = patch.WedgeIndices.size();
  MeshvaneMesh local;
  // The mesh's own front-face and texture conventions, so the normals point to the same side as
  // the mesh's and the tangent handedness matches.
  local.FrontFaceWindingOrder = mesh.FrontFaceWindingOrder;
  local.MeshFormatType = mesh.MeshFormatType;
  local.VertexPositions.reserve(3 * n);
  local.WedgeIndices.reserve(patchCorners + 3 * n);
  std::unordered_map<uint32_t, uint32_t, IndexHasher> localVertex;
  localVertex.reserve(3 * n);
  auto addCorner = [&](uint32_t vertex) {
    const auto [it, inserted] = localVertex.emplace(vertex, local.GetVertexCount());
    if (inserted) local.VertexPositions.push_back(mesh.VertexPositions[vertex]);
    local.WedgeIndices.push_back(it->second);
  };
  for (const uint32_t vertex : patch.WedgeIndices) addCorner(vertex);
  for (const RimEdge& edge : rim) {
    if (edge.face == kNoIndex) continue;
    for (uint32_t k = 0; k < 3; ++k) addCorner(mesh.WedgeIndices[3 * size_t(edge.face) + k]);
  }
  local.WedgeTexCoordsNames[0] = mesh.WedgeTexCoordsNames[0];
  local.WedgeTexCoords[0] = patch.WedgeTexCoords[0];
  const std::vector<Vec2>& meshTexCoords = mesh.WedgeTexCoords[0];
  if (!meshTexCoords.empty()) {
    for (const RimEdge& edge : rim) {
      if (edge.face == kNoIndex) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        const size_t w = 3 * size_t(edge.face) + k;
        local.WedgeTexCoords[0].push_back(w < meshTexCoords.size() ? meshTexCoords[w] : Vec2(0.0f, 0.0f));
      }
    }
  }
  local.CalculateNormals(kHoleHardAngleDegrees, false);
  local.CalculateTangentsMikkTSpace(0, 0.0f);

  // An array the mesh has always gets one entry per new corner, so it stays in step with the
  // indices; a value the small mesh could not give (no texture coordinates for the tangents) falls
  // back to the default frame.
  auto take = [&](std::vector<Vec3>& target, const std::vector<Vec3>& source, const Vec3& fallback) {
    if (source.size() >= patchCorners) {
      target.assign(source.begin(), source.begin() + patchCorners);
    } else {
      target.assign(patchCorners, fallback);
    }
  };
  if (wantNormals) take(patch.WedgeNormals, local.WedgeNormals, Vec3(0.0f, 0.0f, 0.0f));
  if (wantTangents) take(patch.WedgeTangents, local.WedgeTangents, Vec3(1.0f, 0.0f, 0.0f));
  if (wantBinormals) take(patch.WedgeBinormals, local.WedgeBinormals, Vec3(0.0f, 1.0f, 0.0f));
}

// Builds the patch of one loop of the view; true when it closes the whole loop, otherwise the
// reason goes to `openReason` (the patch may still close part of it). The triangulation and the
// rim are read on the view; the patch corners get the vertices of the mesh itself, at each loop
// corner the one of the rim face of the loop edge that starts there, so that the patch closes that
// face's edge by index too.
bool FillHole(const MeshvaneMesh& mesh, const MeshvaneMesh& view, HolePatch& patch, const std::vector<uint32_t>& loop,
              const IndexMultimap& vertexFaces, bool minimizeDihedralAngles, const IndexMultimap& vertexWedges,
              const std::function<void(float)>& progress, HoleLeftOpenReason& openReason) {
  const uint32_t n = uint32_t(loop.size());
  // Each step of the loop must be an open edge: a loop merged from chains that do not meet has a
  // closing step between two vertices that no single face joins, and a patch there would make an
  // edge where the surface has none.
  const std::vector<RimEdge> rim = FindRimEdges(view, loop, vertexWedges);
  uint32_t face = 0;
  for (uint32_t k = 0; k < n; ++k) {
    if (rim[k].face == kNoIndex || !FindCommonFace(loop[k], loop[(k + 1) % n], vertexFaces, face)) {
      openReason = HoleLeftOpenReason::ChainNotClosed;
      return false;
    }
  }
  std::vector<uint32_t> triangles;
  if (!TriangulateLoop(triangles, view, loop, vertexFaces, minimizeDihedralAngles, progress)) {
    openReason = HoleLeftOpenReason::EveryFillUsesAnEdge;
    return false;
  }
  // A triangle without area was left out of the triangulation: that part of the loop stays open.
  const bool whole = triangles.size() == 3 * size_t(n - 2);
  if (!whole) openReason = HoleLeftOpenReason::StraightRim;
  if (triangles.empty()) return whole;
  patch = HolePatch();
  patch.WedgeIndices.reserve(triangles.size());
  for (const uint32_t t : triangles) patch.WedgeIndices.push_back(mesh.WedgeIndices[rim[t].cornerAtStart]);

  const size_t faceCount = triangles.size() / 3;
  if (!mesh.FaceMaterialIndices.empty()) {
    patch.FaceMaterialIndices.assign(faceCount, VoteFaceValue(mesh.FaceMaterialIndices, rim));
  }
  if (!mesh.FaceSmoothingGroups.empty()) {
    patch.FaceSmoothingGroups.assign(faceCount, VoteFaceValue(mesh.FaceSmoothingGroups, rim));
  }
  if (!mesh.FaceSubMeshIndices.empty()) {
    uint32_t subMesh = 0;
    for (const RimEdge& edge : rim) {
      if (edge.face < mesh.FaceSubMeshIndices.size()) {
        subMesh = mesh.FaceSubMeshIndices[edge.face];
        break;
      }
    }
    patch.FaceSubMeshIndices.assign(faceCount, subMesh);
  }
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    if (mesh.WedgeColors[c].empty()) continue;
    FillCornerValues(patch.WedgeColors[c], mesh.WedgeColors[c], rim, triangles, Color(0.0f, 0.0f, 0.0f, 1.0f));
  }
  for (uint32_t t = 0; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) {
    if (mesh.WedgeTexCoords[t].empty()) continue;
    FillCornerValues(patch.WedgeTexCoords[t], mesh.WedgeTexCoords[t], rim, triangles, Vec2(0.0f, 0.0f));
  }
  ShadePatch(mesh, patch, loop, rim);
  return whole;
}

// The undirected edge between the positions of two vertices, as the view numbers them.
inline MeshEdge PositionEdge(const std::vector<uint32_t>& representative, uint32_t a, uint32_t b) {
  const uint32_t p = representative[a], q = representative[b];
  return MeshEdge{std::min(p, q), std::max(p, q)};
}

// The open edges by vertex index that the patches leave open although other faces have them by
// position: no hole, and so left open, but the caller hears of them, one run of edges joined at
// their vertices at a time. An edge a patch has by index is closed; one it has only by position,
// or whose position edge was no boundary of the view, is on other faces. Such an edge has an end
// whose position another vertex shares, so only those ends are looked at.
void ReportEdgesOnOtherFaces(const MeshvaneMesh& mesh, const std::vector<uint32_t>& representative,
                             const IndexMultimap& viewFaces, const std::vector<HolePatch>& patches,
                             std::vector<HoleLeftOpen>& leftOpen) {
  const uint32_t vertexCount = mesh.GetVertexCount();
  std::vector<uint8_t> shared(vertexCount, 0);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    if (representative[v] != v) shared[v] = shared[representative[v]] = 1;
  }
  MeshEdgeSet patchEdges, patchPositionEdges;
  for (const HolePatch& patch : patches) {
    for (size_t t = 0; t + 2 < patch.WedgeIndices.size(); t += 3) {
      for (size_t k = 0; k < 3; ++k) {
        const uint32_t a = patch.WedgeIndices[t + k], b = patch.WedgeIndices[t + (k + 1) % 3];
        patchEdges.Insert(MeshEdge{std::min(a, b), std::max(a, b)});
        patchPositionEdges.Insert(PositionEdge(representative, a, b));
      }
    }
  }
  const uint32_t* corners = mesh.WedgeIndices.data();
  const uint32_t cornerCount = 3 * mesh.GetFaceCount();
  std::vector<uint32_t> onOtherFaces;  // corners whose edge from the previous corner is one
  for (uint32_t w = 0; w < cornerCount; ++w) {
    const uint32_t u = corners[PreviousFaceCorner(w)], v = corners[w];
    if (u == v || !(shared[u] || shared[v])) continue;
    // Open by index: no other face has both vertices (every face that has u lies at u's position).
    uint32_t faces = 0;
    for (const uint32_t f : viewFaces.Values(representative[u])) {
      const uint32_t* c = corners + 3 * size_t(f);
      const bool hasU = c[0] == u || c[1] == u || c[2] == u, hasV = c[0] == v || c[1] == v || c[2] == v;
      faces += hasU && hasV;
    }
    if (faces != 1 || patchEdges.Contains(MeshEdge{std::min(u, v), std::max(u, v)})) continue;
    uint32_t face = 0;
    if (!FindCommonFace(representative[u], representative[v], viewFaces, face) ||
        patchPositionEdges.Contains(PositionEdge(representative, u, v))) {
      onOtherFaces.push_back(w);
    }
  }
  if (onOtherFaces.empty()) return;
  DisjointSet runs(vertexCount);
  for (const uint32_t w : onOtherFaces) runs.Union(corners[PreviousFaceCorner(w)], corners[w]);
  // One entry per run, in the order of its first edge.
  FlatHashMap<uint32_t, uint32_t, IndexHasher> entryOfRun;
  for (const uint32_t w : onOtherFaces) {
    const uint32_t run = uint32_t(runs.Find(corners[w]));
    if (const uint32_t* entry = entryOfRun.Find(run)) {
      ++leftOpen[*entry].edgeCount;
    } else {
      entryOfRun[run] = uint32_t(leftOpen.size());
      leftOpen.push_back(HoleLeftOpen{1, HoleLeftOpenReason::EdgesOnOtherFaces});
    }
  }
}

template <class T>
void AppendArray(std::vector<T>& target, const std::vector<T>& source) {
  target.insert(target.end(), source.begin(), source.end());
}

// Grows each array the patches add to once.
template <class T>
void ReserveGrowth(std::vector<T>& array, const std::vector<HolePatch>& patches, std::vector<T> HolePatch::*member) {
  size_t added = 0;
  for (const HolePatch& patch : patches) added += (patch.*member).size();
  if (added != 0) array.reserve(array.size() + added);
}

void AppendPatches(MeshvaneMesh& mesh, const std::vector<HolePatch>& patches) {
  ReserveGrowth(mesh.WedgeIndices, patches, &HolePatch::WedgeIndices);
  ReserveGrowth(mesh.WedgeNormals, patches, &HolePatch::WedgeNormals);
  ReserveGrowth(mesh.WedgeTangents, patches, &HolePatch::WedgeTangents);
  ReserveGrowth(mesh.WedgeBinormals, patches, &HolePatch::WedgeBinormals);
  ReserveGrowth(mesh.FaceMaterialIndices, patches, &HolePatch::FaceMaterialIndices);
  ReserveGrowth(mesh.FaceSmoothingGroups, patches, &HolePatch::FaceSmoothingGroups);
  ReserveGrowth(mesh.FaceSubMeshIndices, patches, &HolePatch::FaceSubMeshIndices);
  for (const HolePatch& patch : patches) {
    AppendArray(mesh.WedgeIndices, patch.WedgeIndices);
    AppendArray(mesh.WedgeNormals, patch.WedgeNormals);
    AppendArray(mesh.WedgeTangents, patch.WedgeTangents);
    AppendArray(mesh.WedgeBinormals, patch.WedgeBinormals);
    for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) AppendArray(mesh.WedgeColors[c], patch.WedgeColors[c]);
    for (uint32_t t = 0; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) {
      AppendArray(mesh.WedgeTexCoords[t], patch.WedgeTexCoords[t]);
    }
    AppendArray(mesh.FaceMaterialIndices, patch.FaceMaterialIndices);
    AppendArray(mesh.FaceSubMeshIndices, patch.FaceSubMeshIndices);
    AppendArray(mesh.FaceSmoothingGroups, patch.FaceSmoothingGroups);
  }
}

}  // namespace

uint32_t MeshvaneMesh::CloseHoles(bool minimizeDihedralAngles, std::function<void(float)> progress) {
  std::vector<HoleLeftOpen> leftOpen;
  return CloseHoles(minimizeDihedralAngles, std::move(progress), leftOpen);
}

uint32_t MeshvaneMesh::CloseHoles(bool minimizeDihedralAngles, std::function<void(float)> progress,
                                  std::vector<HoleLeftOpen>& leftOpen) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return 0;
  if (!progress) progress = [](float) {};

  MeshvaneMesh joined;
  std::vector<uint32_t> representative;
  const bool seams = BuildPositionView(*this, joined, representative);
  const MeshvaneMesh& view = seams ? joined : *this;

  // The indices were checked above, so the search is called directly.
  BoundaryLoopList found;
  uint32_t boundaryEdgeCount = 0;
  FindBoundaryLoops(found, view, [&](float x) { progress(kLoopSearchProgressShare * x); }, boundaryEdgeCount);
  BoundaryLoopList loops;
  loops.reserve(found.size());
  for (auto& loop : found) SplitAtRepeatedVertices(std::move(loop), loops);

  uint32_t total = 0;
  for (const auto& loop : loops) total += uint32_t(loop.size());
  IndexMultimap vertexFaces, vertexWedges;
  view.GetVertexFaceMap(vertexFaces);
  view.GetVertexWedgeMap(vertexWedges);
  std::vector<HolePatch> patches(loops.size());

  uint32_t closed = 0;
  uint32_t done = 0;
  for (size_t i = 0; i < loops.size(); ++i) {
    const uint32_t count = uint32_t(loops[i].size());
    progress(float(done) / float(total) * kPatchProgressShare + kLoopSearchProgressShare);
    if (count >= 3) {
      auto loopProgress = [&, count, done](float x) {
        progress((float(count) * x + float(done)) / float(total) * kPatchProgressShare + kLoopSearchProgressShare);
      };
      HoleLeftOpenReason reason;
      if (FillHole(*this, view, patches[i], loops[i], vertexFaces, minimizeDihedralAngles, vertexWedges, loopProgress,
                   reason)) {
        ++closed;
      } else {
        // A chain that does not meet lacks its closing step.
        leftOpen.push_back(HoleLeftOpen{reason == HoleLeftOpenReason::ChainNotClosed ? count - 1 : count, reason});
      }
    }
    done += count;
  }
  // Every step of a loop is a boundary edge except the closing step of a chain that does not meet.
  uint32_t edgesInLoops = 0;
  for (const auto& loop : loops) {
    for (size_t k = 0; k < loop.size(); ++k) {
      uint32_t face = 0;
      edgesInLoops += FindCommonFace(loop[k], loop[(k + 1) % loop.size()], vertexFaces, face);
    }
  }
  if (boundaryEdgeCount > edgesInLoops) {
    leftOpen.push_back(HoleLeftOpen{boundaryEdgeCount - edgesInLoops, HoleLeftOpenReason::NoLoop});
  }
  if (seams) ReportEdgesOnOtherFaces(*this, representative, vertexFaces, patches, leftOpen);
  AppendPatches(*this, patches);
  return closed;
}

}  // namespace Meshvane
