/*
 * Explicitly instantiates MeshDecimation<25, true>, a type distinct from any instance with other
 * arguments.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<25, true>;
