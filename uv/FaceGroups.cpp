/*
 * Moves sets of faces between a source mesh and a smaller working mesh, and re-solves texture
 * coordinates on such a working mesh. Extraction yields a vertex map from working vertices to
 * source vertices, and a write-back needs that same map, together with the same faces in the same
 * order, to put results back. Both write-back functions share one slot-based routine, where slot j
 * is the source face that receives working face j. Re-flattening extracts, splits pinned vertices,
 * solves and validates on the copy, and copies coordinates to the source only after every check
 * has passed.
 */
#include "uv/FaceGroups.h"

#include <algorithm>
#include <cmath>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/LeastSquaresUV.h"
#include "uv/TexCoordShells.h"
#include "uv/UVTriangleQuadtree.h"

namespace Meshvane {

namespace {

const MeshvaneVector3<float> kZeroVector3(0.0f, 0.0f, 0.0f);

bool InGroup(const MeshvaneMesh& mesh, uint32_t face, uint32_t group) {
  return mesh.FaceSubMeshIndices.empty() ? group == 0 : mesh.FaceSubMeshIndices[face] == group;
}

// An empty array means the mesh does not carry that attribute, so it counts as consistent; a
// partly filled one does not.
template <class T>
bool EmptyOrSized(const std::vector<T>& array, uint64_t size) {
  return array.empty() || array.size() == size;
}

// Copies every group-mesh corner's value into its slot, after sizing the source's array; a channel
// the group mesh lacks is only sized when the source has it. Corners the group mesh does not
// fill get `zero`: the value types leave their components unset when default-constructed.
template <class T>
void WriteBackCornerArray(std::vector<T>& sourceArray, const std::vector<T>& groupArray, size_t cornerCount,
                          const std::vector<uint32_t>& slots, const T& zero) {
  // With nothing to copy, existing source values stay as they are, and only corners of added faces
  // receive `zero`. A channel missing on both sides stays empty, so no channel appears by
  // accident.
  if (groupArray.empty()) {
    if (!sourceArray.empty()) sourceArray.resize(cornerCount, zero);
    return;
  }
  sourceArray.resize(cornerCount, zero);
  // The bound on groupArray stops at the last whole face it holds, so a short array leaves the
  // remaining slots at their previous values. With slots[1] = 3, group corners 3 to 5 land on
  // source corners 9 to 11.
  for (size_t j = 0; j < slots.size() && 3 * j + 2 < groupArray.size(); ++j) {
    for (uint32_t k = 0; k < 3; ++k) sourceArray[3 * size_t(slots[j]) + k] = groupArray[3 * j + k];
  }
}

// Refusals of a re-flattening: a coordinate that is not finite, a flipped face, a face collapsed
// in texture space while its 3D area exceeds the tolerance, or two faces that overlap.
bool IsValidReflattening(const MeshvaneMesh& mesh, uint32_t texCoordSet, float tolerance) {
  // The finiteness test has to come first: a NaN makes both cross < 0 and cross == 0 false, so a
  // face with such a coordinate would pass the loop below.
  const std::vector<MeshvaneVector2<float>>& texCoords = mesh.WedgeTexCoords[texCoordSet];
  if (IsAnyTexCoordNonFinite(texCoords.data(), texCoords.size())) return false;
  const uint32_t faceCount = mesh.GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    const MeshvaneVector2<float>* t = texCoords.data() + 3 * size_t(f);
    // Widening to double before subtracting keeps small edge differences that float arithmetic
    // could round away.
    MeshvaneVector2<double> a(double(t[1].x) - t[0].x, double(t[1].y) - t[0].y);
    MeshvaneVector2<double> b(double(t[2].x) - t[0].x, double(t[2].y) - t[0].y);
    for (MeshvaneVector2<double>* e : {&a, &b}) {
      const double length = std::sqrt(e->x * e->x + e->y * e->y);
      // Unit edges make the cross product the sine of the corner angle, independent of the
      // triangle's size. A zero-length edge is left at zero, which avoids a division by zero and
      // gives a cross product of 0.
      if (length != 0.0) *e = MeshvaneVector2<double>(e->x / length, e->y / length);
    }
    const double cross = a.x * b.y - a.y * b.x;
    // Counter-clockwise faces are the accepted orientation. Corners (0,0), (1,0), (0,1) give a =
    // (1,0), b = (0,1) and cross = 1; exchanging the last two corners gives -1 and refuses the
    // whole result.
    if (cross < 0.0) return false;
    // Zero means parallel edges or coinciding corners. The 3D area decides then: a face that is
    // itself tiny may collapse in texture space, a larger one may not.
    if (cross == 0.0) {
      MeshvaneVector3<float> normal;
      float area = 0.0f;
      mesh.GetFaceNormal(f, normal, area, 0.0f);
      if (area > tolerance) return false;
    }
  }
  std::vector<UVTriangle> triangles(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    triangles[f].face = f;
    for (uint32_t k = 0; k < 3; ++k) triangles[f].corners[k] = texCoords[3 * size_t(f) + k];
  }
  TexCoordTriangleQuadtree quadtree;
  quadtree.Build(triangles);
  // Every triangle is queried against a tree that also contains it, so the hit on its own face
  // number is skipped. One hit on a different face is enough to refuse.
  for (const UVTriangle& triangle : triangles) {
    bool overlap = false;
    quadtree.QueryOverlaps(triangle, [&](const UVTriangle& other) {
      if (other.face == triangle.face) return true;
      overlap = true;
      return false;
    });
    if (overlap) return false;
  }
  return true;
}

}  // namespace

// The mesh must go back the way it was obtained: the host that allocated it takes it back, and
// only a mesh made with new is deleted here.
void HostMeshDeleter::operator()(MeshvaneMesh* mesh) const {
  if (host != nullptr) {
    host->DeallocMesh(mesh);
  } else {
    delete mesh;
  }
}

// The deleter remembers the host, which therefore has to outlive the returned pointer. A null mesh
// needs no special case, since unique_ptr does not call its deleter for null.
HostMeshPointer AllocHostMesh(IMeshvane* host) {
  MeshvaneMesh* mesh = host != nullptr ? MeshvaneMesh::Cast(host->AllocMesh()) : new MeshvaneMesh();
  return HostMeshPointer(mesh, HostMeshDeleter{host});
}

// Lengths follow from the vertex and corner counts: 4 faces over 6 vertices need 12 entries in a
// corner array, 4 in a face array and 6 in a vertex array. Index values are not examined here;
// ExtractFaces checks those for the faces it takes.
bool HasConsistentAttributeLengths(const MeshvaneMesh& mesh) {
  const uint64_t vertexCount = mesh.GetVertexCount(), cornerCount = mesh.GetWedgeCount();
  const uint64_t faceCount = cornerCount / 3;
  if (cornerCount % 3 != 0) return false;
  bool consistent = EmptyOrSized(mesh.WedgeNormals, cornerCount) && EmptyOrSized(mesh.WedgeTangents, cornerCount) &&
                    EmptyOrSized(mesh.WedgeBinormals, cornerCount) &&
                    EmptyOrSized(mesh.FaceMaterialIndices, faceCount) &&
                    EmptyOrSized(mesh.FaceSmoothingGroups, faceCount) &&
                    EmptyOrSized(mesh.FaceSubMeshIndices, faceCount) &&
                    EmptyOrSized(mesh.VertexOptimizerWeights, vertexCount);
  for (const auto& channel : mesh.WedgeTexCoords) consistent = consistent && EmptyOrSized(channel, cornerCount);
  for (const auto& channel : mesh.WedgeColors) consistent = consistent && EmptyOrSized(channel, cornerCount);
  const MeshvaneSkinnedVertexData& skin = mesh.SkinnedVertexData;
  // Skin data that is not initialized counts as absent, like an empty array.
  return consistent && (!skin.IsInitialized() || skin.GetVertexCount() == vertexCount);
}

std::vector<uint32_t> GetGroupFaces(const MeshvaneMesh& mesh, uint32_t group) {
  std::vector<uint32_t> faces;
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    if (InGroup(mesh, f, group)) faces.push_back(f);
  }
  return faces;
}

void ExtractFaceGroup(const MeshvaneMesh& source, uint32_t group, MeshvaneMesh& target,
                      std::vector<int32_t>& vertexMap) {
  ExtractFaces(source, GetGroupFaces(source, group), target, vertexMap);
}

// The listed faces must exist in the source, because their numbers index WedgeIndices directly.
// Callers recognise a refusal by the empty target.
void ExtractFaces(const MeshvaneMesh& source, const std::vector<uint32_t>& faces, MeshvaneMesh& target,
                  std::vector<int32_t>& vertexMap) {
  vertexMap.clear();
  bool usable = HasConsistentAttributeLengths(source);
  const uint32_t vertexCount = source.GetVertexCount();
  // Corners are checked before anything is copied, and only those of the listed faces, so a bad
  // index elsewhere in the source does not block the extraction.
  for (size_t j = 0; j < faces.size() && usable; ++j) {
    for (uint32_t k = 3 * faces[j]; k < 3 * faces[j] + 3; ++k) usable = usable && source.WedgeIndices[k] < vertexCount;
  }
  if (!usable) {
    target.Clear();
    return;
  }
  source.CopyFacesInto(faces, target);
  if (target.IsEmpty()) return;
  // The map is recovered by pairing corners, which relies on the copy keeping the order of faces
  // and corners. For faces {4, 7}, target corner 3 is paired with source corner 21. A target
  // vertex used by no corner would keep -1.
  vertexMap.assign(target.GetVertexCount(), -1);
  for (size_t j = 0; j < faces.size(); ++j) {
    for (uint32_t k = 0; k < 3; ++k) {
      vertexMap[target.WedgeIndices[3 * j + k]] = static_cast<int32_t>(source.WedgeIndices[3 * size_t(faces[j]) + k]);
    }
  }
}

namespace {

// Writes the group mesh over the slots (one source face per group face, in order) of a source whose
// per-face and per-corner arrays already hold newFaceCount faces where they exist; appends the
// vertices beyond the map.
void WriteBackIntoSlots(MeshvaneMesh& source, const std::vector<uint32_t>& slots, const MeshvaneMesh& groupMesh,
                        std::vector<int32_t>& vertexMap, size_t newFaceCount) {
  // Taken before the loop below extends the map, because this count separates vertices that came
  // from the source from those added by processing.
  const uint32_t mappedCount = static_cast<uint32_t>(vertexMap.size());
  const uint32_t vertexCount = source.GetVertexCount();
  const uint32_t groupVertexCount = groupMesh.GetVertexCount();
  // Vertices the processing appended become new source vertices, in the group mesh's order.
  for (uint32_t v = mappedCount; v < groupVertexCount; ++v) {
    // With 10 source vertices, 4 mapped and 6 in the group mesh, group vertices 4 and 5 become
    // source vertices 10 and 11.
    vertexMap.push_back(static_cast<int32_t>(vertexCount + (v - mappedCount)));
  }
  // The comparison guards the unsigned subtraction, which would wrap if the group mesh had fewer
  // vertices than the map. Existing vertices are not updated from the group mesh, only new ones
  // are written.
  const uint32_t newVertexCount = vertexCount + (groupVertexCount > mappedCount ? groupVertexCount - mappedCount : 0);
  if (newVertexCount != vertexCount) {
    source.VertexPositions.resize(newVertexCount, kZeroVector3);
    for (uint32_t v = mappedCount; v < groupVertexCount; ++v) {
      source.VertexPositions[vertexMap[v]] = groupMesh.VertexPositions[v];
    }
    // A source without optimizer weights does not gain them, even if the group mesh has some. New
    // vertices that the group mesh has no weight for get 0.
    if (!source.VertexOptimizerWeights.empty()) {
      source.VertexOptimizerWeights.resize(newVertexCount, 0.0f);
      for (uint32_t v = mappedCount; v < groupVertexCount && v < groupMesh.VertexOptimizerWeights.size(); ++v) {
        source.VertexOptimizerWeights[vertexMap[v]] = groupMesh.VertexOptimizerWeights[v];
      }
    }
    MeshvaneSkinnedVertexData& skin = source.SkinnedVertexData;
    if (skin.IsInitialized()) {
      const uint32_t influences = skin.GetInfluencesPerVertex();
      // The rows must exist before SetVertexWeights fills them. Each starts with joint -1 and
      // weight 0, and stays so if the group mesh has no skin or a different number of influences
      // per vertex, since rows of another width cannot be copied across.
      skin.JointWeights.resize(size_t(newVertexCount) * influences, MeshvaneJointWeight{-1, 0.0f});
      skin.VertexCount = newVertexCount;
      const MeshvaneSkinnedVertexData& groupSkin = groupMesh.SkinnedVertexData;
      if (groupSkin.IsInitialized() && groupSkin.GetInfluencesPerVertex() == influences) {
        for (uint32_t v = mappedCount; v < groupVertexCount && v < groupSkin.GetVertexCount(); ++v) {
          skin.SetVertexWeights(groupSkin.GetVertexWeights(v), uint32_t(vertexMap[v]));
        }
      }
    }
  }

  const size_t newCornerCount = newFaceCount * 3;
  // Materials are written only where the source already has them, whereas smoothing groups below
  // are also created when only the group mesh has them; faces outside the slots then get 0.
  if (!source.FaceMaterialIndices.empty()) {
    source.FaceMaterialIndices.resize(newFaceCount, 0);
    for (size_t j = 0; j < slots.size() && j < groupMesh.FaceMaterialIndices.size(); ++j) {
      source.FaceMaterialIndices[slots[j]] = groupMesh.FaceMaterialIndices[j];
    }
  }
  if (!groupMesh.FaceSmoothingGroups.empty() || !source.FaceSmoothingGroups.empty()) {
    source.FaceSmoothingGroups.resize(newFaceCount, 0);
    for (size_t j = 0; j < slots.size() && j < groupMesh.FaceSmoothingGroups.size(); ++j) {
      source.FaceSmoothingGroups[slots[j]] = groupMesh.FaceSmoothingGroups[j];
    }
  }
  source.WedgeIndices.resize(newCornerCount, kNoIndex);
  for (size_t j = 0; j < slots.size(); ++j) {
    for (uint32_t k = 0; k < 3; ++k) {
      // By now the map covers appended vertices too, so one lookup serves old and new vertices
      // alike.
      source.WedgeIndices[3 * size_t(slots[j]) + k] = uint32_t(vertexMap[groupMesh.WedgeIndices[3 * j + k]]);
    }
  }
  // Normals are not written back: the processing does not change them. A mesh without normals
  // keeps having none.
  if (!source.WedgeNormals.empty()) source.WedgeNormals.resize(newCornerCount, kZeroVector3);
  WriteBackCornerArray(source.WedgeTangents, groupMesh.WedgeTangents, newCornerCount, slots, kZeroVector3);
  WriteBackCornerArray(source.WedgeBinormals, groupMesh.WedgeBinormals, newCornerCount, slots, kZeroVector3);
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    WriteBackCornerArray(source.WedgeColors[c], groupMesh.WedgeColors[c], newCornerCount, slots,
                         MeshvaneColorRGBA<float>(0.0f, 0.0f, 0.0f, 0.0f));
  }
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    WriteBackCornerArray(source.WedgeTexCoords[c], groupMesh.WedgeTexCoords[c], newCornerCount, slots,
                         MeshvaneVector2<float>(0.0f, 0.0f));
  }
}

}  // namespace

// The map is taken by value because the shared routine appends to it; the caller's copy keeps its
// length. faceCounts is cleared first, so it is empty when the source has no group values.
void WriteBackFaceGroup(MeshvaneMesh& source, uint32_t group, const MeshvaneMesh& groupMesh,
                        std::vector<int32_t> vertexMap, GroupFaceCountMap& faceCounts) {
  faceCounts.Clear();
  if (source.FaceSubMeshIndices.empty()) return;
  uint32_t groupFaceSlots = 0;
  for (const uint32_t value : source.FaceSubMeshIndices) groupFaceSlots += value == group ? 1 : 0;
  const uint32_t groupFaceCount = groupMesh.GetFaceCount();
  // Removing faces would shift the slots of the faces behind them; no caller removes any.
  MESHVANE_CHECK(groupFaceCount >= groupFaceSlots);
  // Added faces take new slots at the end, in the group.
  const size_t newFaceCount = size_t(source.GetFaceCount()) + (groupFaceCount - groupFaceSlots);
  // Resizing with the group value makes added faces members before the slots are gathered. If
  // faces 1 and 3 of 5 form the group and the group mesh has 3 faces, the new count is 6 and the
  // slots are {1, 3, 5}.
  source.FaceSubMeshIndices.resize(newFaceCount, group);
  std::vector<uint32_t> slots;
  for (uint32_t f = 0; f < newFaceCount; ++f) {
    if (source.FaceSubMeshIndices[f] == group) slots.push_back(f);
  }
  WriteBackIntoSlots(source, slots, groupMesh, vertexMap, newFaceCount);

  if (!groupMesh.FaceSubMeshIndices.empty()) {
    // Read before any slot is overwritten, so the offset is the same for all faces. With a largest
    // value of 4, group mesh values 0 and 1 become 5 and 6, distinct from every value the source
    // used.
    const uint32_t largest = *std::max_element(source.FaceSubMeshIndices.begin(), source.FaceSubMeshIndices.end());
    for (size_t j = 0; j < slots.size() && j < groupMesh.FaceSubMeshIndices.size(); ++j) {
      const uint32_t value = groupMesh.FaceSubMeshIndices[j] + largest + 1;
      source.FaceSubMeshIndices[slots[j]] = value;
      ++faceCounts[value];
    }
  } else {
    faceCounts[group] = groupFaceCount;
  }
}

// Equal face counts mean the face and corner arrays keep their lengths; vertices may still be
// appended. The list must be in the order used for extraction, since entry j receives group face
// j.
void WriteBackFaces(MeshvaneMesh& source, const std::vector<uint32_t>& faces, const MeshvaneMesh& groupMesh,
                    std::vector<int32_t> vertexMap) {
  MESHVANE_CHECK(groupMesh.GetFaceCount() == faces.size());
  WriteBackIntoSlots(source, faces, groupMesh, vertexMap, source.GetFaceCount());
}

void AssignShellFaceGroups(MeshvaneMesh& mesh, const std::vector<uint32_t>& shellIds) {
  const uint32_t faceCount = mesh.GetFaceCount();
  mesh.FaceSubMeshIndices.resize(faceCount);
  // shellIds holds one entry per corner, hence the step of three.
  for (uint32_t f = 0; f < faceCount; ++f) mesh.FaceSubMeshIndices[f] = shellIds[3 * size_t(f)];
}

void SplitPinnedVerticesByTexCoords(MeshvaneMesh& mesh, uint32_t texCoordSet, const std::vector<uint32_t>& vertices,
                                    float tolerance) {
  const uint32_t vertexCount = mesh.GetVertexCount();
  const std::vector<MeshvaneVector2<float>>& texCoords = mesh.WedgeTexCoords[texCoordSet];
  if (vertexCount == 0 || texCoords.size() < mesh.GetWedgeCount()) return;
  IndexMultimap vertexCorners;
  // This map is built once, before any corner is redirected, so the loop looks up corners by their
  // original vertices while it rewrites WedgeIndices.
  mesh.GetVertexWedgeMap(vertexCorners);
  IndexMultimap splitMap;  // new vertex to the vertex it was split from
  // The highest vertex number handed out so far; new vertices are numbered from last + 1.
  uint32_t last = vertexCount - 1;
  std::vector<MeshvaneVector2<float>> distinct;
  for (const uint32_t h : vertices) {
    if (h >= vertexCount) continue;
    distinct.clear();
    for (const uint32_t k : vertexCorners.Values(h)) {
      const MeshvaneVector2<float>& coordinate = texCoords[k];
      // The search stops at the first stored coordinate that matches. Corners are compared with
      // these stored ones and not with each other, so the grouping can depend on corner order.
      uint32_t n = 0;
      while (n < distinct.size() && !TexCoordsMatch(distinct[n], coordinate, tolerance)) ++n;
      if (n == distinct.size()) distinct.push_back(coordinate);
      if (n == 0) continue;
      // With last = 7 and three distinct coordinates, corners of the second move to vertex 8 and
      // those of the third to vertex 9; last then becomes 9.
      mesh.WedgeIndices[k] = last + n;
      // Several corners can share a new vertex, and the multimap must record its source only once.
      if (!splitMap.ContainsKey(last + n)) splitMap.Add(last + n, h);
    }
    // A vertex without corners leaves the list empty, and the unsigned size minus one would wrap.
    if (!distinct.empty()) last += static_cast<uint32_t>(distinct.size()) - 1;
  }
  const uint32_t newVertexCount = last + 1;
  if (newVertexCount == vertexCount) return;
  mesh.VertexPositions.resize(newVertexCount, kZeroVector3);
  for (const auto [newVertex, sourceVertex] : splitMap) mesh.VertexPositions[newVertex] = mesh.VertexPositions[sourceVertex];
  mesh.CopyVertexDataToNewVertices(splitMap);
}

bool ReflattenFaceGroup(IMeshvane* host, MeshvaneMesh& source, uint32_t group, const IndexSet& pinnedCorners,
                        uint32_t texCoordSet, float tolerance) {
  // Without group values there are no faces whose coordinates a write-back could replace.
  if (source.FaceSubMeshIndices.empty()) return false;
  return ReflattenFaces(host, source, GetGroupFaces(source, group), pinnedCorners, texCoordSet, tolerance);
}

bool ReflattenFaces(IMeshvane* host, MeshvaneMesh& source, const std::vector<uint32_t>& faces,
                    const IndexSet& pinnedCorners, uint32_t texCoordSet, float tolerance) {
  if (texCoordSet >= MESHVANE_MAX_MESH_TEXCOORDS) return false;
  if (faces.empty()) return true;
  // The group is solved on a copy of its own. Only the texture coordinates change, so the write-back
  // of the group comes down to writing them over the faces' corners.
  HostMeshPointer solveCopy = AllocHostMesh(host);
  if (solveCopy == nullptr) return false;
  std::vector<int32_t> vertexMap;
  ExtractFaces(source, faces, *solveCopy, vertexMap);
  if (solveCopy->IsEmpty()) return false;
  // The channel must cover every corner, because pins and results are read from it by corner
  // number.
  if (solveCopy->WedgeTexCoords[texCoordSet].size() != solveCopy->GetWedgeCount()) return false;

  std::vector<uint32_t> pinnedGroupCorners, pinnedVertices;
  for (size_t j = 0; j < faces.size(); ++j) {
    for (uint32_t k = 0; k < 3; ++k) {
      // Pins arrive in source corner numbers and are translated to the copy. For faces {2, 5},
      // source corner 16 is corner 1 of face 5 and becomes corner 4.
      if (!pinnedCorners.Contains(3 * faces[j] + k)) continue;
      const uint32_t corner = uint32_t(3 * j + k);
      pinnedGroupCorners.push_back(corner);
      pinnedVertices.push_back(solveCopy->WedgeIndices[corner]);
    }
  }
  // The solver takes pins per vertex, so a vertex whose corners hold different coordinates must be
  // split first. The tolerance used here for coordinates also serves as the 3D area limit in the
  // validation.
  SplitPinnedVerticesByTexCoords(*solveCopy, texCoordSet, pinnedVertices, tolerance);

  LeastSquaresUVParameters parameters;
  parameters.areaThreshold = 1e-16f;
  parameters.texCoordSet = texCoordSet;
  // A reference, not a copy: it supplies the pinned coordinates before the solve and the results
  // afterwards.
  const std::vector<MeshvaneVector2<float>>& solved = solveCopy->WedgeTexCoords[texCoordSet];
  for (const uint32_t corner : pinnedGroupCorners) {
    // The vertex is read again here because the split may have moved this corner to a new one.
    parameters.pinned.emplace(solveCopy->WedgeIndices[corner], solved[corner]);
  }
  // If every vertex is pinned there is nothing left to solve; the coordinates still go through
  // validation.
  if (parameters.pinned.size() < solveCopy->GetVertexCount()) {
    LeastSquaresUVSolver solver(host);
    if (!solver.Solve(*solveCopy, parameters)) return false;
  }
  if (!IsValidReflattening(*solveCopy, texCoordSet, tolerance)) return false;

  // The source is first modified here, after the last possible refusal, which is what keeps it
  // unchanged whenever false is returned.
  std::vector<MeshvaneVector2<float>>& texCoords = source.WedgeTexCoords[texCoordSet];
  for (size_t j = 0; j < faces.size(); ++j) {
    for (uint32_t k = 0; k < 3; ++k) texCoords[3 * size_t(faces[j]) + k] = solved[3 * j + k];
  }
  return true;
}

}  // namespace Meshvane
