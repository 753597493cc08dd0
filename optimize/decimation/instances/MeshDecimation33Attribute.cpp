/*
 * Instantiates MeshDecimation<33, true>, checking every member body against these arguments at
 * compile time.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<33, true>;
