// The UV component refinement stage: after an unwrap, the texture coordinates of every connected
// face component are refined on their own, in parallel. Per component the pipeline finds the UV
// shells, sews small islands into the holes around them (re-flattening the enlarged shells by
// least squares with their remaining border held fixed), moves small shells onto the seams of
// their bigger neighbours, optionally zips seams inside one shell, optionally evens out the shells'
// scale, and finally moves shell s by s times a small step and welds coordinates of one vertex that
// differ only by rounding.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Meshvane.h"

namespace Meshvane {

class MeshvaneMesh;

// The unwrap settings of an inner unwrap (used only without UseExistingTexCoords) followed by the
// refinement's own fields. The defaults are the record's own; the unwrap operation fills every
// field itself.
struct UVComponentRefinementSettings : UnwrapSettings {
  // 1: refine the coordinates already in set TexCoordIndexOutput; 0: run an inner unwrap first.
  bool UseExistingTexCoords = true;
  // Sew islands into holes along border chains (step 1).
  bool MergeShells = true;
  // Move small shells onto the seams of bigger ones (step 2).
  bool AttachSmallShells = true;
  // Zip pairs of border chains of one shell (step 3).
  bool StitchSeamChains = false;
  // Step 1 once more after the zipping (step 4).
  bool MergeShellsAfterStitching = false;
  // Re-flatten the shells steps 1 and 4 enlarged.
  bool ReflattenMergedShells = true;
  // Step 2: candidates of equal squareness keep their order (the squarest is always tried first).
  bool StableStitchOrder = true;
  // Scale every shell so that its texture area matches its 3D area (step 5).
  bool NormalizeShellScale = true;
  // Step 3: the smallest cosine between the edges of two chains that are zipped.
  float StitchDirectionThreshold = -0.05f;
  // Step 2: the largest face count of a shell that is moved.
  uint32_t MaxAttachedShellFaces = 20;
  // Steps 1 and 4: with LimitMergedShellSize, an outer border is sewn only when its shell has at
  // most this many faces.
  uint32_t MergeShellFaceLimit = 10;
  bool LimitMergedShellSize = true;
  // Steps 1, 2 and 4: chains whose corner normals differ are not joined.
  bool RespectNormalSeams = true;
  // Step 2: re-flatten after every stitch instead of once per shell.
  bool RelaxEachStitch = false;
  // Step 2: passes over the shells.
  uint32_t AttachPassCount = 3;
  // Final weld: corners of one vertex and shell whose coordinates differ by at most this are made
  // equal.
  float TexCoordWeldTolerance = 1e-5f;
  // Final offset: shell s moves by s times this in u and v.
  float ShellOffsetStep = 1e-4f;
};

class UVComponentRefinementStage {
 public:
  using ProgressFunction =
      std::function<void(UVComponentRefinementStage*, const IMeshvaneMesh*, IMeshvaneMesh*, float)>;

  explicit UVComponentRefinementStage(IMeshvane* host) : _host(host) {}

  // The output becomes a copy of the input (the unwrap passes one mesh as both) whose set
  // TexCoordIndexOutput is refined per connected component; FaceSubMeshIndices ends as it was.
  // Success is false only when there is nothing to refine: null meshes, invalid indices, a set
  // that does not hold one coordinate per corner, or an inner unwrap that cannot be allocated.
  // A component whose refinement fails keeps the coordinates it had.
  UnwrapResult ExecuteUVComponentRefinement(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                            const UVComponentRefinementSettings& settings);

  // Optional progress target (0 to 0.9); empty for none.
  void SetProgressFunction(ProgressFunction progress) { _progress = std::move(progress); }

  IMeshvane* GetHost() const { return _host; }
  const UVComponentRefinementSettings& GetSettings() const { return _settings; }

 private:
  IMeshvane* _host;
  UVComponentRefinementSettings _settings;
  ProgressFunction _progress;
};

// Refines one component mesh (see the file comment); progress (may be empty) receives 0 to 1.
// Success is false, with the mesh unchanged, for a set index of 8 or more or a set that does not
// hold one coordinate per corner; an empty mesh succeeds unchanged.
UnwrapResult RefineUVComponent(const UVComponentRefinementStage& stage, MeshvaneMesh& component,
                               const UVComponentRefinementSettings& settings,
                               const std::function<void(float)>& progress);

// The area of a triangle from its side lengths (Heron's formula in Kahan's stable form): false and
// 0 when the sides cannot form a triangle with positive area.
bool TriangleAreaFromSides(double a, double b, double c, double& area);
// The area of a texture-space triangle from its side lengths; always true.
bool TexCoordTriangleArea(const MeshvaneVector2<float>& p0, const MeshvaneVector2<float>& p1,
                          const MeshvaneVector2<float>& p2, double& area);

// The progress of an inner unwrap: forwarded to the target the stage registered for the
// operation; an operation that is not registered is ignored.
void ForwardRefinementProgress(IUnwrapOperation* operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                               float progress);
// The registry behind it (one per process, guarded by one mutex), for stages and tests.
void RegisterRefinementProgress(IUnwrapOperation* operation, std::function<void(float)> target);
void UnregisterRefinementProgress(IUnwrapOperation* operation);

}  // namespace Meshvane
