// The bake records through the public header: every default a host gets from a default-constructed
// record, and the field order hosts compile against.
#include <cstddef>

#include "HostLibrary.h"

using namespace Meshvane;

namespace {

// True when the offsets grow in the order given: the fields are laid out in that order.
template <size_t N>
bool Ascending(const size_t (&offsets)[N]) {
  // The walk starts at 1 because each offset is compared with the one before it, so a single-entry
  // list passes without a comparison. Equal offsets fail as well as falling ones, which also
  // catches a field listed twice in a row. For example {0, 8, 12} passes, while {0, 12, 8} returns
  // false at k = 2.
  for (size_t k = 1; k < N; ++k)
    if (offsets[k] <= offsets[k - 1]) return false;
  return true;
}

}  // namespace

TEST(BakeRecords, BakeSettingsDefaults) {
  // A const object with no initializer compiles only if its type has a user-provided default
  // constructor or supplies initial values for its members, so this declaration already tests
  // something before any value is read.
  const BakeSettings s;
  EXPECT_EQ(s.CageMesh, nullptr);
  EXPECT_TRUE(s.UseCageNormals);
  // Float defaults are compared exactly, so the f suffix matters: 0.01 as a double differs from
  // 0.01f, and the check would fail even with the right default.
  EXPECT_EQ(s.FrontRayLengthScale, 0.01f);
  EXPECT_EQ(s.BackRayLengthScale, 0.025f);
  EXPECT_EQ(s.FrontRayLength, 0.0f);
  EXPECT_EQ(s.BackRayLength, 0.0f);
  EXPECT_EQ(s.VertexTransferRayLengthScale, 0.05f);
  EXPECT_EQ(s.VertexTransferRayLength, 0.0f);
  EXPECT_EQ(s.OpacityCutoff, 0.5f);
  EXPECT_TRUE(s.RejectBackfacingHits);
  EXPECT_TRUE(s.OpaqueMissedTexels);
  EXPECT_FALSE(s.SmoothTargetNormals);
  // The embedded output record is default-constructed too (checked field by field below).
  EXPECT_EQ(s.OutputSettings.CoverageDilation, 5u);
}

TEST(BakeRecords, BakeOutputSettingsDefaults) {
  const BakeOutputSettings s;
  EXPECT_EQ(s.SourceTexCoordIndex, 0u);
  EXPECT_TRUE(s.EdgePadding);
  EXPECT_EQ(s.SuperSampling, 1);
  EXPECT_EQ(s.CoverageDilation, 5u);
  EXPECT_FALSE(s.RecomputeBinormals);
  EXPECT_FALSE(s.NormalizeTangentFrame);
  EXPECT_EQ(s.NormalMapFormatType, 1u);
  EXPECT_EQ(s.TextureFilter, 1u);
  // Of the thirteen page switches only NormalObjectSpace is on.
  const bool pages[13] = {s.NormalTangentSpace, s.NormalObjectSpace, s.MeshID,       s.VertexColor, s.AmbientOcclusion,
                          s.BentNormals,        s.Thickness,         s.Displacement, s.Position,    s.Curvature,
                          s.Transfer,           s.Barycentric,       s.Opacity};
  // Index 1 is where NormalObjectSpace sits in the array above, so the expected value is true for
  // that entry and false for the other twelve. A new switch needs an entry in the array and a
  // larger bound in both places, and putting it before NormalObjectSpace would shift the expected
  // index. EXPECT_EQ does not stop the loop, so each wrong switch is reported with its own index.
  for (int k = 0; k < 13; ++k) EXPECT_EQ(pages[k], k == 1) << "page switch " << k;
  EXPECT_TRUE(s.UseMaterialDataOutputPages);
  EXPECT_TRUE(s.TransferSkinWeights);
  // The loop takes its length from the array itself, so it still covers every slot if the array is
  // resized. The comparison is between pointers: an empty string would fail, because the default
  // must be null.
  for (const char* name : s.VertexColorPageNames) EXPECT_EQ(name, nullptr);
  EXPECT_EQ(s.CurvatureScale, 0.5f);
  EXPECT_TRUE(s.MeshIDBySubmesh);
  EXPECT_FALSE(s.RemoveShadowsAndHighlights);
  EXPECT_FALSE(s.NormalizeDisplacement);

  // A reference is enough here because s lives until the end of the test.
  const RemoveShadowsAndHighlightsSettings& shadow = s.ShadowHighlightRemoval;
  EXPECT_EQ(shadow.BlurSize, 10.0f);
  EXPECT_EQ(shadow.Strength, 1.0f);
  EXPECT_EQ(shadow.HighlightLevel, 3);
  EXPECT_EQ(shadow.ShadowLevel, 3);
  EXPECT_EQ(shadow.TransitionLevel, 3);
}

TEST(BakeRecords, RaySettingsDefaults) {
  // The nested record is copied out, since the temporary BakeOutputSettings is gone once this
  // statement ends.
  const BakeRaySettings ao = BakeOutputSettings().AmbientOcclusionRays;
  EXPECT_EQ(ao.RayLengthScale, 0.05f);
  EXPECT_EQ(ao.Strength, 1.0f);
  EXPECT_EQ(ao.Bias, 0.0001f);
  EXPECT_EQ(ao.MinElevation, 0.25f);
  EXPECT_TRUE(ao.DistanceWeighted);
  EXPECT_TRUE(ao.RandomRotation);
  EXPECT_EQ(ao.RayCount, 16u);
  EXPECT_EQ(ao.FilterRadius, 2u);
  EXPECT_EQ(ao.UniformDistribution, 0u);

  // Thickness rays have their own record type with different defaults, such as a length scale of
  // 0.1 against 0.05 and a minimum elevation of 0.5 against 0.25, so the two sets of values must
  // be kept apart when either changes.
  const ThicknessRaySettings thickness = BakeOutputSettings().ThicknessRays;
  EXPECT_EQ(thickness.RayLengthScale, 0.1f);
  EXPECT_EQ(thickness.Bias, 0.0001f);
  EXPECT_EQ(thickness.MinElevation, 0.5f);
  EXPECT_TRUE(thickness.Normalize);
  EXPECT_TRUE(thickness.RandomRotation);
  EXPECT_EQ(thickness.RayCount, 16u);
  EXPECT_EQ(thickness.FilterRadius, 2u);
  EXPECT_EQ(thickness.UniformDistribution, 0u);
}

TEST(BakeRecords, ResultStartsFailedWithoutMaterial) {
  const BakeResult result;
  // A result that nothing has filled in must read as a failure with no material, so a host
  // checking Success never takes an untouched record for a finished bake.
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.BakeMaterial, nullptr);
  EXPECT_EQ(result.Reserved, 0u);
  // The zero check above would pass for an integer of any width, so the size is pinned separately
  // at 8 bytes.
  EXPECT_EQ(sizeof(result.Reserved), 8u);
}

// The default checks read fields by name and would still pass after a reorder, whereas a host
// already compiled against the header reads them by offset. Only relative order is compared, so
// padding may differ between platforms. A new field needs an entry here at the position where it
// is declared.
TEST(BakeRecords, FieldsAreLaidOutInTheirDocumentedOrder) {
  const size_t settings[] = {
      offsetof(BakeSettings, CageMesh),           offsetof(BakeSettings, UseCageNormals),
      offsetof(BakeSettings, FrontRayLengthScale), offsetof(BakeSettings, BackRayLengthScale),
      offsetof(BakeSettings, FrontRayLength),     offsetof(BakeSettings, BackRayLength),
      offsetof(BakeSettings, VertexTransferRayLengthScale), offsetof(BakeSettings, VertexTransferRayLength),
      offsetof(BakeSettings, OpacityCutoff),      offsetof(BakeSettings, RejectBackfacingHits),
      offsetof(BakeSettings, OpaqueMissedTexels), offsetof(BakeSettings, SmoothTargetNormals),
      offsetof(BakeSettings, OutputSettings)};
  // A failure says only that some neighbouring pair is out of order, not which one. It does not
  // end the test, so the remaining records are still checked.
  EXPECT_TRUE(Ascending(settings));
  // Nested records and the name array count here by their starting offset alone. The insides of
  // the two ray records are covered by their own lists below.
  const size_t output[] = {offsetof(BakeOutputSettings, SourceTexCoordIndex),
                           offsetof(BakeOutputSettings, EdgePadding),
                           offsetof(BakeOutputSettings, SuperSampling),
                           offsetof(BakeOutputSettings, CoverageDilation),
                           offsetof(BakeOutputSettings, RecomputeBinormals),
                           offsetof(BakeOutputSettings, NormalizeTangentFrame),
                           offsetof(BakeOutputSettings, NormalMapFormatType),
                           offsetof(BakeOutputSettings, TextureFilter),
                           offsetof(BakeOutputSettings, NormalTangentSpace),
                           offsetof(BakeOutputSettings, NormalObjectSpace),
                           offsetof(BakeOutputSettings, MeshID),
                           offsetof(BakeOutputSettings, VertexColor),
                           offsetof(BakeOutputSettings, AmbientOcclusion),
                           offsetof(BakeOutputSettings, BentNormals),
                           offsetof(BakeOutputSettings, Thickness),
                           offsetof(BakeOutputSettings, Displacement),
                           offsetof(BakeOutputSettings, Position),
                           offsetof(BakeOutputSettings, Curvature),
                           offsetof(BakeOutputSettings, Transfer),
                           offsetof(BakeOutputSettings, Barycentric),
                           offsetof(BakeOutputSettings, Opacity),
                           offsetof(BakeOutputSettings, UseMaterialDataOutputPages),
                           offsetof(BakeOutputSettings, TransferSkinWeights),
                           offsetof(BakeOutputSettings, VertexColorPageNames),
                           offsetof(BakeOutputSettings, AmbientOcclusionRays),
                           offsetof(BakeOutputSettings, ThicknessRays),
                           offsetof(BakeOutputSettings, CurvatureScale),
                           offsetof(BakeOutputSettings, MeshIDBySubmesh),
                           offsetof(BakeOutputSettings, RemoveShadowsAndHighlights),
                           offsetof(BakeOutputSettings, ShadowHighlightRemoval),
                           offsetof(BakeOutputSettings, NormalizeDisplacement)};
  EXPECT_TRUE(Ascending(output));
  const size_t rays[] = {offsetof(BakeRaySettings, RayLengthScale), offsetof(BakeRaySettings, Strength),
                         offsetof(BakeRaySettings, Bias),           offsetof(BakeRaySettings, MinElevation),
                         offsetof(BakeRaySettings, DistanceWeighted), offsetof(BakeRaySettings, RandomRotation),
                         offsetof(BakeRaySettings, RayCount),       offsetof(BakeRaySettings, FilterRadius),
                         offsetof(BakeRaySettings, UniformDistribution)};
  EXPECT_TRUE(Ascending(rays));
  const size_t thickness[] = {offsetof(ThicknessRaySettings, RayLengthScale), offsetof(ThicknessRaySettings, Bias),
                              offsetof(ThicknessRaySettings, MinElevation),   offsetof(ThicknessRaySettings, Normalize),
                              offsetof(ThicknessRaySettings, RandomRotation), offsetof(ThicknessRaySettings, RayCount),
                              offsetof(ThicknessRaySettings, FilterRadius),
                              offsetof(ThicknessRaySettings, UniformDistribution)};
  EXPECT_TRUE(Ascending(thickness));
  // Gaps between fields are fine: offsets of 0, 8 and 16 pass just as tightly packed ones would.
  const size_t result[] = {offsetof(BakeResult, Success), offsetof(BakeResult, BakeMaterial),
                           offsetof(BakeResult, Reserved)};
  EXPECT_TRUE(Ascending(result));
}
