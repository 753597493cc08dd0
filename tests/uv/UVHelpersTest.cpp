/*
 * Checks the helpers that turn a shading importance level into a float and that copy wedge texture
 * coordinates between a mesh's float sets and a working copy in doubles. Failures show up in two
 * ways, and the tests keep them apart. An importance out of range leaves a line in the captured
 * log and still returns a value, while an unknown strategy or a broken precondition ends in a
 * fatal error that the test has to catch, with stdout captured around it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "MessageLogCapture.h"
#include "TestMeshes.h"
#include "uv/UVHelpers.h"

using namespace Meshvane;
using meshtest::FatalErrorText;
using meshtest::LogTest;

namespace {

UnwrapSettings Settings(UnwrapStrategyType strategy, uint32_t importance) {
  UnwrapSettings settings;
  settings.UnwrapStrategy = static_cast<uint32_t>(strategy);
  settings.ShadingImportance = importance;
  return settings;
}

// Two triangles sharing the edge 0-2 give 4 vertices but 6 wedges, so a set sized by vertices
// instead of wedges would be noticed.
MeshvaneMesh TwoTriangles() {
  return meshtest::MakeIndexMesh(4, {0, 1, 2, 0, 2, 3});
}

}  // namespace

class UVHelpersTest : public LogTest {};

TEST_F(UVHelpersTest, ShadingImportanceMapsPerStrategy) {
  struct Row {
    UnwrapStrategyType strategy;
    // Indexed by importance 0 to 5. ShellGrowing rises with importance while the other two fall.
    float values[6];
  };
  const Row rows[] = {
      {UnwrapStrategyType::ChartPartition, {0.8f, 0.65f, 0.5f, 0.2f, 0.1f, 0.05f}},
      {UnwrapStrategyType::ShellGrowing, {0.02f, 0.05f, 0.1f, 0.2f, 0.4f, 0.8f}},
      {UnwrapStrategyType::HardSurfaceAxial, {0.6f, 0.4f, 0.3f, 0.25f, 0.1f, 0.0f}},
  };
  for (const Row& row : rows) {
    for (uint32_t level = 0; level < 6; ++level) {
      EXPECT_EQ(MapShadingImportanceToFloat(Settings(row.strategy, level)), row.values[level])
          << "strategy " << uint32_t(row.strategy) << " level " << level;
    }
    // Out of range: the line, then the neutral 1.0.
    EXPECT_EQ(MapShadingImportanceToFloat(Settings(row.strategy, 6)), 1.0f);
    // Taking the log also empties it, so each strategy must produce exactly one line of its own.
    EXPECT_EQ(TakeLog(), "ERROR: MapShadingImportanceToFloat: Invalid mesh feature importance=6\n");
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(UVHelpersTest, UnresolvedStrategyIsAFatalNotImplemented) {
  for (const uint32_t strategy : {3u, 4u, 0xFFFFFFFFu}) {
    UnwrapSettings settings;
    settings.UnwrapStrategy = strategy;
    // Level 0 is valid for each strategy in the table above, so only the strategy can cause the
    // failure.
    settings.ShadingImportance = 0;
    testing::internal::CaptureStdout();
    bool notImplemented = false;
    try {
      MapShadingImportanceToFloat(settings);
    } catch (std::logic_error* error) {
      notImplemented = std::string(error->what()).empty();
      // The error is thrown as a pointer, so the handler owns it and must free it.
      delete error;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(notImplemented) << "strategy " << strategy;
    EXPECT_NE(printed.find("Not Implemented (code: 1)"), std::string::npos) << printed;
  }
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(UVHelpersTest, StoreWedgeTexCoordsSizesAndNarrowsTheSet) {
  MeshvaneMesh mesh = TwoTriangles();
  std::vector<MeshvaneVector2<double>> uv;
  // Most thirds and sevenths have no exact float form, so the comparisons below hold only if each
  // value is narrowed by a plain cast.
  for (int w = 0; w < 6; ++w) uv.emplace_back(w / 3.0, 1.0 - w / 7.0);
  // An empty set is created with one entry per wedge.
  StoreWedgeTexCoords(uv, &mesh, 3);
  ASSERT_EQ(mesh.WedgeTexCoords[3].size(), 6u);
  for (int w = 0; w < 6; ++w) {
    EXPECT_EQ(mesh.WedgeTexCoords[3][w].x, static_cast<float>(w / 3.0));
    EXPECT_EQ(mesh.WedgeTexCoords[3][w].y, static_cast<float>(1.0 - w / 7.0));
  }
  // A longer set is shortened; a longer working copy writes only the wedges.
  mesh.WedgeTexCoords[0].resize(9);
  // Entries 6 and 7 are (5, 5) and belong to no wedge.
  uv.resize(8, MeshvaneVector2<double>(5.0, 5.0));
  StoreWedgeTexCoords(uv, &mesh, 0);
  EXPECT_EQ(mesh.WedgeTexCoords[0].size(), 6u);
  // The working copy reads back widened.
  const std::vector<MeshvaneVector2<double>> loaded = LoadWedgeTexCoords(&mesh, 3);
  ASSERT_EQ(loaded.size(), 6u);
  // The precision lost in the float set does not return: the result is the float nearest 1/3, not
  // the double 1/3.
  EXPECT_EQ(loaded[1].x, double(static_cast<float>(1 / 3.0)));
  // A set shorter than the wedges reads (0, 0) past its end.
  mesh.WedgeTexCoords[5].assign(2, MeshvaneVector2<float>(0.5f, 0.5f));
  const std::vector<MeshvaneVector2<double>> partial = LoadWedgeTexCoords(&mesh, 5);
  ASSERT_EQ(partial.size(), 6u);
  EXPECT_EQ(partial[1].x, 0.5);
  EXPECT_EQ(partial[2].x, 0.0);
}

TEST_F(UVHelpersTest, StoreWedgeTexCoordsRefusesBrokenPreconditions) {
  MeshvaneMesh mesh = TwoTriangles();
  const std::vector<MeshvaneVector2<double>> uv(6, MeshvaneVector2<double>(0.25, 0.75));
  const std::vector<MeshvaneVector2<float>> before = mesh.WedgeTexCoords[0];
  testing::internal::CaptureStdout();
  EXPECT_EQ(FatalErrorText([&] { StoreWedgeTexCoords(uv, &mesh, 8); }),
            "texcoordIndex < MESHVANE_MAX_MESH_TEXCOORDS");
  // A working copy shorter than the wedge count would be read past its end.
  EXPECT_NE(FatalErrorText([&] { StoreWedgeTexCoords(std::vector<MeshvaneVector2<double>>(5), &mesh, 0); }), "");
  testing::internal::GetCapturedStdout();
  // Set 0 was the target of the short copy, so the refusal must come before anything is resized or
  // written.
  EXPECT_EQ(mesh.WedgeTexCoords[0], before);
}
