// The geometric pricing, compiled once for the position-only decimator and every geometric
// decimator instance.
#include "optimize/decimation/EdgeCollapsePricingImpl.h"

namespace Meshvane {

template class EdgeCollapsePricing<Quadric>;

}  // namespace Meshvane
