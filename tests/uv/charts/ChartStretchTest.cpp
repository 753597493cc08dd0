/*
 * Checks the stretch measures of faces, vertex fans, charts and atlases, and the planar helpers
 * beside them: area, edge length, scaling and turning to the smallest box. Small hand-made
 * triangles give expected values that can be worked out on paper, while generated surfaces with
 * repeatable random flattenings are held against an independent layout checker or a formula
 * evaluated in double. A test builds a ChartInput, takes charts from it and writes their u and v.
 * stretchSum and parameterArea are stored fields that do not follow such writes, so the tests set
 * them before calling what reads them.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../../../examples/GeneratedMeshes.h"
#include "ChartTestMeshes.h"
#include "UvLayoutChecks.h"
#include "core/Random.h"
#include "uv/charts/ChartStretch.h"

using namespace Meshvane;
using charttest::ChartInput;

namespace {

using Vec2 = MeshvaneVector2<float>;

// Face 0: a right triangle whose normalised corners are exact, (-125, -250), (125, -250),
// (-125, 250) (area 62500); face 1 has two corners at one point (area 0).
void FillRightTriangle(ChartInput& input) {
  // The 4 x 8 bounding box is centred and scaled by 62.5 to 250 x 500, so face 0 has area 250 *
  // 500 / 2 = 62500. Vertex 3 repeats the position of vertex 1 under its own index, which makes
  // face 1 flat without repeating an index.
  input.positions = {0, 0, 0, 4, 0, 0, 0, 8, 0, 4, 0, 0};
  input.indices = {0, 1, 2, 0, 1, 3};
  ASSERT_EQ(input.Build(), S_OK);
  ASSERT_EQ(input.base.faceAreas[0], 62500.0f);
  ASSERT_EQ(input.base.faceAreas[1], 0.0f);
}

void SetUV(MeshChart& chart, uint32_t vertex, float u, float v) {
  chart.vertices[vertex].u = u;
  chart.vertices[vertex].v = v;
}

// The mean-square stretch of a chart face at the chart's current planar coordinates.
float FaceL2AtUV(const MeshChart& chart, uint32_t face, float& area) {
  // The corners are passed in the face's own order, because the order decides the sign of the area
  // and a clockwise face counts as infinitely stretched.
  const uint32_t* c = chart.faces[face].vertex;
  const auto uv = [&](uint32_t v) { return Vec2(chart.vertices[v].u, chart.vertices[v].v); };
  return chart.FaceL2Stretch(face, uv(c[0]), uv(c[1]), uv(c[2]), area);
}

}  // namespace

TEST(ChartStretch, FaceMeasuresOfKnownFlattenings) {
  ChartInput input;
  FillRightTriangle(input);
  auto chart = input.ChartOfAllFaces();
  struct Case {
    const char* name;
    uint32_t face;
    Vec2 p0, p1, p2;
    float scale;
    float l2, maxStretch, area;
  };
  // The mean-square measure is weighted by surface area, so an isometric face gives 62500 and not
  // 1. At twice the size each surface length per planar length is 1/2, giving 62500 / 4 = 15625.
  // The maximum stretch has no such weight and counts shrinking and enlarging alike: 2 at scale 1,
  // and 1 once scale 2 makes up for the size.
  const float w = 62500.0f;
  const Case cases[] = {
      {"isometric", 0, {0, 0}, {250, 0}, {0, 500}, 1, w, 1, w},
      {"uniformly twice as large", 0, {0, 0}, {500, 0}, {0, 1000}, 1, w / 4, 2, 4 * w},
      {"twice as large, scale 2", 0, {0, 0}, {500, 0}, {0, 1000}, 2, w / 4, 1, 4 * w},
      {"clockwise", 0, {0, 0}, {0, 500}, {250, 0}, 1, FLT_MAX, FLT_MAX, -w},
      {"tiny clockwise", 0, {0, 0}, {0, 1e-3f}, {1e-3f, 0}, 1, FLT_MAX, FLT_MAX, -5e-7f},
      {"collapsed", 0, {0, 0}, {1, 0}, {2, 0}, 1, FLT_MAX, FLT_MAX, 0},
      {"zero surface area", 1, {0, 0}, {1, 0}, {0, 1}, 1, 0, 1, 0.5f},
      // Turned over or collapsed, a face without surface area lets its neighbours overlap.
      {"zero surface area, clockwise", 1, {0, 0}, {0, 1}, {1, 0}, 1, FLT_MAX, FLT_MAX, -0.5f},
      {"zero surface area, collapsed", 1, {0, 0}, {2, 0}, {1, 0}, 1, FLT_MAX, FLT_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects an area of -1, so a call that leaves the area unwritten is noticed. It is
    // reset before the second measure for the same reason.
    float area = -1;
    EXPECT_EQ(chart->FaceL2Stretch(c.face, c.p0, c.p1, c.p2, area), c.l2);
    EXPECT_FLOAT_EQ(area, c.area);
    area = -1;
    EXPECT_EQ(chart->FaceMaxStretch(c.face, c.p0, c.p1, c.p2, c.scale, area), c.maxStretch);
    EXPECT_FLOAT_EQ(area, c.area);
  }
  // A shear u += v / 2 keeps the area; its singular values are s and 1 / s with
  // s^2 = (9 + sqrt(17)) / 8, and the worst direction is s either way.
  float area = 0;
  const float s = float(std::sqrt((9.0 + std::sqrt(17.0)) / 8.0));
  // The shear matrix has squared entries 1 + 1/4 + 1 = 9/4 and determinant 1, so the squared
  // singular values solve x^2 - 9/4 x + 1 = 0. The larger root is about 1.640, so s is about
  // 1.281.
  EXPECT_NEAR(chart->FaceMaxStretch(0, {0, 0}, {250, 0}, {250, 500}, 1, area), s, 1e-6f);
}

TEST(ChartStretch, FanCombinationsStopAtInfiniteStretch) {
  ChartInput input;
  FillRightTriangle(input);
  auto chart = input.ChartOfAllFaces();
  // The fan is written by hand, as no topology is built here. Its entries are indices into the
  // value lists below; vertex 3 keeps an empty fan.
  chart->vertices[0].faces = {0, 1};
  const std::vector<float> finite = {2.5f, 4.0f}, firstInfinite = {FLT_MAX, FLT_MAX}, lastInfinite = {1.0f, FLT_MAX};
  // With false the face values add up, 2.5 + 4 = 6.5; with true the largest counts. FLT_MAX stands
  // for infinite stretch and must come back unchanged, whereas FLT_MAX + FLT_MAX would overflow to
  // infinity.
  EXPECT_EQ(chart->VertexStretch(false, 0, finite), 6.5f);
  EXPECT_EQ(chart->VertexStretch(true, 0, finite), 4.0f);
  EXPECT_EQ(chart->VertexStretch(false, 0, firstInfinite), FLT_MAX);
  // The maximum starts from 0, so negative values cannot pull it lower.
  EXPECT_EQ(chart->VertexStretch(true, 0, std::vector<float>{-3.0f, -1.0f}), 0.0f);
  EXPECT_EQ(chart->VertexStretch(false, 3, finite), 0.0f);  // no faces
  EXPECT_EQ(CombineFaceStretch(false, chart->vertices[0], lastInfinite), FLT_MAX);
  EXPECT_EQ(CombineFaceStretch(false, chart->vertices[0], finite), 6.5f);
  EXPECT_EQ(CombineFaceStretch(true, chart->vertices[0], finite), 4.0f);
  EXPECT_EQ(CombineFaceStretch(true, chart->vertices[3], finite), 0.0f);
}

TEST(ChartStretch, PlanarMeasures) {
  ChartInput input;
  FillRightTriangle(input);
  auto chart = input.ChartOfFaces({0});
  bool usable = false;
  ASSERT_EQ(chart->BuildTopology(usable), S_OK);
  SetUV(*chart, 0, 0, 0);
  SetUV(*chart, 1, 3, 0);
  SetUV(*chart, 2, 0, 4);
  // The corners form a 3-4-5 right triangle: area 3 * 4 / 2 = 6, and squared edge lengths 9, 25
  // and 16.
  EXPECT_EQ(chart->ParameterArea(), 6.0f);
  EXPECT_FLOAT_EQ(chart->RmsEdgeLength(), std::sqrt((9.0f + 25.0f + 16.0f) / 3.0f));

  chart->parameterArea = 6.0f;
  chart->stretchSum = 8.0f;
  // A scale this close to 1 is skipped. Applied, it would turn 3 into about 3.0000014, which a
  // float can tell from 3, so the exact comparison proves that nothing was multiplied.
  chart->ScaleUV(1.0000005f);
  EXPECT_EQ(chart->vertices[1].u, 3.0f);
  // Doubling lengths multiplies the area by 4, from 6 to 24, and divides the stretch sum by 4,
  // from 8 to 2. Their product stays 48.
  chart->ScaleUV(2.0f);
  EXPECT_EQ(chart->vertices[1].u, 6.0f);
  EXPECT_EQ(chart->vertices[2].v, 8.0f);
  EXPECT_EQ(chart->parameterArea, 24.0f);
  EXPECT_EQ(chart->stretchSum, 2.0f);
  EXPECT_EQ(chart->ParameterArea(), 24.0f);
  // A collapsing scale keeps the stretch sum.
  chart->ScaleUV(0.0f);
  // Dividing the sum by the squared scale would divide by zero here, so it stays at 2 while the
  // area becomes 0.
  EXPECT_EQ(chart->parameterArea, 0.0f);
  EXPECT_EQ(chart->stretchSum, 2.0f);

  // The four cases are a segment shrunk to a point (2^2 + 3^2 = 13), a foot inside the segment
  // (5^2 = 25), a point before its start (2^2 + 1^2 = 5) and one beyond its end (3^2 + 4^2 = 25).
  EXPECT_EQ(PointSegmentDistanceSquared({3, 4}, {1, 1}, {1, 1}), 13.0f);
  EXPECT_EQ(PointSegmentDistanceSquared({1, 5}, {0, 0}, {4, 0}), 25.0f);
  EXPECT_EQ(PointSegmentDistanceSquared({-2, 1}, {0, 0}, {4, 0}), 5.0f);
  EXPECT_EQ(PointSegmentDistanceSquared({7, 4}, {0, 0}, {4, 0}), 25.0f);
}

TEST(ChartStretch, RotateToMinimalBox) {
  ChartInput input;
  input.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  input.indices = {0, 1, 2, 0, 2, 3};
  ASSERT_EQ(input.Build(), S_OK);
  auto chart = input.ChartOfAllFaces();
  bool usable = false;
  ASSERT_EQ(chart->BuildTopology(usable), S_OK);
  ASSERT_TRUE(usable);

  const float square[4][2] = {{2, 3}, {3, 3}, {3, 4}, {2, 4}};
  for (uint32_t v = 0; v < 4; ++v) SetUV(*chart, v, square[v][0], square[v][1]);
  Vec2 low, high;
  chart->RotateToMinimalBox(low, high);
  // The square is already axis-aligned, so its coordinates must come back exactly, without the
  // rounding a rotation would bring.
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(chart->vertices[v].u, square[v][0]);
    EXPECT_EQ(chart->vertices[v].v, square[v][1]);
  }
  EXPECT_TRUE(low == Vec2(2, 3) && high == Vec2(3, 4));

  // The same square turned by 45 degrees about (5, 5): turned back by another 45 it is axis-aligned.
  const float h = std::sqrt(0.5f);
  const float diamond[4][2] = {{5, 5 - h}, {5 + h, 5}, {5, 5 + h}, {5 - h, 5}};
  // The diamond has side 1 but an upright box of width 2h, about 1.414, and so of area 2; turned,
  // its box has area 1.
  for (uint32_t v = 0; v < 4; ++v) SetUV(*chart, v, diamond[v][0], diamond[v][1]);
  chart->RotateToMinimalBox(low, high);
  // Fixes the direction of the turn too: corner 0, straight below the centre, moves
  // counter-clockwise to the lower right, (5.5, 4.5).
  const float turned[4][2] = {{5.5f, 4.5f}, {5.5f, 5.5f}, {4.5f, 5.5f}, {4.5f, 4.5f}};
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_NEAR(chart->vertices[v].u, turned[v][0], 1e-5f) << v;
    EXPECT_NEAR(chart->vertices[v].v, turned[v][1], 1e-5f) << v;
  }
  EXPECT_NEAR(low.x, 4.5f, 1e-5f);
  EXPECT_NEAR(low.y, 4.5f, 1e-5f);
  EXPECT_NEAR(high.x, 5.5f, 1e-5f);
  EXPECT_NEAR(high.y, 5.5f, 1e-5f);
}

TEST(ChartStretch, AtlasAverageAndChartChoice) {
  ChartInput input;
  input.positions = {0, 0, 0, 4, 0, 0, 0, 8, 0, 4, 8, 0};
  input.indices = {0, 1, 2, 1, 3, 2};
  ASSERT_EQ(input.Build(), S_OK);
  // Both faces flattened isometrically, one chart each.
  std::vector<std::unique_ptr<MeshChart>> owned;
  std::vector<MeshChart*> charts;
  for (uint32_t f = 0; f < 2; ++f) {
    owned.push_back(input.ChartOfFaces({f}));
    MeshChart& chart = *owned.back();
    // Laying each triangle out at its true size makes its stretch sum equal its area, the starting
    // point for the average of 1 below.
    const FlatTriangle flat = FlattenTriangle(chart.GetPosition(chart.faces[0].vertex[0]),
                                              chart.GetPosition(chart.faces[0].vertex[1]),
                                              chart.GetPosition(chart.faces[0].vertex[2]));
    for (int k = 0; k < 3; ++k) SetUV(chart, chart.faces[0].vertex[k], flat.corners[k].x, flat.corners[k].y);
    float area = 0;
    chart.stretchSum = FaceL2AtUV(chart, 0, area);
    chart.parameterArea = chart.ParameterArea();
    chart.referenceStretchSum = chart.SurfaceAreaSum();
    charts.push_back(&chart);
  }
  // An empty atlas yields 0 instead of dividing by a zero surface area.
  EXPECT_EQ(AtlasAverageStretch({}), 0.0f);
  EXPECT_EQ(charts[0]->stretchSum, charts[0]->parameterArea);
  EXPECT_EQ(AtlasAverageStretch(charts), 1.0f);
  // Otherwise (sum of sqrt(stretchSum * parameterArea) / total surface area)^2.
  charts[1]->stretchSum = 4.0f * charts[1]->parameterArea;
  const float total = input.base.totalSurfaceArea;
  // Both faces have the same area A. The second contributes sqrt(4A * A) = 2A, so the average is
  // ((A + 2A) / 2A)^2 = 2.25.
  const float expected = std::pow((charts[0]->parameterArea + 2.0f * charts[1]->parameterArea) / total, 2.0f);
  EXPECT_FLOAT_EQ(AtlasAverageStretch(charts), expected);

  // Single faces are never split.
  EXPECT_FALSE(ChooseChartToSplit(charts).has_value());
  // Growing the vector moves the owning pointers, not the charts, so the raw pointers gathered
  // earlier stay valid.
  owned.push_back(input.ChartOfAllFaces());
  owned.push_back(input.ChartOfAllFaces());
  owned.push_back(input.ChartOfAllFaces());
  std::vector<MeshChart*> list = {charts[0], owned[2].get(), charts[1], owned[3].get(), owned[4].get()};
  for (MeshChart* chart : list) chart->referenceStretchSum = chart->stretchSum = 5.0f;
  // Every multi-face chart isometric: the first multi-face chart.
  EXPECT_EQ(ChooseChartToSplit(list), 1u);
  // The largest stretch sum among non-isometric charts, the first of equals.
  list[3]->stretchSum = 9.0f;
  list[4]->stretchSum = 9.0f;
  list[2]->stretchSum = 100.0f;  // a single face
  // Entry 2 has the largest sum but only one face. Entries 3 and 4 tie at 9, and the earlier one
  // wins.
  EXPECT_EQ(ChooseChartToSplit(list), 3u);
  // The NaN stands ahead of the expected entry, so a search that took its first candidate without
  // a comparison would get stuck on it.
  list[1]->stretchSum = std::nanf("");  // differs from its reference, but is never the largest
  EXPECT_EQ(ChooseChartToSplit(list), 3u);
}

TEST(ChartStretch, FaceSumsMatchTheLayoutCheckersStretch) {
  MeshvaneMesh scan;
  generated::FillScanSurface(&scan, 16);
  ChartInput input;
  input.SetMesh(scan);
  ASSERT_EQ(input.Build(), S_OK);
  HRESULT result = E_FAIL;
  auto chart = input.WholeMeshChart(result);
  ASSERT_EQ(result, S_OK);
  // A fixed seed makes the noise the same on every run.
  RandomSequence random(3);
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    // The height field seen from above, stretched unevenly, with a little noise.
    const float su = 0.0018f, sv = 0.0018f / (1 + trial);
    for (ChartVertex& vertex : chart->vertices) {
      const MeshvaneVector3<float>& p = chart->GetPosition(vertex.index);
      // The noise is at most 99e-5, about 0.55 units of x at this scale. Vertical stretching grows
      // with the trial, as sv falls to a quarter of su in the last one.
      vertex.u = 0.5f + su * p.x + 1e-5f * float(random.Next() % 100);
      vertex.v = 0.5f + sv * p.y + 1e-5f * float(random.Next() % 100);
    }
    double sum = 0.0;
    for (uint32_t f = 0; f < chart->faces.size(); ++f) {
      float area = 0;
      const float value = FaceL2AtUV(*chart, f, area);
      // A face turned over would return FLT_MAX and swamp the sum, so each face is checked before
      // it is added.
      ASSERT_GT(area, 0.0f);
      ASSERT_LT(value, FLT_MAX);
      sum += value;
    }
    // The same flattening as a mesh for the checker: normalised positions, one wedge per corner.
    MeshvaneMesh flat;
    flat.VertexPositions = input.base.normalizedPositions;
    double area3D = 0.0, areaUV = 0.0;
    for (const ChartFace& face : chart->faces) {
      const ChartVertex* v[3] = {&chart->vertices[face.vertex[0]], &chart->vertices[face.vertex[1]],
                                 &chart->vertices[face.vertex[2]]};
      for (int k = 0; k < 3; ++k) {
        // Corners go through originalVertex because the positions copied above are indexed by mesh
        // vertex, while the chart's faces hold chart vertices.
        flat.WedgeIndices.push_back(v[k]->originalVertex);
        flat.WedgeTexCoords[0].emplace_back(v[k]->u, v[k]->v);
      }
      MeshvaneVector3<double> q[3];
      for (int k = 0; k < 3; ++k) {
        const auto& p = input.base.normalizedPositions[v[k]->originalVertex];
        q[k] = MeshvaneVector3<double>(p.x, p.y, p.z);
      }
      area3D += 0.5 * (q[1] - q[0]).Cross(q[2] - q[0]).Length();
      // Half the cross product of two edges, a signed area. It adds up to the true total only
      // because every face was found to be positive above.
      areaUV += 0.5 * ((double(v[1]->u) - v[0]->u) * (double(v[2]->v) - v[0]->v) -
                       (double(v[2]->u) - v[0]->u) * (double(v[1]->v) - v[0]->v));
    }
    uvcheck::UvLayoutOptions options;
    options.width = options.height = 1;
    const uvcheck::UvLayoutReport report = uvcheck::CheckUvLayout(&flat, options);
    ASSERT_EQ(report.flippedFaces, 0u);
    // The checker's stretch is sqrt(sum / A3D) * sqrt(Auv / A3D).
    const double checkerSum = report.stretch * report.stretch * area3D * area3D / areaUV;
    // Solving the checker's formula for the sum gives stretch^2 * A3D^2 / Auv. An isometric layout
    // of area A has stretch 1 and gives back A.
    EXPECT_NEAR(sum / checkerSum, 1.0, 1e-4);
  }
}

TEST(ChartStretch, RescaleSizesChartsBySurfaceCarried) {
  MeshvaneMesh torus;
  generated::FillBumpyTorus(&torus, 6);
  ChartInput input;
  input.SetMesh(torus);
  ASSERT_EQ(input.Build(), S_OK);
  RandomSequence random(11);
  std::vector<std::unique_ptr<MeshChart>> owned;
  std::vector<MeshChart*> charts;
  // Takes every fifth face as a chart of its own, so the charts cover only part of the mesh.
  for (uint32_t f = 0; f < input.FaceCount(); f += 5) {
    owned.push_back(input.ChartOfFaces({f}));
    MeshChart& chart = *owned.back();
    // A flattening scaled and sheared at random.
    const uint32_t* c = chart.faces[0].vertex;
    const FlatTriangle flat = FlattenTriangle(chart.GetPosition(c[0]), chart.GetPosition(c[1]), chart.GetPosition(c[2]));
    // The scale runs from 0.5 to 2.48 and the shear from 0 to 0.99. A positive scale keeps the
    // faces counter-clockwise, so every stretch sum stays finite.
    const float scale = 0.5f + float(random.Next() % 100) / 50.0f, shear = float(random.Next() % 100) / 100.0f;
    for (int k = 0; k < 3; ++k) {
      SetUV(chart, c[k], scale * (flat.corners[k].x + shear * flat.corners[k].y), scale * flat.corners[k].y);
    }
    float area = 0;
    chart.stretchSum = FaceL2AtUV(chart, 0, area);
    chart.parameterArea = chart.ParameterArea();
    charts.push_back(&chart);
  }
  const float average = AtlasAverageStretch(charts);
  ASSERT_GT(average, 0.0f);
  std::vector<double> expected;
  double parameterAreaSum = 0.0;
  // Must be summed before the rescale, which overwrites the parameter areas.
  for (const MeshChart* chart : charts) parameterAreaSum += chart->parameterArea;
  const double d = input.base.totalSurfaceArea * std::sqrt(double(average));
  for (const MeshChart* chart : charts) {
    // The new area is proportional to sqrt(stretchSum * parameterArea). Scaling a chart leaves
    // that product unchanged, so the target does not depend on the size the chart came with.
    expected.push_back(std::sqrt(double(chart->stretchSum) * chart->parameterArea) * 2.0 * parameterAreaSum / d);
  }
  ASSERT_EQ(RescaleChartsByStretch(charts, average), S_OK);
  for (size_t i = 0; i < charts.size(); ++i) {
    // Checks the stored area and the one recomputed from the coordinates, so a rescale that
    // updated only one of them would fail.
    EXPECT_NEAR(charts[i]->parameterArea / expected[i], 1.0, 1e-5) << i;
    EXPECT_NEAR(charts[i]->ParameterArea() / expected[i], 1.0, 1e-5) << i;
  }
  // An average of 0 changes nothing.
  const float before = charts[0]->parameterArea;
  ASSERT_EQ(RescaleChartsByStretch(charts, 0.0f), S_OK);
  EXPECT_EQ(charts[0]->parameterArea, before);
}
