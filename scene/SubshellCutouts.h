// The sub-shell cutout pass of the imposterize operation: every texture-space shell of the baked
// imposter is replaced by a mesh that covers only the texels where the baked opacity page is not
// transparent (CutoutMesh.h), clipped to the shell's 3D box, optionally decimated, and stripped of
// faces that lie wholly over transparent texels. One task per shell; the finished shells are
// appended in shell order, so the output does not depend on the worker count.
//
// Shells that cannot be cut (every texture triangle clockwise or without area) are appended as they
// are; a shell whose opaque texels are simply absent is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshvaneMesh.h"
#include "scene/CutoutMesh.h"

namespace Meshvane {

// What the last pass did, for the benchmark and the demo: shells by outcome and the seconds each
// stage took, summed over the tasks (so over the workers too).
struct SubshellCutoutStatistics {
  uint32_t shellCount = 0;
  uint32_t cutShells = 0;    // shells that gave faces
  uint32_t emptyShells = 0;  // dropped: no opaque texel in the shell
  uint32_t uncutShells = 0;  // appended as they were
  double maskSeconds = 0.0;  // rasterisation and blur
  double downsampleSeconds = 0.0;
  double marchingSeconds = 0.0;  // marching squares with the attributes
  double clipSeconds = 0.0;
  double decimationSeconds = 0.0;  // with the edge flips and tangents
  double transparencySeconds = 0.0;
};

// The record one shell's task works from.
struct SubshellCutoutTask {
  bool skipOptimization = false;
  uint32_t shellId = 0;
  float clipTolerance = 0.0f;
  uint32_t resolution = 0;
  uint32_t texCoordChannel = 0;
  std::function<void(float)> progress;
  uint32_t shellCount = 0;
  IMeshvane* host = nullptr;
  uint32_t* doneCount = nullptr;
  std::mutex* mutex = nullptr;  // guards doneCount, the progress report, the statistics and failed
  const MeshvaneMesh* sourceMesh = nullptr;
  MeshvaneMesh* shellSlot = nullptr;  // receives the shell's finished mesh
  const IMeshvaneTexturePage* opacityPage = nullptr;
  const OpacityTexels* opacityTexels = nullptr;
  const std::vector<MeshvaneBoundingBox<float>>* shellBoxes = nullptr;
  const std::vector<uint32_t>* components = nullptr;
  SubshellCutoutStatistics* statistics = nullptr;
  bool* failed = nullptr;
};

// The pass: output is cleared and receives the cutouts of source's shells. False (logged) when a
// cutout's mask or its decimation failed; output then holds nothing of the pass.
bool BuildSubshellCutouts(const MeshvaneMesh& source, MeshvaneMesh& output, const IMeshvaneTexturePage& opacityPage,
                          uint32_t resolution, bool skipOptimization, float clipTolerance, IMeshvane* host,
                          const std::function<void(float)>& progress, SubshellCutoutStatistics* statistics = nullptr);

// One shell's task: its mesh goes to task.shellSlot (left empty for a dropped shell).
void BuildSubshellCutout(const SubshellCutoutTask& task);

// One box per shell over the positions of its wedges' vertices; reports progress 0..1.
std::vector<MeshvaneBoundingBox<float>> CalculateShellBoundingBoxes(const MeshvaneMesh& source,
                                                                    const std::vector<uint32_t>& components,
                                                                    uint32_t shellCount,
                                                                    const std::function<void(float)>& progress);

// Clips mesh to the box along every axis on which the box's extent exceeds tolerance.
void ClipMeshToBox(MeshvaneMesh& mesh, const MeshvaneBoundingBox<float>& box, float tolerance);

// The faces of mesh (its channel 0) that lie wholly over texels whose four components are all 0
// on the opacity page, in face order.
std::vector<uint32_t> FindTransparentCutoutFaces(const MeshvaneMesh& mesh, const IMeshvaneTexturePage& opacityPage);

}  // namespace Meshvane

namespace Meshvane {

class MeshvaneMaterial;

// The cutout step of the imposterize operation on its working imposter: the baked material's first
// Opacity page (none: a line, and the imposter stays as it is), the resolution clamped to 4..128,
// the billboard cloud's polygonal sub-mesh (when there is one) kept out of the pass and appended
// back unchanged, progress 0.8 + 0.2 p through report. False (logged) when the pass failed; the
// imposter is then undefined.
bool CutOutImposterShells(MeshvaneMesh& imposter, const MeshvaneMaterial& material, const ImposterizeSettings& settings,
                          bool hasPolygonalSubMesh, uint32_t polygonalSubMeshIndex, IMeshvane* host,
                          const std::function<void(float)>& report, SubshellCutoutStatistics* statistics);

}  // namespace Meshvane
