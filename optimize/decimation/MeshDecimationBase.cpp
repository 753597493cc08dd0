#include "optimize/decimation/MeshDecimationBase.h"

#include "core/MessageLog.h"

namespace Meshvane {

template class FlatHashMap<uint32_t, std::vector<uint32_t>, IndexHasher>;
template class FlatHashMap<uint32_t, std::vector<DecimationVector>, IndexHasher>;
template class FlatHashMap<uint32_t, int32_t, IndexHasher>;

// The comment on the record promises this; the edge tests stream through these records.
static_assert(sizeof(DecimationVertexCore) == 72);

MeshDecimationBase::MeshDecimationBase() = default;
MeshDecimationBase::~MeshDecimationBase() = default;

bool MeshDecimationBase::InvokeSmartStepCallback(MeshDecimationBase& decimator, float share, unsigned liveFaces,
                                                 unsigned faceCount, unsigned target) {
  return _parameters.smartStepCallback(decimator, share, liveFaces, faceCount, target);
}

void MeshDecimationBase::ReportProgress(void* decimator, void* userData, float progress, unsigned liveFaces,
                                        unsigned target) {
  _parameters.progressCallback(decimator, userData, progress, liveFaces, target);
}

bool MeshDecimationBase::ShouldStop(MeshDecimationBase* decimator, const DecimationCounters& counters) {
  return _parameters.stopPredicate(decimator, counters);
}

uint32_t MeshDecimationBase::GetSkinInfluenceCount(uint32_t vertexIndex) const {
  if (_skinningData.VertexData.empty()) return 0;
  if (vertexIndex >= _skinningData.VertexData.size())
    RaiseFatalError(FatalErrorGeneric, "%s", "vertexIndex < _skinningData.VertexData.size()");
  uint32_t count = 0;
  for (float w : _skinningData.VertexData[vertexIndex])
    if (w != 0.0f) ++count;
  return count;
}

const std::vector<DecimationVector>& MeshDecimationBase::GetVertexBorderPlanes(uint32_t vertexIndex) const {
  static const std::vector<DecimationVector> kNoPlanes;
  const std::vector<DecimationVector>* planes = _borderPlanes.Find(vertexIndex);
  return planes ? *planes : kNoPlanes;
}

}  // namespace Meshvane
