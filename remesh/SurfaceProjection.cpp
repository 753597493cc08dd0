// Pulling the extracted surface back onto its source.
//
// A vertex's target is the nearest source point within the search radius, whichever surface face
// the vertex is looked at from; only how far it moves depends on a face (its normal against the
// source face's). So each vertex is searched once, and its weight comes from its lowest-indexed
// surface face with an area: the outcome of searching once per face corner and keeping the first
// record among equally near ones, with that tie decided by face index instead of by which worker
// finishes first. The growing sphere search (a sixth of the radius, then sixths more until a face
// is found) finds the nearest face within the last radius of that sequence, so one nearest-face
// query at that radius finds the same face, with equally near faces decided as the sphere walk
// meets them.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/Parallel.h"
#include "core/PositionSweep.h"
#include "core/UninitializedVector.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"
#include "remesh/SurfaceConstruction.h"

namespace Meshvane {

namespace {

using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

// A vertex this close to the source (squared) stays where it is. In the remeshing's field units
// (1000 times a working frame of radius 100) that is about 3e-8 of the input's radius.
constexpr double kOnSourceSquaredDistance = 1e-5;
// A vertex pulled towards a source face turned against its surface face moves 1 + 0.25 x dot of
// the way (three quarters for an opposite face or one without area).
constexpr float kBackFacingWeightSlope = 0.25f;
constexpr uint32_t kNoFace = 0xffffffffu;
constexpr size_t kVerticesPerChunk = 4096;
constexpr size_t kFacesPerChunk = 1 << 15;
// The shares of its way a vertex held back moves, one step further back each time it still meets
// another: enough to part it from where the other stands, and no more, so that it stays near the
// source; at the end it stays where it was.
constexpr float kHeldBackShares[] = {1.0f, 1.0f - 0x1p-4f, 1.0f - 0x1p-3f, 1.0f - 0x1p-2f, 0.5f, 0.0f};
constexpr int kLastHoldBack = int(sizeof(kHeldBackShares) / sizeof(kHeldBackShares[0])) - 1;
// Vertices this close on every axis, in units of the largest coordinate, count as at one position:
// four float steps, which the later scaling of the surface (to working units, and to the host's)
// could round away.
constexpr float kMeetingShareOfCoordinates = 0x1p-21f;

// The surface's positions as the projection leaves them: every vertex moves its record's way,
// unless that puts it (within a few float steps) where another vertex stands. Around a convex
// edge or corner of the source, and along the border of an open sheet, whole strips and caps of
// the offset surface have their nearest source point on one line or point, and the weld after the
// projection would join their vertices without regard to how their faces meet. Of vertices that
// meet, all but the lowest index move a little less of their way (15/16, then 7/8, 3/4, 1/2, or
// not at all) until none meet: the surface keeps the topology the extraction gave it, and faces
// that flatten onto a line keep distinct corners for the decimation to collapse.
//
// Vertices come near each other where their targets can: on a source edge or corner, on a clip
// plane, or where a vertex already lay on the source (the meetable ones, a few per cent of a
// smooth surface, sorted and swept together), and at the two ends of an edge (every face edge,
// looked at in parallel). Anywhere else vertices meet only exactly, on the same target (the two
// sides of a sheet modelled with overlapping faces turned against each other reach the same
// points of it): the search for coincident vertices runs over all of them.
class ProjectionPlacement {
 public:
  // The surface holds the full moves already; start holds every vertex's position before them.
  // meetable lists the meetable vertices in ascending order; largest is the largest magnitude of a
  // coordinate of the surface.
  ProjectionPlacement(MeshvaneMesh& surface, const std::vector<VertexProjection>& projections,
                      const std::vector<uint8_t>& moves, const UninitializedVector<Vec3f>& start,
                      const std::vector<uint32_t>& meetable, float largest, uint32_t workers)
      : _surface(surface), _projections(projections), _moves(moves), _start(start), _meetable(meetable),
        _workers(workers), _tolerance(largest * kMeetingShareOfCoordinates) {}

  void Run() {
    const uint32_t vertexCount = _surface.GetVertexCount();
    const Vec3f* p = _surface.VertexPositions.data();
    SortByMeanCoordinate<float>(_meetable.data(), static_cast<uint32_t>(_meetable.size()),
                                [p](uint32_t v) -> const Vec3f& { return p[v]; }, _sorted);
    std::vector<uint32_t> held;
    SweepSortedPositions(
        _sorted, _tolerance, [this](const Record& a, const Record& b) { return WithinTolerance(a, b, _tolerance); },
        [&](size_t i, size_t j) { Meet(_sorted[i].index, _sorted[j].index, held); });
    CollectMeetingEdgeEnds(held);
    CollectEqualPositions(held);
    if (held.empty()) return;
    _holdBacks.assign(vertexCount, 0);
    std::vector<uint8_t> changed(vertexCount, 0);
    std::vector<uint32_t> changedList;
    while (!held.empty()) {
      std::sort(held.begin(), held.end());
      held.erase(std::unique(held.begin(), held.end()), held.end());
      for (const uint32_t v : held) {
        ++_holdBacks[v];
        Place(v);
        if (!changed[v]) changedList.push_back(v);
        changed[v] = 1;
      }
      held.clear();
      CollectMeetingsOfChanged(changed, changedList, held);
      CollectMeetingEdgeEnds(held);
    }
  }

 private:
  using Record = PositionSortRecord<float>;

  // The share of the record's move the vertex's hold-backs leave.
  void Place(uint32_t v) {
    const VertexProjection& record = _projections[v];
    const float weight = record.Weight * kHeldBackShares[_holdBacks[v]];
    _surface.VertexPositions[v] = weight == 0.0f ? _start[v] : record.Target * weight + _start[v] * (1.0f - weight);
  }

  bool CanHoldBack(uint32_t v) const {
    return _moves[v] && (_holdBacks.empty() || _holdBacks[v] < kLastHoldBack);
  }

  // Of two vertices that meet, the one of higher index that can still be held back (else the
  // other). The extraction's vertices lie apart, so two that have not moved never meet.
  void Meet(uint32_t a, uint32_t b, std::vector<uint32_t>& held) const {
    const uint32_t u = std::min(a, b), w = std::max(a, b);
    if (CanHoldBack(w)) {
      held.push_back(w);
    } else if (CanHoldBack(u)) {
      held.push_back(u);
    }
  }

  // The ends of every face edge that meet.
  void CollectMeetingEdgeEnds(std::vector<uint32_t>& held) const {
    const uint32_t faceCount = _surface.GetFaceCount();
    const uint32_t* corners = _surface.WedgeIndices.data();
    const Vec3f* p = _surface.VertexPositions.data();
    const float t = _tolerance;
    const auto near = [p, t](uint32_t a, uint32_t b) {
      return std::fabs(p[a].x - p[b].x) <= t && std::fabs(p[a].y - p[b].y) <= t && std::fabs(p[a].z - p[b].z) <= t;
    };
    const size_t chunks = (size_t(faceCount) + kFacesPerChunk - 1) / kFacesPerChunk;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> found(chunks);
    RunOnWorkers(_workers, chunks, [&](size_t chunk) {
      const size_t end = std::min<size_t>(faceCount, (chunk + 1) * kFacesPerChunk);
      for (size_t f = chunk * kFacesPerChunk; f < end; ++f) {
        const uint32_t* c = corners + 3 * f;
        for (int k = 0; k < 3; ++k) {
          if (c[k] != c[(k + 1) % 3] && near(c[k], c[(k + 1) % 3])) found[chunk].emplace_back(c[k], c[(k + 1) % 3]);
        }
      }
    });
    for (const auto& part : found) {
      for (const auto& [a, b] : part) Meet(a, b, held);
    }
  }

  // Every vertex at exactly the position of a lower-indexed one.
  void CollectEqualPositions(std::vector<uint32_t>& held) const {
    std::vector<uint32_t> lowest;
    if (!FindCoincidentVertices(_surface.VertexPositions.data(), _surface.GetVertexCount(), _workers, lowest)) return;
    for (uint32_t v = 0; v < lowest.size(); ++v) {
      if (lowest[v] != kVertexRemapInvalid) Meet(lowest[v], v, held);
    }
  }

  // The meetings of the vertices held back so far: with the meetable ones, whose positions the
  // sorted records still hold, and among themselves. A vertex held back lies between its start and
  // its target, off the source, where no vertex of a full move lies.
  void CollectMeetingsOfChanged(const std::vector<uint8_t>& changed, const std::vector<uint32_t>& changedList,
                                std::vector<uint32_t>& held) const {
    const Vec3f* p = _surface.VertexPositions.data();
    for (const uint32_t v : changedList) {
      const Record r{v, position_sweep::MeanCoordinate<float>(p[v].x, p[v].y, p[v].z), p[v].x, p[v].y, p[v].z};
      auto it = std::lower_bound(_sorted.begin(), _sorted.end(), r.mean - _tolerance,
                                 [](const Record& a, float mean) { return a.mean < mean; });
      for (; it != _sorted.end() && it->mean - r.mean <= _tolerance; ++it) {
        if (!changed[it->index] && WithinTolerance(*it, r, _tolerance)) Meet(v, it->index, held);
      }
    }
    UninitializedVector<Record> records;
    std::vector<uint32_t> sortedChanged(changedList);
    std::sort(sortedChanged.begin(), sortedChanged.end());
    SortByMeanCoordinate<float>(sortedChanged.data(), static_cast<uint32_t>(sortedChanged.size()),
                                [p](uint32_t v) -> const Vec3f& { return p[v]; }, records);
    SweepSortedPositions(
        records, _tolerance, [this](const Record& a, const Record& b) { return WithinTolerance(a, b, _tolerance); },
        [&](size_t i, size_t j) { Meet(records[i].index, records[j].index, held); });
  }

  MeshvaneMesh& _surface;
  const std::vector<VertexProjection>& _projections;
  const std::vector<uint8_t>& _moves;
  const UninitializedVector<Vec3f>& _start;
  const std::vector<uint32_t>& _meetable;
  const uint32_t _workers;
  const float _tolerance;
  std::vector<int> _holdBacks;          // per vertex, once one is held back
  UninitializedVector<Record> _sorted;  // the meetable vertices as the full moves placed them
};

// The surface's face normals, and each vertex's lowest-indexed face with an area (kNoFace for a
// vertex without one).
void FindVertexFaces(const MeshvaneMesh& surface, uint32_t workers, std::vector<Vec3f>& faceNormals,
                     std::vector<uint32_t>& vertexFace) {
  const uint32_t faceCount = surface.GetFaceCount();
  const uint32_t* corners = surface.WedgeIndices.data();
  faceNormals.resize(faceCount);
  std::vector<uint8_t> hasNormal(faceCount, 0);
  const size_t faceChunks = (size_t(faceCount) + kFacesPerChunk - 1) / kFacesPerChunk;
  RunOnWorkers(workers, faceChunks, [&](size_t chunk) {
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(faceCount, (chunk + 1) * kFacesPerChunk));
    for (uint32_t f = static_cast<uint32_t>(chunk * kFacesPerChunk); f < end; ++f) {
      float area = 0.0f;
      hasNormal[f] = surface.GetFaceNormal(f, faceNormals[f], area, 0.0f) ? 1 : 0;
    }
  });
  vertexFace.assign(surface.GetVertexCount(), kNoFace);
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (!hasNormal[f]) continue;
    for (int k = 0; k < 3; ++k) {
      uint32_t& owner = vertexFace[corners[3 * size_t(f) + k]];
      if (owner == kNoFace) owner = f;
    }
  }
}

}  // namespace

bool ProjectSurfaceVertices(SparseDistanceField* field, IMeshvaneMesh* surfaceMesh, const MeshSpatialQuery& sourceTree,
                            double radius, bool markBackFacingFaces, const DistanceFieldProgress& progress,
                            std::vector<VertexProjection>* records) {
  MeshvaneMesh& surface = *MeshvaneMesh::Cast(surfaceMesh);
  const MeshvaneMesh& source = *MeshvaneMesh::Cast(sourceTree.GetMesh());
  const uint32_t vertexCount = surface.GetVertexCount();
  const uint32_t faceCount = surface.GetFaceCount();
  const uint32_t workers = field->ResolveWorkerCount();
  const uint32_t* corners = surface.WedgeIndices.data();

  std::vector<Vec3f> faceNormals;
  std::vector<uint32_t> vertexFace;
  FindVertexFaces(surface, workers, faceNormals, vertexFace);

  // The last radius of the search sequence: a sixth, then sixths more while below the radius.
  double searchRadius = -1.0;
  if (radius > 0.0) {
    const double step = radius / 6.0;
    searchRadius = step;
    while (searchRadius < radius) searchRadius += step;
  }
  std::vector<uint32_t> walkRanks;
  sourceTree.GetWalkRanks(walkRanks);

  std::vector<VertexProjection> projections(vertexCount);
  std::vector<uint8_t> moves(vertexCount, 0);
  const std::vector<ClipPlane>& planes = field->_clipPlanes;
  // Each vertex's search reads only its own position, so it moves as soon as its record is made;
  // where it stood is kept for the vertices that are held back.
  Vec3f* positions = surface.VertexPositions.data();
  UninitializedVector<Vec3f> start(vertexCount);
  const Vec3f* sourcePositions = source.VertexPositions.data();
  const uint32_t* sourceCorners = source.WedgeIndices.data();

  const size_t vertexChunks = (size_t(vertexCount) + kVerticesPerChunk - 1) / kVerticesPerChunk;
  const uint64_t reportStep = std::max<uint64_t>(1, vertexCount / 10);
  std::atomic<uint64_t> processed{0};
  std::mutex reportMutex;
  float reported = -1.0f;
  std::vector<std::vector<uint32_t>> chunkMeetable(vertexChunks);
  std::vector<float> chunkLargest(vertexChunks, 0.0f);
  RunOnWorkers(workers, vertexChunks, [&](size_t chunk) {
    const uint32_t begin = static_cast<uint32_t>(chunk * kVerticesPerChunk);
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(vertexCount, begin + kVerticesPerChunk));
    float largest = 0.0f;
    for (uint32_t v = begin; v < end; ++v) {
      start[v] = positions[v];
      largest = std::max({largest, std::fabs(positions[v].x), std::fabs(positions[v].y), std::fabs(positions[v].z)});
    }
    chunkLargest[chunk] = largest;
    std::vector<uint32_t>& meetable = chunkMeetable[chunk];
    // The previous vertex's face starts each search (vertices of one chunk lie close together);
    // with the walk ranks it narrows the walk without changing the face found.
    uint32_t hint = kNoFace;
    for (uint32_t v = begin; v < end && searchRadius > 0.0; ++v) {
      const uint32_t face = vertexFace[v];
      if (face == kNoFace) continue;
      const Vec3d p(positions[v].x, positions[v].y, positions[v].z);
      uint32_t nearest = hint;
      const double best = sourceTree.NearestSquaredDistanceWithin(p, searchRadius, &nearest, walkRanks.data());
      if (!(best <= searchRadius * searchRadius)) continue;
      hint = nearest;
      if (best < kOnSourceSquaredDistance) {
        meetable.push_back(v);
        continue;
      }

      const uint32_t* s = sourceCorners + 3 * size_t(nearest);
      const Vec3d s0(sourcePositions[s[0]].x, sourcePositions[s[0]].y, sourcePositions[s[0]].z);
      const Vec3d s1(sourcePositions[s[1]].x, sourcePositions[s[1]].y, sourcePositions[s[1]].z);
      const Vec3d s2(sourcePositions[s[2]].x, sourcePositions[s[2]].y, sourcePositions[s[2]].z);
      double w0, w1, w2;
      ClosestPointOnTriangle(p, s0, s1, s2, w0, w1, w2);
      const Vec3d point = s0 * w0 + s1 * w1 + s2 * w2;
      Vec3f target(static_cast<float>(point.x), static_cast<float>(point.y), static_cast<float>(point.z));
      // Targets on a source edge or corner, or moved onto a clip plane, are where vertices can
      // meet; a point inside a source face is the target of no other nearby vertex.
      bool shared = w0 == 0.0 || w1 == 0.0 || w2 == 0.0;
      for (const ClipPlane& plane : planes) {
        const float behind = plane.Normal.Dot(target) - plane.Offset;
        if (behind < 0.0f) {
          target = target - plane.Normal * behind;
          shared = true;
        }
      }
      if (shared) meetable.push_back(v);
      Vec3f sourceNormal;
      float area = 0.0f;
      const float dot = source.GetFaceNormal(nearest, sourceNormal, area, 0.0f) ? sourceNormal.Dot(faceNormals[face])
                                                                                 : -1.0f;
      VertexProjection& record = projections[v];
      record.SquaredDistance = best;
      record.Weight = dot < 0.0f ? 1.0f + kBackFacingWeightSlope * dot : 1.0f;
      record.Target = target;
      record.SourceFace = static_cast<int32_t>(nearest);
      moves[v] = 1;
      positions[v] = record.Target * record.Weight + start[v] * (1.0f - record.Weight);
    }
    const uint64_t before = processed.fetch_add(end - begin);
    if (progress && (before + (end - begin)) / reportStep != before / reportStep) {
      std::lock_guard<std::mutex> lock(reportMutex);
      const float value = static_cast<float>(processed.load()) / static_cast<float>(vertexCount);
      if (value > reported) {
        reported = value;
        progress(field, value);
      }
    }
  });

  std::vector<uint32_t> meetable;
  for (const auto& list : chunkMeetable) meetable.insert(meetable.end(), list.begin(), list.end());
  const float largest = chunkLargest.empty() ? 0.0f : *std::max_element(chunkLargest.begin(), chunkLargest.end());
  ProjectionPlacement(surface, projections, moves, start, meetable, largest, workers).Run();
  if (markBackFacingFaces) {
    surface.FaceMaterialIndices.resize(faceCount, 0);
    for (uint32_t f = 0; f < faceCount; ++f) {
      bool marked = true;
      for (int k = 0; k < 3 && marked; ++k) {
        const uint32_t v = corners[3 * size_t(f) + k];
        marked = moves[v] && projections[v].Weight < 1.0f;
      }
      if (marked) surface.FaceMaterialIndices[f] = 1;
    }
  }
  if (records) {
    *records = std::move(projections);
    for (uint32_t v = 0; v < vertexCount; ++v) {
      if (!moves[v]) (*records)[v] = VertexProjection();
    }
  }
  if (progress) progress(field, 1.0f);
  return true;
}

}  // namespace Meshvane
