// A joint hierarchy: joints by index, each with a non-owning pointer to its parent's record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Meshvane.h"

namespace Meshvane {

struct MeshvaneSkeletonJoint {
  int32_t Index = -1;
  MeshvaneSkeletonJoint* Parent = nullptr;  // null for a root
  MeshvaneVector3<float> Position{0.0f, 0.0f, 0.0f};
  MeshvaneQuaternion Rotation{0.0f, 0.0f, 0.0f, 1.0f};
  MeshvaneVector3<float> Scale{0.0f, 0.0f, 0.0f};
  std::string Name;
  void* UserPointer = nullptr;
};

// Joint indices are ordered as unsigned 32-bit values, so -1 would sort last.
struct JointIndexLess {
  bool operator()(int32_t a, int32_t b) const { return uint32_t(a) < uint32_t(b); }
};

using MeshvaneJointTable = std::map<int32_t, std::shared_ptr<MeshvaneSkeletonJoint>, JointIndexLess>;

class MeshvaneSkeleton : public IMeshvaneSkeleton {
 public:
  // Descendants are collected at most this many levels below a joint by the queries; removal
  // goes to any depth.
  static constexpr uint32_t kDescendantDepthLimit = 256;

  MeshvaneSkeleton() = default;
  ~MeshvaneSkeleton() override = default;

  void SetWorldSpaceTransforms(bool worldSpaceTransforms) override;
  int32_t AddJoint(int32_t parentIndex, int32_t jointIndex, const MeshvaneVector3<float>& position,
                   const MeshvaneQuaternion& rotation, const MeshvaneVector3<float>& scale, const char* name,
                   void* userPointer) override;
  bool RemoveJoint(int32_t jointIndex) override;
  bool HasJoint(int32_t jointIndex) const override;
  uint32_t GetJointCount() const override;
  uint32_t GetJointIndices(int32_t* jointIndices, uint32_t capacity) const override;
  bool GetJoint(int32_t jointIndex, MeshvaneVector3<float>* position, MeshvaneQuaternion* rotation,
                MeshvaneVector3<float>* scale, const char** name, void** userPointer) const override;
  uint32_t GetChildJointCount(int32_t jointIndex) const override;
  bool GetDescendantJoint(int32_t jointIndex, uint32_t descendantIndex, MeshvaneVector3<float>* position,
                          MeshvaneQuaternion* rotation, MeshvaneVector3<float>* scale, const char** name,
                          void** userPointer) const override;
  int32_t FindJointByUserPointer(const void* userPointer) const override;
  bool GetJointUserPointer(int32_t jointIndex, void** userPointer) const override;

  // Appends to out (when given) the descendants of jointIndex (-1: the roots and theirs) within
  // depthLimit levels, depth-first pre-order, children by ascending index; returns their number.
  uint32_t CollectChildJoints(int32_t jointIndex, std::vector<MeshvaneSkeletonJoint*>* out, uint32_t depthLimit) const;
  // Every joint with exactly depth ancestors, ascending.
  void GetJointsAtDepth(uint32_t depth, std::vector<MeshvaneSkeletonJoint*>& out) const;
  // Every joint without children, ascending.
  void GetLeafJoints(std::vector<MeshvaneSkeletonJoint*>& out) const;

  bool WorldSpaceTransforms = false;
  MeshvaneJointTable Joints;

 private:
  uint32_t CollectChildrenOf(const MeshvaneSkeletonJoint* parent, std::vector<MeshvaneSkeletonJoint*>* out,
                             uint32_t depthLimit) const;
};

}  // namespace Meshvane
