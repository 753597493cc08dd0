#include "meshops/LoopTriangulation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;

// The dihedral search counts the triangles through three collinear points first too, for the same
// reason as the area search below: a flat triangle has no normal, so its angle says nothing.
struct DihedralWeight {
  uint32_t flat = 0;
  float angle = 0.0f;
  float area = 0.0f;
};

// The area search's weight: the triangles of the chain through three collinear points come first,
// the doubled area second. On a flat rim with straight runs (a cut plane, a scanned border) every
// triangulation has the same area, and the first split, a fan, would put three points of one run
// into a triangle without area and so without a normal; counting those first takes a
// triangulation without them whenever the loop has one, and leaves the choice to the area
// everywhere else. A triangle with two corners at one position is not counted: where a rim
// touches itself (unwelded vertices at one point), the split there is the least area and the
// right patch, two patches meeting at the point, and it is the least area only through such
// triangles.
struct AreaWeight {
  uint32_t flat = 0;
  float area = 0.0f;
};

constexpr float kLargestFloat = 3.4028235e38f;
// Above every angle (at most pi), so any real candidate beats it.
constexpr float kLargestDihedralAngle = 10.0f;

// max(a, b) as the search defines it: a NaN second operand wins, a NaN first operand loses.
inline float MaxOf(float a, float b) { return a > b ? a : b; }

// Flags of a chain of loop positions, kept apart from the weights: a sentinel weight would fail,
// since the area search starts from the largest finite float and an unusable chain would win by
// default.
constexpr uint8_t kMeshEdgeDiagonal = 1;  // the chain's closing diagonal is already a mesh edge
constexpr uint8_t kNoTriangulation = 2;   // every split of the chain needs such a diagonal

inline Vec3 Normalized(Vec3 v) {
  v.Normalize();
  return v;
}

class LoopSearch {
 public:
  LoopSearch(const MeshvaneMesh& mesh, const std::vector<uint32_t>& loop, const IndexMultimap& vertexFaces,
             TriangulationTable& table)
      : _mesh(mesh), _loop(loop), _vertexFaces(vertexFaces), _table(table), _n(uint32_t(loop.size())) {
    _points.reserve(_n);
    for (uint32_t v : loop) _points.push_back(mesh.VertexPositions[v]);
    FlagMeshEdgeDiagonals();
  }

  // Both searches return false when every triangulation of the loop needs a diagonal that is
  // already a mesh edge.
  bool AreaSearch(const std::function<void(float)>& progress) {
    const auto weigh = [&](uint32_t i, uint32_t m, uint32_t k) {
      return AreaWeight{IsCollinear(i, m, k) ? 1u : 0u, DoubleArea(i, m, k)};
    };
    const auto triangle = [&](uint32_t i) { return weigh(i, i + 1, i + 2); };
    const auto candidate = [&](uint32_t i, uint32_t m, uint32_t j, const AreaWeight& left, const AreaWeight& right) {
      const AreaWeight w = weigh(i, m, j);
      return AreaWeight{w.flat + right.flat + left.flat, (w.area + right.area) + left.area};
    };
    // A NaN or infinite area is never taken, as it never beat the largest finite float.
    const auto better = [](const AreaWeight& a, const AreaWeight& b) {
      if (a.flat != b.flat) return a.flat < b.flat && a.area < kLargestFloat;
      return a.area < b.area;
    };
    return SearchChains(AreaWeight{0xffffffffu, kLargestFloat}, progress, triangle, candidate, better);
  }

  // After the flat triangles, the largest dihedral angle comes first and the area breaks ties.
  bool DihedralSearch(const std::function<void(float)>& progress) {
    const auto triangle = [&](uint32_t i) { return Dihedral(i, i + 1, i + 2); };
    const auto candidate = [&](uint32_t i, uint32_t m, uint32_t j, const DihedralWeight& left,
                               const DihedralWeight& right) {
      const DihedralWeight w = Dihedral(i, m, j);
      const float inner = left.angle >= right.angle ? left.angle : right.angle;
      return DihedralWeight{w.flat + left.flat + right.flat, MaxOf(w.angle, inner), w.area + (left.area + right.area)};
    };
    // A NaN angle is never taken: it compares false either way.
    const auto better = [](const DihedralWeight& a, const DihedralWeight& b) {
      if (a.flat != b.flat) return a.flat < b.flat && a.angle <= kLargestDihedralAngle;
      return a.angle < b.angle || (a.angle == b.angle && a.area < b.area);
    };
    return SearchChains(DihedralWeight{0xffffffffu, kLargestDihedralAngle, 0.0f}, progress, triangle, candidate, better);
  }

 private:
  // The dynamic programme both searches share. The weight of the chain of loop positions i..j is
  // that of its best triangle (i, m, j) together with the chains i..m and m..j, so chains are
  // solved by growing gap j - i, each from shorter ones: `triangle(i)` weighs the chain i..i+2,
  // `candidate(i, m, j, weight(i..m), weight(m..j))` the split at m, and `better(a, b)` tells
  // whether a beats b (the first best m stays). Split positions go to the table as they are found,
  // where the candidate may read those of shorter chains.
  //
  // A split is only tried when both of its parts can be used (see Usable); a chain without such a
  // split has no triangulation. Among the splits that remain the choice is the one the weights
  // make, and when no weight is taken (all NaN) the first usable split stands.
  template <class Weight, class Triangle, class Candidate, class Better>
  bool SearchChains(const Weight& worst, const std::function<void(float)>& progress, const Triangle& triangle,
                    const Candidate& candidate, const Better& better) {
    std::vector<Weight> weights(size_t(_n) * _n, Weight());
    auto W = [&](uint32_t i, uint32_t j) -> Weight& { return weights[i + size_t(j) * _n]; };
    for (uint32_t i = 0; i + 2 < _n; ++i) {
      W(i, i + 2) = triangle(i);
      _table.At(i, i + 2) = int32_t(i + 1);
    }
    for (uint32_t g = 3; g < _n; ++g) {
      progress(float(g) / float(_n));
      for (uint32_t i = 0; i + g < _n; ++i) {
        const uint32_t j = i + g;
        Weight best = worst;
        uint32_t bestM = i + 1;
        bool splittable = false;
        for (uint32_t m = i + 1; m < j; ++m) {
          if (!_flags.empty() && !(Usable(i, m) && Usable(m, j))) continue;
          if (!splittable) {
            splittable = true;
            bestM = m;
          }
          const Weight h = candidate(i, m, j, W(i, m), W(m, j));
          if (better(h, best)) {
            best = h;
            bestM = m;
          }
        }
        W(i, j) = best;
        _table.At(i, j) = int32_t(bestM);
        if (!splittable) _flags[i + size_t(j) * _n] |= kNoTriangulation;
      }
    }
    return _flags.empty() || !(_flags[size_t(_n - 1) * _n] & kNoTriangulation);
  }

  // On scanned meshes a hole's rim is jagged: a face with two open edges sticks into the hole, or
  // a face with one open edge has its third corner on the same loop. Two loop vertices that are
  // not neighbours on the loop are then already joined by a mesh edge, and a patch triangle on
  // that pair would give the edge a third and fourth face (closing an ear with a reversed copy of
  // the ear costs only the ear's area, so the area search likes it). Such diagonals are flagged
  // here, from the faces of each loop vertex; the table is only allocated when one exists.
  void FlagMeshEdgeDiagonals() {
    std::vector<std::pair<uint32_t, uint32_t>> positionsByVertex;  // (vertex, loop position)
    positionsByVertex.reserve(_n);
    for (uint32_t p = 0; p < _n; ++p) positionsByVertex.emplace_back(_loop[p], p);
    std::sort(positionsByVertex.begin(), positionsByVertex.end());
    for (uint32_t i = 0; i < _n; ++i) {
      for (const uint32_t face : _vertexFaces.Values(_loop[i])) {
        for (uint32_t k = 0; k < 3; ++k) {
          const uint32_t corner = _mesh.WedgeIndices[3 * size_t(face) + k];
          if (corner == _loop[i]) continue;
          auto p = std::lower_bound(positionsByVertex.begin(), positionsByVertex.end(), std::make_pair(corner, 0u));
          for (; p != positionsByVertex.end() && p->first == corner; ++p) {
            const uint32_t j = p->second;
            // Loop neighbours (0 and n - 1 among them) share their rim face by nature.
            if (j <= i + 1 || (i == 0 && j == _n - 1)) continue;
            if (_flags.empty()) _flags.assign(size_t(_n) * _n, 0);
            _flags[i + size_t(j) * _n] |= kMeshEdgeDiagonal;
          }
        }
      }
    }
  }

  // The chain a..b can be one part of a split: a loop edge, or a triangulable chain whose closing
  // diagonal is no mesh edge.
  bool Usable(uint32_t a, uint32_t b) const { return b == a + 1 || _flags[a + size_t(b) * _n] == 0; }

  float DoubleArea(uint32_t i, uint32_t m, uint32_t k) const {
    return (_points[m] - _points[i]).Cross(_points[k] - _points[i]).Length();
  }

  // Flat through three distinct points.
  bool IsCollinear(uint32_t i, uint32_t m, uint32_t k) const {
    const Vec3 &a = _points[i], &b = _points[m], &c = _points[k];
    return !(a == b || a == c || b == c) && IsFlatTriangle(a, b, c);
  }

  Vec3 TriangleNormal(uint32_t a, uint32_t b, uint32_t c) const {
    return Normalized((_points[b] - _points[a]).Cross(_points[c] - _points[a]));
  }

  // The unit normal of a mesh face from its corners in stored order, whatever the winding
  // property says: the patch is wound like the rim faces in storage.
  bool RimFaceNormal(uint32_t a, uint32_t b, Vec3& normal) const {
    uint32_t face;
    if (!FindCommonFace(_loop[a], _loop[b], _vertexFaces, face)) return false;
    const Vec3& q0 = _mesh.VertexPositions[_mesh.WedgeIndices[3 * face]];
    const Vec3& q1 = _mesh.VertexPositions[_mesh.WedgeIndices[3 * face + 1]];
    const Vec3& q2 = _mesh.VertexPositions[_mesh.WedgeIndices[3 * face + 2]];
    normal = Normalized((q1 - q0).Cross(q2 - q0));
    return true;
  }

  DihedralWeight Dihedral(uint32_t i, uint32_t m, uint32_t k) const {
    const Vec3 c = (_points[m] - _points[i]).Cross(_points[k] - _points[i]);
    DihedralWeight w;
    w.flat = IsCollinear(i, m, k) ? 1u : 0u;
    w.area = 0.5f * c.Length();
    const Vec3 u = Normalized(c);
    w.angle = -0.1f;
    Vec3 other;
    if (m == i + 1) {
      if (RimFaceNormal(i, m, other)) w.angle = MaxOf(w.angle, std::acos(other.Dot(u)));
    } else {
      const uint32_t o = uint32_t(_table.At(i, m));
      w.angle = MaxOf(-0.1f, std::acos(TriangleNormal(i, o, m).Dot(u)));
    }
    if (k == m + 1) {
      if (RimFaceNormal(m, k, other)) w.angle = MaxOf(w.angle, std::acos(other.Dot(u)));
    } else {
      const uint32_t o = uint32_t(_table.At(m, k));
      w.angle = MaxOf(w.angle, std::acos(TriangleNormal(m, o, k).Dot(u)));
    }
    if (i == 0 && k == _n - 1 && RimFaceNormal(0, _n - 1, other)) w.angle = MaxOf(w.angle, std::acos(other.Dot(u)));
    return w;
  }

  const MeshvaneMesh& _mesh;
  const std::vector<uint32_t>& _loop;
  const IndexMultimap& _vertexFaces;
  TriangulationTable& _table;
  const uint32_t _n;
  std::vector<Vec3> _points;
  // Per chain i..j (at i + j * n): kMeshEdgeDiagonal, kNoTriangulation. Empty when no diagonal of
  // the loop is a mesh edge, which is the usual case.
  std::vector<uint8_t> _flags;
};

bool EmitTriangles(const TriangulationTable& table, uint32_t n, std::vector<uint32_t>& triangles) {
  if (n < 3) return false;
  std::vector<std::pair<uint32_t, uint32_t>> stack{{0, n - 1}};
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    const uint32_t m = j == i + 2 ? i + 1 : uint32_t(table.At(i, j));
    triangles.insert(triangles.end(), {i, m, j});
    if (m != i + 1) stack.emplace_back(i, m);
    if (m != j - 1) stack.emplace_back(m, j);
  }
  return true;
}

}  // namespace

bool IsFlatTriangle(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = b - a, ac = c - a, bc = c - b;
  const float longest = std::max(ab.LengthSquared(), std::max(ac.LengthSquared(), bc.LengthSquared()));
  return ab.Cross(ac).Length() <= kFlatTriangleRatio * longest;
}

bool FindCommonFace(uint32_t a, uint32_t b, const IndexMultimap& vertexFaces, uint32_t& face) {
  uint32_t count = 0, found = 0;
  for (uint32_t fa : vertexFaces.Values(a))
    for (uint32_t fb : vertexFaces.Values(b))
      if (fa == fb) {
        ++count;
        found = fa;
      }
  if (count != 1) return false;
  face = found;
  return true;
}

bool TriangulateLoop(std::vector<uint32_t>& triangles, const MeshvaneMesh& mesh, const std::vector<uint32_t>& loop,
                     const IndexMultimap& vertexFaces, bool minimizeDihedralAngles,
                     std::function<void(float)> progress) {
  triangles.clear();
  const uint32_t n = uint32_t(loop.size());
  if (n < 3) return true;
  if (!progress) progress = [](float) {};
  TriangulationTable table;
  table.Reset(n);
  LoopSearch search(mesh, loop, vertexFaces, table);
  const bool found = minimizeDihedralAngles ? search.DihedralSearch(progress) : search.AreaSearch(progress);
  if (!found || !EmitTriangles(table, n, triangles)) return false;
  // What is left flat has no triangulation without it: a slit or a run of collinear points. Such a
  // triangle covers nothing and has no normal, so it is left out.
  size_t kept = 0;
  for (size_t t = 0; t < triangles.size(); t += 3) {
    const Vec3& a = mesh.VertexPositions[loop[triangles[t]]];
    const Vec3& b = mesh.VertexPositions[loop[triangles[t + 1]]];
    const Vec3& c = mesh.VertexPositions[loop[triangles[t + 2]]];
    if (IsFlatTriangle(a, b, c)) continue;
    for (size_t k = 0; k < 3; ++k) triangles[kept + k] = triangles[t + k];
    kept += 3;
  }
  triangles.resize(kept);
  return true;
}

}  // namespace Meshvane
