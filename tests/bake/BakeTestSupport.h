// Meshes and contexts of the bake tests, built in code.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "TestMeshes.h"
#include "bake/BakeContext.h"
#include "bake/BakeOperation.h"
#include "bake/BakeOutputPages.h"
#include "bake/SurfaceTexelEvaluation.h"
#include "material/MeshvaneMaterial.h"
#include "material/MeshvaneMaterialData.h"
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

// n x n quads over [0, size]^2 at height z, texture coordinates (x / size, y / size) in channel 0,
// normals +z (-z with the winding turned round), the default tangent frame, MeshFormatType 0 (v not
// flipped), so texel (x, y) of a W x H page lies at ((x + 0.5) / W, (y + 0.5) / H) x size.
inline MeshvaneMesh MakeUnitGrid(uint32_t n, float z = 0.0f, float size = 1.0f, bool facingDown = false) {
  std::vector<Vec3> positions;
  std::vector<Vec2> uvs;
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) positions.emplace_back(size * float(i) / float(n), size * float(j) / float(n), z);
  std::vector<uint32_t> indices = meshtest::GridWedgeIndices(n, n);
  if (facingDown)
    for (size_t w = 0; w < indices.size(); w += 3) std::swap(indices[w + 1], indices[w + 2]);
  for (uint32_t v : indices) uvs.emplace_back(positions[v].x / size, positions[v].y / size);
  MeshvaneMesh mesh = meshtest::MakeMesh(positions, indices, uvs);
  if (facingDown) mesh.WedgeNormals.assign(mesh.WedgeIndices.size(), Vec3(0, 0, -1));
  mesh.SetMeshFormatType(0);
  return mesh;
}

// Appends the faces of `other` to `mesh` (vertices renumbered, every per-wedge and per-face array
// both have carried over).
inline void AppendFaces(MeshvaneMesh& mesh, const MeshvaneMesh& other) {
  const uint32_t base = uint32_t(mesh.VertexPositions.size());
  mesh.VertexPositions.insert(mesh.VertexPositions.end(), other.VertexPositions.begin(), other.VertexPositions.end());
  for (uint32_t v : other.WedgeIndices) mesh.WedgeIndices.push_back(base + v);
  const auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  append(mesh.WedgeNormals, other.WedgeNormals);
  append(mesh.WedgeTangents, other.WedgeTangents);
  append(mesh.WedgeBinormals, other.WedgeBinormals);
  for (int c = 0; c < 8; ++c)
    if (!mesh.WedgeTexCoords[c].empty() || !other.WedgeTexCoords[c].empty()) append(mesh.WedgeTexCoords[c], other.WedgeTexCoords[c]);
  append(mesh.FaceMaterialIndices, other.FaceMaterialIndices);
  append(mesh.FaceSmoothingGroups, other.FaceSmoothingGroups);
  if (!mesh.FaceSubMeshIndices.empty() || !other.FaceSubMeshIndices.empty()) append(mesh.FaceSubMeshIndices, other.FaceSubMeshIndices);
}

// The surface pass of a bake run by hand on the calling thread, without padding, resizing or
// anything after it: the context (rasterised, no coverage growth), the pages of the settings, the
// source tree, and one tile over the whole page.
struct SurfaceBake {
  const MeshvaneMesh* source = nullptr;
  MeshvaneMesh* target = nullptr;
  Meshvane::BakeSettings settings;
  const Meshvane::MeshvaneMaterialData* materialData = nullptr;
  uint32_t size = 32;
  float retryFactor = 1.0f;
  uint32_t retryCount = 0;
  Meshvane::SubmeshFilterTable filter;

  std::unique_ptr<BakeContext> context;
  std::shared_ptr<Meshvane::MeshvaneMaterial> material;
  Meshvane::BakeOutputTexturePages pages;
  std::vector<Meshvane::TexturePage*> created;
  Meshvane::MaterialDataOutputPageList specifications;
  Meshvane::SurfaceTileResult result;

  void Run() {
    context = std::make_unique<BakeContext>(source, target, size, size);
    context->SourceTexCoordIndex = settings.OutputSettings.SourceTexCoordIndex;
    context->MissRetryLengthFactor = retryFactor;
    context->MissRetryCount = retryCount;
    context->SubmeshFilter = filter;
    context->TargetMesh = target;
    Meshvane::BakeOperation(nullptr).RasterizeTargetFaces(*context);
    material = std::make_shared<Meshvane::MeshvaneMaterial>();
    material->SetName("Bake");
    const Meshvane::BakeOutputPageRequest request{&settings.OutputSettings, source, materialData, size, size, 0};
    ASSERT_TRUE(Meshvane::CreateBakeOutputPages(request, *material, pages, created, specifications));
    source->CalculateBoundingSphere(context->SourceBoundsCenter, context->SourceBoundsRadius);
    context->SourceQuery = std::make_shared<Meshvane::TriangleRayTree>();
    context->SourceQuery->Build(*source);
    Meshvane::BuildSubmeshFaceGroups(*context->SourceQuery, *source, filter);
    const Meshvane::SurfaceTexelPass pass(*context, settings, materialData, pages, specifications);
    pass.BakeSurfaceTile(0, size, 0, size, result);
    pages.DisplacementMin = result.DisplacementMin;
    pages.DisplacementMax = result.DisplacementMax;
  }

  uint64_t Texel(uint32_t x, uint32_t y) const { return uint64_t(y) * size + x; }
  bool Missed(uint32_t x, uint32_t y) const {
    for (const auto& t : result.MissedTexels)
      if (t.first == x && t.second == y) return true;
    return false;
  }
};

// The typed page of a material by name (null when absent or of another format).
template <class Page>
Page* PageNamed(Meshvane::IMeshvaneMaterial* material, const char* name) {
  return material ? dynamic_cast<Page*>(material->GetTexturePage(name)) : nullptr;
}

}  // namespace baketest
