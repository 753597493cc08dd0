// Meshes and contexts of the bake tests, built in code.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "TestMeshes.h"
#include "bake/BakeContext.h"
#include "bake/BakeOperation.h"
#include "material/RasterizeTriangle.h"

namespace baketest {

using Meshvane::BakeContext;
using Meshvane::MeshvaneMesh;
using Vec2 = Meshvane::MeshvaneVector2<float>;
using Vec3 = Meshvane::MeshvaneVector3<float>;
using Vec3d = Meshvane::MeshvaneVector3<double>;

// One triangle per entry: three texture coordinates, with positions and normals of its own.
struct TexturedTriangle {
  Vec2 uv[3];
  Vec3 position[3];
  Vec3 normal[3];
};

// A mesh of separate triangles (three vertices each) that passes IsValid, laid out in channel 0 as
// given, with MeshFormatType formatType.
inline MeshvaneMesh MakeTexturedMesh(const std::vector<TexturedTriangle>& triangles, int32_t formatType = 0) {
  std::vector<Vec3> positions;
  std::vector<uint32_t> indices;
  std::vector<Vec2> uvs;
  for (const TexturedTriangle& t : triangles) {
    for (int k = 0; k < 3; ++k) {
      indices.push_back(uint32_t(positions.size()));
      positions.push_back(t.position[k]);
      uvs.push_back(t.uv[k]);
    }
  }
  MeshvaneMesh mesh = meshtest::MakeMesh(positions, indices, uvs);
  for (size_t f = 0; f < triangles.size(); ++f)
    for (int k = 0; k < 3; ++k) mesh.WedgeNormals[3 * f + k] = triangles[f].normal[k];
  mesh.SetMeshFormatType(formatType);
  return mesh;
}

// A triangle laid out at the given texture coordinates whose positions are the coordinates lifted
// to z = height and whose normals all point along `normal`.
inline TexturedTriangle FlatTriangle(Vec2 a, Vec2 b, Vec2 c, float height = 0.0f, Vec3 normal = Vec3(0, 0, 1)) {
  return TexturedTriangle{{a, b, c},
                          {Vec3(a.x, a.y, height), Vec3(b.x, b.y, height), Vec3(c.x, c.y, height)},
                          {normal, normal, normal}};
}

// Rasterises the mesh (and cage) into a new context of the given size.
inline void Rasterize(BakeContext& context, MeshvaneMesh& target, const MeshvaneMesh* cage = nullptr,
                      bool useCageNormals = true, bool smooth = false) {
  context.TargetMesh = &target;
  context.CageMesh = cage;
  context.UseCageNormals = useCageNormals;
  context.SmoothTargetNormals = smooth;
  Meshvane::BakeOperation operation(nullptr);
  operation.RasterizeTargetFaces(context);
}

// A mesh of `count` separate, well-shaped triangles (no angle far below 30 degrees) laid out at
// random in [lo, hi]^2 of texture space, some of them overlapping, with random positions and
// random unit normals on their corners.
inline MeshvaneMesh RandomTexturedMesh(uint32_t count, uint32_t seed, float lo = 0.0f, float hi = 1.0f,
                                       int32_t formatType = 0) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> centre(0.05f, 0.95f), size(0.02f, 0.2f), unit(-1.0f, 1.0f);
  std::vector<TexturedTriangle> triangles(count);
  for (TexturedTriangle& t : triangles) {
    const float cu = lo + (hi - lo) * centre(random), cv = lo + (hi - lo) * centre(random), r = size(random) * (hi - lo);
    const float turn = 3.14159265f * unit(random);
    for (int k = 0; k < 3; ++k) {
      const float angle = turn + 2.0943951f * float(k) + 0.25f * unit(random);
      t.uv[k] = Vec2(cu + r * std::cos(angle), cv + r * std::sin(angle));
      t.position[k] = Vec3(unit(random), unit(random), unit(random)) * 10.0f;
      t.normal[k] = Vec3(unit(random), unit(random), unit(random));
      t.normal[k].Normalize();
    }
  }
  return MakeTexturedMesh(triangles, formatType);
}

// What RasterizeTriangle alone gives for one triangle in texel units: the weights of each covered
// texel, keyed by texel index.
inline std::map<uint64_t, Vec3> DirectCoverage(uint32_t width, uint32_t height, const Vec2 (&points)[3]) {
  std::map<uint64_t, Vec3> texels;
  Meshvane::RasterizeTriangle(
      {width, height}, points,
      [&](void*, uint32_t x, uint32_t y, const Vec3& weights, const Vec3&, const Vec3&, float) {
        texels[uint64_t(y) * width + x] = weights;
        return true;
      },
      nullptr);
  return texels;
}

inline bool Covered(const BakeContext& context, uint32_t x, uint32_t y) {
  return context.IsCovered(context.TexelIndex(x, y));
}
inline uint32_t FaceAt(const BakeContext& context, uint32_t x, uint32_t y) {
  return context.TexelFaces.GetPixels()[context.TexelIndex(x, y)][0];
}

}  // namespace baketest
