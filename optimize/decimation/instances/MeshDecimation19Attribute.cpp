/*
 * Produces the member definitions of MeshDecimation<19, true> that other translation units can
 * link against.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<19, true>;
