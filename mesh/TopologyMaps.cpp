// Connectivity maps of a mesh: vertex to faces, wedges and neighbour vertices, wedge neighbours,
// face adjacency, and the ordered face rings around every vertex.
//
// The per-vertex lists come from compressed incidence tables (mesh/VertexIncidence.h), so every
// key's values are produced in one go and land in consecutive map nodes. Wedge indices at or above
// the vertex count are legal input for the queries that do not validate: such a vertex becomes a
// key like any other, handled by a slower pass that follows the plain per-wedge rule.
#include <algorithm>
#include <vector>

#include "mesh/FaceCorners.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/VertexIncidence.h"

namespace Meshvane {

namespace {

// The table's rows become the map's keys 0 .. rows - 1, each row one run.
void AssignTable(const VertexIncidenceTable& table, IndexMultimap& map) {
  const uint32_t rows = table.RowCount();
  std::vector<uint32_t> lengths(rows);
  for (uint32_t v = 0; v < rows; ++v) lengths[v] = table.RowSize(v);
  uint32_t* values = map.AssignRuns(0, rows, lengths.data());
  std::copy(table.Values.begin(), table.Values.end(), values);
}

}  // namespace

void MeshvaneMesh::GetVertexFaceMap(IndexMultimap& vertexFaces) const {
  const uint32_t vertexCount = GetVertexCount();
  const uint32_t wedgeCount = GetWedgeCount();
  const uint32_t* wedges = WedgeIndices.data();

  // Trailing wedges that make no whole face still count, under the face number equal to the
  // face count.
  VertexIncidenceTable table;
  const uint32_t outOfRange = BuildVertexFaceTable(wedges, wedgeCount, vertexCount, table);
  AssignTable(table, vertexFaces);
  if (outOfRange == 0) return;
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    if (wedges[w] >= vertexCount) vertexFaces.AddUnique(wedges[w], w / 3);
  }
}

void MeshvaneMesh::GetVertexWedgeMap(IndexMultimap& vertexWedges) const {
  RequireValidIndices();
  const uint32_t vertexCount = GetVertexCount();
  const uint32_t wedgeCount = GetWedgeCount();
  VertexIncidenceTable table;
  BuildVertexWedgeTable(WedgeIndices.data(), wedgeCount, vertexCount, table);
  AssignTable(table, vertexWedges);
}

void MeshvaneMesh::GetVertexNeighborMap(IndexMultimap& vertexNeighbors) const {
  const uint32_t vertexCount = GetVertexCount();
  const uint32_t faceCount = GetFaceCount();
  const uint32_t* wedges = WedgeIndices.data();
  vertexNeighbors.Clear();
  vertexNeighbors.Reserve(vertexCount, 2ull * faceCount * 3);

  // Walking the faces of a vertex in ascending order, and its corners in each face in corner
  // order, lists the neighbours in the order of their first appearance in the whole mesh, which
  // is the order the map promises.
  VertexIncidenceTable table;
  const uint32_t outOfRange = BuildVertexFaceTable(wedges, faceCount * 3, vertexCount, table);
  std::vector<uint32_t> neighbors;
  std::vector<uint32_t> stamp(vertexCount, kNoIndex);
  auto addNeighbor = [&](uint32_t v, uint32_t n) {
    if (n < vertexCount) {
      if (stamp[n] == v) return;
      stamp[n] = v;
    } else if (std::find(neighbors.begin(), neighbors.end(), n) != neighbors.end()) {
      return;
    }
    neighbors.push_back(n);
  };
  for (uint32_t v = 0; v < vertexCount; ++v) {
    neighbors.clear();
    for (const uint32_t* f = table.RowBegin(v); f != table.RowEnd(v); ++f) {
      for (uint32_t w = *f * 3; w < *f * 3 + 3; ++w) {
        if (wedges[w] != v) continue;
        addNeighbor(v, wedges[NextFaceCorner(w)]);
        addNeighbor(v, wedges[PreviousFaceCorner(w)]);
      }
    }
    vertexNeighbors.AddRun(v, neighbors.data(), static_cast<uint32_t>(neighbors.size()));
  }
  if (outOfRange == 0) return;
  for (uint32_t w = 0; w < faceCount * 3; ++w) {
    const uint32_t v = wedges[w];
    if (v < vertexCount) continue;
    vertexNeighbors.AddUnique(v, wedges[NextFaceCorner(w)]);
    vertexNeighbors.AddUnique(v, wedges[PreviousFaceCorner(w)]);
  }
}

void MeshvaneMesh::GetWedgeNeighborMap(IndexMultimap& wedgeNeighbors) const {
  // Through the mesh's own operations, so a mesh class that replaces them is honoured.
  IndexMultimap vertexNeighbors;
  IndexMultimap vertexWedges;
  GetVertexNeighborMap(vertexNeighbors);
  GetVertexWedgeMap(vertexWedges);
  wedgeNeighbors.Clear();
  wedgeNeighbors.ReserveKeyRange(0, GetWedgeCount());
  for (const auto [v, n] : vertexNeighbors) {
    for (const uint32_t p : vertexWedges.Values(v)) {
      for (const uint32_t q : vertexWedges.Values(n)) {
        if (q > p && wedgeNeighbors.AddUnique(p, q)) wedgeNeighbors.Add(q, p);
      }
    }
  }
}

namespace {

// The shared-corner test on the corner vertices of two faces; corners are 0, 1, 2. Returns 0, 1
// or 2 and sets the corners that FindSharedFaceCorners reports (kNoIndex where none).
inline uint32_t SharedCorners(const uint32_t* a, const uint32_t* b, uint32_t (&cornersA)[2], uint32_t (&cornersB)[2]) {
  uint32_t j = 0, k = 0;
  for (; j < 3; ++j) {
    for (k = 0; k < 3 && b[k] != a[j]; ++k) {
    }
    if (k < 3) break;
  }
  cornersA[1] = cornersB[1] = kNoIndex;
  if (j == 3) {
    cornersA[0] = cornersB[0] = kNoIndex;
    return 0;
  }
  cornersA[0] = j;
  cornersB[0] = k;
  const uint32_t nextJ = (j + 1) % 3, previousJ = (j + 2) % 3, nextK = (k + 1) % 3, previousK = (k + 2) % 3;
  if (b[previousK] == a[nextJ]) {
    cornersA[1] = nextJ;
    cornersB[1] = previousK;
    return 2;
  }
  if (b[nextK] == a[previousJ]) {
    cornersA[1] = previousJ;
    cornersB[1] = nextK;
    return 2;
  }
  return 1;
}

}  // namespace

uint32_t MeshvaneMesh::FindSharedFaceCorners(uint32_t faceA, uint32_t faceB, uint32_t (&cornersA)[2],
                                             uint32_t (&cornersB)[2]) const {
  const uint32_t result =
      SharedCorners(WedgeIndices.data() + 3 * faceA, WedgeIndices.data() + 3 * faceB, cornersA, cornersB);
  for (int i = 0; i < 2; ++i) {
    if (cornersA[i] != kNoIndex) cornersA[i] += 3 * faceA;
    if (cornersB[i] != kNoIndex) cornersB[i] += 3 * faceB;
  }
  return result;
}

void MeshvaneMesh::GetFaceAdjacencyMap(IndexMultimap& faceAdjacency, uint32_t sharedVertexCount) const {
  const uint32_t vertexCount = GetVertexCount();
  const uint32_t faceCount = GetFaceCount();
  const uint32_t* wedges = WedgeIndices.data();
  faceAdjacency.Clear();
  faceAdjacency.Reserve(faceCount, 3ull * faceCount);

  // Visiting the vertices in ascending order and, at each, every pair of its faces in list order
  // gives every face its neighbours in this order: over its own vertices ascending, the faces of
  // that vertex ascending, each neighbour where first met. That order is produced here face by
  // face, so each face's list is one run. A pair that fails the shared-vertex test fails it at
  // every common vertex, so it is tested once. The test always takes the lower face first, as the
  // pairwise walk does.
  VertexIncidenceTable table;
  BuildVertexFaceTable(wedges, faceCount * 3, vertexCount, table);
  std::vector<uint32_t> stamp(faceCount, kNoIndex);
  std::vector<uint8_t> hits(faceCount, 0);
  std::vector<uint32_t> candidates, neighbors;
  for (uint32_t m = 0; m < faceCount; ++m) {
    const uint32_t* cornersM = wedges + 3 * m;
    uint32_t sorted[3] = {cornersM[0], cornersM[1], cornersM[2]};
    std::sort(sorted, sorted + 3);
    candidates.clear();
    stamp[m] = m;
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = sorted[c];
      if (v >= vertexCount || (c > 0 && v == sorted[c - 1])) continue;
      for (const uint32_t* t = table.RowBegin(v); t != table.RowEnd(v); ++t) {
        if (stamp[*t] == m) {
          ++hits[*t];
          continue;
        }
        stamp[*t] = m;
        hits[*t] = 1;
        candidates.push_back(*t);
      }
    }
    if (sharedVertexCount == 0) {
      faceAdjacency.AddRun(m, candidates.data(), static_cast<uint32_t>(candidates.size()));
      continue;
    }
    // A shared edge needs two shared vertices, which the hit counts see when all of m's vertices
    // have rows, unless the first face of the test repeats a corner (the test can then pair a
    // vertex with itself). Most candidates are settled without running the test.
    const bool countsComplete = sorted[2] < vertexCount;
    neighbors.clear();
    for (const uint32_t t : candidates) {
      const uint32_t* a = wedges + 3 * std::min(m, t);
      const uint32_t* b = wedges + 3 * std::max(m, t);
      const bool firstRepeats = a[0] == a[1] || a[1] == a[2] || a[0] == a[2];
      if (sharedVertexCount == 2 && countsComplete && hits[t] < 2 && !firstRepeats) continue;
      uint32_t cornersA[2], cornersB[2];
      if (SharedCorners(a, b, cornersA, cornersB) == sharedVertexCount) neighbors.push_back(t);
    }
    faceAdjacency.AddRun(m, neighbors.data(), static_cast<uint32_t>(neighbors.size()));
  }
}

void MeshvaneMesh::GetVertexRings(VertexRingMap& vertexRings) const {
  using WedgePair = VertexRingMap::WedgePair;
  const uint32_t vertexCount = GetVertexCount();
  const uint32_t faceCount = GetFaceCount();
  const uint32_t* wedges = WedgeIndices.data();
  vertexRings.Clear();
  vertexRings.Reserve(3ull * faceCount);

  VertexIncidenceTable table;
  BuildVertexFaceTable(wedges, faceCount * 3, vertexCount, table);

  // Scratch reused across vertices. The ring is a double-ended queue kept as two stacks: the
  // front part reversed, then the back part.
  std::vector<WedgePair> ringFront, ringBack, pending;
  std::vector<uint32_t> remaining;
  remaining.reserve(64);
  std::vector<uint32_t> seen(faceCount, kNoIndex);

  // The corner of face f at vertex v whose neighbour (next corner first, then previous corner)
  // carries vertex k; case 1 for next, 2 for previous, 0 when no corner qualifies.
  auto findCorner = [&](uint32_t f, uint32_t v, uint32_t k, uint32_t& corner) -> int {
    for (uint32_t m = 3 * f; m < 3 * f + 3; ++m) {
      if (wedges[m] != v) continue;
      if (wedges[NextFaceCorner(m)] == k) {
        corner = m;
        return 1;
      }
      if (wedges[PreviousFaceCorner(m)] == k) {
        corner = m;
        return 2;
      }
    }
    return 0;
  };

  for (uint32_t v = 0; v < vertexCount; ++v) {
    const uint32_t* faces = table.RowBegin(v);
    const uint32_t faceTotal = table.RowSize(v);
    if (faceTotal == 0) continue;

    const uint32_t start = faces[0];
    uint32_t j = 3 * start;
    while (wedges[j] != v) ++j;
    const WedgePair forwardPair(PreviousFaceCorner(j), j);
    const WedgePair backwardPair(j, NextFaceCorner(j));
    ringFront.clear();
    ringBack.clear();
    pending.clear();
    ringBack.push_back(forwardPair);
    WedgePair current = forwardPair;
    bool forward = true;
    remaining.assign(faces + 1, faces + faceTotal);

    while (!remaining.empty()) {
      const uint32_t k = wedges[current.first] != v ? wedges[current.first] : wedges[current.second];
      size_t found = remaining.size();
      uint32_t corner = 0;
      int kind = 0;
      for (size_t i = 0; i < remaining.size(); ++i) {
        kind = findCorner(remaining[i], v, k, corner);
        if (kind != 0) {
          found = i;
          break;
        }
      }
      if (found < remaining.size()) {
        // Every further face on the same edge is a branch the walk comes back to.
        for (size_t i = found + 1; i < remaining.size(); ++i) {
          uint32_t unused;
          if (findCorner(remaining[i], v, k, unused) != 0) pending.push_back(current);
        }
        remaining[found] = remaining.back();
        remaining.pop_back();
        current = kind == 1 ? WedgePair(PreviousFaceCorner(corner), corner) : WedgePair(corner, NextFaceCorner(corner));
        if (forward) {
          ringBack.push_back(current);
        } else {
          ringFront.push_back(current);
        }
      } else if (!pending.empty()) {
        current = pending.back();
        pending.pop_back();
      } else if (forward) {
        forward = false;
        current = backwardPair;
        ringFront.push_back(current);
      } else {
        break;
      }
    }

    auto emit = [&](const WedgePair& pair) {
      const uint32_t face = pair.first / 3;
      if (seen[face] == v) return;
      seen[face] = v;
      vertexRings.Add(v, pair);
    };
    for (size_t i = ringFront.size(); i > 0; --i) emit(ringFront[i - 1]);
    for (const WedgePair& pair : ringBack) emit(pair);
  }
}

}  // namespace Meshvane
