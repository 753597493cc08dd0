// The mesh toolkit operation: repairs and transforms a copy of the input in one call.
#pragma once

#include <functional>

#include "Meshvane.h"

namespace Meshvane {

class MeshToolKitOperation final : public IMeshToolKitOperation {
 public:
  explicit MeshToolKitOperation(IMeshvane* host) : _host(host) {}

  void SetProgressCallback(MeshToolKitProgressCallback callback) override;
  MeshToolKitResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                            const MeshToolKitSettings& settings) override;

  IMeshvane* GetHost() const { return _host; }
  bool HasProgressCallback() const { return static_cast<bool>(_progressCallback); }

 private:
  IMeshvane* _host = nullptr;
  std::function<void(IMeshToolKitOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float)> _progressCallback;
};

}  // namespace Meshvane
