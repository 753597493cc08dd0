// The decimation road of every strategy but the position-only one, by attribute count.
#include "core/MessageLog.h"
#include "optimize/DecimationDrivers.h"
#include "optimize/OptimizeOperation.h"

namespace Meshvane {
namespace {

// Odd counts from 3 to 35 make (35 - 3) / 2 + 1 = 17 slots, numbered 0 to 16, so 17 itself is free
// to mean "no slot".
constexpr uint32_t kAttributeCountSlots = 17;

// Slot (N - 3) / 2 for an odd N from 3 to 35, else kAttributeCountSlots.
uint32_t AttributeCountSlot(uint32_t attributeCount) {
  // Even counts are refused explicitly because the division would round them onto a neighbour: 4
  // would land in slot 0 with 3. The lower bound keeps the unsigned subtraction from wrapping.
  if (attributeCount < 3 || attributeCount > 35 || attributeCount % 2 == 0) return kAttributeCountSlots;
  return (attributeCount - 3) / 2;
}

#define MESHVANE_DISPATCHER_ENTRY(N) &DispatchStrategyForAttributeCount<N>,
// A slot is just a position in this list, so MESHVANE_ATTRIBUTE_COUNTS must name the counts in
// ascending order.
constexpr StrategyDispatcherFunction kDispatchers[kAttributeCountSlots] = {
    MESHVANE_ATTRIBUTE_COUNTS(MESHVANE_DISPATCHER_ENTRY)};
#undef MESHVANE_DISPATCHER_ENTRY

#define MESHVANE_DRIVER_ENTRY(N) {&RunDecimationDriver<N, false>, &RunDecimationDriver<N, true>},
// The second index is the variant: 0 holds the instance with false, 1 the one with true.
constexpr DecimationDriverFunction kDrivers[kAttributeCountSlots][2] = {MESHVANE_ATTRIBUTE_COUNTS(MESHVANE_DRIVER_ENTRY)};
#undef MESHVANE_DRIVER_ENTRY

}  // namespace

// Returns null for a count without a slot, so the result needs a check before it is called.
DecimationDriverFunction GetDecimationDriver(uint32_t attributeCount, bool attributeAware) {
  const uint32_t slot = AttributeCountSlot(attributeCount);
  return slot < kAttributeCountSlots ? kDrivers[slot][attributeAware ? 1 : 0] : nullptr;
}

StrategyDispatcherFunction GetStrategyDispatcher(uint32_t attributeCount) {
  const uint32_t slot = AttributeCountSlot(attributeCount);
  return slot < kAttributeCountSlots ? kDispatchers[slot] : nullptr;
}

// Nine attributes, for example, give slot 3 and therefore the instance for N = 9.
bool OptimizeOperation::DispatchStrategy(uint32_t attributeCount, const IMeshvaneMesh* mesh, IMeshvaneMesh* output,
                                         const MeshBuildParameters& parameters, const OptimizeSettings& settings,
                                         OptimizeResult& result) {
  const StrategyDispatcherFunction dispatcher = GetStrategyDispatcher(attributeCount);
  // Execute computes N from the mesh's channels; another value is a broken invariant.
  if (dispatcher == nullptr)
    RaiseFatalError(FatalErrorGeneric, "Invalid vertex attribute count=%i", static_cast<int>(attributeCount));
  return dispatcher(*this, mesh, output, parameters, settings, result);
}

}  // namespace Meshvane
