/*
 * Compiles every member of the geometric MeshDecimation<3, false> once, here.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<3, false>;
