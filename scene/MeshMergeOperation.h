// The mesh merge operation: the meshes added to it become one mesh with one new texture layout,
// and one material, "Merge", whose pages hold the content of every source material in that layout.
//
// The layout is built on a working copy of the aggregated mesh: the source coordinates are scaled
// per material (page aspect, shares of texture-coordinate area, surface area, page resolution and,
// through an occlusion cull on the stack, visibility) or per shell (texel density), and repacked by
// a UV pack on the stack. The output pages are then composed in parallel (MergedPageComposition).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Meshvane.h"
#include "material/MeshvaneMaterial.h"
#include "mesh/MeshvaneMesh.h"
#include "scene/MeshAggregate.h"

namespace Meshvane {

class MeshvaneMaterialData;
class UVPackOperation;

// The weight of an importance level: 0 -> 0, 1 -> 0.3 x, 2 -> 0.6 x, 3 -> x, 4 -> 2 x, 5 -> 5 x;
// any other level logs "MapTextureImportanceToFloat: Invalid mesh feature importance=<level>" and
// gives 1.
float MapTextureImportanceToFloat(uint32_t importance, float factor);

// What the last Execute did, for benchmarks and tests.
struct MeshMergeStatistics {
  double layoutSeconds = 0.0;       // the working copy, the measures, the cull and the scaling
  double cullSeconds = 0.0;         // the cull alone (part of the layout)
  double packSeconds = 0.0;
  double tangentSeconds = 0.0;      // tangents of the merged layout
  double compositionSeconds = 0.0;  // page creation, composition, dilation and resizing
  uint64_t composedPixels = 0;      // pixels written by faces, over every page (at the composition size)
  bool cullSucceeded = false;
};

class MeshMergeOperation final : public IMeshMergeOperation2 {
 public:
  using ProgressFunction = std::function<void(IMeshMergeOperation2*, IMeshvaneMesh*, float)>;
  // The pack of a new layout: packs the layout channel of mesh in place (tests replace it to make
  // the pack fail).
  using PackFunction = std::function<UVPackResult(UVPackOperation& pack, MeshvaneMesh& mesh, const UVPackSettings&)>;

  explicit MeshMergeOperation(IMeshvane* host) : _host(host) {}
  ~MeshMergeOperation() override = default;

  bool AddMesh(IMeshvaneMesh* mesh) override { return _aggregate.AddMesh(mesh); }
  void SetMaterialData(IMeshvaneMaterialData* materialData) override { _aggregate.SetMaterialData(materialData); }
  void SetProgressCallback(MeshMergeProgressCallback callback) override;
  MeshMergeResult Execute(IMeshvaneMesh* outputMesh, const MeshMergeSettings& settings) override;

  IMeshvane* GetHost() const { return _host; }
  const MeshvaneMesh& GetAggregatedMesh() const { return _aggregate.GetMesh(); }
  const MeshMergeStatistics& GetLastStatistics() const { return _statistics; }
  // Null restores the UV pack.
  void SetPackFunction(PackFunction pack) { _packFunction = std::move(pack); }

 private:
  // Writes the new layout into channel TexCoordIndexOutput of work, a copy of the aggregated mesh
  // (with the cull's vertex weights when VisibilityImportance is set). False when the pack fails.
  bool BuildLayout(MeshvaneMesh& work, const MeshMergeSettings& settings, const MeshvaneMaterialData& materialData,
                   const std::function<void(float)>& report);
  // The layout's phases that run other operations: the visibility of every material (its share of
  // the hits of an occlusion cull's automatic views, faceSlots naming each face's material; all 1
  // when the cull fails), and the pack of the scaled layout in place.
  void MeasureVisibility(MeshvaneMesh& work, uint32_t layoutChannel, const std::vector<uint32_t>& faceSlots,
                         const std::function<void(float)>& report, std::vector<double>& visibilityShares);
  bool PackLayout(MeshvaneMesh& work, const MeshMergeSettings& settings, const MeshvaneMaterialData& materialData,
                  const std::function<void(float)>& report);

  MeshAggregate _aggregate;  // the host's material data and the aggregated mesh
  IMeshvane* _host = nullptr;
  // The material of the last successful Execute.
  std::shared_ptr<MeshvaneMaterial> _mergeMaterial;
  ProgressFunction _progressCallback;
  PackFunction _packFunction;
  MeshMergeStatistics _statistics;
};

}  // namespace Meshvane
