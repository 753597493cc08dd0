// Winding conformance: faces joined through consistently wound shared edges form a part; parts
// that meet across reversed edges form a group, which is two-coloured breadth-first from its
// largest part, and the colour class with fewer faces is flipped. Normal conformance turns wedge
// normals to their face's side.
#include "meshops/WindingConformance.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/Angles.h"
#include "core/DisjointSet.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/FaceCorners.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;


struct WindingParts {
  std::vector<std::vector<uint32_t>> faces;      // per part, its faces ascending
  std::vector<std::vector<uint32_t>> neighbors;  // per part, the parts across reversed edges, ascending

  uint32_t Count() const { return uint32_t(faces.size()); }
  uint32_t Size(uint32_t part) const { return uint32_t(faces[part].size()); }

  // False, leaving the record empty, when no two faces share a vertex.
  bool Build(const MeshvaneMesh& mesh) {
    IndexMultimap adjacency;
    mesh.GetFaceAdjacencyMap(adjacency, 0);
    if (adjacency.Empty()) return false;
    faces.clear();
    neighbors.clear();

    const uint32_t faceCount = mesh.GetFaceCount();
    DisjointSet sets(faceCount);
    std::vector<std::pair<uint32_t, uint32_t>> reversed;
    for (const auto [a, b] : adjacency) {
      if (!(a < b)) continue;
      const SharedEdgeClass c = ClassifySharedEdge(mesh, a, b);
      if (c == SharedEdgeClass::Consistent) {
        sets.Union(a, b);
      } else if (c == SharedEdgeClass::Reversed) {
        reversed.emplace_back(a, b);
      }
    }

    // Parts are numbered in the order of their lowest face.
    std::vector<uint32_t> partOfRoot(faceCount, kNoIndex);
    std::vector<uint32_t> partOfFace(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) {
      const uint32_t root = uint32_t(sets.Find(f));
      if (partOfRoot[root] == kNoIndex) {
        partOfRoot[root] = uint32_t(faces.size());
        faces.emplace_back();
      }
      partOfFace[f] = partOfRoot[root];
      faces[partOfFace[f]].push_back(f);
    }

    // However many reversed edges join two parts, they are linked once.
    std::vector<std::pair<uint32_t, uint32_t>> links;
    links.reserve(2 * reversed.size());
    for (const auto& [a, b] : reversed) {
      const uint32_t p = partOfFace[a], q = partOfFace[b];
      if (p == q) continue;  // a reversed edge inside one part (a twisted band) stays as it is
      links.emplace_back(p, q);
      links.emplace_back(q, p);
    }
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    neighbors.assign(faces.size(), {});
    for (const auto& [p, q] : links) neighbors[p].push_back(q);
    return true;
  }
};

// The groups of two or more parts connected through reversed edges, each listing its parts
// ascending; groups in the order of their lowest part. A part that meets no reversed edge is in
// no group and is never flipped.
std::vector<std::vector<uint32_t>> GroupWindingParts(const WindingParts& parts) {
  const uint32_t partCount = parts.Count();
  DisjointSet sets(partCount);
  for (uint32_t p = 0; p < partCount; ++p) {
    for (const uint32_t q : parts.neighbors[p]) sets.Union(p, q);
  }
  std::vector<uint32_t> groupOfRoot(partCount, kNoIndex);
  std::vector<std::vector<uint32_t>> groups;
  for (uint32_t p = 0; p < partCount; ++p) {
    if (parts.neighbors[p].empty()) continue;  // alone in its set
    const uint32_t root = uint32_t(sets.Find(p));
    if (groupOfRoot[root] == kNoIndex) {
      groupOfRoot[root] = uint32_t(groups.size());
      groups.emplace_back();
    }
    groups[groupOfRoot[root]].push_back(p);
  }
  return groups;
}

template <class T>
inline void SwapFirstCorners(std::vector<T>& array, uint32_t face) {
  if (!array.empty()) std::swap(array[3 * size_t(face)], array[3 * size_t(face) + 1]);
}

// Reverses the winding of the part's faces by swapping their first two corners in every wedge
// array. The mesh is validated once for the whole pass (flipping does not change validity);
// `validated` remembers that it passed.
bool FlipFaceSet(MeshvaneMesh& mesh, const std::vector<uint32_t>& part, bool negateNormals, bool& validated) {
  if (!validated) {
    if (!mesh.IsValid()) return false;
    validated = true;
  }
  const uint64_t wedgeCount = mesh.WedgeIndices.size();
  for (const uint32_t f : part) {
    if (3ull * f + 3 > wedgeCount) return false;
    std::swap(mesh.WedgeIndices[3 * size_t(f)], mesh.WedgeIndices[3 * size_t(f) + 1]);
  }
  if (!mesh.WedgeNormals.empty()) {
    for (const uint32_t f : part) {
      SwapFirstCorners(mesh.WedgeNormals, f);
      if (negateNormals) {
        for (uint32_t k = 0; k < 3; ++k) mesh.WedgeNormals[3 * size_t(f) + k] *= -1.0f;
      }
    }
  }
  for (const uint32_t f : part) {
    SwapFirstCorners(mesh.WedgeBinormals, f);
    SwapFirstCorners(mesh.WedgeTangents, f);
    for (auto& channel : mesh.WedgeTexCoords) SwapFirstCorners(channel, f);
    for (auto& channel : mesh.WedgeColors) SwapFirstCorners(channel, f);
  }
  return true;
}

// Two-colours one group breadth-first from its largest part and flips the smaller colour class.
// Every part reachable from the start is coloured when it is first reached (enqueued), so chains
// of any length alternate correctly; an odd cycle leaves its closing edge reversed.
bool OrientPartGroup(MeshvaneMesh& mesh, uint32_t& flippedFaceCount, const std::vector<uint32_t>& group,
                     const WindingParts& parts, std::vector<int8_t>& colour, bool negateNormals, bool& validated) {
  flippedFaceCount = 0;
  uint32_t start = group.front();
  for (const uint32_t p : group) {
    if (parts.Size(p) > parts.Size(start)) start = p;
  }
  uint32_t totals[2] = {0, parts.Size(start)};
  colour[start] = 1;
  std::vector<uint32_t> queue{start};
  std::vector<uint32_t> next;
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t g = queue[head];
    next.clear();
    for (const uint32_t n : parts.neighbors[g]) {
      if (colour[n] < 0) next.push_back(n);
    }
    std::stable_sort(next.begin(), next.end(), [&](uint32_t a, uint32_t b) { return parts.Size(a) > parts.Size(b); });
    for (const uint32_t n : next) {
      colour[n] = int8_t(1 - colour[g]);
      totals[colour[n]] += parts.Size(n);
      queue.push_back(n);
    }
  }
  const int8_t flipColour = totals[1] < totals[0] ? 1 : 0;
  for (const uint32_t p : group) {
    if (colour[p] != flipColour) continue;
    if (!FlipFaceSet(mesh, parts.faces[p], negateNormals, validated)) return false;
    flippedFaceCount += parts.Size(p);
  }
  return true;
}

}  // namespace

SharedEdgeClass ClassifySharedEdge(const MeshvaneMesh& mesh, uint32_t faceA, uint32_t faceB) {
  const uint32_t* v = mesh.WedgeIndices.data();
  for (uint32_t a = 3 * faceA; a < 3 * faceA + 3; ++a) {
    for (uint32_t b = 3 * faceB; b < 3 * faceB + 3; ++b) {
      if (v[a] != v[b]) continue;
      const uint32_t nextA = v[NextFaceCorner(a)], prevA = v[PreviousFaceCorner(a)];
      const uint32_t nextB = v[NextFaceCorner(b)], prevB = v[PreviousFaceCorner(b)];
      if (nextA == nextB) return SharedEdgeClass::Reversed;
      if (nextA == prevB) return SharedEdgeClass::Consistent;
      if (prevA == nextB) return SharedEdgeClass::Consistent;
      if (prevA == prevB) return SharedEdgeClass::Reversed;
    }
  }
  return SharedEdgeClass::None;
}

bool ConformWindingPerPart(MeshvaneMesh& mesh, uint32_t& flippedFaceCount, bool negateFlippedNormals) {
  flippedFaceCount = 0;
  WindingParts parts;
  if (!parts.Build(mesh)) return false;
  const std::vector<std::vector<uint32_t>> groups = GroupWindingParts(parts);
  std::vector<int8_t> colour(parts.Count(), -1);  // groups are disjoint: one array serves all
  bool validated = false;
  for (const auto& group : groups) {
    uint32_t flipped = 0;
    const bool oriented = OrientPartGroup(mesh, flipped, group, parts, colour, negateFlippedNormals, validated);
    flippedFaceCount += flipped;
    if (!oriented) return false;
  }
  return true;
}

void ConformNormalsToFaces(MeshvaneMesh& mesh, float angleDegrees) {
  const uint32_t wedgeCount = mesh.GetWedgeCount();
  if (mesh.WedgeNormals.size() != wedgeCount) return;
  // The face normals read the positions through the indices; a bad index would read past them.
  if (!mesh.IsValidWithFlags(IsValidFlags::CheckIndices | IsValidFlags::Silent)) return;
  const float threshold = std::cos(DegreesToRadians(angleDegrees));
  const uint32_t faceCount = mesh.GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    Vec3 n(0.0f, 0.0f, 0.0f);
    float area = 0.0f;
    // A non-finite face keeps its NaN normal: no comparison succeeds, only the replacements apply.
    if (!mesh.GetFaceNormal(f, n, area, 0.0f) || area == 0.0f) continue;
    for (uint32_t k = 0; k < 3; ++k) {
      Vec3& w = mesh.WedgeNormals[3 * size_t(f) + k];
      // The stored (not normalised) normal is compared, so a short normal needs a wider angle.
      if (threshold > w.x * n.x + w.y * n.y + w.z * n.z) w = -w;
      if (w.x == 0.0f && w.y == 0.0f && w.z == 0.0f) w = n;
      if (!w.IsFinite()) w = n;
    }
  }
}

void MeshvaneMesh::ConformWindingAndNormals(const ConformSettings& settings) {
  if (settings.ConformWinding) {
    uint32_t flipped = 0;
    ConformWindingPerPart(*this, flipped, settings.NegateFlippedNormals);
  }
  if (settings.ConformWedgeNormals) ConformNormalsToFaces(*this, settings.NormalFlipAngle);
}

}  // namespace Meshvane
