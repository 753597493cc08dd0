// Distances from points to triangles that need nothing beyond the public header, so host-level
// tests can measure a result as well as unit tests: the textbook point-triangle distance, the
// directed surface distance of one mesh to another through a uniform grid of the second's faces,
// and the diagonal of a mesh's box, the length errors are measured against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Meshvane.h"

namespace surfacedistance {

using Vec3d = Meshvane::MeshvaneVector3<double>;

// The sample weights of a face: three corners, three edge midpoints, the centroid.
constexpr double kSampleWeights[7][3] = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1},           {.5, .5, 0},
                                         {0, .5, .5}, {.5, 0, .5}, {1. / 3, 1. / 3, 1. / 3}};

// Point-triangle distance by the textbook region test, independent of the library's.
inline double PointTriangleDistance(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  const Vec3d ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
  if (d1 <= 0 && d2 <= 0) return (p - a).Length();
  const Vec3d bp = p - b;
  const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
  if (d3 >= 0 && d4 <= d3) return (p - b).Length();
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + ab * (d1 / (d1 - d3)))).Length();
  const Vec3d cp = p - c;
  const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
  if (d6 >= 0 && d5 <= d6) return (p - c).Length();
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + ac * (d2 / (d2 - d6)))).Length();
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return (p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).Length();
  const double denominator = 1.0 / (va + vb + vc);
  return (p - (a + ab * (vb * denominator) + ac * (vc * denominator))).Length();
}

// The faces of a mesh binned into cubic cells (each face in every cell its bounding box touches);
// the nearest face to a point is found ring by ring outwards until no closer cell is left.
class FaceGrid {
 public:
  explicit FaceGrid(const Meshvane::IMeshvaneMesh* mesh, uint32_t cellsAlongLongestAxis = 96) {
    uint64_t vertexCount = 0, wedgeCount = 0;
    const Meshvane::MeshvaneVector3<float>* positions = mesh->GetVertexPositions(&vertexCount);
    const uint32_t* indices = mesh->GetWedgeIndices(&wedgeCount);
    _corners.reserve(wedgeCount);
    for (uint64_t w = 0; w < wedgeCount; ++w) {
      const auto& p = positions[indices[w]];
      _corners.emplace_back(p.x, p.y, p.z);
    }
    if (_corners.empty()) return;
    _lo = _hi = _corners[0];
    for (const Vec3d& p : _corners) {
      for (int k = 0; k < 3; ++k) {
        _lo[k] = std::min(_lo[k], p[k]);
        _hi[k] = std::max(_hi[k], p[k]);
      }
    }
    const double longest = std::max({_hi.x - _lo.x, _hi.y - _lo.y, _hi.z - _lo.z});
    _cell = longest > 0.0 ? longest / cellsAlongLongestAxis : 1.0;
    for (int k = 0; k < 3; ++k) _size[k] = std::max<int64_t>(1, int64_t(std::ceil((_hi[k] - _lo[k]) / _cell)));
    _cells.resize(size_t(_size[0] * _size[1] * _size[2]));
    for (uint32_t f = 0; f < _corners.size() / 3; ++f) {
      int64_t from[3], to[3];
      for (int k = 0; k < 3; ++k) {
        const double a = _corners[3 * f][k], b = _corners[3 * f + 1][k], c = _corners[3 * f + 2][k];
        from[k] = CellOf(std::min({a, b, c}), k);
        to[k] = CellOf(std::max({a, b, c}), k);
      }
      for (int64_t z = from[2]; z <= to[2]; ++z)
        for (int64_t y = from[1]; y <= to[1]; ++y)
          for (int64_t x = from[0]; x <= to[0]; ++x) _cells[Index(x, y, z)].push_back(f);
    }
  }

  // Infinity when the mesh has no faces.
  double Distance(const Vec3d& p) const {
    double best = INFINITY;
    if (_cells.empty()) return best;
    const int64_t c[3] = {CellOf(p.x, 0), CellOf(p.y, 1), CellOf(p.z, 2)};
    const int64_t rings = std::max({_size[0], _size[1], _size[2]});
    for (int64_t r = 0; r <= rings; ++r) {
      // Every cell r + 1 rings out lies at least r cells away, wherever p is in (or beyond) its own.
      for (int64_t z = c[2] - r; z <= c[2] + r; ++z)
        for (int64_t y = c[1] - r; y <= c[1] + r; ++y)
          for (int64_t x = c[0] - r; x <= c[0] + r; ++x) {
            const bool onRing = std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) == r;
            if (!onRing || x < 0 || y < 0 || z < 0 || x >= _size[0] || y >= _size[1] || z >= _size[2]) continue;
            for (uint32_t f : _cells[Index(x, y, z)])
              best = std::min(best, PointTriangleDistance(p, _corners[3 * f], _corners[3 * f + 1], _corners[3 * f + 2]));
          }
      if (best <= double(r) * _cell) break;
    }
    return best;
  }

 private:
  int64_t CellOf(double value, int axis) const {
    return std::clamp<int64_t>(int64_t(std::floor((value - _lo[axis]) / _cell)), 0, _size[axis] - 1);
  }
  size_t Index(int64_t x, int64_t y, int64_t z) const { return size_t((z * _size[1] + y) * _size[0] + x); }

  std::vector<Vec3d> _corners;
  Vec3d _lo{0, 0, 0}, _hi{0, 0, 0};
  double _cell = 1.0;
  int64_t _size[3] = {0, 0, 0};
  std::vector<std::vector<uint32_t>> _cells;
};

// The largest distance from `from` to the surface of `to`, sampled on every face of `from` at its
// corners, edge midpoints and centroid.
inline double DirectedDistance(const Meshvane::IMeshvaneMesh* from, const Meshvane::IMeshvaneMesh* to) {
  const FaceGrid grid(to);
  uint64_t wedgeCount = 0;
  const Meshvane::MeshvaneVector3<float>* positions = from->GetVertexPositions();
  const uint32_t* indices = from->GetWedgeIndices(&wedgeCount);
  double worst = 0.0;
  for (uint64_t f = 0; f < wedgeCount / 3; ++f) {
    const auto& a = positions[indices[3 * f]];
    const auto& b = positions[indices[3 * f + 1]];
    const auto& c = positions[indices[3 * f + 2]];
    for (const auto& k : kSampleWeights) {
      const Vec3d p(k[0] * a.x + k[1] * b.x + k[2] * c.x, k[0] * a.y + k[1] * b.y + k[2] * c.y,
                    k[0] * a.z + k[1] * b.z + k[2] * c.z);
      worst = std::max(worst, grid.Distance(p));
    }
  }
  return worst;
}

// The length of the diagonal of the box around the mesh's vertices (0 for none).
inline double BoxDiagonalOf(const Meshvane::IMeshvaneMesh* mesh) {
  uint64_t count = 0;
  const Meshvane::MeshvaneVector3<float>* p = mesh->GetVertexPositions(&count);
  if (count == 0) return 0.0;
  Meshvane::MeshvaneVector3<float> lo = p[0], hi = p[0];
  for (uint64_t v = 1; v < count; ++v) {
    for (size_t k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[v][k]);
      hi[k] = std::max(hi[k], p[v][k]);
    }
  }
  const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace surfacedistance
