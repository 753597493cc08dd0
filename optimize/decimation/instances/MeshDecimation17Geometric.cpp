/*
 * Turns the decimator template into object code for the arguments <17, false>.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<17, false>;
