// Everything a decimation driver sets before a run: the switches and limits of the collapse, the
// attribute weights and layout, and the callbacks through which a run reports progress and can be
// stopped. A new record holds the values of a freshly constructed decimator; the drivers fill one
// through MapDecimationParameters (optimize/DecimationParameterMapper.h).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "optimize/decimation/DecimationConstants.h"

namespace Meshvane {

class MeshDecimationBase;
struct DecimationCounters;
struct VertexAttributeLayoutEntry;
using VertexAttributeLayout = std::vector<VertexAttributeLayoutEntry>;

struct DecimationParameters {
  // (decimator, user data, progress, live faces, target faces).
  using ProgressCallback = std::function<void(void* decimator, void* userData, float progress, unsigned liveFaces,
                                              unsigned targetFaces)>;
  // (decimator, live co-located share, live faces, face count, target); false stops the run.
  using SmartStepCallback =
      std::function<bool(MeshDecimationBase&, float share, unsigned liveFaces, unsigned faceCount, unsigned target)>;
  // Asked after every task; true stops the run.
  using StopPredicate = std::function<bool(MeshDecimationBase*, const DecimationCounters&)>;

  // ---- switches ----
  // Face quadrics are scaled by max(area, minimumFaceArea), raised to areaExponent.
  bool weightQuadricsByArea = false;
  // Attribute variant: face quadrics carry the face's volume terms, so optimal positions keep the
  // enclosed volume.
  bool attributeQuadricPlaneTerms = false;
  bool preserveBorders = true;   // border planes, and the border checks of the loop
  bool lockBorders = false;      // no collapse between two border vertices
  bool lockSeams = false;        // no collapse between two vertices with partners
  bool preserveSeams = true;     // co-located partners collapse together
  bool useVertexWeights = false;  // positive weights pin a vertex with weight^4 x 10000
  bool useNegativeVertexWeights = false;  // negative weights soften the quadric
  bool optimalPlacement = true;  // the quadric's minimiser may be the target
  bool projectOntoFacePlane = true;  // a minimiser behind the edge's face is moved onto its plane
  bool smallComponentPenalty = true;  // collapses in parts of at most 4 faces pay for the part
  bool trackMaterialFaceCounts = false;
  // Only collapses that keep a 2-manifold one (MeshDecimationBase::KeepsManifold), and none that
  // moves a vertex onto one that stays (its faces would go and leave a hole).
  bool keepManifold = false;
  // When above 0: no collapse leaves its kept end with more faces than this.
  uint32_t maximumVertexFaces = 0;

  // ---- numbers (positions, costs and deviations in build units) ----
  double borderPlaneWeight = 1.0;  // no border planes when not above 0
  double areaExponent = 1.0;
  double minimumFaceArea = kDefaultMinimumFaceArea;
  double maximumCostPerWeight = 0.0;        // off when not above 0
  double maximumBorderCostPerWeight = 0.0;  // the same, for border-to-border collapses
  double maximumDeviation = 0.0;            // bound on sqrt(cost) / 3.6; off when not above 0
  // While at least this many faces are live the two bounds above refuse nothing; 0: always apply.
  uint32_t limitFreeFaceCount = 0;
  double flipDotThreshold = 0.0;  // a moved face whose normal turns to this dot or below flips
  double meshBuildScaleFactor = 1.0;  // already applied to positions
  // How far a seam partner left without a pair may move with a collapse: 0 never, negative without
  // limit.
  double seamMoveLimitSquared = 1.0;
  double unpairedSeamWeight = 2.0;
  double skinJointProtectionWeight = 1.0;
  double clusterWeight = 1.0;
  double clusterSeamPenalty = 0.0;  // added to every vertex-cluster cost as (3.6 x value)^2
  // One weight per layout entry; the attribute variant pads it with 1.0 to N entries.
  std::vector<double> attributeWeights;
  // N entries telling which attribute value is which; must be set before a run.
  const VertexAttributeLayout* vertexAttributeLayoutPointer = nullptr;

  // ---- smart-step trigger ----
  float smartStepCoLocatedShare = 0.0f;
  uint32_t smartStepFaceThreshold = 0;

  // ---- callbacks; empty ones are not called ----
  ProgressCallback progressCallback;
  void* progressUserData = nullptr;
  SmartStepCallback smartStepCallback;
  StopPredicate stopPredicate;
};

}  // namespace Meshvane
