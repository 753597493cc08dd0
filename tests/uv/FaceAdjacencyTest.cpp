#include "uv/FaceAdjacency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

using namespace Meshvane;

namespace {

using Vec3 = MeshvaneVector3<float>;
constexpr uint32_t kNone = kNoFaceNeighbour;

struct Soup {
  std::vector<Vec3> positions;
  std::vector<uint32_t> indices;
  std::vector<Vec3> normals;  // one per corner when used

  uint32_t FaceCount() const { return uint32_t(indices.size() / 3); }
  std::vector<uint32_t> Adjacency(bool withNormals, HRESULT* result = nullptr) const {
    std::vector<uint32_t> adjacency(indices.size(), 12345u);
    const HRESULT r = CalculateMeshAdjacency(indices.data(), FaceCount(), positions.data(), positions.size(),
                                             withNormals ? normals.data() : nullptr, adjacency.data());
    if (result)
      *result = r;
    else
      EXPECT_EQ(r, S_OK);
    return adjacency;
  }
};

// Two triangles over the unit square, each with vertices of its own (a texture seam along the
// diagonal from (1, 0) to (0, 1)), both wound counter-clockwise seen from +z.
Soup SplitSquare() {
  Soup s;
  s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  s.indices = {0, 1, 2, 3, 4, 5};
  s.normals.assign(6, Vec3(0, 0, 1));
  return s;
}

}  // namespace

TEST(FaceAdjacency, SplitVerticesJoinAndHardEdgesOrOppositeWindingKeepFacesApart) {
  {
    SCOPED_TRACE("split vertices");
    const Soup s = SplitSquare();
    EXPECT_EQ(s.Adjacency(false), (std::vector<uint32_t>{kNone, 1, kNone, kNone, kNone, 0}));
    EXPECT_EQ(s.Adjacency(true), (std::vector<uint32_t>{kNone, 1, kNone, kNone, kNone, 0}));
  }
  {
    SCOPED_TRACE("different normals at the shared corners");
    Soup s = SplitSquare();
    s.normals[3] = s.normals[5] = Vec3(0, 0.6f, 0.8f);
    EXPECT_EQ(s.Adjacency(true), std::vector<uint32_t>(6, kNone));
    EXPECT_EQ(s.Adjacency(false), (std::vector<uint32_t>{kNone, 1, kNone, kNone, kNone, 0}));
    // Within 2e-5 on every axis the normals are one normal.
    s.normals[3] = s.normals[5] = Vec3(1.5e-5f, 0, 1);
    EXPECT_EQ(s.Adjacency(true), (std::vector<uint32_t>{kNone, 1, kNone, kNone, kNone, 0}));
  }
  {
    SCOPED_TRACE("the neighbour wound the other way");
    Soup s = SplitSquare();
    std::swap(s.indices[3], s.indices[4]);
    EXPECT_EQ(s.Adjacency(false), std::vector<uint32_t>(6, kNone));
  }
}

// Vertices at x = -0.0 and x = 0.0 compare equal and must meet in one bucket. With nine vertices
// the table has three buckets, which do not divide the 2^31 between the two bit patterns.
TEST(FaceAdjacency, NegativeZeroMergesWithZero) {
  Soup s;
  s.positions = {{-1, 0, 0}, {0.0f, 0, 0}, {0.0f, 1, 0}, {-0.0f, 0, 0}, {1, 0, 0}, {-0.0f, 1, 0},
                 {5, 5, 5},  {6, 6, 6},    {7, 7, 7}};
  s.indices = {0, 1, 2, 3, 4, 5};
  std::vector<uint32_t> representatives(s.positions.size());
  ASSERT_EQ(FindCoincidentVertices(s.indices.data(), 2, s.positions.data(), s.positions.size(), representatives.data()),
            S_OK);
  EXPECT_EQ(representatives[3], 1u);
  EXPECT_EQ(representatives[5], 2u);
  EXPECT_EQ(s.Adjacency(false), (std::vector<uint32_t>{kNone, 1, kNone, kNone, kNone, 0}));
}

TEST(FaceAdjacency, NonManifoldAndFoldedEdges) {
  {
    // Faces 1 and 2 lie on the edge (0, 1) of face 0, face 1 in its plane and face 2 at a right
    // angle to it: face 0 takes the coplanar face 1, whatever the order in the edge table.
    for (const bool coplanarFirst : {true, false}) {
      SCOPED_TRACE(coplanarFirst ? "coplanar face first" : "coplanar face last");
      Soup s;
      s.positions = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, -1}};
      const std::vector<uint32_t> coplanar = {1, 0, 3}, upright = {1, 0, 4};
      s.indices = {0, 1, 2};
      for (const auto& face : coplanarFirst ? std::vector{coplanar, upright} : std::vector{upright, coplanar}) {
        s.indices.insert(s.indices.end(), face.begin(), face.end());
      }
      const uint32_t coplanarFace = coplanarFirst ? 1 : 2, uprightFace = coplanarFirst ? 2 : 1;
      const std::vector<uint32_t> adjacency = s.Adjacency(false);
      EXPECT_EQ(adjacency[0], coplanarFace);
      EXPECT_EQ(adjacency[3 * coplanarFace], 0u);
      EXPECT_EQ(adjacency[3 * uprightFace], kNone);
    }
  }
  {
    // A folded pair: face 1 is face 0 turned over, so the two share every edge, each run the other
    // way. Only the first matched edge links them; the others stay open on both faces.
    Soup s;
    s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    s.indices = {0, 1, 2, 2, 1, 0};
    EXPECT_EQ(s.Adjacency(false), (std::vector<uint32_t>{1, kNone, kNone, kNone, 0, kNone}));
  }
}

TEST(FaceAdjacency, DegenerateAndMissingCorners) {
  {
    // Corners 1 and 2 of face 0 share a position through different vertices: they lie on one face
    // and never merge, so the face keeps its three corners and finds its neighbour. Vertex 3, at
    // the same position on another face, takes the newest of the two (2).
    Soup s;
    s.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, -1, 0}};
    s.indices = {0, 1, 2, 4, 3, 5};
    std::vector<uint32_t> representatives(6);
    ASSERT_EQ(FindCoincidentVertices(s.indices.data(), 2, s.positions.data(), 6, representatives.data()), S_OK);
    EXPECT_EQ(representatives, (std::vector<uint32_t>{0, 1, 2, 2, 0, 5}));
    EXPECT_EQ(s.Adjacency(false), (std::vector<uint32_t>{kNone, kNone, 1, 0, kNone, kNone}));
  }
  {
    // A missing corner: the face gets no neighbours and no face links to it.
    Soup s = SplitSquare();
    s.indices[2] = kNone;
    EXPECT_EQ(s.Adjacency(false), std::vector<uint32_t>(6, kNone));
  }
  {
    // V = 2 with one degenerate face: one bucket, no adjacency.
    Soup s;
    s.positions = {{0, 0, 0}, {1, 0, 0}};
    s.indices = {0, 1, 1};
    EXPECT_EQ(s.Adjacency(false), std::vector<uint32_t>(3, kNone));
  }
}

TEST(FaceAdjacency, RefusedArguments) {
  const Soup s = SplitSquare();
  std::vector<uint32_t> out(6);
  const uint32_t* indices = s.indices.data();
  const Vec3* positions = s.positions.data();
  struct Case {
    const char* name;
    const uint32_t* indices;
    uint64_t faceCount;
    const Vec3* positions;
    uint64_t vertexCount;
    uint32_t* output;
    HRESULT expected;
  };
  std::vector<uint32_t> outOfRange = {0, 1, 6, 3, 4, 5};
  const Case cases[] = {
      {"null indices", nullptr, 2, positions, 6, out.data(), E_INVALIDARG},
      {"null positions", indices, 2, nullptr, 6, out.data(), E_INVALIDARG},
      {"null output", indices, 2, positions, 6, nullptr, E_INVALIDARG},
      {"no faces", indices, 0, positions, 6, out.data(), E_INVALIDARG},
      {"no vertices", indices, 2, positions, 0, out.data(), E_INVALIDARG},
      {"2^32 - 1 vertices", indices, 2, positions, 0xFFFFFFFFull, out.data(), E_INVALIDARG},
      {"3F above 0xFFFFFFFE", indices, 0x55555555ull, positions, 6, out.data(), E_ARITHMETIC_OVERFLOW},
      {"an index equal to V", outOfRange.data(), 2, positions, 6, out.data(), E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CalculateMeshAdjacency(c.indices, c.faceCount, c.positions, c.vertexCount, nullptr, c.output),
              c.expected);
  }
}

// Random grids on a wavy surface, every face with vertices of its own at random (seams anywhere),
// some faces turned over, random hard edges and coordinates of both signs of zero: the adjacency
// equals a pairing of directed edges by position written here from scratch. Faces of a grid share
// at most one edge and no edge has more than two faces, so the pairing is unique.
TEST(FaceAdjacency, EqualsAPairingByPositionOnRandomGrids) {
  uint32_t state = 7;
  auto draw = [&state](uint32_t n) {
    state = state * 214013u + 2531011u;
    return ((state >> 16) & 0x7fffu) % n;
  };
  for (uint32_t round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const uint32_t columns = 3 + draw(12), rows = 3 + draw(12);
    auto gridPosition = [&](uint32_t i, uint32_t j) {
      // Columns around x = 0 so that some vertices sit at x = 0, half of them written as -0.0.
      const float x = float(int(i) - int(columns / 2));
      return Vec3(x == 0.0f && draw(2) ? -0.0f : x, float(j), std::sin(0.7f * float(i)) * std::cos(0.4f * float(j)));
    };
    Soup s;
    std::vector<uint32_t> shared((columns + 1) * (rows + 1));
    for (uint32_t j = 0; j <= rows; ++j) {
      for (uint32_t i = 0; i <= columns; ++i) {
        shared[j * (columns + 1) + i] = uint32_t(s.positions.size());
        s.positions.push_back(gridPosition(i, j));
      }
    }
    std::vector<uint32_t> faceGroup;  // hard edges lie between faces of different groups
    for (uint32_t j = 0; j < rows; ++j) {
      for (uint32_t i = 0; i < columns; ++i) {
        const uint32_t corner[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
        for (const auto& tri : {std::vector<int>{0, 1, 2}, std::vector<int>{0, 2, 3}}) {
          std::vector<uint32_t> face;
          for (const int k : tri) {
            const uint32_t gi = corner[k][0], gj = corner[k][1];
            if (draw(3) == 0) {  // a vertex of its own at the same position
              face.push_back(uint32_t(s.positions.size()));
              s.positions.push_back(gridPosition(gi, gj));
            } else {
              face.push_back(shared[gj * (columns + 1) + gi]);
            }
          }
          if (draw(10) == 0) std::swap(face[1], face[2]);
          s.indices.insert(s.indices.end(), face.begin(), face.end());
          faceGroup.push_back(draw(4) == 0 ? 1 : 0);
        }
      }
    }
    for (uint32_t f = 0; f < s.FaceCount(); ++f) {
      for (int k = 0; k < 3; ++k) s.normals.push_back(faceGroup[f] ? Vec3(1, 0, 0) : Vec3(0, 0, 1));
    }

    // Directed edges by position (x compared as a number, so -0.0 and 0.0 are one key).
    auto key = [&](uint32_t v) {
      const Vec3& p = s.positions[v];
      return std::make_tuple(p.x + 0.0f, p.y, p.z);
    };
    std::map<std::pair<decltype(key(0)), decltype(key(0))>, std::vector<std::pair<uint32_t, uint32_t>>> edges;
    for (uint32_t f = 0; f < s.FaceCount(); ++f) {
      for (uint32_t k = 0; k < 3; ++k) edges[{key(s.indices[3 * f + k]), key(s.indices[3 * f + (k + 1) % 3])}].push_back({f, k});
    }
    for (const bool withNormals : {false, true}) {
      std::vector<uint32_t> expected(s.indices.size(), kNone);
      for (uint32_t f = 0; f < s.FaceCount(); ++f) {
        for (uint32_t k = 0; k < 3; ++k) {
          const auto it = edges.find({key(s.indices[3 * f + (k + 1) % 3]), key(s.indices[3 * f + k])});
          if (it == edges.end()) continue;
          ASSERT_EQ(it->second.size(), 1u);
          const uint32_t g = it->second[0].first;
          // The same edge run the same way by a third face would make it non-manifold.
          const auto own = edges.find({key(s.indices[3 * f + k]), key(s.indices[3 * f + (k + 1) % 3])});
          ASSERT_EQ(own->second.size(), 1u);
          if (withNormals && faceGroup[f] != faceGroup[g]) continue;
          expected[3 * f + k] = g;
        }
      }
      EXPECT_EQ(s.Adjacency(withNormals), expected) << (withNormals ? "with normals" : "without normals");
    }
  }
}
