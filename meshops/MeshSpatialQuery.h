// Bounding-volume hierarchy over the triangles of one mesh: nearest, any and all segment hits,
// triangles within a distance of a point, triangles overlapping a box.
//
// The tree stores node boxes and face indices only; triangles are read from the mesh (and widened
// to double) whenever a query tests one, so the mesh must not change between Build and a query.
// After Build the tree is read only and any number of threads may query it at once.
//
// Geometry follows the published methods: Möller and Trumbore, "Fast, minimum storage ray-triangle
// intersection" (1997) for segments; Akenine-Möller, "Fast 3D triangle-box overlap testing" (2001)
// for boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshGeometryTypes.h"
#include "meshops/SegmentTriangleIntersection.h"

namespace Meshvane {

// The segment of a segment walk. Built by the caller; a walk never starts with length 0.
struct QuerySegment {
  MeshvaneVector3<double> start;
  MeshvaneVector3<double> end;
  MeshvaneVector3<double> direction;  // (end - start) / length
  double length;
};

// Visitors of the node walks. Barycentric weights are for the face's corners in stored order;
// the hit point of a segment is startWeight * start + endWeight * end.
using SegmentHitVisitor = std::function<bool(uint32_t face, double startWeight, double endWeight,
                                             const MeshvaneVector3<double>& barycentric, void* user)>;
using SegmentAnyHitVisitor = std::function<bool(uint32_t face, double startWeight, double endWeight, void* user)>;
using SphereVisitor = std::function<bool(uint32_t face, double squaredDistance,
                                         const MeshvaneVector3<double>& barycentric, void* user)>;
using BoxVisitor = std::function<bool(uint32_t face, void* user)>;

// One node: an inner node has exactly two children, a leaf none and a list of faces.
struct AABBTreeNode {
  MeshvaneBoundingBox<double> box;
  std::vector<AABBTreeNode> children;
  std::vector<uint32_t> faces;

  // None of the walks tests the node's own box: the caller tests the root box, each walk tests a
  // child's box before entering it.

  // Visits every face whose closest point lies within radiusSquared of centre. A false visitor
  // result ends the scan of that leaf only. True when any face was found.
  bool VisitSphere(const IMeshvaneMesh* mesh, const MeshvaneVector3<double>& centre, double radius,
                   double radiusSquared, const SphereVisitor& visitor, void* user) const;
  // Visits faces overlapping the box; the first true visitor result ends the walk with true.
  bool VisitBox(const IMeshvaneMesh* mesh, const MeshvaneBoundingBox<double>& box, const BoxVisitor& visitor,
                void* user) const;
  // Visits hits until the visitor returns true; that face is written to outFace.
  bool FindAnySegmentHit(const IMeshvaneMesh* mesh, const QuerySegment& segment, uint32_t& outFace,
                         const SegmentAnyHitVisitor& visitor, void* user) const;
  // Visits every hit; each hit the visitor accepts overwrites the four outputs. Always true.
  bool VisitSegmentHits(const IMeshvaneMesh* mesh, const QuerySegment& segment, uint32_t& outFace,
                        double& outStartWeight, double& outEndWeight, MeshvaneVector3<double>& outBarycentric,
                        const SegmentHitVisitor& visitor, void* user) const;
};

class MeshSpatialQuery final : public IMeshSpatialQuery {
 public:
  explicit MeshSpatialQuery(const IMeshvaneMesh* mesh);
  ~MeshSpatialQuery() override;

  bool IntersectSegment(const MeshvaneVector3<float>& start, const MeshvaneVector3<float>& end, uint32_t& outFace,
                        double& outStartWeight, double& outEndWeight,
                        MeshvaneVector3<float>& outBarycentric) override;
  bool IntersectSegmentFiltered(const MeshvaneVector3<float>& start, const MeshvaneVector3<float>& end,
                                uint32_t& outFace, double& outStartWeight, double& outEndWeight,
                                MeshvaneVector3<float>& outBarycentric, SegmentHitFilter filter,
                                void* user) override;
  bool QuerySphere(const MeshvaneVector3<float>& centre, float radius, SphereQueryCallback callback,
                   void* user) override;
  void VisualizeHierarchy(IMeshvaneDebugDraw* draw) override;

  // (Re)builds the tree from the mesh's current positions and indices. The mesh must have at
  // least one triangle.
  void Build();
  // Builds the nodes over the given boxes; box i stands for face i.
  void BuildHierarchy(uint32_t boxCount, const MeshvaneBoundingBox<double>* boxes, uint32_t boxesPerLeaf);

  // The all-hits walk. False without touching any output when the visitor is empty; otherwise the
  // weights start at -1 and the result says whether the visitor accepted a hit.
  bool FindSegmentHits(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, uint32_t& outFace,
                       double& outStartWeight, double& outEndWeight, MeshvaneVector3<double>& outBarycentric,
                       const SegmentHitVisitor& visitor, void* user) const;
  // The all-hits walk for a visitor that rejects every hit at or beyond an end weight it keeps in
  // `bound` and lowers as it accepts nearer hits (a closest-hit search). A child whose box the
  // segment enters beyond the bound is not entered: every hit in it would be rejected at that
  // point. Children are visited in the same order, so the visitor accepts exactly the hits it
  // accepts in FindSegmentHits, and the outputs and result are the same.
  bool FindSegmentHitsPruned(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                             uint32_t& outFace, double& outStartWeight, double& outEndWeight,
                             MeshvaneVector3<double>& outBarycentric, const SegmentHitVisitor& visitor, void* user,
                             const double& bound) const;
  // True when the visitor returned true for a face overlapping the box.
  bool QueryBox(const MeshvaneBoundingBox<float>& box, const BoxVisitor& visitor) const;
  // The walk of QuerySphere with a visitor that receives squared distances.
  void VisitSphere(const MeshvaneVector3<float>& centre, float radius, const SphereVisitor& visitor, void* user) const;
  // The smallest squared distance from centre to a face within radius, +infinity when there is
  // none: what VisitSphere with a visitor that keeps the smallest distance finds, with the same
  // arithmetic. Children are entered nearest box first and only while their box could still hold
  // a nearer face, so a wide radius costs little. nearestFace (optional) receives the face found
  // (0xffffffff for none); a face it holds on entry, typically the answer for a neighbouring point,
  // is tried first to narrow the walk at once.
  double NearestSquaredDistanceWithin(const MeshvaneVector3<float>& centre, float radius,
                                      uint32_t* nearestFace = nullptr) const;
  // The same search in double. With walkRanks (from GetWalkRanks) a face at the same distance as
  // the best so far replaces it when its rank is lower, so of equally near faces the one that
  // VisitSphere meets first is found: exactly the face a VisitSphere visitor keeping the first
  // strictly nearer face ends with.
  double NearestSquaredDistanceWithin(const MeshvaneVector3<double>& centre, double radius, uint32_t* nearestFace,
                                      const uint32_t* walkRanks) const;
  // The position of every face in the order the walks meet faces (a node's faces before its
  // children, children in order); faces the tree does not hold get 0xffffffff.
  void GetWalkRanks(std::vector<uint32_t>& walkRanks) const;

  const IMeshvaneMesh* GetMesh() const { return _mesh; }
  const AABBTreeNode& GetRoot() const { return _root; }
  const MeshvaneBoundingBox<double>& GetBounds() const { return _bounds; }
  const MeshvaneVector3<double>& GetCentre() const { return _centre; }
  double GetRadius() const { return _radius; }

 private:
  // The all-hits walk, pruned when a bound is given.
  bool WalkSegment(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, uint32_t& outFace,
                   double& outStartWeight, double& outEndWeight, MeshvaneVector3<double>& outBarycentric,
                   const SegmentHitVisitor& visitor, void* user, const double* bound) const;
  bool FindNearestHit(const MeshvaneVector3<float>& start, const MeshvaneVector3<float>& end, uint32_t& outFace,
                      double& outStartWeight, double& outEndWeight, MeshvaneVector3<float>& outBarycentric,
                      SegmentHitFilter filter, void* user) const;

  const IMeshvaneMesh* _mesh;
  AABBTreeNode _root;
  MeshvaneBoundingBox<double> _bounds;
  MeshvaneVector3<double> _centre;
  double _radius;
};

// Geometric helpers, in double precision unless templated.

// Slab test of the segment against the box; entry parameters are scaled down and exit parameters
// up by a few ulps so that a hit on a box face is never lost to rounding.
bool SegmentIntersectsBox(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                          const MeshvaneBoundingBox<double>& box);
// The same test; when it passes, entry receives the (scaled-down) parameter in [0, 1] at which the
// segment enters the box.
bool SegmentEntersBox(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                      const MeshvaneBoundingBox<double>& box, double& entry);
// True when the sphere touches or overlaps the box.
bool SphereIntersectsBox(const MeshvaneVector3<double>& point, double radius, const MeshvaneBoundingBox<double>& box);
// Squared distance from the point to the box (0 inside).
double SquaredDistanceToBox(const MeshvaneVector3<double>& point, const MeshvaneBoundingBox<double>& box);
// The same for a box given by its corners in any coordinate type that indexes by axis.
template <class Corner>
double SquaredDistanceToBounds(const MeshvaneVector3<double>& point, const Corner& lo, const Corner& hi) {
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double p = point[axis];
    if (p < double(lo[axis])) {
      const double d = double(lo[axis]) - p;
      sum += d * d;
    } else if (p > double(hi[axis])) {
      const double d = p - double(hi[axis]);
      sum += d * d;
    }
  }
  return sum;
}
// Closest point of the triangle as corner weights; returns the squared distance.
double ClosestPointOnTriangle(const MeshvaneVector3<double>& point, const MeshvaneVector3<double>& c0,
                              const MeshvaneVector3<double>& c1, const MeshvaneVector3<double>& c2, double& w0,
                              double& w1, double& w2);
// SegmentTriangleIntersection: meshops/SegmentTriangleIntersection.h.
bool SegmentIntersectsTriangle(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& direction,
                               const MeshvaneVector3<double>& c0, const MeshvaneVector3<double>& c1,
                               const MeshvaneVector3<double>& c2, double& t);
// Separating-axis test of a triangle against the box centre +- halfExtents; touching counts as
// overlap (every rejection is strict). Instantiated for float (the voxel seeding of the distance
// field) and double (the tree's box walk).
template <class T>
bool TriangleBoxOverlap(const MeshvaneVector3<T>& boxCentre, const MeshvaneVector3<T>& halfExtents,
                        const MeshvaneVector3<T>& c0, const MeshvaneVector3<T>& c1, const MeshvaneVector3<T>& c2);
// Whether the plane through corner (relative to the box centre) with this normal meets the box.
// The corner is rounded to single precision first, in both instances.
template <class T>
bool PlaneBoxOverlap(const MeshvaneVector3<T>& normal, const MeshvaneVector3<T>& corner,
                     const MeshvaneVector3<T>& halfExtents);

}  // namespace Meshvane
