// The imposterize operation: the meshes added to it are replaced by a cheap surface (a box, billboards,
// a view grid on a sphere or the host's own mesh) onto which their look is baked.
//
// Execute builds the imposter in a working mesh with the output's MeshFormatType, gives generated
// geometry texture coordinates with a hard-surface unwrap on the stack, bakes the aggregated mesh
// onto it with a bake on the stack and hands the working mesh to the output only when every step
// succeeded: a failure leaves the output exactly as the host passed it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Meshvane.h"
#include "material/MeshvaneMaterial.h"
#include "mesh/MeshvaneMesh.h"
#include "scene/BillboardCloud.h"
#include "scene/ImposterGeometry.h"
#include "scene/MeshAggregate.h"
#include "scene/SubshellCutouts.h"

namespace Meshvane {

class UnwrapOperation;

// What the last Execute did, for benchmarks and the demo.
struct ImposterizeStatistics {
  double geometrySeconds = 0.0;
  double unwrapSeconds = 0.0;  // with the normals and tangents that follow it
  double bakeSeconds = 0.0;
  double cutoutSeconds = 0.0;
  SubshellCutoutStatistics cutout;
};

class ImposterizeOperation : public IImposterizeOperation {
 public:
  using ProgressFunction = std::function<void(IImposterizeOperation*, IMeshvaneMesh*, float)>;
  // The unwrap of generated geometry: unwraps mesh in place (tests replace it to make it fail).
  using UnwrapFunction = std::function<UnwrapResult(UnwrapOperation& unwrap, MeshvaneMesh& mesh, const UnwrapSettings&)>;

  explicit ImposterizeOperation(IMeshvane* host) : _host(host) {}
  ~ImposterizeOperation() override;

  bool AddMesh(IMeshvaneMesh* mesh) override { return _aggregate.AddMesh(mesh); }
  bool AddCloudPolygonalMesh(IMeshvaneMesh* mesh) override;
  void SetProgressCallback(ImposterizeProgressCallback callback) override;
  void SetMaterialData(IMeshvaneMaterialData* materialData) override { _aggregate.SetMaterialData(materialData); }
  ImposterizeResult Execute(IMeshvaneMesh* outputMesh, const ImposterizeSettings& settings) override;

  // The billboard cloud's geometry (BuildBillboardCloudGeometry) from the aggregates. False, with an
  // error line, only when the polygonal part could not be decimated.
  virtual bool BuildBillboardCloud(IMeshvaneMesh* outputMesh, const ImposterizeSettings& settings, float minX,
                                   float minY, float minZ, float maxX, float maxY, float maxZ);

  IMeshvane* GetHost() const { return _host; }
  const MeshvaneMesh& GetAggregatedMesh() const { return _aggregate.GetMesh(); }
  const MeshvaneMesh& GetCloudPolygonalMesh() const { return _cloudPolygonalMesh; }
  const ImposterizeStatistics& GetLastStatistics() const { return _statistics; }
  // Null restores the unwrap operation.
  void SetUnwrapFunction(UnwrapFunction unwrap) { _unwrapFunction = std::move(unwrap); }
  // Null restores the optimize operation's Execute.
  void SetPolygonalDecimationFunction(PolygonalDecimationFunction decimate) { _cloud.decimate = std::move(decimate); }
  const BillboardCloudStatistics& GetLastCloudStatistics() const { return _cloud.statistics; }
  // The bake source of a BuildBillboardCloud called on its own (Execute releases it).
  const MeshvaneMesh& GetCloudBakeSource() const { return _cloud.bakeSource; }

 private:
  // The phases of Execute after its checks, in order; each logs its own failure. The geometry of
  // the type into work inside the padded bounds of the surface points (the vertices faces use); texture coordinates, normals and tangents for the
  // bake; the bake of the aggregated mesh onto work (null when it failed).
  bool BuildGeometry(MeshvaneMesh& work, const ImposterizeSettings& settings, const ImposterBounds& bounds,
                     const std::vector<ImposterVector>& surfacePoints, IMeshvaneMesh* outputMesh);
  bool PrepareSurface(MeshvaneMesh& work, const ImposterizeSettings& settings,
                      const std::function<void(float)>& report);
  std::shared_ptr<MeshvaneMaterial> BakeImposter(MeshvaneMesh& work, const ImposterizeSettings& settings,
                                                 const std::function<void(float)>& report);

  MeshAggregate _aggregate;  // the host's material data and the aggregated mesh (the bake source)
  MeshvaneMesh _cloudPolygonalMesh;
  IMeshvane* _host = nullptr;
  // The material of the last successful bake.
  std::shared_ptr<MeshvaneMaterial> _imposterMaterial;
  ProgressFunction _progressCallback;
  UnwrapFunction _unwrapFunction;
  ImposterizeStatistics _statistics;
  BillboardCloudWork _cloud;  // with the cloud's polygonal sub-mesh, for the cutout pass
};

}  // namespace Meshvane
