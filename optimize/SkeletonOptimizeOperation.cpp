/*
 * Moves skin weights from joints that are folded away to ancestors that stay, and drops weak or
 * surplus influences. Execute checks its arguments, then builds one map from joint to ancestor:
 * short leaves, the depth cut, the return of protected joints, and last the resolving of chains.
 * That order matters, because later steps overwrite or follow the entries of earlier ones. The map
 * is applied to a copy of the input held in the output mesh, whose weights are then merged,
 * normalized and trimmed. The result points into vectors that the operation owns.
 */
#include "optimize/SkeletonOptimizeOperation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "mesh/MeshvaneSkeleton.h"

namespace Meshvane {
namespace {

// Joint sets and maps are ordered by the unsigned joint index, as the result arrays are.
using JointSet = std::set<uint32_t>;
using JointRemap = std::map<uint32_t, uint32_t>;

// A slot counts as empty when its joint is -1 or its weight is zero, negative or NaN, since NaN
// fails the comparison too.
bool IsValidInfluence(const MeshvaneJointWeight& w) { return w.JointIndex != -1 && w.Weight > 0.0f; }

const MeshvaneJointWeight kClearedInfluence{-1, 0.0f};

// The joint map is keyed by signed index while the passes here use unsigned ones, hence the cast.
// The skeleton keeps ownership of the returned record; an unknown index gives null.
MeshvaneSkeletonJoint* FindJoint(const MeshvaneSkeleton& skeleton, uint32_t index) {
  auto found = skeleton.Joints.find(static_cast<int32_t>(index));
  return found == skeleton.Joints.end() ? nullptr : found->second.get();
}

uint32_t JointIndexOf(const MeshvaneSkeletonJoint* joint) { return static_cast<uint32_t>(joint->Index); }

// The leaf must have a parent, which the caller checks first. World positions are subtracted; a
// local position is already the offset from the parent and is only stretched by the parent's
// scale. A local offset of (0, 3, 4) under scale 2 gives a length of 10.
float BoneLength(const MeshvaneSkeletonJoint& leaf, bool worldSpace) {
  const MeshvaneSkeletonJoint& parent = *leaf.Parent;
  float dx, dy, dz;
  if (worldSpace) {
    dx = leaf.Position.x - parent.Position.x;
    dy = leaf.Position.y - parent.Position.y;
    dz = leaf.Position.z - parent.Position.z;
  } else {
    dx = leaf.Position.x * parent.Scale.x;
    dy = leaf.Position.y * parent.Scale.y;
    dz = leaf.Position.z * parent.Scale.z;
  }
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Leaves shorter than the threshold are folded into their parents, pass after pass, so a chain of
// short bones collapses from its tip towards the first joint that stays.
void MergeShortLeaves(const MeshvaneSkeleton& skeleton, float threshold, const JointSet& protectedJoints,
                      JointRemap& remap) {
  MeshvaneSkeleton working;
  working.Joints = skeleton.Joints;  // shares the joint records; removal touches only this map
  working.WorldSpaceTransforms = skeleton.WorldSpaceTransforms;
  std::vector<MeshvaneSkeletonJoint*> leaves;
  std::vector<uint32_t> noted;
  do {
    working.GetLeafJoints(leaves);
    noted.clear();
    for (MeshvaneSkeletonJoint* leaf : leaves) {
      if (leaf->Parent == nullptr) continue;
      // A leaf scaled to zero on all three axes is left alone, however short its bone is.
      if (leaf->Scale.x == 0.0f && leaf->Scale.y == 0.0f && leaf->Scale.z == 0.0f) continue;
      if (protectedJoints.count(JointIndexOf(leaf))) continue;
      if (BoneLength(*leaf, working.WorldSpaceTransforms) <= threshold) {
        remap[JointIndexOf(leaf)] = JointIndexOf(leaf->Parent);
        noted.push_back(JointIndexOf(leaf));
      }
    }
    // Removal waits until the whole pass is judged, so a parent that becomes a leaf is examined in
    // the next pass. With threshold 1 and a chain 1-2-3-4 whose bones measure 2, 0.4 and 0.5, the
    // first pass maps 4 to 3, the second maps 3 to 2, and the third finds joint 2 too long and
    // ends the loop.
    for (uint32_t index : noted) working.RemoveJoint(static_cast<int32_t>(index));
  } while (!noted.empty());
}

std::vector<uint32_t> JointsBelow(const MeshvaneSkeleton& skeleton, uint32_t joint) {
  std::vector<MeshvaneSkeletonJoint*> below;
  skeleton.CollectChildJoints(static_cast<int32_t>(joint), &below, MeshvaneSkeleton::kDescendantDepthLimit);
  std::vector<uint32_t> indices;
  indices.reserve(below.size());
  for (const MeshvaneSkeletonJoint* j : below) indices.push_back(JointIndexOf(j));
  return indices;
}

void CutBelowDepth(const MeshvaneSkeleton& skeleton, int32_t depth, JointRemap& remap) {
  if (depth < 0) return;  // no joint has a negative depth: nothing is cut
  std::vector<MeshvaneSkeletonJoint*> atDepth;
  skeleton.GetJointsAtDepth(static_cast<uint32_t>(depth), atDepth);
  std::sort(atDepth.begin(), atDepth.end(),
            [](const MeshvaneSkeletonJoint* a, const MeshvaneSkeletonJoint* b) { return JointIndexOf(a) < JointIndexOf(b); });
  // Joints at the cut depth stay and take over everything below them, replacing entries the
  // short-leaf pass made there. If the cut joint was itself folded into its parent earlier, that
  // entry survives, and ResolveChains carries the joints below on to the parent.
  for (const MeshvaneSkeletonJoint* cut : atDepth)
    for (uint32_t below : JointsBelow(skeleton, JointIndexOf(cut))) remap[below] = JointIndexOf(cut);
}

// A protected joint that the depth cut removed is taken back, and the unprotected joints under it
// go to it instead of to the ancestor at the cut.
void RestoreProtectedJoints(const MeshvaneSkeleton& skeleton, const JointSet& protectedJoints, JointRemap& remap) {
  // The protected set includes the ancestors of each kept joint. Take a chain 2-3-4-5 cut at joint
  // 2, with 4 protected: 3, 4 and 5 all map to 2 at first. Joint 3 is restored but leaves 4 and 5
  // alone, because they belong to a protected joint further down; joint 4 is then restored and 5
  // maps to 4.
  for (uint32_t kept : protectedJoints) {
    auto own = remap.find(kept);
    if (own == remap.end()) continue;
    remap.erase(own);
    std::vector<uint32_t> below = JointsBelow(skeleton, kept);
    JointSet excluded;
    for (uint32_t other : protectedJoints) {
      // Subtrees of protected joints further down are excluded, so each joint ends at its nearest
      // protected ancestor whatever order the set is walked in.
      if (other == kept || std::find(below.begin(), below.end(), other) == below.end()) continue;
      excluded.insert(other);
      for (uint32_t j : JointsBelow(skeleton, other)) excluded.insert(j);
    }
    for (uint32_t j : below)
      if (!excluded.count(j)) remap[j] = kept;
  }
}

// Applying the map to the weights is a single lookup per influence, so each entry must already
// name its final joint. With 4 to 3 and 3 to 2, the entry for 4 becomes 2. Only values change, so
// the iterators stay valid.
void ResolveChains(JointRemap& remap) {
  for (auto& [joint, target] : remap) {
    // Every target is an ancestor, so the walk ends; the step bound only guards a broken map.
    size_t steps = 0;
    for (auto next = remap.find(target); next != remap.end() && steps <= remap.size(); next = remap.find(target), ++steps)
      target = next->second;
  }
}

void KeepStrongInfluences(MeshvaneSkinnedVertexData& skin, float minimumWeight) {
  std::vector<MeshvaneJointWeight> retained;
  for (uint32_t v = 0; v < skin.VertexCount; ++v) {
    MeshvaneJointWeight* row = skin.GetVertexWeights(v);
    retained.clear();
    const MeshvaneJointWeight* strongest = nullptr;
    // The strongest influence is kept by value as the fallback for a vertex where nothing reaches
    // the minimum. Weights 0.7, 0.25 and 0.05 with minimum 0.1 keep the first two; with minimum
    // 0.8 only the 0.7 stays. On a tie the earlier slot wins.
    MeshvaneJointWeight strongestValue = kClearedInfluence;
    for (uint32_t i = 0; i < skin.InfluencesPerVertex; ++i) {
      if (!IsValidInfluence(row[i])) {
        row[i] = kClearedInfluence;
        continue;
      }
      if (strongest == nullptr || row[i].Weight > strongestValue.Weight) {
        strongest = &row[i];
        strongestValue = row[i];
      }
      if (row[i].Weight >= minimumWeight) retained.push_back(row[i]);
    }
    if (retained.empty() && strongest != nullptr) retained.push_back(strongestValue);
    skin.AssignVertexWeights(v, retained);
  }
  skin.NormalizeWeights();
}

void LimitInfluenceCount(MeshvaneSkinnedVertexData& skin, uint32_t maximum) {
  std::vector<MeshvaneJointWeight> valid;
  for (uint32_t v = 0; v < skin.VertexCount; ++v) {
    MeshvaneJointWeight* row = skin.GetVertexWeights(v);
    valid.clear();
    for (uint32_t i = 0; i < skin.InfluencesPerVertex; ++i) {
      if (IsValidInfluence(row[i]))
        valid.push_back(row[i]);
      else
        row[i] = kClearedInfluence;
    }
    // A row within the limit keeps its slot order, with its invalid slots cleared. Only longer
    // rows are sorted and cut.
    if (valid.size() <= maximum) continue;
    // The stable sort lets equal weights keep their slot order, so the choice at the cut is
    // repeatable. With a maximum of 2, weights 0.2, 0.5, 0.2 and 0.1 keep 0.5 and the first 0.2.
    std::stable_sort(valid.begin(), valid.end(),
                     [](const MeshvaneJointWeight& a, const MeshvaneJointWeight& b) { return a.Weight > b.Weight; });
    valid.resize(maximum);
    skin.AssignVertexWeights(v, valid);
  }
  skin.NormalizeWeights();
}

}  // namespace

void SkeletonOptimizeOperation::SetProgressCallback(SkeletonOptimizeProgressCallback callback) {
  _progressCallback = nullptr;
  if (callback) _progressCallback = callback;
}

SkeletonOptimizeResult SkeletonOptimizeOperation::Execute(const IMeshvaneSkeleton* iSkeleton,
                                                          const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                                          const SkeletonOptimizeSettings& settings) {
  SkeletonOptimizeResult failed;
  if (input == nullptr || output == nullptr) {
    LogError("Input/output mesh pointer is null.");
    return failed;
  }
  if (iSkeleton == nullptr) {
    LogError("Skeleton pointer is null.");
    return failed;
  }
  if (iSkeleton->GetJointCount() == 0) {
    LogError("Skeleton without joints.");
    return failed;
  }
  if (!input->GetSkinnedVertexData()->IsInitialized()) {
    LogError("Input mesh skinned vertex data not initalized");
    return failed;
  }
  // A wedge index out of range, or skin weights covering fewer vertices than the mesh has, would
  // be copied into an output reported as good (and the weight passes index the rows by vertex).
  if (!input->IsValid()) {
    LogError("Invalid input mesh.");
    return failed;
  }
  // The passes reach directly into the joint map and the weight rows, which the interfaces do not
  // offer here, so the concrete classes are required.
  const auto* skeleton = dynamic_cast<const MeshvaneSkeleton*>(iSkeleton);
  const auto* inputMesh = dynamic_cast<const MeshvaneMesh*>(input);
  auto* outputMesh = dynamic_cast<MeshvaneMesh*>(output);
  if (skeleton == nullptr || inputMesh == nullptr || outputMesh == nullptr) {
    LogError("Skeleton or mesh was not allocated by this library.");
    return failed;
  }

  JointSet protectedJoints;
  if (settings.KeepJointIndices != nullptr && settings.KeepJointIndexCount != 0) {
    for (uint32_t k = 0; k < settings.KeepJointIndexCount; ++k) {
      const uint32_t index = settings.KeepJointIndices[k];
      const MeshvaneSkeletonJoint* joint = FindJoint(*skeleton, index);
      if (joint == nullptr) {
        // Checked before anything is written, so the output and the last result stay intact.
        LogError("Keep joint index %u is not a joint of the skeleton.", index);
        return failed;
      }
      // Protecting the whole path to the root keeps a kept joint's ancestors from being folded
      // away as well.
      for (; joint != nullptr; joint = joint->Parent) protectedJoints.insert(JointIndexOf(joint));
    }
  }

  JointRemap remap;
  if (settings.JointDistanceThreshold > 0.0f)
    MergeShortLeaves(*skeleton, settings.JointDistanceThreshold, protectedJoints, remap);
  if (settings.MaximumJointDepth != 0) CutBelowDepth(*skeleton, settings.MaximumJointDepth, remap);
  RestoreProtectedJoints(*skeleton, protectedJoints, remap);
  ResolveChains(remap);

  outputMesh->CopyFrom(input);
  MeshvaneSkinnedVertexData& skin = outputMesh->SkinnedVertexData;
  std::vector<uint32_t> unreferencedList;
  skin.GetUnreferencedJoints(skeleton, unreferencedList);  // before any weight changes
  const JointSet unreferencedBefore(unreferencedList.begin(), unreferencedList.end());

  if (!remap.empty()) {
    for (MeshvaneJointWeight& w : skin.JointWeights) {
      // An empty slot's -1 turns into the largest unsigned value, which matches no entry unless a
      // joint has that index.
      auto found = remap.find(static_cast<uint32_t>(w.JointIndex));
      if (found != remap.end()) w.JointIndex = static_cast<int32_t>(found->second);
    }
  }
  // Remapping can leave one joint in several slots of a vertex: 5 at 0.06 and 6 at 0.06, both
  // mapped to 4. They must be joined before the minimum is tested, or a minimum of 0.1 would drop
  // both halves of a 0.12 influence.
  skin.MergeDuplicateJointWeights();
  skin.NormalizeWeights();

  if (settings.MinimumInfluenceWeight > 0.0f) KeepStrongInfluences(skin, settings.MinimumInfluenceWeight);
  // A row cannot hold more than InfluencesPerVertex entries, so a limit at or above that has
  // nothing to cut. Zero means no limit.
  if (settings.MaximumInfluencesPerVertex != 0 && settings.MaximumInfluencesPerVertex < skin.InfluencesPerVertex)
    LimitInfluenceCount(skin, settings.MaximumInfluencesPerVertex);

  std::vector<uint32_t> unreferenced;
  skin.GetUnreferencedJoints(skeleton, unreferenced);
  // Removed means referenced before and not now. That includes joints that lost their last
  // influence to the weight limits, and leaves out folded joints that no vertex used to begin
  // with.
  std::vector<uint32_t> removed;
  for (uint32_t joint : unreferenced)
    if (!unreferencedBefore.count(joint)) removed.push_back(joint);
  // The result holds raw pointers into these two members, so it is good only until the next
  // successful Execute replaces them or the operation is destroyed. A refused call returns earlier
  // and leaves them as they were.
  _unreferencedJointIndices = std::move(unreferenced);
  _removedJointIndices = std::move(removed);

  SkeletonOptimizeResult result;
  result.RemovedJointIndices = _removedJointIndices.data();
  result.RemovedJointIndexCount = static_cast<uint32_t>(_removedJointIndices.size());
  result.UnreferencedJointIndices = _unreferencedJointIndices.data();
  result.UnreferencedJointIndexCount = static_cast<uint32_t>(_unreferencedJointIndices.size());
  result.Success = true;
  return result;
}

}  // namespace Meshvane
