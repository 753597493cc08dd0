// The occluding caps: the shell's own settings, what happens without hidden faces or without
// borders, borders that collapse together, and a deep cup closed by its caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "MeshChecks.h"
#include "MessageLogCapture.h"
#include "SurfaceFixtures.h"
#include "meshops/MeshSpatialQuery.h"

using namespace surfacetest;

namespace {

// The shell's surface step with fewer and smaller views, to keep the tests quick; the rule that
// accepts the result is the shell's own.
SurfaceConstructionSettings QuickShellSettings() {
  SurfaceConstructionSettings settings = OcclusionShellSurfaceSettings();
  settings.HiddenFaceViewPitchCount = 8;
  settings.HiddenFaceViewYawCount = 8;
  settings.HiddenFaceViewResolution = 128;
  return settings;
}

// A box without its top (+z) side: a single-sheet cup open upwards.
MeshvaneMesh Cup(Vec3 lo, Vec3 hi) {
  MeshvaneMesh cup = Box(lo, hi);
  IndexSet top;
  top.Insert(2);
  top.Insert(3);
  cup.RemoveFaceSet(top);
  return cup;
}

// An open tube of `rows` rows of quads (two triangles each) between rings of `segments` vertices
// at z = 0, 1, ..., rows, radius 1 around the z axis, wound outwards.
MeshvaneMesh Tube(uint32_t segments, uint32_t rows) {
  std::vector<Vec3> positions;
  for (uint32_t j = 0; j <= rows; ++j)
    for (uint32_t i = 0; i < segments; ++i) {
      const float angle = 6.2831853f * float(i) / float(segments);
      positions.emplace_back(std::cos(angle), std::sin(angle), float(j));
    }
  std::vector<uint32_t> wedges;
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < segments; ++i) {
      const uint32_t a = j * segments + i, b = j * segments + (i + 1) % segments;
      wedges.insert(wedges.end(), {a, b, b + segments, a, b + segments, a + segments});
    }
  return meshtest::MakeMesh(positions, wedges);
}

std::set<std::tuple<float, float, float>> DistinctPositions(const MeshvaneMesh& mesh) {
  std::set<std::tuple<float, float, float>> positions;
  for (const Vec3& p : mesh.VertexPositions) positions.emplace(p.x, p.y, p.z);
  return positions;
}

}  // namespace

TEST(OcclusionShellTest, ShellSettingsAreTheShellsOwn) {
  const SurfaceConstructionSettings settings = OcclusionShellSurfaceSettings();
  EXPECT_FALSE(settings.MarkBackFacingFaces);
  EXPECT_TRUE(settings.CullHiddenFaces);
  EXPECT_EQ(settings.HiddenFaceViewPitchCount, 16u);
  EXPECT_EQ(settings.HiddenFaceViewYawCount, 20u);
  EXPECT_EQ(settings.HiddenFaceViewResolution, 1024u);
  EXPECT_EQ(settings.HiddenFaceExpansion, 2u);
  EXPECT_TRUE(settings.ReleaseVoxelsAfterExtraction);
  ASSERT_TRUE(settings.AcceptHiddenFaceResult);
  OcclusionCullResult result;
  result.CulledFaceRatio = 0.02f;
  EXPECT_TRUE(settings.AcceptHiddenFaceResult(nullptr, nullptr, nullptr, result));
  result.CulledFaceRatio = 0.0199f;
  EXPECT_FALSE(settings.AcceptHiddenFaceResult(nullptr, nullptr, nullptr, result));
  EXPECT_EQ(settings.MinimumCulledFaceRatio, 0.02f);
}

TEST(OcclusionShellTest, KnowingTheRuleNeverChangesTheCaps) {
  // Whether or not the cull from a few views skips the full one, the caps are the same: inputs
  // with nothing, a little and much hidden.
  const std::vector<std::pair<std::string, MeshvaneMesh>> inputs = {
      {"box", Box(Vec3(-50, -40, -30), Vec3(50, 40, 30))},
      {"shallow cup", Cup(Vec3(-40, -40, 0), Vec3(40, 40, 30))},
      {"deep cup", Cup(Vec3(-20, -20, 0), Vec3(20, 20, 400))},
      {"tube", Tube(24, 6)},
  };
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    MeshvaneMesh caps[2];
    bool built[2];
    for (int known = 0; known < 2; ++known) {
      SparseDistanceField field(nullptr);
      SurfaceConstructionSettings settings = QuickShellSettings();
      if (!known) settings.MinimumCulledFaceRatio = 0.0f;
      built[known] = BuildUnsignedDistanceShell(&input, &caps[known], &field, FitSettings(40), {}, settings);
    }
    EXPECT_EQ(built[0], built[1]);
    EXPECT_EQ(caps[0].VertexPositions, caps[1].VertexPositions);
    EXPECT_EQ(caps[0].WedgeIndices, caps[1].WedgeIndices);
  }
}

TEST(OcclusionShellTest, NothingHiddenGivesNoCaps) {
  // Every face of the shell around a closed box is seen from outside. With the shell's rule known
  // to the surface construction, the cull from a few of the views already proves the rejection and
  // the full cull (with its call of the rule) is skipped; without it the full cull hides nothing.
  const MeshvaneMesh box = Box(Vec3(-50, -40, -30), Vec3(50, 40, 30));
  for (const bool ruleKnown : {false, true}) {
    SCOPED_TRACE(ruleKnown ? "rule known" : "rule not known");
    SparseDistanceField field(nullptr);
    MeshvaneMesh caps;
    SurfaceConstructionSettings settings = QuickShellSettings();
    if (!ruleKnown) settings.MinimumCulledFaceRatio = 0.0f;
    float hidden = -1.0f;
    const auto accept = settings.AcceptHiddenFaceResult;
    settings.AcceptHiddenFaceResult = [&](SparseDistanceField* f, const IMeshvaneMesh* source, IMeshvaneMesh* surface,
                                          const OcclusionCullResult& result) {
      hidden = result.CulledFaceRatio;
      return accept(f, source, surface, result);
    };
    EXPECT_FALSE(BuildUnsignedDistanceShell(&box, &caps, &field, FitSettings(32), {}, settings));
    EXPECT_EQ(hidden, ruleKnown ? -1.0f : 0.0f);
    EXPECT_EQ(caps.GetFaceCount(), 0u);
    EXPECT_EQ(caps.GetVertexCount(), 0u);
  }
}

class OcclusionShellFailureTest : public meshtest::LogTest {};

TEST_F(OcclusionShellFailureTest, AFieldThatCannotBeComputedIsReported) {
  MeshvaneMesh broken = Box(Vec3(0, 0, 0), Vec3(1, 1, 1));
  broken.WedgeIndices[4] = 99;
  SparseDistanceField field(nullptr);
  MeshvaneMesh caps;
  EXPECT_FALSE(BuildUnsignedDistanceShell(&broken, &caps, &field, FitSettings(32), {}, QuickShellSettings()));
  const std::vector<std::string> lines = TakeLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR: Failed to compute unsigned distance field.");
  EXPECT_EQ(caps.GetFaceCount(), 0u);
}

TEST(OcclusionShellTest, BordersCollapseToTheirCentroids) {
  struct Case {
    const char* name;
    MeshvaneMesh surface;
    uint32_t faces;  // faces touching a border
    std::set<std::tuple<float, float, float>> centroids;
  };
  const Case cases[] = {
      // No border: nothing to close.
      {"closed", Box(Vec3(0, 0, 0), Vec3(1, 1, 1)), 0, {}},
      // Borders at z = 0 and z = 3 touch different faces: two caps, the middle row dropped.
      {"two separate borders", Tube(16, 3), 64, {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 3.0f}}},
      // Every face touches both borders: one group, one centroid.
      {"borders sharing faces", Tube(16, 1), 32, {{0.0f, 0.0f, 0.5f}}},
  };
  for (const Case& c : cases) {
    MeshvaneMesh surface = c.surface;
    std::vector<float> reports;
    const bool built = CollapseBordersIntoCaps(surface, [&](float value) { reports.push_back(value); });
    EXPECT_EQ(built, c.faces > 0) << c.name;
    EXPECT_EQ(reports, (std::vector<float>{0.85f, 0.9f, 0.95f})) << c.name;
    EXPECT_EQ(surface.GetFaceCount(), c.faces) << c.name;
    if (c.faces == 0) {
      EXPECT_EQ(surface.GetVertexCount(), 0u) << c.name;
      continue;
    }
    // The collapsed borders sit at their centroids (within rounding of the ring's sum).
    std::set<std::tuple<float, float, float>> centroids;
    for (const auto& [x, y, z] : DistinctPositions(surface)) {
      if (std::fabs(x) < 1e-6f && std::fabs(y) < 1e-6f) centroids.emplace(0.0f, 0.0f, z);
    }
    EXPECT_EQ(centroids, c.centroids) << c.name;
  }
}

TEST(OcclusionShellTest, ADeepCupGetsCapsThatCloseIt) {
  // Views do not reach the bottom half of a narrow, deep cup: the shell around it loses its faces
  // there, and the faces around the new border, collapsed, close the cup like a lid.
  const MeshvaneMesh cup = Cup(Vec3(-20, -20, 0), Vec3(20, 20, 400));
  SparseDistanceField field(nullptr);
  MeshvaneMesh caps;
  ProgressLog log;
  ASSERT_TRUE(BuildUnsignedDistanceShell(&cup, &caps, &field, FitSettings(48), log.Function(), QuickShellSettings()));
  EXPECT_GT(caps.GetFaceCount(), 0u);
  // The field's own reports (up to 0.4) follow its queue and may fall back; from the surface on
  // they rise to 1.
  const auto surfaceStart = std::find_if(log.values.begin(), log.values.end(), [](float v) { return v >= 0.4f; });
  ASSERT_NE(surfaceStart, log.values.end());
  EXPECT_TRUE(std::is_sorted(surfaceStart, log.values.end()));
  EXPECT_EQ(log.values.back(), 1.0f);
  EXPECT_EQ(field._voxelDistances.Size(), 0u);  // released after extraction
  // A ray up the middle of the cup, from its bottom to above its rim, meets the caps; one outside
  // the cup does not.
  MeshSpatialQuery tree(&caps);
  tree.Build();
  uint32_t face;
  double startWeight, endWeight;
  MeshvaneVector3<float> barycentric;
  EXPECT_TRUE(tree.IntersectSegment(Vec3(4, 3, 1), Vec3(4, 3, 500), face, startWeight, endWeight, barycentric));
  EXPECT_FALSE(tree.IntersectSegment(Vec3(60, 0, 1), Vec3(60, 0, 500), face, startWeight, endWeight, barycentric));
  for (const Vec3& p : caps.VertexPositions) {
    EXPECT_LT(std::fabs(p.x), 20.0f);
    EXPECT_LT(std::fabs(p.y), 20.0f);
  }
}
