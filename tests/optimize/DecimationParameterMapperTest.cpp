// The decimator parameters a driver maps from the settings, the build measurement, the optimize
// operation's switches and the debug hook.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DecimationTestSupport.h"
#include "MessageLogCapture.h"
#include "optimize/DecimationParameterMapper.h"
#include "optimize/DecimationProgress.h"
#include "optimize/OptimizeOperation.h"

using namespace optimizetest;

namespace {

// A mesh with normals, one texture channel and one colour channel: layout N, UV, C.
VertexAttributeLayout Layout() {
  // Only the two channels are flagged, and normals come first without a flag. The cases below
  // therefore expect nine weights: indices 0 to 2 for the normal, 3 and 4 for the texture
  // coordinates, 5 to 8 for the colour.
  VertexAttributePresence presence;
  presence.TexCoords[0] = true;
  presence.Colors[0] = true;
  return BuildVertexAttributeLayout(presence);
}

// Everything one mapping call reads, owned in one place. The mapped parameters point back at
// layout and context, so an Inputs must stay alive and in place for as long as its parameters are
// checked.
struct Inputs {
  OptimizeSettings settings;
  MeshBuildParameters build;
  OptimizeOperation operation{nullptr};
  std::unique_ptr<IOptimizerDebugHook> hook;
  DecimationProgressContext context{nullptr, nullptr, nullptr, 0, 0};
  VertexAttributeLayout layout = Layout();

  Inputs() {
    // The strategy is set explicitly because the expected seam penalty depends on it; the staged
    // case overrides it.
    settings.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::GeometricQuadric);
    build.meshBuildScaleFactor = 4.0;
    build.boundingRadius = 25.0f;
    // The radius in build units, 25 * 4. Keeping it different from boundingRadius lets a check
    // tell which of the two was used.
    build.buildRadius = 100.0;
  }
  // Creates the hook on first use, so a case that never calls this maps with a null hook.
  IOptimizerDebugHook& Hook() {
    if (!hook) hook = std::make_unique<IOptimizerDebugHook>();
    return *hook;
  }
  DecimationParameters Map() {
    DecimationParameters p;
    // EXPECT rather than ASSERT, since the fatal macros return without a value and cannot be used
    // in a function that returns the parameters.
    EXPECT_TRUE(MapDecimationParameters(settings, build, operation, hook.get(), layout, &context, p));
    return p;
  }
};

// One row of the table: setUp alters a fresh Inputs, and check gets the mapped result with that
// same Inputs, so that it can compare addresses as well as values.
struct MapperCase {
  const char* name;
  std::function<void(Inputs&)> setUp;
  std::function<void(const DecimationParameters&, const Inputs&)> check;
};

// The driver's values for default settings, without hook.
void ExpectDriverDefaults(const DecimationParameters& p, const Inputs& in) {
  // Starts from the engine's defaults and lists only what the driver sets differently. A new
  // driver default belongs here, and both cases that use this function then follow it.
  DecimationParameters expected = EngineDefaultParameters();
  expected.weightQuadricsByArea = true;
  expected.attributeQuadricPlaneTerms = true;
  expected.meshBuildScaleFactor = 4.0;
  expected.seamMoveLimitSquared = 0.0;
  expected.clusterSeamPenalty = 2.0;
  // Colour channels weigh a quarter of the normal: 1.85 * 0.25 = 0.4625.
  expected.attributeWeights = {1.85, 1.85, 1.85, 1.0, 1.0, 0.4625, 0.4625, 0.4625, 0.4625};
  expected.vertexAttributeLayoutPointer = &in.layout;
  ExpectSameParameters(p, expected);
}

std::vector<MapperCase> Cases() {
  return {
      {"Defaults", [](Inputs&) {}, ExpectDriverDefaults},
      {"HookWithNothingSet", [](Inputs& in) { in.Hook(); }, ExpectDriverDefaults},
      {"SettingsOfTheSameNames",
       [](Inputs& in) {
         in.settings.LockBorders = true;
         in.settings.LockSeams = true;
         in.settings.PreserveSeams = false;
         in.settings.PreserveBorders = false;
         in.settings.OptimalPlacement = false;
         in.settings.UseVertexWeights = true;
         in.settings.MaximumDeviation = 0.5f;
       },
       [](const DecimationParameters& p, const Inputs&) {
         EXPECT_TRUE(p.lockBorders);
         EXPECT_TRUE(p.lockSeams);
         EXPECT_FALSE(p.preserveSeams);
         EXPECT_FALSE(p.preserveBorders);
         EXPECT_FALSE(p.optimalPlacement);
         EXPECT_TRUE(p.useVertexWeights);
         // UseVertexWeights is the only weight switch this case sets, and negative weights are
         // expected to be on with it.
         EXPECT_TRUE(p.useNegativeVertexWeights);
         // The deviation arrives as given: with a build scale of 4 it is still 0.5, not 2.
         EXPECT_EQ(p.maximumDeviation, 0.5);
         EXPECT_EQ(p.maximumCostPerWeight, 0.0);
       }},
      {"NonPositiveDeviationIsNoBound", [](Inputs& in) { in.settings.MaximumDeviation = -3.0f; },
       [](const DecimationParameters& p, const Inputs&) { EXPECT_EQ(p.maximumDeviation, 0.0); }},
      {"ImportanceLevels",
       [](Inputs& in) {
         in.settings.SkinningImportance = 5;
         in.settings.ShadingImportance = 0;
         in.settings.TextureImportance = 4;
         in.settings.GeometryImportance = 0;
       },
       [](const DecimationParameters& p, const Inputs&) {
         EXPECT_EQ(p.skinJointProtectionWeight, 10.0);
         EXPECT_EQ(p.clusterWeight, 0.1);
         EXPECT_EQ(p.clusterSeamPenalty, 0.0);
         // Index 0 is a normal component, 3 a texture coordinate and 5 a colour, giving 0.3, 6 and
         // 0.075. Shading importance 0 still leaves a positive weight, and colour stays at a
         // quarter of the normal.
         EXPECT_DOUBLE_EQ(p.attributeWeights[0], 0.25 * 1.2);
         EXPECT_DOUBLE_EQ(p.attributeWeights[3], 5.0 * 1.2);
         EXPECT_DOUBLE_EQ(p.attributeWeights[5], 0.25 * 0.25 * 1.2);
       }},
      {"StagedSeamPenaltyFollowsTheRadiusInBuildUnits",
       [](Inputs& in) {
         in.settings.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::SmartStaged);
       },
       [](const DecimationParameters& p, const Inputs&) {
         // The build radius 100 gives 0.2; the unscaled bounding radius 25 would give sqrt(25) /
         // 50 = 0.1 and fail.
         EXPECT_DOUBLE_EQ(p.clusterSeamPenalty, 10.0 / 50.0);  // sqrt(100) / 50
       }},
      {"HookValues",
       [](Inputs& in) {
         IOptimizerDebugHook& h = in.Hook();
         h.borderWeight = 3.0;
         h.attributeFacePlanes = false;
         h.projectOptimalPositions = false;
         h.protectSmallParts = false;
         h.borderCollapseErrorBound = 0.25;
         h.normalWeight = 2.0f;
         h.texCoordWeight = 3.0f;
         h.normalWeightScale = 0.5;
         h.seamCostFactor = 7.0f;  // read with a smart state only
       },
       [](const DecimationParameters& p, const Inputs&) {
         // Several hook fields reach parameters of another name, such as borderWeight to
         // borderPlaneWeight and protectSmallParts to smallComponentPenalty, so each pair is
         // checked by hand.
         EXPECT_EQ(p.borderPlaneWeight, 3.0);
         EXPECT_FALSE(p.attributeQuadricPlaneTerms);
         EXPECT_FALSE(p.projectOntoFacePlane);
         EXPECT_FALSE(p.smallComponentPenalty);
         EXPECT_EQ(p.maximumBorderCostPerWeight, 0.25);
         EXPECT_EQ(p.unpairedSeamWeight, 2.0);
         // The normals expect 2.0 * 0.5 = 1.0, the hook's weight times its scale, and the texture
         // coordinates take 3.0 directly.
         EXPECT_EQ(p.attributeWeights, (std::vector<double>{1.0, 1.0, 1.0, 3.0, 3.0, 0.5, 0.5, 0.5, 0.5}));
       }},
      {"OperationSwitches",
       [](Inputs& in) {
         in.operation._weightFaceQuadricsByArea = false;
         in.operation._countMaterialFaces = true;
         // Ignores its arguments, which lets the check call it with a null decimator.
         in.operation._stopPredicate = [](MeshDecimationBase*, const DecimationCounters&) { return true; };
         in.operation._overrideFlipThreshold = true;
         in.operation._flipThresholdOverride = 0.3;
         in.operation._keepManifold = true;
         in.operation._maximumVertexFaces = 32;
       },
       [](const DecimationParameters& p, const Inputs&) {
         EXPECT_FALSE(p.weightQuadricsByArea);
         EXPECT_TRUE(p.trackMaterialFaceCounts);
         EXPECT_TRUE(p.keepManifold);
         EXPECT_EQ(p.maximumVertexFaces, 32u);
         // Fatal, because calling an empty std::function on the next line would throw.
         ASSERT_TRUE(p.stopPredicate);
         EXPECT_TRUE(p.stopPredicate(nullptr, DecimationCounters{}));
         EXPECT_EQ(p.flipDotThreshold, 0.3);
       }},
      {"FlipValueWithoutItsSwitchIsIgnored", [](Inputs& in) { in.operation._flipThresholdOverride = 0.3; },
       [](const DecimationParameters& p, const Inputs&) { EXPECT_EQ(p.flipDotThreshold, 0.0); }},
      {"ProgressGoesThroughTheContext",
       [](Inputs& in) {
         in.operation._progressCallback = [](IOptimizeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float, unsigned,
                                             unsigned) {};
       },
       [](const DecimationParameters& p, const Inputs& in) {
         ASSERT_TRUE(p.progressCallback);
         EXPECT_EQ(p.progressUserData, &in.context);
         // target() returns null unless the stored callable has exactly this function pointer
         // type, so the mapper has to store the plain function and not a lambda around it.
         EXPECT_EQ(*p.progressCallback.target<void (*)(void*, void*, float, unsigned, unsigned)>(),
                   &ForwardDecimationProgress);
       }},
  };
}

class DecimationParameterMapper : public meshtest::LogTest {};

}  // namespace

TEST_F(DecimationParameterMapper, MapsSettingsHookAndOperationAsTheDriversDo) {
  for (const MapperCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Inputs in;
    c.setUp(in);
    c.check(in.Map(), in);
  }
  // Read once after the loop: no case in the table may log anything.
  EXPECT_EQ(TakeLog(), "");
}

// The callback is set but the context is null. Mapping still succeeds and merely leaves progress
// off.
TEST_F(DecimationParameterMapper, ProgressNeedsBothTheCallbackAndAContext) {
  Inputs in;
  in.operation._progressCallback = [](IOptimizeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float, unsigned,
                                      unsigned) {};
  DecimationParameters p;
  ASSERT_TRUE(MapDecimationParameters(in.settings, in.build, in.operation, nullptr, in.layout, nullptr, p));
  EXPECT_FALSE(p.progressCallback);
}

// Every optimal attribute value is divided by its weight: a hook weight of 0 would write NaN into
// the host's normals and texture coordinates.
TEST_F(DecimationParameterMapper, RefusesHookWeightsThatAreNotPositiveAndFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Refused {
    std::function<void(IOptimizerDebugHook&)> set;
    std::string line;
  };
  // Covers zero, negative, NaN and infinity across the three weight fields. The expected lines
  // include the printed value, so they also fix the message's number format.
  const Refused cases[] = {
      {[](IOptimizerDebugHook& h) { h.normalWeight = 0.0f; },
       "ERROR: Invalid debug hook normalWeight=0, it must be positive and finite.\n"},
      {[](IOptimizerDebugHook& h) { h.normalWeight = -2.0f; },
       "ERROR: Invalid debug hook normalWeight=-2, it must be positive and finite.\n"},
      {[&](IOptimizerDebugHook& h) { h.texCoordWeight = nan; },
       "ERROR: Invalid debug hook texCoordWeight=nan, it must be positive and finite.\n"},
      {[&](IOptimizerDebugHook& h) { h.texCoordWeight = inf; },
       "ERROR: Invalid debug hook texCoordWeight=inf, it must be positive and finite.\n"},
      {[](IOptimizerDebugHook& h) { h.normalWeightScale = 0.0; },
       "ERROR: Invalid debug hook normalWeightScale=0, it must be positive and finite.\n"},
  };
  for (const Refused& c : cases) {
    Inputs in;
    c.set(in.Hook());
    DecimationParameters p;
    // A marker value, to show that a refused mapping leaves the caller's parameters as they were.
    p.clusterWeight = 7.0;
    EXPECT_FALSE(MapDecimationParameters(in.settings, in.build, in.operation, in.hook.get(), in.layout, nullptr, p));
    EXPECT_EQ(TakeLog(), c.line);
    EXPECT_EQ(p.clusterWeight, 7.0);  // untouched
  }
}

TEST_F(DecimationParameterMapper, RefusedHookWeightFailsTheOptimizationBeforeAnyWork) {
  // The SDK is handed this object's address, so the hook is declared first and outlives the
  // operation that runs with it.
  IOptimizerDebugHook hook;
  hook.normalWeight = 0.0f;
  IMeshvane* sdk = nullptr;
  ASSERT_TRUE(GetMeshvane(MESHVANE_API_VERSION, &sdk));
  sdk->SetOptimizerDebugHook(&hook);
  OptimizeOperation operation(sdk);
  const MeshvaneMesh input = Sphere(12, 8);
  // Starts as a non-empty mesh unlike the input, so that clearing it or writing a result into it
  // would both show against the copy.
  MeshvaneMesh output = Grid(2);
  const MeshvaneMesh before = output;
  OptimizeSettings s;
  s.AlgorithmStrategy = static_cast<uint32_t>(OptimizeAlgorithmStrategy::PositionOnly);
  s.TargetTriangleRatio = 0.5f;
  const OptimizeResult r = operation.Execute(&input, &output, s);
  EXPECT_FALSE(r.Success);
  // A failed run reports a deviation of -1, which cannot be mistaken for a measured distance.
  EXPECT_EQ(r.MeshDeviation, -1.0f);
  // The exact match also shows that the refusal is logged once, with no further message from a
  // later stage.
  EXPECT_EQ(TakeLog(), "ERROR: Invalid debug hook normalWeight=0, it must be positive and finite.\n");
  EXPECT_EQ(output.VertexPositions, before.VertexPositions);
  EXPECT_EQ(output.WedgeIndices, before.WedgeIndices);
  sdk->Release();
}
