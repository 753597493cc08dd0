// Removing faces without shifting the arrays, and finding degenerate faces.
//
// A removed face's slot takes the mesh's current last face, so removal costs one move of three
// wedges and one face entry. Sets are removed from the highest index down: a face moved from the
// end is then never one still waiting to be removed. Vertices are left alone; a vertex that loses
// its last face stays until RemoveUnreferencedVertices runs.
#include <algorithm>
#include <vector>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

// Sets smaller than the face count over this are removed by sorting their indices; larger ones by
// a pass over a flag per face.
constexpr uint32_t kFacesPerSortedRemoval = 16;

// Copies element `from` to `to` when both exist in the array.
template <class T>
inline void CopyEntry(std::vector<T>& array, uint64_t from, uint64_t to) {
  if (from < array.size() && to < array.size()) array[to] = array[from];
}

template <class T>
inline void ShrinkTo(std::vector<T>& array, uint64_t count) {
  if (array.size() > count) array.resize(count);
}

// Moves face `from` into slot `to` in every per-wedge and per-face array that holds both entries.
// Arrays shorter than a valid mesh has them (an empty optional channel, or a mesh that was never
// validated) are skipped instead of indexed out of bounds.
void MoveFace(MeshvaneMeshData& mesh, uint32_t from, uint32_t to) {
  for (uint64_t k = 0; k < 3; ++k) {
    const uint64_t source = 3ull * from + k, target = 3ull * to + k;
    CopyEntry(mesh.WedgeIndices, source, target);
    CopyEntry(mesh.WedgeTangents, source, target);
    CopyEntry(mesh.WedgeBinormals, source, target);
    CopyEntry(mesh.WedgeNormals, source, target);
    for (auto& channel : mesh.WedgeColors) CopyEntry(channel, source, target);
    for (auto& channel : mesh.WedgeTexCoords) CopyEntry(channel, source, target);
  }
  CopyEntry(mesh.FaceSmoothingGroups, from, to);
  CopyEntry(mesh.FaceMaterialIndices, from, to);
  CopyEntry(mesh.FaceSubMeshIndices, from, to);
}

// Cuts every array to `faceCount` faces; arrays already that short (empty optional ones) stay.
void ShrinkToFaces(MeshvaneMeshData& mesh, uint32_t faceCount) {
  const uint64_t wedgeCount = 3ull * faceCount;
  ShrinkTo(mesh.WedgeIndices, wedgeCount);
  ShrinkTo(mesh.WedgeTangents, wedgeCount);
  ShrinkTo(mesh.WedgeBinormals, wedgeCount);
  ShrinkTo(mesh.WedgeNormals, wedgeCount);
  for (auto& channel : mesh.WedgeColors) ShrinkTo(channel, wedgeCount);
  for (auto& channel : mesh.WedgeTexCoords) ShrinkTo(channel, wedgeCount);
  ShrinkTo(mesh.FaceSmoothingGroups, faceCount);
  ShrinkTo(mesh.FaceMaterialIndices, faceCount);
  ShrinkTo(mesh.FaceSubMeshIndices, faceCount);
}

}  // namespace

void MeshvaneMesh::RemoveFace(uint32_t faceIndex) {
  const uint32_t faceCount = GetFaceCount();
  if (!(faceIndex < faceCount)) RaiseFatalError(0, "faceIndex < faceCount");
  if (faceIndex != faceCount - 1) MoveFace(*this, faceCount - 1, faceIndex);
  ShrinkToFaces(*this, faceCount - 1);
}

void MeshvaneMesh::RemoveFaceSet(const IndexSet& faces) {
  if (!IsValidWithFlags(IsValidFlags::CheckAllButNaN)) {
    RaiseFatalError(0, "IsValidWithFlags(IsValidFlags::CheckAllButNaN)");
  }
  uint32_t faceCount = GetFaceCount();
  if (faces.Size() < faceCount / kFacesPerSortedRemoval) {
    std::vector<uint32_t> sorted;
    sorted.reserve(faces.Size());
    for (const uint32_t f : faces) sorted.push_back(f);
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = sorted.size(); i > 0; --i) {
      const uint32_t faceIndex = sorted[i - 1];
      if (!(faceIndex < faceCount)) RaiseFatalError(0, "faceIndex < faceCount");
      if (faceIndex != faceCount - 1) MoveFace(*this, faceCount - 1, faceIndex);
      --faceCount;
    }
  } else {
    // A large share of the faces: the same descending order from one flag per face, without a sort.
    std::vector<uint8_t> removed(faceCount, 0);
    for (const uint32_t f : faces) {
      if (!(f < faceCount)) RaiseFatalError(0, "faceIndex < faceCount");
      removed[f] = 1;
    }
    for (uint32_t faceIndex = faceCount; faceIndex-- > 0;) {
      if (!removed[faceIndex]) continue;
      if (faceIndex != faceCount - 1) MoveFace(*this, faceCount - 1, faceIndex);
      --faceCount;
    }
  }
  ShrinkToFaces(*this, faceCount);
}

void MeshvaneMesh::RemoveFaces(const uint32_t* faceIndices, uint32_t count) {
  IndexSet faces;
  faces.Reserve(count);
  for (uint32_t i = 0; i < count; ++i) faces.Insert(faceIndices[i]);
  RemoveFaceSet(faces);
}

bool MeshvaneMesh::FindDegenerateFaces(IndexSet& faces, float tolerance) const {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  const uint32_t faceCount = GetFaceCount();
  const uint32_t* wedges = WedgeIndices.data();
  const MeshvaneVector3<float>* positions = VertexPositions.data();
  for (uint32_t f = 0; f < faceCount; ++f) {
    const uint32_t a = wedges[3 * f], b = wedges[3 * f + 1], c = wedges[3 * f + 2];
    const bool degenerate = a == b || a == c || b == c || ArePositionsEqual(positions[a], positions[b], tolerance) ||
                            ArePositionsEqual(positions[a], positions[c], tolerance) ||
                            ArePositionsEqual(positions[b], positions[c], tolerance);
    if (degenerate) faces.Insert(f);
  }
  return true;
}

uint32_t MeshvaneMesh::RemoveDegenerateFaces(float tolerance) {
  IndexSet faces;
  if (!FindDegenerateFaces(faces, tolerance) || faces.Empty()) return 0;
  RemoveFaceSet(faces);
  return static_cast<uint32_t>(faces.Size());
}

}  // namespace Meshvane
