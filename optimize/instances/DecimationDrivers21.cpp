/*
 * Expands the shared driver macro for 21; what it declares is decided in the header.
 */
#include "optimize/DecimationDriverImpl.h"
namespace Meshvane {
MESHVANE_DECIMATION_DRIVER_INSTANCES(, 21)
}  // namespace Meshvane
