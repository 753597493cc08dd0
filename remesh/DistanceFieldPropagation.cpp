// Filling the field: validation, grid set-up, seeding, and the narrow-band growth.
//
// The growth is a parallel flood from the seed cells. The grid is cut into slabs along X and each
// worker owns one slab with a private map, so the hot loop takes no lock: a worker computes the
// points of its own slab and collects those that step into another slab, and the collected points
// are handed to their owners in the next wave. The waves end when no point crossed a slab border.
// A last serial pass extends the band along the clip planes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "core/FlatHashJoin.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"
#include "remesh/SparseDistanceField.h"

namespace Meshvane {

namespace {

// The axis along which the grid is cut into slabs; keys are distributed by their x index.
constexpr uint32_t kThreadSeparationAxis = 0;
static_assert(kThreadSeparationAxis == 0, "threadSeparationAxis == 0");

// Progress values of Compute: seeding, the tree, then the propagation.
constexpr float kSeedingProgressShare = 0.2f;
constexpr float kTreeProgress = 0.3f;
constexpr float kPropagationProgressShare = 0.7f;
// Workers publish their processed counts in batches of at most this many points, so the shared
// counters are not touched once per point by every worker.
constexpr uint64_t kProgressBatch = 256;

bool InsideBox(const MeshvaneVector3<float>& p, const MeshvaneVector3<float>& minimum,
               const MeshvaneVector3<float>& maximum) {
  return p.x >= minimum.x && p.y >= minimum.y && p.z >= minimum.z && p.x <= maximum.x && p.y <= maximum.y &&
         p.z <= maximum.z;
}

// The work mesh of a field with occluding geometry: the distance queries read positions and wedge
// indices only, so the two meshes are joined in those two arrays and nothing else is copied.
void JoinPositionsAndIndices(const MeshvaneMesh& mesh, const MeshvaneMesh& occluder, MeshvaneMesh& joined) {
  joined.VertexPositions.reserve(mesh.VertexPositions.size() + occluder.VertexPositions.size());
  joined.VertexPositions = mesh.VertexPositions;
  joined.VertexPositions.insert(joined.VertexPositions.end(), occluder.VertexPositions.begin(),
                                occluder.VertexPositions.end());
  const uint32_t offset = mesh.GetVertexCount();
  // Only whole faces: a trailing partial face of either mesh would shift the other's corners.
  const size_t meshWedges = 3 * static_cast<size_t>(mesh.GetFaceCount());
  const size_t occluderWedges = 3 * static_cast<size_t>(occluder.GetFaceCount());
  joined.WedgeIndices.reserve(meshWedges + occluderWedges);
  joined.WedgeIndices.assign(mesh.WedgeIndices.begin(), mesh.WedgeIndices.begin() + meshWedges);
  for (size_t w = 0; w < occluderWedges; ++w) joined.WedgeIndices.push_back(occluder.WedgeIndices[w] + offset);
}

}  // namespace

// One worker of the propagation. A record goes through: not finished -> the worker runs ->
// finished -> merged (not finished again), once per wave.
struct PropagationThreadData {
  VoxelDistanceMap Distances;               // the worker's results
  std::vector<VoxelKey> WorkList;           // points still to process this wave, used as a stack
  std::vector<VoxelKey> ClipCandidates;     // points outside the mesh band but near a clip plane
  VoxelKeySet OutgoingKeys;                 // points met here that belong to another slab
  std::atomic<uint64_t> QueuedCount{0};     // points ever queued to this worker; read by others for progress
  bool IsFinished = false;
};

struct SparseDistanceField::PropagationContext {
  const MeshSpatialQuery* tree = nullptr;
  DistanceFieldProgress progress;
  std::vector<std::unique_ptr<PropagationThreadData>> threadData;
  uint32_t workerCount = 1;
  uint32_t slabWidth = 1;

  std::mutex mutex;                         // guards wave and clipCandidates while workers merge
  std::vector<VoxelKey> wave;               // the next wave's points
  std::vector<VoxelKey> clipCandidates;     // every worker's clip candidates

  // Progress: points processed since the last report and in total; the report step is fixed for
  // the whole propagation.
  std::atomic<uint64_t> sinceReport{0};
  std::atomic<uint64_t> processed{0};
  uint64_t progressStep = 0;
  uint64_t clipQueued = 0;

  float halfDiagonal = 0.0f;                // h
  float surfaceOffset = 0.0f;               // o
  float bandLimit = 0.0f;                   // b = 2h + o
  float planeSlack = 0.0f;                  // 4o

  uint64_t QueuedTotal() const {
    uint64_t total = 0;
    for (const auto& data : threadData) total += data->QueuedCount.load(std::memory_order_relaxed);
    return total;
  }

  // Publishes `count` processed points; reports when the points since the last report reach the
  // step and `mayReport` is set. Reports of different workers may overlap.
  void CountProcessed(SparseDistanceField* field, uint64_t count, bool mayReport, uint64_t queuedTotal) {
    if (!progress) return;
    const uint64_t total = processed.fetch_add(count, std::memory_order_relaxed) + count;
    const uint64_t since = sinceReport.fetch_add(count, std::memory_order_relaxed) + count;
    if (!mayReport || since < progressStep) return;
    sinceReport.store(0, std::memory_order_relaxed);
    const float value = queuedTotal == 0 ? 1.0f : static_cast<float>(static_cast<double>(total) / queuedTotal);
    progress(field, std::min(value, 1.0f));
  }
};

// ------------------------------------------------------------------------------------------------
// Compute
// ------------------------------------------------------------------------------------------------

bool SparseDistanceField::Compute(const IMeshvaneMesh* mesh, const DistanceFieldSettings& settings,
                                  const DistanceFieldProgress& progress) {
  const MeshvaneMesh* input = mesh ? MeshvaneMesh::Cast(mesh) : nullptr;
  if (!input || !input->IsValidWithFlags(IsValidFlags::CheckNotEmpty | IsValidFlags::CheckIndices)) {
    LogError("Mesh is invalid");
    return false;
  }
  MeshvaneMesh workMesh;
  const MeshvaneMesh* geometry = input;
  if (settings.OcclusionMesh) {
    const MeshvaneMesh* occluder = MeshvaneMesh::Cast(settings.OcclusionMesh);
    if (!occluder->IsValidWithFlags(IsValidFlags::CheckIndices)) {
      LogError("Occlusion mesh is invalid");
      return false;
    }
    JoinPositionsAndIndices(*input, *occluder, workMesh);
    if (workMesh.GetFaceCount() > 0) geometry = &workMesh;
  }

  Stopwatch stopwatch;
  if (!SetupGrid(geometry, settings)) return false;
  _statistics = DistanceFieldStatistics();
  _statistics.SetupSeconds = stopwatch.Seconds();

  // A mesh of fewer than three wedges passes validation with no triangle: there is nothing to
  // measure against and nothing was seeded, so the band stays empty. The tree does not depend on
  // the seeds: it is built beside the seeding.
  std::unique_ptr<MeshSpatialQuery> tree;
  ParallelTaskGroup treeBuild;
  if (geometry->GetFaceCount() > 0) {
    tree = std::make_unique<MeshSpatialQuery>(geometry);
    treeBuild.Run([&tree] { tree->Build(); });
  }

  stopwatch.Restart();
  VoxelKeySet seeds;
  DistanceFieldProgress seedingProgress;
  if (progress) {
    seedingProgress = [&progress](SparseDistanceField* field, float value) {
      progress(field, kSeedingProgressShare * value);
    };
  }
  SeedVoxelsFromTriangles(this, input, seeds, seedingProgress);
  _statistics.SeedCount = seeds.Size();
  _statistics.SeedSeconds = stopwatch.Seconds();

  stopwatch.Restart();
  treeBuild.Wait();
  _statistics.TreeSeconds = stopwatch.Seconds();
  if (progress) progress(this, kTreeProgress);

  DistanceFieldProgress propagationProgress;
  if (progress) {
    propagationProgress = [&progress](SparseDistanceField* field, float value) {
      progress(field, kTreeProgress + kPropagationProgressShare * value);
    };
  }
  Propagate(seeds, tree.get(), propagationProgress);
  return true;
}

// ------------------------------------------------------------------------------------------------
// Propagation
// ------------------------------------------------------------------------------------------------

void SparseDistanceField::Propagate(VoxelKeySet& seeds, const MeshSpatialQuery* tree,
                                    const DistanceFieldProgress& progress) {
  Stopwatch stopwatch;
  _voxelDistances.Clear();
  PropagationContext context;
  context.tree = tree;
  context.progress = progress;
  context.halfDiagonal = GetHalfVoxelDiagonal();
  context.surfaceOffset = GetSurfaceOffset();
  context.bandLimit = GetBandLimit();
  context.planeSlack = 4.0f * context.surfaceOffset;

  context.wave.assign(seeds.begin(), seeds.end());
  seeds.Clear();
  if (!_clipPlanes.empty()) context.clipCandidates.reserve(static_cast<size_t>(_resolution[0]) * _resolution[1]);
  context.progressStep = context.wave.size() / 10;

  // Every slab holds at least one grid point: with more workers than points along X a slab width
  // of resolution / workers would be 0. The field does not depend on the worker count.
  context.workerCount = std::max(1u, std::min(ResolveWorkerCount(), _resolution[0]));
  context.slabWidth = std::max(1u, _resolution[0] / context.workerCount);
  for (uint32_t t = 0; t < context.workerCount; ++t) {
    context.threadData.push_back(std::make_unique<PropagationThreadData>());
  }
  _statistics.WorkerCount = context.workerCount;
  _statistics.WaveSizes.clear();

  while (!context.wave.empty()) {
    _statistics.WaveSizes.push_back(context.wave.size());
    for (auto& data : context.threadData) data->WorkList.reserve(context.wave.size() / context.workerCount);
    for (const VoxelKey key : context.wave) {
      const uint32_t slab = std::min(context.workerCount - 1, VoxelKeyX(key) / context.slabWidth);
      context.threadData[slab]->WorkList.push_back(key);
    }
    context.wave.clear();
    RunOnWorkers(context.workerCount, context.workerCount, [this, &context](size_t t) {
      ComputeVoxel(context, static_cast<uint32_t>(t));
      MergeThreadResult(context, static_cast<uint32_t>(t));
    });
  }

  _statistics.WaveSeconds = stopwatch.Seconds();
  // Each key was computed by exactly one worker, the owner of its slab, so no entry overwrites
  // another. A single worker's map is the result as it stands.
  uint64_t entryCount = 0;
  for (const auto& data : context.threadData) entryCount += data->Distances.Size();
  if (context.workerCount == 1) {
    _voxelDistances = std::move(context.threadData[0]->Distances);
  } else {
    MergeWorkerMaps(context);
  }
  context.clipQueued = context.QueuedTotal();
  context.threadData.clear();
  _statistics.WorkerEntryCount = entryCount;
  _statistics.PropagationSeconds = stopwatch.Seconds();

  stopwatch.Restart();
  _statistics.ClipCandidateCount = context.clipCandidates.size();
  ClipPass(context, context.clipCandidates);
  _statistics.ClipSeconds = stopwatch.Seconds();
  if (progress) progress(this, 1.0f);
}

// The workers' maps joined into the field's on every worker, in worker order: the same value for
// every key as a serial join; only the slot order may differ, which nothing reads.
void SparseDistanceField::MergeWorkerMaps(PropagationContext& context) {
  JoinTablesByParts(
      _voxelDistances, context.workerCount,
      [&context](size_t t) -> VoxelDistanceMap& { return context.threadData[t]->Distances; }, context.workerCount);
}

void SparseDistanceField::ComputeVoxel(PropagationContext& context, uint32_t threadIndex) {
  PropagationThreadData& data = *context.threadData[threadIndex];
  if (data.IsFinished) RaiseFatalError(0, "%s", "threadData[threadIndex].IsFinished == false");
  data.QueuedCount.fetch_add(data.WorkList.size(), std::memory_order_relaxed);

  const uint32_t slabBegin = threadIndex * context.slabWidth;
  const uint32_t slabEnd = threadIndex + 1 == context.workerCount ? _resolution[0] : slabBegin + context.slabWidth;
  const uint32_t last[3] = {_resolution[0] - 1, _resolution[1] - 1, _resolution[2] - 1};
  const float h = context.halfDiagonal;
  const float b = context.bandLimit;
  const float planeShift = 2.0f * context.surfaceOffset;
  const MeshSpatialQuery* tree = context.tree;
  // Batches of processed points; with a report step below the batch every point is published, so
  // small propagations still report after every point.
  const uint64_t batch = std::max<uint64_t>(1, std::min(kProgressBatch, context.progressStep));
  uint64_t pending = 0;
  // The work list is a stack, so consecutive points are mostly neighbours with the same nearest
  // face: the last one found starts each search.
  uint32_t nearestFace = 0xffffffffu;

  while (!data.WorkList.empty()) {
    const VoxelKey key = data.WorkList.back();
    data.WorkList.pop_back();
    const uint32_t x = VoxelKeyX(key), y = VoxelKeyY(key), z = VoxelKeyZ(key);
    if (x < slabBegin || x >= slabEnd) {
      data.OutgoingKeys.Insert(key);
      continue;
    }
    // Computed already by this worker; only points without a triangle in reach are tried again.
    if (const float* stored = data.Distances.Find(key); stored && std::fabs(*stored) != FLT_MAX) {
      if (++pending >= batch) {
        context.CountProcessed(this, pending, false, 0);
        pending = 0;
      }
      continue;
    }

    // The six neighbours, clamped to the grid: at the border a neighbour is the point itself.
    const VoxelKey neighbours[6] = {
        MakeVoxelKey(std::min(x + 1, last[0]), y, z), MakeVoxelKey(x == 0 ? 0 : x - 1, y, z),
        MakeVoxelKey(x, std::min(y + 1, last[1]), z), MakeVoxelKey(x, y == 0 ? 0 : y - 1, z),
        MakeVoxelKey(x, y, std::min(z + 1, last[2])), MakeVoxelKey(x, y, z == 0 ? 0 : z - 1)};
    const bool insideGrid[6] = {x < last[0], x > 0, y < last[1], y > 0, z < last[2], z > 0};
    float neighbourValues[6];
    float nearestNeighbour = h;
    for (int i = 0; i < 6; ++i) {
      const float* stored = data.Distances.Find(neighbours[i]);
      neighbourValues[i] = stored ? std::fabs(*stored) : FLT_MAX;
      nearestNeighbour = std::min(nearestNeighbour, neighbourValues[i]);
    }
    const MeshvaneVector3<float> p = GetGridPointPosition(x, y, z);

    // Mesh distance: the search starts just above the nearest known neighbour distance and widens
    // by h until a triangle is within reach, at most to the first radius at or beyond the band
    // limit. Whichever radius first reaches a triangle, the result is the nearest distance, so one
    // search at the last radius of that sequence finds the same value or the same miss.
    float d = FLT_MAX;
    if (IsGridPointKey(key) && tree) {
      float radius = nearestNeighbour + h;
      while (radius < b) radius += h;
      const double nearest = tree->NearestSquaredDistanceWithin(p, radius, &nearestFace);
      if (nearest != std::numeric_limits<double>::infinity()) d = static_cast<float>(std::sqrt(nearest));
    }

    // Clip planes: a point more than six offsets behind a plane is cut away; otherwise its value is
    // the smaller of the mesh distance and the distances to the planes shifted back by 2o.
    float meshDistance = d;
    float planeDistance = FLT_MAX;
    bool cut = false;
    for (const ClipPlane& plane : _clipPlanes) {
      const float s = plane.Normal.Dot(p) - (plane.Offset - planeShift);
      if (s < -context.planeSlack) {
        cut = true;
        d = meshDistance = FLT_MAX;
      }
      const float a = std::fabs(s);
      if (!cut && a < d) d = a;
      planeDistance = std::min(planeDistance, a);
    }
    data.Distances[key] = d;

    const bool inMeshBand = meshDistance < b;
    if (inMeshBand || (planeDistance < b && InsideBox(p, _meshMinimum, _meshMaximum))) {
      std::vector<VoxelKey>& target = inMeshBand ? data.WorkList : data.ClipCandidates;
      uint64_t pushed = 0;
      for (int i = 0; i < 6; ++i) {
        if (neighbourValues[i] == FLT_MAX && insideGrid[i]) {
          target.push_back(neighbours[i]);
          ++pushed;
        }
      }
      data.QueuedCount.fetch_add(pushed, std::memory_order_relaxed);
    }

    if (++pending >= batch) {
      context.CountProcessed(this, pending, true, context.progress ? context.QueuedTotal() : 0);
      pending = 0;
    }
  }
  if (pending) context.CountProcessed(this, pending, false, 0);
  data.IsFinished = true;
}

void SparseDistanceField::MergeThreadResult(PropagationContext& context, uint32_t threadIndex) {
  PropagationThreadData& data = *context.threadData[threadIndex];
  std::lock_guard<std::mutex> lock(context.mutex);
  if (!data.IsFinished) RaiseFatalError(0, "%s", "data.IsFinished");
  context.wave.insert(context.wave.end(), data.OutgoingKeys.begin(), data.OutgoingKeys.end());
  data.OutgoingKeys.Clear();
  context.clipCandidates.insert(context.clipCandidates.end(), data.ClipCandidates.begin(), data.ClipCandidates.end());
  data.ClipCandidates.clear();
  data.IsFinished = false;
}

void SparseDistanceField::ClipPass(PropagationContext& context, std::vector<VoxelKey>& candidates) {
  const float b = context.bandLimit;
  const float slack = context.planeSlack;
  const float planeShift = 2.0f * context.surfaceOffset;
  const uint32_t last[3] = {_resolution[0] - 1, _resolution[1] - 1, _resolution[2] - 1};
  uint64_t& queued = context.clipQueued;
  while (!candidates.empty()) {
    const VoxelKey key = candidates.back();
    candidates.pop_back();
    const float current = GetDistance(key);
    const uint32_t x = VoxelKeyX(key), y = VoxelKeyY(key), z = VoxelKeyZ(key);
    const MeshvaneVector3<float> p = GetGridPointPosition(x, y, z);

    // Points between the shifted plane and 4o behind it get 0; deeper points count their distance
    // from that slab; points more than 8o behind the shifted plane are cut away.
    float planeDistance = FLT_MAX;
    for (const ClipPlane& plane : _clipPlanes) {
      float s = plane.Normal.Dot(p) - (plane.Offset - planeShift);
      if (s < 0.0f) s = s > -slack ? 0.0f : s + slack;
      if (s < -slack) {
        planeDistance = FLT_MAX;
        break;
      }
      planeDistance = std::min(planeDistance, std::fabs(s));
    }
    if (planeDistance >= current) {
      context.CountProcessed(this, 1, false, 0);
      continue;
    }
    _voxelDistances[key] = planeDistance;
    ++_statistics.ClipPassStoreCount;
    if (planeDistance < b && InsideBox(p, _meshMinimum, _meshMaximum)) {
      if (x < last[0]) candidates.push_back(key + 1);
      if (x > 0) candidates.push_back(key - 1);
      if (y < last[1]) candidates.push_back(key + kVoxelKeyStepY);
      if (y > 0) candidates.push_back(key - kVoxelKeyStepY);
      if (z < last[2]) candidates.push_back(key + kVoxelKeyStepZ);
      if (z > 0) candidates.push_back(key - kVoxelKeyStepZ);
      queued += (x < last[0]) + (x > 0) + (y < last[1]) + (y > 0) + (z < last[2]) + (z > 0);
    }
    context.CountProcessed(this, 1, true, queued);
  }
}

void SparseDistanceField::ExtendAlongClipPlanes(std::vector<VoxelKey> candidates) {
  PropagationContext context;
  context.halfDiagonal = GetHalfVoxelDiagonal();
  context.surfaceOffset = GetSurfaceOffset();
  context.bandLimit = GetBandLimit();
  context.planeSlack = 4.0f * context.surfaceOffset;
  ClipPass(context, candidates);
}

}  // namespace Meshvane
