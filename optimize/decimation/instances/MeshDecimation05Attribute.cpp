/*
 * Emits the code of MeshDecimation<5, true>, whose template bodies come from the included header.
 */
#include "optimize/decimation/MeshDecimationImpl.h"
template class Meshvane::MeshDecimation<5, true>;
