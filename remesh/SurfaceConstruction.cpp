// The surface construction's driver, the extraction step with its cap clean-up, and plane clipping.
#include "remesh/SurfaceConstruction.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/DisjointSet.h"
#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/Stopwatch.h"
#include "core/Utilities.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"
#include "remesh/MarchingCubes.h"
#include "scene/OcclusionCullOperation.h"
#include "scene/VisibilityViews.h"

namespace Meshvane {

// ExtractSurfaceMesh, with or without the neutral wedge arrays; fieldReleased (optional) is called
// as soon as the field's map is released, when the settings release it.
void ExtractSurface(SparseDistanceField* field, IMeshvaneMesh* surface, float isoValue,
                    const DistanceFieldProgress& progress, const SurfaceConstructionSettings& settings,
                    bool wedgeAttributes, const std::function<void()>& fieldReleased = {});

namespace {

using Vec3f = MeshvaneVector3<float>;

// The clip step keeps what lies up to one unit in the last place of 1.0 behind a plane, so the
// vertices the field's clip pass put on the plane are not cut away by rounding.
constexpr float kClipSideOffset = -0x1p-23f;
// Projection searches up to this many surface offsets from each vertex.
constexpr float kProjectionRadiusInOffsets = 4.0f;
// The automatic views of the hidden-face step: 16 steps about each axis unless the settings say
// otherwise, the cull's density 3, and a resolution and ring count that grow with the grid.
constexpr uint32_t kDefaultHiddenFaceViewSteps = 16;
constexpr float kGridPointsPerViewScale = 256.0f;
// The pretest of a hidden-face step that a too small hidden share rejects: every second pitch and
// every fourth yaw of the automatic views (about an eighth of them).
constexpr uint32_t kPretestPitchStride = 2;
constexpr uint32_t kPretestYawStride = 4;
// The cull's normal of a face without area.
const Vec3f kDegenerateFaceNormal(0.0f, 0.0f, 1.0f);

// The caller's progress as base + span x value, or none when the caller has none.
DistanceFieldProgress MapProgress(const DistanceFieldProgress& progress, float base, float span) {
  if (!progress) return {};
  return [&progress, base, span](SparseDistanceField* field, float value) { progress(field, base + span * value); };
}

void Report(const DistanceFieldProgress& progress, SparseDistanceField* field, float value) {
  if (progress) progress(field, value);
}

// Whether a cull from every kPretestPitchStride-th pitch and kPretestYawStride-th yaw of the
// automatic views proves that the full cull would hide fewer than `minimumRatio` of the faces. It
// renders those views exactly as the full cull does (the same cameras, with the repeated directions
// the full cull drops left out) and runs the full cull's ray tests from the faces (the same face
// ranges, so the same random rays), but casts no mirrored rays: every face it sees the full cull
// sees too, so are the rings grown around them, and the share it leaves hidden is at least the full
// cull's.
bool PretestProvesTooFewHidden(const MeshvaneMesh& surface, uint32_t pitchCount, uint32_t yawCount,
                               const OcclusionCullSettings& full, float minimumRatio) {
  const uint32_t faceCount = surface.GetFaceCount();
  if (faceCount == 0) return false;
  MeshvaneBoundingBox<float> bounds;
  surface.CalculateBoundingBox(bounds);
  const Vec3f centre = (bounds.min + bounds.max) * 0.5f;
  const float radius = 0.5f * (bounds.max - bounds.min).Length();

  std::vector<Vec3f> rendered;
  std::vector<OcclusionCamera> views;
  bool uncastable = false;
  ForEachAutomaticView(pitchCount, yawCount, full.AutomaticViewRotation, centre, radius, full.AutomaticViewResolution,
                       rendered, [&](uint32_t i, uint32_t j, const OcclusionCamera& camera) {
                         if (i % kPretestPitchStride != 0 || j % kPretestYawStride != 0) return;
                         views.push_back(camera);
                         uncastable = uncastable || !DescribeUncastableCamera(camera).empty();
                       });
  if (uncastable) return false;
  // Without a saving, the full cull alone is cheaper.
  if (views.empty() || 2 * views.size() > rendered.size()) return false;

  MeshSpatialQuery tree(&surface);
  tree.Build();
  const uint32_t ringCount = full.VisibleFaceExpansion;
  IndexMultimap faceAdjacency;
  if (ringCount > 0) surface.GetFaceAdjacencyMap(faceAdjacency, 0);
  std::vector<Vec3f> faceNormals;
  std::vector<float> faceAreas;
  surface.CalculateFaceNormals(faceNormals, faceAreas, kDegenerateFaceNormal);
  OcclusionViewContext context;
  context.IgnoreBackFaces = full.IgnoreBackFaces;
  context.CastReflectionRays = false;
  context.OpacityCutoff = full.OpacityCutoff;
  context.Radius = radius;
  context.Mesh = &surface;
  context.FaceNormals = &faceNormals;
  context.SpatialQuery = &tree;
  context.Prepare();

  const uint32_t hemisphereTaskCount = 3 * GetHardwareThreadCount();
  const uint32_t facesPerTask = faceCount / hemisphereTaskCount;
  VisibleFaceSet visible;
  visible.Seen.assign(faceCount, 0);
  {
    ParallelTaskGroup group;
    for (const OcclusionCamera& camera : views) {
      group.Run([&] {
        IndexSet seen;
        RenderVisibilityView(context, camera, seen, std::string());
        MergeVisibleSet(visible, seen);
      });
    }
    for (uint32_t k = 0; k < hemisphereTaskCount; ++k) {
      const uint32_t first = k * facesPerTask;
      const uint32_t count = k + 1 == hemisphereTaskCount ? faceCount - first : facesPerTask;
      group.Run([&, first, count] {
        std::vector<uint32_t> seen;
        TestFacesByHemisphereRays(context, first, count, seen);
        MergeVisibleSet(visible, seen);
      });
    }
    group.Wait();
  }
  if (ringCount > 0) GrowVisibleRings(visible.Seen, faceAdjacency, ringCount);
  const uint32_t hidden = static_cast<uint32_t>(std::count(visible.Seen.begin(), visible.Seen.end(), uint8_t(0)));
  return float(hidden) / float(faceCount) < minimumRatio;
}

// Removes the faces of the hidden-face step: an occlusion cull in automatic mode, run in place.
// False when AcceptHiddenFaceResult rejects the result (the surface is then cleared).
bool RemoveHiddenFaces(SparseDistanceField* field, const IMeshvaneMesh* source, MeshvaneMesh& surface,
                       const DistanceFieldProgress& progress, const SurfaceConstructionSettings& settings) {
  const uint32_t largestResolution = std::max({field->_resolution[0], field->_resolution[1], field->_resolution[2]});
  const float gridScale = std::max(1.0f, static_cast<float>(largestResolution) / kGridPointsPerViewScale);
  const uint32_t pitchCount =
      settings.HiddenFaceViewPitchCount ? settings.HiddenFaceViewPitchCount : kDefaultHiddenFaceViewSteps;
  const uint32_t yawCount = settings.HiddenFaceViewYawCount ? settings.HiddenFaceViewYawCount : kDefaultHiddenFaceViewSteps;

  OcclusionCullOperation cull(field->_host);
  cull.SetAutomaticViewCounts(pitchCount, yawCount);
  cull.SetCastReflectionRays(true);
  if (progress) {
    cull.SetProgressFunction([&progress, field](IOcclusionCullOperation*, const IMeshvaneMesh*, IMeshvaneMesh*,
                                                float value) { progress(field, 0.5f + 0.2f * value); });
  }
  OcclusionCullSettings cullSettings;
  cullSettings.Mode = static_cast<uint32_t>(OcclusionCullMode::AutomaticViews);
  cullSettings.CullingStrategy = static_cast<uint32_t>(OcclusionCullingStrategy::PerFace);
  cullSettings.HiddenFaceAction = static_cast<uint32_t>(OcclusionCullAction::RemoveHiddenFaces);
  cullSettings.AutomaticViewDensity = 3;
  cullSettings.AutomaticViewResolution =
      settings.HiddenFaceViewResolution ? settings.HiddenFaceViewResolution
                                        : static_cast<uint32_t>((gridScale - 1.0f) * 170.0f + 512.0f);
  cullSettings.VisibleFaceExpansion =
      settings.HiddenFaceExpansion ? settings.HiddenFaceExpansion : static_cast<uint32_t>(2.0f * gridScale + 5.0f);
  cullSettings.MinimumVisibleFaces = 1;
  cullSettings.IgnoreBackFaces = false;
  cullSettings.OpacityCutoff = 0.5f;
  cullSettings.HiddenFaceValue = -0.8f;
  cullSettings.AutomaticViewRotation = {0.0f, 0.0f, 0.0f, 1.0f};
  cullSettings.DebugImageDirectory = nullptr;
  if (settings.AcceptHiddenFaceResult && settings.MinimumCulledFaceRatio > 0.0f &&
      PretestProvesTooFewHidden(surface, pitchCount, yawCount, cullSettings, settings.MinimumCulledFaceRatio)) {
    surface.Clear();
    return false;
  }
  const OcclusionCullResult result = cull.Execute(&surface, &surface, cullSettings);
  if (settings.AcceptHiddenFaceResult && !settings.AcceptHiddenFaceResult(field, source, &surface, result)) {
    surface.Clear();
    return false;
  }
  return true;
}

// The sign of a face's normal along `axis` (+1, -1, or 0 without area in that plane).
int FacingAlongAxis(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, int axis) {
  const int b = (axis + 1) % 3, c = (axis + 2) % 3;
  const double u0 = double(p1[b]) - p0[b], u1 = double(p1[c]) - p0[c];
  const double v0 = double(p2[b]) - p0[b], v1 = double(p2[c]) - p0[c];
  const double cross = u0 * v1 - u1 * v0;
  return cross > 0.0 ? 1 : (cross < 0.0 ? -1 : 0);
}

constexpr size_t kFacesPerChunk = 1 << 16;

// Merges the two ends of every edge whose ends lie at exactly one position (with whatever else they
// are merged with), keeping the lowest index of each group, then removes the faces this leaves
// without area. Vertices that coincide without such an edge between them stay apart.
bool HasZeroLengthEdge(const Vec3f* positions, const uint32_t* corners) {
  for (int k = 0; k < 3; ++k) {
    const uint32_t a = corners[k], b = corners[(k + 1) % 3];
    if (a != b && positions[a] == positions[b]) return true;
  }
  return false;
}

// Both are rare: the faces are first looked at in parallel, and each step runs only when needed.
void WeldAlongZeroLengthEdges(MeshvaneMesh& surface, uint32_t workers) {
  const uint32_t vertexCount = surface.GetVertexCount();
  const uint32_t faceCount = surface.GetFaceCount();
  const uint32_t* corners = surface.WedgeIndices.data();
  const Vec3f* positions = surface.VertexPositions.data();
  // The look-ahead reads the corners' vertices: a surface whose corners name none takes the
  // steps as they stand (which check it).
  const bool indexed = surface.IsValidWithFlags(IsValidFlags::CheckIndices | IsValidFlags::Silent);
  if (indexed && !AnyFace(surface, workers, HasZeroLengthEdge)) {
    if (AnyFace(surface, workers, DegenerateFace)) surface.RemoveDegenerateFaces(0.0f);
    return;
  }
  DisjointSet groups(vertexCount);
  bool merged = false;
  for (uint32_t f = 0; f < faceCount; ++f) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = corners[3 * size_t(f) + k], b = corners[3 * size_t(f) + (k + 1) % 3];
      if (a != b && positions[a] == positions[b]) {
        groups.Union(a, b);
        merged = true;
      }
    }
  }
  if (merged) {
    const std::vector<uint32_t> lowest = groups.LowestInSets();
    std::vector<uint32_t> remap(vertexCount, kVertexRemapInvalid);
    for (uint32_t v = 0; v < vertexCount; ++v) {
      if (lowest[v] != v) remap[v] = lowest[v];
    }
    RemapAndCompactVertices(surface, remap, workers);
  }
  surface.RemoveDegenerateFaces(0.0f);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Driver
// ------------------------------------------------------------------------------------------------

bool ConstructSurface(SparseDistanceField* field, const IMeshvaneMesh* source, IMeshvaneMesh* surfaceMesh,
                      const DistanceFieldProgress& progress, const SurfaceConstructionSettings& settings) {
  if (field == nullptr || source == nullptr || surfaceMesh == nullptr) {
    RaiseFatalError(0, "%s", "field != nullptr && source != nullptr && surface != nullptr");
  }
  MeshvaneMesh& surface = *MeshvaneMesh::Cast(surfaceMesh);
  SurfaceConstructionStatistics statistics;
  const auto publish = [&] {
    if (settings.Statistics) *settings.Statistics = statistics;
  };
  const float offset = field->GetSurfaceOffset();
  const float extractionShare = settings.CullHiddenFaces ? 0.3f : 0.6f;
  IOptimizerDebugHook* hook = field->_host ? field->_host->GetOptimizerDebugHook() : nullptr;

  const bool clip = (hook == nullptr || hook->EnableSurfaceClipping) && !field->_clipPlanes.empty();
  const bool project = hook == nullptr || hook->EnableSurfaceProjection;
  const MeshvaneMesh& sourceMesh = *MeshvaneMesh::Cast(source);
  const uint32_t workers = field->ResolveWorkerCount();

  // The projection's tree over the source depends on nothing the steps before it do: it is built
  // beside them, from the moment the extraction has released the field's map (so the two are not
  // held at once), or after the extraction when the map stays. Not with the cull, which may abandon
  // the construction before the projection; not for a source whose corners name no vertex, which
  // fails where the projection checks it.
  std::unique_ptr<MeshSpatialQuery> sourceTree;
  ParallelTaskGroup treeBuild;
  const bool treeBeside = project && !settings.CullHiddenFaces && sourceMesh.GetFaceCount() > 0 &&
                          sourceMesh.IsValidWithFlags(IsValidFlags::CheckIndices | IsValidFlags::Silent);
  const auto startTree = [&] {
    if (!treeBeside || sourceTree) return;
    sourceTree = std::make_unique<MeshSpatialQuery>(source);
    treeBuild.Run([&sourceTree] { sourceTree->Build(); });
  };

  Stopwatch phase;
  SurfaceConstructionSettings extraction = settings;
  extraction.Statistics = &statistics;
  // The extracted surface has an inner sheet for every closed part, which the pruning removes: its
  // neutral wedge arrays are made after that, for the faces that stay, and as late as the steps
  // allow (the clipping and the cull need them, the projection does not), so the projection's
  // tree and the arrays are not held at once.
  ExtractSurface(field, &surface, offset, MapProgress(progress, 0.0f, extractionShare), extraction, false, startTree);
  startTree();
  statistics.ExtractionSeconds = phase.Seconds();
  bool wedgeArrays = false;
  const auto makeWedgeArrays = [&] {
    if (!wedgeArrays) AssignNeutralAttributes(surface, workers, false, true);
    wedgeArrays = true;
  };

  phase.Restart();
  PruneSurfaceComponents(field, &surface, MapProgress(progress, extractionShare, 0.2f));
  if (clip || settings.CullHiddenFaces || !project) makeWedgeArrays();
  statistics.PruningSeconds = phase.Seconds();

  if (clip) {
    phase.Restart();
    for (const ClipPlane& plane : field->_clipPlanes) ClipMeshByPlane(&surface, plane, kClipSideOffset);
    WeldCoincidentVertices(surface, workers);
    surface.RemoveDegenerateFaces(0.0f);
    statistics.ClippingSeconds = phase.Seconds();
  }

  if (settings.CullHiddenFaces) {
    phase.Restart();
    const bool accepted = RemoveHiddenFaces(field, source, surface, progress, settings);
    statistics.HiddenFaceSeconds = phase.Seconds();
    if (!accepted) {
      publish();
      return false;
    }
    phase.Restart();
    PruneSurfaceComponents(field, &surface, MapProgress(progress, 0.7f, 0.1f));
    statistics.PruningSeconds += phase.Seconds();
  }

  if (project) {
    phase.Restart();
    // The tree reads the source through its corners; the field was computed from a valid mesh.
    sourceMesh.RequireValidIndices();
    // A source without triangles has nothing to project onto (and the tree needs one).
    if (sourceMesh.GetFaceCount() > 0 && surface.GetVertexCount() > 0) {
      if (sourceTree) {
        treeBuild.Wait();
      } else {
        sourceTree = std::make_unique<MeshSpatialQuery>(source);
        sourceTree->Build();
      }
      ProjectSurfaceVertices(field, &surface, *sourceTree, static_cast<double>(kProjectionRadiusInOffsets * offset),
                             settings.MarkBackFacingFaces, MapProgress(progress, 0.8f, 0.15f));
    }
    // Its many small blocks are freed beside the steps that follow.
    if (sourceTree) {
      treeBuild.Wait();
      MeshSpatialQuery* finished = sourceTree.release();
      treeBuild.Run([finished] { delete finished; });
    }
    makeWedgeArrays();
    WeldAlongZeroLengthEdges(surface, workers);
    statistics.ProjectionSeconds = phase.Seconds();
  }

  phase.Restart();
  RemoveUnreferencedSurfaceVertices(surface, workers);
  statistics.FinishSeconds = phase.Seconds();
  publish();
  Report(progress, field, 1.0f);
  return true;
}

// ------------------------------------------------------------------------------------------------
// Extraction
// ------------------------------------------------------------------------------------------------

void ExtractSurfaceMesh(SparseDistanceField* field, IMeshvaneMesh* surface, float isoValue,
                        const DistanceFieldProgress& progress, const SurfaceConstructionSettings& settings) {
  ExtractSurface(field, surface, isoValue, progress, settings, true);
}

void ExtractSurface(SparseDistanceField* field, IMeshvaneMesh* surface, float isoValue,
                    const DistanceFieldProgress& progress, const SurfaceConstructionSettings& settings,
                    bool wedgeAttributes, const std::function<void()>& fieldReleased) {
  const uint32_t workers = field->ResolveWorkerCount();
  MarchingCubes extractor;
  extractor.SetWorkerCount(workers);
  extractor.SetAddExpandedEntries(!settings.ReleaseVoxelsAfterExtraction);
  extractor.SetReleaseField(settings.ReleaseVoxelsAfterExtraction);
  if (fieldReleased) extractor.SetFieldReleasedCallback(fieldReleased);
  extractor.SetWedgeAttributes(wedgeAttributes);
  if (progress) {
    extractor.SetProgressCallback([&progress, field](MarchingCubes*, float value) { progress(field, value); });
  }
  extractor.Run(field, surface, isoValue);
  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(surface);
  const uint32_t extractedFaces = mesh.GetFaceCount();
  const uint32_t removedCapFaces = RemoveOverlappingCaps(mesh, workers);
  if (settings.Statistics) {
    settings.Statistics->ExtractedFaces = extractedFaces;
    settings.Statistics->RemovedCapFaces = removedCapFaces;
  }
  if (settings.ReleaseVoxelsAfterExtraction) {
    VoxelDistanceMap released;
    std::swap(field->_voxelDistances, released);
  }
}

uint32_t RemoveOverlappingCaps(MeshvaneMesh& surface, uint32_t workerCount) {
  // Faces lying in an axis plane: a cap is one, other faces are so only where vertices happen to
  // meet grid lines, so the list stays short.
  struct FlatFace {
    uint32_t face;
    int axis;
    int facing;
  };
  const uint32_t faceCount = surface.GetFaceCount();
  const uint32_t* corners = surface.WedgeIndices.data();
  const Vec3f* positions = surface.VertexPositions.data();
  const size_t chunkCount = (size_t(faceCount) + kFacesPerChunk - 1) / kFacesPerChunk;
  std::vector<std::vector<FlatFace>> chunkFlat(chunkCount);
  RunOnWorkers(workerCount, chunkCount, [&](size_t chunk) {
    const size_t end = std::min<size_t>(faceCount, (chunk + 1) * kFacesPerChunk);
    for (size_t f = chunk * kFacesPerChunk; f < end; ++f) {
      const Vec3f& p0 = positions[corners[3 * f]];
      const Vec3f& p1 = positions[corners[3 * f + 1]];
      const Vec3f& p2 = positions[corners[3 * f + 2]];
      for (int axis = 0; axis < 3; ++axis) {
        if (p0[axis] == p1[axis] && p0[axis] == p2[axis]) {
          const int facing = FacingAlongAxis(p0, p1, p2, axis);
          if (facing != 0) chunkFlat[chunk].push_back({static_cast<uint32_t>(f), axis, facing});
          break;
        }
      }
    }
  });
  std::vector<FlatFace> flat;
  for (const auto& part : chunkFlat) flat.insert(flat.end(), part.begin(), part.end());
  if (flat.size() < 4) return 0;

  // Directed edges of the flat faces, to find the flat neighbour across each edge.
  std::vector<std::pair<uint64_t, uint32_t>> edges;  // (from << 32 | to, index into flat)
  edges.reserve(3 * flat.size());
  for (uint32_t i = 0; i < flat.size(); ++i) {
    const uint32_t* c = corners + 3 * size_t(flat[i].face);
    for (int k = 0; k < 3; ++k) edges.emplace_back((uint64_t(c[k]) << 32) | c[(k + 1) % 3], i);
  }
  std::sort(edges.begin(), edges.end());

  // Quads: two flat faces of one plane and one facing across a shared edge, four distinct corners.
  struct Quad {
    std::array<uint32_t, 4> vertices;
    int axis;
    int facing;
    uint32_t first, second;  // indices into flat, first < second
  };
  std::vector<Quad> quads;
  for (const auto& [key, i] : edges) {
    const uint64_t reverse = (key << 32) | (key >> 32);
    for (auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(reverse, 0u));
         it != edges.end() && it->first == reverse; ++it) {
      const uint32_t j = it->second;
      if (j <= i || flat[j].axis != flat[i].axis || flat[j].facing != flat[i].facing) continue;
      std::array<uint32_t, 6> all;
      for (int k = 0; k < 3; ++k) {
        all[k] = corners[3 * size_t(flat[i].face) + k];
        all[3 + k] = corners[3 * size_t(flat[j].face) + k];
      }
      std::sort(all.begin(), all.end());
      const auto last = std::unique(all.begin(), all.end());
      if (last - all.begin() != 4) continue;
      Quad quad;
      std::copy(all.begin(), all.begin() + 4, quad.vertices.begin());
      quad.axis = flat[i].axis;
      quad.facing = flat[i].facing;
      quad.first = i;
      quad.second = j;
      quads.push_back(quad);
    }
  }
  std::sort(quads.begin(), quads.end(), [](const Quad& a, const Quad& b) {
    return std::tie(a.vertices, a.axis, a.facing, a.first, a.second) <
           std::tie(b.vertices, b.axis, b.facing, b.first, b.second);
  });

  // Two quads on the same corners, wound against each other, made of four different faces. Quads
  // of one plane and corner set are adjacent after the sort, those facing -1 first.
  std::vector<uint8_t> removed(flat.size(), 0);
  IndexSet faces;
  const auto used = [&](const Quad& q) { return removed[q.first] || removed[q.second]; };
  for (size_t begin = 0; begin < quads.size();) {
    size_t end = begin;
    while (end < quads.size() && quads[end].vertices == quads[begin].vertices && quads[end].axis == quads[begin].axis) {
      ++end;
    }
    size_t back = begin;
    for (size_t front = begin; front < end; ++front) {
      if (quads[front].facing != 1 || used(quads[front])) continue;
      while (back < end && (quads[back].facing != -1 || used(quads[back]))) ++back;
      if (back == end) break;
      for (const Quad* q : {&quads[front], &quads[back]}) {
        for (const uint32_t i : {q->first, q->second}) {
          removed[i] = 1;
          faces.Insert(flat[i].face);
        }
      }
    }
    begin = end;
  }
  if (faces.Empty()) return 0;
  RemoveSurfaceFaces(surface, faces);
  return static_cast<uint32_t>(faces.Size());
}

// ------------------------------------------------------------------------------------------------
// Clipping
// ------------------------------------------------------------------------------------------------

bool ClipMeshByPlane(IMeshvaneMesh* meshPointer, const ClipPlane& plane, float sideOffset) {
  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(meshPointer);
  const Vec3f n = plane.Normal;
  const float w = plane.Offset;
  const auto kept = [&](const Vec3f& c) { return n.Dot(c) - w + sideOffset >= 0.0f; };
  // The crossing of an edge with the plane itself, always computed from the edge's lexicographically
  // smaller end: the two faces that share the edge run it in opposite directions, and only the same
  // arithmetic gives both the same point, which the weld that follows then joins. A NaN parameter
  // (an edge that rounding left parallel to the plane) counts as 0.
  const auto crossing = [&](const Vec3f& c0, const Vec3f& c1) {
    const bool ordered = std::tie(c0.x, c0.y, c0.z) < std::tie(c1.x, c1.y, c1.z);
    const Vec3f& a = ordered ? c0 : c1;
    const Vec3f& b = ordered ? c1 : c0;
    float t = -(n.Dot(a) - w) / n.Dot(b - a);
    if (!(t > 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    return a + (b - a) * t;
  };
  const auto same = [](const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  const auto distinct = [&](const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    return !same(a, b) && !same(b, c) && !same(a, c);
  };

  const uint32_t faceCount = mesh.GetFaceCount();
  IndexSet cut;
  for (uint32_t f = 0; f < faceCount; ++f) {
    const Vec3f c[3] = {mesh.VertexPositions[mesh.WedgeIndices[3 * size_t(f)]],
                        mesh.VertexPositions[mesh.WedgeIndices[3 * size_t(f) + 1]],
                        mesh.VertexPositions[mesh.WedgeIndices[3 * size_t(f) + 2]]};
    const bool side[3] = {kept(c[0]), kept(c[1]), kept(c[2])};
    if (side[0] && side[1] && side[2]) continue;
    cut.Insert(f);
    if (!side[0] && !side[1] && !side[2]) continue;

    // The kept part in the triangle's winding: c0 if kept, the crossing on c0 -> c1, c1 if kept,
    // the crossing on c1 -> c2, c2 if kept, the crossing on c2 -> c0.
    Vec3f p[4];
    int count = 0;
    if (side[0]) p[count++] = c[0];
    for (int e = 0; e < 3; ++e) {
      const int a = e, b = (e + 1) % 3;
      if (side[a] != side[b]) p[count++] = crossing(c[a], c[b]);
      if (b != 0 && side[b]) p[count++] = c[b];
    }
    const bool firstUsed = distinct(p[0], p[1], p[2]);
    const bool secondUsed = count == 4 && distinct(p[0], p[2], p[3]);
    if (!firstUsed && !secondUsed) continue;
    const uint32_t m = mesh.GetVertexCount();
    mesh.VertexPositions.insert(mesh.VertexPositions.end(), {p[0], p[1], p[2]});
    if (firstUsed) mesh.WedgeIndices.insert(mesh.WedgeIndices.end(), {m, m + 1, m + 2});
    if (secondUsed) {
      mesh.VertexPositions.push_back(p[3]);
      mesh.WedgeIndices.insert(mesh.WedgeIndices.end(), {m, m + 2, m + 3});
    }
  }
  if (cut.Empty()) return true;

  const size_t faces = mesh.GetFaceCount();
  const size_t wedges = mesh.WedgeIndices.size();
  mesh.FaceSmoothingGroups.resize(faces, 0u);
  mesh.FaceMaterialIndices.resize(faces, 0);
  mesh.WedgeTangents.resize(wedges, Vec3f(1.0f, 0.0f, 0.0f));
  mesh.WedgeBinormals.resize(wedges, Vec3f(0.0f, 1.0f, 0.0f));
  mesh.WedgeNormals.resize(wedges, Vec3f(0.0f, 0.0f, 1.0f));
  mesh.WedgeTexCoords[0].resize(wedges, MeshvaneVector2<float>(0.0f, 0.0f));
  mesh.RemoveFaceSet(cut);
  return true;
}

}  // namespace Meshvane
