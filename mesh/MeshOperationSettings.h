// Settings records of the mesh operations that take one. Callers build them on the stack and
// fill every field; the records have no defaults of their own.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Meshvane {

struct WeldSettings {
  float Threshold;              // largest distance at which two vertices merge
  bool RespectShells;           // average texture coordinates only within one texture shell
  float NormalAngleThreshold;   // degrees
  bool AreaWeightedNormals;     // weight averaged normal frames by face area
  bool BoundaryVerticesOnly;    // only vertices on open edges are candidates
};

struct SplitNonManifoldSettings {
  bool SplitDisconnectedFans;
  bool SplitOpposingFaces;
};

struct TransferAttributesSettings {
  float MaximumSearchDistance;
  uint32_t SearchStepCount;
  bool TransferPositions;
  bool TransferNormals;
  float MinimumNormalDot;
};

struct ConformSettings {
  bool ConformWinding;
  bool NegateFlippedNormals;
  bool ConformWedgeNormals;
  float NormalFlipAngle;        // degrees
};

// Pairs (from, to) of material indices, applied one after another.
using MaterialRemapList = std::vector<std::pair<int32_t, int32_t>>;

}  // namespace Meshvane
