#include "bake/BakeContext.h"

#include <algorithm>

namespace Meshvane {

BakeContext::BakeContext(const IMeshvaneMesh* sourceMesh, IMeshvaneMesh* targetMesh, uint32_t width, uint32_t height)
    : Width(width), Height(height), SourceMesh(sourceMesh), TargetMesh(targetMesh) {
  TexelPositions.SetName("TexelPositions");
  TexelBarycentrics.SetName("TexelBarycentrics");
  TexelFaces.SetName("TexelFaces");
  TexelNormals.SetName("TexelNormals");
  // A page of no texels is a fatal error of Allocate; such a context simply has no pages.
  if (width == 0 || height == 0) return;
  _hasPages = TexelPositions.TryAllocate(width, height) && TexelBarycentrics.TryAllocate(width, height) &&
              TexelFaces.TryAllocate(width, height) && TexelNormals.TryAllocate(width, height);
  if (!_hasPages) return;
  MeshvaneVector3<float>* normals = TexelNormals.GetPixels();
  std::fill(normals, normals + TexelCount(),
            MeshvaneVector3<float>(kUncoveredTexelValue, kUncoveredTexelValue, kUncoveredTexelValue));
}

}  // namespace Meshvane
