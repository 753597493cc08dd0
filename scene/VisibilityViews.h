// The visibility engine of the occlusion cull: views rendered by casting one ray per pixel through
// the input's ray tree (the nearest accepted face is seen, optionally with one mirrored ray after
// every hit), the automatic orthographic views around a mesh, the hemisphere ray test of single
// faces, and the merge of the faces each task saw.
//
// Of equally near accepted hits a ray sees the face the bounding-box tree's all-hits walk meets
// first (its walk rank), so the ray tree, which walks in another order, sees exactly the faces an
// all-hits walk of the box tree sees.
//
// Every routine runs as a task of the operation's task group and reads the shared view context
// without locks; a task collects its faces on its own and merges them once, under the run's mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Meshvane.h"
#include "mesh/MeshTopologyTypes.h"
#include "meshops/TriangleRayTree.h"

namespace Meshvane {

class MeshvaneMesh;
class MeshSpatialQuery;
class MeshvaneMaterialData;
class TexturePage;

// Called for every pixel ray hit of every view with the input mesh, the face, 1 - t, t (the hit's
// fraction of the ray segment, so the hit point is (1 - t) start + t end) and the barycentric
// weights of the face's corners in stored order. Mirrored rays do not report.
using OcclusionHitObserver = std::function<void(const IMeshvaneMesh* mesh, uint32_t face, double startWeight,
                                                double endWeight, const MeshvaneVector3<float>& barycentric)>;

// The most rays a face casts in the hemisphere test.
constexpr uint32_t kHemisphereTestRayCount = 4;

// What every view of one run reads. Built once per Execute; read only while tasks run.
struct OcclusionViewContext {
  bool IgnoreBackFaces = false;
  bool CastReflectionRays = false;
  bool TestOpacity = false;
  uint32_t TexCoordChannel = 0;  // of the opacity and colour lookups
  float OpacityCutoff = 0.5f;
  float Radius = 0.0f;           // half the diagonal of the input's bounding box
  const MeshvaneMesh* Mesh = nullptr;
  const std::vector<MeshvaneVector3<float>>* FaceNormals = nullptr;
  const MeshSpatialQuery* SpatialQuery = nullptr;
  const MeshvaneMaterialData* MaterialData = nullptr;
  std::string DebugDirectory;  // empty: no images; else it ends with "/"
  OcclusionHitObserver HitObserver;

  // Filled by Prepare from the above: the ray tree over the mesh and the box tree's walk rank of
  // every face (the tie rule of equally near hits).
  TriangleRayTree RayTree;
  std::vector<uint32_t> FaceWalkRanks;
  // Filled by Prepare: the opacity page of every face's material (null where it has
  // none) when TestOpacity is on and the mesh has texture coordinates in the channel, else empty.
  std::vector<const TexturePage*> FaceOpacityPages;
  bool HasTexCoords = false;   // the channel holds one coordinate per wedge
  bool HasNormals = false;     // one WedgeNormals entry per wedge
  bool HasTangentFrame = false;  // one WedgeTangents and WedgeBinormals entry per wedge
  bool FlipV = false;          // MeshFormatType 1

  void Prepare();
};

// The run's shared state: the faces seen so far (one flag per input face) under the mutex.
struct VisibleFaceSet {
  std::mutex Mutex;
  std::vector<uint8_t> Seen;
};

// The closest hit a view ray sees along the segment (direction: the ray's unit direction, of the
// back-face test): the nearest hit the context accepts, of equally near ones the face of lowest
// walk rank. False when none is accepted.
bool FindClosestViewHit(const OcclusionViewContext& context, const MeshvaneVector3<double>& start,
                        const MeshvaneVector3<double>& end, const MeshvaneVector3<double>& direction,
                        SegmentHitRecord& hit);

// Renders one view into `seen` (faces inserted once each). With a debug directory in the context
// the view is also written as a shaded PNG named after SanitizeIdentifier(viewName). The camera must
// be castable (DescribeUncastableCamera). Returns the rays cast, mirrored ones included.
uint64_t RenderVisibilityView(const OcclusionViewContext& context, const OcclusionCamera& camera, IndexSet& seen,
                          const std::string& viewName);

// Tests the faces [first, first + count): a face is seen when one of up to four rays into its
// hemisphere (from the centroid along the normal, then from random points of the face along the
// uniform table directions) leaves the mesh's bounding sphere without a hit. Unless back faces are
// ignored, a face none of them shows also casts the same rays mirrored in its plane, into the
// hemisphere behind it, as the views see a face from either side. Random points come from a
// sequence of the task's own, seeded 1, so the result depends only on the range. Returns the rays
// cast.
uint64_t TestFacesByHemisphereRays(const OcclusionViewContext& context, uint32_t first, uint32_t count,
                               std::vector<uint32_t>& seen);

// Marks the faces of one task as seen, under the mutex.
void MergeVisibleSet(VisibleFaceSet& shared, const IndexSet& taskSet);
void MergeVisibleSet(VisibleFaceSet& shared, const std::vector<uint32_t>& taskFaces);
// Adds ringCount rings of neighbours (faces sharing a vertex, from the adjacency map) around every
// seen face: each ring is the unseen neighbours of the previous one, the first ring's source being
// every face seen. Called once after every task has merged, so the result does not depend on the
// order of the merges.
void GrowVisibleRings(std::vector<uint8_t>& seen, const IndexMultimap& faceAdjacency, uint32_t ringCount);

// Rotation steps per axis of an automatic view density.
uint32_t GetAutomaticViewCount(const OcclusionCullSettings& settings);
// The view direction, right and up axes of the automatic view (pitch step i, yaw step j), turned by
// the rotation: Right and Up are the first two rows of R_X(i * pitchStep) R_Y(j * yawStep), each
// rotated and normalised, Direction the normalised Up x Right.
void GetAutomaticViewAxes(uint32_t i, uint32_t j, float pitchStepDegrees, float yawStepDegrees,
                          const MeshvaneQuaternion& rotation, MeshvaneVector3<float>& right,
                          MeshvaneVector3<float>& up, MeshvaneVector3<float>& direction);
// The orthographic camera of an automatic view: from the bounding sphere's surface towards the
// centre, three radii deep, two radii wide, resolution x resolution rays.
OcclusionCamera MakeAutomaticViewCamera(const MeshvaneVector3<float>& right, const MeshvaneVector3<float>& up,
                                        const MeshvaneVector3<float>& direction, const MeshvaneVector3<float>& centre,
                                        float radius, uint32_t resolution);
// Whether the direction lies within 0.001 per component of one in the list.
bool IsRepeatedDirection(const std::vector<MeshvaneVector3<float>>& directions, const MeshvaneVector3<float>& direction);

// The automatic views in the order the cull renders them, pitch step i over yaw step j, each
// direction once: visit(i, j, camera) for every direction not yet in `rendered`, which records it.
// The remesh's occlusion shell proves its shortcut from a subset of these very views, so both walk
// them through this one loop.
template <class Visit>
void ForEachAutomaticView(uint32_t pitchCount, uint32_t yawCount, const MeshvaneQuaternion& rotation,
                          const MeshvaneVector3<float>& centre, float radius, uint32_t resolution,
                          std::vector<MeshvaneVector3<float>>& rendered, Visit&& visit) {
  const float pitchStep = 360.0f / float(pitchCount), yawStep = 360.0f / float(yawCount);
  for (uint32_t i = 0; i < pitchCount; ++i) {
    for (uint32_t j = 0; j < yawCount; ++j) {
      MeshvaneVector3<float> right, up, direction;
      GetAutomaticViewAxes(i, j, pitchStep, yawStep, rotation, right, up, direction);
      if (IsRepeatedDirection(rendered, direction)) continue;
      rendered.push_back(direction);
      visit(i, j, MakeAutomaticViewCamera(right, up, direction, centre, radius, resolution));
    }
  }
}

// Empty when the camera can be cast; else the error text naming the field (the caller adds the
// camera's name).
std::string DescribeUncastableCamera(const OcclusionCamera& camera);

// The shaded debug image of a view: a W x H RGB page of 8-bit components filled with (25, 25, 25),
// or null (with a warning) when memory cannot hold it.
std::shared_ptr<TexturePage> CreateDebugViewPage(const OcclusionCamera& camera, const std::string& viewName);
// Shades pixel (x, y) for a hit on the face with its barycentric weights (see the .cpp).
void ShadeDebugPixel(const OcclusionViewContext& context, const OcclusionCamera& camera, TexturePage& page,
                     uint32_t x, uint32_t y, uint32_t face, const MeshvaneVector3<double>& barycentric);
// Writes the page as debug directory + SanitizeIdentifier(viewName) + ".png"; the result is ignored
// by the views.
bool WriteDebugViewPage(const OcclusionViewContext& context, TexturePage& page, const std::string& viewName);

}  // namespace Meshvane
