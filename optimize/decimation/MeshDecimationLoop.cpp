// The run every decimator shares: the set-up, then the cheapest task first, validated on pop,
// until the target face count is met, the queue runs dry, a limit or a callback stops it, or ten
// passes are done. Between passes removed faces are dropped and the queue rebuilt; at the end the
// records are compacted.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "optimize/decimation/MeshDecimationBase.h"

namespace Meshvane {
namespace {

constexpr uint32_t kMaximumPassCount = 10;
constexpr uint32_t kProgressSteps = 20;
// A border collapse this much dearer than anything done so far suggests the queue holds stale
// border costs: rebuild it (at most once per 100 removed faces) before paying.
constexpr double kBorderCostJump = 100000.0;
constexpr uint32_t kBorderRebuildFaces = 100;

}  // namespace

DecimationOutcome MeshDecimationBase::Decimate(uint32_t target) {
  DecimationOutcome result{false, false};
  const uint32_t faceCount = static_cast<uint32_t>(_faces.size());
  _counters = DecimationCounters{faceCount, target, 0, 0, 0};
  _materialFaceCounts.Clear();
  _highestCostPerWeight = 0.0;
  _highestCost = 0.0;
  _passCount = 0;
  _phaseTimes = DecimationPhaseTimes{};
  _stoppedShortOfTarget = false;
  if (faceCount == 0) return DecimationOutcome{true, false};
  if (_parameters.vertexAttributeLayoutPointer == nullptr)
    RaiseFatalError(FatalErrorGeneric, "%s",
                    "_vertexAttributeLayoutPointer\nMissing vertex attribute layout pointer");
  if (!_skinningData.Empty() && _skinningData.RowCount() != _vertices.size())
    RaiseFatalError(FatalErrorGeneric, "%s",
                    "_skinningData.VertexData.size() == 0 || _skinningData.VertexData.size() == _vertices.size()\n"
                    "Skinned vertex data size does not match vertex count");

  Stopwatch clock;
  Initialize();
  _phaseTimes.setUp = clock.Seconds();
  clock.Restart();

  // Face counts at which progress is reported, largest last.
  std::vector<uint32_t> thresholds;
  if (_parameters.progressCallback && faceCount > target) {
    const uint32_t step = std::max<uint32_t>((faceCount - target) / kProgressSteps, 1);
    for (uint64_t t = step; t < faceCount; t += step) thresholds.push_back(static_cast<uint32_t>(t));
  }
  uint32_t nextThreshold = thresholds.empty() ? 0 : thresholds.back();

  _seamPairs.clear();
  _seamPairs.reserve(64);
  _unpairedPartners.clear();
  _unpairedPartners.reserve(64);
  _removalMark = kNoRemovalMark;
  bool stop = false;

  for (uint32_t pass = 0; pass < kMaximumPassCount; ++pass) {
    if (LiveFaceCount() <= target || stop) break;
    // A pass that removed nothing (since it began or last rebuilt its queue) would be repeated
    // identically.
    if (_removalMark == _counters.RemovedFaceCount) break;
    BeginPass(pass);
    ++_passCount;
    _removalMark = _counters.RemovedFaceCount;

    while (!_taskQueue.Empty()) {
      const OptimizationTaskItem item = _taskQueue.Top();
      // The stamp read below is a miss more often than not: started now, it arrives while the pop
      // sinks through the heap.
      if (item.Index < _faceStamps.size()) __builtin_prefetch(&_faceStamps[item.Index]);
      _taskQueue.Pop();

      float share = 0.0f;
      if (_parameters.smartStepCoLocatedShare > 0.0f && LiveFaceCount() < _parameters.smartStepFaceThreshold &&
          LiveCoLocatedShare(share) && share >= _parameters.smartStepCoLocatedShare && _parameters.smartStepCallback &&
          !InvokeSmartStepCallback(*this, share, LiveFaceCount(), faceCount, target)) {
        result.StoppedBySmartStep = true;
        stop = true;
        break;
      }
      // A face task of another version than its face's is stale: RunFaceTask would drop it.
      if ((item.Type & (kTaskTypeVertexCluster | kTaskTypeReserved)) == 0 && item.Index < _faceStamps.size() &&
          _faceStamps[item.Index] != item.Version)
        continue;
      if (!RunTask(item)) {
        if (!_stoppedShortOfTarget) continue;
        stop = true;
        break;
      }

      // A task was carried out.
      if (_parameters.stopPredicate && ShouldStop(this, _counters)) {
        stop = true;
        break;
      }
      if (LiveFaceCount() <= target) break;
      if (nextThreshold != 0 && LiveFaceCount() < nextThreshold && _parameters.progressCallback) {
        ReportProgress(this, _parameters.progressUserData,
                       static_cast<float>(static_cast<double>(_counters.RemovedFaceCount) / (faceCount - target)),
                       LiveFaceCount(), target);
        thresholds.pop_back();
        nextThreshold = thresholds.empty() ? 0 : thresholds.back();
      }
    }
  }

  result.TargetReached = LiveFaceCount() <= target || _stoppedShortOfTarget;
  _phaseTimes.loop = clock.Seconds();
  clock.Restart();
  CompactVertices();
  _phaseTimes.compaction = clock.Seconds();
  if (_parameters.progressCallback) ReportProgress(this, _parameters.progressUserData, 1.0f, LiveFaceCount(), target);
  return result;
}

bool MeshDecimationBase::RunTask(const OptimizationTaskItem& task) {
  if (task.Type & kTaskTypeVertexCluster) return RunVertexClusterTask(task);
  if (task.Type & kTaskTypeReserved) RaiseFatalError(FatalErrorNotImplemented, "%s", "");
  return RunFaceTask(task);
}

bool MeshDecimationBase::RunFaceTask(const OptimizationTaskItem& task) {
  const uint32_t f = task.Index;
  {
    const DecimationFace& face = _faces[f];
    // A NaN cost never equals: such a task is always stale.
    if (task.Version != face.Version || task.Cost != face.Cost || face.IsRemoved) return false;
  }
  const DecimationEdge edge = _faces[f].BestEdge;
  if (!CanCollapseEdge(edge)) {
    _refusals.Add(ScreenRefusal(edge));
    // Refused as a fold while another face held it: this face's next edge competes.
    if (IsFoldingEdge(edge) && HasPricedEdge(_faces[f])) PushFaceTask(f);
    return false;
  }
  PrefetchNeighbourhood(edge.KeptVertex, edge.RemovedVertex, false);
  DecimationVector position;
  double weight = 0.0;
  double cost = ComputeEdgeCollapseCost(edge, &position, &weight);
  if (_faces[f].Cost == -DBL_MAX && _faces[f].Area == 0.0) {
    cost = 0.0;  // a degenerate face goes first and for free
  } else if (cost > _faces[f].Cost) {
    // Dearer than when it was queued: it waits for its new price.
    PushFaceTask(f);
    return false;
  }
  if (!(cost > 0.0)) cost = 0.0;  // a NaN too
  const auto refuse = [this](CollapseRefusal why) {
    _refusals.Add(why);
    return false;
  };
  if (!IsWithinErrorLimits(cost, weight)) return refuse(CollapseRefusal::Limit);
  // Before the flip test, whose cost grows with the faces around the ends.
  if (!WithinVertexFaceLimit(edge)) return refuse(CollapseRefusal::Surface);
  if (!PassesFlipTest(edge, position)) return refuse(CollapseRefusal::Flip);
  if (_parameters.keepManifold && !KeepsManifold(edge)) return refuse(CollapseRefusal::Surface);
  const DecimationVertexCore& kept = _vertices[edge.KeptVertex];
  const DecimationVertexCore& removed = _vertices[edge.RemovedVertex];
  if (kept.IsBorder && removed.IsBorder && _parameters.preserveBorders) {
    if (cost - _highestCost > kBorderCostJump && _counters.RemovedFaceCount - _removalMark > kBorderRebuildFaces) {
      RebuildTaskQueue();
      _removalMark = _counters.RemovedFaceCount;
      return false;
    }
    if (_parameters.maximumBorderCostPerWeight > 0.0 &&
        CostPerWeight(cost, weight) > _parameters.maximumBorderCostPerWeight)
      return refuse(CollapseRefusal::Border);
  }
  _seamPairs.clear();
  _unpairedPartners.clear();
  if (_parameters.preserveSeams && kept.PartnerCount > 0 && removed.PartnerCount > 0) {
    CollectSeamCollapsePairs(edge, position, &_seamPairs, &_unpairedPartners, true);
    if (_seamPairs.size() + _unpairedPartners.size() < removed.PartnerCount) return refuse(CollapseRefusal::Seam);
    if (_parameters.keepManifold) {
      for (const DecimationEdge& pair : _seamPairs)
        if (!KeepsManifold(pair)) return refuse(CollapseRefusal::Surface);
    }
  }

  // The faces the collapse removes all hold a vertex that moves: far from the target and in a
  // large part, the count cannot change what happens, and is not taken.
  uint64_t mostRemoved = static_cast<uint64_t>(kept.FaceCount) + removed.FaceCount;
  for (const DecimationEdge& pair : _seamPairs)
    mostRemoved += _vertices[pair.KeptVertex].FaceCount + _vertices[pair.RemovedVertex].FaceCount;
  for (const uint32_t u : _unpairedPartners) mostRemoved += _vertices[u].FaceCount;
  const bool countFaces = _parameters.keepManifold ||
                          LiveFaceCount() < _counters.TargetFaceCount + mostRemoved ||
                          _subMeshInfos[_faces[edge.Face].ComponentIndex].FaceCount < mostRemoved + kClosedShapeFaceCount;
  const CollapseFootprint footprint = InspectCollapse(edge, position, _seamPairs, _unpairedPartners, countFaces);
  if (!footprint.keepsSurface || (_parameters.keepManifold && footprint.meetsStandingVertex)) {
    AddFoldingEdge(edge);
    if (HasPricedEdge(_faces[f])) PushFaceTask(f);
    return refuse(CollapseRefusal::Surface);
  }
  // A collapse never takes the mesh below its target: one that would ends the run here, with the
  // target as good as reached, rather than overshoot by what it removes (which the guard of the
  // loop could not see coming).
  if (static_cast<uint64_t>(_counters.TargetFaceCount) + footprint.removedFaces > LiveFaceCount()) {
    _stoppedShortOfTarget = true;
    return false;
  }

  auto collapse = [&](const DecimationEdge& e) {
    const uint32_t removedFaces = CollapseEdge(e, position);
    _counters.RemovedFaceCount += removedFaces;
    if (_parameters.trackMaterialFaceCounts)
      _materialFaceCounts[_vertices[e.KeptVertex].MaterialId] -= static_cast<int32_t>(removedFaces);
  };
  collapse(edge);
  for (const DecimationEdge& pair : _seamPairs) collapse(pair);
  PruneCoLocatedVertices(edge);
  for (const DecimationEdge& pair : _seamPairs) PruneCoLocatedVertices(pair);
  if (!_unpairedPartners.empty()) {
    _seamPairs.push_back(edge);
    RebuildCoLocationLists(_seamPairs, _unpairedPartners);
    const uint32_t removedFaces = MoveVerticesTo(_unpairedPartners, position);
    _counters.RemovedFaceCount += removedFaces;
    if (_parameters.trackMaterialFaceCounts)
      _materialFaceCounts[_vertices[edge.KeptVertex].MaterialId] -= static_cast<int32_t>(removedFaces);
  }
  if (cost > _highestCost) {
    _highestCost = cost;
    _highestCostPerWeight = CostPerWeight(cost, weight);
  }
  _refusals = CollapseRefusalCounts{};
  return true;
}

bool MeshDecimationBase::LiveCoLocatedShare(float& share) const {
  // Both differences in signed arithmetic, clamped at 0: a cluster merge erases the lists of
  // partners that may already count as removed co-located vertices, and counts its whole group as
  // removed although faceless partners were counted when they lost their faces. In unsigned
  // arithmetic either difference could wrap to about 4e9, pass any threshold and stop a smart run
  // at once.
  const int64_t liveVertices =
      std::max<int64_t>(static_cast<int64_t>(_vertices.size()) - _counters.RemovedVertexCount, 0);
  if (liveVertices == 0) return false;
  const int64_t liveCoLocated =
      std::max<int64_t>(static_cast<int64_t>(CoLocatedListCount()) - _counters.RemovedCoLocatedVertexCount, 0);
  share = static_cast<float>(static_cast<double>(liveCoLocated) / static_cast<double>(liveVertices));
  return true;
}

void MeshDecimationBase::Initialize() {
  ParallelTaskGroup taskGroup;
  ClearFoldingEdges();
  InitializeVerticesAndFaces();
  FindCoLocatedVertices();
  ClassifyBorderVertices();
  BuildSubMeshInfos();
  BuildVertexQuadrics();
  BuildBorderPlanes();
  ComputeInitialFaceCosts(&taskGroup);
  RebuildTaskQueue();
}

bool MeshDecimationBase::HoldsFoldingEdge(const DecimationEdge& edge) const {
  return _foldingEdges.Contains(UndirectedEdgeKey(edge));
}

void MeshDecimationBase::AddFoldingEdge(const DecimationEdge& edge) {
  for (const uint32_t v : {edge.KeptVertex, edge.RemovedVertex}) {
    if (_vertices[v].HasFoldingEdge) continue;
    _vertices[v].HasFoldingEdge = true;
    _foldingEdgeEnds.push_back(v);
  }
  _foldingEdges.Insert(UndirectedEdgeKey(edge));
}

void MeshDecimationBase::ClearFoldingEdges() {
  if (_foldingEdges.Empty()) return;
  _foldingEdges.Clear();
  for (const uint32_t v : _foldingEdgeEnds) _vertices[v].HasFoldingEdge = false;
  _foldingEdgeEnds.clear();
}

void MeshDecimationBase::RebuildTaskQueue() {
  _taskQueue.Clear();
  const size_t clusters = std::count(_mergeableCoLocatedVertices.begin(), _mergeableCoLocatedVertices.end(), 1);
  _taskQueue.Reserve(_faces.size() + clusters);
  // Ascending vertex order: the heap's ties then never depend on a container's iteration order.
  for (uint32_t v = 0; v < _mergeableCoLocatedVertices.size(); ++v)
    if (_mergeableCoLocatedVertices[v])
      _taskQueue.Push(OptimizationTaskItem{kTaskTypeVertexCluster, v, ComputeVertexClusterCost(v, nullptr), 0});
  _faceStamps.resize(_faces.size());
  for (uint32_t f = 0; f < _faces.size(); ++f) {
    _taskQueue.Push(OptimizationTaskItem{kTaskTypeFace, f, _faces[f].Cost, _faces[f].Version});
    _faceStamps[f] = _faces[f].IsRemoved ? kRemovedFaceStamp : _faces[f].Version;
  }
}

void MeshDecimationBase::BeginPass(uint32_t pass) {
  if (pass == 0) return;
  ClearFoldingEdges();
  uint32_t kept = 0;
  for (uint32_t f = 0; f < _faces.size(); ++f) {
    if (_faces[f].IsRemoved) continue;
    _faces[kept] = _faces[f];
    _faces[kept].BestEdge.Face = kept;
    ++kept;
  }
  _faces.resize(kept);
  // The queue is built after the new adjacency: cluster costs read the fresh face counts.
  BuildVertexFaceAdjacency();
  RebuildTaskQueue();
}

void MeshDecimationBase::CompactVertices() {
  // The refused edges and their ends' flags name the vertex ids about to change.
  ClearFoldingEdges();
  for (DecimationVertexCore& v : _vertices) v.FaceCount = 0;
  uint32_t kept = 0;
  for (uint32_t f = 0; f < _faces.size(); ++f) {
    if (_faces[f].IsRemoved) continue;
    _faces[kept] = _faces[f];
    _faces[kept].BestEdge.Face = kept;
    for (uint32_t c : _faces[kept].Vertices) ++_vertices[c].FaceCount;
    ++kept;
  }
  _faces.resize(kept);

  _counters.RemovedVertexCount = 0;
  _counters.RemovedCoLocatedVertexCount = 0;
  std::vector<uint32_t> newIndex(_vertices.size(), kVertexRemapInvalid);
  const bool skinned = !_skinningData.Empty();
  uint32_t n = 0;
  for (uint32_t v = 0; v < _vertices.size(); ++v) {
    if (_vertices[v].FaceCount == 0) {
      ++_counters.RemovedVertexCount;
      if (_vertices[v].PartnerCount > 0) ++_counters.RemovedCoLocatedVertexCount;
      continue;
    }
    if (v < _borderPlaneSlots.size()) _borderPlaneSlots[n] = _borderPlaneSlots[v];
    if (skinned && n != v) std::copy_n(_skinningData.Row(v).begin(), _skinningData.JointCount,
                                       _skinningData.Row(n).begin());
    _vertices[n] = _vertices[v];
    _vertices[n].Index = n;
    newIndex[v] = n++;
  }
  _vertices.resize(n);
  _positions.resize(n);
  for (uint32_t v = 0; v < n; ++v) _positions[v] = _vertices[v].Position;
  CompactVertexPayload(newIndex, n);
  if (skinned) _skinningData.KeepRows(n);
  if (_borderPlaneSlots.size() > n) _borderPlaneSlots.resize(n);
  // Partner lists and groups name the old vertex ids: the next run's set-up rebuilds them.
  ClearPartnerLists();
  _mergeableCoLocatedVertices.assign(n, 0);
  for (DecimationFace& face : _faces)
    for (uint32_t& c : face.Vertices) c = newIndex[c];
}

}  // namespace Meshvane
