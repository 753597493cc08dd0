/*
 * Instantiates MeshDecimation<9, true> in full, members without a caller included.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<9, true>;
