// Stitching adjacent UV shells: the shared edge after a join, the turn limit, thin targets, the
// largest shell that moves, the normal check, mirrored neighbours, and the passes with their
// progress.
#include "uv/ShellStitching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestMeshes.h"
#include "core/Random.h"

using namespace Meshvane;

namespace {

using Vec2 = MeshvaneVector2<float>;
using Vec3 = MeshvaneVector3<float>;

struct StitchRun {
  std::vector<float> progress;
};

StitchRun Stitch(MeshvaneMesh& mesh, const ShellStitchSettings& settings) {
  IndexMultimap neighbours;
  WedgePairMap colocated;
  mesh.GetFaceAdjacencyMap(neighbours, 0);
  mesh.GetWedgePairMap(colocated, 0.0f);
  StitchRun run;
  StitchAdjacentShells(mesh, 0, neighbours, colocated, settings, [&](float value) { run.progress.push_back(value); });
  return run;
}

ShellStitchSettings Settings(uint32_t angleLimit = 360, bool normalCheck = false) {
  ShellStitchSettings settings;
  settings.angleLimit = angleLimit;
  settings.normalCheck = normalCheck;
  return settings;
}

// p turned by `degrees` about the origin, scaled, then moved.
Vec2 Place(Vec2 p, double degrees, double scale, Vec2 offset) {
  const double a = degrees * M_PI / 180.0;
  return Vec2(float(scale * (p.x * std::cos(a) - p.y * std::sin(a)) + offset.x),
              float(scale * (p.x * std::sin(a) + p.y * std::cos(a)) + offset.y));
}

// Face 0 (v0, v1, v2) and face 1 (v1, v3, v2) of the unit square share the edge v1-v2. Face 0's
// coordinates are its x and y; face 1 is turned by 30 degrees, scaled by 0.9 and moved away, or
// mirrored.
MeshvaneMesh TwoTriangles(bool mirrored = false) {
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  std::vector<Vec2> uv = {{0, 0}, {1, 0}, {0, 1}};
  for (const uint32_t v : {1u, 3u, 2u}) {
    const Vec2 p = Place(Vec2(positions[v].x, positions[v].y), 30.0, 0.9, Vec2(5, 5));
    uv.push_back(mirrored ? Vec2(-p.x, p.y) : p);
  }
  return meshtest::MakeMesh(positions, {0, 1, 2, 1, 3, 2}, uv);
}

// The offsets of the n-th join of a call: two draws of the sequence seeded 1, the second for u,
// as shares of the layout's side (the power of two at or above the extent of the set's faces).
MeshvaneVector2<double> JoinShift(int n, double side) {
  RandomSequence random(1);
  int32_t r1 = 0, r2 = 0;
  for (int i = 0; i <= n; ++i) {
    r1 = random.Next();
    r2 = random.Next();
  }
  return MeshvaneVector2<double>(double(float(r2 & 0x7FFF) / 32767.0f * 0.0001f + 0.00001f) * side,
                                 double(float(r1 & 0x7FFF) / 32767.0f * 0.0001f + 0.00001f) * side);
}

}  // namespace

// The smaller shell moves: its edge lands exactly on the other's, and then both move by the join's
// common offset. The second pass finds one shell and nothing to join.
TEST(ShellStitching, TwoTrianglesJoinOnTheSharedEdge) {
  MeshvaneMesh mesh = TwoTriangles();
  const std::vector<Vec2> before = mesh.WedgeTexCoords[0];
  const StitchRun run = Stitch(mesh, Settings());
  const std::vector<Vec2>& uv = mesh.WedgeTexCoords[0];
  // The faces span about 6.3 in u and v: a side of 8.
  const MeshvaneVector2<double> shift = JoinShift(0, 8.0);
  for (int w = 0; w < 3; ++w) {
    EXPECT_EQ(uv[w].x, float(double(before[w].x) + shift.x)) << w;
    EXPECT_EQ(uv[w].y, float(double(before[w].y) + shift.y)) << w;
  }
  EXPECT_EQ(uv[3], uv[1]);  // v1
  EXPECT_EQ(uv[5], uv[2]);  // v2
  // The third corner kept its distances (scaled 0.9) to the edge's ends, near the mirror of v0.
  EXPECT_NEAR(uv[4].x, 1.0 + shift.x, 0.1);
  EXPECT_NEAR(uv[4].y, 1.0 + shift.y, 0.1);
  EXPECT_EQ(run.progress, (std::vector<float>{1.0f / 64.0f, 2.0f / 64.0f, 1.0f}));
}

// Two quads side by side; the right one, scaled by 0.8, is turned by 45 degrees. With the limit 1
// only turns that round to a multiple of 90 degrees pass; with 360 any turn does. The quads are no
// small share of their layout, so in any unit (powers of two scale the layout exactly) they do not
// count as small shells that turn freely, and a join comes out scaled alike.
TEST(ShellStitching, AngleLimitRefusesTurnsAwayFromQuarterTurns) {
  std::vector<Vec2> joined;
  for (const int exponent : {0, -10, 10}) {
    std::vector<Vec3> positions;
    for (int j = 0; j <= 1; ++j) {
      for (int i = 0; i <= 2; ++i) positions.emplace_back(std::ldexp(float(i), exponent), std::ldexp(float(j), exponent), 0.0f);
    }
    const std::vector<uint32_t> corners = meshtest::GridWedgeIndices(2, 1);
    std::vector<Vec2> uv;
    for (size_t w = 0; w < corners.size(); ++w) {
      const Vec2 p(float(corners[w] % 3), float(corners[w] / 3));
      const Vec2 q = w < 6 ? p : Place(Vec2(p.x - 1, p.y), 45.0, 0.8, Vec2(6, 6));
      uv.emplace_back(std::ldexp(q.x, exponent), std::ldexp(q.y, exponent));
    }
    for (const uint32_t limit : {1u, 360u}) {
      SCOPED_TRACE(::testing::Message() << "limit " << limit << ", scale 2^" << exponent);
      MeshvaneMesh mesh = meshtest::MakeMesh(positions, corners, uv);
      Stitch(mesh, Settings(limit));
      const std::vector<Vec2>& result = mesh.WedgeTexCoords[0];
      if (limit == 1) {
        EXPECT_EQ(result, uv);
        continue;
      }
      // Face 3 (1, 5, 4) runs the shared edge from 4 to 1: its corners on 1 and 4 equal face 0's.
      EXPECT_EQ(result[9], result[1]);
      EXPECT_EQ(result[11], result[2]);
      if (exponent == 0) joined = result;
      for (size_t w = 0; w < result.size(); ++w) {
        EXPECT_EQ(result[w], Vec2(std::ldexp(joined[w].x, exponent), std::ldexp(joined[w].y, exponent))) << w;
      }
    }
  }
}

// A target whose box is more than ten times as long as it is wide never receives a shell; at
// nine times it does. (Only single faces may move here, so the strip cannot move instead.)
TEST(ShellStitching, ThinTargetsNeverReceive) {
  for (const uint32_t columns : {11u, 9u}) {
    SCOPED_TRACE(columns);
    std::vector<Vec3> positions;
    for (uint32_t j = 0; j <= 1; ++j) {
      for (uint32_t i = 0; i <= columns; ++i) positions.emplace_back(float(i), float(j), 0.0f);
    }
    positions.emplace_back(0.5f, 2.0f, 0.0f);
    std::vector<uint32_t> corners = meshtest::GridWedgeIndices(columns, 1);
    const uint32_t top = columns + 1;
    corners.insert(corners.end(), {top, top + 1, uint32_t(positions.size() - 1)});  // above quad 0
    MeshvaneMesh mesh = meshtest::MakeMesh(positions, corners);
    std::vector<Vec2>& uv = mesh.WedgeTexCoords[0];
    for (size_t w = corners.size() - 3; w < corners.size(); ++w) uv[w].y += 5.0f;
    const std::vector<Vec2> before = uv;
    ShellStitchSettings settings = Settings();
    settings.maxMovingFaces = 1;
    Stitch(mesh, settings);
    const size_t triangle = corners.size() - 3;
    if (columns == 11) {
      EXPECT_EQ(uv, before);
    } else {
      // Face 1 of quad 0 is (0, top + 1, top).
      EXPECT_EQ(uv[triangle], uv[5]);
      EXPECT_EQ(uv[triangle + 1], uv[4]);
    }
  }
}

// The first k faces of a 16 x 10 grid form one shell (its coordinates moved up by 100), the rest
// another: 128 faces may move onto the rest, 129 never do.
TEST(ShellStitching, ShellsOfMoreThan128FacesNeverMove) {
  std::vector<Vec3> positions;
  for (int j = 0; j <= 10; ++j) {
    for (int i = 0; i <= 16; ++i) positions.emplace_back(float(i), float(j), 0.0f);
  }
  const std::vector<uint32_t> corners = meshtest::GridWedgeIndices(16, 10);
  for (const uint32_t moving : {128u, 129u}) {
    SCOPED_TRACE(moving);
    MeshvaneMesh mesh = meshtest::MakeMesh(positions, corners);
    std::vector<Vec2>& uv = mesh.WedgeTexCoords[0];
    for (uint32_t w = 0; w < 3 * moving; ++w) uv[w].y += 100.0f;
    const std::vector<Vec2> before = uv;
    Stitch(mesh, Settings(1));
    if (moving == 129) {
      EXPECT_EQ(uv, before);
      continue;
    }
    // The moved faces land back on their x and y; then the whole shell moves by the join's offset
    // (the faces span 110 in v: a side of 128).
    const MeshvaneVector2<double> shift = JoinShift(0, 128.0);
    for (uint32_t w = 0; w < uv.size(); ++w) {
      const Vec3& p = positions[corners[w]];
      EXPECT_EQ(uv[w].x, float(double(p.x) + shift.x)) << w;
      EXPECT_EQ(uv[w].y, float(double(p.y) + shift.y)) << w;
    }
  }
}

// With the normal check, shells stay apart where the corner normals on the shared edge differ by
// more than 2e-5 on an axis; mirrored neighbours are never candidates.
TEST(ShellStitching, NormalsAndMirroredNeighbours) {
  struct Case {
    const char* name;
    bool mirrored, normalCheck;
    float normalDifference;
    bool joins;
  };
  const Case cases[] = {
      {"normals 3e-5 apart, checked", false, true, 3e-5f, false},
      {"normals 3e-5 apart, not checked", false, false, 3e-5f, true},
      {"normals 1e-5 apart, checked", false, true, 1e-5f, true},
      {"mirrored", true, false, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshvaneMesh mesh = TwoTriangles(c.mirrored);
    mesh.WedgeNormals[3] = Vec3(c.normalDifference, 0, 1);  // face 1's corner on v1
    const std::vector<Vec2> before = mesh.WedgeTexCoords[0];
    Stitch(mesh, Settings(360, c.normalCheck));
    EXPECT_EQ(mesh.WedgeTexCoords[0] != before, c.joins);
    if (c.joins) {
      EXPECT_EQ(mesh.WedgeTexCoords[0][3], mesh.WedgeTexCoords[0][1]);
    }
  }
}

// A first pass that joins nothing ends the call: pass / 64, then 1.0, the set as it was.
TEST(ShellStitching, PassWithoutJoinsEndsTheCall) {
  MeshvaneMesh mesh = TwoTriangles(true);
  const std::vector<Vec2> before = mesh.WedgeTexCoords[0];
  const StitchRun run = Stitch(mesh, Settings());
  EXPECT_EQ(run.progress, (std::vector<float>{1.0f / 64.0f, 1.0f}));
  EXPECT_EQ(mesh.WedgeTexCoords[0], before);

  MeshvaneMesh empty;
  EXPECT_EQ(Stitch(empty, Settings()).progress, (std::vector<float>{1.0f / 64.0f, 1.0f}));
}
