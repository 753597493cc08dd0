// The scene of the segment-query benchmarks: a 1M-triangle wavy height field and 1M slanted
// segments through it, shared so every tree is timed on the same queries.
#pragma once

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace spatialqueryscene {

using Meshvane::MeshvaneMesh;
using Vec3f = Meshvane::MeshvaneVector3<float>;

constexpr uint32_t kGridQuads = 708;  // 708 x 708 quads: 1,002,528 triangles
constexpr uint32_t kQueryCount = 1000000;

// A wavy height field over [0, 100]^2, so the tree has real depth in z as well.
inline const MeshvaneMesh& Surface() {
  static const MeshvaneMesh mesh = [] {
    MeshvaneMesh m;
    const float step = 100.0f / kGridQuads;
    for (uint32_t j = 0; j <= kGridQuads; ++j) {
      for (uint32_t i = 0; i <= kGridQuads; ++i) {
        const float x = step * i, y = step * j;
        m.VertexPositions.push_back(Vec3f(x, y, 2.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f)));
      }
    }
    for (uint32_t j = 0; j < kGridQuads; ++j) {
      for (uint32_t i = 0; i < kGridQuads; ++i) {
        const uint32_t a = j * (kGridQuads + 1) + i, b = a + 1, c = a + kGridQuads + 1, d = c + 1;
        m.WedgeIndices.insert(m.WedgeIndices.end(), {a, b, d, a, d, c});
      }
    }
    return m;
  }();
  return mesh;
}

// Segments from above the surface to below it, slanted, each crossing a few triangles.
inline const std::vector<std::pair<Vec3f, Vec3f>>& Segments() {
  static const std::vector<std::pair<Vec3f, Vec3f>> segments = [] {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> position(0.0f, 100.0f);
    std::uniform_real_distribution<float> slant(-1.0f, 1.0f);
    std::vector<std::pair<Vec3f, Vec3f>> s(kQueryCount);
    for (auto& segment : s) {
      const float x = position(random), y = position(random);
      segment.first = Vec3f(x, y, 5.0f);
      segment.second = Vec3f(x + slant(random), y + slant(random), -5.0f);
    }
    return s;
  }();
  return segments;
}

}  // namespace spatialqueryscene
