/*
 * Emits MeshDecimation<29, false> as a separate unit of compilation, with no code of its own.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<29, false>;
