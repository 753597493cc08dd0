/*
 * Stamps out the driver instances for 9; the expansion must sit inside namespace Meshvane.
 */
#include "optimize/DecimationDriverImpl.h"
namespace Meshvane {
MESHVANE_DECIMATION_DRIVER_INSTANCES(, 9)
}  // namespace Meshvane
