/*
 * Explicit instantiation definition of MeshDecimation<7, true>; a program may hold just one.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<7, true>;
