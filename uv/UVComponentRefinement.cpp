/*
 * Refines one texture-coordinate set of a mesh, one connected component at a time. The stage
 * copies the input to the output, optionally runs an inner unwrap on it, splits the faces into
 * components and hands each to a task that works on a mesh of its own and writes the result back.
 * Inside a task, ComponentPipeline finds shells and border chains, merges and stitches shells,
 * rescales them, then offsets and welds their corners. Its steps share the shell identifiers, runs
 * and chain index, which have to be rebuilt once coordinates have moved. The shared mesh is
 * guarded by one mutex, and progress of the inner unwrap travels through a separate locked
 * registry.
 */
#include "uv/UVComponentRefinement.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "core/Parallel.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/BorderChainMatching.h"
#include "uv/BorderRuns.h"
#include "uv/FaceGroups.h"
#include "uv/SeamStitching.h"
#include "uv/TexCoordShells.h"

namespace Meshvane {

namespace {

// The tolerance of the shell, border and seam routines inside the pipeline.
constexpr float kRefinementTolerance = 1e-5f;

// ------------------------------------------------------------------------------------------------
// Progress registry
// ------------------------------------------------------------------------------------------------

// An unwrap operation's progress callback is a plain function without user data, so the stage
// finds its own target for an inner unwrap through the operation's address.
struct RefinementProgressRegistry {
  // Guards the map, and is also held while a target runs.
  std::mutex mutex;
  std::unordered_map<IUnwrapOperation*, std::function<void(float)>> targets;
};

// The function-local static is created on first use, and the language guarantees that concurrent
// first calls create it once.
RefinementProgressRegistry& GetRefinementProgressRegistry() {
  static RefinementProgressRegistry registry;
  return registry;
}

// ------------------------------------------------------------------------------------------------
// Pipeline
// ------------------------------------------------------------------------------------------------

class ComponentPipeline {
 public:
  // Binds references to the settings, the progress function and the coordinate vector of the set,
  // so these must outlive the pipeline and the set index must already be known to be in range.
  ComponentPipeline(const UVComponentRefinementStage& stage, MeshvaneMesh& mesh,
                    const UVComponentRefinementSettings& settings, const std::function<void(float)>& progress)
      : _host(stage.GetHost()),
        _mesh(mesh),
        _settings(settings),
        _set(settings.TexCoordIndexOutput),
        _progress(progress),
        _texCoords(mesh.WedgeTexCoords[settings.TexCoordIndexOutput]) {}

  void Run();

 private:
  void RebuildChains(bool sorted);
  // Steps 1 and 4: sew islands into holes and re-flatten the enlarged shells; the whole step is
  // undone when one re-flattening is refused.
  void MergeShells(bool reportProgress, const IndexSet* movedCorners);
  void AttachSmallShells();
  void StitchSeamChains();
  void NormalizeShellScale();
  void OffsetAndWeld();
  // Maps a step's own progress onto the whole pipeline: with 3 counted steps, value 0.5 in the
  // step at index 1 gives (1 + 0.5) / 3 = 0.5. Without counted steps nothing is reported, which
  // also avoids a division by zero.
  void ReportStep(float value) {
    if (_progress && _stepCount != 0) _progress((float(_stepIndex) + value) / float(_stepCount));
  }

  IMeshvane* _host;
  MeshvaneMesh& _mesh;
  const UVComponentRefinementSettings& _settings;
  const uint32_t _set;
  const std::function<void(float)>& _progress;
  // Refers to the mesh's own vector, so an assignment to it changes the mesh.
  std::vector<MeshvaneVector2<float>>& _texCoords;

  IndexMultimap _vertexCorners;
  // One entry per corner, with the three corners of a face sharing a shell; several steps read
  // just the first corner of each face.
  std::vector<uint32_t> _shellIds;
  uint32_t _shellCount = 0;
  std::vector<BorderRun> _runs;
  // Built from _runs, so it is stale as soon as the runs are rebuilt.
  ShellChainIndex _index;
  IndexSet _mergedShells;
  // Gathered while seam chains are stitched and handed to the merge that follows.
  IndexSet _movedCorners;
  uint32_t _stepIndex = 0, _stepCount = 0;
};

// Derives runs and index from the current coordinates and shell identifiers. The index is built
// last because sorting changes the positions of the runs.
void ComponentPipeline::RebuildChains(bool sorted) {
  BuildBorderRuns(_runs, _mesh, _set, _vertexCorners, _shellIds, kRefinementTolerance);
  if (sorted) {
    // Runs without chains first, then runs whose first chain is longer before shorter ones; equal
    // runs keep the order they were found in.
    std::stable_sort(_runs.begin(), _runs.end(), [](const BorderRun& a, const BorderRun& b) {
      // The test for missing chains comes first so that chains[0] is not read from an empty list.
      // Two runs without chains compare as equal, which keeps the ordering valid for the sort.
      // First chains of length 2, none and 5 end up as none, 5, 2.
      if (a.chains.empty() || b.chains.empty()) return a.chains.empty() && !b.chains.empty();
      return a.chains[0].size() > b.chains[0].size();
    });
  }
  _index.Build(_runs);
}

void ComponentPipeline::MergeShells(bool reportProgress, const IndexSet* movedCorners) {
  // Both copies are taken before the matching, because a refused re-flattening has to undo the
  // sewing too, not just the flattening.
  const std::vector<MeshvaneVector2<float>> savedTexCoords = _texCoords;
  const std::vector<uint32_t> savedShellIds = _shellIds;
  bool success = true;
  MatchBorderChains(_mesh, _mergedShells, _set, _shellIds, _runs, _index, _vertexCorners, kRefinementTolerance,
                    _settings.LimitMergedShellSize, _settings.MergeShellFaceLimit, _settings.RespectNormalSeams);
  if (reportProgress) ReportStep(0.5f);
  if (_settings.ReflattenMergedShells) {
    // The set is walked in ascending order, so the work does not depend on the set's layout. Each
    // shell is re-flattened as the group of its faces (what giving every face its shell as the face
    // group and re-flattening that group does).
    std::vector<uint32_t> merged(_mergedShells.begin(), _mergedShells.end());
    std::sort(merged.begin(), merged.end());
    std::vector<std::vector<uint32_t>> shellFaces(_shellCount);
    // Corner 6 belongs to face 2, so stepping by three visits each face once. Shell identifiers
    // must be below _shellCount here.
    for (size_t k = 0; k < _shellIds.size(); k += 3) shellFaces[_shellIds[k]].push_back(uint32_t(k / 3));
    for (size_t i = 0; i < merged.size(); ++i) {
      IndexSet pinned;
      AddShellChainCorners(_index, _runs, merged[i], pinned, movedCorners);
      // A refusal does not end the loop: the remaining shells are still processed, and the whole
      // step is rolled back afterwards.
      if (!ReflattenFaces(_host, _mesh, shellFaces[merged[i]], pinned, _set, kRefinementTolerance)) success = false;
      // Counts from i, not i + 1, so with four shells the last report here is 0.875 and the full
      // 1.0 follows after the loop.
      if (reportProgress) ReportStep(0.5f + 0.5f * float(i) / float(merged.size()));
    }
  }
  if (reportProgress) ReportStep(1.0f);
  if (!success) {
    _texCoords = savedTexCoords;
    _shellIds = savedShellIds;
  }
}

void ComponentPipeline::AttachSmallShells() {
  const std::function<void(float)> stepProgress = [this](float value) { ReportStep(value); };
  StitchShellSeams(_mesh, _shellIds, _index, _runs, _set, kRefinementTolerance, _vertexCorners,
                   _settings.StableStitchOrder, _settings.MaxAttachedShellFaces, _settings.RespectNormalSeams,
                   _settings.RelaxEachStitch, _settings.AttachPassCount, _host,
                   _progress ? stepProgress : std::function<void(float)>());
  // Drops the shells noted so far, so that the later merge does not re-flatten them merely because
  // an earlier step listed them.
  _mergedShells.Clear();
}

// Closes seams inside a shell like a zipper. Within a run it pairs chains that bound the same
// shell, have equally many edges and meet at exactly one end, then pulls facing corners to their
// midpoints edge by edge for as long as the two sides point in similar directions.
void ComponentPipeline::StitchSeamChains() {
  RebuildChains(true);
  const float threshold = _settings.StitchDirectionThreshold;
  // The unit direction of a corner pair in texture space (zero for a zero edge).
  const auto direction = [&](const CornerPair& pair) {
    // Subtracts in double. A zero edge yields the zero vector, whose dot product is 0, so it
    // passes the direction test only when the threshold is 0 or less.
    MeshvaneVector2<double> d(double(_texCoords[pair.b].x) - _texCoords[pair.a].x,
                              double(_texCoords[pair.b].y) - _texCoords[pair.a].y);
    const double length = std::sqrt(d.x * d.x + d.y * d.y);
    return length != 0.0 ? MeshvaneVector2<double>(d.x / length, d.y / length) : MeshvaneVector2<double>(0.0, 0.0);
  };
  const auto dot = [](const MeshvaneVector2<double>& a, const MeshvaneVector2<double>& b) {
    return a.x * b.x + a.y * b.y;
  };
  const auto moveBoth = [&](uint32_t r, uint32_t n) {
    // Computed before either corner moves, since the first move changes a coordinate it depends
    // on. Corners at u 0.2 and 0.4 both go to 0.3.
    const MeshvaneVector2<float> midpoint((_texCoords[r].x + _texCoords[n].x) * 0.5f,
                                          (_texCoords[r].y + _texCoords[n].y) * 0.5f);
    MoveCornerTexCoordTracked(_mesh, r, midpoint, _set, _shellIds, _vertexCorners, kRefinementTolerance,
                              _movedCorners);
    MoveCornerTexCoordTracked(_mesh, n, midpoint, _set, _shellIds, _vertexCorners, kRefinementTolerance,
                              _movedCorners);
  };
  std::vector<uint32_t> shells;
  std::vector<uint32_t> chains;
  for (BorderRun& run : _runs) {
    // The run's chains grouped by the shell they bound, shells in order of first appearance.
    shells.clear();
    // Collected before any chain of the run is retired, so the retirement marks set below do not
    // enter this list as a shell.
    for (const uint32_t shell : run.chainShells) {
      if (std::find(shells.begin(), shells.end(), shell) == shells.end()) shells.push_back(shell);
    }
    for (const uint32_t shell : shells) {
      chains.clear();
      for (uint32_t c = 0; c < run.chains.size(); ++c) {
        if (run.chainShells[c] == shell) chains.push_back(c);
      }
      for (size_t i = 0; i < chains.size(); ++i) {
        for (size_t j = i + 1; j < chains.size(); ++j) {
          BorderChain& n = run.chains[chains[i]];
          BorderChain& r = run.chains[chains[j]];
          // A joined pair is emptied below, so this test keeps each chain from being joined twice.
          // Equal sizes are needed because edges are matched by position.
          if (n.empty() || r.empty() || n.size() != r.size()) continue;
          const bool startsMeet = CornerTexCoordsMatch(n.front().a, r.front().a, _texCoords.data(), kRefinementTolerance);
          const bool endsMeet = CornerTexCoordsMatch(n.back().b, r.back().b, _texCoords.data(), kRefinementTolerance);
          // Both ends meeting means there is no open end to close, and neither meeting means there
          // is no common point to start from; exactly one is required.
          if (startsMeet == endsMeet) continue;
          // The dot product of unit vectors is the cosine of the angle between them, so a
          // threshold of 0.5 admits first edges up to 60 degrees apart.
          if (dot(direction(n.front()), direction(r.front())) < threshold) continue;
          // Moves the start of the first edges; the loop then needs to move just the far end of
          // each edge.
          moveBoth(r.front().a, n.front().a);
          for (size_t k = 0; k < n.size(); ++k) {
            // Measured on the current coordinates, so earlier moves count. A break leaves the rest
            // of the seam open, yet the pair is still retired and its shell still marked as
            // merged.
            if (dot(direction(n[k]), direction(r[k])) < threshold) break;
            moveBoth(r[k].b, n[k].b);
          }
          _mergedShells.Insert(shell);
          run.chainShells[chains[i]] = kRetiredChainShell;
          run.chainShells[chains[j]] = kRetiredChainShell;
          n.clear();
          r.clear();
        }
      }
    }
  }
  // Waits until all runs are done, because the loops above address chains by position within their
  // run.
  _index.EraseEmptyChains(_runs);
}

// Scales each shell so that its total UV area equals its surface area. Areas grow with the square
// of a scale, hence the root: surface 4 over UV area 1 gives a factor of 2.
void ComponentPipeline::NormalizeShellScale() {
  const uint32_t faceCount = _mesh.GetFaceCount();
  uint32_t shellEnd = 0;
  // The size comes from the identifiers actually present, so the tables below cover each of them.
  for (const uint32_t id : _shellIds) shellEnd = std::max(shellEnd, id + 1);
  std::vector<double> surfaceArea(shellEnd, 0.0), texCoordArea(shellEnd, 0.0);
  for (uint32_t f = 0; f < faceCount; ++f) {
    const uint32_t shell = _shellIds[3 * size_t(f)];
    MeshvaneVector3<float> normal;
    float area = 0.0f;
    _mesh.GetFaceNormal(f, normal, area, 0.0f);
    // Skips the face before either sum is touched, so a surface area that is not finite cannot
    // spoil its shell's ratio.
    if (!std::isfinite(area)) continue;
    surfaceArea[shell] += area;
    double uvArea = 0.0;
    TexCoordTriangleArea(_texCoords[3 * size_t(f)], _texCoords[3 * size_t(f) + 1], _texCoords[3 * size_t(f) + 2],
                         uvArea);
    if (std::isfinite(uvArea)) texCoordArea[shell] += uvArea;
  }
  std::vector<float> scale(shellEnd, 1.0f);
  for (uint32_t s = 0; s < shellEnd; ++s) {
    // A shell without UV area keeps the factor 1, which avoids dividing by zero.
    if (texCoordArea[s] > 0.0) scale[s] = float(std::sqrt(surfaceArea[s] / texCoordArea[s]));
  }
  for (uint32_t f = 0; f < faceCount; ++f) {
    const float s = scale[_shellIds[3 * size_t(f)]];
    for (uint32_t k = 3 * f; k < 3 * f + 3; ++k) _texCoords[k] = _texCoords[k].Scale(s);
  }
}

// Shifts each shell diagonally by its identifier times the step, then makes nearly equal corners
// of one vertex and one shell exactly equal. With a step of 0.5, shell 3 moves by 1.5 in both u
// and v.
void ComponentPipeline::OffsetAndWeld() {
  const uint32_t cornerCount = _mesh.GetWedgeCount();
  for (uint32_t k = 0; k < cornerCount; ++k) {
    const float offset = _settings.ShellOffsetStep * float(_shellIds[k]);
    _texCoords[k] = MeshvaneVector2<float>(_texCoords[k].x + offset, _texCoords[k].y + offset);
  }
  // Only corners of one vertex are compared, so the pairs of each shell are taken per vertex, in
  // the same order as over the whole shell.
  const float tolerance = _settings.TexCoordWeldTolerance;
  std::vector<uint32_t> corners;
  const uint32_t vertexCount = _mesh.GetVertexCount();
  for (uint32_t v = 0; v < vertexCount; ++v) {
    corners.clear();
    for (const uint32_t corner : _vertexCorners.Values(v)) {
      if (_shellIds[corner] < _shellCount) corners.push_back(corner);
    }
    if (corners.size() < 2) continue;
    // In ascending order the lowest corner of a matching pair supplies the value, whatever order
    // the map lists them in.
    std::sort(corners.begin(), corners.end());
    for (size_t i = 0; i < corners.size(); ++i) {
      for (size_t j = i + 1; j < corners.size(); ++j) {
        const uint32_t a = corners[i], b = corners[j];
        if (_shellIds[a] == _shellIds[b] && TexCoordsMatch(_texCoords[a], _texCoords[b], tolerance)) {
          // Later comparisons see the new value. With tolerance 0.1 and u values 0, 0.08 and 0.16,
          // the second becomes 0 and the third stays, since it is then 0.16 away from both.
          _texCoords[b] = _texCoords[a];
        }
      }
    }
  }
}

// Runs the enabled steps in a fixed order: the vertex map and the shells come first because the
// border chains are built from both, and the offset and weld come last, on final shell shapes.
void ComponentPipeline::Run() {
  const std::vector<uint32_t> savedFaceGroups = _mesh.FaceSubMeshIndices;
  _mesh.GetVertexWedgeMap(_vertexCorners);
  FindTexCoordShells(_mesh, _shellIds, _shellCount, _set, kRefinementTolerance);
  RebuildChains(false);
  // Counts the steps that advance _stepIndex; seam stitching, scaling and welding have no share in
  // the progress.
  _stepCount = uint32_t(_settings.MergeShells) + uint32_t(_settings.AttachSmallShells) +
               uint32_t(_settings.MergeShellsAfterStitching);

  if (_settings.MergeShells) {
    MergeShells(true, nullptr);
    // The merge may have changed coordinates and shell identifiers, so the steps that follow need
    // new runs and a new index.
    RebuildChains(true);
    ++_stepIndex;
  }
  if (_settings.AttachSmallShells) {
    AttachSmallShells();
    ++_stepIndex;
  }
  if (_settings.StitchSeamChains) StitchSeamChains();
  if (_settings.MergeShellsAfterStitching) {
    // Passes on the corners moved by the seam stitching; the set is empty when that step is off.
    MergeShells(false, &_movedCorners);
    ++_stepIndex;
  }
  if (_settings.NormalizeShellScale) NormalizeShellScale();
  OffsetAndWeld();
  _mesh.FaceSubMeshIndices = savedFaceGroups;
  // Sent even when no step was counted, so a listener still sees the end.
  if (_progress) _progress(1.0f);
}

}  // namespace

// Sides 3, 4 and 5 sort to 5, 4, 3 and give 0.25 * sqrt(12 * 2 * 4 * 6) = 0.25 * 24 = 6.
bool TriangleAreaFromSides(double a, double b, double c, double& area) {
  // Sorted so that a >= b >= c; the grouping of the factors keeps them accurate for needle-shaped
  // triangles.
  if (a < b) std::swap(a, b);
  if (a < c) std::swap(a, c);
  if (b < c) std::swap(b, c);
  // Catches sides that form no triangle or a flat one: 3, 2, 1 gives 1 - (3 - 2) = 0. The negated
  // comparison sends NaN here as well, so the root is not taken of it.
  if (!(c - (a - b) > 0.0)) {
    area = 0.0;
    return false;
  }
  area = 0.25 * std::sqrt((a + (b + c)) * (c - (a - b)) * (c + (a - b)) * (a + (b - c)));
  return true;
}

// The area has no sign, so mirrored triangles add to a shell's total just like the others. A
// degenerate triangle yields area 0 and still returns true.
bool TexCoordTriangleArea(const MeshvaneVector2<float>& p0, const MeshvaneVector2<float>& p1,
                          const MeshvaneVector2<float>& p2, double& area) {
  const auto side = [](const MeshvaneVector2<float>& p, const MeshvaneVector2<float>& q) {
    const double du = double(q.x) - p.x, dv = double(q.y) - p.y;
    return std::sqrt(du * du + dv * dv);
  };
  TriangleAreaFromSides(side(p0, p1), side(p1, p2), side(p2, p0), area);
  return true;
}

UnwrapResult RefineUVComponent(const UVComponentRefinementStage& stage, MeshvaneMesh& component,
                               const UVComponentRefinementSettings& settings,
                               const std::function<void(float)>& progress) {
  UnwrapResult result;
  const uint32_t set = settings.TexCoordIndexOutput;
  // The index test must come first, since it keeps the array access after it in range. An unusable
  // set is refused with the component untouched.
  if (set >= MESHVANE_MAX_MESH_TEXCOORDS || component.WedgeTexCoords[set].size() != component.GetWedgeCount()) {
    return result;
  }
  result.Success = true;
  if (component.IsEmpty()) return result;
  ComponentPipeline(stage, component, settings, progress).Run();
  return result;
}

// Calls the target with the registry locked, so unregistering waits until a running call has
// finished. A target must therefore not register or unregister itself, because the mutex is not
// recursive. An operation without a target is ignored.
void ForwardRefinementProgress(IUnwrapOperation* operation, const IMeshvaneMesh*, IMeshvaneMesh*, float progress) {
  RefinementProgressRegistry& registry = GetRefinementProgressRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto it = registry.targets.find(operation);
  if (it != registry.targets.end() && it->second) it->second(progress);
}

void RegisterRefinementProgress(IUnwrapOperation* operation, std::function<void(float)> target) {
  RefinementProgressRegistry& registry = GetRefinementProgressRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Replaces a target already stored under the same address.
  registry.targets[operation] = std::move(target);
}

void UnregisterRefinementProgress(IUnwrapOperation* operation) {
  RefinementProgressRegistry& registry = GetRefinementProgressRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.targets.erase(operation);
}

// Returns without success for null meshes, an invalid mesh, a missing host or operation when an
// inner unwrap is needed, or existing coordinates that do not fill the set. Once the tasks have
// run it reports success, even if single components were left unrefined.
UnwrapResult UVComponentRefinementStage::ExecuteUVComponentRefinement(const IMeshvaneMesh* input,
                                                                      IMeshvaneMesh* output,
                                                                      const UVComponentRefinementSettings& settings) {
  UnwrapResult result;
  GetRefinementProgressRegistry();
  _settings = settings;
  const auto report = [&](float value) {
    if (_progress) _progress(this, input, output, value);
  };
  // The components phase covers 0 to 0.9 after existing coordinates, 0.8 to 0.9 after an inner
  // unwrap (which covers 0 to 0.8).
  const bool innerUnwrap = !_settings.UseExistingTexCoords;
  // Mapped in double, so that the end of the range is exactly 0.9f (0.8f + 0.1f is above it).
  const double componentsScale = innerUnwrap ? 0.1 : 0.9;
  // After an inner unwrap, half of the component work maps to 0.8 + 0.1 * 0.5 = 0.85; with
  // existing coordinates it maps to 0.45.
  const double componentsOffset = innerUnwrap ? 0.8 : 0.0;
  if (input == nullptr || output == nullptr) return result;

  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(output);
  mesh.CopyFrom(input);
  const uint32_t set = _settings.TexCoordIndexOutput;
  if (!mesh.IsValidWithFlags(IsValidFlags::CheckIndices | IsValidFlags::Silent)) return result;
  if (innerUnwrap) {
    if (_host == nullptr) return result;
    IUnwrapOperation* operation = _host->AllocUnwrapOperation();
    if (operation == nullptr) return result;
    // The target refers to local variables of this call, so it has to leave the registry before
    // the call returns.
    RegisterRefinementProgress(operation, [&](float value) { report(float(0.8 * double(value))); });
    operation->SetProgressCallback(ForwardRefinementProgress);
    // A separate copy, so the overrides below do not reach the settings used by the component
    // tasks.
    UnwrapSettings inner = _settings;
    inner.ShadingImportance = static_cast<uint32_t>(MeshFeatureImportance::Highest);
    inner.StitchShells = true;
    // The refinement goes on whatever the inner unwrap reports.
    operation->Execute(output, output, inner);
    // Taken out of the registry before the operation is released: a new operation at the same
    // address, registered by another stage meanwhile, must not lose its entry.
    UnregisterRefinementProgress(operation);
    _host->DeallocUnwrapOperation(operation);
  }
  // After an inner unwrap a set it could not write leaves every component as it is (the pipeline
  // refuses it), and the stage still succeeds.
  const bool setUsable = set < MESHVANE_MAX_MESH_TEXCOORDS && mesh.WedgeTexCoords[set].size() == mesh.GetWedgeCount();
  if (!innerUnwrap && !setUsable) return result;

  // The component search writes its identifiers into the face groups, so the caller's groups are
  // kept here and restored at the end.
  const std::vector<uint32_t> savedFaceGroups = mesh.FaceSubMeshIndices;
  std::vector<uint32_t> componentFaceCounts;
  mesh.GetFaceComponents(mesh.FaceSubMeshIndices, componentFaceCounts);
  const size_t componentCount = componentFaceCounts.size();
  // The faces of every component, so that a task touches only its own faces of the shared mesh.
  std::vector<std::vector<uint32_t>> componentFaces(componentCount);
  for (size_t i = 0; i < componentCount; ++i) componentFaces[i].reserve(componentFaceCounts[i]);
  for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) componentFaces[mesh.FaceSubMeshIndices[f]].push_back(f);
  const double totalFaces = double(mesh.GetFaceCount());
  std::unique_ptr<std::atomic<float>[]> slots(new std::atomic<float>[componentCount]);
  // Each slot is set explicitly because a default-initialised atomic array need not hold zeros. A
  // slot is later written by its own component's task and read by all that report.
  for (size_t i = 0; i < componentCount; ++i) slots[i].store(0.0f);
  std::mutex meshMutex;

  // Holds the lock for extraction and write-back but not for the refinement between them, so
  // components can be refined at the same time on their own meshes.
  const auto refineComponent = [&](size_t i) {
    HostMeshPointer componentMesh = AllocHostMesh(_host);
    if (componentMesh == nullptr) return;
    std::vector<int32_t> vertexMap;
    {
      std::lock_guard<std::mutex> lock(meshMutex);
      ExtractFaces(mesh, componentFaces[i], *componentMesh, vertexMap);
    }
    if (componentMesh->IsEmpty()) return;
    std::function<void(float)> componentProgress;
    if (_progress) {
      // Weights a component by its faces: 300 of 1000 faces give a share of 0.3, so being half
      // done adds 0.15 to the sum.
      const float share = totalFaces > 0.0 ? float(componentFaceCounts[i] / totalFaces) : 0.0f;
      componentProgress = [&, i, share](float value) {
        slots[i].store(share * value);
        float sum = 0.0f;
        for (size_t k = 0; k < componentCount; ++k) sum += slots[k].load();
        // The cap absorbs rounding in the shares, which could otherwise push the sum slightly
        // above 1.
        report(float(componentsOffset + componentsScale * double(std::min(sum, 1.0f))));
      };
    }
    // A component that runs out of memory keeps its coordinates: nothing of it is written back.
    try {
      RefineUVComponent(*this, *componentMesh, _settings, componentProgress);
    } catch (const std::bad_alloc&) {
      return;
    } catch (const std::length_error&) {
      return;
    }
    std::lock_guard<std::mutex> lock(meshMutex);
    WriteBackFaces(mesh, componentFaces[i], *componentMesh, vertexMap);
  };
  // Either loop has to finish all tasks before it returns, because they refer to local variables
  // here and the face groups are restored right afterwards.
  IMeshvaneThreading* threading = _host != nullptr ? _host->GetThreadingInterface() : nullptr;
  if (threading != nullptr) {
    threading->ParallelFor(0, componentCount, 1, refineComponent);
  } else {
    ParallelFor(0, componentCount, 1, refineComponent);
  }
  mesh.FaceSubMeshIndices = savedFaceGroups;
  result.Success = true;
  return result;
}

}  // namespace Meshvane
