// The UV pack operation: repacks the shells of one texture-coordinate set into a texture of a
// given size with a gutter, through the chart repacker.
#pragma once

#include <functional>

#include "Meshvane.h"
#include "uv/ChartPacker.h"

namespace Meshvane {

// What the last Execute did, for benchmarks and tests.
struct UVPackStatistics {
  uint32_t attempts = 0;                 // repacks run
  uint64_t width = 0, height = 0;        // texture size of the last repack
  RepackStatistics repack;               // of the last repack
};

class UVPackOperation final : public IUVPackOperation {
 public:
  using ProgressFunction = std::function<void(IUVPackOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float)>;

  // Operations that pack on their own stack pass their own host.
  explicit UVPackOperation(IMeshvane* host) : _host(host) {}

  void SetProgressCallback(UVPackProgressCallback callback) override;
  UVPackResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output, const UVPackSettings& settings) override;

  // For packs inside another operation: a function that forwards the progress into the caller's
  // own range and names the caller's operation and meshes (empty for none).
  void SetProgressFunction(ProgressFunction progress) { _progressCallback = std::move(progress); }
  // The minimum-size and texture-growth warnings are not logged (the final error still is).
  void SetSuppressSizeWarnings(bool suppress) { _suppressSizeWarnings = suppress; }
  // For packs of a set another operation is making (an unwrap into any set, a merge's layout):
  // only the indices and the packed set are checked, so a mesh without set 0 packs too. A host's
  // pack also needs set 0 and every other set empty or one per wedge.
  void SetCheckPackedSetOnly(bool packedSetOnly) { _checkPackedSetOnly = packedSetOnly; }

  // Workers of the vertex-buffer build (0: one per hardware thread). The layout does not depend on
  // it; tests vary it to show that.
  void SetVertexBufferWorkerCount(uint32_t workerCount) { _vertexBufferWorkerCount = workerCount; }

  IMeshvane* GetHost() const { return _host; }
  bool HasProgressCallback() const { return static_cast<bool>(_progressCallback); }
  const UVPackStatistics& GetLastStatistics() const { return _statistics; }

 private:
  ProgressFunction _progressCallback;
  IMeshvane* _host = nullptr;
  bool _suppressSizeWarnings = false;
  bool _checkPackedSetOnly = false;
  uint32_t _vertexBufferWorkerCount = 0;
  UVPackStatistics _statistics;
};

}  // namespace Meshvane
