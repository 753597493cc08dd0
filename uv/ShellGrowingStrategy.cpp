// The ShellGrowing strategy of the unwrap, which AutoSelect takes for meshes of 150,000 faces or
// more: no global solve, shells grown over the flattest regions around the largest faces, then
// stitched (any turn) and packed.
#include "uv/ShellGrowingStrategy.h"

#include <algorithm>
#include <cmath>

#include "core/MessageLog.h"
#include "core/Stopwatch.h"
#include "uv/StitchAndPackShells.h"
#include "uv/UVHelpers.h"
#include "uv/UnwrapOperation.h"

namespace Meshvane {
namespace {

using Vec3f = MeshvaneVector3<float>;
using Vec3d = MeshvaneVector3<double>;

// The faces by area, largest first, equal areas by index (so runs repeat); NaN areas last.
std::vector<uint32_t> FacesByArea(const std::vector<float>& areas) {
  std::vector<uint32_t> faces(areas.size());
  for (uint32_t f = 0; f < faces.size(); ++f) faces[f] = f;
  auto key = [&](uint32_t f) { return std::isnan(areas[f]) ? -1.0f : areas[f]; };
  std::stable_sort(faces.begin(), faces.end(), [&](uint32_t a, uint32_t b) { return key(a) > key(b); });
  return faces;
}

}  // namespace

void GrowShellsFromSeeds(const MeshvaneMesh& mesh, const ShellGrowthInput& input, float minimumCosine, bool useNormals,
                         const ShellGrowthProgress& progress, GrownShells& shells) {
  const uint32_t faceCount = mesh.GetFaceCount();
  const std::vector<Vec3f>& normals = input.faceNormals;
  const std::vector<float>& areas = input.faceAreas;
  shells.Start(mesh);
  const uint32_t reportInterval = ShellGrowthReportInterval(faceCount);

  // The candidate list: faces by area with a removed flag each; the next seed is the first entry
  // not removed, found by a cursor that only moves forward (entries before it are all removed).
  const std::vector<uint32_t> candidates = FacesByArea(areas);
  std::vector<uint8_t> removed(faceCount, 0);
  uint32_t remaining = faceCount;
  auto remove = [&](uint32_t face) {
    if (removed[face]) return;
    removed[face] = 1;
    --remaining;
  };

  ShellFaceList faceList;
  ShellFaceQueue<double> queue;
  // A face is in the enqueued set of shell k while its stamp is k + 1.
  std::vector<uint32_t> enqueued(faceCount, 0);
  for (uint32_t cursor = 0;;) {
    while (cursor < faceCount && removed[candidates[cursor]]) ++cursor;
    if (cursor == faceCount) break;
    const uint32_t seed = candidates[cursor];
    if (areas[seed] == 0.0f) {
      remove(seed);
      continue;
    }
    const uint32_t k = static_cast<uint32_t>(shells.shellSeeds.size());
    const Vec3d axis(-double(normals[seed].x), -double(normals[seed].y), -double(normals[seed].z));
    shells.shellSeeds.push_back(seed);
    shells.shellAxes.push_back(axis);
    shells.shellFaceCounts.push_back(0);
    if (!queue.Empty()) RaiseFatalError(FatalErrorGeneric, "%s", "shellFaceQueue.empty()");
    queue.Push(seed, 1.0);
    enqueued[seed] = k + 1;
    faceList.Reset(input.cellSize);
    const ProjectionFrame frame = BuildProjectionFrame(axis);
    const double offset = k * input.offsetStep;

    while (!queue.Empty()) {
      const uint32_t o = queue.Pop().face;
      ProjectedFaceRecord record = ProjectFace(mesh, o, frame, offset, shells.texCoords);
      // With the axis against the seed's normal, faces that keep their side project with a
      // positive area. (A NaN area is not refused.)
      if (record.area <= 0.0 || FaceOverlapsShell(record, faceList, shells.texCoords)) continue;
      shells.faceShell[o] = k;
      ++shells.shellFaceCounts[k];
      remove(o);
      faceList.Add(record);
      for (const uint32_t n : input.faceNeighbours.Values(o)) {
        if (enqueued[n] == k + 1) continue;
        enqueued[n] = k + 1;
        if (areas[n] == 0.0f) {
          remove(n);
          continue;
        }
        if (shells.faceShell[n] != kNoShell) continue;
        // The cosine between n's normal and the seed's.
        const double cosine = -(double(normals[n].x) * axis.x + double(normals[n].y) * axis.y + double(normals[n].z) * axis.z);
        if (cosine < double(minimumCosine)) continue;
        uint32_t cornersO[2], cornersN[2];
        if (mesh.FindSharedFaceCorners(o, n, cornersO, cornersN) != 2 ||
            (useNormals && !DoSharedCornerNormalsAgree(mesh, cornersO, cornersN))) {
          // Another face of the shell may still reach it across a proper edge.
          enqueued[n] = 0;
          continue;
        }
        queue.Push(n, cosine);
      }
      const uint32_t placed = faceCount - remaining;
      if (progress && placed % reportInterval == 0) {
        progress(static_cast<float>(placed) / static_cast<float>(faceCount) * 0.3f);
      }
    }
    // A seed refused by its own shell would be the next seed again, for ever.
    if (shells.faceShell[seed] == kNoShell) remove(seed);
  }
}

UnwrapResult UnwrapByShellGrowing(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                  const UnwrapSettings& settings) {
  UnwrapResult result;
  operation.Statistics() = UnwrapStatistics();
  if (!CheckUnwrapMeshes(input, output)) return result;
  Stopwatch stopwatch;
  ShellGrowthInput growth;
  PrepareShellGrowth(*MeshvaneMesh::Cast(input), growth);
  const float minimumCosine = MapShadingImportanceToFloat(settings);
  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(output);
  mesh.CopyFrom(input);
  const bool useNormals = settings.SplitAtNormalSeams && mesh.WedgeNormals.size() == mesh.GetWedgeCount();
  GrownShells shells;
  GrowShellsFromSeeds(mesh, growth, minimumCosine, useNormals, MakeShellGrowthProgress(operation, input, output),
                      shells);
  return PackGrownShells(operation, input, output, settings, growth, shells, stopwatch.Seconds());
}

}  // namespace Meshvane
