// An order of importance among a chart's vertices for landmark selection: a copy of the chart is
// simplified by quadric-error edge collapses (Garland and Heckbert, "Surface simplification using
// quadric error metrics", 1997) down to 85 vertices, and every removed vertex gets the number of
// the collapse that removed it as its level; survivors keep -1. The collapses are topological
// only: the kept vertex does not move, nothing of the chart changes, and the copy is thrown away.
//
// The copy keeps one plane per face and one per boundary edge (perpendicular to the surface along
// the edge), so collapses along the boundary cost what they cut off the outline.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "uv/charts/ChartResult.h"
#include "uv/charts/IndexedMaxHeap.h"

namespace Meshvane {

class ChartBaseMesh;
class ChartProgressReporter;
class MeshChart;

// The quadric of a plane n.x + d = 0, or a sum of them: n n^T row by row (9 values), then
// a d, b d, c d, then d^2.
using SimplifierQuadric = std::array<double, 13>;

struct SimplifierVertex {
  // The chart vertex.
  uint32_t index = 0;
  uint32_t meshVertex = 0;
  // -1 until removed, then the number of the collapse that removed it.
  int32_t level = -1;
  bool isBoundary = false;
  std::vector<uint32_t> neighbours;
  std::vector<uint32_t> faces;
  std::vector<uint32_t> edges;
  std::vector<uint32_t> planes;
  SimplifierQuadric quadric{};
  bool isRemoved = false;
};

struct SimplifierFace {
  uint32_t index = 0;
  uint32_t corners[3] = {0, 0, 0};
  uint32_t edges[3] = {0, 0, 0};
  MeshvaneVector3<float> normal{0.0f, 0.0f, 0.0f};
  bool isRemoved = false;
};

struct SimplifierEdge {
  uint32_t index = 0;
  uint32_t vertexA = 0;
  uint32_t vertexB = 0;
  uint32_t face0 = 0;
  uint32_t face1 = 0;
  uint32_t opposite0 = 0;
  uint32_t opposite1 = 0;
  bool isBoundary = false;
  double cost = 0.0;
  // 1: a collapse removes vertexB and keeps vertexA; 0: it removes vertexA and keeps vertexB.
  uint32_t removedEnd = 1;
  bool isRemoved = false;
};

// One per edge; the key is the negated cost, so the cheapest edge is on top.
struct SimplifierHeapItem {
  double key = 0.0;
  uint32_t edge = 0;
  uint64_t position = kHeapPositionNone;
};

// What the simplification did, in order, when recordHistory is set.
struct SimplifierEvent {
  enum Kind : uint8_t { Collapse, OrientationRetry };
  Kind kind;
  // 1 or 2: the phase with the cost limit and orientation test, or the one without.
  uint8_t phase;
  uint32_t edge;
  uint32_t kept;
  uint32_t removed;
  // The edge's key when it was popped (a retry pushes it back at 100 times that).
  double key;
};

class ChartSimplifier {
 public:
  // Releases earlier content, copies the chart (its topology must be built), builds the planes,
  // the vertex quadrics and the edge costs, advancing the chart's progress one step first and one
  // per vertex and per edge. E_OUTOFMEMORY, or a negative progress result.
  HRESULT Initialise(const MeshChart& chart);
  // Collapses edges, cheapest first, until 85 vertices remain: first only collapses that keep
  // every face's orientation and cost at most 0.9 of the chart's diagonal (a flipping collapse is
  // retried at 100 times its cost), then any that the topology allows. Sets the levels.
  HRESULT Simplify();
  void Release();

  std::vector<SimplifierVertex> vertices;
  std::vector<SimplifierFace> faces;
  std::vector<SimplifierEdge> edges;
  std::vector<SimplifierQuadric> planes;
  // The diagonal of the chart's bounding box.
  float diagonal = 0.0f;
  const ChartBaseMesh* base = nullptr;
  ChartProgressReporter* progress = nullptr;

  bool recordHistory = false;
  std::vector<SimplifierEvent> history;

 private:
  MeshvaneVector3<double> Position(uint32_t vertex) const;
  void ComputeEdgeCost(uint32_t edge);
  // Whether e should be passed over: already gone, an interior edge between two boundary vertices,
  // or a collapse that would make the copy non-manifold.
  bool IsSkipped(uint32_t edge, uint32_t kept, uint32_t removed) const;
  bool CanCollapseTopologically(uint32_t edge, uint32_t kept, uint32_t removed) const;
  bool CollapseKeepsOrientation(uint32_t kept, uint32_t removed) const;
  HRESULT CollapseEdge(uint32_t edge, uint32_t kept, uint32_t removed);
  HRESULT AdvanceProgress() const;
  void Record(SimplifierEvent::Kind kind, uint8_t phase, const SimplifierHeapItem& item, uint32_t kept,
              uint32_t removed);

  // A fresh stamp marks the planes of one vertex, so membership tests between two plane lists cost
  // their lengths, not their product (late in a large chart's simplification the surviving
  // vertices carry thousands of planes each).
  uint32_t NextPlaneStamp();

  std::vector<SimplifierHeapItem> _items;
  IndexedMaxHeap<SimplifierHeapItem> _heap;
  std::vector<uint32_t> _planeMarks;
  uint32_t _planeStamp = 0;
};

}  // namespace Meshvane
