// The smart strategies' bodies over a recording stand-in for the decimation driver: each pass
// records the settings and the state it receives and leaves a scripted number of faces, so the
// pass arithmetic, the relaxation order, the weld schedule and the units are tested without
// decimating.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "MessageLogCapture.h"
#include "OptimizerHookHost.h"
#include "TestMeshes.h"
#include "mesh/MeshvaneMesh.h"
#include "optimize/DecimationDriverSupport.h"
#include "optimize/DecimationProgress.h"
#include "optimize/ImportanceMappers.h"
#include "optimize/OptimizeOperation.h"
#include "optimize/SmartStrategies.h"

using namespace Meshvane;
using meshtest::Vec3;

namespace {

constexpr uint32_t kStaged = 4;
constexpr uint32_t kIterative = 3;

// n faces on n + 2 vertices: a strip along x whose vertices stand 100 apart, further than any
// single weld of these tests reaches.
MeshvaneMesh MakeStrip(uint32_t faceCount) {
  std::vector<Vec3> positions;
  std::vector<uint32_t> corners;
  for (uint32_t v = 0; v < faceCount + 2; ++v) positions.emplace_back(50.0f * float(v), 100.0f * float(v % 2), 0.0f);
  for (uint32_t f = 0; f < faceCount; ++f) {
    if (f % 2 == 0) corners.insert(corners.end(), {f, f + 1, f + 2});
    else corners.insert(corners.end(), {f + 1, f, f + 2});
  }
  return meshtest::MakeMesh(positions, corners);
}

// `layers` copies of a 100-face strip on top of one another, each on vertices of its own: any
// first 100 faces or more cover the whole surface, so cutting faces moves nothing away from it.
MeshvaneMesh MakeLayeredStrip(uint32_t layers) {
  const MeshvaneMesh strip = MakeStrip(100);
  std::vector<Vec3> positions;
  std::vector<uint32_t> corners;
  for (uint32_t layer = 0; layer < layers; ++layer) {
    const uint32_t base = uint32_t(positions.size());
    positions.insert(positions.end(), strip.VertexPositions.begin(), strip.VertexPositions.end());
    for (uint32_t corner : strip.WedgeIndices) corners.push_back(base + corner);
  }
  return meshtest::MakeMesh(positions, corners);
}

// Keeps the first `faces` faces (every per-face and per-wedge array cut to match).
void KeepFaces(MeshvaneMesh& mesh, uint32_t faces) {
  faces = std::min(faces, mesh.GetFaceCount());
  const size_t wedges = size_t(faces) * 3;
  mesh.WedgeIndices.resize(wedges);
  mesh.WedgeNormals.resize(std::min(mesh.WedgeNormals.size(), wedges));
  mesh.WedgeTangents.resize(std::min(mesh.WedgeTangents.size(), wedges));
  mesh.WedgeBinormals.resize(std::min(mesh.WedgeBinormals.size(), wedges));
  for (auto& channel : mesh.WedgeTexCoords) channel.resize(std::min(channel.size(), wedges));
  for (auto& channel : mesh.WedgeColors) channel.resize(std::min(channel.size(), wedges));
  mesh.FaceMaterialIndices.resize(std::min<size_t>(mesh.FaceMaterialIndices.size(), faces));
  mesh.FaceSmoothingGroups.resize(std::min<size_t>(mesh.FaceSmoothingGroups.size(), faces));
  mesh.FaceSubMeshIndices.resize(std::min<size_t>(mesh.FaceSubMeshIndices.size(), faces));
}

struct PassRecord {
  uint32_t inputFaces;
  uint32_t inputVertices;
  bool inPlace;
  OptimizeSettings settings;
  SmartOptimizerState state;  // as the pass received it
};

struct PassScript {
  uint32_t faces;   // left by the pass
  float deviation;  // build units
};

// The stand-in driver. `script` decides each pass's result from the passes so far (the record of
// the current pass is the last); by default a pass leaves its input as it was, deviation 0.
struct RecordingDriver {
  std::vector<PassRecord> passes;
  std::function<PassScript(const std::vector<PassRecord>&)> script;
  std::function<bool(const PassRecord&)> accept;  // false refuses the pass
  std::vector<uint32_t> stageCalls;             // face count handed to each iterative stage
  // Progress the driver reports per pass (start and end), as the real drivers do through the
  // operation's callback.
  OptimizeOperation* operation = nullptr;

  SmartPassDriver Driver(OptimizeOperation& op) {
    operation = &op;
    SmartPassDriver driver;
    driver.RunPass = [this](const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                            const OptimizeSettings& settings, SmartOptimizerState& state) {
      const MeshvaneMesh& in = *MeshvaneMesh::Cast(mesh);
      passes.push_back(PassRecord{in.GetFaceCount(), in.GetVertexCount(), mesh == output, settings, state});
      if (accept && !accept(passes.back())) return false;
      const PassScript result = script ? script(passes) : PassScript{in.GetFaceCount(), 0.0f};
      MeshvaneMesh out(in);
      KeepFaces(out, result.faces);
      DecimationProgressContext context{operation, nullptr, output, state.StartFaceCount, state.TargetFaceCount};
      ForwardDecimationProgress(nullptr, &context, 0.0f, in.GetFaceCount(), settings.TargetTriangleCount);
      ForwardDecimationProgress(nullptr, &context, 1.0f, out.GetFaceCount(), settings.TargetTriangleCount);
      MeshvaneMesh::Cast(output)->CopyFrom(&out);
      *deviation = result.deviation;
      return true;
    };
    driver.RunIterativeStage = [this](const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                                      const OptimizeSettings& settings, SmartOptimizerState* caller) {
      stageCalls.push_back(MeshvaneMesh::Cast(mesh)->GetFaceCount());
      return operation->RunSmartIterative(Driver(*operation), mesh, output, deviation, settings,
                                          *caller->BuildParameters, caller);
    };
    return driver;
  }
};

OptimizeSettings Settings(uint32_t strategy) {
  OptimizeSettings s;
  s.AlgorithmStrategy = strategy;
  s.HealNormals = 0;
  return s;
}

MeshBuildParameters Build(double scale = 1.0, float radius = 1e6f) {
  MeshBuildParameters p;
  p.meshBuildScaleFactor = scale;
  p.boundingRadius = radius;
  return p;
}

struct RunResult {
  bool ok;
  float deviation;
  MeshvaneMesh output;
};

RunResult RunStaged(OptimizeOperation& operation, RecordingDriver& recorder, const MeshvaneMesh& input,
              const OptimizeSettings& s, const MeshBuildParameters& p) {
  RunResult run{false, -1.0f, MeshvaneMesh()};
  run.ok = operation.RunSmartStaged(recorder.Driver(operation), &input, &run.output, &run.deviation, s, p);
  return run;
}

RunResult RunIterative(OptimizeOperation& operation, RecordingDriver& recorder, const MeshvaneMesh& input,
                 const OptimizeSettings& s, const MeshBuildParameters& p) {
  RunResult run{false, -1.0f, MeshvaneMesh()};
  run.ok = operation.RunSmartIterative(recorder.Driver(operation), &input, &run.output, &run.deviation, s, p, nullptr);
  return run;
}

// The passes of the iterative loop (the first pass excluded).
std::vector<PassRecord> Iterations(const RecordingDriver& recorder) {
  return std::vector<PassRecord>(recorder.passes.begin() + 1, recorder.passes.end());
}

}  // namespace

TEST(SmartWeldSchedule, AngleAndThresholdStepTables) {
  EXPECT_EQ(SmartWeldAngle(3.0f), 7.5f);
  EXPECT_EQ(SmartWeldAngle(std::nextafter(3.0f, 4.0f)), 12.5f);
  EXPECT_EQ(SmartWeldAngle(10.0f), 12.5f);
  EXPECT_EQ(SmartWeldAngle(15.0f), 20.0f);
  EXPECT_EQ(SmartWeldAngle(25.0f), 40.0f);
  EXPECT_EQ(SmartWeldAngle(25.5f), 360.0f);
  EXPECT_EQ(SmartWeldAngle(std::nanf("")), 360.0f);

  const struct {
    uint32_t attempt;
    double scale;
    float step;
  } steps[] = {
      {0, 0.5, 0.2f},     {1, 1.0, 0.1f},     {5, 2.0, 0.125f},  {9, 2.0, 0.25f},    {41, 4.0, 0.25f},
      {250, 1.0, 2.5f},   {499, 1.0, 2.5f},   {500, 1.0, 5.0f},  {1000, 1.0, 6.0f},  {1249, 1.0, 6.0f},
      {1250, 1.0, 7.5f},  {1500, 1.0, 10.0f}, {2000, 1.0, 20.0f}, {40, 1.0, 0.5f},   {8, 1.0, 0.25f},
      {0, 0.25, 0.4f},    {2000, 0.5, 40.0f}, {0, 20000.0, 5e-6f}, {2000, 1e9, 2e-8f},
  };
  for (const auto& c : steps)
    EXPECT_FLOAT_EQ(SmartWeldThresholdStep(c.attempt, c.scale), c.step) << c.attempt << " at " << c.scale;
}

TEST(SmartWeldSchedule, ThresholdGrowsThroughRetriesAndKeepsItsValueFromAttempt32) {
  struct Call {
    float threshold, angle;
    bool areaWeighted;
  };
  std::vector<Call> calls;
  uint32_t mergeOnCall = 0;  // 1-based; 0 never
  auto weld = [&](const WeldSettings& w) {
    EXPECT_TRUE(w.RespectShells);
    EXPECT_FALSE(w.BoundaryVerticesOnly);
    calls.push_back({w.Threshold, w.NormalAngleThreshold, w.AreaWeightedNormals});
    return calls.size() == mergeOnCall ? 3u : 0u;
  };
  SmartOptimizerState state;
  float k = 0.0f;

  // A weld that merges nothing: the first try and 64 retries, each a step larger.
  EXPECT_EQ(RunSmartWeldSchedule(state, k, 1.0, weld), 0u);
  ASSERT_EQ(calls.size(), 65u);
  EXPECT_EQ(state.WeldAttempts, 65u);
  float expected = 0.0f;
  for (uint32_t a = 0; a < 65; ++a) {
    expected += SmartWeldThresholdStep(a, 1.0);
    EXPECT_EQ(calls[a].threshold, expected) << a;
    EXPECT_EQ(calls[a].angle, SmartWeldAngle(expected)) << a;
    EXPECT_FALSE(calls[a].areaWeighted) << "fixed at the weld's start";
  }
  EXPECT_EQ(k, expected);

  // From attempt 32 on the threshold starts where it stood; after 50 attempts normals are
  // area-weighted.
  calls.clear();
  mergeOnCall = 2;
  EXPECT_EQ(RunSmartWeldSchedule(state, k, 1.0, weld), 3u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].threshold, expected);
  EXPECT_EQ(calls[1].threshold, expected + SmartWeldThresholdStep(66, 1.0));
  EXPECT_TRUE(calls[0].areaWeighted && calls[1].areaWeighted);
  EXPECT_EQ(state.WeldAttempts, 67u);

  // Below attempt 32 every weld starts again from one step of its attempt number; from 32 on the
  // threshold is tried as it stands first. The angle table reads it in build units: 4 mesh units
  // at build scale 4 are 16.
  const struct {
    uint32_t attempts;
    float threshold;
    double scale;
    float tried, angle;
  } welds[] = {{9, 7.0f, 2.0, SmartWeldThresholdStep(9, 2.0), SmartWeldAngle(2.0f * SmartWeldThresholdStep(9, 2.0))},
               {40, 4.0f, 4.0, 4.0f, SmartWeldAngle(16.0f)}};
  for (const auto& c : welds) {
    SmartOptimizerState later;
    later.WeldAttempts = c.attempts;
    float threshold = c.threshold;
    calls.clear();
    mergeOnCall = 1;
    EXPECT_EQ(RunSmartWeldSchedule(later, threshold, c.scale, weld), 3u);
    EXPECT_EQ(calls[0].threshold, c.tried) << c.attempts;
    EXPECT_EQ(calls[0].angle, c.angle) << c.attempts;
  }
  EXPECT_NE(SmartWeldAngle(16.0f), SmartWeldAngle(4.0f));
}

TEST(SmartStrategyVariant, ImportanceChoosesTheVariantAndTheGeometricNormals) {
  OptimizeSettings s;
  EXPECT_TRUE(UsesAttributeVariant(s));
  s.TextureImportance = 0;
  EXPECT_TRUE(UsesAttributeVariant(s));
  s.ShadingImportance = 0;
  EXPECT_FALSE(UsesAttributeVariant(s));
  s.TextureImportance = 1;
  EXPECT_TRUE(UsesAttributeVariant(s));

  OptimizeSettings plain;
  const OptimizeSettings geometric = GeometricSmartSettings(plain);
  EXPECT_TRUE(geometric.RecalculateNormals);
  EXPECT_EQ(geometric.HardAngleThreshold, 80.0f);
  EXPECT_TRUE(geometric.NormalRecalculationOption);
  OptimizeSettings own;
  own.RecalculateNormals = true;
  own.HardAngleThreshold = 45.0f;
  own.NormalRecalculationOption = false;
  const OptimizeSettings kept = GeometricSmartSettings(own);
  EXPECT_EQ(kept.HardAngleThreshold, 45.0f);
  EXPECT_FALSE(kept.NormalRecalculationOption);
}

TEST(SmartStagedStrategy, FirstPassBudgetFollowsTheFaceCount) {
  const struct {
    uint32_t faces;
    uint32_t budget;  // 0: not budgeted
  } cases[] = {{10000, 2000}, {10001, 4000}, {100000, 10000}, {1999, 0}, {2000, 2000}};
  for (const auto& c : cases) {
    OptimizeOperation operation(nullptr);
    RecordingDriver recorder;
    recorder.script = [](const std::vector<PassRecord>& passes) {
      return PassScript{passes.back().state.TargetFaceCount, 0.0f};
    };
    OptimizeSettings s = Settings(kStaged);
    s.TargetTriangleRatio = 0.01f;
    RunStaged(operation, recorder, MakeStrip(c.faces), s, Build());
    ASSERT_GE(recorder.passes.size(), 1u);
    EXPECT_EQ(recorder.passes[0].settings.TargetTriangleCount, c.budget) << c.faces;
    EXPECT_FALSE(recorder.passes[0].settings.RecalculateNormals);
    EXPECT_EQ(recorder.passes[0].state.TargetFaceCount, std::max(4u, ScaleFaceCount(c.faces, 0.01f))) << c.faces;
  }
}

TEST(SmartStagedStrategy, StateFieldsAndHookMembers) {
  OptimizeOperation plain(nullptr);
  RecordingDriver recorder;
  const auto script = [](const std::vector<PassRecord>& passes) {
    return PassScript{passes.size() == 1 ? 3000u : 4u, 0.0f};
  };
  recorder.script = script;
  OptimizeSettings s = Settings(kStaged);
  s.TargetTriangleCount = 2;  // raised to 4
  s.BorderImportance = 4;
  const MeshBuildParameters p = Build(2.0);
  MeshvaneMesh input = MakeStrip(3000);
  input.WedgeBinormals.clear();
  RunStaged(plain, recorder, input, s, p);
  const SmartOptimizerState& st = recorder.passes[0].state;
  EXPECT_EQ(st.StartFaceCount, 3000u);
  EXPECT_EQ(st.TargetFaceCount, 4u);
  EXPECT_EQ(st.Iteration, 0u);
  EXPECT_EQ(st.FaceMinimum, 0u);
  EXPECT_EQ(st.MaximumRepeats, 4u);
  EXPECT_TRUE(st.SteppingEnabled);
  EXPECT_FALSE(st.KeepDeviationBound);
  EXPECT_FALSE(st.ReleaseSeamsOnStep);
  EXPECT_EQ(st.BorderCollapseLimit, 0.0);
  EXPECT_EQ(st.MinimumFaceWeight, 1e-5);
  EXPECT_EQ(st.IterationDeviationLimit, 0.0);
  EXPECT_EQ(st.BorderWeight, 2500.0);
  EXPECT_EQ(st.SeamMoveLimit, -1.0);
  EXPECT_TRUE(st.ReportRemovedFaces);
  EXPECT_FALSE(st.AttributePresence.TangentFrame);
  EXPECT_TRUE(st.AttributePresence.TexCoords[0]);
  EXPECT_EQ(st.BuildParameters, &p);
  EXPECT_FALSE(st.StepCallback);
  EXPECT_EQ(recorder.passes[1].state.ReportRemovedFaces, false) << "only the first pass logs removed faces";

  IOptimizerDebugHook hook;
  hook.stagedSeamMoveLimit = 3.5;
  hook.stagedBorderWeight = 42.0;
  meshtest::HookHost host(&hook);
  OptimizeOperation hooked(host.get());
  RecordingDriver withHook;
  withHook.script = script;
  RunStaged(hooked, withHook, input, s, p);
  EXPECT_EQ(withHook.passes[0].state.SeamMoveLimit, 3.5);
  EXPECT_EQ(withHook.passes[0].state.BorderWeight, 42.0);
}

TEST(SmartStagedStrategy, PassesBoundAndIterativeStage) {
  const MeshvaneMesh input = MakeStrip(3000);
  OptimizeSettings s = Settings(kStaged);
  s.TargetTriangleCount = 100;

  {  // A first pass that reaches the target is the only run; deviation in mesh units.
    OptimizeOperation operation(nullptr);
    RecordingDriver recorder;
    recorder.script = [](const std::vector<PassRecord>&) { return PassScript{100, 3.0f}; };
    const RunResult run = RunStaged(operation, recorder, input, s, Build(2.0));
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(recorder.passes.size(), 1u);
    EXPECT_EQ(recorder.passes[0].settings.TargetTriangleCount, 2000u);
    EXPECT_EQ(run.deviation, 1.5f);
    EXPECT_EQ(run.output.GetFaceCount(), 100u);
  }
  {  // With a bound the second pass gets what is left of it (never below 1e-6), and no stage.
    for (float first : {0.25f, 5.0f}) {
      OptimizeOperation operation(nullptr);
      RecordingDriver recorder;
      recorder.script = [&](const std::vector<PassRecord>& passes) {
        return passes.size() == 1 ? PassScript{2000, first} : PassScript{500, 0.5f};
      };
      OptimizeSettings bounded = s;
      bounded.MaximumDeviation = 0.5f;
      bounded.NormalizeMeshScale = true;  // the bound in build units: 1.0
      const RunResult run = RunStaged(operation, recorder, input, bounded, Build(2.0));
      ASSERT_EQ(recorder.passes.size(), 2u);
      EXPECT_EQ(recorder.passes[0].settings.MaximumDeviation, 1.0f);
      EXPECT_EQ(recorder.passes[1].settings.MaximumDeviation, std::max(1e-6f, 1.0f - first));
      EXPECT_EQ(recorder.passes[1].settings.TargetTriangleCount, 100u);
      EXPECT_TRUE(recorder.passes[1].inPlace);
      EXPECT_TRUE(recorder.stageCalls.empty());
      EXPECT_EQ(run.deviation, (first + 0.5f) / 2.0f);
    }
  }
  {  // Without NormalizeMeshScale the host's bound is in the units of the mesh scaled by its
     // MeshScaleFactor, whatever the build scale: 0.5 of those units in a mesh built at scale 2.
    const struct {
      float meshScaleFactor, buildBound;
    } cases[] = {{1.0f, 1.0f}, {2.0f, 0.5f}, {4.0f, 0.25f}};
    for (const auto& c : cases) {
      OptimizeOperation operation(nullptr);
      RecordingDriver recorder;
      OptimizeSettings own = s;
      own.MaximumDeviation = 0.5f;
      own.MeshScaleFactor = c.meshScaleFactor;
      RunStaged(operation, recorder, input, own, Build(2.0));
      EXPECT_EQ(recorder.passes[0].settings.MaximumDeviation, c.buildBound) << c.meshScaleFactor;
    }
  }
  {  // Without a bound: more than T + 10 faces left run the iterative stage; exactly T + 10 not.
     // The layers keep every result on the input's surface, so no later pass counts as worse.
    const MeshvaneMesh layered = MakeLayeredStrip(30);
    for (uint32_t left : {110u, 111u}) {
      OptimizeOperation operation(nullptr);
      RecordingDriver recorder;
      recorder.script = [&](const std::vector<PassRecord>& passes) {
        if (passes.size() == 1) return PassScript{2000, 1.0f};
        if (passes.size() == 2) return PassScript{left, 2.0f};
        return PassScript{100, 4.0f};  // the stage's first pass reaches the target
      };
      const RunResult run = RunStaged(operation, recorder, layered, s, Build(2.0));
      if (left == 110) {
        EXPECT_TRUE(recorder.stageCalls.empty());
        EXPECT_EQ(run.deviation, 1.5f);
        continue;
      }
      ASSERT_EQ(recorder.stageCalls, std::vector<uint32_t>{111});
      ASSERT_EQ(recorder.passes.size(), 3u);
      const PassRecord& stage = recorder.passes[2];
      EXPECT_EQ(stage.settings.AlgorithmStrategy, kStaged);
      EXPECT_EQ(stage.state.StartFaceCount, 3000u) << "the progress base of the whole run";
      EXPECT_FALSE(stage.state.ReportRemovedFaces);
      EXPECT_EQ(stage.state.AccumulatedError, 0.0f) << "the stage has its own state";
      // Every share in build units, converted once: (1 + 2 + 4) / 2.
      EXPECT_EQ(run.deviation, 3.5f);
      EXPECT_EQ(run.output.GetFaceCount(), 100u);
    }
  }
}

// Without a bound, a later pass whose result lies more than half as far again from the input as
// the first attempt at the target is not taken: the strip loses surface with every face cut, 50
// per face along its length. The attempt is the first pass, or the second when the first only
// went down to the budget; the run's deviation is then the attempt's. A first pass that removed
// nothing is no attempt.
TEST(SmartStagedStrategy, LaterPassFurtherFromTheInputIsNotTaken) {
  const struct {
    const char* name;
    uint32_t inputFaces;
    std::vector<PassScript> passes;
    uint32_t stages;
    uint32_t faces;
    float deviation;  // mesh units, built at scale 2
  } cases[] = {
      {"second pass worse than the first", 1000, {{800, 1.0f}, {300, 2.0f}}, 0, 800, 0.5f},
      {"second pass a little worse than the first", 1000, {{800, 1.0f}, {750, 2.0f}, {750, 0.0f}}, 1, 750, 1.5f},
      {"stage worse than the second pass after a budget", 3000, {{2000, 1.0f}, {1900, 2.0f}, {100, 4.0f}}, 1,
       1900, 1.5f},
      {"stage worse than a second pass after a first that removed nothing", 1000,
       {{1000, 0.0f}, {900, 2.0f}, {100, 4.0f}}, 1, 900, 1.0f},
      {"stage worse than the first pass", 1000, {{800, 1.0f}, {800, 0.0f}, {100, 4.0f}}, 1, 800, 0.5f},
  };
  for (const auto& c : cases) {
    OptimizeOperation operation(nullptr);
    RecordingDriver recorder;
    recorder.script = [&](const std::vector<PassRecord>& passes) {
      return c.passes[std::min(passes.size(), c.passes.size()) - 1];
    };
    OptimizeSettings s = Settings(kStaged);
    s.TargetTriangleCount = 100;
    const RunResult run = RunStaged(operation, recorder, MakeStrip(c.inputFaces), s, Build(2.0));
    EXPECT_TRUE(run.ok) << c.name;
    EXPECT_EQ(recorder.stageCalls.size(), c.stages) << c.name;
    EXPECT_EQ(run.output.GetFaceCount(), c.faces) << c.name;
    EXPECT_EQ(run.deviation, c.deviation) << c.name;
  }
  {  // With a bound every pass keeps within it, and the second pass's result is taken.
    OptimizeOperation operation(nullptr);
    RecordingDriver recorder;
    recorder.script = [&](const std::vector<PassRecord>& passes) {
      return passes.size() == 1 ? PassScript{400, 0.25f} : PassScript{300, 0.5f};
    };
    OptimizeSettings s = Settings(kStaged);
    s.TargetTriangleCount = 100;
    s.MaximumDeviation = 1.0f;
    const RunResult run = RunStaged(operation, recorder, MakeStrip(1000), s, Build(1.0));
    EXPECT_EQ(run.output.GetFaceCount(), 300u);
  }
}

TEST(SmartIterativeStrategy, StateFieldsOfTheIterativeColumn) {
  OptimizeOperation operation(nullptr);
  RecordingDriver recorder;
  recorder.script = [](const std::vector<PassRecord>& passes) {
    return passes.size() == 1 ? PassScript{500, 0.0f} : PassScript{10, 0.0f};
  };
  OptimizeSettings s = Settings(kIterative);
  s.TargetTriangleCount = 10;
  s.PreserveSeams = false;
  MeshBuildParameters p = Build(1.0);
  p.smartErrorStep = 5.0;
  RunIterative(operation, recorder, MakeStrip(3000), s, p);
  ASSERT_EQ(recorder.passes.size(), 2u);
  const SmartOptimizerState& st = recorder.passes[0].state;
  EXPECT_EQ(st.StartFaceCount, 3000u);
  EXPECT_EQ(st.TargetFaceCount, 10u);
  EXPECT_EQ(st.Iteration, 1u);
  EXPECT_EQ(st.FaceMinimum, 15000u);
  EXPECT_EQ(st.MaximumRepeats, 4u);
  EXPECT_TRUE(st.SteppingEnabled);
  EXPECT_FALSE(st.KeepDeviationBound);
  EXPECT_TRUE(st.ReleaseSeamsOnStep);
  EXPECT_EQ(st.BorderCollapseLimit, 25.0);
  EXPECT_EQ(st.IterationDeviationLimit, 25.0);
  EXPECT_EQ(st.BorderWeight, 10.0);
  EXPECT_EQ(st.SeamMoveLimit, 5.0);
  EXPECT_TRUE(st.ReportRemovedFaces);
  EXPECT_EQ(st.AccumulatedError, 0.0f);
  const OptimizeSettings& first = recorder.passes[0].settings;
  EXPECT_EQ(first.MaximumDeviation, 25.0f);
  EXPECT_TRUE(first.PreserveSeams) << "the first pass starts with seams preserved";
  EXPECT_EQ(first.TargetTriangleCount, 2000u) << "budgeted";
  EXPECT_FALSE(recorder.passes[1].state.ReportRemovedFaces);
  EXPECT_TRUE(recorder.passes[1].state.FirstIterationWithinBudget) << "500 faces, within the budget of 2000";
  EXPECT_FALSE(recorder.passes[1].settings.PreserveSeams) << "released in iteration 1 within the budget";

  // Borders off: no border-to-border limit from the start; the hook can switch the budget off.
  IOptimizerDebugHook hook;
  hook.budgetedFirstPass = false;
  meshtest::HookHost host(&hook);
  OptimizeOperation hooked(host.get());
  RecordingDriver second;
  second.script = recorder.script;
  OptimizeSettings open = s;
  open.PreserveBorders = false;
  RunIterative(hooked, second, MakeStrip(3000), open, p);
  EXPECT_EQ(second.passes[0].state.BorderCollapseLimit, 0.0);
  EXPECT_EQ(second.passes[0].state.IterationDeviationLimit, 0.0);
  EXPECT_EQ(second.passes[0].settings.TargetTriangleCount, 10u) << "budget switched off by the hook";
}

TEST(SmartIterativeStrategy, BoundedRuns) {
  const MeshvaneMesh input = MakeStrip(3000);
  {  // 0 < L <= m: one pass bounded by L in build units, no repeats, no face minimum.
    OptimizeOperation operation(nullptr);
    RecordingDriver recorder;
    recorder.script = [](const std::vector<PassRecord>&) { return PassScript{1000, 6.0f}; };
    OptimizeSettings s = Settings(kIterative);
    s.TargetTriangleCount = 10;
    s.MaximumDeviation = 10.0f;  // 20 build units, at most m = 25
    s.PreserveSeams = false;
    const RunResult run = RunIterative(operation, recorder, input, s, Build(2.0));
    ASSERT_EQ(recorder.passes.size(), 1u);
    const PassRecord& pass = recorder.passes[0];
    EXPECT_EQ(pass.settings.MaximumDeviation, 20.0f);
    EXPECT_FALSE(pass.settings.PreserveSeams) << "single and the host asked for seams off";
    EXPECT_EQ(pass.settings.TargetTriangleCount, 10u) << "never budgeted";
    EXPECT_TRUE(pass.state.KeepDeviationBound);
    EXPECT_FALSE(pass.state.SteppingEnabled);
    EXPECT_EQ(pass.state.FaceMinimum, 0u);
    EXPECT_EQ(run.deviation, 3.0f);
  }
  {  // L > m: iterates like an unbounded run and stops once the sum reaches L.
    OptimizeOperation operation(nullptr);
    RecordingDriver recorder;
    recorder.script = [](const std::vector<PassRecord>& passes) {
      return PassScript{passes.back().inputFaces - 100, 20.0f};
    };
    OptimizeSettings s = Settings(kIterative);
    s.TargetTriangleCount = 10;
    s.MaximumDeviation = 60.0f;
    const RunResult run = RunIterative(operation, recorder, input, s, Build(1.0));
    ASSERT_EQ(recorder.passes.size(), 3u);
    for (const PassRecord& pass : recorder.passes) EXPECT_EQ(pass.settings.MaximumDeviation, 25.0f);
    EXPECT_EQ(run.deviation, 60.0f);
  }
}

TEST(SmartIterativeStrategy, RelaxesSeamsWeightsShadingThenWelds) {
  OptimizeOperation operation(nullptr);
  RecordingDriver recorder;
  // The first pass reduces (not to the budget of 2000), then nothing moves until the fifth
  // iteration's pass reaches T.
  recorder.script = [](const std::vector<PassRecord>& passes) {
    if (passes.size() == 1) return PassScript{2500, 0.0f};
    return PassScript{passes.size() == 6 ? 10u : passes.back().inputFaces, 0.0f};
  };
  MeshvaneMesh input = MakeStrip(3000);
  input.VertexOptimizerWeights.assign(input.GetVertexCount(), 0.5f);
  OptimizeSettings s = Settings(kIterative);
  s.TargetTriangleCount = 10;
  s.PreserveSeams = false;
  s.UseVertexWeights = true;
  s.ShadingImportance = 3;
  RunIterative(operation, recorder, input, s, Build(1.0));
  const std::vector<PassRecord> it = Iterations(recorder);
  ASSERT_EQ(it.size(), 5u);
  // Iteration 1: nothing released yet (the first pass is not within the budget).
  EXPECT_TRUE(it[0].settings.PreserveSeams);
  EXPECT_TRUE(it[0].settings.UseVertexWeights);
  EXPECT_EQ(it[0].settings.ShadingImportance, 3u);
  // 2: seams released by the no-progress check of 1; 3: vertex weights; 4: shading; 5: a weld.
  EXPECT_FALSE(it[1].settings.PreserveSeams);
  EXPECT_TRUE(it[1].settings.UseVertexWeights);
  EXPECT_FALSE(it[2].settings.UseVertexWeights);
  EXPECT_EQ(it[2].settings.ShadingImportance, 3u);
  EXPECT_EQ(it[3].settings.ShadingImportance, 1u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(it[i].state.WeldAttempts, 0u) << "iteration " << i + 1;
  EXPECT_GT(it[4].state.WeldAttempts, 0u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(it[i].state.Iteration, i + 1);
    EXPECT_EQ(it[i].state.BorderWeight, 10.0 - std::min(i, 5u));
    EXPECT_EQ(it[i].settings.MaximumDeviation, 25.0f);
  }
}

TEST(SmartIterativeStrategy, NeverWeldsInIterationOne) {
  // Seams preserved by the host, no weights, no shading to release: iteration 1's no-progress
  // check asks for a weld, which comes in iteration 2.
  OptimizeOperation operation(nullptr);
  RecordingDriver recorder;
  recorder.script = [](const std::vector<PassRecord>& passes) {
    if (passes.size() == 1) return PassScript{1000, 0.0f};
    return PassScript{passes.size() == 3 ? 10u : passes.back().inputFaces, 0.0f};
  };
  OptimizeSettings s = Settings(kIterative);
  s.TargetTriangleCount = 10;
  s.ShadingImportance = 1;
  RunIterative(operation, recorder, MakeStrip(3000), s, Build(1.0));
  const std::vector<PassRecord> it = Iterations(recorder);
  ASSERT_EQ(it.size(), 2u);
  EXPECT_EQ(it[0].state.WeldAttempts, 0u);
  EXPECT_EQ(it[1].state.WeldAttempts, 65u) << "nothing within reach: the first try and 64 retries";
}

TEST(SmartIterativeStrategy, WeldThresholdEntersTheSumInBuildUnits) {
  // A grid with one vertex split off 0.04 from its twin: the weld of iteration 2 merges it at
  // K = 0.05 (two steps of 0.025 at build scale 4), and the run's deviation is K in mesh units.
  MeshvaneMesh input = meshtest::MakeGrid(4);
  input.VertexPositions.push_back(input.VertexPositions[6] + Vec3(0.0f, 0.04f, 0.0f));
  for (size_t w = 0; w < input.WedgeIndices.size(); ++w) {
    if (input.WedgeIndices[w] == 6) {
      input.WedgeIndices[w] = 25;
      break;
    }
  }
  const uint32_t faces = input.GetFaceCount();
  for (double scale : {1.0, 4.0}) {
    OptimizeOperation operation(nullptr);
    RecordingDriver recorder;
    recorder.script = [&](const std::vector<PassRecord>& passes) {
      return PassScript{passes.size() == 3 ? 4u : faces, 0.0f};
    };
    OptimizeSettings s = Settings(kIterative);
    s.TargetTriangleCount = 4;
    s.ShadingImportance = 0;
    const RunResult run = RunIterative(operation, recorder, input, s, Build(scale, 10.0f));
    ASSERT_EQ(recorder.passes.size(), 3u);
    EXPECT_EQ(recorder.passes[2].inputVertices, 25u) << "the twin was merged";
    EXPECT_EQ(recorder.passes[2].state.SuccessfulWelds, 1u);
    float k = 0.0f;
    for (uint32_t a = 0; a < recorder.passes[2].state.WeldAttempts; ++a) k += SmartWeldThresholdStep(a, scale);
    EXPECT_FLOAT_EQ(run.deviation, k) << scale;
    EXPECT_FLOAT_EQ(k, scale == 1.0 ? 0.1f : 0.05f);
  }
}

TEST(SmartIterativeStrategy, AWeldThatWouldLeaveFewerFacesThanTheTargetIsNotTaken) {
  // Vertex 7 of a grid stands 0.04 from vertex 6: the weld that merges them flattens the two faces
  // on their edge, which would leave 30 faces for a target of 31. The run ends with the 32 faces
  // of the pass before, and the weld adds nothing to the deviation.
  MeshvaneMesh input = meshtest::MakeGrid(4);
  input.VertexPositions[7] = input.VertexPositions[6] + Vec3(0.04f, 0.0f, 0.0f);
  OptimizeOperation operation(nullptr);
  RecordingDriver recorder;  // every pass leaves its input as it was
  OptimizeSettings s = Settings(kIterative);
  s.TargetTriangleCount = 31;
  s.ShadingImportance = 0;
  const RunResult run = RunIterative(operation, recorder, input, s, Build(1.0, 10.0f));
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.output.GetFaceCount(), 32u);
  EXPECT_EQ(recorder.passes.size(), 2u) << "the first pass and iteration 1; iteration 2 welded and stopped";
  EXPECT_EQ(run.deviation, 0.0f);
}

TEST(SmartIterativeStrategy, WeldExhaustionAtTheBoundingRadius) {
  OptimizeOperation operation(nullptr);
  RecordingDriver recorder;
  recorder.script = [](const std::vector<PassRecord>& passes) {
    if (passes.size() == 1) return PassScript{1000, 0.0f};
    return PassScript{passes.size() == 5 ? 10u : passes.back().inputFaces, 0.0f};
  };
  OptimizeSettings s = Settings(kIterative);
  s.TargetTriangleCount = 10;
  s.ShadingImportance = 1;
  RunIterative(operation, recorder, MakeStrip(3000), s, Build(1.0, 0.05f));
  const std::vector<PassRecord> it = Iterations(recorder);
  ASSERT_EQ(it.size(), 4u);
  EXPECT_EQ(it[1].state.WeldAttempts, 65u);
  // The weld reached the radius and merged nothing: nothing is protected from then on.
  EXPECT_TRUE(it[1].settings.PreserveBorders);
  for (uint32_t i = 2; i < 4; ++i) {
    EXPECT_FALSE(it[i].settings.PreserveBorders);
    EXPECT_FALSE(it[i].settings.PreserveSeams);
    EXPECT_EQ(it[i].state.BorderCollapseLimit, 0.0);
    EXPECT_EQ(it[i].state.WeldAttempts, 65u) << "no weld pending any more";
  }
  EXPECT_EQ(it[2].state.IterationDeviationLimit, 25.0) << "set again by every pass";
}

TEST(SmartIterativeStrategy, IterationCapAndUnprotectedLastIterations) {
  OptimizeOperation operation(nullptr);
  RecordingDriver recorder;
  recorder.script = [](const std::vector<PassRecord>& passes) {
    return PassScript{passes.back().inputFaces - (passes.size() == 1 ? 1000 : 1), 0.01f};
  };
  OptimizeSettings s = Settings(kIterative);
  s.TargetTriangleCount = 10;
  const RunResult run = RunIterative(operation, recorder, MakeStrip(3000), s, Build(1.0));
  const std::vector<PassRecord> it = Iterations(recorder);
  ASSERT_EQ(it.size(), 500u);
  EXPECT_EQ(run.output.GetFaceCount(), 1500u);
  for (uint32_t i = 0; i < 500; ++i) {
    const bool unprotected = i + 1 >= 497;
    EXPECT_EQ(it[i].settings.MaximumDeviation, unprotected ? 0.0f : 25.0f) << i + 1;
    EXPECT_EQ(it[i].settings.PreserveSeams, !unprotected) << i + 1;
    EXPECT_EQ(it[i].settings.PreserveBorders, !unprotected) << i + 1;
  }
}

TEST(SmartIterativeStrategy, SixtySecondFallBackOnceThroughTheClock) {
  // Every pass leaves W as it was and splits one vertex off again, so every weld merges; the
  // clock runs 5 s a reading. After more than 20 successful welds and a minute the run goes back
  // to the mesh before the first weld, once, and drops the border-to-border limit.
  for (bool preserveBorders : {true, false}) {
    OptimizeOperation operation(nullptr);
    int64_t now = 0;
    operation._clock = [&] { return now += 5'000'000'000; };
    RecordingDriver recorder;
    uint32_t passCount = 0;
    SmartPassDriver driver = recorder.Driver(operation);
    const auto record = driver.RunPass;
    driver.RunPass = [&](const IMeshvaneMesh* mesh, IMeshvaneMesh* output, float* deviation,
                         const OptimizeSettings& settings, SmartOptimizerState& state) {
      if (!record(mesh, output, deviation, settings, state)) return false;
      if (++passCount == 40) {
        KeepFaces(*MeshvaneMesh::Cast(output), 4);
        return true;
      }
      if (passCount == 1) return true;
      // The working mesh W gets a vertex split off 0.01 from the one a corner names, for the next
      // weld to merge (a stand-in's liberty: the real driver never writes its input).
      MeshvaneMesh& working = *const_cast<MeshvaneMesh*>(MeshvaneMesh::Cast(mesh));
      const uint32_t corner = 3 * (passCount % working.GetFaceCount());
      working.VertexPositions.push_back(working.VertexPositions[working.WedgeIndices[corner]] +
                                        Vec3(0.01f, 0.0f, 0.0f));
      working.WedgeIndices[corner] = working.GetVertexCount() - 1;
      return true;
    };
    OptimizeSettings s = Settings(kIterative);
    s.TargetTriangleCount = 4;
    s.ShadingImportance = 0;
    s.PreserveBorders = preserveBorders;
    float deviation = 0.0f;
    MeshvaneMesh output;
    const MeshvaneMesh input = meshtest::MakeGrid(6);
    ASSERT_TRUE(operation.RunSmartIterative(driver, &input, &output, &deviation, s, Build(1.0, 100.0f), nullptr));
    const std::vector<PassRecord> it = Iterations(recorder);
    uint32_t fallBacks = 0;
    for (size_t i = 1; i < it.size(); ++i) {
      if (it[i - 1].state.BorderCollapseLimit > 0.0 && it[i].state.BorderCollapseLimit == 0.0) {
        ++fallBacks;
        EXPECT_GT(it[i - 1].state.SuccessfulWelds, 20u);
        EXPECT_EQ(it[i].state.SuccessfulWelds, it[i - 1].state.SuccessfulWelds) << "no weld in that iteration";
        EXPECT_EQ(it[i].inputVertices, it[0].inputVertices + 1) << "back to the mesh before the first weld";
        EXPECT_FALSE(it[i].settings.PreserveSeams);
      }
    }
    EXPECT_EQ(fallBacks, preserveBorders ? 1u : 0u);
  }
}

TEST(SmartStrategyRun, ProgressIsOneRisingRangeEndingAtOne) {
  for (uint32_t target : {100u, 5000u}) {
    OptimizeOperation operation(nullptr);
    std::vector<float> progress;
    operation._progressCallback = [&](IOptimizeOperation*, const IMeshvaneMesh*, IMeshvaneMesh*, float value,
                                      unsigned, unsigned) { progress.push_back(value); };
    RecordingDriver recorder;
    recorder.script = [](const std::vector<PassRecord>& passes) {
      if (passes.size() <= 2) return PassScript{passes.size() == 1 ? 2000u : 1000u, 1.0f};
      return PassScript{passes.back().inputFaces - 300, 1.0f};
    };
    OptimizeSettings s = Settings(kStaged);
    s.TargetTriangleCount = target;
    RunStaged(operation, recorder, MakeStrip(3000), s, Build());
    ASSERT_GE(progress.size(), 2u);
    for (size_t i = 0; i < progress.size(); ++i) {
      EXPECT_GE(progress[i], 0.0f);
      EXPECT_LE(progress[i], 1.0f);
      if (i > 0) {
        EXPECT_GE(progress[i], progress[i - 1]) << i;
      }
    }
    EXPECT_EQ(progress.back(), 1.0f);
  }
}

TEST(SmartStrategyRun, RefusedPassFailsAndLeavesTheOutput) {
  for (uint32_t strategy : {kStaged, kIterative}) {
    for (uint32_t refused : {1u, 2u}) {
      OptimizeOperation operation(nullptr);
      RecordingDriver recorder;
      recorder.accept = [&](const PassRecord&) { return recorder.passes.size() < refused; };
      recorder.script = [](const std::vector<PassRecord>&) { return PassScript{500, 1.0f}; };
      OptimizeSettings s = Settings(strategy);
      s.TargetTriangleCount = 10;
      MeshvaneMesh output = meshtest::MakeQuad();
      float deviation = -1.0f;
      const MeshvaneMesh input = MakeStrip(3000);
      const bool ok = strategy == kStaged
                          ? operation.RunSmartStaged(recorder.Driver(operation), &input, &output, &deviation, s, Build())
                          : operation.RunSmartIterative(recorder.Driver(operation), &input, &output, &deviation, s,
                                                        Build(), nullptr);
      EXPECT_FALSE(ok);
      EXPECT_EQ(output.GetFaceCount(), 2u) << "the host's output as it was";
    }
  }
}

TEST(SmartStrategyRun, InputAsOutputAndTargetAboveTheFaceCount) {
  OptimizeOperation operation(nullptr);
  RecordingDriver recorder;
  MeshvaneMesh mesh = MakeStrip(300);
  OptimizeSettings s = Settings(kStaged);
  s.TargetTriangleCount = 5000;
  float deviation = -1.0f;
  ASSERT_TRUE(operation.RunSmartStaged(recorder.Driver(operation), &mesh, &mesh, &deviation, s, Build()));
  EXPECT_EQ(recorder.passes.size(), 1u);
  EXPECT_EQ(mesh.GetFaceCount(), 300u);
  EXPECT_EQ(deviation, 0.0f);

  // A NaN, negative or large ratio gives a defined target: clamped to [0, 1], at least 4.
  for (float ratio : {std::nanf(""), -2.0f, 1e30f}) {
    RecordingDriver r;
    OptimizeSettings q = Settings(kIterative);
    q.TargetTriangleRatio = ratio;
    MeshvaneMesh in = MakeStrip(300);
    MeshvaneMesh out;
    ASSERT_TRUE(operation.RunSmartIterative(r.Driver(operation), &in, &out, &deviation, q, Build(), nullptr));
    EXPECT_EQ(r.passes[0].state.TargetFaceCount, ratio > 1.0f ? 300u : 4u) << ratio;
  }
}
