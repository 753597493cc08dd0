#include "remesh/SparseDistanceField.h"

#include <algorithm>
#include <cmath>

#include "core/MessageLog.h"
#include "core/Utilities.h"
#include "mesh/MeshvaneMesh.h"

namespace Meshvane {

namespace {

constexpr uint32_t kMinimumResolution = 16;
constexpr uint32_t kMaximumResolution = 4096;
// The surface offset never drops below this length and is otherwise a little more than half a
// voxel. The remeshing builds its fields at 1000 times its working frame, in which every input has
// radius 100, so this is 2.5e-7 of the input's radius: far below any voxel it asks for.
constexpr float kMinimumSurfaceOffset = 0.025f;
constexpr float kSurfaceOffsetPerVoxel = 0.55f;
// Grid points that must lie beyond mesh + margin on the maximum side of every axis.
constexpr uint32_t kFreeGridPoints = 5;
// Cubic grids grow by this fraction of their extent on each side per step of the margin loop.
constexpr float kCubicGrowthPerSide = 0.005f;

float LargestComponent(const MeshvaneVector3<float>& v) { return std::max(v.x, std::max(v.y, v.z)); }

float SurfaceOffsetFor(const MeshvaneVector3<float>& voxelSize) {
  return std::max(kMinimumSurfaceOffset, kSurfaceOffsetPerVoxel * LargestComponent(voxelSize));
}

uint32_t ClampResolution(uint32_t requested) {
  return std::clamp(requested, kMinimumResolution, kMaximumResolution);
}

// Whether trunc(gridPoints), kept to its low 16 bits as a key field would keep it, leaves the free
// points beyond it. A value no 64-bit integer holds leaves none.
bool LeavesFreeGridPoints(float gridPoints, uint32_t resolution) {
  if (!(std::fabs(gridPoints) < 0x1p62f)) return false;
  const uint32_t index = static_cast<uint32_t>(static_cast<int64_t>(gridPoints) & 0xffff);
  return index <= resolution - kFreeGridPoints;
}

bool IsFiniteBox(const MeshvaneBoundingBox<float>& box) {
  return box.min.IsFinite() && box.max.IsFinite() && (box.max - box.min).IsFinite() && box.min.x <= box.max.x &&
         box.min.y <= box.max.y && box.min.z <= box.max.z;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Grid layout
// ------------------------------------------------------------------------------------------------

MeshvaneVector3<float> VoxelGridLayout::VoxelSize() const {
  const MeshvaneVector3<float> extent = Extent();
  return MeshvaneVector3<float>(extent.x / static_cast<float>(Resolution[0]), extent.y / static_cast<float>(Resolution[1]),
                                extent.z / static_cast<float>(Resolution[2]));
}

bool VoxelGridLayout::HasUsableVoxels() const {
  const MeshvaneVector3<float> voxel = VoxelSize();
  return voxel.IsFinite() && voxel.x > 0.0f && voxel.y > 0.0f && voxel.z > 0.0f;
}

bool SparseDistanceField::LayoutGrid(const MeshvaneBoundingBox<float>& meshBox, const DistanceFieldSettings& settings,
                                     VoxelGridLayout& layout) {
  const uint32_t r[3] = {ClampResolution(settings.ResolutionX), ClampResolution(settings.ResolutionY),
                         ClampResolution(settings.ResolutionZ)};
  std::copy(r, r + 3, layout.Resolution);
  layout.Minimum = MeshvaneVector3<float>(FLT_MAX, FLT_MAX, FLT_MAX);
  layout.Maximum = MeshvaneVector3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  // A box that is empty or not finite (coordinates near the float limit overflow the extent) has
  // no centre and no voxel size.
  if (!IsFiniteBox(meshBox)) return false;
  const MeshvaneVector3<float> e = meshBox.max - meshBox.min;
  const MeshvaneVector3<float> c = meshBox.min + e * 0.5f;

  if (settings.CubicVoxels) {
    const float m = LargestComponent(e);
    if (!(m > 0.0f)) return false;
    const size_t k = e.x == m ? 0 : (e.y == m ? 1 : 2);
    uint32_t n[3];
    for (size_t a = 0; a < 3; ++a) n[a] = static_cast<uint32_t>(std::ceil(static_cast<float>(r[k]) * e[a] / m));
    const float s = e[k] / static_cast<float>(n[k]);
    // Each axis gets at least 16 points; a shortfall widens all three axes alike, and later axes
    // see the counts as the earlier ones left them.
    for (size_t a = 0; a < 3; ++a) {
      if (n[a] < kMinimumResolution) {
        const uint32_t shortfall = kMinimumResolution - n[a];
        for (uint32_t& count : n) count += shortfall;
      }
    }
    std::copy(n, n + 3, layout.Resolution);
    for (size_t a = 0; a < 3; ++a) {
      const float half = static_cast<float>(n[a]) * s * 0.5f;
      layout.Minimum[a] = c[a] - half;
      layout.Maximum[a] = c[a] + half;
    }
  } else if (settings.FitVoxelsToResolution) {
    const float rx = static_cast<float>(r[0]), ry = static_cast<float>(r[1]), rz = static_cast<float>(r[2]);
    MeshvaneVector3<float> w = e;
    if (e.y / ry > e.x / rx) {
      w.x = rx * (e.y / ry);
    } else {
      w.y = ry * (e.x / rx);
    }
    if (e.z / rz > w.y / ry) {
      if (w.y > 0.0f) {
        const float scale = (ry * e.z / rz) / w.y;
        w.x *= scale;
        w.y *= scale;
      } else {
        // A mesh lying on a line along Z: scaling widths of 0 would give 0 x infinity.
        w.x = rx * (e.z / rz);
        w.y = ry * (e.z / rz);
      }
    } else {
      w.z = rz * (w.y / ry);
    }
    layout.Minimum = c - w / 2.0f;
    layout.Maximum = c + w / 2.0f;
  } else {
    return false;
  }
  return layout.HasUsableVoxels();
}

bool SparseDistanceField::GrowGridToMargin(const MeshvaneBoundingBox<float>& meshBox, bool cubicVoxels,
                                           VoxelGridLayout& layout) {
  for (;;) {
    if (!layout.HasUsableVoxels()) return false;
    const MeshvaneVector3<float> voxel = layout.VoxelSize();
    const float margin = SurfaceOffsetFor(voxel);
    // Only the maximum side is tested: the grid is centred on the mesh.
    bool valid = true;
    for (size_t a = 0; a < 3 && valid; ++a) {
      valid = LeavesFreeGridPoints((margin + meshBox.max[a] - layout.Minimum[a]) / voxel[a], layout.Resolution[a]);
    }
    if (valid) return true;
    const VoxelGridLayout before = layout;
    for (size_t a = 0; a < 3; ++a) {
      const float step = cubicVoxels ? (layout.Maximum[a] - layout.Minimum[a]) * kCubicGrowthPerSide : margin;
      layout.Minimum[a] -= step;
      layout.Maximum[a] += step;
    }
    // Far from the origin a step can be smaller than the coordinates' precision; growing on would
    // never end.
    if (layout.Minimum == before.Minimum && layout.Maximum == before.Maximum) return false;
  }
}

// ------------------------------------------------------------------------------------------------
// The field
// ------------------------------------------------------------------------------------------------

SparseDistanceField::SparseDistanceField(IMeshvane* host) : _host(host) {}

SparseDistanceField::~SparseDistanceField() = default;

void SparseDistanceField::AddClipPlane(const ClipPlane& plane) { _clipPlanes.push_back(plane); }

bool SparseDistanceField::SetupGrid(const IMeshvaneMesh* mesh, const DistanceFieldSettings& settings) {
  MeshvaneBoundingBox<float> meshBox;
  MeshvaneMesh::Cast(mesh)->CalculateBoundingBox(meshBox);
  VoxelGridLayout layout;
  const auto attempt = [&meshBox, &layout](const DistanceFieldSettings& attemptSettings) {
    return LayoutGrid(meshBox, attemptSettings, layout) &&
           GrowGridToMargin(meshBox, attemptSettings.CubicVoxels, layout);
  };
  if (!attempt(settings)) {
    LogError("Failed to setup valid grid for resolution %ix%ix%i with specified settings.",
             static_cast<int>(layout.Resolution[0]), static_cast<int>(layout.Resolution[1]),
             static_cast<int>(layout.Resolution[2]));
    DistanceFieldSettings retry = settings;
    if (retry.CubicVoxels) {
      retry.CubicVoxels = false;
      retry.FitVoxelsToResolution = true;
    } else {
      for (uint32_t* requested : {&retry.ResolutionX, &retry.ResolutionY, &retry.ResolutionZ}) {
        *requested = std::min(*requested, kMaximumResolution) + 1;
      }
    }
    // The retry only helps a grid that the first rule could not fit; a box that is not finite or
    // has no extent stays unusable, and the set-up gives up instead of retrying for ever.
    if (!attempt(retry)) return false;
  }
  std::copy(layout.Resolution, layout.Resolution + 3, _resolution);
  _meshMinimum = meshBox.min;
  _meshMaximum = meshBox.max;
  _gridMinimum = layout.Minimum;
  _gridMaximum = layout.Maximum;
  _gridExtent = layout.Extent();
  _voxelSize = layout.VoxelSize();
  return true;
}

float SparseDistanceField::GetSurfaceOffset() const { return SurfaceOffsetFor(_voxelSize); }

uint32_t SparseDistanceField::ResolveWorkerCount() const {
  if (_workerCount != 0) return _workerCount;
  return GetHardwareThreadCount(4);
}

float SparseDistanceField::GetHalfVoxelDiagonal() const { return _voxelSize.Length() * 0.5f; }

float SparseDistanceField::GetBandLimit() const { return 2.0f * GetHalfVoxelDiagonal() + GetSurfaceOffset(); }

}  // namespace Meshvane
