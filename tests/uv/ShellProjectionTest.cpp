// Shell projection: the frames along coordinate, custom and NaN axes (unit vectors whatever the
// axis' length), the overlap test with its corner pulls, the face queue's order, and the box grid
// that stands in for scans of whole lists.
#include "uv/ShellProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "TestMeshes.h"
#include "uv/UVBoxGrid.h"

using namespace Meshvane;

namespace {

using Vec3d = MeshvaneVector3<double>;

void ExpectVector(const Vec3d& actual, const Vec3d& expected) {
  EXPECT_EQ(actual.x, expected.x);
  EXPECT_EQ(actual.y, expected.y);
  EXPECT_EQ(actual.z, expected.z);
}

double Length(const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Working copy holding face f's three corners at wedges 3f..3f+2.
void SetFace(std::vector<UVPoint>& uv, uint32_t face, UVPoint a, UVPoint b, UVPoint c) {
  if (uv.size() < 3 * face + 3) uv.resize(3 * face + 3, UVPoint(0, 0));
  uv[3 * face] = a;
  uv[3 * face + 1] = b;
  uv[3 * face + 2] = c;
}

ProjectedFaceRecord RecordOf(const std::vector<UVPoint>& uv, uint32_t face) {
  const UVPoint* c = &uv[3 * face];
  return ProjectedFaceRecord{face, GetUVTriangleBox(c[0], c[1], c[2]), SignedUVArea(c[0], c[1], c[2])};
}

// The list of the given faces, boxed in cells of `cellSize` (0: no cells, every face scanned).
void FillList(ShellFaceList& list, const std::vector<UVPoint>& uv, const std::vector<uint32_t>& faces, double cellSize) {
  list.Reset(cellSize);
  for (const uint32_t f : faces) list.Add(RecordOf(uv, f));
}

}  // namespace

TEST(ShellProjection, FramesOfTheCoordinateAxes) {
  struct Case {
    Vec3d axis, u, v;
  };
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},   // h = (0, 1, 0) as |1| > |0|
      {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},   // |0| > |0| fails: h = (0, 0, 1)
      {{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}},
      {{0, 0, 2}, {1, 0, 0}, {0, -1, 0}},   // length 2: the same unit frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis.x << " " << c.axis.y << " " << c.axis.z);
    const ProjectionFrame frame = BuildProjectionFrame(c.axis);
    ExpectVector(frame.u, c.u);
    ExpectVector(frame.v, c.v);
  }
}

// Unnormalised, the frame of a unit axis has the length |axis x h|, between sqrt(1/2) and 1, and
// that of an axis of length c grows as c^3 (u) and c^2 (v): every frame is orthonormal now, with
// u x v pointing against the axis.
TEST(ShellProjection, FramesAreOrthonormalForAnyAxis) {
  const Vec3d axes[] = {{1, 1, 0}, {0.3, -0.5, 0.8}, {0, 0.7, 0.7}, {-2, 0, 0}, {3, 4, 12}, {1e-6, 2e-6, -1e-6}};
  for (const Vec3d& axis : axes) {
    SCOPED_TRACE(testing::Message() << axis.x << " " << axis.y << " " << axis.z);
    const ProjectionFrame frame = BuildProjectionFrame(axis);
    EXPECT_NEAR(Length(frame.u), 1.0, 1e-12);
    EXPECT_NEAR(Length(frame.v), 1.0, 1e-12);
    EXPECT_NEAR(frame.u.Dot(frame.v), 0.0, 1e-12);
    EXPECT_NEAR(frame.u.Dot(axis) / Length(axis), 0.0, 1e-12);
    const Vec3d n = frame.u.Cross(frame.v);
    EXPECT_NEAR(n.Dot(axis) / Length(axis), -1.0, 1e-12);
  }
}

TEST(ShellProjection, ZeroAndNaNAxes) {
  const ProjectionFrame zero = BuildProjectionFrame(Vec3d(0, 0, 0));
  ExpectVector(zero.u, Vec3d(0, 0, 0));
  ExpectVector(zero.v, Vec3d(0, 0, 0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Vec3d& axis : {Vec3d(nan, 0, 1), Vec3d(0, nan, 0), Vec3d(0, 0, nan)}) {
    const ProjectionFrame frame = BuildProjectionFrame(axis);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isnan(frame.u[k]));
      EXPECT_TRUE(std::isnan(frame.v[k]));
    }
  }
}

// A triangle of the xy plane, counter-clockwise seen from +z, projects with a negative area along
// (0, 0, 1) and a positive one along (0, 0, -1); both u and v carry the shell's offset.
TEST(ShellProjection, ProjectionSignAndOffset) {
  const MeshvaneMesh mesh =
      meshtest::MakeMesh({{0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}, {0, 1, 2});
  std::vector<UVPoint> uv(3);
  const ProjectedFaceRecord up = ProjectFace(mesh, 0, BuildProjectionFrame(Vec3d(0, 0, 1)), 0.0, uv);
  EXPECT_EQ(up.area, -1.0);
  const double offset = 3e-5;
  const ProjectedFaceRecord down = ProjectFace(mesh, 0, BuildProjectionFrame(Vec3d(0, 0, -1)), offset, uv);
  EXPECT_EQ(down.area, SignedUVArea(uv[0], uv[1], uv[2]));
  EXPECT_NEAR(down.area, 1.0, 1e-12);
  EXPECT_EQ(uv[1].x, -2.0 + offset);
  EXPECT_EQ(uv[1].y, offset);
  EXPECT_EQ(uv[2].y, -1.0 + offset);
  EXPECT_EQ(down.box.min.x, -2.0 + offset);
  EXPECT_EQ(down.box.max.y, offset);
}

// A shell's first face, and faces sharing only an edge or a corner with the shell, fit as they are.
TEST(ShellProjection, TouchingFacesDoNotOverlap) {
  for (const double cellSize : {0.0, 0.3}) {
    SCOPED_TRACE(cellSize);
    std::vector<UVPoint> uv;
    SetFace(uv, 0, {0, 0}, {1, 0}, {0, 1});
    SetFace(uv, 1, {1, 0}, {1, 1}, {0, 1});      // shares the edge (1, 0)-(0, 1)
    SetFace(uv, 2, {1, 1}, {2, 1}, {1, 2});      // shares the corner (1, 1) with face 1
    SetFace(uv, 3, {0.5, 0.5}, {2, 0}, {0, 2});  // covers most of face 1
    const std::vector<UVPoint> before = uv;
    ShellFaceList list;
    list.Reset(cellSize);
    for (const uint32_t face : {0u, 1u, 2u}) {
      ProjectedFaceRecord record = RecordOf(uv, face);
      EXPECT_FALSE(FaceOverlapsShell(record, list, uv)) << face;
      list.Add(record);
    }
    EXPECT_EQ(uv, before);
    ProjectedFaceRecord record = RecordOf(uv, 3);
    EXPECT_TRUE(FaceOverlapsShell(record, list, uv));
  }
}

// The six tries (corner 0 to 0.75 and 0.5, corner 1, corner 2) are shared by every face the new
// face runs into: after face A took corner 0 down to 0.5, face B can only use corners 1 and 2.
TEST(ShellProjection, CornerPullsShareSixTries) {
  const UVPoint start[3] = {{0, 0}, {4, 0}, {0, 4}};
  const UVPoint centroid(4.0 / 3.0, 4.0 / 3.0);
  auto pulled = [&](int corner, double scale) {
    return UVPoint(centroid.x + (start[corner].x - centroid.x) * scale,
                   centroid.y + (start[corner].y - centroid.y) * scale);
  };
  struct Case {
    const char* name;
    UVPoint b[3];  // the second face in the shell
    bool refused;
    double scales[3];
  };
  const Case cases[] = {
      // Clear of the new face once corner 1 is pulled to 0.75.
      {"corner 1 clears the second face", {{3.6, 0.15}, {3.75, 0.15}, {3.65, 0.25}}, false, {0.5, 0.75, 1.0}},
      // Around the centroid: no pull clears it; the copy keeps the last try (corner 2 at 0.5).
      {"nothing clears the second face", {{1.2, 1.2}, {1.5, 1.2}, {1.2, 1.5}}, true, {0.5, 1.0, 0.5}},
  };
  for (const double cellSize : {0.0, 0.25}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", cell " + std::to_string(cellSize));
      std::vector<UVPoint> uv;
      // Overlaps the new face with corner 0 at 1 and 0.75, not at 0.5.
      SetFace(uv, 0, {0.4, 0.4}, {0.5, 0.4}, {0.4, 0.5});
      SetFace(uv, 1, c.b[0], c.b[1], c.b[2]);
      SetFace(uv, 2, start[0], start[1], start[2]);
      ShellFaceList list;
      FillList(list, uv, {0, 1}, cellSize);
      ProjectedFaceRecord record = RecordOf(uv, 2);
      EXPECT_EQ(FaceOverlapsShell(record, list, uv), c.refused);
      for (int k = 0; k < 3; ++k) {
        const UVPoint expected = pulled(k, c.scales[k]);
        EXPECT_EQ(uv[6 + k].x, expected.x) << k;
        EXPECT_EQ(uv[6 + k].y, expected.y) << k;
      }
      if (!c.refused) {
        EXPECT_EQ(record.area, SignedUVArea(uv[6], uv[7], uv[8]));
        EXPECT_EQ(record.box.min.x, GetUVTriangleBox(uv[6], uv[7], uv[8]).min.x);
        EXPECT_EQ(record.box.max.x, GetUVTriangleBox(uv[6], uv[7], uv[8]).max.x);
      }
    }
  }
}

// Equal priorities leave in the order of the heap procedure (0, 2, 1, 3 for four pushes), not in
// the order they came; higher priorities first.
TEST(ShellProjection, QueueOrder) {
  ShellFaceQueue<float> equal;
  for (uint32_t f = 0; f < 4; ++f) equal.Push(f, 1.0f);
  std::vector<uint32_t> order;
  while (!equal.Empty()) order.push_back(equal.Pop().face);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 2, 1, 3}));

  ShellFaceQueue<double> mixed;
  const double priorities[] = {0.5, 0.9, 0.1, 0.9, 0.7, 0.0, 0.3};
  for (uint32_t f = 0; f < 7; ++f) mixed.Push(f, priorities[f]);
  std::vector<double> popped;
  while (!mixed.Empty()) popped.push_back(mixed.Pop().priority);
  EXPECT_EQ(popped, (std::vector<double>{0.9, 0.9, 0.7, 0.5, 0.3, 0.1, 0.0}));
}

// Every entry whose box meets the query box (touching counts) is returned, ascending and once;
// boxes that cannot be put into cells, and queries that cannot, return everything they must.
TEST(ShellProjection, BoxGridFindsEveryMeetingBox) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> position(-5.0, 5.0), size(0.0, 0.8);
  auto randomBox = [&] {
    MeshvaneBoundingBox<double> box;
    const double x = position(random), y = position(random);
    box.Expand(Vec3d(x, y, 0));
    box.Expand(Vec3d(x + size(random), y + size(random), 0));
    return box;
  };
  std::vector<MeshvaneBoundingBox<double>> boxes;
  for (int i = 0; i < 400; ++i) boxes.push_back(randomBox());
  boxes[10] = MeshvaneBoundingBox<double>();                     // empty
  boxes[11].max.x = std::numeric_limits<double>::infinity();     // not finite
  boxes[12].min = Vec3d(-100, -100, 0);                          // very wide
  boxes[13] = boxes[14];                                         // the same box twice
  boxes[15] = MeshvaneBoundingBox<double>();                     // touching in x
  boxes[15].Expand(Vec3d(1, 1, 0));
  boxes[15].Expand(Vec3d(2, 2, 0));
  boxes[16] = MeshvaneBoundingBox<double>();
  boxes[16].Expand(Vec3d(2, 1.5, 0));
  boxes[16].Expand(Vec3d(3, 3, 0));
  for (const double cellSize : {0.0, 0.05, 0.37, 3.0}) {
    UVBoxGrid grid;
    grid.Reset(cellSize);
    for (uint32_t i = 0; i < boxes.size(); ++i) grid.Insert(i, boxes[i]);
    std::vector<uint32_t> found;
    for (uint32_t q = 0; q < boxes.size() + 50; ++q) {
      const MeshvaneBoundingBox<double> query = q < boxes.size() ? boxes[q] : randomBox();
      grid.Query(query, found);
      ASSERT_TRUE(std::is_sorted(found.begin(), found.end()));
      ASSERT_TRUE(std::adjacent_find(found.begin(), found.end()) == found.end());
      for (uint32_t i = 0; i < boxes.size(); ++i) {
        if (!DoUVBoxesOverlap(query, boxes[i])) continue;
        ASSERT_TRUE(std::binary_search(found.begin(), found.end(), i)) << "cell " << cellSize << ", query " << q << ", box " << i;
      }
    }
  }
}
