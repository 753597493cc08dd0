// The billboard cloud: the faces of the aggregated mesh are grouped into small clusters of
// neighbouring faces, the clusters are merged greedily into larger boxes until their count fits
// the triangle budget, and every surviving cluster gets one quad per enabled plane orientation.
// An optional polygonal part, decimated first, takes a share of the budget; the rest goes to quads.
//
// Every quad carries its cluster's index as sub-mesh index, and the bake source (a copy of the
// aggregated mesh) carries the same index on the cluster's faces, so the bake's sub-mesh filter
// lets each quad see only its own cluster. The host's aggregates are never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Meshvane.h"
#include "core/Random.h"
#include "mesh/MeshGeometryTypes.h"
#include "mesh/MeshvaneMesh.h"
#include "scene/ImposterDecimation.h"

namespace Meshvane {

class OptimizeOperation;

struct BillboardCluster {
  MeshvaneBoundingBox<float> Bounds;  // empty at creation
  uint32_t MergeCount = 0;            // merges that grew the box (containment does not count)
};

// The clusters in creation order (a cluster's position is its index and its sub-mesh id) and the
// aggregated-mesh faces each one holds; an absorbed cluster stays in the list without faces.
struct BillboardClustering {
  std::vector<BillboardCluster> clusters;
  std::vector<std::vector<uint32_t>> clusterFaces;
};

// Grows a cluster from every face not yet covered, taking every uncovered face whose box meets the
// box of 2.5 % of the extents around the face's first corner; at most 1024 sweeps over the faces.
BillboardClustering BuildInitialBillboardClusters(const MeshvaneMesh& mesh, const MeshvaneVector3<float>& extents);

// How far the merging had to relax its tests. Levels 0 to 99 raise the growth limit from 1.005
// by 0.005 each, then the size cap and the double-size cap go, then the growth limit is lifted,
// and at the last level any cluster no larger than the anchor is taken.
enum class ClusterMergeLevel : uint32_t { GrowthLimit = 0, NoSizeCap, NoDoubleSizeCap, NoGrowthLimit, AnyNotLarger };

struct ClusterMergeStatistics {
  uint32_t passes = 0;
  uint32_t relaxations = 0;  // passes that accepted nothing and relaxed a test
  ClusterMergeLevel level = ClusterMergeLevel::GrowthLimit;
  float growthLimit = 1.005f;
};

// The tests of the merging as far as it has relaxed them.
struct ClusterMergeTests {
  float growthLimit = 1.005f;
  bool sizeCap = true;
  bool doubleSizeCap = true;
  bool anyNotLarger = false;
};
// Relaxes the tests by one level (see ClusterMergeLevel) after a pass that accepted nothing, and
// counts the relaxation; a fatal error past the last level.
void RelaxClusterMergeTests(ClusterMergeTests& tests, ClusterMergeStatistics& statistics);

// Triangles one cluster costs: 2 per enabled plane, twice that when two-sided.
uint32_t BillboardClusterTriangles(const ImposterizeSettings& settings);
// The cluster count the quads may take: max(1, max(R, T) / T) with R = budget - polygonal faces,
// and R = 0 when the polygonal part alone exceeds the budget.
uint32_t WantedBillboardClusterCount(uint32_t budget, uint32_t polygonalFaces, uint32_t clusterTriangles);

// Merges clusters until at most `wanted` remain (see ClusterMergeLevel); merged[i] is set for every
// absorbed cluster, whose faces move to its anchor. `diagonal` is the bounds' diagonal. report
// (may be empty) receives 0.1 + 0.1 x absorbed / (n - wanted) after every acceptance.
ClusterMergeStatistics MergeBillboardClusters(BillboardClustering& clustering, uint32_t wanted, float diagonal,
                                              std::vector<bool>& merged, const std::function<void(float)>& report);

// The tilt spread of a cluster's quads in degrees: none without a polygonal part, 60 for clusters
// grown by fewer than 5 merges, 10 for the others.
float BillboardTiltDegrees(uint32_t mergeCount, uint32_t polygonalFaces);

// What AddClusterQuads needs besides the cluster: the output (winding order 1), the settings'
// orientation and the sequence the tilt angles are drawn from.
struct ClusterQuadContext {
  MeshvaneMesh* output = nullptr;
  MeshvaneQuaternion orientation{0.0f, 0.0f, 0.0f, 1.0f};
  RandomSequence* random = nullptr;
};

// Appends the quads of one cluster, for each set flag in the order xy, yz, xz: the plane of X'/Y'
// (ex x ey), Z'/Y' (ez x ey) or X'/Z' (ex x ez), where the axes are tilted by three random angles
// within +-jitterDegrees/2 when jitterDegrees > 0 and then turned by the orientation. A two-sided
// quad is followed by the same quad facing the other way. Sides below 0.002 give no quad.
void AddClusterQuads(ClusterQuadContext& context, bool twoSided, const MeshvaneVector3<float>& centre, float ex,
                     float ey, float ez, bool xy, bool yz, bool xz, float jitterDegrees);

// Whether a cloud takes a polygonal part: the aggregate has a face and the ratio is neither below 0
// nor 0 (a NaN ratio counts, and gets the smallest target).
bool UsesCloudPolygonalPart(const ImposterizeSettings& settings, const MeshvaneMesh& polygonal);

// What the last cloud built, for tests, the benchmark and the demo.
struct BillboardCloudStatistics {
  uint32_t initialClusters = 0;
  uint32_t survivingClusters = 0;  // not absorbed and holding faces
  uint32_t wantedClusters = 0;
  uint32_t polygonalFaces = 0;  // P
  uint32_t decimationPasses = 0;
  ClusterMergeStatistics merging;
  double clusteringSeconds = 0.0;
  double mergingSeconds = 0.0;
  double decimationSeconds = 0.0;  // preparation and passes
  double quadSeconds = 0.0;
};

// The cloud's working state on the imposterize operation, alive for one Execute.
struct BillboardCloudWork {
  // Copy of the aggregated mesh with the cluster ids and the polygonal part: the bake's source.
  MeshvaneMesh bakeSource;
  // Progress of the outer operation (empty without a callback).
  std::function<void(float)> report;
  PolygonalDecimationFunction decimate;  // empty: OptimizeOperation::Execute
  BillboardCloudStatistics statistics;
  // Set by a cloud that put a polygonal part into the imposter: the part's sub-mesh index there,
  // which the cutout pass keeps out of its shells. The cloud only ever sets them; Execute resets.
  uint32_t polygonalSubMeshIndex = 0;
  bool hasPolygonalSubMesh = false;
};

// What the cloud reads besides its settings: the aggregated mesh (the faces it clusters and the
// bake source's base), the polygonal aggregate, and the host its decimation runs with.
struct BillboardCloudInput {
  const MeshvaneMesh* aggregate = nullptr;
  const MeshvaneMesh* polygonal = nullptr;
  IMeshvane* host = nullptr;
};

// The billboard cloud's geometry into output (winding order 1) inside bounds (the aggregated
// mesh's padded box); its bake source, statistics and polygonal sub-mesh go to cloud. False, with
// an error line, only when the polygonal part could not be decimated or added.
bool BuildBillboardCloudGeometry(const BillboardCloudInput& input, MeshvaneMesh& output,
                                 const ImposterizeSettings& settings, const MeshvaneBoundingBox<float>& bounds,
                                 BillboardCloudWork& cloud);

}  // namespace Meshvane
