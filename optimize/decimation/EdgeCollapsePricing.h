// The price of a collapse, for every decimator: the cost and target of one directed edge, with the
// seam cost of the ends' co-located partners and the penalty of tiny components, the best edge of
// a face, and the cost of merging a co-located group.
//
// One body serves every quadric type: only summing two quadrics (Add), the error at a point
// (Evaluate) and the point of least error (FindOptimalPosition) differ, and Quadric and
// AttributeQuadric offer them under the same names. The geometric instance is compiled once
// (EdgeCollapsePricing.cpp) for the position-only decimator and every geometric decimator; each
// attribute-aware decimator instance compiles its own (EdgeCollapsePricingImpl.h).
#pragma once

#include <cstdint>

#include "optimize/decimation/MeshDecimationBase.h"
#include "optimize/decimation/Quadric.h"

namespace Meshvane {

// What pricing an edge between two plain vertices computes that depends neither on the face
// being priced nor on the direction: the summed quadric and its minimiser, the midpoint and the
// costs at the ends, the midpoint and the unprojected minimiser. Within one collapse's walk no
// vertex moves and no quadric changes, and the faces re-priced around the kept vertex share their
// spoke edges in pairs: each spoke is evaluated once (MeshDecimationBase::_edgeEvaluationEpoch).
template <class QuadricT>
struct EdgeEvaluationCache {
  struct Entry {
    bool hasOptimal = false;
    QuadricT sum;
    DecimationVector rawOptimal, midpoint;
    double weight = 0, rawOptimalCost = 0, reachSquared = 0, lowCost = 0, highCost = 0, midpointCost = 0;
  };
  static constexpr uint32_t kEntries = 32;
  // The edge of each entry (the lower id in the high half), apart from the entries, which are
  // large: a lookup reads a few lines of keys, not a line of every entry. Only the first `count`
  // keys belong to the walk `epoch`; a new walk starts empty.
  uint64_t keys[kEntries] = {};
  uint32_t epoch = 0, count = 0, next = 0;
  Entry entries[kEntries];
};

template <class QuadricT>
class EdgeCollapsePricing {
 public:
  // `quadrics` is the decimator's quadric array, indexed like its vertices; `cache`, when given,
  // keeps edge evaluations while the decimator's evaluation epoch is open.
  EdgeCollapsePricing(const MeshDecimationBase& decimator, const QuadricT* quadrics,
                      EdgeEvaluationCache<QuadricT>* cache = nullptr)
      : _decimator(decimator), _quadrics(quadrics), _cache(cache) {}

  // The cost of the edge at its best target: the kept end's position when only it is on a border
  // or it has more seam partners; else the cheapest of the quadric's minimiser (when neither end
  // is on a border or seam), the kept end, the removed end and the midpoint, ties in that order.
  // Then the seam cost at that target (kInadmissibleCost, and nothing else, when it is) and the
  // small-component penalty. `target` receives the position, `weight` the summed area weight.
  double EdgeCollapseCost(const DecimationEdge& edge, DecimationVector* target, double* weight) const;
  // What moving the partners of the edge's ends to the target adds; `weight` receives their area
  // weight. When the partners cannot follow: nothing, or kInadmissibleCost where the loop, keeping
  // seams, would drop the collapse.
  double SeamCost(const DecimationEdge& edge, const DecimationVector& target, double* weight) const;
  // The cheapest admissible of the face's six directed edges that passes the flip test (ties to
  // the earlier in the order AB, BC, CA, BA, CB, AC), written into `face`, the record of face
  // `index`; returns the cost stored.
  double BestFaceEdge(uint32_t index, DecimationFace& face) const;
  // The cost of merging the vertex's co-located partners into it (MeshDecimationBase's
  // ComputeVertexClusterCost).
  double VertexClusterCost(uint32_t vertex, double* weight) const;

 private:
  // The candidate targets of an edge and their costs under the summed quadric. The sum, the
  // minimiser, the midpoint and the end costs do not depend on the direction: an edge between two
  // plain vertices is evaluated once for both. Only the minimiser's reach is measured from the
  // kept end.
  struct Candidates {
    bool hasOptimal;
    DecimationVector rawOptimal, optimal, midpoint;
    double weight, optimalCost, reachSquared, firstCost, secondCost, midpointCost;
  };
  // Evaluated for the edge as given: `first` is its kept end, `second` its removed end.
  void EvaluateCandidates(const DecimationEdge& edge, bool allowOptimal, Candidates& out) const;
  // The same through the cache, for an edge between two plain vertices priced for its face.
  void EvaluateCachedCandidates(const DecimationEdge& edge, bool allowOptimal, Candidates& out) const;
  // The cheapest candidate for `edge`, which runs the way the candidates were evaluated
  // (sameDirection) or the other way; its position goes to `position` when given.
  double SelectTarget(const Candidates& candidates, bool sameDirection, const DecimationEdge& edge,
                      DecimationVector* position) const;
  // Adds the penalty of collapses inside a component of at most 4 faces (the kept end's).
  double WithSmallComponentPenalty(double cost, uint32_t keptVertex) const;
  // Neither on a border nor on a seam.
  bool IsPlainVertex(uint32_t vertex) const;

  const MeshDecimationBase& _decimator;
  const QuadricT* _quadrics;
  EdgeEvaluationCache<QuadricT>* _cache;
};

extern template class EdgeCollapsePricing<Quadric>;

}  // namespace Meshvane
