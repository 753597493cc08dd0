/*
 * Exports the C entry point that hands out a new main object when versions match.
 */
#include "Meshvane.h"
#include "sdk/MeshvaneSDK.h"

extern "C" __attribute__((visibility("default"))) int GetMeshvane(int version, Meshvane::IMeshvane** outInterface) {
  if (outInterface == nullptr || version != MESHVANE_API_VERSION) return 0;
  *outInterface = new Meshvane::MeshvaneSDK();
  return 1;
}
