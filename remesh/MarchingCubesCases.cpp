// The case dispatch of Marching Cubes 33: T. Lewiner, H. Lopes, A. W. Vieira, G. Tavares,
// "Efficient implementation of Marching Cubes' cases with topological guarantees", Journal of
// Graphics Tools 8(2), 2003. The face test resolves an ambiguous face by the sign of its bilinear
// saddle; the interior test resolves an ambiguous cube interior by the trilinear interpolant on the
// plane through a reference edge. Each case picks its subcase with these tests and emits the
// published tiling row, all indexed as published.
#include <cfloat>
#include <cmath>

#include "remesh/MarchingCubes.h"
#include "remesh/MarchingCubesTables.h"

namespace Meshvane {

using namespace Mc33;

namespace {

// The corners (A, B, C, D) of each cube face 1..6, in the order the face test reads them.
constexpr int kFaceCorners[6][4] = {{0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}, {0, 3, 2, 1}, {4, 7, 6, 5}};

// Interior test on the plane through a reference edge: the edge's crossing parameter is taken
// between corners t0 and t1, and Bt, Ct, Dt interpolate from -> to with it.
struct ReferenceEdge {
  int t0, t1;
  int b[2], c[2], d[2];
};
constexpr ReferenceEdge kReferenceEdges[12] = {
    {0, 1, {3, 2}, {7, 6}, {4, 5}},  {1, 2, {0, 3}, {4, 7}, {5, 6}},  {2, 3, {1, 0}, {5, 4}, {6, 7}},
    {3, 0, {2, 1}, {6, 5}, {7, 4}},  {4, 5, {7, 6}, {3, 2}, {0, 1}},  {5, 6, {4, 7}, {0, 3}, {1, 2}},
    {6, 7, {5, 4}, {1, 0}, {2, 3}},  {7, 4, {6, 5}, {2, 1}, {3, 0}},  {0, 4, {3, 7}, {2, 6}, {1, 5}},
    {1, 5, {0, 4}, {3, 7}, {2, 6}},  {2, 6, {1, 5}, {0, 4}, {3, 7}},  {3, 7, {2, 6}, {1, 5}, {0, 4}},
};

// Case 7: the variant of tiling7_2 (one face joined: 1, 2, 4) and of tiling7_3 (two faces: 3, 5,
// 6) for each combination of its three face tests.
constexpr int kCase7Variant[8] = {-1, 0, 1, 0, 2, 1, 2, -1};

}  // namespace

void MarchingCubesCube::SetCornerValues(const float values[8]) {
  _caseIndex = 0;
  for (int i = 0; i < 8; ++i) {
    float v = values[i];
    if (std::fabs(v) < FLT_EPSILON) v = FLT_EPSILON;
    _cornerValues[i] = v;
    if (v > 0.0f) _caseIndex |= static_cast<uint8_t>(1u << i);
  }
}

bool MarchingCubesCube::TestFace(int8_t face) const {
  float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
  const int index = face < 0 ? -face : face;
  if (index >= 1 && index <= 6) {
    const int* corners = kFaceCorners[index - 1];
    a = _cornerValues[corners[0]];
    b = _cornerValues[corners[1]];
    c = _cornerValues[corners[2]];
    d = _cornerValues[corners[3]];
  }
  const float q = a * c - b * d;
  if (std::fabs(q) < FLT_EPSILON) return face >= 0;
  // The face's sign and A's invert the result.
  return static_cast<float>(face) * a * q >= 0.0f;
}

bool MarchingCubesCube::TestInterior(int8_t s) const {
  const float* v = _cornerValues;
  float at = 0.0f, bt = 0.0f, ct = 0.0f, dt = 0.0f;
  switch (_case) {
    case 4:
    case 10: {
      const float a = (v[4] - v[0]) * (v[6] - v[2]) - (v[7] - v[3]) * (v[5] - v[1]);
      const float b = v[2] * (v[4] - v[0]) + v[0] * (v[6] - v[2]) - v[1] * (v[7] - v[3]) - v[3] * (v[5] - v[1]);
      const float t = -b / (2.0f * a);
      if (t < 0.0f || t > 1.0f) return s > 0;
      at = v[0] + (v[4] - v[0]) * t;
      bt = v[3] + (v[7] - v[3]) * t;
      ct = v[2] + (v[6] - v[2]) * t;
      dt = v[1] + (v[5] - v[1]) * t;
      break;
    }
    case 6:
    case 7:
    case 12:
    case 13: {
      int edge = -1;
      switch (_case) {
        case 6: edge = test6[_configuration][2]; break;
        case 7: edge = test7[_configuration][4]; break;
        case 12: edge = test12[_configuration][3]; break;
        default: edge = tiling13_5_1[_configuration][_subconfiguration][0]; break;
      }
      if (edge >= 0 && edge < 12) {
        const ReferenceEdge& e = kReferenceEdges[edge];
        const float t = v[e.t0] / (v[e.t0] - v[e.t1]);
        at = 0.0f;
        bt = v[e.b[0]] + (v[e.b[1]] - v[e.b[0]]) * t;
        ct = v[e.c[0]] + (v[e.c[1]] - v[e.c[0]]) * t;
        dt = v[e.d[0]] + (v[e.d[1]] - v[e.d[0]]) * t;
      }
      break;
    }
    default:
      break;
  }

  const int test = (at >= 0.0f) + 2 * (bt >= 0.0f) + 4 * (ct >= 0.0f) + 8 * (dt >= 0.0f);
  switch (test) {
    case 5:
      if (at * ct - bt * dt < FLT_EPSILON) return s > 0;
      break;
    case 10:
      if (at * ct - bt * dt >= FLT_EPSILON) return s > 0;
      break;
    case 7:
    case 11:
    case 13:
    case 14:
    case 15:
      return s < 0;
    default:
      return s > 0;
  }
  return s < 0;
}

void MarchingCubesCube::AddTriangle(const int8_t* row, int count, uint32_t centre) {
  for (int t = 0; t < count; ++t) {
    uint32_t corners[3];
    bool complete = true;
    for (int k = 0; k < 3; ++k) {
      const int code = row[3 * t + k];
      corners[k] = code == 12 ? centre : (code >= 0 && code < 12 ? _edgeVertices[code] : kNoEdgeVertex);
      complete = complete && corners[k] != kNoEdgeVertex;
    }
    if (!complete) {
      ++_skippedTriangles;
      continue;
    }
    _triangles.insert(_triangles.end(), corners, corners + 3);
  }
}

uint32_t MarchingCubesCube::AddCentreVertex() {
  MeshvaneVector3<float> sum(0.0f, 0.0f, 0.0f);
  uint32_t count = 0;
  for (const uint32_t vertex : _edgeVertices) {
    if (vertex == kNoEdgeVertex) continue;
    sum += _positions[vertex];
    ++count;
  }
  if (count > 0) sum = sum / static_cast<float>(count);
  _centreVertices.push_back(sum);
  return kCentreVertexFlag | static_cast<uint32_t>(_centreVertices.size() - 1);
}

void MarchingCubesCube::Tile(const TilingRow& tiling, bool makesCentreVertex) {
  _tiling = tiling.name;
  _tilingRow = tiling.row;
  // The centre vertex is made before the triangles that name it.
  const uint32_t centre = makesCentreVertex ? AddCentreVertex() : kNoEdgeVertex;
  AddTriangle(tiling.row, tiling.count, centre);
}

// Cases 10 and 12 decide alike: both ambiguous faces joined, only the first (with a centre vertex),
// only the second (with a centre vertex), and with neither the interior decides.
void MarchingCubesCube::TileTwoFacesAndInterior(const int8_t* test, const TilingRow& bothFaces,
                                                const TilingRow& firstFace, const TilingRow& secondFace,
                                                const TilingRow& interiorJoined, const TilingRow& separate) {
  const bool first = TestFace(test[0]);
  const bool second = TestFace(test[1]);
  if (first && second) {
    Tile(bothFaces, false);
  } else if (first) {
    Tile(firstFace, true);
  } else if (second) {
    Tile(secondFace, true);
  } else if (TestInterior(test[2])) {
    Tile(interiorJoined, false);
  } else {
    Tile(separate, false);
  }
}

void MarchingCubesCube::ProcessCube() {
  _case = cases[_caseIndex][0];
  _configuration = cases[_caseIndex][1];
  _subconfiguration = 0;
  _tiling = nullptr;
  _tilingRow = nullptr;
  const int8_t config = _configuration;

  switch (_case) {
    case 1:
      Tile({"tiling1", tiling1[config], 1}, false);
      break;
    case 2:
      Tile({"tiling2", tiling2[config], 2}, false);
      break;
    case 3:
      if (TestFace(test3[config])) {
        Tile({"tiling3_2", tiling3_2[config], 4}, false);
      } else {
        Tile({"tiling3_1", tiling3_1[config], 2}, false);
      }
      break;
    case 4:
      if (TestInterior(test4[config])) {
        Tile({"tiling4_1", tiling4_1[config], 2}, false);
      } else {
        Tile({"tiling4_2", tiling4_2[config], 6}, false);
      }
      break;
    case 5:
      Tile({"tiling5", tiling5[config], 3}, false);
      break;
    case 6:
      if (TestFace(test6[config][0])) {
        Tile({"tiling6_2", tiling6_2[config], 5}, false);
      } else if (TestInterior(test6[config][1])) {
        Tile({"tiling6_1_1", tiling6_1_1[config], 3}, false);
      } else {
        Tile({"tiling6_1_2", tiling6_1_2[config], 9}, true);
      }
      break;
    case 7:
      if (TestFace(test7[config][0])) _subconfiguration += 1;
      if (TestFace(test7[config][1])) _subconfiguration += 2;
      if (TestFace(test7[config][2])) _subconfiguration += 4;
      switch (_subconfiguration) {
        case 0:
          Tile({"tiling7_1", tiling7_1[config], 3}, false);
          break;
        case 1:
        case 2:
        case 4:
          Tile({"tiling7_2", tiling7_2[config][kCase7Variant[_subconfiguration]], 5}, false);
          break;
        case 3:
        case 5:
        case 6:
          Tile({"tiling7_3", tiling7_3[config][kCase7Variant[_subconfiguration]], 9}, true);
          break;
        default:
          // 7.4.2's tiling names no centre vertex, so none is made for it.
          if (TestInterior(test7[config][3])) {
            Tile({"tiling7_4_2", tiling7_4_2[config], 9}, false);
          } else {
            Tile({"tiling7_4_1", tiling7_4_1[config], 5}, false);
          }
          break;
      }
      break;
    case 8:
      Tile({"tiling8", tiling8[config], 2}, false);
      break;
    case 9:
      Tile({"tiling9", tiling9[config], 4}, false);
      break;
    case 10:
      TileTwoFacesAndInterior(test10[config], {"tiling10_1_1_", tiling10_1_1_[config], 4},
                              {"tiling10_2", tiling10_2[config], 8}, {"tiling10_2_", tiling10_2_[config], 8},
                              {"tiling10_1_1", tiling10_1_1[config], 4}, {"tiling10_1_2", tiling10_1_2[config], 8});
      break;
    case 11:
      Tile({"tiling11", tiling11[config], 4}, false);
      break;
    case 12:
      TileTwoFacesAndInterior(test12[config], {"tiling12_1_1_", tiling12_1_1_[config], 4},
                              {"tiling12_2", tiling12_2[config], 8}, {"tiling12_2_", tiling12_2_[config], 8},
                              {"tiling12_1_1", tiling12_1_1[config], 4}, {"tiling12_1_2", tiling12_1_2[config], 8});
      break;
    case 13: {
      for (int k = 0; k < 6; ++k) {
        if (TestFace(test13[config][k])) _subconfiguration += static_cast<uint8_t>(1u << k);
      }
      const int subcase = subconfig13[_subconfiguration];
      if (subcase == 0) {
        Tile({"tiling13_1", tiling13_1[config], 4}, false);
      } else if (subcase >= 1 && subcase <= 6) {
        Tile({"tiling13_2", tiling13_2[config][subcase - 1], 6}, false);
      } else if (subcase >= 7 && subcase <= 18) {
        Tile({"tiling13_3", tiling13_3[config][subcase - 7], 10}, true);
      } else if (subcase >= 19 && subcase <= 22) {
        Tile({"tiling13_4", tiling13_4[config][subcase - 19], 12}, true);
      } else if (subcase >= 23 && subcase <= 26) {
        // The interior test reads its reference edge from the 13.5.1 row of this subcase.
        _subconfiguration = static_cast<uint8_t>(subcase - 23);
        if (TestInterior(test13[config][6])) {
          Tile({"tiling13_5_1", tiling13_5_1[config][_subconfiguration], 6}, false);
        } else {
          Tile({"tiling13_5_2", tiling13_5_2[config][_subconfiguration], 10}, false);
        }
      } else if (subcase >= 27 && subcase <= 38) {
        Tile({"tiling13_3_", tiling13_3_[config][subcase - 27], 10}, true);
      } else if (subcase >= 39 && subcase <= 44) {
        Tile({"tiling13_2_", tiling13_2_[config][subcase - 39], 6}, false);
      } else if (subcase == 45) {
        Tile({"tiling13_1_", tiling13_1_[config], 4}, false);
      }
      // -1: a combination of face tests no cube can have; nothing is made.
      break;
    }
    case 14:
      Tile({"tiling14", tiling14[config], 4}, false);
      break;
    default:
      // Case 0: the cube lies on one side.
      break;
  }
}

}  // namespace Meshvane
