/*
 * Gives MeshDecimation<11, true> its own translation unit, so it compiles apart from other
 * instances.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<11, true>;
