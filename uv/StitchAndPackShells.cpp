/*
 * Turns a set of separately projected shells into the final layout, working in place on the output
 * mesh. PackGrownShells stores the grown coordinates first, then StitchAndPackShells flips,
 * stitches, packs, stitches, snaps and packs again, each step reading what the previous one left
 * in the same set. The two packs and the two stitchings run through local lambdas that share the
 * mesh, the settings, the statistics and one map of colocated wedges. A failed pack ends the
 * sequence at once, so the later steps can rely on packed coordinates.
 */
#include "uv/StitchAndPackShells.h"

#include <algorithm>

#include "core/Stopwatch.h"
#include "uv/ShellCleanup.h"
#include "uv/ShellStitching.h"
#include "uv/UVHelpers.h"
#include "uv/UVPackOperation.h"

namespace Meshvane {
namespace {

//                                                0     1     2      3      4       5
constexpr float kSeamSnapTolerance[6] =         {1.0f, 0.1f, 0.05f, 0.01f, 0.005f, 0.0001f};
// Equal to the entry for level 3, so an out-of-range level behaves like that one.
constexpr float kDefaultSeamSnapTolerance = 0.01f;

// With a limit of 1 a turn that rounds to 90 or 180 degrees passes and one that rounds to 89 or 91
// does not. The 360 below lies above the 180 at which the angle test is switched off.
constexpr uint32_t kQuarterTurnAngleLimit = 1;
constexpr uint32_t kFreeAngleLimit = 360;
constexpr uint32_t kMostMovingFaces = 128;
constexpr uint32_t kMostStitchPasses = 64;

// A step's own progress x on the strategy's range: a x + b.
struct ProgressSlice {
  float a, b;
};
// Each slice starts where the one before it ends: 0.3 + 0.2 = 0.5, 0.5 + 0.2 = 0.7, 0.7 + 0.1 =
// 0.8. The last ends at 0.99, which leaves 1.0 to the report made on success. Changing one slice
// means moving its neighbours too.
constexpr ProgressSlice kFirstStitching{0.2f, 0.3f}, kFirstPack{0.2f, 0.5f}, kSecondStitching{0.1f, 0.7f},
    kSecondPack{0.19f, 0.8f};

}  // namespace

float MapImportanceToSeamSnapTolerance(const UnwrapSettings& settings) {
  return settings.ShadingImportance < 6 ? kSeamSnapTolerance[settings.ShadingImportance] : kDefaultSeamSnapTolerance;
}

bool StitchAndPackShells(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                         const UnwrapSettings& settings, const IndexMultimap& faceNeighbours) {
  MeshvaneMesh& mesh = *MeshvaneMesh::Cast(output);
  UnwrapStatistics& statistics = operation.Statistics();
  const uint32_t set = settings.TexCoordIndexOutput;
  const bool reports = operation.HasProgressCallback();
  // Positions never change here, so the map stays valid through every step.
  WedgePairMap colocatedWedges;
  // Tolerance 0 pairs wedges at exactly equal positions, which is what the stitching requires of
  // this map.
  mesh.GetWedgePairMap(colocatedWedges, 0.0f);
  auto stitchProgress = [&](ProgressSlice slice) -> std::function<void(float)> {
    if (!reports) return {};
    // The slice is captured by value because the returned function outlives the parameter.
    return [&operation, input, output, slice](float x) { operation.ReportProgress(input, output, slice.a * x + slice.b); };
  };
  auto pack = [&](ProgressSlice slice, bool secondPack) {
    UVPackOperation packOperation(operation.GetHost());
    packOperation.SetSuppressSizeWarnings(secondPack);
    packOperation.SetCheckPackedSetOnly(true);
    if (reports) {
      packOperation.SetProgressFunction(
          [&operation, input, output, slice](IUVPackOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float x) {
            operation.ReportProgress(input, output, slice.a * x + slice.b);
          });
    }
    UVPackSettings packSettings;
    // For a 2048 x 1024 texture the first pack works on 2048 x 2048 and the second on 2048 x 1024.
    // The height line reads the width assigned here, so the order of the two lines matters.
    packSettings.TextureWidth = secondPack ? settings.TextureWidth : std::max(settings.TextureWidth, settings.TextureHeight);
    packSettings.TextureHeight = secondPack ? settings.TextureHeight : packSettings.TextureWidth;
    packSettings.GutterSize = std::max(1u, settings.GutterSize);
    packSettings.TexCoordIndexInput = packSettings.TexCoordIndexOutput = set;
    packSettings.ShellRotationMode = 1;
    packSettings.StackDuplicateShells = false;
    packSettings.SplitAtNormalSeams = secondPack && settings.SplitAtNormalSeams;
    Stopwatch stopwatch;
    const bool packed = packOperation.Execute(output, output, packSettings).Success;
    // Belongs to the local pack operation, so the figures are copied out before the lambda
    // returns. They are recorded for a failed pack as well.
    const UVPackStatistics& packStatistics = packOperation.GetLastStatistics();
    if (secondPack) {
      statistics.secondPackSeconds = stopwatch.Seconds();
      statistics.attempts = packStatistics.attempts;
      statistics.width = packStatistics.width;
      statistics.height = packStatistics.height;
    } else {
      statistics.firstPackSeconds = stopwatch.Seconds();
      statistics.firstPackWidth = packStatistics.width;
      statistics.firstPackHeight = packStatistics.height;
    }
    return packed;
  };
  ShellStitchSettings stitchSettings;
  stitchSettings.angleLimit = settings.UnwrapStrategy == static_cast<uint32_t>(UnwrapStrategyType::ShellGrowing)
                                  ? kFreeAngleLimit
                                  : kQuarterTurnAngleLimit;
  stitchSettings.maxMovingFaces = kMostMovingFaces;
  stitchSettings.maxPasses = kMostStitchPasses;
  stitchSettings.normalCheck = settings.SplitAtNormalSeams;
  auto stitch = [&](ProgressSlice slice) {
    if (!settings.StitchShells) return;
    Stopwatch stopwatch;
    StitchAdjacentShells(mesh, set, faceNeighbours, colocatedWedges, stitchSettings, stitchProgress(slice));
    // Added up because this runs twice; the packs have a separate time field each.
    statistics.stitchSeconds += stopwatch.Seconds();
  };

  // Comes before the stitching because a stitched shell keeps its orientation, so stitching itself
  // would not turn a mirrored shell over.
  FlipMirroredShells(mesh, set, colocatedWedges);
  stitch(kFirstStitching);
  if (!pack(kFirstPack, false)) return false;
  stitch(kSecondStitching);
  // The tolerance is measured in units of the first pack, so the snapping has to happen before the
  // second pack rescales the set.
  SnapShellSeamTexCoords(mesh, set, MapImportanceToSeamSnapTolerance(settings), colocatedWedges);
  if (!pack(kSecondPack, true)) return false;
  operation.ReportProgress(input, output, 1.0f);
  return true;
}

ShellGrowthProgress MakeShellGrowthProgress(UnwrapOperation& operation, const IMeshvaneMesh* input,
                                            IMeshvaneMesh* output) {
  if (!operation.HasProgressCallback()) return {};
  // Holds the operation by reference and the meshes by pointer, so all three must outlive the
  // returned function.
  return [&operation, input, output](float value) { operation.ReportProgress(input, output, value); };
}

UnwrapResult PackGrownShells(UnwrapOperation& operation, const IMeshvaneMesh* input, IMeshvaneMesh* output,
                             const UnwrapSettings& settings, const ShellGrowthInput& growth, const GrownShells& shells,
                             double growthSeconds) {
  UnwrapStatistics& statistics = operation.Statistics();
  // Entries of 0 are shells left without faces: counts of 5, 0 and 3 give 2 shells.
  statistics.shellCount = static_cast<uint64_t>(
      std::count_if(shells.shellFaceCounts.begin(), shells.shellFaceCounts.end(), [](uint32_t n) { return n > 0; }));
  statistics.growthSeconds = growthSeconds;
  StoreWedgeTexCoords(shells.texCoords, output, settings.TexCoordIndexOutput);
  UnwrapResult result;
  result.Success = StitchAndPackShells(operation, input, output, settings, growth.faceNeighbours);
  return result;
}

}  // namespace Meshvane
