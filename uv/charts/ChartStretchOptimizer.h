// The pass machinery of MeshChart::OptimizeChartStretch and MeshChart::RepairFoldedFaces, open to
// the tests and benchmarks so that each pass can be run and measured on its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "uv/charts/IndexedMaxHeap.h"
#include "uv/charts/MeshChart.h"

namespace Meshvane {

// A value at or above it marks a folded vertex or face (just under half the largest float, so that
// it is met by kInfiniteStretch and by nothing finite a flattening produces).
constexpr float kFoldedThreshold = 1.7014117e38f;

// What one optimisation or repair call keeps across its passes.
struct StretchPassState {
  bool maxMode = false;
  bool moveBoundary = false;
  bool moveInterior = false;
  // Multiplies both singular values in the worst-direction measure: the chart's overall planar
  // scale relative to its surface, so that a uniformly scaled flattening counts as unstretched.
  float scale = 0.0f;
  int64_t maxSweeps = 0;
  int64_t samplesPerVertex = 0;
  float minVertexStretch = 0.0f;
  // Root-mean-square planar edge length at the first set-up; the bisection stops at
  // stepLength * stopFraction.
  float stepLength = 0.0f;
  float stopFraction = 0.0f;
  IndexedMaxHeap<HeapItem> heap;
  std::vector<HeapItem> entries;
  std::vector<float> vertexValues;
  std::vector<float> faceValues;
  // The largest worst-direction face value at the first set-up; the mean-square pass stops once
  // its largest face value falls by less than 0.01 in a sweep.
  float maxFaceValue = 0.0f;
  float foldedThreshold = 0.0f;
  int64_t foldedVertexCount = 0;

  // Kept for the whole call so that a move allocates nothing: the chart's boundary vertices and
  // edges in index order (for the boundary disc) and the per-face values of one move.
  std::vector<uint32_t> boundaryVertices;
  std::vector<uint32_t> boundaryEdges;
  std::vector<float> moveFaceValues, bestFaceValues, trialFaceValues;
};

// One vertex move: the disc to search and the best and candidate positions found so far.
struct VertexMove {
  uint32_t vertex = 0;
  MeshvaneVector2<float> centre, best, candidate;
  float bestValue = 0.0f, candidateValue = 0.0f;
  float radius = 0.0f;
};

// Runs the passes of one call on one chart; the state outlives the passes.
class StretchOptimizer {
 public:
  using Vec2 = MeshvaneVector2<float>;

  StretchOptimizer(MeshChart& chart, StretchPassState& state) : _chart(chart), _state(state) {}

  // Allocates the state's arrays at the first call, measures every face and vertex in the chosen
  // mode and stores the pass settings. ran is false (nothing measured) for a worst-direction pass
  // on a chart without surface area.
  HRESULT SetUpPass(bool maxMode, bool moveBoundary, float minVertexStretch, int64_t maxSweeps,
                    int64_t samplesPerVertex, bool& ran);
  // Sweeps of RelocateQueuedVertices over every vertex: maxSweeps in worst-direction mode; in
  // mean-square mode until the largest face value falls by less than 0.01.
  HRESULT RunPass();
  // Takes every vertex off the heap, worst first, and moves those the pass may move.
  HRESULT RelocateQueuedVertices();
  // Queues every vertex marked folded with its ring neighbours; the number of folded vertices.
  int64_t QueueFoldedVertices();
  // Sets every heap item's key to the vertex's current value.
  void FillEntries();

 private:
  HRESULT RelocateVertex(uint32_t vertex, bool& moved);
  void PrepareBoundaryMove(VertexMove& move) const;
  void PrepareInteriorMove(VertexMove& move);
  bool SearchVertexPosition(VertexMove& move);
  // The vertex's value with the vertex at `position` and every other corner where it is; the
  // values of its faces (in the order of its faces list) go to faceValues.
  float EvaluateVertexPosition(uint32_t vertex, const Vec2& position, std::span<float> faceValues) const;
  void CommitVertexMove(uint32_t vertex, const Vec2& position, float value, std::span<const float> faceValues);
  float FaceValue(uint32_t face, const Vec2& p0, const Vec2& p1, const Vec2& p2) const {
    float area;
    return _state.maxMode ? _chart.FaceMaxStretch(face, p0, p1, p2, _state.scale, area)
                          : _chart.FaceL2Stretch(face, p0, p1, p2, area);
  }
  Vec2 UV(uint32_t vertex) const { return Vec2(_chart.vertices[vertex].u, _chart.vertices[vertex].v); }

  MeshChart& _chart;
  StretchPassState& _state;
};

}  // namespace Meshvane
