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

  Vec3f* moved = surface.VertexPositions.data();
  for (uint32_t v = 0; v < vertexCount; ++v) {
    if (!moves[v]) continue;
    const VertexProjection& record = projections[v];
    moved[v] = record.Target * record.Weight + moved[v] * (1.0f - record.Weight);
  }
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
