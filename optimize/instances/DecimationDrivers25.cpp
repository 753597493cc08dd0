/*
 * Instantiates the drivers for 25 by macro; the line needs no semicolon after it.
 */
#include "optimize/DecimationDriverImpl.h"
namespace Meshvane {
MESHVANE_DECIMATION_DRIVER_INSTANCES(, 25)
}  // namespace Meshvane
