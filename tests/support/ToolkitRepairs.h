// The mesh toolkit's settings with every repair on, for the tests that hold the repairs to what
// they promise together.
#pragma once

#include "Meshvane.h"

namespace toolkittest {

// Every repair on: weld, t-junctions and degenerates within `distance` (in the mesh's units),
// non-manifold cut, winding and normal conformance, hole closing, healing and recalculation.
inline Meshvane::MeshToolKitSettings EveryRepair(float distance) {
  Meshvane::MeshToolKitSettings settings;
  settings.WeldThreshold = distance;
  settings.TJunctionThreshold = distance;
  settings.DegenerateThreshold = distance;
  settings.FixNonManifold = true;
  settings.ConformWindingOrder = true;
  settings.ConformNormals = true;
  settings.CloseHoles = true;
  settings.HealNormals = 1;
  settings.RecalculateNormals = true;
  return settings;
}

}  // namespace toolkittest
