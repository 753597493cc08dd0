// The working set of one bake at one resolution: the meshes, copies of the settings the texel
// workers read, the source's bounds and ray tree, and four scratch pages with one entry per texel
// of the target's texture space.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "Meshvane.h"
#include "bake/SubmeshFilterTable.h"
#include "material/TypedTexturePage.h"
#include "meshops/TriangleRayTree.h"

namespace Meshvane {

// The x component of the normal of a texel no target triangle covers (the lowest finite float).
constexpr float kUncoveredTexelValue = std::numeric_limits<float>::lowest();

// The effective length of a bake ray: `length` when it is greater than 0, else lengthScale times
// the diameter of the source's bounding sphere (2 x boundsRadius).
inline float ResolveRayLength(float length, float lengthScale, float boundsRadius) {
  return length > 0.0f ? length : boundsRadius * 2.0f * lengthScale;
}

class BakeContext {
 public:
  // Allocates the four scratch pages at width x height: positions, barycentrics and faces zero,
  // every component of every normal kUncoveredTexelValue. When they cannot be had, an error line
  // and HasPages() is false.
  BakeContext(const IMeshvaneMesh* sourceMesh, IMeshvaneMesh* targetMesh, uint32_t width, uint32_t height);
  BakeContext(const BakeContext&) = delete;
  BakeContext& operator=(const BakeContext&) = delete;

  bool HasPages() const { return _hasPages; }

  uint64_t TexelCount() const { return uint64_t(Width) * Height; }
  uint64_t TexelIndex(uint32_t x, uint32_t y) const { return uint64_t(y) * Width + x; }
  bool IsCovered(uint64_t texel) const { return TexelNormals.GetPixels()[texel].x != kUncoveredTexelValue; }

  uint32_t Width;
  uint32_t Height;
  const IMeshvaneMesh* SourceMesh;
  IMeshvaneMesh* TargetMesh;
  bool SmoothTargetNormals = false;
  const IMeshvaneMesh* CageMesh = nullptr;
  bool UseCageNormals = true;
  uint32_t SourceTexCoordIndex = 0;
  std::string VertexColorPageNames[4];
  MeshvaneVector3<float> SourceBoundsCenter = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  // Every ray length given as a scale is scale x 2 x this radius; -1 until the bounds are known.
  float SourceBoundsRadius = -1.0f;
  float MissRetryLengthFactor = 1.0f;
  uint32_t MissRetryCount = 0;
  SubmeshFilterTable SubmeshFilter;
  std::shared_ptr<TriangleRayTree> SourceQuery;

  // Texel (x, y) is pixel y * Width + x of each page.
  // The ray origin of each texel.
  TexturePageFloat32Vector3 TexelPositions{TexturePageType::Color};
  // The texel's weights for the corners of its target face, in wedge order.
  TexturePageFloat32Vector3 TexelBarycentrics{TexturePageType::Color};
  // The target face of each texel.
  TexturePageUInt32R TexelFaces{TexturePageType::Color};
  // The ray direction of each texel; covered exactly when its x is not kUncoveredTexelValue.
  TexturePageFloat32Vector3 TexelNormals{TexturePageType::Color};

 private:
  bool _hasPages = false;
};

}  // namespace Meshvane
