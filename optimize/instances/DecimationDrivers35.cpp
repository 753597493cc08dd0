/*
 * Produces the driver instances for 35; the leading comma passes an empty first macro argument.
 */
#include "optimize/DecimationDriverImpl.h"
namespace Meshvane {
MESHVANE_DECIMATION_DRIVER_INSTANCES(, 35)
}  // namespace Meshvane
