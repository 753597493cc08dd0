// Digests of results that must stay bit for bit as they are: baked pages, meshes (a surface, a
// layout, the faces a cull keeps) and distance fields. The identity tests pin them and the
// benchmarks print them from this one copy, so a change meant to keep results shows that it did.
// Each is 64-bit FNV-1a (core/Hash.h) over the result's bytes in a fixed order: equal digests,
// equal results. Array sizes go in as their eight bytes, so arrays of other lengths differ.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Meshvane.h"
#include "core/Hash.h"
#include "mesh/MeshvaneMesh.h"
#include "remesh/SparseDistanceField.h"

namespace resultdigest {

constexpr uint64_t kStart = Meshvane::kFnvOffsetBasis;

inline uint64_t AddBytes(uint64_t hash, const void* data, size_t size) { return Meshvane::HashBytes(data, size, hash); }

// The page's name, then its pixels as stored; a null page adds nothing.
inline uint64_t AddPage(uint64_t hash, const Meshvane::IMeshvaneTexturePage* page) {
  if (!page) return hash;
  if (const char* name = page->GetName()) hash = AddBytes(hash, name, std::strlen(name));
  return AddBytes(hash, page->GetData(), size_t(page->GetWidth()) * page->GetHeight() * page->GetBytesPerPixel());
}

// Every page of the material in its order.
inline uint64_t OfMaterial(const Meshvane::IMeshvaneMaterial* material) {
  uint64_t hash = kStart;
  for (uint32_t k = 0; material && k < material->GetTexturePageCount(); ++k)
    hash = AddPage(hash, material->GetTexturePageAtIndex(k));
  return hash;
}

template <class Array>
uint64_t AddArray(uint64_t hash, const Array& array) {
  const uint64_t size = array.size();
  hash = AddBytes(hash, &size, sizeof(size));
  return size ? AddBytes(hash, array.data(), size * sizeof(array[0])) : hash;
}

// Positions, corners, the wedge frames, texture channel 0, and the face materials and smoothing
// groups.
inline uint64_t OfMesh(const Meshvane::MeshvaneMesh& mesh) {
  uint64_t hash = kStart;
  hash = AddArray(hash, mesh.VertexPositions);
  hash = AddArray(hash, mesh.WedgeIndices);
  hash = AddArray(hash, mesh.WedgeNormals);
  hash = AddArray(hash, mesh.WedgeTangents);
  hash = AddArray(hash, mesh.WedgeBinormals);
  hash = AddArray(hash, mesh.WedgeTexCoords[0]);
  hash = AddArray(hash, mesh.FaceMaterialIndices);
  hash = AddArray(hash, mesh.FaceSmoothingGroups);
  return hash;
}

// The field's entries (key, then distance) in key order, whatever order its table keeps them in.
inline uint64_t OfField(const Meshvane::SparseDistanceField& field, size_t* entryCount = nullptr) {
  std::vector<std::pair<Meshvane::VoxelKey, float>> entries;
  entries.reserve(field._voxelDistances.Size());
  for (const auto& entry : field._voxelDistances) entries.emplace_back(entry.key, entry.value);
  std::sort(entries.begin(), entries.end());
  uint64_t hash = kStart;
  for (const auto& [key, value] : entries) {
    unsigned char bytes[12];
    std::memcpy(bytes, &key, 8);
    std::memcpy(bytes + 8, &value, 4);
    hash = AddBytes(hash, bytes, sizeof(bytes));
  }
  if (entryCount) *entryCount = entries.size();
  return hash;
}

}  // namespace resultdigest
