/*
 * Defines the instance MeshDecimation<31, false>; the qualified name lets it stand outside the
 * namespace.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<31, false>;
