/*
 * Expands the driver instance macro for 7, with its first argument left empty.
 */
#include "optimize/DecimationDriverImpl.h"
namespace Meshvane {
MESHVANE_DECIMATION_DRIVER_INSTANCES(, 7)
}  // namespace Meshvane
