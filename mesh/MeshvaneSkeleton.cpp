// The joint table of a skeleton and the walks over its hierarchy.
#include "mesh/MeshvaneSkeleton.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/MessageLog.h"

namespace Meshvane {
namespace {

// Keeps a skeleton's joints in one ordered table keyed by index and answers hierarchy questions by
// scanning it. The table owns the records, and a record knows its parent but not its children, so
// downward walks look for records whose parent pointer matches. A parent must therefore be added
// before its children. Lookups share one copy step that skips null outputs; the name it hands out
// points into the record's own string and lasts only while that string is neither changed nor
// freed.
void CopyJoint(const MeshvaneSkeletonJoint& joint, MeshvaneVector3<float>* position, MeshvaneQuaternion* rotation,
               MeshvaneVector3<float>* scale, const char** name, void** userPointer) {
  if (position) *position = joint.Position;
  if (rotation) *rotation = joint.Rotation;
  if (scale) *scale = joint.Scale;
  if (name) *name = joint.Name.c_str();
  if (userPointer) *userPointer = joint.UserPointer;
}

}  // namespace

void MeshvaneSkeleton::SetWorldSpaceTransforms(bool worldSpaceTransforms) { WorldSpaceTransforms = worldSpaceTransforms; }

// Both checks come before the record is created, so a refused call leaves the table unchanged.
// Since the parent must already exist and a new joint has no children yet, adding joints cannot
// close a loop.
int32_t MeshvaneSkeleton::AddJoint(int32_t parentIndex, int32_t jointIndex, const MeshvaneVector3<float>& position,
                                   const MeshvaneQuaternion& rotation, const MeshvaneVector3<float>& scale,
                                   const char* name, void* userPointer) {
  MeshvaneSkeletonJoint* parent = nullptr;
  if (parentIndex != -1) {
    auto found = Joints.find(parentIndex);
    if (found == Joints.end()) {
      LogError("Parent joint with specified index not found.");
      return -1;
    }
    // The raw pointer stays good while the table grows: the map holds shared pointers, so
    // insertion does not move the records.
    parent = found->second.get();
  }
  if (Joints.count(jointIndex) != 0) {
    LogError("Joint with specified index already added.");
    return -1;
  }
  auto joint = std::make_shared<MeshvaneSkeletonJoint>();
  joint->Index = jointIndex;
  joint->Parent = parent;
  joint->Position = position;
  joint->Rotation = rotation;
  joint->Scale = scale;
  joint->Name = name ? name : "";
  joint->UserPointer = userPointer;
  Joints.emplace(jointIndex, std::move(joint));
  return jointIndex;
}

// Gathers the subtree first and erases it in a second pass over the table. With 0 as parent of 1,
// 1 as parent of 2 and a separate root 5, removing 1 drops 1 and 2 and keeps 0 and 5.
bool MeshvaneSkeleton::RemoveJoint(int32_t jointIndex) {
  auto found = Joints.find(jointIndex);
  if (found == Joints.end()) return false;
  // Every descendant goes, however deep: a joint left behind would keep a parent pointer into a
  // freed record.
  std::unordered_multimap<const MeshvaneSkeletonJoint*, const MeshvaneSkeletonJoint*> children;
  for (const auto& entry : Joints) {
    if (entry.second->Parent) children.emplace(entry.second->Parent, entry.second.get());
  }
  std::unordered_set<const MeshvaneSkeletonJoint*> removed{found->second.get()};
  std::vector<const MeshvaneSkeletonJoint*> pending{found->second.get()};
  while (!pending.empty()) {
    const MeshvaneSkeletonJoint* joint = pending.back();
    pending.pop_back();
    auto range = children.equal_range(joint);
    for (auto it = range.first; it != range.second; ++it) {
      // The set admits a record once, so the loop ends even if parent links form a cycle.
      if (removed.insert(it->second).second) pending.push_back(it->second);
    }
  }
  for (auto it = Joints.begin(); it != Joints.end();) {
    if (removed.count(it->second.get()))
      it = Joints.erase(it);
    else
      ++it;
  }
  return true;
}

bool MeshvaneSkeleton::HasJoint(int32_t jointIndex) const { return Joints.count(jointIndex) != 0; }

uint32_t MeshvaneSkeleton::GetJointCount() const { return static_cast<uint32_t>(Joints.size()); }

// Returns the full joint count whatever was written, so a caller can pass null first to learn the
// size. With 5 joints and a capacity of 2, the two lowest indices in unsigned order are written
// and 5 is returned.
uint32_t MeshvaneSkeleton::GetJointIndices(int32_t* jointIndices, uint32_t capacity) const {
  if (jointIndices) {
    uint32_t written = 0;
    for (auto it = Joints.begin(); it != Joints.end() && written < capacity; ++it) jointIndices[written++] = it->first;
  }
  return GetJointCount();
}

bool MeshvaneSkeleton::GetJoint(int32_t jointIndex, MeshvaneVector3<float>* position, MeshvaneQuaternion* rotation,
                                MeshvaneVector3<float>* scale, const char** name, void** userPointer) const {
  auto found = Joints.find(jointIndex);
  if (found == Joints.end()) return false;
  CopyJoint(*found->second, position, rotation, scale, name, userPointer);
  return true;
}

uint32_t MeshvaneSkeleton::GetChildJointCount(int32_t jointIndex) const {
  return CollectChildJoints(jointIndex, nullptr, 1);
}

bool MeshvaneSkeleton::GetDescendantJoint(int32_t jointIndex, uint32_t descendantIndex,
                                          MeshvaneVector3<float>* position, MeshvaneQuaternion* rotation,
                                          MeshvaneVector3<float>* scale, const char** name,
                                          void** userPointer) const {
  // -1 is refused here because the collecting walk would read it as a request for the roots.
  if (jointIndex == -1 || Joints.count(jointIndex) == 0) return false;
  std::vector<MeshvaneSkeletonJoint*> descendants;
  // The list is rebuilt on each call. If joint 0 has children 1 and 2 and joint 1 has child 3, the
  // order is 1, 3, 2, so descendantIndex 1 yields joint 3.
  CollectChildJoints(jointIndex, &descendants, kDescendantDepthLimit);
  if (descendantIndex >= descendants.size()) return false;
  CopyJoint(*descendants[descendantIndex], position, rotation, scale, name, userPointer);
  return true;
}

// Scans in table order, so if several joints share a pointer the lowest unsigned index wins. Null
// is matched like any other value.
int32_t MeshvaneSkeleton::FindJointByUserPointer(const void* userPointer) const {
  for (const auto& entry : Joints) {
    if (entry.second->UserPointer == userPointer) return entry.first;
  }
  return -1;
}

bool MeshvaneSkeleton::GetJointUserPointer(int32_t jointIndex, void** userPointer) const {
  auto found = Joints.find(jointIndex);
  if (found == Joints.end()) return false;
  if (userPointer) *userPointer = found->second->UserPointer;
  return true;
}

uint32_t MeshvaneSkeleton::CollectChildJoints(int32_t jointIndex, std::vector<MeshvaneSkeletonJoint*>* out,
                                              uint32_t depthLimit) const {
  if (depthLimit == 0) return 0;
  const MeshvaneSkeletonJoint* parent = nullptr;
  if (jointIndex != -1) {
    auto found = Joints.find(jointIndex);
    if (found == Joints.end()) return 0;
    parent = found->second.get();
  }
  return CollectChildrenOf(parent, out, depthLimit);
}

// Walks by record rather than by index: a joint stored under index -1 would otherwise be taken
// for "the roots" one level down.
uint32_t MeshvaneSkeleton::CollectChildrenOf(const MeshvaneSkeletonJoint* parent,
                                             std::vector<MeshvaneSkeletonJoint*>* out, uint32_t depthLimit) const {
  if (depthLimit == 0) return 0;
  uint32_t count = 0;
  for (const auto& entry : Joints) {
    MeshvaneSkeletonJoint* joint = entry.second.get();
    if (joint->Parent != parent) continue;
    if (out) {
      // A record met twice is logged, not counted and not descended into again. Without out there
      // is nothing to compare against, and only depthLimit bounds the walk.
      if (std::find(out->begin(), out->end(), joint) != out->end()) {
        LogError("Invalid joint hierarchy.");
        continue;
      }
      out->push_back(joint);
    }
    count += 1 + CollectChildrenOf(joint, out, depthLimit - 1);
  }
  return count;
}

void MeshvaneSkeleton::GetJointsAtDepth(uint32_t depth, std::vector<MeshvaneSkeletonJoint*>& out) const {
  out.clear();
  for (const auto& entry : Joints) {
    uint32_t ancestors = 0;
    // Stops one step past the wanted depth: for depth 2, a joint with 5 ancestors is abandoned at
    // 3, which already fails the test below.
    for (const MeshvaneSkeletonJoint* p = entry.second->Parent; p && ancestors <= depth; p = p->Parent) ++ancestors;
    if (ancestors == depth) out.push_back(entry.second.get());
  }
}

void MeshvaneSkeleton::GetLeafJoints(std::vector<MeshvaneSkeletonJoint*>& out) const {
  out.clear();
  for (const auto& entry : Joints) {
    if (CollectChildrenOf(entry.second.get(), nullptr, 1) == 0) out.push_back(entry.second.get());
  }
}

}  // namespace Meshvane
