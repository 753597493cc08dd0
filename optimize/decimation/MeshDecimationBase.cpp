/*
 * Keeps the bookkeeping that the decimation steps share: re-queueing a repriced face, testing the
 * error limits and storing two kinds of per-vertex list, border-plane normals and co-located
 * partners. Both kinds live in flat pools, where a slot per vertex gives offset and capacity. A
 * list that outgrows its slot moves to the end of its pool, which may reallocate, so a span taken
 * before a list grows may dangle afterwards. A partner list's length is PartnerCount in the vertex
 * record, not in the slot, so the two must be changed in step.
 */
#include "optimize/decimation/MeshDecimationBase.h"

#include <algorithm>
#include <utility>

#include "core/MessageLog.h"

namespace Meshvane {

// The one instantiation behind the header's extern template declaration.
template class FlatHashMap<uint32_t, int32_t, IndexHasher>;

// The comment on the record promises this; the edge tests stream through these records.
static_assert(sizeof(DecimationVertexCore) == 64 && alignof(DecimationVertexCore) == 64);
// Every vertex has one, partners or not: 8 bytes.
static_assert(sizeof(CoLocationSlot) == 8);

MeshDecimationBase::MeshDecimationBase(DecimationRules rules) : _rules(rules) {}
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

double MeshDecimationBase::PushFaceTask(uint32_t face) {
  ++_faces[face].Version;
  // The stamps may not be sized yet when a face is pushed. Once they are, the stamp must follow
  // the version, or the loop would drop the new task as stale.
  if (face < _faceStamps.size()) _faceStamps[face] = _faces[face].Version;
  const double cost = FindBestFaceEdge(face);
  _taskQueue.Push(OptimizationTaskItem{kTaskTypeFace, face, cost, _faces[face].Version});
  return cost;
}

bool MeshDecimationBase::IsWithinErrorLimits(double cost, double weight) const {
  // A bound of 0 or below is switched off. With limitFreeFaceCount 1000, both bounds are waived at
  // 1000 live faces and apply from 999 down.
  const bool withinLimits =
      (_parameters.maximumCostPerWeight <= 0.0 || CostPerWeight(cost, weight) <= _parameters.maximumCostPerWeight) &&
      (_parameters.maximumDeviation <= 0.0 || DeviationOfCost(cost) <= _parameters.maximumDeviation);
  return withinLimits || (_parameters.limitFreeFaceCount != 0 && LiveFaceCount() >= _parameters.limitFreeFaceCount);
}

uint32_t MeshDecimationBase::GetSkinInfluenceCount(uint32_t vertexIndex) const {
  if (_skinningData.Empty()) return 0;
  // Row does no range check of its own, so a bad index has to stop here.
  if (vertexIndex >= _skinningData.RowCount())
    RaiseFatalError(FatalErrorGeneric, "%s", "vertexIndex < _skinningData.VertexData.size()");
  uint32_t count = 0;
  for (float w : _skinningData.Row(vertexIndex))
    if (w != 0.0f) ++count;
  return count;
}

std::span<const DecimationVector> MeshDecimationBase::GetVertexBorderPlanes(uint32_t vertexIndex) const {
  if (vertexIndex >= _borderPlaneSlots.size()) return {};
  const BorderPlaneSlot& slot = _borderPlaneSlots[vertexIndex];
  return {_borderPlaneNormals.data() + slot.Offset, slot.Count};
}

void MeshDecimationBase::AppendBorderPlane(uint32_t vertex, const DecimationVector& normal) {
  BorderPlaneSlot& slot = _borderPlaneSlots[vertex];
  if (slot.Count == slot.Capacity) {
    // Most border vertices hold one or two planes: a full list moves to the end of the pool with
    // room for twice as many, and its old place is abandoned until the next set-up.
    const uint32_t offset = static_cast<uint32_t>(_borderPlaneNormals.size());
    const uint32_t capacity = slot.Capacity == 0 ? 2 : 2 * slot.Capacity;
    // The pool grows before any iterator is taken, since resize may reallocate. With 40 normals in
    // the pool, a full list of 2 moves to offset 40, the pool grows to 44 and the new normal lands
    // at 42.
    _borderPlaneNormals.resize(static_cast<size_t>(offset) + capacity);
    std::copy_n(_borderPlaneNormals.begin() + slot.Offset, slot.Count, _borderPlaneNormals.begin() + offset);
    slot.Offset = offset;
    slot.Capacity = capacity;
  }
  _borderPlaneNormals[static_cast<size_t>(slot.Offset) + slot.Count++] = normal;
}

void MeshDecimationBase::SwapBorderPlanes(uint32_t a, uint32_t b) {
  // Only the slots change hands; the normals stay where they are in the pool.
  std::swap(_borderPlaneSlots[a], _borderPlaneSlots[b]);
}

std::span<const uint32_t> MeshDecimationBase::Partners(uint32_t vertex) const {
  if (!HasPartnerList(vertex)) RaiseFatalError(FatalErrorGeneric, "%s", "HasPartnerList(vertex)\nNo partner list");
  return {_coLocatedPartnerIds.data() + _coLocationSlots[vertex].Offset, _vertices[vertex].PartnerCount};
}

bool MeshDecimationBase::IsPartnerOf(uint32_t vertex, uint32_t other) const {
  // A vertex without partners may have no list at all, which Partners treats as fatal.
  if (_vertices[vertex].PartnerCount == 0) return false;
  const std::span<const uint32_t> partners = Partners(vertex);
  return std::find(partners.begin(), partners.end(), other) != partners.end();
}

std::span<uint32_t> MeshDecimationBase::MutablePartners(uint32_t vertex) {
  if (!HasPartnerList(vertex)) RaiseFatalError(FatalErrorGeneric, "%s", "HasPartnerList(vertex)\nNo partner list");
  return {_coLocatedPartnerIds.data() + _coLocationSlots[vertex].Offset, _vertices[vertex].PartnerCount};
}

void MeshDecimationBase::SetPartnerList(uint32_t vertex, std::span<const uint32_t> ids) {
  CoLocationSlot& slot = _coLocationSlots[vertex];
  const uint32_t count = static_cast<uint32_t>(ids.size());
  // A list counts once however often it is rewritten, and an empty one still counts.
  if (!slot.HasList) {
    slot.HasList = 1;
    ++_coLocatedListCount;
  }
  // With capacity 3 and a pool of 20 ids, a list of 5 goes to offset 20 and the pool grows to 25;
  // a later list of 2 is written at 20 again.
  if (count > slot.Capacity) {
    slot.Offset = static_cast<uint32_t>(_coLocatedPartnerIds.size());
    slot.Capacity = count;
    _coLocatedPartnerIds.resize(_coLocatedPartnerIds.size() + count);
  }
  std::copy(ids.begin(), ids.end(), _coLocatedPartnerIds.begin() + slot.Offset);
  _vertices[vertex].PartnerCount = count;
}

void MeshDecimationBase::ErasePartnerList(uint32_t vertex) {
  CoLocationSlot& slot = _coLocationSlots[vertex];
  if (!slot.HasList) return;
  // Offset and Capacity stay, so a later list that fits reuses the place.
  slot.HasList = 0;
  --_coLocatedListCount;
}

void MeshDecimationBase::ClearPartnerLists() {
  // Capacities must go to 0 along with the pool, or a later short list would be written past its
  // end. PartnerCount is left to the caller here too.
  _coLocationSlots.assign(_vertices.size(), CoLocationSlot{0, 0, 0});
  _coLocatedPartnerIds.clear();
  _coLocatedListCount = 0;
}

}  // namespace Meshvane
