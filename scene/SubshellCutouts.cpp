/*
 * Cuts the texture-space shells of a mesh down to the parts their opacity page shows, with one
 * parallel task per shell. CutOutImposterShells sets a polygonal sub-mesh aside and hands a copy
 * of the rest to BuildSubshellCutouts, which labels the wedges by shell, measures the shell boxes,
 * classifies the opacity texels and starts the tasks. A task builds, clips, decimates and strips
 * its mesh, then moves it into its own slot. The tasks read the shared inputs without a lock,
 * while one mutex guards the counter, the statistics and the failure flag. After the wait the
 * slots are joined in shell order.
 */
#include "scene/SubshellCutouts.h"

#include <algorithm>

#include "core/MessageLog.h"
#include "core/Parallel.h"
#include "core/ProgressForwarder.h"
#include "core/Stopwatch.h"
#include "material/MeshvaneMaterial.h"
#include "material/RasterizeTriangle.h"
#include "optimize/OptimizeOperation.h"
#include "scene/ImposterDecimation.h"

namespace Meshvane {
namespace {

using Vec2 = MeshvaneVector2<float>;

// The cutout's deviation bound at the decimator's build radius (a fiftieth of the cutout's
// bounding radius): it smooths the marching-squares staircase of the mask into a few long edges
// without pulling the outline off the opaque texels.
constexpr float kCutoutMaximumDeviation = 5.0f;
constexpr uint32_t kMinimumCutoutResolution = 4;
constexpr uint32_t kMaximumCutoutResolution = 128;
// So small that, at ordinary model sizes, ClipMeshToBox skips only the axes on which a shell is
// exactly flat.
constexpr float kCutoutClipTolerance = 1.0e-18f;

// The comparisons are strict, so a component that is zero, negative or NaN does not count as
// colour.
bool HasColor(const MeshvaneColorRGBA<float>& c) { return c.r > 0.0f || c.g > 0.0f || c.b > 0.0f || c.a > 0.0f; }

void RequireValidCutout(const MeshvaneMesh& mesh) {
  if (!mesh.IsValid()) RaiseFatalError(0, "subshellMesh.IsValid()");
}

// Vertices without wedges count as empty too, so such a leftover is dropped instead of appended.
bool IsEmptyMesh(const MeshvaneMesh& mesh) { return mesh.VertexPositions.empty() || mesh.WedgeIndices.empty(); }

}  // namespace

std::vector<MeshvaneBoundingBox<float>> CalculateShellBoundingBoxes(const MeshvaneMesh& source,
                                                                    const std::vector<uint32_t>& components,
                                                                    uint32_t shellCount,
                                                                    const std::function<void(float)>& progress) {
  std::vector<MeshvaneBoundingBox<float>> boxes(shellCount);
  const uint32_t wedgeCount = source.GetWedgeCount();
  // About twenty reports in all: 600 wedges give an interval of 30. The lower bound of 1 keeps the
  // modulo below from dividing by zero on small meshes.
  const uint32_t interval = std::max<uint32_t>(1, wedgeCount / 20);
  for (uint32_t w = 0; w < wedgeCount; ++w) {
    // The component list holds one shell id per wedge, not per face, and each id must be below
    // shellCount because it indexes the boxes unchecked.
    boxes[components[w]].Expand(source.VertexPositions[source.WedgeIndices[w]]);
    if (progress && w % interval == 0) progress(float(w + 1) / float(wedgeCount));
  }
  if (progress) progress(1.0f);
  return boxes;
}

void ClipMeshToBox(MeshvaneMesh& mesh, const MeshvaneBoundingBox<float>& box, float tolerance) {
  for (int axis = 0; axis < 3; ++axis) {
    // Written as a negated comparison so that a NaN extent is skipped like a flat one. Clipping a
    // flat axis from both sides could remove the whole shell.
    if (!(box.max[axis] - box.min[axis] > tolerance)) continue;
    MeshvanePlane lower;
    lower.Normal[axis] = 1.0f;
    lower.Distance = box.min[axis];
    mesh.ClipByPlaneWithCallback(lower, tolerance, std::function<void(float)>());
    // The upper bound is the same half-space test with both signs turned: for a box from 2 to 5
    // the planes keep x >= 2 and -x >= -5, that is x <= 5.
    MeshvanePlane upper;
    upper.Normal[axis] = -1.0f;
    upper.Distance = -box.max[axis];
    mesh.ClipByPlaneWithCallback(upper, tolerance, std::function<void(float)>());
  }
}

std::vector<uint32_t> FindTransparentCutoutFaces(const MeshvaneMesh& mesh, const IMeshvaneTexturePage& opacityPage) {
  std::vector<uint32_t> transparent;
  const uint32_t width = opacityPage.GetWidth(), height = opacityPage.GetHeight();
  const float w = float(width), h = float(height);
  // The flip is applied to the coordinates by hand below, so that corners and rasterised pixels
  // share one space. The samplers are therefore passed false, or v would be flipped twice. With a
  // height of 256, v = 0.25 becomes 0.75 and lands on row 192.
  const bool flipV = mesh.GetMeshFormatType() == 1;
  const Vec2* t = mesh.WedgeTexCoords[0].data();
  const RasterizeTrianglePixelCallback findColor = [&](void* keep, uint32_t x, uint32_t y, const MeshvaneVector3<float>&,
                                                       const MeshvaneVector3<float>&, const MeshvaneVector3<float>&,
                                                       float) {
    if (!HasColor(opacityPage.SampleBilinear(Vec2(float(x) / w, float(y) / h), false))) return true;
    *static_cast<bool*>(keep) = true;
    return false;
  };
  const uint32_t faceCount = mesh.GetFaceCount();
  for (uint32_t f = 0; f < faceCount; ++f) {
    bool keep = false;
    Vec2 pixels[3];
    for (int c = 0; c < 3 && !keep; ++c) {
      Vec2 uv = t[3 * size_t(f) + c];
      if (flipV) uv.y = 1.0f - uv.y;
      // Testing the corners first settles many faces cheaply, and it also judges a face too small
      // to cover a pixel. Once one corner has colour the loop ends with pixels only partly filled,
      // which is harmless because the rasteriser then does not run.
      if (HasColor(opacityPage.SampleBilinear(uv, false))) keep = true;
      pixels[c] = Vec2(std::clamp(uv.x * w, 0.0f, w), std::clamp(uv.y * h, 0.0f, h));
    }
    if (!keep) RasterizeTriangle({width, height}, pixels, findColor, &keep);
    if (!keep) transparent.push_back(f);
  }
  return transparent;
}

void BuildSubshellCutout(const SubshellCutoutTask& task) {
  {
    // The lock covers only this check, so the long work below runs in parallel. Tasks that start
    // after a failure return at once, while those already running finish their work.
    std::lock_guard<std::mutex> lock(*task.mutex);
    if (*task.failed) return;
  }
  const MeshvaneMesh& source = *task.sourceMesh;
  MeshvaneMesh subshellMesh;
  SubshellCutoutStatistics times;
  CutoutMeshTimes meshTimes;
  const CutoutMeshOutcome outcome =
      BuildSubshellMesh(source, subshellMesh, *task.opacityTexels, task.resolution, task.shellId, *task.components,
                        task.texCoordChannel, &meshTimes);
  bool failed = outcome == CutoutMeshOutcome::Failed;
  bool uncut = false;
  if (outcome == CutoutMeshOutcome::Uncuttable && task.opacityTexels->usedCount != 0) {
    // Mirrored or collapsed texture coordinates hold no point of the mask: the shell stays whole
    // rather than vanishing.
    std::vector<uint32_t> faces;
    for (uint32_t f = 0; f < source.GetFaceCount(); ++f) {
      // A face's three wedges share one shell id, so its first wedge is enough to identify the
      // shell.
      if ((*task.components)[3 * size_t(f)] == task.shellId) faces.push_back(f);
    }
    source.CopyFacesInto(faces, subshellMesh);
    uncut = true;
  } else if (!failed) {
    RequireValidCutout(subshellMesh);
  }

  // A shell copied whole skips clipping, decimation and the transparency test, so it keeps its
  // original faces.
  if (!failed && !uncut && !IsEmptyMesh(subshellMesh)) {
    Stopwatch stage;
    ClipMeshToBox(subshellMesh, (*task.shellBoxes)[task.shellId], task.clipTolerance);
    RequireValidCutout(subshellMesh);
    times.clipSeconds = stage.Seconds();
    if (!task.skipOptimization) {
      stage.Restart();
      OptimizeOperation optimize(task.host);
      optimize._separateBackToBackFaces = false;
      optimize._weightFaceQuadricsByArea = false;
      // With no face target, the deviation alone bounds it.
      const OptimizeSettings settings = ImposterDecimationSettings(ImposterDecimation::Cutout);
      // The same mesh is input and output, so on failure its content is not used any further.
      if (DecimateImposterPiece(optimize, subshellMesh, subshellMesh, settings, kCutoutMaximumDeviation).Success) {
        // The flips change the triangles, so the tangents are computed after them.
        subshellMesh.ImproveTriangulationByEdgeFlips(true, 0.0f);
        subshellMesh.CalculateTangentsMikkTSpace(0, 0.0f);
      } else {
        // An undecimated cutout is not what was asked for: the pass fails (once, for the first
        // shell that finds out).
        std::lock_guard<std::mutex> lock(*task.mutex);
        if (!*task.failed) LogError("Failed to optimize the cutout of shell %u.", task.shellId);
        *task.failed = true;
        failed = true;
      }
      times.decimationSeconds = stage.Seconds();
    }
    if (!failed) {
      stage.Restart();
      // This runs after decimation because the merged faces are the ones to be judged, and removal
      // waits until the whole list is known since it would renumber the faces.
      const std::vector<uint32_t> transparent = FindTransparentCutoutFaces(subshellMesh, *task.opacityPage);
      if (!transparent.empty()) {
        IndexSet removal;
        removal.Reserve(transparent.size());
        for (const uint32_t f : transparent) removal.Insert(f);
        subshellMesh.RemoveFaceSet(removal);
      }
      times.transparencySeconds = stage.Seconds();
    }
  }

  // Held to the end of the function, which serialises the progress calls and keeps their values
  // rising. The earlier guards have already left their scopes, as they must, because std::mutex
  // cannot be locked twice by one thread.
  std::lock_guard<std::mutex> lock(*task.mutex);
  if (failed) {
    *task.failed = true;
    return;
  }
  // Read before the move, which leaves subshellMesh in an unspecified state.
  const bool empty = IsEmptyMesh(subshellMesh);
  if (!empty) *task.shellSlot = std::move(subshellMesh);
  ++*task.doneCount;
  if (task.statistics) {
    SubshellCutoutStatistics& s = *task.statistics;
    s.cutShells += !empty && !uncut;
    s.emptyShells += empty;
    s.uncutShells += uncut;
    s.maskSeconds += meshTimes.mask;
    s.downsampleSeconds += meshTimes.downsample;
    s.marchingSeconds += meshTimes.marching;
    s.clipSeconds += times.clipSeconds;
    s.decimationSeconds += times.decimationSeconds;
    s.transparencySeconds += times.transparencySeconds;
  }
  if (!empty && task.progress) {
    // The first tenth belongs to the box pass. With 4 shells, the second to finish reports 0.1 +
    // 0.9 * 2 / 4 = 0.55. An empty shell raises the count but sends no report.
    task.progress(float(0.1 + 0.9 * double(*task.doneCount) / double(task.shellCount)));
  }
}

bool BuildSubshellCutouts(const MeshvaneMesh& source, MeshvaneMesh& output, const IMeshvaneTexturePage& opacityPage,
                          uint32_t resolution, bool skipOptimization, float clipTolerance, IMeshvane* host,
                          const std::function<void(float)>& progress, SubshellCutoutStatistics* statistics) {
  output.Clear();
  output.SetMeshFormatType(source.GetMeshFormatType());
  output.SetFrontFaceWindingOrder(source.GetFrontFaceWindingOrder());
  std::vector<uint32_t> components;
  uint32_t shellCount = 0;
  source.GetFaceComponentsByTexCoords(components, shellCount, true);
  std::function<void(float)> boxProgress;
  if (progress) boxProgress = [&progress](float p) { progress(0.1f * p); };
  const std::vector<MeshvaneBoundingBox<float>> boxes =
      CalculateShellBoundingBoxes(source, components, shellCount, boxProgress);
  const OpacityTexels texels = ClassifyOpacityTexels(opacityPage, source.GetMeshFormatType() == 0);

  SubshellCutoutStatistics stats;
  stats.shellCount = shellCount;
  // Sized once before any task starts, so the slot addresses stay valid and each task writes only
  // its own element.
  std::vector<MeshvaneMesh> slots(shellCount);
  std::mutex mutex;
  uint32_t doneCount = 0;
  bool failed = false;
  {
    ParallelTaskGroup group;
    for (uint32_t s = 0; s < shellCount; ++s) {
      SubshellCutoutTask task;
      task.skipOptimization = skipOptimization;
      task.shellId = s;
      task.clipTolerance = clipTolerance;
      task.resolution = resolution;
      task.texCoordChannel = 0;
      task.progress = progress;
      task.shellCount = shellCount;
      task.host = host;
      task.doneCount = &doneCount;
      task.mutex = &mutex;
      task.sourceMesh = &source;
      task.shellSlot = &slots[s];
      task.opacityPage = &opacityPage;
      task.opacityTexels = &texels;
      task.shellBoxes = &boxes;
      task.components = &components;
      task.statistics = &stats;
      task.failed = &failed;
      // The record is captured by value because the loop's copy dies with each iteration. Its
      // pointers refer to locals of this function, so the group must be waited for before they go
      // out of scope.
      group.Run([task] { BuildSubshellCutout(task); });
    }
    group.Wait();
  }
  if (statistics) *statistics = stats;
  if (failed) {
    output.Clear();
    return false;
  }
  // Shell order, whatever order the tasks finished in.
  for (uint32_t s = 0; s < shellCount; ++s) {
    if (IsEmptyMesh(slots[s])) continue;
    if (!output.AppendMesh(&slots[s])) {
      LogError("The cutout of shell %u could not be appended to the imposter.", s);
      output.Clear();
      return false;
    }
    // Frees each slot as soon as it is appended, so the cutouts and the joined mesh are not all
    // held twice.
    slots[s].ClearAndReleaseMemory();
  }
  if (progress) progress(1.0f);
  return true;
}

bool CutOutImposterShells(MeshvaneMesh& imposter, const MeshvaneMaterial& material, const ImposterizeSettings& settings,
                          bool hasPolygonalSubMesh, uint32_t polygonalSubMeshIndex, IMeshvane* host,
                          const std::function<void(float)>& report, SubshellCutoutStatistics* statistics) {
  const TexturePage* opacity = material.FindTexturePageByType(TexturePageType::Opacity);
  if (opacity == nullptr) {
    LogError("Failed to find opacity texture page in bake result.");
    return true;
  }
  const uint32_t resolution =
      std::clamp(settings.SubshellCutoutResolution, kMinimumCutoutResolution, kMaximumCutoutResolution);
  // A copy is needed because the imposter is also the output, which BuildSubshellCutouts clears
  // before it reads the source.
  MeshvaneMesh source(imposter);
  MeshvaneMesh polygonalPart;
  if (hasPolygonalSubMesh) {
    // Extracted before it is removed, since the index names this sub-mesh only while it is still
    // in the source.
    source.ExtractSubMesh(int32_t(polygonalSubMeshIndex), &polygonalPart);
    source.RemoveSubMesh(int32_t(polygonalSubMeshIndex));
  }
  std::function<void(float)> progress;
  if (report) progress = ProgressForwarder(report, 0.8, 0.2);
  if (!BuildSubshellCutouts(source, imposter, *opacity, resolution, settings.SubshellCutoutSkipOptimization,
                            kCutoutClipTolerance, host, progress, statistics)) {
    return false;
  }
  // The part goes back after the cutouts. If it is empty or does not pass the check it is left
  // out, and the pass still succeeds.
  if (hasPolygonalSubMesh && !polygonalPart.IsEmpty() && polygonalPart.IsValidWithFlags(IsValidFlags(0xffff7f7fu))) {
    imposter.AppendMesh(&polygonalPart);
  }
  return true;
}

}  // namespace Meshvane
