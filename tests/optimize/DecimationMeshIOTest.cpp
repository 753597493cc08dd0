// The template decimators' mesh input and write-back: a decimator filled and written back without
// removing anything returns its input; the importance levels that switch channels off; ids,
// weights, scale and warnings; and whole runs of both variants at N = 3 and N = 35 on closed,
// seamed, open and skinned meshes, checked after every task and across thread counts.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "DecimationInvariants.h"
#include "DecimationTestSupport.h"
#include "MessageLogCapture.h"
#include "TemplateDecimationRun.h"
#include "TestMeshes.h"
#include "core/Hash.h"

using namespace optimizetest;

namespace {

using Vec2f = MeshvaneVector2<float>;
using Color = MeshvaneColorRGBA<float>;

// Smooth values of a wedge's first texture coordinates (or its position) for the other channels,
// so that wedges that agree on those agree on every channel.
Vec2f TexCoordValue(const Vec2f& t, int channel) {
  return Vec2f(t.x * (1.0f + 0.25f * channel) + 0.1f * channel, t.y - 0.05f * channel);
}
Color ColorValue(const Vec2f& t, int channel) {
  return Color(0.5f + 0.5f * std::sin(3.0f * t.x + channel), 0.5f + 0.5f * std::cos(2.0f * t.y - channel),
               0.25f * channel, 1.0f - 0.5f * t.x * t.y);
}

// The mesh with exactly the given texture-coordinate and colour channels, derived from its first
// texture-coordinate channel (or from the positions when it has none).
MeshvaneMesh WithChannels(MeshvaneMesh m, std::vector<int> texCoords, std::vector<int> colors) {
  const size_t wedges = m.WedgeIndices.size();
  std::vector<Vec2f> base(wedges);
  for (size_t w = 0; w < wedges; ++w) {
    const Vec3f& p = m.VertexPositions[m.WedgeIndices[w]];
    base[w] = m.WedgeTexCoords[0].empty() ? Vec2f(p.x + 0.3f * p.z, p.y - 0.2f * p.z) : m.WedgeTexCoords[0][w];
  }
  for (auto& channel : m.WedgeTexCoords) channel.clear();
  for (auto& channel : m.WedgeColors) channel.clear();
  for (int t : texCoords)
    for (size_t w = 0; w < wedges; ++w) m.WedgeTexCoords[t].push_back(TexCoordValue(base[w], t));
  for (int c : colors)
    for (size_t w = 0; w < wedges; ++w) m.WedgeColors[c].push_back(ColorValue(base[w], c));
  return m;
}

MeshvaneMesh EveryChannel(const MeshvaneMesh& m) {
  return WithChannels(m, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3});
}

Vec3f Normalised(Vec3f n) {
  n.Normalize();
  return n;
}

Vec3f FaceNormal(const MeshvaneMesh& m, size_t f) {
  const Vec3f a = m.VertexPositions[m.WedgeIndices[3 * f]], b = m.VertexPositions[m.WedgeIndices[3 * f + 1]],
              c = m.VertexPositions[m.WedgeIndices[3 * f + 2]];
  // The decimator's faces turn from their first edge to their second, in stored order.
  const Vec3f n = m.FrontFaceWindingOrder == 0 ? (c - a).Cross(b - a) : (b - a).Cross(c - a);
  return Normalised(n);
}

// Filled and written back with a target no run goes below: the output is the input, wedge by
// wedge (the geometric variant writes its faces' normals).
template <class D>
void ExpectRoundTrip(const MeshvaneMesh& mesh) {
  for (const int winding : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << "N = " << D::kAttributeCount
                                      << (D::kAttributeAware ? " attribute" : " geometric") << ", winding " << winding);
    MeshvaneMesh input = mesh;
    input.FrontFaceWindingOrder = winding;
    TemplateRun<D> run;
    MeshvaneMesh output;
    run.Run(input, output, input.GetFaceCount(), StrategySettings(D::kAttributeAware));
    EXPECT_TRUE(run.outcome.TargetReached);
    ASSERT_EQ(output.WedgeIndices.size(), input.WedgeIndices.size());
    EXPECT_EQ(output.FrontFaceWindingOrder, winding);
    for (size_t w = 0; w < input.WedgeIndices.size(); ++w) {
      ASSERT_EQ(output.VertexPositions[output.WedgeIndices[w]], input.VertexPositions[input.WedgeIndices[w]]) << w;
      const Vec3f normal = D::kAttributeAware ? Normalised(input.WedgeNormals[w]) : FaceNormal(input, w / 3);
      if (D::kAttributeAware)
        ASSERT_EQ(output.WedgeNormals[w], normal) << w;
      else
        ASSERT_LT((output.WedgeNormals[w] - normal).Length(), 1e-6f) << w;
    }
    for (int t = 0; t < MESHVANE_MAX_MESH_TEXCOORDS; ++t) EXPECT_EQ(output.WedgeTexCoords[t], input.WedgeTexCoords[t]);
    for (int c = 0; c < MESHVANE_MAX_MESH_COLORS; ++c) EXPECT_EQ(output.WedgeColors[c], input.WedgeColors[c]);
    EXPECT_EQ(output.FaceMaterialIndices, input.FaceMaterialIndices);
    EXPECT_EQ(output.FaceSmoothingGroups, input.FaceSmoothingGroups);
    EXPECT_TRUE(output.FaceSubMeshIndices.empty());
  }
}

template <class D>
void ExpectRoundTripBoth(const MeshvaneMesh& mesh) {
  ExpectRoundTrip<D>(mesh);
  ExpectRoundTrip<MeshDecimation<D::kAttributeCount, !D::kAttributeAware>>(mesh);
}

}  // namespace

TEST(DecimationMeshIO, FilledAndWrittenBackWithoutARemovalTheInputComesBack) {
  const MeshvaneMesh sphere = Sphere(8, 6);
  ExpectRoundTripBoth<MeshDecimation<3, true>>(WithChannels(sphere, {}, {}));
  ExpectRoundTripBoth<MeshDecimation<9, true>>(WithChannels(sphere, {0, 3, 7}, {}));
  ExpectRoundTripBoth<MeshDecimation<11, true>>(WithChannels(sphere, {}, {0, 2}));
  ExpectRoundTripBoth<MeshDecimation<35, true>>(EveryChannel(sphere));
}

TEST(DecimationMeshIO, WrittenBackNormalsAreUnitAndOneWithoutDirectionTakesItsFace) {
  // Wedge normals of any length come back unit length; a zero one (opposite normals blended away)
  // takes its face's normal.
  MeshvaneMesh input = WithChannels(Sphere(8, 6), {}, {});
  const struct {
    size_t wedge;
    Vec3f normal;
  } cases[] = {{4, Vec3f(0, 0, 0)}, {10, Vec3f(0, 0, 5)}, {17, Vec3f(1e-3f, 0, 0)}};
  for (const auto& c : cases) input.WedgeNormals[c.wedge] = c.normal;
  TemplateRun<MeshDecimation<3, true>> run;
  MeshvaneMesh output;
  run.Run(input, output, input.GetFaceCount(), StrategySettings(true));
  ASSERT_EQ(output.WedgeIndices.size(), input.WedgeIndices.size());
  for (size_t w = 0; w < input.WedgeIndices.size(); ++w)
    ASSERT_EQ(output.VertexPositions[output.WedgeIndices[w]], input.VertexPositions[input.WedgeIndices[w]]) << w;
  for (const Vec3f& n : output.WedgeNormals) EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
  EXPECT_LT((output.WedgeNormals[4] - FaceNormal(input, 4 / 3)).Length(), 1e-6f);
  EXPECT_EQ(output.WedgeNormals[10], Vec3f(0, 0, 1));
  EXPECT_EQ(output.WedgeNormals[17], Vec3f(1, 0, 0));
}

TEST(DecimationMeshIO, ImportanceZeroWritesZeroCoordinatesOrWhiteColoursAndKeepsTheNormals) {
  const MeshvaneMesh input = WithChannels(Sphere(8, 6), {0}, {1});
  for (const bool texture : {true, false}) {
    OptimizeSettings settings = StrategySettings(true);
    (texture ? settings.TextureImportance : settings.ShadingImportance) = 0;
    TemplateRun<MeshDecimation<9, true>> run;
    MeshvaneMesh output;
    run.Run(input, output, input.GetFaceCount(), settings);
    ASSERT_EQ(output.WedgeIndices.size(), input.WedgeIndices.size());
    EXPECT_EQ(output.WedgeTexCoords[0],
              texture ? std::vector<Vec2f>(input.WedgeIndices.size(), Vec2f(0, 0)) : input.WedgeTexCoords[0]);
    EXPECT_EQ(output.WedgeColors[1],
              texture ? input.WedgeColors[1] : std::vector<Color>(input.WedgeIndices.size(), Color(1, 1, 1, 1)));
    for (size_t w = 0; w < input.WedgeIndices.size(); ++w)
      EXPECT_LT((output.WedgeNormals[w] - Normalised(input.WedgeNormals[w])).Length(), 1e-6f) << w;
  }
}

TEST(DecimationMeshIO, FaceIdsMaterialsAndPositionsOnTheWayInAndOut) {
  MeshvaneMesh input = Sphere(8, 6);
  input.FaceMaterialIndices[0] = -1;
  input.FaceMaterialIndices[1] = 3;
  for (const bool subMeshes : {false, true}) {
    if (subMeshes) input.FaceSubMeshIndices.assign(input.GetFaceCount(), 2);
    TemplateRun<MeshDecimation<5, true>> run;
    run.Fill(input, StrategySettings(true), 200.0);
    // The first vertex of the sphere at build scale 200.
    const Vec3f& p = input.VertexPositions[input.WedgeIndices[0]];
    const DecimationVector& q = run.decimator->_vertices[run.decimator->_faces[0].Vertices[0]].Position;
    EXPECT_EQ(q, DecimationVector(200.0 * p.x, 200.0 * p.y, 200.0 * p.z));
    run.outcome = run.decimator->Decimate(input.GetFaceCount());
    MeshvaneMesh output;
    run.WriteBack(output, 200.0);
    EXPECT_EQ(output.FaceMaterialIndices[0], 0);
    EXPECT_EQ(output.FaceMaterialIndices[1], 3);
    EXPECT_EQ(output.FaceSubMeshIndices, subMeshes ? std::vector<uint32_t>(input.GetFaceCount(), 2)
                                                   : std::vector<uint32_t>());
    EXPECT_EQ(output.VertexPositions[output.WedgeIndices[0]], p);
  }

  // (1, 2, 3) enters at build scale 200 as (200, 400, 600).
  const MeshvaneMesh triangle = meshtest::MakeMesh({Vec3f(1, 2, 3), Vec3f(2, 2, 3), Vec3f(1, 3, 3)}, {0, 1, 2});
  TemplateRun<MeshDecimation<5, false>> run;
  run.Fill(triangle, StrategySettings(false), 200.0);
  EXPECT_EQ(run.decimator->_vertices[0].Position, DecimationVector(200, 400, 600));
}

TEST(DecimationMeshIO, TheOptimizerWeightOfTheHighestNumberedVertexWins) {
  MeshDecimation<3, true> d;
  d.ResizeVertices(3);
  for (uint32_t v = 0; v < 3; ++v) d._vertices[v].Weight = 0.25f * (v + 1);
  d._faces.assign(1, DecimationFace{});
  d._faces[0].Vertices[0] = 0, d._faces[0].Vertices[1] = 1, d._faces[0].Vertices[2] = 2;
  VertexAttributePresence presence;
  presence.OptimizerWeights = true;
  const VertexAttributeLayout layout = BuildVertexAttributeLayout(presence);
  MeshvaneMesh output;
  output.VertexPositions.resize(3);
  WriteDecimatedMesh(&output, d, {1, 1, 0}, presence, layout);
  EXPECT_EQ(output.VertexOptimizerWeights, (std::vector<float>{0.75f, 0.5f, 0.0f}));
  EXPECT_EQ(output.WedgeIndices, (std::vector<uint32_t>{1, 1, 0}));
}

class DecimationMeshIOLog : public meshtest::LogTest {};

TEST_F(DecimationMeshIOLog, TheBuildersWarningsOnlyWithTheVerboseFlag) {
  // Face 1 repeats face 0; face 2, where present, has two corners at one position.
  const std::vector<Vec3f> positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 0, 0)};
  struct Case {
    bool verbose, degenerate;
    const char* log;
  };
  const Case cases[] = {
      {false, true, ""},
      {true, true,
       "WARNING: Removed 1 degenerate faces, consider fixing the input geometry.\n"
       "WARNING: Removed 1 duplicate faces, consider fixing the input geometry.\n"},
      {true, false, "WARNING: Removed 1 duplicate faces, consider fixing the input geometry.\n"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> indices = {0, 1, 2, 0, 1, 2};
    if (c.degenerate) indices.insert(indices.end(), {0, 1, 3});
    TemplateRun<MeshDecimation<5, true>> run;
    run.Fill(meshtest::MakeMesh(positions, indices), StrategySettings(true), 1.0, c.verbose);
    EXPECT_EQ(run.decimator->_faces.size(), 1u);
    EXPECT_EQ(TakeLog(), c.log);
  }
}

TEST(DecimationMeshIO, TheGeometricVariantWritesFlatNormalsTheAttributeVariantUnitAttributeNormals) {
  const MeshvaneMesh input = Sphere(16, 12);
  {
    TemplateRun<MeshDecimation<5, false>> run;
    MeshvaneMesh output;
    run.Run(input, output, input.GetFaceCount() / 2, StrategySettings(false));
    ASSERT_LT(output.GetFaceCount(), input.GetFaceCount());
    for (size_t f = 0; f < output.GetFaceCount(); ++f) {
      EXPECT_EQ(output.WedgeNormals[3 * f], output.WedgeNormals[3 * f + 1]);
      EXPECT_EQ(output.WedgeNormals[3 * f], output.WedgeNormals[3 * f + 2]);
      EXPECT_LT((output.WedgeNormals[3 * f] - FaceNormal(output, f)).Length(), 1e-5f) << f;
    }
  }
  TemplateRun<MeshDecimation<5, true>> run;
  MeshvaneMesh output;
  run.Run(input, output, input.GetFaceCount() / 2, StrategySettings(true));
  size_t smooth = 0;
  for (size_t f = 0; f < output.GetFaceCount(); ++f) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(output.WedgeNormals[3 * f + k].Length(), 1.0f, 1e-6f);
    smooth += !(output.WedgeNormals[3 * f] == output.WedgeNormals[3 * f + 1]);
  }
  EXPECT_GT(smooth, output.GetFaceCount() / 2);
}

// ---- whole runs ----

namespace {

// A cube of side 2 whose six sides are k x k grids with texture coordinates of their own (a UV
// island per side) and flat normals: every edge of the cube is a seam, every corner a group of
// three copies.
MeshvaneMesh SeamedCube(uint32_t k) {
  std::vector<Vec3f> positions;
  std::vector<uint32_t> indices;
  std::vector<Vec2f> texCoords;
  std::vector<Vec3f> normals;
  std::map<std::tuple<int, int, int>, uint32_t> ids;
  auto vertex = [&](int x, int y, int z) {
    const auto key = std::make_tuple(x, y, z);
    const auto found = ids.find(key);
    if (found != ids.end()) return found->second;
    const uint32_t id = static_cast<uint32_t>(positions.size());
    positions.push_back(Vec3f(2.0f * x / k - 1.0f, 2.0f * y / k - 1.0f, 2.0f * z / k - 1.0f));
    ids.emplace(key, id);
    return id;
  };
  const int n = static_cast<int>(k);
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const Vec3f normal(axis == 0 ? (side ? 1.0f : -1.0f) : 0.0f, axis == 1 ? (side ? 1.0f : -1.0f) : 0.0f,
                         axis == 2 ? (side ? 1.0f : -1.0f) : 0.0f);
      auto corner = [&](int i, int j) {
        int c[3];
        c[axis] = side ? n : 0;
        c[(axis + 1) % 3] = side ? i : j;  // the far side runs the other way, so both face out
        c[(axis + 2) % 3] = side ? j : i;
        return vertex(c[0], c[1], c[2]);
      };
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const uint32_t a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1), d = corner(i, j + 1);
          const Vec2f island(0.34f * (axis + 0.02f), 0.5f * side);
          auto uv = [&](int u, int v) { return island + Vec2f(0.3f * u / n, 0.45f * v / n); };
          indices.insert(indices.end(), {a, b, c, a, c, d});
          texCoords.insert(texCoords.end(), {uv(i, j), uv(i + 1, j), uv(i + 1, j + 1), uv(i, j), uv(i + 1, j + 1),
                                             uv(i, j + 1)});
          for (int w = 0; w < 6; ++w) normals.push_back(normal);
        }
    }
  }
  MeshvaneMesh mesh = meshtest::MakeMesh(positions, indices, texCoords);
  mesh.WedgeNormals = normals;
  return mesh;
}

// The strip skinned to two joints, with smooth normals.
MeshvaneMesh SmoothSkinnedStrip(uint32_t quads) {
  MeshvaneMesh mesh = SkinnedStrip(quads);
  mesh.CalculateNormals(80.0f, false);
  return mesh;
}

struct RunMesh {
  const char* name;
  MeshvaneMesh mesh;
  double ratio;
  bool closed, square, seamed;  // seamed: separate UV islands meet at its edges
};

const std::vector<RunMesh>& RunMeshes() {
  static const std::vector<RunMesh> meshes = {
      {"sphere", Sphere(24, 12), 0.25, true, false, false},
      {"UV-seamed cube", SeamedCube(4), 0.3, true, false, true},
      {"open grid", Grid(16, 2.0f), 0.2, false, true, false},
      {"skinned strip", SmoothSkinnedStrip(60), 0.3, false, false, false},
  };
  return meshes;
}

uint64_t Digest(const MeshvaneMesh& m) {
  uint64_t h = kFnvOffsetBasis;
  auto add = [&h](const auto& v) {
    if (!v.empty()) h = HashBytes(v.data(), v.size() * sizeof(v[0]), h);
  };
  add(m.VertexPositions), add(m.WedgeIndices), add(m.WedgeNormals), add(m.SkinnedVertexData.JointWeights);
  for (const auto& t : m.WedgeTexCoords) add(t);
  for (const auto& c : m.WedgeColors) add(c);
  return h;
}

template <class D>
void ExpectWholeRuns(bool everyChannel) {
  for (const RunMesh& r : RunMeshes()) {
    SCOPED_TRACE(::testing::Message() << r.name << ", N = " << D::kAttributeCount
                                      << (D::kAttributeAware ? " attribute" : " geometric"));
    const MeshvaneMesh input = everyChannel ? EveryChannel(r.mesh) : WithChannels(r.mesh, {}, {});
    const uint32_t target = static_cast<uint32_t>(input.GetFaceCount() * r.ratio);
    uint64_t digests[2] = {0, 0};
    for (const int threads : {1, 16}) {
      TemplateRun<D> run;
      decimatortest::InvariantWatch watch;
      MeshvaneMesh output;
      tbb::task_arena(threads).execute([&] {
        run.Run(input, output, target, StrategySettings(D::kAttributeAware), 1.0,
                [&watch](D& d) { decimatortest::WatchInvariants(d, watch); });
      });
      EXPECT_EQ(watch.failure, "");
      digests[threads == 16] = Digest(output);
      if (threads == 16) continue;
      // The loop stops where its next task would take the live faces below the target: never
      // below it, and no further above it than a task removes (an edge and at most one pair per
      // partner of its removed end, two at a cube's corners, each taking at most two faces).
      EXPECT_TRUE(run.outcome.TargetReached);
      EXPECT_GE(output.GetFaceCount(), target);
      EXPECT_LE(output.GetFaceCount(), target + 6);
      // Every check of a valid mesh (the first texture-coordinate channel only where the input
      // has it: at N = 3 it has none).
      const IsValidFlags checks = IsValidFlags(0xffff7f7fu) & ~(everyChannel ? IsValidFlags(0) : IsValidFlags::CheckTexCoords);
      EXPECT_TRUE(output.IsValidWithFlags(checks));
      // Welded by position, a closed mesh stays closed: no seam opened.
      if (r.closed) {
        EXPECT_TRUE(IsClosedManifold(output));
      }
      if (r.square) ExpectOutlineOfSquare(output, 2.0f);
      if (input.SkinnedVertexData.IsInitialized()) {
        EXPECT_EQ(output.SkinnedVertexData.GetVertexCount(), output.VertexPositions.size());
        EXPECT_GT(run.decimator->_skinningData.RowCount(), 0u);
      }
      EXPECT_GT(watch.faceTasks, 0u);
      // The attribute variant keeps the cube's UV islands apart: its edges collapse as seams.
      if (D::kAttributeAware && r.seamed) {
        EXPECT_GT(watch.seamCollapses, 10u);
      }
    }
    EXPECT_EQ(digests[0], digests[1]) << "1 and 16 threads";
  }
}

}  // namespace

TEST(DecimationRuns, BothVariantsAtThreeAttributesOnClosedSeamedOpenAndSkinnedMeshes) {
  ExpectWholeRuns<MeshDecimation<3, false>>(false);
  ExpectWholeRuns<MeshDecimation<3, true>>(false);
}

TEST(DecimationRuns, BothVariantsAtThirtyFiveAttributesOnClosedSeamedOpenAndSkinnedMeshes) {
  ExpectWholeRuns<MeshDecimation<35, false>>(true);
  ExpectWholeRuns<MeshDecimation<35, true>>(true);
}
