// One chart of the chart engine: a self-contained triangle mesh made of some faces of the input
// mesh, with its own renumbered vertex, face and edge records, its planar coordinates, its measures
// and the sub-charts it was divided into. Every chart algorithm works on these records; the engine
// does not reuse the mesh topology maps, because a chart is a private subset whose edge numbering,
// ring order and boundary-ring convention the later steps rely on (see BuildTopology).
//
// Ownership: a chart has one owner at a time (the engine's heap or lists, a worker, or its parent's
// subCharts). Sub-charts are owned by their parent until the caller takes them; deleting a chart
// deletes the sub-charts still in its list. Charts share the engine's read-only base data and its
// progress reporter, and keep no other shared state, so different charts may be worked on by
// different threads at once.
//
// Every step that allocates returns E_OUTOFMEMORY when memory runs out; a chart that a step was
// building when that happened is freed before the step returns.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Meshvane.h"
#include "uv/charts/ChartBaseMesh.h"
#include "uv/charts/ChartProgressReporter.h"
#include "uv/charts/ChartResult.h"
#include "uv/charts/DistanceEmbedding.h"
#include "uv/charts/GeodesicPropagator.h"

namespace Meshvane {

class ChartPartitionEngine;
struct ChartPackingRecord;
// Frees a packing record where its type is complete (ChartOutlines.cpp).
struct ChartPackingRecordDeleter {
  void operator()(ChartPackingRecord* record) const;
};

struct BoundaryCutSearch;
// Frees the search state of the boundary cuts where its type is complete (ChartComponents.cpp).
struct BoundaryCutSearchDeleter {
  void operator()(BoundaryCutSearch* search) const;
};

// The stretch of a folded or collapsed face; sums that meet it stay at it.
constexpr float kInfiniteStretch = FLT_MAX;

struct ChartVertex {
  // Position in the chart's vertex array.
  uint32_t index = 0;
  // The mesh vertex it stands for; positions are read from the base data through it.
  uint32_t originalVertex = 0;
  // The vertex of the chart this one was derived from that it copies.
  uint32_t sourceVertex = 0;
  // Planar coordinates, written by the flattening steps.
  float u = 0.0f;
  float v = 0.0f;
  bool isLandmark = false;
  int32_t landmarkSlot = 0;
  // Set by ring ordering when the vertex lies on the chart boundary.
  bool isBoundary = false;
  // The vertex's simplification level, copied to derived charts with the vertex.
  int32_t tag = 0;
  // Working distances of the shortest-path searches and distance fields.
  float pathDistance = 0.0f;
  float scratchDistance = 0.0f;
  // Neighbours in rotation order. For a boundary vertex the first entry is the neighbour across
  // the outgoing boundary edge (the face runs vertex -> ring[0]) and the last the neighbour across
  // the incoming one, so the two ends of the ring are the vertex's boundary neighbours.
  std::vector<uint32_t> ring;
  // Incident faces, in increasing order.
  std::vector<uint32_t> faces;
  // Incident edges; after ring ordering edges[k] joins the vertex to ring[k].
  std::vector<uint32_t> edges;
  uint32_t pathPredecessor = kChartNone;
};

struct ChartFace {
  uint32_t index = 0;
  uint32_t originalFace = 0;
  // The face's index in the chart it was derived from.
  uint32_t parentFace = 0;
  // Corners as chart vertex indices, in the mesh's winding order.
  uint32_t vertex[3] = {0, 0, 0};
  // edge[j] is the chart edge from corner j to corner (j + 1) mod 3.
  uint32_t edge[3] = {kChartNone, kChartNone, kChartNone};
};

struct ChartEdge {
  uint32_t index = 0;
  // End points in the direction in which face0 runs through the edge.
  uint32_t vertexA = 0;
  uint32_t vertexB = 0;
  // The face that created the edge and the second face (kChartNone while there is none).
  uint32_t face0 = kChartNone;
  uint32_t face1 = kChartNone;
  // The corner of face0 (face1) that is not on the edge.
  uint32_t opposite0 = kChartNone;
  uint32_t opposite1 = kChartNone;
  // 3D length, filled by ComputeEdgeLengths.
  float length = 0.0f;
  bool isBoundary = true;
  // An edge of the input mesh (every edge built here is one).
  bool isRealEdge = true;
};

class MeshChart {
 public:
  MeshChart(const ChartBaseMesh* base, ChartProgressReporter* progress, ChartPartitionEngine* engine);
  MeshChart(const MeshChart&) = delete;
  MeshChart& operator=(const MeshChart&) = delete;
  ~MeshChart();

  // ---- record ----

  // A new chart of the listed parent vertices (parent indices; vertex i of the new chart is entry
  // i) and parent faces (face j is entry j, its corners renumbered). It shares base, progress and
  // engine, records this chart as its parent, copies isLevelled, meshDiagonal and needsVertexSplit
  // and takes isMerged from the argument. Every corner of a listed face must be listed. Null when
  // memory runs out. The topology is not built.
  std::unique_ptr<MeshChart> CreateSubChart(std::span<const uint32_t> vertexList, std::span<const uint32_t> faceList,
                                            bool isMerged);
  void DeleteSubCharts();
  // Sum of the base face areas of the chart's faces.
  float SurfaceAreaSum() const;
  // Every edge's length from the normalised positions of its end points.
  void ComputeEdgeLengths();
  // The normalised base position of a chart vertex.
  const MeshvaneVector3<float>& GetPosition(uint32_t vertex) const {
    return base->normalizedPositions[vertices[vertex].originalVertex];
  }

  // ---- topology ----

  // Derives the edges from the faces, splits vertices at which several fans of faces meet when
  // needsVertexSplit is set (and clears it), checks that the faces are consistently oriented and
  // orders every vertex's neighbours. S_OK with usable false when the faces are not an oriented
  // manifold (an edge with three faces, two faces running an edge the same way, a face with a
  // repeated corner, a vertex whose faces are not one fan); E_OUTOFMEMORY. May be called again
  // after the faces or vertices changed.
  HRESULT BuildTopology(bool& usable);
  // Three entries per face: entry j is the face across the face's edge j, or kChartNone.
  void WriteFaceAdjacency(std::span<uint32_t> adjacency) const;

  // ---- corner vertices ----

  // Replaces the vertices by one per group of face corners that the adjacency joins around a mesh
  // vertex, first cutting loose the faces at edges with more than two faces (which edits the
  // adjacency). Each new vertex takes the mesh vertex of its first corner in face order; the faces'
  // corners must still hold the index-buffer values.
  HRESULT RebuildVerticesFromAdjacency(std::span<uint32_t> adjacency);

  // ---- components and cuts ----

  // With more than one connected component, one sub-chart per component (in order of their lowest
  // vertex; isolated vertices belong to none) is appended to subCharts and divided is set. A
  // negative progress result ends the step with that code; sub-charts made before stay in
  // subCharts.
  HRESULT SplitIntoComponents(bool& divided);
  // Counts the boundary loops; with two or more, appends one cut chart in which the vertices of the
  // shortest path between two loops are doubled, so that those loops become one. loopCount is the
  // loop count, minus one when a cut chart was made.
  HRESULT CutToSingleBoundary(uint64_t& loopCount);
  // The merge step's pair: ready when the chart was not split and needs (or is allowed) no cut.
  HRESULT CutIfSingleComponent(bool allowCut, uint64_t& loopCount, bool& ready, HRESULT previousResult,
                               bool wasSplit);

  // ---- distance fields ----

  // One row of vertex-count distances per source (rows: sources.size() rows, or empty to keep only
  // pathDistance of the last source), from fast marching over the chart's edges, lowered to the
  // exact geodesic distance where UsesExactDistances; then made symmetric between the sources.
  // An empty source list returns at once. E_OUTOFMEMORY, with part of the rows written.
  HRESULT ComputeDistanceRows(std::span<const uint32_t> sources, std::span<float> rows);
  // The rows of ComputeDistanceRows (before they are made symmetric) for the sources, in parallel
  // over the sources, each with working storage of its own; the chart is not changed. With exact
  // distances and lastExact not empty, the last source's exact distances, rounded to float, go
  // there too.
  HRESULT ComputeRowsInParallel(std::span<const uint32_t> sources, std::span<float> rows, bool exact,
                                std::span<float> lastExact = {}) const;
  // Fills pathDistance of every vertex with the fast-marching distance from source (FLT_MAX where
  // unreached).
  HRESULT PropagateFastDistances(uint32_t source);
  // Runs the propagator from source and lowers pathDistance to the exact distance where that is
  // smaller. The geodesic mesh must have been built.
  HRESULT ApplyExactDistances(uint32_t source);
  // Rebuilds the propagator's mesh from the chart (or fills another propagator with it).
  HRESULT BuildGeodesicMesh() { return BuildGeodesicMesh(propagator); }
  HRESULT BuildGeodesicMesh(GeodesicPropagator& target) const;
  // Shortest paths along the chart edges (their `length`, filled beforehand) from source: fills
  // pathDistance (the largest float where unreached) and pathPredecessor of every vertex and
  // writes the vertex reached last (the source itself when it has no neighbour). E_OUTOFMEMORY.
  HRESULT FindFarthestVertex(uint32_t source, uint32_t& farthest);
  // Exact distances are used when the engine's options force them (bit 1), or when they leave it
  // open (bits 0 and 1 clear) and the mesh has fewer than 25,000 faces; never for a chart without
  // vertices or faces. A chart without engine reads options 0.
  bool UsesExactDistances() const;

  // ---- spectral embedding ----

  // Gives every vertex its simplification level in tag (-1 for the vertices that survive, the
  // collapse number for the others; all -1 up to 24 vertices) and sets isLevelled. A chart without
  // faces is left alone.
  HRESULT AssignVertexLevels();
  // Chooses the landmarks from all vertices by level, highest first (all of a chart of up to 25
  // vertices), stores them in landmarks and marks exactly those vertices.
  HRESULT SelectLandmarks(uint64_t& landmarkCount);
  // Applies the same rule to the current landmark list, shortening it in place.
  HRESULT ReduceLandmarks();
  // matrix[r * L + k] = rows[r * vertexCount + landmarks[k]] for the L landmarks.
  void GatherLandmarkDistances(std::span<const float> rows, std::span<float> matrix) const;
  // Places every vertex from its distances to the landmarks (rows: one row of vertexCount per
  // landmark, as ComputeDistanceRows writes them) with the embedding's eigenpairs: writes u and v
  // and, when coordinates is not empty, all dimension coordinates of vertex j at j * dimension.
  // When most faces come out clockwise, v is negated (the coordinates are not). A used dimension
  // whose eigenvalue is not positive gives coordinate 0. E_INVALID_DATA when the embedding cannot
  // give that many coordinates; E_OUTOFMEMORY.
  HRESULT EmbedVertices(std::span<const float> rows, uint64_t landmarkCount, uint64_t dimension,
                        std::span<float> coordinates);

  // ---- stretch measures ----

  // The face's mean-square stretch for planar corners p0, p1, p2 (its surface area when flattened
  // without distortion; kInfiniteStretch when folded or collapsed) and their signed planar area.
  float FaceL2Stretch(uint32_t face, const MeshvaneVector2<float>& p0, const MeshvaneVector2<float>& p1,
                      const MeshvaneVector2<float>& p2, float& signedArea) const;
  // The face's worst-direction stretch, both singular values multiplied by scale.
  float FaceMaxStretch(uint32_t face, const MeshvaneVector2<float>& p0, const MeshvaneVector2<float>& p1,
                       const MeshvaneVector2<float>& p2, float scale, float& signedArea) const;
  // Per-face values (indexed by chart face) combined over the vertex's faces: the maximum (at
  // least 0) or the sum, which stops at kInfiniteStretch.
  float VertexStretch(bool maxMode, uint32_t vertex, std::span<const float> faceValues) const;
  // Sum of the absolute planar areas of the faces.
  float ParameterArea() const;
  // Root-mean-square planar edge length.
  float RmsEdgeLength() const;
  // Scales the planar coordinates by t, keeping parameterArea and stretchSum consistent.
  void ScaleUV(float t);
  // Rotates the planar coordinates by the multiple of 22.5 degrees that makes the box of the
  // boundary smallest, and reports the resulting box.
  void RotateToMinimalBox(MeshvaneVector2<float>& boxMin, MeshvaneVector2<float>& boxMax);

  // ---- flattenings ----

  // Least-squares conformal map with two pins (the first boundary vertex and the vertex farthest
  // from it along the edges). folded is false only when a map without folded faces was written
  // and scaled to the surface area; a closed chart or an unconverged solve writes nothing.
  // E_FAIL when the solve runs out of memory, E_OUTOFMEMORY.
  HRESULT FlattenConformally(bool& folded);
  // folded is true when a face has a negative planar area, when the planar areas sum to 0 or to
  // no finite number, or when a coordinate is not finite; the map is then left as it is.
  // Otherwise the map is scaled about the origin to the chart's surface area, parameterArea
  // becomes surfaceArea and the chart is marked parameterised. Always S_OK.
  HRESULT CheckFoldsAndScale(bool& folded);
  // Whether two boundary edges without a common end point cross in the plane. E_OUTOFMEMORY.
  HRESULT HasBoundarySelfIntersection(bool& overlap) const;
  // Boundary on the unit circle by arc length, every interior vertex at the mean of its
  // neighbours, then CheckFoldsAndScale. failed is false only when every vertex got a new, unfolded
  // placement; a chart without boundary, an unconverged solve or a fold leaves it true. E_FAIL when
  // a solve runs out of memory, E_OUTOFMEMORY.
  HRESULT FlattenBarycentric(bool& failed);
  // Projects a chart whose faces all lie in one plane onto that plane; handled when the
  // projection is usable (no folded face after RepairFoldedFaces). A chart of degenerate faces
  // only is put at the origin and handled. E_OUTOFMEMORY.
  HRESULT FlattenIfPlanar(bool& handled);
  // Lays the chart out face by face from a seed face, keeping the edge lengths of every face it
  // unfolds; handled when the result has no crossing edges and no folded face after
  // RepairFoldedFaces. Not tried for a merged chart with more than two eigenpairs or a dimension
  // above 2. E_FAIL for a non-finite coordinate, E_OUTOFMEMORY.
  HRESULT FlattenByUnfolding(uint64_t eigenpairCount, uint64_t dimension, bool& handled);
  // Whether two chart edges without a common end point cross in the plane; edges of faces without
  // surface area and end points within 1e-6 of each other do not count. E_OUTOFMEMORY.
  HRESULT HasCrossingEdges(bool& crossing) const;

  // ---- stretch optimisation ----

  // Moves one vertex at a time to lower the stretch: a worst-direction pass over vertices
  // stretched by 2 or more (boundary included), then a mean-square pass with the boundary held.
  // Stores stretchSum and parameterArea and sets isStretchOptimised; an isometric or one-face
  // chart is settled without moves, and a chart already optimised is left alone. E_OUTOFMEMORY
  // (the chart keeps the moves made so far and is not marked).
  HRESULT OptimizeChartStretch();
  // Moves the vertices of folded faces (worst-direction measure) and reports whether the folded
  // area left is within the base data's foldedAreaTolerance of the surface area. E_OUTOFMEMORY.
  HRESULT RepairFoldedFaces(bool& acceptable);
  // Lays the only face flat without stretch: (0, 0), (edge length, 0) and the third corner above.
  void FlattenSingleFace();

  // ---- embedding driver ----

  // Flattens the chart by distance embedding: landmarks, their distance rows (returned in
  // distanceRows, landmark count x vertex count), the eigenpairs (eigenpairCount accepted) and the
  // dimension (0 when the distances carry no energy). handled when FlattenByUnfolding laid the
  // chart out; otherwise, with a dimension, coordinates holds vertex count x dimension floats, u
  // and v are the first two and the chart is parameterised. On a failure both arrays are empty.
  HRESULT ComputeEmbedding(bool& handled, uint64_t& dimension, uint64_t& eigenpairCount,
                           std::vector<float>& distanceRows, std::vector<float>& coordinates);
  // Splits the chart into two sub-charts at two far-apart seeds, falling back to the farthest
  // planar pair and finally to single faces; a one-face chart is flattened instead.
  HRESULT SplitInTwo();
  // Puts the two split seeds at the front of landmarks (unless ChooseFarthestLandmarkPair did).
  HRESULT ChooseSplitSeeds();
  // SplitInTwoKeepingUV at the two vertices farthest apart in the plane.
  HRESULT SplitAtFarthestPair();

  // ---- face-label splitting ----
  //
  // Labels are one value per chart face, below the label count. Sub-charts made from them go on
  // subCharts with isMerged set; the earlier sub-charts are deleted first.

  // One sub-chart per non-empty label, in label order; none when one label holds every face. ok
  // false (and no sub-chart left) when a label's faces are not an oriented manifold.
  HRESULT SplitByFaceLabels(std::span<const uint32_t> labels, uint32_t labelCount, bool& ok);
  // Appends the sub-chart of the listed faces to subCharts when it is an oriented manifold (ok).
  HRESULT MakeSubChartFromFaces(std::span<const uint32_t> faceList, bool& ok);
  // Gives faces cut off by their neighbours the neighbours' label, smallest labels first, then
  // EnforceLabelFans.
  HRESULT CleanFaceLabels(uint32_t labelCount, std::span<uint32_t> labels, bool& ok);
  // A face with two or three foreign neighbours takes the label two of them share, else the label
  // across its longest edge. Edge lengths must be filled.
  void RelabelFaceByNeighbours(uint32_t face, std::span<uint32_t> labels) const;
  // Relabels faces until, around every vertex, each label's faces form one edge-connected fan;
  // sets needsVertexSplit when the sweeps do not settle. ok is true unless a step fails.
  HRESULT EnforceLabelFans(uint32_t labelCount, std::span<uint32_t> labels, bool& ok);
  // Labels every face with the index of the seed nearest to it (smallest distance summed over its
  // corners; the first seed on ties and when no sum is a number below infinity). Seeds are rows
  // of distanceRows (positions in landmarks).
  void AssignFacesToNearestSeed(std::span<uint32_t> labels, std::span<const float> distanceRows,
                                std::span<const uint32_t> seeds) const;
  // Keeps of a two-label partition only the longest chain of label-boundary edges that starts on
  // the chart boundary, and floods the labels from its two sides.
  HRESULT KeepLongestLabelBoundary(std::span<uint32_t> labels);

  // ---- boundary refinement ----
  //
  // On a chart split into sub-charts: the assignment holds one sub-chart index per face of this
  // chart. The refinements move the faces of a band along every cut between two neighbouring
  // sub-charts by a minimum graph cut and rewrite the assignment; usable is set only when they do
  // (to the ok of EnforceLabelFans), so a caller that starts it false knows whether to split again.

  // Cuts weighted by fold angle; two sweeps over the neighbouring pairs. Nothing on a flat chart.
  HRESULT RefineSubChartBoundaries(std::span<uint32_t> assignment, uint32_t subChartCount, bool& usable);
  // Cuts weighted by fold angle and by how much better a face fits one sub-chart's landmark
  // embedding than the other's; one sweep. parentRows are this chart's landmark distance rows.
  HRESULT RefineSubChartBoundariesByEmbedding(std::span<const float> parentRows, std::span<uint32_t> assignment,
                                              uint32_t subChartCount, bool& usable);
  // weights[e] = 1 - nA . nB for an interior edge (face normals of the base data), 0 on the
  // boundary; mean over the interior edges. False for a chart without interior edges or a flat one.
  bool ComputeFoldWeights(std::vector<float>& weights, float& mean) const;
  // On a sub-chart: appends its vertices on a cut between sub-charts (boundary vertices whose
  // parent vertex, or a boundary neighbour's, is interior in the parent) and flags them.
  void FindCutVertices(std::vector<uint32_t>& list, std::vector<uint8_t>& flags) const;
  // Breadth-first rings from the flagged vertices in list: ring k is list[ringEnds[k - 1] ..
  // ringEnds[k]), ring 0 from 0.
  void CollectRings(std::vector<uint32_t>& list, std::vector<uint32_t>& ringEnds, std::vector<uint8_t>& flags) const;
  // On a sub-chart: flags (by parent face) the faces whose corners lie within the band rings of
  // the cut; none without cut vertices.
  void MarkBoundaryBand(std::span<uint8_t> bandFlags) const;
  // On a sub-chart: the band as MarkBoundaryBand but narrowed to leave 25 vertices beyond it, and
  // the landmarks from the vertices beyond the band; ringIndex is the band depth less one (0 for
  // no band).
  HRESULT MarkBandAndLandmarks(std::span<uint8_t> bandFlags, int32_t& ringIndex);
  // On sub-chart ownIndex: its neighbourCharts become the other sub-charts of the faces around its
  // vertices (touching at a vertex counts).
  HRESULT CollectNeighbourSubCharts(uint32_t ownIndex, std::span<const uint32_t> assignment);
  // Two sweeps of CutBetweenSubCharts over the neighbouring pairs, on one graph.
  HRESULT RunPairwiseCuts(std::span<uint32_t> assignment, std::span<const uint8_t> bandFlags,
                          std::span<const float> weights, float mean);
  // The minimum fold-angle cut between the band faces of sub-charts a and b: band faces next to a
  // face outside the bands are pinned to a when that face is in a, else to b; the source side
  // goes to a, the rest to b.
  HRESULT CutBetweenSubCharts(uint32_t a, uint32_t b, std::span<uint32_t> assignment, std::span<const uint8_t> bandFlags,
                              std::span<const float> weights, float mean);
  // Undoes cuts that left one sub-chart (or a chart of one face), then EnforceLabelFans.
  HRESULT FinishRefinement(std::span<uint32_t> assignment, std::span<const uint32_t> previousAssignment,
                           uint32_t subChartCount, bool& usable);
  // The landmark rows of the union of the sub-charts' landmarks (parent vertices): rows of parent
  // landmarks are copied from parentRows, the others computed; the union is reordered so that
  // entry i owns row i.
  HRESULT GatherLandmarkRows(std::span<const float> parentRows, std::vector<float>& rows,
                             std::vector<uint32_t>& landmarkUnion);
  // Embeds every sub-chart's landmarks in the plane; usable when every one gives two eigenpairs.
  HRESULT EmbedSubCharts(std::span<const float> rows, std::span<const uint32_t> landmarkUnion, bool& usable);
  // On a sub-chart: its landmarks' u, v from the classical scaling of their distances.
  HRESULT EmbedLandmarksIn2D(std::span<const float> rows, uint64_t& accepted);
  // A parent vertex placed in a sub-chart's landmark embedding.
  MeshvaneVector2<float> EmbedPointInSubChart(uint32_t parentVertex, const MeshChart& subChart,
                                              std::span<float> scratch, std::span<const float> rows) const;
  // Mean squared difference between the planar and the surface distances from the face's centroid
  // (placed in the sub-chart's embedding) to the sub-chart's landmarks.
  float FaceEmbeddingError(uint32_t parentFace, const MeshChart& subChart, std::span<const float> rows,
                           std::span<float> scratch) const;

  // ---- split drivers ----

  // Splits box-like charts by the sign of an embedding coordinate and cap-like ones around their
  // apex; split tells whether a shape split was tried.
  HRESULT SplitByShapeClass(uint64_t loopCount, std::span<const float> distanceRows, std::span<const float> coordinates,
                            uint64_t dimension, uint64_t eigenpairCount, bool& split);
  HRESULT ClassifyChartShape(uint64_t loopCount, bool& boxLike, bool& capLike, uint32_t& apex);
  // The interior vertex at the far end of the first embedding axis from the boundary vertex
  // farthest out on it; kChartNone when there is none.
  uint32_t FindApexCandidate() const;
  // Mean, smallest and largest edge-path distance from vertex to the boundary vertices.
  HRESULT BoundaryDistanceStats(uint32_t vertex, float& mean, float& minimum, float& maximum);
  HRESULT SplitByEmbeddingSign(std::span<const float> distanceRows, std::span<const float> coordinates,
                               uint64_t dimension, bool& ok);
  HRESULT SplitAroundApex(std::span<const float> distanceRows, uint32_t apex, bool& ok);
  // Keeps a valid spectral flattening (or, at high stretch settings, a conformal or barycentric
  // one) and otherwise splits at seeds from the extremes of the embedding, or into single faces.
  HRESULT FlattenOrSplit(uint64_t dimension, uint64_t loopCount, std::span<const float> distanceRows,
                         std::span<const float> coordinates);
  // Landmark positions with the largest and smallest value of each embedding coordinate.
  HRESULT CollectSeedCandidates(std::vector<uint32_t>& seeds, uint64_t dimension, std::span<const float> coordinates) const;
  // Keeps the first two seeds and then, farthest first, the candidates at least
  // sqrt(surfaceArea / (dimension + 1)) from every seed kept.
  void ThinSeeds(std::vector<uint32_t>& seeds, uint64_t dimension, std::span<const float> distanceRows) const;
  HRESULT SplitByNearestSeed(std::span<const float> distanceRows, std::span<const uint32_t> seeds, bool useFoldRefinement,
                             bool& ok);
  HRESULT SplitIntoSingleFaces();
  // Splits a flattened chart at two seeds; the sub-charts keep the chart's coordinates.
  HRESULT SplitInTwoKeepingUV(std::span<const float> distanceRows, std::span<const uint32_t> seeds);
  // Moves the two landmarks farthest apart on the surface to the front and sets hasSplitSeeds.
  void ChooseFarthestLandmarkPair(std::span<const float> distanceRows);

  // ---- processing (the chart workers' steps) ----

  // Set-up's step: one sub-chart per connected component when there are several; otherwise, in
  // preparation mode, one cut chart when there are several boundary loops; otherwise (preparation
  // mode) the vertex levels, and the chart becomes an initial chart (retained). Without
  // preparation mode a connected chart is left as it is.
  HRESULT PrepareChart(bool preparationMode);
  // The partition loop's step: components, then a cut to one boundary loop, as in PrepareChart;
  // a chart that needs neither is flattened (one face, planar projection, or its distance
  // embedding) or split by shape or at seeds into sub-charts.
  HRESULT ProcessChart();
  // Forgets what a partition did to an initial chart (planar coordinates, landmarks, embedding,
  // measures, flags, sub-charts), so that every partition starts from the chart as set-up left it.
  void ClearPartitionState();

  // ---- merging ----

  // Flattens a merged chart by its landmark embedding in two dimensions (nothing when it is
  // parameterised already); the landmarks and the embedding are cleared afterwards.
  // E_OUTOFMEMORY.
  HRESULT FlattenByLandmarkEmbedding();

  // ---- fields ----

  ChartProgressReporter* progress;
  ChartPartitionEngine* engine;
  const ChartBaseMesh* base;
  std::vector<ChartVertex> vertices;
  std::vector<ChartFace> faces;
  std::vector<ChartEdge> edges;
  // The chart this one was made from; valid only while that chart exists.
  MeshChart* parent = nullptr;
  float meshDiagonal = 0.0f;
  // Chart indices, filled by the merge step.
  std::vector<uint32_t> neighbourCharts;
  // Produced by the last processing step.
  std::vector<std::unique_ptr<MeshChart>> subCharts;
  // The spectral embedding of the chart's landmark distances.
  DistanceEmbedding embedding;
  // Vertex indices; the first two are the split seeds when a split is set up.
  std::vector<uint32_t> landmarks;
  float stretchSum = 0.0f;
  // The stretch sum an isometric flattening would have: the surface area when the chart is made.
  float referenceStretchSum = 0.0f;
  bool isLevelled = false;
  bool isMerged = false;
  // An initial chart, owned by the engine's initial chart list: nothing else deletes it.
  bool isRetained = false;
  float parameterArea = 0.0f;
  float surfaceArea = 0.0f;
  bool isParameterised = false;
  bool isStretchOptimised = false;
  bool hasSplitSeeds = false;
  // The vertices may join several fans of faces: the next topology build splits them.
  bool needsVertexSplit = false;
  // The engine packer's data of this chart, from the packer's preparation until the chart is
  // placed (ChartOutlines.h).
  std::unique_ptr<ChartPackingRecord, ChartPackingRecordDeleter> packRecord;
  // Exact distances over the chart's surface, built by BuildGeodesicMesh.
  MergingGeodesicPropagator propagator;
  // The distances to the boundary loops that a cut chart takes over from the chart it was cut from,
  // so that the next cut updates them near the new cut instead of searching the chart again.
  std::unique_ptr<BoundaryCutSearch, BoundaryCutSearchDeleter> cutSearch;

 private:
  void ClearVertexLinks();
  bool BuildEdges();
  bool SplitNonManifoldVertices();
  bool CheckOrientation() const;
  bool OrderVertexRings();
  bool OrderBoundaryVertexRing(uint32_t x);
  bool OrderInteriorVertexRing(uint32_t x);
  HRESULT ReportStep() const { return progress ? progress->ReportCurrentStep() : S_OK; }

  // Parent vertex -> sub-chart vertex while CreateSubChart runs; kChartNone elsewhere. Kept
  // between calls so that splitting a large chart into many small ones costs each call only its
  // own vertices.
  std::vector<uint32_t> _subChartVertexMap;
};

// The fast-marching update of vertex C from A and B with distances dA <= dB: the distance at which
// the plane wave that passes A at dA and B at dB reaches C, when it reaches C through the
// triangle (from inside the angle at C, after passing A and B); FLT_MAX otherwise.
float FastMarchingUpdate(const MeshvaneVector3<float>& A, const MeshvaneVector3<float>& B, const MeshvaneVector3<float>& C,
                         float dA, float dB);

// Appends value unless the list holds it already. False only when memory runs out.
bool AddUniqueIndex(std::vector<uint32_t>& list, uint32_t value);
// Exchanges entries so that those at positions i and j end up at positions 0 and 1; nothing when
// the list has fewer than three entries or {i, j} is {0, 1}.
void MoveToFront2(std::vector<uint32_t>& list, uint64_t i, uint64_t j);

// The work of every boundary cut made in this process so far, so that tests can check how it grows
// with the number of loops without timing it: cut charts made, and vertices taken from the cut
// searches' heaps.
struct BoundaryCutWork {
  uint64_t cuts = 0;
  uint64_t searchSteps = 0;
};
BoundaryCutWork GetBoundaryCutWork();

}  // namespace Meshvane
