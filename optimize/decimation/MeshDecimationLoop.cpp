// The run every decimator shares: the set-up, then the cheapest task first, validated on pop,
// until the target face count is met, the queue runs dry, a limit or a callback stops it, or ten
// passes are done. Between passes removed faces are dropped and the queue rebuilt; at the end the
// records are compacted.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/MessageLog.h"
#include "core/Parallel.h"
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
  if (faceCount == 0) return DecimationOutcome{true, false};
  if (_parameters.vertexAttributeLayoutPointer == nullptr)
    RaiseFatalError(FatalErrorGeneric, "%s",
                    "_parameters.vertexAttributeLayoutPointer\nMissing vertex attribute layout pointer");
  if (!_skinningData.Empty() && _skinningData.RowCount() != _vertices.size())
    RaiseFatalError(FatalErrorGeneric, "%s",
                    "_skinningData.VertexData.size() == 0 || _skinningData.VertexData.size() == _vertices.size()\n"
                    "Skinned vertex data size does not match vertex count");

  Initialize();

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
  bool stop = false;
  bool haveReference = false;
  uint32_t referenceCount = 0;

  for (uint32_t pass = 0; pass < kMaximumPassCount; ++pass) {
    if (LiveFaceCount() <= target || stop) break;
    // A pass that removed nothing would be repeated identically.
    if (haveReference && _counters.RemovedFaceCount == referenceCount) break;
    BeginPass(pass);
    haveReference = true;
    referenceCount = _counters.RemovedFaceCount;

    bool passEnded = false;
    while (!_taskQueue.Empty() && !passEnded) {
      const OptimizationTaskItem item = _taskQueue.Top();
      _taskQueue.Pop();

      const uint32_t liveVertices = static_cast<uint32_t>(_vertices.size()) - _counters.RemovedVertexCount;
      if (liveVertices != 0 && _parameters.smartStepCoLocatedShare > 0.0f &&
          LiveFaceCount() < _parameters.smartStepFaceThreshold) {
        const float share = static_cast<float>(
            static_cast<double>(CoLocatedListCount() - _counters.RemovedCoLocatedVertexCount) / liveVertices);
        if (share >= _parameters.smartStepCoLocatedShare && _parameters.smartStepCallback &&
            !InvokeSmartStepCallback(*this, share, LiveFaceCount(), faceCount, target)) {
          result.StoppedBySmartStep = true;
          stop = true;
          break;
        }
      }

      if (item.Type & kTaskTypeVertexCluster) {
        if (!RunVertexClusterTask(item)) continue;
      } else if (item.Type & kTaskTypeReserved) {
        RaiseFatalError(FatalErrorNotImplemented, "%s", "");
      } else {
        double cost = 0.0, weight = 0.0;
        DecimationFace& face = _faces[item.Index];
        if (item.Version != face.Version || item.Cost != face.Cost || face.IsRemoved) continue;
        const DecimationEdge edge = face.BestEdge;
        if (!CanCollapseEdge(edge)) continue;
        DecimationVector position;
        cost = ComputeEdgeCollapseCost(edge, &position, &weight);
        if (face.Cost == -DBL_MAX && face.Area == 0.0) {
          cost = 0.0;  // a degenerate face goes first and for free
        } else if (cost > face.Cost) {
          PushFaceTask(item.Index);
          continue;
        }
        cost = std::max(cost, 0.0);
        if (!IsWithinErrorLimits(cost, weight)) continue;
        if (!PassesFlipTest(edge, position)) continue;
        const DecimationVertexCore& from = _vertices[edge.KeptVertex];
        const DecimationVertexCore& to = _vertices[edge.RemovedVertex];
        if (from.IsBorder && to.IsBorder && _parameters.preserveBorders) {
          if (cost - _highestCost > kBorderCostJump &&
              _counters.RemovedFaceCount - referenceCount > kBorderRebuildFaces) {
            RebuildTaskQueue();
            referenceCount = _counters.RemovedFaceCount;
            continue;
          }
          if (_parameters.maximumBorderCostPerWeight > 0.0 &&
              CostPerWeight(cost, weight) > _parameters.maximumBorderCostPerWeight)
            continue;
        }
        _seamPairs.clear();
        _unpairedPartners.clear();
        if (_parameters.preserveSeams && from.PartnerCount > 0 && to.PartnerCount > 0) {
          CollectSeamCollapsePairs(edge, position, &_seamPairs, &_unpairedPartners, true);
          if (_seamPairs.size() + _unpairedPartners.size() < to.PartnerCount) continue;
        }
        auto collapse = [&](const DecimationEdge& e) {
          const uint32_t removed = CollapseEdge(e, position);
          _counters.RemovedFaceCount += removed;
          if (_parameters.trackMaterialFaceCounts)
            _materialFaceCounts[_vertices[e.KeptVertex].MaterialId] -= static_cast<int32_t>(removed);
        };
        collapse(edge);
        for (const DecimationEdge& pair : _seamPairs) collapse(pair);
        PruneCoLocatedVertices(edge);
        for (const DecimationEdge& pair : _seamPairs) PruneCoLocatedVertices(pair);
        if (!_unpairedPartners.empty()) {
          _seamPairs.push_back(edge);
          RebuildCoLocationLists(_seamPairs, _unpairedPartners);
          MoveVerticesTo(_unpairedPartners, position);
        }
        if (cost > _highestCost) {
          _highestCost = cost;
          _highestCostPerWeight = CostPerWeight(cost, weight);
        }
      }

      // A task was performed.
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

  result.TargetReached = LiveFaceCount() <= target;
  CompactVertices();
  if (_parameters.progressCallback) ReportProgress(this, _parameters.progressUserData, 1.0f, LiveFaceCount(), target);
  return result;
}

void MeshDecimationBase::Initialize() {
  ParallelTaskGroup taskGroup;
  InitializeVerticesAndFaces();
  FindCoLocatedVertices();
  ClassifyBorderVertices();
  BuildSubMeshInfos();
  BuildVertexQuadrics();
  BuildBorderPlanes();
  ComputeInitialFaceCosts(&taskGroup);
  RebuildTaskQueue();
}

void MeshDecimationBase::RebuildTaskQueue() {
  _taskQueue.Clear();
  const size_t clusters = std::count(_mergeableCoLocatedVertices.begin(), _mergeableCoLocatedVertices.end(), 1);
  _taskQueue.Reserve(_faces.size() + clusters);
  // Ascending vertex order: the heap's ties then never depend on a container's iteration order.
  for (uint32_t v = 0; v < _mergeableCoLocatedVertices.size(); ++v)
    if (_mergeableCoLocatedVertices[v])
      _taskQueue.Push(OptimizationTaskItem{kTaskTypeVertexCluster, v, ComputeVertexClusterCost(v, nullptr), 0});
  for (uint32_t f = 0; f < _faces.size(); ++f)
    _taskQueue.Push(OptimizationTaskItem{kTaskTypeFace, f, _faces[f].Cost, _faces[f].Version});
}

void MeshDecimationBase::BeginPass(uint32_t pass) {
  if (pass == 0) return;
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
