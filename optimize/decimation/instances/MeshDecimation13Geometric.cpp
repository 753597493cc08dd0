/*
 * Generates MeshDecimation<13, false>; the header must come first, since instantiation needs the
 * member bodies.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<13, false>;
