// The measurement of the mesh that one optimization decimates, and the scale all decimation works
// in. Execute fills it once; the mappers, drivers, smart strategies and output finishing read it.
#pragma once

#include "Meshvane.h"

namespace Meshvane {

struct MeshBuildParameters {
  float boundingRadius = 1.0f;
  MeshvaneVector3<float> boundingCenter{0.0f, 0.0f, 0.0f};
  // Every decimator multiplies positions by this on input; its costs, deviations and error bounds
  // are in these build units.
  double meshBuildScaleFactor = 1.0;
  // The bounding radius in build units, exactly: 200 or 250 where the mesh is normalised (the
  // radius times the factor only where a debug hook keeps the mesh as it stands).
  double buildRadius = 0.0;
  // The smart strategies' step of the distance a seam partner may move, in build units.
  double smartErrorStep = 1.0;
  // The input exactly as the host passed it (not the working copy): progress reports name it.
  const IMeshvaneMesh* sourceMesh = nullptr;
  // The host's output mesh, which progress reports name also while a smart strategy builds its
  // result in a mesh of its own; null: the mesh the driver writes.
  IMeshvaneMesh* outputMesh = nullptr;
};

}  // namespace Meshvane
