#include "meshops/MeshSpatialQuery.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/HueRotation.h"
#include "core/Parallel.h"
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

constexpr uint32_t kMaximumTreeDepth = 30;
constexpr uint32_t kFacesPerLeaf = 10;
// Segment-box slab parameters are widened by 5 ulps of 1.0 on either side.
constexpr double kSlabEntryScale = 1.0 - 5.0 * 0x1p-52;
constexpr double kSlabExitScale = 1.0 + 5.0 * 0x1p-52;
// A triangle whose closest-point determinant |e0|^2 |e1|^2 - (e0 . e1)^2 = |e0 x e1|^2 is at or
// below this share of |e0|^2 |e1|^2 (the sine of its angle within 1e-6 of 0, the segment test's
// bound) has no usable interior. Measured against its own edges, so a triangle of a small mesh is
// projected onto like the same triangle of a large one, where a fixed floor (1e-30) treated
// every triangle with edges below about 1e-7.5 as flat.
constexpr double kClosestPointFlatShare = 1e-12;

using Vec3d = MeshvaneVector3<double>;

Vec3d Widen(const MeshvaneVector3<float>& v) { return Vec3d(v.x, v.y, v.z); }
MeshvaneVector3<float> Narrow(const Vec3d& v) {
  return MeshvaneVector3<float>(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

// The triangles of the mesh as the walks read them: corners in stored order, widened to double.
struct TriangleReader {
  const MeshvaneVector3<float>* positions;
  const uint32_t* indices;

  explicit TriangleReader(const IMeshvaneMesh* mesh)
      : positions(mesh->GetVertexPositions(nullptr)), indices(mesh->GetWedgeIndices(nullptr)) {}

  void Corners(uint32_t face, Vec3d& c0, Vec3d& c1, Vec3d& c2) const {
    const uint32_t* w = indices + 3 * static_cast<size_t>(face);
    c0 = Widen(positions[w[0]]);
    c1 = Widen(positions[w[1]]);
    c2 = Widen(positions[w[2]]);
  }
};

bool BoxesDisjoint(const MeshvaneBoundingBox<double>& a, const MeshvaneBoundingBox<double>& b) {
  for (size_t k = 0; k < 3; ++k) {
    if (a.min[k] > b.max[k] || b.min[k] > a.max[k]) return true;
  }
  return false;
}

// ------------------------------------------------------------------------------------------------
// Build
// ------------------------------------------------------------------------------------------------

// A first child holding at least this many boxes is built as a job of its own.
constexpr uint32_t kBoxesPerSubtreeJob = 4096;
// Faces per job of the parallel loops over all faces of the build.
constexpr size_t kFacesPerBuildChunk = 16384;

struct HierarchyBuilder {
  const MeshvaneBoundingBox<double>* boxes;
  const Vec3d* centres;
  uint32_t* indices;
  uint32_t boxesPerLeaf;
  ParallelTaskGroup* jobs;

  // Builds the first child by recursion (or, when it is large, as a job of its own: subtrees cover
  // disjoint index ranges and nodes, so the tree is the same either way) and walks on into the
  // second, so the stack holds at most one frame per level (30).
  void BuildNode(AABBTreeNode* node, uint32_t first, uint32_t count, uint32_t depth) const {
    for (;;) {
      if (count == 0) RaiseFatalError(0, "%s", "indexCount > 0");
      uint32_t* range = indices + first;
      node->box = MeshvaneBoundingBox<double>();
      for (uint32_t k = 0; k < count; ++k) node->box.Union(boxes[range[k]]);
      if (depth >= kMaximumTreeDepth || count <= boxesPerLeaf) {
        node->faces.assign(range, range + count);
        return;
      }
      MeshvaneBoundingBox<double> centreBounds;
      Vec3d sum(0.0, 0.0, 0.0);
      for (uint32_t k = 0; k < count; ++k) {
        const Vec3d& c = centres[range[k]];
        centreBounds.Expand(c);
        sum += c;
      }
      const Vec3d extent = centreBounds.max - centreBounds.min;
      if (extent.x == 0.0 && extent.y == 0.0 && extent.z == 0.0) {
        node->faces.assign(range, range + count);
        return;
      }
      size_t axis = extent.y > extent.x ? 1 : 0;
      if (extent.z > extent[axis]) axis = 2;
      const double lo = centreBounds.min[axis];
      const double hi = centreBounds.max[axis];
      double split = sum[axis] / static_cast<double>(count);
      if (!(split > lo && split < hi)) split = (lo + hi) * 0.5;

      int64_t front = 0;
      int64_t back = static_cast<int64_t>(count) - 1;
      for (;;) {
        while (front <= back && centres[range[front]][axis] <= split) ++front;
        while (back >= front && centres[range[back]][axis] > split) --back;
        if (front >= back) break;
        std::swap(range[front], range[back]);
        ++front;
        --back;
      }
      const uint32_t frontCount = static_cast<uint32_t>(front);
      if (frontCount == count) {
        node->faces.assign(range, range + count);
        return;
      }
      node->children.resize(2);
      AABBTreeNode* firstChild = &node->children[0];
      if (frontCount >= kBoxesPerSubtreeJob) {
        jobs->Run([this, firstChild, first, frontCount, depth] { BuildNode(firstChild, first, frontCount, depth + 1); });
      } else {
        BuildNode(firstChild, first, frontCount, depth + 1);
      }
      node = &node->children[1];
      first += frontCount;
      count -= frontCount;
      depth += 1;
    }
  }
};

// ------------------------------------------------------------------------------------------------
// Walks
// ------------------------------------------------------------------------------------------------

bool WalkSphere(const AABBTreeNode& node, const TriangleReader& tris, const Vec3d& centre, double radius,
                double radiusSquared, const SphereVisitor& visitor, void* user) {
  bool found = false;
  Vec3d c0, c1, c2;
  for (uint32_t face : node.faces) {
    tris.Corners(face, c0, c1, c2);
    double w0, w1, w2;
    const double d2 = ClosestPointOnTriangle(centre, c0, c1, c2, w0, w1, w2);
    if (d2 <= radiusSquared) {
      found = true;
      if (!visitor(face, d2, Vec3d(w0, w1, w2), user)) return true;
    }
  }
  for (const AABBTreeNode& child : node.children) {
    if (SphereIntersectsBox(centre, radius, child.box) &&
        WalkSphere(child, tris, centre, radius, radiusSquared, visitor, user)) {
      found = true;
    }
  }
  return found;
}

// ClosestPointOnTriangle's squared distance for two triangles at once, one per lane. Each lane
// performs the scalar code's operations in its order (every candidate of both lanes is computed and
// the scalar code's choice taken by masks), so each result equals the scalar one bit for bit.
#if defined(__SSE2__)
struct LaneVector {
  __m128d x, y, z;
};
inline LaneVector LaneSub(const LaneVector& a, const LaneVector& b) {
  return {_mm_sub_pd(a.x, b.x), _mm_sub_pd(a.y, b.y), _mm_sub_pd(a.z, b.z)};
}
inline __m128d LaneDot(const LaneVector& a, const LaneVector& b) {
  return _mm_add_pd(_mm_add_pd(_mm_mul_pd(a.x, b.x), _mm_mul_pd(a.y, b.y)), _mm_mul_pd(a.z, b.z));
}
inline __m128d LaneSelect(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}
// SquaredDistanceToWeights per lane.
inline __m128d LaneDistanceToWeights(const LaneVector& p, const LaneVector& c0, const LaneVector& c1,
                                     const LaneVector& c2, __m128d w0, __m128d w1, __m128d w2) {
  const auto axis = [&](__m128d pc, __m128d a, __m128d b, __m128d c) {
    const __m128d q = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, w0), _mm_mul_pd(b, w1)), _mm_mul_pd(c, w2));
    return _mm_sub_pd(pc, q);
  };
  const LaneVector d{axis(p.x, c0.x, c1.x, c2.x), axis(p.y, c0.y, c1.y, c2.y), axis(p.z, c0.z, c1.z, c2.z)};
  return LaneDot(d, d);
}
// EdgeParameter per lane.
inline __m128d LaneEdgeParameter(const LaneVector& p, const LaneVector& x, const LaneVector& y) {
  const LaneVector xy = LaneSub(x, y);
  const __m128d lengthSquared = LaneDot(xy, xy);
  const __m128d zero = _mm_setzero_pd();
  const __m128d one = _mm_set1_pd(1.0);
  __m128d s = _mm_div_pd(LaneDot(LaneSub(p, y), xy), lengthSquared);
  s = LaneSelect(_mm_cmplt_pd(s, zero), zero, s);
  s = LaneSelect(_mm_cmpgt_pd(s, one), one, s);
  return LaneSelect(_mm_cmpgt_pd(lengthSquared, zero), s, zero);
}
inline __m128d LaneNearer(__m128d first, __m128d second) {
  return LaneSelect(_mm_cmplt_pd(first, second), first, second);
}
#endif

void ClosestSquaredDistancesOfPair(const Vec3d& point, const Vec3d* corners0, const Vec3d* corners1, double& d0,
                                   double& d1) {
#if defined(__SSE2__)
  const auto load = [](const Vec3d& a, const Vec3d& b) {
    return LaneVector{_mm_set_pd(b.x, a.x), _mm_set_pd(b.y, a.y), _mm_set_pd(b.z, a.z)};
  };
  const LaneVector p{_mm_set1_pd(point.x), _mm_set1_pd(point.y), _mm_set1_pd(point.z)};
  const LaneVector c0 = load(corners0[0], corners1[0]);
  const LaneVector c1 = load(corners0[1], corners1[1]);
  const LaneVector c2 = load(corners0[2], corners1[2]);
  const __m128d zero = _mm_setzero_pd();
  const __m128d one = _mm_set1_pd(1.0);

  const LaneVector e0 = LaneSub(c0, c2);
  const LaneVector e1 = LaneSub(c1, c2);
  const LaneVector d = LaneSub(p, c2);
  const __m128d a = LaneDot(e1, e1);
  const __m128d b = LaneDot(e0, e1);
  const __m128d c = LaneDot(e0, e0);
  const __m128d area = _mm_sub_pd(_mm_mul_pd(a, c), _mm_mul_pd(b, b));
  const __m128d notFlat = _mm_cmpgt_pd(area, _mm_mul_pd(_mm_set1_pd(kClosestPointFlatShare), _mm_mul_pd(a, c)));
  const __m128d det = LaneSelect(notFlat, area, one);
  const __m128d de0 = LaneDot(d, e0);
  const __m128d de1 = LaneDot(d, e1);
  const __m128d u0 = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(de0, a), _mm_mul_pd(de1, b)), det);
  const __m128d u1 = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(de1, c), _mm_mul_pd(de0, b)), det);
  const __m128d u2 = _mm_sub_pd(_mm_sub_pd(one, u0), u1);
  const __m128d interior = _mm_and_pd(
      _mm_and_pd(notFlat, _mm_cmpge_pd(u0, zero)), _mm_and_pd(_mm_cmpge_pd(u1, zero), _mm_cmpge_pd(u2, zero)));
  const __m128d inside = LaneDistanceToWeights(p, c0, c1, c2, u0, u1, u2);

  const __m128d s01 = LaneEdgeParameter(p, c0, c1);
  const __m128d s02 = LaneEdgeParameter(p, c0, c2);
  const __m128d s12 = LaneEdgeParameter(p, c1, c2);
  const __m128d edge01 = LaneDistanceToWeights(p, c0, c1, c2, s01, _mm_sub_pd(one, s01), zero);
  const __m128d edge02 = LaneDistanceToWeights(p, c0, c1, c2, s02, zero, _mm_sub_pd(one, s02));
  const __m128d edge12 = LaneDistanceToWeights(p, c0, c1, c2, zero, s12, _mm_sub_pd(one, s12));
  const __m128d nearer0212 = LaneNearer(edge02, edge12);
  const __m128d flatBest = LaneNearer(edge01, nearer0212);
  const __m128d edgeBest = LaneSelect(_mm_cmpgt_pd(u0, zero), LaneNearer(edge01, edge02),
                                      LaneSelect(_mm_cmpgt_pd(u1, zero), LaneNearer(edge01, edge12), nearer0212));
  const __m128d result = LaneSelect(interior, inside, LaneSelect(notFlat, edgeBest, flatBest));
  d0 = _mm_cvtsd_f64(result);
  d1 = _mm_cvtsd_f64(_mm_unpackhi_pd(result, result));
#else
  double w0, w1, w2;
  d0 = ClosestPointOnTriangle(point, corners0[0], corners0[1], corners0[2], w0, w1, w2);
  d1 = ClosestPointOnTriangle(point, corners1[0], corners1[1], corners1[2], w0, w1, w2);
#endif
}

#if defined(__SSE2__)
// SquaredDistanceToBounds for two boxes, one per lane, with its sum in its order.
inline void LaneBoxDistances(const Vec3d& point, const __m128d* lo, const __m128d* hi, double& d0, double& d1) {
  __m128d sum = _mm_setzero_pd();
  for (size_t axis = 0; axis < 3; ++axis) {
    const __m128d p = _mm_set1_pd(point[axis]);
    const __m128d below = _mm_sub_pd(lo[axis], p);
    const __m128d above = _mm_sub_pd(p, hi[axis]);
    const __m128d belowTerm = _mm_mul_pd(below, below);
    const __m128d aboveTerm = _mm_mul_pd(above, above);
    const __m128d isBelow = _mm_cmplt_pd(p, lo[axis]);
    const __m128d isAbove = _mm_cmpgt_pd(p, hi[axis]);
    // A lane that adds nothing adds +0, which leaves its sum (0 or more, or NaN) as it is.
    const __m128d term = LaneSelect(isBelow, belowTerm, _mm_and_pd(isAbove, aboveTerm));
    sum = _mm_add_pd(sum, term);
  }
  d0 = _mm_cvtsd_f64(sum);
  d1 = _mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum));
}
#endif

// SquaredDistanceToBox for two boxes.
void BoxDistancesOfPair(const Vec3d& point, const MeshvaneBoundingBox<double>& box0,
                        const MeshvaneBoundingBox<double>& box1, double& d0, double& d1) {
#if defined(__SSE2__)
  __m128d lo[3], hi[3];
  for (size_t axis = 0; axis < 3; ++axis) {
    lo[axis] = _mm_set_pd(box1.min[axis], box0.min[axis]);
    hi[axis] = _mm_set_pd(box1.max[axis], box0.max[axis]);
  }
  LaneBoxDistances(point, lo, hi, d0, d1);
#else
  d0 = SquaredDistanceToBox(point, box0);
  d1 = SquaredDistanceToBox(point, box1);
#endif
}

// The squared distances from the point to the boxes of two triangles, as the scalar box and
// SquaredDistanceToBox compute them: the same minima and maxima (a NaN corner is passed over alike)
// and the same sum in the same order, one triangle per lane.
void FaceBoxDistancesOfPair(const Vec3d& point, const Vec3d* corners0, const Vec3d* corners1, double& d0,
                            double& d1) {
#if defined(__SSE2__)
  __m128d lo[3], hi[3];
  for (size_t axis = 0; axis < 3; ++axis) {
    const __m128d c0 = _mm_set_pd(corners1[0][axis], corners0[0][axis]);
    const __m128d c1 = _mm_set_pd(corners1[1][axis], corners0[1][axis]);
    const __m128d c2 = _mm_set_pd(corners1[2][axis], corners0[2][axis]);
    // Expand's `p < min ? p : min` and `p > max ? p : max`.
    lo[axis] = _mm_min_pd(c2, _mm_min_pd(c1, c0));
    hi[axis] = _mm_max_pd(c2, _mm_max_pd(c1, c0));
  }
  LaneBoxDistances(point, lo, hi, d0, d1);
#else
  const auto boxDistance = [&point](const Vec3d* corners) {
    MeshvaneBoundingBox<double> box;
    box.min = box.max = corners[0];
    box.Expand(corners[1]);
    box.Expand(corners[2]);
    return SquaredDistanceToBox(point, box);
  };
  d0 = boxDistance(corners0);
  d1 = boxDistance(corners1);
#endif
}

// The nearest-face walk. A face's computed closest point may lie outside its node box by a few
// units in the last place of the coordinates, so a box is skipped only when it is farther than the
// best face by more than `slack` (a bound on that rounding); the minimum is then exactly the one a
// walk over every face within the radius finds.
struct NearestFaceSearch {
  const TriangleReader& tris;
  Vec3d point;
  double radiusSquared;
  double slack;
  // Optional: of faces at the same distance, the one of lower rank wins (else the first found).
  const uint32_t* walkRanks = nullptr;
  double best = std::numeric_limits<double>::infinity();
  uint32_t bestFace = kNoFace;
  double boxLimit = std::numeric_limits<double>::infinity();

  static constexpr uint32_t kNoFace = 0xffffffffu;

  // The squared distance of the face's own box: far cheaper than the closest point, and as safe a
  // bound as a node's.
  double FaceBoxDistance(uint32_t face, Vec3d* corners) const {
    tris.Corners(face, corners[0], corners[1], corners[2]);
    MeshvaneBoundingBox<double> box;
    box.min = box.max = corners[0];
    box.Expand(corners[1]);
    box.Expand(corners[2]);
    return SquaredDistanceToBox(point, box);
  }

  void Take(uint32_t face, double d2) {
    const bool nearer = d2 < best || (walkRanks && d2 == best && walkRanks[face] < walkRanks[bestFace]);
    if (d2 <= radiusSquared && nearer) {
      best = d2;
      bestFace = face;
      const double reach = std::sqrt(best) + slack;
      boxLimit = reach * reach * (1.0 + 1e-12);
    }
  }

  void Consider(uint32_t face) {
    Vec3d corners[3];
    if (!(FaceBoxDistance(face, corners) <= boxLimit)) return;
    double w0, w1, w2;
    Take(face, ClosestPointOnTriangle(point, corners[0], corners[1], corners[2], w0, w1, w2));
  }

  // Consider for each face in order, the boxes and closest points computed two at a time. The limit only
  // shrinks, so the faces whose box passes it at the start of a block hold every face that passes
  // it later; each is tested again with the limit of its turn before it is taken.
  void ConsiderFaces(const std::vector<uint32_t>& faces) {
    constexpr size_t kBlock = 16;
    uint32_t candidates[kBlock];
    double faceBoxes[kBlock + 1];
    double distances[kBlock + 1];
    Vec3d corners[kBlock + 1][3];
    for (size_t first = 0; first < faces.size(); first += kBlock) {
      const size_t n = std::min(faces.size(), first + kBlock) - first;
      for (size_t k = 0; k < n; ++k) tris.Corners(faces[first + k], corners[k][0], corners[k][1], corners[k][2]);
      // An odd count pairs the last face with itself.
      for (size_t k = 0; k < n; k += 2) {
        FaceBoxDistancesOfPair(point, corners[k], corners[k + 1 < n ? k + 1 : k], faceBoxes[k], faceBoxes[k + 1]);
      }
      size_t count = 0;
      for (size_t k = 0; k < n; ++k) {
        if (!(faceBoxes[k] <= boxLimit)) continue;
        candidates[count] = static_cast<uint32_t>(k);
        ++count;
      }
      if (count == 1) {
        const Vec3d* c = corners[candidates[0]];
        double w0, w1, w2;
        Take(faces[first + candidates[0]], ClosestPointOnTriangle(point, c[0], c[1], c[2], w0, w1, w2));
        continue;
      }
      for (size_t k = 0; k < count; k += 2) {
        const size_t other = k + 1 < count ? k + 1 : k;
        ClosestSquaredDistancesOfPair(point, corners[candidates[k]], corners[candidates[other]], distances[k],
                                      distances[k + 1]);
      }
      for (size_t k = 0; k < count; ++k) {
        if (faceBoxes[candidates[k]] <= boxLimit) Take(faces[first + candidates[k]], distances[k]);
      }
    }
  }

  void Walk(const AABBTreeNode& node) {
    ConsiderFaces(node.faces);
    if (node.children.size() != 2) {
      for (const AABBTreeNode& child : node.children) Enter(child, SquaredDistanceToBox(point, child.box));
      return;
    }
    double d0, d1;
    BoxDistancesOfPair(point, node.children[0].box, node.children[1].box, d0, d1);
    if (d1 < d0) {
      Enter(node.children[1], d1);
      Enter(node.children[0], d0);
    } else {
      Enter(node.children[0], d0);
      Enter(node.children[1], d1);
    }
  }
  // The radius test is SphereIntersectsBox's own, so the same subtrees are in reach.
  void Enter(const AABBTreeNode& child, double boxDistanceSquared) {
    if (radiusSquared >= boxDistanceSquared && boxDistanceSquared <= boxLimit) Walk(child);
  }
};

bool WalkBox(const AABBTreeNode& node, const TriangleReader& tris, const MeshvaneBoundingBox<double>& box,
             const Vec3d& centre, const Vec3d& half, const BoxVisitor& visitor, void* user) {
  Vec3d c0, c1, c2;
  for (uint32_t face : node.faces) {
    tris.Corners(face, c0, c1, c2);
    if (TriangleBoxOverlap(centre, half, c0, c1, c2) && visitor(face, user)) return true;
  }
  for (const AABBTreeNode& child : node.children) {
    if (!BoxesDisjoint(child.box, box) && WalkBox(child, tris, box, centre, half, visitor, user)) return true;
  }
  return false;
}

bool WalkAnySegmentHit(const AABBTreeNode& node, const TriangleReader& tris, const QuerySegment& segment,
                       uint32_t& outFace, const SegmentAnyHitVisitor& visitor, void* user) {
  Vec3d c0, c1, c2;
  for (uint32_t face : node.faces) {
    tris.Corners(face, c0, c1, c2);
    double t;
    if (SegmentIntersectsTriangle(segment.start, segment.direction, c0, c1, c2, t) && t >= 0.0 &&
        t <= segment.length) {
      const double e = t / segment.length;
      if (visitor(face, 1.0 - e, e, user)) {
        outFace = face;
        return true;
      }
    }
  }
  for (const AABBTreeNode& child : node.children) {
    if (SegmentIntersectsBox(segment.start, segment.end, child.box) &&
        WalkAnySegmentHit(child, tris, segment, outFace, visitor, user)) {
      return true;
    }
  }
  return false;
}

// A child box entered this much beyond the bound is skipped. The hit parameter of a triangle inside
// the box is at least the box's entry parameter up to rounding, which stays orders of magnitude
// below this slack; the slack only makes the walk enter a few more boxes than it must.
constexpr double kPrunedEntrySlack = 1e-9;

// Without a bound every child the segment meets is entered; with one, those entered beyond it are
// skipped.
void WalkSegmentHits(const AABBTreeNode& node, const TriangleReader& tris, const QuerySegment& segment,
                     uint32_t& outFace, double& outStartWeight, double& outEndWeight, Vec3d& outBarycentric,
                     const SegmentHitVisitor& visitor, void* user, const double* bound) {
  Vec3d c0, c1, c2;
  for (uint32_t face : node.faces) {
    tris.Corners(face, c0, c1, c2);
    double t, u, v;
    if (SegmentTriangleIntersection(segment.start, segment.direction, c0, c1, c2, t, u, v) && t >= 0.0 &&
        t <= segment.length) {
      const double e = t / segment.length;
      const Vec3d barycentric(1.0 - u - v, u, v);
      if (visitor(face, 1.0 - e, e, barycentric, user)) {
        outFace = face;
        outStartWeight = 1.0 - e;
        outEndWeight = e;
        outBarycentric = barycentric;
      }
    }
  }
  for (const AABBTreeNode& child : node.children) {
    double entry;
    if (SegmentEntersBox(segment.start, segment.end, child.box, entry) &&
        !(bound && entry > *bound + kPrunedEntrySlack)) {
      WalkSegmentHits(child, tris, segment, outFace, outStartWeight, outEndWeight, outBarycentric, visitor, user,
                      bound);
    }
  }
}

void WalkForDrawing(const AABBTreeNode& node, float depth, IMeshvaneDebugDraw* draw) {
  for (const AABBTreeNode& child : node.children) WalkForDrawing(child, depth + 5.0f, draw);
  draw->DrawBox(Narrow(node.box.min), Narrow(node.box.max),
                RotateHue(MeshvaneColorRGBA<float>(1.0f, 0.0f, 0.0f, 1.0f), depth), 1.0f);
}

// Nearest point of the segment X-Y to p as the weight of X, for a possibly zero-length edge.
double EdgeParameter(const Vec3d& p, const Vec3d& x, const Vec3d& y) {
  const Vec3d xy = x - y;
  const double lengthSquared = xy.Dot(xy);
  if (!(lengthSquared > 0.0)) return 0.0;
  double s = (p - y).Dot(xy) / lengthSquared;
  if (s < 0.0) s = 0.0;
  if (s > 1.0) s = 1.0;
  return s;
}

double SquaredDistanceToWeights(const Vec3d& p, const Vec3d& c0, const Vec3d& c1, const Vec3d& c2, double w0,
                                double w1, double w2) {
  const Vec3d q = c0 * w0 + c1 * w1 + c2 * w2;
  const Vec3d d = p - q;
  return d.Dot(d);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Node walks
// ------------------------------------------------------------------------------------------------

bool AABBTreeNode::VisitSphere(const IMeshvaneMesh* mesh, const MeshvaneVector3<double>& centre, double radius,
                               double radiusSquared, const SphereVisitor& visitor, void* user) const {
  return WalkSphere(*this, TriangleReader(mesh), centre, radius, radiusSquared, visitor, user);
}

bool AABBTreeNode::VisitBox(const IMeshvaneMesh* mesh, const MeshvaneBoundingBox<double>& box,
                            const BoxVisitor& visitor, void* user) const {
  const Vec3d centre = (box.min + box.max) * 0.5;
  const Vec3d half = (box.max - box.min) * 0.5;
  return WalkBox(*this, TriangleReader(mesh), box, centre, half, visitor, user);
}

bool AABBTreeNode::FindAnySegmentHit(const IMeshvaneMesh* mesh, const QuerySegment& segment, uint32_t& outFace,
                                     const SegmentAnyHitVisitor& visitor, void* user) const {
  return WalkAnySegmentHit(*this, TriangleReader(mesh), segment, outFace, visitor, user);
}

bool AABBTreeNode::VisitSegmentHits(const IMeshvaneMesh* mesh, const QuerySegment& segment, uint32_t& outFace,
                                    double& outStartWeight, double& outEndWeight,
                                    MeshvaneVector3<double>& outBarycentric, const SegmentHitVisitor& visitor,
                                    void* user) const {
  WalkSegmentHits(*this, TriangleReader(mesh), segment, outFace, outStartWeight, outEndWeight, outBarycentric,
                  visitor, user, nullptr);
  return true;
}

// ------------------------------------------------------------------------------------------------
// MeshSpatialQuery
// ------------------------------------------------------------------------------------------------

MeshSpatialQuery::MeshSpatialQuery(const IMeshvaneMesh* mesh) : _mesh(mesh), _centre(0.0, 0.0, 0.0), _radius(0.0) {}

MeshSpatialQuery::~MeshSpatialQuery() = default;

void MeshSpatialQuery::Build() {
  _bounds = MeshvaneBoundingBox<double>();
  uint64_t wedgeCount = 0;
  const uint32_t* indices = _mesh->GetWedgeIndices(&wedgeCount);
  const MeshvaneVector3<float>* positions = _mesh->GetVertexPositions(nullptr);
  const uint32_t faceCount = static_cast<uint32_t>(wedgeCount / 3);

  std::vector<MeshvaneBoundingBox<double>> boxes(faceCount);
  const size_t chunkCount = (size_t(faceCount) + kFacesPerBuildChunk - 1) / kFacesPerBuildChunk;
  std::vector<MeshvaneBoundingBox<double>> chunkBounds(chunkCount);
  ParallelFor(0, chunkCount, 1, [&](size_t chunk) {
    const size_t end = std::min<size_t>(faceCount, (chunk + 1) * kFacesPerBuildChunk);
    for (size_t f = chunk * kFacesPerBuildChunk; f < end; ++f) {
      const Vec3d c0 = Widen(positions[indices[3 * f]]);
      const Vec3d c1 = Widen(positions[indices[3 * f + 1]]);
      const Vec3d c2 = Widen(positions[indices[3 * f + 2]]);
      MeshvaneBoundingBox<double>& box = boxes[f];
      box.min = c0;
      box.max = c0;
      box.Expand(c1);
      box.Expand(c2);
      chunkBounds[chunk].Expand(c0);
      chunkBounds[chunk].Expand(c1);
      chunkBounds[chunk].Expand(c2);
    }
  });
  // Minima and maxima: the same bounds in any order.
  for (const MeshvaneBoundingBox<double>& bounds : chunkBounds) _bounds.Union(bounds);
  BuildHierarchy(faceCount, boxes.data(), kFacesPerLeaf);

  _centre = (_bounds.min + _bounds.max) * 0.5;
  const Vec3d h = (_bounds.max - _bounds.min) * 0.5;
  _radius = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
}

// The mesh hands out trees over itself.
MeshSpatialQuery* MeshvaneMesh::AllocSpatialQuery() {
  // Owned until the build succeeds, so a failed build (a mesh without triangles) leaks nothing.
  auto query = std::make_unique<MeshSpatialQuery>(this);
  query->Build();
  return query.release();
}

void MeshvaneMesh::DeallocSpatialQuery(MeshSpatialQuery* query) { delete query; }

void MeshSpatialQuery::BuildHierarchy(uint32_t boxCount, const MeshvaneBoundingBox<double>* boxes,
                                      uint32_t boxesPerLeaf) {
  if (!(boxCount >= 1 && boxes && boxesPerLeaf > 0)) {
    RaiseFatalError(0, "%s", "boxCount >= 1 && boxes && boxesPerLeaf > 0");
  }
  _root = AABBTreeNode();
  std::vector<uint32_t> indices(boxCount);
  std::vector<Vec3d> centres(boxCount);
  ParallelFor(0, (size_t(boxCount) + kFacesPerBuildChunk - 1) / kFacesPerBuildChunk, 1, [&](size_t chunk) {
    const size_t end = std::min<size_t>(boxCount, (chunk + 1) * kFacesPerBuildChunk);
    for (size_t i = chunk * kFacesPerBuildChunk; i < end; ++i) {
      indices[i] = static_cast<uint32_t>(i);
      centres[i] = (boxes[i].min + boxes[i].max) * 0.5;
    }
  });
  ParallelTaskGroup jobs;
  HierarchyBuilder builder{boxes, centres.data(), indices.data(), boxesPerLeaf, &jobs};
  builder.BuildNode(&_root, 0, boxCount, 0);
  jobs.Wait();
}

bool MeshSpatialQuery::FindSegmentHits(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                                       uint32_t& outFace, double& outStartWeight, double& outEndWeight,
                                       MeshvaneVector3<double>& outBarycentric, const SegmentHitVisitor& visitor,
                                       void* user) const {
  return WalkSegment(start, end, outFace, outStartWeight, outEndWeight, outBarycentric, visitor, user, nullptr);
}

bool MeshSpatialQuery::FindSegmentHitsPruned(const MeshvaneVector3<double>& start,
                                             const MeshvaneVector3<double>& end, uint32_t& outFace,
                                             double& outStartWeight, double& outEndWeight,
                                             MeshvaneVector3<double>& outBarycentric,
                                             const SegmentHitVisitor& visitor, void* user, const double& bound) const {
  return WalkSegment(start, end, outFace, outStartWeight, outEndWeight, outBarycentric, visitor, user, &bound);
}

bool MeshSpatialQuery::WalkSegment(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                                   uint32_t& outFace, double& outStartWeight, double& outEndWeight,
                                   MeshvaneVector3<double>& outBarycentric, const SegmentHitVisitor& visitor,
                                   void* user, const double* bound) const {
  if (!visitor) return false;
  QuerySegment segment;
  segment.start = start;
  segment.end = end;
  segment.direction = end - start;
  segment.length = segment.direction.Normalize();
  outStartWeight = -1.0;
  outEndWeight = -1.0;
  if (segment.length == 0.0 || !SegmentIntersectsBox(start, end, _root.box)) return false;
  WalkSegmentHits(_root, TriangleReader(_mesh), segment, outFace, outStartWeight, outEndWeight, outBarycentric,
                  visitor, user, bound);
  return outStartWeight != -1.0;
}

// The hit nearest to start among those the filter accepts (all of them without a filter). The
// filter is asked only about hits nearer than the best accepted so far, in walk order.
bool MeshSpatialQuery::FindNearestHit(const MeshvaneVector3<float>& start, const MeshvaneVector3<float>& end,
                                      uint32_t& outFace, double& outStartWeight, double& outEndWeight,
                                      MeshvaneVector3<float>& outBarycentric, SegmentHitFilter filter,
                                      void* user) const {
  double best = -1.0;
  const IMeshvaneMesh* mesh = _mesh;
  const SegmentHitVisitor nearest = [&best, mesh, filter](uint32_t face, double startWeight, double endWeight,
                                                          const Vec3d& barycentric, void* filterUser) {
    if (!(startWeight > best)) return false;
    if (filter && !filter(mesh, face, startWeight, endWeight, Narrow(barycentric), filterUser)) return false;
    best = startWeight;
    return true;
  };
  Vec3d barycentric(0.0, 0.0, 0.0);
  const bool hit = FindSegmentHits(Widen(start), Widen(end), outFace, outStartWeight, outEndWeight, barycentric,
                                   nearest, user);
  if (hit) outBarycentric = Narrow(barycentric);
  return hit;
}

bool MeshSpatialQuery::IntersectSegment(const MeshvaneVector3<float>& start, const MeshvaneVector3<float>& end,
                                        uint32_t& outFace, double& outStartWeight, double& outEndWeight,
                                        MeshvaneVector3<float>& outBarycentric) {
  return FindNearestHit(start, end, outFace, outStartWeight, outEndWeight, outBarycentric, nullptr, nullptr);
}

bool MeshSpatialQuery::IntersectSegmentFiltered(const MeshvaneVector3<float>& start,
                                                const MeshvaneVector3<float>& end, uint32_t& outFace,
                                                double& outStartWeight, double& outEndWeight,
                                                MeshvaneVector3<float>& outBarycentric, SegmentHitFilter filter,
                                                void* user) {
  if (!filter) return false;
  return FindNearestHit(start, end, outFace, outStartWeight, outEndWeight, outBarycentric, filter, user);
}

bool MeshSpatialQuery::QuerySphere(const MeshvaneVector3<float>& centre, float radius, SphereQueryCallback callback,
                                   void* user) {
  // A null host callback would be called for the first face found.
  if (!callback) return false;
  const Vec3d c = Widen(centre);
  const double r = radius;
  if (!SphereIntersectsBox(c, r, _root.box)) return false;
  const SphereVisitor forward = [callback](uint32_t face, double squaredDistance, const Vec3d& barycentric,
                                           void* callbackUser) {
    return callback(face, std::sqrt(squaredDistance), Narrow(barycentric), callbackUser);
  };
  return _root.VisitSphere(_mesh, c, r, r * r, forward, user);
}

void MeshSpatialQuery::VisitSphere(const MeshvaneVector3<float>& centre, float radius, const SphereVisitor& visitor,
                                   void* user) const {
  const Vec3d c = Widen(centre);
  const double r = radius;
  if (!SphereIntersectsBox(c, r, _root.box)) return;
  _root.VisitSphere(_mesh, c, r, r * r, visitor, user);
}

double MeshSpatialQuery::NearestSquaredDistanceWithin(const MeshvaneVector3<float>& centre, float radius,
                                                      uint32_t* nearestFace) const {
  return NearestSquaredDistanceWithin(Widen(centre), static_cast<double>(radius), nearestFace, nullptr);
}

double MeshSpatialQuery::NearestSquaredDistanceWithin(const MeshvaneVector3<double>& c, double r,
                                                      uint32_t* nearestFace, const uint32_t* walkRanks) const {
  if (!SphereIntersectsBox(c, r, _root.box)) return std::numeric_limits<double>::infinity();
  double scale = std::max({std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
  for (const Vec3d* corner : {&_root.box.min, &_root.box.max}) {
    scale = std::max({scale, std::fabs(corner->x), std::fabs(corner->y), std::fabs(corner->z)});
  }
  const TriangleReader tris(_mesh);
  NearestFaceSearch search{tris, c, r * r, scale * 1e-12, walkRanks};
  if (nearestFace && *nearestFace != NearestFaceSearch::kNoFace) {
    uint64_t wedgeCount = 0;
    _mesh->GetWedgeIndices(&wedgeCount);
    if (*nearestFace < wedgeCount / 3) search.Consider(*nearestFace);
  }
  search.Walk(_root);
  if (nearestFace) *nearestFace = search.bestFace;
  return search.best;
}

void MeshSpatialQuery::GetWalkRanks(std::vector<uint32_t>& walkRanks) const {
  uint64_t wedgeCount = 0;
  _mesh->GetWedgeIndices(&wedgeCount);
  walkRanks.assign(wedgeCount / 3, NearestFaceSearch::kNoFace);
  uint32_t next = 0;
  // Faces of a node before its children, children in order: the order of every walk.
  std::vector<const AABBTreeNode*> stack{&_root};
  while (!stack.empty()) {
    const AABBTreeNode* node = stack.back();
    stack.pop_back();
    for (const uint32_t face : node->faces) walkRanks[face] = next++;
    for (size_t k = node->children.size(); k > 0; --k) stack.push_back(&node->children[k - 1]);
  }
}

bool MeshSpatialQuery::QueryBox(const MeshvaneBoundingBox<float>& box, const BoxVisitor& visitor) const {
  MeshvaneBoundingBox<double> query;
  query.min = Widen(box.min);
  query.max = Widen(box.max);
  if (BoxesDisjoint(query, _root.box)) return false;
  return _root.VisitBox(_mesh, query, visitor, nullptr);
}

void MeshSpatialQuery::VisualizeHierarchy(IMeshvaneDebugDraw* draw) {
  if (!draw) return;
  WalkForDrawing(_root, 0.0f, draw);
}

// ------------------------------------------------------------------------------------------------
// Geometry
// ------------------------------------------------------------------------------------------------

bool SegmentIntersectsBox(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                          const MeshvaneBoundingBox<double>& box) {
  double entry;
  return SegmentEntersBox(start, end, box, entry);
}

bool SegmentEntersBox(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                      const MeshvaneBoundingBox<double>& box, double& entry) {
  double tmin = 0.0;
  double tmax = 1.0;
  for (size_t axis = 0; axis < 3; ++axis) {
    const double s = start[axis];
    const double n = end[axis];
    const double lo = box.min[axis];
    const double hi = box.max[axis];
    if (s < n) {
      tmin = std::max(tmin, (lo - s) * kSlabEntryScale / (n - s));
      tmax = std::min(tmax, (hi - s) * kSlabExitScale / (n - s));
    } else if (s > n) {
      tmin = std::max(tmin, (hi - s) * kSlabEntryScale / (n - s));
      tmax = std::min(tmax, (lo - s) * kSlabExitScale / (n - s));
    } else if (s < lo || s > hi) {
      return false;
    }
    if (tmin > tmax) return false;
  }
  entry = tmin;
  return tmin <= tmax;
}

double SquaredDistanceToBox(const MeshvaneVector3<double>& point, const MeshvaneBoundingBox<double>& box) {
  return SquaredDistanceToBounds(point, box.min, box.max);
}

bool SphereIntersectsBox(const MeshvaneVector3<double>& point, double radius, const MeshvaneBoundingBox<double>& box) {
  return radius * radius >= SquaredDistanceToBox(point, box);
}

double ClosestPointOnTriangle(const MeshvaneVector3<double>& p, const MeshvaneVector3<double>& c0,
                              const MeshvaneVector3<double>& c1, const MeshvaneVector3<double>& c2, double& w0,
                              double& w1, double& w2) {
  const Vec3d e0 = c0 - c2;
  const Vec3d e1 = c1 - c2;
  const Vec3d d = p - c2;
  const double a = e1.Dot(e1);
  const double b = e0.Dot(e1);
  const double c = e0.Dot(e0);
  const double area = a * c - b * b;
  // Also flat: an edge of zero length (a c = 0) or of non-finite length.
  const bool flat = !(area > kClosestPointFlatShare * (a * c));
  const double det = flat ? 1.0 : area;
  const double de0 = d.Dot(e0);
  const double de1 = d.Dot(e1);
  double u0 = (de0 * a - de1 * b) / det;
  double u1 = (de1 * c - de0 * b) / det;
  double u2 = 1.0 - u0 - u1;

  // A triangle without area has no interior to project onto: its weights above would be
  // meaningless (two equal corners give the third corner for every point), so only its edges count.
  if (!flat && u0 >= 0.0 && u1 >= 0.0 && u2 >= 0.0) {
    w0 = u0;
    w1 = u1;
    w2 = u2;
    return SquaredDistanceToWeights(p, c0, c1, c2, w0, w1, w2);
  }

  // Edge candidates as (weights, squared distance); the first listed wins only when strictly nearer.
  struct EdgePoint {
    double w0, w1, w2, d2;
  };
  const auto onEdge01 = [&]() {
    const double s = EdgeParameter(p, c0, c1);
    EdgePoint e{s, 1.0 - s, 0.0, 0.0};
    e.d2 = SquaredDistanceToWeights(p, c0, c1, c2, e.w0, e.w1, e.w2);
    return e;
  };
  const auto onEdge02 = [&]() {
    const double s = EdgeParameter(p, c0, c2);
    EdgePoint e{s, 0.0, 1.0 - s, 0.0};
    e.d2 = SquaredDistanceToWeights(p, c0, c1, c2, e.w0, e.w1, e.w2);
    return e;
  };
  const auto onEdge12 = [&]() {
    const double s = EdgeParameter(p, c1, c2);
    EdgePoint e{0.0, s, 1.0 - s, 0.0};
    e.d2 = SquaredDistanceToWeights(p, c0, c1, c2, e.w0, e.w1, e.w2);
    return e;
  };
  const auto nearer = [](const EdgePoint& first, const EdgePoint& second) {
    return first.d2 < second.d2 ? first : second;
  };

  EdgePoint best;
  if (flat) {
    best = nearer(onEdge01(), nearer(onEdge02(), onEdge12()));
  } else if (u0 > 0.0) {
    best = nearer(onEdge01(), onEdge02());
  } else if (u1 > 0.0) {
    best = nearer(onEdge01(), onEdge12());
  } else {
    best = nearer(onEdge02(), onEdge12());
  }
  w0 = best.w0;
  w1 = best.w1;
  w2 = best.w2;
  return best.d2;
}

bool SegmentIntersectsTriangle(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& direction,
                               const MeshvaneVector3<double>& c0, const MeshvaneVector3<double>& c1,
                               const MeshvaneVector3<double>& c2, double& t) {
  double u, v;
  return SegmentTriangleIntersection(start, direction, c0, c1, c2, t, u, v);
}

}  // namespace Meshvane
