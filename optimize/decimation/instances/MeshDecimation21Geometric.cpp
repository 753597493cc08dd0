/*
 * Instantiates the whole class MeshDecimation<21, false>, not just the members something calls.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<21, false>;
