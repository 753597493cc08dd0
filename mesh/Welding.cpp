// Vertex welding and the remap tables that every vertex renumbering goes through.
//
// A renumbering is always two steps: the wedges are pointed at surviving vertices first
// (ApplyWedgeIndexRemap or the caller's own rewrite), then CompactVertices drops every vertex that
// has a remap target and moves optimizer weights and skin rows along with the positions. Doing it
// in one place is what keeps the per-vertex arrays from drifting apart.
#include "mesh/Welding.h"

#include <tbb/concurrent_vector.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>

#include "core/AngleCompare.h"
#include "core/DisjointSet.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"

namespace Meshvane {

namespace {

// One surviving vertex that absorbs others. Members are appended from parallel workers, so the
// list must take concurrent appends; the map that holds the clusters is only read meanwhile.
struct WeldCluster {
  tbb::concurrent_vector<uint32_t> _members;
  MeshvaneVector3<float> _position;
};

// Sub-mesh indices of the faces that use a vertex, each once, in the order met.
void CollectVertexSubMeshIndices(const MeshvaneMesh& mesh, const IndexMultimap& vertexWedges, uint32_t vertex,
                                 std::vector<uint32_t>& subMeshIndices) {
  subMeshIndices.clear();
  const uint32_t faceCount = mesh.GetFaceCount();
  for (uint32_t wedge : vertexWedges.Values(vertex)) {
    const uint32_t face = wedge / 3;
    // Trailing wedges of an incomplete face have no face entry to read.
    if (face >= faceCount) continue;
    const uint32_t subMesh = mesh.FaceSubMeshIndices[face];
    if (std::find(subMeshIndices.begin(), subMeshIndices.end(), subMesh) == subMeshIndices.end()) {
      subMeshIndices.push_back(subMesh);
    }
  }
}

// On a skinned mesh with several sub-meshes, two vertices may merge only when they are used by
// exactly the same sub-meshes, so that a weld never ties one sub-mesh's skin to another's.
bool UseTheSameSubMeshes(const MeshvaneMesh& mesh, const IndexMultimap& vertexWedges, uint32_t a, uint32_t b,
                         std::vector<uint32_t>& scratchA, std::vector<uint32_t>& scratchB) {
  CollectVertexSubMeshIndices(mesh, vertexWedges, a, scratchA);
  CollectVertexSubMeshIndices(mesh, vertexWedges, b, scratchB);
  for (uint32_t subMesh : scratchB) {
    if (std::find(scratchA.begin(), scratchA.end(), subMesh) == scratchA.end()) return false;
  }
  for (uint32_t subMesh : scratchA) {
    if (std::find(scratchB.begin(), scratchB.end(), subMesh) == scratchB.end()) return false;
  }
  return true;
}

float FaceArea(const MeshvaneMesh& mesh, uint32_t face) {
  const MeshvaneVector3<float>& p0 = mesh.VertexPositions[mesh.WedgeIndices[3 * face]];
  const MeshvaneVector3<float>& p1 = mesh.VertexPositions[mesh.WedgeIndices[3 * face + 1]];
  const MeshvaneVector3<float>& p2 = mesh.VertexPositions[mesh.WedgeIndices[3 * face + 2]];
  return 0.5f * (p1 - p0).Cross(p2 - p0).Length();
}

// Averages the attributes of the former wedges of one absorbed vertex among themselves. Colours
// always merge; the normal frame only reaches wedges whose normal lies within the angle limit of
// the average (hard edges keep theirs); texture coordinates merge only among wedges that are not
// on a texture seam and, when asked, lie in the reference shell.
void AverageWeldedVertexWedges(MeshvaneMesh& mesh, const WeldSettings& settings,
                               const std::vector<uint32_t>& wedgeShellIds, const IndexFlagMap& seamWedges,
                               const std::vector<uint32_t>& wedges) {
  if (wedges.empty()) return;
  const uint32_t faceCount = mesh.GetFaceCount();
  const uint32_t referenceShell = settings.RespectShells ? wedgeShellIds[wedges[0]] : 0;

  MeshvaneColorRGBA<float> colorSums[MESHVANE_MAX_MESH_COLORS];
  MeshvaneVector2<float> texCoordSums[MESHVANE_MAX_MESH_TEXCOORDS];
  for (auto& sum : colorSums) sum = MeshvaneColorRGBA<float>(0.0f, 0.0f, 0.0f, 0.0f);
  for (auto& sum : texCoordSums) sum = MeshvaneVector2<float>(0.0f, 0.0f);
  MeshvaneVector3<float> tangentSum(0.0f, 0.0f, 0.0f), binormalSum(0.0f, 0.0f, 0.0f), normalSum(0.0f, 0.0f, 0.0f);
  uint32_t texCoordContributors = 0;

  auto takesTexCoords = [&](uint32_t wedge) {
    if (settings.RespectShells && wedgeShellIds[wedge] != referenceShell) return false;
    return seamWedges.find(wedge) == seamWedges.end();
  };

  for (uint32_t wedge : wedges) {
    for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
      if (mesh.WedgeColors[c].empty()) continue;
      const MeshvaneColorRGBA<float>& color = mesh.WedgeColors[c][wedge];
      colorSums[c].r += color.r;
      colorSums[c].g += color.g;
      colorSums[c].b += color.b;
      colorSums[c].a += color.a;
    }
    float weight = 1.0f;
    if (settings.AreaWeightedNormals) weight = wedge / 3 < faceCount ? FaceArea(mesh, wedge / 3) : 0.0f;
    tangentSum += mesh.WedgeTangents[wedge] * weight;
    binormalSum += mesh.WedgeBinormals[wedge] * weight;
    normalSum += mesh.WedgeNormals[wedge] * weight;
    if (takesTexCoords(wedge)) {
      for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
        if (mesh.WedgeTexCoords[c].empty()) continue;
        texCoordSums[c] = texCoordSums[c] + mesh.WedgeTexCoords[c][wedge];
      }
      ++texCoordContributors;
    }
  }
  if (wedges.size() < 2) return;

  const float wedgeCount = float(wedges.size());
  for (auto& sum : colorSums) {
    sum.r /= wedgeCount;
    sum.g /= wedgeCount;
    sum.b /= wedgeCount;
    sum.a /= wedgeCount;
  }
  tangentSum.Normalize();
  binormalSum.Normalize();
  normalSum.Normalize();
  const bool writeTexCoords = texCoordContributors >= 2;
  if (writeTexCoords) {
    for (auto& sum : texCoordSums) {
      sum.x /= float(texCoordContributors);
      sum.y /= float(texCoordContributors);
    }
  }

  for (uint32_t wedge : wedges) {
    for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
      if (!mesh.WedgeColors[c].empty()) mesh.WedgeColors[c][wedge] = colorSums[c];
    }
    if (AreNormalsWithinAngle(mesh.WedgeNormals[wedge], normalSum, settings.NormalAngleThreshold)) {
      mesh.WedgeTangents[wedge] = tangentSum;
      mesh.WedgeBinormals[wedge] = binormalSum;
      mesh.WedgeNormals[wedge] = normalSum;
    }
    if (writeTexCoords && takesTexCoords(wedge)) {
      for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
        if (!mesh.WedgeTexCoords[c].empty()) mesh.WedgeTexCoords[c][wedge] = texCoordSums[c];
      }
    }
  }
}

// Merges the skin row of an absorbed vertex into the root's row: weights of equal joints add up,
// the lightest joints go until the row's influence count is met, and the rest is renormalised.
void MergeSkinRows(MeshvaneSkinnedVertexData& skin, uint32_t root, uint32_t member,
                   std::vector<MeshvaneJointWeight>& accumulator) {
  const uint32_t influences = skin.GetInfluencesPerVertex();
  MeshvaneJointWeight* rootRow = skin.GetVertexWeights(root);
  const MeshvaneJointWeight* memberRow = skin.GetVertexWeights(member);

  // Joints in the order first met, so that ties drop the earliest one.
  accumulator.clear();
  auto accumulate = [&accumulator](const MeshvaneJointWeight& entry) {
    if (entry.JointIndex == -1) return;
    for (MeshvaneJointWeight& known : accumulator) {
      if (known.JointIndex == entry.JointIndex) {
        known.Weight += entry.Weight;
        return;
      }
    }
    accumulator.push_back(entry);
  };
  for (uint32_t j = 0; j < influences; ++j) {
    accumulate(rootRow[j]);
    accumulate(memberRow[j]);
    rootRow[j] = MeshvaneJointWeight{-1, 0.0f};
  }

  while (accumulator.size() > influences) {
    // A weight that is not a number compares false and so never displaces the candidate: the
    // loop still drops one joint per round and ends.
    size_t lightest = 0;
    for (size_t i = 1; i < accumulator.size(); ++i) {
      if (accumulator[i].Weight < accumulator[lightest].Weight) lightest = i;
    }
    accumulator.erase(accumulator.begin() + lightest);
  }

  float sum = 0.0f;
  for (const MeshvaneJointWeight& entry : accumulator) sum += entry.Weight;
  // A row whose weights add up to nothing keeps them as they are instead of becoming 0/0.
  for (size_t i = 0; i < accumulator.size(); ++i) {
    const float weight = sum != 0.0f ? accumulator[i].Weight / sum : accumulator[i].Weight;
    rootRow[i] = MeshvaneJointWeight{accumulator[i].JointIndex, weight};
  }
}

}  // namespace

uint32_t MeshvaneMesh::ApplyWedgeIndexRemap(const std::vector<uint32_t>& vertexRemap) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return 0;
  MESHVANE_CHECK(vertexRemap.size() >= VertexPositions.size());
  uint32_t rewritten = 0;
  for (uint32_t& vertex : WedgeIndices) {
    // One pass: a target is not looked up again, so remap chains are not followed.
    const uint32_t target = vertexRemap[vertex];
    if (target != kVertexRemapInvalid) {
      vertex = target;
      ++rewritten;
    }
  }
  return rewritten;
}

void MeshvaneMesh::CompactVertices(const std::vector<uint32_t>& vertexRemap) {
  const uint32_t vertexCount = GetVertexCount();
  MESHVANE_CHECK(vertexRemap.size() >= vertexCount);

  std::vector<uint32_t> vertexPositionRemap(vertexCount, kVertexRemapInvalid);
  uint32_t keptCount = 0;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    if (vertexRemap[v] != kVertexRemapInvalid) continue;
    vertexPositionRemap[v] = keptCount;
    VertexPositions[keptCount] = VertexPositions[v];
    ++keptCount;
  }
  VertexPositions.resize(keptCount);

  if (!VertexOptimizerWeights.empty()) {
    if (VertexOptimizerWeights.size() != vertexCount) {
      RaiseFatalError(0, "%s", "vertexCount == VertexOptimizerWeights.size()");
    }
    for (uint32_t v = 0; v < vertexCount; ++v) {
      if (vertexPositionRemap[v] != kVertexRemapInvalid) VertexOptimizerWeights[vertexPositionRemap[v]] = VertexOptimizerWeights[v];
    }
    VertexOptimizerWeights.resize(keptCount);
  }

  if (SkinnedVertexData.IsInitialized()) {
    // Kept rows only ever move down, so copying in increasing order never reads a row that was
    // already overwritten.
    for (uint32_t v = 0; v < vertexCount; ++v) {
      const uint32_t target = vertexPositionRemap[v];
      if (target == kVertexRemapInvalid) continue;
      const MeshvaneJointWeight* row = SkinnedVertexData.GetVertexWeights(v);
      if (target != v) SkinnedVertexData.SetVertexWeights(row, target);
    }
    SkinnedVertexData.JointWeights.resize(size_t(keptCount) * SkinnedVertexData.InfluencesPerVertex);
    SkinnedVertexData.VertexCount = keptCount;
  }

  const uint32_t wedgeCount = GetWedgeCount();
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    const uint32_t vertexIndex = WedgeIndices[w];
    if (vertexIndex >= vertexCount) {
      RaiseFatalError(0, "vertexIndex < vertexCount\nwedge %i uses vertex %i beyond the vertex count", int(w),
                      int(vertexIndex));
    }
    if (vertexRemap[vertexIndex] != kVertexRemapInvalid) {
      RaiseFatalError(0, "vertexRemap[vertexIndex] == kVertexRemapInvalid\nwedge %i is mapped to removed vertex %i",
                      int(w), int(vertexIndex));
    }
    const uint32_t newIndex = vertexPositionRemap[vertexIndex];
    if (newIndex == kVertexRemapInvalid) {
      RaiseFatalError(0, "%s", "vertexPositionRemap[vertexIndex] != kVertexRemapInvalid\nremapped vertex is not valid");
    }
    WedgeIndices[w] = newIndex;
  }
}

bool MeshvaneMesh::RemoveUnreferencedVertices() {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  std::vector<uint32_t> wedgeCounts(VertexPositions.size(), 0);
  for (uint32_t vertex : WedgeIndices) ++wedgeCounts[vertex];
  std::vector<uint32_t> vertexRemap(VertexPositions.size());
  for (size_t v = 0; v < vertexRemap.size(); ++v) vertexRemap[v] = wedgeCounts[v] != 0 ? kVertexRemapInvalid : 0;
  CompactVertices(vertexRemap);
  return true;
}

uint32_t MeshvaneMesh::WeldVerticesByDistance(float distance) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return 0;
  const uint32_t vertexCount = GetVertexCount();
  std::vector<uint32_t> vertexRemap(vertexCount, kVertexRemapInvalid);

  IndexMultimap pairs;
  FindVertexPairsWithinDistance(pairs, distance, true, nullptr);
  const bool skinned = SkinnedVertexData.IsInitialized();
  const size_t rowBytes = sizeof(MeshvaneJointWeight) * SkinnedVertexData.GetInfluencesPerVertex();

  uint32_t merged = 0;
  for (uint32_t i = 0; i < vertexCount; ++i) {
    // The survivor of a chain is its lowest index; a vertex already merged hands its partners on
    // to its own survivor, which is never merged itself.
    const uint32_t target = vertexRemap[i] == kVertexRemapInvalid ? i : vertexRemap[i];
    for (uint32_t partner : pairs.Values(i)) {
      if (partner <= i || vertexRemap[partner] != kVertexRemapInvalid) continue;
      if (skinned && std::memcmp(SkinnedVertexData.GetVertexWeights(i), SkinnedVertexData.GetVertexWeights(partner),
                                 rowBytes) != 0) {
        continue;
      }
      vertexRemap[partner] = target;
      ++merged;
    }
  }

  ApplyWedgeIndexRemap(vertexRemap);
  CompactVertices(vertexRemap);
  RequireValidIndices();
  return merged;
}

uint32_t MeshvaneMesh::WeldVertices(const WeldSettings& settings, uint32_t texCoordChannelCount) {
  if (texCoordChannelCount == 0) return 0;
  if (!IsValidWithFlags(IsValidFlags::CheckAllButNaN)) return 0;
  if (!(settings.Threshold > 0.0f)) return 0;

  WeldPreparation preparation;
  PrepareWeld(*this, settings.RespectShells, preparation);
  const uint32_t merged = WeldVerticesCore(*this, settings, preparation.WedgeShellIds, preparation.SeamWedges);
  if (merged != 0) RemoveDegenerateFaces(0.0f);
  return merged;
}

void PrepareWeld(const MeshvaneMesh& mesh, bool respectShells, WeldPreparation& out) {
  WedgePairMap wedgePairs;
  mesh.GetWedgePairMap(wedgePairs, 0.0f);
  out.WedgeShellIds.clear();
  if (respectShells) {
    uint32_t shellCount = 0;
    mesh.CalculateFaceShells(wedgePairs, out.WedgeShellIds, shellCount, false, 0, MESHVANE_MAX_MESH_TEXCOORDS, 0.0f,
                             true);
  }
  out.SeamWedges.clear();
  mesh.GetTexCoordSeamWedges(wedgePairs, out.SeamWedges);
}

uint32_t WeldVerticesCore(MeshvaneMesh& mesh, const WeldSettings& settings, const std::vector<uint32_t>& wedgeShellIds,
                          const IndexFlagMap& seamWedges) {
  if (mesh.GetFaceCount() <= 4) return 0;
  const uint32_t vertexCount = mesh.GetVertexCount();
  if (settings.RespectShells) MESHVANE_CHECK(wedgeShellIds.size() >= mesh.WedgeIndices.size());

  MeshvaneSkinnedVertexData& skin = mesh.SkinnedVertexData;
  const bool skinned = skin.IsInitialized();
  bool subMeshRule = false;
  if (skinned && mesh.HasFaceSubMeshIndices()) {
    std::set<uint32_t> subMeshIndices;
    mesh.GetSubMeshIndexSet(subMeshIndices);
    subMeshRule = subMeshIndices.size() > 1;
  }

  IndexMultimap vertexWedges;
  mesh.GetVertexWedgeMap(vertexWedges);
  DisjointSet clusters(vertexCount);

  // Candidates: boundary vertices when asked, then filtered by optimizer weight (heavy vertices
  // are protected). An empty set would mean "every vertex" to the pair search, so a filter that
  // leaves no candidate has to end the weld here.
  IndexSet candidates;
  const bool weightFilter = !mesh.VertexOptimizerWeights.empty();
  if (settings.BoundaryVerticesOnly) mesh.GetBoundaryVertices(candidates, true);
  if (weightFilter) {
    MESHVANE_CHECK(mesh.VertexOptimizerWeights.size() == vertexCount);
    const std::vector<float>& weights = mesh.VertexOptimizerWeights;
    if (!candidates.Empty()) {
      IndexSet light;
      light.Reserve(candidates.Size());
      for (uint32_t v : candidates) {
        if (!(weights[v] > 0.5f)) light.Insert(v);
      }
      candidates = std::move(light);
    } else if (!settings.BoundaryVerticesOnly) {
      for (uint32_t v = 0; v < vertexCount; ++v) {
        if (weights[v] < 0.5f) candidates.Insert(v);
      }
    }
  }
  const bool filterActive = settings.BoundaryVerticesOnly || weightFilter;
  if (filterActive && candidates.Empty()) return 0;

  std::vector<uint32_t> scratchA, scratchB;
  mesh.FindFilteredVertexPairsWithinDistance(
      settings.Threshold, filterActive ? &candidates : nullptr, [&](uint32_t a, uint32_t b) {
        if (subMeshRule && !UseTheSameSubMeshes(mesh, vertexWedges, a, b, scratchA, scratchB)) return;
        clusters.Union(a, b);
      });

  // Flatten every path first: the parallel phase below must only read parents.
  std::vector<uint32_t> roots(vertexCount);
  std::vector<uint32_t> memberCounts(vertexCount, 0);
  std::vector<uint32_t> clusterRoots;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    roots[v] = uint32_t(clusters.Find(v));
    if (roots[v] != v) {
      if (memberCounts[roots[v]]++ == 0) clusterRoots.push_back(roots[v]);
    }
  }
  if (clusterRoots.empty()) return 0;
  std::sort(clusterRoots.begin(), clusterRoots.end());

  std::unordered_map<uint32_t, WeldCluster, IndexHasher> clusterMap;
  clusterMap.reserve(clusterRoots.size());
  for (uint32_t root : clusterRoots) {
    WeldCluster& cluster = clusterMap[root];
    cluster._members.reserve(memberCounts[root]);
    cluster._position = mesh.VertexPositions[root];
  }

  ParallelFor(0, vertexCount, 1, [&](size_t v) {
    if (roots[v] != v) clusterMap.find(roots[v])->second._members.push_back(uint32_t(v));
  });

  {
    ParallelTaskGroup group;
    for (uint32_t root : clusterRoots) {
      WeldCluster* cluster = &clusterMap.find(root)->second;
      group.Run([cluster, &mesh]() {
        // Members arrive in whatever order the workers appended them; sorting fixes the order of
        // the sum (and of the skin merge) so that a weld gives the same result on every run.
        std::sort(cluster->_members.begin(), cluster->_members.end());
        for (uint32_t member : cluster->_members) cluster->_position += mesh.VertexPositions[member];
        cluster->_position = cluster->_position / float(cluster->_members.size() + 1);
      });
    }
    group.Wait();
  }

  std::vector<uint32_t> vertexRemap(vertexCount, kVertexRemapInvalid);
  std::vector<uint32_t> memberWedges;
  std::vector<MeshvaneJointWeight> accumulator;
  uint32_t merged = 0;
  for (uint32_t root : clusterRoots) {
    const WeldCluster& cluster = clusterMap.find(root)->second;
    mesh.VertexPositions[root] = cluster._position;
    for (uint32_t member : cluster._members) {
      vertexRemap[member] = root;
      ++merged;
      memberWedges.clear();
      for (uint32_t wedge : vertexWedges.Values(member)) {
        mesh.WedgeIndices[wedge] = root;
        memberWedges.push_back(wedge);
      }
      AverageWeldedVertexWedges(mesh, settings, wedgeShellIds, seamWedges, memberWedges);
      if (skinned) MergeSkinRows(skin, root, member, accumulator);
    }
  }

  if (merged != 0) mesh.CompactVertices(vertexRemap);
  return merged;
}

}  // namespace Meshvane
