// The ray tree's all-hits walk for several segments at once: each segment's walk takes the steps
// of VisitSegmentHits (the same children in the same order, pruned by its own score bound), and
// the walks take their steps in turn, each asking for the memory of its next child while the
// others work. Included by TriangleRayTree.h only.
#pragma once

namespace Meshvane {

template <bool kWide, class Visit>
bool TriangleRayTree::SegmentHitsStep(const Ray& ray, Item& current, Item* stack, uint32_t& top,
                                      SegmentHitScore score, const double* bestScore, uint32_t group,
                                      double groupEntry, double groupExit, Visit& visit) const {
  if (current.count != 0) {
    const TriangleRayTreeTriangle* triangles = _triangles.data() + current.child;
    LeafHitsOf<kWide>(ray, triangles, current.count, [&](uint32_t k, double e, double u, double v) {
      visit(triangles[k].face, e, u, v);
      return false;
    });
  } else {
    const TriangleRayTreeNode& node = _nodes[current.child];
    double entry[4], exit[4];
    int mask = SlabOf<kWide>(node, ray, entry, exit, score, score == SegmentHitScore::None ? 0.0 : *bestScore);
    if (group != kTriangleRayTreeAnyGroup) mask &= GroupMask(current.child, group, entry, exit, groupEntry, groupExit);
    if (Enter(node, mask, entry, exit, current, stack, top)) return true;
  }
  // The next child from the stack, unless the score accepted since it was pushed rules it out.
  for (;;) {
    if (top == 0) return false;
    current = stack[--top];
    if (score == SegmentHitScore::None || !CannotBeat(score, bestScore, current.entry, current.exit)) return true;
  }
}

template <class Visitor>
uint32_t TriangleRayTree::VisitSegmentHitsSideBySide(const MeshvaneVector3<double>* starts,
                                                     const MeshvaneVector3<double>* ends, uint32_t count,
                                                     Visitor&& visitor, SegmentHitRecord* hits, SegmentHitScore score,
                                                     const double* const* bestScores, const uint32_t* groups) const {
  if (_wide) return WalkSegmentHitsSideBySideWide(starts, ends, count, visitor, hits, score, bestScores, groups);
  return WalkSegmentHitsSideBySide<false>(starts, ends, count, visitor, hits, score, bestScores, groups);
}

template <bool kWide, class Visitor>
uint32_t TriangleRayTree::WalkSegmentHitsSideBySide(const MeshvaneVector3<double>* starts,
                                                    const MeshvaneVector3<double>* ends, uint32_t count,
                                                    Visitor& visitor, SegmentHitRecord* hits, SegmentHitScore score,
                                                    const double* const* bestScores, const uint32_t* groups) const {
  // Sixteen walks in flight, a batch of the bake's surface rays: neighbouring texels' rays walk
  // much the same nodes, so a load one ray waits for is mostly the next rays' too, and only that
  // many steps in between cover it (eight measured slower than one ray at a time).
  constexpr uint32_t kSlots = 16;
  struct Slot {
    Ray ray;
    Item current;
    uint32_t top;
    uint32_t segment;
    uint32_t group;
    double groupEntry, groupExit;
    const double* bestScore;
    Item stack[kStackSize];
  };
  Slot slots[kSlots];
  uint32_t next = 0, accepted = 0;
  // Gives the slot the next segment with a walk; false when none is left.
  const auto begin = [&](Slot& slot) {
    while (next < count) {
      const uint32_t k = next++;
      hits[k].startWeight = -1.0;
      hits[k].endWeight = -1.0;
      slot.group = groups ? groups[k] : kTriangleRayTreeAnyGroup;
      if (!StartWalk(starts[k], ends[k], slot.group, slot.ray, slot.current, slot.groupEntry, slot.groupExit)) continue;
      slot.bestScore = score == SegmentHitScore::None ? nullptr : bestScores[k];
      if (score != SegmentHitScore::None &&
          CannotBeat(score, slot.bestScore, slot.current.entry, slot.current.exit)) {
        continue;
      }
      slot.top = 0;
      slot.segment = k;
      return true;
    }
    return false;
  };
  // One step of the slot's walk; true when its walk has ended.
  const auto step = [&](Slot& slot) {
    const uint32_t k = slot.segment;
    SegmentHitRecord& hit = hits[k];
    const auto visit = [&](uint32_t face, double e, double u, double v) {
      const MeshvaneVector3<double> barycentric(1.0 - u - v, u, v);
      if (!visitor(k, face, 1.0 - e, e, barycentric)) return;
      accepted += hit.startWeight < 0.0;
      hit.face = face;
      hit.startWeight = 1.0 - e;
      hit.endWeight = e;
      hit.barycentric = barycentric;
    };
    return !SegmentHitsStep<kWide>(slot.ray, slot.current, slot.stack, slot.top, score, slot.bestScore, slot.group,
                                   slot.groupEntry, slot.groupExit, visit);
  };
  StepInTurn(slots, begin, step);
  return accepted;
}

}  // namespace Meshvane
