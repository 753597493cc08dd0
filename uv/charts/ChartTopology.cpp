// A chart's topology: edges from the faces, vertex splitting at fans that meet in one vertex, the
// orientation check and the rotation order of every vertex's neighbours.
//
// Numbering is part of the contract: edges are numbered in order of first appearance (faces in
// index order, corners 0, 1, 2), an edge's vertexA -> vertexB is the direction its first face
// runs, and a vertex's ring runs the way its faces wind (from ring[k] to ring[k + 1] through the
// face (vertex, ring[k], ring[k + 1])). A boundary vertex's ring starts across its outgoing
// boundary edge and ends across the incoming one; the loop walks and cuts depend on that.
#include <algorithm>

#include "core/MessageLog.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {
namespace {

// The other end point of an edge that has x as one end point.
uint32_t OtherEnd(const ChartEdge& edge, uint32_t x) { return edge.vertexA == x ? edge.vertexB : edge.vertexA; }

bool HasEndPoint(const ChartEdge& edge, uint32_t x) { return edge.vertexA == x || edge.vertexB == x; }

// The corner of a face that holds vertex x (3 when none does).
int CornerOf(const ChartFace& face, uint32_t x) {
  for (int k = 0; k < 3; ++k) {
    if (face.vertex[k] == x) return k;
  }
  return 3;
}

}  // namespace

HRESULT MeshChart::BuildTopology(bool& usable) {
  usable = false;
  return ReturnOutOfMemoryAsResult([&] {
    ClearVertexLinks();
    if (!BuildEdges()) return S_OK;
    if (needsVertexSplit) {
      needsVertexSplit = false;
      if (SplitNonManifoldVertices()) {
        ClearVertexLinks();
        if (!BuildEdges()) return S_OK;
      }
    }
    if (!CheckOrientation()) return S_OK;
    usable = OrderVertexRings();
    return S_OK;
  });
}

void MeshChart::ClearVertexLinks() {
  for (ChartVertex& vertex : vertices) {
    vertex.ring.clear();
    vertex.faces.clear();
    vertex.edges.clear();
    // Ring ordering sets it again for every vertex with an edge; a vertex that lost its faces is
    // no boundary vertex.
    vertex.isBoundary = false;
  }
}

bool MeshChart::BuildEdges() {
  edges.clear();
  // One bucket per smaller end point, as singly linked lists through the edges: the lookup is
  // linear in the valence and needs no per-vertex allocation.
  std::vector<uint32_t> bucketHead(vertices.size(), kChartNone);
  std::vector<uint32_t> bucketNext;
  bucketNext.reserve(faces.size() * 3 / 2 + 3);
  edges.reserve(faces.size() * 3 / 2 + 3);
  // Each vertex list is sized once: a manifold vertex has as many edges as faces, one more on the
  // boundary.
  std::vector<uint32_t> corners(vertices.size(), 0);
  for (const ChartFace& face : faces) {
    MESHVANE_CHECK(face.vertex[0] < vertices.size() && face.vertex[1] < vertices.size() &&
                   face.vertex[2] < vertices.size());
    for (const uint32_t v : face.vertex) ++corners[v];
  }
  for (uint32_t v = 0; v < vertices.size(); ++v) {
    if (corners[v] == 0) continue;
    vertices[v].faces.reserve(corners[v]);
    vertices[v].edges.reserve(corners[v] + 1);
  }
  for (uint32_t f = 0; f < faces.size(); ++f) {
    ChartFace& face = faces[f];
    for (int j = 0; j < 3; ++j) {
      const uint32_t a = face.vertex[j], b = face.vertex[(j + 1) % 3], c = face.vertex[(j + 2) % 3];
      // A face with a repeated corner has an edge from a vertex to itself: no manifold.
      if (a == b) return false;
      vertices[a].faces.push_back(f);
      const uint32_t low = std::min(a, b), high = std::max(a, b);
      uint32_t found = bucketHead[low];
      while (found != kChartNone && std::max(edges[found].vertexA, edges[found].vertexB) != high) found = bucketNext[found];
      if (found != kChartNone) {
        ChartEdge& edge = edges[found];
        if (edge.face1 != kChartNone) return false;  // a third face
        edge.face1 = f;
        edge.opposite1 = c;
        edge.isBoundary = false;
        face.edge[j] = found;
      } else {
        ChartEdge edge;
        edge.index = static_cast<uint32_t>(edges.size());
        edge.vertexA = a;
        edge.vertexB = b;
        edge.face0 = f;
        edge.opposite0 = c;
        edges.push_back(edge);
        bucketNext.push_back(bucketHead[low]);
        bucketHead[low] = edge.index;
        face.edge[j] = edge.index;
      }
    }
  }
  for (const ChartEdge& edge : edges) {
    vertices[edge.vertexA].edges.push_back(edge.index);
    vertices[edge.vertexB].edges.push_back(edge.index);
  }
  return true;
}

bool MeshChart::SplitNonManifoldVertices() {
  const uint32_t n = static_cast<uint32_t>(vertices.size());
  std::vector<uint8_t> marked(edges.size(), 0);
  std::vector<uint32_t> copiedVertex;  // new vertex n + m copies copiedVertex[m]
  std::vector<uint32_t> recorded;
  for (uint32_t i = 0; i < n; ++i) {
    const std::vector<uint32_t>& fanEdges = vertices[i].edges;
    if (fanEdges.size() <= 2) continue;
    for (const uint32_t e : fanEdges) marked[e] = 0;
    uint32_t fan = 0;
    bool closedFan = false;
    for (uint32_t k = 0; k < fanEdges.size() && !closedFan; ++k) {
      const uint32_t first = fanEdges[k];
      if (marked[first]) continue;
      recorded.clear();
      for (const uint32_t startFace : {edges[first].face0, edges[first].face1}) {
        if (startFace == kChartNone) continue;
        uint32_t edge = first, face = startFace;
        // A fan has at most as many faces as the chart; the bound only guards broken records.
        for (size_t steps = 0; steps <= faces.size(); ++steps) {
          marked[edge] = 1;
          if (fan != 0) recorded.push_back(face);
          uint32_t next = kChartNone;
          for (const uint32_t candidate : faces[face].edge) {
            if (candidate != edge && HasEndPoint(edges[candidate], i)) next = candidate;
          }
          if (next == kChartNone) break;
          edge = next;
          // The boundary edge that ends the fan belongs to it as well.
          marked[edge] = 1;
          face = edges[edge].face0 == face ? edges[edge].face1 : edges[edge].face0;
          if (face == kChartNone) break;
          if (face == startFace) {
            closedFan = true;
            break;
          }
        }
        if (closedFan) break;
      }
      // A closed fan cannot share its vertex with another fan in a manifold; the vertex is left
      // as it is and the ring ordering reports it.
      if (closedFan) break;
      if (fan != 0) {
        const uint32_t copy = n + static_cast<uint32_t>(copiedVertex.size());
        for (const uint32_t f : recorded) {
          const int corner = CornerOf(faces[f], i);
          if (corner < 3) faces[f].vertex[corner] = copy;
        }
        copiedVertex.push_back(i);
      }
      ++fan;
    }
  }
  if (copiedVertex.empty()) return false;
  // Old records keep their source vertex and every copy takes the source of the vertex it copies,
  // so that sourceVertex still names the vertex of the chart this one was derived from.
  vertices.resize(n + copiedVertex.size());
  for (uint32_t m = 0; m < copiedVertex.size(); ++m) {
    const ChartVertex& from = vertices[copiedVertex[m]];
    ChartVertex& to = vertices[n + m];
    to.index = n + m;
    to.originalVertex = from.originalVertex;
    to.sourceVertex = from.sourceVertex;
    to.isBoundary = from.isBoundary;
    to.tag = from.tag;
  }
  return true;
}

bool MeshChart::CheckOrientation() const {
  for (const ChartEdge& edge : edges) {
    if (edge.face1 == kChartNone) continue;
    const ChartFace& f0 = faces[edge.face0];
    const ChartFace& f1 = faces[edge.face1];
    const int j = CornerOf(f0, edge.opposite0), k = CornerOf(f1, edge.opposite1);
    if (j == 3 || k == 3) return false;
    if (f1.vertex[(k + 1) % 3] != f0.vertex[(j + 2) % 3] || f1.vertex[(k + 2) % 3] != f0.vertex[(j + 1) % 3]) {
      return false;
    }
  }
  return true;
}

bool MeshChart::OrderVertexRings() {
  for (uint32_t x = 0; x < vertices.size(); ++x) {
    ChartVertex& vertex = vertices[x];
    if (vertex.edges.empty()) continue;
    vertex.ring.reserve(vertex.edges.size());
    const bool ordered =
        vertex.edges.size() == vertex.faces.size() ? OrderInteriorVertexRing(x) : OrderBoundaryVertexRing(x);
    if (!ordered) return false;
    std::vector<uint32_t>& list = vertex.edges;
    for (size_t k = 0; k < vertex.ring.size(); ++k) {
      for (size_t m = k; m < list.size(); ++m) {
        if (HasEndPoint(edges[list[m]], vertex.ring[k])) {
          std::swap(list[k], list[m]);
          break;
        }
      }
    }
  }
  return true;
}

bool MeshChart::OrderBoundaryVertexRing(uint32_t x) {
  ChartVertex& vertex = vertices[x];
  vertex.isBoundary = true;
  const std::vector<uint32_t>& list = vertex.edges;
  const size_t n = list.size();
  // The face of a boundary edge runs x -> other end exactly when the edge leaves x.
  auto leavesX = [&](uint32_t e) {
    const ChartFace& face = faces[edges[e].face0];
    const int corner = CornerOf(face, x);
    return corner < 3 && face.vertex[(corner + 1) % 3] == OtherEnd(edges[e], x);
  };
  size_t position = 0;
  while (position < n && !edges[list[position]].isBoundary) ++position;
  if (position == n) return false;
  if (!leavesX(list[position])) {
    ++position;
    while (position < n && !edges[list[position]].isBoundary) ++position;
    if (position == n || !leavesX(list[position])) return false;
  }
  uint32_t current = list[position], previous = kChartNone;
  uint32_t neighbour = OtherEnd(edges[current], x);
  for (;;) {
    vertex.ring.push_back(neighbour);
    if (previous != kChartNone && edges[current].isBoundary) return vertex.ring.size() == n;
    // A walk that comes round again is no fan.
    if (vertex.ring.size() >= n) return false;
    const ChartEdge& edge = edges[current];
    neighbour = previous != kChartNone && HasEndPoint(edges[previous], edge.opposite0) ? edge.opposite1 : edge.opposite0;
    uint32_t next = kChartNone;
    for (const uint32_t e : list) {
      if (OtherEnd(edges[e], x) == neighbour) {
        next = e;
        break;
      }
    }
    // Stepping back along the edge just left (or staying) means the faces do not form a fan.
    if (next == kChartNone || next == previous || next == current) return false;
    previous = current;
    current = next;
  }
}

bool MeshChart::OrderInteriorVertexRing(uint32_t x) {
  ChartVertex& vertex = vertices[x];
  vertex.isBoundary = false;
  const std::vector<uint32_t>& list = vertex.edges;
  const size_t n = list.size();
  uint32_t current = list[0], previous = kChartNone;
  uint32_t neighbour = OtherEnd(edges[current], x);
  vertex.ring.push_back(neighbour);
  while (vertex.ring.size() < n) {
    const ChartEdge& edge = edges[current];
    if (previous == kChartNone) {
      const ChartFace& face = faces[edge.face0];
      const int corner = CornerOf(face, x);
      neighbour = corner < 3 && face.vertex[(corner + 1) % 3] == neighbour ? edge.opposite0 : edge.opposite1;
    } else {
      neighbour = HasEndPoint(edges[previous], edge.opposite0) ? edge.opposite1 : edge.opposite0;
    }
    if (std::find(vertex.ring.begin(), vertex.ring.end(), neighbour) != vertex.ring.end()) return false;
    uint32_t next = kChartNone;
    for (const uint32_t e : list) {
      if (OtherEnd(edges[e], x) == neighbour) {
        next = e;
        break;
      }
    }
    if (next == kChartNone) return false;
    vertex.ring.push_back(neighbour);
    previous = current;
    current = next;
  }
  return true;
}

void MeshChart::WriteFaceAdjacency(std::span<uint32_t> adjacency) const {
  for (uint32_t f = 0; f < faces.size(); ++f) {
    for (int j = 0; j < 3; ++j) {
      const ChartEdge& edge = edges[faces[f].edge[j]];
      adjacency[3 * size_t(f) + j] = edge.face1 == kChartNone ? kChartNone : (edge.face0 == f ? edge.face1 : edge.face0);
    }
  }
}

}  // namespace Meshvane
