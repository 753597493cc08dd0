// Scenes and measures for the mesh merge tests: textured meshes on materials with smooth pages made
// here, and the comparison of a merged page with its sources at random surface points.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "UvLayoutChecks.h"
#include "material/MeshvaneMaterialData.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/SampleShape.h"
#include "scene/MeshMergeOperation.h"

namespace mergetest {

using Meshvane::MeshvaneMaterial;
using Meshvane::MeshvaneMaterialData;
using Meshvane::MeshvaneMesh;
using Meshvane::TexturePage;
using Vec2 = Meshvane::MeshvaneVector2<float>;
using Vec3 = Meshvane::MeshvaneVector3<float>;
using Color = Meshvane::MeshvaneColorRGBA<float>;

constexpr float kPi = 3.14159265f;

// Smooth content, different for every pattern: gradients and waves of at most two periods.
inline Color PatternColor(int pattern, float u, float v) {
  switch (pattern % 3) {
    case 0: return Color(u, v, 0.5f + 0.4f * std::sin(2.0f * kPi * (u + v)), 1.0f);
    case 1: return Color(0.5f + 0.4f * std::cos(2.0f * kPi * u), 0.2f + 0.6f * u * v, 1.0f - 0.8f * v, 1.0f);
    default: return Color(0.5f + 0.45f * std::sin(2.0f * kPi * v) * std::cos(kPi * u), v, 0.2f + 0.6f * u, 1.0f);
  }
}

// Fills every texel with fn(u, v) at the coordinate that samples it exactly (texel i at
// u = i / (width - 1); rows counted from v = 1 down when flipV).
template <class Fn>
void FillPage(TexturePage& page, bool flipV, Fn fn) {
  const uint32_t w = page.GetWidth(), h = page.GetHeight();
  for (uint32_t y = 0; y < h; ++y) {
    const float t = float(y) / float(h - 1);
    const float v = flipV ? 1.0f - t : t;
    for (uint32_t x = 0; x < w; ++x) page.SetPixel(x, y, fn(float(x) / float(w - 1), v));
  }
}

inline TexturePage* AddPatternPage(MeshvaneMaterial& material, const char* name, uint32_t width, uint32_t height,
                                   int pattern, bool flipV) {
  TexturePage* page = material.AddTexturePage(name, Meshvane::TexturePageType::Color,
                                              Meshvane::TexturePageComponentType::UInt8,
                                              Meshvane::TexturePagePixelType::RGBA);
  page->Allocate(width, height);
  FillPage(*page, flipV, [pattern](float u, float v) { return PatternColor(pattern, u, v); });
  return page;
}

inline void SetMaterial(MeshvaneMesh& mesh, int32_t id) {
  mesh.FaceMaterialIndices.assign(mesh.GetFaceCount(), id);
}

inline void Translate(MeshvaneMesh& mesh, const Vec3& offset) {
  for (Vec3& p : mesh.VertexPositions) p += offset;
}

// n x n quads over [0, size]^2 at z = 0 with coordinates (x, y) / size * uvScale.
inline MeshvaneMesh MakeTexturedGrid(uint32_t n, float size, float uvScale = 1.0f) {
  MeshvaneMesh mesh;
  generated::FillGrid(&mesh, n, size);
  for (uint32_t w = 0; w < mesh.GetWedgeCount(); ++w) {
    const Vec3& p = mesh.VertexPositions[mesh.WedgeIndices[w]];
    mesh.WedgeTexCoords[0][w] = Vec2(p.x / size * uvScale, p.y / size * uvScale);
  }
  return mesh;
}

inline MeshvaneMesh MakeSampleMesh() {
  MeshvaneMesh mesh;
  Meshvane::FillWithSampleShape(mesh);
  return mesh;
}

// A closed box of six sides, each its own shell with coordinates over [0, 1]^2, faces outward.
inline MeshvaneMesh MakeBox(const Vec3& centre, float half) {
  MeshvaneMesh mesh;
  const Vec3 axes[3] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
  for (int axis = 0; axis < 3; ++axis) {
    for (float side : {-1.0f, 1.0f}) {
      const Vec3 n = axes[axis] * side;
      const Vec3 u = axes[(axis + 1) % 3] * side;
      const Vec3 v = n.Cross(u);
      const uint32_t base = mesh.GetVertexCount();
      const Vec2 uv[4] = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)};
      for (int k = 0; k < 4; ++k) {
        const float su = uv[k].x * 2.0f - 1.0f, sv = uv[k].y * 2.0f - 1.0f;
        mesh.VertexPositions.push_back(centre + (n + u * su + v * sv) * half);
      }
      for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
        mesh.WedgeIndices.push_back(base + k);
        mesh.WedgeTexCoords[0].push_back(uv[k]);
        mesh.WedgeNormals.push_back(n);
        mesh.WedgeTangents.push_back(u);
        mesh.WedgeBinormals.push_back(v);
      }
    }
  }
  mesh.FaceMaterialIndices.assign(mesh.GetFaceCount(), 0);
  mesh.FaceSmoothingGroups.assign(mesh.GetFaceCount(), 0u);
  return mesh;
}

// Bilinear sample of a page in the library's own convention, the reference of the comparisons.
inline Color Sample(const TexturePage& page, const Vec2& uv, bool flipV) { return page.SampleBilinear(uv, flipV); }

inline double Orient(const Vec2& a, const Vec2& b, const Vec2& p) {
  return double(b.x - a.x) * (p.y - a.y) - double(b.y - a.y) * (p.x - a.x);
}

// The edges of a mesh's shells in a layout (one coordinate per wedge): the face edges that no other
// face shares with the same two vertices and the same two coordinates.
struct BorderEdge {
  Vec2 a, b;
  uint32_t face;
};

inline std::vector<BorderEdge> ShellBorderEdges(const MeshvaneMesh& mesh, const std::vector<Vec2>& uv) {
  std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<uint32_t, uint32_t>>> edges;  // vertices -> wedges
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t a = 3 * f + k, b = 3 * f + (k + 1) % 3;
      const uint32_t va = mesh.WedgeIndices[a], vb = mesh.WedgeIndices[b];
      edges[{std::min(va, vb), std::max(va, vb)}].push_back(va < vb ? std::make_pair(a, b) : std::make_pair(b, a));
    }
  }
  std::vector<BorderEdge> border;
  for (const auto& [vertices, wedges] : edges) {
    for (size_t i = 0; i < wedges.size(); ++i) {
      bool shared = false;
      for (size_t j = 0; j < wedges.size() && !shared; ++j) {
        shared = j != i && uv[wedges[i].first] == uv[wedges[j].first] && uv[wedges[i].second] == uv[wedges[j].second];
      }
      if (!shared) border.push_back(BorderEdge{uv[wedges[i].first], uv[wedges[i].second], wedges[i].first / 3});
    }
  }
  return border;
}

// Distance in pixels of a width x height page from a coordinate to an edge.
inline double TexelDistance(const Vec2& p, const BorderEdge& edge, float width, float height) {
  auto pixel = [&](const Vec2& t) { return uvcheck::detail::Point{double(t.x) * width, double(t.y) * height}; };
  return uvcheck::detail::PointSegmentDistance(pixel(p), pixel(edge.a), pixel(edge.b));
}

struct ContentError {
  double mean = 0.0;
  double max = 0.0;
  uint32_t samples = 0;
};

// The merged page sampled at the merged coordinates against each face's source page sampled at
// its source coordinates, both bilinear, at random surface points (chosen by merged texture area)
// at least `margin` texels from any shell border, of the merged layout on the merged page and of
// the source layout on the source page. The error is per colour channel.
inline ContentError CompareWithSources(const MeshvaneMesh& merged, uint32_t layoutChannel, const TexturePage& page,
                                       const std::vector<Vec2>& sourceTexCoords, const MeshvaneMaterialData& materials,
                                       const std::vector<int32_t>& faceMaterials, const char* pageName, bool flipV,
                                       uint32_t sampleCount, double margin = 2.0) {
  const float width = float(page.GetWidth()), height = float(page.GetHeight());
  const std::vector<Vec2>& layout = merged.WedgeTexCoords[layoutChannel];
  const std::vector<BorderEdge> mergedBorder = ShellBorderEdges(merged, layout);
  const std::vector<BorderEdge> sourceBorder = ShellBorderEdges(merged, sourceTexCoords);
  std::vector<double> cumulative(merged.GetFaceCount());
  double total = 0.0;
  for (uint32_t f = 0; f < merged.GetFaceCount(); ++f) {
    total += std::fabs(Orient(layout[3 * f], layout[3 * f + 1], layout[3 * f + 2]));
    cumulative[f] = total;
  }
  std::mt19937 random(47);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ContentError error;
  double sum = 0.0;
  for (uint32_t attempt = 0; attempt < 50 * sampleCount && error.samples < sampleCount; ++attempt) {
    const uint32_t f = uint32_t(std::lower_bound(cumulative.begin(), cumulative.end(), unit(random) * total) -
                                cumulative.begin());
    double r1 = unit(random), r2 = unit(random);
    if (r1 + r2 > 1.0) r1 = 1.0 - r1, r2 = 1.0 - r2;
    const float b[3] = {float(1.0 - r1 - r2), float(r1), float(r2)};
    Vec2 at(0, 0), source(0, 0);
    for (int k = 0; k < 3; ++k) {
      at = at + layout[3 * f + k] * b[k];
      source = source + sourceTexCoords[3 * f + k] * b[k];
    }
    const TexturePage* sourcePage = materials.GetMaterialWithID(faceMaterials[f])->GetTexturePage(pageName);
    const float sourceWidth = float(sourcePage->GetWidth()), sourceHeight = float(sourcePage->GetHeight());
    bool nearBorder = false;
    for (const BorderEdge& edge : mergedBorder) {
      if (TexelDistance(at, edge, width, height) < margin) {
        nearBorder = true;
        break;
      }
    }
    for (size_t i = 0; i < sourceBorder.size() && !nearBorder; ++i) {
      nearBorder = faceMaterials[sourceBorder[i].face] == faceMaterials[f] &&
                   TexelDistance(source, sourceBorder[i], sourceWidth, sourceHeight) < margin;
    }
    if (nearBorder) continue;
    const Color expected = Sample(*sourcePage, source, flipV);
    const Color actual = Sample(page, at, flipV);
    for (const double d : {std::fabs(double(actual.r) - expected.r), std::fabs(double(actual.g) - expected.g),
                           std::fabs(double(actual.b) - expected.b)}) {
      sum += d;
      error.max = std::max(error.max, d);
    }
    ++error.samples;
  }
  error.mean = error.samples ? sum / (3.0 * error.samples) : 0.0;
  return error;
}

// Every array and property of two meshes equal, value by value.
inline bool SameMesh(const MeshvaneMesh& a, const MeshvaneMesh& b) {
  bool same = a.VertexPositions == b.VertexPositions && a.VertexOptimizerWeights == b.VertexOptimizerWeights &&
              a.WedgeIndices == b.WedgeIndices && a.WedgeNormals == b.WedgeNormals &&
              a.WedgeTangents == b.WedgeTangents && a.WedgeBinormals == b.WedgeBinormals &&
              a.FaceMaterialIndices == b.FaceMaterialIndices && a.FaceSmoothingGroups == b.FaceSmoothingGroups &&
              a.FaceSubMeshIndices == b.FaceSubMeshIndices && a.MeshFormatType == b.MeshFormatType &&
              a.FrontFaceWindingOrder == b.FrontFaceWindingOrder;
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) same = same && a.WedgeTexCoords[c] == b.WedgeTexCoords[c];
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) same = same && a.WedgeColors[c] == b.WedgeColors[c];
  return same;
}

// Every page of two materials with the same names, sizes and bytes.
inline bool SamePages(const Meshvane::IMeshvaneMaterial* a, const Meshvane::IMeshvaneMaterial* b) {
  if (a == nullptr || b == nullptr || a->GetTexturePageCount() != b->GetTexturePageCount()) return false;
  for (uint32_t i = 0; i < a->GetTexturePageCount(); ++i) {
    const Meshvane::IMeshvaneTexturePage* p = a->GetTexturePageAtIndex(i);
    const Meshvane::IMeshvaneTexturePage* q = b->GetTexturePageAtIndex(i);
    uint64_t pBytes = 0, qBytes = 0;
    const void* pData = p->GetData(&pBytes);
    const void* qData = q->GetData(&qBytes);
    if (std::string(p->GetName()) != q->GetName() || p->GetWidth() != q->GetWidth() ||
        p->GetHeight() != q->GetHeight() || pBytes != qBytes || std::memcmp(pData, qData, pBytes) != 0) {
      return false;
    }
  }
  return true;
}

// A material holding copies of every page of another (pages of a merge material go with the next
// successful Execute).
inline std::shared_ptr<MeshvaneMaterial> CopyPages(const Meshvane::IMeshvaneMaterial& material) {
  auto copy = std::make_shared<MeshvaneMaterial>();
  for (uint32_t i = 0; i < material.GetTexturePageCount(); ++i) {
    const TexturePage* page = static_cast<const TexturePage*>(material.GetTexturePageAtIndex(i));
    TexturePage* target = copy->AddTexturePage(page->GetName(), page->GetType(), page->GetComponentType(),
                                               page->GetPixelType());
    target->Allocate(page->GetWidth(), page->GetHeight());
    target->CopyFrom(page);
  }
  return copy;
}

}  // namespace mergetest
