// The band's first points: every cell that a triangle of the mesh overlaps, by the single-precision
// separating-axis test of Akenine-Möller (2001) on the cells of each triangle's bounding box widened
// by one cell, each cell's box widened by a margin against rounding.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

#include "core/FlatHashJoin.h"
#include "core/Parallel.h"
#include "core/Utilities.h"
#include "mesh/MeshvaneMesh.h"
#include "meshops/MeshSpatialQuery.h"
#include "remesh/SparseDistanceField.h"

namespace Meshvane {

namespace {

// The cell index of a coordinate given in cells from the grid minimum, truncated and kept to its
// low 16 bits as a key field would keep it. Only finite corners inside the grid box get here.
int32_t CellIndex(float cells) {
  if (!(std::fabs(cells) < 0x1p30f)) return 0xffff;
  return static_cast<int32_t>(static_cast<int64_t>(cells) & 0xffff);
}

constexpr float kSeedingMarginInCells = 0x1p-10f;
constexpr float kSeedingMarginInFloatSteps = 16.0f * FLT_EPSILON;
// How far beyond the overlap margin, in cells, a triangle's box reaches when its cells are chosen.
constexpr float kRangeMarginInCells = 0x1p-6f;

void SeedTriangle(const SparseDistanceField& field, const MeshvaneVector3<float>& half, const MeshvaneVector3<float>& c0,
                  const MeshvaneVector3<float>& c1, const MeshvaneVector3<float>& c2, VoxelKeySet& local) {
  // A non-finite corner has no cells; the distance queries never find such a triangle either.
  if (!c0.IsFinite() || !c1.IsFinite() || !c2.IsFinite()) return;
  int32_t lo[3], hi[3];
  for (size_t a = 0; a < 3; ++a) {
    const float minimum = std::min(c0[a], std::min(c1[a], c2[a]));
    const float maximum = std::max(c0[a], std::max(c1[a], c2[a]));
    // The box grown by the overlap margin and a little more before it is divided: a corner on a
    // cell face whose division rounds down would name the cell below the face, and the cell above
    // would never be visited.
    const float reach = half[a] - field._voxelSize[a] * 0.5f + field._voxelSize[a] * kRangeMarginInCells;
    lo[a] = CellIndex((minimum - reach - field._gridMinimum[a]) / field._voxelSize[a]) - 1;
    hi[a] = CellIndex((maximum + reach - field._gridMinimum[a]) / field._voxelSize[a]) + 1;
  }
  const MeshvaneVector3<float>& g = field._gridMinimum;
  const MeshvaneVector3<float>& s = field._voxelSize;
  for (int32_t x = lo[0]; x < hi[0]; ++x) {
    // As unsigned, index -1 is out of range too.
    if (static_cast<uint32_t>(x) >= field._resolution[0]) continue;
    for (int32_t y = lo[1]; y < hi[1]; ++y) {
      if (static_cast<uint32_t>(y) >= field._resolution[1]) continue;
      for (int32_t z = lo[2]; z < hi[2]; ++z) {
        if (static_cast<uint32_t>(z) >= field._resolution[2]) continue;
        const VoxelKey key = MakeVoxelKey(x, y, z);
        if (local.Contains(key)) continue;
        const MeshvaneVector3<float> cellMinimum(g.x + static_cast<float>(x) * s.x, g.y + static_cast<float>(y) * s.y,
                                                 g.z + static_cast<float>(z) * s.z);
        const MeshvaneVector3<float> centre = cellMinimum + s * 0.5f;
        if (TriangleBoxOverlap(centre, half, c0, c1, c2)) local.Insert(key);
      }
    }
  }
}

}  // namespace

MeshvaneVector3<float> GetSeedingHalfExtents(const SparseDistanceField& field) {
  MeshvaneVector3<float> half;
  for (size_t a = 0; a < 3; ++a) {
    const float s = field._voxelSize[a];
    const float largest = std::max(std::fabs(field._gridMinimum[a]),
                                   std::fabs(field._gridMinimum[a] + static_cast<float>(field._resolution[a]) * s));
    half[a] = s * 0.5f + s * kSeedingMarginInCells + largest * kSeedingMarginInFloatSteps;
  }
  return half;
}

bool SeedVoxelsFromTriangles(SparseDistanceField* field, const IMeshvaneMesh* mesh, VoxelKeySet& seeds,
                             const DistanceFieldProgress& progress) {
  seeds.Clear();
  const MeshvaneMesh* source = MeshvaneMesh::Cast(mesh);
  if (!field || !source || !source->IsValidWithFlags(IsValidFlags::CheckIndices | IsValidFlags::Silent)) return false;

  const uint32_t taskCount = 2 * (field->_workerCount ? field->_workerCount : GetHardwareThreadCount());
  const uint32_t faceCount = source->GetFaceCount();
  const uint32_t chunk = faceCount / taskCount;
  const MeshvaneVector3<float>* positions = source->VertexPositions.data();
  const uint32_t* wedges = source->WedgeIndices.data();
  const MeshvaneVector3<float> half = GetSeedingHalfExtents(*field);
  std::mutex mutex;
  uint32_t finishedTasks = 0;

  // Deduplicated per task, then joined on all the workers.
  std::vector<VoxelKeySet> local(taskCount);
  RunOnWorkers(taskCount, taskCount, [&](size_t task) {
    const uint32_t first = static_cast<uint32_t>(task) * chunk;
    const uint32_t end = task + 1 == taskCount ? faceCount : first + chunk;
    // Filled on the task's own stack: the sets side by side in the vector would share cache lines.
    VoxelKeySet cells;
    for (uint32_t f = first; f < end; ++f) {
      const uint32_t* corner = wedges + 3 * static_cast<size_t>(f);
      SeedTriangle(*field, half, positions[corner[0]], positions[corner[1]], positions[corner[2]], cells);
    }
    local[task] = std::move(cells);
    // One lock orders the count and the report, so seeding reports never overlap.
    std::lock_guard<std::mutex> lock(mutex);
    ++finishedTasks;
    if (progress) progress(field, static_cast<float>(finishedTasks) / static_cast<float>(taskCount));
  });
  JoinTablesByParts(
      seeds, taskCount, [&local](size_t task) -> VoxelKeySet& { return local[task]; }, taskCount / 2);
  if (progress) progress(field, 1.0f);
  return true;
}

}  // namespace Meshvane
