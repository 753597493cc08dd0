// Occluding caps over the openings of an input, for the main distance field of the remeshing.
//
// The offset surface around an open input wraps its openings from both sides; removing the faces
// no outside view sees opens it exactly where the input's inside is, and the faces around each
// new border, with the border collapsed to its centroid, close that opening like a lid. In the
// main field the lids take part in the distances (not in the seeding), so its surface closes over
// the openings instead of following the input inside.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "remesh/SurfaceConstruction.h"

namespace Meshvane {

namespace {

using Vec3f = MeshvaneVector3<float>;

// The shell's hidden-face step: views every 360/16 degrees about X and 360/20 about Y at 1024 rays
// across, two rings kept around every face seen, and at least this share of the faces hidden.
constexpr uint32_t kShellViewPitchCount = 16;
constexpr uint32_t kShellViewYawCount = 20;
constexpr uint32_t kShellViewResolution = 1024;
constexpr uint32_t kShellFaceExpansion = 2;
constexpr float kMinimumHiddenFaceRatio = 0.02f;

}  // namespace

bool CollapseBordersIntoCaps(MeshvaneMesh& target, const std::function<void(float)>& report) {
  IndexSet boundary;
  target.GetBoundaryVertices(boundary, true);
  if (report) report(0.85f);
  IndexMultimap neighbours;
  target.GetVertexNeighborMap(neighbours);
  if (report) report(0.9f);

  // Groups: the boundary vertices connected through shared faces, each grown breadth-first from
  // its lowest vertex; members kept in ascending order so each centroid is summed alike every run.
  std::vector<uint32_t> borderVertices(boundary.begin(), boundary.end());
  std::sort(borderVertices.begin(), borderVertices.end());
  std::vector<uint8_t> assigned(target.GetVertexCount(), 0);
  std::vector<std::vector<uint32_t>> groups;
  for (const uint32_t start : borderVertices) {
    if (assigned[start]) continue;
    std::vector<uint32_t> group{start};
    assigned[start] = 1;
    for (size_t next = 0; next < group.size(); ++next) {
      for (const uint32_t neighbour : neighbours.Values(group[next])) {
        if (!assigned[neighbour] && boundary.Contains(neighbour)) {
          assigned[neighbour] = 1;
          group.push_back(neighbour);
        }
      }
    }
    std::sort(group.begin(), group.end());
    groups.push_back(std::move(group));
  }
  if (report) report(0.95f);

  // Each border closes at its centroid; the caps are the faces touching a border.
  for (const std::vector<uint32_t>& group : groups) {
    MeshvaneVector3<double> sum(0.0, 0.0, 0.0);
    for (const uint32_t v : group) {
      const Vec3f& p = target.VertexPositions[v];
      sum += MeshvaneVector3<double>(p.x, p.y, p.z);
    }
    const MeshvaneVector3<double> mean = sum / static_cast<double>(group.size());
    const Vec3f centroid(static_cast<float>(mean.x), static_cast<float>(mean.y), static_cast<float>(mean.z));
    for (const uint32_t v : group) target.VertexPositions[v] = centroid;
  }
  IndexMultimap vertexWedges;
  target.GetVertexWedgeMap(vertexWedges);
  IndexSet caps;
  for (const std::vector<uint32_t>& group : groups) {
    for (const uint32_t v : group) {
      for (const uint32_t wedge : vertexWedges.Values(v)) caps.Insert(wedge / 3);
    }
  }
  // Without a border there is nothing to close: caps without faces would occlude nothing, and the
  // main field does the same without an occluder.
  if (caps.Empty()) {
    target.Clear();
    return false;
  }
  target.ExtractFaces(&target, std::move(caps));
  return true;
}

SurfaceConstructionSettings OcclusionShellSurfaceSettings() {
  SurfaceConstructionSettings shell;
  shell.MarkBackFacingFaces = false;
  shell.CullHiddenFaces = true;
  shell.HiddenFaceViewPitchCount = kShellViewPitchCount;
  shell.HiddenFaceViewYawCount = kShellViewYawCount;
  shell.HiddenFaceViewResolution = kShellViewResolution;
  shell.HiddenFaceExpansion = kShellFaceExpansion;
  shell.ReleaseVoxelsAfterExtraction = true;
  shell.AcceptHiddenFaceResult = [](SparseDistanceField*, const IMeshvaneMesh*, IMeshvaneMesh*,
                                    const OcclusionCullResult& result) {
    return result.CulledFaceRatio >= kMinimumHiddenFaceRatio;
  };
  shell.MinimumCulledFaceRatio = kMinimumHiddenFaceRatio;
  return shell;
}

bool BuildUnsignedDistanceShell(const IMeshvaneMesh* source, IMeshvaneMesh* targetMesh, SparseDistanceField* field,
                                const DistanceFieldSettings& settings, const DistanceFieldProgress& progress,
                                const SurfaceConstructionSettings& surfaceSettings) {
  MeshvaneMesh& target = *MeshvaneMesh::Cast(targetMesh);
  const std::function<void(float)> report = [&](float value) {
    if (progress) progress(field, value);
  };
  const DistanceFieldProgress fieldProgress =
      progress ? DistanceFieldProgress([&](SparseDistanceField* f, float x) { progress(f, 0.4f * x); })
               : DistanceFieldProgress();
  if (!field->Compute(source, settings, fieldProgress)) {
    LogError("Failed to compute unsigned distance field.");
    target.Clear();
    return false;
  }

  const DistanceFieldProgress surfaceProgress =
      progress ? DistanceFieldProgress([&](SparseDistanceField* f, float x) { progress(f, 0.4f + 0.4f * x); })
               : DistanceFieldProgress();
  if (!ConstructSurface(field, source, &target, surfaceProgress, surfaceSettings)) return false;

  if (!CollapseBordersIntoCaps(target, report)) return false;
  report(1.0f);
  return true;
}

}  // namespace Meshvane
