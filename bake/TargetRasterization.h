// The per-texel record and callback of the target rasterisation (BakeOperation::RasterizeTargetFaces).
#pragma once

#include <cstdint>

#include "Meshvane.h"
#include "bake/BakeContext.h"

namespace Meshvane {

// What RasterizeTargetFaces hands the rasterizer with each triangle.
struct TargetTexelRecord {
  BakeContext* context = nullptr;
  // The mesh being rasterised (the target, or the cage) and its arrays.
  const MeshvaneVector3<float>* positions = nullptr;
  const uint32_t* wedgeIndices = nullptr;
  const MeshvaneVector3<float>* wedgeNormals = nullptr;
  uint32_t face = 0;
  // The cage pass moves the ray origins of covered texels and, with cageNormals, their directions.
  bool cagePass = false;
  bool cageNormals = true;
  // The rows this record writes; texels of other rows are left to other records.
  uint32_t rowBegin = 0;
  uint32_t rowEnd = 0xffffffffu;
};

// Writes one texel of the face the record names, with the weights of its corners in wedge order:
//   position = the weighted corner positions, in double precision, stored as float;
//   target pass only: face and weights;
//   target pass, and cage pass with cageNormals: the weighted corner normals in float, normalised
//   (a zero sum stays zero).
// In the cage pass a texel that is not covered is left alone: the cage never adds coverage.
// Always true.
bool WriteTargetTexel(TargetTexelRecord& record, uint32_t x, uint32_t y, const MeshvaneVector3<float>& weights);

namespace TargetRasterizationTesting {
// Makes RasterizeTargetFaces throw right after it has recalculated the target's normals, so tests
// can see them put back on an exceptional way out.
void SetFaultAfterNormalSmoothing(bool fault);
}  // namespace TargetRasterizationTesting

}  // namespace Meshvane
