// Face normals and areas, smoothed wedge normals under smoothing groups and a hard angle, and the
// repair of corner normals that are missing or point away from their face.
//
// Smoothing runs in two passes. The first gives every wedge the weighted mean of the face normals
// at its vertex that are compatible with its own face; the second joins wedges of a vertex whose
// results ended up within the hard angle of each other, so a vertex never shows two almost equal
// normals that a later weld or vertex-buffer build would split on.
#include <vector>

#include "core/AngleCompare.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/SmoothingGroups.h"
#include "core/Utilities.h"
#include "mesh/CornerAngle.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/VertexAdjacencyTables.h"

namespace Meshvane {
namespace {

using Vec3 = MeshvaneVector3<float>;

// A face too small to trust its own normal is never healed: below this area with the mesh scaled
// to a bounding radius of 200, the frame the decimator builds in. Measured against the mesh, the
// same faces heal whatever its units; a fixed area in the host's units would heal every face of a
// mesh in kilometres and none of one in metres.
constexpr double kMinimumHealedFaceArea = 0.0025;
constexpr double kHealReferenceRadius = 200.0;
// The last resort of a wedge whose face and vertex have no normal to give: any unit vector serves.
const Vec3 kNoAreaNormal(0.0f, 0.0f, 1.0f);

// A wedge of a face without area (collinear or coincident corners) has no normal of its own to
// smooth with or to hold neighbours to the hard angle, and with weighting its own share is 0, so
// the smoothing can leave it at (0, 0, 0), a normal with no direction. It takes the surface it
// sits in instead: the weighted normals of the faces with area at its vertex in its smoothing
// groups, else of every face with area there, else the default normal its face was given.
template <class GroupOf, class WeightOf>
Vec3 NormalFromSurroundings(const OffsetTable& vertexWedges, uint32_t vertex, uint32_t wedge,
                            const std::vector<Vec3>& faceNormals, const std::vector<float>& faceAreas,
                            const GroupOf& groupOf, const WeightOf& weightOf) {
  const uint32_t begin = vertexWedges.Begin(vertex), end = vertexWedges.End(vertex);
  for (const bool sameGroups : {true, false}) {
    Vec3 sum(0.0f, 0.0f, 0.0f);
    for (uint32_t k = begin; k < end; ++k) {
      const uint32_t h = vertexWedges.Values[k];
      if (!(faceAreas[h / 3] > 0.0f)) continue;
      if (sameGroups && !AreSmoothingGroupsCompatible(groupOf(wedge), groupOf(h))) continue;
      sum += faceNormals[h / 3] * weightOf(h);
    }
    if (sum.Normalize() > 0.0f) return sum;
  }
  Vec3 own = faceNormals[wedge / 3];
  return own.Normalize() > 0.0f ? own : kNoAreaNormal;
}

}  // namespace

bool MeshvaneMesh::CalculateFaceNormals(std::vector<Vec3>& faceNormals, std::vector<float>& faceAreas,
                                        const Vec3& defaultNormal) const {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  const uint32_t faceCount = GetFaceCount();
  faceNormals.resize(faceCount);
  faceAreas.resize(faceCount);
  Vec3* normals = faceNormals.data();
  float* areas = faceAreas.data();
  ParallelFor(0, faceCount, 1, [&](size_t f) {
    if (!GetFaceNormal(uint32_t(f), normals[f], areas[f], 0.0f)) {
      normals[f] = defaultNormal;
      areas[f] = 0.0f;
    }
  });
  return true;
}

bool MeshvaneMesh::CalculateWedgeNormalsInto(float hardAngle, const std::vector<Vec3>& faceNormals,
                                             const std::vector<float>& faceAreas, const IndexSet* vertexSubset,
                                             std::vector<Vec3>& outWedgeNormals, bool weightByCornerAngle,
                                             bool weightByFaceArea) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  const uint32_t faceCount = GetFaceCount();
  if (faceNormals.size() != faceCount || faceAreas.size() != faceCount) return false;

  const bool useGroups = FaceSmoothingGroups.size() >= faceCount;
  auto groupOf = [&](uint32_t wedge) { return useGroups ? FaceSmoothingGroups[wedge / 3] : 0u; };
  auto weightOf = [&](uint32_t wedge) {
    return (weightByFaceArea ? faceAreas[wedge / 3] : 1.0f) *
           (weightByCornerAngle ? CalculateWedgeCornerAngle(*this, wedge) : 1.0f);
  };
  auto processes = [&](uint32_t vertex) { return vertexSubset == nullptr || vertexSubset->Contains(vertex); };

  outWedgeNormals.resize(GetWedgeCount(), Vec3(0.0f, 0.0f, 0.0f));
  const OffsetTable vertexWedges = BuildVertexWedgeTable(*this);
  const uint32_t vertexCount = GetVertexCount();
  Vec3* out = outWedgeNormals.data();

  ParallelFor(0, vertexCount, 1, [&](size_t vertex) {
    if (!processes(uint32_t(vertex))) return;
    const uint32_t begin = vertexWedges.Begin(uint32_t(vertex)), end = vertexWedges.End(uint32_t(vertex));
    for (uint32_t i = begin; i < end; ++i) {
      const uint32_t w = vertexWedges.Values[i];
      const uint32_t face = w / 3;
      Vec3 sum = faceNormals[face] * weightOf(w);
      for (uint32_t k = begin; k < end; ++k) {
        const uint32_t h = vertexWedges.Values[k];
        if (h == w) continue;
        const uint32_t other = h / 3;
        if (faceAreas[other] == 0.0f) continue;
        if (!AreSmoothingGroupsCompatible(groupOf(w), groupOf(h))) continue;
        if (!AreNormalsWithinAngle(faceNormals[face], faceNormals[other], hardAngle)) continue;
        sum += faceNormals[other] * weightOf(h);
      }
      // Only a sum of length 0; a NaN one (a corner not finite) stays what it is.
      if (sum.Normalize() == 0.0f) {
        sum = NormalFromSurroundings(vertexWedges, uint32_t(vertex), w, faceNormals, faceAreas, groupOf, weightOf);
      }
      out[w] = sum;
    }
  });

  // Pass 2 in fixed consecutive pieces: each vertex writes only its own wedges, and a wedge reads
  // results its own vertex's earlier wedges just wrote.
  const uint32_t jobCount = GetHardwareThreadCount();
  const uint32_t pieceSize = vertexCount / jobCount;
  ParallelTaskGroup jobs;
  for (uint32_t job = 0; job < jobCount; ++job) {
    const uint32_t first = job * pieceSize;
    const uint32_t last = job + 1 == jobCount ? vertexCount : first + pieceSize;
    jobs.Run([&, first, last] {
      std::vector<uint32_t> members;
      members.reserve(64);
      for (uint32_t vertex = first; vertex < last; ++vertex) {
        if (!processes(vertex)) continue;
        const uint32_t begin = vertexWedges.Begin(vertex), end = vertexWedges.End(vertex);
        for (uint32_t i = begin; i < end; ++i) {
          const uint32_t f = vertexWedges.Values[i];
          members.clear();
          members.push_back(f);
          Vec3 sum = out[f];
          for (uint32_t k = begin; k < end; ++k) {
            const uint32_t x = vertexWedges.Values[k];
            if (x == f) continue;
            if (!AreSmoothingGroupsCompatible(groupOf(f), groupOf(x))) continue;
            if (!AreNormalsWithinAngle(out[f], out[x], hardAngle)) continue;
            members.push_back(x);
            sum += out[x];
          }
          if (members.size() < 2) continue;
          sum.Normalize();
          for (const uint32_t m : members) out[m] = sum;
        }
      }
    });
  }
  jobs.Wait();
  return true;
}

bool MeshvaneMesh::CalculateWedgeNormals(float hardAngle, const std::vector<Vec3>& faceNormals,
                                         const std::vector<float>& faceAreas, const IndexSet* vertexSubset,
                                         bool weightByCornerAngle, bool weightByFaceArea) {
  return CalculateWedgeNormalsInto(hardAngle, faceNormals, faceAreas, vertexSubset, WedgeNormals, weightByCornerAngle,
                                   weightByFaceArea);
}

bool MeshvaneMesh::CalculateNormals(float hardAngle, bool weighted) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  // Wedges after the last whole face belong to no face; they get zero rather than stale memory.
  WedgeNormals.assign(GetWedgeCount(), Vec3(0.0f, 0.0f, 0.0f));
  std::vector<Vec3> faceNormals;
  std::vector<float> faceAreas;
  if (!CalculateFaceNormals(faceNormals, faceAreas, Vec3(0.0f, 1.0f, 0.0f))) return false;
  if (hardAngle <= 0.0f) {
    for (uint32_t f = 0; f < GetFaceCount(); ++f)
      for (uint32_t c = 0; c < 3; ++c) WedgeNormals[3 * f + c] = faceNormals[f];
    return true;
  }
  return CalculateWedgeNormals(hardAngle, faceNormals, faceAreas, nullptr, weighted, weighted);
}

uint32_t MeshvaneMesh::HealNormals(float dotThreshold, float hardAngle) {
  std::vector<Vec3> faceNormals;
  std::vector<float> faceAreas;
  if (!CalculateFaceNormals(faceNormals, faceAreas, Vec3(1.0f, 0.0f, 0.0f))) return 0;
  const uint32_t faceCount = GetFaceCount();
  // Every caller validates first; a short normal array is left alone rather than read past.
  if (WedgeNormals.size() < size_t(faceCount) * 3) return 0;

  Vec3 centre;
  float radius = 0.0f;
  CalculateBoundingSphere(centre, radius);
  const double share = static_cast<double>(radius) / kHealReferenceRadius;
  const double minimumArea = kMinimumHealedFaceArea * share * share;
  const Vec3 zero(0.0f, 0.0f, 0.0f);
  IndexSet affected;
  for (uint32_t f = 0; f < faceCount; ++f) {
    // A face without area has no normal of its own to give (its normal is the default).
    if (!(faceAreas[f] > 0.0f) || faceAreas[f] < minimumArea) continue;
    bool bad = false;
    for (uint32_t c = 0; c < 3 && !bad; ++c) {
      const Vec3& n = WedgeNormals[3 * f + c];
      bad = n == zero || !n.IsFinite() || n.Dot(faceNormals[f]) <= dotThreshold;
    }
    if (!bad) continue;
    for (uint32_t c = 0; c < 3; ++c) {
      WedgeNormals[3 * f + c] = faceNormals[f];
      affected.Insert(WedgeIndices[3 * f + c]);
    }
  }
  if (affected.Empty() || !(hardAngle > 0.0f)) return 0;
  CalculateWedgeNormals(hardAngle, faceNormals, faceAreas, &affected, true, true);
  return uint32_t(affected.Size());
}

}  // namespace Meshvane
