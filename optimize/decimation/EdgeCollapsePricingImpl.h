// Member definitions of EdgeCollapsePricing, for EdgeCollapsePricing.cpp (the geometric quadric)
// and the attribute-aware decimator instances only.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "optimize/decimation/EdgeCollapsePricing.h"

namespace Meshvane {
namespace edgepricing {

// A minimiser farther from the kept end than this many edge lengths comes from a nearly flat
// quadric: not worth trusting.
constexpr double kOptimalReach = 10.0;
// Components of at most this many faces make every collapse inside them pay (3.6 x 0.6 x area)^2,
// the deviation of 0.6 times the component's area, so tiny parts are not eaten away first.
constexpr uint32_t kSmallComponentFaceCount = 4;
constexpr double kSmallComponentAreaShare = 0.6;

// An error below 0 is rounding, and a NaN one counts for nothing.
inline double ClampedError(double error) { return error > 0.0 ? error : 0.0; }

}  // namespace edgepricing

template <class QuadricT>
bool EdgeCollapsePricing<QuadricT>::IsPlainVertex(uint32_t vertex) const {
  const DecimationVertexCore& v = _decimator._vertices[vertex];
  return !v.IsBorder && v.PartnerCount == 0;
}

template <class QuadricT>
void EdgeCollapsePricing<QuadricT>::EvaluateCandidates(const DecimationEdge& edge, bool allowOptimal,
                                                       Candidates& out) const {
  const DecimationVector& first = _decimator._vertices[edge.KeptVertex].Position;
  const DecimationVector& second = _decimator._vertices[edge.RemovedVertex].Position;
  // One sum on the stack, evaluated at every candidate.
  QuadricT sum;
  sum.SetSum(_quadrics[edge.KeptVertex], _quadrics[edge.RemovedVertex]);
  out.weight = sum.Weight();
  out.optimalCost = DBL_MAX;
  out.hasOptimal = allowOptimal && sum.FindOptimalPosition(out.rawOptimal);
  if (out.hasOptimal) {
    out.optimal = out.rawOptimal;
    if (_decimator._parameters.projectOntoFacePlane) {
      // Behind the plane of the edge's face: onto it.
      const DecimationFace& face = _decimator._faces[edge.Face];
      const double s = face.Normal.Dot(out.optimal) - face.PlaneOffset;
      if (s < 0.0) out.optimal = out.optimal - face.Normal * s;
    }
    const double reach = edgepricing::kOptimalReach * (second - first).Length();
    out.reachSquared = reach * reach;
  }
  out.midpoint = (first + second) * 0.5;
  // The candidates' errors side by side.
  if (out.hasOptimal) {
    const DecimationVector* points[4] = {&first, &second, &out.midpoint, &out.optimal};
    double errors[4];
    sum.template EvaluateAt<4>(points, errors);
    out.optimalCost = errors[3];
    out.firstCost = errors[0], out.secondCost = errors[1], out.midpointCost = errors[2];
  } else {
    const DecimationVector* points[3] = {&first, &second, &out.midpoint};
    double errors[3];
    sum.template EvaluateAt<3>(points, errors);
    out.firstCost = errors[0], out.secondCost = errors[1], out.midpointCost = errors[2];
  }
}

template <class QuadricT>
void EdgeCollapsePricing<QuadricT>::EvaluateCachedCandidates(const DecimationEdge& edge, bool allowOptimal,
                                                             Candidates& out) const {
  const uint32_t epoch = _decimator._edgeEvaluationEpoch;
  if (_cache == nullptr || epoch == 0) {
    EvaluateCandidates(edge, allowOptimal, out);
    return;
  }
  const uint32_t low = std::min(edge.KeptVertex, edge.RemovedVertex), high = std::max(edge.KeptVertex, edge.RemovedVertex);
  using Cache = EdgeEvaluationCache<QuadricT>;
  using Entry = typename Cache::Entry;
  Cache& cache = *_cache;
  if (cache.epoch != epoch) cache.epoch = epoch, cache.count = 0, cache.next = 0;
  const uint64_t key = (static_cast<uint64_t>(low) << 32) | high;
  const Entry* found = nullptr;
  for (uint32_t i = 0; i < cache.count; ++i)
    if (cache.keys[i] == key) {
      found = &cache.entries[i];
      break;
    }
  if (found == nullptr) {
    // The same steps as EvaluateCandidates, from the lower end: the sums, the midpoint and the
    // length are the same numbers whichever end comes first.
    Entry& e = cache.entries[cache.next];
    cache.keys[cache.next] = key;
    cache.next = (cache.next + 1) % Cache::kEntries;
    cache.count = std::min(cache.count + 1, Cache::kEntries);
    const DecimationVector& first = _decimator._vertices[low].Position;
    const DecimationVector& second = _decimator._vertices[high].Position;
    e.sum.SetSum(_quadrics[low], _quadrics[high]);
    e.weight = e.sum.Weight();
    e.hasOptimal = allowOptimal && e.sum.FindOptimalPosition(e.rawOptimal);
    if (e.hasOptimal) {
      const double reach = edgepricing::kOptimalReach * (second - first).Length();
      e.reachSquared = reach * reach;
    }
    e.midpoint = (first + second) * 0.5;
    if (e.hasOptimal) {
      const DecimationVector* points[4] = {&first, &second, &e.midpoint, &e.rawOptimal};
      double errors[4];
      e.sum.template EvaluateAt<4>(points, errors);
      e.rawOptimalCost = errors[3];
      e.lowCost = errors[0], e.highCost = errors[1], e.midpointCost = errors[2];
    } else {
      const DecimationVector* points[3] = {&first, &second, &e.midpoint};
      double errors[3];
      e.sum.template EvaluateAt<3>(points, errors);
      e.lowCost = errors[0], e.highCost = errors[1], e.midpointCost = errors[2];
    }
    found = &e;
  }
  const Entry& e = *found;
  const bool keptIsLow = edge.KeptVertex == low;
  out.weight = e.weight;
  out.optimalCost = DBL_MAX;
  out.hasOptimal = e.hasOptimal;
  if (out.hasOptimal) {
    out.rawOptimal = e.rawOptimal;
    out.optimal = e.rawOptimal;
    out.optimalCost = e.rawOptimalCost;
    if (_decimator._parameters.projectOntoFacePlane) {
      const DecimationFace& face = _decimator._faces[edge.Face];
      const double s = face.Normal.Dot(out.optimal) - face.PlaneOffset;
      if (s < 0.0) {
        out.optimal = out.optimal - face.Normal * s;
        out.optimalCost = e.sum.Evaluate(out.optimal);
      }
    }
    out.reachSquared = e.reachSquared;
  }
  out.midpoint = e.midpoint;
  out.firstCost = keptIsLow ? e.lowCost : e.highCost;
  out.secondCost = keptIsLow ? e.highCost : e.lowCost;
  out.midpointCost = e.midpointCost;
}

template <class QuadricT>
double EdgeCollapsePricing<QuadricT>::SelectTarget(const Candidates& candidates, bool sameDirection,
                                                   const DecimationEdge& edge, DecimationVector* position) const {
  const DecimationVector& kept = _decimator._vertices[edge.KeptVertex].Position;
  const DecimationVector& removed = _decimator._vertices[edge.RemovedVertex].Position;
  // The reach is measured before the projection onto the face plane.
  const bool optimalInReach =
      candidates.hasOptimal && (candidates.rawOptimal - kept).LengthSquared() <= candidates.reachSquared;
  const double optimalCost = optimalInReach ? candidates.optimalCost : DBL_MAX;
  const double keptCost = sameDirection ? candidates.firstCost : candidates.secondCost;
  const double removedCost = sameDirection ? candidates.secondCost : candidates.firstCost;
  const double cost = std::min(std::min(keptCost, std::min(removedCost, candidates.midpointCost)), optimalCost);
  if (position) {
    // Exact equality, in the order minimiser, kept end, removed end, midpoint.
    if (optimalInReach && cost == optimalCost) {
      *position = candidates.optimal;
    } else if (cost == keptCost) {
      *position = kept;
    } else if (cost == removedCost) {
      *position = removed;
    } else {
      *position = candidates.midpoint;
    }
  }
  return cost;
}

template <class QuadricT>
double EdgeCollapsePricing<QuadricT>::WithSmallComponentPenalty(double cost, uint32_t keptVertex) const {
  if (!_decimator._parameters.smallComponentPenalty) return cost;
  const SubMeshInfo& info = _decimator._subMeshInfos[_decimator._vertices[keptVertex].ComponentIndex];
  if (info.FaceCount > edgepricing::kSmallComponentFaceCount) return cost;
  const double share = edgepricing::kSmallComponentAreaShare * info.Area;
  if (!(share > 0.0)) return cost;
  const double penalty = kDeviationDivisor * share;
  return cost + penalty * penalty;
}

template <class QuadricT>
double EdgeCollapsePricing<QuadricT>::EdgeCollapseCost(const DecimationEdge& edge, DecimationVector* target,
                                                       double* weight) const {
  const DecimationVertexCore& kept = _decimator._vertices[edge.KeptVertex];
  const DecimationVertexCore& removed = _decimator._vertices[edge.RemovedVertex];
  const bool border = kept.IsBorder || removed.IsBorder;
  const bool seam = kept.PartnerCount > 0 || removed.PartnerCount > 0;

  DecimationVector position;
  double cost;
  if ((kept.IsBorder && !removed.IsBorder) || kept.PartnerCount > removed.PartnerCount) {
    // Only the kept end is on the border, or it carries more of the seam: it keeps its position.
    QuadricT sum = _quadrics[edge.KeptVertex];
    sum.Add(_quadrics[edge.RemovedVertex]);
    if (weight) *weight = sum.Weight();
    position = kept.Position;
    cost = sum.Evaluate(position);
  } else {
    Candidates candidates;
    EvaluateCandidates(edge, _decimator._parameters.optimalPlacement && !border && !seam, candidates);
    if (weight) *weight = candidates.weight;
    cost = SelectTarget(candidates, true, edge, target || seam ? &position : nullptr);
  }
  if (target) *target = position;
  if (seam) {
    double seamWeight = 0.0;
    const double seamCost = SeamCost(edge, position, &seamWeight);
    if (seamCost == kInadmissibleCost) return kInadmissibleCost;
    cost += seamCost;
    if (weight) *weight += seamWeight;
  }
  return WithSmallComponentPenalty(cost, edge.KeptVertex);
}

template <class QuadricT>
double EdgeCollapsePricing<QuadricT>::SeamCost(const DecimationEdge& edge, const DecimationVector& target,
                                               double* weightOut) const {
  const MeshDecimationBase& d = _decimator;
  double cost = 0.0, weight = 0.0;
  if (d._vertices[edge.KeptVertex].PartnerCount == 0 || d._vertices[edge.RemovedVertex].PartnerCount == 0) {
    // One end on the seam: its partners follow it to the target.
    for (uint32_t end : {edge.KeptVertex, edge.RemovedVertex}) {
      if (d._vertices[end].PartnerCount == 0) continue;
      for (uint32_t u : d.Partners(end)) {
        cost += edgepricing::ClampedError(_quadrics[u].Evaluate(target));
        weight += _quadrics[u].Weight();
      }
    }
  } else {
    // Called from the parallel set-up as well as from the loop: per-thread lists.
    static thread_local std::vector<DecimationEdge> pairs;
    static thread_local std::vector<uint32_t> unpaired;
    if (!d.CollectSeamCollapsePairs(edge, target, &pairs, &unpaired, true)) {
      // Where the loop preserves seams it drops this very collapse at its seam step when the pairs
      // do not cover the removed end's partners. Priced at 0 it would win its face and block it
      // until a neighbour changed, and be taken again after every queue rebuild: it is
      // inadmissible instead, and the face's next edge competes.
      if (d._parameters.preserveSeams && pairs.size() < d._vertices[edge.RemovedVertex].PartnerCount)
        return kInadmissibleCost;
      return 0.0;
    }
    for (const DecimationEdge& pair : pairs) {
      QuadricT sum = _quadrics[pair.KeptVertex];
      sum.Add(_quadrics[pair.RemovedVertex]);
      cost += edgepricing::ClampedError(sum.Evaluate(target));
      weight += sum.Weight();
    }
    for (uint32_t u : unpaired) {
      // A partner that moves alone pays for the distance d it travels: (d + 1)^2 d^2 more.
      const DecimationVector& p = d._vertices[u].Position;
      QuadricT moved = _quadrics[u];
      const double r = (target - p).Length() + 1.0;
      if (r > 1.0) {
        QuadricT point = QuadricT::FromPoint(p);
        point.Scale(r * r);
        moved.Add(point);
      }
      cost += d._parameters.unpairedSeamWeight * edgepricing::ClampedError(moved.Evaluate(target));
      weight += moved.Weight();
    }
  }
  if (weightOut) *weightOut = weight;
  return cost;
}

template <class QuadricT>
double EdgeCollapsePricing<QuadricT>::VertexClusterCost(uint32_t vertex, double* weight) const {
  const MeshDecimationBase& d = _decimator;
  const DecimationVertexCore& v = d._vertices[vertex];
  if (v.PartnerCount == 0 || v.FaceCount == 0) return DBL_MAX;
  // Partners without faces still count: the group is priced as it was found.
  QuadricT sum = _quadrics[vertex];
  for (uint32_t p : d.Partners(vertex)) sum.Add(_quadrics[p]);
  if (weight) *weight = sum.Weight();
  double cost = edgepricing::ClampedError(sum.Evaluate(v.Position)) * d._parameters.clusterWeight;
  if (d._parameters.clusterSeamPenalty > 0.0) {
    const double penalty = d._parameters.clusterSeamPenalty * kDeviationDivisor;
    cost += penalty * penalty;
  }
  return cost;
}

template <class QuadricT>
double EdgeCollapsePricing<QuadricT>::BestFaceEdge(uint32_t index, DecimationFace& face) const {
  const MeshDecimationBase& d = _decimator;
  const uint32_t a = face.Vertices[0], b = face.Vertices[1], c = face.Vertices[2];
  // The three edges along the winding, then the three against it.
  const DecimationEdge edges[6] = {{a, b, index}, {b, c, index}, {c, a, index},
                                   {b, a, index}, {c, b, index}, {a, c, index}};
  Candidates shared[3];
  bool evaluated[3] = {false, false, false};
  // Every admissible edge priced first; the cheapest (the earlier on ties) that passes the flip
  // test wins. That is the edge an edge-by-edge walk keeping the cheapest passing one so far
  // would keep, with the flip test (the dear part) run on fewer edges.
  double costs[6];
  DecimationVector positions[6];
  for (int i = 0; i < 6; ++i) {
    const DecimationEdge& edge = edges[i];
    costs[i] = kInadmissibleCost;
    if (!d.CanCollapseEdge(edge)) continue;
    const int pair = i % 3;
    if (IsPlainVertex(edge.KeptVertex) && IsPlainVertex(edge.RemovedVertex)) {
      if (!evaluated[pair]) {
        EvaluateCachedCandidates(edges[pair], d._parameters.optimalPlacement, shared[pair]);
        evaluated[pair] = true;
      }
      costs[i] = WithSmallComponentPenalty(SelectTarget(shared[pair], i < 3, edge, &positions[i]), edge.KeptVertex);
    } else {
      costs[i] = EdgeCollapseCost(edge, &positions[i], nullptr);
    }
  }
  DecimationEdge best = edges[0];
  double bestCost = kInadmissibleCost;
  // The flip test reads only the two ends and the target, and the faces it tests (those around
  // either end that do not hold both) are the same whichever end is kept. An edge whose reverse
  // (three places on) failed at the very same target fails too, untested: both directions of an
  // edge mostly price alike and come one after the other.
  bool failed[6] = {false, false, false, false, false, false};
  for (;;) {
    // The cheapest edge not yet tested; a cost at the largest double or NaN never wins.
    int next = -1;
    for (int i = 0; i < 6; ++i)
      if (costs[i] < kInadmissibleCost && (next < 0 || costs[i] < costs[next])) next = i;
    if (next < 0) break;
    const int reverse = (next + 3) % 6;
    const bool reverseFailedHere =
        failed[reverse] && std::memcmp(&positions[reverse], &positions[next], sizeof(DecimationVector)) == 0;
    if (!reverseFailedHere && d.PassesFlipTest(edges[next], positions[next])) {
      best = edges[next];
      bestCost = costs[next];
      break;
    }
    failed[next] = true;
    costs[next] = kInadmissibleCost;
  }
  face.BestEdge = best;
  face.Cost = bestCost;
  // A zero-area face that no seam holds goes first, collapsed for free (see DecimationRules).
  const bool admitted = bestCost != kInadmissibleCost;
  if (face.Area == 0.0 && admitted == (d._rules == DecimationRules::Engine) && d._vertices[a].PartnerCount == 0 &&
      d._vertices[b].PartnerCount == 0 && d._vertices[c].PartnerCount == 0)
    face.Cost = -DBL_MAX;
  return face.Cost;
}

}  // namespace Meshvane
