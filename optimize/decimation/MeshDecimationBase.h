// What every decimator shares: the collapse parameters the drivers set before a run, the
// callbacks through which a run reports progress and can be stopped, the faces and the
// vertex-face adjacency, the co-location (seam) tables, the connected components, the border
// planes, the run counters, the task queue and the skin weights. The vertex array and the collapse
// algorithm belong to each derived decimator.
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/FlatHashTable.h"
#include "core/Hash.h"
#include "mesh/MeshTopologyTypes.h"
#include "optimize/decimation/DecimationConstants.h"
#include "optimize/decimation/OptimizationTaskQueue.h"
#include "optimize/decimation/Quadric.h"
#include "optimize/decimation/SkinWeightHelpers.h"

namespace Meshvane {

struct VertexAttributeLayoutEntry;
using VertexAttributeLayout = std::vector<VertexAttributeLayoutEntry>;

// A directed edge of a face. When only one end is a border or seam vertex, From is the end whose
// position a collapse keeps.
struct DecimationEdge {
  uint32_t From;
  uint32_t To;
  uint32_t Face;
};

// What the flip test reads (corners, removed flag, normal, area) shares the first cache line.
struct DecimationFace {
  uint32_t Corners[3];
  bool Removed;
  DecimationVector Normal;   // unit
  double Area;               // 0 for a degenerate face
  double PlaneOffset;        // Normal . (any corner)
  double Cost;               // stored cost of the best edge
  DecimationEdge BestEdge;
  uint32_t Component;        // index into _subMeshInfos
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
  uint32_t FacelessVertexCount;
  uint32_t FacelessCoLocatedVertexCount;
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
  using ProgressCallback = std::function<void(void* decimator, void* userData, float progress, unsigned liveFaces,
                                              unsigned targetFaces)>;
  // (decimator, live co-located share, live faces, face count, target); false stops the run.
  using SmartStepCallback =
      std::function<bool(MeshDecimationBase&, float share, unsigned liveFaces, unsigned faceCount, unsigned target)>;
  using StopPredicate = std::function<bool(MeshDecimationBase*, const DecimationCounters&)>;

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

  // ---- parameters (defaults of a new decimator; the drivers set them) ----
  bool _weightFaceQuadricsByArea = false;
  bool _attributeFacePlanes = false;
  bool _preserveBorders = true;
  bool _lockBorders = false;
  bool _lockSeams = false;
  double _maxCollapseError = 0.0;  // output: normalised error of the costliest collapse
  double _maxCollapseCost = 0.0;   // output: raw cost of the costliest collapse
  double _borderWeight = 1.0;
  double _areaWeightExponent = 1.0;
  double _minimumFaceArea = kDefaultMinimumFaceArea;
  ProgressCallback _progressCallback;
  float _smartStepRatio = 0.0f;
  uint32_t _smartStepFaceThreshold = 0;
  SmartStepCallback _smartStepCallback;
  void* _progressUserData = nullptr;
  const VertexAttributeLayout* _vertexAttributeLayoutPointer = nullptr;
  double _maximumError = 0.0;
  double _maximumBorderError = 0.0;
  double _maximumDeviation = 0.0;
  uint32_t _limitFaceCount = 0;
  bool _preserveSeams = true;
  bool _useVertexWeights = false;
  bool _useNegativeVertexWeights = false;
  bool _optimalPlacement = true;
  bool _keepAboveFacePlane = true;
  double _flipThreshold = 0.0;
  // Start inverted (+FLT_MAX / -FLT_MAX) so the first position grown in sets both.
  DecimationVector _boundsMin{FLT_MAX, FLT_MAX, FLT_MAX};
  DecimationVector _boundsMax{-FLT_MAX, -FLT_MAX, -FLT_MAX};
  DecimationVector _centre{0.0, 0.0, 0.0};
  double _radius = 0.0;
  double _meshBuildScaleFactor = 1.0;
  double _seamMoveLimitSquared = 0.0;
  double _unpairedSeamCostFactor = 2.0;
  double _skinningWeight = 1.0;
  std::vector<double> _attributeWeights;

  // ---- state ----
  std::vector<DecimationFace> _faces;
  std::vector<VertexFaceRef> _vertexFaces;
  IndexSet _coLocatedGroupHeads;
  CoLocatedVertexMap _coLocatedVertices;
  std::vector<SubMeshInfo> _subMeshInfos;
  double _meanSubMeshAreaRatio = 0.0;
  BorderPlaneMap _borderPlanes;
  bool _protectSmallComponents = true;
  double _clusterCostFactor = 1.0;
  double _seamPenalty = 0.0;
  bool _countMaterialFaces = false;
  StopPredicate _stopPredicate;
  DecimationCounters _counters{0, 0, 0, 0, 0};
  MaterialFaceCountMap _materialFaceCounts;
  OptimizationTaskQueue _taskQueue;
  DecimationSkinningData _skinningData;
};

extern template class FlatHashMap<uint32_t, std::vector<uint32_t>, IndexHasher>;
extern template class FlatHashMap<uint32_t, std::vector<DecimationVector>, IndexHasher>;
extern template class FlatHashMap<uint32_t, int32_t, IndexHasher>;

}  // namespace Meshvane
