// Joint merging and influence limiting for skinned meshes.
#pragma once

#include <functional>
#include <vector>

#include "Meshvane.h"

namespace Meshvane {

// Takes the skeleton, meshes and settings per Execute call, while the host, the progress callback
// and two joint index lists are members and so outlast a call.
class SkeletonOptimizeOperation final : public ISkeletonOptimizeOperation {
 public:
  explicit SkeletonOptimizeOperation(IMeshvane* host) : _host(host) {}

  void SetProgressCallback(SkeletonOptimizeProgressCallback callback) override;
  SkeletonOptimizeResult Execute(const IMeshvaneSkeleton* skeleton, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                 const SkeletonOptimizeSettings& settings) override;

  IMeshvane* GetHost() const { return _host; }

 private:
  std::vector<uint32_t> _removedJointIndices;
  std::vector<uint32_t> _unreferencedJointIndices;
  // Borrowed: destroying the operation does not delete the host, which must outlive every use of
  // this pointer.
  IMeshvane* _host = nullptr;
  // Empty until a callback is stored; invoking an empty std::function throws
  // std::bad_function_call, so test it first.
  std::function<void(ISkeletonOptimizeOperation*, const IMeshvaneSkeleton*, const IMeshvaneMesh*, IMeshvaneMesh*,
                     float)>
      _progressCallback;
};

}  // namespace Meshvane
