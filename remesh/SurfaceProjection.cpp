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
#include <cstring>
#include <mutex>
#include <vector>

#include "core/Hash.h"
#include "core/Parallel.h"
#include "core/RadixSort.h"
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
// A projected face must keep at least this share of its area along its former normal; below it the
// face has folded over or collapsed onto a line or point (as a cap around a convex corner of the
// source, or the tube around an open border, does when all its vertices reach the same point or
// edge), and one of its vertices moves less.
constexpr double kKeptAreaShare = 0x1p-10;
// A vertex held back moves half of its way, then a quarter and an eighth, then stays.
constexpr int kMoveHalvings = 3;

// The surface's positions as the projection leaves them: every vertex moves its record's way
// unless that breaks a face (folds it over or collapses it) or puts two vertices at one position.
// Then, for each face broken, the corner of highest index that moves is held back to half its way
// (a quarter, an eighth, then none), and the faces around it are looked at again, until no face
// is broken. One corner per face, so that a collapsing cap keeps as many vertices on the source as
// its faces allow; the unprojected surface is sound (the extraction gives faces with an area and
// distinct vertices), so this ends, and the topology of the surface is kept as it is.
class ProjectionPlacement {
 public:
  ProjectionPlacement(MeshvaneMesh& surface, const std::vector<VertexProjection>& projections,
                      const std::vector<uint8_t>& moves, uint32_t workers)
      : _surface(surface),
        _projections(projections),
        _moves(moves),
        _workers(workers),
        _start(surface.VertexPositions),
        _halvings(surface.GetVertexCount(), 0) {}

  void Run() {
    const uint32_t vertexCount = _surface.GetVertexCount();
    for (uint32_t v = 0; v < vertexCount; ++v) Place(v);
    std::vector<uint32_t> held;
    CollectBrokenFaces(nullptr, held);
    CollectMeetingVertices(held);
    std::vector<uint32_t> faces;
    while (!held.empty()) {
      std::sort(held.begin(), held.end());
      held.erase(std::unique(held.begin(), held.end()), held.end());
      for (const uint32_t v : held) {
        ++_halvings[v];
        Place(v);
      }
      // Only the faces around the vertices just held back can have changed.
      FacesAround(held, faces);
      held.clear();
      CollectBrokenFaces(&faces, held);
      // Held-back vertices lie between their start and target, where no other vertex lies; but
      // should one meet another, it is held back further too.
      if (held.empty()) CollectMeetingVertices(held);
    }
  }

 private:
  // The record's move, or the share of it the vertex's halvings leave (none after the last).
  void Place(uint32_t v) {
    if (!_moves[v]) return;
    const VertexProjection& record = _projections[v];
    float weight = record.Weight;
    if (_halvings[v] > kMoveHalvings) {
      weight = 0.0f;
    } else if (_halvings[v] > 0) {
      weight = std::ldexp(weight, -_halvings[v]);
    }
    _surface.VertexPositions[v] = weight == 0.0f ? _start[v] : record.Target * weight + _start[v] * (1.0f - weight);
  }

  bool CanHoldBack(uint32_t v) const { return _moves[v] && _halvings[v] <= kMoveHalvings; }

  // For every face (of the list, or of the surface) that keeps less than kKeptAreaShare of its
  // area along its former normal: its corner of highest index that can still be held back.
  void CollectBrokenFaces(const std::vector<uint32_t>* list, std::vector<uint32_t>& held) const {
    const size_t count = list ? list->size() : _surface.GetFaceCount();
    const uint32_t* corners = _surface.WedgeIndices.data();
    const Vec3f* now = _surface.VertexPositions.data();
    const Vec3f* before = _start.data();
    const size_t chunks = (count + kFacesPerChunk - 1) / kFacesPerChunk;
    std::vector<std::vector<uint32_t>> found(chunks);
    const auto cross = [](const Vec3f* p, const uint32_t* c) {
      const Vec3d a(p[c[0]].x, p[c[0]].y, p[c[0]].z), b(p[c[1]].x, p[c[1]].y, p[c[1]].z),
          d(p[c[2]].x, p[c[2]].y, p[c[2]].z);
      return (b - a).Cross(d - a);
    };
    RunOnWorkers(_workers, chunks, [&](size_t chunk) {
      const size_t end = std::min(count, (chunk + 1) * kFacesPerChunk);
      for (size_t i = chunk * kFacesPerChunk; i < end; ++i) {
        const uint32_t* c = corners + 3 * size_t(list ? (*list)[i] : i);
        uint32_t chosen = kNoFace;
        for (int k = 0; k < 3; ++k) {
          if (CanHoldBack(c[k]) && (chosen == kNoFace || c[k] > chosen)) chosen = c[k];
        }
        if (chosen == kNoFace) continue;
        const Vec3d old = cross(before, c);
        const double oldLength = old.Length();
        if (!(oldLength > 0.0)) continue;  // no area to keep
        if (cross(now, c).Dot(old) >= kKeptAreaShare * oldLength * oldLength) continue;
        found[chunk].push_back(chosen);
      }
    });
    for (const auto& part : found) held.insert(held.end(), part.begin(), part.end());
  }

  // Of every two vertices at one position, the one of higher index that can still be held back.
  void CollectMeetingVertices(std::vector<uint32_t>& held) const {
    const uint32_t vertexCount = _surface.GetVertexCount();
    const Vec3f* p = _surface.VertexPositions.data();
    // (32 bits of the position's hash, vertex): equal positions sort next to each other, each group
    // in ascending vertex order.
    UninitializedVector<uint64_t> keys(vertexCount);
    const auto bits = [](float x) {
      const float zeroed = x + 0.0f;  // -0 and +0 are one position
      uint32_t b;
      std::memcpy(&b, &zeroed, sizeof b);
      return uint64_t(b);
    };
    const size_t chunks = (size_t(vertexCount) + kVerticesPerChunk - 1) / kVerticesPerChunk;
    RunOnWorkers(_workers, chunks, [&](size_t chunk) {
      const size_t end = std::min<size_t>(vertexCount, (chunk + 1) * kVerticesPerChunk);
      for (size_t v = chunk * kVerticesPerChunk; v < end; ++v) {
        const uint64_t hash = MixUInt64(((bits(p[v].x) << 32) | bits(p[v].y)) ^ MixUInt64(bits(p[v].z)));
        keys[v] = (hash & 0xffffffff00000000ull) | v;
      }
    });
    StableSortByUpperHalf(keys);
    for (size_t i = 0; i < keys.size();) {
      size_t j = i + 1;
      while (j < keys.size() && (keys[j] >> 32) == (keys[i] >> 32)) ++j;
      for (size_t b = i + 1; b < j; ++b) {
        const uint32_t w = uint32_t(keys[b]);
        for (size_t a = i; a < b; ++a) {
          const uint32_t u = uint32_t(keys[a]);
          if (!(p[u] == p[w])) continue;
          if (CanHoldBack(w)) {
            held.push_back(w);
          } else if (CanHoldBack(u)) {
            held.push_back(u);
          }
          break;
        }
      }
      i = j;
    }
  }

  // Every face with a corner in the sorted list, ascending.
  void FacesAround(const std::vector<uint32_t>& vertices, std::vector<uint32_t>& faces) {
    if (_vertexFaceStart.empty()) {
      // Built once, the first time a vertex is held back.
      const uint32_t vertexCount = _surface.GetVertexCount();
      const size_t cornerCount = 3 * size_t(_surface.GetFaceCount());
      const uint32_t* corners = _surface.WedgeIndices.data();
      _vertexFaceStart.assign(vertexCount + 1, 0);
      for (size_t k = 0; k < cornerCount; ++k) ++_vertexFaceStart[corners[k] + 1];
      for (uint32_t v = 0; v < vertexCount; ++v) _vertexFaceStart[v + 1] += _vertexFaceStart[v];
      _vertexFaces.resize(cornerCount);
      std::vector<uint32_t> next(_vertexFaceStart.begin(), _vertexFaceStart.end() - 1);
      for (size_t k = 0; k < cornerCount; ++k) _vertexFaces[next[corners[k]]++] = static_cast<uint32_t>(k / 3);
    }
    faces.clear();
    for (const uint32_t v : vertices) {
      faces.insert(faces.end(), _vertexFaces.begin() + _vertexFaceStart[v], _vertexFaces.begin() + _vertexFaceStart[v + 1]);
    }
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  }

  MeshvaneMesh& _surface;
  const std::vector<VertexProjection>& _projections;
  const std::vector<uint8_t>& _moves;
  const uint32_t _workers;
  const std::vector<Vec3f> _start;
  std::vector<int> _halvings;
  std::vector<uint32_t> _vertexFaceStart;
  std::vector<uint32_t> _vertexFaces;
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

  ProjectionPlacement(surface, projections, moves, workers).Run();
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
