// Non-manifold repair: cuts the corner connectivity along edges shared by more than two faces
// (fins) and along edges folded flat onto themselves, then gives every separate fan of corners
// around a vertex a vertex of its own (bow-ties). Only WedgeIndices and the per-vertex arrays
// change; every face keeps its place and every wedge attribute stays with its corner.
//
// Half-edges (one per corner, from its vertex to the next corner's) are grouped per edge through
// the consistently wound face pairs; a group of one is a boundary, of two an ordinary edge, of
// more a fin. A vertex whose corners cannot all be reached by walking across uncut edges around
// it holds several fans.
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

constexpr float kFoldedEdgeAngleDegrees = 170.0f;

class HalfEdgeGroups {
 public:
  explicit HalfEdgeGroups(const MeshvaneMesh& mesh) {
    const uint32_t cornerCount = mesh.GetFaceCount() * 3;
    IndexMultimap adjacency;
    mesh.GetFaceAdjacencyMap(adjacency, 2);
    DisjointSet sets(cornerCount);
    for (const auto [a, b] : adjacency) {
      uint32_t edgeA[2], edgeB[2];
      if (mesh.FindSharedEdgeWedges(a, b, edgeA, edgeB) == 2) sets.Union(edgeA[0], edgeB[0]);
    }
    // Members of a group listed lowest first: filing the corners in ascending order does that.
    _root.resize(cornerCount);
    _first.assign(size_t(cornerCount) + 1, 0);
    for (uint32_t c = 0; c < cornerCount; ++c) {
      _root[c] = uint32_t(sets.Find(c));
      ++_first[_root[c] + 1];
    }
    for (uint32_t r = 0; r < cornerCount; ++r) _first[r + 1] += _first[r];
    _members.resize(cornerCount);
    _slot.resize(cornerCount);
    std::vector<uint32_t> fill(_first.begin(), _first.end() - 1);
    for (uint32_t c = 0; c < cornerCount; ++c) {
      _slot[c] = fill[_root[c]]++;
      _members[_slot[c]] = c;
    }
    _cut.assign(cornerCount, 0);
  }

  uint32_t GroupSize(uint32_t corner) const { return _first[_root[corner] + 1] - _first[_root[corner]]; }
  uint32_t Member(uint32_t corner, uint32_t index) const { return _members[_first[_root[corner]] + index]; }

  // A cut half-edge stands for itself; any other for the lowest member of its group.
  uint32_t GetRepresentative(uint32_t corner) const { return _cut[corner] ? corner : Member(corner, 0); }
  uint32_t GetNextInGroup(uint32_t corner) const {
    if (_cut[corner] || _slot[corner] + 1 == _first[_root[corner] + 1]) return kNoIndex;
    return _members[_slot[corner] + 1];
  }
  uint32_t GetPreviousInGroup(uint32_t corner) const {
    if (_cut[corner] || _slot[corner] == _first[_root[corner]]) return kNoIndex;
    return _members[_slot[corner] - 1];
  }
  // The other half-edge of an ordinary edge; for a fin a neighbour in the group's list.
  uint32_t Partner(uint32_t corner) const {
    const uint32_t next = GetNextInGroup(corner);
    return next != kNoIndex ? next : GetPreviousInGroup(corner);
  }
  void CutGroup(uint32_t corner) {
    if (_cut[corner]) return;
    const uint32_t root = _root[corner];
    for (uint32_t i = _first[root]; i < _first[root + 1]; ++i) _cut[_members[i]] = 1;
  }

 private:
  std::vector<uint32_t> _root;     // per corner, its group's root
  std::vector<uint32_t> _first;    // per root, the start of its members in _members
  std::vector<uint32_t> _members;  // the corners grouped by root, ascending within a group
  std::vector<uint32_t> _slot;     // per corner, its index in _members
  std::vector<uint8_t> _cut;
};

// Every member of a fin, and both half-edges of an edge whose faces' normals are more than
// 170 degrees apart, ascending.
std::vector<uint32_t> FindNonManifoldHalfEdges(const MeshvaneMesh& mesh, const HalfEdgeGroups& groups) {
  const float foldCosine = std::cos(DegreesToRadians(kFoldedEdgeAngleDegrees));
  const uint32_t cornerCount = mesh.GetFaceCount() * 3;
  // A face without a computable normal gets the zero normal, so its edges never count as folded;
  // a NaN normal fails the comparison the same way.
  std::vector<Vec3> normals;
  std::vector<float> areas;
  mesh.CalculateFaceNormals(normals, areas, Vec3(0.0f, 0.0f, 0.0f));
  std::vector<uint32_t> selected;
  for (uint32_t c = 0; c < cornerCount; ++c) {
    const uint32_t size = groups.GroupSize(c);
    if (size < 2) continue;
    if (size > 2) {
      selected.push_back(c);
      continue;
    }
    const Vec3& n0 = normals[groups.Member(c, 0) / 3];
    const Vec3& n1 = normals[groups.Member(c, 1) / 3];
    if (foldCosine > n0.x * n1.x + n0.y * n1.y + n0.z * n1.z) selected.push_back(c);
  }
  return selected;
}

// Marks every vertex (not already an end of a selected half-edge) whose corners do not form one
// fan: walking across the edges around it from its highest corner, forward and then backward,
// does not reach all of its faces.
void FindMultiFanVertices(const MeshvaneMesh& mesh, const HalfEdgeGroups& groups,
                          const std::vector<uint32_t>& selected, std::vector<uint8_t>& candidate) {
  const uint32_t* v = mesh.WedgeIndices.data();
  const uint32_t vertexCount = mesh.GetVertexCount();
  const uint32_t cornerCount = mesh.GetFaceCount() * 3;
  std::vector<uint8_t> marked(vertexCount, 0);
  for (const uint32_t c : selected) marked[v[c]] = marked[v[NextFaceCorner(c)]] = 1;
  std::vector<uint32_t> highest(vertexCount, kNoIndex);
  std::vector<uint32_t> count(vertexCount, 0);
  for (uint32_t c = 0; c < cornerCount; ++c) {
    highest[v[c]] = c;
    ++count[v[c]];
  }
  for (uint32_t vertex = 0; vertex < vertexCount; ++vertex) {
    if (marked[vertex] || count[vertex] == 0) continue;
    const uint32_t k = count[vertex];
    const uint32_t b0 = highest[vertex], e0 = PreviousFaceCorner(b0);
    const uint32_t limit = 2 * k;
    uint32_t fans = 1;
    uint32_t current = b0;
    for (uint32_t step = 0; step < limit; ++step) {
      const uint32_t p = groups.Partner(current);
      if (p == kNoIndex || p == e0 || v[p] == vertex) break;
      ++fans;
      current = NextFaceCorner(p);
    }
    if (fans == k) continue;
    current = e0;
    for (uint32_t step = 0; step < limit; ++step) {
      const uint32_t p = groups.Partner(current);
      if (p == kNoIndex || p == b0 || v[p] != vertex) break;
      ++fans;
      current = PreviousFaceCorner(p);
    }
    if (fans != k) candidate[vertex] = 1;
  }
}

// Gives each new vertex the optimizer weight and skin weights of the vertex it was split from.
void CopyVertexDataToSplitVertices(MeshvaneMesh& mesh, const std::vector<std::pair<uint32_t, uint32_t>>& splits) {
  const uint32_t vertexCount = mesh.GetVertexCount();
  if (!mesh.VertexOptimizerWeights.empty()) {
    mesh.VertexOptimizerWeights.resize(vertexCount, 0.0f);
    for (const auto& [added, source] : splits) mesh.VertexOptimizerWeights[added] = mesh.VertexOptimizerWeights[source];
  }
  MeshvaneSkinnedVertexData& skin = mesh.SkinnedVertexData;
  if (!skin.IsInitialized()) return;
  // Resize starts every entry afresh, so the existing rows are carried over by hand.
  const std::vector<MeshvaneJointWeight> kept = skin.JointWeights;
  const uint32_t influences = skin.GetInfluencesPerVertex();
  skin.Resize(vertexCount, influences);
  const size_t keptCount = std::min(kept.size(), skin.JointWeights.size());
  std::copy(kept.begin(), kept.begin() + keptCount, skin.JointWeights.begin());
  if (skin.GetVertexCount() != vertexCount) return;  // the table could not grow; it was left as it was
  for (const auto& [added, source] : splits) skin.SetVertexWeights(skin.GetVertexWeights(source), added);
}

// Cuts the selected groups and splits every candidate vertex into one vertex per set of its
// corners that meet across uncut edges. The set holding the vertex's lowest corner keeps the
// vertex; the others get new vertices in the order of their lowest corners.
void SplitVerticesAtCutEdges(MeshvaneMesh& mesh, HalfEdgeGroups& groups, const std::vector<uint32_t>& selected,
                             const std::vector<uint8_t>& candidate) {
  uint32_t* v = mesh.WedgeIndices.data();
  const uint32_t vertexCount = mesh.GetVertexCount();
  const uint32_t cornerCount = mesh.GetFaceCount() * 3;
  std::vector<uint32_t> first(size_t(vertexCount) + 1, 0);
  for (uint32_t c = 0; c < cornerCount; ++c) {
    if (candidate[v[c]]) ++first[v[c] + 1];
  }
  for (uint32_t vertex = 0; vertex < vertexCount; ++vertex) first[vertex + 1] += first[vertex];
  std::vector<uint32_t> corners(first[vertexCount]);
  std::vector<uint32_t> fill(first.begin(), first.end() - 1);
  for (uint32_t c = 0; c < cornerCount; ++c) {
    if (candidate[v[c]]) corners[fill[v[c]]++] = c;
  }

  for (const uint32_t c : selected) groups.CutGroup(c);

  std::vector<std::pair<uint32_t, uint32_t>> splits;
  std::vector<uint32_t> out, in, vertexOfRoot;
  for (uint32_t vertex = 0; vertex < vertexCount; ++vertex) {
    if (!candidate[vertex]) continue;
    const uint32_t* list = corners.data() + first[vertex];
    const uint32_t w = first[vertex + 1] - first[vertex];
    if (w == 0) continue;
    out.resize(w);
    in.resize(w);
    for (uint32_t j = 0; j < w; ++j) {
      out[j] = groups.GetRepresentative(list[j]);
      in[j] = groups.GetRepresentative(PreviousFaceCorner(list[j]));
    }
    // Two corners belong together when their faces meet across an uncut edge at the vertex.
    DisjointSet fans(w);
    for (uint32_t j = 0; j < w; ++j) {
      for (uint32_t k = j + 1; k < w; ++k) {
        if (out[j] == in[k] || in[j] == out[k]) fans.Union(j, k);
      }
    }
    const uint64_t r0 = fans.Find(0);
    vertexOfRoot.assign(w, kNoIndex);
    for (uint32_t j = 0; j < w; ++j) {
      const uint64_t r = fans.Find(j);
      if (r == r0) continue;
      if (vertexOfRoot[r] == kNoIndex) {
        vertexOfRoot[r] = mesh.GetVertexCount();
        const Vec3 position = mesh.VertexPositions[vertex];
        mesh.VertexPositions.push_back(position);
        splits.emplace_back(vertexOfRoot[r], vertex);
      }
      v[list[j]] = vertexOfRoot[r];
    }
  }
  CopyVertexDataToSplitVertices(mesh, splits);
}

}  // namespace

bool MeshvaneMesh::FixNonManifold() {
  // Face normals read positions through the indices; a mesh with a bad index is left alone.
  if (!IsValidWithFlags(IsValidFlags::CheckIndices | IsValidFlags::Silent)) return true;
  HalfEdgeGroups groups(*this);
  const std::vector<uint32_t> selected = FindNonManifoldHalfEdges(*this, groups);
  std::vector<uint8_t> candidate(GetVertexCount(), 0);
  FindMultiFanVertices(*this, groups, selected, candidate);
  for (const uint32_t c : selected) candidate[WedgeIndices[c]] = candidate[WedgeIndices[NextFaceCorner(c)]] = 1;
  SplitVerticesAtCutEdges(*this, groups, selected, candidate);
  return true;
}

}  // namespace Meshvane
