// The shared set-up of the decimators (MeshDecimationBase): face geometry, adjacency, co-location,
// borders, components, vertex quadrics, border planes and the initial face costs, on the template's
// two variants (N = 5: a normal and one UV channel) and, where the quadric matters, on the
// position-only decimator too.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "DecimationTestSupport.h"
#include "DecimatorRecords.h"
#include "MessageLogCapture.h"
#include "core/Parallel.h"
#include "optimize/decimation/MeshDecimation.h"

using namespace optimizetest;
using namespace decimatortest;

namespace {


}  // namespace

// ---- face geometry and adjacency ----

TEST(DecimationSetUp, FaceGeometryOfDegenerateAndRegularFaces) {
  struct Case {
    const char* name;
    DecimationVector p0, p1, p2;
    double area, offset;
    DecimationVector normal;
  };
  const Case cases[] = {
      {"coincident corners", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0.0, 0.0, {0, 0, 1}},
      // Half the cross product is 5e-6: too small for an area, but the normal is the true one.
      {"half cross length 5e-6", {0, 0, 5}, {1e-2, 0, 5}, {0, 0, 5 + 1e-3}, 0.0, 0.0, {0, -1, 0}},
      {"exactly parallel edges", {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, 0.0, 0.0, {0, 0, 1}},
      // Area well above the threshold, but the edge directions' cosine rounds to 1.
      {"edges parallel after rounding", {0, 0, 0}, {2e4, 0, 0}, {1e4, 1e-8, 0}, 0.0, 0.0, {0, 0, 1}},
      {"regular face", {0, 0, 2}, {2, 0, 2}, {0, 3, 2}, 3.0, 2.0, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    Geometric d;
    Fill(d, {c.p0, c.p1, c.p2}, {{0, 1, 2}});
    d._faces[0].Version = 7;
    d._faces[0].IsRemoved = true;
    d.InitializeVerticesAndFaces();
    const DecimationFace& f = d._faces[0];
    EXPECT_EQ(f.Area, c.area) << c.name;
    EXPECT_EQ(f.PlaneOffset, c.offset) << c.name;
    EXPECT_EQ(f.Normal, c.normal) << c.name;
    EXPECT_EQ(f.Version, 0u) << c.name;
    EXPECT_FALSE(f.IsRemoved) << c.name;
  }
}

TEST(DecimationSetUp, AdjacencyEqualsABruteForceBuild) {
  std::mt19937 random(19);
  std::uniform_int_distribution<uint32_t> pick(0, 59);
  std::vector<DecimationVector> positions(64);  // vertices 60 to 63 have no face
  for (uint32_t i = 0; i < positions.size(); ++i) positions[i] = DecimationVector(i, i * i % 7, i % 5);
  std::vector<Face> faces(150);
  for (Face& f : faces) f = {pick(random), pick(random), pick(random)};
  Geometric d;
  Fill(d, positions, faces);
  d.InitializeVerticesAndFaces();

  uint32_t offset = 0, faceless = 0;
  for (uint32_t v = 0; v < positions.size(); ++v) {
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t f = 0; f < faces.size(); ++f)
      for (uint32_t k = 0; k < 3; ++k)
        if (faces[f][k] == v) expected.emplace_back(f, k);
    const DecimationVertexCore& r = d._vertices[v];
    ASSERT_EQ(r.AdjacencyOffset, offset) << "blocks follow each other in vertex order, vertex " << v;
    ASSERT_EQ(r.FaceCount, expected.size()) << v;
    for (uint32_t i = 0; i < r.FaceCount; ++i) {
      EXPECT_EQ(d._vertexFaces[offset + i].Face, expected[i].first) << v;
      EXPECT_EQ(d._vertexFaces[offset + i].Corner, expected[i].second) << v;
    }
    offset += r.FaceCount;
    faceless += r.FaceCount == 0;
  }
  EXPECT_EQ(d._vertexFaces.size(), 3 * faces.size());
  EXPECT_GE(d._vertexFaces.capacity(), static_cast<size_t>(3 * faces.size() * 1.25));
  EXPECT_EQ(d._counters.RemovedVertexCount, faceless);
  EXPECT_GE(faceless, 4u);
}

// ---- co-location ----

TEST(DecimationSetUp, CoLocationEqualsAnExhaustiveSearchAtEveryBuildScale) {
  for (const double scale : {0.5, 1.0, 2.0}) {
    SCOPED_TRACE(::testing::Message() << "build scale " << scale);
    // Clusters around random points: copies 0.9e-5 and 1.1e-5 away on one axis (inside and
    // outside the tolerance, which is in build units and the same at every scale), exact copies,
    // copies in the other sub-mesh.
    std::mt19937 random(static_cast<uint32_t>(scale * 100));
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    std::uniform_int_distribution<int> kind(0, 5);
    std::vector<DecimationVector> positions;
    std::vector<uint32_t> subMeshes;
    for (int c = 0; c < 300; ++c) {
      const DecimationVector base(coordinate(random), coordinate(random), coordinate(random));
      positions.push_back(base);
      subMeshes.push_back(0);
      for (int copy = 0; copy < 3; ++copy) {
        DecimationVector p = base;
        const int k = kind(random);
        if (k == 1) p.x += 0.9e-5;
        if (k == 2) p.y -= 1.1e-5;
        if (k == 3) p.z += 0.45e-5;
        positions.push_back(p);
        subMeshes.push_back(k == 4 ? 1 : 0);
      }
    }
    Geometric d;
    Fill(d, positions, {});
    d._parameters.meshBuildScaleFactor = scale;
    for (uint32_t i = 0; i < positions.size(); ++i) d._vertices[i].SubMeshId = subMeshes[i];
    d.InitializeVerticesAndFaces();
    d.FindCoLocatedVertices();

    const double t = 1e-5;
    uint32_t lists = 0, pairs = 0;
    for (uint32_t a = 0; a < positions.size(); ++a) {
      std::vector<uint32_t> expected;
      for (uint32_t b = 0; b < positions.size(); ++b) {
        const DecimationVector e = positions[a] - positions[b];
        if (b != a && subMeshes[a] == subMeshes[b] && std::fabs(e.x) <= t && std::fabs(e.y) <= t &&
            std::fabs(e.z) <= t)
          expected.push_back(b);
      }
      ASSERT_EQ(PartnerList(d, a), expected) << "vertex " << a;  // ascending, never itself
      EXPECT_EQ(d._vertices[a].PartnerCount, expected.size());
      EXPECT_EQ(d.HasPartnerList(a), !expected.empty());
      for (uint32_t b : expected) {
        const std::vector<uint32_t> back = PartnerList(d, b);
        EXPECT_TRUE(std::find(back.begin(), back.end(), a) != back.end()) << a << " and " << b;
      }
      lists += !expected.empty();
      pairs += static_cast<uint32_t>(expected.size());
    }
    EXPECT_EQ(d.CoLocatedListCount(), lists);
    EXPECT_GT(pairs, 300u);
  }
}

TEST(DecimationSetUp, MergeableGroupsFollowIdsAttributesOrientationAndFacing) {
  // Two triangles meeting at the origin only (vertices 0 and 3), both facing +z; `backToBack`
  // puts the second onto the first, facing -z.
  struct Case {
    const char* name;
    bool partners, mergeable;
    std::function<void(Geometric&)> change;
    bool backToBack = false;
  };
  const Case cases[] = {
      {"identical", true, true, [](Geometric&) {}},
      {"smoothing group", true, false, [](Geometric& d) { d._vertices[3].SmoothingGroup = 2; }},
      {"material", true, false, [](Geometric& d) { d._vertices[3].MaterialId = 1; }},
      {"sub-mesh", false, false, [](Geometric& d) { d._vertices[3].SubMeshId = 1; }},
      {"compared attribute 2e-7 apart", true, false, [](Geometric& d) { d.VertexAttributes(3)[4] += 2e-7; }},
      {"compared attribute 1e-7 apart", true, true, [](Geometric& d) { d.VertexAttributes(3)[3] += 1e-7; }},
      {"normal differs", true, true, [](Geometric& d) { d.VertexAttributes(3)[0] = -1.0; }},
      {"orientation +1 against -1", true, false,
       [](Geometric& d) {
         d._vertices[0].TexCoordOrientation = 1.0f;
         d._vertices[3].TexCoordOrientation = -1.0f;
       }},
      {"orientation 0 against -1", true, true, [](Geometric& d) { d._vertices[3].TexCoordOrientation = -1.0f; }},
      {"orientation +1 against 0", true, true, [](Geometric& d) { d._vertices[0].TexCoordOrientation = 1.0f; }},
      {"back to back", true, false, [](Geometric&) {}, true},
  };
  for (const Case& c : cases) {
    Geometric d;
    const std::vector<DecimationVector> positions = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, c.backToBack ? DecimationVector(0, 1, 0) : DecimationVector(-1, 0, 0),
        c.backToBack ? DecimationVector(1, 0, 0) : DecimationVector(0, -1, 0)};
    Fill(d, positions, {{0, 1, 2}, {3, 4, 5}});
    for (uint32_t v = 0; v < 6; ++v) {
      double* a = d.VertexAttributes(v);
      a[0] = 0.0, a[1] = 0.0, a[2] = 1.0, a[3] = 0.25, a[4] = 0.5;
    }
    c.change(d);
    d.InitializeVerticesAndFaces();
    d.FindCoLocatedVertices();
    EXPECT_EQ(d._vertices[0].PartnerCount, c.partners ? 1u : 0u) << c.name;
    EXPECT_EQ(d._mergeableCoLocatedVertices[0] != 0, c.mergeable) << c.name;
    EXPECT_EQ(d._mergeableCoLocatedVertices[3] != 0, c.mergeable) << c.name;
    bool backToBack = false;
    if (c.partners) {
      d.CanMergeCoLocatedPair(0, 3, backToBack);
      EXPECT_EQ(backToBack, c.backToBack) << c.name;
    }
  }
}

TEST(DecimationSetUp, ThreeVerticesAtOnePointFormOneGroupStartedByTheLowest) {
  for (const bool refused : {false, true}) {
    // Three triangles fanned around the origin, one corner each there (vertices 0, 3, 6).
    Geometric d;
    std::vector<DecimationVector> positions;
    std::vector<Face> faces;
    for (uint32_t k = 0; k < 3; ++k) {
      const double a = 2.0 * k, b = a + 1.0;
      positions.insert(positions.end(), {{0, 0, 0}, {std::cos(a), std::sin(a), 0}, {std::cos(b), std::sin(b), 0}});
      faces.push_back({3 * k, 3 * k + 1, 3 * k + 2});
    }
    Fill(d, positions, faces);
    if (refused) d._vertices[6].MaterialId = 4;
    d.InitializeVerticesAndFaces();
    d.FindCoLocatedVertices();
    EXPECT_EQ(PartnerList(d, 0), (std::vector<uint32_t>{3, 6}));
    EXPECT_EQ(PartnerList(d, 3), (std::vector<uint32_t>{0, 6}));
    EXPECT_EQ(PartnerList(d, 6), (std::vector<uint32_t>{0, 3}));
    // Refused: 3 and 6 were seen as partners of 0 and start no group of their own (3 and 6 alone
    // would pass).
    for (uint32_t v : {0u, 3u, 6u}) EXPECT_EQ(d._mergeableCoLocatedVertices[v] != 0, !refused) << v;
  }
}

// ---- border and double-sided flags ----

TEST(DecimationSetUp, BorderFlagsOfClosedOpenAndSeamedMeshes) {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  auto borderCount = [&](bool preserveSeams, uint32_t* doubleSided = nullptr) {
    Geometric d;
    Fill(d, positions, faces);
    d._parameters.preserveSeams = preserveSeams;
    SetUpTopology(d);
    uint32_t border = 0, sided = 0;
    for (const DecimationVertexCore& v : d._vertices) {
      border += v.IsBorder;
      sided += v.IsDoubleSided;
    }
    if (doubleSided) *doubleSided = sided;
    return border;
  };
  uint32_t sided = 1;
  Cube(false, positions, faces);
  EXPECT_EQ(borderCount(true, &sided), 0u) << "closed cube";
  EXPECT_EQ(sided, 0u);
  Cube(true, positions, faces);
  EXPECT_EQ(borderCount(true), 0u) << "seamed cube, seams preserved: the partners close every seam";
  EXPECT_EQ(borderCount(false), 24u) << "seamed cube, seams not preserved: every vertex is on an open edge";
  positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  faces = {{0, 1, 2}};
  EXPECT_EQ(borderCount(true), 3u) << "single face";

  GridRecords(4, positions, faces);
  Geometric grid;
  Fill(grid, positions, faces);
  SetUpTopology(grid);
  for (uint32_t v = 0; v < positions.size(); ++v) {
    const bool rim = positions[v].x == 0 || positions[v].x == 4 || positions[v].y == 0 || positions[v].y == 4;
    EXPECT_EQ(grid._vertices[v].IsBorder, rim) << "grid vertex " << v;
  }
}

TEST(DecimationSetUp, BackToBackQuadsMakeTheirSharedVerticesDoubleSided) {
  // Quad A on z = 0 facing +z; quad B hinged on A's edge x = 0 and folded back over it, facing
  // about -z: the normals' dot product is -cos(fold).
  for (const double cosine : {0.9901, 0.98}) {
    const double s = std::sqrt(1.0 - cosine * cosine);
    Geometric d;
    Fill(d, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {cosine, 0, s}, {cosine, 1, s}},
         {{0, 1, 2}, {0, 2, 3}, {0, 5, 4}, {0, 3, 5}});
    SetUpTopology(d);
    const double dot = d._faces[0].Normal.Dot(d._faces[2].Normal);
    EXPECT_NEAR(dot, -cosine, 1e-12);
    const bool twoSided = cosine > 0.99;
    for (uint32_t v : {0u, 3u}) EXPECT_EQ(d._vertices[v].IsDoubleSided, twoSided) << "cos " << cosine << ", " << v;
    for (uint32_t v : {1u, 2u, 4u, 5u}) EXPECT_FALSE(d._vertices[v].IsDoubleSided) << v;
  }
}

TEST(DecimationSetUp, SeamedSphereIsClosedByItsSeamPartners) {
  // The generated sphere with a textured longitude seam: the seam's two copies are partners that
  // close the surface while seams are preserved, open it when not, and never merge (u 0 against 1).
  MeshvaneMesh mesh;
  generated::FillSeamedUvSphere(&mesh, 12, 6, 1.0f);
  ASSERT_TRUE(mesh.IsValid());
  std::vector<DecimationVector> positions;
  for (const Vec3f& p : mesh.VertexPositions) positions.emplace_back(p.x, p.y, p.z);
  std::vector<Face> faces;
  for (size_t w = 0; w < mesh.WedgeIndices.size(); w += 3)
    faces.push_back({mesh.WedgeIndices[w], mesh.WedgeIndices[w + 1], mesh.WedgeIndices[w + 2]});
  for (const bool preserveSeams : {true, false}) {
    Geometric d;
    Fill(d, positions, faces);
    for (size_t w = 0; w < mesh.WedgeIndices.size(); ++w) {
      d.VertexAttributes(mesh.WedgeIndices[w])[3] = mesh.WedgeTexCoords[0][w].x;
      d.VertexAttributes(mesh.WedgeIndices[w])[4] = mesh.WedgeTexCoords[0][w].y;
    }
    d._parameters.preserveSeams = preserveSeams;
    SetUpTopology(d);
    uint32_t seam = 0, border = 0, mergeable = 0;
    for (const DecimationVertexCore& v : d._vertices) {
      seam += v.PartnerCount;
      border += v.IsBorder;
      mergeable += d._mergeableCoLocatedVertices[v.Index];
    }
    EXPECT_EQ(seam, 2u * 6);
    EXPECT_EQ(border, preserveSeams ? 0u : 2u * 6 + 2) << "the seam's vertices and the two poles ending it";
    EXPECT_EQ(mergeable, 0u);
    EXPECT_EQ(d._subMeshInfos.size(), 1u);
  }
}

namespace {

// Border and double-sided flags counted vertex by vertex, as the set-up did before it counted a
// co-located group once: for every vertex, each id among the corners of its faces and of its
// partners' faces (a partner face back to back with one of its own left out), each corner's
// partners with it, counted in a list searched from the front.
std::vector<std::pair<bool, bool>> BorderFlagsCountedVertexByVertex(const MeshDecimationBase& d) {
  std::vector<std::pair<bool, bool>> flags(d._vertices.size(), {false, false});
  std::vector<std::pair<uint32_t, uint32_t>> occurrences;
  auto count = [&](uint32_t id) {
    for (auto& e : occurrences)
      if (e.first == id) return void(++e.second);
    occurrences.emplace_back(id, 1);
  };
  auto countCorners = [&](const DecimationFace& face) {
    for (uint32_t c : face.Vertices) {
      count(c);
      if (d._parameters.preserveSeams && d._vertices[c].PartnerCount > 0)
        for (uint32_t p : d.Partners(c)) count(p);
    }
  };
  auto faceOf = [&](const DecimationVertexCore& v, uint32_t i) -> const DecimationFace& {
    return d._faces[d._vertexFaces[v.AdjacencyOffset + i].Face];
  };
  for (const DecimationVertexCore& v : d._vertices) {
    occurrences.clear();
    for (uint32_t i = 0; i < v.FaceCount; ++i) countCorners(faceOf(v, i));
    if (d._parameters.preserveSeams && v.PartnerCount > 0) {
      for (uint32_t p : d.Partners(v.Index)) {
        for (uint32_t j = 0; j < d._vertices[p].FaceCount; ++j) {
          const DecimationFace& f = faceOf(d._vertices[p], j);
          bool backToBack = false;
          for (uint32_t i = 0; i < v.FaceCount && !backToBack && f.Area > 0.0; ++i)
            backToBack = faceOf(v, i).Area > 0.0 && faceOf(v, i).Normal.Dot(f.Normal) <= kBackToBackDot;
          if (!backToBack) countCorners(f);
        }
      }
    }
    for (const auto& [id, n] : occurrences)
      if (n == 1) flags[id].first = true;
  }
  for (const DecimationVertexCore& v : d._vertices)
    for (uint32_t i = 0; i < v.FaceCount; ++i)
      for (uint32_t j = i + 1; j < v.FaceCount; ++j)
        if (faceOf(v, i).Area != 0.0 && faceOf(v, j).Area != 0.0 &&
            faceOf(v, i).Normal.Dot(faceOf(v, j).Normal) <= kBackToBackDot)
          flags[v.Index] = {true, true};
  return flags;
}

}  // namespace

TEST(DecimationSetUp, BorderFlagsOfLargeCoLocatedGroupsEqualTheVertexByVertexCount) {
  // An unwelded sphere's poles are groups of as many copies as it has slices; a soup whose copies
  // stand up to the tolerance apart has partner lists that are not whole groups; a sheet seen
  // from both sides leaves partner faces out; a hole makes real borders. Seams preserved or not.
  struct Case {
    const char* name;
    MeshvaneMesh mesh;
  };
  MeshvaneMesh sheet = Grid(6);
  const size_t front = sheet.WedgeIndices.size();
  for (size_t w = 0; w < front; w += 3) {
    for (size_t k : {0u, 2u, 1u}) {
      sheet.VertexPositions.push_back(sheet.VertexPositions[sheet.WedgeIndices[w + k]]);
      sheet.WedgeIndices.push_back(static_cast<uint32_t>(sheet.VertexPositions.size() - 1));
    }
  }
  MeshvaneMesh holed = UnweldedSphere(24, 10);
  holed.WedgeIndices.erase(holed.WedgeIndices.begin() + 300, holed.WedgeIndices.begin() + 330);
  MeshvaneMesh nearSoup = UnweldedSphere(16, 8);
  std::mt19937 random(5);
  for (Vec3f& p : nearSoup.VertexPositions) p.x += 4e-6f * static_cast<float>(random() % 3);
  const Case cases[] = {
      {"unwelded sphere with poles of 64 copies", UnweldedSphere(64, 12)},
      {"near-duplicate soup", nearSoup},
      {"two-sided sheet on copies", sheet},
      {"unwelded sphere with a hole", holed},
  };
  for (const Case& c : cases) {
    for (const bool preserveSeams : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << (preserveSeams ? "" : ", seams not preserved"));
      std::vector<DecimationVector> positions;
      for (const Vec3f& p : c.mesh.VertexPositions) positions.emplace_back(p.x, p.y, p.z);
      std::vector<Face> faces;
      for (size_t w = 0; w + 2 < c.mesh.WedgeIndices.size(); w += 3)
        faces.push_back({c.mesh.WedgeIndices[w], c.mesh.WedgeIndices[w + 1], c.mesh.WedgeIndices[w + 2]});
      Geometric d;
      Fill(d, positions, faces);
      d._parameters.preserveSeams = preserveSeams;
      SetUpTopology(d);
      const std::vector<std::pair<bool, bool>> expected = BorderFlagsCountedVertexByVertex(d);
      uint32_t borders = 0;
      for (const DecimationVertexCore& v : d._vertices) {
        ASSERT_EQ(std::make_pair(v.IsBorder, v.IsDoubleSided), expected[v.Index]) << "vertex " << v.Index;
        borders += v.IsBorder;
      }
      // Closed while seams hold the copies together; open without them, or at the hole.
      if (!preserveSeams || std::string(c.name).find("hole") != std::string::npos) {
        EXPECT_GT(borders, 0u);
      }
    }
  }
}

// ---- components ----

TEST(DecimationSetUp, ComponentsFollowRootsAndPartners) {
  // Faces 0 and 2 share vertex 2, face 1 stands alone: the union makes face 2 the root of {0, 2},
  // so face 1 is component 0.
  Geometric d;
  Fill(d, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {1, 3, 0}, {-1, 3, 0}},
       {{0, 1, 2}, {3, 4, 5}, {2, 6, 7}});  // areas 2, 0.5 and 1
  SetUpTopology(d);
  ASSERT_EQ(d._subMeshInfos.size(), 2u);
  EXPECT_EQ(d._faces[1].ComponentIndex, 0u);
  EXPECT_EQ(d._faces[0].ComponentIndex, 1u);
  EXPECT_EQ(d._faces[2].ComponentIndex, 1u);
  EXPECT_EQ(d._subMeshInfos[1].FaceCount, 2u);
  EXPECT_EQ(d._subMeshInfos[1].CornerCount, 6u);
  EXPECT_EQ(d._subMeshInfos[1].Area, 3.0);
  EXPECT_EQ(d._subMeshInfos[1].AreaRatio, 1.0);
  EXPECT_EQ(d._subMeshInfos[0].AreaRatio, 0.5 / 3.0);
  EXPECT_EQ(d._subMeshInfos[0].Centre, DecimationVector(5.5, 0.5, 0));
  EXPECT_EQ(d._meshCentre, DecimationVector(2.5, 1.5, 0));

  // Two triangles joined only through co-located partners form one component.
  Geometric joined;
  Fill(joined, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  SetUpTopology(joined);
  EXPECT_EQ(joined._subMeshInfos.size(), 1u);

  // Equal largest areas: both ratio 1. All areas 0: ratio 1 everywhere, not 0/0.
  Geometric equal;
  Fill(equal, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  SetUpTopology(equal);
  ASSERT_EQ(equal._subMeshInfos.size(), 2u);
  EXPECT_EQ(equal._subMeshInfos[0].AreaRatio, 1.0);
  EXPECT_EQ(equal._subMeshInfos[1].AreaRatio, 1.0);
  Geometric flat;
  Fill(flat, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 0, 0}, {5, 0, 0}, {5, 0, 0}}, {{0, 1, 2}, {3, 4, 5}});
  SetUpTopology(flat);
  for (const SubMeshInfo& info : flat._subMeshInfos) EXPECT_EQ(info.AreaRatio, 1.0);
}

TEST(DecimationSetUp, FacelessVertexWithPartnersJoinsNothing) {
  // Vertex 0 has no face but a partner (vertex 6) on the second triangle; the block after its
  // empty one belongs to the first triangle, and the last vertex (9) is faceless with a partner
  // too, its empty block at the very end of the adjacency. Neither may join the two triangles.
  Geometric d;
  Fill(d, {{5, 5, 5}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {4, 5, 5}, {4, 6, 5}, {5, 5, 5}, {9, 9, 9}, {8, 9, 9},
           {1, 0, 0}},
       {{1, 2, 3}, {4, 6, 5}, {7, 8, 7}});
  d._faces.pop_back();  // vertices 7 and 8 stay without faces
  SetUpTopology(d);
  EXPECT_EQ(d._vertices[0].PartnerCount, 1u);
  EXPECT_EQ(d._vertices[9].PartnerCount, 1u);
  EXPECT_EQ(d._subMeshInfos.size(), 2u);
  // The mesh box takes every vertex, the component boxes only the corners of their faces.
  EXPECT_EQ(d._meshBoundsMax, DecimationVector(9, 9, 9));
  EXPECT_EQ(d._subMeshInfos[0].Centre, DecimationVector(0.5, 0.5, 0));
  EXPECT_EQ(d._subMeshInfos[1].Centre, DecimationVector(4.5, 5.5, 5));
}

// ---- vertex quadrics and border planes, on every decimator ----

template <class D>
class DecimationQuadricSetUp : public ::testing::Test {};
using Decimators = ::testing::Types<PositionOnlyDecimation, Geometric, AttributeAware>;
TYPED_TEST_SUITE(DecimationQuadricSetUp, Decimators);

TYPED_TEST(DecimationQuadricSetUp, PointQuadricsOfWeightsAndSkinAndTheirSoftening) {
  // A face far away, and faceless vertices carrying only their point quadric.
  struct Case {
    float weight;
    uint32_t influences;  // non-zero joint weights of 4
    double factor;        // of the point quadric
  };
  const double kSoft095 = 1.0 - double(0.95f);  // the weight is a float
  const Case cases[] = {{1.0f, 0, 10000.0},  {0.5f, 0, 625.0},   {2.0f, 0, 160000.0}, {0.0f, 0, 0.0},
                        {0.0f, 1, 0.0},      {0.0f, 2, 0.5 * 3}, {0.0f, 4, 1.0 * 3},  {1.0f, 2, 10000.0 + 1.5},
                        {-0.5f, 2, 1.5 * 0.125}, {-0.95f, 2, 1.5 * kSoft095 * kSoft095 * kSoft095}, {-1.0f, 2, 1.5 * 1e-9},
                        {-3.0f, 2, 1.5 * 1e-9}};
  std::vector<DecimationVector> positions = {{100, 0, 0}, {101, 0, 0}, {100, 1, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) positions.emplace_back(0.5 * i, 1.0 + i, -2.0);
  TypeParam d;
  Fill(d, positions, {{0, 1, 2}});
  d._parameters.useVertexWeights = true;
  d._parameters.useNegativeVertexWeights = true;
  d._parameters.skinJointProtectionWeight = 3.0;
  d._skinningData.InfluencesPerVertex = 4;
  d._skinningData.Assign(static_cast<uint32_t>(positions.size()), 4);
  for (size_t i = 0; i < std::size(cases); ++i) {
    d._vertices[3 + i].Weight = cases[i].weight;
    for (uint32_t j = 0; j < cases[i].influences; ++j) d._skinningData.Row(static_cast<uint32_t>(3 + i))[j] = 0.25f;
  }
  SetUpTopology(d);
  d.BuildVertexQuadrics();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint32_t v = static_cast<uint32_t>(3 + i);
    const double* q = GeometricTerms(d, v);
    const DecimationVector& p = positions[v];
    SCOPED_TRACE(::testing::Message() << "weight " << cases[i].weight << ", influences " << cases[i].influences);
    EXPECT_NEAR(q[0], cases[i].factor, 1e-12 * cases[i].factor);
    EXPECT_NEAR(q[3], -cases[i].factor * p.x, 1e-12 * cases[i].factor);
    EXPECT_NEAR(q[9], cases[i].factor * p.LengthSquared(), 1e-12 * cases[i].factor * p.LengthSquared());
    EXPECT_EQ(q[10], 0.0);  // a point quadric carries no area weight
  }

  // Skin rows shorter than the vertex count, or the weight switch off: nothing at all.
  d._skinningData.KeepRows(static_cast<uint32_t>(positions.size() - 1));
  d._parameters.useVertexWeights = false;
  d.BuildVertexQuadrics();
  for (uint32_t v = 3; v < positions.size(); ++v) EXPECT_EQ(GeometricTerms(d, v)[0], 0.0) << v;
}

TYPED_TEST(DecimationQuadricSetUp, FaceQuadricsWithAreaWeightAndBackToBackFacesCountedOnce) {
  // Face 0 of area 0.5, face 1 of area 1e-9 (weighted by the minimum area 1e-5), and faces 2 and 3
  // back to back on the same three vertices.
  TypeParam d;
  Fill(d, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 1}, {5 + 1e-3, 0, 1}, {5, 2e-6, 1}, {9, 0, 0}, {10, 0, 0},
           {9, 1, 0}},
       {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {6, 8, 7}});
  d._parameters.weightQuadricsByArea = true;
  SetUpTopology(d);
  d.BuildVertexQuadrics();
  EXPECT_EQ(GeometricTerms(d, 0)[10], 0.5);
  EXPECT_EQ(GeometricTerms(d, 3)[10], 1e-5);
  EXPECT_EQ(GeometricTerms(d, 0)[7], 0.5);  // nz^2 of the plane z = 0, times the area
  for (uint32_t v : {6u, 7u, 8u}) {
    EXPECT_TRUE(d._vertices[v].IsDoubleSided);
    EXPECT_EQ(GeometricTerms(d, v)[10], 0.5) << "only the lower face counts at vertex " << v;
  }

  // Without area weighting every face weighs 1.
  d._parameters.weightQuadricsByArea = false;
  d.BuildVertexQuadrics();
  EXPECT_EQ(GeometricTerms(d, 3)[10], 1.0);
}

TYPED_TEST(DecimationQuadricSetUp, BorderPlanesAlongStraightBordersCornersAndShortEdges) {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(2, positions, faces);
  TypeParam d;
  Fill(d, positions, faces);
  SetUpTopology(d);
  d.BuildVertexQuadrics();
  d.BuildBorderPlanes();
  EXPECT_EQ(d.GetVertexBorderPlanes(1).size(), 1u) << "straight border: the second plane is the first again";
  EXPECT_EQ(d.GetVertexBorderPlanes(0).size(), 2u) << "90 degree corner";
  EXPECT_EQ(d.GetVertexBorderPlanes(4).size(), 0u) << "interior";
  const DecimationVector n = d.GetVertexBorderPlanes(1)[0];
  EXPECT_NEAR(std::fabs(n.y), 1.0, 1e-15);

  // A border edge shorter than sqrt(2^-23) carries no plane: vertex 0 keeps only the plane of
  // its long edge; a vertex weighted -0.95 takes no plane at all.
  TypeParam s;
  Fill(s, {{0, 0, 0}, {1, 0, 0}, {0, 3e-4, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  s._vertices[5].Weight = -0.95f;
  SetUpTopology(s);
  s.BuildVertexQuadrics();
  s.BuildBorderPlanes();
  EXPECT_EQ(s.GetVertexBorderPlanes(0).size(), 1u);
  EXPECT_EQ(s.GetVertexBorderPlanes(3).size(), 2u);
  EXPECT_EQ(s.GetVertexBorderPlanes(5).size(), 0u);
}

TYPED_TEST(DecimationQuadricSetUp, BorderPlaneWeightIsAreaRatioPlusOneTimesArea) {
  // Two lone triangles, areas 2 and 0.5 (ratio 1 and 0.25).
  TypeParam d;
  Fill(d, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  d._parameters.borderPlaneWeight = 3.0;
  SetUpTopology(d);
  d.BuildVertexQuadrics();
  std::vector<std::array<double, 11>> before(6);
  for (uint32_t v = 0; v < 6; ++v) std::memcpy(before[v].data(), GeometricTerms(d, v), sizeof(before[v]));
  d.BuildBorderPlanes();
  for (uint32_t v = 0; v < 6; ++v) {
    const double area = v < 3 ? 2.0 : 0.5, ratio = v < 3 ? 1.0 : 0.25;
    const double w = (ratio + 1.0) * 3.0 * area;
    Quadric expected;
    for (const DecimationVector& n : d.GetVertexBorderPlanes(v)) {
      Quadric plane = Quadric::FromPlane(n, -n.Dot(d._vertices[v].Position));
      plane.Scale(w);
      expected.Add(plane);
    }
    EXPECT_EQ(d.GetVertexBorderPlanes(v).size(), 2u) << v;
    for (int k = 0; k < 11; ++k)
      EXPECT_NEAR(GeometricTerms(d, v)[k] - before[v][k], expected.q[k], 1e-12 * (1.0 + std::fabs(expected.q[k])))
          << "vertex " << v << ", term " << k;
  }

  // No border planes with weight 0 or borders not preserved; the quadrics stay as they were.
  for (int off = 0; off < 2; ++off) {
    d._parameters.borderPlaneWeight = off == 0 ? 0.0 : 1.0;
    d._parameters.preserveBorders = off == 0;
    d.BuildVertexQuadrics();
    d.BuildBorderPlanes();
    for (uint32_t v = 0; v < 6; ++v) {
      EXPECT_TRUE(d.GetVertexBorderPlanes(v).empty());
      EXPECT_EQ(std::memcmp(before[v].data(), GeometricTerms(d, v), sizeof(before[v])), 0);
    }
  }
}

TYPED_TEST(DecimationQuadricSetUp, BorderPlanesNeedTheComponents) {
  TypeParam d;
  Fill(d, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  d.InitializeVerticesAndFaces();
  EXPECT_EQ(meshtest::FatalErrorText([&] { d.BuildBorderPlanes(); }),
            "!_subMeshInfos.empty()\nSubmesh infos required");
}

TEST(DecimationSetUp, AttributeVariantPadsWeightsAndKeepsTrueVolumeTerms) {
  // A tetrahedron with one vertex softened; area weighting with a larger minimum area.
  AttributeAware d;
  Fill(d, {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
  for (uint32_t v = 0; v < 4; ++v)
    for (uint32_t j = 0; j < 5; ++j) d.VertexAttributes(v)[j] = 0.1 * v + j;
  d._parameters.attributeWeights = {2.0, 3.0};
  d._parameters.attributeQuadricPlaneTerms = true;
  d._parameters.weightQuadricsByArea = true;
  d._parameters.minimumFaceArea = 4.0;
  d._parameters.useVertexWeights = d._parameters.useNegativeVertexWeights = true;
  d._vertices[3].Weight = -0.5f;
  SetUpTopology(d);
  d.BuildVertexQuadrics();
  EXPECT_EQ(d._parameters.attributeWeights, (std::vector<double>{2.0, 3.0, 1.0, 1.0, 1.0}));
  for (uint32_t v = 0; v < 4; ++v) {
    double expected[4] = {0, 0, 0, 0};
    for (const DecimationFace& f : d._faces) {
      if (f.Vertices[0] != v && f.Vertices[1] != v && f.Vertices[2] != v) continue;
      const double third = f.Area / 3.0;
      expected[0] += third * f.Normal.x;
      expected[1] += third * f.Normal.y;
      expected[2] += third * f.Normal.z;
      expected[3] += -third * f.Normal.Dot(d._vertices[f.Vertices[0]].Position);
    }
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(d._vertexQuadrics[v].VolumeTerms()[k], expected[k], 1e-15) << v;
  }
  // The area weighting and the softening reach everything else: at vertex 3, three faces of
  // weight 4 (all below the minimum area), times 0.125.
  EXPECT_EQ(d._vertexQuadrics[3].Weight(), 3 * 4.0 * 0.125);
}

TEST(DecimationSetUp, VertexQuadricsAddedPerVertexInParallelEqualTheWalkOverTheFaces) {
  // More faces than one block of face quadrics holds, a bumpy surface with random attributes,
  // faces laid back to back on grid faces (counted once at their double-sided corners) and a
  // removed face (counted nowhere). Quadrics from the set-up's face lists, where each vertex adds
  // its own faces, must be those of one walk over the faces: the same bits.
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(250, positions, faces);
  for (size_t i = 0; i < positions.size(); ++i) positions[i].z = 0.01 * static_cast<double>((i * 7919) % 13);
  for (size_t f = 1000; f < 1010; ++f) faces.push_back({faces[f][0], faces[f][2], faces[f][1]});
  ASSERT_GT(faces.size() * sizeof(AttributeQuadric<5>), size_t(32) << 20);
  auto build = [&](bool scrambleLists) {
    auto d = std::make_unique<AttributeAware>();
    Fill(*d, positions, faces);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (uint32_t v = 0; v < d->_vertices.size(); ++v)
      for (uint32_t j = 0; j < 5; ++j) d->VertexAttributes(v)[j] = unit(random);
    d->_parameters.attributeWeights = {1.0, 1.0, 1.0, 2.0, 2.0};
    d->_parameters.attributeQuadricPlaneTerms = true;
    d->_parameters.weightQuadricsByArea = true;
    SetUpTopology(*d);
    d->_faces[77].IsRemoved = true;
    // A list out of face order makes the build walk the faces instead.
    if (scrambleLists) {
      const DecimationVertexCore& v = d->_vertices[300];
      std::reverse(d->_vertexFaces.begin() + v.AdjacencyOffset,
                   d->_vertexFaces.begin() + v.AdjacencyOffset + v.FaceCount);
    }
    d->BuildVertexQuadrics();
    return d;
  };
  const auto perVertex = build(false), walked = build(true);
  ASSERT_EQ(perVertex->_vertexQuadrics.size(), walked->_vertexQuadrics.size());
  uint32_t doubleSided = 0;
  for (uint32_t v = 0; v < perVertex->_vertexQuadrics.size(); ++v) {
    doubleSided += perVertex->_vertices[v].IsDoubleSided;
    ASSERT_EQ(0, std::memcmp(perVertex->_vertexQuadrics[v].Terms, walked->_vertexQuadrics[v].Terms,
                             sizeof(AttributeQuadric<5>::Terms)))
        << "vertex " << v;
  }
  EXPECT_GT(doubleSided, 0u);
}

// ---- initial face costs ----

TEST(DecimationSetUp, InitialFaceCostsInParallelMatchOneThreadBitForBit) {
  // The unwelded sphere gives every vertex partners, so the seam pricing and its per-thread
  // scratch lists are exercised.
  auto price = [](int threads) {
    MeshvaneMesh input = UnweldedSphere(24, 16);
    auto d = std::make_unique<PositionOnlyDecimation>();
    VertexAttributeLayout layout;
    d->_parameters.vertexAttributeLayoutPointer = &layout;
    d->FillFromMesh(&input, MeshBuildParameters{}, GetVertexAttributePresence(&input));
    d->InitializeVerticesAndFaces();
    d->FindCoLocatedVertices();
    d->ClassifyBorderVertices();
    d->BuildSubMeshInfos();
    d->BuildVertexQuadrics();
    d->BuildBorderPlanes();
    tbb::task_arena(threads).execute([&] {
      ParallelTaskGroup group;
      d->ComputeInitialFaceCosts(&group);
    });
    return d;
  };
  const auto one = price(1), sixteen = price(16);
  EXPECT_GT(ExpectSameFacePricing(*one, *sixteen), one->_faces.size() / 2);
}
