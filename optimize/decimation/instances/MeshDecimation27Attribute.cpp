/*
 * Builds the code for MeshDecimation<27, true>, with both template arguments fixed at compile
 * time.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<27, true>;
