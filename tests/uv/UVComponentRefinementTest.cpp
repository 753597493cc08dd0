#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "../../examples/GeneratedMeshes.h"
#include "MessageLogCapture.h"
#include "RefinementFixtures.h"
#include "sdk/MeshvaneSDK.h"
#include "uv/TexCoordShells.h"
#include "uv/UVComponentRefinement.h"

using namespace Meshvane;
using refinetest::MeshDifference;
using refinetest::Vec2;
using refinetest::Vec3;

namespace {

class UVRefinementTest : public meshtest::LogTest {};

// Every step off: only the shell offset and the weld run.
UVComponentRefinementSettings NoSteps() {
  UVComponentRefinementSettings settings;
  settings.MergeShells = settings.AttachSmallShells = settings.StitchSeamChains = false;
  settings.MergeShellsAfterStitching = settings.NormalizeShellScale = false;
  return settings;
}

// The settings the unwrap operation passes.
UVComponentRefinementSettings UnwrapsSettings() {
  UVComponentRefinementSettings settings;
  settings.NormalizeShellScale = false;
  return settings;
}

UnwrapResult Refine(IMeshvane* host, MeshvaneMesh& component, const UVComponentRefinementSettings& settings) {
  const UVComponentRefinementStage stage(host);
  return RefineUVComponent(stage, component, settings, {});
}

// A closed cube on eight shared vertices at `origin`, each side a unit square in texture space
// moved to its own place (six shells).
void AppendCube(MeshvaneMesh& mesh, Vec3 origin) {
  const uint32_t base = mesh.GetVertexCount();
  for (uint32_t v = 0; v < 8; ++v) {
    mesh.VertexPositions.push_back(Vec3(origin.x + float(v & 1), origin.y + float((v >> 1) & 1), origin.z + float(v >> 2)));
  }
  const uint32_t sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const Vec2 square[4] = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)};
  for (uint32_t s = 0; s < 6; ++s) {
    const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
    for (const uint32_t k : order) {
      mesh.WedgeIndices.push_back(base + sides[s][k]);
      mesh.WedgeTexCoords[0].push_back(Vec2(square[k].x + 2.0f * float(s), square[k].y + 2.0f * float(base / 8)));
      mesh.WedgeNormals.push_back(Vec3(0, 0, 1));
    }
  }
}

}  // namespace

TEST_F(UVRefinementTest, TriangleAreaFromSides) {
  double area = -1.0;
  EXPECT_TRUE(TriangleAreaFromSides(3, 4, 5, area));
  EXPECT_EQ(area, 6.0);
  EXPECT_TRUE(TriangleAreaFromSides(5, 3, 4, area));
  EXPECT_EQ(area, 6.0);
  EXPECT_FALSE(TriangleAreaFromSides(1, 1, 2, area));
  EXPECT_EQ(area, 0.0);
  EXPECT_FALSE(TriangleAreaFromSides(1, 1, std::nan(""), area));
  EXPECT_TRUE(TexCoordTriangleArea(Vec2(0, 0), Vec2(3, 0), Vec2(0, 4), area));
  EXPECT_NEAR(area, 6.0, 1e-12);
  EXPECT_TRUE(TexCoordTriangleArea(Vec2(0, 0), Vec2(1, 1), Vec2(2, 2), area));
  EXPECT_EQ(area, 0.0);
}

TEST_F(UVRefinementTest, WithEveryStepOffShellsMoveByTheirIdentifierAndRoundingIsWelded) {
  MeshvaneSDK host;
  // Three columns of a 3 x 2 grid, each its own shell.
  MeshvaneMesh mesh = refinetest::MakeShellGrid(
      3, 2, [](uint32_t i, uint32_t) { return i; }, [](uint32_t s, float x, float y) { return Vec2(x + 5.0f * float(s), y); });
  const MeshvaneMesh before = mesh;
  ASSERT_TRUE(Refine(&host, mesh, NoSteps()).Success);
  for (uint32_t k = 0; k < mesh.GetWedgeCount(); ++k) {
    const float shell = float(uint32_t(before.WedgeTexCoords[0][k].x / 5.0f - 0.001f));
    const float offset = 1e-4f * shell;
    EXPECT_EQ(mesh.WedgeTexCoords[0][k], Vec2(before.WedgeTexCoords[0][k].x + offset, before.WedgeTexCoords[0][k].y + offset))
        << k;
  }
  EXPECT_EQ(MeshDifference(mesh, before), "WedgeTexCoords0 ");

  // Two corners of vertex 0 in one shell: 4e-6 apart they are welded, 2e-5 apart they stay apart.
  for (const float u : {0.300004f, 0.30002f}) {
    MeshvaneMesh quad = meshtest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3},
                                           {{0.3f, 0.5f}, {1, 0}, {1, 1}, {u, 0.5f}, {1, 1}, {0, 1}});
    ASSERT_TRUE(Refine(&host, quad, NoSteps()).Success);
    EXPECT_EQ(quad.WedgeTexCoords[0][0] == quad.WedgeTexCoords[0][3], u == 0.300004f) << u;
    EXPECT_EQ(quad.WedgeTexCoords[0][0], Vec2(0.3f, 0.5f));
  }
}

TEST_F(UVRefinementTest, ScaleStepMatchesTextureAreaToSurfaceArea) {
  MeshvaneSDK host;
  UVComponentRefinementSettings scaleOnly = NoSteps();
  scaleOnly.NormalizeShellScale = true;
  struct Case {
    const char* name;
    std::vector<Vec3> positions;
    std::vector<Vec2> texCoords;
    std::vector<Vec2> expected;
  };
  const std::vector<Vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Vec3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const Case cases[] = {
      {"twice too large", square, {{0, 0}, {2, 0}, {2, 2}, {0, 0}, {2, 2}, {0, 2}}, {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}},
      {"no texture area: scale 1", square, {{0, 0}, {1, 0}, {2, 0}, {0, 0}, {2, 0}, {3, 0}}, {{0, 0}, {1, 0}, {2, 0}, {0, 0}, {2, 0}, {3, 0}}},
      {"no surface area: scale 0", line, {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}, std::vector<Vec2>(6, Vec2(0, 0))},
  };
  for (const Case& c : cases) {
    MeshvaneMesh mesh = meshtest::MakeMesh(c.positions, {0, 1, 2, 0, 2, 3}, c.texCoords);
    ASSERT_TRUE(Refine(&host, mesh, scaleOnly).Success);
    for (uint32_t k = 0; k < 6; ++k) {
      EXPECT_NEAR(mesh.WedgeTexCoords[0][k].x, c.expected[k].x, 1e-6) << c.name << " " << k;
      EXPECT_NEAR(mesh.WedgeTexCoords[0][k].y, c.expected[k].y, 1e-6) << c.name << " " << k;
    }
  }
}

TEST_F(UVRefinementTest, PipelineValidationAndEmptyComponents) {
  MeshvaneSDK host;
  MeshvaneMesh quad = meshtest::MakeQuad();
  const MeshvaneMesh before = quad;
  UVComponentRefinementSettings settings;
  settings.TexCoordIndexOutput = 8;
  EXPECT_FALSE(Refine(&host, quad, settings).Success);
  settings.TexCoordIndexOutput = 1;
  EXPECT_FALSE(Refine(&host, quad, settings).Success);
  quad.WedgeTexCoords[0].pop_back();
  settings.TexCoordIndexOutput = 0;
  EXPECT_FALSE(Refine(&host, quad, settings).Success);
  quad = before;
  EXPECT_EQ(MeshDifference(quad, before), "");
  MeshvaneMesh empty;
  EXPECT_TRUE(Refine(&host, empty, settings).Success);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(UVRefinementTest, MergingSewsAnIslandAndRelaxesTheShellOrRollsTheWholeStepBack) {
  // A 4 x 3 grid with a four-face island (quads (1, 1) and (2, 1)) scaled and moved away.
  const MeshvaneMesh island = refinetest::MakeShellGrid(
      4, 3, [](uint32_t i, uint32_t j) { return (j == 1 && (i == 1 || i == 2)) ? 1u : 0u; },
      [](uint32_t s, float x, float y) { return s == 1 ? Vec2(2.0f * x + 0.25f, 2.0f * y + 0.5f) : Vec2(x, y); });
  UVComponentRefinementSettings settings = UnwrapsSettings();
  settings.AttachSmallShells = false;
  MeshvaneSDK host;
  MeshvaneMesh merged = island;
  ASSERT_TRUE(Refine(&host, merged, settings).Success);
  // One shell (id 0) laid out flat: the island sits in its hole again.
  for (uint32_t k = 0; k < merged.GetWedgeCount(); ++k) {
    const Vec3& p = merged.VertexPositions[merged.WedgeIndices[k]];
    EXPECT_NEAR(merged.WedgeTexCoords[0][k].x, p.x, 1e-5) << k;
    EXPECT_NEAR(merged.WedgeTexCoords[0][k].y, p.y, 1e-5) << k;
  }

  // A refused re-flattening undoes the whole step: every shell keeps its coordinates and its
  // identifier, and moves by the identifier times 1e-4.
  refinetest::FailingSolverHost failingHost;
  MeshvaneMesh rolledBack = island;
  ASSERT_TRUE(Refine(&failingHost, rolledBack, settings).Success);
  std::vector<uint32_t> shellIds;
  uint32_t shellCount = 0;
  FindTexCoordShells(island, shellIds, shellCount, 0, 1e-5f);
  ASSERT_EQ(shellCount, 2u);
  for (uint32_t k = 0; k < rolledBack.GetWedgeCount(); ++k) {
    const Vec2 uv = island.WedgeTexCoords[0][k];
    const float offset = 1e-4f * float(shellIds[k]);
    EXPECT_EQ(rolledBack.WedgeTexCoords[0][k], Vec2(uv.x + offset, uv.y + offset)) << k;
  }
}

TEST_F(UVRefinementTest, ZippingClosesSeamsInsideAShellWhoseSidesRunAlike) {
  MeshvaneSDK host;
  UVComponentRefinementSettings zipOnly = NoSteps();
  zipOnly.StitchSeamChains = true;
  // A slit along x = 2 from the border up to (2, 2), its sides spread apart by a shear s: the first
  // edges of the sides point along (s, 1) and (-s, 1), whose cosine is (1 - s^2) / (1 + s^2).
  for (const float spread : {0.1f, 1.0f, 10.0f}) {
    MeshvaneMesh slit = refinetest::MakeShellGrid(
        4, 4, [](uint32_t i, uint32_t j) { return j < 2 ? (i < 2 ? 0u : 1u) : 2u; },
        [spread](uint32_t s, float x, float y) {
          const float shift = spread * (2.0f - y);
          return s == 0 ? Vec2(x - shift, y) : s == 1 ? Vec2(x + shift, y) : Vec2(x, y);
        });
    ASSERT_TRUE(Refine(&host, slit, zipOnly).Success);
    // The corners on the slit (vertices 2 and 7) now agree on both sides when zipped.
    const bool zipped = spread < 5.0f;
    for (const uint32_t vertex : {2u, 7u}) {
      std::vector<Vec2> seen;
      for (uint32_t k = 0; k < slit.GetWedgeCount(); ++k) {
        if (slit.WedgeIndices[k] == vertex &&
            std::find(seen.begin(), seen.end(), slit.WedgeTexCoords[0][k]) == seen.end()) {
          seen.push_back(slit.WedgeTexCoords[0][k]);
        }
      }
      EXPECT_EQ(seen.size(), zipped ? 1u : 2u) << "spread " << spread << " vertex " << vertex;
      if (zipped) {
        EXPECT_NEAR(seen[0].x, 2.0f, 1e-5) << "spread " << spread;
      }
    }
  }
  // Sides that meet at both ends are not zipped.
  MeshvaneMesh closed = refinetest::MakeShellGrid(
      4, 4, [](uint32_t i, uint32_t j) { return (j >= 1 && j < 3) ? (i < 2 ? 0u : 1u) : 2u; },
      [](uint32_t s, float x, float y) {
        const float shift = 0.1f * (y - 1.0f) * (3.0f - y);
        return s == 0 ? Vec2(x - shift, y) : s == 1 ? Vec2(x + shift, y) : Vec2(x, y);
      });
  const MeshvaneMesh before = closed;
  ASSERT_TRUE(Refine(&host, closed, zipOnly).Success);
  EXPECT_EQ(MeshDifference(closed, before), "");
}

// ---- the stage ----

namespace {

// The refined set of `mesh` after the stage with the unwrap's settings, run in an arena of the
// given thread count.
std::vector<Vec2> RefineInArena(IMeshvane* host, const MeshvaneMesh& mesh, int threads) {
  MeshvaneMesh output;
  UnwrapResult result;
  tbb::task_arena arena(threads);
  arena.execute([&] {
    UVComponentRefinementStage stage(host);
    result = stage.ExecuteUVComponentRefinement(&mesh, &output, UnwrapsSettings());
  });
  EXPECT_TRUE(result.Success);
  return output.WedgeTexCoords[0];
}

}  // namespace

TEST_F(UVRefinementTest, StageRefinesEveryComponentAndRestoresTheFaceGroups) {
  MeshvaneSDK host;
  UVComponentRefinementStage stage(&host);
  // No faces: nothing refined, success, groups unchanged.
  MeshvaneMesh empty, emptyOutput;
  empty.VertexPositions.push_back(Vec3(0, 0, 0));
  EXPECT_TRUE(stage.ExecuteUVComponentRefinement(&empty, &emptyOutput, UnwrapsSettings()).Success);
  EXPECT_EQ(MeshDifference(emptyOutput, empty), "");

  // Two cubes, each a component of six side shells, with group values of their own.
  MeshvaneMesh cubes;
  AppendCube(cubes, Vec3(0, 0, 0));
  AppendCube(cubes, Vec3(5, 0, 0));
  cubes.FaceSubMeshIndices.resize(cubes.GetFaceCount());
  for (uint32_t f = 0; f < cubes.GetFaceCount(); ++f) cubes.FaceSubMeshIndices[f] = 7 * (f % 3);
  MeshvaneMesh output;
  ASSERT_TRUE(stage.ExecuteUVComponentRefinement(&cubes, &output, UnwrapsSettings()).Success);
  EXPECT_EQ(MeshDifference(output, cubes), "WedgeTexCoords0 ");
  // The two cubes come out alike, apart from where their sides were laid out.
  for (uint32_t k = 0; k < 36; ++k) {
    const Vec2 a = output.WedgeTexCoords[0][k], b = output.WedgeTexCoords[0][36 + k];
    ASSERT_TRUE(std::isfinite(a.x) && std::isfinite(a.y));
    EXPECT_NEAR(b.x - a.x, output.WedgeTexCoords[0][36].x - output.WedgeTexCoords[0][0].x, 1e-4) << k;
    EXPECT_NEAR(b.y - a.y, output.WedgeTexCoords[0][36].y - output.WedgeTexCoords[0][0].y, 1e-4) << k;
  }
  // In place, as the unwrap calls it.
  MeshvaneMesh inPlace = cubes;
  ASSERT_TRUE(stage.ExecuteUVComponentRefinement(&inPlace, &inPlace, UnwrapsSettings()).Success);
  EXPECT_EQ(MeshDifference(inPlace, output), "");

  // A set without one coordinate per corner: no success, the output a copy of the input.
  MeshvaneMesh shortSet = cubes;
  shortSet.WedgeTexCoords[0].pop_back();
  EXPECT_FALSE(stage.ExecuteUVComponentRefinement(&shortSet, &output, UnwrapsSettings()).Success);
  EXPECT_EQ(MeshDifference(output, shortSet), "");
  UVComponentRefinementSettings otherSet = UnwrapsSettings();
  otherSet.TexCoordIndexOutput = 9;
  EXPECT_FALSE(stage.ExecuteUVComponentRefinement(&cubes, &output, otherSet).Success);
  EXPECT_FALSE(stage.ExecuteUVComponentRefinement(nullptr, &output, UnwrapsSettings()).Success);
  EXPECT_FALSE(stage.ExecuteUVComponentRefinement(&cubes, nullptr, UnwrapsSettings()).Success);
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(UVRefinementTest, StageReportsProgressUpToNineTenthsAndTheSameResultOnAnyThreadCount) {
  MeshvaneSDK host;
  MeshvaneMesh patches;
  generated::FillBumpyTorusPatches(&patches, 24, 3);
  MeshvaneMesh cubes;
  for (uint32_t c = 0; c < 6; ++c) AppendCube(cubes, Vec3(3.0f * float(c), 0, 0));
  for (const MeshvaneMesh* mesh : {&patches, &cubes}) {
    const std::vector<Vec2> one = RefineInArena(&host, *mesh, 1);
    const std::vector<Vec2> sixteen = RefineInArena(&host, *mesh, 16);
    EXPECT_TRUE(refinetest::SameBits(one, sixteen));
    EXPECT_FALSE(refinetest::SameBits(one, mesh->WedgeTexCoords[0]));
  }

  std::mutex mutex;
  std::vector<float> values;
  UVComponentRefinementStage stage(&host);
  stage.SetProgressFunction([&](UVComponentRefinementStage* reporter, const IMeshvaneMesh*, IMeshvaneMesh*, float value) {
    EXPECT_EQ(reporter, &stage);
    std::lock_guard<std::mutex> lock(mutex);
    values.push_back(value);
  });
  MeshvaneMesh output;
  ASSERT_TRUE(stage.ExecuteUVComponentRefinement(&cubes, &output, UnwrapsSettings()).Success);
  ASSERT_FALSE(values.empty());
  for (const float value : values) {
    EXPECT_GE(value, 0.0f);
    EXPECT_LE(value, 0.9f);
  }
  EXPECT_NEAR(*std::max_element(values.begin(), values.end()), 0.9f, 1e-6);
}

TEST_F(UVRefinementTest, InnerUnwrapProgressGoesThroughTheRegistry) {
  // An operation that is not registered is ignored; a registered one reaches its target until it
  // is taken out again.
  IUnwrapOperation* operation = reinterpret_cast<IUnwrapOperation*>(uintptr_t(0x1000));
  std::vector<float> received;
  ForwardRefinementProgress(operation, nullptr, nullptr, 0.5f);
  RegisterRefinementProgress(operation, [&](float value) { received.push_back(value); });
  ForwardRefinementProgress(operation, nullptr, nullptr, 0.25f);
  ForwardRefinementProgress(reinterpret_cast<IUnwrapOperation*>(uintptr_t(0x2000)), nullptr, nullptr, 0.75f);
  UnregisterRefinementProgress(operation);
  ForwardRefinementProgress(operation, nullptr, nullptr, 1.0f);
  EXPECT_EQ(received, std::vector<float>{0.25f});
}

// Without existing coordinates the stage first unwraps at the highest importance (progress 0 to
// 0.8), then refines (0.8 to 0.9): the same as that unwrap followed by the stage on its result.
TEST_F(UVRefinementTest, StageRunsAnInnerUnwrapWhenAskedTo) {
  MeshvaneSDK host;
  MeshvaneMesh torus;
  generated::FillBumpyTorus(&torus, 16);
  UVComponentRefinementSettings settings = UnwrapsSettings();
  settings.UseExistingTexCoords = false;
  settings.TextureWidth = settings.TextureHeight = 256;
  UVComponentRefinementStage stage(&host);
  std::vector<float> values;
  stage.SetProgressFunction([&](UVComponentRefinementStage*, const IMeshvaneMesh*, IMeshvaneMesh*, float value) {
    values.push_back(value);
  });
  MeshvaneMesh output;
  ASSERT_TRUE(stage.ExecuteUVComponentRefinement(&torus, &output, settings).Success);

  IUnwrapOperation* unwrap = host.AllocUnwrapOperation();
  UnwrapSettings inner = settings;
  inner.ShadingImportance = 5;
  MeshvaneMesh expected;
  ASSERT_TRUE(unwrap->Execute(&torus, &expected, inner).Success);
  host.DeallocUnwrapOperation(unwrap);
  UVComponentRefinementStage existing(&host);
  ASSERT_TRUE(existing.ExecuteUVComponentRefinement(&expected, &expected, UnwrapsSettings()).Success);
  EXPECT_EQ(MeshDifference(output, expected), "");

  // Inner reports up to 0.8 come first, then the components' from 0.8 to 0.9.
  ASSERT_FALSE(values.empty());
  const auto firstComponent = std::find_if(values.begin(), values.end(), [](float v) { return v > 0.8f; });
  ASSERT_NE(firstComponent, values.end());
  for (auto it = values.begin(); it != firstComponent; ++it) {
    EXPECT_GE(*it, 0.0f);
    EXPECT_LE(*it, 0.8f);
  }
  for (auto it = firstComponent; it != values.end(); ++it) {
    EXPECT_GE(*it, 0.8f);
    EXPECT_LE(*it, 0.9f);
  }
  EXPECT_EQ(TakeLog(), "");
}
