// The sparse unsigned distance field of the remeshing.
//
// A regular axis-aligned grid is laid over the input mesh; only the grid points of a narrow band
// around the surface are stored, each with its distance to the nearest triangle. Marching cubes
// later extracts the level set at a small positive distance (the surface offset), which gives a
// closed shell around the input even when it has holes, overlaps or thin sheets.
//
// Compute: the band is seeded with the cells the triangles overlap, then grown outwards grid
// point by grid point in parallel: the grid is cut into slabs along X, each worker owns one slab
// and its own result map, and points that step into another slab are handed over between waves.
// A last serial pass extends the band along the clip planes so a clipped shell is closed there.
//
// Determinism. Every stored value below the band limit b = 2h + surface offset (h the half voxel
// diagonal) is the exact nearest distance (computed in double, stored as float), and the set of
// stored points and those values are the same for any worker count and run. A point whose
// nearest triangle lies between b and the last search radius (below b + h) gets a finite value or
// FLT_MAX depending on which neighbours its worker had already computed (the search starts just
// above the smallest known neighbour distance), so entries at or beyond b may differ between
// runs. Nothing downstream tells them apart: extraction compares values with the iso value, which
// lies below b, and along an edge the distance changes by at most one voxel edge, less than 2h,
// so no edge joins a point below the iso value to one at b or beyond.
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <vector>

#include "Meshvane.h"
#include "core/Hash.h"
#include "core/FlatHashTable.h"
#include "mesh/MeshGeometryTypes.h"

namespace Meshvane {

class MeshSpatialQuery;
class SparseDistanceField;

// A grid point named by its indices: x in bits 0-15, y in bits 16-31, z in bits 32-47, bits 48-63
// zero (the memory image of the four 16-bit values x, y, z, 0). A key with any of the top 16 bits
// set names no grid point.
using VoxelKey = uint64_t;

constexpr VoxelKey MakeVoxelKey(uint32_t x, uint32_t y, uint32_t z) {
  return (VoxelKey(x) & 0xffffu) | ((VoxelKey(y) & 0xffffu) << 16) | ((VoxelKey(z) & 0xffffu) << 32);
}
constexpr uint32_t VoxelKeyX(VoxelKey key) { return static_cast<uint32_t>(key & 0xffffu); }
constexpr uint32_t VoxelKeyY(VoxelKey key) { return static_cast<uint32_t>((key >> 16) & 0xffffu); }
constexpr uint32_t VoxelKeyZ(VoxelKey key) { return static_cast<uint32_t>((key >> 32) & 0xffffu); }
constexpr bool IsGridPointKey(VoxelKey key) { return (key >> 48) == 0; }
// Key steps of one grid point along Y and Z (one along X is 1).
constexpr VoxelKey kVoxelKeyStepY = VoxelKey(1) << 16;
constexpr VoxelKey kVoxelKeyStepZ = VoxelKey(1) << 32;

// Open-addressing containers keyed by grid points. Neighbouring keys differ in the low bits of each
// 16-bit field, so a mixing hash keeps them from filling runs of adjacent buckets.
using VoxelDistanceMap = FlatHashMap<VoxelKey, float, MixingHasher>;
using VoxelKeySet = FlatHashSet<VoxelKey, MixingHasher>;

// What SparseDistanceField::Compute builds the grid for. At least one mode flag must be set.
struct DistanceFieldSettings {
  // Requested grid points per axis, each clamped to 16..4096.
  uint32_t ResolutionX = 0;
  uint32_t ResolutionY = 0;
  uint32_t ResolutionZ = 0;
  // Cubic mode: the requested resolution of the mesh's longest axis sets one voxel edge for all
  // axes; the other axes get as many points as their extent needs.
  bool CubicVoxels = false;
  // Fit mode (when CubicVoxels is clear): every axis keeps its resolution and the grid box is
  // widened until the voxels are cubes.
  bool FitVoxelsToResolution = false;
  // Optional occluding geometry: it takes part in the grid box and the distances, never in the
  // seeding, so it grows no band of its own.
  IMeshvaneMesh* OcclusionMesh = nullptr;
};

// Progress of the distance field and the steps that read it, 0 to 1. An empty function reports
// nothing.
using DistanceFieldProgress = std::function<void(SparseDistanceField* field, float progress)>;

// Grid point counts and grid box of one set-up attempt.
struct VoxelGridLayout {
  uint32_t Resolution[3] = {0, 0, 0};
  MeshvaneVector3<float> Minimum = MeshvaneVector3<float>(FLT_MAX, FLT_MAX, FLT_MAX);
  MeshvaneVector3<float> Maximum = MeshvaneVector3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX);

  MeshvaneVector3<float> Extent() const { return Maximum - Minimum; }
  MeshvaneVector3<float> VoxelSize() const;
  // Finite and above zero on every axis: a grid that can be indexed.
  bool HasUsableVoxels() const;
};

// What the last Compute did, for tests and benchmarks.
struct DistanceFieldStatistics {
  uint32_t WorkerCount = 0;           // propagation workers (slabs along X)
  uint64_t SeedCount = 0;             // cells the triangles overlap
  std::vector<uint64_t> WaveSizes;    // points handed out at the start of each wave
  uint64_t WorkerEntryCount = 0;      // entries the workers stored
  uint64_t ClipCandidateCount = 0;    // points handed to the clip pass
  uint64_t ClipPassStoreCount = 0;    // entries the clip pass wrote
  double SetupSeconds = 0.0;
  double SeedSeconds = 0.0;
  double TreeSeconds = 0.0;           // the wait for the tree after the seeding (built beside it)
  double PropagationSeconds = 0.0;    // the waves and the merge of the workers' maps
  double WaveSeconds = 0.0;           // the waves alone
  double ClipSeconds = 0.0;
};

class SparseDistanceField {
 public:
  // host: the main object; the surface construction asks it for the host's debug hook.
  explicit SparseDistanceField(IMeshvane* host);
  virtual ~SparseDistanceField();
  SparseDistanceField(const SparseDistanceField&) = delete;
  SparseDistanceField& operator=(const SparseDistanceField&) = delete;

  // Planes are in the field's coordinates and must be added before Compute.
  void AddClipPlane(const ClipPlane& plane);

  // Sets the resolutions, the mesh box, the grid box, the extent and the voxel size for the mesh
  // (whose indices must be valid). When the first attempt gives no usable grid it logs "Failed to
  // setup valid grid for resolution %ix%ix%i with specified settings." and retries once with
  // changed settings (cubic -> fit; fit -> each resolution + 1); when that fails too it returns
  // false and the field is as it was.
  bool SetupGrid(const IMeshvaneMesh* mesh, const DistanceFieldSettings& settings);

  // Validates the mesh (and the occlusion mesh), sets up the grid, seeds the band from the mesh's
  // triangles and grows it. False after a logged failure ("Mesh is invalid", "Occlusion mesh is
  // invalid", or the set-up's message), with the field left as it was.
  bool Compute(const IMeshvaneMesh* mesh, const DistanceFieldSettings& settings, const DistanceFieldProgress& progress);

  // The stored distance, FLT_MAX when the key is absent.
  float GetDistance(VoxelKey key) const {
    const float* value = _voxelDistances.Find(key);
    return value ? *value : FLT_MAX;
  }
  // max(0.025, 0.55 x the largest voxel edge): the set-up's margin, the extraction's iso value.
  float GetSurfaceOffset() const;
  // Half the length of a voxel's diagonal.
  float GetHalfVoxelDiagonal() const;
  // 2h + surface offset: the band grows from every point nearer to the mesh than this.
  float GetBandLimit() const;
  MeshvaneVector3<float> GetGridPointPosition(uint32_t x, uint32_t y, uint32_t z) const {
    return MeshvaneVector3<float>(_gridMinimum.x + static_cast<float>(x) * _voxelSize.x,
                                  _gridMinimum.y + static_cast<float>(y) * _voxelSize.y,
                                  _gridMinimum.z + static_cast<float>(z) * _voxelSize.z);
  }

  // The propagation's serial clip pass on the current map, from the given candidates. Compute runs
  // it after the waves; exposed so its rules can be checked on a map set up by hand.
  void ExtendAlongClipPlanes(std::vector<VoxelKey> candidates);

  // Workers of seeding (twice as many tasks) and propagation; 0, the default, takes the hardware
  // thread count. The field does not depend on it.
  void SetWorkerCount(uint32_t workerCount) { _workerCount = workerCount; }
  // The count set, else the hardware thread count (4 when it reports none). The surface
  // construction runs its steps on as many.
  uint32_t ResolveWorkerCount() const;
  const DistanceFieldStatistics& GetStatistics() const { return _statistics; }

  // Steps of the set-up, separately: the resolutions and the grid box around the mesh box (false
  // when the box or the voxels are not usable), and the margin loop, which grows the box at
  // unchanged resolutions until every axis has five free grid points beyond mesh + margin (false
  // when the voxels stop being usable or a step no longer changes the box).
  static bool LayoutGrid(const MeshvaneBoundingBox<float>& meshBox, const DistanceFieldSettings& settings,
                         VoxelGridLayout& layout);
  static bool GrowGridToMargin(const MeshvaneBoundingBox<float>& meshBox, bool cubicVoxels, VoxelGridLayout& layout);

  // The field's data. Marching cubes reads it directly; the surface construction may release the
  // map after extraction. Absent keys were never computed; FLT_MAX marks a point a clip plane cuts
  // away or one without a triangle within the search radius. Every stored value is at least 0.
  VoxelDistanceMap _voxelDistances;
  std::vector<ClipPlane> _clipPlanes;
  IMeshvane* _host;
  uint32_t _resolution[3] = {0, 0, 0};
  MeshvaneVector3<float> _gridMinimum = MeshvaneVector3<float>(FLT_MAX, FLT_MAX, FLT_MAX);
  MeshvaneVector3<float> _gridMaximum = MeshvaneVector3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  MeshvaneVector3<float> _gridExtent = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);
  MeshvaneVector3<float> _meshMinimum = MeshvaneVector3<float>(FLT_MAX, FLT_MAX, FLT_MAX);
  MeshvaneVector3<float> _meshMaximum = MeshvaneVector3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  MeshvaneVector3<float> _voxelSize = MeshvaneVector3<float>(0.0f, 0.0f, 0.0f);

 private:
  struct PropagationContext;

  void Propagate(VoxelKeySet& seeds, const MeshSpatialQuery* tree, const DistanceFieldProgress& progress);
  void ComputeVoxel(PropagationContext& context, uint32_t threadIndex);
  void MergeThreadResult(PropagationContext& context, uint32_t threadIndex);
  void MergeWorkerMaps(PropagationContext& context);
  void ClipPass(PropagationContext& context, std::vector<VoxelKey>& candidates);

  uint32_t _workerCount = 0;
  DistanceFieldStatistics _statistics;

  friend bool SeedVoxelsFromTriangles(SparseDistanceField* field, const IMeshvaneMesh* mesh, VoxelKeySet& seeds,
                                      const DistanceFieldProgress& progress);
};

// The half size of the box each cell is tested with when seeding: half a cell, widened by 2^-10 of
// a cell and by 16 float steps of the grid's largest coordinate. The cell boxes and the triangle
// are moved and compared in single precision, so without the margin a triangle lying exactly on a
// cell face could round off both neighbours or off one of them; with it, it seeds both at every
// resolution. Cells it adds lie within the margin of a triangle, so the band only grows by them.
MeshvaneVector3<float> GetSeedingHalfExtents(const SparseDistanceField& field);

// Clears the seed set and fills it with the keys of all cells (named by their minimum grid point)
// that a triangle of the mesh overlaps (by GetSeedingHalfExtents), on twice as many tasks as the
// field has workers. Progress:
// finished tasks / task count as each task ends, then 1.0. False, with the set empty and nothing
// reported, when a wedge index is out of range. A triangle with a non-finite corner seeds nothing.
bool SeedVoxelsFromTriangles(SparseDistanceField* field, const IMeshvaneMesh* mesh, VoxelKeySet& seeds,
                             const DistanceFieldProgress& progress);

}  // namespace Meshvane
