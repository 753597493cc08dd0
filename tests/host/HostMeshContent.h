// Every array and property of a mesh, read through the public header, so that a host test can
// show that an operation left a mesh exactly as it was or wrote only what it should.
#pragma once

#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace hosttest {

// A null pointer gives an empty vector whatever the count says, so an absent array and an empty
// one compare as equal.
template <class T>
std::vector<T> Copy(const T* data, uint64_t count) {
  return data ? std::vector<T>(data, data + count) : std::vector<T>();
}

// A value snapshot of a mesh: Content fills it from one, Fill writes it into one, and == compares
// two. It owns its data, so it stays usable after the mesh is resized or released.
struct MeshContent {
  std::vector<Meshvane::MeshvaneVector3<float>> positions, normals, tangents, binormals;
  std::vector<uint32_t> corners, smoothingGroups, subMeshes;
  // The outer index is the channel number. Content stores an entry for unused channels too, so the
  // numbers stay aligned.
  std::vector<std::vector<Meshvane::MeshvaneVector2<float>>> sets;
  std::vector<std::vector<Meshvane::MeshvaneColorRGBA<float>>> colors;
  std::vector<int32_t> materials;
  int32_t windingOrder = 0, formatType = 0;

  // Equal values (a NaN is never equal, so compare meshes without NaNs).
  bool operator==(const MeshContent& o) const {
    return positions == o.positions && normals == o.normals && tangents == o.tangents && binormals == o.binormals &&
           corners == o.corners && smoothingGroups == o.smoothingGroups && subMeshes == o.subMeshes &&
           sets == o.sets && colors == o.colors && materials == o.materials && windingOrder == o.windingOrder &&
           formatType == o.formatType;
  }
};

inline MeshContent Content(const Meshvane::IMeshvaneMesh* mesh) {
  MeshContent c;
  // Each getter overwrites this shared count. The pointer is fetched in a statement of its own
  // because the evaluation order of function arguments is unspecified, and Copy could otherwise
  // receive the count of the previous array.
  uint64_t count = 0;
  auto p = mesh->GetVertexPositions(&count);
  c.positions = Copy(p, count);
  auto n = mesh->GetWedgeNormals(&count);
  c.normals = Copy(n, count);
  auto t = mesh->GetWedgeTangents(&count);
  c.tangents = Copy(t, count);
  auto b = mesh->GetWedgeBinormals(&count);
  c.binormals = Copy(b, count);
  auto w = mesh->GetWedgeIndices(&count);
  c.corners = Copy(w, count);
  for (uint32_t s = 0; s < MESHVANE_MAX_MESH_TEXCOORDS; ++s) {
    auto set = mesh->GetWedgeTexCoords(s, &count);
    c.sets.push_back(Copy(set, count));
  }
  for (uint32_t s = 0; s < MESHVANE_MAX_MESH_COLORS; ++s) {
    auto set = mesh->GetWedgeColors(s, &count);
    c.colors.push_back(Copy(set, count));
  }
  auto m = mesh->GetFaceMaterialIndices(&count);
  c.materials = Copy(m, count);
  auto g = mesh->GetFaceSmoothingGroups(&count);
  c.smoothingGroups = Copy(g, count);
  auto sub = mesh->GetFaceSubMeshIndices(&count);
  c.subMeshes = Copy(sub, count);
  c.windingOrder = mesh->GetFrontFaceWindingOrder();
  c.formatType = mesh->GetMeshFormatType();
  return c;
}

// Gives the mesh exactly the content's arrays and properties.
inline void Fill(Meshvane::IMeshvaneMesh* mesh, const MeshContent& c) {
  // Writes as many elements as the snapshot holds, so the target must already have that length.
  // With no values the pointer is not touched and may be null.
  auto put = [](auto* target, const auto& values) {
    for (size_t i = 0; i < values.size(); ++i) target[i] = values[i];
  };
  // Each array is resized before its pointer is fetched, since a resize may move the storage. An
  // empty vector resizes the array to 0, which drops what the mesh held before.
  mesh->ResizeVertexPositions(c.positions.size());
  put(mesh->GetVertexPositions(), c.positions);
  mesh->ResizeWedgeIndices(c.corners.size());
  put(mesh->GetWedgeIndices(), c.corners);
  mesh->ResizeWedgeNormals(c.normals.size());
  put(mesh->GetWedgeNormals(), c.normals);
  mesh->ResizeWedgeTangents(c.tangents.size());
  put(mesh->GetWedgeTangents(), c.tangents);
  mesh->ResizeWedgeBinormals(c.binormals.size());
  put(mesh->GetWedgeBinormals(), c.binormals);
  // Covers the channels present in the snapshot; a hand-built one with fewer entries leaves the
  // mesh's higher channels as they are.
  for (uint32_t s = 0; s < c.sets.size(); ++s) {
    mesh->ResizeWedgeTexCoords(s, c.sets[s].size());
    put(mesh->GetWedgeTexCoords(s), c.sets[s]);
  }
  for (uint32_t s = 0; s < c.colors.size(); ++s) {
    mesh->ResizeWedgeColors(s, c.colors[s].size());
    put(mesh->GetWedgeColors(s), c.colors[s]);
  }
  mesh->ResizeFaceMaterialIndices(c.materials.size());
  put(mesh->GetFaceMaterialIndices(), c.materials);
  mesh->ResizeFaceSmoothingGroups(c.smoothingGroups.size());
  put(mesh->GetFaceSmoothingGroups(), c.smoothingGroups);
  mesh->ResizeFaceSubMeshIndices(c.subMeshes.size());
  put(mesh->GetFaceSubMeshIndices(), c.subMeshes);
  mesh->SetFrontFaceWindingOrder(c.windingOrder);
  mesh->SetMeshFormatType(c.formatType);
}

}  // namespace hosttest
