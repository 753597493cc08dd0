// The HardSurfaceAxial strategy of the unwrap, for mechanical, box-like models: faces are
// projected along the best of six world axes (or the caller's axes), shells grow over
// edge-connected faces of one axis, and the shells are stitched (quarter turns only) and packed.
#include "uv/HardSurfaceStrategy.h"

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

// -(n . a) evaluated in float, as the axis choice compares it.
float FacingInFloat(const Vec3f& normal, const Vec3f& axis) {
  return -(normal.x * axis.x + normal.y * axis.y + normal.z * axis.z);
}

double FacingInDouble(const Vec3f& normal, const Vec3d& axis) {
  return -(double(normal.x) * axis.x + double(normal.y) * axis.y + double(normal.z) * axis.z);
}

}  // namespace

const Vec3f kDefaultHardSurfaceAxes[6] = {{0.0f, 1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 0.0f},
                                          {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}};

std::vector<uint32_t> AssignFaceAxes(const std::vector<Vec3f>& faceNormals, const std::vector<Vec3f>& axes) {
  std::vector<uint32_t> faceAxis(faceNormals.size(), 0);
  for (size_t f = 0; f < faceNormals.size(); ++f) {
    float best = -2.0f;
    for (uint32_t j = 0; j < axes.size(); ++j) {
      const float facing = FacingInFloat(faceNormals[f], axes[j]);
      if (facing > best) {
        faceAxis[f] = j;
        best = facing;
      }
    }
  }
  return faceAxis;
}

void GrowAxialShells(const MeshvaneMesh& mesh, const ShellGrowthInput& input, const std::vector<Vec3f>& axes,
                     float allowance, bool useNormals, const ShellGrowthProgress& progress, GrownShells& shells) {
  const uint32_t faceCount = mesh.GetFaceCount();
  const std::vector<Vec3f>& normals = input.faceNormals;
  const std::vector<float>& areas = input.faceAreas;
  shells.Start(mesh);
  const std::vector<uint32_t> faceAxis = AssignFaceAxes(normals, axes);
  const uint32_t reportInterval = ShellGrowthReportInterval(faceCount);

  ShellFaceList faceList;
  ShellFaceQueue<float> queue;
  // A face is in the enqueued set of shell k while its stamp is k + 1.
  std::vector<uint32_t> enqueued(faceCount, 0);
  uint32_t accepted = 0;
  // The lowest face that can still seed a shell of the current axis: faces only ever get placed,
  // so the seed of the next shell never lies below the previous one's.
  uint32_t nextSeed = 0;
  for (uint32_t v = 0; v < axes.size();) {
    const uint32_t k = static_cast<uint32_t>(shells.shellSeeds.size());
    const Vec3d axis(axes[v].x, axes[v].y, axes[v].z);
    shells.shellAxes.push_back(axis);
    shells.shellFaceCounts.push_back(0);
    faceList.Reset(input.cellSize);
    // A NaN area counts as non-zero.
    while (nextSeed < faceCount &&
           !(shells.faceShell[nextSeed] == kNoShell && !(areas[nextSeed] == 0.0f) && faceAxis[nextSeed] == v)) {
      ++nextSeed;
    }
    shells.shellSeeds.push_back(nextSeed < faceCount ? nextSeed : kNoShell);
    if (nextSeed < faceCount) queue.Push(nextSeed, 0.0f);
    const ProjectionFrame frame = BuildProjectionFrame(axis);
    const double offset = k * input.offsetStep;

    while (!queue.Empty()) {
      const uint32_t o = queue.Pop().face;
      if (shells.faceShell[o] == kNoShell) {
        ProjectedFaceRecord record = ProjectFace(mesh, o, frame, offset, shells.texCoords);
        // A face without UV area cannot overlap anything.
        if (!(record.area == 0.0) && FaceOverlapsShell(record, faceList, shells.texCoords)) continue;
        ++shells.shellFaceCounts[k];
        shells.faceShell[o] = k;
        faceList.Add(record);
        ++accepted;
        if (progress && accepted % reportInterval == 0) {
          progress(static_cast<float>(accepted) / static_cast<float>(faceCount) * 0.3f);
        }
      }
      // Also from faces of earlier shells: growth may pass through them to unplaced faces.
      for (const uint32_t n : input.faceNeighbours.Values(o)) {
        if (faceAxis[n] != v) {
          if (allowance == 0.0f) continue;
          const double facing = FacingInDouble(normals[n], axis);
          if (facing <= 0.0) continue;
          if (double(FacingInFloat(normals[n], axes[faceAxis[n]])) - facing > double(allowance)) continue;
        }
        if (enqueued[n] == k + 1) continue;
        uint32_t cornersO[2], cornersN[2];
        if (mesh.FindSharedFaceCorners(o, n, cornersO, cornersN) != 2) continue;
        if (useNormals && !DoSharedCornerNormalsAgree(mesh, cornersO, cornersN)) continue;
        enqueued[n] = k + 1;
        queue.Push(n, static_cast<float>(FacingInDouble(normals[n], axis)));
      }
    }
    if (shells.shellFaceCounts[k] == 0) {
      ++v;
      nextSeed = 0;
    }
  }
}

UnwrapResult UnwrapHardSurface(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                               const UnwrapSettings& settings) {
  UnwrapResult result;
  operation.Statistics() = UnwrapStatistics();
  if (!CheckUnwrapMeshes(input, output)) return result;
  if (settings.CustomHardSurfaceAxialNormals != nullptr && settings.CustomHardSurfaceAxialNormalCount == 0) {
    LogError("CustomHardSurfaceAxialNormals set, but CustomHardSurfaceAxialNormalCount is set to 0.");
    return result;
  }
  std::vector<Vec3f> axes(std::begin(kDefaultHardSurfaceAxes), std::end(kDefaultHardSurfaceAxes));
  if (settings.CustomHardSurfaceAxialNormals != nullptr) {
    axes.assign(settings.CustomHardSurfaceAxialNormals,
                settings.CustomHardSurfaceAxialNormals + settings.CustomHardSurfaceAxialNormalCount);
    // A zero axis would project its faces onto one point and a non-finite one give every
    // coordinate of its shells NaN.
    for (const Vec3f& axis : axes) {
      if (!axis.IsFinite() || axis == Vec3f(0.0f, 0.0f, 0.0f)) {
        LogError("CustomHardSurfaceAxialNormals holds an axis that is zero or not finite.");
        return result;
      }
    }
  }
  Stopwatch stopwatch;
  ShellGrowthInput growth;
  PrepareShellGrowth(*MeshvaneMesh::Cast(input), growth);
  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(output);
  mesh.CopyFrom(input);
  const bool useNormals = settings.SplitAtNormalSeams && mesh.WedgeNormals.size() == mesh.GetWedgeCount();
  const float allowance = MapShadingImportanceToFloat(settings);
  GrownShells shells;
  GrowAxialShells(mesh, growth, axes, allowance, useNormals, MakeShellGrowthProgress(operation, input, output), shells);
  return PackGrownShells(operation, input, output, settings, growth, shells, stopwatch.Seconds());
}

}  // namespace Meshvane
