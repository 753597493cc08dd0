#include "bake/CoverageGrowth.h"

#include <algorithm>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "material/Dilation.h"
#include "material/TypedTexturePage.h"

namespace Meshvane {

namespace {

using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

Vec3d Widen(const Vec3f& v) { return Vec3d(v.x, v.y, v.z); }
Vec3f Narrow(const Vec3d& v) { return Vec3f(float(v.x), float(v.y), float(v.z)); }

// What a texel of a ring takes from its neighbours.
struct GrownTexel {
  Vec3f position;
  Vec3f barycentric;
  Vec3f normal;
  uint32_t face;
};

// The sums over the covered neighbours of one face.
struct FaceSums {
  Vec3d position;
  Vec3d barycentric;
  Vec3d normal;
  uint32_t count;
  uint32_t face;
};

// Neighbours covered before the ring (their bits in `covered`), rows y - 1, y, y + 1 and within a
// row columns x - 1, x, x + 1. The face with the most of them wins; a face replaces the leader
// only with a strictly higher count, so of equal counts the first to reach it stays. The winner's
// sums are taken in double in that order and divided by its count, then rounded once to float;
// the normal is not renormalised.
GrownTexel GrowTexel(const BakeContext& context, const TexelMask& covered, uint32_t x, uint32_t y) {
  const Vec3f* positions = context.TexelPositions.GetPixels();
  const Vec3f* barycentrics = context.TexelBarycentrics.GetPixels();
  const Vec3f* normals = context.TexelNormals.GetPixels();
  const auto* faces = context.TexelFaces.GetPixels();
  FaceSums sums[8];
  uint32_t faceCount = 0;
  uint32_t leader = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    const int64_t ny = int64_t(y) + dy;
    if (ny < 0 || ny >= int64_t(context.Height)) continue;
    for (int dx = -1; dx <= 1; ++dx) {
      const int64_t nx = int64_t(x) + dx;
      if ((dx == 0 && dy == 0) || nx < 0 || nx >= int64_t(context.Width)) continue;
      const uint64_t texel = context.TexelIndex(uint32_t(nx), uint32_t(ny));
      if (!covered.Test(texel)) continue;
      const uint32_t face = faces[texel][0];
      uint32_t slot = 0;
      while (slot < faceCount && sums[slot].face != face) ++slot;
      if (slot == faceCount) {
        sums[faceCount++] = FaceSums{Vec3d(0, 0, 0), Vec3d(0, 0, 0), Vec3d(0, 0, 0), 0, face};
      }
      FaceSums& s = sums[slot];
      s.position += Widen(positions[texel]);
      s.barycentric += Widen(barycentrics[texel]);
      s.normal += Widen(normals[texel]);
      ++s.count;
      if (s.count > sums[leader].count) leader = slot;
    }
  }
  const FaceSums& s = sums[leader];
  const double count = s.count;
  return GrownTexel{Narrow(s.position / count), Narrow(s.barycentric / count), Narrow(s.normal / count), s.face};
}

bool HasCoveredNeighbour(const BakeContext& context, const TexelMask& covered, uint32_t x, uint32_t y) {
  const uint32_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(x + 1, context.Width - 1);
  const uint32_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(y + 1, context.Height - 1);
  for (uint32_t ny = y0; ny <= y1; ++ny)
    for (uint32_t nx = x0; nx <= x1; ++nx)
      if (covered.Test(context.TexelIndex(nx, ny))) return true;
  return false;
}

// Appends every texel next to (x, y) that is neither covered nor queued, and queues it.
void QueueUncoveredNeighbours(const BakeContext& context, const TexelMask& covered, TexelMask& queued, uint32_t x,
                              uint32_t y, std::vector<uint64_t>& out) {
  for (int dy = -1; dy <= 1; ++dy) {
    const int64_t ny = int64_t(y) + dy;
    if (ny < 0 || ny >= int64_t(context.Height)) continue;
    for (int dx = -1; dx <= 1; ++dx) {
      const int64_t nx = int64_t(x) + dx;
      if (nx < 0 || nx >= int64_t(context.Width)) continue;
      const uint64_t texel = context.TexelIndex(uint32_t(nx), uint32_t(ny));
      if (covered.Test(texel) || queued.Test(texel)) continue;
      queued.Set(texel);
      out.push_back(texel);
    }
  }
}

}  // namespace

void BakeOperation::ExtendCoverage(BakeContext& context, uint32_t rings) {
  if (!context.HasPages()) return;
  const uint32_t width = context.Width;
  const uint64_t texelCount = context.TexelCount();
  uint64_t uncovered = 0;
  for (uint64_t t = 0; t < texelCount; ++t) uncovered += !context.IsCovered(t);
  // Nothing to grow into, or nothing to grow from.
  if (uncovered == 0 || uncovered == texelCount || rings == 0) return;

  TexelMask covered(width, context.Height, false);
  TexelMask queued(width, context.Height, false);
  for (uint64_t t = 0; t < texelCount; ++t)
    if (context.IsCovered(t)) covered.Set(t);
  // The ring's candidates, each once, and what they take. Each list holds uncovered texels only.
  // The candidate lists are reserved once; what a ring's texels take grows with the largest ring.
  std::vector<uint64_t> frontier, next;
  std::vector<GrownTexel> grown;
  frontier.reserve(uncovered);
  next.reserve(uncovered);
  // The first ring: every uncovered texel next to a covered one, in row order.
  for (uint64_t t = 0; t < texelCount; ++t) {
    if (covered.Test(t) || !HasCoveredNeighbour(context, covered, uint32_t(t % width), uint32_t(t / width))) continue;
    queued.Set(t);
    frontier.push_back(t);
  }
  // A texel's value depends only on the coverage before its ring, so the ring's texels are
  // computed in parallel and written afterwards, in any order.
  Vec3f* positions = context.TexelPositions.GetPixels();
  Vec3f* barycentrics = context.TexelBarycentrics.GetPixels();
  Vec3f* normals = context.TexelNormals.GetPixels();
  auto* faces = context.TexelFaces.GetPixels();
  constexpr size_t kChunk = 512;
  for (uint32_t ring = 0; ring < rings && !frontier.empty(); ++ring) {
    grown.resize(frontier.size());
    const auto growChunk = [&](size_t first) {
      const size_t last = std::min(frontier.size(), first + kChunk);
      for (size_t i = first; i < last; ++i) {
        const uint64_t t = frontier[i];
        grown[i] = GrowTexel(context, covered, uint32_t(t % width), uint32_t(t / width));
      }
    };
    if (frontier.size() > kChunk) {
      ParallelFor(0, frontier.size(), kChunk, growChunk);
    } else {
      growChunk(0);
    }
    for (size_t i = 0; i < frontier.size(); ++i) {
      const uint64_t t = frontier[i];
      covered.Set(t);
      positions[t] = grown[i].position;
      barycentrics[t] = grown[i].barycentric;
      normals[t] = grown[i].normal;
      faces[t][0] = grown[i].face;
    }
    next.clear();
    for (uint64_t t : frontier) QueueUncoveredNeighbours(context, covered, queued, uint32_t(t % width), uint32_t(t / width), next);
    frontier.swap(next);
  }
}

TexelMask BuildPaddingMask(const BakeContext& context, const std::vector<TexelCoordinate>& missedTexels) {
  TexelMask mask(context.Width, context.Height, false);
  for (uint64_t t = 0; t < context.TexelCount(); ++t)
    if (context.IsCovered(t)) mask.Set(t);
  for (const TexelCoordinate& texel : missedTexels)
    if (texel.first < context.Width && texel.second < context.Height) mask.Clear(texel.first, texel.second);
  return mask;
}

void BakeOperation::DilateListedTexels(TexturePage& page, const std::vector<TexelCoordinate>& texels) {
  const uint32_t width = page.GetWidth(), height = page.GetHeight();
  TexelMask keep(width, height, true);
  bool any = false;
  for (const TexelCoordinate& texel : texels) {
    if (texel.first >= width || texel.second >= height) continue;
    keep.Clear(texel.first, texel.second);
    any = true;
  }
  if (any) DilateTexturePage(page, keep.ToTexelFlags());
}

void NormalizePageToCoveredRange(TexturePage& page, const BakeContext& context, const TexelMask& mask) {
  if (page.GetWidth() != context.Width) RaiseFatalError(0, "%s", "page.GetWidth() == width");
  if (page.GetHeight() != context.Height) RaiseFatalError(0, "%s", "page.GetHeight() == height");
  auto* typed = dynamic_cast<TexturePageUInt16R*>(&page);
  if (!typed) RaiseFatalError(0, "%s", "page is UInt16 R");
  auto* values = typed->GetPixels();
  const uint64_t texelCount = context.TexelCount();

  uint16_t minimum = 65535, maximum = 0;
  bool anyMasked = false;
  for (uint64_t t = 0; t < texelCount; ++t) {
    if (!mask.Test(t)) continue;
    anyMasked = true;
    minimum = std::min(minimum, values[t][0]);
    maximum = std::max(maximum, values[t][0]);
  }
  const float range = float(uint16_t(maximum - minimum));
  for (uint64_t t = 0; t < texelCount; ++t) {
    if (!context.IsCovered(t)) continue;
    if (!anyMasked || range == 0.0f) {
      values[t][0] = 0;
      continue;
    }
    const float scaled = std::clamp((float(values[t][0]) - float(minimum)) / range, 0.0f, 1.0f);
    values[t][0] = uint16_t(scaled * 65535.0f);
  }
}

}  // namespace Meshvane
