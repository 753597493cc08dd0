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
class ProjectionPlacement {
 public:
  ProjectionPlacement(MeshvaneMesh& surface, const std::vector<VertexProjection>& projections,
                      const std::vector<uint8_t>& moves)
      : _surface(surface), _projections(projections), _moves(moves), _start(surface.VertexPositions),
        _holdBacks(surface.GetVertexCount(), 0) {}

  void Run() {
    const uint32_t vertexCount = _surface.GetVertexCount();
    for (uint32_t v = 0; v < vertexCount; ++v) Place(v);
    std::vector<uint32_t> held;
    for (;;) {
      held.clear();
      CollectMeetingVertices(held);
      if (held.empty()) break;
      std::sort(held.begin(), held.end());
      held.erase(std::unique(held.begin(), held.end()), held.end());
      for (const uint32_t v : held) {
        ++_holdBacks[v];
        Place(v);
      }
    }
  }

 private:
  // The record's move, or the share of it the vertex's hold-backs leave.
  void Place(uint32_t v) {
    if (!_moves[v]) return;
    const VertexProjection& record = _projections[v];
    const int step = _holdBacks[v];
    const float weight = step == 0 ? record.Weight : record.Weight * kHeldBackShares[step];
    _surface.VertexPositions[v] = weight == 0.0f ? _start[v] : record.Target * weight + _start[v] * (1.0f - weight);
  }

  bool CanHoldBack(uint32_t v) const { return _moves[v] && _holdBacks[v] < kLastHoldBack; }

  // Of every two vertices within the meeting tolerance, the one of higher index that can still be
  // held back (else the other). The extraction's vertices lie apart, so vertices that have not
  // moved never meet each other.
  void CollectMeetingVertices(std::vector<uint32_t>& held) const {
    const uint32_t vertexCount = _surface.GetVertexCount();
    const Vec3f* p = _surface.VertexPositions.data();
    float largest = 0.0f;
    for (uint32_t v = 0; v < vertexCount; ++v) {
      largest = std::max({largest, std::fabs(p[v].x), std::fabs(p[v].y), std::fabs(p[v].z)});
    }
    const float tolerance = largest * kMeetingShareOfCoordinates;
    UninitializedVector<PositionSortRecord<float>> records;
    SortByMeanCoordinate<float>(nullptr, vertexCount, [p](uint32_t v) -> const Vec3f& { return p[v]; }, records);
    SweepSortedPositions(
        records, tolerance,
        [tolerance](const PositionSortRecord<float>& a, const PositionSortRecord<float>& b) {
          return WithinTolerance(a, b, tolerance);
        },
        [&](size_t i, size_t j) {
          const uint32_t u = std::min(records[i].index, records[j].index);
          const uint32_t w = std::max(records[i].index, records[j].index);
          if (CanHoldBack(w)) {
            held.push_back(w);
          } else if (CanHoldBack(u)) {
            held.push_back(u);
          }
        });
  }

  MeshvaneMesh& _surface;
  const std::vector<VertexProjection>& _projections;
  const std::vector<uint8_t>& _moves;
  const std::vector<Vec3f> _start;
  std::vector<int> _holdBacks;
};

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

  // Surface face normals, then each vertex's lowest-indexed face with an area.
  std::vector<Vec3f> faceNormals(faceCount);
  std::vector<uint8_t> hasNormal(faceCount, 0);
  const size_t faceChunks = (size_t(faceCount) + kFacesPerChunk - 1) / kFacesPerChunk;
  RunOnWorkers(workers, faceChunks, [&](size_t chunk) {
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(faceCount, (chunk + 1) * kFacesPerChunk));
    for (uint32_t f = static_cast<uint32_t>(chunk * kFacesPerChunk); f < end; ++f) {
      float area = 0.0f;
      hasNormal[f] = surface.GetFaceNormal(f, faceNormals[f], area, 0.0f) ? 1 : 0;
    }
  });
  std::vector<uint32_t> vertexFace(vertexCount, kNoFace);
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (!hasNormal[f]) continue;
    for (int k = 0; k < 3; ++k) {
      uint32_t& owner = vertexFace[corners[3 * size_t(f) + k]];
      if (owner == kNoFace) owner = f;
    }
  }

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
  const Vec3f* positions = surface.VertexPositions.data();
  const Vec3f* sourcePositions = source.VertexPositions.data();
  const uint32_t* sourceCorners = source.WedgeIndices.data();

  const size_t vertexChunks = (size_t(vertexCount) + kVerticesPerChunk - 1) / kVerticesPerChunk;
  const uint64_t reportStep = std::max<uint64_t>(1, vertexCount / 10);
  std::atomic<uint64_t> processed{0};
  std::mutex reportMutex;
  float reported = -1.0f;
  RunOnWorkers(workers, vertexChunks, [&](size_t chunk) {
    const uint32_t begin = static_cast<uint32_t>(chunk * kVerticesPerChunk);
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(vertexCount, begin + kVerticesPerChunk));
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
      if (best < kOnSourceSquaredDistance) continue;

      const uint32_t* s = sourceCorners + 3 * size_t(nearest);
      const Vec3d s0(sourcePositions[s[0]].x, sourcePositions[s[0]].y, sourcePositions[s[0]].z);
      const Vec3d s1(sourcePositions[s[1]].x, sourcePositions[s[1]].y, sourcePositions[s[1]].z);
      const Vec3d s2(sourcePositions[s[2]].x, sourcePositions[s[2]].y, sourcePositions[s[2]].z);
      double w0, w1, w2;
      ClosestPointOnTriangle(p, s0, s1, s2, w0, w1, w2);
      const Vec3d point = s0 * w0 + s1 * w1 + s2 * w2;
      Vec3f target(static_cast<float>(point.x), static_cast<float>(point.y), static_cast<float>(point.z));
      for (const ClipPlane& plane : planes) {
        const float behind = plane.Normal.Dot(target) - plane.Offset;
        if (behind < 0.0f) target = target - plane.Normal * behind;
      }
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

  ProjectionPlacement(surface, projections, moves).Run();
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
