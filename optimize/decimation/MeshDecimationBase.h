// What every decimator shares, over flat arrays and independent of the attribute count: the
// parameters of a run, the vertex records without their quadric and attribute values, the faces
// and the vertex-face adjacency, the co-location (seam) tables, the connected components, the
// border planes, the counters and results, the task queue and the skin weights.
//
// Each vertex's quadric, and its attribute values where it has them, live in arrays of the derived
// decimator, indexed like `_vertices`; the shared code reaches them only through the virtual steps
// at the end of the class, called per collapse, never per candidate.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include "core/FlatHashTable.h"
#include "core/Hash.h"
#include "mesh/MeshTopologyTypes.h"
#include "optimize/decimation/DecimationConstants.h"
#include "optimize/decimation/DecimationParameters.h"
#include "optimize/decimation/OptimizationTaskQueue.h"
#include "optimize/decimation/Quadric.h"
#include "optimize/decimation/SkinWeightHelpers.h"

namespace Meshvane {

// A vertex of the decimator, all but its quadric and attribute values. What the edge tests read
// (ids, adjacency, position, flags) is here, 72 bytes a vertex.
struct DecimationVertexCore {
  uint32_t Index;             // own index in _vertices; selects the skin row
  uint32_t PartnerCount;      // co-located partners in _coLocatedVertices; 0 = none
  uint32_t AdjacencyOffset;   // first VertexFaceRef in _vertexFaces
  uint32_t FaceCount;         // 0 = the vertex is gone
  uint32_t ComponentIndex;    // index into _subMeshInfos
  DecimationVector Position;  // build units
  float Weight;               // positive: keep, negative: release
  uint32_t MaterialId;
  uint32_t SmoothingGroup;
  uint32_t SubMeshId;
  float TexCoordOrientation;  // -1, 0 or +1; 0 matches either sign
  bool IsBorder;
  bool IsDoubleSided;  // has back-to-back faces
};

// A directed edge of a face: a collapse keeps KeptVertex, moves it to the target and removes
// RemovedVertex. When only one end is a border or seam vertex, KeptVertex is that end.
struct DecimationEdge {
  uint32_t KeptVertex;
  uint32_t RemovedVertex;
  uint32_t Face;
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

struct DecimationOutcome {
  bool TargetReached;
  bool StoppedBySmartStep;
};

// One dense weight row per vertex (a weight per joint index), all rows of one length.
struct DecimationSkinningData {
  std::vector<SkinWeightRow> VertexData;
  uint32_t InfluencesPerVertex = 0;
};

using CoLocatedVertexMap = FlatHashMap<uint32_t, std::vector<uint32_t>, IndexHasher>;
using BorderPlaneMap = FlatHashMap<uint32_t, std::vector<DecimationVector>, IndexHasher>;
using MaterialFaceCountMap = FlatHashMap<uint32_t, int32_t, IndexHasher>;

class MeshDecimationBase {
 public:
  using ProgressCallback = DecimationParameters::ProgressCallback;
  using SmartStepCallback = DecimationParameters::SmartStepCallback;
  using StopPredicate = DecimationParameters::StopPredicate;

  MeshDecimationBase();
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
  const std::vector<DecimationVector>& GetVertexBorderPlanes(uint32_t vertexIndex) const;

  uint32_t LiveFaceCount() const { return _counters.InitialFaceCount - _counters.RemovedFaceCount; }

  // ---- the steps that depend on a vertex's quadric and attribute values ----
  // After a collapse has moved both ends to the target: the kept vertex's quadric takes the
  // removed one's (and, where it has attributes, their optimal values at the target); the removed
  // vertex gets a copy of the sum.
  virtual void MergeCollapsedQuadrics(uint32_t kept, uint32_t removed) = 0;
  // After a vertex has moved on its own: its attribute values become the optimal ones of its
  // quadric at the new position (nothing where it has none).
  virtual void SolveVertexAttributes(uint32_t vertex) = 0;
  // Moves the quadric and attributes of every vertex v with newIndex[v] != kVertexRemapInvalid to
  // slot newIndex[v] (never above v) and keeps the first keptCount.
  virtual void CompactVertexPayload(const std::vector<uint32_t>& newIndex, uint32_t keptCount) = 0;

  DecimationParameters _parameters;

  // ---- mesh and working state ----
  std::vector<DecimationVertexCore> _vertices;
  std::vector<DecimationFace> _faces;
  std::vector<VertexFaceRef> _vertexFaces;
  // Every vertex of a co-located group that may merge as a whole: one vertex-cluster task each.
  IndexSet _mergeableCoLocatedVertices;
  CoLocatedVertexMap _coLocatedVertices;
  std::vector<SubMeshInfo> _subMeshInfos;
  double _meanSubMeshAreaRatio = 0.0;
  BorderPlaneMap _borderPlanes;
  MaterialFaceCountMap _materialFaceCounts;
  OptimizationTaskQueue _taskQueue;
  DecimationSkinningData _skinningData;
  // Reused by the collapse members instead of allocating per call.
  std::vector<uint32_t> _partnerScratch;
  IndexSet _coLocatedGroupScratch;
  IndexSet _clusterFaceScratch;

  // ---- counters and results of the last run ----
  DecimationCounters _counters{0, 0, 0, 0, 0};
  double _highestCost = 0.0;           // raw cost of the costliest task carried out
  double _highestCostPerWeight = 0.0;  // that cost per unit of quadric weight
  // Start inverted (+FLT_MAX / -FLT_MAX) so the first position grown in sets both.
  DecimationVector _meshBoundsMin{FLT_MAX, FLT_MAX, FLT_MAX};
  DecimationVector _meshBoundsMax{-FLT_MAX, -FLT_MAX, -FLT_MAX};
  DecimationVector _meshCentre{0.0, 0.0, 0.0};
  double _meshRadius = 0.0;
};

extern template class FlatHashMap<uint32_t, std::vector<uint32_t>, IndexHasher>;
extern template class FlatHashMap<uint32_t, std::vector<DecimationVector>, IndexHasher>;
extern template class FlatHashMap<uint32_t, int32_t, IndexHasher>;

}  // namespace Meshvane
