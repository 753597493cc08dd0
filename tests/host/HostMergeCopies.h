// A mesh merge through the public header of two copies of one mesh: the first on material 0, the
// second moved along x and on material 1, into pages of one size with a colour page.
#pragma once

#include <cstdint>

#include "Meshvane.h"

namespace hosttest {

// Adds `mesh` as it is, then moves it by `shift` along x, puts every face on material 1 and adds
// it again (the host's mesh keeps those changes); true when the merge succeeds.
inline bool MergeTwoCopies(Meshvane::IMeshvane* sdk, Meshvane::IMeshvaneMesh* mesh, float shift, uint32_t pageSide,
                           const Meshvane::MeshMergeSettings& settings, Meshvane::IMeshvaneMesh* output) {
  using namespace Meshvane;
  IMeshvaneMaterialData* data = sdk->AllocMaterialData();
  data->AddMaterial("A", 0);
  data->AddMaterial("B", 1);
  data->SetDefaultTexturePageSize(pageSide, pageSide);
  data->SetOutputTexturePageSpecification("Color", TexturePageType::Color, TexturePageComponentType::UInt8,
                                          TexturePagePixelType::RGBA);
  IMeshMergeOperation2* merge = sdk->AllocMeshMergeOperation();
  merge->AddMesh(mesh);
  uint64_t vertexCount = 0, wedgeCount = 0;
  MeshvaneVector3<float>* positions = mesh->GetVertexPositions(&vertexCount);
  mesh->GetWedgeIndices(&wedgeCount);
  for (uint64_t v = 0; v < vertexCount; ++v) positions[v].x += shift;
  int32_t* materials = mesh->GetFaceMaterialIndices();
  for (uint64_t f = 0; f < wedgeCount / 3; ++f) materials[f] = 1;
  merge->AddMesh(mesh);
  merge->SetMaterialData(data);
  const bool success = merge->Execute(output, settings).Success;
  sdk->DeallocMeshMergeOperation(merge);
  sdk->DeallocMaterialData(data);
  return success;
}

}  // namespace hosttest
