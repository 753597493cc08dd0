/*
 * Carries one unwrap from the caller's settings to finished texture coordinates. Execute checks
 * the meshes, builds the working settings, and then either calls a strategy through the function
 * table or hands the call to ExecuteReoriented, which turns a copy of the mesh and calls Execute
 * again on a second operation. After a successful strategy come the optional refinement with
 * repack and then the UV scale, both working in place on the output set named by
 * TexCoordIndexOutput. The statistics and the progress callback live in the operation object, so
 * the nested operation's values are passed back by hand.
 */
#include "uv/UnwrapOperation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/MessageLog.h"
#include "mesh/MeshvaneMesh.h"
#include "uv/UVComponentRefinement.h"
#include "uv/UVPackOperation.h"

namespace Meshvane {
namespace {

// Lower bound for each side separately: 4 by 1024 becomes 8 by 1024, and a size of 0 is raised
// too.
constexpr uint32_t kMinimumTextureSize = 8;
// AutoSelect takes ShellGrowing from this face count on.
constexpr uint32_t kShellGrowingFaceCount = 150000;

// The entry points by UnwrapStrategyType value.
constexpr UnwrapStrategyFunction kStrategies[] = {
    UnwrapWithCharts,      // ChartPartition
    UnwrapByShellGrowing,  // ShellGrowing
    UnwrapHardSurface,     // HardSurfaceAxial
};

}  // namespace

// The null test has to come first because the cast input is dereferenced right after it. The
// output is tested for null only, so its old contents do not matter. The first failure ends the
// check.
bool CheckUnwrapMeshes(const IMeshvaneMesh* input, const IMeshvaneMesh* output) {
  if (input == nullptr || output == nullptr) {
    LogError("Input/output mesh pointer is null.");
    return false;
  }
  const MeshvaneMesh& mesh = *MeshvaneMesh::Cast(input);
  if (!mesh.IsValidWithFlags(IsValidFlags::CheckIndices)) {
    LogError("Invalid input mesh indices.");
    return false;
  }
  for (const MeshvaneVector3<float>& position : mesh.VertexPositions) {
    if (!position.IsFinite()) {
      LogError("Invalid input mesh: non-finite vertex position.");
      return false;
    }
  }
  return true;
}

// Works on its own copy, so the caller's struct stays as it was. Running it on its own result
// changes nothing and logs nothing, which ExecuteReoriented relies on when it passes working
// settings to a nested Execute.
UnwrapSettings MakeWorkingUnwrapSettings(const IMeshvaneMesh& input, const UnwrapSettings& settings) {
  UnwrapSettings working = settings;
  if (working.TextureWidth < kMinimumTextureSize) {
    LogWarning("Texture width=%i below minimum size=%i. Enforcing minimum size.", static_cast<int>(working.TextureWidth),
               static_cast<int>(kMinimumTextureSize));
    working.TextureWidth = kMinimumTextureSize;
  }
  if (working.TextureHeight < kMinimumTextureSize) {
    LogWarning("Texture height=%i below minimum size=%i. Enforcing minimum size.",
               static_cast<int>(working.TextureHeight), static_cast<int>(kMinimumTextureSize));
    working.TextureHeight = kMinimumTextureSize;
  }
  if (working.UnwrapStrategy == static_cast<uint32_t>(UnwrapStrategyType::AutoSelect)) {
    // The call is made for the count alone, three wedges to a face: 450,000 wedges are 150,000
    // faces and select ShellGrowing, 449,997 are 149,999 and select ChartPartition.
    uint64_t wedgeCount = 0;
    input.GetWedgeIndices(&wedgeCount);
    const uint32_t faceCount = static_cast<uint32_t>(wedgeCount / 3);
    working.UnwrapStrategy = static_cast<uint32_t>(faceCount >= kShellGrowingFaceCount
                                                       ? UnwrapStrategyType::ShellGrowing
                                                       : UnwrapStrategyType::ChartPartition);
  }
  return working;
}

// A null function pointer makes an empty function: no reports.
void UnwrapOperation::SetProgressCallback(UnwrapProgressCallback callback) { _progressCallback = callback; }

// The cheap checks of meshes, set index and scale all come before any work, so a refused call
// leaves the output untouched.
UnwrapResult UnwrapOperation::Execute(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                      const UnwrapSettings& settings) {
  UnwrapResult result;
  // Cleared before the first check, so that a refused call shows zeros and not the figures of the
  // previous run.
  _statistics = UnwrapStatistics();
  if (!CheckUnwrapMeshes(input, output)) return result;
  // The index later selects an entry of WedgeTexCoords without another test, here and in
  // RefineAndRepack.
  if (settings.TexCoordIndexOutput >= MESHVANE_MAX_MESH_TEXCOORDS) {
    LogError("Invalid output texture coordinate set index.");
    return result;
  }
  // A NaN or infinite scale would write NaN or infinite coordinates and still report success.
  if (!std::isfinite(settings.UVScale)) {
    LogError("Invalid UVScale=%g, it must be finite.", static_cast<double>(settings.UVScale));
    return result;
  }
  const UnwrapSettings working = MakeWorkingUnwrapSettings(*input, settings);
  // The strategies need winding order 1. The copy made for other orders is set to 1, so the nested
  // Execute passes this line and the recursion is one level deep.
  if (input->GetFrontFaceWindingOrder() != 1) return ExecuteReoriented(input, output, working);

  // AutoSelect is already resolved here, so the value is used directly as a table index. The table
  // has three entries, which makes 0 to 2 the accepted values.
  if (working.UnwrapStrategy >= std::size(kStrategies)) {
    LogError("Invalid unwrap strategy.");
    return result;
  }
  result = kStrategies[working.UnwrapStrategy](*this, input, output, working);
  if (!result.Success) return result;

  // Refinement and repack run before the scaling and with a scale of 1, so UVScale multiplies
  // whichever set survived them. A scale of 2 takes (0.25, 0.5) to (0.5, 1).
  if (working.RefineUVComponents) RefineAndRepack(output, working);
  if (working.UVScale != 1.0f) {
    MeshvaneMesh& mesh = *MeshvaneMesh::Cast(output);
    for (MeshvaneVector2<float>& texCoord : mesh.WedgeTexCoords[working.TexCoordIndexOutput]) {
      texCoord.x *= working.UVScale;
      texCoord.y *= working.UVScale;
    }
  }
  return result;
}

// The refinement with the values the unwrap passes, then the repack of the refined set. The result
// of either does not change the unwrap's: when the refinement succeeds but the repack fails, the
// output would hold refined coordinates that were never packed (shells at any scale and place,
// overlapping), so the strategy's set is put back.
void UnwrapOperation::RefineAndRepack(IMeshvaneMesh* output, const UnwrapSettings& working) {
  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(output);
  // A full copy and not a reference, because the refinement and the pack both write to this same
  // set.
  const std::vector<MeshvaneVector2<float>> strategySet = mesh.WedgeTexCoords[working.TexCoordIndexOutput];

  UVComponentRefinementStage stage(_host);
  UVComponentRefinementSettings refinement;
  refinement.UnwrapStrategy = static_cast<uint32_t>(UnwrapStrategyType::AutoSelect);
  refinement.TextureWidth = working.TextureWidth;
  refinement.TextureHeight = working.TextureHeight;
  refinement.GutterSize = working.GutterSize;
  refinement.ShadingImportance = 3;
  refinement.TexCoordIndexOutput = working.TexCoordIndexOutput;
  refinement.StitchShells = true;
  refinement.SplitAtNormalSeams = working.SplitAtNormalSeams;
  refinement.UVScale = 1.0f;
  refinement.RefineUVComponents = false;
  refinement.CustomHardSurfaceAxialNormals = nullptr;
  refinement.CustomHardSurfaceAxialNormalCount = 0;
  refinement.UseExistingTexCoords = true;
  refinement.MergeShells = true;
  refinement.AttachSmallShells = true;
  refinement.StitchSeamChains = false;
  refinement.MergeShellsAfterStitching = false;
  refinement.ReflattenMergedShells = true;
  refinement.StableStitchOrder = true;
  refinement.NormalizeShellScale = false;
  refinement.StitchDirectionThreshold = -0.05f;
  refinement.MaxAttachedShellFaces = 20;
  refinement.MergeShellFaceLimit = 10;
  refinement.LimitMergedShellSize = true;
  refinement.RespectNormalSeams = working.SplitAtNormalSeams;
  refinement.RelaxEachStitch = false;
  refinement.AttachPassCount = 3;
  refinement.TexCoordWeldTolerance = 1e-5f;
  refinement.ShellOffsetStep = 1e-4f;
  // On failure the set is restored before the return, since the stage was given the output as its
  // target, and the repack is skipped.
  if (!stage.ExecuteUVComponentRefinement(output, output, refinement).Success) {
    mesh.WedgeTexCoords[working.TexCoordIndexOutput] = strategySet;
    return;
  }

  UVPackOperation pack(_host);
  pack.SetCheckPackedSetOnly(true);
  UVPackSettings packSettings;
  packSettings.TextureWidth = working.TextureWidth;
  packSettings.TextureHeight = working.TextureHeight;
  // A gutter of 0 is packed as 1; larger values pass unchanged.
  packSettings.GutterSize = std::max(1u, working.GutterSize);
  packSettings.TexCoordIndexInput = working.TexCoordIndexOutput;
  packSettings.TexCoordIndexOutput = working.TexCoordIndexOutput;
  packSettings.ShellRotationMode = 1;
  packSettings.StackDuplicateShells = false;
  packSettings.SplitAtNormalSeams = false;
  bool packed = pack.Execute(output, output, packSettings).Success;
  // Applied after the pack has run, so a test exercises the restore on coordinates that were
  // really overwritten.
  if (_failRepackForTesting) packed = false;
  if (!packed) {
    mesh.WedgeTexCoords[working.TexCoordIndexOutput] = strategySet;
    LogWarning("Repacking the refined UV components failed; the unwrap keeps its strategy's texture coordinates.");
  }
}

// The strategies expect counter-clockwise front faces: the work is done on a copy whose face and
// corner order is reversed, and the copy is turned back before the output receives it. On failure
// the output is not touched.
UnwrapResult UnwrapOperation::ExecuteReoriented(const IMeshvaneMesh* input, IMeshvaneMesh* output,
                                                const UnwrapSettings& working) {
  // A separate operation, so that its reports can be rerouted without replacing this object's
  // callback.
  UnwrapOperation local(_host);
  local.SetRepackFailureForTesting(_failRepackForTesting);
  if (_progressCallback) {
    // The strategy reports the nested operation and the copy; the wrapper drops those and names
    // this operation and the caller's meshes. It is installed only when a callback exists, so
    // HasProgressCallback gives the same answer on both objects.
    local.SetProgressFunction([this, input, output](IUnwrapOperation*, const IMeshvaneMesh*, IMeshvaneMesh*,
                                                    float progress) { _progressCallback(this, input, output, progress); });
  }
  MeshvaneMesh copy(*MeshvaneMesh::Cast(input));
  const int32_t windingOrder = copy.GetFrontFaceWindingOrder();
  copy.SetFrontFaceWindingOrder(1);
  copy.FlipWindingOrder(false);
  // The copy serves as input and output, which the strategy contract allows. Refinement and UV
  // scale happen inside this call, so they must not be repeated here.
  const UnwrapResult result = local.Execute(&copy, &copy, working);
  // Taken over before the success test, so a failed run still shows how far it got.
  _statistics = local.GetLastStatistics();
  if (!result.Success) return result;
  copy.SetFrontFaceWindingOrder(windingOrder);
  copy.FlipWindingOrder(false);
  // First write to the output. Since the work was done on a copy, the input and the output may be
  // the same mesh.
  MeshvaneMesh::Cast(output)->CopyFrom(&copy);
  return result;
}

}  // namespace Meshvane
