#include "bake/BakeOperation.h"

#include "core/MessageLog.h"
#include "material/MeshvaneMaterial.h"

namespace Meshvane {

BakeOperation::~BakeOperation() = default;

void BakeOperation::SetMaterialData(IMeshvaneMaterialData* materialData) { _materialData = materialData; }

void BakeOperation::SetProgressCallback(BakeProgressCallback callback) {
  if (callback) {
    _progressCallback = callback;
  } else {
    _progressCallback = nullptr;
  }
}

void BakeOperation::SetSubmeshFilter(uint32_t sourceSubmeshId, uint32_t targetSubmeshId) {
  _submeshFilter.Set(sourceSubmeshId, targetSubmeshId);
}

BakeResult BakeOperation::Execute(const IMeshvaneMesh*, IMeshvaneMesh*, const BakeSettings&) {
  LogError("IBakeOperation::Execute is not available in this build.");
  return BakeResult();
}

BakeResult BakeOperation::BakeOcclusionPages(const IMeshvaneMesh*, IMeshvaneMesh*, TexturePage*, TexturePage*,
                                             TexturePage*, const BakeSettings&) {
  LogError("BakeOcclusionPages is not available in this build.");
  return BakeResult();
}

}  // namespace Meshvane
