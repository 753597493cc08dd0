// Carries normals and positions from a source surface onto this mesh: every wedge looks for the
// nearest source point within a growing radius.
#include <cfloat>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/Hash.h"
#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"

namespace Meshvane {

namespace {

constexpr double kNoCandidate = static_cast<double>(FLT_MAX);
// A vertex whose squared distance to the source is below this share of the source's squared
// bounding-box diagonal (a distance of 1e-5 of the diagonal) already lies on it and is not moved.
// A fixed squared distance (1e-5) left every vertex of a small mesh where it was and moved those
// of a large one by float noise.
constexpr double kMinimumMoveShare = 1e-10;

struct WedgeCandidates {
  double positionDistance = kNoCandidate;
  MeshvaneVector3<float> position;
  float facing = 1.0f;
  double normalDistance = kNoCandidate;
  MeshvaneVector3<float> normal;
  float normalDot = 0.0f;
};

struct MovedVertex {
  MeshvaneVector3<float> position;
  double weight;
};

}  // namespace

bool MeshvaneMesh::TransferAttributesFromSource(IMeshvaneMesh* sourceMesh, const TransferAttributesSettings& settings,
                                                std::vector<uint32_t>* transferredWedges) {
  if (!IsValid()) return false;
  if (!sourceMesh || !sourceMesh->IsValid()) return false;
  const MeshvaneMesh& source = *static_cast<const MeshvaneMesh*>(sourceMesh);
  if (transferredWedges) transferredWedges->clear();

  std::unordered_map<uint32_t, MovedVertex, IndexHasher> moved;
  if (settings.TransferPositions) moved.reserve(VertexPositions.size());

  // A source without triangles has no point within any distance; the tree cannot be built over it.
  const uint32_t sourceFaceCount = static_cast<uint32_t>(source.WedgeIndices.size() / 3);
  MeshSpatialQuery tree(&source);
  double minimumMoveDistance = 0.0;
  if (sourceFaceCount > 0) {
    tree.Build();
    const MeshvaneVector3<double> diagonal = tree.GetRoot().box.max - tree.GetRoot().box.min;
    minimumMoveDistance = kMinimumMoveShare * diagonal.Dot(diagonal);
  }
  const double step = static_cast<double>(settings.MaximumSearchDistance / static_cast<float>(settings.SearchStepCount));

  // State of the current wedge's search, shared with the visitor.
  WedgeCandidates best;
  MeshvaneVector3<float> n;
  const SphereVisitor visitor = [&](uint32_t s, double d, const MeshvaneVector3<double>& b, void*) {
    const float b0 = static_cast<float>(b.x), b1 = static_cast<float>(b.y), b2 = static_cast<float>(b.z);
    const size_t base = 3 * static_cast<size_t>(s);
    if (d < best.positionDistance) {
      MeshvaneVector3<float> sourceNormal;
      float sourceArea;
      best.facing = source.GetFaceNormal(s, sourceNormal, sourceArea, 0.0f) ? sourceNormal.Dot(n) : -1.0f;
      best.positionDistance = d;
      best.position = source.VertexPositions[source.WedgeIndices[base]] * b0 +
                      source.VertexPositions[source.WedgeIndices[base + 1]] * b1 +
                      source.VertexPositions[source.WedgeIndices[base + 2]] * b2;
    }
    if (d < best.normalDistance) {
      const MeshvaneVector3<float> m = source.WedgeNormals[base] * b0 + source.WedgeNormals[base + 1] * b1 +
                                       source.WedgeNormals[base + 2] * b2;
      const float dot = m.Dot(n);
      if (dot >= best.normalDot) {
        best.normalDistance = d;
        best.normalDot = dot;
        best.normal = m;
      }
    }
    return true;
  };

  const uint32_t faceCount = static_cast<uint32_t>(WedgeIndices.size() / 3);
  for (uint32_t f = 0; f < faceCount; ++f) {
    float area;
    if (!GetFaceNormal(f, n, area, 0.0f)) {
      LogError("%s: Degenerate face=%i", "TransferAttributesFromSource", static_cast<int>(f));
      continue;
    }
    for (uint32_t w = 3 * f; w < 3 * f + 3; ++w) {
      const uint32_t v = WedgeIndices[w];
      const MeshvaneVector3<float> p = VertexPositions[v];
      best = WedgeCandidates();
      best.normalDot = settings.MinimumNormalDot;

      if (sourceFaceCount > 0) {
        const MeshvaneVector3<double> centre(p.x, p.y, p.z);
        double r = step;
        for (;;) {
          const float rf = static_cast<float>(r);
          if (static_cast<double>(rf * rf) >= SquaredDistanceToBox(centre, tree.GetRoot().box)) {
            tree.VisitSphere(p, rf, visitor, nullptr);
          }
          const bool bothFound = best.positionDistance != kNoCandidate && best.normalDistance != kNoCandidate;
          if (bothFound || !(r < settings.MaximumSearchDistance)) break;
          r += step;
        }
      }

      bool transferred = false;
      if (settings.TransferNormals && best.normalDistance != kNoCandidate) {
        MeshvaneVector3<float> m = best.normal;
        if (m.Normalize() > 0.0f) {
          WedgeNormals[w] = m;
          transferred = true;
        }
      }
      if (settings.TransferPositions && best.positionDistance != kNoCandidate) {
        MeshvaneVector3<float> candidate = best.position;
        double distance = best.positionDistance;
        float k = best.facing;
        if (k < 0.0f) {
          // The source faces away: move only part of the way, and trust such a candidate less.
          k = static_cast<float>(0.25 * static_cast<double>(k) + 1.0);
          candidate = candidate * k + p * (1.0f - k);
          distance *= k;
        }
        if (distance >= minimumMoveDistance) {
          const auto it = moved.find(v);
          if (it == moved.end()) {
            moved.emplace(v, MovedVertex{candidate, distance});
          } else if (it->second.weight > distance) {
            it->second = MovedVertex{candidate, distance};
          }
          transferred = true;
        }
      }
      if (transferred && transferredWedges) transferredWedges->push_back(w);
    }
  }

  for (const auto& [v, entry] : moved) VertexPositions[v] = entry.position;
  return true;
}

}  // namespace Meshvane
