// Tangent-space generation by Morten Mikkelsen's method ("Simulation of Wrinkled Surfaces
// Revisited", 2008), the de-facto standard for baking and shading tangent-space normal maps.
//
// The generator sees the mesh only through MikkTSpaceGeometry, so it can run over the mesh class,
// a vertex buffer or a test fixture alike.
#pragma once

#include <cstdint>

#include "Meshvane.h"

namespace Meshvane {

// A triangle mesh as the tangent generator reads and writes it. Corners are addressed as
// (face, corner) with corner 0, 1 or 2.
class MikkTSpaceGeometry {
 public:
  virtual ~MikkTSpaceGeometry() = default;
  virtual uint32_t GetFaceCount() const = 0;
  virtual MeshvaneVector3<float> GetPosition(uint32_t face, uint32_t corner) const = 0;
  virtual MeshvaneVector3<float> GetNormal(uint32_t face, uint32_t corner) const = 0;
  virtual MeshvaneVector2<float> GetTexCoord(uint32_t face, uint32_t corner) const = 0;
  // Receives the unit tangent of a corner and its sign: +1 where the texture mapping preserves
  // the orientation of the surface, -1 where it mirrors it.
  virtual void SetTangent(uint32_t face, uint32_t corner, const MeshvaneVector3<float>& tangent, float sign) = 0;
};

// Computes a tangent and sign for every corner and hands each to SetTangent exactly once.
// Corners whose smoothing spaces differ by more than the angular threshold (degrees) keep separate
// tangents; 180 shares across every continuous mapping. Returns false, having written nothing,
// when the mesh has no faces or the working memory cannot be obtained.
bool GenerateMikkTSpaceTangents(MikkTSpaceGeometry& geometry, float angularThresholdDegrees);

}  // namespace Meshvane
