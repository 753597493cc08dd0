// Stretch optimisation of a flattened chart by moving one vertex at a time, as in Sander, Snyder,
// Gortler and Hoppe, "Texture mapping progressive meshes" (2001): a vertex is moved inside a disc
// around it along random directions with a bisection on each, and a move is kept only when it
// strictly lowers the vertex's value (the worst-direction stretch of its fan, or the sum of its
// faces' mean-square stretch). Vertices are taken worst first from an indexed heap, so that a move
// re-queues only its ring neighbours.
//
// The directions come from the thread's classic generator reseeded with 2 before every move, so a
// chart's result depends only on the chart, not on the thread or on what ran before.
#include "uv/charts/ChartStretchOptimizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/Angles.h"
#include "core/Random.h"
#include "uv/charts/ChartStretch.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;

constexpr uint32_t kRandomSeedPerMove = 2;

float DistanceSquared(const Vec2& a, const Vec2& b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

}  // namespace

// Face values are measured before vertex values because VertexStretch combines what faceValues
// holds. ran turns true only at the very end, so a caller that sees S_OK with ran false must not
// start a pass. foldedVertexCount is added to and not reset here, so it is a plain count only
// after the first worst-direction set-up of a state.
HRESULT StretchOptimizer::SetUpPass(bool maxMode, bool moveBoundary, float minVertexStretch, int64_t maxSweeps,
                                    int64_t samplesPerVertex, bool& ran) {
  ran = false;
  const uint64_t vertexCount = _chart.vertices.size(), faceCount = _chart.faces.size();
  // True only for a fresh state on a non-empty chart. A second pass keeps the arrays, and the
  // boundary lists are not appended twice. The chart's vertices, faces and edges must therefore
  // keep their numbering between passes.
  if (_state.entries.size() != vertexCount || _state.faceValues.size() != faceCount) {
    _state.faceValues.assign(faceCount, 0.0f);
    _state.vertexValues.assign(vertexCount, 0.0f);
    _state.entries.assign(vertexCount, HeapItem{});
    // One slot per vertex is enough because an entry is queued at most once at a time;
    // QueueFoldedVertices relies on this when it ignores the result of Push.
    if (!_state.heap.Reserve(vertexCount)) return E_OUTOFMEMORY;
    for (const ChartVertex& vertex : _chart.vertices) {
      if (vertex.isBoundary) _state.boundaryVertices.push_back(vertex.index);
    }
    for (const ChartEdge& edge : _chart.edges) {
      if (edge.isBoundary) _state.boundaryEdges.push_back(edge.index);
    }
  }
  if (maxMode) {
    if (std::fabs(_chart.surfaceArea) <= 1e-6f) return S_OK;
    const float quotient = _chart.ParameterArea() / _chart.surfaceArea;
    // Example: a parameter area of 4 over a surface area of 1 gives scale 2. The map from plane to
    // surface then has singular values near 0.5, which the scale brings back to 1. A negative
    // quotient becomes 0 because its square root would be NaN.
    _state.scale = quotient < 0.0f ? 0.0f : std::sqrt(quotient);
  } else {
    _state.scale = 1.0f;
  }
  // Measured once per state, so the second pass bisects down to the same distance as the first
  // although the vertices have moved since.
  if (_state.stepLength == 0.0f) _state.stepLength = _chart.RmsEdgeLength();
  _state.maxMode = maxMode;
  _state.moveBoundary = moveBoundary;
  _state.moveInterior = true;
  _state.minVertexStretch = minVertexStretch;
  _state.maxSweeps = maxSweeps;
  _state.samplesPerVertex = samplesPerVertex;
  _state.stopFraction = 1e-4f;
  _state.foldedThreshold = kFoldedThreshold;
  for (const ChartFace& face : _chart.faces) {
    const float value = FaceValue(face.index, UV(face.vertex[0]), UV(face.vertex[1]), UV(face.vertex[2]));
    _state.faceValues[face.index] = value;
    if (maxMode) _state.maxFaceValue = std::max(_state.maxFaceValue, value);
  }
  for (const ChartVertex& vertex : _chart.vertices) {
    const float value = _chart.VertexStretch(maxMode, vertex.index, _state.faceValues);
    _state.vertexValues[vertex.index] = value;
    if (maxMode && value >= _state.foldedThreshold) ++_state.foldedVertexCount;
  }
  ran = true;
  return S_OK;
}

// Writes keys without telling the heap, so it may run only while no entry is queued.
void StretchOptimizer::FillEntries() {
  for (uint32_t v = 0; v < _state.entries.size(); ++v) {
    _state.entries[v].key = _state.vertexValues[v];
    _state.entries[v].id = v;
  }
}

HRESULT StretchOptimizer::RunPass() {
  // Without a recorded value the first mean-square sweep would compare against 0 and stop at once;
  // FLT_MAX lets it go on to a second.
  if (_state.maxFaceValue == 0.0f) _state.maxFaceValue = FLT_MAX;
  FillEntries();
  for (int64_t sweep = 0; sweep < std::max<int64_t>(_state.maxSweeps, 1); ++sweep) {
    // Keys need no refill between sweeps: RelocateQueuedVertices updates the key of each moved
    // vertex and of its ring, the only values a move changes.
    for (HeapItem& item : _state.entries) {
      if (!_state.heap.Push(&item)) return E_OUTOFMEMORY;
    }
    const HRESULT result = RelocateQueuedVertices();
    if (Failed(result)) return result;
    if (_state.maxMode) continue;
    float largest = 0.0f;
    for (const float value : _state.faceValues) largest = std::max(largest, value);
    // Example: when the largest value goes from 3.0 to 2.995 the loop ends, while a fall to 2.9
    // earns another sweep. A rise gives a negative difference and ends it too, as does a face
    // still at kInfiniteStretch when that was also the previous largest.
    if (_state.maxFaceValue - largest < 0.01f) break;
    _state.maxFaceValue = largest;
  }
  return S_OK;
}

HRESULT StretchOptimizer::RelocateQueuedVertices() {
  while (HeapItem* item = _state.heap.Pop()) {
    // Later keys are no larger, yet the loop goes on so that the heap ends up empty: the next
    // sweep pushes every entry again.
    if (item->key < _state.minVertexStretch) continue;
    const uint32_t vertex = item->id;
    const ChartVertex& record = _chart.vertices[vertex];
    if (record.isBoundary ? !_state.moveBoundary : !_state.moveInterior) continue;
    bool moved = false;
    const HRESULT result = RelocateVertex(vertex, moved);
    if (Failed(result)) return result;
    if (!moved) continue;
    item->key = _state.vertexValues[vertex];
    for (const uint32_t n : record.ring) {
      HeapItem& neighbour = _state.entries[n];
      // A neighbour already taken off gets its new key directly and stays out until it is queued
      // again, so each vertex is tried at most once per drain and the loop must end. One still
      // queued has to go through UpdateKey, which keeps the heap in order.
      if (!_state.heap.Contains(&neighbour)) {
        neighbour.key = _state.vertexValues[n];
      } else {
        _state.heap.UpdateKey(&neighbour, _state.vertexValues[n]);
      }
    }
  }
  return S_OK;
}

// Judges by the entries' keys, not by vertexValues, so FillEntries must have run before the first
// call. The ring is queued as well because moving another corner may unfold a face that the folded
// vertex cannot unfold alone.
int64_t StretchOptimizer::QueueFoldedVertices() {
  int64_t count = 0;
  const auto queue = [&](uint32_t v) {
    HeapItem& item = _state.entries[v];
    // A vertex can be reached from several folded neighbours, hence the check before the push.
    if (!_state.heap.Contains(&item)) _state.heap.Push(&item);  // the slots are reserved
  };
  for (const ChartVertex& vertex : _chart.vertices) {
    if (_state.entries[vertex.index].key < _state.foldedThreshold) continue;
    queue(vertex.index);
    for (const uint32_t n : vertex.ring) queue(n);
    ++count;
  }
  return count;
}

// The value buffers are sized to the fan because EvaluateVertexPosition writes one value per entry
// of the vertex's faces list. The search starts from the present position and value, so doing
// nothing is the fallback.
HRESULT StretchOptimizer::RelocateVertex(uint32_t vertex, bool& moved) {
  moved = false;
  const size_t fanSize = _chart.vertices[vertex].faces.size();
  _state.moveFaceValues.resize(fanSize);
  _state.bestFaceValues.resize(fanSize);
  _state.trialFaceValues.resize(fanSize);
  for (size_t k = 0; k < fanSize; ++k) _state.moveFaceValues[k] = _state.faceValues[_chart.vertices[vertex].faces[k]];
  VertexMove move;
  move.vertex = vertex;
  move.best = UV(vertex);
  move.bestValue = _state.vertexValues[vertex];
  if (_chart.vertices[vertex].isBoundary) {
    PrepareBoundaryMove(move);
  } else {
    PrepareInteriorMove(move);
  }
  // No room to search, for instance when a neighbour lies on the disc's centre. The vertex stays
  // put, and an interior candidate found while preparing is dropped too.
  if (std::fabs(move.radius) <= 1e-6f) return S_OK;
  moved = SearchVertexPosition(move);
  return S_OK;
}

// The proposal is the present position with its present value, so if no sample does better the
// search ends without a move.
void StretchOptimizer::PrepareBoundaryMove(VertexMove& move) const {
  const ChartVertex& record = _chart.vertices[move.vertex];
  move.centre = move.candidate = UV(move.vertex);
  move.candidateValue = _state.vertexValues[move.vertex];
  // The disc stays clear of the neighbours and of every other part of the boundary, so that a
  // boundary vertex cannot be moved across it.
  float d2 = FLT_MAX;
  for (const uint32_t n : record.ring) d2 = std::min(d2, DistanceSquared(move.centre, UV(n)));
  for (const uint32_t e : _state.boundaryEdges) {
    const ChartEdge& edge = _chart.edges[e];
    // The vertex's own edges lie at distance 0 and would shrink the disc to nothing.
    if (edge.vertexA == move.vertex || edge.vertexB == move.vertex) continue;
    d2 = std::min(d2, PointSegmentDistanceSquared(move.centre, UV(edge.vertexA), UV(edge.vertexB)));
  }
  // The reverse test: the two boundary edges at this vertex swing along with it, so other boundary
  // vertices must not be close to them either.
  for (const uint32_t e : record.edges) {
    const ChartEdge& edge = _chart.edges[e];
    if (!edge.isBoundary) continue;
    const Vec2 a = UV(edge.vertexA), b = UV(edge.vertexB);
    for (const uint32_t w : _state.boundaryVertices) {
      if (w == edge.vertexA || w == edge.vertexB) continue;
      d2 = std::min(d2, PointSegmentDistanceSquared(UV(w), a, b));
    }
  }
  move.radius = 0.8f * std::sqrt(d2);
}

// The disc is centred on the average of the ring, not on the vertex's present position, and its
// radius is 80% of the distance from there to the nearest neighbour: 5 gives 4. The starting
// candidate may lie outside this disc, since it can be 80% of the way to a farther neighbour.
void StretchOptimizer::PrepareInteriorMove(VertexMove& move) {
  const ChartVertex& record = _chart.vertices[move.vertex];
  Vec2 sum(0.0f, 0.0f);
  for (const uint32_t n : record.ring) sum = sum + UV(n);
  const float count = static_cast<float>(record.ring.size());
  move.centre = Vec2(sum.x / count, sum.y / count);
  move.candidate = move.centre;
  move.candidateValue = EvaluateVertexPosition(move.vertex, move.centre, _state.bestFaceValues);
  // Points 80% of the way out to each neighbour, in case the centre itself is a poor place.
  const float toward = 0.8f, stay = 1.0f - toward;
  float nearest = FLT_MAX;
  for (const uint32_t n : record.ring) {
    const Vec2 q = UV(n);
    const Vec2 trial(toward * q.x + stay * move.centre.x, toward * q.y + stay * move.centre.y);
    const float value = EvaluateVertexPosition(move.vertex, trial, _state.trialFaceValues);
    if (value < move.candidateValue) {
      move.candidate = trial;
      move.candidateValue = value;
      _state.bestFaceValues = _state.trialFaceValues;
    }
    nearest = std::min(nearest, DistanceSquared(move.centre, q));
  }
  move.radius = 0.8f * std::sqrt(nearest);
}

// The prepared candidate is set aside first, because the samples overwrite it, and competes again
// only at the end. best carries over from one direction to the next, so later bisections start
// from the best point so far.
bool StretchOptimizer::SearchVertexPosition(VertexMove& move) {
  const Vec2 proposal = move.candidate;
  const float proposalValue = move.candidateValue;
  const float entryValue = _state.vertexValues[move.vertex];
  const float stop = _state.stepLength * _state.stopFraction;
  const float stopSquared = stop * stop;
  SeedRandom(kRandomSeedPerMove);
  for (int64_t sample = 0; sample < _state.samplesPerVertex; ++sample) {
    // Maps a draw from 0 to kRandomMax onto 0 to 2 pi; a draw of a quarter of kRandomMax points
    // straight up. Candidates start on the rim of the disc, and the bisection reaches the inside.
    const float angle = 2.0f * static_cast<float>(Random()) * kPiFloat / static_cast<float>(kRandomMax);
    move.candidate = Vec2(move.centre.x + move.radius * std::cos(angle), move.centre.y + move.radius * std::sin(angle));
    move.candidateValue = EvaluateVertexPosition(move.vertex, move.candidate, _state.bestFaceValues);
    // Bisection between best and candidate, keeping the better end and moving the other.
    float t = DistanceSquared(move.best, move.candidate);
    while (t > stopSquared) {
      const Vec2 middle((move.best.x + move.candidate.x) * 0.5f, (move.best.y + move.candidate.y) * 0.5f);
      const float value = EvaluateVertexPosition(move.vertex, middle, _state.trialFaceValues);
      // The worse end moves to the middle even if the middle is worse still. With best at 3,
      // candidate at 2 and middle at 4, best becomes 4 and the candidate stays 2. The lower of the
      // two values never rises, and the swap after the loop puts it back into best.
      if (move.candidateValue > move.bestValue) {
        move.candidate = middle;
        move.candidateValue = value;
      } else {
        move.best = middle;
        move.bestValue = value;
      }
      const float next = DistanceSquared(move.best, move.candidate);
      // Each halving quarters the squared distance; this ends the loop when rounding or tiny
      // coordinates leave no real progress.
      if (std::fabs(t - next) <= 1e-12f || next > t) break;
      t = next;
    }
    if (move.candidateValue < move.bestValue) {
      move.best = move.candidate;
      move.bestValue = move.candidateValue;
    }
  }
  const bool keepProposal = proposalValue <= move.bestValue;
  const Vec2 result = keepProposal ? proposal : move.best;
  const float resultValue = keepProposal ? proposalValue : move.bestValue;
  // FLT_MAX is the value of a folded fan, so a vertex in worst-direction mode moves only if its
  // whole fan ends up unfolded. Written as negations, both tests also refuse NaN.
  if (!(resultValue < FLT_MAX) || !(resultValue < entryValue)) return false;
  // The buffers hold the values of whichever position was tried last, so the winner is measured
  // again before its face values are stored.
  const float value = EvaluateVertexPosition(move.vertex, result, _state.bestFaceValues);
  CommitVertexMove(move.vertex, result, value, _state.bestFaceValues);
  return true;
}

// Tries a position without touching the chart. Corners keep the face's order, so a face that flips
// over is seen as folded.
float StretchOptimizer::EvaluateVertexPosition(uint32_t vertex, const Vec2& position, std::span<float> faceValues) const {
  const ChartVertex& record = _chart.vertices[vertex];
  for (size_t k = 0; k < record.faces.size(); ++k) {
    const ChartFace& face = _chart.faces[record.faces[k]];
    Vec2 corner[3];
    for (int c = 0; c < 3; ++c) corner[c] = face.vertex[c] == vertex ? position : UV(face.vertex[c]);
    faceValues[k] = FaceValue(face.index, corner[0], corner[1], corner[2]);
  }
  return CombineFaceStretch(_state.maxMode, record, faceValues);
}

// The fan's face values must be stored before the ring is recomputed from them. Faces outside the
// fan keep their shape, so no vertex beyond the ring changes value. Heap keys are left to the
// caller.
void StretchOptimizer::CommitVertexMove(uint32_t vertex, const Vec2& position, float value,
                                        std::span<const float> faceValues) {
  ChartVertex& record = _chart.vertices[vertex];
  _state.vertexValues[vertex] = value;
  record.u = position.x;
  record.v = position.y;
  for (size_t k = 0; k < record.faces.size(); ++k) _state.faceValues[record.faces[k]] = faceValues[k];
  for (const uint32_t n : record.ring) {
    _state.vertexValues[n] = _chart.VertexStretch(_state.maxMode, n, _state.faceValues);
  }
}

HRESULT MeshChart::OptimizeChartStretch() {
  if (isStretchOptimised) return S_OK;
  if (std::fabs(stretchSum - referenceStretchSum) <= 1e-6f) {
    parameterArea = surfaceArea;
    isStretchOptimised = true;
    return S_OK;
  }
  if (faces.size() == 1) {
    FlattenSingleFace();
    parameterArea = surfaceArea;
    isStretchOptimised = true;
    return S_OK;
  }
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    StretchPassState state;
    StretchOptimizer optimizer(*this, state);
    bool ran = false;
    // Worst-direction pass, boundary included: two sweeps with nine directions per vertex, leaving
    // vertices below 2 alone. If it cannot run, the chart is returned with S_OK but not marked as
    // optimised.
    HRESULT result = optimizer.SetUpPass(true, true, 2.0f, 2, 9, ran);
    if (Failed(result) || !ran) return result;
    result = optimizer.RunPass();
    if (Failed(result)) return result;
    // The mean-square pass holds the boundary fixed and tries every interior vertex, for at most
    // seven sweeps.
    result = optimizer.SetUpPass(false, false, 0.0f, 7, 9, ran);
    if (Failed(result) || !ran) return result;
    result = optimizer.RunPass();
    if (Failed(result)) return result;
    float sum = 0.0f;
    // Two kInfiniteStretch values add up to infinity; the clamp keeps the sum at the largest
    // float, which other code compares against.
    for (const float value : state.faceValues) sum = std::min(sum + value, kInfiniteStretch);
    stretchSum = sum;
    parameterArea = ParameterArea();
    isStretchOptimised = true;
    return S_OK;
  });
}

// Does its own rounds instead of calling RunPass, so the sweep count handed to SetUpPass has no
// effect here. Moved vertices stay moved even when acceptable ends up false.
HRESULT MeshChart::RepairFoldedFaces(bool& acceptable) {
  acceptable = false;
  return ReturnOutOfMemoryAsResult([&]() -> HRESULT {
    StretchPassState state;
    StretchOptimizer optimizer(*this, state);
    bool ran = false;
    const HRESULT result = optimizer.SetUpPass(true, true, 0.0f, 12, 12, ran);
    if (Failed(result) || !ran) return result;
    if (state.foldedVertexCount == 0) {
      acceptable = true;
      return S_OK;
    }
    optimizer.FillEntries();
    for (int round = 0; round < 12; ++round) {
      if (optimizer.QueueFoldedVertices() == 0) break;
      const HRESULT moved = optimizer.RelocateQueuedVertices();
      if (Failed(moved)) return moved;
    }
    float foldedArea = 0.0f;
    for (const ChartFace& face : faces) {
      if (state.faceValues[face.index] >= state.foldedThreshold) foldedArea += base->faceAreas[face.originalFace];
    }
    // Example: folded faces of area 0.02 on a surface of 4 give a share of 0.005, accepted if the
    // tolerance is at least that. The division is sound because SetUpPass does not run on a
    // surface area of 1e-6 or less in magnitude.
    acceptable = base->foldedAreaTolerance >= foldedArea / surfaceArea;
    return S_OK;
  });
}

// Needs at least one face. A triangle can be laid flat without distortion, so its mean-square
// stretch is 1 and the area-weighted sum equals the face's area.
void MeshChart::FlattenSingleFace() {
  const ChartFace& face = faces.front();
  const FlatTriangle flat =
      FlattenTriangle(GetPosition(face.vertex[0]), GetPosition(face.vertex[1]), GetPosition(face.vertex[2]));
  for (int k = 0; k < 3; ++k) {
    vertices[face.vertex[k]].u = flat.corners[k].x;
    vertices[face.vertex[k]].v = flat.corners[k].y;
  }
  stretchSum = base->faceAreas[face.originalFace];
  parameterArea = surfaceArea;
  isParameterised = true;
}

}  // namespace Meshvane
