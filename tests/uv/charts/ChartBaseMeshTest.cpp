/*
 * Checks how a mesh is turned into normalised geometry: positions centred on the bounding box and
 * scaled, with face normals, areas, a diagonal and an adjacency buffer derived alongside. Most
 * tests fill a ChartInput or raw arrays, call Build, and compare the public fields with values
 * worked out by hand. Others cover Release followed by a second Build, bad corner indices, byte
 * strides, and the wrapper that adds progress reports. FlattenTriangle is tested on its own and
 * needs no mesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ChartTestMeshes.h"
#include "uv/charts/ChartBaseMesh.h"

using namespace Meshvane;
using charttest::ChartInput;

namespace {

using Vec3 = MeshvaneVector3<float>;

// EXPECT_FLOAT_EQ allows 4 units in the last place, which around zero is almost an exact match.
// Results with rounding noise near 0 need EXPECT_NEAR instead.
void ExpectVec3(const Vec3& actual, float x, float y, float z) {
  EXPECT_FLOAT_EQ(actual.x, x);
  EXPECT_FLOAT_EQ(actual.y, y);
  EXPECT_FLOAT_EQ(actual.z, z);
}

}  // namespace

TEST(ChartBaseMesh, BoxIsCentredAndScaledToLongestSide500) {
  // Two faces over the box 0..2 x 0..1 x 0..0.5, along its diagonal plane.
  ChartInput input;
  // The box centre is (1, 0.5, 0.25) and the longest side is 2, so the scale is 500 / 2 = 250:
  // vertex 0 becomes (-1, -0.5, -0.25) * 250 = (-250, -125, -62.5).
  input.positions = {0, 0, 0, 2, 0, 0, 2, 1, 0.5f, 0, 1, 0.5f};
  input.indices = {0, 1, 2, 0, 2, 3};
  ASSERT_EQ(input.Build(), S_OK);
  const ChartBaseMesh& base = input.base;
  ExpectVec3(base.normalizedPositions[0], -250, -125, -62.5f);
  ExpectVec3(base.normalizedPositions[1], 250, -125, -62.5f);
  ExpectVec3(base.normalizedPositions[2], 250, 125, 62.5f);
  ExpectVec3(base.normalizedPositions[3], -250, 125, 62.5f);
  EXPECT_FLOAT_EQ(base.diagonal, std::sqrt(500.0f * 500.0f + 250.0f * 250.0f + 125.0f * 125.0f));
  // Each face is half of a 500 x sqrt(250^2 + 125^2) rectangle.
  const float half = 0.5f * 500.0f * std::sqrt(250.0f * 250.0f + 125.0f * 125.0f);
  EXPECT_FLOAT_EQ(base.faceAreas[0], half);
  EXPECT_FLOAT_EQ(base.totalSurfaceArea, 2 * half);
  EXPECT_NEAR(base.faceNormals[0].Length(), 1.0f, 1e-6f);
  EXPECT_NEAR(base.faceNormals[0].x, 0.0f, 1e-6f);
  // The edges (2, 0, 0) and (2, 1, 0.5) from corner 0 have the cross product (0, -1, 2). These
  // signs pin the winding, since swapping the operands would flip both.
  EXPECT_LT(base.faceNormals[0].y, 0.0f);
  EXPECT_GT(base.faceNormals[0].z, 0.0f);
  // No adjacency was given, yet the buffer still has three entries for each of the two faces, so
  // the flag and not the size tells whether it holds caller data.
  EXPECT_FALSE(base.hasAdjacencyCopy);
  EXPECT_EQ(base.adjacencyCopy.size(), 6u);
  EXPECT_EQ(base.foldedAreaTolerance, 0.0f);
}

TEST(ChartBaseMesh, RepeatedPointStaysAtOriginAndZeroAreaFaceAddsNothing) {
  ChartInput point;
  point.positions = {3, -1, 7, 3, -1, 7, 3, -1, 7};
  point.indices = {0, 1, 2};
  ASSERT_EQ(point.Build(), S_OK);
  // The longest side is 0, so a plain 500 / side scale would be infinite and 0 * infinity is NaN,
  // which would fail these comparisons.
  for (const Vec3& p : point.base.normalizedPositions) ExpectVec3(p, 0, 0, 0);
  EXPECT_EQ(point.base.diagonal, 0.0f);

  // Face 1 has two equal corners: area 0, zero normal, no change to the total.
  ChartInput mesh;
  mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  mesh.indices = {0, 1, 2, 0, 1, 1};
  ASSERT_EQ(mesh.Build(), S_OK);
  EXPECT_EQ(mesh.base.faceAreas[1], 0.0f);
  ExpectVec3(mesh.base.faceNormals[1], 0, 0, 0);
  // Exact equality holds because adding an area of 0 leaves a float sum unchanged.
  EXPECT_EQ(mesh.base.totalSurfaceArea, mesh.base.faceAreas[0]);
}

TEST(ChartBaseMesh, ReleaseForgetsTheAdjacencyCopy) {
  ChartInput input;
  input.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  input.indices = {0, 1, 2, 0, 2, 3};
  input.adjacency = {kChartNone, 1, kChartNone, 0, kChartNone, kChartNone};
  ASSERT_EQ(input.Build(), S_OK);
  EXPECT_TRUE(input.base.hasAdjacencyCopy);
  EXPECT_EQ(input.base.adjacencyCopy, input.adjacency);

  input.base.Release();
  EXPECT_TRUE(input.base.normalizedPositions.empty() && input.base.faceNormals.empty() &&
              input.base.faceAreas.empty() && input.base.adjacencyCopy.empty());
  EXPECT_EQ(input.base.vertexCount, 0u);
  EXPECT_EQ(input.base.faceCount, 0u);
  EXPECT_EQ(input.base.totalSurfaceArea, 0.0f);
  EXPECT_FALSE(input.base.hasAdjacencyCopy);

  // With no adjacency the copy is filled with zeros. As 0 is also a valid face index, only
  // hasAdjacencyCopy separates this from real neighbours.
  input.adjacency.clear();
  ASSERT_EQ(input.Build(), S_OK);
  EXPECT_FALSE(input.base.hasAdjacencyCopy);
  EXPECT_EQ(input.base.adjacencyCopy, std::vector<uint32_t>(6, 0u));
}

TEST(ChartBaseMesh, SixteenBitIndicesAndCornersPastTheVertices) {
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<uint16_t> indices16 = {0, 1, 2};
  ChartBaseMesh base;
  // The stride is 12 bytes, three floats. The fourth argument selects the index width: 0 here for
  // 16-bit, 1 in the calls with 32-bit indices.
  ASSERT_EQ(base.Build(positions.data(), 3, 12, 0, indices16.data(), 1, nullptr), S_OK);
  EXPECT_FLOAT_EQ(base.faceAreas[0], 0.5f * 500.0f * 500.0f);

  // A corner naming vertex 3 of 3 would read past the caller's positions.
  const std::vector<uint32_t> outOfRange = {0, 1, 3};
  // The object still holds the mesh from the successful Build above, so the checks below show that
  // a rejected call also clears earlier results.
  EXPECT_EQ(base.Build(positions.data(), 3, 12, 1, outOfRange.data(), 1, nullptr), E_INVALIDARG);
  EXPECT_TRUE(base.normalizedPositions.empty());
  EXPECT_EQ(base.faceCount, 0u);
}

TEST(ChartBaseMesh, StrideSkipsTheAtlasTexCoords) {
  // x, y, z, u, v per vertex (20 bytes).
  const std::vector<float> atlas = {0, 0, 0, 9, 9, 4, 0, 0, 9, 9, 0, 2, 0, 9, 9};
  const std::vector<uint32_t> indices = {0, 1, 2};
  ChartBaseMesh base;
  ASSERT_EQ(base.Build(atlas.data(), 3, 20, 1, indices.data(), 1, nullptr), S_OK);
  // The box is 4 x 2, so the scale is 125 and vertex 1 lies at (2, -1, 0) * 125. Reading a 9 as a
  // coordinate would change the box and this result.
  ExpectVec3(base.normalizedPositions[1], 250, -125, 0);
  EXPECT_FLOAT_EQ(base.faceAreas[0], 0.5f * 500.0f * 250.0f);
}

TEST(FlattenTriangle, LaysTheTriangleIntoItsPlane) {
  struct Case {
    Vec3 p0, p1, p2;
    float corners[3][2];
  };
  const float r2 = std::sqrt(2.0f);
  const Case cases[] = {
      {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {{0, 0}, {2, 0}, {0, 3}}},
      // p1 = p2: corner 2 on corner 1.
      {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {{0, 0}, {r2, 0}, {r2, 0}}},
      // Clockwise seen from +z: still counter-clockwise in its own plane.
      {{0, 0, 0}, {0, 3, 0}, {2, 0, 0}, {{0, 0}, {3, 0}, {0, 2}}},
      // A tilted triangle keeps its edge lengths.
      {{1, 1, 1}, {1, 1, 4}, {1, 5, 1}, {{0, 0}, {3, 0}, {0, 4}}},
      // All three corners at one point.
      {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {{0, 0}, {0, 0}, {0, 0}}},
  };
  // The first axis runs from p0 to p1 and the second towards p2's side, so corner 2 gets no
  // negative y. In the third case p1 is 3 away, giving (3, 0), and p2 is 2 away at a right angle,
  // giving (0, 2).
  for (const Case& c : cases) {
    const FlatTriangle flat = FlattenTriangle(c.p0, c.p1, c.p2);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(flat.corners[k].x, c.corners[k][0], 1e-6f) << "corner " << k;
      EXPECT_NEAR(flat.corners[k].y, c.corners[k][1], 1e-6f) << "corner " << k;
    }
  }
  const FlatTriangle flat = FlattenTriangle({0, 0, 0}, {2, 0, 0}, {0, 3, 0});
  ExpectVec3(flat.axes[0], 1, 0, 0);
  ExpectVec3(flat.axes[1], 0, 1, 0);
  // With p2 on the line through p0 and p1 no second direction exists; the axis is then zero, not
  // the NaN that normalising a zero vector by division would give.
  const FlatTriangle collapsed = FlattenTriangle({0, 0, 0}, {1, 1, 0}, {1, 1, 0});
  ExpectVec3(collapsed.axes[1], 0, 0, 0);
}

TEST(ChartBaseMesh, BuildIsOneProgressStep) {
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<uint32_t> indices = {0, 1, 2};
  ChartBaseMesh base;
  ChartProgressReporter progress;
  std::vector<float> values;
  progress.SetCallback([&](float value) {
    values.push_back(value);
    return S_OK;
  }, 0.0f);
  progress.SetStages(2, 1);
  ASSERT_EQ(BuildBaseAndReport(base, progress, positions.data(), 3, 12, 1, indices.data(), 1, nullptr), S_OK);
  ASSERT_FALSE(values.empty());
  EXPECT_FLOAT_EQ(values.back(), 0.05f / 2 + 0.5f);
  EXPECT_EQ(base.faceCount, 1u);

  // The high bit makes this a failing HRESULT, and the callback's own code must come back
  // unchanged.
  constexpr HRESULT kCancelled = static_cast<HRESULT>(0x80041234u);
  progress.SetCallback([](float) { return kCancelled; }, 0.0f);
  EXPECT_EQ(BuildBaseAndReport(base, progress, positions.data(), 3, 12, 1, indices.data(), 1, nullptr), kCancelled);
  const std::vector<uint32_t> outOfRange = {0, 1, 5};
  // The cancelling callback is still installed, so this also shows that a failed Build returns its
  // own error and not the callback's.
  EXPECT_EQ(BuildBaseAndReport(base, progress, positions.data(), 3, 12, 1, outOfRange.data(), 1, nullptr),
            E_INVALIDARG);
}
