// What every decimator shares, over flat arrays and independent of the attribute count: the
// parameters of a run, the vertex records without their quadric and attribute values, the faces
// and the vertex-face adjacency, the co-location (seam) tables, the connected components, the
// border planes, the counters and results, the task queue and the skin weights; the set-up that
// builds them (MeshDecimationSetup.cpp) with the read-only edge tests it needs
// (MeshDecimationEdgeTests.cpp); the members that change the mesh: the edge collapse
// (MeshDecimationCollapse.cpp), the co-located vertex upkeep (MeshDecimationCoLocation.cpp) and the
// vertex-cluster tasks (MeshDecimationClusters.cpp); and the run that drives them
// (MeshDecimationLoop.cpp).
//
// Each vertex's quadric, and its attribute values where it has them, live in arrays of the derived
// decimator, indexed like `_vertices`; the shared code reaches them only through the virtual steps
// at the end of the class, called per face, per border plane, per co-located pair or per collapse,
// never per candidate.
//
// The collapse members append to `_vertexFaces` (and a rebuild to the partner pool) while they
// walk it: they address every entry by index, never through a reference, pointer or iterator
// taken before an append.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <span>
#include <vector>

#include "core/FlatHashTable.h"
#include "core/Hash.h"
#include "mesh/MeshTopologyTypes.h"
#include "optimize/decimation/DecimationConstants.h"
#include "optimize/decimation/DecimationParameters.h"
#include "optimize/decimation/OptimizationTaskQueue.h"
#include "optimize/decimation/Quadric.h"

namespace Meshvane {

// A vertex of the decimator, all but its quadric and attribute values. What the edge tests read
// (position, adjacency, partner count, flags) comes in one cache line: the records are 64 bytes,
// aligned to a line.
struct alignas(64) DecimationVertexCore {
  DecimationVector Position;  // build units
  uint32_t Index;             // own index in _vertices; selects the skin row
  uint32_t PartnerCount;      // co-located partners in _coLocatedVertices; 0 = none
  uint32_t AdjacencyOffset;   // first VertexFaceRef in _vertexFaces
  uint32_t FaceCount;         // 0 = the vertex is gone
  uint32_t ComponentIndex;    // index into _subMeshInfos
  float Weight;               // positive: keep, negative: release
  uint32_t MaterialId;
  uint32_t SmoothingGroup;
  uint32_t SubMeshId;
  int8_t TexCoordOrientation;  // -1, 0 or +1, the sign the vertex buffer gives; 0 matches either sign
  bool IsBorder;
  bool IsDoubleSided;  // has back-to-back faces
  // An edge of _foldingEdges ends here (see IsFoldingEdge).
  bool HasFoldingEdge;
};

// A directed edge of a face: a collapse keeps KeptVertex, moves it to the target and removes
// RemovedVertex. When only one end is a border or seam vertex, KeptVertex is that end.
struct DecimationEdge {
  uint32_t KeptVertex;
  uint32_t RemovedVertex;
  uint32_t Face;

  bool operator==(const DecimationEdge&) const = default;
};

// What the flip test reads (vertices, removed flag, normal, area) shares the first cache line.
struct DecimationFace {
  uint32_t Vertices[3];
  bool IsRemoved;
  DecimationVector Normal;   // unit
  double Area;               // 0 for a degenerate face
  double PlaneOffset;        // Normal . (any corner)
  double Cost;               // stored cost of the best edge
  DecimationEdge BestEdge;
  uint32_t ComponentIndex;   // index into _subMeshInfos
  uint32_t Version;          // bumped on every re-push; stale queue items are skipped
};

// One entry of a vertex's adjacency slice: the face and the vertex's corner slot in it.
struct VertexFaceRef {
  uint32_t Face;
  uint32_t Corner;

  bool operator==(const VertexFaceRef&) const = default;
};

// One connected component of the faces.
struct SubMeshInfo {
  uint32_t FaceCount;
  uint32_t CornerCount;
  DecimationVector Centre;  // of the component's bounding box
  double AreaRatio;         // area / area of the largest component
  double Area;
};

// Run counters; live faces are always InitialFaceCount - RemovedFaceCount.
struct DecimationCounters {
  uint32_t InitialFaceCount;
  uint32_t TargetFaceCount;
  uint32_t RemovedFaceCount;
  uint32_t RemovedVertexCount;           // vertices left without faces
  uint32_t RemovedCoLocatedVertexCount;  // those of them that had partners
};

// Wall-clock seconds of the phases of the last run, for benchmarks and profiles.
struct DecimationPhaseTimes {
  double setUp = 0.0;       // Initialize: the set-up, the initial costs and the first queue
  double loop = 0.0;        // the passes
  double compaction = 0.0;  // CompactVertices
};

struct DecimationOutcome {
  bool TargetReached;
  bool StoppedBySmartStep;
};

// Why a face task's collapse was not carried out, for a run that ends far above its target to
// say what held it there. Stale and dearer tasks are no refusals.
enum class CollapseRefusal : uint8_t {
  Flip,      // a face would turn over
  Border,    // border locks, directions and cost limit
  Seam,      // seam locks, directions and partners that cannot follow
  Material,  // material, smoothing group or sub-mesh boundaries
  Surface,   // a pinch, a fold, a part below four faces, a 2-manifold or face-count limit
  Limit,     // the error limits
  Count
};
// The refusals of each kind since the last collapse carried out.
struct CollapseRefusalCounts {
  uint32_t counts[static_cast<size_t>(CollapseRefusal::Count)] = {};
  void Add(CollapseRefusal why) { ++counts[static_cast<size_t>(why)]; }
  // The kind refused most often; Count when there was none.
  CollapseRefusal Most() const;
};
// What a refusal of that kind is called in the log.
const char* CollapseRefusalName(CollapseRefusal why);

// The skin weights of the decimator's vertices: one dense row per vertex (a weight per joint
// index), all of one length, in one flat table. A collapse may blend any joint of two rows, so
// rows stay dense. Empty when the mesh has no skin.
struct DecimationSkinningData {
  std::vector<float> Weights;  // row v is JointCount floats from v x JointCount
  uint32_t JointCount = 0;
  uint32_t InfluencesPerVertex = 0;

  bool Empty() const { return Weights.empty(); }
  size_t RowCount() const { return JointCount == 0 ? 0 : Weights.size() / JointCount; }
  std::span<float> Row(uint32_t vertex) {
    return {Weights.data() + static_cast<size_t>(vertex) * JointCount, JointCount};
  }
  std::span<const float> Row(uint32_t vertex) const {
    return {Weights.data() + static_cast<size_t>(vertex) * JointCount, JointCount};
  }
  // rowCount rows of jointCount zeros.
  void Assign(uint32_t rowCount, uint32_t jointCount) {
    JointCount = jointCount;
    Weights.assign(static_cast<size_t>(rowCount) * jointCount, 0.0f);
  }
  // Keeps the first rowCount rows.
  void KeepRows(uint32_t rowCount) { Weights.resize(static_cast<size_t>(rowCount) * JointCount); }
};

// A vertex's co-located partners in the shared pool `_coLocatedPartnerIds`: `PartnerCount` ids
// from `Offset`; `Capacity` entries from there belong to the vertex, so a list that shrinks or is
// rewritten no longer than that stays in place.
struct CoLocationSlot {
  uint32_t Offset;
  uint32_t Capacity : 31;
  // The vertex has a partner list (possibly pruned to nothing). Set by the set-up for every
  // vertex with partners, cleared when a cluster merge dissolves its group.
  uint32_t HasList : 1;
};

// A vertex's border-plane normals in the shared pool `_borderPlaneNormals`.
struct BorderPlaneSlot {
  uint32_t Offset;
  uint32_t Count;
  uint32_t Capacity;
};

using MaterialFaceCountMap = FlatHashMap<uint32_t, int32_t, IndexHasher>;

// "The engine" is the decimator template MeshDecimation<N, AttributeAware> of strategies 0, 1, 3
// and 4 (every instance, both variants); the position-only decimator of strategy 2 runs on the same
// shared code but keeps two rules of its own, which its outputs rely on:
// - a zero-area face without seam vertices goes to the front of the queue when an edge of it was
//   admitted (engine), or when none was (position-only: the face is then taken at cost 0 if its
//   first edge happens to pass by the time it is popped);
// - an edge between two seam vertices with as many partners each is on the border when their
//   partners do not all pair up (engine), or only when no paired partner face continues the
//   surface, however many partners were left over (position-only).
enum class DecimationRules : uint8_t { Engine, PositionOnly };

// A collapse that must not happen is priced at this: FindBestFaceEdge never takes it.
constexpr double kInadmissibleCost = DBL_MAX;

class ParallelTaskGroup;

class MeshDecimationBase {
 public:
  using ProgressCallback = DecimationParameters::ProgressCallback;
  using SmartStepCallback = DecimationParameters::SmartStepCallback;
  using StopPredicate = DecimationParameters::StopPredicate;

  explicit MeshDecimationBase(DecimationRules rules = DecimationRules::Engine);
  virtual ~MeshDecimationBase();
  MeshDecimationBase(const MeshDecimationBase&) = delete;
  MeshDecimationBase& operator=(const MeshDecimationBase&) = delete;

  // Each calls its callback, which must be set (an empty one throws std::bad_function_call).
  bool InvokeSmartStepCallback(MeshDecimationBase& decimator, float share, unsigned liveFaces, unsigned faceCount,
                               unsigned target);
  void ReportProgress(void* decimator, void* userData, float progress, unsigned liveFaces, unsigned target);
  bool ShouldStop(MeshDecimationBase* decimator, const DecimationCounters& counters);

  // The number of joints weighting the vertex (a NaN weight counts); 0 without skin data.
  uint32_t GetSkinInfluenceCount(uint32_t vertexIndex) const;
  // The vertex's border-plane normals; an empty list when it has none.
  std::span<const DecimationVector> GetVertexBorderPlanes(uint32_t vertexIndex) const;

  uint32_t LiveFaceCount() const { return _counters.InitialFaceCount - _counters.RemovedFaceCount; }

  // ---- the run (MeshDecimationLoop.cpp) ----
  // The set-up, then the cheapest task first, validated on pop, until the live faces reach the
  // target (or the next collapse would take them below it: the target counts as reached), the
  // queue runs dry, a limit or a callback stops it, or ten passes are done; then the compaction.
  DecimationOutcome Decimate(uint32_t targetFaceCount);
  // A popped task: a vertex-cluster task (RunVertexClusterTask) or a face task (RunFaceTask);
  // type 2 is a fatal "Not Implemented". True when it was carried out.
  bool RunTask(const OptimizationTaskItem& task);
  // A popped face task: dropped when stale (another version or cost, or the face removed), when
  // its best edge may not collapse, when it got dearer (queued again at the new price), over the
  // error limits, when it flips a face, at the border rule (which may rebuild the queue first),
  // when its seam partners cannot follow, or when the collapse would pinch or fold the surface
  // (the face priced again without that edge); it ends the run when the collapse would take the
  // live faces below the target. Else the edge and its seam pairs collapse, the partner lists are
  // kept up and partners left without a pair follow alone. True when carried out.
  bool RunFaceTask(const OptimizationTaskItem& task);
  // The set-up in order, the initial face costs (in parallel) and the first queue.
  void Initialize();
  // One vertex-cluster task per mergeable vertex in ascending order, then every face's task.
  void RebuildTaskQueue();
  // From the second pass on: drops the removed faces, renumbers the rest, rebuilds the adjacency
  // and the queue.
  void BeginPass(uint32_t pass);
  // Drops the removed faces and the vertices without faces and renumbers both; the partner lists
  // and groups go (the next run's set-up finds them again).
  void CompactVertices();
  // The share of the live vertices that still have co-located partners, the figure the smart
  // step compares with its trigger; false (share untouched) when no vertex is live.
  bool LiveCoLocatedShare(float& share) const;
  // The error bounds hold for a task of this cost and weight, or the live faces are still at
  // limitFreeFaceCount or above.
  bool IsWithinErrorLimits(double cost, double weight) const;

  // ---- set-up, in the order a run performs it (MeshDecimationSetup.cpp) ----
  // Face geometry and bookkeeping; ends with BuildVertexFaceAdjacency.
  void InitializeVerticesAndFaces();
  // Adjacency blocks in vertex order, faces ascending within a block; every face takes part.
  void BuildVertexFaceAdjacency();
  // Partner lists (ascending, symmetric) and the mergeable groups.
  void FindCoLocatedVertices();
  // Whether co-located a and b may merge; backToBack is set when opposite faces refuse it.
  bool CanMergeCoLocatedPair(uint32_t a, uint32_t b, bool& backToBack) const;
  void ClassifyBorderVertices();
  // Connected components, the component of every face and vertex, the mesh box.
  void BuildSubMeshInfos();
  // The vertex quadrics of the derived decimator (its own quadric type).
  virtual void BuildVertexQuadrics() = 0;
  // Planes along the open borders, into `_borderPlaneNormals` and the vertex quadrics.
  void BuildBorderPlanes();
  void AddBorderPlaneQuadrics(uint32_t face);
  // Every face's best edge and cost, bumping its version; in parallel on the group when given.
  void ComputeInitialFaceCosts(ParallelTaskGroup* taskGroup);

  // The steps of the shared quadric build, so every quadric type follows the same rules.
  bool IsSkinProtectionActive() const;
  // The factor of the vertex's point quadric: weight pin plus skin-joint protection (0: none).
  double PointQuadricFactor(const DecimationVertexCore& v, bool skinProtection) const;
  // The area weight of a face quadric.
  double FaceQuadricFactor(const DecimationFace& face) const;
  // At a double-sided vertex, a face with a lower-numbered back-to-back twin adds nothing.
  bool IsBackToBackDuplicate(uint32_t vertex, uint32_t face) const;
  // Texture orientations agree unless they are opposite signs (0 matches either).
  static bool TexCoordOrientationsMatch(float a, float b) { return a == b || a == 0.0f || b == 0.0f; }
  // The softening of a vertex of negative weight w (below 0).
  static double NegativeWeightFactor(float w);
  // The whole build for the geometric quadric, compiled once for every decimator that uses it.
  void BuildGeometricVertexQuadrics(std::vector<Quadric>& quadrics) const;

  // ---- read-only edge tests (MeshDecimationEdgeTests.cpp) ----
  // The screen every candidate passes before it is priced: locks, the border and seam directions,
  // equal material, smoothing group and sub-mesh, and no fold found on the edge in this pass.
  bool CanCollapseEdge(const DecimationEdge& edge) const;
  // Which rule of CanCollapseEdge refuses the edge (read only once it has).
  CollapseRefusal ScreenRefusal(const DecimationEdge& edge) const;
  // The edge's collapse was refused in this pass for what it would do to the surface
  // (InspectCollapse), in either direction.
  bool IsFoldingEdge(const DecimationEdge& edge) const {
    // Nearly every edge is screened by its ends' flags, in the records the screen reads anyway,
    // without a look into the set.
    return !_foldingEdges.Empty() && _vertices[edge.KeptVertex].HasFoldingEdge &&
           _vertices[edge.RemovedVertex].HasFoldingEdge && HoldsFoldingEdge(edge);
  }
  // The look into the set, out of line: the screen's common path then needs no saved registers.
  bool HoldsFoldingEdge(const DecimationEdge& edge) const;
  // Remembers the edge as refused for the pass (IsFoldingEdge).
  void AddFoldingEdge(const DecimationEdge& edge);
  // Forgets every edge refused so far.
  void ClearFoldingEdges();
  // Whether the face's best edge is one its pricing chose among admissible ones. A face priced at
  // the largest double has none, and a zero-area face sent to the front (-DBL_MAX) may name its
  // first edge unpriced: pricing either again would name the same edge, and a face refused for a
  // fold would be queued again without end.
  static bool HasPricedEdge(const DecimationFace& face) {
    return face.Cost != kInadmissibleCost && face.Cost != -kInadmissibleCost;
  }
  static uint64_t UndirectedEdgeKey(const DecimationEdge& edge) {
    const uint32_t a = std::min(edge.KeptVertex, edge.RemovedVertex), b = std::max(edge.KeptVertex, edge.RemovedVertex);
    return (static_cast<uint64_t>(a) << 32) | b;
  }
  // An edge along an open border (or along a seam no partner face continues).
  bool IsBorderEdge(const DecimationEdge& edge) const;
  // No face around the edge's ends (other than those holding both) turns past the flip threshold
  // when both ends move to the target.
  bool PassesFlipTest(const DecimationEdge& edge, const DecimationVector& target) const;
  // What KeepsSurfaceAround leaves to a caller that needs a 2-manifold: the edge has one or two
  // faces with different far corners, and those corners are not joined by a face on each end (a
  // tetrahedron would close into two faces back to back).
  bool KeepsManifold(const DecimationEdge& edge) const;
  // The kept end would have at most maximumVertexFaces faces after the collapse (always, without
  // a limit).
  bool WithinVertexFaceLimit(const DecimationEdge& edge) const;
  // An unpaired seam partner may move to the target on its own.
  bool IsSeamPositionValid(uint32_t vertex, const DecimationVector& target) const;
  // Pairs the partners of the edge's ends into collapses along live partner faces (first fit, in
  // the removed end's partner order). True when every partner of the kept end is paired; else,
  // with handleUnpaired, when every partner left over may move to the target (listed in
  // `unpaired`, the kept end's first); false otherwise, with the pairs found kept and `unpaired`
  // empty. Both ends must have partners.
  bool CollectSeamCollapsePairs(const DecimationEdge& edge, const DecimationVector& target,
                                std::vector<DecimationEdge>* pairs, std::vector<uint32_t>* unpaired,
                                bool handleUnpaired) const;

  // ---- pricing (the quadric work is the derived decimator's) ----
  // The cost of collapsing the edge at its best target (written to `target` when given), with
  // the seam cost of the ends' partners and the small-component penalty; `weight` receives the
  // summed area weight of every quadric involved.
  virtual double ComputeEdgeCollapseCost(const DecimationEdge& edge, DecimationVector* target,
                                         double* weight) const = 0;
  // What moving the partners of the edge's ends to the target adds; `weight` receives their area
  // weight. kInadmissibleCost where seams are preserved and the partners cannot follow.
  virtual double ComputeSeamCost(const DecimationEdge& edge, const DecimationVector& target,
                                 double* weight) const = 0;
  // Prices the face's best edge into its record; safe to run for different faces at once.
  virtual double FindBestFaceEdge(uint32_t face) = 0;
  // Bumps the face's version, prices it again and queues it (older items of the face go stale).
  double PushFaceTask(uint32_t face);

  // Starts loading the faces around a and b and their other corners, and with secondRing those
  // corners' faces too: the records the tests and pricing around an edge read.
  void PrefetchNeighbourhood(uint32_t a, uint32_t b, bool secondRing) const;

  // Moves a vertex: its record and the dense copy of the positions.
  void SetVertexPosition(uint32_t vertex, const DecimationVector& position) {
    _vertices[vertex].Position = position;
    if (vertex < _positions.size()) _positions[vertex] = position;
  }

  // ---- the edge collapse (MeshDecimationCollapse.cpp) ----
  // What a face task's collapse would do, read before anything changes: the edge, its seam pairs
  // and the unpaired partners that move to the target with it.
  struct CollapseFootprint {
    // Faces left with two corners at the target: those holding a collapsing edge, and those with
    // a corner on a vertex already there.
    uint32_t removedFaces = 0;
    // False when the collapse would pinch the surface, fold duplicated faces into nothing or take
    // a part below the four faces of the smallest closed shape.
    bool keepsSurface = true;
    // A face would lose its surface to a vertex that stays where it is, already at the target:
    // on a closed surface that face goes and leaves a hole.
    bool meetsStandingVertex = false;
  };
  // Without `countFaces` only the surface is read (keepsSurface), for a collapse that cannot take
  // the mesh below its target nor its part below four faces, and needs no 2-manifold.
  CollapseFootprint InspectCollapse(const DecimationEdge& edge, const DecimationVector& target,
                                    const std::vector<DecimationEdge>& pairs, const std::vector<uint32_t>& unpaired,
                                    bool countFaces = true);
  // Whether collapsing the edge keeps the surface around it a surface: the only vertices next to
  // both ends are the far corners of the faces holding the edge (else two sheets, or the two sides
  // of a handle, would be pinched together), two border vertices are joined only along the border
  // (else their fans would meet at one vertex), and no two faces holding the edge are copies of
  // one another (which the collapse would fold into nothing at once).
  // The ends of the edge's seam pairs are copies of its ends.
  bool KeepsSurfaceAround(const DecimationEdge& edge, std::span<const DecimationEdge> pairs,
                          std::span<const uint32_t> unpaired);
  // Whether an edge holding a single face ends at the vertex (at any of its copies, read as one
  // point with them and their neighbours with theirs, when asOnePoint).
  bool LiesOnOpenEdge(uint32_t vertex, bool asOnePoint);
  // Whether KeepsSurfaceAround reads the copies of a point (the ends of the seam pairs with the
  // edge's ends, a neighbour's co-located partners with it) as one point of the surface: when the
  // seams are kept (the partners move with the collapse), unless the edge joins two copies of one
  // point.
  bool ReadsCopiesAsOnePoint(const DecimationEdge& edge) const {
    return _parameters.preserveSeams &&
           !(_vertices[edge.KeptVertex].PartnerCount > 0 && IsPartnerOf(edge.KeptVertex, edge.RemovedVertex));
  }

  // Collapses the edge onto the target: blends the kept end's skin towards the removed end's by
  // how far each moves, merges the quadrics (the hook MergeCollapsedQuadrics), moves both ends,
  // hands the longer border-plane list to the kept end, removes the faces holding both ends and
  // those left with another corner exactly at the target, reshapes, re-points and re-queues every
  // other face around the kept end, then the removed end, and rewrites the kept end's adjacency.
  // Returns the number of faces removed.
  uint32_t CollapseEdge(const DecimationEdge& edge, const DecimationVector& target);

  // ---- co-located vertex upkeep after a seam collapse (MeshDecimationCoLocation.cpp) ----
  // Drops the partners without faces from the list of the edge's kept vertex, in place, keeping
  // the order of the others.
  void PruneCoLocatedVertices(const DecimationEdge& edge);
  // Makes every vertex named by the unpaired list and by either end of the pairs a partner of
  // every other one.
  void RebuildCoLocationLists(const std::vector<DecimationEdge>& pairs, const std::vector<uint32_t>& unpaired);
  // Moves each listed vertex to the target on its own (attribute values solved again by the hook
  // SolveVertexAttributes), reshapes and re-queues its live faces and drops its removed ones. A
  // live face the move leaves with two corners at the target is removed; returns their number.
  uint32_t MoveVerticesTo(const std::vector<uint32_t>& vertices, const DecimationVector& target);

  // ---- vertex-cluster tasks (MeshDecimationClusters.cpp) ----
  // The cost of merging the vertex's partners into it: the clamped error of the summed quadrics
  // of the vertex and every partner (faces or not) at its position, times clusterWeight, plus the
  // seam penalty (3.6 x clusterSeamPenalty)^2; `weight` receives the summed area weight. The
  // largest double, `weight` untouched, for a vertex without partners or faces.
  virtual double ComputeVertexClusterCost(uint32_t vertex, double* weight) const = 0;
  // Merges the vertex's partners into it and returns its partner count at entry; or returns 0 and
  // changes nothing when a live face holds two vertices of the group or a partner with faces does
  // not stand exactly at the vertex's position. The vertex must have partners and faces.
  uint32_t CollapseVertexCluster(uint32_t vertex);
  // Runs a popped vertex-cluster task: dropped (false) when the vertex has no partners or faces
  // left, when its cost rose (queued again at the new cost) or when the cost is over the error
  // limits; otherwise the merge is tried, a merge carried out raises the highest cost, and true
  // tells the loop to go on with its after-task steps (a refused merge included).
  bool RunVertexClusterTask(const OptimizationTaskItem& task);

  // ---- co-located partner lists ----
  // The partners of a vertex that has a list; a missing list is a broken invariant.
  std::span<const uint32_t> Partners(uint32_t vertex) const;
  std::span<uint32_t> MutablePartners(uint32_t vertex);
  // Whether `other` is on the vertex's partner list.
  bool IsPartnerOf(uint32_t vertex, uint32_t other) const;
  bool HasPartnerList(uint32_t vertex) const {
    return vertex < _coLocationSlots.size() && _coLocationSlots[vertex].HasList;
  }
  // Vertices holding a list: what the smart step's co-located share counts.
  uint32_t CoLocatedListCount() const { return _coLocatedListCount; }
  // Makes `ids` the vertex's list (and PartnerCount its length): in its slot when it fits, else
  // in a new slot at the end of the pool. `ids` must not point into the pool.
  void SetPartnerList(uint32_t vertex, std::span<const uint32_t> ids);
  // Drops the vertex's list (its PartnerCount is the caller's).
  void ErasePartnerList(uint32_t vertex);
  // No vertex has a list any more.
  void ClearPartnerLists();

  // ---- border-plane lists ----
  void AppendBorderPlane(uint32_t vertex, const DecimationVector& normal);
  // Exchanges the two vertices' lists.
  void SwapBorderPlanes(uint32_t a, uint32_t b);

  // ---- the steps that depend on a vertex's quadric and attribute values ----
  // Adds a border-plane quadric (geometric terms only, already weighted) to the vertex's quadric.
  virtual void AddBorderPlaneQuadric(uint32_t vertex, const Quadric& plane) = 0;
  // Whether the attribute data of co-located a and b agree: the texture orientations (0 matches
  // either sign) and every compared attribute within `tolerance`.
  virtual bool IsVertexDataEqual(uint32_t a, uint32_t b, double tolerance) const = 0;
  // After a collapse has moved both ends to the target: the kept vertex's quadric takes the
  // removed one's (and, where it has attributes, their optimal values at the target); the removed
  // vertex gets a copy of the sum.
  virtual void MergeCollapsedQuadrics(uint32_t kept, uint32_t removed) = 0;
  // A cluster merge adds the quadric of a partner with faces to the survivor's; the survivor's
  // attribute values are solved afterwards (SolveVertexAttributes).
  virtual void MergeClusterQuadric(uint32_t survivor, uint32_t partner) = 0;
  // After a vertex has moved on its own or a cluster merged into it: its attribute values become
  // the optimal ones of its quadric at its position (nothing where it has none).
  virtual void SolveVertexAttributes(uint32_t vertex) = 0;
  // Moves the quadric and attributes of every vertex v with newIndex[v] != kVertexRemapInvalid to
  // slot newIndex[v] (never above v) and keeps the first keptCount.
  virtual void CompactVertexPayload(const std::vector<uint32_t>& newIndex, uint32_t keptCount) = 0;
  // Sizes every per-vertex array for `count` vertices; new records are constructed ones, new
  // quadrics and attribute values zero.
  virtual void ResizeVertices(uint32_t count) = 0;
  // The number of attribute values a vertex carries (N), and a vertex's values in layout order;
  // none for a decimator without attributes.
  virtual uint32_t AttributeCount() const = 0;
  virtual double* VertexAttributeValues(uint32_t vertex) = 0;
  const double* VertexAttributeValues(uint32_t vertex) const {
    return const_cast<MeshDecimationBase*>(this)->VertexAttributeValues(vertex);
  }
  // Whether the quadrics carry the attributes (the attribute-aware variant), which then solves
  // attribute values wherever a vertex moves.
  virtual bool IsAttributeAware() const = 0;
  // Starts loading the vertex's quadric (what pricing an edge of it reads first).
  virtual void PrefetchVertexQuadric(uint32_t vertex) const = 0;

  // Which of the rules above this decimator follows.
  const DecimationRules _rules;
  DecimationParameters _parameters;

  // ---- mesh and working state ----
  std::vector<DecimationVertexCore> _vertices;
  // Every vertex's position once more, densely: the flip test reads the far corners of the faces
  // around an edge, whose records would cost it a cache line each. Filled with the face geometry at
  // the start of a run and written with every move (SetVertexPosition).
  std::vector<DecimationVector> _positions;
  std::vector<DecimationFace> _faces;
  std::vector<VertexFaceRef> _vertexFaces;
  // Per vertex, 1 when it belongs to a co-located group that may merge as a whole: one
  // vertex-cluster task each, queued in ascending vertex order.
  std::vector<uint8_t> _mergeableCoLocatedVertices;
  // Per vertex, its partner list in the shared pool of partner ids.
  std::vector<CoLocationSlot> _coLocationSlots;
  std::vector<uint32_t> _coLocatedPartnerIds;
  uint32_t _coLocatedListCount = 0;
  std::vector<SubMeshInfo> _subMeshInfos;
  double _meanSubMeshAreaRatio = 0.0;
  // Per vertex, the planes already in its quadric (unit normals) in the shared pool.
  std::vector<BorderPlaneSlot> _borderPlaneSlots;
  std::vector<DecimationVector> _borderPlaneNormals;
  MaterialFaceCountMap _materialFaceCounts;
  OptimizationTaskQueue _taskQueue;
  // Per face, its version while it is live and kRemovedFaceStamp once a collapse removed it, set
  // with every queue rebuild and kept up by the pushes and removals: the loop drops a popped face
  // task whose version differs without loading the face's record (most popped tasks are stale).
  // A face whose stamp still equals the task's version gets the whole stale test.
  static constexpr uint32_t kRemovedFaceStamp = 0xffffffffu;
  std::vector<uint32_t> _faceStamps;
  DecimationSkinningData _skinningData;
  // Reused by the collapse members instead of allocating per call.
  std::vector<uint32_t> _partnerScratch;
  // Per vertex, the mark of the last InspectCollapse step that touched it (NextVertexMark), and
  // the far corners (with the edge's direction) of the faces holding the edge being inspected,
  // and the vertices the inspected collapse brings to its target.
  std::vector<uint32_t> _vertexMarks;
  uint32_t _lastVertexMark = 0;
  std::vector<uint64_t> _farCornerScratch;
  std::vector<uint32_t> _movingScratch;
  std::vector<uint32_t> _pointScratch;
  std::vector<uint32_t> _keptPointScratch;
  std::vector<uint32_t> _removedPointScratch;
  // The edges whose collapse InspectCollapse refused since the pass began: the faces holding them
  // are priced again without them, so a face's next edge competes instead of the face dropping out.
  // Emptied when a run or pass begins (the neighbourhood may have changed by then).
  FlatHashSet<uint64_t, IndexHasher> _foldingEdges;
  // The vertices whose HasFoldingEdge is set, cleared with the set.
  std::vector<uint32_t> _foldingEdgeEnds;
  std::vector<uint32_t> _coLocatedGroupScratch;
  IndexSet _clusterFaceScratch;
  // The seam pairs and unpaired partners of the face task the loop is carrying out.
  std::vector<DecimationEdge> _seamPairs;
  std::vector<uint32_t> _unpairedPartners;
  // RemovedFaceCount when the current pass began or last rebuilt its queue (kNoRemovalMark
  // before the first pass): a pass that ends there removed nothing, and the border rule rebuilds
  // the queue at most once per 100 faces removed since.
  static constexpr uint32_t kNoRemovalMark = 0xffffffffu;
  uint32_t _removalMark = kNoRemovalMark;
  // Non-zero while no vertex moves and no quadric changes (the walk of one edge collapse): edge
  // evaluations may be reused within the same epoch. A new number for every walk.
  uint32_t _edgeEvaluationEpoch = 0;
  uint32_t _lastEdgeEvaluationEpoch = 0;

  // ---- counters and results of the last run ----
  DecimationCounters _counters{0, 0, 0, 0, 0};
  // The face tasks refused since the last collapse of the run (of any run, until a collapse).
  CollapseRefusalCounts _refusals;
  // The run ended because its next collapse would have taken the live faces below the target.
  bool _stoppedShortOfTarget = false;
  double _highestCost = 0.0;           // raw cost of the costliest task carried out
  double _highestCostPerWeight = 0.0;  // that cost per unit of quadric weight
  uint32_t _passCount = 0;             // passes begun
  DecimationPhaseTimes _phaseTimes;
  // Start inverted (+FLT_MAX / -FLT_MAX) so the first position grown in sets both.
  DecimationVector _meshBoundsMin{FLT_MAX, FLT_MAX, FLT_MAX};
  DecimationVector _meshBoundsMax{-FLT_MAX, -FLT_MAX, -FLT_MAX};
  DecimationVector _meshCentre{0.0, 0.0, 0.0};
  double _meshRadius = 0.0;

 private:
  // Reshapes a face whose corner now stands at the target (a new normal, area and plane offset, or
  // area 0 keeping the last good normal), re-queues it and appends its adjacency entry.
  void UpdateMovedCorner(uint32_t face, uint32_t corner, const DecimationVector& target);
  // Makes the entries appended to `_vertexFaces` since `start` the vertex's adjacency: copied back
  // into its old block when they fit, else left at the end.
  void AdoptAppendedAdjacency(uint32_t vertex, size_t start);
  // A vertex just lost its last face.
  void CountRemovedVertex(uint32_t vertex);
  // A mark no vertex carries yet, with _vertexMarks sized for every vertex. In the header: the
  // surface test takes four for every collapse it reads.
  uint32_t NextVertexMark() {
    if (_vertexMarks.size() < _vertices.size()) _vertexMarks.resize(_vertices.size(), 0);
    if (++_lastVertexMark == 0) ResetVertexMarks();
    return _lastVertexMark;
  }
  // Clears every mark when the count wraps.
  void ResetVertexMarks();
  // visit(a, b) with the two other corners, in the face's turn, of each live face of the vertex.
  template <class Visit>
  void ForLiveFaceCorners(uint32_t vertex, Visit&& visit) const {
    const DecimationVertexCore& x = _vertices[vertex];
    const VertexFaceRef* refs = _vertexFaces.data() + x.AdjacencyOffset;
    for (uint32_t i = 0; i < x.FaceCount; ++i) {
      const DecimationFace& g = _faces[refs[i].Face];
      if (!g.IsRemoved) visit(g.Vertices[(refs[i].Corner + 1) % 3], g.Vertices[(refs[i].Corner + 2) % 3]);
    }
  }
  // Marks a live face removed, off its component's count and area.
  void RemoveFace(uint32_t face);
  // Whether the face, its corner `corner` at the target, has another corner exactly there too.
  bool LeavesCornersTogether(const DecimationFace& face, uint32_t corner, const DecimationVector& target) const;
};

extern template class FlatHashMap<uint32_t, int32_t, IndexHasher>;

}  // namespace Meshvane
