// Tangent spaces after M. Mikkelsen, "Simulation of Wrinkled Surfaces Revisited" (2008), written
// from the method as published so that tangents agree with every baker that follows it:
//
//  1. Corners with bit-identical position, normal and texture coordinate are welded into one
//     vertex id (a 2048-cell grid along the axis of largest extent, then recursive bisection).
//  2. Triangles with two equal positions are degenerate and set aside.
//  3. Every good triangle gets its normalised first-order texture derivatives (os, ot) and the
//     sign of its texture-space area; triangles without usable derivatives may join any group.
//  4. Neighbours are found by sorting the welded edges (quicksort with the fixed seed 39871946,
//     so ties always resolve alike), then every vertex's fan is split into groups of triangles
//     that are connected across edges and share the texture orientation.
//  5. Inside a group, each triangle gathers the members whose projected derivatives lie within the
//     angular threshold; every distinct member set becomes one tangent space, the corner-angle
//     weighted mean of its members' projected derivatives.
//  6. Degenerate triangles copy the space of a good corner with the same vertex id.
//
// Only triangles exist here, so a corner's vertex id before welding is simply its wedge number
// 3 * face + corner; that keeps ids ordered as the method requires without the packed face/corner
// encoding that would overflow on large meshes.
#include "mesh/MikkTSpace.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "core/Angles.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;

constexpr int kGridCells = 2048;
constexpr uint32_t kSortSeed = 39871946u;

enum TriangleFlags : uint32_t {
  kDegenerate = 1,
  // No usable derivatives: such a triangle takes the orientation of the first group that reaches
  // it and never opens a group of its own.
  kGroupWithAny = 4,
  kOrientPreserving = 8,
};

struct TriangleInfo {
  int64_t neighbors[3];  // across edge i (corner i to corner i + 1); -1 on an open edge
  int64_t groups[3];     // the group of corner i, -1 before assignment
  Vec3 os, ot;
  float magS, magT;
  uint32_t face;  // the triangle's face before degenerate triangles were moved back
  uint32_t flags;
};

struct Group {
  uint32_t vertex;  // welded id of the vertex the fan is around
  bool orientPreserving;
  size_t first;  // into the shared triangle buffer
  size_t count;
};

struct TangentSpace {
  Vec3 os{1.0f, 0.0f, 0.0f};
  Vec3 ot{0.0f, 1.0f, 0.0f};
  float magS = 1.0f;
  float magT = 1.0f;
  bool orientPreserving = false;
};

struct WeldVertex {
  float position[3];
  size_t slot;  // into the corner list
};

struct Edge {
  uint32_t key[3];  // lower vertex id, higher vertex id, triangle
};

inline bool NotZero(float v) { return std::fabs(v) > FLT_MIN; }
inline bool NotZero(const Vec3& v) { return NotZero(v.x) || NotZero(v.y) || NotZero(v.z); }
inline Vec3 Scale(float s, const Vec3& v) { return Vec3(s * v.x, s * v.y, s * v.z); }
inline Vec3 NormalizeByLength(const Vec3& v) { return Scale(1.0f / v.Length(), v); }
inline Vec3 Project(const Vec3& v, const Vec3& n) { return v - Scale(n.Dot(v), n); }
inline Vec3 ProjectNormalized(const Vec3& v, const Vec3& n) {
  const Vec3 p = Project(v, n);
  return NotZero(p) ? NormalizeByLength(p) : p;
}

// The sort's pseudo-random pivot: the seed rotated by its own low five bits, plus three.
inline uint32_t NextSortSeed(uint32_t seed) { return seed + std::rotl(seed, int(seed & 31u)) + 3u; }

// Sorts by one key. Ties keep whatever order the fixed pivot sequence gives them, which is part of
// the method: neighbours on edges shared by more than two triangles depend on it.
void QuickSortEdges(Edge* edges, int64_t left, int64_t right, int channel, uint32_t seed) {
  for (;;) {
    const int64_t count = right - left + 1;
    if (count < 2) return;
    if (count == 2) {
      if (edges[left].key[channel] > edges[right].key[channel]) std::swap(edges[left], edges[right]);
      return;
    }
    seed = NextSortSeed(seed);
    const uint32_t pivot = edges[left + int64_t(uint64_t(seed) % uint64_t(count))].key[channel];
    int64_t l = left, r = right;
    do {
      while (edges[l].key[channel] < pivot) ++l;
      while (edges[r].key[channel] > pivot) --r;
      if (l <= r) {
        std::swap(edges[l], edges[r]);
        ++l;
        --r;
      }
    } while (l <= r);
    // Both halves see the same seed, so recursing into the smaller one and looping over the larger
    // one sorts exactly as the plain recursion would, with a bounded stack.
    if (r - left < right - l) {
      QuickSortEdges(edges, left, r, channel, seed);
      left = l;
    } else {
      QuickSortEdges(edges, l, right, channel, seed);
      right = r;
    }
  }
}

// The three edge corner indices of a triangle that hold vertex ids a and b, as (first, second)
// in the triangle's winding, and the edge number.
void FindEdge(const uint32_t* ids, uint32_t a, uint32_t b, uint32_t& first, uint32_t& second, int& edge) {
  if (ids[0] == a || ids[0] == b) {
    if (ids[1] == a || ids[1] == b) {
      edge = 0;
      first = ids[0];
      second = ids[1];
    } else {
      edge = 2;
      first = ids[2];
      second = ids[0];
    }
  } else {
    edge = 1;
    first = ids[1];
    second = ids[2];
  }
}

class TangentGenerator {
 public:
  TangentGenerator(MikkTSpaceGeometry& geometry, float angularThresholdDegrees)
      : _geometry(geometry),
        _thresholdCos(float(std::cos(double(DegreesToRadiansThroughPi(angularThresholdDegrees))))) {}

  bool Run();

 private:
  Vec3 Position(uint32_t id) const { return _geometry.GetPosition(id / 3, id % 3); }
  Vec3 Normal(uint32_t id) const { return _geometry.GetNormal(id / 3, id % 3); }
  Vec3 TexCoord(uint32_t id) const {
    const MeshvaneVector2<float> t = _geometry.GetTexCoord(id / 3, id % 3);
    return Vec3(t.x, t.y, 1.0f);
  }
  bool SameVertex(uint32_t a, uint32_t b) const {
    return Position(a) == Position(b) && Normal(a) == Normal(b) && TexCoord(a) == TexCoord(b);
  }

  void WeldCorners();
  void MergeCell(WeldVertex* vertices, int64_t left, int64_t right);
  void MoveDegenerateTrianglesBack();
  void InitTriangles();
  void BuildNeighbors();
  void BuildGroups();
  void AssignToGroup(int64_t triangle, int64_t group);
  void GenerateSpaces();
  TangentSpace EvaluateSpace(const std::vector<int64_t>& members, uint32_t vertex) const;
  void CopySpacesToDegenerateTriangles();
  int CornerOf(int64_t triangle, uint32_t vertex) const {
    const uint32_t* ids = &_corners[size_t(triangle) * 3];
    return ids[0] == vertex ? 0 : ids[1] == vertex ? 1 : ids[2] == vertex ? 2 : -1;
  }

  MikkTSpaceGeometry& _geometry;
  const float _thresholdCos;
  int64_t _totalTriangles = 0;
  int64_t _goodTriangles = 0;
  std::vector<uint32_t> _corners;  // welded vertex id of every corner, three per triangle
  std::vector<TriangleInfo> _triangles;
  std::vector<Group> _groups;
  std::vector<int64_t> _groupTriangles;
  std::vector<TangentSpace> _spaces;  // one per corner, by original wedge
  std::vector<int64_t> _assignStack;
};

void TangentGenerator::WeldCorners() {
  const size_t n = _corners.size();
  Vec3 lo = Position(_corners[0]), hi = lo;
  for (size_t i = 1; i < n; ++i) {
    const Vec3 p = Position(_corners[i]);
    for (int c = 0; c < 3; ++c) {
      if (lo[c] > p[c])
        lo[c] = p[c];
      else if (hi[c] < p[c])
        hi[c] = p[c];
    }
  }
  const Vec3 extent = hi - lo;
  int axis = 0;
  if (extent.y > extent.x && extent.y > extent.z)
    axis = 1;
  else if (extent.z > extent.x)
    axis = 2;
  const float minValue = lo[axis], maxValue = hi[axis];

  // A flat or non-finite extent sends everything to the first cell, where the exact comparison
  // below still welds correctly.
  std::vector<int32_t> cellOf(n);
  std::vector<size_t> cellCount(kGridCells, 0);
  for (size_t i = 0; i < n; ++i) {
    const float value = Position(_corners[i])[axis];
    const float index = float(kGridCells) * ((value - minValue) / (maxValue - minValue));
    const int32_t cell = !(index >= 0.0f) ? 0 : index >= float(kGridCells) ? kGridCells - 1 : int32_t(index);
    cellOf[i] = cell;
    ++cellCount[size_t(cell)];
  }
  std::vector<size_t> cellStart(kGridCells, 0);
  for (int k = 1; k < kGridCells; ++k) cellStart[size_t(k)] = cellStart[size_t(k) - 1] + cellCount[size_t(k) - 1];
  std::vector<size_t> table(n);
  std::vector<size_t> filled(kGridCells, 0);
  for (size_t i = 0; i < n; ++i) {
    const size_t cell = size_t(cellOf[i]);
    table[cellStart[cell] + filled[cell]++] = i;
  }
  cellOf.clear();
  cellOf.shrink_to_fit();

  const size_t largest = *std::max_element(cellCount.begin(), cellCount.end());
  std::vector<WeldVertex> scratch(largest);
  for (size_t k = 0; k < size_t(kGridCells); ++k) {
    const size_t entries = cellCount[k];
    if (entries < 2) continue;
    for (size_t e = 0; e < entries; ++e) {
      const size_t slot = table[cellStart[k] + e];
      const Vec3 p = Position(_corners[slot]);
      scratch[e] = WeldVertex{{p.x, p.y, p.z}, slot};
    }
    MergeCell(scratch.data(), 0, int64_t(entries) - 1);
  }
}

// Splits the cell at the mid value of its widest axis until the values on both sides are equal,
// then welds each corner to the first earlier corner with identical data.
void TangentGenerator::MergeCell(WeldVertex* vertices, int64_t left, int64_t right) {
  float lo[3], hi[3];
  for (int c = 0; c < 3; ++c) lo[c] = hi[c] = vertices[left].position[c];
  for (int64_t l = left + 1; l <= right; ++l) {
    for (int c = 0; c < 3; ++c) {
      if (lo[c] > vertices[l].position[c]) lo[c] = vertices[l].position[c];
      if (hi[c] < vertices[l].position[c]) hi[c] = vertices[l].position[c];
    }
  }
  const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  int axis = 0;
  if (dy > dx && dy > dz)
    axis = 1;
  else if (dz > dx)
    axis = 2;
  const float separator = 0.5f * (hi[axis] + lo[axis]);
  if (!std::isfinite(separator)) return;  // NaN positions weld with nothing

  if (separator >= hi[axis] || separator <= lo[axis]) {
    for (int64_t l = left; l <= right; ++l) {
      const size_t slot = vertices[l].slot;
      for (int64_t l2 = left; l2 < l; ++l2) {
        const size_t other = vertices[l2].slot;
        if (SameVertex(_corners[slot], _corners[other])) {
          _corners[slot] = _corners[other];
          break;
        }
      }
    }
    return;
  }

  int64_t l = left, r = right;
  while (l < r) {
    bool leftReady = false, rightReady = false;
    while (!leftReady && l < r) {
      leftReady = !(vertices[l].position[axis] < separator);
      if (!leftReady) ++l;
    }
    while (!rightReady && l < r) {
      rightReady = vertices[r].position[axis] < separator;
      if (!rightReady) --r;
    }
    if (leftReady && rightReady) {
      std::swap(vertices[l], vertices[r]);
      ++l;
      --r;
    }
  }
  if (l == r) {
    if (vertices[r].position[axis] < separator)
      ++l;
    else
      --r;
  }
  if (left < r) MergeCell(vertices, left, r);
  if (l < right) MergeCell(vertices, l, right);
}

// Good triangles move to the front in their order; degenerate ones fill the back.
void TangentGenerator::MoveDegenerateTrianglesBack() {
  int64_t nextGood = 1;
  for (int64_t t = 0; t < _goodTriangles; ++t) {
    if ((_triangles[size_t(t)].flags & kDegenerate) == 0) {
      nextGood = std::max(nextGood, t + 2);
      continue;
    }
    while (nextGood < _totalTriangles && (_triangles[size_t(nextGood)].flags & kDegenerate) != 0) ++nextGood;
    if (nextGood >= _totalTriangles) break;  // cannot happen: the counts agree
    for (int i = 0; i < 3; ++i) std::swap(_corners[size_t(t) * 3 + i], _corners[size_t(nextGood) * 3 + i]);
    std::swap(_triangles[size_t(t)], _triangles[size_t(nextGood)]);
    ++nextGood;
  }
}

void TangentGenerator::InitTriangles() {
  for (int64_t f = 0; f < _goodTriangles; ++f) {
    TriangleInfo& info = _triangles[size_t(f)];
    for (int i = 0; i < 3; ++i) {
      info.neighbors[i] = -1;
      info.groups[i] = -1;
    }
    info.os = Vec3(0.0f, 0.0f, 0.0f);
    info.ot = Vec3(0.0f, 0.0f, 0.0f);
    info.magS = info.magT = 0.0f;
    info.flags |= kGroupWithAny;  // until proven good
  }
  for (int64_t f = 0; f < _goodTriangles; ++f) {
    TriangleInfo& info = _triangles[size_t(f)];
    const uint32_t* ids = &_corners[size_t(f) * 3];
    const Vec3 v1 = Position(ids[0]), v2 = Position(ids[1]), v3 = Position(ids[2]);
    const Vec3 t1 = TexCoord(ids[0]), t2 = TexCoord(ids[1]), t3 = TexCoord(ids[2]);
    const float t21x = t2.x - t1.x, t21y = t2.y - t1.y;
    const float t31x = t3.x - t1.x, t31y = t3.y - t1.y;
    const Vec3 d1 = v2 - v1, d2 = v3 - v1;
    const float signedAreaTimes2 = t21x * t31y - t21y * t31x;
    const Vec3 os = Scale(t31y, d1) - Scale(t21y, d2);
    const Vec3 ot = Scale(-t31x, d1) + Scale(t21x, d2);
    if (signedAreaTimes2 > 0.0f) info.flags |= kOrientPreserving;
    if (NotZero(signedAreaTimes2)) {
      const float absArea = std::fabs(signedAreaTimes2);
      const float lenOs = os.Length(), lenOt = ot.Length();
      const float sign = (info.flags & kOrientPreserving) == 0 ? -1.0f : 1.0f;
      if (NotZero(lenOs)) info.os = Scale(sign / lenOs, os);
      if (NotZero(lenOt)) info.ot = Scale(sign / lenOt, ot);
      info.magS = lenOs / absArea;
      info.magT = lenOt / absArea;
      if (NotZero(info.magS) && NotZero(info.magT)) info.flags &= ~uint32_t(kGroupWithAny);
    }
  }
  BuildNeighbors();
}

void TangentGenerator::BuildNeighbors() {
  const int64_t entries = _goodTriangles * 3;
  if (entries == 0) return;
  std::vector<Edge> edges(static_cast<size_t>(entries));
  for (int64_t f = 0; f < _goodTriangles; ++f) {
    for (int i = 0; i < 3; ++i) {
      const uint32_t a = _corners[size_t(f) * 3 + size_t(i)];
      const uint32_t b = _corners[size_t(f) * 3 + size_t(i < 2 ? i + 1 : 0)];
      edges[size_t(f * 3 + i)] = Edge{{std::min(a, b), std::max(a, b), uint32_t(f)}};
    }
  }
  QuickSortEdges(edges.data(), 0, entries - 1, 0, kSortSeed);
  // Runs of equal keys are sorted by the next key, the final run included: leaving the last run
  // unsorted would split edges of the highest vertex id and lose their neighbours.
  auto sortRuns = [&](int channel, auto sameRun) {
    int64_t start = 0;
    for (int64_t i = 1; i <= entries; ++i) {
      if (i == entries || !sameRun(edges[size_t(start)], edges[size_t(i)])) {
        QuickSortEdges(edges.data(), start, i - 1, channel, kSortSeed);
        start = i;
      }
    }
  };
  sortRuns(1, [](const Edge& a, const Edge& b) { return a.key[0] == b.key[0]; });
  sortRuns(2, [](const Edge& a, const Edge& b) { return a.key[0] == b.key[0] && a.key[1] == b.key[1]; });

  for (int64_t i = 0; i < entries; ++i) {
    const uint32_t i0 = edges[size_t(i)].key[0], i1 = edges[size_t(i)].key[1];
    const int64_t f = edges[size_t(i)].key[2];
    uint32_t firstA, secondA;
    int edgeA;
    FindEdge(&_corners[size_t(f) * 3], i0, i1, firstA, secondA, edgeA);
    if (_triangles[size_t(f)].neighbors[edgeA] != -1) continue;
    // A neighbour runs the shared edge the other way round.
    for (int64_t j = i + 1; j < entries && edges[size_t(j)].key[0] == i0 && edges[size_t(j)].key[1] == i1; ++j) {
      const int64_t t = edges[size_t(j)].key[2];
      uint32_t firstB, secondB;
      int edgeB;
      FindEdge(&_corners[size_t(t) * 3], i0, i1, secondB, firstB, edgeB);
      if (firstA == firstB && secondA == secondB && _triangles[size_t(t)].neighbors[edgeB] == -1) {
        _triangles[size_t(f)].neighbors[edgeA] = t;
        _triangles[size_t(t)].neighbors[edgeB] = f;
        break;
      }
    }
  }
}

// Depth first across the two edges at the group's vertex. The explicit stack visits triangles in
// the order of the recursive formulation (left neighbour's whole fan before the right one) without
// its depth limit on large fans.
void TangentGenerator::AssignToGroup(int64_t start, int64_t groupIndex) {
  _assignStack.clear();
  _assignStack.push_back(start);
  while (!_assignStack.empty()) {
    const int64_t t = _assignStack.back();
    _assignStack.pop_back();
    Group& group = _groups[size_t(groupIndex)];
    TriangleInfo& info = _triangles[size_t(t)];
    const int i = CornerOf(t, group.vertex);
    if (i < 0) continue;
    if (info.groups[i] != -1) continue;  // already in this group or in another
    if ((info.flags & kGroupWithAny) != 0 && info.groups[0] == -1 && info.groups[1] == -1 && info.groups[2] == -1) {
      // The first group to reach a triangle without derivatives decides its orientation.
      info.flags &= ~uint32_t(kOrientPreserving);
      if (group.orientPreserving) info.flags |= kOrientPreserving;
    }
    if (((info.flags & kOrientPreserving) != 0) != group.orientPreserving) continue;
    _groupTriangles[group.first + group.count++] = t;
    info.groups[i] = groupIndex;
    const int64_t left = info.neighbors[i];
    const int64_t right = info.neighbors[i > 0 ? i - 1 : 2];
    if (right >= 0) _assignStack.push_back(right);
    if (left >= 0) _assignStack.push_back(left);
  }
}

void TangentGenerator::BuildGroups() {
  _groupTriangles.assign(size_t(_goodTriangles) * 3, -1);
  _groups.clear();
  _groups.reserve(size_t(_goodTriangles) * 3);
  size_t offset = 0;
  for (int64_t f = 0; f < _goodTriangles; ++f) {
    for (int i = 0; i < 3; ++i) {
      TriangleInfo& info = _triangles[size_t(f)];
      if ((info.flags & kGroupWithAny) != 0 || info.groups[i] != -1) continue;
      const int64_t groupIndex = int64_t(_groups.size());
      _groups.push_back(Group{_corners[size_t(f) * 3 + size_t(i)], (info.flags & kOrientPreserving) != 0, offset, 0});
      info.groups[i] = groupIndex;
      _groupTriangles[offset] = f;
      _groups.back().count = 1;
      const int64_t left = info.neighbors[i];
      const int64_t right = info.neighbors[i > 0 ? i - 1 : 2];
      if (left >= 0) AssignToGroup(left, groupIndex);
      if (right >= 0) AssignToGroup(right, groupIndex);
      offset += _groups.back().count;
    }
  }
}

TangentSpace TangentGenerator::EvaluateSpace(const std::vector<int64_t>& members, uint32_t vertex) const {
  TangentSpace result;
  result.os = Vec3(0.0f, 0.0f, 0.0f);
  result.ot = Vec3(0.0f, 0.0f, 0.0f);
  result.magS = result.magT = 0.0f;
  float angleSum = 0.0f;
  for (const int64_t f : members) {
    const TriangleInfo& info = _triangles[size_t(f)];
    if ((info.flags & kGroupWithAny) != 0) continue;  // only triangles with derivatives contribute
    const int i = CornerOf(f, vertex);
    if (i < 0) continue;
    const uint32_t* ids = &_corners[size_t(f) * 3];
    const Vec3 n = Normal(ids[i]);
    const Vec3 os = ProjectNormalized(info.os, n);
    const Vec3 ot = ProjectNormalized(info.ot, n);
    const Vec3 p0 = Position(ids[i > 0 ? i - 1 : 2]);
    const Vec3 p1 = Position(ids[i]);
    const Vec3 p2 = Position(ids[i < 2 ? i + 1 : 0]);
    const Vec3 v1 = ProjectNormalized(p0 - p1, n);
    const Vec3 v2 = ProjectNormalized(p2 - p1, n);
    float cosine = v1.Dot(v2);
    cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
    const float angle = float(std::acos(double(cosine)));
    result.os += Scale(angle, os);
    result.ot += Scale(angle, ot);
    result.magS += angle * info.magS;
    result.magT += angle * info.magT;
    angleSum += angle;
  }
  if (NotZero(result.os)) result.os = NormalizeByLength(result.os);
  if (NotZero(result.ot)) result.ot = NormalizeByLength(result.ot);
  if (angleSum > 0.0f) {
    result.magS /= angleSum;
    result.magT /= angleSum;
  }
  return result;
}

void TangentGenerator::GenerateSpaces() {
  std::vector<int64_t> members;
  std::vector<std::vector<int64_t>> subGroups;
  std::vector<TangentSpace> subGroupSpaces;
  for (size_t groupIndex = 0; groupIndex < _groups.size(); ++groupIndex) {
    const Group& group = _groups[groupIndex];
    subGroups.clear();
    subGroupSpaces.clear();
    const int64_t* groupTriangles = &_groupTriangles[group.first];
    for (size_t k = 0; k < group.count; ++k) {
      const int64_t f = groupTriangles[k];
      const TriangleInfo& info = _triangles[size_t(f)];
      const int64_t g = int64_t(groupIndex);
      const int index = info.groups[0] == g ? 0 : info.groups[1] == g ? 1 : 2;
      const Vec3 n = Normal(_corners[size_t(f) * 3 + size_t(index)]);
      const Vec3 os = ProjectNormalized(info.os, n);
      const Vec3 ot = ProjectNormalized(info.ot, n);

      members.clear();
      for (size_t j = 0; j < group.count; ++j) {
        const int64_t t = groupTriangles[j];
        const TriangleInfo& other = _triangles[size_t(t)];
        const Vec3 os2 = ProjectNormalized(other.os, n);
        const Vec3 ot2 = ProjectNormalized(other.ot, n);
        const bool any = ((info.flags | other.flags) & kGroupWithAny) != 0;
        const bool sameFace = info.face == other.face;
        if (any || sameFace || (os.Dot(os2) > _thresholdCos && ot.Dot(ot2) > _thresholdCos)) members.push_back(t);
      }
      std::sort(members.begin(), members.end());

      size_t l = 0;
      while (l < subGroups.size() && subGroups[l] != members) ++l;
      if (l == subGroups.size()) {
        subGroups.push_back(members);
        subGroupSpaces.push_back(EvaluateSpace(members, group.vertex));
      }
      TangentSpace& out = _spaces[size_t(info.face) * 3 + size_t(index)];
      out = subGroupSpaces[l];
      out.orientPreserving = group.orientPreserving;
    }
  }
}

// A corner of a degenerate triangle takes the space of the first good corner with its vertex id.
void TangentGenerator::CopySpacesToDegenerateTriangles() {
  if (_goodTriangles == _totalTriangles) return;
  std::vector<int64_t> firstGoodCorner(_corners.size(), -1);
  for (int64_t j = 0; j < _goodTriangles * 3; ++j) {
    int64_t& first = firstGoodCorner[_corners[size_t(j)]];
    if (first == -1) first = j;
  }
  for (int64_t t = _goodTriangles; t < _totalTriangles; ++t) {
    for (int i = 0; i < 3; ++i) {
      const int64_t j = firstGoodCorner[_corners[size_t(t) * 3 + size_t(i)]];
      if (j < 0) continue;
      const TriangleInfo& source = _triangles[size_t(j / 3)];
      _spaces[size_t(_triangles[size_t(t)].face) * 3 + size_t(i)] = _spaces[size_t(source.face) * 3 + size_t(j % 3)];
    }
  }
}

bool TangentGenerator::Run() {
  const uint32_t faceCount = _geometry.GetFaceCount();
  if (faceCount == 0) return false;
  _totalTriangles = faceCount;
  _corners.resize(size_t(faceCount) * 3);
  for (size_t i = 0; i < _corners.size(); ++i) _corners[i] = uint32_t(i);
  _triangles.resize(faceCount);
  for (uint32_t f = 0; f < faceCount; ++f) {
    _triangles[f].face = f;
    _triangles[f].flags = 0;
  }

  WeldCorners();

  int64_t degenerate = 0;
  for (int64_t t = 0; t < _totalTriangles; ++t) {
    const Vec3 p0 = Position(_corners[size_t(t) * 3]);
    const Vec3 p1 = Position(_corners[size_t(t) * 3 + 1]);
    const Vec3 p2 = Position(_corners[size_t(t) * 3 + 2]);
    if (p0 == p1 || p0 == p2 || p1 == p2) {
      _triangles[size_t(t)].flags |= kDegenerate;
      ++degenerate;
    }
  }
  _goodTriangles = _totalTriangles - degenerate;
  MoveDegenerateTrianglesBack();
  InitTriangles();
  BuildGroups();
  _spaces.assign(_corners.size(), TangentSpace());
  GenerateSpaces();
  CopySpacesToDegenerateTriangles();

  for (uint32_t f = 0; f < faceCount; ++f) {
    for (uint32_t i = 0; i < 3; ++i) {
      const TangentSpace& space = _spaces[size_t(f) * 3 + i];
      _geometry.SetTangent(f, i, space.os, space.orientPreserving ? 1.0f : -1.0f);
    }
  }
  return true;
}

}  // namespace

bool GenerateMikkTSpaceTangents(MikkTSpaceGeometry& geometry, float angularThresholdDegrees) {
  try {
    TangentGenerator generator(geometry, angularThresholdDegrees);
    return generator.Run();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace Meshvane
