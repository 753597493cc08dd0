// Shells, opacity pages and coverage checks for the sub-shell cutout tests.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "material/TexturePage.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace cutouttest {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

// The quad's own mapping from texture to position: a 2 x 1.5 rectangle standing in the XZ plane at
// y = 0.3, u along +X and v along -Z.
inline Vec3 QuadPoint(const Vec2& t) { return Vec3(-1.0f + 2.0f * t.x, 0.3f, 0.75f - 1.5f * t.y); }

// The unit texture square as two counter-clockwise triangles over QuadPoint, with wedge normals
// and one material; texture rectangle [u0, u1] x [v0, v1] when given.
inline MeshvaneMesh QuadShell(int32_t meshFormatType, Vec2 low = Vec2(0, 0), Vec2 high = Vec2(1, 1)) {
  MeshvaneMesh mesh;
  mesh.SetMeshFormatType(meshFormatType);
  mesh.SetFrontFaceWindingOrder(1);
  const Vec2 corners[4] = {low, Vec2(high.x, low.y), high, Vec2(low.x, high.y)};
  for (const Vec2& c : corners) mesh.VertexPositions.push_back(QuadPoint(c));
  const uint32_t faces[6] = {0, 1, 2, 0, 2, 3};
  for (uint32_t w : faces) {
    mesh.WedgeIndices.push_back(w);
    mesh.WedgeTexCoords[0].push_back(corners[w]);
    mesh.WedgeNormals.push_back(Vec3(0, 1, 0));
    mesh.WedgeTangents.push_back(Vec3(1, 0, 0));
    mesh.WedgeBinormals.push_back(Vec3(0, 0, -1));
  }
  mesh.FaceMaterialIndices.assign(2, 0);
  mesh.FaceSmoothingGroups.assign(2, 0);
  return mesh;
}

// A W x H UInt8 RGBA opacity page whose texel is opaque white where inside(u, v) holds at its
// centre, for a mesh of the given MeshFormatType (row 0 at v = 1 for type 1, at v = 0 for type 0).
inline std::shared_ptr<TexturePage> OpacityPage(uint32_t width, uint32_t height, int32_t meshFormatType,
                                                const std::function<bool(float, float)>& inside) {
  std::shared_ptr<TexturePage> page =
      CreateTexturePage(TexturePageType::Opacity, TexturePageComponentType::UInt8, TexturePagePixelType::RGBA);
  page->Allocate(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    const float v = (float(y) + 0.5f) / float(height);
    for (uint32_t x = 0; x < width; ++x) {
      const float u = (float(x) + 0.5f) / float(width);
      if (inside(u, meshFormatType == 1 ? 1.0f - v : v)) page->SetPixel(x, y, MeshvaneColorRGBA<float>(1, 1, 1, 1));
    }
  }
  return page;
}

inline double TriangleArea(const Vec2& a, const Vec2& b, const Vec2& c) {
  return 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y));
}

// Signed texture area of every face of the mesh, summed.
inline double TexCoordArea(const MeshvaneMesh& mesh) {
  double area = 0.0;
  const auto& t = mesh.WedgeTexCoords[0];
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) area += TriangleArea(t[3 * f], t[3 * f + 1], t[3 * f + 2]);
  return area;
}

// True when q lies in a texture triangle of the mesh (closed, either winding).
inline bool CoversTexCoord(const MeshvaneMesh& mesh, const Vec2& q) {
  const auto& t = mesh.WedgeTexCoords[0];
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const double a = TriangleArea(q, t[3 * f + 1], t[3 * f + 2]);
    const double b = TriangleArea(t[3 * f], q, t[3 * f + 2]);
    const double c = TriangleArea(t[3 * f], t[3 * f + 1], q);
    if ((a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0)) return true;
  }
  return false;
}

}  // namespace cutouttest
}  // namespace Meshvane
