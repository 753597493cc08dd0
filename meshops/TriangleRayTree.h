// A bounding-volume hierarchy over the triangles of one mesh, laid out for many short segments
// (the bake casts one or more per texel): all hits, any hit and the nearest face.
//
// Layout. The build copies every triangle's corners, in tree order, into one array with its face
// index, so a leaf reads its triangles from consecutive memory and never goes back to the mesh.
// Nodes have four children each (128 bytes, two cache lines, in one flat array): the children's
// single-precision boxes axis by axis, so one SSE2 pass tests all four against a segment, and per
// child either the index of its node or a leaf's range of triangles. The walks are templates over
// the visitor (no std::function, no allocation) with a stack of fixed size.
//
// Build. Binned surface-area heuristic (Wald, "On fast construction of SAH-based bounding volume
// hierarchies", 2007) over a binary hierarchy, with large subtrees built in parallel on oneTBB,
// then collapsed to four children per node by opening the child of largest surface area until
// four are there. Every split depends only on the data and subtrees are joined in a fixed order,
// so the node array is the same for any thread count. Below a depth of 40, or where the heuristic
// finds no split (all centres alike), ranges are halved instead, which bounds the depth for any
// input.
//
// Exactness. The triangle test is SegmentTriangleIntersection on the corners widened to double,
// with the segment built as MeshSpatialQuery builds it, so hits, parameters and barycentric
// weights equal those of MeshSpatialQuery and of a loop over every triangle (a leaf tests its
// triangles two at a time in SSE2, or four at a time where the processor has AVX2, each lane
// running that test's operations in its order; the slab test of the children is done the same
// way). On the two-lane kernels' any-hit walks a single-precision pretest of a leaf's triangles
// (SegmentTrianglePretest.h) first rules out triangles the double test surely misses. Boxes only prune: each box is rounded outward to float and widened beyond the rounding of any hit or closest
// point inside it, and the slab test runs in double, widening its interval as SegmentIntersectsBox
// does, so pruning never loses a hit. Walks enter the children nearer along the segment (or to the
// point) first, of equally near ones the first; the order depends only on the mesh and the query.
//
// After Build the tree is read only and any number of threads may query it at once. A triangle
// with a corner that is not finite is left out: it can never be hit or be nearest.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "Meshvane.h"
#include "meshops/SegmentTriangleIntersection.h"
#include "meshops/SegmentTrianglePretest.h"

namespace Meshvane {

// Four children: their boxes axis by axis (lo[axis][child]), and per child the index of its node
// (count 0), a leaf's first triangle (count = its triangles, at least 1), or nothing
// (child = kTriangleRayTreeNoChild, count 0).
struct alignas(64) TriangleRayTreeNode {
  float lo[3][4];
  float hi[3][4];
  uint32_t child[4];
  uint32_t count[4];
};
static_assert(sizeof(TriangleRayTreeNode) == 128, "a node is two cache lines");

constexpr uint32_t kTriangleRayTreeNoChild = 0xffffffffu;
// The face of a segment without an accepted hit.
constexpr uint32_t kTriangleRayTreeNoFace = 0xffffffffu;
// The group of a walk that may hit every face, and the key of a face any walk may hit.
constexpr uint32_t kTriangleRayTreeAnyGroup = 0xffffffffu;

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
// NearestFraction is for visitors that break ties of equally near hits themselves: the visitor
// rejects every hit whose endWeight is above *bestScore, so only subtrees the segment enters
// beyond it are left out, and hits exactly at it still reach the visitor.
enum class SegmentHitScore : uint8_t {
  None,
  NearStart,
  NearEnd,
  NearestFraction,
};

struct NearestFaceRecord {
  uint32_t face = 0xffffffffu;
  double squaredDistance = 0.0;
  // Weights of the closest point for the face's corners in stored order.
  MeshvaneVector3<double> barycentric = MeshvaneVector3<double>(0.0, 0.0, 0.0);
};

class TriangleRayTree {
 public:
  // Depth limit of the binary hierarchy the build makes (the four-wide tree is at most as deep).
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
  // Face groups, for walks that may only hit some faces (a filtered bake): key[face] is the face's
  // key, or kTriangleRayTreeAnyGroup for a face every walk may hit. Keys are numbered in the order
  // the tree's triangles meet them, so the faces of one key lie in few subtrees, and every child
  // keeps the range of numbers below it. A walk given a group (FaceGroupOf a key) skips the
  // children that hold no face of that key and none of any key (a leaf shared with other keys is
  // still walked whole): its visitor must reject every face of another key without a side effect,
  // and then accepts exactly the hits of the walk without the group, in the same order.
  void BuildFaceGroups(const uint32_t* key, uint32_t faceCount);
  // The group of a key, for the walks; a key no face has gives a group only faces of any key are
  // in. kTriangleRayTreeAnyGroup (no groups built, or that key) walks every child.
  uint32_t FaceGroupOf(uint32_t key) const;
  // Levels of nodes down to the deepest leaf (1 for a tree of one node).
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
  // With a group other than kTriangleRayTreeAnyGroup, only the children that may hold its faces
  // are walked (see BuildFaceGroups).
  template <class Visitor>
  bool VisitSegmentHits(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, Visitor&& visitor,
                        SegmentHitRecord& hit, SegmentHitScore score = SegmentHitScore::None,
                        const double* bestScore = nullptr, uint32_t group = kTriangleRayTreeAnyGroup) const;

  // The same walk for visitor(face, 1 - e, e) -> bool, stopping at the first hit it accepts, whose
  // face goes to outFace. False (outFace untouched) when none is accepted.
  template <class Visitor>
  bool FindAnySegmentHit(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, Visitor&& visitor,
                         uint32_t& outFace, uint32_t group = kTriangleRayTreeAnyGroup) const;

  // FindAnySegmentHit for each of `count` segments (starts[k] to ends[k]), several walked at a time
  // so that each one's memory loads overlap the others' steps: segment k is offered the hits its
  // own FindAnySegmentHit walk offers, in the same order, as visitor(k, face, 1 - e, e) -> bool,
  // and outFaces[k] gets the face of the hit it accepts, or kTriangleRayTreeNoFace. The calls for
  // different segments interleave, so the visitor keeps each segment's state apart. Returns how
  // many segments have an accepted hit.
  template <class Visitor>
  uint32_t FindAnySegmentHits(const MeshvaneVector3<double>* starts, const MeshvaneVector3<double>* ends,
                              uint32_t count, Visitor&& visitor, uint32_t* outFaces,
                              uint32_t group = kTriangleRayTreeAnyGroup) const;

  // VisitSegmentHits for each of `count` segments (starts[k] to ends[k]), several walked at a time
  // so that each one's memory loads overlap the others' steps: segment k is offered the hits its
  // own VisitSegmentHits walk offers, in the same order, as visitor(k, face, 1 - e, e, barycentric)
  // -> bool, and hits[k] ends as that walk leaves its record (weights -1 without an accepted hit).
  // With `score` other than None, bestScores[k] points at the bound segment k's visitor keeps; each
  // segment's walk is pruned by its own bound only, so it skips what its own walk skips. groups[k]
  // is segment k's group (null: every segment walks every child). The calls for different segments
  // interleave, so the visitor keeps each segment's state apart. Returns how many segments have an
  // accepted hit.
  template <class Visitor>
  uint32_t VisitSegmentHitsSideBySide(const MeshvaneVector3<double>* starts, const MeshvaneVector3<double>* ends,
                                      uint32_t count, Visitor&& visitor, SegmentHitRecord* hits,
                                      SegmentHitScore score = SegmentHitScore::None,
                                      const double* const* bestScores = nullptr,
                                      const uint32_t* groups = nullptr) const;

  // The face whose closest point (ClosestPointOnTriangle) lies nearest to the point; of equally
  // near faces the one of lowest index. False for an empty tree or a point that is not finite.
  bool FindNearestFace(const MeshvaneVector3<double>& point, NearestFaceRecord& nearest) const;

  // The segment walks test boxes and triangles four lanes at a time where the processor has AVX2
  // (the default), else two; both give the same visits, hits and values. False keeps them at two
  // lanes, true asks for four (ignored without AVX2). Not to be changed while walks run.
  void SetWideKernels(bool enabled) { _wide = enabled && ProcessorHasAvx2(); }
  bool UsesWideKernels() const { return _wide; }
  // On the two-lane kernels the any-hit walks' leaves rule out triangles the segment surely misses
  // with a single-precision pretest of four at a time before the double test (the default); the
  // hits are the same with and without it. Where it was measured slower it is left out: on the
  // all-hits walks (short segments, whose leaves mostly hold a hit) and on the four-lane kernels,
  // where the double test of four triangles costs about what the pretest costs. Not to be changed
  // while walks run.
  void SetFloatPretest(bool enabled) { _pretest = enabled; }
  bool UsesFloatPretest() const { return _pretest; }

 private:
  // A segment as the walks use it: the triangle test's unit direction and length, and the slab
  // test's origin and reciprocal extent (in fractions of the segment).
  struct Ray {
    MeshvaneVector3<double> start;
    MeshvaneVector3<double> direction;
    double length;
    double inverse[3];
    // The two-lane any-hit leaves' single-precision pretest (SegmentTrianglePretest), when it runs.
    SegmentPretestRay pretest;
    bool usePretest;
  };
  // A child still to walk: a node (count 0) or a leaf, with the segment's interval in its box.
  struct Item {
    uint32_t child;
    uint32_t count;
    double entry;
    double exit;
  };
  // Each level pushes at most three children.
  static constexpr uint32_t kStackSize = 3 * kMaximumDepth + 1;

  // False for a segment without a hit by definition: zero or non-finite length, or the root box
  // missed. Fills the ray and the root's interval; with `pretest`, the leaves' float pretest runs.
  bool PrepareRay(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, Ray& ray, double& entry,
                  double& exit, bool pretest = false) const;
  // Readies a walk of the segment: its ray, the root item over the stretch inside the tree's box,
  // and the stretch inside the group's box; false when the segment has nothing to walk.
  bool StartWalk(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, uint32_t group, Ray& ray,
                 Item& root, double& groupEntry, double& groupExit, bool pretest = false) const {
    root = Item{0, 0, 0.0, 1.0};
    groupEntry = 0.0;
    groupExit = 1.0;
    return PrepareRay(start, end, ray, root.entry, root.exit, pretest) &&
           GroupInterval(ray, group, groupEntry, groupExit);
  }
  // The slab test of the four children: the bits of the children the segment meets, each one's
  // interval in entry and exit. With a score, children that cannot beat bestScore (CannotBeat) are
  // left out of the bits.
  static int Slab4(const TriangleRayTreeNode& node, const Ray& ray, double (&entry)[4], double (&exit)[4],
                   SegmentHitScore score = SegmentHitScore::None, double bestScore = 0.0);
  // The children in the mask, nearest entry first (of equal entries the first child first), as
  // child positions 0 to 3; returns how many.
  static uint32_t Order(int mask, const double (&entry)[4], int (&lanes)[4]);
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
  // Intersect on two triangles at once, lane by lane the same operations in the same order (SSE2
  // doubles round as scalar doubles do), so each lane's answer and values equal Intersect's.
  // Returns the bits of the lanes that hit.
  static int IntersectPair(const Ray& ray, const TriangleRayTreeTriangle& a, const TriangleRayTreeTriangle& b,
                           double (&e)[2], double (&u)[2], double (&v)[2]);
  // The hits of a leaf's triangles in order: visit(k, e, u, v) for each triangle k that the segment
  // crosses; a true result ends the leaf (and the function returns true).
  // The pretest rules out triangles four at a time; a pair with a triangle left goes through the
  // double test whole, which gives the same hits since the pretest only rules out misses.
  template <class Visit>
  static bool ForEachLeafHit(const Ray& ray, const TriangleRayTreeTriangle* triangles, uint32_t count, Visit&& visit) {
    for (uint32_t first = 0; first < count; first += 4) {
      const uint32_t n = std::min<uint32_t>(4, count - first);
      int candidates = (1 << n) - 1;
      if (ray.usePretest) {
        __m128 c0[3], c1[3], c2[3];
        GatherCorners(triangles + first, n, c0, c1, c2);
        candidates &= SegmentTrianglePretest(c0, c1, c2, ray.pretest);
      }
      for (uint32_t j = 0; j < n; j += 2) {
        if (!(candidates & (3 << j))) continue;
        const uint32_t k = first + j;
        if (j + 1 < n) {
          double e[2], u[2], v[2];
          const int hits = IntersectPair(ray, triangles[k], triangles[k + 1], e, u, v);
          if ((hits & 1) && visit(k, e[0], u[0], v[0])) return true;
          if ((hits & 2) && visit(k + 1, e[1], u[1], v[1])) return true;
        } else {
          double e, u, v;
          if (Intersect(ray, triangles[k], e, u, v) && visit(k, e, u, v)) return true;
        }
      }
    }
    return false;
  }
  // The corners of the first `count` (1 to 4) triangles coordinate by coordinate, c0[axis] holding
  // corner 0's; lanes past the count repeat the first triangle.
  static void GatherCorners(const TriangleRayTreeTriangle* triangles, uint32_t count, __m128 (&c0)[3],
                            __m128 (&c1)[3], __m128 (&c2)[3]) {
    static_assert(sizeof(TriangleRayTreeTriangle) == 10 * sizeof(float), "nine corner coordinates, then the face");
    const float* p[4];
    for (uint32_t k = 0; k < 4; ++k) p[k] = &triangles[k < count ? k : 0].corners[0].x;
    // Rows of four triangles' coordinates: corner 0 and the x of corner 1, then corner 1's y and z
    // and corner 2's x and y, then corner 2's z.
    __m128 a0 = _mm_loadu_ps(p[0]), a1 = _mm_loadu_ps(p[1]), a2 = _mm_loadu_ps(p[2]), a3 = _mm_loadu_ps(p[3]);
    __m128 b0 = _mm_loadu_ps(p[0] + 4), b1 = _mm_loadu_ps(p[1] + 4), b2 = _mm_loadu_ps(p[2] + 4),
           b3 = _mm_loadu_ps(p[3] + 4);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    c0[0] = a0;
    c0[1] = a1;
    c0[2] = a2;
    c1[0] = a3;
    c1[1] = b0;
    c1[2] = b1;
    c2[0] = b2;
    c2[1] = b3;
    c2[2] = _mm_set_ps(p[3][8], p[2][8], p[1][8], p[0][8]);
  }
  // Slab4 and IntersectPair in four-double registers (TriangleRayTreeWide.h): the same values, four
  // lanes at a time. IntersectQuadWide tests the first `count` (1 to 4) of the triangles.
  static int Slab4Wide(const TriangleRayTreeNode& node, const Ray& ray, double (&entry)[4], double (&exit)[4],
                       SegmentHitScore score, double bestScore);
  static int IntersectQuadWide(const Ray& ray, const TriangleRayTreeTriangle* triangles, uint32_t count,
                               double (&e)[4], double (&u)[4], double (&v)[4]);
  // ForEachLeafHit on the wide kernel: the same hits in the same order.
  template <class Visit>
  __attribute__((target("avx2"))) static bool ForEachLeafHitWide(const Ray& ray,
                                                                 const TriangleRayTreeTriangle* triangles,
                                                                 uint32_t count, Visit&& visit) {
    for (uint32_t k = 0; k < count; k += 4) {
      double e[4], u[4], v[4];
      int hits = IntersectQuadWide(ray, triangles + k, std::min<uint32_t>(4, count - k), e, u, v);
      while (hits != 0) {
        const int l = __builtin_ctz(unsigned(hits));
        hits &= hits - 1;
        if (visit(k + l, e[l], u[l], v[l])) return true;
      }
    }
    return false;
  }
  template <bool kWide>
  static int SlabOf(const TriangleRayTreeNode& node, const Ray& ray, double (&entry)[4], double (&exit)[4],
                    SegmentHitScore score = SegmentHitScore::None, double bestScore = 0.0) {
    if constexpr (kWide) {
      return Slab4Wide(node, ray, entry, exit, score, bestScore);
    } else {
      return Slab4(node, ray, entry, exit, score, bestScore);
    }
  }
  template <bool kWide, class Visit>
  static bool LeafHitsOf(const Ray& ray, const TriangleRayTreeTriangle* triangles, uint32_t count, Visit&& visit) {
    if constexpr (kWide) {
      return ForEachLeafHitWide(ray, triangles, count, visit);
    } else {
      return ForEachLeafHit(ray, triangles, count, visit);
    }
  }
  // The walks behind VisitSegmentHits and FindAnySegmentHit on either kernel, and their wide entries
  // compiled for AVX2 with every call inlined, so the kernels' registers stay in the loop.
  template <bool kWide, class Visitor>
  bool WalkSegmentHits(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, Visitor& visitor,
                       SegmentHitRecord& hit, SegmentHitScore score, const double* bestScore, uint32_t group) const;
  template <bool kWide, class Visitor>
  bool WalkAnySegmentHit(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end, Visitor& visitor,
                         uint32_t& outFace, uint32_t group) const;
  template <class Visitor>
  __attribute__((target("avx2"), flatten)) bool WalkSegmentHitsWide(const MeshvaneVector3<double>& start,
                                                                    const MeshvaneVector3<double>& end,
                                                                    Visitor& visitor, SegmentHitRecord& hit,
                                                                    SegmentHitScore score, const double* bestScore,
                                                                    uint32_t group) const {
    return WalkSegmentHits<true>(start, end, visitor, hit, score, bestScore, group);
  }
  // Enters the nearest of the node's children in the mask; the others wait on the stack, farthest
  // deepest. False for an empty mask.
  static bool Enter(const TriangleRayTreeNode& node, int mask, const double (&entry)[4], const double (&exit)[4],
                    Item& current, Item* stack, uint32_t& top) {
    int lanes[4];
    const uint32_t n = Order(mask, entry, lanes);
    if (n == 0) return false;
    for (uint32_t k = n - 1; k > 0; --k) {
      const int l = lanes[k];
      stack[top++] = Item{node.child[l], node.count[l], entry[l], exit[l]};
    }
    const int l = lanes[0];
    current = Item{node.child[l], node.count[l], entry[l], exit[l]};
    return true;
  }
  // One step of an any-hit walk: the current child (a leaf's triangles, offered in order to
  // accept(face, e) -> bool, or a node, whose nearer children the walk enters while the others wait
  // on the stack), then, unless it entered a child, the next child from the stack. 1 when a hit was
  // accepted, -1 when the walk ended without one, else 0.
  template <bool kWide, class Accept>
  int AnyHitStep(const Ray& ray, Item& current, Item* stack, uint32_t& top, uint32_t group, double groupEntry,
                 double groupExit, Accept& accept) const;
  template <bool kWide, class Visitor>
  uint32_t WalkAnySegmentHits(const MeshvaneVector3<double>* starts, const MeshvaneVector3<double>* ends,
                              uint32_t count, Visitor& visitor, uint32_t* outFaces, uint32_t group) const;
  template <class Visitor>
  __attribute__((target("avx2"), flatten)) uint32_t WalkAnySegmentHitsWide(const MeshvaneVector3<double>* starts,
                                                                           const MeshvaneVector3<double>* ends,
                                                                           uint32_t count, Visitor& visitor,
                                                                           uint32_t* outFaces, uint32_t group) const {
    return WalkAnySegmentHits<true>(starts, ends, count, visitor, outFaces, group);
  }
  template <class Visitor>
  __attribute__((target("avx2"), flatten)) bool WalkAnySegmentHitWide(const MeshvaneVector3<double>& start,
                                                                      const MeshvaneVector3<double>& end,
                                                                      Visitor& visitor, uint32_t& outFace,
                                                                      uint32_t group) const {
    return WalkAnySegmentHit<true>(start, end, visitor, outFace, group);
  }
  static bool ProcessorHasAvx2() {
    static const bool has = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
  }

  // Asks for the memory of a child (its node, or its leaf's triangles), so that it is on its way
  // while other segments' walks take their steps.
  void Prefetch(uint32_t child, uint32_t count) const {
    if (count == 0) {
      const char* node = reinterpret_cast<const char*>(_nodes.data() + child);
      _mm_prefetch(node, _MM_HINT_T0);
      _mm_prefetch(node + 64, _MM_HINT_T0);
    } else {
      const char* first = reinterpret_cast<const char*>(_triangles.data() + child);
      const char* last = reinterpret_cast<const char*>(_triangles.data() + child + count) - 1;
      for (uintptr_t line = uintptr_t(first) & ~uintptr_t(63); line <= uintptr_t(last); line += 64)
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
    }
  }

  // Runs the walks of several segments in turn: each live slot takes one step (`step`, true when
  // its walk has ended, whereupon `begin` gives it the next segment or it drops out), then asks
  // for the memory of its next child, which arrives while the other slots step.
  template <uint32_t kSlots, class Slot, class Begin, class Step>
  void StepInTurn(Slot (&slots)[kSlots], Begin& begin, Step& step) const {
    uint32_t live[kSlots];
    uint32_t liveCount = 0;
    for (uint32_t s = 0; s < kSlots && begin(slots[s]); ++s) live[liveCount++] = s;
    while (liveCount > 0) {
      for (uint32_t j = 0; j < liveCount;) {
        Slot& slot = slots[live[j]];
        if (step(slot) && !begin(slot)) {
          live[j] = live[--liveCount];
          continue;
        }
        Prefetch(slot.current.child, slot.current.count);
        ++j;
      }
    }
  }

  static bool CannotBeat(SegmentHitScore score, const double* bestScore, double entry, double exit) {
    if (score == SegmentHitScore::NearStart) return 1.0 - entry <= *bestScore;
    if (score == SegmentHitScore::NearEnd) return exit <= *bestScore;
    if (score == SegmentHitScore::NearestFraction) return entry > *bestScore;
    return false;
  }

  // A node whose four children are all absent.
  static TriangleRayTreeNode EmptyNode();
  // The children of the node that may hold faces of the group (bits 0 to 3): the group is among
  // those below the child, and the segment's part in the child's box meets its part in the
  // group's box (every hit on a face of the group lies in both).
  int GroupMask(uint32_t node, uint32_t group, const double (&entry)[4], const double (&exit)[4], double groupEntry,
                double groupExit) const {
    const GroupRanges& r = _groupRanges[node];
    const uint64_t bit = uint64_t(1) << (group & 63);
    int mask = 0;
    for (int k = 0; k < 4; ++k) {
      mask |= int(r.lo[k] <= group && group <= r.hi[k] && (r.bits[k] & bit) != 0 && entry[k] <= groupExit &&
                  exit[k] >= groupEntry)
              << k;
    }
    return mask;
  }
  // The segment's interval in the box of the group's faces and of the faces of any key; false when
  // it misses that box. Any group: the whole segment.
  bool GroupInterval(const Ray& ray, uint32_t group, double& entry, double& exit) const {
    if (group == kTriangleRayTreeAnyGroup) return true;
    const TriangleRayTreeNode& box = _groupBoxes[std::min<size_t>(group, _groupBoxes.size() - 1)];
    double entries[4], exits[4];
    if (!(Slab4(box, ray, entries, exits) & 1)) return false;
    entry = entries[0];
    exit = exits[0];
    return true;
  }

  // Per node and child, the group numbers below it (lo > hi: none) and which residues modulo 64
  // they take (interleaved groups leave gaps in the range); a child holding a face of any key
  // covers every number.
  struct GroupRanges {
    uint32_t lo[4];
    uint32_t hi[4];
    uint64_t bits[4];
  };
  std::vector<GroupRanges> _groupRanges;
  // Per group, as child 0 of a node of its own, the box of its faces and of those of any key; the
  // last entry has the box of the faces of any key alone (the group of a key no face has), or no
  // child when there are none.
  std::vector<TriangleRayTreeNode> _groupBoxes;
  // Keys and their group numbers, ordered by key.
  std::vector<std::pair<uint32_t, uint32_t>> _groupOfKey;

  std::vector<TriangleRayTreeNode> _nodes;
  std::vector<TriangleRayTreeTriangle> _triangles;
  // The root's test: a node whose one child, node 0, has the box of every triangle.
  TriangleRayTreeNode _root = EmptyNode();
  uint32_t _depth = 0;
  bool _wide = ProcessorHasAvx2();

  // One step of an all-hits walk, alone or side by side (TriangleRayTreeSideBySide.h): the current
  // child (a leaf's hits offered in order to visit(face, e, u, v), or a node, whose nearer children
  // the walk enters), then, unless it entered a child, the next child from the stack that the score
  // still allows. False when the walk has ended.
  template <bool kWide, class Visit>
  bool SegmentHitsStep(const Ray& ray, Item& current, Item* stack, uint32_t& top, SegmentHitScore score,
                       const double* bestScore, uint32_t group, double groupEntry, double groupExit,
                       Visit& visit) const;
  template <bool kWide, class Visitor>
  uint32_t WalkSegmentHitsSideBySide(const MeshvaneVector3<double>* starts, const MeshvaneVector3<double>* ends,
                                     uint32_t count, Visitor& visitor, SegmentHitRecord* hits, SegmentHitScore score,
                                     const double* const* bestScores, const uint32_t* groups) const;
  template <class Visitor>
  __attribute__((target("avx2"), flatten)) uint32_t WalkSegmentHitsSideBySideWide(
      const MeshvaneVector3<double>* starts, const MeshvaneVector3<double>* ends, uint32_t count, Visitor& visitor,
      SegmentHitRecord* hits, SegmentHitScore score, const double* const* bestScores, const uint32_t* groups) const {
    return WalkSegmentHitsSideBySide<true>(starts, ends, count, visitor, hits, score, bestScores, groups);
  }
  bool _pretest = true;
};

// ------------------------------------------------------------------------------------------------
// Walks
// ------------------------------------------------------------------------------------------------

inline int TriangleRayTree::Slab4(const TriangleRayTreeNode& node, const Ray& ray, double (&entry)[4],
                                  double (&exit)[4], SegmentHitScore score, double bestScore) {
  // Lane by lane the arithmetic of a scalar slab test, (box - start) * inverse, then the interval
  // widened as SegmentIntersectsBox widens it (5 ulps of 1.0). No lane can produce a NaN: boxes and
  // starts are finite and the inverses are finite.
  const __m128d kEntryScale = _mm_set1_pd(1.0 - 5.0 * 0x1p-52);
  const __m128d kExitScale = _mm_set1_pd(1.0 + 5.0 * 0x1p-52);
  __m128d entry01 = _mm_setzero_pd(), entry23 = _mm_setzero_pd();
  __m128d exit01 = _mm_set1_pd(1.0), exit23 = _mm_set1_pd(1.0);
  for (int axis = 0; axis < 3; ++axis) {
    const __m128 lo = _mm_load_ps(node.lo[axis]);
    const __m128 hi = _mm_load_ps(node.hi[axis]);
    const __m128d start = _mm_set1_pd(ray.start[axis]);
    const __m128d inverse = _mm_set1_pd(ray.inverse[axis]);
    const __m128d t0a = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(lo), start), inverse);
    const __m128d t0b = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(lo, lo)), start), inverse);
    const __m128d t1a = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(hi), start), inverse);
    const __m128d t1b = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(hi, hi)), start), inverse);
    entry01 = _mm_max_pd(entry01, _mm_min_pd(t0a, t1a));
    entry23 = _mm_max_pd(entry23, _mm_min_pd(t0b, t1b));
    exit01 = _mm_min_pd(exit01, _mm_max_pd(t0a, t1a));
    exit23 = _mm_min_pd(exit23, _mm_max_pd(t0b, t1b));
  }
  entry01 = _mm_mul_pd(entry01, kEntryScale);
  entry23 = _mm_mul_pd(entry23, kEntryScale);
  exit01 = _mm_mul_pd(exit01, kExitScale);
  exit23 = _mm_mul_pd(exit23, kExitScale);
  _mm_storeu_pd(entry, entry01);
  _mm_storeu_pd(entry + 2, entry23);
  _mm_storeu_pd(exit, exit01);
  _mm_storeu_pd(exit + 2, exit23);
  __m128d met01 = _mm_cmple_pd(entry01, exit01), met23 = _mm_cmple_pd(entry23, exit23);
  // CannotBeat lane by lane, with the same arithmetic.
  if (score == SegmentHitScore::NearStart) {
    const __m128d one = _mm_set1_pd(1.0), best = _mm_set1_pd(bestScore);
    met01 = _mm_andnot_pd(_mm_cmple_pd(_mm_sub_pd(one, entry01), best), met01);
    met23 = _mm_andnot_pd(_mm_cmple_pd(_mm_sub_pd(one, entry23), best), met23);
  } else if (score == SegmentHitScore::NearEnd) {
    const __m128d best = _mm_set1_pd(bestScore);
    met01 = _mm_andnot_pd(_mm_cmple_pd(exit01, best), met01);
    met23 = _mm_andnot_pd(_mm_cmple_pd(exit23, best), met23);
  } else if (score == SegmentHitScore::NearestFraction) {
    const __m128d best = _mm_set1_pd(bestScore);
    met01 = _mm_and_pd(_mm_cmple_pd(entry01, best), met01);
    met23 = _mm_and_pd(_mm_cmple_pd(entry23, best), met23);
  }
  const int met = _mm_movemask_pd(met01) | (_mm_movemask_pd(met23) << 2);
  const __m128i children = _mm_load_si128(reinterpret_cast<const __m128i*>(node.child));
  const int none = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(children, _mm_set1_epi32(-1))));
  return met & ~none;
}

inline int TriangleRayTree::IntersectPair(const Ray& ray, const TriangleRayTreeTriangle& a,
                                          const TriangleRayTreeTriangle& b, double (&e)[2], double (&u)[2],
                                          double (&v)[2]) {
  // The two triangles' coordinates, lane 0 from a, lane 1 from b.
  const auto pair = [&](int corner, int axis) {
    return _mm_set_pd(double(b.corners[corner][axis]), double(a.corners[corner][axis]));
  };
  __m128d c0[3], e1[3], e2[3], d[3], tv[3];
  for (int k = 0; k < 3; ++k) {
    c0[k] = pair(0, k);
    e1[k] = _mm_sub_pd(pair(1, k), c0[k]);
    e2[k] = _mm_sub_pd(pair(2, k), c0[k]);
    d[k] = _mm_set1_pd(ray.direction[k]);
    tv[k] = _mm_sub_pd(_mm_set1_pd(ray.start[k]), c0[k]);
  }
  const auto dot = [](const __m128d (&x)[3], const __m128d (&y)[3]) {
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(x[0], y[0]), _mm_mul_pd(x[1], y[1])), _mm_mul_pd(x[2], y[2]));
  };
  const auto cross = [](const __m128d (&x)[3], const __m128d (&y)[3], __m128d (&out)[3]) {
    out[0] = _mm_sub_pd(_mm_mul_pd(x[1], y[2]), _mm_mul_pd(x[2], y[1]));
    out[1] = _mm_sub_pd(_mm_mul_pd(x[2], y[0]), _mm_mul_pd(x[0], y[2]));
    out[2] = _mm_sub_pd(_mm_mul_pd(x[0], y[1]), _mm_mul_pd(x[1], y[0]));
  };
  __m128d pv[3], qv[3];
  cross(d, e2, pv);
  const __m128d det = dot(e1, pv);
  // IsSegmentDeterminantTooSmall, negated.
  const __m128d epsilonSquared = _mm_set1_pd(kSegmentDeterminantEpsilon * kSegmentDeterminantEpsilon);
  __m128d ok = _mm_cmpnle_pd(_mm_mul_pd(det, det), _mm_mul_pd(_mm_mul_pd(epsilonSquared, dot(e1, e1)), dot(e2, e2)));
  const __m128d uu = dot(tv, pv);
  cross(tv, e1, qv);
  const __m128d vv = dot(d, qv);
  const __m128d zero = _mm_setzero_pd();
  const __m128d sum = _mm_add_pd(uu, vv);
  // det > 0: no hit when uu < 0, uu > det, vv < 0 or uu + vv > det; else when uu > 0, uu < det,
  // vv > 0 or uu + vv < det.
  const __m128d positive = _mm_cmpgt_pd(det, zero);
  const __m128d positiveOk = _mm_and_pd(_mm_and_pd(_mm_cmpnlt_pd(uu, zero), _mm_cmpngt_pd(uu, det)),
                                        _mm_and_pd(_mm_cmpnlt_pd(vv, zero), _mm_cmpngt_pd(sum, det)));
  const __m128d negativeOk = _mm_and_pd(_mm_and_pd(_mm_cmpngt_pd(uu, zero), _mm_cmpnlt_pd(uu, det)),
                                        _mm_and_pd(_mm_cmpngt_pd(vv, zero), _mm_cmpnlt_pd(sum, det)));
  ok = _mm_and_pd(ok, _mm_or_pd(_mm_and_pd(positive, positiveOk), _mm_andnot_pd(positive, negativeOk)));
  if (_mm_movemask_pd(ok) == 0) return 0;
  const __m128d t = _mm_div_pd(dot(e2, qv), det);
  const __m128d length = _mm_set1_pd(ray.length);
  ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmpge_pd(t, zero), _mm_cmple_pd(t, length)));
  _mm_storeu_pd(e, _mm_div_pd(t, length));
  _mm_storeu_pd(u, _mm_div_pd(uu, det));
  _mm_storeu_pd(v, _mm_div_pd(vv, det));
  return _mm_movemask_pd(ok);
}

inline uint32_t TriangleRayTree::Order(int mask, const double (&entry)[4], int (&lanes)[4]) {
  if (mask == 0) return 0;
  // Deep in the tree a segment usually meets one child.
  if ((mask & (mask - 1)) == 0) {
    lanes[0] = __builtin_ctz(unsigned(mask));
    return 1;
  }
  uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (!(mask & (1 << k))) continue;
    uint32_t at = n++;
    while (at > 0 && entry[lanes[at - 1]] > entry[k]) {
      lanes[at] = lanes[at - 1];
      --at;
    }
    lanes[at] = k;
  }
  return n;
}

template <class Visitor>
bool TriangleRayTree::VisitSegmentHits(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                                       Visitor&& visitor, SegmentHitRecord& hit, SegmentHitScore score,
                                       const double* bestScore, uint32_t group) const {
  if (_wide) return WalkSegmentHitsWide(start, end, visitor, hit, score, bestScore, group);
  return WalkSegmentHits<false>(start, end, visitor, hit, score, bestScore, group);
}

template <bool kWide, class Visitor>
bool TriangleRayTree::WalkSegmentHits(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                                      Visitor& visitor, SegmentHitRecord& hit, SegmentHitScore score,
                                      const double* bestScore, uint32_t group) const {
  hit.startWeight = -1.0;
  hit.endWeight = -1.0;
  Ray ray;
  Item current;
  double groupEntry, groupExit;
  if (!StartWalk(start, end, group, ray, current, groupEntry, groupExit)) return false;
  if (score != SegmentHitScore::None && CannotBeat(score, bestScore, current.entry, current.exit)) return false;

  Item stack[kStackSize];
  uint32_t top = 0;
  bool accepted = false;
  const auto visit = [&](uint32_t face, double e, double u, double v) {
    const MeshvaneVector3<double> barycentric(1.0 - u - v, u, v);
    if (!visitor(face, 1.0 - e, e, barycentric)) return;
    hit.face = face;
    hit.startWeight = 1.0 - e;
    hit.endWeight = e;
    hit.barycentric = barycentric;
    accepted = true;
  };
  while (SegmentHitsStep<kWide>(ray, current, stack, top, score, bestScore, group, groupEntry, groupExit, visit)) {
  }
  return accepted;
}

template <class Visitor>
bool TriangleRayTree::FindAnySegmentHit(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                                        Visitor&& visitor, uint32_t& outFace, uint32_t group) const {
  if (_wide) return WalkAnySegmentHitWide(start, end, visitor, outFace, group);
  return WalkAnySegmentHit<false>(start, end, visitor, outFace, group);
}

template <bool kWide, class Accept>
int TriangleRayTree::AnyHitStep(const Ray& ray, Item& current, Item* stack, uint32_t& top, uint32_t group,
                                double groupEntry, double groupExit, Accept& accept) const {
  if (current.count != 0) {
    const TriangleRayTreeTriangle* triangles = _triangles.data() + current.child;
    if (LeafHitsOf<kWide>(ray, triangles, current.count,
                          [&](uint32_t k, double e, double, double) { return accept(triangles[k].face, e); })) {
      return 1;
    }
  } else {
    const TriangleRayTreeNode& node = _nodes[current.child];
    double entry[4], exit[4];
    int mask = SlabOf<kWide>(node, ray, entry, exit);
    if (group != kTriangleRayTreeAnyGroup) mask &= GroupMask(current.child, group, entry, exit, groupEntry, groupExit);
    if (Enter(node, mask, entry, exit, current, stack, top)) return 0;
  }
  if (top == 0) return -1;
  current = stack[--top];
  return 0;
}

template <bool kWide, class Visitor>
bool TriangleRayTree::WalkAnySegmentHit(const MeshvaneVector3<double>& start, const MeshvaneVector3<double>& end,
                                        Visitor& visitor, uint32_t& outFace, uint32_t group) const {
  Ray ray;
  Item current;
  double groupEntry, groupExit;
  if (!StartWalk(start, end, group, ray, current, groupEntry, groupExit, !kWide && _pretest)) return false;
  Item stack[kStackSize];
  uint32_t top = 0;
  const auto accept = [&](uint32_t face, double e) {
    if (!visitor(face, 1.0 - e, e)) return false;
    outFace = face;
    return true;
  };
  for (;;) {
    const int state = AnyHitStep<kWide>(ray, current, stack, top, group, groupEntry, groupExit, accept);
    if (state != 0) return state > 0;
  }
}

template <class Visitor>
uint32_t TriangleRayTree::FindAnySegmentHits(const MeshvaneVector3<double>* starts, const MeshvaneVector3<double>* ends,
                                             uint32_t count, Visitor&& visitor, uint32_t* outFaces,
                                             uint32_t group) const {
  if (_wide) return WalkAnySegmentHitsWide(starts, ends, count, visitor, outFaces, group);
  return WalkAnySegmentHits<false>(starts, ends, count, visitor, outFaces, group);
}

template <bool kWide, class Visitor>
uint32_t TriangleRayTree::WalkAnySegmentHits(const MeshvaneVector3<double>* starts,
                                             const MeshvaneVector3<double>* ends, uint32_t count, Visitor& visitor,
                                             uint32_t* outFaces, uint32_t group) const {
  // Each slot walks one segment as WalkAnySegmentHit does; the slots take one step (a node or a
  // leaf) in turn, and after each step the memory of the slot's next child is asked for. Sixteen
  // slots take a point's hemisphere rays all at once; the walks wait on memory far more than they
  // compute (eight slots were measured about 5 % slower).
  constexpr uint32_t kSlots = 16;
  struct Slot {
    Ray ray;
    Item current;
    uint32_t top;
    uint32_t segment;
    double groupEntry, groupExit;
    Item stack[kStackSize];
  };
  Slot slots[kSlots];
  uint32_t next = 0, hits = 0;
  // Gives the slot the next segment with a walk; false when none is left.
  const auto begin = [&](Slot& slot) {
    while (next < count) {
      const uint32_t k = next++;
      outFaces[k] = kTriangleRayTreeNoFace;
      if (!StartWalk(starts[k], ends[k], group, slot.ray, slot.current, slot.groupEntry, slot.groupExit,
                     !kWide && _pretest)) {
        continue;
      }
      slot.top = 0;
      slot.segment = k;
      return true;
    }
    return false;
  };
  // One step of the slot's walk; true when its walk has ended.
  const auto step = [&](Slot& slot) {
    const uint32_t k = slot.segment;
    const auto accept = [&](uint32_t face, double e) {
      if (!visitor(k, face, 1.0 - e, e)) return false;
      outFaces[k] = face;
      return true;
    };
    const int state =
        AnyHitStep<kWide>(slot.ray, slot.current, slot.stack, slot.top, group, slot.groupEntry, slot.groupExit, accept);
    hits += state > 0;
    return state != 0;
  };
  StepInTurn(slots, begin, step);
  return hits;
}

}  // namespace Meshvane

#include "meshops/TriangleRayTreeWide.h"
#include "meshops/TriangleRayTreeSideBySide.h"
