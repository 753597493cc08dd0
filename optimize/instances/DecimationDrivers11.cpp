/*
 * Generates the driver instances for 11 from the macro in the included header.
 */
#include "optimize/DecimationDriverImpl.h"
namespace Meshvane {
MESHVANE_DECIMATION_DRIVER_INSTANCES(, 11)
}  // namespace Meshvane
