/*
 * Compiles MeshDecimation<23, false> from the shared template bodies; changes to its behaviour
 * belong in the header.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<23, false>;
