// From a computed distance field to a clean surface that follows the source mesh.
//
// The field holds unsigned distances, so its level set at the surface offset is a closed shell
// around every part of the source, with an outer and an inner sheet around closed or thin parts.
// ConstructSurface extracts it, prunes the parts that other parts enclose (the inner sheets),
// cuts it open along the field's clip planes, optionally removes the faces no outside view sees
// (an occlusion cull), and pulls the vertices back onto the source. BuildUnsignedDistanceShell
// turns the same steps into occluding caps over the openings of an input.
//
// Every step runs on the field's worker count (SparseDistanceField::SetWorkerCount, 0 for the
// hardware's) and gives the same surface for any count. The surface handed to these functions is
// one the extraction made: every array a valid mesh needs, no colour channels, no sub-mesh
// indices (faces are removed with IMeshvaneMesh::RemoveFaceSet, which requires that layout).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Meshvane.h"
#include "remesh/SparseDistanceField.h"

namespace Meshvane {

class MeshSpatialQuery;
class MeshvaneMesh;

// Wall-clock seconds of the steps of the last ConstructSurface, for benchmarks.
struct SurfaceConstructionStatistics {
  double ExtractionSeconds = 0.0;     // marching cubes, the cap clean-up and the release of the map
  double PruningSeconds = 0.0;        // both prunings
  double ClippingSeconds = 0.0;
  double HiddenFaceSeconds = 0.0;     // the occlusion cull
  double ProjectionSeconds = 0.0;     // the wait for the tree (built beside the pruning), projection,
                                      // weld and degenerate faces
  double FinishSeconds = 0.0;         // unreferenced vertices
  uint32_t RemovedCapFaces = 0;       // faces of coincident opposite caps removed after extraction
  uint32_t ExtractedFaces = 0;
};

// How ConstructSurface runs. The remeshing's voxel stage passes its MarkBackFacingFaces and the
// other defaults; the occlusion shell culls hidden faces with its own counts.
struct SurfaceConstructionSettings {
  // Projection: faces whose three corners were all pulled towards source faces turned the other
  // way get material index 1 (the others keep theirs).
  bool MarkBackFacingFaces = false;
  // Remove the faces that no automatic view sees with an occlusion cull, then prune again.
  bool CullHiddenFaces = false;
  // Automatic view steps of the cull about X and about Y; 0 means 16.
  uint32_t HiddenFaceViewPitchCount = 0;
  uint32_t HiddenFaceViewYawCount = 0;
  // Rays across each view; 0 means trunc((F - 1) x 170 + 512), F = max(1, largest resolution / 256).
  uint32_t HiddenFaceViewResolution = 0;
  // Rings of neighbours kept around every face seen; 0 means trunc(2F + 5).
  uint32_t HiddenFaceExpansion = 0;
  // Empty the field's voxel map and return its memory once the surface is extracted (the grid
  // description stays).
  bool ReleaseVoxelsAfterExtraction = true;
  // Called after the cull with its result; false abandons the construction.
  std::function<bool(SparseDistanceField* field, const IMeshvaneMesh* source, IMeshvaneMesh* surface,
                     const OcclusionCullResult& result)>
      AcceptHiddenFaceResult;
  // When above 0: AcceptHiddenFaceResult rejects every result whose CulledFaceRatio is below this.
  // A cull from a few of the views then runs first: it sees no more faces than the full cull, so
  // when even it hides fewer than this share, the full cull would be rejected and is not run (the
  // construction abandons as it would, without calling AcceptHiddenFaceResult).
  float MinimumCulledFaceRatio = 0.0f;
  // When set, receives the step times.
  SurfaceConstructionStatistics* Statistics = nullptr;
};

// Fills the surface (cleared by the caller, winding as its FrontFaceWindingOrder says) from the
// computed field: extraction at the surface offset, pruning, clipping (unless the host's debug hook
// turns EnableSurfaceClipping off), the optional cull, projection onto the source with radius four
// surface offsets (unless the hook turns EnableSurfaceProjection off), then unreferenced vertices
// removed. Progress: with the cull 0-0.3 extraction, 0.3-0.5 pruning, 0.5-0.7 cull, 0.7-0.8 second
// pruning; without it 0-0.6 extraction, 0.6-0.8 pruning; then 0.8-0.95 projection and 1.0. False
// only when AcceptHiddenFaceResult rejects; the surface is then cleared.
bool ConstructSurface(SparseDistanceField* field, const IMeshvaneMesh* source, IMeshvaneMesh* surface,
                      const DistanceFieldProgress& progress, const SurfaceConstructionSettings& settings);

// One marching-cubes pass at the iso value into the surface (progress forwarded unchanged), then
// the removal of coincident opposite caps (RemoveOverlappingCaps), then the release of the voxel
// map when the settings ask for it.
void ExtractSurfaceMesh(SparseDistanceField* field, IMeshvaneMesh* surface, float isoValue,
                        const DistanceFieldProgress& progress, const SurfaceConstructionSettings& settings);

// Marching cubes closes the tunnel of its rare tilings 7.4.2 and 10.1.2 with a flat quad on the
// ambiguous cube face. When the cube on the other side of that face tiles a tunnel too, both quads
// lie on the face, wound against each other (with the same diagonal or the other one), and each of
// their edges has four faces. Removing both quads joins the two tunnels and leaves every edge with
// two faces. Only quads lying in one axis plane (one coordinate equal at all four corners) are
// looked at. Returns the number of faces removed.
uint32_t RemoveOverlappingCaps(MeshvaneMesh& surface, uint32_t workerCount);

// Cuts the mesh by the plane, keeping the side Normal . p - Offset + sideOffset >= 0: faces with
// every corner kept stay, faces with none go, a face with both is replaced by one or two triangles
// on new, unshared vertices (crossings on the plane itself, without the side offset); a kept part
// whose points coincide adds nothing. Faces appended during the pass are not visited. When a face
// goes, the face arrays and the normals, tangents, binormals and channel-0 texture coordinates are
// first filled out with 0 / (0, 0, 1) / (1, 0, 0) / (0, 1, 0) / (0, 0) for the new faces. Returns
// true.
bool ClipMeshByPlane(IMeshvaneMesh* mesh, const ClipPlane& plane, float sideOffset);

// Where a surface vertex goes: `Weight` of the way to `Target`, the nearest point of source face
// `SourceFace` (moved onto any clip plane it lies behind).
struct VertexProjection {
  double SquaredDistance = 0.0;
  float Weight = 1.0f;
  MeshvaneVector3<float> Target = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  int32_t SourceFace = -1;
};

// Moves every surface vertex towards the nearest source point within `radius` (searched from a
// sixth of it in sixths), the whole way, or three quarters of it when that source face is turned
// against the vertex's surface face (or has no area); vertices already within sqrt(1e-5) of the
// source, and vertices without source within the radius, stay. The surface face of a vertex is
// its lowest-indexed face with an area; a vertex without one stays. Of equally near source faces
// the one the tree meets first counts. Where those moves would put two vertices at one position
// (within four float steps; the strips and caps around the source's sharp edges and corners land
// on a line or a point), all but the lowest-indexed of them move 15/16, 7/8, 3/4 or 1/2 of their
// way, or stay, until none meet: the surface keeps its topology. With markBackFacingFaces, faces
// whose three corners all have records of weight below 1 get material index 1. records (optional)
// receives one entry per vertex (SourceFace -1 for a vertex that does not move), with the whole
// way. Returns true.
bool ProjectSurfaceVertices(SparseDistanceField* field, IMeshvaneMesh* surface, const MeshSpatialQuery& sourceTree,
                            double radius, bool markBackFacingFaces, const DistanceFieldProgress& progress,
                            std::vector<VertexProjection>* records = nullptr);

// Welds the surface (distance 0) and removes the faces of every connected part (parts joined by
// shared vertices) that another part encloses: its box lies in the other's box (bounds may be
// equal) and the centroid of its first face is inside the other by the parity of crossings of a
// ray along +Y, or by a winding number of at least 2 pi. Vertices stay. Progress: 0.1 after the
// parts, 0.2 after the tree, 0.2-0.5 and 0.5-0.8 over the containers of the two tests, 0.8, 0.9,
// 1.0; one part only reports 1.0. False, with the surface untouched, when a corner names no vertex.
bool PruneSurfaceComponents(SparseDistanceField* field, IMeshvaneMesh* surface, const DistanceFieldProgress& progress);

// For every vertex at exactly the position of a lower-indexed one (+0 and -0 alike, NaN at none),
// the lowest of them in remap (kVertexRemapInvalid for the others), on up to `workers` threads;
// true when there is any.
bool FindCoincidentVertices(const MeshvaneVector3<float>* positions, uint32_t vertexCount, uint32_t workers,
                            std::vector<uint32_t>& remap);
// What WeldVerticesByDistance(0) leaves, on up to `workers` threads: every vertex at exactly the
// position of a lower-indexed one joins the lowest of them, survivors keep their order. Corners must
// name vertices. A skinned mesh (whose weld also compares skin rows) or one with optimizer weights
// is welded partly or wholly by the mesh's own functions.
void WeldCoincidentVertices(MeshvaneMesh& surface, uint32_t workers);
// ApplyWedgeIndexRemap then CompactVertices with the remap (an entry per vertex), as the mesh's
// own functions leave the mesh, on up to `workers` threads; a mesh with optimizer weights or skin
// data, or whose corners the remap would send outside the survivors, goes through them.
void RemapAndCompactVertices(MeshvaneMesh& surface, const std::vector<uint32_t>& remap, uint32_t workers);
// RemoveUnreferencedVertices on up to `workers` threads.
void RemoveUnreferencedSurfaceVertices(MeshvaneMesh& surface, uint32_t workers);

// The sum of the solid angles the listed faces subtend at the point (Van Oosterom and Strackee),
// in single precision: 4 pi inside a closed surface wound outwards, about 0 outside; 0 for none.
float WindingNumber(const MeshvaneVector3<float>* positions, const uint32_t* wedgeIndices,
                    const std::vector<uint32_t>& faces, const MeshvaneVector3<float>& point);

// Occluding caps over the openings of the source: its distance field (on `field`, with the given
// settings), the surface around it with the faces no outside view sees removed (at least 2 % of
// them, or the step gives up), and of that surface only the faces touching its open borders, each
// border's vertices collapsed to their centroid (borders that share a face collapse together).
// True with the caps in the target; false, with the target empty, when the field cannot be
// computed ("Failed to compute unsigned distance field."), too few faces are hidden, or no open
// border is left (caps without faces would occlude nothing).
// The surface step of the occlusion shell: hidden faces culled by views every 360/16 degrees about X
// and 360/20 about Y at 1024 rays across, two rings kept around every face seen, the voxel map
// released, and the result accepted when at least 2 % of the faces were hidden.
SurfaceConstructionSettings OcclusionShellSurfaceSettings();

// The caps of the shell from its surface with the hidden faces removed: the open borders (vertex
// groups connected through shared faces) collapse to their centroids and only the faces touching
// them stay. report (optional) receives 0.85, 0.9 and 0.95 as the borders, the neighbours and the
// groups are found. False, with the surface cleared, when it has no open border.
bool CollapseBordersIntoCaps(MeshvaneMesh& surface, const std::function<void(float)>& report);

// surfaceSettings: the surface step's settings, the shell's own unless a test asks for cheaper views.
bool BuildUnsignedDistanceShell(const IMeshvaneMesh* source, IMeshvaneMesh* target, SparseDistanceField* field,
                                const DistanceFieldSettings& settings, const DistanceFieldProgress& progress,
                                const SurfaceConstructionSettings& surfaceSettings = OcclusionShellSurfaceSettings());

}  // namespace Meshvane
