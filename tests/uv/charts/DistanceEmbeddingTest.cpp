/*
 * Checks the steps that turn distances within a chart into flat vertex coordinates: choosing
 * landmark vertices, centring their distance matrix, taking its eigenpairs, choosing a dimension
 * and placing the vertices. Some tests feed single steps with hand-set levels, diagonal matrices
 * or spectra; the placement tests run Embed, which calls the steps in the order they need, and
 * then EmbedVertices. The steps share state through the chart: levels in the vertex tags, the
 * landmark list, and the embedding member, which points to the caller's matrix and holds no copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "ChartSurfaces.h"
#include "uv/charts/DistanceEmbedding.h"
#include "uv/charts/MeshChart.h"

using namespace Meshvane;
using chartsurface::ChartInput;
using chartsurface::Point;

namespace {

// A fan chart with one vertex per level, each vertex taking its level.
std::unique_ptr<MeshChart> ChartWithLevels(ChartInput& input, const std::vector<int32_t>& levels) {
  // The first level goes to the centre and the others to the rim, 0.05 radians apart. The longest
  // list here, 60 levels, reaches 59 * 0.05 = 2.95 radians, so the open fan does not run over
  // itself.
  std::vector<Point> rim;
  for (size_t k = 1; k < levels.size(); ++k) rim.push_back({std::cos(0.05 * k), std::sin(0.05 * k), 0.0});
  chartsurface::FillFan(input, {0.0, 0.0, 0.0}, rim, false);
  auto chart = chartsurface::ReadyChart(input);
  // Written straight into the tags in place of AssignVertexLevels: -1 stands for a survivor, a
  // positive value for the level of a removed vertex.
  for (size_t v = 0; v < levels.size(); ++v) chart->vertices[v].tag = levels[v];
  return chart;
}

// Everything the embedding driver does, up to the placement.
struct Embedded {
  // One row of distances to all chart vertices per landmark, row r starting at r * V.
  std::vector<float> rows;
  uint64_t landmarks = 0, accepted = 0, dimension = 0;
};

Embedded Embed(MeshChart& chart, uint64_t requested) {
  Embedded e;
  // Each step reads what the one before left: landmarks are picked by level, the rows need the
  // landmark list, the matrix is gathered from the rows, and the eigenpairs come from the centred
  // matrix.
  EXPECT_EQ(chart.AssignVertexLevels(), S_OK);
  EXPECT_EQ(chart.SelectLandmarks(e.landmarks), S_OK);
  const size_t V = chart.vertices.size();
  e.rows.resize(e.landmarks * V);
  EXPECT_EQ(chart.ComputeDistanceRows(chart.landmarks, e.rows), S_OK);
  // Static because chart.embedding keeps a pointer to this buffer after the function returns. The
  // next call refills it, so the matrix of an earlier chart is gone by then.
  static std::vector<float> matrix;
  matrix.assign(e.landmarks * e.landmarks, 0.0f);
  chart.GatherLandmarkDistances(e.rows, matrix);
  EXPECT_EQ(chart.embedding.CentreSquaredDistances(e.landmarks, matrix.data()), S_OK);
  // A matrix of order n has no more than n eigenpairs, so a chart with few landmarks caps the
  // number asked for.
  EXPECT_EQ(chart.embedding.ComputeEigenpairs(std::min<uint64_t>(e.landmarks, requested), e.accepted), S_OK);
  EXPECT_EQ(chart.embedding.ChooseDimension(0.9f, e.dimension), S_OK);
  return e;
}

// The best fit of the planar coordinates onto (x, y) by a rotation and a translation (no mirror):
// the root-mean-square and the largest remaining distance.
std::pair<double, double> RigidResidual(const MeshChart& chart, const std::vector<MeshvaneVector3<float>>& positions) {
  const size_t n = chart.vertices.size();
  double cu = 0, cv = 0, cx = 0, cy = 0;
  for (const ChartVertex& v : chart.vertices) {
    cu += v.u / n;
    cv += v.v / n;
    cx += positions[v.originalVertex].x / n;
    cy += positions[v.originalVertex].y / n;
  }
  // For centred points the best turn has the angle of (sxx, sxy), the summed dot and cross
  // products. A single point (1, 0) with target (0, 1) gives sxx = 0 and sxy = 1, so 90 degrees.
  // Scale and mirroring are not fitted, so either one shows up as remaining distance.
  double sxx = 0, sxy = 0;
  for (const ChartVertex& v : chart.vertices) {
    const double u = v.u - cu, w = v.v - cv;
    const double x = positions[v.originalVertex].x - cx, y = positions[v.originalVertex].y - cy;
    sxx += u * x + w * y;
    sxy += u * y - w * x;
  }
  const double angle = std::atan2(sxy, sxx), c = std::cos(angle), s = std::sin(angle);
  double worst = 0, sum = 0;
  for (const ChartVertex& v : chart.vertices) {
    const double u = v.u - cu, w = v.v - cv;
    const double x = positions[v.originalVertex].x - cx, y = positions[v.originalVertex].y - cy;
    const double d = std::hypot(c * u - s * w - x, s * u + c * w - y);
    worst = std::max(worst, d);
    sum += d * d;
  }
  return {std::sqrt(sum / n), worst};
}

}  // namespace

TEST(DistanceEmbedding, LandmarksComeFromTheHighestLevelsDown) {
  struct Case {
    const char* name;
    std::vector<int32_t> levels;
    size_t expected;
  };
  auto levels = [](size_t survivors, std::vector<int32_t> removed) {
    std::vector<int32_t> l(survivors, -1);
    l.insert(l.end(), removed.begin(), removed.end());
    // Mixed up, so that the order comes from the levels.
    std::vector<int32_t> mixed;
    // Steps of 7 reach each entry once only if the size is no multiple of 7, as with the 40 and 36
    // entries used here; otherwise some levels would repeat and others be lost.
    for (size_t i = 0; i < l.size(); ++i) mixed.push_back(l[(i * 7) % l.size()]);
    return mixed;
  };
  std::vector<int32_t> thirty(30);
  std::iota(thirty.begin(), thirty.end(), 1);
  // With 10 survivors the list fills up with levels 30 down to 16, fifteen vertices. In the last
  // case the 25th place falls among the seven 4s; the expected 28 is made up of 20 survivors,
  // those seven and one vertex of level 3.
  const Case cases[] = {
      {"25 vertices: all", std::vector<int32_t>(25, -1), 25},
      {"26 vertices: the last position is never taken", std::vector<int32_t>(26, -1), 25},
      {"all levels -1: all but one", std::vector<int32_t>(40, -1), 39},
      {"10 survivors and 30 removed: 25", levels(10, thirty), 25},
      {"equal levels are taken together", levels(20, {4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3}), 28},
  };
  for (const Case& c : cases) {
    ChartInput input;
    auto chart = ChartWithLevels(input, c.levels);
    uint64_t count = 0;
    ASSERT_EQ(chart->SelectLandmarks(count), S_OK);
    EXPECT_EQ(count, c.expected) << c.name;
    ASSERT_EQ(chart->landmarks.size(), c.expected) << c.name;
    // Survivors first, then descending levels; exactly the landmarks are marked.
    int32_t previous = -1;
    // Turns false at the first removed vertex. A survivor after that fails, and levels are
    // compared from the second removed vertex on.
    bool survivors = true;
    for (const uint32_t v : chart->landmarks) {
      const int32_t level = chart->vertices[v].tag;
      if (level != -1) {
        if (!survivors) {
          EXPECT_LE(level, previous) << c.name;
        }
        survivors = false;
        previous = level;
      } else {
        EXPECT_TRUE(survivors) << c.name;
      }
    }
    // As many marks as list entries, together with a mark on each entry, leaves none for other
    // vertices, provided the list names no vertex twice.
    size_t marked = 0;
    for (const ChartVertex& v : chart->vertices) marked += v.isLandmark;
    EXPECT_EQ(marked, c.expected) << c.name;
    for (const uint32_t v : chart->landmarks) EXPECT_TRUE(chart->vertices[v].isLandmark);
  }
}

TEST(DistanceEmbedding, ReduceLandmarksShortensTheListOnly) {
  ChartInput input;
  std::vector<int32_t> levels(60, -1);
  // Vertices 0 .. 9 are survivors and vertex v from 10 on has level v - 9, so a vertex number
  // tells its level.
  for (int i = 0; i < 50; ++i) levels[10 + i] = i + 1;
  auto chart = ChartWithLevels(input, levels);
  // Up to 25 entries nothing changes.
  chart->landmarks = {59, 58, 3, 2};
  // These entries have levels 50, 49, -1, -1, with the survivors last, so a sort would show as a
  // changed order.
  ASSERT_EQ(chart->ReduceLandmarks(), S_OK);
  EXPECT_EQ(chart->landmarks, (std::vector<uint32_t>{59, 58, 3, 2}));
  // 40 entries (5 survivors, levels 1 .. 35): the survivors and the 20 highest levels remain.
  chart->landmarks.clear();
  for (uint32_t v = 5; v < 45; ++v) chart->landmarks.push_back(v);
  // Clearing the marks first shows whether the reduction touches isLandmark.
  for (ChartVertex& v : chart->vertices) v.isLandmark = false;
  ASSERT_EQ(chart->ReduceLandmarks(), S_OK);
  ASSERT_EQ(chart->landmarks.size(), 25u);
  // The removed vertices start at entry 5 with level 35, so entry 24 is the twentieth of them and
  // has level 16.
  EXPECT_EQ(chart->vertices[chart->landmarks[24]].tag, 35 - 19);
  for (const ChartVertex& v : chart->vertices) EXPECT_FALSE(v.isLandmark);
}

TEST(DistanceEmbedding, EigenpairAcceptance) {
  struct Case {
    std::vector<float> diagonal;
    uint64_t count;
    uint64_t accepted;
  };
  // With three asked for, the ratio to the value before decides: 0.0001 / 1 passes, while 1e-7 / 4
  // = 2.5e-8 does not and ends the count at 1.
  const Case cases[] = {
      {{4, 1, 0.0001f}, 3, 3},
      {{4, 1e-7f}, 1, 1},
      {{4, 1e-7f, 0}, 3, 1},
      {{1000, 0.0005f, 0}, 3, 1},  // below a millionth of the one before
      {{5, 0, 0}, 2, 2},           // two asked for: two accepted whatever the values
      {{5, -3, 0}, 2, 2},
  };
  for (const Case& c : cases) {
    const size_t n = c.diagonal.size();
    std::vector<float> matrix(n * n, 0.0f);
    // The eigenvalues of a diagonal matrix are its diagonal entries, so the spectrum of each case
    // is known beforehand.
    for (size_t i = 0; i < n; ++i) matrix[i * n + i] = c.diagonal[i];
    DistanceEmbedding embedding;
    embedding.order = n;
    // Set by hand, as no centring runs here; the pointer leads into the local vector, which must
    // live through the call.
    embedding.matrix = matrix.data();
    uint64_t accepted = 99;
    ASSERT_EQ(embedding.ComputeEigenpairs(c.count, accepted), S_OK);
    EXPECT_EQ(accepted, c.accepted) << c.diagonal[0] << ", " << c.diagonal[1];
    EXPECT_EQ(embedding.acceptedCount, c.accepted);
    // Both arrays are sized by the number asked for, not the number accepted. The vectors lie one
    // after another, n floats each.
    EXPECT_EQ(embedding.eigenvalues.size(), c.count);
    EXPECT_EQ(embedding.eigenvectors.size(), c.count * n);
  }
}

TEST(DistanceEmbedding, DimensionFromTheSpectrum) {
  struct Case {
    std::vector<float> spectrum;  // all accepted
    float fraction;
    uint64_t dimension;
    uint64_t energyCount;
  };
  // Four equal values need all 4 for both 90 % and 99 %, so there is no range to search and the
  // dimension is 2. With 20 before 1 the total is 143.4: 140 after 4 values passes 90 %, 142.7
  // after 7 passes 99 %, and the largest drop, from sqrt(20) to 1 at position 3, gives dimension
  // 4.
  const Case cases[] = {
      {{1, 1, 1, 1}, 0.9f, 2, 4},
      // 90 % is reached with 4 values, 99 % with 7; at 0.91 that is the dimension, below it the
      // largest drop of the square roots between positions 3 and 5 (at 5) decides.
      {{50, 40, 30, 5, 4, 3, 2, 1}, 0.91f, 4, 7},
      {{50, 40, 30, 5, 4, 3, 2, 1}, 0.9f, 6, 7},
      {{50, 40, 30, 20, 1, 0.9f, 0.8f, 0.7f}, 0.9f, 4, 7},
      {{100, 50, 20, 1, 0.5f}, 0.9f, 2, 3},  // K = E99 = 3: the range is empty
      {{100, 50, 20, 1, 0.5f}, 0.91f, 3, 3},
  };
  for (const Case& c : cases) {
    DistanceEmbedding embedding;
    // Stands in for the results of ComputeEigenpairs. The energy has to be the sum of the accepted
    // values, as the 90 % and 99 % marks are shares of it.
    embedding.eigenvalues = c.spectrum;
    embedding.acceptedCount = c.spectrum.size();
    embedding.acceptedEnergy = std::accumulate(c.spectrum.begin(), c.spectrum.end(), 0.0f);
    uint64_t dimension = 0;
    ASSERT_EQ(embedding.ChooseDimension(c.fraction, dimension), S_OK);
    EXPECT_EQ(dimension, c.dimension) << c.spectrum[0] << " at " << c.fraction;
    EXPECT_EQ(embedding.energyCount, c.energyCount) << c.spectrum[0] << " at " << c.fraction;
  }
  // No energy, no dimension.
  DistanceEmbedding empty;
  empty.eigenvalues = {1e-7f, 0};
  empty.acceptedEnergy = 1e-7f;
  // Starts at 5 so that the 0 must come from the call, which still reports success.
  uint64_t dimension = 5;
  ASSERT_EQ(empty.ChooseDimension(0.9f, dimension), S_OK);
  EXPECT_EQ(dimension, 0u);
}

TEST(DistanceEmbedding, FlatChartEmbedsAsARigidCopy) {
  ChartInput input;
  // The shear of 0.01 per column keeps the sheet flat and its outline a parallelogram, so a
  // straight line between two vertices stays inside and the distance along the surface is the
  // plain distance.
  chartsurface::FillGrid(input, 13, 11, [](uint32_t i, uint32_t j) { return Point{i * 0.3, j * 0.25 + 0.01 * i, 0.0}; });
  auto chart = chartsurface::ReadyChart(input);
  const Embedded e = Embed(*chart, 10);
  EXPECT_EQ(e.landmarks, 86u);  // the 85 survivors and the last vertex removed
  ASSERT_EQ(e.dimension, 2u);
  ASSERT_EQ(chart->EmbedVertices(e.rows, e.landmarks, 2, {}), S_OK);
  // The fit has no scale, so the comparison needs the normalised positions, in whose units the
  // chart measures. It also has no mirror, so it relies on the placement coming out
  // counter-clockwise like the grid's faces.
  const auto [rms, worst] = RigidResidual(*chart, input.base.normalizedPositions);
  EXPECT_LE(rms, 1e-3 * input.base.diagonal);
  std::printf("flat chart: distance from a rigid copy %.3g (root mean square), %.3g (largest); diagonal %.1f\n", rms,
              worst, input.base.diagonal);
}

TEST(DistanceEmbedding, PlacementMirrorsToCounterClockwiseAndWritesCoordinates) {
  ChartInput input;
  chartsurface::FillGrid(input, 9, 9, [](uint32_t i, uint32_t j) {
    return Point{i * 0.3, j * 0.3, 0.1 * std::sin(i * 0.5) * std::sin(j * 0.4)};
  });
  auto chart = chartsurface::ReadyChart(input);
  const Embedded e = Embed(*chart, 10);
  // At least three dimensions, so that the coordinates have a column beyond the two that become u
  // and v.
  const uint64_t dimension = std::max<uint64_t>(e.dimension, 3);
  ASSERT_LE(dimension, e.accepted);
  const size_t V = chart->vertices.size();
  std::vector<float> coordinates(V * dimension);
  ASSERT_EQ(chart->EmbedVertices(e.rows, e.landmarks, dimension, coordinates), S_OK);
  std::vector<float> u, v;
  for (size_t j = 0; j < V; ++j) {
    u.push_back(chart->vertices[j].u);
    v.push_back(chart->vertices[j].v);
    EXPECT_EQ(u[j], coordinates[j * dimension]);
    // The mirror rule may flip the sign of v while the coordinates keep the sign as placed, so
    // magnitudes are compared.
    EXPECT_EQ(std::fabs(v[j]), std::fabs(coordinates[j * dimension + 1]));
  }
  size_t counterClockwise = 0;
  for (const ChartFace& f : chart->faces) {
    const ChartVertex &a = chart->vertices[f.vertex[0]], &b = chart->vertices[f.vertex[1]], &c = chart->vertices[f.vertex[2]];
    // Twice the signed area of the face in the plane: (0, 0), (1, 0), (0, 1) gives 1 * 1 - 0 * 0 =
    // 1. A face of zero area counts as counter-clockwise.
    counterClockwise += (b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v) >= 0.0f;
  }
  EXPECT_GE(2 * counterClockwise, chart->faces.size());

  // The mirror image of the spectrum (second eigenvector negated) comes out the same after the
  // mirror rule, with the coordinates written as placed.
  for (uint64_t k = 0; k < e.landmarks; ++k) chart->embedding.eigenvectors[e.landmarks + k] *= -1.0f;
  // The second eigenvector begins at element e.landmarks, right after the first; negating it flips
  // the second coordinate of each vertex and leaves the others.
  std::vector<float> mirrored(V * dimension);
  ASSERT_EQ(chart->EmbedVertices(e.rows, e.landmarks, dimension, mirrored), S_OK);
  for (size_t j = 0; j < V; ++j) {
    // Exact equality can be asked for because changing the sign of a float loses no digits.
    EXPECT_EQ(chart->vertices[j].u, u[j]);
    EXPECT_EQ(chart->vertices[j].v, v[j]);
    EXPECT_EQ(mirrored[j * dimension + 1], -coordinates[j * dimension + 1]);
  }

  // More dimensions than the landmarks: refused.
  EXPECT_EQ(chart->EmbedVertices(e.rows, e.landmarks, e.landmarks + 1, {}), E_INVALID_DATA);
}

// A used dimension whose eigenvalue is 0 leaves nothing to divide by: its coordinate is 0.
TEST(DistanceEmbedding, ZeroEigenvalueInAUsedDimensionGivesFiniteCoordinates) {
  ChartInput input;
  chartsurface::FillGrid(input, 9, 9, [](uint32_t i, uint32_t j) { return Point{i * 0.3, j * 0.3, 0.0}; });
  auto chart = chartsurface::ReadyChart(input);
  // When two pairs are asked for both are accepted whatever their values, so a zero eigenvalue can
  // reach the placement.
  const Embedded e = Embed(*chart, 2);
  ASSERT_EQ(e.accepted, 2u);
  chart->embedding.eigenvalues[1] = 0.0f;
  ASSERT_EQ(chart->EmbedVertices(e.rows, e.landmarks, 2, {}), S_OK);
  for (const ChartVertex& v : chart->vertices) {
    EXPECT_TRUE(std::isfinite(v.u) && std::isfinite(v.v));
    // Landmarks are held to the finite check only. A coordinate of -0 also passes, as it compares
    // equal to 0.
    if (!v.isLandmark) {
      EXPECT_EQ(v.v, 0.0f);
    }
  }
}

TEST(DistanceEmbedding, LandmarkMatrixAndCentring) {
  ChartInput input;
  chartsurface::FillGrid(input, 3, 1, [](uint32_t i, uint32_t j) { return Point{double(i), double(j), 0.0}; });
  auto chart = chartsurface::ReadyChart(input);
  chart->landmarks = {5, 0, 2};
  const size_t V = chart->vertices.size();
  std::vector<float> rows(3 * V);
  for (size_t r = 0; r < 3; ++r) {
    // Each value names its place, 10 * row + vertex. With landmarks 5, 0, 2 the matrix entry (1,
    // 0) reads row 1 at vertex 5, which is 15.
    for (size_t j = 0; j < V; ++j) rows[r * V + j] = float(10 * r + j);
  }
  std::vector<float> matrix(9);
  chart->GatherLandmarkDistances(rows, matrix);
  EXPECT_EQ(matrix, (std::vector<float>{5, 0, 2, 15, 10, 12, 25, 20, 22}));

  // Points 0, 3 and 4 on a line: double centring gives the Gram matrix of the centred points.
  std::vector<float> d = {0, 3, 4, 3, 0, 1, 4, 1, 0};
  DistanceEmbedding embedding;
  // The call squares the distances, takes off the column and row means, adds the total mean and
  // multiplies by -1/2, all in d itself. Entry (0, 1): the means are 25/3, 10/3 and 52/9, so -1/2
  // * (9 - 25/3 - 10/3 + 52/9) = -14/9, which is x[0] * x[1].
  ASSERT_EQ(embedding.CentreSquaredDistances(3, d.data()), S_OK);
  EXPECT_EQ(embedding.matrix, d.data());
  const float x[3] = {-7.0f / 3, 2.0f / 3, 5.0f / 3};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(d[i * 3 + j], x[i] * x[j], 1e-5f);
  }
  // The means are of the squared distances: (0 + 9 + 16) / 3 for the first point.
  EXPECT_NEAR(embedding.columnMeans[0], 25.0f / 3, 1e-6f);
}
