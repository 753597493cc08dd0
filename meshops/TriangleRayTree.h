// A bounding-volume hierarchy over the triangles of one mesh, laid out for many short segments
// (the bake casts one or more per texel): all hits, any hit and the nearest face.
//
// Layout. The build copies every triangle's corners, in tree order, into one array with its face
// index, so a leaf reads its triangles from consecutive memory and never goes back to the mesh.
// Nodes are 32 bytes in one flat array: a single-precision box and either the index of the first
// of two adjacent children or a leaf's range of triangles. The walks are templates over the
// visitor (no std::function, no allocation) with a stack of fixed size.
//
// Build. Binned surface-area heuristic (Wald, "On fast construction of SAH-based bounding volume
// hierarchies", 2007), with large subtrees built in parallel on oneTBB. Every split depends only
// on the data and subtrees are joined in a fixed order, so the node array is the same for any
// thread count. Below a depth of 40, or where the heuristic finds no split (all centres alike),
// ranges are halved instead, which bounds the depth for any input.
//
// Exactness. The triangle test is SegmentTriangleIntersection on the corners widened to double,
// with the segment built as MeshSpatialQuery builds it, so hits, parameters and barycentric
// weights equal those of MeshSpatialQuery and of a loop over every triangle. Boxes only prune:
// each node box is rounded outward to float and widened beyond the rounding of any hit or closest
// point inside it, and the slab test widens its interval as SegmentIntersectsBox does, so pruning
// never loses a hit. Walks enter the child nearer along the segment (or to the point) first; the
// order depends only on the mesh and the query.
//
// After Build the tree is read only and any number of threads may query it at once. A triangle
// with a corner that is not finite is left out: it can never be hit or be nearest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "meshops/SegmentTriangleIntersection.h"

namespace Meshvane {

struct TriangleRayTreeNode {
  float lo[3];
  float hi[3];
  // Inner node: the first of its two children (the second follows it). Leaf: its first triangle.
  uint32_t index;
  // Leaf: its triangle count (at least 1). Inner node: 0.
  uint32_t count;
};
static_assert(sizeof(TriangleRayTreeNode) == 32, "a node is half a cache line");

struct TriangleRayTreeTriangle {
  MeshvaneVector3<float> corners[3];
  uint32_t face;
};

// The last hit a visitor accepted. The weights are -1 while none was accepted; the hit point is
// startWeight * start + endWeight * end; barycentric weighs the face's corners in stored order.
struct SegmentHitRecord {
  uint32_t face = 0xffffffffu;
  double startWeight = -1.0;
  double endWeight = -1.0;
  MeshvaneVector3<double> barycentric = MeshvaneVector3<double>(0.0, 0.0, 0.0);
};

// How VisitSegmentHits may skip subtrees. With a score bound, the caller promises that its visitor
// rejects every hit whose score is at or below *bestScore at the time of the call, before any
// side effect; subtrees that cannot hold a better hit are then not walked. The score of a hit is
// its startWeight (NearStart: the hit nearest the start wins) or its endWeight (NearEnd).
enum class SegmentHitScore : uint8_t {
  None,
  NearStart,
  NearEnd,
};

struct NearestFaceRecord {
  uint32_t face = 0xffffffffu;
  double squaredDistance = 0.0;
  // Weights of the closest point for the face's corners in stored order.
  MeshvaneVector3<double> barycentric = MeshvaneVector3<double>(0.0, 0.0, 0.0);
};

class TriangleRayTree {
 public:
  // Depth limit of the walks' stacks; the build keeps every leaf above it.
  static constexpr uint32_t kMaximumDepth = 96;
  // Triangles a leaf holds at most, unless their centres coincide past the depth limit.
  static constexpr uint32_t kMaximumLeafSize = 4;

  TriangleRayTree() = default;

  // Builds over the mesh's positions and wedge indices (every whole triangle; a mesh without one
  // gives an empty tree, which every query misses). The mesh is not read again.
  void Build(const IMeshvaneMesh& mesh);
  void Build(const MeshvaneVector3<float>* positions, const uint32_t* wedgeIndices, uint32_t faceCount);

  bool IsEmpty() const { return _nodes.empty(); }
  const std::vector<TriangleRayTreeNode>& GetNodes() const { return _nodes; }
  const std::vector<TriangleRayTreeTriangle>& GetTriangles() const { return _triangles; }
  // Levels of the deepest leaf (a root leaf is at depth 0).
  uint32_t GetDepth() const { return _depth; }
  // Bytes the tree holds (nodes and triangles).
  size_t GetMemoryBytes() const {
    return _nodes.size() * sizeof(TriangleRayTreeNode) + _triangles.size() * sizeof(TriangleRayTreeTriangle);
  }

  // Every triangle the segment crosses at a fraction e of its length with 0 <= e <= 1 goes to
  //   visitor(face, 1 - e, e, barycentric (1 - u - v, u, v)) -> bool;
  // each hit it accepts overwrites `hit`. The weights of `hit` are set to -1 first. A segment of
  // length 0 (or not finite) or one that misses the root box has no hit. Returns whether a hit was
  // accepted. With `score` other than None, bestScore must point at the score bound the visitor
  // keeps (see SegmentHitScore); it is read as the walk goes.
  template <class Visitor>
  bool VisitSegmentHits(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, Visitor&& visitor,
                        SegmentHitRecord& hit, SegmentHitScore score = SegmentHitScore::None,
                        const double* bestScore = nullptr) const;

  // The same walk for visitor(face, 1 - e, e) -> bool, stopping at the first hit it accepts, whose
  // face goes to outFace. False (outFace untouched) when none is accepted.
  template <class Visitor>
  bool FindAnySegmentHit(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, Visitor&& visitor,
                         uint32_t& outFace) const;

  // The face whose closest point (ClosestPointOnTriangle) lies nearest to the point; of equally
  // near faces the one of lowest index. False for an empty tree or a point that is not finite.
  bool FindNearestFace(const MeshvaneVector3<double>& point, NearestFaceRecord& nearest) const;

 private:
  // A segment as the walks use it: the triangle test's unit direction and length, and the slab
  // test's origin and reciprocal extent (in fractions of the segment).
  struct Ray {
    MeshvaneVector3<double> start;
    MeshvaneVector3<double> direction;
    double length;
    double inverse[3];
  };
  struct StackEntry {
    uint32_t node;
    double entry;
    double exit;
  };

  // False for a segment without a hit by definition: zero or non-finite length, or the root box
  // missed. Fills the ray and the root's interval.
  bool PrepareRay(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, Ray& ray, double& entry,
                  double& exit) const;
  static bool Slab(const TriangleRayTreeNode& node, const Ray& ray, double& entry, double& exit);
  static MeshvaneVector3<double> Widen(const MeshvaneVector3<float>& v) {
    return MeshvaneVector3<double>(v.x, v.y, v.z);
  }
  // The triangle test of every walk: true when the segment crosses the triangle at the fraction
  // e of its length with 0 <= e <= 1; u and v weigh corners 1 and 2.
  static bool Intersect(const Ray& ray, const TriangleRayTreeTriangle& triangle, double& e, double& u, double& v) {
    double t;
    if (!SegmentTriangleIntersection(ray.start, ray.direction, Widen(triangle.corners[0]), Widen(triangle.corners[1]),
                                     Widen(triangle.corners[2]), t, u, v) ||
        !(t >= 0.0 && t <= ray.length)) {
      return false;
    }
    e = t / ray.length;
    return true;
  }
  static bool CannotBeat(SegmentHitScore score, const double* bestScore, double entry, double exit) {
    if (score == SegmentHitScore::NearStart) return 1.0 - entry <= *bestScore;
    if (score == SegmentHitScore::NearEnd) return exit <= *bestScore;
    return false;
  }

  std::vector<TriangleRayTreeNode> _nodes;
  std::vector<TriangleRayTreeTriangle> _triangles;
  uint32_t _depth = 0;
};

// ------------------------------------------------------------------------------------------------
// Walks
// ------------------------------------------------------------------------------------------------

inline bool TriangleRayTree::Slab(const TriangleRayTreeNode& node, const Ray& ray, double& entry, double& exit) {
  // The slab parameters are widened as SegmentIntersectsBox widens them (5 ulps of 1.0).
  constexpr double kEntryScale = 1.0 - 5.0 * 0x1p-52;
  constexpr double kExitScale = 1.0 + 5.0 * 0x1p-52;
  double tEntry = 0.0;
  double tExit = 1.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double t0 = (double(node.lo[axis]) - ray.start[axis]) * ray.inverse[axis];
    const double t1 = (double(node.hi[axis]) - ray.start[axis]) * ray.inverse[axis];
    tEntry = std::max(tEntry, std::min(t0, t1));
    tExit = std::min(tExit, std::max(t0, t1));
  }
  entry = tEntry * kEntryScale;
  exit = tExit * kExitScale;
  return entry <= exit;
}

template <class Visitor>
bool TriangleRayTree::VisitSegmentHits(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                                       Visitor&& visitor, SegmentHitRecord& hit, SegmentHitScore score,
                                       const double* bestScore) const {
  hit.startWeight = -1.0;
  hit.endWeight = -1.0;
  Ray ray;
  double entry, exit;
  if (!PrepareRay(start, end, ray, entry, exit)) return false;
  if (score != SegmentHitScore::None && CannotBeat(score, bestScore, entry, exit)) return false;

  StackEntry stack[kMaximumDepth + 1];
  uint32_t top = 0;
  uint32_t nodeIndex = 0;
  bool accepted = false;
  for (;;) {
    const TriangleRayTreeNode& node = _nodes[nodeIndex];
    if (node.count != 0) {
      const TriangleRayTreeTriangle* triangle = _triangles.data() + node.index;
      for (uint32_t k = 0; k < node.count; ++k, ++triangle) {
        double e, u, v;
        if (!Intersect(ray, *triangle, e, u, v)) continue;
        const MeshvaneVector3<double> barycentric(1.0 - u - v, u, v);
        if (visitor(triangle->face, 1.0 - e, e, barycentric)) {
          hit.face = triangle->face;
          hit.startWeight = 1.0 - e;
          hit.endWeight = e;
          hit.barycentric = barycentric;
          accepted = true;
        }
      }
    } else {
      double entry0, exit0, entry1, exit1;
      bool in0 = Slab(_nodes[node.index], ray, entry0, exit0);
      bool in1 = Slab(_nodes[node.index + 1], ray, entry1, exit1);
      if (score != SegmentHitScore::None) {
        in0 = in0 && !CannotBeat(score, bestScore, entry0, exit0);
        in1 = in1 && !CannotBeat(score, bestScore, entry1, exit1);
      }
      if (in0 && in1) {
        const bool firstNear = entry0 <= entry1;
        stack[top++] = firstNear ? StackEntry{node.index + 1, entry1, exit1} : StackEntry{node.index, entry0, exit0};
        nodeIndex = firstNear ? node.index : node.index + 1;
        continue;
      }
      if (in0 || in1) {
        nodeIndex = in0 ? node.index : node.index + 1;
        continue;
      }
    }
    // Next subtree from the stack, unless the score accepted since it was pushed rules it out.
    for (;;) {
      if (top == 0) return accepted;
      const StackEntry& next = stack[--top];
      if (score != SegmentHitScore::None && CannotBeat(score, bestScore, next.entry, next.exit)) continue;
      nodeIndex = next.node;
      break;
    }
  }
}

template <class Visitor>
bool TriangleRayTree::FindAnySegmentHit(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                                        Visitor&& visitor, uint32_t& outFace) const {
  Ray ray;
  double entry, exit;
  if (!PrepareRay(start, end, ray, entry, exit)) return false;
  uint32_t stack[kMaximumDepth + 1];
  uint32_t top = 0;
  uint32_t nodeIndex = 0;
  for (;;) {
    const TriangleRayTreeNode& node = _nodes[nodeIndex];
    if (node.count != 0) {
      const TriangleRayTreeTriangle* triangle = _triangles.data() + node.index;
      for (uint32_t k = 0; k < node.count; ++k, ++triangle) {
        double e, u, v;
        if (Intersect(ray, *triangle, e, u, v) && visitor(triangle->face, 1.0 - e, e)) {
          outFace = triangle->face;
          return true;
        }
      }
    } else {
      double entry0, exit0, entry1, exit1;
      const bool in0 = Slab(_nodes[node.index], ray, entry0, exit0);
      const bool in1 = Slab(_nodes[node.index + 1], ray, entry1, exit1);
      if (in0 && in1) {
        const bool firstNear = entry0 <= entry1;
        stack[top++] = firstNear ? node.index + 1 : node.index;
        nodeIndex = firstNear ? node.index : node.index + 1;
        continue;
      }
      if (in0 || in1) {
        nodeIndex = in0 ? node.index : node.index + 1;
        continue;
      }
    }
    if (top == 0) return false;
    nodeIndex = stack[--top];
  }
}

}  // namespace Meshvane
