/*
 * Supplies the explicit instantiation of MeshDecimation<35, true>, to be kept unique across the
 * program.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<35, true>;
