/*
 * Compiles the driver instances for 19 in their own translation unit, through the shared macro.
 */
#include "optimize/DecimationDriverImpl.h"
namespace Meshvane {
MESHVANE_DECIMATION_DRIVER_INSTANCES(, 19)
}  // namespace Meshvane
