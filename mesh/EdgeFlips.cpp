// Re-triangulation of nearly planar regions by edge flips toward a Delaunay triangulation.
//
// The mesh is split into patches of edge-connected faces whose normals stay close to the patch's
// first face; each patch is projected onto a plane and every interior edge whose opposite corner
// lies inside the circumcircle of the neighbouring face is flipped, pass after pass. Positions
// never move; only the corner assignment of face pairs changes. A flip onto an edge that already
// exists is not made: that edge would get two more faces, so the flips keep a 2-manifold one.
#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

constexpr uint32_t kEdgeFlipMaxPasses = 50;
// Share (2^-23) of the triangle's extent within which an edge counts as horizontal, and of its
// square within which a point counts as on the circle: measured against the triangle, the same
// flips happen whatever the mesh's units.
constexpr double kCircumcircleEpsilon = 1.1920928955078125e-07;

// Points on the circle count as inside, so four co-circular corners flip back and forth until the
// pass limit ends them.
bool IsInsideCircumcircle(const MeshvaneVector2<float>& point, const MeshvaneVector2<float>& c1,
                          const MeshvaneVector2<float>& c2, const MeshvaneVector2<float>& c3) {
  const double xp = point.x, yp = point.y;
  const double x1 = c1.x, y1 = c1.y, x2 = c2.x, y2 = c2.y, x3 = c3.x, y3 = c3.y;
  const double d12 = std::fabs(y1 - y2), d23 = std::fabs(y2 - y3);
  const double extent = std::max({std::fabs(x1 - x2), std::fabs(x2 - x3), std::fabs(x1 - x3), d12, d23,
                                  std::fabs(y1 - y3)});
  const double flat = kCircumcircleEpsilon * extent;
  if (d12 <= flat && d23 <= flat) return false;

  // The centre lies on the perpendicular bisectors of the edges 1-2 and 2-3; a bisector of a
  // horizontal edge is vertical and has no slope, so that edge's midpoint gives x directly.
  const double mx1 = (x1 + x2) / 2, my1 = (y1 + y2) / 2;
  const double mx2 = (x2 + x3) / 2, my2 = (y2 + y3) / 2;
  double xc, yc;
  if (d12 <= flat) {
    const double m2 = -(x3 - x2) / (y3 - y2);
    xc = (x1 + x2) / 2;
    yc = m2 * (xc - mx2) + my2;
  } else if (d23 <= flat) {
    const double m1 = -(x2 - x1) / (y2 - y1);
    xc = (x2 + x3) / 2;
    yc = m1 * (xc - mx1) + my1;
  } else {
    const double m1 = -(x2 - x1) / (y2 - y1);
    const double m2 = -(x3 - x2) / (y3 - y2);
    xc = (m1 * mx1 - m2 * mx2 + my2 - my1) / (m1 - m2);
    yc = d12 > d23 ? m1 * (xc - mx1) + my1 : m2 * (xc - mx2) + my2;
  }
  const double r2 = (x2 - xc) * (x2 - xc) + (y2 - yc) * (y2 - yc);
  const double d2 = (xp - xc) * (xp - xc) + (yp - yc) * (yp - yc);
  return d2 - r2 <= kCircumcircleEpsilon * extent * extent;
}

struct FlipCandidate {
  uint32_t faceA;
  uint32_t faceB;
  uint32_t cornersA[2];
  uint32_t cornersB[2];
};

// The corner of a face that is neither of the two given corners.
uint32_t ThirdCorner(uint32_t face, uint32_t c0, uint32_t c1) { return 3 * face + (3 - c0 % 3 - c1 % 3); }

// The faces on each undirected edge of the mesh, kept up to date as edges flip.
class EdgeFaceCounts {
 public:
  explicit EdgeFaceCounts(const MeshvaneMesh& mesh) {
    const uint32_t faceCount = mesh.GetFaceCount();
    _counts.Reserve(uint64_t(faceCount) * 3 / 2 + 1);
    for (uint32_t f = 0; f < faceCount; ++f) {
      for (uint32_t k = 0; k < 3; ++k) Add(mesh.WedgeIndices[3 * f + k], mesh.WedgeIndices[3 * f + (k + 1) % 3], 1);
    }
  }
  bool Exists(uint32_t a, uint32_t b) const { return _counts.Contains(Key(a, b)); }
  void Add(uint32_t a, uint32_t b, int32_t faces) {
    int32_t& count = _counts[Key(a, b)];
    count += faces;
    if (count <= 0) _counts.Erase(Key(a, b));
  }

 private:
  static uint64_t Key(uint32_t a, uint32_t b) { return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a; }
  FlatHashMap<uint64_t, int32_t, IndexHasher> _counts;
};

class PatchFlipper {
 public:
  PatchFlipper(MeshvaneMesh& mesh, bool preserveWedgeAttributes, EdgeFaceCounts& edges)
      : _mesh(mesh), _preserveWedgeAttributes(preserveWedgeAttributes), _edges(edges) {}

  void Improve(const std::vector<uint32_t>& patch, const MeshvaneVector3<float>& patchNormal) {
    Project(patch, patchNormal);
    for (uint32_t pass = 0; pass < kEdgeFlipMaxPasses; ++pass) {
      _changedFaces.Clear();
      CollectCandidates(patch);
      bool flipped = false;
      for (const FlipCandidate& candidate : _candidates) flipped |= TryFlip(candidate, patchNormal);
      if (!flipped) break;
    }
  }

 private:
  // Axes spanning the patch plane; they need not be of unit length, since the circumcircle test
  // only compares distances within one patch.
  void Project(const std::vector<uint32_t>& patch, const MeshvaneVector3<float>& n) {
    const MeshvaneVector3<float> t0 = std::fabs(n.z) > std::fabs(n.y) ? MeshvaneVector3<float>(-n.z, 0.0f, n.x)
                                                                       : MeshvaneVector3<float>(n.y, -n.x, 0.0f);
    const MeshvaneVector3<float> v = n.Cross(t0);
    const MeshvaneVector3<float> u = n.Cross(v);
    _projected.clear();
    _projected.reserve(patch.size() * 3);
    for (uint32_t face : patch) {
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t vertex = _mesh.WedgeIndices[3 * face + k];
        const MeshvaneVector3<float>& p = _mesh.VertexPositions[vertex];
        _projected.emplace(vertex, MeshvaneVector2<float>(u.Dot(p), v.Dot(p)));
      }
    }
  }

  // Every pair of patch faces that shares an edge in consistent winding, once per pass. The
  // candidates are visited in face order, so the outcome of overlapping flips does not depend on
  // the iteration order of the hash containers.
  void CollectCandidates(const std::vector<uint32_t>& patch) {
    _vertexFaces.Clear();
    _vertexFaces.ReserveEntries(patch.size() * 3);
    _patchVertices.Clear();
    _patchVertices.Reserve(patch.size() * 3);
    for (uint32_t face : patch) {
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t vertex = _mesh.WedgeIndices[3 * face + k];
        _vertexFaces.AddUnique(vertex, face);
        _patchVertices.Insert(vertex);
      }
    }

    _candidates.clear();
    _consideredPairs.Clear();
    std::vector<uint32_t> faces;
    for (uint32_t vertex : _patchVertices) {
      faces.clear();
      for (uint32_t face : _vertexFaces.Values(vertex)) faces.push_back(face);
      for (size_t i = 0; i < faces.size(); ++i) {
        for (size_t j = i + 1; j < faces.size(); ++j) {
          const uint64_t key = (uint64_t(faces[i]) << 32) | faces[j];
          if (_consideredPairs.Contains(key)) continue;
          FlipCandidate candidate{faces[i], faces[j], {}, {}};
          if (_mesh.FindSharedFaceCorners(candidate.faceA, candidate.faceB, candidate.cornersA, candidate.cornersB) != 2) {
            continue;
          }
          _consideredPairs.Insert(key);
          _candidates.push_back(candidate);
        }
      }
    }
    std::sort(_candidates.begin(), _candidates.end(), [](const FlipCandidate& a, const FlipCandidate& b) {
      return a.faceA != b.faceA ? a.faceA < b.faceA : a.faceB < b.faceB;
    });
  }

  bool TryFlip(const FlipCandidate& candidate, const MeshvaneVector3<float>& patchNormal) {
    const uint32_t faceA = candidate.faceA, faceB = candidate.faceB;
    // A face changes at most once per pass, so the corners collected for this pass stay valid.
    if (_changedFaces.Contains(faceA) || _changedFaces.Contains(faceB)) return false;
    std::vector<uint32_t>& wedgeIndices = _mesh.WedgeIndices;
    const uint32_t a0 = candidate.cornersA[0], a1 = candidate.cornersA[1];
    const uint32_t b1 = candidate.cornersB[1];
    const uint32_t oppositeA = ThirdCorner(faceA, a0, a1);
    const uint32_t oppositeB = ThirdCorner(faceB, candidate.cornersB[0], b1);

    if (!IsInsideCircumcircle(_projected.at(wedgeIndices[oppositeB]), _projected.at(wedgeIndices[3 * faceA]),
                              _projected.at(wedgeIndices[3 * faceA + 1]), _projected.at(wedgeIndices[3 * faceA + 2]))) {
      return false;
    }

    WedgeRecord recordOppositeA, recordOppositeB, recordA0, recordB1;
    if (_preserveWedgeAttributes) {
      recordOppositeA = _mesh.GetWedgeRecord(oppositeA);
      recordOppositeB = _mesh.GetWedgeRecord(oppositeB);
      recordA0 = _mesh.GetWedgeRecord(a0);
      recordB1 = _mesh.GetWedgeRecord(b1);
    }
    const uint32_t a = wedgeIndices[oppositeA], b = wedgeIndices[oppositeB];
    const uint32_t s1 = wedgeIndices[a0], s2 = wedgeIndices[b1];
    // An edge between the opposite corners already exists (a patch projected onto its plane can
    // show a flippable quad where the surface around it bends back): it would get two more faces.
    if (_edges.Exists(a, b)) return false;
    SetFaceVertices(faceA, a, b, s1);
    SetFaceVertices(faceB, b, a, s2);

    MeshvaneVector3<float> normal(0.0f, 0.0f, 0.0f);
    float area = 0.0f;
    _mesh.GetFaceNormal(faceA, normal, area, 0.0f);
    const bool swapped = normal.Dot(patchNormal) < 0.0f;
    if (swapped) {
      SetFaceVertices(faceA, s1, b, a);
      SetFaceVertices(faceB, s2, a, b);
    }
    _edges.Add(s1, s2, -2);
    _edges.Add(a, b, 2);
    if (_preserveWedgeAttributes) {
      if (swapped) {
        _mesh.SetFaceWedgeRecords(faceA, recordA0, recordOppositeB, recordOppositeA);
        _mesh.SetFaceWedgeRecords(faceB, recordB1, recordOppositeA, recordOppositeB);
      } else {
        _mesh.SetFaceWedgeRecords(faceA, recordOppositeA, recordOppositeB, recordA0);
        _mesh.SetFaceWedgeRecords(faceB, recordOppositeB, recordOppositeA, recordB1);
      }
    }
    _changedFaces.Insert(faceA);
    _changedFaces.Insert(faceB);
    return true;
  }

  void SetFaceVertices(uint32_t face, uint32_t v0, uint32_t v1, uint32_t v2) {
    _mesh.WedgeIndices[3 * face] = v0;
    _mesh.WedgeIndices[3 * face + 1] = v1;
    _mesh.WedgeIndices[3 * face + 2] = v2;
  }

  MeshvaneMesh& _mesh;
  const bool _preserveWedgeAttributes;
  EdgeFaceCounts& _edges;
  std::unordered_map<uint32_t, MeshvaneVector2<float>, IndexHasher> _projected;
  IndexMultimap _vertexFaces;
  IndexSet _patchVertices;
  FlatHashSet<uint64_t, IndexHasher> _consideredPairs;
  IndexSet _changedFaces;
  std::vector<FlipCandidate> _candidates;
};

}  // namespace

WedgeRecord MeshvaneMesh::GetWedgeRecord(uint32_t wedge) const {
  WedgeRecord record;
  const MeshvaneVector3<float> zero3(0.0f, 0.0f, 0.0f);
  record.VertexIndex = wedge < WedgeIndices.size() ? WedgeIndices[wedge] : 0xffffffffu;
  record.Tangent = wedge < WedgeTangents.size() ? WedgeTangents[wedge] : zero3;
  record.Binormal = wedge < WedgeBinormals.size() ? WedgeBinormals[wedge] : zero3;
  record.Normal = wedge < WedgeNormals.size() ? WedgeNormals[wedge] : zero3;
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
    record.Colors[c] = wedge < WedgeColors[c].size() ? WedgeColors[c][wedge] : MeshvaneColorRGBA<float>(0.0f, 0.0f, 0.0f, 0.0f);
  }
  for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
    record.TexCoords[c] = wedge < WedgeTexCoords[c].size() ? WedgeTexCoords[c][wedge] : MeshvaneVector2<float>(0.0f, 0.0f);
  }
  return record;
}

void MeshvaneMesh::SetFaceWedgeRecords(uint32_t face, const WedgeRecord& record0, const WedgeRecord& record1,
                                       const WedgeRecord& record2) {
  const WedgeRecord* records[3] = {&record0, &record1, &record2};
  for (uint32_t k = 0; k < 3; ++k) {
    const size_t wedge = size_t(3) * face + k;
    const WedgeRecord& record = *records[k];
    if (wedge < WedgeIndices.size()) WedgeIndices[wedge] = record.VertexIndex;
    if (wedge < WedgeTangents.size()) WedgeTangents[wedge] = record.Tangent;
    if (wedge < WedgeBinormals.size()) WedgeBinormals[wedge] = record.Binormal;
    if (wedge < WedgeNormals.size()) WedgeNormals[wedge] = record.Normal;
    for (uint32_t c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) {
      if (wedge < WedgeColors[c].size()) WedgeColors[c][wedge] = record.Colors[c];
    }
    for (uint32_t c = 0; c < MESHVANE_MAX_MESH_TEXCOORDS; ++c) {
      if (wedge < WedgeTexCoords[c].size()) WedgeTexCoords[c][wedge] = record.TexCoords[c];
    }
  }
}

bool MeshvaneMesh::ImproveTriangulationByEdgeFlips(bool preserveWedgeAttributes, float minimumNormalDot) {
  if (!IsValidWithFlags(IsValidFlags::CheckIndices)) return false;
  if (preserveWedgeAttributes && !IsValid()) return false;

  RemoveDegenerateFaces(0.0f);
  WeldVerticesByDistance(0.0f);

  std::vector<MeshvaneVector3<float>> faceNormals;
  std::vector<float> faceAreas;
  CalculateFaceNormals(faceNormals, faceAreas, MeshvaneVector3<float>(1.0f, 0.0f, 0.0f));
  IndexMultimap edgeNeighbors;
  GetFaceAdjacencyMap(edgeNeighbors, 2);

  // Patches grow breadth first from their first face and admit only faces whose normals stay
  // close to that face's normal, so each patch is flat enough to be projected.
  const uint32_t faceCount = GetFaceCount();
  std::vector<std::vector<uint32_t>> patches;
  std::vector<bool> inPatch(faceCount, false);
  std::deque<uint32_t> queue;
  for (uint32_t seed = 0; seed < faceCount; ++seed) {
    if (inPatch[seed]) continue;
    std::vector<uint32_t>& patch = patches.emplace_back();
    const MeshvaneVector3<float> seedNormal = faceNormals[seed];
    queue.assign(1, seed);
    while (!queue.empty()) {
      const uint32_t face = queue.front();
      queue.pop_front();
      if (faceAreas[face] == 0.0f || inPatch[face]) continue;
      patch.push_back(face);
      inPatch[face] = true;
      for (uint32_t neighbor : edgeNeighbors.Values(face)) {
        if (faceAreas[neighbor] != 0.0f && !inPatch[neighbor] && faceNormals[neighbor].Dot(seedNormal) >= minimumNormalDot) {
          queue.push_back(neighbor);
        }
      }
    }
  }

  EdgeFaceCounts edges(*this);
  PatchFlipper flipper(*this, preserveWedgeAttributes, edges);
  for (const std::vector<uint32_t>& patch : patches) {
    if (!patch.empty()) flipper.Improve(patch, faceNormals[patch.front()]);
  }
  return true;
}

}  // namespace Meshvane
