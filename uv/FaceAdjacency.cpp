// Face adjacency from a raw triangle list. Two hash tables of about one bucket per three vertices,
// each a set of singly linked chains in one block of records (newest record at the chain head):
// positions, to merge vertices that a seam split, and directed edges of the merged vertices, to
// pair every edge with the same edge run the other way. Linear in the number of corners for
// well-spread positions; no sorting, one thread.
#include "uv/FaceAdjacency.h"

#include <cstring>
#include <vector>

#include "mesh/MeshvaneMesh.h"

namespace Meshvane {
namespace {

constexpr uint32_t kNone = kNoFaceNeighbour;
// Wedge normals closer than this on every axis count as one normal.
constexpr float kNormalTolerance = 2e-5f;

uint64_t BucketCount(uint64_t vertexCount) { return vertexCount < 3 ? 1 : vertexCount / 3; }

// The float's bit pattern, with -0.0 read as 0.0: the two compare equal, so they must land in one
// bucket, or a vertex on a coordinate plane through the origin would miss its seam partner.
uint32_t PositionBits(float value) {
  if (value == 0.0f) value = 0.0f;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The wedges of every vertex, highest wedge first, as list heads and next links.
struct VertexWedgeLists {
  std::vector<uint32_t> head, next;
};

HRESULT BuildVertexWedgeLists(const uint32_t* indices, uint64_t wedgeCount, uint64_t vertexCount,
                              VertexWedgeLists& lists) {
  lists.head.assign(vertexCount, kNone);
  lists.next.assign(wedgeCount, kNone);
  for (uint64_t w = 0; w < wedgeCount; ++w) {
    const uint32_t vertex = indices[w];
    if (vertex == kNone) continue;
    if (vertex >= vertexCount) return E_UNEXPECTED;
    lists.next[w] = lists.head[vertex];
    lists.head[vertex] = static_cast<uint32_t>(w);
  }
  return S_OK;
}

// True when a face of `first` has `second` among its corners.
bool ShareAFace(const uint32_t* indices, const VertexWedgeLists& lists, uint32_t first, uint32_t second) {
  for (uint32_t w = lists.head[first]; w != kNone; w = lists.next[w]) {
    const uint32_t* face = indices + 3 * (w / 3);
    if (face[0] == second || face[1] == second || face[2] == second) return true;
  }
  return false;
}

struct PositionRecord {
  float x, y, z;
  uint32_t vertex;
  uint32_t next;
};

struct EdgeRecord {
  uint32_t start, end, opposite;  // representatives
  uint32_t face;
  uint32_t startWedge, endWedge;
  uint32_t next;
};

// The unit normal of the triangle (p0, p1, p2); zero when the cross product has no length.
MeshvaneVector3<double> TriangleNormal(const MeshvaneVector3<float>* positions, uint32_t a, uint32_t b, uint32_t c) {
  const MeshvaneVector3<double> p0(positions[a].x, positions[a].y, positions[a].z);
  const MeshvaneVector3<double> p1(positions[b].x, positions[b].y, positions[b].z);
  const MeshvaneVector3<double> p2(positions[c].x, positions[c].y, positions[c].z);
  MeshvaneVector3<double> normal = (p1 - p0).Cross(p2 - p0);
  normal.Normalize();
  return normal;
}

bool CountsAreUsable(const uint32_t* indices, uint64_t faceCount, const MeshvaneVector3<float>* positions,
                     uint64_t vertexCount, HRESULT& result) {
  if (!indices || !positions || faceCount == 0 || vertexCount == 0 || vertexCount >= 0xFFFFFFFFull) {
    result = E_INVALIDARG;
    return false;
  }
  if (faceCount > 0xFFFFFFFEull / 3) {
    result = E_ARITHMETIC_OVERFLOW;
    return false;
  }
  return true;
}

}  // namespace

HRESULT FindCoincidentVertices(const uint32_t* indices, uint64_t faceCount, const MeshvaneVector3<float>* positions,
                               uint64_t vertexCount, uint32_t* representatives) {
  HRESULT result = S_OK;
  if (!representatives) return E_INVALIDARG;
  if (!CountsAreUsable(indices, faceCount, positions, vertexCount, result)) return result;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    VertexWedgeLists lists;
    const HRESULT listed = BuildVertexWedgeLists(indices, 3 * faceCount, vertexCount, lists);
    if (Failed(listed)) return listed;

    const uint64_t bucketCount = BucketCount(vertexCount);
    std::vector<uint32_t> heads(bucketCount, kNone);
    std::vector<PositionRecord> records;
    records.reserve(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v) {
      const MeshvaneVector3<float>& p = positions[v];
      const uint32_t key = PositionBits(p.x) + PositionBits(p.y) + PositionBits(p.z);
      uint32_t& head = heads[key % bucketCount];
      uint32_t representative = kNone;
      for (uint32_t r = head; r != kNone; r = records[r].next) {
        const PositionRecord& record = records[r];
        if (record.x == p.x && record.y == p.y && record.z == p.z &&
            !ShareAFace(indices, lists, v, record.vertex)) {
          representative = record.vertex;
          break;
        }
      }
      if (representative == kNone) {
        records.push_back(PositionRecord{p.x, p.y, p.z, v, head});
        head = static_cast<uint32_t>(records.size() - 1);
        representative = v;
      }
      representatives[v] = representative;
    }
    return S_OK;
  });
}

HRESULT BuildFaceAdjacency(const uint32_t* indices, uint64_t faceCount, const MeshvaneVector3<float>* positions,
                           uint64_t vertexCount, const MeshvaneVector3<float>* wedgeNormals,
                           const uint32_t* representatives, uint32_t* adjacency) {
  HRESULT result = S_OK;
  if (!representatives || !adjacency) return E_INVALIDARG;
  if (!CountsAreUsable(indices, faceCount, positions, vertexCount, result)) return result;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    const uint64_t bucketCount = BucketCount(vertexCount);
    std::vector<uint32_t> heads(bucketCount, kNone);
    std::vector<EdgeRecord> records;
    records.reserve(3 * faceCount);
    // Faces that take part: every corner present, three distinct representatives.
    std::vector<uint8_t> linked(faceCount, 0);
    for (uint32_t f = 0; f < faceCount; ++f) {
      const uint32_t* face = indices + 3 * uint64_t(f);
      if (face[0] == kNone || face[1] == kNone || face[2] == kNone) continue;
      if (face[0] >= vertexCount || face[1] >= vertexCount || face[2] >= vertexCount) return E_UNEXPECTED;
      const uint32_t r[3] = {representatives[face[0]], representatives[face[1]], representatives[face[2]]};
      if (r[0] == r[1] || r[1] == r[2] || r[0] == r[2]) continue;
      linked[f] = 1;
      for (uint32_t k = 0; k < 3; ++k) {
        uint32_t& head = heads[r[k] % bucketCount];
        records.push_back(EdgeRecord{r[k], r[(k + 1) % 3], r[(k + 2) % 3], f, 3 * f + k, 3 * f + (k + 1) % 3, head});
        head = static_cast<uint32_t>(records.size() - 1);
      }
    }

    std::fill(adjacency, adjacency + 3 * faceCount, kNone);
    auto unlink = [&](uint32_t bucket, uint32_t previous, uint32_t record) {
      if (previous == kNone)
        heads[bucket] = records[record].next;
      else
        records[previous].next = records[record].next;
    };
    for (uint32_t b = 0; b < faceCount; ++b) {
      if (!linked[b]) continue;
      const uint32_t* face = indices + 3 * uint64_t(b);
      for (uint32_t j = 0; j < 3; ++j) {
        if (adjacency[3 * b + j] != kNone) continue;
        const uint32_t A = representatives[face[j]];
        const uint32_t E = representatives[face[(j + 1) % 3]];
        const uint32_t C = representatives[face[(j + 2) % 3]];
        const uint32_t wedgeA = 3 * b + j, wedgeE = 3 * b + (j + 1) % 3;

        // The same edge run the other way; the first in chain order, replaced by a later one only
        // when that one is strictly more nearly coplanar with b.
        const uint32_t bucket = E % bucketCount;
        uint32_t taken = kNone, takenPrevious = kNone;
        bool severalCandidates = false;
        MeshvaneVector3<double> ownNormal(0.0, 0.0, 0.0);
        double takenDot = 0.0;
        for (uint32_t r = heads[bucket], previous = kNone; r != kNone; previous = r, r = records[r].next) {
          const EdgeRecord& candidate = records[r];
          if (candidate.start != E || candidate.end != A) continue;
          if (wedgeNormals && (!ArePositionsEqual(wedgeNormals[candidate.startWedge], wedgeNormals[wedgeE],
                                                  kNormalTolerance) ||
                               !ArePositionsEqual(wedgeNormals[candidate.endWedge], wedgeNormals[wedgeA],
                                                  kNormalTolerance))) {
            continue;
          }
          if (taken == kNone) {
            taken = r;
            takenPrevious = previous;
            continue;
          }
          if (!severalCandidates) {
            severalCandidates = true;
            ownNormal = TriangleNormal(positions, A, E, C);
            const EdgeRecord& first = records[taken];
            takenDot = TriangleNormal(positions, first.start, first.end, first.opposite).Dot(ownNormal);
          }
          const double dot = TriangleNormal(positions, candidate.start, candidate.end, candidate.opposite).Dot(ownNormal);
          if (dot > takenDot) {
            taken = r;
            takenPrevious = previous;
            takenDot = dot;
          }
        }
        if (taken == kNone) continue;

        const uint32_t c = records[taken].face;
        unlink(bucket, takenPrevious, taken);
        adjacency[3 * b + j] = c;
        // b's own record of this edge can no longer be taken by anyone.
        const uint32_t ownBucket = A % bucketCount;
        for (uint32_t r = heads[ownBucket], previous = kNone; r != kNone; previous = r, r = records[r].next) {
          if (records[r].face == b && records[r].start == A && records[r].end == E) {
            unlink(ownBucket, previous, r);
            break;
          }
        }

        // A pair of faces is linked through one edge only: a folded pair keeps its second shared
        // edge open on both faces.
        bool alreadyLinked = false;
        for (uint32_t k = 0; k < j; ++k) alreadyLinked = alreadyLinked || adjacency[3 * b + k] == c;
        if (alreadyLinked) {
          adjacency[3 * b + j] = kNone;
          continue;
        }
        const uint32_t* other = indices + 3 * uint64_t(c);
        for (uint32_t l = 0; l < 3; ++l) {
          if (other[l] != kNone && representatives[other[l]] == E) {
            adjacency[3 * c + l] = b;
            break;
          }
        }
      }
    }
    return S_OK;
  });
}

HRESULT CalculateMeshAdjacency(const uint32_t* indices, uint64_t faceCount, const MeshvaneVector3<float>* positions,
                               uint64_t vertexCount, const MeshvaneVector3<float>* wedgeNormals, uint32_t* adjacency) {
  HRESULT result = S_OK;
  if (!adjacency) return E_INVALIDARG;
  if (!CountsAreUsable(indices, faceCount, positions, vertexCount, result)) return result;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    std::vector<uint32_t> representatives(vertexCount);
    const HRESULT found = FindCoincidentVertices(indices, faceCount, positions, vertexCount, representatives.data());
    if (Failed(found)) return found;
    return BuildFaceAdjacency(indices, faceCount, positions, vertexCount, wedgeNormals, representatives.data(),
                              adjacency);
  });
}

}  // namespace Meshvane
