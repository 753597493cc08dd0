// The unwrap operation: checks a call, turns the caller's settings into the working settings
// (sizes raised to 8, AutoSelect resolved by face count), unwraps meshes whose front faces wind
// clockwise on a reoriented copy, and runs one of the strategies on the working settings.
//
// The strategy contract. An entry point takes the operation, the input, the output and the
// working settings and returns the result. It
// - repeats the mesh checks of Execute (CheckUnwrapMeshes) and fails without touching the output;
// - expects counter-clockwise front faces and accepts the input as the output;
// - leaves every array of the output equal to the input's except the set TexCoordIndexOutput
//   (it copies the input with CopyFrom, before it works or only once it has succeeded);
// - reports progress only through operation.ReportProgress with the meshes it was given.
#pragma once

#include <functional>

#include "Meshvane.h"

namespace Meshvane {

// What the last strategy run did, for benchmarks and tests.
struct UnwrapStatistics {
  uint32_t attempts = 0;           // atlases built (the final pack's attempts for the shell strategies)
  uint64_t width = 0, height = 0;  // texture size of the last attempt
  uint64_t chartCount = 0;
  float stretch = 0.0f;  // the chart engine's reached stretch, 0 to 1
  double adjacencySeconds = 0.0, partitionSeconds = 0.0, packSeconds = 0.0, writeSeconds = 0.0;
  // ShellGrowing and HardSurfaceAxial: shells grown (before stitching), the size the first pack
  // ended at, and the time of each phase (the two stitchings together).
  uint64_t shellCount = 0;
  uint64_t firstPackWidth = 0, firstPackHeight = 0;
  double growthSeconds = 0.0, stitchSeconds = 0.0, firstPackSeconds = 0.0, secondPackSeconds = 0.0;
};

class UnwrapOperation final : public IUnwrapOperation {
 public:
  using ProgressFunction = std::function<void(IUnwrapOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float)>;

  // Operations that unwrap on their own stack pass their own host.
  explicit UnwrapOperation(IMeshvane* host) : _host(host) {}

  void SetProgressCallback(UnwrapProgressCallback callback) override;
  UnwrapResult Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output, const UnwrapSettings& settings) override;

  // For unwraps inside another operation: a function that forwards the progress into the caller's
  // range and names the caller's operation and meshes (empty for none).
  void SetProgressFunction(ProgressFunction progress) { _progressCallback = std::move(progress); }

  // The strategies' reports: passed on with this operation when a callback is set.
  void ReportProgress(const IMeshvaneMesh* input, IMeshvaneMesh* output, float value) {
    if (_progressCallback) _progressCallback(this, input, output, value);
  }
  bool HasProgressCallback() const { return static_cast<bool>(_progressCallback); }
  IMeshvane* GetHost() const { return _host; }
  const UnwrapStatistics& GetLastStatistics() const { return _statistics; }
  UnwrapStatistics& Statistics() { return _statistics; }
  // Tests: the repack after a refinement counts as failed (after it ran).
  void SetRepackFailureForTesting(bool fail) { _failRepackForTesting = fail; }

 private:
  UnwrapResult ExecuteReoriented(const IMeshvaneMesh* input, IMeshvaneMesh* output, const UnwrapSettings& working);
  // Step after a successful strategy when RefineUVComponents is set.
  void RefineAndRepack(IMeshvaneMesh* output, const UnwrapSettings& working);

  ProgressFunction _progressCallback;
  IMeshvane* _host = nullptr;
  UnwrapStatistics _statistics;
  bool _failRepackForTesting = false;
};

// A strategy entry point (see the contract above).
using UnwrapStrategyFunction = UnwrapResult (*)(UnwrapOperation& operation, const IMeshvaneMesh* input,
                                                IMeshvaneMesh* output, const UnwrapSettings& settings);

// ChartPartition: charts from the chart engine under the stretch limit of the shading importance,
// packed as an atlas; the texture grows to the next power of two on failure (five attempts).
UnwrapResult UnwrapWithCharts(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                              const UnwrapSettings& settings);

// ShellGrowing: shells grown from the largest faces over neighbours within the normal cone of the
// shading importance, each projected onto its seed's plane, then stitched and packed.
UnwrapResult UnwrapByShellGrowing(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                  const UnwrapSettings& settings);

// HardSurfaceAxial: faces projected along the best of six axes (or the custom axes), shells grown
// over faces of one axis, then stitched by quarter turns and packed. A custom-axes pointer with a
// count of 0, and a custom axis that is zero or not finite, are refused with an error line.
UnwrapResult UnwrapHardSurface(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                               const UnwrapSettings& settings);

// The checks every strategy and Execute start with, each failure an error line: a null mesh
// ("Input/output mesh pointer is null."), a corner naming no vertex (the mesh's own line, then
// "Invalid input mesh indices."), a non-finite vertex position ("Invalid input mesh: non-finite
// vertex position.", which would turn every measure of the chart engine into NaN).
bool CheckUnwrapMeshes(const IMeshvaneMesh* input, const IMeshvaneMesh* output);

// The working settings of a call: the caller's settings with a width or height below 8 raised to
// 8 (a warning each) and AutoSelect resolved by the input's face count (ShellGrowing from 150,000
// faces on, else ChartPartition).
UnwrapSettings MakeWorkingUnwrapSettings(const IMeshvaneMesh& input, const UnwrapSettings& settings);

}  // namespace Meshvane
