/*
 * Holds the single explicit instantiation definition of MeshDecimation<15, true>; a second would
 * break the one-definition rule.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<15, true>;
